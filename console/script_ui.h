// console/script_ui.h - a screen for the test tools that work the console's
// pages without a display beside a running server: each sheet runs one
// scripted step, each dialog another (or is cancelled without one), and a
// message box's text goes to the standard error.
// Contract: one thread; the steps end what they open (what they leave open
// is cancelled).
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/dialog_model.h"
#include "console/property_sheet.h"

namespace console {

class CScriptUi : public IConsoleUi {
 public:
  std::function<void(CPropertySheetModel&)> step;
  std::function<void(CDialogModel&)> dialogStep;
  int MessageBox(const std::string& text, unsigned) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    return kIdOk;
  }
  int RunModal(CDialogModel& dialog) override {
    dialog.Initialise();
    if (dialogStep) dialogStep(dialog);
    if (!dialog.IsEnded()) dialog.OnCancel();
    return dialog.Result();
  }
  int RunSheet(CPropertySheetModel& sheet) override {
    sheet.Start();
    if (step) step(sheet);
    if (!sheet.IsEnded()) sheet.OnCancel();
    return sheet.Result();
  }
  void ShowModeless(CDialogModel&) override {}
  bool ChooseFolder(const std::string&, std::string&) override { return false; }
  bool ChooseFile(bool, const std::string&, std::string&) override { return false; }
};

}  // namespace console

// console/wx/wx_dialogs.h - the console's dialogs, sheets and message boxes
// shown with wxWidgets: widgets are made from the models' field
// descriptions and laid out automatically (label beside its control in a
// two-column grid; wide fields, lists and trees across the whole width;
// buttons of one row side by side where the row's first button stands in
// the fields, OK and Cancel last).
// Contract: user-interface thread only. Every widget event goes to the
// model; the model's field listener brings the widgets up to date. No
// exception leaves an event handler.
#pragma once
#include <wx/bookctrl.h>
#include <wx/treectrl.h>
#include <wx/window.h>

#include <string>

#include "console/console_context.h"

namespace console_wx {

// Our texts are UTF-8; wxWidgets' are wxString.
inline wxString W(const std::string& text) { return wxString::FromUTF8(text); }
inline std::string U(const wxString& text) { return std::string(text.utf8_str()); }

// A line on the standard output for the screenshot test, when the
// environment has CORVANE_CONSOLE_TRACE.
void ConsoleTrace(const std::string& line);
// Trace lines with the screen position (the centre) of every visible item
// of a tree ("<prefix> <path>=x,y", the path's parts joined by "/") and of
// every button inside a window ("button <label>=x,y").
void TraceTreeItems(wxTreeCtrl& tree, const std::string& prefix);
void TraceButtons(wxWindow& window);
// Trace lines with the book's rectangle on the screen ("tab strip=left,top,
// width,height"; a strip too narrow for its tabs has its scroll arrows at
// its ends) and the rectangle ("tab rect <caption>=left,top,width,height")
// and the centre ("tab <caption>=x,y") of every tab the book shows.
void TraceTabs(wxBookCtrlBase& book);

class CWxConsoleUi : public console::IConsoleUi {
 public:
  explicit CWxConsoleUi(wxWindow* parent) : m_parent(parent) {}
  void SetParent(wxWindow* parent) { m_parent = parent; }
  int MessageBox(const std::string& text, unsigned icon) override;
  int RunModal(console::CDialogModel& dialog) override;
  int RunSheet(console::CPropertySheetModel& sheet) override;
  void ShowModeless(console::CDialogModel& dialog) override;
  bool ChooseFolder(const std::string& title, std::string& folder) override;
  bool ChooseFile(bool save, const std::string& filter, std::string& path) override;
  bool SetClipboardText(const std::string& text) override;
  bool OpenDocument(const std::string& location) override;

 private:
  wxWindow* m_parent;
};

}  // namespace console_wx

// console/wx/renwick_module.cpp - the upgrade program's window module: the
// module's entry starts wxWidgets and runs the program's dialogs with the
// console's dialog renderer; the program ends when they close.
#include <wx/app.h>
#include <wx/init.h>

#include <exception>

#include "console/upgrade/renwick_window.h"
#include "console/wx/wx_dialogs.h"
#include "core/server_log.h"

namespace {

const console::RenwickWindowStartup* g_startup = nullptr;
int g_result = console::kRenwickNoWindow;

class CRenwickApp : public wxApp {
 public:
  // The dialogs run modally from here; false ends the program once they
  // are closed, without a main loop of its own.
  bool OnInit() override {
    console_wx::CWxConsoleUi ui(nullptr);
    console_wx::ConsoleTrace("renwick window");
    g_result = g_startup->run(ui);
    return false;
  }
  bool OnExceptionInMainLoop() override {
    try {
      throw;
    } catch (const std::exception& error) {
      LogWrite(kLogError, std::string("The upgrade window failed: ") + error.what());
    } catch (...) {
      LogWrite(kLogError, "The upgrade window failed");
    }
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(CRenwickApp);

extern "C" __attribute__((visibility("default"))) int RenwickWindowRun(const console::RenwickWindowStartup* startup) {
  if (startup == nullptr || !startup->run) return console::kRenwickNoWindow;
  try {
    g_startup = startup;
    g_result = console::kRenwickNoWindow;
    int argc = 1;
    char name[] = "renwick";
    char* argv[] = {name, nullptr};
    wxEntry(argc, argv);
    g_startup = nullptr;
    return g_result;
  } catch (...) {
    LogWrite(kLogError, "The upgrade window failed");
    return g_result;
  }
}

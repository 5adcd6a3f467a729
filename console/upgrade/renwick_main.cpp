// console/upgrade/renwick_main.cpp - the program renwick: its window when
// one can open, else the upgrade dialogs driven from the command line.
//
//   renwick [UPGRADE3 | UPGRADE42 | other word] [--old DIR] [--new DIR]
//           [--keep-system] [--choose 3|41] [--yes]
//
// The first word picks the dialog as the upgrade program always did
// (UPGRADE3: the 3.x import; UPGRADE42: the 4.x upgrade; anything else,
// or none: the version of the store in General\SpoolDir decides).
// With a display (DISPLAY or WAYLAND_DISPLAY), the window module beside the
// program and no option, the dialogs open as windows (upgrade_window.h).
// Otherwise the terminal runs them: the options answer what the dialogs ask: the two locations, the
// "< system >" choice, the choice dialog's button, and Yes to every
// question (without --yes a question reads its answer from standard input,
// and no answer is No). Go is pressed once; Ctrl-C is Cancel. The progress
// goes to standard output, counters redrawn on one line, and the report is
// written to "report.txt" in the current folder.
// Exit status: 0 the store is at the current layout; 1 the run failed (the
// report says why); 2 cancelled; 3 nothing was changed (a question was
// answered No, the locations were refused, or there was nothing to do);
// 4 a wrong command line.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/host_utils.h"
#include "console/console_context.h"
#include "console/upgrade/renwick_window.h"
#include "console/upgrade/upgrade_window.h"
#include "core/settings.h"
#include "platform/dynamic_library.h"
#include "platform/service_process.h"
#include "platform/version.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "store/store_log.h"
#include "store/store_tables.h"
#include "upgrade/renwick_strings.h"
#include "upgrade/upgrade_dialogs.h"
#include "upgrade/upgrade_shell.h"

namespace {

constexpr int kExitUsage = 4;

struct Options {
  bool terminalOptions = false;  // any option given
  std::string word;
  std::string oldFolder, newFolder;
  bool hasOld = false, hasNew = false;
  bool keepSystem = false;
  bool yes = false;
  int choice = kChoiceCancel;
};

constexpr const char* kUsage =
    "usage: renwick [UPGRADE3|UPGRADE42] [--old DIR] [--new DIR] [--keep-system] [--choose 3|41] [--yes]\n"
    "       renwick --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Upgrades the message store of General\\SpoolDir in the settings file named by CORVANE_REGISTRY.\n"
    "  UPGRADE3       import an older-generation store into a new store\n"
    "  UPGRADE42      upgrade a store of the previous layout, in place or into a copy\n"
    "                 (no word, or another one: the version of the store decides)\n"
    "  --old DIR      the store to read (default: the older SpoolDir for the import, SpoolDir for the upgrade)\n"
    "  --new DIR      the store to write (default: SpoolDir)\n"
    "  --keep-system  keep \"< system >\" as a domain\n"
    "  --choose 3|41  the choice when the store's version does not decide: the import or the upgrade\n"
    "  --yes          Yes to every question (otherwise each reads a line from standard input; none is No)\n"
    "With a display, the window module beside the program and no option, the dialogs open as windows;\n"
    "otherwise progress goes to standard output, the report to report.txt in the current folder, and\n"
    "Ctrl-C cancels.\n"
    "Exit status: 0 the store is at the current layout, 1 failed (see the report), 2 cancelled,\n"
    "3 nothing changed, 4 wrong command line.\n";

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.empty() && a[0] == '-') options.terminalOptions = true;
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (a == "--old") {
      if (!value(options.oldFolder)) return false;
      options.hasOld = true;
    } else if (a == "--new") {
      if (!value(options.newFolder)) return false;
      options.hasNew = true;
    } else if (a == "--keep-system") {
      options.keepSystem = true;
    } else if (a == "--yes") {
      options.yes = true;
    } else if (a == "--choose") {
      std::string which;
      if (!value(which)) return false;
      if (which == "3") {
        options.choice = kChoiceImport3;
      } else if (which == "41" || which == "42") {
        options.choice = kChoiceUpgrade41;
      } else {
        return false;
      }
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else if (options.word.empty()) {
      options.word = a;
    } else {
      return false;
    }
  }
  return true;
}

class TerminalQuestions : public IUpgradeQuestions {
 public:
  explicit TerminalQuestions(bool yes) : m_yes(yes) {}
  bool AskYesNo(const std::string& text) override {
    std::cout << "\n" << text << " [y/N] " << std::flush;
    if (m_yes) {
      std::cout << "y (--yes)\n";
      return true;
    }
    std::string answer;
    if (!std::getline(std::cin, answer)) {
      std::cout << "(no answer: No)\n";
      return false;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
  }
  void ShowMessage(const std::string& text, bool isError) override {
    (isError ? std::cerr : std::cout) << text << "\n" << std::flush;
  }

 private:
  bool m_yes;
};

// Lines as they come; a counter redrawn in place on its line.
class TerminalSink : public IReportSink {
 public:
  void LineAdded(const std::string& line) override {
    if (m_onCounter) std::cout << "\n";
    m_onCounter = false;
    std::cout << line << "\n" << std::flush;
  }
  void CounterShown(const std::string& line) override {
    std::cout << "\r" << line << std::flush;
    m_onCounter = true;
  }
  void Finish() {
    if (m_onCounter) std::cout << "\n" << std::flush;
    m_onCounter = false;
  }

 private:
  bool m_onCounter = false;
};

void StoreLogToTerminal(int level, const char* text) {
  if (level >= kLogDetail) std::cerr << "store: " << (text != nullptr ? text : "") << "\n";
}

std::atomic<int> g_interrupted{0};

// The store's version, or, where no store opens under the store's own file
// names, the version a version table of any letter case holds ("STORE4.DBF"
// of a previous-layout store copied from a file system blind to case).
long ProbeStoreVersion(const std::string& spoolDir) {
  StoreRootHold store = OpenStoreRoot(spoolDir);
  const long version = store ? static_cast<long>(store->GetMessageStoreVersion()) : -1;
  if (version > 0) return version;
  const long named = StoreLayoutVersionIn(spoolDir);
  return named > 0 ? named : version;
}

// The dialogs as windows, when a display and the window module are there
// and no option asks for the terminal; kRenwickNoWindow otherwise.
int RunWindow(const Options& options, const std::string& spoolDir) {
  if (options.terminalOptions || !console::HasDisplay()) return console::kRenwickNoWindow;
  std::string path;
  GetProgramPath(path, console::kRenwickWindowModuleName);
  static platform::DynamicLibrary module;  // kept for the process's life
  if (!FileExists(path) || !module.Load(path)) return console::kRenwickNoWindow;
  auto run = module.Function<console::RenwickWindowFunction>(console::kRenwickWindowEntryName);
  if (run == nullptr) return console::kRenwickNoWindow;
  console::UpgradeWindowStart start;
  start.commandWord = options.word;
  start.version = ProbeStoreVersion(spoolDir);
  start.spoolDir = spoolDir;
  GetProgramPath(start.helpLocation, "renwick-README.md");
  console::RenwickWindowStartup startup;
  startup.run = [&start](console::IConsoleUi& ui) { return console::RunUpgradeWindow(ui, start); };
  return run(&startup);
}

int Run(const Options& options) {
  SetStoreLogFunction(StoreLogToTerminal);
  std::string spoolDir;
  RegReadText(ProductKey::kCurrent, "General", "SpoolDir", spoolDir);
  const int windowResult = RunWindow(options, spoolDir);
  if (windowResult != console::kRenwickNoWindow) return windowResult;
  TerminalQuestions questions(options.yes);
  UpgradeDialogKind kind = ChooseStartDialog(options.word, ProbeStoreVersion(spoolDir));
  if (kind == UpgradeDialogKind::kChoice) {
    std::cout << "Unable to detect upgrade action. What do you wish to do?\n";
    kind = DialogOfChoice(options.choice);
    if (kind == UpgradeDialogKind::kChoice) {
      std::cout << "Cancel (choose with --choose 3 for the 3.x import or --choose 41 for the 4.x upgrade)\n";
      return static_cast<int>(RunResult::kNothingDone);
    }
  }
  CUpgradeDialog dialog(kind, &questions);
  std::cout << (kind == UpgradeDialogKind::kImport3 ? "3.x To 5.x Upgrade Application"
                                                    : "4.1 To 5.x Upgrade Application")
            << "\n";
  dialog.Initialise(spoolDir);
  if (options.hasOld) dialog.m_strOld = options.oldFolder;
  if (options.hasNew) dialog.m_strNew = options.newFolder;
  dialog.m_keepSystem = options.keepSystem;
  std::cout << "Current Message Store Location: " << dialog.m_strOld << "\n"
            << "Location for New Message Store: " << dialog.m_strNew << "\n";
  TerminalSink sink;
  dialog.Report().SetSink(&sink);
  platform::StopSignalWatcher watcher;
  watcher.Start([](int) { g_interrupted.store(1, std::memory_order_relaxed); });
  if (!dialog.OnGo()) {
    dialog.Report().AddLine("Nothing was changed.");
    if (kind == UpgradeDialogKind::kUpgrade41) {
      dialog.Report().AddLine(
          "To upgrade in place: renwick UPGRADE42 --yes (after a backup of the store); into a copy: "
          "renwick UPGRADE42 --new DIR");
    }
    dialog.Report().SetSink(nullptr);
    if (dialog.PrintReport("report.txt")) std::cout << "The report is in report.txt\n";
    return static_cast<int>(RunResult::kNothingDone);
  }
  bool cancelSent = false;
  while (!dialog.WaitForWorker(100)) {
    if (!cancelSent && g_interrupted.load(std::memory_order_relaxed) != 0) {
      cancelSent = true;
      std::cout << "\nCancelling...\n" << std::flush;
      dialog.OnGo();
    }
  }
  watcher.Stop();
  sink.Finish();
  dialog.Report().SetSink(nullptr);
  const RunResult result = dialog.LastResult();
  if (dialog.PrintReport("report.txt")) std::cout << "The report is in report.txt\n";
  return static_cast<int>(result);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "--version") {
      const platform::ProgramVersion v = platform::GetProgramVersion();
      std::cout << "RenwickWiz Version 1.0 (" << v.major << "." << v.minor << "." << v.patch << ")\n";
      return 0;
    }
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
      std::cout << kUsage << kHelp;
      return 0;
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
      std::cerr << kUsage;
      return kExitUsage;
    }
    return Run(options);
  } catch (...) {
    std::cerr << "renwick: unexpected failure\n";
    return static_cast<int>(RunResult::kFailed);
  }
}

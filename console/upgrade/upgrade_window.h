// console/upgrade/upgrade_window.h - the upgrade program's dialogs as
// console dialog models over the program's own controller (CUpgradeDialog):
// the choice of the upgrade, the 3.x and 4.x dialogs with their locations,
// options, Go and Cancel, the report and its printing, and the About box;
// and the program's window run from the start choice to the dialog's end.
// Contract: user-interface thread only, except CUpgradeWindowQuestions,
// which the upgrade's worker calls from its own thread: a question of the
// worker waits until the dialog's timer (OnTimer, on the user-interface
// thread) has shown it, or until Cancel was pressed (then No). No exception
// leaves an operation.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "console/dialog_model.h"
#include "upgrade/upgrade_dialogs.h"

namespace console {

class IConsoleUi;

// The questions and messages of an upgrade dialog, shown by the dialog on
// the user-interface thread whichever thread asks.
class CUpgradeWindowQuestions : public IUpgradeQuestions {
 public:
  // `cancelled` tells a waiting worker to stop waiting (answer No).
  explicit CUpgradeWindowQuestions(std::function<bool()> cancelled);
  // The dialog whose message boxes show the questions.
  void SetDialog(CDialogModel* dialog) { m_dialog = dialog; }
  bool AskYesNo(const std::string& text) override;
  void ShowMessage(const std::string& text, bool isError) override;
  // User-interface thread: shows the question a worker waits on; false
  // when none waits.
  bool ShowWaiting();

 private:
  int Show(const std::string& text, unsigned icon);
  int Ask(const std::string& text, unsigned icon);

  std::function<bool()> m_cancelled;
  CDialogModel* m_dialog = nullptr;
  const std::thread::id m_uiThread;
  std::mutex m_mutex;  // guards the request below
  std::condition_variable m_answered;
  uint64_t m_asked = 0;     // number of the last question asked
  uint64_t m_taken = 0;     // the last one the dialog took to show
  uint64_t m_answeredNo = 0;  // the last one answered
  std::string m_text;
  unsigned m_icon = 0;
  int m_answer = 0;
};

// The choice dialog (template 129): its result is the button pressed
// (kCtlChooseImport3, kCtlChooseUpgrade41) or kIdCancel.
class CUpgradeChoiceDlg : public CDialogModel {
 public:
  CUpgradeChoiceDlg();
  void OnButton(int id) override;
};

// The About box (template 100).
class CRenwickAboutDlg : public CDialogModel {
 public:
  CRenwickAboutDlg();
};

// The 3.x dialog (template 102) or the 4.x dialog (template 103): Idle (Go,
// Done enabled) or Running (the button reads Cancel, Done disabled). The
// renderer's tick takes the worker's questions, report lines and end.
class CUpgradeWindowDlg : public CDialogModel {
 public:
  // `spoolDir`: General\SpoolDir as the program read it (the 4.x presets).
  CUpgradeWindowDlg(UpgradeDialogKind kind, std::string spoolDir);
  ~CUpgradeWindowDlg() override;

  CUpgradeDialog& Controller() { return m_dialog; }
  bool OnInitDialog() override;
  void OnButton(int id) override;
  // Done: only while idle.
  void OnOK() override;
  // The window's close box: as Done, only while idle.
  void OnCancel() override;
  unsigned TimerMs() const override { return 100; }
  // Shows a waiting question, the report as it grew, the Go button's text
  // and whether Done may be pressed.
  void OnTimer() override;
  // Where Print Report writes (the current folder's "report.txt").
  void SetReportPath(std::string path) { m_reportPath = std::move(path); }
  // Help: the program's README beside it (set by the program).
  void SetHelpLocation(std::string location) { m_help = std::move(location); }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void Go();
  void Browse(int editId);
  void PrintReport();
  void ShowState();

  CUpgradeWindowQuestions m_questions;
  CUpgradeDialog m_dialog;
  std::string m_spoolDir;
  int32_t m_systemChoice = 1;  // 0 keep "< system >" (1006), 1 convert (1007)
  std::string m_reportPath = "report.txt";
  std::string m_help;
};

// The program's window: the dialog the command word and the store version
// choose (the choice dialog first when they do not), run on `ui` until it
// is closed. `version` is the store version of General\SpoolDir's folder
// (-1: no store object there). The result is the exit status of the
// terminal run: how the last upgrade ended (RunResult), kNothingDone when
// none ran.
struct UpgradeWindowStart {
  std::string commandWord;
  long version = -1;
  std::string spoolDir;
  std::string helpLocation;
};
int RunUpgradeWindow(IConsoleUi& ui, const UpgradeWindowStart& start);

}  // namespace console

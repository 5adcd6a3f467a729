// upgrade/upgrade_dialogs.h - the upgrade program's start choice and the
// logic of its two upgrade dialogs: the locations, the options, Go and
// Cancel with one worker thread, and the progress report.
// Contract: a dialog object belongs to the thread that drives it (the
// program's main thread); its worker only appends to the report and reads
// the cancel flag. Nothing throws.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "upgrade/upgrade_report.h"
#include "upgrade/upgrade_run.h"

namespace platform {
class Thread;
}

enum class UpgradeDialogKind { kImport3, kUpgrade41, kChoice };

// The dialog the program starts with. `commandLine` is the whole command
// line text (compared without regard to case); `version` is the store
// version of General\SpoolDir's folder, or -1 when no store object could
// be had there.
UpgradeDialogKind ChooseStartDialog(const std::string& commandLine, long version);
// The choice dialog's buttons.
inline constexpr int kChoiceImport3 = 1020;
inline constexpr int kChoiceUpgrade41 = 1021;
inline constexpr int kChoiceCancel = 2;
// The dialog a button of the choice dialog runs; kChoice for Cancel (the
// program ends).
UpgradeDialogKind DialogOfChoice(int button);

// The two upgrade dialogs share one logic.
class CUpgradeDialog {
 public:
  CUpgradeDialog(UpgradeDialogKind kind, IUpgradeQuestions* questions);
  ~CUpgradeDialog();
  CUpgradeDialog(const CUpgradeDialog&) = delete;
  CUpgradeDialog& operator=(const CUpgradeDialog&) = delete;

  // Presets: the 3.x dialog takes the older and the current store folders,
  // the 4.x dialog the SpoolDir text in both edits.
  void Initialise(const std::string& spoolDir);
  UpgradeDialogKind Kind() const { return m_kind; }

  std::string m_strOld;  // "Current Message Store Location:"
  std::string m_strNew;  // "Location for New Message Store:"
  bool m_keepSystem = false;  // radio 1006 (else 1007, the default)

  // The Go button (1012). Idle: asks the backup question of the 4.x dialog
  // when both locations are the same, then starts the worker (false when
  // declined). Running: sets the cancel flag and waits for the worker.
  bool OnGo();
  bool IsRunning();
  // Waits for a running worker to end by itself; true when none runs.
  bool WaitForWorker(uint32_t timeoutMs);
  // The Go button's text and whether "Done" may be pressed.
  std::string GoButtonText();
  bool IsDoneEnabled();
  // How the last run ended (kNothingDone before any).
  RunResult LastResult() const { return m_lastResult; }
  CUpgradeReport& Report() { return m_report; }
  // Print Report (1017): the report into the file; false (with message
  // 1029 shown) when it cannot be written.
  bool PrintReport(const std::string& path);
  bool IsCancelRequested() const { return m_bCancel.load(std::memory_order_relaxed) != 0; }
  // Tests only.
  void SetFaultHook(FaultHook hook) { m_fault = std::move(hook); }

 private:
  void Reap();  // forgets a worker that has ended

  UpgradeDialogKind m_kind;
  IUpgradeQuestions* m_questions;
  CUpgradeReport m_report;
  std::atomic<int> m_bCancel{0};
  std::unique_ptr<platform::Thread> m_pThread;
  UpgradeRun m_run;
  RunResult m_lastResult = RunResult::kNothingDone;
  FaultHook m_fault;
};

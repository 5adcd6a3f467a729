// upgrade/upgrade_run.h - what a worker of the upgrade program gets from its
// dialog: the two locations, the options, the cancel flag, the report and
// the questions the dialog asks on the worker's behalf; and the workers.
// Contract: a worker runs on a thread of its own, tests the cancel flag
// between steps, and returns how the run ended. Nothing throws out of a
// worker.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CUpgradeReport;

// What the dialogs' message boxes ask and tell.
class IUpgradeQuestions {
 public:
  virtual ~IUpgradeQuestions() = default;
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // A message with OK only (a stop icon when isError).
  virtual void ShowMessage(const std::string& text, bool isError) = 0;
};

// How a run ended: the worker thread's exit code.
enum class RunResult : uint32_t {
  kDone = 0,         // the store is at the current layout
  kFailed = 1,       // an error ended the run (in the report)
  kCancelled = 2,    // the cancel flag ended it
  kNothingDone = 3,  // refused or declined before anything changed
};

// Places in a run where a test may inject a failure or an abrupt end.
enum class FaultAction { kGoOn, kFail, kCrash };
using FaultHook = std::function<FaultAction(const std::string& point)>;

struct UpgradeRun {
  std::string oldFolder;
  std::string newFolder;
  bool keepSystem = false;  // 3.x import: leave the "< system >" domain
  std::atomic<int>* cancel = nullptr;
  CUpgradeReport* report = nullptr;
  IUpgradeQuestions* questions = nullptr;
  FaultHook fault;  // tests only; empty in the program

  bool IsCancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0; }
  FaultAction Fault(const std::string& point) const { return fault ? fault(point) : FaultAction::kGoOn; }
};

// The worker of the 3.x dialog: imports an older-generation installation
// from the old folder into a new store in the new folder.
RunResult Import3Thread(const UpgradeRun& run);
// The worker of the 4.x dialog: brings a store of the previous layout to the
// current one, in place or in a copy at the new location.
RunResult Upgrade41Thread(const UpgradeRun& run);

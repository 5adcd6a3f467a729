// upgrade/upgrade_dialogs.cpp - start choice and the upgrade dialogs' logic.
#include "upgrade/upgrade_dialogs.h"

#include <cctype>

#include "core/common/ascii_case.h"
#include "platform/thread.h"
#include "upgrade/renwick_strings.h"
#include "upgrade/upgrade_shell.h"

namespace {


// Picks the dialog to start with and drives one upgrade run at a time from it. Initialise fills in
// the locations, OnGo packs them with the options into m_run and starts a worker on it, and an
// OnGo while that worker runs cancels it. The worker uses m_run, the cancel flag and the report in
// place, so the dialog must outlive it. Reap takes in the result of an ended worker, and
// LastResult keeps its earlier value until some call reaches Reap.
constexpr uint32_t kCancelPollMs = 100;

}  // namespace

UpgradeDialogKind ChooseStartDialog(const std::string& commandLine, long version) {
  const std::string word = UpperAscii(commandLine);
  if (word == "UPGRADE3") return UpgradeDialogKind::kImport3;
  if (word == "UPGRADE42") return UpgradeDialogKind::kUpgrade41;
  // Anything else ("UPGRADE41" from the server program included) asks the
  // store in the SpoolDir folder.
  if (version == 0) return UpgradeDialogKind::kImport3;
  if (version == 1) return UpgradeDialogKind::kUpgrade41;
  // Version -1, when no store could be had, ends up here along with 2 and above, so the user
  // decides.
  return UpgradeDialogKind::kChoice;
}

UpgradeDialogKind DialogOfChoice(int button) {
  if (button == kChoiceImport3) return UpgradeDialogKind::kImport3;
  if (button == kChoiceUpgrade41) return UpgradeDialogKind::kUpgrade41;
  return UpgradeDialogKind::kChoice;
}

CUpgradeDialog::CUpgradeDialog(UpgradeDialogKind kind, IUpgradeQuestions* questions)
    : m_kind(kind), m_questions(questions) {}

CUpgradeDialog::~CUpgradeDialog() {
  // A dialog never goes while its worker runs.
  if (m_pThread) {
    // The worker holds pointers to members of this object, so it is asked to stop and then waited
    // for without a time limit.
    m_bCancel.store(1, std::memory_order_relaxed);
    m_pThread->Wait();
  }
}

void CUpgradeDialog::Initialise(const std::string& spoolDir) {
  if (m_kind == UpgradeDialogKind::kImport3) {
    m_strOld = GetSpoolPath(ProductKey::kOlder);
    m_strNew = GetSpoolPath(ProductKey::kCurrent);
    m_keepSystem = false;
    m_questions->ShowMessage(RenwickText(kStrShutDownFirst), false);
  } else {
    m_strOld = spoolDir;
    m_strNew = spoolDir;
  }
}

void CUpgradeDialog::Reap() {
  // A zero wait only tests for the end; a worker still running leaves everything as it is. The
  // exit code is the RunResult returned by the lambda in OnGo.
  if (m_pThread && m_pThread->Wait(0)) {
    m_lastResult = static_cast<RunResult>(m_pThread->ExitCode());
    m_pThread.reset();
  }
}

bool CUpgradeDialog::IsRunning() {
  Reap();
  return static_cast<bool>(m_pThread);
}

bool CUpgradeDialog::OnGo() {
  Reap();
  if (m_pThread) {
    m_bCancel.store(1, std::memory_order_relaxed);
    // The worker may finish before it sees the flag, so a cancelled run can still end with kDone.
    while (!m_pThread->Wait(kCancelPollMs)) {
    }
    Reap();
    return true;
  }
  // The same folder, or names that differ only in letter case: a backup
  // is asked for either way.
  const bool sameFolder = UpperAscii(WithTrailingSlash(m_strOld)) == UpperAscii(WithTrailingSlash(m_strNew)) ||
                          CanonicalFolder(m_strOld) == CanonicalFolder(m_strNew);
  // The text comparison makes /Store and /store/ equal, the canonical one sees through links and
  // dot parts. Two locations that both fail to resolve are equal as empty texts, so the question
  // is asked.
  if (m_kind == UpgradeDialogKind::kUpgrade41 && sameFolder && !m_questions->AskYesNo(RenwickText(kStrBackupFirst))) {
    return false;
  }
  // A flag left set by an earlier Cancel would end the new run at once.
  m_bCancel.store(0, std::memory_order_relaxed);
  m_report.Clear();
  m_run = UpgradeRun{};
  m_run.oldFolder = m_strOld;
  m_run.newFolder = m_strNew;
  m_run.keepSystem = m_keepSystem;
  m_run.cancel = &m_bCancel;
  m_run.report = &m_report;
  m_run.questions = m_questions;
  m_run.fault = m_fault;
  auto thread = std::make_unique<platform::Thread>();
  const UpgradeDialogKind kind = m_kind;
  UpgradeRun* run = &m_run;
  const bool started = thread->Start(
      [kind, run]() -> uint32_t {
        const RunResult result =
            kind == UpgradeDialogKind::kImport3 ? Import3Thread(*run) : Upgrade41Thread(*run);
        return static_cast<uint32_t>(result);
      },
      true);
  // The thread object stays local until it has started, so a failed start leaves m_pThread null
  // and the dialog idle, though the old report is already cleared.
  if (!started) return false;
  thread->Resume();
  m_pThread = std::move(thread);
  return true;
}

bool CUpgradeDialog::WaitForWorker(uint32_t timeoutMs) {
  if (m_pThread && !m_pThread->Wait(timeoutMs)) return false;
  Reap();
  return true;
}

std::string CUpgradeDialog::GoButtonText() { return RenwickText(IsRunning() ? kStrCancel : kStrGo); }

bool CUpgradeDialog::IsDoneEnabled() { return !IsRunning(); }

bool CUpgradeDialog::PrintReport(const std::string& path) {
  std::string error;
  if (m_report.WriteFile(path, error)) return true;
  m_questions->ShowMessage(RenwickText(kStrReportFileError) + ": " + error, true);
  return false;
}

// console/upgrade/upgrade_window.cpp - the upgrade program's dialogs over
// its controller.
#include "console/upgrade/upgrade_window.h"

#include <chrono>
#include <filesystem>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/server_control.h"
#include "console/upgrade/upgrade_window_resources.h"
#include "core/server_log.h"
#include "upgrade/renwick_strings.h"

namespace console {

namespace {

// How long a waiting worker sleeps between looks at the cancel flag.
constexpr auto kQuestionSlice = std::chrono::milliseconds(100);

// An empty folder stays empty, so a blank field does not turn into the root "/"; "/old" becomes
// "/old/" and "/old/" comes back unchanged.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// ---------------------------------------------------------------------------
// Questions

CUpgradeWindowQuestions::CUpgradeWindowQuestions(std::function<bool()> cancelled)
    : m_cancelled(std::move(cancelled)), m_uiThread(std::this_thread::get_id()) {}

// Without a dialog the text goes to the log and the caller gets the answer that starts nothing: No
// where Yes and No were offered, OK for a plain message.
int CUpgradeWindowQuestions::Show(const std::string& text, unsigned icon) {
  if (m_dialog == nullptr) {
    LogWrite(kLogError, text);
    return (icon & kButtonsYesNo) != 0 ? kIdNo : kIdOk;
  }
  return m_dialog->MessageBox(text, icon);
}

int CUpgradeWindowQuestions::Ask(const std::string& text, unsigned icon) {
  // m_uiThread is the thread that built this object. Waiting there for a tick would block the very
  // thread that delivers the ticks, so the box is shown directly.
  if (std::this_thread::get_id() == m_uiThread) return Show(text, icon);
  // The worker's question waits for the dialog's next tick; Cancel pressed
  // meanwhile answers No (the dialog's thread then waits for this worker).
  std::unique_lock lock(m_mutex);
  // The numbers pair a question with its answer. For the first question m_asked becomes 1 while
  // m_taken is 0, so ShowWaiting finds it; once m_answeredNo is 1 too, the loop below ends.
  const uint64_t number = ++m_asked;
  m_text = text;
  m_icon = icon;
  while (m_answeredNo != number) {
    if (m_cancelled && m_cancelled()) {
      // Raising m_taken to this number withdraws the question: with m_asked 3 and m_taken 2,
      // m_taken becomes 3 and ShowWaiting finds nothing left to show.
      if (m_taken < number) m_taken = number;  // never shown after this
      return (icon & kButtonsYesNo) != 0 ? kIdNo : kIdOk;
    }
    // The wait releases the mutex, which ShowWaiting needs to take the question and to store the
    // answer. Cancel does not notify m_answered, so the time limit is what brings the loop back to
    // the flag.
    m_answered.wait_for(lock, kQuestionSlice);
  }
  return m_answer;
}

// Only kIdYes counts as consent; a cancelled wait and a missing dialog both give kIdNo and so
// false.
bool CUpgradeWindowQuestions::AskYesNo(const std::string& text) {
  return Ask(text, kButtonsYesNo | kIconQuestion) == kIdYes;
}

void CUpgradeWindowQuestions::ShowMessage(const std::string& text, bool isError) {
  Ask(text, isError ? kIconError : kIconInformation);
}

bool CUpgradeWindowQuestions::ShowWaiting() {
  std::string text;
  unsigned icon = 0;
  uint64_t number = 0;
  {
    // The request is copied under the lock and the lock dropped before the box opens. Held longer,
    // it would keep the worker from looking at its cancel flag for as long as the user thinks.
    std::scoped_lock lock(m_mutex);
    if (m_taken >= m_asked) return false;
    // Marked as taken before it is shown, so a tick that arrives while the box is open does not
    // show the same question again.
    number = m_taken = m_asked;
    text = m_text;
    icon = m_icon;
  }
  const int answer = Show(text, icon);
  {
    std::scoped_lock lock(m_mutex);
    m_answer = answer;
    // The answer carries the number that was shown. If the worker gave up on question 1 and now
    // waits on question 2, a late answer to 1 does not match and is ignored.
    m_answeredNo = number;
  }
  m_answered.notify_all();
  return true;
}

// ---------------------------------------------------------------------------
// The choice and the About box

CUpgradeChoiceDlg::CUpgradeChoiceDlg() : CDialogModel(kDlgUpgradeChoice, kStrUpgradeChoiceTitle) {
  AddLabel(kCtlChoiceText, kStrUpgradeChoiceText);
  AddButton(kCtlChooseImport3, kStrRunImport3, 100);
  AddButton(kCtlChooseUpgrade41, kStrRunUpgrade41, 100);
  AddButton(kIdCancel, kStrUpgradeCancel, 100);
}

// The pressed button's id becomes the dialog's result, which RunUpgradeWindow turns into a dialog
// kind through DialogOfChoice.
void CUpgradeChoiceDlg::OnButton(int id) {
  if (id == kCtlChooseImport3 || id == kCtlChooseUpgrade41) EndDialog(id);
}

CRenwickAboutDlg::CRenwickAboutDlg() : CDialogModel(kDlgRenwickAbout, kStrAboutTitle) {
  AddLabel(kCtlAboutText, kStrAboutVersion);
  AddLabel(kCtlAboutYear, kStrAboutYear);
  AddButton(kIdOk, kStrUpgradeOk, 100);
}

// ---------------------------------------------------------------------------
// The upgrade dialogs

CUpgradeWindowDlg::CUpgradeWindowDlg(UpgradeDialogKind kind, std::string spoolDir)
    : CDialogModel(kind == UpgradeDialogKind::kImport3 ? kDlgUpgrade3 : kDlgUpgrade41,
                   kind == UpgradeDialogKind::kImport3 ? kStrUpgrade3Title : kStrUpgrade41Title),
      m_questions([this] { return m_dialog.IsCancelRequested(); }),
      m_dialog(kind, &m_questions),
      m_spoolDir(std::move(spoolDir)) {
  // m_questions is declared before m_dialog, which keeps a pointer to it; the cancel function
  // reads m_dialog only when called, not while the members are being built.
  m_questions.SetDialog(this);
  AddEdit(kCtlOldLocation, kStrOldLocation, 260);
  AddButton(kCtlBrowseOld, kStrBrowse, 1);
  AddEdit(kCtlNewLocation, kStrNewLocation, 260);
  AddButton(kCtlBrowseNew, kStrBrowse, 2);
  if (kind == UpgradeDialogKind::kImport3) {
    AddLabel(kCtlSystemText, kStrSystemOptions);
    AddField(FieldDesc{.id = kCtlKeepSystem, .kind = FieldKind::kRadio, .labelId = kStrLeaveSystem, .group = 1});
    AddField(FieldDesc{.id = kCtlConvertSystem, .kind = FieldKind::kRadio, .labelId = kStrConvertSystem, .group = 1});
  }
  AddField(FieldDesc{.id = kCtlProgress, .kind = FieldKind::kMultiLine, .labelId = kStrProgress, .wide = true});
  // The caption is 0 because the text changes between Go and Cancel; ShowState fills it from the
  // controller.
  AddButton(kCtlGo, 0, 100);
  AddButton(kCtlPrintReport, kStrPrintReport, 100);
  if (kind == UpgradeDialogKind::kImport3) {
    AddButton(kCtlHelp, kStrUpgradeHelp, 100);
    // Decision: the toolkit's dialogs have no system menu; the About box
    // is a button of the 3.x dialog instead of that menu's entry.
    AddButton(kCtlAbout, kStrAboutRenwick, 100);
  }
  AddButton(kIdOk, kStrDone, 100);
}

// This body runs before the members are destroyed, so a message shown on this thread while
// m_dialog goes away is logged instead of reaching a half-destroyed dialog.
CUpgradeWindowDlg::~CUpgradeWindowDlg() { m_questions.SetDialog(nullptr); }

bool CUpgradeWindowDlg::OnInitDialog() {
  m_dialog.Initialise(m_spoolDir);  // the 3.x dialog shows its notice
  // Needs the flag as Initialise left it. Index 0 is keep and 1 is convert, the mapping
  // DoDataExchange applies in reverse.
  m_systemChoice = m_dialog.m_keepSystem ? 0 : 1;
  CDialogModel::OnInitDialog();
  ShowState();
  return true;
}

void CUpgradeWindowDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kCtlOldLocation, m_dialog.m_strOld);
  DDX_Text(dx, kCtlNewLocation, m_dialog.m_strNew);
  if (m_dialog.Kind() == UpgradeDialogKind::kImport3) {
    DDX_Radio(dx, kCtlKeepSystem, m_systemChoice);
    m_dialog.m_keepSystem = m_systemChoice == 0;
  }
}

void CUpgradeWindowDlg::OnButton(int id) {
  switch (id) {
    case kCtlGo: Go(); break;
    case kCtlBrowseOld: Browse(kCtlOldLocation); break;
    case kCtlBrowseNew: Browse(kCtlNewLocation); break;
    case kCtlPrintReport: PrintReport(); break;
    case kCtlHelp:
      if (Context() != nullptr && !m_help.empty()) Context()->Ui().OpenDocument(m_help);
      break;
    case kCtlAbout:
      if (Context() != nullptr) {
        CRenwickAboutDlg about;
        Context()->DoModal(about);
      }
      break;
    default: break;
  }
}

void CUpgradeWindowDlg::Go() {
  // While a run is on, the press means Cancel, so the fields are not read and the controller keeps
  // the locations the run began with.
  if (!m_dialog.IsRunning() && !UpdateData(true)) return;
  // Idle: starts the worker (the 4.x dialog asks for a backup first);
  // running: Cancel, which returns once the worker has ended.
  m_dialog.OnGo();
  // Ticks at once, so the button and Done change now and not up to 100 ms later.
  OnTimer();
}

void CUpgradeWindowDlg::Browse(int editId) {
  if (Context() == nullptr) return;
  std::string folder = State(editId).text;
  if (!Context()->Ui().ChooseFolder(RenwickText(kStrSelectDirectory), folder)) return;
  SetFieldText(editId, WithSlash(folder));
}

void CUpgradeWindowDlg::PrintReport() {
  // The report goes to its file; the desktop's viewer stands in for the
  // printer (the file stays for printing).
  if (!m_dialog.PrintReport(m_reportPath)) return;
  std::error_code error;
  // The overload with an error code reports failure without throwing; the path is then opened as
  // it was given. Otherwise "report.txt" in folder /work opens as /work/report.txt.
  const std::filesystem::path full = std::filesystem::absolute(m_reportPath, error);
  if (Context() != nullptr) Context()->Ui().OpenDocument(error ? m_reportPath : full.string());
}

void CUpgradeWindowDlg::OnOK() {
  // Closing now would end the ticks that show the worker's questions.
  if (m_dialog.IsRunning()) return;
  UpdateData(true);
  EndDialog(kIdOk);
}

void CUpgradeWindowDlg::OnCancel() {
  if (m_dialog.IsRunning()) return;
  EndDialog(kIdCancel);
}

void CUpgradeWindowDlg::OnTimer() {
  // Repeats because the worker may have asked its next question by the time the last box closes.
  while (m_questions.ShowWaiting()) {
  }
  ShowState();
}

void CUpgradeWindowDlg::ShowState() {
  const std::string report = m_dialog.Report().Text();
  // Fields are written only when they differ, so an idle dialog is not redrawn on each tick.
  if (State(kCtlProgress).text != report) SetFieldText(kCtlProgress, report);
  const std::string go = m_dialog.GoButtonText();
  if (State(kCtlGo).text != go) SetFieldText(kCtlGo, go);
  const bool done = m_dialog.IsDoneEnabled();
  if (State(kIdOk).enabled != done) EnableField(kIdOk, done);
}

// ---------------------------------------------------------------------------
// The program's window

int RunUpgradeWindow(IConsoleUi& ui, const UpgradeWindowStart& start) {
  CNoServerControl none;  // the upgrade program runs alone
  CConsoleContext context(none, ui, false);
  UpgradeDialogKind kind = ChooseStartDialog(start.commandWord, start.version);
  if (kind == UpgradeDialogKind::kChoice) {
    CUpgradeChoiceDlg choice;
    kind = DialogOfChoice(context.DoModal(choice));
    // Still kChoice means that no upgrade was picked, for instance after Cancel.
    if (kind == UpgradeDialogKind::kChoice) return static_cast<int>(RunResult::kNothingDone);
  }
  CUpgradeWindowDlg dialog(kind, start.spoolDir);
  dialog.SetHelpLocation(start.helpLocation);
  context.DoModal(dialog);
  // The status tells how the last run ended, not which button closed the window.
  return static_cast<int>(dialog.Controller().LastResult());
}

}  // namespace console

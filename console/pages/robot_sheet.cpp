// console/pages/robot_sheet.cpp - the robot box's sheet.
#include "console/pages/robot_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "console/pages/transport_resources.h"
#include "console/pages/small_dialogs.h"
#include "core/common/text_conversions.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_store.h"

namespace console {

namespace {

// Yields null when the page has no box or its box is not a robot. The pages below then keep their
// members' initial values in OnInitDialog, and their OnApply goes straight to the base class
// without setting anything.
CRobotMessageBox* RobotBox(CBoxPage& page) { return dynamic_cast<CRobotMessageBox*>(page.Box()); }

// The largest text a 260-byte path field keeps (with its NUL).
constexpr int kPathChars = 259;

}  // namespace

// Turns "hh:mm:ss" into a fraction of a day: "01:30:00" is 5400 seconds, and 5400 / 86400 gives
// 0.0625. On failure days is left as it was, which CRobotOrderPage::OnApply counts on.
bool ParseWaitSpan(const std::string& given, double& days) {
  std::string text = given;
  TrimText(text);
  unsigned h = 0, m = 0, s = 0;
  char end = 0;
  // The %c is there to catch trailing text: "01:30:00x" converts four items instead of three and
  // is refused, as is "01:30", which converts only two. TrimText has run first, so blanks at the
  // ends do no harm.
  if (std::sscanf(text.c_str(), "%u:%u:%u%c", &h, &m, &s, &end) != 3 || h > 23 || m > 59 || s > 59) return false;
  days = (h * 3600.0 + m * 60.0 + s) / 86400.0;
  return true;
}

std::string FormatWaitSpan(double days) {
  // The upper bound is one second short of a day, so a span of 1.0 shows as 23:59:59 and not as
  // 24:00:00, which ParseWaitSpan would refuse. Rounding instead of truncating keeps a fraction
  // such as 1/86400 from losing its second.
  const long seconds = std::lround(std::clamp(days, 0.0, 86399.0 / 86400.0) * 86400.0);
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// A date that cannot be split into parts gives an empty text, which the schedule page shows as no
// day.
std::string FormatOleDay(double date) {
  platform::DateTimeParts parts;
  if (!platform::OleDateToParts(date, parts)) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
  return text;
}

// Seconds are cut off, not rounded: a time of 08:30:59 shows as 08:30.
std::string FormatOleTime(double date) {
  platform::DateTimeParts parts;
  if (!platform::OleDateToParts(date, parts)) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", parts.hour, parts.minute);
  return text;
}

bool ParseOleDay(const std::string& given, double& date) {
  std::string text = given;
  TrimText(text);
  platform::DateTimeParts parts;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &parts.year, &parts.month, &parts.day, &end) != 3) return false;
  // With the time parts at zero the result is midnight of the day, a whole number. Whether the day
  // exists in the calendar is left to OleDateFromParts, since only the shape of the text is tested
  // above.
  parts.hour = parts.minute = parts.second = 0;
  return platform::OleDateFromParts(parts, date);
}

bool ParseOleTime(const std::string& given, double& date) {
  std::string text = given;
  TrimText(text);
  unsigned h = 0, m = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%u:%u%c", &h, &m, &end) != 2 || h > 23 || m > 59) return false;
  // Only the fraction of the day is returned, with no date in it: "06:30" is 390 minutes, and 390
  // / 1440 is about 0.2708. A caller that needs a full date has to add the day itself.
  date = (h * 60.0 + m) / 1440.0;
  return true;
}

// ------------------------------------------------------------- general

CRobotPropertyPage::CRobotPropertyPage() : CGeneralBoxPage(kDlgRobotBox, kStrPageGeneral) {
  SetHasHelp();
  AddCheck(kFieldArchive, kStrLabelArchive);
}

bool CRobotPropertyPage::OnInitDialog() {
  // Read before the base class starts the page, so the check has its value by the time the fields
  // are filled. Without a box it stays 0.
  if (Box() != nullptr) m_archive = Box()->GetArchiveStatus();
  return CGeneralBoxPage::OnInitDialog();
}

void CRobotPropertyPage::DoDataExchange(CConsoleExchange& dx) {
  ExchangeIdentity(dx);
  DDX_Check(dx, kFieldArchive, m_archive);
}

bool CRobotPropertyPage::OnApply() {
  // The callback sets the archive status on the box that ApplyBox hands it. If ApplyBox fails, the
  // && below skips the base class, and the page reports the failure.
  const bool done = ApplyBox(true, [this](CMessageBox& box, bool) {
    box.SetArchiveStatus(m_archive);
    return true;
  });
  return done && CGeneralBoxPage::OnApply();
}

// ------------------------------------------------------------- program

CRobotCommandPage::CRobotCommandPage() : CBoxPage(kDlgRobotCommand, kStrPageProgram) {
  AddEdit(kFieldProgram, kStrLabelProgram, kPathChars);
  AddButton(kFieldBrowseProgram, kStrLabelBrowse, 1);
  AddEdit(kFieldFolder, kStrLabelStartFolder, kPathChars);
  AddButton(kFieldBrowseFolder, kStrLabelBrowseFolder, 2);
  // The two radios share group 1, and DDX_Radio is given the first one's id, so m_exportButton is
  // the position within the group: 0 for a file each, 1 for one file. Swapping these two lines
  // would swap the meaning of the stored value.
  AddField(FieldDesc{.id = kFieldEachFile, .kind = FieldKind::kRadio, .labelId = kStrLabelExportEach, .group = 1});
  AddField(FieldDesc{.id = kFieldOneFile, .kind = FieldKind::kRadio, .labelId = kStrLabelExportOne, .group = 1});
  AddCheck(kFieldIncludeHeader, kStrLabelIncludeHeader);
  AddCheck(kFieldDeleteFiles, kStrLabelDeleteFiles);
  AddButton(kFieldAccount, kStrLabelAccount, 3);
}

bool CRobotCommandPage::OnInitDialog() {
  if (CRobotMessageBox* robot = RobotBox(*this)) {
    m_program = robot->GetCommandFilePath();
    m_folder = robot->GetStartupPath();
    // Any stored type other than 1 is shown as a file each, so one of the two radios is always
    // chosen.
    m_exportButton = robot->GetExportMessagesType() == 1 ? 1 : 0;
    m_includeHeader = robot->GetIncludeHeaderFlag();
    m_deleteFiles = robot->GetDeleteFilesAfterExecutionFlag();
    m_useAccount = robot->GetUseAccountFlag();
    m_accountName = robot->GetAccountName();
    m_accountPassword = robot->GetAccountPassword();
  }
  return CBoxPage::OnInitDialog();
}

void CRobotCommandPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldProgram, m_program);
  DDV_MaxChars(dx, m_program, kPathChars);
  DDX_Text(dx, kFieldFolder, m_folder);
  DDV_MaxChars(dx, m_folder, kPathChars);
  DDX_Radio(dx, kFieldEachFile, m_exportButton);
  DDX_Check(dx, kFieldIncludeHeader, m_includeHeader);
  DDX_Check(dx, kFieldDeleteFiles, m_deleteFiles);
}

// The browse buttons start from the text now in the field, not from the member, which may lag
// behind what was typed. Cancelling a chooser returns early, so the page is not marked as
// modified.
void CRobotCommandPage::OnButton(int id) {
  CConsoleContext* context = Context();
  if (context == nullptr) return;
  if (id == kFieldBrowseProgram) {
    std::string path = State(kFieldProgram).text;
    if (!context->Ui().ChooseFile(false, "Program Files (*.exe)|*.exe|All Files (*.*)|*.*||", path)) return;
    SetFieldText(kFieldProgram, path);
  } else if (id == kFieldBrowseFolder) {
    std::string folder = State(kFieldFolder).text;
    if (!context->Ui().ChooseFolder(platform::LoadStringResource(kStrChooseFolder), folder)) return;
    SetFieldText(kFieldFolder, folder);
  } else if (id == kFieldAccount) {
    // The dialog works on copies. Cancelling it, or typing a text that is too long, leaves the
    // page's account members untouched. The password goes into both of its fields, so they start
    // out equal.
    CAccountPasswordDlg account;
    account.m_showCheck = true;
    account.m_check = m_useAccount;
    account.m_account = m_accountName;
    account.m_password = account.m_confirm = m_accountPassword;
    if (context->DoModal(account) != kIdOk) return;
    // Refused, never cut: the store keeps so many characters and no more.
    if (account.m_account.size() >= CRobotMessageBox::kAccountNameSize ||
        account.m_password.size() >= CRobotMessageBox::kAccountPasswordSize) {
      Warn(kStrAccountTooLong);
      return;
    }
    m_useAccount = account.m_check != 0 ? 1 : 0;
    m_accountName = account.m_account;
    m_accountPassword = account.m_password;
    // Set only once the new account has passed the length test. Until then OnApply leaves the
    // box's account alone, so applying another change on this page does not write the account
    // again.
    m_accountChanged = true;
  } else {
    return;
  }
  SetModified();
}

// The setters only change the box object; ReplaceBoxOrStay then has the box written. If that
// fails, false is returned before the base class is reached and the page stays open.
bool CRobotCommandPage::OnApply() {
  CRobotMessageBox* robot = RobotBox(*this);
  if (robot == nullptr) return CBoxPage::OnApply();
  robot->SetCommandFilePath(m_program);
  robot->SetIncludeHeaderFlag(m_includeHeader);
  robot->SetStartupPath(m_folder);
  robot->SetExportMessagesType(m_exportButton == 1 ? 1 : 0);
  robot->SetDeleteFilesAfterExecutionFlag(m_deleteFiles);
  if (m_accountChanged) {
    robot->SetUseAccountFlag(m_useAccount);
    robot->SetAccountName(m_accountName);
    robot->SetAccountPassword(m_accountPassword);
  }
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

// --------------------------------------------------------- reply message

CRobotMsgPage::CRobotMsgPage() : CBoxPage(kDlgRobotMessage, kStrPageReply) {
  AddEdit(kFieldSubject, kStrLabelSubject, 255);
  AddEdit(kFieldFrom, kStrLabelReplyFrom, 255);
  AddEdit(kFieldTo, kStrLabelReplyTo, 255);
  AddEdit(kFieldBody, kStrLabelBody, 0, FieldKind::kMultiLine);
  AddCheck(kFieldSendBody, kStrLabelSendBody);
  AddCheck(kFieldSendFiles, kStrLabelSendFiles);
  AddCheck(kFieldDontCheck, kStrLabelDontCheck);
  AddField(FieldDesc{.id = kFieldFiles,
                     .kind = FieldKind::kColumns,
                     .multiSelect = true,
                     .columnTitles = {kStrLabelAttachmentFiles},
                     .wide = true});
  AddButton(kFieldAddFile, kStrAddMember, 1);
  AddButton(kFieldRemoveFiles, kStrLabelRemove, 1);
}

bool CRobotMsgPage::OnInitDialog() {
  if (CRobotMessageBox* robot = RobotBox(*this)) {
    // The reply message lives in a side file of the box, so it is loaded before the getters below
    // read it.
    robot->LoadFiles();
    m_subject = robot->GetMessageSubject();
    m_from = robot->GetMessageFrom();
    m_to = robot->GetMessageTo();
    m_body = robot->GetMessageBody();
    m_sendBody = robot->GetSendMessage();
    m_sendFiles = robot->GetSendFiles();
    // Emptied first, so that starting the page again does not list each attachment twice.
    m_files.clear();
    for (int i = 0; i < robot->NumberAttachments(); ++i)
      if (const char* path = robot->GetPath(i)) m_files.emplace_back(path);
  }
  CBoxPage::OnInitDialog();
  ShowFiles();
  return true;
}

// Rebuilds the list from m_files in the same order, so a row's index is also its index in m_files;
// OnButton relies on this when removing. The selections are cleared because old indexes could
// point at other files after a change.
void CRobotMsgPage::ShowFiles() {
  FieldState& list = State(kFieldFiles);
  list.rows.clear();
  for (const std::string& file : m_files) list.rows.push_back({file});
  list.selections.clear();
  Refresh(kFieldFiles);
}

void CRobotMsgPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldSubject, m_subject);
  DDX_Text(dx, kFieldFrom, m_from);
  DDX_Text(dx, kFieldTo, m_to);
  DDX_Text(dx, kFieldBody, m_body);
  // Decision: the store keeps the entry's first flag (don't check the
  // files) as its version word, always 1; unticking it here checks the
  // files of this apply.
  DDX_Check(dx, kFieldDontCheck, m_dontCheck);
  DDX_Check(dx, kFieldSendBody, m_sendBody);
  DDX_Check(dx, kFieldSendFiles, m_sendFiles);
}

void CRobotMsgPage::OnButton(int id) {
  if (id == kFieldAddFile && Context() != nullptr) {
    std::string path;
    if (!Context()->Ui().ChooseFile(false, "All Files (*.*)|*.*||", path)) return;
    // The path is appended without a look for duplicates, so the same file can be listed twice.
    m_files.push_back(path);
  } else if (id == kFieldRemoveFiles) {
    std::vector<int> chosen = State(kFieldFiles).selections;
    std::sort(chosen.begin(), chosen.end());
    // Erasing from the highest index down keeps the remaining indexes valid: with rows 1 and 3
    // chosen, 3 goes first and 1 still names the same file. Going upwards, erasing 1 would move
    // the file at 3 to 2.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
      if (*it >= 0 && static_cast<size_t>(*it) < m_files.size()) m_files.erase(m_files.begin() + *it);
  } else {
    return;
  }
  ShowFiles();
  SetModified();
}

bool CRobotMsgPage::OnApply() {
  CRobotMessageBox* robot = RobotBox(*this);
  if (robot == nullptr) return CBoxPage::OnApply();
  // The files are tested before any setter runs, so a missing attachment stops the apply with the
  // box object still unchanged.
  if (m_dontCheck == 0) {
    for (const std::string& file : m_files) {
      if (!platform::FileExists(file)) {
        MessageBox(platform::FormatStringResource(kStrAttachmentMissing, {file}), kIconExclamation);
        SetFocusField(kFieldFiles);
        return false;
      }
    }
  }
  // Loading comes before the setters so that the page's values are the last ones put into the box.
  robot->LoadFiles();
  robot->SetMessageSubject(m_subject);
  robot->SetMessageFrom(m_from);
  robot->SetMessageTo(m_to);
  robot->SetMessageBody(m_body);
  robot->SetSendMessage(m_sendBody);
  robot->SetSendFiles(m_sendFiles);
  // The old attachments are dropped and the whole list is added again, so the box ends up with
  // exactly m_files, in that order, instead of growing with each apply.
  robot->RemoveAttachments();
  for (const std::string& file : m_files) robot->AddPath(file);
  // The store writes "R%sMSG.dat" with the box; a file it cannot write
  // keeps the page open.
  if (!ReplaceBoxOrStay(platform::FormatStringResource(kStrFileNotSaved, {robot->GetReplySettingsPath()})))
    return false;
  return CBoxPage::OnApply();
}

// -------------------------------------------------------- schedule slot

CScheduleSlotDlg::CScheduleSlotDlg(const CScheduleSlot& slot)
    : CDialogModel(kDlgScheduleSlot, kCapScheduleSlot), m_edit(slot) {
  // The field ids and the day names both run on from Sunday, so one index from 0 to 6 serves the
  // checks, the strings and m_days.
  for (int day = 0; day < 7; ++day) AddCheck(kFieldDay0 + day, kStrDaySunday + unsigned(day));
  AddEdit(kFieldTime, kStrLabelDigestTime, 5, FieldKind::kTime);
  AddButton(kFieldAddTime, kStrAddMember, 1);
  AddField(FieldDesc{.id = kFieldTimes, .kind = FieldKind::kListBox, .multiSelect = true, .wide = true});
  AddButton(kFieldRemoveTimes, kStrLabelRemove, 2);
  AddOkCancel(*this);
  for (int day = 0; day < 7; ++day) State(kFieldDay0 + day).check = slot.m_days[size_t(day)] != 0 ? 1 : 0;
}

bool CScheduleSlotDlg::OnInitDialog() {
  CDialogModel::OnInitDialog();
  ShowTimes();
  return true;
}

// The rows follow the order of Times(), and the selected row numbers are what OnButton passes to
// RemoveTimes. They are cleared here since the list may have changed.
void CScheduleSlotDlg::ShowTimes() {
  FieldState& list = State(kFieldTimes);
  list.items.clear();
  for (const auto& [text, minutes] : m_edit.Times()) list.items.push_back(text);
  list.selections.clear();
  Refresh(kFieldTimes);
}

void CScheduleSlotDlg::OnButton(int id) {
  if (id == kFieldAddTime) {
    double time = 0;
    if (!ParseOleTime(State(kFieldTime).text, time)) {
      MessageBoxId(kStrNotATime, kIconExclamation);
      SetFocusField(kFieldTime);
      return;
    }
    // A slot counts time in minutes since midnight: "06:30" comes back from the parser as a
    // fraction and becomes 390. Rounding is needed because the product may fall just below the
    // whole number, and a plain cast would then give 389.
    m_edit.AddTime(static_cast<uint32_t>(std::lround(time * 1440.0)));
    SetFieldText(kFieldTime, "");
  } else if (id == kFieldRemoveTimes) {
    m_edit.RemoveTimes(State(kFieldTimes).selections);
  }
  ShowTimes();
}

void CScheduleSlotDlg::OnOK() {
  // The checks count days from 0, SetDay from 1, so Sunday is passed as 1 and Saturday as 7. The
  // days have to be handed over before m_edit.OnOK() judges whether one is chosen.
  for (int day = 0; day < 7; ++day) m_edit.SetDay(day + 1, State(kFieldDay0 + day).check);
  // Either refusal returns without EndDialog, so the dialog stays open with its entries and the
  // user can complete them.
  switch (m_edit.OnOK()) {
    case CScheduleDlg::Refusal::NoDay:
      MessageBoxId(kStrDigestNoDay, kIconExclamation);
      return;
    case CScheduleDlg::Refusal::NoTime:
      MessageBoxId(kStrNotATime, kIconExclamation);
      return;
    case CScheduleDlg::Refusal::None:
      break;
  }
  EndDialog(kIdOk);
}

// ------------------------------------------------------------- schedule

CRobotSchedulePage::CRobotSchedulePage() : CBoxPage(kDlgRobotSchedule, kStrPageSchedule) {
  AddField(FieldDesc{.id = kFieldFrequency, .kind = FieldKind::kDropList, .labelId = kStrLabelFrequency});
  AddEdit(kFieldDate, kStrLabelDate, 10, FieldKind::kDate);
  AddEdit(kFieldTime, kStrLabelDigestTime, 5, FieldKind::kTime);
  AddButton(kFieldSlot, kStrLabelCustomSchedule, 1);
  AddLabel(kFieldDescription, 0);
  std::vector<std::string> items;
  // An item's position is the stored schedule type, 0 for once up to 6 for custom. The tests for
  // 1, 2 to 5 and 6 further down depend on this order.
  for (unsigned i = 0; i < 7; ++i) items.push_back(platform::LoadStringResource(kStrFrequencyOnce + i));
  State(kFieldFrequency).items = std::move(items);
}

bool CRobotSchedulePage::OnInitDialog() {
  double date = platform::OleDateNow(), time = date;
  if (CRobotMessageBox* robot = RobotBox(*this)) {
    date = robot->GetScheduleDate();
    time = robot->GetScheduleTime();
    // A type outside the list is pulled to its nearest end, 9 to 6 for instance, so the list
    // always has a valid selection.
    m_frequency = std::clamp(robot->GetScheduleType(), 0, 6);
    m_schedule.SetFileName("R" + robot->GetBoxIDAsStr() + ".sch");
    m_schedule.Load();
    CScheduleSlot first;
    // Only the first slot of the schedule file is described and edited on this page; a file
    // without slots leaves the description as it is.
    if (m_schedule.GetAt(0, first)) State(kFieldDescription).text = first.GetDescription();
  }
  // Decision: a day never set (a box made by the store's tool holds day 0,
  // 1899-12-30) shows empty and stays unset until a day is chosen.
  m_date = std::floor(date) <= 0 ? std::string() : FormatOleDay(date);
  m_time = FormatOleTime(time);
  CBoxPage::OnInitDialog();
  // Has to follow the base class's OnInitDialog, because it reads the selection from the field and
  // not from m_frequency.
  EnableByFrequency();
  return true;
}

void CRobotSchedulePage::EnableByFrequency() {
  const int frequency = State(kFieldFrequency).selection;
  // Once, weekly, fortnightly, monthly, yearly: a day and a time; daily: a
  // time; custom: the slot of the schedule file.
  EnableField(kFieldDate, frequency != 1 && frequency != 6);
  EnableField(kFieldTime, frequency != 6);
  EnableField(kFieldSlot, frequency == 6);
}

void CRobotSchedulePage::OnFieldChanged(int id) {
  if (id == kFieldFrequency) EnableByFrequency();
  CBoxPage::OnFieldChanged(id);
}

// The dialog edits a copy of the first slot. After OK it replaces that slot, or is added as the
// first one if the schedule was empty. The change stays in m_schedule until OnApply saves it.
void CRobotSchedulePage::OnButton(int id) {
  if (id != kFieldSlot || Context() == nullptr) return;
  CScheduleSlot slot;
  const bool had = m_schedule.GetAt(0, slot);
  CScheduleSlotDlg dialog(slot);
  if (Context()->DoModal(dialog) == kIdOk) {
    if (had)
      m_schedule.SetAt(0, dialog.m_edit.GetSlot());
    else
      m_schedule.AddSlot(dialog.m_edit.GetSlot());
    SetFieldText(kFieldDescription, dialog.m_edit.GetSlot().GetDescription());
  }
  SetModified();
}

void CRobotSchedulePage::DoDataExchange(CConsoleExchange& dx) {
  DDX_CBIndex(dx, kFieldFrequency, m_frequency);
  DDX_Text(dx, kFieldDate, m_date);
  // A weekly, two-weekly, monthly or yearly schedule takes its weekday or
  // date from the day: without one the robot would run on the weekday of
  // the store's day 0 (a Saturday; monthly the 30th) while the page shows
  // none. Decision: "once" may stay without a day, as a robot made by the
  // store's tool has it.
  DDV_NotEmpty(dx, m_date, m_frequency >= 2 && m_frequency <= 5, kStrRobotNeedsDay);
  double value = 0;
  // The day is checked only for the frequencies that use it, so a leftover text cannot block a
  // daily or custom schedule. The HasFailed test keeps a second message from following the one for
  // a missing day. The parsed value is dropped; OnApply parses again.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && m_frequency != 1 && m_frequency != 6 && !m_date.empty() &&
      !ParseOleDay(m_date, value))
    dx.Fail(kStrNotADate);
  DDX_Text(dx, kFieldTime, m_time);
  // Unlike the day, the time may not be empty here: an empty text does not parse and is refused
  // for every frequency except custom.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && m_frequency != 6 && !ParseOleTime(m_time, value))
    dx.Fail(kStrNotATime);
}

bool CRobotSchedulePage::OnApply() {
  CRobotMessageBox* robot = RobotBox(*this);
  if (robot == nullptr) return CBoxPage::OnApply();
  // Starts from the stored day, so an empty date field leaves the box's day as it was.
  double day = robot->GetScheduleDate(), time = 0;
  ParseOleDay(m_date, day);
  double stored = robot->GetScheduleTime();
  // The stored time carries its day as well: day 45000 with "06:00" becomes 45000.25. If the text
  // does not parse, as may happen with a custom schedule where it is not checked, the earlier
  // value is kept.
  if (ParseOleTime(m_time, time)) stored = std::floor(day) + time;
  m_schedule.SetFileName("R" + robot->GetBoxIDAsStr() + ".sch");
  if (!m_schedule.Save()) {
    MessageBox(platform::FormatStringResource(kStrFileNotSaved, {m_schedule.FilePath()}), kIconExclamation);
    return false;  // the box is not written either
  }
  robot->SetScheduleDate(std::floor(day));
  robot->SetScheduleTime(stored);
  // A negative index, meaning no selection, is stored as once.
  robot->SetScheduleType(m_frequency < 0 ? 0 : m_frequency);
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

// -------------------------------------------------------------- trigger

CRobotOrderPage::CRobotOrderPage() : CBoxPage(kDlgRobotOrder, kStrPageTrigger) {
  AddField(FieldDesc{.id = kFieldOnArrival, .kind = FieldKind::kRadio, .labelId = kStrLabelOnArrival, .group = 1});
  AddField(FieldDesc{.id = kFieldOnSchedule, .kind = FieldKind::kRadio, .labelId = kStrLabelOnSchedule, .group = 1});
  AddCheck(kFieldRunCommand, kStrLabelRunCommand);
  AddField(FieldDesc{.id = kFieldWaitFinish, .kind = FieldKind::kRadio, .labelId = kStrLabelWaitFinish, .group = 2});
  AddField(FieldDesc{.id = kFieldWaitTime, .kind = FieldKind::kRadio, .labelId = kStrLabelWaitTime, .group = 2});
  AddEdit(kFieldWaitSpan, kStrLabelWaitSpan, 8);
  AddCheck(kFieldSendMessage, kStrLabelSendReply);
}

bool CRobotOrderPage::OnInitDialog() {
  if (CRobotMessageBox* robot = RobotBox(*this)) {
    m_wait = FormatWaitSpan(robot->GetRuleWaitTime());
    m_runCommand = robot->GetRunCommandFlag();
    m_sendMessage = robot->GetSendMessageFlag();
    // The two flags become one radio position. If both are set, arrival wins; if neither is, -1
    // leaves both radios unchosen. The wait flags below are read the same way, and OnApply turns
    // the positions back into flags.
    m_eventButton = robot->GetOnArrivalFlag() != 0 ? 0 : robot->GetOnScheduleFlag() != 0 ? 1 : -1;
    m_waitButton = robot->GetWaitForFinishFlag() != 0 ? 0 : robot->GetWaitForTimeFlag() != 0 ? 1 : -1;
  }
  CBoxPage::OnInitDialog();
  // Called by hand to enable the wait fields to match the loaded values, which is why it comes
  // after the base class has started the page. The modified mark is cleared afterwards, since
  // nothing has been edited yet.
  OnFieldChanged(kFieldRunCommand);
  SetModified(false);
  return true;
}

void CRobotOrderPage::OnFieldChanged(int id) {
  // Worked out afresh whichever field changed, so the radios and the span cannot get out of step
  // with the run check.
  const bool run = State(kFieldRunCommand).check != 0;
  EnableFields({kFieldWaitFinish, kFieldWaitTime}, run);
  // The span counts only while the command is waited for that long.
  EnableField(kFieldWaitSpan, run && State(kFieldWaitTime).check != 0);
  CBoxPage::OnFieldChanged(id);
}

void CRobotOrderPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Radio(dx, kFieldOnArrival, m_eventButton);
  DDX_Check(dx, kFieldRunCommand, m_runCommand);
  DDX_Radio(dx, kFieldWaitFinish, m_waitButton);
  DDX_Text(dx, kFieldWaitSpan, m_wait);
  double span = 0;
  // The span is checked even while its field is disabled, so it must always hold a full
  // "hh:mm:ss"; "24:00:00" is refused because hours end at 23.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && !ParseWaitSpan(m_wait, span)) dx.Fail(kStrNotAWaitTime);
  DDX_Check(dx, kFieldSendMessage, m_sendMessage);
}

bool CRobotOrderPage::OnApply() {
  CRobotMessageBox* robot = RobotBox(*this);
  if (robot == nullptr) return CBoxPage::OnApply();
  double span = 0;
  ParseWaitSpan(m_wait, span);
  robot->SetRuleWaitTime(span);
  // Each position sets one flag and clears the other, so the two are never both 1. With -1 both
  // become 0, which OnInitDialog reads back as no choice.
  robot->SetOnArrivalFlag(m_eventButton == 0 ? 1 : 0);
  robot->SetOnScheduleFlag(m_eventButton == 1 ? 1 : 0);
  robot->SetWaitForFinishFlag(m_waitButton == 0 ? 1 : 0);
  robot->SetWaitForTimeFlag(m_waitButton == 1 ? 1 : 0);
  robot->SetRunCommandFlag(m_runCommand != 0 ? 1 : 0);
  robot->SetSendMessageFlag(m_sendMessage != 0 ? 1 : 0);
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

CRobotPropertySheet::CRobotPropertySheet() : CBoxSheet(kStrRobotSheet, kBoxTypeRobot) {
  // The pages are members of the sheet, so they live exactly as long as it does. They are added in
  // the order of their declaration.
  AddPage(general);
  AddPage(command);
  AddPage(message);
  AddPage(schedule);
  AddPage(order);
  AddPage(autoReply);
}

}  // namespace console

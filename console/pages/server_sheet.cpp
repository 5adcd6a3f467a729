// console/pages/server_sheet.cpp - the server settings sheet and its
// general pages.
#include "console/pages/server_sheet.h"

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/server_resources.h"
#include "console/pages/server_page_util.h"
#include "console/pages/small_dialogs.h"
#include "console/server_control.h"
#include "core/common/md5_text.h"
#include "core/common/text_conversions.h"
#include "core/delivery_scheduler.h"
#include "core/server_log.h"
#include "platform/string_resources.h"

namespace console {

namespace {

// Lets the administrator view and change the general server settings, and gathers these pages with
// their neighbours in one sheet. The constructors declare the fields; three pages also bind their
// settings to members, while the priority and administrator pages read and write theirs by hand.
// Field events keep members, labels and radios in step until OnApply writes the values. A failed
// write is said and returns false before the page's changed mark is cleared. After a successful
// write the log and priority pages also tell the running server to reload.
std::string Text(unsigned id) { return platform::LoadStringResource(id); }

}  // namespace

// ------------------------------------------------------ SMTP service options

CGlobalServiceOptionsPage::CGlobalServiceOptionsPage()
    : CPropertyPageModel(kDlgGlobalServiceOptions, kStrSmtpServiceOptions) {
  AddCheck(kForceDate, kStrForceDate);
  AddCheck(kForceFrom, kStrForceFrom);
  AddField(FieldDesc{.id = kRelayTime, .kind = FieldKind::kSlider, .labelId = kStrPopAuthRelayTime});
  AddLabel(kRelayTimeLabel, 0, false);
  AddCheck(kNoSoftId, kStrNoSoftId);
  // The bound members stand between file and fields: DoDataExchange moves them to and from the
  // fields, and SavePageSettings writes them under these names.
  BindSetting("SERVICE\\SMTP", "ForceDate", m_forceDate);
  BindSetting("SERVICE\\SMTP", "ForceFrom", m_forceFrom);
  BindSetting("SERVICE\\SMTP", "POPAuthRelayTimeout", m_relayTime);
  BindSetting("SERVICE", "NoSoftID", m_noSoftId);
}

// The label is filled last because it is built from the slider's state, which the base call sets
// up; a relay time of 360 reads "360 sec".
bool CGlobalServiceOptionsPage::OnInitDialog() {
  SetRange(kRelayTime, 10, 3600);
  SetSliderSteps(kRelayTime, 60, 50);
  CPropertyPageModel::OnInitDialog();
  SetFieldText(kRelayTimeLabel, platform::FormatStringResource(kStrSecondsShown, {State(kRelayTime).number}));
  return true;
}

void CGlobalServiceOptionsPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kForceDate, m_forceDate);
  DDX_Check(dx, kForceFrom, m_forceFrom);
  DDX_Slider(dx, kRelayTime, m_relayTime);
  DDX_Check(dx, kNoSoftId, m_noSoftId);
}

// Rebuilds the label from the slider at each move, then hands every id to the base class, the
// slider's included.
void CGlobalServiceOptionsPage::OnFieldChanged(int id) {
  if (id == kRelayTime)
    SetFieldText(kRelayTimeLabel, platform::FormatStringResource(kStrSecondsShown, {State(kRelayTime).number}));
  CPropertyPageModel::OnFieldChanged(id);
}

bool CGlobalServiceOptionsPage::OnApply() {
  if (!SavePageSettings(*this)) return false;
  SetModified(false);
  return true;
}

// ------------------------------------------------------------------ log

CSeverLogPage::CSeverLogPage() : CPropertyPageModel(kDlgServerLog, kStrLogPage) {
  AddCheck(kLogToFile, kStrLogToFile);
  AddEdit(kFolder, kStrLogFolder, 260);
  AddButton(kBrowse, kStrServerBrowse, 1);
  AddLabel(kFilesTitle, kStrLogFilesTitle);
  // One radio per kind of log file the log writes, named and valued by its
  // table.
  static_assert(std::size(kLogFileKinds) == kType3 - kType1 + 1, "a radio for each kind of log file");
  // Table entry i owns the radio kType1 + i. ShowRadios and OnFieldChanged rely on the same match,
  // so a new kind of log file needs its id directly after kType3, and kType3 in the range checks
  // must move with it.
  for (size_t i = 0; i < std::size(kLogFileKinds); ++i)
    AddField(FieldDesc{
        .id = kType1 + static_cast<int>(i), .kind = FieldKind::kRadio, .labelId = kLogFileKinds[i].labelId, .group = 1});
  AddLabel(kLevelTitle, kStrLogLevelTitle);
  AddField(FieldDesc{.id = kLevel1, .kind = FieldKind::kRadio, .labelId = kStrEventLevel1, .group = 2});
  AddField(FieldDesc{.id = kLevel2, .kind = FieldKind::kRadio, .labelId = kStrEventLevel2, .group = 2});
  AddField(FieldDesc{.id = kLevel3, .kind = FieldKind::kRadio, .labelId = kStrEventLevel3, .group = 2});
  AddField(FieldDesc{.id = kLevel4, .kind = FieldKind::kRadio, .labelId = kStrEventLevel4, .group = 2});
  AddEdit(kLines, kStrEventLines, 5, FieldKind::kSpin);
  BindSetting("General", "LogToFile", m_logToFile);
  BindSetting("General", "LogFileDir", m_folder, 261);
  BindSetting("General", "LogFileType", m_fileType);
  BindSetting("General", "EventLevel", m_eventLevel);
  BindSetting("General", "NumEventLines", m_lines);
}

// The radios and the enabling of the file fields come after the base call, since both depend on
// loaded values: m_fileType, m_eventLevel and the state of the kLogToFile check.
bool CSeverLogPage::OnInitDialog() {
  SetRange(kLines, 0, 10000);
  CPropertyPageModel::OnInitDialog();
  ShowRadios();
  EnableFileFields();
  return true;
}

// The log file's folder and kind count only while the log goes to a file.
void CSeverLogPage::EnableFileFields() {
  EnableFields({kFolder, kBrowse, kType1, kType2, kType3}, State(kLogToFile).check != 0);
}

// Sets both radio groups from m_fileType and m_eventLevel, so the members decide and the fields
// only mirror them. A stored value that matches no radio, such as an event level of 7, leaves its
// group with nothing checked, and the member keeps that value until a radio is chosen.
void CSeverLogPage::ShowRadios() {
  // A radio is checked exactly when the value is its number.
  for (size_t i = 0; i < std::size(kLogFileKinds); ++i) {
    const int id = kType1 + static_cast<int>(i);
    State(id).check = m_fileType == kLogFileKinds[i].value ? 1 : 0;
    Refresh(id);
  }
  const int levels[] = {kLevel1, kLevel2, kLevel3, kLevel4};
  for (int i = 0; i < 4; ++i) {
    State(levels[i]).check = m_eventLevel == i + 1 ? 1 : 0;
    Refresh(levels[i]);
  }
}

// The radios are absent here because they reach their members through OnFieldChanged instead.
void CSeverLogPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kLogToFile, m_logToFile);
  DDX_Text(dx, kLines, m_lines);
  DDV_MinMaxInt(dx, m_lines, 0, 10000);
  DDX_Text(dx, kFolder, m_folder);
  // Decision: an empty folder is the store folder, wherever the store is
  // moved (the server's reading of an unset LogFileDir), not a missing one.
  if (dx.IsSaveAndValidate()) TrimText(m_folder);
  DDV_MaxChars(dx, m_folder, 259);
}

// Turns a checked radio into its value by its distance from the first id of its group: kLevel3
// gives event level 3, while a file type is looked up in kLogFileKinds. This needs the ids from
// kType1 to kLevel4 to stay consecutive. ShowRadios then clears the other radios of the group.
void CSeverLogPage::OnFieldChanged(int id) {
  if (id >= kType1 && id <= kType3 && State(id).check != 0) m_fileType = kLogFileKinds[id - kType1].value;
  if (id >= kLevel1 && id <= kLevel4 && State(id).check != 0) m_eventLevel = id - kLevel1 + 1;
  if (id >= kType1 && id <= kLevel4) ShowRadios();
  if (id == kLogToFile) EnableFileFields();
  CPropertyPageModel::OnFieldChanged(id);
}

// Works on a copy of the field's text, so a cancelled choice leaves the field as it was. The
// chosen folder gets a closing "/" only if it lacks one.
void CSeverLogPage::OnButton(int id) {
  if (id != kBrowse) return;
  std::string folder = State(kFolder).text;
  if (!Context()->Ui().ChooseFolder(Text(kStrChooseFolder), folder)) return;
  if (folder.empty() || folder.back() != '/') folder += '/';
  SetFieldText(kFolder, folder);
  SetModified(true);
}

bool CSeverLogPage::OnApply() {
  // Decision: the folder ends in this system's separator "/".
  if (m_logToFile != 0 && !m_folder.empty() && m_folder.back() != '/') m_folder += '/';
  SetFieldText(kFolder, m_folder);
  // Saving comes before the reload, so a failed write returns without the server having been told
  // anything.
  if (!SavePageSettings(*this)) return false;
  // The log takes its new folder, file type and level at once.
  Context()->Server().ReloadSettings(IServerControl::Reload::kLog);
  SetModified(false);
  return true;
}

// ----------------------------------------------------------- priorities

CThreadPriorityPage::CThreadPriorityPage() : CPropertyPageModel(kDlgThreadPriority, kStrPriorityPage) {
  AddField(FieldDesc{.id = kExternal, .kind = FieldKind::kDropList, .labelId = kStrExternalPriority});
  AddField(FieldDesc{.id = kInternal, .kind = FieldKind::kDropList, .labelId = kStrInternalPriority});
}

// Fills both combos by hand instead of through bound settings. The values of
// ExternalThreadPriority and InternalThreadPriority are the starting point for the reads, and each
// result is then turned into a table index: priority -1 becomes entry 3.
bool CThreadPriorityPage::OnInitDialog() {
  int32_t external = ExternalThreadPriority(), internal = InternalThreadPriority();
  ReadSettingNumberInto("Connection", "ExternalThread", external);
  ReadSettingNumberInto("Connection", "InternalThread", internal);
  auto indexOf = [](int32_t priority) {
    for (int i = 0; i < 5; ++i)
      if (kThreadPriorities[i] == priority) return i;
    return -1;  // a value of no entry leaves the combo without a selection
  };
  m_external = indexOf(external);
  m_internal = indexOf(internal);
  // The names must stand in the order of kThreadPriorities, because one index serves both: entry 0
  // is priority 2 and shows the highest name, entry 4 is priority -2 and shows the lowest.
  const std::vector<std::string> names = {Text(kStrPriorityHighest), Text(kStrPriorityAbove), Text(kStrThreadPriorityNormal),
                                          Text(kStrPriorityBelow), Text(kStrPriorityLowest)};
  for (auto [id, index] : {std::pair{int(kExternal), m_external}, std::pair{int(kInternal), m_internal}}) {
    State(id).items = names;
    State(id).selection = index;
    State(id).text = index >= 0 ? names[static_cast<size_t>(index)] : std::string();
    Refresh(id);
  }
  return true;
}

bool CThreadPriorityPage::OnApply() {
  bool written = true;
  // Decision: a combo without a selection (its stored value matched no
  // entry) keeps the stored value as it is.
  for (auto [id, name] : {std::pair{int(kExternal), "ExternalThread"}, std::pair{int(kInternal), "InternalThread"}}) {
    const int index = State(id).selection;
    if (index < 0 || index >= 5) continue;
    // The write stands left of the && so that the second priority is still written when the first
    // one failed.
    written = WriteSettingNumber("Connection", name, kThreadPriorities[index]) && written;
  }
  if (!written) {
    return SayNotSaved(*this);
  }
  // The server's reload takes both priorities into its in-memory values;
  // threads started afterwards run at them.
  Context()->Server().ConnectionModuleInit();
  SetModified(false);
  return true;
}

// ---------------------------------------------------------- compression

CCompressionPropertyPage::CCompressionPropertyPage() : CPropertyPageModel(kDlgCompression, kStrCompressionPage) {
  AddCheck(kOnStartup, kStrCompressOnStartup);
  AddField(FieldDesc{.id = kLight, .kind = FieldKind::kRadio, .labelId = kStrCompressLight, .group = 1});
  AddField(FieldDesc{.id = kHeavy, .kind = FieldKind::kRadio, .labelId = kStrCompressHeavy, .group = 1});
  BindSetting("Compress", "OnStartup", m_onStartup);
  BindSetting("Compress", "OnStartupHeavy", m_heavy);
}

// Loads the bound settings and sets the fields directly, as this page has no data exchange of its
// own. Only a stored 2 shows as heavy; any other value, the initial 1 included, shows as light and
// stays unchanged until a radio is chosen.
bool CCompressionPropertyPage::OnInitDialog() {
  LoadSettings();
  State(kOnStartup).check = m_onStartup != 0 ? 1 : 0;
  State(kLight).check = m_heavy == 2 ? 0 : 1;
  State(kHeavy).check = m_heavy == 2 ? 1 : 0;
  EnableField(kLight, m_onStartup != 0);
  EnableField(kHeavy, m_onStartup != 0);
  Refresh(kAllFields);
  return true;
}

// Copies each change into the bound members at once, since OnApply writes those members without
// reading the fields. Switching start-up compression off disables the two radios but keeps
// m_heavy, so the earlier choice is back when it is switched on again.
void CCompressionPropertyPage::OnFieldChanged(int id) {
  if (id == kOnStartup) {
    m_onStartup = State(kOnStartup).check != 0 ? 1 : 0;
    EnableField(kLight, m_onStartup != 0);
    EnableField(kHeavy, m_onStartup != 0);
  }
  if (id == kLight && State(kLight).check != 0) m_heavy = 0;
  if (id == kHeavy && State(kHeavy).check != 0) m_heavy = 2;
  CPropertyPageModel::OnFieldChanged(id);
}

bool CCompressionPropertyPage::OnApply() {
  if (!SavePageSettings(*this)) return false;
  SetModified(false);
  return true;
}

// -------------------------------------------------------- administrator

CAdminPage::CAdminPage() : CPropertyPageModel(kDlgAdmin, kStrAdminPage) {
  AddLabel(kState, 0);
  AddButton(kSetPassword, kStrSetAdminPassword, 1);
}

// Runs at each activation and only ever raises m_exists. A password entered but not yet applied
// therefore still shows as set when the administrator returns to the page.
bool CAdminPage::OnSetActive() {
  std::string stored;
  ReadSettingTextInto("General", "Administrator", stored);
  if (!stored.empty()) m_exists = true;
  ShowState();
  return true;
}

void CAdminPage::ShowState() {
  SetFieldText(kState, Text(m_exists ? kStrAdminPasswordSet : kStrAdminPasswordNone));
}

// Takes the password over before asking about an empty one. Answering No thus keeps the empty
// password, while Yes opens the dialog again. Cancelling the first dialog changes nothing.
void CAdminPage::AskPassword() {
  for (;;) {
    CPasswordConfirmDlg dialog;
    if (Context()->DoModal(dialog) != kIdOk) return;
    m_password = dialog.m_password;
    m_exists = true;
    m_changed = true;
    SetModified(true);
    ShowState();
    if (!m_password.empty()) return;
    if (MessageBoxId(kStrAskEmptyAdminPassword, kIconQuestion | kButtonsYesNo) != kIdYes) return;
  }
}

void CAdminPage::OnButton(int id) {
  if (id == kSetPassword) AskPassword();
}

// Offers to set a password when none exists, but refusing or cancelling does not stop the Apply.
// Only a changed password is written, and as its MD5 text, so applying an untouched page leaves
// the stored one alone.
bool CAdminPage::OnApply() {
  if (!m_exists && MessageBoxId(kStrAskSetAdminPassword, kIconQuestion | kButtonsYesNo) == kIdYes) AskPassword();
  if (m_changed) {
    char digest[255] = {};
    if (MD5HexString(m_password.c_str(), digest, sizeof digest) != 0) return false;
    if (!WriteSettingNumber("General", "AdminType", 0) || !WriteSettingText("General", "Administrator", digest)) {
      return SayNotSaved(*this);
    }
    // Cleared only after both writes succeeded, so a failed Apply leaves the new password pending
    // for the next try.
    m_changed = false;
  }
  SetModified(false);
  return true;
}

// ------------------------------------------------------------ small ones

CShutdownDlg::CShutdownDlg() : CDialogModel(kDlgShutdown, kStrShutdownCaption) { AddLabel(kText, kStrShutdownText); }

// ------------------------------------------------------------- the sheet

CServerPropertySheet::CServerPropertySheet() : CPropertySheetModel(kStrServerSheet) {
  // The pages are members of the sheet and live as long as it does. The order of these calls is
  // the order in which the pages appear.
  AddPage(m_domains);
  AddPage(m_dnsCache);
  AddPage(m_services);
  AddPage(m_serviceOptions);
  AddPage(m_transportOptions);
  AddPage(m_remoteAdmin);
  AddPage(m_log);
  AddPage(m_system);
  AddPage(m_priorities);
  AddPage(m_compression);
  AddPage(m_backup);
  AddPage(m_import);
  AddPage(m_admin);
}

}  // namespace console

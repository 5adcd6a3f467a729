// console/pages/system_pages.cpp - the system page with the service, the
// system-account import, and the backup and import pages.
#include "console/pages/system_pages.h"

#include <pwd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/schedule_page.h"
#include "console/pages/server_page_util.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/server_resources.h"
#include "console/server_control.h"
#include "core/common/ascii_case.h"
#include "core/common/text_conversions.h"
#include "core/os_version.h"
#include "core/server_log.h"
#include "core/views_notify.h"
#include "platform/string_resources.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

namespace {

// Backs the console's pages for running as a service, backup and import, and the dialog that turns
// system accounts into boxes. The pages share one path: the constructor declares fields and binds
// settings to members, OnInitDialog fills the field states, OnFieldChanged works out again what is
// enabled, DoDataExchange moves and checks values, and OnApply stores them. Enabling rules read
// the field states, because the members follow only at the exchange. The service hooks sit in one
// process-wide record that SetServiceInstaller replaces and ServiceInstallRemove uses.
std::string Text(unsigned id) { return platform::LoadStringResource(id); }

std::mutex g_installerMutex;
ServiceInstaller& Installer() {
  static auto* installer = new ServiceInstaller();  // never destroyed: read until exit
  return *installer;
}

// The view hint of a box the import made.
constexpr uint32_t kHintImportedBox = 301;

}  // namespace

// ---------------------------------------------------------------- service

void SetServiceInstaller(ServiceInstaller installer) {
  // The whole record is replaced, so a hook that the new one leaves out becomes unset and is then
  // named by MissingServiceInstaller.
  std::scoped_lock lock(g_installerMutex);
  Installer() = std::move(installer);
}

const ServiceInstaller& TheServiceInstaller() {
  std::scoped_lock lock(g_installerMutex);
  return Installer();
}

// Lists the unset hooks by name, separated by spaces, and gives an empty text when the record is
// complete. With only `install` set, the text grows to " remove exists" and comes back as "remove
// exists".
std::string MissingServiceInstaller(const ServiceInstaller& installer) {
  std::string missing;
  if (!installer.install) missing += " install";
  if (!installer.remove) missing += " remove";
  if (!installer.exists) missing += " exists";
  // Drops the leading space. The empty case is kept apart because substr(1) on an empty string
  // throws.
  return missing.empty() ? missing : missing.substr(1);
}

// Brings the service in line with `install` by comparing the stored "AsService" with what the
// installer finds. True means done or nothing to do; on false the reason has already been told, in
// a message box of `owner` or, without one, in the log. This function itself writes the setting
// only to clear a stale one.
bool ServiceInstallRemove(CDialogModel* owner, const std::string& name, bool install) {
  const ServiceInstaller& installer = TheServiceInstaller();
  auto say = [owner](const std::string& text) {
    if (owner != nullptr)
      owner->MessageBox(text, kIconError);
    else
      LogWrite(kLogError, text);
  };
  // All three hooks are required whichever way the call goes, since `exists` is asked for both,
  // and the check comes before the first hook is called.
  const std::string missing = MissingServiceInstaller(installer);
  if (!missing.empty()) {
    say(platform::FormatStringResource(kStrServiceNotInstalled, {"no installer: " + missing}));
    return false;
  }
  int32_t asService = 0;
  ReadSettingNumberInto("General", "AsService", asService);
  const bool exists = installer.exists(name);
  std::string reason;
  if (install) {
    // Decision: "AsService" alone does not stop an install when its
    // service is gone; the unit is written again.
    if (asService != 0 && exists) return true;
    if (!installer.install(name, reason)) {
      say(platform::FormatStringResource(kStrServiceNotInstalled, {reason}));
      return false;
    }
    return true;
  }
  // By the setting there is no service to remove, so a unit that exists under this name is left
  // alone.
  if (asService == 0) return true;
  if (!exists) {
    // A stale "AsService": the service is gone already.
    if (!WriteSettingNumber("General", "AsService", 0)) {
      // The name of the setting stands where the installer's reason would be.
      say(platform::FormatStringResource(kStrServiceNotRemoved, {"AsService"}));
      return false;
    }
    return true;
  }
  if (!installer.remove(name, reason)) {
    say(platform::FormatStringResource(kStrServiceNotRemoved, {reason}));
    return false;
  }
  return true;
}

CServiceAccountDlg::CServiceAccountDlg() : CDialogModel(kDlgServiceAccount, kStrServiceAccountCaption) {
  AddEdit(kAccount, kStrServiceAccount, 255);
  AddEdit(kDomain, kStrServiceDomain, 255);
  AddEdit(kPassword, kStrServicePassword, 255, FieldKind::kPassword);
  AddOkCancel(*this);
}

// The members are read before the base call, which shows them in the fields through
// DoDataExchange.
bool CServiceAccountDlg::OnInitDialog() {
  ReadSettingTextInto("General", "NTAccount", m_account);
  ReadSettingTextInto("General", "NTDomain", m_domain);
  ReadSettingTextInto("General", "NTPwd", m_password);
  return CDialogModel::OnInitDialog();
}

// Each length check directly follows the exchange of its own field, as in MFC, where a failed
// check goes to the field prepared last.
void CServiceAccountDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kAccount, m_account);
  DDV_MaxChars(dx, m_account, 255);
  DDX_Text(dx, kDomain, m_domain);
  DDV_MaxChars(dx, m_domain, 255);
  DDX_Text(dx, kPassword, m_password);
  DDV_MaxChars(dx, m_password, 255);
}

void CServiceAccountDlg::OnOK() {
  if (!UpdateData(true)) return;
  // The writes stop at the first that fails, and those before it stay written. The dialog remains
  // open, so OK can be tried again with the same input.
  if (!WriteSettingText("General", "NTAccount", m_account) || !WriteSettingText("General", "NTDomain", m_domain) ||
      !WriteSettingText("General", "NTPwd", m_password)) {
    SayNotSaved(*this);
    return;
  }
  // The account is stored by now, without waiting for the Apply of the page that opened this
  // dialog.
  EndDialog(kIdOk);
}

CSystemPage::CSystemPage() : CPropertyPageModel(kDlgSystem, kStrSystemPage) {
  AddCheck(kAsService, kStrRunAsService);
  AddField(FieldDesc{.id = kShowNormal, .kind = FieldKind::kRadio, .labelId = kStrServiceShowNormal, .group = 1});
  AddField(FieldDesc{.id = kShowMinimised, .kind = FieldKind::kRadio, .labelId = kStrServiceShowMinimised, .group = 1});
  AddButton(kAccount, kStrServiceAccountButton, 1);
  AddCheck(kShutDown, kStrShutDownServices);
  AddEdit(kShutAmt, kStrShutServiceAmt, 10, FieldKind::kNumber);
  AddCheck(kWarn, kStrWarnPostmaster);
  AddEdit(kWarnAmt, kStrWarnPostmasterAmt, 10, FieldKind::kNumber);
  BindSetting("General", "AsService", m_asService);
  BindSetting("General", "ServiceSW", m_showWindow);
  BindSetting("General", "ShutDownServices", m_shutDown);
  BindSetting("General", "ShutServiceAmt", m_shutAmt);
  BindSetting("General", "WarnPostmaster", m_warn);
  BindSetting("General", "WarnPostmasterAmt", m_warnAmt);
}

bool CSystemPage::OnInitDialog() {
  CPropertyPageModel::OnInitDialog();
  // The two buttons stand for the numbers 1 and 6, not for positions in the group, so they are set
  // by hand. With another stored number both stay off, and OnApply writes that number back unless
  // a button is chosen.
  State(kShowNormal).check = m_showWindow == 1 ? 1 : 0;
  State(kShowMinimised).check = m_showWindow == 6 ? 1 : 0;
  // The service's account is a Windows account; the systemd unit runs the
  // program as its unit says, so the button is shown only where the system
  // has such accounts.
  OSVersionRecord version;
  ShowField(kAccount, GetOSVersion(version) != 0 && version.underlying.platform == kOsPlatformNT &&
                          version.underlying.major >= 4);
  ApplyEnableRules();
  Refresh(kAllFields);
  return true;
}

// Works on all dependent fields at once, so it can be called after a change to any field. The two
// amounts follow their own check boxes and do not depend on the service.
void CSystemPage::ApplyEnableRules() {
  const bool service = State(kAsService).check != 0;
  EnableField(kShowNormal, service);
  EnableField(kShowMinimised, service);
  EnableField(kAccount, service);
  EnableField(kWarnAmt, State(kWarn).check != 0);
  EnableField(kShutAmt, State(kShutDown).check != 0);
}

void CSystemPage::OnFieldChanged(int id) {
  // Only a button that is now on sets the number; a report for one that went off changes nothing.
  if (id == kShowNormal && State(kShowNormal).check != 0) m_showWindow = 1;
  if (id == kShowMinimised && State(kShowMinimised).check != 0) m_showWindow = 6;
  ApplyEnableRules();
  CPropertyPageModel::OnFieldChanged(id);
}

void CSystemPage::OnButton(int id) {
  if (id != kAccount) return;
  CServiceAccountDlg dialog;
  if (Context()->DoModal(dialog) == kIdOk) SetModified(true);
}

// The two window buttons are missing here because OnFieldChanged already keeps m_showWindow up to
// date.
void CSystemPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kAsService, m_asService);
  DDX_Check(dx, kShutDown, m_shutDown);
  DDX_Text(dx, kShutAmt, m_shutAmt);
  DDV_MinMaxInt(dx, m_shutAmt, 0, INT32_MAX);
  DDX_Check(dx, kWarn, m_warn);
  DDX_Text(dx, kWarnAmt, m_warnAmt);
  DDV_MinMaxInt(dx, m_warnAmt, 0, INT32_MAX);
  // Looked at only when saving, with both limits in use and each amount accepted by itself. A stop
  // limit of 100 with a warning limit of 80 is refused; 80 with 80 passes.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && m_shutDown != 0 && m_warn != 0 && m_shutAmt > m_warnAmt) {
    // Decision: the refusal says why (the stop limit lies above the
    // warning limit, so no warning would come before the stop).
    dx.PrepareField(kShutAmt);
    dx.Fail(kStrStopLimitAboveWarning);
  }
}

// Reads "AsService" on both sides of the install or removal, because ServiceInstallRemove may
// change it or fail. A failure there has already been told and does not keep the other settings
// from being saved. m_asService is passed on and is not among the numbers written here.
bool CSystemPage::OnApply() {
  int32_t before = 0;
  ReadSettingNumberInto("General", "AsService", before);
  ServiceInstallRemove(this, m_serviceName, m_asService != 0);
  // The notice is judged on what the install or removal left stored.
  int32_t after = 0;
  ReadSettingNumberInto("General", "AsService", after);
  // The chain ends at the first write that fails, leaving the earlier ones stored; the server is
  // then not told and the page stays modified.
  const bool written = WriteSettingNumber("General", "ServiceSW", m_showWindow) &&
                       WriteSettingNumber("General", "ShutDownServices", m_shutDown) &&
                       WriteSettingNumber("General", "ShutServiceAmt", m_shutAmt) &&
                       WriteSettingNumber("General", "WarnPostmaster", m_warn) &&
                       WriteSettingNumber("General", "WarnPostmasterAmt", m_warnAmt);
  if (!written) return SayNotSaved(*this);
  // The running server takes the disk limits with its reload.
  Context()->Server().ConnectionModuleInit();
  // Compared as on and off, so a change between two non-zero numbers brings no notice.
  if ((before != 0) != (after != 0)) MessageBoxId(kStrServiceModeNotice, kIconInformation);
  SetModified(false);
  return true;
}

// ------------------------------------------------------ system accounts

std::vector<SystemAccount> ListSystemAccounts() {
  std::vector<SystemAccount> accounts;
  // Decision: the people's accounts are those with a user id of 1000 or
  // more (the first ordinary account's id on this system), not "nobody".
  setpwent();
  // Ends at the last entry or at the first error. The strings of `found` lie in `buffer`, which is
  // gone after each round, so they are copied into the list before the next one.
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwent_r(&entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) break;
    // Id 999 is passed over, 1000 is taken, and 65534 is passed over again.
    if (found->pw_uid < 1000 || found->pw_uid == 65534) continue;
    std::string full = found->pw_gecos != nullptr ? found->pw_gecos : "";
    // The full name is the part before the first comma: "Post Room,Floor 2" gives "Post Room".
    // Without a comma, find returns npos and the whole text stays.
    full = full.substr(0, full.find(','));
    accounts.push_back(SystemAccount{std::string(found->pw_name).substr(0, 255), full.substr(0, 255)});
  }
  endpwent();
  return accounts;
}

// The account source is a member set here, so a caller can replace it before Initialise. The order
// of the four radio buttons matters: their positions 0 to 3 are the values of m_passType, and OnOK
// compares it with 1 for the account's name and 2 for the common password.
CImportNTUsersDlg::CImportNTUsersDlg() : CDialogModel(kDlgImportUsers, kStrImportUsersCaption), m_accounts(ListSystemAccounts) {
  AddField(FieldDesc{.id = kNone, .kind = FieldKind::kRadio, .labelId = kStrNoPassword, .group = 1});
  AddField(FieldDesc{.id = kName, .kind = FieldKind::kRadio, .labelId = kStrPasswordIsName, .group = 1});
  AddField(FieldDesc{.id = kCommon, .kind = FieldKind::kRadio, .labelId = kStrCommonPassword, .group = 1});
  AddField(FieldDesc{.id = kSystem, .kind = FieldKind::kRadio, .labelId = kStrSystemAuthorization, .group = 1});
  AddEdit(kCommonText, kStrCommonPasswordText, 32, FieldKind::kPassword);
  AddField(FieldDesc{.id = kDomain, .kind = FieldKind::kDropList, .labelId = kStrImportDomain});
  AddField(FieldDesc{.id = kAvailable, .kind = FieldKind::kListBox, .labelId = kStrAvailableAccounts, .multiSelect = true, .wide = true});
  AddButton(kAdd, kStrImportAdd, 1);
  AddButton(kRemove, kStrImportRemove, 1);
  AddField(FieldDesc{.id = kChosen, .kind = FieldKind::kListBox, .labelId = kStrChosenAccounts, .multiSelect = true, .wide = true});
  AddOkCancel(*this);
}

bool CImportNTUsersDlg::OnInitDialog() {
  ReadSettingTextInto("General", "NTUserPassString", m_commonPassword, 255);
  ReadSettingNumberInto("General", "NTPassType", m_passType);
  // Rule 3 (the system checks the password) has no road here: hidden.
  ShowField(kSystem, false);
  m_available = m_accounts ? m_accounts() : std::vector<SystemAccount>{};
  m_chosen.clear();
  if (!m_accounts) MessageBoxId(kStrNoAccountList, kIconExclamation);
  m_domains = CDomainCombo(Context());
  m_domains.DomainComboFill();
  m_domains.SetCurSel(0);
  // The field gets a copy of the combo's texts in the same order. A row number in the field is
  // therefore also an index into m_domains, which OnOK uses to find the domain's id.
  FieldState& combo = State(kDomain);
  combo.items.clear();
  for (const CIdCombo::Entry& e : m_domains.Entries()) combo.items.push_back(e.text);
  combo.selection = m_domains.GetCurSel();
  ShowLists();
  const bool done = CDialogModel::OnInitDialog();
  // Has to come after the base call, since the check of kCommon is set only when m_passType is
  // shown.
  EnableCommonPassword();
  return done;
}

void CImportNTUsersDlg::EnableCommonPassword() {
  // The password for all is typed only while it is the chosen rule.
  EnableField(kCommonText, State(kCommon).check != 0);
}

void CImportNTUsersDlg::OnFieldChanged(int id) {
  if (id == kNone || id == kName || id == kCommon || id == kSystem) EnableCommonPassword();
  CDialogModel::OnFieldChanged(id);
}

void CImportNTUsersDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Radio(dx, kNone, m_passType);
  DDX_Text(dx, kCommonText, m_commonPassword);
  DDV_MaxChars(dx, m_commonPassword, 32);
}

// Rebuilds both lists with one row per account, in the order of the vectors, because Move uses row
// numbers as indexes. The selections are cleared since they counted the old rows. An account "joe"
// with the full name "Joe Box" reads "joe (Joe Box)", and just "joe" without one.
void CImportNTUsersDlg::ShowLists() {
  auto rows = [](const std::vector<SystemAccount>& accounts) {
    std::vector<std::string> items;
    for (const SystemAccount& a : accounts) items.push_back(a.fullName.empty() ? a.name : a.name + " (" + a.fullName + ")");
    return items;
  };
  State(kAvailable).items = rows(m_available);
  State(kAvailable).selections.clear();
  State(kAvailable).selection = -1;
  State(kChosen).items = rows(m_chosen);
  State(kChosen).selections.clear();
  State(kChosen).selection = -1;
  Refresh(kAvailable);
  Refresh(kChosen);
}

// Moves the selected rows to the end of `to`, in list order. The selection is sorted and freed of
// duplicates first, so no account is added twice, and rows out of range are ignored. From a, b, c,
// d with the selection 2, 0, 2 the rows become 0, 2: a and c are added, then row 2 and row 0 are
// erased, leaving b and d. Erasing row 0 first would shift c to row 1, and d would go instead.
void CImportNTUsersDlg::Move(std::vector<SystemAccount>& from, std::vector<SystemAccount>& to, int fromField) {
  std::vector<int> selected = State(fromField).selections;
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  for (int row : selected)
    if (row >= 0 && row < static_cast<int>(from.size())) to.push_back(from[static_cast<size_t>(row)]);
  // Deleted from the last selected to the first.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it)
    if (*it >= 0 && *it < static_cast<int>(from.size())) from.erase(from.begin() + *it);
  ShowLists();
}

void CImportNTUsersDlg::OnButton(int id) {
  if (id == kAdd) Move(m_available, m_chosen, kAvailable);
  if (id == kRemove) Move(m_chosen, m_available, kChosen);
}

// Makes one box for each chosen account and closes only when none failed. The dialog also stays
// open when the store or the chosen domain cannot be had; no box has been made by then.
void CImportNTUsersDlg::OnOK() {
  if (!UpdateData(true)) return;
  // The password rule is stored before any box is made, so it is kept for the next time even if
  // the import fails.
  if (!WriteSettingText("General", "NTUserPassString", m_commonPassword) ||
      !WriteSettingNumber("General", "NTPassType", m_passType)) {
    SayNotSaved(*this);
    return;
  }
  m_domains.SetCurSel(State(kDomain).selection);
  double domainId = 0;
  StorePtr store = Context()->OpenStore();
  if (!store || !m_domains.DomainComboGetSelectedId(domainId)) return;
  // Declared after `store`, so it is released first, while the store is still open.
  StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(domainId));
  if (!domain) return;
  std::vector<SystemAccount> failed;
  for (const SystemAccount& account : m_chosen) {
    // A hold for each round: the box is released before the next account is taken, whether it was
    // added or not.
    StoreHold<CMessageBox> box(store.get(), store->NewBox(300));
    bool added = false;
    if (box) {
      // The box's name is the account's name without trailing blanks and with ASCII letters in
      // lower case: "Sales " becomes "sales". The full name is taken over as it is.
      std::string name = account.name;
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      box->SetBox(LowerAscii(name));
      box->SetName(account.fullName);
      // Starts as success because the rule without a password sets none. If a password is refused,
      // the && below skips AddBox, so no box gets into the domain without the password its rule
      // asks for.
      int passwordSet = 1;
      if (m_passType == 1) passwordSet = box->SetPassword(account.name);
      if (m_passType == 2) passwordSet = box->SetPassword(m_commonPassword);
      added = passwordSet != 0 && domain->AddBox(box.get(), true) != 0;
    }
    if (added) {
      // Collects over several presses of OK, since the dialog stays open after a partial failure.
      m_made.push_back(box->GetID());
      NotifyViews(kHintImportedBox, static_cast<intptr_t>(box->GetID()));
    } else {
      failed.push_back(account);
    }
  }
  // Only the accounts that failed stay chosen, so another OK does not make the finished boxes a
  // second time.
  m_chosen = failed;
  ShowLists();
  if (!m_made.empty() && Context() != nullptr) Context()->StoreChanged();
  if (!failed.empty()) {
    MessageBoxId(kStrImportFailed, kIconExclamation);
    return;
  }
  EndDialog(kIdOk);
}

// ----------------------------------------------------------------- backup

CSystemBackupPage::CSystemBackupPage() : CPropertyPageModel(kDlgBackup, kStrBackupPage) {
  AddCheck(kEnabled, kStrBackupEnabled);
  AddButton(kSchedule, kStrBackupSchedule, 1);
  AddLabel(kScheduleText, 0);
  // kCopy and kHold form one group although other fields stand between them; kCopy comes first and
  // is type 0, kHold is type 1.
  AddField(FieldDesc{.id = kCopy, .kind = FieldKind::kRadio, .labelId = kStrBackupCopy, .group = 1});
  AddEdit(kFolder, kStrBackupFolder, 259);
  AddButton(kBrowse, kStrServerBrowse, 2);
  AddCheck(kRegistry, kStrBackupRegistry);
  AddField(FieldDesc{.id = kHold, .kind = FieldKind::kRadio, .labelId = kStrBackupHold, .group = 1});
  AddEdit(kWait, kStrBackupWait, 4, FieldKind::kSpin);
  AddEdit(kVersions, kStrBackupVersions, 2, FieldKind::kSpin);
  AddEdit(kStoreFolder, kStrStoreFolder, 0);
  BindSetting("General", "BackupType", m_type);
  BindSetting("General", "BackupPath", m_folder, 260);
  BindSetting("General", "BackupWait", m_wait);
  BindSetting("General", "BackupRegistry", m_registry);
  BindSetting("General", "BackupVersions", m_versions);
}

bool CSystemBackupPage::OnInitDialog() {
  m_schedule = CSchedule();
  m_schedule.SetFileName("Sys.sch");
  m_schedule.Load();
  // Decision: the schedule's enabled flag is the word "Sys.sch" keeps after
  // its slots; "BackupEnabled" does not decide the check.
  m_enabled = m_schedule.GetStoredValue() != 0 ? 1 : 0;
  // The same limits that DoDataExchange checks again for typed values; both places have to change
  // together.
  SetRange(kWait, 0, 1440);
  SetRange(kVersions, 1, 10);
  CPropertyPageModel::OnInitDialog();
  // Set by hand after the base call. A stored type other than 0 or 1 leaves both buttons off, and
  // then ApplyEnableRules disables the fields of both kinds.
  State(kEnabled).check = m_enabled;
  State(kCopy).check = m_type == 0 ? 1 : 0;
  State(kHold).check = m_type == 1 ? 1 : 0;
  SetFieldText(kStoreFolder, Context()->SpoolPath(""));
  EnableField(kStoreFolder, false);
  ShowSchedule();
  ApplyEnableRules();
  Refresh(kAllFields);
  return true;
}

// The page shows and edits only slot 0 of the schedule; without one the description is cleared.
void CSystemBackupPage::ShowSchedule() {
  CScheduleSlot slot;
  SetFieldText(kScheduleText, m_schedule.GetAt(0, slot) ? slot.GetDescription() : std::string());
}

// The backup's check box governs all of these fields, and the chosen kind splits the rest. With
// the backup on and kHold chosen, kWait is enabled while the folder, its browse button and
// kRegistry are not.
void CSystemBackupPage::ApplyEnableRules() {
  const bool on = State(kEnabled).check != 0;
  const bool copy = State(kCopy).check != 0;
  const bool hold = State(kHold).check != 0;
  EnableField(kSchedule, on);
  EnableField(kCopy, on);
  EnableField(kHold, on);
  EnableField(kFolder, on && copy);
  EnableField(kBrowse, on && copy);
  EnableField(kRegistry, on && copy);
  EnableField(kWait, on && hold);
}

// The check box and the kind are exchanged before the folder, because whether the folder may be
// empty depends on both. The kind goes through a local so that a group with no button on, which
// gives a negative number, does not overwrite m_type.
void CSystemBackupPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kEnabled, m_enabled);
  int32_t kind = m_type;
  DDX_Radio(dx, kCopy, kind);
  if (dx.IsSaveAndValidate() && kind >= 0) m_type = kind;
  DDX_Text(dx, kFolder, m_folder);
  DDV_NotEmpty(dx, m_folder, m_enabled != 0 && m_type == 0, kStrBackupFieldNeeded);
  DDV_MaxChars(dx, m_folder, 259);
  DDX_Check(dx, kRegistry, m_registry);
  DDX_Text(dx, kWait, m_wait);
  DDV_MinMaxInt(dx, m_wait, 0, 1440);
  DDX_Text(dx, kVersions, m_versions);
  // Takes 1 and 10 and refuses 0 and 11, but only if no earlier field has failed, so the user gets
  // one message at a time.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && (m_versions < 1 || m_versions > 10)) dx.Fail(kStrBackupFieldNeeded);
}

void CSystemBackupPage::OnFieldChanged(int id) {
  ApplyEnableRules();
  CPropertyPageModel::OnFieldChanged(id);
}

void CSystemBackupPage::OnButton(int id) {
  if (id == kBrowse) {
    std::string folder = State(kFolder).text;
    if (!Context()->Ui().ChooseFolder(Text(kStrChooseFolder), folder)) return;
    SetFieldText(kFolder, folder);
    SetModified(true);
  }
  if (id == kSchedule) {
    CScheduleSlot slot;
    // Tells whether slot 0 is there to be replaced. Adding a slot regardless would leave the old
    // one at index 0, the only one this page shows. The change stays in memory until OnApply saves
    // the schedule.
    const bool had = m_schedule.GetAt(0, slot);
    CScheduleDlg dialog(slot);
    if (Context()->DoModal(dialog) == kIdOk) {
      if (had)
        m_schedule.SetAt(0, dialog.Slot());
      else
        m_schedule.AddSlot(dialog.Slot());
      ShowSchedule();
    }
    SetModified(true);
  }
}

// Tells whether `folder` is `outer` itself or lies below it; an empty path on either side gives
// false. Both are brought to the same form first: absolute, ASCII letters in lower case, no
// trailing slash. "/srv/store/copy" is inside "/srv/store/", while "/srv/store2" is not, although
// its text begins the same way.
bool CSystemBackupPage::IsInsideFolder(const std::string& folder, const std::string& outer) {
  namespace fs = std::filesystem;
  if (folder.empty() || outer.empty()) return false;
  auto normal = [](const std::string& text) {
    std::error_code error;
    // weakly_canonical resolves links and dots in the part of the path that exists, so a folder
    // not made yet can be compared too. On an error the path is tidied by its text alone.
    fs::path path = fs::weakly_canonical(fs::absolute(fs::path(text), error), error);
    if (error) path = fs::path(text).lexically_normal();
    std::string out = LowerAscii(path.generic_string());
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  };
  const std::string inner = normal(folder), container = normal(outer);
  // After the common beginning a "/" must follow, which keeps "/srv/store2" out of "/srv/store".
  // The root already ends in its separator, so the next character belongs to a name and is not
  // tested. The size comparison comes first and makes that index valid.
  return inner == container || (inner.size() > container.size() && inner.compare(0, container.size(), container) == 0 &&
                                (container == "/" || inner[container.size()] == '/'));
}

// The folder is checked whatever the kind of backup and even while it is off, so a path inside the
// store is not saved for later use.
bool CSystemBackupPage::OnApply() {
  if (IsInsideFolder(m_folder, Context()->SpoolPath(""))) {
    MessageBoxId(kStrBackupInsideStore, kIconExclamation);
    SetFocusField(kFolder);
    return false;
  }
  // The schedule first: the settings that refer to it follow only when it
  // is on the disk.
  m_schedule.SetStoredValue(m_enabled != 0 ? 1 : 0);
  if (!m_schedule.Save()) {
    MessageBoxId(kStrScheduleNotSaved, kIconError);
    return false;
  }
  // "BackupEnabled" is written by itself because the constructor does not bind it;
  // SavePageSettings takes care of the bound ones. The server is told to reload only after both,
  // so that it finds the new values.
  if (!WriteSettingNumber("General", "BackupEnabled", m_enabled) || !SavePageSettings(*this)) return false;
  Context()->Server().ReloadSettings(IServerControl::Reload::kSystemSchedule);
  SetModified(false);
  return true;
}

// ----------------------------------------------------------------- import

CSystemImportPage::CSystemImportPage() : CPropertyPageModel(kDlgImport, kStrImportPage) {
  AddCheck(kEnabled, kStrImportEnabled);
  AddEdit(kFolder, kStrImportFolder, 260);
  AddButton(kBrowse, kStrServerBrowse, 1);
  BindSetting("General", "EnableImport", m_enabled);
  BindSetting("General", "ImportPath", m_folder, 261);
}

bool CSystemImportPage::OnInitDialog() {
  CPropertyPageModel::OnInitDialog();
  // The member can be used here because the base call has just loaded it. OnFieldChanged has to
  // read the field instead, as m_enabled changes only at the next exchange.
  EnableFields({kFolder, kBrowse}, m_enabled != 0);
  return true;
}

// The check box goes first, since its new value decides whether an empty folder is refused.
void CSystemImportPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kEnabled, m_enabled);
  DDX_Text(dx, kFolder, m_folder);
  DDV_NotEmpty(dx, m_folder, m_enabled, kStrImportFolderNeeded);
  DDV_MaxChars(dx, m_folder, 260);
}

void CSystemImportPage::OnFieldChanged(int id) {
  if (id == kEnabled) EnableFields({kFolder, kBrowse}, State(kEnabled).check != 0);
  CPropertyPageModel::OnFieldChanged(id);
}

void CSystemImportPage::OnButton(int id) {
  if (id != kBrowse) return;
  // The chooser gets the folder now in the field; when it is cancelled, neither the field nor the
  // modified mark changes.
  std::string folder = State(kFolder).text;
  if (!Context()->Ui().ChooseFolder(Text(kStrChooseFolder), folder)) return;
  SetFieldText(kFolder, folder);
  SetModified(true);
}

bool CSystemImportPage::OnApply() {
  // A failed save leaves the page marked as modified, so Apply can be tried again.
  if (!SavePageSettings(*this)) return false;
  SetModified(false);
  return true;
}

}  // namespace console

// console/pages/inout_sheet.cpp - the In/Out sheet's pages.
#include "console/pages/inout_sheet.h"

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/provider_sheet.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_resources.h"
#include "console/server_control.h"
#include "core/common/ascii_case.h"
#include "core/common/password_cipher.h"
#include "core/common/text_conversions.h"
#include "core/dialup.h"
#include "platform/string_resources.h"

namespace console {

namespace {

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

// Gives one row for lists of either kind. With several rows chosen it is the lowest index whatever
// the order of clicking, so {4, 2} gives 2; with none in selections it falls back to the single
// selection, where a negative value means nothing is chosen. Callers must test for that before
// indexing.
int FirstSelection(const FieldState& state) {
  if (!state.selections.empty()) return *std::min_element(state.selections.begin(), state.selections.end());
  return state.selection;
}

}  // namespace

// Bundles the dial-up calls as three functions, so a page depends on DialupAccess and not on the
// RAS object itself. Each function asks TheRasApi() anew when called; nothing is cached here.
DialupAccess ProcessDialupAccess() {
  DialupAccess access;
  access.isLoaded = [] { return TheRasApi().IsLoaded(); };
  access.entries = [] {
    std::vector<std::string> names;
    CRasApi& ras = TheRasApi();
    const int count = ras.GetEnumEntriesCount();
    for (int i = 0; i < count; ++i) {
      std::string name;
      // An entry whose name cannot be read is skipped, so a position in the returned list need not
      // match the index RAS uses for that entry. Code after this works with names, not with
      // indexes.
      if (ras.GetEnumEntryName(i, name)) names.push_back(name);
    }
    return names;
  };
  access.defaultEntry = [] { return TheRasApi().GetInternetProfile(); };
  return access;
}

// ------------------------------------------------------------ connection

CConnectionPage::CConnectionPage() : CPropertyPageModel(kDlgConnectionPage, kStrConnection), m_dialup(ProcessDialupAccess()) {
  SetHasHelp();
  AddField(FieldDesc{.id = kPermanent, .kind = FieldKind::kRadio, .labelId = kStrPermanent, .group = 1});
  AddField(FieldDesc{.id = kDialup, .kind = FieldKind::kRadio, .labelId = kStrDialup, .group = 1});
  AddField(FieldDesc{.id = kEntry, .kind = FieldKind::kDropList, .labelId = kStrRasEntry});
  AddButton(kProperties, kStrProperties, 1);
  AddCheck(kOnlyActive, kStrOnlyActive);
  AddCheck(kUseProxy, kStrUseProxy);
  AddEdit(kProxy, kStrProxyHost, 255);
  AddEdit(kProxyPort, kStrPort, 5, FieldKind::kNumber);
  // These five settings are bound to members, while "OnlyActive" is not: OnInitDialog reads it by
  // hand and OnFieldChanged writes it. A new setting has to follow one of the two ways.
  BindSetting("Connection", "Dialup", m_dialupMode);
  BindSetting("Connection", "RASEntry", m_rasEntry);
  BindSetting("Connection", "UseProxy", m_useProxy);
  BindSetting("Connection", "Proxy", m_proxy);
  BindSetting("Connection", "ProxyPort", m_proxyPort);
  SetApplyOnKillActive(true);
}

// Loads the bound members first, then sets the field states from them by hand, because the entry
// list and its selection depend on what the dial-up layer reports. ApplyEnableRules comes after
// the states are set, since it decides from the check boxes and the selection and not from the
// members.
bool CConnectionPage::OnInitDialog() {
  LoadSettings();
  // An empty function counts as a layer that is not loaded, so a DialupAccess that is only partly
  // filled in can be used. The entries and defaultEntry functions are tested in the same way
  // before they are called.
  m_rasLoaded = m_dialup.isLoaded && m_dialup.isLoaded();
  std::vector<std::string> entries;
  if (m_rasLoaded) {
    int32_t onlyActive = 0;
    ReadSettingNumberInto("Connection", "OnlyActive", onlyActive);
    State(kOnlyActive).check = onlyActive != 0 ? 1 : 0;
    if (m_dialup.entries) entries = m_dialup.entries();
    // The system's default entry is used only when no entry name is stored, so a stored choice is
    // not replaced.
    if (m_rasEntry.empty() && m_dialup.defaultEntry) m_rasEntry = m_dialup.defaultEntry();
  }
  // The list chooses the entry that matches exactly, else the first.
  int chosen = entries.empty() ? -1 : 0;
  // With entries {"Office", "Home"} and a stored "Home", chosen becomes 1. A stored "home" matches
  // neither, because the comparison is case-sensitive, and chosen stays 0. With no entries it
  // stays -1.
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == m_rasEntry) chosen = static_cast<int>(i);
  State(kEntry).items = entries;
  State(kEntry).selection = chosen;
  // Without any entries the stored name is still shown as the text, so the later data exchange
  // finds that name in the field and not an empty one.
  State(kEntry).text = chosen >= 0 ? entries[static_cast<size_t>(chosen)] : m_rasEntry;
  // The radio buttons and the proxy fields from the members.
  State(kPermanent).check = m_dialupMode == 0 ? 1 : 0;
  State(kDialup).check = m_dialupMode != 0 ? 1 : 0;
  State(kUseProxy).check = m_useProxy != 0 ? 1 : 0;
  State(kProxy).text = m_proxy;
  State(kProxyPort).text = std::to_string(m_proxyPort);
  ApplyEnableRules();
  Refresh(kAllFields);
  return true;
}

// Sets each control's enabled state from the current field states, so it can be called again after
// any change. Properties and "OnlyActive" need three things at once: the layer loaded, dial-up
// chosen and a row selected. The proxy fields depend on their own check box alone.
void CConnectionPage::ApplyEnableRules() {
  const bool dialup = State(kDialup).check != 0;
  // Decision: this machine dials through the server core's dial-up layer;
  // when that layer is not loaded the dial-up controls stay disabled and
  // the stored values stay as they are.
  EnableField(kDialup, m_rasLoaded);
  EnableField(kEntry, m_rasLoaded && dialup);
  const bool hasEntry = m_rasLoaded && dialup && State(kEntry).selection >= 0;
  EnableField(kProperties, hasEntry);
  EnableField(kOnlyActive, hasEntry);
  const bool proxy = State(kUseProxy).check != 0;
  EnableField(kProxy, proxy);
  EnableField(kProxyPort, proxy);
}

void CConnectionPage::OnFieldChanged(int id) {
  if (id == kOnlyActive) {
    // Written at once, as the administrator clicks.
    WriteSettingNumber("Connection", "OnlyActive", State(kOnlyActive).check != 0 ? 1 : 0);
  }
  ApplyEnableRules();
  CPropertyPageModel::OnFieldChanged(id);
}

void CConnectionPage::OnButton(int id) {
  if (id != kProperties) return;
  // The chosen entry's sheet; the page is marked changed either way.
  const FieldState& entries = State(kEntry);
  // The selection is checked against the items as well as against -1, because it is used as an
  // index on the next lines. The entry name has to be in the sheet before DoModal runs.
  if (Context() != nullptr && entries.selection >= 0 && entries.selection < static_cast<int>(entries.items.size())) {
    CProviderPropertySheet sheet;
    sheet.m_entryName = entries.items[static_cast<size_t>(entries.selection)];
    Context()->DoModal(sheet);
  }
  SetModified(true);
}

// The order matters: the radio buttons and the proxy check box are exchanged before the fields
// that depend on them, so each check uses the choice just made. An entry name is required only for
// dial-up (mode 1), and a proxy host only while the proxy is used.
void CConnectionPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Radio(dx, kPermanent, m_dialupMode);
  // A negative index, meaning neither radio button is set, is taken as 0, the permanent
  // connection. This way the mode that goes on to the settings is not negative.
  if (m_dialupMode < 0) m_dialupMode = 0;
  DDX_CBString(dx, kEntry, m_rasEntry);
  DDV_NotEmpty(dx, m_rasEntry, m_dialupMode == 1, kStrNeedField);
  DDX_Check(dx, kUseProxy, m_useProxy);
  DDX_Text(dx, kProxy, m_proxy);
  DDV_NotEmpty(dx, m_proxy, m_useProxy, kStrNeedField);
  DDX_Text(dx, kProxyPort, m_proxyPort);
  // Decision: a proxy in use needs a port, 0 being none: its range says so
  // (a port 0 refused with "fill in this value" after a range that offered
  // it would contradict the range).
  DDV_MinMaxInt(dx, m_proxyPort, m_useProxy != 0 ? 1 : 0, 65535);
}

bool CConnectionPage::OnApply() { return CPropertyPageModel::OnApply(); }

// -------------------------------------------------------------- delivery

CDeliveryPropertyPage::CDeliveryPropertyPage() : CPropertyPageModel(kDlgDeliveryPage, kStrDelivery) {
  SetHasHelp();
  AddField(FieldDesc{.id = kSmartChoice, .kind = FieldKind::kRadio, .labelId = kStrSmartHostChoice, .group = 2});
  AddField(FieldDesc{.id = kDirectChoice, .kind = FieldKind::kRadio, .labelId = kStrDirectChoice, .group = 2});
  AddEdit(kHost, kStrSmartHost, 255);
  AddEdit(kPort, kStrPort, 5, FieldKind::kNumber);
  AddButton(kAccount, kStrSmtpAccountButton, 1);
  AddCheck(kPopConnect, kStrPopConnect);
  AddButton(kChooseAccount, kStrChooseAccount, 2);
  AddLabel(kPullwickLabel, 0);
  AddField(FieldDesc{.id = kThreads, .kind = FieldKind::kSlider, .labelId = kStrThreads});
  AddLabel(kThreadsLabel, 0, false);
  AddField(FieldDesc{.id = kReturnSame, .kind = FieldKind::kRadio, .labelId = kStrReturnSame, .group = 3});
  AddField(FieldDesc{.id = kReturnServer, .kind = FieldKind::kRadio, .labelId = kStrReturnServerChoice, .group = 3});
  AddEdit(kReturnHost, kStrReturnServer, 255);
  AddEdit(kReturnPort, kStrPort, 5, FieldKind::kNumber);
  AddField(FieldDesc{.id = kDays, .kind = FieldKind::kSlider, .labelId = kStrReturnDays});
  AddLabel(kDaysLabel, 0, false);
  AddField(FieldDesc{.id = kMethod0, .kind = FieldKind::kRadio, .labelId = kStrReturnMethod0, .group = 4});
  AddField(FieldDesc{.id = kMethod1, .kind = FieldKind::kRadio, .labelId = kStrReturnMethod1, .group = 4});
  AddLabel(kMethodLabel, 0);
  SetApplyOnKillActive(true, true);
}

// Reads the settings into members, sets the slider ranges and only then moves the members to the
// fields with UpdateData(false). ApplyEnableRules and ShowLabels read the field states, so they
// have to come after that.
bool CDeliveryPropertyPage::OnInitDialog() {
  ReadSettingNumberInto("Delivery", "Method", m_method);
  ReadSettingTextInto("Delivery", "SMTPServer", m_host);
  ReadSettingNumberInto("Delivery", "SMTPPort", m_port);
  // The return server starts as the smart host.
  m_returnHost = m_host;
  // These copies must stand between the two groups of reads: after the smart host has been read,
  // so there is something to copy, and before the return server's own settings, so a stored value
  // replaces the copy.
  m_returnPort = m_port;
  ReadSettingTextInto("Delivery", "ReturnSMTPServer", m_returnHost);
  ReadSettingNumberInto("Delivery", "ReturnSMTPPort", m_returnPort);
  ReadSettingNumberInto("Delivery", "ThreadMax", m_threads);
  ReadSettingNumberInto("Delivery", "ReturnToSender", m_returnToSender);
  ReadSettingNumberInto("Delivery", "ReturnToSenderDays", m_days);
  ReadSettingNumberInto("Delivery", "ReturnToSenderMethod", m_returnMethod);
  ReadSettingNumberInto("Delivery", "POPConnect", m_popConnect);
  ReadSettingTextInto("Delivery", "Pullwick", m_pullwick, 255);
  SetRange(kThreads, 1, 50);
  SetSliderSteps(kThreads, 0, 5);
  SetRange(kDays, 1, 30);
  UpdateData(false);
  ApplyEnableRules();
  ShowLabels();
  return true;
}

// Translates between stored numbers and radio indexes while it exchanges the fields. A stored
// method of 1 is index 0, the smart host, and any other value shows as index 1, direct delivery.
// Saving turns index 0 back into 1 and index 1 into 2. The members are changed back only when
// saving, so showing the page leaves an unusual stored value alone.
void CDeliveryPropertyPage::DoDataExchange(CConsoleExchange& dx) {
  int32_t methodIndex = m_method == 1 ? 0 : 1;
  DDX_Radio(dx, kSmartChoice, methodIndex);
  if (dx.IsSaveAndValidate()) m_method = methodIndex == 0 ? 1 : 2;
  // Computed after m_method has been updated, so the host and port checks follow the choice now on
  // the page and not the earlier one. With direct delivery the flag is 0 and the smart host fields
  // may be left empty.
  const int smart = m_method == 1 ? 1 : 0;
  DDX_Text(dx, kHost, m_host);
  DDV_NotEmpty(dx, m_host, smart, kStrDeliveryField);
  DDX_Text(dx, kPort, m_port);
  DDV_NotEqualValue(dx, static_cast<uint32_t>(m_port), 0, smart, kStrDeliveryField);
  // A port the smart host can never listen on is refused, not stored.
  if (smart != 0) DDV_MinMaxInt(dx, m_port, 1, 65535);
  DDX_Check(dx, kPopConnect, m_popConnect);
  DDX_Slider(dx, kThreads, m_threads);
  // The same kind of translation as for the method: 2 means a separate return server and shows as
  // index 1, while other values show as index 0 and are saved as 1.
  int32_t returnIndex = m_returnToSender == 2 ? 1 : 0;
  DDX_Radio(dx, kReturnSame, returnIndex);
  if (dx.IsSaveAndValidate()) m_returnToSender = returnIndex == 1 ? 2 : 1;
  const int returnServer = m_returnToSender == 2 ? 1 : 0;
  DDX_Text(dx, kReturnHost, m_returnHost);
  DDV_NotEmpty(dx, m_returnHost, returnServer, kStrDeliveryField);
  DDX_Text(dx, kReturnPort, m_returnPort);
  DDV_NotEqualValue(dx, static_cast<uint32_t>(m_returnPort), 0, returnServer, kStrDeliveryField);
  if (returnServer != 0) DDV_MinMaxInt(dx, m_returnPort, 1, 65535);
  DDX_Slider(dx, kDays, m_days);
  int32_t methodChoice = m_returnMethod == 1 ? 1 : 0;
  DDX_Radio(dx, kMethod0, methodChoice);
  if (dx.IsSaveAndValidate()) m_returnMethod = methodChoice == 1 ? 1 : 0;
}

// The account chooser needs two conditions, the smart host and the POP check box. Turning the
// smart host off therefore disables it even though the box keeps its check.
void CDeliveryPropertyPage::ApplyEnableRules() {
  const bool smart = State(kSmartChoice).check != 0;
  EnableField(kHost, smart);
  EnableField(kPort, smart);
  EnableField(kAccount, smart);
  EnableField(kPopConnect, smart);
  EnableField(kChooseAccount, smart && State(kPopConnect).check != 0);
  const bool returnServer = State(kReturnServer).check != 0;
  EnableField(kReturnHost, returnServer);
  EnableField(kReturnPort, returnServer);
}

// Rewrites the texts that follow other controls: the chosen account, the slider values and the
// return method. It reads the sliders from the field states and not from m_threads or m_days, so
// the labels move along before the data is saved.
void CDeliveryPropertyPage::ShowLabels() {
  SetFieldText(kPullwickLabel, m_pullwick);
  SetFieldText(kThreadsLabel, std::to_string(State(kThreads).number));
  const int32_t days = State(kDays).number;
  // The day count is used twice: CountResource picks between the two strings by the number, and
  // the number is then put into the chosen one.
  SetFieldText(kDaysLabel,
               platform::FormatStringResource(platform::CountResource(days, kStrDaysFormatOne, kStrDaysFormat), {days}));
  SetFieldText(kMethodLabel, Text(State(kMethod1).check != 0 ? kStrReturnMethod1 : kStrReturnMethod0));
}

void CDeliveryPropertyPage::OnFieldChanged(int id) {
  ApplyEnableRules();
  ShowLabels();
  CPropertyPageModel::OnFieldChanged(id);
}

// The two buttons store their results differently. The chosen account goes into m_pullwick and
// waits for OnApply, while the SMTP account and its password go straight to the settings when the
// dialog ends with OK.
void CDeliveryPropertyPage::OnButton(int id) {
  if (Context() == nullptr) return;
  if (id == kChooseAccount) {
    CListEntriesDlg dlg;
    dlg.m_entry = m_pullwick;
    dlg.m_accounts = [] {
      CPullwickAccountList list;
      // The names come from a freshly loaded list and not from the accounts page, so accounts
      // added there appear here only after that page has saved them.
      list.Load();
      std::vector<std::string> names;
      for (int i = 0; i < list.GetCount(); ++i) names.push_back(CPullwickAccountList::GetDisplayName(*list.GetAt(i)));
      return names;
    };
    if (Context()->DoModal(dlg) == kIdOk) {
      m_pullwick = dlg.m_entry;
      ShowLabels();
      SetModified(true);
    }
  } else if (id == kAccount) {
    CAccountPasswordDlg dlg;
    ReadSettingTextInto("Delivery", "SMTPAccount", dlg.m_account);
    // The password is handed over and taken back in its stored form; this page does not convert
    // it.
    ReadSettingTextInto("Delivery", "SMTPAccountPwd", dlg.m_stored);
    if (Context()->DoModal(dlg) == kIdOk) {
      // Written at once: the sheet's Cancel keeps them.
      WriteSettingText("Delivery", "SMTPAccount", dlg.m_account);
      WriteSettingText("Delivery", "SMTPAccountPwd", dlg.m_stored);
    }
  }
}

bool CDeliveryPropertyPage::OnApply() {
  // Checked before the first write, so a refusal here leaves the settings as they were. The test
  // belongs to OnApply because m_pullwick is set by the chooser dialog and does not take part in
  // DoDataExchange.
  if (m_popConnect != 0 && m_pullwick.empty()) {
    MessageBoxId(kStrPopConnectNoAccount, kIconExclamation);
    SetFocusField(kChooseAccount);
    return false;
  }
  bool ok = WriteSettingNumber("Delivery", "POPConnect", m_popConnect);
  // The write stands to the left of "&& ok" on purpose. With the operands swapped, the first
  // failed write would skip the remaining ones; as it is, each setting is tried and a single
  // failure still makes the whole result false.
  ok = WriteSettingText("Delivery", "Pullwick", m_pullwick) && ok;
  ok = WriteSettingNumber("Delivery", "Method", m_method) && ok;
  ok = WriteSettingText("Delivery", "SMTPServer", m_host) && ok;
  ok = WriteSettingNumber("Delivery", "SMTPPort", m_port) && ok;
  ok = WriteSettingNumber("Delivery", "ThreadMax", m_threads) && ok;
  ok = WriteSettingNumber("Delivery", "ReturnToSender", m_returnToSender) && ok;
  ok = WriteSettingNumber("Delivery", "ReturnToSenderDays", m_days) && ok;
  ok = WriteSettingNumber("Delivery", "ReturnToSenderMethod", m_returnMethod) && ok;
  ok = WriteSettingText("Delivery", "ReturnSMTPServer", m_returnHost) && ok;
  ok = WriteSettingNumber("Delivery", "ReturnSMTPPort", m_returnPort) && ok;
  if (!ok) {
    // Decision: a refused write is said and keeps the page open.
    MessageBox(platform::FormatStringResource(kStrNotWritten, {"Delivery"}), kIconError);
    return false;
  }
  SetModified(false);
  return true;
}

// ----------------------------------------------------------- one Get host

CSMTPPickup::CSMTPPickup(bool asDialog, unsigned templateId) : CPropertyPageModel(templateId, kStrGetHosts) {
  AddCheck(kInUse, kStrGetHostInUse);
  AddEdit(kHost, kStrGetHostName, 255);
  AddEdit(kPort, kStrPort, 5, FieldKind::kNumber);
  AddEdit(kAlias, kStrOurAlias, 255);
  AddField(FieldDesc{.id = kTurn, .kind = FieldKind::kRadio, .labelId = kStrRequestTurn, .group = 5});
  AddField(FieldDesc{.id = kEtrn, .kind = FieldKind::kRadio, .labelId = kStrRequestEtrn, .group = 5});
  AddField(FieldDesc{.id = kFinger, .kind = FieldKind::kRadio, .labelId = kStrRequestFinger, .group = 5});
  AddField(FieldDesc{.id = kWait, .kind = FieldKind::kRadio, .labelId = kStrRequestWait, .group = 5});
  AddField(FieldDesc{.id = kAtrn, .kind = FieldKind::kRadio, .labelId = kStrRequestAtrn, .group = 5});
  AddButton(kAtrnAccount, kStrAtrnAccount, 1);
  AddField(FieldDesc{.id = kTimeout, .kind = FieldKind::kSlider, .labelId = kStrKickTimeout});
  AddLabel(kTimeoutLabel, 0, false);
  if (asDialog) AddOkCancel(*this);
  // A new host starts as the smart host.
  std::string host;
  int32_t port = static_cast<int32_t>(m_record.m_port);
  ReadSettingTextInto("Delivery", "SMTPServer", host);
  ReadSettingNumberInto("Delivery", "SMTPPort", port);
  m_record.m_hostName = host;
  m_record.m_port = static_cast<uint32_t>(port);
  // A name counts as resolved when the lookup gives a non-zero address. It is kept as a
  // replaceable function, and CSmtpPickupPage puts its own in its place when it has one.
  m_resolve = [](const std::string& name) { return ResolveHostName(name) != 0; };
}

// Fills the fields from m_record directly. It also takes working copies of the request and the
// ATRN account, which go back into the record only when DoDataExchange saves without a failure.
bool CSMTPPickup::OnInitDialog() {
  // Decision: the host is a text field, so a smart host given by name
  // stays that name (no address control turns it into 255.255.255.255).
  State(kInUse).check = m_record.m_useSMTPPickup != 0 ? 1 : 0;
  State(kHost).text = m_record.m_hostName;
  State(kPort).text = std::to_string(m_record.m_port);
  State(kAlias).text = m_record.m_ourAlias;
  SetRange(kTimeout, 10, 600);
  SetSliderSteps(kTimeout, 60, 50);
  // The limit is applied while the value is still unsigned. A stored 4294967295 becomes 600,
  // whereas casting first would turn it into a negative number.
  SetPosition(kTimeout, static_cast<int32_t>(std::min<uint32_t>(m_record.m_kickTimeout, 600)));
  // The buttons are set in the order TURN, ETRN, FINGER, wait, ATRN: the
  // last set flag wins.
  m_request = -1;
  const uint32_t flags[] = {m_record.m_useTURN, m_record.m_useETRN, m_record.m_useFINGER, m_record.m_useWait,
                            m_record.m_useATRN};
  for (int i = 0; i < 5; ++i)
    if (flags[i] != 0) m_request = i;
  // Adding i to kTurn relies on the five radio ids being consecutive in the same order as the
  // flags array. OnFieldChanged relies on the range kTurn to kAtrn as well, and the index is also
  // what DoDataExchange stores. For a record with TURN and ATRN both set, m_request ends as 4 and
  // only the ATRN button is checked.
  for (int i = 0; i < 5; ++i) State(kTurn + i).check = i == m_request ? 1 : 0;
  m_atrnName = m_record.m_atrnName;
  m_atrnStored = m_record.m_atrnPassword;
  m_accountChanged = false;
  ApplyEnableRules();
  Refresh(kAllFields);
  return true;
}

void CSMTPPickup::ApplyEnableRules() {
  const bool inUse = State(kInUse).check != 0;
  for (int id : {kHost, kPort, kAlias, kTurn, kEtrn, kFinger, kWait, kAtrn, kTimeout}) EnableField(id, inUse);
  EnableField(kAtrnAccount, inUse && State(kAtrn).check != 0);
  SetFieldText(kTimeoutLabel, platform::FormatStringResource(kStrSecondsFormat, {State(kTimeout).number}));
}

// Puts in the usual port for the request: 25 for SMTP with TURN or ETRN, 79 for finger. It
// replaces a port typed before. The wait and ATRN choices leave the port as it is.
void CSMTPPickup::ChooseRequest(int id) {
  if (id == kEtrn || id == kTurn) SetFieldText(kPort, "25");
  if (id == kFinger) SetFieldText(kPort, "79");
}

void CSMTPPickup::OnFieldChanged(int id) {
  if (id >= kTurn && id <= kAtrn && State(id).check != 0) ChooseRequest(id);
  ApplyEnableRules();
  CPropertyPageModel::OnFieldChanged(id);
}

void CSMTPPickup::OnButton(int id) {
  if (id != kAtrnAccount || Context() == nullptr) return;
  CAccountPasswordDlg dlg;
  dlg.m_account = m_atrnName;
  dlg.m_stored = m_atrnStored;
  if (Context()->DoModal(dlg) == kIdOk) {
    // Held beside the record until the form is saved. The flag tells DoDataExchange that the
    // account was confirmed here; without it the record's own name and password stay untouched.
    m_atrnName = dlg.m_account;
    m_atrnStored = dlg.m_stored;
    m_accountChanged = true;
    SetModified(true);
  }
}

// Exchanges everything through local variables and copies them into m_record at the end, only when
// saving and only if no check has failed. A refused form therefore leaves the record whole and not
// half updated. The in-use box comes first because it decides whether the port and host are
// checked at all; an unused host may have port 0 and no name.
void CSMTPPickup::DoDataExchange(CConsoleExchange& dx) {
  int32_t inUse = static_cast<int32_t>(m_record.m_useSMTPPickup);
  DDX_Check(dx, kInUse, inUse);
  int32_t port = static_cast<int32_t>(m_record.m_port);
  DDX_Text(dx, kPort, port);
  DDV_NotEqualValue(dx, static_cast<uint32_t>(port), 0, inUse, kStrDeliveryField);
  if (inUse != 0) DDV_MinMaxInt(dx, port, 1, 65535);
  std::string host = m_record.m_hostName;
  DDX_Text(dx, kHost, host);
  DDV_NotEmpty(dx, host, inUse, kStrHostUnresolved);
  // The conditions run from cheap to costly: the name is looked up only when saving, with no
  // earlier failure and with the host in use. An empty m_resolve counts as a name that cannot be
  // resolved.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && inUse != 0 && !(m_resolve && m_resolve(host)))
    dx.Fail(kStrHostUnresolved);
  std::string alias = m_record.m_ourAlias;
  DDX_Text(dx, kAlias, alias);
  int32_t timeout = static_cast<int32_t>(m_record.m_kickTimeout);
  DDX_Slider(dx, kTimeout, timeout);
  int32_t request = m_request;
  DDX_Radio(dx, kTurn, request);
  if (!dx.IsSaveAndValidate() || dx.HasFailed()) return;
  m_record.m_useSMTPPickup = static_cast<uint32_t>(inUse);
  m_record.m_port = static_cast<uint32_t>(port);
  m_record.m_hostName = host;
  m_record.m_ourAlias = alias;
  m_record.m_kickTimeout = static_cast<uint32_t>(timeout);
  // At most one request flag is set.
  m_request = request;
  // The index is turned back into five flags by comparison, so 2 sets FINGER and clears the other
  // four. With -1, no request chosen, all five are cleared.
  m_record.m_useTURN = request == 0;
  m_record.m_useETRN = request == 1;
  m_record.m_useFINGER = request == 2;
  m_record.m_useWait = request == 3;
  m_record.m_useATRN = request == 4;
  if (m_accountChanged) {
    m_record.m_atrnName = m_atrnName;
    m_record.m_atrnPassword = m_atrnStored;
  }
}

// The dialog closes only after the data has passed its checks, so a caller that gets kIdOk can
// take m_record as the accepted result.
void CSMTPPickup::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(kIdOk);
}

// Leaving the page needs valid data. In a wizard the page also applies itself here and tells the
// administrator when the host is not in use; that is a notice only and does not hold the page
// back.
bool CSMTPPickup::OnKillActive() {
  if (!UpdateData(true)) return false;
  if (Sheet() != nullptr && Sheet()->IsWizard()) {
    if (m_record.m_useSMTPPickup == 0) MessageBoxId(kStrGetHostUnused, kIconInformation);
    OnApply();
  }
  return true;
}

// ------------------------------------------------------------ Get hosts

CSmtpPickupPage::CSmtpPickupPage() : CPropertyPageModel(kDlgGetHostsPage, kStrGetHosts) {
  AddField(FieldDesc{.id = kList,
                     .kind = FieldKind::kColumns,
                     .multiSelect = true,
                     .columnTitles = {kStrGetHosts},  // Decision: our own title text
                     .wide = true});
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kEdit, kStrEdit, 1);
  AddButton(kRemove, kStrRemove, 1);
}

// The tests are not an else chain, so a later flag overrides an earlier one: with ATRN and FINGER
// set, the FINGER word is shown. Without any flag the text ends after the dash, as in "mail - ".
std::string CSmtpPickupPage::RowText(const CSMTPGetHost& host) {
  // Several flags: the word of the last one in the order ATRN, ETRN, TURN,
  // FINGER, wait.
  unsigned word = 0;
  if (host.m_useATRN) word = kStrWordAtrn;
  if (host.m_useETRN) word = kStrWordEtrn;
  if (host.m_useTURN) word = kStrWordTurn;
  if (host.m_useFINGER) word = kStrWordFinger;
  if (host.m_useWait) word = kStrWordWait;
  return host.m_hostName + " - " + (word != 0 ? Text(word) : std::string());
}

bool CSmtpPickupPage::OnInitDialog() {
  CSMTPGetHostList list;
  list.Load();
  // The page edits these copies, and the stored list is written only by OnApply. The old records
  // are cleared first so that opening the page again does not list them twice.
  m_records.clear();
  for (int i = 0; i < list.GetCount(); ++i) {
    CSMTPGetHost host;
    if (list.GetAt(i, host)) m_records.push_back(host);
  }
  ShowRows();
  return true;
}

// Builds one row for each record in the same order, so a row index is also an index into
// m_records; OnButton depends on that. The selection is dropped because after an add or a removal
// the old index could point at another host.
void CSmtpPickupPage::ShowRows() {
  FieldState& s = State(kList);
  s.rows.clear();
  for (const CSMTPGetHost& host : m_records) s.rows.push_back({RowText(host)});
  s.selections.clear();
  s.selection = -1;
  Refresh(kList);
  EnableByChoice();
}

void CSmtpPickupPage::EnableByChoice() {
  // Edit and Remove act on the hosts chosen: none chosen, nothing to do.
  EnableFields({kEdit, kRemove}, FirstSelection(State(kList)) >= 0 && !m_records.empty());
}

void CSmtpPickupPage::OnFieldChanged(int id) {
  if (id == kList) {
    EnableByChoice();
    return;  // a choice changes nothing stored
  }
  CPropertyPageModel::OnFieldChanged(id);
}

// Add, Edit and Remove change only m_records. A cancelled dialog returns early, so the shared end,
// which redraws the rows and marks the page changed, is reached only after an accepted action.
// Edit takes the lowest chosen row, while Remove takes them all.
void CSmtpPickupPage::OnButton(int id) {
  if (Context() == nullptr) return;
  FieldState& s = State(kList);
  if (id == kAdd) {
    CSMTPPickup dlg;
    if (m_resolve) dlg.m_resolve = m_resolve;
    if (Context()->DoModal(dlg) != kIdOk) return;
    m_records.push_back(dlg.m_record);
  } else if (id == kEdit) {
    const int row = FirstSelection(s);
    if (row < 0 || row >= static_cast<int>(m_records.size())) return;
    CSMTPPickup dlg;
    if (m_resolve) dlg.m_resolve = m_resolve;
    dlg.m_record = m_records[static_cast<size_t>(row)];
    if (Context()->DoModal(dlg) != kIdOk) return;
    m_records[static_cast<size_t>(row)] = dlg.m_record;
  } else if (id == kRemove) {
    std::vector<int> rows = s.selections;
    // Sorting through reverse iterators gives descending order, and each removal then leaves the
    // lower indexes valid. For rows 1 and 3, row 3 goes first; if row 1 went first, index 3 would
    // mean the record that was in row 4. The sort works on a copy, so the field's own selection is
    // not reordered.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows)
      if (row >= 0 && row < static_cast<int>(m_records.size())) m_records.erase(m_records.begin() + row);
  } else {
    return;
  }
  ShowRows();
  SetModified(true);
}

bool CSmtpPickupPage::OnApply() {
  CSMTPGetHostList list;
  for (const CSMTPGetHost& host : m_records) list.Add(host);
  if (!list.Save()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {"Get"}), kIconError);
    return false;
  }
  // Runs only after the list has been saved; a failed save returns before the connection module is
  // initialised again.
  if (Context() != nullptr) Context()->Server().ConnectionModuleInit();
  SetModified(false);
  return true;
}

// --------------------------------------------------- Pullwick account pages

CPullwickAccountPage::CPullwickAccountPage(CPullwickAccount& account)
    : CPropertyPageModel(kDlgPullwickAccountPage, kStrPullwickAccountPage), m_account(account) {
  AddEdit(kServer, kStrPop3Server, 255);
  AddEdit(kUser, kStrUserId, 255);
  AddEdit(kPassword, kStrPassword, 255, FieldKind::kPassword);
  AddEdit(kPort, kStrPort, 5, FieldKind::kNumber);
  AddCheck(kApop, kStrApop);
  AddCheck(kEnabled, kStrEnabled);
}

void CPullwickAccountPage::DoDataExchange(CConsoleExchange& dx) {
  // The account is copied into the members on the first exchange only. Later exchanges must not
  // repeat this, or they would overwrite what has been typed but not yet applied.
  if (!m_loaded) {
    m_server = m_account.POP3Server;
    m_user = m_account.UserID;
    m_password = m_account.Password;
    m_port = m_account.POPPort;
    m_apop = m_account.APOP;
    m_enabled = m_account.Enabled;
    m_loaded = true;
  }
  DDX_Text(dx, kServer, m_server);
  // Decision: an account names its server and user: without them it
  // could neither fetch nor name its side files.
  DDV_NotEmpty(dx, m_server, 1, kStrAccountNeedsServer);
  DDX_Text(dx, kUser, m_user);
  DDV_NotEmpty(dx, m_user, 1, kStrAccountNeedsServer);
  DDX_Text(dx, kPassword, m_password);
  DDX_Text(dx, kPort, m_port);
  DDV_MinMaxInt(dx, m_port, 1, 65535);
  DDX_Check(dx, kApop, m_apop);
  DDX_Check(dx, kEnabled, m_enabled);
  if (dx.IsSaveAndValidate() && !dx.HasFailed()) {
    // The other pages name the account's files from these at once.
    m_account.POP3Server = m_server;
    m_account.UserID = m_user;
  }
}

bool CPullwickAccountPage::OnApply() {
  m_account.POP3Server = m_server;
  m_account.UserID = m_user;
  m_account.Password = m_password;
  m_account.POPPort = m_port;
  m_account.APOP = m_apop;
  m_account.Enabled = m_enabled;
  SetModified(false);
  return true;
}

CPullwickRoutingPage::CPullwickRoutingPage(CPullwickAccount& account)
    : CPropertyPageModel(kDlgPullwickRouting, kStrPullwickRouting), m_account(account) {
  AddEdit(kDeliverTo, kStrDeliverTo, 255);
  AddEdit(kUnknownTo, kStrUnknownTo, 255);
}

// The text is trimmed before it is checked, so a field holding only blanks becomes empty. Empty
// passes 0 as the condition and turns the address check off, which makes both addresses optional.
void CPullwickRoutingPage::DoDataExchange(CConsoleExchange& dx) {
  if (!m_loaded) {
    m_deliverTo = m_account.DeliverTo;
    m_unknownTo = m_account.UnknownTo;
    m_loaded = true;
  }
  DDX_Text(dx, kDeliverTo, m_deliverTo);
  TrimText(m_deliverTo);
  DDV_MailboxAddress(dx, m_deliverTo, m_deliverTo.empty() ? 0 : 1, kStrNoAddress);
  DDX_Text(dx, kUnknownTo, m_unknownTo);
  TrimText(m_unknownTo);
  DDV_MailboxAddress(dx, m_unknownTo, m_unknownTo.empty() ? 0 : 1, kStrNoAddress);
}

bool CPullwickRoutingPage::OnApply() {
  m_account.DeliverTo = m_deliverTo;
  m_account.UnknownTo = m_unknownTo;
  SetModified(false);
  return true;
}

CPullwickAccountDlg::CPullwickAccountDlg() : CDialogModel(kDlgPullwickLeaveEntry, kStrLeaveEntry) {
  AddEdit(kFirst, kStrLeaveFirst, 255);
  AddEdit(kSecond, kStrLeaveSecond, 255);
  AddCheck(kDeliver, kStrLeaveDeliver);
  AddOkCancel(*this);
}

void CPullwickAccountDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFirst, m_first);
  TrimText(m_first);
  DDX_Text(dx, kSecond, m_second);
  // Decision: an entry names at least its domain (an empty first part
  // stands for every box of it).
  DDV_NotEmpty(dx, m_second, 1, kStrNoAddress);
  DDX_Check(dx, kDeliver, m_deliver);
}

CPullwickLeaveOnPage::CPullwickLeaveOnPage(CPullwickAccount& account)
    : CPropertyPageModel(kDlgPullwickLeaveOn, kStrLeaveOnServer), m_account(account) {
  AddEdit(kDeleteDays, kStrDeleteAfterDays, 3, FieldKind::kSpin);
  AddCheck(kUseDelete, kStrUseDeleteAfterDays);
  AddCheck(kLeaveAll, kStrLeaveAll);
  AddCheck(kUseList, kStrUseLeaveList);
  AddField(FieldDesc{.id = kList, .kind = FieldKind::kListBox, .labelId = kStrLeaveEntries, .wide = true});
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kEdit, kStrEdit, 1);
  AddButton(kRemove, kStrRemove, 1);
}

// The file name has to be set before Load, since the list belongs to one user on one server. The
// members are filled before the base class shows them, and EnableBySwitches comes last because it
// reads the check boxes.
bool CPullwickLeaveOnPage::OnInitDialog() {
  m_deleteDays = m_account.DeleteAfterDays;
  m_useDelete = m_account.UseDeleteAfterDays;
  m_leaveAll = m_account.LeaveAllOnServer;
  m_useList = m_account.UseLeaveOnList;
  m_list.SetFileName(m_account.UserID, m_account.POP3Server);
  m_list.Load();
  // m_keys holds the rows in display order, while m_list holds the entries themselves, found by
  // key. Each change in OnButton has to update both.
  m_keys = m_list.Keys();
  ShowKeys();
  SetRange(kDeleteDays, 0, 365);
  CDialogModel::OnInitDialog();
  EnableBySwitches();
  return true;
}

// The days count only while messages are deleted after them; the list and
// its buttons only while the list is used.
void CPullwickLeaveOnPage::EnableBySwitches() {
  EnableField(kDeleteDays, State(kUseDelete).check != 0);
  EnableFields({kList, kAdd, kEdit, kRemove}, State(kUseList).check != 0);
}

void CPullwickLeaveOnPage::OnFieldChanged(int id) {
  if (id == kUseDelete || id == kUseList) EnableBySwitches();
  CPropertyPageModel::OnFieldChanged(id);
}

void CPullwickLeaveOnPage::ShowKeys() { SetFieldItems(kList, m_keys); }

void CPullwickLeaveOnPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kDeleteDays, m_deleteDays);
  DDV_MinMaxInt(dx, m_deleteDays, 0, 365);
  DDX_Check(dx, kUseDelete, m_useDelete);
  DDX_Check(dx, kLeaveAll, m_leaveAll);
  DDX_Check(dx, kUseList, m_useList);
}

void CPullwickLeaveOnPage::OnButton(int id) {
  if (Context() == nullptr) return;
  const int row = FirstSelection(State(kList));
  if (id == kAdd) {
    CPullwickAccountDlg dlg;
    if (Context()->DoModal(dlg) != kIdOk) return;
    PullwickLeaveEntry entry;
    entry.made = 1;
    entry.first = dlg.m_first;
    entry.second = dlg.m_second;
    entry.deliver = static_cast<uint32_t>(dlg.m_deliver);
    const std::string key = CPullwickLeaveList::KeyOf(entry.first, entry.second);
    PullwickLeaveEntry old;
    // The lookup has to come before Add, because afterwards the key would be found in either case.
    // A key that was already listed keeps its one row and only its entry is added anew.
    const bool listed = m_list.Lookup(key, old);
    m_list.Add(entry);
    if (!listed) m_keys.push_back(key);
  } else if (id == kEdit) {
    if (row < 0 || row >= static_cast<int>(m_keys.size())) return;
    PullwickLeaveEntry entry;
    if (!m_list.Lookup(m_keys[static_cast<size_t>(row)], entry)) return;
    CPullwickAccountDlg dlg;
    dlg.m_first = entry.first;
    dlg.m_second = entry.second;
    dlg.m_deliver = static_cast<int32_t>(entry.deliver);
    if (Context()->DoModal(dlg) != kIdOk) return;
    // The old entry is removed under its old key before the changed one is added; otherwise a
    // renamed entry would remain under both keys. The entry read by Lookup is reused, so fields
    // the dialog does not show, such as made, are carried over.
    m_list.Remove(m_keys[static_cast<size_t>(row)]);
    entry.first = dlg.m_first;
    entry.second = dlg.m_second;
    entry.deliver = static_cast<uint32_t>(dlg.m_deliver);
    m_list.Add(entry);
    m_keys[static_cast<size_t>(row)] = CPullwickLeaveList::KeyOf(entry.first, entry.second);
    // A key that now names another row's entry is listed once.
    for (size_t i = 0; i < m_keys.size(); ++i)
      if (static_cast<int>(i) != row && EqualsNoCase(m_keys[i], m_keys[static_cast<size_t>(row)])) {
        // With keys {"A", "B", "C"} and the last one edited to "a", row 0 is erased and {"B", "a"}
        // remains. The loop must stop here: after an erase the later rows move up, and row may no
        // longer point at the edited key.
        m_keys.erase(m_keys.begin() + static_cast<long>(i));
        break;
      }
  } else if (id == kRemove) {
    if (row < 0 || row >= static_cast<int>(m_keys.size())) return;
    m_list.Remove(m_keys[static_cast<size_t>(row)]);
    m_keys.erase(m_keys.begin() + row);
  } else {
    return;
  }
  ShowKeys();
  SetModified(true);
}

bool CPullwickLeaveOnPage::OnApply() {
  m_account.DeleteAfterDays = m_deleteDays;
  m_account.UseDeleteAfterDays = m_useDelete;
  m_account.LeaveAllOnServer = m_leaveAll;
  m_account.UseLeaveOnList = m_useList;
  if (!m_account.UserID.empty() && !m_account.POP3Server.empty()) {
    // The name is set again because the user or server may have been changed on the account page
    // since the list was loaded, and the list has to be saved under the current ones. While either
    // is empty, no list file is written.
    m_list.SetFileName(m_account.UserID, m_account.POP3Server);
    if (!m_list.Save()) {
      MessageBox(platform::FormatStringResource(kStrNotWritten, {m_list.FilePath()}), kIconError);
      return false;
    }
  }
  SetModified(false);
  return true;
}

// The sheet works on its own copy of the account, and its map page is given the address of that
// copy. The caller takes m_account back only after OK, so cancelling drops the edits made to the
// copy.
CPullwickPropertySheet::CPullwickPropertySheet(const CPullwickAccount& account)
    : CPropertySheetModel(kStrPullwickSheet), m_account(account) {
  m_mapPage.SetAccount(&m_account);
  AddPage(m_accountPage);
  AddPage(m_routingPage);
  AddPage(m_leavePage);
  AddPage(m_mapPage);
}

// ------------------------------------------------------ Pullwick accounts

CPullwickPage::CPullwickPage(unsigned templateId) : CPropertyPageModel(templateId, kStrPullwickAccounts) {
  AddCheck(kEnabled, kStrPullwickEnabled);
  AddField(FieldDesc{.id = kList,
                     .kind = FieldKind::kColumns,
                     .columnTitles = {kStrPullwickUser, kStrPullwickServer, kStrPullwickDeliverTo},
                     .wide = true});
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kEdit, kStrEdit, 1);
  AddButton(kRemove, kStrRemove, 1);
  SetApplyOnKillActive(true);
}

bool CPullwickPage::OnInitDialog() {
  m_list.Load();
  m_accounts.clear();
  // The accounts are copied out of the list, so adding, editing and removing act on m_accounts
  // alone until OnApply.
  for (int i = 0; i < m_list.GetCount(); ++i) m_accounts.push_back(*m_list.GetAt(i));
  State(kEnabled).check = m_list.IsEnabled() != 0 ? 1 : 0;
  Refresh(kEnabled);
  EnableField(kList, m_list.IsEnabled() != 0);
  ShowRows();
  return true;
}

void CPullwickPage::ShowRows() {
  FieldState& s = State(kList);
  s.rows.clear();
  for (const CPullwickAccount& a : m_accounts) s.rows.push_back({a.UserID, a.POP3Server, a.DeliverTo});
  s.selections.clear();
  s.selection = -1;
  Refresh(kList);
  // Edit and Remove go off together with the cleared selection; OnFieldChanged turns them on again
  // when a row is chosen.
  EnableField(kEdit, false);
  EnableField(kRemove, false);
}

void CPullwickPage::OnFieldChanged(int id) {
  if (id == kEnabled) EnableField(kList, State(kEnabled).check != 0);
  if (id == kList) {
    const bool selected = FirstSelection(State(kList)) >= 0;
    EnableField(kEdit, selected);
    EnableField(kRemove, selected);
    // A selection alone changes nothing.
    return;
  }
  CPropertyPageModel::OnFieldChanged(id);
}

// Expects Context() to be non-null, which OnButton has checked before calling. A row of -1,
// meaning nothing is chosen, returns without opening the sheet.
void CPullwickPage::EditAccount(int row) {
  if (row < 0 || row >= static_cast<int>(m_accounts.size())) return;
  CPullwickPropertySheet sheet(m_accounts[static_cast<size_t>(row)]);
  if (Context()->DoModal(sheet) != kIdOk) return;
  m_accounts[static_cast<size_t>(row)] = sheet.m_account;
  ShowRows();
  SetModified(true);
}

void CPullwickPage::OnButton(int id) {
  if (Context() == nullptr) return;
  const int row = FirstSelection(State(kList));
  if (id == kAdd) {
    CPullwickPropertySheet sheet;
    if (Context()->DoModal(sheet) != kIdOk) return;
    m_accounts.push_back(sheet.m_account);
    ShowRows();
    SetModified(true);
  } else if (id == kEdit) {
    EditAccount(row);
  } else if (id == kRemove) {
    if (row < 0 || row >= static_cast<int>(m_accounts.size())) return;
    m_accounts.erase(m_accounts.begin() + row);
    ShowRows();
    SetModified(true);
  }
}

bool CPullwickPage::OnApply() {
  // Only Apply writes "Pullwick.dat": a Cancel of the sheet leaves it as it
  // was.
  CPullwickAccountList list;
  list.SetEnabled(State(kEnabled).check != 0 ? 1 : 0);
  for (const CPullwickAccount& a : m_accounts) list.Add(a);
  if (!list.Save()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {list.FilePath()}), kIconError);
    return false;
  }
  m_list = list;
  SetModified(false);
  return true;
}

// ---------------------------------------------------------------- sheet

CInOutPropertySheet::CInOutPropertySheet() : CPropertySheetModel(kStrInOutSheet) {
  // The pages are members of the sheet, so edits that a page has not yet applied, such as the
  // changed rows of the Get hosts page, last no longer than the sheet itself.
  AddPage(m_connection);
  AddPage(m_delivery);
  AddPage(m_getHosts);
  AddPage(m_pullwick);
  AddPage(m_schedule);
}

}  // namespace console

// console/shell/first_time_wizard.cpp - the first-time set-up wizard.
#include "console/shell/first_time_wizard.h"

#include <arpa/inet.h>

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/server_control.h"
#include "console/pages/setup_resources.h"
#include "core/common/md5_text.h"
#include "core/common/text_conversions.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/string_resources.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_tables.h"

namespace console {

namespace {

// Walks an administrator through the first set-up, one page at a time, and stores each page's part
// as it is left with Next. A page's Next handler pulls the control values into members with
// UpdateData, checks them, writes settings or the store, and returns kWizardNeighbour to move on
// or kWizardStay to remain. The base page supplies the button set and the plain moves for pages
// that store nothing. The sheet fixes the order of the pages, and the functions at the end open it
// only when the local store has no domain.
std::string Text(unsigned id) { return platform::LoadStringResource(id); }

constexpr unsigned kBackNext = kWizardButtonBack | kWizardButtonNext;

}  // namespace

// ------------------------------------------------------------ common page

CFirstTimeWizPage::CFirstTimeWizPage(unsigned templateId, unsigned captionId, unsigned buttons)
    : CCWizardPage(templateId, captionId, kBmpWizard), m_buttons(buttons) {
  // Every page's Help (and F1) opens the wizard's section of the README.
  SetHasHelp();
}

bool CFirstTimeWizPage::OnSetActive() {
  // Set at each activation, because the buttons belong to the sheet: going Back from the last page
  // has to turn Finish into Next again.
  if (Sheet() != nullptr) Sheet()->SetWizardButtons(m_buttons);
  return CCWizardPage::OnSetActive();
}

int CFirstTimeWizPage::OnWizardNext() {
  // The result is dropped, so a failed check does not hold the page here. Pages that must refuse
  // bad input override this and return kWizardStay.
  UpdateData(true);
  return kWizardNeighbour;
}

int CFirstTimeWizPage::OnWizardBack() {
  UpdateData(true);
  return kWizardNeighbour;
}

bool CFirstTimeWizPage::OnWizardFinish() {
  UpdateData(true);
  return true;
}

// ------------------------------------------------------------- step 1, 2

CFirstTimeWizPage1::CFirstTimeWizPage1() : CFirstTimeWizPage(kDlgFirstTime1, kCapFirstTime1, kWizardButtonNext) {
  AddLabel(kIntro, kStrFirstTimeWelcome);
  AddButton(kChecklist, kStrFirstTimeChecklistButton);
}

bool CFirstTimeWizPage1::OnInitDialog() {
  CFirstTimeWizPage::OnInitDialog();
  // Cancel stays off until the connection page's OnInitDialog enables it, so the password and
  // domain steps are first walked through without it.
  if (Sheet() != nullptr) Sheet()->EnableCancel(false);
  return true;
}

void CFirstTimeWizPage1::OnButton(int id) {
  if (id != kChecklist || Context() == nullptr) return;
  // Decision: there is no print service here: the checklist that comes
  // with the program ("checklist.txt" in its folder, not the current
  // folder's) is shown in a box, from where it can be read and printed
  // from the file; a missing one is said with what it would have listed.
  const std::string path = Context()->ProgramPath("checklist.txt");
  std::string text, error;
  // An empty file is treated like one that could not be read, so the box always has something to
  // show.
  if (platform::ReadWholeFile(path, 64 * 1024, text, error) != platform::WholeFileRead::kRead || text.empty()) {
    MessageBox(platform::FormatStringResource(kStrFirstTimeChecklistMissing, {path}), kIconExclamation);
    return;
  }
  MessageBox(text, kIconInformation);
}

CFirstTimeWizPage2::CFirstTimeWizPage2() : CFirstTimeWizPage(kDlgFirstTime2, kCapFirstTime2, kBackNext) {
  AddLabel(kIntro, kStrFirstTimeSteps);
}

// ---------------------------------------------------------- step 3 password

CFirstTimeWizPage4::CFirstTimeWizPage4() : CFirstTimeWizPage(kDlgFirstTime4, kCapFirstTime4, kBackNext) {
  AddLabel(kIntro, kStrFirstTimePasswordIntro);
  AddEdit(kPassword, kStrPassword, kMaxPassword, FieldKind::kPassword);
  AddEdit(kConfirm, kStrConfirm, kMaxPassword, FieldKind::kPassword);
}

void CFirstTimeWizPage4::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kPassword, m_password);
  // The limit of 15 counts the text as typed, blanks included, since trimming comes later in
  // OnWizardNext. The confirmation needs no check of its own: it has to equal the password once
  // both are trimmed.
  DDV_MaxChars(dx, m_password, kMaxPassword);
  DDX_Text(dx, kConfirm, m_confirm);
}

int CFirstTimeWizPage4::OnWizardNext() {
  UpdateData(true);
  // The login compares the MD5 text of the trimmed entry, so the password
  // is stored trimmed too: blanks around it would never log in.
  std::string password = m_password;
  std::string confirm = m_confirm;
  // Copies are trimmed, so the members keep what was typed. "  secret " and "secret" then count as
  // equal, and a password of blanks only becomes empty and is refused below.
  TrimText(password);
  TrimText(confirm);
  if (password.empty()) {
    MessageBoxId(kStrNoAdminPassword, kIconExclamation);
    SetFocusField(kPassword);
    return kWizardStay;
  }
  // The comparison is case-sensitive: "Abc" and "abc" differ. Focus goes to the confirmation, as
  // that is the field to retype.
  if (password != confirm) {
    MessageBoxId(kStrPasswordsDiffer, kIconExclamation);
    SetFocusField(kConfirm);
    return kWizardStay;
  }
  char digest[255] = {};
  // The chain stops at the first failure: without a digest nothing is written, and Administrator
  // is written only after AdminType went through. MD5HexString reports success with 0, the two
  // writers with true.
  if (MD5HexString(password.c_str(), digest, sizeof digest) != 0 || !WriteSettingNumber("General", "AdminType", 0) ||
      !WriteSettingText("General", "Administrator", digest)) {
    MessageBoxId(kStrSettingNotWritten, kIconError);
    return kWizardStay;
  }
  return kWizardNeighbour;
}

// ------------------------------------------------------------ step 4 domain

CFirstTimeWizPage5::CFirstTimeWizPage5() : CFirstTimeWizPage(kDlgFirstTime5, kCapFirstTime5, kBackNext) {
  AddLabel(kIntro, kStrFirstTimeDomainIntro);
  AddEdit(kDomain, kStrDomainName, 255);
}

void CFirstTimeWizPage5::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kDomain, m_domain);
  // The checks run only while Next has set m_validate. Exchanges made on Back or on activation
  // then take the text without complaint, even when it is blank.
  if (m_validate) {
    DDV_NotEmpty(dx, m_domain, 1, kStrFirstTimeBlankDomain);
    // This check can also rewrite m_domain: a name with letters beyond ASCII comes back in its
    // "xn--" form, and that form is what StoreDomain and SetPrimaryDomain receive.
    DDV_DomainName(dx, m_domain, kDomainNameWidth);
  }
}

bool CFirstTimeWizPage5::OnSetActive() {
  m_validate = 0;
  return CFirstTimeWizPage::OnSetActive();
}

int CFirstTimeWizPage5::OnWizardBack() {
  // Cleared before the base call, because that call runs the exchange and would otherwise still
  // apply the checks of an earlier Next.
  m_validate = 0;
  return CFirstTimeWizPage::OnWizardBack();
}

int CFirstTimeWizPage5::OnWizardNext() {
  m_validate = 1;
  // A refused name is said once, by its check, and the page stays.
  if (!UpdateData(true)) return kWizardStay;
  TrimText(m_domain);
  if (!StoreDomain()) {
    SetFocusField(kDomain);
    return kWizardStay;
  }
  // Reached only once the store holds the domain, so a failed store write leaves the primary
  // domain setting alone. The server addresses come after it because they are built from that
  // name, as in postmaster@ the domain.
  SetPrimaryDomain(m_domain);
  InitServerAddresses();
  return kWizardNeighbour;
}

bool CFirstTimeWizPage5::StoreDomain() {
  StorePtr store = Context() != nullptr ? Context()->OpenStore() : StorePtr();
  if (!store) {
    MessageBoxId(kStrFirstTimeNoStore, kIconError);
    return false;
  }
  // Decision: the wizard adds one domain however often Next is pressed
  // here: a domain of that name that is there already is taken as it is,
  // and the domain this wizard added before is renamed when the
  // administrator came back and changed the name.
  StoreHold<CMessageDomain> existing(store.get(), store->FindDomain(m_domain));
  if (existing) {
    // Remembering the ID lets a later pass rename this domain instead of adding a second one. An
    // ID already remembered is kept.
    if (m_addedDomain == 0) m_addedDomain = existing->GetID();
    return true;
  }
  // Example: "example.test" was added, then the administrator goes back and types "other.test".
  // The name is not found, but the remembered ID is, so that domain is renamed. If the ID no
  // longer leads to a domain, control falls through and a new one is added.
  if (m_addedDomain != 0) {
    StoreHold<CMessageDomain> earlier(store.get(), store->FindDomain(m_addedDomain));
    if (earlier) {
      earlier->SetName(m_domain);
      // A return of 0 means failure here, as it does for AddDomain below. Returning false then
      // keeps the page open.
      if (store->ReplaceDomain(earlier.get(), true) == 0) {
        MessageBox(platform::FormatStringResource(kStrFirstTimeDomainNotAdded, {m_domain}), kIconError);
        return false;
      }
      Context()->StoreChanged();
      return true;
    }
  }
  StoreHold<CMessageDomain> domain(store.get(), store->NewDomain());
  if (!domain) {
    MessageBox(platform::FormatStringResource(kStrFirstTimeDomainNotAdded, {m_domain}), kIconError);
    return false;
  }
  domain->SetName(m_domain);
  if (store->AddDomain(domain.get()) == 0) {
    MessageBox(platform::FormatStringResource(kStrFirstTimeDomainNotAdded, {m_domain}), kIconError);
    return false;
  }
  // Taken only after AddDomain succeeded, so a failed attempt leaves m_addedDomain as it was and
  // the next press tries again.
  m_addedDomain = domain->GetID();
  Context()->StoreChanged();
  return true;
}

// -------------------------------------------------------- step 5 connection

CFirstTimeWizPage6::CFirstTimeWizPage6()
    : CFirstTimeWizPage(kDlgFirstTime6, kCapFirstTime6, kBackNext), m_access(ProcessDialupAccess()) {
  AddLabel(kIntro, kStrFirstTimeConnectionIntro);
  AddField(FieldDesc{.id = kDirect, .kind = FieldKind::kRadio, .labelId = kStrFirstTimeDirect, .group = 1});
  AddField(FieldDesc{.id = kDialup, .kind = FieldKind::kRadio, .labelId = kStrFirstTimeDialup, .group = 1});
  AddField(FieldDesc{.id = kEntry, .kind = FieldKind::kDropList, .labelId = kStrFirstTimeEntry});
  AddCheck(kUseProxy, kStrFirstTimeUseProxy);
  AddEdit(kProxy, kStrFirstTimeProxyHost, 255);
  AddEdit(kProxyPort, kStrFirstTimeProxyPort, 5, FieldKind::kNumber);
}

void CFirstTimeWizPage6::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kUseProxy, m_useProxy);
  DDX_CBString(dx, kEntry, m_entry);
  // The third argument switches the check on: an entry is demanded only for dial-up, and the proxy
  // host and port below only when the proxy is used.
  DDV_NotEmpty(dx, m_entry, m_dialup, kStrMimeTypeEmpty);
  DDX_Text(dx, kProxy, m_proxy);
  DDV_NotEmpty(dx, m_proxy, m_useProxy, kStrMimeTypeEmpty);
  DDX_Text(dx, kProxyPort, m_proxyPort);
  DDV_MinMaxInt(dx, m_proxyPort, 0, 65535);
  // Port 0 passes the range check above, so it needs its own refusal. It is still accepted while
  // the proxy is off.
  DDV_NotEqualValue(dx, static_cast<uint32_t>(m_proxyPort), 0, m_useProxy, kStrMimeTypeEmpty);
}

bool CFirstTimeWizPage6::OnInitDialog() {
  CFirstTimeWizPage::OnInitDialog();
  if (Sheet() != nullptr) Sheet()->EnableCancel(true);
  // The members of m_access may be empty functions, and calling an empty std::function throws, so
  // each is tested before its call.
  m_rasLoaded = m_access.isLoaded && m_access.isLoaded();
  std::vector<std::string> entries;
  if (m_rasLoaded) {
    if (m_access.entries) entries = m_access.entries();
    if (m_entry.empty() && m_access.defaultEntry) m_entry = m_access.defaultEntry();
  }
  // With no entries the selection is -1. Otherwise it is the first row unless m_entry matches
  // another: for "first" and "isp" with "isp" as the default, chosen becomes 1.
  int chosen = entries.empty() ? -1 : 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == m_entry) chosen = static_cast<int>(i);
  FieldState& list = State(kEntry);
  list.items = entries;
  list.selection = chosen;
  list.text = chosen >= 0 ? entries[static_cast<size_t>(chosen)] : std::string();
  // Without the dial-up service its radio button is disabled, so a dial-up choice set earlier must
  // be dropped or Next would still store it.
  if (!m_rasLoaded) m_dialup = 0;
  // DoDataExchange does not cover the two radio buttons. Their checks are derived from m_dialup
  // here and in OnFieldChanged.
  State(kDirect).check = m_dialup == 0 ? 1 : 0;
  State(kDialup).check = m_dialup != 0 ? 1 : 0;
  EnableRules();
  return true;
}

void CFirstTimeWizPage6::EnableRules() {
  EnableField(kDialup, m_rasLoaded);
  EnableField(kEntry, m_rasLoaded && m_dialup != 0);
  // Read from the control and not from m_useProxy, which is only brought up to date by UpdateData.
  const bool proxy = State(kUseProxy).check != 0;
  EnableField(kProxy, proxy);
  EnableField(kProxyPort, proxy);
  Refresh(kAllFields);
}

void CFirstTimeWizPage6::OnFieldChanged(int id) {
  // Only a button that has become checked changes m_dialup; the one being cleared is ignored.
  if (id == kDirect && State(kDirect).check) m_dialup = 0;
  if (id == kDialup && State(kDialup).check) m_dialup = 1;
  if (id == kDirect || id == kDialup || id == kUseProxy) {
    // Both marks are set again from m_dialup, so exactly one of the two is checked whatever the
    // click did.
    State(kDirect).check = m_dialup == 0 ? 1 : 0;
    State(kDialup).check = m_dialup != 0 ? 1 : 0;
    EnableRules();
  }
  CFirstTimeWizPage::OnFieldChanged(id);
}

int CFirstTimeWizPage6::OnWizardNext() {
  if (!UpdateData(true)) return kWizardStay;
  // The writes stop at the first failure, and those already made stay. The page stays too, and
  // pressing Next again writes all five from the start.
  const bool written = WriteSettingNumber("Connection", "Dialup", m_dialup) &&
                       WriteSettingText("Connection", "RASEntry", m_entry) &&
                       WriteSettingNumber("Connection", "UseProxy", m_useProxy) &&
                       WriteSettingText("Connection", "Proxy", m_proxy) &&
                       WriteSettingNumber("Connection", "ProxyPort", m_proxyPort);
  if (!written) {
    MessageBoxId(kStrSettingNotWritten, kIconError);
    return kWizardStay;
  }
  return kWizardNeighbour;
}

// ------------------------------------------------------- step 6 name servers

CFirstTimeWizPage9::CFirstTimeWizPage9() : CFirstTimeWizPage(kDlgFirstTime9, kCapFirstTime9, kBackNext) {
  AddLabel(kIntro, kStrFirstTimeDnsIntro);
  AddField(FieldDesc{.id = kList, .kind = FieldKind::kListBox, .labelId = kStrFirstTimeDnsList, .wide = true});
  AddButton(kUp, kStrFirstTimeMoveUp, 1);
  AddButton(kDown, kStrFirstTimeMoveDown, 1);
  AddButton(kRemove, kStrRemove, 1);
  AddEdit(kEntry, kStrFirstTimeDnsEntry, 15);
  AddButton(kAdd, kStrAdd, 2);
}

bool CFirstTimeWizPage9::OnInitDialog() {
  CFirstTimeWizPage::OnInitDialog();
  m_servers.clear();
  for (int i = 1; i <= kMaxServers; ++i) {
    std::string value;
    // Reading stops at the first missing value, while an empty one is only skipped. With DNS1 set,
    // DNS2 empty and DNS3 set the list has two servers; with DNS2 missing it has one.
    if (!ReadSettingTextInto("Delivery", "DNS" + std::to_string(i), value)) break;
    if (!value.empty()) m_servers.push_back(value);
  }
  ShowList(-1);
  return true;
}

void CFirstTimeWizPage9::ShowList(int selection) {
  FieldState& list = State(kList);
  list.items = m_servers;
  list.selection = selection;
  // OnButton looks at selections before selection, so both are set to the same row. A selection of
  // -1 leaves selections empty.
  list.selections.clear();
  if (selection >= 0) list.selections.push_back(selection);
  Refresh(kList);
}

void CFirstTimeWizPage9::OnButton(int id) {
  const FieldState& list = State(kList);
  int selected = list.selections.empty() ? list.selection : list.selections.front();
  if (id == kAdd) {
    std::string text = State(kEntry).text;
    TrimText(text);
    in_addr parsed{};
    // The dotted form only, and never the all-ones address (the platform's
    // parser gives that for a failure).
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1 || parsed.s_addr == 0xFFFFFFFFu) {
      MessageBoxId(kStrFirstTimeNotAnAddress, kIconExclamation);
      SetFocusField(kEntry);
      return;
    }
    if (static_cast<int>(m_servers.size()) >= kMaxServers) {
      MessageBox(platform::FormatStringResource(kStrFirstTimeTooManyServers, {kMaxServers}), kIconExclamation);
      return;
    }
    m_servers.push_back(text);
    SetFieldText(kEntry, "");
    // The new server goes to the end, so the index of the selected row still points to the same
    // server.
    ShowList(selected);
    return;
  }
  // Remove, Up and Down all index m_servers, so having no selection, or one beyond the end, ends
  // here before the erase and the swaps.
  if (selected < 0 || selected >= static_cast<int>(m_servers.size())) return;
  if (id == kRemove) {
    // The row after it is chosen next (the one before when it was last).
    m_servers.erase(m_servers.begin() + selected);
    // Removing row 2 of three gives min(2, 1) = 1, the new last row. Removing the only row gives
    // min(0, -1) = -1, which means no selection.
    ShowList(std::min(selected, static_cast<int>(m_servers.size()) - 1));
    return;
  }
  if (id == kDown && selected + 1 < static_cast<int>(m_servers.size())) {
    std::swap(m_servers[size_t(selected)], m_servers[size_t(selected + 1)]);
    // The selection moves along with the server, so pressing the button repeatedly carries the
    // same one further.
    ShowList(selected + 1);
  }
  if (id == kUp && selected > 0) {
    std::swap(m_servers[size_t(selected)], m_servers[size_t(selected - 1)]);
    ShowList(selected - 1);
  }
}

int CFirstTimeWizPage9::OnWizardNext() {
  UpdateData(true);
  // The values read and the values written are the same ones: "DNS1" to
  // "DNS99", every one of them removed before the list is written.
  for (int i = 1; i <= kMaxServers; ++i) {
    const std::string name = "DNS" + std::to_string(i);
    // Without this, a list cut from five servers to three would leave DNS4 and DNS5 behind, and
    // the next read would take them in again.
    RegDeleteSettingValue("Delivery", name.c_str());
  }
  for (size_t i = 0; i < m_servers.size() && i < size_t(kMaxServers); ++i) {
    // Names are numbered without gaps, index 0 as "DNS1", because OnInitDialog stops reading at
    // the first missing one.
    if (!WriteSettingText("Delivery", "DNS" + std::to_string(i + 1), m_servers[i])) {
      MessageBoxId(kStrSettingNotWritten, kIconError);
      return kWizardStay;
    }
  }
  return kWizardNeighbour;
}

// ---------------------------------------------- step 7 accounts and pickup

namespace {

// The Pullwick account list page, run as a dialog of its own.
class CPullwickDialogSheet : public CPropertySheetModel {
 public:
  // The page is added in the constructor body, by which time the member m_page has been
  // constructed.
  CPullwickDialogSheet() : CPropertySheetModel(kCapFirstTime7) { AddPage(m_page); }
  CPullwickPage m_page{kDlgFirstTimePullwick};
};

}  // namespace

CFirstTimeWizPage7::CFirstTimeWizPage7() : CFirstTimeWizPage(kDlgFirstTime7, kCapFirstTime7, kBackNext) {
  AddLabel(kIntro, kStrFirstTimeAccountsIntro);
  AddButton(kPullwick, kStrFirstTimePullwickButton, 1);
  AddButton(kPickup, kStrFirstTimePickupButton, 1);
}

void CFirstTimeWizPage7::OnButton(int id) {
  if (Context() == nullptr) return;
  if (id == kPullwick) {
    CPullwickDialogSheet sheet;
    // The result is not needed: the account page stores its own list.
    Context()->DoModal(sheet);
    return;
  }
  if (id != kPickup) return;
  CSMTPPickup dialog(true, kDlgFirstTimePickup);
  // The dialog keeps its own way of resolving a name unless one was set on this page.
  if (m_resolve) dialog.m_resolve = m_resolve;
  if (Context()->DoModal(dialog) != kIdOk) return;
  // One Get host, the last one entered: the list is saved with it alone.
  CSMTPGetHostList hosts;
  // The list is not loaded first, so saving it replaces the hosts stored before.
  hosts.Add(dialog.m_record);
  if (!hosts.Save()) {
    MessageBoxId(kStrSettingNotWritten, kIconError);
    return;
  }
  // Called only after the save went through; a cancelled dialog or a failed save has returned
  // already.
  Context()->Server().ConnectionModuleInit();
}

// ------------------------------------------------------------ step 8, sheet

CFirstTimeWizPage8::CFirstTimeWizPage8()
    : CFirstTimeWizPage(kDlgFirstTime8, kCapFirstTime8, kWizardButtonBack | kWizardButtonFinish) {
  AddLabel(kIntro, kStrFirstTimeDone);
}

CFirstTimeWizSheet::CFirstTimeWizSheet() {
  // This order is the order of the steps. It does not follow the class numbers: page 9, the name
  // servers, comes before page 7, the accounts.
  AddPage(m_page1);
  AddPage(m_page2);
  AddPage(m_page4);
  AddPage(m_page5);
  AddPage(m_page6);
  AddPage(m_page9);
  AddPage(m_page7);
  AddPage(m_page8);
}

std::string CFirstTimeWizSheet::HelpLocation() const { return ConsoleHelpSection("the-first-time-wizard"); }

bool StoreNeedsFirstTimeWizard(CConsoleContext& context) {
  // Tested before the store is opened, so a Remote console never opens one for this question.
  if (context.IsRemote()) return false;
  StorePtr store = context.OpenStore();
  if (!store) return false;
  StoreHold<CMessageDomain> first(store.get(), store->GetFirstDomain());
  return !first;
}

bool RunFirstTimeWizardIfNeeded(CConsoleContext& context) {
  if (!StoreNeedsFirstTimeWizard(context)) return false;
  context.Server().Log(2, Text(kStrFirstTimeLog));
  CFirstTimeWizSheet sheet;
  context.DoModal(sheet);  // the result is not used: each page stored its part
  // True says that the wizard was shown, not that it was completed: a cancelled run gives true as
  // well.
  return true;
}

}  // namespace console

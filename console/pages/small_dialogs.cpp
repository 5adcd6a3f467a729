// console/pages/small_dialogs.cpp - the shared small dialogs.
#include "console/pages/small_dialogs.h"

#include <algorithm>
#include <fstream>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/ui_dispatch.h"
#include "core/common/address_text.h"
#include "core/common/ip_range_list.h"
#include "core/common/password_cipher.h"
#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/socket.h"
#include "platform/string_resources.h"
#include "protocols/dns_cache.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

namespace {

// Gives the console its small shared dialogs, from passwords, addresses and hosts to folder, MIME
// type and IP range choices, notices and progress windows. A constructor lays out the fields,
// opening the dialog fills them from the members, and OK reads them back, checks them and ends the
// dialog. A failed check returns early, which leaves the dialog open for another try. The caller
// reads the result from the members after kIdOk. Status and progress windows are shown modeless
// instead, and CNotifyThread passes its window work to the UI thread through posted tasks that
// share one state object.
std::string Trimmed(std::string text) {
  TrimText(text);
  return text;
}

// Sizes are compared first because std::equal reads b for the whole length of a. The casts are
// needed since tolower is undefined for negative char values.
bool EqualsNoCaseAscii(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Without withCancel the dialog gets the OK button alone, for windows that are only acknowledged.
void AddOkCancel(CDialogModel& dialog, bool withCancel) {
  dialog.AddButton(kIdOk, kStrOk, 100);
  if (withCancel) dialog.AddButton(kIdCancel, kStrCancel, 100);
}

// ------------------------------------------------------------- passwords

CPasswordConfirmDlg::CPasswordConfirmDlg() : CDialogModel(kDlgPasswordConfirm, kCapPasswordConfirm) {
  // The limit of 15 is repeated in DoDataExchange; change both together, or the field takes a text
  // that the exchange then refuses.
  AddEdit(kFieldText1, kStrNewPassword, 15, FieldKind::kPassword);
  AddEdit(kFieldText2, kStrConfirm, 15, FieldKind::kPassword);
  AddOkCancel(*this);
}

void CPasswordConfirmDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldText1, m_password);
  DDV_MaxChars(dx, m_password, 15);
  DDX_Text(dx, kFieldText2, m_confirm);
  DDV_MaxChars(dx, m_confirm, 15);
}

// Blanks around the entries do not count: " abc" and "abc" agree. Letter case does, and two empty
// entries are equal and accepted, so a caller that needs a password must check for one.
void CPasswordConfirmDlg::OnOK() {
  if (!UpdateData(true)) return;
  TrimText(m_password);
  TrimText(m_confirm);
  if (m_password != m_confirm) {
    MessageBoxId(kStrPasswordsDiffer, kIconExclamation);
    SetFocusField(kFieldText1);
    return;
  }
  EndDialog(kIdOk);
}

CAccountPasswordDlg::CAccountPasswordDlg() : CDialogModel(kDlgAccountPassword, kCapAccountPassword) {
  AddEdit(kFieldText1, kStrAccount);
  AddEdit(kFieldText2, kStrPassword, 0, FieldKind::kPassword);
  AddEdit(kFieldText3, kStrConfirm, 0, FieldKind::kPassword);
  AddCheck(kFieldCheck, kStrSavePassword);
  AddOkCancel(*this);
}

bool CAccountPasswordDlg::OnInitDialog() {
  if (!m_stored.empty()) {
    std::string plain;
    // The deciphered password goes into both members, so pressing OK without touching them passes
    // the comparison. If deciphering fails, both keep what the caller gave them.
    if (DecryptPassword(m_stored, plain)) {
      m_password = plain;
      m_confirm = plain;
    }
  }
  // The save-password box is only for callers that set m_showCheck.
  ShowField(kFieldCheck, m_showCheck);
  return CDialogModel::OnInitDialog();
}

void CAccountPasswordDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldText1, m_account);
  DDX_Text(dx, kFieldText2, m_password);
  DDX_Text(dx, kFieldText3, m_confirm);
  // Turns back to the password field before the comparison, since the confirmation was the field
  // exchanged last.
  dx.PrepareField(kFieldText2);
  DDV_SameText(dx, m_password, m_confirm, 1, kStrPasswordsDiffer);
  DDX_Check(dx, kFieldCheck, m_check);
}

void CAccountPasswordDlg::OnOK() {
  if (!UpdateData(true)) return;
  std::string stored;
  // Enciphered into a local string first: on failure m_stored keeps its former value and the
  // dialog stays open.
  if (!EncryptPassword(m_password, stored)) {
    LogWrite(kLogError, "The account password could not be enciphered");
    return;
  }
  m_stored = stored;
  EndDialog(kIdOk);
}

// ---------------------------------------------------------- address pairs

CAddressPairDlg::CAddressPairDlg() : CDialogModel(kDlgAddressPair, kCapAddressPair) {
  AddEdit(kFieldText1, kStrUserPart);
  AddEdit(kFieldText2, kStrDomainPart);
  AddOkCancel(*this);
}

void CAddressPairDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldText1, m_user);
  DDX_Text(dx, kFieldText2, m_domain);
}

void CAddressPairDlg::OnOK() {
  if (!UpdateData(true)) return;
  const std::string source = !m_user.empty() ? m_user : m_domain;
  std::string box, domain, display;
  ParseAddressText(source, box, domain, display, 0);
  // Without a domain in the parsed text the two entries stay as typed, so a plain user part does
  // not wipe the domain beside it.
  if (!domain.empty()) {
    m_user = box;
    m_domain = domain;
  }
  // One part alone is enough; only two blank parts are refused. The trimming serves this test and
  // does not change the members.
  if (Trimmed(m_user).empty() && Trimmed(m_domain).empty()) {
    MessageBoxId(kStrNoAddress, kIconExclamation);
    SetFocusField(kFieldText1);
    return;
  }
  // Shows the split parts before the wildcard checks, so that the focus they set lands on the
  // field that really holds the faulty part.
  UpdateData(false);
  // Each part may hold one asterisk: "news*" passes, "*news*" does not.
  if (!CharOccursAtMostOnce(m_user, '*')) {
    MessageBoxId(kStrTwoWildcards, kIconExclamation);
    SetFocusField(kFieldText1);
    return;
  }
  if (!CharOccursAtMostOnce(m_domain, '*')) {
    MessageBoxId(kStrTwoWildcards, kIconExclamation);
    SetFocusField(kFieldText2);
    return;
  }
  EndDialog(kIdOk);
}

// ------------------------------------------------------------- addresses

CEmailAddressDlg::CEmailAddressDlg(unsigned templateId, unsigned captionId) : CDialogModel(templateId, captionId) {
  AddEdit(kFieldText1, kStrEmailAddress);
  AddOkCancel(*this);
}

void CEmailAddressDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldText1, m_text);
  // The check does the work as well: it fills m_address from the text. It runs only while saving,
  // so opening the dialog with an empty text raises no message.
  if (dx.IsSaveAndValidate() && !m_address.SetInternetEmailAddress(m_text, 1)) dx.Fail(kStrNoAddress);
}

CResendAddressDlg::CResendAddressDlg() : CEmailAddressDlg(kDlgResendAddress, kCapResendAddress) {}

// ------------------------------------------------------------------ hosts

CHostEntryDlg::CHostEntryDlg(unsigned templateId, unsigned captionId) : CDialogModel(templateId, captionId) {
  AddEdit(kFieldText1, kStrHost);
  AddOkCancel(*this);
}

void CHostEntryDlg::DoDataExchange(CConsoleExchange& dx) { DDX_Text(dx, kFieldText1, m_host); }

int ResolveHostName(const std::string& host) {
  const std::string name = Trimmed(host);
  if (name.empty()) return 0;
  uint32_t address = 0;
  if (ParseDottedIPv4(name, &address)) return 1;
  platform::SocketAddressV4 resolved{};
  return GetDnsCache().Resolve(name, resolved) != 0 ? 1 : 0;
}

CResolvableHostDlg::CResolvableHostDlg() : CHostEntryDlg(kDlgResolvableHost, kCapResolvableHost) {
  // The lookup is a replaceable member, so a caller can put another resolver in place of the DNS
  // cache.
  m_resolve = [](const std::string& host) { return ResolveHostName(host) != 0; };
}

void CResolvableHostDlg::DoDataExchange(CConsoleExchange& dx) {
  // The base exchange must come first, as it loads m_host with the text that is checked below.
  CHostEntryDlg::DoDataExchange(dx);
  // No lookup while the fields are being filled, only when the entry is taken.
  if (!dx.IsSaveAndValidate()) return;
  // The order matters: a blank host or an unset resolver fails before the call, and calling an
  // empty std::function would throw.
  if (Trimmed(m_host).empty() || !m_resolve || !m_resolve(m_host)) dx.Fail(kStrHostUnresolved);
}

// --------------------------------------------------------- list entries

CListEntriesDlg::CListEntriesDlg() : CDialogModel(kDlgListEntries, kCapListEntries) {
  AddField(FieldDesc{.id = kFieldList1, .kind = FieldKind::kDropList, .labelId = kStrPullwickAccount});
  AddOkCancel(*this);
}

bool CListEntriesDlg::OnInitDialog() {
  // Decision: the Pullwick account list is not built yet; its owner gives
  // the display texts through m_accounts (none by default).
  std::vector<std::string> names;
  if (m_accounts) names = m_accounts();
  SetFieldItems(kFieldList1, std::move(names));
  return CDialogModel::OnInitDialog();
}

// The result is the chosen entry's text, not its index.
void CListEntriesDlg::DoDataExchange(CConsoleExchange& dx) { DDX_CBString(dx, kFieldList1, m_entry); }

// ---------------------------------------------------------- select folder

CSelectFolderDlg::CSelectFolderDlg() : CDialogModel(kDlgSelectFolder, kCapSelectFolder) {
  AddField(FieldDesc{.id = kFieldList1, .kind = FieldKind::kTree, .labelId = kStrMailboxes, .wide = true});
  AddOkCancel(*this);
}

// Flattens domains, boxes and folders into one node list in which each node names its parent's
// index, -1 for a domain. A box with two folders in the first domain gives nodes 0 (parent -1), 1
// (parent 0), 2 and 3 (parent 1). m_items grows in step with the nodes, and OnOK relies on that
// when it uses the selected index on it.
bool CSelectFolderDlg::OnInitDialog() {
  m_items.clear();
  std::vector<TreeNode> nodes;
  // Without a context or an open store the tree stays empty and OK does nothing.
  StorePtr store = Context() != nullptr ? Context()->OpenStore() : nullptr;
  if (store) {
    StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
    while (domain) {
      // The index is taken before the node is added, so it is the domain's own place and serves
      // its boxes as parent.
      const int domainNode = static_cast<int>(nodes.size());
      nodes.push_back(TreeNode{-1, domain->GetName(), m_items.size()});
      // Zero ids mark the level: no box id means a domain row, a box id without a folder id means
      // a box row.
      m_items.push_back(Item{domain->GetID(), 0, 0});
      StoreHold<CMessageBox> box(store.get(), domain->GetFirstBox());
      while (box) {
        const int boxNode = static_cast<int>(nodes.size());
        nodes.push_back(TreeNode{domainNode, box->GetBox(), m_items.size()});
        m_items.push_back(Item{domain->GetID(), box->GetID(), 0});
        StoreHold<CMessageFolder> folder(store.get(), box->GetFirstFolder());
        while (folder) {
          nodes.push_back(TreeNode{boxNode, folder->GetName(), m_items.size()});
          m_items.push_back(Item{domain->GetID(), box->GetID(), folder->GetID()});
          if (!box->GetNextFolder(folder.get())) break;
        }
        if (!domain->GetNextBox(box.get())) break;
      }
      if (!store->GetNextDomain(domain.get())) break;
    }
  }
  State(kFieldList1).nodes = std::move(nodes);
  return CDialogModel::OnInitDialog();
}

void CSelectFolderDlg::OnOK() {
  const int selected = State(kFieldList1).selection;
  if (selected < 0 || static_cast<size_t>(selected) >= m_items.size()) return;
  const Item& item = m_items[static_cast<size_t>(selected)];
  // A domain is no valid target, so OK leaves the dialog open. A box row is accepted, with
  // m_folderId 0 telling the caller that no folder was picked.
  if (item.boxId == 0) return;
  m_domainId = item.domainId;
  m_boxId = item.boxId;
  m_folderId = item.folderId;
  EndDialog(kIdOk);
}

// ------------------------------------------------------------ MIME types

CMimeTypeListDlg::CMimeTypeListDlg() : CDialogModel(kDlgMimeTypeList, kCapMimeTypeList) {
  AddField(FieldDesc{.id = kFieldList1, .kind = FieldKind::kListBox, .labelId = kStrChosenTypes, .multiSelect = true});
  AddButton(kFieldAdd, kStrAdd, 1);
  AddButton(kFieldRemove, kStrRemove, 1);
  AddField(FieldDesc{.id = kFieldList2, .kind = FieldKind::kListBox, .labelId = kStrAvailableTypes, .multiSelect = true});
  AddEdit(kFieldText1, kStrNewType);
  AddEdit(kFieldText2, kStrNewTypeExtensions);
  AddButton(kFieldNewType, kStrNewTypeButton, 2);
  AddOkCancel(*this);
}

// A file set by the caller goes first, then the one in the program's folder. Without a context the
// bare name is used, relative to the working directory.
std::string CMimeTypeListDlg::FilePath() const {
  if (!m_fileName.empty()) return m_fileName;
  return Context() != nullptr ? Context()->ProgramPath("mime_type.dat") : "mime_type.dat";
}

bool CMimeTypeListDlg::OnInitDialog() {
  std::vector<std::string> available;
  std::ifstream in(FilePath());  // a missing file is an empty list
  std::string line;
  while (std::getline(in, line)) {
    // A leftover carriage return would keep the line from matching a chosen type, as the
    // comparison below is exact.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) available.push_back(line);
  }
  std::vector<std::string> chosen;
  for (const std::string& type : m_types) {
    // Chosen types are listed even if the file no longer has them; those it has are taken out of
    // the available list, so a type is not offered twice.
    chosen.push_back(type);
    auto exact = std::find(available.begin(), available.end(), type);
    if (exact != available.end()) available.erase(exact);
  }
  SetFieldItems(kFieldList1, std::move(chosen));
  SetFieldItems(kFieldList2, std::move(available));
  return CDialogModel::OnInitDialog();
}

// Moves the selected rows to the end of the other list. Going down from the highest index keeps
// the lower ones valid while rows are erased. With rows 1 and 3 of a, b, c, d selected, d goes
// first, then b, so they arrive in reverse order.
void CMimeTypeListDlg::Move(int from, int to) {
  FieldState& source = State(from);
  std::vector<int> selected = source.selections;
  std::sort(selected.begin(), selected.end());
  std::vector<std::string> moved;
  // From the last selected index down to the first.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (*it < 0 || static_cast<size_t>(*it) >= source.items.size()) continue;
    moved.push_back(source.items[static_cast<size_t>(*it)]);
    source.items.erase(source.items.begin() + *it);
  }
  // The old indexes would now point at other rows.
  source.selections.clear();
  source.selection = -1;
  FieldState& target = State(to);
  for (const std::string& item : moved) target.items.push_back(item);
  Refresh(from);
  Refresh(to);
}

void CMimeTypeListDlg::AddNewType() {
  const std::string type = Trimmed(State(kFieldText1).text);
  if (type.empty()) {
    MessageBoxId(kStrMimeTypeEmpty, kIconExclamation);
    SetFocusField(kFieldText1);
    return;
  }
  // The entry has the form of a line in the type file: type, one blank, extensions. Without
  // extensions the blank stays at the end, and later comparisons include it.
  const std::string entry = type + " " + Trimmed(State(kFieldText2).text);
  FieldState& available = State(kFieldList2);
  // An identical entry is removed and added again, so it stands once, at the end.
  auto exact = std::find(available.items.begin(), available.items.end(), entry);
  if (exact != available.items.end()) available.items.erase(exact);
  available.items.push_back(entry);
  Refresh(kFieldList2);
  // Appended to the type file unless a line holds it already (any case).
  const std::string path = FilePath();
  // The file is changed as soon as the type is added, whatever button closes the dialog later. The
  // scan runs in its own block so that both reading streams are closed before the file is opened
  // for appending.
  bool present = false;
  bool endsWithNewline = true;
  {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (EqualsNoCaseAscii(line, entry)) present = true;
    }
    std::ifstream tail(path, std::ios::binary | std::ios::ate);
    if (tail && tail.tellg() > 0) {
      tail.seekg(-1, std::ios::end);
      // Looks at the last byte, because an entry appended to an unterminated line would merge with
      // it. For a missing or empty file the flag stays true and no blank line is written first.
      endsWithNewline = tail.get() == '\n';
    }
  }
  if (present) return;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!endsWithNewline) out << "\r\n";
  out << entry << "\r\n";
  // Flushed here so that a failed write shows in the stream's state on the next line. The entry
  // stays in the available list even then.
  out.flush();
  if (!out) LogWrite(kLogError, "The MIME type file " + path + " cannot be written");
}

void CMimeTypeListDlg::OnButton(int id) {
  if (id == kFieldAdd) Move(kFieldList2, kFieldList1);
  if (id == kFieldRemove) Move(kFieldList1, kFieldList2);
  if (id == kFieldNewType) AddNewType();
}

void CMimeTypeListDlg::OnOK() {
  // m_types is replaced only here, so cancelling drops all moves between the lists.
  m_types = State(kFieldList1).items;
  EndDialog(kIdOk);
}

// -------------------------------------------------------------- IP ranges

CIpRangeDlg::CIpRangeDlg() : CDialogModel(kDlgIpRange, kCapIpRange) {
  AddEdit(kFieldText1, kStrRangeStart, 0, FieldKind::kIpAddress);
  AddEdit(kFieldText2, kStrRangeEnd, 0, FieldKind::kIpAddress);
  AddOkCancel(*this);
}

void CIpRangeDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldText1, m_start);
  DDX_Text(dx, kFieldText2, m_end);
}

void CIpRangeDlg::OnOK() {
  if (!UpdateData(true)) return;
  TrimText(m_start);
  TrimText(m_end);
  if (m_end.empty()) m_end = m_start;
  uint32_t address = 0;
  // Decision: a range whose ends are not addresses (or reversed) is refused
  // here, where the administrator can mend it, rather than dropped when the
  // list is loaded.
  if (!ParseDottedIPv4(m_start, &address)) {
    MessageBoxId(kStrNoAddress, kIconExclamation);
    SetFocusField(kFieldText1);
    return;
  }
  // The start has passed its own check by now, so a refusal here puts the focus on the end.
  if (!IpRangeIsOrdered(m_start, m_end)) {
    MessageBoxId(kStrNoAddress, kIconExclamation);
    SetFocusField(kFieldText2);
    return;
  }
  EndDialog(kIdOk);
}

CIpRangeListDlg::CIpRangeListDlg() : CDialogModel(kDlgIpRangeList, kCapIpRangeList) {
  AddField(FieldDesc{.id = kFieldList1,
                     .kind = FieldKind::kColumns,
                     .labelId = kStrRanges,
                     .multiSelect = true,
                     .columnTitles = {kStrRangeStart, kStrRangeEnd},
                     .wide = true});
  AddButton(kFieldAdd, kStrAdd, 1);
  AddButton(kFieldRemove, kStrRemove, 1);
  AddOkCancel(*this);
}

bool CIpRangeListDlg::OnInitDialog() {
  FieldState& list = State(kFieldList1);
  list.rows.clear();
  // The buttons work on these rows, not on m_ranges, so cancelling leaves the caller's ranges as
  // they were.
  for (const auto& [start, end] : m_ranges) list.rows.push_back({start, end});
  return CDialogModel::OnInitDialog();
}

void CIpRangeListDlg::OnButton(int id) {
  FieldState& list = State(kFieldList1);
  if (id == kFieldAdd && Context() != nullptr) {
    CIpRangeDlg range;
    // A new range goes to the top of the list. Leaving the range dialog by anything but OK adds
    // nothing.
    if (Context()->DoModal(range) == kIdOk) list.rows.insert(list.rows.begin(), {range.m_start, range.m_end});
  } else if (id == kFieldRemove) {
    std::vector<int> selected = list.selections;
    std::sort(selected.begin(), selected.end());
    // From the highest index down, so that erasing a row does not shift those still to be erased.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
      if (*it >= 0 && static_cast<size_t>(*it) < list.rows.size()) list.rows.erase(list.rows.begin() + *it);
    }
    list.selections.clear();
    list.selection = -1;
  }
  Refresh(kFieldList1);
}

void CIpRangeListDlg::OnOK() {
  // Every row is kept, also rows that share a start.
  m_ranges.clear();
  for (const auto& row : State(kFieldList1).rows) {
    // A row without both columns is skipped, since its end could not be read.
    if (row.size() >= 2) m_ranges.emplace_back(row[0], row[1]);
  }
  EndDialog(kIdOk);
}

// ------------------------------------------------------------ info, notice

CInfoDlg217::CInfoDlg217() : CDialogModel(kDlgInfo, kCapInfo) {
  AddField(FieldDesc{.id = kFieldIcon, .kind = FieldKind::kIcon}).state.number = kTrayIcon;
  AddLabel(kFieldLabel, kStrAboutText);
  // The program's version, as the build gives it.
  AddLabel(kFieldText1, 0).state.text = FormatVersionString();
  AddOkCancel(*this, false);
}

CNoticeDlg::CNoticeDlg() : CDialogModel(kDlgNotice, kCapNotice) {
  AddField(FieldDesc{.id = kFieldIcon, .kind = FieldKind::kIcon});
  AddField(FieldDesc{.id = kFieldLabel, .kind = FieldKind::kLabel, .wide = true});
  AddCheck(kFieldCheck, kStrDontShowAgain);
  AddOkCancel(*this, false);
}

bool CNoticeDlg::OnInitDialog() {
  ReadSettingNumberInto("UI", m_key, m_dontShow);
  State(kFieldIcon).number = static_cast<int32_t>(m_iconId);
  ShowField(kFieldIcon, m_iconId != 0);
  SetFieldText(kFieldLabel, m_text);
  State(kFieldCheck).check = m_dontShow != 0 ? 1 : 0;
  return true;
}

// The check mark is stored in either state, so clearing it brings the notice back. Without a key
// nothing is remembered.
void CNoticeDlg::OnOK() {
  m_dontShow = State(kFieldCheck).check;
  if (!m_key.empty()) WriteSettingNumber("UI", m_key, m_dontShow);
  EndDialog(kIdOk);
}

// Asks the setting under the key first and returns 0 without opening anything if the user has
// switched this notice off. Otherwise it returns what the dialog ended with.
int ShowNoticeDlg(CConsoleContext& context, const std::string& text, const std::string& key, unsigned iconId) {
  int32_t off = 0;
  ReadSettingNumberInto("UI", key, off);
  if (off != 0) return 0;
  CNoticeDlg dialog;
  dialog.m_text = text;
  dialog.m_key = key;
  dialog.m_iconId = iconId;
  return context.DoModal(dialog);
}

// --------------------------------------------------------- connect status

CConnectStatusDlg::CConnectStatusDlg() : CDialogModel(kDlgConnectStatus, kCapConnectStatus) {
  AddField(FieldDesc{.id = kFieldIcon, .kind = FieldKind::kIcon});
  AddField(FieldDesc{.id = kFieldLabel, .kind = FieldKind::kLabel, .wide = true});
  AddOkCancel(*this, false);
}

// Only notes the icon and the button caption; OnInitDialog applies them, so call this before the
// window is shown.
void CConnectStatusDlg::Create(unsigned iconId, unsigned captionId) {
  m_iconId = iconId;
  m_buttonCaptionId = captionId;
}

bool CConnectStatusDlg::OnInitDialog() {
  State(kFieldIcon).number = static_cast<int32_t>(m_iconId);
  // The button keeps the template's caption (OK) unless another is named.
  if (m_buttonCaptionId != 1) SetFieldText(kIdOk, platform::LoadStringResource(m_buttonCaptionId));
  return true;
}

void CConnectStatusDlg::SetStatusText(const std::string& text) { SetFieldText(kFieldLabel, text); }

void CConnectStatusDlg::OnOK() {
  m_pressed.store(true);
  EndDialog(kIdOk);
}

// State shared by the owner and its posted tasks. Each task holds a reference, so it may still run
// after the CNotifyThread is gone. The flags are atomic because IsPressed and Close use them
// without the mutex.
struct CNotifyThread::Shared {
  std::mutex mutex;  // guards dialog
  std::unique_ptr<CConnectStatusDlg> dialog;
  std::atomic<bool> pressed{false};
  std::atomic<bool> closed{false};
};

CNotifyThread::CNotifyThread() : m_shared(std::make_shared<Shared>()) {}

CNotifyThread::~CNotifyThread() { Close(); }

// Returns at once; the window is built later on the UI thread. The context is kept as a plain
// pointer, so it must outlive the posted task and the window.
void CNotifyThread::Start(CConsoleContext& context, const std::string& text, unsigned iconId, unsigned captionId) {
  std::shared_ptr<Shared> shared = m_shared;
  CConsoleContext* ctx = &context;
  PostToUiThread([shared, ctx, text, iconId, captionId] {
    // Close may have been called before this task got its turn; then no window may appear, as
    // nothing would take it down.
    if (shared->closed.load()) return;
    auto dialog = std::make_unique<CConnectStatusDlg>();
    dialog->Create(iconId, captionId);
    dialog->SetContext(ctx);
    dialog->SetFieldText(kFieldLabel, text);
    CConnectStatusDlg* raw = dialog.get();
    // Runs for any ending, whatever the result, so closing the window counts as pressed too. The
    // listener holds the shared state that in turn owns the dialog; Close breaks this ring by
    // moving the dialog out.
    dialog->SetEndListener([shared](int) { shared->pressed.store(true); });
    {
      std::scoped_lock lock(shared->mutex);
      shared->dialog = std::move(dialog);
    }
    // Shown after the lock is released, through the raw pointer because ownership has moved to the
    // shared state.
    ctx->Ui().ShowModeless(*raw);
  });
}

void CNotifyThread::SetStatusText(const std::string& text) {
  std::shared_ptr<Shared> shared = m_shared;
  PostToUiThread([shared, text] {
    std::scoped_lock lock(shared->mutex);
    // Without a window, before it is built or after Close, the text is dropped.
    if (shared->dialog) shared->dialog->SetStatusText(text);
  });
}

bool CNotifyThread::IsPressed() const { return m_shared->pressed.load(); }

void CNotifyThread::Close() {
  // The exchange lets only the first call through, so the destructor may follow an explicit Close.
  if (m_shared->closed.exchange(true)) return;
  std::shared_ptr<Shared> shared = m_shared;
  PostToUiThread([shared] {
    std::unique_ptr<CConnectStatusDlg> dialog;
    {
      std::scoped_lock lock(shared->mutex);
      // Moved out under the lock but ended outside it, so the mutex is not held while the end
      // listener runs. The local pointer then destroys the dialog when this task ends, on the UI
      // thread.
      dialog = std::move(shared->dialog);
    }
    // A window the user has already closed is not ended a second time.
    if (dialog && !dialog->IsEnded()) dialog->EndDialog(kIdCancel);
  });
}

// ----------------------------------------------------------- copy progress

CCopyProgressDlg::CCopyProgressDlg() : CDialogModel(kDlgCopyProgress, kCapCopyProgress) {
  AddField(FieldDesc{.id = kFieldText1, .kind = FieldKind::kLabel, .wide = true});
  AddField(FieldDesc{.id = kFieldText2, .kind = FieldKind::kLabel, .wide = true});
}

// Reopen comes before showing so that the same object can be used for another copy. The window is
// modeless and works on this object, which must therefore live as long as it is shown.
void CCopyProgressDlg::Create(CConsoleContext& context) {
  SetContext(&context);
  Reopen();
  context.Ui().ShowModeless(*this);
}

// A null leaves that line as it is, so a caller can update one alone; an empty string clears it.
void CCopyProgressDlg::SetTexts(const char* first, const char* second) {
  if (first != nullptr) SetFieldText(kFieldText1, first);
  if (second != nullptr) SetFieldText(kFieldText2, second);
}

}  // namespace console

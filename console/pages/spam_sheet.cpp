// console/pages/spam_sheet.cpp - the spam-control sheet's pages.
#include "console/pages/spam_sheet.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/spam_resources.h"
#include "console/pages/transport_resources.h"
#include "console/server_control.h"
#include "core/common/ascii_case.h"
#include "core/common/ip_range_list.h"
#include "core/common/text_conversions.h"
#include "platform/string_resources.h"
#include "protocols/refused_hosts.h"
#include "store/message_box.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

namespace {

constexpr const char* kKillListFile = "B0000001.killlist";
constexpr const char* kDenyFile = "denyip.dat";
constexpr const char* kSenderAllowFile = "fromallowlist.dat";
constexpr const char* kSenderRefuseFile = "fromrefuselist.dat";

std::string WithoutAt(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '@'), text.end());
  TrimText(text);
  return text;
}

// The selected rows of a list field, highest first, so that erasing them
// one after another keeps the others' indexes.
std::vector<int> SelectedRowsDown(const FieldState& state) {
  std::vector<int> rows = state.selections;
  if (rows.empty() && state.selection >= 0) rows.push_back(state.selection);
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

template <typename Row>
bool EraseSelected(std::vector<Row>& rows, const FieldState& state) {
  bool erased = false;
  for (int row : SelectedRowsDown(state)) {
    if (row < 0 || row >= static_cast<int>(rows.size())) continue;
    rows.erase(rows.begin() + row);
    erased = true;
  }
  return erased;
}

void ShowRangeRows(FieldState& state, const std::vector<std::pair<std::string, std::string>>& ranges) {
  state.rows.clear();
  for (const auto& [start, end] : ranges) state.rows.push_back({start, end});
  state.selections.clear();
  state.selection = -1;
}

std::string PairText(const std::string& box, const std::string& domain) { return box + "@" + domain; }

// "a.b.c.d" of an address in network order.
std::string DottedFromNetwork(uint32_t address) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return FormatDottedIPv4(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
}

}  // namespace

// ------------------------------------------------------------ spam word

CSpamWordDlg::CSpamWordDlg() : CDialogModel(kDlgSpamWord, kStrSpamWordDialog) {
  AddEdit(kWord, kStrSpamWord, 255);
  AddOkCancel(*this);
}

void CSpamWordDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kWord, m_word);
  DDV_MaxChars(dx, m_word, 255);
}

void CSpamWordDlg::OnOK() {
  if (!UpdateData(true)) return;
  // Decision: a word is one line of the list: an empty one would match
  // every message, so it is refused.
  TrimText(m_word);
  if (m_word.empty()) {
    MessageBoxId(kStrSpamWordEmpty, kIconExclamation);
    SetFocusField(kWord);
    return;
  }
  EndDialog(kIdOk);
}

// ------------------------------------------------- spam words, kill list

CSpamCtrlPage::CSpamCtrlPage() : CPropertyPageModel(kDlgSpamCtrlPage, kStrSpamWordsPage) {
  AddField(FieldDesc{.id = kWords, .kind = FieldKind::kListBox, .labelId = kStrSpamWords, .wide = true});
  AddButton(kAddWord, kStrAdd, 1);
  AddButton(kRemoveWord, kStrRemove, 1);
  AddField(FieldDesc{.id = kSenders, .kind = FieldKind::kListBox, .labelId = kStrKillList, .wide = true});
  AddButton(kAddSender, kStrAdd, 2);
  AddButton(kRemoveSender, kStrRemove, 2);
}

bool CSpamCtrlPage::OnInitDialog() {
  CPropertyPageModel::OnInitDialog();
  if (Context() == nullptr) return true;
  m_killList.m_fileName = Context()->SpoolPath(kKillListFile);
  m_killList.Load();
  ShowSenders();
  // The word file is named by the in-box's id; the in-box goes back to the
  // store at once.
  std::string inBoxId;
  if (StorePtr store = Context()->OpenStore()) {
    StoreHold<CMessageBox> inBox(store.get(), store->GetInBox());
    if (inBox) inBoxId = inBox->GetBoxIDAsStr();
  }
  // Decision: without a store there is no in-box to name the file: the
  // word list stays empty and its buttons disabled.
  const bool hasWords = !inBoxId.empty();
  for (int id : {kWords, kAddWord, kRemoveWord}) EnableField(id, hasWords);
  if (!hasWords) return true;
  m_wordFile = Context()->SpoolPath(inBoxId + ".spamscan");
  m_words.SetFileName(m_wordFile);
  m_words.Load();
  // Words found in the in-box are deleted: the action the console sets.
  m_words.SetHeader(kSpamActionDelete, nullptr, 0);
  std::vector<std::string> words;
  std::string word;
  for (bool more = m_words.GetFirst(word); more; more = m_words.GetNext(word)) words.push_back(word);
  SetFieldItems(kWords, std::move(words));
  return true;
}

void CSpamCtrlPage::ShowSenders() {
  std::vector<std::string> rows;
  for (int i = 0; i < m_killList.GetCount(); ++i) {
    std::string box, domain;
    m_killList.GetAt(i, box, domain);
    rows.push_back(PairText(box, domain));
  }
  SetFieldItems(kSenders, std::move(rows));
  State(kSenders).selection = -1;
  State(kSenders).selections.clear();
}

void CSpamCtrlPage::OnFieldChanged(int id) {
  if (id == kWords || id == kSenders) return;  // a selection changes nothing
  CPropertyPageModel::OnFieldChanged(id);
}

void CSpamCtrlPage::AddWord() {
  CSpamWordDlg dlg;
  if (Context()->DoModal(dlg) != kIdOk) return;
  const std::vector<std::string>& shown = State(kWords).items;
  const bool listed = std::any_of(shown.begin(), shown.end(),
                                  [&](const std::string& word) { return EqualsNoCase(word, dlg.m_word); });
  if (listed) return;
  // The word goes into the file at once: Cancel cannot take it back.
  if (!m_words.Add(dlg.m_word)) {
    MessageBox(platform::FormatStringResource(kStrSpamWordNotWritten, {m_wordFile}), kIconError);
    return;
  }
  std::vector<std::string> items = shown;
  items.push_back(dlg.m_word);
  SetFieldItems(kWords, std::move(items));
  if (Sheet() != nullptr) Sheet()->CancelToClose();
  SetModified(true);
}

void CSpamCtrlPage::RemoveWord() {
  const int row = State(kWords).selection;
  std::vector<std::string> items = State(kWords).items;
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  if (!m_words.Remove(items[static_cast<size_t>(row)])) {
    MessageBox(platform::FormatStringResource(kStrSpamWordNotWritten, {m_wordFile}), kIconError);
    return;
  }
  items.erase(items.begin() + row);
  SetFieldItems(kWords, std::move(items));
  State(kWords).selection = -1;
  if (Sheet() != nullptr) Sheet()->CancelToClose();
}

void CSpamCtrlPage::OnButton(int id) {
  if (Context() == nullptr) return;
  switch (id) {
    case kAddWord:
      AddWord();
      return;
    case kRemoveWord:
      RemoveWord();
      return;
    case kAddSender: {
      CAddressPairDlg dlg;
      if (Context()->DoModal(dlg) != kIdOk) return;
      std::string box = WithoutAt(dlg.m_user), domain = WithoutAt(dlg.m_domain);
      // Decision: a pair already listed is shown once (the list refuses it).
      if (m_killList.Add(box, domain) < 0) return;
      break;
    }
    case kRemoveSender: {
      // Decision: the rows follow the list's order, so a row's index names
      // its pair; a pair with an empty box (every box of the domain) is
      // removed as well, which a text split back could not name.
      const int row = State(kSenders).selection;
      std::string box, domain;
      if (!m_killList.GetAt(row, box, domain)) return;
      m_killList.Remove(box, domain);
      break;
    }
    default:
      return;
  }
  ShowSenders();
  SetModified(true);
}

bool CSpamCtrlPage::OnApply() {
  // The words are on disk already; the kill list is written now.
  if (Context() != nullptr && !m_killList.m_fileName.empty() && !m_killList.Save()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {m_killList.m_fileName}), kIconError);
    return false;
  }
  SetModified(false);
  return true;
}

// ---------------------------------------------------------- refused hosts

CConnectionRestrictionsPage::CConnectionRestrictionsPage() : CPropertyPageModel(kDlgRestrictionsPage, kStrRestrictionsPage) {
  AddCheck(kRefuseAnon, kStrRefuseAnon);
  AddField(FieldDesc{.id = kHosts, .kind = FieldKind::kColumns, .labelId = kStrRefusedHosts, .multiSelect = true,
                     .columnTitles = {kStrRefusedHostColumn}, .wide = true});
  AddButton(kAddHost, kStrAdd, 1);
  AddButton(kRemoveHost, kStrRemove, 1);
  AddField(FieldDesc{.id = kRanges, .kind = FieldKind::kColumns, .labelId = kStrDeniedRanges, .multiSelect = true,
                     .columnTitles = {kStrRangeStart, kStrRangeEnd}, .wide = true});
  AddButton(kAddRange, kStrAdd, 2);
  AddButton(kRemoveRange, kStrRemove, 2);
}

bool CConnectionRestrictionsPage::OnInitDialog() {
  CPropertyPageModel::OnInitDialog();
  CRefuseHostList hosts;
  hosts.Load();
  State(kRefuseAnon).check = hosts.m_refuseAnon != 0 ? 1 : 0;
  Refresh(kRefuseAnon);
  m_hosts.clear();
  for (int i = 0; i < hosts.GetCount(); ++i) {
    std::string host;
    if (hosts.GetAt(i, host)) m_hosts.push_back(host);
  }
  m_ranges.clear();
  if (Context() != nullptr) {
    CIpRangeList ranges;
    ranges.SetFileName(Context()->SpoolPath(kDenyFile));
    ranges.Load();
    for (int i = 0; i < ranges.GetCount(); ++i) m_ranges.emplace_back(ranges.GetStartText(i), ranges.GetEndText(i));
  }
  m_changed = 0;
  ShowRows();
  return true;
}

void CConnectionRestrictionsPage::ShowRows() {
  FieldState& hosts = State(kHosts);
  hosts.rows.clear();
  for (const std::string& host : m_hosts) hosts.rows.push_back({host});
  hosts.selections.clear();
  hosts.selection = -1;
  ShowRangeRows(State(kRanges), m_ranges);
  Refresh(kHosts);
  Refresh(kRanges);
}

void CConnectionRestrictionsPage::OnFieldChanged(int id) {
  if (id == kHosts || id == kRanges) return;  // a selection changes nothing
  if (id == kRefuseAnon) m_changed = 1;
  CPropertyPageModel::OnFieldChanged(id);
}

void CConnectionRestrictionsPage::OnButton(int id) {
  if (Context() == nullptr) return;
  switch (id) {
    case kAddHost: {
      CHostEntryDlg dlg;
      if (Context()->DoModal(dlg) != kIdOk) return;
      std::string host = dlg.m_host;
      TrimText(host);
      if (host.empty()) return;  // Decision: an empty name refuses nothing and is not listed
      m_hosts.insert(m_hosts.begin(), host);
      break;
    }
    case kAddRange: {
      CIpRangeDlg dlg;
      if (Context()->DoModal(dlg) != kIdOk) return;
      m_ranges.insert(m_ranges.begin(), {dlg.m_start, dlg.m_end.empty() ? dlg.m_start : dlg.m_end});
      break;
    }
    case kRemoveHost:
      if (!EraseSelected(m_hosts, State(kHosts))) return;
      break;
    case kRemoveRange:
      if (!EraseSelected(m_ranges, State(kRanges))) return;
      break;
    default:
      return;
  }
  m_changed = 1;
  ShowRows();
  SetModified(true);
}

bool CConnectionRestrictionsPage::OnApply() {
  if (m_changed != 0 && Context() != nullptr) {
    CRefuseHostList hosts;
    for (const std::string& host : m_hosts) hosts.Add(host);
    hosts.m_refuseAnon = State(kRefuseAnon).check != 0 ? 1 : 0;
    if (!hosts.Save()) {
      MessageBox(platform::FormatStringResource(kStrNotWritten, {"Refuse"}), kIconError);
      return false;
    }
    CIpRangeList ranges;
    ranges.SetFileName(Context()->SpoolPath(kDenyFile));
    for (const auto& [start, end] : m_ranges) ranges.Add(start, end);
    if (!ranges.Save()) {
      MessageBox(platform::FormatStringResource(kStrNotWritten, {ranges.GetFileName()}), kIconError);
      return false;
    }
    m_changed = 0;
    // The running server's deny lists are read again.
    Context()->Server().ConnectionModuleInit();
  }
  return CPropertyPageModel::OnApply();
}

// ------------------------------------------------------------- senders

CConnectionRestrictions2Page::CConnectionRestrictions2Page() : CPropertyPageModel(kDlgRestrictions2Page, kStrSenderPage) {
  AddCheck(kRequireValid, kStrRequireValidDomain);
  AddField(FieldDesc{.id = kError501, .kind = FieldKind::kRadio, .labelId = kStrError501, .group = 1});
  AddField(FieldDesc{.id = kError451, .kind = FieldKind::kRadio, .labelId = kStrError451, .group = 1});
  AddField(FieldDesc{.id = kExceptions, .kind = FieldKind::kListBox, .labelId = kStrSenderExceptions, .wide = true});
  AddButton(kAddException, kStrAdd, 1);
  AddButton(kRemoveException, kStrRemove, 1);
  AddField(FieldDesc{.id = kRefused, .kind = FieldKind::kListBox, .labelId = kStrRefusedSenders, .wide = true});
  AddButton(kAddRefused, kStrAdd, 2);
  AddButton(kRemoveRefused, kStrRemove, 2);
  BindSetting("SMTP", "RequireValidDomain", m_requireValid);
  BindSetting("SMTP", "RequireValidErrorType", m_errorType);
}

bool CConnectionRestrictions2Page::OnInitDialog() {
  CPropertyPageModel::OnInitDialog();
  State(kRequireValid).check = m_requireValid != 0 ? 1 : 0;
  State(kError501).check = m_errorType == 501 ? 1 : 0;
  State(kError451).check = m_errorType == 501 ? 0 : 1;
  m_exceptions.clear();
  m_refused.clear();
  if (Context() != nullptr) {
    for (auto [file, pairs] : {std::pair{kSenderAllowFile, &m_exceptions}, std::pair{kSenderRefuseFile, &m_refused}}) {
      CBoxRefList list;
      list.m_fileName = Context()->SpoolPath(file);
      list.Load();
      for (const BoxRefEntry& entry : list.Entries()) pairs->emplace_back(entry.box, entry.domain);
    }
  }
  ShowRows();
  ApplyEnableRule();
  Refresh(kAllFields);
  return true;
}

void CConnectionRestrictions2Page::ShowRows() {
  for (auto [id, pairs] : {std::pair{int(kExceptions), &m_exceptions}, std::pair{int(kRefused), &m_refused}}) {
    std::vector<std::string> rows;
    for (const auto& [box, domain] : *pairs) rows.push_back(PairText(box, domain));
    SetFieldItems(id, std::move(rows));
    State(id).selection = -1;
    State(id).selections.clear();
  }
}

void CConnectionRestrictions2Page::ApplyEnableRule() {
  // The reply to a sender whose domain does not exist and its exceptions
  // count only while the check is on.
  EnableFields({kError501, kError451, kExceptions, kAddException, kRemoveException}, State(kRequireValid).check != 0);
}

void CConnectionRestrictions2Page::OnFieldChanged(int id) {
  if (id == kExceptions || id == kRefused) return;  // a selection changes nothing
  if (id == kRequireValid) ApplyEnableRule();
  CPropertyPageModel::OnFieldChanged(id);
}

bool CConnectionRestrictions2Page::AddSender(Pairs& pairs) {
  CAddressPairDlg dlg;
  if (Context()->DoModal(dlg) != kIdOk) return false;
  std::string box = dlg.m_user, domain = dlg.m_domain;
  TrimText(box);
  TrimText(domain);
  // A row is box "@" domain: a stray "@" in either part would make a row
  // that no longer splits back into its pair, so it is refused here, where
  // the administrator sees it.
  if (box.find('@') != std::string::npos || domain.find('@') != std::string::npos) {
    MessageBoxId(kStrSenderRefused, kIconExclamation);
    return false;
  }
  pairs.emplace_back(box, domain);
  return true;
}

void CConnectionRestrictions2Page::OnButton(int id) {
  if (Context() == nullptr) return;
  switch (id) {
    case kAddException:
      if (!AddSender(m_exceptions)) return;
      break;
    case kAddRefused:
      if (!AddSender(m_refused)) return;
      break;
    case kRemoveException:
      if (!EraseSelected(m_exceptions, State(kExceptions))) return;
      break;
    case kRemoveRefused:
      if (!EraseSelected(m_refused, State(kRefused))) return;
      break;
    default:
      return;
  }
  ShowRows();
  SetModified(true);
}

bool CConnectionRestrictions2Page::OnApply() {
  m_requireValid = State(kRequireValid).check != 0 ? 1 : 0;
  m_errorType = State(kError501).check != 0 ? 501 : 451;
  if (!SaveSettings()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {"SMTP"}), kIconError);
    return false;
  }
  if (Context() != nullptr) {
    // The exceptions are kept whether the check is on or not.
    for (auto [file, pairs] : {std::pair{kSenderAllowFile, &m_exceptions}, std::pair{kSenderRefuseFile, &m_refused}}) {
      CBoxRefList list;
      list.m_fileName = Context()->SpoolPath(file);
      for (auto [box, domain] : *pairs) list.Add(box, domain);
      if (!list.Save()) {
        MessageBox(platform::FormatStringResource(kStrNotWritten, {list.m_fileName}), kIconError);
        return false;
      }
    }
  }
  // The server reads these when it starts an SMTP session: no reload.
  SetModified(false);
  return true;
}

// ------------------------------------------------------------- flooding

CDoSPropertyPage::CDoSPropertyPage() : CPropertyPageModel(kDlgDoSPage, kStrFloodPage) {
  AddLabel(kNoServer, kStrFloodNoServer);
  AddEdit(kThreshold, kStrFloodThreshold, 5, FieldKind::kSpin);
  AddField(FieldDesc{.id = kExempt, .kind = FieldKind::kColumns, .labelId = kStrFloodExempt, .multiSelect = true,
                     .columnTitles = {kStrRangeStart, kStrRangeEnd}, .wide = true});
  AddButton(kAddExempt, kStrAdd, 1);
  AddButton(kRemoveExempt, kStrRemove, 1);
  AddField(FieldDesc{.id = kBlocked, .kind = FieldKind::kColumns, .labelId = kStrFloodBlocked, .multiSelect = true,
                     .columnTitles = {kStrFloodAddressColumn, kStrFloodReasonColumn}, .wide = true});
  AddButton(kRelease, kStrFloodRelease, 2);
}

std::string CDoSPropertyPage::ReasonText(uint32_t reason) {
  if (reason >= 1 && reason <= 5) return platform::LoadStringResource(kStrFloodReason1 + (reason - 1));
  if (reason == 100) return platform::LoadStringResource(kStrFloodReason100);
  if (reason == 101) return platform::LoadStringResource(kStrFloodReason101);
  // Decision: any other code is shown by its number.
  return platform::FormatStringResource(kStrFloodReasonOther, {std::to_string(reason)});
}

void CDoSPropertyPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kThreshold, m_threshold);
  if (m_hasServer) DDV_MinMaxInt(dx, m_threshold, 1, 32767);
}

bool CDoSPropertyPage::OnInitDialog() {
  IServerControl::FloodState state;
  // Decision: when the running server cannot be reached (a Remote console
  // without its server) the page says so, shows nothing and writes
  // nothing: no table of this process stands in for the server's.
  m_hasServer = Context() != nullptr && Context()->Server().GetFloodState(state);
  m_threshold = state.threshold;
  m_exempt = state.exempt;
  m_blocked = state.records;
  m_release.clear();
  m_exemptChanged = 0;
  SetRange(kThreshold, 1, 32767);
  CPropertyPageModel::OnInitDialog();
  ShowField(kNoServer, !m_hasServer);
  for (int id : {kThreshold, kExempt, kAddExempt, kRemoveExempt, kBlocked, kRelease}) EnableField(id, m_hasServer);
  ShowRows();
  return true;
}

void CDoSPropertyPage::ShowRows() {
  ShowRangeRows(State(kExempt), m_exempt);
  FieldState& blocked = State(kBlocked);
  blocked.rows.clear();
  for (const auto& [address, reason] : m_blocked) blocked.rows.push_back({DottedFromNetwork(address), ReasonText(reason)});
  blocked.selections.clear();
  blocked.selection = -1;
  Refresh(kExempt);
  Refresh(kBlocked);
}

void CDoSPropertyPage::OnFieldChanged(int id) {
  if (id == kExempt || id == kBlocked) return;  // a selection changes nothing
  CPropertyPageModel::OnFieldChanged(id);
}

void CDoSPropertyPage::OnButton(int id) {
  if (Context() == nullptr || !m_hasServer) return;
  switch (id) {
    case kRelease:
      for (int row : SelectedRowsDown(State(kBlocked))) {
        if (row < 0 || row >= static_cast<int>(m_blocked.size())) continue;
        m_release.push_back(m_blocked[static_cast<size_t>(row)].first);
        m_blocked.erase(m_blocked.begin() + row);
      }
      break;
    case kAddExempt: {
      CIpRangeDlg dlg;
      if (Context()->DoModal(dlg) != kIdOk) return;
      m_exempt.insert(m_exempt.begin(), {dlg.m_start, dlg.m_end.empty() ? dlg.m_start : dlg.m_end});
      m_exemptChanged = 1;
      break;
    }
    case kRemoveExempt:
      if (!EraseSelected(m_exempt, State(kExempt))) return;
      m_exemptChanged = 1;
      break;
    default:
      return;
  }
  ShowRows();
  SetModified(true);
}

bool CDoSPropertyPage::OnApply() {
  if (!m_hasServer || Context() == nullptr) return CPropertyPageModel::OnApply();
  IServerControl::FloodChange change;
  change.release = m_release;
  change.threshold = m_threshold;
  change.exemptChanged = m_exemptChanged != 0;
  change.exempt = m_exempt;
  if (!Context()->Server().ChangeFlood(change)) {
    MessageBoxId(kStrFloodNotChanged, kIconError);
    return false;
  }
  m_release.clear();
  m_exemptChanged = 0;
  return CPropertyPageModel::OnApply();
}

// ------------------------------------------------------------ more spam

CMoreSpamPage::CMoreSpamPage() : CPropertyPageModel(kDlgMoreSpamPage, kStrMoreSpamPage) {
  AddLabel(10, kStrMoreSpamText);
}

// ---------------------------------------------------------------- sheet

CSpamCtrlPropertySheet::CSpamCtrlPropertySheet() : CPropertySheetModel(kStrSpamSheet) {
  AddPage(m_spamPage);
  AddPage(m_restrictions);
  AddPage(m_senders);
  AddPage(m_dos);
  AddPage(m_more);
}

}  // namespace console

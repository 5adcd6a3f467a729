// console/pages/relay_pages.cpp - relay control, block lists, the service
// options and the SMTP transport options.
#include "console/pages/relay_pages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_resources.h"
#include "core/common/ascii_case.h"
#include "core/common/ip_range_list.h"
#include "core/common/text_conversions.h"
#include "core/common/token_string.h"
#include "core/host_utils.h"
#include "core/server_log.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/string_resources.h"
#include "protocols/refused_hosts.h"

namespace console {

namespace {

// The index counts from 0. The block list page reads field 0 of a catalogue line as the list's
// name, field 1 as its description and field 2 as its link. The field is trimmed so that blanks
// beside a comma do not spoil the comparison of names.
std::string CatalogueField(const std::string& line, int n) {
  CTokenString text(line.c_str());
  std::string field = text.GetToken(n, ',').GetString();
  TrimText(field);
  return field;
}

// Reads a text file line by line without the line ends; an unreadable
// file is empty.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  // Binary mode hands over the bytes as they are, so a CR before the line feed survives getline
  // and is taken off below. Files with either kind of line end give the same lines. Empty lines
  // are kept; callers that do not want them skip them.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Orders row numbers from highest to lowest, without duplicates, for erasing by index. For {2, 5,
// 2} the result is {5, 2}: erasing row 5 first leaves row 2 where it was, while the other order
// would shift the later rows and hit the wrong entry. The duplicates must go too, or a second
// erase at 2 would take the row that moved up.
std::vector<int> SortedDown(std::vector<int> rows) {
  std::sort(rows.rbegin(), rows.rend());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

// ------------------------------------------------------------- side files

namespace {

constexpr const char* kStageFolder = "services.staged/";

// Stages of programs that are gone are removed (the folder holds one per
// console that had changes open when it ended).
void SweepDeadStages(const std::string& stages) {
  std::error_code error;
  // The error_code forms do not throw. If the folder does not exist yet, the iterator equals the
  // end and the loop does not run; an error while stepping ends the sweep quietly.
  for (std::filesystem::directory_iterator it(stages, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // strtoul stops at the first character that is no digit, so "1234-2" gives process id 1234. A
    // name without leading digits gives 0 and is left alone.
    const unsigned long pid = std::strtoul(name.c_str(), nullptr, 10);
    // This program's own stages are skipped because another stage object of the same process may
    // still be using its folder. A folder whose process id is in use by a running program also
    // stays.
    if (pid != 0 && pid != platform::CurrentProcessId() && !platform::ProcessExists(static_cast<uint32_t>(pid))) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace

// Works out the stage's folder name but does not create the folder; WritePath does that on the
// first write. The process id keeps two consoles on one store folder apart, and the counter keeps
// two stages of one process apart: the first stage of process 1234 is "services.staged/1234-1/".
// The stages of ended programs are swept first.
CServiceSideFiles::CServiceSideFiles(std::string storeFolder) : m_storeFolder(std::move(storeFolder)) {
  static std::atomic<unsigned> made{0};
  const std::string stages = m_storeFolder + kStageFolder;
  SweepDeadStages(stages);
  m_stage = stages + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(++made) + "/";
}

CServiceSideFiles::~CServiceSideFiles() { Discard(); }

// m_names decides where a name is read. A name without an entry is unchanged and comes from the
// store folder; a name with an entry resolves to the stage, so a sheet opened again sees its own
// pending changes.
std::string CServiceSideFiles::ReadPath(const std::string& name) const {
  auto it = m_names.find(name);
  if (it == m_names.end()) return m_storeFolder + name;
  return StagePath(name);  // a removed name has no staged file
}

// Marks the name as staged before the caller has written anything. A name removed earlier becomes
// staged again, so RemoveGone will no longer delete its file from the store folder. An empty
// result must be checked by callers that would otherwise use it as a path.
std::string CServiceSideFiles::WritePath(const std::string& name) {
  if (!platform::MakeFolderPath(m_stage)) return std::string();
  m_names[name] = State::kStaged;
  return StagePath(name);
}

// The store folder's file stays until RemoveGone. Deleting the staged copy matters because
// ReadPath goes on pointing to that path for a removed name, and an older staged copy would
// otherwise be read as if it were current.
void CServiceSideFiles::Remove(const std::string& name) {
  platform::RemoveFile(StagePath(name));
  m_names[name] = State::kRemoved;
}

bool CServiceSideFiles::Move(const std::string& from, const std::string& to) {
  // Moving a name onto itself must stop here, as the Remove(from) at the end would otherwise mark
  // the file just written as removed.
  if (from == to) return true;
  const std::string source = ReadPath(from);
  if (platform::FileExists(source)) {
    std::string data, error;
    // The contents are copied and not renamed, because the source may be the store folder's own
    // file, which has to stay untouched until the stage is applied. The read is limited to 1 GiB
    // (1 << 30 bytes); if it does not succeed, the move fails before any entry has changed.
    if (platform::ReadWholeFile(source, int64_t{1} << 30, data, error) != platform::WholeFileRead::kRead) return false;
    const std::string target = WritePath(to);
    if (target.empty() || !platform::ReplaceFileContents(target, data, error)) return false;
  } else {
    // With no source file, the target must end up without one as well. Otherwise an older file
    // already stored under the new name would be taken for the moved one.
    Remove(to);
  }
  // The old name is given up last, so a copy that failed above leaves it readable.
  Remove(from);
  return true;
}

// First half of applying a stage; RemoveGone is the second. This half handles the staged names and
// leaves m_names as it is, since RemoveGone still needs the entries marked as removed. Calling
// RemoveGone first would discard the staged files before they reached the store folder.
bool CServiceSideFiles::PutInPlace(std::string& failed) {
  for (const auto& [name, state] : m_names) {
    if (state != State::kStaged) continue;
    // A list written empty leaves no file (its class removes it): nor does
    // the store folder keep one.
    if (!platform::FileExists(StagePath(name))) {
      platform::RemoveFile(m_storeFolder + name);
      continue;
    }
    if (!platform::RenameFile(StagePath(name), m_storeFolder + name)) {
      failed = m_storeFolder + name;
      return false;
    }
  }
  return true;
}

void CServiceSideFiles::RemoveGone() {
  for (const auto& [name, state] : m_names)
    if (state == State::kRemoved) platform::RemoveFile(m_storeFolder + name);
  // Discard clears the names and deletes the stage's folder, which by now should hold nothing that
  // is still wanted.
  Discard();
}

// Also runs from the destructor, so errors from deleting the folder are ignored and not thrown. A
// stage that never wrote anything has no folder, and remove_all accepts that. The object can be
// used again afterwards, as WritePath makes the folder anew.
void CServiceSideFiles::Discard() {
  m_names.clear();
  std::error_code ignored;
  std::filesystem::remove_all(m_stage, ignored);
}

std::string SideFileToRead(CConsoleContext* context, CServiceSideFiles* stage, const std::string& name) {
  if (stage != nullptr) return stage->ReadPath(name);
  return context != nullptr ? context->SpoolPath(name) : name;
}

// With a stage, asking for the path already records the name as staged, so call this only when a
// write follows. Without a stage the path leads straight into the context's spool folder and the
// write takes effect at once.
std::string SideFileToWrite(CConsoleContext* context, CServiceSideFiles* stage, const std::string& name) {
  if (stage != nullptr) return stage->WritePath(name);
  return context != nullptr ? context->SpoolPath(name) : name;
}

void RemoveSideFile(CConsoleContext* context, CServiceSideFiles* stage, const std::string& name) {
  if (stage != nullptr)
    stage->Remove(name);
  else
    platform::RemoveFile(context != nullptr ? context->SpoolPath(name) : name);
}

std::string CServiceRecordPage::SideFileToRead(const std::string& name) {
  // The console:: qualifier is needed: inside the class the plain name finds the one-argument
  // member, which hides the free function.
  return console::SideFileToRead(Context(), m_sideFiles, name);
}

std::string CServiceRecordPage::SideFileToWrite(const std::string& name) {
  return console::SideFileToWrite(Context(), m_sideFiles, name);
}

void CServiceRecordPage::RemoveSideFile(const std::string& name) {
  console::RemoveSideFile(Context(), m_sideFiles, name);
}

// ---------------------------------------------------------- who may relay

CSpamRelayingPage::CSpamRelayingPage() : CServiceRecordPage(kDlgRelayPage, kStrRelayPage) {
  AddCheck(kRestricted, kStrRelayRestricted);
  AddCheck(kLocalUsers, kStrRelayLocalUsers);
  AddCheck(kPopAuth, kStrRelayPopAuth);
  AddCheck(kAuth, kStrRelayAuth);
  AddCheck(kMustAuth, kStrRelayMustAuth);
}

bool CSpamRelayingPage::OnInitDialog() {
  if (const CServiceConfig* r = Record()) {
    State(kRestricted).check = r->m_disableRelaying != 0;
    State(kLocalUsers).check = r->m_requireLocalUserAccount != 0;
    State(kPopAuth).check = r->m_usePopAuthenticatedRelay != 0;
    State(kAuth).check = r->m_requireAuthRelay != 0;
    State(kMustAuth).check = r->m_mustAuth != 0;
  } else {
    // Without a record the page shows relaying as restricted, which also enables the dependent
    // checks in ApplyEnableRules.
    State(kRestricted).check = 1;
  }
  ApplyEnableRules();
  Refresh(kAllFields);
  return true;
}

// The three relay conditions matter only while relaying is restricted, and kMustAuth additionally
// needs kAuth to be checked. Fields that are disabled keep their check, so OnApply still stores
// their values.
void CSpamRelayingPage::ApplyEnableRules() {
  const bool restricted = State(kRestricted).check != 0;
  EnableField(kLocalUsers, restricted);
  EnableField(kPopAuth, restricted);
  EnableField(kAuth, restricted);
  EnableField(kMustAuth, restricted && State(kAuth).check != 0);
}

void CSpamRelayingPage::OnFieldChanged(int id) {
  // The other pages of the sheet see the choice at once.
  if (id == kRestricted)
    if (CServiceConfig* r = Record()) r->m_disableRelaying = State(kRestricted).check != 0 ? 1 : 0;
  ApplyEnableRules();
  CServiceRecordPage::OnFieldChanged(id);
}

bool CSpamRelayingPage::OnApply() {
  if (CServiceConfig* r = Record()) {
    r->m_disableRelaying = State(kRestricted).check != 0 ? 1 : 0;
    r->m_requireLocalUserAccount = State(kLocalUsers).check != 0 ? 1 : 0;
    r->m_usePopAuthenticatedRelay = State(kPopAuth).check != 0 ? 1 : 0;
    r->m_requireAuthRelay = State(kAuth).check != 0 ? 1 : 0;
    r->m_mustAuth = State(kMustAuth).check != 0 ? 1 : 0;
    // The POP-before-SMTP time-out is carried as it is.
  }
  SetModified(false);
  return true;
}

// ---------------------------------------------- approved servers, ranges

CSpamRelaying2Page::CSpamRelaying2Page() : CServiceRecordPage(kDlgRelay2Page, kStrRelay2Page) {
  AddCheck(kUseServers, kStrRelayUseServers);
  AddField(FieldDesc{.id = kServers, .kind = FieldKind::kColumns, .multiSelect = true,
                     .columnTitles = {kStrRelayServerColumn}, .wide = true});
  AddButton(kAddServer, kStrAdd, 1);
  AddButton(kRemoveServer, kStrRemove, 1);
  AddCheck(kUseRanges, kStrRelayUseRanges);
  AddField(FieldDesc{.id = kRanges, .kind = FieldKind::kColumns, .multiSelect = true,
                     .columnTitles = {kStrRangeStart, kStrRangeEnd}, .wide = true});
  AddButton(kAddRange, kStrAdd, 2);
  AddButton(kRemoveRange, kStrRemove, 2);
  // Default test for a new host, where an address of 0 counts as not resolved. It is a public
  // member, so it can be replaced before the add dialog runs.
  m_resolve = [](const std::string& host) { return ResolveHostName(host) != 0; };
}

bool CSpamRelaying2Page::OnInitDialog() {
  const CServiceConfig* r = Record();
  // Without a record the page still opens, with empty lists; ApplyEnableRules then disables its
  // fields.
  if (r == nullptr) return true;
  State(kUseServers).check = r->m_useApprovedServerList != 0;
  State(kUseRanges).check = r->m_useLocalIpRelayList != 0;
  const std::string id = ServiceConfigMakeId(*r);
  // The names are remembered because the record's id can change while the sheet is open. OnApply
  // compares them with the new names to find files left under the old id.
  m_serverFile = id + ".svr";
  m_rangeFile = id + ".ipl";
  // Decision: the server list is read as it stands: a name that does not
  // resolve now stays listed (the server resolves the names when a session
  // starts), so an apply never drops an entry silently.
  CSMTPServerList servers([](const std::string&, platform::SocketAddressV4&) { return 1; });
  servers.SetFileName(SideFileToRead(m_serverFile));
  servers.Load();
  m_servers.clear();
  for (int i = 0; i < servers.GetCount(); ++i) {
    std::string host;
    platform::SocketAddressV4 address;
    if (servers.GetAt(i, host, address)) m_servers.push_back(host);
  }
  CIpRangeList ranges;
  ranges.SetFileName(SideFileToRead(m_rangeFile));
  ranges.Load();
  m_ranges.clear();
  for (int i = 0; i < ranges.GetCount(); ++i) m_ranges.emplace_back(ranges.GetStartText(i), ranges.GetEndText(i));
  ShowRows();
  Refresh(kAllFields);
  return true;
}

// Rebuilds both columns from m_servers and m_ranges. Row i on screen is entry i of its vector,
// which the remove buttons rely on, and the selections are cleared because their row numbers no
// longer fit after a change.
void CSpamRelaying2Page::ShowRows() {
  State(kServers).rows.clear();
  for (const std::string& host : m_servers) State(kServers).rows.push_back({host});
  State(kServers).selections.clear();
  State(kRanges).rows.clear();
  for (const auto& [start, end] : m_ranges) State(kRanges).rows.push_back({start, end});
  State(kRanges).selections.clear();
  Refresh(kServers);
  Refresh(kRanges);
}

// Two levels apply: relaying must be restricted for either check to be usable, and each list with
// its buttons also needs its own check set. The restriction comes from the record because its
// check belongs to another page.
void CSpamRelaying2Page::ApplyEnableRules() {
  const CServiceConfig* r = Record();
  const bool restricted = r != nullptr && r->m_disableRelaying != 0;
  EnableField(kUseServers, restricted);
  EnableField(kUseRanges, restricted);
  const bool servers = restricted && State(kUseServers).check != 0;
  for (int id : {kServers, kAddServer, kRemoveServer}) EnableField(id, servers);
  const bool ranges = restricted && State(kUseRanges).check != 0;
  for (int id : {kRanges, kAddRange, kRemoveRange}) EnableField(id, ranges);
}

// The rules are applied on activation and not just at the start, as the restriction may have been
// switched on the first relay page since this page was last shown.
bool CSpamRelaying2Page::OnSetActive() {
  ApplyEnableRules();
  return true;
}

void CSpamRelaying2Page::OnFieldChanged(int id) {
  ApplyEnableRules();
  if (id == kServers || id == kRanges) return;  // a selection changes nothing
  CServiceRecordPage::OnFieldChanged(id);
}

void CSpamRelaying2Page::OnButton(int id) {
  if (Context() == nullptr) return;
  if (id == kAddServer) {
    // A host is taken only when it resolves (the dialog refuses it with its
    // message otherwise).
    CResolvableHostDlg dlg;
    if (m_resolve) dlg.m_resolve = m_resolve;
    if (Context()->DoModal(dlg) != kIdOk) return;
    m_servers.push_back(dlg.m_host);
  } else if (id == kAddRange) {
    CIpRangeDlg dlg;
    if (Context()->DoModal(dlg) != kIdOk) return;
    m_ranges.insert(m_ranges.begin(), {dlg.m_start, dlg.m_end.empty() ? dlg.m_start : dlg.m_end});
  } else if (id == kRemoveServer) {
    for (int row : SortedDown(State(kServers).selections))
      if (row >= 0 && row < static_cast<int>(m_servers.size())) m_servers.erase(m_servers.begin() + row);
  } else if (id == kRemoveRange) {
    for (int row : SortedDown(State(kRanges).selections))
      if (row >= 0 && row < static_cast<int>(m_ranges.size())) m_ranges.erase(m_ranges.begin() + row);
  } else {
    return;
  }
  ShowRows();
  SetModified(true);
}

bool CSpamRelaying2Page::OnApply() {
  CServiceConfig* r = Record();
  if (r == nullptr || Context() == nullptr) return true;
  r->m_useApprovedServerList = State(kUseServers).check != 0 ? 1 : 0;
  r->m_useLocalIpRelayList = State(kUseRanges).check != 0 ? 1 : 0;
  // The names follow the record's id, which another page may have changed.
  const std::string id = ServiceConfigMakeId(*r);
  const std::string serverFile = id + ".svr", rangeFile = id + ".ipl";
  // The resolver that accepts everything is used here as in OnInitDialog, so names that cannot be
  // resolved at the moment are written back too. The list object is new and not loaded first; its
  // entries come from m_servers alone.
  CSMTPServerList servers([](const std::string&, platform::SocketAddressV4&) { return 1; });
  servers.SetFileName(SideFileToWrite(serverFile));
  for (const std::string& host : m_servers) servers.Add(host);
  CIpRangeList ranges;
  ranges.SetFileName(SideFileToWrite(rangeFile));
  for (const auto& [start, end] : m_ranges) {
    // Ranges are checked as they are added. One that the list refuses is named in the message and
    // the apply stops before either list is saved.
    if (!ranges.Add(start, end)) {
      MessageBox(platform::FormatStringResource(kStrNotWritten, {start + " - " + end}), kIconExclamation);
      return false;
    }
  }
  if (!servers.Save() || !ranges.Save()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {id}), kIconError);
    return false;
  }
  // Files under an old id go once the new ones are written.
  if (!m_serverFile.empty() && m_serverFile != serverFile) RemoveSideFile(m_serverFile);
  if (!m_rangeFile.empty() && m_rangeFile != rangeFile) RemoveSideFile(m_rangeFile);
  m_serverFile = serverFile;
  m_rangeFile = rangeFile;
  SetModified(false);
  return true;
}

// --------------------------------------------------------- relay accounts

CSpamRelaying3Page::CSpamRelaying3Page() : CServiceRecordPage(kDlgRelay3Page, kStrRelay3Page) {
  AddCheck(kUseList, kStrRelayUseAccounts);
  AddField(FieldDesc{.id = kAccounts, .kind = FieldKind::kListBox, .labelId = kStrRelayAccounts, .wide = true});
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kRemove, kStrRemove, 1);
}

bool CSpamRelaying3Page::OnInitDialog() {
  const CServiceConfig* r = Record();
  if (r == nullptr || Context() == nullptr) return true;
  State(kUseList).check = r->m_usePasswordList != 0;
  m_accounts.clear();
  std::vector<std::string> refused;
  for (const std::string& line : ReadLines(SideFileToRead(ServiceConfigMakeId(*r) + ".pwd"))) {
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    // Without a TAB, tab is npos and substr takes the whole line as the name.
    const std::string name = line.substr(0, tab);
    // Decision: the server reads no more than 256 characters of a line;
    // a longer line is refused here, said, and not kept.
    if (line.size() > kMaxLine) {
      refused.push_back(name);
      continue;
    }
    const size_t end = tab == std::string::npos ? std::string::npos : line.find('\t', tab + 1);
    // The password is the text between the first and the second TAB, or up to the end of the line
    // if there is no second. "bob<TAB>XYZ<TAB>more" gives "bob" and "XYZ"; a line with just "bob"
    // gives an empty password. OnApply writes two fields, so a third one is not carried over.
    m_accounts.emplace_back(name, tab == std::string::npos ? std::string()
                                                             : line.substr(tab + 1, end == std::string::npos
                                                                                        ? std::string::npos
                                                                                        : end - tab - 1));
  }
  // The messages wait until the whole file has been read. Refused names are absent from
  // m_accounts, so the next apply writes the file without them.
  for (const std::string& name : refused)
    MessageBox(platform::FormatStringResource(kStrRelayLineTooLong, {name}), kIconExclamation);
  ShowRows();
  Refresh(kUseList);
  return true;
}

// Shows the names but not the passwords. List positions match m_accounts, which the remove button
// relies on, and the selection is reset because the old row may now be another account or none.
void CSpamRelaying3Page::ShowRows() {
  std::vector<std::string> names;
  for (const auto& [name, password] : m_accounts) names.push_back(name);
  SetFieldItems(kAccounts, std::move(names));
  State(kAccounts).selection = -1;
  State(kAccounts).selections.clear();
}

void CSpamRelaying3Page::ApplyEnableRules() {
  const CServiceConfig* r = Record();
  const bool restricted = r != nullptr && r->m_disableRelaying != 0;
  EnableField(kUseList, restricted);
  const bool list = restricted && State(kUseList).check != 0;
  for (int id : {kAccounts, kAdd, kRemove}) EnableField(id, list);
}

bool CSpamRelaying3Page::OnSetActive() {
  ApplyEnableRules();
  SetModified(false);
  return true;
}

void CSpamRelaying3Page::OnFieldChanged(int id) {
  ApplyEnableRules();
  if (id == kAccounts) return;
  CServiceRecordPage::OnFieldChanged(id);
}

void CSpamRelaying3Page::OnButton(int id) {
  if (Context() == nullptr) return;
  if (id == kAdd) {
    CAccountPasswordDlg dlg;
    if (Context()->DoModal(dlg) != kIdOk) return;
    std::string name = dlg.m_account;
    TrimText(name);
    if (name.empty()) return;
    // The comparison ignores case, so "Bob" is refused when "bob" is listed. The dialog closes
    // without a message and the list stays as it is.
    for (const auto& [listed, password] : m_accounts)
      if (EqualsNoCase(listed, name)) return;  // a name listed already: refused
    // A TAB inside the name would split the line in the wrong place on the next load. The length
    // counts name, TAB and stored password: 3 + 1 + 252 = 256 characters still fit, one more does
    // not. The same limit applies in OnInitDialog, so an accepted account can be read back.
    if (name.find('\t') != std::string::npos || name.size() + 1 + dlg.m_stored.size() > kMaxLine) {
      MessageBox(platform::FormatStringResource(kStrRelayLineTooLong, {name}), kIconExclamation);
      return;
    }
    m_accounts.emplace_back(name, dlg.m_stored);
  } else if (id == kRemove) {
    const int row = State(kAccounts).selection;
    if (row < 0 || row >= static_cast<int>(m_accounts.size())) return;
    m_accounts.erase(m_accounts.begin() + row);
  } else {
    return;
  }
  ShowRows();
  SetModified(true);
}

bool CSpamRelaying3Page::OnApply() {
  CServiceConfig* r = Record();
  if (r == nullptr || Context() == nullptr) return true;
  r->m_usePasswordList = State(kUseList).check != 0 ? 1 : 0;
  std::string text;
  // The file is built completely from m_accounts and replaces the old one; an empty list gives an
  // empty text.
  for (const auto& [name, password] : m_accounts) text += name + "\t" + password + "\n";
  const std::string path = SideFileToWrite(ServiceConfigMakeId(*r) + ".pwd");
  // Decision: a file that cannot be written is tried again every pause, a
  // bounded number of times; then the apply is refused with a message.
  std::string error;
  // At least one try is made, even if m_writeTries is 0 or negative. There is no pause before the
  // first try, so the default 20 tries wait 19 times 100 ms, about 1.9 seconds in all, and the
  // calling thread is blocked meanwhile.
  for (int attempt = 0; attempt < std::max(1, m_writeTries); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_writePauseMs));
    if (platform::ReplaceFileContents(path, text, error)) {
      SetModified(false);
      return true;
    }
  }
  LogWrite(kLogError, "The relay accounts could not be written to " + path + ": " + error);
  MessageBox(platform::FormatStringResource(kStrNotWritten, {path}), kIconError);
  return false;
}

// ------------------------------------------------------------ block lists

CMapsRBLPage::CMapsRBLPage() : CServiceRecordPage(kDlgBlockListPage, kStrBlockListPage) {
  AddCheck(kUseLists, kStrBlockListUse);
  // A check list: a click checks or clears one list and keeps the others.
  AddField(FieldDesc{.id = kLists, .kind = FieldKind::kCheckList, .labelId = kStrBlockLists, .wide = true});
  AddLabel(kDescription, 0);
  AddLabel(kLink, 0);
}

bool CMapsRBLPage::OnInitDialog() {
  const CServiceConfig* r = Record();
  // The catalogue's path is m_catalogue if set, else the program folder's file, else the bare name
  // when there is no context.
  const std::string path = !m_catalogue.empty()   ? m_catalogue
                           : Context() != nullptr ? Context()->ProgramPath("antispam.dat")
                                                  : std::string("antispam.dat");
  m_lines.clear();
  for (const std::string& line : ReadLines(path))
    if (!line.empty() && line[0] != '#') m_lines.push_back(line);
  std::vector<int> checked;
  if (r != nullptr) {
    State(kUseLists).check = r->m_notifyPostmasterSpamList != 0;
    for (const std::string& configured : r->m_spamFilters) {
      const std::string name = CatalogueField(configured, 0);
      int found = -1;
      for (size_t i = 0; i < m_lines.size() && found < 0; ++i)
        if (EqualsNoCase(CatalogueField(m_lines[i], 0), name)) found = static_cast<int>(i);
      // Decision: a configured list the catalogue does not have is kept as
      // a row of its own and stays chosen, so an apply never drops it.
      if (found < 0) {
        m_lines.push_back(configured);
        found = static_cast<int>(m_lines.size()) - 1;
      }
      // Two configured entries with the same name lead to the same row, which is checked once.
      if (std::find(checked.begin(), checked.end(), found) == checked.end()) checked.push_back(found);
    }
  }
  std::vector<std::string> names;
  for (const std::string& line : m_lines) names.push_back(CatalogueField(line, 0));
  SetFieldItems(kLists, std::move(names));
  std::sort(checked.begin(), checked.end());
  State(kLists).selections = checked;
  Refresh(kAllFields);
  return true;
}

bool CMapsRBLPage::OnSetActive() {
  const CServiceConfig* r = Record();
  const bool restricted = r != nullptr && r->m_disableRelaying != 0;
  EnableField(kUseLists, restricted);
  EnableField(kLists, restricted);
  return true;
}

void CMapsRBLPage::OnFieldChanged(int id) {
  if (id == kLists) {
    // The lists used are the checked ones; the row chosen shows its
    // description and link, checked or not.
    const int shown = State(kLists).selection;
    // The selection is the row in focus, whereas selections holds the checked rows. The bounds
    // test covers -1, when no row is chosen, and the texts then stay as they were.
    if (shown >= 0 && shown < static_cast<int>(m_lines.size())) {
      SetFieldText(kDescription, CatalogueField(m_lines[static_cast<size_t>(shown)], 1));
      SetFieldText(kLink, CatalogueField(m_lines[static_cast<size_t>(shown)], 2));
    }
  }
  CServiceRecordPage::OnFieldChanged(id);
}

bool CMapsRBLPage::OnApply() {
  CServiceConfig* r = Record();
  if (r == nullptr) return true;
  // Sorted and without duplicates, so the limit counts distinct lists and the record gets them in
  // the order of the rows. The limit is tested before anything is written, so a refused apply
  // leaves the record unchanged.
  std::vector<int> rows = State(kLists).selections;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.size() > static_cast<size_t>(kMaxSpamFilters)) {
    MessageBox(platform::FormatStringResource(kStrBlockListTooMany, {kMaxSpamFilters}), kIconExclamation);
    return false;
  }
  r->m_notifyPostmasterSpamList = State(kUseLists).check != 0 ? 1 : 0;
  r->m_spamFilters.clear();
  for (int row : rows)
    if (row >= 0 && row < static_cast<int>(m_lines.size())) r->m_spamFilters.push_back(m_lines[static_cast<size_t>(row)]);
  SetModified(false);
  return true;
}

// --------------------------------------------------------- POP3 options

CPOP3OptionsPage::CPOP3OptionsPage() : CServiceRecordPage(kDlgPop3Options, kStrPop3Options) {
  AddCheck(kApop, kStrUseApop);
}

bool CPOP3OptionsPage::OnInitDialog() {
  if (const CServiceConfig* r = Record()) State(kApop).check = r->m_useApop != 0;
  Refresh(kApop);
  return true;
}

bool CPOP3OptionsPage::OnApply() {
  if (CServiceConfig* r = Record()) r->m_useApop = State(kApop).check != 0 ? 1 : 0;
  SetModified(false);
  return true;
}

// --------------------------------------------------------- SMTP options

CSMTPOptionsPage::CSMTPOptionsPage() : CServiceRecordPage(kDlgSmtpOptions, kStrSmtpOptions) {
  AddCheck(kUseSize, kStrUseMessageSize);
  AddEdit(kSize, kStrMessageSize, 5, FieldKind::kSpin);
  AddCheck(kNoIdSender, kStrNoIdSender);
  AddCheck(kSendWelcome, kStrSendWelcome);
  AddField(FieldDesc{.id = kWelcome, .kind = FieldKind::kMultiLine, .labelId = kStrWelcomeText, .wide = true});
}

bool CSMTPOptionsPage::OnInitDialog() {
  if (const CServiceConfig* r = Record()) {
    // The record's unsigned values are copied into signed members, the type the data exchange here
    // works with; OnApply casts them back.
    m_useSize = static_cast<int32_t>(r->m_useSmtpMsgSize);
    m_size = static_cast<int32_t>(r->m_smtpMsgSize);
    m_noIdSender = static_cast<int32_t>(r->m_smtpNoIdSender);
    m_sendWelcome = static_cast<int32_t>(r->m_sendSmtpWelcome);
    m_welcomeFile = ServiceConfigMakeId(*r) + ".txt";
    m_welcome.clear();
    if (Context() != nullptr)
      for (const std::string& line : ReadLines(SideFileToRead(m_welcomeFile))) m_welcome += line + "\r\n";
  }
  SetRange(kSize, 1, 64000);
  // The members must be filled and the range set before this call, which brings their values into
  // the fields.
  UpdateData(false);
  EnableField(kSize, m_useSize != 0);
  return true;
}

void CSMTPOptionsPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kUseSize, m_useSize);
  DDX_Text(dx, kSize, m_size);
  DDV_MinMaxInt(dx, m_size, 1, 64000);
  DDX_Check(dx, kNoIdSender, m_noIdSender);
  DDX_Check(dx, kSendWelcome, m_sendWelcome);
  DDX_Text(dx, kWelcome, m_welcome);
}

void CSMTPOptionsPage::OnFieldChanged(int id) {
  if (id == kUseSize) EnableField(kSize, State(kUseSize).check != 0);
  CServiceRecordPage::OnFieldChanged(id);
}

bool CSMTPOptionsPage::OnApply() {
  CServiceConfig* r = Record();
  if (r == nullptr || Context() == nullptr) return true;
  // The values come from the members, not from State, so the fields must have been exchanged into
  // them before this runs.
  r->m_useSmtpMsgSize = static_cast<uint32_t>(m_useSize);
  r->m_smtpMsgSize = static_cast<uint32_t>(m_size);
  r->m_smtpNoIdSender = static_cast<uint32_t>(m_noIdSender);
  r->m_sendSmtpWelcome = static_cast<uint32_t>(m_sendWelcome);
  const std::string file = ServiceConfigMakeId(*r) + ".txt";
  // The old file can go before the new one is written because the text is already held in
  // m_welcome, and the test for different names protects the current file.
  if (!m_welcomeFile.empty() && m_welcomeFile != file) RemoveSideFile(m_welcomeFile);
  m_welcomeFile = file;
  // A welcome file that cannot be written is logged; the apply goes on.
  std::string error;
  const std::string path = SideFileToWrite(file);
  // An empty path means that the stage's folder could not be made. The log therefore names the
  // spool path, which is known in either case.
  if (path.empty() || !platform::ReplaceFileContents(path, m_welcome, error))
    LogWrite(kLogError, "The welcome text could not be written to " + Context()->SpoolPath(file) + ": " + error);
  SetModified(false);
  return true;
}

// ------------------------------------------------ SMTP transport options

CSMTPTransportOptionsPage::CSMTPTransportOptionsPage()
    : CPropertyPageModel(kDlgSmtpTransportOptions, kStrSmtpTransportOptions) {
  AddCheck(kUseRecips, kStrUseRecipsPerMsg);
  AddEdit(kRecips, kStrRecipsPerMsg, 6, FieldKind::kSpin);
  AddCheck(kUseSpoof, kStrUseSpoof);
  AddEdit(kSpoofName, kStrSpoofName, 254);
  AddField(FieldDesc{.id = kAddress, .kind = FieldKind::kDropList, .labelId = kStrTransportAddress});
  AddField(FieldDesc{.id = kTimeout, .kind = FieldKind::kSlider, .labelId = kStrTransportTimeout});
  AddLabel(kTimeoutLabel, 0, false);
  // The bound members are what LoadSettings fills and SaveSettings stores, all in the "SMTP"
  // section, so changing a key here would lose touch with values saved under the old one.
  BindSetting("SMTP", "RecipsPerMsg", m_recips);
  BindSetting("SMTP", "UseRecipsPerMsg", m_useRecips);
  BindSetting("SMTP", "UseSMTPSpoof", m_useSpoof);
  BindSetting("SMTP", "SMTPSpoofName", m_spoofName, 255);
  BindSetting("SMTP", "SMTPIPTransportAddr", m_address, 255);
  BindSetting("SMTP", "TimeoutSMTPTransport", m_timeout);
  m_localAddresses = [] {
    std::vector<std::string> addresses;
    GetLocalAddresses(addresses);
    return addresses;
  };
}

bool CSMTPTransportOptionsPage::OnInitDialog() {
  LoadSettings();
  // Item 0 is a text, not an address, and stands for the first local address. The host's addresses
  // follow from item 1, without duplicates.
  std::vector<std::string> items = {platform::LoadStringResource(kStrFirstLocalAddress)};
  if (m_localAddresses)
    for (const std::string& a : m_localAddresses())
      if (std::find(items.begin(), items.end(), a) == items.end()) items.push_back(a);
  // The search starts at 1 so that the text of item 0 is not compared with an address. If the
  // saved address is empty or not among the host's, item 0 stays chosen.
  int chosen = 0;
  for (size_t i = 1; i < items.size(); ++i)
    if (items[i] == m_address) chosen = static_cast<int>(i);
  State(kAddress).items = items;
  State(kAddress).selection = chosen;
  State(kAddress).text = items[static_cast<size_t>(chosen)];
  SetRange(kRecips, 1, 30000);
  SetRange(kTimeout, 10, 600);
  SetSliderSteps(kTimeout, 60, 50);
  UpdateData(false);
  EnableField(kRecips, m_useRecips != 0);
  EnableField(kSpoofName, m_useSpoof != 0);
  // Must follow UpdateData, as the label is built from the slider's number in the field state.
  SetFieldText(kTimeoutLabel, platform::FormatStringResource(kStrSecondsFormat, {State(kTimeout).number}));
  m_restartNotice = false;
  return true;
}

void CSMTPTransportOptionsPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kUseSpoof, m_useSpoof);
  DDX_Text(dx, kSpoofName, m_spoofName);
  // The order matters: the check is exchanged first, so its current value decides whether the name
  // may be empty. The recipients below work the same way, and the range test is skipped while the
  // limit is off because m_recips may then be -1.
  DDV_NotEmpty(dx, m_spoofName, m_useSpoof, kStrNeedField);
  DDX_Check(dx, kUseRecips, m_useRecips);
  DDX_Text(dx, kRecips, m_recips);
  if (m_useRecips != 0) DDV_MinMaxInt(dx, m_recips, 1, 30000);
  DDX_Slider(dx, kTimeout, m_timeout);
}

void CSMTPTransportOptionsPage::OnFieldChanged(int id) {
  if (id == kUseRecips) EnableField(kRecips, State(kUseRecips).check != 0);
  if (id == kUseSpoof) EnableField(kSpoofName, State(kUseSpoof).check != 0);
  // The notice is just noted here and shown once by OnApply, after the settings have been saved.
  if (id == kAddress) m_restartNotice = true;
  if (id == kTimeout)
    SetFieldText(kTimeoutLabel, platform::FormatStringResource(kStrSecondsFormat, {State(kTimeout).number}));
  CPropertyPageModel::OnFieldChanged(id);
}

bool CSMTPTransportOptionsPage::OnApply() {
  const int chosen = State(kAddress).selection;
  // The address is not part of DoDataExchange and is taken from the list here. Item 0, or no
  // selection, is saved as an empty string, which OnInitDialog turns back into item 0.
  m_address = chosen > 0 && chosen < static_cast<int>(State(kAddress).items.size())
                  ? State(kAddress).items[static_cast<size_t>(chosen)]
                  : std::string();
  if (m_useRecips == 0) m_recips = -1;  // the limit is off
  if (!SaveSettings()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {"SMTP"}), kIconError);
    return false;
  }
  if (m_restartNotice) {
    MessageBoxId(kStrRestartNotice, kIconInformation);
    m_restartNotice = false;
  }
  SetModified(false);
  return true;
}

}  // namespace console

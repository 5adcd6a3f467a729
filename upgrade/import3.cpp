// upgrade/import3.cpp - Import3Thread: an older-generation installation
// (its settings, domains, boxes with their members and side files, list
// and template files and messages) imported into a new store.
//
// Decision: the new store is built in a work folder inside the new
// location ("renwick-import"), whose file "state" says how far the run
// got, and is put in place only at the end: the server's store folder
// (General\SpoolDir) is switched last, and a store the new location held
// before (which the administrator agreed to replace) goes only then. A
// cancel or a failure removes the work folder; a run that was killed
// leaves it, and the next run starts the import again ("importing") or
// finishes putting the store in place ("moving"), the store table last,
// so the location shows no store until every other file is there.
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/path_spec.h"
#include "core/common/text_conversions.h"
#include "core/host_utils.h"
#include "core/list_files.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "protocols/pullwick_accounts.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/message_text.h"
#include "store/ml_members.h"
#include "store/store_hold.h"
#include "store/store_tables.h"
#include "upgrade/renwick_strings.h"
#include "upgrade/store3.h"
#include "upgrade/upgrade_report.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_shell.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kImportWorkFolder = "renwick-import";
constexpr const char* kStateFileName = "state";
constexpr const char* kStateImporting = "importing";
constexpr const char* kStateMoving = "moving";
constexpr const char* kStateWithSettings = " settings";  // SpoolDir is switched at the end
constexpr long kMemberCounterStep = 10;
constexpr long kMessageCounterStep = 50;
constexpr unsigned kListFieldSize = 256;  // every address list of the kind data

int32_t DataInt(const uint8_t* block, unsigned offset) {
  int32_t value = 0;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}
void SetDataInt(uint8_t* block, unsigned offset, int32_t value) { std::memcpy(block + offset, &value, sizeof value); }
double DataDouble(const uint8_t* block, unsigned offset) {
  double value = 0;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}
void SetDataDouble(uint8_t* block, unsigned offset, double value) {
  std::memcpy(block + offset, &value, sizeof value);
}
// A terminated text at the offset, never read past `size` bytes.
std::string DataText(const uint8_t* block, unsigned offset, unsigned size) {
  const char* start = reinterpret_cast<const char*>(block + offset);
  return std::string(start, strnlen(start, size));
}
// Removes `count` bytes at `offset` of the block, the rest moving down and
// zeros filling the end.
void RemoveDataBytes(uint8_t* block, unsigned offset, unsigned count) {
  std::memmove(block + offset, block + offset + count, kStore3BoxDataWidth - offset - count);
  std::memset(block + kStore3BoxDataWidth - count, 0, count);
}

// The files of the table that carries the store's version: put in place
// last, so the location has no store until the rest is there, and removed
// last from a store being replaced, so it stays one until then.
bool IsVersionTableFile(const std::string& name) {
  const std::string prefix = std::string(GetStoreTableLayout(StoreTable::kStore4).name) + ".";
  return name.size() > prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix);
}

// The entries of a folder, the version table's files last; false when the
// folder cannot be read.
bool ListEntries(const std::string& folder, std::vector<fs::path>& entries) {
  std::vector<fs::path> last;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    (IsVersionTableFile(name) ? last : entries).push_back(it->path());
  }
  entries.insert(entries.end(), last.begin(), last.end());
  return !ec;
}

class CImport3 {
 public:
  explicit CImport3(const UpgradeRun& run) : m_run(run), m_report(*run.report) {}
  RunResult Run();

 private:
  void Report(const std::string& text) { m_report.AddLine(text); }
  bool Cancelled() const { return m_run.IsCancelled(); }
  // The abort end: what is held goes with the objects; the report says why.
  RunResult Abort();
  // A fatal error: reported and shown with a stop icon; the caller ends at
  // the abort end.
  void Fatal(const std::string& reason);

  bool OpenNewStore();
  // The work folder's state ("" when there is no state file).
  std::string ReadState() const;
  bool WriteState(const std::string& state);
  bool WorkFolderIsOurs() const;
  bool StartWorkFolder();
  void RemoveWorkFolder();
  bool ClearReplacedStore();
  bool MoveEntry(const std::filesystem::path& from, const std::filesystem::path& target);
  bool PutStoreInPlace();
  RunResult Finish();
  enum class Step { kGoOn, kSkipToBoxes, kAbort };
  Step ImportRegistry();
  bool CopyRegistryTree(const std::string& fromPath, const std::string& toPath, std::string& error);
  void RemoveOldService();
  bool ImportDomains();
  bool ImportDomain(CMessageDomain* domain, ProductKey settingsKey, const std::string& section, bool isPrimary,
                    bool exists);
  bool ImportBoxes();
  // 1 imported, 0 passed over, -1 the abort end.
  int ImportBox(CMessageDomain* domain, CStore3MailBox& old);
  bool FillBox(CMessageBox* box, CStore3MailBox& old, const std::string& domainName);
  bool MoveKindData(CMessageBox* box, const CStore3MailBox& old);
  void WriteList(CMessageBox* box, unsigned offset, const std::string& text);
  bool ImportMembers(CMessageBox* box, const std::string& memberFile);
  bool FixReferences();
  bool FixReference(unsigned type, unsigned offset);
  bool FixDomainTargets();
  bool ImportGroups();
  bool CopyFiles();
  bool ImportMessages();
  bool ImportMessage(CStore3MessageFile& old);
  bool SavePullwickAccounts();
  // A test's abrupt end at a named place.
  void CrashPoint(const std::string& point) const {
    if (m_run.Fault(point) == FaultAction::kCrash) throw FaultAction::kCrash;
  }

  std::string Address(CMessageBox* box) { return box->GetInternetEmailAddress(); }
  double MapBox(uint32_t oldId, bool& found) const {
    auto it = m_boxMap.find(oldId);
    found = it != m_boxMap.end();
    return found ? it->second : 0;
  }

  const UpgradeRun& m_run;
  CUpgradeReport& m_report;
  std::string m_old, m_new;
  std::string m_work;               // where the new store is built
  bool m_replaceExisting = false;   // the new location held a store
  bool m_settingsImported = false;  // the settings were copied: SpoolDir at the end
  StoreRootHold m_store;
  CStore3 m_old3;
  bool m_keepSystem = false;
  std::string m_primaryDomain;
  std::string m_defaultDomain;
  double m_undeliverableTarget = 0;
  std::unordered_map<uint32_t, double> m_boxMap;  // old MSGBOXID -> new box id
  std::set<double> m_importedIds;  // new ids of the boxes made by this run
  std::vector<double> m_domainsByBox;  // domains whose target is an old box id
  long m_boxCount = 0;
  long m_messageCount = 0;
};

RunResult CImport3::Abort() {
  m_store.reset();
  RemoveWorkFolder();
  if (Cancelled()) {
    Report(RenwickText(kStrCancelled));
    return RunResult::kCancelled;
  }
  Report(RenwickText(kStrImportAborted));
  return RunResult::kFailed;
}

void CImport3::Fatal(const std::string& reason) {
  const std::string text = RenwickFormat(kStrFatalError, {reason});
  Report(text);
  m_run.questions->ShowMessage(text, true);
}

bool CImport3::OpenNewStore() {
  {
    StoreRootHold existing(vqGetMessageStore(m_new.c_str()));
    if (!existing) {
      Fatal(RenwickFormat(kStrCannotCreateStore, {m_new}));
      return false;
    }
    if (existing->GetMessageStoreVersion() != 0) {
      if (!m_run.questions->AskYesNo(RenwickFormat(kStrOverwriteStore, {m_new}))) return false;
      // The old store must not go with the folder cleared for the new one.
      if (IsSameOrInside(m_old, m_new)) {
        Report(RenwickFormat(kStrOldInsideNew, {m_old, m_new}));
        return false;
      }
      m_replaceExisting = true;
    }
  }
  if (!StartWorkFolder()) {
    Fatal(RenwickFormat(kStrCannotCreateStore, {m_work}));
    return false;
  }
  m_store.reset(vqGetMessageStore(m_work.c_str()));
  if (!m_store) {
    Fatal(RenwickFormat(kStrCannotCreateStore, {m_new}));
    return false;
  }
  return true;
}

std::string CImport3::ReadState() const {
  std::string text, error;
  const std::string path = m_work + kStateFileName;
  if (platform::ReadWholeFile(path, 256, text, error) != platform::WholeFileRead::kRead) return "";
  TrimText(text);
  return text;
}

bool CImport3::WriteState(const std::string& state) {
  std::string error;
  if (platform::ReplaceFileContents(m_work + kStateFileName, state + "\n", error)) return true;
  Report(RenwickFormat(kStrWriteFailed, {m_work + kStateFileName + " (" + error + ")"}));
  return false;
}

// True when there is no work folder, or one without a state that holds
// nothing but what writing the first state leaves (a run killed at once).
bool CImport3::WorkFolderIsOurs() const {
  std::error_code ec;
  if (!fs::exists(m_work, ec)) return true;
  std::vector<fs::path> entries;
  if (!ListEntries(m_work, entries)) return false;
  for (const fs::path& entry : entries) {
    if (entry.filename().string().rfind(kStateFileName, 0) != 0) return false;
  }
  return true;
}

// A fresh work folder: one left by a killed import is removed first.
bool CImport3::StartWorkFolder() {
  std::error_code ec;
  if (fs::exists(m_work, ec)) {
    Report(RenwickFormat(kStrImportRestarted, {m_new}));
    RemoveWorkFolder();
    if (fs::exists(m_work, ec)) {
      Report(RenwickFormat(kStrRemoveFailed, {m_work}));
      return false;
    }
  }
  std::string error;
  if (!platform::MakeFolderPath(m_work, &error)) {
    Report(RenwickFormat(kStrWriteFailed, {m_work + " (" + error + ")"}));
    return false;
  }
  return WriteState(kStateImporting);
}

void CImport3::RemoveWorkFolder() {
  if (m_work.empty()) return;
  std::error_code ec;
  fs::remove_all(m_work, ec);
}

// The store the new location held goes (the administrator agreed to it),
// all but the work folder.
bool CImport3::ClearReplacedStore() {
  std::vector<fs::path> entries;
  if (!ListEntries(m_new, entries)) {
    Report(RenwickFormat(kStrReadFailed, {m_new}));
    return false;
  }
  for (const fs::path& entry : entries) {
    if (entry.filename() == kImportWorkFolder) continue;
    CrashPoint("clear:" + entry.filename().string());
    std::error_code ec;
    fs::remove_all(entry, ec);
    if (ec) {
      Report(RenwickFormat(kStrRemoveFailed, {entry.string()}));
      return false;
    }
  }
  return true;
}

// Moves an entry of the work folder to `target`: a file replaces one of
// the same name; a folder whose name is taken by a folder is merged into
// it entry by entry, so nothing that was there is lost and a run cut
// short in the middle is finished by the next. False, reported, when a
// move fails.
bool CImport3::MoveEntry(const fs::path& from, const fs::path& target) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(from, ec)) && fs::is_directory(fs::symlink_status(target, ec))) {
    std::vector<fs::path> children;
    if (!ListEntries(from.string(), children)) {
      Report(RenwickFormat(kStrReadFailed, {from.string()}));
      return false;
    }
    for (const fs::path& child : children) {
      if (!MoveEntry(child, target / child.filename())) return false;
    }
    fs::remove(from, ec);
    return true;
  }
  fs::rename(from, target, ec);
  if (ec) {
    Report(RenwickFormat(kStrRenameFailed, {from.string(), target.string()}) + " (" + ec.message() + ")");
    return false;
  }
  return true;
}

// Moves every entry of the work folder into the new location.
bool CImport3::PutStoreInPlace() {
  Report(RenwickFormat(kStrPuttingInPlace, {m_new}));
  std::vector<fs::path> entries;
  if (!ListEntries(m_work, entries)) {
    Report(RenwickFormat(kStrReadFailed, {m_work}));
    return false;
  }
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.rfind(kStateFileName, 0) == 0) continue;  // the state and its replacement
    CrashPoint("moving:" + name);
    if (!MoveEntry(entry, fs::path(m_new + name))) return false;
  }
  std::string error;
  if (!platform::SyncPath(m_new, &error)) {
    Report(RenwickFormat(kStrWriteFailed, {m_new + " (" + error + ")"}));
    return false;
  }
  return true;
}

// The store is whole in the work folder: into place, then the settings;
// the work folder with its state goes last.
RunResult CImport3::Finish() {
  if (!PutStoreInPlace()) {
    Report(RenwickText(kStrRunFailed));
    return RunResult::kFailed;
  }
  CrashPoint("placed");
  if (m_settingsImported && !RegWriteText(ProductKey::kCurrent, "General", "SpoolDir", m_new)) {
    Report(
        RenwickFormat(kStrWriteFailed, {ProductSectionPath(ProductKey::kCurrent, "General") + "\\SpoolDir"}));
    Report(RenwickText(kStrRunFailed));
    return RunResult::kFailed;
  }
  RemoveWorkFolder();
  Report(RenwickText(kStrImportSuccessful));
  return RunResult::kDone;
}

bool CImport3::CopyRegistryTree(const std::string& fromPath, const std::string& toPath, std::string& error) {
  // Decision: the subkeys travel as one settings-file text applied in one
  // transaction, so values of any size arrive whole and a failure changes
  // nothing.
  platform::RegKey from;
  long rc = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, fromPath, from);
  if (rc != platform::ERROR_SUCCESS) {
    error = "error " + std::to_string(rc);
    return false;
  }
  const std::string fromHeader = "[HKEY_LOCAL_MACHINE\\" + fromPath;
  const std::string toHeader = "[HKEY_LOCAL_MACHINE\\" + toPath;
  std::string combined = "REGEDIT4\n\n";
  // A key named "HTTP" or "Keys" stays behind at any depth, with all below it.
  auto excluded = [](const std::string& header) {
    std::size_t start = 0;
    while (start < header.size()) {
      std::size_t end = header.find_first_of("\\]", start);
      if (end == std::string::npos) end = header.size();
      const std::string part = header.substr(start, end - start);
      if (EqualsNoCase(part, "HTTP") || EqualsNoCase(part, "Keys")) return true;
      start = end + 1;
    }
    return false;
  };
  // Decision: the server's store folder is switched only when the new
  // store is in place, and the older server's service flag never reaches
  // the current settings: both values of "General" stay out of the copied
  // text, and AsService = 0 is written in the same transaction.
  const std::string generalHeader = toHeader + "\\General]";
  auto heldBack = [](const std::string& line) {
    for (const char* value : {"\"SpoolDir\"=", "\"AsService\"="}) {
      const std::size_t length = std::strlen(value);
      if (line.size() >= length && EqualsNoCase(line.substr(0, length), value)) return true;
    }
    return false;
  };
  bool inGeneral = false;
  std::string name;
  for (uint32_t i = 0; platform::RegEnumKeyEx(from, i, name) == platform::ERROR_SUCCESS; ++i) {
    platform::RegKey sub;
    std::string text;
    if (platform::RegOpenKeyEx(from, name, sub) != platform::ERROR_SUCCESS ||
        platform::RegExportKey(sub, text) != platform::ERROR_SUCCESS) {
      continue;
    }
    bool skipping = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if (line == "REGEDIT4") continue;
      if (line.size() >= fromHeader.size() && EqualsNoCase(line.substr(0, fromHeader.size()), fromHeader)) {
        skipping = excluded(line.substr(fromHeader.size()));
        line = toHeader + line.substr(fromHeader.size());
        inGeneral = EqualsNoCase(line, generalHeader);
      } else if (!line.empty() && line[0] == '[') {
        inGeneral = false;
      }
      if (!skipping && !(inGeneral && heldBack(line))) combined += line + "\n";
    }
  }
  combined += "\n" + generalHeader + "\n\"AsService\"=dword:00000000\n";
  rc = platform::RegImportText(combined);
  if (rc != platform::ERROR_SUCCESS) {
    error = "error " + std::to_string(rc);
    return false;
  }
  return true;
}

CImport3::Step CImport3::ImportRegistry() {
  // There is one settings file on this system: "connecting" to a registry
  // is opening the older product key and creating the current one.
  const std::string local = RenwickText(kStrLocalMachine);
  platform::RegKey older;
  const long oldRc = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kOlderProductKey, older);
  if (oldRc != platform::ERROR_SUCCESS) {
    const std::string text = RenwickFormat(kStrOldRegistryError, {local, "error " + std::to_string(oldRc)});
    Report(text);
    if (!m_run.questions->AskYesNo(text)) return Step::kAbort;
    Report(RenwickText(kStrRegistrySkipped));
    return Step::kSkipToBoxes;
  }
  Report(RenwickText(kStrImportingRegistry));
  platform::RegKey current;
  const long newRc = platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kCurrentProductKey, current);
  std::string error;
  if (newRc != platform::ERROR_SUCCESS || !CopyRegistryTree(kOlderProductKey, kCurrentProductKey, error)) {
    if (error.empty()) error = "error " + std::to_string(newRc);
    const std::string text = RenwickFormat(kStrNewRegistryError, {local, error});
    Report(text);
    if (!m_run.questions->AskYesNo(text)) return Step::kAbort;
    Report(RenwickText(kStrRegistrySkipped));
    return Step::kSkipToBoxes;
  }
  Report(RenwickText(kStrRegistryCopied));
  uint32_t asService = 0;
  if (RegReadNumber(ProductKey::kOlder, "General", "AsService", asService) && asService != 0) {
    Report(RenwickText(kStrServiceDisabled));
  }
  m_settingsImported = true;
  m_primaryDomain.clear();
  RegReadText(ProductKey::kCurrent, "General", "PrimaryDomain", m_primaryDomain);
  TrimText(m_primaryDomain);
  return Step::kGoOn;
}

void CImport3::RemoveOldService() {
  uint32_t asService = 0;
  if (!RegReadNumber(ProductKey::kOlder, "General", "AsService", asService) || asService == 0) return;
  // Decision: the older server never ran as a service of this system, so
  // there is none to delete; the older key is told so all the same.
  Report(RenwickText(kStrNoOldService));
  if (!RegWriteNumber(ProductKey::kOlder, "General", "AsService", 0)) {
    Report(RenwickFormat(kStrWriteFailed, {ProductSectionPath(ProductKey::kOlder, "General") + "\\AsService"}));
  }
}

bool CImport3::ImportDomain(CMessageDomain* domain, ProductKey settingsKey, const std::string& section,
                            bool isPrimary, bool exists) {
  const std::string name = domain->GetName();
  uint32_t boxId = 0;
  if (RegReadNumber(settingsKey, section, "BoxID", boxId)) {
    domain->SetUndeliverableBoxID(static_cast<double>(boxId));
  }
  uint32_t mode = 0;
  if (RegReadNumber(settingsKey, section, "Undeliverable", mode)) {
    // Decision: a value outside 1 to 5 leaves the domain's mode as it is.
    switch (mode) {
      case 1: domain->SetUndeliverable(1); break;
      case 2: domain->SetUndeliverable(0); break;
      case 3: domain->SetUndeliverable(2); break;
      case 4: domain->SetUndeliverable(3); break;
      case 5:
        domain->SetUndeliverable(4);
        domain->SetUndeliverableBoxID(m_undeliverableTarget);
        break;
      default: break;
    }
  }
  // Mode 3 names a box by its old id: mapped once the boxes are in.
  if (domain->GetUndeliverable() == 3) m_domainsByBox.push_back(domain->GetID());
  int stored = 0;
  if (exists || isPrimary) {
    stored = m_store->ReplaceDomain(domain);
  } else {
    stored = m_store->AddDomain(domain) || m_store->ReplaceDomain(domain);
  }
  if (!stored) {
    Fatal(RenwickFormat(kStrDomainLine, {name, RenwickText(kStrDomainFailed)}));
    return false;
  }
  std::string server;
  RegReadText(settingsKey, section, "Server", server);
  TrimText(server);
  uint32_t port = 25;
  RegReadNumber(settingsKey, section, "Port", port);
  StoreHold<CMessageBox> relay(m_store.get(), domain->FindBox(std::string("smarthost")));
  auto* relayBox = dynamic_cast<CRelayMessageBox*>(relay.get());
  if (relayBox == nullptr) {
    Fatal(RenwickFormat(kStrDomainLine, {name, RenwickText(kStrDomainFailed)}));
    return false;
  }
  // Decision: a domain without a relay server keeps its smart-host box as
  // a new domain has it, rather than relaying to an empty host name.
  if (!server.empty()) {
    relayBox->SetOutboundStatus(1);
    relayBox->SetOutboundValue(1);
    relayBox->SetForceConnectionStatus(0);
    relayBox->ClearSMTPServerList();
    if (!relayBox->AddSMTPServer(0, server, "", "", static_cast<int>(port)) || !m_store->ReplaceBox(relayBox)) {
      Fatal(RenwickFormat(kStrDomainLine, {name, RenwickText(kStrDomainFailed)}));
      return false;
    }
  }
  Report(RenwickFormat(kStrDomainLine, {name, RenwickText(kStrDomainCreated)}));
  return true;
}

bool CImport3::ImportDomains() {
  m_defaultDomain.clear();
  const std::string systemName = RenwickText(kStrSystemDomain);
  double systemId = 0;
  if (m_keepSystem) {
    StoreHold<CMessageDomain> system(m_store.get(), m_store->NewDomain());
    if (!system) {
      Fatal(RenwickFormat(kStrDomainLine, {systemName, RenwickText(kStrDomainFailed)}));
      return false;
    }
    system->SetName(systemName);
    if (!m_store->AddDomain(system.get())) {
      Fatal(RenwickFormat(kStrDomainLine, {systemName, RenwickText(kStrDomainFailed)}));
      return false;
    }
    systemId = system->GetID();
    m_undeliverableTarget = systemId;
    m_defaultDomain = system->GetName();
  }
  StoreHold<CMessageDomain> primary(m_store.get(), m_store->NewDomain());
  if (!primary) {
    Fatal(RenwickFormat(kStrDomainLine, {m_primaryDomain, RenwickText(kStrDomainFailed)}));
    return false;
  }
  primary->SetName(m_primaryDomain);
  if (m_keepSystem) {
    primary->SetUndeliverable(4);
    primary->SetUndeliverableBoxID(systemId);
  }
  if (m_primaryDomain.empty() || !m_store->AddDomain(primary.get())) {
    Fatal(RenwickFormat(kStrDomainLine, {m_primaryDomain, RenwickText(kStrDomainFailed)}));
    return false;
  }
  if (!m_keepSystem) {
    m_undeliverableTarget = primary->GetID();
    m_defaultDomain = primary->GetName();
  }
  for (int n = 0;; ++n) {
    if (Cancelled()) return false;
    const std::string section = "Domains\\Domain" + std::to_string(n);
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, ProductSectionPath(ProductKey::kOlder, section), key) !=
        platform::ERROR_SUCCESS) {
      break;
    }
    std::string name;
    RegReadText(ProductKey::kOlder, section, "Domain", name);
    TrimText(name);
    if (EqualsNoCase(name, m_primaryDomain)) {
      if (!ImportDomain(primary.get(), ProductKey::kCurrent, "General\\SystemDomain", true, true)) return false;
    } else if (!name.empty()) {
      StoreHold<CMessageDomain> existing(m_store.get(), m_store->FindDomain(name));
      if (existing) {
        if (!ImportDomain(existing.get(), ProductKey::kOlder, section, false, true)) return false;
      } else {
        StoreHold<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
        if (!domain) {
          Fatal(RenwickFormat(kStrDomainLine, {name, RenwickText(kStrDomainFailed)}));
          return false;
        }
        domain->SetName(name);
        if (!ImportDomain(domain.get(), ProductKey::kOlder, section, false, false)) return false;
      }
    }
    if (n == 0 && m_keepSystem) {
      StoreHold<CMessageDomain> system(m_store.get(), m_store->FindDomain(systemId));
      if (!system || !ImportDomain(system.get(), ProductKey::kCurrent, "General\\SystemDomain", false, true)) {
        if (!system) Fatal(RenwickFormat(kStrDomainLine, {systemName, RenwickText(kStrDomainFailed)}));
        return false;
      }
    }
  }
  Report(RenwickText(kStrDomainsDone));
  return true;
}

void CImport3::WriteList(CMessageBox* box, unsigned offset, const std::string& text) {
  // Whole addresses only: what does not fit the setting is reported, never
  // cut in the middle of an address.
  std::vector<std::string> addresses;
  for (const std::string& item : SplitAddressList(text)) {
    const std::string address = NormalizeAddress(item, m_defaultDomain);
    if (!address.empty()) addresses.push_back(address);
  }
  std::string kept, dropped;
  for (const std::string& address : addresses) {
    const std::string next = kept.empty() ? address : kept + "," + address;
    if (next.size() < kListFieldSize && dropped.empty()) {
      kept = next;
    } else {
      dropped += (dropped.empty() ? "" : ",") + address;
    }
  }
  uint8_t* block = box->GetData();
  std::memset(block + offset, 0, kListFieldSize);
  std::memcpy(block + offset, kept.data(), kept.size());
  if (!dropped.empty()) Report(RenwickFormat(kStrListTooLong, {Address(box), dropped}));
}

bool CImport3::MoveKindData(CMessageBox* box, const CStore3MailBox& old) {
  const uint8_t* from = old.data.data();
  uint8_t* to = box->GetData();
  switch (old.type) {
    case 1:
    case kBoxTypeUser:
      std::memcpy(to, from, kStore3BoxDataWidth);
      WriteList(box, 12, DataText(from, 12, kListFieldSize));
      break;
    case kBoxTypeInfoServer: {
      std::memset(to, 0, kStore3BoxDataWidth);
      SetDataInt(to, 0, 540);
      SetDataInt(to, 4, DataInt(from, 8) != 0 ? 2 : (DataInt(from, 4) != 0 ? 1 : 0));
      SetDataDouble(to, 8, static_cast<double>(static_cast<uint32_t>(DataInt(from, 12))));
      SetDataInt(to, 16, DataInt(from, 16));
      const std::string file = DataText(from, 20, 260);
      std::memcpy(to + 20, file.data(), file.size());
      SetDataInt(to, 280, DataInt(from, 280));
      WriteList(box, 284, DataText(from, 284, kListFieldSize));
      if (!file.empty() && file.find_first_of("/\\") == std::string::npos) {
        COXPathSpec source(m_old + file);
        if (platform::FileExists(source.GetPath()) && !source.DoCopy(COXPathSpec(m_work + file))) {
          Report(RenwickFormat(kStrWriteFailed, {m_work + file}));
          return false;
        }
      }
      break;
    }
    case kBoxTypeList:
      std::memcpy(to, from, kStore3BoxDataWidth);
      RemoveDataBytes(to, 840, 1);
      RemoveDataBytes(to, 556, 8);
      WriteList(box, 20, DataText(to, 20, kListFieldSize));
      WriteList(box, 568, DataText(to, 568, kListFieldSize));
      break;
    case kBoxTypeGroup:
    case kBoxTypeRobot: std::memcpy(to, from, kStore3BoxDataWidth); break;
    case kBoxTypeAlias:
      SetDataDouble(to, kAliasDestinationOffset, static_cast<double>(static_cast<uint32_t>(DataInt(from, 4))));
      break;
    case kBoxTypeListShortcut:
      std::memcpy(to, from, kStore3BoxDataWidth);
      SetDataDouble(to, 12, static_cast<double>(static_cast<uint32_t>(DataInt(from, 12))));
      break;
    case kBoxTypeForward:
      std::memcpy(to, from, kStore3BoxDataWidth);
      WriteList(box, 4, DataText(from, 4, kListFieldSize));
      break;
    default: break;
  }
  return true;
}

bool CImport3::FillBox(CMessageBox* box, CStore3MailBox& old, const std::string& domainName) {
  box->SetBox(old.GetBox());
  box->SetName(old.GetDisplayText(domainName.empty() ? m_primaryDomain : domainName));
  if (!old.password.empty() && !box->SetPassword(old.password)) {
    Report(RenwickFormat(kStrWriteFailed, {old.GetAddress(m_primaryDomain) + " (password)"}));
  }
  std::string signature, autoReply;
  if (!old.signatureFile.Read(signature)) {
    Report(RenwickFormat(kStrReadFailed, {old.signatureFile.GetPath()}));
    return false;
  }
  if (!old.autoReplyFile.Read(autoReply)) {
    Report(RenwickFormat(kStrReadFailed, {old.autoReplyFile.GetPath()}));
    return false;
  }
  signature = "\r\n" + signature;
  autoReply = old.autoSubject + "\r\n" + autoReply;
  ConvertLFToCRLF(signature);
  ConvertLFToCRLF(autoReply);
  box->SetSignatureStatus(old.useSignature != 0 ? 1 : 0);
  box->SetSignatureTemplate(signature);
  box->SetAutoReplyStatus(old.useAutoText);
  box->SetAutoReplyTemplate(autoReply);
  box->SetArchiveStatus(old.archive);
  return MoveKindData(box, old);
}

bool CImport3::ImportMembers(CMessageBox* box, const std::string& memberFile) {
  auto* list = dynamic_cast<CListMessageBox*>(box);
  if (list == nullptr || !list->SetMemberProvider(2)) {
    Report(RenwickFormat(kStrWriteFailed, {Address(box) + " (members)"}));
    return false;
  }
  StoreHold<CMLMembers> members(m_store.get(), list->GetMemberProvider());
  if (!members) {
    Report(RenwickFormat(kStrWriteFailed, {Address(box) + " (members)"}));
    return false;
  }
  CWholeFile file;
  std::string text;
  file.SetPath(m_old + memberFile);
  if (memberFile.empty() || memberFile.find_first_of("/\\") != std::string::npos) {
    text.clear();
  } else if (!file.Read(text)) {
    Report(RenwickFormat(kStrReadFailed, {file.GetPath()}));
    return false;
  }
  m_report.StartCounter(RenwickText(kStrImportingMember));
  long count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (Cancelled()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string address = NormalizeAddress(line, m_defaultDomain);
    CMLMember member;
    if (address.empty() || !member.GetAddress().SetInternetEmailAddress(address, 0)) continue;
    if (!members->Update(member)) {
      Report(RenwickFormat(kStrWriteFailed, {Address(box) + " (member " + line + ")"}));
      return false;
    }
    ++count;
    if (count % kMemberCounterStep == 0) m_report.ShowCount(count);
  }
  m_report.ShowCount(count);
  return true;
}

int CImport3::ImportBox(CMessageDomain* domain, CStore3MailBox& old) {
  if (old.type >= 8 && old.type <= 11) return 0;
  const std::string label = GetBoxTypeName(old.type);
  const std::string domainName = domain->GetName();
  StoreHold<CMessageBox> box(m_store.get(),
                             old.type == 1 ? domain->FindBox(std::string("postmaster")) : m_store->NewBox(old.type));
  if (!box) {
    Report(RenwickFormat(kStrUnknownBoxType, {old.GetAddress(domainName), old.type}));
    return 0;
  }
  Report(RenwickFormat(kStrImportingBox, {old.GetAddress(m_primaryDomain), label}));
  CrashPoint("box:" + old.GetAddress(m_primaryDomain));
  if (!FillBox(box.get(), old, domainName)) return -1;
  int stored = 0;
  if (old.type == 1) {
    stored = domain->ReplaceBox(box.get(), false);
  } else {
    stored = domain->AddBox(box.get(), false);
    if (!stored) {
      StoreHold<CMessageBox> existing(m_store.get(), domain->FindBox(box->GetBox()));
      if (existing) {
        Report(RenwickFormat(kStrBoxConflict,
                             {box->GetBox() + "@" + domainName, label, Address(existing.get())}));
        return 0;
      }
    }
  }
  if (!stored) {
    Report(RenwickFormat(kStrWriteFailed, {old.GetAddress(domainName)}));
    return -1;
  }
  ++m_boxCount;
  m_boxMap[old.id] = box->GetID();
  m_importedIds.insert(box->GetID());
  if (old.type == kBoxTypeList && !ImportMembers(box.get(), DataText(old.data.data(), 276, 260))) return -1;
  return 1;
}

bool CImport3::ImportBoxes() {
  if (!m_old3.Open(kStore3OpenMessages | kStore3OpenMailBoxes | kStore3OpenControl)) {
    Report(RenwickFormat(kStrOpenFailed, {m_old3.GetLastError()}));
    return false;
  }
  std::unique_ptr<CStore3MailBoxCursor> cursor = m_old3.NewMailBoxCursor();
  StoreHold<CMessageDomain> domain(m_store.get(), m_store->GetFirstDomain());
  bool first = true;
  for (bool more = static_cast<bool>(domain); more;) {
    // The first domain takes the old system boxes (empty domain); without
    // keep-system it is then visited again for its own boxes.
    const std::string oldDomain = first ? std::string() : domain->GetName();
    for (auto old = cursor->First(oldDomain); old; old = cursor->Next(oldDomain)) {
      if (Cancelled()) return false;
      if (ImportBox(domain.get(), *old) < 0) return false;
    }
    if (first && !m_keepSystem) {
      first = false;
      continue;
    }
    first = false;
    more = m_store->GetNextDomain(domain.get()) != 0;
  }
  return !Cancelled();
}

bool CImport3::FixReference(unsigned type, unsigned offset) {
  StoreHold<CMessageBox> box(m_store.get(), m_store->GetFirstBox(type));
  for (bool more = static_cast<bool>(box); more; more = m_store->GetNextBox(type, box.get()) != 0) {
    if (Cancelled()) return false;
    // The new domains' own boxes (the "listserv" alias) already name new ids.
    if (m_importedIds.count(box->GetID()) == 0) continue;
    const double oldId = DataDouble(box->GetData(), offset);
    bool found = false;
    const double newId = MapBox(static_cast<uint32_t>(oldId), found);
    if (!found) {
      Report(RenwickFormat(kStrLostReference, {Address(box.get()), GetBoxTypeName(type)}));
    }
    SetDataDouble(box->GetData(), offset, newId);
    if (!m_store->ReplaceBox(box.get())) {
      Report(RenwickFormat(kStrWriteFailed, {Address(box.get())}));
      return false;
    }
  }
  return true;
}

bool CImport3::FixReferences() {
  Report(RenwickText(kStrFixingReferences));
  return FixReference(kBoxTypeInfoServer, 8) && FixReference(kBoxTypeAlias, kAliasDestinationOffset) &&
         FixReference(kBoxTypeListShortcut, 12) && FixDomainTargets();
}

// Decision: a domain whose undeliverable mail goes to a box named that box
// by its old id; the id is mapped like the boxes' own references.
bool CImport3::FixDomainTargets() {
  for (double id : m_domainsByBox) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(id));
    if (!domain) continue;
    bool found = false;
    const double newId = MapBox(static_cast<uint32_t>(domain->GetUndeliverableBoxID()), found);
    if (!found) {
      Report(RenwickFormat(kStrLostReference, {domain->GetName(), "Domain"}));
    }
    domain->SetUndeliverableBoxID(newId);
    if (!m_store->ReplaceDomain(domain.get())) {
      Report(RenwickFormat(kStrDomainLine, {domain->GetName(), RenwickText(kStrDomainFailed)}));
      return false;
    }
  }
  return true;
}

bool CImport3::ImportGroups() {
  StoreHold<CMessageBox> box(m_store.get(), m_store->GetFirstBox(kBoxTypeGroup));
  for (bool more = static_cast<bool>(box); more; more = m_store->GetNextBox(kBoxTypeGroup, box.get()) != 0) {
    if (Cancelled()) return false;
    auto* group = dynamic_cast<CGroupMessageBox*>(box.get());
    if (group == nullptr) continue;
    const std::string name = DataText(group->GetData(), 4, 260);
    std::string bytes;
    if (!name.empty() && name.find_first_of("/\\") == std::string::npos) {
      CWholeFile file;
      file.SetPath(m_old + name);
      if (!file.Read(bytes)) {
        Report(RenwickFormat(kStrReadFailed, {file.GetPath()}));
        return false;
      }
    }
    group->RemoveAllMembers();
    if (bytes.size() >= 4) {
      uint32_t count = 0;
      std::memcpy(&count, bytes.data(), 4);
      const uint64_t room = (bytes.size() - 4) / 4;
      if (count > room) {
        Report(RenwickFormat(kStrBadMemberFile, {m_old + name, "it names " + std::to_string(count) +
                                                                   " members and holds " + std::to_string(room)}));
        count = static_cast<uint32_t>(room);
      }
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t oldId = 0;
        std::memcpy(&oldId, bytes.data() + 4 + 4 * i, 4);
        bool found = false;
        const double newId = MapBox(oldId, found);
        if (!found) {
          Report(RenwickFormat(kStrLostReference, {Address(box.get()), GetBoxTypeName(kBoxTypeGroup)}));
          continue;
        }
        group->AddGroupMember(newId);
      }
    } else if (!bytes.empty()) {
      Report(RenwickFormat(kStrBadMemberFile, {m_old + name, "shorter than its count"}));
    }
    if (!m_store->ReplaceBox(box.get())) {
      Report(RenwickFormat(kStrWriteFailed, {Address(box.get())}));
      return false;
    }
  }
  return true;
}

bool CImport3::CopyFiles() {
  for (const char* mask : {"*.txt", "*.arp", "*.dat"}) {
    if (Cancelled()) return false;
    std::string error;
    if (!CopyMatchingFiles(m_old, mask, m_work, error)) {
      Report(RenwickFormat(kStrWriteFailed, {error}));
      return false;
    }
  }
  const std::string killList = platform::FindFileNoCase(m_work + "Killlist.dat");
  if (platform::FileExists(killList) && !platform::RenameFile(killList, m_work + "B0000001.killlist")) {
    Report(RenwickFormat(kStrRenameFailed, {killList, m_work + "B0000001.killlist"}));
    return false;
  }
  return true;
}

bool CImport3::ImportMessage(CStore3MessageFile& old) {
  const std::string id = std::to_string(static_cast<long long>(old.id));
  CrashPoint("message:" + id);
  if (!old.Open()) {
    // A message without its file has nothing to carry over.
    Report(RenwickFormat(kStrMessageFailed, {id, old.GetPath() + ": " + old.GetErrorText()}));
    return true;
  }
  StoreHold<CMessage> message(m_store.get(), m_store->NewMessage());
  if (!message) {
    Report(RenwickFormat(kStrMessageFailed, {id, "no new message"}));
    return false;
  }
  message->SetWhoFrom(old.from);
  bool ok = message->Create() == 1;
  // Stored as mail of every other road is: each line ending in CR LF (a
  // bare CR is a line end too), the header up to its empty line.
  CMessageTextSplitter text;
  text.Add(old.envelope);
  std::string line;
  while (ok && old.ReadLine(line)) {
    text.Add(line);
    text.Add("\r\n");
    const std::string body = text.TakeBody();
    ok = body.empty() || message->WriteString(body) == 1;
  }
  text.Finish();
  const std::string rest = text.TakeBody();
  ok = ok && (rest.empty() || message->WriteString(rest) == 1);
  message->Header() = StoredHeader(text.Header());
  message->Close();
  old.Close();
  if (ok && old.HasReadError()) {
    Report(RenwickFormat(kStrMessageFailed, {id, old.GetPath() + ": " + old.GetErrorText()}));
    message->Discard();
    return false;
  }
  if (!ok || !m_store->AddMessage(message.get())) {
    Report(RenwickFormat(kStrMessageFailed, {id, "the new message could not be written"}));
    message->Discard();
    return false;
  }
  int envelopes = 0;
  for (auto it = old.recipients.rbegin(); it != old.recipients.rend(); ++it) {
    bool found = false;
    const double boxId = MapBox(it->boxId, found);
    if (!found) continue;
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(boxId));
    if (!box) continue;
    // Decision: mail for a user or postmaster box goes into its "Inbox"
    // folder, where POP3, IMAP and the router keep it.
    StoreHold<CMessageFolder> inbox(m_store.get(), box->FindFolder(std::string("Inbox")));
    CMessageFolder* folder = inbox ? inbox.get() : static_cast<CMessageFolder*>(box.get());
    StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->NewEnvelope(message.get()));
    if (!envelope) return false;
    if (!envelope->SetInternetEmailAddress(it->GetAddress(m_defaultDomain))) {
      Report(RenwickFormat(kStrMessageFailed, {id, "the address " + it->GetAddress(m_defaultDomain) + " cannot be read"}));
      return false;
    }
    envelope->SetWasReadStatus(static_cast<int>(it->wasRead));
    envelope->SetWasForwardedStatus(static_cast<int>(it->wasForwarded));
    envelope->SetCreateDate(it->date);
    if (!folder->AddEnvelope(envelope.get())) {
      Report(RenwickFormat(kStrMessageFailed, {id, "the envelope for " + Address(box.get()) + " was refused"}));
      return false;
    }
    ++envelopes;
  }
  // Decision: a message none of whose recipients was imported is not left
  // in the store without an envelope.
  // A failure to remove it is logged by the store; the start-up sweep of
  // messages without envelopes removes it then.
  if (envelopes == 0) static_cast<void>(m_store->DeleteMessage(message.get()));
  return true;
}

bool CImport3::ImportMessages() {
  m_report.StartCounter(RenwickText(kStrImportingMessage));
  std::unique_ptr<CStore3MessageCursor> cursor = m_old3.NewMessageCursor();
  for (auto old = cursor->First(); old; old = cursor->Next(old->id)) {
    if (Cancelled()) return false;
    if (!ImportMessage(*old)) return false;
    if (!m_report.HasCounter()) m_report.StartCounter(RenwickText(kStrImportingMessage));
    ++m_messageCount;
    if (m_messageCount % kMessageCounterStep == 0) m_report.ShowCount(m_messageCount);
  }
  m_report.ShowCount(m_messageCount);
  if (cursor->Failed()) {
    Report(RenwickFormat(kStrReadFailed, {m_old3.GetLastError()}));
    return false;
  }
  return true;
}

bool CImport3::SavePullwickAccounts() {
  CPullwickAccountList accounts(m_work);
  accounts.Load();
  if (!accounts.Save()) {
    Report(RenwickFormat(kStrWriteFailed, {accounts.FilePath()}));
    return false;
  }
  return true;
}

RunResult CImport3::Run() {
  m_old = WithTrailingSlash(m_run.oldFolder);
  m_new = WithTrailingSlash(m_run.newFolder);
  m_keepSystem = m_run.keepSystem;
  // Nothing is touched before the two folders are known to be apart and
  // the old store is known to open.
  if (m_old.empty() || m_new.empty() || IsSameOrInside(m_new, m_old)) {
    Report(RenwickFormat(kStrNewInsideOld, {m_new.empty() ? m_run.newFolder : m_new, m_old}));
    return RunResult::kNothingDone;
  }
  m_work = m_new + kImportWorkFolder + "/";
  const std::string state = ReadState();
  if (state.rfind(kStateMoving, 0) == 0) {
    // Killed while the finished store was put in place: finish that.
    Report(RenwickFormat(kStrImportTitle, {m_old, m_new}));
    Report(RenwickFormat(kStrImportResuming, {m_new}));
    m_settingsImported = state.find(kStateWithSettings) != std::string::npos;
    return Finish();
  }
  if (state.empty() && !WorkFolderIsOurs()) {
    Report(RenwickFormat(kStrWorkFolderInTheWay, {m_work}));
    return RunResult::kNothingDone;
  }
  m_old3.SetPath(m_old);
  if (!m_old3.Open(kStore3OpenMessages | kStore3OpenMailBoxes | kStore3OpenControl)) {
    Report(RenwickFormat(kStrNoStoreHere, {m_old}) + " (" + m_old3.GetLastError() + ")");
    return RunResult::kNothingDone;
  }
  m_old3.Close();
  Report(RenwickFormat(kStrImportTitle, {m_old, m_new}));
  if (!OpenNewStore()) return Abort();
  if (!m_store->CreateNewMessageStore(m_work)) {
    Fatal(RenwickFormat(kStrCannotCreateStore, {m_new}));
    return Abort();
  }
  if (Cancelled()) return Abort();
  const Step registry = ImportRegistry();
  if (registry == Step::kAbort) return Abort();
  if (Cancelled()) return Abort();
  if (registry == Step::kGoOn) {
    RemoveOldService();
    if (!ImportDomains()) return Abort();
  }
  if (!ImportBoxes() || !FixReferences() || !ImportGroups()) return Abort();
  Report(RenwickFormat(kStrBoxesImported, {m_boxCount}));
  if (!CopyFiles() || !ImportMessages()) return Abort();
  if (!SavePullwickAccounts()) return Abort();
  m_store.reset();
  m_old3.Close();
  if (Cancelled()) return Abort();
  if (m_replaceExisting && !ClearReplacedStore()) return Abort();
  if (!WriteState(std::string(kStateMoving) + (m_settingsImported ? kStateWithSettings : ""))) return Abort();
  return Finish();
}

}  // namespace

RunResult Import3Thread(const UpgradeRun& run) {
  try {
    CImport3 import(run);
    return import.Run();
  } catch (FaultAction) {
    // A test stopped the run as a killed process would be: nothing more.
    return RunResult::kFailed;
  } catch (...) {
    run.report->AddLine(RenwickText(kStrImportAborted));
    return RunResult::kFailed;
  }
}

// upgrade/upgrade41.cpp - Upgrade41Thread: a store of the previous layout
// brought to the current one, in its own folder or in a copy.
//
// Decision: the store is never left half-made, not even by a kill. The
// whole upgrade is done in a work folder inside the store
// ("renwick-upgrade"): the new envelope and folder tables are built there
// from the old ones, which stay in place and untouched, beside copies of
// the version, box and domain tables; the store library gives the boxes
// their folders and moves their mail there, the folders' next UIDs are
// set and the copied version table is set to the current layout. Only
// then are the old tables saved under their "Old" names, the new ones
// renamed into place and the version table last, so the store shows the
// current layout only once all of it is there. A cancel or a failure
// before that removes the work folder (and puts back what was renamed).
// A run that was killed leaves "Old" files that the next run takes as the
// originals (never overwritten) and rebuilds from; one killed after the
// version table was in place finds the version current and the "Old"
// files still there, and finishes by pointing the settings at the store
// and removing them.
//
// Decision: the previous layout's files are found without regard to letter
// case, each file by its own name ("folders4.dbf" beside "MsgsEnv4.dbf",
// "STORE4.DBF", "Msgsenv4.dbf" beside "mSGSeNV4.FPT"); the rebuilt tables
// and the ones kept as they were take the store's own names. The old
// tables are read in record order without their index, so an old index
// that is missing or damaged does not stop the upgrade.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/host_utils.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_folder.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "store/store_tables.h"
#include "tables/d4all.h"
#include "tables/index4.h"
#include "upgrade/renwick_strings.h"
#include "upgrade/upgrade_report.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_shell.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOldPrefix = "Old";
constexpr const char* kUpgradeWorkFolder = "renwick-upgrade";
constexpr const char* kSourceFolder = "source/";  // in the work folder
constexpr long kEnvelopeCounterStep = 50;

// The order in which the boxes get their folders.
constexpr unsigned kBoxTypeOrder[] = {kBoxTypeUser,        kBoxTypeInfoServer,   kBoxTypeList,     kBoxTypeGroup,
                                      kBoxTypeRobot,       kBoxTypeAlias,        kBoxTypeListShortcut,
                                      kBoxTypeForward,     kBoxTypeRelay,        kBoxTypeQueue,    kBoxTypePostmaster,
                                      kBoxTypeCommand,     kBoxTypeMailDaemon,   kBoxTypeNull,     kBoxTypeListServer,
                                      kBoxTypeSmartHost};

// The files of the two rebuilt tables, by the names the store gives them.
std::vector<std::string> TableFiles() {
  const std::string envelopes = GetStoreTableLayout(StoreTable::kMsgsEnv4).name;
  const std::string folders = GetStoreTableLayout(StoreTable::kFolders4).name;
  return {folders + ".dbf", folders + ".cdx", envelopes + ".dbf", envelopes + ".cdx", envelopes + ".fpt"};
}

// The version table's file, put in place last.
std::string VersionTableFile() { return std::string(GetStoreTableLayout(StoreTable::kStore4).name) + ".dbf"; }

// The files of the tables the box step reads beside the rebuilt ones,
// copied into the work folder.
std::vector<std::string> CopiedTableFiles() {
  const std::string boxes = GetStoreTableLayout(StoreTable::kMsgBoxes4).name;
  const std::string domains = GetStoreTableLayout(StoreTable::kDomains).name;
  return {VersionTableFile(), boxes + ".dbf", boxes + ".cdx", boxes + ".fpt", domains + ".dbf", domains + ".cdx"};
}

// One table-engine context for a run, closed on every way out. A reading
// context opens its tables for reading only and without their index: the
// old tables are read in record order and never changed.
class EngineContext {
 public:
  enum Use { kWrite, kRead };
  explicit EngineContext(Use use = kWrite) {
    m_isReady = code4init(&m_code) == 0;
    m_code.errOff = 1;
    m_code.errOpen = 0;
    m_code.autoOpen = use == kWrite ? 1 : 0;
    m_code.readOnly = use == kRead ? 1 : 0;
    m_code.safety = 0;
  }
  ~EngineContext() {
    if (m_isReady) code4initUndo(&m_code);
  }
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;
  CODE4* get() { return m_isReady ? &m_code : nullptr; }
  int Error() const { return m_code.errorCode; }
  void ClearError() { error4set(&m_code, 0); }

 private:
  CODE4 m_code;
  bool m_isReady = false;
};

class CUpgrade41 {
 public:
  explicit CUpgrade41(const UpgradeRun& run) : m_run(run), m_report(*run.report) {}
  RunResult Run();

 private:
  void Report(const std::string& text) { m_report.AddLine(text); }
  bool Cancelled() const { return m_run.IsCancelled(); }
  std::string Path(const std::string& name) const { return m_new + name; }
  std::string WorkPath(const std::string& name) const { return m_work + name; }
  RunResult Stop(RunResult result);

  // The value of the field the new layout adds, for a record of the old.
  using ExtraValue = std::function<long(DATA4* source)>;

  bool CopyStore();
  bool AnySaved() const;
  bool PrepareSources();
  bool StartWorkFolder();
  void RemoveWorkFolder();
  bool CopyTablesToWork();
  bool LinkSourceTable(const std::string& name, std::string& linked);
  bool BuildTable(StoreTable which, const std::string& extraField, const ExtraValue& extraValue,
                  long counterStep);
  bool CopyRecord(DATA4* from, DATA4* to, const std::string& extraField, long extraValue);
  bool SaveOldTables();
  bool PutWorkTables();
  bool NameKeptTablesAsTheStore();
  bool PutVersionTable();
  void PutOldTablesBack();
  bool UpdateBoxes();
  bool CreateInboxFolder(CMessageStore* store, CMessageBox* box);
  bool MoveRootMailToInbox(CMessageStore* store, CMessageBox* box);
  bool RaiseNextUids();
  bool SetVersion();
  bool PointSettingsAtStore();
  bool RemoveOldTables();
  RunResult Finish();

  const UpgradeRun& m_run;
  CUpgradeReport& m_report;
  std::string m_old, m_new;
  std::string m_work;          // the work folder inside the new location
  std::string m_sourcePrefix;  // "" or "Old": where the original tables are
  bool m_swapStarted = false;  // the original tables may be under "Old" names
  // The names the original tables had, by the store's names (known only
  // for the files this run saved).
  std::map<std::string, std::string> m_originalNames;
  // The UID last given in each folder (by folder id) while the envelopes
  // were rebuilt: each folder's next UID goes above it.
  std::map<double, long> m_lastUid;
};

RunResult CUpgrade41::Stop(RunResult result) {
  if (m_swapStarted) PutOldTablesBack();
  RemoveWorkFolder();
  if (result == RunResult::kCancelled) Report(RenwickText(kStrCancelled));
  if (result == RunResult::kFailed) Report(RenwickText(kStrRunFailed));
  return result;
}

bool CUpgrade41::CopyStore() {
  std::string from = m_old, to = m_new;
  from.pop_back();
  to.pop_back();
  Report(RenwickFormat(kStrCopyingStore, {to}));
  // The rebuilt tables an earlier run at this location left, in any letter
  // case, go first: the copied originals must be the only ones there.
  for (const std::string& file : TableFiles()) {
    for (int i = 0; i < 4; ++i) {
      const std::string found = platform::FindFileNoCase(Path(file));
      if (!platform::FileExists(found) || !platform::RemoveFile(found)) break;
    }
  }
  std::string error;
  if (!CopyFolderTree(m_old, m_new, m_run.cancel, error)) {
    Report(RenwickFormat(kStrCopyFailed, {from, to}) + " (" + error + ")");
    return false;
  }
  // Saved files that came from an earlier run at this location belong to
  // that run: the tables just copied are the source now.
  for (const std::string& file : TableFiles()) {
    platform::RemoveFile(Path(kOldPrefix + file));
  }
  return true;
}

bool CUpgrade41::AnySaved() const {
  bool anySaved = false;
  for (const std::string& file : TableFiles()) anySaved = anySaved || platform::FileExists(Path(kOldPrefix + file));
  return anySaved;
}

bool CUpgrade41::PrepareSources() {
  if (!AnySaved()) {
    m_sourcePrefix.clear();
    return true;
  }
  // An earlier run was stopped while it put the tables in place: the "Old"
  // files are the originals; the renaming it began is finished first.
  Report(RenwickFormat(kStrResuming, {Path(kOldPrefix + std::string("*"))}));
  m_swapStarted = true;
  m_sourcePrefix = kOldPrefix;
  return SaveOldTables();
}

// A fresh work folder: what an earlier run left there is its own.
bool CUpgrade41::StartWorkFolder() {
  RemoveWorkFolder();
  std::string error;
  std::error_code ec;
  if (fs::exists(m_work, ec) || !platform::MakeFolderPath(m_work, &error)) {
    Report(RenwickFormat(kStrCreateFailed, {m_work}) + (error.empty() ? "" : " (" + error + ")"));
    return false;
  }
  return true;
}

void CUpgrade41::RemoveWorkFolder() {
  std::error_code ec;
  fs::remove_all(m_work, ec);
}

// The version, box and domain tables the box step reads, as they are.
bool CUpgrade41::CopyTablesToWork() {
  for (const std::string& file : CopiedTableFiles()) {
    const std::string from = platform::FindFileNoCase(Path(file));
    if (!platform::FileExists(from)) continue;
    std::error_code ec;
    fs::copy_file(from, WorkPath(file), fs::copy_options::overwrite_existing, ec);
    if (ec) {
      Report(RenwickFormat(kStrCopyFailed, {from, WorkPath(file)}) + " (" + ec.message() + ")");
      return false;
    }
  }
  return true;
}

// The table engine finds a table's memo by the table's own name, while a
// store copied from a file system blind to letter case may name each file
// of one table in its own case ("Msgsenv4.dbf" beside "mSGSeNV4.FPT"). The
// data and memo files of `name`, each found whatever its case, are linked
// under one name into the work folder (copied where the file system has no
// links); `linked` is the table to open there. The originals stay as they
// are: they are only read, through links the work folder's removal drops.
bool CUpgrade41::LinkSourceTable(const std::string& name, std::string& linked) {
  const std::string folder = WorkPath(kSourceFolder);
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::string error;
  if (!platform::MakeFolderPath(folder, &error)) {
    Report(RenwickFormat(kStrCreateFailed, {folder}) + (error.empty() ? "" : " (" + error + ")"));
    return false;
  }
  linked = folder + name + ".dbf";
  for (const char* ext : {".dbf", ".fpt"}) {
    const std::string found = platform::FindFileNoCase(Path(name + ext));
    if (!platform::FileExists(found)) continue;  // the opening names what is missing
    const std::string link = folder + name + ext;
    fs::create_hard_link(found, link, ec);
    if (ec) fs::copy_file(found, link, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      Report(RenwickFormat(kStrCopyFailed, {found, link}) + " (" + ec.message() + ")");
      return false;
    }
  }
  return true;
}

bool CUpgrade41::CopyRecord(DATA4* from, DATA4* to, const std::string& extraField, long extraValue) {
  if (d4appendStart(to) != 0) return false;
  d4blank(to);
  for (int i = 1; i <= d4numFields(to); ++i) {
    FIELD4* target = d4fieldJ(to, i);
    const std::string name = f4name(target);
    if (name == extraField) {
      f4assignLong(target, extraValue);
      continue;
    }
    FIELD4* source = d4field(from, name.c_str());
    if (source == nullptr) continue;
    if (f4type(source) == 'M') {
      const unsigned length = f4memoLen(source);
      const char* bytes = f4memoPtr(source);
      if (f4memoAssignN(target, bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0) < 0) return false;
      continue;
    }
    // Same field in both layouts: the stored bytes as they are.
    const unsigned length = std::min(f4len(source), f4len(target));
    std::memcpy(f4assignPtr(target), f4ptr(source), length);
  }
  return d4append(to) == 0;
}

bool CUpgrade41::BuildTable(StoreTable which, const std::string& extraField, const ExtraValue& extraValue,
                            long counterStep) {
  const StoreTableLayout& layout = GetStoreTableLayout(which);
  const std::string workPath = WorkPath(layout.name);
  const std::string finalName = Path(layout.name) + ".dbf";
  EngineContext engine;
  if (engine.get() == nullptr) {
    Report(RenwickFormat(kStrCreateFailed, {finalName}));
    return false;
  }
  Report(RenwickFormat(kStrCreatingFile, {finalName}));
  DATA4* work = d4create(engine.get(), workPath.c_str(), layout.fields, layout.tags);
  if (work == nullptr || engine.Error() < 0) {
    Report(RenwickFormat(kStrCreateFailed, {finalName}));
    return false;
  }
  const std::string sourcePath = platform::FindFileNoCase(Path(m_sourcePrefix + layout.name + ".dbf"));
  std::string linked;
  if (!LinkSourceTable(m_sourcePrefix + layout.name, linked)) return false;
  EngineContext reader(EngineContext::kRead);
  DATA4* source = reader.get() != nullptr ? d4open(reader.get(), linked.c_str()) : nullptr;
  if (source == nullptr || reader.Error() < 0) {
    Report(RenwickFormat(kStrOpenFailed, {sourcePath}) +
           (reader.get() != nullptr && !reader.get()->errorDetail.empty() ? " (" + reader.get()->errorDetail + ")"
                                                                           : std::string()));
    return false;
  }
  Report(RenwickFormat(kStrUpgradingFile, {finalName}));
  m_report.StartCounter(RenwickText(kStrUpdatingRecord));
  d4tagSelect(source, nullptr);
  long count = 0;
  const long records = d4recCount(source);
  for (long recNo = 1; recNo <= records; ++recNo) {
    if (Cancelled()) return false;
    if (d4go(source, recNo) != 0 || reader.Error() < 0) {
      Report(RenwickFormat(kStrReadFailed, {sourcePath}) + " (record " + std::to_string(recNo) + ")");
      return false;
    }
    if (d4deleted(source)) continue;
    const FaultAction fault = m_run.Fault(std::string("append:") + layout.name);
    if (fault == FaultAction::kCrash) throw FaultAction::kCrash;
    if (fault == FaultAction::kFail || !CopyRecord(source, work, extraField, extraValue(source)) ||
        engine.Error() < 0) {
      Report(RenwickFormat(kStrWriteFailed, {finalName}) + " (record " + std::to_string(recNo) + ")");
      return false;
    }
    ++count;
    if (counterStep <= 1 || count % counterStep == 0) m_report.ShowCount(count);
  }
  m_report.ShowCount(count);
  if (d4close(source) < 0 || d4close(work) < 0 || engine.Error() < 0) {
    Report(RenwickFormat(kStrWriteFailed, {finalName}));
    return false;
  }
  std::error_code ec;
  fs::remove_all(WorkPath(kSourceFolder), ec);
  return true;
}

bool CUpgrade41::SaveOldTables() {
  m_swapStarted = true;
  for (const std::string& file : TableFiles()) {
    const std::string saved = Path(kOldPrefix + file);
    const std::string current = platform::FindFileNoCase(Path(file));
    // A saved original is never replaced.
    if (platform::FileExists(saved) || !platform::FileExists(current)) continue;
    if (!platform::RenameFile(current, saved)) {
      Report(RenwickFormat(kStrRenameFailed, {current, saved}));
      return false;
    }
    m_originalNames[file] = current;
  }
  m_sourcePrefix = kOldPrefix;
  return true;
}

// The rebuilt tables, on the disk first, into place.
bool CUpgrade41::PutWorkTables() {
  for (const std::string& file : TableFiles()) {
    const std::string work = WorkPath(file);
    if (!platform::FileExists(work)) continue;
    std::string error;
    if (!platform::SyncPath(work, &error) || !platform::RenameFile(work, Path(file))) {
      Report(RenwickFormat(kStrRenameFailed, {work, Path(file)}) + (error.empty() ? "" : " (" + error + ")"));
      return false;
    }
  }
  return true;
}

// The tables the upgrade keeps as they are (the version table's content is
// replaced last) take the store's own names: the store opens its tables by
// those names only, and a store copied from a file system blind to letter
// case may hold them as "msgs4.dbf". The old names go before the version
// table shows the current layout; a run stopped in between leaves a store
// of the previous layout that the next run finds again.
bool CUpgrade41::NameKeptTablesAsTheStore() {
  bool renamed = false;
  for (StoreTable table : {StoreTable::kMsgs4, StoreTable::kMsgBoxes4, StoreTable::kDomains, StoreTable::kStore4}) {
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) {
      const std::string wanted = Path(GetStoreTableLayout(table).name + std::string(ext));
      const std::string found = platform::FindFileNoCase(wanted);
      if (found == wanted || !platform::FileExists(found) || platform::FileExists(wanted)) continue;
      if (!platform::RenameFile(found, wanted)) {
        Report(RenwickFormat(kStrRenameFailed, {found, wanted}));
        return false;
      }
      renamed = true;
    }
  }
  std::string error;
  if (renamed && !platform::SyncPath(m_new, &error)) {
    Report(RenwickFormat(kStrWriteFailed, {m_new}) + " (" + error + ")");
    return false;
  }
  return true;
}

// The version table goes last: from then on the store is at the current
// layout, whole.
bool CUpgrade41::PutVersionTable() {
  if (!NameKeptTablesAsTheStore()) return false;
  const std::string work = WorkPath(VersionTableFile());
  const std::string current = Path(VersionTableFile());
  std::string error;
  if (!platform::SyncPath(work, &error) || !platform::SyncPath(m_new, &error) ||
      !platform::RenameFile(work, current) || !platform::SyncPath(m_new, &error)) {
    Report(RenwickFormat(kStrRenameFailed, {work, current}) + (error.empty() ? "" : " (" + error + ")"));
    return false;
  }
  return true;
}

void CUpgrade41::PutOldTablesBack() {
  bool ok = true;
  for (const std::string& file : TableFiles()) {
    const std::string saved = Path(kOldPrefix + file);
    if (!platform::FileExists(saved)) continue;
    auto original = m_originalNames.find(file);
    const std::string target = original != m_originalNames.end() ? original->second : Path(file);
    // The rebuilt table of another letter case goes first.
    const std::string rebuilt = Path(file);
    if (rebuilt != target && platform::FileExists(rebuilt)) platform::RemoveFile(rebuilt);
    if (!platform::RenameFile(saved, target)) {
      Report(RenwickFormat(kStrRenameFailed, {saved, target}));
      ok = false;
    }
  }
  if (ok) Report(RenwickText(kStrRolledBack));
}

bool CUpgrade41::CreateInboxFolder(CMessageStore* store, CMessageBox* box) {
  StoreHold<CMessageFolder> root(store, store->NewFolder());
  if (!root) return false;
  root->CMessageFolderItem::SetType(kFolderTypeSystem);
  root->SetAttributes(kFolderAttributeSystem);
  root->SetID(box->GetID());
  root->SetParentID(box->GetParentID());
  root->CMessageFolderItem::SetName(box->GetBox());
  StoreHold<CMessageDomain> domain(store, box->GetDomain());
  const int added = domain ? domain->AddFolder(root.get()) : store->AddFolder(root.get());
  if (!added) return false;
  if (box->GetType() != kBoxTypeUser && box->GetType() != kBoxTypePostmaster) return true;
  StoreHold<CMessageFolder> inbox(store, store->NewFolder());
  if (!inbox) return false;
  inbox->CMessageFolderItem::SetType(kFolderTypeSystem);
  inbox->SetAttributes(kFolderAttributeSystem);
  inbox->CMessageFolderItem::SetName("Inbox");
  return box->AddFolder(inbox.get()) == 1 && MoveRootMailToInbox(store, box);
}

// Decision: the previous layout kept a box's mail under the box itself;
// POP3, IMAP and the router read a user box's "Inbox" folder, so the mail
// of user and postmaster boxes moves there, or it would be out of reach.
bool CUpgrade41::MoveRootMailToInbox(CMessageStore* store, CMessageBox* box) {
  StoreHold<CMessageFolder> root(store, box->GetRootFolder());
  StoreHold<CMessageFolder> inbox(store, box->FindFolder(std::string("Inbox")));
  if (!root || !inbox) return false;
  StoreHold<CMessageEnvelope> envelope(store, root->GetFirstEnvelope());
  if (!envelope) return true;
  Report(RenwickFormat(kStrMovingMail, {box->GetInternetEmailAddress()}));
  for (bool more = true; more;) {
    if (!root->MoveEnvelope(envelope.get(), inbox.get())) return false;
    more = root->GetNextEnvelope(envelope.get()) != 0;
  }
  return true;
}

bool CUpgrade41::UpdateBoxes() {
  Report(RenwickText(kStrUpdatingBoxes));
  StoreRootHold store = OpenStoreRoot(m_work);
  // Decision: a store that does not open (no store object, its version or
  // its queue boxes unreadable, as when the box table cannot be opened)
  // fails the run: passing the step over would leave every box without
  // its folders and its mail out of reach, reported as a success.
  bool opens = store && store->GetMessageStoreVersion() != 0;
  if (opens) {
    StoreHold<CMessageBox> inBox(store.get(), store->GetInBox());
    StoreHold<CMessageBox> outBox(store.get(), store->GetOutBox());
    opens = inBox && outBox;
  }
  if (!opens) {
    Report(RenwickFormat(kStrOpenFailed, {m_new}));
    return false;
  }
  for (unsigned type : kBoxTypeOrder) {
    StoreHold<CMessageBox> box(store.get(), store->GetFirstBox(type));
    for (bool more = static_cast<bool>(box); more; more = store->GetNextBox(type, box.get()) != 0) {
      if (Cancelled()) return false;
      const FaultAction fault = m_run.Fault("box:" + box->GetInternetEmailAddress());
      if (fault == FaultAction::kCrash) throw FaultAction::kCrash;
      Report(RenwickFormat(kStrUpdatingBox, {box->GetInternetEmailAddress()}));
      if (fault == FaultAction::kFail || !CreateInboxFolder(store.get(), box.get())) {
        Report(RenwickFormat(kStrBoxUpdateFailed, {box->GetInternetEmailAddress()}));
        return false;
      }
    }
  }
  return true;
}

// Decision: the previous layout had no UIDs. The rebuild numbers each
// folder's envelopes 1, 2, 3... in the order of their records (the order
// they came in); here every folder's next UID is put above the last one
// given in it, the box roots made by the box step included. The mail moved
// into an Inbox took that folder's own UIDs as it moved.
bool CUpgrade41::RaiseNextUids() {
  const std::string path = WorkPath(GetStoreTableLayout(StoreTable::kFolders4).name);
  EngineContext engine;
  DATA4* data = engine.get() != nullptr ? d4open(engine.get(), path.c_str()) : nullptr;
  FIELD4* id = data != nullptr ? d4field(data, "ID") : nullptr;
  FIELD4* nextUid = data != nullptr ? d4field(data, "NEXTUID") : nullptr;
  if (id == nullptr || nextUid == nullptr || engine.Error() < 0) {
    Report(RenwickFormat(kStrOpenFailed, {path + ".dbf"}));
    return false;
  }
  d4tagSelect(data, nullptr);
  const long records = d4recCount(data);
  for (long recNo = 1; recNo <= records; ++recNo) {
    if (d4go(data, recNo) != 0 || engine.Error() < 0) {
      Report(RenwickFormat(kStrReadFailed, {path + ".dbf"}) + " (record " + std::to_string(recNo) + ")");
      return false;
    }
    if (d4deleted(data)) continue;
    auto last = m_lastUid.find(f4double(id));
    if (last == m_lastUid.end() || f4long(nextUid) >= last->second) continue;
    if (f4assignLong(nextUid, last->second) < 0 || d4flush(data) != 0) {
      Report(RenwickFormat(kStrWriteFailed, {path + ".dbf"}) + " (record " + std::to_string(recNo) + ")");
      return false;
    }
  }
  if (d4close(data) != 0 || engine.Error() < 0) {
    Report(RenwickFormat(kStrWriteFailed, {path + ".dbf"}));
    return false;
  }
  return true;
}

bool CUpgrade41::SetVersion() {
  Report(RenwickText(kStrUpdatingVersion));
  EngineContext engine;
  const std::string path = WorkPath(GetStoreTableLayout(StoreTable::kStore4).name);
  DATA4* data = engine.get() != nullptr ? d4open(engine.get(), path.c_str()) : nullptr;
  FIELD4* nextId = data != nullptr ? d4field(data, "NEXTID") : nullptr;
  if (nextId == nullptr || d4go(data, kStoreVersionRecord) != 0 || f4assignLong(nextId, 2) < 0 ||
      d4flush(data) != 0 || d4close(data) != 0 || engine.Error() < 0) {
    Report(RenwickFormat(kStrWriteFailed, {path + ".dbf"}));
    return false;
  }
  return true;
}

bool CUpgrade41::PointSettingsAtStore() {
  if (RegWriteText(ProductKey::kCurrent, "General", "SpoolDir", m_new)) return true;
  Report(
      RenwickFormat(kStrWriteFailed, {ProductSectionPath(ProductKey::kCurrent, "General") + "\\SpoolDir"}));
  Report(RenwickText(kStrRunFailed));
  return false;
}

// The store is whole at the current layout: what is left is the settings,
// the saved originals and the work folder. A run that was killed after the
// version table was in place comes here at once.
RunResult CUpgrade41::Finish() {
  if (!PointSettingsAtStore()) return RunResult::kFailed;
  if (!RemoveOldTables()) {
    Report(RenwickText(kStrRunFailed));
    return RunResult::kFailed;
  }
  RemoveWorkFolder();
  Report(RenwickText(kStrImportSuccessful));
  return RunResult::kDone;
}

bool CUpgrade41::RemoveOldTables() {
  // The index before its table, as the saved files were named.
  const std::vector<std::string> files = TableFiles();
  const std::size_t order[] = {1, 0, 2, 3, 4};
  for (std::size_t i : order) {
    const std::string path = Path(kOldPrefix + files[i]);
    if (platform::FileExists(path) && !platform::RemoveFile(path)) {
      Report(RenwickFormat(kStrRemoveFailed, {path}));
      return false;
    }
  }
  return true;
}

RunResult CUpgrade41::Run() {
  m_old = WithTrailingSlash(m_run.oldFolder);
  m_new = WithTrailingSlash(m_run.newFolder);
  if (m_old.empty() || m_new.empty()) {
    Report(RenwickFormat(kStrNoStoreHere, {m_old.empty() ? m_run.oldFolder : m_run.newFolder}));
    return RunResult::kNothingDone;
  }
  m_work = m_new + kUpgradeWorkFolder + "/";
  const long version = StoreLayoutVersionIn(m_old);
  if (version < 0) {
    Report(RenwickFormat(kStrNoStoreHere, {m_old}));
    return RunResult::kNothingDone;
  }
  const bool inPlace = IsSameOrInside(m_old, m_new) && IsSameOrInside(m_new, m_old);
  if (version == static_cast<long>(kStoreLayoutVersion)) {
    std::error_code ec;
    if (inPlace && (AnySaved() || fs::exists(m_work, ec))) {
      Report(RenwickFormat(kStrFinishing, {m_new}));
      return Finish();
    }
    const std::string text = RenwickText(kStrAlreadyCurrent);
    Report(text);
    m_run.questions->ShowMessage(text, false);
    return RunResult::kNothingDone;
  }
  if (Cancelled()) return Stop(RunResult::kCancelled);
  if (!inPlace) {
    if (IsSameOrInside(m_new, m_old)) {
      Report(RenwickFormat(kStrBadCopyTarget, {m_new, m_old}));
      return RunResult::kNothingDone;
    }
    if (!CopyStore()) return Cancelled() ? Stop(RunResult::kCancelled) : Stop(RunResult::kFailed);
  }
  if (Cancelled()) return Stop(RunResult::kCancelled);
  if (!PrepareSources() || !StartWorkFolder()) return Stop(RunResult::kFailed);
  m_lastUid.clear();
  const ExtraValue envelopeUid = [this](DATA4* source) {
    FIELD4* parent = d4field(source, "PARENTID");
    return parent != nullptr ? ++m_lastUid[f4double(parent)] : 0L;
  };
  const ExtraValue folderNextUid = [this](DATA4* source) {
    FIELD4* id = d4field(source, "ID");
    auto last = id != nullptr ? m_lastUid.find(f4double(id)) : m_lastUid.end();
    return last != m_lastUid.end() ? last->second : 0L;
  };
  if (!BuildTable(StoreTable::kMsgsEnv4, "FLDRUID", envelopeUid, kEnvelopeCounterStep) ||
      !BuildTable(StoreTable::kFolders4, "NEXTUID", folderNextUid, 1)) {
    return Stop(Cancelled() ? RunResult::kCancelled : RunResult::kFailed);
  }
  if (Cancelled()) return Stop(RunResult::kCancelled);
  if (!CopyTablesToWork()) return Stop(RunResult::kFailed);
  if (!UpdateBoxes()) return Stop(Cancelled() ? RunResult::kCancelled : RunResult::kFailed);
  if (!RaiseNextUids() || !SetVersion()) return Stop(RunResult::kFailed);
  if (Cancelled()) return Stop(RunResult::kCancelled);
  Report(RenwickText(kStrRenamingFiles));
  if (!SaveOldTables()) return Stop(RunResult::kFailed);
  if (m_run.Fault("saved") == FaultAction::kCrash) return RunResult::kFailed;
  if (!PutWorkTables()) return Stop(RunResult::kFailed);
  if (m_run.Fault("swapped") == FaultAction::kCrash) return RunResult::kFailed;
  if (!PutVersionTable()) return Stop(RunResult::kFailed);
  m_swapStarted = false;  // the store is whole in the current layout now
  if (m_run.Fault("version") == FaultAction::kCrash) return RunResult::kFailed;
  return Finish();
}

}  // namespace

RunResult Upgrade41Thread(const UpgradeRun& run) {
  try {
    CUpgrade41 upgrade(run);
    return upgrade.Run();
  } catch (FaultAction) {
    // A test stopped the run as a killed process would be: nothing more.
    return RunResult::kFailed;
  } catch (...) {
    run.report->AddLine(RenwickText(kStrRunFailed));
    return RunResult::kFailed;
  }
}

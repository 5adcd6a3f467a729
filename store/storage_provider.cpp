// store/storage_provider.cpp - the provider of one opened store: context,
// tables, counters, creation, compaction, the orphan sweep and re-indexing.
#include "store/storage_provider.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <vector>

#include "core/common/cipher_keys.h"
#include "core/common/password_cipher.h"
#include "platform/file.h"
#include "platform/module_file.h"
#include "platform/profile.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "store/box_types.h"
#include "store/envelope_folder_repair.h"
#include "store/first_forms.h"
#include "store/folder_changes.h"
#include "store/folder_uid_repair.h"
#include "store/group_sync.h"
#include "store/message_folder.h"
#include "store/message_store.h"
#include "store/store_log.h"
#include "store/table_stamp.h"
#include "store/store_recovery.h"
#include "store/memo_check.h"
#include "store/provider_internal.h"
#include "store/table_pack.h"
#include "store/table_share.h"
#include "store/text_internal.h"
#include "tables/d4all.h"
#include "tables/index4.h"
#include "tables/m4memo.h"

namespace fs = std::filesystem;
using store_internal::FirstOpening;
using store_internal::FirstOpeningOf;
using store_internal::IsFirstOpeningInProcess;
using store_internal::kIndexCheckLockAttempts;
using store_internal::MemoFaultOf;
using store_internal::NoteFirstOpening;
using store_internal::NoteMemoFault;
using store_internal::RowLockPolicy;
using store_internal::SideFile;

namespace {

constexpr const char kDefaultFolder[] = "./MessageStore/";
// Decision: a store opening keeps at most 256 KiB of its indexes' decoded
// blocks, shared equally by its five indexed tables (Store4 has no index;
// the engine's default is 16 MiB for each): a server holds a store object
// per session and idle ones besides, each with its six tables open, and
// what a message's rows need (the paths to the right ends of the tags, a
// box's latest rows) fits. With 256 KiB for each table the caches of a
// server's store objects grew with its tables by 10 MB from 10,000 to
// 100,000 messages at 20 sessions.
constexpr unsigned kIndexCacheBytes = (256u << 10) / (kStoreTableCount - 1);


// Before this process first changes a file of a table (or makes one): the
// stamp of another server's clean stop, and that server's writer mark,
// go first. Reading a store leaves them: a console that only looks, or
// that changes the store through the running server, is no other writer.
void LeaveStampBeforeWrite(const char* file) {
  const fs::path path(file);
  static_cast<void>(LeaveTableStamp(path.parent_path().empty() ? std::string(".") : path.parent_path().string()));
}

std::string WithSlash(std::string folder) {
  folder = store_text::TrimmedRight(folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A look at an index that differs from its table is made again this many
// times, this far apart, before the table is locked.
constexpr int kIndexCheckLooks = 3;
constexpr unsigned kIndexCheckPauseMs = 20;

bool BindAll(DATA4* data, std::initializer_list<std::pair<Field4*, const char*>> fields) {
  bool isComplete = true;
  for (const auto& [field, name] : fields) {
    if (field->init(data, name) != 0) isComplete = false;
  }
  return isComplete;
}

// Decision: a table's index is checked against the table at the first
// opening of the table in each process (a tool, the server at its start),
// not at every opening of a store object: the check reads every row.
// The first openings of the process, never destroyed: threads may outlive
// statics.
std::mutex& FirstOpeningsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, FirstOpening>& FirstOpenings() {
  static auto* openings = new std::map<std::string, FirstOpening>;
  return *openings;
}

}  // namespace

namespace store_internal {

bool IsFirstOpeningInProcess(const std::string& path) {
  std::scoped_lock lock(FirstOpeningsMutex());
  return FirstOpenings().try_emplace(path).second;
}

void NoteFirstOpening(const std::string& path, bool indexAgrees, long countCutFrom) {
  std::scoped_lock lock(FirstOpeningsMutex());
  FirstOpening& opening = FirstOpenings()[path];
  opening.indexAgrees = indexAgrees;
  if (countCutFrom != 0) {
    opening.countCutFrom = countCutFrom;
    opening.cutNoted = IsRowsLossNoted(SideFile(path, kCode4DataExt));
  }
}

void NoteMemoFault(const std::string& path, const std::string& fault) {
  std::scoped_lock lock(FirstOpeningsMutex());
  FirstOpenings()[path].memoFault = fault;
}

void NoteForeignFault(const std::string& path, const std::string& fault) {
  std::scoped_lock lock(FirstOpeningsMutex());
  FirstOpenings()[path].foreignFault = fault;
}

void NoteIndexDisagreedInRun(const std::string& path) {
  std::scoped_lock lock(FirstOpeningsMutex());
  FirstOpenings()[path].disagreedInRun = true;
}

bool IsInFolder(const std::string& file, const std::string& folder) {
  std::error_code error;
  const fs::path a = fs::weakly_canonical(fs::path(file).parent_path(), error);
  const fs::path b = fs::weakly_canonical(fs::path(folder), error);
  auto text = [](const fs::path& path) {
    std::string t = path.lexically_normal().string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
  };
  return text(a) == text(b);
}

bool IsAnyTableUnsoundIn(const std::string& storeFolder) {
  std::scoped_lock lock(FirstOpeningsMutex());
  for (const auto& [path, opening] : FirstOpenings()) {
    if ((!opening.indexAgrees || !opening.foreignFault.empty() || opening.disagreedInRun) &&
        IsInFolder(path, storeFolder)) {
      return true;
    }
  }
  return false;
}

FirstOpening FirstOpeningOf(const std::string& path) {
  std::scoped_lock lock(FirstOpeningsMutex());
  const auto it = FirstOpenings().find(path);
  return it == FirstOpenings().end() ? FirstOpening{} : it->second;
}

std::string SideFile(const std::string& tablePath, const char* ext) { return tablePath + "." + ext; }

std::string MemoFaultOf(const std::string& tablePath) {
  std::string fault;
  for (int look = 0; look < 3; ++look) {
    if (look > 0) platform::SleepMs(20);
    std::vector<long> blocks;
    std::string why;
    if (!ReadMemoBlocks(SideFile(tablePath, kCode4DataExt), false, blocks, why)) return why;
    fault = MemoFileFault(SideFile(tablePath, kCode4MemoExt), blocks);
    if (fault.empty()) break;
  }
  return fault;
}

RawHeader ReadRawHeader(const std::string& path) {
  RawHeader header;
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone, platform::FileCreate::OpenExisting)) {
    return header;
  }
  uint8_t bytes[12];
  const int64_t length = file.Size();
  if (length < 12 || file.ReadAt(0, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return header;
  header.isRead = true;
  header.count = static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16) | static_cast<uint32_t>(bytes[7]) << 24;
  header.headerLen = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
  header.recWidth = static_cast<uint16_t>(bytes[10] | bytes[11] << 8);
  header.fileLen = static_cast<uint64_t>(length);
  return header;
}

std::string UtcTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  return std::strftime(text, sizeof text, format, &parts) != 0 ? std::string(text) : std::string();
}

uint64_t LayoutHeaderLength(StoreTable table) {
  unsigned fields = 0;
  for (const FIELD4INFO* field = GetStoreTableLayout(table).fields; field->name != nullptr; ++field) ++fields;
  return 32 + 32 * static_cast<uint64_t>(fields) + 1;
}

std::string DamagedName(const std::string& path) {
  std::error_code error;
  std::string name = path + ".damaged";
  for (int n = 2; fs::exists(name, error) && n < 1000; ++n) name = path + ".damaged" + std::to_string(n);
  return name;
}

}  // namespace store_internal

CStorageProvider* CStorageProvider::Create(const char* folder) {
  try {
    return std::make_unique<CStorageProvider>(folder).release();
  } catch (...) {
    StoreLogCaught("CStorageProvider::Create");
    return nullptr;
  }
}

CStorageProvider::CStorageProvider(const char* folder) {
  InitContext();
  std::string text = folder != nullptr ? folder : "";
  SetStorePath(text.empty() ? std::string(kDefaultFolder) : text);
}

CStorageProvider::~CStorageProvider() {
  // A provider that goes waits for no client: a pack closing its tables
  // right now finishes first.
  store_internal::SetProviderWaiting(this, false);
  ForgetTables();
  if (m_isCodeInitialised) code4initUndo(&m_code);
}

void CStorageProvider::Release() {
  if (--m_refCount <= 0) {
    // The provider was made by Create and lives until its last reference.
    std::unique_ptr<CStorageProvider> self(this);
  }
}

void CStorageProvider::InitContext() {
  m_isCodeInitialised = code4init(&m_code) == 0;
  // Engine errors are kept in the context and logged, never shown; a skip
  // without a current record only returns its code.
  m_code.errOff = 1;
  m_code.errSkip = 0;
  m_code.compatibility20 = 20;
  m_code.memSizeIndexCache = kIndexCacheBytes;
  m_code.log = StoreLogText;
  // Rows a first opening cuts off are written in the store's record first.
  m_code.rowsCut = NoteRowsLost;
  m_code.firstWrite = LeaveStampBeforeWrite;
  // What a mend changes is kept as it was first (first_forms.h).
  m_code.keepFirstForm = KeepFirstFormOfTable;
}

void CStorageProvider::ForgetTables() {
  for (OpenedTable& table : m_tables) {
    if (table.data != nullptr && m_isCodeInitialised) d4close(table.data);
    if (table.data != nullptr) store_internal::LeaveTableShare(table.path);
    table.data = nullptr;
    table.isOpened = false;
  }
}

void CStorageProvider::SetStorePath(const std::string& folder) {
  m_folder = WithSlash(folder);
  for (std::size_t i = 0; i < kStoreTableCount; ++i) {
    m_tables[i].path = m_folder + GetStoreTableLayout(static_cast<StoreTable>(i)).name;
  }
}

int CStorageProvider::OpenTable(StoreTable which) {
  OpenedTable& table = m_tables[Index(which)];
  if (table.isOpened) {
    RebuildIndexAfterCut(which);
    return 1;
  }
  if (!m_isCodeInitialised) return 0;
  // A pack of this process holding the table lets it go first (bounded:
  // table_share.h).
  store_internal::EnterTableShare(table.path);
  if (OpenTableFiles(which) != 1) {
    store_internal::LeaveTableShare(table.path);
    return 0;
  }
  if (IsFirstOpeningInProcess(table.path)) CheckFirstOpening(which);
  RebuildIndexAfterCut(which);
  return 1;
}

int CStorageProvider::OpenTableFiles(StoreTable which) {
  OpenedTable& table = m_tables[Index(which)];
  DATA4* data = nullptr;
  if (IsReadOnly() && IsTablePackMarked(table.path)) {
    table.fault = "a compression of " + table.path +
                  " was cut short between its renames; the server's start or a store command that writes finishes it";
    return 0;
  }
  // A pack's mark before the open: a pack cut short after its new files
  // were whole, finished first. After it: the open waited for a pack that
  // was then cut short, and is made again on the finished files.
  for (int attempt = 0; attempt < 2 && (data == nullptr || IsTablePackMarked(table.path)); ++attempt) {
    if (data != nullptr) d4close(data);
    data = nullptr;
    if (FinishTablePack(table.path) != 1) {
      table.fault = "a pack of " + table.path + " cannot be finished";
      return 0;
    }
    // No row is read through a header that misplaces it.
    if (!HoldHeaderToLayout(which)) return 0;
    data = d4open(&m_code, table.path.c_str());
    if (data == nullptr || m_code.errorCode < 0) {
      // Left closed: the next operation tries again.
      table.fault = DescribeOpenFault(which, &table.isFieldFault);
      if (data != nullptr) d4close(data);
      ClearEngineError();
      return 0;
    }
  }
  if (IsTablePackMarked(table.path)) {
    table.fault = "a pack of " + table.path + " cannot be finished";
    d4close(data);
    ClearEngineError();
    return 0;
  }
  // A header whose fields are not the layout's (a name, type or width
  // changed) would leave a field bound to nothing or read as another type:
  // the table is refused, naming the file and the field; repair writes the
  // descriptors back.
  std::string fieldsFault;
  if (d4fieldsCheck(data, GetStoreTableLayout(which).fields, &fieldsFault) != 0 || !BindFields(which, data)) {
    if (fieldsFault.empty()) fieldsFault = d4fileName(data) + std::string(" lacks a field of its layout");
    table.fault = fieldsFault;
    table.isFieldFault = true;
    d4close(data);
    ClearEngineError();
    return 0;
  }
  table.fault.clear();
  table.isFieldFault = false;
  table.data = data;
  table.isOpened = true;
  return 1;
}

void CStorageProvider::CheckFirstOpening(StoreTable which) {
  OpenedTable& table = m_tables[Index(which)];
  DATA4* data = table.data;
  // With the table open no pack of it can be under way: new files of one
  // without its mark were left by a pack cut short.
  if (!IsReadOnly()) static_cast<void>(DropUnfinishedPack(table.path));
  const long cutFrom = d4countCutFrom(data);
  // Files as a clean stop left them, untouched since: the header checks
  // only, not every key and memo entry against the rows.
  const StoreTableLayout& layout = GetStoreTableLayout(which);
  const bool vouched = cutFrom == 0 && TableStampVouches(table.path, layout.hasMemo, layout.tags != nullptr);
  // Rows that are no rows (Store4's rows are counters its repair sets).
  if (!vouched && which != StoreTable::kStore4) MendForeignRows(which);
  table.cutSeen = cutFrom;  // the check below rebuilds what a cut left
  NoteFirstOpening(table.path, vouched || CheckIndex(which) == 1, cutFrom);
  // A header that lost its memo mark opens without the memo file: every
  // memo would fail to read, and the memo file's own check passes.
  std::string memoFault;
  if (d4memoMarkCheck(data, &memoFault) < 0) ClearEngineError();
  if (memoFault.empty() && layout.hasMemo && !vouched) memoFault = MemoFaultOf(table.path);
  NoteMemoFault(table.path, memoFault);
  // A next free block short of the memo file's end would have new
  // entries written over older ones (the engine writes past the end):
  // named, and set past the end where the process may write.
  if (data->dataFile->memoFile) {
    std::string said;
    if (memo4fileNextFreeMend(data->dataFile->memoFile.get(), !IsReadOnly(), &said) != 0 && !said.empty()) {
      StoreLog(kLogError, said);
    }
    ClearEngineError();
  }
}

int CStorageProvider::HoldHeaderToLayout(StoreTable which) {
  OpenedTable& table = m_tables[Index(which)];
  const StoreTableLayout& layout = GetStoreTableLayout(which);
  table.isHeaderForeign = false;
  std::string why;
  // Another process between an append's row and its count shows a count
  // below the rows for a moment: a read-only look counts only a fault that
  // stays; a writer looks again under the table's lock (d4headerMend).
  constexpr int kLooks = 3;
  int rc = 0;
  bool countOnly = true;
  for (int look = 0; look < (IsReadOnly() ? kLooks : 1) && countOnly; ++look) {
    if (look > 0) platform::SleepMs(20);
    rc = d4headerCheckFile(&m_code, table.path.c_str(), layout.fields, layout.tags, &why, &countOnly);
    ClearEngineError();
    if (rc != 1) return 1;  // agrees, or the file cannot be read: the opening says why
  }
  if (IsReadOnly()) {
    table.fault = why + " (read only here, the header is left as it is; the server's start writes it back from "
                        "the table's layout too)";
    table.isFieldFault = true;
    return 0;
  }
  std::string said;
  rc = d4headerMend(&m_code, table.path.c_str(), layout.fields, layout.tags, &said);
  const std::string detail = m_code.errorDetail;
  ClearEngineError();
  if (rc == 0) return 1;
  if (rc == 1) {
    StoreLog(kLogError, said);
    return 1;
  }
  table.fault = rc == 2 ? said : why + "; it cannot be written back: " + detail;
  table.isFieldFault = true;
  table.isHeaderForeign = rc == 2 && said.find("cannot be written back from its definition") != std::string::npos;
  return 0;
}

void CStorageProvider::RebuildIndexAfterCut(StoreTable which) {
  OpenedTable& table = m_tables[Index(which)];
  if (table.data == nullptr) return;
  const long cutFrom = d4countCutFrom(table.data);
  if (cutFrom == 0 || cutFrom == table.cutSeen) return;
  // Not while this handle holds a lock of the table: the operation that
  // met the cut is still under way; the table's next use rebuilds.
  const DATA4FILE* f = table.data->dataFile;
  if (f->fileLockHolder != nullptr || f->appendLockHolder != nullptr || !f->recordLocks.empty()) return;
  // Rows were cut off while the store used the table (cut under the
  // running server; the loss is in the record): the index names rows that
  // are gone and is rebuilt now, before rows are added in their place.
  table.cutSeen = cutFrom;
  NoteFirstOpening(table.path, CheckIndex(which) == 1, cutFrom);
}

void CStorageProvider::MendForeignRows(StoreTable which) {
  OpenedTable& table = m_tables[Index(which)];
  if (IsReadOnly()) {
    store_internal::ForeignRows found;
    std::string why;
    if (store_internal::FindForeignRows(table.data, false, found, why) && !found.rows.empty()) {
      StoreLog(kLogError, SideFile(table.path, kCode4DataExt) + ": " + std::to_string(found.rows.size()) +
                              " rows are no rows the engine writes (" + found.first +
                              "); read only here, they are left as they are: the server's start or "
                              "vaultry-store STORE repair takes them out");
    }
    ClearEngineError();
    return;
  }
  std::string fault;
  const long taken = store_internal::TakeOutForeignRows(table.data, which, [&fault](bool ok, const std::string& line) {
    StoreLog(kLogError, line);
    if (!ok) fault = line;
  });
  ClearEngineError();
  if (taken < 0) store_internal::NoteForeignFault(table.path, fault.empty() ? "rows that are no rows are left in the table" : fault);
}

void CStorageProvider::SetReadOnly(bool readOnly) { m_code.readOnly = readOnly ? 1 : 0; }

std::vector<std::string> CStorageProvider::DisagreeingIndexes() const {
  std::vector<std::string> found;
  for (const OpenedTable& table : m_tables) {
    if (!table.isOpened || table.data == nullptr || table.data->indexes.empty()) continue;
    if (!FirstOpeningOf(table.path).indexAgrees) found.push_back(SideFile(table.path, kCode4IndexExt));
  }
  return found;
}

int CStorageProvider::TablesReadable(std::initializer_list<StoreTable> tables, std::string* fault) {
  for (StoreTable which : tables) {
    if (OpenTable(which)) continue;
    if (fault != nullptr) *fault = OpenFault(which) + RepairAdvice(which);
    return 0;
  }
  return 1;
}

std::vector<std::string> CStorageProvider::UnreadTables() const {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < kStoreTableCount; ++i) {
    const OpenedTable& table = m_tables[i];
    const StoreTable which = static_cast<StoreTable>(i);
    const std::string fault = table.isOpened ? FirstOpeningOf(table.path).memoFault : table.fault;
    if (!fault.empty()) found.push_back(fault + RepairAdvice(which));
  }
  return found;
}

bool CStorageProvider::CloseTablesWhileIdle() {
  if (m_refCount != 1 || IsDeferringSyncs() || HasSyncsPending() || !m_removeAfterSync.empty()) return false;
  for (std::size_t i = 0; i < kStoreTableCount; ++i) CloseTable(static_cast<StoreTable>(i));
  return true;
}

void CStorageProvider::CloseTable(StoreTable which) {
  OpenedTable& table = m_tables[Index(which)];
  if (table.data != nullptr) {
    if (d4close(table.data) != 0) ClearEngineError();
    store_internal::LeaveTableShare(table.path);
  }
  table.data = nullptr;
  table.isOpened = false;
  table.cutSeen = 0;
}

int CStorageProvider::LetGoOfTableForPack(const std::string& key) {
  for (OpenedTable& table : m_tables) {
    if (table.data == nullptr || store_internal::TableShareKey(table.path) != key) continue;
    DATA4* data = table.data;
    const DATA4FILE* f = data->dataFile;
    const bool holdsLock = f->fileLockHolder == data || f->appendLockHolder == data || f->memoLocked ||
                           std::any_of(f->recordLocks.begin(), f->recordLocks.end(),
                                       [data](const auto& lock) { return lock.second == data; }) ||
                           std::any_of(m_code.lockHeld.begin(), m_code.lockHeld.end(),
                                       [data](const LOCK4ITEM& item) { return item.data == data; }) ||
                           std::any_of(m_code.lockQueue.begin(), m_code.lockQueue.end(),
                                       [data](const LOCK4ITEM& item) { return item.data == data; }) ||
                           std::any_of(data->indexes.begin(), data->indexes.end(),
                                       [](const INDEX4* index) { return index->isLocked; });
    if (holdsLock || data->recordChanged || IsDeferringSyncs() || HasSyncsPending() || !m_removeAfterSync.empty() ||
        error4code(&m_code) < 0) {
      return -1;
    }
    if (d4close(data) != 0) ClearEngineError();
    table.data = nullptr;
    table.isOpened = false;
    table.cutSeen = 0;
    return 1;
  }
  return 0;
}

namespace {

// "<path> is missing", and the file of another letter case that stands in
// its place (a store copied from a file system blind to case).
std::string MissingFile(const std::string& path) {
  const std::string found = platform::FindFileNoCase(path);
  if (found == path || !platform::FileExists(found)) return path + " is missing";
  return path + " is missing (" + GetFileNameFromPath(found) + " is there, its name in another letter case)";
}

}  // namespace

std::string CStorageProvider::DescribeOpenFault(StoreTable which, bool* isFieldFault) {
  const std::string& path = m_tables[Index(which)].path;
  const StoreTableLayout& layout = GetStoreTableLayout(which);
  std::error_code error;
  const std::string dbf = SideFile(path, kCode4DataExt);
  if (isFieldFault != nullptr) *isFieldFault = false;
  if (!fs::exists(dbf, error)) return MissingFile(dbf);
  // A changed type or width keeps the table from opening, a changed name
  // its tags: the field is named, not the engine's error.
  const std::string detail = m_code.errorDetail;
  const int pending = error4set(&m_code, 0);
  std::string fields = FieldsFault(which);
  error4set(&m_code, pending);
  if (!fields.empty()) {
    if (isFieldFault != nullptr) *isFieldFault = true;
    return fields;
  }
  if (layout.hasMemo && !fs::exists(SideFile(path, kCode4MemoExt), error)) return MissingFile(SideFile(path, kCode4MemoExt));
  if (layout.hasMemo) {
    if (std::string memo = MemoFileFault(SideFile(path, kCode4MemoExt), {}); !memo.empty()) return memo;
  }
  if (layout.tags != nullptr) {
    const std::string cdx = SideFile(path, kCode4IndexExt);
    if (!fs::exists(cdx, error)) return MissingFile(cdx);
    if (fs::file_size(cdx, error) == 0 && !error) return cdx + " is empty";
  }
  if (fs::file_size(dbf, error) == 0 && !error) return dbf + " is empty";
  return dbf + " cannot be opened: " + (detail.empty() ? std::string("unknown error") : detail);
}

std::string CStorageProvider::RepairAdvice(StoreTable which) const {
  // Repair keeps rows; it cannot make up a table file that holds none, nor
  // one whose rows do not fit the layout. A file named in another letter
  // case it gives the store's name.
  std::string dbf = SideFile(m_tables[Index(which)].path, kCode4DataExt);
  if (!platform::FileExists(dbf)) dbf = platform::FindFileNoCase(dbf);
  const store_internal::RawHeader header = store_internal::ReadRawHeader(dbf);
  if (!header.isRead || header.fileLen < store_internal::LayoutHeaderLength(which)) {
    return "; repair cannot make up the rows of a table file that is missing or holds no whole header: restore " +
           dbf + " from a backup";
  }
  if (m_tables[Index(which)].isHeaderForeign) {
    return "; repair cannot write its header back while its rows do not fit the table's layout: restore " + dbf +
           " from a backup";
  }
  if (m_isRepairing) {
    return "; vaultry-store repair could not mend it (see above): restore " + dbf + " from a backup";
  }
  std::string folder = m_folder;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return ": run vaultry-store " + folder + " repair";
}

int CStorageProvider::CheckIndexKeys(StoreTable which) {
  DATA4* data = Table(which);
  if (data == nullptr || GetStoreTableLayout(which).tags == nullptr) return 1;
  const std::string& path = m_tables[Index(which)].path;
  std::string why;
  // Tag headers unlike the layout's (an order, a name, an expression
  // changed) pass the check of the keys; only an index made anew mends them.
  if (const int defined = d4tagsCheck(data, GetStoreTableLayout(which).tags, &why); defined != 0) {
    if (defined < 0) why = std::string("its tags cannot be read: ") + error4text(defined);
    ClearEngineError();
    StoreLog(kLogError, "The index of " + path + " is not the one its table defines (" + why +
                            "): it is made anew by a start alone with the store or by vaultry-store STORE repair");
    return 0;
  }
  // Room of the index file that no tag, header or free list holds (a change
  // cut short by a power cut or a kill between a new block and its parent,
  // or between a freed block and the free list) misleads no seek, but the
  // file's check fails on it for good: the index is made anew as for any
  // other damage. Decision: made anew rather than the room given to the
  // free list: the rebuild is the one mend every other damage takes, and
  // only a change cut short leaves such room.
  std::string lostRoom;
  auto check = [&] {
    const int rc = d4indexCheck(data, &why, &lostRoom);
    if (rc < 0) {
      why = std::string("the index cannot be read: ") + error4text(rc);
      ClearEngineError();
    }
    return rc == 0;
  };
  // Another process between a row and its keys makes a look without the
  // lock differ for a moment: only a difference that stays counts. Lost
  // room is seen in one state of the file only (no writer in the middle
  // of a change), and stays.
  bool agrees = false;
  for (int look = 0; look < kIndexCheckLooks && !agrees; ++look) {
    if (look > 0) platform::SleepMs(kIndexCheckPauseMs);
    agrees = check();
  }
  if (agrees && lostRoom.empty()) return 1;
  if (agrees) why = lostRoom;
  if (agrees && IsReadOnly()) {
    StoreLog(kLogEvent, "The index of " + path + " holds room that no tag, header or free list holds (" + why +
                            "); read only here, it is left as it is: the server's start or vaultry-store STORE "
                            "reindex makes it anew");
    return 1;
  }
  if (IsReadOnly()) {
    StoreLog(kLogError, "The index of " + path + " disagrees with its table (" + why +
                            "); read only here, it is left as it is: run vaultry-store STORE reindex");
    return 0;
  }
  int rc = 0;
  {
    RowLockPolicy policy(&m_code, kIndexCheckLockAttempts);
    rc = d4lockFile(data);
  }
  if (rc != 0) {
    ClearEngineError();
    if (agrees) {
      // Lost room alone keeps no table from being served.
      StoreLog(kLogError, "The index of " + path + " holds room that no tag, header or free list holds (" + why +
                              ") and the table cannot be locked to rebuild it now: run vaultry-store STORE reindex");
      return 1;
    }
    StoreLog(kLogError,
             "The index of " + path + " disagrees with its table (" + why +
                 ") and the table cannot be locked to rebuild it now: run vaultry-store STORE reindex");
    return 0;
  }
  // Under the table's lock nobody else is between a row and its keys.
  agrees = check();
  if (agrees && lostRoom.empty()) {
    d4unlock(data);
    return 1;
  }
  if (agrees) {
    StoreLog(kLogError, "The index of " + path + " holds room that no tag, header or free list holds (" + lostRoom +
                            ", left by a change cut short); rebuilding it");
  } else {
    StoreLog(kLogError, "The index of " + path + " disagrees with its table (" + why + "); rebuilding it");
    if (which == StoreTable::kMsgsEnv4) PutBackEnvelopeFoldersOf(data);
  }
  rc = d4reindex(data);
  const std::string detail = m_code.errorDetail;
  if (rc != 0) ClearEngineError();
  d4unlock(data);
  if (rc != 0) {
    const std::string reason = rc == r4unique || rc == e4unique
                                   ? "two live rows hold one key of a unique tag"
                                   : !detail.empty() ? detail : std::string(error4text(rc));
    StoreLog(kLogError, "The index of " + path + " cannot be rebuilt (" + reason +
                            "): a start alone on the store or vaultry-store STORE reindex mends it");
    return 0;
  }
  StoreLog(kLogEvent, "The index of " + path + " was rebuilt from its table");
  return 1;
}

namespace {

// One mend of a table at a time in the process: the threads that meet the
// same disagreement at once find it mended after the first.
std::mutex& MendMutexOf(const std::string& path) {
  static std::mutex mapMutex;
  static auto* mutexes = new std::map<std::string, std::mutex>;  // never destroyed: threads may outlive statics
  std::scoped_lock lock(mapMutex);
  return (*mutexes)[path];
}

}  // namespace

int CStorageProvider::MendIndex(StoreTable which) {
  OpenedTable& table = m_tables[Index(which)];
  // Decision: a run that met a disagreement writes no stamp of a clean stop
  // even when it mended it: the next start checks every row and key of the
  // table, whatever left it so (a writer cut short, or bytes changed from
  // outside, which may have left rows that are no rows elsewhere too).
  store_internal::NoteIndexDisagreedInRun(table.path);
  if (IsReadOnly() || !OpenTable(which)) return 0;
  std::scoped_lock lock(MendMutexOf(table.path));
  if (!table.isOpened && !OpenTable(which)) return 0;
  MendForeignRows(which);
  const int agrees = CheckIndex(which);
  // Rows may have moved in and out of folders behind the readers' backs
  // (the writer cut short raised no stamp): every folder is read anew.
  if (which == StoreTable::kMsgsEnv4) NoteEveryFolderChanged(m_folder);
  return agrees;
}

void CStorageProvider::PutBackEnvelopeFoldersOf(DATA4* data) {
  static_cast<void>(PutBackEnvelopeFolders(data, SideFile(m_tables[Index(StoreTable::kMsgsEnv4)].path, kCode4IndexExt),
                                           [](bool ok, const std::string& line) {
                                             StoreLog(ok ? kLogEvent : kLogError, line);
                                           }));
}

int CStorageProvider::CheckIndex(StoreTable which) {
  const int agrees = CheckIndexKeys(which);
  if (agrees == 1 && which == StoreTable::kMsgsEnv4) RepairSharedFolderUIDs(*this);
  return agrees;
}

bool CStorageProvider::BindFields(StoreTable table, DATA4* d) {
  bool isComplete = true;
  switch (table) {
    case StoreTable::kMsgs4: {
      Msgs4Fields& f = m_msgs;
      isComplete = BindAll(d, {{&f.msgId, "MSGID"},
                               {&f.date, "DATE"},
                               {&f.from, "FROM"},
                               {&f.errorsTo, "ERRORSTO"},
                               {&f.size, "SIZE"},
                               {&f.type, "TYPE"},
                               {&f.pstat, "PSTAT"},
                               {&f.encrypted, "ENCRYPTED"}});
      break;
    }
    case StoreTable::kMsgsEnv4: {
      MsgsEnv4Fields& f = m_envelopes;
      isComplete = BindAll(d, {{&f.msgId, "MSGID"},     {&f.box, "BOX"},           {&f.domain, "DOMAIN"},
                               {&f.state, "STATE"},     {&f.tries, "TRIES"},       {&f.reason, "REASON"},
                               {&f.date, "DATE"},       {&f.priority, "PRIORITY"}, {&f.parentId, "PARENTID"},
                               {&f.wasRead, "WASREAD"}, {&f.lastRead, "LASTREAD"}, {&f.wasForward, "WASFORWARD"},
                               {&f.extraHead, "EXTRAHEAD"}, {&f.data, "DATA"},     {&f.type, "TYPE"},
                               {&f.folderUid, "FLDRUID"}});
      break;
    }
    case StoreTable::kMsgBoxes4: {
      MsgBoxes4Fields& f = m_boxes;
      isComplete = BindAll(d, {{&f.id, "ID"},
                               {&f.domainId, "DOMAINID"},
                               {&f.box, "BOX"},
                               {&f.password, "PASSWORD"},
                               {&f.name, "NAME"},
                               {&f.type, "TYPE"},
                               {&f.archive, "ARCHIVE"},
                               {&f.useAutoText, "USEAUTOTXT"},
                               {&f.autoText, "AUTOTEXT"},
                               {&f.useSig, "USESIG"},
                               {&f.sigText, "SIGTEXT"},
                               {&f.date, "DATE"},
                               {&f.data, "DATA"}});
      break;
    }
    case StoreTable::kFolders4: {
      Folders4Fields& f = m_folders;
      isComplete = BindAll(d, {{&f.parentId, "PARENTID"},
                               {&f.id, "ID"},
                               {&f.name, "NAME"},
                               {&f.type, "TYPE"},
                               {&f.attributes, "ATTRIBUTES"},
                               {&f.nextUid, "NEXTUID"}});
      break;
    }
    case StoreTable::kDomains: {
      DomainsFields& f = m_domains;
      isComplete = BindAll(d, {{&f.id, "ID"},
                               {&f.name, "NAME"},
                               {&f.attributes, "ATTRIBUTES"},
                               {&f.undel, "UNDEL"},
                               {&f.unkBoxId, "UNKBOXID"},
                               {&f.password, "PASSWORD"}});
      break;
    }
    case StoreTable::kStore4:
      isComplete = BindAll(d, {{&m_store.nextId, "NEXTID"}});
      break;
  }
  ClearEngineError();
  return isComplete;
}

std::string CStorageProvider::FieldsFault(StoreTable which) {
  std::string why;
  const int rc = d4fieldsCheckFile(&m_code, m_tables[Index(which)].path.c_str(), GetStoreTableLayout(which).fields, &why);
  ClearEngineError();
  return rc == 1 ? why : std::string();
}

void CStorageProvider::ClearEngineError() {
  if (m_isCodeInitialised) error4set(&m_code, 0);
}

int CStorageProvider::FinishChange(StoreTable table, bool isWritten) {
  DATA4* data = Table(table);
  if (data == nullptr) return 0;
  const int rc = isWritten && d4flush(data) == 0 ? 1 : 0;
  if (rc == 0) {
    d4changed(data, 0);
    ClearEngineError();
  }
  d4unlock(data);
  return rc;
}

int CStorageProvider::DeleteCurrentRow(StoreTable table) {
  DATA4* data = Table(table);
  return data != nullptr && FinishChange(table, d4delete(data) == 0);
}

void CStorageProvider::SelectTag(StoreTable table, const char* tag) {
  DATA4* data = Table(table);
  if (data != nullptr) d4tagSelect(data, d4tag(data, tag));
}

int CStorageProvider::GoToObjectRow(StoreTable table, double recordNumber, double id) {
  DATA4* data = Table(table);
  if (data == nullptr) return 0;
  Field4* idField = nullptr;
  switch (table) {
    case StoreTable::kMsgBoxes4:
      idField = &m_boxes.id;
      break;
    case StoreTable::kFolders4:
      idField = &m_folders.id;
      break;
    case StoreTable::kDomains:
      idField = &m_domains.id;
      break;
    default:
      return 0;
  }
  // The row number is only a hint: a pack in another process moves rows.
  if (recordNumber > 0 && d4go(data, static_cast<long>(recordNumber)) == 0 && d4deleted(data) == 0 &&
      f4double(idField->field()) == id) {
    return 1;
  }
  ClearEngineError();
  SelectTag(table, "ID");
  int rc = d4seekDouble(data, id);
  if (rc == 0) return 1;
  ClearEngineError();
  return 0;
}

double CStorageProvider::TakeCounter(long record, double count, bool syncWithMessages) {
  if (!OpenStore4()) return 0;
  DATA4* data = Table(StoreTable::kStore4);
  RowLockPolicy policy(&m_code, m_rowLockAttempts);
  if (d4go(data, record) != 0) {
    StoreLog(kLogError, "Counter row " + std::to_string(record) + " of " + m_tables[0].path + " is missing");
    ClearEngineError();
    return 0;
  }
  int rc = d4lock(data, record);
  if (rc != 0) {
    StoreLog(kLogError, "Counter row " + std::to_string(record) + " of " + m_tables[0].path +
                                 " could not be locked; no id handed out");
    ClearEngineError();
    return 0;
  }
  double value = 0;
  if (d4refreshRecord(data) == 0) {
    value = f4double(m_store.nextId.field());
    // A damaged counter (blank, zero, negative) hands out nothing: ids
    // below the first would repeat the queue boxes' and other rows' ids.
    if (value < 1) {
      value = 0;
    } else {
      m_store.nextId.assignDouble(value + count);
      if (!FlushCounter(data, syncWithMessages)) value = 0;
    }
  }
  if (value == 0) {
    d4changed(data, 0);
    StoreLog(kLogError, "Counter row " + std::to_string(record) + " of " + m_tables[0].path +
                                 " could not be advanced; no id handed out");
    ClearEngineError();
  }
  d4unlock(data);
  return value;
}

bool CStorageProvider::FlushCounter(DATA4* data, bool syncWithMessages) {
  // A run's sync goes with the files of the next message stored (by any
  // thread, which may hand out its values), before the row of any message
  // that carries one of them: one sync less a run.
  const std::string file = d4fileName(data);
  auto& pending = m_code.syncPending;
  const bool wasPending = std::find(pending.begin(), pending.end(), file) != pending.end();
  const int deferring = m_code.deferSync;
  if (syncWithMessages) m_code.deferSync = 1;
  const bool flushed = d4flush(data) == 0;
  m_code.deferSync = deferring;
  if (syncWithMessages && flushed) {
    if (!wasPending) std::erase(pending, file);
    NoteSyncBeforeRows(m_folder, file);
  }
  return flushed;
}

int CStorageProvider::RaiseObjectCounter(double least) {
  if (!OpenStore4()) return 0;
  DATA4* data = Table(StoreTable::kStore4);
  RowLockPolicy policy(&m_code, m_rowLockAttempts);
  if (d4go(data, kNextObjectIdRecord) != 0 || d4lock(data, kNextObjectIdRecord) != 0) {
    ClearEngineError();
    StoreLog(kLogError, "The object counter of " + m_tables[0].path + " cannot be locked to raise it");
    return 0;
  }
  bool isWritten = d4refreshRecord(data) == 0;
  if (isWritten && f4double(m_store.nextId.field()) < least) {
    m_store.nextId.assignDouble(least);
    isWritten = d4flush(data) == 0;
  }
  if (!isWritten) {
    d4changed(data, 0);
    ClearEngineError();
  }
  d4unlock(data);
  return isWritten ? 1 : 0;
}

bool CStorageProvider::IsCounterAtLeast(long record, double value) {
  if (!OpenStore4()) return false;
  DATA4* data = Table(StoreTable::kStore4);
  if (d4go(data, record) != 0 || d4refreshRecord(data) != 0) {
    ClearEngineError();
    return false;
  }
  return f4double(m_store.nextId.field()) >= value;
}

namespace {

// The message id runs of this process, by the path of the store's Store4.
// Decision: message ids are reserved in runs (kMessageIdRun) instead of
// syncing the counter row for every message: a commit then has one file
// less to sync, and since the row on the disk is always past every id in
// use, no id repeats after a crash. The ids left of a run when the process
// ends are never used; message ids have gaps, not repeats.
// Decision: a process's first run of a store is short, its later runs long
// (kLaterMessageIdRun; UIDs alike): a tool storing a message leaves at most
// 64 ids unused, and a server taking mail syncs the counter before rows
// once in 1,024 messages, where every session storing a message at that
// moment waits for that sync (with runs of 64 at 20 sessions, one in seven
// of the sessions' waits was for it).
struct MessageIdRun {
  double next = 0;
  double end = 0;  // one past the run's last id
  uint32_t process = 0;  // a child made by fork starts without its parent's run
};

std::mutex& MessageIdRunMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, MessageIdRun>& MessageIdRuns() {
  static auto* runs = new std::map<std::string, MessageIdRun>;  // never destroyed: threads may outlive statics
  return *runs;
}

// The files of NoteSyncBeforeRows, by store and path: the number of their
// last change.
struct SyncsBeforeRows {
  std::mutex mutex;  // guards the members below
  std::map<std::pair<std::string, std::string>, uint64_t> paths;
  uint64_t changes = 0;
};

SyncsBeforeRows& BeforeRows() {
  static auto* state = new SyncsBeforeRows;  // never destroyed: threads may outlive statics
  return *state;
}

}  // namespace

void NoteSyncBeforeRows(const std::string& storeFolder, const std::string& path) {
  SyncsBeforeRows& state = BeforeRows();
  std::scoped_lock lock(state.mutex);
  state.paths[{storeFolder, path}] = ++state.changes;
}

std::vector<SyncBeforeRows> PendingSyncsBeforeRows(const std::string& storeFolder) {
  SyncsBeforeRows& state = BeforeRows();
  std::scoped_lock lock(state.mutex);
  std::vector<SyncBeforeRows> pending;
  for (auto it = state.paths.lower_bound({storeFolder, std::string()});
       it != state.paths.end() && it->first.first == storeFolder; ++it) {
    pending.push_back({it->first.second, it->second});
  }
  return pending;
}

void SyncedBeforeRows(const std::string& storeFolder, const std::vector<SyncBeforeRows>& synced) {
  SyncsBeforeRows& state = BeforeRows();
  std::scoped_lock lock(state.mutex);
  for (const SyncBeforeRows& s : synced) {
    auto it = state.paths.find({storeFolder, s.path});
    if (it != state.paths.end() && it->second == s.change) state.paths.erase(it);
  }
}

namespace {

// Message ids of this process, by store folder: the runs it reserved (by
// first id: one past the last), and the messages whose commit of one
// round (their files with their rows) is under way.
struct OwnMessages {
  std::mutex mutex;  // guards the members below
  uint32_t process = 0;  // a child made by fork starts without its parent's
  std::map<std::string, std::map<double, double>> runs;
  std::set<std::pair<std::string, double>> committing;
};

// The process's record, locked by `lock` for the caller.
OwnMessages& LockOwn(std::unique_lock<std::mutex>& lock) {
  static auto* own = new OwnMessages;  // never destroyed: threads may outlive statics
  lock = std::unique_lock(own->mutex);
  const uint32_t process = platform::CurrentProcessId();
  if (own->process != process) {
    own->runs.clear();
    own->committing.clear();
    own->process = process;
  }
  return *own;
}

void NoteOwnRun(const std::string& store, double first, double end) {
  std::unique_lock<std::mutex> lock;
  std::map<double, double>& runs = LockOwn(lock).runs[store];
  // A run right after the last one lengthens it.
  auto last = runs.empty() ? runs.end() : std::prev(runs.end());
  if (last != runs.end() && last->second == first) {
    last->second = end;
  } else {
    runs[first] = end;
  }
}

}  // namespace

bool CStorageProvider::IsOwnMessageId(double id) const {
  std::unique_lock<std::mutex> lock;
  OwnMessages& own = LockOwn(lock);
  auto store = own.runs.find(m_folder);
  if (store == own.runs.end()) return false;
  auto run = store->second.upper_bound(id);
  if (run == store->second.begin()) return false;
  --run;
  return id >= run->first && id < run->second;
}

bool CStorageProvider::IsMessageCommitting(double id) const {
  std::unique_lock<std::mutex> lock;
  return LockOwn(lock).committing.count({m_folder, id}) != 0;
}

void CStorageProvider::NoteMessageCommitting(double id) {
  m_committing.push_back(id);
  std::unique_lock<std::mutex> lock;
  LockOwn(lock).committing.insert({m_folder, id});
}

void CStorageProvider::ForgetMessagesCommitting() {
  if (m_committing.empty()) return;
  {
    std::unique_lock<std::mutex> lock;
    OwnMessages& own = LockOwn(lock);
    for (double id : m_committing) own.committing.erase({m_folder, id});
  }
  m_committing.clear();
}

double CStorageProvider::GetNextMessageID() try {
  std::scoped_lock lock(MessageIdRunMutex());
  MessageIdRun& run = MessageIdRuns()[m_tables[Index(StoreTable::kStore4)].path];
  // The run holds only while the row on the disk stands past it: a store
  // made anew in the same folder starts its counter again.
  const uint32_t process = platform::CurrentProcessId();
  if (run.process == process && run.next < run.end && IsCounterAtLeast(kNextMessageIdRecord, run.end)) {
    return run.next++;
  }
  const double size = run.process == process ? kLaterMessageIdRun : kMessageIdRun;
  run = MessageIdRun{};
  const double first = TakeCounter(kNextMessageIdRecord, size, true);
  if (first == 0) return 0;
  run.next = first + 1;
  run.end = first + size;
  run.process = process;
  NoteOwnRun(m_folder, first, run.end);
  return first;
} catch (...) {
  StoreLogCaught("CStorageProvider::GetNextMessageID");
  return 0;
}

int CStorageProvider::SyncOrDefer(const std::string& path) {
  if (IsDeferringSyncs()) {
    try {
      if (std::find(m_code.syncPending.begin(), m_code.syncPending.end(), path) == m_code.syncPending.end()) {
        m_code.syncPending.push_back(path);
      }
      return 1;
    } catch (...) {
      // No room to note it: synced at once instead.
    }
  }
  std::string error;
  if (platform::SyncPath(path, &error)) return 1;
  StoreLog(kLogError, "Cannot write " + path + " to the disk: " + error);
  return 0;
}

void CStorageProvider::RetireAfterRows(UnderWay kind, double id) {
  if (!IsNamedUnderWay(m_folder, kind, id)) return;
  if (IsDeferringSyncs()) {
    m_retireAfterSync.emplace_back(kind, id);
  } else {
    RetireUnderWay(m_folder, kind, id);
  }
}

int CStorageProvider::NoteDeletionUnderWay(double id) {
  // Named already (a message's deletion inside its last envelope's): on
  // the disk with that naming.
  const bool wasNamed = IsNamedUnderWay(m_folder, UnderWay::kDeletion, id);
  const std::vector<std::string> paths = NoteUnderWay(m_folder, UnderWay::kDeletion, id);
  if (paths.empty()) return 0;
  if (wasNamed) return 1;
  // Decision: under a group commit the name rides on the rows' round (no
  // sync of its own before the answer): a power cut inside that round
  // comes before the deletion was answered, and rows it kept deleted
  // without the name are kept and given a home. Without a commit every row
  // is synced as it is written, and the name goes first.
  for (const std::string& path : paths) {
    if (!SyncOrDefer(path)) return 0;
  }
  return 1;
}

bool CStorageProvider::IsCounterFile(const std::string& path) const {
  for (StoreTable table : {StoreTable::kFolders4, StoreTable::kStore4}) {
    DATA4* data = m_tables[Index(table)].data;
    if (data != nullptr && path == d4fileName(data)) return true;
  }
  return false;
}

std::vector<std::string> CStorageProvider::PendingCounterFiles() const {
  std::vector<std::string> counters;
  for (const std::string& path : m_code.syncPending) {
    if (IsCounterFile(path)) counters.push_back(path);
  }
  return counters;
}

void CStorageProvider::ForgetPendingSyncs(const std::vector<std::string>& paths) {
  std::erase_if(m_code.syncPending, [&paths](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) != paths.end();
  });
}

int CStorageProvider::SyncDeferred() {
  std::vector<std::string> paths;
  paths.swap(m_code.syncPending);
  // The counters first, then the rows (a round each; none without files).
  std::vector<std::string> counters;
  std::erase_if(paths, [&](const std::string& p) {
    if (!IsCounterFile(p)) return false;
    counters.push_back(p);
    return true;
  });
  std::vector<std::string> removals;
  removals.swap(m_removeAfterSync);
  std::vector<std::pair<UnderWay, double>> retirements;
  retirements.swap(m_retireAfterSync);
  std::string error;
  const bool synced = SyncStoreFiles(counters, &error) && SyncStoreFiles(paths, &error);
  ForgetMessagesCommitting();
  if (synced) {
    // The removals reach the disk before the caller answers: an answered
    // deletion (POP3's QUIT, IMAP's EXPUNGE) never finds its files again
    // after a power cut.
    std::vector<std::string> folders;
    bool isEveryFileGone = true;
    for (const std::string& file : removals) {
      if (!platform::RemoveFile(file) && platform::FileExists(file)) {
        StoreLog(kLogError, "Cannot remove " + file);
        isEveryFileGone = false;
      }
      const std::string folder = fs::path(file).parent_path().string();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    if (SyncStoreFiles(folders, &error)) {
      // A deletion whose files stay is still under way: its name stays for
      // the recovery, which finishes it.
      for (const auto& [kind, id] : retirements) {
        if (kind == UnderWay::kCommit || isEveryFileGone) RetireUnderWay(m_folder, kind, id);
      }
      return 1;
    }
    StoreLog(kLogError, "Cannot write the removal of message files to the disk: " + error);
    return 0;
  }
  StoreLog(kLogError, "Cannot write to the disk: " + error);
  return 0;
}

unsigned long CStorageProvider::TakeFolderUID(double folderId, bool advance) {
  if (!advance) {
    if (!OpenFolders4()) return 0;
    DATA4* data = Table(StoreTable::kFolders4);
    SelectTag(StoreTable::kFolders4, "ID");
    if (d4seekDouble(data, folderId) != 0) {
      ClearEngineError();
      return 0;
    }
    return static_cast<unsigned long>(f4long(m_folders.nextUid.field())) + 1;
  }
  return TakeFolderUIDRun(folderId, 1);
}

unsigned long CStorageProvider::TakeFolderUIDRun(double folderId, unsigned long count, bool syncWithMessages) {
  if (count == 0 || !OpenFolders4()) return 0;
  DATA4* data = Table(StoreTable::kFolders4);
  SelectTag(StoreTable::kFolders4, "ID");
  if (d4seekDouble(data, folderId) != 0) {
    ClearEngineError();
    return 0;
  }
  long recNo = d4recNo(data);
  RowLockPolicy policy(&m_code, m_rowLockAttempts);
  if (d4lock(data, recNo) != 0) {
    StoreLog(kLogError, "Folder " + FormatHexID(folderId) + " could not be locked; no UID handed out");
    ClearEngineError();
    return 0;
  }
  unsigned long first = 0;
  // Another process may have taken a UID (or packed the table) meanwhile.
  if (d4refreshRecord(data) == 0 && d4deleted(data) == 0 && f4double(m_folders.id.field()) == folderId) {
    first = static_cast<unsigned long>(f4long(m_folders.nextUid.field())) + 1;
    m_folders.nextUid.assignLong(static_cast<long>(first + count - 1));
    if (!FlushCounter(data, syncWithMessages)) first = 0;
  }
  if (first == 0) {
    d4changed(data, 0);
    ClearEngineError();
  }
  d4unlock(data);
  return first;
}

namespace {

// The reserved UID runs of this process, by the path of the store's
// Folders4 and the folder's id.
// Decision: the SMTP server's in-box takes its UIDs in runs, as message ids
// are taken: a commit whose rows share the sync with its message's files
// then never writes a UID the counter on the disk has not passed. The
// in-box's UIDs follow arrival order within a process, not between two
// processes on one store (no IMAP session lists the in-box); the UIDs left
// of a run when the process ends are never used.
struct ReservedUidRun {
  unsigned long next = 0;
  unsigned long end = 0;  // one past the run's last UID
  uint32_t process = 0;
};

std::map<std::pair<std::string, double>, ReservedUidRun>& ReservedUidRuns() {
  static auto* runs = new std::map<std::pair<std::string, double>, ReservedUidRun>;  // never destroyed
  return *runs;
}

}  // namespace

unsigned long CStorageProvider::TakeReservedFolderUIDs(double folderId, unsigned long count) try {
  if (count == 0 || !OpenFolders4()) return 0;
  std::scoped_lock lock(MessageIdRunMutex());
  ReservedUidRun& run = ReservedUidRuns()[{m_tables[Index(StoreTable::kFolders4)].path, folderId}];
  const uint32_t process = platform::CurrentProcessId();
  // The run holds only while the counter on the disk stands past it: a
  // store made anew in the same folder starts its counter again.
  if (run.process == process && run.end - run.next >= count && TakeFolderUID(folderId, false) >= run.end) {
    const unsigned long first = run.next;
    run.next += count;
    return first;
  }
  const unsigned long size = std::max(count, run.process == process ? kLaterReservedUidRun : kReservedUidRun);
  run = ReservedUidRun{};
  const unsigned long first = TakeFolderUIDRun(folderId, size, true);
  if (first == 0) return 0;
  run = ReservedUidRun{first + count, first + size, process};
  return first;
} catch (...) {
  StoreLogCaught("CStorageProvider::TakeReservedFolderUIDs");
  return 0;
}

namespace {

// Puts a file (when it exists) or a folder's entries on the disk; false,
// logged, when the disk refused.
bool SyncMade(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return true;
  std::string text;
  if (platform::SyncPath(path, &text)) return true;
  StoreLog(kLogError, "Cannot put " + path + " on the disk: " + text);
  return false;
}

}  // namespace

int CStorageProvider::GetStoreVersion() {
  std::error_code error;
  if (std::filesystem::exists(MakeStoreFilePath(kStoreMakingMark), error)) return 0;  // never finished
  if (!OpenStore4()) return 0;
  DATA4* data = Table(StoreTable::kStore4);
  if (d4go(data, kStoreVersionRecord) != 0) {
    ClearEngineError();
    return 0;
  }
  return static_cast<int>(f4long(m_store.nextId.field()));
}

int CStorageProvider::CreateStore(const char* folderText) {
  ForgetTables();
  if (m_isCodeInitialised) code4initUndo(&m_code);
  InitContext();
  if (!m_isCodeInitialised) return 0;
  std::string folder = WithSlash(folderText != nullptr ? folderText : "");
  if (folder.empty()) folder = kDefaultFolder;
  std::string error;
  if (!platform::MakeFolderPath(folder, &error)) StoreLog(kLogError, "Cannot make the store folder " + error);
  SetStorePath(folder);
  const std::string mark = MakeStoreFilePath(kStoreMakingMark);
  {
    std::error_code error;
    if (std::filesystem::exists(mark, error))
      StoreLog(kLogEvent, "The making of the store in " + folder + " was cut short: making it anew");
    platform::File markFile;
    if (!markFile.Open(mark, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                       platform::FileCreate::CreateAlways) ||
        !markFile.Flush() || !SyncMade(folder)) {
      StoreLog(kLogError, "Cannot write " + mark);
      return 0;
    }
  }
  // An existing store is replaced unless another handle has it open.
  m_code.safety = 0;
  const StoreTable order[] = {StoreTable::kMsgs4,     StoreTable::kMsgsEnv4, StoreTable::kMsgBoxes4,
                              StoreTable::kFolders4,  StoreTable::kDomains,  StoreTable::kStore4};
  DATA4* store4 = nullptr;
  for (StoreTable table : order) {
    const StoreTableLayout& layout = GetStoreTableLayout(table);
    DATA4* data = d4create(&m_code, m_tables[Index(table)].path.c_str(), layout.fields, layout.tags);
    if (data == nullptr || m_code.errorCode != 0) {
      StoreLog(kLogError, "Cannot create store table " + m_tables[Index(table)].path);
      ClearEngineError();
      return 0;
    }
    if (table == StoreTable::kStore4) {
      store4 = data;
    } else {
      d4close(data);
    }
  }
  Field4 nextId(store4, "NEXTID");
  for (double value : {kStoreLayoutVersion, kFirstMessageId, kFirstObjectId}) {
    if (d4appendStart(store4) != 0 || d4blank(store4) != 0 || nextId.assignDouble(value) != 0 ||
        d4append(store4) != 0) {
      StoreLog(kLogError, "Cannot write the counters of " + m_tables[0].path);
      ClearEngineError();
      d4close(store4);
      return 0;
    }
  }
  d4close(store4);
  int isWritten = OpenMsgBoxes4() && OpenFolders4() && WriteQueueBox(kInBoxName, kInBoxId) &&
                  WriteQueueBox(kOutBoxName, kOutBoxId);
  ForgetTables();  // closed, every write made, before they are synced
  for (StoreTable table : order) {
    for (const char* extension : {".dbf", ".fpt", ".cdx"})
      if (isWritten && !SyncMade(m_tables[Index(table)].path + extension)) isWritten = 0;
  }
  // The store is whole on the disk before the mark goes, and the mark's
  // removal is there before anyone is told the store was made.
  if (isWritten && (!platform::RemoveFile(mark) || !SyncMade(folder))) {
    StoreLog(kLogError, "Cannot remove " + mark);
    isWritten = 0;
  }
  // Decision: the context comes back with the store's own settings, and
  // every table handle it closed is forgotten (all of them, not only the
  // two opened here), so no store object reaches a closed table.
  ForgetTables();
  code4initUndo(&m_code);
  InitContext();
  return isWritten;
}

int CStorageProvider::WriteQueueBox(const char* name, double id) {
  DATA4* boxes = Table(StoreTable::kMsgBoxes4);
  DATA4* folders = Table(StoreTable::kFolders4);
  SelectTag(StoreTable::kMsgBoxes4, "ADDRESS");
  MsgBoxes4Fields& b = m_boxes;
  if (d4appendStart(boxes) != 0) return 0;
  d4blank(boxes);
  b.id.assignDouble(id);
  b.box.assign(name);
  b.domainId.assignDouble(0);
  EncipherPasswordField("", b.password);
  b.name.assign("");
  b.type.assignLong(kBoxTypeQueue);
  b.archive.assignLong(0);
  b.useAutoText.assignLong(0);
  b.useSig.assignLong(0);
  f4memoAssign(b.autoText.field(), "");
  f4memoAssign(b.sigText.field(), "");
  const std::vector<char> zeros(kBoxDataWidth, 0);
  b.data.assign(zeros.data(), kBoxDataWidth);
  int rc = d4append(boxes);
  if (rc == r4unique) return 1;  // already there: skipped
  if (rc != 0 || d4flush(boxes) != 0) {
    StoreLog(kLogError, std::string("Cannot write the queue box ") + name);
    ClearEngineError();
    return 0;
  }
  Folders4Fields& f = m_folders;
  if (d4appendStart(folders) != 0) return 0;
  d4blank(folders);
  f.id.assignDouble(id);
  f.parentId.assignDouble(0);
  f.name.assign(name);
  f.type.assignLong(kFolderTypeSystem);
  f.attributes.assignLong(kFolderAttributeSystem);
  rc = d4append(folders);
  if (rc == r4unique) return 1;
  if (rc != 0 || d4flush(folders) != 0) {
    StoreLog(kLogError, std::string("Cannot write the folder of the queue box ") + name);
    ClearEngineError();
    return 0;
  }
  return 1;
}

int CStorageProvider::FixStore(const char*) { return 0; }

CMessageStore* CStorageProvider::MakeMessageStore() {
  OpenStore4();
  try {
    return std::unique_ptr<CMessageStore>(new CMessageStore(this)).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- free functions ----

int64_t ParseHexID(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool isNegative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) isNegative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  const int64_t result = static_cast<int64_t>(value);
  return isNegative ? -result : result;
}

void ReadCharField(Field4& field, std::string& text) {
  text.assign(field.ptr(), field.len());
  text.erase(text.find_last_not_of(' ') == std::string::npos ? 0 : text.find_last_not_of(' ') + 1);
}

int EncipherPasswordField(const std::string& text, Field4& field) {
  CipherBlock block{};
  std::string error;
  if (EncipherPasswordBlock(text, kStoreKeyText, block, &error) == 0) {
    StoreLog(kLogError, "Password refused: " + error);
    return 0;
  }
  field.assign(reinterpret_cast<const char*>(block.data()), kPasswordWidth);
  return 1;
}

int BoundStorePassword(const std::string& given, const std::string& owner, std::string& password) {
  const std::string text = store_text::TrimmedRight(given);
  if (text.size() > kPasswordWidth) {
    StoreLog(kLogError, "Password of " + owner + " refused: longer than " + std::to_string(kPasswordWidth) +
                                 " bytes");
    return 0;
  }
  password = text;
  return 1;
}

std::string DecipherPasswordField(Field4& field) {
  CipherBlock block{};
  std::memcpy(block.data(), field.ptr(), std::min<std::size_t>(field.len(), block.size()));
  return DecipherPasswordBlock(block, kStoreKeyText);
}

void EncipherPasswordBlock(const uint8_t* plain, uint8_t* stored) {
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, kStoreKeyText);
  cryptor.EncryptBlock(plain, stored);
}

void DecipherPasswordBlock(const uint8_t* stored, uint8_t* plain) {
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, kStoreKeyText);
  cryptor.DecryptBlock(stored, plain);
}

int RemoveFolderTree(const std::string& folder) {
  std::error_code error;
  const fs::path path(folder);
  if (!fs::is_directory(path, error)) return -1;
  fs::directory_iterator it(path, error);
  if (error) return -1;
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path entry = it->path();
    if (it->is_directory(error) && !it->is_symlink(error)) {
      if (RemoveFolderTree(entry.string()) != 1) return 0;
      continue;
    }
    fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add, error);
    if (!fs::remove(entry, error)) return 0;
  }
  if (error) return 0;
  return fs::remove(path, error) ? 1 : 0;
}

std::string MakeServerFilePath(const std::string& fileName) {
  // Decision: the program's folder is the folder of the running program
  // (there is no registry entry of installed programs here).
  static const std::string folder = [] {
    std::string path = platform::GetModuleFileName();
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  }();
  return folder + fileName;
}

std::string GetFileNameFromPath(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FormatHexID(double id) {
  char text[32];
  std::snprintf(text, sizeof text, "%07" PRIX64, static_cast<uint64_t>(static_cast<int64_t>(id)));
  return text;
}

std::string KeyNumber(double value, unsigned width) {
  char text[64];
  std::snprintf(text, sizeof text, "%*.0f", static_cast<int>(width), value);
  std::string key(text);
  if (key.size() > width) key.assign(width, '*');
  return key;
}

std::string KeyText(const std::string& name, unsigned width) {
  std::string key = name.substr(0, width);
  key.resize(width, ' ');
  // As the tags' UPPER() does: ASCII letters only, whatever the locale.
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

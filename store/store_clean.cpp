// store/store_clean.cpp - the walk over the message files (the orphan
// sweep of the compression) and the packs of the store's tables.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "store/commit_record.h"
#include "store/message.h"
#include "store/provider_internal.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/store_recovery.h"
#include "store/table_pack.h"
#include "store/table_share.h"
#include "tables/d4all.h"

namespace fs = std::filesystem;

namespace {

constexpr long kFilesBetweenStopLooks = 1024;

// One message file the walk found: its message and the "stg" folder.
struct FoundFile {
  int64_t id = 0;
  uint32_t folder = 0;
  bool operator<(const FoundFile& other) const { return id < other.id; }
};

// The ids the live rows of a table name, read from the rows themselves (no
// index); false when a row cannot be read or a stop was asked for.
bool ReadNamedIds(CStorageProvider& provider, StoreTable table, Field4& field, const std::function<bool()>& stopping,
                  std::vector<int64_t>& ids, std::string& why) {
  return store_internal::EachRow(provider, table, stopping, why, [&](long, bool deleted) {
    if (!deleted) ids.push_back(static_cast<int64_t>(f4double(field.field())));
  });
}

// Whether a row of the table names the id under its tag MSGID (a row added
// since the rows were read): 1 yes, 0 no, -1 the table cannot tell.
int TagNames(CStorageProvider& provider, StoreTable table, int64_t id) {
  provider.SelectTag(table, "MSGID");
  DATA4* data = provider.Table(table);
  if (d4tagSelected(data) == nullptr) return -1;
  const int rc = d4seekDouble(data, static_cast<double>(id));
  if (rc == 0) return 1;
  if (rc == r4after || rc == r4eof) return 0;
  provider.ClearEngineError();
  return -1;
}

// The time the newer of the message's two files was written (min when
// neither can be read).
fs::file_time_type NewestWrite(const fs::path& stem) {
  fs::file_time_type newest = fs::file_time_type::min();
  for (const char* ext : {".msg", ".hdr"}) {
    std::error_code error;
    const auto written = fs::last_write_time(stem.string() + ext, error);
    if (!error) newest = std::max(newest, written);
  }
  return newest;
}

// The removals reach the disk before a pack can drop the deleted rows that
// tell what those files were.
void SyncFolders(std::vector<fs::path>& folders) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const fs::path& folder : folders) {
    std::string error;
    if (!platform::SyncPath(folder.string(), &error)) {
      StoreLog(kLogError, "Cannot sync " + folder.string() + " after removing message files: " + error);
    }
  }
}

}  // namespace

int CStorageProvider::Clean(const std::function<bool()>& stopping, std::vector<double>* lostMessages) {
  std::string fault;
  if (!TablesWhole({StoreTable::kMsgs4, StoreTable::kMsgsEnv4}, true, &fault)) {
    StoreLog(kLogError, "Clean stopped: the message tables are not whole (" + fault + "); no file deleted");
    return 0;
  }
  auto stopped = [&] { return stopping && stopping(); };
  // Decision: an entry named "stg..." that is not a folder is passed over
  // (the listing goes on), and a message's files younger than the minimum
  // age (five minutes unless a test sets it) are left for a later walk: a
  // message's files are written before its row, and a commit may still be
  // between the two (a running process's record names such a message too:
  // left alike). Only the files no row names are looked at beyond their
  // names: the walk costs one listing of each folder.
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, 3, "stg") == 0 && it->is_directory(error)) folders.push_back(it->path());
  }
  std::vector<FoundFile> found;
  long listed = 0;
  for (uint32_t f = 0; f < folders.size(); ++f) {
    for (fs::directory_iterator it(folders[f], error), end; !error && it != end; it.increment(error)) {
      if (++listed % kFilesBetweenStopLooks == 0 && stopped()) return 0;
      const std::string name = it->path().filename().string();
      const bool isMessageFile =
          name.size() > 5 && name[0] == 'M' &&
          (name.compare(name.size() - 4, 4, ".msg") == 0 || name.compare(name.size() - 4, 4, ".hdr") == 0);
      if (isMessageFile) found.push_back(FoundFile{ParseHexID(name.substr(1, name.find('.') - 1)), f});
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.id == b.id; }),
              found.end());
  // The ids the rows name, read from the rows themselves after the listing:
  // a file is an orphan only when no live row of the messages or of the
  // envelopes names it, nor the tag MSGID of either.
  std::vector<int64_t> named;
  std::string why;
  if (!ReadNamedIds(*this, StoreTable::kMsgs4, m_msgs.msgId, stopping, named, why) ||
      !ReadNamedIds(*this, StoreTable::kMsgsEnv4, m_envelopes.msgId, stopping, named, why)) {
    if (!stopped()) StoreLog(kLogError, "Clean stopped: " + why + "; no file deleted");
    return 0;
  }
  std::sort(named.begin(), named.end());
  const UnderWayRecords records = ReadUnderWayRecords(m_folder);
  std::vector<fs::path> touched;
  long finished = 0;
  const auto now = fs::file_time_type::clock::now();
  long removed = 0;
  long young = 0;
  long stuck = 0;
  long kept = 0;
  long looked = 0;
  for (const FoundFile& file : found) {
    if (std::binary_search(named.begin(), named.end(), file.id)) continue;
    if (++looked % kFilesBetweenStopLooks == 0 && stopped()) break;
    const double id = static_cast<double>(file.id);
    const fs::path stem = folders[file.folder] / ("M" + FormatHexID(id));
    if (records.running.count(id) != 0 ||
        std::chrono::duration_cast<std::chrono::seconds>(now - NewestWrite(stem)).count() < m_cleanMinimumAge) {
      ++young;
      continue;
    }
    const int inMessages = TagNames(*this, StoreTable::kMsgs4, file.id);
    const int inEnvelopes = inMessages == 0 ? TagNames(*this, StoreTable::kMsgsEnv4, file.id) : inMessages;
    if (inMessages == 1 || inEnvelopes == 1) continue;
    if (inMessages < 0 || inEnvelopes < 0) {
      StoreLog(kLogError, "Clean stopped at message " + FormatHexID(id) + ": its tables cannot tell whether a row names it"
                          "; nothing more deleted");
      SyncFolders(touched);
      LogCleanCounts(removed, young, stuck);
      return 0;
    }
    // Decision: files no row names are removed only on proof: the record
    // of a process that ended names their message as a commit or deletion
    // under way, or they hold no mail (missing, empty or never written
    // whole). Any other such files are mail whose rows went (a changed
    // count, a changed id, a pack of rows a deletion never finished): kept,
    // and given their rows and a home by the caller.
    const bool isNamed = records.commits.count(id) != 0 || records.deletions.count(id) != 0;
    if (!isNamed) {
      CMessage message(m_folder);
      message.Initialize(id);
      if (!message.AreFilesLost()) {
        ++kept;
        if (lostMessages != nullptr) lostMessages->push_back(id);
        continue;
      }
    }
    fs::remove(stem.string() + ".msg", error);
    fs::remove(stem.string() + ".hdr", error);
    if (fs::exists(stem.string() + ".msg", error) || fs::exists(stem.string() + ".hdr", error)) {
      ++stuck;
    } else {
      ++(isNamed ? finished : removed);
      if (touched.empty() || touched.back() != folders[file.folder]) touched.push_back(folders[file.folder]);
    }
  }
  SyncFolders(touched);
  if (finished > 0) {
    StoreLog(kLogEvent, "Clean removed the files of " + std::to_string(finished) +
                            " message(s) whose commit or deletion was under way when their process stopped (its "
                            "record names them)");
  }
  if (!stopped()) {
    for (const fs::path& folder : folders) fs::remove(folder, error);  // only empty ones go
  }
  LogCleanCounts(removed, young, stuck);
  if (kept > 0) {
    StoreLog(kLogEvent, "Clean kept the files of " + std::to_string(kept) +
                            " message(s) no row names and no record of a commit under way: mail whose rows went");
  }
  std::vector<FoundFile>().swap(found);
  std::vector<int64_t>().swap(named);
  platform::ReturnFreeMemory();
  return stopped() ? 0 : 1;
}

void CStorageProvider::LogCleanCounts(long removed, long young, long stuck) {
  if (removed > 0) {
    StoreLog(kLogEvent, "Clean removed the files of " + std::to_string(removed) + " message(s) no row names");
  }
  if (young > 0) {
    StoreLog(kLogEvent, "Clean kept the files of " + std::to_string(young) +
                            " message(s) no row names yet: younger " + "than " +
                            std::to_string(m_cleanMinimumAge) + " s, their rows may still be on the way");
  }
  if (stuck > 0) {
    StoreLog(kLogError,
             "Clean could not remove the files of " + std::to_string(stuck) + " message(s) no row names");
  }
}

int CStorageProvider::PackTables(const std::function<bool()>& stopping, std::vector<StoreTable>* left,
                                 const std::vector<StoreTable>& tables) {
  // Nothing is packed unless every table opened whole with its index.
  std::string fault;
  if (!StoreWhole(&fault)) {
    StoreLog(kLogError, "The store is not compressed: " + fault);
    return 0;
  }
  code4unlock(&m_code);
  int rc = 1;
  const std::vector<StoreTable> all = {StoreTable::kMsgs4,    StoreTable::kMsgsEnv4, StoreTable::kMsgBoxes4,
                                       StoreTable::kFolders4, StoreTable::kDomains,  StoreTable::kStore4};
  const std::vector<StoreTable>& asked = tables.empty() ? all : tables;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (stopping && stopping()) {
      if (left != nullptr) left->insert(left->end(), asked.begin() + static_cast<std::ptrdiff_t>(i), asked.end());
      return 0;
    }
    bool isLeft = false;
    if (PackTable(asked[i], stopping, &isLeft) != 1) rc = 0;
    if (isLeft && left != nullptr) left->push_back(asked[i]);
    OpenTable(asked[i]);
  }
  return rc;
}

int CStorageProvider::Compact() {
  std::string fault;
  if (!StoreWhole(&fault)) {
    StoreLog(kLogError, "The store is not compressed: " + fault);
    return 0;
  }
  const int cleaned = Clean();
  code4unlock(&m_code);
  return PackTables() == 1 ? cleaned : 0;
}

int CStorageProvider::PackTable(StoreTable which, const std::function<bool()>& stopping, bool* left) {
  OpenedTable& table = m_tables[Index(which)];
  // The pack holds the table's files alone: this handle goes first, and the
  // table is opened again, on the new files, at its next use.
  CloseTable(which);
  ClearEngineError();
  std::string why;
  // A table without a deleted row is never taken from the sessions.
  if (FinishTablePack(table.path) == 1 && TableHasDeletedRow(table.path, why) == 0) return 1;
  // The process's other store objects let go of the table first (those
  // waiting for their clients at once); meanwhile their opens wait. A
  // session kept waiting too long makes the pack give up (table_share.h).
  store_internal::CTablePackTake take(table.path);
  bool yielded = false;
  TablePackResult result = TablePackResult::kLeftBusy;
  if (take.Take(stopping, why)) {
    result = PackStoreTable(m_code, table.path, GetStoreTableLayout(which), why, [&] {
      if (stopping && stopping()) return true;
      yielded = take.IsSomeoneWaitingTooLong();
      return yielded;
    });
    if (result == TablePackResult::kLeftBusy && yielded) {
      why = "a store object of this process waited for it as long as a compression may keep one waiting";
    }
  }
  const TableShareWaits waits = take.Waits();
  take.Release();
  ClearEngineError();
  const std::string waited =
      waits.waiters == 0 ? std::string()
                         : "; " + std::to_string(waits.waiters) + " store object(s) of this process waited for it, the "
                                                                   "longest " + std::to_string(waits.longestMs) + " ms";
  switch (result) {
    case TablePackResult::kPacked:
      StoreLog(kLogEvent, "The table " + table.path + " was compressed" + waited);
      return 1;
    case TablePackResult::kLeftBusy:
      StoreLog(kLogEvent, "The compression of " + table.path + " is left for a later run: " + why + waited);
      if (left != nullptr) *left = true;
      return 1;
    case TablePackResult::kNotNeeded:
      return 1;
    case TablePackResult::kFailed:
      break;
  }
  StoreLog(kLogError, "The table " + table.path + " could not be compressed and stays as it was: " + why + waited);
  return 0;
}

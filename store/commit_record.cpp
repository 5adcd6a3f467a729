// store/commit_record.cpp - the record of the commits and deletions under way
// (commit_record.h): this process's records, one per store folder, and the
// reading of every record of a folder for the recovery.
#include "store/commit_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/file.h"
#include "platform/files_unique.h"
#include "platform/process.h"
#include "store/store_log.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSlotBytes = 32;
constexpr int kNamedBytes = 18;  // the kind, a blank and the id
// Decision: a record is read up to 4 MiB (131,072 slots, far past what a
// process has under way at once); names past that prove nothing and are
// left, their messages kept.
constexpr int64_t kMostBytesRead = int64_t{4} << 20;

std::string RecordFolderKey(const std::string& storeFolder) {
  std::string key = storeFolder.empty() ? std::string(".") : storeFolder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

uint32_t SlotCheck(const std::string& fileName, const char* named) {
  uint32_t h = 2166136261u;
  for (unsigned char c : fileName) h = (h ^ c) * 16777619u;
  for (int i = 0; i < kNamedBytes; ++i) h = (h ^ static_cast<unsigned char>(named[i])) * 16777619u;
  return h;
}

std::string SlotText(const std::string& fileName, UnderWay kind, double id) {
  char named[kNamedBytes + 1];
  std::snprintf(named, sizeof named, "%c %016" PRIX64, static_cast<char>(kind),
                static_cast<uint64_t>(static_cast<int64_t>(id)));
  char slot[kSlotBytes + 1];
  std::snprintf(slot, sizeof slot, "%s %08" PRIX32 "    \n", named, SlotCheck(fileName, named));
  return std::string(slot, static_cast<size_t>(kSlotBytes));
}

std::string FreeSlotText() { return std::string(kSlotBytes - 1, ' ') + "\n"; }

// The kind and id a slot names; false for a free, torn or foreign slot.
bool ReadSlotText(const std::string& fileName, const char* slot, UnderWay& kind, double& id) {
  if (slot[0] != 'C' && slot[0] != 'D') return false;
  if (slot[1] != ' ' || slot[kNamedBytes] != ' ' || slot[kSlotBytes - 1] != '\n') return false;
  for (int i = 2; i < kNamedBytes; ++i) {
    if (std::strchr("0123456789ABCDEF", slot[i]) == nullptr || slot[i] == '\0') return false;
  }
  char check[9] = {};
  std::memcpy(check, slot + kNamedBytes + 1, 8);
  char* end = nullptr;
  const unsigned long long stated = std::strtoull(check, &end, 16);
  if (end != check + 8 || stated != SlotCheck(fileName, slot)) return false;
  char digits[17] = {};
  std::memcpy(digits, slot + 2, 16);
  kind = static_cast<UnderWay>(slot[0]);
  id = static_cast<double>(static_cast<int64_t>(std::strtoull(digits, nullptr, 16)));
  return true;
}

// One process's record of one store folder.
struct CommitRecord {
  platform::File file;
  std::string path;
  std::string name;  // the file's name, part of every slot's check
  platform::FileIdentity identity;  // the file as made, to tell it is still at `path`
  std::map<std::pair<char, double>, std::pair<int64_t, int>> names;  // -> slot, times noted
  std::vector<int64_t> freeSlots;
  int64_t slots = 0;
};

struct CommitRecords {
  std::mutex mutex;  // guards the members below
  uint32_t process = 0;
  std::map<std::string, std::unique_ptr<CommitRecord>> byFolder;
  std::set<std::string> failed;  // folders whose record cannot be made (said once)
};

CommitRecords& LockCommitRecords(std::unique_lock<std::mutex>& lock) {
  static auto* records = new CommitRecords;  // never destroyed: threads may outlive statics
  lock = std::unique_lock(records->mutex);
  const uint32_t process = platform::CurrentProcessId();
  if (records->process != process) {
    // A child made by fork: its parent's records (and their locks) stay
    // its parent's; the handles the child holds of them are let go unused.
    for (auto& [folder, record] : records->byFolder) static_cast<void>(record.release());
    records->byFolder.clear();
    records->failed.clear();
    records->process = process;
  }
  return *records;
}

// This process's record of the folder, made (and locked) at first need;
// null when it cannot be. *made tells whether it was made now.
CommitRecord* CommitRecordOf(CommitRecords& records, const std::string& folder, bool* made) {
  auto found = records.byFolder.find(folder);
  if (found != records.byFolder.end()) {
    // A folder removed, or renamed away with the record in it (a store
    // made aside and then put in place), and made again under the same
    // name holds no record of this process: a new one is made there. The
    // old one is let go; what it still names stays proof where it went.
    platform::FileIdentity now;
    const platform::FileIdentity& made = found->second->identity;
    if (platform::FileIdentityOf(found->second->path, now) && now.device == made.device && now.inode == made.inode)
      return found->second.get();
    records.byFolder.erase(found);
  }
  if (records.failed.count(folder) != 0) return nullptr;
  auto record = std::make_unique<CommitRecord>();
  char name[64];
  std::snprintf(name, sizeof name, "%s%" PRIu32 "-%08" PRIX32 "%s", kCommitRecordPrefix, platform::CurrentProcessId(),
                platform::RandomNumber(), kCommitRecordExt);
  record->name = name;
  record->path = (fs::path(folder) / name).string();
  std::string why;
  if (!record->file.Open(record->path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                         platform::FileCreate::CreateNew)) {
    why = record->file.LastErrorText();
  } else if (record->file.Lock(0, 1) != platform::LockResult::Locked) {
    why = "it cannot be locked: " + record->file.LastErrorText();
    static_cast<void>(record->file.Close());
    static_cast<void>(platform::RemoveFile(record->path));
  } else if (!platform::FileIdentityOf(record->path, record->identity)) {
    why = "it cannot be found after it was made";
    static_cast<void>(record->file.Close());
    static_cast<void>(platform::RemoveFile(record->path));
  }
  if (!why.empty()) {
    records.failed.insert(folder);
    StoreLog(kLogError, "The record of commits under way " + record->path + " cannot be made (" + why +
                            "); a message this process leaves unfinished is kept and given a home, never removed");
    return nullptr;
  }
  if (made != nullptr) *made = true;
  CommitRecord* held = record.get();
  records.byFolder.emplace(folder, std::move(record));
  return held;
}

}  // namespace

std::vector<std::string> NoteUnderWay(const std::string& storeFolder, UnderWay kind, double id) try {
  const std::string folder = RecordFolderKey(storeFolder);
  std::unique_lock<std::mutex> lock;
  CommitRecords& records = LockCommitRecords(lock);
  bool made = false;
  CommitRecord* record = CommitRecordOf(records, folder, &made);
  if (record == nullptr) return {};
  auto& named = record->names[{static_cast<char>(kind), id}];
  if (named.second == 0) {
    int64_t slot = record->slots;
    if (!record->freeSlots.empty()) {
      slot = record->freeSlots.back();
      record->freeSlots.pop_back();
    } else {
      ++record->slots;
    }
    const std::string text = SlotText(record->name, kind, id);
    if (!record->file.WriteAt(slot * kSlotBytes, text.data(), kSlotBytes)) {
      record->freeSlots.push_back(slot);
      record->names.erase({static_cast<char>(kind), id});
      StoreLog(kLogError, "Cannot write in the record of commits under way " + record->path + ": " +
                              record->file.LastErrorText());
      return {};
    }
    named.first = slot;
  }
  ++named.second;
  std::vector<std::string> paths{record->path};
  if (made) paths.push_back(folder);
  return paths;
} catch (...) {
  StoreLogCaught("NoteUnderWay");
  return {};
}

void RetireUnderWay(const std::string& storeFolder, UnderWay kind, double id) try {
  std::unique_lock<std::mutex> lock;
  CommitRecords& records = LockCommitRecords(lock);
  auto found = records.byFolder.find(RecordFolderKey(storeFolder));
  if (found == records.byFolder.end()) return;
  CommitRecord& record = *found->second;
  auto named = record.names.find({static_cast<char>(kind), id});
  if (named == record.names.end() || --named->second.second > 0) return;
  const int64_t slot = named->second.first;
  record.names.erase(named);
  const std::string text = FreeSlotText();
  // A slot that cannot be blanked stays taken: it names a message whose
  // commit or deletion is done, which the recovery finds finished.
  if (record.file.WriteAt(slot * kSlotBytes, text.data(), kSlotBytes)) record.freeSlots.push_back(slot);
} catch (...) {
  StoreLogCaught("RetireUnderWay");
}

std::string UnderWayRecordPath(const std::string& storeFolder) {
  std::unique_lock<std::mutex> lock;
  CommitRecords& records = LockCommitRecords(lock);
  auto found = records.byFolder.find(RecordFolderKey(storeFolder));
  return found != records.byFolder.end() ? found->second->path : std::string();
}

bool IsNamedUnderWay(const std::string& storeFolder, UnderWay kind, double id) {
  std::unique_lock<std::mutex> lock;
  CommitRecords& records = LockCommitRecords(lock);
  auto found = records.byFolder.find(RecordFolderKey(storeFolder));
  return found != records.byFolder.end() && found->second->names.count({static_cast<char>(kind), id}) != 0;
}

UnderWayRecords ReadUnderWayRecords(const std::string& storeFolder) {
  UnderWayRecords out;
  try {
    const std::string folder = RecordFolderKey(storeFolder);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      const std::string prefix = kCommitRecordPrefix;
      const std::string ext = kCommitRecordExt;
      if (name.size() <= prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
        continue;
      }
      platform::File file;
      if (!file.Open(it->path().string(), platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                     platform::FileCreate::OpenExisting)) {
        // Unreadable: it names nothing (its messages are kept).
        StoreLog(kLogError, "The record of commits under way " + it->path().string() + " cannot be read (" +
                                file.LastErrorText() + "); the messages it may name are kept");
        continue;
      }
      const platform::LockResult held = file.Lock(0, 1);
      const bool ended = held == platform::LockResult::Locked;
      if (held == platform::LockResult::Failed) continue;
      const int64_t size = std::min(file.Size(), kMostBytesRead);
      std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
      const int64_t got = text.empty() ? 0 : file.ReadAt(0, text.data(), static_cast<int64_t>(text.size()));
      for (int64_t at = 0; at + kSlotBytes <= got; at += kSlotBytes) {
        UnderWay kind = UnderWay::kCommit;
        double id = 0;
        if (!ReadSlotText(name, text.data() + at, kind, id)) continue;
        if (!ended) {
          out.running.insert(id);
        } else {
          (kind == UnderWay::kCommit ? out.commits : out.deletions).insert(id);
        }
      }
      if (ended) out.ended.push_back(it->path().string());
    }
  } catch (...) {
    StoreLogCaught("ReadUnderWayRecords");
  }
  return out;
}

bool RemoveEndedRecords(const std::string& storeFolder, const std::vector<std::string>& files) {
  bool whole = true;
  for (const std::string& path : files) {
    if (!platform::RemoveFile(path) && platform::FileExists(path)) {
      StoreLog(kLogError, "Cannot remove the record of commits under way " + path);
      whole = false;
    }
  }
  std::string error;
  if (!files.empty() && !platform::SyncPath(RecordFolderKey(storeFolder), &error)) {
    StoreLog(kLogError, "Cannot sync " + RecordFolderKey(storeFolder) + " after removing records of commits: " + error);
    whole = false;
  }
  return whole;
}

std::string WriteEndedRecordForTest(const std::string& storeFolder, const std::vector<double>& commits,
                                    const std::vector<double>& deletions) {
  char name[64];
  std::snprintf(name, sizeof name, "%s0-%08" PRIX32 "%s", kCommitRecordPrefix, platform::RandomNumber(),
                kCommitRecordExt);
  const std::string path = (fs::path(RecordFolderKey(storeFolder)) / name).string();
  std::string text = FreeSlotText();  // a slot retired before the end
  for (double id : commits) text += SlotText(name, UnderWay::kCommit, id);
  for (double id : deletions) text += SlotText(name, UnderWay::kDeletion, id);
  platform::File file;
  if (!file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                 platform::FileCreate::CreateAlways) ||
      !file.WriteAt(0, text.data(), static_cast<int64_t>(text.size())) || !file.Close()) {
    return std::string();
  }
  return path;
}

// imap/imap_folder_index.cpp - the process's folder snapshots and the
// \Recent marks with their file.
#include "imap/imap_folder_index.h"

#include <cstdlib>
#include <list>
#include <map>
#include <mutex>

#include "platform/file.h"
#include "store/storage_provider.h"

namespace {

struct Slot {
  std::mutex build;                                 // held while one session builds
  std::weak_ptr<const ImapFolderSnapshot> last;     // guarded by Index::lock
  std::shared_ptr<const ImapFolderSnapshot> kept;  // guarded by Index::lock
};

struct Index {
  std::mutex lock;  // guards everything below and the slots' pointers
  std::map<ImapFolderKey, std::shared_ptr<Slot>> slots;
  std::list<ImapFolderKey> keptOrder;  // most recently used first
  // \Recent marks by user folder, then folder id.
  std::map<std::string, std::map<double, uint32_t>> recent;
};

Index& TheIndex() {
  static Index* index = new Index;  // sessions may still run at exit
  return *index;
}

// Keeps the snapshot among the last kKeptSnapshots used. Requires: lock.
void Keep(Index& index, const ImapFolderKey& key, Slot& slot, std::shared_ptr<const ImapFolderSnapshot> snapshot) {
  slot.kept = std::move(snapshot);
  index.keptOrder.remove_if([&](const ImapFolderKey& k) { return !(k < key) && !(key < k); });
  index.keptOrder.push_front(key);
  while (index.keptOrder.size() > kKeptSnapshots) {
    auto found = index.slots.find(index.keptOrder.back());
    if (found != index.slots.end()) found->second->kept.reset();
    index.keptOrder.pop_back();
  }
}

std::string RecentFile(const std::string& userDirectory) { return userDirectory + "/RECENT"; }

// The marks of a user, read from the file on first use. Requires: lock.
std::map<double, uint32_t>& MarksOf(Index& index, const std::string& userDirectory) {
  auto found = index.recent.find(userDirectory);
  if (found != index.recent.end()) return found->second;
  std::map<double, uint32_t>& marks = index.recent[userDirectory];
  std::string text, error;
  if (platform::ReadWholeFile(RecentFile(userDirectory), 1 << 20, text, error) == platform::WholeFileRead::kRead) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 2;
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      const double id = static_cast<double>(ParseHexID(line.substr(0, blank)));
      const unsigned long uid = std::strtoul(line.c_str() + blank + 1, nullptr, 10);
      if (id > 0 && uid > 0 && uid <= 0xFFFFFFFFul) marks[id] = static_cast<uint32_t>(uid);
    }
  }
  return marks;
}

// Decision: the marks are written beside and renamed over, without a sync:
// after a crash a message may be announced as recent a second time, which
// is all a lost mark costs.
void SaveMarks(const std::string& userDirectory, const std::map<double, uint32_t>& marks) {
  std::string text;
  for (const auto& [id, uid] : marks) text += FormatHexID(id) + " " + std::to_string(uid) + "\r\n";
  const std::string path = RecentFile(userDirectory);
  platform::File file;
  if (!file.Open(path + ".new", platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                 platform::FileCreate::CreateAlways))
    return;
  const bool written = file.WriteAt(0, text.data(), static_cast<int64_t>(text.size()));
  if (!file.Close() || !written || !platform::RenameFile(path + ".new", path)) platform::RemoveFile(path + ".new");
}

}  // namespace

std::shared_ptr<const ImapFolderSnapshot> ImapFolderSnapshotAt(
    const ImapFolderKey& key, uint64_t stamp, const std::function<std::shared_ptr<ImapFolderSnapshot>()>& build) {
  Index& index = TheIndex();
  std::shared_ptr<Slot> slot;
  const auto current = [&]() -> std::shared_ptr<const ImapFolderSnapshot> {
    std::scoped_lock hold(index.lock);
    std::shared_ptr<Slot>& s = index.slots[key];
    if (!s) s = std::make_shared<Slot>();
    slot = s;
    // Stamps only grow: a snapshot made at a later stamp is as fresh.
    std::shared_ptr<const ImapFolderSnapshot> last = s->last.lock();
    if (!last || last->stamp < stamp) return nullptr;
    Keep(index, key, *s, last);
    return last;
  };
  if (auto found = current()) return found;
  std::scoped_lock building(slot->build);
  if (auto found = current()) return found;
  std::shared_ptr<ImapFolderSnapshot> made = build();
  if (!made) return nullptr;
  made->stamp = stamp;
  made->held.Set(made->entries.capacity() * sizeof(ImapSnapshotEntry));
  std::shared_ptr<const ImapFolderSnapshot> snapshot = std::move(made);
  std::scoped_lock hold(index.lock);
  std::shared_ptr<const ImapFolderSnapshot> last = slot->last.lock();
  if (!last || last->stamp <= stamp) {
    slot->last = snapshot;
    Keep(index, key, *slot, snapshot);
  }
  return snapshot;
}

void ImapForgetSnapshot(const ImapFolderKey& key, const std::shared_ptr<const ImapFolderSnapshot>& snapshot) {
  Index& index = TheIndex();
  std::scoped_lock hold(index.lock);
  auto found = index.slots.find(key);
  if (found == index.slots.end()) return;
  Slot& slot = *found->second;
  if (slot.last.lock() == snapshot) slot.last.reset();
  if (slot.kept == snapshot) slot.kept.reset();
}

uint32_t ImapClaimRecent(const ImapFolderKey& key, const std::string& userDirectory, uint32_t highestUid) {
  Index& index = TheIndex();
  std::scoped_lock hold(index.lock);
  std::map<double, uint32_t>& marks = MarksOf(index, userDirectory);
  const uint32_t before = marks[key.folderId];
  if (highestUid > before) {
    marks[key.folderId] = highestUid;
    SaveMarks(userDirectory, marks);
  }
  return before;
}

uint32_t ImapRecentMark(const ImapFolderKey& key, const std::string& userDirectory) {
  Index& index = TheIndex();
  std::scoped_lock hold(index.lock);
  const std::map<double, uint32_t>& marks = MarksOf(index, userDirectory);
  const auto found = marks.find(key.folderId);
  return found == marks.end() ? 0 : found->second;
}

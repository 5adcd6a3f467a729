// processing/pickup_notes.cpp - the pick-up import's notes of the files it
// looked at: when a file is ready, and which were logged as left.
#include "processing/pickup_notes_internal.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "platform/file.h"
#include "processing/message_pickup.h"

namespace {

namespace fs = std::filesystem;

// Decision: a file is taken once it has not changed for two seconds: a
// program writing it in place line by line, opening and closing it for
// each (which no lease check sees between the lines), pauses for less than
// that. Its change time cannot be set back by the writer, unlike its
// modification time.
constexpr int64_t kPickupSettleNs = 2'000'000'000;

std::mutex g_pickupClockMutex;
std::function<int64_t()> g_pickupClock;  // guarded by g_pickupClockMutex; empty: the system's

int64_t PickupNowNs() {
  {
    std::scoped_lock lock(g_pickupClockMutex);
    if (g_pickupClock) return g_pickupClock();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// True for a path of `folder` whose name is not among `names`.
bool IsGoneFromPickup(const std::string& path, const fs::path& folder, const std::vector<std::string>& names) {
  const fs::path p(path);
  return p.parent_path() == folder && std::find(names.begin(), names.end(), p.filename().string()) == names.end();
}

class CPickupReadiness {
 public:
  bool IsReady(const std::string& path) {
    platform::FileIdentity identity;
    if (!platform::FileIdentityOf(path, identity)) return false;
    // Its content as a writer leaves it: the change time also moves with
    // the renames of a claim given back, and is held against the settle
    // time below.
    platform::FileIdentity content = identity;
    content.changedNs = 0;
    bool wasSeen = false;
    bool hasMoved = false;
    {
      std::scoped_lock lock(m_mutex);
      auto [it, isNew] = m_seen.try_emplace(path, content);
      // Another file under the name is a file first seen.
      wasSeen = !isNew && it->second.device == content.device && it->second.inode == content.inode;
      hasMoved = wasSeen && !(it->second == content);
      it->second = content;
    }
    if (hasMoved) return false;
    const int64_t age = PickupNowNs() - identity.changedNs;
    // A change time ahead of the clock (the clock was set back) counts once
    // a pass saw the file unmoved.
    const bool isSettled = age >= kPickupSettleNs || (age < -kPickupSettleNs && wasSeen);
    return isSettled && platform::FindFileWriters(path) != platform::FileWriters::kSome;
  }
  void Forget(const std::string& path) {
    std::scoped_lock lock(m_mutex);
    m_seen.erase(path);
  }
  void Prune(const fs::path& folder, const std::vector<std::string>& names) {
    std::scoped_lock lock(m_mutex);
    std::erase_if(m_seen, [&](const auto& note) { return IsGoneFromPickup(note.first, folder, names); });
  }

 private:
  std::mutex m_mutex;  // guards m_seen
  std::map<std::string, platform::FileIdentity> m_seen;
};

class CPickupLeftFiles {
 public:
  bool IsNew(const std::string& path, const std::string& why) {
    platform::FileIdentity identity;
    const bool isKnown = platform::FileIdentityOf(path, identity);
    // Its change time moves with every rename (a claim given back): only
    // its content and inode tell a file that changed.
    const std::string key =
        isKnown ? std::to_string(identity.device) + ":" + std::to_string(identity.inode) : "path:" + path;
    std::scoped_lock lock(m_mutex);
    Note& note = m_notes[key];
    const bool isNew = note.why != why || note.size != identity.size || note.modifiedNs != identity.modifiedNs;
    note = Note{path, why, identity.size, identity.modifiedNs};
    return isNew;
  }
  void Prune(const fs::path& folder, const std::vector<std::string>& names) {
    std::scoped_lock lock(m_mutex);
    std::erase_if(m_notes, [&](const auto& note) { return IsGoneFromPickup(note.second.path, folder, names); });
  }

 private:
  struct Note {
    std::string path;  // where the file was last left
    std::string why;
    int64_t size = -1;
    int64_t modifiedNs = 0;
  };
  std::mutex m_mutex;  // guards m_notes
  std::map<std::string, Note> m_notes;
};

CPickupReadiness& PickupReadiness() {
  static CPickupReadiness notes;
  return notes;
}

CPickupLeftFiles& PickupLeftFiles() {
  static CPickupLeftFiles notes;
  return notes;
}

}  // namespace

bool IsPickupFileReady(const std::string& path) { return PickupReadiness().IsReady(path); }

void ForgetPickupFile(const std::string& path) { PickupReadiness().Forget(path); }

bool IsPickupFileNewlyLeft(const std::string& path, const std::string& why) {
  return PickupLeftFiles().IsNew(path, why);
}

void PrunePickupNotes(const std::string& folder, const std::vector<std::string>& names) {
  const fs::path listed = (fs::path(folder) / "x").parent_path();
  PickupReadiness().Prune(listed, names);
  PickupLeftFiles().Prune(listed, names);
}

void SetPickupClockForTest(std::function<int64_t()> nowNs) {
  std::scoped_lock lock(g_pickupClockMutex);
  g_pickupClock = std::move(nowNs);
}

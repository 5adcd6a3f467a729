// store/group_sync.cpp - one leader fsyncs a round's paths while the next
// round gathers.
#include "store/group_sync.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/file.h"

namespace {

// One round: the paths to fsync, each once, and what became of them.
struct Round {
  std::vector<std::string> paths;      // in the order they were first named
  std::map<std::string, bool> named;   // path -> already in `paths`
  std::map<std::string, std::string> failed;  // path -> the failure's text
  bool outOfMemory = false;                   // a failure could not be noted
  bool done = false;
};

struct GroupSync {
  std::mutex mutex;
  std::condition_variable roundDone;
  std::shared_ptr<Round> gathering;  // the round new callers join
  bool syncing = false;              // a leader runs a round now
  GroupSyncCounts counts;
};

GroupSync& State() {
  static GroupSync state;
  return state;
}

}  // namespace

int SyncTogether(const std::vector<std::string>& paths, std::string* errorText) {
  if (paths.empty()) return 1;
  GroupSync& state = State();
  std::unique_lock lock(state.mutex);
  std::shared_ptr<Round> mine;
  try {
    if (!state.gathering) state.gathering = std::make_shared<Round>();
    mine = state.gathering;
    for (const std::string& path : paths) {
      if (mine->named.emplace(path, true).second) mine->paths.push_back(path);
    }
  } catch (...) {
    // Out of memory: the caller's paths alone, each at once.
    lock.unlock();
    for (const std::string& path : paths) {
      if (!platform::SyncPath(path, errorText)) return 0;
    }
    return 1;
  }
  state.counts.paths += paths.size();
  // Wait while an earlier round runs; when it ends, the first of this
  // round's callers to wake leads it.
  state.roundDone.wait(lock, [&] { return mine->done || !state.syncing; });
  if (!mine->done) {
    state.syncing = true;
    state.gathering.reset();  // later callers gather the next round
    ++state.counts.rounds;
    state.counts.fsyncs += mine->paths.size();
    lock.unlock();
    std::map<std::string, std::string> failed;
    for (const std::string& path : mine->paths) {
      std::string error;
      if (platform::SyncPath(path, &error)) continue;
      try {
        failed.emplace(path, path + ": " + error);
      } catch (...) {
        mine->outOfMemory = true;
      }
    }
    lock.lock();
    mine->failed = std::move(failed);
    mine->done = true;
    state.syncing = false;
    state.roundDone.notify_all();
  }
  if (mine->outOfMemory) {
    if (errorText != nullptr) *errorText = "out of memory";
    return 0;
  }
  for (const std::string& path : paths) {
    auto it = mine->failed.find(path);
    if (it != mine->failed.end()) {
      if (errorText != nullptr) *errorText = it->second;
      return 0;
    }
  }
  return 1;
}

GroupSyncCounts GroupSyncStatistics() {
  GroupSync& state = State();
  std::scoped_lock lock(state.mutex);
  return state.counts;
}

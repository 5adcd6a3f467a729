// store/group_sync.cpp - per path, at most one fsync running and one
// waiting to start, which every caller naming the path meanwhile shares.
#include "store/group_sync.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/file.h"

namespace {

// One fsync of a path, shared by the callers that named it before it
// started.
struct Sync {
  bool done = false;
  bool failed = false;
  std::string failure;  // the failure's text (empty when it could not be kept)
};

// A path some caller waits for: its fsync waiting to start, if any, and
// whether one runs now.
struct PathState {
  std::shared_ptr<Sync> waiting;
  bool running = false;
};

struct GroupSync {
  std::mutex mutex;
  std::condition_variable changed;  // an fsync ended
  std::map<std::string, PathState> paths;
  GroupSyncCounts counts;
};

GroupSync& State() {
  static GroupSync state;
  return state;
}

struct Wanted {
  const std::string* path;
  std::shared_ptr<Sync> sync;
};

}  // namespace

int SyncTogether(const std::vector<std::string>& paths, std::string* errorText) {
  if (paths.empty()) return 1;
  GroupSync& state = State();
  std::unique_lock lock(state.mutex);
  std::vector<Wanted> mine;
  try {
    mine.reserve(paths.size());
    for (const std::string& path : paths) {
      auto entry = state.paths.try_emplace(path).first;
      PathState& p = entry->second;
      if (!p.waiting) p.waiting = std::make_shared<Sync>();
      const bool named = std::any_of(mine.begin(), mine.end(), [&](const Wanted& w) { return w.sync == p.waiting; });
      if (!named) mine.push_back({&entry->first, p.waiting});
    }
  } catch (...) {
    // Out of memory: the caller's paths alone, each at once. A waiting
    // fsync noted above still runs for whoever else shares it.
    lock.unlock();
    for (const std::string& path : paths) {
      if (!platform::SyncPath(path, errorText)) return 0;
    }
    return 1;
  }
  state.counts.paths += paths.size();
  for (;;) {
    // The first of this caller's fsyncs that may start now (its path has
    // no fsync running); none left to wait for ends the call.
    Wanted* next = nullptr;
    bool pending = false;
    for (Wanted& w : mine) {
      if (w.sync->done) continue;
      pending = true;
      PathState& p = state.paths.find(*w.path)->second;
      if (p.waiting == w.sync && !p.running) {
        next = &w;
        break;
      }
    }
    if (!pending) break;
    if (next == nullptr) {
      state.changed.wait(lock);
      continue;
    }
    PathState& p = state.paths.find(*next->path)->second;
    p.waiting.reset();
    p.running = true;
    ++state.counts.fsyncs;
    const std::string& path = *next->path;  // the map's key: stays while the path is running
    lock.unlock();
    std::string error;
    const bool synced = platform::SyncPath(path, &error);
    std::string failure;
    if (!synced) {
      try {
        failure = path + ": " + error;
      } catch (...) {
        failure.clear();
      }
    }
    lock.lock();
    next->sync->done = true;
    next->sync->failed = !synced;
    next->sync->failure = std::move(failure);
    auto entry = state.paths.find(path);
    entry->second.running = false;
    if (!entry->second.waiting) state.paths.erase(entry);
    state.changed.notify_all();
  }
  for (const Wanted& w : mine) {
    if (!w.sync->failed) continue;
    if (errorText != nullptr) *errorText = w.sync->failure.empty() ? "an fsync failed" : w.sync->failure;
    return 0;
  }
  return 1;
}

GroupSyncCounts GroupSyncStatistics() {
  GroupSync& state = State();
  std::scoped_lock lock(state.mutex);
  return state.counts;
}

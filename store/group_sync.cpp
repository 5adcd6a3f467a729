// store/group_sync.cpp - per path, at most one fsync running and one
// waiting to start, which every caller naming the path meanwhile shares.
// A caller runs its waiting fsyncs itself; when it has several, a few
// helper threads of the process run the others beside it, so that a
// lone caller's files are synced at the same time too.
#include "store/group_sync.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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

// Helper threads at most; each stays for the life of the process.
constexpr int kMaxHelpers = 4;

struct GroupSync {
  std::mutex mutex;
  std::condition_variable changed;  // an fsync ended
  std::condition_variable work;     // an fsync helpers may run is waiting
  std::map<std::string, PathState> paths;
  int helpers = 0;
  int idleHelpers = 0;
  GroupSyncCounts counts;
};

GroupSync& State() {
  // Never destroyed: the helper threads wait on it until the process ends.
  static GroupSync* state = new GroupSync;
  return *state;
}

using PathEntry = std::map<std::string, PathState>::iterator;

// Runs the waiting fsync of the entry's path; called, and returns, with
// the lock held.
void RunWaiting(GroupSync& state, std::unique_lock<std::mutex>& lock, PathEntry entry) {
  std::shared_ptr<Sync> sync = std::move(entry->second.waiting);
  entry->second.running = true;
  ++state.counts.fsyncs;
  const std::string& path = entry->first;  // the entry stays while its fsync runs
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
  sync->done = true;
  sync->failed = !synced;
  sync->failure = std::move(failure);
  entry->second.running = false;
  if (entry->second.waiting) {
    state.work.notify_one();  // the path's next fsync may start now
  } else {
    state.paths.erase(entry);
  }
  state.changed.notify_all();
}

void HelperLoop() {
  GroupSync& state = State();
  std::unique_lock lock(state.mutex);
  for (;;) {
    auto entry = std::find_if(state.paths.begin(), state.paths.end(),
                              [](const auto& p) { return p.second.waiting && !p.second.running; });
    if (entry != state.paths.end()) {
      RunWaiting(state, lock, entry);
      continue;
    }
    ++state.idleHelpers;
    state.work.wait(lock);
    --state.idleHelpers;
  }
}

// Wakes (or starts) helpers for `extra` fsyncs beyond the one the caller
// runs first. Called with the lock held.
void CallHelpers(GroupSync& state, int extra) {
  for (int i = 0; i < extra && i < state.idleHelpers; ++i) state.work.notify_one();
  for (int missing = extra - state.idleHelpers; missing > 0 && state.helpers < kMaxHelpers; --missing) {
    try {
      std::thread([] {
        try {
          HelperLoop();
        } catch (...) {
          // Nothing in the loop throws; the callers run what is left.
        }
      }).detach();
      ++state.helpers;
    } catch (...) {
      return;  // no thread: the callers run their fsyncs themselves
    }
  }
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
  int startable = 0;
  for (const Wanted& w : mine) {
    const PathState& p = state.paths.find(*w.path)->second;
    startable += p.waiting == w.sync && !p.running ? 1 : 0;
  }
  if (startable > 1) CallHelpers(state, startable - 1);
  for (;;) {
    // The first of this caller's fsyncs that may start now (its path has
    // no fsync running); none left to wait for ends the call.
    PathEntry next = state.paths.end();
    bool pending = false;
    for (const Wanted& w : mine) {
      if (w.sync->done) continue;
      pending = true;
      PathEntry entry = state.paths.find(*w.path);
      if (entry->second.waiting == w.sync && !entry->second.running) {
        next = entry;
        break;
      }
    }
    if (!pending) break;
    if (next == state.paths.end()) {
      state.changed.wait(lock);
      continue;
    }
    RunWaiting(state, lock, next);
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

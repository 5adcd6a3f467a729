// store/group_sync.cpp - per path, at most one fsync running and one
// waiting to start, which every caller naming the path meanwhile shares;
// the end of an fsync wakes only the callers that named its path.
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

// A caller of SyncTogether, woken when an fsync of a path it named ends
// (its fsync is done, or its path's next fsync may start now).
struct Caller {
  std::condition_variable wake;
  bool woken = false;
};

// A path some caller waits for: its fsync waiting to start, if any,
// whether one runs now, and the callers that named it. The entry stays
// while an fsync of it runs or waits, or a caller names it.
struct PathState {
  std::shared_ptr<Sync> waiting;
  bool running = false;
  std::vector<Caller*> callers;
};

// Helper threads at most; each stays for the life of the process.
constexpr int kMaxHelpers = 4;

struct GroupSync {
  std::mutex mutex;
  std::condition_variable work;  // an fsync helpers may run is waiting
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

// Runs the waiting fsync of the entry's path in the thread of `runner` (a
// caller, or nullptr for a helper); called, and returns, with the lock held.
void RunWaiting(GroupSync& state, std::unique_lock<std::mutex>& lock, PathEntry entry, const Caller* runner) {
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
  if (entry->second.waiting) state.work.notify_one();  // the path's next fsync may start now
  // Only the callers of this path have something new: a herd of every
  // waiting caller, woken at each fsync's end, fought over the mutex.
  for (Caller* caller : entry->second.callers) {
    if (caller == runner) continue;
    caller->woken = true;
    caller->wake.notify_one();
    ++state.counts.wakeups;
  }
  if (!entry->second.waiting && entry->second.callers.empty()) state.paths.erase(entry);
}

void HelperLoop() {
  GroupSync& state = State();
  std::unique_lock lock(state.mutex);
  for (;;) {
    auto entry = std::find_if(state.paths.begin(), state.paths.end(),
                              [](const auto& p) { return p.second.waiting && !p.second.running; });
    if (entry != state.paths.end()) {
      RunWaiting(state, lock, entry, nullptr);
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
  PathEntry entry;
  std::shared_ptr<Sync> sync;
};

// The caller leaves the paths it named; an entry nobody needs any more goes.
// Called with the lock held.
void Leave(GroupSync& state, Caller* caller, const std::vector<PathEntry>& named) {
  for (PathEntry entry : named) {
    std::vector<Caller*>& callers = entry->second.callers;
    callers.erase(std::remove(callers.begin(), callers.end(), caller), callers.end());
    if (callers.empty() && !entry->second.running && !entry->second.waiting) state.paths.erase(entry);
  }
}

}  // namespace

int SyncTogether(const std::vector<std::string>& paths, std::string* errorText) {
  if (paths.empty()) return 1;
  GroupSync& state = State();
  std::unique_lock lock(state.mutex);
  Caller self;
  std::vector<PathEntry> named;  // each path once, this caller listed in it
  std::vector<Wanted> mine;
  try {
    named.reserve(paths.size());
    mine.reserve(paths.size());
    for (const std::string& path : paths) {
      auto entry = state.paths.try_emplace(path).first;
      if (std::find(named.begin(), named.end(), entry) != named.end()) continue;
      entry->second.callers.push_back(&self);
      named.push_back(entry);
      PathState& p = entry->second;
      if (!p.waiting) p.waiting = std::make_shared<Sync>();
      mine.push_back({entry, p.waiting});
    }
  } catch (...) {
    // Out of memory: the caller's paths alone, each at once. A waiting
    // fsync noted above still runs for whoever else shares it.
    Leave(state, &self, named);
    lock.unlock();
    for (const std::string& path : paths) {
      if (!platform::SyncPath(path, errorText)) return 0;
    }
    return 1;
  }
  state.counts.paths += paths.size();
  int startable = 0;
  for (const Wanted& w : mine) {
    const PathState& p = w.entry->second;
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
      if (w.entry->second.waiting == w.sync && !w.entry->second.running) {
        next = w.entry;
        break;
      }
    }
    if (!pending) break;
    if (next == state.paths.end()) {
      self.wake.wait(lock, [&] { return self.woken; });
      self.woken = false;
      continue;
    }
    RunWaiting(state, lock, next, &self);
  }
  Leave(state, &self, named);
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

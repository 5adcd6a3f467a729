// store/group_sync.cpp - per thing to sync (a path, or a whole file
// system), at most one sync running and one waiting to start, which every
// caller naming it meanwhile shares; the end of a sync wakes only the
// callers that shared it, and one caller of the sync that may start now.
// A caller runs its waiting syncs itself; when it has several, a few
// helper threads of the process run the others beside it, so that a lone
// caller's files are synced at the same time too.
#include "store/group_sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/file.h"
#include "platform/host_info.h"
#include "platform/process.h"

namespace {

// One sync, shared by the callers that named its path or file system
// before it started.
struct Caller;
struct Sync {
  bool done = false;
  bool failed = false;
  std::string failure;               // the failure's text (empty when it could not be kept)
  std::vector<std::string> covered;  // a file system's sync: the paths it stands for
  std::vector<Caller*> callers;      // those who share it, each once
};

// A caller, woken when a sync it shares ends, or to start a sync it
// shares that may start now.
struct Caller {
  std::condition_variable wake;
  bool woken = false;
  bool sleeping = false;  // waits on `wake`
};

// What one sync makes durable: a path (fsync), or a whole file system
// (its device; the path is empty).
using SyncKey = std::tuple<bool, uint64_t, std::string>;

SyncKey PathKey(const std::string& path) { return {false, 0, path}; }
SyncKey FileSystemKey(uint64_t device) { return {true, device, std::string()}; }

// Something some caller waits for: its sync waiting to start, if any,
// whether one runs now, and the callers that named it. The entry stays
// while a sync of it runs or waits, or a caller names it.
struct KeyState {
  std::shared_ptr<Sync> waiting;
  bool running = false;
  std::vector<Caller*> callers;
  platform::FileSystemSync* fileSystem = nullptr;  // a whole file system's key
};

// Helper threads at most; each stays for the life of the process.
constexpr int kMaxHelpers = 4;

struct GroupSync {
  std::mutex mutex;
  std::condition_variable work;  // a sync helpers may run is waiting
  std::map<SyncKey, KeyState> keys;
  // A handle per file system synced whole, kept for the life of the
  // process: a failed write-back since it was opened fails its next sync.
  std::map<uint64_t, std::unique_ptr<platform::FileSystemSync>> fileSystems;
  int helpers = 0;
  int idleHelpers = 0;
  GroupSyncCounts counts;
};

GroupSync& State() {
  // Never destroyed: the helper threads wait on it until the process ends.
  static std::atomic<GroupSync*> state{new GroupSync};
  static std::atomic<uint32_t> owner{platform::CurrentProcessId()};
  // A child made by fork has none of its parent's helper threads: counted
  // there, they would be handed syncs no thread runs. It begins anew.
  uint32_t was = owner.load();
  const uint32_t now = platform::CurrentProcessId();
  if (was != now && owner.compare_exchange_strong(was, now)) state.store(new GroupSync);
  return *state.load();
}

using KeyEntry = std::map<SyncKey, KeyState>::iterator;

// Runs the waiting sync of the entry in the thread of `runner` (a caller,
// or nullptr for a helper); called, and returns, with the lock held.
void RunWaiting(GroupSync& state, std::unique_lock<std::mutex>& lock, KeyEntry entry, const Caller* runner) {
  std::shared_ptr<Sync> sync = std::move(entry->second.waiting);
  entry->second.running = true;
  platform::FileSystemSync* fileSystem = entry->second.fileSystem;
  ++(fileSystem != nullptr ? state.counts.fileSystemSyncs : state.counts.fsyncs);
  const std::string& path = std::get<2>(entry->first);  // the entry stays while its sync runs
  lock.unlock();
  std::string error;
  const bool synced =
      fileSystem != nullptr ? fileSystem->Sync(sync->covered, &error) : platform::SyncPath(path, &error);
  std::string failure;
  if (!synced) {
    try {
      failure = fileSystem != nullptr ? "the file system of " + sync->covered.front() + ": " + error
                                      : path + ": " + error;
    } catch (...) {
      failure.clear();
    }
  }
  lock.lock();
  sync->done = true;
  sync->failed = !synced;
  sync->failure = std::move(failure);
  entry->second.running = false;
  auto wake = [&](Caller* caller) {
    caller->woken = true;
    caller->wake.notify_one();
    ++state.counts.wakeups;
  };
  // The next sync may start now: an idle helper, or else one of its
  // sleeping callers, woken first, starts it (a caller awake starts it in
  // its own loop, and a helper busy elsewhere looks for it next).
  if (entry->second.waiting) {
    const std::vector<Caller*>& next = entry->second.waiting->callers;
    auto sleeper = std::find_if(next.begin(), next.end(), [&](const Caller* c) { return c->sleeping && !c->woken; });
    if (state.idleHelpers > 0) {
      state.work.notify_one();
    } else if (sleeper != next.end()) {
      wake(*sleeper);
    }
  }
  // Only the callers that shared this sync have something new: a herd of
  // every waiting caller, woken at each sync's end, fought over the mutex.
  for (Caller* caller : sync->callers) {
    if (caller != runner && !caller->woken) wake(caller);
  }
  if (!entry->second.waiting && entry->second.callers.empty()) state.keys.erase(entry);
}

void HelperLoop() {
  GroupSync& state = State();
  std::unique_lock lock(state.mutex);
  for (;;) {
    auto entry = std::find_if(state.keys.begin(), state.keys.end(),
                              [](const auto& k) { return k.second.waiting && !k.second.running; });
    if (entry != state.keys.end()) {
      RunWaiting(state, lock, entry, nullptr);
      continue;
    }
    ++state.idleHelpers;
    state.work.wait(lock);
    --state.idleHelpers;
  }
}

// Wakes (or starts) helpers for `extra` syncs beyond the one the caller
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
      return;  // no thread: the callers run their syncs themselves
    }
  }
}

// A path handed in, and what syncs it.
struct Request {
  SyncKey key;
  const std::string* path;
  platform::FileSystemSync* fileSystem;  // null: the path's own fsync
};

struct Wanted {
  KeyEntry entry;
  std::shared_ptr<Sync> sync;
};

// The caller leaves the entries it named; an entry nobody needs any more
// goes. Called with the lock held.
void Leave(GroupSync& state, Caller* caller, const std::vector<KeyEntry>& named) {
  for (KeyEntry entry : named) {
    std::vector<Caller*>& callers = entry->second.callers;
    callers.erase(std::remove(callers.begin(), callers.end(), caller), callers.end());
    if (callers.empty() && !entry->second.running && !entry->second.waiting) state.keys.erase(entry);
  }
}

// The caller's requests joined to the syncs waiting to start (a new one
// where none waits). Throws when memory runs out; called with the lock held.
void Join(GroupSync& state, Caller& self, const std::vector<Request>& requests, std::vector<KeyEntry>& named,
          std::vector<Wanted>& mine) {
  named.reserve(requests.size());
  mine.reserve(requests.size());
  for (const Request& request : requests) {
    auto entry = state.keys.try_emplace(request.key).first;
    KeyState& k = entry->second;
    k.fileSystem = request.fileSystem;
    if (std::find(named.begin(), named.end(), entry) == named.end()) {
      k.callers.push_back(&self);
      named.push_back(entry);
    }
    if (!k.waiting) k.waiting = std::make_shared<Sync>();
    if (request.fileSystem != nullptr) k.waiting->covered.push_back(*request.path);
    if (std::none_of(mine.begin(), mine.end(), [&](const Wanted& w) { return w.entry == entry; })) {
      mine.push_back({entry, k.waiting});
      k.waiting->callers.push_back(&self);
    }
  }
}

// Makes every request durable, together with the other callers of the
// moment. Called with the lock held.
int SyncRequests(GroupSync& state, std::unique_lock<std::mutex>& lock, const std::vector<Request>& requests,
                 std::string* errorText) {
  Caller self;
  std::vector<KeyEntry> named;  // each key once, this caller listed in it
  std::vector<Wanted> mine;
  try {
    Join(state, self, requests, named, mine);
  } catch (...) {
    // Out of memory: the caller's paths alone, each at once. A waiting
    // sync noted above still runs for whoever else shares it.
    for (KeyEntry entry : named) {
      if (entry->second.waiting) std::erase(entry->second.waiting->callers, &self);
    }
    Leave(state, &self, named);
    lock.unlock();
    for (const Request& request : requests) {
      if (!platform::SyncPath(*request.path, errorText)) return 0;
    }
    return 1;
  }
  state.counts.paths += requests.size();
  int startable = 0;
  for (const Wanted& w : mine) {
    const KeyState& k = w.entry->second;
    startable += k.waiting == w.sync && !k.running ? 1 : 0;
  }
  if (startable > 1) CallHelpers(state, startable - 1);
  for (;;) {
    // The first of this caller's syncs that may start now (nothing of its
    // key runs); none left to wait for ends the call.
    KeyEntry next = state.keys.end();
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
    if (next == state.keys.end()) {
      self.sleeping = true;
      self.wake.wait(lock, [&] { return self.woken; });
      self.sleeping = false;
      self.woken = false;
      continue;
    }
    RunWaiting(state, lock, next, &self);
  }
  Leave(state, &self, named);
  for (const Wanted& w : mine) {
    if (!w.sync->failed) continue;
    if (errorText != nullptr) *errorText = w.sync->failure.empty() ? "a sync failed" : w.sync->failure;
    return 0;
  }
  return 1;
}

// The handle that syncs the whole file system of `path` (kept in the
// state), or null when that file system wants an fsync of each file or no
// handle can be had. Called with the lock held.
platform::FileSystemSync* WholeSyncOf(GroupSync& state, const std::string& path,
                                      const platform::FileSystemOfPath& fileSystem) {
  if (!fileSystem.isWholeSyncDurable) return nullptr;
  std::unique_ptr<platform::FileSystemSync>& handle = state.fileSystems[fileSystem.device];
  if (!handle) {
    auto opened = std::make_unique<platform::FileSystemSync>();
    if (!opened->Open(path)) return nullptr;
    handle = std::move(opened);
  }
  return handle.get();
}

// Decision: a commit syncs the whole file system at once where that is
// durable, and fsyncs each of its files elsewhere. Alone on its file system
// a whole sync is one call where the files took three to five, and the
// sessions of the moment share it whatever files they name. Every commit
// takes the same way while the file system stays as it is: a commit that
// tried the other way now and then to time it (one in 31) added fsyncs of
// each file to a lone session's two syncs, and a choice by the callers'
// mean times took each file's fsync under load, where the sessions' syncs
// of the whole file system would have been shared. Beside other writers a
// whole sync also writes and waits for what they left unwritten: while the
// file system holds more than kBusyUnwrittenBytes of file data not yet on
// the disk (a copy, a build, a backup), every commit fsyncs its files. The
// file system's own figure is taken where the system counts it (ext4),
// else the system's for all file systems; each is looked at every
// kUnwrittenCheckMs at most. Where the file system's journal commit is
// whole, the sync writes only the files it covers and commits the
// journal, which other writers do not slow: it is taken beside them too.
constexpr uint64_t kBusyUnwrittenBytes = 32u << 20;
constexpr int64_t kUnwrittenCheckMs = 10;

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True while other writers leave much unwritten on the file system, as
// last looked at.
bool IsWritingMuch(const platform::FileSystemOfPath& fileSystem) {
  struct Seen {
    int64_t lastCheck = 0;  // 0: never looked at
    bool writingMuch = false;
  };
  static std::mutex mutex;  // guards seen
  static auto* seen = new std::map<uint64_t, Seen>;  // by device; never destroyed
  const int64_t now = NowMicroseconds();
  std::scoped_lock lock(mutex);
  Seen& s = (*seen)[fileSystem.device];
  if (s.lastCheck == 0 || now - s.lastCheck >= kUnwrittenCheckMs * 1000) {
    s.lastCheck = now;
    uint64_t unwritten = 0;
    const bool known =
        platform::QueryUnwrittenBytesOf(fileSystem, unwritten) || platform::QueryUnwrittenFileBytes(unwritten);
    s.writingMuch = known && unwritten > kBusyUnwrittenBytes;
  }
  return s.writingMuch;
}

std::atomic<StoreSyncWay> g_wayForTest{StoreSyncWay::kChosen};

std::mutex g_roundHookMutex;  // guards g_roundHook
std::function<void(const std::vector<std::string>&)> g_roundHook;

void NoteRoundForTest(const std::vector<std::string>& paths) {
  std::function<void(const std::vector<std::string>&)> hook;
  {
    std::scoped_lock lock(g_roundHookMutex);
    hook = g_roundHook;
  }
  if (hook) hook(paths);
}

}  // namespace

bool IsWholeStoreSyncChosen(const std::vector<platform::FileSystemOfPath>& fileSystems) {
  const StoreSyncWay forced = g_wayForTest.load(std::memory_order_relaxed);
  if (forced != StoreSyncWay::kChosen) return forced == StoreSyncWay::kWholeFileSystem;
  bool anyDurable = false;
  for (const platform::FileSystemOfPath& fileSystem : fileSystems) {
    if (!fileSystem.isWholeSyncDurable) continue;
    if (!fileSystem.isJournalCommitWhole && IsWritingMuch(fileSystem)) return false;
    anyDurable = true;
  }
  return anyDurable;
}

int SyncTogether(const std::vector<std::string>& paths, std::string* errorText) {
  if (paths.empty()) return 1;
  std::vector<Request> requests;
  try {
    requests.reserve(paths.size());
    for (const std::string& path : paths) requests.push_back({PathKey(path), &path, nullptr});
  } catch (...) {
    for (const std::string& path : paths) {
      if (!platform::SyncPath(path, errorText)) return 0;
    }
    return 1;
  }
  GroupSync& state = State();
  std::unique_lock lock(state.mutex);
  return SyncRequests(state, lock, requests, errorText);
}

int SyncStoreFiles(const std::vector<std::string>& paths, std::string* errorText) try {
  if (paths.empty()) return 1;
  NoteRoundForTest(paths);
  std::vector<platform::FileSystemOfPath> fileSystems(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string error;
    if (!platform::FindFileSystem(paths[i], &fileSystems[i], &error)) {
      if (errorText != nullptr) *errorText = paths[i] + ": " + error;
      return 0;
    }
  }
  const bool wholeWanted = IsWholeStoreSyncChosen(fileSystems);
  GroupSync& state = State();
  std::unique_lock lock(state.mutex);
  std::vector<Request> requests;
  requests.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    platform::FileSystemSync* whole = wholeWanted ? WholeSyncOf(state, paths[i], fileSystems[i]) : nullptr;
    requests.push_back(
        {whole != nullptr ? FileSystemKey(fileSystems[i].device) : PathKey(paths[i]), &paths[i], whole});
  }
  return SyncRequests(state, lock, requests, errorText);
} catch (...) {
  // Out of memory before any sync was joined: each path at once.
  for (const std::string& path : paths) {
    if (!platform::SyncPath(path, errorText)) return 0;
  }
  return 1;
}

void SetStoreSyncWayForTest(StoreSyncWay way) { g_wayForTest.store(way); }

void SetStoreSyncRoundHookForTest(std::function<void(const std::vector<std::string>& paths)> hook) {
  std::scoped_lock lock(g_roundHookMutex);
  g_roundHook = std::move(hook);
}

GroupSyncCounts GroupSyncStatistics() {
  GroupSync& state = State();
  std::scoped_lock lock(state.mutex);
  return state.counts;
}

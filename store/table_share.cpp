// store/table_share.cpp - the process's handles of each store table, the
// store objects waiting for their clients, and a pack's claim on a table.
// Decision: one lock and one condition for the whole process: opens and
// closes of a table are rare beside the rows read and written through an
// open one (a store object keeps its tables open between its uses), and a
// pack's take needs to see every table's count and every waiting object at
// once.
#include "store/table_share.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/thread.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_log.h"

namespace {

std::atomic<uint32_t> g_letGoMs{kTableLetGoMs};
std::atomic<uint32_t> g_yieldMs{kTablePackYieldMs};

uint32_t OpenWaitMostMs() { return g_yieldMs.load() + (kTableOpenWaitMostMs - kTablePackYieldMs); }

struct TableShare {
  int open = 0;             // handles of the process's store objects
  bool isTaken = false;     // a pack asks for or holds the table
  std::multiset<uint64_t> waitingSince;  // each waiting open's start (ms)
  TableShareWaits waits;    // since the take
};

struct Shares {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, TableShare> tables;  // by the table's path, made normal
  std::set<CStorageProvider*> waiting;       // providers whose threads wait for their clients
  std::set<CStorageProvider*> closing;       // of those, the ones a take closes tables of now
  uint64_t longestWaitMs = 0;
  int taken = 0;  // tables a pack asks for or holds
};

Shares& TheShares() {
  // Never destroyed: threads may give their tables back while the process ends.
  static Shares* shares = new Shares;
  return *shares;
}

// The store objects that wait for their clients let go of the table where
// they can; the count of handles left. Called under the shares' lock, which
// it lets go of while the handles close (a close may sync what its handle
// wrote): the objects it closes are held meanwhile, their threads waiting
// in SetProviderWaiting to go on.
int LetWaitersGo(Shares& shares, std::unique_lock<std::mutex>& lock, const std::string& key, TableShare& share) {
  if (share.open <= 0 || shares.waiting.empty()) return share.open;
  std::vector<CStorageProvider*> held(shares.waiting.begin(), shares.waiting.end());
  shares.closing.insert(held.begin(), held.end());
  lock.unlock();
  int closed = 0;
  for (CStorageProvider* provider : held) {
    if (provider->LetGoOfTableForPack(key) == 1) ++closed;
  }
  lock.lock();
  for (CStorageProvider* provider : held) shares.closing.erase(provider);
  share.open = std::max(0, share.open - closed);
  shares.changed.notify_all();
  return share.open;
}

}  // namespace

CStoreClientWait::CStoreClientWait(CMessageStore* store) {
  if (store == nullptr) return;
  m_provider = store->GetProvider();
  store_internal::SetProviderWaiting(m_provider, true);
}

CStoreClientWait::~CStoreClientWait() {
  if (m_provider != nullptr) store_internal::SetProviderWaiting(m_provider, false);
}

void SetTableShareBoundsForTest(uint32_t letGoMs, uint32_t yieldMs) {
  g_letGoMs = letGoMs != 0 ? letGoMs : kTableLetGoMs;
  g_yieldMs = yieldMs != 0 ? yieldMs : kTablePackYieldMs;
}

uint64_t LongestTableShareWaitMs() {
  Shares& shares = TheShares();
  std::scoped_lock lock(shares.mutex);
  return shares.longestWaitMs;
}

namespace store_internal {

std::string TableShareKey(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

void EnterTableShare(const std::string& path) {
  Shares& shares = TheShares();
  const std::string key = TableShareKey(path);
  uint64_t waited = 0;
  bool isStillTaken = false;
  {
    std::unique_lock lock(shares.mutex);
    TableShare& share = shares.tables[key];
    if (share.isTaken) {
      const uint64_t since = platform::TickCountMs();
      const auto at = share.waitingSince.insert(since);
      shares.changed.wait_for(lock, std::chrono::milliseconds(OpenWaitMostMs()),
                              [&share] { return !share.isTaken; });
      share.waitingSince.erase(at);
      waited = platform::TickCountMs() - since;
      share.waits.longestMs = std::max(share.waits.longestMs, waited);
      ++share.waits.waiters;
      shares.longestWaitMs = std::max(shares.longestWaitMs, waited);
      isStillTaken = share.isTaken;
    }
    ++share.open;
  }
  if (isStillTaken) {
    StoreLog(kLogError, "A store object waited " + std::to_string(waited) + " ms for " + path +
                            ", which a compression holds, and opens it now (the compression gives up)");
  }
}

void LeaveTableShare(const std::string& path) {
  Shares& shares = TheShares();
  bool tell = false;
  {
    std::scoped_lock lock(shares.mutex);
    TableShare& share = shares.tables[TableShareKey(path)];
    if (share.open > 0) --share.open;
    tell = share.isTaken;
  }
  // A take waits for the last handle.
  if (tell) shares.changed.notify_all();
}

void SetProviderWaiting(CStorageProvider* provider, bool waiting) {
  Shares& shares = TheShares();
  bool tell = false;
  {
    std::unique_lock lock(shares.mutex);
    if (waiting) {
      shares.waiting.insert(provider);
      tell = shares.taken > 0;
    } else {
      // A take closing its tables right now finishes first.
      shares.changed.wait(lock, [&] { return shares.closing.count(provider) == 0; });
      shares.waiting.erase(provider);
    }
  }
  // A take under way closes what the provider holds.
  if (tell) shares.changed.notify_all();
}

CTablePackTake::CTablePackTake(std::string path) : m_path(TableShareKey(path)) {}

CTablePackTake::~CTablePackTake() { Release(); }

bool CTablePackTake::Take(const std::function<bool()>& stopping, std::string& why) {
  Shares& shares = TheShares();
  std::unique_lock lock(shares.mutex);
  TableShare& share = shares.tables[m_path];
  if (share.isTaken) {
    why = "another compression of the process holds it";
    return false;
  }
  share.isTaken = true;
  share.waits = TableShareWaits{};
  ++shares.taken;
  m_isTaken = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_letGoMs.load());
  constexpr auto kLook = std::chrono::milliseconds(50);
  for (;;) {
    const int held = LetWaitersGo(shares, lock, m_path, share);
    if (held <= 0) {
      share.open = 0;
      return true;
    }
    const bool stop = stopping && stopping();
    if (stop || std::chrono::steady_clock::now() >= deadline) {
      why = stop ? "a stop was asked for"
                 : std::to_string(held) + " store object(s) of this process (a session holding claims or in a "
                                          "command, a delivery or a routing pass) kept it open for " +
                       std::to_string(g_letGoMs.load()) + " ms";
      share.isTaken = false;
      --shares.taken;
      m_isTaken = false;
      lock.unlock();
      shares.changed.notify_all();
      return false;
    }
    shares.changed.wait_for(lock, kLook);
  }
}

bool CTablePackTake::IsSomeoneWaitingTooLong() const {
  Shares& shares = TheShares();
  std::scoped_lock lock(shares.mutex);
  const auto it = shares.tables.find(m_path);
  if (it == shares.tables.end() || it->second.waitingSince.empty()) return false;
  return platform::TickCountMs() - *it->second.waitingSince.begin() >= g_yieldMs.load();
}

void CTablePackTake::Release() {
  if (!m_isTaken) return;
  Shares& shares = TheShares();
  {
    std::scoped_lock lock(shares.mutex);
    shares.tables[m_path].isTaken = false;
    --shares.taken;
  }
  m_isTaken = false;
  shares.changed.notify_all();
}

TableShareWaits CTablePackTake::Waits() const {
  Shares& shares = TheShares();
  std::scoped_lock lock(shares.mutex);
  const auto it = shares.tables.find(m_path);
  TableShareWaits waits = it == shares.tables.end() ? TableShareWaits{} : it->second.waits;
  // Those still waiting count with what they waited so far.
  if (it != shares.tables.end()) {
    for (uint64_t since : it->second.waitingSince) {
      waits.longestMs = std::max(waits.longestMs, platform::TickCountMs() - since);
      ++waits.waiters;
    }
  }
  return waits;
}

}  // namespace store_internal

// store/table_share.h - the store tables one process's threads share with
// a pack of that process: the pack takes a table from every store object
// of the process for the time it packs, and gives it back.
// Contract: a pack (CStorageProvider::PackTable) may begin only while no
// handle of any program has the table open (table_pack.h). Within the
// process it asks for the table first (CTablePackTake): from then on a
// store object that opens the table waits, and the handles the process's
// store objects hold are let go: at once where the object's thread waits
// for its client (CStoreClientWait) or the object lies idle in the pool
// (store_pool.h) and its handle holds nothing (no lock, no change written
// or not, no sync left to do); otherwise when its thread closes the table
// (the router after its pass, a delivery run at its end). A take that is
// not whole within kTableLetGoMs gives up, and so does a pack that a
// store object of the process has waited kTablePackYieldMs for: the table
// is left for a later try and the waiters open it at once. No store object
// of the process waits longer than kTableOpenWaitMostMs for a table (the
// yield's bound with room for a pack to notice it); one that does opens
// it all the same, which cuts the pack short as another program's open
// does. Thread-safe; a store object's tables are closed by the pack's
// thread only while the object's own thread waits for its client or the
// object lies in the pool, under the share's lock that the object's
// thread takes to go on.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class CMessageStore;
class CStorageProvider;

// How long a take waits for the process's store objects to let go of the
// table before it gives up (milliseconds).
inline constexpr uint32_t kTableLetGoMs = 3000;
// How long a store object of the process may wait for a table before the
// pack that holds it gives up (milliseconds). Decision: 10 s, a wait every
// mail client and SMTP peer sits out (their time-outs are a minute and
// more), and longer than the pack of a table of 100,000 envelopes takes on
// a busy machine (bench/README.md).
inline constexpr uint32_t kTablePackYieldMs = 10000;
// The most a store object of the process waits for a table (milliseconds).
inline constexpr uint32_t kTableOpenWaitMostMs = kTablePackYieldMs + 5000;

// Held while a thread waits for its client between two commands (or in
// IDLE): a pack of the process may close the store object's tables that
// hold nothing meanwhile, and the object opens them again at its next use.
// A null store is allowed (nothing then).
class CStoreClientWait {
 public:
  explicit CStoreClientWait(CMessageStore* store);
  ~CStoreClientWait();
  CStoreClientWait(const CStoreClientWait&) = delete;
  CStoreClientWait& operator=(const CStoreClientWait&) = delete;

 private:
  CStorageProvider* m_provider = nullptr;
};

// What a pack's take saw: the longest a store object of the process waited
// for the table, in milliseconds, and how many waited.
struct TableShareWaits {
  uint64_t longestMs = 0;
  unsigned waiters = 0;
};

// The longest wait of any store object of the process for a table a pack
// held, since the process began (for tests and the log).
uint64_t LongestTableShareWaitMs();

// Tests: the let-go and yield bounds in milliseconds (the most an open
// waits follows the yield's); 0 puts each back to its constant.
void SetTableShareBoundsForTest(uint32_t letGoMs, uint32_t yieldMs);

namespace store_internal {

// The name a table goes by in the share: its path (no extension) made
// normal, so that two spellings of one store folder meet.
std::string TableShareKey(const std::string& path);
// A store object's handle of the table at `path` (the table's path without
// extension) is about to open: waits while a pack of the process asks for
// or holds the table (at most kTableOpenWaitMostMs), then counts it.
void EnterTableShare(const std::string& path);
// A handle counted by EnterTableShare is closed (or did not open).
void LeaveTableShare(const std::string& path);
// The provider's thread waits for its client (true) or goes on (false);
// going on waits while a pack closes the provider's tables. A provider
// that goes is never left waiting.
void SetProviderWaiting(CStorageProvider* provider, bool waiting);

// A pack's claim on a table of the process, given back when it goes.
class CTablePackTake {
 public:
  explicit CTablePackTake(std::string path);
  ~CTablePackTake();
  CTablePackTake(const CTablePackTake&) = delete;
  CTablePackTake& operator=(const CTablePackTake&) = delete;

  // Asks the process's store objects for the table and waits until none
  // holds it: true, or false (the claim given back) with `why` when one
  // still holds it after kTableLetGoMs or `stopping` turned true.
  bool Take(const std::function<bool()>& stopping, std::string& why);
  // Whether a store object of the process has waited kTablePackYieldMs for
  // the table: the pack then gives up.
  bool IsSomeoneWaitingTooLong() const;
  // Gives the table back: the waiters open it.
  void Release();
  TableShareWaits Waits() const;

 private:
  std::string m_path;
  bool m_isTaken = false;
};

}  // namespace store_internal

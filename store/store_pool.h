// store/store_pool.h - the store objects of a server process, opened once
// and reused by its sessions instead of opened and closed for each one.
// Contract: TakeStoreRoot hands one thread a store object of the folder:
// one a session gave back idle, or a new one. When its holder goes the
// object goes back idle with its tables open, as it was handed out (the
// default append wait, nothing deferred, no engine error); an object that
// still has store objects out or syncs left undone, or that finds more
// than kMaxIdleStores idle already, is closed instead. An idle object
// lets a pack of the process close its tables (table_share.h). Thread-safe.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

class CMessageStore;

// Decision: as many as the sessions of a busy server (50 and more at once)
// give back together, so that the next ones need not open the store anew.
inline constexpr size_t kMaxIdleStores = 64;

struct PooledStoreRelease {
  void operator()(CMessageStore* store) const;
};
using PooledStoreHold = std::unique_ptr<CMessageStore, PooledStoreRelease>;

// A store object of the folder for the caller's thread; null only when
// memory runs out.
PooledStoreHold TakeStoreRoot(const std::string& folder);
// Idle store objects of the folder (for tests).
size_t IdleStoreCount(const std::string& folder);
// Closes every idle store object.
void CloseIdleStores();

// store/store_pool.cpp - idle store objects by folder.
#include "store/store_pool.h"

#include <map>
#include <mutex>
#include <vector>

#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/table_share.h"

namespace {

struct Pool {
  std::mutex mutex;
  std::map<std::string, std::vector<CMessageStore*>> idle;  // by store folder
};

Pool& ThePool() {
  // Never destroyed: sessions may give stores back while the process ends.
  static Pool* pool = new Pool;
  return *pool;
}

// The folder as a store object names it (with its last slash).
std::string KeyOf(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// Whether the store object can serve another session as it is: nothing of
// it is out, nothing deferred; a left engine error and table locks go and
// the append wait is the default again.
bool Reusable(CMessageStore* store) {
  CStorageProvider* provider = store->GetProvider();
  if (provider->RefCount() != 1 || provider->IsDeferringSyncs() || provider->HasSyncsPending()) return false;
  provider->ClearEngineError();
  provider->UnlockAll();
  store->SetAppendWait(kDefaultAppendWaitMs);
  return true;
}

}  // namespace

void PooledStoreRelease::operator()(CMessageStore* store) const {
  if (store == nullptr) return;
  try {
    if (Reusable(store)) {
      Pool& pool = ThePool();
      std::scoped_lock lock(pool.mutex);
      std::vector<CMessageStore*>& idle = pool.idle[store->GetProvider()->GetStorePath()];
      if (idle.size() < kMaxIdleStores) {
        // An idle object holds its tables open, but lets a pack of the
        // process have them (table_share.h).
        store_internal::SetProviderWaiting(store->GetProvider(), true);
        idle.push_back(store);
        return;
      }
    }
  } catch (...) {
    StoreLogCaught("PooledStoreRelease");
  }
  vqReleaseMessageStore(store);
}

PooledStoreHold TakeStoreRoot(const std::string& folder) {
  try {
    CMessageStore* store = nullptr;
    {
      Pool& pool = ThePool();
      std::scoped_lock lock(pool.mutex);
      auto it = pool.idle.find(KeyOf(folder));
      if (it != pool.idle.end() && !it->second.empty()) {
        store = it->second.back();
        it->second.pop_back();
      }
    }
    if (store != nullptr) {
      // Waits while a pack closes its tables.
      store_internal::SetProviderWaiting(store->GetProvider(), false);
      return PooledStoreHold(store);
    }
  } catch (...) {
    StoreLogCaught("TakeStoreRoot");
  }
  return PooledStoreHold(vqGetMessageStore(folder.c_str()));
}

size_t IdleStoreCount(const std::string& folder) try {
  Pool& pool = ThePool();
  std::scoped_lock lock(pool.mutex);
  auto it = pool.idle.find(KeyOf(folder));
  return it == pool.idle.end() ? 0 : it->second.size();
} catch (...) {
  StoreLogCaught("IdleStoreCount");
  return 0;
}

void CloseIdleStores() try {
  std::map<std::string, std::vector<CMessageStore*>> closing;
  {
    Pool& pool = ThePool();
    std::scoped_lock lock(pool.mutex);
    closing.swap(pool.idle);
  }
  for (auto& [folder, stores] : closing) {
    for (CMessageStore* store : stores) vqReleaseMessageStore(store);
  }
} catch (...) {
  StoreLogCaught("CloseIdleStores");
}

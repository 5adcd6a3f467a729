// store/store_walk.cpp - the rows a walk came to, and its end when it comes
// back to one over an index that disagrees with its table.
#include "store/store_walk.h"

#include <atomic>

#include "store/storage_provider.h"
#include "store/store_log.h"
#include "tables/d4all.h"

void StoreWalkTrail::Begin(const std::string& walk) {
  m_walk = walk;
  m_isWalking = true;
  m_seen.clear();
}

void StoreWalkTrail::Continue(const std::string& walk, double recNo) {
  if (m_isWalking && m_walk == walk) return;
  Begin(walk);
  Visit(static_cast<long>(recNo));
}

bool StoreWalkTrail::Visit(long recNo) {
  if (recNo < 1) return true;
  const auto at = static_cast<std::size_t>(recNo);
  if (m_seen.size() <= at) m_seen.resize(at + 1, false);
  if (m_seen[at]) return false;
  m_seen[at] = true;
  return true;
}

namespace {
std::atomic<unsigned long> g_walksStopped{0};
}  // namespace

unsigned long StoreWalksStopped() { return g_walksStopped.load(); }

void StoreWalkCameBack(CStorageProvider* provider, StoreTable table, const std::string& what, long recNo) {
  ++g_walksStopped;
  StoreLog(kLogError, "The walk over " + what + " came back to row " + std::to_string(recNo) + " of " +
                          provider->MakeStoreFilePath(GetStoreTableLayout(table).name) +
                          ": its index disagrees with the table; the walk stops there (vaultry-store STORE "
                          "reindex rebuilds the index)");
}

int StoreWalkArrive(CStorageProvider* provider, StoreTable table, const std::string& what,
                    StoreWalkTrail& trail, int rc) {
  if (rc != 0) {
    if (rc < 0) provider->ClearEngineError();
    return 0;
  }
  DATA4* data = provider->Table(table);
  const long recNo = d4recNo(data);
  if (trail.Visit(recNo) || d4tagAgrees(data) == 1) return 1;
  StoreWalkCameBack(provider, table, what, recNo);
  provider->ClearEngineError();
  return 0;
}

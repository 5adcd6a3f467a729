// store/store_walk.cpp - the rows a walk came to, the rows it passes over,
// and its end at an index entry that lastingly disagrees with its row.
#include "store/store_walk.h"

#include <algorithm>
#include <atomic>

#include "store/provider_internal.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "tables/d4all.h"
#include "tables/index4.h"

namespace {
// A map of fewer marks stays a map; a vector holds at most this many slots
// per mark it replaces.
constexpr size_t kDenseAfter = 1024;
constexpr size_t kDenseSlotsPerMark = 8;
}  // namespace

void StoreWalkTrail::Begin(const std::string& walk) {
  m_walk = walk;
  m_isWalking = true;
  m_isStopped = false;
  m_isMended = false;
  std::unordered_map<long, uint64_t>().swap(m_sparse);
  std::vector<uint64_t>().swap(m_dense);
  m_highest = 0;
}

void StoreWalkTrail::Continue(const std::string& walk, double recNo, const std::string& identity) {
  if (m_isWalking && m_walk == walk) return;
  Begin(walk);
  Visit(static_cast<long>(recNo), identity);
}

bool StoreWalkTrail::Visit(long recNo, const std::string& identity) {
  if (recNo < 1) return true;
  const uint64_t mark = static_cast<uint64_t>(std::hash<std::string>{}(identity)) | 1;
  uint64_t& at = MarkOf(recNo);
  if (at == mark) return false;
  at = mark;
  return true;
}

uint64_t& StoreWalkTrail::MarkOf(long recNo) {
  const size_t index = static_cast<size_t>(recNo - 1);
  m_highest = std::max(m_highest, recNo);
  if (m_dense.empty() && m_sparse.size() >= kDenseAfter &&
      static_cast<size_t>(m_highest) <= m_sparse.size() * kDenseSlotsPerMark)
    GoDense(m_highest);
  if (!m_dense.empty() && index >= m_dense.size() && index / kDenseSlotsPerMark < m_dense.size()) {
    // Grows (at least doubling) and takes in the marks of the map it now covers.
    m_dense.resize(std::max(index + 1, m_dense.size() * 2));
    for (auto it = m_sparse.begin(); it != m_sparse.end();) {
      if (static_cast<size_t>(it->first - 1) < m_dense.size()) {
        m_dense[static_cast<size_t>(it->first - 1)] = it->second;
        it = m_sparse.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (index < m_dense.size()) return m_dense[index];
  return m_sparse[recNo];
}

void StoreWalkTrail::GoDense(long highest) {
  m_dense.assign(static_cast<size_t>(highest), 0);
  for (const auto& [number, mark] : m_sparse) m_dense[static_cast<size_t>(number - 1)] = mark;
  std::unordered_map<long, uint64_t>().swap(m_sparse);
}

size_t StoreWalkTrail::HeldBytes() const {
  // A map's entry: its node (link, key, mark) and its bucket.
  const size_t entry = sizeof(void*) + sizeof(long) + sizeof(uint64_t);
  return m_dense.capacity() * sizeof(uint64_t) + m_sparse.size() * entry + m_sparse.bucket_count() * sizeof(void*);
}

namespace {
std::atomic<unsigned long> g_walksStopped{0};

// A walk the table engine could not take on: it ends, and says so.
void StopOnError(CStorageProvider* provider, StoreWalkTrail& trail, const std::string& what, int rc) {
  trail.Stop();
  CODE4* code = provider->Code();
  const bool isPending = error4code(code) < 0;
  StoreLog(kLogError, "The walk over " + what + " stopped on table engine error " +
                          std::to_string(isPending ? error4code(code) : rc) +
                          (isPending && !code->errorDetail.empty() ? ": " + code->errorDetail : std::string()));
  provider->ClearEngineError();
}
}  // namespace

unsigned long StoreWalksStopped() { return g_walksStopped.load(); }

int StoreWalkMend(CStorageProvider* provider, StoreTable table, const std::string& what, StoreWalkTrail& trail,
                  long recNo) {
  // A read-only provider (a listing of the store tool) mends nothing.
  if (!provider->IsReadOnly() && trail.TakeMend()) {
    StoreLog(kLogError, "The walk over " + what + " came to row " + std::to_string(recNo) + " of " +
                            provider->MakeStoreFilePath(GetStoreTableLayout(table).name) +
                            ": its index disagrees with the table (a writer cut short between a row and its "
                            "keys, or damage); mending it");
    provider->ClearEngineError();
    if (provider->MendIndex(table) == 1) return 1;
  }
  trail.Stop();
  StoreWalkCameBack(provider, table, what, recNo);
  provider->ClearEngineError();
  return 0;
}

void StoreWalkCameBack(CStorageProvider* provider, StoreTable table, const std::string& what, long recNo) {
  store_internal::NoteIndexDisagreedInRun(provider->MakeStoreFilePath(GetStoreTableLayout(table).name));
  ++g_walksStopped;
  StoreLog(kLogError, "The walk over " + what + " came to row " + std::to_string(recNo) + " of " +
                          provider->MakeStoreFilePath(GetStoreTableLayout(table).name) +
                          ": its index disagrees with the table; the walk stops there (vaultry-store STORE "
                          "reindex rebuilds the index)");
}

std::string StoreWalkIdentity(CStorageProvider* provider, StoreTable table, const StoreWalkWay& way) {
  if (way.identity) return way.identity();
  DATA4* data = provider->Table(table);
  return std::string(d4record(data), d4recWidth(data));
}

int StoreWalkArrive(CStorageProvider* provider, StoreTable table, const std::string& what,
                    StoreWalkTrail& trail, int rc, const StoreWalkWay& way) {
  DATA4* data = provider->Table(table);
  for (;;) {
    if (rc != 0) {
      if (rc < 0) StopOnError(provider, trail, what, rc);
      return 0;
    }
    const long recNo = d4recNo(data);
    const int agrees = d4tagAgrees(data);
    if (agrees != 1) {
      // A row being changed by another handle right now, or damage: only
      // what stays after a fresh read with no change under way is damage.
      const int lasting = d4tagDisagrees(data);
      if (lasting < 0) {
        StopOnError(provider, trail, what, lasting);
        return 0;
      }
      if (lasting == 1) {
        const TAG4* tag = d4tagSelected(data);
        const std::string tagName = tag != nullptr ? tag->name : std::string();
        if (StoreWalkMend(provider, table, what, trail, recNo) == 0) return 0;
        // The mend read and wrote the table through this handle: the walk's
        // tag again, and its step from the walk's first row, without a
        // current row (the trail passes over the rows it took already).
        provider->SelectTag(table, tagName.c_str());
        d4goEof(data);
        rc = way.step();
        continue;
      }
    }
    // A row the walk takes: its entry agrees with it (read again when it
    // did not), it belongs to the walk, and the walk did not take it yet.
    if (d4tagAgrees(data) == 1 && (!way.belongs || way.belongs()) &&
        trail.Visit(recNo, StoreWalkIdentity(provider, table, way))) {
      return 1;
    }
    rc = way.step();
  }
}

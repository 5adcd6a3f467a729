// imap/imap_header_cache.cpp - the process's cache of stored headers for
// SEARCH: an index by path over a list in order of use.
#include "imap/imap_header_cache.h"

#include <chrono>

#include "imap/imap_store.h"

ImapHeaderCache::ImapHeaderCache(size_t budget, size_t entryLimit, int64_t settleNs)
    : m_budget(budget), m_entryLimit(entryLimit), m_settleNs(settleNs) {}

ImapHeaderCache& ImapHeaderCache::Shared() {
  static auto* cache = new ImapHeaderCache;  // never destroyed: session threads may outlive statics
  return *cache;
}

std::shared_ptr<const std::string> ImapHeaderCache::Find(const std::string& path) {
  platform::FileIdentity kept;
  std::shared_ptr<const std::string> header;
  {
    std::scoped_lock lock(m_mutex);
    auto it = m_index.find(path);
    if (it == m_index.end()) {
      ++m_counts.misses;
      return nullptr;
    }
    // Counted as used now: a stale entry is dropped below anyway.
    m_order.splice(m_order.begin(), m_order, it->second);
    kept = it->second->identity;
    header = it->second->header;
  }
  // The file is looked at without the lock: other sessions go on meanwhile.
  platform::FileIdentity now;
  if (platform::FileIdentityOf(path, now) && now == kept) {
    std::scoped_lock lock(m_mutex);
    ++m_counts.hits;
    return header;
  }
  std::scoped_lock lock(m_mutex);
  ++m_counts.stale;
  auto it = m_index.find(path);
  // Another session may have kept the new state meanwhile: that stays.
  if (it != m_index.end() && it->second->identity == kept) DropLocked(it->second);
  return nullptr;
}

void ImapHeaderCache::Keep(const std::string& path, const platform::FileIdentity& identity,
                           std::shared_ptr<const std::string> header, int64_t nowNs) {
  if (header == nullptr) return;
  const size_t cost = header->size() + path.size() + kEntryOverhead;
  std::scoped_lock lock(m_mutex);
  if (header->size() > m_entryLimit || cost > m_budget) return;
  // A file changed in the same tick as the read may change again without
  // its identity showing it (and a read beside a writer may hold part of
  // its writing): it is read again next time.
  if (identity.changedNs > nowNs - m_settleNs || identity.modifiedNs > nowNs - m_settleNs) return;
  auto it = m_index.find(path);
  if (it != m_index.end()) DropLocked(it->second);
  m_order.push_front(Entry{path, identity, std::move(header), cost});
  m_index.emplace(path, m_order.begin());
  m_counts.bytes += cost;
  ++m_counts.entries;
  ++m_counts.kept;
  while (m_counts.bytes > m_budget && !m_order.empty()) {
    DropLocked(std::prev(m_order.end()));
    ++m_counts.evicted;
  }
}

void ImapHeaderCache::DropLocked(Order::iterator it) {
  m_counts.bytes -= it->cost;
  --m_counts.entries;
  m_index.erase(it->path);
  m_order.erase(it);
}

ImapHeaderCache::Counts ImapHeaderCache::Tally() const {
  std::scoped_lock lock(m_mutex);
  return m_counts;
}

void ImapHeaderCache::SetSettleTime(int64_t ns) {
  std::scoped_lock lock(m_mutex);
  m_settleNs = ns;
}

void ImapHeaderCache::Clear() {
  std::scoped_lock lock(m_mutex);
  m_order.clear();
  m_index.clear();
  m_counts = Counts{};
}

int ReadHeaderCached(CImapStore& store, const ImapMessageEntry& entry, std::shared_ptr<const std::string>* header) {
  ImapHeaderCache& cache = ImapHeaderCache::Shared();
  const std::string path = store.HeaderPath(entry);
  if (!path.empty()) {
    *header = cache.Find(path);
    if (*header != nullptr) return 1;
  }
  // The time is taken before the read: a change during it counts as recent.
  const int64_t nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto bytes = std::make_shared<std::string>();
  platform::FileIdentity identity;
  const int read = store.ReadHeader(entry, bytes.get(), &identity);
  if (read == 1 && !path.empty()) cache.Keep(path, identity, bytes, nowNs);
  *header = std::move(bytes);
  return read;
}

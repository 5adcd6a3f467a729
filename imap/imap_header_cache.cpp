// imap/imap_header_cache.cpp - the process's cache of stored headers for
// SEARCH: indexes by message and by path over a list in order of use.
#include "imap/imap_header_cache.h"

#include <chrono>

#include "imap/imap_store.h"

ImapHeaderCache::ImapHeaderCache(size_t budget, size_t entryLimit, int64_t settleNs)
    : m_budget(budget), m_entryLimit(entryLimit), m_settleNs(settleNs) {}

ImapHeaderCache& ImapHeaderCache::Shared() {
  static auto* cache = new ImapHeaderCache;  // never destroyed: session threads may outlive statics
  return *cache;
}

namespace {

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

void ImapHeaderCache::Refresh() {
  std::scoped_lock lock(m_mutex);
  // The notification's read is one system call; the lock keeps a change
  // taken by one session from being missed by another that looks meanwhile.
  const platform::FolderChanges::Taken taken = m_changes.Take();
  if (taken.paths.empty() && taken.lostFolders.empty() && !taken.overflow) return;
  ++m_generation;
  if (taken.overflow) {
    for (Entry& e : m_order) e.trusted = false;
    return;
  }
  for (const std::string& folder : taken.lostFolders) {
    const std::string prefix = folder + "/";
    for (Entry& e : m_order)
      if (e.path.compare(0, prefix.size(), prefix) == 0) e.trusted = false;
  }
  for (const std::string& path : taken.paths) {
    auto it = m_byPath.find(path);
    if (it != m_byPath.end()) m_index.at(it->second)->trusted = false;
  }
}

bool ImapHeaderCache::WatchedLocked(const std::string& path) const { return m_changes.IsWatching(FolderOf(path)); }

ImapHeaderCache::Key ImapHeaderCache::KeyLocked(const std::string& store, uint64_t id) {
  auto it = m_stores.find(store);
  if (it == m_stores.end()) it = m_stores.emplace(store, static_cast<uint32_t>(m_stores.size())).first;
  return Key{it->second, id};
}

std::shared_ptr<const std::string> ImapHeaderCache::Find(const std::string& store, uint64_t id) {
  platform::FileIdentity kept;
  std::shared_ptr<const std::string> header;
  std::string path;
  uint64_t generation = 0;
  Key key;
  {
    std::scoped_lock lock(m_mutex);
    key = KeyLocked(store, id);
    auto it = m_index.find(key);
    if (it == m_index.end()) {
      ++m_counts.misses;
      return nullptr;
    }
    // Counted as used now: a stale entry is dropped below anyway.
    m_order.splice(m_order.begin(), m_order, it->second);
    if (it->second->trusted) {
      ++m_counts.hits;
      return it->second->header;
    }
    kept = it->second->identity;
    header = it->second->header;
    path = it->second->path;
    generation = m_generation;
  }
  // The file is looked at without the lock: other sessions go on meanwhile.
  platform::FileIdentity now;
  const bool same = platform::FileIdentityOf(path, now) && now == kept;
  std::scoped_lock lock(m_mutex);
  auto it = m_index.find(key);
  const bool ours = it != m_index.end() && it->second->identity == kept;
  if (same) {
    ++m_counts.hits;
    ++m_counts.checks;
    // Trusted from now on unless a change was taken since the stat began:
    // one made after it is then told at a later Refresh.
    if (ours && generation == m_generation && WatchedLocked(path)) it->second->trusted = true;
    return header;
  }
  ++m_counts.stale;
  // Another session may have kept the new state meanwhile: that stays.
  if (ours) DropLocked(it->second);
  return nullptr;
}

ImapHeaderCache::Ticket ImapHeaderCache::BeginRead(const std::string& path) {
  std::scoped_lock lock(m_mutex);
  const std::string folder = FolderOf(path);
  Ticket ticket;
  ticket.generation = m_generation;
  // A folder that cannot be watched (the system's limit reached) is not
  // tried again: its entries are checked by a stat at each use.
  if (m_unwatchable.count(folder) == 0) {
    ticket.watched = m_changes.Watch(folder);
    if (!ticket.watched) m_unwatchable.insert(folder);
  }
  return ticket;
}

void ImapHeaderCache::Keep(const std::string& store, uint64_t id, const std::string& path,
                           const platform::FileIdentity& identity, std::shared_ptr<const std::string> header,
                           int64_t nowNs, const Ticket& ticket) {
  if (header == nullptr) return;
  const size_t cost = header->size() + 2 * path.size() + kEntryOverhead;
  std::scoped_lock lock(m_mutex);
  if (header->size() > m_entryLimit || cost > m_budget) return;
  // A file changed in the same tick as the read may change again without
  // its identity showing it (and a read beside a writer may hold part of
  // its writing): it is read again next time.
  if (identity.changedNs > nowNs - m_settleNs || identity.modifiedNs > nowNs - m_settleNs) return;
  const Key key = KeyLocked(store, id);
  auto it = m_index.find(key);
  if (it != m_index.end()) DropLocked(it->second);
  auto named = m_byPath.find(path);
  if (named != m_byPath.end()) DropLocked(m_index.at(named->second));
  // A change taken since the read began may be one made after it.
  const bool trusted = ticket.watched && ticket.generation == m_generation && WatchedLocked(path);
  m_order.push_front(Entry{key, path, identity, std::move(header), cost, trusted});
  m_index.emplace(key, m_order.begin());
  m_byPath.emplace(path, key);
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
  m_index.erase(it->key);
  m_byPath.erase(it->path);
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

int ReadHeaderCached(CImapStore& store, const ImapMessageEntry& entry, std::shared_ptr<const std::string>* header) {
  ImapHeaderCache& cache = ImapHeaderCache::Shared();
  // Message ids are whole numbers the store counts up from 1.
  const bool known = entry.messageId >= 1;
  const auto id = static_cast<uint64_t>(entry.messageId);
  if (known) {
    *header = cache.Find(store.StorePath(), id);
    if (*header != nullptr) return 1;
  }
  const std::string path = known ? store.HeaderPath(entry) : std::string();
  const ImapHeaderCache::Ticket ticket = path.empty() ? ImapHeaderCache::Ticket{} : cache.BeginRead(path);
  // The time is taken before the read: a change during it counts as recent.
  const int64_t nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto bytes = std::make_shared<std::string>();
  platform::FileIdentity identity;
  const int read = store.ReadHeader(entry, bytes.get(), &identity);
  if (read == 1 && !path.empty()) cache.Keep(store.StorePath(), id, path, identity, bytes, nowNs, ticket);
  *header = std::move(bytes);
  return read;
}

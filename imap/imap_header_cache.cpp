// imap/imap_header_cache.cpp - the process's cache of stored headers for
// SEARCH: indexes by message and by path over a list in order of use.
#include "imap/imap_header_cache.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "imap/imap_message.h"
#include "imap/imap_store.h"
#include "platform/process.h"

namespace {

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The path up to the first dot of the file's name (all of it without one):
// what a message's header and body files share.
std::string_view StemOf(std::string_view path) {
  const size_t name = path.rfind('/');
  const size_t dot = path.find('.', name == std::string_view::npos ? 0 : name + 1);
  return path.substr(0, dot);
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A node of an unordered map: the link, the value and the hash kept with
// it (the standard library keeps it for these hashes).
template <class Value>
constexpr size_t kMapNodeBytes = sizeof(void*) + sizeof(Value) + sizeof(size_t);

}  // namespace

ImapHeaderCache::ImapHeaderCache(size_t budget, size_t entryLimit, int64_t settleNs, int64_t recentNs,
                                 int64_t idleNs)
    : m_budget(budget), m_entryLimit(entryLimit), m_settleNs(settleNs), m_recentNs(recentNs), m_idleNs(idleNs) {
  CountBucketsLocked();
}

ImapHeaderCache::~ImapHeaderCache() {
  {
    std::scoped_lock lock(m_sweepMutex);
    m_stopSweeping = true;
  }
  m_sweepWake.notify_all();
  m_sweeper.Wait();
}

ImapHeaderCache& ImapHeaderCache::Shared() {
  static auto* cache = [] {
    auto* made = new ImapHeaderCache;  // never destroyed: session threads may outlive statics
    made->StartSweeping(kSweepMs);
    return made;
  }();
  return *cache;
}

void ImapHeaderCache::StartSweeping(uint32_t intervalMs) {
  std::scoped_lock lock(m_sweepMutex);
  if (m_sweeper.IsStarted() || m_stopSweeping) return;
  m_sweeper.Start([this, intervalMs]() -> uint32_t {
    SweepLoop(intervalMs);
    return 0;
  });
}

void ImapHeaderCache::SweepLoop(uint32_t intervalMs) {
  std::unique_lock lock(m_sweepMutex);
  while (!m_sweepWake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return m_stopSweeping; })) {
    lock.unlock();
    Sweep();
    lock.lock();
  }
}

void ImapHeaderCache::Sweep() {
  ReleaseIdle(SteadyNs());
  bool used = false;
  {
    std::scoped_lock lock(m_mutex);
    const uint64_t uses = m_counts.hits + m_counts.misses + m_counts.kept + m_counts.idle;
    used = uses != m_usesAtSweep || m_sharesFell;
    m_usesAtSweep = uses;
    m_sharesFell = false;
  }
  // Without the lock: the heap's trim takes a millisecond per 100 MB.
  if (used) platform::ReturnFreeMemory();
}

size_t ImapHeaderCache::ReleaseIdle(int64_t steadyNowNs) {
  std::scoped_lock lock(m_mutex);
  const int64_t before = steadyNowNs - m_idleNs;
  size_t dropped = 0;
  // The list is in order of use: the idle ones are its tail.
  while (!m_order.empty() && std::prev(m_order.end())->usedNs < before) {
    DropLocked(std::prev(m_order.end()));
    ++dropped;
  }
  if (dropped == 0) return 0;
  m_counts.idle += dropped;
  // The indexes' bucket arrays shrink to what is left (none when empty).
  if (m_order.empty()) {
    decltype(m_index)().swap(m_index);
    decltype(m_byPath)().swap(m_byPath);
  } else {
    m_index.rehash(0);
    m_byPath.rehash(0);
  }
  CountBucketsLocked();
  return dropped;
}

ImapHeaderCache::Locked::Locked(ImapHeaderCache& cache) : m_cache(cache), m_lock(cache.m_mutex) {}

ImapHeaderCache::Locked::~Locked() {
  const bool trim = m_cache.m_trimNow || m_cache.m_evictedSinceTrim >= kTrimStep;
  if (trim) {
    m_cache.m_trimNow = false;
    m_cache.m_evictedSinceTrim = 0;
  }
  m_lock.unlock();
  // Without the lock: the heap's trim takes a millisecond per 100 MB.
  if (trim) platform::ReturnFreeMemory();
}

void ImapHeaderCache::EvictLocked() {
  const auto last = std::prev(m_order.end());
  m_evictedSinceTrim += last->cost;
  DropLocked(last);
  ++m_counts.evicted;
}

void ImapHeaderCache::Charge(size_t add, size_t remove) {
  Locked lock(*this);
  m_counts.shared = m_counts.shared + add - remove;
  if (remove > add) {
    // A session that ended, a view made smaller: freed memory the next
    // sweep gives back to the system.
    m_sharesFell = true;
    return;
  }
  while (HeldLocked() > m_budget && !m_order.empty()) {
    EvictLocked();
    m_trimNow = true;
  }
}

void ImapHeaderCache::CountBucketsLocked() {
  // An index of one bucket holds it in place.
  const auto bucketBytes = [](size_t buckets) {
    return buckets > 1 ? platform::HeapBlockBytes(buckets * sizeof(void*)) : 0;
  };
  m_counts.bytes -= m_bucketBytes;
  m_bucketBytes = bucketBytes(m_index.bucket_count()) + bucketBytes(m_byPath.bucket_count());
  m_counts.bytes += m_bucketBytes;
}

void ImapHeaderCache::Refresh() {
  std::scoped_lock lock(m_mutex);
  // The notification's read is one system call; the lock keeps a change
  // taken by one session from being missed by another that looks meanwhile.
  const platform::FolderChanges::Taken taken = m_changes.Take();
  if (taken.paths.empty() && taken.lostFolders.empty() && !taken.overflow) return;
  ++m_generation;
  if (taken.overflow) {
    for (Entry& e : m_order) e.trusted = e.bodyTrusted = false;
    return;
  }
  // (A body file lies in its header's folder.)
  for (const std::string& folder : taken.lostFolders) {
    const std::string prefix = folder + "/";
    for (Entry& e : m_order)
      if (e.path.compare(0, prefix.size(), prefix) == 0) e.trusted = e.bodyTrusted = false;
  }
  for (const std::string& path : taken.paths) {
    auto it = m_byPath.find(StemOf(path));
    if (it == m_byPath.end()) continue;
    Entry& e = *m_index.at(it->second);
    if (e.path == path) e.trusted = false;
    else if (e.IsBodyPath(path)) e.bodyTrusted = false;
  }
}

bool ImapHeaderCache::WatchedLocked(const std::string& path) const { return m_changes.IsWatching(FolderOf(path)); }

ImapHeaderCache::Key ImapHeaderCache::KeyLocked(const std::string& store, uint64_t id) {
  auto it = m_stores.find(store);
  if (it == m_stores.end()) it = m_stores.emplace(store, static_cast<uint32_t>(m_stores.size())).first;
  return Key{it->second, id};
}

std::shared_ptr<const std::string> ImapHeaderCache::Find(const std::string& store, uint64_t id,
                                                         std::shared_ptr<const ImapHeaderFacts>* facts) {
  platform::FileIdentity kept;
  std::shared_ptr<const std::string> header;
  std::shared_ptr<const ImapHeaderFacts> keptFacts;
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
    it->second->usedNs = SteadyNs();
    if (it->second->trusted) {
      ++m_counts.hits;
      if (facts != nullptr) *facts = it->second->facts;
      return it->second->header;
    }
    kept = it->second->identity;
    header = it->second->header;
    keptFacts = it->second->facts;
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
    if (facts != nullptr) *facts = std::move(keptFacts);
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
  if (header->size() > m_entryLimit) return;
  Entry entry;
  entry.path = path;
  entry.identity = identity;
  entry.header = std::move(header);
  entry.cost = HeaderCost(entry);
  Locked lock(*this);
  if (entry.cost > m_budget) return;
  // A file changed in the same tick as the read may change again without
  // its identity showing it (and a read beside a writer may hold part of
  // its writing): it is read again next time.
  if (identity.changedNs > nowNs - m_settleNs || identity.modifiedNs > nowNs - m_settleNs) return;
  const Key key = KeyLocked(store, id);
  auto it = m_index.find(key);
  if (it != m_index.end()) DropLocked(it->second);
  auto named = m_byPath.find(StemOf(path));
  if (named != m_byPath.end()) DropLocked(m_index.at(named->second));
  // A change taken since the read began may be one made after it.
  entry.trusted = ticket.watched && ticket.generation == m_generation && WatchedLocked(path);
  entry.key = key;
  entry.usedNs = SteadyNs();
  const size_t cost = entry.cost;
  m_order.push_front(std::move(entry));
  m_index.emplace(key, m_order.begin());
  m_byPath.emplace(StemOf(m_order.front().path), key);
  m_counts.bytes += cost;
  ++m_counts.entries;
  ++m_counts.kept;
  CountBucketsLocked();
  if (!TrimLocked()) {
    // No room beside the entries in use: the new one is not kept.
    DropLocked(m_order.begin());
    --m_counts.kept;
  }
}

bool ImapHeaderCache::TrimLocked() {
  const int64_t recent = SteadyNs() - m_recentNs;
  while (HeldLocked() > m_budget && !m_order.empty()) {
    if (std::prev(m_order.end())->usedNs > recent) return false;
    EvictLocked();
  }
  return true;
}

void ImapHeaderCache::DropLocked(Order::iterator it) {
  m_counts.bytes -= it->cost;
  --m_counts.entries;
  m_index.erase(it->key);
  m_byPath.erase(StemOf(it->path));
  m_order.erase(it);
}

size_t ImapHeaderCache::HeaderCost(const Entry& e) {
  return platform::HeapBlockBytes(2 * sizeof(void*) + sizeof(Entry)) +
         platform::HeapBlockBytes(kMapNodeBytes<std::pair<const Key, Order::iterator>>) +
         platform::HeapBlockBytes(kMapNodeBytes<std::pair<const std::string_view, Key>>) + HeapBytesOf(e.path) +
         SharedBlockBytes(sizeof(std::string)) + HeapBytesOf(*e.header);
}

std::string ImapHeaderCache::Entry::BodyPath() const { return std::string(StemOf(path)).append(BodyTail()); }

bool ImapHeaderCache::Entry::IsBodyPath(std::string_view file) const {
  const std::string_view stem = StemOf(path);
  return HasBody() && file.size() == stem.size() + bodyTailLength && file.substr(0, stem.size()) == stem &&
         file.substr(stem.size()) == BodyTail();
}

void ImapHeaderCache::DropBodyLocked(Entry& e) {
  if (!e.HasBody()) return;
  const size_t cost = e.body != nullptr ? e.body->Cost() : 0;
  e.cost -= cost;
  m_counts.bytes -= cost;
  e.body.reset();
  e.bodyTailLength = 0;
  e.bodyTrusted = false;
}

ImapHeaderCache::Order::iterator ImapHeaderCache::HoldingLocked(const std::string& store, uint64_t id,
                                                                const std::string* header) {
  const auto it = m_index.find(KeyLocked(store, id));
  if (it == m_index.end() || it->second->header.get() != header) return m_order.end();
  return it->second;
}

std::shared_ptr<const ImapHeaderFacts> ImapHeaderCache::FindFacts(const std::string& store, uint64_t id,
                                                                  const std::string* header) {
  std::scoped_lock lock(m_mutex);
  const auto it = HoldingLocked(store, id, header);
  return it == m_order.end() ? nullptr : it->facts;
}

void ImapHeaderCache::KeepFacts(const std::string& store, uint64_t id, const std::string* header,
                                std::shared_ptr<const ImapHeaderFacts> facts) {
  if (facts == nullptr) return;
  Locked lock(*this);
  const auto it = HoldingLocked(store, id, header);
  if (it == m_order.end() || it->facts != nullptr) return;
  AddFactsLocked(*it, it->facts, std::move(facts));
}

template <class Facts>
void ImapHeaderCache::AddFactsLocked(Entry& e, std::shared_ptr<const Facts>& slot, std::shared_ptr<const Facts> facts) {
  const size_t cost = facts->Cost();
  slot = std::move(facts);
  e.cost += cost;
  m_counts.bytes += cost;
  // A trim that fails stopped at an entry used lately, this one (just
  // used) at the latest: the entry is still there to take them back.
  if (!TrimLocked()) {
    slot.reset();
    e.cost -= cost;
    m_counts.bytes -= cost;
  }
}

bool ImapHeaderCache::CurrentBody(const std::string& store, uint64_t id, const std::string* header,
                                  platform::FileIdentity* identity, std::shared_ptr<const ImapBodyFacts>* body) {
  std::string path;
  platform::FileIdentity kept;
  std::shared_ptr<const ImapBodyFacts> keptBody;
  uint64_t generation = 0;
  {
    std::scoped_lock lock(m_mutex);
    const auto it = HoldingLocked(store, id, header);
    if (it == m_order.end() || !it->HasBody()) return false;
    if (it->bodyTrusted) {
      *identity = it->bodyIdentity;
      *body = it->body;
      return true;
    }
    path = it->BodyPath();
    kept = it->bodyIdentity;
    keptBody = it->body;
    generation = m_generation;
  }
  // The file is looked at without the lock, as for a header.
  platform::FileIdentity now;
  const bool same = platform::FileIdentityOf(path, now) && now == kept;
  std::scoped_lock lock(m_mutex);
  ++m_counts.bodyChecks;
  const auto it = HoldingLocked(store, id, header);
  const bool ours = it != m_order.end() && it->IsBodyPath(path) && it->bodyIdentity == kept;
  if (same) {
    if (ours && generation == m_generation && WatchedLocked(path)) it->bodyTrusted = true;
    *identity = kept;
    *body = std::move(keptBody);
    return true;
  }
  if (ours) DropBodyLocked(*it);
  return false;
}

std::shared_ptr<const ImapBodyFacts> ImapHeaderCache::FindBody(const std::string& store, uint64_t id,
                                                               const std::string* header) {
  platform::FileIdentity identity;
  std::shared_ptr<const ImapBodyFacts> body;
  return CurrentBody(store, id, header, &identity, &body) ? body : nullptr;
}

int64_t ImapHeaderCache::FindBodySize(const std::string& store, uint64_t id, const std::string* header) {
  platform::FileIdentity identity;
  std::shared_ptr<const ImapBodyFacts> body;
  return CurrentBody(store, id, header, &identity, &body) ? identity.size : -1;
}

void ImapHeaderCache::KeepBody(const std::string& store, uint64_t id, const std::string* header,
                               const std::string& bodyPath, const platform::FileIdentity& identity,
                               std::shared_ptr<const ImapBodyFacts> body, int64_t nowNs, const Ticket& ticket) {
  if (body == nullptr) return;
  Locked lock(*this);
  KeepBodyLocked(store, id, header, bodyPath, identity, std::move(body), nowNs, ticket);
}

void ImapHeaderCache::KeepBodySize(const std::string& store, uint64_t id, const std::string* header,
                                   const std::string& bodyPath, const platform::FileIdentity& identity, int64_t nowNs,
                                   const Ticket& ticket) {
  Locked lock(*this);
  KeepBodyLocked(store, id, header, bodyPath, identity, nullptr, nowNs, ticket);
}

void ImapHeaderCache::KeepBodyLocked(const std::string& store, uint64_t id, const std::string* header,
                                     const std::string& bodyPath, const platform::FileIdentity& identity,
                                     std::shared_ptr<const ImapBodyFacts> body, int64_t nowNs, const Ticket& ticket) {
  const auto it = HoldingLocked(store, id, header);
  if (it == m_order.end()) return;
  // A body file changed within the settle time may change again unseen.
  if (identity.changedNs > nowNs - m_settleNs || identity.modifiedNs > nowNs - m_settleNs) return;
  const std::string_view stem = StemOf(it->path);
  const std::string_view tail = std::string_view(bodyPath).substr(std::min(stem.size(), bodyPath.size()));
  if (bodyPath.compare(0, stem.size(), stem) != 0 || tail.empty() || tail.size() > kBodyTail) return;
  const bool trusted = ticket.watched && ticket.generation == m_generation && WatchedLocked(bodyPath);
  if (it->IsBodyPath(bodyPath) && it->bodyIdentity == identity) {
    // The file as it was kept: trusted from now on when no change was
    // taken since this look began, and the facts made of it join it.
    if (trusted) it->bodyTrusted = true;
    if (body != nullptr && it->body == nullptr) AddFactsLocked(*it, it->body, std::move(body));
    return;
  }
  // (The stem is the entry's own: no other entry names the path.)
  DropBodyLocked(*it);
  tail.copy(it->bodyTail, tail.size());
  it->bodyTailLength = static_cast<uint8_t>(tail.size());
  it->bodyIdentity = identity;
  it->bodyTrusted = trusted;
  it->body = std::move(body);
  const size_t cost = it->body != nullptr ? it->body->Cost() : 0;
  it->cost += cost;
  m_counts.bytes += cost;
  if (!TrimLocked()) DropBodyLocked(*it);
}

ImapHeaderCache::Counts ImapHeaderCache::Tally() const {
  std::scoped_lock lock(m_mutex);
  return m_counts;
}

void ImapHeaderCache::SetSettleTime(int64_t ns) {
  std::scoped_lock lock(m_mutex);
  m_settleNs = ns;
}

int ReadHeaderCached(CImapStore& store, const ImapMessageEntry& entry, std::shared_ptr<const std::string>* header,
                     bool locked, std::shared_ptr<const ImapHeaderFacts>* facts) {
  ImapHeaderCache& cache = ImapHeaderCache::Shared();
  // Message ids are whole numbers the store counts up from 1.
  const bool known = entry.messageId >= 1;
  const auto id = static_cast<uint64_t>(entry.messageId);
  if (facts != nullptr) facts->reset();
  if (known) {
    *header = cache.Find(store.StorePath(), id, facts);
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
  const int read = locked ? store.ReadHeaderLocked(entry, bytes.get(), &identity)
                         : store.ReadHeader(entry, bytes.get(), &identity);
  if (read == 1 && !path.empty()) cache.Keep(store.StorePath(), id, path, identity, bytes, nowNs, ticket);
  *header = std::move(bytes);
  return read;
}

std::shared_ptr<const ImapHeaderFacts> HeaderFactsCached(CImapStore& store, const ImapMessageEntry& entry,
                                                         const std::shared_ptr<const std::string>& header) {
  ImapHeaderCache& cache = ImapHeaderCache::Shared();
  const bool known = entry.messageId >= 1;
  const auto id = static_cast<uint64_t>(entry.messageId);
  if (known) {
    auto facts = cache.FindFacts(store.StorePath(), id, header.get());
    if (facts != nullptr) return facts;
  }
  auto facts = MakeHeaderFacts(*M5OpenMemoryMessage(header));
  if (known) cache.KeepFacts(store.StorePath(), id, header.get(), facts);
  return facts;
}

uint32_t MessageSizeCached(CImapStore& store, const ImapMessageEntry& entry, std::shared_ptr<const std::string> header) {
  if (entry.messageId < 1) return store.MessageSize(entry);
  ImapHeaderCache& cache = ImapHeaderCache::Shared();
  const auto id = static_cast<uint64_t>(entry.messageId);
  if (header == nullptr) header = cache.Find(store.StorePath(), id);
  if (header == nullptr) return store.MessageSize(entry);
  const int64_t kept = cache.FindBodySize(store.StorePath(), id, header.get());
  if (kept >= 0) return static_cast<uint32_t>(header->size() + static_cast<uint64_t>(kept));
  // The body file looked at once, its identity kept with the header.
  const std::string bodyPath = store.BodyPath(entry);
  const ImapHeaderCache::Ticket ticket = cache.BeginRead(bodyPath);
  const int64_t nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  platform::FileIdentity identity;
  if (!platform::FileIdentityOf(bodyPath, identity)) return static_cast<uint32_t>(header->size());
  cache.KeepBodySize(store.StorePath(), id, header.get(), bodyPath, identity, nowNs, ticket);
  return static_cast<uint32_t>(header->size() + static_cast<uint64_t>(identity.size));
}

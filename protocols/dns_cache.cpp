// protocols/dns_cache.cpp - the address and MX maps, their lookups and the
// MX walk. The files are in dns_cache_file.cpp.
#include "protocols/dns_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "core/tcp_session.h"
#include "platform/string_resources.h"
#include "protocols/dns_message.h"
#include "protocols/dns_resolver.h"
#include "protocols/dns_strings.h"

namespace {

// Cut to 32 bits to match timeStored and the u32 time in the cache files.
uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

std::string Trim(std::string text) {
  TrimText(text);
  return text;
}

uint32_t NetworkOrder(const platform::Ipv4Bytes& address) {
  uint32_t value;
  std::memcpy(&value, address.data(), 4);
  return value;
}

// The one store rule of both maps: a map past its size is emptied whole, a
// size of 0 keeps nothing. REQUIRES: the cache's lock held.
template <typename Record>
void StoreInMap(std::map<std::string, Record>& map, int32_t size, const std::string& name,
                const Record& record) {
  // The test is "greater than" and runs before the insert, so a map may hold one entry more than
  // its size. With size 2, the third store leaves three entries; the fourth finds 3 > 2, clears
  // the map and stands alone. A negative size counts as 0.
  if (map.size() > size_t(std::max<int32_t>(size, 0))) map.clear();
  if (size <= 0) return;
  map.insert_or_assign(name, record);
}

}  // namespace

// All four fields are assigned unconditionally, so the initializers in DnsCacheSettings do not
// survive here; the default for an unset value has to come from SettingNumber.
DnsCacheSettings ReadDnsCacheSettings() {
  DnsCacheSettings s;
  s.dnsCacheLife = static_cast<int32_t>(SettingNumber("General", "DNSCacheLife"));
  s.dnsCacheSize = static_cast<int32_t>(SettingNumber("General", "DNSCacheSize"));
  s.mxCacheLife = static_cast<int32_t>(SettingNumber("General", "MXCacheLife"));
  s.mxCacheSize = static_cast<int32_t>(SettingNumber("General", "MXCacheSize"));
  return s;
}

// Leaves mxCount alone: a reused cursor keeps the count that the last MxLookup wrote into it.
void MxHostCursor::Reset() {
  mxIndex = 0;
  addressIndex = 0;
  address = platform::SocketAddressV4{};
  const uint8_t port[2] = {0, kSmtpPort};  // network order
  std::memcpy(&address.port, port, 2);
  hostName.clear();
}

CDnsCache::CDnsCache() : CDnsCache(ReadDnsCacheSettings()) {}

CDnsCache::CDnsCache(const DnsCacheSettings& settings) : m_settings(settings) {}

CDnsCache::~CDnsCache() { Save(); }

// A blank value is skipped, while a missing one ends the loop. The resolver's own list is cleared
// only once the first usable server turns up, so a false return leaves that list untouched.
bool CDnsCache::DnsServersLoad(CDnsResolver& resolver) {
  bool configured = false;
  for (int i = 1; i <= 99; ++i) {
    char valueName[16];
    std::snprintf(valueName, sizeof valueName, "DNS%d", i);
    // One byte longer than the limit passed below and zeroed, so the text stays terminated even if
    // a value fills all 256 bytes.
    char buffer[257] = {};
    if (!RegReadSetting("Delivery", valueName, buffer, 256)) break;
    std::string server = Trim(buffer);
    if (server.empty()) continue;
    if (!configured) resolver.ClearServers();
    configured = true;
    resolver.AddServer(server);
  }
  return configured;
}

bool CDnsCache::IsInterrupted() { return GetServerState() != 0; }

bool CDnsCache::IsFresh(uint32_t timeStored, int32_t life) const {
  // The sum is made in 64 bits so that a late time plus a long life cannot wrap. A record stored
  // at 1000 with life 50 is fresh through 1049 and stale at 1050; a life of 0 or less makes a
  // record stale within the second it was stored.
  return uint64_t(Now()) < uint64_t(timeStored) + uint64_t(std::max<int32_t>(life, 0));
}

void CDnsCache::DnsCacheStore(const std::string& name, const DnsAddressRecord& record) {
  std::scoped_lock lock(m_lock);
  StoreInMap(m_dnsMap, m_settings.dnsCacheSize, name, record);
}

void CDnsCache::MxCacheStore(const std::string& domain, const MxCacheRecord& record) {
  std::scoped_lock lock(m_lock);
  StoreInMap(m_mxMap, m_settings.mxCacheSize, domain, record);
}

size_t CDnsCache::DnsEntryCount() const {
  std::scoped_lock lock(m_lock);
  return m_dnsMap.size();
}

size_t CDnsCache::MxEntryCount() const {
  std::scoped_lock lock(m_lock);
  return m_mxMap.size();
}

std::optional<MxCacheRecord> CDnsCache::PeekMx(const std::string& domain) const {
  std::scoped_lock lock(m_lock);
  auto it = m_mxMap.find(domain);
  if (it == m_mxMap.end()) return std::nullopt;
  return it->second;
}

// The lock covers only the map search and, later, the store. Two threads missing the same name may
// therefore both ask, and the later answer replaces the earlier one.
std::optional<DnsAddressRecord> CDnsCache::Lookup(const std::string& name, bool refresh) {
  if (!refresh) {
    std::scoped_lock lock(m_lock);
    auto it = m_dnsMap.find(name);
    if (it != m_dnsMap.end() && IsFresh(it->second.timeStored, m_settings.dnsCacheLife)) {
      ++it->second.hits;
      return it->second;
    }
  }
  CDnsResolver resolver;
  bool configured = DnsServersLoad(resolver);
  DnsAddressRecord record;
  platform::Ipv4Bytes quad;
  // The order matters: a dotted quad is answered without any query, and the system's lookup is
  // used only when no name server is configured, not when a configured one fails.
  if (DnsParseDottedQuad(name, quad)) {
    record.addresses.push_back(quad);
  } else if (configured) {
    std::optional<DnsHostEntry> entry = resolver.DnsResolve(name);
    if (entry) record.addresses = entry->addresses;
  } else {
    record.addresses = DnsSystemHostLookup(name);
  }
  if (record.addresses.empty()) return std::nullopt;
  record.timeStored = Now();
  record.name = name;
  // A refreshed or expired entry is replaced whole, so its hit count starts again at 1.
  record.hits = 1;
  DnsCacheStore(name, record);
  return record;
}

int CDnsCache::Resolve(const std::string& name, platform::SocketAddressV4& address, bool refresh) {
  std::optional<DnsAddressRecord> record = Lookup(name, refresh);
  if (!record) return 0;
  address.family = 2;
  // front() relies on no record being kept without addresses. Lookup and the file loader both
  // refuse such records; callers of DnsCacheStore must do so too.
  address.address = NetworkOrder(record->addresses.front());
  return 1;
}

// The first call for a domain fetches and stores the whole sorted list, so calls for later indexes
// are normally cache hits. When the name servers can't be asked, count keeps the caller's value.
std::optional<std::string> CDnsCache::MxLookup(const std::string& domain, uint32_t index, uint32_t& count) {
  {
    std::scoped_lock lock(m_lock);
    auto it = m_mxMap.find(domain);
    if (it != m_mxMap.end() && IsFresh(it->second.timeStored, m_settings.mxCacheLife)) {
      count = static_cast<uint32_t>(it->second.hosts.size());
      if (index >= count) return std::nullopt;
      ++it->second.hits;
      return it->second.hosts[index];
    }
  }
  CDnsResolver resolver;
  DnsServersLoad(resolver);
  // A domain the name servers could not be asked about is a temporary
  // failure: guessing its address now could deliver past its real MX hosts.
  if (!resolver.DnsQueryServers(domain, kDnsTypeMx)) return std::nullopt;

  std::vector<std::pair<uint16_t, std::string>> found;
  bool refusesMail = false;
  for (uint32_t i = 0; i < resolver.AnswerCount(); ++i) {
    DnsRecord answer;
    if (!resolver.DnsGetAnswer(kDnsSectionAnswer, i, answer)) break;
    // The answer section can also hold other records, such as a CNAME, whose data must not be
    // parsed as an MX.
    if (answer.type != kDnsTypeMx || answer.recordClass != kDnsClassIn) continue;
    uint16_t preference = 0;
    std::string exchange;
    if (!resolver.DnsParseMx(answer, preference, exchange)) continue;
    if (exchange.empty()) {
      refusesMail = true;  // an MX of "." says the domain takes no mail
    } else {
      found.emplace_back(preference, exchange);
    }
  }
  MxCacheRecord record;
  record.name = domain;
  record.timeStored = Now();
  record.hits = 1;
  // A refusal alone is stored as a record with no hosts, which keeps the fallback to the domain's
  // own address from running now or on later hits. If real exchanges came as well, they are used.
  if (!found.empty() || refusesMail) {
    // Stable, so hosts of equal preference keep the order of the answer.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& host : found) record.hosts.push_back(std::move(host.second));
    MxCacheStore(domain, record);
    count = static_cast<uint32_t>(record.hosts.size());
    if (index >= count) return std::nullopt;
    return record.hosts[index];
  }
  // No MX record (no answer at all, or only others such as CNAME): the
  // domain's own address is its one mail host.
  record.hosts.push_back(domain);
  count = 1;
  // Checked before the store, so a domain with neither MX nor address is not cached and is asked
  // about again next time.
  if (!Lookup(domain)) return std::nullopt;
  MxCacheStore(domain, record);
  if (index != 0) return std::nullopt;
  return domain;
}

// mxIndex and addressIndex name the address to hand out next and are moved on before returning.
// For hosts with one and two addresses, three calls return an address and the fourth returns null.
const platform::SocketAddressV4* CDnsCache::MxNextHost(const std::string& domain, MxHostCursor& cursor) {
  // An mxIndex of -1 makes HasMore false, so later calls also return null until the cursor is
  // Reset.
  auto finish = [&cursor]() -> const platform::SocketAddressV4* {
    cursor.mxIndex = -1;
    cursor.hostName.clear();
    return nullptr;
  };
  if (!cursor.HasMore()) return finish();
  std::optional<DnsAddressRecord> record;
  std::string host;
  for (;;) {
    if (IsInterrupted()) return finish();
    // The cursor starts with an assumed count of 15; this call puts the domain's real count in its
    // place, which then bounds the walk.
    std::optional<std::string> found = MxLookup(domain, uint32_t(cursor.mxIndex), cursor.mxCount);
    if (!found) return finish();
    host = *found;
    // Asked again because the MX lookup may have taken long, and the address lookup below may
    // block too.
    if (IsInterrupted()) return finish();
    LogWrite(kLogProtocol, platform::FormatStringResource(kIdsMxWalkHost, {domain, host}));
    record = Lookup(host);
    if (record) break;
    // A host without an address is passed over; the walk stays within the
    // domain's own MX hosts and never guesses at its parent domain.
    ++cursor.mxIndex;
    if (!cursor.HasMore()) return finish();
    std::this_thread::yield();
  }
  // The host's record may have been refreshed with fewer addresses since the
  // last call: never index past what it holds now.
  if (cursor.addressIndex >= record->addresses.size()) cursor.addressIndex = 0;
  ++cursor.addressIndex;
  cursor.address.family = 2;
  cursor.address.address = NetworkOrder(record->addresses[cursor.addressIndex - 1]);
  // After a host's last address the cursor moves to the next host. mxIndex may now equal mxCount,
  // so HasMore can already be false while this address is still valid.
  if (cursor.addressIndex >= record->addresses.size()) {
    cursor.addressIndex = 0;
    ++cursor.mxIndex;
  }
  cursor.hostName = host;
  return &cursor.address;
}

namespace {

// The TCP session's host-name lookup, through the one cache.
bool ResolveForTcpSession(const std::string& host, uint32_t* networkAddress) {
  platform::SocketAddressV4 address;
  if (!networkAddress || !GetDnsCache().Resolve(host, address, false)) return false;
  *networkAddress = address.address;
  return true;
}

}  // namespace

CDnsCache& GetDnsCache() {
  static CDnsCache cache;
  // Runs once, after the cache is constructed. It only registers a function pointer;
  // ResolveForTcpSession calls GetDnsCache itself, but not until a session resolves a name.
  static const bool installed = [] {
    CTcpSession::SetHostResolver(&ResolveForTcpSession);
    return true;
  }();
  (void)installed;
  return cache;
}

// protocols/dns_cache.h - the process's one cache of host addresses and of
// the MX hosts of mail domains, with the walk over a domain's delivery
// addresses and the two cache files.
// Contract: every method may be called from any thread at any time; one
// lock guards both maps and both files and is never held across a network
// lookup. Records handed out are copies taken under the lock, so a caller
// never sees one that another thread is clearing. Failed lookups store
// nothing. The on-disk layout of "dnscache.dat" and "mxcache.dat" is fixed
// (see dns_cache_file.cpp): other copies of the server read these files.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/udp_socket.h"

class CDnsResolver;

// The MX hosts a walk tries, as the SMTP session and the delivery client ask.
inline constexpr uint32_t kMxWalkHosts = 15;
inline constexpr uint16_t kSmtpPort = 25;

// Sizes (entries) and lives (seconds) of the two maps; "General" values.
struct DnsCacheSettings {
  int32_t dnsCacheSize = 500;
  int32_t dnsCacheLife = 604800;
  int32_t mxCacheSize = 500;
  int32_t mxCacheLife = 604800;
};
// The defaults, overridden by "General" "DNSCacheLife", "DNSCacheSize",
// "MXCacheLife" and "MXCacheSize" where those are set.
DnsCacheSettings ReadDnsCacheSettings();

// An address cache entry: a host name and its addresses in answer order.
struct DnsAddressRecord {
  uint32_t timeStored = 0;  // seconds since 1970 UTC
  std::string name{};
  uint32_t hits = 1;
  std::vector<platform::Ipv4Bytes> addresses{};
};

// An MX cache entry: a domain and its MX host names, lowest preference first.
struct MxCacheRecord {
  uint32_t timeStored = 0;
  std::string name{};
  uint32_t hits = 1;
  std::vector<std::string> hosts{};
};

// One walk over a domain's delivery addresses; owned by the caller.
struct MxHostCursor {
  explicit MxHostCursor(uint32_t initialCount = kMxWalkHosts) : mxCount(initialCount) { Reset(); }
  // Back to the first address of the first host; port 25.
  void Reset();
  bool HasMore() const { return mxIndex != -1 && uint32_t(mxIndex) < mxCount; }

  uint32_t mxCount;
  int32_t mxIndex = 0;  // -1: finished
  uint32_t addressIndex = 0;
  platform::SocketAddressV4 address;  // port left to the caller after Reset
  std::string hostName;
};

class CDnsCache {
 public:
  // Settings from the registry.
  CDnsCache();
  explicit CDnsCache(const DnsCacheSettings& settings);
  // Writes both files when they were loaded.
  virtual ~CDnsCache();
  CDnsCache(const CDnsCache&) = delete;
  CDnsCache& operator=(const CDnsCache&) = delete;

  // Puts the configured name servers ("Delivery" "DNS1".."DNS99", up to the
  // first missing one) in place of the resolver's; true when there were any.
  virtual bool DnsServersLoad(CDnsResolver& resolver);
  // The server's interrupt state: a set state breaks the MX walk off.
  virtual bool IsInterrupted();

  // Reads "dnscache.dat" and "mxcache.dat" from the folder, dropping expired
  // entries. A damaged file is deleted and its map starts empty; false only
  // when it was the MX file.
  bool Load(const std::string& folder);
  // Writes both files (after a Load); a file that can't be written is skipped.
  void Save();
  // Empty one map and delete its file.
  void ClearDns();
  void ClearMx();

  // The addresses of a host: the cache, else a lookup (dotted quads need
  // none); refresh skips the cache. Empty when the name has no address.
  std::optional<DnsAddressRecord> Lookup(const std::string& name, bool refresh = false);
  // 1 with family 2 and the first address in `address` (port untouched).
  int Resolve(const std::string& name, platform::SocketAddressV4& address, bool refresh = false);
  // MX host number `index` of the domain; count gets the domain's host count.
  // A domain without MX records has itself as its one host when it has an
  // address. Empty when there is no such host or the name servers could not
  // be asked (a temporary failure: nothing is stored).
  std::optional<std::string> MxLookup(const std::string& domain, uint32_t index, uint32_t& count);
  // The next address to try for the domain, written into the cursor; null
  // when the walk is finished. Returns a pointer to cursor.address.
  const platform::SocketAddressV4* MxNextHost(const std::string& domain, MxHostCursor& cursor);

  void DnsCacheStore(const std::string& name, const DnsAddressRecord& record);
  void MxCacheStore(const std::string& domain, const MxCacheRecord& record);

  size_t DnsEntryCount() const;
  size_t MxEntryCount() const;
  // Copy of a stored MX entry, fresh or not (for the console and tests).
  std::optional<MxCacheRecord> PeekMx(const std::string& domain) const;

 private:
  bool IsFresh(uint32_t timeStored, int32_t life) const;
  void LoadDnsFile();  // REQUIRES: m_lock held
  bool LoadMxFile();   // REQUIRES: m_lock held

  mutable std::mutex m_lock;
  std::map<std::string, DnsAddressRecord> m_dnsMap;  // guarded by m_lock
  std::map<std::string, MxCacheRecord> m_mxMap;      // guarded by m_lock
  const DnsCacheSettings m_settings;
  std::string m_dnsFilePath;  // guarded by m_lock; empty until Load
  std::string m_mxFilePath;   // guarded by m_lock
};

// The process's one cache, built on first use and saved at exit. The first
// call also makes it the host-name lookup of CTcpSession::ConnectHost.
CDnsCache& GetDnsCache();

// core/service_providers.h - plug-in service providers: shared libraries
// named under the registry key "Providers", loaded once at start-up and
// handed one accepted connection at a time.
// Contract: ServiceProvidersLoad reads every subkey of
// "Software\Halvern Software\Corvane\Providers" in enumeration order; each
// provider is read into a fresh record, its library loaded, both entry
// points bound and vqInitServiceEngine called once. Records are values:
// copies share the loaded library, which is freed with the last copy.
//
// The plug-in side of the interface (what a provider library exports):
//   int vqInitServiceEngine(void* instance, const char* spoolDir, LogFunction log);
//   int vqCallServerService(int32_t socket, platform::SocketAddressV4 peer,
//                           ServiceDomainBinding* binding, uint32_t* result);
// both with C linkage. vqCallServerService owns the socket from the call on
// and closes it; it starts its own session thread and returns nonzero when
// that thread was started.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/server_log.h"
#include "platform/socket.h"

namespace platform {
class DynamicLibrary;
}

// The domain binding a plug-in listener hands to its plug-in: the domain
// used to complete or restrict user names, and whether only accounts of
// that domain may log in. The layout is shared with plug-in libraries.
struct ServiceDomainBinding {
  char domain[64];  // zero-terminated, at most 63 characters
  uint32_t onlyPrimaryAccounts;
  // Decision: the service's TLS mode follows the 68 bytes a plug-in of the
  // first form reads (so such a plug-in is served as before), marked by
  // kBindingTlsMark so a plug-in can tell it from a host that has none.
  uint32_t tlsMark;
  uint32_t tlsFirst;  // 1: the connection speaks TLS from its first byte
};
inline constexpr uint32_t kBindingTlsMark = 0x31534C54;  // "TLS1"
static_assert(sizeof(ServiceDomainBinding) == 76);

extern "C" {
using VqInitServiceEngineFn = int (*)(void* instance, const char* spoolDir, LogFunction log);
using VqCallServerServiceFn = int (*)(int32_t socket, platform::SocketAddressV4 peer,
                                      ServiceDomainBinding* binding, uint32_t* result);
// Optional: the server stops serving for a while (a pause for disk space);
// the provider's running sessions are told the text and closed.
using VqServerPausedFn = int (*)(const char* text);
}

inline constexpr const char* kProvidersKey = "Software\\Halvern Software\\Corvane\\Providers";
inline constexpr uint32_t kImapDefaultPort = 143;

// One loaded provider.
struct ServiceProviderRecord {
  std::string m_name;  // "Name", up to 255 characters
  std::string m_dll;   // "DLL", up to 259 characters
  uint32_t m_type = 0;
  uint32_t m_serviceType = 0;
  uint32_t m_defaultServicePort = 0;
  std::shared_ptr<platform::DynamicLibrary> m_module;  // shared by every copy
  VqCallServerServiceFn m_callServerService = nullptr;
  VqInitServiceEngineFn m_initServiceEngine = nullptr;
  VqServerPausedFn m_serverPaused = nullptr;  // null: the provider has no such entry
};

// The providers in load order; the index is the provider index that
// service records carry. Not locked: filled once at start-up before any
// other thread reads it.
class CServiceProviderList {
 public:
  int GetCount() const { return static_cast<int>(m_records.size()); }
  // Requires: 0 <= i < GetCount().
  const ServiceProviderRecord& GetAt(int i) const { return m_records[static_cast<size_t>(i)]; }
  void Add(ServiceProviderRecord record) { m_records.push_back(std::move(record)); }
  void Clear() { m_records.clear(); }

 private:
  std::vector<ServiceProviderRecord> m_records;
};

// The process-wide provider list.
CServiceProviderList& TheServiceProviders();
// 1 once a provider with the IMAP default port has loaded.
extern std::atomic<int> ImapProviderPresent;

// Loads every provider into the list (appending). A library that cannot be
// loaded is logged at level 5 and skipped; one that lacks an entry point is
// logged at level 4 and skipped; a subkey without "Name" ends the loading.
void ServiceProvidersLoad(CServiceProviderList& list);
// Index of the first provider serving that service type, or -1.
int ServiceProviderFind(const CServiceProviderList& list, uint32_t serviceType);

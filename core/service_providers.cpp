// core/service_providers.cpp - reading provider keys, loading libraries,
// binding and initialising them.
#include "core/service_providers.h"

#include <vector>

#include "core/settings.h"
#include "platform/dynamic_library.h"
#include "platform/registry.h"
#include "platform/string_resources.h"

std::atomic<int> ImapProviderPresent{0};

namespace {

std::vector<std::string> ProviderKeyNames() {
  std::vector<std::string> names;
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kProvidersKey, key) != platform::ERROR_SUCCESS)
    return names;
  std::string name;
  for (uint32_t i = 0; platform::RegEnumKeyEx(key, i, name) == platform::ERROR_SUCCESS; ++i) names.push_back(name);
  platform::RegCloseKey(key);
  return names;
}

// Decision: the loader's instance handle for plug-ins is the address of
// this marker; plug-ins only keep it.
const char kServerInstance = 0;

}  // namespace

CServiceProviderList& TheServiceProviders() {
  static CServiceProviderList list;
  return list;
}

void ServiceProvidersLoad(CServiceProviderList& list) {
  try {
    for (const std::string& keyName : ProviderKeyNames()) {
      // Every provider starts from an empty record: a value one provider
      // lacks must never be taken from the provider read before it.
      ServiceProviderRecord record;
      std::string section = "Providers\\" + keyName;
      const std::optional<std::string> name = FindSettingText(section, "Name", 254);
      if (!name) break;
      record.m_name = *name;
      record.m_type = SettingNumber(section, "Type");
      record.m_serviceType = SettingNumber(section, "ServiceType");
      record.m_defaultServicePort = SettingNumber(section, "DefaultServicePort");
      record.m_dll = SettingText(section, "DLL", 258);

      auto module = std::make_shared<platform::DynamicLibrary>();
      if (record.m_dll.empty() || !module->Load(record.m_dll)) {
        LogWrite(kLogRefused, platform::FormatStringResource(1100, {record.m_name}) + " (" + record.m_dll +
                                  "): " + (record.m_dll.empty() ? "no library named" : module->LastError()));
        continue;
      }
      record.m_callServerService = module->Function<VqCallServerServiceFn>("vqCallServerService");
      // Decision: shared libraries have no export ordinals here; the
      // initialisation entry is bound by its name as well.
      record.m_initServiceEngine = module->Function<VqInitServiceEngineFn>("vqInitServiceEngine");
      record.m_serverPaused = module->Function<VqServerPausedFn>("vqServerPaused");
      if (!record.m_callServerService || !record.m_initServiceEngine) {
        // Decision: a provider without both entries is not listed, so no
        // call can go through a missing entry.
        LogWrite(kLogError, "The service provider " + record.m_name + " (" + record.m_dll +
                                   ") lacks vqInitServiceEngine or vqCallServerService");
        continue;
      }
      record.m_module = std::move(module);
      record.m_initServiceEngine(const_cast<char*>(&kServerInstance), GetSpoolDir().c_str(), LogWriteCallback);
      if (record.m_defaultServicePort == kImapDefaultPort) ImapProviderPresent.store(1);
      list.Add(std::move(record));
    }
  } catch (...) {
    LogWrite(kLogError, "Loading the service providers failed");
  }
}

int ServiceProviderFind(const CServiceProviderList& list, uint32_t serviceType) {
  for (int i = 0; i < list.GetCount(); ++i)
    if (list.GetAt(i).m_serviceType == serviceType) return i;
  return -1;
}

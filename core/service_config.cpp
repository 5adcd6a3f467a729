// core/service_config.cpp - defaults, loading, saving, sorting and ids of
// service records.
#include "core/service_config.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "core/service_providers.h"
#include "core/settings.h"
#include "platform/registry.h"

namespace {

bool HasType(const std::string& section) { return FindSettingNumber(section, "Type").has_value(); }

// The stored numbers after Type, Disabled, Port and IP, in reading order,
// with the subkey that holds each ("" for the record's own key).
struct NumberValue {
  const char* subkey;
  const char* name;
  uint32_t CServiceConfig::*field;
};
constexpr NumberValue kNumberValues[] = {
    {"", "UseIPList", &CServiceConfig::m_useIpList},
    {"", "ConnectionTimeout", &CServiceConfig::m_connectionTimeout},
    {"", "OnlyPrimaryAccounts", &CServiceConfig::m_onlyPrimaryAccounts},
    {"", "UsePasswordList", &CServiceConfig::m_usePasswordList},
    {"SMTP", "UseSMTPMsgSize", &CServiceConfig::m_useSmtpMsgSize},
    {"SMTP", "SMTPMsgSize", &CServiceConfig::m_smtpMsgSize},
    {"SMTP", "SMTPNoIDSender", &CServiceConfig::m_smtpNoIdSender},
    {"SMTP", "SendSMTPWelcome", &CServiceConfig::m_sendSmtpWelcome},
    {"SMTP", "DisableRelaying", &CServiceConfig::m_disableRelaying},
    {"SMTP", "RequireLocalUserAccount", &CServiceConfig::m_requireLocalUserAccount},
    {"SMTP", "UsePOPAuthenticatedRelay", &CServiceConfig::m_usePopAuthenticatedRelay},
    {"SMTP", "TimeoutPOPAuthenticatedRelay", &CServiceConfig::m_timeoutPopAuthenticatedRelay},
    {"SMTP", "RequireAUTHRelay", &CServiceConfig::m_requireAuthRelay},
    {"SMTP", "MustAUTH", &CServiceConfig::m_mustAuth},
    {"SMTP", "UseApprovedServerList", &CServiceConfig::m_useApprovedServerList},
    {"SMTP", "UseLocalIPRelayList", &CServiceConfig::m_useLocalIpRelayList},
    {"SMTP", "NotifyPostmasterSpamList", &CServiceConfig::m_notifyPostmasterSpamList},
    {"POP3", "UseAPOP", &CServiceConfig::m_useApop},
};

std::string KeyOf(const std::string& section, const char* subkey) {
  return *subkey ? section + "\\" + subkey : section;
}

void ReadRemainingValues(const std::string& section, CServiceConfig& r) {
  // Missing: the service answers for General\PrimaryDomain.
  r.m_primaryDomain = FindSettingText(section, "PrimaryDomain", 255).value_or(r.m_primaryDomain);
  // An address written as text ("127.0.0.1", as the settings tool shows
  // it) is that address; a value that is no address is kept for the start
  // to refuse, never read as every address.
  const AddressSetting ip = SettingAddress(section, "IP");
  r.m_ip = ip.address;
  r.m_unreadIp = ip.isAddress ? std::nullopt : std::optional<std::string>(ip.stored);
  for (const NumberValue& v : kNumberValues) r.*v.field = SettingNumber(KeyOf(section, v.subkey), v.name);
  const std::string smtp = KeyOf(section, "SMTP");
  r.m_spamFilters.clear();
  for (int i = 0; i < kMaxSpamFilters; ++i) {
    const std::string name = "SpamFilter" + std::to_string(i);
    std::optional<std::string> filter = FindSettingText(smtp, name.c_str(), 255);
    if (!filter) break;
    r.m_spamFilters.push_back(std::move(*filter));
  }
  // Missing: the plug-in the standard record serves, or none.
  r.m_index = static_cast<int32_t>(
      FindSettingNumber(KeyOf(section, "Extention"), "Index").value_or(static_cast<uint32_t>(r.m_index)));
  if (const std::optional<uint32_t> tls = FindSettingNumber(section, "TLS")) r.m_tls = *tls != 0 ? 1 : 0;
}

// The record's key replaced by its values.
void WriteRecord(CSettingChanges& changes, const std::string& section, const CServiceConfig& r) {
  changes.RemoveSection(section);
  changes.SetNumber(section, "Type", r.m_type);
  changes.SetNumber(section, "Disabled", r.m_disabled);
  changes.SetNumber(section, "Port", r.m_port);
  changes.SetText(section, "PrimaryDomain", r.m_primaryDomain);
  if (r.m_unreadIp && r.m_ip == 0) {
    changes.SetText(section, "IP", *r.m_unreadIp);  // still refused: never widened to every address
  } else {
    changes.SetNumber(section, "IP", r.m_ip);
  }
  for (const NumberValue& v : kNumberValues) changes.SetNumber(KeyOf(section, v.subkey), v.name, r.*v.field);
  const std::string smtp = KeyOf(section, "SMTP");
  for (size_t i = 0; i < r.m_spamFilters.size(); ++i)
    changes.SetText(smtp, ("SpamFilter" + std::to_string(i)).c_str(), r.m_spamFilters[i]);
  changes.SetNumber(KeyOf(section, "Extention"), "Index", static_cast<uint32_t>(r.m_index));
  if (r.m_tls >= 0) changes.SetNumber(section, "TLS", static_cast<uint32_t>(r.m_tls));
}

}  // namespace

std::string ServiceConfigSection(int n) { return "Services\\Service" + std::to_string(n); }

void CServiceConfigList::Load() { Load(TheServiceProviders()); }

void CServiceConfigList::Load(const CServiceProviderList& providers) {
  m_records.clear();
  for (int i = 0; i < kStandardServiceRecords; ++i) m_records.push_back(std::make_unique<CServiceConfig>());
  m_records[0]->m_type = kServicePop3;
  m_records[0]->m_port = 110;
  m_records[0]->m_builtIn = 1;
  m_records[1]->m_type = kServiceSmtp;
  m_records[1]->m_port = 25;
  m_records[1]->m_builtIn = 1;
  // Decision: only records 2 to 9 can serve providers; a ninth and later
  // provider gets no standard record (a stored record can still name it).
  for (int i = 0; i < providers.GetCount() && 2 + i < kStandardServiceRecords; ++i) {
    CServiceConfig& r = *m_records[static_cast<size_t>(2 + i)];
    r.m_type = providers.GetAt(i).m_serviceType;
    r.m_port = providers.GetAt(i).m_defaultServicePort;
    r.m_builtIn = 1;
    r.m_index = i;
  }
  // Decision: every stored record is the service its Type names, record 0
  // and 1 included (a record 0 of Type 2 is SMTP, not POP3 on SMTP's port),
  // and once the settings hold records, the standard places they do not
  // fill stay empty: a service nobody stored (SMTP on every address, say)
  // is never opened behind the administrator's back. Only settings without
  // any record take the standard services.
  int stored = 0;
  for (int n = 0; HasType(ServiceConfigSection(n)); ++n, ++stored) {
    const std::string section = ServiceConfigSection(n);
    const uint32_t type = SettingNumber(section, "Type");
    CServiceConfig* r;
    if (n < kStandardServiceRecords) {
      r = m_records[static_cast<size_t>(n)].get();
      // A place's standard port stands in for a missing one only where the
      // stored record is the service the place was made for.
      if (r->m_type != type) *r = CServiceConfig{};
      r->m_type = type;
    } else {
      auto added = std::make_unique<CServiceConfig>();
      added->m_type = type;
      r = added.get();
      m_records.push_back(std::move(added));
    }
    const uint32_t disabled = SettingNumber(section, "Disabled");
    const uint32_t port = FindSettingNumber(section, "Port").value_or(0);  // 0: none stored
    bool providerSlot = n >= 2 && n < kStandardServiceRecords && r->m_builtIn != 0;
    if (!providerSlot || disabled != 0) r->m_disabled = disabled;
    if (!providerSlot || port != 0) r->m_port = port;
    ReadRemainingValues(section, *r);
  }
  if (stored > 0) {
    for (int n = stored; n < kStandardServiceRecords; ++n) *m_records[static_cast<size_t>(n)] = CServiceConfig{};
  }
}

UnreadServiceRecords FindUnreadServiceRecords() {
  // The first number without a Type ends Load's reading.
  int gap = 0;
  while (HasType(ServiceConfigSection(gap))) ++gap;
  UnreadServiceRecords unread;
  unread.gap = ServiceConfigSection(gap);
  std::vector<int> numbers;
  try {
    platform::RegKey services;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Services", services) !=
        platform::ERROR_SUCCESS)
      return unread;
    std::string name;
    for (uint32_t i = 0; platform::RegEnumKeyEx(services, i, name) == platform::ERROR_SUCCESS; ++i) {
      // "Service" and a number as ServiceConfigSection writes it (key
      // names are read without regard to letter case).
      constexpr std::string_view kPrefix = "Service";
      if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 9 ||
          StartsWithNoCase("Service", name.c_str()) == 0)
        continue;
      const std::string digits = name.substr(kPrefix.size());
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      if (digits.size() > 1 && digits.front() == '0') continue;  // "Service01" is no record's name
      const int n = std::stoi(digits);
      if (n > gap && HasType(ServiceConfigSection(n))) numbers.push_back(n);
    }
  } catch (...) {
    numbers.clear();  // nothing more is known than Load read
  }
  std::sort(numbers.begin(), numbers.end());
  for (int n : numbers) unread.sections.push_back(ServiceConfigSection(n));
  return unread;
}

bool IsKnownServiceType(uint32_t type) {
  return type == kServiceNone || type == kServicePop3 || type == kServiceSmtp || type == kServiceHttp ||
         type == kServicePlugin;
}

bool CServiceConfigList::Save() const {
  if (m_records.empty()) return true;
  CSettingChanges changes;
  int n = 0;
  for (; n < GetCount(); ++n) WriteRecord(changes, ServiceConfigSection(n), *m_records[static_cast<size_t>(n)]);
  for (; HasType(ServiceConfigSection(n)); ++n) changes.RemoveSection(ServiceConfigSection(n));
  return changes.Apply() != 0;
}

int CServiceConfigList::Add(std::unique_ptr<CServiceConfig> record) {
  m_records.push_back(std::move(record));
  return GetCount() - 1;
}

void CServiceConfigList::RemoveAt(int i) {
  if (i < 0 || i >= GetCount()) return;
  m_records.erase(m_records.begin() + i);
}

void CServiceConfigList::Sort() {
  m_records.shrink_to_fit();
  std::stable_sort(m_records.begin(), m_records.end(),
                   [](const auto& a, const auto& b) { return a->m_ip > b->m_ip; });
}

void ServiceConfigSort(CServiceConfigList& list) { list.Sort(); }

namespace {

// The stored records as last loaded, for the settings generation and the
// providers they were loaded with.
struct StoredServices {
  std::mutex mutex;
  bool loaded = false;
  uint64_t generation = 0;
  std::vector<std::pair<uint32_t, uint32_t>> providers;  // service type, default port
  std::vector<CServiceConfig> records;
};

std::vector<std::pair<uint32_t, uint32_t>> ProviderKey(const CServiceProviderList& providers) {
  std::vector<std::pair<uint32_t, uint32_t>> key;
  for (int i = 0; i < providers.GetCount(); ++i)
    key.emplace_back(providers.GetAt(i).m_serviceType, providers.GetAt(i).m_defaultServicePort);
  return key;
}

}  // namespace

CServiceConfig ServiceConfigCurrent(const CServiceConfig& record) {
  // Decision: every session asks for its record; the records are read anew
  // only when the settings changed since they were last read (a session
  // looks at the settings file once), not once per session.
  static StoredServices* stored = new StoredServices;  // never destroyed: sessions may end late
  const uint64_t generation = platform::RegistryGeneration();
  std::vector<std::pair<uint32_t, uint32_t>> providers = ProviderKey(TheServiceProviders());
  std::scoped_lock lock(stored->mutex);
  if (!stored->loaded || stored->generation != generation || stored->providers != providers) {
    CServiceConfigList list;
    list.Load();
    stored->records.clear();
    for (int i = 0; i < list.GetCount(); ++i) stored->records.push_back(list.GetAt(i));
    stored->generation = generation;
    stored->providers = std::move(providers);
    stored->loaded = true;
  }
  for (const CServiceConfig& r : stored->records) {
    if (r.m_type == record.m_type && r.m_ip == record.m_ip && r.m_port == record.m_port) return r;
  }
  return record;
}

std::string ServiceConfigMakeId(const CServiceConfig& record) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "S%x%x%x", record.m_type, record.m_ip, record.m_port);
  return buf;
}

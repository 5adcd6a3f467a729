// protocols/refused_hosts.cpp - refused HELO names, the SMTP server list and
// the Get host records.
#include "protocols/refused_hosts.h"

#include <map>

#include "core/common/text_conversions.h"
#include "core/common/token_string.h"
#include "platform/profile.h"
#include "protocols/dns_cache.h"
#include "core/list_files.h"

namespace {

constexpr const char* kRefuseSection = "Refuse";
constexpr const char* kGetSection = "Get";
constexpr const char* kServersSection = "Servers";

std::string Numbered(const char* prefix, size_t n) { return prefix + std::to_string(n); }

std::string Trimmed(std::string text) {
  TrimText(text);
  return text;
}

bool ResolveOrParse(const std::string& host, const HostResolver& resolver,
                    platform::SocketAddressV4& address) {
  if (host.empty()) return false;
  address = platform::SocketAddressV4();
  if (platform::ParseDottedAddress(host, &address.address)) return true;
  return resolver && resolver(host, address) == 1;
}

}  // namespace

// --- refused host names ---

int CRefuseHostList::Load() {
  m_hosts.clear();
  m_refuseAnon = SettingNumber(kRefuseSection, "RefuseAnon");
  // Decision: a pattern is read whole, whatever its length; a value longer
  // than the console's 256 bytes must not end the list early, or the next
  // save would drop every pattern after it.
  for (size_t i = 0;; ++i) {
    std::string host;
    if (ReadSettingText(std::string(kRefuseSection) + "\\" + Numbered("Refuse", i), "Host", host) != 1) break;
    m_hosts.push_back(std::move(host));
  }
  return 1;
}

int CRefuseHostList::Save() const {
  std::vector<SettingKey> keys;
  keys.push_back({kRefuseSection, {SettingValue::Number("RefuseAnon", m_refuseAnon)}});
  for (size_t i = 0; i < m_hosts.size(); ++i) {
    keys.push_back({std::string(kRefuseSection) + "\\" + Numbered("Refuse", i),
                    {SettingValue::Text("Host", m_hosts[i])}});
  }
  return ReplaceSettingTree(kRefuseSection, keys);
}

bool CRefuseHostList::IsRefused(const std::string& host) const {
  const std::string name = LowerAscii(Trimmed(host));
  for (const std::string& pattern : m_hosts) {
    if (WildcardMatch(LowerAscii(pattern).c_str(), name.c_str()) == 1) return true;
  }
  return false;
}

int CRefuseHostList::Add(const std::string& host) {
  const std::string name = Trimmed(host);
  for (const std::string& pattern : m_hosts) {
    if (EqualsNoCase(pattern, name)) return -1;
  }
  m_hosts.push_back(name);
  return int(m_hosts.size()) - 1;
}

bool CRefuseHostList::GetAt(int index, std::string& host) const {
  if (index < 0 || index >= GetCount()) return false;
  host = m_hosts[size_t(index)];
  return true;
}

bool CRefuseHostList::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return false;
  m_hosts.erase(m_hosts.begin() + index);
  return true;
}

// --- host resolution ---

HostResolver DnsCacheResolver() {
  return [](const std::string& host, platform::SocketAddressV4& address) {
    return GetDnsCache().Resolve(host, address, false);
  };
}

bool IsResolvableHost(const std::string& host) { return IsResolvableHost(host, DnsCacheResolver()); }

bool IsResolvableHost(const std::string& host, const HostResolver& resolver) {
  platform::SocketAddressV4 address;
  return ResolveOrParse(host, resolver, address);
}

// --- SMTP server list ---

CSMTPServerList::CSMTPServerList(HostResolver resolver) : m_resolver(std::move(resolver)) {}

int CSMTPServerList::Load() {
  RemoveAll();
  const std::string path = platform::FindFileNoCase(ListFilePath(m_folder, m_fileName));
  // One reading of the file; key names are matched without regard to case.
  std::map<std::string, std::string> values;
  for (auto& [key, value] : platform::GetPrivateProfileSection(kServersSection, path)) {
    values.emplace(LowerAscii(key), value);
  }
  for (size_t i = 0;; ++i) {
    auto found = values.find(LowerAscii(Numbered("SMTPServer", i)));
    if (found == values.end() || found->second.empty()) break;
    Add(found->second);
  }
  return 1;
}

int CSMTPServerList::Save() const {
  ProfileSection section{kServersSection, {}};
  for (size_t i = 0; i < m_hosts.size(); ++i)
    section.entries.emplace_back(Numbered("SMTPServer", i), m_hosts[i]);
  return WriteFreshProfileFile(ListFilePath(m_folder, m_fileName), {section});
}

bool CSMTPServerList::Add(const std::string& host) {
  platform::SocketAddressV4 address;
  if (!ResolveOrParse(host, m_resolver, address)) return false;
  address.family = 2;
  address.port = 0;
  m_addresses.push_back(address);
  m_hosts.push_back(host);
  return true;
}

int CSMTPServerList::FindByAddress(const platform::SocketAddressV4& address) const {
  for (size_t i = 0; i < m_addresses.size(); ++i) {
    if (m_addresses[i].family == address.family && m_addresses[i].port == address.port &&
        m_addresses[i].address == address.address) {
      return int(i);
    }
  }
  return -1;
}

int CSMTPServerList::FindByName(const std::string& name) const {
  for (size_t i = 0; i < m_hosts.size(); ++i) {
    if (EqualsNoCase(m_hosts[i], name)) return int(i);
  }
  return -1;
}

bool CSMTPServerList::GetAt(int index, std::string& host, platform::SocketAddressV4& address) const {
  if (index < 0 || index >= GetCount()) return false;
  host = m_hosts[size_t(index)];
  address = m_addresses[size_t(index)];
  return true;
}

bool CSMTPServerList::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return false;
  m_hosts.erase(m_hosts.begin() + index);
  m_addresses.erase(m_addresses.begin() + index);
  return true;
}

void CSMTPServerList::RemoveAll() {
  m_hosts.clear();
  m_addresses.clear();
}

// --- Get host records ---

int CSMTPGetHostList::Load() {
  m_hosts.clear();
  for (size_t i = 0;; ++i) {
    const std::string section = std::string(kGetSection) + "\\" + Numbered("Get", i);
    CSMTPGetHost host;
    if (ReadSettingNumber(section, "HostPort", host.m_port) != 1) break;
    ReadSettingText(section, "HostName", host.m_hostName);
    ReadSettingText(section, "OurAlias", host.m_ourAlias);
    ReadSettingNumber(section, "UseSMTPPickup", host.m_useSMTPPickup);
    ReadSettingNumber(section, "UseETRN", host.m_useETRN);
    ReadSettingNumber(section, "UseFINGER", host.m_useFINGER);
    ReadSettingNumber(section, "UseTURN", host.m_useTURN);
    ReadSettingNumber(section, "UseWait", host.m_useWait);
    ReadSettingNumber(section, "UseATRN", host.m_useATRN);
    ReadSettingText(section, "ATRNName", host.m_atrnName);
    ReadSettingText(section, "ATRNPassword", host.m_atrnPassword);
    ReadSettingNumber(section, "KickTimeout", host.m_kickTimeout);
    m_hosts.push_back(std::move(host));
  }
  return 1;
}

int CSMTPGetHostList::Save() const {
  std::vector<SettingKey> keys;
  for (size_t i = 0; i < m_hosts.size(); ++i) {
    const CSMTPGetHost& host = m_hosts[i];
    keys.push_back({std::string(kGetSection) + "\\" + Numbered("Get", i),
                    {
                        SettingValue::Number("HostPort", host.m_port),
                        SettingValue::Text("HostName", host.m_hostName),
                        SettingValue::Text("OurAlias", host.m_ourAlias),
                        SettingValue::Number("UseSMTPPickup", host.m_useSMTPPickup),
                        SettingValue::Number("UseETRN", host.m_useETRN),
                        SettingValue::Number("UseFINGER", host.m_useFINGER),
                        SettingValue::Number("UseTURN", host.m_useTURN),
                        SettingValue::Number("KickTimeout", host.m_kickTimeout),
                        SettingValue::Number("UseWait", host.m_useWait),
                        SettingValue::Number("UseATRN", host.m_useATRN),
                        SettingValue::Text("ATRNName", host.m_atrnName),
                        SettingValue::Text("ATRNPassword", host.m_atrnPassword),
                    }});
  }
  return ReplaceSettingTree(kGetSection, keys);
}

bool CSMTPGetHostList::GetAt(int index, CSMTPGetHost& host) const {
  if (index < 0 || index >= GetCount()) return false;
  host = m_hosts[size_t(index)];
  return true;
}

bool CSMTPGetHostList::SetAt(int index, const CSMTPGetHost& host) {
  if (index < 0 || index >= GetCount()) return false;
  m_hosts[size_t(index)] = host;
  return true;
}

bool CSMTPGetHostList::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return false;
  m_hosts.erase(m_hosts.begin() + index);
  return true;
}

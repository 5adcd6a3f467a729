// core/service_config.h - service records: one listening service each
// (POP3, SMTP, the HTTP service or a plug-in service), kept in the
// registry under "Services\Service%d".
// Contract: records are plain values; every listener and session holds its
// own copy. Load yields the ten standard records (POP3, SMTP, the plug-in
// providers' records, blanks) when nothing is stored; otherwise each
// stored record is the service its Type names, and the standard places no
// stored record fills are blank (nothing is opened that was not stored); Save
// replaces every record key and removes stale ones behind the last, all in
// one step: a failed save leaves every stored record as it was.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CServiceProviderList;

// Service types (the "Type" value).
inline constexpr uint32_t kServiceNone = 0;
inline constexpr uint32_t kServicePop3 = 1;
inline constexpr uint32_t kServiceSmtp = 2;
inline constexpr uint32_t kServiceHttp = 4;
inline constexpr uint32_t kServicePlugin = 5;

inline constexpr int kMaxSpamFilters = 20;
inline constexpr int kStandardServiceRecords = 10;

class CServiceConfig {
 public:
  uint32_t m_builtIn = 0;  // not stored: standard POP3/SMTP and provider records
  uint32_t m_type = kServiceNone;
  uint32_t m_disabled = 0;
  uint32_t m_ip = 0;  // network byte order; 0 = all addresses
  // An IP value that is no address, as stored (SettingAddress); m_ip is 0
  // then, and the start refuses the record rather than listen on every
  // address. Saved back as it was until an address replaces it.
  std::optional<std::string> m_unreadIp;
  uint32_t m_port = 0;
  uint32_t m_useIpList = 0;
  uint32_t m_connectionTimeout = 360;
  std::string m_primaryDomain;  // up to 255 characters
  uint32_t m_onlyPrimaryAccounts = 0;
  uint32_t m_usePasswordList = 0;
  // Under "SMTP".
  uint32_t m_useSmtpMsgSize = 0;
  uint32_t m_smtpMsgSize = 1500;
  uint32_t m_smtpNoIdSender = 0;
  uint32_t m_sendSmtpWelcome = 0;
  uint32_t m_disableRelaying = 1;
  uint32_t m_requireLocalUserAccount = 1;
  uint32_t m_usePopAuthenticatedRelay = 0;
  uint32_t m_timeoutPopAuthenticatedRelay = 360;
  uint32_t m_requireAuthRelay = 0;
  uint32_t m_mustAuth = 0;
  uint32_t m_useApprovedServerList = 0;
  uint32_t m_useLocalIpRelayList = 0;
  uint32_t m_notifyPostmasterSpamList = 0;
  std::vector<std::string> m_spamFilters;  // at most kMaxSpamFilters
  // Under "POP3".
  uint32_t m_useApop = 0;
  // Under "Extention": the provider the record was made for.
  int32_t m_index = -1;
  // "TLS" in the record's own key: 1 the service speaks TLS from the first
  // byte, 0 plain text (STARTTLS offered), kTlsValueMissing (-1, not
  // stored) by the port (core/common/tls_policy.h: ServiceSpeaksTlsFirst).
  // Decision: a value of its own that readers which do not know it pass
  // over, written back only when set, so an older program or console that
  // saves the records without it leaves the port to decide.
  int32_t m_tls = -1;

  bool operator==(const CServiceConfig&) const = default;
};

class CServiceConfigList {
 public:
  // Loads with the process-wide provider list.
  void Load();
  void Load(const CServiceProviderList& providers);
  // Does nothing for an empty list (true). False when nothing could be
  // saved (logged); then every stored record is as it was.
  [[nodiscard]] bool Save() const;
  int GetCount() const { return static_cast<int>(m_records.size()); }
  // Requires: 0 <= i < GetCount().
  CServiceConfig& GetAt(int i) { return *m_records[static_cast<size_t>(i)]; }
  const CServiceConfig& GetAt(int i) const { return *m_records[static_cast<size_t>(i)]; }
  // The list takes the record; its index.
  int Add(std::unique_ptr<CServiceConfig> record);
  void RemoveAt(int i);
  void RemoveAll() { m_records.clear(); }
  // Orders by IP, larger first, so specific addresses come before "all".
  void Sort();

 private:
  std::vector<std::unique_ptr<CServiceConfig>> m_records;
};

// The stored records Load does not read: Load reads Services\Service0 on
// up to the first number without a Type (the gap), so a record numbered
// past it is never opened.
struct UnreadServiceRecords {
  std::string gap;                    // the section of the first number without a Type
  std::vector<std::string> sections;  // those past it with a Type, in number order
};
UnreadServiceRecords FindUnreadServiceRecords();

// Whether a Type names a service (0 none, 1 POP3, 2 SMTP, 4 HTTP, 5 plug-in).
bool IsKnownServiceType(uint32_t type);
// Sorts the list (see CServiceConfigList::Sort).
void ServiceConfigSort(CServiceConfigList& list);
// "S" + Type, IP, Port in lower-case hexadecimal ("S2019" for SMTP on all
// addresses, port 25); names the service's side files.
std::string ServiceConfigMakeId(const CServiceConfig& record);
// The stored record of the same service (type, address and port) as it
// is now, so a session takes the settings saved since its listener opened;
// the given record when none is stored under that id.
CServiceConfig ServiceConfigCurrent(const CServiceConfig& record);
// "Services\Service<n>".
std::string ServiceConfigSection(int n);

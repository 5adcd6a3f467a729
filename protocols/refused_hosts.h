// protocols/refused_hosts.h - the host lists the SMTP server and the mail
// pickup client read: refused HELO names (registry "Refuse"), the SMTP
// server list of a profile file ("smtpallow.dat" by default) and the hosts
// the server fetches its queued mail from (registry "Get").
// Contract: each list object belongs to one thread at a time; Load reads
// the whole list anew, Save replaces it whole (readers in other sessions
// see the old list or the new one). Missing keys or files are empty lists.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/socket.h"

// Host names whose SMTP sessions are refused ("*" and "?" wildcards, no
// regard to letter case), and the RefuseAnon flag kept with them.
class CRefuseHostList {
 public:
  CRefuseHostList() = default;
  virtual ~CRefuseHostList() = default;

  // Reads "Refuse" "RefuseAnon", then "Host" of "Refuse\Refuse%d" from 0 up
  // to the first key without one. Values are taken whole, whatever their
  // length. 1.
  int Load();
  // Replaces the "Refuse" key with the flag and every pattern. 1 when
  // written, 0 when the registry refused (logged; the old list stays).
  int Save() const;
  // True when the trimmed host matches a pattern (both lower-cased).
  bool IsRefused(const std::string& host) const;
  // The new index, or -1 when the trimmed host equals a pattern already
  // listed (no regard to case).
  int Add(const std::string& host);
  bool GetAt(int index, std::string& host) const;
  bool RemoveAt(int index);
  int GetCount() const { return int(m_hosts.size()); }
  void RemoveAll() { m_hosts.clear(); }

  uint32_t m_refuseAnon = 0;

 private:
  std::vector<std::string> m_hosts;
};

// Resolves a host name to an IPv4 address (network order in `address`); 1
// when it resolved. The default is the server's DNS cache without refresh.
using HostResolver = std::function<int(const std::string& host, platform::SocketAddressV4& address)>;
HostResolver DnsCacheResolver();

// True when the text is not empty and is a dotted quad or resolves.
bool IsResolvableHost(const std::string& host);
bool IsResolvableHost(const std::string& host, const HostResolver& resolver);

// SMTP hosts with their addresses, kept in section "Servers" of a profile
// file as "SMTPServer%d" (from 0).
class CSMTPServerList {
 public:
  explicit CSMTPServerList(HostResolver resolver = DnsCacheResolver());
  virtual ~CSMTPServerList() = default;

  // The list file: a bare name lies in the store folder (or the folder given
  // by SetFolder), a name starting with "/" is a full path.
  void SetFileName(const std::string& name) { m_fileName = name; }
  const std::string& GetFileName() const { return m_fileName; }
  void SetFolder(const std::string& folder) { m_folder = folder; }

  // Empties the list, then adds "SMTPServer%d" from 0 up to the first
  // missing or empty one. A host that doesn't resolve now is left out. 1.
  int Load();
  // Writes the file anew with every host text. 1, or 0 (logged; the old
  // file stays).
  int Save() const;
  // Appends a dotted quad, or a name that resolves, with its address. false
  // for an empty text or a name that doesn't resolve.
  bool Add(const std::string& host);
  // The index of the entry with this address (family, port 0, address), or
  // -1.
  int FindByAddress(const platform::SocketAddressV4& address) const;
  // The index of the entry whose text equals the name without regard to
  // case, or -1.
  int FindByName(const std::string& name) const;
  bool GetAt(int index, std::string& host, platform::SocketAddressV4& address) const;
  bool RemoveAt(int index);
  int GetCount() const { return int(m_hosts.size()); }
  void RemoveAll();

 private:
  HostResolver m_resolver;
  std::string m_fileName = "smtpallow.dat";
  std::string m_folder;
  std::vector<platform::SocketAddressV4> m_addresses;
  std::vector<std::string> m_hosts;  // as entered, at the index of their address
};

inline constexpr uint32_t kGetHostDefaultPort = 25;
inline constexpr uint32_t kGetHostDefaultKickTimeout = 360;  // seconds

// One remote host the server asks to release its queued mail.
struct CSMTPGetHost {
  uint32_t m_port = kGetHostDefaultPort;
  std::string m_hostName;
  std::string m_ourAlias;
  uint32_t m_useSMTPPickup = 0;
  uint32_t m_useETRN = 0;
  uint32_t m_useFINGER = 0;
  uint32_t m_useTURN = 0;
  uint32_t m_useWait = 0;
  uint32_t m_useATRN = 0;
  std::string m_atrnName;
  std::string m_atrnPassword;  // kept as plain text
  uint32_t m_kickTimeout = kGetHostDefaultKickTimeout;
};

// The Get host records, under "Get\Get%d" (from 0).
class CSMTPGetHostList {
 public:
  CSMTPGetHostList() = default;
  virtual ~CSMTPGetHostList() = default;

  // Empties the list; appends a record for each "Get%d" from 0 while its
  // "HostPort" can be read (missing values keep their defaults). 1.
  int Load();
  // Replaces the "Get" key with every record. 1, or 0 (logged; the old
  // records stay).
  int Save() const;
  // A copy of the record; false when the index is outside the list.
  bool GetAt(int index, CSMTPGetHost& host) const;
  void Add(const CSMTPGetHost& host) { m_hosts.push_back(host); }
  bool SetAt(int index, const CSMTPGetHost& host);
  bool RemoveAt(int index);
  int GetCount() const { return int(m_hosts.size()); }
  void RemoveAll() { m_hosts.clear(); }

 private:
  std::vector<CSMTPGetHost> m_hosts;
};

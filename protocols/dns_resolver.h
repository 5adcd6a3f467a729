// protocols/dns_resolver.h - the server's own stub resolver: one question at
// a time over UDP to a list of name servers, and the hosts file.
// Contract: a resolver lives on one thread for one lookup; nothing is
// shared, so lookups on different threads need no lock. Every failure is
// reported as false / an empty result; only an unreadable hosts file is
// logged. A reply is accepted only when its identifier, response flag and
// question match the query sent, its TC bit is clear and it fits in 512
// bytes; anything else that arrives is ignored and the wait goes on.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/udp_socket.h"

inline constexpr uint16_t kDnsPort = 53;
// Sections of a reply as DnsGetAnswer numbers them.
inline constexpr int kDnsSectionQuestion = 1;
inline constexpr int kDnsSectionAnswer = 2;
inline constexpr int kDnsSectionAuthority = 3;
inline constexpr int kDnsSectionAdditional = 4;

// Decision: the built-in name server, asked only when neither the settings
// nor the machine name one, is a resolver on this machine.
inline constexpr const char* kDnsDefaultServer = "127.0.0.1";

// The result of an address lookup.
struct DnsHostEntry {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<platform::Ipv4Bytes> addresses;  // network order, in answer order
};

// One record as DnsGetAnswer reads it; the data stays in the resolver's
// reply at dataOffset (dataLength bytes, checked to lie inside the reply).
struct DnsRecord {
  std::string name;
  uint16_t type = 0;
  uint16_t recordClass = 0;
  uint32_t ttl = 0;
  uint16_t dataLength = 0;
  size_t dataOffset = 0;
};

// How long one exchange with one server may take: slices of sliceMs, each
// empty wait a tick out of `budget`; a server gets `attempts` sends with up
// to waitsPerAttempt waits each. The defaults give about 10 s per attempt.
struct DnsQueryLimits {
  int sliceMs = 10;
  int waitsPerAttempt = 1000;
  int attempts = 5;
  uint32_t budget = 9000;
  int wouldBlockSleepMs = 100;
};

// The system's own host-name lookup: every IPv4 address, in its order.
std::vector<platform::Ipv4Bytes> DnsSystemHostLookup(const std::string& name);

class CDnsResolver {
 public:
  // Server list from the machine's settings, primary server and hosts file
  // path as the machine has them.
  CDnsResolver();
  // The same with the machine's name servers and hosts file given.
  CDnsResolver(const std::vector<std::string>& systemServers, std::string hostsFilePath);

  // Address lookup: the hosts file, then an A question over the server list.
  // Empty when neither knows the name or the reply holds no answer.
  std::optional<DnsHostEntry> DnsResolve(const std::string& name);
  // The hosts file alone.
  std::optional<DnsHostEntry> DnsHostsLookup(const std::string& name) const;

  // Asks the servers in list order (the primary server when the list is
  // empty); true at the first that answered. A server that answers with an
  // error other than "no such name" counts as not answering.
  bool DnsQueryServers(const std::string& name, uint16_t type);
  // One exchange with one server ("a.b.c.d", a host name, either with
  // ":port"). True when a reply was accepted; the header counts then hold
  // the reply's counts.
  bool DnsQuery(const std::string& server, const std::string& name, uint16_t type);

  // Takes a datagram as the reply to the query (built by DnsBuildQuery)
  // with the checks DnsQuery makes; true when accepted, and the records
  // are read from it then. Lets a reply that came another way be read.
  bool TakeReply(const std::vector<uint8_t>& query, const uint8_t* data, size_t length);
  // Record `index` (from 0) of a section of the accepted reply.
  bool DnsGetAnswer(int section, uint32_t index, DnsRecord& record) const;
  // The preference and exchange host of an MX record of the accepted
  // reply (empty for the root: "no mail here"); false when the data is not
  // exactly a preference and one name.
  bool DnsParseMx(const DnsRecord& record, uint16_t& preference, std::string& exchange) const;

  uint32_t QuestionCount() const { return m_counts[0]; }
  uint32_t AnswerCount() const { return m_counts[1]; }
  uint32_t AuthorityCount() const { return m_counts[2]; }
  uint32_t AdditionalCount() const { return m_counts[3]; }
  // The accepted reply's response code; -1 without a reply.
  int ResponseCode() const;

  void ClearServers() { m_servers.clear(); }
  void AddServer(const std::string& server) { m_servers.push_back(server); }
  const std::vector<std::string>& Servers() const { return m_servers; }
  const std::string& PrimaryServer() const { return m_primaryServer; }
  void SetHostsFilePath(const std::string& path) { m_hostsFilePath = path; }
  const std::string& HostsFilePath() const { return m_hostsFilePath; }
  void SetLimits(const DnsQueryLimits& limits) { m_limits = limits; }

 private:
  enum class ReplyCheck { kAccepted, kIgnored, kTruncated };
  ReplyCheck CheckReply(size_t length, const std::vector<uint8_t>& query) const;
  // CheckReply of the datagram in the buffer; an accepted one is kept.
  ReplyCheck KeepReply(size_t length, const std::vector<uint8_t>& query);
  bool SectionStart(int section, size_t& pos) const;
  void ForgetReply();

  std::array<uint8_t, 4096> m_buffer{};
  uint32_t m_replyLength = 0;
  bool m_hasReply = false;
  std::string m_hostsFilePath;
  std::array<uint32_t, 4> m_counts{};
  bool m_recursionDesired = true;
  std::string m_primaryServer = kDnsDefaultServer;
  std::vector<std::string> m_servers;
  DnsQueryLimits m_limits;
};

// protocols/dns_resolver.cpp - the stub resolver: the exchange with one
// server, the walk over the server list, reading answers, the hosts file.
#include "protocols/dns_resolver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "core/common/le_bytes.h"
#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/host_info.h"
#include "platform/thread.h"
#include "protocols/dns_message.h"

namespace {

// Dotted quad as printed for a server entry.
std::string FormatQuad(const platform::Ipv4Bytes& a) {
  char text[24];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return text;
}

uint16_t RandomQueryId() {
  std::random_device source;
  return static_cast<uint16_t>(source());
}

// Splits "host[:port]"; a missing or malformed port means 53.
void SplitServer(const std::string& server, std::string& host, uint16_t& port) {
  // The defaults are set first, so each early return leaves the whole text as the host and 53 as
  // the port.
  host = server;
  port = kDnsPort;
  size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon + 1 >= server.size() || server.size() - colon > 6) return;
  unsigned value = 0;
  for (size_t i = colon + 1; i < server.size(); ++i) {
    if (server[i] < '0' || server[i] > '9') return;
    value = value * 10 + unsigned(server[i] - '0');
  }
  if (value == 0 || value > 65535) return;
  host = server.substr(0, colon);
  port = static_cast<uint16_t>(value);
}

// A dotted quad is taken as it stands, so a numeric server entry costs no system lookup; for a
// host name the first address the system gives is used.
bool ServerAddress(const std::string& host, platform::Ipv4Bytes& address) {
  if (DnsParseDottedQuad(host, address)) return true;
  std::vector<platform::Ipv4Bytes> found = DnsSystemHostLookup(host);
  if (found.empty()) return false;
  address = found.front();
  return true;
}

std::string Trim(std::string text) {
  TrimText(text);
  return text;
}

// The name the query asked for, read back from the query itself so that it
// is compared in the same printed form as the reply's.
bool QuestionOf(const uint8_t* msg, size_t length, std::string& name, uint16_t& type, uint16_t& recordClass) {
  size_t next = 0;
  // Type and class take two bytes each right after the name, so four more bytes must lie inside
  // the message before they are read.
  if (!DnsExpandName(msg, length, kDnsHeaderSize, name, next) || next + 4 > length) return false;
  type = GetBe16(msg + next);
  recordClass = GetBe16(msg + next + 2);
  return true;
}

// The one budget of an exchange: every empty wait or retried call costs a
// tick, and the server's interrupt state is read before each.
class ExchangeBudget {
 public:
  explicit ExchangeBudget(uint32_t ticks) : m_ticks(ticks) {}
  bool Spend() {
    if (GetResolverServerState() != 0 || m_ticks == 0) return false;
    --m_ticks;
    // The tick that empties the budget already reports failure: a budget of 3 gives true, true,
    // false. A budget of n thus lets n - 1 empty waits pass.
    return m_ticks > 0;
  }

 private:
  uint32_t m_ticks;
};

}  // namespace

std::vector<platform::Ipv4Bytes> DnsSystemHostLookup(const std::string& name) {
  std::vector<uint32_t> words;
  std::vector<platform::Ipv4Bytes> out;
  if (!platform::ResolveIPv4(name, words)) return out;
  for (uint32_t word : words) {
    platform::Ipv4Bytes address;
    std::memcpy(address.data(), &word, 4);  // both in network order
    out.push_back(address);
  }
  return out;
}

CDnsResolver::CDnsResolver() : CDnsResolver(platform::SystemNameServers(), platform::SystemHostsFilePath()) {}

// Blank entries are dropped and the order is kept. The primary server comes from the first entry,
// printed as a quad when that entry is a host name; with no entry, or a name that doesn't resolve,
// it stays at kDnsDefaultServer. DnsQueryServers turns to it only while the list is empty.
CDnsResolver::CDnsResolver(const std::vector<std::string>& systemServers, std::string hostsFilePath)
    : m_hostsFilePath(std::move(hostsFilePath)) {
  for (const std::string& server : systemServers) {
    std::string piece = Trim(server);
    if (!piece.empty()) m_servers.push_back(piece);
  }
  if (!m_servers.empty()) {
    std::string host;
    uint16_t port;
    SplitServer(m_servers.front(), host, port);
    platform::Ipv4Bytes address;
    if (DnsParseDottedQuad(host, address)) {
      m_primaryServer = m_servers.front();
    } else {
      std::vector<platform::Ipv4Bytes> found = DnsSystemHostLookup(host);
      if (!found.empty()) m_primaryServer = FormatQuad(found.front());
    }
  }
}

// The bytes in m_buffer stay; the cleared flag, length and counts are what keep the readers away
// from them. It must run before the buffer is written again, or old counts would describe new
// bytes.
void CDnsResolver::ForgetReply() {
  m_hasReply = false;
  m_replyLength = 0;
  m_counts = {};
}

// The code is the low four bits of the second flags byte: flags 0x8183 give 3.
int CDnsResolver::ResponseCode() const { return m_hasReply ? (m_buffer[3] & 0x0F) : -1; }

// Decides from the datagram in m_buffer without changing any state. The cheap header tests come
// first, then both questions are expanded and compared. The query must hold at least a header,
// which TakeReply checks and DnsBuildQuery's output provides.
CDnsResolver::ReplyCheck CDnsResolver::CheckReply(size_t length, const std::vector<uint8_t>& query) const {
  // Oversized datagrams were cut by the receive: never take a part as whole.
  if (length < kDnsHeaderSize || length > kDnsMaxUdpReply) return ReplyCheck::kIgnored;
  const uint8_t* reply = m_buffer.data();
  if (reply[0] != query[0] || reply[1] != query[1]) return ReplyCheck::kIgnored;
  uint16_t flags = GetBe16(reply + 2);
  // The four bits from bit 11 are the operation code, which must be 0, a standard query. Flags
  // 0x8180 pass: the response bit is set and the code is 0.
  if (!(flags & kDnsFlagResponse) || ((flags >> 11) & 0x0F) != 0) return ReplyCheck::kIgnored;
  if (GetBe16(reply + 4) != 1) return ReplyCheck::kIgnored;
  std::string askedName;
  std::string gotName;
  uint16_t askedType = 0, askedClass = 0, gotType = 0, gotClass = 0;
  if (!QuestionOf(query.data(), query.size(), askedName, askedType, askedClass)) return ReplyCheck::kIgnored;
  if (!QuestionOf(reply, length, gotName, gotType, gotClass)) return ReplyCheck::kIgnored;
  if (gotType != askedType || gotClass != askedClass || !DnsNamesEqual(gotName, askedName)) {
    return ReplyCheck::kIgnored;
  }
  // Truncation is looked at last, so only a reply that matches the query can end the exchange this
  // way; a stray datagram with the same bit set is merely ignored.
  if (flags & kDnsFlagTruncated) return ReplyCheck::kTruncated;
  return ReplyCheck::kAccepted;
}

// The one place where m_hasReply becomes true. The length and counts are set together with it, so
// DnsGetAnswer finds either a whole accepted reply or none.
CDnsResolver::ReplyCheck CDnsResolver::KeepReply(size_t length, const std::vector<uint8_t>& query) {
  const ReplyCheck check = CheckReply(length, query);
  if (check == ReplyCheck::kAccepted) {
    m_replyLength = static_cast<uint32_t>(length);
    m_hasReply = true;
    // The four counts stand in the header at offsets 4, 6, 8 and 10, in the order of the section
    // numbers, so section s has its count at m_counts[s - 1].
    for (int i = 0; i < 4; ++i) m_counts[i] = GetBe16(m_buffer.data() + 4 + 2 * i);
  }
  return check;
}

bool CDnsResolver::TakeReply(const std::vector<uint8_t>& query, const uint8_t* data, size_t length) {
  ForgetReply();
  // CheckReply reads the query's first two bytes unasked, and the copy must fit the buffer. A
  // datagram between 513 and 4096 bytes is copied but then turned down by CheckReply.
  if (query.size() < kDnsHeaderSize || length > m_buffer.size()) return false;
  std::copy(data, data + length, m_buffer.begin());
  return KeepReply(length, query) == ReplyCheck::kAccepted;
}

// Sends the query up to `attempts` times and listens after each send. The result is in m_buffer
// and the counts, where DnsGetAnswer reads it until the next query or TakeReply forgets it.
bool CDnsResolver::DnsQuery(const std::string& server, const std::string& name, uint16_t type) {
  ForgetReply();
  std::string host;
  uint16_t port;
  SplitServer(server, host, port);
  platform::Ipv4Bytes address;
  if (!ServerAddress(host, address)) return false;
  platform::UdpSocket socket;
  // A connected UDP socket takes datagrams from this address and port only, and lets the system
  // report an unreachable port as an error on a later call.
  if (!socket.Open() || !socket.Connect(address, port)) return false;
  std::vector<uint8_t> query;
  // Built once, before the attempts: each resend carries the same identifier, so a late answer to
  // the first send is still accepted during the second attempt.
  if (!DnsBuildQuery(RandomQueryId(), name, type, m_recursionDesired, query)) return false;

  // One budget covers all attempts. With the defaults a silent server uses 5 x 1000 = 5000 of the
  // 9000 ticks, so the attempts run out first; the rest is for stray datagrams and retried calls.
  ExchangeBudget budget(m_limits.budget);
  auto sleepAndSpend = [&]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_limits.wouldBlockSleepMs));
    return budget.Spend();
  };
  for (int attempt = 0; attempt < m_limits.attempts; ++attempt) {
    for (;;) {
      platform::WaitResult w = socket.WaitWritable(m_limits.sliceMs);
      if (w == platform::WaitResult::kReady) break;
      if (w == platform::WaitResult::kFailed || !budget.Spend()) return false;
    }
    for (;;) {
      platform::IoResult r = socket.Send(query.data(), query.size());
      if (r == platform::IoResult::kDone) break;
      if (r == platform::IoResult::kError || !sleepAndSpend()) return false;
    }
    // Only an empty slice advances `waits`. Datagrams and would-block results leave it alone, so
    // the budget is what bounds them.
    for (int waits = 0; waits < m_limits.waitsPerAttempt;) {
      platform::YieldProcessor();
      platform::WaitResult w = socket.WaitReadable(m_limits.sliceMs);
      if (w == platform::WaitResult::kFailed) return false;
      if (w == platform::WaitResult::kTimeout) {
        ++waits;
        if (!budget.Spend()) return false;
        continue;
      }
      size_t length = 0;
      platform::IoResult r = socket.Receive(m_buffer.data(), m_buffer.size(), length);
      if (r == platform::IoResult::kError) return false;
      if (r == platform::IoResult::kWouldBlock) {
        if (!sleepAndSpend()) return false;
        continue;
      }
      switch (KeepReply(length, query)) {
        case ReplyCheck::kAccepted:
          return true;
        case ReplyCheck::kTruncated:
          // Decision: without TCP a truncated answer can't be completed, and
          // the same server would cut it again: the exchange fails and the
          // walk goes on to the next server.
          return false;
        case ReplyCheck::kIgnored:
          // A stray or forged datagram: keep waiting, but pay for it so a
          // flood of them can't hold the exchange open past its budget.
          if (!budget.Spend()) return false;
          // This leaves the switch only; the wait loop goes on in the same attempt without another
          // send.
          break;
      }
    }
  }
  return false;
}

bool CDnsResolver::DnsQueryServers(const std::string& name, uint16_t type) {
  // Decision: a server that answers with a failure (server failure, refused)
  // knows nothing; the next one is asked, as if it had not answered.
  auto answered = [&](const std::string& server) {
    if (!DnsQuery(server, name, type)) return false;
    int rcode = ResponseCode();
    // "No such name" is a real answer about the name, so the walk stops there and the caller sees
    // the code through ResponseCode.
    if (rcode == kDnsRcodeNoError || rcode == kDnsRcodeNameError) return true;
    // Without this the failed server's reply would remain readable after the walk has returned
    // false.
    ForgetReply();
    return false;
  };
  if (m_servers.empty()) return GetResolverServerState() == 0 && answered(m_primaryServer);
  for (const std::string& server : m_servers) {
    if (GetResolverServerState() != 0) return false;
    if (answered(server)) return true;
  }
  return false;
}

// Records vary in length, so a section's offset is found only by walking all that precedes it. A
// question for "host.test" takes 11 bytes of name and 4 of type and class, which puts the answers
// at 12 + 15 = 27.
bool CDnsResolver::SectionStart(int section, size_t& pos) const {
  pos = kDnsHeaderSize;
  for (uint32_t i = 0; i < m_counts[0]; ++i) {
    if (!DnsSkipName(m_buffer.data(), m_replyLength, pos, pos) || pos + 4 > m_replyLength) return false;
    pos += 4;
  }
  for (int s = kDnsSectionAnswer; s < section; ++s) {
    for (uint32_t i = 0; i < m_counts[s - 1]; ++i) {
      // Ten fixed bytes follow the owner name: type, class, a four-byte time to live, and the data
      // length at offset 8. The data after them is skipped by that length.
      if (!DnsSkipName(m_buffer.data(), m_replyLength, pos, pos) || pos + 10 > m_replyLength) return false;
      size_t end = pos + 10 + GetBe16(m_buffer.data() + pos + 8);
      if (end > m_replyLength) return false;
      pos = end;
    }
  }
  return true;
}

bool CDnsResolver::DnsGetAnswer(int section, uint32_t index, DnsRecord& record) const {
  if (!m_hasReply || section < kDnsSectionQuestion || section > kDnsSectionAdditional) return false;
  // The count is the sender's claim; a claim above the records present passes here and fails in
  // the walk below, when the reply's bytes run out.
  if (index >= m_counts[section - 1]) return false;
  const uint8_t* msg = m_buffer.data();
  size_t pos = kDnsHeaderSize;
  // Questions have no time to live and no data, just four bytes after the name, so they need a
  // walk of their own.
  if (section == kDnsSectionQuestion) {
    for (uint32_t i = 0; i < index; ++i) {
      if (!DnsSkipName(msg, m_replyLength, pos, pos) || pos + 4 > m_replyLength) return false;
      pos += 4;
    }
    if (!DnsExpandName(msg, m_replyLength, pos, record.name, pos) || pos + 4 > m_replyLength) return false;
    record.type = GetBe16(msg + pos);
    record.recordClass = GetBe16(msg + pos + 2);
    record.ttl = 0;
    record.dataLength = 0;
    record.dataOffset = pos + 4;
    return true;
  }
  if (!SectionStart(section, pos)) return false;
  for (uint32_t i = 0; i < index; ++i) {
    if (!DnsSkipName(msg, m_replyLength, pos, pos) || pos + 10 > m_replyLength) return false;
    size_t end = pos + 10 + GetBe16(msg + pos + 8);
    if (end > m_replyLength) return false;
    pos = end;
  }
  if (!DnsExpandName(msg, m_replyLength, pos, record.name, pos) || pos + 10 > m_replyLength) return false;
  record.type = GetBe16(msg + pos);
  record.recordClass = GetBe16(msg + pos + 2);
  record.ttl = GetBe32(msg + pos + 4);
  record.dataLength = GetBe16(msg + pos + 8);
  record.dataOffset = pos + 10;
  // The record is filled in before this last check, so its fields mean nothing to the caller when
  // the result is false.
  return record.dataOffset + record.dataLength <= m_replyLength;
}

bool CDnsResolver::DnsParseMx(const DnsRecord& record, uint16_t& preference, std::string& exchange) const {
  // Two bytes of preference and at least one of name: the root name is a single zero byte.
  if (!m_hasReply || record.dataLength < 3) return false;
  size_t end = record.dataOffset + record.dataLength;
  // The record comes from the caller and may have been read from an earlier, longer reply, so its
  // range is checked against the present one.
  if (end > m_replyLength) return false;
  // Written before the name has been checked: on false the preference may have changed, while
  // `exchange` is left as it was.
  preference = GetBe16(m_buffer.data() + record.dataOffset);
  size_t next = 0;
  std::string host;
  // The name is read within the record's data only, and must fill it.
  if (!DnsExpandName(m_buffer.data(), end, record.dataOffset + 2, host, next) || next != end) return false;
  if (host.size() > 255) return false;
  exchange = host;
  return true;
}

// A hosts file hit returns without any query. After a query the entry can come back with no
// addresses, for example when only a CNAME was given, so callers must test `addresses` before
// using it.
std::optional<DnsHostEntry> CDnsResolver::DnsResolve(const std::string& name) {
  if (std::optional<DnsHostEntry> hit = DnsHostsLookup(name)) return hit;
  if (!DnsQueryServers(name, kDnsTypeA) || AnswerCount() == 0) return std::nullopt;
  DnsHostEntry entry;
  for (uint32_t i = 0; i < AnswerCount(); ++i) {
    DnsRecord record;
    // When a record can't be read, the start of the next is unknown too, so reading ends here and
    // what was taken so far is kept.
    if (!DnsGetAnswer(kDnsSectionAnswer, i, record)) break;
    if (record.recordClass != kDnsClassIn) continue;
    if (record.type == kDnsTypeA) {
      // An address is exactly four bytes; anything else is not taken.
      if (record.dataLength != 4) continue;
      platform::Ipv4Bytes address;
      for (int b = 0; b < 4; ++b) address[b] = m_buffer[record.dataOffset + b];
      // The name is the owner of the first address taken. For alias.test pointing to real.test,
      // the entry is named real.test and alias.test goes into the aliases, since a CNAME's owner
      // is the alias.
      if (entry.addresses.empty()) entry.name = record.name;
      entry.addresses.push_back(address);
    } else if (record.type == kDnsTypeCname) {
      entry.aliases.push_back(record.name);
    }
  }
  return entry;
}

// The file is read anew on each call, so edits and SetHostsFilePath take effect at the next
// lookup. The first line with a matching name and an IPv4 address wins.
std::optional<DnsHostEntry> CDnsResolver::DnsHostsLookup(const std::string& name) const {
  std::ifstream in(m_hostsFilePath);
  if (!in) {
    LogWrite(kLogProtocol, "Unable to open HOST file: " + m_hostsFilePath);
    return std::nullopt;
  }
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) continue;
    line.erase(0, begin);
    size_t cut = line.find_first_of(" \t");
    if (cut == std::string::npos) continue;
    // All text after the address is compared as one name. Trimming also takes off the carriage
    // return that a file with CRLF line ends leaves here.
    std::string hostNames = Trim(line.substr(cut));
    if (!DnsNamesEqual(hostNames, name)) continue;
    // A line whose address is not IPv4 (an IPv6 line) names no address we
    // can use: look on rather than answer with a made-up one.
    platform::Ipv4Bytes address;
    if (!DnsParseDottedQuad(line.substr(0, cut), address)) continue;
    DnsHostEntry entry;
    entry.name = hostNames;
    entry.addresses.push_back(address);
    return entry;
  }
  return std::nullopt;
}

// tests/fuzz/dns_fuzz.cpp - replies of name servers: the input is a DNS
// datagram; its identifier and question are set to those of an MX query so
// that most inputs get past the checks, then every record of every section
// is read out, MX data parsed and names expanded.
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/dns_message.h"
#include "protocols/dns_resolver.h"

namespace {

constexpr uint16_t kQueryId = 0x2A2A;

void ReadEverything(CDnsResolver& resolver) {
  const int sections[] = {kDnsSectionQuestion, kDnsSectionAnswer, kDnsSectionAuthority, kDnsSectionAdditional};
  const uint32_t counts[] = {resolver.QuestionCount(), resolver.AnswerCount(), resolver.AuthorityCount(),
                             resolver.AdditionalCount()};
  for (int s = 0; s < 4; ++s) {
    for (uint32_t i = 0; i < counts[s]; ++i) {
      DnsRecord record;
      if (!resolver.DnsGetAnswer(sections[s], i, record)) break;
      uint16_t preference = 0;
      std::string exchange;
      resolver.DnsParseMx(record, preference, exchange);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> query;
  if (!DnsBuildQuery(kQueryId, "example.test", kDnsTypeMx, true, query)) return 0;
  CDnsResolver resolver(std::vector<std::string>{}, std::string());
  // First byte even: the input as it came; odd: with the query's identifier
  // and question put in front of the rest of the header and the records.
  std::vector<uint8_t> reply(data + 1, data + size);
  if ((data[0] & 1) != 0 && reply.size() >= kDnsHeaderSize) {
    std::vector<uint8_t> patched(reply.begin(), reply.begin() + kDnsHeaderSize);
    patched[0] = query[0];
    patched[1] = query[1];
    patched[2] |= 0x80;
    patched[2] &= static_cast<uint8_t>(~0x7A);  // opcode 0, not truncated
    patched[4] = 0;
    patched[5] = 1;
    patched.insert(patched.end(), query.begin() + kDnsHeaderSize, query.end());
    patched.insert(patched.end(), reply.begin() + kDnsHeaderSize, reply.end());
    reply.swap(patched);
  }
  if (resolver.TakeReply(query, reply.data(), reply.size())) ReadEverything(resolver);
  // The name readers on their own, from every offset of a short reply.
  for (size_t offset = 0; offset < reply.size() && offset < 64; ++offset) {
    std::string text;
    size_t next = 0;
    DnsExpandName(reply.data(), reply.size(), offset, text, next);
    DnsSkipName(reply.data(), reply.size(), offset, next);
  }
  return 0;
}

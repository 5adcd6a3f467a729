// protocols/dns_message.cpp - DNS wire format: names, the question and the
// bounded readers of a reply.
#include "protocols/dns_message.h"

#include <cstdio>
#include <cstring>

#include "core/common/le_bytes.h"
#include "platform/host_info.h"

namespace {

// A chain of pointers may only lead backwards, and a name holds at most 127
// labels, so no well-formed name needs more jumps than this.
constexpr int kMaxPointerJumps = 128;

bool IsSpecialInLabel(uint8_t c) {
  return c == '"' || c == '$' || c == '.' || c == ';' || c == '@' || c == '\\';
}

void AppendPrintedLabel(const uint8_t* label, size_t length, std::string& text) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = label[i];
    if (IsSpecialInLabel(c)) {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 33 || c > 126) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03u", unsigned(c));
      text += esc;
    } else {
      text += static_cast<char>(c);
    }
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool DnsParseDottedQuad(const std::string& text, platform::Ipv4Bytes& address) {
  uint32_t word = 0;
  if (!platform::ParseIPv4(text, word)) return false;
  std::memcpy(address.data(), &word, 4);  // both in network order
  return true;
}

std::string DnsReverseName(const platform::Ipv4Bytes& address) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u.IN-ADDR.ARPA.", unsigned(address[3]), unsigned(address[2]),
                unsigned(address[1]), unsigned(address[0]));
  return text;
}

bool DnsEncodeName(const std::string& name, std::vector<uint8_t>& out) {
  if (name.empty()) return false;
  std::vector<uint8_t> wire;
  if (name != ".") {
    std::vector<uint8_t> label;
    size_t i = 0;
    auto closeLabel = [&]() {
      if (label.empty() || label.size() > kDnsMaxLabel) return false;
      wire.push_back(static_cast<uint8_t>(label.size()));
      wire.insert(wire.end(), label.begin(), label.end());
      label.clear();
      return true;
    };
    while (i < name.size()) {
      char c = name[i];
      if (c == '.') {
        if (!closeLabel()) return false;
        ++i;
        if (i == name.size()) break;  // the optional trailing dot
        continue;
      }
      if (c == '\\') {
        if (i + 1 >= name.size()) return false;
        if (i + 3 < name.size() && IsDigit(name[i + 1]) && IsDigit(name[i + 2]) && IsDigit(name[i + 3])) {
          int value = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
          if (value > 255) return false;
          label.push_back(static_cast<uint8_t>(value));
          i += 4;
        } else {
          label.push_back(static_cast<uint8_t>(name[i + 1]));
          i += 2;
        }
      } else {
        label.push_back(static_cast<uint8_t>(c));
        ++i;
      }
      if (label.size() > kDnsMaxLabel) return false;
    }
    if (!label.empty() && !closeLabel()) return false;
  }
  wire.push_back(0);
  if (wire.size() > kDnsMaxWireName) return false;
  out.insert(out.end(), wire.begin(), wire.end());
  return true;
}

bool DnsBuildQuery(uint16_t id, const std::string& name, uint16_t type, bool recursionDesired,
                   std::vector<uint8_t>& out) {
  out.assign(kDnsHeaderSize, 0);
  PutBe16(out.data(), id);
  out[2] = recursionDesired ? 0x01 : 0x00;  // opcode 0 (standard query), RD
  out[5] = 1;                               // one question
  platform::Ipv4Bytes quad;
  const std::string asked = DnsParseDottedQuad(name, quad) ? DnsReverseName(quad) : name;
  // The question is the only name in the message, so nothing can be
  // compressed against an earlier one: the name goes out in full.
  if (!DnsEncodeName(asked, out)) {
    out.clear();
    return false;
  }
  out.push_back(static_cast<uint8_t>(type >> 8));
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(kDnsClassIn));
  return true;
}

bool DnsExpandName(const uint8_t* msg, size_t length, size_t offset, std::string& text, size_t& next) {
  text.clear();
  size_t pos = offset;
  size_t wireLength = 1;  // the final zero
  bool jumped = false;
  int jumps = 0;
  for (;;) {
    if (pos >= length) return false;
    uint8_t b = msg[pos];
    if ((b & 0xC0) == 0xC0) {
      if (pos + 1 >= length) return false;
      size_t target = (size_t(b & 0x3F) << 8) | msg[pos + 1];
      // Only a pointer to an earlier place can be part of a sound name;
      // together with the length limit this ends every loop.
      if (target >= pos || ++jumps > kMaxPointerJumps) return false;
      if (!jumped) next = pos + 2;
      jumped = true;
      pos = target;
      continue;
    }
    if (b & 0xC0) return false;  // 01 and 10 label types are not in use
    if (b == 0) {
      if (!jumped) next = pos + 1;
      return true;
    }
    if (pos + 1 + b > length) return false;
    wireLength += 1 + size_t(b);
    if (wireLength > kDnsMaxWireName) return false;
    if (!text.empty()) text += '.';
    AppendPrintedLabel(msg + pos + 1, b, text);
    pos += 1 + size_t(b);
  }
}

bool DnsSkipName(const uint8_t* msg, size_t length, size_t offset, size_t& next) {
  size_t pos = offset;
  size_t wireLength = 1;
  for (;;) {
    if (pos >= length) return false;
    uint8_t b = msg[pos];
    if ((b & 0xC0) == 0xC0) {
      if (pos + 1 >= length) return false;
      next = pos + 2;
      return true;
    }
    if (b & 0xC0) return false;
    if (b == 0) {
      next = pos + 1;
      return true;
    }
    wireLength += 1 + size_t(b);
    if (pos + 1 + b > length || wireLength > kDnsMaxWireName) return false;
    pos += 1 + size_t(b);
  }
}

bool DnsNamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

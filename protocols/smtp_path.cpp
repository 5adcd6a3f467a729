// protocols/smtp_path.cpp - reading MAIL and RCPT paths (RFC 5321 4.1.2).
#include "protocols/smtp_path.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/common/ascii_case.h"
#include "platform/host_info.h"

namespace {

constexpr size_t kMaxLocalPart = 64;  // RFC 5321 4.5.3.1.1
constexpr size_t kMaxDomain = 255;    // RFC 5321 4.5.3.1.2
constexpr size_t kMaxLabel = 63;      // RFC 1035 2.3.4

bool IsAtext(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (std::isalnum(u) != 0 && u < 128) return true;
  static const std::string kSpecials = "!#$%&'*+-/=?^_`{|}~";
  return kSpecials.find(c) != std::string::npos;
}

bool IsLetDig(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 128 && std::isalnum(u) != 0;
}

// Dot-string = Atom *("." Atom).
bool IsDotString(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;
    } else if (!IsAtext(text[i])) {
      return false;
    }
  }
  return true;
}

// Quoted-string = DQUOTE *(qtextSMTP / quoted-pairSMTP) DQUOTE.
bool IsQuotedString(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      ++i;
      if (i + 1 >= text.size()) return false;  // the closing quote may not be escaped
      const unsigned char next = static_cast<unsigned char>(text[i]);
      if (next < 32 || next > 126) return false;
    } else if (c == '"' || c < 32 || c > 126) {
      return false;
    }
  }
  return true;
}

// IPv6-addr (RFC 5321 4.1.3): eight groups of one to four hexadecimal
// digits, or fewer around one "::" that stands for at least two (at most
// six others then); the last two groups may be written as an IPv4 address.
bool IsIpv6Address(const std::string& text) {
  const size_t gap = text.find("::");
  if (gap != std::string::npos && text.find("::", gap + 1) != std::string::npos) return false;
  // The groups of one side of the gap (or of the whole text); the IPv4 tail
  // counts two and may only end the text.
  const auto groups = [](const std::string& side, bool mayEndInIpv4, int& count) {
    count = 0;
    if (side.empty()) return true;
    size_t start = 0;
    for (;;) {
      const size_t colon = side.find(':', start);
      const std::string group = side.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (colon == std::string::npos && mayEndInIpv4 && group.find('.') != std::string::npos) {
        uint32_t address = 0;
        if (!platform::ParseIPv4(group, address)) return false;
        count += 2;
        return true;
      }
      if (group.empty() || group.size() > 4 ||
          group.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
      ++count;
      if (colon == std::string::npos) return true;
      start = colon + 1;
    }
  };
  int before = 0, after = 0;
  if (gap == std::string::npos) return groups(text, true, before) && before == 8;
  return groups(text.substr(0, gap), false, before) && groups(text.substr(gap + 2), true, after) &&
         before + after <= 6;
}

// An address literal: "[" an IPv4 address (read as the settings are:
// four decimal numbers 0..255) or "IPv6:" and an IPv6 address "]".
// Decision: the general form ("tag:" anything printable) is refused: no
// other tag is registered, and what it would carry ("]", ">", "@" among
// it) is no address this server could deliver to.
bool IsAddressLiteral(const std::string& text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const std::string inside = text.substr(1, text.size() - 2);
  if (inside.size() > 5 && EqualsNoCase(inside.substr(0, 5), "IPv6:")) return IsIpv6Address(inside.substr(5));
  uint32_t address = 0;
  return platform::ParseIPv4(inside, address);
}

// Domain = sub-domain *("." sub-domain), a sub-domain of at most 63
// letters, digits and hyphens, starting and ending with a letter or digit;
// or an address literal.
bool IsDomain(const std::string& text) {
  if (text.empty() || text.size() > kMaxDomain) return false;
  if (text.front() == '[') return IsAddressLiteral(text);
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string label = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabel || !IsLetDig(label.front()) || !IsLetDig(label.back()))
      return false;
    for (char c : label)
      if (!IsLetDig(c) && c != '-') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Mailbox = Local-part "@" ( Domain / address-literal ): split at the last
// "@" outside a quoted local part.
bool SplitMailbox(const std::string& text, std::string& localPart, std::string& domain) {
  size_t at = std::string::npos;
  if (!text.empty() && text.front() == '"') {
    // The quoted string ends at the first quote not escaped.
    size_t i = 1;
    for (; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        break;
      }
    }
    at = i + 1;
    if (at >= text.size() || text[at] != '@') return false;
  } else {
    at = text.find('@');
    if (at == std::string::npos) return false;
  }
  localPart = text.substr(0, at);
  domain = text.substr(at + 1);
  if (localPart.empty() || localPart.size() > kMaxLocalPart) return false;
  if (!IsDotString(localPart) && !IsQuotedString(localPart)) return false;
  return IsDomain(domain);
}

// A source route, "@one,@two:", before the mailbox.
bool DropSourceRoute(std::string& text) {
  if (text.empty() || text.front() != '@') return true;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const size_t end = comma != std::string::npos && comma < colon ? comma : colon;
    const std::string hop = text.substr(start, end - start);
    if (hop.size() < 2 || hop.front() != '@' || !IsDomain(hop.substr(1))) return false;
    if (end == colon) break;
    start = end + 1;
  }
  text.erase(0, colon + 1);
  return true;
}

// esmtp-param = esmtp-keyword ["=" esmtp-value].
bool IsParameter(const std::string& word) {
  const size_t equals = word.find('=');
  const std::string keyword = word.substr(0, equals);
  if (keyword.empty() || !IsLetDig(keyword.front())) return false;
  for (char c : keyword)
    if (!IsLetDig(c) && c != '-') return false;
  if (equals == std::string::npos) return true;
  const std::string value = word.substr(equals + 1);
  if (value.empty()) return false;
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126 || c == '=') return false;
  }
  return true;
}

}  // namespace

SmtpPathResult ParseSmtpPath(const std::string& text, bool nullAllowed, bool postmasterAllowed, SmtpPath& path) {
  path = SmtpPath{};
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  std::string inside;
  size_t after = 0;
  if (at < text.size() && text[at] == '<') {
    // The path ends at the first ">" outside a quoted local part.
    bool quoted = false;
    size_t i = at + 1;
    for (; i < text.size(); ++i) {
      if (quoted && text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && text[i] == '>') {
        break;
      }
    }
    if (i >= text.size()) return SmtpPathResult::kBadPath;
    inside = text.substr(at + 1, i - at - 1);
    after = i + 1;
  } else {
    const size_t end = text.find(' ', at);
    inside = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    after = end == std::string::npos ? text.size() : end;
    if (inside.empty()) return SmtpPathResult::kBadPath;
  }
  if (inside.empty()) {
    if (!nullAllowed) return SmtpPathResult::kBadPath;
    path.isNull = true;
  } else if (postmasterAllowed && EqualsNoCase(inside, "postmaster")) {
    path.localPart = inside;
  } else {
    if (!DropSourceRoute(inside) || !SplitMailbox(inside, path.localPart, path.domain)) {
      return SmtpPathResult::kBadPath;
    }
  }
  // Parameters: each after one or more blanks.
  if (after < text.size() && text[after] != ' ') return SmtpPathResult::kBadPath;
  size_t pos = after;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) break;
    const size_t end = std::min(text.find(' ', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    if (!IsParameter(word)) return SmtpPathResult::kBadParameters;
    path.parameters.push_back(word);
    pos = end;
  }
  return SmtpPathResult::kOk;
}

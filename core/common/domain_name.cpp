// core/common/domain_name.cpp - the domain-name check and Punycode.
#include "core/common/domain_name.h"

#include <algorithm>
#include <cstdint>

namespace {

// RFC 3492's parameters for IDNA.
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxInt = 0xFFFFFFFFu;

char Digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool DecodeUtf8(const std::string& text, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int more = 0;
    char32_t c = 0;
    if (byte < 0x80) {
      c = byte;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      c = byte & 0x1F;
      more = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      c = byte & 0x0F;
      more = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      c = byte & 0x07;
      more = 3;
    } else {
      return false;
    }
    if (more > 0 && i + static_cast<size_t>(more) >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if ((more == 2 && c < 0x800) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    out.push_back(c);
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// The small letter of a capital in the scripts whose capitals map one to
// one; any other code point as it is.
char32_t Lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;                  // Latin-1
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178 && c != 0x17F) {
    // Latin Extended-A: pairs, capital first (even from U+0100, odd from
    // U+0139 to U+0148 and from U+0179).
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    if ((c % 2 == 1) == oddPairs) return c + 1;
    return c;
  }
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;             // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                            // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// A character that no host name holds.
bool NeverInName(char32_t c) {
  if (c < 0x80) return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  return c <= 0xBF || c == 0xD7 || c == 0xF7 ||  // C1 controls, the Latin-1 signs
         (c >= 0x2000 && c <= 0x206F) ||         // general punctuation and blanks
         (c >= 0x3000 && c <= 0x3003) ||         // the ideographic blank and marks
         (c >= 0xFF01 && c <= 0xFF0F) || c == 0xFEFF || (c >= 0xFFF0);
}

}  // namespace

bool PunycodeEncode(const std::u32string& label, std::string& out) {
  out.clear();
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  for (char32_t c : label)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const uint32_t basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  while (handled < label.size()) {
    uint32_t m = kMaxInt;
    for (char32_t c : label)
      if (c >= n && c < m) m = c;
    if (m - n > (kMaxInt - delta) / (handled + 1)) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta == 0) return false;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out.push_back(Digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(Digit(q));
      bias = Adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return true;
}

DomainNameFault CheckDomainName(const std::string& name, std::string& ascii) {
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return DomainNameFault::kEmpty;
  const std::string text = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  std::u32string points;
  if (!DecodeUtf8(text, points)) return DomainNameFault::kNotUtf8;
  std::string result;
  size_t start = 0;
  for (;;) {
    const size_t dot = points.find(U'.', start);
    std::u32string label = points.substr(start, dot == std::u32string::npos ? std::u32string::npos : dot - start);
    if (label.empty()) return DomainNameFault::kEmptyLabel;
    if (std::any_of(label.begin(), label.end(), NeverInName)) return DomainNameFault::kBadCharacter;
    if (label.front() == U'-' || label.back() == U'-') return DomainNameFault::kHyphenAtEdge;
    std::string part;
    if (std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; })) {
      part.assign(label.begin(), label.end());
    } else {
      std::transform(label.begin(), label.end(), label.begin(), Lower);
      std::string code;
      if (label.size() > kMaxDomainName || !PunycodeEncode(label, code)) return DomainNameFault::kLabelTooLong;
      part = "xn--" + code;
    }
    if (part.size() > kMaxDomainLabel) return DomainNameFault::kLabelTooLong;
    result += (result.empty() ? "" : ".") + part;
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  if (result.size() > kMaxDomainName) return DomainNameFault::kTooLong;
  ascii = result;
  return DomainNameFault::kNone;
}

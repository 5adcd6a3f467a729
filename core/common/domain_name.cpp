// core/common/domain_name.cpp - the domain-name check, with libidn2 for the
// IDNA mapping and encoding of labels beyond ASCII.
#include "core/common/domain_name.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(const std::string& text) {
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
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

bool IsLetterDigitHyphen(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Our own check of an ASCII label, as the store takes it: letters, digits
// and hyphens, no hyphen first or last, at most 63 characters.
DomainNameFault CheckAsciiLabel(const std::string& label) {
  if (label.empty()) return DomainNameFault::kEmptyLabel;
  if (!std::all_of(label.begin(), label.end(), IsLetterDigitHyphen)) return DomainNameFault::kBadCharacter;
  if (label.front() == '-' || label.back() == '-') return DomainNameFault::kHyphenAtEdge;
  if (label.size() > kMaxDomainLabel) return DomainNameFault::kLabelTooLong;
  return DomainNameFault::kNone;
}

// What a refusal of libidn2 means for the one who typed the name.
DomainNameFault FaultOfIdnaError(int error) {
  switch (error) {
    case IDN2_ENCODING_ERROR: return DomainNameFault::kNotUtf8;
    case IDN2_TOO_BIG_LABEL:
    case IDN2_PUNYCODE_BIG_OUTPUT:
    case IDN2_PUNYCODE_OVERFLOW: return DomainNameFault::kLabelTooLong;
    case IDN2_TOO_BIG_DOMAIN: return DomainNameFault::kTooLong;
    case IDN2_HYPHEN_STARTEND: return DomainNameFault::kHyphenAtEdge;
    default: return DomainNameFault::kBadCharacter;  // disallowed, unassigned, a broken context or direction
  }
}

// The ASCII form of a label with characters beyond ASCII, by IDNA 2008
// with the UTS #46 mapping (capitals to small letters, width forms, the
// ideographic full stops to "."), as libidn2 keeps it current with
// Unicode; the mapping may make it several labels.
DomainNameFault EncodeLabel(const std::string& label, std::string& ascii) {
  // Decision: non-transitional processing ("ß" stays a letter of its own,
  // as browsers and registries now take it). The host-name rules of STD 3
  // are ours, on the ASCII form (CheckAsciiLabel): libidn2's flag for them
  // drops a blank or "_" from the label instead of refusing it.
  uint8_t* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &out,
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  const std::unique_ptr<uint8_t, void (*)(void*)> held(out, idn2_free);
  if (rc != IDN2_OK) return FaultOfIdnaError(rc);
  if (out == nullptr) return DomainNameFault::kBadCharacter;
  ascii = reinterpret_cast<const char*>(out);
  return DomainNameFault::kNone;
}

}  // namespace

DomainNameFault CheckDomainName(const std::string& name, std::string& ascii) {
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return DomainNameFault::kEmpty;
  const std::string text = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  // A NUL would end the text libidn2 reads.
  if (!IsUtf8(text) || text.find('\0') != std::string::npos) return DomainNameFault::kNotUtf8;
  std::string result;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string label = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::string part = label;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      if (const DomainNameFault fault = EncodeLabel(label, part); fault != DomainNameFault::kNone) return fault;
    }
    // Every label as the store takes it: one typed in ASCII as typed, one
    // beyond it in its ASCII form (which a mapped full stop splits).
    for (size_t at = 0;;) {
      const size_t end = part.find('.', at);
      const DomainNameFault fault =
          CheckAsciiLabel(part.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (fault != DomainNameFault::kNone) return fault;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    result += (result.empty() ? "" : ".") + part;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (result.size() > kMaxDomainName) return DomainNameFault::kTooLong;
  ascii = result;
  return DomainNameFault::kNone;
}

std::string DomainNameFaultText(DomainNameFault fault) {
  switch (fault) {
    case DomainNameFault::kNone: return "";
    case DomainNameFault::kEmpty: return "the name is empty";
    case DomainNameFault::kTooLong:
      return "its ASCII form is longer than " + std::to_string(kMaxDomainName) + " characters";
    case DomainNameFault::kEmptyLabel: return "it has an empty label (two dots in a row, or a dot first or last)";
    case DomainNameFault::kLabelTooLong:
      return "a label's ASCII form is longer than " + std::to_string(kMaxDomainLabel) + " characters";
    case DomainNameFault::kBadCharacter:
      return "it holds a character no domain name holds (a blank, a symbol such as an emoji, punctuation, a "
             "control)";
    case DomainNameFault::kHyphenAtEdge: return "a label begins or ends with a hyphen";
    case DomainNameFault::kNotUtf8: return "it is not UTF-8 text";
  }
  return "it is no domain name";
}

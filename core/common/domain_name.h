// core/common/domain_name.h - domain names as the DNS and mail take them:
// the check of a name an administrator types, and the ASCII form of a name
// with letters beyond ASCII (each such label as "xn--" and its Punycode,
// RFC 3492), which is the form mail is addressed to.
// Contract: pure functions, any thread. Texts are UTF-8.
#pragma once
#include <string>

// What CheckDomainName found.
enum class DomainNameFault {
  kNone,
  kEmpty,          // nothing but blanks
  kTooLong,        // the ASCII form is longer than kMaxDomainName
  kEmptyLabel,     // two dots in a row, or a dot first or last
  kLabelTooLong,   // a label's ASCII form is longer than kMaxDomainLabel
  kBadCharacter,   // a character that no host name holds (blank, "_", "@", punctuation...)
  kHyphenAtEdge,   // a label that begins or ends with "-"
  kNotUtf8,        // bytes that are no UTF-8 text
};

inline constexpr size_t kMaxDomainName = 253;
inline constexpr size_t kMaxDomainLabel = 63;

// Checks the name (trimmed of blanks first) and gives its ASCII form: every
// label of ASCII letters, digits and hyphens as typed, every label with
// other letters in lower case as "xn--" and its Punycode. kNone when the
// name can be a mail domain; `ascii` is set only then.
// Decision: the letters beyond ASCII are lower-cased for the scripts whose
// capitals map one to one (Latin-1 and Latin Extended-A, Greek, Cyrillic)
// and taken as typed otherwise, and no Unicode normalisation is done: a
// name is taken in the composed form a keyboard types. Characters that are
// never part of a name (controls, blanks, the Latin-1 signs and the
// general punctuation) are refused.
DomainNameFault CheckDomainName(const std::string& name, std::string& ascii);

// The Punycode of a label's code points (RFC 3492, without "xn--"); false
// when the label is too long to be encoded.
bool PunycodeEncode(const std::u32string& label, std::string& out);

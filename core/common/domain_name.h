// core/common/domain_name.h - domain names as the DNS and mail take them:
// the check of a name an administrator types, and the ASCII form of a name
// with letters beyond ASCII (each such label as "xn--" and its Punycode,
// by IDNA 2008 and the UTS #46 mapping, through libidn2), which is the form
// mail is addressed to.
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
// other characters mapped as UTS #46 maps them (capitals to small letters,
// width forms to their plain ones, the ideographic full stops to ".") and
// encoded as "xn--" and its Punycode. kNone when the name can be a mail
// domain; `ascii` is set only then. Whatever libidn2 takes, the ASCII form
// passes our own checks of what the store accepts (letters, digits and
// hyphens, labels of 1 to 63 characters, 253 in all).
// Decision: a character IDNA 2008 does not allow in a name (controls,
// blanks, signs and punctuation, symbols) is kBadCharacter, whatever rule
// refused it.
DomainNameFault CheckDomainName(const std::string& name, std::string& ascii);

// Why a name of the fault can never receive mail, in English words for a
// tool's or the log's line ("" for kNone). The console says it in its own
// texts.
std::string DomainNameFaultText(DomainNameFault fault);

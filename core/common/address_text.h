// core/common/address_text.h - the one parser of address texts ("Display
// Name" <box@domain>) that the protocol and processing code use.
// Contract: safe on any input (overlong, empty, unbalanced quotes or
// brackets, stray "@" or "%"); no state.
#pragma once
#include <string>

inline constexpr std::size_t kMaxAddressBox = 64;
inline constexpr std::size_t kMaxAddressDomain = 100;

// Splits text into box, domain and display name. 1 when the text is a usable
// address: exactly one "@" at most (none only when domainRequired is 0), no
// "%" in the box, a box of 1 to 64 and a domain of at most 100 characters
// (at least 1 when required); box and domain come out trimmed and lower
// case (the box as it stands with keepBoxCase: a local part is passed on
// unchanged, RFC 5321 2.4). On 0 the outputs hold what was parsed before
// the refusal.
int ParseAddressText(const std::string& text, std::string& box, std::string& domain, std::string& displayName,
                     int domainRequired, bool keepBoxCase = false);

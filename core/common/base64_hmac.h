// core/common/base64_hmac.h - Base64 and the keyed MD5 digest (HMAC-MD5)
// of byte strings, through Crypto++: the one wrapping the SMTP and IMAP
// authentications, the SMTP client and the password cipher share.
// Contract: no state between calls; safe on any thread; nothing throws.
#pragma once
#include <string>
#include <string_view>

// Base64 of the bytes, without line breaks.
std::string Base64Encode(std::string_view bytes);
// The bytes of a Base64 text; characters outside the alphabet are passed
// over, an incomplete last group gives what it holds.
std::string Base64Decode(std::string_view text);
// Whether the text is Base64 and nothing else (RFC 4648 4): letters,
// digits, "+" and "/" in groups of four, the last group ended by at most
// two "=" (or left short of them); an empty text is the empty one.
bool IsStrictBase64(std::string_view text);
// The HMAC-MD5 of text under key as 32 lower-case hexadecimal digits.
std::string HmacMd5Hex(std::string_view key, std::string_view text);

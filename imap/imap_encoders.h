// imap/imap_encoders.h - Base64 and the keyed MD5 digest (both Crypto++).
// (RFC 2047 encoded words are the store's: store/encoded_words.h.)
// Contract: no state; safe on any thread; nothing throws.
#pragma once
#include <string>

// Standard alphabet, "=" padding, no line breaks.
std::string ImapBase64Encode(const std::string& data);
// An AUTHENTICATE response (RFC 4648 4, as SMTP's AUTH reads it): false,
// *bytes untouched, for anything but the alphabet in whole groups with at
// most two "=" at the end; "" is the empty response.
bool ImapAuthBase64Decode(const std::string& text, std::string* bytes);
// HMAC-MD5 (RFC 2104) of the text with the key, as 32 lowercase hex digits.
std::string ImapHmacMd5Hex(const std::string& text, const std::string& key);

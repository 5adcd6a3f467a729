// imap/imap_encoders.cpp - Base64 and HMAC-MD5.
#include "imap/imap_encoders.h"

#include "core/common/base64_hmac.h"

// Thin wrappers over the shared Base64 and HMAC helpers; decoding checks the text strictly first,
// and the HMAC call passes key before text.
std::string ImapBase64Encode(const std::string& data) { return Base64Encode(data); }

bool ImapAuthBase64Decode(const std::string& text, std::string* bytes) {
  if (!IsStrictBase64(text)) return false;
  *bytes = Base64Decode(text);
  return true;
}

std::string ImapHmacMd5Hex(const std::string& text, const std::string& key) { return HmacMd5Hex(key, text); }

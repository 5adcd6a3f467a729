// core/common/md5_text.cpp - MD5 text through the Crypto++ digest.
#include "core/common/md5_text.h"

// Hashes a zero-terminated text with Crypto++'s MD5 and can spell the digest in hex; the macro
// must come before md5.h, which declares CryptoPP::Weak only when it is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <cstring>

Md5Digest MD5String(const char* text) {
  Md5Digest digest{};
  CryptoPP::Weak::MD5 md5;
  md5.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(text), std::strlen(text));
  return digest;
}

int MD5HexString(const char* text, char* buffer, std::size_t bufferSize) {
  if (text == nullptr || buffer == nullptr || bufferSize < 33) return -1;
  const Md5Digest digest = MD5String(text);
  CryptoPP::HexEncoder encoder(nullptr, /*uppercase=*/false);
  encoder.Put(digest.data(), digest.size());
  encoder.MessageEnd();
  // Sixteen digest bytes give 32 digits; another count returns -1 with buffer still untouched.
  if (encoder.MaxRetrievable() != 32) return -1;
  encoder.Get(reinterpret_cast<CryptoPP::byte*>(buffer), 32);
  buffer[32] = '\0';
  return 0;
}

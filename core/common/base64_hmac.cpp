// core/common/base64_hmac.cpp - Base64 and HMAC-MD5 through Crypto++'s
// filters; a filter that fails gives an empty result.
#include "core/common/base64_hmac.h"

// Crypto++ offers MD5 under the namespace name Weak only when this is defined before md5.h is
// included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/md5.h>

namespace {

const CryptoPP::byte* Bytes(std::string_view text) { return reinterpret_cast<const CryptoPP::byte*>(text.data()); }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  try {
    // With true the source pumps all its input through the chain inside its constructor, so out is
    // complete when the statement ends. Each filter owns the one attached to it, which is why the
    // bare new needs no delete.
    CryptoPP::StringSource source(Bytes(bytes), bytes.size(), true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), /*insertLineBreaks=*/false));
  } catch (...) {
    // Drops what the sink had received before the failure, so no partial result gets out.
    out.clear();
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  try {
    CryptoPP::StringSource source(Bytes(text), text.size(), true,
                                  new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
  } catch (...) {
    out.clear();
  }
  return out;
}

bool IsStrictBase64(std::string_view text) {
  // Only trailing "=" count as padding; one further in, as in "Zm=9v", stays in the data and fails
  // the alphabet check.
  size_t data = text.size();
  while (data > 0 && text[data - 1] == '=') --data;
  const size_t padding = text.size() - data;
  if (padding > 2) return false;
  for (size_t i = 0; i < data; ++i) {
    const char c = text[i];
    const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '/';
    if (!inAlphabet) return false;
  }
  // A last group of one character holds no whole byte; padding, when
  // given, makes the groups whole.
  if (data % 4 == 1) return false;
  // "Zg" (2 + 0) and "Zg==" (2 + 2) pass, "Zg=" (2 + 1) does not.
  return padding == 0 || (data + padding) % 4 == 0;
}

std::string HmacMd5Hex(std::string_view key, std::string_view text) {
  std::string out;
  try {
    // Declared before the source because the HashFilter keeps a reference to it.
    CryptoPP::HMAC<CryptoPP::Weak::MD5> hmac(Bytes(key), key.size());
    CryptoPP::StringSource source(
        Bytes(text), text.size(), true,
        new CryptoPP::HashFilter(hmac, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), /*uppercase=*/false)));
  } catch (...) {
    out.clear();
  }
  return out;
}

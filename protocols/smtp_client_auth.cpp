// protocols/smtp_client_auth.cpp - SMTP AUTH answers of the client.
#include "protocols/smtp_client_auth.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/md5.h>

#include <cctype>
#include <sstream>

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string DecodeBase64(const std::string& text) {
  CryptoPP::Base64Decoder decoder;
  decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  decoder.MessageEnd();
  std::string out(static_cast<size_t>(decoder.MaxRetrievable()), '\0');
  decoder.Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
  return out;
}

}  // namespace

std::string ChooseAuthMethod(const std::string& line, const std::string& chosen) {
  if (line.size() < 8) return {};
  const std::string keyword = Upper(line.substr(4, 4));
  if (keyword != "AUTH" || (line.size() > 8 && line[8] != ' ' && line[8] != '=')) return {};
  std::istringstream words(line.size() > 9 ? line.substr(9) : std::string());
  std::string result = chosen;
  bool known = false;
  for (std::string word; words >> word;) {
    word = Upper(word);
    if (word == "CRAM-MD5") {
      result = "CRAM-MD5";
      known = true;
    } else if (word == "PLAIN" || word == "LOGIN") {
      if (result.empty()) result = word;
      known = true;
    }
  }
  return known ? result : kAuthLineUnknown;
}

std::string Base64Text(const std::string& bytes) {
  CryptoPP::Base64Encoder encoder(nullptr, /*insertLineBreaks=*/false);
  encoder.Put(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
  encoder.MessageEnd();
  std::string out(static_cast<size_t>(encoder.MaxRetrievable()), '\0');
  encoder.Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
  return out;
}

std::string PlainAuthToken(const std::string& account, const std::string& password) {
  std::string token;
  token.reserve(account.size() + password.size() + 2);
  token += '\0';
  token += account;
  token += '\0';
  token += password;
  return Base64Text(token);
}

std::string CramMd5Response(const std::string& challengeBase64, const std::string& account,
                            const std::string& password) {
  const std::string challenge = DecodeBase64(challengeBase64);
  CryptoPP::HMAC<CryptoPP::Weak::MD5> hmac(reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
  CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  hmac.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(challenge.data()), challenge.size());
  CryptoPP::HexEncoder hex(nullptr, /*uppercase=*/false);
  hex.Put(digest, sizeof digest);
  hex.MessageEnd();
  std::string digits(static_cast<size_t>(hex.MaxRetrievable()), '\0');
  hex.Get(reinterpret_cast<CryptoPP::byte*>(digits.data()), digits.size());
  return Base64Text(account + " " + digits);
}

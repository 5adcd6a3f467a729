// core/common/password_cipher.cpp - the stored-password cipher and its
// stored forms. The compression function, Base64 and hex come from Crypto++.
#include "core/common/password_cipher.h"

// Enciphers passwords in 32-byte blocks, as Base64 text or as one raw block, and turns both forms
// back. The password functions check their input, build a local cryptor, key it through
// KeyCryptorFromText and run EncryptBlock or DecryptBlock, whose rounds all come from MdcRound.
// Zero bytes pad the plain text, and reading back stops at the first zero. Both directions need
// the same key text. The macro must stand before md5.h, which otherwise does not declare
// CryptoPP::Weak.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/common/base64_hmac.h"
#include "core/common/cipher_keys.h"

namespace {

using Half = std::array<std::uint8_t, 16>;

// MD5's standard starting state. Stored passwords depend on these words, so a change here makes
// them unreadable.
constexpr std::uint32_t kMd5Initial[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Builds the word byte by byte, so the result does not depend on the host's byte order: 01 02 00
// 00 gives 0x0201. The casts come before the shifts to keep a high top byte out of the sign bit of
// an int.
std::uint32_t LoadLittle(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLittle(std::uint32_t v, std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Half Xor(const std::uint8_t* a, const Half& b) {
  Half out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Well-formed Base64 as our encoder writes it: groups of four characters of
// the standard alphabet, "=" only as padding at the very end. Crypto++'s
// decoder skips whatever it does not know, so a damaged text would decode
// to something shorter instead of being refused.
bool IsWellFormedBase64(const std::string& text) {
  // An empty text passes this test; DecipherPasswordText has already returned by then.
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    // Something follows a padding sign, so the padding is not at the end, as in "QQ=A".
    if (padding > 0) return false;
    const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '/';
    if (!inAlphabet) return false;
  }
  // A last group holds at least two real characters, so "====" is refused here although its length
  // is right.
  return padding <= 2;
}

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
  // The explicit length matters: enciphered bytes may be zero and must not end the text.
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> DecodeBase64(const std::string& text) {
  const std::string bytes = Base64Decode(text);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The text of a deciphered buffer: up to its first zero, at most its size.
std::string TextUpToZero(const std::uint8_t* bytes, std::size_t size) {
  // With no zero present, find returns the end of the buffer and the whole of it becomes the text.
  const auto* end = std::find(bytes, bytes + size, std::uint8_t{0});
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
}

}  // namespace

std::array<std::uint8_t, 16> MdcRound(const std::uint8_t* x16, const std::uint8_t* key48) {
  CryptoPP::word32 words[16];
  // Words 0 to 3 carry the data half and words 4 to 15 the 48 key bytes, which together fill one
  // 64-byte MD5 block.
  for (int i = 0; i < 4; ++i) words[i] = LoadLittle(x16 + 4 * i);
  for (int i = 0; i < 12; ++i) words[4 + i] = LoadLittle(key48 + 4 * i);
  CryptoPP::word32 state[4] = {kMd5Initial[0], kMd5Initial[1], kMd5Initial[2], kMd5Initial[3]};
  // Transform compresses this one block into state in place. It adds no padding or length, which a
  // full MD5 digest would.
  CryptoPP::Weak::MD5::Transform(state, words);
  std::array<std::uint8_t, 16> out;
  for (int i = 0; i < 4; ++i) StoreLittle(state[i], out.data() + 4 * i);
  std::memset(words, 0, sizeof words);
  return out;
}

COXMDCCryptor::COXMDCCryptor(int keyLengthBits) {
  m_keyLength = (keyLengthBits >= 1 && keyLengthBits <= 768) ? keyLengthBits : 96;
  // Decision: the default key is a fixed byte pattern; no byte of it is zero,
  // so it is never weak and construction cannot fail.
  std::uint8_t defaultKey[kCipherKeyBytes];
  // Setting the low bit keeps a byte from being zero: for i = 1 the sum is 0x80 and 0x81 is
  // stored.
  for (std::size_t i = 0; i < kCipherKeyBytes; ++i) defaultKey[i] = static_cast<std::uint8_t>(0x5B + 37 * i) | 1;
  SetKey(defaultKey);
}

COXMDCCryptor::~COXMDCCryptor() {
  m_rawKey.fill(0);
  m_expandedKey.fill(0);
}

COXMDCCryptor::Expanded COXMDCCryptor::Expand(const std::uint8_t* keyMaterial, int keyLengthBits) const {
  // Bytes past the key length stay zero, so key material beyond it has no influence.
  Expanded out{};
  const std::size_t wholeBytes = static_cast<std::size_t>(keyLengthBits / 8);
  std::copy(keyMaterial, keyMaterial + wholeBytes, out.begin());
  const int spareBits = keyLengthBits % 8;
  // Leftover bits are taken from the top of the next byte: 100 bits copy 12 bytes and mask the
  // thirteenth with 0xF0. At 768 bits nothing is left over, and the test keeps index 96 from being
  // touched.
  if (spareBits != 0) out[wholeBytes] = keyMaterial[wholeBytes] & static_cast<std::uint8_t>(0xFF << (8 - spareBits));
  return out;
}

int COXMDCCryptor::SetKey(const std::uint8_t* keyMaterial) {
  if (keyMaterial == nullptr) return 0;
  const Expanded expanded = Expand(keyMaterial, m_keyLength);
  // Compares K1 with K2 before either member is written, which is how a refusal leaves the
  // previous key in force.
  if (std::equal(expanded.begin(), expanded.begin() + 48, expanded.begin() + 48)) return 0;
  std::copy(keyMaterial, keyMaterial + kCipherKeyBytes, m_rawKey.begin());
  m_expandedKey = expanded;
  return 1;
}

int COXMDCCryptor::SetKey(const std::uint8_t* keyMaterial, int keyLengthBits) {
  if (keyLengthBits < 1 || keyLengthBits > 768) return 0;
  const int previous = m_keyLength;
  // The length goes in first because the one-argument SetKey expands with m_keyLength; a refusal
  // puts the old one back.
  m_keyLength = keyLengthBits;
  if (SetKey(keyMaterial) == 0) {
    m_keyLength = previous;
    return 0;
  }
  return 1;
}

void COXMDCCryptor::EncryptBlock(const std::uint8_t* input, std::uint8_t* output) const {
  const std::uint8_t* k1 = m_expandedKey.data();
  const std::uint8_t* k2 = m_expandedKey.data() + 48;
  // With L and R as the input halves, x = R ^ F(L, K1), y = L ^ F(x, K2) and z = x ^ F(y, K1). The
  // output is z followed by y, an order DecryptBlock relies on.
  const Half x = Xor(input + 16, MdcRound(input, k1));
  const Half y = Xor(input, MdcRound(x.data(), k2));
  const Half z = Xor(x.data(), MdcRound(y.data(), k1));
  std::copy(z.begin(), z.end(), output);
  std::copy(y.begin(), y.end(), output + 16);
}

void COXMDCCryptor::DecryptBlock(const std::uint8_t* input, std::uint8_t* output) const {
  const std::uint8_t* k1 = m_expandedKey.data();
  const std::uint8_t* k2 = m_expandedKey.data() + 48;
  // The input is z then y. Repeating each XOR in reverse order cancels it: z ^ F(y, K1) gives x,
  // then y gives L and x gives R. The round function itself never has to be inverted.
  const Half x = Xor(input, MdcRound(input + 16, k1));
  const Half l = Xor(input + 16, MdcRound(x.data(), k2));
  const Half r = Xor(x.data(), MdcRound(l.data(), k1));
  std::copy(l.begin(), l.end(), output);
  std::copy(r.begin(), r.end(), output + 16);
}

void KeyCryptorFromText(COXMDCCryptor& cryptor, const char* keyText) {
  std::uint8_t material[kCipherKeyBytes];
  // Copies 96 bytes whatever the text holds, although a 96-bit key uses only the first 12 of them.
  std::memcpy(material, keyText, kCipherKeyBytes);
  // The key texts are never weak: their first bytes are letters.
  (void)cryptor.SetKey(material, 96);
}

int EncipherPasswordText(const std::string& password, const char* keyText, std::string& stored,
                         std::string* error) {
  stored.clear();
  if (keyText == nullptr) {
    SetError(error, "no key text");
    return 0;
  }
  // An empty password is stored as an empty text and counts as success; no block is written for
  // it.
  if (password.empty()) return 1;
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, keyText);
  // Rounds up to whole blocks: 32 bytes stay 32, while 33 become (33 + 31) / 32 * 32 = 64.
  const std::size_t padded = (password.size() + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
  std::vector<std::uint8_t> plain(padded, 0);
  std::copy(password.begin(), password.end(), plain.begin());
  std::vector<std::uint8_t> enciphered(padded);
  // Blocks are not chained, so equal plain blocks under one key give equal enciphered blocks.
  for (std::size_t at = 0; at < padded; at += kCipherBlockSize) {
    cryptor.EncryptBlock(plain.data() + at, enciphered.data() + at);
  }
  std::fill(plain.begin(), plain.end(), 0);
  stored = EncodeBase64(enciphered);
  return 1;
}

int DecipherPasswordText(const std::string& stored, const char* keyText, std::string& password,
                         std::string* error) {
  // Cleared before the checks, so a refusal leaves an empty password and not the caller's old
  // value.
  password.clear();
  if (keyText == nullptr) {
    SetError(error, "no key text");
    return 0;
  }
  if (stored.empty()) return 1;
  if (!IsWellFormedBase64(stored)) {
    SetError(error, "the stored password is not well-formed Base64");
    return 0;
  }
  const std::vector<std::uint8_t> enciphered = DecodeBase64(stored);
  // Well-formed Base64 can still have the wrong length: 40 characters decode to 30 bytes and are
  // refused. DecryptBlock reads 32 bytes at a time and would run past a partial block.
  if (enciphered.empty() || enciphered.size() % kCipherBlockSize != 0) {
    SetError(error, "the stored password decodes to " + std::to_string(enciphered.size()) +
                        " bytes, not a whole number of 32-byte blocks");
    return 0;
  }
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, keyText);
  std::vector<std::uint8_t> plain(enciphered.size());
  for (std::size_t at = 0; at < enciphered.size(); at += kCipherBlockSize) {
    cryptor.DecryptBlock(enciphered.data() + at, plain.data() + at);
  }
  password = TextUpToZero(plain.data(), plain.size());
  std::fill(plain.begin(), plain.end(), 0);
  return 1;
}

int EncipherPasswordBlock(const std::string& password, const char* keyText, CipherBlock& block,
                          std::string* error) {
  if (keyText == nullptr) {
    SetError(error, "no key text");
    return 0;
  }
  // Checked before the copy, which would otherwise overrun plain; block is written only after
  // this.
  if (password.size() > kCipherBlockSize) {
    SetError(error, "the password is " + std::to_string(password.size()) +
                        " bytes long; at most 32 bytes can be stored");
    return 0;
  }
  CipherBlock plain{};
  std::copy(password.begin(), password.end(), plain.begin());
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, keyText);
  cryptor.EncryptBlock(plain.data(), block.data());
  plain.fill(0);
  return 1;
}

std::string DecipherPasswordBlock(const CipherBlock& block, const char* keyText) {
  // No error is reported here: a null key text gives the same empty string as a block holding an
  // empty password.
  if (keyText == nullptr) return {};
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, keyText);
  CipherBlock plain{};
  cryptor.DecryptBlock(block.data(), plain.data());
  std::string password = TextUpToZero(plain.data(), plain.size());
  plain.fill(0);
  return password;
}

int EncryptPassword(const std::string& password, std::string& stored) {
  // Passes no error string, so callers learn of a failure only through the 0.
  return EncipherPasswordText(password, kServerKeyText, stored);
}

int DecryptPassword(const std::string& stored, std::string& password) {
  return DecipherPasswordText(stored, kServerKeyText, password);
}

// core/common/password_cipher.h - the stored-password cipher: COXMDCCryptor,
// a block cipher on 32-byte blocks whose round function is the MD5
// compression function (three Feistel rounds, each block alone), and the two
// stored forms built on it.
//   Text form (server program): the password, zero-padded to whole blocks,
//   enciphered block by block and written as Base64 without line breaks.
//   Block form (store library): one enciphered 32-byte block.
// Contract: no state between calls; safe on any thread. No function throws.
// Failures give 0 and, when the caller passes one, a reason in *error; a
// refused input never reaches past a 32-byte block.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kCipherBlockSize = 32;
inline constexpr std::size_t kCipherKeyBytes = 96;
using CipherBlock = std::array<std::uint8_t, kCipherBlockSize>;

class COXMDCCryptor {
 public:
  // Key length in bits, 1 to 768; another value gives 96. Installs a
  // built-in default key; callers set their own afterwards.
  explicit COXMDCCryptor(int keyLengthBits = 96);
  virtual ~COXMDCCryptor();
  COXMDCCryptor(const COXMDCCryptor&) = delete;
  COXMDCCryptor& operator=(const COXMDCCryptor&) = delete;

  // Takes 96 bytes of key material, of which the first key-length bits
  // count. 0 for a weak key (the first half of the expansion equals the
  // second: with up to 384 bits, a key whose bits are all zero), leaving the
  // previous key in force; else 1.
  int SetKey(const std::uint8_t* keyMaterial);
  // Sets the key length (1 to 768) and the key; on refusal both stay.
  int SetKey(const std::uint8_t* keyMaterial, int keyLengthBits);
  // One block; input and output are 32 bytes each and distinct.
  void EncryptBlock(const std::uint8_t* input, std::uint8_t* output) const;
  void DecryptBlock(const std::uint8_t* input, std::uint8_t* output) const;

 private:
  using Expanded = std::array<std::uint8_t, kCipherKeyBytes>;
  Expanded Expand(const std::uint8_t* keyMaterial, int keyLengthBits) const;

  Expanded m_rawKey{};
  Expanded m_expandedKey{};  // K1 = bytes 0-47, K2 = bytes 48-95
  int m_keyLength = 96;
};

// The round function F(x, K): the MD5 compression of the block x || K (16 +
// 48 bytes, read as little-endian words) from the MD5 initial value; the
// four resulting words as 16 little-endian bytes.
std::array<std::uint8_t, 16> MdcRound(const std::uint8_t* x16, const std::uint8_t* key48);

// A cryptor of key length 96 keyed with the first 96 bytes of keyText.
// Requires: keyText holds at least 96 bytes (the texts of cipher_keys.h).
void KeyCryptorFromText(COXMDCCryptor& cryptor, const char* keyText);

// Text form under keyText. Any length; the empty password gives "".
int EncipherPasswordText(const std::string& password, const char* keyText, std::string& stored,
                         std::string* error = nullptr);
// Refuses a text that is not well-formed Base64 or whose decoded length is
// not a whole number of blocks. The password is the deciphered text up to
// its first zero byte (all of it when there is none). "" gives "".
int DecipherPasswordText(const std::string& stored, const char* keyText, std::string& password,
                         std::string* error = nullptr);

// Block form under keyText: the password zero-padded to one block. Refuses
// (0, block untouched) a password longer than 32 bytes; 32 bytes fit
// without a terminating zero.
int EncipherPasswordBlock(const std::string& password, const char* keyText, CipherBlock& block,
                          std::string* error = nullptr);
// The text up to the first zero of the deciphered block, at most 32 bytes.
std::string DecipherPasswordBlock(const CipherBlock& block, const char* keyText);

// The server program's wrappers: text form under kServerKeyText.
int EncryptPassword(const std::string& password, std::string& stored);
int DecryptPassword(const std::string& stored, std::string& password);

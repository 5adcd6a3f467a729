// core/common/password_cipher_test.cpp - the stored-password cipher: the
// round function against Crypto++'s MD5, block and text round trips, and
// refusal of damaged or oversized input.
#include "core/common/password_cipher.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/common/cipher_keys.h"

namespace {

// A message of at most 55 bytes pads to one 64-byte block, so its MD5 digest
// is one compression of that block from the initial value: exactly the
// round function applied to the block's first 16 and last 48 bytes.
TEST(PasswordCipher, RoundFunctionIsOneMd5Compression) {
  const std::string messages[] = {"", "abc", "stored password", std::string(55, 'q')};
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    std::uint8_t block[64] = {};
    std::memcpy(block, message.data(), message.size());
    block[message.size()] = 0x80;
    const std::uint64_t bits = message.size() * 8;
    for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));

    std::uint8_t want[16];
    CryptoPP::Weak::MD5().CalculateDigest(want, reinterpret_cast<const CryptoPP::byte*>(message.data()),
                                          message.size());
    const auto got = MdcRound(block, block + 16);
    EXPECT_EQ(0, std::memcmp(got.data(), want, 16));
  }
}

TEST(PasswordCipher, DecryptBlockUndoesEncryptBlockForEveryBlockKind) {
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, kStoreKeyText);
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    CipherBlock plain{};
    if (round > 0) {  // round 0: all zero bytes
      for (auto& b : plain) b = static_cast<std::uint8_t>(random() % (round % 3 == 0 ? 2 : 256));
    }
    CipherBlock enciphered{};
    CipherBlock back{};
    cryptor.EncryptBlock(plain.data(), enciphered.data());
    EXPECT_NE(enciphered, plain);
    cryptor.DecryptBlock(enciphered.data(), back.data());
    ASSERT_EQ(back, plain) << "round " << round;
  }
}

TEST(PasswordCipher, WeakKeyIsRefusedAndThePreviousKeyStays) {
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, kServerKeyText);
  const CipherBlock plain{'p', 'w'};
  CipherBlock before{};
  cryptor.EncryptBlock(plain.data(), before.data());

  std::uint8_t weak[kCipherKeyBytes] = {};
  for (std::size_t i = 12; i < kCipherKeyBytes; ++i) weak[i] = 0xAB;  // beyond 96 bits: ignored
  EXPECT_EQ(cryptor.SetKey(weak), 0);
  EXPECT_EQ(cryptor.SetKey(weak, 96), 0);
  CipherBlock after{};
  cryptor.EncryptBlock(plain.data(), after.data());
  EXPECT_EQ(after, before);

  // A length of 100 bits makes byte 12 count, but only its top four bits.
  weak[12] = 0x0F;
  EXPECT_EQ(cryptor.SetKey(weak, 100), 0);
  weak[12] = 0x10;
  EXPECT_EQ(cryptor.SetKey(weak, 100), 1);
}

TEST(PasswordCipher, KeyLength100UsesOnlyTheTopFourBitsOfTheThirteenthByte) {
  std::uint8_t key[kCipherKeyBytes];
  std::memcpy(key, kServerKeyText, kCipherKeyBytes);
  const CipherBlock plain{'x'};
  auto encipher = [&](std::uint8_t thirteenth) {
    key[12] = thirteenth;
    COXMDCCryptor cryptor(100);
    EXPECT_EQ(cryptor.SetKey(key), 1);
    CipherBlock out{};
    cryptor.EncryptBlock(plain.data(), out.data());
    return out;
  };
  EXPECT_EQ(encipher(0xA0), encipher(0xAF));
  EXPECT_NE(encipher(0xA0), encipher(0xB0));
}

// Lengths of the text form: a password is padded to whole blocks of 32.
TEST(PasswordCipher, TextFormRoundTripsAndPadsToWholeBlocks) {
  struct Case {
    std::size_t length;
    std::size_t base64Length;
  };
  const Case cases[] = {{0, 0}, {1, 44}, {31, 44}, {32, 44}, {33, 88}, {64, 88}, {100, 172}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string password;
    for (std::size_t i = 0; i < c.length; ++i) password.push_back(static_cast<char>('A' + i % 50));
    std::string stored;
    ASSERT_EQ(EncryptPassword(password, stored), 1);
    EXPECT_EQ(stored.size(), c.base64Length);
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    std::string back = "junk";
    ASSERT_EQ(DecryptPassword(stored, back), 1);
    EXPECT_EQ(back, password);
    std::string again;
    ASSERT_EQ(EncryptPassword(password, again), 1);
    EXPECT_EQ(again, stored) << "no salt, no chaining";
  }
}

TEST(PasswordCipher, TextFormRefusesDamagedBase64) {
  std::string good;
  ASSERT_EQ(EncryptPassword("secret", good), 1);
  ASSERT_EQ(good.size(), 44u);
  std::string sixtyFour;
  ASSERT_EQ(EncryptPassword(std::string(40, 'z'), sixtyFour), 1);
  struct Case {
    const char* name;
    std::string stored;
  };
  const Case cases[] = {
      {"one character cut", good.substr(0, 43)},
      {"one group cut (30 bytes)", good.substr(0, 40)},
      {"a block and a half cut", sixtyFour.substr(0, 64)},
      {"character outside the alphabet", good.substr(0, 10) + "*" + good.substr(11)},
      {"padding inside", good.substr(0, 8) + "=" + good.substr(9)},
      {"line break inside", good.substr(0, 20) + "\n" + good.substr(20, 20)},
      {"valid Base64 of 31 bytes", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZQ=="},
      {"only padding", "===="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string password = "junk";
    std::string error;
    EXPECT_EQ(DecipherPasswordText(c.stored, kServerKeyText, password, &error), 0);
    EXPECT_EQ(password, "");
    EXPECT_FALSE(error.empty());
  }
}

TEST(PasswordCipher, BlockFormHoldsAtMost32BytesAndStaysInsideTheBlock) {
  for (std::size_t length : {0u, 1u, 31u, 32u}) {
    SCOPED_TRACE(length);
    const std::string password(length, 'k');
    CipherBlock block{};
    ASSERT_EQ(EncipherPasswordBlock(password, kStoreKeyText, block), 1);
    EXPECT_EQ(DecipherPasswordBlock(block, kStoreKeyText), password);
  }
  CipherBlock untouched;
  untouched.fill(0xEE);
  std::string error;
  EXPECT_EQ(EncipherPasswordBlock(std::string(33, 'k'), kStoreKeyText, untouched, &error), 0);
  EXPECT_NE(error.find("33"), std::string::npos) << error;
  for (auto b : untouched) ASSERT_EQ(b, 0xEE);
}

TEST(PasswordCipher, DecipheredBlockWithoutZeroIsBoundedAt32Bytes) {
  // A block that deciphers to 32 non-zero bytes, as a full-length password
  // or a damaged record gives: the text ends with the block.
  CipherBlock plain;
  plain.fill(0xFF);
  COXMDCCryptor cryptor(96);
  KeyCryptorFromText(cryptor, kStoreKeyText);
  CipherBlock stored{};
  cryptor.EncryptBlock(plain.data(), stored.data());
  EXPECT_EQ(DecipherPasswordBlock(stored, kStoreKeyText), std::string(32, '\xFF'));
}

TEST(PasswordCipher, ServerAndStoreKeysDiffer) {
  CipherBlock server{};
  CipherBlock store{};
  ASSERT_EQ(EncipherPasswordBlock("same", kServerKeyText, server), 1);
  ASSERT_EQ(EncipherPasswordBlock("same", kStoreKeyText, store), 1);
  EXPECT_NE(server, store);
  EXPECT_NE(DecipherPasswordBlock(server, kStoreKeyText), "same");
}

// Stored passwords depend on the key texts: these values were written by
// this build and must read back for ever.
TEST(PasswordCipher, GoldenValuesStillDecipher) {
  std::string stored;
  ASSERT_EQ(EncryptPassword("secret", stored), 1);
  EXPECT_EQ(stored, "DvpeIHbVrgYyJ8fhmvJwayCx8IWeTu6x/fuo51ji6FA=");
  CipherBlock block{};
  ASSERT_EQ(EncipherPasswordBlock("secret", kStoreKeyText, block), 1);
  std::string hex;
  for (auto b : block) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // The second byte is zero: an enciphered block is kept whole.
  EXPECT_EQ(hex, "0f0076b2f9d54276aa44419518d5c8fd6212a7bb5b129949f9f60b6dd9e6183e");
  std::string back;
  ASSERT_EQ(DecryptPassword("DvpeIHbVrgYyJ8fhmvJwayCx8IWeTu6x/fuo51ji6FA=", back), 1);
  EXPECT_EQ(back, "secret");
}

}  // namespace

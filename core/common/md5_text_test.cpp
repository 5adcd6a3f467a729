// core/common/md5_text_test.cpp - MD5 text against the RFC 1321 test suite.
#include "core/common/md5_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs MD5HexString over pairs of text and expected digest, then probes its refusals and the
// letter case of its digits. The expected strings are complete digests, so one wrong bit in the
// hash or one wrong digit in the hex step fails a case.
struct Md5Case {
  const char* text;
  const char* want;
};

TEST(Md5Text, MatchesTheRfc1321TestSuite) {
  // The last two texts, 62 and 80 bytes long, no longer fit one 64-byte block with MD5's padding,
  // so they also cover hashing across two blocks.
  const Md5Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Md5Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[33];
    ASSERT_EQ(MD5HexString(c.text, out, sizeof out), 0);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(Md5Text, RefusesShortBufferAndNullWithoutWriting) {
  char buffer[40];
  // The filler makes a stray write visible: after three refusals all 40 bytes must still be 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(MD5HexString("abc", buffer, 32), -1);
  EXPECT_EQ(MD5HexString(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(MD5HexString("abc", nullptr, 33), -1);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'));
  EXPECT_EQ(MD5HexString("abc", buffer, 33), 0);
  EXPECT_EQ(buffer[32], '\0');
  EXPECT_EQ(buffer[33], 'x');
}

TEST(Md5Text, DigestIsLowerCaseSoAnUpperCaseStoredDigestDiffers) {
  char out[33];
  ASSERT_EQ(MD5HexString("abc", out, sizeof out), 0);
  EXPECT_STRNE(out, "900150983CD24FB0D6963F7D28E17F72");
  const Md5Digest digest = MD5String("abc");
  // The first and last bytes match the outer digit pairs, 90 and 72, which fixes the byte order.
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);
}

}  // namespace

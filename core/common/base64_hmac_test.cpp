// Tests of Base64 and HMAC-MD5 against the vectors of their RFCs.
#include "core/common/base64_hmac.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // Lengths 0 to 6 go through every remainder of three, so endings with no, two and one "=" all
  // occur.
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
  // The length is given because the text starts with a zero byte, where a plain literal would end.
  const std::string binary("\0\xff\x10 line\r\n", 9);
  EXPECT_EQ(Base64Decode(Base64Encode(binary)), binary);
  // 100 bytes make 34 groups, 136 characters, which is past the 72 at which Crypto++'s encoder
  // breaks lines by default.
  EXPECT_EQ(Base64Encode(std::string(100, 'x')).find('\n'), std::string::npos) << "no line breaks";
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foobar") << "characters outside the alphabet are passed over";
}

TEST(Base64, StrictCheckTakesOnlyTheAlphabetInWholeGroups) {
  struct Case {
    const char* text;
    bool strict;
  };
  // "Z" and "Zm9vY" leave one character over, "Zg=" and "=" do not fill a group of four, "Zg==="
  // has three "="; the other refusals hold a character outside the alphabet, among them the "-"
  // and "_" of the URL-safe variant.
  const Case cases[] = {
      {"", true},           {"Zg==", true},       {"Zm8=", true},        {"Zm9vYmFy", true},
      {"Zg", true},         {"Zm8", true},        {"AGFsaWNlAHB3", true}, {"+/+/", true},
      {"Z", false},         {"Zm9vY", false},     {"Zg=", false},        {"Zg===", false},
      {"Zm9v YmFy", false}, {"Zm9v\r\nYmFy", false}, {"Zm!9v", false},  {"Zm=9v", false},
      {"=", false},         {"Zm9v-_", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsStrictBase64(c.text), c.strict);
  }
}

TEST(HmacMd5Hex, MatchesTheRfcVectors) {
  struct Vector {
    std::string key;
    std::string text;
    const char* want;
  };
  // Of these keys only the one of 80 bytes exceeds MD5's block of 64 and so takes the digest step.
  const Vector vectors[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      // A key longer than the block is replaced by its digest.
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
  };
  for (const Vector& v : vectors) EXPECT_EQ(HmacMd5Hex(v.key, v.text), v.want) << "text " << v.text;
}

}  // namespace

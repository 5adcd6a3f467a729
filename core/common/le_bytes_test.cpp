// Tests of the fixed-order integers, the little-endian words and the
// bounded reader.
#include "core/common/le_bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Each width both ways, with the high bit set so that no sign extension
// slips in.
TEST(LeBytes, EachWidthReadsAndWritesItsOrder) {
  // 0x81 is the top byte of every big-endian read, and 0xF8 that of the 64-bit little-endian one.
  const std::array<uint8_t, 8> bytes = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
  EXPECT_EQ(GetLe16(bytes.data()), 0x0281u);
  EXPECT_EQ(GetLe32(bytes.data()), 0x04030281u);
  EXPECT_EQ(GetLe64(bytes.data()), 0xF807060504030281ull);
  EXPECT_EQ(GetBe16(bytes.data()), 0x8102u);
  EXPECT_EQ(GetBe32(bytes.data()), 0x81020304u);
  EXPECT_EQ(GetBe64(bytes.data()), 0x81020304050607F8ull);

  std::array<uint8_t, 8> out{};
  PutLe64(out.data(), 0xF807060504030281ull);
  EXPECT_EQ(out, bytes);
  out = {};
  PutLe32(out.data(), 0x04030281u);
  PutLe16(out.data() + 4, 0x0605u);
  // The two top bytes stay zero, which shows that neither narrower write ran past its width.
  EXPECT_EQ(GetLe64(out.data()), 0x0000060504030281ull);
  out = {};
  PutBe32(out.data(), 0x81020304u);
  PutBe16(out.data() + 4, 0x0506u);
  EXPECT_EQ(GetBe64(out.data()), 0x8102030405060000ull);
}

TEST(LeBytes, WordsAndDoublesRoundTripLowByteFirst) {
  std::string data;
  AppendLe32(data, 0x04030201u);
  AppendLeDouble(data, 2.5);
  ASSERT_EQ(data.size(), 12u);
  EXPECT_EQ(data.substr(0, 4), std::string("\x01\x02\x03\x04", 4));
  // 2.5 has the bits 0x4004000000000000, so the low word is all zero and the high word ends in 04
  // 40. The explicit length is needed because the text would otherwise end at its first zero byte.
  EXPECT_EQ(data.substr(4), std::string("\0\0\0\0\0\0\x04\x40", 8));
  EXPECT_EQ(Le32At(data, 0), 0x04030201u);
  EXPECT_EQ(LeDoubleAt(data, 4), 2.5);
}

TEST(LeBytes, TheReaderTakesNothingItCannotTakeWhole) {
  std::string data;
  AppendLe32(data, 7);
  // Seven bytes in all: one whole word, then three that are too few for another.
  data += "abc";
  LeReader reader(data);
  uint32_t word = 0;
  double number = 0;
  std::string text;
  ASSERT_TRUE(reader.U32(word));
  EXPECT_EQ(word, 7u);
  EXPECT_FALSE(reader.U32(word)) << "three bytes are not a word";
  EXPECT_FALSE(reader.Double(number));
  EXPECT_FALSE(reader.Bytes(4, text));
  EXPECT_EQ(reader.Remaining(), 3u) << "a refused read takes nothing";
  // A read of exactly what remains must succeed, so the limit itself is allowed.
  ASSERT_TRUE(reader.Bytes(3, text));
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace

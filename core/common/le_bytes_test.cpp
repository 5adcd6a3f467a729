// Tests of the little-endian words and the bounded reader.
#include "core/common/le_bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(LeBytes, WordsAndDoublesRoundTripLowByteFirst) {
  std::string data;
  AppendLe32(data, 0x04030201u);
  AppendLeDouble(data, 2.5);
  ASSERT_EQ(data.size(), 12u);
  EXPECT_EQ(data.substr(0, 4), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(data.substr(4), std::string("\0\0\0\0\0\0\x04\x40", 8));
  EXPECT_EQ(Le32At(data, 0), 0x04030201u);
  EXPECT_EQ(LeDoubleAt(data, 4), 2.5);
}

TEST(LeBytes, TheReaderTakesNothingItCannotTakeWhole) {
  std::string data;
  AppendLe32(data, 7);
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
  ASSERT_TRUE(reader.Bytes(3, text));
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace

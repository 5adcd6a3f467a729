/*
 * Checks the archive format from both sides: the exact bytes the writer produces, then the same
 * bytes read back in the order they were written. Malformed inputs are built by hand, since the
 * writer would not produce them, and each must be refused with false.
 */
#include "toolkit/archive.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(ArchiveTest, WordsBytesAndCountedStringsAreLittleEndianAndPrefixed) {
  CArchiveWriter out;
  out.Write32(0x01020304);
  out.Write8(0xAB);
  out.WriteString("hi");
  out.WriteString(std::string(300, 'x'));
  const std::vector<uint8_t>& b = out.Bytes();
  ASSERT_EQ(b.size(), 4u + 1u + 3u + 3u + 300u);
  EXPECT_EQ((std::vector<uint8_t>(b.begin(), b.begin() + 8)),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0xAB, 0x02, 'h', 'i'}));
  // 300 is 0x012C, so the low byte 0x2C comes first after the 0xFF escape.
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + 8, b.begin() + 11)), (std::vector<uint8_t>{0xFF, 0x2C, 0x01}));

  CArchiveReader in(b);
  uint32_t word = 0;
  uint8_t byte = 0;
  std::string a, c;
  ASSERT_TRUE(in.Read32(word));
  ASSERT_TRUE(in.Read8(byte));
  ASSERT_TRUE(in.ReadString(a));
  ASSERT_TRUE(in.ReadString(c));
  EXPECT_EQ(word, 0x01020304u);
  EXPECT_EQ(a, "hi");
  EXPECT_EQ(c.size(), 300u);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_FALSE(in.Read8(byte));
}

TEST(ArchiveTest, ShortInputFailsAndStaysFailed) {
  const std::vector<uint8_t> claimsTooMuch = {0x10, 'a', 'b'};
  CArchiveReader in(claimsTooMuch);
  std::string text;
  EXPECT_FALSE(in.ReadString(text));
  EXPECT_TRUE(in.Failed());
  uint8_t byte = 0;
  EXPECT_FALSE(in.Read8(byte)) << "a failed reader reads nothing more";
  // After the two escapes the length is 0x7FFFFFFF with no bytes behind it.
  const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  CArchiveReader big(huge);
  EXPECT_FALSE(big.ReadString(text)) << "a length past the end is refused before anything is allocated";
  // The 16-bit length here reads as 0xFFFE, the wide-character mark.
  const std::vector<uint8_t> wide = {0xFF, 0xFE, 0xFF, 0x01, 'a'};
  CArchiveReader unicode(wide);
  EXPECT_FALSE(unicode.ReadString(text));
}

}  // namespace
}  // namespace toolkit

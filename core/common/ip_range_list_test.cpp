// core/common/ip_range_list_test.cpp - address parsing and IP range files
// with gaps, bad entries, reversed ranges and inclusive ends.
#include "core/common/ip_range_list.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/test_folder.h"

namespace {

// Checks address parsing on its own, then whole range files through a fixture that writes, loads
// and reads back one list file. The file tests follow a list from its text through Load, Contains
// and Save, and compare the saved bytes exactly. Addresses for Contains are built in network
// order, as a socket would hand them over.
TEST(IpRangeList, ParsesTheDottedFormsOfInetAddr) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"10.0.0.1", true, 0x0A000001},     {"0.0.0.0", true, 0},
      {"255.255.255.254", true, 0xFFFFFFFE}, {"255.255.255.255", false, 0},
      {"10.1", true, 0x0A000001},         {"10.1.2", true, 0x0A010002},
      {"167772161", true, 0x0A000001},    {"0x0A.0.0.1", true, 0x0A000001},
      {"012.0.0.1", true, 0x0A000001},    {"10.0.258", true, 0x0A000102},
      {"10.0.0.256", false, 0},           {"1.2.3.4.5", false, 0},
      {"1..2.3", false, 0},               {"", false, 0},
      {".1.2.3", false, 0},               {"1.2.3.", false, 0},
      {"08.1.1.1", false, 0},             {"1.2.3.4 ", false, 0},
      {" 1.2.3.4", false, 0},             {"1.2.3.x", false, 0},
      {"99999999999999999999999", false, 0}, {"4294967296", false, 0},
      {"0x", false, 0},                   {"-1.2.3.4", false, 0},
  };
  // The wanted number is compared only for valid texts; the zero in the refused rows is a filler.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t got = 0;
    EXPECT_EQ(ParseDottedIPv4(c.text, &got), c.valid);
    if (c.valid) {
      EXPECT_EQ(got, c.want);
    }
  }
  EXPECT_EQ(FormatDottedIPv4(0x0A000102), "10.0.1.2");
}

TEST(IpRangeList, OrderIsCheckedOnHostOrderValues) {
  EXPECT_TRUE(IpRangeIsOrdered("10.0.0.1", "10.0.0.1"));
  // 0x09FFFFFF is directly below 0x0A000000, so the first octet must weigh most.
  EXPECT_TRUE(IpRangeIsOrdered("9.255.255.255", "10.0.0.0"));
  EXPECT_FALSE(IpRangeIsOrdered("10.0.1.0", "10.0.0.255"));  // above in host order, below in network order
  EXPECT_FALSE(IpRangeIsOrdered("10.0.0.1", ""));
  EXPECT_FALSE(IpRangeIsOrdered("bad", "10.0.0.1"));
}

// Each test gets its own folder object and works on the one file "list.ip" in it.
class IpRangeFileTest : public ::testing::Test {
 protected:
  // Binary mode keeps the CR LF pairs as written, and the temporary stream closes at the end of
  // the statement, so the text is in the file before a Load follows.
  void Write(const std::string& text) { std::ofstream(m_folder.Path("list.ip"), std::ios::binary) << text; }
  std::string Read() { return platform::ReadAll(m_folder.Path("list.ip")); }
  CIpRangeList Loaded() {
    CIpRangeList list;
    list.SetFileName(m_folder.Path("list.ip"));
    EXPECT_EQ(list.Load(), 1);
    return list;
  }
  platform::TestFolder m_folder;
};

std::uint32_t Network(const char* dotted) {
  std::uint32_t host = 0;
  EXPECT_TRUE(ParseDottedIPv4(dotted, &host));
  const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(host >> 24),
                                             static_cast<std::uint8_t>(host >> 16),
                                             static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
  return std::bit_cast<std::uint32_t>(bytes);
}

TEST_F(IpRangeFileTest, AGapEndsTheListAndBadPairsAreSkipped) {
  // Pair 0 fails on its start and pair 3 on its end; pairs 1, 2 and 4 are kept, 2 without an End
  // and 4 with keys in other letter cases. Number 5 is missing, so 6 is never reached and three
  // ranges remain.
  Write(
      "[IP]\r\nStart0=bogus\r\nEnd0=10.0.0.9\r\nStart1=10.0.0.0\r\nEnd1=10.0.0.255\r\nStart2=172.16.0.5\r\n"
      "Start3=1.1.1.1\r\nEnd3=999.0.0.1\r\nSTART4=192.168.1.10\r\nend4=192.168.1.1\r\nStart6=8.8.8.8\r\n");
  CIpRangeList list = Loaded();
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetStartText(0), "10.0.0.0");
  EXPECT_EQ(list.GetEndText(1), "172.16.0.5") << "a missing End is the Start";
  struct Case {
    const char* address;
    bool want;
  };
  const Case cases[] = {
      {"10.0.0.0", true},     {"10.0.0.255", true},  {"10.0.1.0", false},    {"9.255.255.255", false},
      {"172.16.0.5", true},   {"172.16.0.6", false}, {"10.0.0.9", true},     {"1.1.1.1", false},
      {"192.168.1.5", false},  // the reversed range matches nothing
      {"8.8.8.8", false},      // after the gap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(list.Contains(Network(c.address)), c.want);
  }

  ASSERT_EQ(list.Save(), 1);
  // The kept pairs are renumbered from 0, the single address gains an explicit End, and the
  // reversed pair is written back as it was.
  EXPECT_EQ(Read(),
            "[IP]\r\nStart0=10.0.0.0\r\nEnd0=10.0.0.255\r\nStart1=172.16.0.5\r\nEnd1=172.16.0.5\r\n"
            "Start2=192.168.1.10\r\nEnd2=192.168.1.1\r\n");
  CIpRangeList again = Loaded();
  EXPECT_EQ(again.GetCount(), 3);
}

TEST_F(IpRangeFileTest, MissingFileIsEmptyAndAnEmptyListRemovesTheFile) {
  // Nothing was written to the folder, and Loaded still expects Load to return 1.
  CIpRangeList list = Loaded();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(list.Contains(Network("127.0.0.1")));
  EXPECT_TRUE(list.Add("127.0.0.1", ""));
  EXPECT_FALSE(list.Add("127.0.0.1", "nonsense"));
  EXPECT_FALSE(list.Add("", "127.0.0.1"));
  // The two refused calls must have left the count at the one range added before them.
  EXPECT_EQ(list.GetCount(), 1);
  ASSERT_EQ(list.Save(), 1);
  EXPECT_TRUE(std::filesystem::exists(m_folder.Path("list.ip")));
  EXPECT_TRUE(list.RemoveAt(0));
  // The list is empty now, so index 0 is already out of range.
  EXPECT_FALSE(list.RemoveAt(0));
  // The same Save that wrote the file above now removes it, because no range is left.
  ASSERT_EQ(list.Save(), 1);
  EXPECT_FALSE(std::filesystem::exists(m_folder.Path("list.ip")));
}

TEST_F(IpRangeFileTest, SaveIntoAMissingFolderIsReportedAsAFailure) {
  CIpRangeList list;
  // The folder "gone" is not created here, so there is no place to write the file.
  list.SetFileName(m_folder.Path("gone/list.ip"));
  // The list needs a range, since an empty one would make Save take the removal path instead of
  // writing.
  ASSERT_TRUE(list.Add("10.0.0.1", "10.0.0.2"));
  EXPECT_EQ(list.Save(), 0);
}

}  // namespace

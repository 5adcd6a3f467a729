/*
 * Checks exclusive creation, access tests and folder making on real files, then address parsing,
 * name resolution, volume and kernel queries against the running machine. The file tests share a
 * fixture that hands each of them its own TestFolder, while the host tests need no fixture and
 * touch no files of their own. Expected values are fixed only where any Linux host must agree, and
 * otherwise just checked for being plausible.
 */
#include "platform/files_unique.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/host_info.h"
#include "platform/thread.h"
#include "platform/test_folder.h"

namespace platform {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_made.Root().empty()); }
  TestFolder m_made;
  // Members are initialized in declaration order, so this one must stay below m_made, whose Root()
  // it reads.
  std::string m_folder = m_made.Root() + "/";
};

TEST_F(FilesTest, TwoThreadsRacingForOneNameGetItOnce) {
  for (int round = 0; round < 50; ++round) {
    std::string path = m_folder + "race" + std::to_string(round);
    std::atomic<int> created{0};
    // Holds both threads in their loop until both have been started, so that the two creations
    // really overlap instead of running one after the other.
    std::atomic<bool> go{false};
    Thread a, b;
    for (Thread* t : {&a, &b}) {
      ASSERT_TRUE(t->Start([&] {
        while (!go.load()) SleepMs(0);
        if (CreateNewFile(path) == CreateResult::kCreated) ++created;
        return 0u;
      }));
    }
    go = true;
    ASSERT_TRUE(a.Wait(10000));
    ASSERT_TRUE(b.Wait(10000));
    ASSERT_EQ(created.load(), 1) << path;
  }
}

TEST_F(FilesTest, ExistenceAndFolderResults) {
  std::string file = m_folder + "f";
  EXPECT_FALSE(IsReadableFile(file));
  ASSERT_EQ(CreateNewFile(file), CreateResult::kCreated);
  EXPECT_TRUE(IsReadableFile(file));
  EXPECT_EQ(CreateNewFile(file), CreateResult::kExists);
  int error = 0;
  // The parent folder does not exist, so open fails with ENOENT rather than EEXIST, and the result
  // is kFailed.
  EXPECT_EQ(CreateNewFile(m_folder + "missing/f", &error), CreateResult::kFailed);
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(IsReadableFile(m_folder)) << "a folder is not a file";
  EXPECT_TRUE(IsReadableFolder(m_folder));
  EXPECT_EQ(MakeOneFolder(m_folder + "sub"), 0);
  EXPECT_EQ(MakeOneFolder(m_folder + "sub"), EEXIST);
}

TEST(HostInfoTest, AddressesParseFormatAndResolve) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"127.0.0.1", true}, {"10.1.2.3", true}, {"255.255.255.255", true}, {"256.1.1.1", false},
               {"1.2.3", false},    {"a.b.c.d", false},  {"", false},                {"1.2.3.4 ", false},
               {"127.0.0.010", false}, {"0x7f.0.0.1", false}, {"127.1", false}};
  // What the settings tool refuses is refused here too, a NUL byte after
  // the quad included.
  uint32_t refused = 0;
  // The explicit length keeps the NUL in the string: seven characters and the NUL make 8, and
  // "junk" makes it 12 below.
  EXPECT_FALSE(ParseIPv4(std::string("1.2.3.4\0", 8), refused));
  EXPECT_FALSE(ParseIPv4(std::string("1.2.3.4\0junk", 12), refused));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0;
    ASSERT_EQ(ParseIPv4(c.text, address), c.valid);
    if (c.valid) {
      EXPECT_EQ(FormatIPv4(address), c.text);
    }
  }
  std::vector<uint32_t> found;
  ASSERT_TRUE(ResolveIPv4("127.0.0.1", found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(FormatIPv4(found[0]), "127.0.0.1");
  EXPECT_FALSE(HostName().empty());
}

TEST(HostInfoTest, VolumeAndReleaseAreReported) {
  VolumeInfo volume;
  ASSERT_TRUE(QueryVolume(testing::TempDir(), volume));
  EXPECT_GT(volume.totalBytes, 0u);
  EXPECT_LE(volume.freeBytes, volume.totalBytes);
  // Widening one factor first keeps the product from wrapping in 32 bits.
  EXPECT_EQ(static_cast<uint64_t>(volume.bytesPerSector) * volume.sectorsPerCluster > 0, true);
  EXPECT_FALSE(QueryVolume("/corvane/no/such/folder", volume));
  SystemRelease release;
  ASSERT_TRUE(QuerySystemRelease(release));
  EXPECT_EQ(release.system, "Linux");
  EXPECT_FALSE(release.release.empty());
  EXPECT_FALSE(release.machine.empty());
}

}  // namespace
}  // namespace platform

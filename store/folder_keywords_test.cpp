// The keyword side file of a folder: its bytes, what a damaged file still
// gives, the bound on names, and changes of many threads at once, none lost.
#include "store/folder_keywords.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/test_folder.h"

namespace {

// Binary mode keeps CR LF as two bytes on every platform, so the comparison sees the file's exact
// bytes.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next read.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FolderKeywords, FileHoldsNamesThenOneLinePerMessage) {
  platform::TestFolder folder;
  const std::string path = FolderKeywordsPath(folder.Root(), 0x2A);
  EXPECT_EQ(path, folder.Root() + "/K000002A.kwd");
  CFolderKeywords none;
  ASSERT_EQ(ReadFolderKeywords(path, &none), 1);  // no file: no keywords
  EXPECT_TRUE(none.names.empty());
  ASSERT_EQ(ChangeFolderKeywords(path, [](CFolderKeywords& k) {
              k.SetMask(7, uint64_t{1} << k.Define("$Label1"));
              // Work takes bit 1, and "$label1" finds bit 0 despite its case, so the mask is 2 | 1
              // = 3. Only Work is new here, so the order in which the two calls run does not
              // matter.
              k.SetMask(3, (uint64_t{1} << k.Define("Work")) | (uint64_t{1} << k.Define("$label1")));
              // A zero mask stores nothing, so no line for UID 9 is expected below.
              k.SetMask(9, 0);
              return true;
            }),
            1);
  EXPECT_EQ(ReadBytes(path), "KEYWORDS $Label1 Work\r\n3 $Label1 Work\r\n7 $Label1\r\n");
  CFolderKeywords back;
  ASSERT_EQ(ReadFolderKeywords(path, &back), 1);
  EXPECT_EQ(back.names, (std::vector<std::string>{"$Label1", "Work"}));
  EXPECT_EQ(back.MaskOf(3), 3u);
  EXPECT_EQ(back.MaskOf(7), 1u);
  EXPECT_EQ(back.BitOf("WORK"), 1);
}

TEST(FolderKeywords, DamagedLinesAreSkipped) {
  platform::TestFolder folder;
  const std::string path = FolderKeywordsPath(folder.Root(), 1);
  // How the masks come out: "5 a zz b" skips zz and sets bits 0 and 1, giving 3. For the repeated
  // UID the first line stays, giving 1. With \x and b(c left out, d is the second name, bit 1,
  // giving 2.
  struct {
    const char* name;
    const char* bytes;
    size_t names;
    uint64_t maskOf5;
  } cases[] = {
      {"not a keyword file", "HELLO a b\r\n5 a\r\n", 0, 0},
      {"undefined name and bad UIDs", "KEYWORDS a b\r\n5 a zz b\r\nx a\r\n0 a\r\n-3 b\r\n", 2, 3},
      {"repeated UID", "KEYWORDS a b\r\n5 a\r\n5 b\r\n", 2, 1},
      {"bad names left out", "KEYWORDS a \\x b(c d\r\n5 d\r\n", 2, 2},
      {"no line end", "KEYWORDS a\r\n5 a", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.bytes);
    CFolderKeywords k;
    ASSERT_EQ(ReadFolderKeywords(path, &k), 1);
    EXPECT_EQ(k.names.size(), c.names);
    EXPECT_EQ(k.MaskOf(5), c.maskOf5);
  }
}

TEST(FolderKeywords, AFolderDefinesAtMostItsBound) {
  CFolderKeywords k;
  // The names k0 to k63 are new and come in order, so each gets the bit equal to its index.
  for (size_t i = 0; i < kMaxFolderKeywords; ++i) ASSERT_EQ(k.Define("k" + std::to_string(i)), static_cast<int>(i));
  EXPECT_EQ(k.Define("one-more"), -1);
  // Define looks the name up before it checks the bound, so a full folder still finds k3 as "K3".
  EXPECT_EQ(k.Define("K3"), 3);  // a name already there still answers
  EXPECT_FALSE(IsKeywordName(""));
  EXPECT_FALSE(IsKeywordName(std::string(kMaxKeywordLength + 1, 'x')));
  EXPECT_FALSE(IsKeywordName("a b"));
  EXPECT_FALSE(IsKeywordName("\\Seen"));
  EXPECT_TRUE(IsKeywordName("$Forwarded"));
}

TEST(FolderKeywords, ChangesOfManyThreadsAreAllKept) {
  platform::TestFolder folder;
  const std::string path = FolderKeywordsPath(folder.Root(), 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned long i = 0; i < 10; ++i) {
        // Each thread has its own range, thread 2 using 201 to 210, so 8 threads with 10 changes
        // each leave 80 different UIDs. A lost update would lower that count.
        const unsigned long uid = static_cast<unsigned long>(t) * 100 + i + 1;
        EXPECT_EQ(ChangeFolderKeywords(path, [&](CFolderKeywords& k) {
                    // Which bit a thread's name gets depends on which thread comes first, so the
                    // checks below count names and messages and compare no masks.
                    k.SetMask(uid, uint64_t{1} << k.Define("t" + std::to_string(t)));
                    return true;
                  }),
                  1);
      }
    });
  }
  for (auto& t : threads) t.join();
  CFolderKeywords k;
  ASSERT_EQ(ReadFolderKeywords(path, &k), 1);
  EXPECT_EQ(k.names.size(), 8u);
  EXPECT_EQ(k.byUid.size(), 80u);
  EXPECT_EQ(RemoveFolderKeywords(path), 1);
  // k still holds the 80 messages here; reading the missing file must succeed and empty it.
  EXPECT_EQ(ReadFolderKeywords(path, &k), 1);
  EXPECT_TRUE(k.byUid.empty());
}

}  // namespace

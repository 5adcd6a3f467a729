// tables/sort4_test.cpp - the spooling sort and temporary names.
#include "tables/sort4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "platform/file.h"
#include "tables/error4.h"

namespace {

using Entry = std::pair<std::string, uint32_t>;

// Puts `count` random 12-byte keys (many equal) and reads them back.
std::vector<Entry> RunSort(SORT4* sort, int count, std::vector<Entry>* given, bool* spooled) {
  // The fixed seed gives the same keys and record numbers on every run, so a failure repeats.
  std::mt19937 random(99);
  for (int i = 0; i < count; ++i) {
    char key[13];
    // About three entries share a key: a count of 5000 draws from 1667 values. "K" and eleven
    // digits fill the 12 key bytes; the 13th holds the terminator, which is not part of the key.
    std::snprintf(key, sizeof key, "K%011u", static_cast<unsigned>(random() % (count / 3 + 1)));
    auto rec = static_cast<uint32_t>(random() % 100000 + 1);
    char info[3] = {static_cast<char>(i), static_cast<char>(i >> 8), 'x'};
    EXPECT_EQ(sort4put(sort, rec, key, info), 0);
    given->emplace_back(std::string(key, 12), rec);
  }
  // Once a run has been spooled, this call also writes the last partial run. The spool count must
  // be read between here and the final sort4get, which frees the sort and sets it back to 0.
  EXPECT_EQ(sort4getInit(sort), 0);
  *spooled = sort4spooled(sort);
  std::vector<Entry> out;
  for (;;) {
    uint32_t rec = 0;
    const char* key = nullptr;
    const char* info = nullptr;
    int rc = sort4get(sort, &rec, &key, &info);
    if (rc == r4done) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    EXPECT_EQ(info[2], 'x');
    // The key is copied because the pointer holds only until the next sort4get.
    out.emplace_back(std::string(key, 12), rec);
  }
  return out;
}

struct SortCase {
  const char* name;
  int count;
  size_t memory;  // 0: default budget
  bool spools;
};

class SortOrder : public testing::TestWithParam<SortCase> {};

TEST_P(SortOrder, GivesEveryEntryInKeyThenRecordOrder) {
  const SortCase& c = GetParam();
  SORT4 sort;
  ASSERT_EQ(c.memory ? sort4initLimit(&sort, nullptr, 12, 3, c.memory) : sort4init(&sort, nullptr, 12, 3), 0);
  std::vector<Entry> given;
  bool spooled = false;
  std::vector<Entry> out = RunSort(&sort, c.count, &given, &spooled);
  EXPECT_EQ(spooled, c.spools);
  // Pairs compare by key bytes, then by record number, which is the sort's own order.
  std::sort(given.begin(), given.end());
  EXPECT_EQ(out, given);
  EXPECT_EQ(sort.spoolCount, 0);  // freed after the last entry
}

// An entry takes 12 + 4 + 3 = 19 bytes, and 8 bytes of each block are held back. 12288 bytes give
// runs of 646 entries, so 20000 make 31 spools. 512 * 19 bytes just pass the 512-entry minimum,
// yet the block holds 511, so 513 entries split into 511 and 2.
INSTANTIATE_TEST_SUITE_P(Budgets, SortOrder,
                         testing::Values(SortCase{"Empty", 0, 0, false}, SortCase{"FitsInMemory", 5000, 0, false},
                                         SortCase{"SpoolsManyRuns", 20000, 12 * 1024, true},
                                         SortCase{"SpoolsOneEntryOver", 513, 512 * 19, true}),
                         [](const testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

TEST(Sort4, SpoolsOnlyWhenTheEntriesOutgrowTheBudget) {
  struct Case {
    int count;
    size_t memory;
    bool spools;
  };
  // A budget of 19 * 600 bytes gives runs of 599 entries: 3000 entries spool, 511 stay in memory.
  for (const Case& c : {Case{3000, 0, false}, Case{3000, 19 * 600, true}, Case{511, 19 * 600, false}}) {
    SCOPED_TRACE(std::to_string(c.count) + " entries, budget " + std::to_string(c.memory));
    SORT4 sort;
    ASSERT_EQ(c.memory ? sort4initLimit(&sort, nullptr, 12, 3, c.memory) : sort4init(&sort, nullptr, 12, 3), 0);
    // With one key throughout, only the record number decides the order, also across spools in the
    // merge.
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(sort4put(&sort, i + 1, "ABCDEFGHIJKL", "xyz"), 0);
    ASSERT_EQ(sort4getInit(&sort), 0);
    EXPECT_EQ(sort4spooled(&sort), c.spools);
    std::string spool = sort.spoolName;
    uint32_t rec = 0, last = 0;
    const char* key = nullptr;
    int n = 0;
    while (sort4get(&sort, &rec, &key, nullptr) == 0) {
      EXPECT_GT(rec, last);  // equal keys by record number
      last = rec;
      ++n;
    }
    EXPECT_EQ(n, c.count);
    if (c.spools) {
      // The sort is still in scope here, so the file was removed by the last sort4get and not by
      // the destructor.
      EXPECT_FALSE(platform::FileExists(spool)) << "spool file left behind";
    }
  }
}

TEST(Sort4, RefusesABudgetBelowFiveHundredTwelveEntries) {
  SORT4 sort;
  // Each entry takes 100 + 4 bytes, so this budget holds 511, one short of the minimum.
  EXPECT_EQ(sort4initLimit(&sort, nullptr, 100, 0, 104 * 511), e4memory);
}

TEST(Sort4, TemporaryNamesMadeTogetherDiffer) {
  std::string folder = testing::TempDir();
  setenv("TEMP", folder.c_str(), 1);
  // The files stay on disk until all ten exist, so a name already taken makes u4tempCreate go on
  // to the next number.
  std::vector<platform::File> files(10);
  std::set<std::string> names;
  for (auto& file : files) {
    std::string name;
    ASSERT_EQ(u4tempCreate(&file, &name, nullptr), 0);
    EXPECT_EQ(name.compare(0, folder.size(), folder), 0);
    EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 10u);
  for (const auto& name : names) platform::RemoveFile(name);
  unsetenv("TEMP");
}

TEST(Sort4, TemporaryFilesGoToTheSystemsFolderWhenNoneIsNamed) {
  // Never the current folder: a spool a kill leaves behind must not land
  // in a store or a service's root.
  std::string saved[3];
  const char* variables[3] = {"TEMP", "TMP", "TMPDIR"};
  for (int i = 0; i < 3; ++i) {
    if (const char* value = std::getenv(variables[i])) saved[i] = value;
    unsetenv(variables[i]);
  }
  platform::File file;
  std::string name;
  ASSERT_EQ(u4tempCreate(&file, &name, "SRT"), 0);
  // With all three variables unset, the search falls through to /tmp.
  EXPECT_EQ(name.rfind("/tmp/TEMP", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".SRT");
  (void)file.Close();
  platform::RemoveFile(name);
  std::string folder = testing::TempDir();
  // TEMP and TMP come first in the search, so TMPDIR counts only while both are unset.
  setenv("TMPDIR", folder.c_str(), 1);
  ASSERT_EQ(u4tempCreate(&file, &name, nullptr), 0);
  EXPECT_EQ(name.compare(0, folder.size(), folder), 0) << name;
  (void)file.Close();
  platform::RemoveFile(name);
  for (int i = 0; i < 3; ++i) {
    // An empty saved value stands for unset; u4tempCreate treats the two alike.
    if (saved[i].empty()) unsetenv(variables[i]);
    else setenv(variables[i], saved[i].c_str(), 1);
  }
}

}  // namespace

// tables/index4_data_test.cpp - production indexes kept by the data layer:
// appends, writes and deletes move the keys; the checker answers clean
// after every workload; a rebuild gives the incremental sequence; unique
// tags refuse duplicates; an independent reader (Perl's XBase::Index)
// walks our tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "core/common/le_bytes.h"
#include "platform/process.h"
#include "tables/b4block.h"
#include "tables/cdx_check.h"
#include "tables/d4all.h"
#include "tables/expr4.h"
#include "tables/index4.h"
#include "tables/table_test_util.h"

namespace {

using Entry = std::pair<std::string, uint32_t>;

class IndexDataTest : public TableTest {
 protected:
  // The envelope-shaped table of the reference workload, with its tags.
  DATA4* CreateEnvelopes(const std::string& name) {
    const FIELD4INFO fields[] = {
        {"MSGID", 'N', 20, 0, 0}, {"FLDRUID", 'N', 20, 0, 0}, {"BOXID", 'N', 20, 0, 0}, {"STATE", 'N', 4, 0, 0},
        {"ADDRESS", 'C', 128, 0, 0}, {"DATE", 'D', 8, 0, 0}, {nullptr, 0, 0, 0, 0},
    };
    const TAG4INFO tags[] = {
        {"MSGID", "STR(MSGID,20)", nullptr, 0, 0},
        {"HYARCHY", "STR(BOXID,20)+STR(FLDRUID,20)+LEFT(ADDRESS,128)+STR(STATE,10)", ".NOT. DELETED()", 0, 0},
        {"FLDRUID", "STR(FLDRUID,20)+STR(MSGID,10)", nullptr, 0, 0},
        {nullptr, nullptr, nullptr, 0, 0},
    };
    DATA4* data = d4create(&m_cb, Path(name).c_str(), fields, tags);
    EXPECT_NE(data, nullptr) << "error " << m_cb.errorCode;
    return data;
  }

  void Fill(DATA4* data, int first, int count, std::mt19937& random) {
    for (int i = first; i < first + count; ++i) {
      ASSERT_EQ(d4appendStart(data), 0);
      ASSERT_EQ(d4blank(data), 0);
      int box = 1 + static_cast<int>(random() % 20);
      f4assignLong(d4field(data, "MSGID"), i);
      f4assignLong(d4field(data, "FLDRUID"), static_cast<long>(random() % 300));
      f4assignLong(d4field(data, "BOXID"), box);
      f4assignLong(d4field(data, "STATE"), static_cast<long>(random() % 8));
      std::string address = "user" + std::to_string(box) + "." + std::to_string(i % 97) + "@example.org";
      f4assign(d4field(data, "ADDRESS"), address.c_str());
      f4assign(d4field(data, "DATE"), "20240101");
      ASSERT_EQ(d4append(data), 0) << "record " << i;
    }
  }

  std::vector<std::string> Check(const std::string& name) {
    CDX4CHECKOPTIONS options;
    EXPECT_TRUE(CdxCheckReadTable(Path(name) + ".dbf", &options));
    CDX4CHECKREPORT report;
    CdxCheck(Path(name) + ".cdx", options, &report);
    return report.faults;
  }

  // Starts a child process that appends `records` envelopes to the table
  // at `path`, one shared append and unlock each, the i-th with MSGID
  // msgId(i) and FLDRUID firstUid + i - 1.
  static bool StartAppender(platform::ChildProcess* writer, const std::string& path, int records,
                            const std::function<long(int, std::mt19937&)>& msgId, long firstUid = 1) {
    return writer->Start([&](platform::ChildChannel& channel) {
      CODE4 cb;
      if (code4init(&cb) != 0) return 30;
      cb.errOff = 1;
      DATA4* table = d4open(&cb, path.c_str());
      if (table == nullptr) return 31;
      channel.Ready();
      std::mt19937 random(17);
      for (int i = 1; i <= records; ++i) {
        if (d4appendStart(table) != 0) return 32;
        d4blank(table);
        f4assignLong(d4field(table, "MSGID"), msgId(i, random));
        f4assignLong(d4field(table, "FLDRUID"), firstUid + i - 1);
        f4assignLong(d4field(table, "BOXID"), 1 + static_cast<long>(random() % 7));
        f4assign(d4field(table, "ADDRESS"), ("user" + std::to_string(i % 31) + "@example.org").c_str());
        if (d4append(table) != 0 || d4unlock(table) != 0) return 33;
      }
      d4close(table);
      code4initUndo(&cb);
      return 0;
    });
  }

  // Puts the table's files back as `table` and `cdx` hold them, the index
  // changed by `damage`, and opens the table (null when it does not open).
  DATA4* OpenDamaged(const std::string& name, const std::vector<uint8_t>& table, std::vector<uint8_t> cdx,
                     const std::function<void(std::vector<uint8_t>&)>& damage) {
    damage(cdx);
    WriteBytes(Path(name) + ".cdx", cdx);
    WriteBytes(Path(name) + ".dbf", table);
    return d4open(&m_cb, Path(name).c_str());
  }

  static std::vector<Entry> Entries(DATA4* data, const char* tagName) {
    std::vector<Entry> all;
    TAG4* tag = d4tag(data, tagName);
    EXPECT_NE(tag, nullptr);
    if (tag != nullptr) {
      EXPECT_EQ(tagCollect(tag, &all), 0);
    }
    return all;
  }
};

// A reader beside another process's writer waits this long when it has
// nothing new to look at, so that on a loaded machine its own work leaves
// the writer the processor; and walks the table again once the writer has
// appended this many rows.
void PauseForTheWriter() { platform::SleepMs(1); }
constexpr long kRowsBetweenWalks = 50;

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

TEST_F(IndexDataTest, EveryWriteKeepsTheTagsInStepWithTheRecords) {
  DATA4* data = CreateEnvelopes("env");
  ASSERT_NE(data, nullptr);
  std::mt19937 random(5);
  Fill(data, 1, 1500, random);
  ASSERT_EQ(d4flush(data), 0);
  EXPECT_TRUE(Check("env").empty()) << Joined(Check("env"));

  // Change keys in two tags, delete some records (the filter drops them).
  int deleted = 0;
  for (int i = 0; i < 400; ++i) {
    long rec = 1 + static_cast<long>(random() % 1500);
    ASSERT_EQ(d4go(data, rec), 0);
    if (i % 4 == 0 && !d4deleted(data)) {
      ASSERT_EQ(d4delete(data), 0);
      ++deleted;
    } else {
      f4assignLong(d4field(data, "FLDRUID"), 1000 + i);
      f4assignLong(d4field(data, "STATE"), (f4long(d4field(data, "STATE")) + 1) % 8);
    }
    ASSERT_EQ(d4update(data), 0);
  }
  ASSERT_EQ(d4flush(data), 0);
  EXPECT_TRUE(Check("env").empty()) << Joined(Check("env"));
  std::string why;
  EXPECT_EQ(d4indexCheck(data, &why), 0) << why;

  // Every tag holds the keys of the records as they now stand, in order.
  for (const char* name : {"MSGID", "HYARCHY", "FLDRUID"}) {
    SCOPED_TRACE(name);
    TAG4* tag = d4tag(data, name);
    ASSERT_NE(tag, nullptr);
    d4tagSelect(data, tag);
    std::vector<std::string> keys;
    int visited = 0;
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      ++visited;
      char* key = nullptr;
      int length = expr4key(tag->expr.get(), &key);
      ASSERT_GT(length, 0);
      keys.emplace_back(key, length);
    }
    EXPECT_EQ(visited, std::string(name) == "HYARCHY" ? 1500 - deleted : 1500);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  }
  d4tagSelect(data, nullptr);

  // A rebuild gives the same sequence as the incremental path.
  std::map<std::string, std::vector<Entry>> before;
  for (const char* name : {"MSGID", "HYARCHY", "FLDRUID"}) before[name] = Entries(data, name);
  ASSERT_EQ(d4reindex(data), 0);
  for (const char* name : {"MSGID", "HYARCHY", "FLDRUID"}) EXPECT_EQ(Entries(data, name), before[name]) << name;
  ASSERT_EQ(d4close(data), 0);
  EXPECT_TRUE(Check("env").empty()) << Joined(Check("env"));
}

// The context's budget bounds what each opening keeps of its index's
// decoded blocks through appends, seeks and walks over a table whose
// decoded trees take many times that; the tags stay sound.
TEST_F(IndexDataTest, AnOpeningKeepsItsIndexBlocksWithinTheContextsBudget) {
  constexpr size_t kBudget = 32u << 10;
  // What one operation may bring in before the next one's start trims it:
  // the paths of three tags, a split's blocks.
  constexpr size_t kOneOperation = 64u << 10;
  m_cb.memSizeIndexCache = kBudget;
  DATA4* data = CreateEnvelopes("budget");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->indexes.size(), 1u);
  INDEX4* index = data->indexes[0];
  EXPECT_EQ(index->cacheBudget, kBudget);
  std::mt19937 random(12);
  size_t largest = 0;
  for (int first = 1; first <= 3000; first += 500) {
    Fill(data, first, 500, random);
    largest = std::max(largest, index->cacheBytes);
    d4tagSelect(data, d4tag(data, "MSGID"));
    for (int i = 0; i < 50; ++i) {
      const long msgId = 1 + static_cast<long>(random() % (first + 499));
      char key[32];
      std::snprintf(key, sizeof key, "%20ld", msgId);
      ASSERT_EQ(d4seek(data, key), 0) << msgId;
      EXPECT_EQ(f4long(d4field(data, "MSGID")), msgId);
      largest = std::max(largest, index->cacheBytes);
    }
    d4tagSelect(data, d4tag(data, "HYARCHY"));
    long walked = 0;
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      ++walked;
      largest = std::max(largest, index->cacheBytes);
    }
    EXPECT_EQ(walked, first + 499);
  }
  EXPECT_LE(largest, kBudget + kOneOperation);
  // The same walks without a budget keep the whole trees.
  index->cacheBudget = SIZE_MAX;
  for (const char* name : {"MSGID", "HYARCHY", "FLDRUID"}) {
    d4tagSelect(data, d4tag(data, name));
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
    }
  }
  EXPECT_GT(index->cacheBytes, 4 * (kBudget + kOneOperation));
  ASSERT_EQ(d4close(data), 0);
  EXPECT_TRUE(Check("budget").empty()) << Joined(Check("budget"));
}

// A walk in tag order goes along the leaves: from a cold cache it reads
// each block of the path to the first leaf and then each leaf once.
TEST_F(IndexDataTest, WalkReadsEachLeafOnce) {
  DATA4* data = CreateEnvelopes("walk");
  ASSERT_NE(data, nullptr);
  std::mt19937 random(8);
  Fill(data, 1, 1200, random);
  ASSERT_EQ(d4flush(data), 0);
  CDX4CHECKOPTIONS options;
  ASSERT_TRUE(CdxCheckReadTable(Path("walk") + ".dbf", &options));
  CDX4CHECKREPORT report;
  ASSERT_EQ(CdxCheck(Path("walk") + ".cdx", options, &report), 0) << Joined(report.faults);
  for (const char* name : {"MSGID", "HYARCHY", "FLDRUID"}) {
    SCOPED_TRACE(name);
    TAG4* tag = d4tag(data, name);
    ASSERT_NE(tag, nullptr);
    d4tagSelect(data, tag);
    ASSERT_EQ(I4DropCache(tag->index), 0);
    const uint64_t before = tag->index->blockReads;
    long records = 0;
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) ++records;
    EXPECT_EQ(records, 1200);
    const CDX4TAGSHAPE& shape = report.shapes[name];
    EXPECT_LE(tag->index->blockReads - before, shape.leaves + shape.depth - 1)
        << shape.leaves << " leaves, depth " << shape.depth;
  }
  ASSERT_EQ(d4close(data), 0);
}

// The bytes of a new compound index on the store's envelope tags: the file
// header, one 1024-byte header per tag in creation order, the directory's
// root leaf, and an empty root leaf per tag.
TEST_F(IndexDataTest, NewIndexHasTheGoldenHeaderBytes) {
  DATA4* data = CreateEnvelopes("golden");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4close(data), 0);
  const std::vector<uint8_t> dbf = ReadBytes(Path("golden") + ".dbf");
  ASSERT_GT(dbf.size(), 28u);
  EXPECT_EQ(dbf[28] & 0x01, 0x01) << "the table flags its production index";
  const std::vector<uint8_t> cdx = ReadBytes(Path("golden") + ".cdx");
  ASSERT_GE(cdx.size(), 4096u + 4 * 512);
  auto le16 = [&](size_t at) { return static_cast<uint32_t>(GetLe16(cdx.data() + at)); };
  auto le32 = [&](size_t at) { return GetLe32(cdx.data() + at); };
  auto allZero = [&](size_t from, size_t to) {
    return std::all_of(cdx.begin() + static_cast<long>(from), cdx.begin() + static_cast<long>(to),
                       [](uint8_t b) { return b == 0; });
  };
  struct Header {
    const char* label;
    size_t at;
    uint16_t keyLength;
    uint8_t options;
    std::string expression;  // empty for the file header
    std::string filter;
  };
  const Header headers[] = {
      {"file header", 0, 10, 0xE0, "", ""},
      {"MSGID", 1024, 20, 0x60, "STR(MSGID,20)", ""},
      {"HYARCHY", 2048, 178, 0x68, "STR(BOXID,20)+STR(FLDRUID,20)+LEFT(ADDRESS,128)+STR(STATE,10)",
       ".NOT. DELETED()"},
      {"FLDRUID", 3072, 30, 0x60, "STR(FLDRUID,20)+STR(MSGID,10)", ""},
  };
  std::vector<uint32_t> roots;
  for (const Header& h : headers) {
    SCOPED_TRACE(h.label);
    const uint32_t root = le32(h.at);
    roots.push_back(root);
    EXPECT_GE(root, 4096u) << "blocks follow the headers";
    EXPECT_EQ(root % 512, 0u);
    EXPECT_EQ(le32(h.at + 4), 0u) << "no free blocks yet";
    if (h.at == 0) {
      const uint32_t version = (cdx[8] << 24) | (cdx[9] << 16) | (cdx[10] << 8) | cdx[11];
      EXPECT_GE(version, 1u);
      EXPECT_LT(version, 0x10000u) << "the counter is big-endian";
    }
    EXPECT_EQ(le16(h.at + 12), h.keyLength);
    EXPECT_EQ(cdx[h.at + 14], h.options);
    EXPECT_EQ(cdx[h.at + 15], 1) << "signature";
    EXPECT_TRUE(allZero(h.at + 16, h.at + 502)) << "geometry words unused, machine order (no collation name)";
    EXPECT_EQ(le16(h.at + 502), 0u) << "ascending";
    const uint32_t exprLength = static_cast<uint32_t>(h.expression.size()) + 1;
    const uint32_t filterLength = static_cast<uint32_t>(h.filter.size()) + 1;
    EXPECT_EQ(le16(h.at + 504), exprLength);
    EXPECT_EQ(le16(h.at + 506), filterLength);
    EXPECT_EQ(le16(h.at + 508), 0u);
    EXPECT_EQ(le16(h.at + 510), exprLength);
    std::string texts = h.expression + std::string(1, '\0') + h.filter + std::string(1, '\0');
    if (h.at == 0) texts = std::string(1, '\0');
    EXPECT_EQ(std::string(cdx.begin() + static_cast<long>(h.at + 512),
                          cdx.begin() + static_cast<long>(h.at + 512 + texts.size())),
              texts);
    EXPECT_TRUE(allZero(h.at + 512 + texts.size(), h.at + 1024));
  }

  // The directory: one root leaf, names in order, header offsets as record
  // numbers; key length 10 gives 4 duplicate and 4 trailing bits, and
  // 3 tags x 1024 gives 16 record-number bits in 3-byte entries.
  const size_t dir = roots[0];
  const std::vector<uint8_t> dirLeaf = {
      3, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // root leaf, 3 keys, no siblings
      0xCC, 0x01,                                                   // 460 free bytes
      0xFF, 0xFF, 0x00, 0x00, 0x0F, 0x0F, 16, 4, 4, 3,              // masks, bits, bytes per entry
      0x00, 0x0C, 0x30,                                             // FLDRUID at 3072, 3 blanks dropped
      0x00, 0x08, 0x30,                                             // HYARCHY at 2048
      0x00, 0x04, 0x50,                                             // MSGID at 1024, 5 blanks dropped
  };
  EXPECT_EQ(std::vector<uint8_t>(cdx.begin() + static_cast<long>(dir),
                                 cdx.begin() + static_cast<long>(dir + dirLeaf.size())),
            dirLeaf);
  EXPECT_TRUE(allZero(dir + dirLeaf.size(), dir + 512 - 19));
  EXPECT_EQ(std::string(cdx.begin() + static_cast<long>(dir + 512 - 19), cdx.begin() + static_cast<long>(dir + 512)),
            "MSGIDHYARCHYFLDRUID") << "key bytes from the block's end, first key last";

  // Each tag: an empty root leaf with the widths of its key length.
  struct EmptyLeaf {
    const char* label;
    std::vector<uint8_t> widths;  // bytes 14-23
  };
  const EmptyLeaf leaves[] = {
      {"MSGID", {0xFF, 0x3F, 0, 0, 0x1F, 0x1F, 14, 5, 5, 3}},
      {"HYARCHY", {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 16, 8, 8, 4}},
      {"FLDRUID", {0xFF, 0x3F, 0, 0, 0x1F, 0x1F, 14, 5, 5, 3}},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(leaves[i].label);
    const size_t at = roots[i + 1];
    std::vector<uint8_t> want = {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0x01};
    want.insert(want.end(), leaves[i].widths.begin(), leaves[i].widths.end());
    EXPECT_EQ(std::vector<uint8_t>(cdx.begin() + static_cast<long>(at), cdx.begin() + static_cast<long>(at + 24)),
              want);
    EXPECT_TRUE(allZero(at + 24, at + 512));
  }
}

TEST_F(IndexDataTest, SeeksFindTextAndNumbers) {
  const FIELD4INFO fields[] = {{"ID", 'N', 10, 0, 0}, {"NAME", 'C', 12, 0, 0}, {nullptr, 0, 0, 0, 0}};
  const TAG4INFO tags[] = {{"ID", "ID", nullptr, 0, 0}, {"NAME", "UPPER(NAME)", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  DATA4* data = d4create(&m_cb, Path("people").c_str(), fields, tags);
  ASSERT_NE(data, nullptr);
  const char* names[] = {"carol", "alice", "bob", "dave"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(d4appendStart(data), 0);
    f4assignLong(d4field(data, "ID"), (i + 1) * 10);
    f4assign(d4field(data, "NAME"), names[i]);
    ASSERT_EQ(d4append(data), 0);
  }
  d4tagSelect(data, d4tag(data, "NAME"));
  struct Case {
    const char* key;
    int result;
    const char* name;
  };
  for (const Case& c : {Case{"BOB", 0, "bob"}, Case{"B", 0, "bob"}, Case{"BZ", r4after, "carol"}, Case{"ZED", r4eof, ""}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d4seek(data, c.key), c.result);
    if (c.result != r4eof) {
      EXPECT_EQ(std::string(f4str(d4field(data, "NAME"))).substr(0, std::strlen(c.name)), c.name);
    }
  }
  d4tagSelect(data, d4tag(data, "ID"));
  EXPECT_EQ(d4seekDouble(data, 30), 0);
  EXPECT_EQ(f4long(d4field(data, "ID")), 30);
  EXPECT_EQ(d4seek(data, "20"), 0);
  EXPECT_EQ(f4long(d4field(data, "ID")), 20);
  EXPECT_EQ(d4seekDouble(data, 25), r4after);
  EXPECT_EQ(f4long(d4field(data, "ID")), 30);
  ASSERT_EQ(d4close(data), 0);
}

TEST_F(IndexDataTest, UniqueTagsRefuseARepeatedKey) {
  struct Case {
    short code;
    int append;           // appending a repeated key
    int replace;          // writing another record's key over one
    long records;         // records afterwards
    std::vector<Entry> keys;
  };
  const std::vector<Entry> both{{"         1", 1}, {"         2", 2}};
  const Case cases[] = {
      {r4unique, r4unique, r4unique, 2, both},
      {e4unique, e4unique, e4unique, 2, both},
      // 25 lets the records in without their keys.
      {r4uniqueContinue, 0, 0, 3, {{"         1", 1}}},
  };
  // Exclusive, so the table keeps the handle that created its tags (a
  // reopened unique tag refuses with 20).
  m_cb.accessMode = OPEN4DENY_RW;
  for (const Case& c : cases) {
    SCOPED_TRACE("unique code " + std::to_string(c.code));
    const FIELD4INFO fields[] = {{"ID", 'N', 10, 0, 0}, {nullptr, 0, 0, 0, 0}};
    const TAG4INFO tags[] = {{"ID", "STR(ID,10)", nullptr, c.code, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    std::string name = "uniq" + std::to_string(c.code < 0 ? 1000 - c.code : c.code);
    DATA4* data = d4create(&m_cb, Path(name).c_str(), fields, tags);
    ASSERT_NE(data, nullptr);
    for (long id : {1L, 2L}) {
      ASSERT_EQ(d4appendStart(data), 0);
      f4assignLong(d4field(data, "ID"), id);
      ASSERT_EQ(d4append(data), 0);
    }
    ASSERT_EQ(d4appendStart(data), 0);
    f4assignLong(d4field(data, "ID"), 1);
    EXPECT_EQ(d4append(data), c.append);
    error4set(&m_cb, 0);
    EXPECT_EQ(d4recCount(data), c.records);
    ASSERT_EQ(d4go(data, 2), 0);
    f4assignLong(d4field(data, "ID"), 1);
    EXPECT_EQ(d4update(data), c.replace);
    error4set(&m_cb, 0);
    d4refreshRecord(data);
    EXPECT_EQ(Entries(data, "ID"), c.keys);
    d4close(data);
    error4set(&m_cb, 0);
    EXPECT_TRUE(Check(name).empty()) << Joined(Check(name));
  }
  m_cb.accessMode = OPEN4DENY_NONE;
}

// Perl's XBase::Index walks tags our engine wrote and changed.
TEST_F(IndexDataTest, AnIndependentReaderWalksOurTags) {
  // A missing reader fails the test rather than skipping it, so that the
  // check cannot quietly drop out of a run.
  ASSERT_EQ(std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1"), 0)
      << "Perl's XBase::Index is missing (Debian package libdbd-xbase-perl)";
  const FIELD4INFO fields[] = {{"NAME", 'C', 12, 0, 0}, {"NUM", 'N', 10, 2, 0}, {nullptr, 0, 0, 0, 0}};
  const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {"NUM", "NUM", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  DATA4* data = d4create(&m_cb, Path("xb").c_str(), fields, tags);
  ASSERT_NE(data, nullptr);
  std::mt19937 random(11);
  for (int i = 1; i <= 3000; ++i) {
    ASSERT_EQ(d4appendStart(data), 0);
    std::string name = "n" + std::to_string(random() % 700);
    f4assign(d4field(data, "NAME"), name.c_str());
    f4assignDouble(d4field(data, "NUM"), static_cast<double>(static_cast<int>(random() % 20000) - 10000) / 4);
    ASSERT_EQ(d4append(data), 0);
  }
  // Keys move in both tags (blocks share, merge and split again).
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(d4go(data, 1 + static_cast<long>(random() % 3000)), 0);
    std::string name = "m" + std::to_string(random() % 50);
    f4assign(d4field(data, "NAME"), name.c_str());
    f4assignDouble(d4field(data, "NUM"), static_cast<double>(random() % 500));
    ASSERT_EQ(d4update(data), 0);
  }
  auto nameKeys = Entries(data, "NAME");
  auto numEntries = Entries(data, "NUM");
  std::vector<double> numbers;
  for (const Entry& e : numEntries) {
    ASSERT_EQ(d4go(data, e.second), 0);
    numbers.push_back(f4double(d4field(data, "NUM")));
  }
  ASSERT_EQ(d4close(data), 0);
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  std::string script = std::string(source != nullptr ? source : ".") + "/tables/index4_xbase_walk.pl";
  auto walk = [&](const std::string& tag, const std::string& type) {
    std::string out = Path("walk_" + tag + ".txt");
    std::string command = "perl " + script + " " + Path("xb.cdx") + " " + tag + " " + type + " > " + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::pair<std::string, uint32_t>> lines;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      size_t tab = line.rfind('\t');
      if (tab == std::string::npos) continue;
      lines.emplace_back(line.substr(0, tab), static_cast<uint32_t>(std::stoul(line.substr(tab + 1))));
    }
    return lines;
  };
  auto names = walk("NAME", "C");
  ASSERT_EQ(names.size(), nameKeys.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string ours = nameKeys[i].first;
    while (!ours.empty() && ours.back() == ' ') ours.pop_back();
    std::string theirs = names[i].first;
    while (!theirs.empty() && theirs.back() == ' ') theirs.pop_back();
    ASSERT_EQ(theirs, ours) << "entry " << i;
    ASSERT_EQ(names[i].second, nameKeys[i].second) << "entry " << i;
  }
  auto nums = walk("NUM", "N");
  ASSERT_EQ(nums.size(), numEntries.size());
  for (size_t i = 0; i < nums.size(); ++i) {
    ASSERT_DOUBLE_EQ(std::stod(nums[i].first), numbers[i]) << "entry " << i;
    ASSERT_EQ(nums[i].second, numEntries[i].second) << "entry " << i;
  }
}

// Two processes append to one table at once; every key lands, in order.
TEST_F(IndexDataTest, TwoProcessesAppendingKeepOneSoundIndex) {
  DATA4* data = CreateEnvelopes("shared");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4close(data), 0);
  const std::string path = Path("shared");
  auto appendAll = [&](CODE4* cb, int first) -> int {
    DATA4* table = d4open(cb, path.c_str());
    if (table == nullptr) return 20;
    std::mt19937 random(static_cast<unsigned>(first));
    for (int i = first; i < first + 300; ++i) {
      if (d4appendStart(table) != 0) return 21;
      d4blank(table);
      f4assignLong(d4field(table, "MSGID"), i);
      f4assignLong(d4field(table, "FLDRUID"), static_cast<long>(random() % 50));
      f4assignLong(d4field(table, "BOXID"), 1 + static_cast<long>(random() % 5));
      f4assign(d4field(table, "ADDRESS"), ("user" + std::to_string(i % 13) + "@example.org").c_str());
      if (d4append(table) != 0) return 22;
      if (d4unlock(table) != 0) return 23;
    }
    return d4close(table) == 0 ? 0 : 24;
  };
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([&](platform::ChildChannel& channel) {
    CODE4 cb;
    if (code4init(&cb) != 0) return 30;
    cb.errOff = 1;
    channel.Ready();
    int rc = appendAll(&cb, 100000);
    code4initUndo(&cb);
    return rc;
  }));
  ASSERT_TRUE(child.WaitReady(20000));
  EXPECT_EQ(appendAll(&m_cb, 1), 0);
  int status = -1;
  ASSERT_TRUE(child.Wait(60000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Check("shared").empty()) << Joined(Check("shared"));
  data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4recCount(data), 600);
  for (const char* name : {"MSGID", "HYARCHY", "FLDRUID"}) EXPECT_EQ(Entries(data, name).size(), 600u) << name;
  d4tagSelect(data, d4tag(data, "MSGID"));
  EXPECT_EQ(d4seek(data, "              100150"), 0);
  EXPECT_EQ(f4long(d4field(data, "MSGID")), 100150);
  ASSERT_EQ(d4close(data), 0);
}

// The checker tool answers clean, or names the fault and exits 1.
TEST_F(IndexDataTest, CheckerToolReportsCleanAndDamagedFiles) {
  const char* binary = std::getenv("CORVANE_BINARY_DIR");
  if (binary == nullptr) GTEST_SKIP() << "CORVANE_BINARY_DIR not set";
  DATA4* data = CreateEnvelopes("tool");
  ASSERT_NE(data, nullptr);
  std::mt19937 random(3);
  Fill(data, 1, 400, random);
  ASSERT_EQ(d4close(data), 0);
  const std::string tool = std::string(binary) + "/tables/vaultry-cdxcheck";
  const std::string out = Path("tool.txt");
  // The shell writes the tool's exit status into a file of its own.
  auto run = [&]() {
    std::string statusFile = Path("status.txt");
    std::system((tool + " " + Path("tool.cdx") + " > " + out + "; echo $? > " + statusFile).c_str());
    std::ifstream in(statusFile);
    int status = -1;
    in >> status;
    return status;
  };
  EXPECT_EQ(run(), 0);
  std::ifstream clean(out);
  std::string text((std::istreambuf_iterator<char>(clean)), {});
  EXPECT_NE(text.find("tag MSGID: 400 keys"), std::string::npos) << text;
  // The table lost records: the index names records it does not have.
  std::vector<uint8_t> dbf = ReadBytes(Path("tool.dbf"));
  dbf[4] = 100;
  dbf[5] = 0;
  WriteBytes(Path("tool.dbf"), dbf);
  EXPECT_EQ(run(), 1);
  std::ifstream damaged(out);
  text.assign((std::istreambuf_iterator<char>(damaged)), {});
  EXPECT_NE(text.find("which the table does not have"), std::string::npos) << text;
  // A record more than the keys: a row without its key (the tag holds
  // every record).
  dbf[4] = static_cast<uint8_t>(401 & 0xFF);
  dbf[5] = static_cast<uint8_t>(401 >> 8);
  WriteBytes(Path("tool.dbf"), dbf);
  EXPECT_EQ(run(), 1);
  std::ifstream short1(out);
  text.assign((std::istreambuf_iterator<char>(short1)), {});
  EXPECT_NE(text.find("tag MSGID holds 400 keys while the table has 401 records"), std::string::npos) << text;
}

// A reader seeks while another process appends: every record whose append
// is over is found by its key, at once, never the wrong one. An append
// counts its record before its keys go in, and the writer appends one
// record at a time, so every counted record but the newest is found; the
// newest is found or not yet, never another record in its place. With
// ascending keys (the writer changes the right edge) and scattered ones
// (splits and sharing in the middle of the tree), and with the reader's
// opening keeping a few blocks only (its trims drop blocks between the
// writer's changes, as a store opening's small budget does).
TEST_F(IndexDataTest, ReaderBesideAWriterFindsEveryCountedKey) {
  struct Case {
    const char* name;
    long (*id)(int i);
    unsigned budget;  // the reader's bytes of decoded blocks
  };
  const unsigned whole = m_cb.memSizeIndexCache;
  const Case cases[] = {
      {"ascending", [](int i) { return static_cast<long>(i); }, whole},
      {"scattered", [](int i) { return static_cast<long>(i) * 7919 % 100003; }, whole},
      {"scattered_small_cache", [](int i) { return static_cast<long>(i) * 7919 % 100003; }, 16u << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_cb.memSizeIndexCache = c.budget;
    const std::string name = std::string("finder_") + c.name;
    DATA4* data = CreateEnvelopes(name);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4close(data), 0);
    const std::string path = Path(name);
    const int records = 2000;
    platform::ChildProcess writer;
    auto id = c.id;
    ASSERT_TRUE(StartAppender(&writer, path, records, [id](int i, std::mt19937&) { return id(i); }));
    ASSERT_TRUE(writer.WaitReady(20000));
    data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->indexes.size(), 1u);
    EXPECT_EQ(data->indexes[0]->cacheBudget, c.budget);
    d4tagSelect(data, d4tag(data, "MSGID"));
    std::mt19937 random(5);
    long checked = 0;
    long misses = 0;
    int status = -1;
    bool isDone = false;
    long wrong = 0;
    auto seek = [&](long want, bool mustFind) {
      char key[32];
      std::snprintf(key, sizeof key, "%20ld", want);
      const int rc = d4seek(data, key);
      const bool isFound = rc == 0 && f4long(d4field(data, "MSGID")) == want;
      if (rc == 0 && !isFound) ++wrong;
      if (mustFind && !isFound) ++misses;
    };
    long seen = -1;
    for (int round = 0; round < 200000 && checked < records; ++round) {
      if (!isDone) isDone = writer.Wait(0, &status);
      data->dataFile->isNumRecsValid = false;
      const long count = d4recCount(data);
      // Nothing new yet: the writer has the processor for a moment (on a
      // loaded machine the reader's seeks would keep it from appending).
      if (count == seen && !isDone) PauseForTheWriter();
      seen = count;
      // Every record new to the count whose append is over, the newest
      // (whose keys may be on their way), and a few older ones.
      const long over = isDone ? count : count - 1;
      for (; checked < over; ++checked) seek(id(static_cast<int>(checked + 1)), true);
      if (count > over) seek(id(static_cast<int>(count)), false);
      for (int i = 0; i < 8 && over > 0; ++i) seek(id(1 + static_cast<int>(random() % over)), true);
      ASSERT_EQ(m_cb.errorCode, 0);
    }
    if (!isDone) {
      ASSERT_TRUE(writer.Wait(60000, &status));
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(checked, records);
    EXPECT_EQ(misses, 0) << "seeks that did not find a record whose append was over";
    EXPECT_EQ(wrong, 0) << "seeks that found another record than the one sought";
    ASSERT_EQ(d4close(data), 0);
    EXPECT_TRUE(Check(name).empty()) << Joined(Check(name));
  }
}

// Another process moves keys through the tree (two thirds of the records
// take MSGIDs far above the rest, which empties and merges the leaves they
// leave, then come back among the others, which splits them again) while
// a reader seeks the records that stay: each of those is found every time.
TEST_F(IndexDataTest, ReaderBesideAWriterMovingKeysFindsTheKeysThatStay) {
  DATA4* data = CreateEnvelopes("moving");
  ASSERT_NE(data, nullptr);
  const int records = 1200;
  std::mt19937 random(9);
  Fill(data, 1, records, random);
  auto stays = [](long rec) { return rec % 3 == 0; };
  for (long rec = 1; rec <= records; ++rec) {
    ASSERT_EQ(d4go(data, rec), 0);
    ASSERT_EQ(d4lock(data, rec), 0);
    f4assignLong(d4field(data, "MSGID"), rec * 10 + (stays(rec) ? 0 : 5));
    ASSERT_EQ(d4unlock(data), 0);
  }
  ASSERT_EQ(d4close(data), 0);
  const std::string path = Path("moving");
  platform::ChildProcess writer;
  ASSERT_TRUE(writer.Start([&](platform::ChildChannel& channel) {
    CODE4 cb;
    if (code4init(&cb) != 0) return 30;
    cb.errOff = 1;
    DATA4* table = d4open(&cb, path.c_str());
    if (table == nullptr) return 31;
    channel.Ready();
    std::mt19937 moves(23);
    for (long phase = 0; phase < 2; ++phase) {
      for (long rec = 1; rec <= records; ++rec) {
        if (stays(rec)) continue;
        long id = phase == 0 ? 10000000 + rec : static_cast<long>(moves() % (records * 10)) / 10 * 10 + 5;
        if (d4go(table, rec) != 0 || d4lock(table, rec) != 0) return 32;
        f4assignLong(d4field(table, "MSGID"), id);
        if (d4unlock(table) != 0) return 33;
      }
    }
    d4close(table);
    code4initUndo(&cb);
    return 0;
  }));
  ASSERT_TRUE(writer.WaitReady(20000));
  data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  d4tagSelect(data, d4tag(data, "MSGID"));
  long seeks = 0;
  long misses = 0;
  int status = -1;
  bool isDone = false;
  for (int round = 0; round < 100000 && !isDone; ++round) {
    isDone = writer.Wait(0, &status);
    if (round > 0) PauseForTheWriter();
    for (int i = 0; i < 16; ++i) {
      const long rec = 3 * (1 + static_cast<long>(random() % (records / 3)));
      char key[32];
      std::snprintf(key, sizeof key, "%20ld", rec * 10);
      ++seeks;
      if (d4seek(data, key) != 0 || d4recNo(data) != rec) ++misses;
    }
    ASSERT_EQ(m_cb.errorCode, 0);
  }
  if (!isDone) {
    ASSERT_TRUE(writer.Wait(60000, &status));
  }
  EXPECT_EQ(status, 0);
  EXPECT_GT(seeks, 0);
  EXPECT_EQ(misses, 0) << "of " << seeks << " seeks of records whose key stayed";
  ASSERT_EQ(d4close(data), 0);
  EXPECT_TRUE(Check("moving").empty()) << Joined(Check("moving"));
}

// A reader walks and seeks while another process appends: it never meets
// an error, and every walk it makes is in key order.
TEST_F(IndexDataTest, ReaderBesideAWriterSeesOrderedTagsAndNoErrors) {
  DATA4* data = CreateEnvelopes("busy");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4close(data), 0);
  const std::string path = Path("busy");
  platform::ChildProcess writer;
  ASSERT_TRUE(StartAppender(&writer, path, 1500,
                            [](int, std::mt19937& random) { return static_cast<long>(random() % 1000000); }));
  ASSERT_TRUE(writer.WaitReady(20000));
  data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  TAG4* tag = d4tag(data, "MSGID");
  d4tagSelect(data, tag);
  int walks = 0;
  int status = -1;
  bool isDone = false;
  long walkedAt = -kRowsBetweenWalks;
  for (int round = 0; round < 100000 && !isDone; ++round) {
    isDone = writer.Wait(0, &status);
    data->dataFile->isNumRecsValid = false;
    if (!isDone && d4recCount(data) - walkedAt < kRowsBetweenWalks) {
      PauseForTheWriter();
      continue;
    }
    walkedAt = d4recCount(data);
    double last = -1;
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      double id = f4double(d4field(data, "MSGID"));
      ASSERT_GE(id, last) << "walk " << walks;
      last = id;
    }
    ASSERT_EQ(m_cb.errorCode, 0) << "walk " << walks;
    ++walks;
    EXPECT_NE(d4seek(data, "              500000"), -1);
    ASSERT_EQ(m_cb.errorCode, 0);
  }
  if (!isDone) {
    ASSERT_TRUE(writer.Wait(60000, &status));
  }
  EXPECT_EQ(status, 0);
  EXPECT_GT(walks, 0);
  ASSERT_EQ(d4close(data), 0);
  EXPECT_TRUE(Check("busy").empty()) << Joined(Check("busy"));
}

// The record count in a table file's header, read past the engine.
long HeaderCount(const std::string& dbf) {
  std::ifstream in(dbf, std::ios::binary);
  uint8_t bytes[4] = {};
  in.seekg(4);
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  return in ? static_cast<long>(GetLe32(bytes)) : -1;
}

// A walker whose opening takes no lock (so it keeps the count it read when
// it opened) beside another process appending: every walk in tag order
// meets every row whose append was over before the walk began, in key
// order, and a skip in tag order from the last row the opening counts
// reaches the row after it. The appender appends one row at a time, so a
// count of n read before a walk means rows 1 to n - 1 are whole, keys
// included.
TEST_F(IndexDataTest, AWalkerTakingNoLockSeesEveryRowAppendedBeforeItsWalkBegan) {
  DATA4* data = CreateEnvelopes("walker");
  ASSERT_NE(data, nullptr);
  const int before = 40;  // rows already there when the walker opens
  std::mt19937 random(3);
  for (int rec = 1; rec <= before; ++rec) {
    ASSERT_EQ(d4appendStart(data), 0);
    ASSERT_EQ(d4blank(data), 0);
    f4assignLong(d4field(data, "MSGID"), static_cast<long>(random() % 1000000));
    f4assignLong(d4field(data, "FLDRUID"), rec);
    ASSERT_EQ(d4append(data), 0);
  }
  ASSERT_EQ(d4close(data), 0);
  const std::string path = Path("walker");
  data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  TAG4* byId = d4tag(data, "MSGID");
  TAG4* byUid = d4tag(data, "FLDRUID");
  const int records = 1500;
  platform::ChildProcess writer;
  ASSERT_TRUE(StartAppender(
      &writer, path, records, [](int, std::mt19937& r) { return static_cast<long>(r() % 1000000); }, before + 1));
  ASSERT_TRUE(writer.WaitReady(20000));
  int status = -1;
  bool isDone = false;
  long walks = 0, skips = 0, missed = 0, skipMisses = 0;
  long walkedAt = 0;
  for (int round = 0; round < 100000; ++round) {
    const bool isLast = isDone;
    const long counted = HeaderCount(path + ".dbf");
    ASSERT_GE(counted, before);
    if (!isLast && counted - walkedAt < kRowsBetweenWalks) {
      PauseForTheWriter();
      isDone = writer.Wait(0, &status);
      continue;
    }
    walkedAt = counted;
    // After the appender ended every counted row is whole.
    const long whole = isLast ? counted : counted - 1;
    // A skip from the last row this opening counts.
    d4tagSelect(data, byUid);
    const long known = d4recCount(data);
    ASSERT_GE(known, 1);
    if (whole > known) {
      ASSERT_EQ(d4go(data, known), 0);
      const int rc = d4skip(data, 1);
      ++skips;
      if (rc != 0 || d4recNo(data) != known + 1) ++skipMisses;
    }
    // A walk in MSGID order, where the new rows' keys lie among the others.
    d4tagSelect(data, byId);
    std::vector<bool> met(static_cast<size_t>(whole) + 1, false);
    double last = -1;
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      const double id = f4double(d4field(data, "MSGID"));
      ASSERT_GE(id, last) << "walk " << walks;
      last = id;
      if (d4recNo(data) <= whole) met[static_cast<size_t>(d4recNo(data))] = true;
    }
    ASSERT_EQ(m_cb.errorCode, 0) << "walk " << walks;
    ++walks;
    missed += std::count(met.begin() + 1, met.end(), false);
    if (isLast) {
      EXPECT_EQ(whole, before + records);
      break;
    }
    isDone = writer.Wait(0, &status);
  }
  if (!isDone) {
    ASSERT_TRUE(writer.Wait(60000, &status));
  }
  EXPECT_EQ(status, 0);
  EXPECT_GT(walks, 1);
  EXPECT_GT(skips, 0);
  EXPECT_EQ(missed, 0) << "rows whose append was over before a walk began, not met by it, in " << walks << " walks";
  EXPECT_EQ(skipMisses, 0) << "of " << skips << " skips from the last row the opening counted";
  ASSERT_EQ(d4close(data), 0);
}

// An index that no longer matches its table (a process killed between a
// row and its keys, a file put back from an older copy) is found out,
// named by its tag, and a rebuild makes the two agree again.
TEST_F(IndexDataTest, CheckFindsAnIndexThatDisagreesWithItsTable) {
  const struct {
    const char* label;
    // Changes the table while the index is put back as it was before.
    std::function<void(DATA4*)> change;
    bool restoreTable;          // the data file too is put back afterwards
    const char* says;           // the report names the tag and a record
    std::vector<long> records;  // one of these
  } cases[] = {
      {"a row changed without its keys",
       [](DATA4* data) {
         ASSERT_EQ(d4go(data, 5), 0);
         f4assignLong(d4field(data, "BOXID"), 99);
         ASSERT_EQ(d4update(data), 0);
       },
       false,
       " record",
       {5}},
      {"rows appended without their keys",
       [this](DATA4* data) {
         std::mt19937 random(3);
         Fill(data, 31, 3, random);
       },
       false,
       " lacks record",
       {31, 32, 33}},
      {"a row deleted without its keys",
       [](DATA4* data) {
         ASSERT_EQ(d4go(data, 7), 0);
         ASSERT_EQ(d4delete(data), 0);
         ASSERT_EQ(d4update(data), 0);
       },
       false,
       "tag HYARCHY holds record",
       {7}},
      {"keys of rows beyond the count",
       [this](DATA4* data) {
         std::mt19937 random(4);
         Fill(data, 31, 2, random);
       },
       true,
       " holds record",
       {31, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("disagree") + std::to_string(&c - cases);
    DATA4* data = CreateEnvelopes(name);
    ASSERT_NE(data, nullptr);
    std::mt19937 random(2);
    Fill(data, 1, 30, random);
    ASSERT_EQ(d4close(data), 0);
    const std::vector<uint8_t> table = ReadBytes(Path(name) + ".dbf");
    const std::vector<uint8_t> index = ReadBytes(Path(name) + ".cdx");
    data = d4open(&m_cb, Path(name).c_str());
    ASSERT_NE(data, nullptr);
    std::string why;
    ASSERT_EQ(d4indexCheck(data, &why), 0) << why;
    c.change(data);
    ASSERT_EQ(d4close(data), 0);
    WriteBytes(Path(name) + ".cdx", c.restoreTable ? ReadBytes(Path(name) + ".cdx") : index);
    if (c.restoreTable) WriteBytes(Path(name) + ".dbf", table);
    data = d4open(&m_cb, Path(name).c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4indexCheck(data, &why), 1);
    EXPECT_EQ(why.compare(0, 4, "tag "), 0) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    bool named = false;
    for (long record : c.records)
      named = named || why.find("record " + std::to_string(record) + " ") != std::string::npos;
    EXPECT_TRUE(named) << why;
    ASSERT_EQ(d4reindex(data), 0);
    EXPECT_EQ(d4indexCheck(data, &why), 0) << why;
    ASSERT_EQ(d4close(data), 0);
  }
}

// Where a tag's root and the entries of an interior root lie in the bytes
// of an index file (block size 512, multiplier 1: references are offsets).
struct TagLayout {
  uint32_t root = 0;
  int keyLength = 0;
  std::vector<uint32_t> children;  // of an interior root, in order
  std::vector<std::string> keys;   // the root's entries
  uint32_t Entry(size_t i) const { return root + 12 + static_cast<uint32_t>(i * (keyLength + 8)); }
  uint32_t Child(size_t i) const { return Entry(i) + static_cast<uint32_t>(keyLength) + 4; }
};

TagLayout LayoutOf(const std::string& path, const std::vector<uint8_t>& bytes, const char* tagName) {
  TagLayout layout;
  int rc = 0;
  auto index = I4OpenRaw(I4PlatformIo(path, false, false, true), 0, &rc);
  if (index == nullptr) return layout;
  TAG4* tag = I4Tag(index.get(), tagName);
  if (tag == nullptr) return layout;
  layout.root = tag->header.root;
  layout.keyLength = tag->KeyLength();
  if ((GetLe16(&bytes[layout.root]) & b4::kAttrLeaf) != 0) return layout;
  const int count = GetLe16(&bytes[layout.root + 2]);
  for (int i = 0; i < count; ++i) {
    layout.keys.emplace_back(reinterpret_cast<const char*>(&bytes[layout.Entry(i)]), layout.keyLength);
    layout.children.push_back(GetBe32(&bytes[layout.Child(i)]));
  }
  return layout;
}

std::vector<std::string> g_tableLog;
void CaptureTableLog(int, const char* text) { g_tableLog.emplace_back(text); }

// Damaged trees, as a kill or a power cut half way through a change of
// several blocks leaves them: the check finds each (a sound tree passes),
// a seek or walk that meets the damage in a shared file says so at once
// (not after five seconds of tries) in a log line naming the file and the
// tag, and a rebuild mends the index.
TEST_F(IndexDataTest, CheckAndSeeksFindDamagedTrees) {
  const std::string name = "trees";
  DATA4* data = CreateEnvelopes(name);
  ASSERT_NE(data, nullptr);
  std::mt19937 random(12);
  Fill(data, 1, 400, random);
  ASSERT_EQ(d4close(data), 0);
  const std::string cdx = Path(name) + ".cdx";
  const std::vector<uint8_t> sound = ReadBytes(cdx);
  const std::vector<uint8_t> table = ReadBytes(Path(name) + ".dbf");
  const TagLayout layout = LayoutOf(cdx, sound, "MSGID");
  ASSERT_GE(layout.children.size(), 3u) << "the MSGID tag needs an interior root";
  auto putBe32 = [](std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  const uint32_t pastTheEnd = 0x7FFFFE00;
  const struct {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* says;  // in the check's report; null: the tree is sound
    int seek;          // the root entry whose key a seek looks for; -1 a walk over the tag, -2 none
  } cases[] = {
      {"a sound tree", [](std::vector<uint8_t>&) {}, nullptr, 1},
      {"an interior entry that disagrees with its child",
       [&](std::vector<uint8_t>& b) { putBe32(b, layout.Child(1) - 4, GetBe32(&b[layout.Child(1) - 4]) + 1); },
       "disagrees with its last key", 1},
      {"a child reference past the end", [&](std::vector<uint8_t>& b) { putBe32(b, layout.Child(1), pastTheEnd); },
       "lies outside the file", 1},
      {"a child reference off a block's start",
       [&](std::vector<uint8_t>& b) { putBe32(b, layout.Child(1), layout.children[1] + 8); }, "lies outside the file",
       1},
      {"a cycle back to the root", [&](std::vector<uint8_t>& b) { putBe32(b, layout.Child(0), layout.root); },
       "is reached twice", 0},
      {"a block two entries lead to",
       [&](std::vector<uint8_t>& b) { putBe32(b, layout.Child(1), layout.children[0]); }, "is reached twice", 1},
      {"a leaf key count beyond its block", [&](std::vector<uint8_t>& b) { PutLe16(&b[layout.children[1] + 2], 0xF0); },
       "key count", 1},
      {"a leaf whose right sibling skips a leaf",
       [&](std::vector<uint8_t>& b) { PutLe32(&b[layout.children[0] + 8], layout.children[2]); }, "right sibling", -1},
      {"a free list that leads into a tag", [&](std::vector<uint8_t>& b) { PutLe32(&b[4], layout.children[1]); },
       "also in use by a tag", -2},
      {"a free list that leads past the end", [&](std::vector<uint8_t>& b) { PutLe32(&b[4], pastTheEnd); },
       "lies outside the file", -2},
  };
  m_cb.log = CaptureTableLog;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    g_tableLog.clear();
    data = OpenDamaged(name, table, sound, c.damage);
    ASSERT_NE(data, nullptr);
    d4tagSelect(data, d4tag(data, "MSGID"));
    const auto start = std::chrono::steady_clock::now();
    int rc = 0;
    if (c.seek >= 0) {
      rc = d4seekN(data, layout.keys[static_cast<size_t>(c.seek)].data(), static_cast<short>(layout.keyLength));
    } else if (c.seek == -1) {
      for (rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      }
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    if (c.says != nullptr && c.seek != -2) {
      EXPECT_EQ(rc, e4index);
      EXPECT_LT(spent, std::chrono::seconds(2)) << "the reader tried again for a long time";
      ASSERT_EQ(g_tableLog.size(), 1u);
      EXPECT_NE(g_tableLog[0].find(cdx), std::string::npos) << g_tableLog[0];
      EXPECT_NE(g_tableLog[0].find("tag MSGID"), std::string::npos) << g_tableLog[0];
      error4set(&m_cb, 0);
      if (c.seek >= 0) {
        // An append whose key cannot go in (one below the entry's, in the
        // damaged branch) takes its record back: the count on disk stays
        // as it was.
        ASSERT_EQ(d4appendStart(data), 0);
        ASSERT_EQ(d4blank(data), 0);
        f4assignLong(d4field(data, "MSGID"), std::atol(layout.keys[static_cast<size_t>(c.seek)].c_str()) - 1);
        EXPECT_EQ(d4append(data), e4index);
        error4set(&m_cb, 0);
        d4unlock(data);
        error4set(&m_cb, 0);
        EXPECT_EQ(GetLe32(ReadBytes(Path(name) + ".dbf").data() + 4), 400u);
      }
    } else {
      EXPECT_GE(rc, 0);
      EXPECT_TRUE(g_tableLog.empty()) << g_tableLog[0];
    }
    std::string why;
    EXPECT_EQ(d4indexCheck(data, &why), c.says != nullptr ? 1 : 0) << why;
    if (c.says != nullptr) {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
      ASSERT_EQ(d4reindex(data), 0);
      EXPECT_EQ(d4indexCheck(data, &why), 0) << why;
      EXPECT_EQ(d4seekN(data, layout.keys[1].data(), static_cast<short>(layout.keyLength)), 0);
    }
    ASSERT_EQ(d4close(data), 0);
  }
  m_cb.log = nullptr;
}

// d4tagAgrees tells a tag entry that names its record under the record's
// own key from one left behind by a change the index never saw.
TEST_F(IndexDataTest, TagAgreesOnlyWhereTheEntryIsTheRecordsKey) {
  DATA4* data = CreateEnvelopes("agrees");
  ASSERT_NE(data, nullptr);
  std::mt19937 random(6);
  Fill(data, 1, 10, random);
  ASSERT_EQ(d4close(data), 0);
  const std::vector<uint8_t> index = ReadBytes(Path("agrees") + ".cdx");
  data = d4open(&m_cb, Path("agrees").c_str());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4go(data, 4), 0);
  f4assignLong(d4field(data, "MSGID"), 40);
  ASSERT_EQ(d4close(data), 0);
  WriteBytes(Path("agrees") + ".cdx", index);
  data = d4open(&m_cb, Path("agrees").c_str());
  ASSERT_NE(data, nullptr);
  d4tagSelect(data, d4tag(data, "MSGID"));
  const struct {
    const char* key;
    long record;
    int agrees;
  } cases[] = {{"3", 3, 1}, {"4", 4, 0}, {"5", 5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string key = std::string(20 - std::strlen(c.key), ' ') + c.key;
    ASSERT_EQ(d4seek(data, key.c_str()), 0);
    EXPECT_EQ(d4recNo(data), c.record);
    EXPECT_EQ(d4tagAgrees(data), c.agrees);
  }
  ASSERT_EQ(d4goEof(data), r4eof);
  EXPECT_EQ(d4tagAgrees(data), 0) << "no current record";
  ASSERT_EQ(d4close(data), 0);
}

// One byte changed in a tag header or in the tag directory leaves an index
// whose trees and keys agree with the table, so that d4indexCheck and the
// tree check pass it, while a walk comes out reversed, a tag is not found
// or a duplicate goes in: the check against the tags the table's owner
// defines names the file, the tag and what differs, and the mend (on the
// table open alone) makes the index anew as defined. A sound index passes.
TEST_F(IndexDataTest, TagHeadersThatDifferFromTheirDefinitionAreFoundAndMended) {
  const FIELD4INFO fields[] = {
      {"NAME", 'C', 10, 0, 0}, {"NUM", 'N', 6, 0, 0}, {"NUN", 'N', 6, 0, 0}, {nullptr, 0, 0, 0, 0},
  };
  const TAG4INFO tags[] = {
      {"CODEA", "NAME", nullptr, 0, 0},
      {"NUMBER", "STR(NUM,6)", ".NOT. DELETED()", r4unique, 0},
      {"REVERSE", "NUM", nullptr, 0, 1},
      {nullptr, nullptr, nullptr, 0, 0},
  };
  const std::string name = "defined";
  DATA4* data = d4create(&m_cb, Path(name).c_str(), fields, tags);
  ASSERT_NE(data, nullptr);
  for (long i = 1; i <= 300; ++i) {
    ASSERT_EQ(d4appendStart(data), 0);
    ASSERT_EQ(d4blank(data), 0);
    f4assign(d4field(data, "NAME"), ("name" + std::to_string(i % 37)).c_str());
    f4assignLong(d4field(data, "NUM"), i);
    f4assignLong(d4field(data, "NUN"), 1000 - i);
    ASSERT_EQ(d4append(data), 0);
  }
  std::map<std::string, size_t> headerAt;
  for (const char* tag : {"CODEA", "NUMBER", "REVERSE"}) headerAt[tag] = d4tag(data, tag)->headerRef;
  ASSERT_EQ(d4close(data), 0);
  const std::string cdx = Path(name) + ".cdx";
  const std::vector<uint8_t> sound = ReadBytes(cdx);
  // The directory's key of CODEA: the first time its name appears in the
  // file (no expression holds it).
  const std::string codea = "CODEA";
  const auto found = std::search(sound.begin(), sound.end(), codea.begin(), codea.end());
  ASSERT_NE(found, sound.end());
  const size_t directoryKey = static_cast<size_t>(found - sound.begin());
  ASSERT_GT(directoryKey, headerAt["REVERSE"] + 1024) << "in the directory's leaf";
  const struct {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* says;  // in the check's report; null: it agrees
    bool checksPass;   // d4indexCheck and the tree check pass it
  } cases[] = {
      {"a sound index", [](std::vector<uint8_t>&) {}, nullptr, true},
      {"an order flag changed", [&](std::vector<uint8_t>& b) { b[headerAt["REVERSE"] + 502] = 0; },
       "tag REVERSE: its order is ascending where descending is defined", true},
      {"a tag's name changed in the directory", [&](std::vector<uint8_t>& b) { b[directoryKey + 4] = 'X'; },
       "holds no tag CODEA", true},
      {"a unique flag cleared", [&](std::vector<uint8_t>& b) { b[headerAt["NUMBER"] + 14] &= ~kTag4Unique; },
       "tag NUMBER: it is not unique where unique is defined", true},
      {"a filter dropped", [&](std::vector<uint8_t>& b) { b[headerAt["NUMBER"] + 14] &= ~kTag4Filter; },
       "tag NUMBER: its filter is none where \".NOT. DELETED()\" is defined", true},
      {"a key expression changed", [&](std::vector<uint8_t>& b) { b[headerAt["REVERSE"] + 512 + 2] = 'N'; },
       "tag REVERSE: its key expression is \"NUN\" where \"NUM\" is defined", false},
  };
  const std::vector<uint8_t> table = ReadBytes(Path(name) + ".dbf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    data = OpenDamaged(name, table, sound, c.damage);
    ASSERT_NE(data, nullptr);
    std::string why;
    if (c.checksPass) {
      EXPECT_EQ(d4indexCheck(data, &why), 0) << why;
      EXPECT_TRUE(Check(name).empty()) << Joined(Check(name));
    }
    EXPECT_EQ(d4tagsCheck(data, tags, &why), c.says == nullptr ? 0 : 1);
    if (c.says != nullptr) {
      EXPECT_NE(why.find(cdx), std::string::npos) << why;
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    } else {
      EXPECT_EQ(why, "");
    }
    EXPECT_LT(d4tagsMend(data, tags), 0) << "only on a table open alone";
    error4set(&m_cb, 0);
    ASSERT_EQ(d4close(data), 0);
    m_cb.accessMode = OPEN4DENY_RW;
    data = d4open(&m_cb, Path(name).c_str());
    m_cb.accessMode = OPEN4DENY_NONE;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4tagsMend(data, tags), 0);
    ASSERT_EQ(d4close(data), 0);
    data = d4open(&m_cb, Path(name).c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4tagsCheck(data, tags, &why), 0) << why;
    EXPECT_EQ(d4indexCheck(data, &why), 0) << why;
    ASSERT_NE(d4tag(data, "CODEA"), nullptr);
    error4set(&m_cb, 0);
    d4tagSelect(data, d4tag(data, "REVERSE"));
    long expected = 300;
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1), --expected)
      ASSERT_EQ(f4long(d4field(data, "NUM")), expected) << "descending";
    EXPECT_EQ(expected, 0);
    ASSERT_EQ(m_cb.errorCode, 0);
    ASSERT_EQ(d4close(data), 0);
    EXPECT_TRUE(Check(name).empty()) << Joined(Check(name));
  }
}

// The folder walk of the store: d4seek of a folder's key prefix in the
// FLDRUID tag, then d4seekNext while it matches.
class FolderWalkTest : public IndexDataTest {
 protected:
  static constexpr long kFolder = 5;

  static std::string Prefix(long folder) {
    char key[32];
    std::snprintf(key, sizeof key, "%20ld", folder);
    return key;
  }

  // Appends rows of `folder` with the MSGIDs given, in that order.
  static bool AppendRows(DATA4* table, long folder, const std::vector<long>& ids) {
    for (long id : ids) {
      if (d4appendStart(table) != 0 || d4blank(table) != 0) return false;
      f4assignLong(d4field(table, "MSGID"), id);
      f4assignLong(d4field(table, "FLDRUID"), folder);
      f4assignLong(d4field(table, "BOXID"), 1);
      f4assign(d4field(table, "ADDRESS"), "user@example.org");
      if (d4append(table) != 0 || d4unlock(table) != 0) return false;
    }
    return true;
  }

  // A table of one folder holding MSGIDs 10, 20, ... count * 10 (record i
  // holds 10 * i), with rows of other folders around it.
  void MakeFolder(const std::string& name, long count) {
    DATA4* data = CreateEnvelopes(name);
    ASSERT_NE(data, nullptr);
    std::vector<long> ids;
    for (long i = 1; i <= count; ++i) ids.push_back(10 * i);
    ASSERT_TRUE(AppendRows(data, kFolder, ids));
    ASSERT_TRUE(AppendRows(data, kFolder - 1, {7, 8}));
    ASSERT_TRUE(AppendRows(data, kFolder + 1, {7, 8}));
    ASSERT_EQ(d4close(data), 0);
  }

  // The table opened with the FLDRUID tag selected; null when it cannot be.
  DATA4* OpenByFolder(const std::string& path) {
    DATA4* data = d4open(&m_cb, path.c_str());
    if (data != nullptr) d4tagSelect(data, d4tag(data, "FLDRUID"));
    return data;
  }

  // Runs `body` in another process, on a handle of its own, and waits for
  // it to end.
  static void InAnotherProcess(const std::string& path, const std::function<bool(DATA4*)>& body) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start([&](platform::ChildChannel&) {
      CODE4 cb;
      if (code4init(&cb) != 0) return 30;
      cb.errOff = 1;
      DATA4* table = d4open(&cb, path.c_str());
      if (table == nullptr) return 31;
      const bool done = body(table);
      d4close(table);
      code4initUndo(&cb);
      return done ? 0 : 32;
    }));
    int status = -1;
    ASSERT_TRUE(child.Wait(60000, &status));
    ASSERT_EQ(status, 0);
  }

  // The MSGIDs the walk of the folder meets from where `data` stands on
  // (the current row excluded) to its end.
  static std::vector<long> WalkOn(DATA4* data) {
    std::vector<long> ids;
    const std::string prefix = Prefix(kFolder);
    for (int rc = d4seekNext(data, prefix.c_str()); rc == 0; rc = d4seekNext(data, prefix.c_str()))
      ids.push_back(f4long(d4field(data, "MSGID")));
    return ids;
  }
};

// Another process changes the folder while a walk is half way: rows added
// beyond the leaf the walk stands on and a row moved out of the folder
// there are seen as they are now; rows added right behind the walk's place
// split its leaf, which the walk gets over without an error, a row twice
// or out of order; every row that stayed is met once.
TEST_F(FolderWalkTest, AWalkSeesAnotherProcesssChangesAheadOfIt) {
  const long rows = 300;
  MakeFolder("walkchange", rows);
  const std::string path = Path("walkchange");
  DATA4* data = OpenByFolder(path);
  ASSERT_NE(data, nullptr);
  const std::string prefix = Prefix(kFolder);
  std::vector<long> met;
  for (int rc = d4seek(data, prefix.c_str()); rc == 0; rc = d4seekNext(data, prefix.c_str())) {
    met.push_back(f4long(d4field(data, "MSGID")));
    if (met.size() == 50) break;
  }
  ASSERT_EQ(met.size(), 50u);
  ASSERT_EQ(met.back(), 500);
  InAnotherProcess(path, [&](DATA4* table) {
    std::vector<long> behind;
    for (long id = 501; id < 510; ++id) behind.push_back(id);
    // Record 250 (MSGID 2500) leaves the folder.
    if (d4go(table, 250) != 0 || d4lock(table, 250) != 0) return false;
    f4assignLong(d4field(table, "FLDRUID"), kFolder + 1);
    if (d4unlock(table) != 0) return false;
    return AppendRows(table, kFolder, behind) && AppendRows(table, kFolder, {2505, 2995, 3005, 3006});
  });
  const std::vector<long> after = WalkOn(data);
  ASSERT_EQ(m_cb.errorCode, 0);
  met.insert(met.end(), after.begin(), after.end());
  for (size_t i = 1; i < met.size(); ++i) ASSERT_LT(met[i - 1], met[i]) << "at " << i;
  std::vector<long> expected;
  for (long i = 51; i <= rows; ++i)
    if (i != 250) expected.push_back(10 * i);
  for (long id : {2505L, 2995L, 3005L, 3006L}) expected.push_back(id);
  std::sort(expected.begin(), expected.end());
  std::vector<long> seen;
  std::copy_if(after.begin(), after.end(), std::back_inserter(seen), [](long id) { return id % 10 == 0 || id > 510; });
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(d4close(data), 0);
  EXPECT_TRUE(Check("walkchange").empty()) << Joined(Check("walkchange"));
}

// A walk takes the rows of a leaf in one read: a row written meanwhile
// through the walk's own opening is read as written, and rows another
// process changes in leaves the walk has not reached yet are read as
// changed.
TEST_F(FolderWalkTest, AWalkReadsRowsWrittenAfterItBegan) {
  const long rows = 300;
  MakeFolder("walkrows", rows);
  const std::string path = Path("walkrows");
  DATA4* data = OpenByFolder(path);
  ASSERT_NE(data, nullptr);
  const std::string prefix = Prefix(kFolder);
  std::map<long, long> boxes;  // MSGID -> BOXID as the walk read it
  for (int rc = d4seek(data, prefix.c_str()); rc == 0; rc = d4seekNext(data, prefix.c_str())) {
    const long id = f4long(d4field(data, "MSGID"));
    boxes[id] = f4long(d4field(data, "BOXID"));
    if (id == 1000) {
      // The next rows, written through the walk's own opening, which then
      // goes back to the walk's row.
      for (long rec : {101L, 102L, 105L}) {
        ASSERT_EQ(d4go(data, rec), 0);
        ASSERT_EQ(d4lock(data, rec), 0);
        f4assignLong(d4field(data, "BOXID"), 70);
        ASSERT_EQ(d4unlock(data), 0);
      }
      ASSERT_EQ(d4go(data, 100), 0);
      // And rows far ahead, by another process.
      InAnotherProcess(path, [&](DATA4* table) {
        for (long rec : {250L, 251L, 290L}) {
          if (d4go(table, rec) != 0 || d4lock(table, rec) != 0) return false;
          f4assignLong(d4field(table, "BOXID"), 80);
          if (d4unlock(table) != 0) return false;
        }
        return true;
      });
    }
  }
  ASSERT_EQ(m_cb.errorCode, 0);
  ASSERT_EQ(boxes.size(), static_cast<size_t>(rows));
  for (const auto& [id, box] : boxes) {
    const long rec = id / 10;
    const long want = (rec == 101 || rec == 102 || rec == 105) ? 70 : (rec == 250 || rec == 251 || rec == 290) ? 80 : 1;
    EXPECT_EQ(box, want) << "MSGID " << id;
  }
  ASSERT_EQ(d4close(data), 0);
}

// Rows a walk read ahead serve that walk alone: a later walk starting in
// the same leaf reads the rows another process changed since as they are
// now (a folder read again after a change must show the change).
TEST_F(FolderWalkTest, ALaterWalkReadsRowsChangedSinceAnEarlierOne) {
  const long rows = 300;
  MakeFolder("walkagain", rows);
  const std::string path = Path("walkagain");
  DATA4* data = OpenByFolder(path);
  ASSERT_NE(data, nullptr);
  const std::string prefix = Prefix(kFolder);
  long met = 0;
  for (int rc = d4seek(data, prefix.c_str()); rc == 0; rc = d4seekNext(data, prefix.c_str())) ++met;
  ASSERT_EQ(met, rows);
  InAnotherProcess(path, [&](DATA4* table) {
    for (long rec : {298L, 299L, 300L}) {
      if (d4go(table, rec) != 0 || d4lock(table, rec) != 0) return false;
      f4assignLong(d4field(table, "BOXID"), 80);
      if (d4unlock(table) != 0) return false;
    }
    return true;
  });
  char from[64];
  std::snprintf(from, sizeof from, "%s%10ld", prefix.c_str(), 2970L);
  std::map<long, long> boxes;  // MSGID -> BOXID as the second walk read it
  for (int rc = d4seek(data, from); rc == 0; rc = d4seekNext(data, prefix.c_str()))
    boxes[f4long(d4field(data, "MSGID"))] = f4long(d4field(data, "BOXID"));
  ASSERT_EQ(m_cb.errorCode, 0);
  const std::map<long, long> expected{{2970, 1}, {2980, 80}, {2990, 80}, {3000, 80}};
  EXPECT_EQ(boxes, expected);
  ASSERT_EQ(d4close(data), 0);
}

// The row a walk stands on leaves the folder through another process: the
// walk goes on at the row after it, none passed over.
TEST_F(FolderWalkTest, AWalkWhoseRowMovedAwayGoesOnAtItsSuccessor) {
  MakeFolder("walkmoved", 60);
  const std::string path = Path("walkmoved");
  DATA4* data = OpenByFolder(path);
  ASSERT_NE(data, nullptr);
  const std::string prefix = Prefix(kFolder);
  for (long at : {100L, 310L, 580L}) {
    SCOPED_TRACE(at);
    int rc = d4seek(data, prefix.c_str());
    while (rc == 0 && f4long(d4field(data, "MSGID")) < at) rc = d4seekNext(data, prefix.c_str());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(f4long(d4field(data, "MSGID")), at);
    const long record = d4recNo(data);
    InAnotherProcess(path, [&](DATA4* table) {
      if (d4go(table, record) != 0 || d4lock(table, record) != 0) return false;
      f4assignLong(d4field(table, "MSGID"), 100000 + at);
      return d4unlock(table) == 0;
    });
    // Dropping the tag's place takes the way a walk takes after another
    // handle's change at a leaf's edge.
    tagFreeAll(data->tagSelected);
    ASSERT_EQ(d4seekNext(data, prefix.c_str()), 0);
    EXPECT_EQ(f4long(d4field(data, "MSGID")), at + 10);
  }
  ASSERT_EQ(d4close(data), 0);
}

// A key whose record the table's count does not show yet (another process
// is half way through an append) is passed over by a walk, which goes on
// to the rows after it, by d4seekNext as by d4skip.
TEST_F(FolderWalkTest, AWalkPassesOverAKeyWhoseRecordIsNotCountedYet) {
  MakeFolder("walkcount", 40);
  const std::string path = Path("walkcount");
  {
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(AppendRows(data, kFolder, {155}));
    ASSERT_EQ(d4close(data), 0);
  }
  // The header's count without the last row, as another engine's append
  // between its keys and its count, or a damaged file, leaves it.
  std::vector<uint8_t> bytes = ReadBytes(path + ".dbf");
  ASSERT_GE(bytes.size(), 8u);
  PutLe32(bytes.data() + 4, GetLe32(bytes.data() + 4) - 1);
  WriteBytes(path + ".dbf", bytes);
  std::vector<long> expected;
  for (long i = 1; i <= 40; ++i) expected.push_back(10 * i);
  const struct {
    const char* name;
    bool bySeek;
  } walks[] = {{"d4seekNext", true}, {"d4skip", false}};
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.name);
    DATA4* data = OpenByFolder(path);
    ASSERT_NE(data, nullptr);
    const std::string prefix = Prefix(kFolder);
    std::vector<long> ids;
    for (int rc = d4seek(data, prefix.c_str()); rc == 0 && f4long(d4field(data, "FLDRUID")) == kFolder;
         rc = walk.bySeek ? d4seekNext(data, prefix.c_str()) : d4skip(data, 1))
      ids.push_back(f4long(d4field(data, "MSGID")));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(m_cb.errorCode, 0);
    ASSERT_EQ(d4close(data), 0);
  }
}

// The record numbers of a folder's entries, read from the index alone,
// are the walk's in the walk's order (over many leaves, other folders'
// rows around them, a key whose record the count does not show yet left
// out), and its rows read in one read are the rows a go reads.
TEST_F(FolderWalkTest, TheEntriesOfAKeyAreTheWalksAndTheirRowsReadAtOnceAreTheRows) {
  MakeFolder("entries", 3000);
  const std::string path = Path("entries");
  {
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(AppendRows(data, kFolder, {5, 30005}));
    ASSERT_EQ(d4close(data), 0);
  }
  std::vector<uint8_t> bytes = ReadBytes(path + ".dbf");
  PutLe32(bytes.data() + 4, GetLe32(bytes.data() + 4) - 1);  // the last row not counted yet
  WriteBytes(path + ".dbf", bytes);
  DATA4* data = OpenByFolder(path);
  ASSERT_NE(data, nullptr);
  const std::string prefix = Prefix(kFolder);
  std::vector<long> walked;
  for (int rc = d4seek(data, prefix.c_str()); rc == 0; rc = d4seekNext(data, prefix.c_str()))
    walked.push_back(d4recNo(data));
  ASSERT_EQ(walked.size(), 3001u) << "the rows of the folder and the one appended first";
  const long standing = d4recNo(data);
  D4RecordList records;
  ASSERT_EQ(d4seekRecords(data, prefix.c_str(), &records), 0);
  EXPECT_EQ(std::vector<long>(records.begin(), records.end()), walked);
  EXPECT_EQ(d4recNo(data), standing) << "the table does not move";
  D4RecordList none = {1};
  ASSERT_EQ(d4seekRecords(data, Prefix(kFolder + 7).c_str(), &none), 0);
  EXPECT_TRUE(none.empty());

  const unsigned width = d4recWidth(data);
  const long count = d4recCount(data);
  std::vector<char> rows(static_cast<size_t>(count + 5) * width);
  EXPECT_EQ(d4readRecords(data, 1, count + 5, rows.data()), count) << "no row past the count";
  EXPECT_EQ(d4readRecords(data, count + 1, 3, rows.data()), 0);
  ASSERT_EQ(d4readRecords(data, 2990, 20, rows.data()), count - 2989);
  for (long r = 2990; r <= count; ++r) {
    std::vector<char> one(width);
    ASSERT_EQ(d4readRecord(data, r, one.data()), 0);
    EXPECT_EQ(std::memcmp(one.data(), rows.data() + static_cast<size_t>(r - 2990) * width, width), 0) << r;
  }
  d4tagSelect(data, nullptr);
  EXPECT_EQ(d4seekRecords(data, prefix.c_str(), &records), r4noTag);
  EXPECT_EQ(m_cb.errorCode, 0);
  ASSERT_EQ(d4close(data), 0);
}

}  // namespace

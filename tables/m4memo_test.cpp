// tables/m4memo_test.cpp - memo blocks, rewrite in place and moved,
// compression, and damaged entries.
#include "tables/m4memo.h"

#include <algorithm>
#include <cstring>

#include "core/common/le_bytes.h"
#include "tables/table_test_util.h"

namespace {

uint32_t BigEndian(const std::vector<uint8_t>& b, size_t at) { return GetBe32(b.data() + at); }

class MemoTest : public TableTest {
 protected:
  void Open(unsigned blockSize) {
    m_cb.memSizeMemo = blockSize;
    m_path = Make("m", {{"ID", 'N', 5, 0, 0}, {"BODY", 'M', 10, 0, 0}});
    m_data = d4open(&m_cb, m_path.c_str());
    ASSERT_NE(m_data, nullptr);
    m_body = d4field(m_data, "BODY");
  }
  void Append(long id, const std::string& body) {
    ASSERT_EQ(d4appendStart(m_data, 0), 0);
    ASSERT_EQ(d4blank(m_data), 0);
    f4assignLong(d4field(m_data, "ID"), id);
    f4memoAssignN(m_body, body.data(), static_cast<unsigned>(body.size()));
    ASSERT_EQ(d4append(m_data), 0);
  }
  std::string Body() { return std::string(f4memoPtr(m_body), f4memoLen(m_body)); }
  // Opens the table as it stands: record `rec`'s memo reads empty with the
  // error `code`, which is then cleared; the table stays open.
  void OpenWhereMemoFails(long rec, int code) {
    error4set(&m_cb, 0);
    m_data = d4open(&m_cb, m_path.c_str());
    ASSERT_NE(m_data, nullptr);
    m_body = d4field(m_data, "BODY");
    ASSERT_EQ(d4go(m_data, rec), 0);
    EXPECT_EQ(f4memoLen(m_body), 0u);
    EXPECT_EQ(m_cb.errorCode, code);
    error4set(&m_cb, 0);
  }
  std::vector<uint8_t> Memo() {
    EXPECT_EQ(d4flush(m_data), 0);
    return ReadBytes(m_path + ".fpt");
  }
  std::string m_path;
  DATA4* m_data = nullptr;
  FIELD4* m_body = nullptr;
};

TEST(MemoBlocks, EntryHeaderAndValueRoundUpToBlocks) {
  struct Case {
    uint64_t len;
    unsigned block;
    uint32_t want;
  };
  const Case cases[] = {{1, 64, 1}, {56, 64, 1}, {57, 64, 2}, {120, 64, 2}, {121, 64, 3}, {200, 512, 1}, {505, 512, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(memo4blocks(c.len, c.block), c.want) << c.len << " in " << c.block;
  }
}

TEST_F(MemoTest, NewFileWithBlockSize64StartsValuesAt512) {
  Open(64);
  std::vector<uint8_t> empty = ReadBytes(m_path + ".fpt");
  ASSERT_EQ(empty.size(), 512u);
  EXPECT_EQ(BigEndian(empty, 0), 8u) << "next free block";
  EXPECT_EQ(empty[6], 0);
  EXPECT_EQ(empty[7], 64);
  Append(1, "hello");
  std::vector<uint8_t> memo = Memo();
  EXPECT_EQ(BigEndian(memo, 512), 1u) << "entry type text";
  EXPECT_EQ(BigEndian(memo, 516), 5u);
  EXPECT_EQ(std::string(memo.begin() + 520, memo.begin() + 525), "hello");
  EXPECT_EQ(memo.size(), 576u);
  EXPECT_EQ(BigEndian(memo, 0), 9u);
  EXPECT_EQ(std::string(f4ptr(m_body), 10), "         8");
}

TEST_F(MemoTest, RewriteKeepsItsBlocksWhenItFitsAndMovesOtherwise) {
  Open(64);
  Append(1, std::string(100, 'a'));  // two blocks
  Append(2, "second");
  ASSERT_EQ(d4go(m_data, 1), 0);
  long first = f4memoBlockNo(m_body);
  f4memoAssign(m_body, std::string(120, 'b').c_str());
  ASSERT_EQ(d4go(m_data, 2), 0);
  ASSERT_EQ(d4go(m_data, 1), 0);
  EXPECT_EQ(f4memoBlockNo(m_body), first) << "fits in place";
  EXPECT_EQ(Body(), std::string(120, 'b'));
  f4memoAssign(m_body, std::string(121, 'c').c_str());
  ASSERT_EQ(d4go(m_data, 2), 0);
  EXPECT_EQ(Body(), "second");
  ASSERT_EQ(d4go(m_data, 1), 0);
  EXPECT_GT(f4memoBlockNo(m_body), first) << "moved to the end";
  EXPECT_EQ(Body(), std::string(121, 'c'));
  std::vector<uint8_t> before = Memo();
  f4memoAssign(m_body, "");
  ASSERT_EQ(d4flush(m_data), 0);
  EXPECT_EQ(std::string(f4ptr(m_body), 10), std::string(10, ' '));
  EXPECT_EQ(Memo(), before) << "an empty value leaves the file alone";
}

TEST_F(MemoTest, CompressionDropsUnusedBlocks) {
  Open(64);
  for (long i = 1; i <= 5; ++i) Append(i, std::string(70 * static_cast<size_t>(i), 'x'));
  for (long i = 1; i <= 5; ++i) {
    ASSERT_EQ(d4go(m_data, i), 0);
    f4memoAssign(m_body, std::string(200 + static_cast<size_t>(i), static_cast<char>('a' + i)).c_str());
  }
  ASSERT_EQ(d4unlock(m_data), 0);
  uint32_t used = 0;
  for (long i = 1; i <= 5; ++i) used += memo4blocks(200 + static_cast<uint64_t>(i), 64);
  ASSERT_EQ(d4memoCompress(m_data), 0);
  ASSERT_EQ(d4unlock(m_data), 0);
  std::vector<uint8_t> memo = Memo();
  EXPECT_EQ(BigEndian(memo, 0), used + 8);
  for (long i = 1; i <= 5; ++i) {
    ASSERT_EQ(d4go(m_data, i), 0);
    EXPECT_EQ(Body(), std::string(200 + static_cast<size_t>(i), static_cast<char>('a' + i)));
  }
}

TEST_F(MemoTest, DamagedEntryLengthIsAnErrorNotAnAllocation) {
  Open(64);
  Append(1, "short value");
  ASSERT_EQ(d4close(m_data), 0);
  std::vector<uint8_t> memo = ReadBytes(m_path + ".fpt");
  const std::pair<const char*, uint32_t> damages[] = {{"huge length", 0xFFFFFFF0u}, {"just past the end", 57}};
  for (const auto& [label, length] : damages) {
    SCOPED_TRACE(label);
    std::vector<uint8_t> bad = memo;
    bad[516] = static_cast<uint8_t>(length >> 24);
    bad[517] = static_cast<uint8_t>(length >> 16);
    bad[518] = static_cast<uint8_t>(length >> 8);
    bad[519] = static_cast<uint8_t>(length);
    WriteBytes(m_path + ".fpt", bad);
    OpenWhereMemoFails(1, e4memoCorrupt);
    if (HasFatalFailure()) return;
    ASSERT_EQ(d4close(m_data), 0);
  }
  // A block number beyond the file is answered the same way.
  WriteBytes(m_path + ".fpt", memo);
  m_data = d4open(&m_cb, m_path.c_str());
  ASSERT_NE(m_data, nullptr);
  ASSERT_EQ(d4go(m_data, 1), 0);
  std::memcpy(f4ptr(d4field(m_data, "BODY")), "     99999", 10);
  EXPECT_EQ(f4memoLen(d4field(m_data, "BODY")), 0u);
  EXPECT_EQ(m_cb.errorCode, e4memoCorrupt);
  error4set(&m_cb, 0);
  d4changed(m_data, 0);
}

// The header page past its first 8 bytes may hold another engine's own
// data: a write never touches it, also when a record's block number is
// damaged into the header page (where zeros look like an empty entry) or
// the next-free number is 0.
TEST_F(MemoTest, WritesLeaveTheHeaderPageAlone) {
  Open(64);
  Append(1, "first");
  ASSERT_EQ(d4close(m_data), 0);
  const std::string memoPath = m_path + ".fpt";
  std::vector<uint8_t> bytes = ReadBytes(memoPath);
  std::fill(bytes.begin() + 8, bytes.begin() + 512, 0x5A);
  std::fill(bytes.begin() + 3 * 64, bytes.begin() + 3 * 64 + 8, 0);
  const struct {
    const char* label;
    const char* field;   // the record's block number
    uint32_t nextFree;   // the header's next-free number
    size_t length;       // of the new value
    uint32_t wantBlock;  // where the new value goes
  } cases[] = {
      {"a block number inside the header page", "         3", 9, 20, 9},
      // Inside the header page, and short of the file's end: past it.
      {"a next-free number of 0", "         8", 0, 100, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> damaged = bytes;
    PutBe32(damaged.data(), c.nextFree);
    WriteBytes(memoPath, damaged);
    m_data = d4open(&m_cb, m_path.c_str());
    ASSERT_NE(m_data, nullptr);
    m_body = d4field(m_data, "BODY");
    ASSERT_EQ(d4go(m_data, 1), 0);
    std::memcpy(f4ptr(m_body), c.field, 10);
    const std::string value(c.length, 'v');
    f4memoAssign(m_body, value.c_str());
    ASSERT_EQ(d4close(m_data), 0);
    const uint32_t blocks = memo4blocks(c.length, 64);
    std::vector<uint8_t> after = ReadBytes(memoPath);
    ASSERT_GE(after.size(), 512u);
    EXPECT_TRUE(std::equal(after.begin() + 8, after.begin() + 512, bytes.begin() + 8))
        << "header page written";
    EXPECT_EQ(BigEndian(after, 0), c.wantBlock + blocks);
    EXPECT_EQ(after.size(), (c.wantBlock + blocks) * 64u) << "the file reaches the new entry's last block";
    m_data = d4open(&m_cb, m_path.c_str());
    ASSERT_NE(m_data, nullptr);
    m_body = d4field(m_data, "BODY");
    ASSERT_EQ(d4go(m_data, 1), 0);
    EXPECT_EQ(f4memoBlockNo(m_body), static_cast<long>(c.wantBlock));
    EXPECT_EQ(Body(), value);
    ASSERT_EQ(d4close(m_data), 0);
  }
  m_data = nullptr;
}

// A header whose next free block points back into the entries (set from
// the file's end to the first entry block): a new value goes past the end,
// never over an older entry; the check names the number and the mend sets
// it past the end, the first form kept first (a refused keep leaves it).
TEST_F(MemoTest, ANextFreeBlockShortOfTheEndNeverHasEntriesWrittenOver) {
  static std::vector<std::string> asked;
  asked.clear();
  static bool keeps = true;
  m_cb.keepFirstForm = [](const char* file, const char* what) {
    asked.push_back(std::string(file) + ": " + what);
    return keeps;
  };
  Open(64);
  Append(1, "first");
  Append(2, std::string(100, 's'));
  Append(3, "third");
  ASSERT_EQ(d4close(m_data), 0);
  const std::string memoPath = m_path + ".fpt";
  std::vector<uint8_t> bytes = ReadBytes(memoPath);
  const uint32_t end = static_cast<uint32_t>(bytes.size() / 64);
  ASSERT_EQ(BigEndian(bytes, 0), end);
  PutBe32(bytes.data(), 8);  // the first entry's block
  WriteBytes(memoPath, bytes);

  m_data = d4open(&m_cb, m_path.c_str());
  ASSERT_NE(m_data, nullptr);
  m_body = d4field(m_data, "BODY");
  Append(4, "fourth");
  EXPECT_EQ(f4memoBlockNo(m_body), static_cast<long>(end)) << "past the end";
  const std::vector<std::string> want = {"first", std::string(100, 's'), "third", "fourth"};
  for (long rec = 1; rec <= 4; ++rec) {
    ASSERT_EQ(d4go(m_data, rec), 0);
    EXPECT_EQ(Body(), want[static_cast<size_t>(rec - 1)]) << "row " << rec;
  }
  ASSERT_EQ(d4close(m_data), 0);

  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "the first form kept" : "the first form refused");
    keeps = keep;
    std::vector<uint8_t> back = ReadBytes(memoPath);
    PutBe32(back.data(), 8);
    WriteBytes(memoPath, back);
    m_data = d4open(&m_cb, m_path.c_str());
    ASSERT_NE(m_data, nullptr);
    std::string said;
    EXPECT_EQ(memo4fileNextFreeMend(m_data->dataFile->memoFile.get(), false, &said), 1);
    EXPECT_NE(said.find("next free block 8 lies inside the file"), std::string::npos) << said;
    asked.clear();
    EXPECT_EQ(memo4fileNextFreeMend(m_data->dataFile->memoFile.get(), true, &said), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find(".dbf: its header's next free block 8 set to"), std::string::npos) << asked[0];
    EXPECT_EQ(BigEndian(ReadBytes(memoPath), 0), keep ? end + 1 : 8u);
    EXPECT_EQ(memo4fileNextFreeMend(m_data->dataFile->memoFile.get(), false, &said), keep ? 0 : 1);
    ASSERT_EQ(d4close(m_data), 0);
  }
  m_data = nullptr;
  m_cb.keepFirstForm = nullptr;
}

// A header that lost its memo mark (the version byte's bit 0x80, or in the
// 0x30 layout table flag 0x02) opens without its memo file, and every memo
// read then fails: the check tells it from the memo fields, the mend on a
// table held whole writes the mark back and opens the memo file, and every
// memo reads again, also after reopening. A sound header passes both.
TEST_F(MemoTest, AHeaderThatLostItsMemoMarkIsFoundAndMended) {
  const struct {
    const char* name;
    int compatibility;
    size_t at;         // the header byte that holds the mark
    uint8_t mark;      // the bit of it
    uint8_t written;   // the byte as created
  } cases[] = {
      {"FoxPro layout", 25, 0, 0x80, 0xF5},
      {"0x30 layout", 30, 28, 0x02, 0x02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_path = Make(std::string("mark") + std::to_string(c.compatibility), {{"ID", 'N', 5, 0, 0}, {"BODY", 'M', 10, 0, 0}},
                  c.compatibility);
    m_data = d4open(&m_cb, m_path.c_str());
    ASSERT_NE(m_data, nullptr);
    m_body = d4field(m_data, "BODY");
    for (long id = 1; id <= 3; ++id) Append(id, "memo of " + std::to_string(id));
    std::string why = "?";
    EXPECT_EQ(d4memoMarkCheck(m_data, &why), 0);
    EXPECT_EQ(why, "");
    ASSERT_EQ(d4close(m_data), 0);
    std::vector<uint8_t> bytes = ReadBytes(m_path + ".dbf");
    ASSERT_EQ(bytes[c.at], c.written);
    bytes[c.at] = static_cast<uint8_t>(bytes[c.at] & ~c.mark);
    WriteBytes(m_path + ".dbf", bytes);

    // Shared, as any opening: the memos no longer read; the check says why.
    OpenWhereMemoFails(2, e4notMemo);
    if (HasFatalFailure()) return;
    EXPECT_EQ(d4memoMarkCheck(m_data, &why), 1);
    EXPECT_NE(why.find("lacks the memo mark"), std::string::npos) << why;
    std::string said;
    EXPECT_LT(d4memoMarkMend(m_data, &said), 0) << "only on a table held whole";
    error4set(&m_cb, 0);
    EXPECT_EQ(ReadBytes(m_path + ".dbf")[c.at], bytes[c.at]);
    ASSERT_EQ(d4lockFile(m_data), 0);
    EXPECT_EQ(d4memoMarkMend(m_data, &said), 1);
    EXPECT_NE(said.find("written as"), std::string::npos) << said;
    ASSERT_EQ(d4unlock(m_data), 0);
    EXPECT_EQ(d4memoMarkMend(m_data, &said), 0) << "nothing left to mend";
    for (long id = 1; id <= 3; ++id) {
      ASSERT_EQ(d4go(m_data, id), 0);
      EXPECT_EQ(Body(), "memo of " + std::to_string(id));
    }
    EXPECT_EQ(m_cb.errorCode, 0);
    ASSERT_EQ(d4close(m_data), 0);
    EXPECT_EQ(ReadBytes(m_path + ".dbf")[c.at], c.written);
    m_data = d4open(&m_cb, m_path.c_str());
    ASSERT_NE(m_data, nullptr);
    m_body = d4field(m_data, "BODY");
    EXPECT_EQ(d4memoMarkCheck(m_data, &why), 0) << why;
    ASSERT_EQ(d4go(m_data, 3), 0);
    EXPECT_EQ(Body(), "memo of 3");
    ASSERT_EQ(d4close(m_data), 0);
  }
  m_data = nullptr;
}

TEST_F(MemoTest, AppendStartCanCopyTheMemoIntoANewEntry) {
  Open(512);
  Append(1, "shared?");
  ASSERT_EQ(d4go(m_data, 1), 0);
  ASSERT_EQ(d4appendStart(m_data, 1), 0);
  ASSERT_EQ(d4append(m_data), 0);
  long second = f4memoBlockNo(m_body);
  ASSERT_EQ(d4go(m_data, 1), 0);
  EXPECT_NE(f4memoBlockNo(m_body), second) << "each record has its own entry";
  f4memoAssign(m_body, "changed");
  ASSERT_EQ(d4go(m_data, 2), 0);
  EXPECT_EQ(Body(), "shared?");
}

}  // namespace

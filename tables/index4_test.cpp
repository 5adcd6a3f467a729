// tables/index4_test.cpp - compound index files: blocks, tags, rebuild.
// The tag code is held against an in-memory ordered multiset, and the
// checker (an independent walk of the file) runs after every batch.
#include "core/common/le_bytes.h"
#include "tables/index4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <chrono>
#include <set>
#include <thread>

#include "platform/process.h"
#include "tables/b4block.h"
#include "tables/cdx_check.h"
#include "tables/error4.h"
#include "tables/index4_internal.h"
#include "tables/sort4.h"

#include <unistd.h>

namespace {

using Entry = std::pair<std::string, uint32_t>;

// The entries a test has put into a tag, in order, and as a list to pick
// one at random from.
struct TagEntries {
  std::set<Entry> model;
  std::vector<Entry> present;
  std::set<Entry> before;  // the model as a change under way began

  // Adds the entry to the tag and the model: tagAdd's result.
  int Add(TAG4* tag, const Entry& e) {
    int rc = tagAdd(tag, e.first.data(), e.second, 0);
    if (rc == 0 && model.insert(e).second) present.push_back(e);
    return rc;
  }
  // Removes an entry picked at random from the tag and the model:
  // tagRemoveKey's result.
  int RemoveRandom(TAG4* tag, std::mt19937& random) {
    size_t at = random() % present.size();
    Entry e = present[at];
    present[at] = present.back();
    present.pop_back();
    model.erase(e);
    return tagRemoveKey(tag, e.first.data(), e.second);
  }
};

std::string TempPath(const std::string& name) {
  static int counter = 0;
  // Each test runs in a process of its own, side by side with the others.
  return testing::TempDir() + "/i4_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name;
}

I4RAWTAG RawTag(const std::string& name, int keyLength, char type, int unique = 0) {
  return I4RAWTAG{name, keyLength, type, unique, false, "KEY", ""};
}

std::unique_ptr<INDEX4> Create(const std::string& path, const std::vector<I4RAWTAG>& tags, int accessMode,
                               uint32_t blockSize = 512) {
  int rc = 0;
  auto index = I4CreateRaw(I4PlatformIo(path, true, false), tags, accessMode, &rc, blockSize);
  EXPECT_EQ(rc, 0);
  return index;
}

std::unique_ptr<INDEX4> Open(const std::string& path, int accessMode, char type = 'C') {
  int rc = 0;
  auto index = I4OpenRaw(I4PlatformIo(path, false, false), accessMode, &rc,
                         [type](const TAG4&) { return type; });
  EXPECT_EQ(rc, 0);
  return index;
}

std::vector<std::string> Check(const std::string& path, long records, char type) {
  CDX4CHECKOPTIONS options;
  options.recordCount = records;
  options.keyTypes["T"] = type;
  options.keyTypes["A"] = type;
  options.keyTypes["B"] = type;
  CDX4CHECKREPORT report;
  CdxCheck(path, options, &report);
  return report.faults;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::vector<Entry> Collect(TAG4* tag) {
  std::vector<Entry> all;
  EXPECT_EQ(tagCollect(tag, &all), 0);
  return all;
}

// Keys shaped like the store's: numbers as right-aligned text, long
// composite keys with a shared prefix, binary doubles.
struct KeyMaker {
  int keyLength;
  char type;
  std::string Make(uint32_t value) const {
    std::string key(keyLength, type == 'C' ? ' ' : '\0');
    if (type != 'C') {
      for (int i = 0; i < 4 && i < keyLength; ++i) key[i] = static_cast<char>(value >> (24 - 8 * i));
      return key;
    }
    char text[64];
    if (keyLength >= 60) {
      int n = std::snprintf(text, sizeof text, "%20u%20u", value % 37, value);
      key.replace(0, n, text, n);
      std::string address = "user" + std::to_string(value % 97) + "@example.org";
      key.replace(40, std::min<size_t>(address.size(), keyLength - 40), address);
    } else {
      int n = std::snprintf(text, sizeof text, "%*u", std::min(keyLength, 20), value % 100000);
      key.replace(0, std::min(n, keyLength), text, std::min(n, keyLength));
      if (value % 5 == 0) key.replace(0, 1, "A");  // some keys leave the common prefix
    }
    return key;
  }
};

// ---- block format ----

TEST(B4Block, NewLeafWidths) {
  struct Case {
    int keyLength;
    uint32_t records;
    int recBits, dupBits, bytes;
    uint32_t recMask;
    uint8_t dupMask;
  };
  const Case cases[] = {
      {10, 100, 16, 4, 3, 0xFFFF, 0x0F},       {10, 0, 16, 4, 3, 0xFFFF, 0x0F},
      {10, 100000, 24, 4, 4, 0xFFFFFF, 0x0F},  {240, 100, 16, 8, 4, 0xFFFF, 0xFF},
      {20, 5000, 22, 5, 4, 0x3FFFFF, 0x1F},    {178, 100000, 24, 8, 5, 0xFFFFFF, 0xFF},
      {8, 1u << 31, 32, 4, 5, 0xFFFFFFFF, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key length " + std::to_string(c.keyLength) + ", records " + std::to_string(c.records));
    b4::LeafWidths w = b4::B4NewWidths(c.keyLength, c.records);
    EXPECT_EQ(w.recBits, c.recBits);
    EXPECT_EQ(w.dupBits, c.dupBits);
    EXPECT_EQ(w.trailBits, c.dupBits);
    EXPECT_EQ(w.bytes, c.bytes);
    EXPECT_EQ(w.recMask, c.recMask);
    EXPECT_EQ(w.dupMask, c.dupMask);
    EXPECT_EQ(w.trailMask, c.dupMask);
  }
}

// Leaf image of ABC, ABD, ABE (key length 4, blank pad), byte for byte.
TEST(B4Block, LeafImageIsCompressedAsLaidDown) {
  b4::KeyShape shape{4, 512, ' ', true};
  b4::B4NODE leaf;
  leaf.widths = b4::B4NewWidths(4, 100);
  leaf.Insert(0, "ABC ", 4, 7, 0);
  leaf.Insert(1, "ABD ", 4, 8, 0);
  leaf.Insert(2, "ABE ", 4, 300, 0);
  ASSERT_TRUE(b4::B4Fits(shape, leaf));
  std::vector<uint8_t> image(512);
  ASSERT_TRUE(b4::B4Encode(shape, leaf, image.data()));
  EXPECT_EQ(GetLe16(&image[0]), 3);  // root leaf
  EXPECT_EQ(GetLe16(&image[2]), 3);
  EXPECT_EQ(GetLe32(&image[4]), b4::kNone);
  EXPECT_EQ(GetLe32(&image[8]), b4::kNone);
  // widths: 16 record bits, 3 duplicate bits, 3 trailing bits, 3 bytes.
  EXPECT_EQ(image[20], 18);
  EXPECT_EQ(image[21], 3);
  EXPECT_EQ(image[22], 3);
  EXPECT_EQ(image[23], 3);
  // entry 0: record 7, dup 0, trail 1; entry 2: record 300, dup 2, trail 1.
  auto entry = [&](int i) { return image[24 + 3 * i] | (image[25 + 3 * i] << 8) | (image[26 + 3 * i] << 16); };
  EXPECT_EQ(entry(0), 7 | (0 << 18) | (1 << 21));
  EXPECT_EQ(entry(2), 300 | (2 << 18) | (1 << 21));
  // stored bytes from the end: "ABC", then "D", then "E".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[509]), 3), "ABC");
  EXPECT_EQ(image[508], 'D');
  EXPECT_EQ(image[507], 'E');
  EXPECT_EQ(GetLe16(&image[12]), 507 - (24 + 9));
  b4::B4NODE back;
  ASSERT_EQ(b4::B4Decode(shape, image.data(), 1024, back, nullptr), 0);
  EXPECT_EQ(back.keys, leaf.keys);
  EXPECT_EQ(back.recs, leaf.recs);
}

// Damaged blocks give e4index with a reason and never read outside.
TEST(B4Block, DamagedBlocksAreRefused) {
  b4::KeyShape shape{10, 512, ' ', true};
  b4::B4NODE leaf;
  leaf.widths = b4::B4NewWidths(10, 1000);
  for (int i = 0; i < 20; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "KEY%07d", i % 10000000);
    leaf.Insert(i, key, 10, i + 1, 0);
  }
  ASSERT_TRUE(b4::B4Fits(shape, leaf));
  std::vector<uint8_t> good(512);
  ASSERT_TRUE(b4::B4Encode(shape, leaf, good.data()));
  struct Case {
    const char* name;
    int offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"attribute", 0, {7, 0}},
      {"key count beyond the block", 2, {0xFF, 0x7F}},
      {"key count one too many", 2, {21, 0}},
      {"bytes per entry zero", 23, {0}},
      {"bytes per entry huge", 23, {200}},
      {"record mask disagrees", 14, {0x0F, 0, 0, 0}},
      {"duplicate count of first entry", 26, {0xFF}},
      {"free bytes disagree", 12, {0, 0}},
      {"widths too narrow", 21, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = good;
    std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + c.offset);
    b4::B4NODE node;
    std::string why;
    EXPECT_EQ(b4::B4Decode(shape, image.data(), 1024, node, &why), e4index);
    EXPECT_FALSE(why.empty());
  }
  b4::KeyShape interiorShape{10, 512, ' ', true};
  std::vector<uint8_t> interior(512, 0);
  PutLe16(&interior[2], 40);  // more entries than fit
  b4::B4NODE node;
  EXPECT_EQ(b4::B4Decode(interiorShape, interior.data(), 1024, node, nullptr), e4index);
}

// ---- the tag against an ordered multiset ----

struct ShapeCase {
  const char* name;
  int keyLength;
  char type;
  int accessMode;  // 1 exclusive, 0 shared (changes under the lock)
};

class TagModel : public testing::TestWithParam<ShapeCase> {};

TEST_P(TagModel, RandomAddsAndRemovesMatchAMultiset) {
  const ShapeCase& c = GetParam();
  const std::string path = TempPath("model.cdx");
  auto index = Create(path, {RawTag("T", c.keyLength, c.type)}, c.accessMode);
  ASSERT_NE(index, nullptr);
  const uint32_t records = 60000;
  index->recordCount = [] { return records; };
  TAG4* tag = index->tags[0].get();
  KeyMaker maker{c.keyLength, c.type};
  TagEntries entries;
  const std::set<Entry>& model = entries.model;
  std::mt19937 random(1234);
  const int batches = c.keyLength > 100 ? 6 : 10;
  for (int batch = 0; batch < batches; ++batch) {
    if (c.accessMode == 0) {
      ASSERT_EQ(i4lock(index.get()), 0);
    }
    bool isGrowing = batch < batches / 2 + 1;
    for (int op = 0; op < 400; ++op) {
      bool add = entries.present.empty() || (random() % 100) < (isGrowing ? 75u : 30u);
      if (add) {
        uint32_t rec = 1 + random() % records;
        std::string key = maker.Make(random() % 3000);  // many equal keys
        ASSERT_EQ(entries.Add(tag, Entry{key, rec}), 0);
      } else {
        ASSERT_EQ(entries.RemoveRandom(tag, random), 0);
      }
    }
    // A removal of an entry that is not there changes nothing.
    std::string absent = maker.Make(999999);
    EXPECT_EQ(tagRemoveKey(tag, absent.data(), 1), r4entry);
    if (c.accessMode == 0) {
      ASSERT_EQ(i4unlock(index.get()), 0);
    } else {
      ASSERT_EQ(I4Flush(index.get()), 0);
    }
    std::vector<Entry> want(model.begin(), model.end());
    ASSERT_EQ(Collect(tag), want) << "batch " << batch;
    auto faults = Check(path, records, c.type);
    ASSERT_TRUE(faults.empty()) << "batch " << batch << "\n" << Joined(faults);
  }
  // Seeks land on the first entry of a key, or after it.
  for (int probe = 0; probe < 200; ++probe) {
    std::string key = maker.Make(random() % 3100);
    auto it = model.lower_bound(Entry{key, 0});
    int rc = tagSeek(tag, key.data(), c.keyLength);
    if (it == model.end()) {
      EXPECT_EQ(rc, r4after);
      EXPECT_TRUE(tagEof(tag));
    } else {
      EXPECT_EQ(rc, it->first == key ? 0 : r4after);
      EXPECT_EQ(tagRecNo(tag), static_cast<long>(it->second));
    }
  }
  // A fresh handle reads the same sequence from the file.
  index.reset();
  auto again = Open(path, c.accessMode, c.type);
  ASSERT_NE(again, nullptr);
  std::vector<Entry> want(model.begin(), model.end());
  EXPECT_EQ(Collect(again->tags[0].get()), want);
}

INSTANTIATE_TEST_SUITE_P(StoreShapes, TagModel,
                         testing::Values(ShapeCase{"Short10", 10, 'C', 1}, ShapeCase{"MsgId20", 20, 'C', 1},
                                         ShapeCase{"Numeric8", 8, 'N', 1}, ShapeCase{"Hierarchy178", 178, 'C', 1},
                                         ShapeCase{"Long240", 240, 'C', 1}, ShapeCase{"SharedMsgId20", 20, 'C', 0},
                                         ShapeCase{"SharedHierarchy178", 178, 'C', 0}),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// ---- how full the blocks stay ----

CDX4TAGSHAPE ShapeOf(const std::string& path, long records) {
  CDX4CHECKOPTIONS options;
  options.recordCount = records;
  CDX4CHECKREPORT report;
  EXPECT_EQ(CdxCheck(path, options, &report), 0) << Joined(report.faults);
  return report.shapes["T"];
}

// How full the blocks are (bytes of the leaves, entries of the interior
// blocks) after inserting keys in each order, for a short key (a message id
// as text) and a long composite key (the store's hierarchy: box, folder
// number, address, state), in an exclusive and a shared file.
TEST(Tag4, SplitsKeepBlocksFullForEveryInsertOrder) {
  enum class Order { Ascending, Descending, Random };
  struct Case {
    const char* name;
    Order order;
    int keyLength;
    int accessMode;
    double minFill;
  };
  const Case cases[] = {
      {"ascending, key 20", Order::Ascending, 20, 1, 2.0 / 3},
      {"descending, key 20", Order::Descending, 20, 1, 2.0 / 3},
      {"random, key 20", Order::Random, 20, 1, 0.5},
      {"ascending, key 178, shared", Order::Ascending, 178, 0, 2.0 / 3},
      {"descending, key 178, shared", Order::Descending, 178, 0, 2.0 / 3},
      {"random, key 178, shared", Order::Random, 178, 0, 0.5},
  };
  const uint32_t count = 3000;
  auto keyOf = [](uint32_t value, int keyLength) {
    char text[64];
    std::snprintf(text, sizeof text, "%20u%20u", value / 40, value);
    std::string key(keyLength, ' ');
    if (keyLength <= 20) return key.replace(0, keyLength, text + 20, keyLength);
    key.replace(0, 40, text, 40);
    std::string address = "user" + std::to_string(value / 40) + "." + std::to_string(value % 997) + "@example.org";
    key.replace(40, address.size(), address);
    return key.replace(keyLength - 1, 1, 1, static_cast<char>('0' + value % 8));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("fill.cdx");
    auto index = Create(path, {RawTag("T", c.keyLength, 'C')}, c.accessMode);
    ASSERT_NE(index, nullptr);
    index->recordCount = [] { return count; };
    TAG4* tag = index->tags[0].get();
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = c.order == Order::Descending ? count - i : i + 1;
    if (c.order == Order::Random) std::shuffle(order.begin(), order.end(), std::mt19937(5));
    if (c.accessMode == 0) {
      ASSERT_EQ(i4lock(index.get()), 0);
    }
    for (uint32_t value : order) ASSERT_EQ(tagAdd(tag, keyOf(value, c.keyLength).data(), value, 0), 0);
    ASSERT_EQ(c.accessMode == 0 ? i4unlock(index.get()) : I4Flush(index.get()), 0);
    CDX4TAGSHAPE shape = ShapeOf(path, count);
    EXPECT_EQ(shape.keys, count);
    EXPECT_GT(shape.LeafFill(), c.minFill) << shape.KeysPerLeaf() << " keys per leaf";
    EXPECT_GT(shape.InteriorFill(), c.minFill) << shape.interior << " interior blocks";
  }
}

// Removals that leave blocks under half full merge them with a neighbour
// or even them out, and a root left with one child gives way to it: the
// blocks stay at least half full and the tree as shallow as its keys need.
TEST(Tag4, RemovalsMergeBlocksLeftUnderHalfFull) {
  struct Case {
    const char* name;
    int keyLength;
    int accessMode;
    std::function<bool(uint32_t)> removes;  // by insertion number
  };
  std::mt19937 random(9);
  std::vector<bool> coin(6001);
  for (size_t i = 0; i < coin.size(); ++i) coin[i] = random() % 5 != 0;
  const Case cases[] = {
      {"four in five at random, key 20", 20, 1, [&](uint32_t i) { return coin[i]; }},
      {"all but every tenth, key 30, shared", 30, 0, [](uint32_t i) { return i % 10 != 0; }},
      {"the first 98 in 100, key 178", 178, 1, [](uint32_t i) { return i <= 5880; }},
  };
  const uint32_t count = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("merge.cdx");
    auto index = Create(path, {RawTag("T", c.keyLength, 'C')}, c.accessMode);
    ASSERT_NE(index, nullptr);
    index->recordCount = [] { return count; };
    TAG4* tag = index->tags[0].get();
    KeyMaker maker{c.keyLength, 'C'};
    std::set<Entry> model;
    if (c.accessMode == 0) {
      ASSERT_EQ(i4lock(index.get()), 0);
    }
    for (uint32_t i = 1; i <= count; ++i) {
      std::string key = maker.Make(i * 7919 % 100003);
      ASSERT_EQ(tagAdd(tag, key.data(), i, 0), 0);
      model.insert({key, i});
    }
    ASSERT_EQ(c.accessMode == 0 ? i4unlock(index.get()) : I4Flush(index.get()), 0);
    const CDX4TAGSHAPE full = ShapeOf(path, count);
    if (c.accessMode == 0) {
      ASSERT_EQ(i4lock(index.get()), 0);
    }
    for (uint32_t i = 1; i <= count; ++i) {
      if (!c.removes(i)) continue;
      std::string key = maker.Make(i * 7919 % 100003);
      ASSERT_EQ(tagRemoveKey(tag, key.data(), i), 0);
      model.erase({key, i});
    }
    ASSERT_EQ(c.accessMode == 0 ? i4unlock(index.get()) : I4Flush(index.get()), 0);
    const CDX4TAGSHAPE thinned = ShapeOf(path, count);
    EXPECT_EQ(Collect(tag), std::vector<Entry>(model.begin(), model.end()));
    EXPECT_GT(thinned.LeafFill(), 0.5) << thinned.leaves << " leaves for " << thinned.keys << " keys";
    if (thinned.interior > 1) {
      EXPECT_GT(thinned.InteriorFill(), 0.5) << thinned.interior << " interior blocks";
    }
    EXPECT_LT(thinned.leaves * 2, full.leaves);
    EXPECT_LE(thinned.depth, full.depth);
  }
}

// ---- unique codes, duplicates, seeks ----

TEST(Tag4, UniqueCodesDecideWhatADuplicateDoes) {
  struct Case {
    int code;
    uint8_t options;
    int second;  // result of adding the key again for another record
    size_t keys;
  };
  const Case cases[] = {
      {0, 0x60, 0, 2}, {r4unique, 0x61, r4unique, 1}, {r4uniqueContinue, 0x61, r4uniqueContinue, 1},
      {e4unique, 0x61, e4unique, 1}, {kTag4CandidateContinue, 0x64, r4unique, 1}, {e4candidate, 0x64, e4unique, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("unique code " + std::to_string(c.code));
    auto index = Create(TempPath("unique.cdx"), {RawTag("T", 10, 'C', c.code)}, 1);
    ASSERT_NE(index, nullptr);
    TAG4* tag = index->tags[0].get();
    EXPECT_EQ(tag->header.options, c.options);
    ASSERT_EQ(tagAdd(tag, "SAME      ", 1, tag->AddCode()), 0);
    EXPECT_EQ(tagAdd(tag, "SAME      ", 2, tag->AddCode()), c.second);
    EXPECT_EQ(Collect(tag).size(), c.keys);
  }
}

TEST(Tag4, EqualKeysKeepRecordOrder) {
  auto index = Create(TempPath("equal.cdx"), {RawTag("T", 10, 'C')}, 1);
  TAG4* tag = index->tags[0].get();
  for (uint32_t rec : {5u, 3u, 9u}) ASSERT_EQ(tagAdd(tag, "KEY       ", rec, 0), 0);
  std::vector<Entry> want{{"KEY       ", 3}, {"KEY       ", 5}, {"KEY       ", 9}};
  EXPECT_EQ(Collect(tag), want);
}

TEST(Tag4, SeekComparesOverTheGivenLength) {
  auto index = Create(TempPath("seek.cdx"), {RawTag("T", 3, 'C')}, 1);
  TAG4* tag = index->tags[0].get();
  ASSERT_EQ(tagAdd(tag, "ABC", 1, 0), 0);
  ASSERT_EQ(tagAdd(tag, "ABD", 2, 0), 0);
  struct Case {
    const char* key;
    int length;
    int result;
    long rec;
  };
  const Case cases[] = {{"AB", 2, 0, 1}, {"AB ", 3, r4after, 1}, {"ABD", 3, 0, 2}, {"ABE", 3, r4after, -1}, {"A", 1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("seek \"") + c.key + "\"");
    EXPECT_EQ(tagSeek(tag, c.key, c.length), c.result);
    EXPECT_EQ(tagRecNo(tag), c.rec);
  }
  // Removing the only keys leaves an empty root leaf; a seek then is past the end.
  ASSERT_EQ(tagRemoveKey(tag, "ABC", 1), 0);
  ASSERT_EQ(tagRemoveKey(tag, "ABD", 2), 0);
  EXPECT_EQ(tagSeek(tag, "ABC", 3), r4after);
  EXPECT_TRUE(tagEof(tag));
}

TEST(Tag4, DescendingTagRunsFromTheLastKey) {
  I4RAWTAG spec = RawTag("T", 3, 'C');
  spec.descending = true;
  auto index = Create(TempPath("descend.cdx"), {spec}, 1);
  TAG4* tag = index->tags[0].get();
  const char* keys[] = {"AAA", "BBB", "CCC", "DDD"};
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(tagAdd(tag, keys[i], i + 1, 0), 0);
  ASSERT_EQ(tagTop(tag), 0);
  EXPECT_EQ(tagRecNo(tag), 4);
  ASSERT_EQ(tagBottom(tag), 0);
  EXPECT_EQ(tagRecNo(tag), 1);
  EXPECT_EQ(tagSeek(tag, "CCC", 3), 0);
  EXPECT_EQ(tagRecNo(tag), 3);
  EXPECT_EQ(tagSeek(tag, "BZ", 2), r4after);  // the next key in descending order
  EXPECT_EQ(tagRecNo(tag), 2);
}

// ---- leaf re-encoding when a neighbour's shared prefix changes ----

std::vector<int> LeafDupCounts(const std::string& path, TAG4* tag) {
  auto io = I4PlatformIo(path, false, false, true);
  std::vector<uint8_t> image(512);
  EXPECT_TRUE(io->Read(static_cast<uint64_t>(tag->header.root), image.data(), 512));
  std::vector<int> dups;
  int count = GetLe16(&image[2]);
  int recBits = image[20], dupMask = image[18], bytes = image[23];
  for (int i = 0; i < count; ++i) {
    uint64_t v = 0;
    for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | image[24 + i * bytes + b];
    dups.push_back(static_cast<int>((v >> recBits) & dupMask));
  }
  return dups;
}

TEST(Tag4, RemovalReencodesTheNextKey) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<int> dupsBefore;
    std::vector<int> dupsAfter;  // after removing the middle key
  };
  const Case cases[] = {
      {{"ABC", "ABD", "ABE"}, {0, 2, 2}, {0, 2}},
      {{"ABC", "ABD", "AXE"}, {0, 2, 1}, {0, 1}},
      {{"A  ", "AB ", "ABC"}, {0, 1, 2}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys[0] + "," + c.keys[1] + "," + c.keys[2]);
    std::string path = TempPath("reencode.cdx");
    auto index = Create(path, {RawTag("T", 3, 'C')}, 1);
    TAG4* tag = index->tags[0].get();
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(tagAdd(tag, c.keys[i].data(), i + 1, 0), 0);
    ASSERT_EQ(I4Flush(index.get()), 0);
    EXPECT_EQ(LeafDupCounts(path, tag), c.dupsBefore);
    ASSERT_EQ(tagRemoveKey(tag, c.keys[1].data(), 2), 0);
    ASSERT_EQ(I4Flush(index.get()), 0);
    EXPECT_EQ(LeafDupCounts(path, tag), c.dupsAfter);
    std::vector<Entry> want{{c.keys[0], 1}, {c.keys[2], 3}};
    auto reopened = Open(path, 1);
    EXPECT_EQ(Collect(reopened->tags[0].get()), want);
  }
}

// ---- several handles ----

TEST(Tag4, RootSplitKeepsTheRootWhereOtherHandlesLook) {
  struct Case {
    int accessMode;
    bool rootStays;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE("access mode " + std::to_string(c.accessMode));
    std::string path = TempPath("rootsplit.cdx");
    auto writer = Create(path, {RawTag("T", 20, 'C')}, c.accessMode);
    TAG4* tag = writer->tags[0].get();
    const uint32_t root = tag->header.root;
    auto reader = Open(path, 0);
    TAG4* readTag = reader->tags[0].get();
    EXPECT_TRUE(Collect(readTag).empty());
    KeyMaker maker{20, 'C'};
    std::vector<Entry> want;
    if (c.accessMode == 0) {
      ASSERT_EQ(i4lock(writer.get()), 0);
    }
    for (uint32_t i = 1; i <= 800; ++i) {
      std::string key = maker.Make(i * 13);
      ASSERT_EQ(tagAdd(tag, key.data(), i, 0), 0);
      want.emplace_back(key, i);
    }
    ASSERT_EQ(c.accessMode == 0 ? i4unlock(writer.get()) : I4Flush(writer.get()), 0);
    EXPECT_EQ(tag->header.root == root, c.rootStays);
    std::sort(want.begin(), want.end());
    // The reader learns of the change through the header's counter.
    EXPECT_EQ(i4versionCheck(reader.get(), 1, 0), 1);
    EXPECT_EQ(i4versionCheck(reader.get(), 1, 0), 0);
    EXPECT_EQ(Collect(readTag), want);
    EXPECT_TRUE(Check(path, 1000, 'C').empty()) << Joined(Check(path, 1000, 'C'));
  }
}

// Two handles of one shared file take turns changing it: each learns of
// the other's blocks, free list and end of file, so no block is handed out
// twice and the tree stays whole.
TEST(Tag4, HandlesTakingTurnsKeepOneSoundTree) {
  const std::string path = TempPath("turns.cdx");
  auto first = Create(path, {RawTag("T", 30, 'C')}, 0);
  ASSERT_NE(first, nullptr);
  auto second = Open(path, 0);
  ASSERT_NE(second, nullptr);
  INDEX4* handles[] = {first.get(), second.get()};
  for (INDEX4* index : handles) index->recordCount = [] { return 50000u; };
  KeyMaker maker{30, 'C'};
  TagEntries entries;
  std::mt19937 random(31);
  for (int turn = 0; turn < 24; ++turn) {
    INDEX4* index = handles[turn % 2];
    TAG4* tag = index->tags[0].get();
    ASSERT_EQ(i4lock(index), 0);
    for (int op = 0; op < 150; ++op) {
      if (entries.present.empty() || random() % 100 < (turn < 12 ? 80u : 35u)) {
        Entry e{maker.Make(random() % 4000), static_cast<uint32_t>(1 + random() % 50000)};
        ASSERT_EQ(entries.Add(tag, e), 0);
      } else {
        ASSERT_EQ(entries.RemoveRandom(tag, random), 0);
      }
    }
    ASSERT_EQ(i4unlock(index), 0);
    auto faults = Check(path, 50000, 'C');
    ASSERT_TRUE(faults.empty()) << "turn " << turn << "\n" << Joined(faults);
  }
  const std::vector<Entry> want(entries.model.begin(), entries.model.end());
  for (INDEX4* index : handles) {
    EXPECT_EQ(i4versionCheck(index, 0, 0) >= 0, true);
    EXPECT_EQ(Collect(index->tags[0].get()), want);
  }
}

// A reader that cached a tag keeps seeking through its cached interior
// blocks after another handle changed the file, reading again only the
// leaf it lands on; whatever the change did to the tree (keys at the right
// end, splits in the middle, removals that merge and free blocks, a
// rebuild that lays every block out anew), it finds every entry and places
// every other key where the tag has it.
TEST(Tag4, ReaderAfterAChangeReadsTheLeafAndFindsEveryKey) {
  const std::string path = TempPath("route.cdx");
  auto writer = Create(path, {RawTag("A", 20, 'C'), RawTag("B", 20, 'C')}, 0);
  ASSERT_NE(writer, nullptr);
  auto reader = Open(path, 0);
  ASSERT_NE(reader, nullptr);
  for (INDEX4* index : {writer.get(), reader.get()}) index->recordCount = [] { return 100000u; };
  TAG4* tag = writer->tags[0].get();
  TAG4* other = writer->tags[1].get();
  TAG4* seen = reader->tags[0].get();
  KeyMaker maker{20, 'C'};
  std::mt19937 random(41);
  TagEntries entries;
  uint32_t next = 1;
  auto scatter = [&](int count) {
    for (int i = 0; i < count; ++i) {
      Entry e{maker.Make(random() % 60000), next++};
      if (entries.Add(tag, e) != 0) return false;
      if (tagAdd(other, e.first.data(), e.second + 1, 0) != 0) return false;
    }
    return true;
  };
  ASSERT_EQ(i4lock(writer.get()), 0);
  ASSERT_TRUE(scatter(3000));
  ASSERT_EQ(i4unlock(writer.get()), 0);
  // The reader's checks: every entry found, and keys between them placed
  // on the next entry (or past the end).
  auto readerFindsAll = [&]() {
    for (int i = 0; i < 1000; ++i) {
      std::string key = maker.Make(random() % 100000);
      auto want = entries.model.lower_bound(Entry{key, 0});
      int rc = tagSeek(seen, key.data(), 20);
      if (want == entries.model.end()) {
        ASSERT_EQ(rc, r4after);
        ASSERT_TRUE(tagEof(seen));
        continue;
      }
      ASSERT_EQ(rc, want->first == key ? 0 : r4after) << key;
      ASSERT_EQ(std::string(tagKeyData(seen), 20), want->first);
      ASSERT_EQ(tagRecNo(seen), static_cast<long>(want->second));
    }
    for (const Entry& e : entries.model) {
      ASSERT_EQ(tagGo(seen, e.first.data(), e.second), 0) << e.first << " " << e.second;
    }
    ASSERT_TRUE(reader->lastError.empty()) << reader->lastError;
  };
  ASSERT_EQ(i4versionCheck(reader.get(), 0, 0), 1);
  readerFindsAll();
  const Entry first = *entries.model.begin();

  struct Change {
    const char* name;
    std::function<bool()> make;
  };
  const Change changes[] = {
      {"a key at the right end",
       [&] {
         Entry e{maker.Make(99999), next++};
         return entries.Add(tag, e) == 0;
       }},
      {"keys past the last one, which split the last leaf",
       [&] {
         for (uint32_t i = 0; i < 150; ++i) {
           char text[32];
           std::snprintf(text, sizeof text, "Z%19u", i);
           if (entries.Add(tag, Entry{text, next++}) != 0) return false;
         }
         return true;
       }},
      {"keys scattered through the tree", [&] { return scatter(600); }},
      {"removals that merge and free blocks, then adds that take them",
       [&] {
         for (int i = 0; i < 2500; ++i)
           if (entries.RemoveRandom(tag, random) != 0) return false;
         return scatter(300);
       }},
      {"a range of keys leaves the tag and the other tag takes them into the freed blocks",
       [&] {
         std::vector<Entry> range(entries.model.lower_bound(Entry{maker.Make(20000), 0}),
                                  entries.model.lower_bound(Entry{maker.Make(40000), 0}));
         for (const Entry& e : range) {
           entries.model.erase(e);
           entries.present.erase(std::find(entries.present.begin(), entries.present.end(), e));
           if (tagRemoveKey(tag, e.first.data(), e.second) != 0) return false;
         }
         for (const Entry& e : range)
           if (tagAdd(other, e.first.data(), e.second + 50000, 0) != 0) return false;
         return true;
       }},
      {"a rebuild that lays every block out anew",
       [&] {
         return I4Rebuild(writer.get(), [&](const std::vector<SORT4*>& sorts) {
                  for (const Entry& e : entries.model) {
                    int rc = sort4put(sorts[0], e.second, e.first.data(), nullptr);
                    if (rc == 0) rc = sort4put(sorts[1], e.second + 1, e.first.data(), nullptr);
                    if (rc != 0) return rc;
                  }
                  return 0;
                }) == 0;
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ASSERT_EQ(i4lock(writer.get()), 0);
    ASSERT_TRUE(change.make());
    ASSERT_EQ(i4unlock(writer.get()), 0);
    ASSERT_TRUE(Check(path, 100000, 'C').empty()) << Joined(Check(path, 100000, 'C'));
    ASSERT_EQ(i4versionCheck(reader.get(), 0, 0), 1);
    if (std::string(change.name) == "a key at the right end") {
      // The first leaf did not change: its seek reads that leaf alone,
      // not the blocks above it.
      const uint64_t before = reader->blockReads;
      ASSERT_EQ(tagGo(seen, first.first.data(), first.second), 0);
      EXPECT_GE(seen->path.size(), 3u);
      EXPECT_EQ(reader->blockReads - before, 1u);
    }
    readerFindsAll();
  }
}

TEST(Tag4, ReaderInAnotherProcessSeesTheChange) {
  std::string path = TempPath("process.cdx");
  auto writer = Create(path, {RawTag("T", 20, 'C')}, 0);
  TAG4* tag = writer->tags[0].get();
  KeyMaker maker{20, 'C'};
  for (uint32_t i = 1; i <= 100; ++i) ASSERT_EQ(tagAdd(tag, maker.Make(i).data(), i, 0), 0);
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([&](platform::ChildChannel& channel) {
    auto reader = Open(path, 0);
    if (!reader) return 10;
    std::vector<Entry> seen;
    if (tagCollect(reader->tags[0].get(), &seen) != 0 || seen.size() != 100) return 11;
    channel.Ready();
    // Poll the counter until the writer's change shows (bounded).
    for (int i = 0; i < 2000; ++i) {
      int rc = i4versionCheck(reader.get(), 1, 0);
      if (rc < 0) return 12;
      if (rc == 1) {
        if (tagCollect(reader->tags[0].get(), &seen) != 0) return 13;
        return seen.size() == 600 ? 0 : 14;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 15;
  }));
  ASSERT_TRUE(child.WaitReady(20000));
  ASSERT_EQ(i4lock(writer.get()), 0);
  for (uint32_t i = 101; i <= 600; ++i) ASSERT_EQ(tagAdd(tag, maker.Make(i).data(), i, 0), 0);
  ASSERT_EQ(i4unlock(writer.get()), 0);
  int status = -1;
  ASSERT_TRUE(child.Wait(30000, &status));
  EXPECT_EQ(status, 0);
}

// A writer holds its mark beside the index lock until its first write, so
// that a reader can tell "not yet writing" from "writing"; the mark goes
// with the first write and the lock, and a reader that read beside a
// writer with the mark keeps its read while the counter stands.
TEST(Tag4, WritersMarkLastsUntilTheirFirstWrite) {
  const std::string path = TempPath("mark.cdx");
  auto writer = Create(path, {RawTag("T", 20, 'C')}, 0);
  ASSERT_NE(writer, nullptr);
  auto reader = Open(path, 0);
  ASSERT_NE(reader, nullptr);
  for (INDEX4* index : {writer.get(), reader.get()}) index->recordCount = [] { return 1000u; };
  KeyMaker maker{20, 'C'};
  TAG4* tag = writer->tags[0].get();
  ASSERT_EQ(i4lock(writer.get()), 0);
  for (uint32_t i = 1; i <= 300; ++i) ASSERT_EQ(tagAdd(tag, maker.Make(i).data(), i, 0), 0);
  ASSERT_EQ(i4unlock(writer.get()), 0);
  auto state = [&] { return std::make_pair(reader->io->IsMarkedByOther(), reader->io->IsLockedByOther()); };
  EXPECT_EQ(state(), std::make_pair(0, 0));
  // Locked, changes made in the cache only: marked.
  ASSERT_EQ(i4lock(writer.get()), 0);
  for (uint32_t i = 301; i <= 320; ++i) ASSERT_EQ(tagAdd(tag, maker.Make(i).data(), i, 0), 0);
  EXPECT_EQ(state(), std::make_pair(1, 1));
  // The reader seeks beside it: what it reads stands, at once.
  TAG4* seen = reader->tags[0].get();
  ASSERT_GE(i4versionCheck(reader.get(), 0, 0), 0);
  EXPECT_EQ(tagSeek(seen, maker.Make(150).data(), 20), 0);
  EXPECT_EQ(I4ConfirmRead(reader.get()), 0);
  // Its first write ends the mark; the lock stays until the unlock.
  ASSERT_EQ(I4Flush(writer.get()), 0);
  EXPECT_EQ(state(), std::make_pair(0, 1));
  ASSERT_EQ(i4unlock(writer.get()), 0);
  EXPECT_EQ(state(), std::make_pair(0, 0));
  // The reader's read from before the change no longer stands.
  EXPECT_EQ(I4ConfirmRead(reader.get()), 1);
  ASSERT_EQ(i4versionCheck(reader.get(), 0, 0), 1);
  EXPECT_EQ(tagSeek(seen, maker.Make(310).data(), 20), 0);
  EXPECT_EQ(tagRecNo(seen), 310);
}

// ---- rebuild ----

TEST(Tag4, RebuildGivesTheSequenceOfTheIncrementalPath) {
  for (int keyLength : {20, 178}) {
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    std::string incremental = TempPath("incremental.cdx");
    auto index = Create(incremental, {RawTag("T", keyLength, 'C')}, 1);
    TAG4* tag = index->tags[0].get();
    KeyMaker maker{keyLength, 'C'};
    std::mt19937 random(7);
    std::set<Entry> model;
    for (int i = 0; i < 3000; ++i) {
      Entry e{maker.Make(random() % 1000), static_cast<uint32_t>(1 + random() % 5000)};
      if (model.count(e) != 0 && random() % 2 == 0) {
        ASSERT_EQ(tagRemoveKey(tag, e.first.data(), e.second), 0);
        model.erase(e);
      } else {
        ASSERT_EQ(tagAdd(tag, e.first.data(), e.second, 0), 0);
        model.insert(e);
      }
    }
    ASSERT_EQ(I4Flush(index.get()), 0);

    std::string rebuilt = TempPath("rebuilt.cdx");
    auto fresh = Create(rebuilt, {RawTag("T", keyLength, 'C')}, 1);
    fresh->recordCount = [] { return 5000u; };
    std::vector<Entry> shuffled(model.begin(), model.end());
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    int rc = I4Rebuild(
        fresh.get(),
        [&](const std::vector<SORT4*>& sorts) {
          for (const Entry& e : shuffled) {
            int put = sort4put(sorts[0], e.second, e.first.data(), nullptr);
            if (put != 0) return put;
          }
          return 0;
        },
        (keyLength + 4) * 600);  // small enough to spool
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Collect(fresh->tags[0].get()), Collect(tag));
    EXPECT_TRUE(Check(rebuilt, 5000, 'C').empty()) << Joined(Check(rebuilt, 5000, 'C'));
    EXPECT_TRUE(Check(incremental, 5000, 'C').empty()) << Joined(Check(incremental, 5000, 'C'));
    // The rebuilt tag takes further changes like any other.
    ASSERT_EQ(tagAdd(fresh->tags[0].get(), maker.Make(5).data(), 4999, 0), 0);
    ASSERT_EQ(I4Flush(fresh.get()), 0);
    EXPECT_TRUE(Check(rebuilt, 5000, 'C').empty());
  }
}

TEST(Tag4, RebuildOfAUniqueTagFollowsItsCode) {
  struct Case {
    int code;
    int result;
    size_t keys;
  };
  for (const Case& c : {Case{r4uniqueContinue, 0, 1}, Case{r4unique, r4unique, 0}, Case{e4unique, e4unique, 0}}) {
    SCOPED_TRACE("unique code " + std::to_string(c.code));
    auto index = Create(TempPath("uniquebuild.cdx"), {RawTag("T", 10, 'C', c.code)}, 1);
    int rc = I4Rebuild(index.get(), [](const std::vector<SORT4*>& sorts) {
      sort4put(sorts[0], 1, "TWIN      ", nullptr);
      return sort4put(sorts[0], 2, "TWIN      ", nullptr);
    });
    EXPECT_EQ(rc, c.result);
    if (rc == 0) {
      EXPECT_EQ(Collect(index->tags[0].get()).size(), c.keys);
    }
  }
}

// ---- damage ----

std::vector<uint8_t> ReadAll(const std::string& path) {
  auto io = I4PlatformIo(path, false, false, true);
  std::vector<uint8_t> bytes(static_cast<size_t>(io->Size()));
  EXPECT_TRUE(io->Read(0, bytes.data(), static_cast<unsigned>(bytes.size())));
  return bytes;
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  auto io = I4PlatformIo(path, true, false);
  ASSERT_TRUE(io->Write(0, bytes.data(), static_cast<unsigned>(bytes.size())));
}

TEST(Tag4, DamagedIndexGivesAnErrorAndARebuildRepairsIt) {
  std::string path = TempPath("damage.cdx");
  std::set<Entry> model;
  uint32_t root = 0, headerRef = 0;
  {
    auto index = Create(path, {RawTag("T", 20, 'C')}, 1);
    TAG4* tag = index->tags[0].get();
    KeyMaker maker{20, 'C'};
    for (uint32_t i = 1; i <= 3000; ++i) {
      ASSERT_EQ(tagAdd(tag, maker.Make(i * 7).data(), i, 0), 0);
      model.insert({maker.Make(i * 7), i});
    }
    root = tag->header.root;
    headerRef = tag->headerRef;
    ASSERT_EQ(i4close(index.get()), 0);
  }
  const std::vector<uint8_t> good = ReadAll(path);
  ASSERT_EQ(GetLe16(&good[root]), 1);  // an interior root
  const uint32_t firstChild = GetBe32(&good[root + 12 + 20 + 4]);
  uint32_t leaf = firstChild;
  while (GetLe16(&good[leaf]) == 0) leaf = GetBe32(&good[leaf + 12 + 20 + 4]);
  struct Damage {
    const char* name;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  const Damage damages[] = {
      {"child reference past the end", root + 12 + 20 + 4, {0x7F, 0xFF, 0xFF, 0x00}},
      {"child reference into the headers", root + 12 + 20 + 4, {0, 0, 0x02, 0}},
      {"root key count huge", root + 2, {0xFF, 0xFF}},
      {"leaf bytes per entry zero", leaf + 23, {0}},
      {"leaf key count over its block", leaf + 2, {0xF0, 0x00}},
      {"leaf points right at itself", leaf + 8, {static_cast<uint8_t>(leaf), static_cast<uint8_t>(leaf >> 8),
                                                 static_cast<uint8_t>(leaf >> 16), static_cast<uint8_t>(leaf >> 24)}},
      {"leaf record number beyond the table", leaf + 24, {0xFF, 0x3F}},
      {"tag root reference zero", headerRef, {0, 0, 0, 0}},
      {"file header options zero", 14, {0}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> bytes = good;
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + d.offset);
    WriteAll(path, bytes);
    EXPECT_FALSE(Check(path, 3000, 'C').empty()) << "the checker found nothing";
    int rc = 0;
    auto index = I4OpenRaw(I4PlatformIo(path, false, false), 1, &rc);
    if (index == nullptr) {
      EXPECT_EQ(rc, e4index);
      continue;
    }
    std::vector<Entry> all;
    rc = tagCollect(index->tags[0].get(), &all);
    bool isFaultSeen = rc == e4index || all != std::vector<Entry>(model.begin(), model.end());
    EXPECT_TRUE(isFaultSeen);
    // A rebuild from the keys repairs the file.
    rc = I4Rebuild(index.get(), [&](const std::vector<SORT4*>& sorts) {
      for (const Entry& e : model) sort4put(sorts[0], e.second, e.first.data(), nullptr);
      return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(Check(path, 3000, 'C').empty()) << Joined(Check(path, 3000, 'C'));
    EXPECT_EQ(Collect(index->tags[0].get()), std::vector<Entry>(model.begin(), model.end()));
  }
}

TEST(Tag4, FreedBlocksAreTakenAgain) {
  std::string path = TempPath("free.cdx");
  auto index = Create(path, {RawTag("T", 20, 'C')}, 1);
  TAG4* tag = index->tags[0].get();
  KeyMaker maker{20, 'C'};
  for (uint32_t i = 1; i <= 2000; ++i) ASSERT_EQ(tagAdd(tag, maker.Make(i).data(), i, 0), 0);
  ASSERT_EQ(I4Flush(index.get()), 0);
  const int64_t full = index->io->Size();
  for (uint32_t i = 1; i <= 2000; ++i) ASSERT_EQ(tagRemoveKey(tag, maker.Make(i).data(), i), 0);
  ASSERT_EQ(I4Flush(index.get()), 0);
  EXPECT_NE(index->directory.header.freeList, 0u);
  EXPECT_TRUE(Check(path, 2000, 'C').empty()) << Joined(Check(path, 2000, 'C'));
  for (uint32_t i = 1; i <= 2000; ++i) ASSERT_EQ(tagAdd(tag, maker.Make(i).data(), i, 0), 0);
  ASSERT_EQ(I4Flush(index.get()), 0);
  EXPECT_LE(index->io->Size(), full);
  EXPECT_TRUE(Check(path, 2000, 'C').empty()) << Joined(Check(path, 2000, 'C'));
}

// ---- the order of a change's writes ----

// An index file whose writes are noted (offset and bytes, in order), with
// the index lock of the file beneath and no writer's mark.
class RecordingIo : public Index4Io {
 public:
  explicit RecordingIo(std::unique_ptr<Index4Io> inner) : m_inner(std::move(inner)) {}
  struct Write {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  std::vector<Write> writes;

  bool Read(uint64_t offset, void* buffer, unsigned length) override { return m_inner->Read(offset, buffer, length); }
  int64_t Size() override { return m_inner->Size(); }
  bool Flush() override { return m_inner->Flush(); }
  int IsLockedByOther() override { return m_inner->IsLockedByOther(); }
  int IsMarkedByOther() override { return m_inner->IsMarkedByOther(); }
  const std::string& Name() const override { return m_inner->Name(); }

 protected:
  bool WriteBytes(uint64_t offset, const void* buffer, unsigned length) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    writes.push_back({offset, std::vector<uint8_t>(p, p + length)});
    return m_inner->Write(offset, buffer, length);
  }
  bool SetLength(uint64_t length) override { return m_inner->SetSize(length); }
  int LockIndex() override { return m_inner->Lock(); }
  int UnlockIndex() override { return m_inner->Unlock(); }
  bool LockMark() override { return false; }
  bool UnlockMark() override { return true; }

 private:
  std::unique_ptr<Index4Io> m_inner;
};

// The blocks on the free list of an index file's bytes.
std::set<uint64_t> FreeBlocksOf(const std::vector<uint8_t>& bytes) {
  std::set<uint64_t> free;
  for (uint32_t ref = GetLe32(&bytes[4]); ref != 0 && ref + 4 <= bytes.size() && free.insert(ref).second;)
    ref = GetLe32(&bytes[ref]);
  return free;
}

// A process killed at any moment of a change's writes (each write cut at
// every block, as a kill cuts a long write) leaves a file whose tree the
// check either finds damaged or passes, and then every entry (each one of
// before or after the change) is found by a seek; the new blocks go first, so that a kill
// among them loses only room, and a shared root split, which writes both
// halves to new blocks, leaves no damage at any moment. The header goes
// last: a kill just before it leaves the tree of after, whole.
TEST(Tag4, EveryCutOfAChangesWritesIsSoundOrFoundDamaged) {
  struct Case {
    const char* name;
    int accessMode;
    uint32_t before;  // keys first put in (values 1..before, key of value * 7919)
    std::function<void(TAG4*, TagEntries&, std::mt19937&)> change;
    bool isAlwaysSound;  // no cut leaves damage
  };
  KeyMaker maker{20, 'C'};
  auto addRandom = [&](int n) {
    return [n, &maker](TAG4* tag, TagEntries& entries, std::mt19937& random) {
      for (int i = 0; i < n; ++i) {
        uint32_t v = 100000 + random() % 900000;
        ASSERT_EQ(entries.Add(tag, Entry{maker.Make(v * 7919 % 1000003), v}), 0);
      }
    };
  };
  auto removeRandom = [](int n) {
    return [n](TAG4* tag, TagEntries& entries, std::mt19937& random) {
      for (int i = 0; i < n && !entries.present.empty(); ++i) ASSERT_EQ(entries.RemoveRandom(tag, random), 0);
    };
  };
  const Case cases[] = {
      {"a shared leaf root splits, and its halves", 0, 20, addRandom(150), true},
      {"many inserts split leaves, interior blocks and the root", 0, 600, addRandom(400), false},
      {"random inserts split leaves and their parents", 0, 3000, addRandom(60), false},
      {"removals merge blocks and free them", 0, 3000, removeRandom(1200), false},
      {"the root takes its last child's place", 0, 300, removeRandom(295), false},
      {"freed blocks are taken again", 0, 3000,
       [&](TAG4* tag, TagEntries& entries, std::mt19937& random) {
         removeRandom(1500)(tag, entries, random);
         ASSERT_EQ(i4unlock(tag->index), 0);
         ASSERT_EQ(i4lock(tag->index), 0);
         auto* io = static_cast<RecordingIo*>(tag->index->io.get());
         io->writes.clear();
         entries.before = entries.model;
         addRandom(300)(tag, entries, random);
       },
       false},
      {"an exclusive root splits into a new root", 1, 20, addRandom(150), false},
  };
  const uint32_t records = 1000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("cut.cdx");
    const std::string cutPath = TempPath("cut_image.cdx");
    std::mt19937 random(77);
    TagEntries entries;
    {
      auto index = Create(path, {RawTag("T", 20, 'C')}, 1);
      ASSERT_NE(index, nullptr);
      index->recordCount = [] { return records; };
      for (uint32_t v = 1; v <= c.before; ++v)
        ASSERT_EQ(entries.Add(index->tags[0].get(), Entry{maker.Make(v * 7919 % 1000003), v}), 0);
      ASSERT_EQ(i4close(index.get()), 0);
    }
    int rc = 0;
    auto index = I4OpenRaw(std::make_unique<RecordingIo>(I4PlatformIo(path, false, false)), c.accessMode, &rc);
    ASSERT_NE(index, nullptr);
    index->recordCount = [] { return records; };
    auto* io = static_cast<RecordingIo*>(index->io.get());
    TAG4* tag = index->tags[0].get();
    if (c.accessMode == 0) {
      ASSERT_EQ(i4lock(index.get()), 0);
    }
    entries.before = entries.model;
    c.change(tag, entries, random);
    ASSERT_TRUE(io->writes.empty());  // the change is in the cache
    const std::vector<uint8_t> start = ReadAll(path);
    ASSERT_EQ(c.accessMode == 0 ? i4unlock(index.get()) : I4Flush(index.get()), 0);
    const std::vector<Entry> before(entries.before.begin(), entries.before.end());
    const std::vector<Entry> after(entries.model.begin(), entries.model.end());
    ASSERT_NE(before, after);
    // The writes cut at every block boundary.
    std::vector<RecordingIo::Write> pieces;
    for (const auto& w : io->writes) {
      for (size_t at = 0; at < w.bytes.size(); at += 512) {
        size_t n = std::min<size_t>(512, w.bytes.size() - at);
        pieces.push_back({w.offset + at, std::vector<uint8_t>(w.bytes.begin() + at, w.bytes.begin() + at + n)});
      }
    }
    ASSERT_FALSE(pieces.empty());
    const std::set<uint64_t> freeBefore = FreeBlocksOf(start);
    auto isNew = [&](const RecordingIo::Write& w) {
      return w.offset >= start.size() || freeBefore.count(w.offset) != 0 || (w.offset == 4 && w.bytes.size() == 4);
    };
    size_t newPrefix = 0;
    while (newPrefix < pieces.size() && isNew(pieces[newPrefix])) ++newPrefix;
    int damaged = 0;
    std::vector<uint8_t> image = start;
    for (size_t cut = 0; cut <= pieces.size(); ++cut) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(pieces.size()) + " writes");
      if (cut > 0) {
        const auto& w = pieces[cut - 1];
        if (image.size() < w.offset + w.bytes.size()) image.resize(w.offset + w.bytes.size());
        std::copy(w.bytes.begin(), w.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(w.offset));
      }
      WriteAll(cutPath, image);
      CDX4CHECKOPTIONS options;
      options.recordCount = records;
      options.keyTypes["T"] = 'C';
      options.reportUnclaimed = false;
      CDX4CHECKREPORT report;
      CdxCheck(cutPath, options, &report);
      const bool isSound = report.faults.empty();
      if (!isSound) ++damaged;
      // Only new blocks written: the tree of before, whole.
      if (cut <= newPrefix) {
        EXPECT_TRUE(isSound) << Joined(report.faults);
      }
      // All but the header: the tree of after, whole.
      if (cut + 1 == pieces.size() && pieces.back().offset == 0) {
        EXPECT_TRUE(isSound) << Joined(report.faults);
      }
      if (!isSound) continue;
      auto cutIndex = Open(cutPath, 1);
      ASSERT_NE(cutIndex, nullptr);
      TAG4* cutTag = cutIndex->tags[0].get();
      // A leaf written without its neighbour or parent may hold some
      // entries of before and some of after, and an entry moving between
      // two leaves may be missing or there twice: the comparison with the
      // table's rows (d4indexCheck) finds that. Each entry is one of before
      // or after.
      const std::vector<Entry> found = Collect(cutTag);
      const std::set<Entry> distinct(found.begin(), found.end());
      std::vector<Entry> either;
      std::set_union(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(either));
      EXPECT_TRUE(std::includes(either.begin(), either.end(), distinct.begin(), distinct.end()));
      // The tree the check passes routes every seek to its entry.
      for (const Entry& e : found) {
        ASSERT_EQ(tagGoAscending(cutTag, e.first.data(), e.second), 0) << "a seek goes astray";
      }
    }
    EXPECT_EQ(static_cast<size_t>(std::count_if(pieces.begin(), pieces.end(), isNew)), newPrefix)
        << "a new block went out after a block the tree reaches";
    if (c.isAlwaysSound) {
      EXPECT_EQ(damaged, 0);
    }
    index.reset();
  }
}

// ---- the block cache's budget ----

// Bytes the handle's cache takes now, and of them the blocks that must
// stay (unwritten changes, the blocks a tag stands on).
std::pair<size_t, size_t> CacheBytes(INDEX4* index) {
  std::set<uint32_t> pinned;
  for (const auto& tag : index->tags)
    for (const TAG4::Frame& frame : tag->path) pinned.insert(frame.ref);
  size_t all = 0, kept = 0;
  for (const auto& [ref, node] : index->cache) {
    all += I4NodeBytes(*node);
    if (node->isChanged || pinned.count(ref) != 0) kept += I4NodeBytes(*node);
  }
  return {all, kept};
}

// What an opening keeps of decoded blocks stays within its budget through
// many changes, seeks and walks, by a writer and a reader of one shared
// file or by one exclusive handle (a budget of nothing re-reads every
// block each time); the tags still read back every entry, and a closed
// handle keeps nothing.
TEST(Index4, BlockCacheStaysWithinItsBudget) {
  struct Case {
    const char* label;
    int accessMode;
    size_t budget;
  };
  const Case cases[] = {{"exclusive, 48 KiB", 1, 48u << 10}, {"shared, 48 KiB", 0, 48u << 10}, {"shared, nothing", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = TempPath("budget.cdx");
    auto writer = Create(path, {RawTag("A", 20, 'C'), RawTag("B", 178, 'C')}, c.accessMode);
    ASSERT_NE(writer, nullptr);
    std::unique_ptr<INDEX4> reader = c.accessMode == 0 ? Open(path, 0) : nullptr;
    std::vector<INDEX4*> handles{writer.get()};
    if (reader) handles.push_back(reader.get());
    for (INDEX4* index : handles) {
      index->recordCount = [] { return 100000u; };
      index->cacheBudget = c.budget;
    }
    KeyMaker shortKeys{20, 'C'}, longKeys{178, 'C'};
    TagEntries a, b;
    std::mt19937 random(77);
    size_t largestCache = 0;
    // Blocks that may go take at most the budget; those that stay (changes
    // not yet written, a tag's path) are few.
    auto within = [&](INDEX4* index) {
      I4TrimCache(index);
      const auto [all, kept] = CacheBytes(index);
      largestCache = std::max(largestCache, all);
      return all - kept <= c.budget;
    };
    for (int op = 0; op < 4000; ++op) {
      const uint32_t value = random() % 100000;
      if (a.present.empty() || op % 10 != 9) {
        ASSERT_EQ(a.Add(writer->tags[0].get(), Entry{shortKeys.Make(value), value + 1}), 0);
        ASSERT_EQ(b.Add(writer->tags[1].get(), Entry{longKeys.Make(value), value + 1}), 0);
      } else {
        ASSERT_EQ(a.RemoveRandom(writer->tags[0].get(), random), 0);
      }
      if (c.accessMode == 1 && op % 100 == 99) {
        ASSERT_EQ(I4Flush(writer.get()), 0);
      }
      ASSERT_TRUE(within(writer.get())) << "after operation " << op;
      if (reader && op % 20 == 19) {
        const Entry& e = b.present[random() % b.present.size()];
        TAG4* tag = reader->tags[1].get();
        ASSERT_GE(i4versionCheck(reader.get(), 0, 0), 0);
        ASSERT_EQ(tagGo(tag, e.first.data(), e.second), 0) << "the reader finds " << e.second;
        ASSERT_EQ(std::string(tagKeyData(tag), 178), e.first);
        ASSERT_LE(tagSkip(tag, 1), 1);
        ASSERT_TRUE(within(reader.get())) << "the reader after operation " << op;
      }
    }
    ASSERT_EQ(I4Flush(writer.get()), 0);
    for (INDEX4* index : handles) {
      EXPECT_EQ(index->cacheBytes, CacheBytes(index).first) << "the count of a cache without changes is exact";
      EXPECT_EQ(i4versionCheck(index, 0, 0) >= 0, true);
      EXPECT_EQ(Collect(index->tags[0].get()), std::vector<Entry>(a.model.begin(), a.model.end()));
      EXPECT_EQ(Collect(index->tags[1].get()), std::vector<Entry>(b.model.begin(), b.model.end()));
      EXPECT_TRUE(within(index)) << "after whole walks";
    }
    EXPECT_TRUE(Check(path, 100000, 'C').empty()) << Joined(Check(path, 100000, 'C'));
    // The trees decoded whole take many times what the caches kept.
    writer->cacheBudget = SIZE_MAX;
    for (auto& tag : writer->tags) Collect(tag.get());
    const size_t whole = CacheBytes(writer.get()).first;
    EXPECT_LE(largestCache, 2 * c.budget + (64u << 10));
    EXPECT_GT(whole, 8 * largestCache);
    for (INDEX4* index : handles) {
      EXPECT_EQ(i4close(index), 0);
      EXPECT_TRUE(index->cache.empty()) << "a closed handle keeps no block";
      EXPECT_EQ(index->cacheBytes, 0u);
    }
  }
}

TEST(Index4, BlockGeometryIsChecked) {
  struct Case {
    uint32_t blockSize;
    uint32_t multiplier;
    bool isAccepted;
  };
  for (const Case& c : {Case{512, 1, true}, Case{1024, 1, true}, Case{768, 1, false}, Case{1024, 2048, false},
                        Case{8192, 512, true}}) {
    SCOPED_TRACE(std::to_string(c.blockSize) + "/" + std::to_string(c.multiplier));
    std::string path = TempPath("geometry.cdx");
    int rc = 0;
    auto index = I4CreateRaw(I4PlatformIo(path, true, false), {RawTag("T", 10, 'C')}, 1, &rc, c.blockSize, c.multiplier);
    EXPECT_EQ(index != nullptr, c.isAccepted);
    if (!index) {
      EXPECT_EQ(rc, e4index);
      continue;
    }
    for (uint32_t i = 1; i <= 500; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%10u", i * 31 % 1009);
      ASSERT_EQ(tagAdd(index->tags[0].get(), key, i, 0), 0);
    }
    ASSERT_EQ(i4close(index.get()), 0);
    auto reopened = Open(path, 1);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->blockSize, c.blockSize);
    EXPECT_EQ(Collect(reopened->tags[0].get()).size(), 500u);
    EXPECT_TRUE(Check(path, 500, 'C').empty()) << Joined(Check(path, 500, 'C'));
  }
}

TEST(Tag4, CandidateTagsRefuseNullKeys) {
  for (int code : {kTag4CandidateContinue, e4candidate}) {
    SCOPED_TRACE("code " + std::to_string(code));
    auto index = Create(TempPath("candidate.cdx"), {RawTag("T", 5, 'C', code)}, 1);
    TAG4* tag = index->tags[0].get();
    tag->header.options |= kTag4Nullable;
    const char nullKey[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(tagAdd(tag, nullKey, 1, tag->AddCode()), code == e4candidate ? e4unique : r4unique);
    const char key[5] = {static_cast<char>(0x80), 'A', 'B', 'C', 'D'};
    EXPECT_EQ(tagAdd(tag, key, 2, tag->AddCode()), 0);
    EXPECT_EQ(Collect(tag).size(), 1u);
  }
}

// Record numbers beyond a leaf's widths widen its entries in place.
TEST(Tag4, LeavesWidenForLargerRecordNumbers) {
  std::string path = TempPath("widen.cdx");
  auto index = Create(path, {RawTag("T", 10, 'C')}, 1);
  index->recordCount = [] { return 100u; };
  TAG4* tag = index->tags[0].get();
  std::vector<Entry> want;
  for (uint32_t rec : {5u, 70000u, 20000000u, 3u}) {
    std::string key = "K" + std::to_string(rec);
    key.resize(10, ' ');
    ASSERT_EQ(tagAdd(tag, key.data(), rec, 0), 0);
    want.emplace_back(key, rec);
  }
  ASSERT_EQ(I4Flush(index.get()), 0);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Collect(tag), want);
  auto io = I4PlatformIo(path, false, false, true);
  uint8_t head[24];
  ASSERT_TRUE(io->Read(tag->header.root, head, 24));
  EXPECT_EQ(head[20], 32);  // 16 record bits widened twice
  EXPECT_EQ(head[23], 5);
  EXPECT_TRUE(Check(path, 20000000, 'C').empty()) << Joined(Check(path, 20000000, 'C'));
}

// ---- layouts other engines write ----

// Builds a compound index by hand: two tags (A: one root leaf; B: two
// leaves under an interior root), the pieces laid down from offset 1024 in
// the given order (headers take 1024 bytes, blocks 512, a hole 512 bytes
// nobody holds).
std::vector<uint8_t> HandMadeIndex(const std::vector<std::string>& order) {
  std::map<std::string, uint32_t> at;
  uint32_t offset = 1024;
  for (const std::string& piece : order) {
    at[piece] = offset;
    offset += piece.rfind("header", 0) == 0 ? 1024 : 512;
  }
  std::vector<uint8_t> file(offset, 0);
  b4::KeyShape shape{10, 512, ' ', true};
  auto key = [](const std::string& text) { return text + std::string(10 - text.size(), ' '); };
  auto put = [&](const std::string& piece, b4::B4NODE node) {
    node.ref = at[piece];
    ASSERT_TRUE(b4::B4Encode(shape, node, &file[at[piece]]));
  };
  auto leaf = [&](int first, int last, const char* prefix, uint16_t attr) {
    b4::B4NODE node;
    node.attr = attr;
    node.widths = b4::B4NewWidths(10, 100);
    for (int i = first; i <= last; ++i) node.Insert(node.Count(), key(prefix + std::to_string(i)).data(), 10, i, 0);
    return node;
  };
  b4::B4NODE directory;
  directory.attr = b4::kAttrLeaf | b4::kAttrRoot;
  directory.widths = b4::B4NewWidths(10, 4096);
  directory.Insert(0, key("A").data(), 10, at["headerA"], 0);
  directory.Insert(1, key("B").data(), 10, at["headerB"], 0);
  put("directory", directory);
  put("rootA", leaf(1, 3, "A", b4::kAttrLeaf | b4::kAttrRoot));
  b4::B4NODE b1 = leaf(1, 5, "B0", b4::kAttrLeaf), b2 = leaf(6, 9, "B0", b4::kAttrLeaf);
  b1.right = at["leafB2"];
  b2.left = at["leafB1"];
  put("leafB1", b1);
  put("leafB2", b2);
  b4::B4NODE rootB;
  rootB.attr = b4::kAttrInterior | b4::kAttrRoot;
  rootB.Insert(0, key("B05").data(), 10, 5, at["leafB1"]);
  rootB.Insert(1, key("B09").data(), 10, 9, at["leafB2"]);
  put("rootB", rootB);
  TAG4HEADER header;
  header.root = at["directory"];
  header.options = kTag4Compact | kTag4Compound | kTag4Directory;
  header.version = 1;
  T4HeaderEncode(header, true, file.data());
  for (const char* tag : {"A", "B"}) {
    TAG4HEADER h;
    h.root = at[std::string("root") + tag];
    h.options = kTag4Compact | kTag4Compound;
    h.expression = "KEY";
    T4HeaderEncode(h, false, &file[at[std::string("header") + tag]]);
  }
  return file;
}

// The checker and the engine take tag headers wherever they sit: packed
// after the file header, on 512-byte boundaries between blocks (as other
// engines put them), or after every block; bytes nobody holds are a fault.
TEST(Index4, HeadersAnywhereAreReadAndChecked) {
  struct Case {
    const char* name;
    std::vector<std::string> order;
    std::string fault;  // empty: clean
  };
  const Case cases[] = {
      {"headers first", {"headerA", "headerB", "directory", "rootA", "leafB1", "leafB2", "rootB"}, ""},
      {"headers on 512-byte boundaries between blocks",
       {"directory", "headerA", "rootA", "headerB", "leafB1", "leafB2", "rootB"}, ""},
      {"headers after the blocks", {"directory", "rootA", "leafB1", "leafB2", "rootB", "headerA", "headerB"}, ""},
      {"a block nobody holds", {"directory", "headerA", "rootA", "hole", "headerB", "leafB1", "leafB2", "rootB"},
       "belong to no tag"},
  };
  std::vector<Entry> wantA, wantB;
  for (uint32_t i = 1; i <= 3; ++i) wantA.emplace_back("A" + std::to_string(i) + std::string(8, ' '), i);
  for (uint32_t i = 1; i <= 9; ++i) wantB.emplace_back("B0" + std::to_string(i) + std::string(7, ' '), i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("layout.cdx");
    WriteAll(path, HandMadeIndex(c.order));
    CDX4CHECKOPTIONS options;
    options.recordCount = 100;
    CDX4CHECKREPORT report;
    int rc = CdxCheck(path, options, &report);
    if (c.fault.empty()) {
      EXPECT_EQ(rc, 0) << Joined(report.faults);
      EXPECT_EQ(report.shapes["B"].depth, 2);
      EXPECT_EQ(report.shapes["B"].leaves, 2u);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_NE(Joined(report.faults).find(c.fault), std::string::npos) << Joined(report.faults);
    }
    // Asked apart, room nobody holds is listed as lost room, not a fault.
    options.reportUnclaimed = false;
    CDX4CHECKREPORT apart;
    EXPECT_EQ(CdxCheck(path, options, &apart), 0) << Joined(apart.faults);
    EXPECT_EQ(Joined(apart.lostRoom).find("belong to no tag") != std::string::npos, !c.fault.empty())
        << Joined(apart.lostRoom);
    auto index = Open(path, 0);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(Collect(I4Tag(index.get(), "A")), wantA);
    EXPECT_EQ(Collect(I4Tag(index.get(), "B")), wantB);
  }
}

}  // namespace

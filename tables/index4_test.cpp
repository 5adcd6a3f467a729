// tables/index4_test.cpp - compound index files: blocks, tags, rebuild.
// The tag code is held against an in-memory ordered multiset, and the
// checker (an independent walk of the file) runs after every batch.
#include "tables/index4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "platform/process.h"
#include "tables/b4block.h"
#include "tables/cdx_check.h"
#include "tables/error4.h"
#include "tables/index4_internal.h"

namespace {

using Entry = std::pair<std::string, uint32_t>;

std::string TempPath(const std::string& name) {
  static int counter = 0;
  return testing::TempDir() + "/i4_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
         std::to_string(counter++) + "_" + name;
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
  b4::B4Encode(shape, leaf, image.data());
  EXPECT_EQ(b4::B4Get16(&image[0]), 3);  // root leaf
  EXPECT_EQ(b4::B4Get16(&image[2]), 3);
  EXPECT_EQ(b4::B4Get32(&image[4]), b4::kNone);
  EXPECT_EQ(b4::B4Get32(&image[8]), b4::kNone);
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
  EXPECT_EQ(b4::B4Get16(&image[12]), 507 - (24 + 9));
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
  b4::B4Encode(shape, leaf, good.data());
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
  b4::B4Put16(&interior[2], 40);  // more entries than fit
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
  std::set<Entry> model;
  std::vector<Entry> present;
  std::mt19937 random(1234);
  const int batches = c.keyLength > 100 ? 6 : 10;
  for (int batch = 0; batch < batches; ++batch) {
    if (c.accessMode == 0) {
      ASSERT_EQ(i4lock(index.get()), 0);
    }
    bool isGrowing = batch < batches / 2 + 1;
    for (int op = 0; op < 400; ++op) {
      bool add = present.empty() || (random() % 100) < (isGrowing ? 75u : 30u);
      if (add) {
        uint32_t rec = 1 + random() % records;
        std::string key = maker.Make(random() % 3000);  // many equal keys
        Entry e{key, rec};
        ASSERT_EQ(tagAdd(tag, key.data(), rec, 0), 0);
        if (model.insert(e).second) present.push_back(e);
      } else {
        size_t at = random() % present.size();
        Entry e = present[at];
        present[at] = present.back();
        present.pop_back();
        ASSERT_EQ(tagRemoveKey(tag, e.first.data(), e.second), 0);
        model.erase(e);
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

}  // namespace

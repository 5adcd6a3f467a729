// tables/key4_test.cpp - key forms whose byte order is the value order,
// the null marker, and character keys through a collation.
#include "tables/key4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tables/collate4.h"
#include "tables/date4.h"
#include "tables/error4.h"
#include "tables/expr4.h"
#include "tables/expr4_test_source.h"

namespace {

// The length is given explicitly because keys contain zero bytes. std::string compares bytes as
// unsigned, so EXPECT_LT on two results gives the order memcmp would.
std::string DoubleKey(double v) {
  char k[8];
  key4double(v, k);
  return std::string(k, 8);
}

// Only neighbours are compared, which settles every pair because the order is transitive. The
// comparison is strict, so two listed values sharing a key fail too.
template <class T, class Make>
void ExpectKeysInValueOrder(const std::vector<T>& ascending, Make make) {
  for (size_t i = 1; i < ascending.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "between " << ascending[i - 1] << " and " << ascending[i]);
    EXPECT_LT(make(ascending[i - 1]), make(ascending[i]));
  }
}

TEST(Key4, DoubleFormStartsAsDocumented) {
  // -1 is bff0000000000000 as a double; all its bits are flipped. 1 is 3ff0000000000000 and only
  // gains the sign bit, so it lands above.
  EXPECT_EQ(Hex(DoubleKey(-1)), "400fffffffffffff");
  EXPECT_EQ(Hex(DoubleKey(0)), "8000000000000000");
  EXPECT_EQ(Hex(DoubleKey(1)), "bff0000000000000");
  // -0.0 is zero, not a value below every number.
  EXPECT_EQ(DoubleKey(-0.0), DoubleKey(0.0));
}

TEST(Key4, NumbersSortInValueOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN can end the list because the keys are compared, not the doubles; it has to land above
  // infinity.
  ExpectKeysInValueOrder<double>({-inf, -1e300, -12345.5, -2, -1, -0.5, -1e-300, 0, 1e-300, 0.5, 1, 2, 12345.5,
                                  1e300, inf, std::numeric_limits<double>::quiet_NaN()},
                                 DoubleKey);
  // With the sign bit flipped, -1 (ffffffff) becomes 7fffffff and 0 becomes 80000000, so the step
  // across zero rises.
  ExpectKeysInValueOrder<int32_t>({INT32_MIN, -70000, -1, 0, 1, 70000, INT32_MAX}, [](int32_t v) {
    char k[4];
    key4int32(v, k);
    return std::string(k, 4);
  });
  // The pair 255 and 256 checks the byte order: 000000ff is below 00000100, while least
  // significant byte first would compare ff000000 with 00010000.
  ExpectKeysInValueOrder<uint32_t>({0, 1, 255, 256, 70000, UINT32_MAX}, [](uint32_t v) {
    char k[4];
    key4uint32(v, k);
    return std::string(k, 4);
  });
  ExpectKeysInValueOrder<int64_t>({INT64_MIN, -10000, -1, 0, 1, 10000, INT64_MAX}, [](int64_t v) {
    char k[8];
    key4int64(v, k);
    return std::string(k, 8);
  });
}

// Every field type through expr4key: lengths, and order over negative,
// zero and positive values, dates and blanks.
TEST(Key4, FieldTypesKeyInValueOrder) {
  TestRecord record({{"N", 'N', 8, 2}, {"D", 'D', 8}, {"L", 'L', 1}, {"I", 'I', 4}, {"Q", 'Q', 2},
                     {"R", 'R', 2}, {"P", 'P', 4}, {"Y", 'Y', 8}, {"T", 'T', 8}, {"B", 'B', 8}, {"C", 'C', 4}});
  // Sets the field before parsing and evaluating, then copies the key by its length, so the result
  // outlives the expression, which is released on return.
  auto keyOf = [&](const char* field, auto set) {
    set();
    Expr4Ptr expr = ParseOn(record, field);
    EXPECT_TRUE(expr);
    char* key;
    int len = expr4key(expr.get(), &key);
    return std::string(key, len);
  };
  struct Typed {
    const char* field;
    int keyLen;
    std::vector<std::string> raw;  // stored bytes in ascending value order
  };
  // These helpers copy a value's bytes in machine order, which matches the little-endian record
  // only on a little-endian machine.
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
  auto i16 = [](int16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); };
  auto i64 = [](int64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); };
  auto dbl = [](double v) { return std::string(reinterpret_cast<char*>(&v), 8); };
  auto dt = [](int32_t day, int32_t ms) { return std::string(reinterpret_cast<char*>(&day), 4) +
                                                 std::string(reinterpret_cast<char*>(&ms), 4); };
  // Neighbours must differ after conversion, not just as stored: the times of 500 and 1500 ms
  // round to seconds 1 and 2, so they stay distinct from 0 and from each other.
  const Typed cases[] = {
      {"N", 8, {" -999.99", "   -1.50", "   -0.01", "    0.00", "    0.01", "    1.50", " 1000.00"}},
      {"D", 8, {"        ", "18991230", "19700101", "20240228", "20240229", "20240301", "99991231"}},
      {"L", 1, {"F", "T"}},
      {"I", 4, {i32(INT32_MIN), i32(-5), i32(0), i32(5), i32(INT32_MAX)}},
      {"Q", 4, {i16(-32768), i16(-1), i16(0), i16(1), i16(32767)}},
      {"R", 4, {i16(0), i16(1), i16(32767), i16(-32768), i16(-1)}},  // unsigned: 0 .. 65535
      {"P", 4, {i32(0), i32(1), i32(INT32_MAX), i32(-1)}},
      {"Y", 8, {i64(-100000), i64(-1), i64(0), i64(1), i64(123450000)}},
      {"T", 8, {dt(0, 0), dt(2460000, 0), dt(2460000, 500), dt(2460000, 1500), dt(2460000, 86399000), dt(2460001, 0)}},
      {"B", 8, {dbl(-3.5), dbl(-0.0), dbl(1e-9), dbl(7)}},
      {"C", 4, {"    ", "A   ", "AB  ", "B   ", "a   "}},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<std::string> keys;
    for (const std::string& raw : c.raw) {
      keys.push_back(keyOf(c.field, [&] { record.SetRaw(c.field, raw.data(), raw.size()); }));
      EXPECT_EQ(static_cast<int>(keys.back().size()), c.keyLen);
    }
    for (size_t i = 1; i < keys.size(); ++i) {
      EXPECT_LT(keys[i - 1], keys[i]) << "values " << i - 1 << " and " << i;
    }
  }
  // A logical key is the letter; a date key is its day number's form.
  EXPECT_EQ(keyOf("L", [&] { record.Set("L", "y"); }), "T");
  EXPECT_EQ(keyOf("D", [&] { record.Set("D", "20240229"); }), DoubleKey(date4long("20240229")));
  EXPECT_EQ(keyOf("D", [&] { record.Set("D", ""); }), DoubleKey(0));
  // Milliseconds round to whole seconds: 499 keys as 0, 500 as a second.
  EXPECT_EQ(keyOf("T", [&] { record.SetRaw("T", dt(2460000, 499).data(), 8); }),
            keyOf("T", [&] { record.SetRaw("T", dt(2460000, 0).data(), 8); }));
  EXPECT_EQ(keyOf("T", [&] { record.SetRaw("T", dt(2460000, 500).data(), 8); }),
            keyOf("T", [&] { record.SetRaw("T", dt(2460000, 1000).data(), 8); }));
}

TEST(Key4, DateTimeCorrectionTakesItsSeconds) {
  std::vector<int> first;
  int count = 0;
  // The loop includes 86400 because a time within the last half second of a day rounds up to it.
  for (int s = 0; s <= 86400; ++s) {
    if (!key4dateTimeCorrected(s)) continue;
    ++count;
    if (first.size() < 10) first.push_back(s);
  }
  // The count and the first ten members pin the corrected set; a change to it would give keys that
  // no longer match those in existing index files.
  EXPECT_EQ(count, 22528);
  EXPECT_EQ(first, (std::vector<int>{4, 5, 12, 13, 19, 20, 26, 27, 34, 35}));
  EXPECT_FALSE(key4dateTimeCorrected(0));
  EXPECT_FALSE(key4dateTimeCorrected(86400));
  // A corrected second is one step below the plain sum, and every second
  // of a day still keys above the one before.
  const int32_t day = 2460000;
  // The sum is compared exactly, so it multiplies by the reciprocal; dividing by 86400000 instead
  // may round differently in the last bit.
  double plain = day + 4000 * (1.0 / 86400000.0);
  EXPECT_EQ(key4dateTimeValue(day, 4000), std::nextafter(plain, 0.0));
  // Second 3 is not in the corrected set, so it must equal the plain sum to the last bit.
  EXPECT_EQ(key4dateTimeValue(day, 3000), day + 3000 * (1.0 / 86400000.0));
  char previous[8], key[8];
  key4dateTime(day, 0, previous);
  // Near day 2460000 adjacent doubles are 2^-31 of a day apart, about 40 microseconds, so a
  // one-step correction cannot reach the previous second. The last pass, 86400, keys as the next
  // midnight.
  for (int s = 1; s <= 86400; ++s) {
    key4dateTime(day, s * 1000, key);
    ASSERT_LT(std::memcmp(previous, key, 8), 0) << "second " << s;
    std::memcpy(previous, key, 8);
  }
}

TEST(Key4, DateWords) {
  char k[16];
  ASSERT_EQ(key4dateWords("20240229", k), 6);
  // 2024 is 07e8, February 0002 and 29 is 001d, each word most significant byte first.
  EXPECT_EQ(Hex(std::string(k, 6)), "07e80002001d");
  ASSERT_EQ(key4dateWordsFromDay(date4long("20240229"), k), 6);
  EXPECT_EQ(Hex(std::string(k, 6)), "07e80002001d");
  // The text is 20 characters, past the 17 that bring in milliseconds: 13, 30, 15 and 250 become
  // 000d, 001e, 000f and 00fa, and a zero word fills the 16 bytes.
  ASSERT_EQ(key4dateTimeWords("2024022913:30:15.250", 20, k), 16);
  EXPECT_EQ(Hex(std::string(k, 16)), "07e80002001d000d001e000f00fa0000");
}

// A nullable field puts the marker in front: 0x80 and the key, or all
// zero bytes (one more than the expression) when the field is null.
TEST(Key4, NullMarker) {
  TestRecord record({{"NAME", 'C', 4, 0, true}, {"PLAIN", 'C', 4}});
  record.Set("NAME", "abc");
  Expr4Ptr expr = ParseOn(record, "NAME+PLAIN");
  ASSERT_TRUE(expr);
  EXPECT_TRUE(expr4nullable(expr.get()));
  // One nullable operand makes the whole expression nullable: 4 + 4 characters and one marker
  // byte.
  EXPECT_EQ(expr4keyLen(expr.get()), 9);
  char* key;
  ASSERT_EQ(expr4key(expr.get(), &key), 9);
  // The literal is split because a hex escape takes every hex digit that follows, and a, b and c
  // are hex digits.
  EXPECT_EQ(std::string(key, 9), "\x80" "abc     ");
  record.SetNull("NAME", true);
  ASSERT_EQ(expr4key(expr.get(), &key), 9);
  // The first byte 0 is below the 0x80 marker, so a null keys before every value that is present.
  EXPECT_EQ(std::string(key, 9), std::string(9, '\0'));
  Expr4Ptr plain = ParseOn(record, "PLAIN");
  EXPECT_FALSE(expr4nullable(plain.get()));
  EXPECT_EQ(expr4keyLen(plain.get()), 4);
}

TEST(Key4, TrimmedKeysEndInBlanks) {
  TestRecord record({{"NAME", 'C', 6}});
  record.Set("NAME", "ab");
  Expr4Ptr expr = ParseOn(record, "TRIM(NAME)+'x'");
  ASSERT_TRUE(expr);
  char* key;
  // The value is only "abx", but the key keeps the full 6 + 1 characters. The blanks go after the
  // x, not where TRIM removed them.
  ASSERT_EQ(expr4key(expr.get(), &key), 7);
  EXPECT_EQ(std::string(key, 7), "abx    ");
}

// A small collation of kind 6 built by hand: "a"/"A" share a primary code,
// capitals carry a tail, "x" expands to "ab", "z" names a compression that
// does not expand.
COLLATE4 HandCollation() {
  // Each translation pair is a primary code and a tail. A primary equal to compChar makes the
  // second number an index into compression instead, as for "x" (entry 0) and "z" (entry 1).
  COLLATE4 c;
  c.kind = kCollate4Full;
  c.expands = true;
  c.compChar = 255;
  c.noTailChar = 0;
  // Codes stop at 199 so that no ordinary character gets 255, which is compChar.
  for (int i = 0; i < 256; ++i) c.translation[i] = {static_cast<unsigned char>(i < 200 ? i : 199), 0};
  c.translation['a'] = {50, 0};
  c.translation['A'] = {50, 21};
  c.translation['b'] = {51, 0};
  c.translation['B'] = {51, 21};
  c.translation['x'] = {255, 0};
  c.translation['z'] = {255, 1};
  c.compression = {{true, 'a', 'b', 0}, {false, 'a', 'a', 0}};
  return c;
}

TEST(Key4, CollationImage) {
  const COLLATE4 c = HandCollation();
  struct Case {
    std::string value;
    std::string key;
  };
  // Primary codes come first, then the tails, then zeros up to twice the value length. Trailing
  // blanks add nothing, and a character without a tail leaves no placeholder, so "aB" has a single
  // 15 (21 in hex). "xxxx" expands to eight primaries and fills the key.
  const Case cases[] = {
      {"ab  ", std::string("\x32\x33\0\0\0\0\0\0", 8)},
      {"AB  ", std::string("\x32\x33\x15\x15\0\0\0\0", 8)},
      {"aB  ", std::string("\x32\x33\x15\0\0\0\0\0", 8)},
      {"x   ", std::string("\x32\x33\0\0\0\0\0\0", 8)},
      {"xxxx", std::string("\x32\x33\x32\x33\x32\x33\x32\x33", 8)},
      {"    ", std::string(8, '\0')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    char out[8];
    ASSERT_EQ(collate4key(c, k.value.data(), 4, out), 8);
    EXPECT_EQ(Hex(std::string(out, 8)), Hex(k.key));
  }
  char out[8];
  EXPECT_EQ(collate4key(c, "z   ", 4, out), e4notSupported);
}

TEST(Key4, CollationNames) {
  EXPECT_EQ(collate4name(0), "");
  EXPECT_EQ(collate4name(1), "GENERAL");
  EXPECT_EQ(collate4name(2), "XJ00002");
  EXPECT_EQ(collate4number(""), 0);
  EXPECT_EQ(collate4number("GENERAL"), 1);
  EXPECT_EQ(collate4number("XJ00004"), 4);
  // The form of the name is not enough: 4 is accepted above, while 9 is refused with -1, as is a
  // name whose last character is no digit.
  EXPECT_EQ(collate4number("XJ00009"), -1);
  EXPECT_EQ(collate4number("XJ0000A"), -1);
}

// A character key through a collation: 2L bytes, and expr4key refuses a
// value the collation cannot convert with -1090.
TEST(Key4, ExpressionKeysThroughACollation) {
  const COLLATE4 c = HandCollation();
  TestRecord record({{"NAME", 'C', 4}});
  record.Set("NAME", "Ab");
  Expr4Ptr expr = ParseOn(record, "NAME");
  ASSERT_TRUE(expr);
  EXPECT_EQ(expr4keyLen(expr.get(), &c), 8);
  char* key;
  ASSERT_EQ(expr4key(expr.get(), &key, &c), 8);
  // This is the key "aB" has in the test above: the tail does not record which letter was the
  // capital.
  EXPECT_EQ(Hex(std::string(key, 8)), "3233150000000000");
  record.Set("NAME", "z");
  EXPECT_EQ(expr4key(expr.get(), &key, &c), e4notSupported);
  // The failure is both returned in place of a length and left in the record's error code.
  EXPECT_EQ(record.error, e4notSupported);
}

TEST(Key4, DescendComplementsEveryByte) {
  char up[8], down[8];
  ASSERT_EQ(key4ascend('C', "AB\x01", 3, up), 3);
  ASSERT_EQ(key4descend('C', "AB\x01", 3, down), 3);
  // ~ works on int, so both sides are cast back to a byte: 41 becomes be, not a negative int.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<unsigned char>(down[i]), static_cast<unsigned char>(~up[i]));
  // Negative numeric text sorts by mirrored digits: -9 before -10 reversed.
  ExpectKeysInValueOrder<std::string>({"  -100", "   -10", "    -9", "     0", "     9", "    10"},
                                      [](const std::string& v) {
                                        char k[6];
                                        // Unchanged text would sort wrongly: in the fourth
                                        // position "-10" has a minus (2d) where "-9" has a blank
                                        // (20), which would put -9 below -10.
                                        key4ascend('N', v.data(), 6, k);
                                        return std::string(k, 6);
                                      });
}

}  // namespace

// tables/f4field_test.cpp - field conversions, overflow, nulls and locks.
#include "tables/f4field.h"

#include <cstring>

#include "tables/table_test_util.h"

namespace {

// Each test calls Open or makes its own table, then works on one freshly appended blank record.
// Field pointers are looked up by name at every use.
class FieldTest : public TableTest {
 protected:
  // The names give type and width: N62 is six wide with two decimals. Layout 30 adds the binary
  // types and two nullable fields, A and B2, so that one null bit can be checked against the
  // other.
  void Open(int compatibility = 25) {
    std::vector<FIELD4INFO> fields = {
        {"C5", 'C', 5, 0, 0}, {"N5", 'N', 5, 0, 0}, {"N3", 'N', 3, 0, 0}, {"N62", 'N', 6, 2, 0},
        {"D", 'D', 8, 0, 0},  {"L", 'L', 1, 0, 0},
    };
    if (compatibility == 30) {
      fields.push_back({"I", 'I', 4, 0, 0});
      fields.push_back({"Y", 'Y', 8, 4, 0});
      fields.push_back({"B", 'B', 8, 2, 0});
      fields.push_back({"A", 'C', 3, 0, kField4Nullable});
      fields.push_back({"B2", 'C', 3, 0, kField4Nullable});
    }
    std::string path = Make("f", fields, compatibility);
    m_data = d4open(&m_cb, path.c_str());
    ASSERT_NE(m_data, nullptr);
    ASSERT_EQ(d4appendBlank(m_data), 0);
  }
  // An unknown name gives null, and f4ptr or f4len would then follow a null pointer, so use only
  // names that Open created.
  FIELD4* F(const char* name) { return d4field(m_data, name); }
  // Built from pointer and length because the record bytes are not terminated; padding blanks are
  // therefore part of every comparison.
  std::string Bytes(const char* name) { return std::string(f4ptr(F(name)), f4len(F(name))); }
  DATA4* m_data = nullptr;
};

TEST_F(FieldTest, NumbersBecomeFieldTextOrStars) {
  Open();
  struct Case {
    const char* field;
    double value;
    bool asLong;
    const char* want;
  };
  // Overflow counts every column: -100 needs four and fills N3 with stars, and 123456 in N62 would
  // need nine with its decimals. N62 with 7 takes the long call but is handed to f4assignDouble
  // because the field has decimals. Day 0 is written as a blank date.
  const Case cases[] = {
      {"N5", 12345, true, "12345"},   {"N5", 123456, true, "*****"}, {"N3", -5, true, " -5"},
      {"N3", -100, true, "***"},      {"N62", 3.14159, false, "  3.14"}, {"N62", 123456.0, false, "******"},
      {"N62", -0.5, false, " -0.50"}, {"N62", 7, true, "  7.00"},     {"D", 2460311, true, "20240101"},
      {"D", 0, true, "        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
    if (c.asLong) {
      EXPECT_EQ(f4assignLong(F(c.field), static_cast<long>(c.value)), 0);
    } else {
      EXPECT_EQ(f4assignDouble(F(c.field), c.value), 0);
    }
    EXPECT_EQ(Bytes(c.field), c.want);
  }
}

TEST_F(FieldTest, FieldTextReadsBackAsNumbersDatesAndLogicals) {
  Open();
  struct Case {
    const char* field;
    const char* text;
    long wantLong;
    double wantDouble;
  };
  // Each text must be exactly as wide as its field, since f4len bytes are copied from it. A blank
  // date reads as 0 and an impossible one, 29 February 2023, as -1, so the two can be told apart.
  // In C5 the number ends at the first letter.
  const Case cases[] = {
      {"N5", "  -42", -42, -42},        {"N62", " 12.50", 12, 12.5},        {"D", "        ", 0, 0},
      {"D", "20230229", -1, -1},        {"D", "20240229", 2460370, 2460370}, {"C5", "77abc", 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
    // Written straight into the buffer, so that the readers are tested on the exact bytes, without
    // the padding and alignment of an assign.
    std::memcpy(f4ptr(F(c.field)), c.text, f4len(F(c.field)));
    EXPECT_EQ(f4long(F(c.field)), c.wantLong);
    EXPECT_DOUBLE_EQ(f4double(F(c.field)), c.wantDouble);
  }
  for (const char* t : {"T", "t", "Y", "y"}) {
    f4assign(F("L"), t);
    EXPECT_EQ(f4true(F("L")), 1) << t;
  }
  for (const char* t : {"F", "N", " ", "?"}) {
    f4assign(F("L"), t);
    EXPECT_EQ(f4true(F("L")), 0) << t;
  }
}

TEST_F(FieldTest, TextAssignPadsCutsAndRightAlignsNumbers) {
  Open();
  f4assign(F("C5"), "ab");
  EXPECT_EQ(Bytes("C5"), "ab   ");
  f4assign(F("C5"), "abcdefgh");
  EXPECT_EQ(Bytes("C5"), "abcde");
  f4assign(F("N5"), "42");
  EXPECT_EQ(Bytes("N5"), "   42");
  EXPECT_STREQ(f4str(F("C5")), "abcde");
  EXPECT_EQ(d4fieldNumber(m_data, "n62  "), 4) << "lower case with trailing blanks";
  // The quiet case has to come first: once the second lookup has raised its error, it stays
  // pending and errorCode could no longer be expected to be 0.
  m_cb.errFieldName = 0;
  EXPECT_EQ(d4fieldNumber(m_data, "NOPE"), e4fieldName);
  EXPECT_EQ(m_cb.errorCode, 0) << "quiet without field-name errors";
  m_cb.errFieldName = 1;
  EXPECT_EQ(d4field(m_data, "NOPE"), nullptr);
  EXPECT_EQ(m_cb.errorCode, e4fieldName);
}

TEST_F(FieldTest, BinaryTypesOf30Layout) {
  Open(30);
  // The fraction is dropped, not rounded.
  EXPECT_EQ(f4assignDouble(F("I"), 1.5), 0);
  EXPECT_EQ(f4long(F("I")), 1);
  EXPECT_EQ(f4assignCurrency(F("Y"), "12.3456"), 0);
  // 12.3456 shows as 12.34; rounding would have given 12.35.
  EXPECT_STREQ(f4currency(F("Y"), 2), "12.34");
  EXPECT_EQ(f4assignCurrency(F("Y"), "-0.5"), 0);
  EXPECT_STREQ(f4currency(F("Y"), 4), "-0.5000");
  // The refused text must leave the earlier -0.5 in place, which the next line checks.
  EXPECT_EQ(f4assignCurrency(F("Y"), "1.23456"), -1) << "five decimals";
  EXPECT_STREQ(f4currency(F("Y"), 4), "-0.5000") << "left unchanged";
  EXPECT_EQ(f4assignCurrency(F("Y"), "123456789012345678901"), -1) << "21 digits";
  EXPECT_EQ(f4assignDouble(F("B"), 2.75), 0);
  EXPECT_DOUBLE_EQ(f4double(F("B")), 2.75);
}

// I and P hold 32 bits, Q and R 16: writes clamp to them, and every
// reader gives the same integer back.
TEST_F(FieldTest, BinaryIntegersClampAndReadBackAlike) {
  std::string path = Make("bin", {{"I", 'I', 4, 0, 0}, {"P", 'P', 4, 0, 0}, {"Q", 'Q', 2, 0, 0}, {"R", 'R', 2, 0, 0}},
                          30);
  m_data = d4open(&m_cb, path.c_str());
  ASSERT_NE(m_data, nullptr);
  ASSERT_EQ(d4appendBlank(m_data), 0);
  struct Case {
    const char* field;
    double value;
    bool isLongCall;
    long want;
  };
  // The values beyond 32 bits use the double call, as a cast to long could not hold 3e10 where
  // long is 32 bits. 32767.9 lies above the 16-bit limit and is clamped, while 12.75 is simply cut
  // to 12.
  const Case cases[] = {
      {"I", -7, true, -7},          {"I", 3e10, false, 2147483647},   {"P", -3e10, false, -2147483647 - 1},
      {"P", 123456, true, 123456},  {"Q", 40000, true, 32767},        {"Q", -40000, false, -32768},
      {"R", -1234, true, -1234},    {"R", 32767.9, false, 32767},     {"Q", 12.75, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
    if (c.isLongCall) {
      EXPECT_EQ(f4assignLong(F(c.field), static_cast<long>(c.value)), 0);
    } else {
      EXPECT_EQ(f4assignDouble(F(c.field), c.value), 0);
    }
    EXPECT_EQ(f4long(F(c.field)), c.want);
    // All three readers are checked because each has its own switch for the other types and could
    // drift apart on these.
    EXPECT_EQ(f4int(F(c.field)), static_cast<int>(c.want));
    EXPECT_DOUBLE_EQ(f4double(F(c.field)), static_cast<double>(c.want));
  }
  // Depends on the last row of the table, which leaves 12 (0x0C) in Q. The length is given because
  // the second byte is zero and would end a plain C string.
  EXPECT_EQ(Bytes("Q"), std::string("\x0C\x00", 2)) << "little-endian 16 bits";
}

TEST_F(FieldTest, AssigningANullableFieldClearsOnlyItsBit) {
  Open(30);
  // Both bits are set first, so that clearing the whole flag byte by mistake would show up in B2.
  ASSERT_EQ(f4assignNull(F("A")), 0);
  ASSERT_EQ(f4assignNull(F("B2")), 0);
  EXPECT_EQ(f4null(F("A")), 1);
  f4assign(F("A"), "xyz");
  EXPECT_EQ(f4null(F("A")), 0);
  EXPECT_EQ(f4null(F("B2")), 1);
  EXPECT_EQ(f4null(F("C5")), 0) << "not nullable";
}

TEST_F(FieldTest, LockEnforcementRefusesUnlockedChanges) {
  Open();
  // Releases any lock still held after Open, so the assign below really meets an unlocked record.
  ASSERT_EQ(d4unlock(m_data), 0);
  m_cb.lockEnforce = 1;
  EXPECT_EQ(f4assign(F("C5"), "x"), e4lock);
  EXPECT_EQ(Bytes("C5"), "     ") << "nothing changed";
  // The error must be cleared before each further step: while one is pending an assign returns -1
  // and the lock check is never reached.
  error4set(&m_cb, 0);
  EXPECT_EQ(d4delete(m_data), e4lock);
  error4set(&m_cb, 0);
  // Record 1 is the one Open appended. With its lock held the same assign that failed above goes
  // through.
  ASSERT_EQ(d4lock(m_data, 1), 0);
  EXPECT_EQ(f4assign(F("C5"), "x"), 0);
  EXPECT_EQ(d4unlock(m_data), 0);
}

// The class wrappers must give the same bytes as the C calls: left-aligned text, right-aligned
// numbers. The string part expects a length of 300 to be refused and the length to end at 255.
TEST_F(FieldTest, ClassLayerFieldsAndStrings) {
  Open();
  Field4 name(m_data, "C5");
  ASSERT_TRUE(name.isValid());
  EXPECT_EQ(name.assign("hi"), 0);
  EXPECT_EQ(Bytes("C5"), "hi   ");
  EXPECT_EQ(Field4(m_data, "N5").assignLong(-12), 0);
  EXPECT_EQ(Bytes("N5"), "  -12");
  EXPECT_EQ(static_cast<long>(Field4(m_data, "N5")), -12);
  Str4large large;
  EXPECT_EQ(large.setLen(300), -1);
  EXPECT_EQ(large.len(), 255u);
  Str4flex flex("abc");
  EXPECT_EQ(flex.upper(), 0);
  EXPECT_STREQ(flex.str(), "ABC");
}

}  // namespace

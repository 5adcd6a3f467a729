// tables/util4_test.cpp - dates, number texts, names and error texts.
#include <cmath>
#include <cstring>

#include "tables/table_test_util.h"

namespace {

TEST(Date4, DayNumbersAndTexts) {
  struct Case {
    const char* text;
    long day;
  };
  // Blanks and zeros mean no date and give 0; an impossible or malformed date gives -1. The leap
  // cases cover the century rule: 2000 has a 29 February, 2100 has none.
  const Case cases[] = {{"00000000", 0},  {"        ", 0},        {"20230229", -1}, {"20240229", 2460370},
                        {"19991231", 2451544}, {"00010101", 1721426}, {"2024130 ", -1}, {"abcdefgh", -1},
                        {"21000229", -1}, {"20000229", 2451604}};
  for (const Case& c : cases) {
    EXPECT_EQ(date4long(c.text), c.day) << c.text;
    // Day 0 is left out because two texts give it, so it cannot lead back to both.
    if (c.day > 0) {
      char back[9] = {};
      date4assign(back, c.day);
      EXPECT_STREQ(back, c.text);
    }
  }
  // Every day of a few years goes there and back.
  for (long day = date4long("19991201"); day < date4long("20050301"); ++day) {
    // Exactly eight characters with no room for a terminator, so the failure message passes the
    // length itself.
    char text[8];
    date4assign(text, day);
    ASSERT_EQ(date4long(text), day) << std::string(text, 8);
  }
  char blank[9] = {};
  date4assign(blank, 0);
  EXPECT_STREQ(blank, "        ");
  // With the third argument true, a day without a date is written as zeros instead of blanks; a
  // negative day counts as such.
  date4assign(blank, -3, true);
  EXPECT_STREQ(blank, "00000000");
  EXPECT_EQ(date4format("20240307", "MM/DD/YY"), "03/07/24");
  EXPECT_EQ(date4format("20240307", "DD MMM CCYY"), "07 Mar 2024");
  // Ten Ms ask for ten columns, so the nine letters of the month name are followed by a blank.
  EXPECT_EQ(date4format("20240907", "MMMMMMMMMM"), "September ");
  EXPECT_EQ(date4format("        ", "MM/DD/YY"), "  /  /  ");
  char parsed[9] = {};
  // The reverse of the "DD MMM CCYY" case above: the same text must give back the same date.
  date4init(parsed, "07 Mar 2024", "DD MMM CCYY");
  EXPECT_STREQ(parsed, "20240307");
}

TEST(Number4, TextsInColumns) {
  struct Case {
    long value;
    int len;
    const char* want;
  };
  const Case cases[] = {{12345, 4, "****"}, {-5, 3, " -5"}, {0, 3, "  0"}, {42, -5, "00042"}, {-4, -3, "***"}};
  for (const Case& c : cases) {
    // The zeroed buffer supplies the terminator that c4ltoa does not write, so EXPECT_STREQ also
    // notices a character too many.
    char out[16] = {};
    c4ltoa(c.value, out, c.len);
    EXPECT_STREQ(out, c.want) << c.value << " in " << c.len;
  }
  char out[16] = {};
  EXPECT_EQ(c4dtoa(3.14159, out, 6, 2), 0);
  EXPECT_STREQ(out, "  3.14");
  std::memset(out, 0, sizeof out);
  // Width 6 with 2 decimals leaves 3 columns before the point, too few for six digits.
  EXPECT_EQ(c4dtoa(123456.0, out, 6, 2), e4overflow);
  EXPECT_STREQ(out, "******");
  std::memset(out, 0, sizeof out);
  // The tightest fit: one digit, the point and two decimals fill all 4 columns.
  c4dtoa(0.25, out, 4, 2);
  EXPECT_STREQ(out, "0.25");
  // The x after the digits makes WholeFromText refuse the text, so this checks the strtol way.
  EXPECT_EQ(c4atol("  -17xyz", 8), -17);
  EXPECT_EQ(c4atol("12345", 3), 123) << "only the field's characters";
  EXPECT_DOUBLE_EQ(c4atod(" 2.5", 4), 2.5);
}

// Whole numbers take a way of their own through the number texts; keys
// built from them must keep their bytes, and fields read must keep their
// values, whatever the text around the digits.
TEST(Number4, WholeNumbersKeepTheirTextsAndValues) {
  struct Text {
    double value;
    int width;
    int dec;
    const char* want;
    int rc;
  };
  // 999999999999999 and 1e15 lie on either side of the limit in WholeToText, so both ways are
  // compared at their border. The ties 2.5 and 3.5 go to the even neighbour, 2 and 4, as printf
  // rounds them.
  const Text texts[] = {
      {0.0, 3, 0, "  0", 0},
      {-0.0, 3, 0, "  0", 0},
      {-0.0, 5, 2, " 0.00", 0},
      {7.0, 1, 0, "7", 0},
      {42.0, 20, 0, "                  42", 0},
      {-42.0, 4, 0, " -42", 0},
      {-42.0, 2, 0, "**", e4overflow},
      {123.0, 2, 0, "**", e4overflow},
      {5.0, 6, 2, "  5.00", 0},
      {5.0, 2, 1, "**", e4overflow},
      {123456789012345.0, 20, 0, "     123456789012345", 0},
      {999999999999999.0, 15, 0, "999999999999999", 0},
      {1e15, 20, 0, "    1000000000000000", 0},
      {2.5, 3, 0, "  2", 0},
      {3.5, 3, 0, "  4", 0},
  };
  for (const Text& t : texts) {
    char out[32] = {};
    EXPECT_EQ(c4dtoa(t.value, out, t.width, t.dec), t.rc) << t.value;
    EXPECT_STREQ(out, t.want) << t.value << " in " << t.width << "." << t.dec;
  }
  struct Value {
    const char* text;
    int len;
    double want;
  };
  // Plain digits among blanks take the short way; the point, the exponent, the hex form, the tab,
  // the blank field and the 19 digits fall back to strtod. In the last text the zero byte ends the
  // number, so the 5 behind it is not read.
  const Value values[] = {
      {"                  42", 20, 42},   {"42                  ", 20, 42},  {"  -17   ", 8, -17},
      {"+8", 2, 8},                       {"12345", 3, 123},               {"12.75", 5, 12.75},
      {"1e3", 3, 1000},                   {"0x1A", 4, 26},                 {"  ", 2, 0},
      {"1234567890123456789", 19, 1234567890123456789.0},                 {"12 34", 5, 12},
      {"\t9", 2, 9},                      {"7\0\0 5", 5, 7},
  };
  for (const Value& v : values) {
    // Compared exactly rather than within a tolerance, because a value read by the short way must
    // equal the one strtod gives.
    EXPECT_EQ(c4atod(v.text, v.len), v.want) << '"' << std::string(v.text, v.len) << '"';
  }
  // An equality test cannot tell -0 from 0, so the sign bit is looked at.
  EXPECT_TRUE(std::signbit(c4atod("-0", 2))) << "as strtod reads it";
  // "0x1A" gives 0 here but 26 above, since strtol is called with base 10 and stops at the x. The
  // 17 nines have more digits than a double holds exactly, so they must reach strtol and not pass
  // through a double.
  const struct {
    const char* text;
    int len;
    long want;
  } longs[] = {{"   123", 6, 123}, {"-45  ", 5, -45}, {"12.9", 4, 12}, {"0x1A", 4, 0}, {"99999999999999999", 17, 99999999999999999L},
               {"12", 1, 1}};
  for (const auto& l : longs) EXPECT_EQ(c4atol(l.text, l.len), l.want) << '"' << std::string(l.text, l.len) << '"';
}

TEST(Names4, ExtensionsPiecesAndCopies) {
  // The trailing blanks must go before the extension is added, and the point in "dir.x" must not
  // count as one.
  EXPECT_EQ(u4nameExt(std::string("dir.x/table  "), "dbf", false), "dir.x/table.dbf");
  EXPECT_EQ(u4nameExt(std::string("table.DAT"), ".dbf", false), "table.DAT");
  EXPECT_EQ(u4nameExt(std::string("table.DAT"), "cdx", true), "table.cdx");
  char piece[32];
  u4namePiece(piece, sizeof piece, "/a/b/name.dbf", 0, 0);
  EXPECT_STREQ(piece, "name");
  u4namePiece(piece, sizeof piece, "/a/b/name.dbf", 1, 1);
  EXPECT_STREQ(piece, "/a/b/name.dbf");
  char small[4];
  // The returned count leaves out the terminator, which takes the fourth byte.
  EXPECT_EQ(u4ncpy(small, "abcdef", sizeof small), 3u);
  EXPECT_STREQ(small, "abc");
  char full[64];
  EXPECT_EQ(u4nameCurrent(full, sizeof full, "/a/./b/../c"), 0);
  EXPECT_STREQ(full, "/a/c");
  EXPECT_EQ(u4nameCurrent(full, sizeof full, "/a/.."), 0);
  EXPECT_STREQ(full, "/") << "back up to the root";
  EXPECT_EQ(u4nameCurrent(full, 3, "/abc/def"), e4parm);
}

TEST(Error4, TextsAndCodesThatOnceEndedTheProcess) {
  EXPECT_STREQ(error4text(-250), "Seeking to File Position");
  EXPECT_STREQ(error4text(-12345), "Invalid or Unknown Error Code");
  // Starts at -1 so that the later check for 0 proves the call stored something.
  long older = -1;
  EXPECT_STREQ(error4locationText(5000, &older), "Invalid or Unknown Error Code");
  EXPECT_EQ(older, 0);
  EXPECT_STREQ(error4locationText(-70, &older), "Reading File");
  CODE4 cb;
  ASSERT_EQ(code4init(&cb, nullptr, kCode4LibraryVersion, 0, 1), 0);
  cb.errOff = 1;
  for (int code : {e4info, e4memory, e4result, e4verify}) {
    EXPECT_EQ(error4(&cb, code, loc4::kD4Open), code) << "returned, the process goes on";
    // Setting 0 hands back the code just reported, which shows that error4 had stored it, and
    // clears it before the next round.
    EXPECT_EQ(error4set(&cb, 0), code);
  }
  // The variable must be absent wherever the test runs, hence the unlikely name. Null comes back,
  // and the report stays in errorCode.
  EXPECT_EQ(u4environ(&cb, "CORVANE_SURELY_NOT_SET_VARIABLE", 1), nullptr);
  EXPECT_EQ(cb.errorCode, e4info);
  code4initUndo(&cb);
}

}  // namespace

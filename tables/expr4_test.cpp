// tables/expr4_test.cpp - the expression language against a record of
// known fields: precedence, comparisons, every row of the function table,
// the parse and type errors, and evaluation from two threads at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tables/date4.h"
#include "tables/error4.h"
#include "tables/expr4.h"
#include "tables/expr4_internal.h"
#include "tables/expr4_test_source.h"
#include "tables/key4.h"

namespace {

// Copies the value's bytes in the machine's own order, so a test can store a binary field without
// spelling out the bytes.
template <class T>
std::string Bytes(T value) {
  // The string gets its full size first because memcpy writes into existing storage. Zero bytes
  // count as content, so callers must use the size and not stop at a NUL.
  std::string s(sizeof value, '\0');
  std::memcpy(s.data(), &value, sizeof value);
  return s;
}

// The expected key comes from key4double itself, so the tests check that expressions agree with
// the key routine, not with a literal byte pattern.
std::string DoubleKeyHex(double value) {
  char key[8];
  key4double(value, key);
  return Hex(std::string(key, 8));
}

// Works on its own copy, so the caller's bytes stay as they were. The cast is needed because ~
// widens a char to int: '2' (0x32) becomes 0xCD.
std::string Complement(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
  return bytes;
}

// The value as text: characters as they are (NUL shown as "~"), numbers
// with up to ten digits, dates as CCYYMMDD, logicals T or F, date-times as
// CCYYMMDD and milliseconds.
std::string Render(EXPR4* expr) {
  char* value = nullptr;
  int len = expr4vary(expr, &value);
  // A failed evaluation is told apart here, before the value pointer is used. The text starts with
  // "error", while Eval marks a failed parse with "parse".
  if (len < 0) return "error " + std::to_string(len);
  char buf[64];
  // Lower-case 'n' and 'd' are values held as doubles. Upper-case 'N' and 'D' are the field's
  // stored text and fall to the default branch, so N1 renders as "    123.45" but N1+1 as
  // "124.45".
  switch (expr4type(expr)) {
    case 'n': {
      double d;
      std::memcpy(&d, value, 8);
      std::snprintf(buf, sizeof buf, "%.10g", d);
      return buf;
    }
    case 'd': {
      double d;
      std::memcpy(&d, value, 8);
      // Only the first eight characters of buf are taken, so nothing depends on a terminator being
      // written after the date.
      date4assign(buf, static_cast<long>(d));
      return std::string(buf, 8);
    }
    case 'L': {
      int32_t b;
      std::memcpy(&b, value, 4);
      return b ? "T" : "F";
    }
    case 'T': {
      // A date-time is two 32-bit integers, the day number first and the milliseconds of the day
      // four bytes later.
      int32_t day, ms;
      std::memcpy(&day, value, 4);
      std::memcpy(&ms, value + 4, 4);
      date4assign(buf, day);
      return std::string(buf, 8) + " " + std::to_string(ms);
    }
    default: {
      // Built from the length and not up to a NUL, because trimmed values keep their full length
      // and fill the rest with NULs: TRIM(NAME)+'x' is eleven bytes and renders as "Smithx~~~~~".
      std::string s(value, len);
      for (char& c : s) {
        if (c == '\0') c = '~';
      }
      return s;
    }
  }
}

std::vector<TestFieldDef> Fields() {
  // The order fixes the record layout, as TestRecord places fields one after another from byte 1:
  // NAME at 1, CITY at 11, N1 at 21. Adding a field in the middle moves the later ones, but tests
  // reach fields by name.
  return {{"NAME", 'C', 10}, {"CITY", 'C', 10},  {"N1", 'N', 10, 2}, {"NEG", 'N', 6},  {"D1", 'D', 8},
          {"DB", 'D', 8},    {"L1", 'L', 1},     {"I1", 'I', 4},     {"Y1", 'Y', 8},   {"T1", 'T', 8},
          {"B1", 'B', 8},    {"Q1", 'Q', 2},     {"R1", 'R', 2},     {"P1", 'P', 4},   {"W1", 'W', 6},
          {"O1", 'O', 4},    {"F1", '1', 8},     {"F2", '2', 6},     {"F3", '3', 6},   {"F4", '4', 16},
          {"MEMO", 'M', 10}, {"NUL", 'C', 4, 0, true}, {"ABCDEFGHIJK", 'C', 2}};
}

// The text is a borrowed pointer, so a string built at run time must outlive the table. The wanted
// value is a std::string and can be computed.
struct ValueCase {
  const char* text;
  char type;
  std::string want;
};

// GoogleTest builds a new fixture for each TEST_F, so a test may change fields, the error slot or
// the code page without touching the next one.
class Expr4Test : public ::testing::Test {
 protected:
  Expr4Test() : record(Fields()) {
    record.Set("NAME", "Smith");
    record.Set("CITY", "ABC");
    // Numeric fields are text aligned to the right, and Set pads only on the right, so the leading
    // blanks have to be written out to fill the ten bytes.
    record.Set("N1", "    123.45");
    record.Set("NEG", "   -42");
    record.Set("D1", "20240229");
    // An empty string is padded to eight blanks, which makes DB the blank date of the cases below.
    record.Set("DB", "");
    record.Set("L1", "T");
    record.SetRaw("I1", Bytes<int32_t>(-2).data(), 4);
    // The stored integer counts ten-thousandths: 12345 is read as 1.2345 by the case "Y1+0".
    record.SetRaw("Y1", Bytes<int64_t>(12345).data(), 8);
    // 48615000 is 13:30:15 in milliseconds: 13*3600 + 30*60 + 15 = 48615 seconds, times 1000.
    int32_t t1[2] = {static_cast<int32_t>(date4long("20240229")), 48615000};
    record.SetRaw("T1", t1, 8);
    record.SetRaw("B1", Bytes<double>(2.5).data(), 8);
    // Q1 and R1 hold the same two bytes, FF FF, but one is signed and the other is not. Their
    // ASCEND() forms differ (7fffffff and 0000ffff), which shows up a mix-up of the two reads.
    record.SetRaw("Q1", Bytes<int16_t>(-1).data(), 2);
    record.SetRaw("R1", Bytes<uint16_t>(65535).data(), 2);
    record.SetRaw("P1", Bytes<int32_t>(7).data(), 4);
    // Three two-byte characters, low byte first. The length is passed because the zero bytes would
    // end a C string.
    record.SetRaw("W1", "A\0B\0C\0", 6);
    record.SetRaw("O1", "\x01\x02\x03\x04", 4);
    record.SetRaw("F1", Bytes<int64_t>(-3).data(), 8);
    record.SetRaw("F2", "\x01\x02\x03\x04\x05\x06", 6);
    record.SetRaw("F3", "\x06\x05\x04\x03\x02\x01", 6);
    record.SetRaw("F4", "\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07\x00\x08\x00", 16);
    record.SetMemo("MEMO", "memo text");
    // Record number 3 out of 7, the values that RECNO() and RECCOUNT() must give.
    record.SetPosition(3, 7);
  }

  // The value's bytes as they are.
  std::string Raw(const char* text) {
    Expr4Ptr expr = ParseOn(record, text);
    char* value = nullptr;
    int len = expr ? expr4vary(expr.get(), &value) : -1;
    // The bytes are copied into the returned string before expr is destroyed at the end of this
    // function, so the result does not depend on the expression's storage.
    return len < 0 ? "error" : std::string(value, len);
  }

  // Each text compiles to a value of that type that renders as wanted.
  template <size_t n>
  void ExpectValues(const ValueCase (&cases)[n]) {
    for (const ValueCase& c : cases) {
      SCOPED_TRACE(c.text);
      Expr4Ptr expr = ParseOn(record, c.text);
      // A fatal assertion leaves only this helper, so the first text that fails to parse ends the
      // table, while a wrong type or value lets the remaining cases run.
      ASSERT_TRUE(expr) << "error " << record.error;
      EXPECT_EQ(expr4type(expr.get()), c.type);
      EXPECT_EQ(Render(expr.get()), c.want);
    }
  }

  std::string Eval(const char* text) {
    Expr4Ptr expr = ParseOn(record, text);
    // A parse failure returns the code left in the record's error slot. That slot is not reset
    // here, so a test that expects errors must clear it before the next call.
    if (!expr) return "parse " + std::to_string(record.error);
    return Render(expr.get());
  }

  // Parsed expressions hold a plain pointer to this record. As a fixture member it outlives the
  // expressions that test bodies keep in local variables.
  TestRecord record;
};

// Binding strength and grouping of the operators.
TEST_F(Expr4Test, OperatorsBindByPriorityAndAssociateLeft) {
  // The numbers are chosen so that a wrong grouping changes the result: 2^3^2 is 64 from the left
  // but 512 from the right, and 10-4-3 would be 9. ".NOT. 1 = 2" needs .NOT. to bind more weakly
  // than "=". In "N1=123.45.AND.L1" the second dot must begin the operator and not continue the
  // number.
  const ValueCase cases[] = {
      {"1+2*3", 'n', "7"},
      {"(1+2)*3", 'n', "9"},
      {"10-4-3", 'n', "3"},
      {"2^3^2", 'n', "64"},
      {"2**3*2", 'n', "16"},
      {"8/2/2", 'n', "2"},
      {"-2+5", 'n', "3"},
      {".T. .OR. .F. .AND. .F.", 'L', "T"},
      {"(.T. .OR. .F.) .AND. .F.", 'L', "F"},
      {".NOT. .T. .OR. .T.", 'L', "T"},
      {".NOT. 1 = 2", 'L', "T"},
      {".NOT. 1 = 1 .AND. .T.", 'L', "F"},
      {"!1=1", 'L', "F"},
      {"1 < 2 .AND. 2 < 3 .AND. 3 < 4", 'L', "T"},
      {"1 < 2 .AND. 2 < 3 .AND. 4 < 3", 'L', "F"},
      {"N1=123.45.AND.L1", 'L', "T"},
      {"1+2 = 3 .and. 'a' < 'b'", 'L', "T"},
      {"  1\t+ 2\t", 'n', "3"},
  };
  ExpectValues(cases);
}

TEST_F(Expr4Test, AndChainsCompileToOneStep) {
  Expr4Ptr chain = ParseOn(record, "L1 .AND. L1 .AND. L1");
  ASSERT_TRUE(chain);
  // Operands come before their operator: three reads of L1, then a single .AND. step taking all
  // three. Its subtree of 4 counts the step itself and its operands.
  ASSERT_EQ(chain->steps.size(), 4u);
  EXPECT_EQ(chain->steps.back().row, e4row::kAnd);
  EXPECT_EQ(chain->steps.back().paramCount, 3);
  EXPECT_EQ(chain->steps.back().subtree, 4);

  // .OR. followed by .AND.: the .AND. is grouped first and .OR. comes last.
  Expr4Ptr mixed = ParseOn(record, "L1 .OR. L1 .AND. L1");
  ASSERT_TRUE(mixed);
  // The steps are L1, L1, L1, .AND., .OR. The .AND. joins the last two reads, so .OR. has two
  // operands: the first read and the .AND. result.
  ASSERT_EQ(mixed->steps.size(), 5u);
  EXPECT_EQ(mixed->steps[3].row, e4row::kAnd);
  EXPECT_EQ(mixed->steps[4].row, e4row::kOr);
  EXPECT_EQ(mixed->steps[4].paramCount, 2);
}

// Character comparisons run over the shorter length; equal bytes decide by
// the operator and, for "<" and ">", by the lengths.
TEST_F(Expr4Test, CharacterComparisonsUseTheShorterLength) {
  record.Set("CITY", "ABC");  // "ABC" and seven blanks
  // 'AB' and 'ABC' are equal over two bytes, so "=", ">=" and "<=" hold either way round and "<>"
  // does not. Only "<" and ">" then look at the lengths: 'ABC' <= 'AB' is true although 'ABC' >
  // 'AB' is true too. An empty constant compares zero bytes and so equals 'X'.
  const ValueCase cases[] = {
      {"CITY = 'AB'", 'L', "T"},   {"CITY = 'ABD'", 'L', "F"},  {"'AB' = CITY", 'L', "T"},
      {"'ABC' > 'AB'", 'L', "T"},  {"'AB' > 'ABC'", 'L', "F"},  {"'AB' >= 'ABC'", 'L', "T"},
      {"'AB' < 'ABC'", 'L', "T"},  {"'ABC' < 'AB'", 'L', "F"},  {"'ABC' <= 'AB'", 'L', "T"},
      {"'AB' <> 'ABC'", 'L', "F"}, {"'AB' # 'AC'", 'L', "T"},   {"'B' > 'ABC'", 'L', "T"},
      {"'' = 'X'", 'L', "T"},      {"'AB' => 'AA'", 'L', "T"},  {"'AB' =< 'AA'", 'L', "F"},
      {"CITY = 'ABC       '", 'L', "T"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.want);
  }
}

// One row per row of the function table that the parser reaches by name
// or operator, with the type of its result.
TEST_F(Expr4Test, FunctionTableRows) {
  // The array has no room for a terminator, so the DATE() case builds its expected string with an
  // explicit length of eight.
  char today[8];
  date4today(today);
  const std::string t1 = "20240229 48615000";
  // Lengths are settled by the operands, not by the data. TRIM(NAME)+CITY+'!' is 10+10+1 bytes, so
  // the five bytes trimmed from NAME come back as NULs at the end, and IIF(.F.,'yes','no') pads
  // "no" to the length of "yes". "-" on text moves the left side's trailing blanks to the end. D1
  // is a leap day, so D1+1 is 1 March and D1-29 is 31 January. Division by zero gives 0, an
  // impossible date comes out blank, and a number too wide for STRZERO gives asterisks.
  const ValueCase cases[] = {
      // field reads by type
      {"NAME", 'C', "Smith     "},
      {"W1", 'W', std::string("A~B~C~")},
      {"L1", 'L', "T"},
      {"D1", 'D', "20240229"},
      {"N1", 'N', "    123.45"},
      {"B1", 'n', "2.5"},
      {"MEMO", 'C', "memo text" + std::string(1024 - 9, '~')},
      {"T1", 'T', t1},
      // constants and logic
      {".TRUE.", 'L', "T"}, {".T.", 'L', "T"}, {".FALSE.", 'L', "F"}, {".f.", 'L', "F"},
      {".NOT. L1", 'L', "F"}, {"!L1", 'L', "F"},
      {"L1 .OR. .F.", 'L', "T"}, {"L1 .AND. .F.", 'L', "F"},
      // "+" and "-"
      {"'ab'+'cd'", 'C', "abcd"},
      {"TRIM(NAME)+'x'", 'C', "Smithx~~~~~"},
      {"TRIM(NAME)+CITY+'!'", 'C', "SmithABC       !~~~~~"},
      {"N1+1", 'n', "124.45"},
      {"1+D1", 'd', "20240301"},
      {"D1+1", 'd', "20240301"},
      {"DB+1", 'd', "        "},
      {"'ab  '-'cd'", 'C', "abcd  "},
      {"N1-NEG", 'n', "165.45"},
      {"D1-STOD('20240201')", 'n', "28"},
      {"D1-DB", 'n', "0"},
      {"D1-29", 'd', "20240131"},
      // comparisons of every type
      {"'a'#'b'", 'L', "T"}, {"1<>1", 'L', "F"}, {"D1<>D1+1", 'L', "T"}, {"L1<>.F.", 'L', "T"},
      {"Y1<>Y1", 'L', "F"}, {"T1<>T1", 'L', "F"},
      {"'b'>='a'", 'L', "T"}, {"2>=3", 'L', "F"}, {"D1>=D1", 'L', "T"}, {"Y1>=Y1", 'L', "T"},
      {"T1>=T1", 'L', "T"},
      {"'b'<='a'", 'L', "F"}, {"2<=3", 'L', "T"}, {"D1<=D1-1", 'L', "F"}, {"Y1<=Y1", 'L', "T"},
      {"T1<=T1", 'L', "T"},
      {"NAME='Smith'", 'L', "T"}, {"L1=.T.", 'L', "T"}, {"N1=123.45", 'L', "T"}, {"D1=STOD('20240229')", 'L', "T"},
      {"Y1=Y1", 'L', "T"}, {"T1=DATETIME(2024,2,29,13,30,15)", 'L', "T"},
      {"'b'>'a'", 'L', "T"}, {"NEG>0", 'L', "F"}, {"D1>DB", 'L', "T"}, {"Y1>Y1", 'L', "F"},
      {"T1>DATETIME(2024,2,29)", 'L', "T"},
      {"'a'<'b'", 'L', "T"}, {"I1<0", 'L', "T"}, {"DB<D1", 'L', "T"}, {"Y1<Y1", 'L', "F"},
      {"T1<DATETIME(2024,3,1)", 'L', "T"},
      // arithmetic
      {"2^10", 'n', "1024"}, {"2**3", 'n', "8"}, {"3*4", 'n', "12"}, {"7/2", 'n', "3.5"}, {"1/0", 'n', "0"},
      {"'mi'$NAME", 'L', "T"}, {"'xy'$NAME", 'L', "F"},
      // functions
      {"CHR(65)", 'C', "A"},
      {"DEL()", 'C', " "},
      {"STR(N1,10,2)", 'C', "    123.45"},
      {"STR(N1)", 'C', "       123"},
      {"STR(NEG,5)", 'C', "  -42"},
      {"STR(W1)", 'C', "ABC   "},
      {"STRZERO(5,4)", 'C', "0005"},
      {"STRZERO(12.5,6)", 'C', "0012.5"},
      {"STRZERO(12345,3)", 'C', "***"},
      {"SUBSTR('abcdef',2,3)", 'C', "bcd"},
      {"SUBSTR('abcdef',3)", 'C', "cdef"},
      {"SUBSTR(NAME,4,20)", 'C', "th     "},
      {"UPPER('abc')", 'C', "ABC"},
      {"UPPER(NAME)", 'C', "SMITH     "},
      {"DTOS(D1)", 'C', "20240229"},
      {"DTOS(DB)", 'C', "        "},
      {"DTOS(D1+1)", 'C', "20240301"},
      {"DTOC(D1)", 'C', "02/29/24"},
      {"DTOC(D1+1)", 'C', "03/01/24"},
      {"DTOC(D1,1)", 'C', "20240229"},
      {"TRIM('  ab  ')", 'C', "  ab~~"},
      {"LTRIM('  ab  ')", 'C', "ab  ~~"},
      {"ALLTRIM('  ab  ')", 'C', "ab~~~~"},
      {"LEFT('abcdef',2)", 'C', "ab"},
      {"LEFT('ab',5)", 'C', "ab"},
      {"RIGHT('abcdef',2)", 'C', "ef"},
      {"RIGHT('ab',5)", 'C', "ab"},
      {"PADL('ab',4)", 'C', "  ab"},
      {"PADL(TRIM(NAME),7)", 'C', "  Smith"},
      {"PADR('ab',4)", 'C', "ab  "},
      {"PADR(TRIM('ab  '),5)", 'C', "ab   "},
      {"IIF(L1,'yes','no')", 'C', "yes"},
      {"IIF(.F.,'yes','no')", 'C', "no "},
      {"IIF(.F.,1,2)", 'n', "2"},
      {"IIF(L1,D1,D1+1)", 'd', "20240229"},
      {"IIF(.F.,.T.,.F.)", 'L', "F"},
      {"DATETIME(2024,2,29,13,30,15)", 'T', t1},
      {"DATETIME(2024,2,30)", 'T', "         0"},
      {"STOD('20240229')", 'd', "20240229"},
      {"STOD('20241301')", 'd', "        "},
      {"CTOD('02/29/24')", 'd', "20240229"},
      {"DATE()", 'd', std::string(today, 8)},
      {"DAY(D1)", 'n', "29"}, {"DAY(D1+1)", 'n', "1"}, {"DAY(DB)", 'n', "0"},
      {"MONTH(D1)", 'n', "2"}, {"MONTH(D1+1)", 'n', "3"},
      {"YEAR(D1)", 'n', "2024"}, {"YEAR(D1+366)", 'n', "2025"},
      {"DELETED()", 'L', "F"},
      {"RECCOUNT()", 'n', "7"},
      {"RECNO()", 'n', "3"},
      {"VAL('  12.5')", 'n', "12.5"},
      {"L2BIN(258)", 'C', std::string("\x02\x01~~")},
      // numbers read from other field types
      {"I1+0", 'n', "-2"}, {"Y1+0", 'n', "1.2345"}, {"N1*2", 'n', "246.9"},
  };
  ExpectValues(cases);
}

TEST_F(Expr4Test, TimeIsTheClockAsEightCharacters) {
  // The clock moves between runs, so only the shape is checked: eight characters with colons at
  // positions 2 and 5.
  Expr4Ptr expr = ParseOn(record, "TIME()");
  ASSERT_TRUE(expr);
  std::string t = Render(expr.get());
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
}

// ASCEND() and DESCEND() give the sortable form of each type, DESCEND its
// complement.
TEST_F(Expr4Test, AscendAndDescendRowsByType) {
  struct Case {
    const char* arg;
    std::string ascending;
  };
  // Each form must sort by plain byte comparison. Signed integers become big-endian with the sign
  // bit flipped: -2 is fffffffe and turns into 7ffffffe. Negative numeric text has its blanks and
  // sign turned to zeros, then each digit c replaced by 0x5c - c: -42 goes from "000042" to
  // ",,,,(*". The result sorts below positive numbers, and larger magnitudes come first. Strings
  // with zero bytes are given a length, since a plain literal would end at the first one.
  const Case cases[] = {
      {"NAME", "Smith     "},
      {"W1", std::string("\0A\0B\0C", 6)},
      {"O1", "\x01\x02\x03\x04"},
      {"N1", "0000123.45"},
      {"NEG", ",,,,(*"},
      {"D1", "20240229"},
      {"D1+1", "20240301"},
      {"L1", "1"},
      {"I1", "\x7f\xff\xff\xfe"},
      {"Y1", std::string("\x80\0\0\0\0\0\x30\x39", 8)},
      {"P1", std::string("\0\0\0\x07", 4)},
      {"R1", std::string("\0\0\xff\xff", 4)},
      {"Q1", "\x7f\xff\xff\xff"},
      {"F1", "\x7f\xff\xff\xff\xff\xff\xff\xfd"},
      {"F2", "\x02\x01\x04\x03\x06\x05"},
      {"F3", "\x05\x06\x03\x04\x01\x02"},
      {"F4", std::string("\0\x01\0\x02\0\x03\0\x04\0\x05\0\x06\0\x07\0\x08", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Expr4Ptr up = ParseOn(record, ("ASCEND(" + std::string(c.arg) + ")").c_str());
    ASSERT_TRUE(up) << record.error;
    char* value;
    int len = expr4vary(up.get(), &value);
    EXPECT_EQ(expr4type(up.get()), 'C');
    // Both sides are compared in hex so that a failure prints readable text even for NUL and high
    // bytes.
    EXPECT_EQ(Hex(std::string(value, len)), Hex(c.ascending));
    std::string arg = c.arg;
    if (arg == "D1") continue;  // no DESCEND row for date text: read as a day number below
    Expr4Ptr down = ParseOn(record, ("DESCEND(" + arg + ")").c_str());
    ASSERT_TRUE(down) << record.error;
    len = expr4vary(down.get(), &value);
    EXPECT_EQ(Hex(std::string(value, len)), Hex(Complement(c.ascending)));
  }
  // The numeric and date-time forms are the key forms.
  EXPECT_EQ(Hex(Raw("ASCEND(B1)")), DoubleKeyHex(2.5));
  EXPECT_EQ(Hex(Raw("DESCEND(D1)")), Hex(Complement("20240229")));
  char key[8];
  // The expected bytes come from the key routine, given the same day and milliseconds that the
  // fixture stored in T1.
  key4dateTime(static_cast<int32_t>(date4long("20240229")), 48615000, key);
  EXPECT_EQ(Hex(Raw("ASCEND(T1)")), Hex(std::string(key, 8)));
  EXPECT_EQ(Hex(Raw("DESCEND(T1)")), Hex(Complement(std::string(key, 8))));
}

// Only a pointer to the text is kept, so the long strings built in the test must stay alive and
// unchanged while the table is in use.
struct ErrorCase {
  const char* text;
  int code;
};

// Every parse and type error gives its code, leaves nothing allocated
// (the leak checker watches) and the table usable once the code is
// cleared.
TEST_F(Expr4Test, ParseErrorsGiveTheirCodes) {
  TestRecord other(Fields());
  record.AddAlias("OTHER", &other);
  // Twenty values waiting on the stack at once.
  std::string deep = "1";
  // Each "+" waits for a bracketed right side, so no addition can be done early. With three
  // numbers the text would be "1+(2+(3))"; with twenty it needs the nineteen closing brackets
  // added below.
  for (int i = 2; i <= 20; ++i) deep += "+(" + std::to_string(i);
  deep += std::string(19, ')');
  // Nesting deep enough to overflow the stack of a parse that recursed
  // once per level.
  const int levels = 100000;
  const std::string nestedBrackets = std::string(levels, '(') + "1" + std::string(levels, ')');
  std::string nestedCalls;
  for (int i = 0; i < levels; ++i) nestedCalls += "UPPER(";
  nestedCalls += "NAME" + std::string(levels, ')');
  std::string nestedNots;
  for (int i = 0; i < levels; ++i) nestedNots += ".NOT. ";
  nestedNots += "L1";
  // Similar texts differ by where the parser stands. An unknown sign is e4unrecOperator after a
  // value ("NAME @ 1") but e4unrecValue where a value is due ("1 + ?"). An unknown name is
  // e4unrecFunction with a bracket after it and e4fieldName without. "10+2" is refused as a length
  // because a literal constant is required, not just a constant result. ABCDEFGHIJK is a field of
  // the record, yet its eleven-letter name is not accepted as a value.
  const ErrorCase cases[] = {
      {"STR(N1 NAME)", e4unrecOperator},
      {"", e4complete},
      {"1+2)", e4complete},
      {"NOPE->NAME", e4dataName},
      {"STR(N1,NAME)", e4notConstant},
      {"STR(N1,10+2)", e4notConstant},
      {"SUBSTR('abc',N1)", e4notConstant},
      {"SUBSTR('abc')", e4numParms},
      {"STR()", e4numParms},
      {"LEFT('abc')", e4numParms},
      {"UPPER('a','b')", e4numParms},
      {"DELETED(1)", e4numParms},
      {deep.c_str(), e4overflow},
      {nestedBrackets.c_str(), e4overflow},
      {nestedCalls.c_str(), e4overflow},
      {nestedNots.c_str(), e4overflow},
      {"(1+2", e4rightMissing},
      {"UPPER(NAME", e4rightMissing},
      {"UPPER(1)", e4typeSub},
      {"NAME+1", e4typeSub},
      {"IIF(L1,1,'a')", e4typeSub},
      {"DAY('x')", e4typeSub},
      {"CHR('a')", e4typeSub},
      {"L1 .AND. 1", e4typeSub},
      {"FOO(1)", e4unrecFunction},
      {"NAME @ 1", e4unrecOperator},
      {"1,2", e4complete},
      {"-NAME", e4unrecValue},
      {"ABCDEFGHIJK", e4unrecValue},
      {"1 + ?", e4unrecValue},
      {"'abc", e4unterminated},
      {"[abc", e4unterminated},
      {"NOSUCH", e4fieldName},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The slot must be cleared for each case, since a code left by the previous one would stop the
    // parse before it reached this text.
    record.error = 0;
    Expr4Ptr expr = ParseOn(record, c.text);
    EXPECT_FALSE(expr);
    EXPECT_EQ(record.error, c.code);
    // Fatal, because back() on an empty vector is undefined. Reports pile up over the loop, so the
    // last entry is the one looked at.
    ASSERT_FALSE(record.reports.empty());
    // A report begins with the expression's text, so only that many characters are compared and
    // the detail after it may vary.
    EXPECT_EQ(record.reports.back().substr(0, std::strlen(c.text)), c.text);
  }
  // While an error is pending nothing parses; once cleared, all works.
  record.error = e4typeSub;
  EXPECT_FALSE(ParseOn(record, "1+1"));
  record.error = 0;
  EXPECT_EQ(Eval("1+1"), "2");
}

TEST_F(Expr4Test, EmptyTextsAndModestNestingEvaluate) {
  // An empty constant has no bytes in the constant area to copy from.
  const std::string bracketed = std::string(200, '(') + "N1+1" + std::string(200, ')');
  // The 200 brackets here and the 100 calls below must work, whereas the 100000 levels of the
  // error test must give e4overflow. The limit has to lie between them.
  const ValueCase cases[] = {
      {"''", 'C', ""},
      {"''+NAME+\"\"", 'C', "Smith     "},
      {"[]", 'C', ""},
      {"'' $ NAME", 'L', "T"},
      {bracketed.c_str(), 'n', "124.45"},
  };
  ExpectValues(cases);
  std::string calls;
  for (int i = 0; i < 100; ++i) calls += "UPPER(";
  calls += "NAME" + std::string(100, ')');
  EXPECT_EQ(Eval(calls.c_str()), "SMITH     ");
}

TEST_F(Expr4Test, OtherTablesByAliasButNotInATag) {
  TestRecord other(Fields());
  other.Set("NAME", "Jones");
  record.AddAlias("OTHER", &other);
  // The other record has the same field names but a different NAME, so reading the wrong table
  // would show. Both "->" and "." are accepted after an alias.
  EXPECT_EQ(Eval("OTHER->NAME"), "Jones     ");
  EXPECT_EQ(Eval("OTHER.NAME+NAME"), "Jones     Smith     ");
  EXPECT_FALSE(ParseOn(record, "OTHER->NAME", true));
  EXPECT_EQ(record.error, e4tagExpr);
}

TEST_F(Expr4Test, LogicalOfANonLogicalResultIsUnexpected) {
  Expr4Ptr expr = ParseOn(record, "NAME");
  ASSERT_TRUE(expr);
  EXPECT_EQ(expr4true(expr.get()), e4result);
  // A code left in the slot would make the next ParseOn fail.
  record.error = 0;
  Expr4Ptr filter = ParseOn(record, ".NOT. DELETED()");
  ASSERT_TRUE(filter);
  EXPECT_EQ(expr4true(filter.get()), 1);  // first byte blank
  // Changes the record's first byte without parsing again: the compiled filter must read the
  // record as it is at each evaluation.
  record.SetDeleted(true);
  EXPECT_EQ(expr4true(filter.get()), 0);
  // Evaluation stops at once while the context holds an error.
  record.error = e4read;
  char* value;
  EXPECT_EQ(expr4vary(filter.get(), &value), -1);
  EXPECT_LT(expr4true(filter.get()), 0);
}

// The store's tag expressions, and that a key is one expression's own:
// evaluating another expression does not change it.
TEST_F(Expr4Test, StoreTagExpressionsAndResultsStayWithTheirExpression) {
  // A record with its own field list, so these key lengths do not depend on the fixture's fields.
  TestRecord box({{"PARENTID", 'N', 20}, {"STATE", 'N', 10}, {"DOMAIN", 'C', 8}, {"BOX", 'C', 8}, {"MSGID", 'N', 20}});
  box.Set("PARENTID", std::string(19, ' ') + "7");
  box.Set("STATE", std::string(9, ' ') + "2");
  box.Set("DOMAIN", "ex.org");
  box.Set("BOX", "Bob");
  box.Set("MSGID", std::string(18, ' ') + "42");
  Expr4Ptr hyarchy =
      ParseOn(box, "STR(PARENTID,20,0) + STR(STATE,10,0) + UPPER(DOMAIN) + UPPER(BOX) + STR(MSGID,20,0)", true);
  Expr4Ptr msgid = ParseOn(box, "MSGID", true);
  ASSERT_TRUE(hyarchy);
  ASSERT_TRUE(msgid);
  EXPECT_EQ(expr4type(hyarchy.get()), 'C');
  // The parts add up to 20+10+8+8+20 = 66 bytes.
  EXPECT_EQ(expr4keyLen(hyarchy.get()), 66);
  // A numeric field is keyed as an eight-byte double, although MSGID takes twenty characters in
  // the record.
  EXPECT_EQ(expr4keyLen(msgid.get()), 8);
  char* key;
  ASSERT_EQ(expr4key(hyarchy.get(), &key), 66);
  const std::string want = std::string(19, ' ') + "7" + std::string(9, ' ') + "2" + "EX.ORG  BOB     " +
                           std::string(18, ' ') + "42";
  char* other;
  // This second evaluation comes on purpose before the first key is checked: were the result
  // storage shared, key would now hold other bytes.
  ASSERT_EQ(expr4key(msgid.get(), &other), 8);
  EXPECT_EQ(std::string(key, 66), want);
  // The byte after the key is a terminator that is not counted in the returned length.
  EXPECT_EQ(key[66], '\0');
  EXPECT_EQ(Hex(std::string(other, 8)), DoubleKeyHex(42));
}

// Each thread has its own table and expression; both evaluate at the same
// time and each always sees its own record's key.
TEST(Expr4Threads, TwoThreadsEvaluateAtOnce) {
  constexpr int kRounds = 2000;
  // Everything a thread works on is local to the lambda, apart from the failure string, and each
  // thread gets a different one. Failures are noted there and asserted on the main thread.
  auto run = [](const char* name, const char* number, std::string* failure) {
    TestRecord record({{"NAME", 'C', 12}, {"NUM", 'N', 8, 2}});
    record.Set("NAME", name);
    record.Set("NUM", number);
    // Mixes number formatting, trimming, case change and date arithmetic, so several kinds of
    // intermediate result are in use while the other thread does the same.
    Expr4Ptr expr = ParseOn(record, "STR(NUM,12,2)+UPPER(TRIM(NAME))+'/'+DTOS(STOD('20240101')+NUM)");
    if (!expr) {
      *failure = "parse";
      return;
    }
    char* first;
    int len = expr4key(expr.get(), &first);
    // The first key is copied, because evaluating the same expression again in the loop may
    // overwrite the bytes that first points to.
    const std::string want(first, len);
    for (int i = 0; i < kRounds && failure->empty(); ++i) {
      char* key;
      int n = expr4key(expr.get(), &key);
      if (std::string(key, n) != want) *failure = std::string(key, n);
    }
  };
  std::string failureA, failureB;
  std::thread a(run, "alpha", "   12.50", &failureA);
  std::thread b(run, "beta", "  300.00", &failureB);
  // Both joins must come before the failure strings are read; until then the threads may still
  // write to them.
  a.join();
  b.join();
  EXPECT_EQ(failureA, "");
  EXPECT_EQ(failureB, "");
}

// Whatever text comes in, it compiles or gives an error code; what compiles
// evaluates and keys within its buffers (the sanitizers watch).
TEST_F(Expr4Test, AnyTextCompilesOrFailsCleanly) {
  const std::string seeds[] = {
      "STR(N1,20,0)+UPPER(NAME)+DTOS(D1)",
      "IIF(L1 .AND. !DELETED(), PADL(TRIM(NAME),12), SUBSTR(CITY,2,3))",
      ".NOT. (N1 > 3 .OR. D1 - 30 < DATE()) .AND. 'mi' $ NAME",
      "DESCEND(STRZERO(NEG,8))+ASCEND(T1)+RIGHT(LTRIM(MEMO),5)",
      "DATETIME(2024,2,29,13,30,15) = T1 .AND. YEAR(CTOD('02/29/24')) = 2024",
  };
  // Mostly characters with a meaning to the parser, such as quotes, brackets and operators, so one
  // replacement often opens a string, splits a name or changes an operator.
  const std::string alphabet = "(),'[\".+-*/$!<>=#^ 09AZ_";
  int compiled = 0;
  // A refused text must leave a negative code. An accepted one must return exactly the lengths
  // announced by expr4len and expr4keyLen, whatever the data, which is what lets a caller size a
  // buffer beforehand.
  auto attempt = [&](const std::string& text) {
    record.error = 0;
    Expr4Ptr expr = ParseOn(record, text.c_str());
    if (!expr) {
      EXPECT_LT(record.error, 0) << text;
      return;
    }
    ++compiled;
    char* value;
    EXPECT_EQ(expr4vary(expr.get(), &value), expr4len(expr.get())) << text;
    EXPECT_EQ(expr4key(expr.get(), &value), expr4keyLen(expr.get())) << text;
  };
  for (const std::string& seed : seeds) {
    // Runs from the empty text up to and including the whole seed, so the unchanged seeds are
    // tried as well.
    for (size_t cut = 0; cut <= seed.size(); ++cut) attempt(seed.substr(0, cut));
    for (size_t at = 0; at < seed.size(); ++at) {
      for (char c : alphabet) {
        // Starts again from the seed each time, so a text differs from it in at most one
        // character.
        std::string text = seed;
        text[at] = c;
        attempt(text);
      }
    }
  }
  // Without this check, a parser that refused everything would pass the test.
  EXPECT_GT(compiled, 100);
  // Numbers far beyond any date, character or count.
  for (const char* text : {"CHR(1E300)", "CHR(-1)", "STR(1E300,20)", "DTOS(STOD('x')+1E300)", "L2BIN(-1E300)",
                           "DATETIME(99999,1,1,99999,0,0)", "ASCEND(D1+1E300)", "STRZERO(-1E300,5)",
                           "STR(1,65535)+STR(1,65535)", "DAY(D1*1E300)", "STR(0/0,5)"}) {
    attempt(text);
  }
}

TEST_F(Expr4Test, UpperFollowsTheCodePage) {
  record.Set("CITY", "\xe9t\xe9");
  // With the default code page only the plain letter t is raised and byte E9 stays; with code page
  // 3 it becomes C9.
  EXPECT_EQ(Eval("UPPER(CITY)"), "\xe9T\xe9       ");
  record.SetCodePage(3);
  EXPECT_EQ(Eval("UPPER(CITY)"), "\xc9T\xc9       ");
}

TEST_F(Expr4Test, MemoValuesInATagAreCut) {
  Expr4Ptr expr = ParseOn(record, "MEMO", true);
  ASSERT_TRUE(expr);
  // The cut for tags applies although the record's own memo length is 1024, the length expected of
  // MEMO outside a tag.
  EXPECT_EQ(expr4len(expr.get()), 240);
  EXPECT_TRUE(expr4hasTrim(ParseOn(record, "TRIM(NAME)").get()));
  EXPECT_FALSE(expr4hasTrim(expr.get()));
}

TEST_F(Expr4Test, KeyClassForChoosingACollation) {
  // A class of 0 means the expression offers none. Text alone is not enough: STR() and IIF()
  // return characters here and still give 0, while fields, UPPER() and "+" on text keep the class.
  const struct {
    const char* text;
    char cls;
  } cases[] = {{"UPPER(NAME)+CITY", 'C'}, {"NAME+'x'", 'C'}, {"W1", 'W'},
               {"STR(N1,10)", 0},          {"N1", 0},         {"IIF(L1,NAME,CITY)", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Expr4Ptr expr = ParseOn(record, c.text);
    ASSERT_TRUE(expr);
    EXPECT_EQ(expr4keyClass(expr.get()), c.cls);
  }
}

}  // namespace

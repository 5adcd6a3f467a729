// tables/collate4_test.cpp - the shipped collation tables read through the
// engine, expressions bound to real tables, and the vaultry-expr tool.
#include "tables/collate4.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tables/expr4.h"
#include "tables/table_test_util.h"

namespace {

// collate4load appends table names such as "coll4inf" straight to the folder, so the result has to
// end in "/". Without CORVANE_BINARY_DIR the path is relative to the working directory.
std::string CollationFolder() {
  const char* dir = std::getenv("CORVANE_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/collation/";
}

class Collate4Test : public TableTest {
 protected:
  int Load(int number, COLLATE4* coll) {
    // collate4load returns -1 at once while an error is pending, so the context is cleared after
    // each call; otherwise one refusal would hide the result of the next load.
    int rc = collate4load(&m_cb, CollationFolder(), number, coll);
    error4set(&m_cb, 0);
    return rc;
  }
  // Pads the text to the fixed length 8 (longer text would be cut), which gives 16-byte keys. The
  // string comparisons then order bytes as unsigned, which matters because letter codes start at
  // 182.
  static std::string Key(const COLLATE4& coll, const std::string& text) {
    std::string padded = text;
    padded.resize(8, ' ');
    std::string out(16, '\0');
    EXPECT_EQ(collate4key(coll, padded.data(), 8, out.data()), 16);
    return out;
  }
};

TEST_F(Collate4Test, ShippedCollationsLoadOrAreRefused) {
  COLLATE4 general;
  ASSERT_EQ(Load(kCollate4General, &general), 0);
  EXPECT_EQ(general.kind, kCollate4Full);
  EXPECT_TRUE(general.expands);
  EXPECT_FALSE(general.lossless);
  EXPECT_EQ(collate4keyLength(&general, 10), 20);
  // Three different refusals share one code: 3 loads its translation but is not of the full kind,
  // 4 stops at ISUNICODE, and 9 is beyond the four records of "coll4inf".
  const struct {
    int number;
    int code;
  } refused[] = {{kCollate4CaseFold, e4notSupported}, {kCollate4Unicode, e4notSupported}, {9, e4notSupported}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.number);
    COLLATE4 coll;
    EXPECT_EQ(Load(r.number, &coll), r.code);
  }
  COLLATE4 none;
  // Load always uses the shipped folder, so the missing one needs a direct call.
  EXPECT_LT(collate4load(&m_cb, Path("nowhere/"), 1, &none), 0);
}

// Under the general collation letters sort by their base letter first;
// case and accents only break ties; the expanding letters equal their
// two-letter spelling.
TEST_F(Collate4Test, GeneralOrder) {
  COLLATE4 coll;
  ASSERT_EQ(Load(kCollate4General, &coll), 0);
  // "a", "A", "\xe1" and "\xc1" share primary 182 and differ in their tails: none, 21, 24 and 25.
  // "ab" follows them all because its second byte, 183, is above every tail.
  const std::vector<std::string> ascending = {"",     "1",    "a",     "A",     "\xe1", "\xc1",
                                              "ab",   "aB",   "apple", "b",    "Zebra",
                                              "zoo",  "\xfe"};
  for (size_t i = 1; i < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i - 1] + " before " + ascending[i]);
    EXPECT_LT(Key(coll, ascending[i - 1]), Key(coll, ascending[i]));
  }
  // The literal is split because "\xdfe" would be read as one hex escape.
  EXPECT_EQ(Key(coll, "strasse"), Key(coll, "stra\xdf" "e"));
  EXPECT_EQ(Key(coll, "aesop"), Key(coll, "\xe6sop"));
  EXPECT_EQ(Key(coll, "ab"), Key(coll, "ab   "));
  // Tails keep their order but not their places: the image is lossy.
  EXPECT_EQ(Key(coll, "aB"), Key(coll, "Ab"));
  // Both keys begin with the same six primaries and the tail 21 of "M"; the umlaut then adds tail
  // 30 where "Muller" has a zero byte. "Mullerz" comes last since its seventh byte is the primary
  // 207, not a tail.
  EXPECT_LT(Key(coll, "Muller"), Key(coll, "M\xfcller"));
  EXPECT_LT(Key(coll, "M\xfcller"), Key(coll, "Mullerz"));
}

TEST_F(Collate4Test, GermanPhoneBookSpellsOutUmlauts) {
  COLLATE4 coll;
  ASSERT_EQ(Load(kCollate4German, &coll), 0);
  EXPECT_EQ(Key(coll, "M\xfcller"), Key(coll, "Mueller"));
  EXPECT_EQ(Key(coll, "\xc4rger"), Key(coll, "Aerger"));
  // The third byte decides: "e" is 186 and "l" is 193.
  EXPECT_LT(Key(coll, "Mueller"), Key(coll, "Muller"));
}

// A table with fields of several types, one record, opened twice.
class TableExprTest : public TableTest {
 protected:
  // Leaves two records in the table with the first one current, which the tests take as their
  // starting point.
  void SetUp() override {
    TableTest::SetUp();
    const std::vector<FIELD4INFO> fields = {{"NAME", 'C', 10, 0, 0},  {"AMOUNT", 'N', 8, 2, 0},
                                            {"DAY", 'D', 8, 0, 0},    {"OK", 'L', 1, 0, 0},
                                            {"NOTE", 'M', 10, 0, 0},  {nullptr, 0, 0, 0, 0}};
    m_table = Path("people");
    data = d4create(&m_cb, m_table.c_str(), fields.data());
    ASSERT_NE(data, nullptr);
    Append("Smith", -12.5, "20240229", "T", "a note");
    Append("Jones", 3, "", "F", "");
    ASSERT_EQ(d4go(data, 1), 0);
  }
  void Append(const char* name, double amount, const char* day, const char* ok, const char* note) {
    ASSERT_EQ(d4appendStart(data), 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), name);
    f4assignDouble(d4field(data, "AMOUNT"), amount);
    f4assign(d4field(data, "DAY"), day);
    f4assign(d4field(data, "OK"), ok);
    f4memoAssign(d4field(data, "NOTE"), note);
    ASSERT_EQ(d4append(data), 0);
  }
  // Copies by the returned length, since a value may hold zero bytes; a negative length becomes
  // "error".
  std::string Value(EXPR4* expr) {
    char* value = nullptr;
    int len = expr4vary(expr, &value);
    return len < 0 ? "error" : std::string(value, len);
  }
  DATA4* data = nullptr;
  std::string m_table;
};

TEST_F(TableExprTest, ReadsTheCurrentRecord) {
  Expr4Ptr expr(expr4parse(data, "UPPER(NAME)+STR(AMOUNT,8,2)+DTOS(DAY)+IIF(OK,'y','n')+LEFT(NOTE,4)"));
  ASSERT_TRUE(expr) << m_cb.errorCode;
  EXPECT_EQ(Value(expr.get()), "SMITH       -12.5020240229ya no");
  ASSERT_EQ(d4go(data, 2), 0);
  // The empty memo yields four zero bytes, so the length 31 is given explicitly; without it the
  // string would end at the first of them.
  EXPECT_EQ(Value(expr.get()), std::string("JONES         3.00        n\0\0\0\0", 31));
  Expr4Ptr filter(expr4parse(data, ".NOT. DELETED() .AND. RECNO() = 2"));
  ASSERT_TRUE(filter);
  EXPECT_EQ(expr4true(filter.get()), 1);
  // The parsed filter is kept: deleting the record changes its next result without another parse.
  d4delete(data);
  EXPECT_EQ(expr4true(filter.get()), 0);
}

struct Reported {
  int code = 0;
  long location = 0;
  std::string text;
};
Reported lastReport;

void Capture(CODE4*, int code, long location, const char* text1, const char*, const char*) {
  // The text is copied so that it outlives the callback, and null becomes "" because a std::string
  // cannot be built from a null pointer.
  lastReport = {code, location, text1 != nullptr ? text1 : ""};
}

TEST_F(TableExprTest, ErrorsLeaveTheContextUsable) {
  m_cb.errorCallback = Capture;
  EXPECT_EQ(expr4parse(data, "NAME +"), nullptr);
  EXPECT_EQ(m_cb.errorCode, e4unrecValue);
  EXPECT_EQ(lastReport.code, e4unrecValue);
  EXPECT_EQ(lastReport.location, loc4::kExpr4Parse);
  EXPECT_EQ(lastReport.text, "NAME +");
  EXPECT_EQ(expr4parse(data, "1+1"), nullptr);  // error pending
  error4set(&m_cb, 0);
  Expr4Ptr expr(expr4parse(data, "AMOUNT*2"));
  ASSERT_TRUE(expr);
  EXPECT_EQ(expr4type(expr.get()), 'n');
  // A numeric expression has no truth value, so the failure appears on evaluation, not in the
  // parse.
  EXPECT_EQ(expr4true(expr.get()), e4result);
  EXPECT_EQ(lastReport.location, loc4::kExpr4Vary);
  EXPECT_EQ(lastReport.text, "AMOUNT*2");
}

TEST_F(TableExprTest, RebindsToAnotherOpening) {
  Expr4Ptr expr(expr4parse(data, "NAME"));
  ASSERT_TRUE(expr);
  m_cb.singleOpen = 0;
  DATA4* second = d4open(&m_cb, m_table.c_str());
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(d4go(second, 2), 0);
  // Moving the second opening to record 2 has no effect yet: the expression still reads through
  // data, which stands on record 1, until expr4context rebinds it.
  EXPECT_EQ(Value(expr.get()), "Smith     ");
  ASSERT_EQ(expr4context(expr.get(), second), 0);
  EXPECT_EQ(Value(expr.get()), "Jones     ");
  const FIELD4INFO rateFields[] = {{"RATE", 'N', 6, 2, 0}, {nullptr, 0, 0, 0, 0}};
  DATA4* rates = d4create(&m_cb, Path("rates").c_str(), rateFields);
  ASSERT_NE(rates, nullptr);
  ASSERT_EQ(d4appendStart(rates), 0);
  f4assignDouble(d4field(rates, "RATE"), 1.5);
  ASSERT_EQ(d4append(rates), 0);
  Expr4Ptr alias(expr4parse(data, "RATES->RATE * AMOUNT"));
  ASSERT_TRUE(alias) << m_cb.errorCode;
  char* value;
  ASSERT_EQ(expr4vary(alias.get(), &value), 8);
  double product;
  // A numeric result arrives as the raw bytes of a double. The exact comparison holds because 1.5,
  // -12.5 and -18.75 are all exact in binary.
  std::memcpy(&product, value, 8);
  EXPECT_EQ(product, 1.5 * -12.5);
  // The text that expr4parse has just accepted is refused for a tag, because it reads a field of
  // another table.
  EXPECT_EQ(expr4parseTag(data, "RATES->RATE * AMOUNT"), nullptr);
  EXPECT_EQ(m_cb.errorCode, e4tagExpr);
}

// The tool prints type, length, value and key; a bad expression fails.
TEST_F(TableExprTest, ToolPrintsTypeValueAndKey) {
  d4close(data);
  data = nullptr;
  const std::string out = Path("out.txt");
  auto run = [&](const std::string& args) {
    // The variable prefix and redirections rely on a POSIX shell; 2>&1 puts error messages into
    // the text checked below.
    std::string command = "CORVANE_COLLATION_DIR=" + CollationFolder() + " " + std::string(VAULTRY_EXPR_TOOL) + " " + args + " >" + out + " 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return std::make_pair(status, text.str());
  };
  auto [status, text] = run(m_table + " 'STR(AMOUNT,8,2)+NAME'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text,
            "type C\nlength 18\nvalue \"  -12.50Smith     \"\n"
            "key 20202d31322e3530536d6974682020202020\nkeylength 18\n");
  std::tie(status, text) = run(m_table + " AMOUNT 2");
  EXPECT_EQ(status, 0);
  // The key is the double 3.0, 4008000000000000, with its sign bit flipped and its high byte
  // first, so that comparing bytes orders positive numbers by value.
  EXPECT_EQ(text, "type N\nlength 8\nvalue \"    3.00\"\nkey c008000000000000\nkeylength 8\n");
  std::tie(status, text) = run("-c 1 " + m_table + " NAME");
  EXPECT_EQ(status, 0) << text;
  // Collation 1 doubles the ten characters of NAME.
  EXPECT_NE(text.find("keylength 20"), std::string::npos) << text;
  std::tie(status, text) = run(m_table + " 'NAME+'");
  EXPECT_NE(status, 0);
  EXPECT_NE(text.find("-490"), std::string::npos) << text;
}

}  // namespace

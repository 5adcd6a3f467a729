// core/common/token_string_test.cpp - the string class, fields, trimming,
// FindNoCase and WildcardMatch.
#include "core/common/token_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the string class and the two free search functions, chiefly on empty, unset, null and
// out-of-range input. The tests share no state: each builds its own strings, so they can run in
// any order. Most walk a table of rows, where SCOPED_TRACE labels the row in a failure message and
// the EXPECT checks let the remaining rows still run. Calls that change a string are judged twice,
// by their 1 or 0 result and by the text they leave.
TEST(TokenString, NullAndZeroCountLeaveAnEmptyStringThatReadsAsEmptyText) {
  // Starts with text, so an empty result proves that Set(nullptr) cleared it; the string is
  // refilled below for the same reason.
  CTokenString s("old");
  EXPECT_EQ(s.Set(nullptr), 1);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_STREQ(s.GetString(), "");
  s.Set("old");
  EXPECT_EQ(s.SetLeft("abc", 0), 1);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_NE(s.GetString(), nullptr);
  EXPECT_EQ(s.SetLeft("abc", 2), 1);
  EXPECT_STREQ(s.GetString(), "ab");
  // A count past the end is cut to the text: 99 of "abc" takes 3 characters.
  EXPECT_EQ(s.SetLeft("abc", 99), 1);
  EXPECT_STREQ(s.GetString(), "abc");
}

TEST(TokenString, SetAndAppendFromOwnText) {
  CTokenString s("abcdef");
  // The source points into the string's own buffer, so Set must not free or overwrite that buffer
  // before copying. Offset 2, count 3 of "abcdef" gives "cde".
  s.SetLeft(s.GetString() + 2, 3);
  EXPECT_STREQ(s.GetString(), "cde");
  s.Append(s);
  EXPECT_STREQ(s.GetString(), "cdecde");
  s = s;
  EXPECT_STREQ(s.GetString(), "cdecde");
  // Unlike Set, which takes null as a request to clear and returns 1, Append refuses null with 0
  // and keeps the text.
  EXPECT_EQ(s.Append(static_cast<const char*>(nullptr)), 0);
  EXPECT_STREQ(s.GetString(), "cdecde");
  CTokenString empty;
  EXPECT_EQ(empty.Append("x"), 1);
  EXPECT_STREQ(empty.GetString(), "x");
  CTokenString copy(empty);
  copy.Append("y");
  EXPECT_STREQ(empty.GetString(), "x") << "copies never share a buffer";
}

TEST(TokenString, CompareTable) {
  struct Case {
    const char* value;  // null: a string never set
    const char* text;
    int caseSensitive;
    int want;
  };
  // Compare answers 1 for equal and 0 for different, the reverse of strcmp's zero. An empty or
  // unset string equals nothing, not even "".
  const Case cases[] = {
      {"Hello", "Hello", 1, 1}, {"Hello", "hello", 1, 0}, {"Hello", "hELLO", 0, 1},
      {"Hello", "Hell", 0, 0},  {"Hell", "Hello", 0, 0},  {nullptr, "", 1, 0},
      {nullptr, "", 0, 0},      {"", "", 1, 0},           {"x", nullptr, 0, 0},
      {"\xC9t\xE9", "\xE9t\xE9", 0, 0},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    // Building a std::string from a null pointer is undefined, hence the substitutes.
    SCOPED_TRACE(std::string(c.value ? c.value : "(null)") + " vs " + (c.text ? c.text : "(null)"));
    CTokenString s(c.value);
    EXPECT_EQ(s.Compare(c.text, c.caseSensitive), c.want);
  }
}

TEST(TokenString, TrimTable) {
  struct Case {
    const char* name;
    const char* input;
    const char* trim;
    const char* trimLeft;
  };
  // Trim cuts both ends and also shrinks each inner run of white space to one blank; TrimLeft
  // removes leading white space only.
  const Case cases[] = {
      {"inner run of mixed white space", "  a \t\r\n b  ", "a b", "a \t\r\n b  "},
      {"no-break space is text", " \xA0x ", "\xA0x", "\xA0x "},
      {"only blanks", "   ", "", ""},
      {"runs between words", "one  two\t\tthree", "one two three", "one  two\t\tthree"},
      {"left keeps inner runs", "  a  b ", "a b", "a  b "},
      {"vertical tab and form feed", "\va\fb\v", "a b", "a\fb\v"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTokenString both(c.input);
    EXPECT_EQ(both.Trim(), 1);
    EXPECT_STREQ(both.GetString(), c.trim);
    CTokenString left(c.input);
    EXPECT_EQ(left.TrimLeft(), 1);
    EXPECT_STREQ(left.GetString(), c.trimLeft);
  }
  CTokenString never;
  EXPECT_EQ(never.Trim(), 1);
  EXPECT_TRUE(never.IsEmpty());
}

TEST(TokenString, FieldsWithEmptyFieldsAndTrailingDelimiters) {
  struct Case {
    const char* text;
    const char* delimiters;
    int count;
    std::vector<const char*> fields;  // fields 0..count-1, then one past the end
  };
  // The count is one more than the delimiters found, except that empty text has no fields. Each
  // character of the delimiter string separates on its own: "a, b" by ", " is split at the comma
  // and at the blank, giving "a", "" and "b".
  const Case cases[] = {
      {"", ",", 0, {""}},
      {"a", ",", 1, {"a", ""}},
      {",,", ",", 3, {"", "", "", ""}},
      {"a,b,,c", ",", 4, {"a", "b", "", "c", ""}},
      {"a,", ",", 2, {"a", "", ""}},
      {",a", ",", 2, {"", "a", ""}},
      {"a, b", ", ", 3, {"a", "", "b", ""}},
      {"k=v;w", "=;", 3, {"k", "v", "w", ""}},
      {"a,b", ",,", 3, {"a", "", "b", ""}},  // a delimiter listed twice counts twice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' by '" + c.delimiters + "'");
    CTokenString s(c.text);
    // The single-character overloads can only stand in for a one-character set; such rows must
    // give the same fields both ways.
    if (std::strlen(c.delimiters) == 1) {
      EXPECT_EQ(s.CountTokens(c.delimiters[0]), c.count);
      for (std::size_t n = 0; n < c.fields.size(); ++n) {
        EXPECT_STREQ(s.GetToken(static_cast<int>(n), c.delimiters[0]).GetString(), c.fields[n]) << "field " << n;
      }
    }
    EXPECT_EQ(s.CountTokens(c.delimiters), c.count);
    for (std::size_t n = 0; n < c.fields.size(); ++n) {
      EXPECT_STREQ(s.GetToken(static_cast<int>(n), c.delimiters).GetString(), c.fields[n]) << "field " << n;
    }
    // A missing field reads as "", just like an empty one, so only CountTokens tells them apart.
    EXPECT_STREQ(s.GetToken(100, c.delimiters).GetString(), "");
    EXPECT_STREQ(s.GetToken(-1, c.delimiters).GetString(), "");
  }
}

TEST(TokenString, RemoveTokenAndGetAt) {
  struct Case {
    const char* text;
    int n;
    int result;
    const char* after;
  };
  // A removed field takes the delimiter after it along. The last field has none, so "a;b;c"
  // without field 2 is "a;b;", which still counts as three fields.
  const Case cases[] = {
      {"a;b;c", 0, 1, "b;c"}, {"a;b;c", 1, 1, "a;c"}, {"a;b;c", 2, 1, "a;b;"},
      {"a;b;c", 3, 0, "a;b;c"}, {";;", 1, 1, ";"},   {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " field " + std::to_string(c.n));
    CTokenString s(c.text);
    EXPECT_EQ(s.RemoveToken(c.n, ';'), c.result);
    EXPECT_STREQ(s.GetString(), c.after);
  }
  CTokenString s("ab");
  EXPECT_EQ(s.GetLength(), 2);
  EXPECT_EQ(s.GetAt(1), 'b');
  // Index 2 is the terminator of "ab"; indexes beyond it or below zero read as '\0' too.
  EXPECT_EQ(s.GetAt(2), '\0');
  EXPECT_EQ(s.GetAt(3), '\0');
  EXPECT_EQ(s.GetAt(-1), '\0');
  EXPECT_EQ(CTokenString().GetAt(0), '\0');
}

TEST(TokenString, FindNoCaseTable) {
  struct Case {
    const char* text;
    const char* pattern;
    int want;  // offset, -1 for none
  };
  // An empty pattern is never found, whereas strstr would return the start of the text.
  const Case cases[] = {
      {"Subject: HELLO", "hello", 9}, {"abcabc", "CA", 2}, {"abc", "abc", 0}, {"abc", "abcd", -1},
      {"abc", "", -1},                {"", "a", -1},       {"aXb", "ab", -1}, {"x\xE9y", "\xC9", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    const char* got = FindNoCase(c.text, c.pattern);
    EXPECT_EQ(got ? got - c.text : -1, c.want);
  }
  EXPECT_EQ(FindNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(FindNoCase("a", nullptr), nullptr);
}

TEST(TokenString, WildcardMatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    int want;
  };
  // The pattern must cover the whole text, case included; '*' takes any run, even an empty one,
  // and '?' exactly one character. "*ab" on "aab" needs a retry: the match begun at offset 0 fails
  // on the second 'a', and the one from offset 1 succeeds.
  const Case cases[] = {
      {"*.q.r", "p.q.r", 1}, {"a?c", "ac", 0},     {"a?c", "abc", 1},   {"*", "", 1},
      {"*", "anything", 1},  {"a*", "a", 1},       {"a*", "abc", 1},    {"?", "", 0},
      {"", "", 1},           {"", "a", 0},         {"abc", "ABC", 0},   {"*b*d", "abcbd", 1},
      {"*b*d", "abcbe", 0},  {"a*b*c", "aXbYc", 1}, {"a*b", "ab", 1},   {"a**b", "axxb", 1},
      {"*.txt", "notes.txt.bak", 0}, {"*ab", "aab", 1}, {"abc", "ab", 0}, {"ab*", "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.pattern + "' vs '" + c.text + "'");
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.want);
  }
  EXPECT_EQ(WildcardMatch(nullptr, "a"), 0);
}

}  // namespace

/*
 * Checks lookup by id, clash reporting, the choice between singular and plural, and the
 * formatter's output, including mismatched and missing arguments. One table is registered at
 * namespace scope and is there before any test runs; a second joins during the clash test. Both go
 * into the same process-wide list and stay there, so tests that run later see them too.
 */
#include "platform/string_resources.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr StringResource kTestTable[] = {
    {900001, "first %s"},
    {900002, "second"},
};
const StringTable kTestStrings(kTestTable);

TEST(StringResources, FindsRegisteredIdsAndNothingElse) {
  EXPECT_EQ(LoadStringResource(900001), "first %s");
  EXPECT_EQ(LoadStringResource(900002), "second");
  EXPECT_EQ(LoadStringResource(900003), "");
  EXPECT_EQ(FormatStringResource(900001, {"one"}), "first one");
}

// English counts: one for exactly 1, the other form for every other count.
TEST(StringResources, ACountChoosesTheSingularOnlyForOne) {
  for (long long count : {-1LL, 0LL, 2LL, 11LL, 21LL}) EXPECT_EQ(CountResource(count, 1, 2), 2u) << count;
  EXPECT_EQ(CountResource(1, 1, 2), 1u);
}

TEST(StringResources, ReportsIdsGivenTwice) {
  static constexpr StringResource kClash[] = {{900002, "clash"}};
  // Must come before the next table is registered: it shows that the ids were unique until then.
  EXPECT_TRUE(DuplicateStringResourceIds().empty());
  // Static, like its entries, because the registry keeps a view of the array after this test
  // returns.
  static const StringTable clash(kClash);
  EXPECT_EQ(DuplicateStringResourceIds(), std::vector<unsigned>{900002});
  EXPECT_EQ(LoadStringResource(900002), "second") << "the first table keeps the id";
}

TEST(FormatText, FormatsLikePrintfWithoutTrustingTheFormat) {
  // Beyond plain printf behaviour, the rows pin the fallbacks: "%s %s" with one argument keeps the
  // space and prints nothing for the second, and "%05s" pads with spaces because the zero flag is
  // dropped for text.
  const struct {
    const char* format;
    std::initializer_list<FormatArg> args;
    const char* want;
  } cases[] = {
      {"plain", {}, "plain"},
      {"%d%%", {42}, "42%"},
      {"%5d|%-5d|%05d", {1, 2, 3}, "    1|2    |00003"},
      {"%u %lu %I64d", {7u, 8ul, -9ll}, "7 8 -9"},
      {"%x %X %08lX", {255, 255, 0xabcu}, "ff FF 00000ABC"},
      {"%07I64X", {0x1234ull}, "0001234"},
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"[%-4s][%4s][%.2s]", {"ab", "cd", "xyz"}, "[ab  ][  cd][xy]"},
      {"%c%c", {'o', 'k'}, "ok"},
      {"%.2f", {3.14159}, "3.14"},
      {"%d", {"text for a number"}, "text for a number"},
      {"%s", {12}, "12"},
      {"%s %s", {"only one"}, "only one "},
      {"100%", {}, "100%"},
      {"%q", {1}, "%q"},
      {"%05s", {"x"}, "    x"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its format, as all rows share one assertion.
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatText(c.format, c.args), c.want);
  }
}

TEST(FormatText, KeepsLongTextsWhole) {
  // 2000 characters overflow the formatter's 512-byte buffer, which forces the path that returns
  // the text directly.
  std::string longText(2000, 'z');
  EXPECT_EQ(FormatText("<%s>", {longText}), "<" + longText + ">");
}

}  // namespace
}  // namespace platform

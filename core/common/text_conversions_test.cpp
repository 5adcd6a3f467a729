// core/common/text_conversions_test.cpp - line endings and yes/no words.
#include "core/common/text_conversions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextConversions, LineEndingsTable) {
  struct Case {
    const char* name;
    void (*convert)(std::string&);
    std::string input;
    std::string want;
  };
  // The near misses matter as much as the hits: a final LF without a CR stays, and "a\rb" loses
  // its last two characters because only the next-to-last one is tested.
  const Case cases[] = {
      {"strip final CR LF", StripTrailingCRLF, "line\r\n", "line"},
      {"final LF alone stays", StripTrailingCRLF, "line\n", "line\n"},
      {"only the last pair", StripTrailingCRLF, "a\r\n\r\n", "a\r\n"},
      {"short text", StripTrailingCRLF, "\n", "\n"},
      {"CR before other char", StripTrailingCRLF, "a\rb", "a"},
      {"strip every CR", StripCR, "\ra\r\nb\r", "a\nb"},
      {"one lone LF gets a CR", ConvertLFToCRLF, "a\nb\r\nc", "a\r\nb\r\nc"},
      {"LF at the very start", ConvertLFToCRLF, "\nx", "\r\nx"},
      {"runs of LF", ConvertLFToCRLF, "\n\n", "\r\n\r\n"},
      {"pairs to BR", TextToHtmlLines, "a\r\nb\nc\r", "a<BR>b\nc\r"},
      {"trim", TrimText, " \t a b \r\n", "a b"},
      {"trim keeps no-break space", TrimText, "\xA0x\xA0", "\xA0x\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The converters work in place, so each row's input is copied and the table itself stays
    // constant.
    std::string text = c.input;
    c.convert(text);
    EXPECT_EQ(text, c.want);
  }
}

TEST(TextConversions, ParseYesNoTable) {
  // "1000" passes because only the first character counts, except after "o", where the second must
  // be "n" in either case.
  const char* yes[] = {"yes", "YES", "y", "true", "T", "on", "ON", "oN", "1", "1000"};
  // A leading blank is not skipped, so " yes" is a no, and "o" alone lacks the deciding second
  // letter.
  const char* no[] = {"no", "N", "false", "F", "off", "OFF", "o", "0", "2", "", " yes", "-1"};
  for (const char* text : yes) EXPECT_EQ(ParseYesNo(text), 1) << text;
  for (const char* text : no) EXPECT_EQ(ParseYesNo(text), 0) << text;
  EXPECT_EQ(ParseYesNo(nullptr), 0);
}

TEST(TextConversions, CommandLinesSplitWithoutAShell) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  };
  // The rows pin what separates an empty argument from none: a quoted nothing gives "", blanks
  // alone give an empty vector. Shell characters such as "$(" and ";" come through as text.
  const Case cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"\"/opt/my browser/run\" -x \"%1\"", {"/opt/my browser/run", "-x", "%1"}},
      {"run $(rm -rf x);echo", {"run", "$(rm", "-rf", "x);echo"}},
      {"say \\\"hi\\\" \"\"", {"say", "\"hi\"", ""}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.want);
  }
}

}  // namespace

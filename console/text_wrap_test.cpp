// console/text_wrap_test.cpp - texts broken at a width: blanks first, long
// words between characters (not inside a UTF-8 sequence), a text's own
// lines kept and the message box's width for them.
#include "console/text_wrap.h"

#include <gtest/gtest.h>

namespace console {
namespace {

// Ten pixels a character (a UTF-8 sequence is one).
int TenPerCharacter(const std::string& text) {
  int characters = 0;
  // Counts the bytes that do not continue a UTF-8 sequence, so the two bytes of "\xc3\xa4" measure
  // 10 pixels, not 20.
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters * 10;
}

TEST(TextWrap, BreaksAtBlanksThenInsideLongWords) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::string want;
  };
  // In the dot case ten characters of the long word fit, and the dot at the eighth lies in their
  // second half, so the piece ends there. The next ten hold no mark and are cut at full width.
  const Case cases[] = {
      {"fits", "short text", 100, "short text"},
      {"at the last blank that fits", "one two three four", 90, "one two\nthree\nfour"},
      {"own breaks kept, CR LF too", "first line\r\nsecond", 100, "first line\nsecond"},
      {"a long word between characters", "abcdefghijklmnopqrstuvwxy", 100, "abcdefghij\nklmnopqrst\nuvwxy"},
      {"after a dot in the better half", "Refused: aaaaaaa.bbbbbbbbbbbbb.test", 100,
       "Refused:\naaaaaaa.\nbbbbbbbbbb\nbbb.test"},
      {"never inside a UTF-8 sequence", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", 30, "\xc3\xa4\xc3\xa4\xc3\xa4\n\xc3\xa4"},
      {"one character a line at least", "abc", 5, "a\nb\nc"},
      {"no width breaks nothing", "one two", 0, "one two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = WrapText(c.text, c.width, TenPerCharacter);
    EXPECT_EQ(got, c.want);
    if (c.width <= 0) continue;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = got.find('\n', start);
      const std::string line = got.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // A single character is 10 pixels wide and cannot be split, so at width 5 a line may still
      // measure 10.
      EXPECT_LE(TenPerCharacter(line), std::max(c.width, 10)) << line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
}

TEST(TextWrap, AMessageLaidOutInLinesKeepsThemUpToTheWidest) {
  const std::string checklist = std::string(50, 'x') + "\n" + std::string(30, 'y');
  // 39 characters measure 390 pixels, yet without a "\n" the usual width stands.
  EXPECT_EQ(MessageWrapWidth("one line of its own, however long it is", 200, 600, TenPerCharacter), 200);
  EXPECT_EQ(MessageWrapWidth(checklist, 200, 600, TenPerCharacter), 500);
  // The widest line needs 500 but is held to 400; in the next check 10 is raised to the usual 200.
  EXPECT_EQ(MessageWrapWidth(checklist, 200, 400, TenPerCharacter), 400);
  EXPECT_EQ(MessageWrapWidth("a\nb", 200, 600, TenPerCharacter), 200);
  // At the chosen 500 pixels the widest line just fits, so wrapping adds no break.
  EXPECT_EQ(WrapText(checklist, MessageWrapWidth(checklist, 200, 600, TenPerCharacter), TenPerCharacter), checklist);
}

}  // namespace
}  // namespace console

// store/message_hdr_test.cpp - header field lookup, update and counting.
#include "store/message_hdr.h"

#include <gtest/gtest.h>

namespace {

// Checks the field functions on literal headers and the text methods of CMessageHdr on an object
// that has no message, so no test touches a file. This shared header, used for lookup and
// counting, is full of near misses: a longer name ending in "Subject:", a field name in the middle
// of a value, folded lines, and a repeated field. The update tests bring their own small headers,
// because SetHeaderField edits its argument in place.
const std::string kHeader =
    "Received: from a\r\n"
    "\tby b\r\n"
    "X-Subject: not this one\r\n"
    "subject: Hello\r\n"
    "  folded world\r\n"
    "From: \"Joe\" <Joe@Example.TEST>\r\n"
    "X-Note: mentions Received: inside\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "boundary=\"abc\"\r\n"
    "Received: from c\r\n"
    "\r\n";

TEST(HeaderField, LookupTable) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Subject:", "Hello  folded world"},  // the fold keeps its blanks
      {"SUBJECT:", "Hello  folded world"},
      {"X-Subject:", "not this one"},
      {"Received:", "from a\tby b"},  // the first one
      {"From:", "\"Joe\" <Joe@Example.TEST>"},
      {"Inside:", ""},
      {"To:", ""},
  };
  // "Received:" has to give the first field with its fold joined by the tab, and "Subject:" must
  // pass over the X-Subject line that comes before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeaderFieldValue(kHeader, c.name), c.want);
  }
  // The character after the first line end is a CR, not a blank, so the value stops there. The
  // next header has no LF at all, and its value runs to the end of the text.
  EXPECT_EQ(HeaderFieldValue("Subject: first line\r\n\r\n", "Subject:"), "first line");
  EXPECT_EQ(HeaderFieldValue("Subject: no line end", "Subject:"), "no line end");
  EXPECT_EQ(HeaderFieldValue("", "Subject:"), "");
}

TEST(HeaderField, UpdateTable) {
  struct Case {
    const char* name;
    std::string header;
    const char* field;
    const char* value;
    std::string want;
  } cases[] = {
      {"replaces a folded value, keeps the header's spelling", "subject: old\r\n\tmore\r\nTo: x\r\n\r\n",
       "Subject:", "new", "subject: new\r\nTo: x\r\n\r\n"},
      {"only the first occurrence", "A: 1\r\nA: 2\r\n\r\n", "A:", "3", "A: 3\r\nA: 2\r\n\r\n"},
      {"absent field goes last", "To: x\r\n\r\n", "Subject:", "hi", "To: x\r\nSubject: hi\r\n\r\n"},
      {"header without empty line", "To: x\r\n", "Subject:", "hi", "To: x\r\nSubject: hi\r\n\r\n"},
      {"header without a last line end", "To: x", "Subject:", "hi", "To: x\r\nSubject: hi\r\n\r\n"},
      {"empty header", "", "Subject:", "hi", "Subject: hi\r\n\r\n"},
      {"content type continued after a semicolon",
       "To: x\r\nContent-Type: multipart/mixed;\r\nboundary=\"a\"\r\nB: y\r\n\r\n",
       "Content-Type:", "text/plain", "To: x\r\nContent-Type: text/plain\r\nB: y\r\n\r\n"},
      {"field at the very end", "To: x\r\nZ: old", "Z:", "new", "To: x\r\nZ: new"},
      {"a line break in the value never starts a line", "To: x\r\n\r\n", "Subject:", "a\r\nBcc: v@x.test",
       "To: x\r\nSubject: a Bcc: v@x.test\r\n\r\n"},
      {"a bare LF in the value", "Subject: s\r\n\r\n", "Subject:", "a\nb\rc", "Subject: a b c\r\n\r\n"},
      {"a fold in the value stays one line", "\r\n", "Subject:", "a\r\n\tb", "Subject: a\tb\r\n\r\n"},
  };
  // Each case compares the whole header, so a lost line end, a moved field or a leftover
  // continuation line fails as clearly as a wrong value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string header = c.header;
    EXPECT_EQ(SetHeaderField(header, c.field, c.value), 1);
    EXPECT_EQ(header, c.want);
  }
  // A refused name must leave the header exactly as it was, which the last check confirms after
  // both refusals.
  std::string header = "To: x\r\n\r\n";
  EXPECT_EQ(SetHeaderField(header, "Bad\r\nName:", "v"), 0);
  EXPECT_EQ(SetHeaderField(header, "", "v"), 0);
  EXPECT_EQ(header, "To: x\r\n\r\n");
}

TEST(HeaderField, CountsOnlyFieldsOfThatName) {
  // The text "Received:" occurs three times in the header, but the one inside X-Note does not
  // start a line.
  EXPECT_EQ(CountHeaderFields(kHeader, "Received:"), 2);
  EXPECT_EQ(CountHeaderFields(kHeader, "received:"), 2);
  // The match within "X-Received:" does not follow an LF, while the second line counts although
  // nothing comes after its colon.
  EXPECT_EQ(CountHeaderFields("X-Received: a\r\nReceived:", "Received:"), 1);
  EXPECT_EQ(CountHeaderFields("", "Received:"), 0);
}

TEST(MessageHdr, TextChangesSetTheChangedFlag) {
  CMessageHdr header;
  EXPECT_FALSE(header.IsChanged());
  header = "A: 1\r\n";
  header += "B: 2\r\n";
  EXPECT_TRUE(header.IsChanged());
  // Both lines are 6 characters long, counting CR and LF, so the text has 12 and the second line
  // starts at offset 6, where Mid reads below.
  EXPECT_EQ(header.GetLength(), 12);
  EXPECT_EQ(header.Left(3), "A: ");
  EXPECT_EQ(header.Right(3), "2\r\n");
  EXPECT_EQ(header.Mid(6, 4), "B: 2");
  EXPECT_EQ(header.Mid(100), "");
}

}  // namespace

// store/message_text_test.cpp - message text into its stored form: every
// text fed whole, a byte at a time and cut in two at every place gives the
// same header and body; the rule that ends a header.
#include "store/message_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TextCase {
  const char* name;
  std::string text;
  std::string header;  // as stored, with its empty line
  std::string body;
};

std::vector<TextCase> Cases() {
  // Longer than kMaxFieldName, yet fine in a field: the colon after "S" settles the line at its
  // second byte, and the rest is not judged.
  const std::string longLine(3000, 'x');
  // Has no colon, so the byte at index 998 makes it no field and the line moves to the body long
  // before its end.
  const std::string longText(5000, 'x');
  // Exactly 998 bytes: a colon after it stands at index 998 and is looked at before the length
  // limit, so the line is a field. One more n at that index is refused.
  const std::string longName(kMaxFieldName, 'n');
  // A CR, an LF or a CR LF ends one line, so "\r\n", "\n", "\r", "\r\n" in the row of blank lines
  // make four empty body lines. The NUL row has 12 bytes: 9 of header with its empty line and 3 of
  // body, which become 4 with the CR added.
  return {
      {"CR LF text", "Subject: a\r\nFrom: b\r\n\r\nline\r\n.dot\r\n", "Subject: a\r\nFrom: b\r\n\r\n",
       "line\r\n.dot\r\n"},
      {"bare LF header end", "Subject: x\n\nbody\n", "Subject: x\r\n\r\n", "body\r\n"},
      // A field ended by a bare LF, then the line end of the wire: the
      // empty line ends the header and nothing is added.
      {"bare LF before CR LF", "Subject: x\n\r\nbody\r\n", "Subject: x\r\n\r\n", "body\r\n"},
      {"two bare LF before CR LF", "Subject: y\n\n\r\nbody\r\n", "Subject: y\r\n\r\n", "\r\nbody\r\n"},
      {"bare CR ends lines", "Subject: z\r\rone\rtwo\r", "Subject: z\r\n\r\n", "one\r\ntwo\r\n"},
      {"CR CR LF is a line and an empty line", "A: 1\r\r\nb\r\r\n", "A: 1\r\n\r\n", "b\r\n\r\n"},
      {"no final line end", "Subject: a\r\n\r\nlast", "Subject: a\r\n\r\n", "last\r\n"},
      {"no empty line", "Subject: a\r\nFrom: b\r\n", "Subject: a\r\nFrom: b\r\n\r\n", ""},
      {"no empty line nor line end", "Subject: a", "Subject: a\r\n\r\n", ""},
      {"empty header", "\r\nbody\r\n", "\r\n", "body\r\n"},
      {"empty text", "", "\r\n", ""},
      {"NUL and 8-bit bytes", std::string("S: \xe9\0\r\n\r\n\xff\0\n", 12), std::string("S: \xe9\0\r\n\r\n", 9),
       std::string("\xff\0\r\n", 4)},
      {"long lines", "S: " + longLine + "\r\n\r\n" + longLine + "\r" + longLine,
       "S: " + longLine + "\r\n\r\n", longLine + "\r\n" + longLine + "\r\n"},
      {"blank lines in the body kept", "S: a\r\n\r\n\r\n\n\r\r\n", "S: a\r\n\r\n", "\r\n\r\n\r\n\r\n"},
      // The header ends at its first line that is no header line.
      {"fields, then body lines before a later empty line", "Subject: a\nplain text\nmore\n\nlast\n",
       "Subject: a\r\n\r\n", "plain text\r\nmore\r\n\r\nlast\r\n"},
      {"no header at all", "just text\r\nSubject: not here\r\n", "\r\n", "just text\r\nSubject: not here\r\n"},
      {"no empty line at all", "Subject: big\r\n" + longText + "\r\n" + longText, "Subject: big\r\n\r\n",
       longText + "\r\n" + longText + "\r\n"},
      {"a mailbox separator first", "From someone Mon Jan 1\nSubject: a\n\nb\n", "From someone Mon Jan 1\r\nSubject: a\r\n\r\n",
       "b\r\n"},
      {"a separator after a field", "Subject: a\r\nFrom someone\r\n\r\nb\r\n", "Subject: a\r\n\r\n",
       "From someone\r\n\r\nb\r\n"},
      {"folded fields", "Subject: a\n folded on\n\tand on\n\nb\n", "Subject: a\r\n folded on\r\n\tand on\r\n\r\n",
       "b\r\n"},
      {"a blank first line continues nothing", " indented\r\nSubject: a\r\n\r\n", "\r\n",
       " indented\r\nSubject: a\r\n\r\n"},
      {"a blank before the colon", "Subject : a\r\n\r\nb\r\n", "\r\n", "Subject : a\r\n\r\nb\r\n"},
      {"a name of 8-bit bytes", "Sub\xe9ject: a\r\n", "\r\n", "Sub\xe9ject: a\r\n"},
      {"a line without a colon after fields", "To: x\r\nabc\r\nCc: y\r\n", "To: x\r\n\r\n", "abc\r\nCc: y\r\n"},
      {"an empty name", ": a\r\n", "\r\n", ": a\r\n"},
      {"the longest name", longName + ":x\r\n\r\n", longName + ":x\r\n\r\n", ""},
      {"a name too long", longName + "n:x\r\n", "\r\n", longName + "n:x\r\n"},
      {"a long line of text, no line end", longText, "\r\n", longText + "\r\n"},
  };
}

StoredText Fed(const std::vector<std::string>& pieces) {
  CMessageTextSplitter splitter;
  std::string body;
  for (const std::string& piece : pieces) {
    splitter.Add(piece);
    // Taken after every piece, so the body is checked as joined parts and not as one buffer.
    body += splitter.TakeBody();
  }
  // Has to come before the header is read: it judges a last line that has no line end. After "To:
  // x", an unfinished "abc" still stands in Header() and moves to the body only here, so the body
  // must be taken once more.
  splitter.Finish();
  body += splitter.TakeBody();
  // TakeBody empties the buffer but leaves the count, which must still cover the text taken
  // before.
  EXPECT_EQ(splitter.BodyBytes(), body.size());
  return {StoredHeader(splitter.Header()), body};
}

TEST(MessageText, EveryWayOfFeedingGivesTheStoredForm) {
  for (const TextCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const StoredText whole = SplitStoredText(c.text);
    EXPECT_EQ(whole.header, c.header);
    EXPECT_EQ(whole.body, c.body);
    std::vector<std::string> bytes;
    // Single bytes part each CR from its LF, so the LF arrives in an Add of its own and is skipped
    // through m_afterCR. A field name is judged over many calls, each going on from m_lineJudged.
    for (char ch : c.text) bytes.emplace_back(1, ch);
    const StoredText single = Fed(bytes);
    EXPECT_EQ(single.header, c.header) << "a byte at a time";
    EXPECT_EQ(single.body, c.body) << "a byte at a time";
    // A cut at 0 or at the full size gives an empty piece, which must change nothing, not even a
    // CR waiting for its LF. Above 200 bytes the step is 97: a text of 5000 bytes gets 52 cuts
    // instead of 5001.
    for (size_t cut = 0; cut <= c.text.size(); cut += c.text.size() > 200 ? 97 : 1) {
      const StoredText two = Fed({c.text.substr(0, cut), c.text.substr(cut)});
      EXPECT_EQ(two.header, c.header) << "cut at " << cut;
      EXPECT_EQ(two.body, c.body) << "cut at " << cut;
    }
  }
}

// A road's trace line goes on top of the text as every road splits it:
// the text's first line is judged as a first line, so a blank first line
// never continues the trace field, and a mailbox "From " line stays the
// header's first line with the trace under it.
TEST(MessageText, TraceLinesGoOnTopOfTheTextAsEveryRoadSplitsIt) {
  // Brings its own CR LF, since WithTraceLines only joins the texts.
  const std::string trace = "Received: by us\r\n";
  // The separator alone has no line end; Finish adds it, and WithTraceLines puts the trace after
  // those 14 bytes. With a blank first line there are no header lines, so the trace is the whole
  // header.
  const struct {
    const char* name;
    const char* text;
    const char* header;  // with the trace, as stored
    const char* body;
  } cases[] = {
      {"fields", "Subject: a\n\nb", "Received: by us\r\nSubject: a\r\n\r\n", "b\r\n"},
      {"a blank first line", " more\r\nSubject: a\r\n\r\nb\r\n", "Received: by us\r\n\r\n",
       " more\r\nSubject: a\r\n\r\nb\r\n"},
      {"a tab first line", "\tmore\r\n\r\nb\r\n", "Received: by us\r\n\r\n", "\tmore\r\n\r\nb\r\n"},
      {"a mailbox separator first", "From someone Mon Jan  1 00:00:00 2024\r\nSubject: a\r\n\r\nb\r\n",
       "From someone Mon Jan  1 00:00:00 2024\r\nReceived: by us\r\nSubject: a\r\n\r\n", "b\r\n"},
      {"a separator alone", "From someone", "From someone\r\nReceived: by us\r\n\r\n", ""},
      {"a separator after a field is body", "Subject: a\r\nFrom someone\r\n",
       "Received: by us\r\nSubject: a\r\n\r\n", "From someone\r\n"},
      {"a field named From", "From: a@b\r\n\r\nb\r\n", "Received: by us\r\nFrom: a@b\r\n\r\n", "b\r\n"},
      {"no header", "\r\nb\r\n", "Received: by us\r\n\r\n", "b\r\n"},
      {"empty text", "", "Received: by us\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredText plain = SplitStoredText(c.text);
    CMessageTextSplitter splitter;
    splitter.Add(c.text);
    splitter.Finish();
    EXPECT_EQ(StoredHeader(splitter.Header()), plain.header) << "the same split as without a trace";
    EXPECT_EQ(StoredHeader(WithTraceLines(trace, splitter.Header())), c.header);
    EXPECT_EQ(splitter.TakeBody(), c.body);
    EXPECT_EQ(plain.body, c.body);
  }
}

TEST(MessageText, HeaderLines) {
  // The first byte that tells decides: in "X\0: y" the NUL refuses the line before the colon is
  // reached, in "X: \0y" the colon has already settled it. "Subject" and the empty line end
  // undecided, which counts as no. Blanks alone continue a field, and "from someone" fails because
  // the separator is matched by case.
  const struct {
    std::string line;
    bool first;
    bool want;
  } cases[] = {
      {"Subject: x", true, true},
      {"X-A:", false, true},
      {"a:b", true, true},
      {"!#$%&'*+-/=?^_`{|}~\"(),.;<>@[]\\: x", true, true},
      {": x", true, false},
      {"Subject : x", false, false},
      {"Subject", false, false},
      {"", false, false},
      {" folded", false, true},
      {"\tfolded", false, true},
      {" folded", true, false},
      {"   ", false, true},
      {"From someone Mon Jan 1", true, true},
      {"From someone Mon Jan 1", false, false},
      {"From: a@b.test", false, true},
      {"from someone", true, false},
      {">From someone", true, false},
      {std::string("X\0: y", 5), false, false},
      {std::string("X: \0y", 5), false, true},
      {"Sub\x7fject: x", false, false},
      {"\xc3\xa9t\xc3\xa9: x", false, false},
      {std::string(kMaxFieldName, 'n') + ":", false, true},
      {std::string(kMaxFieldName + 1, 'n') + ":", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHeaderFieldLine(c.line, c.first), c.want) << "got the other answer for \"" << c.line << "\" (first "
                                                          << c.first << ")";
  }
}

}  // namespace

// store/message_text.h - CMessageTextSplitter: message text as it comes
// (from a client, a server, a file) into the form every message is stored
// in: each line ends in CR LF, a bare CR or LF counting as a line end; the
// header is the lines before the first line that is no header line
// (IsHeaderFieldLine) or the first empty line, whichever comes first, the
// body what follows (an empty line ending the header belongs to neither).
// Contract: Add the bytes in pieces of any size (a CR LF may be split
// between two), then Finish once. The header is kept whole in memory; the
// body is handed out as it is made (TakeBody), so the caller bounds both.
// A line is judged as soon as its first bytes tell (a colon after a name,
// any other byte), so a body line never waits in the header. Header()
// never holds the empty line that ends the header: the caller stores the
// header with it (StoredHeader), so a message without one gets it, and the
// stored text always has its header's end. The text's first line is judged
// as a first line on every road: a road's own trace lines are put on top
// after the split (WithTraceLines). One object per message, used by one
// thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Whether a line (without its line end) may stand in a message's header:
// a field, whose name (one to kMaxFieldName bytes of printable ASCII
// without a colon: RFC 5322's ftext, no blank before the colon) ends at
// its colon; or, after the header's first line, a line that begins with a
// blank or a tab (the continuation of the line before). `first`: the line
// would be the header's first, which may then also be a mailbox file's
// "From " separator line. Every road in, the IMAP parser and the MIME
// parser judge lines by this one rule.
bool IsHeaderFieldLine(std::string_view line, bool first);
// Decision: a name longer than the longest line RFC 5322 allows is no
// name: a long line of text without a colon is body at once, so the
// header held in memory is bounded by its real fields.
inline constexpr size_t kMaxFieldName = 998;

class CMessageTextSplitter {
 public:
  void Add(std::string_view bytes);
  // The end of the text: a last line without its line end gets one.
  void Finish();

  bool InHeader() const { return m_inHeader; }
  // The header lines so far, each ending in CR LF, without the empty line
  // (and, while InHeader, the current line as far as it came).
  const std::string& Header() const { return m_header; }
  std::string& Header() { return m_header; }
  // The body text made and not yet taken.
  const std::string& Body() const { return m_body; }
  // Moves the body text made so far out (the buffer is left empty).
  std::string TakeBody();
  // Every body byte made so far, taken or not.
  uint64_t BodyBytes() const { return m_bodyBytes; }

 private:
  void EndLine();
  void Text(std::string_view text);
  // Looks at the current line's new bytes: a field stays, anything else
  // ends the header and goes to the body.
  void JudgeLine();
  void EndHeaderBeforeLine();

  std::string m_header;
  std::string m_body;
  uint64_t m_bodyBytes = 0;
  size_t m_lineStart = 0;      // where the current header line begins in m_header
  size_t m_lineJudged = 0;     // its bytes looked at without a verdict
  bool m_lineIsField = false;  // its verdict: a header line
  bool m_lineEmpty = true;     // nothing of the current line came yet
  bool m_afterCR = false;      // the last byte was a CR: an LF now belongs to it
  bool m_inHeader = true;
  bool m_firstLine = true;     // the current line is the text's first
};

// The header text as it is stored: the lines and the empty line after them.
std::string StoredHeader(const std::string& headerLines);

// The header lines of a text (as a splitter made them) with a road's trace
// lines (each ending in CR LF: SMTP's Received line, Pullwick's) on top:
// before the first line, or after it when it is a mailbox file's "From "
// separator line.
// Decision: one text gets one header by every road (SMTP, IMAP APPEND, the
// pick-up folder, Pullwick): its first line is judged as a first line, the
// trace put on top only after the split. So a first line that begins with
// a blank or a tab continues nothing, not even the trace field: the text
// has an empty header and that line begins the body (never client bytes
// inside the server's Received field). A first line "From " (a mailbox
// file's separator) is the header's, as mail programs reading such a file
// take it, and stays the stored text's first line, the trace under it: every
// reader of the stored text (POP3, IMAP, the MIME parser, a server it is
// passed on to) then judges it as this first line, the same way.
std::string WithTraceLines(const std::string& trace, const std::string& headerLines);

// The whole text in the stored form: the header and the empty line that
// ends it (added when the text has none there), then the body. Used for a
// text held whole (an IMAP APPEND, a test).
struct StoredText {
  std::string header;
  std::string body;
};
StoredText SplitStoredText(std::string_view bytes);

// A text stored before every road kept this form may lack the empty line
// that ends its header or the line end of its last line. These give what
// the stored form adds for them, so that a reader that sends such a text
// (POP3, which must end every line) and the store that mends it agree.
// Its header's end: "" for a header that ends in an empty line (its line
// ends CR LF, LF or CR), else the line end its last line lacks and an
// empty line ("\r\n" or "\r\n\r\n").
std::string MissingHeaderEnd(std::string_view header);
// Its last line's end: "" for a body that is empty or ends in LF, "\n"
// after a last CR, else "\r\n".
std::string MissingLastLineEnd(std::string_view bodyTail);

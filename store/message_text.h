// store/message_text.h - CMessageTextSplitter: message text as it comes
// (from a client, a server, a file) into the form every message is stored
// in: each line ends in CR LF, a bare CR or LF counting as a line end; the
// header is the lines before the first empty line, the body what follows it.
// Contract: Add the bytes in pieces of any size (a CR LF may be split
// between two), then Finish once. The header is kept whole in memory; the
// body is handed out as it is made (TakeBody), so the caller bounds both.
// Header() never holds the empty line that ends the header: the caller
// stores the header with it (StoredHeader), so a message without one gets
// it, and the stored text always has its header's end. One object per
// message, used by one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CMessageTextSplitter {
 public:
  // header: text the header starts with, already in the stored form (each
  // line ending in CR LF), e.g. the receiving server's trace line.
  explicit CMessageTextSplitter(std::string header = std::string());

  // With it, the header also ends before the first line that cannot be a
  // header line (no field name and colon, no leading blank), which then
  // begins the body, so that a text without its empty line does not hide
  // its body in the header; a first line "From " (a mailbox file's
  // separator) stays in the header.
  void EndHeaderAtNonHeaderLine() { m_endAtNonHeaderLine = true; }

  void Add(std::string_view bytes);
  // The end of the text: a last line without its line end gets one.
  void Finish();

  bool InHeader() const { return m_inHeader; }
  // The header lines so far, each ending in CR LF, without the empty line.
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

  std::string m_header;
  std::string m_body;
  uint64_t m_bodyBytes = 0;
  size_t m_lineStart = 0;      // where the current header line begins in m_header
  bool m_lineEmpty = true;     // nothing of the current line came yet
  bool m_afterCR = false;      // the last byte was a CR: an LF now belongs to it
  bool m_inHeader = true;
  bool m_firstLine = true;
  bool m_endAtNonHeaderLine = false;
};

// The header text as it is stored: the lines and the empty line after them.
std::string StoredHeader(const std::string& headerLines);

// The whole text in the stored form: the header up to and with its empty
// line (added when the text has none), then the body. Used for a text held
// whole (an IMAP APPEND, a test).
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

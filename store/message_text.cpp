// store/message_text.cpp - message text into its stored form: CR LF line
// ends, the header up to its first line that is no header line or its
// first empty line, the body after it.
#include "store/message_text.h"


namespace {

enum class LineVerdict { kField, kNoField, kUntold };

// What the bytes of a line tell of it, looking on from `from` (the bytes
// before it were looked at and told nothing yet).
LineVerdict JudgeHeaderLine(std::string_view line, size_t from, bool first) {
  if (line.empty()) return LineVerdict::kUntold;
  if (from == 0 && (line[0] == ' ' || line[0] == '\t')) {
    // A continuation needs a line before it to continue.
    return first ? LineVerdict::kNoField : LineVerdict::kField;
  }
  for (size_t i = from; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == ':') return i > 0 ? LineVerdict::kField : LineVerdict::kNoField;
    if (c < 33 || c > 126) {
      // Decision: a mailbox file's separator ("From " and the sender and
      // date) as the first line stays in the header, as mail programs
      // reading such a file take it; anywhere else it ends the header.
      const bool separator = first && i == 4 && c == ' ' && line.substr(0, 4) == "From";
      return separator ? LineVerdict::kField : LineVerdict::kNoField;
    }
    if (i >= kMaxFieldName) return LineVerdict::kNoField;
  }
  return LineVerdict::kUntold;
}

}  // namespace

bool IsHeaderFieldLine(std::string_view line, bool first) {
  return JudgeHeaderLine(line, 0, first) == LineVerdict::kField;
}

void CMessageTextSplitter::Text(std::string_view text) {
  if (text.empty()) return;
  m_lineEmpty = false;
  if (m_inHeader) {
    m_header.append(text);
    if (!m_lineIsField) JudgeLine();
  } else {
    m_body.append(text);
    m_bodyBytes += text.size();
  }
}

void CMessageTextSplitter::JudgeLine() {
  const std::string_view line(m_header.data() + m_lineStart, m_header.size() - m_lineStart);
  switch (JudgeHeaderLine(line, m_lineJudged, m_firstLine)) {
    case LineVerdict::kField: m_lineIsField = true; break;
    case LineVerdict::kNoField: EndHeaderBeforeLine(); break;
    case LineVerdict::kUntold: m_lineJudged = line.size(); break;
  }
}

void CMessageTextSplitter::EndHeaderBeforeLine() {
  // The line begins the body; the caller stores the header's empty line
  // before it (StoredHeader).
  m_inHeader = false;
  const size_t length = m_header.size() - m_lineStart;
  m_body.append(m_header, m_lineStart, length);
  m_bodyBytes += length;
  m_header.resize(m_lineStart);
}

void CMessageTextSplitter::EndLine() {
  const bool empty = m_lineEmpty;
  m_firstLine = false;
  m_lineEmpty = true;
  if (m_inHeader) {
    if (empty) {
      // The empty line ends the header; the caller stores it (StoredHeader).
      m_inHeader = false;
      return;
    }
    // A line whose bytes told nothing to its end (a name without a colon)
    // is no field.
    if (!m_lineIsField) EndHeaderBeforeLine();
  }
  if (!m_inHeader) {
    m_body += "\r\n";
    m_bodyBytes += 2;
    return;
  }
  m_header += "\r\n";
  m_lineStart = m_header.size();
  m_lineJudged = 0;
  m_lineIsField = false;
}

void CMessageTextSplitter::Add(std::string_view bytes) {
  size_t at = 0;
  if (m_afterCR && !bytes.empty()) {
    // The LF of a CR LF split between two pieces: the line ended at the CR.
    m_afterCR = false;
    if (bytes[0] == '\n') at = 1;
  }
  while (at < bytes.size()) {
    const char* begin = bytes.data() + at;
    const size_t left = bytes.size() - at;
    // The next line end: runs of text go through whole.
    size_t run = 0;
    while (run < left && begin[run] != '\r' && begin[run] != '\n') ++run;
    Text(std::string_view(begin, run));
    at += run;
    if (at >= bytes.size()) break;
    const char end = bytes[at++];
    EndLine();
    if (end == '\r') {
      if (at < bytes.size()) {
        if (bytes[at] == '\n') ++at;
      } else {
        m_afterCR = true;
      }
    }
  }
}

void CMessageTextSplitter::Finish() {
  m_afterCR = false;
  if (!m_lineEmpty) EndLine();
}

std::string CMessageTextSplitter::TakeBody() {
  std::string out;
  out.swap(m_body);
  return out;
}

std::string StoredHeader(const std::string& headerLines) { return headerLines + "\r\n"; }

std::string WithTraceLines(const std::string& trace, const std::string& headerLines) {
  const size_t end = headerLines.find("\r\n");
  const std::string_view first(headerLines.data(), end == std::string::npos ? headerLines.size() : end);
  // The separator is a header line only as the first one; a field is one
  // anywhere.
  const bool separator = IsHeaderFieldLine(first, true) && !IsHeaderFieldLine(first, false);
  if (!separator || end == std::string::npos) return trace + headerLines;
  return headerLines.substr(0, end + 2) + trace + headerLines.substr(end + 2);
}

StoredText SplitStoredText(std::string_view bytes) {
  CMessageTextSplitter splitter;
  splitter.Add(bytes);
  splitter.Finish();
  StoredText out;
  out.header = StoredHeader(splitter.Header());
  out.body = splitter.TakeBody();
  return out;
}

std::string MissingHeaderEnd(std::string_view header) {
  std::string_view rest = header;
  if (rest.ends_with("\r\n")) rest.remove_suffix(2);
  else if (rest.ends_with('\n') || rest.ends_with('\r')) rest.remove_suffix(1);
  else return header.empty() ? "\r\n" : "\r\n\r\n";
  if (rest.empty() || rest.back() == '\n' || rest.back() == '\r') return std::string();
  // The last header line has its end; the empty line after it is missing.
  return header.back() == '\n' ? "\r\n" : "\n\r\n";
}

std::string MissingLastLineEnd(std::string_view bodyTail) {
  if (bodyTail.empty() || bodyTail.back() == '\n') return std::string();
  return bodyTail.back() == '\r' ? "\n" : "\r\n";
}

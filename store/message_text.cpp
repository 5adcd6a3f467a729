// store/message_text.cpp - message text into its stored form: CR LF line
// ends, the header up to its first empty line, the body after it.
#include "store/message_text.h"

#include <cstring>
#include <utility>

#include "store/mime_parse.h"

CMessageTextSplitter::CMessageTextSplitter(std::string header)
    : m_header(std::move(header)), m_lineStart(m_header.size()) {}

void CMessageTextSplitter::Text(std::string_view text) {
  if (text.empty()) return;
  m_lineEmpty = false;
  if (m_inHeader) {
    m_header.append(text);
  } else {
    m_body.append(text);
    m_bodyBytes += text.size();
  }
}

void CMessageTextSplitter::EndLine() {
  const bool first = m_firstLine;
  const bool empty = m_lineEmpty;
  m_firstLine = false;
  m_lineEmpty = true;
  if (!m_inHeader) {
    m_body += "\r\n";
    m_bodyBytes += 2;
    return;
  }
  if (empty) {
    // The empty line ends the header; the caller stores it (StoredHeader).
    m_inHeader = false;
    return;
  }
  if (m_endAtNonHeaderLine) {
    const std::string_view line(m_header.data() + m_lineStart, m_header.size() - m_lineStart);
    if (!IsHeaderLine(line) && !(first && line.substr(0, 5) == "From ")) {
      m_inHeader = false;
      m_body.append(line);
      m_body += "\r\n";
      m_bodyBytes += line.size() + 2;
      m_header.resize(m_lineStart);
      return;
    }
  }
  m_header += "\r\n";
  m_lineStart = m_header.size();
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

// store/mime_parse.cpp - splitting multipart bodies and reading entity
// headers.
#include "store/mime_parse.h"

#include <string_view>

#include "store/message_text.h"
#include "store/text_internal.h"

namespace {

using store_text::EqualNoCase;
using store_text::Trimmed;

void ParseMultipartParts(const std::string& body, std::size_t begin, std::size_t end, const std::string& boundary,
                         bool digest, int depth, MimeEntityList& out, int& found);

// A "--boundary" at the start of a line in [from, end), followed by "--",
// white space or the line end. npos when there is none. Only the part is
// searched: a search to the end of the body would make many parts cost the
// square of the message's size.
std::size_t FindDelimiter(const std::string& body, std::size_t from, std::size_t end,
                          const std::string& delimiter) {
  const std::string_view part = std::string_view(body).substr(0, end);
  std::size_t at = part.find(delimiter, from);
  while (at != std::string_view::npos) {
    const bool lineStart = at == 0 || body[at - 1] == '\n';
    const std::size_t after = at + delimiter.size();
    const char next = after < end ? body[after] : '\n';
    const bool ends = next == '-' || next == ' ' || next == '\t' || next == '\r' || next == '\n';
    const bool closes = next != '-' || (after + 1 < end && body[after + 1] == '-');
    if (lineStart && ends && closes) return at;
    at = part.find(delimiter, at + 1);
  }
  return std::string::npos;
}

// Where the header of the entity in [begin, end) ends and its content
// starts. The header ends at an empty line (CR LF or a bare LF), which
// belongs to neither, or before the first line that cannot be a header
// line: that line starts the content, as mail readers show it.
void SplitEntity(const std::string& body, std::size_t begin, std::size_t end, std::size_t& headerEnd,
                 std::size_t& contentStart) {
  std::size_t at = begin;
  while (at < end) {
    std::size_t lf = body.find('\n', at);
    const std::size_t next = lf == std::string::npos || lf >= end ? end : lf + 1;
    std::size_t lineEnd = next;
    if (lineEnd > at && body[lineEnd - 1] == '\n') --lineEnd;
    if (lineEnd > at && body[lineEnd - 1] == '\r') --lineEnd;
    const std::string_view line(body.data() + at, lineEnd - at);
    if (line.empty() && next > at) {
      headerEnd = at;
      contentStart = next;
      return;
    }
    // Judged as a later line of a message's header: an entity's header has
    // no mailbox separator line.
    if (!IsHeaderFieldLine(line, false)) {
      headerEnd = at;
      contentStart = at;
      return;
    }
    at = next;
  }
  headerEnd = end;
  contentStart = end;
}

void ParseEntity(const std::string& body, std::size_t begin, std::size_t end, CMIMEAttachmentItem& entity,
                 int depth, int& found) {
  if (begin >= end) {
    entity.m_offset = static_cast<std::uint32_t>(begin);
    entity.m_length = 0;
    return;
  }
  std::size_t headerEnd = end;
  std::size_t contentStart = end;
  SplitEntity(body, begin, end, headerEnd, contentStart);
  ApplyMimeHeaderLines(body.substr(begin, headerEnd - begin), entity);
  entity.m_offset = static_cast<std::uint32_t>(contentStart);
  entity.m_length = static_cast<std::uint32_t>(end - contentStart);
  // Decision: parts nested deeper than kMaxMimeDepth are kept whole as
  // leaves: the tree's depth (and so the stack of every walk over it) is
  // bounded whatever the message holds.
  if (entity.m_contentType.m_type == kMimeTypeMultipart && !entity.m_boundaryParameter.empty() &&
      depth < kMaxMimeDepth) {
    ParseMultipartParts(body, contentStart, end, entity.m_boundaryParameter,
                        entity.m_contentType.m_subtype == kMimeSubtypeDigest, depth + 1, entity.m_subEntities,
                        found);
  }
}

}  // namespace

int TransferEncodingCode(const std::string& value) {
  const std::string word = Trimmed(value.substr(0, value.find_first_of(";(")));
  if (EqualNoCase(word, "7BIT")) return kEncoding7Bit;
  if (EqualNoCase(word, "8BIT")) return kEncoding8Bit;
  if (EqualNoCase(word, "BINARY")) return kEncodingBinary;
  if (EqualNoCase(word, "BASE64")) return kEncodingBase64;
  if (EqualNoCase(word, "UUENCODE") || EqualNoCase(word, "X-UUENCODE")) return kEncodingUUEncode;
  if (EqualNoCase(word, "QUOTED-PRINTABLE")) return kEncodingQuotedPrintable;
  if (EqualNoCase(word, "BINHEX40")) return kEncodingBinHex;
  if (EqualNoCase(word, "MULTIPART")) return kEncodingMultipart;
  return kEncodingUnknown;
}

std::vector<std::string> UnfoldedHeaderLines(const std::string& headerText) {
  std::vector<std::string> lines;
  bool continues = false;
  std::size_t at = 0;
  while (at < headerText.size()) {
    std::size_t lf = headerText.find('\n', at);
    if (lf == std::string::npos) lf = headerText.size();
    std::string line = headerText.substr(at, lf - at);
    at = lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const bool folded = line[0] == ' ' || line[0] == '\t';
    if ((folded || continues) && !lines.empty()) {
      lines.back() += line;
    } else {
      lines.push_back(line);
    }
    // A parameter list broken after a semicolon goes on in the next line.
    const std::string trimmed = Trimmed(line);
    continues = !trimmed.empty() && trimmed.back() == ';';
  }
  return lines;
}

void ApplyMimeHeaderLines(const std::string& headerText, CMIMEAttachmentItem& entity) {
  bool charsetGiven = false;
  for (const std::string& line : UnfoldedHeaderLines(headerText)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      entity.m_extraHeaders.push_back(line);
      continue;
    }
    const std::string name = Trimmed(line.substr(0, colon));
    const std::string value = Trimmed(line.substr(colon + 1));
    if (EqualNoCase(name, "Content-Type")) {
      // A type that cannot be read is text/plain, whatever the default was.
      if (!entity.m_contentType.SetContentType(value)) entity.m_contentType = CMIMEContentType();
      entity.m_name = MimeParameter(value, "name");
      const std::string charset = MimeParameter(value, "charset");
      if (!charset.empty()) {
        entity.m_charset = charset;
        charsetGiven = true;
      }
      entity.m_typeParameter = MimeParameter(value, "type");
      entity.m_boundaryParameter = MimeParameter(value, "boundary");
    } else if (EqualNoCase(name, "Content-Transfer-Encoding")) {
      entity.m_encoding = TransferEncodingCode(value);
      // Encodings we do not write keep their own line for a re-encode.
      if (entity.m_encoding == kEncodingUnknown || entity.m_encoding == kEncodingBinHex) {
        entity.m_extraHeaders.push_back(line);
      }
    } else if (EqualNoCase(name, "Content-Disposition")) {
      // Decision: the word (attachment, inline) is kept as the disposition;
      // only "attachment" or a file name keeps a part from being the body
      // text, so an inline text part is still found.
      entity.m_disposition = Trimmed(value.substr(0, value.find(';')));
      entity.m_fileName = MimeParameter(value, "filename");
    } else {
      entity.m_extraHeaders.push_back(line);
    }
  }
  // Decision: a part that names no charset gets the default only when it is
  // text; other parts are written back without one.
  if (!charsetGiven && entity.m_contentType.m_type != kMimeTypeText) entity.m_charset.clear();
}

namespace {

void ParseMultipartParts(const std::string& body, std::size_t begin, std::size_t end, const std::string& boundary,
                         bool digest, int depth, MimeEntityList& out, int& found) {
  if (boundary.empty() || end > body.size()) return;
  const std::string delimiter = "--" + boundary;
  std::size_t at = FindDelimiter(body, begin, end, delimiter);
  while (at != std::string::npos) {
    const std::size_t after = at + delimiter.size();
    if (body.compare(after, 2, "--") == 0) break;  // the close delimiter
    const std::size_t lineEnd = body.find('\n', after);
    if (lineEnd == std::string::npos || lineEnd >= end) break;
    const std::size_t entityStart = lineEnd + 1;
    const std::size_t next = FindDelimiter(body, entityStart, end, delimiter);
    std::size_t entityEnd = next == std::string::npos ? end : next;
    if (next != std::string::npos) {
      if (entityEnd >= entityStart + 2 && body.compare(entityEnd - 2, 2, "\r\n") == 0) {
        entityEnd -= 2;
      } else if (entityEnd >= entityStart + 1 && body[entityEnd - 1] == '\n') {
        entityEnd -= 1;
      }
    }
    auto entity = std::make_unique<CMIMEAttachmentItem>();
    // The parts of a digest are messages unless they say otherwise.
    if (digest) entity->m_contentType.SetContentType("message/rfc822");
    ParseEntity(body, entityStart, entityEnd, *entity, depth, found);
    ++found;
    out.push_back(std::move(entity));
    at = next;
  }
}

}  // namespace

void ParseMultipartBody(const std::string& body, std::size_t begin, std::size_t end, const std::string& boundary,
                        bool digest, MimeEntityList& out, int& found) {
  ParseMultipartParts(body, begin, end, boundary, digest, 1, out, found);
}

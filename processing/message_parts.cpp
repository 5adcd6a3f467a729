// processing/message_parts.cpp - walking, decoding and rewriting the parts
// of a stored message.
#include "processing/message_parts.h"

#include <algorithm>
#include <cctype>

#include "core/common/text_conversions.h"
#include "store/data_source.h"
#include "store/message.h"

namespace {

// Walks the tree of MIME parts in a message, tells body text from attachments and swaps rewritten
// text parts into place. The walk hands out the owning pointer of a leaf, so a visitor can replace
// the part where it hangs. AppendBodyText chains the rest inside such a visitor: it decodes a
// part, changes the text and puts in a new part built like the old one. HasAttachmentParts runs
// the search for parts itself, while AppendBodyText works on the list as it finds it, so the
// search must come first.
constexpr std::size_t kMaxLineIn7Bit = 998;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

bool HasContentId(const CMIMEAttachmentItem& part) {
  return std::any_of(part.m_extraHeaders.begin(), part.m_extraHeaders.end(),
                     [](const std::string& line) { return StartsWithNoCase(line, "Content-ID:"); });
}

// Whether the text can go out as it is in 7 or 8 bit: no NUL and no line
// too long; 7 bit also only ASCII.
bool FitsPlainEncoding(const std::string& text, bool sevenBit) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 || (sevenBit && c >= 0x80)) return false;
    // Only CR LF starts a new line; a lone LF counts as one more character and a lone CR is not
    // counted. A line of 998 characters passes, the 999th ends the check.
    if (c == '\n' && i > 0 && text[i - 1] == '\r') {
      line = 0;
    } else if (c != '\r' && ++line > kMaxLineIn7Bit) {
      return false;
    }
  }
  return true;
}

bool VisitLeaves(MimeEntityList& parts, const PartVisitor& visit) {
  for (std::unique_ptr<CMIMEAttachmentItem>& part : parts) {
    // A multipart is entered but never handed to the visitor, so an empty one yields no call.
    if (part->m_contentType.m_type == kMimeTypeMultipart) {
      if (!VisitLeaves(part->m_subEntities, visit)) return false;
    } else if (!visit(part)) {
      return false;
    }
  }
  return true;
}

// The position of "</BODY>" in any letter case, or npos.
std::size_t FindBodyEnd(const std::string& html) {
  // Must stay lower case: the comparison lowers only the HTML side.
  static const std::string kTag = "</body>";
  auto it = std::search(html.begin(), html.end(), kTag.begin(), kTag.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return it == html.end() ? std::string::npos : static_cast<std::size_t>(it - html.begin());
}

}  // namespace

bool IsBodyTextPart(const CMIMEAttachmentItem& part) {
  // Decision: an "inline" disposition still marks body text, as mail
  // readers show it; only "attachment", a file name or a name make a part
  // an attachment.
  return part.m_contentType.m_type == kMimeTypeText && part.m_name.empty() && !part.IsAttachment() &&
         (part.m_disposition.empty() || StartsWithNoCase(part.m_disposition, "inline"));
}

bool HasAttachmentParts(CMessage& message) {
  // A failed search gives the same answer as a message without attachments.
  if (message.SearchForAttachments() != kMimeOk) return false;
  bool found = false;
  ForEachLeafPart(message.Entities(), [&found](std::unique_ptr<CMIMEAttachmentItem>& part) {
    found = !IsBodyTextPart(*part);
    return !found;
  });
  return found;
}

bool ForEachLeafPart(MimeEntityList& parts, const PartVisitor& visit) {
  try {
    // An exception also ends the walk with false; parts replaced before it stay replaced.
    return VisitLeaves(parts, visit);
  } catch (...) {
    return false;
  }
}

bool DecodePart(CMessage& message, CMIMEAttachmentItem& part, std::string& content) {
  content.clear();
  // Such a part is read from its own source as it is, with no transfer decoding.
  if (!part.LiesInBody()) {
    CHVDataSource* source = part.GetSource();
    if (source == nullptr) return false;
    source->SeekToBegin();
    char block[4096];
    for (;;) {
      const unsigned got = source->Read(block, sizeof block);
      // Tested before the append, which would otherwise take the error value as a length. The
      // content may then hold the blocks read so far, so callers must not use it after false.
      if (got == kDataSourceError) return false;
      if (got == 0) return true;
      content.append(block, got);
    }
  }
  CMemDataSource decoded;
  if (message.Decode(&part, decoded) != kMimeOk) return false;
  decoded.GetCString(content);
  return true;
}

std::unique_ptr<CMIMEAttachmentItem> MakeTextPart(const CMIMEAttachmentItem& like, const std::string& text) {
  auto part = std::make_unique<CMIMEAttachmentItem>(std::make_unique<CMemDataSource>(text));
  part->m_name = like.m_name;
  part->m_contentType = like.m_contentType;
  part->m_charset = like.m_charset;
  part->m_typeParameter = like.m_typeParameter;
  part->m_disposition = like.m_disposition;
  part->m_fileName = like.m_fileName;
  part->m_size = static_cast<std::uint32_t>(text.size());
  for (const std::string& line : like.m_extraHeaders) {
    // The encoding is written anew below.
    if (!StartsWithNoCase(line, "Content-Transfer-Encoding:")) part->m_extraHeaders.push_back(line);
  }
  // The first three encodings are kept without looking at the text. An 8 bit part falls back to
  // quoted-printable for a NUL or an overlong line, a 7 bit one also for a single byte of 0x80 or
  // more.
  switch (like.m_encoding) {
    case kEncodingBase64:
    case kEncodingQuotedPrintable:
    case kEncodingBinary:
      part->m_encoding = like.m_encoding;
      break;
    case kEncoding8Bit:
      part->m_encoding = FitsPlainEncoding(text, false) ? kEncoding8Bit : kEncodingQuotedPrintable;
      break;
    default:
      part->m_encoding = FitsPlainEncoding(text, true) ? kEncoding7Bit : kEncodingQuotedPrintable;
      break;
  }
  return part;
}

int AppendBodyText(CMessage& message, const std::string& text) {
  int changed = 0;
  ForEachLeafPart(message.Entities(), [&](std::unique_ptr<CMIMEAttachmentItem>& part) {
    // Returning true here means "go on with the next part", not success.
    if (!IsBodyTextPart(*part) || HasContentId(*part)) return true;
    std::string content;
    if (!DecodePart(message, *part, content)) return true;
    if (part->m_contentType.m_subtype == kMimeSubtypeHtml) {
      const std::size_t end = FindBodyEnd(content);
      if (end == std::string::npos) return true;
      // Copied for each part, since the conversion works in place and later parts need the plain
      // text.
      std::string lines = text;
      TextToHtmlLines(lines);
      content.insert(end, lines);
    } else if (part->m_contentType.m_subtype == kMimeSubtypePlain) {
      // Keeps the text off an unfinished last line: "Hi" plus "Bye" becomes "Hi", CR LF, "Bye".
      // Empty content gets no leading line break.
      if (!content.empty() && content.back() != '\n') content += "\r\n";
      content += text;
    } else {
      return true;
    }
    // The new part is complete before the assignment frees the old one it copies from.
    part = MakeTextPart(*part, content);
    ++changed;
    return true;
  });
  return changed;
}

// store/mime_entity.cpp - media types, entities and header parameters.
#include "store/mime_entity.h"

#include <map>
#include <utility>

#include "store/data_source.h"
#include "store/text_internal.h"
#include "store/store_log.h"

namespace {

using store_text::EqualNoCase;
using store_text::Trimmed;

// Reads MIME header values and holds what they describe. SetContentType splits a type into two
// words and derives the numeric codes from them through TypeCode and SubtypeCode, where image
// shares the code of application. Parameters go through MimeSplitParameters, which cuts at
// semicolons but keeps quotes and backslashes; MimeParameter then picks one by name and cleans it
// with Unquoted and PercentDecoded. MimeBoundaryOf searches the text itself first and falls back
// on MimeParameter. Attachment items own or borrow a data source and own their sub-entities.
int TypeCode(const std::string& type) {
  if (EqualNoCase(type, "text")) return kMimeTypeText;
  if (EqualNoCase(type, "audio")) return kMimeTypeAudio;
  if (EqualNoCase(type, "video")) return kMimeTypeVideo;
  if (EqualNoCase(type, "application") || EqualNoCase(type, "image")) return kMimeTypeApplication;
  if (EqualNoCase(type, "message")) return kMimeTypeMessage;
  if (EqualNoCase(type, "multipart")) return kMimeTypeMultipart;
  return kMimeTypeOther;
}

// An unknown subtype gets the default of its type: plain for text, mixed for multipart, rfc822 for
// message. Other types have no subtype code, so the exact name is found only in the text.
int SubtypeCode(int type, const std::string& subtype) {
  switch (type) {
    case kMimeTypeText:
      if (EqualNoCase(subtype, "html")) return kMimeSubtypeHtml;
      if (EqualNoCase(subtype, "enriched")) return kMimeSubtypeEnriched;
      return kMimeSubtypePlain;
    case kMimeTypeMultipart:
      if (EqualNoCase(subtype, "alternative")) return kMimeSubtypeAlternative;
      if (EqualNoCase(subtype, "parallel")) return kMimeSubtypeParallel;
      if (EqualNoCase(subtype, "digest")) return kMimeSubtypeDigest;
      if (EqualNoCase(subtype, "report")) return kMimeSubtypeReport;
      return kMimeSubtypeMixed;
    case kMimeTypeMessage:
      if (EqualNoCase(subtype, "digest")) return kMimeSubtypeDigest;
      if (EqualNoCase(subtype, "partial")) return kMimeSubtypePartial;
      if (EqualNoCase(subtype, "delivery-status")) return kMimeSubtypeDeliveryStatus;
      return kMimeSubtypeRfc822;
    default:
      return kMimeSubtypeNone;
  }
}


int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes replaced by their bytes; a "%" without two hexadecimal
// digits stays as it is.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Without an opening quote the trimmed text is returned as it is. Otherwise a backslash keeps the
// next character, and the closing quote ends the value whatever follows: "a\"b" x gives a"b. A
// missing closing quote takes everything to the end.
std::string Unquoted(const std::string& text) {
  const std::string trimmed = Trimmed(text);
  if (trimmed.empty() || trimmed[0] != '"') return trimmed;
  std::string out;
  for (std::size_t i = 1; i < trimmed.size(); ++i) {
    if (trimmed[i] == '\\' && i + 1 < trimmed.size()) {
      out += trimmed[++i];
    } else if (trimmed[i] == '"') {
      break;
    } else {
      out += trimmed[i];
    }
  }
  return Trimmed(out);
}

}  // namespace

std::string CMIMEContentType::GetContentType() const { return m_typeText + "/" + m_subtypeText; }

// Answers 0 for equal and 1 for different; it gives no order to sort by.
int CMIMEContentType::CompareNoCase(const std::string& text) const {
  return EqualNoCase(GetContentType(), text) ? 0 : 1;
}

int CMIMEContentType::SetContentType(const std::string& text) {
  try {
    // Decision: a type is "type/subtype" before the first ";", with exactly
    // one "/" and neither side empty. Anything else ("text; charset=x",
    // "text/", "a/b/c") is no type at all: the caller keeps its default, as
    // mail readers read such a part as text/plain.
    const std::string piece = text.substr(0, text.find(';'));
    const std::size_t slash = piece.find('/');
    if (slash == std::string::npos || piece.find('/', slash + 1) != std::string::npos) return 0;
    const std::string type = Trimmed(piece.substr(0, slash));
    // Also cuts the subtype at a colon, so "text/plain: x" gives "plain". Without a colon the
    // count becomes a huge number, which substr limits to the rest of the piece.
    const std::string subtype = Trimmed(piece.substr(slash + 1, piece.find(':', slash + 1) - slash - 1));
    if (type.empty() || subtype.empty()) return 0;
    // Assigned only after both halves have passed, so a refused text leaves the earlier type in
    // place. m_type must be set before SubtypeCode uses it.
    m_typeText = type;
    m_subtypeText = subtype;
    m_type = TypeCode(type);
    m_subtype = SubtypeCode(m_type, subtype);
    return 1;
  } catch (...) {
    StoreLogCaught("CMIMEContentType::SetContentType");
    return 0;
  }
}

CMIMEAttachmentItem::CMIMEAttachmentItem() = default;

// With ownsSource not 0 the item takes over the source and deletes it; the caller must not delete
// it too. Otherwise the source is borrowed and must outlive its use through this item.
CMIMEAttachmentItem::CMIMEAttachmentItem(CHVDataSource* source, int ownsSource)
    : m_ownsSource(ownsSource), m_source(source) {
  if (source != nullptr && ownsSource != 0) m_ownedSource.reset(source);
  if (source != nullptr) m_size = static_cast<std::uint32_t>(source->GetLength());
}

CMIMEAttachmentItem::CMIMEAttachmentItem(std::unique_ptr<CHVDataSource> source)
    : m_ownsSource(1), m_source(source.get()), m_ownedSource(std::move(source)) {
  if (m_source != nullptr) m_size = static_cast<std::uint32_t>(m_source->GetLength());
}

CMIMEAttachmentItem::~CMIMEAttachmentItem() = default;

// Members are first set to their defaults, then the assignment fills them in.
CMIMEAttachmentItem::CMIMEAttachmentItem(const CMIMEAttachmentItem& other) { *this = other; }

// A copy takes the description but not the content: it has no source and owns none, though m_size
// still tells the size of the original. This keeps two items from deleting the same source.
CMIMEAttachmentItem& CMIMEAttachmentItem::operator=(const CMIMEAttachmentItem& other) {
  // Without this test, assigning an item to itself would drop its source and clear its own
  // sub-entities before they are copied.
  if (this == &other) return *this;
  m_ownsSource = 0;
  m_ownedSource.reset();
  m_source = nullptr;
  m_offset = other.m_offset;
  m_length = other.m_length;
  m_name = other.m_name;
  m_contentType = other.m_contentType;
  m_charset = other.m_charset;
  m_typeParameter = other.m_typeParameter;
  m_encoding = other.m_encoding;
  m_disposition = other.m_disposition;
  m_fileName = other.m_fileName;
  m_boundary = other.m_boundary;
  m_size = other.m_size;
  m_extraHeaders = other.m_extraHeaders;
  m_boundaryParameter = other.m_boundaryParameter;
  m_subEntities.clear();
  for (const auto& sub : other.m_subEntities) {
    // Copies the whole tree, each level through the copy constructor, so the two items share no
    // sub-entity.
    m_subEntities.push_back(std::make_unique<CMIMEAttachmentItem>(*sub));
  }
  return *this;
}

// A file name is enough, whatever the disposition says. The disposition itself must be the bare
// word, apart from blanks around it.
bool CMIMEAttachmentItem::IsAttachment() const {
  return !m_fileName.empty() || EqualNoCase(Trimmed(m_disposition), "attachment");
}

std::string MimeParameter(const std::string& headerValue, const std::string& parameter) {
  try {
    const std::vector<std::string> pieces = MimeSplitParameters(headerValue);
    std::string plain;
    bool plainFound = false;
    std::map<int, std::pair<std::string, bool>> sections;  // number -> value, percent-encoded
    // Piece 0 is the main value, such as "text/plain", so the parameters start at 1.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      const std::size_t equals = pieces[i].find('=');
      if (equals == std::string::npos) continue;
      const std::string name = Trimmed(pieces[i].substr(0, equals));
      const std::string value = pieces[i].substr(equals + 1);
      if (EqualNoCase(name, parameter)) {
        // The first of several plain parameters with the same name counts.
        if (!plainFound) plain = Unquoted(value);
        plainFound = true;
        continue;
      }
      // RFC 2231: name*=charset'language'value, name*0=..., name*1*=...
      if (name.size() < parameter.size() + 1 || name[parameter.size()] != '*' ||
          !EqualNoCase(name.substr(0, parameter.size()), parameter)) {
        continue;
      }
      std::string rest = name.substr(parameter.size() + 1);
      const bool encoded = !rest.empty() && rest.back() == '*';
      if (encoded) rest.pop_back();
      int number = 0;
      if (rest.empty()) {
        // Accepts "name*" as section 0 and refuses "name**", whose rest is empty only because its
        // second star was taken off.
        if (name.back() != '*' || name.size() != parameter.size() + 1) continue;
      } else {
        // At most four digits keep std::stoi within the range of an int.
        if (rest.size() > 4 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
        number = std::stoi(rest);
      }
      // emplace keeps the first value for a number, and "name*" competes with "name*0" for number
      // 0. The bare "name*" is marked as encoded although no second star follows.
      sections.emplace(number, std::make_pair(Unquoted(value), encoded || rest.empty()));
    }
    // Decision: the RFC 2231 form, when given, wins over a plain one; its
    // bytes are kept as they are, in the charset it names.
    if (sections.empty()) return plain;
    std::string joined;
    // Joining stops at the first missing number: of sections 0, 1 and 3 only 0 and 1 are used. If
    // 0 is missing, joined stays empty and the plain value is returned.
    for (int n = 0; sections.count(n) != 0; ++n) {
      const auto& [text, encoded] = sections[n];
      std::string value = text;
      if (encoded && n == 0) {
        const std::size_t first = value.find('\'');
        const std::size_t second = first == std::string::npos ? first : value.find('\'', first + 1);
        // Removes charset and language before the escapes are decoded, so an escaped quote in the
        // value is not taken for a separator: utf-8'en'a%20b gives "a b". With fewer than two
        // quotes the value stays whole.
        if (second != std::string::npos) value.erase(0, second + 1);
      }
      joined += encoded ? PercentDecoded(value) : value;
    }
    return joined.empty() ? plain : joined;
  } catch (...) {
  }
  return std::string();
}

std::string MimeBoundaryOf(const std::string& contentTypeValue) {
  try {
    // The lowered copy only serves the search. The boundary is cut from the original at the same
    // offset, because its case matters.
    const std::string lower = store_text::Lower(contentTypeValue);
    const std::size_t at = lower.find("boundary=");
    if (at == std::string::npos) return MimeParameter(contentTypeValue, "boundary");  // RFC 2231 forms
    // 9 is the length of "boundary=".
    std::size_t begin = at + 9;
    const bool quoted = begin < contentTypeValue.size() && contentTypeValue[begin] == '"';
    if (quoted) ++begin;
    // A quoted boundary may hold a semicolon; only its closing quote ends it.
    const std::size_t end = contentTypeValue.find_first_of(quoted ? "\"" : "\";", begin);
    return Trimmed(
        contentTypeValue.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
  } catch (...) {
    StoreLogCaught("MimeBoundaryOf");
    return std::string();
  }
}

std::vector<std::string> MimeSplitParameters(const std::string& value) {
  // Starts with one piece, so even an empty value gives a main value at index 0.
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A backslash inside quotes is copied with the character after it, so an escaped quote does
    // not end the quoted part and expose a later semicolon. Both characters stay, since Unquoted
    // resolves them afterwards.
    if (quoted && c == '\\' && i + 1 < value.size()) {
      pieces.back() += c;
      pieces.back() += value[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += c;
  }
  return pieces;
}

// store/mime_entity.cpp - media types, entities and header parameters.
#include "store/mime_entity.h"

#include "store/data_source.h"
#include "store/text_internal.h"

namespace {

using store_text::EqualNoCase;
using store_text::Trimmed;

int TypeCode(const std::string& type) {
  if (EqualNoCase(type, "text")) return kMimeTypeText;
  if (EqualNoCase(type, "audio")) return kMimeTypeAudio;
  if (EqualNoCase(type, "video")) return kMimeTypeVideo;
  if (EqualNoCase(type, "application") || EqualNoCase(type, "image")) return kMimeTypeApplication;
  if (EqualNoCase(type, "message")) return kMimeTypeMessage;
  if (EqualNoCase(type, "multipart")) return kMimeTypeMultipart;
  return kMimeTypeOther;
}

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

int CMIMEContentType::CompareNoCase(const std::string& text) const {
  return EqualNoCase(GetContentType(), text) ? 0 : 1;
}

int CMIMEContentType::SetContentType(const std::string& text) {
  try {
    const std::size_t first = text.find_first_of(":/;");
    const std::string type = Trimmed(text.substr(0, first));
    std::string subtype;
    if (first != std::string::npos) {
      const std::size_t second = text.find_first_of(":/;", first + 1);
      subtype = Trimmed(
          text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    }
    if (type.empty() || subtype.empty()) return 0;
    m_typeText = type;
    m_subtypeText = subtype;
    m_type = TypeCode(type);
    m_subtype = SubtypeCode(m_type, subtype);
    return 1;
  } catch (...) {
    return 0;
  }
}

CMIMEAttachmentItem::CMIMEAttachmentItem() = default;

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

CMIMEAttachmentItem::CMIMEAttachmentItem(const CMIMEAttachmentItem& other) { *this = other; }

CMIMEAttachmentItem& CMIMEAttachmentItem::operator=(const CMIMEAttachmentItem& other) {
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
    m_subEntities.push_back(std::make_unique<CMIMEAttachmentItem>(*sub));
  }
  return *this;
}

bool CMIMEAttachmentItem::IsAttachment() const {
  return !m_fileName.empty() || EqualNoCase(Trimmed(m_disposition), "attachment");
}

std::string MimeParameter(const std::string& headerValue, const std::string& parameter) {
  try {
    const std::vector<std::string> pieces = MimeSplitParameters(headerValue);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      const std::size_t equals = pieces[i].find('=');
      if (equals == std::string::npos) continue;
      if (EqualNoCase(Trimmed(pieces[i].substr(0, equals)), parameter)) {
        return Unquoted(pieces[i].substr(equals + 1));
      }
    }
  } catch (...) {
  }
  return std::string();
}

std::string MimeBoundaryOf(const std::string& contentTypeValue) {
  try {
    const std::string lower = store_text::Lower(contentTypeValue);
    const std::size_t at = lower.find("boundary=");
    if (at == std::string::npos) return std::string();
    std::size_t begin = at + 9;
    const bool quoted = begin < contentTypeValue.size() && contentTypeValue[begin] == '"';
    if (quoted) ++begin;
    // A quoted boundary may hold a semicolon; only its closing quote ends it.
    const std::size_t end = contentTypeValue.find_first_of(quoted ? "\"" : "\";", begin);
    return Trimmed(
        contentTypeValue.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
  } catch (...) {
    return std::string();
  }
}

std::vector<std::string> MimeSplitParameters(const std::string& value) {
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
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

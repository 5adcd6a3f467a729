// store/mime_message.cpp - the MIME operations of CMessage: building a
// multipart body from a main text and entities, parsing a stored body into
// entities, and decoding an entity's content.
#include <algorithm>
#include <random>
#include <vector>

#include "core/common/text_conversions.h"
#include "platform/file.h"
#include "platform/files_unique.h"
#include "platform/thread.h"
#include "store/message.h"
#include "store/mime_codec.h"
#include "store/mime_parse.h"
#include "store/store_log.h"

namespace {

// Builds a message body from a main text and entities, finds the entities of a stored body, and
// decodes their content. Encode writes the new body to a temporary file, renames it over the
// stored one, then sets the MIME fields and empties the entity list. SearchForAttachments fills
// that same list from the stored body with offsets and lengths, through which Decode and a later
// Encode read the content back. m_entitiesDescribeBody records that the list came from such a
// parse: Encode then reads the old body, and GetMessageBodyText need not parse again. Offsets hold
// only while the body file stays unchanged, so a parse goes before adding, and a new parse follows
// an encoding.
constexpr unsigned kStoredCopyBlock = 4096;
constexpr unsigned kPlainCopyBlock = 512;
constexpr int kBoundaryRandomChars = 10;

// A parameter value fit for a quoted string on one header line.
std::string QuotedValue(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    // Line breaks are dropped, so a value cannot end its header line and begin another one.
    if (c == '\r' || c == '\n') continue;
    // A quote or backslash gets a backslash in front, so say "hi".bin is written as "say
    // \"hi\".bin" and the quoted string does not end early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool WriteEntityText(CHVDataSource& target, const std::string& text) { return target.WriteString(text) != 0; }

// A temporary file beside the body that replaces it once complete.
class BodyReplacement {
 public:
  // Nothing is made on disk yet. m_path stays empty until Create has a file, which tells the
  // destructor whether there is one to delete.
  explicit BodyReplacement(const std::string& bodyPath) : m_bodyPath(bodyPath) {}
  // Covers the early returns and exceptions of Encode: unless Commit succeeded, the temporary file
  // goes away with the object. This includes a failed rename, after which m_committed is still
  // false.
  ~BodyReplacement() {
    if (!m_committed && !m_path.empty()) m_file.DeleteFile();
  }
  // Two copies would hold the same path, and the first one destroyed would delete the file under
  // the other.
  BodyReplacement(const BodyReplacement&) = delete;
  BodyReplacement& operator=(const BodyReplacement&) = delete;

  // Puts the file into the body's own folder, so that the rename in Commit does not have to cross
  // file systems. For "spool/12.msg" the folder is "spool/", the stem "12.msg", and a candidate is
  // "spool/T12.msg.<number>.tmp". A path without a slash gives an empty folder.
  bool Create() {
    const std::size_t slash = m_bodyPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_bodyPath.substr(0, slash + 1);
    const std::string stem = m_bodyPath.substr(folder.size());
    // A taken name is tried again with another random number, up to 100 times. Any other failure
    // ends the loop at once, since another name would not help.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate =
          folder + "T" + stem + "." + std::to_string(platform::RandomNumber()) + ".tmp";
      const platform::CreateResult made = platform::CreateNewFile(candidate);
      if (made == platform::CreateResult::kExists) continue;
      if (made == platform::CreateResult::kFailed) break;
      // Set before the open, so that the destructor also removes the file when opening it fails.
      m_path = candidate;
      m_file.SetPath(candidate);
      return m_file.Open(kOpenReadWrite | kShareExclusive | kOpenBinary) != 0;
    }
    StoreLog(kLogError, "Cannot create a temporary file beside " + m_bodyPath);
    return false;
  }
  CFileDataSource& File() { return m_file; }
  // Flushes, closes and renames the new body over the old one.
  bool Commit() {
    // The file is flushed and closed before the rename, so that its data is written out by the
    // time it takes over the body's name.
    m_file.Flush();
    m_file.Close();
    if (!platform::RenameFile(m_path, m_bodyPath)) {
      StoreLog(kLogError, "Cannot replace the message file " + m_bodyPath + " by " + m_path);
      return false;
    }
    // From here on m_path no longer names a file of ours; the flag keeps the destructor from
    // deleting anything.
    m_committed = true;
    return true;
  }

 private:
  std::string m_bodyPath;
  std::string m_path;
  CFileDataSource m_file;
  bool m_committed = false;
};

// Depth first: the first entity of the wanted type that is not an
// attachment.
CMIMEAttachmentItem* FindBodyText(const MimeEntityList& entities, const CMIMEContentType& wanted) {
  for (const auto& entity : entities) {
    if (entity->m_contentType.m_type == kMimeTypeMultipart) {
      // A multipart entity is a container and is not itself a candidate. Without a hit inside it
      // the search goes on with its next sibling.
      if (CMIMEAttachmentItem* hit = FindBodyText(entity->m_subEntities, wanted)) return hit;
      continue;
    }
    const CMIMEContentType& type = entity->m_contentType;
    // An entity whose type has no subtype list carries subtype code 0, and then the type alone
    // decides.
    if (type.m_type == wanted.m_type &&
        (type.m_subtype == wanted.m_subtype || type.m_subtype == kMimeSubtypeNone) &&
        !entity->IsAttachment()) {
      return entity.get();
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- building

int CMessage::GetNewBoundaryString(std::string& out) try {
  // The boundary is made of a fixed prefix, the counter, the low 32 bits of the tick count and ten
  // random characters. The counter keeps two boundaries of this message apart even when both are
  // made in the same millisecond.
  const std::uint64_t tick = platform::TickCountMs();
  // The longest text is 12 fixed characters, 11 for the counter, an underscore and 10 digits: 34
  // and the final NUL, well within 64.
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "HVS_MIME_v1_%d_%u", m_boundaryCounter, static_cast<unsigned>(tick));
  ++m_boundaryCounter;
  // The counter is already raised here, so the first call multiplies by 1 and not by 0, which
  // would make the seed the same at any time. The "| 1U" keeps the seed from being zero.
  std::minstd_rand generator(
      static_cast<std::uint32_t>(tick * static_cast<std::uint64_t>(m_boundaryCounter)) | 1U);
  out = prefix;
  // The remainder runs from 0 to 62, so the last of the 64 characters, the slash, is not used.
  for (int i = 0; i < kBoundaryRandomChars; ++i) out += m_szBase64Table[generator() % 63];
  return 1;
} catch (...) {
  StoreLogCaught("CMessage::GetNewBoundaryString");
  return 0;
}

// The message keeps its own clone of the source. The text is held apart from m_entities, so that
// Encode can write it first; a second call replaces the first text.
int CMessage::AddMessageBodyText(CHVDataSource& source) {
  try {
    std::unique_ptr<CHVDataSource> clone = source.Clone();
    if (!clone) return kMimeNoSource;
    auto entity = std::make_unique<CMIMEAttachmentItem>(std::move(clone));
    entity->m_encoding = kEncoding7Bit;
    m_mainText = std::move(entity);
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("CMessage::AddMessageBodyText");
    return kMimeNoSource;
  }
}

// A null argument leaves the entity's default: text/plain, US-ASCII, or an empty string. A content
// type that does not parse leaves text/plain as well. Nothing is encoded here, so content that
// does not suit its encoding shows up in the result of Encode.
int CMessage::AddAttachment(CHVDataSource& source, const char* name, int encoding, const char* contentType,
                            const char* charset, const char* typeParameter, const char* disposition,
                            const char* fileName) {
  try {
    std::unique_ptr<CHVDataSource> clone = source.Clone();
    if (!clone) return kMimeNoSource;
    auto entity = std::make_unique<CMIMEAttachmentItem>(std::move(clone));
    entity->m_encoding = encoding;
    if (name != nullptr) entity->m_name = name;
    if (contentType != nullptr) entity->m_contentType.SetContentType(contentType);
    if (charset != nullptr) entity->m_charset = charset;
    if (typeParameter != nullptr) entity->m_typeParameter = typeParameter;
    if (disposition != nullptr) entity->m_disposition = disposition;
    if (fileName != nullptr) entity->m_fileName = fileName;
    m_lastAdded = entity.get();
    m_entities.push_back(std::move(entity));
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("CMessage::AddAttachment");
    return kMimeNoSource;
  }
}

// The line goes to the entity added last by AddAttachment or AddDecodeFileInfo, so it has to be
// given before the next one is added. After EmptyAttachmentList, and so after a parse or a
// successful Encode, there is no such entity and the result is -1.
int CMessage::AddFileHeaderTag(const std::string& line) {
  if (m_lastAdded == nullptr) return -1;
  try {
    m_lastAdded->m_extraHeaders.push_back(HeaderValueOneLine(line));
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("CMessage::AddFileHeaderTag");
    return -1;
  }
}

// Registers an entity by its place in the stored body. It has no source, so LiesInBody is true and
// Decode accepts it. The call does not set m_entitiesDescribeBody.
void CMessage::AddDecodeFileInfo(const char* name, const char* contentType, int encoding,
                                 std::uint32_t offset, std::uint32_t length, const char* charset,
                                 const char* typeParameter) {
  try {
    auto entity = std::make_unique<CMIMEAttachmentItem>();
    if (name != nullptr) entity->m_name = name;
    if (contentType != nullptr) entity->m_contentType.SetContentType(contentType);
    entity->m_encoding = encoding;
    entity->m_offset = offset;
    entity->m_length = length;
    if (charset != nullptr) entity->m_charset = charset;
    if (typeParameter != nullptr) entity->m_typeParameter = typeParameter;
    m_lastAdded = entity.get();
    m_entities.push_back(std::move(entity));
  } catch (...) {
  }
}

int CMessage::WriteEntityHeaders(CHVDataSource& target, const CMIMEAttachmentItem& entity) {
  const bool multipart = entity.m_contentType.m_type == kMimeTypeMultipart;
  std::string text = "Content-Type: " + HeaderValueOneLine(entity.m_contentType.GetContentType());
  if (multipart) text += "; boundary=" + QuotedValue(entity.m_boundary);
  // Decision: a multipart entity names no charset (it has no text of its own).
  if (!entity.m_charset.empty() && !multipart) text += "; charset=" + QuotedValue(entity.m_charset);
  if (!entity.m_name.empty()) text += "; name=" + QuotedValue(entity.m_name);
  if (!entity.m_typeParameter.empty()) text += "; type=" + QuotedValue(entity.m_typeParameter);
  text += "\r\n";
  // A file name can only be given as a parameter of a disposition, so a name without one makes the
  // entity an "attachment".
  if (!entity.m_disposition.empty() || !entity.m_fileName.empty()) {
    text +=
        "Content-Disposition: " + HeaderValueOneLine(entity.m_disposition.empty() ? "attachment" : entity.m_disposition);
    if (!entity.m_fileName.empty()) text += "; filename=" + QuotedValue(entity.m_fileName);
    text += "\r\n";
  }
  switch (entity.m_encoding) {
    case kEncoding7Bit:
      text += "Content-Transfer-Encoding: 7BIT\r\n";
      break;
    case kEncodingBase64:
      text += "Content-Transfer-Encoding: BASE64\r\n";
      break;
    case kEncodingQuotedPrintable:
      text += "Content-Transfer-Encoding: Quoted-Printable\r\n";
      break;
    case kEncoding8Bit:
      text += "Content-Transfer-Encoding: 8BIT\r\n";
      break;
    case kEncodingBinary:
      text += "Content-Transfer-Encoding: BINARY\r\n";
      break;
    case kEncodingUUEncode:
      text += "Content-Transfer-Encoding: UUENCODE\r\n";
      break;
    // Codes without a name here, such as unknown or multipart, write no line; a reader then takes
    // the content as 7bit, the MIME default.
    default:
      break;
  }
  for (const std::string& line : entity.m_extraHeaders) text += HeaderValueOneLine(line) + "\r\n";
  // The empty line ends the header; the content must follow directly.
  text += "\r\n";
  return WriteEntityText(target, text) ? kMimeOk : kMimeMessageWriteFailed;
}

// Writes a delimiter before each entity and a closing one at the end. WriteEntity calls back into
// this method for a multipart entity, so the recursion goes as deep as the entity tree.
int CMessage::WriteEntities(CHVDataSource& target, CHVDataSource* oldBody, const MimeEntityList& entities,
                            const std::string& boundary) {
  for (const auto& entity : entities) {
    // The line break before the dashes belongs to the delimiter, not to the content. "Hello\r\n"
    // followed by it is therefore read back as "Hello\r\n", with its own line end kept.
    if (!WriteEntityText(target, "\r\n--" + boundary + "\r\n")) return kMimeMessageWriteFailed;
    const int result = WriteEntity(target, oldBody, *entity);
    if (result != kMimeOk) return result;
  }
  return WriteEntityText(target, "\r\n--" + boundary + "--\r\n") ? kMimeOk : kMimeMessageWriteFailed;
}

int CMessage::WriteEntity(CHVDataSource& target, CHVDataSource* oldBody, CMIMEAttachmentItem& entity) {
  if (entity.m_contentType.m_type == kMimeTypeMultipart) {
    // The new boundary is kept in the entity because both the header line and the delimiters
    // around the sub-entities take it from there; the two have to agree.
    GetNewBoundaryString(entity.m_boundary);
    const int result = WriteEntityHeaders(target, entity);
    if (result != kMimeOk) return result;
    return WriteEntities(target, oldBody, entity.m_subEntities, entity.m_boundary);
  }
  int result = WriteEntityHeaders(target, entity);
  if (result != kMimeOk) return result;
  if (!entity.LiesInBody()) return EncodeContent(*entity.GetSource(), target, entity.m_encoding);
  // An entity of the stored body is copied as it is stored.
  if (oldBody == nullptr || oldBody->Seek(static_cast<long>(entity.m_offset), kSeekBegin) < 0)
    return kMimeNoSource;
  std::vector<char> block(kStoredCopyBlock);
  // The stored bytes are already in the encoding that the header just written names, so encoding
  // them again would spoil them.
  std::uint32_t left = entity.m_length;
  while (left > 0) {
    // Limited to what is left, so that the delimiter behind the content is not copied along. A
    // length of 10000 is read in blocks of 4096, 4096 and 1808.
    const unsigned got = oldBody->Read(block.data(), std::min<std::uint32_t>(left, kStoredCopyBlock));
    if (got == kDataSourceError || got == 0) return kMimeNoSource;  // the body is shorter than its entities
    if (!target.Write(block.data(), got)) return kMimeMessageWriteFailed;
    left -= got;
  }
  return kMimeOk;
}

// Everything that can fail on content happens in the temporary file. Body and header fields are
// changed only after that file is complete, so a failure up to the rename leaves the stored
// message as it was, and the entity list too.
int CMessage::Encode(const char* contentType) {
  try {
    // Without this check an encoding with nothing added would replace the stored body by an empty
    // file.
    if (m_entities.empty() && !m_mainText) return kMimeNothingToWrite;
    const std::string bodyPath = GetPath();
    const bool wasOpen = m_body.IsOpen() != 0;
    // Read while the body is still open, for opening it again at the end. The creation flags are
    // taken off because the file exists by then.
    const unsigned openFlags = m_body.GetOpenFlags() & ~(kOpenCreate | kOpenNoTruncate);
    // The stored body stays readable while its entities are copied out.
    if (m_entitiesDescribeBody && !wasOpen && !Open(kShareDenyWrite)) {
      StoreLog(kLogError, "Cannot open the message file " + bodyPath + " to re-encode it");
      return kMimeNoSource;
    }
    BodyReplacement replacement(bodyPath);
    if (!replacement.Create()) {
      if (!wasOpen) m_body.Close();
      // The code tells which kind of message failed: one of plain text, or one with entities.
      return m_entities.empty() ? kMimeWriteFailedNoAttachments : kMimeMessageWriteFailed;
    }
    CFileDataSource& target = replacement.File();
    int result = kMimeOk;
    CMIMEContentType globalType;
    if (m_entities.empty()) {
      // A plain message: the main text as it is, no MIME fields.
      CHVDataSource& source = *m_mainText->GetSource();
      if (!source.IsOpen() && !source.Open(kOpenRead | kShareDenyWrite | kOpenBinary)) {
        result = kMimeNoSource;
      } else {
        // A source that was already open may have been read before, so it is rewound to copy the
        // whole text.
        source.SeekToBegin();
        std::vector<char> block(kPlainCopyBlock);
        for (;;) {
          const unsigned got = source.Read(block.data(), kPlainCopyBlock);
          // The error value is not zero, so it has to be told apart from the end of the data; the
          // next line leaves the loop for both.
          if (got == kDataSourceError) result = kMimeNoSource;
          if (got == 0 || got == kDataSourceError) break;
          if (!target.Write(block.data(), got)) {
            result = kMimeWriteFailedNoAttachments;
            break;
          }
        }
      }
    } else {
      // A null, an unparsable text and a type such as "text/plain" all lead to multipart/mixed,
      // while "multipart/alternative" is kept.
      if (contentType == nullptr || !globalType.SetContentType(contentType) ||
          globalType.m_type != kMimeTypeMultipart) {
        globalType.SetContentType("multipart/mixed");  // the body is multipart whatever was asked
      }
      GetNewBoundaryString(m_mainBoundary);
      // Stored entities can be copied only when a parse gave their offsets; otherwise WriteEntity
      // gets no old body and refuses them.
      CHVDataSource* oldBody = m_entitiesDescribeBody ? &m_body : nullptr;
      // Text before the first delimiter is no part of any entity; only mail readers that do not
      // know MIME show it.
      if (!WriteEntityText(target, "This is a multi-part message in MIME format.\r\n"))
        result = kMimeMessageWriteFailed;
      if (result == kMimeOk && m_mainText) {
        if (!WriteEntityText(target, "\r\n--" + m_mainBoundary + "\r\n")) result = kMimeMessageWriteFailed;
        if (result == kMimeOk) result = WriteEntityHeaders(target, *m_mainText);
        if (result == kMimeOk) result = Encode7Bit(*m_mainText->GetSource(), target);
      }
      if (result == kMimeOk) result = WriteEntities(target, oldBody, m_entities, m_mainBoundary);
    }
    if (result != kMimeOk) {
      StoreLog(kLogError, "Cannot encode the message " + bodyPath + " (code " + std::to_string(result) +
                                   "); it is left as it was");
      if (!wasOpen) m_body.Close();
      return result;
    }
    // Closed before the rename, since an open handle would go on referring to the old file.
    m_body.Close();
    // The caller had the body open: it gets it back open, or is told.
    const auto reopen = [&] {
      if (!wasOpen || Open(openFlags)) return true;
      StoreLog(kLogError, "Cannot open the message file " + bodyPath + " again after encoding it");
      return false;
    };
    if (!replacement.Commit()) {
      static_cast<void>(reopen());  // the encoding failure is what the caller is told
      return m_entities.empty() ? kMimeWriteFailedNoAttachments : kMimeMessageWriteFailed;
    }
    if (!m_entities.empty()) {
      m_globalContentType = globalType;
      // Set only now that the new body is in place, so that header and body go together. The
      // generated boundary holds letters, digits, underscores and plus signs, so plain quotes are
      // enough.
      if (!SetInternetHeaderLine("MIME-Version:", "1.0") ||
          !SetInternetHeaderLine("Content-Type:", globalType.m_typeText + "/" + globalType.m_subtypeText +
                                                      "; boundary=\"" + m_mainBoundary + "\"")) {
        StoreLog(kLogError, "Cannot set the MIME fields of the encoded message " + bodyPath);
        static_cast<void>(reopen());
        return kMimeMessageWriteFailed;
      }
    }
    if (!reopen()) return kMimeMessageWriteFailed;
    if (wasOpen) m_body.SeekToBegin();
    // Taken after the header fields and the body have both changed, as the length counts both.
    SetLength();
    // The offsets in the list refer to the replaced body, so the next reader has to parse again.
    EmptyAttachmentList();
    return kMimeOk;
  } catch (...) {
    StoreLogCaught("CMessage::Encode");
    return kMimeMessageWriteFailed;
  }
}

// ---------------------------------------------------------------- reading

void CMessage::EmptyAttachmentList() {
  // The entities are destroyed, so pointers to them held by callers end here, and m_lastAdded has
  // to be reset with them. The main text and the global header lines are kept.
  m_entities.clear();
  m_lastAdded = nullptr;
  m_entitiesFound = 0;
  m_entitiesDescribeBody = false;
}

// The pointer lasts until the next SearchForAttachments, which clears the lines.
const char* CMessage::GetGlobalHeader(int i) const {
  if (i < 0 || i >= GetGlobalHeadersNumber()) return nullptr;
  return m_globalHeaders[static_cast<std::size_t>(i)].c_str();
}

// Reads part of the body, and leaves it open or closed as it found it. A range past the end is cut
// and still counts as success: with 100 bytes stored, offset 90 and length 50 give 10 bytes. An
// offset beyond the end, or a read that stops early, leaves ok false.
std::string CMessage::ReadBodyRange(std::uint32_t offset, std::uint32_t length, bool& ok) {
  ok = false;
  const bool opened = !m_body.IsOpen();
  if (opened && !Open(kShareDenyWrite)) return std::string();
  std::string out;
  // Never more than the file holds, whatever the entity says.
  const long bodyLength = m_body.GetLength();
  if (static_cast<long>(offset) <= bodyLength && m_body.Seek(static_cast<long>(offset), kSeekBegin) >= 0) {
    const std::size_t want = std::min<std::size_t>(length, static_cast<std::size_t>(bodyLength - offset));
    out.resize(want);
    std::size_t got = 0;
    // A read may return less than was asked for, so the loop goes on until the range is full or
    // the source gives nothing more.
    while (got < want) {
      const unsigned n =
          m_body.Read(out.data() + got, static_cast<unsigned>(std::min<std::size_t>(want - got, 1U << 20)));
      if (n == 0 || n == kDataSourceError) break;
      got += n;
    }
    out.resize(got);
    ok = got == want;
  }
  if (opened) m_body.Close();
  return out;
}

// Parses the stored body anew. The list is emptied first, so entities added but not yet encoded
// are lost: parse before adding.
int CMessage::SearchForAttachments() {
  try {
    EmptyAttachmentList();
    m_globalHeaders.clear();
    const std::string header = m_header.GetEnvelope();
    // Decision: the global header lines are the message's own fields, each
    // unfolded onto one line.
    m_globalHeaders = UnfoldedHeaderLines(header);
    const std::string contentType = HeaderFieldValue(header, "Content-Type:");
    m_globalContentType = CMIMEContentType();
    if (!contentType.empty()) m_globalContentType.SetContentType(contentType);
    bool ok = false;
    // The huge length is cut to the size of the file, which gives the whole body.
    const std::string body = ReadBodyRange(0, 0xFFFFFFFFU, ok);
    if (!ok) return kMimeNoEntity;
    // One entity: the whole body, read in the encoding the header names.
    auto wholeBody = [&](const CMIMEContentType& type) {
      auto entity = std::make_unique<CMIMEAttachmentItem>();
      entity->m_contentType = type;
      const std::string charset = MimeParameter(contentType, "charset");
      if (!charset.empty()) entity->m_charset = charset;
      const std::string encoding = HeaderFieldValue(header, "Content-Transfer-Encoding:");
      // Without the header field the content counts as 7bit.
      entity->m_encoding = encoding.empty() ? kEncoding7Bit : TransferEncodingCode(encoding);
      entity->m_offset = 0;
      entity->m_length = static_cast<std::uint32_t>(body.size());
      m_entities.push_back(std::move(entity));
      m_entitiesFound = 1;
      m_entitiesDescribeBody = true;
    };
    if (m_globalContentType.m_type != kMimeTypeMultipart) {
      wholeBody(m_globalContentType);
      return kMimeOk;
    }
    // Decision: a damaged multipart (no boundary, or a boundary that never
    // comes) still gives its result (-14, -12), but its body is then one
    // text/plain entity, so that its text is shown as mail readers show it.
    m_mainBoundary = MimeBoundaryOf(contentType);
    if (m_mainBoundary.empty()) {
      wholeBody(CMIMEContentType());
      return kMimeNoBoundary;
    }
    int found = 0;
    // The body was read from offset 0, so positions in this string are also offsets in the file.
    // In a digest, a part without its own type counts as message/rfc822. The count covers nested
    // entities too, while m_entities holds the top level.
    ParseMultipartBody(body, 0, body.size(), m_mainBoundary, m_globalContentType.m_subtype == kMimeSubtypeDigest,
                       m_entities, found);
    m_entitiesFound = found;
    if (m_entities.empty()) {
      wholeBody(CMIMEContentType());
      return kMimeNoEntity;
    }
    m_entitiesDescribeBody = true;
    return kMimeOk;
  } catch (...) {
    // A parse broken off halfway must not leave a partial list behind.
    EmptyAttachmentList();
    return kMimeNoEntity;
  }
}

// Takes entities that lie in the stored body; a null entity, or an added one that still has its
// source, gives kMimeNoEntityGiven.
int CMessage::Decode(CMIMEAttachmentItem* entity, CHVDataSource& target) {
  if (entity == nullptr || !entity->LiesInBody()) return kMimeNoEntityGiven;
  try {
    bool ok = false;
    // Read before the target is opened, so that a failed read does not create or empty a closed
    // target.
    const std::string content = ReadBodyRange(entity->m_offset, entity->m_length, ok);
    if (!ok) return kMimeNoSource;
    const bool opened = !target.IsOpen();
    if (opened && !target.Open(kOpenBinary | kOpenCreate | kShareExclusive | kOpenReadWrite)) {
      return kMimeTargetWriteFailed;
    }
    const int result = DecodeContent(content, entity->m_encoding, target);
    if (opened) target.Close();
    return result;
  } catch (...) {
    StoreLogCaught("CMessage::Decode");
    return kMimeTargetWriteFailed;
  }
}

// A null type means text/plain. A text without a subtype, such as "application", gives
// kMimeNothingToWrite before the body is looked at.
int CMessage::GetMessageBodyText(CHVDataSource& target, const char* contentType) try {
  CMIMEContentType wanted;
  if (contentType != nullptr && !wanted.SetContentType(contentType)) return kMimeNothingToWrite;
  return GetMessageBodyText(wanted, target);
} catch (...) {
  StoreLogCaught("CMessage::GetMessageBodyText");
  return kMimeNothingToWrite;
}

int CMessage::GetMessageBodyText(const CMIMEContentType& contentType, CHVDataSource& target) {
  try {
    // The flag decides, not the result of the parse: a damaged multipart returns an error code,
    // yet its body is described by one text entity that can be shown. An unreadable body leaves
    // the flag false.
    if (!m_entitiesDescribeBody) SearchForAttachments();
    if (!m_entitiesDescribeBody) return kMimeNothingToWrite;
    CMIMEAttachmentItem* entity = FindBodyText(m_entities, contentType);
    if (entity == nullptr) return kMimeNothingToWrite;
    // An open target is emptied only after a hit, so a miss leaves its content alone. A closed one
    // is created by Decode.
    if (target.IsOpen()) target.Empty();
    const int result = Decode(entity, target);
    // Rewound, so that the caller can read the text from its start.
    target.SeekToBegin();
    return result;
  } catch (...) {
    StoreLogCaught("CMessage::GetMessageBodyText");
    return kMimeNothingToWrite;
  }
}

int CMessage::CanDecode() {
  try {
    std::string value = GetFromInternetHeader("MIME-Version:");
    const std::size_t open = value.find('(');
    // A MIME version may carry a comment in parentheses. In "1.0 (x)" it runs from position 4 to
    // 6, so 3 characters go and trimming leaves "1.0". Without a closing parenthesis the rest of
    // the value goes. A missing field gives an empty value and the result 0.
    if (open != std::string::npos) {
      const std::size_t close = value.find(')', open);
      value.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    TrimText(value);
    return value == "1.0" ? 1 : 0;
  } catch (...) {
    StoreLogCaught("CMessage::CanDecode");
    return 0;
  }
}

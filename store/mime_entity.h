// store/mime_entity.h - MIME media types (CMIMEContentType) and entities
// (CMIMEAttachmentItem): one part of a message, either built from a data
// source or found in a stored body, with its sub-entities.
// Contract: an entity owns its sub-entities and, when told so, its data
// source. Copies are deep for sub-entities and carry no data source.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CHVDataSource;

// Media type codes.
inline constexpr int kMimeTypeText = 0;
inline constexpr int kMimeTypeAudio = 2;
inline constexpr int kMimeTypeVideo = 3;
inline constexpr int kMimeTypeApplication = 4;  // also image
inline constexpr int kMimeTypeMessage = 5;
inline constexpr int kMimeTypeMultipart = 6;
inline constexpr int kMimeTypeOther = 9;

// Subtype codes (0 for every type without a list of its own).
inline constexpr int kMimeSubtypeNone = 0;
inline constexpr int kMimeSubtypeHtml = 1;
inline constexpr int kMimeSubtypePlain = 2;
inline constexpr int kMimeSubtypeMixed = 3;
inline constexpr int kMimeSubtypeAlternative = 4;
inline constexpr int kMimeSubtypeParallel = 5;
inline constexpr int kMimeSubtypeDigest = 6;
inline constexpr int kMimeSubtypeRfc822 = 7;
inline constexpr int kMimeSubtypePartial = 8;
inline constexpr int kMimeSubtypeEnriched = 10;
inline constexpr int kMimeSubtypeReport = 11;
inline constexpr int kMimeSubtypeDeliveryStatus = 12;

// Transfer-encoding codes.
inline constexpr int kEncodingUnknown = 0;
inline constexpr int kEncoding7Bit = 1;
inline constexpr int kEncodingBase64 = 2;
inline constexpr int kEncodingQuotedPrintable = 3;
inline constexpr int kEncoding8Bit = 4;
inline constexpr int kEncodingBinary = 5;
inline constexpr int kEncodingBinHex = 6;
inline constexpr int kEncodingUUEncode = 7;
inline constexpr int kEncodingMultipart = 8;

// Results of the encoders, decoders and MIME operations.
inline constexpr int kMimeOk = 0;
inline constexpr int kMimeNoSource = -1;
inline constexpr int kMimeWriteFailedNoAttachments = -2;
inline constexpr int kMimeNulIn7Bit = -4;
inline constexpr int kMimeLineTooLong = -5;
inline constexpr int kMimeMessageWriteFailed = -6;
inline constexpr int kMimeTargetWriteFailed = -9;
inline constexpr int kMimeNothingToWrite = -11;
inline constexpr int kMimeNoEntity = -12;
inline constexpr int kMimeNoBoundary = -14;
inline constexpr int kMimeBinHexUnsupported = -15;
inline constexpr int kMimeUnknownEncoding = -16;
inline constexpr int kMimeNoEntityGiven = 87;

class CMIMEContentType {
 public:
  CMIMEContentType() = default;  // text/plain
  CMIMEContentType(const CMIMEContentType&) = default;
  CMIMEContentType& operator=(const CMIMEContentType&) = default;

  // type "/" subtype.
  std::string GetContentType() const;
  // 0 when the given text equals type "/" subtype, ignoring case.
  int CompareNoCase(const std::string& text) const;
  // Parses "type/subtype[; parameters]"; 0 (and unchanged codes) when the
  // type or the subtype is empty.
  int SetContentType(const std::string& text);

  int m_type = kMimeTypeText;
  int m_subtype = kMimeSubtypePlain;
  std::string m_typeText = "text";
  std::string m_subtypeText = "plain";
};

class CMIMEAttachmentItem {
 public:
  // No source; owns 1.
  CMIMEAttachmentItem();
  // Takes the source; ownsSource says whether the entity deletes it.
  CMIMEAttachmentItem(CHVDataSource* source, int ownsSource);
  // The same, for a source handed over.
  explicit CMIMEAttachmentItem(std::unique_ptr<CHVDataSource> source);
  ~CMIMEAttachmentItem();
  CMIMEAttachmentItem(const CMIMEAttachmentItem& other);
  CMIMEAttachmentItem& operator=(const CMIMEAttachmentItem& other);

  CHVDataSource* GetSource() const { return m_source; }
  // True for an entity found in a stored body (it has no source).
  bool LiesInBody() const { return m_source == nullptr; }
  // Disposition "attachment" or a file name: not the body text.
  bool IsAttachment() const;
  // The name to save the content under: the disposition's file name, else
  // the Content-Type's name parameter (older senders give only that).
  std::string FileName() const { return m_fileName.empty() ? m_name : m_fileName; }

  int m_ownsSource = 1;
  std::uint32_t m_offset = 0;  // of the content in the body
  std::uint32_t m_length = 0;
  std::string m_name;
  CMIMEContentType m_contentType;
  std::string m_charset = "US-ASCII";
  std::string m_typeParameter;
  int m_encoding = kEncoding7Bit;
  std::string m_disposition;
  std::string m_fileName;
  std::string m_boundary;    // written for a multipart entity
  std::uint32_t m_size = 0;  // of the data source
  std::vector<std::string> m_extraHeaders;
  std::string m_boundaryParameter;  // read from the entity's header
  std::list<std::unique_ptr<CMIMEAttachmentItem>> m_subEntities;

 private:
  CHVDataSource* m_source = nullptr;             // null for an entity in a body
  std::unique_ptr<CHVDataSource> m_ownedSource;  // set when the entity owns it
};

using MimeEntityList = std::list<std::unique_ptr<CMIMEAttachmentItem>>;

// A header value split at the semicolons outside double quotes (a
// backslash inside quotes keeps the next character); piece 0 is the value
// before the first semicolon.
std::vector<std::string> MimeSplitParameters(const std::string& value);
// The value of a parameter ("boundary", "name", ...) of a header value,
// matched without regard to case, unquoted and trimmed; empty when absent.
std::string MimeParameter(const std::string& headerValue, const std::string& parameter);
// The main boundary of a "Content-Type:" value: after "boundary=", up to
// the closing double quote when quoted, else up to a double quote or
// semicolon; trimmed.
std::string MimeBoundaryOf(const std::string& contentTypeValue);

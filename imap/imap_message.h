// imap/imap_message.h - the message parser: the header, the envelope, the
// address lists and the MIME part tree of one message held in memory.
// Contract: M5OpenMemoryMessage parses bytes the message keeps (shared, so
// embedded messages and their parts point into the same bytes); offsets
// are byte offsets into those bytes. Header values are kept raw (never
// RFC 2047-decoded) and whole. Lines end at LF, with or without CR before
// it. Parsing never fails on malformed input: what cannot be read is left
// out. Nesting (multiparts, embedded messages) is bounded.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imap/imap_dates.h"

inline constexpr int kM5Address = 500;
inline constexpr int kM5GroupStart = 501;
inline constexpr int kM5GroupEnd = 502;
inline constexpr int kM5MaxDepth = 20;

// M5 error codes the callers report.
inline constexpr uint16_t kM5Ok = 0;
inline constexpr uint16_t kM5NoFile = 30;
inline constexpr uint16_t kM5CannotOpen = 22;

struct M5Address {
  int type = kM5Address;
  std::string name;     // display name (raw), the comment of "user@host (Name)", or the group name
  std::string address;  // without angle brackets and source route
  std::string route;    // the source route ("@a,@b"), empty when none
};

struct M5Param {
  std::string name;  // lower case
  std::string value;
};

class M5Message;

struct M5MimeDesc {
  bool multipart = false;
  std::string type = "text";
  std::string subtype = "plain";
  std::vector<M5Param> params;  // of Content-Type, in order
  int parent = -1;
  std::vector<int> children;
  size_t headerOffset = 0;
  size_t dataOffset = 0;
  size_t endOffset = 0;
  std::string boundary;
  std::string charset = "us-ascii";
  std::string md5, description, disposition, id, language, location;
  std::vector<M5Param> dispositionParams;
  std::string encoding = "7bit";
  uint32_t lines = 0;
  bool embedded = false;
  std::shared_ptr<M5Message> message;  // the embedded message of a message/rfc822 part
  bool hasContentType = false;
};

struct M5MessageDesc {
  size_t start = 0;
  size_t headerStart = 0;
  size_t bodyStart = 0;
  size_t headerLength = 0;  // header bytes, the empty line not included
  size_t length = 0;
  size_t bodyLength = 0;
  uint32_t bodyLines = 0;
  bool mime = false;
};

// Raw header values of the envelope.
struct M5EnvelopeDesc {
  std::string date, subject, messageId, inReplyTo;
  std::string from, sender, replyTo, to, cc, bcc;
  M5Date parsedDate;
  int64_t dateValue = 0;  // GMT seconds, 0 when the date cannot be read
  bool hasReceived = false;
  std::string returnPath;
  int priority = 0;
};

class M5Message {
 public:
  const std::string& Data() const { return *m_data; }
  const M5MessageDesc& Desc() const { return m_desc; }
  const M5EnvelopeDesc& Envelope() const { return m_envelope; }
  // The part tree: part 0 is the root.
  const std::vector<M5MimeDesc>& Parts() const { return m_parts; }
  // The header lines as they stand (folded), each ending in CR LF.
  std::string HeaderText() const;
  std::string BodyText() const;
  std::string Whole() const;

  friend std::shared_ptr<M5Message> M5OpenMemoryMessage(std::shared_ptr<const std::string> data, size_t start,
                                                        size_t length, int depth);

 private:
  void Parse(int depth);
  void ParseHeaders();
  size_t ParsePart(int index, size_t pos, std::vector<std::string>& boundaries, int depth);
  size_t ReadPartHeaders(M5MimeDesc& part, size_t pos);

  std::shared_ptr<const std::string> m_data;
  size_t m_end = 0;
  M5MessageDesc m_desc;
  M5EnvelopeDesc m_envelope;
  std::vector<M5MimeDesc> m_parts;
};

// Parses length bytes of data from start (length 0: to the end).
std::shared_ptr<M5Message> M5OpenMemoryMessage(std::shared_ptr<const std::string> data, size_t start = 0,
                                               size_t length = 0, int depth = 0);
// Loads a message file and parses it; null with *error set when the file
// cannot be read.
std::shared_ptr<M5Message> M5OpenFiledMessage(const std::string& path, uint16_t* error);

// An address list value (raw) as addresses and group marks.
std::vector<M5Address> M5ParseAddressList(const std::string& value);
// The Content-Type / Content-Disposition parameters after the first ";".
std::vector<M5Param> M5ParseParams(const std::string& value);
// The header lines of a header text that match (or, with `exclude`, do
// not match) one of the names, each with its continuation lines.
std::string M5HeaderFields(const std::string& header, const std::vector<std::string>& names, bool exclude);

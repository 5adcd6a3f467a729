// store/message.h - CMessage, one stored message: its body file (the bytes
// after the header's empty line), its header text (CMessageHdr, the ".hdr"
// file), the header fields read and changed through it, RFC 822 import and
// export, and the MIME entities built into or found in its body.
// Contract: a message with id N lives in the store folder's "stg<N/5000>/"
// as "M%07X.msg" (body) and "M%07X.hdr" (header). Results are 1/0 for file
// operations and the MIME codes of mime_entity.h for the MIME operations;
// nothing throws. A CMessage is used by one thread at a time.
// Store seam: the store root assigns ids, creates the spool folder, writes
// the header file and keeps the message's row; here a message knows only
// its store folder (given at construction or with SetStoreFolder).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/data_source.h"
#include "store/message_hdr.h"
#include "store/mime_entity.h"

class CAddress;

// Messages per spool folder "stg%d".
inline constexpr std::int64_t kMessagesPerSpoolFolder = 5000;

class CMessage {
 public:
  // The 64 characters of the standard Base64 alphabet.
  static const char m_szBase64Table[65];

  // storeFolder: the store's folder (a trailing "/" is optional).
  explicit CMessage(const std::string& storeFolder = std::string());
  virtual ~CMessage();
  CMessage(const CMessage&) = delete;
  CMessage& operator=(const CMessage&) = delete;

  // ---- file life cycle
  void SetStoreFolder(const std::string& storeFolder);
  // Sets the id and the body path, names the body and links the header.
  void Initialize(double id);
  // The store folder, "stg%lld/" of id / 5000.
  std::string MsgSpoolPath() const;
  // "M%07llX" of the id.
  std::string GetMessageIDAsStr() const;
  // The body file's path.
  std::string GetPath();
  // Creates the body empty (read and write, exclusive). 1, or 0.
  [[nodiscard]] int Create();
  // Opens the body for reading, others may read.
  [[nodiscard]] int Open();
  [[nodiscard]] int Open(unsigned flags);
  // Flushes the body to the disk, updates the size (body + header) and
  // closes. Without `sync` it leaves the fsync out: for a body the store is
  // about to add, which syncs it then (or in its group commit).
  void Close(bool sync = true);
  // Flushes the open body to the disk: 1 when every byte written reached
  // it (or the body is not open), 0 when the system reported a failure.
  [[nodiscard]] int Sync();
  int IsOpen();
  int Exists();
  // True when neither file of the message holds a byte (each missing or
  // empty), or either holds a range the file system never wrote (its
  // blocks allocated, its bytes not on the disk: read as zeros): what a
  // crash during the one sync of a message stored with its rows
  // (StoreCommitRounds::kFilesWithRows) may leave of a message never
  // acknowledged. A message with its header or its body there whole is not
  // lost.
  bool AreFilesLost();
  // AreFilesLost, and what the files hold reads as zeros alone: no byte of
  // mail in them. The recovery removes a message on this without a record
  // of its commit (a file restored sparse keeps its text and is not this).
  bool HoldsNoMail();
  // Recomputes and stores the size: body length plus header text length.
  double SetLength();
  // Closes and deletes the header file, then the body. 1 when neither is
  // left (one that never existed counts as gone); 0 when one stays
  // (logged, naming the file).
  [[nodiscard]] int DeleteFile();
  // For a message given up before it was stored: its files go as with
  // DeleteFile (their folder synced), and the record of commits under way
  // names it no more; one that stays behind (logged) stays named there, so
  // the store's recovery removes it once this process ended. There is
  // nothing for the caller to do.
  void Discard();

  // ---- body access
  unsigned Read(void* buffer, unsigned count);
  // Up to 1024 bytes as a string (up to the first NUL); 1 when any.
  int Read(std::string& text);
  int ReadLine(std::string& line);
  int ReadString(std::string& line);
  [[nodiscard]] int Write(const void* buffer, unsigned count);
  [[nodiscard]] int Write(const std::string& text);
  [[nodiscard]] int WriteString(const std::string& text);
  [[nodiscard]] int WriteString(const char* text);
  [[nodiscard]] int WriteLine(const std::string& text);
  long Seek(long distance, int origin);
  void SeekToBegin();
  unsigned long SeekToEnd();
  [[nodiscard]] int Truncate();
  long Find(const char* text, long start, int caseSensitive, long range);
  CFileDataSource& Body() { return m_body; }

  // ---- accessors
  double GetMessageID() const { return m_id; }
  double GetID() const { return m_id; }
  double GetCreateDate() const { return m_createDate; }
  void SetCreateDate(double date) { m_createDate = date; }
  // Seconds since 1970 (UTC).
  void SetTime(std::int64_t seconds);
  std::string GetWhoFrom() const { return m_whoFrom; }
  void SetWhoFrom(const std::string& text);
  void SetWhoFrom(const CAddress& address);
  void SetErrorsTo(const std::string& text) { m_errorsTo = text; }
  std::string ReturnErrorsTo() const { return m_errorsTo.empty() ? m_whoFrom : m_errorsTo; }
  double GetLength() const { return m_size; }
  // The size as kept in the message's row (body plus header bytes).
  void SetSize(double size) { m_size = size; }
  int GetDeleteFlag() const { return m_deleteFlag; }
  void SetDeleteFlag(int flag) { m_deleteFlag = flag; }
  std::uint16_t GetPStat() const { return m_pStat; }
  void SetPStat(std::uint16_t value) { m_pStat = value; }
  unsigned GetType() const { return m_type; }
  void SetType(unsigned value) { m_type = value; }
  int GetEncrypted() const { return m_encrypted; }
  void SetEncrypted(int flag) { m_encrypted = flag; }
  std::string GetEnvelope() { return m_header.GetEnvelope(); }
  CMessageHdr& Header() { return m_header; }

  // ---- header fields (names with their colon, any case)
  std::string GetFromInternetHeader(const std::string& name);
  // 1; 0 for a name that is empty or holds a line break.
  [[nodiscard]] int SetInternetHeaderLine(const std::string& name, const std::string& value);
  // The number of Received fields.
  int CountReceived();
  std::string GetInternetSubject();
  // The From address (or the envelope sender) as box@domain, lower case.
  std::string GetInternetFrom();
  std::string GetInternetReplyTo();
  std::string GetErrorsTo();
  int IsAutoreply();
  // 1 for an Auto-Submitted value other than "no".
  int IsAutoSubmitted();
  int IsMimeEncoded(const char* text = nullptr);
  // 8 highest, 6 high, 4 normal, 2 low, 0 lowest, -1 unknown.
  int GetPriorityFromHdr();

  // Appends a signature to the body (as a new text part of a multipart
  // body). 1, or 0 when the body cannot be written.
  [[nodiscard]] int AddSig(const std::string& signature);
  // Reads a whole RFC 822 message: header lines into the header text, the
  // rest into a new body file. 1, or 0.
  [[nodiscard]] int ImportRFC822(CHVDataSource& source);
  // Writes the header text and the body as one file. 1, or 0 (a partial
  // file is removed).
  [[nodiscard]] int Export(const std::string& directory, const std::string& name);
  [[nodiscard]] int Export(const std::string& path);

  // ---- MIME: building
  [[nodiscard]] int AddMessageBodyText(CHVDataSource& source);
  [[nodiscard]] int AddAttachment(CHVDataSource& source, const char* name, int encoding, const char* contentType,
                    const char* charset, const char* typeParameter, const char* disposition,
                    const char* fileName);
  [[nodiscard]] int AddFileHeaderTag(const std::string& line);
  void AddDecodeFileInfo(const char* name, const char* contentType, int encoding, std::uint32_t offset,
                         std::uint32_t length, const char* charset, const char* typeParameter);
  // Writes the body as a multipart of the given type from the main text and
  // the entities. The new body goes to a temporary file beside the old one
  // that replaces it only when every write succeeded; on failure the message
  // is left as it was and the code is returned.
  [[nodiscard]] int Encode(const char* contentType = "multipart/mixed");
  int GetNewBoundaryString(std::string& out);

  // ---- MIME: reading
  // Parses the stored body into the entity tree: 0; -14 a multipart
  // without a boundary, -12 one whose boundary never comes (both then hold
  // the whole body as one text/plain entity, so its text can be shown).
  // Parts nested deeper than kMaxMimeDepth (store/mime_parse.h) are leaves.
  int SearchForAttachments();
  int GetNumberAttachments() const { return static_cast<int>(m_entities.size()); }
  int GetNumberMIMEEntities() const { return m_entitiesFound; }
  CMIMEContentType GetGlobalContentType() const { return m_globalContentType; }
  int GetGlobalHeadersNumber() const { return static_cast<int>(m_globalHeaders.size()); }
  const char* GetGlobalHeader(int i) const;
  void EmptyAttachmentList();
  const MimeEntityList& Entities() const { return m_entities; }
  // The parts found, to be changed before Encode writes them back.
  MimeEntityList& Entities() { return m_entities; }
  int GetMessageBodyText(CHVDataSource& target, const char* contentType = "text/plain");
  int GetMessageBodyText(const CMIMEContentType& contentType, CHVDataSource& target);
  [[nodiscard]] virtual int Decode(CMIMEAttachmentItem* entity, CHVDataSource& target);
  int CanDecode();

 private:
  std::string Field(const char* name) { return GetFromInternetHeader(name); }
  int WriteEntityHeaders(CHVDataSource& target, const CMIMEAttachmentItem& entity);
  int WriteEntities(CHVDataSource& target, CHVDataSource* oldBody, const MimeEntityList& entities,
                    const std::string& boundary);
  int WriteEntity(CHVDataSource& target, CHVDataSource* oldBody, CMIMEAttachmentItem& entity);
  std::string ReadBodyRange(std::uint32_t offset, std::uint32_t length, bool& ok);

  std::string m_storeFolder;
  CFileDataSource m_body;
  std::string m_path;
  double m_id = -1;
  double m_createDate = 0;
  std::string m_whoFrom;
  std::string m_errorsTo;
  double m_size = 0;
  int m_deleteFlag = 0;
  unsigned m_type = 1;
  std::uint16_t m_pStat = 0;
  int m_encrypted = 0;
  CMessageHdr m_header;

  // MIME state.
  CMIMEContentType m_globalContentType;
  std::string m_mainBoundary;
  int m_boundaryCounter = 0;
  MimeEntityList m_entities;
  std::unique_ptr<CMIMEAttachmentItem> m_mainText;
  CMIMEAttachmentItem* m_lastAdded = nullptr;  // in m_entities, or null
  std::vector<std::string> m_globalHeaders;
  int m_entitiesFound = 0;
  bool m_entitiesDescribeBody = false;
};

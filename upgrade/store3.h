// upgrade/store3.h - the reader of an older-generation store: the tables
// Msgs3, Hdrs3, Recip3 and MsgBoxes3 and the message and side files of its
// folder, walked record by record for the import.
// Contract: only reads; nothing of the old store is changed (its tables are
// opened read-only). Failures come back as false or no object, with a
// reason in GetLastError(); an engine error of a seek that found nothing is
// cleared so later calls go on. Cursors and the objects they hand out
// belong to the caller and must not outlive the CStore3. One thread.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

struct CODE4;
struct DATA4;
struct FIELD4;

// What Open opens.
inline constexpr unsigned kStore3OpenMessages = 0x1;    // Msgs3, Hdrs3, Recip3
inline constexpr unsigned kStore3OpenMailBoxes = 0x10;  // MsgBoxes3
inline constexpr unsigned kStore3OpenControl = 0x100;   // "store3.ctl": never read

inline constexpr unsigned kStore3BoxDataWidth = 4096;      // MsgBoxes3.DATA
inline constexpr unsigned kStore3AddressWidth = 100;       // ADDRESS of MsgBoxes3 and Recip3
inline constexpr unsigned kStore3RecipientDataWidth = 256;  // Recip3.DATA

// A file path and its whole content, read on first use.
class CWholeFile {
 public:
  void SetPath(const std::string& path) { m_path = path; m_isRead = false; }
  const std::string& GetPath() const { return m_path; }
  // The content; "" for a missing file. false when the file exists but
  // could not be read (locked past the few short retries, or a read error).
  bool Read(std::string& text);

 private:
  std::string m_path;
  std::string m_text;
  bool m_isRead = false;
};

// Box, domain and display name; the setters trim, box and domain are kept
// in lower case.
class CStore3Address {
 public:
  void SetBox(const std::string& box);
  void SetDomain(const std::string& domain);
  void SetDisplayName(const std::string& name);
  const std::string& GetBox() const { return m_box; }
  const std::string& GetDomain() const { return m_domain; }
  const std::string& GetDisplayName() const { return m_displayName; }
  // box "@" domain; an empty domain becomes `primaryDomain` (when given).
  std::string GetAddress(const std::string& primaryDomain = std::string()) const;

 private:
  std::string m_box, m_domain, m_displayName;
};

class CStore3MailBox : public CStore3Address {
 public:
  uint32_t id = 0;       // MSGBOXID
  uint32_t type = 0;     // TYPE
  int archive = 0;       // ARCHIVE
  std::string password;  // PASSWORD, trailing blanks cut
  std::string name;      // NAME, trailing blanks cut
  std::array<uint8_t, kStore3BoxDataWidth> data{};  // DATA, raw
  int useAutoText = 0;   // USEAUTOTXT
  std::string autoSubject;  // SUBJAUTO, trailing blanks cut
  int useSignature = 0;  // USESIG
  CWholeFile autoReplyFile;  // "MB%x.aut"
  CWholeFile signatureFile;  // "MB%x.sig"

  // NAME, or box "@" domain when NAME is empty.
  std::string GetDisplayText(const std::string& primaryDomain) const;
};

class CStore3Recipient : public CStore3Address {
 public:
  double messageId = 0;
  uint32_t type = 0, state = 0, tries = 0, priority = 0, wasRead = 0, wasForwarded = 0;
  uint32_t boxId = 0;       // MSGBOXID
  double date = 0;          // DATE as an OLE date (local time); now when unreadable
  std::string lastRead;     // LASTREAD, raw
  std::string data;         // DATA, 256 raw bytes
};

class CStore3MessageFile {
 public:
  double id = 0;         // MSGID
  std::string from;      // FROM, trailing blanks cut
  std::string errorsTo;  // ERRORSTO
  double size = 0;
  std::vector<CStore3Recipient> recipients;  // in tag order
  std::string envelope;  // Hdrs3.ENVELOPE + "\r\n\r\n" ("" when none)

  // "stg<id/5000>/M%07X.msg" below the store folder.
  static std::string RelativePath(double id);
  const std::string& GetPath() const { return m_path; }
  // Opens the message file for reading, denying writes to others.
  bool Open();
  // The next line without its LF and a CR before it, of any length. false
  // at the end or on a read error (then HasReadError).
  bool ReadLine(std::string& line);
  bool HasReadError() const { return m_readError; }
  const std::string& GetErrorText() const { return m_errorText; }
  void Close();

 private:
  friend class CStore3;
  std::string m_path;
  platform::File m_file;
  int64_t m_offset = 0;
  std::string m_buffer;
  std::size_t m_bufferPos = 0;
  bool m_atEnd = false;
  bool m_readError = false;
  std::string m_errorText;
};

class CStore3MailBoxCursor;
class CStore3MessageCursor;

class CStore3 {
 public:
  CStore3();
  ~CStore3();
  CStore3(const CStore3&) = delete;
  CStore3& operator=(const CStore3&) = delete;

  // Trims the folder, gives it a trailing "/" and builds the file names.
  void SetPath(const std::string& folder);
  const std::string& GetPath() const { return m_folder; }
  const std::string& GetControlPath() const { return m_controlPath; }
  // Opens the parts named by the flags; true only when every requested part
  // opened (a table that fails stops the opening of its part).
  bool Open(unsigned flags);
  void Close();
  const std::string& GetLastError() const { return m_lastError; }

  std::unique_ptr<CStore3MailBoxCursor> NewMailBoxCursor();
  std::unique_ptr<CStore3MessageCursor> NewMessageCursor();

 private:
  friend class CStore3MailBoxCursor;
  friend class CStore3MessageCursor;
  struct Tables;
  DATA4* OpenTable(const char* name);
  FIELD4* Bind(DATA4* table, const char* field);
  bool ReadMailBox(CStore3MailBox& box);
  bool ReadMessage(CStore3MessageFile& message);
  bool ReadRecipients(CStore3MessageFile& message);
  bool ReadEnvelope(CStore3MessageFile& message);
  void ClearEngineError();
  // Makes the tag the table's order; false (reason kept) when it has none.
  bool SelectTag(DATA4* table, const char* name);

  std::string m_folder;
  std::string m_controlPath;
  std::unique_ptr<CODE4> m_code;
  bool m_isCodeReady = false;
  std::unique_ptr<Tables> m_tables;
  std::string m_lastError;
};

// Boxes of one domain, in the order of tag DOMAIN.
class CStore3MailBoxCursor {
 public:
  explicit CStore3MailBoxCursor(CStore3* store) : m_store(store) {}
  // The first box whose ADDRESS is the domain name ("" for the old system
  // domain), or null.
  std::unique_ptr<CStore3MailBox> First(const std::string& domain);
  // The box after the last one handed out with that domain, or null.
  std::unique_ptr<CStore3MailBox> Next(const std::string& domain);

 private:
  CStore3* m_store;
  long m_lastRecord = 0;
};

// Messages in ascending MSGID order, each with its recipients and
// envelope text.
class CStore3MessageCursor {
 public:
  explicit CStore3MessageCursor(CStore3* store) : m_store(store) {}
  std::unique_ptr<CStore3MessageFile> First() { return Next(0); }
  // The message with the next id after `id`, or null at the end (or on an
  // error: GetLastError of the store then says which).
  std::unique_ptr<CStore3MessageFile> Next(double id);
  // True once a call ended on an error rather than at the end.
  bool Failed() const { return m_failed; }

 private:
  CStore3* m_store;
  bool m_failed = false;
};

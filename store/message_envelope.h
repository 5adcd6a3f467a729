// store/message_envelope.h - CMessageEnvelope, one message's place in one
// folder: a row of MsgsEnv4 naming the message, the folder that holds it,
// the recipient, its processing state, try count, retry reason and its IMAP
// data.
// Binding: the virtual table holds only the destructor; every other member
// is non-virtual. The row encodings (REASON as 4 little-endian bytes, DATE
// and LASTREAD as the 8 raw bytes of an OLE date, DATA as 256 raw bytes)
// are the store's file format.
// Contract: envelopes are made by a folder's NewEnvelope or by its walks and
// given back through the store's ReleaseEnvelope / ReleaseStoreObject; an
// envelope holds a reference to its store's provider. Record number -1
// means "no row yet". One envelope belongs to one thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "store/address.h"
#include "store/store_walk.h"

class CStorageProvider;
class CMessage;

// Bytes of an envelope's kind data (MsgsEnv4.DATA).
inline constexpr unsigned kEnvelopeDataSize = 256;

// What CMessageFolder::ListEnvelopesByUID reads of each envelope's row.
struct CEnvelopeSummary {
  unsigned long uid = 0;
  double messageId = 0;
  unsigned long imapFlags = 0;  // the first word of the data
  int wasRead = 0;
  int priority = 0;
  double createDate = 0;  // OLE date
  unsigned state = 0;
};

class CMessageEnvelope {
 public:
  // A new envelope of the provider's store: dated now, everything else 0,
  // no row. The provider may be null (a detached value).
  explicit CMessageEnvelope(CStorageProvider* provider);
  CMessageEnvelope(const CMessageEnvelope& other);
  CMessageEnvelope& operator=(const CMessageEnvelope& other);
  virtual ~CMessageEnvelope();

  // The folder that holds it.
  double GetParentID() const { return m_parentId; }
  void SetParentID(double id) { m_parentId = id; }

  double GetMessageID() const { return m_messageId; }
  void SetMessageID(double id) { m_messageId = id; }
  // Takes the message's id.
  void AttachMessage(CMessage* message);
  // "M%07I64X" of the message id.
  std::string GetMessageIDAsStr() const;
  // The message (its row and header), or null; give it back with
  // ReleaseMessageObject.
  CMessage* GetMessageA();
  void ReleaseMessageObject(CMessage* message);

  // The recipient, trimmed; SetBox and SetDomainName lower the case,
  // SetAddress keeps the box's case (a local part passed on as it was
  // sent) and lowers the domain's; LoadRow takes the box as stored.
  void SetBox(const std::string& box) { m_address.SetBox(box); }
  std::string GetBox() const { return m_address.GetBox(); }
  void SetDomainName(const std::string& domain) { m_address.SetDomainName(domain); }
  std::string GetDomainName() const { return m_address.GetDomainName(); }
  void SetName(const std::string& name) { m_address.SetName(name); }
  void SetAddress(const CAddress& address);
  CAddress* GetAddress() { return &m_address; }
  // Parses the text as an address (a domain is not required). 1 or 0.
  [[nodiscard]] int SetInternetEmailAddress(const std::string& text);
  std::string GetInternetEmailAddress() const { return m_address.GetInternetEmailAddress(); }

  unsigned GetState() const { return m_state; }
  void SetState(unsigned state) { m_state = state; }
  unsigned GetTries() const { return m_tries; }
  void SetTries(unsigned tries) { m_tries = tries; }
  long GetRetryReason() const { return m_retryReason; }
  void SetRetryReason(long reason) { m_retryReason = static_cast<int32_t>(reason); }
  // One digit on disk: 0..9.
  int GetPriority() const { return m_priority; }
  void SetPriority(int priority) { m_priority = priority; }
  unsigned GetType() const { return m_type; }
  void SetType(unsigned type) { m_type = type; }

  // OLE dates (days since 30 December 1899).
  double GetCreateDate() const { return m_createDate; }
  void SetCreateDate(double date) { m_createDate = date; }
  double GetLastReadDate() const { return m_lastReadDate; }
  void SetLastReadDate(double date) { m_lastReadDate = date; }

  // The envelope's UID in its folder (given when its row is added).
  unsigned long GetFolderUID() const { return m_folderUid; }
  void SetFolderUID(unsigned long uid) { m_folderUid = uid; }

  int GetWasReadStatus() const { return m_wasRead; }
  // Non-zero also stamps the last-read date with the time now.
  void SetWasReadStatus(int flag);
  int GetWasForwardedStatus() const { return m_wasForwarded; }
  void SetWasForwardedStatus(int flag) { m_wasForwarded = flag; }

  // The first 32-bit word of the data (little-endian).
  unsigned long GetIMAPFlags() const;
  void SetIMAPFlags(unsigned long flags);
  uint8_t* GetData() { return m_data.data(); }
  const uint8_t* GetData() const { return m_data.data(); }

  // Header lines the store adds in front of the message's own on export.
  std::string GetExtraHeader() const { return m_extraHeader; }
  void SetExtraHeader(const std::string& text) { m_extraHeader = text; }

  // Row of the envelope in MsgsEnv4, -1 when it has none.
  double GetRecordNumber() const { return m_recordNumber; }
  void SetRecordNumber(double recordNumber) { m_recordNumber = recordNumber; }
  CStorageProvider* GetProvider() const { return m_provider; }

  // Row access for the folder operations: write every field but FLDRUID
  // into the current record buffer; load every field from the current row.
  void WriteRow();
  void LoadRow();
  // The rows the walk under way came to (store_walk.h); a copy of the
  // envelope starts without one.
  StoreWalkTrail& WalkTrail() { return m_walkTrail; }

 private:
  void Adopt(CStorageProvider* provider);

  double m_parentId = 0;
  double m_recordNumber = -1;
  unsigned long m_folderUid = 0;
  CStorageProvider* m_provider = nullptr;  // referenced, not owned
  int m_wasRead = 0;
  double m_lastReadDate = 0;
  int m_wasForwarded = 0;
  unsigned m_type = 0;
  int32_t m_retryReason = 0;
  unsigned m_tries = 0;
  int m_priority = 0;
  unsigned m_state = 0;
  double m_createDate = 0;
  std::array<uint8_t, kEnvelopeDataSize> m_data{};
  double m_messageId = 0;
  std::string m_extraHeader;
  CAddress m_address;
  StoreWalkTrail m_walkTrail;
};

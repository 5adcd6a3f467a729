// protocols/smtp_reception.h - the message an SMTP session receives: made at
// MAIL, filled by the DATA lines (header kept in memory up to a bound, body
// lines straight to the message file), checked against the size limit at
// the end and then stored with one in-box envelope per recipient.
// Contract: one object per session, on the session's thread. The message
// it holds belongs to the store it was begun in and is released to it (its
// files deleted unless it was stored) by Drop, Finish or the destructor.
// Data arrives in pieces: a line longer than the session's read buffer
// comes as several pieces, and only the last one is complete. Nothing here
// sends replies; results say which reply the session owes.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "store/message_text.h"
#include "store/store_commit.h"
#include "store/store_hold.h"

class CMessage;
class CMessageStore;
class CAddressArray;

// Results of Begin.
inline constexpr int kReceptionStarted = 0;
inline constexpr int kReceptionNoMessage = 1;  // the store gave no message: 451
inline constexpr int kReceptionNoFile = 2;     // the message file could not be made: 452

// Results of Finish.
inline constexpr int kReceptionStored = 0;         // 250
inline constexpr int kReceptionTooBig = 1;         // 552, nothing stored
inline constexpr int kReceptionHeaderTooBig = 2;   // 552, nothing stored
inline constexpr int kReceptionWriteFailed = 3;    // 451, nothing stored
inline constexpr int kReceptionStoreFailed = 4;    // 554, nothing stored

// Decision: a header over 256 KB is refused whole. Real headers are a few
// kilobytes; the bound keeps one session from holding a client's gigabytes.
inline constexpr size_t kMaxReceivedHeader = 256 * 1024;

struct SmtpReceptionSettings {
  bool useSizeLimit = false;
  uint64_t sizeLimit = 0;  // bytes
  bool forceDate = false;
  bool forceFrom = false;
  size_t maxHeader = kMaxReceivedHeader;
};

class CSmtpReception {
 public:
  CSmtpReception() = default;
  ~CSmtpReception();
  CSmtpReception(const CSmtpReception&) = delete;
  CSmtpReception& operator=(const CSmtpReception&) = delete;

  void SetSettings(const SmtpReceptionSettings& settings) { m_settings = settings; }
  const SmtpReceptionSettings& Settings() const { return m_settings; }

  // MAIL: drops a message in progress, then asks the store for a new one
  // and creates its file with the sender. kReceptionStarted, or why not.
  int Begin(CMessageStore& store, const std::string& sender);
  bool HasMessage() const { return m_message != nullptr; }
  // DATA: the trace text (the Received line) goes on top of the text's
  // header (under a mailbox "From " first line: WithTraceLines in
  // store/message_text.h).
  void StartData(const std::string& traceText);
  // One piece of a data line, already unstuffed; complete when it ended the
  // line (its CR LF removed).
  void AddPiece(const std::string& text, bool complete);
  // End of data: closes the file, applies ForceDate and ForceFrom, checks
  // the limits and stores the message with one in-box envelope per
  // recipient. The message is gone afterwards whatever the result.
  int Finish(const CAddressArray& recipients);
  // Drops the message in progress: file closed and deleted, released.
  void Drop();

  int Priority() const { return m_priority; }
  // The id and length of the message the last Finish stored ("" and 0
  // when it stored none).
  const std::string& StoredMessageId() const { return m_storedId; }
  double StoredLength() const { return m_storedLength; }
  uint64_t ByteCount() const { return m_byteCount; }
  bool IsSizeExceeded() const { return m_sizeExceeded; }
  bool IsInHeaders() const { return m_text && m_text->InHeader(); }

 private:
  // Hands the body text the splitter made to the file's buffer (or drops
  // it once the message is refused).
  void WriteBody();
  // Writes the buffered body text to the file; false when that failed.
  bool FlushBody();
  void Count(uint64_t bytes);
  void Release(bool deleteFiles);

  SmtpReceptionSettings m_settings;
  CMessageStore* m_store = nullptr;  // the store of m_message
  StoreHold<CMessage> m_message;
  std::string m_sender;
  // The data from DATA to its end: header and body in the stored form.
  std::optional<CMessageTextSplitter> m_text;
  std::string m_trace;  // the Received line, put on top at the end
  bool m_headerTooBig = false;
  bool m_sizeExceeded = false;
  bool m_writeFailed = false;
  uint64_t m_byteCount = 0;
  uint64_t m_bodyWritten = 0;  // bytes handed to the body file
  int m_bodyWrites = 0;         // writes to the body file
  std::string m_bodyBuffer;    // body text not yet written to the file
  // From MAIL to the end of the message, the store's fsyncs wait for the
  // message's group commit.
  std::unique_ptr<CStoreCommit> m_commit;
  int m_priority = 0;
  std::string m_storedId;
  double m_storedLength = 0;
};

// Adds the closed message to the store and one in-box envelope per
// recipient (list order; a recipient given twice gets two) with the
// priority and envelope type. 1, or 0 when the in-box, an envelope, the
// message row or an envelope row could not be had; on 0 nothing of the
// message stays queued. The caller logs the message's arrival and then asks
// the router for a pass (RequestRoutePass): the router's lines about the
// message come after its arrival's in the log.
int QueueReceivedMessage(CMessageStore& store, CMessage& message, const CAddressArray& recipients, int priority,
                         unsigned envelopeType);

// The first header line of a received message: "Received: from HELO
// ([peer]) by DOMAIN ( QZ Pelmora VERSION ) ; DATE" with CR LF, or the
// "Received: by ..." form when the sender is not to be identified.
std::string MakeReceivedLine(bool identifySender, const std::string& heloName, const std::string& peer,
                             const std::string& primaryDomain, const std::string& date);

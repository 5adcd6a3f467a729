// protocols/smtp_reception.cpp - DATA: the message text after the Received
// line, dot-unstuffing, the header/body split, the limits, and storing the
// message with one in-box envelope per recipient.
#include "protocols/smtp_reception.h"

#include <memory>
#include <vector>

#include "core/common/text_conversions.h"
#include "core/connection_manager.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "protocols/message_header.h"
#include "store/envelope_codes.h"
#include "protocols/smtp_server_session.h"
#include "store/address.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_hdr.h"
#include "store/message_text.h"
#include "store/message_store.h"
#include "store/store_commit.h"
#include "store/store_hold.h"

namespace {

// The HELO name as the Received field gives it. A line break in it would
// start a header line of the client's own: CR, LF and NUL, and the vertical
// tab and NEL (0x85, or C2 85 in UTF-8) that some readers take for a line
// break too, are given as blanks; a 0x85 inside another UTF-8 character
// ("\xc3\x85") is that character's and stays.
std::string ReceivedName(const std::string& heloName) {
  std::string name;
  for (size_t i = 0; i < heloName.size();) {
    const unsigned char c = static_cast<unsigned char>(heloName[i]);
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    for (size_t k = 1; k < length; ++k)
      if (i + k >= heloName.size() || (static_cast<unsigned char>(heloName[i + k]) & 0xC0) != 0x80) length = 1;
    const bool lineBreak = c == '\r' || c == '\n' || c == '\0' || c == '\v' || (length == 1 && c == 0x85) ||
                           (length == 2 && c == 0xC2 && static_cast<unsigned char>(heloName[i + 1]) == 0x85);
    if (lineBreak)
      name += ' ';
    else
      name.append(heloName, i, length);
    i += length;
  }
  return name;
}

// Decision: a message that states no priority is queued as normal (4); the
// lowest digit would hold it back behind every other message.
constexpr int kNormalPriority = 4;
// The body reaches its file in writes of about this size, not line by line.
constexpr size_t kBodyWriteSize = 64 * 1024;

}  // namespace

// ------------------------------------------------------------ CSmtpReception

CSmtpReception::~CSmtpReception() { Release(true); }

void CSmtpReception::Release(bool deleteFiles) {
  m_bodyBuffer.clear();
  if (m_message != nullptr) {
    if (deleteFiles) {
      m_message->Close(false);
      m_message->Discard();
    }
    m_message.Reset();
  }
  m_commit.reset();
  m_store = nullptr;
}

void CSmtpReception::Drop() { Release(true); }

int CSmtpReception::Begin(CMessageStore& store, const std::string& sender) {
  Release(true);
  try {
    // The new message id joins the message's group commit, whose one sync
    // takes the message's files with its rows (see Finish).
    m_commit = std::make_unique<CStoreCommit>(&store, StoreCommitRounds::kFilesWithRows);
  } catch (...) {
    return kReceptionNoMessage;
  }
  StoreHold<CMessage> message(&store, store.NewMessage());
  if (message == nullptr) {
    m_commit.reset();
    return kReceptionNoMessage;
  }
  m_store = &store;
  m_message = std::move(message);
  if (!m_message->Create()) {
    Release(false);
    return kReceptionNoFile;
  }
  m_message->SetWhoFrom(sender);
  m_sender = sender;
  m_text.reset();
  return kReceptionStarted;
}

void CSmtpReception::StartData(const std::string& traceText) {
  m_byteCount = 0;
  m_bodyWritten = 0;
  m_bodyWrites = 0;
  m_sizeExceeded = false;
  m_headerTooBig = false;
  m_writeFailed = false;
  m_priority = 0;
  m_bodyBuffer.clear();
  // The client's text is split as every road splits it (its first line
  // judged as a first line); the trace goes on top at the end.
  m_trace = traceText;
  m_text.emplace();
}

void CSmtpReception::Count(uint64_t bytes) {
  if (!m_settings.useSizeLimit) return;
  m_byteCount += bytes;
  if (m_byteCount > m_settings.sizeLimit) m_sizeExceeded = true;
}

void CSmtpReception::AddPiece(const std::string& text, bool complete) {
  if (m_message == nullptr || !m_text) return;
  // Every byte of the message counts towards the limit, its line ends
  // included (RFC 1870: the message as sent, without the dot-stuffing).
  Count(text.size() + (complete ? 2 : 0));
  if (m_headerTooBig) return;
  // Lines end only in CR LF on the wire; a bare LF or CR inside one is a
  // line end the client meant (RFC 5321 2.3.8), stored as CR LF, and an
  // empty line made that way ends the header like any other.
  m_text->Add(text);
  if (complete) m_text->Add("\r\n");
  if (m_trace.size() + m_text->Header().size() > m_settings.maxHeader) {
    // Everything up to the end of data is read and dropped; Finish refuses.
    m_headerTooBig = true;
    m_text->Header().clear();
    return;
  }
  WriteBody();
}

void CSmtpReception::WriteBody() {
  // Every line is stored ending in CR LF, so the sizes the server gives
  // later are those of the bytes it sends.
  if (m_text->Body().empty()) return;
  if (m_sizeExceeded || m_writeFailed || m_headerTooBig) {
    m_text->TakeBody();
    return;
  }
  const std::string text = m_text->TakeBody();
  m_bodyBuffer += text;
  m_bodyWritten += text.size();
  if (m_bodyBuffer.size() >= kBodyWriteSize) FlushBody();
}

bool CSmtpReception::FlushBody() {
  if (m_bodyBuffer.empty() || m_writeFailed) return !m_writeFailed;
  ++m_bodyWrites;
  if (m_message->Write(m_bodyBuffer) == 0) {
    // The rest of the data is still read, so that the client gets one
    // reply at its end and the session stays in step.
    m_writeFailed = true;
    LogWrite(kLogError, "Writing the message file " + m_message->GetPath() + " failed; the message is refused");
  }
  m_bodyBuffer.clear();
  return !m_writeFailed;
}

int CSmtpReception::Finish(const CAddressArray& recipients) {
  if (m_message == nullptr) return kReceptionStoreFailed;
  if (!m_text) m_text.emplace();
  // A last line without its line end cannot come over SMTP; a message
  // that never had its empty line still gets one: the header file always
  // ends with it.
  m_text->Finish();
  WriteBody();
  const std::string header = StoredHeader(WithTraceLines(m_trace, m_text->Header()));
  m_text.reset();
  m_message->Header() = header;
  FlushBody();
  // Decision: a body written in one piece, just before its header (every
  // message up to kBodyWriteSize), reaches the disk in the one sync that
  // also takes its rows: after a crash during that sync its files are whole,
  // or empty or missing (the kernel writes none of their bytes out before
  // that sync but by its own write-back, seconds later), and the router
  // deletes the envelopes of a message whose files are lost. A body
  // written in several pieces may have been partly written out before the
  // sync, so its files take a round of their own before its rows.
  if (m_bodyWrites > 1) m_commit->SyncFilesFirst();
  // Adding the message syncs its body, together with its other files.
  m_message->Close(false);
  // The file must hold every byte handed to it: a short flush would store a
  // truncated message.
  const double onDisk = m_message->GetLength() - static_cast<double>(header.size());
  if (!m_writeFailed && !m_sizeExceeded && !m_headerTooBig && onDisk != static_cast<double>(m_bodyWritten)) {
    m_writeFailed = true;
    LogWrite(kLogError, "The message file " + m_message->GetPath() + " is shorter than what was received");
  }

  const int stated = m_message->GetPriorityFromHdr();
  m_priority = stated < 0 ? kNormalPriority : stated;
  // A field that cannot be added leaves the message as the client sent it.
  if (m_settings.forceDate && m_message->GetFromInternetHeader("Date:").empty() &&
      !m_message->SetInternetHeaderLine("Date:", FormatRfc822Date())) {
    LogWrite(kLogError, "Message " + m_message->GetMessageIDAsStr() + ": the Date field cannot be added");
  }
  if (m_settings.forceFrom && m_message->GetFromInternetHeader("From:").empty() &&
      !m_message->SetInternetHeaderLine("From:", "<" + m_sender + ">")) {
    LogWrite(kLogError, "Message " + m_message->GetMessageIDAsStr() + ": the From field cannot be added for " +
                            m_sender);
  }

  int result = kReceptionStored;
  if (m_headerTooBig) {
    result = kReceptionHeaderTooBig;
  } else if (m_sizeExceeded) {
    result = kReceptionTooBig;
  } else if (m_writeFailed) {
    result = kReceptionWriteFailed;
  } else if (!QueueReceivedMessage(*m_store, *m_message, recipients, m_priority, 0)) {
    result = kReceptionStoreFailed;
  }
  m_storedId.clear();
  m_storedLength = 0;
  if (result == kReceptionStored) {
    m_storedId = m_message->GetMessageIDAsStr();
    m_storedLength = m_message->GetLength();
    Release(false);
  } else {
    Release(true);
  }
  return result;
}

// ------------------------------------------------------------ storing

int QueueReceivedMessage(CMessageStore& store, CMessage& message, const CAddressArray& recipients, int priority,
                         unsigned envelopeType) {
  StoreHold<CMessageBox> inBox(&store, store.GetInBox());
  if (!inBox) {
    LogWrite(kLogError, "The store has no in-box: message " + message.GetMessageIDAsStr() + " is not stored");
    return 0;
  }
  StoreHold<CMessageEnvelope> envelope(&store, inBox->NewEnvelope());
  if (!envelope) return 0;
  // A group commit: the message's files reach the disk before any row
  // names them (AddMessage syncs them), and its row and envelopes together
  // before the caller answers, with those of the messages other sessions
  // store at that moment. An envelope a crash leaves without its message's
  // row is deleted by the router's next pass; a row without envelopes goes
  // at the next start.
  CStoreCommit commit(&store);
  // The envelopes' UIDs are taken first: their counter reaches the disk
  // with the message's files, before the envelopes that carry them.
  const unsigned long firstUid =
      recipients.GetCount() > 0 ? inBox->ReserveItemUIDs(static_cast<unsigned long>(recipients.GetCount())) : 0;
  if (recipients.GetCount() > 0 && firstUid == 0) {
    LogWrite(kLogError, "No in-box UIDs for message " + message.GetMessageIDAsStr() + "; the message is not stored");
    return 0;
  }
  if (!store.AddMessage(&message)) {
    LogWrite(kLogError, "The store refused message " + message.GetMessageIDAsStr());
    return 0;
  }
  // Takes the message back whole: the sender would otherwise be told it was
  // taken for recipients who never get it. Deleting the message also
  // removes the envelopes already added.
  auto takeBack = [&] {
    StoreHold<CMessageEnvelope> walk(&store, store.GetFirstEnvelope(&message));
    while (walk) {
      if (!inBox->DeleteEnvelope(walk.get()) || !store.GetNextEnvelope(&message, walk.get())) break;
    }
    // A message that cannot be removed is logged by DeleteMessage; without
    // envelopes it is swept at the next start.
    static_cast<void>(store.DeleteMessage(&message));
    return 0;
  };
  envelope->SetPriority(priority);
  envelope->SetMessageID(message.GetMessageID());
  envelope->SetType(envelopeType);
  std::vector<CAddress> addresses;
  addresses.reserve(static_cast<size_t>(recipients.GetCount()));
  for (int i = 0; i < recipients.GetCount(); ++i) addresses.push_back(recipients[i]);
  const int added = addresses.empty() ? 0 : inBox->AddEnvelopeCopies(*envelope, addresses, firstUid);
  if (added != static_cast<int>(addresses.size())) {
    LogWrite(kLogError, "No in-box envelope for " + addresses[static_cast<size_t>(added)].GetInternetEmailAddress() +
                            " of message " + message.GetMessageIDAsStr() + "; the message is not stored");
    return takeBack();
  }
  if (!commit.Sync()) {
    LogWrite(kLogError, "Message " + message.GetMessageIDAsStr() +
                               " and its in-box envelopes could not be written to the disk; the message is not stored");
    return takeBack();
  }
  return 1;
}

std::string MakeReceivedLine(bool identifySender, const std::string& heloName, const std::string& peer,
                             const std::string& primaryDomain, const std::string& date) {
  const std::string& version = GetProgramVersionText();
  const std::string name = ReceivedName(heloName);
  if (!identifySender) return "Received: by " + primaryDomain + " ( QZ Pelmora " + version + " ) ; " + date + "\r\n";
  return "Received: from " + name + " ([" + peer + "]) by " + primaryDomain + " ( QZ Pelmora " + version +
         " ) ; " + date + "\r\n";
}

// ------------------------------------------------------------ the session's DATA

int CSMTPServerSession::HandleData() {
  if (m_recipients.GetCount() == 0) {
    Reply("451 Requested action aborted: local error in processing");
    return kContinue;
  }
  m_lineContinues = false;
  m_dataStartMs = platform::TickCountMs();
  m_dataBytes = 0;
  m_reception.StartData(MakeReceivedLine(m_service.m_smtpNoIdSender == 0, m_heloName, m_peerText, m_primaryDomain,
                                         FormatRfc822Date()));
  Reply("354 Start mail input; end with <CRLF>.<CRLF>");
  m_state = kSmtpStateData;
  return kContinue;
}

int CSMTPServerSession::HandleDataLine(bool startsLine, bool complete) {
  if (startsLine && !m_line.empty() && m_line[0] == '.') {
    // Only a whole line of one dot ends the data; a piece of a longer line
    // never does.
    if (m_line.size() == 1 && complete) return EndOfData();
    m_line.erase(0, 1);
  }
  m_reception.AddPiece(m_line, complete);
  return kContinue;
}

int CSMTPServerSession::EndOfData() {
  m_state = kSmtpStateReady;
  switch (m_reception.Finish(m_recipients)) {
    case kReceptionStored:
      Log(kLogEvent, MessageTrailLine(m_reception.StoredMessageId(),
                                      "accepted from " + m_peerText + " (" + m_heloName + "), sender <" + m_sender +
                                          ">, " + std::to_string(static_cast<long long>(m_reception.StoredLength())) +
                                          " bytes, " + std::to_string(m_recipients.GetCount()) + " recipient(s)"));
      // The router takes the message at once instead of at its next round,
      // once its arrival is in the log (a message's lines in its life's order).
      RequestRoutePass();
      Reply("250 Requested mail action okay, completed");
      break;
    case kReceptionTooBig:
      // RFC 1870 6.2: the data was read to its end, and nothing of it kept.
      Reply("552 5.3.4 Message size exceeds fixed maximum message size");
      break;
    case kReceptionHeaderTooBig:
      Reply("552 Message header too large. Message aborted");
      break;
    default:
      // Decision: a message the store could not take whole (a write, an
      // fsync, a table row) is a local, passing failure: the client keeps
      // it and tries again, where a 554 would make it bounce the mail.
      Reply("451 Requested action aborted: local error in processing");
      break;
  }
  return kContinue;
}

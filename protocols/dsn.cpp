// protocols/dsn.cpp - building, storing and queueing delivery status
// notifications.
#include "protocols/dsn.h"

#include <mutex>
#include <utility>

#include "core/common/text_conversions.h"
#include "core/host_utils.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "protocols/message_header.h"
#include "protocols/notice_templates.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/mime_codec.h"
#include "store/mime_entity.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"

namespace {

// Turns a list of recipients and their outcomes into a multipart/report message and puts it in the
// store's in-box. A template, read from a file or given as text, is expanded by the installed
// composer; its first line becomes the subject and the rest the readable part, followed by the
// machine-readable status and, where possible, the returned message. The composer has to be
// installed before the first report, and is copied for each one so that it runs outside its lock.
// The result 1 means that the matter is settled, which includes cases where deliberately nothing
// is sent; 0 means failure, and exceptions also end as 0.
constexpr unsigned kTemplateBuffer = 4096;
// Indexed by a recipient's action code, so the order has to follow the kDsnAction values.
constexpr const char* kActionWords[] = {"failed", "delayed", "delivered", "relayed", "expanded"};

std::mutex g_composerLock;
DsnComposer g_composer;  // guarded by g_composerLock

// Returns a copy, so expanding a template never holds the lock, and a report under way keeps its
// composer when another is installed.
DsnComposer Composer() {
  std::scoped_lock lock(g_composerLock);
  return g_composer;
}

CAddress ToAddress(const CServerAddress& server) {
  CAddress address;
  address.SetAddress(server.m_box.c_str(), server.m_domain.c_str(), server.m_displayName.c_str());
  return address;
}

// The envelope sender of a bounce is empty; such mail is never answered
// with another notification, or two servers could bounce for ever.
bool HasNullSender(CMessage& message) {
  // Spaces around the sender are ignored, and both spellings of the null sender count: no text at
  // all and "<>".
  std::string sender = message.GetWhoFrom();
  TrimText(sender);
  return sender.empty() || sender == "<>";
}

// Removes the file on every way out.
struct TempFile {
  std::string path;
  // The path stays empty when there is no message to return, and then nothing is removed.
  ~TempFile() {
    if (!path.empty()) platform::RemoveFile(path);
  }
};

// The message's files go unless it was handed on; the object always.
struct NewMessageHold {
  // The destructor's body runs before its members are destroyed, so the message object still
  // exists when Discard is called; the hold lets go of it afterwards.
  StoreHold<CMessage> message;
  bool keepFiles = false;
  ~NewMessageHold() {
    if (message && !keepFiles) message->Discard();
  }
};

// One in-box envelope of type 4 for the addressee; 1 or 0.
int QueueToInBox(CMessageStore* store, double messageId, const CAddress& addressee) {
  // Either hold may come back empty, which is reported as 0. Being declared first, the box
  // outlives the envelope made from it.
  StoreHold<CMessageBox> inBox(store, store->GetInBox());
  if (!inBox) return 0;
  StoreHold<CMessageEnvelope> envelope(store, inBox->NewEnvelope());
  if (!envelope) return 0;
  envelope->SetMessageID(messageId);
  envelope->SetAddress(addressee);
  envelope->SetType(kEnvelopeTypeDsn);
  envelope->SetState(kEnvelopeStateNew);
  return inBox->AddEnvelope(envelope.get()) == 1 ? 1 : 0;
}

// The subject (line 1) and the text after it of an expanded template.
void SplitTemplate(const std::string& text, std::string& subject, std::string& body) {
  // Only CR LF ends the subject: "Mail failed\r\nDear user" gives "Mail failed" and "Dear user". A
  // text without it is taken as subject alone, with an empty body.
  const size_t end = text.find("\r\n");
  if (end == std::string::npos) {
    subject = text;
    body.clear();
    return;
  }
  subject = text.substr(0, end);
  body = text.substr(end + 2);
}

// Attaching report-type to the multipart/report type the encoder wrote:
// readers need it to know which part holds the report. false when it could
// not be set.
bool AddReportType(CMessage& message) {
  std::string type = message.GetFromInternetHeader("Content-Type:");
  // Without a content type there is nothing to extend, and one that already names a report-type is
  // left as it is, so the parameter is not written twice. Both count as success.
  if (type.empty() || type.find("report-type") != std::string::npos) return true;
  return message.SetInternetHeaderLine("Content-Type:", type + "; report-type=delivery-status") != 0;
}

// Works in an order that lets every early return clean up by itself: the addressee is settled
// first, then the text, then the temporary file and the new message, whose holders undo them until
// the notice is stored. `message` may be null, as for a report without an original; then no
// message is attached and the postmaster is the default addressee.
int BuildAndQueue(const DsnComposer& composer, const std::string& templateText, const CDsnRecipientList& recipients,
                  CMessageStore* store, CMessage* message, const char* leadText, const CAddress* explicitAddress) {
  // The addressee first: nothing is built for a message that is not to be
  // answered.
  CAddress addressee;
  // An explicit address takes precedence and skips the null-sender test, so the caller answers for
  // not starting a loop.
  if (explicitAddress != nullptr) {
    addressee = *explicitAddress;
  } else if (message != nullptr) {
    if (HasNullSender(*message)) {
      LogWrite(kLogDetail, "No delivery status notification for message " + message->GetMessageIDAsStr() +
                                ": its sender is empty");
      // 1 although nothing was sent: staying silent is the right outcome here, not a failure.
      return 1;
    }
    // An address that parses but has no mailbox part is refused too, as the notice could not be
    // delivered to it.
    if (!addressee.SetInternetEmailAddress(message->ReturnErrorsTo(), 0) || addressee.GetBox().empty()) {
      LogWrite(kLogError, "No delivery status notification for message " + message->GetMessageIDAsStr() +
                                 ": its return address \"" + message->ReturnErrorsTo() + "\" cannot be read");
      return 1;
    }
  } else {
    addressee = ToAddress(GetPostmasterCAddress());
  }

  // Starts with the lead text, or with an empty line when there is none; each recipient's text and
  // diagnostic follow on lines of their own.
  std::string reason = std::string(leadText != nullptr ? leadText : "") + "\r\n";
  CAddressArray reported;
  for (const CDsnRecipient& recipient : recipients) {
    reported.Add(recipient.m_address);
    if (!recipient.m_text.empty()) reason += recipient.m_text + "\r\n";
    if (!recipient.m_diagnostic.empty()) reason += recipient.m_diagnostic + "\r\n";
  }
  const CAddress sender = ToAddress(GetMailDaemonCAddress());

  std::string expanded = templateText;
  composer.expandTemplate(expanded, message, sender, reported, reason);
  // The composer rewrites the text in place. Nothing left means that there is no notice to send,
  // which counts as settled.
  if (expanded.empty()) return 1;
  std::string subject;
  std::string body;
  SplitTemplate(expanded, subject, body);

  // Declared before the source that reads the file, so on return that source is destroyed first
  // and the file removed after it.
  TempFile temp;
  if (message != nullptr && MakeTempFileName(temp.path) == 0) {
    LogWrite(kLogError, "No delivery status notification: no temporary file can be made");
    return 0;
  }
  NewMessageHold report{StoreHold<CMessage>(store, store->NewMessage())};
  // The pointer is tested first: a store may give no object, and Create must not be called on it.
  if (report.message == nullptr || !report.message->Create()) {
    LogWrite(kLogError, "No delivery status notification: the store gives no new message");
    return 0;
  }
  CMessage& notice = *report.message;
  notice.SetCreateDate(platform::OleDateNow());
  notice.SetWhoFrom(sender);
  CAddressArray to;
  to.Add(addressee);
  // Composed after Create, because the header carries the notice's own message id.
  notice.Header() = ComposeMessageHeader(notice.GetMessageID(), sender, to, subject.c_str(), kAutoGenerated, nullptr);

  std::string primary;
  GetPrimaryDomain(primary);
  // The report names the primary domain as the reporting server. The same date, taken now, stands
  // as last attempt for every recipient.
  CMemDataSource status(BuildDeliveryStatusText(primary, recipients, FormatRfc822Date()));
  if (notice.AddAttachment(status, "delivery-status", kEncoding7Bit, "message/delivery-status", "", "", "",
                           nullptr) != kMimeOk) {
    LogWrite(kLogError, "No delivery status notification: the report part cannot be added");
    return 0;
  }
  // Built even without a message; its path is then empty, and the condition below keeps it from
  // being used.
  CFileDataSource returned(temp.path, kTemplateBuffer);
  // When the message cannot be exported, the notice goes out without it instead of failing.
  if (message != nullptr && message->Export(temp.path)) {
    const std::string name = message->GetMessageIDAsStr() + ".eml";
    // Starts as success, so leaving the attachment out is not mistaken for an error; only an
    // attempt that went wrong ends the report.
    int added = kMimeOk;
    if (Check7Bit(returned) == kMimeOk) {
      added = notice.AddAttachment(returned, name.c_str(), kEncoding7Bit, "message/rfc822", "", "", "attachment",
                                   nullptr);
    } else {
      // Decision: a message that 7bit cannot carry (an overlong line, a NUL
      // byte) is returned as its header alone (text/rfc822-headers), and
      // without it when even that does not fit: the notification is the
      // sender's only news of the loss and must not fail for the message.
      CMemDataSource header(message->Header().GetEnvelope());
      if (Check7Bit(header) == kMimeOk) {
        header.SeekToBegin();
        added = notice.AddAttachment(header, name.c_str(), kEncoding7Bit, "text/rfc822-headers", "", "",
                                     "attachment", nullptr);
      }
    }
    if (added != kMimeOk) {
      LogWrite(kLogError, "No delivery status notification: message " + message->GetMessageIDAsStr() +
                                 " cannot be attached");
      return 0;
    }
  }
  CMemDataSource text(body);
  if (notice.AddMessageBodyText(text) != kMimeOk || notice.Encode("Multipart/Report") != kMimeOk) {
    LogWrite(kLogError, "No delivery status notification: the message cannot be encoded");
    return 0;
  }
  // Has to follow Encode, which writes the content type that this step extends.
  if (!AddReportType(notice)) {
    LogWrite(kLogError, "No delivery status notification: its report type cannot be set");
    return 0;
  }
  notice.Close();
  // The length is taken once the file is closed and before the message is stored, as nothing more
  // is written to it.
  notice.SetLength();
  if (!store->AddMessage(&notice)) {
    LogWrite(kLogError, "No delivery status notification: the message cannot be stored");
    return 0;
  }
  // From here the stored message needs its files, so the holder must no longer discard them.
  report.keepFiles = true;
  if (!QueueToInBox(store, notice.GetMessageID(), addressee)) {
    LogWrite(kLogError, "The delivery status notification " + notice.GetMessageIDAsStr() + " to " +
                               addressee.GetInternetEmailAddress() + " cannot be queued");
    // A stored notice without an envelope would never be delivered. Clearing the flag makes the
    // holder discard the files on return, while the call below takes the message out of the store.
    report.keepFiles = false;
    // Undoing the stored notice: a failure is logged by DeleteMessage and
    // the row is swept by the store's clean-up.
    static_cast<void>(store->DeleteMessage(&notice));
    return 0;
  }
  // The line belongs to the trail of the message it reports on.
  static const char* const kActions[] = {"failed", "delayed", "delivered", "relayed", "expanded"};
  // The trail line has room for one action and takes the first recipient's; a report with no
  // recipients is logged as failed.
  const int action = recipients.empty() ? kDsnActionFailed : recipients.front().m_action;
  // Without a message the id comes from the first recipient, in the form "M" and the hexadecimal
  // number, or "?" when the list is empty too.
  const std::string about = message != nullptr ? message->GetMessageIDAsStr()
                            : recipients.empty()  ? std::string("?")
                                                  : "M" + FormatHexID(recipients.front().m_messageId);
  LogWrite(kLogEvent, MessageTrailLine(about, "delivery status notification (" +
                                                  std::string(action >= 0 && action <= 4 ? kActions[action] : "failed") +
                                                  ") " + notice.GetMessageIDAsStr() + " queued to <" +
                                                  addressee.GetInternetEmailAddress() + ">"));
  return 1;
}

}  // namespace

// Copies field by field, so a field added to the class needs a line here or assignment will
// silently lose it.
CDsnRecipient& CDsnRecipient::operator=(const CDsnRecipient& other) {
  if (this == &other) return *this;
  m_address = other.m_address;
  m_messageId = other.m_messageId;
  m_text = other.m_text;
  m_diagnostic = other.m_diagnostic;
  m_action = other.m_action;
  m_statusClass = other.m_statusClass;
  m_statusSubject = other.m_statusSubject;
  m_statusDetail = other.m_statusDetail;
  m_remoteMta = other.m_remoteMta;
  return *this;
}

// The three numbers are printed with dots between them: 5, 1, 1 becomes "Status: 5.1.1". They are
// not checked here.
void CDsnRecipient::SetStatus(int statusClass, int subject, int detail) {
  m_statusClass = statusClass;
  m_statusSubject = subject;
  m_statusDetail = detail;
}

// Replaces the composer for reports that start later; one already running works on its own copy.
void SetDsnComposer(DsnComposer composer) {
  std::scoped_lock lock(g_composerLock);
  g_composer = std::move(composer);
}

bool HasDsnComposer() {
  std::scoped_lock lock(g_composerLock);
  return static_cast<bool>(g_composer.expandTemplate);
}

// Writes one block of fields about the message and then one block per recipient, kept apart by
// empty lines. An empty recipient list leaves just the first block.
std::string BuildDeliveryStatusText(const std::string& reportingMta, const CDsnRecipientList& recipients,
                                    const std::string& attemptDate) {
  // Values come from peers' replies and stored addresses: a line break in
  // one would forge fields of the report.
  auto oneLine = [](std::string text) {
    // Replaces character for character, so "550 no\r\nAction: x" becomes one line with two spaces
    // where the break was.
    for (char& c : text) {
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return text;
  };
  std::string out = "Reporting-MTA: dns; " + oneLine(reportingMta) + "\r\n";
  for (const CDsnRecipient& recipient : recipients) {
    const std::string address = oneLine(recipient.m_address.GetInternetEmailAddress());
    // The empty line closes the block before it; without it this recipient's fields would run into
    // the previous ones.
    out += "\r\n";
    out += "Original-Recipient: rfc822; " + address + "\r\n";
    out += "Final-Recipient: rfc822; " + address + "\r\n";
    // A code outside the table is reported as failed, which also keeps the index below within
    // bounds.
    const int action = recipient.m_action >= 0 && recipient.m_action <= kDsnActionExpanded ? recipient.m_action
                                                                                            : kDsnActionFailed;
    out += std::string("Action: ") + kActionWords[action] + "\r\n";
    out += "Status: " + std::to_string(recipient.m_statusClass) + "." + std::to_string(recipient.m_statusSubject) +
           "." + std::to_string(recipient.m_statusDetail) + "\r\n";
    out += "Diagnostic-Code: smtp; " + oneLine(recipient.m_diagnostic) + "\r\n";
    // Left out when no remote server is known, whereas the diagnostic field above is written even
    // when empty.
    if (!recipient.m_remoteMta.empty()) out += "Remote-MTA: dns; " + oneLine(recipient.m_remoteMta) + "\r\n";
    out += "Last-Attempt-Date: " + oneLine(attemptDate) + "\r\n";
  }
  return out;
}

int CreateDsnFile(const std::string& templatePath, const CDsnRecipientList& recipients, CMessageStore* store,
                  CMessage* message, const char* leadText, const CAddress* explicitAddress) {
  // Guards the reading of the template; WriteDsnReport catches its own exceptions and returns 0.
  try {
    std::string text;
    if (!ReadNoticeTemplateFile(templatePath, text)) return 0;
    return WriteDsnReport(text, recipients, store, message, leadText, explicitAddress);
  } catch (...) {
    LogWrite(kLogError, "No delivery status notification from " + templatePath + ": internal error");
    return 0;
  }
}

int WriteDsnReport(const std::string& templateText, const CDsnRecipientList& recipients, CMessageStore* store,
                   CMessage* message, const char* leadText, const CAddress* explicitAddress) {
  // By the time an exception is caught here, the holders in BuildAndQueue have already removed the
  // temporary file and discarded a notice that was not yet stored.
  try {
    const DsnComposer composer = Composer();
    // An empty function object means that SetDsnComposer was not called, or was given nothing to
    // expand with.
    if (!composer.expandTemplate) {
      LogWrite(kLogError, "No delivery status notification: no notice composer is installed");
      return 0;
    }
    if (store == nullptr) return 0;
    return BuildAndQueue(composer, templateText, recipients, store, message, leadText, explicitAddress);
  } catch (...) {
    LogWrite(kLogError, "No delivery status notification: internal error");
    return 0;
  }
}

// processing/system_messages.cpp - composing notices: the fixed header, the
// text from a template or a string, attachments, forwards, returns and the
// in-box envelopes.
#include "processing/system_messages.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/host_utils.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "platform/thread.h"
#include "processing/message_text_reader.h"
#include "protocols/message_header.h"
#include "store/address.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_hdr.h"
#include "store/mime_codec.h"
#include "store/envelope_codes.h"

namespace {

// Size in bytes of the stack buffers that copy bodies; the file sources opened here are given the
// same size.
constexpr unsigned kBlock = 4096;
constexpr std::size_t kMaxForwardSubject = 1024;

// A new message of the store with its body file created and dated now.
ComposerMessagePtr StartMessage(IComposerStore& store) {
  // Success hands back a message that is neither closed nor added yet. Failure hands back a null
  // pointer, which callers have to test first; it still needs a ComposerRelease with the store,
  // because that is the pointer's deleter.
  ComposerMessagePtr message = NewComposerMessage(store);
  if (!message) return message;
  if (!message->Create()) return ComposerMessagePtr(nullptr, ComposerRelease{&store});
  message->SetCreateDate(ComposerNowOleDate());
  return message;
}

// Writes the text as the body; on failure the message's files go.
bool WriteBody(CMessage& message, const std::string& text) {
  // An empty text counts as written without a call to Write, so a template with a subject line
  // alone still makes a notice. On false the message is already discarded and the caller just
  // returns.
  if (text.empty() || message.Write(text.data(), static_cast<unsigned>(text.size()))) return true;
  message.Discard();
  return false;
}

// A failed envelope does not stop the others: with three recipients and a failing second, the
// first and third are queued and the result is 0. So 0 does not mean that nobody gets the message,
// and repeating the call would queue the first and third again.
int QueueAll(IEnvelopeQueue& queue, double messageId, const CAddressArray& recipients, int envelopeType,
             const std::string& trace = std::string()) {
  int result = 1;
  for (int i = 0; i < recipients.GetCount(); ++i) {
    if (!queue.Add(recipients[i], messageId, envelopeType, trace)) result = 0;
  }
  return result;
}

// Automatic answers (auto-replies, information servers, robots) go out
// with the null reverse-path (RFC 3834 3.3), so that a bounce of one never
// comes back to a box; their From field still names the box.
void NullSenderForAnswers(CMessage& message, int envelopeType) {
  // This replaces what SetWhoFrom stored earlier, so it has to run after the sender is set and
  // before the message is added. Other envelope types keep their sender.
  if (envelopeType == static_cast<int>(kEnvelopeTypeAutoReply)) message.SetWhoFrom(std::string());
}

// Closes the message, adds it and queues it; 1 when added and queued.
int AddAndQueue(IComposerStore& store, CMessage& message, const CAddressArray& recipients, int envelopeType,
                const std::string& trace = std::string()) {
  // The order matters: the body file is closed, the sender settled, the message added, and the
  // envelopes come last, so that no envelope names a message the store refused.
  message.Close();
  NullSenderForAnswers(message, envelopeType);
  if (!store.AddMessage(message)) return 0;
  return QueueMessageToRecipients(store, message, recipients, envelopeType, trace);
}

// Converts the server's configured postmaster record into the CAddress the header composer takes;
// it is the sender of a return when no box is given.
CAddress PostmasterAddress() {
  const CServerAddress& postmaster = GetPostmasterCAddress();
  CAddress address;
  address.SetAddress(postmaster.m_box.c_str(), postmaster.m_domain.c_str(), postmaster.m_displayName.c_str());
  return address;
}

// Either mark alone is enough for SendTemplateMessage to withhold its answer.
bool IsAutomatic(CMessage& message) { return message.IsAutoreply() || message.IsAutoSubmitted(); }

// Attaches the exported received message as "<id>.eml".
// Decision: a message/rfc822 part may only be sent in 7bit, 8bit or binary,
// and the server's mail is 7bit; a message that 7bit cannot carry (a line
// longer than a 7bit line may be, a NUL byte) is attached as a file in
// base64 instead, as the composer attaches files, so that the notice still
// goes out and the message arrives byte for byte.
int AttachReceivedMessage(CMessage& message, CFileDataSource& exported, const std::string& name) {
  if (Check7Bit(exported) == kMimeOk) {
    return message.AddAttachment(exported, name.c_str(), kEncoding7Bit, "message/rfc822", "", "", "attachment",
                                 nullptr);
  }
  // Both ways pass the same name, so the attachment is still called "<id>.eml" when it goes out as
  // base64.
  return message.AddAttachment(exported, name.c_str(), kEncodingBase64, "Application/Octet-stream", "", "unknown",
                               "attachment", name.c_str());
}

}  // namespace

// ---------------------------------------------------------------- queueing

int QueueMessageToRecipients(IComposerStore& store, CMessage& stored, const CAddressArray& recipients,
                             int envelopeType, const std::string& trace) {
  // One queue serves the whole list and is released on return. The message must have been added
  // before this call, since the envelopes refer to it by its ID.
  std::unique_ptr<IEnvelopeQueue> queue = store.OpenQueue(nullptr);
  if (!queue) return 0;
  return QueueAll(*queue, stored.GetMessageID(), recipients, envelopeType, trace);
}

// The same queueing with the envelope type fixed to the forward type, whose sender is not cleared.
int QueueMessageAsNotice(IComposerStore& store, const CAddressArray& recipients, CMessage& stored,
                         const std::string& trace) {
  return QueueMessageToRecipients(store, stored, recipients, kEnvelopeTypeForward, trace);
}

int ComposeAndQueueMessage(IComposerStore& store, const CAddress& sender, const CAddressArray& recipients,
                           const std::string& subject, CHVDataSource& body, const CAddress* replyTo,
                           int envelopeType) {
  try {
    ComposerMessagePtr message = StartMessage(store);
    if (!message) return 0;
    message->SetWhoFrom(sender);
    message->SetType(1);
    platform::YieldProcessor();
    message->Header() =
        ComposeMessageHeader(message->GetMessageID(), sender, recipients, subject.c_str(), kAutoGenerated, replyTo);
    // The caller may hand over a source that is already open, which is then used as it is. Either
    // way it is not closed here.
    if (!body.IsOpen() && !body.Open(kOpenRead | kShareDenyWrite | kOpenBinary)) {
      message->Discard();
      return 0;
    }
    // An open source may have been read before; without the rewind the notice would lack the part
    // already consumed.
    body.SeekToBegin();
    char block[kBlock];
    for (;;) {
      const unsigned got = body.Read(block, kBlock);
      if (got == 0 || got == kDataSourceError) break;
      // After a failed write the partial message is dropped with its files, before anything is
      // added or queued.
      if (!message->Write(block, got)) {
        message->Discard();
        return 0;
      }
    }
    return AddAndQueue(store, *message, recipients, envelopeType);
  } catch (...) {
    return 0;
  }
}

// Turns plain strings into address and source types and leaves the rest to ComposeAndQueueMessage.
// The text source can be a local because the body is copied into the message before that call
// returns.
int SendTextMessage(IComposerStore& store, const std::string& recipients, const std::string& sender,
                    const std::string& subject, const std::string& body, int envelopeType) {
  try {
    CAddressArray list;
    list.AddInternetEmailAddress(recipients);
    CAddress from;
    from.SetInternetEmailAddress(sender, 1);
    CMemDataSource text(body);
    return ComposeAndQueueMessage(store, from, list, subject, text, nullptr, envelopeType);
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------- templates

int SendTemplateMessage(IComposerStore& store, const CAddress& sender, const CAddressArray& recipients,
                        CMessageTextReader& templateText, CMessageBox* box, CMessage* received,
                        const char* comment, bool skipAutoReplies, int envelopeType) {
  try {
    // The loop guard of every automatic answer.
    if (received != nullptr && skipAutoReplies && IsAutomatic(*received)) return 1;
    // The expansion works on the reader's own text, so the subject and the body must be fetched
    // after it.
    templateText.Expand(box, nullptr, received, &sender, &recipients, comment);
    // Opened before the message is started, so that a missing in-box leaves no new message to
    // clean up.
    std::unique_ptr<IEnvelopeQueue> queue = store.OpenQueue(nullptr);
    if (!queue) return 0;
    ComposerMessagePtr message = StartMessage(store);
    if (!message) return 0;
    // For a template "Away", line break, "Back on Monday", the subject is "Away" and the body
    // "Back on Monday".
    const std::string subject = templateText.GetFirstLine();
    message->SetWhoFrom(sender);
    message->Header() =
        ComposeMessageHeader(message->GetMessageID(), sender, recipients, subject.c_str(), kAutoReplied, nullptr);
    if (!WriteBody(*message, templateText.GetBody())) return 0;
    message->Close();
    NullSenderForAnswers(*message, envelopeType);
    // These are the steps of AddAndQueue with a queue that is already open. Neither a refused
    // message nor a failed envelope changes the result, so 1 is no proof that the answer was
    // queued.
    if (store.AddMessage(*message)) QueueAll(*queue, message->GetMessageID(), recipients, envelopeType);
    return 1;
  } catch (...) {
    return 0;
  }
}

// The loop guard sits in SendTemplateMessage, so the template file is read even when no answer
// goes out.
int SendTemplateFileMessage(IComposerStore& store, const CAddress& sender, const CAddressArray& recipients,
                            const std::string& templatePath, CMessageBox* box, CMessage* received,
                            const char* comment, bool skipAutoReplies, int envelopeType) {
  try {
    CMessageTextReader reader = CMessageTextReader::FromFile(templatePath);
    return SendTemplateMessage(store, sender, recipients, reader, box, received, comment, skipAutoReplies,
                               envelopeType);
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------- attachments

int BuildMessageWithAttachments(CMessage& message, const CAddress& sender, const CAddressArray& recipients,
                                const std::string& subject, const std::string& body,
                                const std::vector<std::string>& filePaths) {
  try {
    message.SetWhoFrom(sender);
    // The body file is created here, so the message must come fresh from NewComposerMessage and
    // not from StartMessage, which has already created it. A result of 0 does not discard the
    // message; what becomes of it is up to the caller.
    if (!message.Create()) return 0;
    message.Header() =
        ComposeMessageHeader(message.GetMessageID(), sender, recipients, subject.c_str(), kAutoReplied, nullptr);
    for (const std::string& path : filePaths) {
      if (!platform::FileExists(path)) return 0;
      CFileDataSource file(path, kBlock);
      const std::string name = file.GetName();
      if (message.AddAttachment(file, name.c_str(), kEncodingBase64, "Application/Octet-stream", "", "unknown",
                                "attachment", name.c_str()) != kMimeOk) {
        return 0;
      }
    }
    CMemDataSource text(body);
    if (message.AddMessageBodyText(text) != kMimeOk) return 0;
    // Encoding comes after the last part is added, because it joins the attachments and the text
    // into one multipart body. The length is set after that, since encoding changes the size.
    if (message.Encode("Multipart/Mixed") != kMimeOk) return 0;
    message.SetLength();
    return 1;
  } catch (...) {
    return 0;
  }
}

int SendMessageWithAttachments(IComposerStore& store, const std::string& recipients, const std::string& sender,
                               const std::string& subject, const std::string& body,
                               const std::vector<std::string>& filePaths, int envelopeType) {
  try {
    CAddressArray list;
    list.AddInternetEmailAddress(recipients);
    CAddress from;
    from.SetInternetEmailAddress(sender, 1);
    // StartMessage is not used because the build below calls Create itself. The build sets no
    // creation date, so that is done here.
    ComposerMessagePtr message = NewComposerMessage(store);
    if (!message) return 0;
    message->SetCreateDate(ComposerNowOleDate());
    // What was built goes out, even when an attachment failed.
    BuildMessageWithAttachments(*message, from, list, subject, body, filePaths);
    return AddAndQueue(store, *message, list, envelopeType);
  } catch (...) {
    return 0;
  }
}

int SendTemplateWithAttachments(IComposerStore& store, CMessageTextReader& templateText, const CAddress& sender,
                                const CAddressArray& recipients, const std::vector<std::string>& filePaths,
                                CMessageBox* box, CMessage* received, const char* comment, int envelopeType) {
  try {
    // Unlike SendTemplateMessage, this has no loop guard: the caller decides beforehand whether an
    // automatic message may get an answer. The subject and body are read after the expansion and
    // passed on as plain strings.
    templateText.Expand(box, nullptr, received, &sender, &recipients, comment);
    const std::string subject = templateText.GetFirstLine();
    const std::string body = templateText.GetBody();
    ComposerMessagePtr message = NewComposerMessage(store);
    if (!message) return 0;
    message->SetCreateDate(ComposerNowOleDate());
    BuildMessageWithAttachments(*message, sender, recipients, subject, body, filePaths);
    return AddAndQueue(store, *message, recipients, envelopeType);
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------- forwards and returns

ComposerMessagePtr ForwardAsAttachment(IComposerStore& store, const CAddress& sender,
                                       const CAddressArray& recipients, CHVDataSource& templateText,
                                       CMessage* received) {
  // Declared outside the try so that the catch can still reach the name.
  std::string tempPath;
  try {
    if (MakeTempFileName(tempPath) == 0) return ComposerMessagePtr(nullptr, ComposerRelease{&store});
    // Removes the exported copy on every way out of the try. It is declared before the message and
    // the attachment source, so those are destroyed first; on a platform that refuses to delete an
    // open file, such as Windows, the reverse order could leave the copy behind.
    struct RemoveOnExit {
      const std::string& path;
      ~RemoveOnExit() { platform::RemoveFile(path); }
    } remover{tempPath};

    ComposerMessagePtr message = StartMessage(store);
    if (!message) return message;
    message->SetWhoFrom(sender.GetInternetEmailAddress());
    CMessageTextReader reader(templateText);
    std::string subject = reader.GetFirstLine();
    // A subject of 1500 bytes is cut to 1024. The tail is not moved into the text, because the
    // first line is dropped whole below.
    if (subject.size() > kMaxForwardSubject) subject.resize(kMaxForwardSubject);
    std::string rest;
    reader.ReadAll(rest);
    // The text must not repeat the subject line, so it starts after the first line break. For
    // "Returned\r\nSee below" the break is at 8 and the text starts at 10; a template without a
    // line break gives an empty text.
    const std::size_t lineEnd = rest.find("\r\n");
    rest = lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 2);
    message->Header() =
        ComposeMessageHeader(message->GetMessageID(), sender, recipients, subject.c_str(), kAutoReplied, nullptr);
    // Without a received message the result is built from the template alone.
    if (received != nullptr) {
      // Decision: a received message that cannot be exported makes no
      // forward; one without the message it is about would mislead.
      if (!received->Export(tempPath)) {
        message->Discard();
        return ComposerMessagePtr(nullptr, ComposerRelease{&store});
      }
      CFileDataSource attachment(tempPath, kBlock);
      const std::string name = received->GetMessageIDAsStr() + ".eml";
      if (AttachReceivedMessage(*message, attachment, name) != kMimeOk) {
        message->Discard();
        return ComposerMessagePtr(nullptr, ComposerRelease{&store});
      }
    }
    CMemDataSource text(rest);
    // Encode needs the attachment and the text to be in place. The message already has files by
    // now, so a failure has to discard it and not just let the pointer go.
    if (message->AddMessageBodyText(text) != kMimeOk || message->Encode("Multipart/Mixed") != kMimeOk) {
      message->Discard();
      return ComposerMessagePtr(nullptr, ComposerRelease{&store});
    }
    // The message goes back neither closed nor added; the caller must close it before adding it,
    // as both callers here do.
    return message;
  } catch (...) {
    // Covers an exception thrown before the remover exists. If the remover has already run, this
    // second removal finds no file.
    if (!tempPath.empty()) platform::RemoveFile(tempPath);
    return ComposerMessagePtr(nullptr, ComposerRelease{&store});
  }
}

int SendTemplateWithForward(IComposerStore& store, CHVDataSource& templateText, const CAddress& sender,
                            const CAddressArray& recipients, CMessageBox* box, CMessage* received,
                            const char* comment, int envelopeType) {
  try {
    // The source is expanded in place, and the same source is then read by ForwardAsAttachment, so
    // the order cannot be swapped. The sender and the recipients are not offered to the expansion.
    ExpandTemplate(templateText, box, nullptr, received, nullptr, nullptr, comment);
    ComposerMessagePtr message = ForwardAsAttachment(store, sender, recipients, templateText, received);
    if (!message) return 0;
    return AddAndQueue(store, *message, recipients, envelopeType);
  } catch (...) {
    return 0;
  }
}

int SendFileMessage(IComposerStore& store, const std::string& templatePath, const CAddress& sender,
                    const CAddressArray& recipients, CMessageBox* box, CMessage* received, const char* comment,
                    int envelopeType) {
  try {
    // The reader has to be a named local, because its source is used throughout the next call. The
    // result of that call is not looked at, so callers cannot learn of a failure from the 1
    // returned.
    CMessageTextReader reader = CMessageTextReader::FromFile(templatePath);
    SendTemplateWithForward(store, reader.Source(), sender, recipients, box, received, comment, envelopeType);
  } catch (...) {
  }
  return 1;
}

int ReturnWithTemplate(CHVDataSource& templateText, IComposerStore& store, CMessageBox* box, CMessage& received,
                       const char* comment, const TemplateEnvelope* receivedEnvelope) {
  try {
    CAddress returnTo;
    // Decision: a message without an errors-to address or envelope sender
    // (the null sender) is never answered; there is nobody to return it to.
    const std::string to = received.GetErrorsTo();
    // The empty-box test covers an address that is accepted but names nobody. Both tests come
    // before the expansion, so the template stays untouched and no message is created when there
    // is no return to make.
    if (!returnTo.SetInternetEmailAddress(to, 0) || returnTo.GetBox().empty()) return 0;
    CAddressArray recipients;
    recipients.Add(returnTo);
    ExpandTemplate(templateText, box, receivedEnvelope, &received, nullptr, nullptr, comment);
    // Takes a copy of the box's address, so that both cases give a value that lives as long as
    // this call.
    const CAddress sender = box != nullptr ? *box->GetAddress() : PostmasterAddress();
    ComposerMessagePtr message = ForwardAsAttachment(store, sender, recipients, templateText, &received);
    if (!message) return 0;
    std::unique_ptr<IEnvelopeQueue> queue = store.OpenQueue(nullptr);
    if (!queue) return 0;
    // The same order as in AddAndQueue, for a single recipient: close, add, then the envelope. The
    // type is ordinary mail, so the sender set by ForwardAsAttachment is kept.
    message->Close();
    if (!store.AddMessage(*message)) return 0;
    return queue->Add(recipients[0], message->GetMessageID(), kEnvelopeTypeMail, std::string());
  } catch (...) {
    return 0;
  }
}

int ForwardAsAttachmentFromFile(const std::string& templatePath, IComposerStore& store, CMessageBox* box,
                                CMessage& received, const char* comment, const TemplateEnvelope* receivedEnvelope) {
  try {
    // The reader must outlive the use of its source, as in SendFileMessage; here the result is
    // passed on to the caller.
    CMessageTextReader reader = CMessageTextReader::FromFile(templatePath);
    return ReturnWithTemplate(reader.Source(), store, box, received, comment, receivedEnvelope);
  } catch (...) {
    return 0;
  }
}

int CopyMessageBody(CMessage& from, CMessage& to) {
  if (!from.Open()) return 0;
  // The message may have been read before, and the copy has to begin at its first byte.
  from.SeekToBegin();
  char block[kBlock];
  bool copied = true;
  // With full reads, a body of 10000 bytes arrives as 4096, 4096 and 1808 bytes, and a read of 0
  // ends the loop. Failures leave by break and not by return, so that the close below is still
  // reached.
  for (;;) {
    const unsigned got = from.Read(block, kBlock);
    if (got == 0) break;
    if (got == kDataSourceError || !to.Write(block, got)) {
      copied = false;
      break;
    }
    // Gives other threads a turn between the blocks of a long copy.
    platform::YieldProcessor();
  }
  from.Close(false);  // read only: nothing to sync
  // After a 0 the target may hold the first part of the body, so the caller has to discard it. The
  // target is left open in both cases; AddAndQueue closes it.
  return copied ? 1 : 0;
}

int CopyMessageToNew(IComposerStore& store, CMessage& received, const CAddress& newSender,
                     const CAddressArray& recipients, const std::string& trace) {
  try {
    ComposerMessagePtr message = StartMessage(store);
    if (!message) return 0;
    // The header is taken over and not composed, so its From field stays as received. The new
    // sender goes to the message's own sender value and not into the header text.
    message->Header() = received.Header().GetEnvelope();
    message->SetWhoFrom(newSender.GetInternetEmailAddress());
    if (!CopyMessageBody(received, *message)) {
      message->Discard();
      return 0;
    }
    // The trace lines travel with the envelopes, so the stored copy keeps the received text
    // unchanged.
    return AddAndQueue(store, *message, recipients, kEnvelopeTypeForward, trace);
  } catch (...) {
    return 0;
  }
}

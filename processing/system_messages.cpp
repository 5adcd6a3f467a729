// processing/system_messages.cpp - composing notices: the fixed header, the
// text from a template or a string, attachments, forwards, returns and the
// in-box envelopes.
#include "processing/system_messages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/host_utils.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "processing/message_text_reader.h"
#include "store/address.h"
#include "store/data_source.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_hdr.h"

namespace {

constexpr unsigned kBlock = 4096;
constexpr std::size_t kMaxForwardSubject = 1024;
// A return's envelope keeps the type the store gives a new one.
constexpr int kEnvelopeStoreDefault = 0;

std::mutex g_clockMutex;  // guards g_clock
std::function<std::int64_t()> g_clock;

std::int64_t Now() {
  {
    std::scoped_lock guard(g_clockMutex);
    if (g_clock) return g_clock();
  }
  return platform::UnixTimeNow();
}

double OleNow() {
  double date = 0;
  platform::OleDateFromUnixTime(Now(), date);
  return date;
}

// The value fit for one header line: no CR, LF or NUL of its own.
std::string HeaderSafe(const std::string& value) {
  std::string text = HeaderValueOneLine(value);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

// "Display Name" <box@domain>, or <box@domain> without a name.
std::string FullAddress(const CAddress& address) {
  if (address.GetName().empty()) return HeaderSafe("<" + address.GetInternetEmailAddress() + ">");
  return HeaderSafe(address.GetInternetEmailAddressFull(1));
}

// A new message of the store with its body file created and dated now.
ComposerMessagePtr StartMessage(IComposerStore& store) {
  ComposerMessagePtr message = NewComposerMessage(store);
  if (!message) return message;
  if (!message->Create()) return ComposerMessagePtr(nullptr, ComposerRelease{&store});
  message->SetCreateDate(OleNow());
  return message;
}

// Writes the text as the body; on failure the message's files go.
bool WriteBody(CMessage& message, const std::string& text) {
  if (text.empty() || message.Write(text.data(), static_cast<unsigned>(text.size()))) return true;
  message.DeleteFile();
  return false;
}

int QueueAll(IEnvelopeQueue& queue, double messageId, const CAddressArray& recipients, int envelopeType) {
  int result = 1;
  for (int i = 0; i < recipients.GetCount(); ++i) {
    if (!queue.Add(recipients[i], messageId, envelopeType)) result = 0;
  }
  return result;
}

// Closes the message, adds it and queues it; 1 when added and queued.
int AddAndQueue(IComposerStore& store, CMessage& message, const CAddressArray& recipients, int envelopeType) {
  message.Close();
  if (!store.AddMessage(message)) return 0;
  return QueueMessageToRecipients(store, message, recipients, envelopeType);
}

CAddress PostmasterAddress() {
  const CServerAddress& postmaster = GetPostmasterCAddress();
  CAddress address;
  address.SetAddress(postmaster.m_box.c_str(), postmaster.m_domain.c_str(), postmaster.m_displayName.c_str());
  return address;
}

bool IsAutomatic(CMessage& message) { return message.IsAutoreply() || message.IsAutoSubmitted(); }

}  // namespace

// ---------------------------------------------------------------- header

void SetComposerClock(std::function<std::int64_t()> clock) {
  std::scoped_lock guard(g_clockMutex);
  g_clock = std::move(clock);
}

std::string FormatRfc822Date() { return FormatRfc822Date(Now()); }

std::string FormatRfc822Date(std::int64_t unixTime) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  double date = 0;
  platform::DateTimeParts local;
  if (!platform::OleDateFromUnixTime(unixTime, date) || !platform::OleDateToParts(date, local)) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[local.dayOfWeek % 7], local.day,
                kMonths[(local.month + 11) % 12], local.year, local.hour, local.minute, local.second,
                platform::FormatUtcOffset(platform::UtcOffsetMinutes(unixTime)).c_str());
  return text;
}

std::string AddDateHeader() { return "Date: " + FormatRfc822Date() + "\r\n"; }

std::string ComposeMessageHeader(double messageId, const CAddress& sender, const CAddressArray& recipients,
                                 const char* subject, int autoSubmitted, const CAddress* replyTo) {
  std::string header = AddDateHeader();
  header += "From: " + FullAddress(sender) + "\r\n";
  if (replyTo != nullptr) header += "Reply-To: " + FullAddress(*replyTo) + "\r\n";
  header += "Subject: " + HeaderSafe(subject != nullptr ? subject : "") + "\r\n";
  header += "To: ";
  for (int i = 0; i < recipients.GetCount(); ++i) {
    if (i > 0) header += ", ";
    header += FullAddress(recipients[i]);
  }
  header += "\r\n";
  if (autoSubmitted == kAutoReplied) header += "Auto-Submitted: auto-replied\r\n";
  if (autoSubmitted == kAutoGenerated) header += "Auto-Submitted: auto-generated\r\n";
  std::string domain;
  GetPrimaryDomain(domain);
  char id[32];
  std::snprintf(id, sizeof id, "%07" PRIX64, static_cast<std::uint64_t>(static_cast<std::int64_t>(messageId)));
  header += "Message-ID: <" + std::string(id) + "@" + HeaderSafe(domain) + ">\r\n";
  header += "X-Mailer: Orlendo Tesmar " + HeaderSafe(GetProgramVersionText()) + "\r\n";
  header += "\r\n";
  return header;
}

// ---------------------------------------------------------------- queueing

int QueueMessageToRecipients(IComposerStore& store, CMessage& stored, const CAddressArray& recipients,
                             int envelopeType) {
  std::unique_ptr<IEnvelopeQueue> queue = store.OpenQueue(nullptr);
  if (!queue) return 0;
  return QueueAll(*queue, stored.GetMessageID(), recipients, envelopeType);
}

int QueueMessageAsNotice(IComposerStore& store, const CAddressArray& recipients, CMessage& stored) {
  return QueueMessageToRecipients(store, stored, recipients, kEnvelopeForward);
}

int ComposeAndQueueMessage(IComposerStore& store, const CAddress& sender, const CAddressArray& recipients,
                           const std::string& subject, CHVDataSource& body, const CAddress* replyTo,
                           int envelopeType) {
  try {
    ComposerMessagePtr message = StartMessage(store);
    if (!message) return 0;
    message->SetWhoFrom(sender);
    message->SetType(1);
    std::this_thread::yield();
    message->Header() =
        ComposeMessageHeader(message->GetMessageID(), sender, recipients, subject.c_str(), kAutoGenerated, replyTo);
    if (!body.IsOpen() && !body.Open(kOpenRead | kShareDenyWrite | kOpenBinary)) {
      message->DeleteFile();
      return 0;
    }
    body.SeekToBegin();
    char block[kBlock];
    for (;;) {
      const unsigned got = body.Read(block, kBlock);
      if (got == 0 || got == kDataSourceError) break;
      if (!message->Write(block, got)) {
        message->DeleteFile();
        return 0;
      }
    }
    return AddAndQueue(store, *message, recipients, envelopeType);
  } catch (...) {
    return 0;
  }
}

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
    templateText.Expand(box, nullptr, received, &sender, &recipients, comment);
    std::unique_ptr<IEnvelopeQueue> queue = store.OpenQueue(nullptr);
    if (!queue) return 0;
    ComposerMessagePtr message = StartMessage(store);
    if (!message) return 0;
    const std::string subject = templateText.GetFirstLine();
    message->SetWhoFrom(sender);
    message->Header() =
        ComposeMessageHeader(message->GetMessageID(), sender, recipients, subject.c_str(), kAutoReplied, nullptr);
    if (!WriteBody(*message, templateText.GetBody())) return 0;
    message->Close();
    if (store.AddMessage(*message)) QueueAll(*queue, message->GetMessageID(), recipients, envelopeType);
    return 1;
  } catch (...) {
    return 0;
  }
}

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
    if (message.Encode("Multipart/Mixed") != kMimeOk) return 0;
    message.SetLength();
    return 1;
  } catch (...) {
    return 0;
  }
}

int SendMessageWithAttachments(IComposerStore& store, const std::string& recipients, const std::string& sender,
                               const std::string& subject, const std::string& body, const std::string& filePath,
                               int envelopeType) {
  try {
    CAddressArray list;
    list.AddInternetEmailAddress(recipients);
    CAddress from;
    from.SetInternetEmailAddress(sender, 1);
    ComposerMessagePtr message = NewComposerMessage(store);
    if (!message) return 0;
    message->SetCreateDate(OleNow());
    // What was built goes out, even when an attachment failed.
    BuildMessageWithAttachments(*message, from, list, subject, body, {filePath});
    return AddAndQueue(store, *message, list, envelopeType);
  } catch (...) {
    return 0;
  }
}

int SendTemplateWithAttachments(IComposerStore& store, CMessageTextReader& templateText, const CAddress& sender,
                                const CAddressArray& recipients, const std::string& filePath, CMessageBox* box,
                                CMessage* received, const char* comment, int envelopeType) {
  try {
    templateText.Expand(box, nullptr, received, &sender, &recipients, comment);
    const std::string subject = templateText.GetFirstLine();
    const std::string body = templateText.GetBody();
    ComposerMessagePtr message = NewComposerMessage(store);
    if (!message) return 0;
    message->SetCreateDate(OleNow());
    BuildMessageWithAttachments(*message, sender, recipients, subject, body, {filePath});
    return AddAndQueue(store, *message, recipients, envelopeType);
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------- forwards and returns

ComposerMessagePtr ForwardAsAttachment(IComposerStore& store, const CAddress& sender,
                                       const CAddressArray& recipients, CHVDataSource& templateText,
                                       CMessage* received) {
  std::string tempPath;
  try {
    if (MakeTempFileName(tempPath) == 0) return ComposerMessagePtr(nullptr, ComposerRelease{&store});
    struct RemoveOnExit {
      const std::string& path;
      ~RemoveOnExit() { platform::RemoveFile(path); }
    } remover{tempPath};

    ComposerMessagePtr message = StartMessage(store);
    if (!message) return message;
    message->SetWhoFrom(sender.GetInternetEmailAddress());
    CMessageTextReader reader(templateText);
    std::string subject = reader.GetFirstLine();
    if (subject.size() > kMaxForwardSubject) subject.resize(kMaxForwardSubject);
    std::string rest;
    reader.ReadAll(rest);
    const std::size_t lineEnd = rest.find("\r\n");
    rest = lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 2);
    message->Header() =
        ComposeMessageHeader(message->GetMessageID(), sender, recipients, subject.c_str(), kAutoReplied, nullptr);
    if (received != nullptr) {
      // Decision: a received message that cannot be exported makes no
      // forward; one without the message it is about would mislead.
      if (!received->Export(tempPath)) {
        message->DeleteFile();
        return ComposerMessagePtr(nullptr, ComposerRelease{&store});
      }
      CFileDataSource attachment(tempPath, kBlock);
      const std::string name = received->GetMessageIDAsStr() + ".eml";
      if (message->AddAttachment(attachment, name.c_str(), kEncoding7Bit, "message/rfc822", "", "", "attachment",
                                 nullptr) != kMimeOk) {
        message->DeleteFile();
        return ComposerMessagePtr(nullptr, ComposerRelease{&store});
      }
    }
    CMemDataSource text(rest);
    if (message->AddMessageBodyText(text) != kMimeOk || message->Encode("Multipart/Mixed") != kMimeOk) {
      message->DeleteFile();
      return ComposerMessagePtr(nullptr, ComposerRelease{&store});
    }
    return message;
  } catch (...) {
    if (!tempPath.empty()) platform::RemoveFile(tempPath);
    return ComposerMessagePtr(nullptr, ComposerRelease{&store});
  }
}

int SendTemplateWithForward(IComposerStore& store, CHVDataSource& templateText, const CAddress& sender,
                            const CAddressArray& recipients, CMessageBox* box, CMessage* received,
                            const char* comment, int envelopeType) {
  try {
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
    if (!returnTo.SetInternetEmailAddress(to, 0) || returnTo.GetBox().empty()) return 0;
    CAddressArray recipients;
    recipients.Add(returnTo);
    ExpandTemplate(templateText, box, receivedEnvelope, &received, nullptr, nullptr, comment);
    const CAddress sender = box != nullptr ? *box->GetAddress() : PostmasterAddress();
    ComposerMessagePtr message = ForwardAsAttachment(store, sender, recipients, templateText, &received);
    if (!message) return 0;
    std::unique_ptr<IEnvelopeQueue> queue = store.OpenQueue(nullptr);
    if (!queue) return 0;
    message->Close();
    if (!store.AddMessage(*message)) return 0;
    return queue->Add(recipients[0], message->GetMessageID(), kEnvelopeStoreDefault);
  } catch (...) {
    return 0;
  }
}

int ForwardAsAttachmentFromFile(const std::string& templatePath, IComposerStore& store, CMessageBox* box,
                                CMessage& received, const char* comment, const TemplateEnvelope* receivedEnvelope) {
  try {
    CMessageTextReader reader = CMessageTextReader::FromFile(templatePath);
    return ReturnWithTemplate(reader.Source(), store, box, received, comment, receivedEnvelope);
  } catch (...) {
    return 0;
  }
}

int CopyMessageToNew(IComposerStore& store, CMessage& received, const CAddress& newSender,
                     const CAddressArray& recipients) {
  try {
    ComposerMessagePtr message = StartMessage(store);
    if (!message) return 0;
    if (!received.Open()) {
      message->DeleteFile();
      return 0;
    }
    message->Header() = received.Header().GetEnvelope();
    message->SetWhoFrom(newSender.GetInternetEmailAddress());
    received.SeekToBegin();
    char block[kBlock];
    bool isWritten = true;
    for (;;) {
      const unsigned got = received.Read(block, kBlock);
      if (got == 0 || got == kDataSourceError) break;
      if (!message->Write(block, got)) {
        isWritten = false;
        break;
      }
      std::this_thread::yield();
    }
    received.Close();
    if (!isWritten) {
      message->DeleteFile();
      return 0;
    }
    return AddAndQueue(store, *message, recipients, kEnvelopeForward);
  } catch (...) {
    return 0;
  }
}

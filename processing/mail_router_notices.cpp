// processing/mail_router_notices.cpp - the router's notices: template
// notices carrying the message (through the composer), delivery status
// notifications (through the notification writer), auto-replies and the
// pick-up import.
#include <memory>
#include <string>

#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "processing/mail_router.h"
#include "processing/message_text_reader.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "protocols/deferral_replies.h"
#include "protocols/dsn.h"
#include "store/address.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"

namespace {

// Builds the router's notices behind the IRouterNotices interface and wires them into the server.
// RegisterMailRouter is the way in: it hands the notification writer a callback that fills in
// templates, then sets a factory whose routers each own a new notices object. That object has no
// fields, so a call works from the store, box, envelope and message passed to it, and each notice
// reads its template anew. The sending methods return the result of the function that did the
// sending.
CAddress ServerAddress(const CServerAddress& from) {
  CAddress address;
  address.SetInternetEmailAddress(from.Address(), 0);
  address.SetName(from.m_displayName);
  return address;
}

class CRouterNotices : public IRouterNotices {
 public:
  // Zero from either branch counts as not sent: it goes back to the caller and no log line is
  // written. Only the sender's branch passes on the envelope's details, in about; the postmaster's
  // names the mail daemon as author.
  int ForwardNotice(CMessageStore& store, const std::string& templateName, CMessageBox* box, CMessage& message,
                    const std::string& text, CMessageEnvelope& envelope, bool toPostmaster) override {
    CMessageTextReader reader = ReadProgramTemplate(templateName);
    CStoreComposer composer(store);
    const TemplateEnvelope about = TemplateEnvelopeOf(envelope);
    int sent = 0;
    if (!toPostmaster) {
      sent = ReturnWithTemplate(reader.Source(), composer, box, message, text.c_str(), &about);
    } else {
      CAddressArray recipients;
      recipients.Add(ServerAddress(GetPostmasterCAddress()));
      sent = SendTemplateWithForward(composer, reader.Source(), ServerAddress(GetMailDaemonCAddress()), recipients,
                                     box, &message, text.c_str(), kEnvelopeTypeServerNotice);
    }
    if (sent != 0) {
      LogWrite(kLogEvent, MessageTrailLine(message.GetMessageIDAsStr(),
                                           "notice " + templateName + " sent to " +
                                               (toPostmaster ? "the postmaster" : "its sender")));
    }
    return sent;
  }

  // Reports on exactly one recipient, the envelope's own, so the envelope must have an address. A
  // delay is written as action delayed with status 4.3.0, a final failure as failed with 5.3.0.
  int SendDsn(CMessageStore& store, const std::string& templateName, CMessageEnvelope& envelope, CMessage& message,
              const std::string& text, bool isDelay) override {
    CDsnRecipient recipient;
    recipient.m_address = *envelope.GetAddress();
    recipient.m_messageId = envelope.GetMessageID();
    // The sentence is the notice's lead text; as the recipient's text too
    // it would be stated twice.
    recipient.m_action = isDelay ? kDsnActionDelayed : kDsnActionFailed;
    // The remote host's last reply, when a delivery attempt of this run of
    // the server was deferred by one.
    const std::string address = envelope.GetAddress()->GetInternetEmailAddress();
    recipient.m_diagnostic = DeferralReply(recipient.m_messageId, address);
    // The reply has been copied into the recipient by now. A delay keeps the stored one, since
    // later attempts and a final notice may still follow; a failure ends the matter.
    if (!isDelay) ForgetDeferralReply(recipient.m_messageId, address);
    if (isDelay) {
      recipient.SetStatus(4, 3, 0);
    } else {
      recipient.SetStatus(5, 3, 0);
    }
    const CDsnRecipientList recipients{recipient};
    CMessageTextReader reader = ReadProgramTemplate(templateName);
    std::string templateText;
    reader.ReadAll(templateText);
    return WriteDsnReport(templateText, recipients, &store, &message, text.c_str(), nullptr);
  }

  // The reply goes to the message's reply address and names the box itself as sender, so the box
  // must have an address.
  int SendAutoReply(CMessageStore& store, CMessageBox& box, CMessageEnvelope& envelope, CMessage& message) override {
    CMessageTextReader reader(box.GetAutoReplyTemplate());
    CAddressArray recipients;
    recipients.AddInternetEmailAddress(message.GetInternetReplyTo());
    CAddress sender = *box.GetAddress();
    return SendTemplateMessage(&store, sender, recipients, reader, &box, &envelope, nullptr, false,
                               kEnvelopeTypeAutoReply);
  }

  // The leading :: is needed: inside the class the plain name finds this method, which hides the
  // global function.
  void ImportMessageFiles(CMessageStore& store, const std::string& folder) override {
    ::ImportMessageFiles(&store, folder, nullptr);
  }
};

}  // namespace

std::unique_ptr<IRouterNotices> MakeRouterNotices() { return std::make_unique<CRouterNotices>(); }

void InstallDsnComposer() {
  DsnComposer composer;
  // text is both input and output: the reader is built on the template, and ReadAll replaces it
  // with the result, so it must come last. The lambda captures nothing and can outlive this
  // function.
  composer.expandTemplate = [](std::string& text, CMessage* message, const CAddress& sender,
                               const CAddressArray& recipients, const std::string& reason) {
    CMessageTextReader reader(text);
    reader.Expand(nullptr, nullptr, message, &sender, &recipients, reason.c_str());
    reader.Transform(recipients);
    reader.ReadAll(text);
  };
  SetDsnComposer(std::move(composer));
}

// Call this before a router is asked for. The composer goes in first, so a router made by the
// factory finds it in place.
void RegisterMailRouter() {
  InstallDsnComposer();
  SetMailRouterFactory(
      []() -> std::unique_ptr<IMailRouter> { return std::make_unique<CMailRouter>(MakeRouterNotices()); });
}

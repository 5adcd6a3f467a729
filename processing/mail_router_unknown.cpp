// processing/mail_router_unknown.cpp - mail for names a local domain has no
// box for, bound for the domain's postmaster box or its undeliverable box:
// one copy of a message reaches such a box however many of its recipients
// were unknown, the unknown names in its "X-Unknown-Recipients" field and
// in the log.
#include <string>
#include <vector>

#include "core/server_log.h"
#include "processing/mail_router.h"
#include "processing/system_messages.h"
#include "store/box_types.h"
#include "store/envelope_codes.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_commit.h"
#include "store/store_hold.h"

namespace {

constexpr size_t kFoldAt = 76;

// "X-Unknown-Recipients: a@x.org, b@x.org" with CR LF, folded before a
// name that would pass the usual line length.
std::string UnknownNamesField(const std::vector<std::string>& names) {
  std::string field = "X-Unknown-Recipients:";
  size_t lineStart = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string item = names[i] + (i + 1 < names.size() ? "," : "");
    if (field.size() - lineStart + 1 + item.size() > kFoldAt && field.size() - lineStart > 22) {
      field += "\r\n";
      lineStart = field.size();
    }
    field += " " + item;
  }
  return field + "\r\n";
}

}  // namespace

CMailRouter::Outcome CMailRouter::MoveToBoxOrPostmaster(CMessageBox* box, CMessageDomain& domain,
                                                        CMessageEnvelope& envelope) {
  StoreHold<CMessageBox> postmaster(m_store.get(), box == nullptr ? domain.FindBox("postmaster") : nullptr);
  CMessageBox* target = box != nullptr ? box : postmaster.get();
  if (target == nullptr) {
    LogWrite(kLogError, "Domain " + domain.GetName() + " has no postmaster box; " + envelope.GetInternetEmailAddress() +
                    " stays in the in-box");
    return Outcome::Stays;
  }
  // Decision: the envelope waits in the in-box until the walk of new mail
  // ends; then the message's envelopes for unknown names bound for this box
  // become one copy in it (a message to a thousand unknown names is one
  // message for the postmaster, not a thousand). Each envelope has had its
  // scans and rules like any other.
  m_unknownNames[{envelope.GetMessageID(), target->GetID()}].push_back(envelope.GetFolderUID());
  return Outcome::Stays;
}

void CMailRouter::DeliverUnknownNames(CMessageBox& inBox) {
  UnknownNames all;
  all.swap(m_unknownNames);
  for (const auto& [key, uids] : all) {
    // A stop leaves them in the in-box for the next start's pass.
    if (IsServerStopping()) return;
    if (m_unsettled.count(key.first) != 0) continue;
    PassRouteGate();
    DeliverUnknownNames(inBox, key.first, key.second, uids);
  }
}

// Decision: the box gets a copy of the message with the field of unknown
// names first, stored as a message of its own before any of the envelopes
// leaves the in-box: the field never shows in the copies of the message's
// other recipients, the message's own files are never rewritten (a header
// rewritten in place is lost whole to a power cut), and a crash between
// the two leaves the envelopes for the next pass, which makes the copy
// again (a second copy, nothing lost).
bool CMailRouter::DeliverUnknownNames(CMessageBox& inBox, double messageId, double boxId,
                                      const std::vector<unsigned long>& uids) {
  CMessageStore& store = *m_store;
  std::vector<StoreHold<CMessageEnvelope>> envelopes;
  std::vector<std::string> addresses;
  for (unsigned long uid : uids) {
    StoreHold<CMessageEnvelope> envelope(&store, inBox.FindEnvelope(uid));
    if (!envelope || envelope->GetMessageID() != messageId || envelope->GetState() != kEnvelopeStateNew) continue;
    addresses.push_back(envelope->GetInternetEmailAddress());
    envelopes.push_back(std::move(envelope));
  }
  if (envelopes.empty()) return true;
  const std::string messageText = envelopes[0]->GetMessageIDAsStr();
  StoreHold<CMessageBox> target(&store, store.FindBox(boxId));
  StoreHold<CMessage> message(&store, store.FindMessage(messageId));
  if (!target || !message) {
    // The next pass routes them again (a message gone: their envelopes go).
    LogWrite(kLogError, "The mail of message " + messageText + " for unknown names stays in the in-box: its " +
                            (target ? "message" : "target box") + " is gone");
    return false;
  }
  StoreHold<CMessageFolder> inboxFolder = DeliveryFolder(*target);
  CMessageFolder* folder = inboxFolder ? inboxFolder.get() : target.get();
  const std::string into = target->GetInternetEmailAddress();
  auto keep = [&](const std::string& why) {
    LogWrite(kLogError, "The copy of message " + messageText + " for " + into + " cannot be made (" + why +
                            "); its " + std::to_string(envelopes.size()) + " envelope(s) stay in the in-box");
    return false;
  };

  CStoreCommit commit(&store);
  StoreHold<CMessage> copy(&store, store.NewMessage());
  if (!copy || !copy->Create()) return keep("no new message");
  copy->Header() = UnknownNamesField(addresses) + message->Header().GetEnvelope();
  copy->SetWhoFrom(message->GetWhoFrom());
  copy->SetErrorsTo(message->ReturnErrorsTo());
  copy->SetCreateDate(message->GetCreateDate());
  if (!CopyMessageBody(*message, *copy)) {
    copy->Discard();
    return keep("its text cannot be copied");
  }
  copy->Close(false);  // the store syncs the files as it adds them
  if (!store.AddMessage(copy.get())) {
    copy->Discard();
    return keep("the store refused it");
  }
  CMessageEnvelope delivered(*envelopes[0]);
  delivered.SetRecordNumber(-1);
  delivered.AttachMessage(copy.get());
  if (!folder->AddEnvelope(&delivered)) {
    static_cast<void>(store.DeleteMessage(copy.get()));
    return keep("no envelope in the box");
  }
  if (!commit.Sync()) {
    static_cast<void>(folder->DeleteEnvelope(&delivered));
    return keep("it cannot be written to the disk");
  }
  for (StoreHold<CMessageEnvelope>& envelope : envelopes) {
    LogWrite(kLogEvent, MessageTrailLine(messageText, "<" + envelope->GetInternetEmailAddress() +
                                                          "> has no box here, in the copy " +
                                                          copy->GetMessageIDAsStr() + " for " + into));
    if (!inBox.DeleteEnvelope(envelope.get())) {
      LogWrite(kLogError, "Envelope " + messageText + " for " + envelope->GetInternetEmailAddress() +
                              " could not be removed from the in-box after its copy was made");
    }
  }
  LogWrite(kLogEvent, MessageTrailLine(copy->GetMessageIDAsStr(),
                                       "a copy of " + messageText + " for " + std::to_string(addresses.size()) +
                                           " unknown name(s), routed to " +
                                           (target->GetType() == kBoxTypePostmaster ? "the postmaster box " : "box ") +
                                           into));
  if (target->GetAutoReplyStatus() != 0 && target->GetType() != kBoxTypeInfoServer) {
    SendAutoReply(target.get(), &delivered);
  }
  return true;
}

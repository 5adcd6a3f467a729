// processing/store_composer.cpp - the composer's view of the message store.
#include "processing/store_composer.h"

#include "core/server_log.h"
#include "core/settings.h"
#include "processing/message_pickup.h"
#include "processing/message_text_reader.h"
#include "processing/system_messages.h"
#include "protocols/notice_templates.h"
#include "store/address.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_commit.h"
#include "store/store_hold.h"

namespace {

// The in-box (or a box) and one envelope object reused for every recipient.
// The in-box is held by the queue; a caller's box stays the caller's.
class CStoreEnvelopeQueue : public IEnvelopeQueue {
 public:
  // folder is either the caller's box, with inBox empty, or the box that inBox holds. Having the
  // hold as a member keeps the in-box until the queue goes, so m_folder stays valid between calls
  // of Add.
  CStoreEnvelopeQueue(CMessageBox* folder, StoreHold<CMessageBox> inBox, StoreHold<CMessageEnvelope> envelope)
      : m_folder(folder), m_inBox(std::move(inBox)), m_envelope(std::move(envelope)) {}

  int Add(const CAddress& recipient, double messageId, int envelopeType, const std::string& trace) override {
    // The one object still carries the recipient before, so address, type, message id and trace
    // are all set anew on each call.
    m_envelope->SetAddress(recipient);
    m_envelope->SetType(static_cast<unsigned>(envelopeType));
    m_envelope->SetMessageID(messageId);
    m_envelope->SetExtraHeader(trace);
    return m_folder->AddEnvelope(m_envelope.get());
  }

 private:
  CMessageBox* m_folder;
  StoreHold<CMessageBox> m_inBox;
  StoreHold<CMessageEnvelope> m_envelope;
};

// The server's store and its composer, released together.
class COwnedStoreComposer : public IComposerStore {
 public:
  explicit COwnedStoreComposer(StoreRootHold store) : m_store(std::move(store)), m_composer(*m_store) {}

  CMessage* NewMessage() override { return m_composer.NewMessage(); }
  int AddMessage(CMessage& message) override { return m_composer.AddMessage(message); }
  void ReleaseMessage(CMessage* message) override { m_composer.ReleaseMessage(message); }
  std::unique_ptr<IEnvelopeQueue> OpenQueue(CMessageBox* target) override { return m_composer.OpenQueue(target); }
  bool IsInBox(CMessageBox* box) override { return m_composer.IsInBox(box); }
  int StoreAndQueue(CMessage& message, CMessageBox* target, const std::vector<CAddress>& recipients) override {
    return m_composer.StoreAndQueue(message, target, recipients);
  }
  bool FindQueuedAddresses(double id, std::vector<std::string>& addresses) override {
    return m_composer.FindQueuedAddresses(id, addresses);
  }

 private:
  // Must stay declared before m_composer, which keeps a reference to the store: members are built
  // in this order and destroyed in reverse, so the composer is gone before the store is released.
  StoreRootHold m_store;
  CStoreComposer m_composer;
};

// The received envelope's message (none without an envelope), given back
// to the envelope on every way out.
StoreHold<CMessage> EnvelopeMessage(CMessageEnvelope* envelope) {
  if (envelope == nullptr) return {};
  // The first argument is the object that takes the message back: here the envelope it came from,
  // not the store as in the other holds.
  return StoreHold<CMessage>(envelope, envelope->GetMessageA());
}

}  // namespace

CMessage* CStoreComposer::NewMessage() { return m_store.NewMessage(); }

int CStoreComposer::AddMessage(CMessage& message) { return m_store.AddMessage(&message); }

void CStoreComposer::ReleaseMessage(CMessage* message) { m_store.ReleaseMessage(message); }

std::unique_ptr<IEnvelopeQueue> CStoreComposer::OpenQueue(CMessageBox* target) {
  StoreHold<CMessageBox> inBox(&m_store, target == nullptr ? m_store.GetInBox() : nullptr);
  // The pointer is taken before the hold moves into the queue below, since a moved-from hold may
  // no longer give it. A given target wins, and the in-box is then not fetched at all.
  CMessageBox* folder = target != nullptr ? target : inBox.get();
  if (folder == nullptr) return nullptr;
  StoreHold<CMessageEnvelope> envelope(&m_store, m_store.NewEnvelope());
  if (!envelope) return nullptr;
  return std::make_unique<CStoreEnvelopeQueue>(folder, std::move(inBox), std::move(envelope));
}

// The leading :: picks the free function; without it the name would mean this method, which would
// call itself without end.
bool CStoreComposer::IsInBox(CMessageBox* box) { return ::IsInBox(box) != 0; }

// Stores the message and its envelopes as one unit. Recipients, box and envelope object are
// checked before anything is written; then come the message row, the envelope copies and the sync,
// and 1 is returned only when all three have worked. After a failure past the row, the envelopes
// and the message are deleted again.
int CStoreComposer::StoreAndQueue(CMessage& message, CMessageBox* target, const std::vector<CAddress>& recipients) {
  if (recipients.empty()) return 0;
  StoreHold<CMessageBox> inBox(&m_store, target == nullptr ? m_store.GetInBox() : nullptr);
  CMessageBox* folder = target != nullptr ? target : inBox.get();
  if (folder == nullptr) {
    LogWrite(kLogError, "The store has no in-box: message " + message.GetMessageIDAsStr() + " is not stored");
    return 0;
  }
  StoreHold<CMessageEnvelope> like(&m_store, m_store.NewEnvelope());
  if (!like) return 0;
  // The message's files reach the disk before its row names them (AddMessage
  // syncs them), its row and envelopes together at the commit's sync.
  CStoreCommit commit(&m_store);
  if (!m_store.AddMessage(&message)) {
    LogWrite(kLogError, "The store refused message " + message.GetMessageIDAsStr());
    return 0;
  }
  // The pattern envelope carries the message id and type that the copies share; the addresses come
  // from the recipients.
  like->SetMessageID(message.GetMessageID());
  like->SetType(0);
  const int added = folder->AddEnvelopeCopies(*like, recipients);
  // Sync runs only when the counts agree. With 3 recipients and 2 envelopes added the test fails
  // before the sync, and the code below takes the message and both envelopes back.
  if (added == static_cast<int>(recipients.size()) && commit.Sync()) return 1;
  LogWrite(kLogError, "Message " + message.GetMessageIDAsStr() + " and its " + std::to_string(recipients.size()) +
                          " envelope(s) could not be stored (" + std::to_string(added) +
                          " envelope(s) added); it is taken back");
  // Whole or not at all: the caller tries the message again later.
  StoreHold<CMessageEnvelope> walk(&m_store, m_store.GetFirstEnvelope(&message));
  // The envelope is deleted and the same object then moved on, so one hold serves the whole loop.
  // The first failed deletion ends it, yet DeleteMessage is still tried.
  while (walk) {
    if (!folder->DeleteEnvelope(walk.get()) || !m_store.GetNextEnvelope(&message, walk.get())) break;
  }
  // A row that cannot be removed is logged there; without envelopes it is
  // swept at the next start.
  static_cast<void>(m_store.DeleteMessage(&message));
  return 0;
}

// True with an empty list means a stored message without envelopes; false means that the store
// does not hold the id. A caller that resumes half-done work has to tell the two apart.
bool CStoreComposer::FindQueuedAddresses(double id, std::vector<std::string>& addresses) {
  addresses.clear();
  StoreHold<CMessage> message(&m_store, m_store.FindMessage(id));
  if (!message) return false;
  StoreHold<CMessageEnvelope> envelope(&m_store, m_store.GetFirstEnvelope(message.get()));
  while (envelope) {
    addresses.push_back(envelope->GetInternetEmailAddress());
    if (!m_store.GetNextEnvelope(message.get(), envelope.get())) break;
  }
  return true;
}

CMessageTextReader ReadProgramTemplate(const std::string& name) {
  std::string text;
  // A name with no text at all gives an empty template (logged there).
  static_cast<void>(ReadNoticeTemplate(name, text));
  return CMessageTextReader(text);
}

std::unique_ptr<IComposerStore> OpenServerComposerStore() {
  StoreRootHold store = OpenStoreRoot(GetSpoolDir());
  if (!store) return nullptr;
  return std::make_unique<COwnedStoreComposer>(std::move(store));
}

TemplateEnvelope TemplateEnvelopeOf(CMessageEnvelope& envelope) {
  // The braces fill TemplateEnvelope by position: the order address, box, domain, date has to
  // follow its declaration.
  return {envelope.GetInternetEmailAddress(), envelope.GetBox(), envelope.GetDomainName(), envelope.GetCreateDate()};
}

// Passing a CStoreComposer instead of the store pointer selects another form of the same name,
// which does the work. The message hold lives until that call has returned, so the raw pointer
// passed on stays valid; without a received envelope it is null.
int SendTemplateMessage(CMessageStore* store, const CAddress& sender, const CAddressArray& recipients,
                        CMessageTextReader& templateText, CMessageBox* box, CMessageEnvelope* received,
                        const char* comment, bool skipAutoReplies, int envelopeType) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  StoreHold<CMessage> message = EnvelopeMessage(received);
  return SendTemplateMessage(composer, sender, recipients, templateText, box, message.get(), comment,
                             skipAutoReplies, envelopeType);
}

int SendTemplateFileMessage(CMessageStore* store, const CAddress& sender, const CAddressArray& recipients,
                            const std::string& templatePath, CMessageBox* box, CMessageEnvelope* received,
                            const char* comment, bool skipAutoReplies, int envelopeType) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  StoreHold<CMessage> message = EnvelopeMessage(received);
  return SendTemplateFileMessage(composer, sender, recipients, templatePath, box, message.get(), comment,
                                 skipAutoReplies, envelopeType);
}

int SendTemplateWithAttachments(CMessageStore* store, CMessageTextReader& templateText, const CAddress& sender,
                                const CAddressArray& recipients, const std::vector<std::string>& filePaths,
                                CMessageBox* box, CMessageEnvelope* received, const char* comment, int envelopeType) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  StoreHold<CMessage> message = EnvelopeMessage(received);
  return SendTemplateWithAttachments(composer, templateText, sender, recipients, filePaths, box, message.get(),
                                     comment, envelopeType);
}

int ForwardAsAttachmentFromFile(const std::string& templatePath, CMessageStore* store, CMessageBox* box,
                                const char* comment, CMessageEnvelope& received) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  StoreHold<CMessage> message = EnvelopeMessage(&received);
  // The send forms above go on without a received message; this one has nothing to return then and
  // stops before a template is read.
  if (message.get() == nullptr) return 0;
  const TemplateEnvelope fields = TemplateEnvelopeOf(received);
  return ForwardAsAttachmentFromFile(templatePath, composer, box, *message.get(), comment, &fields);
}

// A null target is handed on as it is; OpenQueue and StoreAndQueue take it to mean the in-box.
int ImportMessageFiles(CMessageStore* store, const std::string& folder, CMessageBox* target) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  return ImportMessageFiles(composer, folder, target);
}

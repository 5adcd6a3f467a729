// processing/store_composer.cpp - the composer's view of the message store.
#include "processing/store_composer.h"

#include "core/settings.h"
#include "processing/message_pickup.h"
#include "processing/message_text_reader.h"
#include "processing/system_messages.h"
#include "store/address.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"

namespace {

// The in-box (or a box) and one envelope object reused for every recipient.
class CStoreEnvelopeQueue : public IEnvelopeQueue {
 public:
  CStoreEnvelopeQueue(CMessageStore& store, CMessageBox* folder, bool ownsFolder, CMessageEnvelope* envelope)
      : m_store(store), m_folder(folder), m_ownsFolder(ownsFolder), m_envelope(envelope) {}
  ~CStoreEnvelopeQueue() override {
    m_store.ReleaseEnvelope(m_envelope);
    if (m_ownsFolder) m_store.ReleaseBox(m_folder);
  }
  CStoreEnvelopeQueue(const CStoreEnvelopeQueue&) = delete;
  CStoreEnvelopeQueue& operator=(const CStoreEnvelopeQueue&) = delete;

  int Add(const CAddress& recipient, double messageId, int envelopeType) override {
    m_envelope->SetAddress(recipient);
    m_envelope->SetType(static_cast<unsigned>(envelopeType));
    m_envelope->SetMessageID(messageId);
    return m_folder->AddEnvelope(m_envelope);
  }

 private:
  CMessageStore& m_store;
  CMessageBox* m_folder;
  bool m_ownsFolder;
  CMessageEnvelope* m_envelope;
};

// The server's store and its composer, released together.
class COwnedStoreComposer : public IComposerStore {
 public:
  explicit COwnedStoreComposer(CMessageStore* store) : m_store(store), m_composer(*store) {}
  ~COwnedStoreComposer() override { vqReleaseMessageStore(m_store); }
  COwnedStoreComposer(const COwnedStoreComposer&) = delete;
  COwnedStoreComposer& operator=(const COwnedStoreComposer&) = delete;

  CMessage* NewMessage() override { return m_composer.NewMessage(); }
  int AddMessage(CMessage& message) override { return m_composer.AddMessage(message); }
  void ReleaseMessage(CMessage* message) override { m_composer.ReleaseMessage(message); }
  std::unique_ptr<IEnvelopeQueue> OpenQueue(CMessageBox* target) override { return m_composer.OpenQueue(target); }
  bool IsInBox(CMessageBox* box) override { return m_composer.IsInBox(box); }

 private:
  CMessageStore* m_store;
  CStoreComposer m_composer;
};

// The received envelope's message, given back to the envelope on every way
// out.
class CEnvelopeMessage {
 public:
  explicit CEnvelopeMessage(CMessageEnvelope* envelope)
      : m_envelope(envelope), m_message(envelope != nullptr ? envelope->GetMessageA() : nullptr) {}
  ~CEnvelopeMessage() {
    if (m_message != nullptr) m_envelope->ReleaseMessageObject(m_message);
  }
  CEnvelopeMessage(const CEnvelopeMessage&) = delete;
  CEnvelopeMessage& operator=(const CEnvelopeMessage&) = delete;
  CMessage* get() const { return m_message; }

 private:
  CMessageEnvelope* m_envelope;
  CMessage* m_message;
};

}  // namespace

CMessage* CStoreComposer::NewMessage() { return m_store.NewMessage(); }

int CStoreComposer::AddMessage(CMessage& message) { return m_store.AddMessage(&message); }

void CStoreComposer::ReleaseMessage(CMessage* message) { m_store.ReleaseMessage(message); }

std::unique_ptr<IEnvelopeQueue> CStoreComposer::OpenQueue(CMessageBox* target) {
  CMessageBox* folder = target != nullptr ? target : m_store.GetInBox();
  if (folder == nullptr) return nullptr;
  CMessageEnvelope* envelope = m_store.NewEnvelope();
  if (envelope == nullptr) {
    if (target == nullptr) m_store.ReleaseBox(folder);
    return nullptr;
  }
  return std::make_unique<CStoreEnvelopeQueue>(m_store, folder, target == nullptr, envelope);
}

bool CStoreComposer::IsInBox(CMessageBox* box) { return ::IsInBox(box) != 0; }

std::unique_ptr<IComposerStore> OpenServerComposerStore() {
  CMessageStore* store = vqGetMessageStore(GetSpoolDir().c_str());
  if (store == nullptr) return nullptr;
  return std::make_unique<COwnedStoreComposer>(store);
}

TemplateEnvelope TemplateEnvelopeOf(CMessageEnvelope& envelope) {
  return {envelope.GetInternetEmailAddress(), envelope.GetBox(), envelope.GetDomainName(), envelope.GetCreateDate()};
}

int SendTemplateMessage(CMessageStore* store, const CAddress& sender, const CAddressArray& recipients,
                        CMessageTextReader& templateText, CMessageBox* box, CMessageEnvelope* received,
                        const char* comment, bool skipAutoReplies, int envelopeType) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  CEnvelopeMessage message(received);
  return SendTemplateMessage(composer, sender, recipients, templateText, box, message.get(), comment,
                             skipAutoReplies, envelopeType);
}

int SendTemplateFileMessage(CMessageStore* store, const CAddress& sender, const CAddressArray& recipients,
                            const std::string& templatePath, CMessageBox* box, CMessageEnvelope* received,
                            const char* comment, bool skipAutoReplies, int envelopeType) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  CEnvelopeMessage message(received);
  return SendTemplateFileMessage(composer, sender, recipients, templatePath, box, message.get(), comment,
                                 skipAutoReplies, envelopeType);
}

int SendTemplateWithAttachments(CMessageStore* store, CMessageTextReader& templateText, const CAddress& sender,
                                const CAddressArray& recipients, const std::string& filePath, CMessageBox* box,
                                CMessageEnvelope* received, const char* comment, int envelopeType) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  CEnvelopeMessage message(received);
  return SendTemplateWithAttachments(composer, templateText, sender, recipients, filePath, box, message.get(),
                                     comment, envelopeType);
}

int ForwardAsAttachmentFromFile(const std::string& templatePath, CMessageStore* store, CMessageBox* box,
                                const char* comment, CMessageEnvelope& received) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  CEnvelopeMessage message(&received);
  if (message.get() == nullptr) return 0;
  const TemplateEnvelope fields = TemplateEnvelopeOf(received);
  return ForwardAsAttachmentFromFile(templatePath, composer, box, *message.get(), comment, &fields);
}

int ImportMessageFiles(CMessageStore* store, const std::string& folder, CMessageBox* target) {
  if (store == nullptr) return 0;
  CStoreComposer composer(*store);
  return ImportMessageFiles(composer, folder, target);
}

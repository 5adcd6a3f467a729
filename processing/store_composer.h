// processing/store_composer.h - the composer over the message store: the
// store's messages, its in-box and boxes as an IComposerStore, the
// envelope fields the templates read, and the store-first forms of the
// composer operations that take a received envelope.
// Contract: a CStoreComposer borrows the store, which outlives it; it is
// used by the store's thread only. The envelope forms fetch the envelope's
// message and give it back before they return. Results as in
// system_messages.h; a null store gives 0.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "processing/composer_store.h"
#include "processing/template_vars.h"

class CMessageStore;
class CMessageEnvelope;
class CMessageTextReader;
class CAddress;
class CAddressArray;

class CStoreComposer : public IComposerStore {
 public:
  explicit CStoreComposer(CMessageStore& store) : m_store(store) {}

  CMessage* NewMessage() override;
  int AddMessage(CMessage& message) override;
  void ReleaseMessage(CMessage* message) override;
  std::unique_ptr<IEnvelopeQueue> OpenQueue(CMessageBox* target) override;
  bool IsInBox(CMessageBox* box) override;
  int StoreAndQueue(CMessage& message, CMessageBox* target, const std::vector<CAddress>& recipients) override;
  bool FindQueuedAddresses(double id, std::vector<std::string>& addresses) override;

 private:
  CMessageStore& m_store;
};

// The server's store (the spool folder) with its composer, for one notice
// on the calling thread; null when the store cannot be had.
std::unique_ptr<IComposerStore> OpenServerComposerStore();

// The template file of the program folder, or, when it cannot be read
// (logged), the text shipped with the program (protocols/notice_templates.h);
// empty for a name that is neither.
CMessageTextReader ReadProgramTemplate(const std::string& name);

// What the envelope step of a template reads of an envelope.
TemplateEnvelope TemplateEnvelopeOf(CMessageEnvelope& envelope);

int SendTemplateMessage(CMessageStore* store, const CAddress& sender, const CAddressArray& recipients,
                        CMessageTextReader& templateText, CMessageBox* box, CMessageEnvelope* received,
                        const char* comment, bool skipAutoReplies, int envelopeType);
int SendTemplateFileMessage(CMessageStore* store, const CAddress& sender, const CAddressArray& recipients,
                            const std::string& templatePath, CMessageBox* box, CMessageEnvelope* received,
                            const char* comment, bool skipAutoReplies, int envelopeType);
int SendTemplateWithAttachments(CMessageStore* store, CMessageTextReader& templateText, const CAddress& sender,
                                const CAddressArray& recipients, const std::vector<std::string>& filePaths,
                                CMessageBox* box, CMessageEnvelope* received, const char* comment, int envelopeType);
// Returns the message of the received envelope; 0 when it has none.
int ForwardAsAttachmentFromFile(const std::string& templatePath, CMessageStore* store, CMessageBox* box,
                                const char* comment, CMessageEnvelope& received);
int ImportMessageFiles(CMessageStore* store, const std::string& folder, CMessageBox* target);

// processing/composer_store.h - what the notice composer and the pick-up
// import need of a message store: new messages, adding them, putting
// envelopes into the in-box or another box, and the envelopes a stored
// message has.
// Contract: a message from NewMessage has its id and store folder and goes
// back through ReleaseMessage (ComposerMessagePtr does it). A queue holds
// the folder and one envelope object, reused for every recipient, and
// gives both back when it goes. Nothing here throws.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAddress;
class CMessage;
class CMessageBox;

class IEnvelopeQueue {
 public:
  virtual ~IEnvelopeQueue() = default;
  // One envelope of the message for the recipient, of the type, with the
  // trace lines (the envelope's extra header: the boxes that forwarded the
  // message on the way here; may be empty). 1, or 0.
  virtual int Add(const CAddress& recipient, double messageId, int envelopeType, const std::string& trace) = 0;
};

class IComposerStore {
 public:
  virtual ~IComposerStore() = default;
  // A new message object, or null when the store has none to give.
  virtual CMessage* NewMessage() = 0;
  // Stores the closed message (its row and header). 1, or 0.
  virtual int AddMessage(CMessage& message) = 0;
  virtual void ReleaseMessage(CMessage* message) = 0;
  // The queue of the box (null: the in-box) with a new envelope; null when
  // the box or the envelope cannot be had.
  virtual std::unique_ptr<IEnvelopeQueue> OpenQueue(CMessageBox* target) = 0;
  // True for the store's in-box.
  virtual bool IsInBox(CMessageBox* box) = 0;
  // Stores the closed message and one envelope of type 0 per recipient
  // (list order) in the box (null: the in-box) in one group commit: the
  // message's files reach the disk before its row, its row and envelopes
  // together before this returns. 1; 0 (logged) when any of it failed, and
  // then no envelope of the message stays queued and its row is taken
  // back. A process killed on the way may leave the row with some of the
  // envelopes.
  virtual int StoreAndQueue(CMessage& message, CMessageBox* target, const std::vector<CAddress>& recipients) = 0;
  // The addresses of the envelopes of message `id`, one for each envelope
  // in any box; false when the store does not hold the message.
  virtual bool FindQueuedAddresses(double id, std::vector<std::string>& addresses) = 0;
};

// A message of the store, released to it on every way out.
struct ComposerRelease {
  IComposerStore* store = nullptr;
  void operator()(CMessage* message) const {
    if (store != nullptr) store->ReleaseMessage(message);
  }
};
using ComposerMessagePtr = std::unique_ptr<CMessage, ComposerRelease>;

inline ComposerMessagePtr NewComposerMessage(IComposerStore& store) {
  return ComposerMessagePtr(store.NewMessage(), ComposerRelease{&store});
}

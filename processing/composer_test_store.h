// processing/composer_test_store.h - tests: a composer store over a
// temporary folder that keeps real message files and records the envelopes
// it is given, with switches that make each store call fail; a clock for
// the pick-up import under which every file has settled.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/test_folder.h"
#include "processing/composer_store.h"
#include "processing/message_pickup.h"
#include "store/address.h"
#include "store/message.h"
#include "store/message_box.h"

// Stands in for the message store in tests: it makes real message objects and files, but keeps
// rows and envelopes as plain vectors that a test reads directly. A message starts in NewMessage,
// which keeps ownership and lends out a raw pointer, is recorded by AddMessage once its header is
// written, and ends in ReleaseMessage. Envelopes reach the same vector through a Queue or through
// StoreAndQueue, so both ways can be checked alike. The refuse switches are looked at on each call
// and can be changed in the middle of a test.
class FakeComposerStore : public IComposerStore {
 public:
  struct Envelope {
    std::string box;  // "" for the in-box
    std::string address;
    double messageId = 0;
    int type = 0;
  };

  explicit FakeComposerStore(std::string folder) : m_folder(std::move(folder)) {
    // Paths are built by plain appending, here and in FilePath, so the folder has to end in a
    // slash.
    if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
  }

  CMessage* NewMessage() override {
    // Refusing comes before the id is taken, so a failed call leaves no gap in the ids.
    if (refuseNewMessage) return nullptr;
    auto message = std::make_unique<CMessage>(m_folder);
    message->Initialize(nextId++);
    // The spool folder has to exist before the caller creates the message's files in it.
    std::filesystem::create_directories(message->MsgSpoolPath());
    m_live.push_back(std::move(message));
    return m_live.back().get();
  }
  int AddMessage(CMessage& message) override {
    if (refuseAddMessage) return 0;
    // A header that cannot be written leaves both vectors untouched, so they stay in step, index
    // by index.
    if (!message.Header().WriteHdr()) return 0;
    added.push_back(message.GetMessageID());
    addedSenders.push_back(message.GetWhoFrom());
    return 1;
  }
  void ReleaseMessage(CMessage* message) override {
    // Counts every call, even one whose pointer is not in the list; LiveMessages shows what is
    // really still held.
    ++released;
    m_live.erase(std::remove_if(m_live.begin(), m_live.end(), [&](const auto& m) { return m.get() == message; }),
                 m_live.end());
  }
  std::unique_ptr<IEnvelopeQueue> OpenQueue(CMessageBox* target) override {
    if (refuseQueue) return nullptr;
    return std::make_unique<Queue>(*this, target != nullptr ? target->GetBox() : std::string());
  }
  // A null box gives false here, although OpenQueue and StoreAndQueue take null to mean the
  // in-box.
  bool IsInBox(CMessageBox* box) override { return box != nullptr && box->GetBox() == "inprogress"; }
  int StoreAndQueue(CMessage& message, CMessageBox* target, const std::vector<CAddress>& recipients) override {
    // The order matters: with the queue refused or no recipients, AddMessage is not reached, so no
    // row is recorded and no header written.
    if (refuseQueue || recipients.empty() || !AddMessage(message)) return 0;
    // A recipient listed twice gets two envelopes; nothing is merged.
    for (const CAddress& recipient : recipients) {
      envelopes.push_back({target != nullptr ? target->GetBox() : std::string(), recipient.GetInternetEmailAddress(),
                           message.GetMessageID(), 0});
    }
    return 1;
  }
  bool FindQueuedAddresses(double id, std::vector<std::string>& addresses) override {
    addresses.clear();
    // Comparing doubles exactly works because ids are whole numbers counted up from nextId.
    if (std::find(added.begin(), added.end(), id) == added.end()) return false;
    for (const Envelope& e : envelopes) {
      if (e.messageId == id) addresses.push_back(e.address);
    }
    return true;
  }

  // The stored message of an id: header file, then body file.
  std::string StoredText(double id) const {
    return platform::ReadAll(FilePath(id, ".hdr")) + platform::ReadAll(FilePath(id, ".msg"));
  }
  bool FilesExist(double id) const {
    return std::filesystem::exists(FilePath(id, ".msg")) || std::filesystem::exists(FilePath(id, ".hdr"));
  }
  std::string FilePath(double id, const char* extension) const {
    const auto n = static_cast<std::int64_t>(id);
    char stem[32];
    // The id becomes at least seven upper-case hex digits: 26 gives M000001A. Even sixteen digits
    // fit the 32-byte buffer. The folder number is the whole quotient of the id, written in
    // decimal.
    std::snprintf(stem, sizeof stem, "M%07" PRIX64, static_cast<std::uint64_t>(n));
    return m_folder + "stg" + std::to_string(n / kMessagesPerSpoolFolder) + "/" + stem + extension;
  }
  std::size_t LiveMessages() const { return m_live.size(); }

  bool refuseNewMessage = false;
  bool refuseAddMessage = false;
  bool refuseQueue = false;
  double nextId = 26;
  std::vector<double> added;
  std::vector<std::string> addedSenders;  // the envelope sender of each, in order
  std::vector<Envelope> envelopes;
  int released = 0;

 private:
  class Queue : public IEnvelopeQueue {
   public:
    Queue(FakeComposerStore& store, std::string box) : m_store(store), m_box(std::move(box)) {}
    // The trace lines are dropped, so a test cannot check them through this store.
    int Add(const CAddress& recipient, double messageId, int type, const std::string&) override {
      m_store.envelopes.push_back({m_box, recipient.GetInternetEmailAddress(), messageId, type});
      return 1;
    }

   private:
    // A plain reference: the queue must not outlive its store.
    FakeComposerStore& m_store;
    std::string m_box;
  };

  std::string m_folder;
  // Held by pointer, so the addresses lent out stay valid when the vector grows or another message
  // is erased.
  std::vector<std::unique_ptr<CMessage>> m_live;
};

// A clock far ahead for the pick-up import while it lives: files just
// written count as settled.
struct FarPickupClock {
  // Half the largest value leaves room to add an interval to the time without overflow.
  FarPickupClock() { SetPickupClockForTest([] { return std::numeric_limits<int64_t>::max() / 2; }); }
  ~FarPickupClock() { SetPickupClockForTest({}); }
  // A copy's destructor would clear the clock while the original still needs it, so copying is
  // ruled out.
  FarPickupClock(const FarPickupClock&) = delete;
  FarPickupClock& operator=(const FarPickupClock&) = delete;
};

// A message with its files in the folder, for the expansion and the
// composer to read.
inline std::unique_ptr<CMessage> MakeStoredMessage(const std::string& folder, double id, const std::string& header,
                                                   const std::string& body) {
  auto message = std::make_unique<CMessage>(folder + "/");
  message->Initialize(id);
  std::filesystem::create_directories(message->MsgSpoolPath());
  EXPECT_EQ(message->Create(), 1);
  // An empty body skips the write; Create has already been called by then.
  if (!body.empty()) {
    EXPECT_EQ(message->Write(body.data(), static_cast<unsigned>(body.size())), 1);
  }
  message->Header() = header;
  // The message is closed before its header is written, the same order the store's AddMessage
  // expects.
  message->Close();
  EXPECT_EQ(message->Header().WriteHdr(), 1);
  return message;
}

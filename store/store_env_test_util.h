// store/store_env_test_util.h - messages and envelopes for the envelope,
// queue-lock and store-root tests: a stored message with a small body and
// header, envelopes added to a folder, a small closed store of one box
// (AnnsStoreFixture) and a file's bytes read and written whole.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "store/box_types.h"
#include "store/message.h"
#include "store/message_envelope.h"
#include "store/store_test_util.h"

// A message given back to its store on every way out.
struct MessageReleaser {
  CMessageStore* store;
  void operator()(CMessage* message) const { store->ReleaseMessage(message); }
};
using HeldMessage = std::unique_ptr<CMessage, MessageReleaser>;

class EnvelopeFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    m_inBox = m_store->GetInBox();
    m_outBox = m_store->GetOutBox();
    ASSERT_NE(m_inBox, nullptr);
    ASSERT_NE(m_outBox, nullptr);
  }
  void TearDown() override {
    m_store->ReleaseBox(m_inBox);
    m_store->ReleaseBox(m_outBox);
  }

  // A message with a body and a header, stored; its id (0 on failure).
  static double StoreMessage(CMessageStore* store, const std::string& subject = "test") {
    CMessage* message = store->NewMessage();
    if (message == nullptr) return 0;
    const double id = message->GetMessageID();
    message->Header() = ("From: sender@example.org\r\nSubject: " + subject + "\r\n\r\n").c_str();
    bool ok = message->Create() != 0 && message->Write(std::string("body of " + subject + "\r\n")) != 0;
    message->Close();
    message->SetWhoFrom("sender@example.org");
    ok = ok && store->AddMessage(message) == 1;
    store->ReleaseMessage(message);
    return ok ? id : 0;
  }

  // An envelope of the message for box@domain in the state, added to the
  // folder; null on failure.
  static CMessageEnvelope* AddEnvelope(CMessageFolder* folder, double messageId, const std::string& box,
                                       const std::string& domain, unsigned state = 0) {
    CMessageEnvelope* envelope = folder->NewEnvelope();
    envelope->SetMessageID(messageId);
    envelope->SetBox(box);
    envelope->SetDomainName(domain);
    envelope->SetState(state);
    if (folder->AddEnvelope(envelope) != 1) {
      folder->ReleaseStoreObject(envelope);
      return nullptr;
    }
    return envelope;
  }

  CMessageBox* m_inBox = nullptr;
  CMessageBox* m_outBox = nullptr;
};

// A file's bytes (empty when it cannot be read), and bytes written as a
// file's whole content.
inline std::string StoreFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void PutStoreFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A closed store of one box, ann@example.test, with three messages in her
// Inbox, and one message waiting in the out-box for bob@far.test; the
// fixture holds no store object (each test opens what it needs).
class AnnsStoreFixture : public EnvelopeFixture {
 protected:
  void SetUp() override {
    EnvelopeFixture::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    EnvelopeFixture::TearDown();
    m_inBox = m_outBox = nullptr;
    m_store.reset();
  }
  void TearDown() override {}

  // What the store holds (ann's three messages and the queued one); a
  // fixture of its own fills it otherwise.
  virtual void Fill() {
    Held<CMessageDomain> domain(m_store.get(), AddDomain("example.test"));
    ASSERT_TRUE(domain);
    Held<CMessageBox> ann(m_store.get(), AddBox(domain.get(), "ann", kBoxTypeUser));
    ASSERT_TRUE(ann);
    Held<CMessageFolder> inbox(m_store.get(), ann->FindFolder("Inbox"));
    ASSERT_TRUE(inbox);
    for (int i = 0; i < 3; ++i) {
      const double id = StoreMessage(m_store.get(), "message " + std::to_string(i));
      Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(inbox.get(), id, "ann", "example.test"));
      ASSERT_TRUE(envelope);
    }
    const double queued = StoreMessage(m_store.get(), "queued");
    Held<CMessageEnvelope> out(m_store.get(), AddEnvelope(m_outBox, queued, "bob", "far.test"));
    ASSERT_TRUE(out);
  }
};

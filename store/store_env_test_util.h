// store/store_env_test_util.h - messages and envelopes for the envelope,
// queue-lock and store-root tests: a stored message with a small body and
// header, and envelopes added to a folder.
#pragma once
#include <gtest/gtest.h>

#include <string>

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

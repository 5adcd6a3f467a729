// protocols/delivery_test_env.h - tests of the delivery client: a folder
// with its own registry and a new store in it, the notice composer of
// processing/ installed for notifications as the server installs it (the
// tests link processing), this server's own address set to
// 127.0.0.9, and helpers for messages, envelopes, exports and python's
// reading of a notification.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/host_utils.h"
#include "core/server_addresses.h"
#include "processing/mail_router.h"
#include "protocols/dsn.h"
#include "core/list_test_env.h"
#include "protocols/smtp_delivery_session.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

inline constexpr const char* kOwnAddress = "127.0.0.9";

// The notification's template: subject, then the text.
inline constexpr const char* kTestReturnTemplate =
    "Returned mail: $SUBJECT$\r\nYour message could not be delivered.\r\n$COMMENT$\r\n";

// One envelope as a test looks at it.
struct EnvelopeView {
  double messageId = 0;
  std::string address;
  unsigned state = 0;
  unsigned tries = 0;
  long reason = 0;
  unsigned type = 0;
};

class DeliveryTestEnv : public ListTestEnv {
 protected:
  void SetUp() override {
    ListTestEnv::SetUp();
    SetPrimaryDomain("home.test");
    ASSERT_NO_FATAL_FAILURE(MakeProgramFolder());
    m_folder.WriteFile("program/fatalrtn.tpl", kTestReturnTemplate);
    WriteText("Ports\\Ports0", "SMTPIPAdrr", kOwnAddress);
    WriteNumber("Ports\\Ports0", "Enabled", 1);
    ResetOwnAddressList();
    WriteNumber("SMTP", "TimeoutSMTPTransport", 10);
    m_spool = m_folder.Root() + "/";
    m_store.reset(vqGetMessageStore(m_spool.c_str()));
    ASSERT_TRUE(m_store);
    ASSERT_EQ(m_store->CreateNewMessageStore(m_spool), 1);
    InstallDsnComposer();
  }
  void TearDown() override {
    SetDsnComposer({});
    SetMxDeliveryPort(0);
    m_store.reset();
    ResetOwnAddressList();
    ResetPrimaryDomainCache();
    ListTestEnv::TearDown();
  }

  // A stored message from the sender with the header lines (CR LF each)
  // and body; its id, 0 on failure.
  double StoreMessage(const std::string& sender, const std::string& headerLines, const std::string& body) {
    StoreHold<CMessage> message(m_store.get(), m_store->NewMessage());
    if (message == nullptr) return 0;
    const double id = message->GetMessageID();
    message->Header() = headerLines + "\r\n";
    bool ok = message->Create() != 0 && (body.empty() || message->Write(body) != 0);
    message->Close();
    message->SetWhoFrom(sender);
    message->SetLength();
    ok = ok && m_store->AddMessage(message.get()) == 1;
    return ok ? id : 0;
  }
  // An envelope of the message for box@domain in the out-box.
  bool QueueOut(double messageId, const std::string& address, unsigned state = kEnvelopeStateNew) {
    StoreHold<CMessageBox> outBox(m_store.get(), m_store->GetOutBox());
    if (!outBox) return false;
    StoreHold<CMessageEnvelope> envelope(m_store.get(), outBox->NewEnvelope());
    envelope->SetMessageID(messageId);
    if (!envelope->SetInternetEmailAddress(address)) return false;
    envelope->SetState(state);
    return outBox->AddEnvelope(envelope.get()) == 1;
  }
  std::vector<EnvelopeView> Envelopes(bool outBox) {
    std::vector<EnvelopeView> out;
    StoreHold<CMessageBox> box(m_store.get(), outBox ? m_store->GetOutBox() : m_store->GetInBox());
    if (!box) return out;
    StoreHold<CMessageEnvelope> envelope(m_store.get(), box->GetFirstEnvelope());
    if (!envelope) return out;
    do {
      out.push_back({envelope->GetMessageID(), envelope->GetInternetEmailAddress(), envelope->GetState(),
                     envelope->GetTries(), envelope->GetRetryReason(), envelope->GetType()});
    } while (box->GetNextEnvelope(envelope.get()));
    return out;
  }
  // Exports the stored message to a file of the test folder; its path.
  std::string Export(double id) {
    const std::string path = m_folder.Path("export-" + std::to_string(static_cast<long>(id)) + ".eml");
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    if (message == nullptr) return {};
    const int ok = message->Export(path);
    return ok ? path : std::string();
  }

  // What python's email package reads in the stored notification (see
  // testdata/dsn_report.py), one fact a line.
  std::vector<std::string> PythonRead(double id) { return PythonReport(id, "protocols/testdata/dsn_report.py"); }
  // The lines a python report script (a path under the source folder)
  // prints about the stored message.
  std::vector<std::string> PythonReport(double id, const std::string& script) {
    const std::string eml = Export(id);
    EXPECT_FALSE(eml.empty());
    const char* source = std::getenv("CORVANE_SOURCE_DIR");
    if (source == nullptr) {
      ADD_FAILURE() << "CORVANE_SOURCE_DIR is not set";
      return {};
    }
    const std::string out = m_folder.Path("python-" + std::to_string(static_cast<long>(id)) + ".out");
    const std::string command =
        "PYENV_VERSION=system python3 " + std::string(source) + "/" + script + " " + eml + " > " + out + " 2>&1";
    const int rc = std::system(command.c_str());
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
    return lines;
  }
  std::string m_spool;
  StoreRootHold m_store;
};

// protocols/smtp_test_env.h - tests of the SMTP server: a temporary store
// folder with a settings registry of its own and a store holding the test
// domains and boxes, an SMTP listener on 127.0.0.1 running our session, a
// line client, and a look at what the in-box holds.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/listener.h"
#include "core/service_config.h"
#include "core/test_line_client.h"
#include "platform/test_folder.h"
#include "store/store_hold.h"

class CMessageBox;
class CMessageStore;

// Test domains and boxes.
inline constexpr const char* kLocalDomain = "example.test";
inline constexpr const char* kRelayDomain = "relay.test";
inline constexpr const char* kUserPassword = "secret";

// One stored message as the in-box holds it.
struct ReceivedMail {
  double messageId = 0;
  std::string sender;
  std::string header;
  std::string body;
  std::vector<std::string> recipients;  // one per envelope
  std::vector<int> priorities;
};

// A client of the session under test: one connection, whole replies.
class SmtpTestClient : public CTestLineClient {
 public:
  // Connects from the given loopback address; the greeting is read.
  bool Connect(uint16_t port, const std::string& from = "127.0.0.1");
  // The next whole reply (every line of a multi-line one, joined by
  // "\n"); "" when the connection closed or timed out.
  std::string ReadReply();
  std::string Command(const std::string& line) {
    return Send(line) ? ReadReply() : std::string();
  }
  // The code of the reply, 0 when none came.
  int Code(const std::string& line);
  const std::string& Greeting() const { return m_greeting; }

 private:
  std::string m_greeting;
};

class SmtpServerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The service record the listener starts with (relaying disabled).
  CServiceConfig& Config() { return m_config; }
  // (Re)starts the listener with Config(); its port.
  uint16_t StartServer();
  uint16_t Port() const { return m_port; }

  void WriteNumber(const std::string& section, const char* name, uint32_t value);
  // A file in the store folder.
  void WriteSpoolFile(const std::string& name, const std::string& text);
  // Adds a box of the type with the password to the domain; 1 or 0.
  // The tweak sets kind data before the box is added.
  int AddBox(const std::string& domain, const std::string& box, unsigned type, const std::string& password,
             const std::function<void(CMessageBox&)>& tweak = {});
  // The service id that names the per-service files.
  std::string ServiceId() const;

  // Every message with in-box envelopes, in message id order.
  std::vector<ReceivedMail> InBox();
  // The one message whose header holds the text; fails the test otherwise.
  ReceivedMail FindMail(const std::string& headerText);

  // Sends one message through a fresh connection: EHLO, optional AUTH
  // PLAIN, MAIL, each RCPT, DATA with the text (already dot-stuffed, CR LF
  // lines, without the final "."). The reply to the end of data.
  std::string SendMail(const std::string& sender, const std::vector<std::string>& recipients,
                       const std::string& data, bool authenticate = false);

  CMessageStore* Store() { return m_store.get(); }
  std::string StorePath() const { return m_storePath; }

  platform::TestFolder m_folder;
  std::string m_storePath;

 private:
  CServiceConfig m_config;
  std::unique_ptr<CListenSocket> m_listener;
  uint16_t m_port = 0;
  StoreRootHold m_store;
};

// The PLAIN initial response of a user and password.
std::string PlainResponse(const std::string& user, const std::string& password);

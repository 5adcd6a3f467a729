// protocols/pop3_test_env.h - tests of the POP3 server: the SMTP test
// store (its folder, registry, domains, boxes "alice" and "bob" and its
// SMTP listener) with a POP3 listener on 127.0.0.1 beside it, messages put
// straight into a box's "Inbox" folder or moved there from the in-box
// after SMTP took them, and a line client that reads single and
// multi-line POP3 answers.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/listener.h"
#include "core/service_config.h"
#include "core/tcp_session.h"
#include "protocols/smtp_test_env.h"

// One envelope of a box's "Inbox" folder.
struct InboxEntry {
  double messageId = 0;
  unsigned long uid = 0;
  int wasRead = 0;
};

// A POP3 client: one connection, replies as the server sent them.
class Pop3TestClient : public CTestLineClient {
 public:
  // Connects from the loopback address and reads the greeting; false when
  // no connection or no greeting came.
  bool Connect(uint16_t port, const std::string& from = "127.0.0.1");
  std::string Command(const std::string& line) { return Send(line) ? ReadLine() : std::string(); }
  // The bytes of a multi-line answer after its status line, up to and
  // including the closing ".\r\n"; the status line goes to *status.
  std::string MultiLine(const std::string& line, std::string* status);
  // USER and PASS; true when PASS was answered "+OK Authorized".
  bool Login(const std::string& user, const std::string& password);
  const std::string& Greeting() const { return m_greeting; }
  // The APOP timestamp of the greeting ("<...>").
  std::string Timestamp() const;

 private:
  std::string m_greeting;
};

// The APOP digest of a timestamp and password (32 lower-case hex digits).
std::string ApopDigest(const std::string& timestamp, const std::string& password);

class Pop3ServerTest : public SmtpServerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The POP3 service record; StartPop3 (re)starts the listener with it.
  CServiceConfig& Pop3Config() { return m_pop3Config; }
  uint16_t StartPop3();
  uint16_t Pop3Port() const { return m_pop3Port; }
  // Waits until no POP3 session runs any more (a dropped client's session
  // has committed); false after 20 s.
  bool WaitForPop3Sessions();

  // Stores a message with the header text and body as given and adds
  // `envelopes` envelopes of it for the box to the box's "Inbox". Its id,
  // 0 on failure.
  double PutMessage(const std::string& box, const std::string& header, const std::string& body,
                    int envelopes = 1);
  // Moves every in-box envelope of a local recipient into that box's
  // "Inbox", as local delivery does; the number moved.
  int DeliverInBox();
  // The envelopes of the box's "Inbox" in folder order.
  std::vector<InboxEntry> Inbox(const std::string& box);

 private:
  CServiceConfig m_pop3Config;
  std::unique_ptr<CListenSocket> m_pop3Listener;
  uint16_t m_pop3Port = 0;
};

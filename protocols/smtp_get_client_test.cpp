// Tests of the mail pickup client: ETRN, finger lines, ATRN with CRAM-MD5
// and TURN against scripted SMTP peers on 127.0.0.1, and TURN and ATRN
// against our own SMTP server. ETRN against Postfix and ATRN against a
// second instance of the server are the end-to-end run's
// (tests/e2e/pullwick_pickup_e2e.py).
#include "protocols/smtp_get_client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/common/password_cipher.h"
#include "core/delivery_scheduler.h"
#include "core/server_log.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "protocols/delivery_setup.h"
#include "protocols/scripted_peer.h"
#include "protocols/smtp_auth.h"
#include "protocols/smtp_test_env.h"
#include "store/box_kinds.h"
#include "store/box_types.h"

namespace {

// Runs the pickup client against scripted peers and checks its return value, the exact command
// lines it sent and the log. Converse plays the remote host from a table of replies and records
// each line in a CCommandLog, which the test reads after Run returns. The TURN test scripts its
// peer by hand because the roles change halfway. The last two tests use the project's own server
// and the stored host list instead of a scripted peer.
constexpr const char* kChallenge = "<4711.1@peer.test>";

// What a scripted peer was sent and answers with.
class CCommandLog {
 public:
  void Add(const std::string& line) {
    std::scoped_lock lock(m_lock);
    m_lines.push_back(line);
  }
  // Returns a copy, so a test can compare the lines while the peer's thread may still be adding
  // more.
  std::vector<std::string> Lines() {
    std::scoped_lock lock(m_lock);
    return m_lines;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;  // guarded by m_lock
};

// Reads command lines and answers each from the table (by its first word;
// "" answers any other), recording them; ends at QUIT or when the client
// goes.
void Converse(CPeerConnection& c, CCommandLog& log, const std::map<std::string, std::string>& replies,
              const std::string& greeting = "220 peer.test ESMTP\r\n") {
  if (!greeting.empty() && !c.Send(greeting)) return;
  std::string line;
  while (c.ReadLine(line)) {
    // ReadLine leaves the CR LF on the line; the two bytes are cut so that tests compare bare
    // text.
    const std::string text = line.substr(0, line.size() - 2);
    log.Add(text);
    // Without a blank, find gives npos and the whole text is the word: "QUIT" stays "QUIT", while
    // "ETRN a.test" gives "ETRN".
    const std::string word = text.substr(0, text.find(' '));
    if (word == "QUIT") {
      c.Send("221 bye\r\n");
      return;
    }
    const auto found = replies.find(word);
    // With neither an entry for the word nor a "" entry the reply is empty: nothing is sent and
    // reading goes on, as the finger test needs.
    const std::string reply = found != replies.end() ? found->second : replies.count("") ? replies.at("") : "";
    if (!reply.empty() && !c.Send(reply)) return;
  }
}

class SmtpGetClientTest : public SmtpServerTest {
 protected:
  void SetUp() override {
    SmtpServerTest::SetUp();
    TheLogControl().Clear();
  }
  void TearDown() override {
    // Done before the base class tears down, because kick threads outlive Run and still log and
    // notify the views at their end.
    StopPickupKickThreads();
    SmtpServerTest::TearDown();
  }
  CSMTPGetHost Host(uint16_t port) {
    CSMTPGetHost host;
    host.m_hostName = "127.0.0.1";
    host.m_port = port;
    host.m_useSMTPPickup = 1;
    host.m_kickTimeout = 1;
    return host;
  }
  int Run(const CSMTPGetHost& host) {
    CSMTPGetClient client;
    client.SetHost(host);
    return client.Run();
  }
  static bool LogHas(const std::string& text) {
    for (const LogLine& line : TheLogControl().Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(SmtpGetClientTest, EtrnAsksForEveryDomainOrForTheAlias) {
  CCommandLog log;
  CScriptedPeer peer("127.0.0.1", 0, [&log](CPeerConnection& c, size_t) {
    Converse(c, log, {{"EHLO", "250-peer.test\r\n250 ETRN\r\n"}, {"ETRN", "250 Queuing started\r\n"}});
  });
  CSMTPGetHost host = Host(peer.Port());
  host.m_useETRN = 1;
  EXPECT_EQ(Run(host), 1);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"EHLO example.test", "ETRN example.test", "ETRN relay.test", "QUIT"}));

  CCommandLog aliasLog;
  CScriptedPeer aliasPeer("127.0.0.1", 0, [&aliasLog](CPeerConnection& c, size_t) {
    // This EHLO reply does not list ETRN, yet the request is sent: the client does not look for
    // the offer.
    Converse(c, aliasLog, {{"EHLO", "250 peer.test\r\n"}, {"ETRN", "458 not for you\r\n"}});
  });
  host = Host(aliasPeer.Port());
  host.m_useETRN = 1;
  host.m_ourAlias = "@node.test";
  EXPECT_EQ(Run(host), 1) << "the reply to an alias's ETRN is read whatever it says";
  EXPECT_EQ(aliasLog.Lines(), (std::vector<std::string>{"EHLO example.test", "ETRN @node.test", "QUIT"}));

  CCommandLog refusedLog;
  CScriptedPeer refusing("127.0.0.1", 0, [&refusedLog](CPeerConnection& c, size_t) {
    Converse(c, refusedLog, {{"EHLO", "250 peer.test\r\n"}, {"ETRN", "500 no ETRN here\r\n"}});
  });
  host = Host(refusing.Port());
  host.m_useETRN = 1;
  // One refused name is enough: relay.test is not asked for and no QUIT is sent.
  EXPECT_EQ(Run(host), 0);
  EXPECT_EQ(refusedLog.Lines(), (std::vector<std::string>{"EHLO example.test", "ETRN example.test"}))
      << "a permanent refusal ends the run";
}

TEST_F(SmtpGetClientTest, FingerLinesNeedNoGreeting) {
  CCommandLog log;
  CScriptedPeer peer("127.0.0.1", 0, [&log](CPeerConnection& c, size_t) { Converse(c, log, {}, ""); });
  CSMTPGetHost host = Host(peer.Port());
  host.m_useFINGER = 1;
  EXPECT_EQ(Run(host), 1);
  // Run returns once the lines are sent, so the peer may still be reading them; up to 100 waits of
  // 20 ms give it 2 seconds.
  for (int i = 0; i < 100 && log.Lines().size() < 2; ++i) platform::SleepMs(20);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"example.test", "relay.test"}));
}

TEST_F(SmtpGetClientTest, AtrnAuthenticatesWithCramMd5) {
  CCommandLog log;
  CScriptedPeer peer("127.0.0.1", 0, [&log](CPeerConnection& c, size_t) {
    // The client's answer to the challenge is one base64 word with no key of its own in the table,
    // so the "" entry replies to it with 235.
    Converse(c, log,
             {{"EHLO", "250-peer.test\r\n250-AUTH LOGIN CRAM-MD5\r\n250-ETRN\r\n250 ATRN\r\n"},
              {"AUTH", "334 " + AuthBase64Encode(kChallenge) + "\r\n"},
              {"ATRN", "250 OK, turn around\r\n"},
              {"", "235 Authenticated\r\n"}});
  });
  CSMTPGetHost host = Host(peer.Port());
  host.m_useATRN = 1;
  host.m_atrnName = "node@relay.test";
  // The record holds the encrypted form, which the client decrypts before it computes the answer.
  ASSERT_EQ(EncryptPassword("node-secret", host.m_atrnPassword), 1);
  EXPECT_EQ(Run(host), 1);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "EHLO example.test");
  EXPECT_EQ(lines[1], "AUTH CRAM-MD5");
  std::string digest;
  // The expected digest is keyed with the password over the plain challenge; the client's answer
  // is the name, a blank and this digest, all in base64.
  HmacMd5Hex("node-secret", kChallenge, digest);
  EXPECT_EQ(AuthBase64Decode(lines[2]), "node@relay.test " + digest);
  EXPECT_EQ(lines[3], "ATRN example.test,relay.test");
  EXPECT_EQ(lines[4], "QUIT");
  for (const LogLine& line : TheLogControl().Lines()) {
    EXPECT_EQ(line.text.find(lines[2]), std::string::npos) << "the answer is not logged: " << line.text;
  }
}

TEST_F(SmtpGetClientTest, AtrnEndsWhenItIsNotOfferedOrTheAuthenticationFails) {
  struct Case {
    const char* name;
    std::string ehlo;
    std::string answer;  // to the CRAM-MD5 response
    unsigned logged;
    // Lines the peer receives: 1 is the EHLO alone; 3 is EHLO, AUTH and the answer. These failures
    // end without a QUIT.
    size_t commands;
  } cases[] = {
      {"AUTH without CRAM-MD5", "250-peer.test\r\n250-AUTH LOGIN PLAIN\r\n250 ATRN\r\n", "", kIdsPickupNotOffered, 1},
      {"no ATRN", "250-peer.test\r\n250 AUTH CRAM-MD5\r\n", "", kIdsPickupNotOffered, 1},
      {"refused", "250-peer.test\r\n250-AUTH CRAM-MD5\r\n250 ATRN\r\n", "535 no\r\n", kIdsPickupAtrnRefused, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheLogControl().Clear();
    CCommandLog log;
    CScriptedPeer peer("127.0.0.1", 0, [&](CPeerConnection& conn, size_t) {
      Converse(conn, log, {{"EHLO", c.ehlo}, {"AUTH", "334 " + AuthBase64Encode(kChallenge) + "\r\n"}, {"", c.answer}});
    });
    CSMTPGetHost host = Host(peer.Port());
    host.m_useATRN = 1;
    host.m_atrnName = "node@relay.test";
    EXPECT_EQ(Run(host), 0);
    EXPECT_EQ(log.Lines().size(), c.commands) << "nothing is sent after the EHLO or the refused answer";
    EXPECT_TRUE(LogHas(platform::FormatStringResource(c.logged, {"127.0.0.1"})));
  }
}

// The remote host accepts TURN: it becomes the client on the same
// connection and hands over its mail.
TEST_F(SmtpGetClientTest, TurnReversesTheRolesOnTheConnection) {
  CCommandLog log;
  std::string greeting, afterData;
  CScriptedPeer peer("127.0.0.1", 0, [&](CPeerConnection& c, size_t) {
    c.Send("220 peer.test\r\n");
    std::string line;
    // One fixed reply for each of HELO, RSET and TURN; after the third, this side speaks as the
    // client.
    for (const char* reply : {"250 hello\r\n", "250 reset\r\n", "250 OK, you are the server now\r\n"}) {
      if (!c.ReadLine(line)) return;
      log.Add(line.substr(0, line.size() - 2));
      c.Send(reply);
    }
    if (!c.ReadLine(greeting)) return;  // our server's greeting
    auto say = [&](const std::string& text) {
      if (!c.Send(text + "\r\n")) return std::string();
      std::string reply;
      // Skips continuation lines: "250-SIZE" has a hyphen at index 3, while "250 OK" has a blank
      // there and ends the loop.
      while (c.ReadLine(reply) && reply.size() > 3 && reply[3] == '-') {
      }
      return reply;
    };
    say("EHLO peer.test");
    say("MAIL FROM:<held@far.test>");
    say("RCPT TO:<alice@example.test>");
    say("DATA");
    // The lambda adds the last CR LF, so the text ends with CR LF, dot, CR LF, which closes the
    // DATA.
    afterData = say("Subject: held for you\r\n\r\nreleased by TURN\r\n.");
    say("QUIT");
  });
  CSMTPGetHost host = Host(peer.Port());
  host.m_useTURN = 1;
  EXPECT_EQ(Run(host), 1);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"HELO example.test", "RSET", "TURN"}));
  EXPECT_EQ(greeting.substr(0, 4), "220 ");
  EXPECT_EQ(afterData.substr(0, 3), "250");
  const ReceivedMail mail = FindMail("Subject: held for you");
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"alice@example.test"}));
  EXPECT_EQ(mail.body, "released by TURN\r\n");
}

// Our own server refuses TURN; ATRN on the same connection then releases
// the relay box to us (as a host delivery to this address).
TEST_F(SmtpGetClientTest, TurnRefusedByOurServerThenAtrnReleasesTheRelayBox) {
  std::mutex mutex;
  std::vector<std::string> started;  // guarded by mutex
  DeliveryClients clients;
  clients.hostDelivery = [&](double boxId, const std::string& host) {
    std::scoped_lock lock(mutex);
    started.push_back(std::to_string(static_cast<long long>(boxId)) + " " + host);
  };
  SetDeliveryClients(clients);
  ASSERT_EQ(AddBox(kRelayDomain, "relay.test", kBoxTypeRelay, "node-secret",
                   [](CMessageBox& box) { dynamic_cast<CRelayMessageBox&>(box).SetATRNStatus(1); }),
            1);
  CSMTPGetHost host = Host(StartServer());
  host.m_useTURN = 1;
  // With ATRN also set, the refused TURN is not followed by QUIT, and ATRN finds the connection
  // open.
  host.m_useATRN = 1;
  host.m_ourAlias = "relay.test";
  host.m_atrnName = "relay.test@relay.test";
  ASSERT_EQ(EncryptPassword("node-secret", host.m_atrnPassword), 1);
  EXPECT_EQ(Run(host), 1);
  // The hook is called from the server's side, so its sessions are waited for before started is
  // read.
  TheSessionList().Drain(10000);
  // The hook holds started and mutex by reference and must be gone before they are.
  SetDeliveryClients({});
  std::scoped_lock lock(mutex);
  ASSERT_EQ(started.size(), 1u);
  // The box id is not known here, so just the end of the text is checked.
  EXPECT_TRUE(started[0].ends_with(" 127.0.0.1")) << started[0];
}

TEST_F(SmtpGetClientTest, PickupJobsAreMadeForTheRecordsThatAskForThem) {
  CSMTPGetHostList list;
  // Port 1 is never connected to: the jobs are counted, not run.
  CSMTPGetHost host = Host(1);
  host.m_hostName = "first.test";
  list.Add(host);
  host.m_hostName = "second.test";
  host.m_useSMTPPickup = 0;
  list.Add(host);
  // GetHostPickupJobs loads a list of its own, so the records must be stored first.
  ASSERT_EQ(list.Save(), 1);
  EXPECT_EQ(GetHostPickupJobs().size(), 1u);
  DeliveryClients clients;
  FillPickupClients(clients);
  ASSERT_TRUE(clients.getHostJobs && clients.pullwickJobs);
  EXPECT_EQ(clients.getHostJobs().size(), 1u);
  EXPECT_FALSE(clients.mxDelivery || clients.outbox) << "the other hooks are left alone";
}

}  // namespace

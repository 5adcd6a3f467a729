// protocols/smtp_server_session_test.cpp - the SMTP session on 127.0.0.1
// driven by a line client: the command and state table, relay control,
// authentication, limits, the flood detector, ETRN and ATRN.
#include "protocols/smtp_server_session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/login_guard.h"
#include "core/common/password_cipher.h"
#include "core/delivery_scheduler.h"
#include "core/settings.h"
#include "platform/socket.h"
#include "protocols/dns_cache.h"
#include "protocols/dns_test_server.h"
#include "protocols/dos_detector.h"
#include "protocols/smtp_auth.h"
#include "protocols/smtp_test_env.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"

namespace {

uint32_t Loopback(int octet) {
  uint32_t address = 0;
  platform::ParseDottedAddress("127.0.0." + std::to_string(octet), &address);
  return address;
}

struct Step {
  std::string command;
  int want;
};

// A named conversation. Its steps share one session, so each expected code depends on the steps
// before it: DATA gives 503 before MAIL, but 451 after a MAIL without recipients.
struct ScriptCase {
  const char* name;
  std::vector<Step> steps;
};

// Each case runs on a fresh connection; every command gets one reply.
const ScriptCase kScripts[] = {
    {"helo in lower case", {{"helo client.test", 250}}},
    {"bare HELO", {{"HELO", 501}, {"HELO    ", 501}}},
    {"MAIL before HELO", {{"MAIL FROM:<a@example.test>", 503}}},
    {"RCPT and DATA before MAIL", {{"EHLO c", 250}, {"RCPT TO:<alice@example.test>", 503}, {"DATA", 503}}},
    {"second MAIL", {{"EHLO c", 250}, {"MAIL FROM:<a@x.test>", 250}, {"MAIL FROM:<a@x.test>", 503}}},
    {"DATA without recipients", {{"EHLO c", 250}, {"MAIL FROM:<a@x.test>", 250}, {"DATA", 451}}},
    {"unknown word", {{"XYZZY", 500}, {"", 500}}},
    {"TURN HELP EXPN", {{"TURN", 502}, {"HELP", 502}, {"EHLO c", 250}, {"EXPN list", 502}}},
    {"VRFY needs HELO", {{"VRFY alice@example.test", 503}}},
    {"VRFY", {{"HELO c", 250}, {"VRFY alice@example.test", 250}, {"VRFY nobody@example.test", 550}}},
    {"NOOP and RSET before HELO", {{"NOOP", 250}, {"RSET", 250}}},
    {"MAIL syntax",
     {{"EHLO c", 250}, {"MAIL <a@x.test>", 501}, {"MAIL", 501}, {"MAIL FROM:<" + std::string(120, 'a') + ">", 501}}},
    // A parameter of an extension the server lacks is refused (RFC 5321
    // 4.1.1.11); AUTH= is part of AUTH (SIZE: MailSizeParameter below).
    {"MAIL parameters not offered",
     {{"EHLO c", 250},
      {"MAIL FROM:<a@x.test> BODY=8BITMIME", 555},
      {"MAIL FROM:<a@x.test> AUTH=<>", 250},
      {"RCPT TO:<alice@example.test> NOTIFY=NEVER", 555},
      {"RCPT TO:<alice@example.test>", 250}}},
    {"MAIL with malformed parameters", {{"EHLO c", 250}, {"MAIL FROM:<a@x.test> =12", 501}, {"MAIL FROM:<a@x.test> SIZE=", 501}}},
    // Paths that are no paths are refused, never taken in part.
    {"malformed sender paths",
     {{"EHLO c", 250},
      {"MAIL FROM:<\"a>", 501},
      {"MAIL FROM:<a b@far.test>", 501},
      {"MAIL FROM:<Zo\xc3\xab" " <zoe@far.test>>", 501},
      {"MAIL FROM:<a@far.test>junk", 501},
      {"MAIL FROM:<\"a b\"@far.test>", 250}}},
    {"malformed recipient paths",
     {{"EHLO c", 250},
      {"MAIL FROM:<a@x.test>", 250},
      {"RCPT TO:<\"alice>", 501},
      {"RCPT TO:<ali ce@example.test>", 501},
      {"RCPT TO:<alice@exa mple.test>", 501},
      {"RCPT TO:<alice%far.test@example.test>", 501},
      {"RCPT TO:<@relay.test:alice@example.test>", 250}}},
    {"a NUL in a command",
     {{"EHLO c", 250},
      {std::string("MAIL FROM:<a\0@x.test>", 21), 501},
      {"MAIL FROM:<a@x.test>", 250},
      {std::string("RCPT TO:<alice\0@example.test>", 29), 501},
      {"DATA", 451}}},
    {"a recipient named twice", {{"EHLO c", 250}, {"MAIL FROM:<a@x.test>", 250}, {"RCPT TO:<alice@example.test>", 250}, {"RCPT TO:<ALICE@Example.Test>", 250}}},
    {"null reverse-path", {{"EHLO c", 250}, {"MAIL FROM:<>", 250}, {"RCPT TO:<alice@example.test>", 250}}},
    {"RCPT syntax",
     {{"EHLO c", 250},
      {"MAIL FROM:<a@x.test>", 250},
      {"RCPT <alice@example.test>", 501},
      {"RCPT TO:<>", 501},
      {"RCPT TO:<" + std::string(120, 'a') + "@example.test>", 501},
      {"RCPT TO:<postmaster>", 250}}},
    {"EHLO drops the transaction",
     {{"EHLO c", 250}, {"MAIL FROM:<a@x.test>", 250}, {"EHLO c", 250}, {"RCPT TO:<alice@example.test>", 503}}},
    {"HELO drops the transaction",
     {{"HELO c", 250}, {"MAIL FROM:<a@x.test>", 250}, {"HELO c", 250}, {"DATA", 503}, {"MAIL FROM:<a@x.test>", 250}}},
    {"AUTH drops the transaction",
     {{"EHLO c", 250},
      {"MAIL FROM:<a@x.test>", 250},
      {"RCPT TO:<alice@example.test>", 250},
      {"AUTH PLAIN " + PlainResponse("alice@example.test", "wrong"), 530},
      {"DATA", 503},
      {"AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword), 235},
      {"RCPT TO:<alice@example.test>", 503}}},
    {"RSET drops the transaction",
     {{"EHLO c", 250}, {"MAIL FROM:<a@x.test>", 250}, {"RSET", 250}, {"DATA", 503}}},
    {"ETRN without a name", {{"ETRN", 501}, {"ETRN   ", 501}}},
    {"ETRN for an unknown node", {{"ETRN nowhere.test", 250}}},
    {"ATRN needs CRAM-MD5", {{"ATRN relay.test", 530}}},
    {"AUTH without a mechanism", {{"AUTH", 530}}},
    {"AUTH mechanisms refused", {{"AUTH CRAM-MD5 more", 504}, {"AUTH GSSAPI", 504}, {"AUTH XLOGIN", 504}}},
    {"AUTH PLAIN without two strings", {{"AUTH PLAIN " + AuthBase64Encode("alice"), 535}}},
};

// Base for the session tests: SetUp() leaves a server running with the default test settings, and
// Open() brings a client past the greeting. A test that changes Config() calls StartServer() again
// before it connects, so that its sessions run under the new values.
class SmtpSessionTest : public SmtpServerTest {
 protected:
  void SetUp() override {
    SmtpServerTest::SetUp();
    // A fatal assertion in the base SetUp() only returns from that function. Without this test the
    // server would be started on a half-built environment.
    if (HasFatalFailure()) return;
    StartServer();
  }
  // A connection that greeted with 220.
  void Open(SmtpTestClient& client, int octet = 1) {
    // The second argument is the address the client connects from, which is what the relay lists,
    // the deny list and the flood detector see as the peer.
    ASSERT_TRUE(client.Connect(Port(), "127.0.0." + std::to_string(octet)));
    // The blank after 220 marks the last line of an SMTP reply, so Open() suits a one-line
    // greeting only. Tests that expect "220-" or 421 call Connect() themselves.
    ASSERT_EQ(client.Greeting().substr(0, 4), "220 ");
  }
};

// SIZE (RFC 1870) is an extension of the server's: taken whether or not a
// limit is set (EHLO names it only with one), checked against a limit that
// is; parameters the server does not know are still refused.
TEST_F(SmtpSessionTest, MailSizeParameter) {
  struct Case {
    const char* name;
    bool limited;  // a limit of 1 KB
    std::string mail;
    // 250 when the size is taken, 501 when the value is no number or too long, 552 when it is over
    // the limit, 555 when another parameter is unknown.
    int want;
  };
  // The two long values differ by one digit. Twenty nines are already more than 64 bits can hold,
  // yet the value is well formed and passes when no limit is set; the value with one more digit is
  // refused as syntax. With the limit of 1 KB the edge lies at 1024: that size is taken and 1025
  // is not.
  const Case cases[] = {
      {"no limit", false, "MAIL FROM:<a@far.test> SIZE=1000", 250},
      {"no limit, a huge size", false, "MAIL FROM:<a@far.test> SIZE=99999999999999999999", 250},
      {"no limit, more digits than a size has", false, "MAIL FROM:<a@far.test> SIZE=999999999999999999999", 501},
      {"no limit, lower case", false, "MAIL FROM:<a@far.test> size=1000", 250},
      {"no limit, with AUTH", false, "MAIL FROM:<a@far.test> SIZE=1000 AUTH=<>", 250},
      {"no limit, no number", false, "MAIL FROM:<a@far.test> SIZE=ten", 501},
      {"no limit, an unknown parameter", false, "MAIL FROM:<a@far.test> SIZE=1000 X-FOO=1", 555},
      {"within the limit", true, "MAIL FROM:<a@far.test> SIZE=1000", 250},
      {"at the limit", true, "MAIL FROM:<a@far.test> SIZE=1024", 250},
      {"past the limit", true, "MAIL FROM:<a@far.test> SIZE=1025", 552},
      {"limit, an unknown parameter", true, "MAIL FROM:<a@far.test> SIZE=10 X-FOO=1", 555},
  };
  // The server is started once for each setting, not once for each case; cases meant for the other
  // setting are skipped. The limit value stays at 1 in both rounds, so the first round also shows
  // that it has no effect while its switch is off.
  for (const bool limited : {false, true}) {
    Config().m_useSmtpMsgSize = limited ? 1 : 0;
    Config().m_smtpMsgSize = 1;  // kilobytes
    StartServer();
    for (const Case& c : cases) {
      if (c.limited != limited) continue;
      SCOPED_TRACE(c.name);
      SmtpTestClient client;
      Open(client);
      EXPECT_EQ(client.Code("EHLO c"), 250);
      EXPECT_EQ(client.Code(c.mail), c.want);
    }
  }
}

// Runs every script on its own connection, so that a greeting, login or open transaction left by
// one script cannot change the codes of the next.
TEST_F(SmtpSessionTest, CommandAndStateTable) {
  for (const ScriptCase& script : kScripts) {
    SCOPED_TRACE(script.name);
    SmtpTestClient client;
    Open(client);
    for (const Step& step : script.steps) {
      const std::string reply = client.Command(step.command);
      // Only the code is compared, which lets a multi-line reply such as the one to EHLO match as
      // well. The message prints the command, because a script may send the same one twice.
      EXPECT_EQ(reply.substr(0, 3), std::to_string(step.want)) << "command " << step.command << ": got " << reply;
    }
    // A proper answer to QUIT shows that the session outlived the whole script: refused commands
    // do not end the connection. It also shows that no surplus reply was left unread, since that
    // would be read here instead.
    EXPECT_EQ(client.Code("QUIT"), 221);
  }
}

TEST_F(SmtpSessionTest, GreetingAndEhloNameThePrimaryDomain) {
  SmtpTestClient client;
  Open(client);
  // rfind with position 0 is a test for a prefix. The rest of the greeting is left open.
  EXPECT_EQ(client.Greeting().rfind("220 example.test SMTP Welcome to the QZ Corvane ", 0), 0u) << client.Greeting();
  // Command() returns a multi-line reply joined by "\n": "250-" marks lines that are followed by
  // more and "250 " the last one. SIZE is absent here because no limit is set.
  EXPECT_EQ(client.Command("EHLO client.test"),
            "250-example.test\n250-AUTH CRAM-MD5 PLAIN LOGIN\n250-ETRN\n250 ATRN");
  EXPECT_EQ(client.Command("QUIT"), "221 <example.test> Service closing transmission channel");
  EXPECT_TRUE(client.ServerClosed());
}

TEST_F(SmtpSessionTest, WelcomeTextFileMakesAMultiLineGreeting) {
  Config().m_sendSmtpWelcome = 1;
  // The text file is found by the service's id, so it belongs to this one service.
  WriteSpoolFile(ServiceId() + ".txt", "First line\r\nSecond line\r\n");
  StartServer();
  SmtpTestClient client;
  ASSERT_TRUE(client.Connect(Port()));
  const std::string greeting = client.Greeting();
  EXPECT_EQ(greeting.rfind("220-example.test SMTP Welcome to the Orlendo Pelmora ", 0), 0u) << greeting;
  // Each line of the file becomes a continuation line of its own, with its CRLF taken off. A
  // closing "220 " line must follow, or a client would go on waiting for the rest of the greeting.
  EXPECT_NE(greeting.find("\n220-First line\n220-Second line\n220 "), std::string::npos) << greeting;
}

TEST_F(SmtpSessionTest, HoldFlagRefusesAtTheGreeting) {
  SetHoldFlagAndWait(0);
  // The hold also interrupts the waits in progress, our test client's
  // among them; the hold flag alone must refuse the session.
  SetServerStateAndWake(0);
  SmtpTestClient client;
  const bool connected = client.Connect(Port());
  // The flag is cleared before the result of Connect() is asserted. A failed ASSERT leaves the
  // test at once, and the hold would then stay in force for the tests that run after it.
  ClearHoldFlag();
  ASSERT_TRUE(connected);
  // The connection itself succeeds under a hold; the refusal is the 421 sent in place of the
  // greeting, after which the server closes.
  EXPECT_EQ(client.Greeting(), "421 <example.test> Service not available, please try later");
  EXPECT_TRUE(client.ServerClosed());
}

// ------------------------------------------------------------ relaying

struct RelayCase {
  const char* name;
  bool authenticate;
  // An empty string gives "MAIL FROM:<>", the null reverse-path.
  const char* sender;
  const char* recipient;
  int want;
};

TEST_F(SmtpSessionTest, RelayMatrix) {
  const RelayCase cases[] = {
      {"local recipient", false, "someone@remote.test", "alice@example.test", 250},
      {"local recipient, other local domain", false, "someone@remote.test", "x@relay.test", 250},
      {"remote recipient without rights", false, "someone@remote.test", "user@remote.test", 571},
      {"forged local sender", false, "alice@example.test", "user@remote.test", 571},
      {"forged local sender, null path", false, "", "user@remote.test", 571},
      {"remote recipient after AUTH", true, "alice@example.test", "user@remote.test", 250},
  };
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpTestClient client;
    Open(client);
    ASSERT_EQ(client.Code("EHLO client.test"), 250);
    if (c.authenticate) {
      ASSERT_EQ(client.Code("AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword)), 235);
    }
    // MAIL must be accepted in every case, even with a forged sender, so that the code checked
    // below is the decision on the recipient alone.
    ASSERT_EQ(client.Code(std::string("MAIL FROM:<") + c.sender + ">"), 250);
    EXPECT_EQ(client.Code(std::string("RCPT TO:<") + c.recipient + ">"), c.want);
  }
}

TEST_F(SmtpSessionTest, RelayByServiceSettingsAndAddressLists) {
  struct ServiceCase {
    const char* name;
    uint32_t disableRelaying;
    uint32_t useLocalIpList;
    int octet;
    int want;
  };
  WriteSpoolFile(ServiceId() + ".ipl", "[IP]\r\nStart0=127.0.0.7\r\nEnd0=127.0.0.8\r\n");
  // No client logs in and both addresses in each transaction are remote, so the code depends on
  // the two settings and the peer alone. The last case comes from a listed address while the list
  // is switched off, and must be refused.
  const ServiceCase cases[] = {
      {"relaying not disabled", 0, 0, 1, 250},
      {"peer in the local relay list", 1, 1, 7, 250},
      {"peer outside the local relay list", 1, 1, 9, 571},
      {"list not in use", 1, 0, 7, 571},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config().m_disableRelaying = c.disableRelaying;
    Config().m_useLocalIpRelayList = c.useLocalIpList;
    StartServer();
    SmtpTestClient client;
    Open(client, c.octet);
    ASSERT_EQ(client.Code("HELO c"), 250);
    ASSERT_EQ(client.Code("MAIL FROM:<a@remote.test>"), 250);
    EXPECT_EQ(client.Code("RCPT TO:<b@remote.test>"), c.want);
  }
}

TEST_F(SmtpSessionTest, ApprovedServerListRelaysByAddressNotByHeloName) {
  Config().m_useApprovedServerList = 1;
  WriteSpoolFile(ServiceId() + ".svr", "[Servers]\r\nSMTPServer0=127.0.0.14\r\n");
  StartServer();
  struct Case {
    const char* name;
    int octet;
    // The name the client gives for itself. It is free to claim any, which is why it must not open
    // the relay.
    const char* helo;
    int want;
  };
  const Case cases[] = {
      {"listed address", 14, "anything.test", 250},
      {"listed name given by another address", 15, "127.0.0.14", 571},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpTestClient client;
    Open(client, c.octet);
    ASSERT_EQ(client.Code(std::string("HELO ") + c.helo), 250);
    ASSERT_EQ(client.Code("MAIL FROM:<a@remote.test>"), 250);
    EXPECT_EQ(client.Code("RCPT TO:<b@remote.test>"), c.want);
  }
}

// Follows one session through the rule that mail needs a login made after the greeting. The order
// of the commands is the point: AUTH, EHLO, MAIL gives 530, while EHLO, AUTH, MAIL gives 250.
TEST_F(SmtpSessionTest, MustAuthHoldsTransactionsUntilAuthSucceeds) {
  Config().m_requireAuthRelay = 1;
  Config().m_mustAuth = 1;
  StartServer();
  SmtpTestClient client;
  Open(client);
  // An AUTH before HELO counts for relaying, but the greeting asks again.
  ASSERT_EQ(client.Code("AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword)), 235);
  ASSERT_EQ(client.Code("EHLO c"), 250);
  EXPECT_EQ(client.Code("MAIL FROM:<alice@example.test>"), 530);
  // RSET is answered with 250 as usual but does not lift the demand for a login, as the next MAIL
  // shows.
  EXPECT_EQ(client.Code("RSET"), 250);
  EXPECT_EQ(client.Code("MAIL FROM:<alice@example.test>"), 530);
  ASSERT_EQ(client.Code("AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword)), 235);
  EXPECT_EQ(client.Code("MAIL FROM:<alice@example.test>"), 250);
  // The same login that opens the transaction also gives the right to relay to a remote domain.
  EXPECT_EQ(client.Code("RCPT TO:<b@remote.test>"), 250);
}

// ------------------------------------------------------------ authentication

TEST_F(SmtpSessionTest, EachMechanismAuthenticates) {
  struct Exchange {
    const char* name;
    // The wanted text is matched as a prefix, so an entry can be as exact as it needs: "334 Okay"
    // fixes the start of a prompt, "235" a code, and "5" accepts any permanent refusal.
    std::vector<std::pair<std::string, std::string>> lines;  // sent, reply wanted
  };
  const std::string user = AuthBase64Encode("alice@example.test");
  const std::string password = AuthBase64Encode(kUserPassword);
  const Exchange exchanges[] = {
      {"PLAIN initial", {{"AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword), "235"}}},
      {"PLAIN with authzid",
       {{"AUTH PLAIN " + AuthBase64Encode(std::string("alice@example.test") + '\0' + "alice@example.test" + '\0' +
                                          kUserPassword),
         "235"}}},
      // RFC 4616 2: acting as another user is refused, as a wrong password is.
      {"PLAIN with another user's authzid",
       {{"AUTH PLAIN " + AuthBase64Encode(std::string("bob@example.test") + '\0' + "alice@example.test" + '\0' +
                                          kUserPassword),
         "530"},
        {"EHLO c", "250"},
        {"MAIL FROM:<a@example.test>", "250"},
        {"RCPT TO:<someone@far.test>", "5"}}},
      {"PLAIN prompted", {{"AUTH PLAIN", "334 Okay"}, {PlainResponse("alice@example.test", kUserPassword), "235"}}},
      {"LOGIN prompted",
       {{"auth login", "334 VXNlcm5hbWU6"}, {user, "334 UGFzc3dvcmQ6"}, {password, "235"}}},
      {"LOGIN initial", {{"AUTH LOGIN " + user, "334 UGFzc3dvcmQ6"}, {password, "235"}}},
      {"box part in the primary domain", {{"AUTH PLAIN " + PlainResponse("alice", kUserPassword), "235"}}},
  };
  for (const Exchange& exchange : exchanges) {
    SCOPED_TRACE(exchange.name);
    SmtpTestClient client;
    Open(client);
    // After a 334 the next line is read as login data, not as a command, so the lines of an
    // exchange must be sent in this order. LOGIN with the name on the AUTH line gets the password
    // prompt straight away and is one line shorter.
    for (const auto& [sent, want] : exchange.lines) {
      const std::string reply = client.Command(sent);
      EXPECT_EQ(reply.substr(0, want.size()), want) << "got " << reply;
    }
  }
}

TEST_F(SmtpSessionTest, CramMd5AuthenticatesAndAllowsAtrn) {
  SmtpTestClient client;
  Open(client);
  const std::string prompt = client.Command("AUTH CRAM-MD5");
  ASSERT_EQ(prompt.substr(0, 4), "334 ");
  // The first four characters are "334 "; what follows is the challenge in Base64.
  const std::string challenge = AuthBase64Decode(prompt.substr(4));
  EXPECT_EQ(challenge.front(), '<');
  EXPECT_NE(challenge.find("@example.test>"), std::string::npos) << challenge;
  std::string digest;
  // The digest is keyed with the password and taken over the decoded challenge, angle brackets
  // included. The password itself is never sent, so the server must compute the same digest from
  // its stored password.
  HmacMd5Hex(kUserPassword, challenge, digest);
  // The answer is the name, one blank and the digest in hex, encoded together as one Base64
  // string.
  EXPECT_EQ(client.Code(AuthBase64Encode("alice@example.test " + digest)), 235);
  // ATRN now passes the authentication test; alice is no relay box.
  EXPECT_EQ(client.Code("ATRN example.test"), 458);
}

// An address whose other connections hold the turns of the next seconds:
// even the right password is not checked, and the client hears why.
TEST_F(SmtpSessionTest, AnAddressThatGuessedTooOftenIsToldToTryLater) {
  // Failed guesses, then turns held by other connections, until refused.
  CLoginGuard guard(GetSpoolDir());
  // The guard is built on the same spool folder as the server's, so the attempts made here count
  // when the session asks. The bound of 40 only keeps the loop finite; it is meant to end earlier,
  // at the first refusal.
  for (int i = 0; i < 40; ++i) {
    const LoginTurn turn = guard.Begin(Loopback(40), kLoginMaxWaitMs);
    if (turn.kind == LoginTurnKind::kRefused) break;
    // A turn granted at once is ended as a failed login, which raises the wait for the following
    // ones. Other turns are not ended, so they stay taken, as if by connections still waiting.
    if (turn.kind == LoginTurnKind::kNow) guard.End(Loopback(40), LoginOutcome::kFailed);
  }
  const struct {
    const char* name;
    std::vector<std::string> lines;
  } mechanisms[] = {
      {"PLAIN", {"AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword)}},
      {"LOGIN", {"AUTH LOGIN", AuthBase64Encode("alice@example.test"), AuthBase64Encode(kUserPassword)}},
  };
  for (const auto& m : mechanisms) {
    SCOPED_TRACE(m.name);
    SmtpTestClient client;
    Open(client, 40);
    std::string reply;
    // Only the answer to the last line is kept. For LOGIN the first two answers are prompts, and
    // the refusal comes once the password has been sent.
    for (const std::string& line : m.lines) reply = client.Command(line);
    EXPECT_EQ(reply, "454 4.7.0 Too many failed logins from your address, try again later");
    ASSERT_EQ(client.Code("EHLO c"), 250);
    ASSERT_EQ(client.Code("MAIL FROM:<a@remote.test>"), 250);
    // A 454 must not count as a login: the session goes on, but without the right to relay.
    EXPECT_EQ(client.Code("RCPT TO:<b@remote.test>"), 571) << "not authenticated";
  }
  SmtpTestClient other;
  Open(other, 41);
  EXPECT_EQ(other.Code("AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword)), 235)
      << "another address is not slowed";
}

TEST_F(SmtpSessionTest, AuthenticationFailures) {
  // Two boxes that must not log in: a user whose stored password is empty, and a list box whose
  // password is right but whose kind has no login.
  ASSERT_EQ(AddBox(kLocalDomain, "nopass", kBoxTypeUser, ""), 1);
  ASSERT_EQ(AddBox(kLocalDomain, "club", kBoxTypeList, kUserPassword), 1);
  struct Failure {
    const char* name;
    std::vector<std::string> lines;
    // 530 when a name and password or digest were checked and refused, 535 when the decoded data
    // lacks a part, 501 when the client cancels or the data is not proper Base64.
    const char* want;
    // Whether the flood detector must hold a failure afterwards. In this table that goes with 530:
    // a refused login counts against the peer, while a cancelled or malformed exchange does not.
    bool floodEvent;
  };
  const Failure failures[] = {
      {"wrong password", {"AUTH PLAIN " + PlainResponse("alice@example.test", "wrong")}, "530", true},
      {"password of another case", {"AUTH PLAIN " + PlainResponse("alice@example.test", "SECRET")}, "530", true},
      {"unknown user", {"AUTH PLAIN " + PlainResponse("nobody@example.test", "x")}, "530", true},
      {"empty stored password", {"AUTH PLAIN " + PlainResponse("nopass@example.test", "anything")}, "530", true},
      {"list box does not authenticate", {"AUTH PLAIN " + PlainResponse("club@example.test", kUserPassword)}, "530",
       true},
      {"LOGIN wrong password",
       {"AUTH LOGIN", AuthBase64Encode("alice@example.test"), AuthBase64Encode("nope")},
       "530",
       true},
      {"CRAM-MD5 without a blank", {"AUTH CRAM-MD5", AuthBase64Encode("alice@example.test")}, "535", false},
      {"CRAM-MD5 wrong digest",
       {"AUTH CRAM-MD5", AuthBase64Encode("alice@example.test 0123456789abcdef0123456789abcdef")},
       "530",
       true},
      {"CRAM-MD5 for an empty stored password",
       {"AUTH CRAM-MD5", AuthBase64Encode("nopass@example.test d41d8cd98f00b204e9800998ecf8427e")},
       "530",
       true},
      {"cancelled", {"AUTH LOGIN", "*"}, "501", false},
      // Characters outside Base64 are refused, never passed over into a
      // login (the data here decodes to the right name and password when
      // the junk is skipped).
      {"PLAIN with junk inside its Base64",
       {"AUTH PLAIN " + PlainResponse("alice@example.test", kUserPassword).insert(4, "!*")}, "501", false},
      {"LOGIN with junk inside its Base64",
       {"AUTH LOGIN", AuthBase64Encode("alice@example.test").insert(4, "#"), AuthBase64Encode(kUserPassword)},
       "501", false},
      {"CRAM-MD5 with a blank inside its Base64", {"AUTH CRAM-MD5", "YWxp Y2U="}, "501", false},
  };
  int octet = 10;
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const uint32_t address = Loopback(++octet);
    SmtpTestClient client;
    Open(client, octet);
    std::string reply;
    // All lines are sent whatever the answers, and the last answer is checked. For LOGIN with junk
    // in the name this means that the 501 is due after the password line; a refusal already at the
    // name would leave the password to be read as a command.
    for (const std::string& line : failure.lines) reply = client.Command(line);
    EXPECT_EQ(reply.substr(0, 3), failure.want) << "got " << reply;
    // The session goes on, unauthenticated.
    ASSERT_EQ(client.Code("EHLO c"), 250);
    ASSERT_EQ(client.Code("MAIL FROM:<a@remote.test>"), 250);
    // A remote recipient serves as the probe for the login state: 250 would mean that the failed
    // attempt had authenticated the session.
    EXPECT_EQ(client.Code("RCPT TO:<b@remote.test>"), 571);
    CDoSRecord record;
    const bool found = GetDoSDetector().FindRecord(address, record);
    // The failures are looked at only when a record was found. No record counts as no event, which
    // is what the cases with false expect.
    EXPECT_EQ(found && record.failures > 0, failure.floodEvent);
  }
}

// A local part goes on as it was sent (RFC 5321 2.4); only a recipient of
// this store is folded to match its box.
TEST_F(SmtpSessionTest, LocalPartsOfRelayedMailAreKeptAsSent) {
  ASSERT_EQ(SendMail("Zoe.Smith@Far.Test", {"Bob.Jones@Remote.Test", "ALICE@Example.Test", "\"Odd Box\"@remote.test"},
                     "Subject: cases\r\n\r\nx\r\n", true)
                .substr(0, 3),
            "250");
  const std::vector<ReceivedMail> stored = InBox();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sender, "Zoe.Smith@Far.Test");
  std::vector<std::string> recipients = stored[0].recipients;
  // The order in which the store returns the recipients is not part of the test. Sorted by byte
  // value the quote comes first, then the capital "B", then the small "a", which is the order of
  // the list below.
  std::sort(recipients.begin(), recipients.end());
  EXPECT_EQ(recipients, (std::vector<std::string>{"\"Odd Box\"@remote.test", "Bob.Jones@remote.test",
                                                  "alice@example.test"}));
}

TEST_F(SmtpSessionTest, PasswordFileServesWhenEnabled) {
  Config().m_usePasswordList = 1;
  StartServer();
  std::string enciphered;
  ASSERT_EQ(EncryptPassword("filepass", enciphered), 1);
  // Each line is a name, a tab and the enciphered password. The first line ends its name in
  // "carol" on purpose: a plain search for the text would stop there and compare against "junk".
  // The file is written after StartServer(), so the login must find it without a restart.
  WriteSpoolFile(ServiceId() + ".pwd", "xcarol\tjunk\r\ncarol\t" + enciphered + "\r\n");
  SmtpTestClient client;
  Open(client);
  EXPECT_EQ(client.Code("AUTH PLAIN " + PlainResponse("carol", "filepass")), 235);
  SmtpTestClient other;
  Open(other);
  // "arol" occurs in the file, but no line's first field is "arol".
  EXPECT_EQ(other.Code("AUTH PLAIN " + PlainResponse("arol", "filepass")), 530);
}

// ------------------------------------------------------------ limits and the flood detector

// MAIL is answered only once its message exists: a store that cannot make
// the message gets one 45x and the session ends, never a 250 first.
TEST_F(SmtpSessionTest, MailIsAnsweredOnlyAfterItsMessageExists) {
  // The next message's id: one past the last stored.
  ASSERT_EQ(SendMail("a@remote.test", {"alice@example.test"}, "Subject: first\r\n\r\nx\r\n").substr(0, 3), "250");
  const std::vector<ReceivedMail> stored = InBox();
  ASSERT_EQ(stored.size(), 1u);
  // The probe serves only to work out where the next message will lie, so that the place can be
  // blocked before the session tries to use it.
  CMessage probe(StorePath());
  probe.Initialize(stored[0].messageId + 1);
  const std::string folder = probe.MsgSpoolPath();
  const std::string file = probe.GetPath();

  struct Case {
    const char* name;
    // breakStore puts an obstacle in the way of the next message and mendStore takes it away
    // again. The second case relies on the first having been mended, since both work on the same
    // folder.
    std::function<void()> breakStore;
    std::function<void()> mendStore;
    int want;
  };
  // MsgSpoolPath() ends in a separator, which is cut off to get the folder's own name; ".saved" is
  // then appended to that name, giving a sibling of the folder and not something inside it.
  const std::string saved = folder.substr(0, folder.size() - 1) + ".saved";
  const Case cases[] = {
      // The message file's name is taken by a folder: the file can't be made.
      {"no message file", [&] { std::filesystem::create_directories(file); },
       [&] { std::filesystem::remove(file); }, 452},
      // The spool folder's name is taken by a file: the store makes no message.
      {"no message",
       [&] {
         // The folder is moved aside instead of deleted, so that mendStore can bring back what it
         // holds. It has to go first, because the file below takes over its name.
         std::filesystem::rename(folder.substr(0, folder.size() - 1), saved);
         std::ofstream(folder.substr(0, folder.size() - 1)) << "not a folder";
       },
       [&] {
         // The file must be removed before the rename: a folder cannot be renamed onto the name of
         // an existing file.
         std::filesystem::remove(folder.substr(0, folder.size() - 1));
         std::filesystem::rename(saved, folder.substr(0, folder.size() - 1));
       },
       451},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakStore();
    SmtpTestClient client;
    Open(client);
    ASSERT_EQ(client.Code("EHLO c"), 250);
    const std::string reply = client.Command("MAIL FROM:<a@remote.test>");
    EXPECT_TRUE(client.ServerClosed());
    // The store is mended before the reply is judged, so that the next case and the count of
    // messages at the end work on an intact store.
    c.mendStore();
    EXPECT_EQ(reply.substr(0, 3), std::to_string(c.want)) << reply;
  }
  // Still just the first message: neither failed MAIL has left anything behind in the store.
  EXPECT_EQ(InBox().size(), 1u);
}

TEST_F(SmtpSessionTest, CommandLineOf601CharactersEndsTheSessionAndFlagsThePeer) {
  SmtpTestClient client;
  Open(client, 3);
  // 4 characters of "NOOP" and 596 blanks make 600, the longest line still accepted. The padding
  // is blank so that the command stays a valid NOOP and can be answered with 250.
  const std::string exactly600 = "NOOP" + std::string(596, ' ');
  ASSERT_EQ(exactly600.size(), 600u);
  EXPECT_EQ(client.Code(exactly600), 250);
  // 4 and 597 make 601, one too many. An unknown word gets 500 as well, so the code alone would
  // not prove the limit; the closed connection and the reason in the detector's record do.
  const std::string reply = client.Command("NOOP" + std::string(597, 'x'));
  EXPECT_EQ(reply.substr(0, 3), "500") << reply;
  EXPECT_TRUE(client.ServerClosed());
  CDoSRecord record;
  ASSERT_TRUE(GetDoSDetector().FindRecord(Loopback(3), record));
  EXPECT_EQ(record.reason, kDoSSmtpLongLine);
  // A flagged peer is told at connect, and closed.
  SmtpTestClient again;
  ASSERT_TRUE(again.Connect(Port(), "127.0.0.3"));
  EXPECT_EQ(again.Greeting().substr(0, 10), "421 4.7.0 ") << again.Greeting();
  EXPECT_TRUE(again.ServerClosed());
}

// An overlong line must be answered once and as a whole. Were its rest taken for a new command, a
// client could have text from inside one line carried out as another.
TEST_F(SmtpSessionTest, LongCommandLineIsNeverTakenInPieces) {
  SmtpTestClient client;
  Open(client, 4);
  // 3000 bytes: the tail would read as "QUIT" if the line were split.
  const std::string reply = client.Command(std::string(2996, 'x') + "QUIT");
  EXPECT_EQ(reply.substr(0, 3), "500") << reply;
  EXPECT_TRUE(client.ServerClosed());
}

TEST_F(SmtpSessionTest, FloodDetectorIsAskedAtConnect) {
  // The event is recorded directly, without opening real connections: the detector is shared by
  // the test and the server in one process. One event of this kind is enough for the peer to be
  // refused.
  GetDoSDetector().RecordEvent(Loopback(5), kDoSTooManyConnections);
  SmtpTestClient refused;
  ASSERT_TRUE(refused.Connect(Port(), "127.0.0.5"));
  EXPECT_EQ(refused.Greeting().substr(0, 4), "421 ") << refused.Greeting();
  EXPECT_TRUE(refused.ServerClosed());
  SmtpTestClient other;
  EXPECT_TRUE(other.Connect(Port(), "127.0.0.6"));
}

TEST_F(SmtpSessionTest, DeniedAddressIsRefusedAtHelo) {
  WriteSpoolFile("denyip.dat", "[IP]\r\nStart0=127.0.0.12\r\nEnd0=127.0.0.12\r\n");
  SmtpTestClient client;
  // Open() insists on the 220 greeting, so this also shows that a denied peer is greeted normally
  // and turned away at HELO, unlike one flagged by the flood detector.
  Open(client, 12);
  EXPECT_EQ(client.Command("HELO c"), "501 SMTP session refused");
  EXPECT_TRUE(client.ServerClosed());
  SmtpTestClient other;
  Open(other, 13);
  EXPECT_EQ(other.Code("HELO c"), 250);
}

// ------------------------------------------------------------ checks through DNS

class SmtpDnsTest : public SmtpSessionTest {
 protected:
  // Starts a local DNS server with fixed records and makes it the one the mail server asks. A
  // block list is queried with the peer's octets reversed in front of the list's domain, so the
  // record 1.0.0.127.bl.test lists 127.0.0.1. The MX and host records make far.test a domain that
  // exists.
  void SetUp() override {
    SmtpSessionTest::SetUp();
    if (HasFatalFailure()) return;
    m_dns = std::make_unique<CDnsmasqServer>(m_folder.Root(), std::vector<std::string>{
                                                                  "--host-record=1.0.0.127.bl.test,127.0.0.2",
                                                                  "--mx-host=far.test,mx.far.test,10",
                                                                  "--host-record=mx.far.test,127.0.0.2",
                                                              });
    // Where dnsmasq cannot be started the test is skipped and not failed; the macro also leaves
    // SetUp(), so the settings stay as they are.
    if (!m_dns->IsRunning()) GTEST_SKIP() << "dnsmasq could not be started";
    const std::string server = m_dns->Address();
    // The size passed for the string includes its closing NUL, hence the 1 added.
    ASSERT_EQ(RegWriteSetting("Delivery", "DNS1", kRegString, server.c_str(), uint32_t(server.size() + 1)), 1);
    // The caches outlive a single test. Answers kept from an earlier one would be used in place of
    // the records set up here.
    GetDnsCache().ClearDns();
    GetDnsCache().ClearMx();
  }
  // The DNS server goes first, because it was given the test folder that belongs to the base
  // fixture.
  void TearDown() override {
    m_dns.reset();
    SmtpSessionTest::TearDown();
  }
  std::unique_ptr<CDnsmasqServer> m_dns;
};

TEST_F(SmtpDnsTest, BlockListedPeerIsGreetedThenRefusedAtHelo) {
  Config().m_spamFilters = {"Test List,a list for tests,http://bl.test/info,bl.test,127.0.0.3,127.0.0.2"};
  Config().m_notifyPostmasterSpamList = 1;
  StartServer();
  SmtpTestClient listed;
  Open(listed, 1);
  EXPECT_EQ(listed.Command("EHLO c"),
            "501 SMTP session refused - Domain is listed on Test List,  For more information, visit "
            "http://bl.test/info");
  EXPECT_TRUE(listed.ServerClosed());
  SmtpTestClient other;
  Open(other, 2);
  EXPECT_EQ(other.Code("EHLO c"), 250);
  // The postmaster was told.
  const std::vector<ReceivedMail> notices = InBox();
  // Two peers have greeted but only the listed one causes a notice.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].recipients, std::vector<std::string>{"postmaster@example.test"});
  EXPECT_NE(notices[0].body.find("127.0.0.1"), std::string::npos) << notices[0].body;
}

TEST_F(SmtpDnsTest, SenderDomainMustExistButTheNullPathPasses) {
  WriteNumber("SMTP", "RequireValidDomain", 1);
  StartServer();
  SmtpTestClient client;
  Open(client);
  ASSERT_EQ(client.Code("EHLO c"), 250);
  // A refused sender opens no transaction: the next MAIL is taken without a RSET in between, where
  // an open one would give 503.
  EXPECT_EQ(client.Command("MAIL FROM:<a@nowhere.test>"), "501 a@nowhere.test Sender domain must exist");
  EXPECT_EQ(client.Code("MAIL FROM:<a@far.test>"), 250);
  // This one is needed, since the MAIL for far.test was accepted and a second MAIL in the same
  // transaction would be refused.
  EXPECT_EQ(client.Code("RSET"), 250);
  // Notices come from "<>": there is no domain to check.
  EXPECT_EQ(client.Code("MAIL FROM:<>"), 250);
  EXPECT_EQ(client.Code("RCPT TO:<alice@example.test>"), 250);
  EXPECT_EQ(client.Code("DATA"), 354);
  // The line with the single dot ends the message. SendRaw() does not wait for an answer, so the
  // reply to the message is read separately.
  ASSERT_TRUE(client.SendRaw("Subject: notice\r\n\r\nx\r\n.\r\n"));
  EXPECT_EQ(client.ReadReply().substr(0, 3), "250");
  EXPECT_EQ(FindMail("Subject: notice").sender, "");
}

// ------------------------------------------------------------ ETRN and ATRN

class SmtpNodeTest : public SmtpSessionTest {
 protected:
  // Replaces the delivery clients with two that only note what they were asked to do. The ETRN and
  // ATRN tests can then tell which route was chosen, "host" for a given host or "box" for the
  // relay box's own servers, without any mail being sent.
  void SetUp() override {
    SmtpSessionTest::SetUp();
    if (HasFatalFailure()) return;
    DeliveryClients clients;
    clients.hostDelivery = [this](double boxId, const std::string& host) {
      std::scoped_lock lock(m_mutex);
      // The box id is a double; without the cast to an integer, to_string would write it with six
      // decimals, 12 as "12.000000".
      m_started.push_back("host " + std::to_string(static_cast<long long>(boxId)) + " " + host);
    };
    clients.relayBoxDelivery = [this](double boxId) {
      std::scoped_lock lock(m_mutex);
      m_started.push_back("box " + std::to_string(static_cast<long long>(boxId)));
    };
    SetDeliveryClients(clients);
  }
  void TearDown() override {
    // The callbacks hold a pointer to this fixture. Running deliveries are waited for and the
    // callbacks are then taken out, so that none can touch the fixture after it is gone.
    TheSessionList().Drain(10000);
    SetDeliveryClients({});
    SmtpSessionTest::TearDown();
  }
  std::vector<std::string> Started() {
    // A delivery may still be starting when the client already has its reply, so the sessions are
    // drained before the list is read. The lock is taken after that: the callbacks need the same
    // mutex, and holding it here would stop the very deliveries being waited for.
    TheSessionList().Drain(10000);
    std::scoped_lock lock(m_mutex);
    return m_started;
  }
  // A relay box of the relay domain.
  void AddRelayBox(const std::string& name, bool etrn, bool toPeer, const std::string& allowed,
                   const std::string& password = "") {
    ASSERT_EQ(AddBox(kRelayDomain, name, kBoxTypeRelay, password,
                     [&](CMessageBox& box) {
                       // The cast to a reference throws if the box is of another kind, so a wrong
                       // box cannot be set up unnoticed.
                       auto& relay = dynamic_cast<CRelayMessageBox&>(box);
                       relay.SetETRNStatus(etrn ? 1 : 0);
                       relay.SetPeerIPStatus(toPeer ? 1 : 0);
                       // An empty range leaves the list switched off, which is not the same as a
                       // list that admits nobody. The case "to the peer without a list" depends on
                       // this.
                       relay.SetIPListStatus(allowed.empty() ? 0 : 1);
                       if (!allowed.empty()) {
                         EXPECT_EQ(relay.AddOkPeerIPRange(allowed), 1);
                       }
                     }),
              1);
  }

  std::mutex m_mutex;  // guards m_started
  std::vector<std::string> m_started;
};

TEST_F(SmtpNodeTest, EtrnHandsMailToThePeerOnlyWhenItsListAdmitsIt) {
  struct EtrnCase {
    const char* name;
    bool etrn;
    bool toPeer;
    const char* allowed;
    int octet;
    int want;
    // The start of the one entry expected in m_started, or nullptr when no delivery may begin.
    const char* started;
  };
  // The box's own servers are fixed by its owner, so any peer may set off that route. Handing mail
  // to the caller is another matter: it needs a list, and the caller's address must be on it.
  // Without a list the answer is 458, not free access.
  const EtrnCase cases[] = {
      {"through the box's servers", true, false, "", 1, 250, "box"},
      {"to the peer, listed", true, true, "127.0.0.21", 21, 250, "host"},
      {"to the peer without a list", true, true, "", 22, 458, nullptr},
      {"to the peer, not listed", true, true, "127.0.0.21", 23, 458, nullptr},
      {"ETRN not allowed", false, false, "", 1, 458, nullptr},
  };
  int n = 0;
  for (const EtrnCase& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // Each case gets a relay box with a new name, node1 to node5, so the settings of one do not
    // carry over to the next.
    AddRelayBox("node" + std::to_string(n), c.etrn, c.toPeer, c.allowed);
    {
      // The entries of the case before are dropped so that the count below covers this case alone.
      // The block ends the lock early, because Started() locks the same mutex, which cannot be
      // taken twice by one thread.
      std::scoped_lock lock(m_mutex);
      m_started.clear();
    }
    SmtpTestClient client;
    Open(client, c.octet);
    EXPECT_EQ(client.Code("ETRN node" + std::to_string(n) + "@relay.test"), c.want);
    const std::vector<std::string> started = Started();
    if (c.started == nullptr) {
      EXPECT_TRUE(started.empty());
    } else {
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0].rfind(c.started, 0), 0u) << started[0];
      if (std::string(c.started) == "host") {
        // The host must be the address the client connected from: the mail goes back to the
        // caller.
        EXPECT_NE(started[0].find(" 127.0.0.21"), std::string::npos);
      }
    }
  }
}

TEST_F(SmtpNodeTest, EtrnForADomainNeedsItsRelayBox) {
  SmtpTestClient client;
  Open(client);
  // relay.test is a domain of the store without a box named after it.
  EXPECT_EQ(client.Code("ETRN relay.test"), 458);
  // A user's box is not a relay box and gets 458. A name that no box has is answered with 250 like
  // any unknown node, yet starts nothing, as the empty list at the end confirms.
  EXPECT_EQ(client.Code("ETRN alice@example.test"), 458);
  EXPECT_EQ(client.Code("ETRN nobody@example.test"), 250);
  EXPECT_TRUE(Started().empty());
}

// ATRN hands over a relay box's mail, so a valid login is not enough: the password used for it
// must also be that of the relay box. Both users pass CRAM-MD5 with 235, but only puller shares
// "pull-secret" with the box; other gets 458.
TEST_F(SmtpNodeTest, AtrnChecksTheRelayBoxPassword) {
  AddRelayBox("pull", true, false, "", "pull-secret");
  ASSERT_EQ(AddBox(kLocalDomain, "puller", kBoxTypeUser, "pull-secret"), 1);
  ASSERT_EQ(AddBox(kLocalDomain, "other", kBoxTypeUser, "other-secret"), 1);
  struct AtrnCase {
    const char* user;
    const char* password;
    int want;
  };
  for (const AtrnCase& c : {AtrnCase{"other@example.test", "other-secret", 458},
                            AtrnCase{"puller@example.test", "pull-secret", 250}}) {
    SCOPED_TRACE(c.user);
    SmtpTestClient client;
    Open(client);
    const std::string prompt = client.Command("AUTH CRAM-MD5");
    ASSERT_EQ(prompt.substr(0, 4), "334 ");
    std::string digest;
    HmacMd5Hex(c.password, AuthBase64Decode(prompt.substr(4)), digest);
    ASSERT_EQ(client.Code(AuthBase64Encode(std::string(c.user) + " " + digest)), 235);
    // The comma at the end leaves an empty last entry in the list of names, which must not spoil
    // the request.
    EXPECT_EQ(client.Code("ATRN pull@relay.test,"), c.want);
  }
  const std::vector<std::string> started = Started();
  // One entry for both sessions together: the refused ATRN started nothing, and the accepted one
  // went to a host and not through the box's servers.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].rfind("host ", 0), 0u);
}

}  // namespace

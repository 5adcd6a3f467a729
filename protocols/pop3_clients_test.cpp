// protocols/pop3_clients_test.cpp - real POP3 clients against the server on
// 127.0.0.1: SMTP takes three messages for alice (with lines that begin
// with "."), local delivery puts them into her box, then python3's poplib
// (USER/PASS and APOP), curl and fetchmail list, fetch and delete them
// byte for byte as stored, and a client that drops its connection keeps
// every message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocols/pop3_test_env.h"
#include "store/message.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// Single-quoted for the shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Checks a poplib session against the messages; argv: port, mode, user,
// password, then the files of the expected messages in order.
//   user  - USER/PASS: STAT, CAPA, LIST, UIDL, RETR each, DELE 1, QUIT
//   apop  - APOP: STAT, RETR each, QUIT
//   drop  - USER/PASS: DELE each, then the socket closed without QUIT
const char kPoplibScript[] = R"PY(
import poplib, sys
port, mode, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
expected = [open(name, 'rb').read() for name in sys.argv[5:]]
p = poplib.POP3('127.0.0.1', port, timeout=30)
if mode == 'apop':
    p.apop(user, password)
else:
    p.user(user)
    p.pass_(password)
count, octets = p.stat()
assert count == len(expected), (count, len(expected))
if mode == 'drop':
    for n in range(1, count + 1):
        p.dele(n)
    p.sock.close()
    sys.exit(0)
if mode == 'user':
    caps = p.capa()
    assert 'RESP-CODES' in caps and 'AUTH-RESP-CODE' in caps, caps
    status, listing, _ = p.list()
    assert status.startswith(b'+OK %d messages' % count), status
    assert sum(int(l.split()[1]) for l in listing) == octets, (listing, octets)
    status, uids, _ = p.uidl()
    assert len(set(u.split()[1] for u in uids)) == count, uids
for n in range(1, count + 1):
    status, lines, _ = p.retr(n)
    text = b'\r\n'.join(lines) + b'\r\n'
    assert text == expected[n - 1], (n, text, expected[n - 1])
if mode == 'user':
    p.dele(1)
p.quit()
)PY";

class Pop3ClientsTest : public Pop3ServerTest {
 protected:
  void SetUp() override {
    Pop3ServerTest::SetUp();
    if (HasFatalFailure()) return;
    StartServer();
    for (int n = 1; n <= 3; ++n) {
      const std::string data = "From: Sender <sender@remote.test>\r\nTo: alice@example.test\r\nSubject: pop " +
                               std::to_string(n) +
                               "\r\n\r\nHello\r\n..leading dot\r\n..\r\n...two dots\r\nend of " + std::to_string(n) +
                               "\r\n";
      ASSERT_EQ(SendMail("sender@remote.test", {"alice@example.test"}, data).substr(0, 3), "250");
    }
    ASSERT_EQ(DeliverInBox(), 3);
    WriteExpected();
  }

  // The stored text of each of alice's messages, as a client must get it,
  // in the files expect1.eml ...
  void WriteExpected() {
    m_expected.clear();
    int n = 0;
    for (const InboxEntry& entry : Inbox("alice")) {
      StoreHold<CMessage> message(Store(), Store()->FindMessage(entry.messageId));
      ASSERT_NE(message, nullptr);
      const std::string header = message->Header().GetEnvelope();
      const std::string text = header + platform::ReadAll(message->GetPath());
      ASSERT_EQ(header.substr(header.size() - 4), "\r\n\r\n");
      ASSERT_NE(text.find("\r\n.leading dot\r\n.\r\n..two dots\r\n"), std::string::npos) << text;
      const std::string file = m_folder.Path("expect" + std::to_string(++n) + ".eml");
      std::ofstream(file, std::ios::binary) << text;
      m_expected.push_back(file);
    }
  }

  // Runs a shell command with its output in client.log; the exit status.
  int Run(const std::string& command) {
    const int status = std::system((command + " >" + Quoted(m_folder.Path("client.log")) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Log() { return platform::ReadAll(m_folder.Path("client.log")); }

  int Poplib(const std::string& mode, const std::string& user, const std::string& password,
             const std::vector<std::string>& expected) {
    std::string command = "python3 -c " + Quoted(kPoplibScript) + " " + std::to_string(Pop3Port()) + " " + mode +
                          " " + Quoted(user) + " " + Quoted(password);
    for (const std::string& file : expected) command += " " + Quoted(file);
    return Run("timeout 60 " + command);
  }

  std::string Curl(const std::string& arguments) {
    const std::string out = m_folder.Path("curl.out");
    std::filesystem::remove(out);
    const int status = Run("timeout 60 curl -s -S --max-time 30 --user " + Quoted(std::string("alice@example.test:") +
                                                                              kUserPassword) +
                           " -o " + Quoted(out) + " " + arguments);
    EXPECT_EQ(status, 0) << arguments << "\n" << Log();
    return platform::ReadAll(out);
  }
  std::string Url(const std::string& path = "") const {
    return "pop3://127.0.0.1:" + std::to_string(Pop3Port()) + "/" + path;
  }

  std::vector<std::string> m_expected;
};

TEST_F(Pop3ClientsTest, PoplibLogsInListsFetchesAndDeletes) {
  ASSERT_EQ(Poplib("user", "alice@example.test", kUserPassword, m_expected), 0) << Log();
  ASSERT_TRUE(WaitForPop3Sessions());
  ASSERT_EQ(Inbox("alice").size(), 2u);
  // The read marks of the messages fetched whole.
  for (const InboxEntry& entry : Inbox("alice")) EXPECT_EQ(entry.wasRead, 1);

  const std::vector<std::string> left(m_expected.begin() + 1, m_expected.end());
  ASSERT_EQ(Poplib("apop", "alice@example.test", kUserPassword, left), 0) << Log();
  ASSERT_TRUE(WaitForPop3Sessions());

  // A client that deletes everything and drops the connection keeps it all.
  ASSERT_EQ(Poplib("drop", "alice@example.test", kUserPassword, left), 0) << Log();
  ASSERT_TRUE(WaitForPop3Sessions());
  EXPECT_EQ(Inbox("alice").size(), 2u);

  // A wrong password or digest is refused to the client as a failed
  // login (RFC 3206), which CAPA says the server tells.
  EXPECT_NE(Poplib("user", "alice@example.test", "wrong", left), 0);
  EXPECT_NE(Log().find("-ERR [AUTH] Invalid user name or password"), std::string::npos) << Log();
  EXPECT_NE(Poplib("apop", "alice@example.test", "wrong", left), 0);
  EXPECT_EQ(Log().find("-ERR Invalid Command"), std::string::npos) << Log();
}

TEST_F(Pop3ClientsTest, CurlListsFetchesAndDeletes) {
  std::string listing;
  for (size_t n = 0; n < m_expected.size(); ++n) {
    listing += std::to_string(n + 1) + " " + std::to_string(platform::ReadAll(m_expected[n]).size()) + "\r\n";
  }
  EXPECT_EQ(Curl(Url()), listing);
  EXPECT_EQ(Curl(Url("2")), platform::ReadAll(m_expected[1]));
  EXPECT_EQ(Curl("--login-options 'AUTH=+APOP' " + Url("3")), platform::ReadAll(m_expected[2]));
  const std::string uids = Curl("-X UIDL " + Url());
  EXPECT_EQ(std::count(uids.begin(), uids.end(), '\n'), 3) << uids;
  // A command that sends no data: DELE.
  Curl("-X 'DELE 1' -I " + Url());
  ASSERT_TRUE(WaitForPop3Sessions());
  const std::vector<InboxEntry> left = Inbox("alice");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(Curl(Url("1")), platform::ReadAll(m_expected[1]));
}

TEST_F(Pop3ClientsTest, FetchmailDeliversEveryMessageToItsMda) {
  const std::string home = m_folder.Path("fetchmail");
  const std::string mail = m_folder.Path("mail");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(mail);
  auto fetch = [&](bool keep) {
    const std::string rc = home + "/fetchmailrc";
    {
      std::ofstream out(rc);
      out << "set no syslog\n"
          << "poll 127.0.0.1 protocol POP3 service " << Pop3Port() << " timeout 30\n"
          << "  user \"alice@example.test\" there with password \"" << kUserPassword << "\" is \"root\" here\n"
          << "  options fetchall " << (keep ? "keep" : "no keep") << " no sslcertck sslproto ''\n"
          << "  mda \"cat > " << mail << "/msg.$$\"\n";
    }
    ::chmod(rc.c_str(), 0600);
    return Run("HOME=" + Quoted(home) + " FETCHMAILHOME=" + Quoted(home) + " timeout 90 fetchmail --nodetach -f " +
               Quoted(rc));
  };
  auto fetched = [&]() {
    std::vector<std::string> texts;
    for (const auto& file : std::filesystem::directory_iterator(mail)) texts.push_back(platform::ReadAll(file.path()));
    std::filesystem::remove_all(mail);
    std::filesystem::create_directories(mail);
    return texts;
  };
  auto expectAll = [&](const std::vector<std::string>& texts) {
    ASSERT_EQ(texts.size(), 3u) << Log();
    for (int n = 1; n <= 3; ++n) {
      const std::string subject = "Subject: pop " + std::to_string(n) + "\n";
      const auto found = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) {
        return t.find(subject) != std::string::npos || t.find("Subject: pop " + std::to_string(n) + "\r\n") !=
                                                          std::string::npos;
      });
      ASSERT_NE(found, texts.end()) << subject;
      // fetchmail hands the MDA lines with LF ends.
      std::string body = *found;
      body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
      EXPECT_NE(body.find("\n\nHello\n.leading dot\n.\n..two dots\nend of " + std::to_string(n) + "\n"),
                std::string::npos)
          << body;
    }
  };

  ASSERT_EQ(fetch(true), 0) << Log();
  expectAll(fetched());
  ASSERT_TRUE(WaitForPop3Sessions());
  EXPECT_EQ(Inbox("alice").size(), 3u);

  ASSERT_EQ(fetch(false), 0) << Log();
  expectAll(fetched());
  ASSERT_TRUE(WaitForPop3Sessions());
  EXPECT_TRUE(Inbox("alice").empty());
  // Nothing more to fetch: fetchmail's "no mail" status.
  EXPECT_EQ(fetch(false), 1) << Log();
}

}  // namespace

// protocols/smtp_clients_test.cpp - real SMTP clients (curl, swaks and
// python3's smtplib) send through the server on 127.0.0.1, without AUTH and
// with each of CRAM-MD5, PLAIN and LOGIN; the store then holds the message
// byte for byte as written (dot-unstuffed) with one envelope per recipient.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "protocols/smtp_test_env.h"

namespace {

// Builds a shell command for each client, runs it against the server the fixture has started and
// compares the stored mail with the bytes written to the message file. CommandFor turns one client
// and mechanism into a command whose output lands in client.log, and the tests judge it by its
// exit status. The first test then looks the mail up in the store; the second expects a refusal
// and an empty in-box.
struct ClientCase {
  const char* client;     // "curl", "swaks" or "smtplib"
  const char* mechanism;  // "" for none
};

const ClientCase kClients[] = {
    {"curl", ""},       {"curl", "PLAIN"},      {"curl", "LOGIN"},      {"curl", "CRAM-MD5"},
    {"swaks", ""},      {"swaks", "PLAIN"},     {"swaks", "LOGIN"},     {"swaks", "CRAM-MD5"},
    {"smtplib", ""},    {"smtplib", "PLAIN"},   {"smtplib", "LOGIN"},   {"smtplib", "CRAM-MD5"},
};

constexpr const char* kSender = "sender@remote.test";
constexpr const char* kRemoteRecipient = "someone@far.test";

// Single-quoted for the shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  // A quote cannot stand inside single quotes, so it closes the quoting, adds an escaped quote and
  // opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class SmtpClientsTest : public SmtpServerTest {
 protected:
  void SetUp() override {
    SmtpServerTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before the server is started.
    if (HasFatalFailure()) return;
    StartServer();
  }

  // The command line that sends the file to the recipients.
  std::string CommandFor(const ClientCase& c, const std::string& file, const std::vector<std::string>& to) {
    const std::string port = std::to_string(Port());
    const std::string mech = c.mechanism;
    std::string cmd;
    if (std::string(c.client) == "curl") {
      cmd = "curl -s -S --max-time 30 --url smtp://127.0.0.1:" + port + " --mail-from " + kSender + " -T " +
            Quoted(file);
      for (const std::string& r : to) cmd += " --mail-rcpt " + r;
      if (!mech.empty()) {
        cmd += " --user " + Quoted(std::string("alice@example.test:") + kUserPassword) +
               " --login-options AUTH=" + mech;
      }
    } else if (std::string(c.client) == "swaks") {
      cmd = "swaks --silent 2 --timeout 30 --server 127.0.0.1:" + port + " --ehlo client.test --from " + kSender +
            " --data " + Quoted("@" + file);
      std::string list;
      for (const std::string& r : to) list += (list.empty() ? "" : ",") + r;
      cmd += " --to " + list;
      if (!mech.empty()) {
        cmd += " --auth " + mech + " --auth-user alice@example.test --auth-password " + Quoted(kUserPassword);
      }
    } else {
      std::string script = "import smtplib,sys\n"
                           "s=smtplib.SMTP('127.0.0.1'," + port + ",local_hostname='client.test',timeout=30)\n";
      if (!mech.empty()) {
        // auth() is called directly to fix the mechanism, which login() would choose itself.
        // Unlike login() it sends no EHLO and sets no user or password, so the script does both
        // first.
        script += "s.ehlo()\n";
        std::string method = mech == "CRAM-MD5" ? "cram_md5" : (mech == "PLAIN" ? "plain" : "login");
        script += "s.user,s.password='alice@example.test','" + std::string(kUserPassword) + "'\n";
        // Without an initial response smtplib sends the bare AUTH LOGIN and answers the prompts;
        // otherwise the user name would go out on the AUTH line.
        script += "code,reply=s.auth('" + mech + "',s.auth_" + method +
                  (mech == "PLAIN" ? "" : ",initial_response_ok=False") + ")\n";
        // auth() also returns normally on 503, so the code is compared with 235.
        script += "assert code==235,(code,reply)\n";
      }
      script += "data=open(sys.argv[1],'rb').read()\n";
      script += "refused=s.sendmail('" + std::string(kSender) + "',[";
      for (const std::string& r : to) script += "'" + r + "',";
      // sendmail raises only when every recipient is refused; the assert makes a partial refusal
      // end with a non-zero status too.
      script += "],data)\nassert not refused,refused\ns.quit()\n";
      cmd = "python3 -c " + Quoted(script) + " " + Quoted(file);
    }
    // Each run starts the log afresh, so what is read from it belongs to the last client alone.
    return cmd + " >" + Quoted(m_folder.Path("client.log")) + " 2>&1";
  }
};

TEST_F(SmtpClientsTest, EachClientAndMechanismStoresTheMessageAsWritten) {
  int n = 0;
  for (const ClientCase& c : kClients) {
    const std::string name = std::string(c.client) + (*c.mechanism ? std::string(" ") + c.mechanism : "");
    SCOPED_TRACE(name);
    const std::string subject = "Subject: case " + std::to_string(++n);
    const std::string header = "From: Sender <sender@remote.test>\r\nTo: alice@example.test\r\n" + subject + "\r\n\r\n";
    // Lines that begin with a dot come out changed if either side leaves out its half of the
    // dot-stuffing, and the lone dot would end the message early.
    const std::string body = "Hello\r\n.leading dot\r\n..two dots\r\n.\r\nend\r\n";
    const std::string file = m_folder.Path("message" + std::to_string(n) + ".eml");
    {
      // The inner block closes the stream, so the file is complete before the client opens it;
      // binary mode keeps each CR LF as written.
      std::ofstream out(file, std::ios::binary);
      out << header << body;
      // swaks ends the data with a line break of its own unless the text
      // carries the closing dot itself.
      if (std::string(c.client) == "swaks") out << ".\r\n";
    }
    // Only an authenticated client may relay to another domain.
    std::vector<std::string> to = {"alice@example.test", "bob@example.test"};
    if (*c.mechanism) to.push_back(kRemoteRecipient);
    const int status = std::system(CommandFor(c, file, to).c_str());
    ASSERT_EQ(status, 0) << std::ifstream(m_folder.Path("client.log")).rdbuf();

    // The line break ends the number, so the text sought for case 1 does not also fit case 10.
    const ReceivedMail mail = FindMail(subject + "\r\n");
    // The first header line is the one the server added; everything after it must equal the header
    // as sent.
    const size_t ours = mail.header.find("\r\n");
    ASSERT_NE(ours, std::string::npos);
    EXPECT_EQ(mail.header.rfind("Received: ", 0), 0u) << mail.header;
    EXPECT_EQ(mail.header.substr(ours + 2), header);
    EXPECT_EQ(mail.body, body);
    EXPECT_EQ(mail.sender, kSender);
    std::vector<std::string> want = to;
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      // The in-box walks by domain, then box.
      const std::string da = a.substr(a.find('@')), db = b.substr(b.find('@'));
      return da != db ? da < db : a < b;
    });
    EXPECT_EQ(mail.recipients, want);
  }
}

TEST_F(SmtpClientsTest, UnauthenticatedRelayIsRefusedToEachClient) {
  const std::string file = m_folder.Path("relay.eml");
  {
    std::ofstream out(file, std::ios::binary);
    out << "Subject: relay\r\n\r\nx\r\n";
  }
  for (const char* client : {"curl", "swaks", "smtplib"}) {
    SCOPED_TRACE(client);
    const int status = std::system(CommandFor({client, ""}, file, {kRemoteRecipient}).c_str());
    EXPECT_NE(status, 0);
    std::ifstream log(m_folder.Path("client.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // A client can fail for other reasons, so the log must also show the 571 reply.
    EXPECT_NE(text.find("571"), std::string::npos) << text;
  }
  EXPECT_TRUE(InBox().empty());
}

}  // namespace

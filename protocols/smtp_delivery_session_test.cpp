// Tests of the SMTP delivery client against peers on loopback: smtp-sink,
// scripted servers that misbehave, and dnsmasq for every name.
#include "protocols/smtp_delivery_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/common/password_cipher.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/socket.h"
#include "protocols/delivery_setup.h"
#include "protocols/delivery_test_env.h"
#include "protocols/dns_cache.h"
#include "protocols/dns_test_server.h"
#include "protocols/smtp_client_auth.h"
#include "protocols/smtp_test_peer.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_domain.h"
#include "store/store_instances.h"

namespace {

// The zone in SetUpTestSuite resolves mx.far.test and mx2.two.test to this address, so a peer
// bound here receives the mail for far.test, a.test and b.test, and for two.test once its first MX
// has failed.
constexpr const char* kPeerAddress = "127.0.0.2";
constexpr const char* kDeadAddress = "127.0.0.3";  // nothing listens there

// Takes its argument by value, so the caller's list keeps its order. Duplicates are kept, which
// lets a comparison fail when a recipient was delivered or requeued twice.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Joins the store helpers of DeliveryTestEnv to a private name server. A test queues mail in the
// out-box, runs a session against a peer on loopback and then looks in three places: the peer's
// sessions for what was delivered, the out-box for what was left, and the in-box for retries and
// notices.
class DeliverySessionTest : public DeliveryTestEnv {
 protected:
  static void SetUpTestSuite() {
    s_dnsFolder = std::make_unique<std::string>(MakeTestFolder());
    s_dns = std::make_unique<CDnsmasqServer>(
        *s_dnsFolder, std::vector<std::string>{
                          "--mx-host=far.test,mx.far.test,10",
                          "--mx-host=a.test,mx.far.test,10",
                          "--mx-host=b.test,mx.far.test,10",
                          "--host-record=mx.far.test,127.0.0.2",
                          "--mx-host=two.test,mx1.two.test,10",
                          "--mx-host=two.test,mx2.two.test,20",
                          "--host-record=mx1.two.test,127.0.0.3",
                          "--host-record=mx2.two.test,127.0.0.2",
                          "--mx-host=loop.test,mx.loop.test,10",
                          "--host-record=mx.loop.test,127.0.0.9",
                          "--mx-host=backup.test,mx1.backup.test,10",
                          "--mx-host=backup.test,mx2.backup.test,20",
                          "--host-record=mx1.backup.test,127.0.0.3",
                          "--host-record=mx2.backup.test,127.0.0.9",
                      });
  }
  static void TearDownTestSuite() {
    // The server goes before the string that holds the folder name it was started with, the
    // reverse of the order of creation.
    s_dns.reset();
    s_dnsFolder.reset();
  }
  void SetUp() override {
    DeliveryTestEnv::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so its failure has to be
    // asked for here before the fixture is used further.
    if (HasFatalFailure()) return;
    if (!s_dns->IsRunning()) GTEST_SKIP() << "dnsmasq could not be started";
    WriteText("Delivery", "DNS1", s_dns->Address());
    // Answers cached by an earlier test must not serve this one, so both the host and the MX
    // entries are dropped once DNS1 points at the suite's server.
    GetDnsCache().ClearDns();
    GetDnsCache().ClearMx();
  }

  // A message from alice to the recipients, queued in the out-box.
  double QueueMessage(const std::vector<std::string>& recipients, const std::string& header = "",
                      const std::string& body = "Hello.\r\n", const std::string& sender = "alice@home.test") {
    // The sender is used twice: as the envelope sender and as the text of the From line,
    // unescaped. Extra header text follows the Subject line directly, so it has to end its own
    // lines with CR LF. The checks are EXPECTs because a fatal assertion cannot be used in a
    // function that returns a value.
    const double id = StoreMessage(sender, "From: " + sender + "\r\nSubject: test\r\n" + header, body);
    EXPECT_NE(id, 0);
    for (const std::string& r : recipients) EXPECT_TRUE(QueueOut(id, r));
    return id;
  }
  void DeliverByMx(uint16_t port) {
    // The port is process-wide and must be set before Deliver connects; it stays set after the
    // test. The kSmtpPort passed to Deliver is the smart host's port and plays no part here, since
    // the host is null. The session is destroyed on return, before the caller inspects the store.
    SetMxDeliveryPort(port);
    CSMTPDeliverySession session;
    EXPECT_EQ(session.Deliver(kEnvelopeStateNew, nullptr, kSmtpPort, 0, nullptr, nullptr), 1);
  }
  // Requeued mail and notices share the in-box, so notices are skipped by their type. The retry
  // marks of every other envelope are checked on the way: tries must be exactly 1, so an envelope
  // sent back twice in one run fails even though its address is listed only once.
  std::vector<std::string> Requeued() {
    std::vector<std::string> out;
    for (const EnvelopeView& e : Envelopes(false)) {
      if (e.type == kEnvelopeTypeDsn) continue;
      EXPECT_EQ(e.state, kEnvelopeStateRetry) << e.address;
      EXPECT_EQ(e.tries, 1u) << e.address;
      EXPECT_EQ(e.reason, kRetryReasonTransient) << e.address;
      out.push_back(e.address);
    }
    return Sorted(out);
  }
  std::vector<EnvelopeView> Notices() {
    std::vector<EnvelopeView> out;
    for (const EnvelopeView& e : Envelopes(false)) {
      if (e.type == kEnvelopeTypeDsn) out.push_back(e);
    }
    return out;
  }
  static std::vector<std::string> Delivered(CSmtpTestPeer& peer) {
    std::vector<std::string> out;
    for (const PeerSession& s : peer.Sessions()) {
      // The completed flag belongs to a session and not to a transaction, so one completed session
      // adds its whole recipient list. Sessions that broke off, such as one dropped during DATA,
      // add nothing.
      if (s.completed) out.insert(out.end(), s.rcptTo.begin(), s.rcptTo.end());
    }
    return Sorted(out);
  }
  // Deletes every in-box envelope (between the cases of a table).
  void ClearInBox() {
    StoreHold<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    // Each round fetches the first envelope afresh, because the previous first one was just
    // deleted. The loop ends at an empty box or a failed delete, and the limit of 100 rounds keeps
    // it finite in any case.
    for (int i = 0; i < 100; ++i) {
      StoreHold<CMessageEnvelope> envelope(m_store.get(), inBox->GetFirstEnvelope());
      if (!envelope || !inBox->DeleteEnvelope(envelope.get())) return;
    }
  }
  // The report of a notification: its file's text.
  std::string NoticeText(const EnvelopeView& notice) {
    // Binary mode keeps the CR LF line ends as stored. If the file cannot be opened the result is
    // an empty string, so the caller's search for a text fails instead of the helper.
    std::ifstream in(Export(notice.messageId), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // These are shared by DeliveryClientsTest too, which inherits the suite set-up and tear-down.
  // Each suite starts its own server and resets both pointers at its end, so the next suite begins
  // with them empty.
  static std::unique_ptr<std::string> s_dnsFolder;
  static std::unique_ptr<CDnsmasqServer> s_dns;
};
std::unique_ptr<std::string> DeliverySessionTest::s_dnsFolder;
std::unique_ptr<CDnsmasqServer> DeliverySessionTest::s_dns;

// ---- claims ----------------------------------------------------------------

TEST(DeliveryClaimTest, OneHolderPerKeyWhateverCaseAndBlanks) {
  // The second claim differs from the first only in case and outer blanks and must be refused,
  // while other.claim.test is a separate key although it ends in the same name. Releasing with a
  // third spelling has to free the key, which the claim after it proves. The set is process-wide,
  // so both keys are given back at the end.
  EXPECT_EQ(DeliveryDomainClaim("Claim.Test"), 1);
  EXPECT_EQ(DeliveryDomainClaim("  claim.test "), 0);
  EXPECT_EQ(DeliveryDomainClaim("other.claim.test"), 1);
  EXPECT_EQ(DeliveryDomainRelease("CLAIM.TEST"), 1);
  EXPECT_EQ(DeliveryDomainClaim("claim.test"), 1);
  DeliveryDomainRelease("claim.test");
  DeliveryDomainRelease("other.claim.test");
}

// ---- a real peer -----------------------------------------------------------

// smtp-sink on 127.0.0.2, keeping each message as a file.
class SmtpSink {
 public:
  // Prepares the folder, finds a free port, starts the sink in the background and waits until it
  // accepts a connection. A failure at any of these steps leaves m_isReady false, and the test
  // then skips.
  explicit SmtpSink(const std::string& folder) : m_folder(folder) {
    std::filesystem::create_directories(folder);
    // The sink drops its privileges; it must reach and write the folder.
    for (std::filesystem::path p = folder; p.string().size() > 1 && p != std::filesystem::temp_directory_path();
         p = p.parent_path()) {
      // The walk goes from the folder up to the temporary directory, which is left as it is, or
      // stops before the root when the folder lies elsewhere. Bits are only added, and a directory
      // whose mode cannot be changed is passed over, since it may be reachable already.
      std::error_code ignored;
      std::filesystem::permissions(p, std::filesystem::perms::all, std::filesystem::perm_options::add, ignored);
    }
    {
      // Port 0 lets the system choose. The block ends the probe's life and so closes its socket
      // before smtp-sink has to bind the same port.
      CSmtpTestPeer probe(kPeerAddress, 0, {});  // a free port
      m_port = probe.Port();
    }
    const std::string pidFile = folder + "/sink.pid";
    // The shell puts the sink in the background and writes its process id to the file. The exit
    // status that system() returns is therefore that of the echo: a sink that is not installed or
    // fails to bind is noticed only by the connection attempts below. The dump files start with
    // "msg.", the prefix that Messages looks for.
    const std::string command = "smtp-sink -u nobody -d " + folder + "/msg. " + kPeerAddress + ":" +
                                std::to_string(m_port) + " 10 >/dev/null 2>&1 & echo $! > " + pidFile;
    if (std::system(command.c_str()) != 0) return;
    std::ifstream(pidFile) >> m_pid;
    for (int i = 0; i < 100 && m_pid > 0; ++i) {  // at most five seconds
      // Each attempt gets a new socket, because a socket whose connect failed cannot be relied on
      // for another try. The attempt sends no mail, so it adds no message file for the test to
      // count.
      const int s = platform::CreateTcpSocket();
      const bool up = platform::ConnectSocket(s, platform::MakeSocketAddress(kPeerAddress, m_port)) == 0;
      platform::CloseSocket(s);
      if (up) {
        m_isReady = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~SmtpSink() {
    // The guard matters: with no process id read, m_pid is 0, and "kill 0" would signal the whole
    // process group, the test program included.
    if (m_pid > 0) std::system(("kill " + std::to_string(m_pid)).c_str());
  }
  bool IsReady() const { return m_isReady; }
  uint16_t Port() const { return m_port; }
  // The kept messages' texts.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
      // rfind with position 0 matches only at the start of the name. This leaves out sink.pid,
      // which lies in the same folder.
      if (entry.path().filename().string().rfind("msg.", 0) != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      out.push_back(text.str());
    }
    return out;
  }

 private:
  std::string m_folder;
  uint16_t m_port = 0;
  long m_pid = 0;
  bool m_isReady = false;
};

TEST_F(DeliverySessionTest, SinkReceivesOutBoxMailWithTheRightEnvelope) {
  SmtpSink sink(m_folder.Path("sink"));
  if (!sink.IsReady()) GTEST_SKIP() << "smtp-sink could not be started";
  QueueMessage({"bob@far.test", "carol@far.test"}, "X-Tag: sink\r\n");
  DeliverByMx(sink.Port());
  // The sink writes its file when the transaction ends; QUIT came after.
  const std::vector<std::string> messages = sink.Messages();
  // Both recipients are at one domain and share one message, so one transaction and one file are
  // expected. The assertion is fatal because messages[0] is read next.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("X-Mail-Args: <alice@home.test>"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("X-Rcpt-Args: <bob@far.test>"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("X-Rcpt-Args: <carol@far.test>"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("X-Tag: sink"), std::string::npos);
  EXPECT_NE(messages[0].find("\nHello."), std::string::npos);
  EXPECT_TRUE(Envelopes(true).empty()) << "delivered envelopes leave the out-box";
  EXPECT_TRUE(Envelopes(false).empty());
}

// ---- replies of every kind -------------------------------------------------

struct ReplyCase {
  const char* name;
  // Changes a default PeerScript, so a case states only the reply it is about and the peer answers
  // the other commands as usual.
  std::function<void(PeerScript&)> script;
  std::vector<std::string> wantDelivered;
  std::vector<std::string> wantRequeued;
  // Counts notices and not recipients: when MAIL or DATA is refused for good, a and b both fail,
  // yet their sender gets one notice that covers both.
  size_t wantNotices;
  const char* wantInNotice;  // a text the notification holds, or null
};

TEST_F(DeliverySessionTest, SettlesEveryEnvelopeByTheReplies) {
  const std::string a = "a@far.test";
  const std::string b = "b@far.test";
  const ReplyCase cases[] = {
      {"multi-line 5xx at RCPT",
       [&](PeerScript& s) {
         // A reply with "550-" goes on and one with "550 " ends it. A client that took the first
         // line for the whole reply would read the next line as the answer to its next command.
         // The reason expected in the notice stands in the last line, so the reply must be read to
         // its end. The recipient b is captured by reference and outlives the peer of each round.
         s.rcpt = [&](const std::string& to) {
           return to == b ? "550-no such\r\n550-user here\r\n550 5.1.1 b is unknown\r\n" : "250 ok\r\n";
         };
       },
       {a}, {}, 1, "5.1.1 b is unknown"},
      {"multi-line 4xx at RCPT",
       [&](PeerScript& s) {
         // One message splits here: a is delivered and its envelope deleted, while only b goes
         // back for a retry.
         s.rcpt = [&](const std::string& to) { return to == b ? "450-busy\r\n450 4.2.1 later\r\n" : "250 ok\r\n"; };
       },
       {a}, {b}, 0, nullptr},
      {"4xx at MAIL", [](PeerScript& s) { s.mail = "451-local problem\r\n451 4.3.0 try later\r\n"; }, {}, {a, b}, 0,
       nullptr},
      {"multi-line 5xx at MAIL", [](PeerScript& s) { s.mail = "553-policy\r\n553 5.7.1 sender refused\r\n"; }, {}, {}, 1,
       "5.7.1 sender refused"},
      {"connection dropped during DATA", [](PeerScript& s) { s.dropInData = true; }, {}, {a, b}, 0, nullptr},
      {"DATA refused for now", [](PeerScript& s) { s.data = "451 4.3.2 not now\r\n"; }, {}, {a, b}, 0, nullptr},
      // A permanent refusal of DATA returns the message at once.
      {"DATA refused for good",
       [](PeerScript& s) { s.data = "554-no\r\n554 5.7.1 no mail from you\r\n"; }, {}, {}, 1,
       "5.7.1 no mail from you"},
      {"4xx after the data", [](PeerScript& s) { s.dataEnd = "452 4.3.1 full\r\n"; }, {}, {a, b}, 0, nullptr},
      {"5xx after the data", [](PeerScript& s) { s.dataEnd = "554-content\r\n554 5.6.0 refused\r\n"; }, {}, {}, 1,
       "5.6.0 refused"},
  };
  // Each round has its own peer and a freshly queued message. The out-box must be empty at its end
  // and the in-box is cleared, so no envelope of one case is counted in the next.
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeerScript script;
    c.script(script);
    CSmtpTestPeer peer(kPeerAddress, 0, script);
    ASSERT_TRUE(peer.IsListening());
    QueueMessage({a, b});
    DeliverByMx(peer.Port());
    EXPECT_EQ(Delivered(peer), Sorted(c.wantDelivered));
    EXPECT_EQ(Requeued(), Sorted(c.wantRequeued));
    const std::vector<EnvelopeView> notices = Notices();
    // Fatal, since notices[0] is read below; a wrong count ends the whole table and not just this
    // case.
    ASSERT_EQ(notices.size(), c.wantNotices);
    if (c.wantInNotice != nullptr) {
      EXPECT_EQ(notices[0].address, "alice@home.test");
      EXPECT_NE(NoticeText(notices[0]).find(c.wantInNotice), std::string::npos);
    }
    EXPECT_TRUE(Envelopes(true).empty()) << "every envelope is settled";
    // Each command got the reply meant for it: the session ended with QUIT.
    const std::vector<PeerSession> sessions = peer.Sessions();
    ASSERT_FALSE(sessions.empty());
    // After a drop the client has no connection left on which to send QUIT, so that case is
    // exempt.
    if (!script.dropInData) {
      EXPECT_EQ(sessions.back().commands.back(), "QUIT");
    }
    ClearInBox();
  }
}

// ---- what goes on the wire -------------------------------------------------

TEST_F(DeliverySessionTest, DotsAreStuffedInHeaderAndBodyAndSenderIsAnAddress) {
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  // The body ".one", "..two", "end", "." must arrive as "..one", "...two", "end", "..": one dot
  // more on each line that starts with one, and a CR LF added to the last line, which had none.
  // The sender text holds a display name and a line break followed by a second command; only the
  // address may reach MAIL FROM.
  QueueMessage({"bob@far.test"}, "X-Odd: folded\r\n.starts with a dot\r\n", ".one\r\n..two\r\nend\r\n.",
               "\"Bob\" <bob@src.test>\r\nRCPT TO:<evil@far.test>");
  DeliverByMx(peer.Port());
  const std::vector<PeerSession> sessions = peer.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const PeerSession& s = sessions[0];
  EXPECT_TRUE(s.completed);
  EXPECT_NE(s.data.find("\r\n..starts with a dot\r\n"), std::string::npos) << s.data;
  EXPECT_NE(s.data.find("\r\n\r\n..one\r\n...two\r\nend\r\n..\r\n"), std::string::npos) << s.data;
  // Only the commands are searched. The same sender text was also written into the From line, so
  // the word may rightly occur in the message data.
  for (const std::string& command : s.commands) {
    EXPECT_EQ(command.find("evil"), std::string::npos) << command;
  }
  EXPECT_EQ(s.rcptTo, std::vector<std::string>{"bob@far.test"});
  EXPECT_EQ(s.mailFrom.find_first_of("\r\n"), std::string::npos);
}

// A receiver that ends lines at a bare LF must not read "LF . CR LF" as
// the end of the data: every line end goes out as CR LF and every line
// that then starts with "." is stuffed.
TEST_F(DeliverySessionTest, BareLineEndsGoOutAsCrLfAndTheirDotsAreStuffed) {
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  // Traced through: "one LF" goes out as "one CR LF", the lone "." as "..", the MAIL FROM line
  // stays message text, the bare CR after "three" becomes CR LF so that ".four" starts a line and
  // gets its second dot, and "end" receives the line end it lacked.
  QueueMessage({"bob@far.test"}, "", "one\n.\r\nMAIL FROM:<forged@evil.test>\r\nthree\r.four\nend");
  DeliverByMx(peer.Port());
  const std::vector<PeerSession> sessions = peer.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].completed);
  EXPECT_NE(sessions[0].data.find("\r\n\r\none\r\n..\r\nMAIL FROM:<forged@evil.test>\r\nthree\r\n..four\r\nend\r\n"),
            std::string::npos)
      << sessions[0].data;
  // Checks the whole transmitted data and not just the body: each CR needs an LF right after it
  // and each LF a CR right before it. The index tests make a CR at the very end or an LF at the
  // very start count as unpaired.
  for (char c : {'\r', '\n'}) {
    for (size_t i = sessions[0].data.find(c); i != std::string::npos; i = sessions[0].data.find(c, i + 1)) {
      const bool paired = c == '\r' ? i + 1 < sessions[0].data.size() && sessions[0].data[i + 1] == '\n'
                                    : i > 0 && sessions[0].data[i - 1] == '\r';
      EXPECT_TRUE(paired) << "a bare line end at " << i;
    }
  }
}

// No notice, no removal: a refused envelope whose notice cannot be made
// goes back to the in-box for another try instead of vanishing.
TEST_F(DeliverySessionTest, RefusedEnvelopeStaysQueuedWhenNoNoticeCanBeMade) {
  PeerScript script;
  script.rcpt = [](const std::string& to) { return to.rfind("b@", 0) == 0 ? "550 5.1.1 unknown\r\n" : "250 ok\r\n"; };
  CSmtpTestPeer peer(kPeerAddress, 0, script);
  ASSERT_TRUE(peer.IsListening());
  QueueMessage({"a@far.test", "b@far.test"});
  SetDsnComposer({});  // the notice writer fails as a full disk would make it
  DeliverByMx(peer.Port());
  // The composer is put back right after the run, ahead of the checks, so that later tests can
  // have their notices made.
  InstallDsnComposer();
  // Both recipients belong to one message. The failed notice must hold back only b; a was accepted
  // and must not be sent again.
  EXPECT_EQ(Delivered(peer), std::vector<std::string>{"a@far.test"});
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(Requeued(), std::vector<std::string>{"b@far.test"}) << "the refused envelope waits for another try";
  EXPECT_TRUE(Envelopes(true).empty());
}

TEST_F(DeliverySessionTest, NullSenderIsSentAsEmptyPath) {
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  // The stored null sender already has its angle brackets, so the expected command checks that
  // they are neither doubled nor dropped.
  QueueMessage({"bob@far.test"}, "", "bounce\r\n", "<>");
  DeliverByMx(peer.Port());
  const std::vector<PeerSession> sessions = peer.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].completed);
  EXPECT_NE(std::find(sessions[0].commands.begin(), sessions[0].commands.end(), "MAIL FROM:<>"),
            sessions[0].commands.end());
}

TEST_F(DeliverySessionTest, RecipientsPerMessageSplitTransactionsOnOneConnection) {
  // Both settings are read by the session's constructor, so they must be written before
  // DeliverByMx builds one.
  WriteNumber("SMTP", "UseRecipsPerMsg", 1);
  WriteNumber("SMTP", "RecipsPerMsg", 2);
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  QueueMessage({"r1@far.test", "r2@far.test", "r3@far.test", "r4@far.test", "r5@far.test"});
  DeliverByMx(peer.Port());
  const std::vector<PeerSession> sessions = peer.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<int> perTransaction;
  // Each MAIL opens a new counter and each RCPT raises the latest one. Five recipients with a
  // limit of two give 2, 2 and 1, all on the single connection asserted above.
  for (const std::string& command : sessions[0].commands) {
    if (command.rfind("MAIL FROM", 0) == 0) perTransaction.push_back(0);
    if (command.rfind("RCPT TO", 0) == 0) ++perTransaction.back();
  }
  EXPECT_EQ(perTransaction, (std::vector<int>{2, 2, 1}));
  EXPECT_TRUE(Envelopes(true).empty());
}

// ---- AUTH at a smart host --------------------------------------------------

struct AuthCase {
  const char* name;
  std::string account;
  // Empty means that the peer keeps its default EHLO reply.
  std::string ehlo;
  // The peer's replies during the AUTH exchange, in order: the LOGIN case needs three, for the
  // command, the account and the password.
  std::vector<std::string> auth;
  std::vector<std::string> wantCommands;  // from the greeting up to MAIL (or the end)
  bool wantDelivered;
};

TEST_F(DeliverySessionTest, AuthenticatesAtTheSmartHost) {
  // The cases together fix the choice of method: with PLAIN and LOGIN on offer the one listed
  // first is used, while CRAM-MD5 is taken even when it is listed last. A refused CRAM-MD5 command
  // is followed by MAIL without a login, but refused credentials end the attempt.
  const std::string challenge = Base64Text("<42.1000@peer.test>");
  const AuthCase cases[] = {
      {"no account: EHLO, no AUTH", "", "", {}, {"EHLO home.test", "MAIL FROM:<alice@home.test>"}, true},
      {"EHLO refused: HELO", "", "502 5.5.1 no EHLO here\r\n", {}, {"EHLO home.test", "HELO home.test", "MAIL FROM:<alice@home.test>"}, true},
      {"EHLO refused with an account: HELO, no AUTH",
       "user",
       "500 what\r\n",
       {},
       {"EHLO home.test", "HELO home.test", "MAIL FROM:<alice@home.test>"},
       true},
      {"PLAIN",
       "user",
       "250-peer.test\r\n250 AUTH PLAIN LOGIN\r\n",
       {"235 ok\r\n"},
       {"EHLO home.test", "AUTH PLAIN " + PlainAuthToken("user", "secret"), "MAIL FROM:<alice@home.test>"},
       true},
      {"LOGIN answers prompts by their order",
       "user",
       "250-peer.test\r\n250-AUTH LOGIN PLAIN\r\n250 SIZE 100\r\n",
       {"334 VXNlcjo=\r\n", "334 UGFzc3dvcmQgcGxlYXNlOg==\r\n", "235 ok\r\n"},
       {"EHLO home.test", "AUTH LOGIN", Base64Text("user"), Base64Text("secret"), "MAIL FROM:<alice@home.test>"},
       true},
      {"CRAM-MD5 wins",
       "user",
       "250-peer.test\r\n250 AUTH LOGIN PLAIN CRAM-MD5\r\n",
       {"334 " + challenge + "\r\n", "235 ok\r\n"},
       {"EHLO home.test", "AUTH CRAM-MD5", CramMd5Response(challenge, "user", "secret"), "MAIL FROM:<alice@home.test>"},
       true},
      {"CRAM-MD5 challenge refused: goes on without AUTH",
       "user",
       "250-peer.test\r\n250 AUTH CRAM-MD5\r\n",
       {"504 5.5.4 not now\r\n"},
       {"EHLO home.test", "AUTH CRAM-MD5", "MAIL FROM:<alice@home.test>"},
       true},
      {"refused login: nothing is sent",
       "user",
       "250 AUTH PLAIN\r\n",
       {"535 5.7.8 bad credentials\r\n"},
       {"EHLO home.test", "AUTH PLAIN " + PlainAuthToken("user", "secret")},
       false},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeerScript script;
    if (!c.ehlo.empty()) script.ehlo = c.ehlo;
    script.auth = c.auth;
    CSmtpTestPeer peer(kPeerAddress, 0, script);
    ASSERT_TRUE(peer.IsListening());
    QueueMessage({"bob@far.test"});
    {
      // The inner block destroys the session before the peer's record is read.
      CSMTPDeliverySession session;
      // The smart host by name: the loopback name server answers for it.
      session.Deliver(kEnvelopeStateNew, "mx.far.test", peer.Port(), 1, c.account.c_str(), "secret");
    }
    const std::vector<PeerSession> sessions = peer.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    // Compares only as many commands as the case lists, so what follows MAIL does not matter. A
    // session with fewer commands yields a shorter list and fails the comparison instead of being
    // read past its end.
    std::vector<std::string> got(sessions[0].commands.begin(),
                                 sessions[0].commands.begin() +
                                     std::min(sessions[0].commands.size(), c.wantCommands.size()));
    EXPECT_EQ(got, c.wantCommands);
    EXPECT_EQ(sessions[0].completed, c.wantDelivered);
    // A refused login counts as a failure of the connection and not of the recipient, so the mail
    // is requeued and not returned to its sender.
    EXPECT_EQ(Requeued(), c.wantDelivered ? std::vector<std::string>{} : std::vector<std::string>{"bob@far.test"});
    EXPECT_TRUE(Envelopes(true).empty());
    ClearInBox();
  }
}

// ---- MX hosts --------------------------------------------------------------

TEST_F(DeliverySessionTest, RefusedFirstMxLeadsToTheNext) {
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  // mx1.two.test has the better preference, 10, but its address refuses the connection. The
  // session has to go on to mx2.two.test, preference 20, where the peer listens on the same port.
  QueueMessage({"bob@two.test"});
  DeliverByMx(peer.Port());
  EXPECT_EQ(Delivered(peer), std::vector<std::string>{"bob@two.test"});
  EXPECT_TRUE(Envelopes(true).empty());
}

TEST_F(DeliverySessionTest, MailLoopReturnsEachMessageToItsSender) {
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  // Two messages make two notices although there are three recipients: bob and carol share one
  // message from alice. The message with the null sender has nobody to go back to, so its notice
  // is addressed to the postmaster. This differs from a bounce refused by a remote host, which
  // gets no notice at all.
  QueueMessage({"bob@loop.test", "carol@loop.test"});
  QueueMessage({"dave@loop.test"}, "", "x\r\n", "<>");
  DeliverByMx(peer.Port());
  EXPECT_EQ(peer.ConnectionCount(), 0);
  EXPECT_TRUE(Envelopes(true).empty());
  std::vector<std::string> addressees;
  for (const EnvelopeView& notice : Notices()) {
    addressees.push_back(notice.address);
    const std::string text = NoticeText(notice);
    EXPECT_NE(text.find("Status: 5.3.0"), std::string::npos);
    EXPECT_NE(text.find("message/rfc822"), std::string::npos) << "the message goes back with the notice";
  }
  EXPECT_EQ(Sorted(addressees), (std::vector<std::string>{"alice@home.test", "postmaster@home.test"}));
}

TEST_F(DeliverySessionTest, BackupMxWaitsWhenTheBetterOneFails) {
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  // The preferred MX is dead and the second one has the address that counts as a loop for
  // loop.test. Because a better host exists and may recover, the mail has to wait for a retry,
  // with no notice sent.
  QueueMessage({"bob@backup.test"});
  DeliverByMx(peer.Port());
  EXPECT_EQ(Requeued(), std::vector<std::string>{"bob@backup.test"});
  EXPECT_TRUE(Notices().empty());
  EXPECT_TRUE(Envelopes(true).empty());
}

// ---- two delivery threads --------------------------------------------------

TEST_F(DeliverySessionTest, TwoThreadsNeverDeliverTheSameDomainAtOnce) {
  // Each connection waits at the greeting until the other has come (or a
  // few seconds passed), so both sessions run at the same time.
  std::mutex lock;
  std::condition_variable arrived;
  int waiting = 0;
  PeerScript script;
  // Holds both sessions open at once, so that an overlap in their work would show. The wait has a
  // limit: if one session ends up taking both domains, the second connection comes only after the
  // first is done, and the test goes on instead of hanging.
  script.beforeGreeting = [&] {
    std::unique_lock<std::mutex> hold(lock);
    ++waiting;
    arrived.notify_all();
    arrived.wait_for(hold, std::chrono::seconds(3), [&] { return waiting >= 2; });
  };
  // Declared after the mutex, the condition variable and the counter, so it is destroyed before
  // them; its greeting hook refers to all three.
  CSmtpTestPeer peer(kPeerAddress, 0, script);
  ASSERT_TRUE(peer.IsListening());
  QueueMessage({"a1@a.test", "a2@a.test"});
  QueueMessage({"b1@b.test", "b2@b.test"});
  SetMxDeliveryPort(peer.Port());
  auto work = [] {
    CSMTPDeliverySession session;
    session.Deliver(kEnvelopeStateNew, nullptr, kSmtpPort, 0, nullptr, nullptr);
  };
  std::thread one(work);
  std::thread two(work);
  one.join();
  two.join();
  EXPECT_EQ(Delivered(peer), (std::vector<std::string>{"a1@a.test", "a2@a.test", "b1@b.test", "b2@b.test"}));
  for (const PeerSession& s : peer.Sessions()) {
    std::set<std::string> domains;
    // Keeps the part from "@" on, so two recipients of one domain count once and any mix of
    // domains on a connection gives a set larger than one.
    for (const std::string& to : s.rcptTo) domains.insert(to.substr(to.find('@')));
    EXPECT_LE(domains.size(), 1u) << "one domain per connection";
  }
  EXPECT_TRUE(Envelopes(true).empty());
}

// ---- notifications of refused mail -----------------------------------------

TEST_F(DeliverySessionTest, RefusedRecipientIsReportedInNotificationPythonReads) {
  PeerScript script;
  script.rcpt = [](const std::string& to) {
    return to.rfind("b@", 0) == 0 || to.rfind("c@", 0) == 0 ? "550-mailbox\r\n550 5.1.1 unknown user\r\n"
                                                             : "250 ok\r\n";
  };
  CSmtpTestPeer peer(kPeerAddress, 0, script);
  ASSERT_TRUE(peer.IsListening());
  QueueMessage({"a@far.test", "b@far.test"});
  // A bounce refused in turn: no notification answers it.
  QueueMessage({"c@far.test"}, "", "bounce\r\n", "<>");
  DeliverByMx(peer.Port());
  EXPECT_EQ(Delivered(peer), std::vector<std::string>{"a@far.test"});
  EXPECT_TRUE(Envelopes(true).empty()) << "refused envelopes are deleted";
  const std::vector<EnvelopeView> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].address, "alice@home.test");
  // Follows the refusal into the report's fields. The two reply lines are joined by a blank, the
  // status 5.1.1 is the one the remote host gave, and the remote name is the MX host and not the
  // recipient's domain. Only b is listed, since a was delivered.
  const std::vector<std::string> want = {
      "type multipart/report",
      "report-type delivery-status",
      "to alice@home.test",
      "parts text/plain,message/delivery-status,message/rfc822",
      "per-message dns; home.test",
      "recipient rfc822; b@far.test|failed|5.1.1|smtp; 550-mailbox 550 5.1.1 unknown user|dns; mx.far.test",
      "returned test",
  };
  EXPECT_EQ(PythonRead(notices[0].messageId), want);
}

// ---- a domain claimed by another thread ------------------------------------

TEST_F(DeliverySessionTest, DomainClaimedElsewhereIsLeftAlone) {
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  QueueMessage({"a1@a.test"});
  QueueMessage({"b1@b.test"});
  ASSERT_EQ(DeliveryDomainClaim("a.test"), 1);  // another delivery thread works on it
  DeliverByMx(peer.Port());
  // Released before the checks, so that a fatal one cannot leave the process-wide key held for
  // later tests.
  DeliveryDomainRelease("a.test");
  EXPECT_EQ(Delivered(peer), std::vector<std::string>{"b1@b.test"});
  const std::vector<EnvelopeView> left = Envelopes(true);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].address, "a1@a.test");
  EXPECT_EQ(left[0].state, kEnvelopeStateNew);
  // Passing over a claimed domain is not a delivery attempt: the envelope keeps its state and its
  // count of tries, and stays in the out-box.
  EXPECT_EQ(left[0].tries, 0u);
  EXPECT_TRUE(Envelopes(false).empty());
  EXPECT_EQ(DeliveryDomainClaim("b.test"), 1) << "the run released its own claim";
  DeliveryDomainRelease("b.test");
}

// A domain another server instance of the store delivers (its claim in
// the store's claims file) is left to it, and delivered once it is free.
TEST_F(DeliverySessionTest, DomainClaimedByAnotherInstanceOfTheStoreIsLeftAlone) {
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  QueueMessage({"a1@a.test"});
  QueueMessage({"b1@b.test"});
  // The lock below only means something if the session uses the same spool folder, and with it the
  // same claims file.
  ASSERT_EQ(GetSpoolDir(), m_spool);
  CStoreLockFile other(m_spool, kClaimsLockFile);  // another instance's handle
  // The lock byte is derived from the claim key in its upper-cased form behind a "deliver:"
  // prefix. Any other spelling here could lock another byte and leave the domain free to the
  // session.
  const int64_t byte = StoreLockByte("deliver:A.TEST");
  ASSERT_EQ(other.TryLock(byte), CStoreLockFile::Take::kTaken);
  DeliverByMx(peer.Port());
  EXPECT_EQ(Delivered(peer), std::vector<std::string>{"b1@b.test"});
  const std::vector<EnvelopeView> left = Envelopes(true);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].address, "a1@a.test");
  EXPECT_EQ(left[0].tries, 0u);
  // Taking the byte through the other handle shows that the release reached the file as well as
  // the set in memory.
  EXPECT_EQ(other.TryLock(StoreLockByte("deliver:B.TEST")), CStoreLockFile::Take::kTaken)
      << "the run let its own claim go in the store too";
  other.Unlock(StoreLockByte("deliver:B.TEST"));
  other.Unlock(byte);
  DeliverByMx(peer.Port());
  EXPECT_EQ(Delivered(peer), (std::vector<std::string>{"a1@a.test", "b1@b.test"}));
  EXPECT_TRUE(Envelopes(true).empty());
}

// ---- the hooks the server program installs ---------------------------------

class DeliveryClientsTest : public DeliverySessionTest {
 protected:
  // A relay box (in a domain of its own) with its SMTP servers (host,
  // account, password, port) and an envelope of one message for each
  // address; its id.
  double AddRelayBox(const std::vector<std::string>& addresses,
                     const std::vector<std::tuple<std::string, std::string, std::string, int>>& servers) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
    // The counter gives each box a domain name of its own, relay1.test, relay2.test and so on, so
    // one test can add several boxes.
    domain->SetName("relay" + std::to_string(++m_domains) + ".test");
    EXPECT_EQ(m_store->AddDomain(domain.get()), 1);
    StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeRelay));
    box->SetBox("relay");
    EXPECT_EQ(domain->AddBox(box.get(), false), 1);
    auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
    EXPECT_NE(relay, nullptr);
    int index = 0;
    for (const auto& [host, user, password, port] : servers) {
      EXPECT_EQ(relay->AddSMTPServer(index++, host, user, password, port), 1);
    }
    // The servers were added to the object after the box had joined its domain, so the box is
    // stored once more with them.
    EXPECT_EQ(m_store->ReplaceBox(box.get()), 1);
    const double id = box->GetID();
    const double messageId = StoreMessage("alice@home.test", "From: alice@home.test\r\nSubject: relayed\r\n", "x\r\n");
    for (const std::string& address : addresses) {
      StoreHold<CMessageEnvelope> envelope(m_store.get(), box->NewEnvelope());
      envelope->SetMessageID(messageId);
      EXPECT_EQ(envelope->SetInternetEmailAddress(address), 1);
      envelope->SetState(kEnvelopeStateNew);
      EXPECT_EQ(box->AddEnvelope(envelope.get()), 1);
    }
    return id;
  }
  size_t RelayEnvelopeCount(double boxId) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(boxId));
    // A box that cannot be found also counts as 0.
    if (!box) return 0;
    StoreHold<CMessageEnvelope> envelope(m_store.get(), box->GetFirstEnvelope());
    size_t count = 0;
    if (envelope) {
      // GetNextEnvelope moves the same envelope object on to its successor, so the first one has
      // to be counted before the first step.
      do ++count;
      while (box->GetNextEnvelope(envelope.get()));
    }
    return count;
  }
  static bool Sent(CSmtpTestPeer& peer, const std::string& command) {
    for (const PeerSession& s : peer.Sessions()) {
      // Compares the whole command line, so an AUTH PLAIN command matches only with the exact
      // token of the account and password.
      if (std::find(s.commands.begin(), s.commands.end(), command) != s.commands.end()) return true;
    }
    return false;
  }

  DeliveryClients m_clients;
  int m_domains = 0;
};

TEST_F(DeliveryClientsTest, EachHookDeliversByItsRoad) {
  FillDeliveryClients(m_clients);
  // Fatal, because the hooks are called below and an empty one cannot be.
  ASSERT_TRUE(m_clients.relayHostDelivery && m_clients.mxDelivery && m_clients.returnServerDelivery &&
              m_clients.hostDelivery && m_clients.relayBoxDelivery);
  EXPECT_FALSE(m_clients.getHostJobs || m_clients.pullwickJobs || m_clients.outbox) << "other hooks are left alone";
  PeerScript script;
  script.ehlo = "250-peer.test\r\n250 AUTH PLAIN\r\n";
  script.auth = {"235 ok\r\n"};
  {
    SCOPED_TRACE("relay host: Delivery settings, account and enciphered password");
    CSmtpTestPeer peer(kPeerAddress, 0, script);
    ASSERT_TRUE(peer.IsListening());
    std::string stored;
    // The setting holds the enciphered password, while the command checked below carries the token
    // of the plain one. The delivery therefore has to decipher what it reads.
    ASSERT_EQ(EncryptPassword("s3cret", stored), 1);
    WriteText("Delivery", "SMTPServer", "mx.far.test");
    WriteNumber("Delivery", "SMTPPort", peer.Port());
    WriteText("Delivery", "SMTPAccount", "user");
    WriteText("Delivery", "SMTPAccountPwd", stored);
    QueueMessage({"r1@one.test", "r2@two.test"});
    m_clients.relayHostDelivery();
    EXPECT_EQ(Delivered(peer), (std::vector<std::string>{"r1@one.test", "r2@two.test"}));
    EXPECT_TRUE(Sent(peer, "AUTH PLAIN " + PlainAuthToken("user", "s3cret")));
    EXPECT_TRUE(Envelopes(true).empty());
  }
  {
    SCOPED_TRACE("MX hosts");
    CSmtpTestPeer peer(kPeerAddress, 0, {});
    ASSERT_TRUE(peer.IsListening());
    SetMxDeliveryPort(peer.Port());
    QueueMessage({"m@far.test"});
    m_clients.mxDelivery();
    EXPECT_EQ(Delivered(peer), std::vector<std::string>{"m@far.test"});
    EXPECT_TRUE(Envelopes(true).empty());
  }
  {
    SCOPED_TRACE("return server: state 4 only");
    CSmtpTestPeer peer(kPeerAddress, 0, {});
    ASSERT_TRUE(peer.IsListening());
    WriteText("Delivery", "ReturnSMTPServer", "mx.far.test");
    WriteNumber("Delivery", "ReturnSMTPPort", peer.Port());
    // One message is queued twice, once in the new state and once for the return server, so only
    // the state can tell the two envelopes apart. The first stays in the out-box on purpose. This
    // is why the step comes after those that expect an empty out-box; the relay box steps that
    // follow use a queue of their own.
    const double id = QueueMessage({"queued@far.test"});
    ASSERT_TRUE(QueueOut(id, "back@far.test", kEnvelopeStateReturnServer));
    m_clients.returnServerDelivery();
    EXPECT_EQ(Delivered(peer), std::vector<std::string>{"back@far.test"});
    const std::vector<EnvelopeView> left = Envelopes(true);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].address, "queued@far.test");
  }
  {
    SCOPED_TRACE("relay box to the host that asked for it");
    CSmtpTestPeer peer(kPeerAddress, 0, {});
    ASSERT_TRUE(peer.IsListening());
    SetMxDeliveryPort(peer.Port());
    const double box = AddRelayBox({"h1@site.test", "h2@site.test"}, {});
    m_clients.hostDelivery(box, kPeerAddress);
    EXPECT_EQ(Delivered(peer), (std::vector<std::string>{"h1@site.test", "h2@site.test"}));
    EXPECT_EQ(RelayEnvelopeCount(box), 0u);
  }
  {
    SCOPED_TRACE("relay box through its first server with a host");
    CSmtpTestPeer peer(kPeerAddress, 0, script);
    ASSERT_TRUE(peer.IsListening());
    // With the MX port at 0, the mail can reach the peer only through the port of the server
    // entry.
    SetMxDeliveryPort(0);
    const double box = AddRelayBox({"s1@site.test"}, {{"", "", "", 0}, {"mx.far.test", "relayuser", "pw", peer.Port()},
                                                       {kDeadAddress, "", "", peer.Port()}});
    m_clients.relayBoxDelivery(box);
    EXPECT_EQ(Delivered(peer), std::vector<std::string>{"s1@site.test"});
    EXPECT_TRUE(Sent(peer, "AUTH PLAIN " + PlainAuthToken("relayuser", "pw")));
    EXPECT_EQ(RelayEnvelopeCount(box), 0u);
  }
}

// The box's servers in turn: an entry without a host is logged and
// skipped, each server tried is logged, the first that takes the mail ends
// the delivery.
TEST_F(DeliveryClientsTest, RelayBoxLogsEachServerItTriesAndSkipsOnesWithoutHost) {
  FillDeliveryClients(m_clients);
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  SetMxDeliveryPort(0);
  const double box = AddRelayBox({"t1@site.test"}, {{"", "", "", 0},
                                                    {"mx.far.test", "", "", peer.Port()},
                                                    {kDeadAddress, "", "", peer.Port()}});
  LogSettings settings = TheLogControl().Settings();
  // The lines looked for must pass the event level, so it is raised first; the log is then cleared
  // so that only this delivery is read back.
  settings.eventLevel = kLogProtocol;
  TheLogControl().ApplySettings(settings);
  TheLogControl().Clear();
  m_clients.relayBoxDelivery(box);
  EXPECT_EQ(Delivered(peer), std::vector<std::string>{"t1@site.test"});
  EXPECT_EQ(RelayEnvelopeCount(box), 0u);
  std::vector<std::string> tried;
  for (const LogLine& line : TheLogControl().Lines()) {
    if (line.text.find("has an SMTP server entry without a host") != std::string::npos) tried.push_back("no host");
    if (line.text.find("Delivering the relay box relay@") != std::string::npos) {
      // The line ends with the server's host, so the text after the last blank names it. The list
      // keeps the order of the attempts, with skipped entries in their place.
      tried.push_back(line.text.substr(line.text.rfind(' ') + 1));
    }
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"no host", "mx.far.test"}))
      << "the server after the one that delivered is not tried";
}

// A server that cannot be reached leaves the mail in the box for the next
// one; what the last server cannot take goes back to the in-box once.
TEST_F(DeliveryClientsTest, RelayBoxTriesTheNextServerWhenOneCannotBeReached) {
  FillDeliveryClients(m_clients);
  CSmtpTestPeer peer(kPeerAddress, 0, {});
  ASSERT_TRUE(peer.IsListening());
  SetMxDeliveryPort(0);
  LogSettings settings = TheLogControl().Settings();
  settings.eventLevel = kLogProtocol;
  TheLogControl().ApplySettings(settings);
  const std::string live = "mx.far.test";
  const std::string dead = kDeadAddress;
  struct Case {
    const char* name;
    std::vector<std::string> servers;
    std::vector<std::string> delivered;  // by the live server
    std::vector<std::string> requeued;   // back in the in-box
  };
  const std::vector<Case> cases = {
      {"a dead server, then a live one", {dead, live}, {"d1@site.test", "d2@site.test"}, {}},
      {"two dead servers, then a live one", {dead, dead, live}, {"d1@site.test", "d2@site.test"}, {}},
      {"only dead servers", {dead, dead}, {}, {"d1@site.test", "d2@site.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearInBox();
    std::vector<std::tuple<std::string, std::string, std::string, int>> servers;
    // All entries use the live peer's port, so a dead server differs only in its address, where
    // nothing listens.
    for (const std::string& host : c.servers) servers.emplace_back(host, "", "", peer.Port());
    const double box = AddRelayBox({"d1@site.test", "d2@site.test"}, servers);
    // One peer serves all cases and its sessions add up, so only those after this index belong to
    // the current case.
    const size_t before = peer.Sessions().size();
    TheLogControl().Clear();
    m_clients.relayBoxDelivery(box);
    std::vector<std::string> delivered;
    const std::vector<PeerSession> sessions = peer.Sessions();
    for (size_t i = before; i < sessions.size(); ++i) {
      if (sessions[i].completed) delivered.insert(delivered.end(), sessions[i].rcptTo.begin(), sessions[i].rcptTo.end());
    }
    EXPECT_EQ(Sorted(delivered), c.delivered);
    // With two dead servers the mail fails twice but may be requeued only after the last one.
    // Requeued checks for exactly one try, so going back after each server would show.
    EXPECT_EQ(Requeued(), c.requeued) << "requeued once, with one try more";
    EXPECT_EQ(RelayEnvelopeCount(box), 0u);
    std::vector<std::string> tried;
    for (const LogLine& line : TheLogControl().Lines()) {
      if (line.text.find("Delivering the relay box relay@") != std::string::npos) {
        tried.push_back(line.text.substr(line.text.rfind(' ') + 1));
      }
    }
    EXPECT_EQ(tried, c.servers) << "every server in turn";
  }
}

}  // namespace

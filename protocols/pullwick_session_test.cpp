// Tests of the Pullwick fetch session against a scripted POP3 server on
// 127.0.0.1 (which can refuse, drop the connection in the middle of a
// message or send whatever bytes a test gives), storing into the test
// store's in-box, and against our own POP3 server over the same store.
// Fetches from a second instance of our server and from Dovecot are the
// end-to-end run's (tests/e2e/pullwick_pickup_e2e.py).
#include "protocols/pullwick_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/common/md5_text.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "protocols/pop3_test_env.h"
#include "protocols/pullwick_lists.h"
#include "protocols/scripted_peer.h"
#include "protocols/smtp_reception.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"

namespace {

// Serve puts this text in its greeting and hashes it, angle brackets included, with the password
// to check an APOP login. The login test builds the digest it expects from the same constant.
constexpr const char* kTimestamp = "<1896.697170952@peer.test>";

// The defaults describe an empty mailbox that takes the password Account() sets, refuses UIDL and
// drops nothing. Message numbers in the maps and sets count from 1, as in POP3, so message n is
// messages[n - 1].
struct Pop3Script {
  std::vector<std::string> messages;  // as stored: CR LF lines; sent dot-stuffed
  // These bytes go out as they stand, with no dot-stuffing and no terminator added. RETR still
  // checks n against messages, so an overridden message needs a placeholder entry there.
  std::map<int, std::string> wire;    // RETR n: the bytes after "+OK" instead (terminator included or not)
  // When not empty it must be as long as messages: UIDL n checks n against messages alone and then
  // reads uids[n - 1].
  std::vector<std::string> uids;      // empty: UIDL is refused
  std::string password = "secret";
  std::set<int> retrRefused;
  std::set<int> deleRefused;
  // 0 drops nothing, since an existing message has a number of at least 1.
  int dropInRetr = 0;  // RETR n: the connection closes after its bytes
};

// A POP3 server that follows the script. Deletions take effect at QUIT.
class CPop3Peer {
 public:
  // m_script is declared before m_peer and so is initialised first; a connection may call Serve as
  // soon as m_peer exists. The script is the peer's own copy, so a test can go on to change the
  // one it passed.
  explicit CPop3Peer(Pop3Script script)
      : m_script(std::move(script)), m_peer("127.0.0.1", 0, [this](CPeerConnection& c, size_t) { Serve(c); }) {}
  uint16_t Port() const { return m_peer.Port(); }
  // Returns a copy made under the lock, because Serve may still be appending on a thread of the
  // peer.
  std::vector<std::string> Commands() {
    std::scoped_lock lock(m_lock);
    return m_commands;
  }
  std::set<int> Deleted() {
    std::scoped_lock lock(m_lock);
    return m_deleted;
  }
  // The commands that begin with the word.
  std::vector<std::string> CommandsOf(const std::string& word) {
    // Works on the copy from Commands() and takes no lock itself: m_lock is not recursive, and
    // holding it here would deadlock in that call.
    std::vector<std::string> out;
    for (const std::string& c : Commands()) {
      if (c.compare(0, word.size(), word) == 0) out.push_back(c);
    }
    return out;
  }

 private:
  // Adds one dot to each line that begins with one, so "." travels as ".." and "..two" as
  // "...two". A last line without CR LF is sent without it, and the terminator RETR appends would
  // then be glued to it; scripted messages therefore end in CR LF.
  static std::string Stuffed(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      end = end == std::string::npos ? text.size() : end + 2;
      if (text[start] == '.') out += '.';
      out += text.substr(start, end - start);
      start = end;
    }
    return out;
  }

  // Serves one connection, one reply per command, until QUIT, a failed read or send, or the
  // scripted drop. The pending deletions are local, so a connection that ends without QUIT deletes
  // nothing, although its DELE commands stay in the record.
  void Serve(CPeerConnection& c) {
    if (!c.Send(std::string("+OK POP3 peer ready ") + kTimestamp + "\r\n")) return;
    std::set<int> pending;
    std::string line;
    while (c.ReadLine(line)) {
      const std::string text = line.substr(0, line.size() - 2);
      {
        // The command is recorded before its reply is sent, so a client that has read the reply
        // can count on finding the command in the list. The block frees the lock before the send.
        std::scoped_lock lock(m_lock);
        m_commands.push_back(text);
      }
      const std::string verb = text.substr(0, text.find(' '));
      const std::string argument = text.find(' ') == std::string::npos ? "" : text.substr(text.find(' ') + 1);
      // Text that is not a number gives 0, which fails the range check below. That lets the
      // conversion run for USER, PASS and APOP as well, where n is not used.
      const int n = std::atoi(argument.c_str());
      const bool exists = n >= 1 && n <= static_cast<int>(m_script.messages.size());
      std::string reply = "-ERR unknown command\r\n";
      if (verb == "USER") {
        reply = "+OK\r\n";
      } else if (verb == "PASS") {
        reply = argument == m_script.password ? "+OK logged in\r\n" : "-ERR wrong password\r\n";
      } else if (verb == "APOP") {
        // Room for 32 hex digits and the closing zero. The argument is "joe <digest>", so the part
        // after its first space is compared; the comparison is exact, letter case included.
        char digest[33] = {};
        MD5HexString((std::string(kTimestamp) + m_script.password).c_str(), digest, sizeof digest);
        reply = argument.substr(argument.find(' ') + 1) == digest ? "+OK logged in\r\n" : "-ERR refused\r\n";
      } else if (verb == "STAT") {
        size_t octets = 0;
        for (const std::string& m : m_script.messages) octets += m.size();
        reply = "+OK " + std::to_string(m_script.messages.size()) + " " + std::to_string(octets) + "\r\n";
      } else if (verb == "UIDL") {
        reply = m_script.uids.empty() || !exists ? "-ERR no unique ids\r\n"
                                                  : "+OK " + std::to_string(n) + " " + m_script.uids[size_t(n - 1)] + "\r\n";
      } else if (verb == "RETR") {
        if (!exists || m_script.retrRefused.count(n) != 0) {
          reply = "-ERR no such message\r\n";
        } else {
          // The terminator belongs to the stuffed branch alone. A wire entry that should end
          // properly has to bring its own ".\r\n".
          const auto wire = m_script.wire.find(n);
          reply = "+OK message follows\r\n" +
                  (wire != m_script.wire.end() ? wire->second : Stuffed(m_script.messages[size_t(n - 1)]) + ".\r\n");
          // Returning without another read ends the connection right after the scripted bytes, so
          // the client meets the end of the stream while it still waits for the rest of the
          // message.
          if (m_script.dropInRetr == n) {
            c.Send(reply);
            return;
          }
        }
      } else if (verb == "DELE") {
        if (exists && m_script.deleRefused.count(n) == 0) {
          pending.insert(n);
          reply = "+OK deleted\r\n";
        } else {
          reply = "-ERR cannot delete\r\n";
        }
      } else if (verb == "QUIT") {
        {
          // Merged before "+OK bye" goes out, so a test that calls Deleted() after a Fetch that
          // read this reply sees the final set. The set adds up over the connections of one peer.
          std::scoped_lock lock(m_lock);
          m_deleted.insert(pending.begin(), pending.end());
        }
        c.Send("+OK bye\r\n");
        return;
      }
      if (!c.Send(reply)) return;
    }
  }

  Pop3Script m_script;
  std::mutex m_lock;
  std::vector<std::string> m_commands;  // guarded by m_lock
  std::set<int> m_deleted;              // guarded by m_lock
  CScriptedPeer m_peer;                 // last: its threads end first
};

class PullwickSessionTest : public Pop3ServerTest {
 protected:
  CPullwickAccount Account(uint16_t port) {
    CPullwickAccount account;
    account.UserID = "joe";
    account.Password = "secret";
    account.POP3Server = "127.0.0.1";
    account.POPPort = port;
    account.UnknownTo = "postmaster@example.test";
    return account;
  }
  // Each call makes a new session, as one session serves one fetch. It is destroyed before the
  // caller looks at the store or the log.
  int Fetch(const CPullwickAccount& account) {
    CPullwickSession session;
    session.SetAccount(account);
    return session.Fetch();
  }
  // Message and header files under the store's spool folders.
  int MessageFiles() {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(StorePath())) {
      const std::string name = entry.path().filename().string();
      // A name of 12 characters is the M, seven more and the four of the extension. A stored
      // message has one file of each kind, however many recipients it has, so two messages count
      // as 4.
      if (name.size() == 12 && name[0] == 'M' && (name.ends_with(".msg") || name.ends_with(".hdr"))) ++files;
    }
    return files;
  }
  // The port is not part of the name. A second peer on another port therefore shares the list that
  // a fetch from the first one wrote.
  std::string IdFile() { return StorePath() + "joe_127.0.0.1.idl"; }
  static bool LogHas(const std::string& text) {
    for (const LogLine& line : TheLogControl().Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void SetUp() override {
    Pop3ServerTest::SetUp();
    // Lines left by an earlier test could otherwise satisfy LogHas or break a check that some text
    // is absent.
    TheLogControl().Clear();
  }
};

// headerLines must end in CR LF; the CR LF added here then forms the empty line that closes the
// header. A test that wants an unclosed header writes the text out instead.
std::string Mail(const std::string& headerLines, const std::string& body) { return headerLines + "\r\n" + body; }

// The first message checks that the comma inside a quoted name does not split an address and that
// the address at far.test gets no envelope. The second has no local address in To, so its
// recipient has to come from the "for" part of its Received line.
TEST_F(PullwickSessionTest, FetchesIntoTheInBoxAndDeletesEachMessageAfterStoringIt) {
  Pop3Script script;
  script.messages = {
      Mail("From: Sender <Sender@Far.Test>\r\nTo: alice@example.test, x@far.test\r\n"
           "CC: \"Bob, the builder\" <bob@example.test>\r\nSubject: first\r\n",
           "Hello\r\n.\r\n..two\r\n\r\nend\r\n"),
      Mail("To: list@far.test\r\nReceived: from a by mx.far.test for <bob@example.test>; Mon, 1 Jan 2024\r\n"
           "Subject: second\r\n",
           ""),
  };
  CPop3Peer peer(script);
  ASSERT_EQ(Fetch(Account(peer.Port())), 1);

  // The order is the point: each DELE follows its own RETR and comes before the next one. There is
  // no UIDL because this account leaves nothing on the server.
  const std::vector<std::string> want = {"USER joe", "PASS secret", "STAT", "RETR 1", "DELE 1",
                                         "RETR 2",   "DELE 2",      "QUIT"};
  EXPECT_EQ(peer.Commands(), want);
  EXPECT_EQ(peer.Deleted(), (std::set<int>{1, 2}));
  const ReceivedMail first = FindMail("Subject: first");
  EXPECT_EQ(first.recipients, (std::vector<std::string>{"alice@example.test", "bob@example.test"}));
  EXPECT_EQ(first.sender, "sender@far.test");
  EXPECT_EQ(first.body, "Hello\r\n.\r\n..two\r\n\r\nend\r\n") << "dot-stuffing undone, nothing else changed";
  // A search backwards from position 0 can match at the start alone, so this demands that the new
  // Received line is the very first of the header.
  EXPECT_EQ(first.header.rfind("Received: from 127.0.0.1 by example.test via Pullwick ( QZ Pelmora " +
                                   GetProgramVersionText() + " ) for <joe@127.0.0.1>; ",
                               0),
            0u)
      << first.header;
  EXPECT_NE(first.header.find("\r\nX-Pullwick-To: alice@example.test, bob@example.test\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(first.header.ends_with("\r\n\r\n"));
  const ReceivedMail second = FindMail("Subject: second");
  EXPECT_EQ(second.recipients, (std::vector<std::string>{"bob@example.test"}));
  EXPECT_EQ(second.body, "");
  EXPECT_EQ(MessageFiles(), 4);
  EXPECT_TRUE(LogHas("Fetch of joe at 127.0.0.1 ended"));
}

TEST_F(PullwickSessionTest, LogsInWithApopAndIsRefusedWithAWrongPassword) {
  Pop3Script script;
  CPop3Peer peer(script);
  CPullwickAccount account = Account(peer.Port());
  account.APOP = 1;
  EXPECT_EQ(Fetch(account), 1);
  const std::vector<std::string> apop = peer.CommandsOf("APOP");
  ASSERT_EQ(apop.size(), 1u);
  char digest[33] = {};
  MD5HexString((std::string(kTimestamp) + "secret").c_str(), digest, sizeof digest);
  EXPECT_EQ(apop[0], std::string("APOP joe ") + digest);

  account.APOP = 0;
  account.Password = "wrong";
  EXPECT_EQ(Fetch(account), 0);
  EXPECT_TRUE(LogHas("The POP3 server refused the login of joe"));
  // The peer keeps the commands of both fetches, so the one STAT is that of the APOP login before.
  EXPECT_EQ(peer.CommandsOf("STAT").size(), 1u) << "no STAT after the refused login";
  EXPECT_FALSE(LogHas("password")) << "the password never reaches the log";
  // "wrong" is the password sent in the second fetch. The peer's refusal also contains that word,
  // so the check fails as well if the reply text is logged.
  for (const LogLine& line : TheLogControl().Lines()) EXPECT_EQ(line.text.find("wrong"), std::string::npos) << line.text;
}

TEST_F(PullwickSessionTest, AnEmptyMailboxGetsNoMessageCommandsAndTheIdListIsWritten) {
  Pop3Script script;
  CPop3Peer peer(script);
  CPullwickAccount account = Account(peer.Port());
  // Leaving messages on the server brings the id list into play. STAT reports 0 messages, so no
  // UIDL follows, yet the file has to exist after the run.
  account.LeaveAllOnServer = 1;
  ASSERT_EQ(Fetch(account), 1);
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"USER joe", "PASS secret", "STAT", "QUIT"}));
  EXPECT_TRUE(std::filesystem::exists(IdFile()));
}

TEST_F(PullwickSessionTest, MessagesLeftOnTheServerAreRememberedByUniqueId) {
  Pop3Script script;
  script.messages = {Mail("To: alice@example.test\r\nSubject: kept\r\n", "body\r\n")};
  script.uids = {"uid-kept"};
  CPullwickAccount account;
  {
    CPop3Peer peer(script);
    account = Account(peer.Port());
    account.LeaveAllOnServer = 1;
    ASSERT_EQ(Fetch(account), 1);
    // UIDL comes before RETR, so that a known id can spare the download. No DELE follows, because
    // the message is to stay.
    EXPECT_EQ(peer.Commands(),
              (std::vector<std::string>{"USER joe", "PASS secret", "STAT", "UIDL 1", "RETR 1", "QUIT"}));
    EXPECT_TRUE(peer.Deleted().empty());
  }
  CPullwickIdList ids;
  ids.SetFileName("joe", "127.0.0.1");
  ASSERT_EQ(ids.Load(), 1);
  double date = 0;
  EXPECT_TRUE(ids.Lookup("uid-kept", date));

  CPop3Peer again(script);
  // The new peer has another port but the same user and server name, so the id stored by the first
  // fetch is found again.
  account.POPPort = again.Port();
  ASSERT_EQ(Fetch(account), 1);
  EXPECT_TRUE(again.CommandsOf("RETR").empty()) << "a remembered message is not fetched again";
  EXPECT_EQ(InBox().size(), 1u);

  // Without unique ids a message to be left is fetched and deleted.
  Pop3Script noUids = script;
  noUids.uids.clear();
  CPop3Peer third(noUids);
  account.POPPort = third.Port();
  ASSERT_EQ(Fetch(account), 1);
  // With UIDL refused the message cannot be recognised, and leaving it would mean fetching it
  // again in each run. It is stored a second time, hence the in-box count of 2, and then deleted.
  EXPECT_EQ(third.Deleted(), (std::set<int>{1}));
  EXPECT_TRUE(LogHas("refused UIDL for joe at 127.0.0.1"));
  EXPECT_EQ(InBox().size(), 2u);
}

TEST_F(PullwickSessionTest, MessagesLeftLongerThanTheDaysAreDeletedAndForgotten) {
  const double now = platform::OleDateNow();
  CPullwickIdList ids;
  ids.SetFileName("joe", "127.0.0.1");
  // OLE dates count in days, so 23.0 / 24.0 is 23 hours and 1.0 / 1440.0 is one minute. With a
  // limit of 3, an age of 3 days 23 hours still stays and 4 days and a minute goes: the limit is
  // passed once a fourth whole day is over. The hour to spare keeps the running time of the test
  // from mattering.
  ids.Set("young", now - (3.0 + 23.0 / 24.0));
  ids.Set("old", now - 4.0 - 1.0 / 1440.0);
  ASSERT_EQ(ids.Save(), 1);
  Pop3Script script;
  script.messages = {Mail("Subject: young\r\n", ""), Mail("Subject: old\r\n", "")};
  script.uids = {"young", "old"};
  CPop3Peer peer(script);
  CPullwickAccount account = Account(peer.Port());
  account.LeaveAllOnServer = 1;
  account.UseDeleteAfterDays = 1;
  account.DeleteAfterDays = 3;
  ASSERT_EQ(Fetch(account), 1);
  // Both ids are already known, so neither message is fetched again; the old one is deleted by its
  // age alone, without a RETR in this run.
  EXPECT_TRUE(peer.CommandsOf("RETR").empty());
  EXPECT_EQ(peer.Deleted(), (std::set<int>{2}));
  CPullwickIdList after;
  after.SetFileName("joe", "127.0.0.1");
  ASSERT_EQ(after.Load(), 1);
  double date = 0;
  EXPECT_TRUE(after.Lookup("young", date));
  EXPECT_FALSE(after.Lookup("old", date));
}

// The connection ends inside a message: it stays on the server, nothing of
// it stays here, and the messages stored before it are kept.
TEST_F(PullwickSessionTest, ADropInTheMiddleOfAMessageStoresNothingHalf) {
  // In no case does a line holding just a dot, with its CR LF, arrive before the connection ends,
  // so each message must count as cut off, even where the last bytes look much like the end.
  const struct {
    const char* name;
    std::string wire;
  } cases[] = {
      {"inside the body", "To: alice@example.test\r\n\r\nfirst line\r\nsecond li"},
      {"inside the header", "To: alice@example.test\r\nSubj"},
      {"a lone dot without its line end", "To: alice@example.test\r\n\r\nbody\r\n."},
      // 1024 dots on the wire come in two pieces, the second a lone dot.
      {"a lone dot that ends a long line", "To: alice@example.test\r\n\r\n" + std::string(1024, '.') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, and each adds its whole first message, so the check compares with
    // the count before the fetch.
    const size_t before = InBox().size();
    Pop3Script script;
    script.messages = {Mail("To: alice@example.test\r\nSubject: whole\r\n", "ok\r\n"), "unused"};
    script.wire[2] = c.wire;
    script.dropInRetr = 2;
    CPop3Peer peer(script);
    EXPECT_EQ(Fetch(Account(peer.Port())), 0);
    // Message 1 was stored, so its DELE is sent at once and not held back until the run ends. The
    // peer does not carry it out, because no QUIT arrives.
    EXPECT_EQ(peer.CommandsOf("DELE"), (std::vector<std::string>{"DELE 1"}));
    EXPECT_TRUE(peer.CommandsOf("QUIT").empty());
    EXPECT_EQ(InBox().size(), before + 1) << "the whole message is stored, the cut one is not";
    // Each stored message here has one recipient, so one envelope stands for two files. A leftover
    // file of the cut message would make the count too high.
    EXPECT_EQ(MessageFiles(), static_cast<int>(2 * InBox().size())) << "no file of the cut message stays";
  }
}

TEST_F(PullwickSessionTest, LinesArriveWholeAndOnlyAWholeDotLineEndsTheMessage) {
  const std::string longHeader = "Subject: " + std::string(3000, 'h');
  const std::string longBody = std::string(5000, 'b');
  // 1023 and 2500 dots: on the wire one more; the pieces of the first end
  // in a lone dot.
  const std::string dots = std::string(1023, '.') + "\r\n" + std::string(2500, '.');
  Pop3Script script;
  // Besides the long lines, ".x" and ".." check that exactly one dot is taken off at the start of
  // a line and that neither ends the message.
  script.messages = {Mail("To: alice@example.test\r\n" + longHeader + "\r\n", longBody + "\r\n" + dots + "\r\n.x\r\n..\r\nend\r\n")};
  CPop3Peer peer(script);
  ASSERT_EQ(Fetch(Account(peer.Port())), 1);
  const ReceivedMail mail = FindMail("Subject: hhh");
  EXPECT_NE(mail.header.find("\r\n" + longHeader + "\r\n"), std::string::npos);
  EXPECT_EQ(mail.body, longBody + "\r\n" + dots + "\r\n.x\r\n..\r\nend\r\n");
}

TEST_F(PullwickSessionTest, AMessageWhoseHeaderNeverEndsGoesToUnknownToAndIsThenDeleted) {
  Pop3Script script;
  // Written without Mail(), so the terminating dot comes directly after the Subject line with no
  // empty line between.
  script.messages = {"From: a@far.test\r\nTo: alice@example.test\r\nSubject: only a header\r\n"};
  CPop3Peer peer(script);
  ASSERT_EQ(Fetch(Account(peer.Port())), 1);
  const ReceivedMail mail = FindMail("Subject: only a header");
  // Alice's address is in the header but is not used, since the header was never closed. The
  // stored header still gets its X-Pullwick-To line and the empty line that closes it.
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"postmaster@example.test"}));
  EXPECT_TRUE(mail.header.ends_with("Subject: only a header\r\nX-Pullwick-To: postmaster@example.test\r\n\r\n"));
  EXPECT_EQ(mail.body, "");
  EXPECT_EQ(peer.Deleted(), (std::set<int>{1}));
}

TEST_F(PullwickSessionTest, DuplicatesLoopsAndDeliverTo) {
  Pop3Script script;
  script.messages = {
      Mail("Message-Id: <same@far.test>\r\nTo: alice@example.test\r\nSubject: one\r\n", "1\r\n"),
      Mail("Message-Id: <same@far.test>\r\nTo: alice@example.test\r\nSubject: two\r\n", "2\r\n"),
      Mail("To: bob@example.test\r\nX-Pullwick-To: bob@example.test\r\nSubject: looping\r\n", "first\r\nsecond\r\n"),
  };
  CPop3Peer peer(script);
  ASSERT_EQ(Fetch(Account(peer.Port())), 1);
  EXPECT_EQ(peer.Deleted(), (std::set<int>{1, 2, 3})) << "a duplicate is dropped and deleted";
  EXPECT_EQ(FindMail("Subject: one").recipients, (std::vector<std::string>{"alice@example.test"}));
  for (const ReceivedMail& mail : InBox()) EXPECT_EQ(mail.header.find("Subject: two"), std::string::npos);
  const ReceivedMail loop = FindMail("Subject: looping");
  // The looping message goes to plain "postmaster", neither to the bob its header names nor to the
  // UnknownTo address of the account, which has a domain.
  EXPECT_EQ(loop.recipients, (std::vector<std::string>{"postmaster"}));
  EXPECT_EQ(loop.body, platform::LoadStringResource(kIdsPullwickLoopNotice) + "\r\nfirst\r\nsecond\r\n");

  CPop3Peer fixed(script);
  CPullwickAccount account = Account(fixed.Port());
  account.DeliverTo = "bob@example.test";
  ASSERT_EQ(Fetch(account), 1);
  int toBob = 0;
  for (const ReceivedMail& mail : InBox()) {
    // The first fetch left envelopes for alice and postmaster only, so every in-box message to bob
    // comes from the second fetch.
    if (mail.recipients == std::vector<std::string>{"bob@example.test"}) {
      ++toBob;
      // For the first two messages both searches must find nothing, and npos equals npos. For the
      // third, the first X-Pullwick-To line must be the one the message arrived with.
      EXPECT_EQ(mail.header.find("X-Pullwick-To: bob"), mail.header.find("X-Pullwick-To: bob@example.test\r\nSubject: looping"))
          << "no X-Pullwick-To line of its own";
    }
  }
  EXPECT_EQ(toBob, 3) << "with DeliverTo no message is a duplicate or a loop";
}

// One message sent to two local users by Bcc lies twice in a catch-all
// account, each copy with its own envelope recipient: both are stored. A
// second copy for the same recipient is dropped, logged and deleted.
TEST_F(PullwickSessionTest, BccCopiesForTwoUsersAreBothStoredAndOnlyTrueCopiesDropped) {
  // The three copies share this Message-Id and differ in X-Envelope-To, so the id alone must not
  // decide what is a duplicate. The third names alice in other letter case, which has to count as
  // the same recipient.
  const std::string head = "From: a@far.test\r\nTo: undisclosed-recipients:;\r\nMessage-Id: <bcc@far.test>\r\n";
  Pop3Script script;
  script.messages = {
      Mail(head + "X-Envelope-To: alice@example.test\r\nSubject: bcc\r\n", "for both\r\n"),
      Mail(head + "X-Envelope-To: bob@example.test\r\nSubject: bcc\r\n", "for both\r\n"),
      Mail(head + "X-Envelope-To: Alice@Example.TEST\r\nSubject: bcc\r\n", "for both\r\n"),
  };
  CPop3Peer peer(script);
  ASSERT_EQ(Fetch(Account(peer.Port())), 1);
  // A multiset keeps repeats, so a second envelope for alice would show up here; a set would hide
  // it.
  std::multiset<std::string> recipients;
  for (const ReceivedMail& mail : InBox()) {
    EXPECT_NE(mail.header.find("Subject: bcc"), std::string::npos);
    EXPECT_EQ(mail.body, "for both\r\n");
    recipients.insert(mail.recipients.begin(), mail.recipients.end());
  }
  EXPECT_EQ(recipients, (std::multiset<std::string>{"alice@example.test", "bob@example.test"}));
  EXPECT_EQ(peer.Deleted(), (std::set<int>{1, 2, 3})) << "the true copy is deleted with the stored two";
  EXPECT_EQ(MessageFiles(), 4) << "no file of the dropped copy stays";
  EXPECT_TRUE(LogHas("Message 3 of joe@127.0.0.1 is a second copy of <bcc@far.test>"));
  EXPECT_FALSE(LogHas("Message 2 of joe@127.0.0.1 is a second copy"));
}

TEST_F(PullwickSessionTest, RefusedCommandsLeaveMessagesOnTheServer) {
  Pop3Script script;
  script.messages = {Mail("To: alice@example.test\r\nSubject: r1\r\n", ""), Mail("To: alice@example.test\r\nSubject: r2\r\n", ""),
                     Mail("To: alice@example.test\r\nSubject: r3\r\n", "")};
  script.retrRefused = {1};
  script.deleRefused = {2};
  CPop3Peer peer(script);
  // Refusals are not failures of the run: it still ends with QUIT and nothing half-done, so the
  // result is 1. Message 1 was not fetched, message 2 is stored but stays on the server, and
  // message 3 is not asked for.
  EXPECT_EQ(Fetch(Account(peer.Port())), 1);
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"USER joe", "PASS secret", "STAT", "RETR 1", "RETR 2",
                                                       "DELE 2", "QUIT"}))
      << "a refused RETR skips the message; a refused DELE ends the walk";
  EXPECT_EQ(InBox().size(), 1u);
}

TEST_F(PullwickSessionTest, TheLeaveListKeepsMailForItsRecipientsOnTheServer) {
  CPullwickLeaveList leave;
  leave.SetFileName("joe", "127.0.0.1");
  // Puts alice on the leave list, so a message addressed to her must stay on the server, while
  // other recipients of the same message still get their copy here.
  leave.Add({1, "alice", "example.test", 0, ""});
  ASSERT_EQ(leave.Save(), 1);
  Pop3Script script;
  script.messages = {Mail("To: alice@example.test, bob@example.test\r\nSubject: both\r\n", ""),
                     Mail("To: alice@example.test\r\nSubject: alice only\r\n", ""),
                     Mail("To: bob@example.test\r\nSubject: bob only\r\n", "")};
  script.uids = {"u1", "u2", "u3"};
  CPop3Peer peer(script);
  CPullwickAccount account = Account(peer.Port());
  account.UseLeaveOnList = 1;
  ASSERT_EQ(Fetch(account), 1);
  EXPECT_EQ(peer.Deleted(), (std::set<int>{3}));
  EXPECT_EQ(FindMail("Subject: both").recipients, (std::vector<std::string>{"bob@example.test"}));
  EXPECT_EQ(FindMail("Subject: bob only").recipients, (std::vector<std::string>{"bob@example.test"}));
  EXPECT_EQ(InBox().size(), 2u) << "alice's own message stays on the server only";
  CPullwickIdList ids;
  ids.SetFileName("joe", "127.0.0.1");
  ASSERT_EQ(ids.Load(), 1);
  // The ids of the two messages that stay, u1 and u2. The third was deleted and needs no entry.
  EXPECT_EQ(ids.GetCount(), 2);

  // Without unique ids a message stored for someone is deleted; alice's
  // own is not stored, so it is never deleted: it stays hers.
  Pop3Script noUids = script;
  noUids.uids.clear();
  CPop3Peer again(noUids);
  account.POPPort = again.Port();
  ASSERT_EQ(Fetch(account), 1);
  // With UIDL refused the remembered ids are of no use and all three messages are fetched anew.
  // Messages 1 and 3 are stored for bob again, which takes the in-box from 2 to 4.
  EXPECT_EQ(again.Deleted(), (std::set<int>{1, 3}));
  EXPECT_EQ(InBox().size(), 4u);
  EXPECT_TRUE(LogHas("Message 2 of joe@127.0.0.1 is only for recipients of the leave list (alice@example.test)"));
}

// The message's lines are still read to their end, so that QUIT and its
// reply stay in step: the peer records QUIT before it answers, and the
// fetch returns only after reading that answer, so the commands checked
// here are complete when it returns. The message is larger than what a
// connection holds while its reader does not read: a fetch that sent QUIT
// without reading the message (taking a line of it for the answer) would
// leave the peer stuck in its send, never reading QUIT.
TEST_F(PullwickSessionTest, AMessageTheStoreCannotTakeIsNotDeleted) {
  // The store's first spool folder is taken by a file: no message file can
  // be made.
  std::filesystem::remove_all(StorePath() + "stg0");
  // A file with the folder's name keeps the folder from being made again.
  m_folder.WriteFile("store/stg0", "in the way");
  std::string body;
  while (body.size() < 2u * 1024 * 1024) body += std::string(998, 'x') + "\r\n";
  Pop3Script script;
  script.messages = {Mail("To: alice@example.test\r\n", body), Mail("To: alice@example.test\r\n", "x\r\n")};
  CPop3Peer peer(script);
  EXPECT_EQ(Fetch(Account(peer.Port())), 1);
  // There is no RETR 2: a store that cannot take one message ends the walk, and QUIT still closes
  // the session in order. Nothing was left half-done, so the result is 1.
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"USER joe", "PASS secret", "STAT", "RETR 1", "QUIT"}));
  EXPECT_TRUE(peer.Deleted().empty());
  EXPECT_TRUE(InBox().empty());
  EXPECT_TRUE(LogHas("message 1 stays on the server"));
}

TEST_F(PullwickSessionTest, FetchJobsFollowTheListsEnabledFlagNotTheAccounts) {
  CPullwickAccountList list;
  CPullwickAccount account = Account(110);
  list.Add(account);
  account.UserID = "ann";
  account.Enabled = 0;
  list.Add(account);
  list.SetEnabled(0);
  // The list has to be saved before each call, because PullwickFetchJobs loads it afresh and does
  // not see this object.
  ASSERT_EQ(list.Save(), 1);
  EXPECT_TRUE(PullwickFetchJobs().empty());
  list.SetEnabled(1);
  ASSERT_EQ(list.Save(), 1);
  const auto jobs = PullwickFetchJobs();
  // Ann's account has Enabled set to 0 and still gets a job, in the order of the list; the flag of
  // the whole list is what decides.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].first, "joe@127.0.0.1");
  EXPECT_EQ(jobs[1].first, "ann@127.0.0.1");
}

// Our own POP3 server over the same store: the fetch's in-box envelope is
// appended while the server's session has the box open, and must outlive
// that session's QUIT, which rewrites the read marks of its envelopes.
TEST_F(PullwickSessionTest, FetchesFromOurOwnPop3ServerAndLeavesTheMessageThere) {
  ASSERT_NE(PutMessage("bob", "To: alice@example.test\r\nSubject: from bob's box\r\n\r\n", "hi\r\n.\r\n"), 0);
  CPullwickAccount account = Account(Pop3Port());
  account.UserID = "bob@example.test";
  account.Password = "bobs-password";
  account.APOP = 1;
  account.LeaveAllOnServer = 1;
  ASSERT_EQ(Fetch(account), 1);
  // The fetch may return while the server is still finishing its side of QUIT. Waiting for its
  // sessions to end makes the state of bob's box and of the in-box final before it is checked.
  ASSERT_TRUE(WaitForPop3Sessions());
  const ReceivedMail fetched = FindMail("Subject: from bob's box");
  EXPECT_EQ(fetched.recipients, (std::vector<std::string>{"alice@example.test"}));
  EXPECT_EQ(fetched.body, "hi\r\n.\r\n") << "a dot line of the body survives both ways";
  ASSERT_EQ(Inbox("bob").size(), 1u) << "left on the server";
  // Being fetched marks the message as read in bob's box, though it stays there.
  EXPECT_EQ(Inbox("bob")[0].wasRead, 1);

  ASSERT_EQ(Fetch(account), 1);
  ASSERT_TRUE(WaitForPop3Sessions());
  EXPECT_EQ(InBox().size(), 1u) << "its unique id is remembered: not fetched again";
  EXPECT_EQ(Inbox("bob").size(), 1u);
}

}  // namespace

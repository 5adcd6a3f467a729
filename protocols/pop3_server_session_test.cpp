// protocols/pop3_server_session_test.cpp - the POP3 session on 127.0.0.1
// driven by a line client over a real store: the command table with its
// replies, the greeting and sign-off, RETR and TOP byte for byte, DELE,
// RSET and QUIT, LAST across sessions, UIDL, the refusals, the flood
// detector, a dropped connection, a session that changes nothing (no
// sync, its access noted), and the listing beside another program that
// removes, adds and holds messages.
#include "protocols/pop3_server_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/login_guard.h"
#include "core/service_config.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "protocols/dos_detector.h"
#include "protocols/pop3_test_env.h"
#include "protocols/pop_auth_relay_table.h"
#include "protocols/smtp_auth.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_folder.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"
#include "tables/d4all.h"

namespace {

// A refused name, password or digest (RFC 3206: the credentials, not the
// command, were wrong).
const std::string kAuthFailed = "-ERR [AUTH] Invalid user name or password";

uint32_t Loopback(int octet) {
  uint32_t address = 0;
  platform::ParseDottedAddress("127.0.0." + std::to_string(octet), &address);
  return address;
}

std::string HexId(double id) {
  char text[32];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(id));
  return text;
}

// "<number.number@example.test>", both numbers decimal.
bool IsTimestamp(const std::string& text) {
  const std::string tail = "@example.test>";
  if (text.size() < 5 + tail.size() || text[0] != '<' || text.compare(text.size() - tail.size(), tail.size(), tail))
    return false;
  const std::string inner = text.substr(1, text.size() - 1 - tail.size());
  const size_t dot = inner.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  const auto digits = [](const std::string& part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  return digits(inner.substr(0, dot)) && digits(inner.substr(dot + 1));
}

// The three messages of alice's box, stored as every road stores them: two
// fields; a header line and body lines beginning with "."; one field.
const std::string kHeader1 = "From: a@remote.test\r\nSubject: one\r\n\r\n";
const std::string kBody1 = "line 1\r\nline 2\r\n";
const std::string kHeader2 = "Subject: two\r\n.X-Dot: header dot\r\n\r\n";
const std::string kBody2 = ".\r\n.leading\r\n..two\r\nplain\r\n";
const std::string kHeader3 = "Subject: three\r\n\r\n";
const std::string kBody3 = "a\r\nb\r\nc\r\nd\r\n";

// What RETR sends after its status line.
const std::string kSent1 = kHeader1 + kBody1 + ".\r\n";
const std::string kSent2 = "Subject: two\r\n..X-Dot: header dot\r\n\r\n..\r\n..leading\r\n...two\r\nplain\r\n.\r\n";
const std::string kSent3 = "Subject: three\r\n\r\na\r\nb\r\nc\r\nd\r\n.\r\n";

class Pop3SessionTest : public Pop3ServerTest {
 protected:
  void SetUp() override {
    Pop3ServerTest::SetUp();
    if (HasFatalFailure()) return;
    m_ids.push_back(PutMessage("alice", kHeader1, kBody1));
    m_ids.push_back(PutMessage("alice", kHeader2, kBody2));
    m_ids.push_back(PutMessage("alice", kHeader3, kBody3));
    for (double id : m_ids) ASSERT_NE(id, 0);
    m_sizes = {kHeader1.size() + kBody1.size(), kHeader2.size() + kBody2.size(), kHeader3.size() + kBody3.size()};
    m_total = m_sizes[0] + m_sizes[1] + m_sizes[2];
  }

  // A logged-on client of alice's box.
  bool LogIn(Pop3TestClient& client, const std::string& from = "127.0.0.1") {
    return client.Connect(Pop3Port(), from) && client.Login("alice@example.test", kUserPassword);
  }
  std::string Size(int n) const { return std::to_string(m_sizes[static_cast<size_t>(n - 1)]); }

  std::vector<double> m_ids;
  std::vector<size_t> m_sizes;
  size_t m_total = 0;
};

struct Step {
  std::string command;
  std::string reply;
};

TEST_F(Pop3SessionTest, CommandTableRepliesAsListed) {
  const std::string total = std::to_string(m_total);
  const std::string login = "alice@example.test";
  const std::string signOff = "+OK  example.test POP3 Server signing off - Orlendo Pelmora " + GetProgramVersionText();
  struct Script {
    const char* name;
    std::vector<Step> steps;
  };
  const Script scripts[] = {
      {"only USER before a name",
       {{"STAT", "-ERR Invalid Command"},
        {"PASS secret", "-ERR Invalid Command"},
        {"LIST", "-ERR Invalid Command"},
        {"USER", "-ERR Invalid Argument"},
        {"USER    ", "-ERR Invalid Argument"}}},
      {"unknown box", {{"USER nobody@example.test", "+OK valid"}, {"PASS secret", kAuthFailed}}},
      {"name of 65 characters is forgotten",
       {{"USER " + std::string(65, 'a'), "+OK valid"},
        {"PASS secret", "-ERR Invalid Command"},
        {"USER " + login, "+OK valid"},
        {"PASS secret", "+OK Authorized"}}},
      {"PASS expected after USER",
       {{"USER " + login, "+OK valid"},
        {"USER bob@example.test", "-ERR Password expected"},
        {"STAT", "-ERR Password expected"},
        {"PASS", "-ERR Invalid Argument"},
        {"PASS wrong", kAuthFailed},
        {"PASS secret", "+OK Authorized"}}},
      {"name without a domain, words in any case",
       {{"user alice", "+OK valid"}, {"pass secret", "+OK Authorized"}, {"stat", "+OK 3 " + total}}},
      {"APOP refusals",
       {{"APOP", "-ERR Invalid Argument"},
        {"APOP " + login, "-ERR Invalid Argument"},
        {"APOP " + login + " 0123456789abcdef0123456789abcdef", kAuthFailed},
        {"APOP nobody@example.test 0123456789abcdef0123456789abcdef", kAuthFailed},
        // A client may fall back to USER and PASS after a failed APOP.
        {"USER " + login, "+OK valid"},
        {"PASS secret", "+OK Authorized"}}},
      {"QUIT by its first four letters", {{"QUITNOW", signOff}}},
      {"transaction commands",
       {{"USER " + login, "+OK valid"},
        {"PASS secret", "+OK Authorized"},
        {"STATUS", "+OK 3 " + total},
        {"NOOP", "+OK NOOP"},
        {"XTND", "-ERR Invalid Command"},
        {"", "-ERR Invalid Command"},
        {"USER alice", "-ERR Invalid Command"},
        {"PASS secret", "-ERR Invalid Command"},
        {"APOP alice x", "-ERR Invalid Command"},
        {"LIST 2", "+OK 2 " + Size(2)},
        {"UIDL 3", "+OK 3 " + HexId(m_ids[2])},
        {"LAST", "+OK 0"}}},
      {"message numbers",
       {{"USER " + login, "+OK valid"},
        {"PASS secret", "+OK Authorized"},
        {"LIST 4", "-ERR No such message"},
        {"LIST 0", "-ERR No such message"},
        {"LIST x", "-ERR No such message"},
        {"RETR", "-ERR No such message"},
        {"RETR 0", "-ERR No such message"},
        {"RETR 4", "-ERR No such message"},
        {"RETR -1", "-ERR No such message"},
        {"UIDL 4", "-ERR No such message"},
        {"DELE", "-ERR No such message"},
        {"DELE 4", "-ERR No such message"},
        {"TOP", "-ERR Invalid Argument"},
        {"TOP 1", "-ERR Invalid Argument"},
        {"TOP 0 1", "-ERR Invalid Argument"},
        {"TOP 1 -1", "-ERR Invalid Argument"},
        {"TOP 4 1", "-ERR No such message"}}},
      {"DELE and RSET",
       {{"USER " + login, "+OK valid"},
        {"PASS secret", "+OK Authorized"},
        {"DELE 2", "+OK Message deleted"},
        {"DELE 2", "-ERR No such message"},
        {"RETR 2", "-ERR No such message"},
        {"LIST 2", "-ERR No such message"},
        {"UIDL 2", "-ERR No such message"},
        {"TOP 2 0", "-ERR No such message"},
        {"STAT", "+OK 2 " + std::to_string(m_total - m_sizes[1])},
        {"RSET", "+OK message box has 3 messages ( " + total + " octets )"},
        {"LIST 2", "+OK 2 " + Size(2)},
        {"STAT", "+OK 3 " + total}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    Pop3TestClient client;
    ASSERT_TRUE(client.Connect(Pop3Port()));
    for (const Step& step : script.steps) {
      EXPECT_EQ(client.Command(step.command), step.reply) << step.command;
    }
    client.Command("QUIT");
    ASSERT_TRUE(WaitForPop3Sessions());
  }
  // Nothing above deleted anything.
  EXPECT_EQ(Inbox("alice").size(), 3u);
}

TEST_F(Pop3SessionTest, GreetingCarriesTheTimestampThatApopDigests) {
  const std::string version = GetProgramVersionText();
  for (uint32_t noSoftId : {0u, 1u}) {
    SCOPED_TRACE(noSoftId);
    WriteNumber("SERVICE", "NoSoftID", noSoftId);
    Pop3TestClient client;
    ASSERT_TRUE(client.Connect(Pop3Port()));
    const std::string timestamp = client.Timestamp();
    EXPECT_TRUE(IsTimestamp(timestamp)) << timestamp;
    if (noSoftId) {
      EXPECT_EQ(client.Greeting(), "+OK example.test " + timestamp);
    } else {
      EXPECT_EQ(client.Greeting(), "+OK POP3 Welcome to example.test using the QZ Corvane Mail Server " + version +
                                       " by Halvern Software, Inc. " + timestamp);
    }
    const std::string digest = ApopDigest(timestamp, kUserPassword);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(client.Command("APOP alice@example.test " + upper), kAuthFailed);
    // APOP is taken after USER too.
    EXPECT_EQ(client.Command("USER bob@example.test"), "+OK valid");
    EXPECT_EQ(client.Command("APOP alice@example.test " + digest), "+OK Authorized");
    EXPECT_EQ(client.Command("STAT"), "+OK 3 " + std::to_string(m_total));
    EXPECT_EQ(client.Command("QUIT"), noSoftId ? std::string("+OK  example.test POP3 Server signing off")
                                               : "+OK  example.test POP3 Server signing off - Orlendo Pelmora " +
                                                     version);
    EXPECT_TRUE(client.ServerClosed());
  }
  // Two connections get two timestamps.
  Pop3TestClient a, b;
  ASSERT_TRUE(a.Connect(Pop3Port()) && b.Connect(Pop3Port()));
  EXPECT_NE(a.Timestamp(), b.Timestamp());
}

TEST_F(Pop3SessionTest, ListAndUidlNameEveryMessageNotDeleted) {
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  std::string status;
  EXPECT_EQ(client.MultiLine("LIST", &status), "1 " + Size(1) + "\r\n2 " + Size(2) + "\r\n3 " + Size(3) + "\r\n.\r\n");
  EXPECT_EQ(status, "+OK 3 messages");
  EXPECT_EQ(client.MultiLine("UIDL", &status),
            "1 " + HexId(m_ids[0]) + "\r\n2 " + HexId(m_ids[1]) + "\r\n3 " + HexId(m_ids[2]) + "\r\n.\r\n");
  EXPECT_EQ(status, "+OK Unique-id listing follows");
  EXPECT_EQ(client.Command("DELE 1"), "+OK Message deleted");
  EXPECT_EQ(client.MultiLine("LIST", &status), "2 " + Size(2) + "\r\n3 " + Size(3) + "\r\n.\r\n");
  EXPECT_EQ(status, "+OK 2 messages");
  EXPECT_EQ(client.MultiLine("UIDL", &status), "2 " + HexId(m_ids[1]) + "\r\n3 " + HexId(m_ids[2]) + "\r\n.\r\n");

  // An empty box.
  Pop3TestClient bob;
  ASSERT_TRUE(bob.Connect(Pop3Port()) && bob.Login("bob@example.test", "bobs-password"));
  EXPECT_EQ(bob.MultiLine("LIST", &status), ".\r\n");
  EXPECT_EQ(status, "+OK 0 messages");
  EXPECT_EQ(bob.MultiLine("UIDL", &status), ".\r\n");
  EXPECT_EQ(bob.Command("STAT"), "+OK 0 0");
}

// A message whose files are there and whose row the store cannot read
// (its Msgs4 row deleted under the server): the box is refused for the
// moment, never listed as if the message were gone, and the log says why;
// once its files are gone too, the box is listed without it.
TEST_F(Pop3SessionTest, AMessageWhoseRowCannotBeReadIsNeverListedAsGone) {
  {
    CStorageProvider* provider = Store()->GetProvider();
    ASSERT_TRUE(provider->OpenTable(StoreTable::kMsgs4));
    DATA4* data = provider->Table(StoreTable::kMsgs4);
    d4tagSelect(data, d4tag(data, "MSGID"));
    ASSERT_EQ(d4seekDouble(data, m_ids[1]), 0);
    ASSERT_EQ(d4delete(data), 0);
    ASSERT_EQ(d4flush(data), 0);
    d4unlock(data);
  }
  {
    Pop3TestClient client;
    ASSERT_TRUE(LogIn(client));
    EXPECT_EQ(client.Command("STAT").rfind("-ERR", 0), 0u);
    EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
  }
  ASSERT_TRUE(WaitForPop3Sessions());
  CMessage message(Store()->GetPath());
  message.Initialize(m_ids[1]);
  ASSERT_TRUE(message.DeleteFile());
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  std::string status;
  EXPECT_EQ(client.MultiLine("LIST", &status), "1 " + Size(1) + "\r\n2 " + Size(3) + "\r\n.\r\n");
  EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
}

TEST_F(Pop3SessionTest, RetrSendsHeaderAndBodyDotStuffedWithOneBlankLine) {
  // A stored body with a bare LF before a dot, a bare CR and a NUL: the
  // bytes go out as stored, the dot stuffed as a line start, so the size
  // announced is the bytes sent less the stuffing.
  const std::string bareHeader = "Subject: bare\r\n\r\n";
  const std::string bareBody = std::string("x\n.\r\n.y\r\nl\ra\0st\r\n", 17);
  ASSERT_NE(PutMessage("bob", bareHeader, bareBody), 0);
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  const std::string sent[] = {kSent1, kSent2, kSent3};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    std::string status;
    EXPECT_EQ(client.MultiLine("RETR " + std::to_string(n), &status), sent[n - 1]);
    EXPECT_EQ(status, "+OK " + Size(n) + " octets");
  }
  Pop3TestClient bob;
  ASSERT_TRUE(bob.Connect(Pop3Port()) && bob.Login("bob@example.test", "bobs-password"));
  std::string status;
  EXPECT_EQ(bob.MultiLine("RETR 1", &status), bareHeader + std::string("x\n..\r\n..y\r\nl\ra\0st\r\n", 19) + ".\r\n");
  EXPECT_EQ(status, "+OK " + std::to_string(bareHeader.size() + bareBody.size()) + " octets");
  EXPECT_EQ(bob.Command("LIST 1"), "+OK 1 " + std::to_string(bareHeader.size() + bareBody.size()));
}

// A text stored before every road kept the stored form (a header without
// its empty line or ending in bare line ends, a last line without its end)
// goes out completed, and its first retrieval puts what completes it in the
// store first: RETR's size is what it sends, and so is every listing's
// from then on, in this session and the next. A complete text is not
// touched.
TEST_F(Pop3SessionTest, AnOlderTextIsCompletedInTheStoreAtItsFirstRetrieval) {
  struct Shape {
    std::string header, body;
    std::string header2, body2;  // the files after the first retrieval
  };
  const Shape shapes[] = {
      {"Subject: a\n", "x\ny", "Subject: a\n\r\n", "x\ny\r\n"},
      {"Subject: b", "", "Subject: b\r\n\r\n", ""},
      {"Subject: c\r\n", ".dot", "Subject: c\r\n\r\n", ".dot\r\n"},
      {"Subject: d\n\n", "last\r", "Subject: d\n\n", "last\r\n"},
      {"", "text", "\r\n", "text\r\n"},
      {"Subject: f\r\n\r", "after a bare CR\r\n", "Subject: f\r\n\r", "after a bare CR\r\n"},
      {"Subject: e\r\n\r\n", "kept\r\n", "Subject: e\r\n\r\n", "kept\r\n"},
  };
  std::vector<double> ids;
  for (const Shape& shape : shapes) ids.push_back(PutMessage("bob", shape.header, shape.body));
  const auto dotted = [](const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
      if (lineStart && c == '.') out += '.';
      out += c;
      lineStart = c == '\n';
    }
    return out;
  };
  Pop3TestClient bob;
  ASSERT_TRUE(bob.Connect(Pop3Port()) && bob.Login("bob@example.test", "bobs-password"));
  std::string status;
  size_t total = 0;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const Shape& shape = shapes[i];
    SCOPED_TRACE(i + 1);
    const std::string n = std::to_string(i + 1);
    // Listed as stored before the first retrieval (the listing reads no text).
    EXPECT_EQ(bob.Command("LIST " + n), "+OK " + n + " " + std::to_string(shape.header.size() + shape.body.size()));
    const std::string sent = shape.header2 + shape.body2;
    total += sent.size();
    EXPECT_EQ(bob.MultiLine("RETR " + n, &status), dotted(sent) + ".\r\n");
    EXPECT_EQ(status, "+OK " + std::to_string(sent.size()) + " octets");
    EXPECT_EQ(bob.Command("LIST " + n), "+OK " + n + " " + std::to_string(sent.size()));
    StoreHold<CMessage> stored(Store(), Store()->FindMessage(ids[i]));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetLength(), static_cast<double>(sent.size()));
    EXPECT_EQ(stored->GetEnvelope(), shape.header2);
    std::string body;
    ASSERT_TRUE(stored->Open());
    char buffer[64];
    for (unsigned got; (got = stored->Read(buffer, sizeof buffer)) != 0 && got != kDataSourceError;) body.append(buffer, got);
    stored->Close(false);
    EXPECT_EQ(body, shape.body2);
  }
  EXPECT_EQ(bob.Command("STAT"), "+OK " + std::to_string(std::size(shapes)) + " " + std::to_string(total));
  EXPECT_EQ(bob.Command("QUIT").rfind("+OK", 0), 0u);
  ASSERT_TRUE(WaitForPop3Sessions());
  Pop3TestClient again;
  ASSERT_TRUE(again.Connect(Pop3Port()) && again.Login("bob@example.test", "bobs-password"));
  EXPECT_EQ(again.Command("STAT"), "+OK " + std::to_string(std::size(shapes)) + " " + std::to_string(total));
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const std::string sent = shapes[i].header2 + shapes[i].body2;
    EXPECT_EQ(again.MultiLine("RETR " + std::to_string(i + 1), &status), dotted(sent) + ".\r\n");
    EXPECT_EQ(status, "+OK " + std::to_string(sent.size()) + " octets");
  }
}

// The listing keeps what it shows of a message, not the message: RETR and
// TOP read it from the store when asked. A message whose row and files
// went after the login is refused by both, and the others are still sent.
// Rows a power cut left behind may share a folder UID (UIDs of a run
// reserved before the cut given out again after it): the index finds one
// of them by that UID. Each listed message is still retrieved, and the one
// deleted is the one removed.
TEST_F(Pop3SessionTest, MessagesSharingAUidAreEachRetrievedAndTheDeletedOneRemoved) {
  std::vector<InboxEntry> rows = Inbox("alice");
  ASSERT_EQ(rows.size(), 3u);
  {
    StoreHold<CMessageBox> box(Store(), Store()->FindBox("alice", kLocalDomain));
    ASSERT_TRUE(box);
    StoreHold<CMessageFolder> inbox(Store(), box->FindFolder(std::string("Inbox")));
    ASSERT_TRUE(inbox);
    StoreHold<CMessageEnvelope> third(Store(), inbox->FindEnvelope(rows[2].uid));
    ASSERT_TRUE(third);
    CStorageProvider* provider = Store()->GetProvider();
    ASSERT_TRUE(provider->OpenMsgsEnv4());
    DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
    ASSERT_EQ(d4go(data, static_cast<long>(third->GetRecordNumber())), 0);
    f4assignLong(d4field(data, "FLDRUID"), static_cast<long>(rows[1].uid));
    ASSERT_EQ(d4flush(data), 0);
    d4unlock(data);
    StoreHold<CMessageEnvelope> byUid(Store(), inbox->FindEnvelope(rows[1].uid));
    ASSERT_TRUE(byUid);
  }
  rows = Inbox("alice");
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[1].uid, rows[2].uid);

  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  EXPECT_EQ(client.Command("STAT"), "+OK 3 " + std::to_string(m_total));
  std::string status;
  std::vector<std::string> texts;
  for (int n = 1; n <= 3; ++n) {
    texts.push_back(client.MultiLine("RETR " + std::to_string(n), &status));
    EXPECT_EQ(status.rfind("+OK", 0), 0u) << "RETR " << n << ": " << status;
  }
  EXPECT_EQ(std::multiset<std::string>(texts.begin(), texts.end()),
            std::multiset<std::string>({kSent1, kSent2, kSent3}));
  // The third message's row, the one its UID does not find.
  const auto third = std::find(texts.begin(), texts.end(), kSent3);
  ASSERT_NE(third, texts.end());
  EXPECT_EQ(client.Command("DELE " + std::to_string(third - texts.begin() + 1)), "+OK Message deleted");
  EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
  ASSERT_TRUE(WaitForPop3Sessions());
  const std::vector<InboxEntry> left = Inbox("alice");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].messageId, m_ids[0]);
  EXPECT_EQ(left[1].messageId, m_ids[1]);
  EXPECT_EQ(left[1].wasRead, 1);
}

TEST_F(Pop3SessionTest, RetrAndTopReadTheMessageWhenAskedAndRefuseOneGoneSinceTheLogin) {
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  EXPECT_EQ(client.Command("STAT"), "+OK 3 " + std::to_string(m_total));
  {
    StoreHold<CMessage> gone(Store(), Store()->FindMessage(m_ids[1]));
    ASSERT_TRUE(gone);
    ASSERT_EQ(Store()->DeleteMessage(gone.get()), 1);
  }
  std::string status;
  EXPECT_EQ(client.Command("RETR 2"), "-ERR Message file corrupt or missing");
  EXPECT_EQ(client.Command("TOP 2 0"), "-ERR Message file corrupt or missing");
  EXPECT_EQ(client.MultiLine("RETR 3", &status), kSent3);
  EXPECT_EQ(status, "+OK " + Size(3) + " octets");
  EXPECT_EQ(client.MultiLine("TOP 1 0", &status), kHeader1 + ".\r\n");
  EXPECT_EQ(status, "+OK Top of message follows");
  EXPECT_EQ(client.MultiLine("RETR 1", &status), kSent1);
  EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
  ASSERT_TRUE(WaitForPop3Sessions());
  const std::vector<InboxEntry> left = Inbox("alice");
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].wasRead, 1);
  EXPECT_EQ(left[2].wasRead, 1);
}

TEST_F(Pop3SessionTest, TopSendsTheHeaderAndAtMostTheLinesAsked) {
  struct TopCase {
    int message;
    const char* lines;
    std::string sent;
  };
  const TopCase cases[] = {
      {1, "0", kHeader1 + ".\r\n"},
      {1, "1", kHeader1 + "line 1\r\n.\r\n"},
      {1, "99", kSent1},
      {2, "2", "Subject: two\r\n..X-Dot: header dot\r\n\r\n..\r\n..leading\r\n.\r\n"},
      {3, "0", "Subject: three\r\n\r\n.\r\n"},
      {3, "3", "Subject: three\r\n\r\na\r\nb\r\nc\r\n.\r\n"},
      {3, " 2 ", "Subject: three\r\n\r\na\r\nb\r\n.\r\n"},
  };
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  for (const TopCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.message) + " " + c.lines);
    std::string status;
    EXPECT_EQ(client.MultiLine("TOP " + std::to_string(c.message) + " " + c.lines, &status), c.sent);
    EXPECT_EQ(status, "+OK Top of message follows");
  }
  // TOP does not count as retrieving.
  EXPECT_EQ(client.Command("LAST"), "+OK 0");
  EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
  ASSERT_TRUE(WaitForPop3Sessions());
  for (const InboxEntry& e : Inbox("alice")) EXPECT_EQ(e.wasRead, 0);
}

TEST_F(Pop3SessionTest, QuitDeletesMarkedMessagesAndMarksRetrievedOnesRead) {
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  std::string status;
  client.MultiLine("RETR 1", &status);
  ASSERT_EQ(status, "+OK " + Size(1) + " octets");
  client.MultiLine("RETR 2", &status);
  EXPECT_EQ(client.Command("DELE 2"), "+OK Message deleted");
  EXPECT_EQ(client.Command("QUIT").rfind("+OK  example.test POP3 Server signing off", 0), 0u);
  EXPECT_TRUE(client.ServerClosed());
  ASSERT_TRUE(WaitForPop3Sessions());
  const std::vector<InboxEntry> left = Inbox("alice");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].messageId, m_ids[0]);
  EXPECT_EQ(left[0].wasRead, 1);
  EXPECT_EQ(left[1].messageId, m_ids[2]);
  EXPECT_EQ(left[1].wasRead, 0);
  // The message of the deleted envelope is gone from the store.
  StoreHold<CMessage> gone(Store(), Store()->FindMessage(m_ids[1]));
  EXPECT_EQ(gone, nullptr);

  Pop3TestClient again;
  ASSERT_TRUE(LogIn(again));
  EXPECT_EQ(again.Command("STAT"), "+OK 2 " + std::to_string(m_sizes[0] + m_sizes[2]));
}

// Reading messages syncs nothing (RETR and TOP open and close message
// files they only read); the QUIT that marks them read and deletes one
// syncs the envelopes once, and the deleted message's files go only after
// that sync.
// The paths the store syncs while it lives (the platform's test hook).
class SyncRecorder {
 public:
  SyncRecorder() {
    platform::SetSyncHookForTest([this](const std::string& path) {
      std::scoped_lock lock(m_mutex);
      m_synced.push_back(path);
      return 0;
    });
  }
  ~SyncRecorder() { platform::SetSyncHookForTest({}); }
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;
  // What was synced since the last Take.
  std::vector<std::string> Take() {
    std::scoped_lock lock(m_mutex);
    std::vector<std::string> synced;
    synced.swap(m_synced);
    return synced;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_synced;
};

TEST_F(Pop3SessionTest, ReadingSyncsNothingAndQuitSyncsTheChangesOnce) {
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  auto recorder = std::make_unique<SyncRecorder>();
  std::string status;
  for (const char* command : {"RETR 1", "RETR 2", "TOP 3 1", "RETR 3", "TOP 1 0"}) {
    client.MultiLine(command, &status);
    EXPECT_EQ(status.rfind("+OK", 0), 0u) << command;
  }
  const std::vector<std::string> whileReading = recorder->Take();
  EXPECT_TRUE(whileReading.empty()) << whileReading.size() << " syncs, the first of "
                                    << (whileReading.empty() ? std::string() : whileReading.front());
  EXPECT_EQ(client.Command("DELE 2"), "+OK Message deleted");
  EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
  ASSERT_TRUE(WaitForPop3Sessions());
  const std::vector<std::string> synced = recorder->Take();
  recorder.reset();
  const auto count = [&synced](const char* end) {
    const std::string e = end;
    return std::count_if(synced.begin(), synced.end(), [&e](const std::string& p) {
      return p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0;
    });
  };
  EXPECT_EQ(count("MsgsEnv4.dbf"), 1) << "three envelopes changed, one sync";
  EXPECT_EQ(count(".msg") + count(".hdr"), 0) << "no message file was read with a sync";
  const std::vector<InboxEntry> left = Inbox("alice");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].wasRead, 1);
  EXPECT_EQ(left[1].wasRead, 1);
}

// Alice's inbox as another program sees it, through a store object of its
// own (its row locks are another's to the sessions').
class AliceInboxElsewhere {
 public:
  explicit AliceInboxElsewhere(const std::string& storePath) : m_store(OpenStoreRoot(storePath)) {
    if (!m_store) return;
    m_box = StoreHold<CMessageBox>(m_store.get(), m_store->FindBox("alice", kLocalDomain));
    if (m_box) m_inbox = StoreHold<CMessageFolder>(m_store.get(), m_box->FindFolder(std::string("Inbox")));
  }
  CMessageFolder* Inbox() { return m_inbox.get(); }
  StoreHold<CMessageEnvelope> Envelope(unsigned long uid) {
    return StoreHold<CMessageEnvelope>(m_store.get(), m_inbox->FindEnvelope(uid));
  }

 private:
  StoreRootHold m_store;
  StoreHold<CMessageBox> m_box;
  StoreHold<CMessageFolder> m_inbox;
};

// The last access date the row of alice's box holds.
double AccessDateOfAlice(CMessageStore* store) {
  StoreHold<CMessageBox> box(store, store->FindBox("alice", kLocalDomain));
  return box ? box->GetAccessDate() : -1;
}

TEST_F(Pop3SessionTest, ASessionThatChangesNothingSyncsNothingAndNotesItsAccessUnsynced) {
  const double before = AccessDateOfAlice(Store());
  auto recorder = std::make_unique<SyncRecorder>();
  {
    Pop3TestClient client;
    ASSERT_TRUE(LogIn(client));
    std::string status;
    EXPECT_EQ(client.Command("STAT"), "+OK 3 " + std::to_string(m_total));
    client.MultiLine("LIST", &status);
    client.MultiLine("UIDL", &status);
    EXPECT_EQ(client.MultiLine("TOP 1 0", &status), kHeader1 + ".\r\n");
    EXPECT_EQ(client.Command("RSET").rfind("+OK", 0), 0u);
    EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
  }
  {
    // One that drops the connection after its listing alike.
    Pop3TestClient client;
    ASSERT_TRUE(LogIn(client));
    EXPECT_EQ(client.Command("STAT"), "+OK 3 " + std::to_string(m_total));
  }
  ASSERT_TRUE(WaitForPop3Sessions());
  const std::vector<std::string> synced = recorder->Take();
  recorder.reset();
  EXPECT_TRUE(synced.empty()) << synced.size() << " syncs, the first of " << (synced.empty() ? "" : synced.front());
  // The access date is in the box's row all the same.
  EXPECT_GT(AccessDateOfAlice(Store()), before);
  const std::vector<InboxEntry> left = Inbox("alice");
  ASSERT_EQ(left.size(), 3u);
  for (const InboxEntry& entry : left) EXPECT_EQ(entry.wasRead, 0);
}

TEST_F(Pop3SessionTest, TheListingStaysAsMadeWhileAnotherProgramRemovesAndAddsMessages) {
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  std::string status;
  const std::string list = client.MultiLine("LIST", &status);
  EXPECT_EQ(list, "1 " + Size(1) + "\r\n2 " + Size(2) + "\r\n3 " + Size(3) + "\r\n.\r\n");
  const std::string uidl = client.MultiLine("UIDL", &status);
  // Another program, with a store handle of its own, removes the second
  // message from the box and a new one arrives.
  {
    AliceInboxElsewhere other(StorePath());
    ASSERT_NE(other.Inbox(), nullptr);
    StoreHold<CMessageEnvelope> second = other.Envelope(Inbox("alice")[1].uid);
    ASSERT_TRUE(second);
    ASSERT_EQ(other.Inbox()->DeleteEnvelope(second.get()), 1) << "an untouched message is nobody's claim";
  }
  const double fourth = PutMessage("alice", "Subject: four\r\n\r\n", "new\r\n");
  ASSERT_NE(fourth, 0);
  // The numbers, sizes and ids stay as the listing gave them.
  EXPECT_EQ(client.MultiLine("LIST", &status), list);
  EXPECT_EQ(client.MultiLine("UIDL", &status), uidl);
  EXPECT_EQ(client.Command("STAT"), "+OK 3 " + std::to_string(m_total));
  EXPECT_EQ(client.Command("RETR 2"), "-ERR No such message");
  EXPECT_EQ(client.MultiLine("RETR 3", &status), kSent3);
  EXPECT_EQ(status, "+OK " + Size(3) + " octets");
  // DELE of the one gone succeeds: it is gone already.
  EXPECT_EQ(client.Command("DELE 2"), "+OK Message deleted");
  EXPECT_EQ(client.Command("DELE 1"), "+OK Message deleted");
  EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
  ASSERT_TRUE(WaitForPop3Sessions());
  // The next session lists what the box holds now.
  Pop3TestClient next;
  ASSERT_TRUE(LogIn(next));
  EXPECT_EQ(next.MultiLine("UIDL", &status), "1 " + HexId(m_ids[2]) + "\r\n2 " + HexId(fourth) + "\r\n.\r\n");
  EXPECT_EQ(next.MultiLine("RETR 2", &status), "Subject: four\r\n\r\nnew\r\n.\r\n");
  const std::vector<InboxEntry> left = Inbox("alice");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].wasRead, 1);
}

TEST_F(Pop3SessionTest, AMessageIsClaimedWhenTheClientFirstRetrievesOrDeletesIt) {
  AliceInboxElsewhere other(StorePath());
  CMessageFolder* inbox = other.Inbox();
  ASSERT_NE(inbox, nullptr);
  const std::vector<InboxEntry> entries = Inbox("alice");
  ASSERT_EQ(entries.size(), 3u);
  const auto envelope = [&](int n) { return other.Envelope(entries[static_cast<size_t>(n - 1)].uid); };
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  std::string status;
  EXPECT_EQ(client.Command("STAT"), "+OK 3 " + std::to_string(m_total));
  // Another program holds the third message for a moment: the client is
  // told to try again, and nothing is marked.
  {
    StoreHold<CMessageEnvelope> third = envelope(3);
    ASSERT_TRUE(third);
    ASSERT_EQ(inbox->AddMessageLock(third.get()), 1);
    ASSERT_EQ(inbox->LockMessages(), 1);
    EXPECT_EQ(client.Command("DELE 3"), "-ERR [SYS/TEMP] Message in use by another program, try again later");
    EXPECT_EQ(client.Command("RETR 3"), "-ERR [SYS/TEMP] Message in use by another program, try again later");
    ASSERT_EQ(inbox->UnlockMessages(), 1);
  }
  EXPECT_EQ(client.Command("STAT"), "+OK 3 " + std::to_string(m_total));
  EXPECT_EQ(client.MultiLine("RETR 1", &status), kSent1);
  EXPECT_EQ(client.Command("DELE 3"), "+OK Message deleted");
  // Retrieved and deleted messages are the session's until it ends; the
  // one it never touched is not.
  {
    StoreHold<CMessageEnvelope> first = envelope(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(inbox->DeleteEnvelope(first.get()), 0) << "retrieved, so claimed";
  }
  {
    StoreHold<CMessageEnvelope> second = envelope(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(inbox->DeleteEnvelope(second.get()), 1);
  }
  EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
  ASSERT_TRUE(WaitForPop3Sessions());
  const std::vector<InboxEntry> left = Inbox("alice");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].messageId, m_ids[0]);
  EXPECT_EQ(left[0].wasRead, 1);
  StoreHold<CMessageEnvelope> first = envelope(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(inbox->DeleteEnvelope(first.get()), 1) << "let go at QUIT";
}

// A listing of a big box gives its memory back when the session ends: the
// process is no bigger after it than before.
TEST_F(Pop3SessionTest, TheMemoryOfABigBoxsListingGoesBackWhenTheSessionEnds) {
  constexpr int kEnvelopes = 10000;
  const double id = PutMessage("bob", "Subject: many\r\n\r\n", "body\r\n");
  ASSERT_NE(id, 0);
  {
    // The box filled without waiting for the disk.
    platform::SetSyncHookForTest([](const std::string&) { return -1; });
    StoreHold<CMessageBox> box(Store(), Store()->FindBox("bob", kLocalDomain));
    ASSERT_TRUE(box);
    StoreHold<CMessageFolder> inbox(Store(), box->FindFolder(std::string("Inbox")));
    ASSERT_TRUE(inbox);
    StoreHold<CMessageEnvelope> like(Store(), inbox->GetFirstEnvelope());
    ASSERT_TRUE(like);
    const std::vector<CAddress> recipients(kEnvelopes - 1, *box->GetAddress());
    const int added = inbox->AddEnvelopeCopies(*like, recipients);
    platform::SetSyncHookForTest({});
    ASSERT_EQ(added, kEnvelopes - 1);
  }
  const auto session = [this]() {
    Pop3TestClient client;
    ASSERT_TRUE(client.Connect(Pop3Port()) && client.Login("bob@example.test", "bobs-password"));
    std::string status;
    EXPECT_EQ(client.Command("STAT").rfind("+OK " + std::to_string(kEnvelopes) + " ", 0), 0u);
    client.MultiLine("LIST", &status);
    client.MultiLine("UIDL", &status);
    EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
    ASSERT_TRUE(WaitForPop3Sessions());
  };
  session();  // the first opening's caches and the code's pages
  const uint64_t before = platform::ResidentBytes();
  for (int i = 0; i < 2; ++i) session();
  const uint64_t after = platform::ResidentBytes();
  EXPECT_LT(after, before + (1u << 20)) << "held after two listings of " << kEnvelopes << ": "
                                        << (after - before) / 1024 << " KB";
}

TEST_F(Pop3SessionTest, DroppedConnectionKeepsEveryMessage) {
  // "DelOnQuit" does not turn a dropped connection into a QUIT.
  for (uint32_t delOnQuit : {0u, 1u}) {
    SCOPED_TRACE(delOnQuit);
    WriteNumber("POP3", "DelOnQuit", delOnQuit);
    Pop3TestClient client;
    ASSERT_TRUE(LogIn(client));
    std::string status;
    client.MultiLine("RETR 3", &status);
    ASSERT_EQ(status, "+OK " + Size(3) + " octets");
    for (const char* dele : {"DELE 1", "DELE 2", "DELE 3"}) EXPECT_EQ(client.Command(dele), "+OK Message deleted");
    EXPECT_EQ(client.Command("STAT"), "+OK 0 0");
    client.Drop();
    ASSERT_TRUE(WaitForPop3Sessions());
    const std::vector<InboxEntry> left = Inbox("alice");
    ASSERT_EQ(left.size(), 3u);
    // The message sent whole keeps its read mark.
    EXPECT_EQ(left[2].wasRead, 1);
    Pop3TestClient again;
    ASSERT_TRUE(LogIn(again));
    EXPECT_EQ(again.Command("STAT"), "+OK 3 " + std::to_string(m_total));
    again.Command("QUIT");
    ASSERT_TRUE(WaitForPop3Sessions());
  }
}

TEST_F(Pop3SessionTest, LastIsKeptPerBoxFromQuitToTheNextSession) {
  {
    Pop3TestClient client;
    ASSERT_TRUE(LogIn(client));
    std::string status;
    client.MultiLine("RETR 3", &status);
    EXPECT_EQ(client.Command("LAST"), "+OK 3");
    client.Command("QUIT");
  }
  ASSERT_TRUE(WaitForPop3Sessions());
  {
    Pop3TestClient client;
    ASSERT_TRUE(LogIn(client));
    EXPECT_EQ(client.Command("LAST"), "+OK 3");
    EXPECT_EQ(client.Command("DELE 3"), "+OK Message deleted");
    EXPECT_EQ(client.Command("LAST"), "+OK 0");
    EXPECT_EQ(client.Command("RSET").rfind("+OK message box has 3", 0), 0u);
    EXPECT_EQ(client.Command("LAST"), "+OK 3");
    // Retrieved in a session that never quits: not remembered.
    std::string status;
    client.MultiLine("RETR 1", &status);
    EXPECT_EQ(client.Command("LAST"), "+OK 1");
    client.Drop();
  }
  ASSERT_TRUE(WaitForPop3Sessions());
  {
    // A client that only names the box writes nothing at its QUIT.
    Pop3TestClient client;
    ASSERT_TRUE(client.Connect(Pop3Port()));
    EXPECT_EQ(client.Command("USER alice@example.test"), "+OK valid");
    client.Command("QUIT");
  }
  ASSERT_TRUE(WaitForPop3Sessions());
  {
    Pop3TestClient client;
    ASSERT_TRUE(LogIn(client));
    EXPECT_EQ(client.Command("LAST"), "+OK 3");
    client.Command("QUIT");
  }
  // Another box has a value of its own.
  ASSERT_NE(PutMessage("bob", kHeader1, kBody1), 0);
  Pop3TestClient bob;
  ASSERT_TRUE(bob.Connect(Pop3Port()) && bob.Login("bob@example.test", "bobs-password"));
  EXPECT_EQ(bob.Command("LAST"), "+OK 0");
}

// The settings file is shared by every process and rewritten whole on a
// change: QUIT changes it only when the last retrieved message changed.
TEST_F(Pop3SessionTest, QuitWritesTheSettingsOnlyWhenTheLastRetrievedChanged) {
  std::atomic<int> writes{0};
  platform::SetRegistryFaultHookForTest([&writes](std::string_view operation, std::string_view keyPath) {
    if (operation == "SetValue" && keyPath.find(kPop3LastRetrievedSection) != std::string_view::npos) ++writes;
    return platform::ERROR_SUCCESS;
  });
  struct Step {
    const char* name;
    const char* retrieve;  // null: none
    int wantWrites;
  };
  const Step steps[] = {
      {"a first retrieval", "RETR 2", 1},
      {"a session that retrieves nothing", nullptr, 1},
      {"the same message again", "RETR 2", 1},
      {"a later message", "RETR 3", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Pop3TestClient client;
    ASSERT_TRUE(LogIn(client));
    std::string status;
    if (step.retrieve != nullptr) client.MultiLine(step.retrieve, &status);
    EXPECT_EQ(client.Command("QUIT").rfind("+OK", 0), 0u);
    ASSERT_TRUE(WaitForPop3Sessions());
    EXPECT_EQ(writes.load(), step.wantWrites);
  }
  platform::SetRegistryFaultHookForTest(nullptr);
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client));
  EXPECT_EQ(client.Command("LAST"), "+OK 3");
}

TEST_F(Pop3SessionTest, UidlIsUniqueWhenOneMessageHasTwoEnvelopesInTheBox) {
  const double twice = PutMessage("bob", "Subject: twice\r\n\r\n", "body\r\n", 2);
  const double once = PutMessage("bob", "Subject: once\r\n\r\n", "body\r\n", 1);
  ASSERT_NE(twice, 0);
  ASSERT_NE(once, 0);
  auto listing = [this](std::vector<std::string>& uids) {
    Pop3TestClient client;
    if (!client.Connect(Pop3Port()) || !client.Login("bob@example.test", "bobs-password")) return false;
    std::string status;
    const std::string text = client.MultiLine("UIDL", &status);
    uids.clear();
    for (size_t pos = 0; pos < text.size();) {
      const size_t end = text.find("\r\n", pos);
      const std::string line = text.substr(pos, end - pos);
      if (line != ".") uids.push_back(line.substr(line.find(' ') + 1));
      pos = end + 2;
    }
    client.Command("QUIT");
    return true;
  };
  std::vector<std::string> first, second;
  ASSERT_TRUE(listing(first));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 3u);
  EXPECT_EQ(first[0], HexId(twice));
  EXPECT_EQ(first[2], HexId(once));
  ASSERT_TRUE(WaitForPop3Sessions());
  ASSERT_TRUE(listing(second));
  EXPECT_EQ(second, first);
  ASSERT_TRUE(WaitForPop3Sessions());

  // Deleting the later envelope leaves the earlier one with the text it had.
  {
    Pop3TestClient client;
    ASSERT_TRUE(client.Connect(Pop3Port()) && client.Login("bob@example.test", "bobs-password"));
    EXPECT_EQ(client.Command("DELE 2"), "+OK Message deleted");
    client.Command("QUIT");
  }
  ASSERT_TRUE(WaitForPop3Sessions());
  ASSERT_TRUE(listing(second));
  EXPECT_EQ(second, std::vector<std::string>({first[0], first[2]}));
  ASSERT_EQ(Inbox("bob").size(), 2u);
  Pop3TestClient client;
  ASSERT_TRUE(client.Connect(Pop3Port()) && client.Login("bob@example.test", "bobs-password"));
  std::string status;
  EXPECT_EQ(client.MultiLine("RETR 1", &status), "Subject: twice\r\n\r\nbody\r\n.\r\n");
}

// The APOP timestamps and SMTP's CRAM-MD5 challenges of many clients at
// once (pooled threads, the same second) are all different, so a digest
// captured from one session logs in no other.
TEST_F(Pop3SessionTest, TimestampsAndCramChallengesNeverRepeatNorReplay) {
  StartServer();  // SMTP beside POP3
  constexpr int kThreads = 8, kEach = 125;  // 1,000 of each
  std::vector<std::vector<std::string>> timestamps(kThreads), challenges(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string from = "127.0.0." + std::to_string(60 + t);
      for (int i = 0; i < kEach; ++i) {
        Pop3TestClient pop3;
        if (pop3.Connect(Pop3Port(), from)) timestamps[static_cast<size_t>(t)].push_back(pop3.Timestamp());
        pop3.Command("QUIT");
        SmtpTestClient smtp;
        if (!smtp.Connect(Port(), from)) continue;
        const std::string prompt = smtp.Command("AUTH CRAM-MD5");
        if (prompt.rfind("334 ", 0) == 0) challenges[static_cast<size_t>(t)].push_back(AuthBase64Decode(prompt.substr(4)));
        smtp.Command("*");
        smtp.Command("QUIT");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinctTimestamps, distinctChallenges;
  for (int t = 0; t < kThreads; ++t) {
    for (const std::string& timestamp : timestamps[static_cast<size_t>(t)]) {
      EXPECT_TRUE(IsTimestamp(timestamp)) << timestamp;
      distinctTimestamps.insert(timestamp);
    }
    distinctChallenges.insert(challenges[static_cast<size_t>(t)].begin(), challenges[static_cast<size_t>(t)].end());
    EXPECT_EQ(timestamps[static_cast<size_t>(t)].size(), static_cast<size_t>(kEach)) << "greetings of thread " << t;
    EXPECT_EQ(challenges[static_cast<size_t>(t)].size(), static_cast<size_t>(kEach)) << "challenges of thread " << t;
  }
  EXPECT_EQ(distinctTimestamps.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(distinctChallenges.size(), static_cast<size_t>(kThreads * kEach));
  ASSERT_TRUE(WaitForPop3Sessions());

  // A digest that logged one client in, sent at once by another.
  Pop3TestClient owner;
  ASSERT_TRUE(owner.Connect(Pop3Port()));
  const std::string apop = "APOP alice@example.test " + ApopDigest(owner.Timestamp(), kUserPassword);
  EXPECT_EQ(owner.Command(apop), "+OK Authorized");
  EXPECT_EQ(owner.Command("QUIT").rfind("+OK", 0), 0u);
  ASSERT_TRUE(WaitForPop3Sessions());
  Pop3TestClient thief;
  ASSERT_TRUE(thief.Connect(Pop3Port(), "127.0.0.70"));
  EXPECT_EQ(thief.Command(apop), kAuthFailed);

  SmtpTestClient smtpOwner;
  ASSERT_TRUE(smtpOwner.Connect(Port()));
  const std::string prompt = smtpOwner.Command("AUTH CRAM-MD5");
  ASSERT_EQ(prompt.rfind("334 ", 0), 0u) << prompt;
  std::string digest;
  HmacMd5Hex(kUserPassword, AuthBase64Decode(prompt.substr(4)), digest);
  const std::string answer = AuthBase64Encode("alice@example.test " + digest);
  EXPECT_EQ(smtpOwner.Code(answer), 235);
  SmtpTestClient smtpThief;
  ASSERT_TRUE(smtpThief.Connect(Port(), "127.0.0.70"));
  ASSERT_EQ(smtpThief.Command("AUTH CRAM-MD5").rfind("334 ", 0), 0u);
  EXPECT_EQ(smtpThief.Code(answer), 530);
}

TEST_F(Pop3SessionTest, SecondSessionOfABoxWaitsForTheFirstToQuit) {
  Pop3TestClient first;
  ASSERT_TRUE(LogIn(first));
  Pop3TestClient second;
  ASSERT_TRUE(second.Connect(Pop3Port()));
  EXPECT_EQ(second.Command("APOP alice@example.test " + ApopDigest(second.Timestamp(), kUserPassword)),
            "-ERR Unable to lock mailbox");
  EXPECT_EQ(second.Command("USER alice@example.test"), "+OK valid");
  EXPECT_EQ(second.Command("PASS secret"), "-ERR Unable to lock mailbox");
  EXPECT_EQ(first.Command("QUIT").rfind("+OK", 0), 0u);
  // The name stays: PASS may be sent again.
  EXPECT_EQ(second.Command("PASS secret"), "+OK Authorized");
  EXPECT_EQ(second.Command("STAT"), "+OK 3 " + std::to_string(m_total));
}

TEST_F(Pop3SessionTest, FailedLoginsAreCountedAndAnEmptyPasswordNeverLogsIn) {
  ASSERT_EQ(AddBox(kLocalDomain, "nopass", kBoxTypeUser, ""), 1);
  TheLogControl().Clear();
  Pop3TestClient client;
  ASSERT_TRUE(client.Connect(Pop3Port(), "127.0.0.9"));
  EXPECT_EQ(client.Command("APOP nopass@example.test " + ApopDigest(client.Timestamp(), "")), kAuthFailed);
  EXPECT_EQ(client.Command("APOP alice@example.test " + ApopDigest(client.Timestamp(), "wrong")), kAuthFailed);
  EXPECT_EQ(client.Command("USER nopass@example.test"), "+OK valid");
  EXPECT_EQ(client.Command("PASS x"), kAuthFailed);
  EXPECT_EQ(client.Command("PASS  "), "-ERR Invalid Argument");
  CDoSRecord record;
  ASSERT_TRUE(GetDoSDetector().FindRecord(Loopback(9), record));
  EXPECT_EQ(record.failures, 3);
  EXPECT_EQ(record.reason, kDoSFailure);
  // A failed login opens no relaying.
  PopAuthRelayEntry entry;
  platform::SocketAddressV4 peer;
  peer.address = Loopback(9);
  EXPECT_EQ(GetPopAuthRelayTable().Lookup(peer, entry), 0);
  // Each failure names the user as given (quoted) and the peer; a name
  // that is no box is named too.
  Pop3TestClient other;
  ASSERT_TRUE(other.Connect(Pop3Port(), "127.0.0.10"));
  EXPECT_EQ(other.Command("APOP nobody\"x@example.test " + ApopDigest(other.Timestamp(), "x")), kAuthFailed);
  std::vector<std::string> failures;
  for (const LogLine& line : TheLogControl().Lines()) {
    if (line.text.find("POP3 login of") != std::string::npos) failures.push_back(line.text);
  }
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_NE(failures[0].find("POP3 login of \"nopass@example.test\" from 127.0.0.9 failed"), std::string::npos);
  EXPECT_NE(failures[1].find("POP3 login of \"alice@example.test\" from 127.0.0.9 failed"), std::string::npos);
  EXPECT_NE(failures[3].find("POP3 login of \"nobody\\22x@example.test\" from 127.0.0.10 failed"), std::string::npos)
      << failures[3];
}

// An address whose other connections hold the turns of the next seconds:
// even the right password is not checked, and the client hears why.
TEST_F(Pop3SessionTest, AnAddressThatGuessedTooOftenIsToldToTryLater) {
  // Failed guesses, then turns held by other connections, until refused.
  CLoginGuard guard(GetSpoolDir());
  for (int i = 0; i < 40; ++i) {
    const LoginTurn turn = guard.Begin(Loopback(40), kLoginMaxWaitMs);
    if (turn.kind == LoginTurnKind::kRefused) break;
    if (turn.kind == LoginTurnKind::kNow) guard.End(Loopback(40), LoginOutcome::kFailed);
  }
  const std::string later = "-ERR [SYS/TEMP] Too many failed logins from your address, try again later";
  Pop3TestClient client;
  ASSERT_TRUE(client.Connect(Pop3Port(), "127.0.0.40"));
  EXPECT_EQ(client.Command("USER alice@example.test"), "+OK valid");
  EXPECT_EQ(client.Command("PASS " + std::string(kUserPassword)), later);
  EXPECT_EQ(client.Command("APOP alice@example.test " + ApopDigest(client.Timestamp(), kUserPassword)),
            later);
  EXPECT_EQ(client.Command("STAT"), "-ERR Invalid Command") << "not logged in";
  Pop3TestClient other;
  EXPECT_TRUE(LogIn(other, "127.0.0.41")) << "another address is not slowed";
}

TEST_F(Pop3SessionTest, PassLoginOpensRelayingForTheClientAddress) {
  Pop3TestClient client;
  ASSERT_TRUE(LogIn(client, "127.0.0.11"));
  PopAuthRelayEntry entry;
  platform::SocketAddressV4 peer;
  peer.address = Loopback(11);
  ASSERT_EQ(GetPopAuthRelayTable().Lookup(peer, entry), 1);
  EXPECT_EQ(entry.box, "alice");
  EXPECT_EQ(entry.domain, "example.test");
}

TEST_F(Pop3SessionTest, UseApopRefusesUserAndPass) {
  Pop3Config().m_useApop = 1;
  StartPop3();
  Pop3TestClient client;
  ASSERT_TRUE(client.Connect(Pop3Port()));
  EXPECT_EQ(client.Command("USER alice@example.test"), "-ERR Invalid Command");
  EXPECT_EQ(client.Command("PASS secret"), "-ERR Invalid Command");
  EXPECT_EQ(client.Command("APOP alice@example.test " + ApopDigest(client.Timestamp(), kUserPassword)),
            "+OK Authorized");
  EXPECT_EQ(client.Command("LIST 1"), "+OK 1 " + Size(1));
}

TEST_F(Pop3SessionTest, OnlyPrimaryAccountsRefusesBoxesOfOtherDomains) {
  ASSERT_EQ(AddBox(kRelayDomain, "carol", kBoxTypeUser, "carols-password"), 1);
  for (uint32_t only : {0u, 1u}) {
    SCOPED_TRACE(only);
    Pop3Config().m_onlyPrimaryAccounts = only;
    StartPop3();
    Pop3TestClient carol;
    ASSERT_TRUE(carol.Connect(Pop3Port()));
    EXPECT_EQ(carol.Command("USER carol@relay.test"), "+OK valid");
    EXPECT_EQ(carol.Command("PASS carols-password"), only ? kAuthFailed : "+OK Authorized");
    carol.Command("QUIT");
    Pop3TestClient alice;
    ASSERT_TRUE(alice.Connect(Pop3Port()));
    EXPECT_EQ(alice.Command("USER alice@example.test"), "+OK valid");
    EXPECT_EQ(alice.Command("PASS secret"), "+OK Authorized");
    alice.Command("QUIT");
    ASSERT_TRUE(WaitForPop3Sessions());
  }
}

TEST_F(Pop3SessionTest, SystemAccountBoxesLogOnThroughTheSystem) {
  // A box whose name is no system account never logs in, whatever the
  // password stored with it.
  ASSERT_EQ(AddBox(kLocalDomain, "corvane-no-such-user-x7", kBoxTypeUser, "stored",
                   [](CMessageBox& box) { dynamic_cast<CUserMessageBox&>(box).SetWinAuthorization(1); }),
            1);
  Pop3TestClient client;
  ASSERT_TRUE(client.Connect(Pop3Port()));
  EXPECT_EQ(client.Command("USER corvane-no-such-user-x7@example.test"), "+OK valid");
  EXPECT_EQ(client.Command("PASS stored"), kAuthFailed);
}

TEST_F(Pop3SessionTest, RefusedClientsGetTheirAnswerAndNothingMore) {
  // The service's IP list without the client.
  WriteSpoolFile(ServiceConfigMakeId(Pop3Config()) + ".ip", "[IP]\r\nStart0=127.0.0.2\r\nEnd0=127.0.0.9\r\n");
  Pop3Config().m_useIpList = 1;
  StartPop3();
  {
    Pop3TestClient client;
    ASSERT_TRUE(client.Connect(Pop3Port()));
    EXPECT_EQ(client.Greeting(), "-ERR POP3 Service Unavailable");
    EXPECT_TRUE(client.ServerClosed());
  }
  Pop3Config().m_useIpList = 0;
  StartPop3();
  // The server on hold.
  // (The hold sets the interrupt state too, which the test client would
  // obey: only the hold is kept.)
  SetHoldFlagAndWait(0);
  SetServerStateAndWake(0);
  {
    Pop3TestClient client;
    ASSERT_TRUE(client.Connect(Pop3Port()));
    EXPECT_EQ(client.Greeting(), "-ERR [SYS/TEMP] POP3 Service Unavailable - Please try later");
    EXPECT_TRUE(client.ServerClosed());
  }
  ClearHoldFlag();
  SetServerStateAndWake(0);
  // A store folder without a store.
  const std::string empty = m_folder.Root() + "/empty/";
  ASSERT_EQ(RegWriteSetting("General", "SpoolDir", kRegString, empty.c_str(), uint32_t(empty.size() + 1)), 1);
  ResetFolderCachesForTest();
  {
    Pop3TestClient client;
    ASSERT_TRUE(client.Connect(Pop3Port()));
    EXPECT_EQ(client.Greeting(), "-ERR POP3 Unavailable - System Initialization Errors");
    EXPECT_TRUE(client.ServerClosed());
  }
}

TEST_F(Pop3SessionTest, OverlongLineDropsTheClientAndBlocksItsAddress) {
  Pop3TestClient client;
  ASSERT_TRUE(client.Connect(Pop3Port(), "127.0.0.12"));
  EXPECT_EQ(client.Command("NOOP " + std::string(595, 'x')), "-ERR Invalid Command");  // 600 characters
  EXPECT_EQ(client.Command("USER alice@example.test"), "+OK valid");
  EXPECT_EQ(client.Command("NOOP " + std::string(596, 'x')), "-ERR Line too long, closing");  // 601
  EXPECT_TRUE(client.ServerClosed());
  CDoSRecord record;
  ASSERT_TRUE(GetDoSDetector().FindRecord(Loopback(12), record));
  EXPECT_EQ(record.reason, kDoSPop3LongLine);
  // The address is refused from now on, told so before the close.
  Pop3TestClient again;
  ASSERT_TRUE(again.Connect(Pop3Port(), "127.0.0.12"));
  EXPECT_EQ(again.Greeting(), "-ERR [SYS/TEMP] Too many connections or errors from your address");
  EXPECT_TRUE(again.ServerClosed());
  // Others are still served.
  Pop3TestClient other;
  ASSERT_TRUE(other.Connect(Pop3Port(), "127.0.0.13"));
  EXPECT_EQ(other.Command("NOOP"), "-ERR Invalid Command");
}

}  // namespace

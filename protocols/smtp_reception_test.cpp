// protocols/smtp_reception_test.cpp - DATA: what the store holds after a
// message, byte for byte; dot-unstuffing and the end-of-data line; the
// header/body split; the size and header limits; ForceDate and ForceFrom;
// one envelope per recipient.
#include "protocols/smtp_reception.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/connection_manager.h"
#include "platform/file.h"
#include "protocols/smtp_test_env.h"
#include "store/address.h"
#include "store/group_sync.h"
#include "store/message.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

class SmtpReceptionTest : public SmtpServerTest {
 protected:
  void SetUp() override {
    SmtpServerTest::SetUp();
    if (HasFatalFailure()) return;
    StartServer();
  }
  // From a@remote.test to the recipient, up to the data ("354").
  static void StartData(SmtpTestClient& client, const std::string& recipient = "alice@example.test") {
    ASSERT_EQ(client.Code("MAIL FROM:<a@remote.test>"), 250);
    ASSERT_EQ(client.Code("RCPT TO:<" + recipient + ">"), 250);
    ASSERT_EQ(client.Code("DATA"), 354);
  }
  // Connects, greets with HELO and starts the data of a message for
  // alice@example.test.
  void OpenData(SmtpTestClient& client) {
    ASSERT_TRUE(client.Connect(Port()));
    ASSERT_EQ(client.Code("HELO client.test"), 250);
    StartData(client);
  }
  // The stored header without our Received line.
  static std::string SentHeader(const ReceivedMail& mail) {
    const size_t end = mail.header.find("\r\n");
    EXPECT_EQ(mail.header.rfind("Received: from client.test ([127.0.0.1]) by example.test ( QZ Pelmora ", 0), 0u)
        << mail.header;
    return end == std::string::npos ? mail.header : mail.header.substr(end + 2);
  }
};

struct DataCase {
  const char* name;
  std::string sent;  // DATA lines as sent (dot-stuffed), without the final "."
  std::string header;
  std::string body;
};

TEST_F(SmtpReceptionTest, StoresTheMessageAsSent) {
  const std::string longLine(3000, 'L');
  const std::string dotsAtCut = std::string(1022, 'a') + "...." + std::string(100, 'b');
  const DataCase cases[] = {
      {"plain", "Subject: plain\r\n\r\nHello\r\nWorld\r\n", "Subject: plain\r\n\r\n", "Hello\r\nWorld\r\n"},
      {"dot-stuffed lines", "Subject: dots\r\n\r\n..\r\n...x\r\n.y\r\n", "Subject: dots\r\n\r\n", ".\r\n..x\r\ny\r\n"},
      {"empty body", "Subject: empty\r\n\r\n", "Subject: empty\r\n\r\n", ""},
      {"header only", "Subject: headeronly\r\n", "Subject: headeronly\r\n\r\n", ""},
      {"folded header", "Subject: folded\r\n\tsecond\r\n\r\nb\r\n", "Subject: folded\r\n\tsecond\r\n\r\n", "b\r\n"},
      {"bare LF ends the header", "Subject: barelf\nX-A: 1\n\nbody\r\nmore\r\n", "Subject: barelf\r\nX-A: 1\r\n\r\n",
       "body\r\nmore\r\n"},
      {"long body line", "Subject: long\r\n\r\n" + longLine + "\r\n" + longLine + "\r\n",
       "Subject: long\r\n\r\n", longLine + "\r\n" + longLine + "\r\n"},
      {"dots where the line is cut", "Subject: cut\r\n\r\n" + dotsAtCut + "\r\n", "Subject: cut\r\n\r\n",
       dotsAtCut + "\r\n"},
      {"long header line", "Subject: " + longLine + "\r\n\r\nx\r\n", "Subject: " + longLine + "\r\n\r\n", "x\r\n"},
      {"bare CR and LF are line ends", "Subject: lineends\rX-B: 2\r\n\r\na\nb\rc\r\r\n", "Subject: lineends\r\nX-B: 2\r\n\r\n",
       "a\r\nb\r\nc\r\n\r\n"},
      {"8-bit text", "Subject: caf\xc3\xa9\r\n\r\n\xe9t\xe9\r\n", "Subject: caf\xc3\xa9\r\n\r\n", "\xe9t\xe9\r\n"},
      // A field ended by a bare LF, then the line's CR LF: that empty line
      // ends the header, and nothing is added or lost.
      {"bare LF then CR LF ends the header", "Subject: lfcrlf\n\r\nbody\r\nmore\r\n", "Subject: lfcrlf\r\n\r\n",
       "body\r\nmore\r\n"},
      {"two bare LF then CR LF", "Subject: lflfcrlf\n\n\r\nbody\r\n", "Subject: lflfcrlf\r\n\r\n", "\r\nbody\r\n"},
      {"bare CR then CR LF ends the header", "Subject: crcrlf\r\r\nX: not a field\r\n", "Subject: crcrlf\r\n\r\n",
       "X: not a field\r\n"},
      {"a NUL is kept", std::string("Subject: nul\r\n\r\na\0b\r\n", 21), "Subject: nul\r\n\r\n",
       std::string("a\0b\r\n", 5)},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = SendMail("sender@remote.test", {"alice@example.test"}, c.sent);
    ASSERT_EQ(reply, "250 Requested mail action okay, completed");
    const ReceivedMail mail = FindMail(c.header.substr(0, c.header.find("\r\n")));
    EXPECT_EQ(SentHeader(mail), c.header);
    EXPECT_EQ(mail.body, c.body);
    EXPECT_EQ(mail.sender, "sender@remote.test");
  }
}

// Everything of a message received is on the disk before the client gets
// its 250: its header and body, the folder entries naming them, its row, its
// envelopes and the counters they rely on (the run of message ids, the
// in-box's run of UIDs, the store folder's entry of the new message folder).
// The counters reach the disk in a round before any row is written (once a
// run). A message whose body is written in one piece goes with its rows in
// one round; a longer one, written in pieces, has its files in a round
// before the rows'.
TEST_F(SmtpReceptionTest, EverythingOfAMessageIsOnTheDiskBeforeIts250CountersBeforeRows) {
  struct Case {
    const char* name;
    size_t bodyLines;     // lines of 78 bytes
    bool countersSynced;  // the first message takes the runs
    bool filesFirst;      // the files in a round before the rows'
    size_t rounds;
  } cases[] = {
      {"the first message, short", 1, true, false, 2},
      {"a second short one", 1, false, false, 1},
      {"a long one, its body written in pieces", 2000, false, true, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> synced;
    std::vector<std::vector<std::string>> rounds;
    platform::SetSyncHookForTest([&](const std::string& path) {
      std::scoped_lock lock(mutex);
      synced.push_back(path);
      return 0;
    });
    SetStoreSyncRoundHookForTest([&](const std::vector<std::string>& paths) {
      std::scoped_lock lock(mutex);
      rounds.push_back(paths);
    });
    const std::string subject = "Subject: durable " + std::to_string(++n);
    std::string body;
    for (size_t i = 0; i < c.bodyLines; ++i) body += std::string(76, 'b') + "\r\n";
    const std::string reply =
        SendMail("a@remote.test", {"alice@example.test", "bob@example.test"}, subject + "\r\n\r\n" + body);
    std::vector<std::string> before250;
    std::vector<std::vector<std::string>> roundsBefore250;
    {
      std::scoped_lock lock(mutex);
      before250 = synced;
      roundsBefore250 = rounds;
    }
    platform::SetSyncHookForTest({});
    SetStoreSyncRoundHookForTest({});
    ASSERT_EQ(reply.substr(0, 3), "250") << reply;
    const ReceivedMail mail = FindMail(subject);
    ASSERT_EQ(mail.recipients.size(), 2u);
    StoreHold<CMessage> message(Store(), Store()->FindMessage(mail.messageId));
    ASSERT_TRUE(message);
    auto endsWith = [](const std::string& text, const std::string& end) {
      return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    auto firstRound = [&](const std::string& end) {
      for (size_t r = 0; r < roundsBefore250.size(); ++r) {
        for (const std::string& path : roundsBefore250[r]) {
          if (endsWith(path, end)) return static_cast<int>(r);
        }
      }
      return -1;
    };
    const std::string storeFolder = StorePath().back() == '/' ? StorePath() : StorePath() + "/";
    const std::string files[] = {message->Header().GetFilePath(), message->GetPath(), message->MsgSpoolPath()};
    const std::string counters[] = {"Folders4.dbf", "Store4.dbf", storeFolder};
    const std::string rows[] = {"Msgs4.dbf", "Msgs4.cdx", "MsgsEnv4.dbf", "MsgsEnv4.cdx"};
    for (const std::string& end : rows) {
      EXPECT_TRUE(std::any_of(before250.begin(), before250.end(), [&](const std::string& p) { return endsWith(p, end); }))
          << end << " was not synced before the 250";
    }
    const int rowRound = firstRound("Msgs4.dbf");
    ASSERT_GE(rowRound, 0);
    EXPECT_EQ(firstRound("MsgsEnv4.dbf"), rowRound);
    for (const std::string& end : files) {
      EXPECT_TRUE(std::any_of(before250.begin(), before250.end(), [&](const std::string& p) { return endsWith(p, end); }))
          << end << " was not synced before the 250";
      if (c.filesFirst) {
        EXPECT_LT(firstRound(end), rowRound) << end;
      } else {
        EXPECT_EQ(firstRound(end), rowRound) << end;
      }
    }
    for (const std::string& end : counters) {
      const int round = firstRound(end);
      if (!c.countersSynced) continue;
      EXPECT_GE(round, 0) << end << " was not synced before the 250";
      EXPECT_LT(round, rowRound) << end;
    }
    EXPECT_EQ(roundsBefore250.size(), c.rounds);
  }
}

TEST_F(SmtpReceptionTest, DotInsideALongLineNeverEndsTheData) {
  // If the 1024-byte reader's pieces were taken as lines, the "." after the
  // cut would end the message and "MAIL FROM" would be a command.
  const std::string smuggled = std::string(1023, 'a') + ".\r\nMAIL FROM:<evil@remote.test>\r\n";
  SmtpTestClient client;
  ASSERT_NO_FATAL_FAILURE(OpenData(client));
  ASSERT_TRUE(client.SendRaw("Subject: smuggle\r\n\r\n" + smuggled + ".\r\n"));
  EXPECT_EQ(client.ReadReply(), "250 Requested mail action okay, completed");
  EXPECT_EQ(client.Code("NOOP"), 250);
  EXPECT_EQ(FindMail("Subject: smuggle").body, smuggled);
}

TEST_F(SmtpReceptionTest, OnlyCrLfDotCrLfEndsTheData) {
  // Each text holds an end of data that some other reader might take, then
  // a second message; the real end follows.
  struct Smuggle {
    const char* sent;
    const char* stored;  // a line that begins with "." loses it
  };
  // Stored with every line ending in CR LF (a bare LF or CR is a line end).
  const Smuggle smuggles[] = {
      {"x\n.\r\nMAIL FROM:<evil@remote.test>\r\n", "x\r\n.\r\nMAIL FROM:<evil@remote.test>\r\n"},
      {"x\r\n.\nMAIL FROM:<evil@remote.test>\r\n", "x\r\n\r\nMAIL FROM:<evil@remote.test>\r\n"},
      {"x\n.\nMAIL FROM:<evil@remote.test>\r\n", "x\r\n.\r\nMAIL FROM:<evil@remote.test>\r\n"},
      {"x\r.\r\nMAIL FROM:<evil@remote.test>\r\n", "x\r\n.\r\nMAIL FROM:<evil@remote.test>\r\n"},
  };
  int n = 0;
  for (const Smuggle& smuggle : smuggles) {
    SCOPED_TRACE(++n);
    SmtpTestClient client;
    ASSERT_NO_FATAL_FAILURE(OpenData(client));
    const std::string subject = "Subject: smuggle" + std::to_string(n);
    ASSERT_TRUE(client.SendRaw(subject + "\r\n\r\n" + smuggle.sent + ".\r\n"));
    EXPECT_EQ(client.ReadReply(), "250 Requested mail action okay, completed");
    // Exactly one reply came: the next one answers NOOP.
    EXPECT_EQ(client.Command("NOOP"), "250 Requested mail action okay, completed");
    EXPECT_EQ(FindMail(subject).body, smuggle.stored);
  }
  EXPECT_EQ(InBox().size(), 4u);
}

TEST_F(SmtpReceptionTest, OneEnvelopePerRecipientAndOneForARepeatedOne) {
  const std::string reply =
      SendMail("a@remote.test", {"alice@example.test", "bob@example.test", "Alice@Example.TEST"},
               "Subject: three\r\nX-Priority: 1\r\n\r\nx\r\n");
  ASSERT_EQ(reply.substr(0, 3), "250");
  const std::vector<ReceivedMail> all = InBox();
  ASSERT_EQ(all.size(), 1u);
  // A recipient named twice, in any case, gets one copy.
  EXPECT_EQ(all[0].recipients, (std::vector<std::string>{"alice@example.test", "bob@example.test"}));
  EXPECT_EQ(all[0].priorities, (std::vector<int>{8, 8}));
}

TEST_F(SmtpReceptionTest, TwoMessagesOnOneConnection) {
  SmtpTestClient client;
  ASSERT_TRUE(client.Connect(Port()));
  ASSERT_EQ(client.Code("EHLO client.test"), 250);
  for (const char* subject : {"first", "second"}) {
    ASSERT_NO_FATAL_FAILURE(StartData(client, "bob@example.test"));
    ASSERT_TRUE(client.SendRaw(std::string("Subject: ") + subject + "\r\n\r\nbody\r\n.\r\n"));
    EXPECT_EQ(client.ReadReply().substr(0, 3), "250");
  }
  EXPECT_EQ(InBox().size(), 2u);
}

// A stored message asks the router for a pass at once; a refused one
// does not.
TEST_F(SmtpReceptionTest, AStoredMessageAsksForARoutePass) {
  // A request left by an earlier message is taken by one round of a route
  // thread (no router is installed here).
  auto takeRequest = [] {
    int rounds = 0;
    CRouteThread thread([](uint32_t) {}, [&rounds] { return ++rounds > 3; });
    thread.Run();
  };
  takeRequest();
  ASSERT_EQ(IsRoutePassRequested(), 0);
  Config().m_useSmtpMsgSize = 1;
  Config().m_smtpMsgSize = 1;  // kilobytes
  StartServer();
  EXPECT_EQ(SendMail("a@remote.test", {"alice@example.test"}, "Subject: big\r\n\r\n" + std::string(2000, 'x') + "\r\n")
                .substr(0, 3),
            "552");
  EXPECT_EQ(IsRoutePassRequested(), 0) << "a refused message asks for nothing";
  EXPECT_EQ(SendMail("a@remote.test", {"alice@example.test"}, "Subject: small\r\n\r\nfits\r\n").substr(0, 3), "250");
  EXPECT_EQ(IsRoutePassRequested(), 1);
  takeRequest();
}

TEST_F(SmtpReceptionTest, SizeLimitRefusesAfterTheWholeMessage) {
  Config().m_useSmtpMsgSize = 1;
  Config().m_smtpMsgSize = 1;  // kilobytes
  StartServer();
  std::string body;
  for (int i = 0; i < 20; ++i) body += std::string(98, 'x') + "\r\n";  // 2000 bytes
  EXPECT_EQ(SendMail("a@remote.test", {"alice@example.test"}, "Subject: big\r\n\r\n" + body),
            "552 5.3.4 Message size exceeds fixed maximum message size");
  EXPECT_EQ(SendMail("a@remote.test", {"alice@example.test"}, "Subject: small\r\n\r\nfits\r\n").substr(0, 3), "250");
  const std::vector<ReceivedMail> all = InBox();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].header.find("Subject: small"), std::string::npos);
  // No message file of the refused one stays behind.
  StoreHold<CMessage> message(Store(), Store()->GetFirstMessage());
  int stored = 0;
  while (message != nullptr) {
    ++stored;
    if (!Store()->GetNextMessage(message.get())) break;
  }
  EXPECT_EQ(stored, 1);
}

// Every byte of the message counts, its header's line ends included.
TEST_F(SmtpReceptionTest, SizeLimitCountsEveryByteOfTheHeader) {
  Config().m_useSmtpMsgSize = 1;
  Config().m_smtpMsgSize = 1;  // kilobytes
  StartServer();
  std::string header;
  for (int i = 0; i < 400; ++i) header += "X:\r\n";  // 1,600 bytes, 800 of them line ends
  EXPECT_EQ(SendMail("a@remote.test", {"alice@example.test"}, header + "\r\n"),
            "552 5.3.4 Message size exceeds fixed maximum message size");
  // 1,024 bytes as sent are taken, 1,025 are not.
  auto sized = [](const std::string& subject, size_t size) {
    const std::string head = "Subject: " + subject + "\r\n";
    return head + std::string(size - head.size() - 4, 'x') + "\r\n\r\n";
  };
  EXPECT_EQ(SendMail("a@remote.test", {"alice@example.test"}, sized("fits", 1024)).substr(0, 3), "250");
  EXPECT_EQ(SendMail("a@remote.test", {"alice@example.test"}, sized("over", 1025)).substr(0, 3), "552");
  EXPECT_EQ(InBox().size(), 1u);
}

TEST_F(SmtpReceptionTest, OverlongHeaderIsRefusedWhole) {
  std::string header;
  while (header.size() <= kMaxReceivedHeader) header += "X-Filler: " + std::string(200, 'f') + "\r\n";
  SmtpTestClient client;
  ASSERT_NO_FATAL_FAILURE(OpenData(client));
  ASSERT_TRUE(client.SendRaw(header + "\r\nbody\r\n.\r\n"));
  EXPECT_EQ(client.ReadReply().substr(0, 3), "552");
  // The session is still in step.
  EXPECT_EQ(client.Code("NOOP"), 250);
  EXPECT_TRUE(InBox().empty());
}

// Holds this process's file size limit for a while (the server's threads
// share it); a write past it fails instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    m_held = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    m_held = m_held && setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    if (m_held) setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  bool Held() const { return m_held; }

 private:
  rlimit m_old{};
  bool m_held = false;
  void (*m_oldHandler)(int) = nullptr;
};

size_t MessageFilesIn(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.path().extension() == ".msg") ++count;
  }
  return count;
}

// A message file that cannot take the whole body: the rest of the data is
// read, the client gets one 451 at its end, and nothing of the message stays.
TEST_F(SmtpReceptionTest, FailedWriteRefusesTheWholeMessageOnce) {
  const size_t filesBefore = MessageFilesIn(StorePath());
  std::string body;
  for (int i = 0; i < 3000; ++i) body += std::string(98, 'b') + "\r\n";  // 300 KB
  SmtpTestClient client;
  ASSERT_NO_FATAL_FAILURE(OpenData(client));
  std::string reply;
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.Held());
    ASSERT_TRUE(client.SendRaw("Subject: cut short\r\n\r\n" + body + ".\r\n"));
    reply = client.ReadReply();
  }
  EXPECT_EQ(reply, "451 Requested action aborted: local error in processing");
  // One reply only, and the session is in step for the next message.
  EXPECT_EQ(client.Command("NOOP"), "250 Requested mail action okay, completed");
  ASSERT_NO_FATAL_FAILURE(StartData(client));
  ASSERT_TRUE(client.SendRaw("Subject: whole\r\n\r\n" + body + ".\r\n"));
  EXPECT_EQ(client.ReadReply().substr(0, 3), "250");
  const std::vector<ReceivedMail> all = InBox();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].header.find("Subject: whole"), std::string::npos);
  EXPECT_EQ(all[0].body, body);
  EXPECT_EQ(MessageFilesIn(StorePath()), filesBefore + 1);
}

TEST_F(SmtpReceptionTest, ForceDateAndFromFillOnlyWhatIsMissing) {
  WriteNumber("SERVICE\\SMTP", "ForceDate", 1);
  WriteNumber("SERVICE\\SMTP", "ForceFrom", 1);
  StartServer();
  ASSERT_EQ(SendMail("a@remote.test", {"alice@example.test"}, "Subject: bare\r\n\r\nx\r\n").substr(0, 3), "250");
  ASSERT_EQ(SendMail("a@remote.test", {"alice@example.test"},
                     "Subject: dated\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\nFrom: <me@remote.test>\r\n\r\nx\r\n")
                .substr(0, 3),
            "250");
  const ReceivedMail bare = FindMail("Subject: bare");
  EXPECT_NE(bare.header.find("\r\nDate: "), std::string::npos) << bare.header;
  EXPECT_NE(bare.header.find("\r\nFrom: <a@remote.test>\r\n"), std::string::npos) << bare.header;
  const ReceivedMail dated = FindMail("Subject: dated");
  EXPECT_EQ(SentHeader(dated),
            "Subject: dated\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\nFrom: <me@remote.test>\r\n\r\n");
}

TEST_F(SmtpReceptionTest, WithoutForceDateNothingIsAdded) {
  ASSERT_EQ(SendMail("a@remote.test", {"alice@example.test"}, "Subject: nodate\r\n\r\nx\r\n").substr(0, 3), "250");
  EXPECT_EQ(SentHeader(FindMail("Subject: nodate")), "Subject: nodate\r\n\r\n");
}

TEST_F(SmtpReceptionTest, HiddenSenderLeavesThePeerOut) {
  Config().m_smtpNoIdSender = 1;
  StartServer();
  ASSERT_EQ(SendMail("a@remote.test", {"alice@example.test"}, "Subject: anon\r\n\r\nx\r\n").substr(0, 3), "250");
  const ReceivedMail mail = FindMail("Subject: anon");
  EXPECT_EQ(mail.header.rfind("Received: by example.test ( QZ Pelmora ", 0), 0u) << mail.header;
  EXPECT_EQ(mail.header.find("127.0.0.1"), std::string::npos);
}

// The text's first line is judged as a first line, as by every road (IMAP
// APPEND, the pick-up folder, Pullwick): one that begins with a blank or a
// tab continues nothing, so the Received field holds none of the client's
// bytes and the text's header is empty; a mailbox "From " line is the
// header's and stays first, the Received field under it.
TEST_F(SmtpReceptionTest, TheTextsFirstLineIsJudgedAsAFirstLine) {
  const struct {
    const char* name;
    std::string sent;
    bool traceUnderFirstLine;
    std::string body;
  } cases[] = {
      {"a blank first line", " blank first\r\nSubject: b1\r\n\r\nx\r\n", false,
       " blank first\r\nSubject: b1\r\n\r\nx\r\n"},
      {"a tab first line", "\ttab first\r\n\r\nx\r\n", false, "\ttab first\r\n\r\nx\r\n"},
      {"a mailbox From line", "From a@remote.test Mon Jan  1 00:00:00 2024\r\nSubject: f1\r\n\r\nfrom line\r\n", true,
       "from line\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SendMail("a@remote.test", {"alice@example.test"}, c.sent).substr(0, 3), "250");
    std::vector<ReceivedMail> found;
    for (const ReceivedMail& mail : InBox())
      if (mail.body == c.body) found.push_back(mail);
    ASSERT_EQ(found.size(), 1u);
    const std::string& header = found[0].header;
    // The Received line taken out leaves the header as every road stores
    // the text.
    const size_t at = c.traceUnderFirstLine ? header.find("\r\n") + 2 : 0;
    ASSERT_EQ(header.compare(at, 22, "Received: from client."), 0) << header;
    const size_t end = header.find("\r\n", at) + 2;
    EXPECT_EQ(header.substr(0, at) + header.substr(end), SplitStoredText(c.sent).header);
    EXPECT_EQ(SplitStoredText(c.sent).body, c.body);
  }
}

// The HELO name goes into the Received field with every byte a reader may
// take for a line break given as a blank.
TEST(SmtpReceivedLine, LineBreaksOfTheHeloNameAreBlanks) {
  const struct {
    std::string helo;
    std::string shown;
  } cases[] = {
      {"plain.test", "plain.test"},
      {std::string("a\rb\nc\0d", 7), "a b c d"},
      {"vt\vnel\x85.test", "vt nel .test"},
      {"utf8-nel\xc2\x85.test", "utf8-nel .test"},
      // 0x85 inside a UTF-8 letter is the letter's.
      {"\xc3\x85sa.test", "\xc3\x85sa.test"},
      {"caf\xc3\xa9.test", "caf\xc3\xa9.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string line = MakeReceivedLine(true, c.helo, "192.0.2.1", "example.test", "DATE");
    EXPECT_EQ(line.rfind("Received: from " + c.shown + " ([192.0.2.1]) by example.test ( QZ Pelmora ", 0), 0u)
        << line;
    EXPECT_EQ(line.find_first_of(std::string("\r\n\0\v", 4)), line.size() - 2) << "only the line's own end";
  }
}

TEST_F(SmtpReceptionTest, BrokenConnectionStoresNothing) {
  {
    SmtpTestClient client;
    ASSERT_NO_FATAL_FAILURE(OpenData(client));
    // The last line has no CR LF: it must not count as the end of data.
    ASSERT_TRUE(client.SendRaw("Subject: cut\r\n\r\nbody\r\n."));
  }
  // The session ends when it reads the close; a message sent afterwards on
  // a new connection proves the first one was handled.
  ASSERT_EQ(SendMail("a@remote.test", {"bob@example.test"}, "Subject: after\r\n\r\nx\r\n").substr(0, 3), "250");
  const std::vector<ReceivedMail> all = InBox();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].header.find("Subject: after"), std::string::npos);
}

}  // namespace

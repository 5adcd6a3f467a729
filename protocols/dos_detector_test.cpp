// Tests of the connection flood detector: counting, blocking, expiry, the
// notice, the lock during the notice and the "dosip.dat" file.
#include "protocols/dos_detector.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "core/server_addresses.h"
#include "platform/file.h"
#include "platform/string_resources.h"
#include "protocols/abuse_common.h"
#include "protocols/abuse_test_clock.h"
#include "core/list_test_env.h"

namespace {

// Drives the detector through accepts, events and releases on a hand-set clock, so expiry is
// reached by advancing time instead of waiting for it. The fixture's detectors share one clock,
// one folder and one list of notices; replacing m_detector therefore acts as a server restart,
// where the table is lost and only the files remain. Notices arrive through a sender that appends
// to m_notices on the thread that recorded the event, so they are in the list once the call
// returns. The expected bytes of "dosip.dat" are put together here word by word, which keeps the
// file layout pinned apart from the code that writes it.
uint32_t Address(const char* dotted) {
  uint32_t address = 0;
  EXPECT_TRUE(platform::ParseDottedAddress(dotted, &address));
  return address;
}

// The port is arbitrary: records are keyed by address alone, so connections from different ports
// of one host count together.
platform::SocketAddressV4 Peer(const char* dotted) { return platform::MakeSocketAddress(dotted, 4000); }

// Appends the least significant byte first whatever the host's byte order: 600 (0x258) becomes the
// bytes 58 02 00 00.
void PutWord(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += char(uint8_t(value >> (8 * i)));
}

// One record as the file holds it, built here independently of the writer.
std::string FileRecord(uint32_t address, uint32_t reason, uint32_t connections, uint32_t failures,
                       double time, uint32_t notified) {
  // Seven words, 28 bytes: four for address, reason and the two counts, two for the time, one for
  // the notified flag. The size checks and the cut-short cases below rest on this length.
  std::string out;
  PutWord(out, address);
  PutWord(out, reason);
  PutWord(out, connections);
  PutWord(out, failures);
  // The double travels as its bit pattern, low word first, which equals an 8-byte little-endian
  // double in the file.
  const uint64_t bits = std::bit_cast<uint64_t>(time);
  PutWord(out, uint32_t(bits));
  PutWord(out, uint32_t(bits >> 32));
  PutWord(out, notified);
  return out;
}

// Four words, 16 bytes, the first being the layout version. No record count follows, so a reader
// has to find the end of the records from the file's length.
std::string FileHeader(uint32_t timeout, uint32_t connectionLimit, uint32_t failureLimit) {
  std::string out;
  PutWord(out, 1);
  PutWord(out, timeout);
  PutWord(out, connectionLimit);
  PutWord(out, failureLimit);
  return out;
}

class DoSDetectorTest : public ListTestEnv {
 protected:
  void SetUp() override {
    ListTestEnv::SetUp();
    // Set before any event, because the notice's postmaster and mail daemon addresses are expected
    // in this domain.
    SetPrimaryDomain("flood.test");
    m_detector = MakeDetector();
  }
  // Gives a detector with an empty table and default settings. It does not load the files: a test
  // that plays a restart has to call LoadLists itself.
  std::unique_ptr<CDoSDetector> MakeDetector() {
    auto detector = std::make_unique<CDoSDetector>(m_clock.Clock());
    detector->SetFolder(m_folder.Root());
    detector->SetNoticeSender([this](const DoSNotice& notice) {
      // Locked because the sender runs on whichever thread recorded the event, not necessarily the
      // test's own.
      std::scoped_lock guard(m_noticeMutex);
      m_notices.push_back(notice);
      return true;
    });
    return detector;
  }
  size_t NoticeCount() {
    std::scoped_lock guard(m_noticeMutex);
    return m_notices.size();
  }
  // A missing record fails the test but does not stop it; the caller then compares against a
  // default record, with reason 0 and counts of 0.
  CDoSRecord Record(const char* dotted) {
    CDoSRecord record;
    EXPECT_TRUE(m_detector->FindRecord(Address(dotted), record)) << dotted << " has no record";
    return record;
  }
  // Unlike Record, a missing record is an ordinary answer here, so this one serves for checking
  // that a record is gone.
  bool HasRecord(const char* dotted) {
    CDoSRecord record;
    return m_detector->FindRecord(Address(dotted), record);
  }
  std::string BlockedFile() const { return m_folder.Path("dosip.dat"); }

  ManualClock m_clock;
  std::mutex m_noticeMutex;
  std::vector<DoSNotice> m_notices;  // guarded by m_noticeMutex
  // Declared last, so it is destroyed first: the sender it holds captures the fixture and uses the
  // mutex and the list above.
  std::unique_ptr<CDoSDetector> m_detector;
};

// The delay is 1000 ms doubled for each further failure: the fourth gives 8000, the fifth would
// give 16000 and is cut to 15000. The counts 20 and 1000 show that the doubling does not wrap
// around for large values.
TEST(LoginFailureDelayTest, DoublesFromOneSecondUpToFifteen) {
  const struct {
    int failures;
    uint32_t wantMs;
  } cases[] = {{0, 0}, {1, 1000}, {2, 2000}, {3, 4000}, {4, 8000}, {5, 15000}, {20, 15000}, {1000, 15000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(LoginFailureDelayMs(c.failures), c.wantMs);
  }
}

TEST_F(DoSDetectorTest, TheConnectionPastTheLimitBlocksTheAddressForGood) {
  const auto peer = Peer("127.0.0.5");
  // The limit itself is still allowed: connections 1 to 100 pass without a notice, and number 101
  // is the one that blocks.
  for (int i = 0; i < kDoSDefaultConnectionLimit; ++i) ASSERT_TRUE(m_detector->CheckConnection(peer)) << i;
  EXPECT_EQ(NoticeCount(), 0u);
  EXPECT_FALSE(m_detector->CheckConnection(peer));
  EXPECT_EQ(Record("127.0.0.5").reason, kDoSTooManyConnections);
  ASSERT_EQ(NoticeCount(), 1u);
  EXPECT_EQ(m_notices[0].text, "127.0.0.5 - " + platform::LoadStringResource(kIdsDoSTooManyConnections));
  // Only the end of the path is known here, since the template's name comes with the program's
  // folder in front, hence a search instead of a comparison.
  EXPECT_NE(m_notices[0].templateFile.find("DoSDetected.tpl"), std::string::npos);
  EXPECT_EQ(m_notices[0].recipient, "postmaster@flood.test");
  EXPECT_EQ(m_notices[0].sender, GetMailDaemonCAddress().Address());
  EXPECT_NE(m_notices[0].sender.find("@flood.test"), std::string::npos);

  // The sessions end, time passes: still refused, also after a restart.
  for (int i = 0; i < kDoSDefaultConnectionLimit; ++i)
    EXPECT_EQ(m_detector->ReleaseAddress(Address("127.0.0.5"), 0), 0);
  // 3600 seconds, ten times the time-out, would be ample for a failure record to expire; the sweep
  // has to pass over a block.
  m_clock.Advance(10 * kDoSDefaultTimeout);
  ASSERT_TRUE(m_detector->Sweep());
  EXPECT_FALSE(m_detector->CheckConnection(peer));
  ASSERT_EQ(m_detector->SaveBlocked(), 1);
  // The new detector knows nothing of the address until LoadLists, so the refusal below can only
  // come from the saved file.
  m_detector = MakeDetector();
  ASSERT_EQ(m_detector->LoadLists(), 1);
  EXPECT_FALSE(m_detector->CheckConnection(peer));
  EXPECT_TRUE(m_detector->CheckConnection(Peer("127.0.0.6")));
  // The saved record carries its notified flag, so refusing the address again after the restart
  // sends no second notice.
  EXPECT_EQ(NoticeCount(), 1u);

  // Only the administrator's release lifts it.
  EXPECT_EQ(m_detector->ReleaseAddress(Address("127.0.0.5"), 1), 0);
  // The release dropped the whole record with its count, so the address starts from zero instead
  // of one below the limit.
  EXPECT_TRUE(m_detector->CheckConnection(peer));
}

TEST_F(DoSDetectorTest, ReleasedConnectionsAreNoLongerCounted) {
  m_detector->SetConnectionLimit(2);
  const auto peer = Peer("127.0.0.5");
  ASSERT_TRUE(m_detector->CheckConnection(peer));
  ASSERT_TRUE(m_detector->CheckConnection(peer));
  // 0 here means that the record lives on with one connection left; 1 is returned only by the
  // release that empties it.
  EXPECT_EQ(m_detector->ReleaseAddress(Address("127.0.0.5"), 0), 0);
  EXPECT_EQ(Record("127.0.0.5").connections, 1);
  ASSERT_TRUE(m_detector->CheckConnection(peer));  // back at two
  EXPECT_EQ(m_detector->ReleaseAddress(Address("127.0.0.5"), 0), 0);
  EXPECT_EQ(m_detector->ReleaseAddress(Address("127.0.0.5"), 0), 1);  // the last one drops the record
  EXPECT_FALSE(HasRecord("127.0.0.5"));
  // 0 again, now because there is no record. A surplus release must not create one or push a count
  // below zero.
  EXPECT_EQ(m_detector->ReleaseAddress(Address("127.0.0.5"), 0), 0);
  EXPECT_EQ(NoticeCount(), 0u);
}

TEST_F(DoSDetectorTest, FailuresRefuseNewConnectionsUntilTheRecordExpires) {
  const auto peer = Peer("127.0.0.5");
  ASSERT_TRUE(m_detector->CheckConnection(peer));
  // One connection is already open, so the record changes from counting to failing while that
  // session lives.
  for (int i = 0; i < kDoSDefaultFailureLimit; ++i) EXPECT_TRUE(m_detector->RecordEvent(peer, kDoSFailure));
  EXPECT_EQ(Record("127.0.0.5").failures, kDoSDefaultFailureLimit);
  // Failures refuse at the limit, not past it: exactly 100 are recorded here, and the refusal
  // itself sends no notice.
  EXPECT_FALSE(m_detector->CheckConnection(peer));
  EXPECT_EQ(NoticeCount(), 0u);
  // A further failure on the session still open sends the one notice.
  EXPECT_TRUE(m_detector->RecordEvent(peer, kDoSFailure));
  ASSERT_EQ(NoticeCount(), 1u);
  EXPECT_EQ(m_notices[0].text, "127.0.0.5 - " + platform::LoadStringResource(kIdsDoSFailures));
  EXPECT_TRUE(m_detector->RecordEvent(peer, kDoSFailure));
  EXPECT_EQ(NoticeCount(), 1u);
  // Expiry counts from the last event.
  m_clock.Advance(kDoSDefaultTimeout - 1);
  // 359 seconds after the last event the record must survive, as it expires at 360.
  ASSERT_TRUE(m_detector->Sweep());
  EXPECT_FALSE(m_detector->CheckConnection(peer));
  // The refused connection just before must not count as an event: had it renewed the record, the
  // record would last another 360 seconds instead of going now.
  m_clock.Advance(1);
  ASSERT_TRUE(m_detector->Sweep());
  EXPECT_FALSE(HasRecord("127.0.0.5"));
  EXPECT_TRUE(m_detector->CheckConnection(peer));
}

// A failure record must not free the address from the connection limit:
// one failed login would otherwise open the door to any number of sessions.
TEST_F(DoSDetectorTest, AFailingAddressIsStillHeldToTheConnectionLimit) {
  // With a limit of 2 the test separates open sessions from recorded events. A failure also adds
  // one to the record's connections, so judging the limit by that figure would refuse the second
  // session although only one is open.
  m_detector->SetConnectionLimit(2);
  const auto peer = Peer("127.0.0.5");
  ASSERT_TRUE(m_detector->CheckConnection(peer));
  ASSERT_TRUE(m_detector->RecordEvent(peer, kDoSFailure));
  EXPECT_TRUE(m_detector->CheckConnection(peer));  // two open
  EXPECT_EQ(m_detector->ReleaseAddress(Address("127.0.0.5"), 0), 0);
  EXPECT_TRUE(m_detector->CheckConnection(peer));  // two open again
  // An allowed connection must not turn the reason back to plain counting, or the failure record
  // would lose its expiry.
  EXPECT_EQ(Record("127.0.0.5").reason, kDoSFailure);
  EXPECT_EQ(NoticeCount(), 0u);
  EXPECT_FALSE(m_detector->CheckConnection(peer));  // the third
  EXPECT_EQ(Record("127.0.0.5").reason, kDoSTooManyConnections);
  ASSERT_EQ(NoticeCount(), 1u);
  EXPECT_EQ(m_notices[0].text, "127.0.0.5 - " + platform::LoadStringResource(kIdsDoSTooManyConnections));
  // Past the time-out a failure record would be gone; the address is still refused because its
  // reason has become a block.
  m_clock.Advance(kDoSDefaultTimeout + 1);
  ASSERT_TRUE(m_detector->Sweep());
  EXPECT_FALSE(m_detector->CheckConnection(peer));
}

TEST_F(DoSDetectorTest, ExemptAddressesAreNeverCountedOrBlocked) {
  m_folder.WriteFile("allowdosip.dat", "[IP]\r\nStart0=127.0.0.10\r\nEnd0=127.0.0.20\r\n");
  // Set before the load to show that LoadLists puts the settings back to their defaults; it has to
  // be set again afterwards for the rest of the test.
  m_detector->SetConnectionLimit(1);
  ASSERT_EQ(m_detector->LoadLists(), 1);
  EXPECT_EQ(m_detector->GetConnectionLimit(), kDoSDefaultConnectionLimit);  // no "dosip.dat": defaults
  m_detector->SetConnectionLimit(1);
  const auto peer = Peer("127.0.0.15");
  // Five connections against a limit of 1: an exempt address passes because it is not counted, not
  // because it is below the limit.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(m_detector->CheckConnection(peer));
  const uint32_t kinds[] = {kDoSSmtpLongLine, kDoSPop3LongLine, kDoSFailure, kDoSTooManyConnections};
  for (uint32_t kind : kinds) EXPECT_FALSE(m_detector->RecordEvent(peer, kind)) << kind;
  EXPECT_FALSE(HasRecord("127.0.0.15"));
  EXPECT_EQ(NoticeCount(), 0u);
  // Just outside the range counts as usual.
  EXPECT_TRUE(m_detector->CheckConnection(Peer("127.0.0.21")));
  EXPECT_FALSE(m_detector->CheckConnection(Peer("127.0.0.21")));
}

TEST_F(DoSDetectorTest, ExemptRangesAreReplacedWholeOrNotAtAll) {
  m_folder.WriteFile("allowdosip.dat", "[IP]\r\nStart0=127.0.0.10\r\nEnd0=127.0.0.20\r\n");
  ASSERT_EQ(m_detector->LoadLists(), 1);
  using Ranges = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(m_detector->GetExemptRanges(), (Ranges{{"127.0.0.10", "127.0.0.20"}}));
  // A range that does not read changes nothing, in memory or on disk.
  EXPECT_EQ(m_detector->SetExemptRanges({{"127.0.0.30", "127.0.0.31"}, {"nowhere", ""}}), 0);
  EXPECT_EQ(m_detector->GetExemptRanges(), (Ranges{{"127.0.0.10", "127.0.0.20"}}));
  EXPECT_NE(platform::ReadAll(m_folder.Path("allowdosip.dat")).find("127.0.0.20"), std::string::npos);
  ASSERT_EQ(m_detector->SetExemptRanges({{"127.0.0.30", "127.0.0.31"}}), 1);
  EXPECT_FALSE(m_detector->RecordEvent(Peer("127.0.0.31"), kDoSSmtpLongLine));
  EXPECT_TRUE(m_detector->RecordEvent(Peer("127.0.0.15"), kDoSSmtpLongLine));
  // A separate detector shares no memory with the first, so what it returns was read from the
  // file.
  CDoSDetector reader;
  reader.SetFolder(m_folder.Root());
  reader.LoadLists();
  EXPECT_EQ(reader.GetExemptRanges(), (Ranges{{"127.0.0.30", "127.0.0.31"}}));
}

TEST_F(DoSDetectorTest, LongLinesBlockAtOnceWithOneNotice) {
  const struct {
    uint32_t kind;
    unsigned textId;
  } cases[] = {{kDoSSmtpLongLine, kIdsDoSSmtpLongLine}, {kDoSPop3LongLine, kIdsDoSPop3LongLine}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each case needs a fresh table, as the block left by the previous one would refuse the first
    // connection.
    m_detector = MakeDetector();
    m_notices.clear();
    const auto peer = Peer("127.0.0.5");
    ASSERT_TRUE(m_detector->CheckConnection(peer));
    EXPECT_TRUE(m_detector->RecordEvent(peer, c.kind));
    // The event is still reported as recorded; only the notice is held back, by the flag set the
    // first time.
    EXPECT_TRUE(m_detector->RecordEvent(peer, c.kind));  // flagged again: no second notice
    EXPECT_EQ(Record("127.0.0.5").reason, c.kind);
    EXPECT_EQ(Record("127.0.0.5").notified, 1u);
    EXPECT_FALSE(m_detector->CheckConnection(peer));
    ASSERT_EQ(NoticeCount(), 1u);
    EXPECT_EQ(m_notices[0].text, "127.0.0.5 - " + platform::LoadStringResource(c.textId));
  }
}

// A block must survive any later, milder event: a failure or a counted
// connection reported by a session still open would otherwise turn it into
// a record that expires or is released.
TEST_F(DoSDetectorTest, MilderEventsNeverLiftABlock) {
  const uint32_t blocks[] = {kDoSSmtpLongLine, kDoSPop3LongLine, kDoSTooManyConnections};
  const uint32_t later[] = {kDoSConnection, kDoSFailure};
  for (uint32_t block : blocks) {
    for (uint32_t event : later) {
      SCOPED_TRACE(testing::Message() << "block " << block << ", later event " << event);
      m_detector = MakeDetector();
      const auto peer = Peer("127.0.0.5");
      ASSERT_TRUE(m_detector->CheckConnection(peer));
      // Records the reason directly, so even the connection-limit block is reached without opening
      // a hundred connections.
      m_detector->RecordEvent(peer, block);
      m_detector->RecordEvent(peer, event);
      EXPECT_EQ(Record("127.0.0.5").reason, block);
      // The session's own end must leave the record alone: 0, not the 1 that a dropped counting
      // record gives.
      EXPECT_EQ(m_detector->ReleaseAddress(Address("127.0.0.5"), 0), 0);
      m_clock.Advance(kDoSDefaultTimeout + 1);
      ASSERT_TRUE(m_detector->Sweep());
      EXPECT_FALSE(m_detector->CheckConnection(peer));
      ASSERT_TRUE(HasRecord("127.0.0.5"));
      EXPECT_EQ(Record("127.0.0.5").reason, block);
    }
  }
}

// While the notice is being sent, other sessions must still be accepted: the
// sender here waits for an accept of another address made on another thread.
TEST_F(DoSDetectorTest, NoticeIsSentWithoutHoldingTheTable) {
  // The thread and the promise live outside the sender, because the thread may still be waiting
  // for the table when the sender returns.
  bool wasAcceptAnswered = false;
  std::thread other;
  std::promise<bool> answer;
  m_detector->SetNoticeSender([&](const DoSNotice&) {
    // The accept has to come from another thread: the table's lock is not recursive, so the
    // recording thread could not probe it.
    other = std::thread([&] { answer.set_value(m_detector->CheckConnection(Peer("127.0.0.99"))); });
    auto future = answer.get_future();
    // The wait is bounded, so a table held during the notice gives false after 10 seconds instead
    // of a deadlock. get() is reached only when the answer is ready and cannot block.
    wasAcceptAnswered =
        future.wait_for(std::chrono::seconds(10)) == std::future_status::ready && future.get();
    return true;
  });
  EXPECT_TRUE(m_detector->RecordEvent(Peer("127.0.0.5"), kDoSSmtpLongLine));
  ASSERT_TRUE(other.joinable());
  other.join();  // a held table would have been released by now
  EXPECT_TRUE(wasAcceptAnswered);
  EXPECT_EQ(Record("127.0.0.99").connections, 1);
}

TEST_F(DoSDetectorTest, NoticeWithoutASenderIsLogged) {
  // A null sender empties the function object, the same state as a detector that was never given
  // one.
  m_detector->SetNoticeSender(nullptr);
  EXPECT_TRUE(m_detector->RecordEvent(Peer("127.0.0.5"), kDoSSmtpLongLine));
  EXPECT_TRUE(LogHas("127.0.0.5 - " + platform::LoadStringResource(kIdsDoSSmtpLongLine)));
}

TEST_F(DoSDetectorTest, FileKeepsSettingsAndBlockedAddressesOnly) {
  m_detector->SetTimeout(77);
  m_detector->SetConnectionLimit(3);
  m_detector->SetFailureLimit(2);
  ASSERT_TRUE(m_detector->CheckConnection(Peer("127.0.0.1")));  // counting record
  m_detector->RecordEvent(Peer("127.0.0.2"), kDoSFailure);      // failure record
  m_detector->RecordEvent(Peer("127.0.0.3"), kDoSSmtpLongLine);
  // The clock has not moved since the event, so this is exactly the record's time; the comparison
  // below is byte for byte and allows no rounding.
  const double blockTime = m_clock.LocalDate();
  ASSERT_EQ(m_detector->SaveBlocked(), 1);

  std::string want =
      FileHeader(77, 3, 2) + FileRecord(Address("127.0.0.3"), kDoSSmtpLongLine, 1, 0, blockTime, 1);
  EXPECT_EQ(platform::ReadAll(BlockedFile()), want);

  // A second blocked address: both come back, in any order.
  for (int i = 0; i < 4; ++i) m_detector->CheckConnection(Peer("127.0.0.4"));
  // With a limit of 3 the fourth connection above blocked the address with reason 100; this event
  // replaces that reason and raises the count from 4 to 5.
  m_detector->RecordEvent(Peer("127.0.0.4"), kDoSPop3LongLine);
  ASSERT_EQ(m_detector->SaveBlocked(), 1);
  // 16 bytes of header and two records of 28, so 72 bytes. Only the size is checked, since the
  // order of the records is not fixed.
  EXPECT_EQ(platform::ReadAll(BlockedFile()).size(), 16u + 2 * 28u);

  auto reloaded = MakeDetector();
  ASSERT_EQ(reloaded->LoadLists(), 1);
  EXPECT_EQ(reloaded->GetTimeout(), 77u);
  EXPECT_EQ(reloaded->GetConnectionLimit(), 3);
  EXPECT_EQ(reloaded->GetFailureLimit(), 2);
  auto records = reloaded->GetRecords();
  ASSERT_EQ(records.size(), 2u);
  CDoSRecord record;
  ASSERT_TRUE(reloaded->FindRecord(Address("127.0.0.3"), record));
  EXPECT_EQ(record.reason, kDoSSmtpLongLine);
  EXPECT_EQ(record.connections, 1);
  EXPECT_DOUBLE_EQ(record.time, blockTime);
  EXPECT_EQ(record.notified, 1u);
  ASSERT_TRUE(reloaded->FindRecord(Address("127.0.0.4"), record));
  EXPECT_EQ(record.reason, kDoSPop3LongLine);  // the block of the fourth connection gave way to the line
  EXPECT_EQ(record.connections, 5);
  EXPECT_FALSE(reloaded->FindRecord(Address("127.0.0.1"), record));
  EXPECT_FALSE(reloaded->FindRecord(Address("127.0.0.2"), record));
}

TEST_F(DoSDetectorTest, LoadReadsAFileWrittenByAnotherCopy) {
  // The times are binary fractions of a day (a quarter and a half), so they are held exactly.
  m_folder.WriteFile("dosip.dat",
                     FileHeader(30, 7, 8) +
                         FileRecord(Address("127.0.0.3"), kDoSTooManyConnections, 8, 0, 44000.25, 1) +
                         FileRecord(Address("127.0.0.4"), kDoSPop3LongLine, 2, 1, 44000.5, 0));
  // Puts a record in the table that the file does not hold, to show that loading replaces the
  // table instead of merging into it.
  ASSERT_TRUE(m_detector->CheckConnection(Peer("127.0.0.9")));
  ASSERT_EQ(m_detector->LoadLists(), 1);
  EXPECT_FALSE(HasRecord("127.0.0.9"));  // the table starts anew
  EXPECT_EQ(m_detector->GetTimeout(), 30u);
  EXPECT_EQ(m_detector->GetConnectionLimit(), 7);
  EXPECT_EQ(m_detector->GetFailureLimit(), 8);
  EXPECT_EQ(Record("127.0.0.3").connections, 8);
  EXPECT_DOUBLE_EQ(Record("127.0.0.3").time, 44000.25);
  EXPECT_EQ(Record("127.0.0.4").notified, 0u);
  // Its 2 connections and 1 failure are under the limits of 7 and 8, so the refusal comes from the
  // stored reason alone.
  EXPECT_FALSE(m_detector->CheckConnection(Peer("127.0.0.4")));
}

TEST_F(DoSDetectorTest, DamagedFileIsReportedAndIgnored) {
  const std::string header = FileHeader(30, 7, 8);
  // Stands before the damage in several cases, so a loader that kept what it had read up to that
  // point would leave a record behind.
  const std::string good = FileRecord(Address("127.0.0.3"), kDoSSmtpLongLine, 1, 0, 44000.5, 1);
  const struct {
    const char* name;
    // In the cases below, 0x80000000 and 0xFFFFFFFF read back as negative 32-bit numbers, which
    // neither a limit nor a count may be.
    std::string content;
  } cases[] = {
      {"header cut short", header.substr(0, 10)},
      {"last record cut short", header + good + good.substr(0, 27)},
      {"a counting record", header + FileRecord(Address("127.0.0.4"), kDoSConnection, 1, 0, 44000.5, 0)},
      {"a failure record", header + good + FileRecord(Address("127.0.0.4"), kDoSFailure, 1, 9, 44000.5, 1)},
      {"negative connection limit", FileHeader(30, 0x80000000u, 8) + good},
      {"negative failure limit", FileHeader(30, 7, 0xFFFFFFFFu) + good},
      {"negative count",
       header + FileRecord(Address("127.0.0.4"), kDoSSmtpLongLine, 0xFFFFFFFFu, 0, 44000.5, 1)},
      {"time not a number",
       header + FileRecord(Address("127.0.0.4"), kDoSSmtpLongLine, 1, 0, std::nan(""), 1)},
      {"notified flag", header + FileRecord(Address("127.0.0.4"), kDoSSmtpLongLine, 1, 0, 44000.5, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the message logged for an earlier case would satisfy the check of a later one.
    TheLogControl().Clear();
    m_folder.WriteFile("dosip.dat", c.content);
    m_detector = MakeDetector();
    // A value other than the default, so the checks below show the setting being put back and not
    // merely left alone.
    m_detector->SetConnectionLimit(1);
    ASSERT_EQ(m_detector->LoadLists(), 1);
    EXPECT_EQ(m_detector->GetTimeout(), kDoSDefaultTimeout);
    EXPECT_EQ(m_detector->GetConnectionLimit(), kDoSDefaultConnectionLimit);
    EXPECT_EQ(m_detector->GetFailureLimit(), kDoSDefaultFailureLimit);
    EXPECT_TRUE(m_detector->GetRecords().empty());
    EXPECT_TRUE(LogHas("is damaged"));
    // Kept aside for the administrator, not overwritten by the next save.
    EXPECT_FALSE(platform::FileExists(BlockedFile()));
    // From the second case on, a file of this name is already there, so setting the damaged file
    // aside has to replace it.
    EXPECT_EQ(platform::ReadAll(BlockedFile() + ".damaged"), c.content);
  }
}

TEST_F(DoSDetectorTest, EmptyOrMissingFileLeavesTheDefaults) {
  m_detector->SetFailureLimit(3);
  ASSERT_EQ(m_detector->LoadLists(), 1);
  EXPECT_EQ(m_detector->GetFailureLimit(), kDoSDefaultFailureLimit);
  // A file of no bytes is treated like a missing one, unlike the header cut short above, which
  // counts as damage.
  m_folder.WriteFile("dosip.dat", "");
  ASSERT_EQ(m_detector->LoadLists(), 1);
  EXPECT_EQ(m_detector->GetFailureLimit(), kDoSDefaultFailureLimit);
  EXPECT_FALSE(LogHas("damaged"));
}

TEST_F(DoSDetectorTest, SaveReportsAFileItCouldNotWrite) {
  // The folder does not exist, so the file cannot be created there.
  m_detector->SetFolder(m_folder.Path("missing"));
  EXPECT_EQ(m_detector->SaveBlocked(), 0);
  EXPECT_TRUE(LogHas("Cannot save the flood list"));
  EXPECT_TRUE(LogHas("cannot create"));
}

TEST_F(DoSDetectorTest, ThreadExpiresFailureRecordsAndStops) {
  m_detector->SetTimeout(60);
  m_detector->RecordEvent(Peer("127.0.0.2"), kDoSFailure);
  m_detector->RecordEvent(Peer("127.0.0.3"), kDoSSmtpLongLine);
  ASSERT_EQ(m_detector->StartThread(), 1);
  EXPECT_TRUE(m_detector->IsThreadRunning());
  // Makes the failure record 61 seconds old against a time-out of 60, but only on the test's
  // clock; the sweep thread still needs real time to come round.
  m_clock.Advance(61);
  // Real time, not the test's clock: up to 20 seconds are allowed for the thread's next pass, and
  // the loop ends as soon as the record is gone.
  const uint64_t deadline = platform::TickCountMs() + 20000;
  while (HasRecord("127.0.0.2") && platform::TickCountMs() < deadline) platform::SleepMs(20);
  EXPECT_FALSE(HasRecord("127.0.0.2"));
  EXPECT_TRUE(HasRecord("127.0.0.3"));
  ASSERT_EQ(m_detector->StopThread(), 1);
  EXPECT_FALSE(m_detector->IsThreadRunning());
  EXPECT_TRUE(HasRecord("127.0.0.3"));  // stopping keeps the table for the save
}

}  // namespace

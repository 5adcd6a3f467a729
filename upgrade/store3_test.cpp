// upgrade/store3_test.cpp - the older-generation store reader.
#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/ole_date.h"
#include "upgrade/store3.h"
#include "upgrade/testdata/upgrade_fixtures.h"
#include "upgrade/upgrade_test_util.h"

namespace fs = std::filesystem;
using namespace fixture3;

namespace {

class Store3Test : public OldInstallationTest {
 protected:
  void SetUp() override {
    OldInstallationTest::SetUp();
    // The closing separator is cut off and blanks are put around the folder, so SetPath has to
    // trim it and add the slash again for any table to be found.
    m_reader.SetPath(" " + m_old.substr(0, m_old.size() - 1) + " ");
    // The control flag is passed as well to show that asking for it does not make Open fail.
    ASSERT_TRUE(m_reader.Open(kStore3OpenMessages | kStore3OpenMailBoxes | kStore3OpenControl))
        << m_reader.GetLastError();
  }
  CStore3 m_reader;
};

// Pins the split at 5000 on both sides, the zero padding and the hex digits: 123456789 / 5000 is
// 24691, and the number itself is 75BCD15 in hex. Values that are no id all give the name for 0.
TEST(Store3Paths, MessageFilesLieInFoldersOf5000) {
  struct Case {
    double id;
    const char* want;
  } cases[] = {{4999, "stg0/M0001387.msg"}, {5000, "stg1/M0001388.msg"}, {255, "stg0/M00000FF.msg"},
               {1, "stg0/M0000001.msg"},    {123456789, "stg24691/M75BCD15.msg"},
               // Numbers a damaged table may hold that are no message id.
               {-5, "stg0/M0000000.msg"},   {1e20, "stg0/M0000000.msg"},
               {2.5, "stg0/M0000000.msg"},  {std::nan(""), "stg0/M0000000.msg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(CStore3MessageFile::RelativePath(c.id), c.want);
  }
}

// One cursor serves all the walks here, which also checks that First starts afresh after a
// finished walk and after a search that found nothing.
TEST_F(Store3Test, ReadsTheBoxesOfADomainWithTheirSideFiles) {
  EXPECT_EQ(m_reader.GetPath(), m_old);
  EXPECT_EQ(m_reader.GetControlPath(), m_old + "store3.ctl");
  auto cursor = m_reader.NewMailBoxCursor();
  std::vector<uint32_t> ids;
  for (auto box = cursor->First(kPrimaryDomain); box; box = cursor->Next(kPrimaryDomain)) ids.push_back(box->id);
  // Boxes of one domain have equal keys in the tag, so their order among themselves is not part of
  // the test.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{kAliceId, kListId, kGroupId, kAliasId, kLostAliasId, kShortcutId, kForwardId,
                                        kInfoId, kRobotId, kCarolId}));
  std::vector<uint32_t> system;
  for (auto box = cursor->First(""); box; box = cursor->Next("")) system.push_back(box->id);
  std::sort(system.begin(), system.end());
  EXPECT_EQ(system, (std::vector<uint32_t>{kPostmasterId, kSkippedSystemId, kSystemCarolId}));
  // A domain without boxes gives null, and the search for the other domain below must still work
  // after it.
  EXPECT_FALSE(cursor->First("nowhere.test"));

  auto bob = cursor->First(kOtherDomain);
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->id, kBobId);
  EXPECT_EQ(bob->GetAddress(), "bob@other.test");
  EXPECT_EQ(bob->GetDisplayText(kPrimaryDomain), "bob@other.test") << "no NAME";
  EXPECT_EQ(bob->password, "bobpw");
  EXPECT_EQ(bob->autoReplyFile.GetPath(), m_old + "MB1a.aut");
  EXPECT_EQ(bob->signatureFile.GetPath(), m_old + "MB1a.sig");
  // Starts with other text to prove that Read empties it for a missing file instead of leaving it
  // alone.
  std::string text = "stale";
  EXPECT_TRUE(bob->autoReplyFile.Read(text));
  EXPECT_EQ(text, "") << "a box without side files";

  for (auto box = cursor->First(kPrimaryDomain); box; box = cursor->Next(kPrimaryDomain)) {
    // The checks below run only for this box; that it is among the boxes at all was established by
    // the id list above.
    if (box->id != kAliceId) continue;
    EXPECT_EQ(box->GetBox(), "alice") << "lower case";
    EXPECT_EQ(box->name, "Alice Liddell");
    EXPECT_EQ(box->type, 300u);
    EXPECT_EQ(box->useAutoText, 1);
    EXPECT_EQ(box->autoSubject, "Away");
    EXPECT_EQ(box->useSignature, 1);
    EXPECT_TRUE(box->signatureFile.Read(text));
    EXPECT_EQ(text, "Alice\nBye");
  }
}

TEST_F(Store3Test, WalksMessagesInIdOrderWithRecipientsAndEnvelope) {
  auto cursor = m_reader.NewMessageCursor();
  std::vector<double> ids;
  // The id of the message in hand is what moves the walk on; the cursor itself stores no position.
  for (auto m = cursor->First(); m; m = cursor->Next(m->id)) {
    ids.push_back(m->id);
    if (m->id != kMessageAlice) continue;
    // The last CR LF pairs are the ones ReadEnvelope adds after the memo text.
    EXPECT_EQ(m->envelope, "From: sender@far.test\r\nTo: alice@example.test\r\nSubject: Hello Alice\r\n\r\n");
    EXPECT_EQ(m->from, "sender@far.test");
    ASSERT_EQ(m->recipients.size(), 2u);
    EXPECT_EQ(m->recipients[0].GetAddress(), "alice@example.test");
    EXPECT_EQ(m->recipients[0].boxId, kAliceId);
    EXPECT_EQ(m->recipients[0].wasRead, 1u);
    double want = 0;
    ASSERT_TRUE(platform::OleDateFromParts({2020, 1, 2, 3, 4, 5}, want));
    // The dates count in days, so 1e-6 is less than a tenth of a second and a wrong second would
    // show.
    EXPECT_NEAR(m->recipients[0].date, want, 1e-6);
    EXPECT_EQ(m->recipients[1].boxId, kBobId);
    ASSERT_TRUE(m->Open());
    std::string line;
    std::vector<std::string> lines;
    while (m->ReadLine(line)) lines.push_back(line);
    // ReadLine returns false for an error too, so the end of the loop alone does not prove that
    // the whole file was read.
    EXPECT_FALSE(m->HasReadError());
    EXPECT_EQ(lines, (std::vector<std::string>{"Dear Alice,", "the first message."}));
  }
  EXPECT_FALSE(cursor->Failed());
  // Compared without sorting, because ascending id order is what the cursor promises.
  EXPECT_EQ(ids, (std::vector<double>{kMessageAlice, kMessageLongLine, kMessageStg0, kMessageStg1, kMessageNoBox,
                                      kMessageNoFile}));
  // A walk can start behind any id, also after the same cursor has reached the end.
  auto longOne = cursor->Next(kMessageAlice);
  ASSERT_TRUE(longOne);
  // The stored date cannot be parsed, so the reader puts in the current time; anything within the
  // last day passes.
  EXPECT_GT(longOne->recipients[0].date, platform::OleDateNow() - 1) << "an unreadable date is now";
  ASSERT_TRUE(longOne->Open());
  std::string line;
  ASSERT_TRUE(longOne->ReadLine(line));
  EXPECT_EQ(line.size(), kLongLineLength);
  // The file holds this one line, so the next call must report the end and not an empty line.
  EXPECT_FALSE(longOne->ReadLine(line));
  auto missing = cursor->Next(kMessageNoBox);
  ASSERT_TRUE(missing);
  // A message whose file is missing still comes out of the tables, and the lack shows only when
  // the file is opened.
  EXPECT_FALSE(missing->Open());
}

TEST_F(Store3Test, ALastLineWithoutItsEndAndBareCarriageReturnsAreKept) {
  {
    std::ofstream out(m_old + "stg0/M0000001.msg", std::ios::binary | std::ios::trunc);
    // Covers four cases in one file: CR LF is removed, a CR inside a line stays, two LFs in a row
    // give an empty line, and the last line counts without an LF.
    out << "a\r\nb\rc\n\nlast";
  }
  auto cursor = m_reader.NewMessageCursor();
  auto message = cursor->First();
  ASSERT_TRUE(message);
  ASSERT_TRUE(message->Open());
  std::vector<std::string> lines;
  std::string line;
  while (message->ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b\rc", "", "last"}));
}

// The reader holds the old tables against writers for as long as it has
// them open, so damage in an index cannot be a writer's change met half
// way: it is reported at once, not after seconds of tries at every seek.
TEST_F(OldInstallationTest, OldTablesAreHeldAgainstWritersAndADamagedIndexIsReportedAtOnce) {
  {
    // The reader lives in its own block so that its tables are closed before the index is written
    // to below.
    CStore3 reader;
    reader.SetPath(m_old);
    ASSERT_TRUE(reader.Open(kStore3OpenMessages | kStore3OpenMailBoxes)) << reader.GetLastError();
    for (const char* table : {"Msgs3", "Hdrs3", "Recip3", "MsgBoxes3"}) {
      SCOPED_TRACE(table);
      {
        platform::File writer;
        // The writer denies nothing to others, so it is the reader's hold that must turn it away.
        EXPECT_FALSE(writer.Open(m_old + table + ".dbf", platform::FileAccess::ReadWrite,
                                 platform::FileShare::DenyNone, platform::FileCreate::OpenExisting));
      }
      platform::File other;
      // Succeeds because both sides only read, and each denies others nothing but writing.
      EXPECT_TRUE(other.Open(m_old + table + ".dbf", platform::FileAccess::Read, platform::FileShare::DenyWrite,
                             platform::FileCreate::OpenExisting))
          << "another reader is welcome: " << other.LastErrorText();
    }
  }
  // The last block of the recipients' index (the root of its one tag, made
  // last) damaged: each message's seek for its recipients meets it.
  const std::string index = m_old + "Recip3.cdx";
  const auto size = fs::file_size(index);
  ASSERT_GE(size, 3072u);
  {
    // Opened for input and output so that the file keeps its length and its other blocks; output
    // alone would empty it.
    std::fstream out(index, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size - 512));
    out << std::string(512, '\x5a');
  }
  CStore3 reader;
  reader.SetPath(m_old);
  // Opening still succeeds, because the damaged block is met only when a seek goes through the
  // index.
  ASSERT_TRUE(reader.Open(kStore3OpenMessages)) << reader.GetLastError();
  auto cursor = reader.NewMessageCursor();
  const auto start = std::chrono::steady_clock::now();
  int messages = 0;
  // The limit of ten ends the loop even if the damage is never reported; the checks after it then
  // fail instead of the test running on.
  for (auto m = cursor->First(); m && messages < 10; m = cursor->Next(m->id)) ++messages;
  EXPECT_TRUE(cursor->Failed());
  EXPECT_NE(reader.GetLastError().find("Recip3"), std::string::npos) << reader.GetLastError();
  // Four seconds leave room for a slow machine but not for seconds of retries at the seek.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(WholeFile, AFileHeldByAnotherProgramIsGivenUpSoon) {
  platform::TestFolder folder;
  folder.WriteFile("held.sig", "text");
  platform::File holder;
  // Denying everything to others makes each open attempt of Read fail while the file does exist,
  // so this takes the retry path and not the one for a missing file.
  ASSERT_TRUE(holder.Open(folder.Path("held.sig"), platform::FileAccess::ReadWrite, platform::FileShare::DenyAll,
                          platform::FileCreate::OpenExisting));
  CWholeFile file;
  file.SetPath(folder.Path("held.sig"));
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(file.Read(text));
  // The pauses add up to about 0.9 seconds, well below this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  holder.Close();
  // The same object succeeds once the file is free, which shows that a failed read is not
  // remembered as the content.
  EXPECT_TRUE(file.Read(text));
  EXPECT_EQ(text, "text");
}

}  // namespace

// store/table_stamp_test.cpp - the stamp of a clean stop: a start whose
// tables match it skips their full checks; no stamp, a file changed after
// it (its change time alone included), a mark another opening removed or an
// instance beside make the check run; a start takes the stamp away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "store/store_log.h"
#include "store/store_test_util.h"
#include "store/table_stamp.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}
void Capture(int, const char* text) { Logged().emplace_back(text); }

class TableStampTest : public StoreFixture {
 protected:
  void SetUp() override {
    ForgetTableStampForTest();
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    for (double id : {1.0, 2.0, 3.0}) AppendMessageRow(m_store.get(), id);
    m_store.reset();
  }
  void TearDown() override { ForgetTableStampForTest(); }

  std::string Stamp() const { return m_path + kTableStampFile; }
  std::string Mark() const { return m_path + kTableWriterFile; }

  // The first message row names another id than its key: the index
  // disagrees with the table, as only the full check finds.
  void Damage() const {
    std::fstream file(m_path + "Msgs4.dbf", std::ios::in | std::ios::out | std::ios::binary);
    char header[12] = {};
    file.read(header, sizeof header);
    const int headerLen = static_cast<unsigned char>(header[8]) | static_cast<unsigned char>(header[9]) << 8;
    file.seekp(headerLen + 1);
    const std::string other = "               " + std::to_string(90000 + ++m_damages);
    file.write(other.data(), static_cast<std::streamsize>(other.size()));
  }

  // A server's start and run: the stamp taken, the store written.
  void Start(bool alone = true) {
    std::string error;
    ASSERT_TRUE(TakeTableStamp(m_path, alone, &error)) << error;
    m_store = Open();
    ASSERT_TRUE(m_store);
    AppendMessageRow(m_store.get(), 10 + m_starts++);
  }
  bool CleanStop(bool alone = true) {
    m_store.reset();
    return WriteTableStamp(m_path, alone);
  }
  // The next start as a new process makes it: the folder under another
  // name (its files as they were), so each table's next opening is this
  // process's first; whether that opening found the index disagreeing
  // (and rebuilt it).
  bool NextStartFindsTheDamage(const std::string& name, bool alone = true) {
    ForgetTableStampForTest();
    const std::string to = m_folder.Root() + "/" + name + "/";
    fs::rename(m_path, to);
    m_path = to;
    std::string error;
    EXPECT_TRUE(TakeTableStamp(m_path, alone, &error)) << error;
    EXPECT_FALSE(platform::FileExists(Stamp())) << "a start takes the stamp away";
    Logged().clear();
    SetStoreLogFunction(Capture);
    StorePtr store = Open();
    EXPECT_TRUE(store && store->GetProvider()->OpenMsgs4());
    store.reset();
    SetStoreLogFunction(nullptr);
    for (const std::string& line : Logged()) {
      if (line.find("Msgs4 disagrees with its table") != std::string::npos) return true;
    }
    return false;
  }

  int m_starts = 0;
  mutable int m_damages = 0;
};

// Damage the check would find, made before the stop (so the stamp covers
// it) or after: a stamp that matches every file is trusted (the damage
// stays unseen, the proof the check was skipped); without one, or with a
// file changed after it, the check runs.
TEST_F(TableStampTest, AMatchingStampSkipsTheCheckAndAnyChangeMakesItRun) {
  enum class After { kNothing, kChangeTimeOnly, kBytes };
  struct Case {
    const char* name;
    bool stamped;
    bool damageBeforeStop;
    After after;
    bool found;
  };
  const Case cases[] = {
      {"nostamp", false, true, After::kNothing, true},
      {"matching", true, true, After::kNothing, false},
      {"ctime", true, true, After::kChangeTimeOnly, true},
      {"bytes", true, false, After::kBytes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.damageBeforeStop) Damage();
    if (c.stamped) {
      ASSERT_TRUE(CleanStop());
      ASSERT_TRUE(platform::FileExists(Stamp()));
    } else {
      m_store.reset();
    }
    if (c.after == After::kBytes) Damage();
    if (c.after == After::kChangeTimeOnly) {
      // The same modification time set again: only the change time moves.
      const std::string cdx = m_path + "Msgs4.cdx";
      fs::last_write_time(cdx, fs::last_write_time(cdx));
    }
    EXPECT_EQ(NextStartFindsTheDamage(c.name), c.found);
    // An index found disagreeing was rebuilt; the next case starts whole.
    m_store.reset();
  }
}

// No stamp is written when another process opened the store to write
// during the run (it removed the mark), when an instance ran beside, or
// when the stop was not alone.
TEST_F(TableStampTest, NoStampAfterAnotherWriterOrBesideAnotherInstance) {
  Start();
  ASSERT_TRUE(platform::FileExists(Mark()));
  ASSERT_TRUE(platform::RemoveFile(Mark()));  // what another program's opening does
  EXPECT_FALSE(CleanStop());
  EXPECT_FALSE(platform::FileExists(Stamp()));

  Start(false);
  EXPECT_FALSE(platform::FileExists(Mark()));
  EXPECT_FALSE(CleanStop());
  EXPECT_FALSE(platform::FileExists(Stamp()));

  Start();
  EXPECT_FALSE(CleanStop(false));
  EXPECT_FALSE(platform::FileExists(Stamp()));
  EXPECT_FALSE(platform::FileExists(Mark()));

  // A table another handle holds open to write as the server starts.
  StorePtr other = Open();
  ASSERT_TRUE(other && other->GetProvider()->OpenMsgs4());
  Start();
  other.reset();
  EXPECT_FALSE(CleanStop());
  EXPECT_FALSE(platform::FileExists(Stamp()));
}

// Another program that changes a table removes the stamp and the mark
// before its first change; one that only reads the store (a console that
// looks, or changes the store through the running server) leaves both; a
// start beside another instance trusts no stamp; a stamp that is not whole
// is not trusted.
TEST_F(TableStampTest, OtherWritersRemoveTheStampAndOnlyAWholeOneAloneIsTrusted) {
  Start();
  Damage();
  ASSERT_TRUE(CleanStop());
  ForgetTableStampForTest();  // this process is now another program
  {
    StorePtr store = Open();
    ASSERT_TRUE(store && store->GetProvider()->OpenStore4());
    EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", 2.0), 1);
  }
  EXPECT_TRUE(platform::FileExists(Stamp())) << "a reader leaves the stamp";
  EXPECT_FALSE(NextStartFindsTheDamage("reader")) << "and the next start trusts it";
  m_store.reset();

  Start();
  ASSERT_TRUE(platform::FileExists(Mark()));
  {
    ForgetTableStampForTest();  // another program beside the running server
    StorePtr store = Open();
    ASSERT_TRUE(store && store->GetProvider()->OpenMsgs4());
    EXPECT_TRUE(platform::FileExists(Mark())) << "a reader leaves the server's mark";
    AppendMessageRow(store.get(), 50);
    EXPECT_FALSE(platform::FileExists(Mark())) << "a writer removes it";
  }
  m_store.reset();

  Start();
  Damage();
  ASSERT_TRUE(CleanStop());
  ForgetTableStampForTest();
  {
    StorePtr store = Open();
    AppendMessageRow(store.get(), 51);
  }
  EXPECT_FALSE(platform::FileExists(Stamp())) << "a writer removes the stamp";
  EXPECT_TRUE(NextStartFindsTheDamage("writer"));
  m_store.reset();

  Start();
  Damage();
  ASSERT_TRUE(CleanStop());
  EXPECT_TRUE(NextStartFindsTheDamage("beside", false));
  m_store.reset();

  Start();
  Damage();
  ASSERT_TRUE(CleanStop());
  std::string text;
  std::string error;
  ASSERT_EQ(platform::ReadWholeFile(Stamp(), 1 << 16, text, error), platform::WholeFileRead::kRead);
  text.resize(text.size() / 2);  // cut short: the lines of some tables missing
  ASSERT_TRUE(platform::ReplaceFileContents(Stamp(), text, error)) << error;
  EXPECT_TRUE(NextStartFindsTheDamage("half"));
}

// The start's line on a whole stamp names the tables it vouches for and
// those changed since the stop, which are checked in full; when no table
// is as the stamp names it, it says so instead of vouching for any.
TEST_F(TableStampTest, TheStartSaysWhichTablesTheStampVouchesFor) {
  struct Case {
    const char* name;
    std::vector<std::string> touched;  // table files written again after the stop
    std::vector<std::string> want;
  };
  const std::vector<std::string> every = {"Store4.dbf", "Msgs4.dbf", "MsgsEnv4.dbf", "MsgBoxes4.dbf", "Folders4.dbf",
                                          "Domains.dbf"};
  const Case cases[] = {
      {"nothing changed", {}, {": Store4, Msgs4, MsgsEnv4, MsgBoxes4, Folders4, Domains as it names them"}},
      {"one table changed",
       {"MsgsEnv4.fpt"},
       {": Store4, Msgs4, MsgBoxes4, Folders4, Domains as it names them", "; MsgsEnv4 changed since, checked in full"}},
      {"every table changed", every, {", but none is as the stamp names it now"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetTableStampForTest();
    Start();
    ASSERT_TRUE(CleanStop());
    for (const std::string& name : c.touched) {
      std::fstream file(m_path + name, std::ios::in | std::ios::out | std::ios::binary);
      char first = 0;
      file.read(&first, 1);
      file.seekp(0);
      file.write(&first, 1);
    }
    ForgetTableStampForTest();
    Logged().clear();
    SetStoreLogFunction(Capture);
    std::string error;
    EXPECT_TRUE(TakeTableStamp(m_path, true, &error)) << error;
    SetStoreLogFunction(nullptr);
    std::string said;
    for (const std::string& line : Logged()) {
      if (line.find("The tables were stamped at the last clean stop") != std::string::npos) said = line;
    }
    for (const std::string& want : c.want) EXPECT_NE(said.find(want), std::string::npos) << said;
    if (c.touched.empty()) {
      EXPECT_EQ(said.find("changed since"), std::string::npos) << said;
    }
  }
}

}  // namespace

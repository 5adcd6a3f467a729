// store/table_header_test.cpp - a store table whose header is not its
// layout's, and a memo file whose header is damaged: one bit of every byte
// of each table's header (the file header, every field descriptor, the
// terminator) and of each memo file's header page flipped in turn. The
// listings (the store tool's commands, in this process, which only read)
// serve the store as it was or refuse naming the table; a start serves
// every message as it was (the header written back from the layout, the
// table as it was kept in Damaged/<time>/), or refuses naming the table
// and a repair then mends it; no row is ever blanked or cut, no message
// file goes. Rows that no longer fit the layout are named, not written
// over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "store/box_types.h"
#include "store/first_forms.h"
#include "store/store_env_test_util.h"
#include "store/store_recovery.h"
#include "store/tools/vaultry_store_messages.h"
#include "store/tools/vaultry_store_queue.h"
#include "tables/d4all.h"

namespace {

namespace fs = std::filesystem;

// What the listings show of the store: each command's status and output,
// its complaints, and what the provider could not read whole.
struct Listing {
  std::string shown;
  std::string faults;
  bool isWhole = true;
};

constexpr double kListingNow = 46000;  // a fixed "now" for the queue's ages
constexpr int kMessages = 3;

// The header length each table's layout gives it: 32, a descriptor of 32
// bytes for each field, the terminator.
std::size_t LayoutHeaderLength(StoreTable table) {
  std::size_t fields = 0;
  for (const FIELD4INFO* field = GetStoreTableLayout(table).fields; field->name != nullptr; ++field) ++fields;
  return 32 + 32 * fields + 1;
}

// What the store logged while a test listened.
std::vector<std::string>& TheLog() {
  static std::vector<std::string> lines;
  return lines;
}

const StoreTable kTables[] = {StoreTable::kStore4,    StoreTable::kMsgs4,    StoreTable::kMsgsEnv4,
                              StoreTable::kMsgBoxes4, StoreTable::kFolders4, StoreTable::kDomains};

// ann@example.test with a signature (a memo of her box row) and three
// messages in her Inbox whose envelopes carry a trace (a memo each), and a
// message waiting in the out-box; closed.
class TableHeaderTest : public AnnsStoreFixture {
 protected:
  void SetUp() override {
    AnnsStoreFixture::SetUp();
    if (HasFatalFailure()) return;
    m_at = m_path;
    m_baseline = List();
    ASSERT_TRUE(m_baseline.isWhole) << m_baseline.faults;
    ASSERT_NE(m_baseline.shown.find(std::to_string(kMessages) + " message(s)"), std::string::npos) << m_baseline.shown;
    m_served = Served();
    ASSERT_NE(m_served.find("trace 2"), std::string::npos) << m_served;
    for (const auto& entry : fs::directory_iterator(m_path)) {
      if (entry.is_regular_file()) m_pristine[entry.path().string()] = StoreFileBytes(entry.path().string());
    }
    ASSERT_FALSE(fs::exists(m_path + kFirstFormsFolder)) << "a sound store keeps no first form";
    for (const auto& entry : fs::recursive_directory_iterator(m_path)) {
      if (entry.path().parent_path().filename().string().rfind("stg", 0) == 0) ++m_messageFiles;
    }
    ASSERT_EQ(m_messageFiles, 2u * (kMessages + 1));
    // Thousands of starts and repairs: what they write is not waited for
    // on the disk (the power is not cut here).
    platform::SetSyncHookForTest([](const std::string&) { return -1; });
  }
  void TearDown() override { platform::SetSyncHookForTest({}); }

  static std::string TableFile(const std::string& folder, StoreTable table, const char* ext = "dbf") {
    return folder + GetStoreTableLayout(table).name + "." + ext;
  }

  // The listings of the store tool over a read-only opening, as the tool
  // runs them.
  Listing List() const {
    Listing listing;
    StoreRootHold store = OpenStoreRootReadOnly(m_at);
    if (!store) {
      listing.isWhole = false;
      listing.faults = "no store object";
      return listing;
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"envelopes", {"example.test", "ann"}}, {"box", {"example.test", "ann"}}, {"queue", {}}};
    for (const auto& [command, args] : commands) {
      std::ostringstream out, err;
      int rc = RunMessageCommand(store.get(), command, args, out, err);
      if (rc < 0) rc = RunQueueCommand(store.get(), command, args, out, err, kListingNow);
      listing.shown += command + " " + std::to_string(rc) + "\n" + out.str();
      listing.faults += err.str();
      if (rc != 0) listing.isWhole = false;
    }
    for (const std::string& fault : store->GetProvider()->UnreadTables()) {
      listing.faults += fault + "\n";
      listing.isWhole = false;
    }
    return listing;
  }

  // What a server serves of the store: ann's Inbox in the order of its
  // UIDs, each message's id, trace and text, her signature, and the
  // out-box's messages; "no box" and the like where it cannot.
  std::string Served() const {
    StoreRootHold store = OpenStoreRoot(m_at);
    if (!store) return "no store object";
    std::string shown;
    Held<CMessageBox> ann(store.get(), store->FindBox("ann", "example.test"));
    if (!ann) return "no box ann";
    shown += "signature " + ann->GetSignatureTemplate() + "\n";
    Held<CMessageFolder> inbox(store.get(), ann->FindFolder("Inbox"));
    if (!inbox) return shown + "no Inbox";
    Held<CMessageEnvelope> envelope(store.get(), inbox->GetFirstEnvelope());
    for (int n = 0; envelope && n < 100; ++n) {
      Held<CMessage> message(store.get(), store->FindMessage(envelope->GetMessageID()));
      shown += "message " + std::to_string(static_cast<long>(envelope->GetMessageID())) + " uid " +
               std::to_string(envelope->GetFolderUID()) + " " + envelope->GetExtraHeader() + " " +
               (message ? message->Header().GetFilePath().substr(m_at.size()) : std::string("no message row")) + "\n";
      if (!inbox->GetNextEnvelope(envelope.get())) break;
    }
    Held<CMessageBox> out(store.get(), store->GetOutBox());
    if (!out) return shown + "no out-box";
    long queued = 0;
    Held<CMessageEnvelope> waiting(store.get(), out->GetFirstEnvelope());
    for (; waiting && queued < 100; ++queued) {
      if (!out->GetNextEnvelope(waiting.get())) {
        ++queued;
        break;
      }
    }
    return shown + "queued " + std::to_string(queued) + "\n";
  }

  StoreRecoveryOutcome Recover(StoreRecoveryRun::Caller caller) {
    StoreRootHold store = OpenStoreRoot(m_at);
    EXPECT_TRUE(store);
    if (!store) return {};
    StoreRecoveryRun run;
    run.caller = caller;
    run.alone = true;
    run.say = [this](bool ok, const std::string& line) { m_said += (ok ? "" : "! ") + line + "\n"; };
    return RecoverStore(*store, run);
  }

  // The copies of `name` the store kept in Damaged/<time>/.
  std::vector<std::string> FirstFormsOf(const std::string& name) const {
    std::vector<std::string> kept;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(m_at + kFirstFormsFolder, error)) {
      if (entry.is_regular_file() && entry.path().filename() == name) kept.push_back(StoreFileBytes(entry.path()));
    }
    return kept;
  }

  // A copy of the store as it was in a folder of its own (m_at): each case
  // is a store no process of the test opened yet, as a server's start
  // finds it.
  void NewCase() {
    if (m_at != m_path) fs::remove_all(m_at);
    m_at = m_folder.Root() + "/case" + std::to_string(++m_cases) + "/";
    fs::copy(m_path, m_at, fs::copy_options::recursive);
  }
  // The file `name` of the pristine store (its bytes) and of the case.
  const std::string& Pristine(const std::string& name) const { return m_pristine.at(m_path + name); }
  std::string At(const std::string& name) const { return m_at + name; }

  // Bytes of the file `name` xor their bits: the listings serve the store as it was
  // or refuse naming the table; the start serves every message as it was,
  // or refuses naming the table and a repair mends it (never advising
  // itself); no row of any table changes, no message file goes; a table
  // file the store wrote is kept as it was damaged.
  void FlipAndServe(const std::string& name, const std::vector<std::pair<std::size_t, uint8_t>>& flips) {
    NewCase();
    const std::string file = At(name);
    const std::string named = name;
    const std::string original = Pristine(name);
    std::string damaged = original;
    for (const auto& [at, bit] : flips) damaged[at] = static_cast<char>(damaged[at] ^ bit);
    PutStoreFileBytes(file, damaged);
    m_said.clear();
    const Listing listing = List();
    if (listing.isWhole) {
      EXPECT_EQ(listing.shown, m_baseline.shown);
    } else {
      EXPECT_NE(listing.faults.find(named), std::string::npos) << listing.faults;
    }
    const StoreRecoveryOutcome start = Recover(StoreRecoveryRun::Caller::kStart);
    if (!start.whole) {
      EXPECT_NE(start.fault.find(named), std::string::npos) << start.fault;
      const StoreRecoveryOutcome repaired = Recover(StoreRecoveryRun::Caller::kRepair);
      EXPECT_TRUE(repaired.whole) << start.fault << "\n" << repaired.fault << "\n" << m_said;
      EXPECT_EQ(m_said.find("run vaultry-store"), std::string::npos) << m_said;
      EXPECT_EQ(repaired.fault.find("run vaultry-store"), std::string::npos) << repaired.fault;
    }
    EXPECT_EQ(Served(), m_served) << m_said;
    for (StoreTable table : kTables) {
      const std::string dbf = TableFile("", table);
      const std::size_t rows = LayoutHeaderLength(table);
      EXPECT_EQ(StoreFileBytes(At(dbf)).substr(rows), Pristine(dbf).substr(rows)) << dbf << ": its rows as they were";
    }
    if (StoreFileBytes(file) != damaged) {
      const std::vector<std::string> kept = FirstFormsOf(fs::path(file).filename().string());
      EXPECT_NE(std::find(kept.begin(), kept.end(), damaged), kept.end()) << "the first form kept in Damaged/";
    }
    std::size_t messageFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_at)) {
      if (entry.path().parent_path().filename().string().rfind("stg", 0) == 0) ++messageFiles;
    }
    EXPECT_EQ(messageFiles, m_messageFiles) << "no message file goes";
  }

  Listing m_baseline;
  std::string m_served;
  std::map<std::string, std::string> m_pristine;
  std::size_t m_messageFiles = 0;
  std::string m_said;
  std::string m_at = m_path;  // the store a case works on
  int m_cases = 0;

 private:
  void Fill() override {
    Held<CMessageDomain> domain(m_store.get(), AddDomain("example.test"));
    ASSERT_TRUE(domain);
    Held<CMessageBox> ann(m_store.get(), m_store->NewBox(kBoxTypeUser));
    ASSERT_TRUE(ann);
    ann->SetBox("ann");
    ann->SetName("Ann");
    ann->SetSignatureTemplate("-- \r\nann\r\n");
    ASSERT_EQ(domain->AddBox(ann.get(), false), 1);
    Held<CMessageFolder> inbox(m_store.get(), ann->FindFolder("Inbox"));
    ASSERT_TRUE(inbox);
    for (int i = 0; i < kMessages; ++i) {
      const double id = StoreMessage(m_store.get(), "message " + std::to_string(i));
      Held<CMessageEnvelope> envelope(m_store.get(), inbox->NewEnvelope());
      envelope->SetMessageID(id);
      envelope->SetBox("ann");
      envelope->SetDomainName("example.test");
      envelope->SetExtraHeader("X-Trace: trace " + std::to_string(i) + "\r\n");
      ASSERT_EQ(inbox->AddEnvelope(envelope.get()), 1);
    }
    const double queued = StoreMessage(m_store.get(), "queued");
    Held<CMessageEnvelope> out(m_store.get(), AddEnvelope(m_outBox, queued, "bob", "far.test"));
    ASSERT_TRUE(out);
  }
};

// The bit of a byte its place picks: the flips reach every bit of every
// word.
uint8_t BitAt(std::size_t at) { return static_cast<uint8_t>(1u << (at % 8)); }

// Whether the engine reads the header byte `at` of a table of `fields`
// fields (or the layout fixes it): the version, the count, the header
// length and record width, the table flags, each descriptor's bytes 0 to
// 18 and the terminator. The date, the reserved words and the
// descriptors' counters no engine of ours reads.
bool IsHeaderByteRead(std::size_t at, std::size_t fields) {
  if (at < 32) return at == 0 || (at >= 4 && at <= 11) || at == 28;
  return at >= 32 + 32 * fields || (at - 32) % 32 <= 18;
}

// One bit of each byte of a table's header flipped in turn, each byte the
// engine reads in a case of its own, and the bytes it never reads all in
// one case (nothing reads them, so they change nothing together).
class HeaderFlipTest : public TableHeaderTest, public ::testing::WithParamInterface<StoreTable> {};

TEST_P(HeaderFlipTest, EveryHeaderByteFlippedServesEveryMessageAndBlanksNoRow) {
  const StoreTable table = GetParam();
  const std::string name = TableFile("", table);
  const std::size_t fields = (LayoutHeaderLength(table) - 33) / 32;
  std::vector<std::pair<std::size_t, uint8_t>> unread;
  for (std::size_t at = 0; at < LayoutHeaderLength(table); ++at) {
    if (!IsHeaderByteRead(at, fields)) {
      unread.emplace_back(at, BitAt(at));
      continue;
    }
    SCOPED_TRACE(name + " byte " + std::to_string(at) + " xor " + std::to_string(BitAt(at)));
    FlipAndServe(name, {{at, BitAt(at)}});
    if (HasFatalFailure()) return;
  }
  SCOPED_TRACE(name + ": the " + std::to_string(unread.size()) + " bytes no engine of ours reads");
  FlipAndServe(name, unread);
}

INSTANTIATE_TEST_SUITE_P(EachTable, HeaderFlipTest, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<StoreTable>& info) {
                           return std::string(GetStoreTableLayout(info.param).name);
                         });

// One bit of each byte of a memo file's 512-byte header page flipped: the
// next free block (one pointing back into the entries is named and set
// past the end) and the block size (one under which the entries no longer
// read is named, and repair finds the size they read with again) in turn,
// and the 504 bytes after them, which no engine of ours reads, in one case.
class MemoHeaderFlipTest : public TableHeaderTest, public ::testing::WithParamInterface<StoreTable> {};

TEST_P(MemoHeaderFlipTest, EveryMemoHeaderByteFlippedServesEveryMemo) {
  const StoreTable table = GetParam();
  const std::string name = TableFile("", table, "fpt");
  constexpr std::size_t kRead = 8;
  for (std::size_t at = 0; at < kRead; ++at) {
    SCOPED_TRACE(name + " byte " + std::to_string(at) + " xor " + std::to_string(BitAt(at)));
    FlipAndServe(name, {{at, BitAt(at)}});
    if (HasFatalFailure()) return;
  }
  std::vector<std::pair<std::size_t, uint8_t>> unread;
  for (std::size_t at = kRead; at < kMemo4HeaderSize; ++at) unread.emplace_back(at, BitAt(at));
  SCOPED_TRACE(name + ": the bytes after its block size");
  FlipAndServe(name, unread);
}

INSTANTIATE_TEST_SUITE_P(EachMemoFile, MemoHeaderFlipTest, ::testing::Values(StoreTable::kMsgsEnv4, StoreTable::kMsgBoxes4),
                         [](const ::testing::TestParamInfo<StoreTable>& info) {
                           return std::string(GetStoreTableLayout(info.param).name);
                         });

// The damages met on stores in use, each a word the layout fixes (or the
// count the file's length gives) changed by one bit: the start serves
// every message as it was and logs what it wrote back; the table as it
// was is in Damaged/<time>/ and the record of lost rows names it.
TEST_F(TableHeaderTest, TheHeaderFaultsMetInUseAreWrittenBackAtTheStart) {
  const struct {
    const char* label;
    StoreTable table;
    std::size_t at;
    uint8_t bit;  // 0: the count's highest bit set
    const char* said;
  } cases[] = {
      {"MsgsEnv4's header length 545 made 673", StoreTable::kMsgsEnv4, 8, 0x80,
       "its header length is 673 where its definition's is 545"},
      {"MsgBoxes4's header length 449 made 465", StoreTable::kMsgBoxes4, 8, 0x10,
       "its header length is 465 where its definition's is 449"},
      {"MsgsEnv4's record count lowered (its highest bit)", StoreTable::kMsgsEnv4, 4, 0, "its record count "},
      {"MsgBoxes4's record count lowered (its highest bit)", StoreTable::kMsgBoxes4, 4, 0, "its record count "},
      {"Domains' record count zeroed", StoreTable::kDomains, 4, 0x01, "its record count 0 set to the 1 rows"},
      {"Msgs4's MSGID nullable", StoreTable::kMsgs4, 32 + 18, 0x02,
       "its field MSGID has the flags 0x02 where its definition has 0x00"},
      {"Folders4's ID nullable", StoreTable::kFolders4, 32 + 32 + 18, 0x02, "its field ID has the flags 0x02"},
      {"Store4's table flags: a production index", StoreTable::kStore4, 28, 0x01,
       "its table flags are 0x01 where its definition has 0x00"},
      {"MsgsEnv4's record width", StoreTable::kMsgsEnv4, 11, 0x01, "its record width is"},
      {"Folders4's terminator", StoreTable::kFolders4, 32 + 6 * 32, 0x02, "its field descriptors do not end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = TableFile("", c.table);
    uint8_t bit = c.bit;
    const auto count = static_cast<uint8_t>(Pristine(name)[4]);
    for (uint8_t b = 0x80; bit == 0 && b != 0; b = static_cast<uint8_t>(b >> 1)) {
      if ((count & b) != 0) bit = b;
    }
    ASSERT_NE(bit, 0);
    SetStoreLogFunction([](int, const char* text) { TheLog().emplace_back(text); });
    TheLog().clear();
    FlipAndServe(name, {{c.at, bit}});
    SetStoreLogFunction(nullptr);
    std::string log;
    for (const std::string& line : TheLog()) log += line + "\n";
    EXPECT_NE(log.find(name + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_NE(log.find("as they were before"), std::string::npos) << log;
    EXPECT_NE(StoreFileBytes(At(kLostRowsFile)).find(name + " as it was before"), std::string::npos);
    EXPECT_EQ(StoreFileBytes(At(name)).substr(4, 28), Pristine(name).substr(4, 28));
    if (HasFatalFailure()) return;
  }
}

// A row width and a field's width changed together (the rows themselves
// still the layout's) is written back at the start; a table whose rows do
// not fit its layout (a field narrower in the rows themselves: another
// layout's table) is named and left: the start refuses, repair says it
// cannot write the header back and to restore the table, and writes
// nothing.
TEST_F(TableHeaderTest, AHeaderIsWrittenBackOnlyWhereTheRowsFitTheLayout) {
  const std::string name = TableFile("", StoreTable::kFolders4);
  NewCase();
  std::string bytes = StoreFileBytes(At(name));
  const std::size_t nameWidth = 32 + 32 * 2 + 16;  // NAME, C 64
  ASSERT_EQ(static_cast<unsigned char>(bytes[nameWidth]), 64);
  bytes[nameWidth] = 63;
  const unsigned width = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  bytes[10] = static_cast<char>((width - 1) & 0xFF);
  bytes[11] = static_cast<char>((width - 1) >> 8);
  PutStoreFileBytes(At(name), bytes);
  ASSERT_TRUE(Recover(StoreRecoveryRun::Caller::kStart).whole) << m_said;
  EXPECT_EQ(StoreFileBytes(At(name)), Pristine(name));
  EXPECT_EQ(Served(), m_served);

  // The rows themselves one byte narrower (NAME's first byte gone).
  NewCase();
  const std::size_t headerLen = LayoutHeaderLength(StoreTable::kFolders4);
  std::string narrow = bytes.substr(0, headerLen);
  const std::string& rows = Pristine(name);
  for (std::size_t at = headerLen; at + width <= rows.size(); at += width) {
    narrow += rows.substr(at, 1 + 40) + rows.substr(at + 1 + 41, width - 1 - 41);
  }
  narrow += '\x1A';
  PutStoreFileBytes(At(name), narrow);
  const StoreRecoveryOutcome start = Recover(StoreRecoveryRun::Caller::kStart);
  ASSERT_FALSE(start.whole);
  EXPECT_NE(start.fault.find("Folders4.dbf: its record width is"), std::string::npos) << start.fault;
  EXPECT_NE(start.fault.find("restore"), std::string::npos) << start.fault;
  m_said.clear();
  const StoreRecoveryOutcome repaired = Recover(StoreRecoveryRun::Caller::kRepair);
  EXPECT_FALSE(repaired.whole);
  EXPECT_NE(m_said.find("! " + At(name) + ": its record width is"), std::string::npos) << m_said;
  EXPECT_NE(m_said.find("it cannot be written back from its definition"), std::string::npos) << m_said;
  EXPECT_NE(m_said.find("restore it from a backup"), std::string::npos) << m_said;
  EXPECT_EQ(m_said.find("run vaultry-store"), std::string::npos) << m_said;
  EXPECT_EQ(StoreFileBytes(At(name)), narrow) << "nothing written";
}

}  // namespace

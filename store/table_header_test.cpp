// store/table_header_test.cpp - a store table whose header's field
// descriptors are not its layout's: every byte of every descriptor of each
// table flipped in turn, the listings (the store tool's commands, in this
// process) and a start either refuse the table naming its file and the
// field or serve it whole, and repair writes the descriptors back; a
// header whose rows no longer fit the layout, which repair says it cannot
// mend.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "store/box_types.h"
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

class TableHeaderTest : public AnnsStoreFixture {
 protected:
  static std::string TableFile(const std::string& folder, StoreTable table, const char* ext = "dbf") {
    return folder + GetStoreTableLayout(table).name + "." + ext;
  }

  // The listings of the store tool over a read-only opening, as the tool
  // runs them.
  Listing List() const {
    Listing listing;
    StoreRootHold store = OpenStoreRootReadOnly(m_path);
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

  // A start's opening of every table (the road's step that refuses a
  // store), after a repair of `repaired` when asked: whole, or the fault.
  bool Start(std::string* fault, const StoreTable* repaired = nullptr) {
    StoreRootHold store = OpenStoreRoot(m_path);
    EXPECT_TRUE(store);
    if (!store) return false;
    CStorageProvider* provider = store->GetProvider();
    if (repaired != nullptr) {
      static_cast<void>(provider->RepairTable(*repaired, [this](bool ok, const std::string& line) {
        m_said += (ok ? "" : "! ") + line + "\n";
      }));
    }
    return provider->OpenStoreTables(true, fault) == 1;
  }

  StoreRecoveryOutcome Recover(StoreRecoveryRun::Caller caller) {
    StoreRootHold store = OpenStoreRoot(m_path);
    EXPECT_TRUE(store);
    if (!store) return {};
    StoreRecoveryRun run;
    run.caller = caller;
    run.alone = true;
    run.say = [this](bool ok, const std::string& line) { m_said += (ok ? "" : "! ") + line + "\n"; };
    return RecoverStore(*store, run);
  }

  std::string m_said;
};

// Each byte of each field descriptor of a table flipped (its lowest
// bit: "WASREAD" becomes "W@SREAD", a type N becomes O, a width 20 becomes
// 21): the listings and a start refuse the table, naming its file and the
// field, or serve it whole; what they refuse, repair writes back to the
// layout's descriptors and the store serves whole again.
class DescriptorFlipTest : public TableHeaderTest, public ::testing::WithParamInterface<StoreTable> {};

TEST_P(DescriptorFlipTest, EveryDescriptorByteFlippedIsRefusedByNameOrServedWholeAndRepaired) {
  const Listing baseline = List();
  ASSERT_TRUE(baseline.isWhole) << baseline.faults;
  ASSERT_NE(baseline.shown.find("3 message(s)"), std::string::npos) << baseline.shown;
  // The store's files as they are, each with the time of its last write:
  // only a file written since is put back.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> pristine;
  for (const auto& entry : fs::directory_iterator(m_path)) {
    if (entry.is_regular_file()) {
      pristine[entry.path().string()] = {StoreFileBytes(entry.path().string()), entry.last_write_time()};
    }
  }
  int refused = 0;
  int served = 0;
  {
    const StoreTable table = GetParam();
    const StoreTableLayout& layout = GetStoreTableLayout(table);
    const std::string dbf = TableFile(m_path, table);
    const std::string original = pristine.at(dbf).first;
    for (int field = 0; layout.fields[field].name != nullptr; ++field) {
      for (int byte = 0; byte < 32; ++byte) {
        const std::size_t at = 32 + 32 * static_cast<std::size_t>(field) + static_cast<std::size_t>(byte);
        const std::string where = dbf + " field " + layout.fields[field].name + " byte " + std::to_string(byte);
        SCOPED_TRACE(where);
        std::string damaged = original;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        PutStoreFileBytes(dbf, damaged);
        m_said.clear();
        const Listing listing = List();
        std::string fault;
        const bool isWhole = Start(&fault);
        ASSERT_EQ(listing.isWhole, isWhole) << listing.faults << fault;
        if (isWhole) {
          ++served;
          EXPECT_EQ(listing.shown, baseline.shown);
        } else {
          ++refused;
          const std::string name = std::string(layout.name) + ".dbf";
          for (const std::string& said : {listing.faults, fault}) {
            EXPECT_NE(said.find(name), std::string::npos) << said;
            EXPECT_NE(said.find(layout.fields[field].name), std::string::npos) << said;
          }
          EXPECT_NE(fault.find("repair"), std::string::npos) << fault;
          EXPECT_TRUE(Start(&fault, &table)) << fault << "\n" << m_said;
          EXPECT_NE(m_said.find("written back from its definition"), std::string::npos) << m_said;
          const std::string mended = StoreFileBytes(dbf);
          const std::size_t descriptors = 32 * static_cast<std::size_t>(field + 1);
          EXPECT_EQ(mended.substr(32, descriptors), original.substr(32, descriptors));
          EXPECT_EQ(List().shown, baseline.shown);
        }
        // Back to the store as it was: its files, and none besides.
        for (const auto& entry : fs::directory_iterator(m_path)) {
          if (entry.is_regular_file() && pristine.count(entry.path().string()) == 0) fs::remove(entry.path());
        }
        for (auto& [path, file] : pristine) {
          std::error_code error;
          if (fs::file_size(path, error) == file.first.size() && fs::last_write_time(path, error) == file.second) {
            continue;
          }
          PutStoreFileBytes(path, file.first);
          file.second = fs::last_write_time(path, error);
        }
        if (HasFatalFailure()) return;
      }
    }
  }
  // Names, types, widths and decimals; the rest (flags, displacements,
  // counters, bytes after a name's end) the engine never holds against the
  // layout.
  EXPECT_GT(refused, 0);
  EXPECT_GT(served, 0);
}

INSTANTIATE_TEST_SUITE_P(EachTable, DescriptorFlipTest,
                         ::testing::Values(StoreTable::kStore4, StoreTable::kMsgs4, StoreTable::kMsgsEnv4,
                                           StoreTable::kMsgBoxes4, StoreTable::kFolders4, StoreTable::kDomains),
                         [](const ::testing::TestParamInfo<StoreTable>& info) {
                           return std::string(GetStoreTableLayout(info.param).name);
                         });

// A header whose rows were made narrower with one field (a width and the
// row width changed together) opens, and is refused by its field; repair
// cannot write the layout's descriptors back (the rows would be misread)
// and says so, and the start still refuses it.
TEST_F(TableHeaderTest, RepairSaysWhatItCannotMendWhenTheRowsNoLongerFit) {
  const std::string dbf = TableFile(m_path, StoreTable::kFolders4);
  std::string bytes = StoreFileBytes(dbf);
  const std::size_t nameWidth = 32 + 32 * 2 + 16;  // NAME, C 64
  ASSERT_EQ(static_cast<unsigned char>(bytes[nameWidth]), 64);
  bytes[nameWidth] = 63;
  const unsigned width = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  bytes[10] = static_cast<char>((width - 1) & 0xFF);
  bytes[11] = static_cast<char>((width - 1) >> 8);
  PutStoreFileBytes(dbf, bytes);
  const StoreRecoveryOutcome start = Recover(StoreRecoveryRun::Caller::kStart);
  ASSERT_FALSE(start.whole);
  EXPECT_NE(start.fault.find("Folders4.dbf: its field NAME is C 63"), std::string::npos) << start.fault;
  EXPECT_NE(start.fault.find("repair"), std::string::npos) << start.fault;
  const StoreRecoveryOutcome repaired = Recover(StoreRecoveryRun::Caller::kRepair);
  EXPECT_FALSE(repaired.whole);
  EXPECT_NE(m_said.find("! " + dbf + ": its field NAME is C 63"), std::string::npos) << m_said;
  EXPECT_NE(m_said.find("cannot be written back: restore it from a backup"), std::string::npos) << m_said;
  EXPECT_EQ(StoreFileBytes(dbf), bytes) << "nothing written";
}

}  // namespace

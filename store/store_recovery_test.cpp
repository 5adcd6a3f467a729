// store/store_recovery_test.cpp - the recovery road on stores whose tables
// lost rows: no message deleted, a home for what lost its row, the sweep's
// two removals, the walk over the files, a read-only opening that writes
// nothing, a pack's leftovers, a zero tail repaired, an index with room
// nothing holds made anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <chrono>
#include <map>
#include <set>
#include <random>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/commit_record.h"
#include "store/group_sync.h"
#include "store/message_folder.h"
#include "store/store_commit.h"
#include "store/store_env_test_util.h"
#include "store/store_log.h"
#include "store/store_recovery.h"
#include "store/table_stamp.h"
#include "tables/cdx_check.h"
#include "tables/d4all.h"
#include "tables/index4.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of a folder tree with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadAll(entry.path().string());
  }
  return files;
}

struct TableShape {
  uint32_t count = 0;
  uint16_t headerLen = 0;
  uint16_t width = 0;
};

TableShape ShapeOf(const std::string& dbf) {
  const std::string bytes = ReadAll(dbf);
  TableShape shape;
  std::memcpy(&shape.count, bytes.data() + 4, 4);
  std::memcpy(&shape.headerLen, bytes.data() + 8, 2);
  std::memcpy(&shape.width, bytes.data() + 10, 2);
  return shape;
}

class RecoveryTest : public EnvelopeFixture {
 protected:
  void SetUp() override {
    EnvelopeFixture::SetUp();
    if (HasFatalFailure()) return;
    m_store->ReleaseBox(m_inBox);
    m_store->ReleaseBox(m_outBox);
    m_inBox = m_outBox = nullptr;
    Held<CMessageDomain> domain(m_store.get(), AddDomain("example.test"));
    ASSERT_TRUE(domain);
    Held<CMessageBox> ann(m_store.get(), AddBox(domain.get(), "ann", kBoxTypeUser));
    ASSERT_TRUE(ann);
    m_ann = ann->GetID();
  }
  void TearDown() override {}

  // Messages each with an envelope in ann's Inbox (or the folder); their ids.
  std::vector<double> Deliver(CMessageStore* store, int count, const std::string& folderName = "Inbox") {
    std::vector<double> ids;
    Held<CMessageBox> ann(store, store->FindBox("ann", "example.test"));
    Held<CMessageFolder> folder(store, ann ? ann->FindFolder(folderName) : nullptr);
    EXPECT_TRUE(folder);
    if (!folder) return ids;
    for (int i = 0; i < count; ++i) {
      const double id = StoreMessage(store, "message " + std::to_string(i));
      Held<CMessageEnvelope> envelope(store, AddEnvelope(folder.get(), id, "ann", "example.test"));
      EXPECT_TRUE(envelope);
      ids.push_back(id);
    }
    return ids;
  }

  // A case's copy of the store in `made`, in a folder of its own, which the
  // test works on from then on (m_path): its path.
  std::string CaseCopy(const std::string& made, const std::string& name) {
    const std::string path = m_folder.Root() + "/" + name + "/";
    fs::copy(made, path, fs::copy_options::recursive);
    m_path = path;
    return path;
  }

  // The store as the files hold it now, copied to a folder of its own, so
  // that every table's next opening is this process's first of it.
  std::string Copy(const std::string& name) {
    m_store.reset();
    const std::string to = m_folder.Root() + "/" + name + "/";
    fs::copy(m_path, to, fs::copy_options::recursive);
    m_path = to;
    return to;
  }

  StoreRecoveryOutcome Recover(CMessageStore* store, StoreRecoveryRun::Caller caller = StoreRecoveryRun::Caller::kStart) {
    StoreRecoveryRun run;
    run.caller = caller;
    run.alone = true;
    run.say = [this](bool, const std::string& line) {
      m_said.push_back(line);
      if (std::getenv("RECOVERY_TEST_SAY") != nullptr) std::fprintf(stderr, "said: %s\n", line.c_str());
    };
    return RecoverStore(*store, run);
  }
  bool Said(const std::string& text) const {
    for (const std::string& line : m_said) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The folder of ann's box (or the postmaster's) of that name.
  double FolderId(CMessageStore* store, const std::string& boxName, const std::string& name) {
    Held<CMessageBox> box(store, store->FindBox(boxName, "example.test"));
    Held<CMessageFolder> folder(store, box ? box->FindFolder(name) : nullptr);
    return folder ? folder->GetID() : 0;
  }
  // Deletes the row of the table whose field holds the value; with `lose`
  // its fields are blanked first: the row is lost, naming nothing any more
  // (as a row taken out).
  static void DeleteRow(CMessageStore* store, StoreTable table, const char* field, double value, bool lose = false) {
    CStorageProvider* p = store->GetProvider();
    ASSERT_TRUE(p->OpenTable(table));
    DATA4* data = p->Table(table);
    d4tagSelect(data, nullptr);
    FIELD4* f = d4field(data, field);
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      if (d4deleted(data) == 0 && f4double(f) == value) {
        if (lose) {
          ASSERT_EQ(d4blank(data), 0);
        }
        ASSERT_EQ(d4delete(data), 0);
        ASSERT_EQ(d4flush(data), 0);
        d4unlock(data);
        return;
      }
    }
    FAIL() << "no row of " << field << " " << value;
  }
  // Whether the store folder's Damaged/ holds the table file as `bytes`.
  static bool IsKeptAside(const std::string& storeFolder, const std::string& file, const std::string& bytes) {
    bool kept = false;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(storeFolder + "Damaged", error)) {
      kept = kept || (entry.path().filename() == fs::path(file).filename() && ReadAll(entry.path().string()) == bytes);
    }
    return kept;
  }
  // The id of the domain of the name, 0 when there is none.
  double DomainIdNamed(const std::string& name) {
    Held<CMessageDomain> domain(m_store.get(), m_store->FindDomain(name));
    return domain ? domain->GetID() : 0;
  }
  int Envelopes(CMessageStore* store, double messageId) {
    return CountRows(store, StoreTable::kMsgsEnv4, "MSGID", messageId);
  }
  // Overwrites bytes of a file at an offset.
  static void Overwrite(const std::string& path, uint64_t at, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
  }
  // Row n (from 1) of a table file, as bytes.
  static std::string RowBytes(const std::string& dbf, long row) {
    const TableShape shape = ShapeOf(dbf);
    return ReadAll(dbf).substr(shape.headerLen + static_cast<std::size_t>(row - 1) * shape.width, shape.width);
  }
  // Every message of `ids` has its files, its row and an envelope.
  void ExpectEveryMessageKept(CMessageStore* store, const std::vector<double>& ids) {
    for (double id : ids) {
      EXPECT_TRUE(platform::FileExists(MessagePath(id, ".msg"))) << FormatHexID(id);
      EXPECT_EQ(CountRows(store, StoreTable::kMsgs4, "MSGID", id), 1) << FormatHexID(id);
      EXPECT_GE(Envelopes(store, id), 1) << FormatHexID(id);
    }
  }

  // Three starts and a repair on the store at m_path, each whole and
  // keeping every message of `ids` (ExpectEveryMessageKept); `served`, when
  // given, looks at each start's store besides.
  void StartThriceAndRepair(const std::vector<double>& ids,
                            const std::function<void(CMessageStore*)>& served = {}) {
    for (int start = 1; start <= 4; ++start) {
      SCOPED_TRACE(start <= 3 ? "start " + std::to_string(start) : std::string("repair"));
      StorePtr store = Open();
      const StoreRecoveryOutcome outcome =
          Recover(store.get(), start <= 3 ? StoreRecoveryRun::Caller::kStart : StoreRecoveryRun::Caller::kRepair);
      ASSERT_TRUE(outcome.whole) << outcome.fault;
      ExpectEveryMessageKept(store.get(), ids);
      if (served && start <= 3) served(store.get());
    }
  }

  // A record of losses past the size such a record is read up to, in the
  // store folder; its bytes.
  static std::string WriteOversizedRecord(const std::string& path) {
    const std::string oversized((1 << 20) + 10, 'x');
    std::ofstream(path + kLostRowsFile) << oversized;
    return oversized;
  }
  // The record begun anew in place of the oversized one (kept aside as it
  // was), its first line saying why, `loss` on a line after it.
  static void ExpectRecordBegunAnew(const std::string& path, const std::string& oversized, const std::string& loss) {
    const std::string record = ReadAll(path + kLostRowsFile);
    EXPECT_EQ(record.rfind("LostRows.log could not be read (it holds more than the 1 MiB such a record is read up to; "
                           "kept as LostRows.log.damaged); messages below ",
                           0),
              0u)
        << record;
    EXPECT_NE(record.find("\n" + loss + "; messages below"), std::string::npos) << record;
    EXPECT_EQ(ReadAll(path + "LostRows.log.damaged"), oversized);
  }

  // The records of commits under way in a store folder.
  static std::vector<std::string> CommitRecordsIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kCommitRecordPrefix, 0) == 0) found.push_back(entry.path().string());
    }
    return found;
  }
  // The records lost (a copy of the store taken without them).
  static void ForgetCommitRecords(const std::string& folder) {
    for (const std::string& path : CommitRecordsIn(folder)) ASSERT_TRUE(platform::RemoveFile(path));
  }

  double m_ann = 0;
  std::vector<std::string> m_said;
};

constexpr const char* kNoLiveEnvelope = " has no live envelope, and no record of a commit or deletion under way names it";

// Envelope rows lost (the table cut inside a row): no message goes, each
// gets an envelope in the postmaster's "Recovered messages", once, and the
// store remembers the loss.
TEST_F(RecoveryTest, LostEnvelopeRowsNeverDeleteTheirMessages) {
  const std::vector<double> ids = Deliver(m_store.get(), 5);
  ASSERT_EQ(ids.size(), 5u);
  const std::string path = Copy("cut");
  const TableShape shape = ShapeOf(path + "MsgsEnv4.dbf");
  fs::resize_file(path + "MsgsEnv4.dbf", shape.headerLen + 3u * shape.width + shape.width / 2);
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    StorePtr store = Open();
    const StoreRecoveryOutcome outcome = Recover(store.get());
    ASSERT_TRUE(outcome.whole) << outcome.fault;
    for (double id : ids) {
      EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", id), 1);
      EXPECT_EQ(Envelopes(store.get(), id), 1) << FormatHexID(id);
      EXPECT_TRUE(platform::FileExists(MessagePath(id, ".msg")));
    }
    const double recovered = FolderId(store.get(), "postmaster", "Recovered messages");
    ASSERT_NE(recovered, 0);
    EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", recovered), 2);
    store.reset();
    m_store.reset();
  }
  EXPECT_NE(ReadAll(path + kLostRowsFile).find("MsgsEnv4.dbf lost rows 4 to 5 of 5; messages below"), std::string::npos)
      << ReadAll(path + kLostRowsFile);
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[3]) + kNoLiveEnvelope));
  EXPECT_FALSE(Said("removed"));
}

// A record of lost rows that cannot be read may name any message: the
// sweep then removes nothing and gives the message without an envelope a
// home.
TEST_F(RecoveryTest, AnUnreadableRecordOfLossesKeepsEveryMessage) {
  const double unqueued = StoreMessage(m_store.get(), "never queued");
  Copy("unreadable");
  ForgetCommitRecords(m_path);
  ASSERT_TRUE(platform::MakeFolderPath(m_path + kLostRowsFile));
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", unqueued), 1);
  EXPECT_TRUE(platform::FileExists(MessagePath(unqueued, ".msg")));
  EXPECT_EQ(Envelopes(store.get(), unqueued), 1);
  EXPECT_FALSE(Said("was stored but never queued"));
}

// Rows lost beside a record of losses that cannot be read (here one past
// the size such a record is read up to): the record is put aside, kept,
// and begun anew, saying why, with a line keeping every message held then
// and the loss after it; the header is set right and the messages whose
// envelopes went get their homes at this same start.
TEST_F(RecoveryTest, ALossBesideARecordThatCannotBeReadBeginsItAnew) {
  const std::vector<double> ids = Deliver(m_store.get(), 5);
  ASSERT_EQ(ids.size(), 5u);
  const std::string path = Copy("oversized");
  const std::string oversized = WriteOversizedRecord(path);
  const TableShape shape = ShapeOf(path + "MsgsEnv4.dbf");
  fs::resize_file(path + "MsgsEnv4.dbf", shape.headerLen + 3u * shape.width);
  StorePtr store = Open();
  const StoreRecoveryOutcome outcome = Recover(store.get());
  ASSERT_TRUE(outcome.whole) << outcome.fault;
  for (double id : ids) EXPECT_EQ(Envelopes(store.get(), id), 1) << FormatHexID(id);
  ExpectRecordBegunAnew(path, oversized, "MsgsEnv4.dbf lost rows 4 to 5 of 5");
  EXPECT_GT(LostRowsBound(path), ids.back());
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[3]) + kNoLiveEnvelope));
  EXPECT_FALSE(Said("removed"));
}

// Rows that are no rows beside a record of losses that cannot be read:
// their loss begins the record anew as a cut does, the loss after the
// first line. That line counts for every table (the record put aside may
// have named an envelope loss), so a message only a deleted envelope row
// names is kept and given a home, not removed as a deletion done.
TEST_F(RecoveryTest, RowsThatAreNoRowsBesideARecordThatCannotBeReadBeginItAnew) {
  const std::vector<double> ids = Deliver(m_store.get(), 6);
  ASSERT_EQ(ids.size(), 6u);
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", ids[1]);
  const std::string path = Copy("foreign-oversized");
  const std::string oversized = WriteOversizedRecord(path);
  const TableShape shape = ShapeOf(path + "Msgs4.dbf");
  Overwrite(path + "Msgs4.dbf", shape.headerLen + 4u * shape.width, std::string(shape.width, '\0'));
  StorePtr store = Open();
  const StoreRecoveryOutcome outcome = Recover(store.get());
  ASSERT_TRUE(outcome.whole) << outcome.fault;
  ExpectRecordBegunAnew(path, oversized, "Msgs4.dbf lost rows 5 to 5 of 6");
  EXPECT_GT(LostRowsBoundOf(path, StoreTable::kMsgsEnv4), ids.back());
  ExpectEveryMessageKept(store.get(), ids);
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[1]) + kNoLiveEnvelope));
  EXPECT_FALSE(Said("removed"));
}

// Repair begins a record of losses that cannot be read (a folder stands
// in its place) anew, keeping every message the store holds; the message
// no envelope names is then kept and given one, not swept.
TEST_F(RecoveryTest, RepairBeginsAnUnreadableRecordOfLossesAnew) {
  const double unqueued = StoreMessage(m_store.get(), "never queued");
  const std::string path = Copy("unreadable-repair");
  ForgetCommitRecords(path);
  ASSERT_TRUE(platform::MakeFolderPath(path + kLostRowsFile + "/inside"));
  StorePtr store = Open();
  const StoreRecoveryOutcome outcome = Recover(store.get(), StoreRecoveryRun::Caller::kRepair);
  ASSERT_TRUE(outcome.whole) << outcome.fault;
  EXPECT_TRUE(Said("could not be read (")) << "the reason";
  EXPECT_TRUE(Said("put aside and begun anew, keeping every message the store holds now"));
  EXPECT_TRUE(fs::is_directory(path + "LostRows.log.damaged"));
  EXPECT_GT(LostRowsBound(path), unqueued);
  EXPECT_LT(LostRowsBound(path), 1e15) << "the record reads again";
  EXPECT_EQ(Envelopes(store.get(), unqueued), 1);
  EXPECT_FALSE(Said("was stored but never queued"));
}

// A message row lost while its envelope stayed is made anew from its
// files; the envelopes of a message whose row and files are gone go.
TEST_F(RecoveryTest, LostMessageRowsAreMadeAnewFromTheirFiles) {
  const std::vector<double> ids = Deliver(m_store.get(), 3);
  const double size = m_store->FindMessageSize(ids[0]);
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", ids[0]);
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", ids[1]);
  ASSERT_TRUE(platform::RemoveFile(MessagePath(ids[1], ".msg")));
  ASSERT_TRUE(platform::RemoveFile(MessagePath(ids[1], ".hdr")));
  Copy("rows");
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  Held<CMessage> remade(store.get(), store->FindMessage(ids[0]));
  ASSERT_TRUE(remade);
  EXPECT_EQ(remade->GetLength(), size);
  EXPECT_EQ(remade->GetWhoFrom(), "sender@example.org");
  EXPECT_EQ(Envelopes(store.get(), ids[0]), 1);
  EXPECT_EQ(Envelopes(store.get(), ids[1]), 0);
  EXPECT_EQ(Envelopes(store.get(), ids[2]), 1);
  EXPECT_TRUE(Said("had no row (lost from Msgs4): made anew from their files"));
  EXPECT_TRUE(Said("The envelopes of 1 message that are gone"));
}

// Folders and a box without their rows: the folders envelopes name are
// made anew (the Inbox as the Inbox), and a box's tree goes to the
// postmaster.
TEST_F(RecoveryTest, FoldersAndBoxesWithoutRowsGetAHome) {
  {
    Held<CMessageBox> ann(m_store.get(), m_store->FindBox("ann", "example.test"));
    Held<CMessageFolder> work(m_store.get(), m_store->NewFolder());
    work->SetName("Work");
    ASSERT_TRUE(ann->AddFolder(work.get()));
  }
  const std::vector<double> inInbox = Deliver(m_store.get(), 2);
  const std::vector<double> inWork = Deliver(m_store.get(), 2, "Work");
  const double inbox = FolderId(m_store.get(), "ann", "Inbox");
  const double work = FolderId(m_store.get(), "ann", "Work");
  DeleteRow(m_store.get(), StoreTable::kFolders4, "ID", inbox);
  DeleteRow(m_store.get(), StoreTable::kFolders4, "ID", work);
  Copy("folders");
  {
    StorePtr store = Open();
    ASSERT_TRUE(Recover(store.get()).whole);
    EXPECT_EQ(FolderId(store.get(), "ann", "Inbox"), inbox);
    EXPECT_EQ(FolderId(store.get(), "ann", "Recovered folder " + FormatHexID(work)), work);
    EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", inbox), 2);
    // A new envelope of the remade folder takes a UID past its old ones.
    CStorageProvider* p = store->GetProvider();
    EXPECT_GT(p->TakeFolderUID(work, false), 2u);
    EXPECT_TRUE(Said("made anew as \"Inbox\""));
    // ann's box row lost: her tree goes into the postmaster's box.
    DeleteRow(store.get(), StoreTable::kMsgBoxes4, "ID", m_ann);
  }
  m_said.clear();
  const std::string path = Copy("box");
  const std::string folders = ReadAll(path + "Folders4.dbf");
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_TRUE(IsKeptAside(path, "Folders4.dbf", folders)) << "a home's change keeps its table as it was first";
  EXPECT_EQ(FolderId(store.get(), "postmaster", "Recovered box ann@example.test"), m_ann);
  EXPECT_TRUE(Said("are in \"Recovered box ann@example.test\" of postmaster@example.test now"));
  for (double id : inInbox) EXPECT_EQ(Envelopes(store.get(), id), 1);
  for (double id : inWork) EXPECT_EQ(Envelopes(store.get(), id), 1);
}

// The walk over the files keeps the files an envelope names (its message
// row lost) and those of a message the store held when rows were lost;
// others older than the minimum age go.
TEST_F(RecoveryTest, FileWalkKeepsWhatEnvelopesOrALossName) {
  const std::vector<double> ids = Deliver(m_store.get(), 2);
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", ids[0]);
  // Both rows of a delivered message gone: no record names it.
  const double lost = ids[1];
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", lost, true);
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", lost, true);
  // Stored and never queued: the record of its commit names it.
  const double orphan = StoreMessage(m_store.get(), "orphan");
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", orphan, true);
  Copy("walk");
  StorePtr store = Open();
  store->GetProvider()->SetCleanMinimumAge(0);
  ASSERT_EQ(StoreFileWalk(*store, {}), 1);
  EXPECT_TRUE(platform::FileExists(MessagePath(ids[0], ".msg")));
  EXPECT_TRUE(platform::FileExists(MessagePath(lost, ".msg")));
  EXPECT_FALSE(platform::FileExists(MessagePath(orphan, ".msg")));
  // The message the loss kept has its row again and an envelope.
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", lost), 1);
  EXPECT_EQ(Envelopes(store.get(), lost), 1);
}

// A read-only opening of a table whose header counts rows past its end and
// whose index is damaged reads the rows the file holds, says what it found
// and writes no byte.
TEST_F(RecoveryTest, AReadOnlyOpeningWritesNothing) {
  Deliver(m_store.get(), 3);
  const std::string path = Copy("readonly");
  {
    std::fstream file(path + "MsgsEnv4.dbf", std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t beyond = 7;
    file.seekp(4);
    file.write(reinterpret_cast<const char*>(&beyond), 4);
  }
  {
    // The first message row names another id than its key says: the index
    // disagrees with the table.
    const TableShape shape = ShapeOf(path + "Msgs4.dbf");
    std::fstream file(path + "Msgs4.dbf", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(shape.headerLen + 1);
    const std::string other = "               99999";
    file.write(other.data(), static_cast<std::streamsize>(other.size()));
  }
  std::ofstream(path + "Msgs4-pack.cdx") << "left by a pack cut short";
  const auto before = Snapshot(path);
  {
    StoreRootHold store = OpenStoreRootReadOnly(path);
    ASSERT_TRUE(store);
    CStorageProvider* p = store->GetProvider();
    ASSERT_TRUE(p->OpenMsgsEnv4());
    EXPECT_EQ(d4recCount(p->Table(StoreTable::kMsgsEnv4)), 3);
    ASSERT_TRUE(p->OpenMsgs4());
    EXPECT_FALSE(p->DisagreeingIndexes().empty());
  }
  EXPECT_EQ(Snapshot(path), before);
}

// New files of a pack without its mark are removed at the table's first
// opening.
TEST_F(RecoveryTest, AnUnfinishedPackGoesAtTheFirstOpening) {
  Deliver(m_store.get(), 1);
  const std::string path = Copy("pack");
  for (const char* ext : {".dbf", ".cdx"}) std::ofstream(path + "Msgs4-pack" + ext) << "half a pack";
  StorePtr store = Open();
  ASSERT_TRUE(store->GetProvider()->OpenMsgs4());
  EXPECT_FALSE(platform::FileExists(path + "Msgs4-pack.dbf"));
  EXPECT_FALSE(platform::FileExists(path + "Msgs4-pack.cdx"));
}

// A table whose last rows are zeros is repaired: the rows cut from the
// file, the loss noted, the store whole.
TEST_F(RecoveryTest, RepairCutsAZeroTail) {
  Deliver(m_store.get(), 4);
  const std::string path = Copy("zero");
  const TableShape shape = ShapeOf(path + "MsgsEnv4.dbf");
  {
    std::fstream file(path + "MsgsEnv4.dbf", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(shape.headerLen + 2 * shape.width);
    const std::string zeros(2u * shape.width, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  StorePtr store = Open();
  const StoreRecoveryOutcome outcome = Recover(store.get(), StoreRecoveryRun::Caller::kRepair);
  EXPECT_TRUE(outcome.whole) << outcome.fault;
  // Two rows kept, and the envelopes given to the two messages that lost theirs.
  EXPECT_EQ(Envelopes(store.get(), 0), 0);
  store.reset();
  const TableShape after = ShapeOf(path + "MsgsEnv4.dbf");
  EXPECT_EQ(after.count, 4u);
  EXPECT_EQ(fs::file_size(path + "MsgsEnv4.dbf"), after.headerLen + 4u * after.width + 1);
  EXPECT_TRUE(Said("its last 2 rows held nothing (never written): cut off"));
  EXPECT_NE(ReadAll(path + kLostRowsFile).find("MsgsEnv4.dbf lost rows 3 to 4 of 4"), std::string::npos);
}

// An index a power cut left with room that no tag, header or free list
// holds (a new block on the disk without its parent, or a freed block
// without the free list's head) opens read only as it is, writing nothing,
// and is made anew at the first opening that may write: its check passes
// then and every envelope is found.
TEST_F(RecoveryTest, IndexRoomNothingHoldsIsMadeAnewAtTheFirstOpening) {
  const std::vector<double> ids = Deliver(m_store.get(), 120);
  ASSERT_EQ(ids.size(), 120u);
  // The keys of deleted envelopes leave the tags: emptied blocks go to the
  // free list.
  for (std::size_t i = 0; i < 80; ++i) DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", ids[i]);
  const std::string made = Copy("room");
  const std::string bytes = ReadAll(made + "MsgsEnv4.cdx");
  TAG4HEADER header;
  std::string why;
  ASSERT_EQ(T4HeaderDecode(reinterpret_cast<const uint8_t*>(bytes.data()), true, header, &why), 0) << why;
  ASSERT_NE(header.freeList, 0u) << "no block was freed";
  auto check = [](const std::string& folder) {
    CDX4CHECKOPTIONS options;
    EXPECT_TRUE(CdxCheckReadTable(folder + "MsgsEnv4.dbf", &options));
    CDX4CHECKREPORT report;
    CdxCheck(folder + "MsgsEnv4.cdx", options, &report);
    std::string faults;
    for (const std::string& fault : report.faults) faults += fault + "; ";
    return faults;
  };
  ASSERT_EQ(check(made), "");
  struct Case {
    const char* name;
    std::string index;  // MsgsEnv4.cdx as the cut left it
  };
  std::string unlinked = bytes;
  std::memset(unlinked.data() + 4, 0, 4);
  const Case cases[] = {
      {"a new block at the end without its parent", bytes + bytes.substr(bytes.size() - header.blockSize)},
      {"a freed block without the free list's head", unlinked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for the read-only opening, one for the start: each opening
    // is the first of its folder in this process.
    std::string path;
    for (const char* use : {"-read", "-start"}) {
      path = m_folder.Root() + "/" + std::to_string(&c - cases) + use + "/";
      fs::copy(made, path, fs::copy_options::recursive);
      std::ofstream(path + "MsgsEnv4.cdx", std::ios::binary | std::ios::trunc) << c.index;
      ASSERT_NE(check(path).find("belong to no tag, header or free block"), std::string::npos);
    }
    const std::string readOnly = m_folder.Root() + "/" + std::to_string(&c - cases) + "-read/";
    const auto before = Snapshot(readOnly);
    {
      StoreRootHold store = OpenStoreRootReadOnly(readOnly);
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->GetProvider()->OpenMsgsEnv4());
      EXPECT_TRUE(store->GetProvider()->DisagreeingIndexes().empty());
    }
    EXPECT_EQ(Snapshot(readOnly), before);
    m_path = path;
    {
      StorePtr store = Open();
      const StoreRecoveryOutcome outcome = Recover(store.get());
      ASSERT_TRUE(outcome.whole) << outcome.fault;
      for (std::size_t i = 80; i < ids.size(); ++i) EXPECT_EQ(Envelopes(store.get(), ids[i]), 1) << FormatHexID(ids[i]);
    }
    EXPECT_EQ(check(path), "");
  }
}

// Rows that are no rows the engine writes, inside a table (zeroed, a page
// of zeros across rows, another row's bytes, random bytes): lost rows
// wherever they stand, written in the record and taken out at the first
// opening; no message is deleted at the starts or by the repair, and each
// keeps its row (made anew from its files) and an envelope (in "Recovered
// messages" when its own was lost).
TEST_F(RecoveryTest, RowsThatAreNoRowsAreLostRowsWhereverTheyStand) {
  const std::vector<double> ids = Deliver(m_store.get(), 36);
  ASSERT_EQ(ids.size(), 36u);
  const std::string made = Copy("made");
  std::mt19937 random(82);
  std::string noise(1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  noise[0] = static_cast<char>(0x9C);
  struct Case {
    const char* name;
    StoreTable table;
    long firstRow;  // the rows damaged, from 1
    long rows;
    enum { kZeros, kPage, kCopyOfRow1, kRandom } damage;
  };
  const Case cases[] = {
      {"an envelope row zeroed", StoreTable::kMsgsEnv4, 2, 1, Case::kZeros},
      {"16 envelope rows zeroed", StoreTable::kMsgsEnv4, 4, 16, Case::kZeros},
      {"a page of zeros over envelope rows", StoreTable::kMsgsEnv4, 0, 0, Case::kPage},
      {"an envelope row overwritten with another's bytes", StoreTable::kMsgsEnv4, 7, 1, Case::kCopyOfRow1},
      {"an envelope row overwritten with random bytes", StoreTable::kMsgsEnv4, 9, 1, Case::kRandom},
      {"a message row zeroed", StoreTable::kMsgs4, 3, 1, Case::kZeros},
      {"16 message rows zeroed", StoreTable::kMsgs4, 4, 16, Case::kZeros},
      {"a page of zeros over message rows", StoreTable::kMsgs4, 0, 0, Case::kPage},
      {"a message row overwritten with another's bytes", StoreTable::kMsgs4, 5, 1, Case::kCopyOfRow1},
      {"a message row overwritten with random bytes", StoreTable::kMsgs4, 6, 1, Case::kRandom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_said.clear();
    const std::string path = CaseCopy(made, std::to_string(&c - cases));
    const std::string dbf = path + GetStoreTableLayout(c.table).name + ".dbf";
    const TableShape shape = ShapeOf(dbf);
    const uint64_t row = shape.headerLen + static_cast<uint64_t>(c.firstRow - 1) * shape.width;
    switch (c.damage) {
      case Case::kZeros:
        Overwrite(dbf, row, std::string(static_cast<std::size_t>(c.rows) * shape.width, '\0'));
        break;
      case Case::kPage: {
        // The page of the file's blocks after the first two rows.
        const uint64_t page = (shape.headerLen + 2u * shape.width + 4095) / 4096 * 4096;
        ASSERT_LT(page + 4096, shape.headerLen + static_cast<uint64_t>(shape.count) * shape.width);
        Overwrite(dbf, page, std::string(4096, '\0'));
        break;
      }
      case Case::kCopyOfRow1:
        Overwrite(dbf, row, RowBytes(dbf, 1));
        break;
      case Case::kRandom:
        Overwrite(dbf, row, noise.substr(0, shape.width));
        break;
    }
    StartThriceAndRepair(ids);
    if (HasFatalFailure()) return;
    const std::string record = ReadAll(path + kLostRowsFile);
    EXPECT_NE(record.find(std::string(GetStoreTableLayout(c.table).name) + ".dbf lost rows "), std::string::npos)
        << record;
    EXPECT_FALSE(Said("removed"));
    for (const std::string& line : m_said) EXPECT_EQ(line.find("never acknowledged"), std::string::npos) << line;
  }
}

// A key of one row changed so that it reads as another's, each as a bit or
// a byte of a store in use changes it: the start never dies of it (the
// unique tag is built) and every message keeps its files, its row and its
// envelope, three starts and a repair on: a message row whose id took
// another's (by one bit) is given back the id its files agree with (their
// size), which it names again; a message id whose leading blank became a
// digit is no number the engine writes: the row is a lost row and is made
// anew from the message's files; a folder whose id took its box root's, or
// whose id's leading blank became a digit, is a lost row, made anew as
// the box's Inbox from the envelopes it held; an envelope whose message id
// became another's of its folder (one bit) names the message its date is
// nearer again. The table as it was is kept in Damaged/<time>/ each time.
TEST_F(RecoveryTest, ARowWhoseKeyReadsAsAnothersIsGivenItsOwnOrAHome) {
  std::vector<double> ids;
  {
    Held<CMessageBox> ann(m_store.get(), m_store->FindBox("ann", "example.test"));
    Held<CMessageFolder> inbox(m_store.get(), ann ? ann->FindFolder("Inbox") : nullptr);
    ASSERT_TRUE(inbox);
    for (int i = 0; i < 6; ++i) {
      // Sizes of their own: the files tell the messages apart.
      const double id = StoreMessage(m_store.get(), "message " + std::string(static_cast<std::size_t>(i + 1), 'x'));
      Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(inbox.get(), id, "ann", "example.test"));
      ASSERT_TRUE(envelope);
      ids.push_back(id);
    }
  }
  const double inboxId = FolderId(m_store.get(), "ann", "Inbox");
  double rootId = 0;
  {
    Held<CMessageBox> ann(m_store.get(), m_store->FindBox("ann", "example.test"));
    Held<CMessageFolder> root(m_store.get(), ann ? ann->GetRootFolder() : nullptr);
    ASSERT_TRUE(root);
    rootId = root->GetID();
  }
  const std::string made = Copy("keys");
  // Two ids one bit apart: the row of the first is made to name the other.
  std::size_t pair = 0;
  while (pair + 1 < ids.size() &&
         __builtin_popcountll(static_cast<uint64_t>(ids[pair]) ^ static_cast<uint64_t>(ids[pair + 1])) != 1) {
    ++pair;
  }
  ASSERT_LT(pair + 1, ids.size());
  const std::size_t third = pair == 0 ? 4 : 0;
  auto number = [](double value, std::size_t width) {
    std::string text = std::to_string(static_cast<int64_t>(value));
    return std::string(width - text.size(), ' ') + text;
  };
  struct Case {
    const char* name;
    StoreTable table;
    std::size_t offset;  // of the key field in a row
    double from;
    std::string to;      // its 20 bytes
    std::string said;
  };
  std::string blankToDigit = number(ids[third], 20);
  blankToDigit[0] = '1';
  std::string folderBlankToDigit = number(inboxId, 20);
  folderBlankToDigit[0] = '1';
  const Case cases[] = {
      {"a message row's id one bit off", StoreTable::kMsgs4, 1, ids[pair], number(ids[pair + 1], 20),
       "names message " + FormatHexID(ids[pair]) + " (its files' size is the row's)"},
      {"a message id's leading blank made a digit", StoreTable::kMsgs4, 1, ids[third], blankToDigit,
       "no number as the engine writes one"},
      {"a folder's id made its box root's", StoreTable::kFolders4, 21, inboxId, number(rootId, 20),
       "share one key of its unique tag ID"},
      {"a folder id's leading blank made a digit", StoreTable::kFolders4, 21, inboxId, folderBlankToDigit,
       "no number as the engine writes one"},
      {"an envelope's message id one bit off", StoreTable::kMsgsEnv4, 1, ids[pair + 1], number(ids[pair], 20),
       ", names it again (UID "},
  };
  // The pair's messages and envelopes an hour apart, as mail that came at
  // two moments (a row's date is an OLE date, raw, at byte 21 of Msgs4's
  // rows and 173 of MsgsEnv4's).
  for (StoreTable table : {StoreTable::kMsgs4, StoreTable::kMsgsEnv4}) {
    const std::string dbf = made + GetStoreTableLayout(table).name + ".dbf";
    const TableShape shape = ShapeOf(dbf);
    const std::size_t date = table == StoreTable::kMsgs4 ? 21 : 173;
    for (long row = 1; row <= static_cast<long>(shape.count); ++row) {
      const std::string named = RowBytes(dbf, row).substr(1, 20);
      for (std::size_t k = 0; k < 2; ++k) {
        if (named != number(ids[pair + k], 20)) continue;
        const double when = 46000.0 + static_cast<double>(k) / 24;
        Overwrite(dbf, shape.headerLen + static_cast<uint64_t>(row - 1) * shape.width + date,
                  std::string(reinterpret_cast<const char*>(&when), sizeof when));
      }
    }
  }
  // What the first openings and the rebuilds log goes to the store's log.
  static std::vector<std::string>* logged = nullptr;
  logged = &m_said;
  SetStoreLogFunction([](int, const char* text) { logged->emplace_back(text); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_said.clear();
    const std::string path = CaseCopy(made, "key" + std::to_string(&c - cases));
    const std::string dbf = path + GetStoreTableLayout(c.table).name + ".dbf";
    const TableShape shape = ShapeOf(dbf);
    long found = 0;
    for (long row = 1; row <= static_cast<long>(shape.count) && found == 0; ++row) {
      if (RowBytes(dbf, row).substr(c.offset, 20) == number(c.from, 20)) found = row;
    }
    ASSERT_NE(found, 0);
    Overwrite(dbf, shape.headerLen + static_cast<uint64_t>(found - 1) * shape.width + c.offset, c.to);
    const std::string table = ReadAll(dbf);
    StartThriceAndRepair(ids, [&ids](CMessageStore* store) {
      Held<CMessageBox> ann(store, store->FindBox("ann", "example.test"));
      Held<CMessageFolder> inbox(store, ann ? ann->FindFolder("Inbox") : nullptr);
      ASSERT_TRUE(inbox);
      EXPECT_EQ(inbox->CountMessages(), static_cast<long>(ids.size()));
    });
    if (HasFatalFailure()) break;
    EXPECT_TRUE(Said(c.said));
    EXPECT_FALSE(Said("cannot be made anew"));
    for (const std::string& line : m_said) EXPECT_EQ(line.find("; removed"), std::string::npos) << line;
    EXPECT_TRUE(IsKeptAside(path, dbf, table)) << "the table as it was is kept in Damaged/";
    if (HasFatalFailure()) break;
  }
  SetStoreLogFunction(nullptr);
}

// Two zeroed message rows read as one id twice, which the unique tag
// refuses: repair takes them out and makes their rows anew from the files
// the envelopes name; a rebuild that fails says why and keeps the index
// file it had.
TEST_F(RecoveryTest, RepairMendsZeroedMessageRowsAndAFailedRebuildKeepsItsIndex) {
  const std::vector<double> ids = Deliver(m_store.get(), 6);
  const std::string path = Copy("repair");
  const TableShape shape = ShapeOf(path + "Msgs4.dbf");
  Overwrite(path + "Msgs4.dbf", shape.headerLen + 1u * shape.width, std::string(2u * shape.width, '\0'));
  {
    StorePtr store = Open();
    const StoreRecoveryOutcome outcome = Recover(store.get(), StoreRecoveryRun::Caller::kRepair);
    ASSERT_TRUE(outcome.whole) << outcome.fault;
    ExpectEveryMessageKept(store.get(), ids);
  }
  EXPECT_TRUE(Said("made anew from their files"));
  EXPECT_TRUE(platform::FileExists(path + "Msgs4.cdx"));
  // Two live rows of one id that are no copies (the unique tag cannot be
  // built from them), where the table's first form cannot be kept (a file
  // stands where its folder would be made), so they cannot be mended: the
  // rebuild fails saying why, the index file stays.
  const std::string copy = Copy("unique");
  std::string second = RowBytes(copy + "Msgs4.dbf", 1);
  second[second.size() - 1] = second[second.size() - 1] == 'T' ? 'F' : 'T';
  Overwrite(copy + "Msgs4.dbf", ShapeOf(copy + "Msgs4.dbf").headerLen + 2u * shape.width, second);
  fs::remove_all(copy + "Damaged");
  std::ofstream(copy + "Damaged") << "a file in the way";
  const std::string index = ReadAll(copy + "Msgs4.cdx");
  {
    StorePtr store = Open();
    std::string fault;
    EXPECT_FALSE(store->GetProvider()->RebuildIndexFile(StoreTable::kMsgs4, &fault));
    EXPECT_NE(fault.find("the index as it was is kept"), std::string::npos) << fault;
    EXPECT_EQ(fault.find("cannot be made anew: ;"), std::string::npos) << fault;
    EXPECT_NE(fault.find("unique"), std::string::npos) << fault;
  }
  EXPECT_EQ(ReadAll(copy + "Msgs4.cdx"), index);
}

// An answered IMAP expunge (rows deleted and files removed in one commit,
// synced before the answer) whose files a power cut put back, beside a
// Msgs4.dbf that lost its last row: the expunged messages get no home,
// their files go; the message of the lost row gets its row again.
TEST_F(RecoveryTest, AnAnsweredExpungeDoesNotComeBackBesideALostRow) {
  const std::vector<double> ids = Deliver(m_store.get(), 6);
  std::map<std::string, std::string> files;
  // Whether a sync round took a message folder once every removed file
  // was gone from it.
  bool removalSynced = false;
  std::string record;  // the record of deletions under way as the rows' round put it on the disk
  SetStoreSyncRoundHookForTest([&removalSynced, &files, &record](const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      if (path.find(kCommitRecordPrefix) != std::string::npos && files.size() == 6) record = path + "\n" + ReadAll(path);
      if (path.find("/stg") == std::string::npos || !fs::is_directory(path) || files.empty()) continue;
      bool gone = true;
      for (const auto& entry : files) gone = gone && !fs::exists(entry.first);
      if (gone) removalSynced = true;
    }
  });
  {
    Held<CMessageBox> ann(m_store.get(), m_store->FindBox("ann", "example.test"));
    Held<CMessageFolder> inbox(m_store.get(), ann->FindFolder("Inbox"));
    CStoreCommit commit(m_store.get());
    for (std::size_t i = 0; i < 3; ++i) {
      for (const char* ext : {".msg", ".hdr"}) files[MessagePath(ids[i], ext)] = ReadAll(MessagePath(ids[i], ext));
      Held<CMessage> message(m_store.get(), m_store->FindMessage(ids[i]));
      ASSERT_TRUE(message);
      Held<CMessageEnvelope> envelope(m_store.get(), m_store->GetFirstEnvelope(message.get()));
      ASSERT_TRUE(envelope);
      ASSERT_EQ(inbox->DeleteEnvelope(envelope.get()), 1);
    }
    ASSERT_EQ(commit.Sync(), 1);
  }
  SetStoreSyncRoundHookForTest(nullptr);
  EXPECT_TRUE(removalSynced) << "the folder's removals are synced before the answer";
  const double last = Deliver(m_store.get(), 1)[0];
  const std::string path = Copy("expunge");
  // The files as the disk held them after the cut: put back in the copy.
  const std::string before = m_folder.Root() + "/store/";
  for (const auto& [file, bytes] : files) std::ofstream(path + file.substr(before.size()), std::ios::binary) << bytes;
  ASSERT_FALSE(record.empty()) << "the record rode on a round";
  const std::string recordPath = record.substr(0, record.find('\n'));
  std::ofstream(path + recordPath.substr(before.size()), std::ios::binary) << record.substr(record.find('\n') + 1);
  const TableShape shape = ShapeOf(path + "Msgs4.dbf");
  fs::resize_file(path + "Msgs4.dbf", shape.headerLen + (shape.count - 1u) * shape.width + shape.width / 2);
  StorePtr store = Open();
  store->GetProvider()->SetCleanMinimumAge(0);
  ASSERT_TRUE(Recover(store.get()).whole);
  ASSERT_EQ(StoreFileWalk(*store, {}), 1);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(platform::FileExists(MessagePath(ids[i], ".msg"))) << FormatHexID(ids[i]);
    EXPECT_EQ(Envelopes(store.get(), ids[i]), 0);
  }
  ExpectEveryMessageKept(store.get(), {ids[3], ids[4], ids[5], last});
  EXPECT_EQ(FolderId(store.get(), "postmaster", "Recovered messages"), 0);
  EXPECT_EQ(FolderId(store.get(), "ann", "Recovered messages"), 0);
  EXPECT_TRUE(Said("whose deletion was under way when its process stopped"));
}

// The sweep removes a message only on a record's word: the record of an
// ended process names it as a commit under way (stored, never queued) or a
// deletion under way (its envelope row deleted). A row marked deleted that
// no record backs (damage) and an envelope row zeroed are absence, not
// proof: those messages are kept and given a home, the first in the box its
// deleted row names, the other in the postmaster's. The
// ended record goes once the sweep dealt with it.
TEST_F(RecoveryTest, TheSweepRemovesOnlyWhatARecordNames) {
  const std::vector<double> ids = Deliver(m_store.get(), 4);
  const double unqueued = StoreMessage(m_store.get(), "never queued");
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", ids[1]);
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", ids[2]);
  const std::string path = Copy("record");
  ASSERT_FALSE(WriteEndedRecordForTest(path, {}, {ids[2]}).empty());
  // ids[3]'s envelope row, the table's last, zeroed: no row names its
  // owner any more. (A count lowered to leave it out is a count fault: the
  // row is taken in again, store/table_header_test.cpp.)
  const TableShape shape = ShapeOf(path + "MsgsEnv4.dbf");
  ASSERT_EQ(RowBytes(path + "MsgsEnv4.dbf", static_cast<long>(shape.count)).substr(1, 20).find(
                std::to_string(static_cast<int64_t>(ids[3]))),
            20 - std::to_string(static_cast<int64_t>(ids[3])).size());
  Overwrite(path + "MsgsEnv4.dbf", shape.headerLen + static_cast<uint64_t>(shape.count - 1) * shape.width,
            std::string(shape.width, '\0'));
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", unqueued), 0);
  EXPECT_FALSE(platform::FileExists(MessagePath(unqueued, ".msg")));
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", ids[2]), 0);
  EXPECT_FALSE(platform::FileExists(MessagePath(ids[2], ".msg")));
  EXPECT_TRUE(Said("Message M" + FormatHexID(unqueued) + " was stored but never queued"));
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[2]) + " lost its last envelope to a deletion"));
  ExpectEveryMessageKept(store.get(), {ids[0], ids[1], ids[3]});
  const double annsHome = FolderId(store.get(), "ann", "Recovered messages");
  const double postmastersHome = FolderId(store.get(), "postmaster", "Recovered messages");
  ASSERT_NE(annsHome, 0);
  ASSERT_NE(postmastersHome, 0);
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", annsHome), 1);
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", postmastersHome), 1);
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[1]) + kNoLiveEnvelope));
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[3]) + kNoLiveEnvelope));
  int removed = 0;
  for (const std::string& line : m_said) removed += line.find("removed") != std::string::npos;
  EXPECT_EQ(removed, 2);
  EXPECT_TRUE(ReadUnderWayRecords(path).ended.empty()) << "the ended records go with the sweep";
}

// A record lost while the files it named stayed (its absence proves
// nothing): the message is kept and given a home, never removed.
TEST_F(RecoveryTest, AMessageWhoseRecordIsLostIsKept) {
  const double unqueued = StoreMessage(m_store.get(), "record lost");
  const std::string path = Copy("lost-record");
  ASSERT_FALSE(CommitRecordsIn(path).empty());
  ForgetCommitRecords(path);
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  ExpectEveryMessageKept(store.get(), {unqueued});
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID",
                      FolderId(store.get(), "postmaster", "Recovered messages")),
            1);
  EXPECT_FALSE(Said("removed"));
}

// A kill between a message's files and its rows: the files are there, no
// row names them, the record of the commit does. The sweep removes them and
// says so, and nothing else; a message whose files were never written whole
// (blocks allocated and never written, as a power cut leaves them) is
// removed, never given a home.
// A message without an envelope whose body file has a range never written
// (a sparse copy, a file system's hole) but text beside it holds mail: no
// record names it, so it is kept and given a home, never removed.
TEST_F(RecoveryTest, AFileWithAHoleBesideItsTextIsKept) {
  const std::vector<double> ids = Deliver(m_store.get(), 1);
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", ids[0], true);
  const std::string path = Copy("holed");
  const std::string body = MessagePath(ids[0], ".msg");
  fs::resize_file(body, fs::file_size(body) + (1 << 20));  // a hole past the text
  if (!platform::FileHasUnwrittenRange(body)) GTEST_SKIP() << "the file system shows no holes";
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_TRUE(platform::FileExists(body));
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", ids[0]), 1);
  EXPECT_EQ(Envelopes(store.get(), ids[0]), 1) << "given a home";
}

TEST_F(RecoveryTest, FilesAKillLeftBeforeTheRowsGoOnTheRecord) {
  const std::vector<double> ids = Deliver(m_store.get(), 2);
  double killed = 0;
  {
    Held<CMessage> message(m_store.get(), m_store->NewMessage());
    ASSERT_TRUE(message);
    killed = message->GetMessageID();
    message->Header() = "From: a@example.org\r\nSubject: killed\r\n\r\n";
    ASSERT_TRUE(message->Create() != 0 && message->Write(std::string("body\r\n")) != 0);
    message->Close();
    ASSERT_TRUE(message->Header().WriteHdr());
  }
  // A message row whose files a power cut left unwritten (a hole below
  // their size), its envelope lost with them, and no record naming it.
  const double blank = ids[1];
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", blank, true);
  const std::string path = Copy("killed");
  for (const char* ext : {".msg", ".hdr"}) {
    const std::string file = MessagePath(blank, ext);
    const auto size = fs::file_size(file);
    ASSERT_TRUE(platform::RemoveFile(file));
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, size);  // all NUL, no byte written
  }
  if (!platform::FileHasUnwrittenRange(MessagePath(blank, ".msg"))) GTEST_SKIP() << "the file system shows no holes";
  const std::string msgs4 = ReadAll(path + "Msgs4.dbf");
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_TRUE(IsKeptAside(path, "Msgs4.dbf", msgs4)) << "a row judged by its files alone goes with its table kept";
  EXPECT_FALSE(platform::FileExists(MessagePath(killed, ".msg")));
  EXPECT_FALSE(platform::FileExists(MessagePath(killed, ".hdr")));
  EXPECT_TRUE(Said("The files of message M" + FormatHexID(killed) + " were written but its commit never finished"));
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", blank), 0);
  EXPECT_TRUE(Said("Message M" + FormatHexID(blank) + "'s files are missing, empty or never written whole"));
  EXPECT_EQ(FolderId(store.get(), "postmaster", "Recovered messages"), 0) << "blank files are given to no one";
  ExpectEveryMessageKept(store.get(), {ids[0]});
  int removed = 0;
  for (const std::string& line : m_said) removed += line.find("removed") != std::string::npos;
  EXPECT_EQ(removed, 2);
}

// The deletion case: a delivery deleted the envelope of a message sent on
// (the out-box's) and was killed before the message's own deletion. The
// record of the deletion names it: it goes, and no one (the postmaster
// least) is given it. A deletion that left its files behind is finished on
// the same word.
TEST_F(RecoveryTest, ADeletionCutShortIsFinishedOnItsRecord) {
  const double sent = StoreMessage(m_store.get(), "sent on");
  {
    Held<CMessageBox> out(m_store.get(), m_store->GetOutBox());
    Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(out.get(), sent, "bob", "far.test"));
    ASSERT_TRUE(envelope);
  }
  const std::vector<double> ids = Deliver(m_store.get(), 2);
  // The deletion's rows written, the process gone before the message's.
  ASSERT_NE(m_store->GetProvider()->NoteDeletionUnderWay(sent), 0);
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", sent);
  // A deletion whose rows are done and whose files stayed.
  ASSERT_NE(m_store->GetProvider()->NoteDeletionUnderWay(ids[1]), 0);
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", ids[1]);
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", ids[1]);
  Copy("deletion");
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", sent), 0);
  EXPECT_FALSE(platform::FileExists(MessagePath(sent, ".msg")));
  EXPECT_FALSE(platform::FileExists(MessagePath(ids[1], ".msg")));
  EXPECT_TRUE(Said("Message M" + FormatHexID(sent) + " lost its last envelope to a deletion"));
  EXPECT_TRUE(Said("The files of message M" + FormatHexID(ids[1]) + ", whose deletion was under way"));
  EXPECT_EQ(FolderId(store.get(), "postmaster", "Recovered messages"), 0);
  ExpectEveryMessageKept(store.get(), {ids[0]});
}

// The record as the store keeps it: a message is named from its id until
// its envelope is on the disk, a discarded one until its files are gone,
// a deletion from before its rows until its files are gone; a running
// process's names are left alone by the sweep and the walk over the files.
TEST_F(RecoveryTest, TheRecordNamesWhatIsUnderWay) {
  const std::string folder = m_store->GetProvider()->GetStorePath();
  CMessage* made = m_store->NewMessage();
  ASSERT_NE(made, nullptr);
  const double id = made->GetMessageID();
  EXPECT_TRUE(IsNamedUnderWay(folder, UnderWay::kCommit, id));
  made->Header() = "Subject: x\r\n\r\n";
  ASSERT_TRUE(made->Create() != 0 && made->Write(std::string("x\r\n")) != 0);
  made->Close();
  ASSERT_EQ(m_store->AddMessage(made), 1);
  m_store->ReleaseMessage(made);
  EXPECT_TRUE(IsNamedUnderWay(folder, UnderWay::kCommit, id)) << "a row without an envelope is still under way";
  CMessage* given = m_store->NewMessage();
  ASSERT_NE(given, nullptr);
  const double up = given->GetMessageID();
  ASSERT_TRUE(given->Create() != 0 && given->Write(std::string("x\r\n")) != 0);
  given->Close();
  {
    // The record of a running process: neither removed nor given a home.
    StorePtr other = Open();
    StoreRecoveryRun run;
    run.alone = true;
    run.say = [this](bool, const std::string& line) { m_said.push_back(line); };
    ASSERT_TRUE(RecoverStore(*other, run).whole);
    EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgs4, "MSGID", id), 1);
    EXPECT_EQ(Envelopes(other.get(), id), 0);
    other->GetProvider()->SetCleanMinimumAge(0);
    ASSERT_EQ(StoreFileWalk(*other, {}), 1);
    EXPECT_TRUE(platform::FileExists(MessagePath(up, ".msg"))) << "files a running commit is writing";
    EXPECT_TRUE(m_said.empty()) << m_said.front();
  }
  given->Discard();
  m_store->ReleaseMessage(given);
  EXPECT_FALSE(IsNamedUnderWay(folder, UnderWay::kCommit, up));
  EXPECT_FALSE(platform::FileExists(MessagePath(up, ".msg")));
  {
    Held<CMessageBox> ann(m_store.get(), m_store->FindBox("ann", "example.test"));
    Held<CMessageFolder> inbox(m_store.get(), ann->FindFolder("Inbox"));
    CStoreCommit commit(m_store.get());
    Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(inbox.get(), id, "ann", "example.test"));
    ASSERT_TRUE(envelope);
    EXPECT_TRUE(IsNamedUnderWay(folder, UnderWay::kCommit, id)) << "until the rows' round";
    ASSERT_EQ(commit.Sync(), 1);
    EXPECT_FALSE(IsNamedUnderWay(folder, UnderWay::kCommit, id));
    ASSERT_EQ(inbox->DeleteEnvelope(envelope.get()), 1);
    EXPECT_TRUE(IsNamedUnderWay(folder, UnderWay::kDeletion, id)) << "until its files are gone";
    ASSERT_EQ(commit.Sync(), 1);
    EXPECT_FALSE(IsNamedUnderWay(folder, UnderWay::kDeletion, id));
    EXPECT_FALSE(platform::FileExists(MessagePath(id, ".msg")));
  }
  // One changed byte of a slot (an id's digit) makes it name nothing.
  const std::string ended = WriteEndedRecordForTest(folder, {0x42, 0x43}, {});
  ASSERT_FALSE(ended.empty());
  Overwrite(ended, 32 + 17, "0");
  const UnderWayRecords read = ReadUnderWayRecords(folder);
  EXPECT_EQ(read.commits, std::set<double>{0x43});
  EXPECT_EQ(read.ended, std::vector<std::string>{ended});
  EXPECT_EQ(read.running.count(id), 0u);
}

// A store made aside and moved into place takes this process's record
// with it: a new folder under the old name gets a record of its own, which
// goes to the disk with the folder's entry.
TEST(CommitRecordTest, AFolderMadeAgainUnderItsNameGetsARecordOfItsOwn) {
  platform::TestFolder work;
  const std::string aside = work.Root() + "/aside/";
  ASSERT_TRUE(platform::MakeFolderPath(aside));
  ASSERT_FALSE(NoteUnderWay(aside, UnderWay::kCommit, 7).empty());
  const std::string first = UnderWayRecordPath(aside);
  RetireUnderWay(aside, UnderWay::kCommit, 7);
  ASSERT_TRUE(platform::RenameFile(work.Root() + "/aside", work.Root() + "/placed"));
  ASSERT_TRUE(platform::MakeFolderPath(aside));
  const std::vector<std::string> paths = NoteUnderWay(aside, UnderWay::kCommit, 8);
  ASSERT_EQ(paths.size(), 2u) << "the record and its folder";
  EXPECT_NE(UnderWayRecordPath(aside), first);
  EXPECT_TRUE(platform::FileExists(UnderWayRecordPath(aside)));
  EXPECT_TRUE(IsNamedUnderWay(aside, UnderWay::kCommit, 8));
  RetireUnderWay(aside, UnderWay::kCommit, 8);
  EXPECT_EQ(ReadUnderWayRecords(work.Root() + "/placed/").commits, std::set<double>{})
      << "the record moved with its folder names nothing";
}

// Processes storing mail under commits, killed at random moments (kill -9
// leaves what they wrote): after each kill the recovery keeps every message
// acknowledged, removes only what the dead process's record names, says so
// for each, and gives nothing a home.
TEST_F(RecoveryTest, KilledWritersLeaveOnlyWhatTheirRecordNames) {
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  const std::string path = m_path;
  const std::string acked = m_folder.Root() + "/acked.txt";
  m_store.reset();
  std::vector<double> kept;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::remove(acked.c_str());
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start([path, acked](platform::ChildChannel& channel) {
      StoreRootHold store = OpenStoreRoot(path);
      if (!store) return 1;
      StoreHold<CMessageBox> in(store.get(), store->GetInBox());
      for (int n = 0; n < 100000; ++n) {
        CStoreCommit commit(store.get(), n % 2 == 0 ? StoreCommitRounds::kFilesFirst : StoreCommitRounds::kFilesWithRows);
        const double id = StoreMessage(store.get(), "kill " + std::to_string(n));
        StoreHold<CMessageEnvelope> envelope(store.get(), id != 0 ? AddEnvelope(in.get(), id, "ann", "example.test") : nullptr);
        if (!envelope || commit.Sync() != 1) return 2;
        std::ofstream(acked, std::ios::app) << static_cast<long>(id) << "\n" << std::flush;
        if (n == 2) channel.Ready();
      }
      return 0;
    }));
    ASSERT_TRUE(child.WaitReady(60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
    child.Kill();
    ASSERT_TRUE(child.Wait(30000));  // gone, its locks with it
    std::ifstream in(acked);
    for (long id = 0; in >> id;) kept.push_back(static_cast<double>(id));
    m_said.clear();
    StorePtr store = Open();
    ASSERT_TRUE(Recover(store.get()).whole);
    for (double id : kept) {
      EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", id), 1) << FormatHexID(id);
      EXPECT_EQ(Envelopes(store.get(), id), 1) << FormatHexID(id);
    }
    for (const std::string& line : m_said) {
      EXPECT_TRUE(line.find("never queued") != std::string::npos || line.find("commit never finished") != std::string::npos)
          << line;
    }
    EXPECT_EQ(FolderId(store.get(), "postmaster", "Recovered messages"), 0);
    EXPECT_TRUE(ReadUnderWayRecords(path).ended.empty()) << "only the recovering process's own record stays";
  }
  m_store = Open();
}

// A box whose Inbox row is gone while mail went into its root folder gets
// an Inbox again, its mail moved into it; the postmaster's box row lost
// beside lost envelope rows is made anew over its folders, and the
// messages that lost their envelopes are given to it.
TEST_F(RecoveryTest, ABoxGetsItsInboxAndThePostmasterItsBoxAgain) {
  const std::vector<double> ids = Deliver(m_store.get(), 3);
  const double inbox = FolderId(m_store.get(), "ann", "Inbox");
  {
    // The state delivery into the root leaves: the envelopes in ann's root.
    CStorageProvider* p = m_store->GetProvider();
    ASSERT_TRUE(p->OpenMsgsEnv4());
    DATA4* data = p->Table(StoreTable::kMsgsEnv4);
    d4tagSelect(data, nullptr);
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      if (d4deleted(data) == 0 && f4double(p->Envelopes().parentId.field()) == inbox) {
        p->Envelopes().parentId.assignDouble(m_ann);
        ASSERT_EQ(d4flush(data), 0);
      }
    }
    d4unlock(data);
  }
  DeleteRow(m_store.get(), StoreTable::kFolders4, "ID", inbox);
  Copy("inbox");
  {
    StorePtr store = Open();
    ASSERT_TRUE(Recover(store.get()).whole);
    const double made = FolderId(store.get(), "ann", "Inbox");
    ASSERT_NE(made, 0);
    EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", made), 3);
    EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", m_ann), 0);
    EXPECT_TRUE(Said("ann@example.test had no Inbox (its row lost from Folders4): made anew; 3 envelopes"));
    Held<CMessageBox> postmaster(store.get(), store->FindBox("postmaster", "example.test"));
    ASSERT_TRUE(postmaster);
    const double postmasterId = postmaster->GetID();
    postmaster.Reset();
    DeleteRow(store.get(), StoreTable::kMsgBoxes4, "ID", postmasterId);
    store.reset();
    m_said.clear();
    const std::string path = Copy("postmaster");
    const TableShape shape = ShapeOf(path + "MsgsEnv4.dbf");
    fs::resize_file(path + "MsgsEnv4.dbf", shape.headerLen + (shape.count - 1u) * shape.width + shape.width / 2);
    store = Open();
    ASSERT_TRUE(Recover(store.get()).whole);
    Held<CMessageBox> remade(store.get(), store->FindBox("postmaster", "example.test"));
    ASSERT_TRUE(remade);
    EXPECT_EQ(remade->GetID(), postmasterId);
    EXPECT_EQ(remade->GetType(), kBoxTypePostmaster);
    EXPECT_TRUE(Said("The box postmaster@example.test had no row (lost from MsgBoxes4): made anew over its folders"));
    EXPECT_NE(FolderId(store.get(), "postmaster", "Inbox"), 0);
    const double recovered = FolderId(store.get(), "postmaster", "Recovered messages");
    ASSERT_NE(recovered, 0);
    EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", recovered), 1);
    ExpectEveryMessageKept(store.get(), ids);
  }
}

// A table cut while the server runs: the opening that cuts it writes the
// loss in the record and rebuilds the index at once (a row added after
// takes the place of one the index still named), and the clean stop of
// that run writes no stamp, so the next start checks every table.
TEST_F(RecoveryTest, ATableCutUnderARunningServerIsReindexedAndNotStamped) {
  ForgetTableStampForTest();
  const std::vector<double> ids = Deliver(m_store.get(), 8);
  const std::string path = Copy("running");
  std::string error;
  ASSERT_TRUE(TakeTableStamp(path, true, &error)) << error;
  StorePtr server = Open();
  ASSERT_TRUE(Recover(server.get()).whole);
  const TableShape shape = ShapeOf(path + "MsgsEnv4.dbf");
  fs::resize_file(path + "MsgsEnv4.dbf", shape.headerLen + (shape.count - 2u) * shape.width + shape.width / 2);
  {
    // A session's store opening after the cut.
    StorePtr session = Open();
    ASSERT_TRUE(session->GetProvider()->OpenMsgsEnv4());
    Deliver(session.get(), 3);
  }
  CDX4CHECKOPTIONS options;
  ASSERT_TRUE(CdxCheckReadTable(path + "MsgsEnv4.dbf", &options));
  CDX4CHECKREPORT report;
  CdxCheck(path + "MsgsEnv4.cdx", options, &report);
  std::string faults;
  for (const std::string& fault : report.faults) faults += fault + "; ";
  EXPECT_EQ(faults, "");
  EXPECT_NE(ReadAll(path + kLostRowsFile).find("MsgsEnv4.dbf lost rows 7 to 8 of 8"), std::string::npos);
  server.reset();
  EXPECT_FALSE(WriteTableStamp(path, true, &error));
  EXPECT_NE(error.find("lost rows"), std::string::npos) << error;
  EXPECT_FALSE(platform::FileExists(path + kTableStampFile));
  ForgetTableStampForTest();
}

// The store's in-box and out-box rows lost (the in-box's folder row too):
// a start makes them anew with their ids, the mail waiting in them theirs
// again, and the in-box's folder is not taken for a folder of the box its
// envelopes name.
TEST_F(RecoveryTest, LostQueueBoxesAreMadeAnewWithTheMailInThem) {
  const double waiting = StoreMessage(m_store.get(), "waiting");
  const double leaving = StoreMessage(m_store.get(), "leaving");
  uint32_t inUid = 0;
  {
    Held<CMessageBox> inBox(m_store.get(), m_store->GetInBox());
    Held<CMessageBox> outBox(m_store.get(), m_store->GetOutBox());
    Held<CMessageEnvelope> in(m_store.get(), AddEnvelope(inBox.get(), waiting, "ann", "example.test"));
    Held<CMessageEnvelope> out(m_store.get(), AddEnvelope(outBox.get(), leaving, "bob", "far.test"));
    ASSERT_TRUE(in && out);
    inUid = static_cast<uint32_t>(in->GetFolderUID());
  }
  DeleteRow(m_store.get(), StoreTable::kMsgBoxes4, "ID", kInBoxId, true);
  DeleteRow(m_store.get(), StoreTable::kMsgBoxes4, "ID", kOutBoxId, true);
  DeleteRow(m_store.get(), StoreTable::kFolders4, "ID", kInBoxId, true);
  Copy("queues");
  StorePtr store = Open();
  {
    Held<CMessageBox> inBox(store.get(), store->GetInBox());
    EXPECT_FALSE(inBox) << "the in-box was lost";
  }
  ASSERT_TRUE(Recover(store.get()).whole);
  {
    Held<CMessageBox> inBox(store.get(), store->GetInBox());
    Held<CMessageBox> outBox(store.get(), store->GetOutBox());
    ASSERT_TRUE(inBox && outBox);
    EXPECT_EQ(inBox->GetID(), kInBoxId);
    EXPECT_EQ(outBox->GetID(), kOutBoxId);
    EXPECT_EQ(inBox->GetType(), kBoxTypeQueue);
    Held<CMessageEnvelope> in(store.get(), inBox->GetFirstEnvelope());
    Held<CMessageEnvelope> out(store.get(), outBox->GetFirstEnvelope());
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->GetMessageID(), waiting);
    EXPECT_EQ(out->GetMessageID(), leaving);
  }
  EXPECT_GT(store->GetProvider()->TakeFolderUID(kInBoxId, false), inUid);
  EXPECT_EQ(FolderId(store.get(), "ann", "Recovered folder " + FormatHexID(kInBoxId)), 0);
  EXPECT_TRUE(Said("The store's in-box (INPROGRESS) had no row (lost from MsgBoxes4): made anew; the 1 envelope in it"));
  EXPECT_TRUE(Said("The folder of the store's in-box (INPROGRESS) had no row (lost from Folders4): made anew"));
  EXPECT_TRUE(Said("The store's out-box (OUTGOING) had no row (lost from MsgBoxes4): made anew"));
  // A second start finds them whole and says nothing of them.
  m_said.clear();
  store.reset();
  Copy("queues-again");
  store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_FALSE(Said("in-box"));
  EXPECT_FALSE(Said("out-box"));
}

// A domain's system boxes whose rows are lost while their trees stand are
// made anew over them with their ids and kinds (the mail system's pointing
// at the null box again), not given to the postmaster as recovered boxes.
TEST_F(RecoveryTest, ADomainsSystemBoxesAreMadeAnewOverTheirTrees) {
  {
    // An alias of the domain's own: the list server's alias is still missing.
    Held<CMessageDomain> domain(m_store.get(), m_store->FindDomain("example.test"));
    Held<CMessageBox> annie(m_store.get(), AddBox(domain.get(), "annie", kBoxTypeAlias));
    ASSERT_TRUE(annie);
  }
  std::map<std::string, double> ids;
  for (const char* name : {"command", "null", "mail-daemon", "listserv", "listserver"}) {
    Held<CMessageBox> box(m_store.get(), m_store->FindBox(name, "example.test"));
    ASSERT_TRUE(box) << name;
    ids[name] = box->GetID();
  }
  for (const auto& [name, id] : ids) {
    if (name != "listserver") DeleteRow(m_store.get(), StoreTable::kMsgBoxes4, "ID", id, true);
  }
  Copy("system");
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  for (const auto& [name, id] : ids) {
    SCOPED_TRACE(name);
    Held<CMessageBox> box(store.get(), store->FindBox(name, "example.test"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetID(), id);
    EXPECT_EQ(Said("The box " + name + "@example.test had no row (lost from MsgBoxes4): made anew over its folders"),
              name != "listserver");
  }
  // The two that pass their mail on point at their boxes again.
  for (const auto& [from, to, type] : {std::tuple<const char*, const char*, unsigned>{"mail-daemon", "null",
                                                                                    kBoxTypeMailDaemon},
                                      {"listserv", "listserver", kBoxTypeAlias}}) {
    Held<CMessageBox> box(store.get(), store->FindBox(from, "example.test"));
    EXPECT_EQ(box->GetType(), type) << from;
    double target = 0;
    std::memcpy(&target, box->GetData() + kAliasDestinationOffset, sizeof target);
    EXPECT_EQ(target, ids[to]) << from;
  }
  EXPECT_FALSE(Said("Recovered box"));
}

// The offset of a field of the live envelope row of the message in
// MsgsEnv4.dbf; 0 when there is none.
uint64_t EnvelopeFieldAt(CMessageStore* store, double messageId, const char* field) {
  CStorageProvider* p = store->GetProvider();
  if (!p->OpenMsgsEnv4()) return 0;
  DATA4* data = p->Table(StoreTable::kMsgsEnv4);
  d4tagSelect(data, nullptr);
  uint64_t at = 0;
  for (int rc = d4top(data); rc == 0 && at == 0; rc = d4skip(data, 1)) {
    if (d4deleted(data) != 0 || f4double(p->Envelopes().msgId.field()) != messageId) continue;
    at = data->dataFile->headerLen + static_cast<uint64_t>(d4recNo(data) - 1) * data->dataFile->recWidth +
         d4field(data, field)->offset;
  }
  p->ClearEngineError();
  return at;
}

// The envelopes of a folder by its keys: message id and the box named.
std::vector<std::pair<double, std::string>> Listed(CMessageStore* store, double folderId) {
  std::vector<std::pair<double, std::string>> listed;
  Held<CMessageFolder> folder(store, store->FindFolder(folderId));
  Held<CMessageEnvelope> e(store, folder ? folder->GetFirstEnvelope() : nullptr);
  if (!e) return listed;
  do {
    listed.emplace_back(e->GetMessageID(), e->GetBox());
  } while (folder->GetNextEnvelope(e.get()));
  return listed;
}

std::string IdText(double id) {
  char text[32];
  std::snprintf(text, sizeof text, "%20.0f", id);
  return text;
}

// One changed byte of an envelope's PARENTID names another user's Inbox:
// the listings of a store already open file it under its own folder still,
// and each road that makes the index anew (a start, repair) puts it back
// there first: it is never listed in the other user's box.
TEST_F(RecoveryTest, AnEnvelopeWhoseFolderChangedBehindTheStoreGoesBackToIt) {
  {
    Held<CMessageDomain> domain(m_store.get(), m_store->FindDomain("example.test"));
    Held<CMessageBox> bob(m_store.get(), AddBox(domain.get(), "bob", kBoxTypeUser));
    ASSERT_TRUE(bob);
  }
  const std::vector<double> anns = Deliver(m_store.get(), 2);
  const double annInbox = FolderId(m_store.get(), "ann", "Inbox");
  const double bobInbox = FolderId(m_store.get(), "bob", "Inbox");
  const double bobs = StoreMessage(m_store.get(), "for bob");
  {
    Held<CMessageFolder> inbox(m_store.get(), m_store->FindFolder(bobInbox));
    Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(inbox.get(), bobs, "bob", "example.test"));
    ASSERT_TRUE(envelope);
  }
  const uint64_t at = EnvelopeFieldAt(m_store.get(), anns[1], "PARENTID");
  ASSERT_NE(at, 0u);
  Overwrite(m_path + "MsgsEnv4.dbf", at, IdText(bobInbox));
  // The store as a running server has it: bob's Inbox by its keys.
  EXPECT_EQ(Listed(m_store.get(), bobInbox), (std::vector<std::pair<double, std::string>>{{bobs, "bob"}}));
  const std::string damaged = Copy("parent");
  static std::vector<std::string> logged;
  SetStoreLogFunction([](int, const char* text) { logged.push_back(text); });
  for (const auto caller : {StoreRecoveryRun::Caller::kStart, StoreRecoveryRun::Caller::kRepair}) {
    SCOPED_TRACE(caller == StoreRecoveryRun::Caller::kStart ? "start" : "repair");
    logged.clear();
    m_path = m_folder.Root() + "/parent-" + std::to_string(static_cast<int>(caller)) + "/";
    fs::copy(damaged, m_path, fs::copy_options::recursive);
    StorePtr store = Open();
    ASSERT_TRUE(Recover(store.get(), caller).whole);
    EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", annInbox), 2);
    EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgsEnv4, "PARENTID", bobInbox), 1);
    const std::string putBack = "named folder " + FormatHexID(bobInbox) + ", while its index filed it under folder " +
                                FormatHexID(annInbox);
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [&](const std::string& line) { return line.find(putBack) != std::string::npos; }),
              1);
    ExpectEveryMessageKept(store.get(), {anns[0], anns[1], bobs});
  }
  SetStoreLogFunction(nullptr);
}

// A message whose envelope rows were deleted by an expunge never answered
// (a power cut, the envelope table lost rows beside it) goes back to the
// owner its rows name, never to another user: the box named (an alias's
// destination for an alias), or, for a row naming a list or a name the
// store does not have, the box of the folder it lay in; only a message no
// row gives an owner goes to the postmaster.
TEST_F(RecoveryTest, AMessageWithoutEnvelopesGoesBackToTheOwnerItsRowsName) {
  double alias = 0;
  double bobInbox = 0;
  {
    Held<CMessageDomain> domain(m_store.get(), m_store->FindDomain("example.test"));
    Held<CMessageBox> bob(m_store.get(), AddBox(domain.get(), "bob", kBoxTypeUser));
    Held<CMessageBox> list(m_store.get(), AddBox(domain.get(), "talk", kBoxTypeList));
    Held<CMessageBox> robert(m_store.get(), AddBox(domain.get(), "robert", kBoxTypeAlias));
    ASSERT_TRUE(bob && list && robert);
    dynamic_cast<CAliasMessageBox*>(robert.get())->SetDestinationBoxID(bob->GetID());
    ASSERT_EQ(domain->ReplaceBox(robert.get(), false), 1);
    alias = robert->GetID();
    bobInbox = FolderId(m_store.get(), "bob", "Inbox");
  }
  ASSERT_NE(alias, 0);
  struct Case {
    const char* named;  // the box the deleted row names
    double folder;      // where the row lay
    const char* owner;  // whose "Recovered messages" gets the message
  };
  const Case cases[] = {
      {"ann", FolderId(m_store.get(), "ann", "Inbox"), "ann"},
      {"bob", FolderId(m_store.get(), "ann", "Inbox"), "bob"},  // the row's name wins over the folder
      {"robert", bobInbox, "bob"},
      {"talk", bobInbox, "bob"},
      {"nobody", bobInbox, "bob"},
      {"nobody", kInBoxId, "postmaster"},
  };
  std::vector<double> ids;
  for (const Case& c : cases) {
    const double id = StoreMessage(m_store.get(), c.named);
    Held<CMessageFolder> folder(m_store.get(), m_store->FindFolder(c.folder));
    ASSERT_TRUE(folder) << c.named;
    Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(folder.get(), id, c.named, "example.test"));
    ASSERT_TRUE(envelope);
    envelope.Reset();
    DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", id);
    ids.push_back(id);
  }
  std::ofstream(m_path + kLostRowsFile) << "MsgsEnv4.dbf lost rows 9 to 9 of 9; messages below "
                                        << static_cast<long>(ids.back() + 1) << " are kept; test\n";
  Copy("owners");
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].named) + " -> " + cases[i].owner);
    const double home = FolderId(store.get(), cases[i].owner, "Recovered messages");
    ASSERT_NE(home, 0);
    int in = 0;
    for (const char* box : {"ann", "bob", "postmaster"}) {
      const double folder = FolderId(store.get(), box, "Recovered messages");
      for (const auto& [message, named] : Listed(store.get(), folder)) {
        if (message != ids[i]) continue;
        ++in;
        EXPECT_EQ(folder, home) << "given to " << box;
        EXPECT_EQ(named, cases[i].owner);
      }
    }
    EXPECT_EQ(in, 1);
  }
}

// The row (from 1) of the table whose field holds the value; 0 when none.
long RowOf(CMessageStore* store, StoreTable table, const char* field, double value) {
  CStorageProvider* p = store->GetProvider();
  if (!p->OpenTable(table)) return 0;
  DATA4* data = p->Table(table);
  d4tagSelect(data, nullptr);
  long found = 0;
  for (int rc = d4top(data); rc == 0 && found == 0; rc = d4skip(data, 1)) {
    if (d4deleted(data) == 0 && f4double(d4field(data, field)) == value) found = d4recNo(data);
  }
  p->ClearEngineError();
  return found;
}

// A field's place in a row of a table file of the store's layout.
unsigned FieldOffset(StoreTable table, const char* name) {
  unsigned offset = 1;
  for (const FIELD4INFO* f = GetStoreTableLayout(table).fields; f->name != nullptr; ++f) {
    if (std::strcmp(f->name, name) == 0) return offset;
    offset += f->len;
  }
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// A domain's row lost as the engine meets it (zeroed and so taken out,
// blanked, marked deleted, overwritten by another domain's row, its id one
// bit off): the row is made again with its id and the name the envelopes
// of its boxes give (the row of that name whose id names nothing gets its
// id back), so its boxes log in and their mail is listed; a domain no
// envelope names is made again as a name of ".invalid".
TEST_F(RecoveryTest, ALostDomainRowIsMadeAgainFromItsBoxesAndTheirMail) {
  double quietId = 0;
  double carl = 0;
  {
    Held<CMessageDomain> other(m_store.get(), AddDomain("other.test"));
    Held<CMessageDomain> quiet(m_store.get(), AddDomain("quiet.test"));
    ASSERT_TRUE(other && quiet);
    quietId = quiet->GetID();
    Held<CMessageBox> box(m_store.get(), AddBox(quiet.get(), "carl", kBoxTypeUser));
    ASSERT_TRUE(box);
    carl = box->GetID();
  }
  const std::vector<double> mail = Deliver(m_store.get(), 3);
  const double inbox = FolderId(m_store.get(), "ann", "Inbox");
  const double exampleId = DomainIdNamed("example.test");
  const long exampleRow = RowOf(m_store.get(), StoreTable::kDomains, "ID", exampleId);
  const long otherRow = exampleRow + 1;
  const long quietRow = RowOf(m_store.get(), StoreTable::kDomains, "ID", quietId);
  ASSERT_GT(exampleRow, 0);
  const std::string base = Copy("base");
  const TableShape shape = ShapeOf(base + "Domains.dbf");
  struct Case {
    const char* name;
    std::function<std::string(const std::string& row, const std::string& dbf)> damage;
    const char* said;
  };
  const Case cases[] = {
      {"zeroed", [](const std::string& row, const std::string&) { return std::string(row.size(), '\0'); },
       "Domain " "%s has no row (lost from Domains), while its 8 boxes and their folders name it: made anew as "
       "example.test (as its boxes' envelopes name it)"},
      {"blanked", [](const std::string& row, const std::string&) { return std::string(row.size(), ' '); },
       "made anew as example.test"},
      {"marked deleted", [](std::string row, const std::string&) { return row.replace(0, 1, "*"); },
       "made anew as example.test"},
      {"another domain's row", [otherRow](const std::string&, const std::string& dbf) { return RowBytes(dbf, otherRow); },
       "made anew as example.test"},
      {"its id one bit off",
       [](std::string row, const std::string&) {
         row[FieldOffset(StoreTable::kDomains, "ID") + 19] ^= 0x01;  // the last digit
         return row;
       },
       "the row of example.test, whose id "},
      {"a digit before its id's blanks",
       [](std::string row, const std::string&) {
         row[FieldOffset(StoreTable::kDomains, "ID")] = '0';
         return row;
       },
       // The row is given its id back, or made anew where the first opening
       // took it out as no row the engine writes.
       "Domain %s has no row (lost from Domains)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_said.clear();
    m_path = base;
    const std::string path = Copy(c.name);
    const std::string dbf = path + "Domains.dbf";
    Overwrite(dbf, shape.headerLen + static_cast<uint64_t>(exampleRow - 1) * shape.width,
              c.damage(RowBytes(dbf, exampleRow), dbf));
    const std::string damaged = ReadAll(dbf);
    StorePtr store = Open();
    ASSERT_TRUE(Recover(store.get()).whole);
    EXPECT_TRUE(IsKeptAside(path, dbf, damaged));
    char said[512];
    std::snprintf(said, sizeof said, c.said, FormatHexID(exampleId).c_str());
    EXPECT_TRUE(Said(said)) << said;
    Held<CMessageDomain> domain(store.get(), store->FindDomain("example.test"));
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->GetID(), exampleId);
    Held<CMessageBox> ann(store.get(), store->FindBox("ann", "example.test"));
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->GetID(), m_ann);
    EXPECT_EQ(Listed(store.get(), inbox).size(), mail.size());
    ExpectEveryMessageKept(store.get(), mail);
    EXPECT_FALSE(Said("Recovered box"));
  }
  // A domain whose boxes hold no mail: named so that it is never taken for
  // another, its box reached under that name.
  m_said.clear();
  m_path = base;
  const std::string path = Copy("quiet");
  Overwrite(path + "Domains.dbf", shape.headerLen + static_cast<uint64_t>(quietRow - 1) * shape.width,
            std::string(shape.width, '\0'));
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  const std::string name = "recovered-domain-" + FormatHexID(quietId) + ".invalid";
  Held<CMessageBox> box(store.get(), store->FindBox("carl", name));
  ASSERT_TRUE(box) << name;
  EXPECT_EQ(box->GetID(), carl);
  EXPECT_TRUE(Said("made anew as " + name + " (no envelope names it), with a new domain's settings: rename it"));
}

// One changed digit of a box's DOMAINID: the box is the domain's its root
// folder lies under again, also when the changed id is another domain's
// (the box's mail names its own); a root folder whose PARENTID changed to
// another domain's while the box's mail names the box's own moves no box.
TEST_F(RecoveryTest, ABoxWhoseDomainIdChangedIsItsDomainsAgain) {
  double otherId = 0;
  {
    Held<CMessageDomain> other(m_store.get(), AddDomain("other.test"));
    ASSERT_TRUE(other);
    otherId = other->GetID();
  }
  const std::vector<double> mail = Deliver(m_store.get(), 2);
  const double inbox = FolderId(m_store.get(), "ann", "Inbox");
  const double exampleId = DomainIdNamed("example.test");
  const long boxRow = RowOf(m_store.get(), StoreTable::kMsgBoxes4, "ID", m_ann);
  const long rootRow = RowOf(m_store.get(), StoreTable::kFolders4, "ID", m_ann);
  ASSERT_GT(boxRow, 0);
  ASSERT_GT(rootRow, 0);
  const std::string base = Copy("base");
  struct Case {
    const char* name;
    StoreTable table;
    long row;
    const char* field;
    double value;
    const char* said;
  };
  const Case cases[] = {
      {"DOMAINID naming no domain", StoreTable::kMsgBoxes4, boxRow, "DOMAINID", exampleId + 1000,
       "ann names the domain %s, while its folders lie in example.test: its row names example.test again"},
      {"DOMAINID naming another domain", StoreTable::kMsgBoxes4, boxRow, "DOMAINID", otherId,
       "its row names example.test again"},
      {"the root's PARENTID naming another domain", StoreTable::kFolders4, rootRow, "PARENTID", otherId,
       "ann names the domain %s (example.test), while its folders lie in other.test, and its envelopes name "
       "other.test no more often: left as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_said.clear();
    m_path = base;
    const std::string path = Copy(c.name);
    const std::string dbf = path + GetStoreTableLayout(c.table).name + ".dbf";
    const TableShape shape = ShapeOf(dbf);
    Overwrite(dbf, shape.headerLen + static_cast<uint64_t>(c.row - 1) * shape.width + FieldOffset(c.table, c.field),
              IdText(c.value));
    const std::string damaged = ReadAll(dbf);
    StorePtr store = Open();
    ASSERT_TRUE(Recover(store.get()).whole);
    char said[512];
    std::snprintf(said, sizeof said, c.said, FormatHexID(c.table == StoreTable::kMsgBoxes4 ? c.value : exampleId).c_str());
    EXPECT_TRUE(Said(said)) << said;
    Held<CMessageBox> ann(store.get(), store->FindBox("ann", "example.test"));
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->GetID(), m_ann);
    Held<CMessageBox> moved(store.get(), store->FindBox("ann", "other.test"));
    EXPECT_FALSE(moved);
    // A box row mended: its table kept as the damage left it first.
    if (c.table == StoreTable::kMsgBoxes4) {
      EXPECT_EQ(Listed(store.get(), inbox).size(), mail.size());
      EXPECT_TRUE(IsKeptAside(path, dbf, damaged));
    }
    ExpectEveryMessageKept(store.get(), mail);
  }
}

}  // namespace

// store/store_recovery_test.cpp - the recovery road on stores whose tables
// lost rows: no message deleted, a home for what lost its row, the sweep's
// two removals, the walk over the files, a read-only opening that writes
// nothing, a pack's leftovers, a zero tail repaired, an index with room
// nothing holds made anew.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "store/box_types.h"
#include "store/message_folder.h"
#include "store/store_env_test_util.h"
#include "store/store_recovery.h"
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
    run.say = [this](bool, const std::string& line) { m_said.push_back(line); };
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
  // Deletes the row of the table whose field holds the value.
  static void DeleteRow(CMessageStore* store, StoreTable table, const char* field, double value) {
    CStorageProvider* p = store->GetProvider();
    ASSERT_TRUE(p->OpenTable(table));
    DATA4* data = p->Table(table);
    d4tagSelect(data, nullptr);
    FIELD4* f = d4field(data, field);
    for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
      if (d4deleted(data) == 0 && f4double(f) == value) {
        ASSERT_EQ(d4delete(data), 0);
        ASSERT_EQ(d4flush(data), 0);
        d4unlock(data);
        return;
      }
    }
    FAIL() << "no row of " << field << " " << value;
  }
  int Envelopes(CMessageStore* store, double messageId) {
    return CountRows(store, StoreTable::kMsgsEnv4, "MSGID", messageId);
  }

  double m_ann = 0;
  std::vector<std::string> m_said;
};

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
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[3]) + " has no envelope, and the store lost rows when it held it"));
  EXPECT_FALSE(Said("removed"));
}

// With no row ever lost the sweep removes a message no envelope row names
// (a stop before its commit's reply) and one only deleted envelope rows
// name (a deletion cut short), each said for what it is.
TEST_F(RecoveryTest, SweepRemovesOnlyWhatTheStoreShowsWasNeverKept) {
  const std::vector<double> ids = Deliver(m_store.get(), 2);
  const double unqueued = StoreMessage(m_store.get(), "never queued");
  DeleteRow(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", ids[1]);
  Copy("sweep");
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", ids[0]), 1);
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", ids[1]), 0);
  EXPECT_EQ(CountRows(store.get(), StoreTable::kMsgs4, "MSGID", unqueued), 0);
  EXPECT_FALSE(platform::FileExists(MessagePath(unqueued, ".msg")));
  EXPECT_TRUE(Said("Message M" + FormatHexID(unqueued) + " was stored but never queued"));
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[1]) + " lost its last envelope to a deletion"));
}

// A record of lost rows that cannot be read may name any message: the
// sweep then removes nothing and gives the message without an envelope a
// home.
TEST_F(RecoveryTest, AnUnreadableRecordOfLossesKeepsEveryMessage) {
  const double unqueued = StoreMessage(m_store.get(), "never queued");
  Copy("unreadable");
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
  const std::string oversized((1 << 20) + 10, 'x');
  std::ofstream(path + kLostRowsFile) << oversized;
  const TableShape shape = ShapeOf(path + "MsgsEnv4.dbf");
  fs::resize_file(path + "MsgsEnv4.dbf", shape.headerLen + 3u * shape.width);
  StorePtr store = Open();
  const StoreRecoveryOutcome outcome = Recover(store.get());
  ASSERT_TRUE(outcome.whole) << outcome.fault;
  for (double id : ids) EXPECT_EQ(Envelopes(store.get(), id), 1) << FormatHexID(id);
  const std::string record = ReadAll(path + kLostRowsFile);
  EXPECT_EQ(record.rfind("LostRows.log could not be read (it holds more than the 1 MiB such a record is read up to; "
                         "kept as LostRows.log.damaged); messages below ",
                         0),
            0u)
      << record;
  EXPECT_NE(record.find("\nMsgsEnv4.dbf lost rows 4 to 5 of 5; messages below"), std::string::npos) << record;
  EXPECT_EQ(ReadAll(path + "LostRows.log.damaged"), oversized);
  EXPECT_GT(LostRowsBound(path), ids.back());
  EXPECT_TRUE(Said("Message M" + FormatHexID(ids[3]) + " has no envelope, and the store lost rows when it held it"));
  EXPECT_FALSE(Said("removed"));
}

// Repair begins a record of losses that cannot be read (a folder stands
// in its place) anew, keeping every message the store holds; the message
// no envelope names is then kept and given one, not swept.
TEST_F(RecoveryTest, RepairBeginsAnUnreadableRecordOfLossesAnew) {
  const double unqueued = StoreMessage(m_store.get(), "never queued");
  const std::string path = Copy("unreadable-repair");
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
  Copy("box");
  StorePtr store = Open();
  ASSERT_TRUE(Recover(store.get()).whole);
  EXPECT_EQ(FolderId(store.get(), "postmaster", "Recovered box ann@example.test"), m_ann);
  EXPECT_TRUE(Said("are in \"Recovered box ann@example.test\" of postmaster@example.test now"));
  for (double id : inInbox) EXPECT_EQ(Envelopes(store.get(), id), 1);
  for (double id : inWork) EXPECT_EQ(Envelopes(store.get(), id), 1);
}

// The walk over the files keeps the files an envelope names (its message
// row lost) and those of a message the store held when rows were lost;
// others older than the minimum age go.
TEST_F(RecoveryTest, FileWalkKeepsWhatEnvelopesOrALossName) {
  const std::vector<double> ids = Deliver(m_store.get(), 1);
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", ids[0]);
  const double lost = StoreMessage(m_store.get(), "lost");
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", lost);
  std::ofstream(m_path + kLostRowsFile) << "Msgs4.dbf lost rows 3 to 3 of 3; messages below "
                                        << static_cast<long>(lost + 1) << " are kept; test\n";
  const double orphan = StoreMessage(m_store.get(), "orphan");
  DeleteRow(m_store.get(), StoreTable::kMsgs4, "MSGID", orphan);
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

}  // namespace

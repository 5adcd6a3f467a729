// store/storage_provider_test.cpp - a new store, its counters and queue
// boxes, ids taken by two processes at once, passwords at the block's
// edge, the orphan sweep and the free helpers.
#include "store/storage_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "store/box_types.h"
#include "store/commit_record.h"
#include "store/store_log.h"
#include "store/store_test_util.h"

namespace fs = std::filesystem;

namespace {

using StorageProviderTest = StoreFixture;

// A new store's object counter starts at 3 because ids 1 and 2 belong to the in-box and the
// out-box. The message id counter is separate and starts at 1.
TEST_F(StorageProviderTest, NewStoreHoldsCountersAndQueueBoxes) {
  EXPECT_EQ(m_store->GetMessageStoreVersion(), 2u);
  CStorageProvider* p = m_store->GetProvider();
  EXPECT_EQ(p->GetNextMessageID(), 1);
  EXPECT_EQ(p->GetNextMessageID(), 2);
  EXPECT_EQ(p->GetNextObjectID(), 3);
  EXPECT_EQ(p->GetNextObjectID(), 4);
  // Another store object sees what the first one took.
  StorePtr other = Open();
  // Object ids are not set aside in runs as message ids are: the first store took 3 and 4, so a
  // second store object on the same files gets 5 at once, with no gap.
  EXPECT_EQ(other->GetProvider()->GetNextObjectID(), 5);

  struct Queue {
    Held<CMessageBox> box;
    const char* name;
    double id;
  };
  Queue queues[] = {{{m_store.get(), m_store->GetInBox()}, "inprogress", 1},
                    {{m_store.get(), m_store->GetOutBox()}, "outgoing", 2}};
  for (const Queue& q : queues) {
    SCOPED_TRACE(q.name);
    ASSERT_TRUE(q.box);
    EXPECT_EQ(q.box->GetID(), q.id);
    EXPECT_EQ(q.box->GetBox(), q.name);
    EXPECT_EQ(q.box->GetType(), kBoxTypeQueue);
    EXPECT_EQ(q.box->GetDomainID(), 0);
    EXPECT_EQ(q.box->GetPassword(), "");
    // A queue box and its folder share one id, so the box's id finds the folder row as well.
    Held<CMessageFolder> folder(m_store.get(), m_store->FindFolder(q.id));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->GetParentID(), 0);
    EXPECT_EQ(folder->GetItemType(), kFolderTypeSystem);
    EXPECT_EQ(folder->GetAttributes(), kFolderAttributeSystem);
    EXPECT_EQ(IsInBox(q.box.get()), q.id == 1 ? 1 : 0);
    EXPECT_EQ(IsOutBox(q.box.get()), q.id == 2 ? 1 : 0);
    EXPECT_EQ(m_store->DeleteBox(q.id), 0) << "queue boxes are never deleted";
  }
  // The queue boxes carry domain id 0 and have no domain row behind them, so a new store lists no
  // domain.
  Held<CMessageDomain> none(m_store.get(), m_store->GetFirstDomain());
  EXPECT_FALSE(none);
}

TEST_F(StorageProviderTest, DamagedCounterHandsOutNothing) {
  CStorageProvider* p = m_store->GetProvider();
  ASSERT_TRUE(p->OpenStore4());
  DATA4* data = p->Table(StoreTable::kStore4);
  // The assignment below works on the current record, so the counter's row must be selected first.
  // The flush then puts the blank on the disk, and the unlock gives up the lock before the counter
  // is asked for an id.
  ASSERT_EQ(d4go(data, kNextObjectIdRecord), 0);
  Field4 nextId(data, "NEXTID");
  nextId.assign("");  // blank
  ASSERT_EQ(d4flush(data), 0);
  d4unlock(data);
  // 0 means that no id could be taken. Two calls are made because a first call that wrote a number
  // into the blank field would show up as a nonzero id from the second.
  EXPECT_EQ(p->GetNextObjectID(), 0);
  EXPECT_EQ(p->GetNextObjectID(), 0) << "and leaves it as it was";
  EXPECT_EQ(p->GetNextMessageID(), 1) << "the other counter is untouched";
  // A new domain needs an object id. With none to be had the result is null, not a domain with id
  // 0.
  Held<CMessageDomain> none(m_store.get(), m_store->NewDomain());
  EXPECT_FALSE(none);
}

TEST_F(StorageProviderTest, QueueBoxWithoutItsRowIsNull) {
  {
    Held<CMessageBox> in(m_store.get(), m_store->GetInBox());
    ASSERT_TRUE(in);
    CStorageProvider* p = m_store->GetProvider();
    // The row is selected by record number and checked against the id, and DeleteCurrentRow acts
    // on whatever row is current. Swapping the steps, or moving the table between them, would
    // delete another row.
    ASSERT_EQ(p->GoToObjectRow(StoreTable::kMsgBoxes4, in->GetRecordNumber(), in->GetID()), 1);
    ASSERT_EQ(p->DeleteCurrentRow(StoreTable::kMsgBoxes4), 1);
  }
  // A second store object looks both boxes up for itself. The lost in-box row gives null, while
  // the out-box still loads: one missing row does not cost the other box.
  StorePtr other = Open();
  Held<CMessageBox> in(other.get(), other->GetInBox());
  Held<CMessageBox> out(other.get(), other->GetOutBox());
  EXPECT_FALSE(in);
  EXPECT_TRUE(out);
}

TEST_F(StorageProviderTest, CreateOverAnExistingStoreReplacesIt) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  // Taking one id moves the message counter off its first value. If the old counter outlived the
  // new making, the check for 1 below would fail.
  m_store->GetProvider()->GetNextMessageID();
  ASSERT_EQ(m_store->CreateNewMessageStore(m_path), 1);
  StorePtr fresh = Open();
  Held<CMessageDomain> gone(fresh.get(), fresh->GetFirstDomain());
  EXPECT_FALSE(gone);
  EXPECT_EQ(fresh->GetProvider()->GetNextMessageID(), 1);
  EXPECT_EQ(fresh->GetProvider()->GetNextObjectID(), 3);
  Held<CMessageBox> in(fresh.get(), fresh->GetInBox());
  EXPECT_TRUE(in);
}

// A new store is on the disk, every file of it, before its making is done;
// a making cut short (here by a sync the disk refused) leaves a store that
// reads as none and is made anew.
TEST(StorageProviderMakingTest, EveryFileIsOnTheDiskBeforeTheMakingEndsAndACutMakingIsMadeAnew) {
  platform::TestFolder temporary;
  const std::string folder = temporary.Root() + "/store";
  std::vector<std::string> synced;
  std::string refused;
  // The hook sees each path about to be synced and returns 0 to let it pass or an errno value to
  // make that sync fail. The path is noted before the decision, so a refused one is in the list
  // too.
  platform::SetSyncHookForTest([&](const std::string& path) {
    synced.push_back(path);
    return path == refused ? EIO : 0;
  });
  // Each making runs on a store object of its own, so a later attempt can rely on nothing but what
  // the earlier one left in the folder.
  auto make = [&] {
    StorePtr store(vqGetMessageStore(folder.c_str()));
    return store->CreateNewMessageStore(folder);
  };
  ASSERT_EQ(make(), 1);
  const std::string mark = folder + "/StoreMaking.unfinished";
  EXPECT_FALSE(fs::exists(mark));
  ASSERT_FALSE(synced.empty());
  // The last sync is of the folder itself. A folder sync is what makes entries added to it or
  // removed from it last, the removal of the mark included. Normalizing folds doubled slashes but
  // keeps a trailing one, so both sides compare as folders.
  EXPECT_EQ(fs::path(synced.back()).lexically_normal(), fs::path(folder + "/").lexically_normal());
  for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
    const std::string path = file.path().string();
    EXPECT_NE(std::find(synced.begin(), synced.end(), path), synced.end()) << path << " not synced";
  }

  // This making runs over the finished store of the first one. The refused sync makes it return 0
  // with the mark still in place, and the store then reads as version 0 although tables are there.
  // With the refusal lifted, the next making succeeds, removes the mark and the version is 2
  // again.
  refused = folder + "/MsgsEnv4.fpt";
  EXPECT_EQ(make(), 0);
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_EQ(StorePtr(vqGetMessageStore(folder.c_str()))->GetMessageStoreVersion(), 0u);
  refused.clear();
  ASSERT_EQ(make(), 1);
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(StorePtr(vqGetMessageStore(folder.c_str()))->GetMessageStoreVersion(), 2u);
  // The hook refers to this test's local variables, so it is taken out before they go.
  platform::SetSyncHookForTest({});
}

TEST_F(StorageProviderTest, CleanPacksDeletedRowsAndReIndexKeepsLookups) {
  {
    Held<CMessageDomain> gone(m_store.get(), AddDomain("gone.example"));
    Held<CMessageDomain> kept(m_store.get(), AddDomain("kept.example"));
    ASSERT_TRUE(gone && kept);
    Held<CMessageBox> box(m_store.get(), AddBox(kept.get(), "alice", kBoxTypeUser));
    ASSERT_TRUE(box);
    ASSERT_EQ(m_store->DeleteDomain(gone.get()), 1);
  }
  CStorageProvider* p = m_store->GetProvider();
  // d4recCount counts rows marked as deleted too. The deleted domain's 7 boxes are therefore still
  // in this number, and the count drops only when Clean packs the table.
  const long boxesBefore = d4recCount(p->Table(StoreTable::kMsgBoxes4));
  ASSERT_EQ(m_store->Clean(), 1);
  EXPECT_EQ(d4recCount(p->Table(StoreTable::kMsgBoxes4)), boxesBefore - 7) << "the deleted domain's boxes";
  EXPECT_EQ(d4recCount(p->Table(StoreTable::kDomains)), 1);
  // Packing moves rows to new record numbers, so the lookups below depend on index tags that match
  // the packed table. They run through a newly opened store, and ALICE must find the box added as
  // alice.
  ASSERT_EQ(m_store->ReIndex(), 1);
  StorePtr other = Open();
  Held<CMessageBox> found(other.get(), other->FindBox("ALICE", "kept.example"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetType(), kBoxTypeUser);
  Held<CMessageDomain> gone(other.get(), other->FindDomain("gone.example"));
  EXPECT_FALSE(gone);
  Held<CMessageBox> in(other.get(), other->GetInBox());
  EXPECT_TRUE(in);
}

TEST(StorageProviderPathTest, FolderTextsGetExactlyOneTrailingSlash) {
  struct Case {
    const char* given;
    const char* want;
  };
  // Null and empty text give the default folder. Otherwise blanks and tabs at the end are cut
  // first and a slash is added if none is left there: "/a/b/  " becomes "/a/b/" and stays so,
  // while "/a/b" with a blank and a tab becomes "/a/b" and gains its slash.
  const Case cases[] = {
      {nullptr, "./MessageStore/"}, {"", "./MessageStore/"}, {"/a/b", "/a/b/"},
      {"/a/b/", "/a/b/"},           {"/a/b/  ", "/a/b/"},    {"/a/b \t", "/a/b/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given != nullptr ? c.given : "(null)");
    StorePtr store(vqGetMessageStore(c.given));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetPath(), c.want);
  }
}

TEST(StorageProviderPathTest, FolderWithoutTablesHasVersionZero) {
  platform::TestFolder folder;
  StorePtr store(vqGetMessageStore(folder.Root().c_str()));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetMessageStoreVersion(), 0u);
  EXPECT_EQ(store->GetProvider()->GetNextObjectID(), 0) << "no counter, no id";
  Held<CMessageDomain> none(store.get(), store->GetFirstDomain());
  EXPECT_FALSE(none);
}

// Two processes take ids and UIDs at once: none is handed out twice.
TEST_F(StorageProviderTest, TwoProcessesNeverShareAnIdOrUid) {
  constexpr int kCount = 500;
  const std::string childFile = m_folder.Path("child.txt");
  const std::string goFile = m_folder.Path("go");
  double folderId = 0;
  {
    Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
    ASSERT_TRUE(domain);
    folderId = domain->GetID();
  }
  // The folder object is given nothing but its id, which is enough for GetNewItemUID to find the
  // row that holds the counter. Ids and UIDs are taken in turn, so both counters are contended
  // throughout.
  auto take = [&](CMessageStore* store, std::vector<double>& ids, std::vector<unsigned long>& uids) {
    CMessageFolder folder(store);
    folder.SetID(folderId);
    for (int i = 0; i < kCount; ++i) {
      ids.push_back(store->GetProvider()->GetNextObjectID());
      uids.push_back(folder.GetNewItemUID());
    }
  };
  // The UIDs are taken from the domain's folder row: give it one.
  {
    // A folder object with no id set serves as the parent, which puts the new row at the top
    // level. The row gets the domain's id, the one the take step uses.
    CMessageFolder top(m_store.get());
    CMessageFolder row(m_store.get());
    row.SetID(folderId);
    row.SetName("uids");
    ASSERT_EQ(top.AddFolder(&row), 1);
  }
  // The store is closed before the child starts and each process opens its own afterwards. They
  // share no open table and meet only in the files, as two separate programs would.
  m_store.reset();
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([&](platform::ChildChannel& channel) {
    StorePtr store = Open();
    std::vector<double> ids;
    std::vector<unsigned long> uids;
    // The child reports ready once its store is open, then polls for the go file. The parent opens
    // its own store before it writes that file, so the time spent opening does not keep the two
    // loops apart.
    channel.Ready();
    // Both processes start taking at the same moment.
    for (int i = 0; i < 30000 && !fs::exists(goFile); ++i) platform::SleepMs(1);
    take(store.get(), ids, uids);
    // The child's vectors live in its own memory, so its numbers go back through a file. A failed
    // write turns into exit status 1, which the parent checks before it reads.
    std::ofstream out(childFile);
    for (int i = 0; i < kCount; ++i) out << static_cast<long>(ids[i]) << ' ' << uids[i] << '\n';
    return out.good() ? 0 : 1;
  }));
  ASSERT_TRUE(child.WaitReady(30000));
  StorePtr store = Open();
  std::ofstream(goFile) << "go";
  std::vector<double> ids;
  std::vector<unsigned long> uids;
  take(store.get(), ids, uids);
  int status = -1;
  ASSERT_TRUE(child.Wait(120000, &status));
  ASSERT_EQ(status, 0);
  std::ifstream in(childFile);
  long id = 0;
  unsigned long uid = 0;
  while (in >> id >> uid) {
    ids.push_back(static_cast<double>(id));
    uids.push_back(uid);
  }
  ASSERT_EQ(ids.size(), 2u * kCount);
  const std::set<double> distinctIds(ids.begin(), ids.end());
  const std::set<unsigned long> distinctUids(uids.begin(), uids.end());
  EXPECT_EQ(distinctIds.size(), 2u * kCount);
  EXPECT_EQ(distinctUids.size(), 2u * kCount);
  // 0 is what a failed take returns, so finding none shows that every take in both processes
  // succeeded in spite of the contention.
  EXPECT_EQ(distinctIds.count(0), 0u);
  EXPECT_EQ(distinctUids.count(0), 0u);
  // The set is sorted, so this is the highest UID. With 500 takes in each process there are 1000
  // distinct values, none of them 0, and a highest of 1000 means they are exactly 1 to 1000 with
  // no gap.
  EXPECT_EQ(*distinctUids.rbegin(), 2u * kCount);
}

// The message id counter on the disk stands past a whole run before its
// first id is handed out; the run's ids then cost no write of the row, and
// a process made by fork while its parent holds a run takes a run of its own.
TEST_F(StorageProviderTest, MessageIdsComeFromARunTheCounterAlreadyPassed) {
  const std::string store4 = m_path + "Store4";
  // The counter is read through a CODE4 and table handle of its own, so the value comes from the
  // file and not from the provider's record buffer. The field is read before code4initUndo, which
  // closes the table; -1 means the row could not be read.
  auto counterOnFile = [&] {
    CODE4 cb;
    code4init(&cb, nullptr, kCode4LibraryVersion, 0, 1);
    DATA4* data = d4open(&cb, store4.c_str());
    double value = -1;
    if (data != nullptr && d4go(data, kNextMessageIdRecord) == 0) value = f4double(d4field(data, "NEXTID"));
    code4initUndo(&cb);
    return value;
  };
  CStorageProvider* p = m_store->GetProvider();
  EXPECT_EQ(p->GetNextMessageID(), 1);
  EXPECT_EQ(counterOnFile(), 1 + kMessageIdRun);
  // Id 1 is already taken, so this loop uses up the rest of the first run exactly. The next call
  // must then start a new run at 1 + kMessageIdRun.
  for (double id = 2; id <= kMessageIdRun; ++id) ASSERT_EQ(p->GetNextMessageID(), id);
  EXPECT_EQ(counterOnFile(), 1 + kMessageIdRun) << "the run's ids leave the row alone";
  EXPECT_EQ(p->GetNextMessageID(), 1 + kMessageIdRun);
  EXPECT_EQ(counterOnFile(), 1 + kMessageIdRun + kLaterMessageIdRun) << "a later run is longer";

  const std::string childFile = m_folder.Path("child_ids.txt");
  platform::ChildProcess child;
  // The child inherits m_store together with what is left of the parent's run. If it went on from
  // there, its first id would be 2 + kMessageIdRun, the very one the parent takes at the end.
  ASSERT_TRUE(child.Start([&](platform::ChildChannel& channel) {
    channel.Ready();
    std::ofstream out(childFile);
    for (int i = 0; i < 3; ++i) out << static_cast<long>(m_store->GetProvider()->GetNextMessageID()) << '\n';
    return out.good() ? 0 : 1;
  }));
  ASSERT_TRUE(child.WaitReady(30000));
  int status = -1;
  ASSERT_TRUE(child.Wait(60000, &status));
  ASSERT_EQ(status, 0);
  std::vector<double> childIds;
  std::ifstream in(childFile);
  for (long id = 0; in >> id;) childIds.push_back(static_cast<double>(id));
  // The parent's two runs moved the counter to this value, so the child's own run starts here.
  const double first = 1 + kMessageIdRun + kLaterMessageIdRun;
  EXPECT_EQ(childIds, (std::vector<double>{first, first + 1, first + 2}));
  EXPECT_EQ(counterOnFile(), first + kMessageIdRun) << "the child's first run is short";
  EXPECT_EQ(p->GetNextMessageID(), 2 + kMessageIdRun) << "the parent goes on with its own run";
}

// The in-box's UIDs reserved for a message's envelopes come from a run the
// counter on the disk already passed, as message ids do: a message's UIDs
// follow one another, a take longer than what is left of the run starts a
// new one, and another process takes a run of its own.
TEST_F(StorageProviderTest, ReservedInBoxUIDsComeFromARunTheCounterAlreadyPassed) {
  Held<CMessageBox> in(m_store.get(), m_store->GetInBox());
  ASSERT_TRUE(in);
  const double folderId = in->GetID();
  // A newly opened store reads the counter from the disk. Passing false looks at the next UID
  // without taking it, so calling this repeatedly does not disturb the numbers under test; less
  // one, it gives the last UID already passed.
  auto lastOnDisk = [&] {
    StorePtr other = Open();
    return other->GetProvider()->TakeFolderUID(folderId, false) - 1;
  };
  const unsigned long start = lastOnDisk() + 1;
  // The result is the first of the reserved UIDs, and the others follow it. Two UIDs take start
  // and start + 1, so the next take of three begins at start + 2 and ends at start + 4.
  EXPECT_EQ(in->ReserveItemUIDs(2), start);
  EXPECT_EQ(lastOnDisk(), start + kReservedUidRun - 1);
  EXPECT_EQ(in->ReserveItemUIDs(3), start + 2);
  EXPECT_EQ(lastOnDisk(), start + kReservedUidRun - 1) << "the run's UIDs leave the row alone";
  // Five UIDs of the run are used, so a take of a full run's length does not fit. What is left is
  // skipped, not joined to the new run, since a message's UIDs must follow one another.
  EXPECT_EQ(in->ReserveItemUIDs(kReservedUidRun), start + kReservedUidRun) << "more than the run has left";
  EXPECT_EQ(lastOnDisk(), start + kReservedUidRun + kLaterReservedUidRun - 1) << "a later run is longer";

  const std::string childFile = m_folder.Path("child_uids.txt");
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([&](platform::ChildChannel& channel) {
    channel.Ready();
    std::ofstream out(childFile);
    for (int i = 0; i < 2; ++i) out << in->ReserveItemUIDs(1) << '\n';
    return out.good() ? 0 : 1;
  }));
  ASSERT_TRUE(child.WaitReady(30000));
  int status = -1;
  ASSERT_TRUE(child.Wait(60000, &status));
  ASSERT_EQ(status, 0);
  std::vector<unsigned long> childUids;
  std::ifstream read(childFile);
  for (unsigned long uid = 0; read >> uid;) childUids.push_back(uid);
  // The parent's first run and its longer second one lie below this number, so the child's run
  // begins here.
  const unsigned long childFirst = start + kReservedUidRun + kLaterReservedUidRun;
  EXPECT_EQ(childUids, (std::vector<unsigned long>{childFirst, childFirst + 1}));
  // The second run began at start + kReservedUidRun and gave out kReservedUidRun UIDs, which puts
  // the next one here. The take after it asks for a whole later run, more than is left, and so
  // lands beyond the child's short first run.
  EXPECT_EQ(in->ReserveItemUIDs(1), start + 2 * kReservedUidRun) << "the parent goes on with its own run";
  EXPECT_EQ(in->ReserveItemUIDs(kLaterReservedUidRun), childFirst + kReservedUidRun) << "a new run past the child's";
}

// While another process holds a counter's or a folder's row, no id or UID
// is handed out; once it lets go, the next one is.
TEST_F(StorageProviderTest, RowHeldByAnotherProcessGivesNoId) {
  CMessageFolder top(m_store.get());
  Held<CMessageFolder> folder(m_store.get(), m_store->NewFolder());
  ASSERT_TRUE(folder);
  folder->SetName("held");
  ASSERT_EQ(top.AddFolder(folder.get()), 1);
  const double folderId = folder->GetID();
  // d4lock works on record numbers, so the child needs the folder's row number and not its id.
  const long folderRow = static_cast<long>(folder->GetRecordNumber());
  // Each case names the row to hold, how to take a number from it, and the first number due once
  // the row is free. The folder took the newest object id, so the next one is folderId + 1. The
  // refused takes must not move a counter, or these numbers would be off.
  const struct {
    const char* name;
    const char* table;
    long row;
    std::function<double(CMessageStore*)> take;
    double after;
  } cases[] = {
      {"object id", "Store4", kNextObjectIdRecord,
       [](CMessageStore* s) { return s->GetProvider()->GetNextObjectID(); }, folderId + 1},
      {"message id", "Store4", kNextMessageIdRecord,
       [](CMessageStore* s) { return s->GetProvider()->GetNextMessageID(); }, 1},
      {"folder UID", "Folders4", folderRow,
       [folderId](CMessageStore* s) {
         CMessageFolder f(s);
         f.SetID(folderId);
         return static_cast<double>(f.GetNewItemUID());
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = m_path + c.table;
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start([&](platform::ChildChannel& channel) {
      CODE4 cb;
      code4init(&cb, nullptr, kCode4LibraryVersion, 0, 1);
      DATA4* data = d4open(&cb, table.c_str());
      if (data == nullptr || d4lock(data, c.row) != 0) return 1;
      // Ready is reported only after the lock is held, so the parent cannot try the row too early.
      // The child then sleeps without end and keeps the lock until it is killed.
      channel.Ready();
      for (;;) platform::SleepMs(1000);
    }));
    ASSERT_TRUE(child.WaitReady(30000));
    StorePtr store = Open();
    // A small number of attempts keeps the refused take short while the row stays locked.
    store->GetProvider()->SetRowLockAttempts(3);
    EXPECT_EQ(c.take(store.get()), 0);
    child.Kill();
    // The system drops a process's file locks when it ends, so the child must be gone before the
    // row is tried again.
    ASSERT_TRUE(child.Wait(30000));
    EXPECT_EQ(c.take(store.get()), c.after);
  }
}

TEST_F(StorageProviderTest, PasswordsUpToTheBlockRoundTripLongerOnesAreRefused) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  struct Case {
    std::size_t length;
    int accepted;
  };
  // The password block holds 32 bytes. A password that fills it exactly is accepted, and one more
  // byte is refused.
  const Case cases[] = {{0, 1}, {31, 1}, {32, 1}, {33, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string password(c.length, 'p');
    const std::string before = "old";
    Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "u" + std::to_string(c.length), kBoxTypeUser));
    ASSERT_TRUE(box);
    ASSERT_EQ(box->SetPassword(before), 1);
    ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
    // A refused password leaves the former one in place. The box is written back either way, so in
    // the case of 33 bytes the row must still hold "old".
    EXPECT_EQ(box->SetPassword(password), c.accepted);
    EXPECT_EQ(domain->SetPassword(password), c.accepted);
    ASSERT_EQ(m_store->ReplaceBox(box.get()), 1);
    ASSERT_EQ(m_store->ReplaceDomain(domain.get()), 1);
    StorePtr other = Open();
    Held<CMessageBox> read(other.get(), other->FindBox(box->GetID()));
    Held<CMessageDomain> readDomain(other.get(), other->FindDomain(domain->GetID()));
    ASSERT_TRUE(read);
    ASSERT_TRUE(readDomain);
    const std::string want = c.accepted ? password : before;
    EXPECT_EQ(read->GetPassword(), want);
    EXPECT_EQ(read->IsPassword(want), 1);
    // The domain object is shared by the cases and was not given "old" as each box was, so its
    // password is compared only where the new one was accepted.
    if (c.accepted) {
      EXPECT_EQ(readDomain->GetPassword(), password);
    }
  }
}

TEST_F(StorageProviderTest, EmptyPasswordIsAnEncipheredBlockNotBlanks) {
  Held<CMessageBox> in(m_store.get(), m_store->GetInBox());
  ASSERT_TRUE(in);
  // The pointer leads into the record buffer of the boxes table and shows the current row.
  // GetInBox has just made that the in-box's row, so nothing may move the table before the
  // comparison.
  const char* stored = m_store->GetProvider()->Boxes().password.ptr();
  uint8_t zeros[32] = {};
  uint8_t want[32];
  EncipherPasswordBlock(zeros, want);
  // An enciphered block may contain any byte, zeros included, so all 32 bytes are compared as
  // memory and not as text.
  EXPECT_EQ(std::memcmp(stored, want, 32), 0);
  uint8_t back[32];
  DecipherPasswordBlock(want, back);
  EXPECT_EQ(std::memcmp(back, zeros, 32), 0);
}

// The orphan sweep: which message files it deletes and which it keeps.
class CleanTest : public StoreFixture {
 protected:
  // Writes a body and a header file for one message. Age is judged by the time of last write, so
  // an old file is set back one hour and a young one keeps the present time.
  void WriteMessageFiles(double id, bool isOld) {
    for (const char* extension : {".msg", ".hdr"}) {
      const std::string path = MessagePath(id, extension);
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << "x";
      if (isOld) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
};

// Files no row names go only on the word of an ended process's record (a
// commit or deletion under way) or when they hold no mail; others are mail
// whose rows went, kept and listed for a home.
TEST_F(CleanTest, DeletesOnlyOldFilesWithoutARowThatARecordNames) {
  AppendMessageRow(m_store.get(), 7);
  WriteMessageFiles(7, true);     // has a row: kept
  WriteMessageFiles(8, true);     // a commit under way when its process ended: deleted
  WriteMessageFiles(9, false);    // named too, but young: kept
  WriteMessageFiles(5001, true);  // a deletion under way, in folder stg1: the folder goes too
  WriteMessageFiles(10, true);    // no record names it: kept, listed for a home
  ASSERT_FALSE(WriteEndedRecordForTest(m_path, {8, 9}, {5001}).empty());
  std::vector<double> lost;
  EXPECT_EQ(m_store->GetProvider()->Clean({}, &lost), 1);
  EXPECT_TRUE(fs::exists(MessagePath(7, ".msg")));
  EXPECT_TRUE(fs::exists(MessagePath(7, ".hdr")));
  EXPECT_FALSE(fs::exists(MessagePath(8, ".msg")));
  EXPECT_FALSE(fs::exists(MessagePath(8, ".hdr")));
  EXPECT_TRUE(fs::exists(MessagePath(9, ".msg")));
  // Message 5001 was the only one in stg1, so removing its files empties the folder, and the sweep
  // takes the folder as well.
  EXPECT_FALSE(fs::exists(m_path + "stg1"));
  EXPECT_TRUE(fs::exists(MessagePath(10, ".msg")));
  // Only 10 is listed. Message 9 has no row either, but a record names it, so it is not taken for
  // lost mail.
  EXPECT_EQ(lost, std::vector<double>{10});
}

// What a kill leaves: files of messages whose rows never came (both files,
// or a header whose body a removal took already). The clean removes the
// old ones, keeps the young ones, and says how many of each.
TEST_F(CleanTest, RemovesRowlessFilesAndLogsHowMany) {
  // The log is static so that the lambdas can use it without a capture. It outlives one run of the
  // test and is therefore cleared at the start.
  static std::vector<std::string> log;
  log.clear();
  SetStoreLogFunction([](int level, const char* text) { log.push_back(std::to_string(level) + " " + text); });
  AppendMessageRow(m_store.get(), 7);
  WriteMessageFiles(7, true);
  // Messages 8, 10 and 11 are old and named by the record, which gives the 3 in the log. Message
  // 10 has only its header left and still counts as one: messages are counted, not files. Messages
  // 9 and 12 are young and make up the 2 kept; 7 has a row and is in neither number.
  for (double id : {8, 10, 11}) WriteMessageFiles(id, true);
  fs::remove(MessagePath(10, ".msg"));  // a removal cut short after the body
  for (double id : {9, 12}) WriteMessageFiles(id, false);
  ASSERT_FALSE(WriteEndedRecordForTest(m_path, {8, 9, 11, 12}, {10}).empty());
  EXPECT_EQ(m_store->Clean(), 1);
  SetStoreLogFunction(nullptr);
  for (double id : {8, 10, 11}) {
    EXPECT_FALSE(fs::exists(MessagePath(id, ".msg"))) << id;
    EXPECT_FALSE(fs::exists(MessagePath(id, ".hdr"))) << id;
  }
  for (double id : {7, 9, 12})
    EXPECT_TRUE(fs::exists(MessagePath(id, ".msg")) && fs::exists(MessagePath(id, ".hdr")));
  auto logged = [](const std::string& text) {
    for (const std::string& line : log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged("removed the files of 3 message(s) whose commit or deletion was under way when their process "
                     "stopped"));
  EXPECT_TRUE(logged("kept the files of 2 message(s) no row names yet"));
}

// A row the MSGID tag does not hold (the index disagrees with the table)
// still names its message: the clean keeps its files.
TEST_F(CleanTest, KeepsTheFilesOfARowTheIndexLacks) {
  // The index is saved before the row is added and put back afterwards. The table then holds the
  // row for message 7 while its index knows nothing of it.
  const std::string index = m_path + "Msgs4.cdx";
  std::ifstream in(index, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  in.close();
  AppendMessageRow(m_store.get(), 7);
  m_store->GetProvider()->UnlockAll();
  std::ofstream(index, std::ios::binary | std::ios::trunc) << before;
  WriteMessageFiles(7, true);
  WriteMessageFiles(8, true);
  // Both messages are old and both are named as commits under way, so the row in the table is all
  // that sets them apart. The removal of 8 shows that the sweep did run.
  ASSERT_FALSE(WriteEndedRecordForTest(m_path, {7, 8}, {}).empty());
  EXPECT_EQ(m_store->Clean(), 1);
  EXPECT_TRUE(fs::exists(MessagePath(7, ".msg")));
  EXPECT_TRUE(fs::exists(MessagePath(7, ".hdr")));
  EXPECT_FALSE(fs::exists(MessagePath(8, ".msg")));
}

// With the table unreadable, every message would look as if it had no row. Clean must therefore
// fail with 0 and leave the files alone.
TEST_F(CleanTest, DeletesNothingWhenTheMessageTableCannotBeRead) {
  WriteMessageFiles(8, true);
  m_store.reset();
  const struct {
    const char* name;
    std::function<void(const std::string&)> damage;
  } cases[] = {
      {"table missing", [](const std::string& path) { fs::remove(path + "Msgs4.dbf"); }},
      {"index missing", [](const std::string& path) { fs::remove(path + "Msgs4.cdx"); }},
      {"table garbage", [](const std::string& path) { std::ofstream(path + "Msgs4.dbf") << "not a table"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorePtr fresh = Open();
    // The store is made anew for each case, so one kind of damage does not carry over into the
    // next. Message files are not part of what is replaced: those written once before the loop are
    // still expected in the last case.
    ASSERT_EQ(fresh->CreateNewMessageStore(m_path), 1);
    c.damage(m_path);
    StorePtr store = Open();
    EXPECT_EQ(store->Clean(), 0);
    EXPECT_TRUE(fs::exists(MessagePath(8, ".msg")));
    EXPECT_TRUE(fs::exists(MessagePath(8, ".hdr")));
  }
}

TEST(StoreHelpersTest, ParseHexId) {
  const struct {
    const char* text;
    int64_t want;
  } cases[] = {
      {" 00001A3", 419},   {"-1F", -31}, {"G12", 0}, {"", 0}, {"+ff", 255}, {"7fffffffffffffff", INT64_MAX},
      {"0000010.msg", 16},
  };
  // Leading blanks and a sign are accepted, and reading stops at the first character that is not a
  // hex digit. So 1A3 gives 256 + 160 + 3 = 419, "0000010.msg" gives 16 straight from a file name,
  // and text with no digits in front gives 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHexID(c.text), c.want);
  }
  // Ids are padded with zeros to seven digits, and a longer one is written in full, not cut.
  EXPECT_EQ(FormatHexID(419), "00001A3");
  EXPECT_EQ(FormatHexID(0x123456789), "123456789");
}

TEST(StoreHelpersTest, KeyPartsAreRightAlignedNumbersAndPaddedUpperCaseNames) {
  // Blanks on the left make numbers sort correctly as text: at equal width, 5 comes before 300.
  EXPECT_EQ(KeyNumber(5, 20), std::string(19, ' ') + "5");
  EXPECT_EQ(KeyNumber(300, 10), "       300");
  // Names are padded with blanks on the right, or cut, to the width of the key. The byte e9 stays
  // as it is, since a key with other case rules than the index would miss its row.
  EXPECT_EQ(KeyText("Ab-z\xe9", 8), "AB-Z\xe9   ") << "ASCII letters only, as the tags' UPPER()";
  EXPECT_EQ(KeyText("abcdef", 4), "ABCD");
}

TEST(StoreHelpersTest, RemoveFolderTree) {
  platform::TestFolder folder;
  // A missing folder gives -1, which callers can tell from the 1 of a finished removal.
  EXPECT_EQ(RemoveFolderTree(folder.Path("missing")), -1);
  folder.WriteFile("tree/a.txt", "a");
  folder.WriteFile("tree/sub/deeper/b.txt", "b");
  // A read-only file inside the tree must not stop the removal.
  fs::permissions(folder.Path("tree/a.txt"), fs::perms::owner_read);
  EXPECT_EQ(RemoveFolderTree(folder.Path("tree")), 1);
  EXPECT_FALSE(fs::exists(folder.Path("tree")));
}

TEST(StoreHelpersTest, FileNameFromPath) {
  EXPECT_EQ(GetFileNameFromPath("/a/b/c.txt"), "c.txt");
  // The backslash counts as a separator as well as the slash, and a name with neither comes back
  // whole.
  EXPECT_EQ(GetFileNameFromPath("a\\b.txt"), "b.txt");
  EXPECT_EQ(GetFileNameFromPath("plain"), "plain");
}

}  // namespace

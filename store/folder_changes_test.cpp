// Folder change stamps (raised by every envelope change, seen by another
// process), the one-pass listing of a folder by UID, and rows of one folder
// appearing in the order of their UIDs while several writers add them.
#include "store/folder_changes.h"

#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "store/store_env_test_util.h"

namespace {

using FolderChangesTest = EnvelopeFixture;

uint64_t Stamp(CMessageStore* store, CMessageFolder* folder) {
  return FolderChangeStamp(store->GetProvider()->GetStorePath(), folder->GetID());
}

// The cases run in order on one envelope and build on each other: the move takes it to the
// out-box, where the delete finds it, and the last replace fails because the row is gone.
// Reordering them changes what they prove.
TEST_F(FolderChangesTest, EveryEnvelopeChangeRaisesItsFoldersStamps) {
  const double id = StoreMessage(m_store.get());
  ASSERT_NE(id, 0);
  Held<CMessageEnvelope> held(m_store.get(), AddEnvelope(m_inBox, id, "a", "example.org"));
  ASSERT_TRUE(held);
  CMessageEnvelope* e = held.get();
  struct Case {
    const char* name;
    std::function<bool()> change;
    bool inBoxChanges, outBoxChanges;
  } cases[] = {
      {"add", [&] { return Held<CMessageEnvelope>(m_store.get(), AddEnvelope(m_inBox, id, "b", "example.org")).get() != nullptr; }, true, false},
      {"replace", [&] { e->SetIMAPFlags(0x105); return m_inBox->ReplaceEnvelope(e) == 1; }, true, false},
      {"copy", [&] { unsigned long uid = 0; return m_outBox->CopyEnvelope(e, &uid) == 1; }, false, true},
      {"move", [&] { return m_inBox->MoveEnvelope(e, m_outBox) == 1; }, true, true},
      {"delete", [&] { return m_outBox->DeleteEnvelope(e) == 1; }, false, true},
      {"a failed replace", [&] { return m_inBox->ReplaceEnvelope(e) == 0; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, so a raise left by an earlier case cannot pass for this one's.
    const uint64_t in = Stamp(m_store.get(), m_inBox), out = Stamp(m_store.get(), m_outBox);
    ASSERT_TRUE(c.change());
    EXPECT_EQ(Stamp(m_store.get(), m_inBox) != in, c.inBoxChanges);
    EXPECT_EQ(Stamp(m_store.get(), m_outBox) != out, c.outBoxChanges);
  }
}

// A writer tells its own changes from others' by its thread's count.
TEST_F(FolderChangesTest, AThreadCountsItsOwnChanges) {
  // Counts are compared as differences from the start, since adding the message and fixture work
  // on this thread may already have raised them.
  const double id = StoreMessage(m_store.get());
  const std::string& path = m_store->GetProvider()->GetStorePath();
  const double folder = m_inBox->GetID();
  const uint64_t stamp = FolderChangeStamp(path, folder), own = FolderChangesOfThisThread(path, folder);
  Held<CMessageEnvelope> mine(m_store.get(), AddEnvelope(m_inBox, id, "mine", "example.org"));
  EXPECT_EQ(FolderChangeStamp(path, folder) - stamp, 1u);
  EXPECT_EQ(FolderChangesOfThisThread(path, folder) - own, 1u);
  // A new thread starts with an empty count, hence the plain 1 inside it. Afterwards the stamp has
  // moved by 2 and this thread's count by 1, and the remaining 1 is the other thread's change.
  std::thread([&] {
    StorePtr other = Open();
    Held<CMessageBox> inBox(other.get(), other->GetInBox());
    Held<CMessageEnvelope> theirs(other.get(), AddEnvelope(inBox.get(), id, "theirs", "example.org"));
    EXPECT_EQ(FolderChangesOfThisThread(path, folder), 1u);
  }).join();
  EXPECT_EQ(FolderChangeStamp(path, folder) - stamp, 2u);
  EXPECT_EQ(FolderChangesOfThisThread(path, folder) - own, 1u);
}

TEST_F(FolderChangesTest, AnotherProcessesChangeMovesTheStamp) {
  const double id = StoreMessage(m_store.get());
  // Taken before the child starts, so its envelope cannot already be included.
  const uint64_t before = Stamp(m_store.get(), m_inBox);
  const std::string path = m_path;
  platform::ChildProcess child;
  // Path and id are captured by value, and the child opens a store of its own, so the shared block
  // is what carries the raise back to the parent.
  ASSERT_TRUE(child.Start([path, id](platform::ChildChannel& channel) {
    channel.Ready();
    StorePtr store(vqGetMessageStore(path.c_str()));
    Held<CMessageBox> inBox(store.get(), store->GetInBox());
    Held<CMessageEnvelope> e(store.get(), AddEnvelope(inBox.get(), id, "child", "example.org"));
    return e ? 0 : 1;
  }));
  ASSERT_TRUE(child.WaitReady(30000));
  int status = -1;
  ASSERT_TRUE(child.Wait(60000, &status));
  // Status 0 means the child did add its envelope; without this check an unchanged stamp could not
  // be told from a failed add.
  ASSERT_EQ(status, 0);
  EXPECT_NE(Stamp(m_store.get(), m_inBox), before);
}

TEST_F(FolderChangesTest, ListingGivesEveryLiveEnvelopeByUid) {
  const double id = StoreMessage(m_store.get());
  // Boxes named against the UID order, so the folder's other order (by
  // recipient) differs from the UIDs'.
  std::vector<Held<CMessageEnvelope>> added;
  // Each envelope gets its own state, 0 to 3 in the order of adding, which later identifies the
  // row behind a UID.
  unsigned state = 0;
  for (const char* box : {"zed", "mid", "abe", "kim"}) {
    added.emplace_back(m_store.get(), AddEnvelope(m_inBox, id, box, "example.org", state++));
    ASSERT_TRUE(added.back());
  }
  // Values set on the second envelope alone, so the listing must take them from the right row.
  added[1]->SetIMAPFlags(0x104);
  added[1]->SetWasReadStatus(1);
  added[1]->SetPriority(6);
  ASSERT_EQ(m_inBox->ReplaceEnvelope(added[1].get()), 1);
  // Removes UID 3 (state 2). The listing must then give UIDs 1, 2, 4 with states 0, 1, 3: a gap
  // stays and later rows are not renumbered.
  ASSERT_EQ(m_inBox->DeleteEnvelope(added[2].get()), 1);

  std::vector<CEnvelopeSummary> rows;
  ASSERT_EQ(m_inBox->ListEnvelopesByUID(&rows), 1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].uid, 1u);
  EXPECT_EQ(rows[1].uid, 2u);
  EXPECT_EQ(rows[2].uid, 4u);
  EXPECT_EQ(rows[1].imapFlags, 0x104u);
  EXPECT_EQ(rows[1].wasRead, 1);
  EXPECT_EQ(rows[1].priority, 6);
  EXPECT_EQ(rows[0].messageId, id);
  EXPECT_EQ(rows[0].createDate, added[0]->GetCreateDate());
  EXPECT_EQ(rows[1].state, 1u);
  EXPECT_EQ(rows[2].state, 3u);
  // Every row is read as a walk over the folder reads it, and a listing of
  // every row gives the same here (no UID shared).
  std::vector<CEnvelopeSummary> every;
  ASSERT_EQ(m_inBox->ListEnvelopesByUID(&every, true), 1);
  ASSERT_EQ(every.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(every[i].uid, rows[i].uid);
    EXPECT_EQ(every[i].state, rows[i].state);
  }
  // Compared as sets because the walk need not go by UID; the pair of UID and state ties each row
  // to its envelope.
  std::set<std::pair<unsigned long, unsigned>> walked;
  Held<CMessageEnvelope> step(m_store.get(), m_inBox->GetFirstEnvelope());
  // GetNextEnvelope moves the same object on to the next row and returns 0 at the end.
  for (bool more = static_cast<bool>(step); more; more = m_inBox->GetNextEnvelope(step.get()) != 0) {
    walked.emplace(step->GetFolderUID(), step->GetState());
  }
  std::set<std::pair<unsigned long, unsigned>> listed;
  for (const CEnvelopeSummary& row : rows) listed.emplace(row.uid, row.state);
  EXPECT_EQ(listed, walked);
  std::vector<CEnvelopeSummary> none;
  // An empty folder is a success with no rows, not a failure.
  ASSERT_EQ(m_outBox->ListEnvelopesByUID(&none), 1);
  EXPECT_TRUE(none.empty());
}

// Writers on store objects of their own add envelopes to one folder while
// a reader lists it: a listing never holds a UID above one still missing.
TEST_F(FolderChangesTest, RowsOfAFolderAppearInUidOrder) {
  const double id = StoreMessage(m_store.get());
  const double folderId = m_inBox->GetID();
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      StorePtr store = Open();
      Held<CMessageBox> inBox(store.get(), store->GetInBox());
      for (int i = 0; i < 20; ++i) {
        Held<CMessageEnvelope> e(store.get(), AddEnvelope(inBox.get(), id, "w" + std::to_string(w), "example.org"));
        EXPECT_TRUE(e);
      }
    });
  }
  // Joins the writers on a thread of its own, so this one is free to list the folder while they
  // are still adding.
  std::thread closer([&] {
    for (auto& t : writers) t.join();
    done = true;
  });
  StorePtr reader = Open();
  Held<CMessageFolder> folder(reader.get(), reader->GetInBox());
  ASSERT_EQ(folder->GetID(), folderId);
  int holes = 0;
  for (bool last = false; !last;) {
    // Read before the listing, not after it: once `done` is seen, one more full listing still runs
    // with all the writers finished.
    last = done.load();
    std::vector<CEnvelopeSummary> rows;
    ASSERT_EQ(folder->ListEnvelopesByUID(&rows), 1);
    // Nothing is deleted here and UIDs start at 1, so row i must hold UID i + 1. A listing of 1,
    // 2, 4 counts a hole at i = 2, where 4 stands instead of 3.
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].uid != i + 1) ++holes;
  }
  closer.join();
  EXPECT_EQ(holes, 0);
  std::vector<CEnvelopeSummary> rows;
  ASSERT_EQ(folder->ListEnvelopesByUID(&rows), 1);
  // 8 writers with 20 envelopes each: had adds been lost, the hole count alone might not show it.
  EXPECT_EQ(rows.size(), 160u);
}

}  // namespace

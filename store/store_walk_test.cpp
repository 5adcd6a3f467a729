// The store's walks over an index that disagrees with its table (rows
// changed while the .cdx stayed as it was, as after a process killed
// between a row and its keys) have the table mended and go on, or, when it
// cannot be mended now, end with an error naming the table instead of
// going round for ever; a walk meeting a row the caller moved on goes on;
// walks beside writers in other threads and processes take each row that
// stayed once and say nothing of a disagreement;
// the index check finds such an index and rebuilds it, and the store tool
// on such a store ends with the right listing.
#include "store/store_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/log_levels.h"
#include "platform/process.h"
#include "store/address.h"
#include "store/box_types.h"
#include "store/store_env_test_util.h"
#include "store/store_log.h"

namespace {

std::vector<std::string> g_log;
void CaptureLog(int level, const char* text) { g_log.push_back(std::to_string(level) + " " + text); }

bool Logged(const std::string& text) {
  for (const std::string& line : g_log) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Steps a walk may take here before it counts as going round for ever.
constexpr int kMaxSteps = 100;

// The rows a GetFirst/GetNext walk takes, at most kMaxSteps + 1.
template <typename T, typename Next>
int CountSteps(CMessageStore* store, T* first, Next next) {
  Held<T> walk(store, first);
  int steps = 0;
  for (bool more = static_cast<bool>(walk); more && steps <= kMaxSteps; more = next(walk.get()) != 0) ++steps;
  return steps;
}

class WalkBoundTest : public EnvelopeFixture {
 protected:
  void SetUp() override {
    EnvelopeFixture::SetUp();
    if (HasFatalFailure()) return;
    g_log.clear();
    SetStoreLogFunction(CaptureLog);
    m_domain = AddDomain("example.org");
    ASSERT_NE(m_domain, nullptr);
    m_box = AddBox(m_domain, "alice", kBoxTypeUser);
    ASSERT_NE(m_box, nullptr);
    Held<CMessageFolder> root(m_store.get(), m_box->GetRootFolder());
    ASSERT_TRUE(root);
    // "a" is made first, so its id is below that of "b".
    for (const char* name : {"a", "b"}) {
      CMessageFolder* folder = m_store->NewFolder();
      folder->SetName(name);
      ASSERT_EQ(root->AddFolder(folder), 1);
      (m_a == nullptr ? m_a : m_b) = folder;
    }
    ASSERT_LT(m_a->GetID(), m_b->GetID());
  }
  void TearDown() override {
    SetStoreLogFunction(nullptr);
    for (CMessageFolder* folder : {m_a, m_b}) {
      if (folder != nullptr) m_store->ReleaseStoreObject(folder);
    }
    if (m_box != nullptr) m_store->ReleaseStoreObject(m_box);
    if (m_domain != nullptr) m_store->ReleaseStoreObject(m_domain);
    EnvelopeFixture::TearDown();
  }

  std::string IndexPath(StoreTable table) const { return m_path + GetStoreTableLayout(table).name + ".cdx"; }

  // Runs `change` and then puts the table's index back as it was before:
  // the rows changed, their keys did not.
  void ChangeBehindTheIndex(StoreTable table, const std::function<void()>& change) {
    const std::string before = ReadFile(IndexPath(table));
    ASSERT_FALSE(before.empty());
    change();
    m_store->GetProvider()->UnlockAll();
    WriteFile(IndexPath(table), before);
  }

  // Envelopes of `count` new messages in folder b; the message ids.
  std::vector<double> FillB(int count) {
    std::vector<double> ids;
    for (int i = 0; i < count; ++i) {
      const double id = StoreMessage(m_store.get(), "message " + std::to_string(i));
      EXPECT_NE(id, 0);
      Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(m_b, id, "alice", "example.org"));
      EXPECT_TRUE(envelope);
      ids.push_back(id);
    }
    return ids;
  }

  // Moves every envelope of b to a (whose id is lower: their keys go back),
  // each with a UID of a: a's UIDs are taken past b's first, so that no row
  // keeps the UID its old key holds (a row whose folder alone changed is put
  // back where its key files it: envelope_folder_repair.h).
  void MoveBToA() {
    EXPECT_NE(m_store->GetProvider()->TakeFolderUIDRun(m_a->GetID(), 100), 0u);
    std::vector<CMessageEnvelope*> envelopes;
    CMessageEnvelope* walk = m_b->GetFirstEnvelope();
    for (int more = walk != nullptr; more; more = m_b->GetNextEnvelope(walk)) {
      envelopes.push_back(new CMessageEnvelope(*walk));
    }
    if (walk != nullptr) m_store->ReleaseStoreObject(walk);
    for (CMessageEnvelope* envelope : envelopes) {
      EXPECT_EQ(m_b->MoveEnvelope(envelope, m_a), 1);
      delete envelope;
    }
  }

  // Runs a walk in a child process (which inherits this process's opened
  // tables, so no index check runs first): the number of rows it took, -1
  // when it took more than kMaxSteps, -2 when it did not end in time.
  static int StepsInChild(const std::function<int()>& walk) {
    platform::ChildProcess child;
    if (!child.Start([&](platform::ChildChannel&) { return std::min(walk(), kMaxSteps + 1) & 0xFF; }))
      return -3;
    int status = 0;
    if (!child.Wait(20000, &status)) {
      child.Kill();
      return -2;
    }
    return status > kMaxSteps ? -1 : status;
  }

  CMessageDomain* m_domain = nullptr;
  CMessageBox* m_box = nullptr;
  CMessageFolder* m_a = nullptr;
  CMessageFolder* m_b = nullptr;
};

TEST_F(WalkBoundTest, WalksOverAnIndexThatDisagreesMendItAndGoOn) {
  const std::vector<double> ids = FillB(4);
  ASSERT_EQ(ids.size(), 4u);
  const double bId = m_b->GetID();
  struct Case {
    const char* label;
    StoreTable table;
    std::function<void()> prepare;  // made with the index
    std::function<void()> change;   // made behind the index
    std::function<int()> walk;      // in a fresh store object: the rows taken
    // The rows the walk takes once the table is mended: the walk that
    // mends it may miss the one row whose key moved behind its place.
    int want;
  };
  CStorageProvider* p = m_store->GetProvider();
  const std::string path = m_path;
  const Case cases[] = {
      {"the envelopes of a folder", StoreTable::kMsgsEnv4, [] {}, [this] { MoveBToA(); },
       [path, bId] {
         StorePtr store(vqGetMessageStore(path.c_str()));
         Held<CMessageFolder> b(store.get(), store->FindFolder(bId));
         return CountSteps(store.get(), b->GetFirstEnvelope(),
                           [&](CMessageEnvelope* e) { return b->GetNextEnvelope(e); });
       }, 0},
      {"the count of a folder's envelopes", StoreTable::kMsgsEnv4, [] {}, [this] { MoveBToA(); },
       [path, bId] {
         StorePtr store(vqGetMessageStore(path.c_str()));
         Held<CMessageFolder> b(store.get(), store->FindFolder(bId));
         return static_cast<int>(b->CountMessages());
       }, 0},
      {"the listing of a folder's envelopes by UID", StoreTable::kMsgsEnv4, [] {}, [this] { MoveBToA(); },
       [path, bId] {
         StorePtr store(vqGetMessageStore(path.c_str()));
         Held<CMessageFolder> b(store.get(), store->FindFolder(bId));
         std::vector<CEnvelopeSummary> rows;
         // A listing that fails has ended: one step more than the rows.
         return b->ListEnvelopesByUID(&rows) == 0 ? kMaxSteps + 1 : static_cast<int>(rows.size());
       }, 0},
      {"the messages", StoreTable::kMsgs4, [] {},
       [p, &ids] {
         // The last message's row takes an id below the others'.
         DATA4* data = p->Table(StoreTable::kMsgs4);
         p->SelectTag(StoreTable::kMsgs4, "MSGID");
         ASSERT_EQ(d4seekDouble(data, ids.back()), 0);
         ASSERT_EQ(d4lock(data, d4recNo(data)), 0);
         p->Msgs().msgId.assignDouble(0);
         ASSERT_EQ(p->FinishChange(StoreTable::kMsgs4, true), 1);
       },
       [path] {
         StorePtr store(vqGetMessageStore(path.c_str()));
         return CountSteps(store.get(), store->GetFirstMessage(),
                           [&](CMessage* m) { return store->GetNextMessage(m); });
       }, 4},
      {"the folders under a folder", StoreTable::kFolders4,
       [this] {
         for (const char* name : {"x", "y", "z"}) {
           Held<CMessageFolder> folder(m_store.get(), m_store->NewFolder());
           folder->SetName(name);
           ASSERT_EQ(m_b->AddFolder(folder.get()), 1);
         }
       },
       [this] {
         Held<CMessageFolder> walk(m_store.get(), m_b->GetFirstFolder());
         std::vector<double> ids;
         for (bool more = static_cast<bool>(walk); more; more = m_b->GetNextFolder(walk.get()) != 0) {
           ids.push_back(walk->GetID());
         }
         ASSERT_EQ(ids.size(), 3u);
         for (double id : ids) {
           Held<CMessageFolder> folder(m_store.get(), m_store->FindFolder(id));
           ASSERT_EQ(m_a->ReplaceFolder(folder.get()), 1);
         }
       },
       [path, bId] {
         StorePtr store(vqGetMessageStore(path.c_str()));
         Held<CMessageFolder> b(store.get(), store->FindFolder(bId));
         return CountSteps(store.get(), b->GetFirstFolder(),
                           [&](CMessageFolder* f) { return b->GetNextFolder(f); });
       }, 0},
      {"the boxes of a domain", StoreTable::kMsgBoxes4, [] {},
       [p, this] {
         // Every box of the domain moves to domain 0 (the queue boxes').
         DATA4* data = p->Table(StoreTable::kMsgBoxes4);
         d4tagSelect(data, nullptr);
         for (long row = 1; row <= d4recCount(data); ++row) {
           ASSERT_EQ(d4go(data, row), 0);
           if (f4double(p->Boxes().domainId.field()) != m_domain->GetID()) continue;
           ASSERT_EQ(d4lock(data, row), 0);
           p->Boxes().domainId.assignDouble(0);
           ASSERT_EQ(p->FinishChange(StoreTable::kMsgBoxes4, true), 1);
         }
       },
       [path] {
         StorePtr store(vqGetMessageStore(path.c_str()));
         Held<CMessageDomain> domain(store.get(), store->FindDomain("example.org"));
         return CountSteps(store.get(), domain->GetFirstBox(),
                           [&](CMessageBox* b) { return domain->GetNextBox(b); });
       }, 0},
  };
  // Each case on a store of its own state: the folder a's and b's rows
  // and the messages are made again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string backup = m_path + "backup";
    ASSERT_EQ(std::system(("rm -rf '" + backup + "' && mkdir '" + backup + "' && cp '" + m_path + "'*.dbf '" +
                           m_path + "'*.cdx '" + m_path + "'*.fpt '" + backup + "/'")
                              .c_str()),
              0);
    c.prepare();
    ChangeBehindTheIndex(c.table, c.change);
    // The walk in another process (as another instance) meets the
    // disagreement, has the table mended and goes on to its end.
    const int steps = StepsInChild(c.walk);
    EXPECT_GE(steps, 0) << (steps == -2 ? "the walk went round for ever" : "the walk took too many rows");
    EXPECT_GE(steps, c.want - 1);
    EXPECT_LE(steps, c.want);
    // The index agrees with the table now: the same walk here takes the
    // rows the table holds and meets no disagreement.
    g_log.clear();
    const unsigned long stoppedBefore = StoreWalksStopped();
    EXPECT_EQ(c.walk(), c.want);
    EXPECT_FALSE(Logged("disagrees")) << (g_log.empty() ? std::string() : g_log.back());
    EXPECT_EQ(StoreWalksStopped(), stoppedBefore);
    EXPECT_EQ(m_store->GetProvider()->CheckIndex(c.table), 1);
    EXPECT_FALSE(Logged("rebuilding it")) << "the index the walk mended agrees with the table";
    // Back to the store as it was for the next case.
    m_store->GetProvider()->UnlockAll();
    ASSERT_EQ(std::system(("cp '" + backup + "'/* '" + m_path + "'").c_str()), 0);
  }
}

// A walk that meets an index disagreeing with its table while another
// handle holds the table locked (so that it cannot be mended now) stops
// there with an error naming the table; the next walk, once the lock went,
// mends it and goes on.
TEST_F(WalkBoundTest, AWalkThatCannotMendTheTableNowStopsThereAndTheNextMendsIt) {
  FillB(4);
  const double bId = m_b->GetID();
  ChangeBehindTheIndex(StoreTable::kMsgsEnv4, [this] { MoveBToA(); });
  const std::string path = m_path;
  auto walkB = [path, bId] {
    StorePtr store(vqGetMessageStore(path.c_str()));
    Held<CMessageFolder> b(store.get(), store->FindFolder(bId));
    return CountSteps(store.get(), b->GetFirstEnvelope(), [&](CMessageEnvelope* e) { return b->GetNextEnvelope(e); });
  };
  CStorageProvider* p = m_store->GetProvider();
  ASSERT_EQ(p->OpenMsgsEnv4(), 1);
  ASSERT_EQ(d4lockFile(p->Table(StoreTable::kMsgsEnv4)), 0);
  const int steps = StepsInChild(walkB);
  EXPECT_GE(steps, 0) << (steps == -2 ? "the walk went round for ever" : "the walk took too many rows");
  EXPECT_LE(steps, 4);
  ASSERT_EQ(d4unlock(p->Table(StoreTable::kMsgsEnv4)), 0);
  g_log.clear();
  const unsigned long stoppedBefore = StoreWalksStopped();
  EXPECT_EQ(walkB(), 0) << "b's envelopes were all moved to a";
  EXPECT_TRUE(Logged("its index disagrees with the table (a writer cut short between a row and its keys, or "
                     "damage); mending it") &&
              Logged("MsgsEnv4"));
  EXPECT_TRUE(Logged("was rebuilt from its table")) << (g_log.empty() ? std::string() : g_log.back());
  EXPECT_EQ(StoreWalksStopped(), stoppedBefore);
  const double aId = m_a->GetID();
  StorePtr store(vqGetMessageStore(path.c_str()));
  Held<CMessageFolder> a(store.get(), store->FindFolder(aId));
  EXPECT_EQ(CountSteps(store.get(), a->GetFirstEnvelope(), [&](CMessageEnvelope* e) { return a->GetNextEnvelope(e); }),
            4);
}

// Another process deletes rows before the walk's place and packs the table
// while a walk is under way: the rows left get record numbers the walk
// came to before, under entries that agree with them, and the walk takes
// each envelope once to the end.
TEST_F(WalkBoundTest, AWalkGoesOnOverRowsRenumberedByAPack) {
  for (int i = 0; i < 3; ++i) {
    const double id = StoreMessage(m_store.get(), "in a " + std::to_string(i));
    Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(m_a, id, "alice", "example.org"));
    ASSERT_TRUE(envelope);
  }
  FillB(5);
  const unsigned long stoppedBefore = StoreWalksStopped();
  std::multiset<double> taken;
  Held<CMessageEnvelope> walk(m_store.get(), m_b->GetFirstEnvelope());
  for (int more = walk != nullptr; more && taken.size() < 50; more = m_b->GetNextEnvelope(walk.get())) {
    taken.insert(walk->GetMessageID());
    if (taken.size() != 2) continue;
    platform::ChildProcess child;
    const std::string path = m_path;
    const double aId = m_a->GetID();
    ASSERT_TRUE(child.Start([path, aId](platform::ChildChannel&) {
      StorePtr store(vqGetMessageStore(path.c_str()));
      Held<CMessageFolder> a(store.get(), store->FindFolder(aId));
      for (;;) {
        Held<CMessageEnvelope> first(store.get(), a->GetFirstEnvelope());
        if (!first) break;
        if (a->DeleteEnvelope(first.get()) != 1) return 1;
      }
      return store->Clean() == 1 ? 0 : 2;
    }));
    int status = -1;
    ASSERT_TRUE(child.Wait(30000, &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(CountRows(m_store.get(), StoreTable::kMsgsEnv4, "PARENTID", m_b->GetID()), 5);
  }
  EXPECT_EQ(taken.size(), 5u);
  EXPECT_EQ(std::set<double>(taken.begin(), taken.end()).size(), 5u);
  EXPECT_EQ(StoreWalksStopped(), stoppedBefore);
  EXPECT_FALSE(Logged("came back"));
}

// The check of a table's index finds keys the rows no longer have and
// rebuilds the index; walks then find every envelope where it is.
TEST_F(WalkBoundTest, CheckRebuildsAnIndexThatDisagreesWithItsTable) {
  FillB(4);
  ChangeBehindTheIndex(StoreTable::kMsgsEnv4, [this] { MoveBToA(); });
  StorePtr store = Open();
  CStorageProvider* p = store->GetProvider();
  ASSERT_TRUE(p->OpenMsgsEnv4());
  EXPECT_EQ(p->CheckIndex(StoreTable::kMsgsEnv4), 1);
  EXPECT_TRUE(Logged("MsgsEnv4 disagrees with its table (tag ")) << (g_log.empty() ? "" : g_log.back());
  EXPECT_TRUE(Logged("MsgsEnv4 was rebuilt"));
  Held<CMessageFolder> a(store.get(), store->FindFolder(m_a->GetID()));
  Held<CMessageFolder> b(store.get(), store->FindFolder(m_b->GetID()));
  EXPECT_EQ(a->CountMessages(), 4);
  EXPECT_EQ(b->CountMessages(), 0);
  g_log.clear();
  EXPECT_EQ(p->CheckIndex(StoreTable::kMsgsEnv4), 1);
  EXPECT_TRUE(g_log.empty()) << g_log.front();
}

// A folder whose counter a cut left behind the UIDs its rows hold (the
// commit's row kept, the counter it raised lost) has it moved past them by
// the index check, so the next UID it hands out is new.
TEST_F(WalkBoundTest, CheckMovesACounterLeftBehindPastTheFolderUids) {
  FillB(4);
  CStorageProvider* p = m_store->GetProvider();
  const double folderId = m_b->GetID();
  const unsigned long highest = p->TakeFolderUID(folderId, false) - 1;
  ASSERT_GE(highest, 4u);
  DATA4* folders = p->Table(StoreTable::kFolders4);
  ASSERT_NE(folders, nullptr);
  p->SelectTag(StoreTable::kFolders4, "ID");
  ASSERT_EQ(d4seekDouble(folders, folderId), 0);
  ASSERT_EQ(d4lock(folders, d4recNo(folders)), 0);
  p->Folders().nextUid.assignLong(static_cast<long>(highest - 2));
  ASSERT_EQ(p->FinishChange(StoreTable::kFolders4, true), 1);
  ASSERT_EQ(p->TakeFolderUID(folderId, false), highest - 1);
  g_log.clear();
  StorePtr store = Open();
  CStorageProvider* fresh = store->GetProvider();
  ASSERT_TRUE(fresh->OpenMsgsEnv4());
  EXPECT_EQ(fresh->CheckIndex(StoreTable::kMsgsEnv4), 1);
  EXPECT_TRUE(Logged("holds UID " + std::to_string(highest) + " past its counter (" + std::to_string(highest - 2) +
                     ")"))
      << (g_log.empty() ? "" : g_log.back());
  Held<CMessageFolder> b(store.get(), store->FindFolder(folderId));
  EXPECT_EQ(b->GetNewItemUID(), highest + 1);
  g_log.clear();
  EXPECT_EQ(fresh->CheckIndex(StoreTable::kMsgsEnv4), 1);
  EXPECT_TRUE(g_log.empty()) << "nothing left to move: " << g_log.front();
}

// Rows of one folder sharing a UID (a damaged table: IMAP shows one
// message per UID) get new UIDs of the folder from the index check, the row
// added first keeping its own, whether the index agreed with the table or
// had to be rebuilt.
TEST_F(WalkBoundTest, CheckGivesRowsSharingAUidNewOnes) {
  for (const bool behindTheIndex : {false, true}) {
    SCOPED_TRACE(behindTheIndex ? "the index rebuilt first" : "the index agreeing");
    const std::vector<double> ids = FillB(4);
    ASSERT_EQ(ids.size(), 4u);
    CStorageProvider* p = m_store->GetProvider();
    DATA4* data = p->Table(StoreTable::kMsgsEnv4);
    // The third and fourth rows of b take the UIDs of the first and second.
    std::vector<unsigned long> uids;
    auto damage = [&] {
      for (long recNo = 1; recNo <= d4recCount(data); ++recNo) {
        ASSERT_EQ(d4go(data, recNo), 0);
        if (d4deleted(data) != 0 || f4double(p->Envelopes().parentId.field()) != m_b->GetID()) continue;
        uids.push_back(static_cast<unsigned long>(f4long(p->Envelopes().folderUid.field())));
        if (uids.size() <= 2) continue;
        ASSERT_EQ(d4lock(data, recNo), 0);
        p->Envelopes().folderUid.assignLong(static_cast<long>(uids[uids.size() - 3]));
        ASSERT_EQ(p->FinishChange(StoreTable::kMsgsEnv4, true), 1);
      }
    };
    if (behindTheIndex) {
      ChangeBehindTheIndex(StoreTable::kMsgsEnv4, damage);
    } else {
      damage();
    }
    ASSERT_EQ(uids.size(), 4u);
    Held<CMessageFolder> before(m_store.get(), m_store->FindFolder(m_b->GetID()));
    const unsigned long next = before->GetNewItemUID() + 1;  // takes one: the repair's come after it
    g_log.clear();
    StorePtr store = Open();
    CStorageProvider* fresh = store->GetProvider();
    ASSERT_TRUE(fresh->OpenMsgsEnv4());
    EXPECT_EQ(fresh->CheckIndex(StoreTable::kMsgsEnv4), 1);
    EXPECT_TRUE(Logged("shares UID " + std::to_string(uids[0]) + " with an earlier row"));
    EXPECT_TRUE(Logged("it has UID " + std::to_string(next + 1) + " now")) << (g_log.empty() ? "" : g_log.back());
    Held<CMessageFolder> b(store.get(), store->FindFolder(m_b->GetID()));
    std::vector<CEnvelopeSummary> rows;
    ASSERT_EQ(b->ListEnvelopesByUID(&rows), 1);
    std::vector<std::pair<unsigned long, double>> got;
    for (const CEnvelopeSummary& row : rows) got.emplace_back(row.uid, row.messageId);
    const std::vector<std::pair<unsigned long, double>> want = {
        {uids[0], ids[0]}, {uids[1], ids[1]}, {next, ids[2]}, {next + 1, ids[3]}};
    EXPECT_EQ(got, want) << "the first rows keep their UIDs, the later ones follow the folder's last";
    g_log.clear();
    EXPECT_EQ(fresh->CheckIndex(StoreTable::kMsgsEnv4), 1);
    EXPECT_TRUE(g_log.empty()) << "nothing left to repair: " << g_log.front();
    // The next round starts from an empty b.
    for (int left = 4; left > 0; --left) {
      Held<CMessageEnvelope> first(store.get(), b->GetFirstEnvelope());
      ASSERT_TRUE(first);
      ASSERT_EQ(b->DeleteEnvelope(first.get()), 1);
    }
  }
}

// A new process of the store tool on such a store: a listing, which only
// reads, ends at once naming the index and leaves the files as they are;
// after a reindex it lists the box as it is.
TEST_F(WalkBoundTest, TheStoreToolOnSuchAStoreEndsWithTheRightListing) {
  FillB(3);
  ChangeBehindTheIndex(StoreTable::kMsgsEnv4, [this] { MoveBToA(); });
  const std::string out = m_path + "out.txt";
  const std::string err = m_path + "err.txt";
  auto tool = [&](const std::string& args) {
    const std::string command = std::string("timeout 60 ") + VAULTRY_STORE_TOOL + " '" + m_path + "' " + args +
                                " > '" + out + "' 2> '" + err + "'";
    return (std::system(command.c_str()) >> 8) & 0xFF;
  };
  const std::string index = ReadFile(m_path + "MsgsEnv4.cdx");
  const std::string table = ReadFile(m_path + "MsgsEnv4.dbf");
  EXPECT_EQ(tool("box example.org alice"), 1) << ReadFile(err);
  EXPECT_NE(ReadFile(err).find("MsgsEnv4.cdx disagrees with its table and was left as it is"), std::string::npos)
      << ReadFile(err);
  EXPECT_EQ(ReadFile(m_path + "MsgsEnv4.cdx"), index);
  EXPECT_EQ(ReadFile(m_path + "MsgsEnv4.dbf"), table);
  ASSERT_EQ(tool("reindex"), 0) << ReadFile(err);
  ASSERT_EQ(tool("box example.org alice"), 0) << ReadFile(err);
  const std::string listing = ReadFile(out);
  EXPECT_NE(listing.find("folder a: 3 message(s)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("folder b: 0 message(s)"), std::string::npos) << listing;
}

}  // namespace

namespace {

// Log lines that say an index disagrees with its table, from any thread,
// and the first errors logged.
std::atomic<int> g_disagreements{0};
std::mutex g_errorsMutex;
std::vector<std::string> g_errors;
void CountDisagreements(int level, const char* text) {
  if (std::strstr(text, "disagrees") != nullptr) ++g_disagreements;
  if (level < kLogError) return;
  std::scoped_lock lock(g_errorsMutex);
  if (g_errors.size() < 5) g_errors.emplace_back(text);
}

// What walks of a folder found wrong: an envelope that stayed in the
// folder all along taken other than once, an envelope taken twice, a walk
// that did not end within its bound.
struct WalkFaults {
  int missedOrTwice = 0;
  int takenTwice = 0;
  int endless = 0;
  int walks = 0;
  std::string first;  // the first fault, said
};

// Walks folder `folderId` of the store at `path` (all its envelopes, then
// those in state 0) again and again for `seconds`.
WalkFaults WalkFor(const std::string& path, double folderId, const std::set<double>& stayed, double seconds) {
  WalkFaults faults;
  StorePtr store(vqGetMessageStore(path.c_str()));
  if (!store) {
    ++faults.endless;
    return faults;
  }
  Held<CMessageFolder> folder(store.get(), store->FindFolder(folderId));
  if (!folder) {
    ++faults.endless;
    return faults;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    const bool inState = round % 2 == 1;
    std::map<double, int> stayedTaken;
    std::set<std::pair<double, unsigned long>> taken;
    Held<CMessageEnvelope> walk(store.get(), inState ? folder->GetFirstEnvelope(0u) : folder->GetFirstEnvelope());
    int steps = 0;
    for (bool more = static_cast<bool>(walk); more && steps < 5000;
         more = (inState ? folder->GetNextEnvelope(0u, walk.get()) : folder->GetNextEnvelope(walk.get())) != 0) {
      ++steps;
      if (!taken.emplace(walk->GetMessageID(), walk->GetFolderUID()).second) ++faults.takenTwice;
      if (stayed.count(walk->GetMessageID()) != 0) ++stayedTaken[walk->GetMessageID()];
    }
    if (steps >= 5000) ++faults.endless;
    for (double id : stayed) {
      if (stayedTaken[id] == 1) continue;
      if (faults.first.empty()) {
        faults.first = std::string(inState ? "a walk in state 0" : "a walk") + " of " + std::to_string(steps) +
                       " rows took message " + std::to_string(id) + " " + std::to_string(stayedTaken[id]) +
                       " times";
      }
      ++faults.missedOrTwice;
    }
    ++faults.walks;
  }
  return faults;
}

// Changes the envelopes of messages `ids` in folder `folderId` for
// `seconds`: their state goes from 0 to 2 and back (their keys move within
// the folder), they move to folder `otherId` and back, and they are
// deleted and added again. The number of changes made, negative when the
// folders could not be found. Decision: a change may fail under load (a
// write waits about two seconds for a row or a folder's UID counter another
// writer holds), so failures are not counted against the walks.
int ChangeFor(const std::string& path, double folderId, double otherId, const std::vector<double>& ids,
              double seconds) {
  StorePtr store(vqGetMessageStore(path.c_str()));
  if (!store) return -1;
  Held<CMessageFolder> folder(store.get(), store->FindFolder(folderId));
  Held<CMessageFolder> other(store.get(), store->FindFolder(otherId));
  if (!folder || !other) return -2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int made = 0;
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    for (double id : ids) {
      CAddress address;
      address.SetInternetEmailAddress("alice@example.org", 0);
      Held<CMessageEnvelope> envelope(store.get(), folder->FindEnvelope(id, 0, &address));
      if (!envelope) continue;
      switch (round % 3) {
        case 0:
          envelope->SetState(2);
          made += folder->ReplaceEnvelope(envelope.get());
          envelope->SetState(0);
          made += folder->ReplaceEnvelope(envelope.get());
          break;
        case 1:
          made += folder->MoveEnvelope(envelope.get(), other.get());
          made += other->MoveEnvelope(envelope.get(), folder.get());
          break;
        default: {
          // A second envelope of the message comes and goes.
          Held<CMessageEnvelope> copy(store.get(), folder->NewEnvelope());
          copy->SetMessageID(id);
          copy->SetBox("alice");
          copy->SetDomainName("example.org");
          copy->SetState(1);
          made += folder->AddEnvelope(copy.get());
          made += folder->DeleteEnvelope(copy.get());
        }
      }
    }
  }
  return made;
}

}  // namespace

// Walks over folder b's envelopes in threads and processes while writers
// in threads and processes change, move, add and delete envelopes between
// the ones that stay: every walk ends, takes each envelope that stayed
// exactly once and no envelope twice, and nothing says the index
// disagrees with the table (it does not: the check passes afterwards).
TEST_F(WalkBoundTest, WalksBesideWritersTakeEachRowThatStayedOnce) {
  constexpr int kWriters = 4;  // two threads, two processes
  std::set<double> stayed;
  std::vector<std::vector<double>> changed(kWriters);
  for (int i = 0; i < 48; ++i) {
    const double id = StoreMessage(m_store.get(), "message " + std::to_string(i));
    ASSERT_NE(id, 0);
    Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(m_b, id, "alice", "example.org"));
    ASSERT_TRUE(envelope);
    // Every other message's envelope stays; the others' change.
    if (i % 2 == 0) {
      stayed.insert(id);
    } else {
      changed[static_cast<size_t>(i / 2) % kWriters].push_back(id);
    }
  }
  m_store->GetProvider()->UnlockAll();
  SetStoreLogFunction(CountDisagreements);
  g_disagreements = 0;
  const std::string path = m_path;
  const double bId = m_b->GetID();
  const double aId = m_a->GetID();
  constexpr double kSeconds = 4;
  // Processes first: they start from a process with no other thread.
  std::vector<std::unique_ptr<platform::ChildProcess>> children;
  for (int i = 0; i < 2; ++i) {
    auto walker = std::make_unique<platform::ChildProcess>();
    ASSERT_TRUE(walker->Start([&](platform::ChildChannel&) {
      const WalkFaults faults = WalkFor(path, bId, stayed, kSeconds);
      // The parent cannot see the child's faults: they go to its output.
      if (!faults.first.empty()) std::fprintf(stderr, "walker process: %s\n", faults.first.c_str());
      for (const std::string& error : g_errors) std::fprintf(stderr, "walker process logged: %s\n", error.c_str());
      if (faults.walks == 0 || faults.endless != 0) return 1;
      if (faults.missedOrTwice != 0 || faults.takenTwice != 0) return 2;
      return g_disagreements.load() == 0 ? 0 : 3;
    }));
    children.push_back(std::move(walker));
    auto writer = std::make_unique<platform::ChildProcess>();
    const std::vector<double> ids = changed[static_cast<size_t>(i)];
    ASSERT_TRUE(writer->Start([&, ids](platform::ChildChannel&) {
      const int made = ChangeFor(path, bId, aId, ids, kSeconds);
      return made < 10 ? 10 : (g_disagreements.load() == 0 ? 0 : 3);
    }));
    children.push_back(std::move(writer));
  }
  std::vector<WalkFaults> walked(2);
  std::vector<int> wrote(2, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] { walked[static_cast<size_t>(i)] = WalkFor(path, bId, stayed, kSeconds); });
    threads.emplace_back(
        [&, i] { wrote[static_cast<size_t>(i)] = ChangeFor(path, bId, aId, changed[static_cast<size_t>(2 + i)], kSeconds); });
  }
  for (std::thread& thread : threads) thread.join();
  for (auto& child : children) {
    int status = -1;
    ASSERT_TRUE(child->Wait(60000, &status)) << "a walker or writer did not end";
    EXPECT_EQ(status, 0) << "1: a walk did not end, 2: a walk missed or took twice, 3: a disagreement "
                            "was logged, 10: fewer than ten changes made";
  }
  for (const WalkFaults& faults : walked) {
    EXPECT_GT(faults.walks, 0);
    EXPECT_EQ(faults.endless, 0);
    EXPECT_EQ(faults.missedOrTwice, 0) << faults.first;
    EXPECT_EQ(faults.takenTwice, 0);
  }
  for (const std::string& error : g_errors) ADD_FAILURE() << "logged: " << error;
  for (int made : wrote) EXPECT_GE(made, 10) << "the writer made too few changes";
  EXPECT_EQ(g_disagreements.load(), 0);
  SetStoreLogFunction(CaptureLog);
  // The index agrees with the table all along.
  DATA4* data = m_store->GetProvider()->Table(StoreTable::kMsgsEnv4);
  std::string why;
  EXPECT_EQ(d4indexCheck(data, &why), 0) << why;
}

// The trail of a walk tells a row it came to from a new one, whether it
// keeps its marks in a map (a short walk, or rows far apart) or in a vector
// by row number (a long walk over most rows), and across the change.
TEST(StoreWalkTrailTest, TellsRowsComeBackToFromNewOnes) {
  struct Case {
    const char* what;
    long rows;
    long spacing;  // between the row numbers of the walk
  };
  const Case cases[] = {{"a short walk", 10, 1},
                        {"a long walk over most rows", 5000, 1},
                        {"a long walk over rows far apart", 5000, 100},
                        {"rows a little apart", 3000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<long> order;
    for (long i = 1; i <= c.rows; ++i) order.push_back(i * c.spacing);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    StoreWalkTrail trail;
    trail.Begin("walk");
    for (long recNo : order) ASSERT_TRUE(trail.Visit(recNo, "row " + std::to_string(recNo))) << recNo;
    for (long recNo : order) ASSERT_FALSE(trail.Visit(recNo, "row " + std::to_string(recNo))) << recNo;
    // Another row under a number the walk came to (a pack renumbered it)
    // is new, once.
    for (long recNo : order) ASSERT_TRUE(trail.Visit(recNo, "packed " + std::to_string(recNo))) << recNo;
    for (long recNo : order) ASSERT_FALSE(trail.Visit(recNo, "packed " + std::to_string(recNo))) << recNo;
    // No row number: always new.
    EXPECT_TRUE(trail.Visit(0, "row 0"));
    EXPECT_TRUE(trail.Visit(0, "row 0"));
    // A row past every number so far, then again.
    EXPECT_TRUE(trail.Visit(c.rows * c.spacing * 4, "last"));
    EXPECT_FALSE(trail.Visit(c.rows * c.spacing * 4, "last"));
    // A new walk has come to nothing.
    trail.Begin("walk");
    EXPECT_TRUE(trail.Visit(order.front(), "row " + std::to_string(order.front())));
  }
}

// A walk over a box of 100,000 messages keeps a few bytes a row, and
// nothing once the next walk begins (the status view's count of a box's
// messages walks it every few seconds; a trail of the rows' identities
// took about 100 bytes a row, which the server's memory kept).
TEST(StoreWalkTrailTest, AWalkOverManyRowsKeepsAFewBytesARow) {
  constexpr long kRows = 100000;
  std::vector<long> order;
  for (long i = 1; i <= kRows; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  StoreWalkTrail trail;
  trail.Begin("box");
  for (long recNo : order) ASSERT_TRUE(trail.Visit(recNo, std::to_string(recNo * 7)));
  EXPECT_LE(trail.HeldBytes(), static_cast<size_t>(kRows) * 16);
  for (long recNo : order) ASSERT_FALSE(trail.Visit(recNo, std::to_string(recNo * 7)));
  trail.Begin("box");
  EXPECT_LT(trail.HeldBytes(), 1024u);
}

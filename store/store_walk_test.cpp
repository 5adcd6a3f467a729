// The store's walks over an index that disagrees with its table (rows
// changed while the .cdx stayed as it was, as after a process killed
// between a row and its keys) end with an error naming the table instead
// of going round for ever; a walk meeting a row the caller moved on goes on;
// the index check finds such an index and rebuilds it, and the store tool
// on such a store ends with the right listing.
#include "store/store_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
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

  // Moves every envelope of b to a (whose id is lower: their keys go back).
  void MoveBToA() {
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

TEST_F(WalkBoundTest, WalksOverAnIndexThatDisagreesEndWithAnErrorNamingTheTable) {
  const std::vector<double> ids = FillB(4);
  ASSERT_EQ(ids.size(), 4u);
  const double bId = m_b->GetID();
  struct Case {
    const char* label;
    StoreTable table;
    std::function<void()> prepare;  // made with the index
    std::function<void()> change;   // made behind the index
    std::function<int()> walk;      // in a fresh store object: the rows taken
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
       }},
      {"the count of a folder's envelopes", StoreTable::kMsgsEnv4, [] {}, [this] { MoveBToA(); },
       [path, bId] {
         StorePtr store(vqGetMessageStore(path.c_str()));
         Held<CMessageFolder> b(store.get(), store->FindFolder(bId));
         return static_cast<int>(b->CountMessages());
       }},
      {"the listing of a folder's envelopes by UID", StoreTable::kMsgsEnv4, [] {}, [this] { MoveBToA(); },
       [path, bId] {
         StorePtr store(vqGetMessageStore(path.c_str()));
         Held<CMessageFolder> b(store.get(), store->FindFolder(bId));
         std::vector<CEnvelopeSummary> rows;
         // A listing that fails has ended: one step; one that lists rows
         // which are not b's any more took too many.
         return b->ListEnvelopesByUID(&rows) == 0 ? 1 : kMaxSteps + 1;
       }},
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
       }},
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
       }},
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
       }},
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
    const unsigned long stoppedBefore = StoreWalksStopped();
    const int steps = StepsInChild(c.walk);
    EXPECT_GE(steps, 1) << (steps == -2 ? "the walk went round for ever" : "the walk took too many rows");
    EXPECT_LE(steps, 8);
    if (steps >= 0) {
      // The child's log is its own: the same walk here shows it.
      g_log.clear();
      c.walk();
      EXPECT_TRUE(Logged("came back to row") && Logged(GetStoreTableLayout(c.table).name))
          << (g_log.empty() ? std::string("nothing logged") : g_log.back());
      EXPECT_GT(StoreWalksStopped(), stoppedBefore);
    }
    // Back to the store as it was for the next case.
    m_store->GetProvider()->UnlockAll();
    ASSERT_EQ(std::system(("cp '" + backup + "'/* '" + m_path + "'").c_str()), 0);
  }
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

// A new process of the store tool on such a store rebuilds the index at
// its first opening and lists the box as it is.
TEST_F(WalkBoundTest, TheStoreToolOnSuchAStoreEndsWithTheRightListing) {
  FillB(3);
  ChangeBehindTheIndex(StoreTable::kMsgsEnv4, [this] { MoveBToA(); });
  const std::string out = m_path + "out.txt";
  const std::string err = m_path + "err.txt";
  const std::string command = std::string("timeout 60 ") + VAULTRY_STORE_TOOL + " '" + m_path +
                              "' box example.org alice > '" + out + "' 2> '" + err + "'";
  const int status = std::system(command.c_str());
  ASSERT_EQ((status >> 8) & 0xFF, 0) << ReadFile(err);
  const std::string listing = ReadFile(out);
  EXPECT_NE(listing.find("folder a: 3 message(s)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("folder b: 0 message(s)"), std::string::npos) << listing;
  EXPECT_NE(ReadFile(err).find("MsgsEnv4 was rebuilt"), std::string::npos) << ReadFile(err);
}

}  // namespace

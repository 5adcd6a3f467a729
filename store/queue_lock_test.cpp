// Queue locks between processes: a claimed envelope cannot be taken by
// another process, and stays claimed while the claiming store goes on
// writing other rows, until it lets go.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/thread.h"
#include "store/store_env_test_util.h"

namespace {

constexpr int kClaimed = 10;
constexpr int kRefused = 20;
constexpr int kFailed = 30;

class QueueLockTest : public EnvelopeFixture {
 protected:
  void SetUp() override {
    EnvelopeFixture::SetUp();
    if (HasFatalFailure()) return;
    m_messageId = StoreMessage(m_store.get());
    ASSERT_NE(m_messageId, 0);
    for (const char* box : {"one", "two", "three", "four", "five"}) {
      m_envelopes.push_back(AddEnvelope(m_inBox, m_messageId, box, "x.org", 1));
      ASSERT_NE(m_envelopes.back(), nullptr);
    }
  }
  void TearDown() override {
    for (CMessageEnvelope* e : m_envelopes) m_store->ReleaseEnvelope(e);
    EnvelopeFixture::TearDown();
  }

  // Runs the body in another process on its own store and in-box; its
  // result, or -1 when the child did not end in time.
  int InOtherProcess(const std::function<int(CMessageStore*, CMessageBox*)>& body) {
    platform::ChildProcess child;
    const std::string path = m_path;
    if (!child.Start([&body, path](platform::ChildChannel&) {
          CMessageStore* store = vqGetMessageStore(path.c_str());
          if (store == nullptr) return kFailed;
          CMessageBox* inBox = store->GetInBox();
          const int result = inBox == nullptr ? kFailed : body(store, inBox);
          store->ReleaseBox(inBox);
          vqReleaseMessageStore(store);
          return result;
        })) {
      return -1;
    }
    int status = -1;
    return child.Wait(30000, &status) ? status : -1;
  }

  // Whether another process can claim the in-box envelope with the UID.
  int OtherProcessClaims(unsigned long uid) {
    return InOtherProcess([uid](CMessageStore* store, CMessageBox* inBox) {
      CMessageEnvelope* e = inBox->FindEnvelope(uid);
      if (e == nullptr) return kFailed;
      int result = kFailed;
      if (inBox->AddMessageLock(e) == 1) result = inBox->LockMessages() == 1 ? kClaimed : kRefused;
      store->ReleaseEnvelope(e);
      return result;
    });
  }

  int Claim(std::initializer_list<int> which) {
    for (int i : which) {
      if (m_inBox->AddMessageLock(m_envelopes[i]) != 1) return 0;
    }
    return m_inBox->LockMessages();
  }

  double m_messageId = 0;
  std::vector<CMessageEnvelope*> m_envelopes;  // UIDs 1 to 5
};

TEST_F(QueueLockTest, ClaimedEnvelopeCannotBeTakenByAnotherProcess) {
  ASSERT_EQ(Claim({0}), 1);
  EXPECT_EQ(OtherProcessClaims(1), kRefused);
  EXPECT_EQ(OtherProcessClaims(2), kClaimed);
  // Nor can the other process delete or change it: it gives up, and the
  // row is as it was.
  EXPECT_EQ(InOtherProcess([](CMessageStore* store, CMessageBox* inBox) {
              CMessageEnvelope* e = inBox->FindEnvelope(1UL);
              if (e == nullptr) return kFailed;
              e->SetTries(5);
              const int result = inBox->DeleteEnvelope(e) == 0 && inBox->ReplaceEnvelope(e) == 0 ? kRefused : kClaimed;
              store->ReleaseEnvelope(e);
              return result;
            }),
            kRefused);
  Held<CMessageEnvelope> still(m_store.get(), m_inBox->FindEnvelope(1UL));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->GetTries(), 0u);

  // The claimer works on it without waiting for itself.
  m_envelopes[0]->SetTries(1);
  EXPECT_EQ(m_inBox->ReplaceEnvelope(m_envelopes[0]), 1);
  EXPECT_EQ(OtherProcessClaims(1), kRefused);

  ASSERT_EQ(m_inBox->UnlockMessages(), 1);
  EXPECT_EQ(OtherProcessClaims(1), kClaimed);
}

TEST_F(QueueLockTest, BatchIsRefusedWholeWhenOneEnvelopeIsTaken) {
  ASSERT_EQ(Claim({1}), 1);
  EXPECT_EQ(InOtherProcess([](CMessageStore* store, CMessageBox* inBox) {
              std::unique_ptr<CMessageEnvelope, std::function<void(CMessageEnvelope*)>> a(
                  inBox->FindEnvelope(1UL), [store](CMessageEnvelope* e) { store->ReleaseEnvelope(e); });
              std::unique_ptr<CMessageEnvelope, std::function<void(CMessageEnvelope*)>> b(
                  inBox->FindEnvelope(2UL), [store](CMessageEnvelope* e) { store->ReleaseEnvelope(e); });
              if (!a || !b || !inBox->AddMessageLock(a.get()) || !inBox->AddMessageLock(b.get())) return kFailed;
              if (inBox->LockMessages() == 1) return kClaimed;
              // Nothing of the refused batch stays held.
              return inBox->AddMessageLock(a.get()) && inBox->LockMessages() == 1 ? kRefused : kFailed;
            }),
            kRefused);
  ASSERT_EQ(m_inBox->UnlockMessages(), 1);
}

// The claimer keeps working after it claimed a batch: none of its later
// locks and writes may let the claims go.
TEST_F(QueueLockTest, ClaimsSurviveLaterWritesOfTheSameStore) {
  ASSERT_EQ(Claim({0, 1}), 1);
  CMessageStore* store = m_store.get();
  CMessageBox* inBox = m_inBox;
  CMessageBox* outBox = m_outBox;
  std::vector<CMessageEnvelope*>& e = m_envelopes;
  struct Step {
    const char* name;
    std::function<bool()> run;
  } steps[] = {
      {"add an envelope",
       [&] {
         CMessageEnvelope* added = AddEnvelope(inBox, m_messageId, "six", "x.org", 1);
         store->ReleaseEnvelope(added);
         return added != nullptr;
       }},
      {"replace another envelope", [&] { e[2]->SetTries(4); return inBox->ReplaceEnvelope(e[2]) == 1; }},
      {"move another envelope", [&] { return inBox->MoveEnvelope(e[3], outBox) == 1; }},
      {"copy an envelope", [&] { return outBox->CopyEnvelope(e[2], nullptr) == 1; }},
      {"delete another envelope", [&] { return outBox->DeleteEnvelope(e[3]) == 1; }},
      {"add a message", [&] { return StoreMessage(store, "later") != 0; }},
      {"replace a claimed envelope", [&] { e[0]->SetState(2); return inBox->ReplaceEnvelope(e[0]) == 1; }},
      {"move a claimed envelope", [&] { return inBox->MoveEnvelope(e[0], outBox) == 1; }},
      {"add a domain", [&] {
         Held<CMessageDomain> domain(store, AddDomain("later.example"));
         return static_cast<bool>(domain);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.run());
    EXPECT_EQ(OtherProcessClaims(2), kRefused);
  }
  // The first one moved to the out-box with its claim.
  const unsigned long movedUid = e[0]->GetFolderUID();
  EXPECT_EQ(InOtherProcess([movedUid](CMessageStore* store, CMessageBox*) {
              CMessageBox* outBox = store->GetOutBox();
              CMessageEnvelope* moved = outBox->FindEnvelope(movedUid);
              int result = kFailed;
              if (moved != nullptr && moved->GetBox() == "one" && outBox->AddMessageLock(moved) == 1)
                result = outBox->LockMessages() == 1 ? kClaimed : kRefused;
              store->ReleaseEnvelope(moved);
              store->ReleaseBox(outBox);
              return result;
            }),
            kRefused);
  ASSERT_EQ(m_inBox->UnlockMessages(), 1);
  EXPECT_EQ(OtherProcessClaims(2), kClaimed);
}

// A claim of several envelopes is let go whole, runs of neighbouring rows
// and rows apart alike; a row between them that it never held stays free.
TEST_F(QueueLockTest, AClaimOfManyEnvelopesIsLetGoWhole) {
  ASSERT_EQ(Claim({0, 1, 3, 4}), 1);
  for (unsigned long uid : {1UL, 2UL, 4UL, 5UL}) EXPECT_EQ(OtherProcessClaims(uid), kRefused) << uid;
  EXPECT_EQ(OtherProcessClaims(3), kClaimed);
  ASSERT_EQ(m_inBox->UnlockMessages(), 1);
  for (unsigned long uid = 1; uid <= 5; ++uid) EXPECT_EQ(OtherProcessClaims(uid), kClaimed) << uid;
  // Claimed again after the release, and refused to others again.
  ASSERT_EQ(Claim({0, 1, 2, 3, 4}), 1);
  for (unsigned long uid = 1; uid <= 5; ++uid) EXPECT_EQ(OtherProcessClaims(uid), kRefused) << uid;
  ASSERT_EQ(m_inBox->UnlockMessages(), 1);
  EXPECT_EQ(OtherProcessClaims(3), kClaimed);
}

// Claiming by a record number that went stale when the table was packed
// (after another process deleted a row) claims the envelope, not whatever
// row now has that number.
TEST_F(QueueLockTest, ClaimFollowsTheEnvelopeAfterAPack) {
  ASSERT_EQ(InOtherProcess([](CMessageStore* store, CMessageBox* inBox) {
              CMessageEnvelope* first = inBox->FindEnvelope(1UL);
              const bool ok = first != nullptr && inBox->DeleteEnvelope(first) == 1;
              store->ReleaseEnvelope(first);
              return ok ? 0 : kFailed;
            }),
            0);
  ASSERT_EQ(m_store->Clean(), 1);
  // "three" (UID 3) kept record number 3, which now holds "four".
  ASSERT_EQ(m_envelopes[2]->GetRecordNumber(), 3);
  ASSERT_EQ(Claim({2}), 1);
  EXPECT_EQ(m_envelopes[2]->GetRecordNumber(), 2);
  EXPECT_EQ(OtherProcessClaims(3), kRefused);
  EXPECT_EQ(OtherProcessClaims(4), kClaimed);
  ASSERT_EQ(m_inBox->UnlockMessages(), 1);
}

// A new envelope waits for another handle's append to end as long as the
// store's append wait allows, and no longer.
TEST_F(QueueLockTest, AnAppendWaitsForAnotherAppenderAsLongAsTheStoreAllows) {
  struct Case {
    const char* name;
    unsigned appendWaitMs;
    int holdMs;  // how long the other handle appends
    int added;
  } cases[] = {
      {"a wait shorter than the other append gives up", 200, 1000, 0},
      {"a wait longer than the old two seconds outlasts it", 20000, 2500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorePtr other = Open();
    ASSERT_TRUE(other);
    CStorageProvider* p = other->GetProvider();
    ASSERT_TRUE(p->OpenMsgsEnv4());
    DATA4* table = p->Table(StoreTable::kMsgsEnv4);
    ASSERT_EQ(d4lockAppend(table), 0);
    m_store->SetAppendWait(c.appendWaitMs);
    int added = -1;
    std::thread appender([&] {
      CMessageEnvelope* e = AddEnvelope(m_inBox, m_messageId, "waiting", "x.org", 1);
      added = e != nullptr ? 1 : 0;
      if (e != nullptr) m_store->ReleaseEnvelope(e);
    });
    platform::SleepMs(static_cast<uint32_t>(c.holdMs));
    EXPECT_EQ(d4unlock(table), 0);
    appender.join();
    EXPECT_EQ(added, c.added);
  }
}

}  // namespace

// The store objects a server's sessions share: given back idle with their
// tables open, handed out again as they were first handed out, and never
// kept while something of them is still out.
#include "store/store_pool.h"

#include <gtest/gtest.h>

#include <memory>

#include "store/message_box.h"
#include "store/storage_provider.h"
#include "store/store_commit.h"
#include "store/store_env_test_util.h"

namespace {

class StorePoolTest : public EnvelopeFixture {
 protected:
  void TearDown() override {
    CloseIdleStores();
    EnvelopeFixture::TearDown();
  }
};

TEST_F(StorePoolTest, AStoreGivenBackServesTheNextTakerAndSeesOtherHandlesChanges) {
  CMessageStore* first = nullptr;
  {
    PooledStoreHold store = TakeStoreRoot(m_path);
    ASSERT_TRUE(store);
    first = store.get();
    Held<CMessageBox> inBox(store.get(), store->GetInBox());
    ASSERT_TRUE(inBox);
    EXPECT_EQ(inBox->CountMessages(), 0);
    store->SetAppendWait(60000);
  }
  EXPECT_EQ(IdleStoreCount(m_path), 1u);
  // Meanwhile another store object of the process queues a message.
  const double id = StoreMessage(m_store.get());
  ASSERT_NE(id, 0);
  Held<CMessageEnvelope> added(m_store.get(), AddEnvelope(m_inBox, id, "user", "example.org"));
  ASSERT_TRUE(added);

  PooledStoreHold again = TakeStoreRoot(m_path.substr(0, m_path.size() - 1));  // without the last slash
  ASSERT_EQ(again.get(), first) << "the idle store object, not a new one";
  EXPECT_EQ(IdleStoreCount(m_path), 0u);
  EXPECT_EQ(again->GetProvider()->AppendWait(), kDefaultAppendWaitMs) << "as first handed out";
  Held<CMessageBox> inBox(again.get(), again->GetInBox());
  ASSERT_TRUE(inBox);
  EXPECT_EQ(inBox->CountMessages(), 1) << "the other handle's envelope is seen";
  PooledStoreHold second = TakeStoreRoot(m_path);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), first) << "a store object serves one taker at a time";
}

// A store object something of which is still out, or that still defers its
// fsyncs, is closed instead of kept.
TEST_F(StorePoolTest, AStoreWithObjectsOutOrSyncsDeferredIsClosed) {
  {
    PooledStoreHold store = TakeStoreRoot(m_path);
    ASSERT_TRUE(store);
    // A box still out when the holder goes: it keeps the store's context
    // alive until it is destroyed itself.
    std::unique_ptr<CMessageBox> out(store->GetInBox());
    ASSERT_TRUE(out);
    store.reset();
    EXPECT_EQ(IdleStoreCount(m_path), 0u);
  }
  {
    PooledStoreHold store = TakeStoreRoot(m_path);
    ASSERT_TRUE(store);
    store->GetProvider()->DeferSyncs(true);
  }
  EXPECT_EQ(IdleStoreCount(m_path), 0u);
  {
    PooledStoreHold store = TakeStoreRoot(m_path);
    ASSERT_TRUE(store);
    CStoreCommit commit(store.get());
    ASSERT_NE(StoreMessage(store.get()), 0);
    ASSERT_EQ(commit.Sync(), 1);
  }
  EXPECT_EQ(IdleStoreCount(m_path), 1u) << "a commit that ended leaves nothing behind";
}

}  // namespace

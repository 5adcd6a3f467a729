// Tests of counting the waiting envelopes over a real store: the in-box and
// the out-box, with the store given or opened from the settings' store
// folder, and the in-box left alone while routing is busy.
#include "processing/store_counts.h"

#include <gtest/gtest.h>

#include "protocols/delivery_test_env.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/store_hold.h"

namespace {

class StoreCountsTest : public DeliveryTestEnv {
 protected:
  void Put(bool outBox, int count) {
    for (int i = 0; i < count; ++i) {
      const double id = StoreMessage("ann@far.test", "Subject: wait\r\n", "x\r\n");
      ASSERT_NE(id, 0);
      StoreHold<CMessageBox> box(m_store.get(), outBox ? m_store->GetOutBox() : m_store->GetInBox());
      ASSERT_TRUE(box);
      StoreHold<CMessageEnvelope> envelope(m_store.get(), box->NewEnvelope());
      envelope->SetMessageID(id);
      ASSERT_EQ(envelope->SetInternetEmailAddress("joe@home.test"), 1);
      ASSERT_EQ(box->AddEnvelope(envelope.get()), 1);
    }
  }
};

TEST_F(StoreCountsTest, CountsBothSystemBoxes) {
  struct Case {
    const char* name;
    int in, out;
  };
  const Case cases[] = {{"empty", 0, 0}, {"in-box only", 2, 0}, {"both", 3, 1}};
  int putIn = 0, putOut = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Put(false, c.in - putIn));
    ASSERT_NO_FATAL_FAILURE(Put(true, c.out - putOut));
    putIn = c.in;
    putOut = c.out;
    for (CMessageStore* store : {m_store.get(), static_cast<CMessageStore*>(nullptr)}) {
      SCOPED_TRACE(store == nullptr ? "a store of its own" : "the caller's store");
      int32_t inProgress = -5, outgoing = 10;  // the out-box is added to what is there
      ASSERT_EQ(CountStoreMessages(&inProgress, &outgoing, store), 1);
      EXPECT_EQ(inProgress, c.in);
      EXPECT_EQ(outgoing, 10 + c.out);
    }
  }
}

TEST_F(StoreCountsTest, BusyRoutingCountsTheOutBoxOnly) {
  ASSERT_NO_FATAL_FAILURE(Put(false, 2));
  ASSERT_NO_FATAL_FAILURE(Put(true, 1));
  int32_t outgoing = 0;
  ASSERT_EQ(CountStoreMessages(nullptr, &outgoing, m_store.get()), 1);
  EXPECT_EQ(outgoing, 1);
}

}  // namespace

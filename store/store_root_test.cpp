// The store root's messages (rows of Msgs4 with their header files), the
// walk over every message, box lookup by address and envelope, and the
// store-changed event across processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/process.h"
#include "platform/sync.h"
#include "store/store_changed_test_util.h"
#include "store/store_env_test_util.h"
#include "platform/test_folder.h"

namespace {

using StoreRootTest = EnvelopeFixture;

// Sets the next message id of the store (Store4 record 2).
void SetNextMessageId(CMessageStore* store, double next) {
  CStorageProvider* p = store->GetProvider();
  ASSERT_TRUE(p->OpenStore4());
  DATA4* data = p->Table(StoreTable::kStore4);
  ASSERT_EQ(d4go(data, 2), 0);
  f4assignDouble(d4field(data, "NEXTID"), next);
  ASSERT_EQ(d4flush(data), 0);
  d4unlock(data);
}

TEST_F(StoreRootTest, NewMessagesTakeConsecutiveIdsAndTheirSpoolFolder) {
  SetNextMessageId(m_store.get(), 4999);
  HeldMessage a(m_store->NewMessage(), {m_store.get()});
  HeldMessage b(m_store->NewMessage(), {m_store.get()});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetMessageID(), 4999);
  EXPECT_EQ(b->GetMessageID(), 5000);
  EXPECT_EQ(a->MsgSpoolPath(), m_path + "stg0/");
  EXPECT_EQ(b->MsgSpoolPath(), m_path + "stg1/");
  EXPECT_TRUE(std::filesystem::is_directory(m_path + "stg0"));
  EXPECT_TRUE(std::filesystem::is_directory(m_path + "stg1"));
  EXPECT_GT(a->GetCreateDate(), 40000);
  // No row until added.
  EXPECT_EQ(m_store->FindMessage(4999), nullptr);
  EXPECT_EQ(m_store->ReplaceMessage(a.get()), 0);
  EXPECT_EQ(m_store->DeleteMessage(a.get()), 0);
}

TEST_F(StoreRootTest, MessageRowAndHeaderRoundTrip) {
  HeldMessage m(m_store->NewMessage(), {m_store.get()});
  ASSERT_TRUE(m);
  m->Header() = "From: a@b.org\r\nErrors-To: bounce@b.org\r\nSubject: hi\r\n\r\n";
  ASSERT_EQ(m->Create(), 1);
  ASSERT_EQ(m->Write(std::string("hello\r\n")), 1);
  m->Close();
  m->SetWhoFrom("a@b.org");
  m->SetType(3);
  m->SetPStat(7);
  m->SetEncrypted(1);
  m->SetCreateDate(45123.25);
  ASSERT_EQ(m_store->AddMessage(m.get()), 1);
  EXPECT_EQ(platform::ReadAll(MessagePath(m->GetMessageID(), ".hdr")), m->Header().Text());

  StorePtr other = Open();
  HeldMessage back(other->FindMessage(m->GetMessageID()), {other.get()});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetWhoFrom(), "a@b.org");
  EXPECT_EQ(back->ReturnErrorsTo(), "bounce@b.org");
  EXPECT_EQ(back->GetType(), 3u);
  EXPECT_EQ(back->GetPStat(), 7);
  EXPECT_EQ(back->GetEncrypted(), 1);
  EXPECT_EQ(back->GetCreateDate(), 45123.25);
  EXPECT_EQ(back->GetLength(), m->GetLength());
  EXPECT_EQ(other->FindMessageSize(m->GetMessageID()), m->GetLength()) << "the size alone, as the row keeps it";
  EXPECT_GT(m->GetLength(), 0);
  EXPECT_EQ(back->GetInternetSubject(), "hi");

  // Replacing a message that was found keeps the header it did not touch.
  back->SetPStat(9);
  ASSERT_EQ(other->ReplaceMessage(back.get()), 1);
  EXPECT_EQ(platform::ReadAll(MessagePath(m->GetMessageID(), ".hdr")), m->Header().Text());
  HeldMessage again(m_store->FindMessage(m->GetMessageID()), {m_store.get()});
  EXPECT_EQ(again->GetPStat(), 9);

  ASSERT_EQ(m_store->DeleteMessage(again.get()), 1);
  EXPECT_EQ(m_store->FindMessage(m->GetMessageID()), nullptr);
  EXPECT_EQ(m_store->FindMessageSize(m->GetMessageID()), -1);
  EXPECT_FALSE(std::filesystem::exists(MessagePath(m->GetMessageID(), ".msg")));
  EXPECT_FALSE(std::filesystem::exists(MessagePath(m->GetMessageID(), ".hdr")));
  EXPECT_EQ(m_store->DeleteMessage(again.get()), 0);
}

// The sizes of many messages at once are those their rows keep, whether a
// row lies in the run read in order, out of it (messages whose ids were
// taken before others' were added after them: rows out of id order), or
// nowhere.
TEST_F(StoreRootTest, SizesOfManyMessagesAreTheirRowsOwnWhereverTheRowsLie) {
  std::vector<double> ids;
  std::vector<HeldMessage> late;
  for (int i = 0; i < 12; ++i) {
    if (i % 4 == 1) {
      // Its id now, its row after the next ones'.
      late.emplace_back(m_store->NewMessage(), MessageReleaser{m_store.get()});
      ASSERT_TRUE(late.back());
      late.back()->Header() = "Subject: late\r\n\r\n";
      ASSERT_EQ(late.back()->Create(), 1);
      ASSERT_EQ(late.back()->Write(std::string(static_cast<size_t>(i * 5 + 3), 'y') + "\r\n"), 1);
      late.back()->Close();
      ids.push_back(late.back()->GetMessageID());
      continue;
    }
    const double id = StoreMessage(m_store.get(), std::string(static_cast<size_t>(i * 7 + 1), 'x'));
    ASSERT_NE(id, 0);
    ids.push_back(id);
    if (i % 4 == 3) {
      ASSERT_EQ(m_store->AddMessage(late.back().get()), 1);
    }
  }
  {
    HeldMessage gone(m_store->FindMessage(ids[4]), {m_store.get()});
    ASSERT_TRUE(gone);
    ASSERT_EQ(m_store->DeleteMessage(gone.get()), 1);
  }
  std::vector<double> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<std::vector<double>> asks = {
      ids,
      sorted,
      {ids[3], ids[0], ids[3], 999999, ids[4], ids[11]},  // repeated, unknown, deleted
      {ids[1], ids[2]},          // the lowest id's row after the highest's
      {ids[0], ids[1], ids[2]},  // a row beyond the run of the lowest and highest
      {ids[0]},
      {},
  };
  for (const std::vector<double>& ask : asks) {
    std::vector<double> got(ask.size());
    ASSERT_EQ(m_store->FindMessageSizes(ask.data(), ask.size(), got.data()), 1);
    std::vector<double> want;
    for (double id : ask) want.push_back(m_store->FindMessageSize(id));
    EXPECT_EQ(got, want) << ask.size() << " asked";
  }
  const double two[] = {ids[4], ids[0]};
  std::vector<double> got(2);
  ASSERT_EQ(m_store->FindMessageSizes(two, 2, got.data()), 1);
  EXPECT_EQ(got[0], -1) << "a deleted message has no size";
  EXPECT_GT(got[1], 0);
}

// A text an earlier version stored without its header's empty line and its
// last line's end gets them once, though two store objects (as two
// processes) mend it one after the other; a complete text and an unknown
// id are left as they are.
TEST_F(StoreRootTest, AnOlderTextIsCompletedOnceInItsFilesAndRow) {
  const auto put = [this](const std::string& header, const std::string& body) {
    HeldMessage m(m_store->NewMessage(), {m_store.get()});
    m->Header() = header;
    EXPECT_EQ(m->Create(), 1);
    if (!body.empty()) {
      EXPECT_EQ(m->Write(body), 1);
    }
    m->Close();
    EXPECT_EQ(m_store->AddMessage(m.get()), 1);
    return m->GetMessageID();
  };
  const double older = put("Subject: old\n", "line\nlast");
  const double complete = put("Subject: new\r\n\r\n", "last\r\n");
  StorePtr other = Open();
  EXPECT_EQ(m_store->CompleteMessageText(older), 26);
  EXPECT_EQ(other->CompleteMessageText(older), 26);
  EXPECT_EQ(platform::ReadAll(MessagePath(older, ".hdr")), "Subject: old\n\r\n");
  EXPECT_EQ(platform::ReadAll(MessagePath(older, ".msg")), "line\nlast\r\n");
  EXPECT_EQ(other->FindMessageSize(older), 26);
  EXPECT_EQ(other->CompleteMessageText(complete), 22);
  EXPECT_EQ(platform::ReadAll(MessagePath(complete, ".msg")), "last\r\n");
  EXPECT_EQ(m_store->CompleteMessageText(complete + 1000), -1);
}

TEST_F(StoreRootTest, RepeatedIdIsRefusedWithoutTouchingTheHeader) {
  const double id = StoreMessage(m_store.get(), "first");
  ASSERT_NE(id, 0);
  const std::string header = platform::ReadAll(MessagePath(id, ".hdr"));
  CMessage twin(m_path);
  twin.Initialize(id);
  twin.Header() = "Subject: second\r\n\r\n";
  EXPECT_EQ(m_store->AddMessage(&twin), 0);
  EXPECT_EQ(platform::ReadAll(MessagePath(id, ".hdr")), header);
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", id), 1);
  // The store stays usable after the refusal.
  EXPECT_NE(StoreMessage(m_store.get(), "third"), 0);
}

TEST_F(StoreRootTest, MessageWalkYieldsEachOnceInIdOrder) {
  // A row appended before lower ids, and a deleted row, must not disturb
  // the walk.
  std::filesystem::create_directories(m_path + "stg0");
  CMessage high(m_path);
  high.Initialize(100);
  high.Header() = "Subject: high\r\n\r\n";
  ASSERT_EQ(m_store->AddMessage(&high), 1);
  std::vector<double> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(StoreMessage(m_store.get(), "m" + std::to_string(i)));
  HeldMessage second(m_store->FindMessage(ids[1]), {m_store.get()});
  ASSERT_EQ(m_store->DeleteMessage(second.get()), 1);

  std::vector<double> got;
  CMessage* m = m_store->GetFirstMessage();
  for (int more = m != nullptr; more; more = m_store->GetNextMessage(m)) {
    got.push_back(m->GetMessageID());
    // Deleting the message in hand does not end the walk.
    if (m->GetMessageID() == ids[3]) {
      ASSERT_EQ(m_store->DeleteMessage(m), 1);
    }
  }
  EXPECT_EQ(got, (std::vector<double>{ids[0], ids[2], ids[3], ids[4], ids[5], 100}));
  m_store->ReleaseMessage(m);
}

TEST_F(StoreRootTest, EmptyStoreHasNoFirstMessage) { EXPECT_EQ(m_store->GetFirstMessage(), nullptr); }

TEST_F(StoreRootTest, FindsBoxesByAddressAndByEnvelopeIgnoringCase) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("Example.org"));
  ASSERT_TRUE(domain);
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "alice", 300));
  ASSERT_TRUE(box);
  CAddress address;
  ASSERT_EQ(address.SetInternetEmailAddress("Alice <ALICE@EXAMPLE.ORG>", 1), 1);
  Held<CMessageBox> byAddress(m_store.get(), m_store->FindBox(&address));
  ASSERT_TRUE(byAddress);
  EXPECT_EQ(byAddress->GetID(), box->GetID());

  Held<CMessageEnvelope> e(m_store.get(), m_inBox->NewEnvelope());
  e->SetBox("Alice");
  e->SetDomainName("example.ORG");
  Held<CMessageBox> byEnvelope(m_store.get(), m_store->FindBox(e.get()));
  ASSERT_TRUE(byEnvelope);
  EXPECT_EQ(byEnvelope->GetID(), box->GetID());

  e->SetBox("nobody");
  EXPECT_EQ(m_store->FindBox(e.get()), nullptr);
  e->SetDomainName("elsewhere.org");
  EXPECT_EQ(m_store->FindBox(e.get()), nullptr);
  EXPECT_EQ(m_store->FindBox(static_cast<CAddress*>(nullptr)), nullptr);
}

// A window program waits on the store-changed event; a change in another
// process wakes it.
TEST(StoreChangedEvent, PulseWakesAWaiterInAnotherProcess) {
  EXPECT_TRUE(PulseWakesAWaiterInAnotherProcess([] { EXPECT_NE(vqMessageStoreDirty(), 0); }));
}

}  // namespace

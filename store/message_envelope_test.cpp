// Envelope rows: add, copy, move, replace and delete, the row encodings,
// the walks and searches, and rows reached after another process packed
// the table.
#include "store/message_envelope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/process.h"
#include "store/message_envelope_row.h"
#include "store/store_env_test_util.h"
#include "tables/d4all.h"

namespace {

using EnvelopeTest = EnvelopeFixture;

// The raw bytes of an envelope row's field, read straight from the table.
std::string RawField(CMessageStore* store, double recordNumber, const char* name) {
  // Every read goes through the store's own table handle, so the table's current row has moved
  // when this returns. The checks are EXPECT and not ASSERT because an ASSERT returns without a
  // value, which a function returning a string cannot do.
  CStorageProvider* p = store->GetProvider();
  DATA4* data = p->Table(StoreTable::kMsgsEnv4);
  EXPECT_EQ(d4go(data, static_cast<long>(recordNumber)), 0);
  FIELD4* field = d4field(data, name);
  // The length is passed along because field bytes carry no terminator and binary fields may hold
  // zero bytes, where a plain C string would end early.
  return std::string(f4ptr(field), f4len(field));
}

// UIDs count within one folder and start at 1, so a, b and c get 1, 2 and 3. UID 2 exists in the
// in box only, and the same search in the out box must therefore find nothing.
TEST_F(EnvelopeTest, AddGivesFolderUidsInOrderAndFindsByUid) {
  const double id = StoreMessage(m_store.get());
  ASSERT_NE(id, 0);
  std::vector<CMessageEnvelope*> added;
  for (const char* box : {"a", "b", "c"}) {
    added.push_back(AddEnvelope(m_inBox, id, box, "example.org"));
    ASSERT_NE(added.back(), nullptr);
  }
  for (unsigned long i = 0; i < added.size(); ++i) EXPECT_EQ(added[i]->GetFolderUID(), i + 1);
  Held<CMessageEnvelope> second(m_store.get(), m_inBox->FindEnvelope(2UL));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetBox(), "b");
  EXPECT_EQ(second->GetRecordNumber(), added[1]->GetRecordNumber());
  EXPECT_EQ(m_outBox->FindEnvelope(2UL), nullptr);
  for (CMessageEnvelope* e : added) m_store->ReleaseEnvelope(e);
}

// Follows one envelope from the setters into the row and out again. The raw bytes are checked
// first, since a reader and a writer that share the same mistake would still agree with each
// other.
TEST_F(EnvelopeTest, RowKeepsEveryValueInItsEncoding) {
  const double id = StoreMessage(m_store.get());
  Held<CMessageEnvelope> e(m_store.get(), m_inBox->NewEnvelope());
  e->SetMessageID(id);
  // The address comes with a display name and mixed case. The checks below expect only the bare
  // parts in lower case: box "some.one" and domain "example.org".
  ASSERT_EQ(e->SetInternetEmailAddress("Some One <Some.One@Example.ORG>"), 1);
  e->SetState(7);
  e->SetTries(3);
  // Four different bytes, so that any other byte order in the row shows up: least significant
  // first gives 04 03 02 01.
  e->SetRetryReason(0x01020304);
  e->SetPriority(5);
  e->SetType(42);
  e->SetCreateDate(45000.5);
  e->SetWasForwardedStatus(1);
  // Sets bit 15 and bit 0, so a value cut short or read back with a sign would not compare equal.
  e->SetIMAPFlags(0x8001);
  // A byte far into the data with its top bit set shows both a shortened block and a signed read.
  e->GetData()[255] = 0xAB;
  e->SetExtraHeader("X-Extra: one\r\nX-More: two\r\n");
  // Setting the read status also stamps the last-read date. The stamp is kept here to compare with
  // what the row gives back.
  e->SetWasReadStatus(1);
  const double lastRead = e->GetLastReadDate();
  // OLE dates count days, and day 40000 falls in 2009, so a stamp from a running clock lies above
  // it while an unset 0 does not.
  EXPECT_GT(lastRead, 40000);
  ASSERT_EQ(m_inBox->AddEnvelope(e.get()), 1);

  // The retry reason as four bytes, least significant first; the dates raw.
  EXPECT_EQ(RawField(m_store.get(), e->GetRecordNumber(), "REASON"), std::string("\x04\x03\x02\x01", 4));
  const double created = 45000.5;
  EXPECT_EQ(RawField(m_store.get(), e->GetRecordNumber(), "DATE"),
            std::string(reinterpret_cast<const char*>(&created), 8));
  // Nine characters take in the eight of "some.one" and the first blank of the padding, which
  // proves that the name ends there.
  EXPECT_EQ(RawField(m_store.get(), e->GetRecordNumber(), "BOX").substr(0, 9), "some.one ");

  // A second store object reads the row afresh, so none of the values below can come from the
  // memory of the envelope that was added.
  StorePtr other = Open();
  Held<CMessageBox> inBox(other.get(), other->GetInBox());
  Held<CMessageEnvelope> back(other.get(), inBox->GetFirstEnvelope());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetMessageID(), id);
  EXPECT_EQ(back->GetBox(), "some.one");
  EXPECT_EQ(back->GetDomainName(), "example.org");
  EXPECT_EQ(back->GetState(), 7u);
  EXPECT_EQ(back->GetTries(), 3u);
  EXPECT_EQ(back->GetRetryReason(), 0x01020304);
  EXPECT_EQ(back->GetPriority(), 5);
  EXPECT_EQ(back->GetType(), 42u);
  EXPECT_EQ(back->GetCreateDate(), 45000.5);
  EXPECT_EQ(back->GetLastReadDate(), lastRead);
  EXPECT_EQ(back->GetWasReadStatus(), 1);
  EXPECT_EQ(back->GetWasForwardedStatus(), 1);
  EXPECT_EQ(back->GetIMAPFlags(), 0x8001UL);
  EXPECT_EQ(back->GetData()[255], 0xAB);
  EXPECT_EQ(back->GetExtraHeader(), "X-Extra: one\r\nX-More: two\r\n");
  EXPECT_EQ(back->GetFolderUID(), 1UL);
  EXPECT_EQ(back->GetParentID(), kInBoxId);
}

TEST_F(EnvelopeTest, NegativeRetryReasonAndOutOfRangePriorityRoundTrip) {
  const double id = StoreMessage(m_store.get());
  struct Case {
    // The reasons are -1 and both ends of the 32-bit range. The smallest is written as a
    // subtraction because 2147483648 alone does not fit a 32-bit long.
    long reason;
    // A priority outside the range is brought to its nearer end rather than refused: 12 reads back
    // as 9 and -3 as 0.
    int priority, storedPriority;
  } cases[] = {{-1, 12, 9}, {0x7FFFFFFF, -3, 0}, {-2147483647L - 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Held<CMessageEnvelope> e(m_store.get(), m_inBox->NewEnvelope());
    e->SetMessageID(id);
    e->SetBox("x");
    e->SetRetryReason(c.reason);
    e->SetPriority(c.priority);
    ASSERT_EQ(m_inBox->AddEnvelope(e.get()), 1);
    // The three passes leave rows with the same message and box, so only the UID tells which row
    // belongs to this pass.
    Held<CMessageEnvelope> back(m_store.get(), m_inBox->FindEnvelope(e->GetFolderUID()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetRetryReason(), c.reason);
    EXPECT_EQ(back->GetPriority(), c.storedPriority);
  }
}

TEST_F(EnvelopeTest, MoveUpdatesInPlaceWithNextUidOfTarget) {
  const double id = StoreMessage(m_store.get());
  // Takes UID 1 of the out box beforehand. The moved envelope, UID 1 in the in box, must then
  // become 2, which tells a fresh UID of the target from one that was merely carried along.
  Held<CMessageEnvelope> first(m_store.get(), AddEnvelope(m_outBox, id, "a", "x.org"));
  Held<CMessageEnvelope> e(m_store.get(), AddEnvelope(m_inBox, id, "b", "x.org"));
  ASSERT_TRUE(first && e);
  const double recordNumber = e->GetRecordNumber();
  ASSERT_EQ(m_inBox->MoveEnvelope(e.get(), m_outBox), 1);
  // An unchanged record number shows that the move rewrote the row where it was instead of adding
  // a new one and deleting the old.
  EXPECT_EQ(e->GetRecordNumber(), recordNumber);
  EXPECT_EQ(e->GetFolderUID(), 2UL);
  EXPECT_EQ(e->GetParentID(), kOutBoxId);
  EXPECT_EQ(m_inBox->CountMessages(), 0);
  EXPECT_EQ(m_outBox->CountMessages(), 2);
  Held<CMessageEnvelope> found(m_store.get(), m_outBox->FindEnvelope(2UL));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetBox(), "b");
  // A missing target is refused with 0. The call goes through the out box because the envelope
  // belongs there by now.
  EXPECT_EQ(m_outBox->MoveEnvelope(e.get(), nullptr), 0);
}

TEST_F(EnvelopeTest, CopyAddsARowAndLeavesTheSource) {
  const double id = StoreMessage(m_store.get());
  Held<CMessageEnvelope> e(m_store.get(), AddEnvelope(m_inBox, id, "a", "x.org", 3));
  ASSERT_TRUE(e);
  unsigned long uid = 0;
  // The new UID comes back through the pointer, while the source object keeps its own folder and
  // row. The out box was empty, so its first UID is 1.
  ASSERT_EQ(m_outBox->CopyEnvelope(e.get(), &uid), 1);
  EXPECT_EQ(uid, 1UL);
  EXPECT_EQ(e->GetParentID(), kInBoxId);
  EXPECT_EQ(m_inBox->CountMessages(), 1);
  Held<CMessageEnvelope> copy(m_store.get(), m_outBox->FindEnvelope(uid));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->GetRecordNumber(), e->GetRecordNumber());
  EXPECT_EQ(copy->GetState(), 3u);
  // The UID pointer may be null when the caller does not need the number; the copy is still made,
  // as the count of 2 shows.
  EXPECT_EQ(m_outBox->CopyEnvelope(e.get(), nullptr), 1);
  EXPECT_EQ(m_outBox->CountMessages(), 2);
}

// A copy of an envelope another store object removed meanwhile (with its
// message, the last envelope gone) adds nothing: it would name a message
// that is no more.
TEST_F(EnvelopeTest, CopyOfAnEnvelopeRemovedMeanwhileAddsNothing) {
  const double id = StoreMessage(m_store.get());
  Held<CMessageEnvelope> source(m_store.get(), AddEnvelope(m_inBox, id, "a", "x.org"));
  ASSERT_TRUE(source);
  {
    // The second store object deletes the only envelope of the message while `source` still
    // carries its old record number, UID and message ID, as it would if another program had done
    // it.
    StorePtr other = Open();
    CMessageBox* inBox = other->GetInBox();
    ASSERT_NE(inBox, nullptr);
    Held<CMessageEnvelope> there(other.get(), inBox->FindEnvelope(source->GetFolderUID()));
    ASSERT_TRUE(there);
    EXPECT_EQ(inBox->DeleteEnvelope(there.get()), 1);
    other->ReleaseBox(inBox);
  }
  // Confirms the starting point of the test: the message row went with its last envelope.
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", id), 0);
  unsigned long uid = 0;
  EXPECT_EQ(m_outBox->CopyEnvelope(source.get(), &uid), 0);
  // The return value alone would not show a row that was written and then reported as failed, so
  // the rows naming this message are counted as well.
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", id), 0);
  EXPECT_EQ(m_outBox->CountMessages(), 0);
}

TEST_F(EnvelopeTest, CopiesForManyRecipientsTakeOneRunOfUids) {
  const double id = StoreMessage(m_store.get());
  Held<CMessageEnvelope> first(m_store.get(), AddEnvelope(m_inBox, id, "first", "x.org"));
  ASSERT_TRUE(first);
  // `like` is only a pattern and is never added itself. The copies take message, type and extra
  // header from it, and each takes its address from one recipient.
  Held<CMessageEnvelope> like(m_store.get(), m_inBox->NewEnvelope());
  like->SetMessageID(id);
  like->SetType(3);
  like->SetExtraHeader("Delivered-To: list@x.org\r\n");
  std::vector<CAddress> recipients(3);
  recipients[0].SetAddress("ann", "far.org", "");
  recipients[1].SetAddress("bob", "far.org", "");
  recipients[2].SetAddress("cat", "near.org", "");
  // Returns how many were added. UID 1 is in use, so the three recipients get 2, 3 and 4 in list
  // order, and the loop below pairs UID 2 with recipient 0.
  ASSERT_EQ(m_inBox->AddEnvelopeCopies(*like, recipients), 3);
  for (unsigned long uid = 2; uid <= 4; ++uid) {
    Held<CMessageEnvelope> copy(m_store.get(), m_inBox->FindEnvelope(uid));
    ASSERT_TRUE(copy) << uid;
    EXPECT_EQ(copy->GetInternetEmailAddress(), recipients[uid - 2].GetInternetEmailAddress());
    EXPECT_EQ(copy->GetMessageID(), id);
    EXPECT_EQ(copy->GetType(), 3u);
    EXPECT_EQ(copy->GetExtraHeader(), "Delivered-To: list@x.org\r\n");
  }
  // The run is taken: the next envelope follows it.
  Held<CMessageEnvelope> next(m_store.get(), AddEnvelope(m_inBox, id, "next", "x.org"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->GetFolderUID(), 5UL);
  EXPECT_EQ(m_inBox->CountMessages(), 5);
  // An empty list adds nothing and returns 0, so a caller cannot tell it from a failure by the
  // result alone.
  EXPECT_EQ(m_inBox->AddEnvelopeCopies(*like, {}), 0);
}

// A message lives as long as some envelope in any folder names it. Deleting the one in the in box
// leaves the message row and files; deleting the last one, in the out box, removes both.
TEST_F(EnvelopeTest, LastEnvelopeDeletedTakesTheMessage) {
  const double id = StoreMessage(m_store.get());
  ASSERT_TRUE(std::filesystem::exists(MessagePath(id, ".hdr")));
  Held<CMessageEnvelope> a(m_store.get(), AddEnvelope(m_inBox, id, "a", "x.org"));
  Held<CMessageEnvelope> b(m_store.get(), AddEnvelope(m_outBox, id, "b", "x.org"));
  ASSERT_TRUE(a && b);

  ASSERT_EQ(m_inBox->DeleteEnvelope(a.get()), 1);
  // A deleted envelope object goes back to record number -1, the value of one that was never
  // added, and a second delete of it returns 0.
  EXPECT_EQ(a->GetRecordNumber(), -1);
  EXPECT_EQ(m_inBox->DeleteEnvelope(a.get()), 0);
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", id), 1);
  EXPECT_TRUE(std::filesystem::exists(MessagePath(id, ".msg")));

  ASSERT_EQ(m_outBox->DeleteEnvelope(b.get()), 1);
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgsEnv4, "MSGID", id), 0);
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", id), 0);
  EXPECT_FALSE(std::filesystem::exists(MessagePath(id, ".msg")));
  EXPECT_FALSE(std::filesystem::exists(MessagePath(id, ".hdr")));
}

// Deletes the row in the table as another writer does in the moment
// between its row's write and its index's: the row says deleted, the tags
// still hold its keys (a handle that opens no index writes the row alone).
void DeleteRowLeavingItsKeys(const std::string& storePath, double recordNumber) {
  // A CODE4 of its own keeps this handle apart from the store's, so the change reaches the store
  // only through the file.
  CODE4 cb;
  // A failing ASSERT leaves this helper only, not the test that called it, which is why the caller
  // asks HasFatalFailure afterwards.
  ASSERT_EQ(code4init(&cb, nullptr, kCode4LibraryVersion, 0, 1), 0);
  // Has to be set before d4open, which would otherwise open the table's production index along
  // with it, and the delete would then reach the keys too.
  cb.autoOpen = 0;
  DATA4* data = d4open(&cb, (storePath + "MsgsEnv4").c_str());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4go(data, static_cast<long>(recordNumber)), 0);
  EXPECT_EQ(d4delete(data), 0);
  EXPECT_EQ(d4flush(data), 0);
  // Closes the table and frees what the handle holds, so the store goes on with the file alone.
  code4initUndo(&cb);
}

TEST_F(EnvelopeTest, RowDeletedBeforeItsKeysIsFoundByNoSearch) {
  const double id = StoreMessage(m_store.get());
  Held<CMessageEnvelope> gone(m_store.get(), AddEnvelope(m_inBox, id, "gone", "x.org"));
  // Added second under the same message, so a search by message meets the stale key of "gone"
  // first and has to step past it.
  Held<CMessageEnvelope> kept(m_store.get(), AddEnvelope(m_inBox, id, "kept", "x.org"));
  ASSERT_TRUE(gone && kept);
  const unsigned long goneUid = gone->GetFolderUID();
  DeleteRowLeavingItsKeys(m_path, gone->GetRecordNumber());
  if (HasFatalFailure()) return;

  // By UID, by its place in the folder and by its message: the deleted row
  // is no envelope, and a search of the message goes on to its live one.
  EXPECT_EQ(m_inBox->FindEnvelope(goneUid), nullptr);
  CAddress address;
  address.SetInternetEmailAddress("gone@x.org", 1);
  EXPECT_EQ(m_inBox->FindEnvelope(id, 0, &address), nullptr);
  HeldMessage message(m_store->FindMessage(id), MessageReleaser{m_store.get()});
  ASSERT_TRUE(message);
  Held<CMessageEnvelope> first(m_store.get(), m_inBox->GetFirstEnvelope(message.get()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetBox(), "kept");
  // The live row next to the deleted one can still be reached by its UID.
  Held<CMessageEnvelope> byUid(m_store.get(), m_inBox->FindEnvelope(kept->GetFolderUID()));
  EXPECT_TRUE(byUid);
}

// An envelope fresh from NewEnvelope has record number -1 until AddEnvelope gives it a row. Each
// operation that needs a row answers 0 and must not create one, which the count at the end
// confirms. A null envelope is answered the same way.
TEST_F(EnvelopeTest, EnvelopeWithoutRowChangesNothing) {
  Held<CMessageEnvelope> e(m_store.get(), m_inBox->NewEnvelope());
  EXPECT_EQ(e->GetRecordNumber(), -1);
  EXPECT_EQ(m_inBox->ReplaceEnvelope(e.get()), 0);
  EXPECT_EQ(m_inBox->MoveEnvelope(e.get(), m_outBox), 0);
  EXPECT_EQ(m_inBox->DeleteEnvelope(e.get()), 0);
  EXPECT_EQ(m_inBox->AddMessageLock(e.get()), 0);
  EXPECT_EQ(m_inBox->ReplaceEnvelope(nullptr), 0);
  EXPECT_EQ(m_inBox->CountMessages(), 0);
}

TEST_F(EnvelopeTest, ReplaceKeepsLastReadDateAndUid) {
  const double id = StoreMessage(m_store.get());
  Held<CMessageEnvelope> e(m_store.get(), AddEnvelope(m_inBox, id, "a", "x.org"));
  e->SetWasReadStatus(1);
  e->SetTries(9);
  // Read before the replace, so a replace that stamped the date anew would show as a difference.
  const double stamped = e->GetLastReadDate();
  ASSERT_EQ(m_inBox->ReplaceEnvelope(e.get()), 1);
  Held<CMessageEnvelope> back(m_store.get(), m_inBox->GetFirstEnvelope());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetLastReadDate(), stamped);
  EXPECT_EQ(back->GetTries(), 9u);
  EXPECT_EQ(back->GetFolderUID(), 1UL);
}

// The walks of one folder, in HYARCHY order (state, domain, box, message).
TEST_F(EnvelopeTest, WalksFollowStateDomainAndBoxOrder) {
  const double m1 = StoreMessage(m_store.get());
  const double m2 = StoreMessage(m_store.get());
  // Added out of order on purpose, so a walk that returned rows as they were written would fail.
  // "B.ORG" and "b.org" must count as one domain. In key order that gives cat (state 1), then bob,
  // the two amys and zed (state 2), then dan (state 3).
  struct Row {
    double message;
    const char* box;
    const char* domain;
    unsigned state;
  } rows[] = {{m2, "zed", "b.org", 2}, {m1, "amy", "B.ORG", 2}, {m1, "bob", "a.org", 2},
              {m1, "cat", "a.org", 1}, {m2, "amy", "b.org", 2}, {m1, "dan", "c.org", 3}};
  for (const Row& r : rows) {
    Held<CMessageEnvelope> e(m_store.get(), AddEnvelope(m_inBox, r.message, r.box, r.domain, r.state));
    ASSERT_TRUE(e);
  }
  // Matches state 2 and b.org but lies in the out box, so a walk that strays out of its folder
  // would return one name too many.
  Held<CMessageEnvelope> elsewhere(m_store.get(), AddEnvelope(m_outBox, m1, "eve", "b.org", 2));

  auto names = [](CMessageEnvelope* e) { return e->GetBox() + "@" + e->GetDomainName(); };
  struct Case {
    const char* walk;
    int state;  // -1: all
    const char* domain;
    std::vector<std::string> want;
  } cases[] = {
      {"all", -1, nullptr, {"cat@a.org", "bob@a.org", "amy@b.org", "amy@b.org", "zed@b.org", "dan@c.org"}},
      {"state 2", 2, nullptr, {"bob@a.org", "amy@b.org", "amy@b.org", "zed@b.org"}},
      {"state 2 in b.org", 2, "b.ORG", {"amy@b.org", "amy@b.org", "zed@b.org"}},
      {"state 2 in c.org", 2, "c.org", {}},
      {"state 9", 9, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walk);
    std::vector<std::string> got;
    // Picks the overload for the case: the whole folder, one state, or one state and domain. The
    // step below has to use the same choice as the start.
    CMessageEnvelope* e = c.state < 0   ? m_inBox->GetFirstEnvelope()
                          : c.domain    ? m_inBox->GetFirstEnvelope(static_cast<unsigned>(c.state), c.domain)
                                        : m_inBox->GetFirstEnvelope(static_cast<unsigned>(c.state));
    // One object carries the whole walk: each step refills `e` with the next envelope and returns
    // 0 at the end, so there is a single object to release however many rows were seen.
    for (int more = e != nullptr; more; ) {
      got.push_back(names(e));
      more = c.state < 0 ? m_inBox->GetNextEnvelope(e)
             : c.domain  ? m_inBox->GetNextEnvelope(static_cast<unsigned>(c.state), c.domain, e)
                         : m_inBox->GetNextEnvelope(static_cast<unsigned>(c.state), e);
    }
    EXPECT_EQ(got, c.want);
    m_store->ReleaseEnvelope(e);
  }
  EXPECT_EQ(m_inBox->CountMessages(), 6);

  // The two amy@b.org envelopes are told apart by their message.
  CAddress amy;
  amy.SetInternetEmailAddress("AMY@b.org", 1);
  // Box, domain and state are the same for both amys, so the search must compare the message ID
  // too. The address is given in other letter case and still matches.
  Held<CMessageEnvelope> found(m_store.get(), m_inBox->FindEnvelope(m2, 2, &amy));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetMessageID(), m2);
  // The right message and address under another state is no match.
  EXPECT_EQ(m_inBox->FindEnvelope(m2, 1, &amy), nullptr);
}

// A queue is worked by walking it and taking each envelope out of it: the
// walk must neither skip nor repeat one.
TEST_F(EnvelopeTest, WalkGoesOnWhileEnvelopesLeave) {
  const double id = StoreMessage(m_store.get());
  for (int i = 0; i < 12; ++i) {
    // The envelopes differ in their box only, so the box alone decides their order: box0, box1,
    // box10, box11, box2 and so on.
    Held<CMessageEnvelope> e(m_store.get(), AddEnvelope(m_inBox, id, "box" + std::to_string(i), "x.org", 1));
    ASSERT_TRUE(e);
  }
  // The multiset counts every visit and the set below counts different boxes. Both being 12 means
  // that nothing was skipped and nothing came twice.
  std::multiset<std::string> seen;
  int step = 0;
  CMessageEnvelope* e = m_inBox->GetFirstEnvelope(1);
  for (int more = e != nullptr; more; more = m_inBox->GetNextEnvelope(1, e)) {
    seen.insert(e->GetBox());
    // Delete one, move the next, change the state of the third, keep the
    // fourth.
    switch (step++ % 4) {
      case 0: ASSERT_EQ(m_inBox->DeleteEnvelope(e), 1); break;
      // The move gives `e` the out box as its parent and a new UID, yet the next step must go on
      // from the place the envelope had in the in box.
      case 1: ASSERT_EQ(m_inBox->MoveEnvelope(e, m_outBox), 1); break;
      case 2:
        e->SetState(5);
        ASSERT_EQ(m_inBox->ReplaceEnvelope(e), 1);
        e->SetState(1);  // the walk's own state, as a caller would not know
        break;
      default: break;
    }
  }
  m_store->ReleaseEnvelope(e);
  EXPECT_EQ(seen.size(), 12u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 12u);
  // Steps 0 to 11 give three of each kind. Three deleted and three moved away leave six: the three
  // now in state 5 and the three left alone.
  EXPECT_EQ(m_inBox->CountMessages(), 6);
}

TEST_F(EnvelopeTest, EnvelopesOfOneMessageAcrossFolders) {
  const double id = StoreMessage(m_store.get());
  const double other = StoreMessage(m_store.get());
  Held<CMessageEnvelope> a(m_store.get(), AddEnvelope(m_inBox, id, "a", "x.org"));
  // Shares the out box with "c" but belongs to the other message, so a walk that went by folder
  // would pick it up.
  Held<CMessageEnvelope> b(m_store.get(), AddEnvelope(m_outBox, other, "b", "x.org"));
  Held<CMessageEnvelope> c(m_store.get(), AddEnvelope(m_outBox, id, "c", "x.org"));
  HeldMessage message(m_store->FindMessage(id), {m_store.get()});
  ASSERT_TRUE(message);
  std::vector<std::string> got;
  CMessageEnvelope* e = m_store->GetFirstEnvelope(message.get());
  // This walk belongs to the store and not to a folder: it follows one message through the in box
  // and the out box alike.
  for (int more = e != nullptr; more; more = m_store->GetNextEnvelope(message.get(), e)) got.push_back(e->GetBox());
  m_store->ReleaseEnvelope(e);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "c"}));

  // And the envelope leads back to its message.
  CMessage* back = a->GetMessageA();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetMessageID(), id);
  // The message object goes back through the envelope that handed it out.
  a->ReleaseMessageObject(back);
}

// Another process deletes an envelope and this one packs the table: the
// rows move, and a record number this process kept points at another
// envelope.
TEST_F(EnvelopeTest, StaleRecordNumberAfterPackChangesOnlyItsOwnRow) {
  const double id = StoreMessage(m_store.get());
  std::vector<CMessageEnvelope*> e;
  for (const char* box : {"gone", "b", "c", "d"}) e.push_back(AddEnvelope(m_inBox, id, box, "x.org"));
  for (CMessageEnvelope* x : e) ASSERT_NE(x, nullptr);

  platform::ChildProcess child;
  const std::string path = m_path;
  // The child gets copies of the path and the ID and opens a store of its own, so it shares no
  // object with the parent, whose envelopes learn nothing of the delete.
  ASSERT_TRUE(child.Start([path, id](platform::ChildChannel&) {
    CMessageStore* store = vqGetMessageStore(path.c_str());
    CMessageBox* inBox = store->GetInBox();
    CAddress address;
    address.SetInternetEmailAddress("gone@x.org", 1);
    CMessageEnvelope* victim = inBox->FindEnvelope(id, 0, &address);
    const bool ok = victim != nullptr && inBox->DeleteEnvelope(victim) == 1;
    store->ReleaseEnvelope(victim);
    store->ReleaseBox(inBox);
    vqReleaseMessageStore(store);
    return ok ? 0 : 1;
  }));
  int status = -1;
  ASSERT_TRUE(child.Wait(30000, &status));
  ASSERT_EQ(status, 0);
  // Packing drops the row of "gone", so b, c and d move from rows 2, 3 and 4 to 1, 2 and 3. The
  // next line checks that they really moved, without which the rest would prove nothing.
  ASSERT_EQ(m_store->Clean(), 1);
  EXPECT_EQ(RawField(m_store.get(), 1, "BOX").substr(0, 2), "b ");

  // "c" still believes it is row 3, which now holds "d".
  e[2]->SetTries(77);
  // Row 3 now holds UID 4 and not the 3 of "c", so the record number is rejected and the UID leads
  // to row 2, which the envelope then remembers.
  ASSERT_EQ(m_inBox->ReplaceEnvelope(e[2]), 1);
  EXPECT_EQ(e[2]->GetRecordNumber(), 2);
  // "d" still carries record number 4, past the end of a table of three rows, and must also be
  // found by its UID.
  ASSERT_EQ(m_inBox->DeleteEnvelope(e[3]), 1);
  Held<CMessageEnvelope> b(m_store.get(), m_inBox->FindEnvelope(2UL));
  Held<CMessageEnvelope> c(m_store.get(), m_inBox->FindEnvelope(3UL));
  ASSERT_TRUE(b && c);
  // The neighbour's tries are still 0, so the replace wrote to no row but its own.
  EXPECT_EQ(b->GetTries(), 0u);
  EXPECT_EQ(c->GetTries(), 77u);
  EXPECT_EQ(m_inBox->FindEnvelope(4UL), nullptr);
  EXPECT_EQ(m_inBox->CountMessages(), 2);
  // The deleted one is nowhere to be found: changes of it do nothing.
  EXPECT_EQ(m_inBox->ReplaceEnvelope(e[0]), 0);
  for (CMessageEnvelope* x : e) m_store->ReleaseEnvelope(x);
}

}  // namespace

// store/message_box_test.cpp - the typed box factory, the box row round
// trip, a box's folders, replace, walks by type, and what deleting a box
// takes with it.
#include "store/message_box.h"

#include <gtest/gtest.h>

#include "platform/file.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/store_test_util.h"

namespace fs = std::filesystem;

namespace {

using BoxTest = StoreFixture;

// True for classes derived from Kind as well, so the check cannot tell a plain CMessageBox from a
// special kind; the cases for plain boxes compare typeid instead.
template <typename Kind>
bool IsKind(CMessageBox* box) {
  return dynamic_cast<Kind*>(box) != nullptr;
}

// Checks each kind twice: as NewBox makes it, and as FindBox makes it again from the type stored
// in the row.
TEST_F(BoxTest, FactoryMakesEachKindWithItsType) {
  // Relay and smart host share one class and differ only in the stored type. An unknown type must
  // still give a usable plain box that keeps its number.
  const struct {
    unsigned type;
    std::function<bool(CMessageBox*)> isKind;
    const char* kind;
  } cases[] = {
      {kBoxTypeUser, IsKind<CUserMessageBox>, "user"},
      {kBoxTypeInfoServer, IsKind<CInfoServerMessageBox>, "information server"},
      {kBoxTypeList, IsKind<CListMessageBox>, "list"},
      {kBoxTypeGroup, IsKind<CGroupMessageBox>, "group"},
      {kBoxTypeRobot, IsKind<CRobotMessageBox>, "robot"},
      {kBoxTypeAlias, IsKind<CAliasMessageBox>, "alias"},
      {kBoxTypeListShortcut, IsKind<CListShortCutMessageBox>, "list shortcut"},
      {kBoxTypeForward, IsKind<CForwardMessageBox>, "forward"},
      {kBoxTypeRelay, IsKind<CRelayMessageBox>, "relay"},
      {kBoxTypeSmartHost, IsKind<CRelayMessageBox>, "smart host relay"},
      {kBoxTypePostmaster, [](CMessageBox* b) { return typeid(*b) == typeid(CMessageBox); }, "postmaster"},
      {12345, [](CMessageBox* b) { return typeid(*b) == typeid(CMessageBox); }, "unknown type"},
  };
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  // Starting from 0 also makes the first comparison require a positive id.
  double lastId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Held<CMessageBox> made(m_store.get(), m_store->NewBox(c.type));
    ASSERT_TRUE(made);
    EXPECT_TRUE(c.isKind(made.get()));
    EXPECT_EQ(made->GetType(), c.type);
    EXPECT_GT(made->GetID(), lastId) << "each new box has a fresh id";
    lastId = made->GetID();
    // Stored and found again, the row makes the same kind.
    made->SetBox(std::string("k") + std::to_string(c.type));
    ASSERT_EQ(domain->AddBox(made.get(), false), 1);
    Held<CMessageBox> found(m_store.get(), m_store->FindBox(made->GetID()));
    ASSERT_TRUE(found);
    EXPECT_TRUE(c.isKind(found.get()));
    EXPECT_EQ(found->GetType(), c.type);
  }
}

// Gives every field a value that would show a loss or a mix-up, then reads the row through a
// second store handle.
TEST_F(BoxTest, RowKeepsEveryField) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("Example.org"));
  Held<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeUser));
  ASSERT_TRUE(domain && box);
  // The trailing blanks and the capital must go: "Bob  " is expected back as "bob", while the
  // display name keeps its capitals and loses only the blank and tab at its end.
  box->SetBox("Bob  ");
  box->SetName("Bob Example \t");
  ASSERT_EQ(box->SetPassword("s3cret"), 1);
  box->SetArchiveStatus(1);
  box->SetAutoReplyStatus(1);
  box->SetSignatureStatus(0);
  // 3005 characters with a line break inside, to show that a long memo comes back at full length.
  box->SetAutoReplyTemplate(std::string(3000, 'a') + "\r\nend");
  box->SetSignatureTemplate("-- \r\nBob");
  // A quarter is exact in binary, so the date can be compared with EXPECT_EQ after the round trip.
  box->SetAccessDate(45000.25);
  // The pattern wraps at 256 (index 37 gives 259, stored as 3) and repeats only after 256 bytes,
  // so a block shifted by fewer bytes than that would not compare equal.
  for (unsigned i = 0; i < kBoxDataWidth; ++i) box->GetData()[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(domain->AddBox(box.get(), false), 1);

  // A fresh handle makes sure the values come from the stored row and not from the object that was
  // added.
  StorePtr other = Open();
  // Both parts are given in a different case from the stored one, so the lookup itself is shown to
  // ignore case.
  Held<CMessageBox> read(other.get(), other->FindBox("BOB", "example.ORG"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetID(), box->GetID());
  EXPECT_EQ(read->GetBox(), "bob");
  EXPECT_EQ(read->GetDomainName(), "example.org");
  EXPECT_EQ(read->GetInternetEmailAddress(), "bob@example.org");
  EXPECT_EQ(read->CMessageFolderItem::GetName(), "Bob Example");
  EXPECT_EQ(read->GetPassword(), "s3cret");
  // Names ignore case but passwords do not.
  EXPECT_EQ(read->IsPassword("S3CRET"), 0);
  EXPECT_EQ(read->GetArchiveStatus(), 1);
  EXPECT_EQ(read->GetAutoReplyStatus(), 1);
  EXPECT_EQ(read->GetSignatureStatus(), 0);
  EXPECT_EQ(read->GetAutoReplyTemplate(), box->GetAutoReplyTemplate());
  EXPECT_EQ(read->GetSignatureTemplate(), "-- \r\nBob");
  EXPECT_EQ(read->GetAccessDate(), 45000.25);
  EXPECT_EQ(std::memcmp(read->GetData(), box->GetData(), kBoxDataWidth), 0);
  EXPECT_EQ(read->GetDomainID(), domain->GetID());
}

// The access date alone is written, without a sync; the row's other fields
// (also ones another object changed meanwhile) stay as the row has them.
TEST_F(BoxTest, AccessDateIsWrittenAloneAndWithoutASync) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  Held<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeUser));
  ASSERT_TRUE(domain && box);
  box->SetBox("ann");
  ASSERT_EQ(box->SetPassword("first"), 1);
  box->SetAutoReplyTemplate("away");
  box->SetAccessDate(45000.25);
  ASSERT_EQ(domain->AddBox(box.get(), false), 1);
  {
    // Another object changes the password after this one read the row.
    StorePtr other = Open();
    Held<CMessageBox> changed(other.get(), other->FindBox("ann", "example.org"));
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->SetPassword("second"), 1);
    // From here on the row holds "second" while box still holds "first"; the password check at the
    // end depends on this difference.
    ASSERT_EQ(other->ReplaceBox(changed.get()), 1);
  }
  int syncs = 0;
  // Counts the syncs made during the single call that follows.
  platform::SetSyncHookForTest([&syncs](const std::string&) {
    ++syncs;
    return 0;
  });
  const int written = m_store->WriteBoxAccessDate(box.get(), 46000.5);
  // The hook is taken off before the first assertion: a failing ASSERT_EQ leaves the test at once,
  // and the hook would stay behind with a reference to the dead counter.
  platform::SetSyncHookForTest({});
  ASSERT_EQ(written, 1);
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(box->GetAccessDate(), 46000.5);
  StorePtr other = Open();
  Held<CMessageBox> read(other.get(), other->FindBox("ann", "example.org"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetAccessDate(), 46000.5);
  // "first" here would mean that the date write had copied the whole object into the row.
  EXPECT_EQ(read->GetPassword(), "second");
  EXPECT_EQ(read->GetAutoReplyTemplate(), "away");
  // A box whose row is gone is not written.
  CMessageBox lost(*box);
  // An id without a row, together with no record number, leaves GoToObjectRow nothing to find, so
  // the write has to return 0.
  lost.SetID(box->GetID() + 1000);
  lost.SetRecordNumber(-1);
  EXPECT_EQ(m_store->WriteBoxAccessDate(&lost, 47000), 0);
}

// Pins down the folder layout that GetRootFolder and the delete rely on: a root with the box's id
// under the domain and, for two of the types, an Inbox below it.
TEST_F(BoxTest, UserAndPostmasterBoxesGetAnInboxOthersOnlyARoot) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  const struct {
    const char* name;
    unsigned type;
    bool hasInbox;
  } cases[] = {{"user", kBoxTypeUser, true},
               {"alias", kBoxTypeAlias, false},
               {"postmaster", kBoxTypePostmaster, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The postmaster box is looked up, not added, since the domain made by the fixture is expected
    // to have one already.
    Held<CMessageBox> box(m_store.get(), c.type == kBoxTypePostmaster ? domain->FindBox("postmaster")
                                                                      : AddBox(domain.get(), c.name, c.type));
    ASSERT_TRUE(box);
    Held<CMessageFolder> root(m_store.get(), box->GetRootFolder());
    ASSERT_TRUE(root);
    // The shared id is what lets a box act as the parent of its own top folders.
    EXPECT_EQ(root->GetID(), box->GetID());
    EXPECT_EQ(root->GetParentID(), domain->GetID());
    EXPECT_EQ(root->GetName(), c.name);
    EXPECT_EQ(root->GetItemType(), kFolderTypeSystem);
    EXPECT_EQ(root->GetAttributes(), kFolderAttributeSystem);
    Held<CMessageFolder> inbox(m_store.get(), box->FindFolder("Inbox"));
    EXPECT_EQ(static_cast<bool>(inbox), c.hasInbox);
    // Counting the rows also shows that no other folder was made directly under the root.
    EXPECT_EQ(CountRows(m_store.get(), StoreTable::kFolders4, "PARENTID", box->GetID()), c.hasInbox ? 1 : 0);
  }
}

// The folder name has to follow the box name, or the old name would stay taken on the folder tag
// and the new one would be missing.
TEST_F(BoxTest, ReplaceRenamesTheRootFolder) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "carol", kBoxTypeUser));
  ASSERT_TRUE(box);
  // Changes only the object; row and folder still say "carol" until ReplaceBox.
  box->SetBox("caroline");
  ASSERT_EQ(domain->ReplaceBox(box.get(), false), 1);
  Held<CMessageFolder> root(m_store.get(), box->GetRootFolder());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetName(), "caroline");
  EXPECT_EQ(root->GetParentID(), domain->GetID());
  Held<CMessageBox> old(m_store.get(), domain->FindBox("carol"));
  EXPECT_FALSE(old);
  // The capital is deliberate: the lookup lowers the name before it searches.
  Held<CMessageBox> renamed(m_store.get(), domain->FindBox("Caroline"));
  EXPECT_TRUE(renamed);
}

// Two domains with two user boxes each give the expected list a, a, b, b.
TEST_F(BoxTest, WalkByTypeCoversEveryDomainInDomainOrder) {
  Held<CMessageDomain> a(m_store.get(), AddDomain("a.example"));
  Held<CMessageDomain> b(m_store.get(), AddDomain("b.example"));
  ASSERT_TRUE(a && b);
  std::vector<double> want;
  for (CMessageDomain* d : {a.get(), b.get()}) {
    for (const char* name : {"u1", "u2"}) {
      Held<CMessageBox> box(m_store.get(), AddBox(d, name, kBoxTypeUser));
      ASSERT_TRUE(box);
      // Only domain ids are noted, so the test fixes the order of the domains but not that of the
      // boxes within one.
      want.push_back(box->GetDomainID());
    }
  }
  std::vector<double> seen;
  Held<CMessageBox> walk(m_store.get(), m_store->GetFirstBox(kBoxTypeUser));
  // GetFirstBox already loads the first box, so the body handles the current one before the loop
  // moves on; a null start skips the loop altogether.
  for (bool more = static_cast<bool>(walk); more; more = m_store->GetNextBox(kBoxTypeUser, walk.get()) != 0) {
    EXPECT_TRUE(IsKind<CUserMessageBox>(walk.get()));
    seen.push_back(walk->GetDomainID());
  }
  EXPECT_EQ(seen, want);
  int inB = 0;
  // The same walk started from a domain must stay inside it and find 2 of the 4 boxes.
  Held<CMessageBox> walkB(m_store.get(), b->GetFirstBox(kBoxTypeUser));
  for (bool more = static_cast<bool>(walkB); more; more = b->GetNextBox(kBoxTypeUser, walkB.get()) != 0)
    ++inB;
  EXPECT_EQ(inB, 2);
}

// Deleting a box takes its folders at every depth, their envelopes, the
// messages left without an envelope and the box's own folder.
TEST_F(BoxTest, DeleteTakesFoldersEnvelopesAndUnsharedMessages) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "dave", kBoxTypeUser));
  Held<CMessageBox> keep(m_store.get(), AddBox(domain.get(), "erin", kBoxTypeUser));
  ASSERT_TRUE(box && keep);
  Held<CMessageFolder> inbox(m_store.get(), box->FindFolder("Inbox"));
  ASSERT_TRUE(inbox);
  // Gives a chain of three levels, root, Inbox and "archive", so that a delete reaching only
  // direct children would be noticed.
  Held<CMessageFolder> deep(m_store.get(), m_store->NewFolder());
  deep->SetName("archive");
  ASSERT_EQ(inbox->AddFolder(deep.get()), 1);
  // Message 11 lies only in the deep folder, 12 in this Inbox and also in the other box, and 13
  // directly in the root folder. After the delete only 12 may remain.
  const double onlyHere = 11, shared = 12, inRoot = 13;
  for (double id : {onlyHere, shared, inRoot}) {
    // Rows and files are made by hand, so that the delete has both a record and its files to
    // remove.
    AppendMessageRow(m_store.get(), id);
    fs::create_directories(m_path + "stg0");
    std::ofstream(MessagePath(id, ".msg")) << "body";
    std::ofstream(MessagePath(id, ".hdr")) << "header";
  }
  AppendEnvelopeRow(m_store.get(), onlyHere, deep->GetID());
  AppendEnvelopeRow(m_store.get(), shared, inbox->GetID());
  // This envelope in the box that stays is the one thing that keeps message 12 alive.
  AppendEnvelopeRow(m_store.get(), shared, keep->GetID());
  AppendEnvelopeRow(m_store.get(), inRoot, box->GetID());
  const std::string boxFolder = m_path + box->GetBoxIDAsStr();
  // Checked beforehand, because otherwise the check for a missing folder at the end would pass
  // even if it had never existed.
  ASSERT_TRUE(fs::is_directory(boxFolder));

  ASSERT_EQ(domain->DeleteBox(box.get(), false), 1);
  StorePtr other = Open();
  Held<CMessageBox> gone(other.get(), other->FindBox(box->GetID()));
  EXPECT_FALSE(gone);
  // Each level must have lost both its folder row and the envelopes in it.
  for (double folder : {box->GetID(), inbox->GetID(), deep->GetID()}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(CountRows(other.get(), StoreTable::kFolders4, "ID", folder), 0);
    EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgsEnv4, "PARENTID", folder), 0);
  }
  EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgsEnv4, "PARENTID", keep->GetID()), 1);
  EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgs4, "MSGID", onlyHere), 0);
  // Message 13 shows that envelopes lying in the root folder itself are taken too, not just those
  // in folders below.
  EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgs4, "MSGID", inRoot), 0);
  EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgs4, "MSGID", shared), 1);
  EXPECT_FALSE(fs::exists(MessagePath(onlyHere, ".msg")));
  EXPECT_FALSE(fs::exists(MessagePath(onlyHere, ".hdr")));
  EXPECT_TRUE(fs::exists(MessagePath(shared, ".msg")));
  EXPECT_FALSE(fs::exists(boxFolder));
  Held<CMessageBox> stays(other.get(), other->FindBox(keep->GetID()));
  EXPECT_TRUE(stays);
}

// A box whose folders cannot be made is not left half made.
TEST_F(BoxTest, AddThatFailsAfterItsRowRemovesWhatItWrote) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  // A folder that takes the name the new box's root folder needs.
  CMessageFolder domainFolder(m_store.get());
  // The same parent id that AddBoxFolders uses, so the two folders of one name really collide.
  domainFolder.SetID(domain->GetID());
  Held<CMessageFolder> squatter(m_store.get(), m_store->NewFolder());
  squatter->SetName("frank");
  ASSERT_EQ(domainFolder.AddFolder(squatter.get()), 1);

  Held<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeUser));
  ASSERT_TRUE(box);
  box->SetBox("frank");
  // The row can still be written, as no box is called "frank"; it is the root folder that is
  // refused, which sends AddBox into its clean-up.
  EXPECT_EQ(domain->AddBox(box.get(), false), 0);
  StorePtr other = Open();
  Held<CMessageBox> none(other.get(), other->FindBox(box->GetID()));
  EXPECT_FALSE(none);
  // Counts the rows by id directly, so the result does not rest on FindBox alone.
  EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgBoxes4, "ID", box->GetID()), 0);
  EXPECT_EQ(CountRows(other.get(), StoreTable::kFolders4, "PARENTID", box->GetID()), 0);
  EXPECT_FALSE(fs::exists(m_path + box->GetBoxIDAsStr()));
  // The clean-up looks for the root by the box's id, not by its name, so the older folder called
  // "frank" must survive.
  Held<CMessageFolder> squatterStays(other.get(), other->FindFolder(squatter->GetID()));
  EXPECT_TRUE(squatterStays);
}

// Another handle deletes a box and this one packs MsgBoxes4 under loaded
// boxes: a change or delete by the old row number reaches the box's own
// row, never the one now there.
TEST_F(BoxTest, StaleRowNumberAfterAPackChangesOnlyItsOwnRow) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  Held<CMessageBox> first(m_store.get(), AddBox(domain.get(), "first", kBoxTypeUser));
  Held<CMessageBox> second(m_store.get(), AddBox(domain.get(), "second", kBoxTypeUser));
  Held<CMessageBox> third(m_store.get(), AddBox(domain.get(), "third", kBoxTypeUser));
  Held<CMessageBox> fourth(m_store.get(), AddBox(domain.get(), "fourth", kBoxTypeUser));
  ASSERT_TRUE(first && second && third && fourth);
  // If the four boxes lie in rows n to n+3, removing the first moves the third to n+1 and the
  // fourth to n+2. The third's old number then belongs to the fourth, and the fourth's own lies
  // one past its new place.
  const double thirdRow = third->GetRecordNumber();
  const double fourthRow = fourth->GetRecordNumber();
  {
    StorePtr other = Open();
    Held<CMessageBox> victim(other.get(), other->FindBox(first->GetID()));
    ASSERT_TRUE(victim);
    // Only marks the row as deleted; the rows move when Clean packs the table.
    ASSERT_EQ(other->DeleteBox(victim->GetID()), 1);
  }
  ASSERT_EQ(m_store->Clean(), 1);
  third->SetName("Changed third");
  ASSERT_EQ(domain->ReplaceBox(third.get(), false), 1);
  // The replace reloads the box from its row, which is how the object learns the new number.
  EXPECT_NE(third->GetRecordNumber(), thirdRow) << "the row moved in the pack";
  // Confirms that the delete below really starts from an outdated number; without this the test
  // could pass without trying the case.
  ASSERT_EQ(fourth->GetRecordNumber(), fourthRow) << "still the row number from before the pack";
  ASSERT_EQ(domain->DeleteBox(fourth.get(), false), 1);

  StorePtr check = Open();
  Held<CMessageBox> second2(check.get(), check->FindBox(second->GetID()));
  Held<CMessageBox> third2(check.get(), check->FindBox(third->GetID()));
  Held<CMessageBox> fourth2(check.get(), check->FindBox(fourth->GetID()));
  ASSERT_TRUE(second2 && third2);
  EXPECT_FALSE(fourth2);
  EXPECT_EQ(second2->GetBox(), "second");
  // The neighbour's display name shows that neither change landed on the wrong row.
  EXPECT_EQ(second2->GetName(), "Display second");
  EXPECT_EQ(third2->GetBox(), "third");
  EXPECT_EQ(third2->GetName(), "Changed third");
  EXPECT_EQ(CountRows(check.get(), StoreTable::kMsgBoxes4, "ID", second->GetID()), 1);
  EXPECT_EQ(CountRows(check.get(), StoreTable::kMsgBoxes4, "ID", fourth->GetID()), 0);
}

}  // namespace

// store/message_folder_test.cpp - domains with their system boxes, names
// unique without regard to case, walks, the folder tree and its UIDs, and
// changes that go by row number after another process packed the table.
#include "store/message_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/store_test_util.h"

namespace {

using DomainTest = StoreFixture;
using FolderTest = StoreFixture;

// The walk counts the boxes and the table looks each one up by name; seven counted and seven
// different names found leave no room for an eighth. The last part checks the two boxes that point
// at another box of the same domain.
TEST_F(DomainTest, NewDomainHasItsSevenSystemBoxes) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("Example.org"));
  ASSERT_TRUE(domain);
  // The two getters differ on purpose: GetType is virtual and answers 0 for a domain, while
  // GetItemType is not and reads the stored type.
  EXPECT_EQ(domain->GetType(), 0u);
  EXPECT_EQ(domain->GetItemType(), kDomainItemType);
  const struct {
    const char* box;
    unsigned type;
    const char* display;
  } want[] = {
      {"postmaster", kBoxTypePostmaster, "Post Master"},
      {"command", kBoxTypeCommand, "Command Processor"},
      {"listserver", kBoxTypeListServer, "Mailing List Command Processor"},
      {"null", kBoxTypeNull, "Null"},
      {"mail-daemon", kBoxTypeMailDaemon, "Mail System"},
      {"smarthost", kBoxTypeSmartHost, "Relay eMail to SmartHost"},
      {"listserv", kBoxTypeAlias, "List Server Alias"},
  };
  int count = 0;
  Held<CMessageBox> walk(m_store.get(), domain->GetFirstBox());
  // GetNextBox refills the one object held by walk, so nothing is allocated per step. An empty
  // domain leaves `more` false at the start and the count at 0.
  for (bool more = static_cast<bool>(walk); more; more = domain->GetNextBox(walk.get()) != 0) ++count;
  EXPECT_EQ(count, 7);
  for (const auto& w : want) {
    SCOPED_TRACE(w.box);
    // The domain was added as "Example.org" and is asked for as "EXAMPLE.ORG", yet the box reports
    // "example.org" below: lookup ignores case and the domain name comes back in lower case.
    Held<CMessageBox> box(m_store.get(), m_store->FindBox(w.box, "EXAMPLE.ORG"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetType(), w.type);
    // The qualified call bypasses virtual dispatch and reads the stored name itself, whatever
    // GetName a box kind may answer with.
    EXPECT_EQ(box->CMessageFolderItem::GetName(), w.display);
    EXPECT_EQ(box->GetDomainName(), "example.org");
    EXPECT_EQ(box->GetDomainID(), domain->GetID());
  }
  Held<CMessageBox> null(m_store.get(), domain->FindBox("null"));
  Held<CMessageBox> listserver(m_store.get(), domain->FindBox("listserver"));
  Held<CMessageBox> daemon(m_store.get(), domain->FindBox("mail-daemon"));
  Held<CMessageBox> alias(m_store.get(), domain->FindBox("listserv"));
  ASSERT_TRUE(null && listserver && daemon && alias);
  double daemonTarget = 0;
  // The target id is held as a raw double inside the box's data block. Copying its bytes out works
  // at any offset, where reading through a double pointer would need an aligned address.
  std::memcpy(&daemonTarget, daemon->GetData() + kAliasDestinationOffset, sizeof daemonTarget);
  EXPECT_EQ(daemonTarget, null->GetID());
  // The cast succeeds only if FindBox built the object as its concrete kind, so a null here means
  // the stored type was not turned into the matching class. It must be checked before the
  // destination is read.
  auto* aliasBox = dynamic_cast<CAliasMessageBox*>(alias.get());
  ASSERT_NE(aliasBox, nullptr);
  EXPECT_EQ(aliasBox->GetDestinationBoxID(), listserver->GetID());
}

// The same rule is checked at three levels, each with its own scope: domains in the store, boxes
// in one domain, folders under one parent.
TEST_F(DomainTest, NamesAreUniqueWithoutRegardToCase) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  Held<CMessageDomain> twin(m_store.get(), AddDomain("EXAMPLE.Org"));
  EXPECT_FALSE(twin) << "a second domain of the same name";
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "Alice", kBoxTypeUser));
  ASSERT_TRUE(box);
  // A box name is folded to lower case, "Alice" to "alice". Folder names keep the case they were
  // given, as the walk over "Alpha" further down shows.
  EXPECT_EQ(box->GetBox(), "alice");
  Held<CMessageBox> boxTwin(m_store.get(), AddBox(domain.get(), "ALICE", kBoxTypeUser));
  EXPECT_FALSE(boxTwin) << "a second box of the same name in the domain";
  Held<CMessageFolder> root(m_store.get(), box->GetRootFolder());
  ASSERT_TRUE(root);
  Held<CMessageFolder> sub(m_store.get(), m_store->NewFolder());
  sub->SetName("Drafts");
  // Folder operations act on the folder they are called on, so this puts "Drafts" directly under
  // the box's root. The twin has to go to the same root to collide.
  ASSERT_EQ(root->AddFolder(sub.get()), 1);
  Held<CMessageFolder> subTwin(m_store.get(), m_store->NewFolder());
  subTwin->SetName("dRAFTS");
  EXPECT_EQ(root->AddFolder(subTwin.get()), 0) << "a second folder of the same name under one parent";

  // Lookups ignore case too, and a box of the same name may live elsewhere.
  Held<CMessageDomain> byName(m_store.get(), m_store->FindDomain("EXAMPLE.ORG"));
  ASSERT_TRUE(byName);
  // Lookups hand out objects of their own, so identity is compared by id and not by pointer.
  EXPECT_EQ(byName->GetID(), domain->GetID());
  Held<CMessageBox> upper(m_store.get(), domain->FindBox("ALICE"));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->GetID(), box->GetID());
  Held<CMessageFolder> found(m_store.get(), root->FindFolder("DRAFTS"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetID(), sub->GetID());
  Held<CMessageDomain> other(m_store.get(), AddDomain("example.net"));
  ASSERT_TRUE(other);
  Held<CMessageBox> elsewhere(m_store.get(), AddBox(other.get(), "alice", kBoxTypeUser));
  EXPECT_TRUE(elsewhere);
}

// A domain whose system boxes cannot all be made is removed again with the
// boxes already made.
TEST_F(DomainTest, AddThatFailsHalfWayLeavesNothing) {
  // The new domain must have its id before it has a row, because the squatter is filed under that
  // id ahead of AddDomain.
  Held<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
  ASSERT_TRUE(domain);
  domain->SetName("example.org");
  // A folder under the new domain's id that takes the name the root folder
  // of its fourth system box ("null") needs.
  CMessageFolder domainFolder(m_store.get());
  // A bare folder object with only its id set is enough to act as a parent here: AddFolder takes
  // the parent from the object, and no row for it exists yet.
  domainFolder.SetID(domain->GetID());
  Held<CMessageFolder> squatter(m_store.get(), m_store->NewFolder());
  squatter->SetName("null");
  ASSERT_EQ(domainFolder.AddFolder(squatter.get()), 1);

  // Folder names are unique under one parent, so the squatter makes the fourth box fail after
  // three were made. Those three and the domain's row are what has to be undone.
  EXPECT_EQ(m_store->AddDomain(domain.get()), 0);
  // A second store object does the checking, so the result does not rest on anything m_store still
  // holds in memory.
  StorePtr other = Open();
  Held<CMessageDomain> none(other.get(), other->FindDomain("example.org"));
  EXPECT_FALSE(none);
  EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgBoxes4, "DOMAINID", domain->GetID()), 0);
  // Exactly one row may remain. More would be root folders left behind by the undo; none would
  // mean that it also removed a folder AddDomain had not made.
  EXPECT_EQ(CountRows(other.get(), StoreTable::kFolders4, "PARENTID", domain->GetID()), 1) << "only the squatter";
}

TEST_F(DomainTest, WalkVisitsDomainsInIdOrder) {
  std::vector<double> ids;
  // The names are added out of alphabetical order so that a walk by name would fail: it would give
  // the second, third and first id. The test also relies on ids rising with each new domain.
  for (const char* name : {"c.example", "a.example", "b.example"}) {
    Held<CMessageDomain> domain(m_store.get(), AddDomain(name));
    ASSERT_TRUE(domain);
    ids.push_back(domain->GetID());
  }
  std::vector<double> seen;
  Held<CMessageDomain> walk(m_store.get(), m_store->GetFirstDomain());
  for (bool more = static_cast<bool>(walk); more; more = m_store->GetNextDomain(walk.get()) != 0) {
    seen.push_back(walk->GetID());
  }
  EXPECT_EQ(seen, ids);
}

TEST_F(DomainTest, DeleteRemovesBoxesFoldersAndSideFiles) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  Held<CMessageBox> user(m_store.get(), AddBox(domain.get(), "alice", kBoxTypeUser));
  ASSERT_TRUE(user);
  // The path is built while the box still exists, and the directory is asserted to be there, since
  // its absence after the delete would otherwise prove nothing.
  const std::string boxFolder = m_path + user->GetBoxIDAsStr();
  ASSERT_TRUE(std::filesystem::is_directory(boxFolder));
  Held<CMessageDomain> keep(m_store.get(), AddDomain("example.net"));
  ASSERT_TRUE(keep);

  ASSERT_EQ(m_store->DeleteDomain(domain.get()), 1);
  StorePtr other = Open();
  Held<CMessageDomain> gone(other.get(), other->FindDomain("example.org"));
  EXPECT_FALSE(gone);
  EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgBoxes4, "DOMAINID", domain->GetID()), 0);
  EXPECT_EQ(CountRows(other.get(), StoreTable::kFolders4, "PARENTID", domain->GetID()), 0);
  // Rows with the domain's id as parent are the box roots; rows with the box's id as parent lie
  // one level deeper. Checking both shows that the delete goes down the tree.
  EXPECT_EQ(CountRows(other.get(), StoreTable::kFolders4, "PARENTID", user->GetID()), 0) << "Inbox";
  EXPECT_FALSE(std::filesystem::exists(boxFolder)) << "the user box's folder goes with it";
  // The other domain keeps its seven system boxes, so the delete stops at the domain it was given.
  EXPECT_EQ(CountRows(other.get(), StoreTable::kMsgBoxes4, "DOMAINID", keep->GetID()), 7);
}

TEST_F(FolderTest, ChildrenAreWalkedByNameAndSystemFoldersStay) {
  Held<CMessageBox> in(m_store.get(), m_store->GetInBox());
  Held<CMessageFolder> parent(m_store.get(), m_store->NewFolder());
  parent->SetName("parent");
  ASSERT_EQ(m_store->AddFolder(parent.get()), 1);
  for (const char* name : {"beta", "Alpha", "gamma"}) {
    Held<CMessageFolder> child(m_store.get(), m_store->NewFolder());
    child->SetName(name);
    ASSERT_EQ(parent->AddFolder(child.get()), 1);
  }
  std::vector<std::string> names;
  Held<CMessageFolder> walk(m_store.get(), parent->GetFirstFolder());
  for (bool more = static_cast<bool>(walk); more; more = parent->GetNextFolder(walk.get()) != 0) {
    names.push_back(walk->GetName());
    EXPECT_EQ(walk->GetParentID(), parent->GetID());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  // Ids are doubles, so 1.0 selects the lookup by id. This folder is a system one, and
  // DeleteFolder must refuse it with 0 and leave its row, which the last lookup confirms.
  Held<CMessageFolder> queue(m_store.get(), m_store->FindFolder(1.0));
  ASSERT_TRUE(queue);
  EXPECT_EQ(m_store->DeleteFolder(queue.get()), 0);
  Held<CMessageFolder> beta(m_store.get(), parent->FindFolder("beta"));
  ASSERT_TRUE(beta);
  EXPECT_EQ(m_store->DeleteFolder(beta.get()), 1);
  Held<CMessageFolder> betaGone(m_store.get(), parent->FindFolder("beta"));
  EXPECT_FALSE(betaGone);
  Held<CMessageFolder> queueStays(m_store.get(), m_store->FindFolder(1.0));
  EXPECT_TRUE(queueStays);
}

// Store objects of one process come and go (each rewriting a folder row
// before it closes) while another adds folders: none of the added folders
// is lost. (Two IMAP sessions of one server once lost a folder this way:
// the one that ended wrote the folder table's old record count back.)
TEST_F(FolderTest, StoresClosingWhileAnotherAddsFoldersLoseNone) {
  Held<CMessageFolder> parent(m_store.get(), m_store->NewFolder());
  parent->SetName("parent");
  ASSERT_EQ(m_store->AddFolder(parent.get()), 1);
  // The id is copied out before the thread starts, so the closer never touches `parent`, an object
  // of the store the main thread is using.
  const double parentId = parent->GetID();
  std::atomic<bool> adding{true};
  std::atomic<int> closed{0};
  std::thread closer([&] {
    while (adding) {
      StorePtr other = Open();
      if (!other) return;
      // Declared after `other`, the folder is destroyed first and so given back while its store
      // still exists. The store then closes at the end of each round.
      Held<CMessageFolder> folder(other.get(), other->FindFolder(parentId));
      if (folder && other->ReplaceFolder(folder.get()) == 1) ++closed;
    }
  });
  // At least 30 folders, and more while the closer has not yet closed a
  // few stores (a loaded machine can take longer to open one than to add
  // 30 folders), up to a bound in count and time.
  constexpr int kFolders = 30;
  // The limits apply only after the first 30 folders. If the third close is counted while the 45th
  // folder is being added, the loop ends with `added` at 45; if it never comes, 400 folders or the
  // deadline ends it.
  constexpr int kMostFolders = 400;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int added = 0;
  while (added < kFolders ||
         (closed.load() < 3 && added < kMostFolders && std::chrono::steady_clock::now() < deadline)) {
    Held<CMessageFolder> child(m_store.get(), m_store->NewFolder());
    child->SetName("f" + std::to_string(added));
    // A fatal assertion would return from the test with the thread still joinable, and destroying
    // such a std::thread ends the program. Hence EXPECT until the join.
    EXPECT_EQ(parent->AddFolder(child.get()), 1) << added;
    ++added;
  }
  // The flag must be cleared before the join, or the closer would loop for ever and the join never
  // return.
  adding = false;
  closer.join();
  EXPECT_GT(closed.load(), 0);
  StorePtr fresh = Open();
  ASSERT_TRUE(fresh);
  Held<CMessageFolder> reread(fresh.get(), fresh->FindFolder(parentId));
  ASSERT_TRUE(reread);
  // The bound is `added`, not kFolders, because the loop above may have gone past 30.
  for (int i = 0; i < added; ++i) {
    Held<CMessageFolder> child(fresh.get(), reread->FindFolder("f" + std::to_string(i)));
    EXPECT_TRUE(child) << "f" << i;
  }
}

TEST_F(FolderTest, UidsCountFromOne) {
  Held<CMessageFolder> folder(m_store.get(), m_store->NewFolder());
  folder->SetName("imap");
  ASSERT_EQ(m_store->AddFolder(folder.get()), 1);
  // GetNextItemUID only peeks, so the first take still gives 1. After 1, 2 and 3 are taken, the
  // peek shows 4.
  EXPECT_EQ(folder->GetNextItemUID(), 1u);
  EXPECT_EQ(folder->GetNewItemUID(), 1u);
  EXPECT_EQ(folder->GetNewItemUID(), 2u);
  EXPECT_EQ(folder->GetNewItemUID(), 3u);
  EXPECT_EQ(folder->GetNextItemUID(), 4u);
  CMessageFolder missing(m_store.get());
  // No row has this id, so there is no counter to advance. The answer is 0, which cannot be
  // mistaken for a UID because they start at 1.
  missing.SetID(987654);
  EXPECT_EQ(missing.GetNewItemUID(), 0u);
}

// Another handle deletes rows and this one packs the table (a pack waits
// until no other handle has it open) after it loaded objects: the row
// number an object remembers now names another row, which must never be
// changed in its place.
TEST_F(DomainTest, ChangesFindTheirRowAfterAPack) {
  Held<CMessageDomain> first(m_store.get(), AddDomain("first.example"));
  Held<CMessageDomain> second(m_store.get(), AddDomain("second.example"));
  Held<CMessageDomain> third(m_store.get(), AddDomain("third.example"));
  Held<CMessageDomain> fourth(m_store.get(), AddDomain("fourth.example"));
  ASSERT_TRUE(first && second && third && fourth);
  // Suppose the four domains have rows 1 to 4. Once the first is deleted and the table packed, the
  // third moves from 3 to 2 and the fourth takes row 3, the number `third` still remembers.
  const double thirdRow = third->GetRecordNumber();
  Held<CMessageFolder> folderA(m_store.get(), m_store->NewFolder());
  Held<CMessageFolder> folderB(m_store.get(), m_store->NewFolder());
  folderA->SetName("a");
  folderB->SetName("b");
  ASSERT_EQ(m_store->AddFolder(folderA.get()), 1);
  ASSERT_EQ(m_store->AddFolder(folderB.get()), 1);
  {
    // The inner block closes this store before Clean is called, as the pack needs the table free
    // of other handles.
    StorePtr other = Open();
    Held<CMessageDomain> victim(other.get(), other->FindDomain("first.example"));
    ASSERT_TRUE(victim);
    ASSERT_EQ(other->DeleteDomain(victim.get()), 1);
    Held<CMessageFolder> a(other.get(), other->FindFolder("a"));
    ASSERT_TRUE(a);
    ASSERT_EQ(other->DeleteFolder(a.get()), 1);
  }
  ASSERT_EQ(m_store->Clean(), 1);
  // The value 5 serves as a marker: the neighbours must still read 0 afterwards, so a write to the
  // wrong row shows up in whichever domain received it.
  third->SetUndeliverable(5);
  ASSERT_EQ(m_store->ReplaceDomain(third.get()), 1);
  // ReplaceDomain also refreshes the row number kept in the object, so later changes start from
  // the current row.
  EXPECT_NE(third->GetRecordNumber(), thirdRow) << "the row moved in the pack";
  folderB->SetName("renamed");
  ASSERT_EQ(m_store->ReplaceFolder(folderB.get()), 1);

  StorePtr check = Open();
  Held<CMessageDomain> second2(check.get(), check->FindDomain("second.example"));
  Held<CMessageDomain> third2(check.get(), check->FindDomain("third.example"));
  Held<CMessageDomain> fourth2(check.get(), check->FindDomain("fourth.example"));
  ASSERT_TRUE(second2 && third2 && fourth2);
  EXPECT_EQ(second2->GetUndeliverable(), 0u);
  EXPECT_EQ(fourth2->GetUndeliverable(), 0u) << "the row now at the old row number";
  EXPECT_EQ(third2->GetUndeliverable(), 5u);
  Held<CMessageFolder> renamed(check.get(), check->FindFolder("renamed"));
  ASSERT_TRUE(renamed);
  // The new name alone could sit on the wrong row; the matching id shows that the folder's own row
  // was renamed.
  EXPECT_EQ(renamed->GetID(), folderB->GetID());

  // Deleting by a stale row number deletes the object's own row.
  ASSERT_EQ(m_store->DeleteDomain(third.get()), 1);
  StorePtr after = Open();
  Held<CMessageDomain> secondStays(after.get(), after->FindDomain("second.example"));
  Held<CMessageDomain> thirdGone(after.get(), after->FindDomain("third.example"));
  Held<CMessageDomain> fourthStays(after.get(), after->FindDomain("fourth.example"));
  EXPECT_TRUE(secondStays);
  EXPECT_TRUE(fourthStays);
  EXPECT_FALSE(thirdGone);
}

}  // namespace

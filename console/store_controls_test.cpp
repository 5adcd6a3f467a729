// console/store_controls_test.cpp - the mailbox tree and the combos over a
// real store.
#include "console/store_controls.h"

#include "console/console_test_env.h"
#include "platform/string_resources.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {
namespace {

using console::CMailboxTreeCtrl;
using console::MailboxTreeItem;

// Builds a real store with the domain "alpha.test" and the box "ann", lets the tree and the combos
// read it through m_context, and checks what they show and select. SetUp also opens the store as
// m_store; AddBox and AddFolder write through it and return the ids the controls must hand back. A
// control shows what the store held when it was filled, so the tests change the store first and
// fill afterwards, except where a box is added to a filled tree. FindChild walks the tree one
// level at a time.
class StoreControlsTest : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    MakeStore("alpha.test", "ann");
    m_store = m_context.OpenStore();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use m_store without
    // checking it again.
    ASSERT_TRUE(m_store);
  }
  // Creates the domain when the store has none of that name. The box's hold ends with the
  // function, so callers get the id and look the box up again when they need it.
  double AddBox(const std::string& domainName, unsigned kind, const std::string& name) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(domainName));
    if (!domain) {
      domain.Reset(m_store->NewDomain());
      domain->SetName(domainName);
      EXPECT_NE(m_store->AddDomain(domain.get(), false), 0);
    }
    StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kind));
    box->SetBox(name);
    EXPECT_NE(domain->AddBox(box.get(), false), 0);
    return box->GetID();
  }
  // Adds a folder below a folder.
  double AddFolder(double parentId, const std::string& name) {
    StoreHold<CMessageFolder> parent(m_store.get(), m_store->FindFolder(parentId));
    EXPECT_TRUE(parent);
    // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot stand in one that returns a
    // value, so a null parent has to be stopped here.
    if (!parent) return 0;
    StoreHold<CMessageFolder> folder(m_store.get(), parent->NewFolder());
    folder->SetName(name);
    EXPECT_NE(parent->AddFolder(folder.get()), 0);
    return folder->GetID();
  }
  // Looks at direct children only and takes the first exact match. -1 is no handle, so check the
  // result before passing it to At().
  int FindChild(const CMailboxTreeCtrl& tree, int parent, const std::string& text) {
    for (int child : tree.Children(parent))
      if (tree.At(child)->text == text) return child;
    return -1;
  }
  StoreRootHold m_store;
};

TEST_F(StoreControlsTest, TreeRecordsForDomainsBoxesAndFolders) {
  const double bobId = AddBox("beta.test", kBoxTypeList, "news");
  const double annId = [&] {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox("ann", "alpha.test"));
    return box->GetID();
  }();
  const double inboxId = [&] {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(annId));
    StoreHold<CMessageFolder> inbox(m_store.get(), box->FindFolder("Inbox"));
    return inbox->GetID();
  }();
  const double savedId = AddFolder(inboxId, "Saved");
  const double deepId = AddFolder(savedId, "Deep");

  CMailboxTreeCtrl tree(&m_context);
  tree.MailboxTreeFill(true);
  // In-box and out-box first, then alpha.test and beta.test in the store's order; the fixed root
  // indexes below rest on this count.
  ASSERT_EQ(tree.Roots().size(), 4u);
  EXPECT_EQ(tree.At(tree.Roots()[0])->text, platform::LoadStringResource(console::kStrInBoxItem));
  EXPECT_EQ(tree.At(tree.Roots()[1])->text, platform::LoadStringResource(console::kStrOutBoxItem));
  EXPECT_EQ(tree.At(tree.Roots()[0])->image, console::kImageSystemBox);
  EXPECT_EQ(tree.At(tree.Roots()[0])->record.changeable, 0);

  const int alpha = tree.Roots()[2];
  EXPECT_EQ(tree.At(alpha)->text, "alpha.test");
  EXPECT_EQ(tree.At(alpha)->image, console::kImageDomain);
  const MailboxTreeItem domainRecord = tree.At(alpha)->record;
  EXPECT_NE(domainRecord.domainId, 0);
  EXPECT_EQ(domainRecord, (MailboxTreeItem{domainRecord.domainId, 0, 0, 0, 0, 0}));

  // Every box of the domain, system boxes included, with its record.
  bool sawSystem = false;
  for (int child : tree.Children(alpha)) {
    const auto* item = tree.At(child);
    EXPECT_EQ(item->record.domainId, domainRecord.domainId) << item->text;
    EXPECT_EQ(item->record.folderId, item->record.boxId) << item->text;
    EXPECT_EQ(item->record.folder, 0);
    // Kinds below 100 are the system boxes, which may not be deleted; from 100 up the item is
    // changeable.
    EXPECT_EQ(item->record.changeable, item->record.type >= 100 ? 1 : 0) << item->text;
    EXPECT_EQ(item->image, console::TreeImageOfKind(item->record.type));
    sawSystem = sawSystem || item->record.type < 100;
  }
  // Without this, a tree that left out the system boxes, or showed no boxes at all, would pass the
  // loop above.
  EXPECT_TRUE(sawSystem);

  const int ann = FindChild(tree, alpha, "ann");
  ASSERT_GE(ann, 0);
  EXPECT_EQ(tree.At(ann)->record, (MailboxTreeItem{domainRecord.domainId, annId, annId, kBoxTypeUser, 0, 1}));
  const int inbox = FindChild(tree, ann, "Inbox");
  ASSERT_GE(inbox, 0);
  EXPECT_EQ(tree.At(inbox)->image, console::kImageFolder);
  EXPECT_EQ(tree.At(inbox)->record.folder, 1);
  // A folder's boxId is the id of the item directly above it: ann's id for Inbox, but Saved's id
  // for Deep further down. Its domainId stays 0, so the domain has to be found through the
  // parents.
  EXPECT_EQ(tree.At(inbox)->record.boxId, annId);
  EXPECT_EQ(tree.At(inbox)->record.domainId, 0);
  EXPECT_EQ(tree.At(inbox)->record.changeable, 0) << "held by the box's system root";
  const int saved = FindChild(tree, inbox, "Saved");
  ASSERT_GE(saved, 0);
  EXPECT_EQ(tree.At(saved)->record.folderId, savedId);
  const int deep = FindChild(tree, saved, "Deep");
  ASSERT_GE(deep, 0);
  EXPECT_EQ(tree.At(deep)->record.folderId, deepId);
  EXPECT_EQ(tree.At(deep)->record.boxId, savedId);
  EXPECT_EQ(tree.At(deep)->record.changeable, 1);

  const int beta = tree.Roots()[3];
  const int news = FindChild(tree, beta, "news");
  ASSERT_GE(news, 0);
  EXPECT_EQ(tree.At(news)->image, console::kImageList);

  // Without the system boxes: only the domains.
  tree.MailboxTreeFill(false);
  // Two roots, not six: a fill replaces the old tree, so handles taken before it must not be used
  // from here on.
  ASSERT_EQ(tree.Roots().size(), 2u);
  EXPECT_EQ(tree.At(tree.Roots()[0])->text, "alpha.test");

  // Selection by box id: second level only.
  EXPECT_TRUE(tree.MailboxTreeSelectById(bobId));
  // Start values that are no expected id, so the checks below prove that the call wrote them.
  double d = -1, b = -1, f = -1;
  ASSERT_TRUE(tree.MailboxTreeGetSelectedIds(d, b, f));
  EXPECT_EQ(b, bobId);
  EXPECT_EQ(f, bobId);
  // Deep's record carries savedId as its boxId, so a search that went below the second level would
  // find it and return true.
  EXPECT_FALSE(tree.MailboxTreeSelectById(savedId));

  // The renderer's nodes: parents first.
  std::vector<int> handles;
  const auto nodes = tree.Nodes(&handles);
  ASSERT_EQ(nodes.size(), handles.size());
  // The first node must have a negative parent, as a root has. The cast keeps the comparison
  // signed; against a size_t, -1 would turn into a huge number.
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_LT(nodes[i].parent, static_cast<int>(i));
}

TEST_F(StoreControlsTest, NoDomainNoItemsNotEvenTheQueues) {
  {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    ASSERT_NE(m_store->DeleteDomain(domain.get()), 0);
  }
  CMailboxTreeCtrl tree(&m_context);
  tree.MailboxTreeFill(true);
  EXPECT_TRUE(tree.Roots().empty());
  // Without a selection the three values must stay as they were, so their sum is still 15.
  double d = 5, b = 5, f = 5;
  EXPECT_FALSE(tree.MailboxTreeGetSelectedIds(d, b, f));
  EXPECT_EQ(d + b + f, 15);

  CMailboxTreeCtrl noStore(nullptr);
  noStore.MailboxTreeFill(true);
  EXPECT_TRUE(noStore.Roots().empty());
}

TEST_F(StoreControlsTest, AddBoxUnderItsDomainExactlyByName) {
  CMailboxTreeCtrl tree(&m_context);
  tree.MailboxTreeFill(false);
  const size_t before = tree.Children(tree.Roots()[0]).size();
  // This changes the store only; the filled tree learns of carl through tree.AddBox below.
  const double id = AddBox("alpha.test", kBoxTypeUser, "carl");
  StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
  tree.AddBox(box.get());
  ASSERT_EQ(tree.Children(tree.Roots()[0]).size(), before + 1);
  const int item = tree.GetSelectedItem();
  ASSERT_GE(item, 0);
  EXPECT_EQ(tree.At(item)->text, "carl");
  EXPECT_GE(FindChild(tree, item, "Inbox"), 0);

  // A root item that differs only in letter case does not match.
  tree.SetItemText(tree.Roots()[0], "ALPHA.test");
  tree.AddBox(box.get());
  EXPECT_EQ(tree.Children(tree.Roots()[0]).size(), before + 1);
}

TEST_F(StoreControlsTest, DomainAndMailboxCombos) {
  AddBox("beta.test", kBoxTypeList, "news");
  AddBox("alpha.test", kBoxTypeList, "chat");
  AddBox("alpha.test", kBoxTypeInfoServer, "info");
  console::CDomainCombo domains(&m_context);
  double id = 42;
  EXPECT_FALSE(domains.DomainComboGetSelectedId(id));
  EXPECT_EQ(id, 42);
  EXPECT_EQ(domains.DomainComboGetSelectedName(), "");
  EXPECT_FALSE(domains.DomainComboSelectById(1));
  domains.DomainComboFill();
  ASSERT_EQ(domains.Count(), 2);
  EXPECT_EQ(domains.Entries()[0].text, "alpha.test");
  EXPECT_EQ(domains.Entries()[1].text, "beta.test");
  ASSERT_TRUE(domains.DomainComboSelectById(domains.Entries()[1].id));
  EXPECT_EQ(domains.DomainComboGetSelectedName(), "beta.test");
  // Not emptied first; an id present twice selects the later entry.
  domains.DomainComboFill();
  ASSERT_EQ(domains.Count(), 4);
  ASSERT_TRUE(domains.DomainComboSelectById(domains.Entries()[0].id));
  // After two fills the entries are alpha, beta, alpha, beta. The search runs from the last entry
  // down, so alpha's id is met at index 2 before index 0.
  EXPECT_EQ(domains.GetCurSel(), 2);

  console::CMailboxCombo lists(&m_context, kBoxTypeList);
  lists.MailboxComboFill();
  ASSERT_EQ(lists.Count(), 2);
  // chat comes before news although news was added first, because the boxes are listed domain by
  // domain; info is left out as another kind.
  EXPECT_EQ(lists.Entries()[0].text, "chat@alpha.test");
  EXPECT_EQ(lists.Entries()[1].text, "news@beta.test");
  ASSERT_TRUE(lists.DomainComboSelectById(lists.Entries()[1].id));
  ASSERT_TRUE(lists.MailboxComboGetSelectedId(id));
  EXPECT_EQ(id, lists.Entries()[1].id);
}

}  // namespace
}  // namespace console_test

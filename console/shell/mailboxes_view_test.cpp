// console/shell/mailboxes_view_test.cpp - the mailboxes view over a real
// store: selection and hint 104, deletion, sorts, hints.
#include "console/shell/mailboxes_view.h"

#include "console/console_test_env.h"
#include "console/pages/box_sheet.h"
#include "console/pages/domain_pages.h"
#include "console/shell/status_view.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {
namespace {

using console::CMailboxesView;
using console::MailboxTreeItem;

class MailboxesViewTest : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    MakeStore("alpha.test", "ann");
    m_store = m_context.OpenStore();
    ASSERT_TRUE(m_store);
    m_view.updateViews = [this](uint32_t hint, const MailboxTreeItem* record) {
      hints.emplace_back(hint, record != nullptr ? *record : MailboxTreeItem{});
    };
  }
  double AddBox(unsigned kind, const std::string& name) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kind));
    box->SetBox(name);
    EXPECT_NE(domain->AddBox(box.get(), false), 0);
    return box->GetID();
  }
  int Find(int parent, const std::string& text) {
    for (int child : m_view.tree.Children(parent))
      if (m_view.tree.At(child)->text == text) return child;
    return -1;
  }
  int Domain() { return Find(-1, "alpha.test"); }
  bool BoxExists(double id) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    return static_cast<bool>(box);
  }
  StoreRootHold m_store;
  CMailboxesView m_view{m_context};
  std::vector<std::pair<uint32_t, MailboxTreeItem>> hints;
};

TEST_F(MailboxesViewTest, SelectingABoxListsItsInboxOnce) {
  m_view.OnInitialUpdate();
  const int ann = Find(Domain(), "ann");
  ASSERT_GE(ann, 0);
  m_view.OnSelChanged(ann, true);
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0].first, console::kHintSelectedItem);
  EXPECT_EQ(hints[0].second.boxId, m_view.tree.At(ann)->record.boxId);
  const int inbox = Find(ann, "Inbox");
  EXPECT_EQ(m_view.tree.GetSelectedItem(), inbox);
  EXPECT_EQ(hints[1].second.folderId, m_view.tree.At(inbox)->record.folderId);
  // Back to the box: it is not expanded again.
  m_view.OnSelChanged(ann, true);
  EXPECT_EQ(hints.size(), 3u);
  EXPECT_EQ(m_view.tree.GetSelectedItem(), ann);
  // A domain tells the message view (which then clears its list).
  m_view.OnSelChanged(Domain(), true);
  ASSERT_EQ(hints.size(), 4u);
  EXPECT_EQ(hints[3].second.folderId, 0);
}

TEST_F(MailboxesViewTest, DeleteEnabledOnlyForChangeableItems) {
  const double bobId = AddBox(kBoxTypeUser, "bob");
  m_view.OnInitialUpdate();
  const int domain = Domain();
  int system = -1;
  for (int child : m_view.tree.Children(domain))
    if (m_view.tree.At(child)->record.type < 100) system = child;
  ASSERT_GE(system, 0);
  const struct {
    int item;
    bool enabled;
  } cases[] = {{-1, false}, {domain, false}, {system, false}, {Find(domain, "bob"), true},
               {Find(Find(domain, "bob"), "Inbox"), false}, {Find(-1, "In-box (routing)"), false}};
  for (const auto& c : cases) {
    m_view.tree.SelectItem(c.item);
    EXPECT_EQ(m_view.IsCommandEnabled(console::kCmdDeleteItem), c.enabled) << c.item;
  }
  // A domain selected: the command does nothing, no box 0 is asked for.
  m_view.tree.SelectItem(domain);
  m_view.OnCommand(console::kCmdDeleteItem);
  EXPECT_TRUE(m_ui.messages.empty());

  // No to the question keeps the box; yes deletes it and its item.
  const int bob = Find(domain, "bob");
  m_view.tree.SelectItem(bob);
  m_ui.answers = {console::kIdNo};
  m_view.OnCommand(console::kCmdDeleteItem);
  EXPECT_TRUE(BoxExists(bobId));
  EXPECT_GE(Find(domain, "bob"), 0);
  m_ui.answers = {console::kIdYes};
  m_view.OnCommand(console::kCmdDeleteItem);
  EXPECT_FALSE(BoxExists(bobId));
  EXPECT_EQ(Find(domain, "bob"), -1);
  EXPECT_EQ(m_ui.icons.back(), console::kIconQuestion | console::kButtonsYesNo | console::kDefaultButton2);
}

TEST_F(MailboxesViewTest, DeleteAFolder) {
  const double bobId = AddBox(kBoxTypeUser, "bob");
  {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(bobId));
    StoreHold<CMessageFolder> inbox(m_store.get(), box->FindFolder("Inbox"));
    StoreHold<CMessageFolder> work(m_store.get(), inbox->NewFolder());
    work->SetName("Work");
    ASSERT_NE(inbox->AddFolder(work.get()), 0);
    StoreHold<CMessageFolder> folder(m_store.get(), work->NewFolder());
    folder->SetName("Old");
    ASSERT_NE(work->AddFolder(folder.get()), 0);
  }
  m_view.OnInitialUpdate();
  // A folder held by a system folder (the Inbox) stays; one held by the
  // administrator's own folder may go.
  const int work = Find(Find(Find(Domain(), "bob"), "Inbox"), "Work");
  ASSERT_GE(work, 0);
  m_view.tree.SelectItem(work);
  EXPECT_FALSE(m_view.IsCommandEnabled(console::kCmdDeleteItem));
  const int inbox = work;
  const int old = Find(inbox, "Old");
  ASSERT_GE(old, 0);
  const double oldId = m_view.tree.At(old)->record.folderId;
  m_view.tree.SelectItem(old);
  ASSERT_TRUE(m_view.IsCommandEnabled(console::kCmdDeleteItem));
  m_ui.answers = {console::kIdYes};
  m_view.OnCommand(console::kCmdDeleteItem);
  EXPECT_EQ(Find(inbox, "Old"), -1);
  StoreHold<CMessageFolder> gone(m_store.get(), m_store->FindFolder(oldId));
  EXPECT_FALSE(gone);
}

TEST_F(MailboxesViewTest, SortsTheDomainAlsoFromAFolder) {
  AddBox(kBoxTypeUser, "zed");
  AddBox(kBoxTypeList, "abc");
  m_view.OnInitialUpdate();
  const int domain = Domain();
  // A folder selected: the sort works on its domain, found by walking up.
  m_view.tree.SelectItem(Find(Find(domain, "zed"), "Inbox"));
  EXPECT_EQ(m_view.SelectedDomain(), domain);
  const auto texts = [&] {
    std::vector<std::string> out;
    for (int child : m_view.tree.Children(domain)) out.push_back(m_view.tree.At(child)->text);
    return out;
  };
  m_view.OnCommand(console::kCmdSortByText);
  auto sorted = texts();
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  m_view.OnCommand(console::kCmdSortByType);
  std::vector<uint32_t> types;
  for (int child : m_view.tree.Children(domain)) types.push_back(m_view.tree.At(child)->record.type);
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
  m_view.OnCommand(console::kCmdSortById);
  std::vector<double> ids;
  for (int child : m_view.tree.Children(domain)) ids.push_back(m_view.tree.At(child)->record.boxId);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST_F(MailboxesViewTest, HintsAddOrRebuild) {
  m_view.OnInitialUpdate();
  const size_t before = m_view.tree.Children(Domain()).size();
  const double id = AddBox(kBoxTypeAlias, "al");
  m_view.OnUpdate(100, 0);  // not about the store
  EXPECT_EQ(m_view.tree.Children(Domain()).size(), before);
  m_view.OnUpdate(console::kHintNewBox, static_cast<intptr_t>(id));
  EXPECT_EQ(m_view.tree.Children(Domain()).size(), before + 1);
  EXPECT_EQ(m_view.tree.At(m_view.tree.GetSelectedItem())->text, "al");
  m_view.OnUpdate(console::kHintSheetClosed, 0);  // read again
  EXPECT_EQ(m_view.tree.Children(Domain()).size(), before + 1);
  EXPECT_EQ(m_view.tree.At(m_view.tree.GetSelectedItem())->text, "al");  // still chosen
  // The list wizard's order: the store-changed hint its Finish posted is
  // handled before the new box's hint of the closed wizard. The box is
  // listed once, and chosen.
  const double list = AddBox(kBoxTypeList, "team");
  m_view.OnUpdate(console::kHintStoreChanged, 0);
  EXPECT_EQ(m_view.tree.Children(Domain()).size(), before + 2);
  m_view.OnUpdate(console::kHintNewBox, static_cast<intptr_t>(list));
  EXPECT_EQ(m_view.tree.Children(Domain()).size(), before + 2);
  EXPECT_EQ(m_view.tree.At(m_view.tree.GetSelectedItem())->text, "team");
}

// Hints that change nothing in the store leave the tree as it is (the
// window keeps what the administrator opened); a change shows, with the
// opened items still open.
TEST_F(MailboxesViewTest, HintsThatChangeNothingLeaveTheTreeAsItIs) {
  m_view.OnInitialUpdate();
  const int domain = Domain();
  m_view.SetExpanded(domain, true);
  const std::vector<console::TreeNode> before = m_view.tree.Nodes();
  struct Case {
    uint32_t hint;
    intptr_t object;
  };
  for (const Case& c : {Case{console::kHintSheetClosed, 0}, Case{console::kHintRoutePassDone, 0},
                        Case{console::kHintBoxChanged, 1}, Case{console::kHintDiskPause, 1},
                        Case{console::kHintActivityBegins, 3}, Case{console::kHintCycleEnds, 0},
                        Case{console::kHintNewBox, 0}}) {
    EXPECT_FALSE(m_view.OnUpdate(c.hint, c.object)) << c.hint;
    EXPECT_EQ(m_view.tree.Nodes().size(), before.size());
    EXPECT_TRUE(m_view.tree.At(Domain())->expanded) << c.hint;
  }
  // Another process adds a box: the tree changes, the domain stays open.
  AddBox(kBoxTypeAlias, "new-one");
  EXPECT_TRUE(m_view.OnUpdate(console::kHintBoxCreated, 0));
  EXPECT_EQ(m_view.tree.Nodes().size(), before.size() + 1);
  EXPECT_TRUE(m_view.tree.At(Domain())->expanded);
  // A closed domain stays closed.
  m_view.SetExpanded(Domain(), false);
  EXPECT_FALSE(m_view.OnUpdate(console::kHintSheetClosed, 0));
  EXPECT_FALSE(m_view.tree.At(Domain())->expanded);
}

// The properties of a domain item open the domain sheet with the domain's
// name, undeliverable rule and password; OK replaces the domain's record
// and the tree shows it, a refusal leaves store and tree as they were.
TEST_F(MailboxesViewTest, DomainPropertiesReplaceTheDomain) {
  {
    StoreHold<CMessageDomain> other(m_store.get(), m_store->NewDomain());
    other->SetName("beta.test");
    ASSERT_NE(m_store->AddDomain(other.get(), false), 0);
    StoreHold<CMessageDomain> alpha(m_store.get(), m_store->FindDomain("alpha.test"));
    alpha->SetUndeliverable(1);
    ASSERT_NE(alpha->SetPassword("first-pw"), 0);
    ASSERT_NE(m_store->ReplaceDomain(alpha.get()), 0);
  }
  const struct Case {
    const char* what;
    std::string newName;  // empty: Cancel
    int rule;
    std::string password;
    bool replaced;
  } cases[] = {
      {"Cancel changes nothing", "", 0, "", false},
      {"another domain's name is refused by the store", "beta.test", 2, "x", false},
      {"a new name, rule and password", "gamma.test", 2, "second-pw", true},
  };
  std::string current = "alpha.test";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_view.OnInitialUpdate();
    const int domain = Find(-1, current);
    ASSERT_GE(domain, 0);
    m_view.tree.SelectItem(domain);
    ASSERT_TRUE(m_view.IsCommandEnabled(console::kCmdBoxProperties));
    m_ui.messages.clear();
    bool shown = false;
    m_ui.sheetStep = [&](console::CPropertySheetModel& s) {
      auto* sheet = dynamic_cast<console::CDomainPropertySheet*>(&s);
      ASSERT_NE(sheet, nullptr);
      shown = true;
      EXPECT_EQ(s.Caption(), "Domain " + current);
      EXPECT_EQ(sheet->m_target.State(console::CTargetSelectPage::kName).text, current);
      EXPECT_EQ(sheet->m_target.State(console::CTargetSelectPage::kRule1).check, 1);
      EXPECT_EQ(sheet->m_password.m_password, "first-pw");
      if (c.newName.empty()) return;  // cancelled
      sheet->m_target.OnUserText(console::CTargetSelectPage::kName, c.newName);
      sheet->m_target.OnUserCheck(console::CTargetSelectPage::kRule0 + c.rule, 1);
      ASSERT_TRUE(s.SetActivePage(1));
      sheet->m_password.OnUserText(console::CRemoteAdminSettingsPage::kPassword, c.password);
      sheet->m_password.OnUserText(console::CRemoteAdminSettingsPage::kConfirm, c.password);
      s.OnOK();
      EXPECT_TRUE(s.IsEnded());
    };
    m_view.OnCommand(console::kCmdBoxProperties);
    EXPECT_TRUE(shown);
    EXPECT_EQ(m_ui.messages.size(), c.replaced || c.newName.empty() ? 0u : 1u);
    if (c.replaced) current = c.newName;
    // The tree shows the store's domains as they now are.
    EXPECT_GE(Find(-1, current), 0);
    EXPECT_EQ(Find(-1, "beta.test") >= 0, true);
    StoreHold<CMessageDomain> now(m_store.get(), m_store->FindDomain(current));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->GetUndeliverable(), c.replaced ? 2u : 1u);
    EXPECT_EQ(now->GetPassword(), c.replaced ? c.password : "first-pw");
    if (c.replaced) {
      StoreHold<CMessageDomain> old(m_store.get(), m_store->FindDomain("alpha.test"));
      EXPECT_FALSE(old);
    }
  }
  // A folder item has no sheet.
  m_view.OnInitialUpdate();
  m_view.tree.SelectItem(Find(Find(Find(-1, current), "ann"), "Inbox"));
  bool opened = false;
  m_ui.sheetStep = [&](console::CPropertySheetModel&) { opened = true; };
  m_view.OnCommand(console::kCmdBoxProperties);
  EXPECT_FALSE(opened);
}

// A double click opens a box's sheet and leaves a domain to the tree (which
// expands or collapses it); a folder, or no selection, opens nothing, and a
// box the store no longer has is left to the tree too.
TEST_F(MailboxesViewTest, DoubleClickOpensABoxAndLeavesADomainToTheTree) {
  AddBox(kBoxTypeUser, "bob");
  const double goneId = AddBox(kBoxTypeUser, "gone");
  m_view.OnInitialUpdate();
  const int domain = Domain();
  const int bob = Find(domain, "bob");
  const int gone = Find(domain, "gone");
  ASSERT_GE(gone, 0);
  ASSERT_NE(m_store->DeleteBox(goneId), 0);  // the tree is now stale
  const struct {
    const char* what;
    int item;
    bool fromDoubleClick;
    int result;
    bool sheet;
  } cases[] = {
      {"no selection", -1, true, 1, false},
      {"a domain, double click", domain, true, 0, false},
      {"a domain, the properties command", domain, false, 1, true},
      {"a folder", Find(bob, "Inbox"), true, 1, false},
      {"a box", bob, true, 1, true},
      {"a box the store no longer has", gone, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool opened = false;
    m_ui.sheetStep = [&](console::CPropertySheetModel&) { opened = true; };  // then cancelled
    m_view.tree.SelectItem(c.item);
    EXPECT_EQ(m_view.OpenBoxProperties(c.fromDoubleClick), c.result);
    EXPECT_EQ(opened, c.sheet);
  }
}

// After a box's sheet: a new name changes only the item's text; a new
// domain moves the item, with its folders, under that domain's item at its
// place by name.
TEST_F(MailboxesViewTest, ABoxMovedToAnotherDomainReappearsSortedThere) {
  const double bobId = AddBox(kBoxTypeUser, "bob");
  double betaId = 0;
  {
    StoreHold<CMessageDomain> beta(m_store.get(), m_store->NewDomain());
    beta->SetName("beta.test");
    ASSERT_NE(m_store->AddDomain(beta.get(), false), 0);
    betaId = beta->GetID();
    for (const char* name : {"abe", "zed"}) {
      StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeUser));
      box->SetBox(name);
      ASSERT_NE(beta->AddBox(box.get(), false), 0);
    }
  }
  m_view.OnInitialUpdate();
  const int bob = Find(Domain(), "bob");
  m_view.tree.SelectItem(bob);
  m_ui.sheetStep = [&](console::CPropertySheetModel& s) {
    s.Page(0).OnUserText(console::CGeneralBoxPage::kFieldBoxName, "robert");
    s.OnOK();
  };
  m_view.OnCommand(console::kCmdBoxProperties);
  EXPECT_EQ(Find(Domain(), "robert"), bob);  // the same item, renamed
  EXPECT_EQ(Find(Domain(), "bob"), -1);

  const int betaItem = Find(-1, "beta.test");
  std::vector<std::string> before;
  for (int child : m_view.tree.Children(betaItem)) before.push_back(m_view.tree.At(child)->text);
  size_t place = 0;
  while (place < before.size() && before[place] <= "robert") ++place;
  m_view.tree.SelectItem(bob);
  m_ui.sheetStep = [&](console::CPropertySheetModel& s) {
    s.Page(0).OnUserSelect(console::CGeneralBoxPage::kFieldDomain, 1);  // beta.test
    s.OnOK();
  };
  m_view.OnCommand(console::kCmdBoxProperties);
  EXPECT_EQ(Find(Domain(), "robert"), -1);
  const std::vector<int>& children = m_view.tree.Children(betaItem);
  ASSERT_EQ(children.size(), before.size() + 1);
  const int moved = children[place];
  EXPECT_EQ(m_view.tree.At(moved)->text, "robert");
  EXPECT_EQ(m_view.tree.At(moved)->record.boxId, bobId);
  EXPECT_EQ(m_view.tree.At(moved)->record.domainId, betaId);
  EXPECT_EQ(m_view.tree.At(moved)->image, console::kImageUserBox);
  EXPECT_GE(Find(moved, "Inbox"), 0);
}

}  // namespace
}  // namespace console_test

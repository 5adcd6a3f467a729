// console/pages/box_sheets_test.cpp - the user, alias and forwarding sheets
// and the auto-reply and signature pages over a real store: load, checks
// and apply as tables of cases, and the store's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "console/console_test_env.h"
#include "console/pages/box_sheet_test_util.h"
#include "console/pages/box_resources.h"
#include "console/pages/box_sheet_factory.h"
#include "console/pages/group_sheet.h"
#include "console/pages/relay_sheet.h"
#include "console/pages/smart_host_sheet.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_dialog.h"
#include "console/pages/user_sheets.h"
#include "platform/string_resources.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {
namespace {

using namespace console;

// Plays a user at the box property sheets over a real store and then reads the stored boxes back
// to see what was kept. Run sets the context, opens the box when the id is not 0, and hands the
// step to DoModal; the step types, clicks and presses OK. A sheet still open when its step returns
// ends as kIdCancel. Messages pile up in m_ui.messages, so a loop over cases clears them before a
// case that inspects them, and answers for nested dialogs are queued in m_ui.steps before the
// click that opens the dialog.
std::string Msg(unsigned id) { return platform::LoadStringResource(id); }

// Adds a second domain to the base store. The domain list then shows alpha.test in row 0 and
// beta.test in row 1, and the tests that check or select a domain by row number rely on that
// order.
class BoxSheetTest : public BoxSheetTestBase {
 protected:
  void SetUp() override {
    // The base opens m_store, which AddDomain uses, so it must run first.
    BoxSheetTestBase::SetUp();
    AddDomain("beta.test");
  }
};

// ------------------------------------------------------------ user box

TEST_F(BoxSheetTest, NewUserBoxIsStoredWithItsNameNormalised) {
  // Pairs what is typed with what the store must hold: letters become lower case and outer spaces
  // go, while inner punctuation stays. So "  E.Ve-1_&x " is stored as "e.ve-1_&x".
  struct Case {
    std::string typed;
    std::string stored;
  };
  const Case cases[] = {{"Carol", "carol"}, {"dave  ", "dave"}, {"  E.Ve-1_&x ", "e.ve-1_&x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CUserMBPropertySheet sheet;
    sheet.SetDefaultDomain("BETA.test");  // found without regard to case
    EXPECT_EQ(Run(sheet, 0,
                  [&](CPropertySheetModel& s) {
                    auto& page = static_cast<CUserMBPage&>(s.Page(0));
                    // Row 1 is beta.test, so the differently cased default was matched and the box
                    // will go there and not into alpha.test.
                    EXPECT_EQ(page.State(CUserMBPage::kFieldDomain).selection, 1);
                    page.OnUserText(CUserMBPage::kFieldBoxName, c.typed);
                    page.OnUserText(CUserMBPage::kFieldComment, "The user");
                    page.OnUserText(CUserMBPage::kFieldPassword, "secret");
                    page.OnUserText(CUserMBPage::kFieldConfirm, "secret");
                    page.OnUserCheck(CUserMBPage::kFieldForward, 1);
                    // Whether this field is enabled follows the forward tick, so it is read only
                    // after the tick above.
                    EXPECT_TRUE(page.State(CUserMBPage::kFieldDeleteOnForward).enabled);
                    page.OnUserText(CUserMBPage::kFieldForwardAddresses, "x@remote.test");
                    s.OnOK();
                  }),
              kIdOk);
    // The lookup goes through the test's own store object, not the sheet's, so it finds the box
    // only if the sheet really stored it.
    StoreHold<CMessageBox> box = Find(c.stored, "beta.test");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetType(), kBoxTypeUser);
    // CreatedBoxId stays 0 when no box was made; matching it with the stored id shows that the
    // sheet noted the box it added.
    EXPECT_EQ(box->GetID(), sheet.CreatedBoxId());
    EXPECT_EQ(box->GetName(), "The user");
    EXPECT_EQ(box->GetPassword(), "secret");
    // The forwarding getters belong to the derived class. The pointer is borrowed from the holder
    // `box` and is valid only while that holder keeps the object.
    auto* user = dynamic_cast<CUserMessageBox*>(box.get());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetForwardStatus(), 1);
    EXPECT_EQ(user->GetForwardAddresses(), "x@remote.test");
    // A new box has an Inbox folder the POP3 service lists.
    StoreHold<CMessageFolder> root(m_store.get(), box->GetRootFolder());
    EXPECT_TRUE(root);
  }
}

TEST_F(BoxSheetTest, ThePostmasterSheetStoresItsForwarding) {
  StoreHold<CMessageBox> postmaster = Find("postmaster");
  ASSERT_TRUE(postmaster);
  // Only the id is carried on: it opens the sheet twice and finds the box again afterwards, so the
  // check does not depend on the name.
  const double id = postmaster->GetID();
  // The sheet comes from the factory because only that path clears the flag that makes a user
  // sheet into the postmaster's. A CUserMBPropertySheet built directly would open unlocked.
  std::unique_ptr<CBoxSheet> sheet = MakeBoxSheet(kBoxTypePostmaster);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(Run(*sheet, id,
                [&](CPropertySheetModel& s) {
                  auto& page = static_cast<CUserMBPage&>(s.Page(0));
                  EXPECT_EQ(page.State(CUserMBPage::kFieldForward).check, 0);
                  page.OnUserCheck(CUserMBPage::kFieldForward, 1);
                  page.OnUserCheck(CUserMBPage::kFieldDeleteOnForward, 1);
                  page.OnUserText(CUserMBPage::kFieldForwardAddresses, "admin@remote.test");
                  s.OnOK();
                }),
            kIdOk);
  StoreHold<CMessageBox> stored(m_store.get(), m_store->FindBox(id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetType(), kBoxTypePostmaster);
  // These helpers take a plain CMessageBox, so the postmaster's forwarding can be read without a
  // cast to the user class.
  EXPECT_EQ(GetBoxForwardStatus(*stored), 1);
  EXPECT_EQ(GetBoxDeleteOnForwardStatus(*stored), 1);
  EXPECT_EQ(GetBoxForwardAddresses(*stored), "admin@remote.test");
  // The sheet shows them again.
  std::unique_ptr<CBoxSheet> again = MakeBoxSheet(kBoxTypePostmaster);
  Run(*again, id, [&](CPropertySheetModel& s) {
    auto& page = static_cast<CUserMBPage&>(s.Page(0));
    EXPECT_EQ(page.State(CUserMBPage::kFieldForward).check, 1);
    // No click has happened in this second sheet, so the field can only be enabled by the loading
    // of the box, not by the handler of the forward tick.
    EXPECT_TRUE(page.State(CUserMBPage::kFieldDeleteOnForward).enabled);
    EXPECT_EQ(page.State(CUserMBPage::kFieldForwardAddresses).text, "admin@remote.test");
    s.OnCancel();
  });
}

TEST_F(BoxSheetTest, UserPageRefusalsKeepTheSheetOpenAndStoreNothing) {
  struct Case {
    const char* name;
    std::string password;
    std::string confirm;
    std::string forward;
    unsigned message;
    int focus;
  };
  // Each row breaks one rule and names the message and the field that must get the focus. The last
  // password has 33 characters, one more than the 32 that PasswordOfThirtyTwoCharactersIsKeptWhole
  // expects to be stored.
  const Case cases[] = {
      {"a b", "", "", "", kStrBoxNameInvalid, CUserMBPage::kFieldBoxName},
      {"", "", "", "", kStrBoxNameInvalid, CUserMBPage::kFieldBoxName},
      {"frank", "one", "two", "", kStrPasswordsDiffer, CUserMBPage::kFieldPassword},
      // Over-long passwords are refused, never cut.
      {"frank", std::string(33, 'p'), std::string(33, 'p'), "", kStrPasswordTooLong, CUserMBPage::kFieldPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.message));
    m_ui.messages.clear();
    CUserMBPropertySheet sheet;
    // The refused OK leaves the sheet open, so the run ends as a cancel once the step returns.
    EXPECT_EQ(Run(sheet, 0,
                  [&](CPropertySheetModel& s) {
                    auto& page = static_cast<CUserMBPage&>(s.Page(0));
                    page.OnUserText(CUserMBPage::kFieldBoxName, c.name);
                    page.OnUserText(CUserMBPage::kFieldPassword, c.password);
                    page.OnUserText(CUserMBPage::kFieldConfirm, c.confirm);
                    s.OnOK();
                    EXPECT_FALSE(s.IsEnded());
                    EXPECT_EQ(page.FocusField(), c.focus);
                  }),
              kIdCancel);
    // Must stop the test when the list is empty, because back() on an empty vector is undefined.
    ASSERT_FALSE(m_ui.messages.empty());
    EXPECT_EQ(m_ui.messages.back(), Msg(c.message));
    // "frank" is the valid name of the two password rows; finding it would mean that the box was
    // added before the passwords were checked.
    EXPECT_FALSE(Find("frank"));
    EXPECT_EQ(sheet.CreatedBoxId(), 0);
  }
}

// A name longer than the store's box name is refused with the limit said,
// never cut short (a second long name would then clash with the first).
TEST_F(BoxSheetTest, ABoxNamePastTheStoresWidthIsRefusedWithItsLimit) {
  // The expected text is built with the number 64 filled in, so the test fails if the message
  // names another limit.
  const std::string limit = platform::FormatStringResource(kStrTooLong, {64});
  // The refused names come first on purpose of the check: had the 200 or the 67 characters been
  // cut to 64, the 64-letter name in the last row would already be taken and its add would be
  // refused.
  const struct {
    std::string name;
    bool stored;
  } cases[] = {
      {std::string(200, 'b'), false},
      {std::string(64, 'b') + "xyz", false},
      {std::string(64, 'b'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    m_ui.messages.clear();
    CUserMBPropertySheet sheet;
    Run(sheet, 0, [&](CPropertySheetModel& s) {
      auto& page = static_cast<CUserMBPage&>(s.Page(0));
      page.OnUserText(CUserMBPage::kFieldBoxName, c.name);
      s.OnOK();
      EXPECT_EQ(s.IsEnded(), c.stored);
      if (!c.stored) {
        EXPECT_EQ(page.FocusField(), CUserMBPage::kFieldBoxName);
      }
    });
    // Compares the whole list, so a refusal must show exactly one message and a success none.
    EXPECT_EQ(m_ui.messages, c.stored ? std::vector<std::string>{} : std::vector<std::string>{limit});
    EXPECT_EQ(static_cast<bool>(Find(c.name)), c.stored);
  }
  // Catches a cut by one: a store that kept the last place for a terminator would have saved the
  // 64 letters as 63.
  EXPECT_FALSE(static_cast<bool>(Find(std::string(63, 'b'))));
}

TEST_F(BoxSheetTest, PasswordOfThirtyTwoCharactersIsKeptWhole) {
  // The longest password that is accepted; the table of refusals above uses 33 characters.
  // Comparing the full string afterwards would show a cut that the sheet let pass silently.
  const std::string password(32, 'k');
  CUserMBPropertySheet sheet;
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    auto& page = static_cast<CUserMBPage&>(s.Page(0));
    page.OnUserText(CUserMBPage::kFieldBoxName, "gina");
    page.OnUserText(CUserMBPage::kFieldPassword, password);
    page.OnUserText(CUserMBPage::kFieldConfirm, password);
    s.OnOK();
  });
  StoreHold<CMessageBox> box = Find("gina");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetPassword(), password);
}

TEST_F(BoxSheetTest, AddRefusedShowsMessageAndASecondOkStartsAfresh) {
  CUserMBPropertySheet sheet;
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  auto& page = static_cast<CUserMBPage&>(s.Page(0));
                  page.OnUserText(CUserMBPage::kFieldBoxName, "ANN");  // the store has "ann"
                  s.OnOK();
                  EXPECT_FALSE(s.IsEnded());
                  // The refused box must not stay with the sheet. If it did, the second OK would
                  // take it for an existing box and try to replace it in the store, where it was
                  // never added.
                  EXPECT_EQ(static_cast<CBoxSheet&>(s).Box(), nullptr);
                  page.OnUserText(CUserMBPage::kFieldBoxName, "ann2");
                  s.OnOK();
                }),
            kIdOk);
  // Exactly one message: the first OK was refused and the second went through silently.
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrBoxNotAdded));
  EXPECT_TRUE(Find("ann2"));
}

TEST_F(BoxSheetTest, CancelAfterARefusedAddLeavesNothing) {
  // Boxes are counted before and after because the domain holds an "ann" in any case, so a lookup
  // by name could not reveal a leftover.
  int before = 0;
  {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    StoreHold<CMessageBox> box(m_store.get(), domain->GetFirstBox());
    // GetNextBox moves the same object on to the next box and answers 0 after the last one, so one
    // holder serves the whole walk.
    while (box) {
      ++before;
      if (!domain->GetNextBox(box.get())) break;
    }
  }
  CAliasPropertySheet sheet;
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    auto& page = static_cast<CAliasPropertyPage&>(s.Page(0));
    page.OnUserText(CAliasPropertyPage::kFieldBoxName, "ann");
    const auto& nodes = page.State(CAliasPropertyPage::kFieldDestination).nodes;
    // The node is searched by its label, since its index depends on what else the tree lists. A
    // destination must be chosen here, as an alias without one is refused for that reason and the
    // name clash would never be reached.
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].text == "ann") page.OnUserSelect(CAliasPropertyPage::kFieldDestination, int(i));
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
  });
  int after = 0;
  StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
  StoreHold<CMessageBox> box(m_store.get(), domain->GetFirstBox());
  while (box) {
    ++after;
    if (!domain->GetNextBox(box.get())) break;
  }
  // An equal count shows that neither the refused add nor the cancel left a half-made box in the
  // domain.
  EXPECT_EQ(after, before);
}

TEST_F(BoxSheetTest, ReplaceRefusedKeepsTheSheetOpenWithMessage915) {
  // This box outlives the loop below and serves the rename at the end, which needs a box that
  // still exists but asks for a name already in use.
  const double id = AddBox(kBoxTypeUser, "henry");
  for (int page : {0, 1, 2}) {
    SCOPED_TRACE(page);
    // Each round deletes its box, so each page gets a fresh one under its own name: victim0,
    // victim1 and victim2.
    const double victim = AddBox(kBoxTypeUser, "victim" + std::to_string(page));
    m_ui.messages.clear();
    CUserMBPropertySheet sheet;
    Run(sheet, victim, [&](CPropertySheetModel& s) {
      s.SetActivePage(page);
      // Marks the page changed without typing anything, so no field value can be the cause of the
      // refusal that follows.
      s.Page(page).SetModified();
      // Another program deletes the box while the sheet is open.
      ASSERT_NE(m_store->DeleteBox(victim), 0);
      s.OnOK();
      EXPECT_FALSE(s.IsEnded());
    });
    ASSERT_FALSE(m_ui.messages.empty());
    // Any of three wordings passes, because the test asks only that the user is told of the
    // failure; the text actually shown is printed when none matches.
    EXPECT_TRUE(m_ui.messages.back() == Msg(kStrBoxNotUpdated) || m_ui.messages.back() == Msg(kStrBoxGone) ||
                m_ui.messages.back() == "Replace did not work!")
        << m_ui.messages.back();
  }
  // A rename onto a name the domain already has is refused by the store.
  m_ui.messages.clear();
  CUserMBPropertySheet sheet;
  Run(sheet, id, [&](CPropertySheetModel& s) {
    s.Page(0).OnUserText(CUserMBPage::kFieldBoxName, "ann");
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
  });
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrBoxNotUpdated));
  // The refused rename must leave the stored box under its old name.
  EXPECT_TRUE(Find("henry"));
}

TEST_F(BoxSheetTest, WithoutADomainNothingIsStoredAndTheSheetSaysSo) {
  // Both domains go before the sheet opens, so its domain list has nothing to select.
  for (const char* name : {"beta.test", "alpha.test"}) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(name));
    ASSERT_NE(m_store->DeleteDomain(domain.get()), 0);
  }
  CUserMBPropertySheet sheet;
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  // The name is a valid one, which leaves the lack of a domain as the reason for
                  // the refusal.
                  s.Page(0).OnUserText(CUserMBPage::kFieldBoxName, "ivan");
                  s.OnOK();
                  EXPECT_FALSE(s.IsEnded());
                }),
            kIdCancel);
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrNoDomainChosen));
}

TEST_F(BoxSheetTest, EditingMovesTheBoxToAnotherDomain) {
  const double id = AddBox(kBoxTypeUser, "jack");
  CUserMBPropertySheet sheet;
  EXPECT_EQ(Run(sheet, id,
                [&](CPropertySheetModel& s) {
                  auto& page = s.Page(0);
                  EXPECT_EQ(page.State(CUserMBPage::kFieldBoxName).text, "jack");
                  EXPECT_EQ(page.State(CUserMBPage::kFieldDomain).selection, 0);
                  // Row 0 is the box's present domain and row 1 is beta.test; no other field is
                  // touched, so the move comes from this choice alone.
                  page.OnUserSelect(CUserMBPage::kFieldDomain, 1);
                  s.OnOK();
                }),
            kIdOk);
  // Find looks in alpha.test unless told otherwise, so this shows that the box has left its old
  // domain and is not in both.
  EXPECT_FALSE(Find("jack"));
  StoreHold<CMessageBox> moved = Find("jack", "beta.test");
  ASSERT_TRUE(moved);
  // The id must survive the move. Aliases and groups refer to a box by its id, so a move made by
  // deleting and adding again would break those references.
  EXPECT_EQ(moved->GetID(), id);
}

TEST_F(BoxSheetTest, QuotaMegabytesAndKilobytes) {
  struct Case {
    std::string typed;
    bool accepted;
    int kilobytes;
    std::string shownAgain;
  };
  // The field takes megabytes and the store keeps kilobytes, so 1.5 becomes 1.5 * 1024 = 1536 and
  // an empty text counts as 0. The largest row gives 2097151.5 * 1024 = 2147483136, which is 512
  // below 2^31 and so still fits a 32-bit signed int.
  const Case cases[] = {{"1.5", true, 1536, "1.5"}, {"2", true, 2048, "2"},     {" 0.25 ", true, 256, "0.25"},
                        {"0", true, 0, "0"},         {"", true, 0, "0"},         {"abc", false, 0, ""},
                        {"-1", false, 0, ""},        {"1.5MB", false, 0, ""},
                        // Terabytes: shown again with every megabyte and its part.
                        {"2097151.5", true, 2147483136, "2097151.5"}};
  // One box serves all rows, so an accepted row overwrites what the row before it stored.
  const double id = AddBox(kBoxTypeUser, "kate");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    m_ui.messages.clear();
    CUserMBPropertySheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(1);
      auto& page = s.Page(1);
      page.OnUserText(CUserMBOptionsPage::kFieldDiskQuota, c.typed);
      page.OnUserCheck(CUserMBOptionsPage::kFieldUseQuota, 1);
      page.OnUserText(CUserMBOptionsPage::kFieldMessageQuota, "100");
      page.OnUserText(CUserMBOptionsPage::kFieldSizeQuota, "2000");
      s.OnOK();
      EXPECT_EQ(s.IsEnded(), c.accepted);
    });
    if (!c.accepted) {
      ASSERT_FALSE(m_ui.messages.empty());
      EXPECT_EQ(m_ui.messages.back(), Msg(kStrNotADecimal));
      // A refused row has stored nothing, so the box still holds the values of an earlier row and
      // there is nothing to compare.
      continue;
    }
    StoreHold<CMessageBox> box = Find("kate");
    auto* user = dynamic_cast<CUserMessageBox*>(box.get());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetDiskQuota(), c.kilobytes);
    EXPECT_EQ(user->GetQuotaStatus(), 1);
    EXPECT_EQ(user->GetMessageQuota(), 100);
    EXPECT_EQ(user->GetMessageSizeQuota(), 2000);
    // A second sheet reads the quota back from the store, so this checks the way from kilobytes to
    // text: 256 must show as "0.25", without the spaces that were typed around it.
    CUserMBPropertySheet again;
    Run(again, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(1);
      EXPECT_EQ(s.Page(1).State(CUserMBOptionsPage::kFieldDiskQuota).text, c.shownAgain);
    });
  }
}

TEST_F(BoxSheetTest, SystemBoxesOpenWithTheirIdentityLocked) {
  double postmaster = 0, daemon = 0;
  {
    // The system boxes are found by their type while walking the domain, so the test does not
    // depend on their names.
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    StoreHold<CMessageBox> box(m_store.get(), domain->GetFirstBox());
    while (box) {
      if (box->GetType() == kBoxTypePostmaster) postmaster = box->GetID();
      if (box->GetType() == kBoxTypeMailDaemon) daemon = box->GetID();
      if (!domain->GetNextBox(box.get())) break;
    }
  }
  // Stops here if a box was not found: Run takes the id 0 for "new box" and would test an empty
  // sheet without complaint.
  ASSERT_NE(postmaster, 0);
  ASSERT_NE(daemon, 0);
  struct Case {
    double id;
    bool domainEnabled;
    bool nameEnabled;
  };
  for (const Case& c : {Case{postmaster, false, false}, Case{daemon, false, false}}) {
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageBox> box(store.get(), store->FindBox(c.id));
    // The kind is read from the stored box, as RunBoxProperties does it, so the choice of sheet is
    // covered together with its locks.
    std::unique_ptr<CBoxSheet> sheet = MakeBoxSheet(box->GetType());
    ASSERT_TRUE(sheet);
    Run(*sheet, c.id, [&](CPropertySheetModel& s) {
      EXPECT_EQ(s.Page(0).State(CGeneralBoxPage::kFieldDomain).enabled, c.domainEnabled);
      EXPECT_EQ(s.Page(0).State(CGeneralBoxPage::kFieldBoxName).enabled, c.nameEnabled);
    });
  }
  // An ordinary user box opens unlocked.
  CUserMBPropertySheet sheet;
  Run(sheet, AddBox(kBoxTypeUser, "lena"), [&](CPropertySheetModel& s) {
    EXPECT_TRUE(s.Page(0).State(CGeneralBoxPage::kFieldDomain).enabled);
    EXPECT_TRUE(s.Page(0).State(CGeneralBoxPage::kFieldBoxName).enabled);
  });
}

// -------------------------------------------------------- alias, forward

TEST_F(BoxSheetTest, AliasStoresItsDestinationAndRefusesNone) {
  // The target lives in the other domain, which shows that an alias may point across domains.
  const double target = AddBox(kBoxTypeUser, "mona", "beta.test");
  CAliasPropertySheet sheet;
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  auto& page = static_cast<CAliasPropertyPage&>(s.Page(0));
                  page.OnUserText(CAliasPropertyPage::kFieldBoxName, "Info");
                  s.OnOK();  // no destination yet
                  EXPECT_FALSE(s.IsEnded());
                  // Taken after the refused OK, so it also shows that the tree still lists its
                  // boxes when the page has stayed open.
                  const auto& nodes = page.State(CAliasPropertyPage::kFieldDestination).nodes;
                  for (size_t i = 0; i < nodes.size(); ++i)
                    if (nodes[i].text == "mona") page.OnUserSelect(CAliasPropertyPage::kFieldDestination, int(i));
                  s.OnOK();
                }),
            kIdOk);
  // One message for two OKs: only the first, without a destination, was refused.
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrNoDestinationChosen));
  // Typed as "Info" and found as "info", so an alias name is normalised like a user's.
  StoreHold<CMessageBox> box = Find("info");
  ASSERT_TRUE(box);
  auto* alias = dynamic_cast<CAliasMessageBox*>(box.get());
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->GetDestinationBoxID(), target);
  // Reopened, the tree shows the destination chosen.
  CAliasPropertySheet again;
  Run(again, box->GetID(), [&](CPropertySheetModel& s) {
    const FieldState& tree = s.Page(0).State(CAliasPropertyPage::kFieldDestination);
    // A selection of -1 would turn into a huge index in the cast below, so the test must stop here
    // when nothing is selected.
    ASSERT_GE(tree.selection, 0);
    EXPECT_EQ(tree.nodes[size_t(tree.selection)].text, "mona");
  });
}

TEST_F(BoxSheetTest, ForwardAddressesAreCheckedAndStored) {
  // The forwarding box's addresses, and a user box's "Forward to" while it
  // forwards, are checked alike; a user box that does not forward keeps
  // whatever its disabled field holds.
  enum Kind { kForwardBox, kUserForwarding, kUserNotForwarding };
  struct Case {
    std::string typed;
    bool accepted;
  };
  // The last text has 250 + 7 = 257 characters and goes past the 255 that the field holds; the two
  // rows before it fit but are no list of addresses.
  const Case cases[] = {{"a@remote.test, b@remote.test", true}, {"one@remote.test", true}, {"", false},
                        {"not an address@@", false},
                        {std::string(250, 'a') + "@x.test", false}};
  const std::string addressesRefused = Msg(kStrForwardAddressesInvalid);
  // Counts on across both loops, so each of the 3 * 5 runs gets a name of its own and none can be
  // refused for a name already in use.
  int n = 0;
  for (Kind kind : {kForwardBox, kUserForwarding, kUserNotForwarding}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ": " + c.typed);
      // A text longer than the field holds is refused by its length.
      const bool fits = c.typed.size() <= 255;
      // A user box that does not forward is held to the length alone: the empty text and "not an
      // address@@" are accepted for it, and the 257 characters are still refused.
      const bool accepted = kind == kUserNotForwarding ? fits : c.accepted;
      m_ui.messages.clear();
      const std::string name = "fwd" + std::to_string(n++);
      CFwdPropertySheet forwardSheet;
      CUserMBPropertySheet userSheet;
      // Both sheets are built, but only the chosen one is run. The cast gives the two branches a
      // common type, so the rest of the loop works on a plain CBoxSheet reference.
      CBoxSheet& sheet = kind == kForwardBox ? static_cast<CBoxSheet&>(forwardSheet) : userSheet;
      // The enumerators belong to two different unnamed enums, so both are converted to int before
      // one is picked.
      const int field = kind == kForwardBox ? int(CFwdMailboxPage::kFieldAddresses)
                                            : int(CUserMBPage::kFieldForwardAddresses);
      Run(sheet, 0, [&](CPropertySheetModel& s) {
        s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, name);
        if (kind == kForwardBox) {
          s.Page(0).OnUserCheck(CFwdMailboxPage::kFieldResend, 1);
        } else {
          s.Page(0).OnUserText(CUserMBPage::kFieldPassword, "secret");
          s.Page(0).OnUserText(CUserMBPage::kFieldConfirm, "secret");
          s.Page(0).OnUserCheck(CUserMBPage::kFieldForward, 1);
        }
        // The text is typed while the forward tick is set. For the third kind the tick is taken
        // off afterwards, which leaves the text behind in the disabled field.
        s.Page(0).OnUserText(field, c.typed);
        if (kind == kUserNotForwarding) s.Page(0).OnUserCheck(CUserMBPage::kFieldForward, 0);
        // The other tab stays reachable whatever the addresses are (a text
        // longer than the field holds excepted).
        EXPECT_EQ(s.SetActivePage(1), fits);
        EXPECT_TRUE(s.SetActivePage(0));
        s.OnOK();
        EXPECT_EQ(s.IsEnded(), accepted);
        if (!accepted) {
          // After a refusal the user must be on the page with the bad field, with the focus in it.
          EXPECT_EQ(s.ActiveIndex(), 0);
          EXPECT_EQ(s.Page(0).FocusField(), field);
        }
      });
      // The over-long text is refused by its length and not by the address check, so it is left
      // out of this comparison.
      if (!accepted && fits) {
        EXPECT_EQ(m_ui.messages, std::vector<std::string>{addressesRefused});
      }
      StoreHold<CMessageBox> box = Find(name);
      // The store must agree with what the sheet reported: a box for an accepted text, and none at
      // all for a refused one.
      EXPECT_EQ(static_cast<bool>(box), accepted);
      if (!box) continue;
      if (kind == kForwardBox) {
        auto* forward = dynamic_cast<CForwardMessageBox*>(box.get());
        ASSERT_NE(forward, nullptr);
        EXPECT_EQ(forward->GetDestinationBoxAddresses(), c.typed);
        EXPECT_EQ(forward->GetResendStatus(), 1);
      } else {
        EXPECT_EQ(GetBoxForwardStatus(*box), kind == kUserForwarding ? 1 : 0);
        // The text is kept even while forwarding is off, so a user who turns it on later finds the
        // addresses again.
        EXPECT_EQ(GetBoxForwardAddresses(*box), c.typed);
      }
    }
  }
}

// --------------------------------------------------- auto-reply, signature

TEST_F(BoxSheetTest, AutoReplyTemplateIsSplitAndJoined) {
  struct Case {
    std::string stored;
    std::string subject;
    std::string body;
  };
  // The template is split at its first CR LF: "Away\r\nline one\r\nline two" gives the subject
  // "Away" and keeps the second break inside the body. An empty subject is shown as the default
  // one, whether or not a body follows.
  const Case cases[] = {
      {"Away", "Away", ""},
      {"Away\r\nline one\r\nline two", "Away", "line one\r\nline two"},
      {"", Msg(kStrDefaultReplySubject), ""},
      {"\r\nonly a body", Msg(kStrDefaultReplySubject), "only a body"},
  };
  const double id = AddBox(kBoxTypeUser, "nina");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      // The holder lives in its own block, so the box is written and given back before the sheet
      // loads it.
      StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
      box->SetAutoReplyTemplate(c.stored);
      box->SetAutoReplyStatus(1);
      ASSERT_NE(m_store->ReplaceBox(box.get()), 0);
    }
    CUserMBPropertySheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(2);
      EXPECT_EQ(s.Page(2).State(CAutoRepyPage::kFieldEnabled).check, 1);
      EXPECT_EQ(s.Page(2).State(CAutoRepyPage::kFieldSubject).text, c.subject);
      EXPECT_EQ(s.Page(2).State(CAutoRepyPage::kFieldBody).text, c.body);
    });
  }
  // Saving joins subject and body; an empty subject is stored empty.
  struct Save {
    std::string subject;
    std::string body;
    std::string stored;
  };
  // The join is the reverse of the split: subject, CR LF, body. An empty subject with body "x" is
  // stored as "\r\nx", so the default subject is a matter of display and is not written in its
  // place.
  const Save saves[] = {{"Gone", "Back on Monday\r\nBye", "Gone\r\nBack on Monday\r\nBye"}, {"", "x", "\r\nx"}};
  for (const Save& c : saves) {
    CUserMBPropertySheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(2);
      s.Page(2).OnUserText(CAutoRepyPage::kFieldSubject, c.subject);
      s.Page(2).OnUserText(CAutoRepyPage::kFieldBody, c.body);
      s.OnOK();
      EXPECT_TRUE(s.IsEnded());
    });
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    EXPECT_EQ(box->GetAutoReplyTemplate(), c.stored);
  }
  // A subject of 81 characters is refused.
  CUserMBPropertySheet sheet;
  Run(sheet, id, [&](CPropertySheetModel& s) {
    s.SetActivePage(2);
    // One character more than the 80 that a subject may have.
    s.Page(2).OnUserText(CAutoRepyPage::kFieldSubject, std::string(81, 's'));
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
  });
}

// A sheet with the signature page alone, as the list sheet embeds it.
class SignatureSheet : public CBoxSheet {
 public:
  // The constructor's body runs after the members are built, so the page is complete when it is
  // added.
  SignatureSheet() : CBoxSheet(kStrUserSheet, kBoxTypeUser) { AddPage(signature); }
  CAutoSigPage signature;
};

TEST_F(BoxSheetTest, SignatureStatusAndLineEnds) {
  struct Case {
    int stored;
    int checked;  // field checked on opening, 0: none
  };
  // The buttons do not follow the numbers: status 1 belongs to the third button and status 2 to
  // the second. Status 7 has no button, so the sheet must open with none checked.
  const Case cases[] = {{0, CAutoSigPage::kFieldNone},
                        {1, CAutoSigPage::kFieldThird},
                        {2, CAutoSigPage::kFieldSecond},
                        {7, 0}};
  const double id = AddBox(kBoxTypeUser, "olga");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
      box->SetSignatureStatus(c.stored);
      box->SetSignatureTemplate("--\nOlga\n");
      ASSERT_NE(m_store->ReplaceBox(box.get()), 0);
    }
    SignatureSheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      auto& page = s.Page(0);
      for (int f : {CAutoSigPage::kFieldNone, CAutoSigPage::kFieldSecond, CAutoSigPage::kFieldThird})
        EXPECT_EQ(page.State(f).check, f == c.checked ? 1 : 0) << f;
      // The stored text has bare LF line ends, while the edit field needs CR LF.
      EXPECT_EQ(page.State(CAutoSigPage::kFieldText).text, "--\r\nOlga\r\n");
      // Filling the fields on opening must not count as an edit, or merely looking at the page and
      // pressing OK would rewrite the box.
      EXPECT_FALSE(page.IsModified());
      // Only the text is edited. The page has a reason to write the box, while the status has none
      // to change, not even the 7 that no button stands for.
      page.OnUserText(CAutoSigPage::kFieldText, "--\r\nOlga K.\r\n");
      s.OnOK();
    });
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    EXPECT_EQ(box->GetSignatureStatus(), c.stored);  // no click: unchanged
    // The CR LF pairs must be turned back into LF on the way to the store; otherwise the text
    // would gain carriage returns with a save.
    EXPECT_EQ(box->GetSignatureTemplate(), "--\nOlga K.\n");
  }
  // A click chooses: the second button stores 2, the third 1.
  for (auto [field, status] : {std::pair{int(CAutoSigPage::kFieldSecond), 2}, {int(CAutoSigPage::kFieldThird), 1},
                               {int(CAutoSigPage::kFieldNone), 0}}) {
    SignatureSheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.Page(0).OnUserCheck(field, 1);
      // Marks the page changed by hand, so what is stored does not hang on whether the click
      // itself did so.
      s.Page(0).SetModified();
      s.OnOK();
    });
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    // The last status stored above was 7, and the clicks then ask for 2, 1 and 0 in turn. Each
    // expected value differs from the one before it, so a save that did nothing would show.
    EXPECT_EQ(box->GetSignatureStatus(), status);
  }
}

// ------------------------------------------------------------------ group

TEST_F(BoxSheetTest, GroupMembersKeepTheirOrder) {
  // Only the ids of u1, u3 and u5 are kept, as these become members; u2 and u4 stay out, so the
  // chosen boxes are not simply the whole list.
  const double b1 = AddBox(kBoxTypeUser, "u1");
  AddBox(kBoxTypeUser, "u2");
  const double b3 = AddBox(kBoxTypeUser, "u3");
  AddBox(kBoxTypeUser, "u4");
  const double b5 = AddBox(kBoxTypeUser, "u5", "beta.test");
  CGroupPropertySheet sheet;
  std::vector<std::string> available;
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "team");
                  s.SetActivePage(1);
                  auto& page = static_cast<CGroupMembersPage&>(s.Page(1));
                  // A new group: every listed box is available, none a member.
                  EXPECT_TRUE(page.m_members.empty());
                  for (const auto& row : page.m_available) available.push_back(row.text);
                  // The rows are looked up by their text, so the test does not assume where the
                  // boxes stand among the others on offer.
                  std::vector<int> chosen;
                  for (size_t i = 0; i < page.m_available.size(); ++i) {
                    const std::string& text = page.m_available[i].text;
                    if (text == "u1@alpha.test" || text == "u3@alpha.test" || text == "u5@beta.test")
                      chosen.push_back(int(i));
                  }
                  // The three entries are used by index just below, so a shorter list must end the
                  // step here. An ASSERT inside a lambda returns from the lambda only, and the
                  // rest of the test still runs.
                  ASSERT_EQ(chosen.size(), 3u);
                  // The selection is passed in the order third, first, second. The members must
                  // nevertheless come out as u1, u3, u5, which shows that the order of the list
                  // counts and not the order of the clicks.
                  page.OnUserSelections(CGroupMembersPage::kFieldAvailable, {chosen[2], chosen[0], chosen[1]});
                  page.OnUserClick(CGroupMembersPage::kFieldAdd);
                  ASSERT_EQ(page.State(CGroupMembersPage::kFieldMembers).rows.size(), 3u);
                  EXPECT_EQ(page.State(CGroupMembersPage::kFieldMembers).rows[0][0], "u1@alpha.test");
                  EXPECT_EQ(page.State(CGroupMembersPage::kFieldMembers).rows[2][0], "u5@beta.test");
                  s.OnOK();
                }),
            kIdOk);
  // System boxes other than the postmaster are not offered.
  EXPECT_EQ(std::count(available.begin(), available.end(), "postmaster@alpha.test"), 1);
  for (const std::string& text : available) EXPECT_EQ(text.find("mailer-daemon"), std::string::npos) << text;
  StoreHold<CMessageBox> box = Find("team");
  auto* group = dynamic_cast<CGroupMessageBox*>(box.get());
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->GetCountMembers(), 3);
  // Reading by index shows that the order seen on the page was stored as well, with u5 from the
  // other domain in last place.
  EXPECT_EQ(group->GetMemberID(0), b1);
  EXPECT_EQ(group->GetMemberID(1), b3);
  EXPECT_EQ(group->GetMemberID(2), b5);
  // Reopened: the members, and the group itself nowhere; all removed, the
  // group is stored without members.
  CGroupPropertySheet again;
  Run(again, box->GetID(), [&](CPropertySheetModel& s) {
    s.SetActivePage(1);
    auto& page = static_cast<CGroupMembersPage&>(s.Page(1));
    EXPECT_EQ(page.m_members.size(), 3u);
    for (const auto& row : page.m_available) EXPECT_NE(row.text, "team@alpha.test");
    // Removes all three rows in one click. A removal that worked upwards by index without allowing
    // for the rows that shift would leave some behind.
    page.OnUserSelections(CGroupMembersPage::kFieldMembers, {0, 1, 2});
    page.OnUserClick(CGroupMembersPage::kFieldRemove);
    s.OnOK();
  });
  StoreHold<CMessageBox> emptied = Find("team");
  // Zero members must be written like any other list; if an empty list were skipped on saving, the
  // old three would still be here.
  EXPECT_EQ(dynamic_cast<CGroupMessageBox*>(emptied.get())->GetCountMembers(), 0);
}

TEST_F(BoxSheetTest, GroupDistributionChecksItsRange) {
  const double id = AddBox(kBoxTypeGroup, "crew");
  struct Case {
    std::string messages;
    int button;
    bool accepted;
    int type;
  };
  // The number may run from 1 to 1000. The first two rows lie just outside that range on either
  // side, and the last two are its ends, each with a different button.
  const Case cases[] = {{"0", CGroupDistributePage::kFieldTypeOne, false, 0},
                        {"1001", CGroupDistributePage::kFieldTypeOne, false, 0},
                        {"1", CGroupDistributePage::kFieldTypeOne, true, 1},
                        {"1000", CGroupDistributePage::kFieldTypeZero, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages);
    CGroupPropertySheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(2);
      // A stored number 0 shows as 1.
      if (&c == &cases[0]) {
        // Asked in the first row only, because the accepted rows further down store 1 and then
        // 1000 in the same box.
        EXPECT_EQ(s.Page(2).State(CGroupDistributePage::kFieldMessages).text, "1");
      }
      s.Page(2).OnUserCheck(c.button, 1);
      s.Page(2).OnUserText(CGroupDistributePage::kFieldMessages, c.messages);
      s.OnOK();
      EXPECT_EQ(s.IsEnded(), c.accepted);
    });
    if (!c.accepted) continue;
    StoreHold<CMessageBox> box = Find("crew");
    auto* group = dynamic_cast<CGroupMessageBox*>(box.get());
    // Each button stores its own type: kFieldTypeOne gives 1 and kFieldTypeZero gives 0.
    EXPECT_EQ(group->GetDistributionType(), c.type);
    EXPECT_EQ(group->GetDistributionMsgs(), std::stoi(c.messages));
  }
}

// ------------------------------------------------------------------ relay

TEST_F(BoxSheetTest, NewRelayBoxIsNamedAfterItsDomainAndStartsAsPeer) {
  CRelayPropertySheet sheet;
  // Must be set before the sheet runs, because a new relay box takes its name and comment from the
  // preselected domain.
  sheet.SetDefaultDomain("beta.test");
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  EXPECT_EQ(s.Page(0).State(CGeneralBoxPage::kFieldBoxName).text, "beta.test");
                  EXPECT_EQ(s.Page(0).State(CGeneralBoxPage::kFieldComment).text, "beta.test");
                  EXPECT_EQ(s.Page(0).State(CGeneralBoxPage::kFieldDomain).selection, 1);
                  s.SetActivePage(2);  // peer mode: only ATRN and ETRN
                  auto& when = s.Page(2);
                  EXPECT_TRUE(when.State(CRelayWhenPropertyPage::kFieldAtrn).enabled);
                  EXPECT_TRUE(when.State(CRelayWhenPropertyPage::kFieldEtrn).enabled);
                  // These fields apply to a relay that connects out to a server. A peer collects
                  // its mail itself, so they must be disabled although nobody has touched the page
                  // that sets the mode.
                  for (int id : {CRelayWhenPropertyPage::kFieldEveryMinute, CRelayWhenPropertyPage::kFieldOldest,
                                 CRelayWhenPropertyPage::kFieldOutbound, CRelayWhenPropertyPage::kFieldPriority,
                                 CRelayWhenPropertyPage::kFieldConnect, CRelayWhenPropertyPage::kFieldPriorityList})
                    EXPECT_FALSE(when.State(id).enabled) << id;
                  s.SetActivePage(0);
                  s.OnOK();
                }),
            kIdOk);
  // The name and the domain are the same text here, since the box was named after its domain.
  StoreHold<CMessageBox> box = Find("beta.test", "beta.test");
  auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
  ASSERT_NE(relay, nullptr);
  // Page 1 was never opened and page 2 was only looked at, so these are the starting values of a
  // new relay box. They must be stored even when the user confirms the first page alone.
  EXPECT_EQ(relay->GetPeerIPStatus(), 1);
  EXPECT_EQ(relay->GetForceConnectionStatus(), 1);
  EXPECT_EQ(relay->GetATRNStatus(), 1);
}

TEST_F(BoxSheetTest, RelayServersInRowOrderWithTheirPorts) {
  const double id = AddBox(kBoxTypeRelay, "site");
  // Three servers typed through the server dialog.
  struct Typed {
    std::string host, port, user, password;
  };
  // The port with a leading space must be stored as 25. The last password has 31 characters, the
  // longest that the server dialog accepts.
  const Typed typed[] = {{"a.site.test", " 25", "ua", "pa"}, {"b.site.test", "2525", "", ""},
                         {"c.site.test", "587", "uc", std::string(31, 'c')}};
  for (const Typed& t : typed) {
    // Queued before the sheet runs, one step for each click on Add. The step copies its row, so it
    // does not depend on the loop variable when it is called later.
    m_ui.steps.push_back([t](CDialogModel& dialog) {
      dialog.OnUserText(CTransportInfoDlg::kFieldHost, t.host);
      dialog.OnUserText(CTransportInfoDlg::kFieldPort, t.port);
      dialog.OnUserText(CTransportInfoDlg::kFieldUser, t.user);
      dialog.OnUserText(CTransportInfoDlg::kFieldPassword, t.password);
      dialog.OnUserClick(kIdOk);
    });
  }
  CRelayPropertySheet sheet;
  EXPECT_EQ(Run(sheet, id,
                [&](CPropertySheetModel& s) {
                  s.SetActivePage(1);
                  auto& where = s.Page(1);
                  EXPECT_EQ(where.State(CRelayWherePropertyPage::kFieldPeerMode).check, 0);  // stored 0
                  where.OnUserCheck(CRelayWherePropertyPage::kFieldServerMode, 1);
                  EXPECT_FALSE(where.State(CRelayWherePropertyPage::kFieldRanges).enabled);
                  EXPECT_FALSE(where.State(CRelayWherePropertyPage::kFieldUseList).enabled);
                  EXPECT_TRUE(where.State(CRelayWherePropertyPage::kFieldAdd).enabled);
                  s.OnOK();  // server mode without a server
                  EXPECT_FALSE(s.IsEnded());
                  // Each click opens the server dialog and uses up one queued step, so the rows
                  // arrive in the order of the table.
                  for (int i = 0; i < 3; ++i) where.OnUserClick(CRelayWherePropertyPage::kFieldAdd);
                  // The first row does not move up, the last not down.
                  where.OnUserSelections(CRelayWherePropertyPage::kFieldServers, {0});
                  where.OnUserClick(CRelayWherePropertyPage::kFieldUp);
                  where.OnUserSelections(CRelayWherePropertyPage::kFieldServers, {2});
                  where.OnUserClick(CRelayWherePropertyPage::kFieldDown);
                  // Still three rows in their old order, so the moves past either end changed
                  // nothing.
                  ASSERT_EQ(where.State(CRelayWherePropertyPage::kFieldServers).rows.size(), 3u);
                  EXPECT_EQ(where.State(CRelayWherePropertyPage::kFieldServers).rows[0][0], "a.site.test");
                  EXPECT_EQ(where.State(CRelayWherePropertyPage::kFieldServers).rows[2][0], "c.site.test");
                  // The last row moves up and stays chosen.
                  where.OnUserClick(CRelayWherePropertyPage::kFieldUp);
                  // Row 2 went up to row 1, so the list now reads a, c, b. The selection follows
                  // the server and does not stay on the old row number, so a further click would
                  // move the same server again.
                  EXPECT_EQ(where.State(CRelayWherePropertyPage::kFieldServers).selections, std::vector<int>{1});
                  s.SetActivePage(2);
                  auto& when = s.Page(2);
                  EXPECT_TRUE(when.State(CRelayWhenPropertyPage::kFieldEveryMinute).enabled);
                  // The number can be typed only after its tick is set, so its state is checked on
                  // both sides of the tick.
                  EXPECT_FALSE(when.State(CRelayWhenPropertyPage::kFieldEveryMinuteValue).enabled);
                  when.OnUserCheck(CRelayWhenPropertyPage::kFieldEveryMinute, 1);
                  EXPECT_TRUE(when.State(CRelayWhenPropertyPage::kFieldEveryMinuteValue).enabled);
                  when.OnUserText(CRelayWhenPropertyPage::kFieldEveryMinuteValue, "15");
                  when.OnUserCheck(CRelayWhenPropertyPage::kFieldPriority, 1);
                  when.OnUserSelect(CRelayWhenPropertyPage::kFieldPriorityList, 1);
                  when.OnUserCheck(CRelayWhenPropertyPage::kFieldConnect, 1);
                  s.OnOK();
                }),
            kIdOk);
  StoreHold<CMessageBox> box = Find("site");
  auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->GetPeerIPStatus(), 0);
  ASSERT_EQ(relay->GetNumberSMTPServers(), 3);
  struct Stored {
    std::string host, user, password;
    int port;
  };
  // The expected order is that of the rows after the move, with c before b. It would be the order
  // of typing if the page saved its servers without regard to the moves.
  const Stored stored[] = {{"a.site.test", "ua", "pa", 25},
                           {"c.site.test", "uc", std::string(31, 'c'), 587},
                           {"b.site.test", "", "", 2525}};
  for (int i = 0; i < 3; ++i) {
    std::string host, user, password;
    // Starts at -1, which no server in the table uses, so a call that left the port alone would be
    // noticed.
    int port = -1;
    ASSERT_TRUE(relay->GetSMTPServer(i, host, user, password, &port));
    EXPECT_EQ(host, stored[i].host);
    EXPECT_EQ(user, stored[i].user);
    EXPECT_EQ(password, stored[i].password);
    EXPECT_EQ(port, stored[i].port);
  }
  EXPECT_EQ(relay->GetEveryMinuteStatus(), 1);
  EXPECT_EQ(relay->GetEveryMinuteValue(), 15);
  EXPECT_EQ(relay->GetPriorityStatus(), 1);
  // The list's row 1 was chosen above and 6 is stored: the store keeps the priority that the entry
  // stands for, not its row.
  EXPECT_EQ(relay->GetPriorityValue(), 6);
  // The connect field was ticked above and 0 is the value that must be stored, so a change here
  // must not assume that tick and status are equal.
  EXPECT_EQ(relay->GetForceConnectionStatus(), 0);
  // The server list holds passwords: only its owner reads it.
  const auto permissions = std::filesystem::status(relay->GetServersPath()).permissions();
  // The mask takes in all permission bits, so this is an exact match: read and write for the
  // owner, nothing for group or others.
  EXPECT_EQ(permissions & std::filesystem::perms::mask, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(BoxSheetTest, RelayPeersNeedRangesAndATrigger) {
  const double id = AddBox(kBoxTypeRelay, "peer");
  {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    // Stored before the sheet opens, so the page loads as a peer and no click on the mode is
    // needed.
    dynamic_cast<CRelayMessageBox*>(box.get())->SetPeerIPStatus(1);
    ASSERT_NE(m_store->ReplaceBox(box.get()), 0);
  }
  // The queued steps are used in order: this one acts on the dialog with the list of ranges, the
  // next on the dialog for one range that Add opens, and the third confirms the list.
  m_ui.steps.push_back([](CDialogModel& ranges) {
    ranges.OnUserClick(kFieldAdd);  // the range dialog follows
  });
  m_ui.steps.push_back([](CDialogModel& range) {
    range.OnUserText(kFieldText1, "192.0.2.1");
    range.OnUserText(kFieldText2, "192.0.2.9");
    range.OnUserClick(kIdOk);
  });
  m_ui.steps.push_back([](CDialogModel& ranges) { ranges.OnUserClick(kIdOk); });
  CRelayPropertySheet sheet;
  Run(sheet, id, [&](CPropertySheetModel& s) {
    s.SetActivePage(1);
    auto& where = s.Page(1);
    // The ranges can be edited only while the list is in use, so the button starts disabled and
    // follows the tick below.
    EXPECT_FALSE(where.State(CRelayWherePropertyPage::kFieldRanges).enabled);
    where.OnUserCheck(CRelayWherePropertyPage::kFieldUseList, 1);
    EXPECT_TRUE(where.State(CRelayWherePropertyPage::kFieldRanges).enabled);
    s.OnOK();  // no range
    EXPECT_FALSE(s.IsEnded());
    // The focus goes to the button that mends the refusal, and the click that follows it opens the
    // dialog for which the steps were queued.
    EXPECT_EQ(where.FocusField(), CRelayWherePropertyPage::kFieldRanges);
    where.OnUserClick(CRelayWherePropertyPage::kFieldRanges);
    s.SetActivePage(2);
    s.Page(2).OnUserCheck(CRelayWhenPropertyPage::kFieldAtrn, 0);
    s.OnOK();  // a peer without ATRN or ETRN
    EXPECT_FALSE(s.IsEnded());
    // ETRN alone is enough: a peer needs one of the two triggers, not both.
    s.Page(2).OnUserCheck(CRelayWhenPropertyPage::kFieldEtrn, 1);
    s.OnOK();
    EXPECT_TRUE(s.IsEnded());
  });
  ASSERT_GE(m_ui.messages.size(), 2u);
  // The messages come in the order of the two refused OKs, first the missing range and then the
  // missing trigger.
  EXPECT_EQ(m_ui.messages[0], Msg(kStrNoPeerRanges));
  EXPECT_EQ(m_ui.messages[1], Msg(kStrNoAtrnEtrn));
  StoreHold<CMessageBox> box = Find("peer");
  auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
  ASSERT_EQ(relay->GetNumberOkPeerIP(), 1);
  std::string low, high;
  relay->GetOkPeerIPRange(0, low, high);
  EXPECT_EQ(low, "192.0.2.1");
  EXPECT_EQ(high, "192.0.2.9");
  EXPECT_EQ(relay->GetIPListStatus(), 1);
  EXPECT_EQ(relay->GetETRNStatus(), 1);
}

TEST_F(BoxSheetTest, ServerDialogRefusesWhatTheStoreWouldCut) {
  struct Case {
    std::string host, user, password;
    bool accepted;
    std::string port = "25";
  };
  // The longest password accepted has 31 characters, and each of the next three rows holds a text
  // that just reaches a refused length: 32 for the password, 64 for the user, 128 for the host.
  // The rest vary the port, which must be a whole number from 1 to 65535 with nothing behind it.
  const Case cases[] = {{"h.test", "u", std::string(31, 'p'), true},
                        {"h.test", "u", std::string(32, 'p'), false},
                        {"h.test", std::string(64, 'u'), "p", false},
                        {std::string(128, 'h'), "u", "p", false},
                        {"", "u", "p", false},
                        {"h.test", "u", "p", true, "65535"},
                        {"h.test", "u", "p", false, "70000"},  // once shown as typed and stored as 65535
                        {"h.test", "u", "p", false, "0"},
                        {"h.test", "u", "p", false, ""},
                        {"h.test", "u", "p", false, "25abc"},
                        {"h.test", "u", "p", false, "smtp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // The dialog is set up and clicked directly, without a modal run, so whether it has ended
    // shows whether OK was accepted.
    CTransportInfoDlg dialog;
    dialog.SetContext(&m_context);
    dialog.Initialise();
    EXPECT_EQ(dialog.State(CTransportInfoDlg::kFieldPort).text, "25");
    dialog.OnUserText(CTransportInfoDlg::kFieldHost, c.host);
    dialog.OnUserText(CTransportInfoDlg::kFieldPort, c.port);
    dialog.OnUserText(CTransportInfoDlg::kFieldUser, c.user);
    dialog.OnUserText(CTransportInfoDlg::kFieldPassword, c.password);
    dialog.OnUserClick(kIdOk);
    EXPECT_EQ(dialog.IsEnded(), c.accepted) << c.host.size() << " " << c.user.size() << " " << c.password.size();
    if (c.accepted) {
      EXPECT_EQ(dialog.m_port, c.port);
    } else if (!c.host.empty() && c.host.size() < 128 && c.user.size() < 64 && c.password.size() < 32) {
      // Reached only when host, user and password are all within their limits, so the port is the
      // one field left to blame and must have the focus.
      EXPECT_EQ(dialog.FocusField(), CTransportInfoDlg::kFieldPort);
    }
  }
  // LeadingNumber reads the digits at the start and gives 0 when there are none. "25abc" is 25 for
  // it, so the dialog cannot rely on it alone to refuse such a port.
  EXPECT_EQ(LeadingNumber("25abc"), 25);
  EXPECT_EQ(LeadingNumber(""), 0);
  EXPECT_EQ(LeadingNumber("x25"), 0);
}

TEST(BoxStrings, NoIdIsGivenTwice) {
  // Messages are looked up by their id, so two strings under one id could show the wrong text.
  // Comparing with an empty list makes a failure print the ids concerned.
  EXPECT_EQ(platform::DuplicateStringResourceIds(), std::vector<unsigned>{});
}

// ------------------------------------------------------ smart-host sheet

class SmartHostSheetTest : public BoxSheetTest {
 protected:
  void SetUp() override {
    BoxSheetTest::SetUp();
    // The test adds no such box: it is made together with its domain. Checking its type here keeps
    // a change in that set-up from appearing as a failure of the sheet.
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox("smarthost", "alpha.test"));
    ASSERT_TRUE(box);
    ASSERT_EQ(box->GetType(), kBoxTypeSmartHost);
    m_boxId = box->GetID();
  }
  // The stored box's first server and its relay settings.
  struct Stored {
    std::string host, user, password;
    int port = 0;
    int count = 0, outbound = 0, outboundValue = 0, force = 0;
  };
  Stored Read() {
    // Opens a store object of its own for each reading, so the result comes from the store and not
    // from an object that the test or the sheet still holds.
    StoreRootHold store = m_context.OpenStore();
    StoreHold<CMessageBox> box(store.get(), store->FindBox(m_boxId));
    auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
    Stored s;
    // A box that is gone or of another class gives the default values, with a server count of 0.
    if (relay == nullptr) return s;
    s.count = relay->GetNumberSMTPServers();
    relay->GetSMTPServer(0, s.host, s.user, s.password, &s.port);
    s.outbound = relay->GetOutboundStatus();
    s.outboundValue = relay->GetOutboundValue();
    s.force = relay->GetForceConnectionStatus();
    return s;
  }
  double m_boxId = 0;
};

TEST_F(SmartHostSheetTest, TheBoxsPropertiesOpenItsSheetAndOkStoresTheOneServer) {
  {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(m_boxId));
    auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
    ASSERT_NE(relay, nullptr);
    // Set to 1 beforehand so that the 0 expected at the end proves that the sheet wrote it.
    relay->SetForceConnectionStatus(1);
    ASSERT_EQ(relay->AddSMTPServer(0, "old.example", "olduser", "oldpw", 587), 1);
    // The second server is there to be lost: the page edits one server, and the count of 1 checked
    // below shows that the whole list was replaced, not just its first entry.
    ASSERT_EQ(relay->AddSMTPServer(1, "second.example", "", "", 25), 1);
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    ASSERT_NE(m_store->ReplaceBox(domain.get(), relay, true), 0);
  }
  // The step is set directly because RunBoxProperties makes the sheet itself, so there is no sheet
  // here to pass to Run.
  m_ui.sheetStep = [](CPropertySheetModel& s) {
    // The cast to a reference throws if the factory returned another kind of sheet, so this line
    // also checks the choice made for the box's kind.
    auto& page = dynamic_cast<CSmartHostPropertySheet&>(s).m_page;
    EXPECT_EQ(page.State(CSmartHostPage::kHost).text, "old.example");
    EXPECT_EQ(page.State(CSmartHostPage::kPort).text, "587");
    EXPECT_EQ(page.State(CSmartHostPage::kAccount).text, "olduser");
    EXPECT_EQ(page.State(CSmartHostPage::kPassword).text, "oldpw");
    page.OnUserText(CSmartHostPage::kHost, "smtp.provider.example");
    page.OnUserText(CSmartHostPage::kPort, "2525");
    page.OnUserText(CSmartHostPage::kAccount, "me");
    page.OnUserText(CSmartHostPage::kPassword, "pw");
    s.OnOK();
  };
  EXPECT_EQ(RunBoxProperties(m_context, m_boxId), kIdOk);
  const Stored s = Read();
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.host, "smtp.provider.example");
  EXPECT_EQ(s.port, 2525);
  EXPECT_EQ(s.user, "me");
  EXPECT_EQ(s.password, "pw");
  // The step typed only the server's four fields. The sheet itself must turn on the outbound
  // status with the value 1 and clear the forced connection.
  EXPECT_EQ(s.outbound, 1);
  EXPECT_EQ(s.outboundValue, 1);
  EXPECT_EQ(s.force, 0);
}

TEST_F(SmartHostSheetTest, OverLongTextsAndBadPortsAreRefusedNeverCut) {
  // A text of exactly the record's size is already refused for host, account and password. The
  // port rows try the first number past 65535 and digits followed by a letter.
  struct Case {
    int field;
    std::string typed;
  } cases[] = {
      {CSmartHostPage::kHost, std::string(CRelayMessageBox::ServerRecord::kHostSize, 'h')},
      {CSmartHostPage::kAccount, std::string(CRelayMessageBox::ServerRecord::kUserSize, 'u')},
      {CSmartHostPage::kPassword, std::string(CRelayMessageBox::ServerRecord::kPasswordSize, 'p')},
      {CSmartHostPage::kPort, "65536"},
      {CSmartHostPage::kPort, "25x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    CSmartHostPropertySheet sheet;
    sheet.SetContext(&m_context);
    ASSERT_TRUE(sheet.OpenBox(m_boxId));
    // The step refers to the sheet and the case of this round; DoModal runs it before either goes
    // away, and the next round replaces it.
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      // A good host is typed first, so the field under test is the only bad one; in the host row
      // the next line overwrites it.
      sheet.m_page.OnUserText(CSmartHostPage::kHost, "ok.example");
      sheet.m_page.OnUserText(c.field, c.typed);
      s.OnOK();
      EXPECT_FALSE(s.IsEnded());
      EXPECT_EQ(sheet.m_page.FocusField(), c.field);
    };
    EXPECT_EQ(m_context.DoModal(sheet), kIdCancel);
    // The box starts without servers, so a count of 0 shows that not even a shortened entry was
    // written.
    EXPECT_EQ(Read().count, 0);
  }
}

TEST_F(SmartHostSheetTest, ARefusedWriteKeepsTheSheetOpen) {
  CSmartHostPropertySheet sheet;
  sheet.SetContext(&m_context);
  // The box is opened before its domain is deleted, so the sheet holds an object whose place in
  // the store is then gone.
  ASSERT_TRUE(sheet.OpenBox(m_boxId));
  // The domain goes while the sheet is open: the box cannot be written.
  {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    ASSERT_NE(m_store->DeleteDomain(domain.get()), 0);
  }
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    sheet.m_page.OnUserText(CSmartHostPage::kHost, "smtp.example");
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
  };
  EXPECT_EQ(m_context.DoModal(sheet), kIdCancel);
  // Only the presence of a message is checked, not its wording: the user must learn that the
  // settings were not saved.
  EXPECT_FALSE(m_ui.messages.empty());
}

}  // namespace
}  // namespace console_test

// console/pages/shortcut_sheet_test.cpp - the mailing-list shortcut's sheet
// over a real store: what a new shortcut loads and stores, its checks as a
// table of cases (nothing created when refused), an existing shortcut
// loaded and changed, a list that is gone, the store's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console_test_env.h"
#include "console/pages/box_sheet_test_util.h"
#include "console/pages/box_sheet_factory.h"
#include "console/pages/server_resources.h"
#include "console/pages/shortcut_sheet.h"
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

// Plays a user's input on the shortcut sheet over a real store, then reads the store back to see
// what was kept. Run opens the sheet, for a new box when the id is 0 and otherwise for the box
// with that id, and calls the given step while it is open. A step that presses OK successfully
// ends the sheet with kIdOk; one that leaves it open ends in kIdCancel. Stored shortcuts are read
// through StoreHold, which gives the object back to the store when it goes out of scope.
std::string Msg(unsigned id) { return platform::LoadStringResource(id); }

using Page = CMLShortcutPage;

// Seeds one mailing list in each of two domains, so that a test can tell the choice of the list
// from the choice of the shortcut's own domain.
class ShortcutSheetTest : public BoxSheetTestBase {
 protected:
  void SetUp() override {
    BoxSheetTestBase::SetUp();
    AddDomain("beta.test");
    m_team = AddBox(kBoxTypeList, "team", "alpha.test");
    m_club = AddBox(kBoxTypeList, "club", "beta.test");
  }
  // Looks a shortcut up by box name and domain. The hold that comes back is empty both when no
  // such box exists and when the box is of another kind.
  StoreHold<CListShortCutMessageBox> Shortcut(const std::string& name, const std::string& domain = "alpha.test") {
    CMessageBox* box = m_store->FindBox(name, domain);
    auto* shortcut = dynamic_cast<CListShortCutMessageBox*>(box);
    // A box of another kind leaves the cast null, so the hold below would have nothing to release;
    // the found box is given back here instead.
    if (box != nullptr && shortcut == nullptr) m_store->ReleaseStoreObject(box);
    return StoreHold<CListShortCutMessageBox>(m_store.get(), shortcut);
  }
  // A shortcut made by the store: subscribing (join) or leaving.
  double AddShortcut(const std::string& name, const std::string& domainName, bool join, double listId,
                     const std::string& display = std::string()) {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(domainName));
    StoreHold<CMessageBox> box(m_store.get(), domain->NewBox(kBoxTypeListShortcut));
    auto* shortcut = dynamic_cast<CListShortCutMessageBox*>(box.get());
    EXPECT_NE(shortcut, nullptr);
    if (shortcut == nullptr) return 0;
    shortcut->SetBox(name);
    shortcut->SetName(display);
    // The two flags are set as opposites, the same exclusive pair the sheet keeps for its radio
    // buttons.
    shortcut->SetAddToStatus(join ? 1 : 0);
    shortcut->SetRemoveFromStatus(join ? 0 : 1);
    shortcut->SetListBoxID(listId);
    shortcut->SetAutoReplyStatus(1);
    // The first line of the template is what the auto-reply page shows as its subject, here "Bye".
    shortcut->SetAutoReplyTemplate("Bye\r\nYou left.");
    EXPECT_NE(domain->AddBox(shortcut, true), 0);
    return shortcut->GetID();
  }
  // Counts the boxes of one kind over all domains, so a test can show that a refused sheet created
  // nothing.
  int CountBoxes(unsigned kind) {
    int count = 0;
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->GetFirstDomain());
    while (domain) {
      StoreHold<CMessageBox> box(m_store.get(), domain->GetFirstBox(kind));
      while (box) {
        ++count;
        // The next call moves the held object on in place and answers zero at the end, so this
        // break ends the loop; the while condition only covers a domain without such a box.
        if (!domain->GetNextBox(kind, box.get())) break;
      }
      if (!m_store->GetNextDomain(domain.get())) break;
    }
    return count;
  }
  // The entry of a drop-down whose text is the given one (-1: none).
  static int Entry(CDialogModel& page, int field, const std::string& text) {
    const auto& items = page.State(field).items;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == text) return static_cast<int>(i);
    // Passed on to OnUserSelect, -1 means no selection, so a misspelt entry shows up as a missing
    // list.
    return -1;
  }
  // Text of the selected entry, or an empty string when the selection is -1 or lies outside the
  // items.
  static std::string Chosen(CDialogModel& page, int field) {
    const FieldState& state = page.State(field);
    if (state.selection < 0 || state.selection >= static_cast<int>(state.items.size())) return std::string();
    return state.items[static_cast<size_t>(state.selection)];
  }
  double m_team = 0;
  double m_club = 0;
};

TEST_F(ShortcutSheetTest, TheFactoryGivesKind900ItsSheetWithTheAutoReply) {
  std::unique_ptr<CBoxSheet> sheet = MakeNewBoxSheet(kBoxTypeListShortcut, "beta.test");
  ASSERT_NE(dynamic_cast<CMLShortcutSheet*>(sheet.get()), nullptr);
  EXPECT_EQ(sheet->Kind(), kBoxTypeListShortcut);
  EXPECT_EQ(sheet->PageCount(), 2);
  // The index depends on the order of the AddPage calls in the sheet's constructor: the shortcut
  // page is 0, the auto-reply 1.
  EXPECT_NE(dynamic_cast<CAutoRepyPage*>(&sheet->Page(1)), nullptr);
  EXPECT_EQ(sheet->Caption(), Msg(kStrShortcutSheet));
}

// A new shortcut: the domain preset (letter case aside, else the first),
// no mode and no list chosen, the store's lists offered.
TEST_F(ShortcutSheetTest, ANewShortcutOpensOnThePresetDomainWithNothingChosen) {
  // "BETA.test" matches although its case differs. "beta" is only the start of a name and does not
  // match, so like "gone.test" and the empty preset it falls back to the first domain, alpha.test.
  struct Case {
    const char* preset;
    const char* shown;
  } const cases[] = {{"BETA.test", "beta.test"}, {"alpha.test", "alpha.test"}, {"gone.test", "alpha.test"},
                     {"", "alpha.test"}, {"beta", "alpha.test"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    CMLShortcutSheet sheet;
    sheet.SetDefaultDomain(c.preset);
    Run(sheet, 0, [&](CPropertySheetModel& s) {
      auto& page = s.Page(0);
      EXPECT_EQ(Chosen(page, Page::kFieldDomain), c.shown);
      EXPECT_EQ(page.State(Page::kFieldSubscribe).check, 0);
      EXPECT_EQ(page.State(Page::kFieldLeave).check, 0);
      // A new shortcut's list id is 0, which matches no list, so the combo must stay without a
      // selection rather than offer the first entry.
      EXPECT_EQ(page.State(Page::kFieldList).selection, -1);
      // Lists of both domains are offered whatever the preset is, since a shortcut may work on a
      // list of another domain.
      EXPECT_EQ(page.State(Page::kFieldList).items, (std::vector<std::string>{"team@alpha.test", "club@beta.test"}));
    });
  }
}

// What a new shortcut's first page takes: a table of the choices and what
// the store then holds (or the message and nothing created).
TEST_F(ShortcutSheetTest, ANewShortcutIsStoredOnlyWhenItsChoicesAreComplete) {
  // Each row is one run of the sheet. In the row "nothing" both the mode and the list are missing;
  // the page looks at the list first when it sets the focus, so kFieldList is expected there.
  struct Case {
    const char* name;
    int mode;          // 0 none, 1 subscribe, 2 leave, 3 subscribe then leave
    const char* list;  // the list entry chosen (null: none)
    unsigned message;  // 0: stored
    int focus;
  } const cases[] = {
      {"Join-Team ", 1, "team@alpha.test", 0, 0},
      {"leave-club", 2, "club@beta.test", 0, 0},
      {"changed", 3, "team@alpha.test", 0, 0},
      {"nomode", 0, "team@alpha.test", kStrShortcutIncomplete, Page::kFieldSubscribe},
      {"nolist", 1, nullptr, kStrShortcutIncomplete, Page::kFieldList},
      {"nothing", 0, nullptr, kStrShortcutIncomplete, Page::kFieldList},
      {"a b", 1, "team@alpha.test", kStrShortcutNameInvalid, Page::kFieldBoxName},
      {"", 1, "team@alpha.test", kStrShortcutNameInvalid, Page::kFieldBoxName},
      {"ann", 1, "team@alpha.test", kStrShortcutNotAdded, Page::kFieldBoxName},  // the domain has "ann"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The messages gather in one list for the whole test, and a refused case expects exactly one
    // of its own.
    m_ui.messages.clear();
    // Taken anew for each row because the earlier rows have stored shortcuts: the first refused
    // row, "nomode", starts with three.
    const int before = CountBoxes(kBoxTypeListShortcut);
    CMLShortcutSheet sheet;
    sheet.SetDefaultDomain("alpha.test");
    const int result = Run(sheet, 0, [&](CPropertySheetModel& s) {
      auto& page = s.Page(0);
      page.OnUserText(Page::kFieldBoxName, c.name);
      page.OnUserText(Page::kFieldComment, "The team's shortcut");
      if (c.mode == 1 || c.mode == 3) page.OnUserCheck(Page::kFieldSubscribe, 1);
      // Mode 3 checks both buttons in turn; the second check must clear the first, so the record
      // ends up as leaving only.
      if (c.mode == 2 || c.mode == 3) page.OnUserCheck(Page::kFieldLeave, 1);
      if (c.list != nullptr) page.OnUserSelect(Page::kFieldList, Entry(page, Page::kFieldList, c.list));
      s.OnOK();
      if (c.message != 0) {
        EXPECT_FALSE(s.IsEnded());
        EXPECT_EQ(page.FocusField(), c.focus);
        // After a refusal the sheet may hold no half-made box, also in the "ann" row, where the
        // store itself turned the new box down.
        EXPECT_EQ(static_cast<CBoxSheet&>(s).Box(), nullptr);
      }
    });
    if (c.message != 0) {
      // The step returned with the sheet still open, which Run reports as a cancel.
      EXPECT_EQ(result, kIdCancel);
      ASSERT_EQ(m_ui.messages.size(), 1u);
      EXPECT_EQ(m_ui.messages[0], Msg(c.message));
      EXPECT_EQ(CountBoxes(kBoxTypeListShortcut), before);
      continue;
    }
    EXPECT_EQ(result, kIdOk);
    EXPECT_TRUE(m_ui.messages.empty());
    std::string stored = c.name;
    while (stored.back() == ' ') stored.pop_back();
    // The expected name is the typed one without trailing blanks and in lower case: "Join-Team "
    // is looked up as "join-team".
    for (char& ch : stored) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    StoreHold<CListShortCutMessageBox> shortcut = Shortcut(stored);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->GetType(), kBoxTypeListShortcut);
    EXPECT_EQ(shortcut->GetName(), "The team's shortcut");
    EXPECT_EQ(shortcut->GetAddToStatus(), c.mode == 1 ? 1 : 0);
    EXPECT_EQ(shortcut->GetRemoveFromStatus(), c.mode == 1 ? 0 : 1);
    EXPECT_EQ(shortcut->GetListBoxID(), std::string(c.list) == "club@beta.test" ? m_club : m_team);
    // The record as stored: its size, the two flags, the list's id.
    const unsigned char* data = shortcut->GetData();
    // The size is put together from single bytes, lowest first, so the check does not depend on
    // the machine's byte order.
    EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24, 20);
    double listId = 0;
    // The id follows the size and two flags of 4 bytes each, at offset 12, and its 8 bytes fill
    // the record to 20. It is copied out because that offset need not be aligned for a double.
    std::memcpy(&listId, data + 12, sizeof listId);
    EXPECT_EQ(listId, shortcut->GetListBoxID());
    EXPECT_EQ(sheet.CreatedBoxId(), shortcut->GetID());
  }
}

TEST_F(ShortcutSheetTest, AnExistingShortcutLoadsItsRecordAndTakesChanges) {
  const double id = AddShortcut("off", "beta.test", false, m_club, "Leave the club");
  CMLShortcutSheet sheet;
  EXPECT_EQ(Run(sheet, id,
                [&](CPropertySheetModel& s) {
                  auto& page = s.Page(0);
                  EXPECT_EQ(Chosen(page, Page::kFieldDomain), "beta.test");
                  EXPECT_EQ(page.State(Page::kFieldBoxName).text, "off");
                  EXPECT_EQ(page.State(Page::kFieldComment).text, "Leave the club");
                  EXPECT_EQ(page.State(Page::kFieldSubscribe).check, 0);
                  EXPECT_EQ(page.State(Page::kFieldLeave).check, 1);
                  EXPECT_EQ(Chosen(page, Page::kFieldList), "club@beta.test");
                  // The auto-reply page is activated before its fields are read, and the first
                  // page again before it is edited.
                  s.SetActivePage(1);
                  EXPECT_EQ(s.Page(1).State(CAutoRepyPage::kFieldSubject).text, "Bye");
                  s.SetActivePage(0);
                  page.OnUserCheck(Page::kFieldSubscribe, 1);
                  EXPECT_EQ(page.State(Page::kFieldLeave).check, 0);
                  page.OnUserSelect(Page::kFieldList, Entry(page, Page::kFieldList, "team@alpha.test"));
                  page.OnUserText(Page::kFieldComment, "Join the team");
                  s.OnOK();
                }),
            kIdOk);
  // Nothing was created: the existing box was replaced and keeps its id, so the sheet reports 0.
  EXPECT_EQ(sheet.CreatedBoxId(), 0.0);
  StoreHold<CListShortCutMessageBox> shortcut = Shortcut("off", "beta.test");
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->GetID(), id);
  EXPECT_EQ(shortcut->GetName(), "Join the team");
  EXPECT_EQ(shortcut->GetAddToStatus(), 1);
  EXPECT_EQ(shortcut->GetRemoveFromStatus(), 0);
  EXPECT_EQ(shortcut->GetListBoxID(), m_team);
  // The auto-reply page was opened but not edited, so the template must come back from OK
  // unchanged.
  EXPECT_EQ(shortcut->GetAutoReplyTemplate(), "Bye\r\nYou left.");
  // The properties of the box open the same sheet.
  m_ui.sheetStep = [](CPropertySheetModel& s) {
    EXPECT_NE(dynamic_cast<CMLShortcutSheet*>(&s), nullptr);
    EXPECT_EQ(s.Page(0).State(Page::kFieldSubscribe).check, 1);
  };
  // The step above only looks and presses nothing, hence the cancel.
  EXPECT_EQ(RunBoxProperties(m_context, id), kIdCancel);
}

TEST_F(ShortcutSheetTest, AShortcutWhoseListIsGoneWantsAListChosen) {
  const double lost = AddBox(kBoxTypeList, "lost", "alpha.test");
  const double id = AddShortcut("join-lost", "alpha.test", true, lost);
  // The list goes only after the shortcut names it, which leaves a stored id that no list answers
  // to.
  ASSERT_NE(m_store->DeleteBox(lost), 0);
  CMLShortcutSheet sheet;
  EXPECT_EQ(Run(sheet, id,
                [&](CPropertySheetModel& s) {
                  auto& page = s.Page(0);
                  EXPECT_EQ(page.State(Page::kFieldList).selection, -1);
                  // The first OK is refused and gives the one message counted below; the second
                  // succeeds once a list is chosen.
                  s.OnOK();
                  EXPECT_FALSE(s.IsEnded());
                  EXPECT_EQ(page.FocusField(), Page::kFieldList);
                  page.OnUserSelect(Page::kFieldList, Entry(page, Page::kFieldList, "club@beta.test"));
                  s.OnOK();
                }),
            kIdOk);
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrShortcutIncomplete));
  EXPECT_EQ(Shortcut("join-lost")->GetListBoxID(), m_club);
}

TEST_F(ShortcutSheetTest, AReplaceTheStoreRefusesIsSaidAndKeepsTheSheetOpen) {
  const double id = AddShortcut("join", "alpha.test", true, m_team);
  CMLShortcutSheet sheet;
  Run(sheet, id, [&](CPropertySheetModel& s) {
    s.Page(0).OnUserText(Page::kFieldBoxName, "ann");  // the domain has "ann"
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
  });
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrShortcutNotReplaced));
  // The shortcut is still found under its old name, so the refused rename changed nothing in the
  // store.
  EXPECT_TRUE(Shortcut("join"));
}

}  // namespace
}  // namespace console_test

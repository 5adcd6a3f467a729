// console/pages/list_sheet_test.cpp - the mailing list's sheet over a real
// store: the list made and edited, the checks of its pages as tables, its
// own template files, the member page paging through 10,000 members, and
// the import on its worker, stopped when asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "console/console_test_env.h"
#include "console/pages/box_sheet_test_util.h"
#include "console/pages/box_resources.h"
#include "console/pages/list_sheet.h"
#include "console/ui_dispatch.h"
#include "platform/file.h"
#include "platform/string_resources.h"
#include "processing/list_digest.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"

namespace console_test {
namespace {

using namespace console;

// Drives the mailing list's property sheet as a user would and checks what reaches the store. A
// test opens the sheet through Run with a box id (0 for a list not yet made); the callback types,
// clicks and switches pages, and afterwards the list is read back with Find and List. The tests
// share m_store, m_folder and m_ui from the base fixture. m_ui.messages records the messages
// shown, while answers, a chosen file and steps for nested dialogs have to be put into m_ui before
// the sheet asks for them. The import tests build on the same fixture, and the last test checks
// the hours and minutes functions without a store.
std::string Msg(unsigned id) { return platform::LoadStringResource(id); }

class ListSheetTest : public BoxSheetTestBase {
 protected:
  // A list made by the store, with its member table.
  double AddList(const std::string& name) {
    // The name and the member provider are set before AddBox puts the box into the domain, and the
    // id is read after it. That id is what Run and FindBox take to open the list again.
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeList));
    box->SetBox(name);
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, which does not
    // compile in a function returning double.
    EXPECT_NE(dynamic_cast<CListMessageBox*>(box.get())->SetMemberProvider(kMemberStoreTable), 0);
    EXPECT_NE(domain->AddBox(box.get(), false), 0);
    return box->GetID();
  }
  // The pointer is borrowed from the hold, so the hold has to stay in scope as long as the list is
  // used. It is null when the box is not a mailing list.
  CListMessageBox* List(StoreHold<CMessageBox>& box) { return dynamic_cast<CListMessageBox*>(box.get()); }
  long MemberCount(const std::string& name) {
    StoreHold<CMessageBox> box = Find(name);
    StoreHold<CMLMembers> members(m_store.get(), List(box)->GetMemberProvider());
    // -1 stays when the list has no member provider, so a missing member store can be told from an
    // empty one, which gives 0.
    long count = -1;
    if (members) members->GetCount(&count);
    return count;
  }
};

// Indexes for Page() and SetActivePage(). They have to follow the order of the sheet's pages,
// which the sheet class declares in the same order; a page inserted before the members shifts the
// numbers after it.
constexpr int kPageGeneral = 0, kPageOptions = 1, kPageArchive = 2, kPageCommands = 3, kPageDigest = 4,
              kPageTemplates = 5, kPageMembers = 6;

// The sheet is opened with id 0, so nothing exists in the store until OK. The name is typed with a
// capital and a trailing blank, and the list is then found as "friends".
TEST_F(ListSheetTest, NewListIsMadeWithItsMemberStoreAndSettings) {
  CMailingListPropertySheet sheet;
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  auto& page = s.Page(kPageGeneral);
                  page.OnUserText(CMailingListPage::kFieldBoxName, "Friends ");
                  page.OnUserText(CMailingListPage::kFieldComment, "Our friends");
                  page.OnUserText(CMailingListPage::kFieldOwner, "owner@alpha.test");
                  EXPECT_FALSE(page.State(CMailingListPage::kFieldContributors).enabled);
                  // The contributors field is usable only with a moderated choice, so it is
                  // checked on both sides of this click. The second button stands for moderation
                  // type 2, the value expected from the stored list below.
                  page.OnUserCheck(CMailingListPage::kFieldModerationSecond, 1);
                  EXPECT_TRUE(page.State(CMailingListPage::kFieldContributors).enabled);
                  page.OnUserText(CMailingListPage::kFieldContributors, "mod@alpha.test");
                  page.OnUserCheck(CMailingListPage::kFieldSendErrorsYes, 1);
                  page.OnUserText(CMailingListPage::kFieldErrorsTo, "errors@alpha.test");
                  // The commands page is opened after the moderation was changed but before
                  // anything is stored. It therefore has to go by the general page's buttons as
                  // they stand now, since there is no list yet to read the moderation from.
                  s.SetActivePage(kPageCommands);
                  // Moderated: the moderator may be told.
                  EXPECT_TRUE(s.Page(kPageCommands).State(CMLCommandsPage::kFieldNotifyModerator).enabled);
                  s.OnOK();
                }),
            kIdOk);
  StoreHold<CMessageBox> box = Find("friends");
  // Fatal on purpose: the lines below dereference the list, so a missing box must end the test
  // here.
  ASSERT_TRUE(box);
  CListMessageBox* list = List(box);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetName(), "Our friends");
  EXPECT_EQ(list->GetOwnerAddress(), "owner@alpha.test");
  EXPECT_EQ(list->GetModeratedType(), 2);
  EXPECT_EQ(list->GetContributors(), "mod@alpha.test");
  EXPECT_EQ(list->GetSendErrorsToStatus(), 1);
  EXPECT_EQ(list->GetErrorsToAddress(), "errors@alpha.test");
  // No provider was chosen in the test. A list made through the sheet gets the member table by
  // itself, whereas one made directly with NewBox has none until SetMemberProvider is called.
  EXPECT_EQ(list->GetMemberStoreKind(), kMemberStoreTable);
  EXPECT_EQ(MemberCount("friends"), 0);
}

// Each case types one bad entry, presses OK and expects a message with the sheet still open on the
// same page. One list serves the whole table because a refused OK is expected to leave it as it
// was.
TEST_F(ListSheetTest, PageChecksAsATable) {
  const double id = AddList("checks");
  struct Case {
    const char* what;
    int page;
    std::function<void(CPropertyPageModel&)> type;
    unsigned message;  // 0: accepted
  };
  // The returned function is kept in the table and runs long after this call has ended, so field
  // and value are captured by copy; references would dangle.
  const auto text = [](int field, std::string value) {
    return [field, value](CPropertyPageModel& p) { p.OnUserText(field, value); };
  };
  const Case cases[] = {
      {"list password typed differently", kPageCommands,
       [](CPropertyPageModel& p) {
         p.OnUserText(CMLCommandsPage::kFieldPassword, "one");
         p.OnUserText(CMLCommandsPage::kFieldConfirm, "two");
       },
       kStrPasswordsDiffer},
      {"list password over-long", kPageCommands,
       [](CPropertyPageModel& p) {
         // Both fields get the same 33 characters, so the comparison of the two passes and the
         // length is left as the reason to refuse.
         p.OnUserText(CMLCommandsPage::kFieldPassword, std::string(33, 'x'));
         p.OnUserText(CMLCommandsPage::kFieldConfirm, std::string(33, 'x'));
       },
       kStrPasswordTooLong},
      {"posting password over-long", kPageOptions, text(CMLOptionsPage::kFieldPostingPassword, std::string(31, 'p')),
       kStrTooLong},
      {"size not a number", kPageOptions, text(CMLOptionsPage::kFieldMaxSize, "big"), kStrNotADecimal},
      {"digest without a condition", kPageDigest,
       [](CPropertyPageModel& p) {
         p.OnUserCheck(CMLDigestPage::kFieldDigest, 1);
         // Monday is ticked, as day 0 is Sunday. With a day given, the missing condition is the
         // one thing wrong with the digest.
         p.OnUserCheck(CMLDigestPage::kFieldDay0 + 1, 1);
       },
       kStrDigestNoCondition},
      {"digest without a day", kPageDigest,
       [](CPropertyPageModel& p) {
         p.OnUserCheck(CMLDigestPage::kFieldDigest, 1);
         // The reverse of the case above: sending at a time is a valid condition, so the missing
         // day is what remains to be refused.
         p.OnUserCheck(CMLDigestPage::kFieldAtTime, 1);
       },
       kStrDigestNoDay},
      {"digest count 0", kPageDigest,
       [](CPropertyPageModel& p) {
         p.OnUserCheck(CMLDigestPage::kFieldDigest, 1);
         p.OnUserCheck(CMLDigestPage::kFieldOnCount, 1);
         // 0 lies just below the range 1 to 32000, and the next case lies just above it. No day is
         // ticked in either, yet the range message is expected, so a bad count has to win over the
         // missing day.
         p.OnUserText(CMLDigestPage::kFieldCount, "0");
       },
       kStrNumberRange},
      {"digest count 32001", kPageDigest,
       [](CPropertyPageModel& p) {
         p.OnUserCheck(CMLDigestPage::kFieldDigest, 1);
         p.OnUserCheck(CMLDigestPage::kFieldOnCount, 1);
         p.OnUserText(CMLDigestPage::kFieldCount, "32001");
       },
       kStrNumberRange},
      {"digest time not a time", kPageDigest,
       [](CPropertyPageModel& p) {
         p.OnUserCheck(CMLDigestPage::kFieldDigest, 1);
         p.OnUserCheck(CMLDigestPage::kFieldAtTime, 1);
         // 25:00 is refused as a time of day although ParseHoursMinutes takes hours beyond 23,
         // such as 48:00 for a span. The page needs its own upper bound for this field.
         p.OnUserText(CMLDigestPage::kFieldTime, "25:00");
       },
       kStrNotATime},
      {"archive without a server", kPageArchive,
       [](CPropertyPageModel& p) { p.OnUserCheck(CMLOptions2Page::kFieldAddToServer, 1); }, kStrChooseServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so that the last message looked at below cannot be one left by the
    // case before.
    m_ui.messages.clear();
    CMailingListPropertySheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(c.page);
      c.type(s.Page(c.page));
      s.OnOK();
      EXPECT_FALSE(s.IsEnded());
      EXPECT_EQ(s.ActiveIndex(), c.page);
    });
    ASSERT_FALSE(m_ui.messages.empty());
    // Two of the messages carry numbers and have to be formatted the way the page does it: the
    // range with 1 and 32000, the over-long text with its limit of 30. The others are compared as
    // they are in the resources.
    const std::string expected = c.message == kStrNumberRange
                                     ? platform::FormatStringResource(kStrNumberRange, {1, 32000})
                                 : c.message == kStrTooLong ? platform::FormatStringResource(kStrTooLong, {30})
                                                            : Msg(c.message);
    EXPECT_EQ(m_ui.messages.back(), expected);
  }
}

TEST_F(ListSheetTest, OptionsDigestAndArchiveAreStored) {
  const double id = AddList("stored");
  double server = 0;
  {
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    // The information server has to be in the domain before the sheet opens, or the archive page's
    // combo would have no row to select. It is the one server this test makes, so it is expected
    // at row 0.
    StoreHold<CMessageBox> info(m_store.get(), m_store->NewBox(kBoxTypeInfoServer));
    info->SetBox("archive");
    ASSERT_NE(domain->AddBox(info.get(), false), 0);
    server = info->GetID();
  }
  CMailingListPropertySheet sheet;
  EXPECT_EQ(Run(sheet, id,
                [&](CPropertySheetModel& s) {
                  s.SetActivePage(kPageOptions);
                  auto& options = s.Page(kPageOptions);
                  options.OnUserText(CMLOptionsPage::kFieldMaxSize, "1.5");
                  options.OnUserCheck(CMLOptionsPage::kFieldRejectOnSize, 1);
                  options.OnUserCheck(CMLOptionsPage::kFieldSubjectTag, 1);
                  // 30 characters is the longest posting password accepted; the table of checks
                  // above has 31 refused.
                  options.OnUserText(CMLOptionsPage::kFieldPostingPassword, std::string(30, 'p'));
                  options.OnUserSelect(CMLOptionsPage::kFieldAttachments, 2);
                  s.SetActivePage(kPageDigest);
                  auto& digest = s.Page(kPageDigest);
                  // The digest fields open in two steps: the digest switch enables the conditions,
                  // and the count stays disabled until its own condition is ticked as well.
                  EXPECT_FALSE(digest.State(CMLDigestPage::kFieldOnCount).enabled);
                  digest.OnUserCheck(CMLDigestPage::kFieldDigest, 1);
                  EXPECT_TRUE(digest.State(CMLDigestPage::kFieldOnCount).enabled);
                  EXPECT_FALSE(digest.State(CMLDigestPage::kFieldCount).enabled);
                  digest.OnUserCheck(CMLDigestPage::kFieldOnCount, 1);
                  digest.OnUserText(CMLDigestPage::kFieldCount, "50");
                  digest.OnUserCheck(CMLDigestPage::kFieldAtTime, 1);
                  digest.OnUserText(CMLDigestPage::kFieldTime, "18:30");
                  digest.OnUserClick(CMLDigestPage::kFieldAllDays);  // every day
                  // Opened after the digest was switched on but before OK, so the archive page has
                  // to take the switch from the digest page; the stored list still has the digest
                  // off.
                  s.SetActivePage(kPageArchive);
                  auto& archive = s.Page(kPageArchive);
                  // The digest is on: the digest button can be chosen.
                  EXPECT_TRUE(archive.State(CMLOptions2Page::kFieldDigest).enabled);
                  archive.OnUserCheck(CMLOptions2Page::kFieldAddToServer, 1);
                  archive.OnUserSelect(CMLOptions2Page::kFieldServer, 0);
                  archive.OnUserCheck(CMLOptions2Page::kFieldDigest, 1);
                  s.OnOK();
                }),
            kIdOk);
  StoreHold<CMessageBox> box = Find("stored");
  CListMessageBox* list = List(box);
  // The field is in megabytes and the list holds kilobytes: 1.5 * 1024 = 1536.
  EXPECT_EQ(list->GetRejectMsgSize(), 1536);
  EXPECT_EQ(list->GetRejectMsgOnSizeStatus(), 1);
  EXPECT_EQ(list->GetAddListNameToSubjectStatus(), 1);
  EXPECT_EQ(list->GetPostingPassword(), std::string(30, 'p'));
  EXPECT_EQ(list->GetAttachmentMode(), 2);
  EXPECT_EQ(list->GetDigestsStatus(), 1);
  EXPECT_EQ(list->GetSendOnNumberStatus(), 1);
  EXPECT_EQ(list->GetNumberDigestMessages(), 50);
  EXPECT_EQ(list->GetSendAtTimeStatus(), 1);
  // The time is kept as a fraction of a day: 18:30 is 1110 minutes, and 1110 / 1440 is about
  // 0.7708. It is compared with a tolerance because that fraction has no exact binary form.
  EXPECT_NEAR(list->GetDigestTimeOfDay(), (18 * 60 + 30) / 1440.0, 1e-9);
  for (int day = 0; day < 7; ++day) EXPECT_EQ(list->GetDigestDayStatus(day), 1) << day;
  EXPECT_EQ(list->GetAddToInfoServerStatus(), 1);
  EXPECT_EQ(list->GetInfoServerID(), server);
  // The digest is button 1 on the page but is stored as type 0, and each message is button 0
  // stored as 1. Mixing up button and stored value would swap the two choices.
  EXPECT_EQ(list->GetAddToInfoServerType(), 0);
  // Reopened, the pages show what was stored.
  CMailingListPropertySheet again;
  // Checks the way back: 1536 has to be shown as 1.5 and the fraction of a day as 18:30, or an OK
  // without changes would store different values.
  Run(again, id, [&](CPropertySheetModel& s) {
    s.SetActivePage(kPageOptions);
    EXPECT_EQ(s.Page(kPageOptions).State(CMLOptionsPage::kFieldMaxSize).text, "1.5");
    s.SetActivePage(kPageDigest);
    EXPECT_EQ(s.Page(kPageDigest).State(CMLDigestPage::kFieldTime).text, "18:30");
    EXPECT_EQ(s.Page(kPageDigest).State(CMLDigestPage::kFieldCount).text, "50");
  });
}

TEST_F(ListSheetTest, DigestTemplatesGoToTheListsOwnFiles) {
  const double id = AddList("digests");
  std::string boxFile;
  {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    boxFile = box->GetBoxIDAsStr();
  }
  // A list's own templates lie in the store's root folder, named after the box id: P for the
  // preamble, D for the entry.
  const std::string preamble = m_folder.Root() + "/P" + boxFile + ".tpl";
  const std::string entry = m_folder.Root() + "/D" + boxFile + ".tpl";
  // Read in binary so that the line ends are compared as they lie on disk. A file that does not
  // open reads as an empty text.
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The page shows what the server would use (here, with no templates
  // beside the program, the built-in texts); OK with nothing changed
  // writes nothing, and an empty file of an earlier version counts as none.
  ASSERT_FALSE(std::filesystem::exists(MakeServerFilePath("PDIGEST.tpl")));
  ASSERT_FALSE(std::filesystem::exists(MakeServerFilePath("DDIGEST.tpl")));
  std::ofstream(entry, std::ios::binary).close();
  CMailingListPropertySheet look;
  EXPECT_EQ(Run(look, id,
                [&](CPropertySheetModel& s) {
                  s.SetActivePage(kPageTemplates);
                  EXPECT_EQ(s.Page(kPageTemplates).State(CMLDigestTemplatePage::kFieldPreamble).text,
                            kDigestPreambleText);
                  EXPECT_EQ(s.Page(kPageTemplates).State(CMLDigestTemplatePage::kFieldEntry).text, kDigestEntryText);
                  s.OnOK();
                }),
            kIdOk);
  EXPECT_FALSE(std::filesystem::exists(preamble));
  // The page showed the built-in entry text for this empty file. Still being empty proves that OK
  // did not write the shown text into it.
  EXPECT_EQ(std::filesystem::file_size(entry), 0u);
  // A changed text is written as the list's own, with CR LF line ends; the
  // other stays the server's.
  std::filesystem::remove(entry);
  struct Change {
    int field;
    const char* typed;
    bool isEntryOwn;
  };
  // The two runs build on each other: after the first only the preamble is the list's own, and the
  // second must leave that file as it is. The typed line ends differ on purpose: a bare LF has to
  // become CR LF, and a CR LF has to stay one rather than gain a second CR.
  for (const Change& c : {Change{CMLDigestTemplatePage::kFieldPreamble, "Digest of $LIST$\n", false},
                          Change{CMLDigestTemplatePage::kFieldEntry, "$SUBJECT$\r\n", true}}) {
    SCOPED_TRACE(c.typed);
    CMailingListPropertySheet sheet;
    EXPECT_EQ(Run(sheet, id,
                  [&](CPropertySheetModel& s) {
                    s.SetActivePage(kPageTemplates);
                    s.Page(kPageTemplates).OnUserText(c.field, c.typed);
                    s.OnOK();
                  }),
              kIdOk);
    EXPECT_EQ(read(preamble), "Digest of $LIST$\r\n");
    EXPECT_EQ(std::filesystem::exists(entry), c.isEntryOwn);
  }
  EXPECT_EQ(read(entry), "$SUBJECT$\r\n");
  // A file that cannot be written keeps the page open with a message.
  std::filesystem::remove(entry);
  // A folder in place of the file makes the write fail without depending on access rights, which
  // an administrator's account could override.
  std::filesystem::create_directory(entry);
  m_ui.messages.clear();
  CMailingListPropertySheet again;
  Run(again, id, [&](CPropertySheetModel& s) {
    s.SetActivePage(kPageTemplates);
    EXPECT_EQ(s.Page(kPageTemplates).State(CMLDigestTemplatePage::kFieldPreamble).text, "Digest of $LIST$\r\n");
    s.Page(kPageTemplates).OnUserText(CMLDigestTemplatePage::kFieldEntry, "changed");
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
  });
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrTemplateNotSaved));
}

TEST_F(ListSheetTest, AddingAMemberToANewListCreatesTheListFirst) {
  CMailingListPropertySheet sheet;
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    s.Page(kPageGeneral).OnUserText(CMailingListPage::kFieldBoxName, "fresh");
    s.SetActivePage(kPageMembers);
    auto& members = static_cast<CMemberListPage&>(s.Page(kPageMembers));
    EXPECT_EQ(members.Count(), 0);
    EXPECT_EQ(members.State(CMemberListPage::kFieldCountText).text, "0 members");
    // Typed with blanks and capitals; the row read back below is trimmed and in lower case.
    members.OnUserText(CMemberListPage::kFieldNewAddress, " Pat@Far.Test ");
    members.OnUserClick(CMemberListPage::kFieldAdd);  // asks, then creates
    EXPECT_EQ(members.Count(), 1);
    EXPECT_EQ(members.State(CMemberListPage::kFieldCountText).text, "1 member");
    EXPECT_EQ(members.VirtualRowText(CMemberListPage::kFieldMembers, 0), "pat@far.test");
    EXPECT_EQ(members.State(CMemberListPage::kFieldNewAddress).text, "");
    // A text that is not an address is refused with a message and leaves the count at 1.
    members.OnUserText(CMemberListPage::kFieldNewAddress, "not an address");
    members.OnUserClick(CMemberListPage::kFieldAdd);
    EXPECT_EQ(members.Count(), 1);
  });
  ASSERT_GE(m_ui.messages.size(), 2u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrCreateListFirst));
  EXPECT_EQ(m_ui.messages[1], Msg(kStrBoxNameInvalid));
  // The callback never pressed OK. The list and its member are there because adding a member
  // writes at once.
  EXPECT_TRUE(Find("fresh"));
  EXPECT_EQ(MemberCount("fresh"), 1);
  // Answered no: nothing is made.
  m_ui.messages.clear();
  // Put in before the sheet runs, since the question comes up inside the click on Add. The first
  // run gave no answer of its own and the list was created.
  m_ui.answers = {kIdNo};
  CMailingListPropertySheet declined;
  Run(declined, 0, [&](CPropertySheetModel& s) {
    s.Page(kPageGeneral).OnUserText(CMailingListPage::kFieldBoxName, "never");
    s.SetActivePage(kPageMembers);
    s.Page(kPageMembers).OnUserText(CMemberListPage::kFieldNewAddress, "pat@far.test");
    s.Page(kPageMembers).OnUserClick(CMemberListPage::kFieldAdd);
  });
  EXPECT_FALSE(Find("never"));
}

// A list made without a member store (the store's tool makes them so): the
// first member added makes the store; one that cannot be made is said.
TEST_F(ListSheetTest, AddingAMemberToAListWithoutMemberStore) {
  struct Case {
    const char* name;
    bool blocked;  // something stands where the member table would go
  };
  for (const Case& c : {Case{"bare", false}, Case{"blocked", true}}) {
    SCOPED_TRACE(c.name);
    m_ui.messages.clear();
    double id = 0;
    {
      StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
      StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(kBoxTypeList));
      box->SetBox(c.name);
      ASSERT_NE(domain->AddBox(box.get(), false), 0);
      id = box->GetID();
      EXPECT_EQ(List(box)->GetMemberStoreKind(), kMemberStoreNone);
      // A folder with the table's file name keeps the table from being created, so the add has to
      // fail although the list itself is fine.
      if (c.blocked) std::filesystem::create_directories(List(box)->GetMemberStorePath() + ".dbf");
    }
    CMailingListPropertySheet sheet;
    // -1 is a count the page does not show for a list, so a callback that did not run cannot pass
    // for an empty list.
    long shown = -1;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(kPageMembers);
      auto& members = static_cast<CMemberListPage&>(s.Page(kPageMembers));
      EXPECT_EQ(members.Count(), 0);
      members.OnUserText(CMemberListPage::kFieldNewAddress, "pat@far.test");
      members.OnUserClick(CMemberListPage::kFieldAdd);
      shown = members.Count();
    });
    StoreHold<CMessageBox> back = Find(c.name);
    ASSERT_TRUE(back);
    // When the table cannot be made, the list has to keep the kind "none". Were the table kind
    // stored anyway, the list would point to a member store that does not exist.
    if (c.blocked) {
      EXPECT_EQ(shown, 0);
      ASSERT_EQ(m_ui.messages.size(), 1u);
      EXPECT_EQ(m_ui.messages[0], Msg(kStrMemberStoreNotMade));
      EXPECT_EQ(List(back)->GetMemberStoreKind(), kMemberStoreNone);
    } else {
      EXPECT_EQ(shown, 1);
      // Unlike with a list not yet made, no question is asked here: the list exists, and the store
      // is made silently with the first member.
      EXPECT_TRUE(m_ui.messages.empty());
      EXPECT_EQ(List(back)->GetMemberStoreKind(), kMemberStoreTable);
      EXPECT_EQ(MemberCount(c.name), 1);
    }
  }
}

TEST_F(ListSheetTest, PagingThroughTenThousandMembers) {
  const double id = AddList("big");
  constexpr int kMembers = 10000;
  // The members are written without waiting for the disk each time.
  platform::SetSyncHookForTest([](const std::string&) { return -1; });
  {
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(id));
    StoreHold<CMLMembers> members(m_store.get(), List(box)->GetMemberProvider());
    ASSERT_TRUE(members);
    for (int i = 0; i < kMembers; ++i) {
      CMLMember member;
      CAddress address;
      // Starting at 100000 keeps the numbers at six digits, so the order of the texts is also the
      // order of adding. With plain numbers, m10 would sort before m2.
      address.SetInternetEmailAddress("m" + std::to_string(100000 + i) + "@far.test", 1);
      member.SetAddress(address);
      ASSERT_NE(members->Update(member), 0);
    }
  }
  // The hook is not tied to the fixture's objects, so it is taken out again as soon as the bulk
  // writing is done.
  platform::SetSyncHookForTest(nullptr);
  CMailingListPropertySheet sheet;
  Run(sheet, id, [&](CPropertySheetModel& s) {
    s.SetActivePage(kPageMembers);
    auto& page = static_cast<CMemberListPage&>(s.Page(kPageMembers));
    ASSERT_EQ(page.Count(), kMembers);
    EXPECT_EQ(page.State(CMemberListPage::kFieldMembers).number, kMembers);
    EXPECT_EQ(page.State(CMemberListPage::kFieldCountText).text,
              platform::FormatStringResource(kStrMemberCount, {long(kMembers)}));
    // Row after row, as a list scrolls: every member once, in order.
    std::vector<std::string> rows;
    // The page moves the provider relative to the row shown last, so this loop goes one step at a
    // time. It ends on row 9999, which makes the first jump below a move by nothing, as the
    // repeated 7777 is too.
    for (int row = 0; row < kMembers; ++row) rows.push_back(page.VirtualRowText(CMemberListPage::kFieldMembers, row));
    // A set drops duplicates, so its size falls below 10,000 if a step fails to move and a member
    // is read twice.
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), size_t(kMembers));
    EXPECT_EQ(rows.front(), "m100000@far.test");
    EXPECT_EQ(rows.back(), "m109999@far.test");
    // Jumps back and forth (a page up, the end, the start) read the same rows.
    for (int row : {9999, 5000, 4999, 5001, 0, 1, 9998, 7777, 7777})
      EXPECT_EQ(page.VirtualRowText(CMemberListPage::kFieldMembers, row), rows[size_t(row)]) << row;
    // The row just past the end gives an empty text, so a list control asking for one row too many
    // does no harm.
    EXPECT_EQ(page.VirtualRowText(CMemberListPage::kFieldMembers, kMembers), "");
  });
}

TEST_F(ListSheetTest, MemberFlagsAndRemoval) {
  const double id = AddList("flags");
  CMailingListPropertySheet sheet;
  Run(sheet, id, [&](CPropertySheetModel& s) {
    s.SetActivePage(kPageMembers);
    auto& page = static_cast<CMemberListPage&>(s.Page(kPageMembers));
    // Added in alphabetical order, so rows 0 to 3 are a to d whether the store orders by address
    // or by time of adding.
    for (const char* address : {"a@far.test", "b@far.test", "c@far.test", "d@far.test"}) {
      page.OnUserText(CMemberListPage::kFieldNewAddress, address);
      page.OnUserClick(CMemberListPage::kFieldAdd);
    }
    ASSERT_EQ(page.Count(), 4);
    EXPECT_EQ(page.RowImage(0), CMemberListPage::kImageMember);
    page.OnUserSelections(CMemberListPage::kFieldMembers, {0});
    page.OnUserClick(CMemberListPage::kFieldToggleDelivery);
    EXPECT_EQ(page.RowImage(0), CMemberListPage::kImageDelivery);
    page.OnUserSelections(CMemberListPage::kFieldMembers, {1});
    page.OnUserClick(CMemberListPage::kFieldMarkRemoval);
    EXPECT_EQ(page.RowImage(1), CMemberListPage::kImageMarked);
    // A marked member's delivery flag is not toggled.
    page.OnUserClick(CMemberListPage::kFieldToggleDelivery);
    EXPECT_EQ(page.RowImage(1), CMemberListPage::kImageMarked);
    // Rows 1 and 3 removed (the marked one too).
    page.OnUserSelections(CMemberListPage::kFieldMembers, {3, 1});
    // Rows shift as members go: with row 1 removed first, d would move from row 3 to row 2. The
    // removal has to allow for this so that b and d go while a and c stay.
    page.OnUserClick(CMemberListPage::kFieldRemove);
    ASSERT_EQ(page.Count(), 2);
    EXPECT_EQ(page.VirtualRowText(CMemberListPage::kFieldMembers, 0), "a@far.test");
    EXPECT_EQ(page.VirtualRowText(CMemberListPage::kFieldMembers, 1), "c@far.test");
  });
  EXPECT_EQ(MemberCount("flags"), 2);
}

class ImportTest : public ListSheetTest {
 protected:
  std::string WriteAddresses(const std::string& name, int count, bool withBadLines) {
    const std::string path = m_folder.Path(name);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      out << "user" << i << "@import.test\r\n";
      if (withBadLines && i % 10 == 0) out << "\r\n   \r\nnot an address\r\n";
    }
    // The stream is closed as the function returns, so the text is completely on disk before an
    // import opens the file.
    return path;
  }
  // Runs the import dialog of the member page; `during` acts while the
  // worker runs.
  void RunImport(double id, const std::string& file, const std::function<void(CMemberImportDlg&)>& during,
                 long& shownCount) {
    m_ui.chosenFile = file;
    // The import dialog runs modally inside the click on the page's import button, so what happens
    // in it has to be queued before the sheet starts. The captures by reference hold because Run
    // returns before this function does.
    m_ui.steps.push_back([&](CDialogModel& dialog) {
      auto& import = static_cast<CMemberImportDlg&>(dialog);
      import.OnUserClick(CMemberImportDlg::kFieldImport);
      during(import);
      import.OnUserClick(kIdCancel);  // closing stops and waits for the worker
      // Checked right after closing: a worker still running here would go on using the member
      // store while the page uses it again.
      EXPECT_FALSE(import.IsImporting());
    });
    CMailingListPropertySheet sheet;
    Run(sheet, id, [&](CPropertySheetModel& s) {
      s.SetActivePage(kPageMembers);
      s.Page(kPageMembers).OnUserClick(CMemberListPage::kFieldImport);
      // Read in the same callback, after the dialog has closed, so the page has to refresh its
      // count by itself when the import ends.
      shownCount = static_cast<CMemberListPage&>(s.Page(kPageMembers)).Count();
    });
  }
};

TEST_F(ImportTest, ImportsEveryAddressOfTheFile) {
  const double id = AddList("imported");
  const std::string file = WriteAddresses("members.txt", 1000, true);
  platform::SetSyncHookForTest([](const std::string&) { return -1; });
  long shown = 0, imported = 0;
  RunImport(
      id, file,
      [&](CMemberImportDlg& import) {
        import.WaitForWorker();
        // Taken inside the step, since the dialog object belongs to the page's click and may not
        // be touched after it.
        imported = import.Imported();
        EXPECT_EQ(import.State(CMemberImportDlg::kFieldCount).text,
                  platform::FormatStringResource(kStrImportedCount, {1000L}));
        // The last good address of the file. WaitForWorker also dispatches the waiting messages,
        // so the progress shown is final when it returns.
        EXPECT_EQ(import.State(CMemberImportDlg::kFieldAddress).text, "user999@import.test");
        EXPECT_TRUE(import.State(CMemberImportDlg::kFieldImport).enabled);
      },
      shown);
  platform::SetSyncHookForTest(nullptr);
  EXPECT_EQ(imported, 1000);
  EXPECT_EQ(shown, 1000);
  EXPECT_EQ(MemberCount("imported"), 1000);
}

TEST_F(ImportTest, OneAddressImportedIsCountedInTheSingular) {
  const double id = AddList("single");
  const std::string file = WriteAddresses("one.txt", 1, false);
  long shown = 0;
  std::string counted;
  RunImport(
      id, file,
      [&](CMemberImportDlg& import) {
        import.WaitForWorker();
        counted = import.State(CMemberImportDlg::kFieldCount).text;
      },
      shown);
  EXPECT_EQ(counted, "1 member imported");
  EXPECT_EQ(shown, 1);
}

TEST_F(ImportTest, ClosingStopsTheWorker) {
  const double id = AddList("stopped");
  // Large enough that the worker cannot be through before the dialog is closed. The sync hook is
  // left alone in this test, so the writes are not sped up as in the full import.
  constexpr int kLines = 100000;
  const std::string file = WriteAddresses("many.txt", kLines, false);
  long shown = 0, imported = -1;
  RunImport(
      id, file,
      [&](CMemberImportDlg& import) {
        EXPECT_TRUE(import.IsImporting());
        EXPECT_FALSE(import.State(CMemberImportDlg::kFieldImport).enabled);
      },
      shown);
  imported = MemberCount("stopped");
  EXPECT_LT(imported, kLines);
  // What was imported before the stop stays in the store, and the page has to show exactly that
  // number. A difference would mean that the worker went on after the page had counted.
  EXPECT_EQ(shown, imported);
}

TEST_F(ImportTest, AFileThatDoesNotOpenAddsNothing) {
  const double id = AddList("nofile");
  long shown = -1;
  RunImport(
      id, m_folder.Path("missing.txt"), [&](CMemberImportDlg& import) { import.WaitForWorker(); }, shown);
  // 0 rather than the initial -1 shows that the callback ran and the page went on working after
  // the failed import.
  EXPECT_EQ(shown, 0);
  ASSERT_FALSE(m_ui.messages.empty());
  EXPECT_EQ(m_ui.messages.back(), Msg(kStrImportNotOpened));
}

TEST(ListTimes, HoursAndMinutes) {
  struct Case {
    const char* text;
    bool ok;
    double days;
  };
  // 18:30 is 1110 minutes. 48:00 gives 2.0 days, since a span may go past 24 hours, and blanks
  // around the text are accepted. Minutes stop at 59, so 8:60 is refused, as is a third part after
  // the minutes.
  const Case cases[] = {{"00:05", true, 5 / 1440.0}, {"18:30", true, 1110 / 1440.0}, {" 48:00 ", true, 2.0},
                        {"8:60", false, 0},          {"x", false, 0},               {"1:2:3", false, 0}};
  for (const Case& c : cases) {
    double days = -1;
    EXPECT_EQ(ParseHoursMinutes(c.text, days), c.ok) << c.text;
    // The value is compared only when the text was accepted; what days holds after a refusal is
    // not part of the check.
    if (c.ok) {
      EXPECT_NEAR(days, c.days, 1e-12) << c.text;
    }
  }
  // 5 / 1440 is not exact in binary and may come back slightly under 5 minutes, so cutting off
  // instead of rounding could show 00:04. Two days have to read 48:00, with the hours running on
  // past 23.
  EXPECT_EQ(FormatHoursMinutes(5 / 1440.0), "00:05");
  EXPECT_EQ(FormatHoursMinutes(2.0), "48:00");
}

}  // namespace
}  // namespace console_test

// console/pages/info_server_sheet_test.cpp - the information server's
// sheet over a real store: the general page's action, the keywords with
// their response files written only at Apply, removals, clashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/console_test_env.h"
#include "console/pages/box_sheet_test_util.h"
#include "console/pages/box_resources.h"
#include "console/pages/info_server_sheet.h"
#include "platform/string_resources.h"
#include "processing/info_server_list.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {
namespace {

using namespace console;

// Plays a user's session on the information server's sheet and then checks the stored box and the
// files in the spool folder. Functions queued in m_ui.steps each stand for one showing of a modal
// dialog and are used in order, so they are queued before the click that opens it. Run opens the
// sheet for a box id, 0 meaning a new server, and hands it to a function that types, clicks and
// confirms. Messages shown on the way are gathered in m_ui.messages for the checks afterwards.
std::string Msg(unsigned id) { return platform::LoadStringResource(id); }

class InfoServerSheetTest : public BoxSheetTestBase {
 protected:
  // One run of the entry dialog.
  void Entry(const std::string& keyword, const std::string& subject, const std::string& text, int sendText) {
    // Captured by value, because the step runs long after this call and its arguments are gone.
    m_ui.steps.push_back([=](CDialogModel& dialog) {
      dialog.OnUserText(CInfoServerItemDlg::kFieldKeyword, keyword);
      dialog.OnUserText(CInfoServerItemDlg::kFieldSubject, subject);
      dialog.OnUserText(CInfoServerItemDlg::kFieldText, text);
      dialog.OnUserCheck(CInfoServerItemDlg::kFieldSendText, sendText);
      dialog.OnUserClick(kIdOk);
    });
  }
  std::string Spool(const std::string& name) { return m_folder.Root() + "/" + name; }
  static std::string Read(const std::string& path) {
    // Binary mode keeps "\r\n" as written, so the texts can be compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Follows the order in which the sheet's constructor adds its pages, and must change with it.
constexpr int kPageKeywords = 3;

TEST_F(InfoServerSheetTest, KeywordsOfANewServerAreWrittenAtApply) {
  // A keyword typed badly, then again; a clash (same case) refused, a
  // keyword differing in case accepted.
  m_ui.steps.push_back([](CDialogModel& dialog) {
    dialog.OnUserText(CInfoServerItemDlg::kFieldKeyword, "price list");
    dialog.OnUserClick(kIdOk);
    // The space in "price list" fails the identifier check, so OK leaves the same dialog open and
    // the step goes on to correct it.
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_EQ(dialog.LastFieldMessage(), int(kStrKeywordInvalid));
    dialog.OnUserText(CInfoServerItemDlg::kFieldKeyword, "prices");
    dialog.OnUserText(CInfoServerItemDlg::kFieldSubject, "Our prices");
    dialog.OnUserText(CInfoServerItemDlg::kFieldText, "Cheap.\r\n");
    dialog.OnUserCheck(CInfoServerItemDlg::kFieldSendText, 1);
    dialog.OnUserClick(kIdOk);
  });
  Entry("prices", "again", "", 1);  // clash: shown again
  // Used by the same Add click as the clash before it, since EditEntry shows the dialog again
  // until the keyword is free. That is why four steps serve three clicks.
  Entry("hours", "Opening hours", "9 to 5\r\n", 1);
  Entry("Prices", "Upper", "UP\r\n", 1);
  CAutoresponderPropertySheet sheet;
  std::string boxFile;
  EXPECT_EQ(Run(sheet, 0,
                [&](CPropertySheetModel& s) {
                  // The box needs a name before the Add button can have it created through Apply.
                  s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "info");
                  s.SetActivePage(kPageKeywords);
                  auto& page = s.Page(kPageKeywords);
                  page.OnUserClick(CAutoresponderSubjectsPage::kFieldAdd);  // asks, creates the box
                  ASSERT_NE(static_cast<CBoxSheet&>(s).Box(), nullptr);
                  // The id exists only once the first Add has created the box, and the expected
                  // file names below begin with it.
                  boxFile = static_cast<CBoxSheet&>(s).Box()->GetBoxIDAsStr();
                  page.OnUserClick(CAutoresponderSubjectsPage::kFieldAdd);  // the clash, then "hours"
                  page.OnUserClick(CAutoresponderSubjectsPage::kFieldAdd);
                  // Four showings of the dialog less the refused one give three rows.
                  ASSERT_EQ(page.State(CAutoresponderSubjectsPage::kFieldEntries).rows.size(), 3u);
                  // Nothing written before Apply.
                  EXPECT_FALSE(std::filesystem::exists(Spool(boxFile + "prices.txt")));
                  s.OnOK();
                }),
            kIdOk);
  // The question about creating the box comes first because it is asked before any item dialog
  // opens.
  EXPECT_EQ(m_ui.messages.front(), Msg(kStrCreateBoxFirst));
  EXPECT_NE(std::find(m_ui.messages.begin(), m_ui.messages.end(), Msg(kStrKeywordClash)), m_ui.messages.end());
  StoreHold<CMessageBox> box = Find("info");
  auto* info = dynamic_cast<CInfoServerMessageBox*>(box.get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetHasItemsStatus(), 1);
  // The catalogue's name is set at the first Apply that has entries to save.
  EXPECT_EQ(info->GetItemListFileName(), boxFile + ".arp");
  EXPECT_EQ(Read(Spool(boxFile + "prices.txt")), "Cheap.\r\n");
  EXPECT_EQ(Read(Spool(boxFile + "hours.txt")), "9 to 5\r\n");
  EXPECT_EQ(Read(Spool(boxFile + "Prices.txt")), "UP\r\n");
  CInfoServerList list;
  ASSERT_TRUE(list.Load(info->GetItemListFileName(), true));
  ASSERT_EQ(list.GetCount(), 3);
  // The catalogue keeps the order in which the keywords were added, which the row numbers used
  // below depend on.
  EXPECT_EQ(list.GetAt(0)->m_keyword, "prices");
  EXPECT_EQ(list.GetAt(0)->m_subject, "Our prices");
  EXPECT_EQ(list.GetAt(0)->m_responseFile, boxFile + "prices.txt");

  // Reopened: two adjacent rows removed, one edited to send no text.
  m_ui.messages.clear();
  m_ui.steps.push_back([](CDialogModel& dialog) {
    // The reopened page holds no text in memory for this entry, so a match proves that it was read
    // back from the response file.
    EXPECT_EQ(dialog.State(CInfoServerItemDlg::kFieldText).text, "Cheap.\r\n");
    dialog.OnUserCheck(CInfoServerItemDlg::kFieldSendText, 0);
    dialog.OnUserClick(kIdOk);
  });
  CAutoresponderPropertySheet again;
  // Opening by the stored id loads the existing catalogue instead of starting a new server.
  Run(again, box->GetID(), [&](CPropertySheetModel& s) {
    s.SetActivePage(kPageKeywords);
    auto& page = s.Page(kPageKeywords);
    page.OnUserSelections(CAutoresponderSubjectsPage::kFieldEntries, {0});
    page.OnUserClick(CAutoresponderSubjectsPage::kFieldEdit);
    // Rows 1 and 2 are "hours" and "Prices". Adjacent rows would show a wrong erase order:
    // removing row 1 first would move "Prices" to row 1 and leave nothing at row 2.
    page.OnUserSelections(CAutoresponderSubjectsPage::kFieldEntries, {1, 2});
    page.OnUserClick(CAutoresponderSubjectsPage::kFieldRemove);
    EXPECT_EQ(page.State(CAutoresponderSubjectsPage::kFieldEntries).rows.size(), 1u);
    // Removed files stay until Apply.
    EXPECT_TRUE(std::filesystem::exists(Spool(boxFile + "hours.txt")));
    s.OnOK();
  });
  EXPECT_FALSE(std::filesystem::exists(Spool(boxFile + "hours.txt")));
  EXPECT_FALSE(std::filesystem::exists(Spool(boxFile + "Prices.txt")));
  EXPECT_FALSE(std::filesystem::exists(Spool(boxFile + "prices.txt")));  // no text sent: no file
  CInfoServerList after;
  ASSERT_TRUE(after.Load(boxFile + ".arp", true));
  ASSERT_EQ(after.GetCount(), 1);
  // The edited entry survives with its keyword, although its text file is gone.
  EXPECT_EQ(after.GetAt(0)->m_keyword, "prices");
  EXPECT_EQ(after.GetAt(0)->m_replyAsText, 0);
}

TEST_F(InfoServerSheetTest, ResponseFileThatCannotBeWrittenKeepsThePage) {
  CAutoresponderPropertySheet sheet;
  Entry("blocked", "s", "text", 1);
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "info2");
    s.SetActivePage(kPageKeywords);
    s.Page(kPageKeywords).OnUserClick(CAutoresponderSubjectsPage::kFieldAdd);
    const std::string blocked = Spool(static_cast<CBoxSheet&>(s).Box()->GetBoxIDAsStr() + "blocked.txt");
    // A directory of the same name makes opening the file for writing fail.
    std::filesystem::create_directory(blocked);  // where the file would go
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
    // The failed Apply leaves the keyword page in front, where the entry can be seen.
    EXPECT_EQ(s.ActiveIndex(), kPageKeywords);
    std::filesystem::remove(blocked);
    // The entry is still pending after the failure, so a second OK writes it without any new
    // input.
    s.OnOK();
    EXPECT_TRUE(s.IsEnded());
  });
  ASSERT_FALSE(m_ui.messages.empty());
  // The refusal is the last message shown, and it names the file that could not be written.
  EXPECT_NE(m_ui.messages.back().find("blocked.txt"), std::string::npos);
}

TEST_F(InfoServerSheetTest, ActionNeedsAListAndIsStored) {
  double listId = 0;
  {
    // The inner block lets go of the domain and the list before the sheet opens; only the id is
    // carried out of it.
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    StoreHold<CMessageBox> list(m_store.get(), m_store->NewBox(kBoxTypeList));
    list->SetBox("news");
    ASSERT_NE(domain->AddBox(list.get(), false), 0);
    listId = list->GetID();
  }
  CAutoresponderPropertySheet sheet;
  Run(sheet, 0, [&](CPropertySheetModel& s) {
    auto& page = s.Page(0);
    page.OnUserText(CGeneralBoxPage::kFieldBoxName, "join");
    page.OnUserCheck(CAutoresponderPage::kFieldActionOne, 1);
    // The action is 1 while the list id is still 0, so the general page refuses to apply.
    s.OnOK();  // no list chosen
    EXPECT_FALSE(s.IsEnded());
    // Row 0 is "news", the list set up at the start of this test.
    page.OnUserSelect(CAutoresponderPage::kFieldList, 0);
    page.OnUserCheck(CAutoresponderPage::kFieldCopy, 1);
    page.OnUserText(CAutoresponderPage::kFieldCopyTo, "boss@alpha.test");
    s.SetActivePage(1);
    s.Page(1).OnUserText(CAutoresponderSecurityPage::kFieldPassword, "a");
    s.Page(1).OnUserText(CAutoresponderSecurityPage::kFieldConfirm, "b");
    // The general page is now complete, and it is the differing "a" and "b" that stop this
    // attempt.
    s.OnOK();  // passwords differ
    EXPECT_FALSE(s.IsEnded());
    s.Page(1).OnUserText(CAutoresponderSecurityPage::kFieldConfirm, "a");
    s.OnOK();
    EXPECT_TRUE(s.IsEnded());
  });
  ASSERT_GE(m_ui.messages.size(), 2u);
  EXPECT_EQ(m_ui.messages[0], Msg(kStrChooseList));
  // The order of the two messages shows that each attempt stopped for its own reason.
  EXPECT_EQ(m_ui.messages[1], Msg(kStrPasswordsDiffer));
  StoreHold<CMessageBox> box = Find("join");
  auto* info = dynamic_cast<CInfoServerMessageBox*>(box.get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetMailingListAction(), 1);
  // An exact comparison of doubles is right here, since the id is only copied and never calculated
  // with.
  EXPECT_EQ(info->GetListBoxID(), listId);
  EXPECT_EQ(info->GetCopyToStatus(), 1);
  EXPECT_EQ(info->GetCopyToAddresses(), "boss@alpha.test");
  // The password was typed before the box existed, so this also shows that the password page
  // stores it in a box created by the same OK.
  EXPECT_EQ(info->GetPassword(), "a");
}

}  // namespace
}  // namespace console_test

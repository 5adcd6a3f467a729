// console/pages/provider_sheet_test.cpp - the dial-up entry's sheet over the
// dial-up layer's entries in the test's settings file, and the connection
// page's Properties that opens it.
#include "console/pages/provider_sheet.h"

#include <gtest/gtest.h>

#include "console/console_test_env.h"
#include "console/pages/inout_sheet.h"
#include "core/dialup.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// Runs the dial-up entry's sheet against two stored entries and checks both what the fields show
// and what is stored afterwards. Each test hands over a step that plays the user while the sheet
// is modal; the step ends the sheet with OK or Cancel, and most tests then read the entry back
// through the dial layer. The entries differ on purpose: isp-a keeps a password and has a number
// list, while isp-b has neither, so each covers the other's opposite case.
class ProviderSheetTest : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    RasDialParams params{"isp-a", "555-1", "user-a", "pw-a"};
    // The false here keeps the password with the entry; the true for isp-b below stores none.
    ASSERT_EQ(TheRasApi().SetEntryDialParams(params, false), 1);
    RasDialParams other{"isp-b", "666", "", ""};
    ASSERT_EQ(TheRasApi().SetEntryDialParams(other, true), 1);
    CRasPhoneList list;
    list.m_entry = "isp-a";
    // 555-100 begins with the entry's own 555-1 although the two differ, so the phone page's
    // prefix match has a row to find, while 555-2 must not match.
    list.m_numbers = {"555-100", "555-2"};
    list.m_chainDial = 1;
    list.m_delay = 7;
    list.m_tries = 3;
    ASSERT_EQ(list.Save(), 1);
  }
  // A failed read is reported but does not stop the test; saved receives whether the entry keeps
  // its password.
  RasDialParams Read(const std::string& entry, bool& saved) {
    RasDialParams params;
    params.entryName = entry;
    EXPECT_EQ(TheRasApi().GetEntryDialParams(params, &saved), 1);
    return params;
  }
  // The stored step refers to the caller's sheet, which must therefore outlive the modal run. The
  // result is the id that ended the sheet, kIdOk or kIdCancel.
  int Run(CProviderPropertySheet& sheet, std::function<void(CProviderPropertySheet&)> step) {
    m_ui.sheetStep = [&sheet, step](CPropertySheetModel&) { step(sheet); };
    return m_context.DoModal(sheet);
  }
};

TEST_F(ProviderSheetTest, TheAccountShowsAKeptPasswordAndBlankFieldsKeepTheEntrys) {
  // Another entry is made the default first, so the box starts unchecked and the last expectation
  // proves that OK moved the default to isp-a.
  WriteText("Connection", "RASEntry", "isp-b");
  CProviderPropertySheet sheet;
  sheet.m_entryName = "isp-a";
  EXPECT_EQ(Run(sheet,
                [](CProviderPropertySheet& s) {
                  CProviderPropertyPage& page = s.m_account;
                  EXPECT_EQ(page.State(CProviderPropertyPage::kDefault).check, 0);
                  EXPECT_EQ(page.State(CProviderPropertyPage::kUser).text, "user-a");
                  EXPECT_EQ(page.State(CProviderPropertyPage::kPassword).text, "pw-a");
                  EXPECT_EQ(page.State(CProviderPropertyPage::kStorePassword).check, 1);
                  // The emptied user name must leave user-a in the entry, while the password typed
                  // next replaces pw-a.
                  page.OnUserText(CProviderPropertyPage::kUser, "");
                  page.OnUserText(CProviderPropertyPage::kPassword, "pw-new");
                  page.OnUserCheck(CProviderPropertyPage::kDefault, 1);
                  s.OnOK();
                }),
            kIdOk);
  bool saved = false;
  const RasDialParams params = Read("isp-a", saved);
  EXPECT_EQ(params.userName, "user-a");
  EXPECT_EQ(params.password, "pw-new");
  EXPECT_TRUE(saved);
  EXPECT_EQ(TheRasApi().GetInternetProfile(), "isp-a");
}

// The password is typed only to be kept: its field is enabled exactly while
// "keep the password" is checked, from an entry that keeps none too.
TEST_F(ProviderSheetTest, ThePasswordCanBeTypedOnlyWhileItIsKept) {
  struct Case {
    const char* entry;
    bool kept;  // what the entry keeps when the sheet opens
  };
  for (const Case& c : {Case{"isp-a", true}, Case{"isp-b", false}}) {
    SCOPED_TRACE(c.entry);
    CProviderPropertySheet sheet;
    sheet.m_entryName = c.entry;
    Run(sheet, [&](CProviderPropertySheet& s) {
      CProviderPropertyPage& page = s.m_account;
      EXPECT_EQ(page.State(CProviderPropertyPage::kStorePassword).check, c.kept ? 1 : 0);
      EXPECT_EQ(page.State(CProviderPropertyPage::kPassword).enabled, c.kept);
      // The box is flipped from its opening state, so isp-a goes from enabled to disabled and
      // isp-b the other way round.
      page.OnUserCheck(CProviderPropertyPage::kStorePassword, c.kept ? 0 : 1);
      EXPECT_EQ(page.State(CProviderPropertyPage::kPassword).enabled, !c.kept);
      s.OnCancel();
    });
  }
}

// The password is dropped through the flag given to SetEntryDialParams, not by emptying the field.
// The user name and phone number must survive the same rewrite.
TEST_F(ProviderSheetTest, ClearingKeepThePasswordTakesItFromTheEntry) {
  CProviderPropertySheet sheet;
  sheet.m_entryName = "isp-a";
  Run(sheet, [](CProviderPropertySheet& s) {
    s.m_account.OnUserCheck(CProviderPropertyPage::kStorePassword, 0);
    s.OnOK();
  });
  // Starts as true so that only the read can turn it false.
  bool saved = true;
  const RasDialParams params = Read("isp-a", saved);
  EXPECT_FALSE(saved);
  EXPECT_EQ(params.userName, "user-a");
  EXPECT_EQ(params.phoneNumber, "555-1");
}

TEST_F(ProviderSheetTest, PhoneNumbersRoundTripAndOnlyTheEntrysOwnNumberChanges) {
  CProviderPropertySheet sheet;
  sheet.m_entryName = "isp-a";
  EXPECT_EQ(Run(sheet,
                [](CProviderPropertySheet& s) {
                  ASSERT_TRUE(s.SetActivePage(1));
                  CProviderPhonePage& page = s.m_phone;
                  EXPECT_EQ(page.State(CProviderPhonePage::kPhone).text, "555-1");
                  // The first number that begins with the entry's own.
                  EXPECT_EQ(page.State(CProviderPhonePage::kNumbers).selection, 0);
                  EXPECT_EQ(page.State(CProviderPhonePage::kDelay).text, "7");
                  EXPECT_EQ(page.State(CProviderPhonePage::kTries).text, "3");
                  EXPECT_EQ(page.State(CProviderPhonePage::kChainDial).check, 1);
                  // The spaces around the number check the trimming: the list read back at the end
                  // holds plain 555-3.
                  page.OnUserText(CProviderPhonePage::kNewNumber, " 555-3 ");
                  page.OnUserClick(CProviderPhonePage::kAdd);
                  // After the insertion at the front, row 2 is 555-2, the last of three numbers.
                  page.OnUserSelect(CProviderPhonePage::kNumbers, 2);
                  page.OnUserClick(CProviderPhonePage::kUse);
                  // 40000 is above the limit of 32767, so the first OK must leave the sheet open;
                  // the second, with 4, ends it.
                  page.OnUserText(CProviderPhonePage::kTries, "40000");
                  s.OnOK();
                  EXPECT_FALSE(s.IsEnded());  // tries above 32767
                  page.OnUserText(CProviderPhonePage::kTries, "4");
                  page.OnUserText(CProviderPhonePage::kPhone, "777");  // typed, not in the list
                  s.OnOK();
                }),
            kIdOk);
  bool saved = false;
  const RasDialParams params = Read("isp-a", saved);
  EXPECT_EQ(params.phoneNumber, "777");
  EXPECT_EQ(params.password, "pw-a");
  CRasPhoneList list;
  ASSERT_EQ(list.Load("isp-a"), 1);
  // The typed 777 became the entry's number without joining the list, and the added number stands
  // first.
  EXPECT_EQ(list.m_numbers, (std::vector<std::string>{"555-3", "555-100", "555-2"}));
  EXPECT_EQ(list.m_tries, 4u);
  EXPECT_EQ(list.m_delay, 7u);
}

// No number list was stored for isp-b, so the prefix search finds nothing: no row is selected and
// 666 appears in the new number field.
TEST_F(ProviderSheetTest, AnEntryWithoutAMatchingNumberOffersItsOwnAsNew) {
  CProviderPropertySheet sheet;
  sheet.m_entryName = "isp-b";
  Run(sheet, [](CProviderPropertySheet& s) {
    ASSERT_TRUE(s.SetActivePage(1));
    EXPECT_EQ(s.m_phone.State(CProviderPhonePage::kNewNumber).text, "666");
    EXPECT_EQ(s.m_phone.State(CProviderPhonePage::kNumbers).selection, -1);
    // A password the entry does not keep stays unkept.
    s.OnOK();
  });
  bool saved = true;
  Read("isp-b", saved);
  EXPECT_FALSE(saved);
}

// The entry's sheet shows no Apply: its pages are written by OK only, and
// Cancel after changes on both pages leaves the entry as it was.
TEST_F(ProviderSheetTest, TheSheetHasNoApplyAndCancelWritesNothing) {
  // A sheet that does show Apply is checked for contrast, so the expectation below cannot pass
  // merely because every sheet lacks the button.
  CInOutPropertySheet inOut;
  EXPECT_TRUE(inOut.IsApplyShown());
  CProviderPropertySheet sheet;
  sheet.m_entryName = "isp-a";
  EXPECT_EQ(Run(sheet,
                [](CProviderPropertySheet& s) {
                  EXPECT_FALSE(s.IsApplyShown());
                  s.m_account.OnUserText(CProviderPropertyPage::kUser, "someone");
                  EXPECT_TRUE(s.m_account.IsModified());
                  // The page counts as modified, yet Apply stays disabled.
                  EXPECT_FALSE(s.IsApplyEnabled());
                  ASSERT_TRUE(s.SetActivePage(1));
                  s.m_phone.OnUserText(CProviderPhonePage::kTries, "9");
                  EXPECT_FALSE(s.IsApplyEnabled());
                  s.OnCancel();
                }),
            kIdCancel);
  bool saved = false;
  EXPECT_EQ(Read("isp-a", saved).userName, "user-a");
  CRasPhoneList list;
  ASSERT_EQ(list.Load("isp-a"), 1);
  // Still the 3 from SetUp, not the 9 typed before Cancel.
  EXPECT_EQ(list.m_tries, 3u);
}

// One sheet runs inside another here. Clicking Properties in the outer step opens the entry's
// sheet, which calls the same step again before the click returns.
TEST_F(ProviderSheetTest, TheConnectionPagesPropertiesOpenTheChosenEntry) {
  CConnectionPage page;
  page.m_dialup.isLoaded = [] { return true; };
  page.m_dialup.entries = [] { return std::vector<std::string>{"isp-a", "isp-b"}; };
  // The default is the second entry in the list, so opening isp-b shows that the default was
  // chosen and not simply the first one.
  page.m_dialup.defaultEntry = [] { return std::string("isp-b"); };
  CPropertySheetModel outer(0);
  outer.AddPage(page);
  std::string opened;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    // Tells the two calls apart: the inner sheet has its entry name recorded and is cancelled,
    // while any other sheet falls through to the clicks on the connection page.
    if (auto* provider = dynamic_cast<CProviderPropertySheet*>(&s)) {
      opened = provider->m_entryName;
      provider->OnCancel();
      return;
    }
    page.OnUserCheck(CConnectionPage::kDialup, 1);
    page.OnUserClick(CConnectionPage::kProperties);
    EXPECT_TRUE(page.IsModified());
    s.OnCancel();
  };
  m_context.DoModal(outer);
  EXPECT_EQ(opened, "isp-b");
}

}  // namespace

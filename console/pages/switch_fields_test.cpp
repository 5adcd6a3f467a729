// console/pages/switch_fields_test.cpp - the fields that depend on a switch
// (a check box or a radio choice): each enabled exactly while its switch is
// on, on every page that has one, as one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console_test_env.h"
#include "console/pages/box_sheet_test_util.h"
#include "console/pages/handling_sheet.h"
#include "console/pages/info_server_sheet.h"
#include "console/pages/inout_sheet.h"
#include "console/pages/list_sheet.h"
#include "console/pages/provider_sheet.h"
#include "console/pages/robot_sheet.h"
#include "console/pages/server_pages_test_util.h"
#include "console/pages/server_sheet.h"
#include "console/pages/service_pages.h"
#include "console/pages/spam_sheet.h"
#include "console/pages/system_pages.h"
#include "console/pages/user_sheets.h"
#include "core/dialup.h"
#include "core/service_config.h"

namespace console_test {
namespace {

using namespace console;
using server_pages_test::RunOnePage;

using Use = std::function<void(CDialogModel&)>;

// Holds one table of switches with the fields that hang on them, and one test that walks it. For
// each row, `open` builds a page and hands it to a callback while it is alive, `prepare` sets what
// else must be on, `turn` acts as the user would, and the enabled state of each dependent is
// compared after each step. The openers run inside the test body, so what they capture by
// reference is still there. Rows that need stored data rely on what the test saves before the
// table is built.
struct SwitchCase {
  const char* name;
  // Opens the page (or dialog) and hands it over while it is shown.
  std::function<void(const Use&)> open;
  // Turns the switch on or off.
  std::function<void(CDialogModel&, bool)> turn;
  // Field ids that must all be in the same state after each step; one that lags behind is reported
  // by its id.
  std::vector<int> dependents;
  // The page opens with the switch off and has no way back to off (a
  // choice of radio buttons without "none").
  bool oneWay = false;
  // Done first (another switch the dependents also need).
  std::function<void(CDialogModel&)> prepare = nullptr;
};

// The id is captured by value because the returned closure is called long after this function has
// ended. It goes through OnUserCheck instead of writing the field's state, since enabling rules
// run from the page's change handler, as in CSystemImportPage::OnFieldChanged.
std::function<void(CDialogModel&, bool)> Check(int id) {
  return [id](CDialogModel& page, bool on) { page.OnUserCheck(id, on ? 1 : 0); };
}

// The helpers only return openers; nothing is built until a row's `open` is called. Each call then
// makes a new sheet or page, so rows that name the same page do not share its field states.
class SwitchFields : public BoxSheetTestBase {
 protected:
  // A box sheet of a new box (named, so that its general page lets go),
  // on its page `index`.
  template <class Sheet>
  std::function<void(const Use&)> BoxPage(int index) {
    // `index` is copied since the opener outlives BoxPage's call; the sheet is a local of the
    // opener and lives until Run returns.
    return [this, index](const Use& use) {
      Sheet sheet;
      Run(sheet, 0, [&](CPropertySheetModel& s) {
        s.Page(0).OnUserText(CGeneralBoxPage::kFieldBoxName, "switches");
        // A failed ASSERT_TRUE leaves only this lambda, not the test. `use` is then not called,
        // and the row fails once more at the check of `used`.
        ASSERT_TRUE(s.SetActivePage(index));
        use(s.Page(index));
      });
    };
  }
  // The page of the fetched mail left on the server, in a fetch account's
  // sheet (its server and user given, so that its first page lets go).
  std::function<void(const Use&)> LeaveOnPage() {
    return [this](const Use& use) {
      CPullwickPropertySheet sheet;
      sheet.SetContext(&m_context);
      sheet.Start();
      sheet.Page(0).OnUserText(CPullwickAccountPage::kServer, "pop.example.test");
      sheet.Page(0).OnUserText(CPullwickAccountPage::kUser, "joe");
      // The page is activated by its index but handed over as a member, so index 2 has to stay the
      // position of m_leavePage in the sheet.
      ASSERT_TRUE(sheet.SetActivePage(2));
      use(sheet.m_leavePage);
      sheet.OnCancel();
    };
  }
  // A page run in a sheet of its own.
  template <class Page>
  std::function<void(const Use&)> OnePage() {
    // Works for pages with a default constructor. A page that takes an argument, such as
    // CMapToPropertyPage, needs an opener written out in the table.
    return [this](const Use& use) {
      Page page;
      RunOnePage<Page>(m_context, m_ui, page, [&](CPropertySheetModel&, Page& p) { use(p); });
    };
  }
};

TEST_F(SwitchFields, EachDependentFieldFollowsItsSwitch) {
  // Stored for the dial-up row at the end of the table; its sheet names the same entry, "isp-a".
  RasDialParams entry{"isp-a", "555-1", "user-a", "pw-a"};
  ASSERT_EQ(TheRasApi().SetEntryDialParams(entry, false), 1);
  {
    // One get host is saved before a page opens, because CSmtpPickupPage shows the stored list and
    // its row selects index 0.
    CSMTPGetHostList hosts;
    CSMTPGetHost host;
    host.m_hostName = "relay.example.test";
    host.m_useETRN = 1;
    hosts.Add(host);
    ASSERT_TRUE(hosts.Save());
  }
  // A field with two conditions gets two rows. The robot's kFieldWaitSpan needs both the command
  // and the timed wait: one row holds the command on and switches the wait, the other holds the
  // wait on and switches the command.
  const std::vector<SwitchCase> cases = {
      {"user box: forward -> the addresses and delete after forwarding", BoxPage<CUserMBPropertySheet>(0),
       Check(CUserMBPage::kFieldForward), {CUserMBPage::kFieldForwardAddresses, CUserMBPage::kFieldDeleteOnForward}},
      {"user box: use the quotas -> the three quotas", BoxPage<CUserMBPropertySheet>(1),
       Check(CUserMBOptionsPage::kFieldUseQuota),
       {CUserMBOptionsPage::kFieldDiskQuota, CUserMBOptionsPage::kFieldMessageQuota,
        CUserMBOptionsPage::kFieldSizeQuota}},
      {"information server: copy the requests -> the copies' addresses", BoxPage<CAutoresponderPropertySheet>(0),
       Check(CAutoresponderPage::kFieldCopy), {CAutoresponderPage::kFieldCopyTo}},
      {"information server: a list action -> the list", BoxPage<CAutoresponderPropertySheet>(0),
       [](CDialogModel& page, bool) { page.OnUserCheck(CAutoresponderPage::kFieldActionOne, 1); },
       {CAutoresponderPage::kFieldList}, true},
      {"information server's entry: send the text -> the text",
       [this](const Use& use) {
         // No modal loop is needed here: Initialise fills the fields, and the dialog goes out of
         // scope without OK.
         CInfoServerItemDlg dialog;
         dialog.SetContext(&m_context);
         dialog.Initialise();
         use(dialog);
       },
       Check(CInfoServerItemDlg::kFieldSendText), {CInfoServerItemDlg::kFieldText}},
      {"list options: refuse by size -> the size", BoxPage<CMailingListPropertySheet>(1),
       Check(CMLOptionsPage::kFieldRejectOnSize), {CMLOptionsPage::kFieldMaxSize}},
      {"list options: postings need a password -> the password", BoxPage<CMailingListPropertySheet>(1),
       Check(CMLOptionsPage::kFieldNeedPassword), {CMLOptionsPage::kFieldPostingPassword}},
      {"list commands: the recipients' command -> its authorisation", BoxPage<CMailingListPropertySheet>(3),
       Check(CMLCommandsPage::kFieldRecipients), {CMLCommandsPage::kFieldRecipientsAuth}},
      {"robot: run the command -> how it is waited for", BoxPage<CRobotPropertySheet>(4),
       Check(CRobotOrderPage::kFieldRunCommand), {CRobotOrderPage::kFieldWaitFinish, CRobotOrderPage::kFieldWaitTime}},
      {"robot: wait a time (the command run) -> the time", BoxPage<CRobotPropertySheet>(4),
       [](CDialogModel& page, bool on) {
         // A radio button is turned off by choosing its neighbour, so "off" checks
         // kFieldWaitFinish.
         page.OnUserCheck(on ? CRobotOrderPage::kFieldWaitTime : CRobotOrderPage::kFieldWaitFinish, 1);
       },
       {CRobotOrderPage::kFieldWaitSpan}, false,
       [](CDialogModel& page) { page.OnUserCheck(CRobotOrderPage::kFieldRunCommand, 1); }},
      {"robot: the time (waited for) -> only while the command runs", BoxPage<CRobotPropertySheet>(4),
       Check(CRobotOrderPage::kFieldRunCommand), {CRobotOrderPage::kFieldWaitSpan}, false,
       [](CDialogModel& page) { page.OnUserCheck(CRobotOrderPage::kFieldWaitTime, 1); }},
      {"service: use the IP list -> the ranges and their buttons",
       [this](const Use& use) {
         CServiceConfig record;
         record.m_type = kServicePop3;
         record.m_port = 1110;
         CSystemServicePropertySheet sheet(record, false, [](const CServiceConfig&) { return std::string(); });
         // Replaced before Start, so that the page is given a fixed, empty list of local
         // addresses.
         sheet.m_servicePage.m_localAddresses = [] { return std::vector<std::string>{}; };
         sheet.SetContext(&m_context);
         sheet.Start();
         use(sheet.m_servicePage);
         sheet.OnCancel();
       },
       Check(CServicePage::kUseIpList), {CServicePage::kRanges, CServicePage::kAddRange, CServicePage::kDeleteRanges}},
      {"log: to a file -> the folder, its browse button and the file kinds", OnePage<CSeverLogPage>(),
       Check(CSeverLogPage::kLogToFile),
       {CSeverLogPage::kFolder, CSeverLogPage::kBrowse, CSeverLogPage::kType1, CSeverLogPage::kType2,
        CSeverLogPage::kType3}},
      {"address map: use the list -> the list and its buttons",
       [this](const Use& use) {
         CMapToPropertyPage page(0);
         RunOnePage<CMapToPropertyPage>(m_context, m_ui, page,
                                        [&](CPropertySheetModel&, CMapToPropertyPage& p) { use(p); });
       },
       Check(CMapToPropertyPage::kUseMap),
       {CMapToPropertyPage::kList, CMapToPropertyPage::kAdd, CMapToPropertyPage::kEdit, CMapToPropertyPage::kRemove}},
      {"fetched mail left on the server: delete after days -> the days",
       LeaveOnPage(),
       Check(CPullwickLeaveOnPage::kUseDelete), {CPullwickLeaveOnPage::kDeleteDays}},
      {"fetched mail left on the server: use the list -> the list and its buttons",
       LeaveOnPage(),
       Check(CPullwickLeaveOnPage::kUseList),
       {CPullwickLeaveOnPage::kList, CPullwickLeaveOnPage::kAdd, CPullwickLeaveOnPage::kEdit,
        CPullwickLeaveOnPage::kRemove}},
      {"import: enabled -> the folder and its browse button", OnePage<CSystemImportPage>(),
       Check(CSystemImportPage::kEnabled), {CSystemImportPage::kFolder, CSystemImportPage::kBrowse}},
      {"senders: the sender's domain must exist -> the reply's two kinds and the exceptions",
       OnePage<CConnectionRestrictions2Page>(), Check(CConnectionRestrictions2Page::kRequireValid),
       {CConnectionRestrictions2Page::kError501, CConnectionRestrictions2Page::kError451,
        CConnectionRestrictions2Page::kExceptions, CConnectionRestrictions2Page::kAddException,
        CConnectionRestrictions2Page::kRemoveException}},
      {"get hosts: a host chosen -> edit and remove", OnePage<CSmtpPickupPage>(),
       [](CDialogModel& page, bool on) {
         // The switch here is a selection: row 0 chosen is "on", no row chosen is "off".
         page.OnUserSelections(CSmtpPickupPage::kList, on ? std::vector<int>{0} : std::vector<int>{});
       },
       {CSmtpPickupPage::kEdit, CSmtpPickupPage::kRemove}, false,
       [](CDialogModel& page) {
         // A host to choose: the list as stored holds one.
         EXPECT_EQ(page.State(CSmtpPickupPage::kList).rows.size(), 1u);
         // Checked before the first turn, which clears the selection and would hide buttons that
         // were wrongly enabled on opening.
         EXPECT_FALSE(page.State(CSmtpPickupPage::kEdit).enabled) << "nothing chosen as the page opens";
       }},
      {"import of system users: one password for all -> that password",
       [this](const Use& use) {
         CImportNTUsersDlg dialog;
         // Takes the place of ListSystemAccounts, which the constructor puts in, so the test does
         // not read the machine's accounts. It must be set before Initialise, which calls it.
         dialog.m_accounts = [] { return std::vector<SystemAccount>{}; };
         dialog.SetContext(&m_context);
         dialog.Initialise();
         use(dialog);
       },
       [](CDialogModel& page, bool on) {
         // Off means another password rule, here kName, which leaves the common password unused.
         page.OnUserCheck(on ? CImportNTUsersDlg::kCommon : CImportNTUsersDlg::kName, 1);
       },
       {CImportNTUsersDlg::kCommonText}},
      {"dial-up entry: keep the password -> the password",
       [this](const Use& use) {
         CProviderPropertySheet sheet;
         sheet.m_entryName = "isp-a";
         // The step is set before DoModal because the sheet is only open during that call.
         m_ui.sheetStep = [&](CPropertySheetModel&) { use(sheet.m_account); };
         m_context.DoModal(sheet);
       },
       Check(CProviderPropertyPage::kStorePassword), {CProviderPropertyPage::kPassword}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Catches an opener that returns without handing over its page; without it such a row would
    // pass with nothing checked.
    bool used = false;
    c.open([&](CDialogModel& page) {
      used = true;
      const auto expect = [&](bool enabled, const char* when) {
        for (int id : c.dependents) EXPECT_EQ(page.State(id).enabled, enabled) << when << ": field " << id;
      };
      // Runs before the first comparison and is not undone, so the other condition stays met
      // through all the steps.
      if (c.prepare) c.prepare(page);
      // For a radio choice that cannot be cleared, the opening state stands in for "off", and
      // there is only one change to check.
      if (c.oneWay) {
        expect(false, "as opened");
        c.turn(page, true);
        expect(true, "switched on");
        return;
      }
      // Switched off explicitly because a page may open with the switch on. If it was off already,
      // this step shows little; the last one, coming after "on", shows that the fields are really
      // disabled again.
      c.turn(page, false);
      expect(false, "switched off");
      c.turn(page, true);
      expect(true, "switched on");
      c.turn(page, false);
      expect(false, "switched off again");
    });
    EXPECT_TRUE(used);
  }
}

}  // namespace
}  // namespace console_test

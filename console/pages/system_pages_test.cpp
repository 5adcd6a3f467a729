// console/pages/system_pages_test.cpp - the system page with the service's
// installation and removal (over an installer of the test's own), the
// service account, the import of system accounts into a real store, and the
// backup and import pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "console/console_test_env.h"
#include "console/pages/schedule_page.h"
#include "console/pages/server_pages_test_util.h"
#include "console/pages/server_resources.h"
#include "console/pages/system_pages.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "processing/backup.h"
#include "processing/router_test_util.h"
#include "processing/schedule.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

using namespace console;
using server_pages_test::RunOnePage;

// The fixture stands in for the real service setup. Its hooks keep the two facts the page
// compares, the stored "AsService" and whether a unit exists, and record the names they were
// called with. A test sets installWorks and unitExists to choose the starting state, then reads
// installs and removes to see which hook ran.
class SystemPages : public console_test::ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    ServiceInstaller installer;
    // The name is recorded before the failure check, so a failed attempt still counts as one call.
    // On failure neither "AsService" nor unitExists changes, which lets a test see that the page
    // itself stores nothing for it.
    installer.install = [this](const std::string& name, std::string& reason) {
      installs.push_back(name);
      if (!installWorks) {
        reason = "no unit folder";
        return false;
      }
      WriteNumber("General", "AsService", 1);
      unitExists = true;
      return true;
    };
    // A removal writes 0 and does not delete the value, so "AsService" can still be read
    // afterwards.
    installer.remove = [this](const std::string& name, std::string&) {
      removes.push_back(name);
      WriteNumber("General", "AsService", 0);
      unitExists = false;
      return true;
    };
    installer.exists = [this](const std::string&) { return unitExists; };
    SetServiceInstaller(installer);
  }
  void TearDown() override {
    // The hooks capture this fixture by pointer and the installer outlives a single test, so it is
    // emptied before the fixture goes away. A later call would otherwise reach a destroyed object.
    SetServiceInstaller({});
    ConsoleTestEnv::TearDown();
  }
  std::vector<std::string> installs, removes;
  bool installWorks = true;
  bool unitExists = false;
};

// The defaults are read while the sheet is open and nothing is stored yet. The window choices
// follow the service check, and each amount follows its own check: stopping starts on, so its
// amount can be edited, while the warning amount has to wait for its check.
TEST_F(SystemPages, SystemPageDefaultsAndEnableRules) {
  CSystemPage page;
  RunOnePage<CSystemPage>(m_context, m_ui, page, [](CPropertySheetModel&, CSystemPage& p) {
    EXPECT_EQ(p.State(CSystemPage::kAsService).check, 0);
    EXPECT_EQ(p.State(CSystemPage::kShowMinimised).check, 1);
    EXPECT_EQ(p.State(CSystemPage::kShutDown).check, 1);
    EXPECT_EQ(p.State(CSystemPage::kShutAmt).text, "100");
    EXPECT_EQ(p.State(CSystemPage::kWarn).check, 0);
    EXPECT_EQ(p.State(CSystemPage::kWarnAmt).text, "1000");
    EXPECT_FALSE(p.State(CSystemPage::kShowNormal).enabled);
    EXPECT_FALSE(p.State(CSystemPage::kWarnAmt).enabled);
    EXPECT_TRUE(p.State(CSystemPage::kShutAmt).enabled);
    EXPECT_FALSE(p.State(CSystemPage::kAccount).visible);  // no such account here
    p.OnUserCheck(CSystemPage::kAsService, 1);
    EXPECT_TRUE(p.State(CSystemPage::kShowNormal).enabled);
    p.OnUserCheck(CSystemPage::kWarn, 1);
    EXPECT_TRUE(p.State(CSystemPage::kWarnAmt).enabled);
  });
}

// The refused row has to stay first. Nothing deletes "ShutServiceAmt" between rows, so after a row
// that applies the value would be found and a refusal could no longer be told by its absence.
TEST_F(SystemPages, AStopLimitAboveTheWarningIsRefusedOnlyWhenBothAreOn) {
  struct Case {
    const char* name;
    int shutDown, warn;
    bool applies;
  } cases[] = {
      {"both on", 1, 1, false},
      {"only stopping", 1, 0, true},
      {"only warning", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSystemPage page;
    const int result = RunOnePage<CSystemPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSystemPage& p) {
      p.OnUserCheck(CSystemPage::kShutDown, c.shutDown);
      p.OnUserCheck(CSystemPage::kWarn, c.warn);
      // Stopping at 500 and warning at 400 is the wrong order, because the server would stop
      // before it ever warned. The same two numbers are typed in all three rows, so only the
      // checks decide the result.
      p.OnUserText(CSystemPage::kShutAmt, "500");
      p.OnUserText(CSystemPage::kWarnAmt, "400");
      s.OnOK();
    });
    EXPECT_EQ(result == kIdOk, c.applies);
    uint32_t value = 0;
    EXPECT_EQ(ReadNumber("General", "ShutServiceAmt", value), c.applies);
  }
}

TEST_F(SystemPages, TheServiceIsInstalledOrRemovedAsNeededAndTheNoticeFollowsWhatIsStored) {
  struct Case {
    const char* name;
    int stored;  // "AsService" before (-1: missing)
    bool exists;
    int check;
    bool installWorks;
    size_t installs, removes;
    int after;
    // The notice depends on the stored value before and after, not on whether a hook ran. A stale
    // 1 that is cleared goes from 1 to 0 and gives the notice without a removal; a stale 1 that is
    // installed again stays 1 and gives none, although install ran once.
    bool notice;
  } cases[] = {
      {"installed already: nothing made again", 1, true, 1, true, 0, 0, 1, false},
      {"installing", 0, false, 1, true, 1, 0, 1, true},
      {"installing from nothing stored", -1, false, 1, true, 1, 0, 1, true},
      {"removing", 1, true, 0, true, 0, 1, 0, true},
      {"a stale AsService is cleared", 1, false, 0, true, 0, 0, 0, true},
      {"a stale AsService with the check set is installed again", 1, false, 1, true, 1, 0, 1, false},
      {"an install that fails: no notice", 0, false, 1, false, 1, 0, 0, false},
      {"not a service and not wanted", 0, false, 0, true, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installs.clear();
    removes.clear();
    m_ui.messages.clear();
    m_server.calls.clear();
    installWorks = c.installWorks;
    unitExists = c.exists;
    // For -1 nothing is written, so the row starts with the value missing. That holds only because
    // the end of the previous row deletes it.
    if (c.stored >= 0) WriteNumber("General", "AsService", static_cast<uint32_t>(c.stored));
    CSystemPage page;
    EXPECT_EQ(RunOnePage<CSystemPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSystemPage& p) {
      p.OnUserCheck(CSystemPage::kAsService, c.check);
      s.OnOK();
    }), kIdOk);
    EXPECT_EQ(installs.size(), c.installs);
    EXPECT_EQ(removes.size(), c.removes);
    // 9 is a value no row expects, so a failed read shows up as a mismatch and cannot pass as 0.
    uint32_t after = 9;
    ReadNumber("General", "AsService", after);
    EXPECT_EQ(after, static_cast<uint32_t>(c.after));
    const std::string notice = platform::LoadStringResource(kStrServiceModeNotice);
    EXPECT_EQ(std::count(m_ui.messages.begin(), m_ui.messages.end(), notice), c.notice ? 1 : 0);
    // The total catches stray messages as well. The failing install gives 0 + 1 = 1, its reason
    // alone; a successful change gives 1 + 0 = 1, the notice alone.
    EXPECT_EQ(m_ui.messages.size(), (c.notice ? 1u : 0u) + (c.installWorks ? 0u : 1u));
    // The server is told exactly once in every row, including the one whose install fails and
    // those where nothing changes.
    EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectionModuleInit"});
    // The deletion stands on the left of the || so that it runs in every row. With the operands
    // swapped, the row that starts with nothing stored would skip it and leave behind the 1 its
    // install wrote.
    ASSERT_TRUE(RegDeleteSettingValue("General", "AsService") || c.stored < 0);
  }
  if (!installs.empty()) { EXPECT_EQ(installs.front(), "zQZCorvane"); }
}

TEST_F(SystemPages, ServiceAccountTextsAreStoredAsTyped) {
  CServiceAccountDlg dialog;
  m_ui.steps = {[](CDialogModel& d) {
    d.OnUserText(CServiceAccountDlg::kAccount, "mailer");
    d.OnUserText(CServiceAccountDlg::kDomain, "HOST");
    // Blanks at both ends and in the middle show that the password is neither trimmed nor
    // shortened on its way to "NTPwd".
    d.OnUserText(CServiceAccountDlg::kPassword, " p w ");
    d.OnUserClick(kIdOk);
  }};
  ASSERT_EQ(m_context.DoModal(dialog), kIdOk);
  std::string text;
  ASSERT_TRUE(ReadText("General", "NTAccount", text));
  EXPECT_EQ(text, "mailer");
  ASSERT_TRUE(ReadText("General", "NTDomain", text));
  EXPECT_EQ(text, "HOST");
  ASSERT_TRUE(ReadText("General", "NTPwd", text));
  EXPECT_EQ(text, " p w ");
}

TEST_F(SystemPages, SystemAccountsBecomeUserBoxesAndAFailedOneStaysChosen) {
  // The store is made once for all rows and boxes stay in it, so each row needs account names of
  // its own. The box "taken" is there to clash with the account "Taken" in the last row, which
  // also shows that letter case does not make a name new.
  MakeStore("home.test", "taken");
  struct Case {
    const char* name;
    // The rule is both the offset from kNone and the number stored in "NTPassType": 0 is no
    // password, 1 the account name, 2 the common one. Reordering those field ids would break the
    // selection below.
    int rule;
    std::vector<SystemAccount> accounts;
    // Box names and passwords are cleaned differently: "Alice " becomes the box "alice" but the
    // password "Alice", so the blank is dropped from both and only the box name is put in lower
    // case.
    std::vector<std::string> boxes;     // made, by name
    std::vector<std::string> passwords;  // of those boxes
    size_t leftChosen;
  } cases[] = {
      {"the name is the password", 1, {{"Alice ", "Alice Doe"}, {"bob", "Bob"}}, {"alice", "bob"}, {"Alice", "bob"}, 0},
      {"no password", 0, {{"carol", ""}}, {"carol"}, {""}, 0},
      {"one password for all", 2, {{"dave", ""}}, {"dave"}, {"common-pw"}, 0},
      {"a name the store has: kept chosen", 0, {{"erin", ""}, {"Taken", "Someone"}}, {"erin"}, {""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_ui.messages.clear();
    CImportNTUsersDlg dialog;
    // This replaces the default listing before the dialog runs, so the result does not depend on
    // the users of the machine that runs the test.
    dialog.m_accounts = [&] { return c.accounts; };
    bool stayedOpen = false;
    m_ui.steps = {[&](CDialogModel& d) {
      auto& dlg = static_cast<CImportNTUsersDlg&>(d);
      EXPECT_FALSE(dlg.State(CImportNTUsersDlg::kSystem).visible);
      EXPECT_EQ(dlg.State(CImportNTUsersDlg::kDomain).items, std::vector<std::string>{"home.test"});
      std::vector<int> all;
      for (size_t i = 0; i < c.accounts.size(); ++i) all.push_back(static_cast<int>(i));
      dlg.OnUserSelections(CImportNTUsersDlg::kAvailable, all);
      dlg.OnUserClick(CImportNTUsersDlg::kAdd);
      EXPECT_TRUE(dlg.Available().empty());
      dlg.OnUserCheck(CImportNTUsersDlg::kNone + c.rule, 1);
      // The common password is typed under every rule. The rows for rules 0 and 1 expect other
      // passwords, which shows that the text is ignored unless rule 2 is chosen.
      dlg.OnUserText(CImportNTUsersDlg::kCommonText, "common-pw");
      dlg.OnUserClick(kIdOk);
      // OK keeps the dialog open when an account could not be made. This is noted before the
      // cancel below, which would end the dialog and hide the difference.
      stayedOpen = !dlg.IsEnded();
      EXPECT_EQ(dlg.Chosen().size(), c.leftChosen);
      if (!dlg.IsEnded()) dlg.OnUserClick(kIdCancel);
    }};
    m_context.DoModal(dialog);
    EXPECT_EQ(stayedOpen, c.leftChosen != 0);
    EXPECT_EQ(m_ui.messages.size(), c.leftChosen != 0 ? 1u : 0u);
    // The boxes made before a failure are kept even though the dialog is then cancelled: in the
    // last row "erin" exists and is listed here, while "Taken" is not.
    EXPECT_EQ(dialog.m_made.size(), c.boxes.size());
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageDomain> domain(store.get(), store->FindDomain("home.test"));
    ASSERT_TRUE(domain);
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      StoreHold<CMessageBox> box(store.get(), store->FindBox(dialog.m_made[i]));
      ASSERT_TRUE(box);
      EXPECT_EQ(box->GetBox(), c.boxes[i]);
      EXPECT_EQ(box->GetType(), 300u);
      EXPECT_EQ(box->GetPassword(), c.passwords[i]);
    }
    uint32_t rule = 9;
    ASSERT_TRUE(ReadNumber("General", "NTPassType", rule));
    // The last row expects 0 after the row before it stored 2, so the rule is written even when
    // some accounts fail and the dialog ends with cancel.
    EXPECT_EQ(rule, static_cast<uint32_t>(c.rule));
  }
}

TEST_F(SystemPages, BackupChecksTheFolderAndSavesTheScheduleFirst) {
  const std::string store = m_folder.Root() + "/";
  struct Case {
    const char* name;
    int enabled;
    int kind;  // 0 copy, 1 hold
    // "=" and "+" are placeholders for the store folder and a folder beside it, replaced below
    // because the root is known only at run time. An empty text is passed on as it is, except in
    // the "inside" row.
    std::string folder;
    std::string versions;
    std::string wait;
    bool applies;
  } cases[] = {
      {"inside the store, another letter case", 1, 0, "", "1", "0", false},
      {"the store folder itself", 1, 0, "=", "1", "0", false},
      {"beside the store", 1, 0, "+", "3", "0", true},
      {"no versions", 1, 0, "+", "0", "0", false},
      {"eleven versions", 1, 0, "+", "11", "0", false},
      {"disabled with no folder", 0, 0, "", "1", "0", true},
      {"held with no folder", 1, 1, "", "1", "1440", true},
      {"held too long", 1, 1, "", "1", "1441", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = c.folder;
    if (c.folder == "=") folder = store;
    // This path begins with the same characters as the store's root but is not inside it, so a
    // check that compared only the leading text would wrongly refuse it.
    if (c.folder == "+") folder = m_folder.Root() + "-backups";
    // The row is picked by the word "inside" in its name. Renaming it would leave the folder empty
    // and the letter-case check untested.
    if (std::string(c.name).find("inside") != std::string::npos) {
      std::string upper = store;
      // The cast to unsigned char is needed because std::toupper has undefined behaviour for
      // negative values, which a plain char can hold in a path outside ASCII.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      folder = upper + "Backups";
    }
    m_server.calls.clear();
    m_ui.messages.clear();
    CSystemBackupPage page;
    const int result = RunOnePage<CSystemBackupPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSystemBackupPage& p) {
      p.OnUserCheck(CSystemBackupPage::kEnabled, c.enabled);
      p.OnUserCheck(c.kind == 0 ? CSystemBackupPage::kCopy : CSystemBackupPage::kHold, 1);
      p.OnUserText(CSystemBackupPage::kFolder, folder);
      p.OnUserText(CSystemBackupPage::kVersions, c.versions);
      p.OnUserText(CSystemBackupPage::kWait, c.wait);
      s.OnOK();
    });
    EXPECT_EQ(result == kIdOk, c.applies);
    uint32_t value = 0;
    EXPECT_EQ(ReadNumber("General", "BackupVersions", value), c.applies);
    CSchedule saved;
    saved.SetFileName("Sys.sch");
    // A refused page must leave no schedule file either, so the file's presence has to match the
    // settings in each row.
    EXPECT_EQ(saved.Load(), c.applies);
    if (!c.applies) continue;
    EXPECT_EQ(saved.GetStoredValue(), c.enabled);
    EXPECT_EQ(m_server.calls, std::vector<std::string>{"Reload1"});
    // The value and the schedule file are both removed after a row that applies. The refused rows
    // that follow, such as "no versions", prove their point by finding neither.
    ASSERT_TRUE(RegDeleteSettingValue("General", "BackupVersions"));
    std::filesystem::remove(m_folder.Path("Sys.sch"));
  }
}

TEST_F(SystemPages, TheScheduleDecidesTheCheckAndGetsExactlyOneSlot) {
  WriteNumber("General", "BackupEnabled", 1);  // does not decide the check
  CSystemBackupPage page;
  // The step for the schedule dialog is queued before the page runs, because the click on
  // kSchedule opens that dialog and only returns once it has ended.
  m_ui.steps = {[](CDialogModel& d) {
    d.OnUserCheck(console::CScheduleDlg::kSunday + 1, 1);  // Monday
    d.OnUserText(console::CScheduleDlg::kTime, "03:30");
    d.OnUserClick(console::CScheduleDlg::kAddTime);
    d.OnUserClick(kIdOk);
  }};
  RunOnePage<CSystemBackupPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSystemBackupPage& p) {
    // No "Sys.sch" exists yet, so the check starts off despite the stored 1.
    EXPECT_EQ(p.State(CSystemBackupPage::kEnabled).check, 0);
    EXPECT_EQ(p.State(CSystemBackupPage::kScheduleText).text, "");
    EXPECT_FALSE(p.State(CSystemBackupPage::kSchedule).enabled);
    EXPECT_EQ(p.State(CSystemBackupPage::kStoreFolder).text, m_folder.Root() + "/");
    p.OnUserCheck(CSystemBackupPage::kEnabled, 1);
    EXPECT_TRUE(p.State(CSystemBackupPage::kFolder).enabled);
    EXPECT_FALSE(p.State(CSystemBackupPage::kWait).enabled);
    p.OnUserClick(CSystemBackupPage::kSchedule);
    EXPECT_NE(p.State(CSystemBackupPage::kScheduleText).text.find("03:30"), std::string::npos);
    // Copy and hold swap the fields they need: copying uses the folder, holding uses the wait.
    p.OnUserCheck(CSystemBackupPage::kHold, 1);
    EXPECT_FALSE(p.State(CSystemBackupPage::kFolder).enabled);
    EXPECT_TRUE(p.State(CSystemBackupPage::kWait).enabled);
    s.OnOK();
  });
  CSchedule saved;
  saved.SetFileName("Sys.sch");
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(saved.GetSize(), 1);
  EXPECT_EQ(saved.GetStoredValue(), 1);
  // The server's backup takes the schedule as it reloads it; unchecked
  // again, the slot stays and the backup no longer runs.
  SystemScheduleLoad();
  EXPECT_TRUE(IsSystemScheduleInUse());
  // A fresh page object has to take its state from the saved file, so nothing left in the first
  // page can make the check look right.
  CSystemBackupPage again;
  RunOnePage<CSystemBackupPage>(m_context, m_ui, again, [&](CPropertySheetModel& s, CSystemBackupPage& p) {
    EXPECT_EQ(p.State(CSystemBackupPage::kEnabled).check, 1);
    p.OnUserCheck(CSystemBackupPage::kEnabled, 0);
    s.OnOK();
  });
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(saved.GetSize(), 1);
  EXPECT_EQ(saved.GetStoredValue(), 0);
  // The backup keeps the schedule it loaded last, so saving the file alone does not turn it off;
  // it has to be loaded again first.
  SystemScheduleLoad();
  EXPECT_FALSE(IsSystemScheduleInUse());
  EXPECT_EQ(RouteBackup(OleDate(2024, 3, 11, 4, 0)), 1);  // a Monday after 03:30: not run
}

TEST_F(SystemPages, ASchedulThatCannotBeWrittenLeavesTheSettingsAlone) {
  std::filesystem::create_directory(m_folder.Path("Sys.sch"));  // a file cannot replace it
  CSystemBackupPage page;
  const int result = RunOnePage<CSystemBackupPage>(m_context, m_ui, page, [](CPropertySheetModel& s, CSystemBackupPage& p) {
    p.OnUserCheck(CSystemBackupPage::kEnabled, 1);
    // Holding needs no folder, so the page's own checks pass and the schedule file is the only
    // thing that can fail.
    p.OnUserCheck(CSystemBackupPage::kHold, 1);
    s.OnOK();
  });
  EXPECT_NE(result, kIdOk);
  ASSERT_EQ(m_ui.messages.size(), 1u);
  uint32_t value = 0;
  EXPECT_FALSE(ReadNumber("General", "BackupEnabled", value));
  EXPECT_FALSE(ReadNumber("General", "BackupType", value));
  EXPECT_TRUE(m_server.calls.empty());
}

TEST_F(SystemPages, ImportNeedsAFolderWhenOn) {
  struct Case {
    const char* name;
    // A folder of one blank counts as none, and " /srv/import " is stored without its outer
    // blanks. When the import is off, an empty folder is accepted and still stored.
    int enabled;
    std::string folder;
    bool applies;
  } cases[] = {
      {"on without a folder", 1, " ", false},
      {"on with a folder", 1, " /srv/import ", true},
      {"off without a folder", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSystemImportPage page;
    const int result = RunOnePage<CSystemImportPage>(m_context, m_ui, page, [&](CPropertySheetModel& s, CSystemImportPage& p) {
      EXPECT_FALSE(p.State(CSystemImportPage::kBrowse).enabled);
      p.OnUserCheck(CSystemImportPage::kEnabled, c.enabled);
      EXPECT_EQ(p.State(CSystemImportPage::kBrowse).enabled, c.enabled != 0);
      p.OnUserText(CSystemImportPage::kFolder, c.folder);
      s.OnOK();
    });
    EXPECT_EQ(result == kIdOk, c.applies);
    std::string folder;
    EXPECT_EQ(ReadText("General", "ImportPath", folder), c.applies);
    if (c.applies && c.enabled) { EXPECT_EQ(folder, "/srv/import"); }
    RegDeleteSettingValue("General", "ImportPath");
    // The switch must be cleared too: left on by the second row, it would open the third with the
    // browse button enabled and fail the first check there. The results are ignored because the
    // refused row stored nothing to delete.
    RegDeleteSettingValue("General", "EnableImport");
  }
}

}  // namespace

// console/pages/corp_policy_test.cpp - the corporate policy sheet: the
// virus scanner's settings and enable rule, the rule pages over a real
// store (order, check marks, editing in place, a rule made by the wizard
// and applied by the router's pass), and "housekeeping.dat" byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/console_test_env.h"
#include "console/pages/corp_policy_sheet.h"
#include "console/pages/rule_dialogs.h"
#include "console/pages/rule_resources.h"
#include "console/pages/rule_test_util.h"
#include "console/pages/rule_wizard.h"
#include "console/pages/small_dialogs.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "processing/mail_rule.h"
#include "processing/mail_rule_eval.h"
#include "processing/router_checks.h"
#include "processing/router_test_env.h"
#include "processing/rule_arguments.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;
using console_test::FakeServerControl;
using console_test::ScriptedUi;

// Drives the policy sheet the way a user would and then checks the stored settings and files.
// Tests of the whole sheet put their clicks in a sheetStep callback, which runs inside DoModal,
// and queue answers for small dialogs in steps; the callbacks must be set before DoModal is
// called. Tests of a single scanner or rule page give it a context and call Initialise themselves.
// The small helpers here build expected bytes and readable rule names. The last fixture goes
// further and sends mail through a router pass to see a wizard-made rule take effect.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Little-endian words and counted texts, as an archive writes them.
std::string Dword(uint32_t value) {
  std::string out;
  // The lowest byte comes first, so Dword(30) is 1E 00 00 00. The mask keeps each step to one
  // byte.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}
// One length byte goes before the text: "a@b" becomes 03 and three characters. This suits only
// short texts, as a length of 256 would wrap to 0.
std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

// One condition and one action give the rule some content; the tests using it compare only names
// and enabled flags.
CMailRule NamedRule(const std::string& name, uint32_t enabled = 1) {
  CMailRule rule;
  rule.SetName(name);
  rule.SetEnabled(enabled);
  rule.Conditions().emplace_back(6, 0, 0);
  rule.Actions().emplace_back(10000, 0, 0);
  return rule;
}

// Folds the enabled flag into the name, so one vector comparison checks order, names and flags: a
// disabled "first" reads "first (off)".
std::vector<std::string> Names(const std::vector<CMailRule>& rules) {
  std::vector<std::string> names;
  for (const CMailRule& rule : rules) names.push_back(rule.GetName() + (rule.GetEnabled() != 0 ? "" : " (off)"));
  return names;
}

using CorpPolicy = ConsoleTestEnv;

// ---------------------------------------------------------------- virus

TEST_F(CorpPolicy, VirusPageDefaultsAndTheScannerListWithoutACommand) {
  CCorpPolicySheet sheet;
  // The lambda captures the sheet by reference and runs while DoModal is active, so the fields are
  // checked after the page has loaded and before OK saves them.
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    CCorpPolicyVirusScan& page = sheet.m_virus;
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kEnable).check, 0);
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kWarnPostmaster).check, 1);
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kPostmasterAddress).text, GetPostmasterCAddress().Address());
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kScanFolder).text, m_folder.Root() + "/ScanTemp/");
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kActionRemove).check, 1);
    // No scanner command: the on-access kind alone, and "ID" 1 matches no row.
    EXPECT_EQ(page.ScannerRows(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kScanner).items,
              (std::vector<std::string>{platform::LoadStringResource(kStrScannerOnAccess)}));
    // The member starts at 1, but the only row is kind 2, so no row is selected. That is why the
    // table below expects ID 0 after saving.
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kScanner).selection, -1);
    page.OnUserText(CCorpPolicyVirusScan::kScanFolder, "");
    s.OnOK();
  };
  ASSERT_EQ(m_context.DoModal(sheet), kIdOk);
  const std::pair<const char*, uint32_t> numbers[] = {{"EnableScan", 0}, {"WarnPostmaster", 1}, {"WarnSender", 1},
                                                      {"WarnRecipient", 1}, {"Action", 1}, {"ID", 0}};
  for (const auto& [name, expected] : numbers) {
    // Starts at 99, which no entry expects, so a read that left the variable alone would show up
    // as a mismatch.
    uint32_t value = 99;
    ASSERT_TRUE(ReadNumber("VirusScanner", name, value)) << name;
    EXPECT_EQ(value, expected) << name;
  }
  std::string text;
  ASSERT_TRUE(ReadText("VirusScanner", "ScanTempPath", text));
  EXPECT_EQ(text, m_folder.Root() + "/ScanTemp/");  // an empty folder is saved as the default
  ASSERT_TRUE(ReadText("VirusScanner", "PostmasterMailTo", text));
  EXPECT_EQ(text, GetPostmasterCAddress().Address());
  ASSERT_TRUE(ReadText("VirusScanner", "QuaranteenPath", text));
  EXPECT_EQ(text, "");
}

// Three commands are tried with the stored ID fixed at 1. Only the first can be run, so only there
// does a second row appear and the ID find its match.
TEST_F(CorpPolicy, ScannerCommandIsListedOnlyWhenItsProgramRuns) {
  struct Case {
    const char* command;
    std::vector<uint32_t> rows;
  };
  // The first command gives rows {2, 1}. A program that does not exist and an empty command both
  // leave the on-access row alone.
  const Case cases[] = {{"sh -c \"exit 0\" $FILE$", {2, 1}}, {"/no/such/scanner $FILE$", {2}}, {"", {2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    WriteText("VirusScanner", "ScanCommand", c.command);
    WriteNumber("VirusScanner", "ID", 1);
    CCorpPolicyVirusScan page;
    // The context has to be set before Initialise, because loading the page takes the default scan
    // folder from it.
    page.SetContext(&m_context);
    page.Initialise();
    EXPECT_EQ(page.ScannerRows(), c.rows);
    const bool command = c.rows.size() == 2;
    // Kind 1 sits at row 1 of {2, 1}. With rows {2} it is not found and the selection is -1.
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kScanner).selection, command ? 1 : -1);
    if (command) {
      EXPECT_EQ(page.State(CCorpPolicyVirusScan::kScanner).items[1],
                platform::FormatStringResource(kStrScannerCommand, {std::string(c.command)}));
    }
  }
}

// Checks that the plain controls follow the enable box alone, while the postmaster address and the
// quarantine folder each need their own choice as well.
TEST_F(CorpPolicy, VirusPageEnableRule) {
  struct Case {
    int enable, warnPostmaster, quarantine;
    bool list, postmaster, quarantineFolder;
  };
  // The first three values are the clicks, the last three the expected enabled states. In {1, 0,
  // 1} scanning is on, the postmaster warning is off and quarantine is chosen, so the list and the
  // folder open but the address stays closed.
  const Case cases[] = {
      {0, 1, 1, false, false, false}, {1, 0, 0, true, false, false}, {1, 1, 0, true, true, false},
      {1, 0, 1, true, false, true},   {1, 1, 1, true, true, true},
  };
  WriteText("VirusScanner", "ScanCommand", "sh -c true");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enable << c.warnPostmaster << c.quarantine);
    CCorpPolicyVirusScan page;
    page.SetContext(&m_context);
    page.Initialise();
    page.OnUserCheck(CCorpPolicyVirusScan::kEnable, 1);  // the others can be set
    page.OnUserCheck(CCorpPolicyVirusScan::kWarnPostmaster, c.warnPostmaster);
    page.OnUserCheck(c.quarantine != 0 ? CCorpPolicyVirusScan::kActionQuarantine : CCorpPolicyVirusScan::kActionRemove,
                     1);
    // The enable box gets its final value last. In the first case both dependent choices are
    // already made, and switching scanning off must still close their fields.
    page.OnUserCheck(CCorpPolicyVirusScan::kEnable, c.enable);
    for (int id : {CCorpPolicyVirusScan::kScanner, CCorpPolicyVirusScan::kWarnSender,
                   CCorpPolicyVirusScan::kActionQuarantine, CCorpPolicyVirusScan::kScanFolder,
                   CCorpPolicyVirusScan::kScanBrowse})
      EXPECT_EQ(page.State(id).enabled, c.list) << id;
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kPostmasterAddress).enabled, c.postmaster);
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kQuarantineFolder).enabled, c.quarantineFolder);
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kQuarantineBrowse).enabled, c.quarantineFolder);
    EXPECT_TRUE(page.IsModified());
  }
}

// Starts from stored values that differ from the choices made, so the checks at the end can pass
// only if the page wrote the new ones.
TEST_F(CorpPolicy, VirusPageWritesWhatWasChosen) {
  WriteText("VirusScanner", "ScanCommand", "sh -c true");
  WriteNumber("VirusScanner", "EnableScan", 1);
  WriteNumber("VirusScanner", "ID", 2);
  CCorpPolicySheet sheet;
  // The scripted chooser answers the browse click with this folder.
  m_ui.chosenFolder = "/srv/quarantine";
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    CCorpPolicyVirusScan& page = sheet.m_virus;
    EXPECT_EQ(page.State(CCorpPolicyVirusScan::kScanner).selection, 0);  // kind 2 is the first row
    page.OnUserSelect(CCorpPolicyVirusScan::kScanner, 1);
    // Quarantine is chosen before the browse click because the browse button is enabled only while
    // that radio is set.
    page.OnUserCheck(CCorpPolicyVirusScan::kActionQuarantine, 1);
    page.OnUserClick(CCorpPolicyVirusScan::kQuarantineBrowse);
    page.OnUserCheck(CCorpPolicyVirusScan::kWarnSender, 0);
    page.OnUserText(CCorpPolicyVirusScan::kPostmasterAddress, "virus@home.test");
    s.OnOK();
  };
  ASSERT_EQ(m_context.DoModal(sheet), kIdOk);
  uint32_t value = 0;
  ASSERT_TRUE(ReadNumber("VirusScanner", "ID", value));
  // Row 1 of {2, 1} is kind 1, so the stored ID goes from 2 to 1.
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(ReadNumber("VirusScanner", "Action", value));
  // The quarantine radio has index 1 and is stored as action 2.
  EXPECT_EQ(value, 2u);
  ASSERT_TRUE(ReadNumber("VirusScanner", "WarnSender", value));
  EXPECT_EQ(value, 0u);
  std::string text;
  ASSERT_TRUE(ReadText("VirusScanner", "QuaranteenPath", text));
  EXPECT_EQ(text, "/srv/quarantine");
  ASSERT_TRUE(ReadText("VirusScanner", "PostmasterMailTo", text));
  EXPECT_EQ(text, "virus@home.test");
}

// ----------------------------------------------------------------- rules

class CorpPolicyRules : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    // The rule pages find their file only through a box in the store, so a store must exist before
    // a sheet opens. The two paths below are the names formed from box ids 1 and 2.
    MakeStore("home.test", "joe");
    m_inFile = m_folder.Root() + "/0000001.rul";
    m_outFile = m_folder.Root() + "/0000002.rul";
  }
  std::string m_inFile;
  std::string m_outFile;
};

// Follows one list through moves, a cleared check mark, an edit and a deletion, then loads the
// file to see that order and flags were saved as shown.
TEST_F(CorpPolicyRules, RowsMoveAndSwitchAndKeepTheirPlaceWhenEdited) {
  CMailRuleList list;
  for (const char* name : {"first", "second", "third"}) list.Rules().push_back(NamedRule(name));
  ASSERT_EQ(list.Save(m_inFile), 1);
  CCorpPolicySheet sheet;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    // The edit button opens the wizard through the same context, so this callback is entered again
    // for the inner sheet. The cast tells the two apart.
    if (auto* wizard = dynamic_cast<CRuleWizPropertySheet*>(&s)) {
      // The wizard holds a copy of the chosen rule: rename it and finish.
      EXPECT_EQ(wizard->Rule().GetName(), "second");
      // Index 3 is the naming page, which follows the conditions, actions and exceptions.
      ASSERT_TRUE(s.SetActivePage(3));
      wizard->m_namePage.OnUserText(CRuleWizNamePage::kName, "second, edited");
      s.OnFinish();
      return;
    }
    ASSERT_TRUE(s.SetActivePage(1));
    CCorpPolicyInRulesPage& page = sheet.m_inRules;
    EXPECT_EQ(page.State(CCorpPolicyInRulesPage::kRules).items,
              (std::vector<std::string>{"first", "second", "third"}));
    // Row 0 is chosen first because the move buttons work on the selected row, and the selection
    // then follows the rule to its new place.
    page.OnUserSelect(CCorpPolicyInRulesPage::kRules, 0);
    page.OnUserClick(CCorpPolicyInRulesPage::kMoveUp);  // the top row stays
    page.OnUserClick(CCorpPolicyInRulesPage::kMoveDown);
    EXPECT_EQ(Names(page.Rows()), (std::vector<std::string>{"second", "first", "third"}));
    EXPECT_EQ(page.State(CCorpPolicyInRulesPage::kRules).selection, 1);
    page.OnUserClick(CCorpPolicyInRulesPage::kMoveDown);
    page.OnUserClick(CCorpPolicyInRulesPage::kMoveDown);  // the last row stays
    EXPECT_EQ(Names(page.Rows()), (std::vector<std::string>{"second", "third", "first"}));
    // The check mark of the selected row.
    EXPECT_EQ(page.State(CCorpPolicyInRulesPage::kEnabled).check, 1);
    // "first" is now at the bottom and still selected, so it is the one switched off.
    page.OnUserCheck(CCorpPolicyInRulesPage::kEnabled, 0);
    // Editing the top row keeps it on top.
    page.OnUserSelect(CCorpPolicyInRulesPage::kRules, 0);
    page.OnUserClick(CCorpPolicyInRulesPage::kEdit);
    EXPECT_EQ(Names(page.Rows()), (std::vector<std::string>{"second, edited", "third", "first (off)"}));
    EXPECT_EQ(page.State(CCorpPolicyInRulesPage::kRules).selection, 0);
    page.OnUserSelect(CCorpPolicyInRulesPage::kRules, 1);
    // Row 1 is "third" by now; the two rules around it remain and are the ones saved.
    page.OnUserClick(CCorpPolicyInRulesPage::kDelete);
    s.OnOK();
  };
  ASSERT_EQ(m_context.DoModal(sheet), kIdOk);
  CMailRuleList saved;
  ASSERT_EQ(saved.Load(m_inFile), 1);
  // A rule whose check mark was cleared stays in the file, switched off.
  EXPECT_EQ(Names(saved.Rules()), (std::vector<std::string>{"second, edited", "first (off)"}));
  EXPECT_FALSE(std::filesystem::exists(m_outFile)) << "the out-box page was never shown";
}

// Covers the clicks that must add nothing, a cancelled wizard and an edit with no row chosen, and
// then saves the resulting empty list.
TEST_F(CorpPolicyRules, CancelledWizardAndEmptyOutBoxRules) {
  CCorpPolicySheet sheet;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    // Returning without finishing the wizard makes DoModal report a cancel, so RunWizard returns
    // false and no row is added.
    if (dynamic_cast<CRuleWizPropertySheet*>(&s) != nullptr) return;  // cancelled
    ASSERT_TRUE(s.SetActivePage(2));
    EXPECT_EQ(sheet.m_outRules.Caption(), platform::LoadStringResource(kStrCorpOutRulesPage));
    EXPECT_EQ(sheet.m_outRules.RuleFile(), m_outFile);
    sheet.m_outRules.OnUserClick(CCorpPolicyInRulesPage::kNew);
    sheet.m_outRules.OnUserClick(CCorpPolicyInRulesPage::kEdit);  // no row chosen
    EXPECT_TRUE(sheet.m_outRules.Rows().empty());
    s.OnOK();
  };
  ASSERT_EQ(m_context.DoModal(sheet), kIdOk);
  CMailRuleList saved;
  // A rule is put in beforehand so that the empty list after Load proves that loading replaces the
  // old contents.
  saved.Rules().push_back(NamedRule("x"));
  ASSERT_EQ(saved.Load(m_outFile), 1);
  EXPECT_TRUE(saved.Rules().empty());
  // An empty list still makes a file, since saving depends on the path and not on the number of
  // rows. It is eight bytes long: a word of 1 and a word of 0.
  EXPECT_EQ(FileBytes(m_outFile), Dword(1) + Dword(0));
}

// With no store there is no box, so FindRuleFile returns an empty path. Loading and saving are
// both skipped, and the apply still reports success.
TEST_F(CorpPolicy, RulePagesWithoutAStoreStartEmptyAndWriteNothing) {
  CCorpPolicyInRulesPage page(1.0, kStrCorpInRulesPage);
  page.SetContext(&m_context);
  page.Initialise();
  EXPECT_TRUE(page.Rows().empty());
  EXPECT_EQ(page.RuleFile(), "");
  EXPECT_TRUE(page.OnApply());
  EXPECT_FALSE(std::filesystem::exists(m_folder.Root() + "/0000001.rul"));
}

// ---------------------------------------------------------- housekeeping

TEST_F(CorpPolicy, HousekeepingFileIsWrittenByteForByteAndRunsHousekeepingAgain) {
  // Non-zero bytes make the reset visible, since the value must read back as twelve zeros after
  // the save.
  const uint8_t ranToday[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  ASSERT_EQ(RegWriteSetting("General", "HouseKeepingDT", kRegBinary, ranToday, sizeof ranToday), 1);
  CCorpPolicySheet sheet;
  m_ui.chosenFolder = "/srv/old-mail";
  m_ui.steps = {[](CDialogModel& d) {
                  d.OnUserText(kFieldText1, "boss");
                  d.OnUserText(kFieldText2, "home.test");
                  d.OnUserClick(kIdOk);
                },
                [](CDialogModel& d) {
                  d.OnUserText(kFieldText1, "keep");
                  d.OnUserText(kFieldText2, "far.test");
                  d.OnUserClick(kIdOk);
                }};
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    ASSERT_TRUE(s.SetActivePage(3));
    CCorpPolicyHousekeeping& page = sheet.m_housekeeping;
    EXPECT_EQ(page.State(CCorpPolicyHousekeeping::kDays).text, "365");
    page.OnUserCheck(CCorpPolicyHousekeeping::kEnable, 1);
    page.OnUserText(CCorpPolicyHousekeeping::kDays, "0");
    // 0 lies below the lower limit of 1, so the apply is refused. The same page then accepts 30,
    // which shows that a refusal does not end the sheet.
    EXPECT_FALSE(s.Apply());  // 1 to 32767
    page.OnUserText(CCorpPolicyHousekeeping::kDays, "30");
    page.OnUserClick(CCorpPolicyHousekeeping::kBrowse);
    page.OnUserCheck(CCorpPolicyHousekeeping::kExport, 1);
    page.OnUserCheck(CCorpPolicyHousekeeping::kUseExclusions, 1);
    page.OnUserClick(CCorpPolicyHousekeeping::kAdd);
    page.OnUserClick(CCorpPolicyHousekeeping::kAdd);
    s.OnOK();
  };
  ASSERT_EQ(m_context.DoModal(sheet), kIdOk);
  // Follows the file layout: version, enabled, days, export, folder, use of the list, count and
  // entries. The version 1 and the count 2 come from the writer, the rest from the clicks above.
  const std::string expected = Dword(1) + Dword(1) + Dword(30) + Dword(1) + Counted("/srv/old-mail") + Dword(1) +
                               Dword(2) + Counted("boss@home.test") + Counted("keep@far.test");
  EXPECT_EQ(FileBytes(m_folder.Root() + "/housekeeping.dat"), expected);
  // The new file is written under this name first and renamed over the old one, so nothing may be
  // left here after a success.
  EXPECT_FALSE(std::filesystem::exists(m_folder.Root() + "/housekeeping.dat.new"));
  uint8_t last[12];
  // Filled with 0xFF so that the zeros checked below can only come from the stored value.
  std::memset(last, 0xFF, sizeof last);
  ASSERT_NE(RegReadSetting("General", "HouseKeepingDT", last, sizeof last), 0);
  EXPECT_EQ(std::vector<uint8_t>(last, last + 12), std::vector<uint8_t>(12, 0));

  // Read back; a second save on the same day resets the date again.
  ASSERT_EQ(RegWriteSetting("General", "HouseKeepingDT", kRegBinary, ranToday, sizeof ranToday), 1);
  CCorpPolicySheet again;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    ASSERT_TRUE(s.SetActivePage(3));
    CCorpPolicyHousekeeping& page = again.m_housekeeping;
    EXPECT_EQ(page.State(CCorpPolicyHousekeeping::kDays).text, "30");
    EXPECT_EQ(page.State(CCorpPolicyHousekeeping::kExportFolder).text, "/srv/old-mail");
    EXPECT_EQ(page.State(CCorpPolicyHousekeeping::kExclusions).items,
              (std::vector<std::string>{"boss@home.test", "keep@far.test"}));
    // Switching the list off and removing its first entry are separate changes. The expected bytes
    // hold 0 for its use but still one entry, so an unused list is kept.
    page.OnUserCheck(CCorpPolicyHousekeeping::kUseExclusions, 0);
    page.OnUserSelect(CCorpPolicyHousekeeping::kExclusions, 0);
    page.OnUserClick(CCorpPolicyHousekeeping::kRemove);
    s.OnOK();
  };
  ASSERT_EQ(m_context.DoModal(again), kIdOk);
  EXPECT_EQ(FileBytes(m_folder.Root() + "/housekeeping.dat"),
            Dword(1) + Dword(1) + Dword(30) + Dword(1) + Counted("/srv/old-mail") + Dword(0) + Dword(1) +
                Counted("keep@far.test"));
  ASSERT_NE(RegReadSetting("General", "HouseKeepingDT", last, sizeof last), 0);
  EXPECT_EQ(std::vector<uint8_t>(last, last + 12), std::vector<uint8_t>(12, 0));
}

// Makes the write fail and checks what must survive it: the old file, the run date and the open
// page, with a single message shown.
TEST_F(CorpPolicy, HousekeepingThatCannotBeWrittenKeepsTheOldFileAndSaysSo) {
  const std::string path = m_folder.Root() + "/housekeeping.dat";
  // A valid file with 90 days, so the page's text shows that it was loaded and a later comparison
  // shows that it was not replaced.
  const std::string old = Dword(1) + Dword(0) + Dword(90) + Dword(0) + Counted("") + Dword(0) + Dword(0);
  {
    std::ofstream out(path, std::ios::binary);
    out << old;
  }
  const uint8_t ranToday[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  ASSERT_EQ(RegWriteSetting("General", "HouseKeepingDT", kRegBinary, ranToday, sizeof ranToday), 1);
  // The new file cannot be made beside the old one.
  std::filesystem::create_directory(path + ".new");
  CCorpPolicySheet sheet;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    ASSERT_TRUE(s.SetActivePage(3));
    EXPECT_EQ(sheet.m_housekeeping.State(CCorpPolicyHousekeeping::kDays).text, "90");
    sheet.m_housekeeping.OnUserCheck(CCorpPolicyHousekeeping::kEnable, 1);
    // OK tries to apply, and the page's false keeps the sheet open on the same page.
    s.OnOK();
    EXPECT_FALSE(s.IsEnded());
    EXPECT_EQ(s.ActiveIndex(), 3);
  };
  // The callback returned with the sheet still open, so the modal run ends as a cancel.
  EXPECT_EQ(m_context.DoModal(sheet), kIdCancel);
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], platform::FormatStringResource(kStrHousekeepingNotWritten, {path}));
  EXPECT_EQ(FileBytes(path), old);
  // Zeroed first, so the non-zero bytes expected below must come from the stored value.
  uint8_t last[12] = {};
  ASSERT_NE(RegReadSetting("General", "HouseKeepingDT", last, sizeof last), 0);
  EXPECT_EQ(std::vector<uint8_t>(last, last + 12), std::vector<uint8_t>(ranToday, ranToday + 12));
}

// Needs no context or sheet, because the two byte functions work on the page's members alone.
TEST(HousekeepingFile, DamagedBytesLeaveThePageAsItWas) {
  CCorpPolicyHousekeeping page;
  const std::string whole = Dword(1) + Dword(1) + Dword(7) + Dword(0) + Counted("x") + Dword(1) + Dword(2) +
                            Counted("a@b") + Counted("c@d");
  // Tries each shorter piece of the 34 bytes, from none to 33. At 33 all but the last character of
  // the second entry is there, and the read must still fail.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(ReadHousekeepingFileBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), page));
  }
  // Still the default, although many of the pieces held the whole days word of 7: nothing is
  // assigned until all reads succeed.
  EXPECT_EQ(page.m_days, 365);
  ASSERT_TRUE(ReadHousekeepingFileBytes(std::vector<uint8_t>(whole.begin(), whole.end()), page));
  EXPECT_EQ(page.m_days, 7);
  EXPECT_EQ(page.m_exclusions, (std::vector<std::string>{"a@b", "c@d"}));
  // Writing the loaded page again must give the same bytes, which ties the writer's order to the
  // reader's.
  const std::vector<uint8_t> bytes = HousekeepingFileBytes(page);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), whole);
}

// ------------------------------------------ a wizard's rule in the router

class WizardRuleInTheRouter : public RouterTestEnv {
 protected:
  FakeServerControl m_server;
  ScriptedUi m_ui;
  // Built from the two members above, so it has to be declared after them.
  CConsoleContext m_context{m_server, m_ui, false};
};

// Clicks the link of the description line whose entry is the sentence.
void ClickLinkOf(CHyperLinkListBox& list, unsigned stringId) {
  const int line = console_test::LineOf(list, stringId);
  // A failed assertion leaves only this helper, not the test that called it, so the click below is
  // skipped and the test runs on.
  ASSERT_GE(line, 0) << stringId;
  console_test::ClickLink(list, line);
}

// Takes one rule all the way: built by clicks in the wizard, saved by the sheet, read back from
// the file and applied to queued mail.
TEST_F(WizardRuleInTheRouter, ARuleMadeInTheWizardIsSavedAndAppliedByTheNextPass) {
  // The id is kept so that the box chosen by name in the dialog can be compared with the one
  // stored in the rule.
  const double archive = AddBox("home.test", "archive", kBoxTypeUser);
  // The router has to be given its checks before the pass at the end, or the saved rule file would
  // not be applied.
  RouterHooks hooks;
  InstallRouterChecks(hooks);
  SetRouterHooks(hooks);
  // The dialogs the links open, in order: the subject's words, the box to
  // copy to, the senders spared and their address pair.
  m_ui.steps = {
      [](CDialogModel& d) {
        d.OnUserText(CRuleEditDlg::kWord, "secret");
        d.OnUserCheck(CRuleEditDlg::kWholeWord, 0);
        d.OnUserClick(CRuleEditDlg::kAdd);
        d.OnUserClick(kIdOk);
      },
      [](CDialogModel& d) {
        const std::vector<TreeNode>& nodes = d.State(kFieldList1).nodes;
        // The node is looked up by its text, so the test does not depend on where the box stands
        // in the tree.
        for (size_t i = 0; i < nodes.size(); ++i)
          if (nodes[i].text == "archive") d.OnUserSelect(kFieldList1, static_cast<int>(i));
        d.OnUserClick(kIdOk);
      },
      [](CDialogModel& d) {
        d.OnUserClick(CRuleAddressListDlg::kAdd);
        d.OnUserClick(kIdOk);
      },
      [](CDialogModel& d) {
        d.OnUserText(kFieldText1, "boss");
        d.OnUserText(kFieldText2, "home.test");
        d.OnUserClick(kIdOk);
      },
  };
  CCorpPolicySheet sheet;
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    // The New button opens the wizard inside the sheet's own step, so this callback is entered a
    // second time and this branch serves the inner call.
    if (auto* wizard = dynamic_cast<CRuleWizPropertySheet*>(&s)) {
      // A choice must be selected first, as that puts its sentence in the description; only then
      // is there a link to click.
      wizard->m_conditionsPage.OnUserSelections(CRuleWizPage::kChoices, {2});  // the subject
      ClickLinkOf(wizard->m_conditionsPage.Description(), kStrCondSubject);
      ASSERT_TRUE(s.OnNext());
      // Two actions are chosen, but only the copy needs an argument, so only its link is clicked.
      wizard->m_actionsPage.OnUserSelections(CRuleWizPage::kChoices, {1, 7});  // copy, delete
      ClickLinkOf(wizard->m_actionsPage.Description(), kStrActCopyToBox);
      ASSERT_TRUE(s.OnNext());
      wizard->m_exceptionsPage.OnUserSelections(CRuleWizPage::kChoices, {6});  // sent by
      ClickLinkOf(wizard->m_exceptionsPage.Description(), kStrExcSender);
      ASSERT_TRUE(s.OnNext());
      std::vector<std::string> lines;
      // A line is made of several runs, so their texts are joined before comparing. The expected
      // last line keeps its trailing space.
      for (int i = 0; i < wizard->m_namePage.Description().GetCount(); ++i) {
        std::string line;
        for (const CHyperLinkRun& run : wizard->m_namePage.Description().Item(i)->runs) line += run.text;
        lines.push_back(line);
      }
      EXPECT_EQ(lines, (std::vector<std::string>{"Where the subject contains 'secret'",
                                                 "Copy it to archive@home.test", "and Delete it",
                                                 "Except when sent by boss@home.test "}));
      wizard->m_namePage.OnUserText(CRuleWizNamePage::kName, "Secret mail");
      s.OnFinish();
      return;
    }
    ASSERT_TRUE(s.SetActivePage(1));
    sheet.m_inRules.OnUserClick(CCorpPolicyInRulesPage::kNew);
    EXPECT_EQ(Names(sheet.m_inRules.Rows()), (std::vector<std::string>{"Secret mail"}));
    s.OnOK();
  };
  ASSERT_EQ(m_context.DoModal(sheet), kIdOk);
  // An empty queue proves that all four scripted dialogs were opened, none of them skipped.
  EXPECT_TRUE(m_ui.steps.empty());

  // The file as the router's rule evaluation reads it.
  CMailRuleList saved;
  ASSERT_EQ(saved.Load(m_folder.Root() + "/0000001.rul"), 1);
  ASSERT_EQ(saved.GetSize(), 1u);
  const CMailRule& rule = saved.Rules()[0];
  EXPECT_EQ(rule.GetName(), "Secret mail");
  // One condition and one exception were chosen, yet two conditions are stored: the exception is
  // kept in the same list, behind the subject.
  ASSERT_EQ(rule.Conditions().size(), 2u);
  EXPECT_TRUE(rule.Conditions()[1].IsSameItem(CMailRuleItem(8, 1, 128)));
  ASSERT_EQ(rule.Actions().size(), 2u);
  double boxId = 0;
  // The copy action comes first, and its argument must decode to the id that AddBox returned.
  ASSERT_TRUE(RuleBoxIdOf(rule.Actions()[0].GetArgument(), boxId));
  EXPECT_EQ(boxId, archive);
  ASSERT_NE(LoadRouterRules(m_folder.Root() + "/0000001.rul"), nullptr);

  // The three messages separate the parts of the rule. The first matches and is copied, then
  // deleted, so it is found only in archive. The second has the word but comes from the spared
  // sender. The third lacks the word. The last two stay in joe's inbox.
  const double secret = Queue("joe@home.test", "spy@far.test", "the secret plan");
  const double spared = Queue("joe@home.test", "boss@home.test", "a secret raise");
  const double plain = Queue("joe@home.test", "spy@far.test", "hello");
  // The rule acts only during a pass, so all the mail is queued before this and its place checked
  // after.
  Pass();
  EXPECT_EQ(Where(secret), (std::vector<std::string>{"archive@home.test Inbox"}));
  EXPECT_EQ(Where(spared), (std::vector<std::string>{"joe@home.test Inbox"}));
  EXPECT_EQ(Where(plain), (std::vector<std::string>{"joe@home.test Inbox"}));
}

}  // namespace

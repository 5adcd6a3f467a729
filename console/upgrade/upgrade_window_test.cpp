// console/upgrade/upgrade_window_test.cpp - the upgrade program's window
// driven without a display: the start choice, Go and Cancel with the
// worker's questions and report, the buttons' states, Browse and Print
// Report, over the older stores of the upgrade's fixtures.
#include "console/upgrade/upgrade_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "console/console_test_env.h"
#include "console/upgrade/upgrade_window_resources.h"
#include "upgrade/renwick_strings.h"
#include "upgrade/upgrade_test_util.h"

namespace {

using namespace console;
using console_test::ScriptedUi;

// Ticks the dialog as the renderer's timer would until the worker ended
// (bounded); false when it did not end.
bool TickUntilIdle(CUpgradeWindowDlg& dialog) {
  // The steady clock keeps the limit right even if the system time is changed during the test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dialog.Controller().IsRunning()) {
    if (std::chrono::steady_clock::now() > end) return false;
    dialog.OnTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The worker may have added lines or ended after the last tick in the loop, so one more brings
  // the report, the Go button and Done up to date.
  dialog.OnTimer();
  return true;
}

// Gives the tests a scripted screen and a start request whose spool folder is the fixture's older
// store. Each entry in m_ui.steps acts on one opened dialog, in order, from inside DoModal.
class UpgradeWindowTest : public PreviousLayoutTest {
 protected:
  UpgradeWindowStart Start(const std::string& word, long version) {
    UpgradeWindowStart start;
    start.commandWord = word;
    start.version = version;
    start.spoolDir = m_store;
    start.helpLocation = "/prog/renwick-README.md";
    return start;
  }
  ScriptedUi m_ui;
};

// Covers both ways to a dialog. A known word decides for versions such as 0, 1 or 2, in either
// case of letters; an empty word leaves it to the version, where 0 gives the 3.x dialog. Version 2
// or -1 without a word, or version 7 even with one, brings up the choice first.
TEST_F(UpgradeWindowTest, TheCommandWordAndTheStoreVersionChooseTheDialog) {
  struct Case {
    const char* word;
    long version;
    std::vector<int> choices;  // buttons pressed in the choice dialog
    std::vector<unsigned> opened;
  };
  const Case cases[] = {
      {"upgrade3", 2, {}, {kDlgUpgrade3}},
      {"UPGRADE42", 0, {}, {kDlgUpgrade41}},
      {"UPGRADE41", 1, {}, {kDlgUpgrade41}},
      {"", 0, {}, {kDlgUpgrade3}},
      {"", 2, {kIdCancel}, {kDlgUpgradeChoice}},
      {"", -1, {kCtlChooseUpgrade41}, {kDlgUpgradeChoice, kDlgUpgrade41}},
      {"UPGRADE41", 7, {kCtlChooseImport3}, {kDlgUpgradeChoice, kDlgUpgrade3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " version " + std::to_string(c.version));
    // Cleared for each case, because a cancelled choice opens no second dialog and leaves its Done
    // step unused; the next case would otherwise start with it.
    m_ui.opened.clear();
    m_ui.steps.clear();
    for (int button : c.choices) m_ui.steps.push_back([button](CDialogModel& d) { d.OnUserClick(button); });
    // The upgrade dialog is closed with Done at once.
    m_ui.steps.push_back([](CDialogModel& d) { d.OnUserClick(kIdOk); });
    const int result = RunUpgradeWindow(m_ui, Start(c.word, c.version));
    EXPECT_EQ(m_ui.opened, c.opened);
    EXPECT_EQ(result, static_cast<int>(RunResult::kNothingDone));
  }
  // Go was not pressed in these cases, so the store still has its old version.
  EXPECT_EQ(StoreVersion(m_store), 1);
}

TEST_F(UpgradeWindowTest, GoUpgradesInPlaceAfterTheBackupQuestionAndShowsTheReport) {
  CUpgradeWindowDlg dialog(UpgradeDialogKind::kUpgrade41, m_store);
  console_test::FakeServerControl server;
  CConsoleContext context(server, m_ui, false);
  std::string shown;
  m_ui.steps.push_back([&](CDialogModel& d) {
    EXPECT_EQ(d.State(kCtlOldLocation).text, m_store);
    EXPECT_EQ(d.State(kCtlNewLocation).text, m_store);
    EXPECT_EQ(d.State(kCtlGo).text, "Go");
    EXPECT_TRUE(d.State(kIdOk).enabled);
    // Both locations were preset to the spool folder, which makes this an upgrade in place and
    // brings up the backup question. It is asked on this thread, so it appears within the click
    // and needs no tick.
    d.OnUserClick(kCtlGo);  // the same folder: the backup question (Yes)
    ASSERT_TRUE(TickUntilIdle(dialog));
    shown = d.State(kCtlProgress).text;
    d.OnUserClick(kCtlPrintReport);
    d.OnUserClick(kIdOk);
  });
  // Set before the dialog runs, so that Print Report writes into the test's folder and not into
  // the current one.
  dialog.SetReportPath(m_folder.Path("report.txt"));
  EXPECT_EQ(context.DoModal(dialog), kIdOk);
  // An assertion that stops the test, since the next line reads the first entry.
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], RenwickText(kStrBackupFirst));
  EXPECT_EQ(dialog.Controller().LastResult(), RunResult::kDone) << shown;
  EXPECT_EQ(StoreVersion(m_store), 2);
  EXPECT_EQ(shown, dialog.Controller().Report().Text());
  // Only the first 10 characters are looked for, so the rest of the line is free to differ from
  // the stored text.
  EXPECT_NE(shown.find(RenwickText(kStrUpdatingVersion).substr(0, 10)), std::string::npos) << shown;
  // The printed file must hold exactly the text the progress field showed.
  EXPECT_EQ(platform::ReadAll(m_folder.Path("report.txt")), shown);
  ASSERT_EQ(m_ui.documents.size(), 1u);
  EXPECT_EQ(m_ui.documents[0], m_folder.Path("report.txt"));
}

TEST_F(UpgradeWindowTest, NoToTheBackupQuestionStartsNothing) {
  CUpgradeWindowDlg dialog(UpgradeDialogKind::kUpgrade41, m_store);
  console_test::FakeServerControl server;
  CConsoleContext context(server, m_ui, false);
  // Refuses the backup question, so the click on Go returns with no worker started and the button
  // still reads Go.
  m_ui.answers = {kIdNo};
  m_ui.steps.push_back([&](CDialogModel& d) {
    d.OnUserClick(kCtlGo);
    EXPECT_FALSE(dialog.Controller().IsRunning());
    EXPECT_EQ(d.State(kCtlGo).text, "Go");
    d.OnUserClick(kIdOk);
  });
  context.DoModal(dialog);
  EXPECT_EQ(StoreVersion(m_store), 1);
}

TEST_F(UpgradeWindowTest, WhileRunningDoneAndCloseAreRefusedAndCancelWaitsForTheWorker) {
  CUpgradeWindowDlg dialog(UpgradeDialogKind::kUpgrade41, m_store);
  console_test::FakeServerControl server;
  CConsoleContext context(server, m_ui, false);
  std::atomic<bool> entered{false};
  dialog.Controller().SetFaultHook([&](const std::string& at) {
    // exchange returns the old value, so only the first arrival at this point goes on to wait;
    // later arrivals find true and pass. Other points leave the flag alone, as the name is
    // compared first.
    if (at != "append:MsgsEnv4" || entered.exchange(true)) return FaultAction::kGoOn;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Holds the worker here until Cancel is pressed, so the checks below surely meet a running
    // upgrade. The 20 seconds keep a failed test from hanging.
    while (!dialog.Controller().IsCancelRequested() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return FaultAction::kGoOn;
  });
  m_ui.steps.push_back([&](CDialogModel& d) {
    d.OnUserClick(kCtlGo);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!entered && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(entered);
    // The worker does not touch the fields itself; this tick is what would bring any change of
    // state to them.
    d.OnTimer();
    EXPECT_EQ(d.State(kCtlGo).text, "Cancel");
    EXPECT_FALSE(d.State(kIdOk).enabled);
    d.OnUserClick(kIdOk);      // Done is refused while the worker runs
    d.OnUserClick(kIdCancel);  // and so is the close box
    EXPECT_FALSE(d.IsEnded());
    // No ticking is needed after this click: the controller returns only when the worker has
    // ended, and Go then refreshes the fields itself.
    d.OnUserClick(kCtlGo);  // Cancel: back once the worker has ended
    EXPECT_FALSE(dialog.Controller().IsRunning());
    EXPECT_EQ(d.State(kCtlGo).text, "Go");
    EXPECT_TRUE(d.State(kIdOk).enabled);
    // The same close that was refused above is accepted now, and its id becomes the result of
    // DoModal.
    d.OnUserClick(kIdCancel);
  });
  EXPECT_EQ(context.DoModal(dialog), kIdCancel);
  EXPECT_EQ(dialog.Controller().LastResult(), RunResult::kCancelled);
  EXPECT_EQ(StoreVersion(m_store), 1);
}

// m_context is built from the screen and the server, so it is declared after them and destroyed
// before them.
class ImportWindowTest : public OldInstallationTest {
 protected:
  ScriptedUi m_ui;
  console_test::FakeServerControl m_server;
  CConsoleContext m_context{m_server, m_ui, false};
};

TEST_F(ImportWindowTest, TheWorkersQuestionIsShownByTheDialogsTickAndNoKeepsTheStore) {
  const std::string target = Folder("target");
  std::filesystem::create_directories(target);
  {
    // The hold lives only in this block and is gone before the dialog and the later check open the
    // same folder.
    StoreRootHold store = Open(target);  // a current store already there
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->CreateNewMessageStore(target));
    ASSERT_EQ(store->GetMessageStoreVersion(), 2u);
  }
  CUpgradeWindowDlg dialog(UpgradeDialogKind::kImport3, target);
  // m_old ends in "/", and the last character is dropped so that the check after Browse shows the
  // dialog putting it back.
  m_ui.chosenFolder = m_old.substr(0, m_old.size() - 1);  // Browse adds the "/"
  m_ui.answers = {kIdNo};
  m_ui.steps.push_back([&](CDialogModel& d) {
    // The notice to stop the older server came first.
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0], RenwickText(kStrShutDownFirst));
    d.OnUserClick(kCtlBrowseOld);
    EXPECT_EQ(d.State(kCtlOldLocation).text, m_old);
    d.OnUserText(kCtlNewLocation, target);
    EXPECT_EQ(d.State(kCtlConvertSystem).check, 1);
    // Both radios are set by hand, keep on and convert off. That reads as index 0, which the
    // exchange started by Go turns into m_keepSystem true.
    d.OnUserCheck(kCtlKeepSystem, 1);
    d.OnUserCheck(kCtlConvertSystem, 0);
    d.OnUserClick(kCtlGo);
    EXPECT_TRUE(dialog.Controller().m_keepSystem);
    EXPECT_EQ(dialog.Controller().m_strOld, m_old);
    // The overwrite question comes from the worker's thread, so it can be shown only by the ticks
    // made in here.
    ASSERT_TRUE(TickUntilIdle(dialog));
    d.OnUserClick(kCtlHelp);
    d.OnUserClick(kIdOk);
  });
  dialog.SetHelpLocation("/prog/renwick-README.md");
  m_context.DoModal(dialog);
  ASSERT_EQ(m_ui.messages.size(), 2u);
  EXPECT_EQ(m_ui.messages[1], RenwickFormat(kStrOverwriteStore, {target}));
  EXPECT_NE(dialog.Controller().LastResult(), RunResult::kDone);
  ASSERT_EQ(m_ui.documents.size(), 1u);
  EXPECT_EQ(m_ui.documents[0], "/prog/renwick-README.md");
  StoreRootHold store = Open(target);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetMessageStoreVersion(), 2u);
  // The store created above holds no domain, so finding none now shows that the refused import
  // added nothing.
  StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
  EXPECT_FALSE(domain) << "the store was left as it was";
}

// No dialog is set and nothing ticks while the worker waits, so only the cancel flag can release
// it. Whether it sees the flag at its first look or one slice later, the answer is the same.
// Starting from -1 shows that the 0 really came from the worker.
TEST_F(ImportWindowTest, AWaitingQuestionIsAnsweredNoWhenCancelIsPressed) {
  std::atomic<int> cancelled{0};
  CUpgradeWindowQuestions questions([&] { return cancelled.load() != 0; });
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = questions.AskYesNo("Overwrite?") ? 1 : 0; });
  cancelled = 1;
  worker.join();
  EXPECT_EQ(answer.load(), 0);
  // Giving up raised m_taken to 1, equal to m_asked, so no question is left.
  EXPECT_FALSE(questions.ShowWaiting()) << "a question given up is not shown after";
}

}  // namespace

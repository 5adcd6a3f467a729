// upgrade/upgrade_dialogs_test.cpp - the upgrade dialogs' Go and Cancel,
// their presets and questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "upgrade/renwick_strings.h"
#include "upgrade/testdata/upgrade_fixtures.h"
#include "upgrade/upgrade_dialogs.h"
#include "upgrade/upgrade_test_util.h"

namespace fs = std::filesystem;

namespace {

// Checks the dialog logic by calling its methods directly, with ScriptedQuestions in place of the
// message boxes to give the answers and record the texts. The store version is the evidence: 1
// means the store was left as it was, 2 that the upgrade went through. The cancel test holds the
// worker inside the fault hook, so that Cancel comes at a known point of the run and not by luck
// of timing.
class DialogTest : public PreviousLayoutTest {
 protected:
  long Version() const { return StoreVersion(m_store); }
};

TEST_F(DialogTest, TheSameLocationAsksForABackupFirstAndNoChangesNothing) {
  ScriptedQuestions no(false);
  CUpgradeDialog dialog(UpgradeDialogKind::kUpgrade41, &no);
  dialog.Initialise(m_store);
  EXPECT_EQ(dialog.m_strOld, m_store);
  EXPECT_EQ(dialog.m_strNew, m_store);
  // Names that differ only in letter case count as the same location.
  std::string upper = m_store;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Only the new location changes case, so the question depends on the comparison that ignores it,
  // even where the file system tells the two names apart.
  dialog.m_strNew = upper;
  EXPECT_FALSE(dialog.OnGo());
  ASSERT_EQ(no.asked.size(), 1u);
  EXPECT_EQ(no.asked[0], RenwickText(kStrBackupFirst));
  EXPECT_FALSE(dialog.IsRunning());
  EXPECT_EQ(Version(), 1);
}

TEST_F(DialogTest, CancelReturnsToIdleOnlyAfterTheWorkerHasEnded) {
  ScriptedQuestions yes(true);
  CUpgradeDialog dialog(UpgradeDialogKind::kUpgrade41, &yes);
  dialog.Initialise(m_store);
  EXPECT_EQ(dialog.GoButtonText(), "Go");
  std::atomic<bool> entered{false};
  // OnGo copies the hook into the run, so it has to be set before Go is pressed.
  dialog.SetFaultHook([&](const std::string& at) {
    // The exchange lets only the first arrival at this point wait; later appends pass straight
    // through.
    if (at != "append:MsgsEnv4" || entered.exchange(true)) return FaultAction::kGoOn;
    // The worker waits here until Cancel is pressed (bounded).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!dialog.IsCancelRequested() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return FaultAction::kGoOn;
  });
  ASSERT_TRUE(dialog.OnGo());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!entered && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // From here the worker is known to be inside the hook, so the checks for a running dialog cannot
  // race with its end.
  ASSERT_TRUE(entered);
  EXPECT_TRUE(dialog.IsRunning());
  EXPECT_EQ(dialog.GoButtonText(), "Cancel");
  EXPECT_FALSE(dialog.IsDoneEnabled());
  EXPECT_TRUE(dialog.OnGo());  // Cancel: returns once the worker has ended
  EXPECT_FALSE(dialog.IsRunning());
  EXPECT_TRUE(dialog.IsDoneEnabled());
  EXPECT_EQ(dialog.GoButtonText(), "Go");
  EXPECT_EQ(dialog.LastResult(), RunResult::kCancelled);
  EXPECT_EQ(Version(), 1);
  // Go again runs the whole upgrade.
  dialog.SetFaultHook({});
  ASSERT_TRUE(dialog.OnGo());
  // The wait has to come before LastResult is read, because it also reaps the worker and so stores
  // the result.
  ASSERT_TRUE(dialog.WaitForWorker(60000));
  EXPECT_EQ(dialog.LastResult(), RunResult::kDone) << dialog.Report().Text();
  EXPECT_EQ(Version(), 2);
  ASSERT_TRUE(dialog.PrintReport(m_folder.Path("report.txt")));
  EXPECT_EQ(platform::ReadAll(m_folder.Path("report.txt")), dialog.Report().Text());
}

TEST_F(DialogTest, TheImportDialogPresetsBothStoreFoldersAndAsksForTheOldServerToStop) {
  ASSERT_TRUE(RegWriteText(ProductKey::kOlder, "General", "SpoolDir", "/old/store"));
  ASSERT_TRUE(RegWriteText(ProductKey::kCurrent, "General", "SpoolDir", "/new/store/"));
  ScriptedQuestions questions;
  CUpgradeDialog dialog(UpgradeDialogKind::kImport3, &questions);
  // The import dialog takes both folders from the registry and does not use this argument. The
  // older folder is stored without a closing slash and still comes back with one.
  dialog.Initialise("ignored");
  EXPECT_EQ(dialog.m_strOld, "/old/store/");
  EXPECT_EQ(dialog.m_strNew, "/new/store/");
  EXPECT_FALSE(dialog.m_keepSystem);
  ASSERT_EQ(questions.shown.size(), 1u);
  EXPECT_EQ(questions.shown[0], RenwickText(kStrShutDownFirst));
}

}  // namespace

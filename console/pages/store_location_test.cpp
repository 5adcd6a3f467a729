// console/pages/store_location_test.cpp - the store location dialog.
#include <gtest/gtest.h>

#include <filesystem>

#include "console/console_test_env.h"
#include "console/pages/setup_resources.h"
#include "console/pages/store_location.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

using StoreLocation = ConsoleTestEnv;

std::string Cwd() { return std::filesystem::current_path().string(); }

TEST_F(StoreLocation, EmptyFolderShowsTheCurrentDirectory) {
  CStoreLocationDlg dialog;
  dialog.SetContext(&m_context);
  dialog.Initialise();
  EXPECT_EQ(dialog.State(CStoreLocationDlg::kFolder).text, Cwd());
  EXPECT_TRUE(dialog.FindField(kIdOk)->state.enabled);
  // A folder given by the caller is shown as the absolute folder it
  // stands for ("./" is the settings' fallback, the current folder), and
  // OK at once gives that folder back.
  const struct {
    std::string given, shown;
  } cases[] = {{"/srv/store/", "/srv/store/"}, {"./", Cwd() + "/"}, {"store/./x/", Cwd() + "/store/x/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    CStoreLocationDlg given;
    given.SetContext(&m_context);
    given.m_folder = c.given;
    given.Initialise();
    EXPECT_EQ(given.State(CStoreLocationDlg::kFolder).text, c.shown);
    given.OnUserClick(kIdOk);
    ASSERT_TRUE(given.IsEnded());
    EXPECT_EQ(given.m_folder, c.shown);
  }
}

TEST_F(StoreLocation, TypedFolderComesBackAbsolute) {
  struct Case {
    std::string typed;
    std::string expected;
  };
  const Case cases[] = {
      {"store", Cwd() + "/store"},
      {"a/../b/", Cwd() + "/b/"},
      {"/srv/./mail", "/srv/mail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CStoreLocationDlg dialog;
    dialog.SetContext(&m_context);
    dialog.m_folder = "/old/";
    dialog.Initialise();
    dialog.OnUserText(CStoreLocationDlg::kFolder, c.typed);
    EXPECT_TRUE(dialog.FindField(kIdOk)->state.enabled);
    dialog.OnUserClick(kIdOk);
    ASSERT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), kIdOk);
    EXPECT_EQ(dialog.m_folder, c.expected);
  }
  // Nothing typed: the dialog stays open.
  CStoreLocationDlg empty;
  empty.SetContext(&m_context);
  empty.Initialise();
  empty.OnUserText(CStoreLocationDlg::kFolder, "");
  empty.OnUserClick(kIdOk);
  EXPECT_FALSE(empty.IsEnded());
}

TEST_F(StoreLocation, ChosenFolderEndsWithASeparator) {
  CStoreLocationDlg dialog;
  dialog.SetContext(&m_context);
  dialog.Initialise();
  m_ui.chosenFolder = m_folder.Path("picked");
  dialog.OnUserClick(CStoreLocationDlg::kBrowse);
  EXPECT_EQ(dialog.State(CStoreLocationDlg::kFolder).text, m_folder.Path("picked") + "/");
  dialog.OnUserClick(kIdOk);
  EXPECT_EQ(dialog.m_folder, m_folder.Path("picked") + "/");
  // A cancelled chooser changes nothing.
  CStoreLocationDlg kept;
  kept.SetContext(&m_context);
  kept.m_folder = "/kept/";
  kept.Initialise();
  m_ui.chosenFolder.clear();
  kept.OnUserClick(CStoreLocationDlg::kBrowse);
  EXPECT_EQ(kept.State(CStoreLocationDlg::kFolder).text, "/kept/");
}

// Start-up's questions on the screen: the dialog shows the settings' folder
// and gives back what was typed, made absolute; Cancel gives nothing.
TEST_F(StoreLocation, StartUpsQuestionsRunTheDialogAndTheMessageBoxes) {
  CStoreRoadScreen screen(m_ui);
  m_ui.steps.push_back([](CDialogModel& d) {
    EXPECT_EQ(d.State(CStoreLocationDlg::kFolder).text, "/srv/old/");
    d.OnUserText(CStoreLocationDlg::kFolder, "relative/store/");
    d.OnUserClick(kIdOk);
  });
  std::string folder = "/srv/old/";
  ASSERT_TRUE(screen.ChooseStoreFolder(folder));
  EXPECT_EQ(folder, Cwd() + "/relative/store/");
  EXPECT_EQ(m_ui.opened, std::vector<unsigned>{kDlgStoreLocation});
  m_ui.steps.push_back([](CDialogModel& d) { d.OnUserClick(kIdCancel); });
  std::string kept = "/srv/old/";
  EXPECT_FALSE(screen.ChooseStoreFolder(kept));
  EXPECT_EQ(kept, "/srv/old/");
  // The saved settings' question has Cancel; the others default to No.
  m_ui.answers = {kIdCancel, kIdYes};
  EXPECT_EQ(screen.AskYesNoCancel("restore?"), kIdCancel);
  EXPECT_TRUE(screen.AskYesNo("a new store?"));
  ASSERT_EQ(m_ui.icons.size(), 2u);
  EXPECT_EQ(m_ui.icons[0] & kButtonsMask, kButtonsYesNoCancel);
  EXPECT_EQ(m_ui.icons[1] & (kButtonsMask | kDefaultButton2), kButtonsYesNo | kDefaultButton2);
}

}  // namespace

// upgrade/upgrade_shell_test.cpp - the start choice, numbered inserts,
// address lists, folder relations and the report's counter line.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/test_folder.h"
#include "upgrade/renwick_strings.h"
#include "upgrade/upgrade_dialogs.h"
#include "upgrade/upgrade_report.h"
#include "upgrade/upgrade_shell.h"

// Letter case of the command line is ignored. UPGRADE3 and UPGRADE42 decide whatever the version,
// while in these cases UPGRADE41 gives what the version alone would give. Without a matching word,
// 0 means the import, 1 the upgrade, and other numbers, -1 and 7 included, ask the user. The word
// must match whole: "UPGRADE3 " with its trailing blank is not recognised, so version 1 leads to
// kUpgrade41.
TEST(StartChoice, PicksTheDialogByCommandLineAndStoreVersion) {
  struct Case {
    const char* commandLine;
    long version;
    UpgradeDialogKind want;
  } cases[] = {
      {"UPGRADE3", 2, UpgradeDialogKind::kImport3},    {"upgrade3", -1, UpgradeDialogKind::kImport3},
      {"UPGRADE42", 0, UpgradeDialogKind::kUpgrade41}, {"Upgrade42", 2, UpgradeDialogKind::kUpgrade41},
      {"UPGRADE41", 1, UpgradeDialogKind::kUpgrade41}, {"UPGRADE41", 2, UpgradeDialogKind::kChoice},
      {"", 0, UpgradeDialogKind::kImport3},            {"", 1, UpgradeDialogKind::kUpgrade41},
      {"", 2, UpgradeDialogKind::kChoice},             {"", -1, UpgradeDialogKind::kChoice},
      {"", 7, UpgradeDialogKind::kChoice},             {"UPGRADE3 ", 1, UpgradeDialogKind::kUpgrade41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.commandLine) + " version " + std::to_string(c.version));
    EXPECT_EQ(ChooseStartDialog(c.commandLine, c.version), c.want);
  }
  EXPECT_EQ(DialogOfChoice(kChoiceImport3), UpgradeDialogKind::kImport3);
  EXPECT_EQ(DialogOfChoice(kChoiceUpgrade41), UpgradeDialogKind::kUpgrade41);
  // Cancelling has no dialog kind of its own and comes back as kChoice, so a caller can't tell the
  // two apart by this result.
  EXPECT_EQ(DialogOfChoice(kChoiceCancel), UpgradeDialogKind::kChoice);
}

TEST(Inserts, FormatsNumberedInserts) {
  EXPECT_EQ(RenwickFormat(kStrBoxConflict, {"a@b", "User", "c@d"}),
            "Unable to import email box: a@b type: User, conficts with email box: c@d type: User");
  EXPECT_EQ(RenwickFormat(kStrBoxesImported, {12}), "Finished importing email boxes. 12 imported");
  // Inserts go by number, not by position: %2 takes "x", %1 takes 7, %3 has no argument and leaves
  // nothing between its dashes, and %% becomes a single percent sign.
  EXPECT_EQ(FormatInserts("%2!s!-%1!d!-%3!s!-100%%", {7, "x"}), "x-7--100%");
  EXPECT_EQ(FormatInserts("%1", {"whole"}), "whole");
  EXPECT_EQ(FormatInserts("trailing %", {}), "trailing %");
  EXPECT_EQ(RenwickFormat(kStrImportTitle, {"/old/", "/new/"}),
            "QZ Corvane 3.x to 4.x Import\nOld Message Store Location: /old/\nNew Message Store Location: /new/\n");
  EXPECT_EQ(GetBoxTypeName(1), "Postmaster");
  EXPECT_EQ(GetBoxTypeName(400), "InfoServer");
  // A number without a type name gives an empty text, not an error.
  EXPECT_EQ(GetBoxTypeName(8), "");
}

TEST(AddressLists, KeepDisplayNamesWholeAndGiveBareNamesTheDefaultDomain) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"\"Bob Smith\" <bob@other.test>, carol", "bob@other.test,carol@home.test"},
      {"John Q Public <JQP@Example.TEST>; a@b.test", "jqp@example.test,a@b.test"},
      {"a@x.test b@y.test", "a@x.test,b@y.test"},
      {"  , not@@address, ok@x.test", "ok@x.test"},
      {"\"Smith, John\" <js@x.test>", "js@x.test"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NormalizeAddressList(c.text, "home.test"), c.want);
  }
  EXPECT_EQ(NormalizeAddress("<Box@Dom.Test>", "home.test"), "box@dom.test");
  EXPECT_EQ(NormalizeAddress("a@b@c", "home.test"), "");
}

TEST(Folders, TellTheSameFolderAndOneInsideAnother) {
  platform::TestFolder folder;
  const std::string root = folder.Root();
  // Only store/sub is made; "new", "other" and "x" below don't exist, so the relation must also
  // hold for paths not yet on disk.
  std::filesystem::create_directories(root + "/store/sub");
  EXPECT_TRUE(IsSameOrInside(root + "/store", root + "/store/"));
  EXPECT_TRUE(IsSameOrInside(root + "/store/sub/", root + "/store"));
  EXPECT_TRUE(IsSameOrInside(root + "/store/./new/", root + "/store"));
  EXPECT_TRUE(IsSameOrInside(root + "/other/../store/x", root + "/store"));
  EXPECT_FALSE(IsSameOrInside(root + "/store", root + "/store/sub"));
  // A shared text prefix isn't enough: the match has to end at a folder boundary.
  EXPECT_FALSE(IsSameOrInside(root + "/storefront", root + "/store"));
  EXPECT_EQ(WithTrailingSlash(" a\\b\\ "), "a/b/");
  EXPECT_EQ(WithTrailingSlash("/x//"), "/x/");
}

TEST(Report, RedrawsTheCounterBehindItsPrefix) {
  CUpgradeReport report;
  report.AddLine("first");
  report.StartCounter("\tUpdating record: ");
  report.ShowCount(50);
  report.ShowCount(100);
  EXPECT_EQ(report.Text(), "first\r\n\tUpdating record: 100\r\n");
  report.AddLine("done");
  // AddLine ended the counter, so this count must leave the text untouched.
  report.ShowCount(7);  // no counter line any more
  EXPECT_EQ(report.Text(), "first\r\n\tUpdating record: 100\r\ndone\r\n");
  platform::TestFolder folder;
  std::string error;
  ASSERT_TRUE(report.WriteFile(folder.Path("report.txt"), error)) << error;
  EXPECT_EQ(platform::ReadAll(folder.Path("report.txt")), report.Text());
  // The missing parent folder isn't created; the write fails instead.
  EXPECT_FALSE(report.WriteFile(folder.Path("missing/report.txt"), error));
}

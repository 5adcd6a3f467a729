// core/common/copy_tree_test.cpp - copying nested folders, a failure half
// way with and without undo, Cancel, and the one-copy-at-a-time rule.
#include "core/common/copy_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Tests folder copying against real files in a temporary tree that the fixture rebuilds for each
// test: four files in nested folders under Store, and an empty Backup as the target. Each test
// runs Copy, then checks its result and error code, and where it matters the disk and the recorded
// lists of files and folders. A scripted progress object steers a run from inside, since the copy
// calls back into it, and so can cancel, record removals or start another copy midway. This helper
// drains a path list through its GetFirst and GetNext cursor until null, so that order can be
// compared too.
std::vector<std::string> Texts(CCopyPathList& list) {
  std::vector<std::string> texts;
  for (const char* t = list.GetFirst(); t != nullptr; t = list.GetNext()) texts.push_back(t);
  return texts;
}

// Counts files, cancels after a number of them, and can run a nested copy.
class ScriptedProgress : public CCopyProgress {
 public:
  bool Create() override { return true; }
  // The default of -1 never cancels. Otherwise the answer turns true once that many files have
  // been shown, and stays true because shownCopies never goes down.
  bool IsCancelled() override { return cancelAfter >= 0 && shownCopies >= cancelAfter; }
  void ShowProgress(int kind, const std::string& text1, const std::string&) override {
    if (kind == kProgressCopying) ++shownCopies;
    if (kind == kProgressRemoving) removed.push_back(text1);
    // Runs on every progress call, so a nested copy is tried once per step and nestedResult keeps
    // only the last result.
    if (nested) nestedResult = nested();
  }
  void SetTitle(const std::string& t) override { title = t; }
  void Destroy() override { destroyed = true; }

  int cancelAfter = -1;
  int shownCopies = 0;
  std::vector<std::string> removed;
  std::string title;
  bool destroyed = false;
  std::function<int()> nested;
  // Starts at -1, which is neither of the results the tests expect from Copy (0 and 1), so a
  // callback that never ran cannot pass for a refusal.
  int nestedResult = -1;
};

// Gives each test the same source tree. A folder's own files are copied before its subfolders are
// entered, so the walk runs a.txt, B1/b.txt, B1/C1/c.txt, D1/d.txt, and the expected lists and the
// cancel count rely on that order.
class CopyTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder.WriteFile("Store/a.txt", "alpha");
    m_folder.WriteFile("Store/B1/b.txt", "beta");
    m_folder.WriteFile("Store/B1/C1/c.txt", "gamma");
    m_folder.WriteFile("Store/D1/d.txt", "delta");
    fs::create_directories(m_folder.Path("Backup"));
  }
  COXDirSpec Source() const { return COXDirSpec(m_folder.Path("Store")); }
  COXDirSpec Target() const { return COXDirSpec(m_folder.Path("Backup")); }
  platform::TestFolder m_folder;
};

TEST_F(CopyTreeTest, CopiesNestedFoldersUnderTheSourceName) {
  COXCopyTree tree;
  ASSERT_EQ(tree.Copy(Source(), Target(), false, false, nullptr), 1);
  EXPECT_EQ(tree.GetErrorCode(), kCopyOk);
  EXPECT_EQ(platform::ReadAll(m_folder.Path("Backup/Store/B1/C1/c.txt")), "gamma");
  EXPECT_EQ(platform::ReadAll(m_folder.Path("Backup/Store/D1/d.txt")), "delta");
  EXPECT_EQ(Texts(tree.GetCopiedFiles()),
            (std::vector<std::string>{m_folder.Path("Backup/Store/a.txt"), m_folder.Path("Backup/Store/B1/b.txt"),
                                      m_folder.Path("Backup/Store/B1/C1/c.txt"),
                                      m_folder.Path("Backup/Store/D1/d.txt")}));
  // A parent is recorded before its children, which is the order an undo has to reverse.
  EXPECT_EQ(Texts(tree.GetCreatedFolders()),
            (std::vector<std::string>{m_folder.Path("Backup/Store"), m_folder.Path("Backup/Store/B1"),
                                      m_folder.Path("Backup/Store/B1/C1"), m_folder.Path("Backup/Store/D1")}));
}

TEST_F(CopyTreeTest, ContentsOnlyOverwritesFilesAndReusesFolders) {
  // The old text has to give way to "alpha", and the existing B1 must be entered rather than
  // refused.
  m_folder.WriteFile("Backup/a.txt", "old");
  fs::create_directories(m_folder.Path("Backup/B1"));
  std::vector<std::string> lines;
  CCopyProgressLines progress([&](const std::string& line) { lines.push_back(line); });
  ASSERT_EQ(Source().CopyDirectory(Target(), true, false, &progress), 1);
  EXPECT_EQ(platform::ReadAll(m_folder.Path("Backup/a.txt")), "alpha");
  EXPECT_EQ(platform::ReadAll(m_folder.Path("Backup/B1/C1/c.txt")), "gamma");
  EXPECT_FALSE(fs::exists(m_folder.Path("Backup/Store")));
  // One line for each of the four files; making or entering a folder reports none.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Copying: " + m_folder.Path("Store/a.txt") + " To: " + m_folder.Path("Backup/a.txt"));

  // The first copy left B1, B1/C1 and D1 in Backup, so this second run finds every folder in place
  // and has none to record.
  COXCopyTree tree;
  ASSERT_EQ(tree.Copy(Source(), Target(), true, false, nullptr), 1);
  EXPECT_EQ(tree.GetCreatedFolders().GetCount(), 0u) << "existing folders are not recorded as created";
}

// A folder in the way of the third file makes the copy fail there.
TEST_F(CopyTreeTest, FailureHalfWayIsReportedAndUndoRemovesWhatWasMade) {
  struct Case {
    const char* name;
    bool undo;
    std::uint16_t code;
    bool copiedStays;
  };
  const Case cases[] = {{"without undo", false, kCopyCannotCopyFile, true},
                        {"with undo", true, kCopyCancelled, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, since the run without undo keeps a.txt and b.txt.
    fs::remove_all(m_folder.Path("Backup"));
    // This also makes Store, B1 and C1 beforehand, so the copy creates no folder of its own before
    // it fails at c.txt.
    fs::create_directories(m_folder.Path("Backup/Store/B1/C1/c.txt"));  // a folder where a file must go
    ScriptedProgress progress;
    COXCopyTree tree;
    EXPECT_EQ(tree.Copy(Source(), Target(), false, c.undo, &progress), 0);
    // The same failure gives a different code by case: with undo the run ends as kCopyCancelled,
    // not as kCopyCannotCopyFile.
    EXPECT_EQ(tree.GetErrorCode(), c.code);
    EXPECT_TRUE(progress.destroyed);
    EXPECT_EQ(fs::exists(m_folder.Path("Backup/Store/a.txt")), c.copiedStays);
    EXPECT_EQ(fs::exists(m_folder.Path("Backup/Store/B1/b.txt")), c.copiedStays);
    EXPECT_FALSE(fs::exists(m_folder.Path("Backup/Store/D1"))) << "the walk ended at the failure";
    EXPECT_TRUE(fs::exists(m_folder.Path("Backup/Store/B1/C1/c.txt"))) << "nothing it did not create goes";
    if (c.undo) {
      EXPECT_EQ(progress.title, "Removal Status");
      // Just a.txt and b.txt are removed: c.txt was never copied, and the folders were there
      // before the run.
      EXPECT_EQ(progress.removed.size(), 2u);
    }
  }
}

TEST_F(CopyTreeTest, CancelWithUndoRemovesFilesAndFoldersDeepestFirst) {
  ScriptedProgress progress;
  progress.cancelAfter = 3;  // D1 is made, then Cancel comes before its file
  COXCopyTree tree;
  EXPECT_EQ(tree.Copy(Source(), Target(), false, true, &progress), 0);
  EXPECT_EQ(tree.GetErrorCode(), kCopyCancelled);
  // Files go first, in the order they were copied, then folders in reverse order of creation,
  // because a folder must be empty before it can be removed. IsCancelled still answers true during
  // the removal, yet all seven entries go.
  EXPECT_EQ(progress.removed,
            (std::vector<std::string>{m_folder.Path("Backup/Store/a.txt"), m_folder.Path("Backup/Store/B1/b.txt"),
                                      m_folder.Path("Backup/Store/B1/C1/c.txt"), m_folder.Path("Backup/Store/D1"),
                                      m_folder.Path("Backup/Store/B1/C1"), m_folder.Path("Backup/Store/B1"),
                                      m_folder.Path("Backup/Store")}));
  EXPECT_TRUE(fs::is_empty(m_folder.Path("Backup")));
  // The undo also empties the record, so the list does not name files that are gone.
  EXPECT_EQ(tree.GetCopiedFiles().GetCount(), 0u);
}

TEST_F(CopyTreeTest, ASecondCopyWhileOneRunsIsRefused) {
  ScriptedProgress progress;
  platform::TestFolder other;
  // Called from within the outer copy's progress calls, with a separate COXCopyTree object, so the
  // refusal must hold across objects and not just within one.
  progress.nested = [&] {
    COXCopyTree second;
    return second.Copy(Source(), COXDirSpec(other.Root()), true, false, nullptr);
  };
  COXCopyTree tree;
  EXPECT_EQ(tree.Copy(Source(), Target(), false, false, &progress), 1);
  EXPECT_EQ(progress.nestedResult, 0);
  // nestedResult shows only the last attempt; the empty folder shows that no earlier one copied
  // anything either.
  EXPECT_TRUE(fs::is_empty(other.Root()));
  COXCopyTree after;
  EXPECT_EQ(after.Copy(Source(), COXDirSpec(other.Root()), true, false, nullptr), 1) << "the flag is released";
}

TEST_F(CopyTreeTest, EmptyAndMissingSources) {
  fs::create_directories(m_folder.Path("Empty"));
  COXCopyTree empty;
  // With no files to copy, the folder itself must still be made under the source's name.
  EXPECT_EQ(empty.Copy(COXDirSpec(m_folder.Path("Empty")), Target(), false, false, nullptr), 1);
  EXPECT_TRUE(fs::is_directory(m_folder.Path("Backup/Empty")));
  COXCopyTree missing;
  EXPECT_EQ(missing.Copy(COXDirSpec(m_folder.Path("Missing")), Target(), true, false, nullptr), 0);
  EXPECT_EQ(missing.GetErrorCode(), kCopyCannotEnterFolder);
  COXCopyTree blocked;
  m_folder.WriteFile("Blocked", "a file where the folder must go");
  // The target path is a file, so Blocked/Store cannot be made and the copy stops before any file.
  EXPECT_EQ(blocked.Copy(Source(), COXDirSpec(m_folder.Path("Blocked")), false, false, nullptr), 0);
  EXPECT_EQ(blocked.GetErrorCode(), kCopyCannotCreateFolder);
}

}  // namespace

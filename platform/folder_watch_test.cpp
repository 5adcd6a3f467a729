/*
 * Runs both watchers against real temporary folders and checks what they report and what they
 * leave out. Changes are made by streams, by File handles, by filesystem calls and by a separate
 * shell process. Since the kernel queues an event before the causing call returns, the
 * FolderChanges tests call Take straight after a change, with no sleeping. Each Take or WaitClosed
 * also empties the queue, so the order of the steps within a test matters.
 */
#include "platform/folder_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/test_folder.h"

namespace platform {
namespace {

TEST(FolderWatchTest, TellsFilesClosedAfterWritingOnly) {
  TestFolder folder;
  const std::string dir = folder.Root();
  ASSERT_FALSE(dir.empty());
  FolderWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Open(dir, error)) << error;
  EXPECT_TRUE(watch.WaitClosed(0).empty());

  File written;
  ASSERT_TRUE(written.Open(dir + "/part.com", FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateNew));
  ASSERT_TRUE(written.WriteAt(0, "abc", 3));
  EXPECT_TRUE(watch.WaitClosed(0).empty()) << "still open";
  ASSERT_TRUE(written.Close());
  // Returns as soon as the event arrives; the ten seconds are only an upper bound for a slow
  // machine.
  EXPECT_EQ(watch.WaitClosed(10000), std::vector<std::string>{"part.com"});

  // A file only read is not told (a File handle is read-write underneath
  // whenever it may be, so the reader here is a plain stream).
  {
    std::ifstream read(dir + "/part.com");
    std::string content;
    ASSERT_TRUE(std::getline(read, content));
    EXPECT_EQ(content, "abc");
  }
  EXPECT_TRUE(watch.WaitClosed(0).empty());

  ASSERT_TRUE(RemoveFile(dir + "/part.com"));
  // Removing the folder makes the next Open fail in inotify_add_watch, whose error text begins
  // with the folder's path.
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  FolderWatch missing;
  EXPECT_FALSE(missing.Open(dir, error));
  EXPECT_NE(error.find(dir), std::string::npos);
  EXPECT_TRUE(missing.WaitClosed(0).empty());
}

TEST(FolderChangesTest, TellsEveryChangeOfTheFilesOfTheFoldersWatched) {
  TestFolder root;
  const std::string one = root.Root() + "/one", two = root.Root() + "/two", other = root.Root() + "/other";
  for (const std::string& d : {one, two, other}) ASSERT_TRUE(MakeFolderPath(d));
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  };
  // These files are made before any Watch, so their creation must not show up in the first Take
  // after it.
  write(one + "/a", "a");
  write(one + "/b", "b");
  write(other + "/c", "c");
  FolderChanges changes;
  EXPECT_TRUE(changes.Take().paths.empty()) << "nothing watched";
  ASSERT_TRUE(changes.Watch(one));
  ASSERT_TRUE(changes.Watch(one)) << "watched already";
  ASSERT_TRUE(changes.Watch(two));
  EXPECT_TRUE(changes.IsWatching(one));
  EXPECT_FALSE(changes.IsWatching(other));
  EXPECT_FALSE(changes.Watch(root.Root() + "/missing"));
  EXPECT_TRUE(changes.Take().paths.empty());
  // Reading tells nothing, also through a handle that could write.
  EXPECT_EQ(ReadAll(one + "/a"), "a");
  File handle;
  // Closing this handle would raise IN_CLOSE_WRITE although nothing was written, which is why
  // FolderChanges does not subscribe to that event.
  ASSERT_TRUE(handle.Open(one + "/a", FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  char byte = 0;
  ASSERT_EQ(handle.ReadAt(0, &byte, 1), 1);
  ASSERT_TRUE(handle.Close());
  EXPECT_TRUE(changes.Take().paths.empty());
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string path;
  };
  // The cases build on each other and must keep their order: the rename uses up "b" and replaces
  // "a", the removal then deletes that "a", and the last case appends to the "new" made by the
  // third.
  const Case cases[] = {
      {"written in place", [&] { write(one + "/a", "A"); }, one + "/a"},
      {"times set", [&] { std::filesystem::last_write_time(one + "/b", std::filesystem::file_time_type{}); },
       one + "/b"},
      {"made", [&] { write(two + "/new", "n"); }, two + "/new"},
      {"renamed over", [&] { std::filesystem::rename(one + "/b", one + "/a"); }, one + "/a"},
      {"removed", [&] { std::filesystem::remove(one + "/a"); }, one + "/a"},
      {"by another program", [&] { ASSERT_EQ(std::system(("echo x >> '" + two + "/new'").c_str()), 0); },
       two + "/new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::vector<std::string> got = changes.Take().paths;
    // Searches for the path instead of comparing the whole list, because one change may give
    // several events: the rename reports both "one/b" and "one/a".
    EXPECT_NE(std::find(got.begin(), got.end(), c.path), got.end());
  }
  write(other + "/c", "C");
  EXPECT_TRUE(changes.Take().paths.empty()) << "a folder not watched";
  // A folder moved away or removed is no longer watched, and told so.
  std::filesystem::rename(two, root.Root() + "/moved");
  FolderChanges::Taken taken = changes.Take();
  EXPECT_EQ(taken.lostFolders, std::vector<std::string>{two});
  EXPECT_FALSE(changes.IsWatching(two));
  // The inode is the same one that was watched, so silence here shows that Take really removed the
  // watch and did not just forget the name.
  write(root.Root() + "/moved/new", "later");
  EXPECT_TRUE(changes.Take().paths.empty());
  std::filesystem::remove_all(one);
  taken = changes.Take();
  // The folder is listed once, though its removal brings more than one event for the same watch.
  EXPECT_EQ(taken.lostFolders, std::vector<std::string>{one});
  EXPECT_FALSE(taken.overflow);
  EXPECT_FALSE(changes.IsWatching(one));
}

TEST(FolderChangesTest, ToldWhenTheSystemDroppedChanges) {
  // More changes than the system queues (two files in turn: the system
  // folds a change repeated at once into one).
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  // Filling the queue takes one change for each place in it, so a very large limit would make the
  // test too slow.
  if (!(limitFile >> limit) || limit > 200000) GTEST_SKIP() << "the queue's bound is not known or too large";
  TestFolder root;
  const std::string a = root.Root() + "/a", b = root.Root() + "/b";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  FolderChanges changes;
  ASSERT_TRUE(changes.Watch(root.Root()));
  const auto when = std::filesystem::last_write_time(a);
  // The loop makes limit + 1 changes, one more than fits: with a limit of 16384, i runs from 0 to
  // 16384, which is 16385 changes. Writing back the same time still counts as a change.
  for (long i = 0; i <= limit; ++i) std::filesystem::last_write_time(i % 2 == 0 ? a : b, when);
  EXPECT_TRUE(changes.Take().overflow);
  EXPECT_TRUE(changes.IsWatching(root.Root())) << "the watch goes on";
  std::ofstream(a) << "again";
  // The previous Take emptied the queue, overflow mark included, so this one must report the new
  // write normally.
  const FolderChanges::Taken taken = changes.Take();
  EXPECT_FALSE(taken.overflow);
  EXPECT_NE(std::find(taken.paths.begin(), taken.paths.end(), a), taken.paths.end());
}

}  // namespace
}  // namespace platform

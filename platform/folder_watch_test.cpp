#include "platform/folder_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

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
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  FolderWatch missing;
  EXPECT_FALSE(missing.Open(dir, error));
  EXPECT_NE(error.find(dir), std::string::npos);
  EXPECT_TRUE(missing.WaitClosed(0).empty());
}

}  // namespace
}  // namespace platform

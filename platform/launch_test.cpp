/*
 * Starts real programs to check that arguments and folder reach them unchanged and that failures
 * before or at exec come back as results, then reads number settings under locales set through the
 * environment.
 */
#include "platform/launch.h"
#include "platform/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <stdlib.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(LaunchTest, StartsTheProgramInTheFolderWithItsArgumentsVerbatim) {
  TestFolder temporary;
  const fs::path folder = temporary.Root();
  // A name with a blank and a ";" would be split or run by a shell.
  const std::string name = "a b;echo c";
  ASSERT_EQ(LaunchProgram({"touch", name}, folder.string()), LaunchResult::kStarted);
  bool made = false;
  // kStarted only says that exec succeeded, not that touch has finished, so the file is awaited
  // for up to 500 times 10 ms, about five seconds.
  for (int i = 0; i < 500 && !made; ++i) {
    made = fs::exists(folder / name);
    if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(made);
  EXPECT_FALSE(fs::exists(folder / "c"));
}

TEST(LaunchTest, ReportsAMissingProgramOrFolder) {
  EXPECT_EQ(LaunchProgram({"no-such-program-here-at-all"}, ""), LaunchResult::kNotFound);
  // The program exists, but entering the folder fails before exec is reached.
  EXPECT_EQ(LaunchProgram({"true"}, "/no/such/folder/here"), LaunchResult::kNotFound);
  EXPECT_EQ(LaunchProgram({}, ""), LaunchResult::kNotFound);
}

TEST(LaunchTest, NumberFormatFollowsTheEnvironmentLocale) {
  const char* saved = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  UserNumberFormat c = ReadUserNumberFormat();
  EXPECT_EQ(c.decimalSeparator, ".");
  EXPECT_EQ(c.groupSeparator, "");
  setenv("LC_ALL", "no_SUCH.locale", 1);
  EXPECT_EQ(ReadUserNumberFormat().decimalSeparator, ".") << "an unknown locale reads as C";
  if (saved) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");
}

}  // namespace
}  // namespace platform

/*
 * Runs the account functions against the real system: PAM, the user database, and programs such as
 * /bin/true and /bin/sh. Most tests take the current user's record, start a program with it, and
 * wait for the exit code, which also reaps the child. The test that changes user needs root and is
 * skipped otherwise. The group test follows a grandchild through a marker file and /proc, because
 * only a direct child can be waited for.
 */
#include "platform/account.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "platform/files_unique.h"
#include "platform/thread.h"
#include "platform/test_folder.h"

namespace platform {
namespace {

TEST(AccountTest, LogonOfUnknownUserOrWithoutNameIsRefused) {
  LogonOptions fast;
  // Without this, PAM could hold up the test after the refused logon.
  fast.delayOnFailure = false;
  const char* users[] = {"corvane-no-such-user-x7", ""};
  for (const char* user : users) {
    SCOPED_TRACE(user);
    SystemAccount account;
    // A sentinel, to show that a refused logon does not write to the record.
    account.name = "untouched";
    std::string error;
    EXPECT_FALSE(LogonSystemAccount(user, "whatever", account, error, fast));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(account.name, "untouched");
  }
}

TEST(AccountTest, LooksUpAccountsByName) {
  SystemAccount me;
  ASSERT_TRUE(CurrentSystemAccount(me));
  SystemAccount again;
  ASSERT_TRUE(LookUpSystemAccount(me.name, again));
  EXPECT_EQ(again.uid, me.uid);
  EXPECT_FALSE(LookUpSystemAccount("corvane-no-such-user-x7", again));
}

TEST(AccountTest, StartsProgramWithoutShellAndReportsItsExitCode) {
  SystemAccount me;
  ASSERT_TRUE(CurrentSystemAccount(me));
  struct Case {
    const char* program;
    int exitCode;
  } cases[] = {{"/bin/true", 0}, {"/bin/false", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string error;
    uint32_t pid = StartProgramAsUser(me, {c.program}, "", error);
    ASSERT_NE(pid, 0u) << error;
    int code = -1;
    ASSERT_TRUE(WaitForProgram(pid, 20000, code));
    EXPECT_EQ(code, c.exitCode);
  }
  std::string error;
  EXPECT_EQ(StartProgramAsUser(me, {"/corvane/no/such/program"}, "", error), 0u);
  // The message names the step that failed in the child, so this also checks the report sent back
  // through the pipe.
  EXPECT_NE(error.find("run the program"), std::string::npos) << error;
  EXPECT_EQ(StartProgramAsUser(me, {"/bin/true"}, "/corvane/no/such/folder", error), 0u);
  EXPECT_NE(error.find("working folder"), std::string::npos) << error;
}

TEST(AccountTest, ProgramRunsAsTheOtherUser) {
  SystemAccount nobody;
  if (getuid() != 0 || !LookUpSystemAccount("nobody", nobody)) GTEST_SKIP() << "needs root and user nobody";
  TestFolder made;
  const std::string folder = made.Root();
  ASSERT_FALSE(folder.empty());
  // The folder belongs to root, so the other user needs write permission for all to create a file
  // in it.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  std::string error;
  // The relative name lands in `folder` only if the child changed to it before the exec.
  uint32_t pid = StartProgramAsUser(nobody, {"/usr/bin/touch", "made"}, folder, error);
  ASSERT_NE(pid, 0u) << error;
  int code = -1;
  ASSERT_TRUE(WaitForProgram(pid, 20000, code));
  ASSERT_EQ(code, 0);
  const std::string madeFile = folder + "/made";
  struct stat st {};
  ASSERT_EQ(stat(madeFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_gid, nobody.gid);
}

// The state letter of /proc/<pid>/stat ('Z' zombie), or 0 when the process
// is gone.
char ProcessState(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // sought. In "123 (sh) S 1" it is at 7 and the state at 9.
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

TEST(AccountTest, KillingTheGroupEndsWhatTheProgramStarted) {
  SystemAccount me;
  ASSERT_TRUE(CurrentSystemAccount(me));
  TestFolder folder;
  ASSERT_FALSE(folder.Root().empty());
  const std::string marker = folder.Path("child");
  std::string error;
  // The shell starts a second sleeper and writes its pid, then waits.
  const uint32_t pid = StartProgramAsUser(
      me, {"/bin/sh", "-c", "sleep 60 & echo $! > " + marker + ".new; mv " + marker + ".new " + marker + "; wait"},
      "", error, true);
  ASSERT_NE(pid, 0u) << error;
  EXPECT_EQ(getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  long child = 0;
  // The shell renames the finished file into place, so the marker never shows a half-written pid.
  // Up to 500 looks 10 ms apart allow about five seconds.
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::ifstream in(marker);
    if (!(in >> child)) SleepMs(10);
  }
  ASSERT_NE(child, 0);
  int code = -1;
  // A time-out of 0 looks once; the shell is still waiting for its sleeper.
  EXPECT_FALSE(WaitForProgram(pid, 0, code));
  EXPECT_TRUE(KillProgramGroup(pid));
  ASSERT_TRUE(WaitForProgram(pid, 20000, code));
  EXPECT_EQ(code, 128 + SIGKILL);
  // The grandchild went with the group (a zombie until its new parent
  // reaps it).
  char state = 'S';
  // The signal is sent before the grandchild has necessarily ended, so its state is polled.
  for (int i = 0; i < 500; ++i) {
    state = ProcessState(child);
    if (state == 0 || state == 'Z') break;
    SleepMs(10);
  }
  EXPECT_TRUE(state == 0 || state == 'Z') << state;
  EXPECT_FALSE(KillProgramGroup(0));
}

}  // namespace
}  // namespace platform

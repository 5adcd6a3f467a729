#include "platform/account.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files_unique.h"

namespace platform {
namespace {

TEST(AccountTest, LogonOfUnknownUserOrWithoutNameIsRefused) {
  LogonOptions fast;
  fast.delayOnFailure = false;
  const char* users[] = {"corvane-no-such-user-x7", ""};
  for (const char* user : users) {
    SCOPED_TRACE(user);
    SystemAccount account;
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
  EXPECT_NE(error.find("run the program"), std::string::npos) << error;
  EXPECT_EQ(StartProgramAsUser(me, {"/bin/true"}, "/corvane/no/such/folder", error), 0u);
  EXPECT_NE(error.find("working folder"), std::string::npos) << error;
}

TEST(AccountTest, ProgramRunsAsTheOtherUser) {
  SystemAccount nobody;
  if (getuid() != 0 || !LookUpSystemAccount("nobody", nobody)) GTEST_SKIP() << "needs root and user nobody";
  std::string folder = testing::TempDir() + "corvane_account_XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  std::string error;
  uint32_t pid = StartProgramAsUser(nobody, {"/usr/bin/touch", "made"}, folder, error);
  ASSERT_NE(pid, 0u) << error;
  int code = -1;
  ASSERT_TRUE(WaitForProgram(pid, 20000, code));
  ASSERT_EQ(code, 0);
  std::string made = folder + "/made";
  struct stat st {};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_gid, nobody.gid);
  unlink(made.c_str());
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace platform

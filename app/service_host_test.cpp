// Tests of the service unit's installation and removal.
#include "app/service_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/engine_test_env.h"
#include "core/settings.h"
#include "platform/registry.h"

namespace {

// Checks unit text, installation, removal and state reports on a real unit folder taken from
// CORVANE_UNIT_DIR, without a service manager. The cases share process-wide state: the
// environment, General\AsService and the recorded service state, so a case sets what it relies on
// before it acts. The first case runs install, reinstall, remove and a second remove in that
// order, each step building on the last.
TEST(ServiceHostTest, InstallWritesUnitAndRemoveDeletesIt) {
  const std::string path = ServiceUnitPath(kServiceName);
  ASSERT_EQ(path.rfind(std::getenv("CORVANE_UNIT_DIR"), 0), 0u) << "units go to the folder given for tests";
  // 19 is the length of the expected tail: 1 for the slash, 10 for the name and 8 for ".service".
  EXPECT_EQ(path.substr(path.size() - 19), "/zQZCorvane.service");
  SetAppNumber("General", "AsService", 0);

  ASSERT_EQ(ServiceInstall(kServiceName, "/opt/corvane/bin/pelmora"), 1);
  const std::string text = ReadWholeFile(path);
  EXPECT_NE(text.find("\nExecStart=/opt/corvane/bin/pelmora\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=notify\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Environment=CORVANE_REGISTRY=" + platform::RegistryFilePath()), std::string::npos) << text;
  EXPECT_NE(text.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWorkingDirectory=/opt/corvane/bin\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
  // The default of 7 is neither 0 nor 1, so a value that was not written cannot pass for a written
  // one.
  EXPECT_EQ(GetAppNumber("General", "AsService", 7), 1u);
  EXPECT_FALSE(PathExists(path + ".new"));

  // Installing again replaces the unit whole.
  ASSERT_EQ(ServiceInstall(kServiceName, "/other/pelmora"), 1);
  EXPECT_EQ(ReadWholeFile(path).find("/opt/corvane"), std::string::npos);

  ASSERT_EQ(ServiceRemove(kServiceName), 1);
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(GetAppNumber("General", "AsService", 7), 0u);
  // Removing what is not installed is not a failure.
  EXPECT_EQ(ServiceRemove(kServiceName), 1);
}

TEST(ServiceHostTest, UnitQuotesPathsWithBlanks) {
  const std::string text = MakeServiceUnitText("/opt/my server/pelmora", "/etc/a b.reg");
  EXPECT_NE(text.find("ExecStart=\"/opt/my server/pelmora\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Environment=\"CORVANE_REGISTRY=/etc/a b.reg\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WorkingDirectory=\"/opt/my server\"\n"), std::string::npos) << text;
  // An empty settings path drops the whole Environment line.
  EXPECT_EQ(MakeServiceUnitText("/p", "").find("Environment="), std::string::npos);
}

TEST(ServiceHostTest, InstallIntoMissingFolderFailsAndChangesNothing) {
  // Copied into a string because setenv may invalidate the pointer that getenv gave.
  const std::string saved = std::getenv("CORVANE_UNIT_DIR");
  setenv("CORVANE_UNIT_DIR", (AppTestFolder() + "no/such/folder").c_str(), 1);
  SetAppNumber("General", "AsService", 0);
  std::string reason;
  EXPECT_EQ(ServiceInstall(kServiceName, "/p", &reason), 0);
  // The path ends in ".new" because opening the temporary file fails first, before the rename is
  // reached.
  EXPECT_NE(reason.find("no/such/folder/zQZCorvane.service.new: No such file or directory"), std::string::npos)
      << reason;
  EXPECT_EQ(GetAppNumber("General", "AsService", 7), 0u);
  setenv("CORVANE_UNIT_DIR", saved.c_str(), 1);
}

TEST(ServiceHostTest, StateReportsWithoutManagerAreHarmless) {
  EXPECT_FALSE(ServiceNotify("READY=1"));  // no NOTIFY_SOCKET in the tests
  struct Case {
    uint32_t control;
    uint32_t want;
  } cases[] = {{kControlPause, kServicePaused}, {kControlContinue, kServiceRunning},
               {kControlInterrogate, kServiceRunning}, {99, kServiceRunning}};
  // The state carries from case to case: 7 after pause, 4 after continue, then interrogate and the
  // unknown code 99 report 4 again.
  ServiceReportState(kServiceRunning);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    NTServiceHandler(c.control);
    EXPECT_EQ(ServiceCurrentState(), c.want);
  }
}

}  // namespace

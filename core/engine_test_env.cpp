// core/engine_test_env.cpp - a private settings file and spool folder for
// the engine tests of core/ and the program tests of app/.
#include "core/engine_test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/settings.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/socket.h"

namespace {

// The process id keeps test programs running at the same time apart. The trailing "/" lets callers
// append a name directly.
std::string MakeFolder() {
  std::string base = testing::TempDir() + "corvane_app_" + std::to_string(platform::CurrentProcessId());
  std::filesystem::create_directories(base);
  return base + "/";
}

class AppTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string registry = AppTestFolder() + "registry.reg";
    setenv("CORVANE_REGISTRY", registry.c_str(), 1);
    setenv("CORVANE_CONTROL_SOCKET", (AppTestFolder() + "ctl").c_str(), 1);
    setenv("CORVANE_UNIT_DIR", NewAppTestFolder("units").c_str(), 1);
    // systemd passes this variable to a service; without it, code under test cannot report to a
    // supervisor of the test run.
    unsetenv("NOTIFY_SOCKET");
    // Must come before SetAppText, so that the spool folder is written to the private settings
    // file.
    platform::SetRegistryFilePath(registry);
    SetAppText("General", "SpoolDir", NewAppTestFolder("spool"));
    platform::SocketStartup();
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(AppTestFolder(), ec);
  }
};

// Registered during static initialisation, so the environment is known before the tests run.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(std::make_unique<AppTestEnvironment>().release());  // gtest owns it

}  // namespace

const std::string& AppTestFolder() {
  static const std::string folder = MakeFolder();
  return folder;
}

std::string NewAppTestFolder(const std::string& name) {
  const std::string folder = AppTestFolder() + name + "/";
  std::filesystem::create_directories(folder);
  return folder;
}

void SetAppNumber(const char* section, const char* value, uint32_t n) {
  // A failed ASSERT here ends only this helper: the test is marked failed but goes on after the
  // call.
  ASSERT_EQ(RegWriteSetting(section, value, kRegNumber, &n, sizeof n), 1);
}

void SetAppText(const char* section, const char* value, const std::string& text) {
  // The size counts the terminating null character.
  ASSERT_EQ(RegWriteSetting(section, value, kRegString, text.c_str(), static_cast<uint32_t>(text.size() + 1)), 1);
}

uint32_t GetAppNumber(const char* section, const char* value, uint32_t fallback) {
  // The parameter doubles as the read buffer, so it keeps the caller's value when nothing is read.
  RegReadSetting(section, value, &fallback, sizeof fallback);
  return fallback;
}

void SetProgramFolder(const std::string& folder) {
  platform::RegKey key;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\pelmora.exe", key),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetValueEx(key, "Path", platform::REG_SZ, folder.c_str(),
                                    static_cast<uint32_t>(folder.size() + 1)),
            platform::ERROR_SUCCESS);
  // Comes last, so that the next folder lookup uses the path just written and not one found
  // earlier.
  ResetFolderCachesForTest();
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that did not open adds nothing to the stream, which gives the empty result.
  out << in.rdbuf();
  return out.str();
}

bool PathExists(const std::string& path) { return std::filesystem::exists(path); }

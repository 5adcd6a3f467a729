// core/net_test_env.cpp - a private registry file and spool folder for
// core_net_test.
#include "core/net_test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/settings.h"
#include "platform/registry.h"
#include "platform/socket.h"

#include <unistd.h>

namespace {

// The process id keeps test processes that run at the same time in separate folders.
std::string MakeFolder() {
  std::string base = testing::TempDir() + "corvane_net_" + std::to_string(::getpid()) + "_" +
                     std::to_string(reinterpret_cast<uintptr_t>(&base) & 0xFFFFF);
  std::filesystem::create_directories(base);
  return base + "/";
}

class NetTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come before SetText, so that the spool setting is written to the private file.
    platform::SetRegistryFilePath(NetTestFolder() + "registry.reg");
    std::string spool = NetTestFolder() + "spool/";
    std::filesystem::create_directories(spool);
    SetText("General", "SpoolDir", spool);
    platform::SocketStartup();
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(NetTestFolder(), ec);
  }
};

// Registered during static initialisation, so SetUp runs before the first test.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(std::make_unique<NetTestEnvironment>().release());  // gtest owns it

}  // namespace

const std::string& NetTestFolder() {
  // Created on the first call; later calls return the same folder.
  static const std::string folder = MakeFolder();
  return folder;
}

// A failed ASSERT returns from this helper only; the calling test goes on.
void SetNumber(const char* section, const char* value, uint32_t n) {
  ASSERT_EQ(RegWriteSetting(section, value, kRegNumber, &n, sizeof n), 1);
}

void SetText(const char* section, const char* value, const std::string& text) {
  // The size includes the terminating zero: "abc" is written as 4 bytes.
  ASSERT_EQ(RegWriteSetting(section, value, kRegString, text.c_str(), static_cast<uint32_t>(text.size() + 1)), 1);
}

// core/list_test_env.h - tests: a temporary folder with a settings
// registry of its own, used as the store folder, this server's primary
// domain, the program's folder, and a look at the log.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/test_folder.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/registry.h"

class ListTestEnv : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistryFilePath(m_folder.Path("corvane.reg"));
    ResetFolderCachesForTest();
    const std::string spool = m_folder.Root() + "/";
    ASSERT_EQ(RegWriteSetting("General", "SpoolDir", kRegString, spool.c_str(), uint32_t(spool.size() + 1)),
              1);
    TheLogControl().Clear();
  }
  void TearDown() override {
    platform::SetRegistryFaultHookForTest(nullptr);
    platform::SetRegistryFilePath("");
    ResetFolderCachesForTest();
  }
  void WriteText(const std::string& section, const char* name, const std::string& text) {
    ASSERT_EQ(RegWriteSetting(section.c_str(), name, kRegString, text.c_str(), uint32_t(text.size() + 1)), 1);
  }
  void WriteNumber(const std::string& section, const char* name, uint32_t value) {
    ASSERT_EQ(RegWriteSetting(section.c_str(), name, kRegNumber, &value, sizeof value), 1);
  }
  // Makes the domain this server's primary domain and reads this server's
  // addresses afresh (a test that sets it resets the cache at its end).
  void SetPrimaryDomain(const std::string& domain) {
    WriteText("General", "PrimaryDomain", domain);
    ResetPrimaryDomainCache();
    InitServerAddresses();
  }
  // Registers the folder's "program/" as the program's folder, where the
  // notice templates lie, as an installation registers it (its name and
  // path).
  void MakeProgramFolder() {
    const std::string program = m_folder.Path("program") + "/";
    std::filesystem::create_directories(program);
    platform::RegKey key;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\pelmora.exe", key),
              platform::ERROR_SUCCESS);
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"", "pelmora"}, {"Path", program}}) {
      ASSERT_EQ(platform::RegSetValueEx(key, name, kRegString, value.c_str(), uint32_t(value.size() + 1)),
                platform::ERROR_SUCCESS);
    }
    ResetFolderCachesForTest();
  }
  bool KeyExists(const std::string& section) {
    platform::RegKey key;
    return platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\" + section,
                                  key) == platform::ERROR_SUCCESS;
  }
  // True when a line of the log holds the text.
  bool LogHas(const std::string& text) {
    for (const LogLine& line : TheLogControl().Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::TestFolder m_folder;
};

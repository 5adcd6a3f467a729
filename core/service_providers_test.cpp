/*
 * Runs provider loading end to end, from registry subkeys through library binding and the init
 * call to lookup by service type. WriteProvider builds the subkeys, ServiceProvidersLoad turns
 * them into records, and the tests then check the list and the counters the plug-in itself keeps.
 * The settings and ImapProviderPresent are shared by the whole process, so the fixture deletes the
 * Providers key around each test, and the test that checks the flag clears it first.
 */
#include "core/service_providers.h"

#include <gtest/gtest.h>

#include "core/net_test_env.h"
#include "core/settings.h"
#include "platform/dynamic_library.h"

namespace {

// A null name or DLL, or a zero number, leaves that value out of the registry; the tests build
// incomplete providers this way.
void WriteProvider(const std::string& key, const char* name, const char* dll, uint32_t serviceType,
                   uint32_t port) {
  std::string section = "Providers\\" + key;
  if (name) SetText(section.c_str(), "Name", name);
  if (dll) SetText(section.c_str(), "DLL", dll);
  if (serviceType) SetNumber(section.c_str(), "ServiceType", serviceType);
  if (port) SetNumber(section.c_str(), "DefaultServicePort", port);
  SetNumber(section.c_str(), "Type", 1);
}

class ServiceProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteSettingKey("Providers"); }
  void TearDown() override { RegDeleteSettingKey("Providers"); }
};

TEST_F(ServiceProvidersTest, NoProvidersKeyGivesAnEmptyList) {
  CServiceProviderList list;
  ServiceProvidersLoad(list);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(ServiceProviderFind(list, 5), -1);
}

TEST_F(ServiceProvidersTest, LoadsBindsAndInitialisesEachProviderOnce) {
  // The letter prefixes stand for the order these cases rely on: A has to load before D for the
  // lookup to give index 0, and E has to come before F for F to be left out.
  WriteProvider("A_Imap", "IMAP Server", TEST_PLUGIN_PATH, 5, 143);
  // A provider without a library of its own must not load the one before it.
  WriteProvider("B_NoLibrary", "No library", nullptr, 5, 0);
  WriteProvider("C_Missing", "Missing", "/nonexistent/libnothing.so", 5, 0);
  WriteProvider("D_Second", "Second", TEST_PLUGIN_PATH, 5, 1143);
  WriteProvider("E_Unnamed", nullptr, TEST_PLUGIN_PATH, 5, 0);  // ends the loading
  WriteProvider("F_After", "After", TEST_PLUGIN_PATH, 5, 0);
  ImapProviderPresent.store(0);
  platform::DynamicLibrary plugin;  // held so its counters stay for the whole test
  ASSERT_TRUE(plugin.Load(TEST_PLUGIN_PATH));
  auto initCount = plugin.Function<int (*)()>("TestPluginInitCount");
  // The count may already be above zero when this test starts, so only the difference is compared.
  const int initsBefore = initCount();
  CServiceProviderList list;
  ServiceProvidersLoad(list);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetAt(0).m_name, "IMAP Server");
  EXPECT_EQ(list.GetAt(0).m_defaultServicePort, 143u);
  EXPECT_EQ(list.GetAt(1).m_name, "Second");
  EXPECT_NE(list.GetAt(0).m_callServerService, nullptr);
  EXPECT_NE(list.GetAt(0).m_initServiceEngine, nullptr);
  EXPECT_EQ(ImapProviderPresent.load(), 1);
  EXPECT_EQ(ServiceProviderFind(list, 5), 0) << "the first of two plug-in providers serves";
  EXPECT_EQ(ServiceProviderFind(list, 9), -1);

  EXPECT_EQ(initCount() - initsBefore, 2) << "A and D, each once";
  EXPECT_EQ(std::string(plugin.Function<const char* (*)()>("TestPluginSpoolDir")()), GetSpoolDir());
}

TEST_F(ServiceProvidersTest, ProviderRecordsDoNotInheritValues) {
  WriteProvider("A", "First", TEST_PLUGIN_PATH, 5, 143);
  WriteProvider("B", "Bare", nullptr, 0, 0);
  CServiceProviderList list;
  ServiceProvidersLoad(list);
  ASSERT_EQ(list.GetCount(), 1) << "B names no library and is skipped";
  EXPECT_EQ(list.GetAt(0).m_name, "First");
}

}  // namespace

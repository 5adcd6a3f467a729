// Tests of the refused host names, the SMTP server list and the Get hosts.
#include "protocols/refused_hosts.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/profile.h"
#include "core/list_files.h"
#include "core/list_test_env.h"

namespace {

class RefusedHostsTest : public ListTestEnv {};

TEST_F(RefusedHostsTest, RefusedNamesMatchPatternsWithoutRegardToCase) {
  CRefuseHostList list;
  for (const char* pattern : {"*.Spam.test", "bad.example.TEST", "mx?.junk.test", ""}) list.Add(pattern);
  // Add trims, so a pattern is stored as "" only when it is empty.
  const struct {
    const char* host;
    bool isRefused;
  } cases[] = {
      {"relay.spam.test", true},
      {"RELAY.SPAM.TEST", true},
      {"  a.b.spam.test\t", true},
      {"spam.test", false},  // the star needs the dot before the suffix
      {"spam.test.other", false},
      {"Bad.Example.Test", true},
      {"x.bad.example.test", false},  // no star: the whole name only
      {"bad.example.test.x", false},
      {"mx1.junk.test", true},
      {"mx12.junk.test", false},
      {"", true},  // the empty pattern matches the empty name
      {"   ", true},
      {"good.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("host \"") + c.host + "\"");
    EXPECT_EQ(list.IsRefused(c.host), c.isRefused);
  }
}

TEST_F(RefusedHostsTest, AddRefusesAPatternAlreadyListed) {
  CRefuseHostList list;
  EXPECT_EQ(list.Add("*.spam.test"), 0);
  EXPECT_EQ(list.Add("  *.SPAM.Test "), -1);
  EXPECT_EQ(list.Add(" other.test "), 1);
  std::string host;
  ASSERT_TRUE(list.GetAt(1, host));
  EXPECT_EQ(host, "other.test");
  EXPECT_FALSE(list.GetAt(2, host));
  EXPECT_FALSE(list.GetAt(-1, host));
}

TEST_F(RefusedHostsTest, RefusedListRoundTripLeavesNoStaleKeys) {
  WriteNumber("Refuse", "RefuseAnon", 1);
  WriteText("Refuse\\Refuse0", "Host", "*.spam.test");
  WriteText("Refuse\\Refuse1", "Host", "");
  WriteText("Refuse\\Refuse2", "Host", std::string(300, 'h') + ".test");  // longer than the console allows
  WriteText("Refuse\\Refuse3", "Host", "last.test");
  CRefuseHostList list;
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.m_refuseAnon, 1u);
  ASSERT_EQ(list.GetCount(), 4);
  std::string host;
  list.GetAt(1, host);
  EXPECT_EQ(host, "");
  list.GetAt(2, host);
  EXPECT_EQ(host.size(), 305u);

  ASSERT_TRUE(list.RemoveAt(0));
  list.m_refuseAnon = 0;
  ASSERT_EQ(list.Save(), 1);
  EXPECT_FALSE(KeyExists("Refuse\\Refuse3"));
  CRefuseHostList again;
  ASSERT_EQ(again.Load(), 1);
  EXPECT_EQ(again.m_refuseAnon, 0u);
  ASSERT_EQ(again.GetCount(), 3);
  again.GetAt(2, host);
  EXPECT_EQ(host, "last.test");
}

TEST_F(RefusedHostsTest, RefusedListEndsAtTheFirstKeyWithoutAHost) {
  WriteText("Refuse\\Refuse0", "Host", "a.test");
  WriteText("Refuse\\Refuse1", "Other", "x");
  WriteText("Refuse\\Refuse2", "Host", "c.test");
  CRefuseHostList list;
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.m_refuseAnon, 0u);
}

TEST_F(RefusedHostsTest, FailedSaveKeepsTheOldList) {
  WriteText("Refuse\\Refuse0", "Host", "a.test");
  CRefuseHostList list;
  list.Add("b.test");
  platform::SetRegistryFaultHookForTest(
      [](std::string_view, std::string_view) { return platform::ERROR_WRITE_FAULT; });
  EXPECT_EQ(list.Save(), 0);
  platform::SetRegistryFaultHookForTest(nullptr);
  CRefuseHostList again;
  again.Load();
  std::string host;
  ASSERT_TRUE(again.GetAt(0, host));
  EXPECT_EQ(host, "a.test");
}

// Names resolve through a table of the test.
HostResolver TableResolver() {
  return [](const std::string& host, platform::SocketAddressV4& address) {
    static const std::map<std::string, const char*> known = {{"mx.known.test", "127.0.0.9"},
                                                             {"MX.KNOWN.TEST", "127.0.0.9"}};
    auto found = known.find(host);
    if (found == known.end()) return 0;
    address = platform::MakeSocketAddress(found->second, 0);
    return 1;
  };
}

TEST_F(RefusedHostsTest, ResolvableHosts) {
  const struct {
    const char* host;
    bool isResolvable;
  } cases[] = {
      {"", false}, {"127.0.0.1", true}, {"mx.known.test", true}, {"gone.test", false}, {"127.0.0", false}, {"127.0.0.010", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsResolvableHost(c.host, TableResolver()), c.isResolvable);
  }
}

TEST_F(RefusedHostsTest, ServerListDropsNamesThatDontResolve) {
  m_folder.WriteFile("smtpallow.dat",
                     "[Servers]\r\nSMTPServer0=127.0.0.2\r\nSMTPServer1=mx.known.test\r\n"
                     "SMTPServer2=gone.test\r\nSMTPServer3=127.0.0.3\r\nSMTPServer5=127.0.0.5\r\n");
  CSMTPServerList list(TableResolver());
  ASSERT_EQ(list.Load(), 1);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.FindByAddress(platform::MakeSocketAddress("127.0.0.9", 0)), 1);
  EXPECT_EQ(list.FindByAddress(platform::MakeSocketAddress("127.0.0.3", 0)), 2);
  EXPECT_EQ(list.FindByAddress(platform::MakeSocketAddress("127.0.0.5", 0)), -1);  // after the gap
  EXPECT_EQ(list.FindByName("MX.Known.Test"), 1);
  EXPECT_EQ(list.FindByName("gone.test"), -1);

  ASSERT_EQ(list.Save(), 1);
  const std::string path = m_folder.Path("smtpallow.dat");
  EXPECT_EQ(platform::GetPrivateProfileKeys("Servers", path),
            (std::vector<std::string>{"SMTPServer0", "SMTPServer1", "SMTPServer2"}));
  EXPECT_EQ(platform::GetPrivateProfileText("Servers", "SMTPServer2", "", path), "127.0.0.3");
}

TEST_F(RefusedHostsTest, ServerListStopsAtAnEmptyKeyAndUsesItsOwnFile) {
  m_folder.WriteFile("svc1.dat",
                     "[servers]\r\nsmtpserver0=127.0.0.2\r\nSMTPServer1=\r\nSMTPServer2=127.0.0.4\r\n");
  CSMTPServerList list(TableResolver());
  list.SetFileName("svc1.dat");
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_FALSE(list.Add(""));
  EXPECT_FALSE(list.Add("gone.test"));
  EXPECT_TRUE(list.Add("mx.known.test"));
  std::string host;
  platform::SocketAddressV4 address;
  ASSERT_TRUE(list.GetAt(1, host, address));
  EXPECT_EQ(host, "mx.known.test");
  EXPECT_EQ(address.family, 2);
  EXPECT_EQ(platform::FormatDottedAddress(address.address), "127.0.0.9");
}

TEST_F(RefusedHostsTest, GetHostsFillDefaultsAndEndAtAKeyWithoutAPort) {
  WriteNumber("Get\\Get0", "HostPort", 2525);
  WriteText("Get\\Get0", "HostName", "relay.test");
  WriteText("Get\\Get1", "HostName", "no-port.test");
  WriteNumber("Get\\Get2", "HostPort", 25);
  CSMTPGetHostList list;
  ASSERT_EQ(list.Load(), 1);
  ASSERT_EQ(list.GetCount(), 1);
  CSMTPGetHost host;
  ASSERT_TRUE(list.GetAt(0, host));
  EXPECT_EQ(host.m_port, 2525u);
  EXPECT_EQ(host.m_hostName, "relay.test");
  EXPECT_EQ(host.m_kickTimeout, kGetHostDefaultKickTimeout);
  EXPECT_EQ(host.m_useETRN, 0u);
  EXPECT_EQ(host.m_ourAlias, "");
  EXPECT_FALSE(list.GetAt(1, host));
}

TEST_F(RefusedHostsTest, GetHostsRoundTrip) {
  WriteNumber("Get\\Get5", "HostPort", 25);  // stale: removed by the save
  CSMTPGetHost first;
  first.m_port = 366;
  first.m_hostName = "mx.isp.test";
  first.m_ourAlias = "us.test";
  first.m_useSMTPPickup = 1;
  first.m_useETRN = 1;
  first.m_useFINGER = 1;
  first.m_useTURN = 1;
  first.m_useWait = 1;
  first.m_useATRN = 1;
  first.m_atrnName = "us";
  first.m_atrnPassword = "p\"a\\ss";
  first.m_kickTimeout = 90;
  CSMTPGetHostList list;
  list.Add(first);
  list.Add(CSMTPGetHost());
  ASSERT_EQ(list.Save(), 1);
  EXPECT_FALSE(KeyExists("Get\\Get5"));
  std::string password;
  ASSERT_EQ(ReadSettingText("Get\\Get0", "ATRNPassword", password), 1);  // plain text
  EXPECT_EQ(password, "p\"a\\ss");

  CSMTPGetHostList again;
  ASSERT_EQ(again.Load(), 1);
  ASSERT_EQ(again.GetCount(), 2);
  CSMTPGetHost got;
  ASSERT_TRUE(again.GetAt(0, got));
  EXPECT_EQ(got.m_port, 366u);
  EXPECT_EQ(got.m_hostName, first.m_hostName);
  EXPECT_EQ(got.m_ourAlias, first.m_ourAlias);
  EXPECT_EQ(
      got.m_useSMTPPickup + got.m_useETRN + got.m_useFINGER + got.m_useTURN + got.m_useWait + got.m_useATRN,
      6u);
  EXPECT_EQ(got.m_atrnName, "us");
  EXPECT_EQ(got.m_atrnPassword, first.m_atrnPassword);
  EXPECT_EQ(got.m_kickTimeout, 90u);
  ASSERT_TRUE(again.GetAt(1, got));
  EXPECT_EQ(got.m_port, kGetHostDefaultPort);
}

}  // namespace

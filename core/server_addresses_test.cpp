/*
 * Checks the domain walk against a fake store, and the primary domain against the registry file of
 * the test environment. The second test is one sequence: each step relies on the cache and
 * registry state left by the step before, so its order matters.
 */
#include "core/server_addresses.h"

#include <gtest/gtest.h>

#include <set>

#include "core/net_test_env.h"
#include "core/settings.h"

namespace {

// Matches names exactly, letter case included, and records each question in order, so a test can
// check the path of the walk as well as its result.
class FakeDomains : public IDomainLookup {
 public:
  explicit FakeDomains(std::set<std::string> names) : m_names(std::move(names)) {}
  bool HasDomain(const std::string& name) override {
    m_asked.push_back(name);
    return m_names.count(name) > 0;
  }
  std::vector<std::string> m_asked;

 private:
  std::set<std::string> m_names;
};

TEST(ServerAddressesTest, LocalDomainOrParentTestsFromTwoLabelsOutward) {
  struct Case {
    const char* host;
    int want;
  } cases[] = {{"p.q.r", 1}, {"q.r", 1}, {"r", 0}, {"", 0}, {"x.y", 0}, {"a.b.q.r", 1}};
  for (const Case& c : cases) {
    FakeDomains store({"q.r"});
    EXPECT_EQ(IsLocalDomainOrParent(store, c.host), c.want) << c.host;
  }
  // An empty store never stops the walk early, so every candidate name is asked for.
  FakeDomains store({});
  IsLocalDomainOrParent(store, "p.q.r.s");
  EXPECT_EQ(store.m_asked, (std::vector<std::string>{"r.s", "q.r.s", "p.q.r.s"}));
}

TEST(ServerAddressesTest, PrimaryDomainIsTrimmedAndBlanksChangeNothing) {
  // Both steps are needed: the cache could still hold a value after the setting is deleted.
  RegDeleteSettingValue("General", "PrimaryDomain");
  ResetPrimaryDomainCache();
  // Starts nonempty, although only the return value is checked here.
  std::string domain = "x";
  EXPECT_EQ(GetPrimaryDomain(domain), 0);
  EXPECT_EQ(MakePostmasterAddress(""), "postmaster@");
  InitServerAddresses();  // without a primary domain the notices still have a domain part
  EXPECT_EQ(GetPostmasterCAddress().Address(), std::string("postmaster@") + kNoPrimaryDomain);
  EXPECT_EQ(GetMailDaemonCAddress().Address(), std::string("mail-daemon@") + kNoPrimaryDomain);
  SetPrimaryDomain("  example.test \t");
  EXPECT_EQ(GetPrimaryDomain(domain), 1);
  EXPECT_EQ(domain, "example.test");
  SetPrimaryDomain("   ");
  // Dropping the cache forces the next read to come from the registry, which proves that the
  // blanks were not written there either.
  ResetPrimaryDomainCache();
  EXPECT_EQ(GetPrimaryDomain(domain), 1);
  EXPECT_EQ(domain, "example.test") << "the registry kept the value";
  EXPECT_EQ(MakePostmasterAddress("box.test"), "postmaster@box.test");
  EXPECT_EQ(MakePostmasterAddress(""), "postmaster@example.test");
  InitServerAddresses();
  EXPECT_EQ(GetPostmasterCAddress().Address(), "postmaster@example.test");
  EXPECT_EQ(GetMailDaemonCAddress().m_displayName, "mail daemon");
  EXPECT_EQ(GetNullSenderCAddress().Address(), "null@example.test");
}

}  // namespace

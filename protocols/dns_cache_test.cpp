/*
 * Exercises the address and MX cache on four fronts: real answers from dnsmasq, fixed answers from
 * a scripted server, settings in a registry file, and the two cache files on disk. Most tests
 * build a TestCache, which overrides the loading of name servers and the interrupt state, so that
 * lookups go to a local test server. They then check returned hosts and addresses, entry counts
 * and, often, how many queries the server saw, which tells a cache hit from a new lookup. Each
 * test gets its own folder and hosts file from CacheTest.
 */
#include "protocols/dns_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "core/settings.h"
#include "core/tcp_session.h"
#include "platform/registry.h"
#include "protocols/dns_message.h"
#include "protocols/dns_resolver.h"
#include "protocols/dns_test_server.h"

namespace {

using Address = platform::Ipv4Bytes;

// Undoes the cache's byte copy, so addresses compare as four plain bytes in any byte order.
Address AddressOf(const platform::SocketAddressV4& a) {
  Address out;
  std::memcpy(out.data(), &a.address, 4);
  return out;
}

// Reads the port high byte first, as it lies in network order: the bytes 0 and 25 give 25.
uint16_t PortOf(const platform::SocketAddressV4& a) {
  uint8_t b[2];
  std::memcpy(b, &a.port, 2);
  return uint16_t((b[0] << 8) | b[1]);
}

// The cache pointed at test name servers and a test hosts file.
class TestCache : public CDnsCache {
 public:
  TestCache(const DnsCacheSettings& settings, std::vector<std::string> servers, std::string hosts)
      : CDnsCache(settings), m_servers(std::move(servers)), m_hosts(std::move(hosts)) {}
  // Returns true even with an empty server list, so Lookup goes through the resolver and never
  // falls back to the system's host lookup. The lowered limits keep tests with silent servers
  // short.
  bool DnsServersLoad(CDnsResolver& resolver) override {
    resolver.ClearServers();
    for (const std::string& s : m_servers) resolver.AddServer(s);
    resolver.SetHostsFilePath(m_hosts);
    DnsQueryLimits limits;
    limits.waitsPerAttempt = 20;
    limits.attempts = 2;
    resolver.SetLimits(limits);
    return true;
  }
  bool IsInterrupted() override { return interrupted.load(); }
  // Atomic because a walk may read it on one thread while a test sets it on another.
  std::atomic<bool> interrupted{false};

 private:
  std::vector<std::string> m_servers;
  std::string m_hosts;
};

class CacheTest : public testing::Test {
 protected:
  void SetUp() override {
    m_folder = MakeTestFolder();
    m_hosts = m_folder + "/hosts";
    // The resolver is pointed at this file instead of the machine's hosts file, whose entries
    // could otherwise answer a test's names.
    WriteTestFile(m_hosts, "");
  }
  std::string m_folder;
  std::string m_hosts;
};

// ---- Against dnsmasq -------------------------------------------------------

class DnsmasqCacheTest : public CacheTest {
 protected:
  // One dnsmasq serves the whole suite. mx2 is declared after mx1 but has the lower preference
  // value, so it must come out first; mx1 has two addresses to let a walk step within one host.
  static void SetUpTestSuite() {
    s_folder = new std::string(MakeTestFolder());
    s_server = new CDnsmasqServer(*s_folder, {
                                                 "--mx-host=example.test,mx1.example.test,20",
                                                 "--mx-host=example.test,mx2.example.test,10",
                                                 "--host-record=mx1.example.test,127.0.0.2",
                                                 "--host-record=mx1.example.test,127.0.0.3",
                                                 "--host-record=mx2.example.test,127.0.0.4",
                                                 "--host-record=plain.test,127.0.0.9",
                                                 "--cname=alias.test,mx1.example.test",
                                             });
  }
  static void TearDownTestSuite() {
    // The server goes first, while the folder string it was built from still exists.
    delete s_server;
    delete s_folder;
  }
  void SetUp() override {
    CacheTest::SetUp();
    // Skipping in SetUp also skips the test body, so no test runs with m_cache still null.
    if (!s_server->IsRunning()) GTEST_SKIP() << "dnsmasq could not be started";
    // A new cache for each test, so entry counts start at zero even though the server is shared.
    m_cache = std::make_unique<TestCache>(DnsCacheSettings{}, std::vector<std::string>{s_server->Address()},
                                          m_hosts);
  }
  static std::string* s_folder;
  static CDnsmasqServer* s_server;
  std::unique_ptr<TestCache> m_cache;
};
std::string* DnsmasqCacheTest::s_folder = nullptr;
CDnsmasqServer* DnsmasqCacheTest::s_server = nullptr;

TEST_F(DnsmasqCacheTest, AddressAndCnameAnswers) {
  std::optional<DnsAddressRecord> mx1 = m_cache->Lookup("mx1.example.test");
  ASSERT_TRUE(mx1);
  // Compared as a set, since the server may give the two addresses in either order.
  std::set<Address> got(mx1->addresses.begin(), mx1->addresses.end());
  EXPECT_EQ(got, (std::set<Address>{{127, 0, 0, 2}, {127, 0, 0, 3}}));

  platform::SocketAddressV4 address;
  // A marker value: Resolve fills in family and address only, and this port has to come through
  // unchanged.
  address.port = 0x1234;
  ASSERT_EQ(m_cache->Resolve("alias.test", address), 1);
  EXPECT_EQ(address.family, 2);
  EXPECT_TRUE(got.count(AddressOf(address))) << "a CNAME leads to its target's addresses";
  EXPECT_EQ(address.port, 0x1234) << "the port is the caller's";

  EXPECT_EQ(m_cache->Resolve("nope.test", address), 0);
}

TEST_F(DnsmasqCacheTest, MxHostsByPreference) {
  uint32_t count = 0;
  EXPECT_EQ(m_cache->MxLookup("example.test", 0, count), "mx2.example.test");
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(m_cache->MxLookup("example.test", 1, count), "mx1.example.test");
  // Index 2 equals the count, the first index past the end.
  EXPECT_FALSE(m_cache->MxLookup("example.test", 2, count));
}

TEST_F(DnsmasqCacheTest, DomainWithoutMxFallsBackToItsAddress) {
  // plain.test answers MX with nothing; alias.test with a CNAME only.
  for (const char* domain : {"plain.test", "alias.test"}) {
    SCOPED_TRACE(domain);
    uint32_t count = 0;
    // The domain itself is the host. For alias.test the CNAME's target is not substituted; the
    // CNAME is followed only when the address is looked up.
    EXPECT_EQ(m_cache->MxLookup(domain, 0, count), domain);
    EXPECT_EQ(count, 1u);
    MxHostCursor cursor;
    const platform::SocketAddressV4* next = m_cache->MxNextHost(domain, cursor);
    ASSERT_NE(next, nullptr);
    // The port comes from the cursor's Reset; MxNextHost writes only the family and the address.
    EXPECT_EQ(PortOf(*next), 25);
    EXPECT_EQ(cursor.hostName, domain);
  }
  MxHostCursor cursor;
  const platform::SocketAddressV4* next = m_cache->MxNextHost("plain.test", cursor);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(AddressOf(*next), (Address{127, 0, 0, 9}));
}

// The query gets an answer without MX records, so the fallback looks for the domain's own address.
// It finds none, and neither map may gain an entry.
TEST_F(DnsmasqCacheTest, UnknownDomainHasNoHostAndIsNotCached) {
  uint32_t count = 0;
  EXPECT_FALSE(m_cache->MxLookup("nope.test", 0, count));
  EXPECT_EQ(m_cache->MxEntryCount(), 0u);
  EXPECT_EQ(m_cache->DnsEntryCount(), 0u);
}

TEST_F(DnsmasqCacheTest, WalkGivesEveryAddressOfEveryHostThenEnds) {
  MxHostCursor cursor;
  std::vector<std::pair<std::string, Address>> got;
  while (const platform::SocketAddressV4* next = m_cache->MxNextHost("example.test", cursor)) {
    got.emplace_back(cursor.hostName, AddressOf(*next));
    // Stops the test if a faulty walk kept handing out addresses for ever.
    ASSERT_LT(got.size(), 10u);
  }
  ASSERT_EQ(got.size(), 3u);
  // mx2 has preference 10 and one address, so it takes the first place; mx1 with 20 fills the next
  // two.
  EXPECT_EQ(got[0], std::make_pair(std::string("mx2.example.test"), Address{127, 0, 0, 4}));
  EXPECT_EQ(got[1].first, "mx1.example.test");
  EXPECT_EQ(got[2].first, "mx1.example.test");
  // The order of mx1's addresses is not fixed, only that the walk gives two different ones.
  EXPECT_NE(got[1].second, got[2].second);
  EXPECT_FALSE(cursor.HasMore());
}

// ---- Against a scripted server ---------------------------------------------

// Answers from a fixed table of name -> records; anything else gets an
// empty NXDOMAIN reply.
struct Zone {
  // Keyed by name and type together, so one domain can have an MX answer and a separate A answer,
  // or lack just one of them.
  std::map<std::pair<std::string, uint16_t>, std::vector<TestRecord>> records;
  std::vector<Bytes> operator()(const Bytes& q) const {
    auto it = records.find({TestQuestionName(q), TestQuestionType(q)});
    // The last argument, 3, is the NXDOMAIN reply code. It is also sent for a known name when the
    // asked type has no entry.
    if (it == records.end()) return {TestReply(q, {}, 0, 3)};
    return {TestReply(q, it->second)};
  }
};

TestRecord A(const std::string& name, int last) {
  return {.name = name, .type = kDnsTypeA, .data = TestAData(127, 0, 0, last)};
}
TestRecord Mx(const std::string& domain, uint16_t preference, const std::string& host) {
  return {.name = domain, .type = kDnsTypeMx, .data = TestMxData(preference, host)};
}

TEST_F(CacheTest, MxHostsAreSortedByPreference) {
  Zone zone;
  // Listed as 30, 10, 20, so neither the order of the answer nor its reverse would pass for
  // sorted.
  zone.records[{"sort.test", kDnsTypeMx}] = {Mx("sort.test", 30, "c.sort.test"),
                                             Mx("sort.test", 10, "a.sort.test"),
                                             Mx("sort.test", 20, "b.sort.test")};
  CScriptedDnsServer server(zone);
  TestCache cache({}, {server.Address()}, m_hosts);
  uint32_t count = 0;
  std::vector<std::string> got;
  // A missing host shows up as "-" in the compared list, so a failure tells which index was empty.
  for (uint32_t i = 0; i < 3; ++i) got.push_back(cache.MxLookup("sort.test", i, count).value_or("-"));
  EXPECT_EQ(got, (std::vector<std::string>{"a.sort.test", "b.sort.test", "c.sort.test"}));
  EXPECT_EQ(server.QueriesSeen(), 1) << "later hosts come from the cache";
}

// dead.walk.test has the best preference but no A record. The walk must pass over it without
// ending, then give both addresses of one.walk.test before the single one of two.walk.test.
TEST_F(CacheTest, WalkOrderAndHostsWithoutAddress) {
  Zone zone;
  zone.records[{"walk.test", kDnsTypeMx}] = {Mx("walk.test", 5, "dead.walk.test"),
                                             Mx("walk.test", 10, "one.walk.test"),
                                             Mx("walk.test", 20, "two.walk.test")};
  zone.records[{"one.walk.test", kDnsTypeA}] = {A("one.walk.test", 11), A("one.walk.test", 12)};
  zone.records[{"two.walk.test", kDnsTypeA}] = {A("two.walk.test", 21)};
  CScriptedDnsServer server(zone);
  TestCache cache({}, {server.Address()}, m_hosts);
  MxHostCursor cursor;
  std::vector<Address> got;
  while (const platform::SocketAddressV4* next = cache.MxNextHost("walk.test", cursor)) {
    got.push_back(AddressOf(*next));
    ASSERT_LT(got.size(), 10u);
  }
  // The exact order can be checked here, because the scripted server sends its records in a fixed
  // order and the cache keeps it.
  EXPECT_EQ(got, (std::vector<Address>{{127, 0, 0, 11}, {127, 0, 0, 12}, {127, 0, 0, 21}}));
  EXPECT_EQ(cursor.mxIndex, -1);
  EXPECT_TRUE(cursor.hostName.empty());
}

TEST_F(CacheTest, WalkNeverClimbsToTheParentDomain) {
  Zone zone;
  zone.records[{"a.b.parent.test", kDnsTypeMx}] = {Mx("a.b.parent.test", 10, "gone.parent.test")};
  zone.records[{"b.parent.test", kDnsTypeMx}] = {Mx("b.parent.test", 10, "up.parent.test")};
  zone.records[{"up.parent.test", kDnsTypeA}] = {A("up.parent.test", 40)};
  CScriptedDnsServer server(zone);
  TestCache cache({}, {server.Address()}, m_hosts);
  MxHostCursor cursor;
  EXPECT_EQ(cache.MxNextHost("a.b.parent.test", cursor), nullptr);
  for (const Bytes& q : server.Queries()) EXPECT_NE(TestQuestionName(q), "b.parent.test");
}

TEST_F(CacheTest, DomainRefusingMailHasNoHostAndNoAddressIsTried) {
  Zone zone;
  // An MX record for ".": two bytes of preference 0, then the single zero byte that is the root
  // name.
  zone.records[{"nomail.test", kDnsTypeMx}] = {
      {.name = "nomail.test", .type = kDnsTypeMx, .data = {0, 0, 0}}};
  // The domain does have an address, so a wrong fallback would find something to deliver to.
  zone.records[{"nomail.test", kDnsTypeA}] = {A("nomail.test", 70)};
  CScriptedDnsServer server(zone);
  TestCache cache({}, {server.Address()}, m_hosts);
  MxHostCursor cursor;
  EXPECT_EQ(cache.MxNextHost("nomail.test", cursor), nullptr);
  ASSERT_TRUE(cache.PeekMx("nomail.test"));
  // The entry exists but has no hosts: the refusal itself is cached, which differs from a failed
  // lookup that stores nothing.
  EXPECT_TRUE(cache.PeekMx("nomail.test")->hosts.empty());
  for (const Bytes& q : server.Queries()) EXPECT_EQ(TestQuestionType(q), kDnsTypeMx);
}

TEST_F(CacheTest, UnreachableNameServersAreATemporaryFailure) {
  // Takes queries and never replies, so the resolver runs through all its attempts and gives up.
  CScriptedDnsServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  WriteTestFile(m_hosts, "127.0.0.50 quiet.test\n");  // an address is known, yet no guess is made
  TestCache cache({}, {silent.Address()}, m_hosts);
  uint32_t count = kMxWalkHosts;
  EXPECT_FALSE(cache.MxLookup("quiet.test", 0, count));
  EXPECT_EQ(cache.MxEntryCount(), 0u);
  // No A query may follow the failed MX query, as that would mean the fallback had run.
  for (const Bytes& q : silent.Queries()) EXPECT_EQ(TestQuestionType(q), kDnsTypeMx);
}

TEST_F(CacheTest, InterruptedWalkEndsWithoutAsking) {
  Zone zone;
  zone.records[{"walk.test", kDnsTypeMx}] = {Mx("walk.test", 10, "one.walk.test")};
  CScriptedDnsServer server(zone);
  TestCache cache({}, {server.Address()}, m_hosts);
  // Set before the first step. The walk checks it ahead of its first MX lookup, hence no queries
  // at all.
  cache.interrupted = true;
  MxHostCursor cursor;
  EXPECT_EQ(cache.MxNextHost("walk.test", cursor), nullptr);
  EXPECT_EQ(cursor.mxIndex, -1);
  EXPECT_EQ(server.QueriesSeen(), 0);
}

// The server would never answer, so the lookup can only succeed if the quad is parsed locally. The
// result is stored like any other.
TEST_F(CacheTest, DottedQuadIsAnsweredWithoutQueryAndCached) {
  CScriptedDnsServer server([](const Bytes&) { return std::vector<Bytes>{}; });
  TestCache cache({}, {server.Address()}, m_hosts);
  std::optional<DnsAddressRecord> record = cache.Lookup("127.0.0.77");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->addresses, std::vector<Address>{(Address{127, 0, 0, 77})});
  EXPECT_EQ(cache.DnsEntryCount(), 1u);
  EXPECT_EQ(server.QueriesSeen(), 0);
}

// With size 0 the first answer is not kept, so the second lookup asks again: 2 queries, 0 entries.
// With life 0 the answer is kept but already stale, so the second lookup asks and overwrites the
// same key: 2 queries, 1 entry.
TEST_F(CacheTest, SizeAndLifeSettings) {
  Zone zone;
  zone.records[{"h.test", kDnsTypeA}] = {A("h.test", 5)};
  struct Case {
    const char* what;
    DnsCacheSettings settings;
    int wantQueries;  // for two lookups of one name
    size_t wantEntries;
  } cases[] = {
      {"defaults: the second lookup is a hit", {}, 1, 1},
      {"size 0 keeps nothing", {.dnsCacheSize = 0}, 2, 0},
      {"life 0: nothing is ever fresh", {.dnsCacheLife = 0}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScriptedDnsServer server(zone);
    TestCache cache(c.settings, {server.Address()}, m_hosts);
    ASSERT_TRUE(cache.Lookup("h.test"));
    std::optional<DnsAddressRecord> second = cache.Lookup("h.test");
    ASSERT_TRUE(second);
    EXPECT_EQ(server.QueriesSeen(), c.wantQueries);
    EXPECT_EQ(cache.DnsEntryCount(), c.wantEntries);
  }
  CScriptedDnsServer server(zone);
  TestCache cache({}, {server.Address()}, m_hosts);
  ASSERT_TRUE(cache.Lookup("h.test"));
  // The record is stored with one hit, and the cached lookup adds one before copying it out.
  EXPECT_EQ(cache.Lookup("h.test")->hits, 2u);
  EXPECT_TRUE(cache.Lookup("h.test", true));
  EXPECT_EQ(server.QueriesSeen(), 2) << "refresh asks again";
}

// With size 2, storing a, b and c finds 0, 1 and 2 entries, none above 2, so all three stay.
// Storing d finds 3, empties the map and leaves d alone.
TEST_F(CacheTest, FullMapIsEmptiedWhole) {
  TestCache cache({.dnsCacheSize = 2, .mxCacheSize = 2}, {}, m_hosts);
  // The records carry no name of their own; the maps go by the key passed to the store call.
  DnsAddressRecord record{.timeStored = uint32_t(std::time(nullptr)), .addresses = {{127, 0, 0, 1}}};
  MxCacheRecord mx{.timeStored = record.timeStored, .hosts = {"mx.test"}};
  for (const char* name : {"a", "b", "c"}) {
    cache.DnsCacheStore(name, record);
    cache.MxCacheStore(name, mx);
  }
  EXPECT_EQ(cache.DnsEntryCount(), 3u) << "a map may run one past its size";
  cache.DnsCacheStore("d", record);
  cache.MxCacheStore("d", mx);
  EXPECT_EQ(cache.DnsEntryCount(), 1u);
  EXPECT_EQ(cache.MxEntryCount(), 1u);
  EXPECT_TRUE(cache.PeekMx("d"));
}

// Four threads use 16 names each, 64 in all, against a map of size 8, so it is emptied by overflow
// as well as by ClearDns. Dotted quads keep the network out of it. A record returned by reference
// instead of as a copy could change or vanish under its reader.
TEST_F(CacheTest, RecordsHandedOutSurviveConcurrentClearing) {
  TestCache cache({.dnsCacheSize = 8}, {}, m_hosts);
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        std::string name = "127.0." + std::to_string(t) + "." + std::to_string(i % 16);
        std::optional<DnsAddressRecord> r = cache.Lookup(name);
        // The threads only raise an atomic flag; the expectation is checked after all of them have
        // been joined.
        if (!r || r->name != name || r->addresses.size() != 1) bad = true;
        if (i % 50 == 0) cache.ClearDns();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(bad);
}

// ---- Settings from the registry --------------------------------------------

class RegistryCacheTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    // Points the registry at a file in the test's own folder, so values written here stay apart
    // from the machine's settings.
    platform::SetRegistryFilePath(m_folder + "/corvane.reg");
  }
  void TearDown() override { platform::SetRegistryFilePath(""); }
  static void WriteText(const char* section, const char* name, const std::string& value) {
    // The size counts the terminating zero. A failed ASSERT leaves only this helper, not the test
    // that called it.
    ASSERT_TRUE(RegWriteSetting(section, name, kRegString, value.c_str(), uint32_t(value.size() + 1)));
  }
  static void WriteNumber(const char* name, int32_t value) {
    ASSERT_TRUE(RegWriteSetting("General", name, kRegNumber, &value, sizeof value));
  }
};

TEST_F(RegistryCacheTest, ConfiguredNameServersReplaceTheMachines) {
  CScriptedDnsServer server([](const Bytes& q) {
    return std::vector<Bytes>{
        TestReply(q, {{.name = "conf.test", .type = kDnsTypeA, .data = TestAData(127, 0, 0, 61)}})};
  });
  WriteText("Delivery", "DNS1", server.Address());
  WriteText("Delivery", "DNS2", "");
  WriteText("Delivery", "DNS3", "127.0.0.1:9");
  WriteText("Delivery", "DNS5", "127.0.0.1:10");  // after the gap at DNS4: not read
  CDnsCache cache;
  CDnsResolver resolver({"127.0.0.99"}, m_hosts);
  EXPECT_TRUE(cache.DnsServersLoad(resolver));
  EXPECT_EQ(resolver.Servers(), (std::vector<std::string>{server.Address(), "127.0.0.1:9"}));
  platform::SocketAddressV4 address;
  // Resolve builds a resolver of its own and reads the registry again, so this checks the whole
  // path from setting to answer.
  ASSERT_EQ(cache.Resolve("conf.test", address), 1);
  EXPECT_EQ(AddressOf(address), (Address{127, 0, 0, 61}));
}

TEST_F(RegistryCacheTest, TcpSessionsResolveThroughTheProcessCache) {
  CScriptedDnsServer server([](const Bytes& q) {
    return std::vector<Bytes>{
        TestReply(q, {{.name = "smtp.conf.test", .type = kDnsTypeA, .data = TestAData(127, 0, 0, 1)}})};
  });
  WriteText("Delivery", "DNS1", server.Address());
  platform::SocketHandle listener = platform::CreateTcpSocket();
  ASSERT_NE(listener, platform::kInvalidSocket);
  // Port 0 lets the system choose a free port; GetLocalAddress then tells which one it was.
  ASSERT_EQ(platform::BindSocket(listener, platform::MakeSocketAddress("127.0.0.1", 0)), 0);
  ASSERT_EQ(platform::ListenSocket(listener, 1), 0);
  platform::SocketAddressV4 local;
  ASSERT_EQ(platform::GetLocalAddress(listener, &local), 0);

  // The first call registers the cache with CTcpSession, so it has to come before ConnectHost.
  // Name servers are read at each lookup, so DNS1 counts even if an earlier test already built
  // this cache.
  GetDnsCache();
  {
    CTcpSession session;
    ASSERT_TRUE(session.CreateSocket());
    // No accept is needed: the system completes a connection to a listening socket while it waits
    // in the backlog.
    EXPECT_EQ(session.ConnectHost("smtp.conf.test", platform::NetworkToHost16(local.port)), 1);
  }
  EXPECT_EQ(server.QueriesSeen(), 1);
  EXPECT_TRUE(GetDnsCache().Lookup("smtp.conf.test")) << "the answer was cached";
  // Still one query: the lookup after the connect was answered from the entry that the session's
  // own lookup had stored.
  EXPECT_EQ(server.QueriesSeen(), 1);
  // This cache lives until the process exits, so the entry is removed to keep it out of other
  // tests.
  GetDnsCache().ClearDns();
  platform::CloseSocket(listener);
}

// With no DNS1 the loop ends at once, and the resolver must keep the server it was built with.
TEST_F(RegistryCacheTest, NoConfiguredServersKeepTheMachines) {
  CDnsCache cache;
  CDnsResolver resolver({"127.0.0.99"}, m_hosts);
  EXPECT_FALSE(cache.DnsServersLoad(resolver));
  EXPECT_EQ(resolver.Servers(), std::vector<std::string>{"127.0.0.99"});
}

// Only two of the four values are written, so the other two must come back as the defaults, each
// untouched by its neighbours.
TEST_F(RegistryCacheTest, SizesAndLivesComeFromGeneral) {
  WriteNumber("DNSCacheSize", 7);
  WriteNumber("MXCacheLife", 60);
  DnsCacheSettings s = ReadDnsCacheSettings();
  EXPECT_EQ(s.dnsCacheSize, 7);
  EXPECT_EQ(s.dnsCacheLife, 604800);
  EXPECT_EQ(s.mxCacheSize, 500);
  EXPECT_EQ(s.mxCacheLife, 60);
}

// ---- Cache files ------------------------------------------------------------

// An independent writer of the two layouts.
struct FileBytes {
  // Kept separate from the cache's own writer. If writer and reader shared a mistake, a plain save
  // and load would hide it, while a comparison with these bytes would not.
  Bytes bytes;
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  // Makes the 137 bytes of a record head: 4 for the time, 125 for the name, 4 for the hits and 4
  // for the count. A name of 125 characters or more fills its field without a closing zero.
  void Head(uint32_t time, const std::string& name, uint32_t hits, uint32_t count) {
    U32(time);
    Bytes field(125, 0);
    std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 125));
    bytes.insert(bytes.end(), field.begin(), field.end());
    U32(hits);
    U32(count);
  }
  void Host(const std::string& host) {
    // The length includes the zero: "mx1.m.test" is written as 11, its 10 characters and a 0.
    U32(uint32_t(host.size() + 1));
    bytes.insert(bytes.end(), host.begin(), host.end());
    bytes.push_back(0);
  }
  void Raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

// A file that can't be opened gives empty bytes, so comparing with a non-empty layout also proves
// that the file exists.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(CacheTest, FilesAreWrittenByteForByteAndReadBack) {
  // Ten seconds back: well within the default life, yet different from the present, so a Save that
  // wrote the current time would be noticed.
  const uint32_t now = uint32_t(std::time(nullptr)) - 10;
  const std::string longName(130, 'n');  // only 125 characters fit the name field
  {
    TestCache cache({}, {}, m_hosts);
    // Succeeds although neither file exists yet. It must come before Save, because it sets the
    // paths without which Save writes nothing.
    ASSERT_TRUE(cache.Load(m_folder + "/"));
    cache.DnsCacheStore(
        "a.test",
        {.timeStored = now, .name = "a.test", .hits = 3, .addresses = {{127, 0, 0, 1}, {10, 0, 0, 2}}});
    cache.DnsCacheStore(longName,
                        {.timeStored = now, .name = longName, .hits = 1, .addresses = {{127, 0, 0, 5}}});
    cache.MxCacheStore(
        "m.test", {.timeStored = now, .name = "m.test", .hits = 2, .hosts = {"mx1.m.test", "mx2.m.test"}});
    cache.Save();
  }
  FileBytes dns;
  dns.U32(2);
  // Records are written in the map's key order, so a.test precedes the name made of n's.
  dns.Head(now, "a.test", 3, 2);
  dns.Raw({127, 0, 0, 1, 10, 0, 0, 2});
  dns.Head(now, longName, 1, 1);
  dns.Raw({127, 0, 0, 5});
  EXPECT_EQ(ReadFile(m_folder + "/dnscache.dat"), dns.bytes);
  FileBytes mx;
  mx.U32(1);
  mx.Head(now, "m.test", 2, 2);
  mx.Host("mx1.m.test");
  mx.Host("mx2.m.test");
  EXPECT_EQ(ReadFile(m_folder + "/mxcache.dat"), mx.bytes);

  // Silent, so a record missing from the files could not be replaced by an answer and its check
  // would fail.
  CScriptedDnsServer server([](const Bytes&) { return std::vector<Bytes>{}; });
  TestCache again({}, {server.Address()}, m_hosts);
  ASSERT_TRUE(again.Load(m_folder));
  std::optional<DnsAddressRecord> a = again.Lookup("a.test");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->addresses, (std::vector<Address>{{127, 0, 0, 1}, {10, 0, 0, 2}}));
  // The 3 hits read from the file, plus one for this lookup.
  EXPECT_EQ(a->hits, 4u);
  // Only 125 of the 130 characters were saved, so after loading the entry is found under the
  // shortened name.
  EXPECT_TRUE(again.Lookup(longName.substr(0, 125)));
  uint32_t count = 0;
  EXPECT_EQ(again.MxLookup("m.test", 1, count), "mx2.m.test");
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(server.QueriesSeen(), 0) << "everything came from the files";
}

// The old records are 100 seconds old against a life of 50. Expiry is not damage: the reader skips
// them, goes on to the next record, and Load still succeeds.
TEST_F(CacheTest, ExpiredRecordsAreDroppedAtLoad) {
  const uint32_t now = uint32_t(std::time(nullptr));
  FileBytes dns;
  dns.U32(2);
  dns.Head(now - 100, "old.test", 1, 1);
  dns.Raw({127, 0, 0, 1});
  dns.Head(now, "new.test", 1, 1);
  dns.Raw({127, 0, 0, 2});
  WriteFile(m_folder + "/dnscache.dat", dns.bytes);
  FileBytes mx;
  mx.U32(77);  // any version word is read
  mx.Head(now - 100, "old.test", 1, 1);
  mx.Host("mx.old.test");
  // A count of 0 is valid in the MX file, where it stands for a domain that refuses mail; in the
  // address file it counts as damage.
  mx.Head(now, "new.test", 1, 0);
  WriteFile(m_folder + "/mxcache.dat", mx.bytes);
  TestCache cache({.dnsCacheLife = 50, .mxCacheLife = 50}, {}, m_hosts);
  EXPECT_TRUE(cache.Load(m_folder));
  EXPECT_EQ(cache.DnsEntryCount(), 1u);
  EXPECT_EQ(cache.MxEntryCount(), 1u);
  EXPECT_TRUE(cache.PeekMx("new.test"));
  // Starts at a value that no lookup would give, to prove that count is set to 0 even though no
  // host is returned.
  uint32_t count = 9;
  EXPECT_FALSE(cache.MxLookup("new.test", 0, count)) << "a stored domain without hosts has no delivery host";
  EXPECT_EQ(count, 0u);
}

// Each case but the shortest files starts from a sound record and spoils the file. An entry count
// of 0 therefore also shows that records read before the damage are thrown away.
TEST_F(CacheTest, DamagedFilesAreDiscarded) {
  const uint32_t now = uint32_t(std::time(nullptr));
  auto dnsGood = [&] {
    FileBytes f;
    f.U32(2);
    f.Head(now, "ok.test", 1, 1);
    f.Raw({127, 0, 0, 1});
    return f;
  };
  auto mxGood = [&] {
    FileBytes f;
    f.U32(1);
    f.Head(now, "ok.test", 1, 1);
    f.Host("mx.ok.test");
    return f;
  };
  struct Case {
    const char* what;
    bool isMx;
    std::function<Bytes()> bytes;
  } cases[] = {
      {"address file of version 3", false,
       [&] {
         Bytes b = dnsGood().bytes;
         // The version is little-endian, so its first byte alone turns 2 into 3.
         b[0] = 3;
         return b;
       }},
      {"address file shorter than its version", false,
       [] {
         return Bytes{2, 0};
       }},
      {"address count beyond the file", false,
       [&] {
         FileBytes f = dnsGood();
         // Four bytes follow, room for one address. The reader compares the count with the bytes
         // left divided by 4, so the list is refused before any memory is taken for it.
         f.Head(now, "x", 1, 1000000);
         f.Raw({1, 2, 3, 4});
         return f.bytes;
       }},
      {"address list cut short", false,
       [&] {
         Bytes b = dnsGood().bytes;
         // One address is announced but 3 bytes remain, and 3 / 4 gives 0.
         b.pop_back();
         return b;
       }},
      {"address record cut short", false,
       [&] {
         FileBytes f = dnsGood();
         f.Raw(Bytes(60, 0));
         return f.bytes;
       }},
      {"address record without addresses", false,
       [&] {
         FileBytes f = dnsGood();
         f.Head(now, "x", 1, 0);
         return f.bytes;
       }},
      {"host length beyond the file", true,
       [&] {
         FileBytes f = mxGood();
         f.Head(now, "x", 1, 1);
         // 200 is within the limit for a host name, so it is the read itself that fails, with only
         // two bytes left.
         f.U32(200);
         f.Raw({'a', 0});
         return f.bytes;
       }},
      {"host length of 4 GB", true,
       [&] {
         FileBytes f = mxGood();
         f.Head(now, "x", 1, 1);
         f.U32(0xFFFFFFFF);
         return f.bytes;
       }},
      {"host without its zero", true,
       [&] {
         FileBytes f = mxGood();
         f.Head(now, "x", 1, 1);
         f.U32(3);
         // The announced 3 bytes are there, but the last one is not the zero that must end a name.
         f.Raw({'a', 'b', 'c'});
         return f.bytes;
       }},
      {"host count beyond the file", true,
       [&] {
         FileBytes f = mxGood();
         // Multiplied by the 5 bytes that each host needs at least, this count would overflow 32
         // bits; the reader divides the bytes left instead.
         f.Head(now, "x", 1, 0x40000000);
         f.Host("a");
         return f.bytes;
       }},
      {"MX record cut short", true,
       [&] {
         FileBytes f = mxGood();
         f.Raw(Bytes(100, 0));
         return f.bytes;
       }},
      {"MX file shorter than its version", true, [] { return Bytes{1}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dnsPath = m_folder + "/dnscache.dat";
    const std::string mxPath = m_folder + "/mxcache.dat";
    // The other file is sound in each case, to show that damage to one costs the other neither its
    // entries nor its file.
    WriteFile(dnsPath, c.isMx ? dnsGood().bytes : c.bytes());
    WriteFile(mxPath, c.isMx ? c.bytes() : mxGood().bytes);
    // Its destructor writes both files again at the end of the round, after the checks; the next
    // round overwrites them.
    TestCache cache({}, {}, m_hosts);
    EXPECT_EQ(cache.Load(m_folder), !c.isMx) << "only a damaged MX file fails the load";
    EXPECT_EQ(std::filesystem::exists(c.isMx ? mxPath : dnsPath), false) << "the damaged file is deleted";
    EXPECT_TRUE(std::filesystem::exists(c.isMx ? dnsPath : mxPath)) << "the sound file stays";
    EXPECT_EQ(cache.DnsEntryCount(), c.isMx ? 1u : 0u);
    EXPECT_EQ(cache.MxEntryCount(), c.isMx ? 0u : 1u);
  }
}

TEST_F(CacheTest, ClearingDeletesTheFileAndSaveWritesItAgain) {
  TestCache cache({}, {}, m_hosts);
  ASSERT_TRUE(cache.Load(m_folder));
  ASSERT_TRUE(cache.Lookup("127.0.0.8"));
  // Needed for the check below: it creates the file that ClearDns is then seen to delete.
  cache.Save();
  ASSERT_TRUE(std::filesystem::exists(m_folder + "/dnscache.dat"));
  cache.ClearDns();
  cache.ClearMx();
  EXPECT_FALSE(std::filesystem::exists(m_folder + "/dnscache.dat"));
  EXPECT_FALSE(std::filesystem::exists(m_folder + "/mxcache.dat"));
  EXPECT_EQ(cache.DnsEntryCount(), 0u);
  // Clearing keeps the paths, so a later Save still writes. An empty map gives a file of just the
  // 4-byte version.
  cache.Save();
  FileBytes empty;
  empty.U32(2);
  EXPECT_EQ(ReadFile(m_folder + "/dnscache.dat"), empty.bytes);
}

TEST_F(CacheTest, NothingIsWrittenWithoutALoad) {
  {
    // The inner block makes the destructor run before the check. Its Save finds no path, because
    // Load was not called, and returns without writing.
    TestCache cache({}, {}, m_hosts);
    ASSERT_TRUE(cache.Lookup("127.0.0.8"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(m_folder + "/hosts") &&
              !std::filesystem::exists(m_folder + "/dnscache.dat"));
}

}  // namespace

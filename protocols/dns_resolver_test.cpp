#include "protocols/dns_resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/settings.h"
#include "protocols/dns_message.h"
#include "protocols/dns_test_server.h"

namespace {

using Address = platform::Ipv4Bytes;

// A silent server costs `waits` slices of 10 ms per attempt. Servers that
// answer end the wait when their reply comes, so their tests wait long
// enough for a loaded machine; only the tests of silence take short waits.
constexpr int kAnswerWaits = 500;
// Three silent attempts of 50 slices cost about 1.5 s.
constexpr int kSilenceWaits = 50;

// The slice length and budget keep their defaults: 2 attempts of 500 waits use at most 1000 of the
// 9000 ticks for silence, so it is the attempts that end an exchange here, not the budget.
DnsQueryLimits FastLimits(int attempts = 2, int waits = kAnswerWaits) {
  DnsQueryLimits limits;
  limits.waitsPerAttempt = waits;
  limits.attempts = attempts;
  return limits;
}

class ResolverTest : public testing::Test {
 protected:
  void SetUp() override {
    m_folder = MakeTestFolder();
    m_hosts = m_folder + "/hosts";
    // An empty file can be opened and matches nothing, so DnsResolve goes on to the servers
    // without logging an unreadable file.
    WriteTestFile(m_hosts, "");
  }
  CDnsResolver MakeResolver(const std::vector<std::string>& servers, int attempts = 2,
                            int waits = kAnswerWaits) {
    // The empty list keeps the machine's own name servers out of the test; the servers under test
    // are then added in the order given, which is the order they are asked in.
    CDnsResolver resolver({}, m_hosts);
    for (const std::string& s : servers) resolver.AddServer(s);
    resolver.SetLimits(FastLimits(attempts, waits));
    return resolver;
  }
  std::string m_folder;
  std::string m_hosts;
};

Bytes GoodReply(const Bytes& query) {
  return TestReply(query, {{.name = "host.test", .type = kDnsTypeA, .data = TestAData(127, 0, 0, 7)}});
}

// The delta makes the declared data length differ from the bytes really present, which sound data
// alone can't do.
Bytes WithAnswer(const Bytes& query, const Bytes& data, int rdlengthDelta = 0) {
  return TestReply(query,
                   {{.name = "host.test", .type = kDnsTypeA, .data = data, .rdlengthDelta = rdlengthDelta}});
}

// Owner name of the first answer as raw bytes: the answer starts right
// after the question, i.e. at the query's size.
Bytes ReplyWithOwner(const Bytes& query, const Bytes& rawName) {
  return TestReply(query, {{.type = kDnsTypeA, .data = TestAData(127, 0, 0, 66), .rawName = rawName}});
}

// A compression pointer is two bytes with the top two bits set and a 14-bit offset in the rest: 12
// gives C0 0C, 0x3FFF gives FF FF. Offsets from 0x4000 up don't fit.
Bytes PointerTo(size_t offset) { return {uint8_t(0xC0 | (offset >> 8)), uint8_t(offset & 0xFF)}; }

// One scripted exchange: `script` turns the query into the datagrams to send, in order, and an
// empty `want` means that no address may come out.
struct ReplyCase {
  const char* what;
  std::function<std::vector<Bytes>(const Bytes&)> script;
  std::optional<Address> want;
};

// GoogleTest finds this by argument type and prints the case's title on failure instead of the raw
// bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

class ReplyValidation : public ResolverTest, public testing::WithParamInterface<ReplyCase> {};

// One body for all the reply cases. The resolver may send twice, so a count of one query proves
// that a stray datagram didn't cause a new send and that a refused reply ended the exchange at
// once.
TEST_P(ReplyValidation, TakesOnlyASoundMatchingReply) {
  CScriptedDnsServer server(GetParam().script);
  CDnsResolver resolver = MakeResolver({server.Address()});
  std::optional<DnsHostEntry> entry = resolver.DnsResolve("host.test");
  std::optional<Address> got;
  // A missing entry and an entry without addresses both count as "no address"; which of them
  // results depends on where the reply is damaged.
  if (entry && !entry->addresses.empty()) got = entry->addresses.front();
  EXPECT_EQ(got, GetParam().want);
  if (entry && entry->addresses.size() > 1) ADD_FAILURE() << "took more than the one sound address";
  EXPECT_EQ(server.QueriesSeen(), 1) << "the answer must come from the first attempt";
}

const Address kGood = {127, 0, 0, 7};

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyValidation,
    testing::Values(
        ReplyCase{"sound reply", [](const Bytes& q) { return std::vector<Bytes>{GoodReply(q)}; }, kGood},
        // Ignored datagrams: the wait goes on and the sound reply after them wins.
        ReplyCase{"wrong identifier ignored",
                  [](const Bytes& q) {
                    Bytes forged = WithAnswer(q, TestAData(127, 0, 0, 66));
                    // The identifier is the first two bytes. XOR with a nonzero value changes the
                    // second one whatever the random identifier was, so the mismatch is certain.
                    forged[1] ^= 0x5A;
                    return std::vector<Bytes>{forged, GoodReply(q)};
                  },
                  kGood},
        ReplyCase{"query echoed without the response bit ignored",
                  [](const Bytes& q) {
                    Bytes echo = WithAnswer(q, TestAData(127, 0, 0, 66));
                    // Clears the top bit of the first flags byte, the one that marks a response;
                    // identifier and question still match.
                    echo[2] &= 0x7F;
                    return std::vector<Bytes>{echo, GoodReply(q)};
                  },
                  kGood},
        ReplyCase{"reply to another name ignored",
                  [](const Bytes& q) {
                    Bytes other = q;
                    // The header takes 12 bytes and the label's length one, so the letter is at
                    // 13. Flipping bit 0 turns "h" into "i", a different letter; a change of case
                    // alone would still compare equal.
                    other[13] ^= 0x01;  // first letter of the question name
                    return std::vector<Bytes>{WithAnswer(other, TestAData(127, 0, 0, 66)), GoodReply(q)};
                  },
                  kGood},
        ReplyCase{"reply to another type ignored",
                  [](const Bytes& q) {
                    Bytes other = q;
                    // The question ends the query with two bytes of type and two of class, so the
                    // low byte of the type is the third from the end.
                    other[q.size() - 3] = kDnsTypeMx;
                    return std::vector<Bytes>{WithAnswer(other, TestAData(127, 0, 0, 66)), GoodReply(q)};
                  },
                  kGood},
        ReplyCase{"datagram shorter than a header ignored",
                  [](const Bytes& q) {
                    // Five bytes hold the right identifier but not a whole header, so it is the
                    // length test that must drop them.
                    return std::vector<Bytes>{Bytes(q.begin(), q.begin() + 5), GoodReply(q)};
                  },
                  kGood},
        ReplyCase{"datagram over 512 bytes ignored",
                  [](const Bytes& q) {
                    Bytes big = WithAnswer(q, TestAData(127, 0, 0, 66));
                    // 600 lies above the 512 bytes accepted and below the 4096 of the receive
                    // buffer, so the datagram arrives whole and is dropped for its length.
                    big.resize(600, 0);
                    return std::vector<Bytes>{big, GoodReply(q)};
                  },
                  kGood},
        // Refused replies: no address comes out of them.
        ReplyCase{"truncated reply",
                  [](const Bytes& q) {
                    // The question matches, so this reply is refused rather than ignored: the
                    // exchange ends without waiting for another datagram.
                    return std::vector<Bytes>{TestReply(
                        q, {{.name = "host.test", .data = TestAData(127, 0, 0, 66)}}, kDnsFlagTruncated)};
                  },
                  std::nullopt},
        ReplyCase{"owner name pointing at itself",
                  [](const Bytes& q) { return std::vector<Bytes>{ReplyWithOwner(q, PointerTo(q.size()))}; },
                  std::nullopt},
        ReplyCase{"owner name pointing past the reply",
                  [](const Bytes& q) { return std::vector<Bytes>{ReplyWithOwner(q, PointerTo(0x3FFF))}; },
                  std::nullopt},
        ReplyCase{"A record of 3 bytes",
                  [](const Bytes& q) {
                    // The record itself is well formed, so it is read and then passed over for its
                    // size; the entry comes back without addresses.
                    return std::vector<Bytes>{WithAnswer(q, {127, 0, 0})};
                  },
                  std::nullopt},
        ReplyCase{"A record of 5 bytes",
                  [](const Bytes& q) {
                    return std::vector<Bytes>{WithAnswer(q, {127, 0, 0, 66, 1})};
                  },
                  std::nullopt},
        ReplyCase{
            "record length beyond the reply",
            [](const Bytes& q) { return std::vector<Bytes>{WithAnswer(q, TestAData(127, 0, 0, 66), 40)}; },
            std::nullopt},
        ReplyCase{"no answers", [](const Bytes& q) { return std::vector<Bytes>{TestReply(q, {})}; },
                  std::nullopt},
        // Partly sound replies give only what is sound.
        ReplyCase{"short record then a sound one",
                  [](const Bytes& q) {
                    // The short record's declared length is true to its data, so the walk can step
                    // over it and reach the next one.
                    return std::vector<Bytes>{
                        TestReply(q, {{.name = "host.test", .data = {127, 0, 0}},
                                      {.name = "host.test", .data = TestAData(127, 0, 0, 7)}})};
                  },
                  kGood},
        ReplyCase{"answer count above the records given",
                  [](const Bytes& q) {
                    Bytes r = GoodReply(q);
                    // Byte 7 is the low byte of the answer count. Three are claimed and one is
                    // there: the first is taken, and the failed read of the second ends the loop.
                    r[7] = 3;
                    return std::vector<Bytes>{r};
                  },
                  kGood}),
    [](const testing::TestParamInfo<ReplyCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names and wants them
      // unique: "A record of 3 bytes" becomes A_record_of_3_bytes. Titles that differ only in
      // punctuation would clash.
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The entry is named after the owner of the first address, not the name asked for. The addresses
// are given in descending order so that any sorting would show.
TEST_F(ResolverTest, ReadsCnameAndAddressesInOrder) {
  CScriptedDnsServer server([](const Bytes& q) {
    return std::vector<Bytes>{
        TestReply(q, {{.name = "alias.test", .type = kDnsTypeCname, .data = TestWireName("real.test")},
                      {.name = "real.test", .data = TestAData(127, 0, 0, 3)},
                      {.name = "real.test", .data = TestAData(127, 0, 0, 2)}})};
  });
  CDnsResolver resolver = MakeResolver({server.Address()});
  std::optional<DnsHostEntry> entry = resolver.DnsResolve("alias.test");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "real.test");
  EXPECT_EQ(entry->aliases, std::vector<std::string>{"alias.test"});
  EXPECT_EQ(entry->addresses, (std::vector<Address>{{127, 0, 0, 3}, {127, 0, 0, 2}}));
}

// Each case puts different data in a single MX record. The query and DnsGetAnswer must succeed in
// all of them, so that a false can only come from DnsParseMx.
TEST_F(ResolverTest, ParsesMxDataOnlyWhenTheNameFillsIt) {
  struct Case {
    const char* what;
    Bytes data;
    int rdlengthDelta;
    bool ok;
    std::string want;
  } cases[] = {
      {"preference and name", TestMxData(10, "mx1.example.test"), 0, true, "mx1.example.test"},
      {"name compressed onto the question", {0, 20, 0xC0, 12}, 0, true, "example.test"},
      {"bytes after the name",
       [] {
         Bytes d = TestMxData(10, "mx1.example.test");
         d.push_back(7);
         return d;
       }(),
       0, false, ""},
      {"length cuts the name", TestMxData(10, "mx1.example.test"), -3, false, ""},
      {"preference only", {0, 10}, 0, false, ""},
      {"root as exchange", {0, 10, 0}, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script holds `c` by reference; the server is local to the loop body and is gone before
    // the loop moves to the next case.
    CScriptedDnsServer server([&c](const Bytes& q) {
      TestRecord mx{
          .name = "example.test", .type = kDnsTypeMx, .data = c.data, .rdlengthDelta = c.rdlengthDelta};
      Bytes reply = TestReply(q, {mx});
      if (c.rdlengthDelta < 0)
        reply.resize(reply.size() - size_t(-c.rdlengthDelta));  // the cut bytes are gone
      return std::vector<Bytes>{reply};
    });
    CDnsResolver resolver = MakeResolver({server.Address()});
    ASSERT_TRUE(resolver.DnsQueryServers("example.test", kDnsTypeMx));
    DnsRecord record;
    ASSERT_TRUE(resolver.DnsGetAnswer(kDnsSectionAnswer, 0, record));
    uint16_t preference = 0;
    std::string host;
    EXPECT_EQ(resolver.DnsParseMx(record, preference, host), c.ok);
    if (c.ok) {
      EXPECT_EQ(host, c.want);
    }
  }
}

// The silent server uses its three attempts of 50 waits; the next server then starts with a budget
// of its own, because each DnsQuery creates a new one.
TEST_F(ResolverTest, SilentServerCostsEveryAttemptThenTheNextServerAnswers) {
  CScriptedDnsServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  CScriptedDnsServer answering([](const Bytes& q) { return std::vector<Bytes>{GoodReply(q)}; });
  CDnsResolver resolver = MakeResolver({silent.Address(), answering.Address()}, 3, kSilenceWaits);
  std::optional<DnsHostEntry> entry = resolver.DnsResolve("host.test");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->addresses.front(), kGood);
  EXPECT_EQ(silent.QueriesSeen(), 3) << "one send per attempt";
  EXPECT_EQ(answering.QueriesSeen(), 1);
}

// Two kinds of useless server stand before the good one: a port nobody listens on, and a server
// that answers with a failure code.
TEST_F(ResolverTest, ClosedPortAndFailingServerAreSkipped) {
  uint16_t closedPort = 0;
  {
    // An address no other test binds: the port stays closed once we let go.
    platform::UdpSocket gone;
    // Port 0 lets the system pick a free port, which is read back while the socket is still bound.
    ASSERT_TRUE(gone.Open() && gone.Bind({127, 0, 0, 99}, 0));
    closedPort = gone.LocalPort();
  }
  // The last argument is the response code; 2 is server failure. The reply is sound in form, so
  // DnsQuery accepts it and the walk turns it down.
  CScriptedDnsServer failing([](const Bytes& q) { return std::vector<Bytes>{TestReply(q, {}, 0, 2)}; });
  CScriptedDnsServer answering([](const Bytes& q) { return std::vector<Bytes>{GoodReply(q)}; });
  CDnsResolver resolver =
      MakeResolver({"127.0.0.99:" + std::to_string(closedPort), failing.Address(), answering.Address()});
  std::optional<DnsHostEntry> entry = resolver.DnsResolve("host.test");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->addresses.front(), kGood);
  // A failure reply ends the exchange with that server at once, so its second attempt is never
  // used.
  EXPECT_EQ(failing.QueriesSeen(), 1);
}

// The same server is listed twice and asked twice, once per entry with one attempt each: the list
// is not cleared of duplicates.
TEST_F(ResolverTest, NoServerAnsweringFails) {
  CScriptedDnsServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  CDnsResolver resolver = MakeResolver({silent.Address(), silent.Address()}, 1, kSilenceWaits);
  EXPECT_FALSE(resolver.DnsResolve("host.test"));
  EXPECT_EQ(silent.QueriesSeen(), 2);
}

// A label holds at most 63 bytes, so 64 are too many. Four labels of 63 are each valid but take 4
// x 64 + 1 = 257 bytes on the wire, above the limit of 255. Both must fail while the query is
// built, before anything is sent.
TEST_F(ResolverTest, UnencodableNameSendsNothing) {
  CScriptedDnsServer server([](const Bytes& q) { return std::vector<Bytes>{GoodReply(q)}; });
  CDnsResolver resolver = MakeResolver({server.Address()});
  EXPECT_FALSE(resolver.DnsResolve(std::string(64, 'a') + ".test"));
  std::string name;
  for (int i = 0; i < 4; ++i) name += std::string(63, 'b') + ".";
  EXPECT_FALSE(resolver.DnsResolve(name));
  EXPECT_EQ(server.QueriesSeen(), 0);
}

// An address is asked for with its quads reversed under IN-ADDR.ARPA, and the type stays the one
// the caller gave. The reply has no records, yet DnsQueryServers returns true, because a no-error
// code alone counts as answered.
TEST_F(ResolverTest, DottedQuadIsAskedAsReverseNameWithTheCallersType) {
  CScriptedDnsServer server([](const Bytes& q) { return std::vector<Bytes>{TestReply(q, {})}; });
  CDnsResolver resolver = MakeResolver({server.Address()});
  EXPECT_TRUE(resolver.DnsQueryServers("10.1.2.3", kDnsTypeMx));
  ASSERT_EQ(server.QueriesSeen(), 1);
  Bytes query = server.Queries().front();
  EXPECT_EQ(TestQuestionName(query), "3.2.1.10.IN-ADDR.ARPA");
  EXPECT_EQ(TestQuestionType(query), kDnsTypeMx);
}

TEST_F(ResolverTest, EveryQueryCarriesAFreshIdentifier) {
  CScriptedDnsServer server([](const Bytes& q) { return std::vector<Bytes>{GoodReply(q)}; });
  CDnsResolver resolver = MakeResolver({server.Address()});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(resolver.DnsQueryServers("host.test", kDnsTypeA));
  std::set<uint16_t> ids;
  for (const Bytes& q : server.Queries()) ids.insert(uint16_t((q[0] << 8) | q[1]));
  // Random 16-bit identifiers may repeat by chance, so the test asks only that the four are not
  // all alike.
  EXPECT_GT(ids.size(), 1u) << "four queries with one identifier";
}

// DnsQuery reads the state when it spends a tick, not before the send, so one datagram still goes
// out. DnsQueryServers reads it before asking a server and sends nothing.
TEST_F(ResolverTest, InterruptStateEndsTheExchange) {
  CScriptedDnsServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  CDnsResolver resolver = MakeResolver({silent.Address()}, 3, kSilenceWaits);
  SetServerStateAndWake(1);
  EXPECT_FALSE(resolver.DnsQuery(silent.Address(), "host.test", kDnsTypeA));
  EXPECT_FALSE(resolver.DnsQueryServers("host.test", kDnsTypeA));
  // The state is shared by the whole process and must be put back, or the queries of later tests
  // would end early too. The checks above are EXPECT, not ASSERT, so a failure doesn't skip this
  // line.
  SetServerStateAndWake(0);
  // The server's thread counts the datagram when it reads it, which a
  // loaded machine can put off past the resolver's return.
  for (int i = 0; i < 200 && silent.QueriesSeen() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(silent.QueriesSeen(), 1)
      << "the query goes out, the first empty wait ends it, the walk asks no one";
}

// With no servers given the list stays empty and the primary is the built-in one. Otherwise blanks
// around an entry are trimmed, the empty entry is dropped, and the first that remains becomes the
// primary.
TEST_F(ResolverTest, DefaultServerWhenNoneIsSetUp) {
  CDnsResolver none({}, m_hosts);
  EXPECT_EQ(none.PrimaryServer(), kDnsDefaultServer);
  EXPECT_TRUE(none.Servers().empty());
  CDnsResolver some({" 127.0.0.9 ", "", "127.0.0.10"}, m_hosts);
  EXPECT_EQ(some.PrimaryServer(), "127.0.0.9");
  EXPECT_EQ(some.Servers(), (std::vector<std::string>{"127.0.0.9", "127.0.0.10"}));
}

TEST_F(ResolverTest, HostsFileLines) {
  // The lines cover comments, leading blanks, a tab, a CRLF line end, several names on one line,
  // capitals, an IPv6 line before an IPv4 one, an address out of range, a line without an address,
  // and a repeated name.
  WriteTestFile(m_hosts,
                "# comment line\n"
                "127.0.0.20 solo.test\n"
                "  127.0.0.21\tTabbed.Test   \r\n"
                "127.0.0.22 one.test two.test\n"
                "127.0.0.23 CAPS.TEST # trailing comment\n"
                "::1 six.test\n"
                "127.0.0.24 six.test\n"
                "300.0.0.1 bad.test\n"
                "nospace.test\n"
                "127.0.0.25 first.test\n"
                "127.0.0.26 first.test\n");
  // The two-name line is found only under its whole text, "one.test two.test". For six.test the
  // IPv6 line is passed over and the next one answers; for first.test the earlier of two lines
  // wins.
  struct Case {
    const char* name;
    std::optional<Address> want;
  } cases[] = {
      {"solo.test", Address{127, 0, 0, 20}},
      {"SOLO.test", Address{127, 0, 0, 20}},
      {"tabbed.test", Address{127, 0, 0, 21}},
      {"one.test", std::nullopt},
      {"two.test", std::nullopt},
      {"one.test two.test", Address{127, 0, 0, 22}},
      {"caps.test", Address{127, 0, 0, 23}},
      {"six.test", Address{127, 0, 0, 24}},
      {"bad.test", std::nullopt},
      {"nospace.test", std::nullopt},
      {"first.test", Address{127, 0, 0, 25}},
      {"missing.test", std::nullopt},
  };
  CDnsResolver resolver({}, m_hosts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DnsHostEntry> entry = resolver.DnsHostsLookup(c.name);
    std::optional<Address> got;
    if (entry) {
      // A hit comes from a single line, so the two first.test lines must not be joined into one
      // entry.
      ASSERT_EQ(entry->addresses.size(), 1u);
      got = entry->addresses.front();
    }
    EXPECT_EQ(got, c.want);
  }
  // A file that can't be opened gives the same empty result as a name that isn't listed.
  CDnsResolver noFile({}, m_folder + "/absent");
  EXPECT_FALSE(noFile.DnsHostsLookup("solo.test"));
}

TEST_F(ResolverTest, HostsFileAnswersBeforeAnyServer) {
  WriteTestFile(m_hosts, "127.0.0.30 host.test\n");
  CScriptedDnsServer server([](const Bytes& q) { return std::vector<Bytes>{GoodReply(q)}; });
  CDnsResolver resolver = MakeResolver({server.Address()});
  std::optional<DnsHostEntry> entry = resolver.DnsResolve("host.test");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->addresses.front(), (Address{127, 0, 0, 30}));
  EXPECT_EQ(server.QueriesSeen(), 0);
}

}  // namespace

// Tests of the POP-before-SMTP relay table.
#include "protocols/pop_auth_relay_table.h"

#include <gtest/gtest.h>

#include "protocols/abuse_test_clock.h"
#include "core/list_test_env.h"

namespace {

// Runs the relay table against a clock that the tests move by hand, so an entry reaches an exact
// age without waiting. The expiry tests record a login, advance the clock, then either call Sweep
// themselves or let the expiry thread do it, and ask Lookup what is left. The others check the
// key, the replacing of an entry and the time-out setting.
platform::SocketAddressV4 Peer(const char* dotted) { return platform::MakeSocketAddress(dotted, 1100); }

class PopAuthRelayTableTest : public ListTestEnv {
 protected:
  ManualClock m_clock;
  CPopAuthRelayTable m_table{m_clock.Clock()};
};

TEST_F(PopAuthRelayTableTest, EntriesExpireOnTime) {
  // The rows around 360 pin the rounding to whole seconds: 359.4 counts as 359 and stays, 359.6
  // counts as 360 and goes. With a time-out of 0 an entry of age 0 is already old enough to drop.
  const struct {
    double ageSeconds;
    uint32_t timeout;
    bool isKept;
  } cases[] = {
      {0, kPopAuthRelayDefaultTimeout, true},
      {359, kPopAuthRelayDefaultTimeout, true},
      {359.4, kPopAuthRelayDefaultTimeout, true},
      {359.6, kPopAuthRelayDefaultTimeout, false},
      {360, kPopAuthRelayDefaultTimeout, false},
      {362, kPopAuthRelayDefaultTimeout, false},
      {0, 0, false},
      {9, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "age " << c.ageSeconds << " s, time-out " << c.timeout);
    // A new table for each row keeps entries apart; the clock is shared and runs on, so an age
    // counts from this row's Add.
    CPopAuthRelayTable table(m_clock.Clock());
    table.SetTimeout(c.timeout);
    ASSERT_EQ(table.Add(Peer("127.0.0.7"), "joe", "example.test"), 1);
    m_clock.Advance(c.ageSeconds);
    ASSERT_TRUE(table.Sweep());
    PopAuthRelayEntry entry;
    EXPECT_EQ(table.Lookup(Peer("127.0.0.7"), entry), c.isKept ? 1 : 0);
  }
}

TEST_F(PopAuthRelayTableTest, LookupFindsOnlyTheAddressThatLoggedIn) {
  ASSERT_EQ(m_table.Add(Peer("127.0.0.7"), "joe", "example.test"), 1);
  PopAuthRelayEntry entry;
  ASSERT_EQ(m_table.Lookup(Peer("127.0.0.7"), entry), 1);
  EXPECT_EQ(entry.box, "joe");
  EXPECT_EQ(entry.domain, "example.test");
  EXPECT_TRUE(entry.isLoginTimeValid);
  // OLE dates count days, so 1000 seconds enter as 1000/86400, about 0.0116.
  EXPECT_DOUBLE_EQ(entry.loginTime, ManualClock::kStartDate + 1000.0 / 86400.0);
  EXPECT_EQ(m_table.Lookup(Peer("127.0.0.8"), entry), 0);
  // The port is not part of the key.
  EXPECT_EQ(m_table.Lookup(platform::MakeSocketAddress("127.0.0.7", 2), entry), 1);
}

TEST_F(PopAuthRelayTableTest, SecondLoginResetsTimeAndNames) {
  ASSERT_EQ(m_table.Add(Peer("127.0.0.7"), "joe", "example.test"), 1);
  m_clock.Advance(300);
  const double secondLogin = m_clock.LocalDate();
  ASSERT_EQ(m_table.Add(Peer("127.0.0.7"), "ann", "other.test"), 1);
  m_clock.Advance(100);  // 400 s after the first login, 100 after the second
  // With the default 360 s, an entry still timed from the first login would be 400 s old and be
  // dropped here.
  ASSERT_TRUE(m_table.Sweep());
  PopAuthRelayEntry entry;
  ASSERT_EQ(m_table.Lookup(Peer("127.0.0.7"), entry), 1);
  EXPECT_EQ(entry.box, "ann");
  EXPECT_EQ(entry.domain, "other.test");
  EXPECT_DOUBLE_EQ(entry.loginTime, secondLogin);
  EXPECT_EQ(m_table.Count(), 1u);
}

TEST_F(PopAuthRelayTableTest, TimeoutComesFromTheSmtpSettings) {
  // A value other than the default goes in first, so the 360 below must come from the load.
  m_table.SetTimeout(5);
  m_table.LoadTimeoutSetting();
  EXPECT_EQ(m_table.GetTimeout(), kPopAuthRelayDefaultTimeout);
  WriteNumber("SERVICE\\SMTP", "POPAuthRelayTimeout", 42);
  m_table.LoadTimeoutSetting();
  EXPECT_EQ(m_table.GetTimeout(), 42u);
}

TEST_F(PopAuthRelayTableTest, ThreadSweepsUntilStoppedAndStopEmptiesTheTable) {
  m_table.SetTimeout(100);
  ASSERT_EQ(m_table.StartThread(), 1);
  ASSERT_EQ(m_table.StartThread(), 1);  // a second start changes nothing
  EXPECT_TRUE(m_table.IsThreadRunning());
  ASSERT_EQ(m_table.Add(Peer("127.0.0.7"), "joe", "example.test"), 1);
  ASSERT_EQ(m_table.Add(Peer("127.0.0.9"), "ann", "example.test"), 1);
  m_clock.Advance(50);
  ASSERT_EQ(m_table.Add(Peer("127.0.0.9"), "ann", "example.test"), 1);
  m_clock.Advance(60);  // the first entry is 110 s old, the second 60 s
  PopAuthRelayEntry entry;
  // The wait uses the real tick count, as m_clock stands still meanwhile. The 20 s limit makes a
  // thread that never sweeps fail the next check instead of hanging the test.
  const uint64_t deadline = platform::TickCountMs() + 20000;
  while (m_table.Lookup(Peer("127.0.0.7"), entry) == 1 && platform::TickCountMs() < deadline)
    platform::SleepMs(20);
  EXPECT_EQ(m_table.Lookup(Peer("127.0.0.7"), entry), 0);
  EXPECT_EQ(m_table.Lookup(Peer("127.0.0.9"), entry), 1);

  ASSERT_EQ(m_table.PopAuthRelayStopThread(), 1);
  EXPECT_FALSE(m_table.IsThreadRunning());
  EXPECT_EQ(m_table.Count(), 0u);
  EXPECT_EQ(m_table.PopAuthRelayStopThread(), 1);  // none runs: nothing to do
}

}  // namespace

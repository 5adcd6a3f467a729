/*
 * Drives CDiskWatchdog one pass at a time over a fake volume, so neither a real disk nor the 100
 * ms sleep of its loop is involved. The fixture's query reports whatever free space a test has
 * set, and the effects are observed through the pause state, the recorded view posts, the
 * collected warnings and the log lines. Settings, hooks and pause state are process-wide, so the
 * fixture puts them in a known state before a test and undoes them after it. The last test uses no
 * watchdog and checks how thresholds are loaded from the settings store.
 */
#include "core/disk_watchdog.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/server_log.h"
#include "core/settings.h"
#include "core/views_notify.h"

namespace {

// Keeps the posts in order, so comparing the whole vector also shows that repeated passes posted
// nothing more.
std::vector<std::pair<uint32_t, intptr_t>> g_posted;
void RecordPost(uint32_t code, intptr_t arg) { g_posted.emplace_back(code, arg); }

constexpr uint64_t kTotal = 100'000'000;
// 1000 units of 1024 bytes. It lies below kWarn (1500 units), which leaves a band where the
// postmaster is warned while the server still runs.
constexpr uint64_t kPause = 1'024'000;
constexpr uint64_t kWarn = 1'536'000;

class DiskWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResumeServer();
    g_posted.clear();
    SetViewsPoster(RecordPost);
    DiskSpaceSettings s;
    s.pauseThreshold = kPause;
    s.warnThreshold = kWarn;
    s.warnPostmaster = 1;
    // Stored straight into the atomics. Pass() never reloads the settings, only Run() does, so
    // these values hold for the whole test.
    SetDiskSpaceSettings(s);
    DiskWatchdogSetWarningSender([this](const std::string&, uint64_t thresholdKb, uint64_t freeKb) {
      m_warnings.emplace_back(thresholdKb, freeKb);
      return true;
    });
    TheLogControl().ApplySettings(LogSettings{});
    TheLogControl().Clear();
  }
  void TearDown() override {
    SetViewsPoster(nullptr);
    // The sender captures the fixture, so it must be gone before the fixture is destroyed.
    DiskWatchdogSetWarningSender(nullptr);
    DiskWatchdogSetMeter(nullptr);
    ResumeServer();
    SetServerStateAndWake(0);  // pausing interrupts waits in progress
  }
  // One pass with the given free space.
  void PassWith(uint64_t freeBytes) {
    m_free = freeBytes;
    m_watchdog.Pass();
  }
  // The comparison adds 1 for a matching line and 0 otherwise. It depends on the wording of the
  // logged text.
  int LowSpaceLines() {
    int n = 0;
    for (const LogLine& l : TheLogControl().Lines()) n += l.text.find("KB left") != std::string::npos;
    return n;
  }
  uint64_t m_free = kTotal;
  std::vector<std::pair<uint64_t, uint64_t>> m_warnings;
  // The query reads m_free anew at every pass, which is how PassWith changes the volume under a
  // watchdog that keeps its state.
  CDiskWatchdog m_watchdog{[this](const std::string&, uint64_t* total, uint64_t* freeBytes) {
                             *total = kTotal;
                             *freeBytes = m_free;
                             return true;
                           },
                           "/spool/"};
};

TEST_F(DiskWatchdogTest, PausesBelowTheThresholdAndResumesAtIt) {
  PassWith(kPause);
  EXPECT_FALSE(IsServerPaused()) << "exactly the threshold is enough";
  PassWith(kPause - 1);
  EXPECT_TRUE(IsServerPaused());
  EXPECT_TRUE(IsHoldFlagSet()) << "a paused server is also held";
  // A second pass below the threshold finds the server already paused, so it must not post {360,
  // 0} again.
  PassWith(kPause - 1);
  PassWith(kPause);
  EXPECT_FALSE(IsServerPaused());
  EXPECT_EQ(g_posted, (std::vector<std::pair<uint32_t, intptr_t>>{{360, 0}, {360, 1}}));
}

TEST_F(DiskWatchdogTest, WarnsThePostmasterOncePerEpisode) {
  PassWith(kWarn);
  EXPECT_TRUE(m_warnings.empty()) << "exactly the threshold is enough";
  for (int i = 0; i < 5; ++i) PassWith(kWarn - 2048);
  ASSERT_EQ(m_warnings.size(), 1u);
  // The sender gets 1024-byte units: 1536000 / 1024 = 1500 and 1533952 / 1024 = 1498.
  EXPECT_EQ(m_warnings[0], std::make_pair(kWarn / 1024, (kWarn - 2048) / 1024));
  PassWith(kWarn);  // the episode ends
  PassWith(kWarn - 1);
  EXPECT_EQ(m_warnings.size(), 2u);
}

TEST_F(DiskWatchdogTest, LowSpaceLineRepeatsAboutOnceAMinuteOnlyWhileWarning) {
  struct Case {
    uint32_t warnPostmaster;
    size_t mails;
    int lines;
  };
  // Warning: one mail, and the line at the start, after 60 s and after
  // 120 s. Not warning (the switch cleared): neither.
  for (const Case& c : {Case{1, 1, 3}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.warnPostmaster);
    TheLogControl().Clear();
    m_warnings.clear();
    // The warned flag and the countdown belong to the object, so each case needs a new watchdog to
    // start without an episode in progress.
    CDiskWatchdog watchdog{[this](const std::string&, uint64_t* total, uint64_t* freeBytes) {
                             *total = kTotal;
                             *freeBytes = m_free;
                             return true;
                           },
                           "/spool/"};
    DiskSpaceSettings s = GetDiskSpaceSettings();
    s.warnPostmaster = c.warnPostmaster;
    SetDiskSpaceSettings(s);
    m_free = kWarn - 1;
    // Each pass takes 100 ms off a countdown of 60000, so the line is due at passes 1, 601 and
    // 1201; 1200 passes would log only two.
    for (int pass = 0; pass < 1201; ++pass) watchdog.Pass();  // two minutes of passes
    EXPECT_EQ(m_warnings.size(), c.mails);
    EXPECT_EQ(LowSpaceLines(), c.lines);
    EXPECT_FALSE(IsServerPaused()) << "above the pause level";
  }
}

TEST_F(DiskWatchdogTest, SwitchedOffWatchdogLeavesAPausedServerPaused) {
  PassWith(0);
  ASSERT_TRUE(IsServerPaused());
  DiskSpaceSettings s = GetDiskSpaceSettings();
  s.checkFreeSpace = 0;
  SetDiskSpaceSettings(s);
  // With checking off, Pass() returns before the query, so even a free disk does not reach the
  // resume branch.
  PassWith(kTotal);
  EXPECT_TRUE(IsServerPaused());
}

TEST_F(DiskWatchdogTest, FailedQueryChangesNothing) {
  // The outputs stay 0 here. If the result of the query were ignored, 0 free bytes would pause the
  // server.
  CDiskWatchdog failing([](const std::string&, uint64_t*, uint64_t*) { return false; }, "/spool/");
  failing.Pass();
  EXPECT_FALSE(IsServerPaused());
  EXPECT_TRUE(g_posted.empty());
}

TEST_F(DiskWatchdogTest, MeterShowsZonesAndUsedPercentage) {
  std::vector<int> meter;
  DiskWatchdogSetMeter([&](int low, int high, int pos) { meter = {low, high, pos}; });
  DiskSpaceSettings s = GetDiskSpaceSettings();
  s.warnThreshold = 20'000'000;   // 20 %
  s.pauseThreshold = 10'000'000;  // 10 %: upper bound 100 - 10 - 5
  SetDiskSpaceSettings(s);
  PassWith(75'000'000);
  EXPECT_EQ(meter, (std::vector<int>{80, 85, 25}));
}

TEST(DiskSpaceSettingsTest, ThresholdsFollowTheirSwitches) {
  // Sets the 512000 that must survive the first load, where ShutDownServices is 0 and the stored
  // 2000 units are ignored.
  SetDiskSpaceSettings(DiskSpaceSettings{});
  uint32_t one = 1, zero = 0, units = 2000;
  RegWriteSetting("General", "ShutDownServices", kRegNumber, &zero, 4);
  RegWriteSetting("General", "ShutServiceAmt", kRegNumber, &units, 4);
  RegWriteSetting("General", "WarnPostmaster", kRegNumber, &one, 4);
  RegDeleteSettingValue("General", "WarnPostmasterAmt");
  LoadDiskSpaceSettings();
  DiskSpaceSettings s = GetDiskSpaceSettings();
  EXPECT_EQ(s.shutDownServices, 0u);
  EXPECT_EQ(s.pauseThreshold, 512000u) << "switched off: the previous value stays";
  EXPECT_EQ(s.warnPostmaster, 1u);
  EXPECT_EQ(s.warnThreshold, 1500u * 1024) << "missing amount: its default";
  RegWriteSetting("General", "ShutDownServices", kRegNumber, &one, 4);
  LoadDiskSpaceSettings();
  EXPECT_EQ(GetDiskSpaceSettings().pauseThreshold, 2000u * 1024);
  for (const char* v : {"ShutDownServices", "ShutServiceAmt", "WarnPostmaster"}) RegDeleteSettingValue("General", v);
  SetDiskSpaceSettings(DiskSpaceSettings{});
}

}  // namespace

// core/common/login_guard_test.cpp - turns of login attempts per address:
// the free attempts, the growing spacing shared by every caller of one
// store folder, refusals past the caller's wait, a success starting again,
// quiet addresses forgotten, a damaged table, and many connections of one
// address guessing for two minutes of a clock the test moves.
#include "core/common/login_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/test_folder.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kAddress = 0x0A00000A;  // 10.0.0.10
constexpr uint32_t kOther = 0x0B00000A;

struct FakeClock {
  uint64_t now = 1000000;
  CLoginGuard::Clock Get() {
    return [this] { return now; };
  }
};

TEST(LoginGuard, FreeAttemptsThenTurnsSpacedFurtherAndFurther) {
  platform::TestFolder folder;
  FakeClock clock;
  CLoginGuard guard(folder.Root(), clock.Get());
  // Each attempt begins and fails before the next: the waits are those a
  // client that keeps one connection sees.
  struct Step {
    uint64_t advanceMs;
    LoginTurnKind want;
    uint32_t waitMs;
  };
  const Step steps[] = {
      {0, LoginTurnKind::kNow, 0},      {0, LoginTurnKind::kNow, 0},    {0, LoginTurnKind::kNow, 0},
      {0, LoginTurnKind::kNow, 0},      {0, LoginTurnKind::kNow, 0},    {0, LoginTurnKind::kNow, 0},
      {0, LoginTurnKind::kWait, 1000},  {1000, LoginTurnKind::kWait, 2000},
      {2000, LoginTurnKind::kWait, 4000}, {4000, LoginTurnKind::kWait, 8000},
      {8000, LoginTurnKind::kWait, 15000}, {15000, LoginTurnKind::kWait, 15000},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("attempt " + std::to_string(++n));
    clock.now += step.advanceMs;
    const LoginTurn turn = guard.Begin(kAddress, kLoginMaxWaitMs);
    EXPECT_TRUE(turn.isCounted);
    EXPECT_EQ(static_cast<int>(turn.kind), static_cast<int>(step.want));
    EXPECT_EQ(turn.waitMs, step.waitMs);
    guard.End(kAddress, LoginOutcome::kFailed);
  }
  // Another address is not slowed by this one.
  EXPECT_EQ(guard.Begin(kOther, 0).kind, LoginTurnKind::kNow);
  guard.End(kOther, LoginOutcome::kFailed);
}

TEST(LoginGuard, TwoCallersOfOneStoreShareTheTurns) {
  platform::TestFolder folder;
  FakeClock clock;
  // Two guards on one folder hold two handles of the file, as two programs do.
  CLoginGuard smtp(folder.Root(), clock.Get());
  CLoginGuard imap(folder.Root() + "/", clock.Get());
  for (uint32_t i = 0; i < kLoginFreeAttempts; ++i) {
    CLoginGuard& guard = i % 2 == 0 ? smtp : imap;
    EXPECT_EQ(guard.Begin(kAddress, 0).kind, LoginTurnKind::kNow);
    guard.End(kAddress, LoginOutcome::kFailed);
  }
  EXPECT_EQ(smtp.Begin(kAddress, 0).kind, LoginTurnKind::kNow);  // its turn was due; the next one is 1 s on
  EXPECT_EQ(imap.Begin(kAddress, 0).kind, LoginTurnKind::kRefused);
  const LoginTurn waiting = imap.Begin(kAddress, kLoginMaxWaitMs);
  EXPECT_EQ(waiting.kind, LoginTurnKind::kWait);
  EXPECT_EQ(waiting.waitMs, 1000u);
  EXPECT_EQ(smtp.Path(), imap.Path());
}

TEST(LoginGuard, AttemptsBeingCheckedCountBeforeTheyFail) {
  platform::TestFolder folder;
  FakeClock clock;
  CLoginGuard guard(folder.Root(), clock.Get());
  auto count = [&](int attempts) {
    std::map<LoginTurnKind, int> kinds;
    for (int i = 0; i < attempts; ++i) ++kinds[guard.Begin(kAddress, kLoginMaxWaitMs).kind];
    return kinds;
  };
  // Twenty connections ask at once: five are checked, each of which may
  // turn out a failure; the others ask again shortly.
  std::map<LoginTurnKind, int> kinds = count(20);
  EXPECT_EQ(kinds[LoginTurnKind::kNow], 5);
  EXPECT_EQ(kinds[LoginTurnKind::kBusy], 15);
  for (int i = 0; i < 5; ++i) guard.End(kAddress, LoginOutcome::kFailed);
  // Five failures: one now, then turns a growing way off, and those past
  // the wait refused.
  kinds = count(20);
  EXPECT_EQ(kinds[LoginTurnKind::kNow], 1);
  EXPECT_EQ(kinds[LoginTurnKind::kWait], 4);  // 1, 3, 7 and 15 s away; 30 s is past the wait
  EXPECT_EQ(kinds[LoginTurnKind::kRefused], 15);
}

// Many right passwords at once are hardly slowed: the free attempts are
// settled within moments and make room.
TEST(LoginGuard, ManyRightPasswordsAtOnceAreServedInTurn) {
  platform::TestFolder folder;
  CLoginGuard guard(folder.Root());
  std::atomic<int> served{0};
  std::vector<std::thread> logins;
  const uint64_t began = platform::TickCountMs();
  for (int i = 0; i < 30; ++i) {
    logins.emplace_back([&] {
      if (!guard.Take(kAddress, kLoginMaxWaitMs)) return;
      platform::SleepMs(2);  // the check
      guard.End(kAddress, LoginOutcome::kSucceeded);
      ++served;
    });
  }
  for (std::thread& t : logins) t.join();
  EXPECT_EQ(served.load(), 30);
  EXPECT_LT(platform::TickCountMs() - began, 5000u);
}

TEST(LoginGuard, TakeWaitsForTheTurnAndGivesBackOneNotTaken) {
  platform::TestFolder folder;
  CLoginGuard guard(folder.Root());
  for (uint32_t i = 0; i <= kLoginFreeAttempts; ++i) {
    ASSERT_TRUE(guard.Take(kAddress, 0));
    guard.End(kAddress, LoginOutcome::kFailed);
  }
  EXPECT_FALSE(guard.Take(kAddress, 0)) << "the next turn is a second off";
  const uint64_t began = platform::TickCountMs();
  ASSERT_TRUE(guard.Take(kAddress, kLoginMaxWaitMs));
  EXPECT_GE(platform::TickCountMs() - began, 900u) << "it waited for its turn";
  guard.End(kAddress, LoginOutcome::kFailed);
  // A wait ended by its caller gives the turn back: it is no failure.
  EXPECT_FALSE(guard.Take(kAddress, kLoginMaxWaitMs, [] { return true; }));
}

TEST(LoginGuard, ASuccessStartsTheAddressAgain) {
  platform::TestFolder folder;
  FakeClock clock;
  CLoginGuard guard(folder.Root(), clock.Get());
  for (int i = 0; i < 8; ++i) {
    clock.now += 20000;
    ASSERT_NE(guard.Begin(kAddress, kLoginMaxWaitMs).kind, LoginTurnKind::kRefused);
    guard.End(kAddress, LoginOutcome::kFailed);
  }
  clock.now += 20000;
  ASSERT_NE(guard.Begin(kAddress, kLoginMaxWaitMs).kind, LoginTurnKind::kRefused);
  guard.End(kAddress, LoginOutcome::kSucceeded);
  for (uint32_t i = 0; i < kLoginFreeAttempts; ++i) {
    EXPECT_EQ(guard.Begin(kAddress, 0).kind, LoginTurnKind::kNow);
    guard.End(kAddress, LoginOutcome::kFailed);
  }
}

TEST(LoginGuard, AbandonedAttemptsAreNoFailuresAndQuietAddressesAreForgotten) {
  platform::TestFolder folder;
  FakeClock clock;
  CLoginGuard guard(folder.Root(), clock.Get());
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(guard.Begin(kAddress, kLoginMaxWaitMs).kind, LoginTurnKind::kRefused);
    guard.End(kAddress, LoginOutcome::kAbandoned);
  }
  // Nothing was checked: no failure counts.
  clock.now += 1000;
  for (uint32_t i = 0; i < kLoginFreeAttempts; ++i) {
    EXPECT_EQ(guard.Begin(kAddress, 0).kind, LoginTurnKind::kNow);
    guard.End(kAddress, LoginOutcome::kFailed);
  }
  EXPECT_EQ(guard.Begin(kAddress, 0).kind, LoginTurnKind::kNow);
  guard.End(kAddress, LoginOutcome::kFailed);
  EXPECT_EQ(guard.Begin(kAddress, 0).kind, LoginTurnKind::kRefused);
  clock.now += kLoginForgetMs;
  EXPECT_EQ(guard.Begin(kAddress, 0).kind, LoginTurnKind::kNow);
  guard.End(kAddress, LoginOutcome::kFailed);
  // A reading of an earlier boot's clock is not believed.
  clock.now = 5;
  for (uint32_t i = 0; i < kLoginFreeAttempts; ++i) {
    EXPECT_EQ(guard.Begin(kAddress, 0).kind, LoginTurnKind::kNow);
  }
}

TEST(LoginGuard, ADamagedTableStartsAgainAndAnUnusableOneRefusesNobody) {
  platform::TestFolder folder;
  FakeClock clock;
  CLoginGuard guard(folder.Root(), clock.Get());
  int checked = 0;
  while (checked < 10 && guard.Begin(kAddress, 0).kind != LoginTurnKind::kRefused) {
    guard.End(kAddress, LoginOutcome::kFailed);
    ++checked;
  }
  ASSERT_EQ(checked, 6);
  folder.WriteFile("loginguard.dat", "cut short");
  EXPECT_EQ(guard.Begin(kAddress, 0).kind, LoginTurnKind::kNow);

  CLoginGuard nowhere(folder.Path("missing/folder"), clock.Get());
  for (int i = 0; i < 20; ++i) {
    const LoginTurn turn = nowhere.Begin(kAddress, 0);
    EXPECT_EQ(turn.kind, LoginTurnKind::kNow);
    EXPECT_FALSE(turn.isCounted);
    nowhere.End(kAddress, LoginOutcome::kFailed);
  }
}

// Twenty connections of one address guess for two minutes: each takes the
// turn it is given, fails, and asks again at once (a refused one asks again
// 100 ms later).
TEST(LoginGuard, TwentyConnectionsMakeTwelveChecksInTheFirstMinuteAndFourAfter) {
  platform::TestFolder folder;
  FakeClock clock;
  const uint64_t start = clock.now;
  CLoginGuard guard(folder.Root(), clock.Get());
  std::vector<uint64_t> turnAt(20, 0);  // 0: asks at the next step
  std::vector<uint64_t> checks;
  for (uint64_t t = 0; t < 120000; t += 100) {
    clock.now = start + t;
    for (uint64_t& at : turnAt) {
      if (at != 0 && at <= clock.now) {
        checks.push_back(clock.now - start);
        guard.End(kAddress, LoginOutcome::kFailed);
        at = 0;
      }
      if (at != 0) continue;
      const LoginTurn turn = guard.Begin(kAddress, kLoginMaxWaitMs);
      if (turn.kind == LoginTurnKind::kNow) {
        checks.push_back(clock.now - start);
        guard.End(kAddress, LoginOutcome::kFailed);
      } else if (turn.kind == LoginTurnKind::kWait) {
        at = clock.now + turn.waitMs;
      }
    }
  }
  int first = 0, second = 0;
  for (uint64_t at : checks) (at < 60000 ? first : second) += 1;
  EXPECT_LE(first, 12);
  EXPECT_GE(first, 6);
  EXPECT_LE(second, 4);
}

}  // namespace

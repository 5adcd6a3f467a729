// Tests of the stop-signal watcher.
#include "platform/service_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/sync.h"

namespace platform {
namespace {

// Busy work shows in the process's processor time; a sleep does not.
TEST(ProcessCpuTest, CountsWorkAndNotSleep) {
  const double start = ProcessCpuSeconds();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  volatile unsigned spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  const double busy = ProcessCpuSeconds() - start;
  EXPECT_GT(busy, 0.0);
  const double beforeSleep = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(ProcessCpuSeconds() - beforeSleep, 0.1);
}

TEST(StopSignalWatcherTest, DeliversTermAndIntToHandlerThread) {
  StopSignalWatcher watcher;
  Event got(false);
  std::atomic<int> last{0};
  std::atomic<int> count{0};
  ASSERT_TRUE(watcher.Start([&](int sig) {
    last = sig;
    ++count;
    got.Set();
  }));
  struct Case {
    int sig;
    int want;
  } cases[] = {{SIGTERM, kSignalTerminate}, {SIGINT, kSignalInterrupt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    raise(c.sig);
    ASSERT_TRUE(got.Wait(5000));
    EXPECT_EQ(last.load(), c.want);
  }
  EXPECT_EQ(count.load(), 2);
  watcher.Stop();
}

TEST(StopSignalWatcherTest, StoppedWatcherRestoresDefaultAction) {
  // In a child: after Stop, SIGTERM ends the process as it normally would.
  ChildProcess child;
  ASSERT_TRUE(child.Start([](ChildChannel& channel) {
    StopSignalWatcher watcher;
    if (!watcher.Start([](int) {})) return 3;
    watcher.Stop();
    channel.Ready();
    raise(SIGTERM);
    return 0;
  }));
  ASSERT_TRUE(child.WaitReady(5000));
  int status = 0;
  ASSERT_TRUE(child.Wait(5000, &status));
  EXPECT_EQ(status, -SIGTERM);
}

}  // namespace
}  // namespace platform

// Tests of the stop-signal watcher.
#include "platform/service_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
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

TEST(OpenFileLimitTest, TheSoftLimitRisesToTheHardLimitOrTheWantedNumber) {
  // In a child of its own, whose limits die with it.
  ChildProcess child;
  ASSERT_TRUE(child.Start([](ChildChannel&) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    const rlim_t expected = std::min<rlim_t>(limit.rlim_max, kWantedOpenFiles);
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    if (RaiseOpenFileLimit() != expected) return 3;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur != expected) return 4;
    // A limit already as high stays as it is.
    if (RaiseOpenFileLimit() != expected) return 5;
    return 0;
  }));
  int status = -1;
  ASSERT_TRUE(child.Wait(10000, &status));
  EXPECT_EQ(status, 0);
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

// The process's id, kept once asked, is the child's own in a child made
// by fork after the parent asked.
TEST(ProcessIdTest, IsTheChildsOwnAfterAFork) {
  ASSERT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
  const uint32_t parent = CurrentProcessId();
  ChildProcess child;
  ASSERT_TRUE(child.Start([parent](ChildChannel&) {
    const uint32_t own = CurrentProcessId();
    if (own == parent) return 1;
    return own == static_cast<uint32_t>(getpid()) && CurrentProcessId() == own ? 0 : 2;
  }));
  int status = -1;
  ASSERT_TRUE(child.Wait(10000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CurrentProcessId(), parent);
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

// Standard error is watched when it is a terminal or the very stream the
// service manager's journal names; any other file or pipe is not.
TEST(StandardErrorTest, WatchedOnATerminalOrTheJournalsOwnStream) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct stat st {};
  ASSERT_EQ(fstat(pipeFds[1], &st), 0);
  const std::string own = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                          std::to_string(static_cast<unsigned long long>(st.st_ino));
  const std::string other = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                            std::to_string(static_cast<unsigned long long>(st.st_ino) + 1);
  struct Case {
    const char* journal;
    bool watched;
  } cases[] = {{nullptr, false}, {"", false}, {own.c_str(), true}, {other.c_str(), false}, {"garbage", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal ? c.journal : "(unset)");
    EXPECT_EQ(StreamIsWatched(pipeFds[1], c.journal), c.watched);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
  // A pseudo-terminal counts whatever the journal says.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  EXPECT_TRUE(StreamIsWatched(terminal, nullptr));
  close(terminal);
  close(master);
}

}  // namespace
}  // namespace platform

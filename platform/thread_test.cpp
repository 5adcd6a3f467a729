/*
 * Checks the life of a Thread from Start to its exit code, the mapping and use of priorities, and
 * when a zero sleep really yields. Entries report through captured variables, which the tests read
 * after Wait or a join, so plain variables suffice there. Short waits that must time out show that
 * a thread is still blocked or suspended.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/sync.h"

namespace platform {
namespace {

TEST(ThreadTest, ExitCodeIsStillActiveWhileRunningThenTheEntryResult) {
  Event release;
  Thread thread;
  EXPECT_EQ(thread.ExitCode(), 0u) << "before start";
  ASSERT_TRUE(thread.Start([&] {
    release.Wait();
    return 7u;
  }));
  EXPECT_EQ(thread.ExitCode(), kStillActive);
  EXPECT_FALSE(thread.Wait(20));
  EXPECT_EQ(thread.ExitCode(), kStillActive);
  release.Set();
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(thread.ExitCode(), 7u);
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<int> runs{0};
  Thread thread;
  // The entry returns its own run count, so an exit code of 1 later confirms both that it ran once
  // and that its result was passed on.
  ASSERT_TRUE(thread.Start([&] { return static_cast<uint32_t>(++runs); }, true));
  EXPECT_NE(thread.Id(), 0u) << "the id is known when Start returns";
  EXPECT_EQ(thread.ExitCode(), kStillActive);
  EXPECT_FALSE(thread.Wait(20));
  EXPECT_EQ(runs.load(), 0);
  thread.Resume();
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(thread.ExitCode(), 1u);
}

TEST(ThreadTest, NeverResumedThreadIsReleasedWithoutRunning) {
  std::atomic<int> runs{0};
  {
    // The inner scope runs the destructor, which cancels the suspended thread and joins it, so the
    // count read afterwards is final.
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { return static_cast<uint32_t>(++runs); }, true));
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadTest, ThrowingEntryEndsWithFailureCode) {
  Thread thread;
  ASSERT_TRUE(thread.Start([]() -> uint32_t { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(thread.ExitCode(), kThreadFailedCode);
}

TEST(ThreadTest, StartsOnlyOnceAndIdsDiffer) {
  uint32_t seen = 0;
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    seen = CurrentThreadId();
    return 0u;
  }));
  // Refused whether or not the first entry has finished, since the started flag is never taken
  // back.
  EXPECT_FALSE(thread.Start([] { return 1u; }));
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(seen, thread.Id());
  EXPECT_NE(seen, CurrentThreadId());
  EXPECT_EQ(CurrentThreadId(), CurrentThreadId());
}

TEST(ThreadTest, LowerPriorityIsAppliedToTheThread) {
  // Outside the nice range of -20 to 19, so a value never written cannot pass.
  int applied = -100;
  Thread thread;
  ASSERT_TRUE(thread.Start(
      [&] {
        applied = CurrentThreadNice();
        return 0u;
      },
      false, kPriorityLowest));
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(applied, NiceForPriority(kPriorityLowest));
  EXPECT_EQ(thread.Priority(), kPriorityLowest);
}

TEST(ThreadTest, PriorityNumbersMapInOrder) {
  const int order[] = {kPriorityIdle, kPriorityLowest, kPriorityBelowNormal, kPriorityNormal,
                       kPriorityAboveNormal, kPriorityHighest, kPriorityTimeCritical};
  EXPECT_EQ(NiceForPriority(kPriorityNormal), 0);
  // Neighbours are compared along 19, 10, 5, 0, -5, -10, -20: a higher priority must give a lower
  // nice value.
  for (size_t i = 1; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_LT(NiceForPriority(order[i]), NiceForPriority(order[i - 1]));
  }
}

}  // namespace
}  // namespace platform

// A zero sleep yields only a thread that held the processor for a quantum:
// one that blocks between its calls never yields, one that calls it in a
// tight loop yields about once a quantum, not at every call.
TEST(ThreadTest, YieldProcessorYieldsOnlyAfterAQuantumWithoutBlocking) {
  struct Case {
    const char* name;
    bool blockBetweenCalls;
  };
  for (const Case& c : {Case{"blocking between calls", true}, Case{"tight loop", false}}) {
    SCOPED_TRACE(c.name);
    uint64_t yields = 0;
    long calls = 0;
    double elapsedMs = 0;
    std::thread worker([&] {
      // The yield count is kept per thread, so it has to be read on the worker itself, before and
      // after the loop.
      const uint64_t before = platform::ThreadYieldCount();
      const auto start = std::chrono::steady_clock::now();
      const auto end = start + std::chrono::milliseconds(30);
      while (std::chrono::steady_clock::now() < end) {
        // Each sleep is a voluntary context switch, which YieldProcessor finds in the thread's
        // usage and takes as having given way already.
        if (c.blockBetweenCalls) std::this_thread::sleep_for(std::chrono::microseconds(200));
        platform::SleepMs(0);
        ++calls;
      }
      elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      yields = platform::ThreadYieldCount() - before;
    });
    worker.join();
    if (c.blockBetweenCalls) {
      EXPECT_EQ(yields, 0u) << calls << " calls";
    } else {
      EXPECT_GE(yields, 1u) << "a loop that never blocks still lets others run";
      // Uses the measured time, since a busy machine can overrun the 30 ms: 30.4 ms at a quantum
      // of 1 ms allows at most 31 yields.
      EXPECT_LE(yields, static_cast<uint64_t>(elapsedMs / platform::kYieldQuantumMs) + 1) << calls << " calls";
      EXPECT_GT(static_cast<uint64_t>(calls), 10 * yields) << "not a yield at every call";
    }
  }
}

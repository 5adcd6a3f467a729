/*
 * Exercises events, named events, named mutexes and shared memory, with threads for the in-process
 * cases and child processes for the named ones. The named tests share one fixture, whose object
 * name contains the parent's process id, and the children open that same name. Threads report
 * progress through atomic counters that the test polls, children through their ready signal and
 * exit status. Waits have a time limit, so a lost wake-up fails the test instead of hanging it.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Waits (bounded) until the counter reaches the value.
bool AwaitCount(const std::atomic<int>& counter, int value) {
  // Up to 5000 sleeps of 1 ms, so at least five seconds pass before it gives up. The closing read
  // decides the result, so a count reached during the last sleep still succeeds.
  for (int i = 0; i < 5000 && counter.load() < value; ++i) SleepMs(1);
  return counter.load() >= value;
}

// A name no other test process uses; the objects are removed afterwards.
class NamedObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // For test GlobalPrefixNamesTheSameObject in process 1234 this gives
    // HV_test_GlobalPrefixNamesTheSameObject_1234.
    m_name = std::string("HV_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
             std::to_string(CurrentProcessId());
    // Process ids are reused: objects left by a run that ended before TearDown could otherwise
    // carry their old state into this test.
    RemoveNamedObjects(m_name);
  }
  void TearDown() override { RemoveNamedObjects(m_name); }
  // A child that opens the named event and ends 0 once a wait on it returns.
  bool StartWaitingChild(ChildProcess& child, bool manualReset) {
    return child.Start([&](ChildChannel& channel) {
      NamedEvent mine;
      // The exit status tells the cases apart: 2 when the event cannot be opened, 1 when the wait
      // times out, 0 when it was woken.
      if (!mine.Open(m_name, manualReset)) return 2;
      // Sent before the wait begins, so WaitReady proves only that the event is open, not that the
      // child already sleeps on it.
      channel.Ready();
      return mine.Wait(20000) ? 0 : 1;
    }) && child.WaitReady(10000);
  }
  std::string m_name;
};

TEST(EventTest, ManualResetReleasesEveryWaiterAndStaysSet) {
  Event event(true);
  std::atomic<int> woken{0};
  // Declared after the event and the counter, so the threads are destroyed, and thereby joined,
  // first. When an ASSERT returns early, no entry is left using a dead reference.
  Thread a, b;
  for (Thread* t : {&a, &b}) {
    ASSERT_TRUE(t->Start([&] {
      if (event.Wait(10000)) ++woken;
      return 0u;
    }));
  }
  // No need to await the waiters here: the event stays set, so a thread that starts its wait later
  // passes too.
  event.Set();
  ASSERT_TRUE(a.Wait(10000));
  ASSERT_TRUE(b.Wait(10000));
  EXPECT_EQ(woken.load(), 2);
  EXPECT_TRUE(event.Wait(0)) << "a manual-reset event stays set";
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AutoResetSetWakesOneWaiter) {
  Event event(false);
  std::atomic<int> waiting{0};
  std::atomic<int> woken{0};
  Thread a, b;
  for (Thread* t : {&a, &b}) {
    ASSERT_TRUE(t->Start([&] {
      ++waiting;
      if (event.Wait(10000)) ++woken;
      return 0u;
    }));
  }
  // The count rises just before each wait, so a thread may not sleep yet. The test still holds,
  // because an auto-reset Set lasts until a wait consumes it.
  ASSERT_TRUE(AwaitCount(waiting, 2));
  event.Set();
  ASSERT_TRUE(AwaitCount(woken, 1));
  EXPECT_FALSE(event.IsSet()) << "the released waiter reset the event";
  // Either thread may be the one released, so only both having ended is wrong. The 50 ms give a
  // wrongly released second waiter time to show itself.
  EXPECT_FALSE(a.Wait(50) && b.Wait(0)) << "a single Set released both waiters";
  EXPECT_EQ(woken.load(), 1);
  event.Set();
  ASSERT_TRUE(a.Wait(10000));
  ASSERT_TRUE(b.Wait(10000));
  EXPECT_EQ(woken.load(), 2);
}

TEST(EventTest, AutoResetSetWithoutWaiterIsConsumedByOneWait) {
  Event event(false);
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, PulseReleasesWaitersPresentAndLeavesEventReset) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    Event event(manual);
    std::atomic<int> waiting{0};
    std::atomic<int> woken{0};
    Thread waiter;
    ASSERT_TRUE(waiter.Start([&] {
      ++waiting;
      if (event.Wait(10000)) ++woken;
      return 0u;
    }));
    ASSERT_TRUE(AwaitCount(waiting, 1));
    // The waiter may not sleep yet; pulse until it wakes (bounded).
    for (int i = 0; i < 1000 && woken.load() == 0; ++i) {
      // A pulse that comes before the waiter sleeps releases nobody, hence the repetition. The
      // last pulse may also come after the waiter has left, and must not leave the event set
      // either.
      event.Pulse();
      SleepMs(1);
    }
    ASSERT_TRUE(waiter.Wait(10000));
    EXPECT_EQ(woken.load(), 1);
    EXPECT_FALSE(event.Wait(0)) << "a pulse must not leave the event set";
  }
}

TEST_F(NamedObjectTest, PulseWakesWaiterInAnotherProcess) {
  NamedEvent event;
  ASSERT_TRUE(event.Open(m_name)) << event.LastError();
  ChildProcess child;
  ASSERT_TRUE(StartWaitingChild(child, true));
  int status = -1;
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    event.Pulse();
    // This wait is also the pause between pulses: 2000 rounds of 5 ms make about ten seconds, less
    // than the child's own wait of twenty.
    ended = child.Wait(5, &status);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(event.Wait(0)) << "a pulse must not leave the event set";
}

TEST_F(NamedObjectTest, SetWakesAutoResetWaiterInAnotherProcessOnce) {
  NamedEvent event;
  ASSERT_TRUE(event.Open(m_name, false)) << event.LastError();
  ChildProcess child;
  ASSERT_TRUE(StartWaitingChild(child, false));
  // One Set is enough, unlike a pulse: if the child is not waiting yet, the event stays set until
  // its wait consumes it.
  event.Set();
  int status = -1;
  ASSERT_TRUE(child.Wait(20000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(event.Wait(0)) << "the child's wait consumed the auto-reset Set";
}

// A Set or Pulse after every wait's end makes no system call; one that comes
// while a waiter is between its checks and its sleep still wakes it. Each
// round sets the event once and wants the waiter through within three
// seconds, a busy machine's delays included
// (a lost wake-up would keep it for its whole five seconds).
TEST_F(NamedObjectTest, NoWakeUpIsLostWhileWaitersComeAndGo) {
  NamedEvent setter, waiting;
  ASSERT_TRUE(setter.Open(m_name, false)) << setter.LastError();
  ASSERT_TRUE(waiting.Open(m_name, false)) << waiting.LastError();
  constexpr int kRounds = 2000;
  std::atomic<int> through{0};
  std::atomic<int> slow{0};
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] {
    for (int i = 0; i < kRounds; ++i) {
      const uint64_t start = TickCountMs();
      // A timed-out wait ends the thread with the count short, which the setter's check of its
      // round then reports.
      if (!waiting.Wait(5000)) break;
      if (TickCountMs() - start > 3000) ++slow;
      ++through;
    }
    return 0u;
  }));
  for (int i = 0; i < kRounds; ++i) {
    setter.Set();
    // Round i is through when the count reaches i + 1. Setting again earlier could merge two Sets
    // into one, as an auto-reset event holds no count. The first 1001 looks do not sleep; the
    // other 8999 sleep 1 ms each, which outlasts the waiter's five seconds.
    for (int spin = 0; spin < 10000 && through.load() <= i; ++spin) {
      if (spin > 1000) SleepMs(1);
    }
    ASSERT_GT(through.load(), i) << "round " << i;
  }
  ASSERT_TRUE(waiter.Wait(10000));
  EXPECT_EQ(through.load(), kRounds);
  EXPECT_EQ(slow.load(), 0);
}

TEST_F(NamedObjectTest, GlobalPrefixNamesTheSameObject) {
  NamedEvent plain, global;
  ASSERT_TRUE(plain.Open(m_name));
  ASSERT_TRUE(global.Open("Global\\" + m_name));
  global.Set();
  // State is checked in both directions: set through the prefixed name and seen through the plain
  // one, then reset the other way round.
  EXPECT_TRUE(plain.Wait(0));
  plain.Reset();
  EXPECT_FALSE(global.Wait(0));
}

TEST_F(NamedObjectTest, NamedMutexOfAKilledHolderIsObtainedAsAbandoned) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(m_name)) << mutex.LastError();
  ChildProcess child;
  ASSERT_TRUE(child.Start([&](ChildChannel& channel) {
    NamedMutex mine;
    if (!mine.Open(m_name) || mine.Lock(10000) != MutexLockResult::kAcquired) return 2;
    channel.Ready();
    // The child must not return, as it has to die while still holding the mutex.
    for (;;) SleepMs(1000);
  }));
  ASSERT_TRUE(child.WaitReady(10000));
  EXPECT_EQ(mutex.Lock(30), MutexLockResult::kTimedOut) << "the live holder must keep it";
  child.Kill();
  int status = 0;
  // Locking only after the child's end has been collected makes sure the next Lock meets a dead
  // holder, not one still being killed.
  ASSERT_TRUE(child.Wait(10000, &status));
  EXPECT_LT(status, 0) << "killed by a signal";
  // An abandoned result still makes the caller the owner, so it needs its Unlock like any other.
  ASSERT_EQ(mutex.Lock(10000), MutexLockResult::kAbandoned);
  mutex.Unlock();
  ASSERT_EQ(mutex.Lock(10000), MutexLockResult::kAcquired) << "usable again after the abandonment";
  mutex.Unlock();
}

TEST_F(NamedObjectTest, NamedMutexIsRecursiveForItsOwnerAndExcludesOtherThreads) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(m_name));
  ASSERT_EQ(mutex.Lock(1000), MutexLockResult::kAcquired);
  ASSERT_EQ(mutex.Lock(1000), MutexLockResult::kAcquired);
  // Starts as kFailed so that an Open that fails in the thread is not taken for the expected
  // time-out. It needs no atomic, being read only after the thread's end was waited for.
  MutexLockResult other = MutexLockResult::kFailed;
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    NamedMutex second;
    if (second.Open(m_name)) other = second.Lock(20);
    return 0u;
  }));
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(other, MutexLockResult::kTimedOut);
  // One Unlock for each of the two Locks.
  mutex.Unlock();
  mutex.Unlock();
}

TEST(NamedMutexTest, UnopenedMutexFailsToLock) {
  NamedMutex mutex;
  EXPECT_EQ(mutex.Lock(0), MutexLockResult::kFailed);
}

TEST_F(NamedObjectTest, SharedMemoryIsSharedZeroFilledAndNeverShrunk) {
  SharedMemory first, second;
  ASSERT_TRUE(first.Open(m_name, 100)) << first.LastError();
  EXPECT_TRUE(first.Created());
  ASSERT_GE(first.Size(), 100u);
  // The size may exceed the 100 bytes asked for, so the whole mapped block is compared with zeros.
  std::vector<char> zeros(first.Size(), 0);
  EXPECT_EQ(std::memcmp(first.Data(), zeros.data(), zeros.size()), 0);
  ASSERT_TRUE(second.Open("Global\\" + m_name, 50));
  EXPECT_FALSE(second.Created());
  EXPECT_EQ(second.Size(), first.Size()) << "a smaller request maps the existing block";
  std::strcpy(static_cast<char*>(first.Data()), "hello");
  EXPECT_STREQ(static_cast<const char*>(second.Data()), "hello");

  ChildProcess child;
  ASSERT_TRUE(child.Start([&](ChildChannel&) {
    SharedMemory mine;
    if (!mine.Open(m_name, 8192)) return 2;
    // The text and its terminator take bytes 6000 to 6010, inside the 8192 the child asked for.
    std::strcpy(static_cast<char*>(mine.Data()) + 6000, "from child");
    return 0;
  }));
  int status = -1;
  ASSERT_TRUE(child.Wait(20000, &status));
  ASSERT_EQ(status, 0);
  // A fresh object is opened to see the size after the child's growth. Finding "hello" still at
  // the start shows that growing kept the old content.
  SharedMemory third;
  ASSERT_TRUE(third.Open(m_name, 10));
  ASSERT_GE(third.Size(), 8192u) << "grown by the child";
  EXPECT_STREQ(static_cast<const char*>(third.Data()) + 6000, "from child");
  EXPECT_STREQ(static_cast<const char*>(third.Data()), "hello");
}

}  // namespace
}  // namespace platform

/*
 * Runs the instance list against real processes and real named shared objects, with child
 * processes playing the other instances. Each test works on a name made of the test's name and the
 * process id, and the fixture clears that name's objects before and after. Children take the name
 * from the fixture, so parent and child meet on one list. The tests cover joining and leaving, the
 * posted notices, an instance killed with or without the list mutex held, and a list overwritten
 * with bad values.
 */
#include "core/single_instance.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace {

// A manager name no other test process uses; its shared objects are
// removed before and after.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built once in the parent, so a child reuses the parent's id in the name instead of putting
    // in its own.
    m_name = std::string("HV_Test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
             std::to_string(platform::CurrentProcessId());
    Clean();
  }
  void TearDown() override { Clean(); }
  void Clean() {
    // The probe is built for its name getters, but its constructor also opens the objects and
    // lists this process.
    ChvOXInstanceManager probe(m_name);
    for (const std::string& object : {probe.FileMapName(), probe.ListMutexName(), probe.AdditionalMutexName()}) {
      platform::RemoveNamedObjects(object);
    }
  }
  // Drains the calling thread's queue, returning the instance notices.
  static std::vector<platform::Message> Notices() {
    std::vector<platform::Message> out;
    platform::Message msg;
    while (platform::PeekMessage(msg, true)) {
      if (msg.message == kMsgInstanceAdded || msg.message == kMsgInstanceRemoved) out.push_back(msg);
    }
    return out;
  }
  // A child process that joins the list and stays until killed.
  bool StartListedChild(platform::ChildProcess& child) {
    return child.Start([&](platform::ChildChannel& channel) -> int {
      ChvOXInstanceManager manager(m_name);
      if (!manager.IsListed()) return 2;
      // Signalled only after the manager has joined, so a true result means the child's id is
      // already in the list.
      channel.Ready();
      for (;;) platform::SleepMs(1000);
    }) && child.WaitReady(10000);
  }
  std::string m_name;
};

TEST_F(SingleInstanceTest, FirstStartIsAloneAndLeavesOnDestruction) {
  // Discards notices left in the queue before this test.
  Notices();
  {
    ChvOXInstanceManager first(m_name);
    EXPECT_TRUE(first.IsListed());
    EXPECT_EQ(first.ListedProcesses(), std::vector<uint32_t>{platform::CurrentProcessId()});
    EXPECT_EQ(first.InstanceManagerCheck(true), 0);
  }
  ChvOXInstanceManager observer(m_name);
  EXPECT_EQ(observer.ListedProcesses().size(), 1u) << "the first one removed itself";
}

TEST_F(SingleInstanceTest, SecondStartWhileFirstRunsIsToldAndNoticesArePosted) {
  platform::ChildProcess first;
  ASSERT_TRUE(StartListedChild(first));
  // Must come before the second manager is built, or older notices would upset the exact counts
  // below.
  Notices();
  {
    ChvOXInstanceManager second(m_name);
    EXPECT_EQ(second.InstanceManagerCheck(true), 1);
    std::vector<uint32_t> listed = second.ListedProcesses();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], first.Pid());
    EXPECT_EQ(listed[1], platform::CurrentProcessId());
    // The first's main window is not visible, so the notice about us stays
    // in our own queue.
    std::vector<platform::Message> notices = Notices();
    // Add notifies only the ids listed before it, here just the child, so one notice is posted and
    // none for ourselves.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, kMsgInstanceAdded);
    EXPECT_EQ(notices[0].wParam, 0u);
    EXPECT_EQ(notices[0].lParam, static_cast<intptr_t>(platform::CurrentProcessId()));
  }
  std::vector<platform::Message> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, kMsgInstanceRemoved);
}

TEST_F(SingleInstanceTest, KilledInstanceDoesNotBlockTheNextStart) {
  platform::ChildProcess crashed;
  ASSERT_TRUE(StartListedChild(crashed));
  // A killed child never runs its manager's destructor, so its id stays in the list until the next
  // Normalize drops it.
  crashed.Kill();
  ASSERT_TRUE(crashed.Wait(10000));
  ChvOXInstanceManager next(m_name);
  EXPECT_EQ(next.InstanceManagerCheck(false), 0) << "a killed process still counts as running";
  EXPECT_EQ(next.ListedProcesses(), std::vector<uint32_t>{platform::CurrentProcessId()});
}

TEST_F(SingleInstanceTest, InstanceKilledWhileHoldingTheListMutexDoesNotBlock) {
  platform::ChildProcess crashed;
  ASSERT_TRUE(crashed.Start([&](platform::ChildChannel& channel) {
    ChvOXInstanceManager manager(m_name);
    platform::NamedMutex mutex;
    // The manager released the mutex once it had joined, so the child locks it again through a
    // second handle and dies as its owner.
    if (!mutex.Open(manager.ListMutexName()) || mutex.Lock(10000) != platform::MutexLockResult::kAcquired) return 2;
    channel.Ready();
    for (;;) platform::SleepMs(1000);
  }));
  ASSERT_TRUE(crashed.WaitReady(10000));
  crashed.Kill();
  ASSERT_TRUE(crashed.Wait(10000));
  // ListLock accepts an abandoned mutex as locked, so the constructor can still add this process.
  ChvOXInstanceManager next(m_name);
  EXPECT_TRUE(next.IsListed());
  EXPECT_EQ(next.InstanceManagerCheck(false), 0);
}

TEST_F(SingleInstanceTest, DamagedListIsRepairedWhenRead) {
  ChvOXInstanceManager first(m_name);
  platform::SharedMemory block;
  ASSERT_TRUE(block.Open(first.FileMapName(), kInstanceListBytes));
  platform::ChildProcess live, dead;
  // These children build no manager; their ids enter the list only through the words written
  // below.
  for (platform::ChildProcess* child : {&live, &dead}) {
    ASSERT_TRUE(child->Start([](platform::ChildChannel& channel) -> int {
      channel.Ready();
      for (;;) platform::SleepMs(1000);
    }));
    ASSERT_TRUE(child->WaitReady(10000));
  }
  dead.Kill();
  ASSERT_TRUE(dead.Wait(10000));
  auto* words = static_cast<uint32_t*>(block.Data());
  const uint32_t self = platform::CurrentProcessId();
  // A count beyond the slots, a zero, a duplicate and a dead process.
  const uint32_t damaged[] = {self, 0, live.Pid(), self, dead.Pid(), live.Pid()};
  words[1] = 5000;
  for (size_t i = 0; i < std::size(damaged); ++i) words[2 + i] = damaged[i];
  // The count 5000 is cut to 1000. Of the six ids written, the zero, the second self, the dead
  // process and the second live id are skipped, leaving two in order of first appearance.
  EXPECT_EQ(first.ListedProcesses(), (std::vector<uint32_t>{self, live.Pid()}));
  EXPECT_EQ(words[1], 2u);
  // Word 4 is the third id slot, which held the live child's id before the survivors moved up.
  EXPECT_EQ(words[4], 0u) << "slots after the count are cleared";
  EXPECT_EQ(first.InstanceManagerCheck(false), 1) << "two live processes, maximum 1";
}

}  // namespace

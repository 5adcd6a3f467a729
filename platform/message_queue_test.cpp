/*
 * Tests the message queues with real threads, mostly through a helper thread that owns a window
 * and pumps until it is told to quit. A test starts the helper, posts or sends to its window, ends
 * it with kMsgClose and waits for the thread before reading what it recorded. That wait is what
 * makes the plain, unlocked fields readable from the test's thread. Other tests use a bare thread,
 * or the test's own thread, to check peeking, the queue limit, registered names and the
 * destruction of windows.
 */
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace platform {
namespace {

// A thread that pumps its queue until quit, recording what its window got.
struct Pump {
  Thread thread;
  Event ready;
  std::atomic<WindowHandle> window{kNoWindow};
  std::vector<Message> seen;  // written by the pump thread only; read after it ended
  // Stays -1 until the pump loop has ended, so a thread that did not get that far cannot pass for
  // exit code 0.
  int quitCode = -1;

  void Start() {
    ASSERT_TRUE(thread.Start([this] {
      // Created inside the thread because a window belongs to the thread that creates it. The
      // lambdas hold this, so the Pump must outlive its thread.
      window = CreateMessageWindow([this](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
        seen.push_back(Message{w, m, wp, lp});
        if (m == kMsgClose) PostQuitMessage(static_cast<int>(wp));
        return static_cast<intptr_t>(wp) * 2;
      });
      ready.Set();
      Message msg;
      while (GetMessage(msg) == 1) DispatchMessage(msg);
      // GetMessage fills msg before it returns 0, so msg now holds the quit message with its exit
      // code.
      quitCode = static_cast<int>(msg.wParam);
      return 0u;
    }));
    // Without this wait a test could read window while it is still kNoWindow.
    ASSERT_TRUE(ready.Wait(10000));
  }
};

TEST(MessageQueueTest, PostedMessagesArriveInOrderOnTheWindowThreadUntilQuit) {
  Pump pump;
  pump.Start();
  WindowHandle window = pump.window;
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(WindowThreadId(window), pump.thread.Id());
  for (uintptr_t i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(window, kMsgUser, i, -static_cast<intptr_t>(i)));
  // The 42 travels from wParam through the procedure to PostQuitMessage and comes back as the
  // thread's quitCode.
  ASSERT_TRUE(PostMessage(window, kMsgClose, 42, 0));
  ASSERT_TRUE(pump.thread.Wait(10000));
  EXPECT_EQ(pump.quitCode, 42);
  // Three user messages and the close. Quit ends the loop without being dispatched, and the end of
  // a thread removes its windows without sending kMsgDestroy.
  ASSERT_EQ(pump.seen.size(), 4u);
  for (uintptr_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pump.seen[i].window, window);
    EXPECT_EQ(pump.seen[i].message, kMsgUser);
    EXPECT_EQ(pump.seen[i].wParam, i + 1);
    EXPECT_EQ(pump.seen[i].lParam, -static_cast<intptr_t>(i + 1));
  }
  EXPECT_FALSE(IsWindow(window)) << "a thread's windows go when it ends";
  EXPECT_FALSE(PostMessage(window, kMsgUser, 0, 0));
  EXPECT_FALSE(PostThreadMessage(pump.thread.Id(), kMsgUser, 0, 0)) << "the queue went with its thread";
}

TEST(MessageQueueTest, SendMessageFromAnotherThreadReturnsTheProcedureResult) {
  Pump pump;
  pump.Start();
  // The procedure returns twice its wParam, so 21 gives 42; a time-out or a missing window would
  // give 0.
  EXPECT_EQ(SendMessage(pump.window, kMsgUser + 1, 21, 0, 10000), 42);
  ASSERT_TRUE(PostMessage(pump.window, kMsgClose, 0, 0));
  ASSERT_TRUE(pump.thread.Wait(10000));
}

TEST(MessageQueueTest, BroadcastPostReachesEveryWindowOfEveryThread) {
  Pump first, second;
  first.Start();
  second.Start();
  std::vector<Message> mine;
  WindowHandle own = CreateMessageWindow([&](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
    mine.push_back(Message{w, m, wp, lp});
    return 0;
  });
  // The post for the test's own window lands in this thread's queue, so the test has to pump it
  // below.
  ASSERT_TRUE(PostMessageToAllWindows(kMsgUser + 7, 5, 6));
  Message msg;
  while (PeekMessage(msg, true)) DispatchMessage(msg);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].message, kMsgUser + 7);
  EXPECT_EQ(mine[0].lParam, 6);
  for (Pump* pump : {&first, &second}) {
    ASSERT_TRUE(PostMessage(pump->window, kMsgClose, 0, 0));
    ASSERT_TRUE(pump->thread.Wait(10000));
    // The close was posted after the broadcast, so each window saw exactly these two, in that
    // order.
    ASSERT_EQ(pump->seen.size(), 2u);
    EXPECT_EQ(pump->seen[0].message, kMsgUser + 7);
    EXPECT_EQ(pump->seen[0].wParam, 5u);
  }
  // This thread goes on after the test, so the window must be removed by hand, while mine still
  // exists: the procedure adds kMsgDestroy to it.
  EXPECT_TRUE(DestroyMessageWindow(own));
}

TEST(MessageQueueTest, PeekLeavesOrTakesAndQuitIsReported) {
  Message msg;
  Thread thread;
  int results[6] = {};
  // Runs in a new thread so that the queue starts empty, whatever earlier tests left on the test's
  // own thread.
  ASSERT_TRUE(thread.Start([&] {
    results[0] = PeekMessage(msg, true) ? 1 : 0;  // empty queue
    PostMessage(kNoWindow, kMsgApp, 5, 6);          // own queue
    results[1] = PeekMessage(msg, false) && msg.message == kMsgApp ? 1 : 0;
    results[2] = PeekMessage(msg, true) && msg.wParam == 5 && msg.lParam == 6 ? 1 : 0;
    results[3] = PeekMessage(msg, true) ? 1 : 0;  // taken already
    PostQuitMessage(3);
    results[4] = GetMessage(msg) == 0 && msg.wParam == 3 ? 1 : 0;
    results[5] = GetMessageTimeout(msg, 10);
    return 0u;
  }));
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(results[2], 1);
  EXPECT_EQ(results[3], 0);
  EXPECT_EQ(results[4], 1);
  EXPECT_EQ(results[5], -1) << "time-out on an empty queue";
}

TEST(MessageQueueTest, ThreadMessageCrossesThreadsAndFullQueueRefuses) {
  Event ready, go;
  std::atomic<uint32_t> got{0};
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    Message msg;
    PeekMessage(msg, false);  // makes the queue
    ready.Set();
    // Keeps the thread from taking messages while the queue is being filled; otherwise more than
    // the limit could be posted.
    go.Wait(10000);
    while (PeekMessage(msg, true)) ++got;
    return 0u;
  }));
  ASSERT_TRUE(ready.Wait(10000));
  size_t posted = 0;
  while (posted < kMaxPostedMessages + 5 && PostThreadMessage(thread.Id(), kMsgUser, posted, 0)) ++posted;
  // The loop would try 10,005 posts, but the one after the 10,000th is refused and ends it with
  // posted at 10,000.
  EXPECT_EQ(posted, kMaxPostedMessages);
  go.Set();
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(got.load(), kMaxPostedMessages);
}

TEST(MessageQueueTest, RegisteredNumbersAreStableByNameWithoutCase) {
  uint32_t views = RegisterWindowMessage("HV_UPDATE_SERVER_VIEWS");
  uint32_t other = RegisterWindowMessage("HV_SOMETHING_ELSE_FOR_TEST");
  EXPECT_GE(views, kFirstRegisteredMessage);
  EXPECT_LE(views, kLastRegisteredMessage);
  EXPECT_NE(views, other);
  // Only the letter case differs from the first registration, so the same number must come back.
  EXPECT_EQ(RegisterWindowMessage("hv_update_server_views"), views);
  uint32_t fromThread = 0;
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    fromThread = RegisterWindowMessage("HV_UPDATE_SERVER_VIEWS");
    return 0u;
  }));
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(fromThread, views);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(MessageQueueTest, DestroyedWindowIsNoLongerAWindow) {
  int destroyed = 0;
  WindowHandle window = CreateMessageWindow([&](WindowHandle, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
    if (m == kMsgDestroy) ++destroyed;
    return 0;
  });
  ASSERT_NE(window, kNoWindow);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(DestroyMessageWindow(window));
  // The test's thread owns the window, so the procedure has already run when DestroyMessageWindow
  // returns.
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(DestroyMessageWindow(window));
  EXPECT_FALSE(IsWindow(kNoWindow));
  // nullptr becomes an empty std::function, which is refused before a handle is used up.
  EXPECT_EQ(CreateMessageWindow(nullptr), kNoWindow);
}

}  // namespace
}  // namespace platform

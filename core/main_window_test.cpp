/*
 * Checks which posts reach the main window and when a thread counts as running, using real message
 * windows and threads. Each window test posts through PostToMainWindow, then pumps its
 * CountingWindow on the same thread and compares the running total. The main window handle is
 * shared by the whole process, so a test that sets it here must clear it or run in a child.
 */
#include "core/main_window.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

// Counts the messages the current thread's window receives.
struct CountingWindow {
  int received = 0;
  uintptr_t lastCode = 0;
  // The handler captures this, so the object must stay where it was built.
  platform::WindowHandle handle = platform::CreateMessageWindow(
      [this](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
        // Left out of the count, so destroying the window keeps the total at 1.
        if (message == platform::kMsgDestroy) return 0;
        ++received;
        lastCode = wParam;
        return 0;
      });
  // Returns the total since creation, not the messages of this call.
  int Pump() {
    platform::Message msg;
    while (platform::PeekMessage(msg, true)) platform::DispatchMessage(msg);
    return received;
  }
};

TEST(MainWindowTest, PostsOnlyToALiveMainWindow) {
  const uint32_t views = platform::RegisterWindowMessage("HV_UPDATE_SERVER_VIEWS");
  CountingWindow window;
  SetMainWindow(platform::kNoWindow);
  PostToMainWindow(views, 200, 3);
  EXPECT_EQ(window.Pump(), 0) << "no main window set";
  SetMainWindow(window.handle);
  PostToMainWindow(views, 201, 3);
  EXPECT_EQ(window.Pump(), 1);
  EXPECT_EQ(window.lastCode, 201u);
  platform::DestroyMessageWindow(window.handle);
  PostToMainWindow(views, 300, 0);
  EXPECT_EQ(window.Pump(), 1) << "the handle is no longer a window";
  SetMainWindow(platform::kNoWindow);
}

TEST(MainWindowTest, PostsNothingOnceTheServerStops) {
  // The stop flag is never cleared, so the stop happens in a child process.
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([](platform::ChildChannel&) {
    CountingWindow window;
    SetMainWindow(window.handle);
    PostToMainWindow(platform::kMsgUser, 1, 0);
    // Exit status 1 means the post before the stop was lost; 2 below means the total changed after
    // it.
    if (window.Pump() != 1) return 1;
    RequestServerStop();
    PostToMainWindow(platform::kMsgUser, 2, 0);
    return window.Pump() == 1 ? 0 : 2;
  }));
  int status = -1;
  ASSERT_TRUE(child.Wait(20000, &status));
  EXPECT_EQ(status, 0);
}

TEST(MainWindowTest, ThreadRunsWhileItsExitCodeIsStillActive) {
  EXPECT_EQ(IsThreadRunning(nullptr), 0);
  platform::Thread thread;
  EXPECT_EQ(IsThreadRunning(&thread), 0) << "not started";
  platform::Event release;
  ASSERT_TRUE(thread.Start([&] {
    release.Wait();
    return 0u;
  }));
  EXPECT_EQ(IsThreadRunning(&thread), 1);
  release.Set();
  ASSERT_TRUE(thread.Wait(10000));
  EXPECT_EQ(IsThreadRunning(&thread), 0);
}

}  // namespace

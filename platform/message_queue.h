// platform/message_queue.h - per-thread message queues, message-only
// windows and registered message numbers.
// Contract: a thread gets its queue on its first call that needs one
// (GetMessage, PeekMessage, CreateMessageWindow, PostMessage with no window)
// and loses it, with its windows, when it ends. A window handle is a number
// in a process-wide table naming the thread whose queue receives its posted
// messages and the procedure DispatchMessage calls; handles are never
// reused while the process runs. Every function may be called from any
// thread; none throws.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/thread.h"

namespace platform {

using WindowHandle = uint32_t;  // 0: no window
inline constexpr WindowHandle kNoWindow = 0;

// Message numbers the system's code tests by name.
inline constexpr uint32_t kMsgNull = 0x0000;
inline constexpr uint32_t kMsgDestroy = 0x0002;
inline constexpr uint32_t kMsgClose = 0x0010;
inline constexpr uint32_t kMsgQuit = 0x0012;
inline constexpr uint32_t kMsgTimer = 0x0113;
inline constexpr uint32_t kMsgUser = 0x0400;
inline constexpr uint32_t kMsgApp = 0x8000;
// Registered messages are numbered from here up to 0xFFFF.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;
// A queue holds at most this many posted messages; posting to a full queue
// fails instead of growing without bound.
inline constexpr size_t kMaxPostedMessages = 10000;

struct Message {
  WindowHandle window = kNoWindow;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// A window's procedure: (window, message, wParam, lParam) -> result. It runs
// on the window's thread, from DispatchMessage or SendMessage.
using WindowProcedure = std::function<intptr_t(WindowHandle, uint32_t, uintptr_t, intptr_t)>;

// Makes a message-only window owned by the calling thread; kNoWindow when
// the procedure is empty.
WindowHandle CreateMessageWindow(WindowProcedure procedure);
// Calls the procedure with kMsgDestroy on the owner's thread when called
// there, then removes the window; false when it is not a window.
bool DestroyMessageWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
// The id of the thread that owns the window; 0 when it is not a window.
uint32_t WindowThreadId(WindowHandle window);

// Posts to the window's thread; kNoWindow posts to the calling thread's own
// queue. false when the window is gone or its queue is full.
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts to every window of the process (the broadcast window of Windows:
// top-level windows here are the process's own). true when every post
// succeeded, also when there is no window.
bool PostMessageToAllWindows(uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts a message without a window to a thread; false when the thread has
// no queue or its queue is full.
bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts kMsgQuit with the exit code to the calling thread.
void PostQuitMessage(int exitCode);

// Waits for the next message of the calling thread. 1 with a message, 0
// when it is kMsgQuit (its wParam holds the exit code).
int GetMessage(Message& out);
// Like GetMessage with a time-out: 1 message, 0 quit, -1 time-out.
int GetMessageTimeout(Message& out, uint32_t timeoutMs);
// true when a message is waiting; with `remove` it is taken off the queue.
bool PeekMessage(Message& out, bool remove);
// Calls the procedure of the message's window (on the calling thread); 0
// when the message has no window or the window is gone.
intptr_t DispatchMessage(const Message& message);
// Calls the window's procedure at once when the caller owns the window;
// from another thread the call is posted to the owner and the caller waits
// for its result (up to the time-out; 0 after it, or when not a window).
intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                     uint32_t timeoutMs = kInfinite);

// Removes the calling thread's queue and windows now, as its end would.
// Threads of the platform wrapper call it before their exit code is set, so
// whoever sees a thread ended no longer finds its windows.
void ReleaseThreadQueue();

// The number registered for the name (case-insensitive, stable while the
// process runs); 0 when the name is empty or the range is used up.
uint32_t RegisterWindowMessage(const std::string& name);

}  // namespace platform

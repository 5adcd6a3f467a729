// core/main_window.h - the application's main window as the server's
// threads see it: posting status codes to it, whether a worker thread still
// runs, and which road (service or not) the operating system allows.
// Contract: every function may be called from any thread at any time, also
// during start-up and shutdown; none blocks or throws.
#pragma once
#include <cstdint>

#include "platform/message_queue.h"

namespace platform {
class Thread;
}

// Start-up sets the main window once it exists; shutdown clears it with
// kNoWindow.
void SetMainWindow(platform::WindowHandle window);
platform::WindowHandle GetMainWindow();
// Posts to the main window; does nothing while the server is stopping, when
// no main window is set or when it is no longer a window.
void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam);
// 1 while the thread's exit code reads "still active" (259); 0 for a null
// thread, one never started, or one that ended.
int IsThreadRunning(const platform::Thread* thread);
// 1 on the NT family from version 4 on, and on Linux; 0 otherwise.
int IsWinNT();

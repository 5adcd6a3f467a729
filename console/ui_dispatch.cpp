// console/ui_dispatch.cpp - the queue of calls for the user-interface thread.
#include "console/ui_dispatch.h"

#include <deque>
#include <mutex>

#include "core/main_window.h"
#include "core/server_log.h"
#include "platform/message_queue.h"

namespace console {

namespace {

std::mutex g_mutex;  // guards g_calls
std::deque<std::function<void()>> g_calls;

}  // namespace

uint32_t UiCallMessage() {
  static const uint32_t message = platform::RegisterWindowMessage("HV_CONSOLE_CALL");
  return message;
}

bool PostToUiThread(std::function<void()> call) {
  {
    std::scoped_lock lock(g_mutex);
    if (g_calls.size() >= kMaxPendingUiCalls) {
      LogWrite(kLogError, "The console's call queue is full: a call was dropped");
      return false;
    }
    g_calls.push_back(std::move(call));
  }
  // Posted directly (not through PostToMainWindow, which posts nothing while
  // the server stops): a window closing at the stop still gets its calls.
  const platform::WindowHandle window = GetMainWindow();
  if (window != platform::kNoWindow) platform::PostMessage(window, UiCallMessage(), 0, 0);
  return true;
}

size_t RunPendingUiCalls() {
  size_t run = 0;
  for (;;) {
    std::function<void()> call;
    {
      std::scoped_lock lock(g_mutex);
      if (g_calls.empty()) break;
      call = std::move(g_calls.front());
      g_calls.pop_front();
    }
    try {
      call();
    } catch (...) {
      LogWrite(kLogError, "A console call failed");
    }
    ++run;
  }
  return run;
}

}  // namespace console

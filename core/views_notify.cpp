// core/views_notify.cpp - posts view notifications to the main window (or
// to a poster installed in its place).
#include "core/views_notify.h"

#include <atomic>

#include "core/main_window.h"
#include "platform/message_queue.h"

namespace {

std::atomic<ViewsPoster> g_poster{nullptr};

void PostToViews(uint32_t code, intptr_t argument) {
  static const uint32_t message = platform::RegisterWindowMessage("HV_UPDATE_SERVER_VIEWS");
  PostToMainWindow(message, code, argument);
}

}  // namespace

void NotifyViews(uint32_t code, intptr_t argument) {
  ViewsPoster poster = g_poster.load();
  (poster ? poster : PostToViews)(code, argument);
}

void SetViewsPoster(ViewsPoster poster) { g_poster.store(poster); }

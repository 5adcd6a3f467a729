// core/views_notify.cpp - forwards view notifications to the installed
// poster.
#include "core/views_notify.h"

#include <atomic>

namespace {
std::atomic<ViewsPoster> g_poster{nullptr};
}  // namespace

void NotifyViews(uint32_t code, intptr_t argument) {
  if (ViewsPoster poster = g_poster.load()) poster(code, argument);
}

void SetViewsPoster(ViewsPoster poster) { g_poster.store(poster); }

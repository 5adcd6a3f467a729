// core/main_window.cpp - the main window's handle and the checks around it.
#include "core/main_window.h"

#include <atomic>

#include "core/os_version.h"
#include "core/settings.h"
#include "platform/thread.h"

namespace {

std::atomic<platform::WindowHandle> g_mainWindow{platform::kNoWindow};

}  // namespace

void SetMainWindow(platform::WindowHandle window) { g_mainWindow.store(window); }

platform::WindowHandle GetMainWindow() { return g_mainWindow.load(); }

void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (IsServerStopping()) return;
  platform::WindowHandle window = g_mainWindow.load();
  if (window == platform::kNoWindow || !platform::IsWindow(window)) return;
  platform::PostMessage(window, message, wParam, lParam);
}

int IsThreadRunning(const platform::Thread* thread) {
  if (thread == nullptr) return 0;
  return thread->ExitCode() == platform::kStillActive ? 1 : 0;
}

int IsWinNT() {
  // Decision: Linux takes the NT road (service host, account logon): it is
  // a multi-user system with a service manager, like NT and unlike 9x.
  static const int answer = [] {
    OSVersionRecord record{};
    if (!GetOSVersion(record)) return 0;
    const OSVersionSet& v = record.reported;
    if (v.platform == kOsPlatformLinux) return 1;
    return v.platform == kOsPlatformNT && v.major >= 4 ? 1 : 0;
  }();
  return answer;
}

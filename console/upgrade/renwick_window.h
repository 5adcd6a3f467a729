// console/upgrade/renwick_window.h - what the upgrade program hands its
// window module, and the module's entry.
// Contract: the module ("librenwick-window.so", beside the program) is
// loaded only when a window can open; its entry calls `run` once with the
// module's screen on the calling (main) thread and returns its result, or
// kRenwickNoWindow when no window could be opened (run was not called).
// The module uses the program's own models (it links no copy of them).
#pragma once
#include <functional>

namespace console {

class IConsoleUi;

struct RenwickWindowStartup {
  std::function<int(IConsoleUi& ui)> run;
};

using RenwickWindowFunction = int (*)(const RenwickWindowStartup* startup);
inline constexpr const char* kRenwickWindowModuleName = "librenwick-window.so";
inline constexpr const char* kRenwickWindowEntryName = "RenwickWindowRun";
inline constexpr int kRenwickNoWindow = -1;

}  // namespace console

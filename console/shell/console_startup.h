// console/shell/console_startup.h - what the program hands the console's
// renderer module when it opens the window, and the module's entry.
// Contract: the module ("libpelmora-console.so", beside the program) is
// loaded by the program only when a window can open; its entry runs the
// window's event loop on the calling (main) thread until the window closes
// or the thread's queue gets its quit message, and returns 0, or 1 when no
// window could be opened. The module uses the program's own models (it
// links no copy of them); nothing crosses the entry but this record.
#pragma once
#include <functional>

namespace console {

class IServerControl;

struct ConsoleStartup {
  bool remote = false;
  IServerControl* server = nullptr;
  // true once the server's stop marked the window for closing.
  std::function<bool()> closedByService;
  // The program's stop of its engine threads (the post of their quit and
  // the bounded wait), which the server's own window runs while it shows
  // the shutdown notice; null in a Remote console.
  std::function<void()> stopEngines;
};

using ConsoleRunFunction = int (*)(const ConsoleStartup* startup);

class IConsoleUi;

// Dialogs before the console opens (start-up's questions): the module's
// second entry calls `run` once with its screen on the calling thread and
// returns its result, or kNoWindow when no window could open (`run` was
// not called).
struct DialogsStartup {
  std::function<int(IConsoleUi& ui)> run;
};
using DialogsRunFunction = int (*)(const DialogsStartup* startup);
inline constexpr const char* kDialogsEntryName = "CorvaneDialogsRun";
inline constexpr int kNoWindow = -1;
inline constexpr const char* kConsoleModuleName = "libpelmora-console.so";
inline constexpr const char* kConsoleEntryName = "CorvaneConsoleRun";

}  // namespace console

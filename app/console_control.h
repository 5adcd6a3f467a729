// app/console_control.h - the console's window in the program: whether it
// can open (a display and the renderer module beside the program), the
// server control it gets (direct in the server's process; over the local
// control channel in Remote mode), and running it on the main thread.
// Contract: main thread only. The module is loaded once and kept until the
// process ends (its code may still run on the way out).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "console/pages/store_location.h"
#include "console/pages/system_pages.h"
#include "console/server_control.h"
#include "console/shell/console_startup.h"

// The renderer's entry when a window can open: a display (DISPLAY or
// WAYLAND_DISPLAY) and the module beside the program that loads and has its
// entry; null otherwise, with the reason in `why`.
console::ConsoleRunFunction LoadConsoleModule(std::string& why);
// Runs `road` with the store road's questions on the console's screen when
// a window can open (the module's dialogs entry), else with none; its
// result.
bool RunWithStoreQuestions(const std::function<bool(console::IStoreRoadQuestions* questions)>& road);
// The hooks the direct control gets from the program.
console::DirectControlHooks ProgramControlHooks();
// How the console's system page installs and removes the server's service:
// the systemd unit of this program (service_host.h).
console::ServiceInstaller ProgramServiceInstaller();
// The control of a server reached through its control socket (Remote).
std::unique_ptr<console::IServerControl> MakeRemoteServerControl(const std::string& socketPath);

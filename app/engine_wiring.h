// app/engine_wiring.h - joins the engines of the server core to the layers
// that implement their hooks (store, mail protocols, message processing).
// Contract: WireEngines runs once on the main thread before start-up,
// before any engine thread exists.
#pragma once
#include <string>
#include <utility>
#include <vector>

// Installs every hook of every engine.
void WireEngines();
// Each hook the program installs, by name, and whether it is set now.
// Start-up refuses to go on while any is unset (AppHooks::engineHooks).
std::vector<std::pair<std::string, bool>> EngineHookStates();

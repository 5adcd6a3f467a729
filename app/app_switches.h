// app/app_switches.h - the server program's command-line switches.
// Contract: a switch starts after "-" or "/" and is compared, without
// regard to case, with the whole rest of the command line, so a switch word
// is recognised only when nothing follows it. A command line that does not
// start with a switch character is read as if one preceded it.
#pragma once
#include <cstdint>
#include <string>

enum class AppSwitch {
  kNone,
  kRegServer,
  kUnregServer,
  kService,
  kNoService,
  kUpgradeService,
  kEmbedding,
};

// The text after the next switch character ("-" or "/"), or nullptr.
const char* NextSwitch(const char* text);

// The program's arguments (without the program name) joined with blanks.
std::string JoinCommandLine(int argc, const char* const* argv);

// What the program's entry reads: a registration or service switch (run at
// once, then end), and "Remote" (which ends the walk).
struct EntrySwitches {
  AppSwitch action = AppSwitch::kNone;
  bool remote = false;
};
EntrySwitches ParseEntrySwitches(const std::string& commandLine);

// How the program runs: a switch's action then the end, an ordinary
// program, the service (General\AsService = 1), or a Remote monitor (which
// wins over AsService).
enum class RunMode { kSwitch, kProgram, kService, kRemote };
RunMode DecideRunMode(const EntrySwitches& switches, uint32_t asService);

// What start-up's second reading acts on: the entry's five switches and
// "Embedding"; the first one found.
AppSwitch ParseModuleSwitch(const std::string& commandLine);

// The switch word ("RegServer", ...); "" for kNone.
const char* AppSwitchName(AppSwitch value);

// What the program does with its arguments before anything else: run, or
// print the usage or the version and end. Each argument is one switch word
// (after "-", "--" or "/", or bare), compared without regard to case; any
// other argument is an error and names itself in `bad`.
// "ConnectNow" and "RouteNow" ask the running server of the settings file
// to start a delivery cycle or a routing pass at once; each stands alone.
enum class CommandLineUse { kRun, kHelp, kVersion, kBad, kConnectNow, kRouteNow };
CommandLineUse CheckCommandLine(int argc, const char* const* argv, std::string* bad);
// The usage text of the program, lines ending in a newline.
std::string UsageText();

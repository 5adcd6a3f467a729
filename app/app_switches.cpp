// app/app_switches.cpp - walking the switches of a command line.
#include "app/app_switches.h"

#include <cctype>
#include <cstring>

namespace {

struct Word {
  const char* text;
  AppSwitch value;
};
// Matching is on whole words, so the order of the rows does not matter. "Remote" and "Embedding"
// are left out because the two parsers that share this table treat them differently.
constexpr Word kEntryWords[] = {
    {"UpgradeService", AppSwitch::kUpgradeService}, {"Service", AppSwitch::kService},
    {"NoService", AppSwitch::kNoService},           {"UnregServer", AppSwitch::kUnregServer},
    {"RegServer", AppSwitch::kRegServer},
};

// Both strings must end together, so neither "Serv" nor "Services" matches "Service". The parsers
// pass the rest of the whole command line, so a word matches only at its end: with "-x -Service"
// the first rest, "x -Service", fails and the second, "Service", matches.
bool SameWord(const char* rest, const char* word) {
  for (; *rest != '\0' && *word != '\0'; ++rest, ++word) {
    // toupper is undefined for negative values, which a plain char above 127 may have; hence the
    // casts.
    if (std::toupper(static_cast<unsigned char>(*rest)) != std::toupper(static_cast<unsigned char>(*word))) return false;
  }
  return *rest == '\0' && *word == '\0';
}

// Decision: blanks at the very end of the command line are not part of the
// last switch (a shell or a unit file may leave one).
std::string Normalised(const std::string& commandLine) {
  std::string text = commandLine;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  size_t first = text.find_first_not_of(" \t");
  // A bare first word gets a dash so that NextSwitch can find it: "Service" becomes "-Service". A
  // blank line was already trimmed to nothing and stays without a switch.
  if (first != std::string::npos && text[first] != '-' && text[first] != '/') text.insert(first, "-");
  return text;
}

}  // namespace

// Returns a pointer into the caller's buffer, just past the next '-' or '/', or null when none is
// left. The buffer must outlive the walk, so the parsers keep the normalised text in a local.
const char* NextSwitch(const char* text) {
  if (text == nullptr) return nullptr;
  const char* p = std::strpbrk(text, "-/");
  return p == nullptr ? nullptr : p + 1;
}

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

// The first match ends the walk, so a result never has both an action and remote set.
EntrySwitches ParseEntrySwitches(const std::string& commandLine) {
  EntrySwitches result;
  const std::string text = Normalised(commandLine);
  for (const char* rest = NextSwitch(text.c_str()); rest != nullptr; rest = NextSwitch(rest)) {
    for (const Word& w : kEntryWords) {
      if (SameWord(rest, w.text)) {
        result.action = w.value;
        return result;
      }
    }
    if (SameWord(rest, "Remote")) {
      result.remote = true;
      return result;
    }
  }
  return result;
}

// A switch wins over Remote, and Remote over the setting. Only the value 1 means service; 2 gives
// kProgram, as 0 does.
RunMode DecideRunMode(const EntrySwitches& switches, uint32_t asService) {
  if (switches.action != AppSwitch::kNone) return RunMode::kSwitch;
  if (switches.remote) return RunMode::kRemote;
  return asService == 1 ? RunMode::kService : RunMode::kProgram;
}

// Unlike ParseEntrySwitches this knows "Embedding" and passes over "Remote", which gives kNone.
AppSwitch ParseModuleSwitch(const std::string& commandLine) {
  const std::string text = Normalised(commandLine);
  for (const char* rest = NextSwitch(text.c_str()); rest != nullptr; rest = NextSwitch(rest)) {
    for (const Word& w : kEntryWords) {
      if (SameWord(rest, w.text)) return w.value;
    }
    if (SameWord(rest, "Embedding")) return AppSwitch::kEmbedding;
  }
  return AppSwitch::kNone;
}

// Checks each argument by itself, with or without a prefix, and does not say which run switch was
// given. An unknown word gives kBad even after help; `bad` is written only then and may be null.
CommandLineUse CheckCommandLine(int argc, const char* const* argv, std::string* bad) {
  static const char* const kRunWords[] = {"RegServer", "UnregServer", "Service", "NoService",
                                           "UpgradeService", "Embedding", "Remote"};
  CommandLineUse use = CommandLineUse::kRun;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i] != nullptr ? argv[i] : "";
    // The double dash is tested first; otherwise "--help" would keep one dash and be unknown.
    if (word.rfind("--", 0) == 0) {
      word.erase(0, 2);
    } else if (!word.empty() && (word[0] == '-' || word[0] == '/')) {
      word.erase(0, 1);
    }
    bool known = false;
    for (const char* w : kRunWords) known = known || SameWord(word.c_str(), w);
    const bool connectNow = SameWord(word.c_str(), "ConnectNow");
    if (connectNow || SameWord(word.c_str(), "RouteNow")) {
      // These two must stand alone; with any other argument they are themselves reported as the
      // bad word.
      if (argc != 2) {
        if (bad != nullptr) *bad = argv[i] != nullptr ? argv[i] : "";
        return CommandLineUse::kBad;
      }
      return connectNow ? CommandLineUse::kConnectNow : CommandLineUse::kRouteNow;
    }
    if (SameWord(word.c_str(), "help") || SameWord(word.c_str(), "h") || word == "?") {
      use = CommandLineUse::kHelp;
    } else if (SameWord(word.c_str(), "version")) {
      // Help wins over version in either order.
      if (use != CommandLineUse::kHelp) use = CommandLineUse::kVersion;
    } else if (!known) {
      if (bad != nullptr) *bad = argv[i] != nullptr ? argv[i] : "";
      return CommandLineUse::kBad;
    }
  }
  return use;
}

// The words are listed by hand here and in CheckCommandLine; a new switch needs both.
std::string UsageText() {
  return "Usage: pelmora [SWITCH]\n"
         "Runs the Corvane mail server on the settings file named by CORVANE_REGISTRY.\n"
         "Without a switch the server runs in the foreground until SIGTERM or Ctrl-C;\n"
         "with General\\AsService = 1 it runs as the service would. SIGHUP reopens the log file and reads the TLS certificate again.\n"
         "\n"
         "Switches (after -, -- or /, any case):\n"
         "  Remote          attach to the running server: its status, then its log lines\n"
         "  Service         write the systemd unit of this program and set General\\AsService\n"
         "                  (the unit folder is CORVANE_UNIT_DIR, default /etc/systemd/system)\n"
         "  NoService       remove the unit and clear General\\AsService\n"
         "  UpgradeService  replace a unit of the former service name\n"
         "  RegServer       register the server's classes Pelmora and Logging\n"
         "  UnregServer     remove their registration\n"
         "  Embedding       end at once (started for the classes alone)\n"
         "  ConnectNow      ask the running server to deliver what waits now (a delivery cycle)\n"
         "  RouteNow        ask the running server to route its in-box now\n"
         "  help            print this text\n"
         "  version         print the program's version\n";
}

const char* AppSwitchName(AppSwitch value) {
  switch (value) {
    case AppSwitch::kRegServer: return "RegServer";
    case AppSwitch::kUnregServer: return "UnregServer";
    case AppSwitch::kService: return "Service";
    case AppSwitch::kNoService: return "NoService";
    case AppSwitch::kUpgradeService: return "UpgradeService";
    case AppSwitch::kEmbedding: return "Embedding";
    // kNone and values outside the enum end in the empty string, never null.
    case AppSwitch::kNone: break;
  }
  return "";
}

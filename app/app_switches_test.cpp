// Tests of the command-line switches.
#include "app/app_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both readings run over the same line, so each row holds the entry's result and start-up's side
// by side. A word that doesn't match moves the reading on to the next switch character: in "-x
// -Service" the text "x -Service" is no switch, then "Service" is. A trailing blank doesn't spoil
// a match, but a trailing word does.
TEST(AppSwitchesTest, EntryAndModuleReadingsFollowTheTable) {
  struct Case {
    const char* line;
    AppSwitch entry;
    bool remote;
    // Stays kNone for "Remote", which only the entry's reading reports, through its own flag
    // rather than as an action.
    AppSwitch module;
  } cases[] = {
      {"", AppSwitch::kNone, false, AppSwitch::kNone},
      {"/RegServer", AppSwitch::kRegServer, false, AppSwitch::kRegServer},
      {"-regserver", AppSwitch::kRegServer, false, AppSwitch::kRegServer},
      {"RegServer", AppSwitch::kRegServer, false, AppSwitch::kRegServer},
      {"-RegServer extra", AppSwitch::kNone, false, AppSwitch::kNone},  // something follows: not a switch
      {"-RegServer ", AppSwitch::kRegServer, false, AppSwitch::kRegServer},
      {"/UnregServer", AppSwitch::kUnregServer, false, AppSwitch::kUnregServer},
      {"-Service", AppSwitch::kService, false, AppSwitch::kService},
      {"-NOSERVICE", AppSwitch::kNoService, false, AppSwitch::kNoService},
      {"/UpgradeService", AppSwitch::kUpgradeService, false, AppSwitch::kUpgradeService},
      {"-Embedding", AppSwitch::kNone, false, AppSwitch::kEmbedding},  // only start-up's reading knows it
      {"-Automation -Embedding", AppSwitch::kNone, false, AppSwitch::kEmbedding},
      {"-Remote", AppSwitch::kNone, true, AppSwitch::kNone},
      {"remote", AppSwitch::kNone, true, AppSwitch::kNone},
      {"-Remote -Service", AppSwitch::kService, false, AppSwitch::kService},  // "Remote -Service" is no word
      {"-x -Service", AppSwitch::kService, false, AppSwitch::kService},
      {"--Service", AppSwitch::kService, false, AppSwitch::kService},
      {"-Servic", AppSwitch::kNone, false, AppSwitch::kNone},
      {"-Services", AppSwitch::kNone, false, AppSwitch::kNone},
      {"C:/path/Service", AppSwitch::kService, false, AppSwitch::kService},  // the last "/" starts a switch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EntrySwitches got = ParseEntrySwitches(c.line);
    EXPECT_EQ(got.action, c.entry);
    EXPECT_EQ(got.remote, c.remote);
    EXPECT_EQ(ParseModuleSwitch(c.line), c.module);
  }
}

// The entry's reading feeds the decision, so "-Embedding" with AsService 1 still gives kService:
// that reading leaves its action at kNone. Only the value 1 selects the service; 2 gives an
// ordinary program.
TEST(AppSwitchesTest, RunModeFromSwitchesAndAsService) {
  struct Case {
    const char* line;
    uint32_t asService;
    RunMode want;
  } cases[] = {
      {"", 0, RunMode::kProgram},           {"", 1, RunMode::kService},
      {"", 2, RunMode::kProgram},           {"-Remote", 1, RunMode::kRemote},  // Remote wins over AsService
      {"-Remote", 0, RunMode::kRemote},     {"-Service", 1, RunMode::kSwitch},
      {"-NoService", 0, RunMode::kSwitch},  {"-Embedding", 1, RunMode::kService},
  };
  for (const Case& c : cases) {
    // The same line appears with different AsService values, so the trace needs both to tell the
    // rows apart.
    SCOPED_TRACE(std::string(c.line) + " AsService=" + std::to_string(c.asService));
    EXPECT_EQ(DecideRunMode(ParseEntrySwitches(c.line), c.asService), c.want);
  }
}

TEST(AppSwitchesTest, NextSwitchAndJoin) {
  EXPECT_EQ(NextSwitch(nullptr), nullptr);
  EXPECT_EQ(NextSwitch("plain"), nullptr);
  // The result points just past the first switch character of either kind, and a later "-" stays
  // in the text for the next call to find.
  EXPECT_STREQ(NextSwitch("a/b-c"), "b-c");
  const char* argv[] = {"pelmora", "-Remote", "x y"};
  // Blanks inside an argument are not quoted, so "x y" can't be told from two arguments once
  // joined.
  EXPECT_EQ(JoinCommandLine(3, argv), "-Remote x y");
  EXPECT_EQ(JoinCommandLine(1, argv), "");
}

// Arguments are judged one by one here, not as a joined line. Help wins over version even when it
// comes second.
TEST(AppSwitchesTest, CommandLineCheckRunsPrintsOrRefuses) {
  struct Case {
    std::vector<const char*> args;
    CommandLineUse want;
    // The refused argument exactly as typed, dashes included, and empty for every accepted use.
    const char* bad;
  } cases[] = {
      {{}, CommandLineUse::kRun, ""},
      {{"-Remote"}, CommandLineUse::kRun, ""},
      {{"--service"}, CommandLineUse::kRun, ""},
      {{"/RegServer"}, CommandLineUse::kRun, ""},
      {{"Embedding"}, CommandLineUse::kRun, ""},
      {{"--help"}, CommandLineUse::kHelp, ""},
      {{"-h"}, CommandLineUse::kHelp, ""},
      {{"/?"}, CommandLineUse::kHelp, ""},
      {{"--version"}, CommandLineUse::kVersion, ""},
      {{"--version", "--help"}, CommandLineUse::kHelp, ""},
      {{"--bogus"}, CommandLineUse::kBad, "--bogus"},
      {{"-Remote", "extra"}, CommandLineUse::kBad, "extra"},
      {{"-Servic"}, CommandLineUse::kBad, "-Servic"},
      {{"ConnectNow"}, CommandLineUse::kConnectNow, ""},
      {{"--connectnow"}, CommandLineUse::kConnectNow, ""},
      {{"/RouteNow"}, CommandLineUse::kRouteNow, ""},
      {{"RouteNow", "ConnectNow"}, CommandLineUse::kBad, "RouteNow"},
      {{"-Remote", "ConnectNow"}, CommandLineUse::kBad, "ConnectNow"},
      {{"ConnectNo"}, CommandLineUse::kBad, "ConnectNo"},
  };
  for (const Case& c : cases) {
    // The program's name takes the first place, as in a real argument list. No null pointer ends
    // this list, so the count passed along is its only bound.
    std::vector<const char*> argv{"pelmora"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Without arguments there is no second element to read, hence the check on the size.
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    // Fresh for each row, so a name left by a refused row can't show up in the next.
    std::string bad;
    EXPECT_EQ(CheckCommandLine(static_cast<int>(argv.size()), argv.data(), &bad), c.want);
    EXPECT_EQ(bad, c.bad);
  }
  EXPECT_NE(UsageText().find("Usage: pelmora"), std::string::npos);
  EXPECT_NE(UsageText().find("ConnectNow"), std::string::npos);
  EXPECT_NE(UsageText().find("RouteNow"), std::string::npos);
}

}  // namespace

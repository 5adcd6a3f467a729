// Tests of RunProgram: exit codes and output, a program that cannot run,
// the time limit and the stop test killing the whole process group, and
// the output bound.
#include "platform/program_run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>

#include "platform/thread.h"

namespace platform {
namespace {

// True while the process runs: it exists and is not a zombie waiting for
// whoever inherited it to reap it.
bool IsRunning(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ProgramRunTest, GivesTheExitCodeAndBothOutputsVerbatim) {
  // Arguments reach the program as they stand, with no shell in between.
  const ProgramRun run = RunProgram({"sh", "-c", "printf 'out %s\\n' \"$1\"; echo err >&2; exit 3", "x", "a b;c"});
  EXPECT_EQ(run.end, ProgramEnd::kExited);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output, "out a b;c\nerr\n");
}

TEST(ProgramRunTest, ReportsAProgramThatCannotRun) {
  const ProgramRun missing = RunProgram({"no-such-program-here-at-all"});
  EXPECT_EQ(missing.end, ProgramEnd::kNotStarted);
  EXPECT_NE(missing.error.find("no-such-program-here-at-all"), std::string::npos) << missing.error;
  EXPECT_EQ(RunProgram({}).end, ProgramEnd::kNotStarted);
}

TEST(ProgramRunTest, AProgramKilledFromElsewhereIsReportedSo) {
  const ProgramRun run = RunProgram({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(run.end, ProgramEnd::kSignalled);
  EXPECT_EQ(run.signal, SIGKILL);
}

// A hanging program and the child it started are both gone after the time
// limit; the child would otherwise hold the pipe open for ever.
TEST(ProgramRunTest, TheTimeLimitKillsTheProgramAndItsChildren) {
  ProgramRunOptions options;
  options.timeoutMs = 300;
  const uint64_t start = TickCountMs();
  const ProgramRun run = RunProgram({"sh", "-c", "sleep 60 & echo $!; wait"}, options);
  const uint64_t took = TickCountMs() - start;
  EXPECT_EQ(run.end, ProgramEnd::kTimedOut);
  EXPECT_LT(took, 5000u);
  const uint32_t child = static_cast<uint32_t>(std::stoul(run.output));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !IsRunning(child);
    if (!gone) SleepMs(10);
  }
  EXPECT_TRUE(gone) << "the child " << child << " of the killed program still runs";
}

TEST(ProgramRunTest, TheStopTestEndsTheProgram) {
  ProgramRunOptions options;
  int asked = 0;
  options.shouldStop = [&asked] { return ++asked >= 3; };
  const ProgramRun run = RunProgram({"sleep", "60"}, options);
  EXPECT_EQ(run.end, ProgramEnd::kStopped);
}

TEST(ProgramRunTest, OutputBeyondTheBoundIsDroppedWithoutBlocking) {
  ProgramRunOptions options;
  options.maxOutput = 1000;
  const ProgramRun run = RunProgram({"sh", "-c", "head -c 1000000 /dev/zero; exit 0"}, options);
  EXPECT_EQ(run.end, ProgramEnd::kExited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output.size(), 1000u);
}

}  // namespace
}  // namespace platform

// platform/program_run.h - running a helper program to its end within a
// time limit and collecting what it prints (an external virus scanner, a
// version query).
// Contract: RunProgram starts the program directly from an argument vector
// (never through a shell; found on PATH when the name has no "/"), with
// standard input from /dev/null and standard output and error together in
// one pipe, in a process group of its own and with none of the caller's
// other descriptors. It returns when the program has ended, or when the
// time limit passed or the caller's stop test said so: then the whole
// process group is killed (so a program's children go too) and the
// program reaped; no zombie is left. Never throws; callable from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class ProgramEnd {
  kExited,      // ended by itself: exitCode holds its status
  kSignalled,   // ended by a signal it got from elsewhere: signal holds it
  kTimedOut,    // killed after the time limit
  kStopped,     // killed because the stop test said so
  kNotStarted,  // could not be run: error holds why
};

struct ProgramRunOptions {
  uint32_t timeoutMs = 60000;
  // Output beyond this is read and dropped, so a chatty program never
  // blocks on a full pipe.
  std::size_t maxOutput = 64 * 1024;
  // Asked about every 50 ms while the program runs; true ends it.
  std::function<bool()> shouldStop;
};

struct ProgramRun {
  ProgramEnd end = ProgramEnd::kNotStarted;
  int exitCode = -1;
  int signal = 0;
  std::string output;  // standard output and error as they came
  std::string error;   // why it could not be run
};

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramRunOptions& options = {});

// The path of the program as RunProgram would find it (a name with a "/"
// as it stands, else the first match on PATH) when it exists and may be
// run; empty otherwise.
std::string FindProgram(const std::string& name);

}  // namespace platform

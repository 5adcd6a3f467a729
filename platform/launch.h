// platform/launch.h - starting a program for the user (the shell's "open"
// in place of ShellExecute), and the user's number settings from the C
// library's locale data.
// Contract: LaunchProgram runs the program directly from an argument
// vector, never through a shell, found on PATH when the name has no "/",
// in the given working folder (empty: the caller's). It does not wait for
// the program: the program is detached (no zombie is left) and the call
// returns once exec succeeded or failed. Never throws.
#pragma once
#include <string>
#include <vector>

namespace platform {

enum class LaunchResult {
  kStarted,
  kNotFound,      // no such program (or folder)
  kAccessDenied,  // not executable, or the folder is not enterable
  kNoResources,   // fork, pipe or memory failed
  kFailed,        // any other exec failure
};

LaunchResult LaunchProgram(const std::vector<std::string>& argv, const std::string& folder);

// The user's number settings (LC_NUMERIC of the environment: LC_ALL,
// LC_NUMERIC, LANG), as the regional settings give them on Windows. A
// locale that cannot be loaded reads as the C locale.
struct UserNumberFormat {
  std::string decimalSeparator = ".";
  std::string groupSeparator;  // empty: no grouping
  std::string grouping;        // group sizes, one byte each, as localeconv gives them
};
UserNumberFormat ReadUserNumberFormat();

}  // namespace platform

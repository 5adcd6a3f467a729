// platform/version.h - the program's version, taken from the build.
// Contract: the numbers never change while the process runs.
#pragma once
#include <string>

namespace platform {

struct ProgramVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  unsigned build = 0;
};

// The version the build was configured with (CMake project version).
ProgramVersion GetProgramVersion();
// "major.minor.patch".
std::string GetProgramVersionText();

}  // namespace platform

/*
 * Hands out the version constants of the build header, with the build number fixed at 0.
 */
#include "platform/version.h"

#include "build_version.h"

namespace platform {

ProgramVersion GetProgramVersion() {
  return ProgramVersion{CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR, CORVANE_VERSION_PATCH, 0};
}

std::string GetProgramVersionText() { return CORVANE_VERSION_TEXT; }

}  // namespace platform

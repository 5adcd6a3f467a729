/*
 * Checks the major number against the build constant and that the version text joins three numbers
 * with dots.
 */
#include "platform/version.h"

#include <gtest/gtest.h>

#include "build_version.h"

TEST(ProgramVersion, ComesFromTheBuild) {
  platform::ProgramVersion v = platform::GetProgramVersion();
  EXPECT_EQ(v.major, unsigned(CORVANE_VERSION_MAJOR));
  EXPECT_EQ(platform::GetProgramVersionText(),
            std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch));
}

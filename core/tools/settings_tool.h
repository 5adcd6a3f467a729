// core/tools/settings_tool.h - the settings tool's commands, apart from its
// main so that tests run them in-process.
// Contract: RunSettingsTool works on the registry file in use (the
// environment's CORVANE_REGISTRY), writes results to out and complaints to
// err, and returns the exit status: 0 done, 1 no such section or value,
// 2 bad command line, 3 the registry could not be read or written.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int kToolDone = 0;
inline constexpr int kToolNotFound = 1;
inline constexpr int kToolUsage = 2;
inline constexpr int kToolFailed = 3;

int RunSettingsTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

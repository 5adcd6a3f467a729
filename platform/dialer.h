// platform/dialer.h - running the dial-up helper commands (pppd's "pon" and
// "poff" by default) in place of the remote-access service's dial and
// hang-up calls.
// Contract: RunDialCommand runs the program directly (no shell), with the
// extra environment values added to this process's environment and the
// given text on its standard input, and waits for it to end. Its result is
// the exit status (0 to 255), or -1 when the program could not be started
// or was ended by a signal.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

int RunDialCommand(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& environment,
                   const std::string& standardInput);

}  // namespace platform

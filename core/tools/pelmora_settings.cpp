// core/tools/pelmora_settings.cpp - pelmora-settings: reads and changes the
// server's settings file from the command line (see settings_tool.h).
#include <iostream>

#include "core/tools/settings_tool.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunSettingsTool(args, std::cout, std::cerr);
  } catch (...) {
    std::cerr << "pelmora-settings: unexpected failure\n";
    return kToolFailed;
  }
}

// upgrade/testdata/renwick_fixture.cpp - renwick-fixture: makes the upgrade
// tests' stores for the end-to-end runs.
//   renwick-fixture old FOLDER [COUNT]       an older-generation installation
//   renwick-fixture previous FOLDER [COUNT]  a store of the previous layout
// COUNT more messages (default none) make a longer run. The settings file
// is the one CORVANE_REGISTRY names. Exit 0 when made.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "upgrade/testdata/upgrade_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: renwick-fixture old|previous FOLDER [COUNT]\n";
    return 2;
  }
  const int extra = argc == 4 ? std::atoi(argv[3]) : 0;
  const std::string kind = argv[1];
  std::error_code ignored;
  std::filesystem::create_directories(argv[2], ignored);
  std::string error;
  bool ok = false;
  if (kind == "old") {
    ok = MakeOldInstallation(argv[2], error, extra);
  } else if (kind == "previous") {
    ok = MakePreviousLayoutStore(argv[2], error, extra);
  } else {
    std::cerr << "unknown fixture " << kind << "\n";
    return 2;
  }
  if (!ok) std::cerr << "renwick-fixture: " << error << "\n";
  return ok ? 0 : 1;
}

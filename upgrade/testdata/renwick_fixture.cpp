// upgrade/testdata/renwick_fixture.cpp - renwick-fixture: makes the upgrade
// tests' stores for the end-to-end runs.
//   renwick-fixture old FOLDER       an older-generation installation
//   renwick-fixture previous FOLDER  a store of the previous layout
// The settings file is the one CORVANE_REGISTRY names. Exit 0 when made.
#include <filesystem>
#include <iostream>
#include <string>

#include "upgrade/testdata/upgrade_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: renwick-fixture old|previous FOLDER\n";
    return 2;
  }
  const std::string kind = argv[1];
  std::error_code ignored;
  std::filesystem::create_directories(argv[2], ignored);
  std::string error;
  bool ok = false;
  if (kind == "old") {
    ok = MakeOldInstallation(argv[2], error);
  } else if (kind == "previous") {
    ok = MakePreviousLayoutStore(argv[2], error);
  } else {
    std::cerr << "unknown fixture " << kind << "\n";
    return 2;
  }
  if (!ok) std::cerr << "renwick-fixture: " << error << "\n";
  return ok ? 0 : 1;
}

// app/pelmora_main.cpp - the server program Pelmora: reads its switches,
// checks its settings file, wires its engines, then runs the entry.
// Switches: RegServer, UnregServer, Service, NoService, UpgradeService,
// Embedding, Remote (as "-x", "--x", "/x" or "x"), help and version.
#include <iostream>
#include <string>

#include "app/app.h"
#include "app/engine_wiring.h"
#include "core/settings.h"
#include "platform/service_process.h"

int main(int argc, char** argv) {
  // The store holds every message and the enciphered passwords.
  platform::MakeNewFilesPrivate();
  std::string bad;
  switch (CheckCommandLine(argc, argv, &bad)) {
    case CommandLineUse::kHelp:
      std::cout << UsageText();
      return 0;
    case CommandLineUse::kVersion:
      LoadProgramVersion();
      std::cout << "pelmora " << GetProgramVersionText() << "\n";
      return 0;
    case CommandLineUse::kBad:
      std::cerr << "pelmora: unknown switch \"" << bad << "\"\n" << UsageText();
      return 2;
    case CommandLineUse::kRun:
      break;
  }
  // Decision: the server never starts on settings it cannot read (it would
  // listen on every interface and make a store in the current folder); the
  // switches that write the settings themselves may make the file.
  std::string problem;
  if (ParseEntrySwitches(JoinCommandLine(argc, argv)).action == AppSwitch::kNone && !CheckSettingsFile(problem)) {
    std::cerr << "pelmora: " << problem << "\n";
    return 1;
  }
  WireEngines();
  const int code = ServerWinMain(argc, argv);
  // A thread that would not end is left running: end without waiting.
  if (ServerLeftThreadsBehind()) platform::ExitProcessNow(code);
  return code;
}

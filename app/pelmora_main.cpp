// app/pelmora_main.cpp - the server program Pelmora: reads its switches,
// checks its settings file, wires its engines, then runs the entry.
// Switches: RegServer, UnregServer, Service, NoService, UpgradeService,
// Embedding, Remote (as "-x", "--x", "/x" or "x"), help and version.
#include <iostream>
#include <string>

#include "app/app.h"
#include "app/control_client.h"
#include "app/control_server.h"
#include "app/engine_wiring.h"
#include "core/settings.h"
#include "platform/service_process.h"

namespace {

// ConnectNow and RouteNow: the running server of the settings file is
// asked over its control channel; nothing is started here.
int RequestOfRunningServer(CommandLineUse use) {
  std::string problem;
  if (!CheckSettingsFile(problem)) {
    std::cerr << "pelmora: " << problem << "\n";
    return 1;
  }
  const bool connect = use == CommandLineUse::kConnectNow;
  const std::string path = ControlSocketPath();
  std::string error;
  if (CallServerMethod(path, connect ? "ConnectNow" : "RoutePass", error) != 0) {
    std::cerr << "pelmora: no server answers on " << path << " (" << error << ")\n";
    return 1;
  }
  std::cout << (connect ? "The server starts a delivery cycle now\n" : "The server routes its in-box now\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The store holds every message and the enciphered passwords.
  platform::MakeNewFilesPrivate();
  std::string bad;
  const CommandLineUse use = CheckCommandLine(argc, argv, &bad);
  switch (use) {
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
    case CommandLineUse::kConnectNow:
    case CommandLineUse::kRouteNow:
      return RequestOfRunningServer(use);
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
  platform::RaiseOpenFileLimit();
  WireEngines();
  const int code = ServerWinMain(argc, argv);
  // A thread that would not end is left running: end without waiting.
  if (ServerLeftThreadsBehind()) platform::ExitProcessNow(code);
  return code;
}

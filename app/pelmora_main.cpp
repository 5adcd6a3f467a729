// app/pelmora_main.cpp - the server program Pelmora: wires its engines,
// then runs the entry.
// Switches: RegServer, UnregServer, Service, NoService, UpgradeService,
// Embedding, Remote (as "-x", "/x" or "x").
#include "app/app.h"
#include "app/engine_wiring.h"
#include "platform/service_process.h"

int main(int argc, char** argv) {
  WireEngines();
  const int code = ServerWinMain(argc, argv);
  // A thread that would not end is left running: end without waiting.
  if (ServerLeftThreadsBehind()) platform::ExitProcessNow(code);
  return code;
}

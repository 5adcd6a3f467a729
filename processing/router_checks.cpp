// processing/router_checks.cpp - the rules and the scans as router hooks.
#include "processing/router_checks.h"

#include <memory>

#include "processing/mail_router.h"
#include "processing/mail_rule_eval.h"
#include "processing/spam_scan.h"
#include "processing/virus_scan.h"

void InstallRouterChecks(RouterHooks& hooks) {
  hooks.loadRules = LoadRouterRules;
  hooks.spamScanBegin = [](CMessageStore&, CMessageBox& inBox) { return SpamScanBegin(inBox); };
  // One scanner state for the route thread: its settings are read again at
  // the start of each pass.
  auto virusScan = std::make_shared<CVirusScanHook>();
  hooks.virusScanBegin = [virusScan](CMessageStore& store) {
    virusScan->VirusScanBegin();
    virusScan->CheckScanner(store);
  };
  hooks.virusScanEnvelope = [virusScan](CMessageStore& store, CMessageEnvelope& envelope, CMessage& message) {
    return virusScan->VirusScanEnvelope(store, envelope, message);
  };
  hooks.virusScanEnd = [virusScan] { virusScan->VirusScanEnd(); };
}

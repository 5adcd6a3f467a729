// processing/router_checks.h - the router's checks of waiting mail, joined
// to its hooks: the inbound and outbound rule files, the spam scan of new
// mail and the virus-scan hook.
// Contract: called once at start-up (the program's wiring) before the route
// thread runs; the hooks then run on the route thread only.
#pragma once

struct RouterHooks;

// Sets the hooks loadRules, spamScanBegin, virusScanBegin,
// virusScanEnvelope and virusScanEnd.
void InstallRouterChecks(RouterHooks& hooks);

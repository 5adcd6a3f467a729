// automation/com_object.cpp - the module's counts and the failure report of
// the members' catch-all.
#include "automation/com_object.h"

#include <string>

#include "core/server_log.h"

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

}  // namespace

long ModuleObjectCount() { return g_objects.load(); }
long ModuleLockCount() { return g_locks.load(); }
void ModuleObjectAdded() { g_objects.fetch_add(1); }
void ModuleObjectRemoved() { g_objects.fetch_sub(1); }
void ModuleLock(bool lock) {
  if (lock) {
    g_locks.fetch_add(1);
  } else {
    g_locks.fetch_sub(1);
  }
}

HRESULT ReportMemberFailure(const char* member, const std::exception* e) {
  try {
    LogWrite(kLogError, std::string("Automation member ") + member + " failed" +
                               (e != nullptr ? std::string(": ") + e->what() : std::string()));
  } catch (...) {
    // Nothing more can be said when even the log line cannot be made.
  }
  return E_FAIL;
}

// console/server_control.cpp - the server in this process, called directly.
#include "console/server_control.h"

#include "core/connection_manager.h"
#include "core/delivery_scheduler.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "core/server_addresses.h"
#include "processing/backup.h"
#include "processing/mail_router.h"
#include "protocols/dns_cache.h"
#include "protocols/dos_detector.h"

namespace console {

// Passes the console's requests to the server core in the same process, mostly as plain calls
// whose integer results become bool. What the core does not offer comes in through hooks given at
// construction, and an unset hook turns its call into a no-op or a failure answer. The direct
// control's own state is the hooks and a flag telling whether it holds the routing gate, which
// ties holding, releasing, the busy test and the destructor together. The flood calls work on a
// detector passed in, so they can be used without a control object.
void CNoServerControl::Log(int level, const std::string& text) { LogWrite(level, text); }

// Each name is added with a leading space and the first space is cut off at the end: with the last
// two hooks unset the result is "stopServer reloadServices".
std::string MissingDirectControlHooks(const DirectControlHooks& hooks) {
  std::string missing;
  if (!hooks.listenerState) missing += " listenerState";
  if (!hooks.stopServer) missing += " stopServer";
  if (!hooks.reloadServices) missing += " reloadServices";
  return missing.empty() ? missing : missing.substr(1);
}

CDirectServerControl::CDirectServerControl(DirectControlHooks hooks) : m_hooks(std::move(hooks)) {
  // Checks the member, because the parameter has already been moved from.
  const std::string missing = MissingDirectControlHooks(m_hooks);
  if (!missing.empty()) LogWrite(kLogError, "The console's server control lacks its hooks: " + missing);
}

CDirectServerControl::~CDirectServerControl() {
  // The gate belongs to the process, not to this object, so a hold left behind would keep routing
  // stopped.
  if (m_routingHeld) ReleaseRouting();
}

bool CDirectServerControl::ConnectNow() {
  // A request already pending is left as it is and still counts as success.
  if (IsConnectNowIdle()) RequestConnectNow();
  return true;
}

bool CDirectServerControl::IsConnectNowPending() const { return IsConnectNowIdle() == 0; }

bool CDirectServerControl::Interrupt() {
  SetServerStateAndWake(1);
  return true;
}

int CDirectServerControl::InterruptState() const { return GetServerState(); }

void CDirectServerControl::StopServer() {
  if (m_hooks.stopServer) m_hooks.stopServer();
}

bool CDirectServerControl::HoldRouting(uint32_t waitMs) {
  // A repeated hold does not take the gate again, so a single release always ends it.
  if (m_routingHeld) return true;
  m_routingHeld = TryHoldRouteGate(waitMs);
  return m_routingHeld;
}

void CDirectServerControl::ReleaseRouting() {
  // Without a hold of its own this must not touch the gate, which a routing step may have taken.
  if (!m_routingHeld) return;
  ReleaseRouteGate();
  m_routingHeld = false;
}

bool CDirectServerControl::IsRoutingBusy() {
  // The administrator's hold counts as busy too: the in-box is not counted
  // while routing cannot run.
  if (m_routingHeld) return true;
  // The gate is taken only as a test and given back at once, so the answer may be out of date as
  // soon as it is returned.
  if (!TryHoldRouteGate(1)) return true;
  ReleaseRouteGate();
  return false;
}

// The leading :: reaches the core's function; without it the method would call itself. The same
// holds for the other methods here that share a core function's name.
bool CDirectServerControl::ConnectionModuleInit() { return ::ConnectionModuleInit() != 0; }

void CDirectServerControl::RequestRoutePass() { ::RequestRoutePass(); }

IServerControl::FloodState ReadFloodState(CDoSDetector& detector) {
  IServerControl::FloodState state;
  state.threshold = detector.GetConnectionLimit();
  state.exempt = detector.GetExemptRanges();
  for (const auto& [address, record] : detector.GetRecords())
    if (record.reason != 0) state.records.emplace_back(address, record.reason);
  return state;
}

// Callers must always fill in the threshold, since any value other than the current limit is
// applied, even the default 0. The releases come first so that one save covers them and a new
// limit; with neither, nothing is saved.
bool ApplyFloodChange(CDoSDetector& detector, const IServerControl::FloodChange& change) {
  for (uint32_t address : change.release) detector.ReleaseAddress(address, 1);
  bool written = true;
  if (change.threshold != detector.GetConnectionLimit()) {
    detector.SetConnectionLimit(change.threshold);
    written = detector.SaveBlocked() != 0;
  } else if (!change.release.empty()) {
    written = detector.SaveBlocked() != 0;
  }
  // Runs even after a failed save, and can only turn the result to false, never back to true.
  if (change.exemptChanged && detector.SetExemptRanges(change.exempt) == 0) written = false;
  return written;
}

bool CDirectServerControl::GetFloodState(FloodState& state) {
  state = ReadFloodState(GetDoSDetector());
  return true;
}

bool CDirectServerControl::ChangeFlood(const FloodChange& change) { return ApplyFloodChange(GetDoSDetector(), change); }

int CDirectServerControl::GetListenerState(int kind) const {
  return m_hooks.listenerState ? m_hooks.listenerState(kind) : -1;
}

bool CDirectServerControl::IsServerStopping() const { return ::IsServerStopping() != 0; }

bool CDirectServerControl::IsServerPaused() const { return ::IsServerPaused() != 0; }

// Passing the highest handle already seen returns only newer lines: with 5, 6 and 7 in the log, 5
// gives 6 and 7.
std::vector<IServerControl::LogLineCopy> CDirectServerControl::LogLinesAfter(uint32_t after) {
  std::vector<LogLineCopy> out;
  for (const LogLine& line : TheLogControl().Lines()) {
    if (line.handle > after) out.push_back(LogLineCopy{line.handle, line.level, line.text});
  }
  return out;
}

void CDirectServerControl::Log(int level, const std::string& text) { LogWrite(level, text); }

bool CDirectServerControl::ReloadSettings(Reload what) {
  switch (what) {
    case Reload::kLog: LogLoadConfig(); return true;
    case Reload::kSystemSchedule: return SystemScheduleLoad() != 0;
    case Reload::kServerAddresses:
      // The cached primary domain is dropped first, so the address set-up cannot work from the old
      // one.
      ResetPrimaryDomainCache();
      return InitServerAddresses() != 0;
    case Reload::kServices: return m_hooks.reloadServices && m_hooks.reloadServices();
  }
  return false;
}

// Each call empties one of the two caches, so clearing both takes two calls.
bool CDirectServerControl::ClearDnsCache(bool mx) {
  if (mx)
    GetDnsCache().ClearMx();
  else
    GetDnsCache().ClearDns();
  return true;
}

}  // namespace console

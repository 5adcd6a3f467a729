// console/server_control.h - what the console asks of the running server.
// In the server's own process the calls go straight to the server core
// (CDirectServerControl); a console started with "Remote" gets an
// implementation over the server's local control channel from the program
// (app/), whose calls may fail when the server cannot be reached.
// Contract: user-interface thread, except where a member says otherwise.
// No member blocks for long: every wait on the server is bounded. A
// console never changes a running engine's state by rewriting its files.
// New calls are added here, in both implementations and in the fake of the
// tests, never taken away.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CDoSDetector;

namespace console {

// Listener kinds of GetListenerState, with the connection manager's numbers.
inline constexpr int kListenerPop3 = 1;
inline constexpr int kListenerSmtp = 3;
inline constexpr int kListenerPlugin = 4;

class IServerControl {
 public:
  virtual ~IServerControl() = default;
  // false in Remote mode when the server could not be reached (the
  // commands that need it are then disabled).
  virtual bool HasServer() const = 0;
  // Connect now: raises a connect-now request unless one is pending.
  // false when the request could not be passed on.
  virtual bool ConnectNow() = 0;
  // true while a connect-now request of this process is pending.
  virtual bool IsConnectNowPending() const = 0;
  // Interrupt: running sessions, connects and waits break off.
  virtual bool Interrupt() = 0;
  // The interrupt state of this process (0: not interrupted).
  virtual int InterruptState() const = 0;
  // Stops the server (not offered in Remote mode).
  virtual void StopServer() = 0;
  // Holds routing: takes the routing gate, waiting at most waitMs. false
  // when the gate was not free in time or cannot be held from here.
  virtual bool HoldRouting(uint32_t waitMs) = 0;
  virtual void ReleaseRouting() = 0;
  // Any thread: true while the routing gate is taken (a routing step runs,
  // or the administrator holds routing); the test waits at most 1 ms.
  virtual bool IsRoutingBusy() = 0;
  // Reloads the running server's connection module from the settings.
  virtual bool ConnectionModuleInit() = 0;
  // Asks the route thread for a pass at once (a message was put into the
  // in-box).
  virtual void RequestRoutePass() = 0;
  // Any thread: nonzero while the listener of the kind listens; -1 when
  // unknown (no connection manager, Remote mode).
  virtual int GetListenerState(int kind) const = 0;
  virtual bool IsServerStopping() const = 0;
  virtual bool IsServerPaused() const = 0;
  // Any thread: the log lines with handles above `after`, oldest first.
  struct LogLineCopy {
    uint32_t handle = 0;
    int level = 0;
    std::string text;
  };
  virtual std::vector<LogLineCopy> LogLinesAfter(uint32_t after) = 0;
  // Any thread: writes a line to the server's log.
  virtual void Log(int level, const std::string& text) = 0;
  // What a settings page makes the running server read again: the log's
  // settings, the backup schedule "Sys.sch", the primary domain with the
  // server's own addresses, the listening services (listeners of services
  // gone or changed close, new ones open). false when the request could
  // not be passed on.
  enum class Reload { kLog, kSystemSchedule, kServerAddresses, kServices };
  virtual bool ReloadSettings(Reload what) {
    (void)what;
    return false;
  }
  // Empties the running server's address cache (mx: its MX cache) and
  // deletes the cache's file. false when the request could not be passed on.
  virtual bool ClearDnsCache(bool mx) {
    (void)mx;
    return false;
  }

  // The running server's flood detector as the console shows it.
  struct FloodState {
    int32_t threshold = 0;  // connections per address
    std::vector<std::pair<std::string, std::string>> exempt;  // start, end
    // The addresses it holds (network order) with their reason; reason 0
    // is left out.
    std::vector<std::pair<uint32_t, uint32_t>> records;
  };
  // What the console changes, applied in this order: the releases, the
  // threshold (the detector's state is saved when it changed or an address
  // was released), the exempt ranges when exemptChanged.
  struct FloodChange {
    std::vector<uint32_t> release;  // network order
    int32_t threshold = 0;
    bool exemptChanged = false;
    std::vector<std::pair<std::string, std::string>> exempt;
  };
  // false when the server cannot be reached: nothing was read.
  virtual bool GetFloodState(FloodState& state) = 0;
  // false when the server cannot be reached or a list was not written.
  virtual bool ChangeFlood(const FloodChange& change) = 0;
};

// The flood calls over a detector; the direct control and the server's
// end of the control channel both use them.
IServerControl::FloodState ReadFloodState(CDoSDetector& detector);
bool ApplyFloodChange(CDoSDetector& detector, const IServerControl::FloodChange& change);

// What the program supplies to the direct control (what the server core
// cannot see from below the program).
struct DirectControlHooks {
  // The connection manager's listener state by kind; -1 when none runs.
  std::function<int(int kind)> listenerState;
  // The server's stop (the service host's stop road).
  std::function<void()> stopServer;
  // The connection manager opens and closes listeners to match the stored
  // service records; false when none runs.
  std::function<bool()> reloadServices;
};
// The names of the hooks left unset ("" when all are set).
std::string MissingDirectControlHooks(const DirectControlHooks& hooks);

// No server behind the console (a program that runs alone, or a tool whose
// server is another process): every request fails, the log lines go to
// this process's log.
class CNoServerControl : public IServerControl {
 public:
  bool HasServer() const override { return false; }
  bool ConnectNow() override { return false; }
  bool IsConnectNowPending() const override { return false; }
  bool Interrupt() override { return false; }
  int InterruptState() const override { return 0; }
  void StopServer() override {}
  bool HoldRouting(uint32_t) override { return false; }
  void ReleaseRouting() override {}
  bool IsRoutingBusy() override { return false; }
  bool ConnectionModuleInit() override { return false; }
  void RequestRoutePass() override {}
  int GetListenerState(int) const override { return -1; }
  bool IsServerStopping() const override { return false; }
  bool IsServerPaused() const override { return false; }
  std::vector<LogLineCopy> LogLinesAfter(uint32_t) override { return {}; }
  void Log(int level, const std::string& text) override;
  bool GetFloodState(FloodState&) override { return false; }
  bool ChangeFlood(const FloodChange&) override { return false; }
};

// The server in this process.
class CDirectServerControl : public IServerControl {
 public:
  explicit CDirectServerControl(DirectControlHooks hooks);
  ~CDirectServerControl() override;  // releases routing if held
  bool HasServer() const override { return true; }
  bool ConnectNow() override;
  bool IsConnectNowPending() const override;
  bool Interrupt() override;
  int InterruptState() const override;
  void StopServer() override;
  bool HoldRouting(uint32_t waitMs) override;
  void ReleaseRouting() override;
  bool IsRoutingBusy() override;
  bool ConnectionModuleInit() override;
  void RequestRoutePass() override;
  int GetListenerState(int kind) const override;
  bool IsServerStopping() const override;
  bool IsServerPaused() const override;
  std::vector<LogLineCopy> LogLinesAfter(uint32_t after) override;
  void Log(int level, const std::string& text) override;
  bool ReloadSettings(Reload what) override;
  bool ClearDnsCache(bool mx) override;
  bool GetFloodState(FloodState& state) override;
  bool ChangeFlood(const FloodChange& change) override;

 private:
  DirectControlHooks m_hooks;
  std::atomic<bool> m_routingHeld{false};
};

}  // namespace console

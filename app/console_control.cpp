// app/console_control.cpp - loading the console module and the console's
// server controls.
#include "app/console_control.h"

#include <deque>
#include <mutex>

#include "app/app.h"
#include "app/control_client.h"
#include "app/control_server.h"
#include "app/service_host.h"
#include "console/console_context.h"
#include "core/host_utils.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/dynamic_library.h"
#include "platform/module_file.h"

namespace {

// The server of Remote mode, over the control channel. A call that fails
// closes the connection; the next call connects again.
class CRemoteServerControl : public console::IServerControl {
 public:
  explicit CRemoteServerControl(std::string path) : m_path(std::move(path)) { Connect(); }
  bool HasServer() const override { return m_client.IsConnected(); }
  bool ConnectNow() override { return Invoke("ConnectNow"); }
  bool IsConnectNowPending() const override { return false; }
  bool Interrupt() override { return Invoke("Interrupt"); }
  int InterruptState() const override { return 0; }
  void StopServer() override {}  // not offered in Remote mode
  bool HoldRouting(uint32_t) override { return false; }
  void ReleaseRouting() override {}
  bool IsRoutingBusy() override { return false; }
  bool ConnectionModuleInit() override { return Invoke("ConnectionModuleInit"); }
  void RequestRoutePass() override { Invoke("RoutePass"); }
  bool ReloadSettings(Reload what) override {
    switch (what) {
      case Reload::kLog: return Invoke("ReloadLogSettings");
      case Reload::kSystemSchedule: return Invoke("ReloadSystemSchedule");
      case Reload::kServerAddresses: return Invoke("ReloadServerAddresses");
      case Reload::kServices: return Invoke("ReloadServices");
    }
    return false;
  }
  bool ClearDnsCache(bool mx) override { return Invoke(mx ? "ClearMxCache" : "ClearDnsCache"); }
  int GetListenerState(int) const override { return -1; }
  bool IsServerStopping() const override { return ::IsServerStopping() != 0; }
  bool IsServerPaused() const override { return false; }
  // Decision: the channel gives the kept lines without their handles and
  // each new line by its handle; the console numbers the lines in the
  // order they came (the kept ones first, then each new one), so a line
  // is shown once however the server's kept lines turn over.
  std::vector<LogLineCopy> LogLinesAfter(uint32_t after) override {
    std::scoped_lock lock(m_mutex);
    if (Connect()) {
      if (!m_events.IsConnected()) Advise();
      ReadNewLines();
    }
    std::vector<LogLineCopy> lines;
    for (const LogLineCopy& line : m_lines)
      if (line.handle > after) lines.push_back(line);
    return lines;
  }
  void Log(int level, const std::string& text) override {
    std::vector<DispValue> out;
    std::scoped_lock lock(m_mutex);
    if (Connect()) m_client.Call("Logging", "AddLogLine", InvokeKind::kMethod, {int32_t(level), text}, out, kCallWaitMs);
  }
  // The running server's detector, never a table of this process.
  bool GetFloodState(FloodState& state) override {
    std::vector<DispValue> out;
    std::scoped_lock lock(m_mutex);
    return Connect() && m_client.Call("Pelmora", "FloodState", InvokeKind::kMethod, {}, out, kCallWaitMs) == kSOk &&
           FloodStateFromValues(out, state);
  }
  bool ChangeFlood(const FloodChange& change) override {
    std::vector<DispValue> out;
    std::scoped_lock lock(m_mutex);
    return Connect() &&
           m_client.Call("Pelmora", "FloodChange", InvokeKind::kMethod, FloodChangeValues(change), out, kCallWaitMs) ==
               kSOk;
  }

 private:
  bool Connect() {
    if (m_client.IsConnected()) return true;
    std::string error;
    if (!m_client.Connect(m_path, error)) {
      LogWrite(kLogError, "The server cannot be reached: " + error);
      return false;
    }
    return true;
  }
  bool Invoke(const char* member) {
    std::vector<DispValue> out;
    std::scoped_lock lock(m_mutex);
    if (!Connect()) return false;
    return m_client.Call("Pelmora", member, InvokeKind::kMethod, {}, out, kCallWaitMs) >= 0;
  }
  // Requires: lock held. Makes the event connection; the first time, the
  // lines the server keeps are taken too.
  void Advise() {
    std::string error;
    if (!m_events.Connect(m_path, error) || m_events.Advise() != kSOk) {
      m_events.Close();
      return;
    }
    if (m_primed) return;
    m_primed = true;
    std::vector<DispValue> out;
    if (m_client.Call("Logging", "GetLogLines", InvokeKind::kMethod, {}, out, kCallWaitMs) < 0 || out.empty()) return;
    if (const auto* texts = std::get_if<std::vector<std::string>>(&out[0]))
      for (const std::string& text : *texts) Keep(kLogEvent, text);
  }
  // Requires: lock held. Takes the lines announced since the last call
  // (at most kMaxLinesPerCall, so a busy log cannot hold the caller).
  void ReadNewLines() {
    for (int n = 0; n < kMaxLinesPerCall && m_events.IsConnected(); ++n) {
      ControlFrame event;
      if (m_events.ReadEvent(event, 0) != 1) return;  // none waiting, or the channel closed
      if (event.dispId != kDispIdLogLineAdded || event.values.empty()) continue;
      const auto* handle = std::get_if<int32_t>(&event.values[0]);
      if (handle == nullptr) continue;
      std::vector<DispValue> line;
      if (m_client.Call("Logging", "GetLogLine", InvokeKind::kMethod, {*handle}, line, kCallWaitMs) != kSOk ||
          line.size() < 2)
        continue;
      const auto* level = std::get_if<int32_t>(&line[0]);
      const auto* text = std::get_if<std::string>(&line[1]);
      if (text != nullptr) Keep(level != nullptr ? *level : kLogEvent, *text);
    }
  }
  void Keep(int level, const std::string& text) {
    m_lines.push_back(LogLineCopy{++m_numbered, level, text});
    while (m_lines.size() > kKeptLines) m_lines.pop_front();
  }

  static constexpr int kCallWaitMs = 2000;
  static constexpr int kMaxLinesPerCall = 200;
  static constexpr size_t kKeptLines = 1000;
  std::string m_path;
  std::mutex m_mutex;  // one call at a time on the connections
  mutable CControlClient m_client;
  CControlClient m_events;  // the Logging class's new lines
  bool m_primed = false;
  uint32_t m_numbered = 0;
  std::deque<LogLineCopy> m_lines;
};

}  // namespace

namespace {

// The console module, loaded once and kept for the process's life; null
// (with the reason in `why`) when no window can open.
platform::DynamicLibrary* ConsoleModule(std::string& why) {
  static platform::DynamicLibrary module;
  if (!console::HasDisplay()) {
    why = "no display";
    return nullptr;
  }
  std::string path;
  GetProgramPath(path, console::kConsoleModuleName);
  if (!FileExists(path)) {
    why = "the console module " + path + " is not installed";
    return nullptr;
  }
  if (!module.IsLoaded() && !module.Load(path)) {
    why = "the console module cannot be loaded: " + module.LastError();
    return nullptr;
  }
  return &module;
}

}  // namespace

console::ConsoleRunFunction LoadConsoleModule(std::string& why) {
  platform::DynamicLibrary* module = ConsoleModule(why);
  if (module == nullptr) return nullptr;
  auto run = module->Function<console::ConsoleRunFunction>(console::kConsoleEntryName);
  if (run == nullptr) why = "the console module has no entry " + std::string(console::kConsoleEntryName);
  return run;
}

bool RunWithStoreQuestions(const std::function<bool(console::IStoreRoadQuestions* questions)>& road) {
  std::string why;
  platform::DynamicLibrary* module = ConsoleModule(why);
  auto run = module != nullptr ? module->Function<console::DialogsRunFunction>(console::kDialogsEntryName) : nullptr;
  if (run == nullptr) return road(nullptr);
  bool result = false;
  console::DialogsStartup startup;
  startup.run = [&](console::IConsoleUi& ui) {
    console::CStoreRoadScreen screen(ui);
    result = road(&screen);
    return 0;
  };
  if (run(&startup) == console::kNoWindow) return road(nullptr);
  return result;
}

console::DirectControlHooks ProgramControlHooks() {
  console::DirectControlHooks hooks;
  hooks.listenerState = [](int kind) { return AppServiceState(kind); };
  hooks.stopServer = [] { NTServiceStop(); };
  hooks.reloadServices = [] { return AppReloadServices(); };
  return hooks;
}

console::ServiceInstaller ProgramServiceInstaller() {
  console::ServiceInstaller installer;
  installer.install = [](const std::string& name, std::string& reason) {
    return ServiceInstall(name, platform::GetModuleFileName(), &reason) != 0;
  };
  installer.remove = [](const std::string& name, std::string& reason) {
    if (ServiceRemove(name) != 0) return true;
    reason = "the unit " + ServiceUnitPath(name) + " could not be deleted";
    return false;
  };
  installer.exists = [](const std::string& name) { return FileExists(ServiceUnitPath(name)); };
  return installer;
}

std::unique_ptr<console::IServerControl> MakeRemoteServerControl(const std::string& socketPath) {
  return std::make_unique<CRemoteServerControl>(socketPath);
}

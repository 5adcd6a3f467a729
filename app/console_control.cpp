// app/console_control.cpp - loading the console module and the console's
// server controls.
#include "app/console_control.h"

#include <cstdlib>
#include <mutex>

#include "app/app.h"
#include "app/control_client.h"
#include "app/service_host.h"
#include "core/host_utils.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/dynamic_library.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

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
  bool ConnectionModuleInit() override { return false; }
  int GetListenerState(int) const override { return -1; }
  bool IsServerStopping() const override { return ::IsServerStopping() != 0; }
  bool IsServerPaused() const override { return false; }
  std::vector<LogLineCopy> LogLinesAfter(uint32_t after) override {
    std::vector<LogLineCopy> lines;
    std::vector<DispValue> out;
    std::scoped_lock lock(m_mutex);
    if (!Connect() || m_client.Call("Logging", "GetLogLines", InvokeKind::kMethod, {}, out, 2000) < 0 ||
        out.empty())
      return lines;
    const auto* texts = std::get_if<std::vector<std::string>>(&out[0]);
    if (texts == nullptr) return lines;
    // Decision: the channel gives the lines kept, without handles; their
    // running number stands in for the handle.
    for (size_t i = 0; i < texts->size(); ++i) {
      const uint32_t handle = static_cast<uint32_t>(i + 1 + m_dropped);
      if (handle > after) lines.push_back(LogLineCopy{handle, 2, (*texts)[i]});
    }
    return lines;
  }
  void Log(int level, const std::string& text) override {
    std::vector<DispValue> out;
    std::scoped_lock lock(m_mutex);
    if (Connect()) m_client.Call("Logging", "AddLogLine", InvokeKind::kMethod, {int32_t(level), text}, out, 2000);
  }

 private:
  bool Connect() {
    if (m_client.IsConnected()) return true;
    std::string error;
    if (!m_client.Connect(m_path, error)) {
      LogWrite(kLogCritical, "The server cannot be reached: " + error);
      return false;
    }
    return true;
  }
  bool Invoke(const char* member) {
    std::vector<DispValue> out;
    std::scoped_lock lock(m_mutex);
    if (!Connect()) return false;
    return m_client.Call("Pelmora", member, InvokeKind::kMethod, {}, out, 2000) >= 0;
  }
  std::string m_path;
  std::mutex m_mutex;  // one call at a time on the connection
  mutable CControlClient m_client;
  uint32_t m_dropped = 0;
};

}  // namespace

console::ConsoleRunFunction LoadConsoleModule(std::string& why) {
  static platform::DynamicLibrary module;  // kept for the process's life
  if (!HasDisplay()) {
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
  auto run = module.Function<console::ConsoleRunFunction>(console::kConsoleEntryName);
  if (run == nullptr) why = "the console module has no entry " + std::string(console::kConsoleEntryName);
  return run;
}

console::DirectControlHooks ProgramControlHooks() {
  console::DirectControlHooks hooks;
  hooks.listenerState = [](int kind) { return AppServiceState(kind); };
  hooks.stopServer = [] { NTServiceStop(); };
  return hooks;
}

std::unique_ptr<console::IServerControl> MakeRemoteServerControl(const std::string& socketPath) {
  return std::make_unique<CRemoteServerControl>(socketPath);
}

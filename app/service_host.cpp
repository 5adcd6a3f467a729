// app/service_host.cpp - unit files, notifications and the stop road.
#include "app/service_host.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/common/text_conversions.h"
#include "core/main_window.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/local_socket.h"
#include "platform/message_queue.h"
#include "platform/registry.h"

namespace {

std::atomic<uint32_t> g_state{kServiceStopped};
std::atomic<bool> g_stoppedByManager{false};
std::atomic<bool> g_closedByService{false};

void WriteAsService(uint32_t value) {
  RegWriteSetting("General", "AsService", kRegNumber, &value, sizeof value);
}

// Values in a unit file are quoted when they hold blanks or quotes.
std::string UnitQuote(const std::string& text) {
  if (text.find_first_of(" \t\"\\") == std::string::npos && !text.empty()) return text;
  return BackslashQuoted(text);
}

}  // namespace

std::string ServiceUnitFolder() {
  const char* env = std::getenv("CORVANE_UNIT_DIR");
  std::string folder = (env != nullptr && *env != '\0') ? env : kDefaultUnitFolder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string ServiceUnitPath(const std::string& serviceName) { return ServiceUnitFolder() + serviceName + ".service"; }

std::string MakeServiceUnitText(const std::string& programPath, const std::string& registryPath) {
  std::ostringstream out;
  out << "[Unit]\n"
      << "Description=" << kServiceDisplayName << " mail server\n"
      << "After=network.target\n\n"
      << "[Service]\n"
      // Decision: the program tells the manager when it is ready and when it
      // stops; SIGTERM is the stop request and it ends within the wait hint.
      << "Type=notify\n"
      << "NotifyAccess=main\n"
      << "ExecStart=" << UnitQuote(programPath) << "\n";
  // Decision: the working folder is the program's own (where its templates
  // and renwick are); the store is wherever the settings file says.
  const size_t slash = programPath.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    out << "WorkingDirectory=" << UnitQuote(programPath.substr(0, slash)) << "\n";
  }
  if (!registryPath.empty()) out << "Environment=" << UnitQuote("CORVANE_REGISTRY=" + registryPath) << "\n";
  out << "KillSignal=SIGTERM\n"
      << "TimeoutStopSec=" << kStopWaitHintMs / 1000 << "\n"
      // A server that failed (a crash, a start that could not listen) is
      // started again; one stopped by the manager or by SIGTERM is not.
      << "Restart=on-failure\n"
      << "RestartSec=5\n\n"
      << "[Install]\n"
      << "WantedBy=multi-user.target\n";
  return out.str();
}

int ServiceInstall(const std::string& serviceName, const std::string& programPath, std::string* reason) {
  const std::string path = ServiceUnitPath(serviceName);
  // The unit names the settings file by its full path: the service manager
  // starts the program in another folder.
  std::string registry = platform::RegistryFilePath();
  if (!registry.empty() && registry[0] != '/') registry = JoinPath(platform::CurrentFolder(), registry);
  const std::string text = MakeServiceUnitText(programPath, registry);
  const std::string temp = path + ".new";
  std::string failure;
  platform::File file;
  if (!file.Open(temp, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                 platform::FileCreate::CreateAlways) ||
      !file.WriteAt(0, text.data(), static_cast<int64_t>(text.size())) || !file.Flush() || !file.Close()) {
    failure = "Cannot write the service unit " + temp + ": " + file.LastErrorText();
    file.Close();
  } else if (!platform::RenameFile(temp, path)) {
    failure = "Cannot install the service unit " + path + ": " + std::strerror(errno);
  }
  if (!failure.empty()) {
    LogWrite(kLogError, failure);
    if (reason != nullptr) *reason = failure;
    std::remove(temp.c_str());
    return 0;
  }
  WriteAsService(1);
  LogWrite(kLogEvent, "Service " + serviceName + " installed as " + path);
  return 1;
}

int ServiceRemove(const std::string& serviceName) {
  const std::string path = ServiceUnitPath(serviceName);
  if (std::remove(path.c_str()) != 0) {
    std::ifstream probe(path);
    if (probe.good()) {
      LogWrite(kLogError, "Cannot remove the service unit " + path);
      return 0;
    }
  }
  WriteAsService(0);
  LogWrite(kLogEvent, "Service " + serviceName + " removed");
  return 1;
}

bool ServiceNotify(const std::string& text) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return false;
  return platform::SendLocalDatagram(socket, text);
}

void ServiceReportState(uint32_t state, uint32_t waitHintMs) {
  g_state.store(state);
  switch (state) {
    case kServiceRunning: ServiceNotify("READY=1\nSTATUS=Running"); break;
    case kServiceStopPending:
      ServiceNotify("STOPPING=1\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{waitHintMs} * 1000) +
                    "\nSTATUS=Stopping");
      break;
    case kServicePaused: ServiceNotify("STATUS=Paused"); break;
    case kServiceStopped: ServiceNotify("STATUS=Stopped"); break;
    default: break;
  }
}

uint32_t ServiceCurrentState() { return g_state.load(); }

void NTServiceHandler(uint32_t control) {
  switch (control) {
    case kControlStop:
      g_stoppedByManager.store(true);
      ServiceReportState(kServiceStopPending, kStopWaitHintMs);
      NTServiceStop();
      return;
    case kControlPause: ServiceReportState(kServicePaused); return;
    case kControlContinue: ServiceReportState(kServiceRunning); return;
    case kControlInterrogate: ServiceReportState(g_state.load()); return;
    default:
      LogWrite(kLogDetail, "Unrecognised service control " + std::to_string(control));
      ServiceReportState(g_state.load());
      return;
  }
}

int NTServiceStop() {
  RequestServerStop();
  g_closedByService.store(true);
  const platform::WindowHandle window = GetMainWindow();
  if (window != platform::kNoWindow) {
    // PostToMainWindow posts nothing once stopping: post directly.
    platform::PostMessage(window, platform::kMsgClose, 0, 0);
    platform::PostMessage(window, platform::kMsgQuit, 0, 0);
  }
  return 1;
}

void SetStoppedByServiceManager(bool value) { g_stoppedByManager.store(value); }
bool WasStoppedByServiceManager() { return g_stoppedByManager.load(); }
bool IsMainWindowClosedByService() { return g_closedByService.load(); }

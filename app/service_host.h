// app/service_host.h - the server as a service of the system's service
// manager: installing and removing its unit file, reporting its state to
// the manager's notification socket, and turning a stop request into the
// server's orderly shutdown.
// Contract: the unit folder is CORVANE_UNIT_DIR when set, else
// kDefaultUnitFolder. Install writes "<name>.service" and General\AsService
// = 1; remove deletes that file and writes General\AsService = 0. State
// reports are datagrams to NOTIFY_SOCKET and do nothing when it is unset.
#pragma once
#include <cstdint>
#include <string>

// The service's names: the one it runs under, and the former name that
// "UpgradeService" removes.
inline constexpr const char* kServiceName = "zQZCorvane";
inline constexpr const char* kFormerServiceName = "QZCorvane";
inline constexpr const char* kServiceDisplayName = "QZ Corvane";
inline constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";

// Service states, with the service manager's numbers.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServicePaused = 7;
// Control codes.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kStopWaitHintMs = 60000;

// The folder unit files go to, with a trailing "/".
std::string ServiceUnitFolder();
std::string ServiceUnitPath(const std::string& serviceName);
// The unit text that starts the program (an absolute path) on the settings
// file in use.
std::string MakeServiceUnitText(const std::string& programPath, const std::string& registryPath);
// 1 when the unit was written (and AsService set), 0 with the reason logged.
int ServiceInstall(const std::string& serviceName, const std::string& programPath, std::string* reason = nullptr);
// 1 when no unit of that name is left (and AsService cleared), 0 when it
// could not be deleted (logged).
int ServiceRemove(const std::string& serviceName);

// Sends one notification ("READY=1", "STOPPING=1", "STATUS=...") to the
// service manager; false when there is no manager to tell or it failed.
bool ServiceNotify(const std::string& text);
// Records the state and reports it (wait hint in ms for pending states).
void ServiceReportState(uint32_t state, uint32_t waitHintMs = 0);
uint32_t ServiceCurrentState();

// The service's control handler: stop, pause, continue, interrogate.
void NTServiceHandler(uint32_t control);
// Raises the stop flag, marks the main window as closed by the service and
// posts it close and quit; 1.
int NTServiceStop();
// Set by a stop request of the manager and by a switch that ended the
// program: shutdown then shows nothing.
void SetStoppedByServiceManager(bool value);
bool WasStoppedByServiceManager();
// Set when the main window was told to close for real.
bool IsMainWindowClosedByService();

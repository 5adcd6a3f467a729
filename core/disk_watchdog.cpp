// core/disk_watchdog.cpp - free-space passes, pause and resume, the
// postmaster's warning and the repeated log line.
#include "core/disk_watchdog.h"

#include <mutex>

#include "core/host_utils.h"
#include "core/server_log.h"
#include "core/service_providers.h"
#include "core/settings.h"
#include "core/views_notify.h"
#include "platform/string_resources.h"
#include "platform/thread.h"

std::string ServerRefusalReason() {
  if (IsServerPaused()) return kPausedForDiskSpace;
  if (IsServerStopping()) return "the server is stopping";
  if (IsHoldFlagSet()) return "";  // held for a moment (a backup): no more to say
  if (GetServerState() != 0) return "the server is interrupting its connections";
  return "";
}

namespace {

constexpr int kPassMs = 100;
constexpr int kRepeatMs = 60000;
constexpr int kReloadPasses = 50;  // 5 s
constexpr uint32_t kNotifyDiskPause = 360;

std::atomic<uint32_t> g_checkFreeSpace{1};
std::atomic<uint32_t> g_shutDownServices{1};
std::atomic<uint64_t> g_pauseThreshold{512000};
std::atomic<uint32_t> g_warnPostmaster{0};
std::atomic<uint64_t> g_warnThreshold{1536000};

std::mutex g_hookMutex;  // guards g_warningSender, g_meter
DiskWarningSender g_warningSender;
DiskMeterSink g_meter;

uint64_t ReadThreshold(const char* value) { return static_cast<uint64_t>(SettingNumber("General", value)) * 1024; }

void SendWarning(const std::string& volume, uint64_t threshold, uint64_t freeBytes) {
  DiskWarningSender sender;
  {
    std::scoped_lock lock(g_hookMutex);
    sender = g_warningSender;
  }
  if (!sender) {
    LogWrite(kLogError, "Free disk space on " + volume + " is low, but no mail composer is available to warn "
                                                         "the postmaster");
    return;
  }
  if (!sender(volume, threshold / 1024, freeBytes / 1024))
    LogWrite(kLogError, "The low disk space warning to the postmaster could not be sent");
}

void UpdateMeter(uint64_t total, uint64_t freeBytes) {
  DiskMeterSink meter;
  {
    std::scoped_lock lock(g_hookMutex);
    meter = g_meter;
  }
  if (!meter || total == 0) return;  // no console, or nothing to divide by
  int64_t low = 100 - static_cast<int64_t>(g_warnThreshold.load() * 100 / total);
  int64_t p = static_cast<int64_t>(g_pauseThreshold.load() * 100 / total);
  int64_t high = 100 - p - p / 2;
  int64_t used = static_cast<int64_t>((total - std::min(freeBytes, total)) * 100 / total);
  meter(static_cast<int>(low), static_cast<int>(high), static_cast<int>(used));
}

}  // namespace

void LoadDiskSpaceSettings() {
  g_checkFreeSpace = SettingNumber("General", "CheckFreeSpace");
  g_shutDownServices = SettingNumber("General", "ShutDownServices");
  if (g_shutDownServices) g_pauseThreshold = ReadThreshold("ShutServiceAmt");
  const uint32_t warn = SettingNumber("General", "WarnPostmaster");
  if (warn) g_warnThreshold = ReadThreshold("WarnPostmasterAmt");
  // A change of the switch is said once, so the administrator sees that
  // the running server took it.
  if ((g_warnPostmaster.exchange(warn) != 0) != (warn != 0))
    LogWrite(kLogEvent, warn ? "The postmaster is warned when free disk space runs low"
                             : "The postmaster is no longer warned when free disk space runs low");
}

DiskSpaceSettings GetDiskSpaceSettings() {
  DiskSpaceSettings s;
  s.checkFreeSpace = g_checkFreeSpace;
  s.shutDownServices = g_shutDownServices;
  s.pauseThreshold = g_pauseThreshold;
  s.warnPostmaster = g_warnPostmaster;
  s.warnThreshold = g_warnThreshold;
  return s;
}

void SetDiskSpaceSettings(const DiskSpaceSettings& s) {
  g_checkFreeSpace = s.checkFreeSpace;
  g_shutDownServices = s.shutDownServices;
  g_pauseThreshold = s.pauseThreshold;
  g_warnPostmaster = s.warnPostmaster;
  g_warnThreshold = s.warnThreshold;
}

void DiskWatchdogSetWarningSender(DiskWarningSender sender) {
  std::scoped_lock lock(g_hookMutex);
  g_warningSender = std::move(sender);
}

bool DiskWatchdogHasWarningSender() {
  std::scoped_lock lock(g_hookMutex);
  return static_cast<bool>(g_warningSender);
}

void DiskWatchdogSetMeter(DiskMeterSink meter) {
  std::scoped_lock lock(g_hookMutex);
  g_meter = std::move(meter);
}

CDiskWatchdog::CDiskWatchdog(DiskSpaceQuery query, std::string path)
    : m_query(std::move(query)), m_path(std::move(path)) {
  if (!m_query) {
    m_query = [](const std::string& path, uint64_t* total, uint64_t* freeBytes) {
      return GetDiskFreeSpaceForPath(path, *total, *freeBytes) != 0;
    };
  }
}

void CDiskWatchdog::Pass() {
  if (!g_checkFreeSpace) return;
  // Decision: the volume is named by the spool folder itself; there are no
  // drive letters here.
  const std::string& path = m_path.empty() ? GetSpoolDir() : m_path;
  uint64_t total = 0, freeBytes = 0;
  if (!m_query(path, &total, &freeBytes)) return;
  UpdateMeter(total, freeBytes);

  const uint64_t pause = g_pauseThreshold;
  const uint64_t warn = g_warnThreshold;
  if (g_shutDownServices) {
    if (freeBytes < pause && !IsServerPaused()) {
      PauseServer();
      // The plug-ins' sessions open now are told why before their close,
      // as the SMTP and POP3 sessions tell theirs.
      const CServiceProviderList& providers = TheServiceProviders();
      const std::string why = std::string("Server not accepting connections at this time: ") + kPausedForDiskSpace;
      for (int i = 0; i < providers.GetCount(); ++i) {
        if (providers.GetAt(i).m_serverPaused != nullptr) providers.GetAt(i).m_serverPaused(why.c_str());
      }
      LogWrite(kLogError, platform::FormatStringResource(161, {}));
      NotifyViews(kNotifyDiskPause, 0);
    } else if (freeBytes >= pause && IsServerPaused()) {
      ResumeServer();
      LogWrite(kLogEvent, "Free disk space on " + path + " is back: the server resumes");
      NotifyViews(kNotifyDiskPause, 1);
    }
  }
  if (g_warnPostmaster) {
    if (freeBytes < warn && !m_warned) {
      // Sent once per low-space episode, also when sending failed.
      SendWarning(path, warn, freeBytes);
      m_warned = true;
    } else if (freeBytes >= warn) {
      m_warned = false;
    }
  }
  // Decision: the line repeated once a minute below the warning level is
  // part of the warning: with "Warn the postmaster" cleared the
  // administrator asked for no warning, and the log is not filled with an
  // error line a minute (a pause, when space runs shorter still, says so
  // by its own line).
  if (g_warnPostmaster && freeBytes < warn) {
    if (!IsServerPaused() && m_countdownMs <= 0) {
      m_countdownMs = kRepeatMs;
      LogWrite(kLogError, platform::FormatStringResource(151, {std::to_string(freeBytes / 1024)}));
    }
    m_countdownMs -= kPassMs;
  }
}

uint32_t CDiskWatchdog::Run() {
  int passes = 0;
  while (!IsServerStopping()) {
    platform::SleepMs(kPassMs);
    // Decision: the settings are read again every few seconds, so a running
    // server follows a switch changed by any road (a settings tool, a
    // Remote console, an edit of the file) without a restart: cleared
    // WarnPostmaster, the postmaster is warned no more.
    if (++passes % kReloadPasses == 0) LoadDiskSpaceSettings();
    Pass();
  }
  return 1;
}

uint32_t DiskSpaceWatchThread() {
  try {
    LoadDiskSpaceSettings();
    CDiskWatchdog watchdog;
    return watchdog.Run();
  } catch (...) {
    LogWrite(kLogError, "The disk watchdog ended on an unexpected error");
    return 0;
  }
}

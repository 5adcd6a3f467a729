// core/disk_watchdog.h - the disk watchdog: ten times a second it measures
// the free space of the spool folder's volume, pauses the server below one
// threshold and resumes it above, mails the postmaster once per low-space
// episode below a second threshold and logs a line about once a minute.
// Contract: the settings are process-wide atomics (LoadDiskSpaceSettings
// may run on any thread while the watchdog runs). Only the watchdog pauses
// and resumes the server for disk space.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Why a paused server turns clients away, for the refusals that say so
// (only the watchdog pauses the server).
inline constexpr const char* kPausedForDiskSpace = "the disk of the message store is nearly full";
// Why the server turns a new session away now, in words for the client:
// a pause for disk space, a stop, the connections interrupted (the
// console's File > Interrupt connections, until the delivery scheduler's
// next round); "" while it serves.
std::string ServerRefusalReason();

struct DiskSpaceSettings {
  uint32_t checkFreeSpace = 1;
  uint32_t shutDownServices = 1;
  uint64_t pauseThreshold = 512000;  // bytes
  uint32_t warnPostmaster = 0;
  uint64_t warnThreshold = 1536000;  // bytes
};

// Reads "General" CheckFreeSpace, ShutDownServices, ShutServiceAmt (1024-byte
// units, default 1000), WarnPostmaster, WarnPostmasterAmt (default 1500). A
// threshold is recomputed only while its switch is on.
void LoadDiskSpaceSettings();
DiskSpaceSettings GetDiskSpaceSettings();
void SetDiskSpaceSettings(const DiskSpaceSettings& settings);

// The volume query: total and free bytes of the volume holding the path.
using DiskSpaceQuery = std::function<bool(const std::string& path, uint64_t* total, uint64_t* free)>;
// The postmaster's warning (the system-message composer installs it):
// volume, threshold and free space in 1024-byte units; true when sent.
using DiskWarningSender = std::function<bool(const std::string& volume, uint64_t thresholdKb, uint64_t freeKb)>;
// The disk meter of the console: zone bounds and the used percentage.
using DiskMeterSink = std::function<void(int low, int high, int position)>;

// Process-wide hooks; unset: the warning is only logged, no meter is drawn.
void DiskWatchdogSetWarningSender(DiskWarningSender sender);
void DiskWatchdogSetMeter(DiskMeterSink meter);
// true while a warning sender is installed.
bool DiskWatchdogHasWarningSender();

class CDiskWatchdog {
 public:
  // Uses the platform's volume query and the spool folder when not given.
  explicit CDiskWatchdog(DiskSpaceQuery query = {}, std::string path = {});

  // One pass of the watchdog (the loop sleeps 100 ms between passes).
  void Pass();
  // Passes until the server stops; 1.
  uint32_t Run();

  bool HasWarned() const { return m_warned; }
  int Countdown() const { return m_countdownMs; }

 private:
  DiskSpaceQuery m_query;
  std::string m_path;
  bool m_warned = false;
  int m_countdownMs = 0;
};

// The watchdog's thread procedure.
uint32_t DiskSpaceWatchThread();

// processing/backup.h - the two jobs at the end of a routing pass: the
// daily housekeeping (old mail deleted, optionally exported first) and the
// scheduled backup of the store folder ("Sys.sch"), or a hold of the server
// while an outside backup runs.
// Binding: "housekeeping.dat" is an archive stream (little-endian words,
// counted texts): unused word, enabled, age limit in days, export flag,
// export folder, exclusion flag, count, that many box addresses.
// "HouseKeepingDT" is 12 bytes (OLE date, status word 0 = valid),
// "BackupLast" 8 bytes (OLE date), both REG_BINARY in "General".
// Contract: both run on the route thread with the router's store object;
// settings are read afresh at every call. Failures are logged here.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CMessageStore;
class CMessageFolder;
class CSchedule;

struct HousekeepingSettings {
  bool isEnabled = false;
  uint32_t ageLimitDays = 360;
  bool isExporting = false;
  std::string exportFolder;
  std::vector<std::string> excludedBoxes;  // Internet addresses, compared exactly
};

// Reads the settings file; false (defaults left) for a missing or broken
// file.
bool ReadHousekeepingSettings(const std::string& path, HousekeepingSettings& out);
// Writes the file the settings pages write (tools and tests). false on
// failure.
bool WriteHousekeepingSettings(const std::string& path, const HousekeepingSettings& settings);

// Once a day (by "HouseKeepingDT"): every box of every domain not excluded
// loses the envelopes older than the limit. `now` is an OLE date.
void Housekeeping(CMessageStore* store, double now);
// One folder, its subfolders first: envelopes created more than `limitDays`
// before now are deleted; with exporting, the message is written into the
// export folder first, and an envelope whose export could not be written
// stays (a message that is missing or cannot be opened goes all the same).
// Returns the number of envelopes deleted.
int ExportOldMessages(CMessageStore* store, double now, double limitDays, bool isExporting,
                      const std::string& exportFolder, CMessageFolder* folder);

// The process-wide schedule of the backup ("Sys.sch").
CSchedule& GetSystemSchedule();
// Names the system schedule "Sys.sch" and loads it. 1 when loaded.
int SystemScheduleLoad();
// The schedule counts as in use when "Sys.sch" holds at least one slot and
// its enabled flag (the word after the slots) is set.
bool IsSystemScheduleInUse();

// The backup step: 1 when the system schedule is not in use, else 0 (also
// after a backup). `now` is an OLE date.
int RouteBackup(double now);

// What a backup waits with (tests replace it): a sleep of the given
// milliseconds; and the check whether the countdown was closed early.
struct BackupWaitHooks {
  std::function<void(uint32_t ms)> sleep;
  std::function<bool()> isCountdownClosed;
};
void SetBackupWaitHooks(BackupWaitHooks hooks);
// The folder "Backup<n>" under the backup path (trailing separators of the
// path ignored).
std::string BackupTargetFolder(const std::string& backupPath, uint32_t number);

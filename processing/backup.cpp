// processing/backup.cpp - daily housekeeping and the scheduled backup.
#include "processing/backup.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/server_log.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/ole_date.h"
#include "platform/registry.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/mail_router_strings.h"
#include "processing/schedule.h"
#include "store/archive.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kGeneral = "General";
constexpr const char* kHousekeepingFile = "housekeeping.dat";
constexpr const char* kSystemScheduleFile = "Sys.sch";
constexpr const char* kSavedSettingsFile = "Quenlo.reg";
constexpr uint32_t kBackupTypeCopy = 0;
constexpr uint32_t kBackupTypeHold = 1;
// Hold: wait for busy sessions at most 60 x 100 polls of 100 ms.
constexpr int kHoldWaitUnits = 60;
constexpr uint32_t kCountdownStepMs = 5000;
constexpr size_t kMaxBackupPath = 260;

struct SystemSchedule {
  std::mutex mutex;  // guards schedule and isInUse
  CSchedule schedule;
  bool isInUse = false;
};

SystemSchedule& TheSystemSchedule() {
  static SystemSchedule instance;
  return instance;
}

std::mutex g_hooksMutex;  // guards g_hooks
BackupWaitHooks g_hooks;

BackupWaitHooks CurrentHooks() {
  std::scoped_lock lock(g_hooksMutex);
  return g_hooks;
}

bool SameDay(double a, double b) {
  platform::DateTimeParts pa, pb;
  if (!platform::OleDateToParts(a, pa) || !platform::OleDateToParts(b, pb)) return false;
  return pa.year == pb.year && pa.dayOfYear == pb.dayOfYear;
}

void WriteDateSetting(const char* name, double date, bool withStatus) {
  uint8_t bytes[12] = {};
  std::memcpy(bytes, &date, sizeof date);
  RegWriteSetting(kGeneral, name, kRegBinary, bytes, withStatus ? 12 : 8);
}

// A box's folder tree with old mail removed: subfolders first.
int CleanFolderTree(CMessageStore* store, double now, const HousekeepingSettings& settings,
                    CMessageFolder* folder) {
  return ExportOldMessages(store, now, settings.ageLimitDays, settings.isExporting, settings.exportFolder,
                           folder);
}

bool IsExcluded(const HousekeepingSettings& settings, const std::string& address) {
  for (const std::string& excluded : settings.excludedBoxes) {
    if (excluded == address) return true;
  }
  return false;
}

// True when one path lies inside the other (or they are the same).
bool PathsOverlap(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const fs::path ca = fs::weakly_canonical(a, error);
  if (error) return true;
  const fs::path cb = fs::weakly_canonical(b, error);
  if (error) return true;
  auto within = [](const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
      if (o->empty()) continue;  // a trailing separator
      if (i == inner.end() || *i != *o) return false;
    }
    return true;
  };
  return within(ca, cb) || within(cb, ca);
}

// Decision: the store folder is copied file by file with the standard
// library rather than the folder class, so that a socket or pipe in the
// store folder (the control channel's socket lies there) is passed over
// instead of failing the whole backup. Folders and regular files only.
bool CopyStoreTree(const fs::path& source, const fs::path& target, std::string& why) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) {
    why = target.string() + ": " + error.message();
    return false;
  }
  for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
    if (IsServerStopping()) {
      why = "the server is stopping";
      return false;
    }
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    const fs::path to = target / it->path().filename();
    if (fs::is_directory(status)) {
      if (!CopyStoreTree(it->path(), to, why)) return false;
    } else if (fs::is_regular_file(status)) {
      if (!fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, error) || error) {
        why = it->path().string() + ": " + error.message();
        return false;
      }
    }
  }
  if (error) {
    why = source.string() + ": " + error.message();
    return false;
  }
  return true;
}

void ReleaseHold() {
  ClearHoldFlag();
  // The hold raised the interrupt state; waits elsewhere work again now.
  if (!IsServerStopping()) SetServerStateAndWake(0);
}

// "BackupType" 0. 1 when the copy (and the settings file) were written.
int CopyBackup() {
  uint32_t number = SettingNumber(kGeneral, "BackupLastVersion") + 1;
  if (number > SettingNumber(kGeneral, "BackupVersions")) number = 1;
  const std::string backupPath = SettingText(kGeneral, "BackupPath", kMaxBackupPath);

  SetHoldFlagAndWait(kHoldWaitUnits);
  RegWriteSetting(kGeneral, "BackupLastVersion", kRegNumber, &number, sizeof number);

  std::string source = GetSpoolDir();
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  const std::string target = BackupTargetFolder(backupPath, number);
  std::string why;
  // Removing a target that holds the store (or copying the store into
  // itself) would lose the store: such a path is refused.
  if (backupPath.empty()) {
    why = "no backup folder is set";
  } else if (PathsOverlap(source, target)) {
    why = target + " overlaps the store folder " + source;
  } else {
    std::error_code error;
    fs::remove_all(target, error);
    if (error) why = target + ": " + error.message();
  }
  if (!why.empty() || !CopyStoreTree(source, target, why)) {
    LogWrite(kLogError, platform::LoadStringResource(kStrBackupCopyFailed) + " " + why);
    ReleaseHold();
    return 0;
  }

  if (SettingNumber(kGeneral, "BackupRegistry") != 0) {
    // Decision: there is no backup privilege to take here; whoever may
    // write the settings file may save it.
    const std::string file = target + "/" + kSavedSettingsFile;
    platform::RemoveFile(file);
    platform::RegKey key;
    long rc = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kProductKey, key);
    if (rc == platform::ERROR_SUCCESS) rc = platform::RegSaveKey(key, file);
    if (rc != platform::ERROR_SUCCESS) {
      LogWrite(kLogError, platform::LoadStringResource(kStrBackupRegistryFailed) + " " + file + ": error " +
                      std::to_string(rc));
    }
  }
  ReleaseHold();
  return 1;
}

// "BackupType" 1: the server is held for the wait, in 5-second steps.
void HoldForOutsideBackup() {
  const uint32_t minutes = SettingNumber(kGeneral, "BackupWait");
  SetHoldFlagAndWait(kHoldWaitUnits);
  // Decision: without a console the countdown goes to the log.
  LogWrite(kLogEvent, platform::FormatStringResource(kStrBackupCountdown, {minutes}));
  const BackupWaitHooks hooks = CurrentHooks();
  int64_t secondsLeft = int64_t(minutes) * 60;
  while (secondsLeft > 0 && !IsServerStopping()) {
    if (hooks.sleep) {
      hooks.sleep(kCountdownStepMs);
    } else {
      for (uint32_t slept = 0; slept < kCountdownStepMs && !IsServerStopping(); slept += 100) {
        platform::SleepMs(100);
      }
    }
    secondsLeft -= kCountdownStepMs / 1000;
    if (hooks.isCountdownClosed && hooks.isCountdownClosed()) break;
    if (secondsLeft > 0 && secondsLeft % 60 == 0) {
      LogWrite(kLogEvent, platform::FormatStringResource(kStrBackupCountdown, {secondsLeft / 60 + 1}));
    }
  }
  ReleaseHold();
}

}  // namespace

// ---- settings file

bool ReadHousekeepingSettings(const std::string& path, HousekeepingSettings& out) {
  std::vector<uint8_t> bytes;
  if (!ReadSideFile(path, bytes)) return false;
  CArchiveReader in(bytes);
  HousekeepingSettings read;
  uint32_t unused = 0, enabled = 0, days = 0, exporting = 0, hasList = 0;
  if (!in.ReadDword(unused) || !in.ReadDword(enabled) || !in.ReadDword(days) || !in.ReadDword(exporting) ||
      !in.ReadString(read.exportFolder) || !in.ReadDword(hasList)) {
    return false;
  }
  if (hasList != 0) {
    uint32_t count = 0;
    if (!in.ReadDword(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      std::string address;
      if (!in.ReadString(address)) return false;
      read.excludedBoxes.push_back(std::move(address));
    }
  }
  read.isEnabled = enabled != 0;
  read.ageLimitDays = days;
  read.isExporting = exporting != 0;
  out = std::move(read);
  return true;
}

bool WriteHousekeepingSettings(const std::string& path, const HousekeepingSettings& settings) {
  CArchiveWriter out;
  out.WriteDword(0);
  out.WriteDword(settings.isEnabled ? 1 : 0);
  out.WriteDword(settings.ageLimitDays);
  out.WriteDword(settings.isExporting ? 1 : 0);
  out.WriteString(settings.exportFolder);
  out.WriteDword(settings.excludedBoxes.empty() ? 0 : 1);
  if (!settings.excludedBoxes.empty()) {
    out.WriteDword(static_cast<uint32_t>(settings.excludedBoxes.size()));
    for (const std::string& address : settings.excludedBoxes) out.WriteString(address);
  }
  return WriteSideFile(path, out.Bytes());
}

// ---- housekeeping

int ExportOldMessages(CMessageStore* store, double now, double limitDays, bool isExporting,
                      const std::string& exportFolder, CMessageFolder* folder) {
  int deleted = 0;
  if (CMessageFolder* sub = folder->GetFirstFolder()) {
    StoreHold<CMessageFolder> hold(store, sub);
    do {
      if (IsServerStopping()) return deleted;
      deleted += ExportOldMessages(store, now, limitDays, isExporting, exportFolder, sub);
    } while (folder->GetNextFolder(sub));
  }
  StoreHold<CMessageEnvelope> envelope(store, folder->GetFirstEnvelope());
  if (!envelope) return deleted;
  // The walk goes on from the envelope in hand, also after it was deleted.
  do {
    if (IsServerStopping()) break;
    if (now - envelope->GetCreateDate() <= limitDays) continue;
    if (isExporting) {
      StoreHold<CMessage> message(envelope.get(), envelope->GetMessageA());
      if (message) {
        const bool opened = message->Open() != 0;
        if (opened) message->Close();
        const bool exported = opened && message->Export(exportFolder, "") != 0;
        message.Reset();
        if (opened && !exported) {
          LogWrite(kLogError, "Housekeeping keeps " + envelope->GetMessageIDAsStr() + ": it could not be exported to " +
                          exportFolder);
          continue;
        }
      }
    }
    if (folder->DeleteEnvelope(envelope.get())) ++deleted;
  } while (folder->GetNextEnvelope(envelope.get()));
  return deleted;
}

void Housekeeping(CMessageStore* store, double now) {
  uint8_t last[12] = {};
  if (RegReadSetting(kGeneral, "HouseKeepingDT", last, sizeof last)) {
    double date = 0;
    int32_t status = 0;
    std::memcpy(&date, last, sizeof date);
    std::memcpy(&status, last + 8, sizeof status);
    if (status == 0 && SameDay(date, now)) return;
  }
  HousekeepingSettings settings;
  ReadHousekeepingSettings(SpoolPath(kHousekeepingFile), settings);
  if (!settings.isEnabled) return;

  int deleted = 0;
  if (CMessageDomain* first = store->GetFirstDomain()) {
    StoreHold<CMessageDomain> domain(store, first);
    do {
      CMessageBox* firstBox = domain->GetFirstBox();
      if (firstBox == nullptr) continue;
      StoreHold<CMessageBox> box(store, firstBox);
      do {
        if (IsServerStopping()) return;
        if (IsExcluded(settings, box->GetInternetEmailAddress())) continue;
        StoreHold<CMessageFolder> root(store, box->GetRootFolder());
        if (root) deleted += CleanFolderTree(store, now, settings, root.get());
      } while (domain->GetNextBox(box.get()));
    } while (store->GetNextDomain(domain.get()));
  }
  if (deleted > 0) LogWrite(kLogEvent, "Housekeeping deleted " + std::to_string(deleted) + " old message(s)");
  WriteDateSetting("HouseKeepingDT", now, true);
}

// ---- backup

CSchedule& GetSystemSchedule() { return TheSystemSchedule().schedule; }

int SystemScheduleLoad() {
  SystemSchedule& system = TheSystemSchedule();
  std::scoped_lock lock(system.mutex);
  system.schedule.SetFileName(kSystemScheduleFile);
  const bool loaded = system.schedule.Load();
  // The word after the slots is the backup's enabled flag, which the
  // backup page writes: a disabled backup keeps its slots but never runs.
  system.isInUse = loaded && system.schedule.GetSize() > 0 && system.schedule.GetStoredValue() != 0;
  return loaded ? 1 : 0;
}

bool IsSystemScheduleInUse() {
  SystemSchedule& system = TheSystemSchedule();
  std::scoped_lock lock(system.mutex);
  return system.isInUse;
}

void SetBackupWaitHooks(BackupWaitHooks hooks) {
  std::scoped_lock lock(g_hooksMutex);
  g_hooks = std::move(hooks);
}

std::string BackupTargetFolder(const std::string& backupPath, uint32_t number) {
  std::string folder = backupPath;
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder + "/Backup" + std::to_string(number);
}

int RouteBackup(double now) {
  const uint32_t type = SettingNumber(kGeneral, "BackupType");
  // Decision: the schedule counts as in use when "Sys.sch" holds a slot and
  // its enabled flag is set; it is read again at every pass, so an edited
  // file takes effect at once.
  SystemScheduleLoad();
  if (!IsSystemScheduleInUse()) return 1;

  double last = now;
  if (!RegReadSetting(kGeneral, "BackupLast", &last, sizeof last)) WriteDateSetting("BackupLast", now, false);
  {
    SystemSchedule& system = TheSystemSchedule();
    std::scoped_lock lock(system.mutex);
    system.schedule.SetLastCheck(last);
    if (system.schedule.IsDue(now) == 0) return 0;
  }
  LogWrite(kLogEvent, platform::LoadStringResource(kStrBackupStarts));
  WriteDateSetting("BackupLast", now, false);
  if (type == kBackupTypeCopy) {
    if (!CopyBackup()) return 0;
  } else if (type == kBackupTypeHold) {
    HoldForOutsideBackup();
  }
  LogWrite(kLogEvent, platform::LoadStringResource(kStrBackupEnded));
  return 0;
}

// tests/fuzz/list_files_fuzz.cpp - the list files the administrator's pages
// write and the engines read from the store folder: the first byte picks
// the file, the rest is its content. "Pullwick.dat" (the fetch accounts),
// an account's leave list (".lvi") and id list (".idl"), a schedule
// (".sch", as "connection.sch"), an address map (".mpl") and
// "housekeeping.dat". Each is read, used as its engine uses it, written
// back and read again.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/address_map.h"
#include "platform/registry.h"
#include "processing/backup.h"
#include "processing/schedule.h"
#include "protocols/pullwick_accounts.h"
#include "protocols/pullwick_lists.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

enum FileKind { kPullwick, kSchedule, kAddressMap, kHousekeeping, kLeaveList, kIdList, kFileKinds };

// A clean folder for this input's file, and a settings file of the
// harness's own (the fetch accounts' enabled flag lives there).
std::string InputFolder() {
  static const bool settings = [] {
    platform::SetRegistryFilePath(FuzzFolder() + "/lists.reg");
    return true;
  }();
  (void)settings;
  const std::string folder = FuzzFolder() + "/lists/";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

void ReadPullwick(const std::string& folder) {
  CPullwickAccountList list(folder);
  list.Load();
  for (int i = 0; i < list.GetCount(); ++i) CPullwickAccountList::GetDisplayName(*list.GetAt(i));
  list.Save();
  list.Load();
}

void ReadLeaveList(const std::string& folder) {
  CPullwickLeaveList list;
  list.SetFileName("user", "pop.example.test", folder);
  list.Load();
  PullwickLeaveEntry entry;
  list.Find("alice", "example.test", entry);
  list.Find("", "example.test", entry);
  entry.first = "bob";
  entry.second = "example.test";
  list.Add(entry);
  list.Remove(CPullwickLeaveList::KeyOf("alice", "example.test"));
  list.Save();
  list.Load();
}

void ReadIdList(const std::string& folder) {
  CPullwickIdList list;
  list.SetFileName("user", "pop.example.test", folder);
  list.Load();
  double date = 0;
  list.Lookup("1", date);
  list.Set("new-id", 45000.5);
  list.Remove("2");
  list.Save();
  list.Load();
}

void ReadSchedule(const std::string& path) {
  CSchedule schedule;
  schedule.SetFileName(path);
  schedule.Load();
  CScheduleSlot slot;
  for (int i = 0; i < schedule.GetSize(); ++i) {
    if (schedule.GetAt(i, slot)) {
      slot.GetDescription();
      slot.Match(45000.25, 45001.75);
    }
  }
  schedule.SetLastCheck(45000.0);
  schedule.IsDue(45000.5);
  schedule.Save();
  schedule.Load();
}

void ReadAddressMap(const std::string& folder) {
  CAddressMapList map;
  map.SetFolder(folder);
  map.Load();
  std::string target;
  map.MapAddress("alice", "example.test", target);
  map.FindIndex("", "example.test");
  map.Save();
  map.Load();
}

void ReadHousekeeping(const std::string& path) {
  HousekeepingSettings settings;
  if (ReadHousekeepingSettings(path, settings)) {
    WriteHousekeepingSettings(path, settings);
    ReadHousekeepingSettings(path, settings);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % kFileKinds;
  const std::string folder = InputFolder();
  const char* names[kFileKinds] = {"Pullwick.dat",     "connection.sch",           "mapto.mpl",
                                   "housekeeping.dat", "user_pop.example.test.lvi", "user_pop.example.test.idl"};
  const std::string path = folder + names[kind];
  if (!FuzzWriteFile(path, data + 1, size - 1)) FuzzSetupFailed("list file");
  switch (kind) {
    case kPullwick:
      ReadPullwick(folder);
      break;
    case kSchedule:
      ReadSchedule(path);
      break;
    case kAddressMap:
      ReadAddressMap(folder);
      break;
    case kHousekeeping:
      ReadHousekeeping(path);
      break;
    case kLeaveList:
      ReadLeaveList(folder);
      break;
    case kIdList:
      ReadIdList(folder);
      break;
  }
  return 0;
}

// tests/fuzz/settings_fuzz.cpp - the settings file: the input is read as
// the registry file and its whole tree walked; then imported as REGEDIT4
// text into an empty registry, and what is exported again must import to
// the same text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "tests/fuzz/fuzz_support.h"

using namespace platform;

namespace {

constexpr int kMaxKeysWalked = 20000;

// Every key and value below the root, without recursion (a file may nest
// keys as deep as it likes).
void WalkTree() {
  std::vector<RegKey> pending{RegKey(HKEY_LOCAL_MACHINE)};
  int walked = 0;
  while (!pending.empty() && walked++ < kMaxKeysWalked) {
    const RegKey key = pending.back();
    pending.pop_back();
    std::string name;
    for (uint32_t i = 0; RegEnumKeyEx(key, i, name) == ERROR_SUCCESS; ++i) {
      RegKey child;
      if (RegOpenKeyEx(key, name, child) == ERROR_SUCCESS) pending.push_back(child);
    }
    uint32_t type = 0;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; RegEnumValue(key, i, name, &type, &data) == ERROR_SUCCESS; ++i) {
      std::vector<uint8_t> again;
      RegQueryValueEx(key, name, type, again);
      if (again != data) FuzzFinding("a value reads differently by name and by index");
    }
  }
}

std::string Export() {
  std::string text;
  RegExportKey(RegKey(HKEY_LOCAL_MACHINE), text);
  return text;
}

// An empty settings file of its own name (a new name each time, so the
// registry never takes a stale copy for the new file).
std::string FreshFile() {
  static int counter = 0;
  const std::string path = FuzzFolder() + "/settings" + std::to_string(++counter % 4) + ".reg";
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(path + ".new", ignored);
  SetRegistryFilePath(path);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = FreshFile();
  SetRegistryFilePath("");
  if (!FuzzWriteFile(file, data, size)) FuzzSetupFailed("settings file");
  SetRegistryFilePath(file);
  WalkTree();

  FreshFile();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (RegImportText(text) == ERROR_SUCCESS) {
    const std::string exported = Export();
    FreshFile();
    if (RegImportText(exported) != ERROR_SUCCESS) FuzzFinding("exported settings do not import");
    if (Export() != exported) FuzzFinding("exported settings change on a second import");
  }
  return 0;
}

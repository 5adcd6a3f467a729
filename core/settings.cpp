// core/settings.cpp - registry settings, derived folders, the program
// version and the run flags of the server program.
#include "core/settings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/common/settings_catalog.h"
#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "platform/module_file.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "platform/string_resources.h"
#include "platform/version.h"

// The reg type constants of this interface go to the platform registry and are compared with the
// types it returns without any mapping, so both sets must have the same values.
static_assert(kRegString == platform::REG_SZ && kRegExpandString == platform::REG_EXPAND_SZ &&
              kRegBinary == platform::REG_BINARY && kRegNumber == platform::REG_DWORD &&
              kRegMultiString == platform::REG_MULTI_SZ);

namespace {

constexpr unsigned kIdsVersionFormat = 610;
constexpr const char* kAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char* kProgramFile = "pelmora.exe";
constexpr const char* kCurrentFolder = "./";
// Decision: General\SpoolDir is read into 4096 bytes, not 261: folder names
// on this system may be as long as the file system allows.
constexpr uint32_t kSpoolDirBufferSize = 4096;
// With the 100 ms interval below, one unit of SetHoldFlagAndWait's n is 100 polls, or about 10
// seconds.
constexpr int kHoldPollsPerUnit = 100;
constexpr auto kHoldPollInterval = std::chrono::milliseconds(100);

// Run flags. Each has one writer at a time; readers poll.
std::atomic<int> g_serverState{0};
std::atomic<int> g_resolverState{0};
std::atomic<int> g_stopping{0};
std::atomic<int> g_hold{0};
std::atomic<int> g_paused{0};
std::atomic<int> g_schedulerBusy{0};

// A folder read once and then only handed out; mutex guards the filling.
struct FolderCache {
  std::mutex mutex;
  bool isFilled = false;
  std::string folder;
};

// A function-local static is built on first use, under the language's own guard, so the cache is
// ready even when it is asked for during static initialisation or by two threads at once.
FolderCache& SpoolCache() {
  static FolderCache cache;
  return cache;
}

FolderCache& ProgramCache() {
  static FolderCache cache;
  return cache;
}

struct VersionInfo {
  std::mutex mutex;  // guards text
  std::string text;
};

VersionInfo& Version() {
  static VersionInfo info;
  return info;
}

// The section must not be null, since it is appended as a C string; the callers that take a raw
// pointer test it before they come here.
std::string SectionKey(const char* section) { return std::string(kProductKey) + "\\" + section; }

// The bytes of a value, whatever its length; false when missing.
bool ReadSettingBytes(const std::string& section, const std::string& valueName, std::vector<uint8_t>& data) {
  // Settings readers report failure through their result, so an exception, for example from an
  // allocation, counts as a missing value.
  try {
    platform::RegKey key;
    uint32_t type = 0;
    return platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(section.c_str()), key) ==
               platform::ERROR_SUCCESS &&
           platform::RegQueryValueEx(key, valueName, type, data) == platform::ERROR_SUCCESS;
  } catch (...) {
    return false;
  }
}

// The cast to unsigned char is needed because isspace is undefined for negative values, which
// bytes above 127 would be where char is signed.
void TrimRight(std::string& text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
}

void EnsureTrailingSeparator(std::string& folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
}

// Texts handed to a caller's buffer always end in their zero (two for a
// multi-string), even when the stored bytes lack it.
void TerminateText(uint32_t type, std::vector<uint8_t>& data) {
  // A stored "ab" without its zero grows from 2 to 3 bytes, and a multi-string is padded until its
  // last two bytes are zero. Binary and number values pass unchanged.
  if (type == kRegString || type == kRegExpandString) {
    if (data.empty() || data.back() != 0) data.push_back(0);
  } else if (type == kRegMultiString) {
    while (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) data.push_back(0);
  }
}

std::string ReadSpoolFolder() {
  std::vector<char> buffer(kSpoolDirBufferSize, '\0');
  std::string folder = kCurrentFolder;
  // The buffer holds 4095 characters and the zero. A longer value is refused as a whole, not cut,
  // and the current folder stays in use.
  if (RegReadSetting("General", "SpoolDir", buffer.data(), uint32_t(buffer.size())) == 1) {
    folder.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  TrimRight(folder);
  // An empty SpoolDir would otherwise become "/", the root of the file
  // system; it means the same as a missing one.
  if (folder.empty()) folder = kCurrentFolder;
  // Callers append relative names directly to the folder, so it must end in a slash: "/var/spool "
  // is trimmed above and becomes "/var/spool/" here.
  EnsureTrailingSeparator(folder);
  return folder;
}

std::string ReadProgramFolder() {
  std::string defaultValue, folder;
  // The result is ignored on purpose of the code path: it tells only whether the key's default
  // value was read, while the folder comes from "Path" and stays empty when that is missing.
  GetAppPathFromRegistry(kProgramFile, defaultValue, folder);
  TrimRight(folder);
  if (folder.empty()) {
    std::string program = platform::GetModuleFileName();
    size_t slash = program.rfind('/');
    // The slash is kept: "/opt/app/server" gives "/opt/app/". A program name without a slash
    // leaves the folder empty, and the current folder is used.
    if (slash != std::string::npos) folder = program.substr(0, slash + 1);
  }
  if (folder.empty()) folder = kCurrentFolder;
  EnsureTrailingSeparator(folder);
  return folder;
}

// Fills the cache at most once until it is marked unfilled again. The read function runs with the
// cache's mutex held, so it must not ask for the same cached folder; the mutex is not recursive
// and the thread would block on itself.
const std::string& CachedFolder(FolderCache& cache, std::string (*read)()) {
  std::scoped_lock guard(cache.mutex);
  if (!cache.isFilled) {
    try {
      cache.folder = read();
    } catch (...) {
      // A failed read is cached like a good one: the current folder stays in use until the cache
      // is marked unfilled, and later calls do not retry.
      cache.folder = kCurrentFolder;
    }
    cache.isFilled = true;
  }
  return cache.folder;
}

// The registry's version words: two 16-bit numbers each, high half first.
struct VersionWords {
  uint32_t productHigh = 0, productLow = 0, fileHigh = 0, fileLow = 0;
};

VersionWords BuildVersionWords() {
  platform::ProgramVersion v = platform::GetProgramVersion();
  uint32_t high = (v.major & 0xFFFF) << 16 | (v.minor & 0xFFFF);
  uint32_t low = (v.patch & 0xFFFF) << 16 | (v.build & 0xFFFF);
  return VersionWords{high, low, high, low};
}

// Whether this is the first report of its kind about this value.
bool FirstReport(const std::string& what) {
  static std::mutex mutex;
  static std::set<std::string> reported;  // guarded by mutex
  std::scoped_lock lock(mutex);
  // insert reports true only for a text not yet in the set. Callers put "type " or "default " in
  // front of the setting's name, so one setting can be reported once for each kind of problem.
  return reported.insert(what).second;
}

// Logs a value of the wrong type once per process and value.
void ReportWrongType(const char* section, const char* valueName) {
  // A null value name stands for the key's unnamed default value, here and in the other readers
  // and writers that accept null.
  const std::string name = std::string(section) + "\\" + (valueName ? valueName : "");
  if (!FirstReport("type " + name)) return;
  LogWrite(kLogError, "The setting " + name + " in " + platform::RegistryFilePath() +
                             " is a text where a number is expected; its default is used (write it with "
                             "pelmora-settings set ... --dword)");
}

// Logs once per value a read whose default the settings catalogue does not
// list: the program's own fault, never the administrator's.
void ReportMissingDefault(const std::string& section, const std::string& name, const char* used) {
  const std::string value = section + "\\" + name;
  if (!FirstReport("default " + value)) return;
  LogWrite(kLogError, "Internal error: the setting " + value + " is read without a default in the settings "
                      "catalogue; " + used + " is used while it is missing");
}

// The observer of reads; g_observing spares the lock while none is set.
std::atomic<bool> g_observing{false};
std::mutex g_observerMutex;  // guards g_observer
std::function<void(const SettingRead&)> g_observer;

void NoteRead(const SettingRead& read) {
  // The observer is copied under the lock and called after it is released, so it may itself read
  // settings or replace the observer without blocking on this mutex.
  std::function<void(const SettingRead&)> observer;
  {
    std::scoped_lock lock(g_observerMutex);
    observer = g_observer;
  }
  // The observer can be removed between a reader's check of g_observing and this point, so an
  // empty function has to be expected.
  if (observer) observer(read);
}

// A throwing observer must not change the outcome of the read it watches, so its exceptions end
// here.
void NoteReadSafely(const SettingRead& read) {
  try {
    NoteRead(read);
  } catch (...) {
  }
}

// Declared ahead because RegReadSetting uses it before its definition below.
int ReadSettingInto(const char* section, const char* valueName, void* buffer, uint32_t bufferSize);

}  // namespace

void SetSettingReadObserver(std::function<void(const SettingRead&)> observer) {
  std::scoped_lock lock(g_observerMutex);
  g_observer = std::move(observer);
  // The flag is set under the same lock as the function, so the last caller decides both. Readers
  // check it without the lock and may see the old value for a moment; NoteRead's test for an empty
  // function covers that.
  g_observing.store(static_cast<bool>(g_observer), std::memory_order_relaxed);
}

// The buffer is both input and output: on entry it holds the caller's default, and it keeps that
// default whenever the result is 0. When a read is watched, the default is recorded for the
// observer as well.
int RegReadSetting(const char* section, const char* valueName, void* buffer, uint32_t bufferSize) {
  if (!g_observing.load(std::memory_order_relaxed) || section == nullptr || buffer == nullptr)
    return ReadSettingInto(section, valueName, buffer, bufferSize);
  SettingRead read;
  read.section = section;
  read.name = valueName != nullptr ? valueName : "";
  // Size alone decides the kind: a 4-byte buffer is reported as a number, any other size as text.
  // ReadSettingInto uses the same size test.
  read.isNumber = bufferSize == sizeof(uint32_t);
  if (read.isNumber) {
    // The default has to be copied out before the read below, which overwrites the buffer when the
    // value is found.
    std::memcpy(&read.number, buffer, sizeof read.number);
  } else {
    // The length is bounded because the caller's buffer need not contain a zero.
    read.text.assign(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), bufferSize));
  }
  const int result = ReadSettingInto(section, valueName, buffer, bufferSize);
  read.found = result == 1;
  NoteReadSafely(read);
  return result;
}

namespace {

// Copies a value into the buffer and returns 1, or returns 0 and leaves the buffer untouched when
// the key or value is missing, the type is unfit or the data is too long. The observer is not told
// here; that is left to the callers, which know the default in use.
int ReadSettingInto(const char* section, const char* valueName, void* buffer, uint32_t bufferSize) {
  if (section == nullptr || buffer == nullptr) return 0;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(section), key) !=
        platform::ERROR_SUCCESS) {
      return 0;
    }
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (platform::RegQueryValueEx(key, valueName ? valueName : "", type, data) != platform::ERROR_SUCCESS)
      return 0;
    if (bufferSize == sizeof(uint32_t) && (type == kRegString || type == kRegExpandString)) {
      // A number stored as text (a port typed as a string) would be read as
      // its first four characters: the caller's default stays, and the
      // administrator is told once.
      ReportWrongType(section, valueName);
      return 0;
    }
    // Termination comes before the size check so that an added zero counts: a 10-character text
    // stored without its zero needs 11 bytes and is refused by a 10-byte buffer.
    TerminateText(type, data);
    if (data.size() > bufferSize) return 0;  // too long: the caller's default stays
    // Only the stored bytes are written. The rest of the buffer keeps what the caller put there,
    // which is why the readers in this file hand in zero-filled buffers.
    std::copy(data.begin(), data.end(), static_cast<uint8_t*>(buffer));
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

namespace {

// Gives no value both for a missing number and for one stored as text, so the callers fall back to
// a default in either case.
std::optional<uint32_t> ReadNumber(const std::string& section, const char* valueName) {
  uint32_t value = 0;
  if (!ReadSettingInto(section.c_str(), valueName, &value, sizeof value)) return std::nullopt;
  return value;
}

std::optional<std::string> ReadText(const std::string& section, const char* valueName, size_t maxLength) {
  try {
    // One byte more than maxLength makes room for the zero: a limit of 64 accepts a text of 64
    // characters and treats one of 65 as missing instead of cutting it.
    std::string buffer(maxLength + 1, '\0');
    if (!ReadSettingInto(section.c_str(), valueName, buffer.data(), static_cast<uint32_t>(buffer.size()))) {
      return std::nullopt;
    }
    buffer.resize(std::min(std::strlen(buffer.c_str()), maxLength));  // a value without its zero fills it
    return buffer;
  } catch (...) {
    return std::nullopt;
  }
}

// Tells the observer of a read of section\value that found `found`; `read`
// holds the default its reader uses when the value is missing.
void NoteReadOf(SettingRead read, const std::string& section, const char* valueName, bool found,
                bool isOwnDefault) {
  read.section = section;
  read.name = valueName != nullptr ? valueName : "";
  read.found = found;
  read.isOwnDefault = isOwnDefault;
  NoteReadSafely(read);
}

// Numbers and texts reach the observer through these two helpers. isOwnDefault is true when the
// calling code, and not the settings catalogue, decides what a missing value means.
void NoteNumberRead(const std::string& section, const char* valueName, bool found, uint32_t fallback,
                    bool isOwnDefault = false) {
  // Checked before the record is built, so that an unwatched read does not pay for copying the
  // names.
  if (!g_observing.load(std::memory_order_relaxed)) return;
  SettingRead read;
  read.isNumber = true;
  read.number = fallback;
  NoteReadOf(std::move(read), section, valueName, found, isOwnDefault);
}

void NoteTextRead(const std::string& section, const char* valueName, bool found, const std::string& fallback,
                  bool isOwnDefault = false) {
  if (!g_observing.load(std::memory_order_relaxed)) return;
  SettingRead read;
  read.text = fallback;
  NoteReadOf(std::move(read), section, valueName, found, isOwnDefault);
}

// Turns a raw read into the final text: the stored value if there is one, then the catalogue's
// default, then an empty text. Only the last case is logged as an internal error.
std::string TextOrDefault(const std::string& section, const char* valueName, std::optional<std::string> value) {
  if (value && !g_observing.load(std::memory_order_relaxed)) return std::move(*value);
  // While an observer is set, the default is looked up even for a value that was found, because
  // the observer is told the default of each read; the stored value is still what is returned.
  std::optional<std::string> fallback = SettingTextDefault(section, valueName != nullptr ? valueName : "");
  if (!value && !fallback) ReportMissingDefault(section, valueName != nullptr ? valueName : "", "\"\"");
  NoteTextRead(section, valueName, value.has_value(), fallback.value_or(std::string()));
  if (value) return std::move(*value);
  return std::move(fallback).value_or(std::string());
}

}  // namespace

// For callers that must tell a missing value from a stored one. The catalogue is not consulted and
// a missing default is not logged; the observer gets 0 marked as the caller's own default.
std::optional<uint32_t> FindSettingNumber(const std::string& section, const char* valueName) {
  std::optional<uint32_t> value = ReadNumber(section, valueName);
  NoteNumberRead(section, valueName, value.has_value(), 0, true);
  return value;
}

// A text longer than maxLength gives no value, just like a missing one. A caller that stops on a
// missing value, as the loading of service providers does for "Name", therefore stops on an
// overlong one too.
std::optional<std::string> FindSettingText(const std::string& section, const char* valueName, size_t maxLength) {
  std::optional<std::string> value = ReadText(section, valueName, maxLength);
  NoteTextRead(section, valueName, value.has_value(), std::string(), true);
  return value;
}

// Does not tell its caller whether the value was stored: a missing number, or one stored as text,
// becomes the catalogue's default, and 0 with a log entry when the catalogue has none.
uint32_t SettingNumber(const std::string& section, const char* valueName) {
  const std::optional<uint32_t> value = ReadNumber(section, valueName);
  // The table is looked through only for a value missing or a read watched.
  if (value && !g_observing.load(std::memory_order_relaxed)) return *value;
  const std::optional<uint32_t> fallback = SettingNumberDefault(section, valueName != nullptr ? valueName : "");
  if (!value && !fallback) ReportMissingDefault(section, valueName != nullptr ? valueName : "", "0");
  NoteNumberRead(section, valueName, value.has_value(), fallback.value_or(0));
  return value.value_or(fallback.value_or(0));
}

// Accepts an address either as dotted text or as four raw bytes. It reads the registry directly
// because ReadNumber refuses text. Stored data that is no address gives address 0, isAddress false
// and a description in stored, so the caller can tell bad input from a missing value.
AddressSetting SettingAddress(const std::string& section, const char* valueName) {
  AddressSetting result;
  const std::string name = valueName != nullptr ? valueName : "";
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool found = false;
  try {
    platform::RegKey key;
    found = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(section.c_str()), key) ==
                platform::ERROR_SUCCESS &&
            platform::RegQueryValueEx(key, name, type, data) == platform::ERROR_SUCCESS;
  } catch (...) {
    found = false;
  }
  const std::optional<uint32_t> fallback = SettingNumberDefault(section, name);
  // found means only that a value exists; the observer is told true even when the text turns out
  // not to be an address.
  NoteNumberRead(section, valueName, found, fallback.value_or(0));
  if (!found) {
    result.address = fallback.value_or(0);
  } else if (type == kRegString || type == kRegExpandString) {
    // The text with its one terminating zero; a zero before its end is
    // part of what is refused.
    std::string text(data.begin(), data.end());
    if (!text.empty() && text.back() == '\0') text.pop_back();
    result.isAddress = platform::ParseDottedAddress(text, &result.address);
    if (!result.isAddress) result.stored = text;
  } else if (data.size() == sizeof result.address) {
    // Four bytes of any non-text type are taken in memory order, the same way SetNumber stores a
    // number.
    std::memcpy(&result.address, data.data(), sizeof result.address);
  } else {
    result.isAddress = false;
    // Data of another size cannot be shown as text, so its length is given instead: three bytes
    // appear as "(3 bytes)".
    result.stored = "(" + std::to_string(data.size()) + " bytes)";
  }
  // Clears whatever the parser may have left behind, so a refused value never carries a partial
  // address.
  if (!result.isAddress) result.address = 0;
  return result;
}

std::string SettingText(const std::string& section, const char* valueName, size_t maxLength) {
  return TextOrDefault(section, valueName, ReadText(section, valueName, maxLength));
}

// Unlike the overload with maxLength, this one has no length limit, because ReadSettingText sizes
// its data by the stored value. Defaults and the observer are handled in the same way.
std::string SettingText(const std::string& section, const char* valueName) {
  std::optional<std::string> value;
  std::string text;
  if (ReadSettingText(section, valueName != nullptr ? valueName : "", text) == 1) value = std::move(text);
  return TextOrDefault(section, valueName, std::move(value));
}

// Returns the text up to its first zero, whatever its stored type. On failure out is left
// unchanged, and neither the catalogue nor the observer is involved.
int ReadSettingText(const std::string& section, const std::string& valueName, std::string& out) {
  std::vector<uint8_t> data;
  if (!ReadSettingBytes(section, valueName, data)) return 0;
  std::string text(data.begin(), data.end());
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  out = std::move(text);
  return 1;
}

int ReadSettingNumber(const std::string& section, const std::string& valueName, uint32_t& out) {
  std::vector<uint8_t> data;
  if (!ReadSettingBytes(section, valueName, data) || data.size() != 4) return 0;
  // The bytes are joined with the lowest first, whatever the machine's own order: 8F 00 00 00
  // gives 143.
  out = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  return 1;
}

// Creates the section's key when needed and returns 1 on success. Null data is accepted only
// together with size 0. For text, size must include the terminating zero if that is to be stored,
// as ChangeSpoolDir does with size() + 1.
int RegWriteSetting(const char* section, const char* valueName, uint32_t regType, const void* data,
                    uint32_t size) {
  if (section == nullptr || (data == nullptr && size != 0)) return 0;
  try {
    platform::RegKey key;
    std::string path = SectionKey(section);
    long result = platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, path, key);
    if (result == platform::ERROR_SUCCESS) {
      result = platform::RegSetValueEx(key, valueName ? valueName : "", regType, data, size);
    }
    if (result != platform::ERROR_SUCCESS) {
      LogWrite(kLogError, "Cannot write setting " + path + "\\" + (valueName ? valueName : "") + " in " +
                                 platform::RegistryFilePath() + ": error " + std::to_string(result));
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// Takes a path below the machine root, not a section name, and returns an error code where 0 means
// success. A key that does not exist counts as success, since the wanted state is already reached.
int RegDeleteKeyTree(const char* keyPath) {
  if (keyPath == nullptr) return int(platform::ERROR_INVALID_PARAMETER);
  try {
    long result = platform::RegDeleteKeyTree(platform::HKEY_LOCAL_MACHINE, keyPath);
    if (result == platform::ERROR_FILE_NOT_FOUND) return 0;
    if (result != platform::ERROR_SUCCESS) {
      LogWrite(kLogError, std::string("Cannot remove registry key ") + keyPath + " in " +
                                 platform::RegistryFilePath() + ": error " + std::to_string(result));
    }
    return int(result);
  } catch (...) {
    return int(platform::ERROR_WRITE_FAULT);
  }
}

// Only queues a step. Nothing reaches the registry before Apply, and steps are passed on in the
// order they were added, so a section to be rebuilt is removed first and then filled.
void CSettingChanges::RemoveSection(const std::string& section) {
  m_steps.push_back({true, section, {}, 0, {}});
}

void CSettingChanges::SetNumber(const std::string& section, const char* name, uint32_t value) {
  std::vector<uint8_t> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  m_steps.push_back({false, section, name, kRegNumber, std::move(data)});
}

void CSettingChanges::SetText(const std::string& section, const char* name, const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  // The terminating zero is part of the stored text: "ab" becomes three bytes.
  data.push_back(0);
  m_steps.push_back({false, section, name, kRegString, std::move(data)});
}

// Hands the whole batch to the registry in one call, so that related settings change together;
// writing the steps one by one could leave a section half rebuilt after an error. The steps are
// kept, so a failed Apply can be repeated.
int CSettingChanges::Apply() const {
  try {
    std::vector<platform::RegChange> changes;
    changes.reserve(m_steps.size());
    for (const Step& step : m_steps) {
      changes.push_back({step.removeSection, SectionKey(step.section.c_str()), step.name, step.type, step.data});
    }
    const long result = platform::RegApplyChanges(platform::HKEY_LOCAL_MACHINE, changes);
    if (result == platform::ERROR_SUCCESS) return 1;
    LogWrite(kLogError, "Cannot write " + std::to_string(m_steps.size()) + " setting changes in " +
                            platform::RegistryFilePath() + ": error " + std::to_string(result) +
                            "; none was made");
  } catch (...) {
    LogWrite(kLogError, "Cannot write setting changes: internal error; none was made");
  }
  return 0;
}

int RegDeleteSettingKey(const char* section) {
  if (section == nullptr) return 0;
  try {
    // Turns the error code, where 0 is success, into this interface's 1 for success. Deleting a
    // section that does not exist therefore returns 1.
    return RegDeleteKeyTree(SectionKey(section).c_str()) == 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Unlike RegDeleteSettingKey, this returns 0 when the section's key does not exist.
int RegDeleteSettingValue(const char* section, const char* valueName) {
  if (section == nullptr) return 0;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, SectionKey(section), key) !=
        platform::ERROR_SUCCESS) {
      return 0;
    }
    return platform::RegDeleteValue(key, valueName ? valueName : "") == platform::ERROR_SUCCESS ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int GetAppPathFromRegistry(const char* programFile, std::string& defaultValue, std::string& path) {
  // Cleared first so that a failure never leaves an old folder in path. defaultValue is not
  // cleared and keeps its content when it cannot be read.
  path.clear();
  if (programFile == nullptr) return 0;
  try {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, std::string(kAppPathsKey) + programFile, key) !=
        platform::ERROR_SUCCESS) {
      return 0;
    }
    auto readText = [&](const char* name, std::string& out) {
      uint32_t type = 0;
      std::vector<uint8_t> data;
      if (platform::RegQueryValueEx(key, name, type, data) != platform::ERROR_SUCCESS) return false;
      out.assign(data.begin(), std::find(data.begin(), data.end(), uint8_t(0)));
      return true;
    };
    // A missing "Path" is not an error here: path just stays empty, and the result depends on the
    // default value alone.
    readText("Path", path);
    return readText("", defaultValue) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

std::string GetInstanceName() {
  std::string name = SettingText("General", "InstanceName", 64);
  TrimText(name);
  return name;
}

// Allows 1 to 32 letters, digits, '-', '_' and '.', with no dot in front. "mail-1.a" passes; ".",
// ".." and a name with a slash do not, so a valid name used as a file name stays a single path
// component.
bool IsValidInstanceName(const std::string& name) {
  if (name.empty() || name.size() > 32 || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (std::isalnum(c) == 0 && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

const std::string& GetSpoolDir() { return CachedFolder(SpoolCache(), ReadSpoolFolder); }

// Asks the registry each time instead of the cache, because the cached folder is "./" both when
// SpoolDir is missing and when it is set to that. A value of blanks counts as not set.
bool IsSpoolDirSet() {
  std::vector<char> buffer(kSpoolDirBufferSize, '\0');
  if (RegReadSetting("General", "SpoolDir", buffer.data(), uint32_t(buffer.size())) != 1) return false;
  std::string folder(buffer.data(), strnlen(buffer.data(), buffer.size()));
  TrimRight(folder);
  return !folder.empty();
}

// relativeName is appended as it stands, since the folder already ends in a slash; a leading slash
// in it would be doubled. Null gives the folder alone.
void GetSpoolPath(std::string& out, const char* relativeName) {
  out = GetSpoolDir();
  if (relativeName != nullptr) out += relativeName;
}

std::string SpoolPath(const char* relativeName) {
  std::string out;
  GetSpoolPath(out, relativeName);
  return out;
}

void GetProgramPath(std::string& out, const char* relativeName) {
  out = CachedFolder(ProgramCache(), ReadProgramFolder);
  if (relativeName != nullptr) out += relativeName;
}

bool ChangeSpoolDir(const std::string& folder) {
  // The registry is written first, and a failed write leaves the cache as it is, so the running
  // server keeps its present folder.
  if (RegWriteSetting("General", "SpoolDir", kRegString, folder.c_str(), static_cast<uint32_t>(folder.size() + 1)) != 1)
    return false;
  FolderCache& cache = SpoolCache();
  std::scoped_lock guard(cache.mutex);
  cache.isFilled = false;  // read again, with its separator, on the next use
  return true;
}

void ResetFolderCachesForTest() {
  // The two caches are locked one after the other, never together, so no lock order arises between
  // them.
  for (FolderCache* cache : {&SpoolCache(), &ProgramCache()}) {
    std::scoped_lock guard(cache->mutex);
    cache->isFilled = false;
    cache->folder.clear();
  }
}

// Adds the slash only where it is missing: "a" and "a/" both give "a/b" for the name "b". An empty
// folder gives "/b".
std::string JoinPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  EnsureTrailingSeparator(path);
  return path + name;
}

// Compares without regard to case and returns 1 when text begins with prefix: "gen" matches
// "General", but "General" does not match "gen" because the text ends first. A null or empty
// prefix matches everything, and a null text counts as empty.
int StartsWithNoCase(const char* prefix, const char* text) {
  if (prefix == nullptr) return 1;
  if (text == nullptr) text = "";
  for (; *prefix != '\0'; ++prefix, ++text) {
    if (*text == '\0') return 0;
    if (std::toupper(static_cast<unsigned char>(*prefix)) !=
        std::toupper(static_cast<unsigned char>(*text))) {
      return 0;
    }
  }
  return 1;
}

// Must run before GetProgramVersionText is used, which returns an empty text until then. The text
// is formatted before the lock is taken, so the lock covers only the move.
void LoadProgramVersion() {
  std::string text = FormatVersionString();
  VersionInfo& info = Version();
  std::scoped_lock guard(info.mutex);
  info.text = std::move(text);
}

// Splits the packed words again and passes eight numbers, the four of the product version and then
// the four of the file version; their order has to match the placeholders of the string resource.
std::string FormatVersionString() {
  VersionWords w = BuildVersionWords();
  return platform::FormatStringResource(
      kIdsVersionFormat,
      {w.productHigh >> 16, w.productHigh & 0xFFFF, w.productLow >> 16, w.productLow & 0xFFFF,
       w.fileHigh >> 16, w.fileHigh & 0xFFFF, w.fileLow >> 16, w.fileLow & 0xFFFF});
}

const std::string& GetProgramVersionText() {
  VersionInfo& info = Version();
  std::scoped_lock guard(info.mutex);
  return info.text;
}

// Relaxed loads are enough for flags that are polled one at a time. They give no order between
// flags, so seeing one change does not prove that another is visible yet.
int GetServerState() { return g_serverState.load(std::memory_order_relaxed); }
int GetResolverServerState() { return g_resolverState.load(std::memory_order_relaxed); }
int IsServerStopping() { return g_stopping.load(std::memory_order_relaxed); }
int IsHoldFlagSet() { return g_hold.load(std::memory_order_relaxed); }
int IsServerPaused() { return g_paused.load(std::memory_order_relaxed); }

// Sets both states to the same value: 1 interrupts, 0 lets work go on. Nothing is signalled here;
// the pollers notice the change at their next look.
void SetServerStateAndWake(int value) {
  g_serverState.store(value, std::memory_order_relaxed);
  g_resolverState.store(value, std::memory_order_relaxed);
}

// The stop flag is separate from the server state because ResumeServer lowers the state again, but
// only while no stop has been requested.
void RequestServerStop() {
  SetServerStateAndWake(1);
  g_stopping.store(1, std::memory_order_relaxed);
  std::this_thread::yield();
}

// Raises the hold and the interrupt state, then waits until the scheduler is idle or the time is
// up: n = 2 allows 200 polls, about 20 seconds. The result is 1 in both cases, so it does not tell
// whether the scheduler finished. The hold stays set until ClearHoldFlag or ResumeServer.
int SetHoldFlagAndWait(int n) {
  g_hold.store(1, std::memory_order_relaxed);
  SetServerStateAndWake(1);
  for (int polls = std::max(n, 0) * kHoldPollsPerUnit; polls > 0; --polls) {
    if (g_schedulerBusy.load(std::memory_order_relaxed) == 0) break;
    std::this_thread::sleep_for(kHoldPollInterval);
  }
  return 1;
}

// Lowers only the hold; the server state raised by SetHoldFlagAndWait stays as it is.
void ClearHoldFlag() { g_hold.store(0, std::memory_order_relaxed); }

void PauseServer() {
  // With 0 the loop makes no poll, so pausing returns at once and the scheduler may still be busy.
  SetHoldFlagAndWait(0);
  g_paused.store(1, std::memory_order_relaxed);
}

void ResumeServer() {
  g_hold.store(0, std::memory_order_relaxed);
  g_paused.store(0, std::memory_order_relaxed);
  // What PauseServer raised is lowered too: sessions and connections are
  // served again at once, not only once the delivery scheduler's next round
  // resets the interrupt state. A stopping server stays interrupted.
  if (g_stopping.load(std::memory_order_relaxed) == 0) SetServerStateAndWake(0);
}

// While this is nonzero, SetHoldFlagAndWait keeps waiting, so it has to be set back to 0 when a
// round ends or each hold runs to its full time limit.
void SetSchedulerBusy(int busy) { g_schedulerBusy.store(busy, std::memory_order_relaxed); }

// The flags outlive a single test, so one that stops or pauses the server would otherwise affect
// the tests after it.
void ResetRunFlagsForTest() {
  SetServerStateAndWake(0);
  g_stopping.store(0, std::memory_order_relaxed);
  g_hold.store(0, std::memory_order_relaxed);
  g_paused.store(0, std::memory_order_relaxed);
  g_schedulerBusy.store(0, std::memory_order_relaxed);
}

// core/host_utils.cpp - host and file-system helpers over the platform
// layer; the own-address list and the service account are the only state.
#include "core/host_utils.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/common/ascii_case.h"
#include "core/main_window.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/account.h"
#include "platform/files_unique.h"
#include "platform/host_info.h"
#include "platform/registry.h"

namespace {

constexpr int kUniqueNameTries = 10000;
constexpr size_t kMaxFolderPath = 4096;

// The cached list behind IsOwnAddress. `built` is set only after a successful build, so a failed
// name lookup is not remembered as an empty list.
struct OwnAddresses {
  std::mutex mutex;
  bool built = false;              // guarded by mutex
  std::vector<uint32_t> addresses; // guarded by mutex
};

// A function-local static is constructed on first use, also when two threads arrive together, so
// the list does not depend on the initialisation order of other files.
OwnAddresses& TheOwnAddresses() {
  static OwnAddresses own;
  return own;
}

struct ServiceAccount {
  std::mutex mutex;
  bool loggedOn = false;           // guarded by mutex
  platform::SystemAccount account; // guarded by mutex
};

ServiceAccount& TheServiceAccount() {
  static ServiceAccount service;
  return service;
}

// Builds the list; false leaves it unbuilt so the next call tries again.
bool BuildOwnAddresses(std::vector<uint32_t>& out) {
  char section[32];
  std::snprintf(section, sizeof section, "Ports\\Ports%d", 0);
  // Only the presence of "Enabled" counts, not its value. If SMTPIPAdrr then parses, that one
  // address is the whole list and the host name is not resolved; otherwise the lookup below
  // decides.
  if (FindSettingText(section, "Enabled", 1023).has_value()) {  // of any type
    uint32_t address = 0;
    if (platform::ParseIPv4(SettingText(section, "SMTPIPAdrr", 255), address)) {
      out.assign(1, address);
      return true;
    }
  }
  std::string host = platform::HostName();
  if (host.empty()) return false;
  // Resolved into a local first, so a failed lookup leaves `out` as it was.
  std::vector<uint32_t> resolved;
  if (!platform::ResolveIPv4(host, resolved)) return false;
  out = std::move(resolved);
  return true;
}

bool EndsWithSeparator(const std::string& folder) {
  return !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
}


// Claims a name by creating the file: 1 created (the name goes to `out`),
// 0 taken already, -1 the folder refuses (logged).
int ClaimName(const std::string& path, std::string& out) {
  int error = 0;
  // A taken name is not logged, since callers just try another. Any other failure would probably
  // meet the next name in the same folder too, so it is logged once and callers give up on -1.
  switch (platform::CreateNewFile(path, &error)) {
    case platform::CreateResult::kCreated:
      out = path;
      return 1;
    case platform::CreateResult::kExists:
      return 0;
    case platform::CreateResult::kFailed:
      break;
  }
  LogWrite(kLogError, "Cannot create " + path + ": " + std::strerror(error));
  return -1;
}

}  // namespace

int IsOwnAddress(uint32_t address) {
  // The lock is held while the list is built, so callers that arrive meanwhile wait for the name
  // lookup and then use its result. If the build fails the answer is 0, and the next call tries
  // again.
  OwnAddresses& own = TheOwnAddresses();
  std::scoped_lock lock(own.mutex);
  if (!own.built) {
    if (!BuildOwnAddresses(own.addresses)) return 0;
    own.built = true;
  }
  for (uint32_t a : own.addresses) {
    if (a == address) return 1;
  }
  return 0;
}

void ResetOwnAddressList() {
  // The next IsOwnAddress call rebuilds the list. Until this runs, a changed SMTPIPAdrr or host
  // name has no effect on a list already built.
  OwnAddresses& own = TheOwnAddresses();
  std::scoped_lock lock(own.mutex);
  own.built = false;
  own.addresses.clear();
}

// Resolves the host name at each call and uses neither the cached list nor SMTPIPAdrr, so its
// result can differ from what IsOwnAddress accepts. Addresses are appended to `out`, which is not
// cleared, with loopback last; on failure nothing is added.
int GetLocalAddresses(std::vector<std::string>& out) {
  std::string host = platform::HostName();
  std::vector<uint32_t> addresses;
  if (host.empty() || !platform::ResolveIPv4(host, addresses)) return 0;
  for (uint32_t a : addresses) out.push_back(platform::FormatIPv4(a));
  out.push_back("127.0.0.1");
  return 1;
}

int GetDiskFreeSpaceForPath(const std::string& root, uint64_t& totalBytes, uint64_t& freeBytes,
                            std::string* volumeName, uint32_t* serialNumber, uint32_t* sectorsPerCluster,
                            uint32_t* bytesPerSector) {
  platform::VolumeInfo volume;
  // An empty root means the current folder. On failure no output is written, so callers must check
  // the result before they use the sizes, as the disk watchdog's default query does.
  if (!platform::QueryVolume(root.empty() ? "." : root, volume)) return 0;
  totalBytes = volume.totalBytes;
  freeBytes = volume.freeBytes;
  if (volumeName != nullptr) *volumeName = volume.name;
  if (serialNumber != nullptr) *serialNumber = volume.serialNumber;
  if (sectorsPerCluster != nullptr) *sectorsPerCluster = volume.sectorsPerCluster;
  if (bytesPerSector != nullptr) *bytesPerSector = volume.bytesPerSector;
  return 1;
}

int FileExists(const std::string& path) { return platform::IsReadableFile(path) ? 1 : 0; }

// Creates the folders of a file path; what follows the last separator is taken as the file name.
// "a/b/c.txt" makes "a/" and "a/b/", and "c.txt" alone makes nothing and returns 0. A folder
// itself must therefore be passed with a trailing separator.
int MakeDirectoryPath(const std::string& path) {
  const size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return 0;
  const std::string folders = path.substr(0, last + 1);
  // Keeps an absolute path absolute. `folders` holds at least the separator found above, so its
  // first character exists.
  std::string accumulated = folders[0] == '/' ? "/" : "";
  int result = 0;
  size_t start = 0;
  while (start < folders.size()) {
    size_t end = folders.find_first_of("/\\", start);
    if (end == std::string::npos) end = folders.size();
    // Skips the empty parts left by a leading or doubled separator: "a//b/" gives "a/" and "a/b/".
    if (end > start) {
      accumulated.append(folders, start, end - start);
      accumulated += '/';
      // Decision: the accumulated path is bounded by the system's path
      // limit rather than 260 characters.
      if (accumulated.size() > kMaxFolderPath) return ENAMETOOLONG;
      // Each step overwrites the result, so the caller gets that of the deepest folder. A nonzero
      // result higher up does not stop the walk.
      result = platform::MakeOneFolder(accumulated);
    }
    start = end + 1;
  }
  return result;
}

uint32_t MakeTempFileName(std::string& out) {
  std::string folder = platform::TempFolder();
  if (!platform::IsReadableFolder(folder)) folder = "./";
  // Starts at a random number from 1 to 65535, so that callers seldom compete for the same names.
  // 0 is never used as a number, which leaves it free to report failure.
  const uint32_t first = platform::RandomNumber() % 0xFFFF + 1;
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    // Walks through all 65535 numbers once, wrapping past the end: with first = 65535, i = 0 gives
    // 65535 and i = 1 gives 65534 + 1 taken modulo 65535, plus 1, which is 1.
    uint32_t number = (first - 1 + i) % 0xFFFF + 1;
    char name[16];
    std::snprintf(name, sizeof name, "T%X.tmp", number);
    int claimed = ClaimName(folder + name, out);
    // On success the file already exists under the name in `out`, and that is what reserves it;
    // removing it is up to the caller.
    if (claimed != 0) return claimed > 0 ? number : 0;
  }
  return 0;
}

int MakeUniqueFileName(const std::string& folder, const std::string& prefix, const std::string& extension,
                       std::string& out) {
  // Decision: an empty folder is the current folder, not the root.
  std::string base = folder.empty() ? "./" : folder;
  // Either kind of separator at the end is accepted, so a folder that already ends in one does not
  // get a second.
  if (!EndsWithSeparator(base)) base += '/';
  for (int i = 0; i < kUniqueNameTries; ++i) {
    // Each candidate is claimed by creating it exclusively: a name another
    // thread or process took in the meantime is simply the next try.
    std::string candidate =
        base + prefix + std::to_string(platform::RandomNumber() & 0x7FFFFFFF) + extension;
    int claimed = ClaimName(candidate, out);
    // Only a taken name leads to another try. A folder that refuses the file ends the loop at once
    // instead of logging the same error up to 10000 times.
    if (claimed != 0) return claimed > 0 ? 1 : 0;
  }
  return 0;
}

int MakeUniqueTempName(const std::string& folder, const std::string& extension, std::string& out) {
  // The extension is appended as given, so it must bring its own dot: ".tmp" gives a name such as
  // "T1804289.tmp".
  return MakeUniqueFileName(folder, "T", extension, out);
}

// Copies the subkeys of the source with their values, depth first. Values directly under the
// source key itself are not copied; in the recursion the caller has already copied them. The first
// error ends the copy and is returned, and what was written until then stays in the destination.
long RegCopyKeyTree(const platform::RegKey& destination, const platform::RegKey& source) {
  using namespace platform;
  // A destination inside the source would grow while it is walked.
  const std::string from = LowerAscii(source.Path());
  const std::string to = LowerAscii(destination.Path());
  // The separator test keeps siblings apart: copying "a\b" into "a\b\c" is refused, while "a\bc"
  // shares the prefix but is allowed. An empty source path is the parent of everything. Both paths
  // are lowered first, since key names differing only in case name the same key.
  if (to == from || (to.size() > from.size() && to.compare(0, from.size(), from) == 0 &&
                     (from.empty() || to[from.size()] == '\\'))) {
    return ERROR_INVALID_PARAMETER;
  }
  for (uint32_t index = 0;; ++index) {
    std::string name;
    long rc = RegEnumKeyEx(source, index, name);
    // Running out of subkeys is the normal end, and it also ends the recursion at a key that has
    // none.
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    RegKey sourceSub, destinationSub;
    if ((rc = RegCreateKeyEx(destination, name, destinationSub)) != ERROR_SUCCESS) return rc;
    if ((rc = RegOpenKeyEx(source, name, sourceSub)) != ERROR_SUCCESS) return rc;
    for (uint32_t valueIndex = 0;; ++valueIndex) {
      std::string valueName;
      uint32_t type = REG_NONE;
      std::vector<uint8_t> data;
      rc = RegEnumValue(sourceSub, valueIndex, valueName, &type, &data);
      // Leaves only the loop over the values; the subkeys of this key follow below.
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) return rc;
      rc = RegSetValueEx(destinationSub, valueName, type, data.data(), static_cast<uint32_t>(data.size()));
      if (rc != ERROR_SUCCESS) return rc;
    }
    if ((rc = RegCopyKeyTree(destinationSub, sourceSub)) != ERROR_SUCCESS) return rc;
  }
}

// Returns 1 only when this very call logged the account on. 0 also covers an account that is
// already logged on or not configured, so it does not mean failure; GetServiceAccount tells
// whether an account is available.
int GetNTAccount() {
  if (!IsWinNT()) return 0;
  ServiceAccount& service = TheServiceAccount();
  // Held during the logon as well, so two threads cannot both find the flag clear and log on
  // twice.
  std::scoped_lock lock(service.mutex);
  if (service.loggedOn) return 0;
  const std::string account = SettingText("General", "NTAccount", 255);
  if (account.empty()) return 0;
  // Decision: the domain names the Windows domain of the account; a Linux
  // account is local (or resolved by the name service), so it is not used.
  const std::string password = SettingText("General", "NTPwd", 255);
  std::string error;
  // The logon fills a local, so the shared account changes only when it succeeded.
  platform::SystemAccount logged;
  if (!platform::LogonSystemAccount(account, password, logged, error)) {
    LogWrite(kLogError, "Service account: " + error);
    return 0;
  }
  // Decision: the account is not impersonated by the calling thread (a
  // thread cannot take another user's rights here without affecting the
  // whole process); programs started for it run as that user.
  service.account = logged;
  service.loggedOn = true;
  LogWrite(kLogEvent, "Service account " + account + " logged on");
  return 1;
}

bool GetServiceAccount(platform::SystemAccount& out) {
  ServiceAccount& service = TheServiceAccount();
  std::scoped_lock lock(service.mutex);
  if (!service.loggedOn) return false;
  // Copied under the lock, so the caller's account stays whole if ResetServiceAccount runs right
  // after. `out` is untouched when the result is false.
  out = service.account;
  return true;
}

void ResetServiceAccount() {
  ServiceAccount& service = TheServiceAccount();
  std::scoped_lock lock(service.mutex);
  // With the flag cleared, the next GetNTAccount reads the settings again and logs on anew.
  service.loggedOn = false;
  service.account = platform::SystemAccount{};
}

int LoadWtsApi() {
  // Decision: there are no terminal-services sessions; names of shared
  // objects go without the "Global\" prefix (which names the same objects
  // anyway).
  return 0;
}

// Chooses the icon from the name alone, so the file need not exist. An empty name gives kNoIcon,
// while a missing or unknown extension gives the generic icon.
IconHandle GetFileIcon(const std::string& fileName) {
  if (fileName.empty()) return kNoIcon;
  struct Kind {
    const char* extension;
    FileIconKind kind;
  };
  // Extensions must be entered in lower case and without the dot, because the lookup compares them
  // with a lowered extension; an entry such as "TXT" would never match.
  static const Kind kKinds[] = {
      {"txt", kFileIconText},          {"log", kFileIconText},          {"csv", kFileIconSpreadsheet},
      {"ini", kFileIconText},          {"cfg", kFileIconText},          {"md", kFileIconText},
      {"doc", kFileIconDocument},      {"docx", kFileIconDocument},     {"odt", kFileIconDocument},
      {"rtf", kFileIconDocument},      {"xls", kFileIconSpreadsheet},   {"xlsx", kFileIconSpreadsheet},
      {"ods", kFileIconSpreadsheet},   {"ppt", kFileIconPresentation},  {"pptx", kFileIconPresentation},
      {"odp", kFileIconPresentation},  {"pdf", kFileIconPdf},           {"ps", kFileIconPdf},
      {"png", kFileIconImage},         {"jpg", kFileIconImage},         {"jpeg", kFileIconImage},
      {"gif", kFileIconImage},         {"bmp", kFileIconImage},         {"tif", kFileIconImage},
      {"tiff", kFileIconImage},        {"svg", kFileIconImage},         {"webp", kFileIconImage},
      {"ico", kFileIconImage},         {"wav", kFileIconAudio},         {"mp3", kFileIconAudio},
      {"ogg", kFileIconAudio},         {"flac", kFileIconAudio},        {"m4a", kFileIconAudio},
      {"mid", kFileIconAudio},         {"avi", kFileIconVideo},         {"mp4", kFileIconVideo},
      {"mov", kFileIconVideo},         {"mkv", kFileIconVideo},         {"mpg", kFileIconVideo},
      {"mpeg", kFileIconVideo},        {"webm", kFileIconVideo},        {"wmv", kFileIconVideo},
      {"zip", kFileIconArchive},       {"gz", kFileIconArchive},        {"tgz", kFileIconArchive},
      {"bz2", kFileIconArchive},       {"xz", kFileIconArchive},        {"7z", kFileIconArchive},
      {"rar", kFileIconArchive},       {"tar", kFileIconArchive},       {"exe", kFileIconProgram},
      {"com", kFileIconProgram},       {"bat", kFileIconProgram},       {"cmd", kFileIconProgram},
      {"msi", kFileIconProgram},       {"dll", kFileIconProgram},       {"sh", kFileIconProgram},
      {"vbs", kFileIconProgram},       {"js", kFileIconProgram},        {"jar", kFileIconProgram},
      {"htm", kFileIconWeb},           {"html", kFileIconWeb},          {"xml", kFileIconWeb},
      {"css", kFileIconWeb},           {"eml", kFileIconMessage},       {"msg", kFileIconMessage},
      {"mbox", kFileIconMessage},      {"ics", kFileIconMessage},       {"vcf", kFileIconMessage},
  };
  // The extension of the last part of the name or path.
  const size_t slash = fileName.find_last_of("/\\");
  // The folders are cut off first, so a dot in a folder name is not taken for an extension:
  // "/a.d/readme" has none and gets the generic icon.
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  // The last dot counts: "x.tar.gz" is looked up as "gz". A name ending in a dot has nothing to
  // look up.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return kFileIconGeneric;
  const std::string extension = LowerAscii(name.substr(dot + 1));
  for (const Kind& k : kKinds)
    if (extension == k.extension) return k.kind;
  return kFileIconGeneric;
}

// No folder is ever chosen here: the string stays as it was, and 0 makes BrowseForFolderToWindow
// return 0 as well.
int BrowseForFolder(std::string&, platform::WindowHandle) { return 0; }

int BrowseForFolderToWindow(platform::WindowHandle window, platform::WindowHandle owner) {
  std::string folder;
  if (!BrowseForFolder(folder, owner)) return 0;
  (void)window;
  return 1;
}

// platform/profile.cpp - private-profile files on Linux.
#include "platform/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace platform {
namespace {

constexpr std::size_t kMaxProfileBytes = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The lines of a profile file, without their line ends.
struct Profile {
  std::vector<std::string> lines;
  // Decision: a file keeps the line end it was written with; a new file
  // gets CR LF, the form stores brought over from the original system use.
  std::string lineEnd = "\r\n";
};

// "[name]" (after leading blanks): the name, trimmed.
std::optional<std::string> SectionOf(const std::string& line) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  const std::size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

// "key=value" outside comments: the trimmed key and raw value.
bool KeyOf(const std::string& line, std::string& key, std::string& value) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  const std::size_t equals = t.find('=');
  if (equals == std::string::npos) return false;
  key = Trim(t.substr(0, equals));
  value = Trim(t.substr(equals + 1));
  return !key.empty();
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Reads the file; a missing or unreadable file is an empty profile.
Profile Load(const std::string& path) {
  Profile profile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return profile;
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  if (text.size() > kMaxProfileBytes) text.resize(kMaxProfileBytes);
  // assign(1, ...) rather than = "\n": GCC 12 warns falsely (-Wrestrict) on the latter at -O2.
  if (!text.empty() && text.find("\r\n") == std::string::npos) profile.lineEnd.assign(1, '\n');
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    profile.lines.push_back(std::move(line));
    start = end + 1;
  }
  return profile;
}

// Calls visit(lineIndex, key, value) for each key line of every section
// named section; visit returns false to stop.
template <typename Visit>
void ForEachKey(const Profile& profile, const std::string& section, Visit visit) {
  bool inSection = false;
  for (std::size_t i = 0; i < profile.lines.size(); ++i) {
    if (auto name = SectionOf(profile.lines[i])) {
      inSection = SameName(*name, section);
      continue;
    }
    std::string key;
    std::string value;
    if (inSection && KeyOf(profile.lines[i], key, value) && !visit(i, key, value)) return;
  }
}

std::optional<std::string> ValueOf(const Profile& profile, const std::string& section, const std::string& key) {
  std::optional<std::string> found;
  ForEachKey(profile, section, [&](std::size_t, const std::string& k, const std::string& v) {
    if (!SameName(k, key)) return true;
    found = Unquote(v);
    return false;
  });
  return found;
}

std::optional<std::size_t> FindSection(const Profile& profile, const std::string& section) {
  for (std::size_t i = 0; i < profile.lines.size(); ++i) {
    auto name = SectionOf(profile.lines[i]);
    if (name && SameName(*name, section)) return i;
  }
  return std::nullopt;
}

std::size_t SectionEnd(const Profile& profile, std::size_t header) {
  std::size_t end = header + 1;
  while (end < profile.lines.size() && !SectionOf(profile.lines[end])) ++end;
  return end;
}

// Returns true when the profile changed.
bool DeleteSection(Profile& profile, const std::string& section) {
  bool changed = false;
  while (auto header = FindSection(profile, section)) {
    const std::size_t end = SectionEnd(profile, *header);
    profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(*header),
                        profile.lines.begin() + static_cast<std::ptrdiff_t>(end));
    changed = true;
  }
  return changed;
}

bool DeleteKey(Profile& profile, const std::string& section, const std::string& key) {
  std::vector<std::size_t> doomed;
  ForEachKey(profile, section, [&](std::size_t i, const std::string& k, const std::string&) {
    if (SameName(k, key)) doomed.push_back(i);
    return true;
  });
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  return !doomed.empty();
}

void SetKey(Profile& profile, const std::string& section, const std::string& key, const std::string& value) {
  bool replaced = false;
  ForEachKey(profile, section, [&](std::size_t i, const std::string& k, const std::string&) {
    if (!SameName(k, key)) return true;
    profile.lines[i] = k + "=" + value;  // the key keeps the case it has
    replaced = true;
    return false;
  });
  if (replaced) return;
  const auto header = FindSection(profile, section);
  if (!header) {
    profile.lines.push_back("[" + section + "]");
    profile.lines.push_back(key + "=" + value);
    return;
  }
  // After the section's last non-blank line, so blank separators stay put.
  std::size_t at = SectionEnd(profile, *header);
  while (at > *header + 1 && Trim(profile.lines[at - 1]).empty()) --at;
  profile.lines.insert(profile.lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + value);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the profile beside path and renames it over path.
bool Save(const Profile& profile, const std::string& path) {
  std::string text;
  for (const std::string& line : profile.lines) text += line + profile.lineEnd;
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat old {};
  const mode_t mode = (::stat(path.c_str(), &old) == 0) ? (old.st_mode & 07777) : 0644;
  const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Holds an exclusive lock on a folder: every profile writer of any process
// takes it, so read-change-replace cycles never interleave.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd < 0) return;
    int rc;
    do {
      rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    m_locked = rc == 0;
  }
  ~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool IsLocked() const { return m_locked; }

 private:
  int m_fd;
  bool m_locked = false;
};

// flock locks belong to the open file description, so threads of one
// process each holding their own descriptor exclude each other as well;
// the mutex only keeps the in-process order simple.
std::mutex g_writeMutex;

bool HasLineBreak(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

std::uint32_t CopyOut(const std::string& text, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

std::uint32_t CopyList(const std::vector<std::string>& names, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  if (list.size() + 1 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<std::uint32_t>(list.size());
  }
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

}  // namespace

namespace {

// Names a folder was read for in vain, with the folder's stamp then.
// Decision: a list file that does not exist (the usual case for most of
// them) is looked for at every session; reading the whole folder each time
// cost more than the session's other file work. A folder whose entries
// change gets a new modification time, so a miss is taken again without
// reading the folder while the folder keeps the stamp it had, and only
// when that stamp was over a second old when the folder was read: the
// clock that stamps folders is coarse, and a file made within its tick
// after the reading could otherwise leave the stamp unchanged.
struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FolderStamp& o) const {
    return device == o.device && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};
constexpr std::size_t kMaxRememberedMisses = 256;
constexpr time_t kSettledFolderSeconds = 1;

std::mutex g_missMutex;
std::map<std::string, FolderStamp> g_misses;  // by the path asked for
std::atomic<std::uint64_t> g_folderReads{0};

std::optional<FolderStamp> StampOf(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return FolderStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

}  // namespace

std::string FindFileNoCase(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  const std::size_t slash = path.rfind('/');
  const std::string folder = FolderOf(path);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::optional<FolderStamp> before = StampOf(folder);
  if (before) {
    std::scoped_lock lock(g_missMutex);
    auto it = g_misses.find(path);
    if (it != g_misses.end() && it->second == *before) return path;
  }
  timespec readAt{};
  clock_gettime(CLOCK_REALTIME, &readAt);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return path;
  ++g_folderReads;
  std::string found = path;
  bool matched = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (strcasecmp(entry->d_name, leaf.c_str()) == 0) {
      found = (slash == std::string::npos) ? entry->d_name : path.substr(0, slash + 1) + entry->d_name;
      matched = true;
      break;
    }
  }
  ::closedir(dir);
  std::scoped_lock lock(g_missMutex);
  if (!matched && before && before->mtime.tv_sec + kSettledFolderSeconds < readAt.tv_sec && StampOf(folder) == before) {
    if (g_misses.size() >= kMaxRememberedMisses) g_misses.clear();
    g_misses[path] = *before;
  } else {
    g_misses.erase(path);
  }
  return found;
}

std::uint64_t FolderReadsForTest() { return g_folderReads; }

std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                      char* buffer, std::uint32_t size, const char* fileName) {
  if (fileName == nullptr) return CopyOut(defaultValue ? Trim(defaultValue) : "", buffer, size);
  if (section == nullptr) return CopyList(GetPrivateProfileSectionNames(fileName), buffer, size);
  if (key == nullptr) return CopyList(GetPrivateProfileKeys(section, fileName), buffer, size);
  return CopyOut(GetPrivateProfileText(section, key, defaultValue ? defaultValue : "", fileName), buffer, size);
}

std::string GetPrivateProfileText(const std::string& section, const std::string& key,
                                  const std::string& defaultValue, const std::string& fileName) {
  const Profile profile = Load(FindFileNoCase(fileName));
  if (auto value = ValueOf(profile, section, key)) return *value;
  return Trim(defaultValue);
}

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* fileName) {
  if (section == nullptr || key == nullptr || fileName == nullptr) return defaultValue;
  const Profile profile = Load(FindFileNoCase(fileName));
  const auto value = ValueOf(profile, section, key);
  if (!value) return defaultValue;
  // Decision: decimal only, like the profile reader it replaces; digits
  // beyond the int range saturate.
  const char* p = value->c_str();
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    if (number > 2147483648LL) number = 2147483648LL;
  }
  if (negative) number = -number;
  if (number > 2147483647LL) number = 2147483647LL;
  return static_cast<int>(number);
}

namespace {

// Names and values that would split a line, or not read back, are refused.
bool IsWritable(const char* section, const char* key, const char* value) {
  // Decision: a line break in a name or value would split the line and
  // change other entries, and a "]" or "=" would not read back: refused.
  if (section == nullptr || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  return std::strchr(section, ']') == nullptr && (key == nullptr || std::strchr(key, '=') == nullptr);
}

// The read-change-replace cycle every writer goes through; edit returns
// true when it changed the profile.
template <typename Edit>
int EditProfile(const std::string& fileName, Edit edit) {
  std::scoped_lock lock(g_writeMutex);
  const std::string path = FindFileNoCase(fileName);
  FolderLock folderLock(FolderOf(path));
  if (!folderLock.IsLocked()) return 0;
  Profile profile = Load(path);
  if (!edit(profile)) return 1;
  return Save(profile, path) ? 1 : 0;
}

}  // namespace

int WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName) {
  if (fileName == nullptr || !IsWritable(section, key, value)) return 0;
  const std::string sectionName = Trim(section);
  return EditProfile(fileName, [&](Profile& profile) {
    if (key == nullptr) return DeleteSection(profile, sectionName);
    if (value == nullptr) return DeleteKey(profile, sectionName, Trim(key));
    SetKey(profile, sectionName, Trim(key), Trim(value));
    return true;
  });
}

std::vector<std::pair<std::string, std::string>> GetPrivateProfileSection(const std::string& section,
                                                                        const std::string& fileName) {
  std::vector<std::pair<std::string, std::string>> entries;
  ForEachKey(Load(FindFileNoCase(fileName)), section, [&](std::size_t, const std::string& k, const std::string& v) {
    entries.emplace_back(k, Unquote(v));
    return true;
  });
  return entries;
}

int WritePrivateProfileSection(const std::string& section,
                               const std::vector<std::pair<std::string, std::string>>& entries,
                               const std::string& fileName) {
  if (!IsWritable(section.c_str(), nullptr, nullptr)) return 0;
  for (const auto& [key, value] : entries) {
    if (Trim(key).empty() || !IsWritable(section.c_str(), key.c_str(), value.c_str())) return 0;
  }
  const std::string sectionName = Trim(section);
  return EditProfile(fileName, [&](Profile& profile) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : entries) lines.push_back(Trim(key) + "=" + Trim(value));
    auto header = FindSection(profile, sectionName);
    if (!header) {
      profile.lines.push_back("[" + sectionName + "]");
      profile.lines.insert(profile.lines.end(), lines.begin(), lines.end());
      return true;
    }
    // Keep the section's comments and blank lines; drop its keys.
    std::vector<std::string> kept;
    const std::size_t end = SectionEnd(profile, *header);
    for (std::size_t i = *header + 1; i < end; ++i) {
      std::string k;
      std::string v;
      if (!KeyOf(profile.lines[i], k, v)) kept.push_back(profile.lines[i]);
    }
    std::size_t trailingBlank = 0;
    while (trailingBlank < kept.size() && Trim(kept[kept.size() - 1 - trailingBlank]).empty()) ++trailingBlank;
    lines.insert(lines.begin(), kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(trailingBlank));
    lines.insert(lines.end(), kept.end() - static_cast<std::ptrdiff_t>(trailingBlank), kept.end());
    profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(*header + 1),
                        profile.lines.begin() + static_cast<std::ptrdiff_t>(end));
    profile.lines.insert(profile.lines.begin() + static_cast<std::ptrdiff_t>(*header + 1), lines.begin(),
                         lines.end());
    return true;
  });
}

std::vector<std::string> GetPrivateProfileSectionNames(const std::string& fileName) {
  std::vector<std::string> names;
  for (const std::string& line : Load(FindFileNoCase(fileName)).lines) {
    if (auto name = SectionOf(line)) names.push_back(*name);
  }
  return names;
}

std::vector<std::string> GetPrivateProfileKeys(const std::string& section, const std::string& fileName) {
  std::vector<std::string> keys;
  ForEachKey(Load(FindFileNoCase(fileName)), section, [&](std::size_t, const std::string& k, const std::string&) {
    keys.push_back(k);
    return true;
  });
  return keys;
}

}  // namespace platform

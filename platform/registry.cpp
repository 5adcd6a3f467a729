// platform/registry.cpp - the registry file: cache, lock and transactions.
//
// Readers stat the file on every call and re-read it when its identity
// changed. The cache keeps the file it read open, so the inode cannot be
// handed to the next version while we look at it: every replacement by
// rename shows as a new inode, and an in-place edit shows in size, mtime or
// ctime. Writers serialise on an exclusive flock of "<file>.lock", re-read,
// change the tree, write "<file>.new", fsync it, rename it over the file and
// fsync the folder; a transaction that leaves the file's text as it was
// writes nothing.
//
// Volatile keys (RegImportVolatileText) live in "<file>.volatile" beside
// the file: every process reads them with the file, but they are written
// without a sync and never into the file itself, so a crash of the system
// may lose them (a side file that does not read as REGEDIT4 text counts as
// empty). Its keys that hold values, or have no subkeys, are the volatile
// keys, each with everything below it.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/registry_internal.h"

#ifndef CORVANE_DEFAULT_REGISTRY
#define CORVANE_DEFAULT_REGISTRY "/usr/local/etc/corvane/corvane.reg"
#endif

namespace platform {

// Gives the implementation the right to make open keys.
class RegKeyAccess {
 public:
  static RegKey Make(std::string path) {
    RegKey key;
    key.m_path = std::move(path);
    key.m_isOpen = true;
    return key;
  }
};

namespace {

using registry_detail::FindNode;
using registry_detail::KeyPaths;
using registry_detail::RegNode;
using registry_detail::SplitKeyPath;

constexpr const char* kVolatileSuffix = ".volatile";

constexpr mode_t kNewFileMode = 0600;  // the file holds enciphered passwords
constexpr mode_t kLockFileMode = 0644;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = other.Release();
    }
    return *this;
  }
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static FileIdentity Of(const struct stat& st) {
    return FileIdentity{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileIdentity& o) const {
    if (exists != o.exists) return false;
    if (!exists) return true;
    return device == o.device && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

long ErrorFromErrno(int error, long fallback) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      return fallback;
  }
}

// The cached tree of one file. m_mutex guards every member and serialises
// the transactions of this process; the flock serialises processes.
struct RegistryState {
  std::mutex mutex;
  std::string overridePath;  // SetRegistryFilePath
  RegFaultHook faultHook;
  std::string path;  // the file the cache below belongs to
  bool isLoaded = false;
  long loadError = ERROR_SUCCESS;
  FileIdentity identity;
  UniqueFd heldFile;  // the version read, kept open (see the file comment)
  FileIdentity volatileIdentity;  // of the side file of volatile keys
  UniqueFd heldVolatileFile;
  RegNode root;  // the file's keys with the volatile keys laid over them
  KeyPaths volatileKeys;
  // The texts as last read or written: a change that leaves a text as it
  // is writes nothing.
  std::string fileText;
  std::string volatileText;
  uint64_t generation = 0;  // counts every change of the tree above
  // The threads in a read scope: its depth, and whether the file was looked
  // at since the outermost scope began. (Kept here rather than in thread
  // storage: the registry also lives in libraries loaded at run time.)
  struct ReadScope {
    int depth = 0;
    bool checked = false;
  };
  std::unordered_map<std::thread::id, ReadScope> readScopes;
};

RegistryState& State() {
  static RegistryState state;
  return state;
}

// Looks at the file, by every thread; fsyncs of the file and its folder.
std::atomic<uint64_t> g_fileChecks{0};
std::atomic<uint64_t> g_fileSyncs{0};

std::string PathLocked(const RegistryState& state) {
  if (!state.overridePath.empty()) return state.overridePath;
  const char* env = std::getenv("CORVANE_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  return CORVANE_DEFAULT_REGISTRY;
}

long ReadWholeFile(int fd, std::string& text) {
  text.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorFromErrno(errno, ERROR_READ_FAULT);
    if (n == 0) return ERROR_SUCCESS;
    text.append(buffer, size_t(n));
  }
}

long WriteWholeFile(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    text.remove_prefix(size_t(n));
  }
  return ERROR_SUCCESS;
}

// Lays the keys of the side file over the tree read from the file. A side
// file that cannot be read or parsed (a crash may leave it short) holds
// no keys.
void LoadVolatileKeys(RegistryState& state, const std::string& volatilePath, FileIdentity seen) {
  state.heldVolatileFile.Reset();
  state.volatileKeys.clear();
  state.volatileText.clear();
  state.volatileIdentity = FileIdentity{};
  if (!seen.exists) return;
  UniqueFd fd(::open(volatilePath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) return;
  state.volatileIdentity = FileIdentity::Of(st);
  std::string text;
  RegNode side;
  std::string error;
  if (ReadWholeFile(fd.Get(), text) != ERROR_SUCCESS || !registry_detail::ParseRegText(text, side, error)) return;
  state.heldVolatileFile = std::move(fd);
  state.volatileText = std::move(text);
  state.volatileKeys = registry_detail::NamedKeys(side);
  for (const std::vector<std::string>& key : state.volatileKeys) {
    RegNode* from = FindNode(side, key);
    RegNode* node = &state.root;
    for (const std::string& part : key) node = &node->FindOrAddChild(part);
    std::unique_ptr<RegNode> copy = from->Clone();
    copy->name = node->name;
    *node = std::move(*copy);
  }
}

// Brings the cache up to date with the file; the result of reading it (a
// file that cannot be parsed stays ERROR_BADDB until it changes).
long Refresh(RegistryState& state) {
  ++g_fileChecks;
  std::string path = PathLocked(state);
  if (path != state.path) {
    state.path = path;
    state.isLoaded = false;
  }
  struct stat st;
  FileIdentity now;
  if (::stat(path.c_str(), &st) == 0) {
    now = FileIdentity::Of(st);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return ErrorFromErrno(errno, ERROR_READ_FAULT);
  }
  const std::string volatilePath = path + kVolatileSuffix;
  FileIdentity nowVolatile;
  if (::stat(volatilePath.c_str(), &st) == 0) nowVolatile = FileIdentity::Of(st);
  if (state.isLoaded && state.identity == now && state.volatileIdentity == nowVolatile) return state.loadError;

  ++state.generation;
  state.isLoaded = false;
  state.heldFile.Reset();
  state.root = RegNode{};
  state.fileText.clear();
  if (now.exists) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return ErrorFromErrno(errno, ERROR_READ_FAULT);
    if (::fstat(fd.Get(), &st) != 0) return ERROR_READ_FAULT;
    long result = ReadWholeFile(fd.Get(), state.fileText);
    if (result != ERROR_SUCCESS) return result;
    std::string error;
    state.loadError = registry_detail::ParseRegText(state.fileText, state.root, error) ? ERROR_SUCCESS : ERROR_BADDB;
    if (state.loadError != ERROR_SUCCESS) state.root = RegNode{};
    now = FileIdentity::Of(st);
    state.heldFile = std::move(fd);
  } else {
    state.loadError = ERROR_SUCCESS;
  }
  state.identity = now;
  LoadVolatileKeys(state, volatilePath, nowVolatile);
  state.isLoaded = true;
  return state.loadError;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes text to path through "<path>.new", fsync and rename. On success
// newFile holds the written file open and identity describes it.
long ReplaceFile(const std::string& path, std::string_view text, UniqueFd* newFile, FileIdentity* identity) {
  mode_t mode = kNewFileMode;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string temp = path + ".new";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.Get() < 0) return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  long result = WriteWholeFile(fd.Get(), text);
  if (result == ERROR_SUCCESS && ::fchmod(fd.Get(), mode) != 0)
    result = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  if (result == ERROR_SUCCESS) {
    ++g_fileSyncs;
    if (::fsync(fd.Get()) != 0) result = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  }
  if (result == ERROR_SUCCESS && ::rename(temp.c_str(), path.c_str()) != 0) {
    result = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  }
  if (result != ERROR_SUCCESS) {
    ::unlink(temp.c_str());
    return result;
  }
  UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) {
    ++g_fileSyncs;
    if (::fsync(folder.Get()) != 0) return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  }
  if (identity != nullptr && ::fstat(fd.Get(), &st) == 0) *identity = FileIdentity::Of(st);
  if (newFile != nullptr) *newFile = std::move(fd);
  return ERROR_SUCCESS;
}

// Replaces the side file of volatile keys by rename, without a sync; an
// empty text removes it.
long ReplaceVolatileFile(const std::string& path, std::string_view text, UniqueFd* newFile, FileIdentity* identity) {
  *identity = FileIdentity{};
  newFile->Reset();
  if (text.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
  }
  const std::string temp = path + ".new";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
  if (fd.Get() < 0) return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  long result = WriteWholeFile(fd.Get(), text);
  if (result == ERROR_SUCCESS && ::rename(temp.c_str(), path.c_str()) != 0) {
    result = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  }
  if (result != ERROR_SUCCESS) {
    ::unlink(temp.c_str());
    return result;
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) == 0) *identity = FileIdentity::Of(st);
  *newFile = std::move(fd);
  return ERROR_SUCCESS;
}

// The side file's text: the volatile keys alone, or empty when none is
// left.
std::string VolatileText(const RegistryState& state) {
  RegNode side;
  bool any = false;
  for (const std::vector<std::string>& key : state.volatileKeys) {
    const RegNode* from = FindNode(const_cast<RegNode&>(state.root), key);
    if (from == nullptr) continue;
    RegNode* node = &side;
    for (const std::string& part : key) node = &node->FindOrAddChild(part);
    std::unique_ptr<RegNode> copy = from->Clone();
    copy->name = node->name;
    *node = std::move(*copy);
    any = true;
  }
  return any ? registry_detail::FormatRegText(side, {}) : std::string();
}

// Writes what the transaction changed: the file without the volatile keys
// (synced) and the side file (not synced), each only when its text
// changed.
long WriteChanged(RegistryState& state) {
  // A volatile key deleted meanwhile is volatile no more.
  std::erase_if(state.volatileKeys, [&state](const std::vector<std::string>& key) {
    return FindNode(state.root, key) == nullptr;
  });
  std::string text = registry_detail::FormatRegText(state.root, {}, state.volatileKeys);
  if (text != state.fileText) {
    UniqueFd written;
    FileIdentity identity;
    long result = ReplaceFile(state.path, text, &written, &identity);
    if (result != ERROR_SUCCESS) return result;
    state.heldFile = std::move(written);
    state.identity = identity;
    state.fileText = std::move(text);
  }
  std::string side = VolatileText(state);
  if (side != state.volatileText) {
    long result = ReplaceVolatileFile(state.path + kVolatileSuffix, side, &state.heldVolatileFile,
                                      &state.volatileIdentity);
    if (result != ERROR_SUCCESS) return result;
    state.volatileText = std::move(side);
  }
  return ERROR_SUCCESS;
}

// Holds the exclusive lock of "<file>.lock" for one transaction.
class WriterLock {
 public:
  long Acquire(const std::string& path) {
    std::string lockPath = path + ".lock";
    m_fd = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode));
    if (m_fd.Get() < 0) return ErrorFromErrno(errno, ERROR_LOCK_VIOLATION);
    while (::flock(m_fd.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) return ERROR_LOCK_VIOLATION;
    }
    return ERROR_SUCCESS;
  }
  ~WriterLock() {
    if (m_fd.Get() >= 0) ::flock(m_fd.Get(), LOCK_UN);
  }

 private:
  UniqueFd m_fd;
};

// What a change did to the tree.
enum class Change { None, Changed };

// One write transaction. change(state, outcome) returns a result; it must
// leave the tree untouched unless it returns ERROR_SUCCESS.
template <class F>
long TransactState(std::string_view operation, std::string_view keyPath, F&& change) {
  try {
    RegistryState& state = State();
    std::scoped_lock guard(state.mutex);
    if (state.faultHook) {
      long injected = state.faultHook(operation, keyPath);
      if (injected != ERROR_SUCCESS) return injected;
    }
    WriterLock lock;
    long result = lock.Acquire(PathLocked(state));
    if (result != ERROR_SUCCESS) return result;
    result = Refresh(state);
    if (result != ERROR_SUCCESS) return result;  // never write over a file we could not read
    Change outcome = Change::None;
    result = change(state, outcome);
    if (result != ERROR_SUCCESS || outcome == Change::None) return result;
    ++state.generation;
    result = WriteChanged(state);
    if (result != ERROR_SUCCESS) {
      state.isLoaded = false;  // the tree holds a change the files do not
      return result;
    }
    state.loadError = ERROR_SUCCESS;
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_WRITE_FAULT;
  }
}

// A transaction whose change(root, outcome) works on the tree alone.
template <class F>
long Transact(std::string_view operation, std::string_view keyPath, F&& change) {
  return TransactState(operation, keyPath,
                       [&change](RegistryState& state, Change& outcome) { return change(state.root, outcome); });
}

// Brings the cache up to date for a read of the calling thread: at every
// read, or once in a read scope. Requires state.mutex.
long RefreshForReading(RegistryState& state) {
  RegistryState::ReadScope* scope = nullptr;
  if (!state.readScopes.empty()) {
    auto it = state.readScopes.find(std::this_thread::get_id());
    if (it != state.readScopes.end()) scope = &it->second;
  }
  if (scope != nullptr && scope->checked && state.isLoaded && state.loadError == ERROR_SUCCESS) {
    return ERROR_SUCCESS;
  }
  long result = Refresh(state);
  if (result == ERROR_SUCCESS && scope != nullptr) scope->checked = true;
  return result;
}

// Runs read(node) on the key's node in a fresh cache.
template <class F>
long Read(const RegKey& key, F&& read) {
  if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
  try {
    RegistryState& state = State();
    std::scoped_lock guard(state.mutex);
    long result = RefreshForReading(state);
    if (result != ERROR_SUCCESS) return result;
    std::vector<std::string> parts;
    SplitKeyPath(key.Path(), parts);
    RegNode* node = FindNode(state.root, parts);
    if (node == nullptr) return ERROR_KEY_DELETED;
    return read(*node);
  } catch (...) {
    return ERROR_READ_FAULT;
  }
}

std::string JoinKeyPath(std::string_view parent, std::string_view sub) {
  std::string path(parent);
  if (!path.empty() && !sub.empty()) path += '\\';
  path += sub;
  return path;
}

// The path of an existing node, in the case stored in the tree.
std::string StoredPath(const std::vector<std::string>& parts, RegNode& root) {
  std::string path;
  RegNode* node = &root;
  for (const std::string& part : parts) {
    node = node->FindChild(part);
    path = JoinKeyPath(path, node->name);
  }
  return path;
}

// Runs body, turning an exception (out of memory) into the failure code.
template <class F>
long Guarded(long failure, F&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

long ReadTextFile(const std::string& fileName, std::string& text) {
  UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno, ERROR_READ_FAULT);
  return ReadWholeFile(fd.Get(), text);
}

}  // namespace

RegistryReadScope::RegistryReadScope() {
  try {
    RegistryState& state = State();
    std::scoped_lock guard(state.mutex);
    ++state.readScopes[std::this_thread::get_id()].depth;
  } catch (...) {
    // Without a scope every read looks at the file, as it always may.
  }
}

RegistryReadScope::~RegistryReadScope() {
  try {
    RegistryState& state = State();
    std::scoped_lock guard(state.mutex);
    auto it = state.readScopes.find(std::this_thread::get_id());
    if (it != state.readScopes.end() && --it->second.depth <= 0) state.readScopes.erase(it);
  } catch (...) {
  }
}

uint64_t RegistryFileChecks() { return g_fileChecks; }

uint64_t RegistryGeneration() {
  try {
    RegistryState& state = State();
    std::scoped_lock guard(state.mutex);
    RefreshForReading(state);
    return state.generation;
  } catch (...) {
    return 0;
  }
}

RegKey::RegKey(RegRoot root)
    : m_path(root == RegRoot::ClassesRoot ? "SOFTWARE\\Classes" : ""), m_isOpen(true) {}

void RegKey::Close() {
  m_path.clear();
  m_isOpen = false;
}

long RegOpenKeyEx(const RegKey& parent, std::string_view subKey, RegKey& out) {
  return Guarded(ERROR_READ_FAULT, [&]() -> long {
    std::vector<std::string> parts;
    std::string path = JoinKeyPath(parent.Path(), subKey);
    if (!SplitKeyPath(path, parts)) return ERROR_INVALID_PARAMETER;
    return Read(parent, [&](RegNode&) {
      RegNode* node = FindNode(State().root, parts);
      if (node == nullptr) return ERROR_FILE_NOT_FOUND;
      out = RegKeyAccess::Make(StoredPath(parts, State().root));
      return ERROR_SUCCESS;
    });
  });
}

long RegCreateKeyEx(const RegKey& parent, std::string_view subKey, RegKey& out, bool* created) {
  return Guarded(ERROR_WRITE_FAULT, [&]() -> long {
    if (!parent.IsOpen()) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    std::string path = JoinKeyPath(parent.Path(), subKey);
    if (!SplitKeyPath(path, parts)) return ERROR_INVALID_PARAMETER;
    std::string stored;
    bool isNew = false;
    long result = Transact("CreateKey", path, [&](RegNode& root, Change& outcome) {
      if (RegNode* node = FindNode(root, parts); node != nullptr) {
        stored = StoredPath(parts, root);
        return ERROR_SUCCESS;
      }
      RegNode* node = &root;
      for (const std::string& part : parts) node = &node->FindOrAddChild(part);
      stored = StoredPath(parts, root);
      isNew = true;
      outcome = Change::Changed;
      return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
    out = RegKeyAccess::Make(stored);
    if (created != nullptr) *created = isNew;
    return ERROR_SUCCESS;
  });
}

long RegCloseKey(RegKey& key) {
  if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
  key.Close();
  return ERROR_SUCCESS;
}

long RegQueryValueEx(const RegKey& key, std::string_view valueName, uint32_t* type, void* data,
                     uint32_t* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  return Read(key, [&](RegNode& node) {
    registry_detail::RegValue* value = node.FindValue(valueName);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    uint32_t length = uint32_t(value->data.size());
    if (type != nullptr) *type = value->type;
    if (data != nullptr && *size < length) {
      *size = length;
      return ERROR_MORE_DATA;
    }
    if (data != nullptr && length > 0)
      std::copy(value->data.begin(), value->data.end(), static_cast<uint8_t*>(data));
    if (size != nullptr) *size = length;
    return ERROR_SUCCESS;
  });
}

long RegQueryValueEx(const RegKey& key, std::string_view valueName, uint32_t& type,
                     std::vector<uint8_t>& data) {
  return Read(key, [&](RegNode& node) {
    registry_detail::RegValue* value = node.FindValue(valueName);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    type = value->type;
    data = value->data;
    return ERROR_SUCCESS;
  });
}

long RegSetValueEx(const RegKey& key, std::string_view valueName, uint32_t type, const void* data,
                   uint32_t size) {
  return Guarded(ERROR_WRITE_FAULT, [&]() -> long {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    if (!registry_detail::IsValidValueName(valueName) || (data == nullptr && size != 0))
      return ERROR_INVALID_PARAMETER;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> copy(bytes, bytes + size);
    std::vector<std::string> parts;
    SplitKeyPath(key.Path(), parts);
    return Transact("SetValue", key.Path(), [&](RegNode& root, Change& outcome) {
      RegNode* node = FindNode(root, parts);
      if (node == nullptr) return ERROR_KEY_DELETED;
      registry_detail::RegValue* old = node->FindValue(valueName);
      if (old != nullptr && old->type == type && old->data == copy) return ERROR_SUCCESS;
      node->SetValue(valueName, type, std::move(copy));
      outcome = Change::Changed;
      return ERROR_SUCCESS;
    });
  });
}

long RegDeleteValue(const RegKey& key, std::string_view valueName) {
  return Guarded(ERROR_WRITE_FAULT, [&]() -> long {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    SplitKeyPath(key.Path(), parts);
    return Transact("DeleteValue", key.Path(), [&](RegNode& root, Change& outcome) {
      RegNode* node = FindNode(root, parts);
      if (node == nullptr) return ERROR_KEY_DELETED;
      if (!node->RemoveValue(valueName)) return ERROR_FILE_NOT_FOUND;
      outcome = Change::Changed;
      return ERROR_SUCCESS;
    });
  });
}

long RegDeleteKey(const RegKey& parent, std::string_view subKey) {
  return Guarded(ERROR_WRITE_FAULT, [&]() -> long {
    if (!parent.IsOpen()) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    std::string path = JoinKeyPath(parent.Path(), subKey);
    if (!SplitKeyPath(path, parts)) return ERROR_INVALID_PARAMETER;
    if (parts.empty()) return ERROR_ACCESS_DENIED;  // a root key stays
    return Transact("DeleteKey", path, [&](RegNode& root, Change& outcome) {
      RegNode* node = FindNode(root, parts);
      if (node == nullptr) return ERROR_FILE_NOT_FOUND;
      if (!node->children.empty()) return ERROR_ACCESS_DENIED;
      std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
      FindNode(root, parentParts)->RemoveChild(parts.back());
      outcome = Change::Changed;
      return ERROR_SUCCESS;
    });
  });
}

long RegDeleteKeyTree(const RegKey& parent, std::string_view subKey) {
  return Guarded(ERROR_WRITE_FAULT, [&]() -> long {
    RegKey key;
    long result = RegOpenKeyEx(parent, subKey, key);
    if (result != ERROR_SUCCESS) return result;
    std::string child;
    // Each pass removes the first subkey, so index 0 always names a new one
    // unless that removal failed; then we stop instead of trying it again.
    while ((result = RegEnumKeyEx(key, 0, child)) == ERROR_SUCCESS) {
      result = RegDeleteKeyTree(key, child);
      if (result != ERROR_SUCCESS) return result;
    }
    if (result != ERROR_NO_MORE_ITEMS) return result;
    return RegDeleteKey(parent, subKey);
  });
}

long RegApplyChanges(const RegKey& parent, const std::vector<RegChange>& changes) {
  return Guarded(ERROR_WRITE_FAULT, [&]() -> long {
    if (!parent.IsOpen()) return ERROR_INVALID_HANDLE;
    std::vector<std::vector<std::string>> paths;
    for (const RegChange& change : changes) {
      std::vector<std::string> parts;
      if (!SplitKeyPath(JoinKeyPath(parent.Path(), change.subKey), parts) || parts.empty())
        return ERROR_INVALID_PARAMETER;
      if (!change.removeKey && !registry_detail::IsValidValueName(change.valueName)) return ERROR_INVALID_PARAMETER;
      paths.push_back(std::move(parts));
    }
    return Transact("ApplyChanges", parent.Path(), [&](RegNode& root, Change& outcome) {
      std::unique_ptr<RegNode> copy = root.Clone();
      for (size_t i = 0; i < changes.size(); ++i) {
        const std::vector<std::string>& parts = paths[i];
        if (changes[i].removeKey) {
          RegNode* above = FindNode(*copy, std::vector<std::string>(parts.begin(), parts.end() - 1));
          if (above != nullptr) above->RemoveChild(parts.back());
          continue;
        }
        RegNode* node = copy.get();
        for (const std::string& part : parts) node = &node->FindOrAddChild(part);
        node->SetValue(changes[i].valueName, changes[i].type, changes[i].data);
      }
      root = std::move(*copy);
      outcome = Change::Changed;
      return ERROR_SUCCESS;
    });
  });
}

long RegEnumKeyEx(const RegKey& key, uint32_t index, std::string& name) {
  return Read(key, [&](RegNode& node) {
    if (index >= node.children.size()) return ERROR_NO_MORE_ITEMS;
    name = node.children[index]->name;
    return ERROR_SUCCESS;
  });
}

long RegEnumValue(const RegKey& key, uint32_t index, std::string& name, uint32_t* type,
                  std::vector<uint8_t>* data) {
  return Read(key, [&](RegNode& node) {
    if (index >= node.values.size()) return ERROR_NO_MORE_ITEMS;
    const registry_detail::RegValue& value = node.values[index];
    name = value.name;
    if (type != nullptr) *type = value.type;
    if (data != nullptr) *data = value.data;
    return ERROR_SUCCESS;
  });
}

long RegQueryInfoKey(const RegKey& key, uint32_t* subKeyCount, uint32_t* valueCount) {
  return Read(key, [&](RegNode& node) {
    if (subKeyCount != nullptr) *subKeyCount = uint32_t(node.children.size());
    if (valueCount != nullptr) *valueCount = uint32_t(node.values.size());
    return ERROR_SUCCESS;
  });
}

long RegExportKey(const RegKey& key, std::string& text) {
  return Read(key, [&](RegNode& node) {
    std::vector<std::string> parts;
    SplitKeyPath(key.Path(), parts);
    text = registry_detail::FormatRegText(node, parts);
    return ERROR_SUCCESS;
  });
}

long RegImportVolatileText(std::string_view text) {
  return TransactState("Import", "", [&](RegistryState& state, Change& outcome) {
    RegNode named;
    std::string error;
    if (!registry_detail::ParseRegText(text, named, error)) return ERROR_BADDB;
    std::unique_ptr<RegNode> copy = state.root.Clone();
    if (!registry_detail::ParseRegText(text, *copy, error)) return ERROR_BADDB;
    state.root = std::move(*copy);
    for (std::vector<std::string>& key : registry_detail::NamedKeys(named)) {
      const bool covered = std::any_of(state.volatileKeys.begin(), state.volatileKeys.end(),
                                       [&key](const auto& k) { return registry_detail::IsAtOrBelow(key, k); });
      if (covered) continue;
      std::erase_if(state.volatileKeys, [&key](const auto& k) { return registry_detail::IsAtOrBelow(k, key); });
      state.volatileKeys.push_back(std::move(key));
    }
    outcome = Change::Changed;
    return ERROR_SUCCESS;
  });
}

uint64_t RegistryFileSyncs() { return g_fileSyncs; }

long RegImportText(std::string_view text) {
  return Transact("Import", "", [&](RegNode& root, Change& outcome) {
    std::unique_ptr<RegNode> copy = root.Clone();
    std::string error;
    if (!registry_detail::ParseRegText(text, *copy, error)) return ERROR_BADDB;
    root = std::move(*copy);
    outcome = Change::Changed;
    return ERROR_SUCCESS;
  });
}

long RegSaveKey(const RegKey& key, const std::string& fileName) {
  std::string text;
  long result = RegExportKey(key, text);
  if (result != ERROR_SUCCESS) return result;
  try {
    return ReplaceFile(fileName, text, nullptr, nullptr);
  } catch (...) {
    return ERROR_WRITE_FAULT;
  }
}

long RegRestoreKey(const RegKey& key, const std::string& fileName) {
  return Guarded(ERROR_WRITE_FAULT, [&]() -> long {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    std::string text;
    RegNode saved;
    try {
      long result = ReadTextFile(fileName, text);
      if (result != ERROR_SUCCESS) return result;
      std::string error;
      if (!registry_detail::ParseRegText(text, saved, error)) return ERROR_BADDB;
    } catch (...) {
      return ERROR_READ_FAULT;
    }
    std::vector<std::string> parts;
    SplitKeyPath(key.Path(), parts);
    return Transact("Restore", key.Path(), [&](RegNode& root, Change& outcome) {
      RegNode* node = FindNode(root, parts);
      if (node == nullptr) return ERROR_KEY_DELETED;
      RegNode* from = FindNode(saved, parts);
      node->ReplaceValues({});
      node->children.clear();
      if (from != nullptr) {
        node->ReplaceValues(std::move(from->values));
        node->children = std::move(from->children);
      }
      outcome = Change::Changed;
      return ERROR_SUCCESS;
    });
  });
}

std::string RegistryFilePath() {
  try {
    RegistryState& state = State();
    std::scoped_lock guard(state.mutex);
    return PathLocked(state);
  } catch (...) {
    return "";
  }
}

long RegCheckFile(std::string& detail) {
  detail.clear();
  try {
    const std::string path = RegistryFilePath();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
      const int err = errno;
      detail = strerror(err);
      return err == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(err, ERROR_READ_FAULT);
    }
    std::string text;
    const long result = ReadWholeFile(fd.Get(), text);
    if (result != ERROR_SUCCESS) {
      detail = strerror(errno);
      return result;
    }
    RegNode parsed;
    return registry_detail::ParseRegText(text, parsed, detail) ? ERROR_SUCCESS : ERROR_BADDB;
  } catch (...) {
    detail = "out of memory";
    return ERROR_READ_FAULT;
  }
}

void SetRegistryFilePath(std::string path) {
  try {
    RegistryState& state = State();
    std::scoped_lock guard(state.mutex);
    state.overridePath = std::move(path);
    state.isLoaded = false;  // read scopes look at the new file too
  } catch (...) {
    // Only a broken mutex throws here; the old setting stays.
  }
}

void SetRegistryFaultHookForTest(RegFaultHook hook) {
  try {
    RegistryState& state = State();
    std::scoped_lock guard(state.mutex);
    state.faultHook = std::move(hook);
  } catch (...) {
    // Only a broken mutex throws here; the old setting stays.
  }
}

}  // namespace platform

// platform/file.cpp - files with share modes and byte-range locks on Linux.
// Share modes: every handle records what it does and what it denies as
// shared open-file-description locks on four bytes far above any engine
// lock (kShareBase..+3); an opener first takes a gate byte exclusively so
// that the check and the record are one step for all processes, then asks
// with F_OFD_GETLK whether another handle denies what it wants or does what
// it would deny. The records vanish with the handle, also when a process
// dies. Files are opened read-write when the system allows it, so that the
// gate can be write-locked; a read-only File still refuses writes itself.
// Beside the records, every handle holds a whole-file flock, exclusive for
// an exclusive open and shared otherwise: that is how other programs on
// Linux (other xBase engines among them) mark their exclusive use, so they
// and we see each other's.
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/file_system_types_internal.h"

namespace platform {
namespace {

// Decision: share records live at 0x7FFFFFFF00000000 and up, well beyond
// the table engine's 32-bit lock offsets and any real file size.
constexpr off_t kShareBase = 0x7FFFFFFF00000000LL;
constexpr off_t kReadsByte = kShareBase + 0;      // handle reads
constexpr off_t kWritesByte = kShareBase + 1;     // handle writes
constexpr off_t kDeniesReadByte = kShareBase + 2;
constexpr off_t kDeniesWriteByte = kShareBase + 3;
constexpr off_t kGateByte = kShareBase + 4;

struct flock LockRange(short type, off_t start, off_t length) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fl;
}

// Decision: flock knows only shared and exclusive. A deny-write or
// deny-read open takes the shared one: other programs' exclusive opens are
// refused beside it, their shared opens are not (flock cannot say so); our
// own handles see the whole share mode through the records.
int WholeFileLock(int fd, FileShare share) {
  int how = (share == FileShare::DenyAll ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    int rc = ::flock(fd, how);
    if (rc == 0 || errno != EINTR) return rc;
  }
}

// How often an open is made again when the name was given to another file
// while it waited.
constexpr int kReplacedOpenRetries = 8;

// True when `path` names another file than the descriptor holds now.
bool WasReplaced(int fd, const std::string& path) {
  struct stat opened;
  struct stat named;
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev != named.st_dev || opened.st_ino != named.st_ino;
}

int OfdLock(int fd, int cmd, short type, off_t start, off_t length) {
  struct flock fl = LockRange(type, start, length);
  for (;;) {
    int rc = fcntl(fd, cmd, &fl);
    if (rc == 0 || errno != EINTR) return rc;
  }
}

// Asks for a lock another handle holds over the range: on success `fl`
// describes it, or has l_type F_UNLCK when there is none.
int ProbeLock(int fd, off_t start, off_t length, struct flock* fl) {
  *fl = LockRange(F_WRLCK, start, length);
  return fcntl(fd, F_OFD_GETLK, fl);
}

// True when another handle holds a lock on a byte of the share records
// whose bit (1 << (byte - kShareBase)) is in `bytes`: one probe per run of
// neighbouring bytes, so most opens ask once.
bool IsAnyHeldByOther(int fd, unsigned bytes, bool* failed) {
  for (unsigned first = 0; first < 4; ++first) {
    if ((bytes & (1u << first)) == 0) continue;
    unsigned end = first + 1;
    while (end < 4 && (bytes & (1u << end)) != 0) ++end;
    struct flock fl;
    if (ProbeLock(fd, kShareBase + first, end - first, &fl) != 0) {
      *failed = true;
      return false;
    }
    if (fl.l_type != F_UNLCK) return true;
    first = end;
  }
  return false;
}

// Takes shared locks on the record bytes in `bytes` (bits as above), one
// call per run of neighbouring bytes; false with errno set on failure.
bool RecordShare(int fd, unsigned bytes) {
  for (unsigned first = 0; first < 4; ++first) {
    if ((bytes & (1u << first)) == 0) continue;
    unsigned end = first + 1;
    while (end < 4 && (bytes & (1u << end)) != 0) ++end;
    if (OfdLock(fd, F_OFD_SETLK, F_RDLCK, kShareBase + first, end - first) != 0) return false;
    first = end;
  }
  return true;
}

// Appends the bytes of `fd` from its start to `data`, reading until a read
// comes back short; errno on failure, with `data` as it was.
int AppendUntilShort(int fd, std::string& data) {
  const size_t had = data.size();
  char block[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;  // a folder reads as EISDIR
      data.resize(had);
      return err;
    }
    data.append(block, static_cast<size_t>(n));
    at += n;
    // A regular file's read comes back short only at its end.
    if (static_cast<size_t>(n) < sizeof block) return 0;
  }
}

FileError MapErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FileError::NotFound;
    case EEXIST:
      return FileError::Exists;
    case EMFILE:
    case ENFILE:
      return FileError::TooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return FileError::AccessDenied;
    case ENOSPC:
    case EDQUOT:
      return FileError::DiskFull;
    default:
      return FileError::Other;
  }
}

std::mutex g_syncHookMutex;  // guards g_syncHook
std::function<int(const std::string&)> g_syncHook;

int SyncHookResult(const std::string& path) {
  std::function<int(const std::string&)> hook;
  {
    std::scoped_lock lock(g_syncHookMutex);
    hook = g_syncHook;
  }
  return hook ? hook(path) : 0;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept
    : m_fd(other.m_fd),
      m_access(other.m_access),
      m_isFdWritable(other.m_isFdWritable),
      m_isProcessLocking(other.m_isProcessLocking),
      m_path(std::move(other.m_path)),
      m_lastError(other.m_lastError),
      m_lastErrorText(std::move(other.m_lastErrorText)) {
  other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    m_access = other.m_access;
    m_isFdWritable = other.m_isFdWritable;
    m_isProcessLocking = other.m_isProcessLocking;
    m_path = std::move(other.m_path);
    m_lastError = other.m_lastError;
    m_lastErrorText = std::move(other.m_lastErrorText);
    other.m_fd = -1;
  }
  return *this;
}

void File::Fail(int err) {
  m_lastError = MapErrno(err);
  m_lastErrorText = strerror(err);
}

bool File::Open(const std::string& path, FileAccess access, FileShare share,
                FileCreate create, bool writeThrough) {
  Close();
  m_lastError = FileError::None;
  m_lastErrorText.clear();
  int flags = O_CLOEXEC;
  if (create == FileCreate::CreateNew) flags |= O_CREAT | O_EXCL;
  if (create == FileCreate::CreateAlways) flags |= O_CREAT;
  if (writeThrough) flags |= O_DSYNC;
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path.c_str(), flags | O_RDWR, kNewFileMode);
    m_isFdWritable = fd >= 0;
    if (fd < 0 && access == FileAccess::Read &&
        (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd = ::open(path.c_str(), flags | O_RDONLY, kNewFileMode);
    }
    if (fd < 0) {
      Fail(errno);
      return false;
    }
    m_fd = fd;
    m_access = access;
    m_path = path;
    if (!ClaimShare(access, share)) {
      FileError err = m_lastError;
      std::string text = m_lastErrorText;
      ::close(m_fd);
      m_fd = -1;
      // A file this call created is not left behind for a refused open.
      if (create == FileCreate::CreateNew) ::unlink(path.c_str());
      m_lastError = err;
      m_lastErrorText = text;
      return false;
    }
    // An open that waited for another handle's lease (a table being packed
    // into new files) may come back with the file that was renamed over
    // meanwhile: the name is opened again.
    if (create == FileCreate::CreateNew || attempt >= kReplacedOpenRetries || !WasReplaced(m_fd, path)) break;
    ::close(m_fd);
    m_fd = -1;
  }
  if (create == FileCreate::CreateAlways && ::ftruncate(m_fd, 0) != 0) {
    Fail(errno);
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

bool File::ClaimShare(FileAccess access, FileShare share) {
  // The gate needs a write lock; a file opened read-only checks without it.
  bool gated = OfdLock(m_fd, F_OFD_SETLKW, F_WRLCK, kGateByte, 1) == 0;
  bool wantsWrite = access == FileAccess::ReadWrite;
  bool deniesRead = share == FileShare::DenyRead || share == FileShare::DenyAll;
  bool deniesWrite = share == FileShare::DenyWrite || share == FileShare::DenyAll;
  // Refused when another handle denies what this one does, or does what
  // this one denies; its records are then what this one does and denies.
  auto bit = [](off_t byte) { return 1u << (byte - kShareBase); };
  const unsigned asked = bit(kDeniesReadByte) | (wantsWrite ? bit(kDeniesWriteByte) : 0) |
                         (deniesRead ? bit(kReadsByte) : 0) | (deniesWrite ? bit(kWritesByte) : 0);
  const unsigned recorded = bit(kReadsByte) | (wantsWrite ? bit(kWritesByte) : 0) |
                            (deniesRead ? bit(kDeniesReadByte) : 0) | (deniesWrite ? bit(kDeniesWriteByte) : 0);
  bool failed = false;
  bool refused = IsAnyHeldByOther(m_fd, asked, &failed);
  bool ok = !refused && !failed;
  int err = 0;
  if (ok) {
    ok = RecordShare(m_fd, recorded);
    if (!ok) err = errno;
  } else if (failed) {
    err = errno;
  }
  // Another program's whole-file lock refuses the open as a share mode
  // would; ours tells other programs what this handle does.
  if (ok && WholeFileLock(m_fd, share) != 0) {
    if (errno == EWOULDBLOCK) {
      refused = true;
    } else {
      ok = false;
      err = errno;
    }
  }
  if (gated) OfdLock(m_fd, F_OFD_SETLK, F_UNLCK, kGateByte, 1);
  if (refused) {
    m_lastError = FileError::SharingViolation;
    m_lastErrorText = "sharing violation";
    return false;
  }
  if (!ok) {
    Fail(err);
    return false;
  }
  return true;
}

LockResult File::LeaseAlone() {
  if (m_fd < 0) {
    Fail(EBADF);
    return LockResult::Failed;
  }
  // The system tells a lease holder of a later open by a signal; SIGURG is
  // ignored unless a program asks for it, so the news is only asked for
  // (IsLeaseBroken), never delivered.
  if (fcntl(m_fd, F_SETSIG, SIGURG) != 0) {
    Fail(errno);
    return LockResult::Failed;
  }
  if (fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0) return LockResult::Locked;
  const int err = errno;
  if (err == EAGAIN || err == EBUSY) return LockResult::Conflict;
  Fail(err);
  return LockResult::Failed;
}

bool File::IsLeaseBroken() {
  if (m_fd < 0) return true;
  // A break under way shows as the lease it is going down to.
  return fcntl(m_fd, F_GETLEASE) != F_WRLCK;
}

bool File::OpenReadUnderWholeFileLock(const std::string& path) {
  Close();
  m_lastError = FileError::None;
  m_lastErrorText.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return false;
  }
  // The shared lock conflicts with the exclusive one of every deny-all
  // handle (ClaimShare takes it, without waiting, before such an opener
  // writes a byte), in this process as in others: flock belongs to the
  // open file description.
  if (WholeFileLock(fd, FileShare::DenyWrite) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      m_lastError = FileError::SharingViolation;
      m_lastErrorText = "sharing violation";
    } else {
      Fail(err);
    }
    return false;
  }
  m_fd = fd;
  m_access = FileAccess::Read;
  m_isFdWritable = false;
  m_path = path;
  return true;
}

bool File::AppendAll(std::string& data) {
  if (m_fd < 0) {
    Fail(EBADF);
    return false;
  }
  if (const int err = AppendUntilShort(m_fd, data); err != 0) {
    Fail(err);
    return false;
  }
  return true;
}

bool File::Close() {
  if (m_fd < 0) return true;
  int rc = ::close(m_fd);
  m_fd = -1;
  if (rc != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

int64_t File::ReadAt(int64_t offset, void* buffer, int64_t length) {
  if (m_fd < 0 || offset < 0 || length < 0) {
    Fail(EBADF);
    return -1;
  }
  int64_t done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < length) {
    ssize_t n = ::pread(m_fd, out + done, static_cast<size_t>(length - done),
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool File::WriteAt(int64_t offset, const void* buffer, int64_t length) {
  if (m_fd < 0 || offset < 0 || length < 0) {
    Fail(EBADF);
    return false;
  }
  if (m_access == FileAccess::Read) {
    Fail(EACCES);
    return false;
  }
  int64_t done = 0;
  const char* in = static_cast<const char*>(buffer);
  while (done < length) {
    ssize_t n = ::pwrite(m_fd, in + done, static_cast<size_t>(length - done),
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return false;
    }
    done += n;
  }
  return true;
}

int64_t File::Size() {
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
    Fail(m_fd < 0 ? EBADF : errno);
    return -1;
  }
  return st.st_size;
}

bool File::SetSize(int64_t length) {
  if (m_fd < 0 || length < 0) {
    Fail(EBADF);
    return false;
  }
  if (m_access == FileAccess::Read) {
    Fail(EACCES);
    return false;
  }
  if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool File::Flush() {
  if (m_fd < 0) return true;
  if (const int injected = SyncHookResult(m_path)) {
    if (injected < 0) return true;  // a test that skips the disk's sync
    Fail(injected);
    return false;
  }
  if (::fsync(m_fd) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

LockResult File::Lock(int64_t offset, int64_t length) { return TakeLock(offset, length, false); }

LockResult File::LockWaiting(int64_t offset, int64_t length) { return TakeLock(offset, length, true); }

LockResult File::TakeLock(int64_t offset, int64_t length, bool wait) {
  if (length == 0) return LockResult::Locked;
  if (m_fd < 0 || offset < 0 || length < 0 || offset >= kShareBase) {
    Fail(EINVAL);
    return LockResult::Failed;
  }
  // A read-only handle cannot hold a write lock; it takes a read lock,
  // which still conflicts with every other handle's write lock.
  short type = m_isFdWritable ? F_WRLCK : F_RDLCK;
  const int command = m_isProcessLocking ? (wait ? F_SETLKW : F_SETLK) : (wait ? F_OFD_SETLKW : F_OFD_SETLK);
  if (OfdLock(m_fd, command, type, offset, length) == 0) return LockResult::Locked;
  int err = errno;
  if (!wait && (err == EAGAIN || err == EACCES || err == EWOULDBLOCK)) return LockResult::Conflict;
  Fail(err);
  return LockResult::Failed;
}

bool File::Unlock(int64_t offset, int64_t length) {
  if (length == 0) return true;
  if (m_fd < 0 || offset < 0 || length < 0 || offset >= kShareBase) {
    Fail(EINVAL);
    return false;
  }
  if (OfdLock(m_fd, m_isProcessLocking ? F_SETLK : F_OFD_SETLK, F_UNLCK, offset, length) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool File::QueryLock(int64_t offset, int64_t length, LockQuery* found) {
  struct flock fl;
  if (m_fd < 0 || ProbeLock(m_fd, offset, length, &fl) != 0) {
    Fail(m_fd < 0 ? EBADF : errno);
    return false;
  }
  *found = LockQuery{};
  if (fl.l_type != F_UNLCK) {
    found->isLocked = true;
    found->isExclusive = fl.l_type == F_WRLCK;
    found->start = fl.l_start;
    found->length = fl.l_len;
    found->isProcessLock = fl.l_pid > 0;  // an open file's lock shows -1
  }
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

RenameResult RenameFileNoReplace(const std::string& from, const std::string& to, std::string* errorText) {
  auto failed = [&](int err) {
    if (errorText != nullptr) *errorText = strerror(err);
    return RenameResult::kFailed;
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return RenameResult::kRenamed;
  if (errno == EEXIST) return RenameResult::kTargetExists;
  // Decision: a file system that cannot rename without replacing (a
  // network one) gets a link, which never replaces, and the old name's
  // removal; a failed removal takes the link back.
  if (errno != EINVAL && errno != ENOSYS) return failed(errno);
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? RenameResult::kTargetExists : failed(errno);
  if (::unlink(from.c_str()) == 0) return RenameResult::kRenamed;
  const int err = errno;
  ::unlink(to.c_str());
  return failed(err);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsFileReadOnly(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

void SetSyncHookForTest(std::function<int(const std::string& path)> hook) {
  std::scoped_lock lock(g_syncHookMutex);
  g_syncHook = std::move(hook);
}

bool SyncPath(const std::string& path, std::string* errorText) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int err = fd < 0 ? errno : SyncHookResult(path);
  const bool skipped = err < 0;  // a test that skips the disk's sync
  if (skipped) err = 0;
  if (fd >= 0 && err == 0 && !skipped) {
    while (::fsync(fd) != 0) {
      if (errno != EINTR) {
        err = errno;
        break;
      }
    }
  }
  if (fd >= 0) ::close(fd);
  if (err != 0 && errorText != nullptr) *errorText = strerror(err);
  return err == 0;
}

namespace {

// The first line of a small system file, without its line end ("" when it
// cannot be read).
std::string FirstLine(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return std::string();
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return std::string();
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The text of a small system file (at most 4 KB; "" when it cannot be
// read).
std::string SmallFileText(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return std::string();
  char text[4096];
  const size_t length = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  return std::string(text, length);
}

bool HasLine(const std::string& text, const std::string& line) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, line) == 0) return true;
    start = end + 1;
  }
  return false;
}

struct KnownFileSystem {
  FileSystemTraits traits;
  uint64_t blockSize = 0;
};

std::mutex g_knownMutex;  // guards g_known
std::map<uint64_t, KnownFileSystem>* g_known = new std::map<uint64_t, KnownFileSystem>;  // never destroyed

}  // namespace

FileSystemTraits ClassifyFileSystem(unsigned long type, const std::string& root, unsigned major, unsigned minor) {
  FileSystemTraits traits;
  // Decision: a whole sync counts as durable on the local file systems
  // whose sync of the file system ends with their journal's or log's
  // commit and the disk's cache flush, as their fsync does (ext3 and ext4
  // with a journal, XFS, Btrfs, F2FS), and on tmpfs, which has no disk.
  // Without a journal (ext2, or ext4 made without one) the sync of the
  // file system may flush the disk's cache before its last metadata
  // writes; elsewhere (network and user-space file systems among them) it
  // may write the pages without asking the server or the daemon to keep
  // them. There each file gets its fsync.
  switch (type) {
    case kExt4FileSystem: {
      // The device's name, as the kernel files the file system under it.
      char link[PATH_MAX] = {};
      const std::string device = root + "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
      const ssize_t length = ::readlink(device.c_str(), link, sizeof link - 1);
      if (length <= 0) break;
      std::string name(link, static_cast<size_t>(length));
      name = name.substr(name.find_last_of('/') + 1);
      const std::string folder = root + "/sys/fs/ext4/" + name;
      // The journal's thread, by its process id; "<none>" without one.
      const std::string journal = FirstLine(folder + "/journal_task");
      traits.isWholeSyncDurable =
          !journal.empty() && journal.find_first_not_of("0123456789") == std::string::npos;
      if (!FirstLine(folder + "/delayed_allocation_blocks").empty()) {
        traits.unwrittenBlocksFile = folder + "/delayed_allocation_blocks";
      }
      // Decision: with a journal that orders data ("data=ordered" among the
      // mount's options), a commit of the journal holds every change of
      // every file and folder made before it (an fsync of a folder whose
      // status just changed commits it as a whole) and ends with the
      // disk's cache flush; so once each file's data is written and waited
      // for, it makes them all durable without the sync of the whole file
      // system, which also writes back the block device's metadata in
      // place after the commit and every other program's unwritten data.
      // Not with data journalled or unordered, and not where the journal
      // makes fast commits (which hold only some files' changes): the
      // kernel counts them, and a count above 0 turns the commit off.
      const std::string proc = root + "/proc/fs/ext4/" + name;
      if (traits.isWholeSyncDurable && HasLine(SmallFileText(proc + "/options"), "data=ordered")) {
        const std::string fastCommits = proc + "/fc_info";
        const bool counted = ::access(fastCommits.c_str(), F_OK) == 0;
        traits.isJournalCommitWhole = !counted || !MadeFastCommits(fastCommits);
        if (counted) traits.fastCommitsFile = fastCommits;
      }
      break;
    }
    case kXfsFileSystem:
    case kBtrfsFileSystem:
    case kF2fsFileSystem:
    case kTmpFileSystem:
      traits.isWholeSyncDurable = true;
      break;
    default:
      break;
  }
  return traits;
}

bool FindFileSystem(const std::string& path, FileSystemOfPath* found, std::string* errorText) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errorText != nullptr) *errorText = strerror(errno);
    return false;
  }
  found->device = static_cast<uint64_t>(st.st_dev);
  try {
    std::scoped_lock lock(g_knownMutex);
    auto known = g_known->find(found->device);
    if (known == g_known->end()) {
      struct statfs fs;
      if (::statfs(path.c_str(), &fs) != 0) {
        if (errorText != nullptr) *errorText = strerror(errno);
        return false;
      }
      KnownFileSystem seen;
      seen.traits = ClassifyFileSystem(static_cast<unsigned long>(fs.f_type), "", major(st.st_dev),
                                       minor(st.st_dev));
      seen.blockSize = static_cast<uint64_t>(fs.f_bsize);
      known = g_known->emplace(found->device, std::move(seen)).first;
    }
    found->isWholeSyncDurable = known->second.traits.isWholeSyncDurable;
    found->isJournalCommitWhole = known->second.traits.isJournalCommitWhole;
    found->fastCommitsFile = known->second.traits.fastCommitsFile;
    found->unwrittenBlocksFile = known->second.traits.unwrittenBlocksFile;
    found->blockSize = known->second.blockSize;
    return true;
  } catch (...) {
    if (errorText != nullptr) *errorText = "out of memory";
    return false;
  }
}

bool QueryUnwrittenBytesOf(const FileSystemOfPath& fileSystem, uint64_t& out) {
  if (fileSystem.unwrittenBlocksFile.empty()) return false;
  const std::string count = FirstLine(fileSystem.unwrittenBlocksFile);
  if (count.empty() || count.size() > 15 || count.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::strtoull(count.c_str(), nullptr, 10) * (fileSystem.blockSize == 0 ? 4096 : fileSystem.blockSize);
  return true;
}

FileSystemSync::~FileSystemSync() {
  if (m_fd >= 0) ::close(m_fd);
}

bool FileSystemSync::Open(const std::string& path, std::string* errorText) {
  if (m_fd >= 0) ::close(m_fd);
  m_byJournal = false;
  m_fastCommitsFile.clear();
  std::string folder = path;
  m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0 && errno == ENOTDIR) {
    const size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (m_fd < 0) {
    if (errorText != nullptr) *errorText = strerror(errno);
    return false;
  }
  FileSystemOfPath fileSystem;
  if (FindFileSystem(folder, &fileSystem)) {
    m_device = fileSystem.device;
    m_byJournal = fileSystem.isJournalCommitWhole;
    m_fastCommitsFile = fileSystem.fastCommitsFile;
  }
  return true;
}

bool FileSystemSync::Sync(const std::vector<std::string>& covered, std::string* errorText) {
  if (m_fd < 0) {
    if (errorText != nullptr) *errorText = strerror(EBADF);
    return false;
  }
  size_t skipped = 0;
  std::string injectedError;  // the first failure a test asked for
  for (const std::string& path : covered) {
    const int injected = SyncHookResult(path);
    if (injected > 0 && injectedError.empty()) injectedError = path + ": " + strerror(injected);
    skipped += injected < 0 ? 1 : 0;
  }
  if (!injectedError.empty()) {
    if (errorText != nullptr) *errorText = injectedError;
    return false;
  }
  if (!covered.empty() && skipped == covered.size()) return true;  // a test that skips the disk's sync
  if (m_byJournal) {
    const int committed = CommitJournal(covered, errorText);
    if (committed >= 0) return committed == 1;
  }
  while (::syncfs(m_fd) != 0) {
    if (errno != EINTR) {
      if (errorText != nullptr) *errorText = strerror(errno);
      return false;
    }
  }
  return true;
}

int FileSystemSync::CommitJournal(const std::vector<std::string>& covered, std::string* errorText) try {
  std::vector<std::string> paths(covered);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  struct Written {
    const std::string* path;
    int fd;
  };
  // Decision: at most kOpenAtOnce files are open at a time (a batch of many
  // messages would otherwise hold a descriptor for each of their files,
  // which the sessions' connections need too); each group's write-back
  // starts before the first of it is waited for, so that the disk takes
  // them together (a lone file's in one call).
  constexpr size_t kOpenAtOnce = 32;
  std::vector<Written> written;
  written.reserve(std::min(paths.size(), kOpenAtOnce));
  auto closeAll = [&written] {
    for (const Written& w : written) ::close(w.fd);
    written.clear();
  };
  auto syncRange = [](int fd, unsigned flags) {
    while (::sync_file_range(fd, 0, 0, flags) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  };
  // Writes back and waits for the open group; 0, or the error with its path.
  const std::string* failed = nullptr;
  auto writeGroup = [&]() {
    const unsigned wait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    int error = 0;
    for (size_t i = 0; written.size() > 1 && i < written.size() && error == 0; ++i) {
      error = syncRange(written[i].fd, SYNC_FILE_RANGE_WRITE);
      failed = written[i].path;
    }
    for (size_t i = 0; i < written.size() && error == 0; ++i) {
      error = syncRange(written[i].fd, wait);
      failed = written[i].path;
    }
    closeAll();
    return error;
  };
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      // Decision: a path that cannot be opened (gone, or renamed since it
      // was named) may still have data unwritten under another name: the
      // sync of the whole file system writes it.
      closeAll();
      return -1;
    }
    // A folder's entries are metadata, in the journal: it has nothing of
    // its own to write back.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      continue;
    }
    written.push_back({&path, fd});
    if (written.size() < kOpenAtOnce) continue;
    if (const int error = writeGroup()) {
      if (errorText != nullptr) *errorText = *failed + ": " + strerror(error);
      return 0;
    }
  }
  if (const int error = writeGroup()) {
    if (errorText != nullptr) *errorText = *failed + ": " + strerror(error);
    return 0;
  }
  // The folder's status changes (its owner "set" to itself: nothing but
  // the time of the change moves), so that its fsync has a commit to wait
  // for, which holds everything before it and flushes the disk's cache,
  // also when no file's status changed.
  if (::fchown(m_fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1)) != 0) return -1;
  while (::fsync(m_fd) != 0) {
    if (errno != EINTR) {
      if (errorText != nullptr) *errorText = strerror(errno);
      return 0;
    }
  }
  if (!m_fastCommitsFile.empty() && MadeFastCommits(m_fastCommitsFile)) {
    m_byJournal = false;
    std::scoped_lock lock(g_knownMutex);
    auto known = g_known->find(m_device);
    if (known != g_known->end()) known->second.traits.isJournalCommitWhole = false;
    return -1;
  }
  return 1;
} catch (...) {
  return -1;  // out of memory: the sync of the whole file system allocates nothing
}

bool MadeFastCommits(const std::string& fastCommitsFile) {
  // "fc stats:", "N commits", "N ineligible", ...
  const std::string text = SmallFileText(fastCommitsFile);
  unsigned long long commits = 0;
  unsigned long long ineligible = 0;
  const size_t start = text.find('\n');
  if (start == std::string::npos ||
      std::sscanf(text.c_str() + start + 1, "%llu commits %llu ineligible", &commits, &ineligible) != 2)
    return true;
  return commits > 0 || ineligible > 0;
}

bool MakeFolderPath(const std::string& folder, std::string* errorText) {
  std::string made;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    made = folder.substr(0, end);
    if (!made.empty() && ::mkdir(made.c_str(), kNewFolderMode) != 0 && errno != EEXIST) {
      if (errorText != nullptr) *errorText = made + ": " + strerror(errno);
      return false;
    }
    start = end + 1;
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (errorText != nullptr) *errorText = folder + ": not a folder";
    return false;
  }
  return true;
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return buffer;
}

WholeFileRead ReadWholeFile(const std::string& path, int64_t maxSize, std::string& data, std::string& error) {
  data.clear();
  File file;
  if (!file.Open(path, FileAccess::Read, FileShare::DenyNone, FileCreate::OpenExisting)) {
    if (file.LastError() == FileError::NotFound) return WholeFileRead::kMissing;
    error = file.LastErrorText();
    return WholeFileRead::kFailed;
  }
  const int64_t size = file.Size();
  if (size < 0) {
    error = file.LastErrorText();
    return WholeFileRead::kFailed;
  }
  if (size > maxSize) return WholeFileRead::kTooLarge;
  data.assign(static_cast<size_t>(size), '\0');
  if (file.ReadAt(0, data.data(), size) != size) {
    error = file.LastErrorText().empty() ? std::string("the file shrank while it was read")
                                         : file.LastErrorText();
    data.clear();
    return WholeFileRead::kFailed;
  }
  return WholeFileRead::kRead;
}

namespace {

FileIdentity IdentityOfStat(const struct stat& st) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<int64_t>(st.st_size);
  identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return identity;
}

// Opens a file for an unshared read: kRead with `fd` set, kMissing, or
// kFailed with the error's text.
WholeFileRead OpenUnshared(const std::string& path, int& fd, std::string& error) {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return WholeFileRead::kRead;
  if (errno == ENOENT || errno == ENOTDIR) return WholeFileRead::kMissing;
  error = strerror(errno);
  return WholeFileRead::kFailed;
}

}  // namespace

bool FileIdentityOf(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity = IdentityOfStat(st);
  return true;
}

bool IsFileOpenForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  struct flock fl;
  const bool held = ProbeLock(fd, kWritesByte, 1, &fl) != 0 || fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

FileWriters FindFileWriters(const std::string& path) {
  // Without waiting on a write lease another program holds: that program
  // has the file to itself, as a writer would.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EWOULDBLOCK ? FileWriters::kSome : FileWriters::kUnknown;
  // Decision: a read lease, not a look through /proc/*/fd: it sees every
  // program's descriptors, also those of other users and other namespaces,
  // in one call. The system tells a lease holder of an open that breaks it
  // by a signal; SIGURG is ignored unless a program asks for it.
  FileWriters found = FileWriters::kUnknown;
  if (fcntl(fd, F_SETSIG, SIGURG) == 0) {
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      found = FileWriters::kNone;
      fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN) {
      found = FileWriters::kSome;
    }
  }
  ::close(fd);
  return found;
}

bool FileHasUnwrittenRange(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool unwritten = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // The first hole at or after 0: the file's end when it has none.
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    unwritten = hole >= 0 && hole < st.st_size;
  }
  ::close(fd);
  return unwritten;
}

WholeFileRead ReadWholeFileUnshared(const std::string& path, int64_t maxSize, std::string& data, std::string& error,
                                    FileIdentity* identity) {
  data.clear();
  int fd = -1;
  WholeFileRead result = OpenUnshared(path, fd, error);
  if (result != WholeFileRead::kRead) return result;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = strerror(errno);
    result = WholeFileRead::kFailed;
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    result = WholeFileRead::kFailed;
  } else if (st.st_size > maxSize) {
    result = WholeFileRead::kTooLarge;
  } else {
    data.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    while (have < data.size()) {
      const ssize_t n = ::pread(fd, data.data() + have, data.size() - have, static_cast<off_t>(have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? strerror(errno) : "the file shrank while it was read";
        result = WholeFileRead::kFailed;
        data.clear();
        break;
      }
      have += static_cast<size_t>(n);
    }
    if (result == WholeFileRead::kRead && identity != nullptr) *identity = IdentityOfStat(st);
  }
  ::close(fd);
  return result;
}

WholeFileRead AppendWholeFileUnshared(const std::string& path, std::string& data, std::string& error) {
  int fd = -1;
  WholeFileRead result = OpenUnshared(path, fd, error);
  if (result != WholeFileRead::kRead) return result;
  if (const int err = AppendUntilShort(fd, data); err != 0) {
    error = strerror(err);
    result = WholeFileRead::kFailed;
  }
  ::close(fd);
  return result;
}

bool ReplaceFileContents(const std::string& path, const std::string& data, std::string& error) {
  const std::string fresh = path + ".new";
  File file;
  if (!file.Open(fresh, FileAccess::ReadWrite, FileShare::DenyWrite, FileCreate::CreateAlways)) {
    error = "cannot create " + fresh + ": " + file.LastErrorText();
    return false;
  }
  if (!file.WriteAt(0, data.data(), static_cast<int64_t>(data.size())) || !file.Flush()) {
    error = "cannot write " + fresh + ": " + file.LastErrorText();
    (void)file.Close();
    RemoveFile(fresh);
    return false;
  }
  if (!file.Close()) {
    error = "cannot close " + fresh + ": " + file.LastErrorText();
    RemoveFile(fresh);
    return false;
  }
  if (!RenameFile(fresh, path)) {
    error = "cannot rename " + fresh + " over " + path + ": " + ::strerror(errno);
    RemoveFile(fresh);
    return false;
  }
  return true;
}

}  // namespace platform

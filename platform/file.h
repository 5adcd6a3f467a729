// platform/file.h - files with share modes and byte-range locks.
// Contract: a File is one open handle. Share modes (deny none, read, write,
// all) are checked against every other handle of the same file, in this
// process and in others, at open time, as Windows does; other programs'
// whole-file locks (flock) count too, and each handle holds one itself
// (exclusive for deny all, else shared), so that programs which know
// nothing of our share modes see an exclusive open. Byte-range locks
// belong to the handle that took them (open-file-description locks): they
// conflict between two handles of one process as between processes, and
// closing another handle of the same file leaves them in place. Locks are
// advisory: they guard cooperating programs, not reads and writes as such.
// A File is used by one thread at a time unless the caller serialises it;
// ReadAt and WriteAt are positional and may run in parallel.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Files and folders the system creates are its owner's alone (the store
// holds every message and the enciphered passwords).
inline constexpr unsigned kNewFileMode = 0600;
inline constexpr unsigned kNewFolderMode = 0700;

enum class FileAccess { Read, ReadWrite };

// What other handles may do while this one is open.
enum class FileShare { DenyNone, DenyRead, DenyWrite, DenyAll };

enum class FileCreate {
  OpenExisting,   // fails with NotFound when missing
  CreateNew,      // fails with Exists when present
  CreateAlways,   // creates or empties
};

enum class FileError {
  None,
  NotFound,          // file or a folder of its path missing, bad name
  Exists,
  TooManyOpen,
  AccessDenied,      // permissions, or a read-only file opened for writing
  SharingViolation,  // another handle's share mode refuses this open
  DiskFull,
  Other,
};

enum class LockResult { Locked, Conflict, Failed };

// What a lock query found in a range.
struct LockQuery {
  bool isLocked = false;     // another handle holds a conflicting lock
  bool isExclusive = false;  // that lock is a write lock
  int64_t start = 0;         // the conflicting lock's range
  int64_t length = 0;
  // That lock belongs to a process (a record lock of the older kind, which
  // other xBase engines take and, when it is held, poll for again after a
  // pause), not to an open file like ours, whose waiters the system wakes.
  bool isProcessLock = false;
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens or creates `path`. On failure returns false, leaves the File
  // closed and sets LastError()/LastErrorText(). `writeThrough` makes every
  // write reach the disk before it returns. An open that comes back with a
  // file no longer under the name (renamed over while the open waited) is
  // made again.
  [[nodiscard]] bool Open(const std::string& path, FileAccess access,
                          FileShare share, FileCreate create,
                          bool writeThrough = false);
  // Opens an existing file for reading under the shared whole-file lock
  // alone: an open and a lock, without the share records' gate, ask and
  // records. Every handle that denies all holds the exclusive whole-file
  // lock, so while this one is open such an open is refused as a sharing
  // violation, and this one is refused (SharingViolation, never waiting)
  // while one is open. Only for files whose every writer denies all (a
  // stored message's header): a writer denying less is not kept out.
  [[nodiscard]] bool OpenReadUnderWholeFileLock(const std::string& path);
  // Closes the handle; its locks and share record go with it. Returns false
  // when the system reported an error (the handle is closed all the same).
  bool Close();
  bool IsOpen() const { return m_fd >= 0; }
  bool IsReadOnly() const { return m_access == FileAccess::Read; }

  // Positional transfer. Read returns the bytes read (short at end of
  // file), -1 on error. Write returns false unless every byte was written.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t length);
  [[nodiscard]] bool WriteAt(int64_t offset, const void* buffer, int64_t length);
  // Appends the file's bytes from its start to `data` without asking its
  // size: reads until one comes back short (one read for a file under
  // 64 KB). false, with `data` as it was, on an error.
  [[nodiscard]] bool AppendAll(std::string& data);
  // Size in bytes, -1 on error.
  int64_t Size();
  [[nodiscard]] bool SetSize(int64_t length);
  [[nodiscard]] bool Flush();

  // Exclusive byte-range lock; never waits. Conflict when another handle
  // holds any part of the range. A zero length locks nothing and succeeds.
  LockResult Lock(int64_t offset, int64_t length);
  // The same, waiting in the system, without end, until no other handle
  // holds any part of the range: Locked, or Failed (never Conflict). The
  // system wakes the waiter when the holder lets go.
  LockResult LockWaiting(int64_t offset, int64_t length);
  [[nodiscard]] bool Unlock(int64_t offset, int64_t length);
  // Asks whether an exclusive lock on the range would conflict with a lock
  // of another handle (this handle's own locks never conflict).
  bool QueryLock(int64_t offset, int64_t length, LockQuery* found);
  // From now on this handle's byte-range locks (Lock, LockWaiting, Unlock)
  // are taken as other xBase engines take theirs: owned by the process, not
  // by the open file, so the process's other handles of the file do not
  // conflict with them and closing any of its handles of the file lets go
  // of every one. For programs that play such an engine (tests, benchmarks).
  void UseProcessLocks() { m_isProcessLocking = true; }

  // Makes sure no other descriptor, of any program, has the file open while
  // this handle holds it, without waiting: Locked when none has (an open
  // elsewhere then waits in the system until this handle closes, up to the
  // system's lease break time, 45 s by default, and IsLeaseBroken turns
  // true), Conflict when one has, Failed when the file system cannot tell.
  // Given up only with the handle.
  LockResult LeaseAlone();
  // True when another open came since LeaseAlone (or there is no lease).
  bool IsLeaseBroken();

  FileError LastError() const { return m_lastError; }
  // errno text of the last failure, for log lines.
  const std::string& LastErrorText() const { return m_lastErrorText; }
  const std::string& Path() const { return m_path; }

 private:
  void Fail(int err);
  LockResult TakeLock(int64_t offset, int64_t length, bool wait);
  bool ClaimShare(FileAccess access, FileShare share);

  int m_fd = -1;
  FileAccess m_access = FileAccess::Read;
  bool m_isFdWritable = false;  // the descriptor itself allows writing
  bool m_isProcessLocking = false;  // UseProcessLocks
  std::string m_path;
  FileError m_lastError = FileError::None;
  std::string m_lastErrorText;
};

// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);
// Renames a file, replacing the target; false on failure.
bool RenameFile(const std::string& from, const std::string& to);
// What RenameFileNoReplace did.
enum class RenameResult { kRenamed, kTargetExists, kFailed };
// Renames a file only when nothing has the new name: kTargetExists, with
// nothing changed, when something has. One atomic rename where the file
// system renames without replacing (RENAME_NOREPLACE); elsewhere a new
// link and the old name's removal, which a crash between the two leaves as
// two names of one file. `errorText` gets the error's text on kFailed. On
// Windows: MoveFileEx without MOVEFILE_REPLACE_EXISTING.
RenameResult RenameFileNoReplace(const std::string& from, const std::string& to, std::string* errorText = nullptr);
bool FileExists(const std::string& path);
// True when the file exists and its permissions refuse writing.
bool IsFileReadOnly(const std::string& path);
// Writes what the system holds of a file, or of a folder's entries, to the
// disk (fsync); false, with the error's text, when that failed.
bool SyncPath(const std::string& path, std::string* errorText = nullptr);
// Tests: called with the path before every fsync of File::Flush and
// SyncPath, and with each path a FileSystemSync::Sync stands for; a
// positive result is taken as that sync's error number, a negative one
// skips the fsync (a test that fills a large store without waiting for the
// disk; a whole file system's sync is skipped when every path skips it).
// An empty function removes the hook.
void SetSyncHookForTest(std::function<int(const std::string& path)> hook);

// The file system a path lives on.
struct FileSystemOfPath {
  uint64_t device = 0;  // the same for every path of one file system
  // One sync of the whole file system (FileSystemSync) puts every file and
  // folder entry written on it on the disk, as an fsync of each would.
  bool isWholeSyncDurable = false;
  // Once each file's data is written and waited for, one commit of the
  // file system's journal puts every file and folder entry on the disk:
  // FileSystemSync then writes only the files it is given, not what other
  // programs left unwritten.
  bool isJournalCommitWhole = false;
  // Where the system counts this file system's unwritten data (empty when
  // it does not), and the size of its blocks.
  std::string unwrittenBlocksFile;
  uint64_t blockSize = 0;
  // Where the system counts the journal's fast commits (empty when it
  // makes none).
  std::string fastCommitsFile;
};
// False, with the error's text, when the path cannot be examined. What is
// found of a file system is kept for the life of the process.
bool FindFileSystem(const std::string& path, FileSystemOfPath* found, std::string* errorText = nullptr);
// The bytes of file data written on this file system and not yet on the
// disk, as far as the system counts them for it alone; false when it does
// not (the system's figure for all file systems is QueryUnwrittenFileBytes
// of host_info.h).
bool QueryUnwrittenBytesOf(const FileSystemOfPath& fileSystem, uint64_t& out);

// A whole file system written to the disk at once. Sync returns once every
// file and folder entry written on the file system before it began is on
// the disk. Where the journal's commit is whole (FileSystemOfPath), it
// writes the data of each path it covers, waits for it, and commits the
// journal, which holds every change of every file and folder made before
// the commit; else it syncs the file system (syncfs), writing and waiting
// for what other programs wrote there too, and a failed write-back of any
// file of the file system since Open fails the next Sync (once). Durable
// only where FindFileSystem says so. One object may be used by one thread
// at a time.
class FileSystemSync {
 public:
  FileSystemSync() = default;
  ~FileSystemSync();
  FileSystemSync(const FileSystemSync&) = delete;
  FileSystemSync& operator=(const FileSystemSync&) = delete;

  // Takes a handle on the file system of `path` (a folder, or the folder
  // of a file); false, with the error's text, when it cannot be opened.
  [[nodiscard]] bool Open(const std::string& path, std::string* errorText = nullptr);
  // Syncs the file system for the files named in `covered` (every file
  // written since the last Sync whose data must be on the disk, and the
  // folders whose entries must be); false, with the error's text, when
  // that failed.
  [[nodiscard]] bool Sync(const std::vector<std::string>& covered, std::string* errorText = nullptr);
  // Whether the next Sync commits the journal after the covered files'
  // data (tests); false once the file system was seen to make fast
  // commits, which hold only some of the files' changes.
  bool CommitsJournal() const { return m_byJournal; }

 private:
  // 1 synced, 0 failed, -1 not done (a path could not be opened, the
  // folder's status not touched, or fast commits were seen): the caller
  // syncs the whole file system instead.
  int CommitJournal(const std::vector<std::string>& covered, std::string* errorText);

  int m_fd = -1;
  uint64_t m_device = 0;
  bool m_byJournal = false;
  std::string m_fastCommitsFile;
};
// Makes the folder and any missing folder above it (mode 0700); true when
// it is a folder afterwards, false with the text of the failure otherwise.
bool MakeFolderPath(const std::string& folder, std::string* errorText = nullptr);
// Full path of a relative name against the current folder.
std::string CurrentFolder();

// What ReadWholeFile found.
enum class WholeFileRead { kRead, kMissing, kTooLarge, kFailed };
// Reads the whole file into `data` when it holds at most maxSize bytes;
// `error` gets the errno text on kFailed. `data` is empty unless kRead.
WholeFileRead ReadWholeFile(const std::string& path, int64_t maxSize, std::string& data, std::string& error);
// What tells one state of a file from another: the file itself (device
// and inode), its size and the times of its last write and last change.
// A write or a replacement after the change time moves at least one of
// them; two writes within one tick of the file system's clock may not.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  // nanoseconds since 1970
  int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the regular file at `path` (one stat, the file is not
// opened); false when there is none or it cannot be told.
bool FileIdentityOf(const std::string& path, FileIdentity& identity);
// Whether a handle of any program (this one's included) has the file open
// for writing now, as its share records tell: true also when that cannot
// be told (the file cannot be opened or asked), false when there is no
// such file.
bool IsFileOpenForWriting(const std::string& path);
// Whether some descriptor, of any program (this one's included), has the
// file open for writing now: kNone, kSome, or kUnknown where the system
// cannot tell (no such file, a file system without leases such as a
// network one, a file of another owner to a program without the right to
// lease it). A read lease taken and given up at once (refused while a
// writer has the file open); a program that opens the file for writing in
// that moment waits until it is given up. On Windows: an open that shares
// reading only (FILE_SHARE_READ), refused while another handle writes.
enum class FileWriters { kNone, kSome, kUnknown };
FileWriters FindFileWriters(const std::string& path);
// True when the regular file at `path` holds, below its size, a range the
// file system has no written data for (a hole, read as zeros): what a
// crash leaves of a file whose blocks were allocated but whose bytes never
// reached the disk. A file written from start to end and synced has none.
// False when there is no such file or it cannot be told (a file system
// that does not tell holes reports none).
bool FileHasUnwrittenRange(const std::string& path);
// As ReadWholeFile, without taking or asking for a share record: an open,
// a size and a read. For files nobody writes once others may read them (a
// stored message named by a folder); a read beside a writer may see part
// of its writing, and nothing here refuses or waits for another handle.
// `identity`, when given, gets the file's identity as it was opened (set
// on kRead only).
// On Windows: CreateFile with FILE_SHARE_READ | FILE_SHARE_WRITE.
WholeFileRead ReadWholeFileUnshared(const std::string& path, int64_t maxSize, std::string& data, std::string& error,
                                    FileIdentity* identity = nullptr);
// Appends the file's bytes to `data` without a share record and without
// asking its size: an open, reads until one comes back short, a close (an
// open, one read and a close for a file under 64 KB). For the same files
// as ReadWholeFileUnshared; a folder is kFailed, and on any failure `data`
// is as it was.
WholeFileRead AppendWholeFileUnshared(const std::string& path, std::string& data, std::string& error);
// Replaces the file's content with `data`: written beside it as
// "<path>.new", flushed to the disk and renamed over it, so a failure at
// any step leaves the old file as it was. false with `error` set (the
// step and the errno text) on failure.
[[nodiscard]] bool ReplaceFileContents(const std::string& path, const std::string& data, std::string& error);

}  // namespace platform

// platform/file_test.cpp - share modes and byte-range locks, within one
// process and across a child process.
#include "platform/file.h"
#include "platform/file_system_types_internal.h"
#include "platform/test_folder.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.empty());
    m_path = m_dir + "/t.dat";
    File f;
    ASSERT_TRUE(f.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateNew));
    ASSERT_TRUE(f.WriteAt(0, "0123456789", 10));
  }
  // Runs `body` in a child process and returns its exit code.
  template <typename Body>
  int InChild(Body body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  }
  // Runs `take` in a child process, which keeps what it took (a lock, an
  // open handle) while `beside` runs here; false, without running
  // `beside`, when `take` failed there.
  template <typename Take, typename Beside>
  bool WhileChildHolds(Take take, Beside beside) {
    int ready[2], release[2];
    if (pipe(ready) != 0) return false;
    if (pipe(release) != 0) {
      for (int fd : ready) close(fd);
      return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      char byte = take() ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      if (read(release[0], &byte, 1) != 1) _exit(1);
      _exit(0);
    }
    char byte = 0;
    const bool took = read(ready[0], &byte, 1) == 1 && byte == 'y';
    if (took) beside();
    const bool released = write(release[1], "x", 1) == 1;
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    return took && released;
  }
  TestFolder m_folder;
  std::string m_dir = m_folder.Root();
  std::string m_path;
};

struct ShareCase {
  const char* name;
  FileAccess firstAccess;
  FileShare firstShare;
  FileAccess secondAccess;
  FileShare secondShare;
  bool secondOpens;
};

TEST_F(FileTest, ShareModesRuleBetweenHandlesAndProcesses) {
  const ShareCase cases[] = {
      {"both share all", FileAccess::ReadWrite, FileShare::DenyNone, FileAccess::ReadWrite, FileShare::DenyNone, true},
      {"exclusive first", FileAccess::ReadWrite, FileShare::DenyAll, FileAccess::Read, FileShare::DenyNone, false},
      {"exclusive second", FileAccess::Read, FileShare::DenyNone, FileAccess::ReadWrite, FileShare::DenyAll, false},
      {"deny write, reader", FileAccess::ReadWrite, FileShare::DenyWrite, FileAccess::Read, FileShare::DenyNone, true},
      {"deny write both readers", FileAccess::Read, FileShare::DenyWrite, FileAccess::Read, FileShare::DenyWrite, true},
      {"deny write, writer", FileAccess::Read, FileShare::DenyWrite, FileAccess::ReadWrite, FileShare::DenyNone, false},
      {"deny write after writer", FileAccess::ReadWrite, FileShare::DenyNone, FileAccess::Read, FileShare::DenyWrite, false},
      {"deny read", FileAccess::ReadWrite, FileShare::DenyRead, FileAccess::Read, FileShare::DenyNone, false},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    File first;
    ASSERT_TRUE(first.Open(m_path, c.firstAccess, c.firstShare, FileCreate::OpenExisting));
    File second;
    bool opened = second.Open(m_path, c.secondAccess, c.secondShare, FileCreate::OpenExisting);
    EXPECT_EQ(opened, c.secondOpens);
    if (!opened) {
      EXPECT_EQ(second.LastError(), FileError::SharingViolation);
    }
    second.Close();
    int child = InChild([&] {
      File other;
      return other.Open(m_path, c.secondAccess, c.secondShare, FileCreate::OpenExisting) ? 1 : 0;
    });
    EXPECT_EQ(child, c.secondOpens ? 1 : 0) << "from another process";
  }
  // Every share record went with its handle.
  File last;
  EXPECT_TRUE(last.Open(m_path, FileAccess::ReadWrite, FileShare::DenyAll, FileCreate::OpenExisting));
}

// Every pair of accesses and share modes, against the rule itself: the
// second open succeeds unless one handle denies what the other does
// (every handle reads; a read-write one writes too).
TEST_F(FileTest, EveryPairOfShareModesFollowsTheRule) {
  const FileAccess accesses[] = {FileAccess::Read, FileAccess::ReadWrite};
  const FileShare shares[] = {FileShare::DenyNone, FileShare::DenyRead, FileShare::DenyWrite, FileShare::DenyAll};
  auto deniesRead = [](FileShare s) { return s == FileShare::DenyRead || s == FileShare::DenyAll; };
  auto deniesWrite = [](FileShare s) { return s == FileShare::DenyWrite || s == FileShare::DenyAll; };
  for (FileAccess firstAccess : accesses) {
    for (FileShare firstShare : shares) {
      for (FileAccess secondAccess : accesses) {
        for (FileShare secondShare : shares) {
          SCOPED_TRACE(::testing::Message() << "first " << static_cast<int>(firstAccess) << "/"
                                            << static_cast<int>(firstShare) << ", second "
                                            << static_cast<int>(secondAccess) << "/" << static_cast<int>(secondShare));
          const bool opens = !deniesRead(firstShare) && !deniesRead(secondShare) &&
                             !(deniesWrite(firstShare) && secondAccess == FileAccess::ReadWrite) &&
                             !(deniesWrite(secondShare) && firstAccess == FileAccess::ReadWrite);
          File first;
          ASSERT_TRUE(first.Open(m_path, firstAccess, firstShare, FileCreate::OpenExisting));
          File second;
          EXPECT_EQ(second.Open(m_path, secondAccess, secondShare, FileCreate::OpenExisting), opens);
          second.Close();
          const int child = InChild([&] {
            File other;
            return other.Open(m_path, secondAccess, secondShare, FileCreate::OpenExisting) ? 1 : 0;
          });
          EXPECT_EQ(child, opens ? 1 : 0) << "from another process";
        }
      }
    }
  }
}

TEST_F(FileTest, LocksConflictBetweenHandlesOfOneProcess) {
  File a, b;
  ASSERT_TRUE(a.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  ASSERT_TRUE(b.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  EXPECT_EQ(a.Lock(0x40000000, 1), LockResult::Locked);
  EXPECT_EQ(b.Lock(0x40000000, 1), LockResult::Conflict);
  EXPECT_EQ(b.Lock(0x40000001, 1), LockResult::Locked);
  // A whole-file range conflicts with any byte held by another handle.
  EXPECT_EQ(b.Lock(0x40000000, 0x3FFFFFFF), LockResult::Conflict);
  // Closing a third handle of the same file leaves a's lock in place.
  {
    File c;
    ASSERT_TRUE(c.Open(m_path, FileAccess::Read, FileShare::DenyNone, FileCreate::OpenExisting));
  }
  EXPECT_EQ(b.Lock(0x40000000, 1), LockResult::Conflict);
  ASSERT_TRUE(a.Unlock(0x40000000, 1));
  EXPECT_EQ(b.Lock(0x40000000, 1), LockResult::Locked);
}

// A waiting lock call returns once the holder lets go, not before, and at
// once on a free range.
TEST_F(FileTest, AWaitingLockReturnsWhenTheHolderLetsGo) {
  File a, b;
  ASSERT_TRUE(a.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  ASSERT_TRUE(b.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  EXPECT_EQ(b.LockWaiting(0x7FFFFFFD, 1), LockResult::Locked) << "free";
  ASSERT_EQ(a.Lock(0x7FFFFFFE, 1), LockResult::Locked);
  std::atomic<bool> released{false};
  std::thread holder([&] {
    platform::SleepMs(100);
    released = true;
    EXPECT_TRUE(a.Unlock(0x7FFFFFFE, 1));
  });
  EXPECT_EQ(b.LockWaiting(0x7FFFFFFE, 1), LockResult::Locked);
  EXPECT_TRUE(released.load()) << "it waited for the release";
  holder.join();
  EXPECT_EQ(a.Lock(0x7FFFFFFE, 1), LockResult::Conflict);
}

// Other programs mark their use of a whole file with flock: an exclusive
// open of theirs keeps ours out and ours keeps theirs out.
TEST_F(FileTest, WholeFileLocksOfOtherProgramsAndOursSeeEachOther) {
  struct Case {
    const char* name;
    int theirs;  // LOCK_SH or LOCK_EX of another process
    FileShare ours;
    bool secondGetsIn;  // whichever came second
  };
  const Case theirsFirst[] = {
      {"their exclusive, our shared", LOCK_EX, FileShare::DenyNone, false},
      {"their exclusive, our exclusive", LOCK_EX, FileShare::DenyAll, false},
      {"their shared, our shared", LOCK_SH, FileShare::DenyNone, true},
      {"their shared, our exclusive", LOCK_SH, FileShare::DenyAll, false},
  };
  for (const Case& c : theirsFirst) {
    SCOPED_TRACE(c.name);
    const bool held = WhileChildHolds(
        [&] {
          const int fd = ::open(m_path.c_str(), O_RDWR);  // kept open until the child ends
          return ::flock(fd, c.theirs | LOCK_NB) == 0;
        },
        [&] {
          File mine;
          const bool opened = mine.Open(m_path, FileAccess::ReadWrite, c.ours, FileCreate::OpenExisting);
          EXPECT_EQ(opened, c.secondGetsIn);
          if (!opened) {
            EXPECT_EQ(mine.LastError(), FileError::SharingViolation);
          }
        });
    ASSERT_TRUE(held);
  }
  const Case oursFirst[] = {
      {"our exclusive, their shared", LOCK_SH, FileShare::DenyAll, false},
      {"our exclusive, their exclusive", LOCK_EX, FileShare::DenyAll, false},
      {"our shared, their shared", LOCK_SH, FileShare::DenyNone, true},
      {"our shared, their exclusive", LOCK_EX, FileShare::DenyNone, false},
  };
  for (const Case& c : oursFirst) {
    SCOPED_TRACE(c.name);
    File mine;
    ASSERT_TRUE(mine.Open(m_path, FileAccess::ReadWrite, c.ours, FileCreate::OpenExisting));
    int child = InChild([&] {
      int fd = ::open(m_path.c_str(), O_RDWR);
      return ::flock(fd, c.theirs | LOCK_NB) == 0 ? 1 : 0;
    });
    EXPECT_EQ(child, c.secondGetsIn ? 1 : 0) << "their lock beside ours";
  }
}

TEST_F(FileTest, LockQueryFromAnotherProcessSeesTheRange) {
  File a;
  ASSERT_TRUE(a.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  ASSERT_EQ(a.Lock(0x7FFFFFFE - 3, 1), LockResult::Locked);
  int child = InChild([&] {
    File other;
    if (!other.Open(m_path, FileAccess::Read, FileShare::DenyNone, FileCreate::OpenExisting)) return 10;
    LockQuery q;
    if (!other.QueryLock(0x7FFFFFF0, 0x10, &q)) return 11;
    if (!q.isLocked || !q.isExclusive) return 12;
    if (q.start != 0x7FFFFFFE - 3 || q.length != 1) return 13;
    if (other.Lock(0x7FFFFFFE - 3, 1) != LockResult::Conflict) return 14;
    return 0;
  });
  EXPECT_EQ(child, 0);
}

// A process's record locks, as other xBase engines take them, beside ours:
// each keeps the other out, a query says which kind holds a range, and a
// second handle of the locking process is not kept out by its process's
// own lock.
TEST_F(FileTest, ProcessLocksOfAnotherEngineAndOursKeepEachOtherOut) {
  File ours;
  ASSERT_TRUE(ours.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  ASSERT_EQ(ours.Lock(0x7FFFFFFE, 1), LockResult::Locked);
  int child = InChild([&] {
    File theirs;
    if (!theirs.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting)) return 10;
    theirs.UseProcessLocks();
    if (theirs.Lock(0x7FFFFFFE, 1) != LockResult::Conflict) return 11;
    LockQuery q;
    if (!theirs.QueryLock(0x7FFFFFFE, 1, &q) || !q.isLocked || q.isProcessLock) return 12;
    return 0;
  });
  EXPECT_EQ(child, 0) << "ours keeps theirs out and shows as an open file's";
  ASSERT_TRUE(ours.Unlock(0x7FFFFFFE, 1));
  // Kept open until the child ends: closing a handle of the file would let
  // go of every lock its process holds there.
  static File theirs;
  static File second;
  const bool held = WhileChildHolds(
      [&] {
        if (!theirs.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting) ||
            !second.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting)) {
          return false;
        }
        theirs.UseProcessLocks();
        second.UseProcessLocks();
        return theirs.Lock(0x7FFFFFFE, 1) == LockResult::Locked && second.Lock(0x7FFFFFFE, 1) == LockResult::Locked;
      },
      [&] {
        EXPECT_EQ(ours.Lock(0x7FFFFFFE, 1), LockResult::Conflict);
        LockQuery q;
        ASSERT_TRUE(ours.QueryLock(0x7FFFFFFE, 1, &q));
        EXPECT_TRUE(q.isLocked && q.isExclusive);
        EXPECT_TRUE(q.isProcessLock) << "a process's lock shows as such";
      });
  ASSERT_TRUE(held);
  EXPECT_EQ(ours.Lock(0x7FFFFFFE, 1), LockResult::Locked) << "gone with the child";
}

TEST_F(FileTest, TransfersAndSize) {
  File f;
  ASSERT_TRUE(f.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  EXPECT_EQ(f.Size(), 10);
  ASSERT_TRUE(f.WriteAt(20, "xy", 2));
  EXPECT_EQ(f.Size(), 22);
  char buf[8] = {};
  EXPECT_EQ(f.ReadAt(8, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("89\0\0", 4));
  EXPECT_EQ(f.ReadAt(21, buf, 8), 1) << "short read at end of file";
  ASSERT_TRUE(f.SetSize(5));
  EXPECT_EQ(f.Size(), 5);
  EXPECT_TRUE(f.Flush());
  File r;
  ASSERT_TRUE(r.Open(m_path, FileAccess::Read, FileShare::DenyNone, FileCreate::OpenExisting));
  EXPECT_FALSE(r.WriteAt(0, "z", 1)) << "a read-only handle refuses writes";
  EXPECT_FALSE(r.SetSize(0));
}

TEST_F(FileTest, OpenErrorsAreNamed) {
  File f;
  EXPECT_FALSE(f.Open(m_dir + "/missing.dat", FileAccess::Read, FileShare::DenyNone, FileCreate::OpenExisting));
  EXPECT_EQ(f.LastError(), FileError::NotFound);
  EXPECT_FALSE(f.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateNew));
  EXPECT_EQ(f.LastError(), FileError::Exists);
  ASSERT_TRUE(f.Open(m_path, FileAccess::ReadWrite, FileShare::DenyAll, FileCreate::OpenExisting));
  File g;
  EXPECT_FALSE(g.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateAlways));
  EXPECT_EQ(g.LastError(), FileError::SharingViolation);
  f.Close();
  char buf[4];
  ASSERT_TRUE(f.Open(m_path, FileAccess::Read, FileShare::DenyNone, FileCreate::OpenExisting));
  EXPECT_EQ(f.ReadAt(0, buf, 4), 4) << "a refused CreateAlways emptied nothing";
}

TEST_F(FileTest, WholeFileReadsAreBounded) {
  std::string data, error;
  EXPECT_EQ(ReadWholeFile(m_path, 10, data, error), WholeFileRead::kRead);
  EXPECT_EQ(data, "0123456789");
  EXPECT_EQ(ReadWholeFile(m_path, 9, data, error), WholeFileRead::kTooLarge);
  EXPECT_TRUE(data.empty()) << "nothing of a file over the bound is read";
  EXPECT_EQ(ReadWholeFile(m_dir + "/missing.dat", 10, data, error), WholeFileRead::kMissing);
  EXPECT_EQ(ReadWholeFile(m_dir, 10, data, error), WholeFileRead::kFailed) << "a folder is not a file";
}

TEST_F(FileTest, UnsharedWholeFileReadsIgnoreShareModes) {
  std::string data, error;
  File holder;
  ASSERT_TRUE(holder.Open(m_path, FileAccess::ReadWrite, FileShare::DenyAll, FileCreate::OpenExisting));
  EXPECT_EQ(ReadWholeFile(m_path, 10, data, error), WholeFileRead::kFailed) << "the shared read is refused";
  EXPECT_EQ(ReadWholeFileUnshared(m_path, 10, data, error), WholeFileRead::kRead);
  EXPECT_EQ(data, "0123456789");
  holder.Close();
  File g;
  ASSERT_TRUE(g.Open(m_path, FileAccess::ReadWrite, FileShare::DenyAll, FileCreate::OpenExisting))
      << "the unshared read left no share record behind";
  g.Close();
  EXPECT_EQ(ReadWholeFileUnshared(m_path, 9, data, error), WholeFileRead::kTooLarge);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(ReadWholeFileUnshared(m_dir + "/missing.dat", 10, data, error), WholeFileRead::kMissing);
  EXPECT_EQ(ReadWholeFileUnshared(m_path + "/below", 10, data, error), WholeFileRead::kMissing);
  EXPECT_EQ(ReadWholeFileUnshared(m_dir, 10, data, error), WholeFileRead::kFailed) << "a folder is not a file";
  const std::string empty = m_dir + "/empty.dat";
  ASSERT_TRUE(g.Open(empty, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateAlways));
  g.Close();
  EXPECT_EQ(ReadWholeFileUnshared(empty, 10, data, error), WholeFileRead::kRead);
  EXPECT_TRUE(data.empty());
}

TEST_F(FileTest, AFileWithAHoleHoldsAnUnwrittenRange) {
  // A file extended past its bytes has a hole where nothing was written,
  // as a crash leaves a file whose blocks never reached the disk.
  const auto make = [&](const std::string& name, const std::string& text, off_t size) {
    const std::string path = m_dir + "/" + name;
    File f;
    EXPECT_TRUE(f.Open(path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateAlways));
    if (!text.empty()) {
      EXPECT_TRUE(f.WriteAt(0, text.data(), static_cast<std::int64_t>(text.size())));
    }
    f.Close();
    if (size > 0) {
      EXPECT_EQ(::truncate(path.c_str(), size), 0);
    }
    return path;
  };
  const struct {
    const char* name;
    std::string text;
    off_t size;  // 0: as written
    bool unwritten;
  } cases[] = {
      {"written.dat", std::string(70000, 'x'), 0, false},
      {"empty.dat", "", 0, false},
      {"all-hole.dat", "", 8192, true},
      {"hole-after-text.dat", std::string(5000, 'y'), 1 << 20, true},
  };
  for (const auto& c : cases) {
    const std::string path = make(c.name, c.text, c.size);
    EXPECT_EQ(FileHasUnwrittenRange(path), c.unwritten) << c.name;
  }
  EXPECT_FALSE(FileHasUnwrittenRange(m_dir + "/missing.dat"));
  EXPECT_FALSE(FileHasUnwrittenRange(m_dir)) << "a folder is not a file";
}

TEST_F(FileTest, AFileIdentityMovesWithEveryRewriteAndReplacement) {
  std::string data, error;
  FileIdentity read, looked;
  ASSERT_EQ(ReadWholeFileUnshared(m_path, 10, data, error, &read), WholeFileRead::kRead);
  ASSERT_TRUE(FileIdentityOf(m_path, looked));
  EXPECT_EQ(read, looked) << "the read's identity is the file's";
  EXPECT_EQ(read.size, 10);
  EXPECT_NE(read.inode, 0u);
  EXPECT_FALSE(FileIdentityOf(m_dir + "/missing.dat", looked));
  EXPECT_FALSE(FileIdentityOf(m_dir, looked)) << "a folder is not a file";
  FileIdentity unread;
  EXPECT_EQ(ReadWholeFileUnshared(m_path, 9, data, error, &unread), WholeFileRead::kTooLarge);
  EXPECT_EQ(unread, FileIdentity{}) << "set on a read only";
  // Rewritten in place with bytes of the same length: the change time
  // moves (a tick of the file system's clock is waited for first).
  const auto rewrite = [&](const std::string& text) {
    File f;
    ASSERT_TRUE(f.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateAlways));
    ASSERT_TRUE(f.WriteAt(0, text.data(), static_cast<int64_t>(text.size())));
    ASSERT_TRUE(f.Close());
  };
  FileIdentity before = read;
  for (int i = 0; i < 200 && looked == before; ++i) {
    SleepMs(10);
    rewrite("9876543210");
    ASSERT_TRUE(FileIdentityOf(m_path, looked));
  }
  EXPECT_NE(looked, before);
  EXPECT_EQ(looked.inode, before.inode) << "the same file";
  // Replaced by another file: another inode.
  before = looked;
  ASSERT_TRUE(ReplaceFileContents(m_path, "9876543210", error)) << error;
  ASSERT_TRUE(FileIdentityOf(m_path, looked));
  EXPECT_NE(looked.inode, before.inode);
}

TEST_F(FileTest, AppendingAWholeFileReadsPastEveryBlockAndKeepsDataOnFailure) {
  File holder;
  ASSERT_TRUE(holder.Open(m_path, FileAccess::ReadWrite, FileShare::DenyAll, FileCreate::OpenExisting));
  std::string data = "before:", error;
  EXPECT_EQ(AppendWholeFileUnshared(m_path, data, error), WholeFileRead::kRead) << "share modes are not asked";
  EXPECT_EQ(data, "before:0123456789");
  holder.Close();
  // Sizes at and around the read's block: a full block is not taken for
  // the end.
  for (const size_t size : {size_t{0}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3 * 65536 + 7}}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    const std::string path = m_dir + "/sized.dat";
    File f;
    ASSERT_TRUE(f.Open(path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateAlways));
    ASSERT_TRUE(f.WriteAt(0, text.data(), static_cast<int64_t>(size)));
    f.Close();
    data = "x";
    ASSERT_EQ(AppendWholeFileUnshared(path, data, error), WholeFileRead::kRead);
    EXPECT_TRUE(data == "x" + text) << "read " << data.size() - 1 << " bytes";
    // The same through an open handle.
    File reader;
    ASSERT_TRUE(reader.OpenReadUnderWholeFileLock(path));
    data = "y";
    ASSERT_TRUE(reader.AppendAll(data)) << reader.LastErrorText();
    EXPECT_TRUE(data == "y" + text) << "read " << data.size() - 1 << " bytes through the handle";
  }
  data = "kept";
  EXPECT_EQ(AppendWholeFileUnshared(m_dir + "/missing.dat", data, error), WholeFileRead::kMissing);
  EXPECT_EQ(AppendWholeFileUnshared(m_dir, data, error), WholeFileRead::kFailed) << "a folder is not a file";
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(data, "kept");
}

// A reader under the shared whole-file lock alone keeps out exactly the
// handles that deny all (the only writers of the files it is for), in this
// process and in another, whichever comes first; every other handle opens
// beside it, and it leaves no share record behind.
TEST_F(FileTest, AReaderUnderTheWholeFileLockKeepsOutOnlyDenyAll) {
  const FileAccess accesses[] = {FileAccess::Read, FileAccess::ReadWrite};
  const FileShare shares[] = {FileShare::DenyNone, FileShare::DenyRead, FileShare::DenyWrite, FileShare::DenyAll};
  for (FileAccess access : accesses) {
    for (FileShare share : shares) {
      SCOPED_TRACE(::testing::Message() << "other " << static_cast<int>(access) << "/" << static_cast<int>(share));
      const bool excludes = share == FileShare::DenyAll;
      {
        File reader;
        ASSERT_TRUE(reader.OpenReadUnderWholeFileLock(m_path)) << reader.LastErrorText();
        File other;
        const bool opened = other.Open(m_path, access, share, FileCreate::OpenExisting);
        EXPECT_EQ(opened, !excludes) << "opened after the reader";
        if (!opened) {
          EXPECT_EQ(other.LastError(), FileError::SharingViolation);
        }
        other.Close();
        const int child = InChild([&] {
          File theirs;
          return theirs.Open(m_path, access, share, FileCreate::OpenExisting) ? 1 : 0;
        });
        EXPECT_EQ(child, excludes ? 0 : 1) << "opened by another process after the reader";
      }
      {
        File other;
        ASSERT_TRUE(other.Open(m_path, access, share, FileCreate::OpenExisting));
        File reader;
        const bool opened = reader.OpenReadUnderWholeFileLock(m_path);
        EXPECT_EQ(opened, !excludes) << "the reader opened after the other";
        if (!opened) {
          EXPECT_EQ(reader.LastError(), FileError::SharingViolation);
        }
        // A handle refused is closed: nothing of it stays.
        EXPECT_EQ(reader.IsOpen(), opened);
      }
    }
  }
  // A deny-all handle held by another process refuses the reader as well.
  File reader;
  const bool held = WhileChildHolds(
      [&] {
        File* theirs = new File();  // kept open until the child ends
        return theirs->Open(m_path, FileAccess::ReadWrite, FileShare::DenyAll, FileCreate::OpenExisting);
      },
      [&] {
        EXPECT_FALSE(reader.OpenReadUnderWholeFileLock(m_path));
        EXPECT_EQ(reader.LastError(), FileError::SharingViolation);
      });
  ASSERT_TRUE(held);
  ASSERT_TRUE(reader.OpenReadUnderWholeFileLock(m_path)) << "once that process has gone";
  std::string data;
  ASSERT_TRUE(reader.AppendAll(data));
  EXPECT_EQ(data, "0123456789");
  EXPECT_FALSE(reader.WriteAt(0, "x", 1)) << "a reader does not write";
  reader.Close();
  File missing;
  EXPECT_FALSE(missing.OpenReadUnderWholeFileLock(m_dir + "/missing.dat"));
  EXPECT_EQ(missing.LastError(), FileError::NotFound);
  File last;
  EXPECT_TRUE(last.Open(m_path, FileAccess::ReadWrite, FileShare::DenyAll, FileCreate::OpenExisting));
}

TEST_F(FileTest, ReplacingContentsLeavesTheOldFileOnFailure) {
  std::string error, data;
  ASSERT_TRUE(ReplaceFileContents(m_path, "new", error)) << error;
  ASSERT_EQ(ReadWholeFile(m_path, 100, data, error), WholeFileRead::kRead);
  EXPECT_EQ(data, "new");
  EXPECT_FALSE(FileExists(m_path + ".new"));
  // A share-mode holder of the fresh name makes the write fail at its first
  // step: the file keeps what it had.
  File holder;
  ASSERT_TRUE(holder.Open(m_path + ".new", FileAccess::ReadWrite, FileShare::DenyAll, FileCreate::CreateAlways));
  EXPECT_FALSE(ReplaceFileContents(m_path, "lost", error));
  EXPECT_NE(error.find(".new"), std::string::npos) << error;
  holder.Close();
  RemoveFile(m_path + ".new");
  ASSERT_EQ(ReadWholeFile(m_path, 100, data, error), WholeFileRead::kRead);
  EXPECT_EQ(data, "new");
  EXPECT_FALSE(ReplaceFileContents(m_dir + "/no/such/folder.dat", "x", error));
}

// Which file systems a whole sync makes durable: ext4 only with its
// journal (the kernel names the journal's thread, or "<none>"), read from a
// system tree of the test's own; where the unwritten data is counted; and
// where a commit of the journal alone is whole: ext4 with a journal that
// orders data and has made no fast commit.
TEST_F(FileTest, AWholeSyncIsDurableOnlyWhereAJournalOrLogCommitsIt) {
  const std::string sys = m_dir + "/sys";
  const std::string proc = m_dir + "/proc/fs/ext4/";
  auto device = [&](const std::string& numbers, const std::string& name, const char* journal,
                    const char* options = nullptr, const char* fastCommits = nullptr) {
    std::filesystem::create_directories(sys + "/dev/block");
    std::filesystem::create_directories(sys + "/devices/virtual/block/" + name);
    std::filesystem::create_symlink("../../devices/virtual/block/" + name, sys + "/dev/block/" + numbers);
    if (journal == nullptr) return;
    std::filesystem::create_directories(sys + "/fs/ext4/" + name);
    std::ofstream(sys + "/fs/ext4/" + name + "/journal_task") << journal;
    std::ofstream(sys + "/fs/ext4/" + name + "/delayed_allocation_blocks") << "42\n";
    std::filesystem::create_directories(proc + name);
    if (options != nullptr) std::ofstream(proc + name + "/options") << options;
    if (fastCommits != nullptr) std::ofstream(proc + name + "/fc_info") << fastCommits;
  };
  const char* ordered = "rw\ndelalloc\nbarrier\ndata=ordered\ncommit=5\n";
  device("8:1", "sda1", "312\n", ordered);
  device("8:2", "sda2", "<none>\n", ordered);
  device("8:3", "sda3", nullptr);
  device("253:0", "dm-0", "\n");
  device("8:4", "sda4", "313\n", "rw\ndata=journal\n");
  device("8:5", "sda5", "314\n", "rw\ndata=writeback\n");
  device("8:6", "sda6", "315\n", ordered, "fc stats:\n0 commits\n0 ineligible\n0 numblks\n");
  device("8:7", "sda7", "316\n", ordered, "fc stats:\n12 commits\n3 ineligible\n40 numblks\n");
  device("8:8", "sda8", "317\n", "rw\nnodata=ordered\n");
  struct Case {
    const char* name;
    unsigned long type;
    unsigned major, minor;
    bool durable;
    bool counted;
    bool journalCommit;
  } cases[] = {
      {"ext4 with a journal", kExt4FileSystem, 8, 1, true, true, true},
      {"ext4 without a journal", kExt4FileSystem, 8, 2, false, true, false},
      {"ext4 the system does not describe", kExt4FileSystem, 8, 3, false, false, false},
      {"ext4 with an empty journal line", kExt4FileSystem, 253, 0, false, true, false},
      {"ext4 of an unknown device", kExt4FileSystem, 9, 9, false, false, false},
      {"ext4 journalling data", kExt4FileSystem, 8, 4, true, true, false},
      {"ext4 with unordered data", kExt4FileSystem, 8, 5, true, true, false},
      {"ext4 counting no fast commits", kExt4FileSystem, 8, 6, true, true, true},
      {"ext4 that made fast commits", kExt4FileSystem, 8, 7, true, true, false},
      {"ext4 with an option only like data=ordered", kExt4FileSystem, 8, 8, true, true, false},
      {"XFS", kXfsFileSystem, 8, 1, true, false, false},
      {"Btrfs", kBtrfsFileSystem, 8, 1, true, false, false},
      {"tmpfs", kTmpFileSystem, 0, 40, true, false, false},
      {"NFS", kNfsFileSystem, 0, 50, false, false, false},
      {"overlay", kOverlayFileSystem, 0, 60, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileSystemTraits traits = ClassifyFileSystem(c.type, m_dir, c.major, c.minor);
    EXPECT_EQ(traits.isWholeSyncDurable, c.durable);
    EXPECT_EQ(traits.isJournalCommitWhole, c.journalCommit);
    EXPECT_EQ(!traits.unwrittenBlocksFile.empty(), c.counted);
    if (!c.counted) continue;
    FileSystemOfPath fileSystem;
    fileSystem.unwrittenBlocksFile = traits.unwrittenBlocksFile;
    fileSystem.blockSize = 1024;
    uint64_t unwritten = 0;
    ASSERT_TRUE(QueryUnwrittenBytesOf(fileSystem, unwritten));
    EXPECT_EQ(unwritten, 42u * 1024);
  }
  FileSystemOfPath uncounted;
  uint64_t unwritten = 0;
  EXPECT_FALSE(QueryUnwrittenBytesOf(uncounted, unwritten));
}

// The kernel's counts of fast commits: any above 0, or a text that does not
// read as them, says the journal made some.
TEST_F(FileTest, FastCommitsAreSeenInTheKernelsCounts) {
  struct Case {
    const char* text;
    bool made;
  } cases[] = {
      {"fc stats:\n0 commits\n0 ineligible\n0 numblks\n0us avg_commit_time\n", false},
      {"fc stats:\n5 commits\n0 ineligible\n9 numblks\n", true},
      {"fc stats:\n0 commits\n2 ineligible\n0 numblks\n", true},
      {"fc stats:\n", true},
      {"", true},
      {"something else\nentirely\n", true},
  };
  const std::string file = m_dir + "/fc_info";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(MadeFastCommits(file), c.made);
  }
  EXPECT_TRUE(MadeFastCommits(m_dir + "/missing"));
}

// Where the journal's commit is whole (this file system, when it is such an
// ext4), a sync writes the covered files (folders and a path named twice
// among them) and commits the journal, which the folder's change time
// shows (its status is touched so that the commit has something to hold);
// a covered path that is gone still syncs, by the whole file system, for
// that sync only.
TEST_F(FileTest, AWholeSyncCommitsTheJournalAfterTheCoveredFilesWhereThatIsWhole) {
  FileSystemOfPath fileSystem;
  ASSERT_TRUE(FindFileSystem(m_dir, &fileSystem));
  FileSystemSync sync;
  ASSERT_TRUE(sync.Open(m_dir));
  EXPECT_EQ(sync.CommitsJournal(), fileSystem.isJournalCommitWhole);
  if (!fileSystem.isJournalCommitWhole) GTEST_SKIP() << "the file system's journal commit is not whole here";
  auto changed = [&] {
    struct stat st;
    EXPECT_EQ(::stat(m_dir.c_str(), &st), 0);
    return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  };
  const std::string data(64 * 1024, 'd');
  File file;
  ASSERT_TRUE(file.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
  ASSERT_TRUE(file.WriteAt(0, data.data(), static_cast<int64_t>(data.size())));
  const std::string folder = m_dir + "/sub";
  ASSERT_TRUE(MakeFolderPath(folder));
  std::string error;
  // The change time moves in the file system's clock ticks (a few ms).
  const int64_t before = changed();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(sync.Sync({m_path, m_dir, folder, m_path}, &error)) << error;
  EXPECT_GT(changed(), before);
  EXPECT_TRUE(sync.CommitsJournal());
  // More files than are opened at once: written back group by group.
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) {
    many.push_back(folder + "/f" + std::to_string(i));
    File f;
    ASSERT_TRUE(f.Open(many.back(), FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::CreateNew));
    ASSERT_TRUE(f.WriteAt(0, data.data(), 4096));
  }
  many.push_back(folder);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int64_t written = changed();
  ASSERT_TRUE(sync.Sync(many, &error)) << error;
  EXPECT_GT(changed(), written);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int64_t beforeGone = changed();
  ASSERT_TRUE(sync.Sync({m_path, m_dir + "/gone"}, &error)) << error;
  EXPECT_EQ(changed(), beforeGone) << "a path gone: the whole file system's sync";
  EXPECT_TRUE(sync.CommitsJournal()) << "for that sync only";
}

// A whole file system's sync stands for every path it covers: the test
// hook sees each of them (a failure it injects names its path and fails
// the sync), and a sync without a handle fails.
TEST_F(FileTest, AWholeFileSystemSyncAnswersForEveryPathItCovers) {
  FileSystemOfPath file;
  FileSystemOfPath folder;
  ASSERT_TRUE(FindFileSystem(m_path, &file));
  ASSERT_TRUE(FindFileSystem(m_dir, &folder));
  EXPECT_EQ(file.device, folder.device);
  std::string error;
  EXPECT_FALSE(FindFileSystem(m_dir + "/missing", &file, &error));
  EXPECT_FALSE(error.empty());
  FileSystemSync sync;
  ASSERT_TRUE(sync.Open(m_path)) << "a file stands for its folder";
  EXPECT_TRUE(sync.Sync({m_path}));
  std::vector<std::string> seen;
  SetSyncHookForTest([&](const std::string& path) {
    seen.push_back(path);
    return path == m_path ? EIO : 0;
  });
  EXPECT_FALSE(sync.Sync({m_dir, m_path, m_dir + "/other"}, &error));
  SetSyncHookForTest({});
  EXPECT_EQ(seen, (std::vector<std::string>{m_dir, m_path, m_dir + "/other"}));
  EXPECT_NE(error.find(m_path), std::string::npos) << error;
  FileSystemSync unopened;
  EXPECT_FALSE(unopened.Sync({m_path}));
  EXPECT_FALSE(unopened.Open(m_dir + "/no/such/folder"));
}

// A handle open to write is seen by any other look, this process's own
// included, and goes with its close; reading handles and no file are not.
TEST_F(FileTest, AFileOpenToWriteIsSeenUntilItsHandleCloses) {
  EXPECT_FALSE(IsFileOpenForWriting(m_path));
  EXPECT_FALSE(IsFileOpenForWriting(m_dir + "/missing.dat"));
  {
    File reader;
    ASSERT_TRUE(reader.Open(m_path, FileAccess::Read, FileShare::DenyNone, FileCreate::OpenExisting));
    EXPECT_FALSE(IsFileOpenForWriting(m_path));
    File writer;
    ASSERT_TRUE(writer.Open(m_path, FileAccess::ReadWrite, FileShare::DenyNone, FileCreate::OpenExisting));
    EXPECT_TRUE(IsFileOpenForWriting(m_path));
  }
  EXPECT_FALSE(IsFileOpenForWriting(m_path));
}

// A rename that would replace a file or a folder is refused and changes
// nothing; one to a free name moves the file whole.
TEST_F(FileTest, ARenameWithoutReplacingLeavesATakenNameAlone) {
  const struct {
    const char* name;
    const char* target;  // "file", "folder" or "" (free)
    RenameResult want;
  } cases[] = {
      {"a free name", "", RenameResult::kRenamed},
      {"a name a file has", "file", RenameResult::kTargetExists},
      {"a name a folder has", "folder", RenameResult::kTargetExists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string to = m_dir + "/to";
    if (std::string(c.target) == "file") std::ofstream(to) << "new";
    if (std::string(c.target) == "folder") std::filesystem::create_directory(to);
    std::string error;
    EXPECT_EQ(RenameFileNoReplace(m_path, to, &error), c.want) << error;
    if (c.want == RenameResult::kRenamed) {
      EXPECT_FALSE(FileExists(m_path));
      EXPECT_EQ(ReadAll(to), "0123456789");
      ASSERT_TRUE(RenameFile(to, m_path));
    } else {
      EXPECT_EQ(ReadAll(m_path), "0123456789");
      const std::string target = c.target;
      EXPECT_EQ(target == "file" ? ReadAll(to) : "", target == "file" ? "new" : "");
      EXPECT_EQ(std::filesystem::is_directory(to), target == "folder");
    }
    std::filesystem::remove_all(to);
  }
  std::string error;
  EXPECT_EQ(RenameFileNoReplace(m_dir + "/missing", m_dir + "/to", &error), RenameResult::kFailed);
  EXPECT_FALSE(error.empty());
}

// A descriptor open to write, of this process or another, is found until
// it closes; readers are not writers; a missing file cannot be asked.
TEST_F(FileTest, WritersOfAFileAreFoundInThisProcessAndAnother) {
  EXPECT_EQ(FindFileWriters(m_path), FileWriters::kNone);
  EXPECT_EQ(FindFileWriters(m_dir + "/missing.dat"), FileWriters::kUnknown);
  {
    std::ifstream reader(m_path);
    ASSERT_TRUE(reader.is_open());
    EXPECT_EQ(FindFileWriters(m_path), FileWriters::kNone) << "a reader";
    std::ofstream writer(m_path, std::ios::app);
    ASSERT_TRUE(writer.is_open());
    EXPECT_EQ(FindFileWriters(m_path), FileWriters::kSome) << "a writer of this process";
    writer << "more";
  }
  EXPECT_EQ(FindFileWriters(m_path), FileWriters::kNone) << "both closed";
  FileWriters inChild = FileWriters::kNone;
  EXPECT_TRUE(WhileChildHolds([&] { return ::open(m_path.c_str(), O_WRONLY | O_APPEND) >= 0; },
                              [&] { inChild = FindFileWriters(m_path); }));
  EXPECT_EQ(inChild, FileWriters::kSome) << "a writer of another process";
  EXPECT_EQ(FindFileWriters(m_path), FileWriters::kNone) << "once that process ended";
  // The look leaves the file as it was and lets a writer in at once.
  std::ofstream(m_path, std::ios::app) << "!";
  EXPECT_EQ(ReadAll(m_path), "0123456789more!");
}

}  // namespace
}  // namespace platform

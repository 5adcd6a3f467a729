// tables/file4.h - the engine's file layer: open, read, write, lock.
// Contract: every byte of a table, memo or index file goes through these
// calls. They look at the context first: while an error is pending they do
// nothing (reads return 0, others -1). Failures are reported through error4
// with the file name. Lock offsets are a contract between every program
// that opens the same files; they are defined in file4lockOffset below.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct CODE4;
struct FILE4;
namespace platform {
class File;
enum class LockResult;
}

// One queued asynchronous read (read-ahead worker).
struct FILE4ASYNC {
  enum State { kQueued = 1, kReading = 2, kDone = 3, kStale = 4 };
  FILE4* file = nullptr;
  uint32_t position = 0;
  char* buffer = nullptr;
  unsigned length = 0;
  unsigned bytesRead = 0;
  int state = 0;  // State; read and written under the worker's lock
  void (*completion)(FILE4ASYNC* request) = nullptr;
  void* arg = nullptr;
};

struct FILE4 {
  FILE4();
  ~FILE4();
  FILE4(const FILE4&) = delete;
  FILE4& operator=(const FILE4&) = delete;

  std::unique_ptr<platform::File> handle;  // null while closed
  bool isReadOnly = false;
  bool readOnlyFromAttribute = false;
  bool isTemp = false;        // removed after closing
  bool isLockFree = false;    // opened exclusively: locks succeed at once
  bool isLarge = false;       // a position past 4 GiB was written
  bool isUnsynced = false;    // written since the last flush (file4flush)
  bool isWriteNoted = false;  // the context's firstWrite told since the opening
  // Writes, length changes and replacements through this handle: a reader
  // that keeps bytes it read (a walk's rows) drops them when it moved.
  uint64_t writeCount = 0;
  int accessMode = 0;         // copy of the context's access mode at open
  std::string name;
  CODE4* codeBase = nullptr;
  std::mutex ioLock;          // serialises transfers with the worker
  std::list<FILE4ASYNC*> asyncList;  // queued reads (worker's lock)

  bool isOpen() const { return handle != nullptr; }
};

// Opens an existing file with the context's access mode, read-only and
// write-through settings. 0, 70 (open errors off) or negative.
int file4open(FILE4* file, CODE4* cb, const char* name, int copyName = 1);
// Creates a file (context safety: 1 fails when it exists; 0 empties it
// after taking it exclusively). `isTemp` removes it when closed.
int file4create(FILE4* file, CODE4* cb, const char* name, int copyName = 1,
                int isTemp = 0);
// Waits for queued reads, closes, removes a temporary file. Closing a
// closed file does nothing.
int file4close(FILE4* file);
// Length in bytes, or a negative error.
long long file4len(FILE4* file);
int file4lenSet(FILE4* file, unsigned long lengthLow, unsigned long lengthHigh = 0);
// Bytes read (0 when an error is pending or on failure).
unsigned file4read(FILE4* file, unsigned long posLow, unsigned long posHigh,
                   void* buffer, unsigned length);
// Exactly `length` bytes or -70.
int file4readAll(FILE4* file, unsigned long posLow, unsigned long posHigh,
                 void* buffer, unsigned length);
int file4write(FILE4* file, unsigned long posLow, unsigned long posHigh,
               const void* buffer, unsigned length);
int file4flush(FILE4* file);
// Byte-range lock; 0 locked, 50 held by another after the context's
// attempts, negative on error. Exclusive files and length 0 succeed.
int file4lock(FILE4* file, unsigned long offLow, unsigned long offHigh,
              unsigned long lenLow, unsigned long lenHigh);
// The pace of a lock wait. Decision: a holder in another process wakes
// nobody here. The first waiter of a range in this process first looks
// again at once, attempt after attempt, for 50 microseconds (Spin): a
// holder in another process that lets go and takes the lock again in a
// tight loop leaves gaps of a few microseconds, which a look after a pause
// nearly always misses (an appender beside such a writer kept 0.07 of its
// lone rate). A wait without end (lock attempts -1, the memo file's locks)
// then waits in the system, which wakes the waiter at the holder's release
// and, on a core the two share, gives it the processor there (0.5 of the
// lone rate on one core and on two). Otherwise the waiter looks again
// after a short pause that doubles from 5 microseconds up to 4 ms, never
// past the end of the current slot of the lock delay; only a slot's end
// counts as an attempt. A lock held elsewhere for a moment costs about
// that moment, not the whole delay, and the caller's limit (attempts times
// the delay) stays as set. Pauses up to 100 microseconds give the
// processor away instead of sleeping: a timed sleep lasts at least the
// system's timer slack (50 microseconds), longer than another engine holds
// a memo file's first byte. The lock offsets and lengths stay as they are.
class LOCK4PACE {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LOCK4PACE(std::chrono::milliseconds delay) : m_delay(delay) {}
  // When to look next: soon (`isShort`) or at the slot's end; a slot starts
  // at the first call after one ended.
  Clock::time_point NextLook(bool isShort);
  // After a look at `at` found the lock still held: true when it closed the
  // slot (one attempt spent), false for a look inside it.
  bool Looked(Clock::time_point at);
  // Waits until `at` yielding the processor when it is near (true), else
  // returns false at once; Sleep waits either way.
  static bool SpinUntil(Clock::time_point at);
  // Calls `attempt` again at once while it answers Conflict, for kSpin at
  // most; its last answer.
  static platform::LockResult Spin(const std::function<platform::LockResult()>& attempt);
  static void Sleep(Clock::time_point at);

 private:
  static constexpr std::chrono::microseconds kFirstPause{5};
  static constexpr std::chrono::microseconds kLongestPause{4000};
  static constexpr std::chrono::microseconds kLongestSpin{100};
  static constexpr std::chrono::microseconds kSpin{50};
  std::chrono::milliseconds m_delay;
  std::chrono::microseconds m_pause = kFirstPause;
  Clock::time_point m_slotEnd{};
  bool m_inSlot = false;
};
// As file4lock but waits without limit whatever the attempts setting.
int file4lockWait(FILE4* file, unsigned long offLow, unsigned long lenLow);
int file4unlock(FILE4* file, unsigned long offLow, unsigned long offHigh,
                unsigned long lenLow, unsigned long lenHigh);
// Replaces `target`'s contents by the rebuilt temporary `source` (closed
// afterwards). Exclusive targets are swapped by rename.
int file4replace(FILE4* target, FILE4* source);

// Queues an asynchronous read of `request` (file, position, buffer, length,
// completion set by the caller). Without a worker the read happens at once
// and the completion runs before the call returns.
int file4readAsync(FILE4ASYNC* request);

// The lock layout of a .dbf. Record n of a table whose version byte is 0x30
// or 0x31, or whose table flags have 0x01, is locked at 0x7FFFFFFE - n; of
// other tables at 0x40000000 + header length + (n - 1) x record length.
constexpr unsigned long kLock4AppendNew = 0x7FFFFFFEUL;  // and .cdx lock
constexpr unsigned long kLock4AppendOld = 0x40000000UL;
constexpr unsigned long kLock4FileStart = 0x40000000UL;
constexpr unsigned long kLock4FileLength = 0x3FFFFFFFUL;
constexpr unsigned long kLock4Memo = 0x40000000UL;
// The memo file's header (its first byte): other FoxPro-format engines lock
// it while they allocate blocks; ours takes it beside kLock4Memo.
constexpr unsigned long kLock4MemoHeader = 0UL;
constexpr unsigned long kLock4Index = 0x7FFFFFFEUL;
// A writer of ours holding the index lock and not yet writing (index4.h);
// apart from the index lock, so that the two are never merged into one.
constexpr unsigned long kLock4IndexMark = 0x7FFFFFFCUL;

// platform/process.h - process ids, whether a process still exists, the
// processor time the process has used, free memory given back, and a forked child running a function of this program (for tests that need a
// second process holding a lock, a mutex or a place in a list).
// Contract: ChildProcess never lets its child return into the caller's
// code: the child ends with _exit and the body's result as its status.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/thread.h"

namespace platform {

uint32_t CurrentProcessId();
// true while a process with the id exists (also one of another user).
bool ProcessExists(uint32_t pid);
// The processor time (user and system, all threads) the calling process has
// used since it started, in seconds.
double ProcessCpuSeconds();
// Gives the memory the allocator holds free (in every arena) back to the
// system: a long-running server calls it after freeing a large working
// set, which the allocator would otherwise keep for good. Takes about a
// millisecond per 100 MB held.
void ReturnFreeMemory();
// The process's resident memory (VmRSS) in bytes, 0 when it cannot be read.
uint64_t ResidentBytes();
// What the heap allocator takes of the process for a block of `bytes`
// asked for (0: none): the block with its header, rounded as the
// allocator rounds it. A cache counts its blocks by it to hold its memory
// within a bound the process's resident size shows.
size_t HeapBlockBytes(size_t bytes);
// The bytes of the blocks the heap allocator has handed out and not yet
// taken back, in every arena (a checked build: the bytes asked for).
uint64_t HeapBytesInUse();
// Pages of their own for a block of `bytes` (zeroed), mapped for it and
// given back to the system by UnmapPages, whatever the allocator keeps;
// null when the system has none.
void* MapPages(size_t bytes);
void UnmapPages(void* block, size_t bytes);

// The child's end of the line to its parent.
class ChildChannel {
 public:
  explicit ChildChannel(int fd) : m_fd(fd) {}
  // Tells the parent that the child reached the point it waits for.
  void Ready();

 private:
  int m_fd;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Kills and reaps a child still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Forks; the child runs the body and ends with its result (an escaping
  // exception ends it with 255). false when the fork failed.
  bool Start(const std::function<int(ChildChannel&)>& body);
  uint32_t Pid() const { return m_pid; }
  // true when the child called Ready within the time-out.
  bool WaitReady(uint32_t timeoutMs);
  // Kills the child at once (as a crash would: no clean-up runs).
  void Kill();
  // true when the child ended within the time-out; the exit status, or the
  // negated signal number when a signal ended it, goes to *status.
  bool Wait(uint32_t timeoutMs, int* status = nullptr);

 private:
  uint32_t m_pid = 0;
  int m_readFd = -1;
  bool m_reaped = false;
  int m_status = 0;
};

}  // namespace platform

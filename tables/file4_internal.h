// tables/file4_internal.h - the read-ahead worker shared by code4 and file4,
// and the lock turns file4.cpp takes with another engine (file4turns.cpp).
#pragma once
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tables/file4.h"

// The worker thread and its queue of asynchronous reads. The queue, every
// file's request list and the request states are guarded by `lock`.
class ReadAhead4 {
 public:
  ReadAhead4() = default;
  ~ReadAhead4();
  // Starts the thread; false when it did not report running in 5 seconds.
  bool Start();
  // Finishes the queued requests and stops the thread.
  void Stop();
  void Queue(FILE4ASYNC* request);
  // Takes back the file's queued requests and waits for one being read.
  void Cancel(FILE4* file);
  // A write of [pos, pos+len) is about to reach the file.
  void BeforeWrite(FILE4* file, uint64_t pos, const void* bytes, unsigned len);
  // A read of [pos, pos+len) came back: serve wholly covered requests.
  void AfterRead(FILE4* file, uint64_t pos, const void* bytes, unsigned len);

  std::mutex lock;

 private:
  void Run();
  void Unlink(FILE4ASYNC* request);

  std::deque<FILE4ASYNC*> m_queue;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::thread m_thread;
  std::atomic<int> m_running{0};
  std::atomic<int> m_stop{0};
};

// Lock statistics of this process, for tests: the lock attempts that met
// a holder so far (at first, after a wake or at a slot's end), the short
// looks of first waiters that met one, the hand-overs another engine took
// (LockLow: a range such an engine polls for, left to it before it was
// taken again), and the threads waiting for a lock now.
uint64_t file4lockConflicts();
uint64_t file4lockLooks();
uint64_t file4lockHandOvers();
size_t file4lockWaiters();
// Turns with another engine at a range it polls for (file4turns.cpp),
// called by the lock calls of file4.cpp. After an attempt met a holder:
// the range is noted when the holder's lock is owned by a process.
void file4turnNoteHolder(FILE4* file, uint64_t offset, uint64_t length);
bool file4turnIsPolled(const std::string& file, uint64_t offset, uint64_t length);
// This process took the range (`afterWaiting`: after it waited for a
// holder, which begins its turn), or let go of it (length 0: every range
// of the file).
void file4turnTaken(const std::string& file, uint64_t offset, uint64_t length, bool afterWaiting);
void file4turnReleased(const std::string& file, uint64_t offset, uint64_t length);
// Before an attempt: when this process's turn at a polled range is over,
// leaves the range to the other engine until it took it (or a moment
// passed, after which the range is forgotten).
void file4turnHandOver(FILE4* file, uint64_t offset, uint64_t length);
// A waiter for a polled range met at `metAt`: sleeps out the other
// engine's turn (unless the range was taken in a gap of ours).
void file4turnLetOthersRun(const std::string& file, uint64_t offset, uint64_t length,
                           std::chrono::steady_clock::time_point metAt);
// Looks again and again for the range's release, where this process may
// run on more than one processor: Conflict when the time ran out, one of
// ours holds it, or on one processor (the wait in the system is fair
// there).
platform::LockResult file4turnLook(FILE4* file, uint64_t offset, uint64_t length);

// Tests: called by a waiting lock call between its refused attempt and
// taking its place in the queue (empty: nothing).
void file4setLockQueueHookForTest(std::function<void()> hook);

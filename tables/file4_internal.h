// tables/file4_internal.h - the read-ahead worker shared by code4 and file4.
#pragma once
#include <functional>
#include <atomic>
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
// looks of first waiters that met one, and the threads waiting for a lock
// now.
uint64_t file4lockConflicts();
uint64_t file4lockLooks();
size_t file4lockWaiters();
// Tests: called by a waiting lock call between its refused attempt and
// taking its place in the queue (empty: nothing).
void file4setLockQueueHookForTest(std::function<void()> hook);

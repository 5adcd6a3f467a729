// platform/sync.h - events, named events, named mutexes and named shared
// memory, standing in for the kernel objects the system shares between its
// threads and processes.
// Contract: Event is for the threads of one process. The Named* objects are
// found by name by every process of the machine: a name with or without the
// "Global\" prefix names the same object, and objects of different kinds may
// share a name. Named objects outlive the processes that made them (they are
// kept until RemoveNamedObjects or a reboot), and their state is built so that
// a process dying at any point leaves them usable by the others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/thread.h"

namespace platform {

// An event of one process: manual reset (stays set until Reset) or auto
// reset (a successful wait resets it, so one waiter wakes per Set).
class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Releases the waiters present now (all of them for a manual-reset
  // event, one for an auto-reset one) and leaves the event reset.
  void Pulse();
  // true when the event was set (or pulsed) within the time-out.
  bool Wait(uint32_t timeoutMs = kInfinite);
  bool IsSet() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// An event that several processes open by name.
// Decision: a pulse releases every waiter present in any process, also for
// an auto-reset event; the system only pulses events that views watch.
class NamedEvent {
 public:
  NamedEvent();
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Opens the event, creating it reset with the given kind when it does not
  // exist (an existing event keeps its own kind). false on failure, with
  // LastError() telling why.
  bool Open(const std::string& name, bool manualReset = true);
  bool IsOpen() const;
  void Set();
  void Reset();
  void Pulse();
  // true when set or pulsed within the time-out; false on time-out or when
  // not open.
  bool Wait(uint32_t timeoutMs = kInfinite);
  const std::string& LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Result of locking a named mutex.
enum class MutexLockResult {
  kAcquired,   // the caller owns the mutex
  kAbandoned,  // the caller owns it; its previous owner died holding it, so
               // the data it guards may be half changed
  kTimedOut,
  kFailed,     // not open, or the system refused
};

// A mutex that several processes open by name. Owned by a thread and
// recursive, like the system's mutexes; a holder that dies does not block
// the others: the next locker gets kAbandoned.
class NamedMutex {
 public:
  NamedMutex();
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool Open(const std::string& name);
  bool IsOpen() const;
  MutexLockResult Lock(uint32_t timeoutMs = kInfinite);
  // Requires: the calling thread holds the mutex.
  void Unlock();
  const std::string& LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A block of memory that several processes map by name (a file mapping in
// the paging file). A new block is zero-filled.
class SharedMemory {
 public:
  SharedMemory();
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Opens the block, creating it with the size when it does not exist; an
  // existing smaller block is grown (never shrunk). The view covers the
  // block's whole size.
  bool Open(const std::string& name, size_t size);
  void Close();
  bool IsOpen() const;
  // true when this Open made the block.
  bool Created() const;
  void* Data() const;
  size_t Size() const;
  const std::string& LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The system's allocation granularity for mapped blocks (the page size).
size_t AllocationGranularity();
// Removes the named event, mutex and shared memory of that name from the
// system; processes that have them open keep using their copies.
void RemoveNamedObjects(const std::string& name);

}  // namespace platform

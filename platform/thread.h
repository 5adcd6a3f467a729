// platform/thread.h - worker threads with an exit code, a start gate and a
// priority, as the system's code expects of its threads.
// Contract: a Thread runs one entry function once. While it has been started
// and has not returned, ExitCode() reads kStillActive (259); afterwards it
// reads the entry's result. An entry that throws ends with kThreadFailedCode.
// The owner waits for the thread; the destructor waits too, and releases a
// thread that was created suspended and never resumed without running it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// The exit code of a thread (or process) that has not ended yet.
inline constexpr uint32_t kStillActive = 259;
// The exit code of a thread whose entry threw.
inline constexpr uint32_t kThreadFailedCode = 0xFFFFFFFFu;
// A wait without a time limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Windows thread priority numbers; any other number is taken as it is and
// mapped by its sign and size.
inline constexpr int kPriorityIdle = -15;
inline constexpr int kPriorityLowest = -2;
inline constexpr int kPriorityBelowNormal = -1;
inline constexpr int kPriorityNormal = 0;
inline constexpr int kPriorityAboveNormal = 1;
inline constexpr int kPriorityHighest = 2;
inline constexpr int kPriorityTimeCritical = 15;

class Thread {
 public:
  using Entry = std::function<uint32_t()>;

  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the entry on a new thread; with `suspended` it waits for Resume
  // before running. The priority is applied by the new thread itself before
  // the entry runs. false when already started or the thread cannot be made.
  bool Start(Entry entry, bool suspended = false, int priority = kPriorityNormal);
  // Lets a suspended thread run; harmless otherwise.
  void Resume();
  // true once the entry has returned (at once when it already has); false on
  // time-out or when the thread was never started.
  bool Wait(uint32_t timeoutMs = kInfinite);
  // kStillActive while running (or suspended), the entry's result after, 0
  // before Start.
  uint32_t ExitCode() const;
  bool IsStarted() const;
  // The thread's stable 32-bit id (0 before it has started running).
  uint32_t Id() const;
  // Records the priority and applies it at once when the thread runs.
  void SetPriority(int priority);
  int Priority() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// The calling thread's stable 32-bit id (the kernel's thread id).
uint32_t CurrentThreadId();
// Maps a Windows priority number to a nice value and applies it to the
// calling thread. Raising above normal needs privileges: refused silently.
// true when the nice value was set.
bool SetCurrentThreadPriority(int priority);
// The nice value a Windows priority number maps to.
int NiceForPriority(int priority);
// The calling thread's nice value.
int CurrentThreadNice();
// Sleeps the calling thread; 0 yields the processor (YieldProcessor).
void SleepMs(uint32_t ms);
// Gives the processor to other ready threads when the calling thread has
// held it for a while (kYieldQuantumMs since it last blocked or yielded);
// a thread that blocked since (it waited for a socket, a lock, a sleep)
// already gave it up and goes on at once.
void YieldProcessor();
inline constexpr uint32_t kYieldQuantumMs = 1;
// How often the calling thread really yielded in YieldProcessor (tests).
uint64_t ThreadYieldCount();
// A monotonic millisecond clock for time-outs.
uint64_t TickCountMs();
// The processors the calling thread may run on (its affinity, as taskset
// sets it), at least 1: with one, nothing of this process runs while it
// waits, so a wait looking again and again only keeps others from running.
unsigned ProcessorsToRunOn();

}  // namespace platform

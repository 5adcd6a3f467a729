// platform/thread.cpp - std::thread with a start gate, an exit code and a
// nice value standing in for the Windows priority.
#include "platform/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/message_queue.h"

namespace platform {

struct Thread::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;   // guarded by mutex
  bool released = false;  // Resume called; guarded by mutex
  bool cancelled = false; // the owner went away before Resume; guarded by mutex
  bool done = false;      // guarded by mutex
  uint32_t exitCode = 0;  // guarded by mutex
  uint32_t id = 0;        // guarded by mutex
  int priority = kPriorityNormal;  // guarded by mutex
  std::thread thread;     // touched by the owner only
};

namespace {

uint32_t RunEntry(const Thread::Entry& entry) {
  try {
    return entry();
  } catch (...) {
    return kThreadFailedCode;
  }
}

}  // namespace

Thread::Thread() : m_state(std::make_shared<State>()) {}

Thread::~Thread() {
  {
    std::scoped_lock lock(m_state->mutex);
    if (!m_state->released) m_state->cancelled = true;
  }
  m_state->changed.notify_all();
  if (m_state->thread.joinable()) m_state->thread.join();
}

bool Thread::Start(Entry entry, bool suspended, int priority) {
  std::unique_lock lock(m_state->mutex);
  if (m_state->started) return false;
  m_state->priority = priority;
  m_state->released = !suspended;
  std::shared_ptr<State> state = m_state;
  try {
    m_state->thread = std::thread([state, entry = std::move(entry)]() {
      int wantedPriority;
      {
        std::unique_lock lock(state->mutex);
        state->id = CurrentThreadId();
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released || state->cancelled; });
        if (state->cancelled && !state->released) {
          state->exitCode = 0;
          state->done = true;
          state->changed.notify_all();
          return;
        }
        wantedPriority = state->priority;
      }
      if (wantedPriority != kPriorityNormal) SetCurrentThreadPriority(wantedPriority);
      uint32_t code = RunEntry(entry);
      ReleaseThreadQueue();
      std::scoped_lock lock(state->mutex);
      state->exitCode = code;
      state->done = true;
      state->changed.notify_all();
    });
  } catch (...) {
    return false;
  }
  m_state->started = true;
  m_state->exitCode = kStillActive;
  // The id is known when Start returns, as callers log it at once.
  m_state->changed.wait(lock, [&] { return m_state->id != 0; });
  return true;
}

void Thread::Resume() {
  {
    std::scoped_lock lock(m_state->mutex);
    m_state->released = true;
  }
  m_state->changed.notify_all();
}

bool Thread::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(m_state->mutex);
  if (!m_state->started) return false;
  auto isDone = [&] { return m_state->done; };
  if (timeoutMs == kInfinite) {
    m_state->changed.wait(lock, isDone);
  } else if (!m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone)) {
    return false;
  }
  return true;
}

uint32_t Thread::ExitCode() const {
  std::scoped_lock lock(m_state->mutex);
  return m_state->exitCode;
}

bool Thread::IsStarted() const {
  std::scoped_lock lock(m_state->mutex);
  return m_state->started;
}

uint32_t Thread::Id() const {
  std::scoped_lock lock(m_state->mutex);
  return m_state->id;
}

void Thread::SetPriority(int priority) {
  uint32_t id;
  bool running;
  {
    std::scoped_lock lock(m_state->mutex);
    m_state->priority = priority;
    id = m_state->id;
    running = m_state->released && !m_state->done;
  }
  // Linux keeps a nice value per thread, addressed by the thread's id.
  if (running && id != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(id), NiceForPriority(priority));
}

int Thread::Priority() const {
  std::scoped_lock lock(m_state->mutex);
  return m_state->priority;
}

uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

int NiceForPriority(int priority) {
  // Decision: the seven named levels spread over the nice range; numbers in
  // between take the next level towards normal.
  if (priority <= kPriorityIdle) return 19;
  if (priority <= kPriorityLowest) return 10;
  if (priority == kPriorityBelowNormal) return 5;
  if (priority == kPriorityNormal) return 0;
  if (priority == kPriorityAboveNormal) return -5;
  if (priority < kPriorityTimeCritical) return -10;
  return -20;
}

bool SetCurrentThreadPriority(int priority) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), NiceForPriority(priority)) == 0;
}

int CurrentThreadNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId())); }

namespace {

// What YieldProcessor knows of the calling thread: its count of voluntary
// context switches at the last call (-1 before the first), when it last
// took the processor afresh, and its yields.
struct YieldState {
  long switches = -1;
  std::chrono::steady_clock::time_point since;
  uint64_t yields = 0;
};
thread_local YieldState t_yield;

}  // namespace

// Decision: a zero sleep of the system's loops (after every command line,
// data line, envelope and log line) means "let others run". Windows
// returns at once when no other thread waits for the processor; Linux's
// fair scheduler puts a yielding thread behind every ready task of its
// processor, so on a busy machine each yield cost milliseconds and an SMTP
// message of 35 lines took over 100 ms. A thread that held the processor
// less than a quantum since it last blocked or yielded has taken no one's
// turn and goes on; a loop that runs longer still yields, at the latest
// two quanta after it last blocked.
void YieldProcessor() {
  YieldState& state = t_yield;
  const auto now = std::chrono::steady_clock::now();
  // Within a quantum of the last look nothing is due: the thread's switch
  // count (a system call) is asked only once a quantum has passed.
  if (state.switches >= 0 && now - state.since < std::chrono::milliseconds(kYieldQuantumMs)) return;
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) == 0 && usage.ru_nvcsw != state.switches) {
    state.switches = usage.ru_nvcsw;  // it blocked since the last look
    state.since = now;
    return;
  }
  std::this_thread::yield();
  ++state.yields;
  state.since = std::chrono::steady_clock::now();
}

uint64_t ThreadYieldCount() { return t_yield.yields; }

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    YieldProcessor();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t TickCountMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

unsigned ProcessorsToRunOn() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace platform

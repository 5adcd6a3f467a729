// protocols/abuse_common.h - what the abuse tables (POP-before-SMTP relay
// table, flood detector) share: their clock (the local date they record, a
// monotonic count they measure ages with) and their sweep thread.
// Contract: a reading is taken once per event; tests hand the tables a clock
// of their own to move time without sleeping.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/common/login_guard.h"
#include "platform/ole_date.h"
#include "platform/thread.h"

struct AbuseClockReading {
  double localDate = 0;      // OLE date, local time: what the tables record
  uint64_t monotonicMs = 0;  // ages are measured on this
};
using AbuseClock = std::function<AbuseClockReading()>;

inline AbuseClockReading SystemAbuseClock() { return {platform::OleDateNow(), platform::TickCountMs()}; }

// Whole seconds between two readings, rounded to the nearest second.
inline uint64_t AbuseAgeSeconds(uint64_t thenMs, uint64_t nowMs) {
  return nowMs <= thenMs ? 0 : (nowMs - thenMs + 500) / 1000;
}

// Password guessing: after the nth failed login of one connection (AUTH,
// APOP, PASS; n from 1) the session waits 1 s doubled per failure, at most
// 15 s, before it answers, so passwords cannot be tried at line speed. The
// wait ends early when the server stops.
uint32_t LoginFailureDelayMs(int failures);
void WaitAfterLoginFailure(int failures);
// Tests: the first delay in ms (0: no wait); the doubling and cap stay.
void SetLoginFailureDelayBaseForTest(uint32_t baseMs);

// One password check of a session under the store's login guard
// (core/common/login_guard.h), which counts the client address's attempts
// across connections, protocols and programs. Take waits for the address's
// turn (ending early when the server stops); false, after a second's wait,
// when the turn was refused (or the wait ended): nothing may be checked
// then, and the session answers "try later". After the check, Succeeded or Failed; an attempt
// taken and not settled counts as abandoned.
class CLoginAttempt {
 public:
  explicit CLoginAttempt(uint32_t address);
  ~CLoginAttempt();
  CLoginAttempt(const CLoginAttempt&) = delete;
  CLoginAttempt& operator=(const CLoginAttempt&) = delete;

  bool Take();
  void Succeeded() { Settle(LoginOutcome::kSucceeded); }
  void Failed() { Settle(LoginOutcome::kFailed); }

 private:
  void Settle(LoginOutcome outcome);

  CLoginGuard m_guard;
  uint32_t m_address;
  bool m_isTaken = false;
};

// Sessions of one protocol that client addresses hold at once, so that a
// few addresses cannot take every thread of the server with connections
// they keep open. One table per protocol (SmtpSessionsPerAddress,
// Pop3SessionsPerAddress); any thread.
class CSessionsPerAddress {
 public:
  // Counts a session of the address; false (nothing counted) when it holds
  // `limit` already.
  bool Enter(uint32_t address, uint32_t limit);
  // Ends a session Enter counted.
  void Leave(uint32_t address);
  // Sessions the address holds now (tests).
  uint32_t Count(uint32_t address);

 private:
  std::mutex m_mutex;  // guards m_sessions
  std::unordered_map<uint32_t, uint32_t> m_sessions;
};
CSessionsPerAddress& SmtpSessionsPerAddress();
CSessionsPerAddress& Pop3SessionsPerAddress();

// The sweeps wait at most this long for their table's lock.
inline constexpr uint32_t kAbuseLockWaitMs = 15000;

// The table's lock, taken within kAbuseLockWaitMs; owns_lock() tells.
// Decision: the deadline is on the system clock: a timed lock on the steady
// clock is a call that the thread checker doesn't see, and a clock change
// only moves a wait that is never met in practice.
inline std::unique_lock<std::timed_mutex> LockTableWithin(std::timed_mutex& lock) {
  return std::unique_lock<std::timed_mutex>(
      lock, std::chrono::system_clock::now() + std::chrono::milliseconds(kAbuseLockWaitMs));
}

// The thread of an abuse table: runs the table's sweep once a second, at
// the engine threads' priority ("General" "Priority"), until stopped. The
// stop request and the thread meet only through a flag polled every 100 ms.
class CSweepThread {
 public:
  explicit CSweepThread(std::string name);
  // Stops the thread.
  ~CSweepThread();
  CSweepThread(const CSweepThread&) = delete;
  CSweepThread& operator=(const CSweepThread&) = delete;

  // Starts the thread unless one runs; a thread that can't be made is logged.
  void Start(std::function<void()> sweep);
  // Asks the thread to end after one last sweep and waits for it. true when
  // a thread was running.
  bool Stop();
  bool IsRunning() const;

 private:
  uint32_t Run(const std::function<void()>& sweep);

  const std::string m_name;  // for log lines
  std::atomic<int> m_stopFlag{0};
  mutable std::mutex m_mutex;                  // guards m_thread
  std::unique_ptr<platform::Thread> m_thread;  // null while no thread runs
};

// protocols/abuse_common.cpp - the sweep thread of the abuse tables.
#include "protocols/abuse_common.h"

#include <algorithm>

#include "core/server_log.h"
#include "core/settings.h"

namespace {

// The sweep threads wait one second as ten slices, testing their stop flag.
constexpr uint32_t kSliceMs = 100;
constexpr int kSlices = 10;

constexpr uint32_t kLoginDelayBaseMs = 1000;
constexpr uint32_t kLoginDelayMaxMs = 15000;
// Atomic because session threads read it while a test may store a new base.
std::atomic<uint32_t> g_loginDelayBaseMs{kLoginDelayBaseMs};

int ReadEnginePriority() { return static_cast<int32_t>(SettingNumber("General", "Priority")); }

}  // namespace

// Doubles the base once per failure after the first: with base 1000, failures 1 to 4 give 1000,
// 2000, 4000 and 8000, and the fifth reaches 16000, cut to 15000. The loop stops at the cap, so a
// huge count can't overflow.
uint32_t LoginFailureDelayMs(int failures) {
  const uint32_t base = g_loginDelayBaseMs.load(std::memory_order_relaxed);
  if (failures < 1 || base == 0) return 0;
  uint64_t delay = base;
  for (int i = 1; i < failures && delay < kLoginDelayMaxMs; ++i) delay *= 2;
  // A base above the cap raises the cap to itself: base 20000 gives 20000 for every failure count
  // from 1.
  return static_cast<uint32_t>(std::min<uint64_t>(delay, std::max(kLoginDelayMaxMs, base)));
}

void WaitAfterLoginFailure(int failures) {
  const uint64_t end = platform::TickCountMs() + LoginFailureDelayMs(failures);
  while (platform::TickCountMs() < end && IsServerStopping() == 0) {
    platform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kSliceMs, end - platform::TickCountMs())));
  }
}

void SetLoginFailureDelayBaseForTest(uint32_t baseMs) { g_loginDelayBaseMs.store(baseMs); }

CLoginAttempt::CLoginAttempt(uint32_t address) : m_guard(GetSpoolDir()), m_address(address) {}

CLoginAttempt::~CLoginAttempt() { Settle(LoginOutcome::kAbandoned); }

bool CLoginAttempt::Take() {
  const auto stopping = [] { return IsServerStopping() != 0; };
  if (m_guard.Take(m_address, kLoginMaxWaitMs, stopping)) {
    m_isTaken = true;
    return true;
  }
  // The refusal is not hurried either: a client that asks again at once
  // would only keep a thread busy.
  WaitForLoginTurn(kLoginFirstSpacingMs, stopping);
  return false;
}

// Clears m_isTaken before reporting, so each successful Take is ended once: after Succeeded or
// Failed, the destructor's kAbandoned finds nothing to settle.
void CLoginAttempt::Settle(LoginOutcome outcome) {
  if (!m_isTaken) return;
  m_isTaken = false;
  m_guard.End(m_address, outcome);
}

CSweepThread::CSweepThread(std::string name) : m_name(std::move(name)) {}

CSweepThread::~CSweepThread() { Stop(); }

void CSweepThread::Start(std::function<void()> sweep) {
  try {
    std::scoped_lock guard(m_mutex);
    if (m_thread) return;
    auto thread = std::make_unique<platform::Thread>();
    m_stopFlag.store(0, std::memory_order_relaxed);
    if (!thread->Start([this, sweep = std::move(sweep)] { return Run(sweep); }, false,
                       ReadEnginePriority())) {
      LogWrite(kLogError, "Cannot start the " + m_name + " thread");
      return;
    }
    // Stored only after a successful start, so a failed one leaves m_thread null and Start can be
    // tried again.
    m_thread = std::move(thread);
  } catch (...) {
    LogWrite(kLogError, "Cannot start the " + m_name + " thread: out of memory");
  }
}

bool CSweepThread::Stop() {
  std::scoped_lock guard(m_mutex);
  if (!m_thread) return false;
  m_stopFlag.store(1, std::memory_order_relaxed);
  // Waits with m_mutex held, so the sweep must not call Start, Stop or IsRunning on this object:
  // it would block on the mutex while Stop waits for it.
  m_thread->Wait();
  m_thread.reset();
  m_stopFlag.store(0, std::memory_order_relaxed);
  return true;
}

bool CSweepThread::IsRunning() const {
  std::scoped_lock guard(m_mutex);
  return m_thread != nullptr;
}

uint32_t CSweepThread::Run(const std::function<void()>& sweep) {
  try {
    for (;;) {
      for (int slice = 0; slice < kSlices; ++slice) {
        // Leaves only the slice loop, so a stop request still gets its last sweep before the test
        // below ends the thread.
        if (m_stopFlag.load(std::memory_order_relaxed) != 0) break;
        platform::SleepMs(kSliceMs);
      }
      sweep();
      if (m_stopFlag.load(std::memory_order_relaxed) != 0) break;
    }
  } catch (...) {
    LogWrite(kLogError, "The " + m_name + " thread failed");
  }
  return 0;
}

// ------------------------------------------------------------ sessions per address

bool CSessionsPerAddress::Enter(uint32_t address, uint32_t limit) {
  std::scoped_lock lock(m_mutex);
  uint32_t& count = m_sessions[address];
  if (count >= limit) {
    // operator[] has just inserted a zero entry, which happens here only with limit 0; erasing it
    // keeps refused addresses out of the table.
    if (count == 0) m_sessions.erase(address);
    return false;
  }
  ++count;
  return true;
}

// Call it only for a session that Enter accepted; otherwise it takes away the count of another
// open session of that address. An unknown address is ignored.
void CSessionsPerAddress::Leave(uint32_t address) {
  std::scoped_lock lock(m_mutex);
  auto found = m_sessions.find(address);
  if (found == m_sessions.end()) return;
  // Dropping the entry at zero keeps the table no larger than the number of addresses with open
  // sessions.
  if (--found->second == 0) m_sessions.erase(found);
}

uint32_t CSessionsPerAddress::Count(uint32_t address) {
  std::scoped_lock lock(m_mutex);
  auto found = m_sessions.find(address);
  return found == m_sessions.end() ? 0 : found->second;
}

CSessionsPerAddress& SmtpSessionsPerAddress() {
  static CSessionsPerAddress table;
  return table;
}

CSessionsPerAddress& Pop3SessionsPerAddress() {
  static CSessionsPerAddress table;
  return table;
}

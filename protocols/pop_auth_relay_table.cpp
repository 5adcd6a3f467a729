// protocols/pop_auth_relay_table.cpp - the POP-before-SMTP relay table and
// its expiry thread.
#include "protocols/pop_auth_relay_table.h"

#include <vector>

#include "core/server_log.h"
#include "core/settings.h"

// Remembers, by client IPv4 address, which box logged in last, and forgets it once the timeout has
// passed. Add writes an entry, Lookup copies it out, and the sweeper thread calls Sweep to drop
// old ones; the three share the map under m_lock and give up with 0 or false when LockTableWithin
// does not get it. Lookup does not check the age, so an entry is found until a sweep removes it.
// The timeout is atomic and needs no lock.
CPopAuthRelayTable::CPopAuthRelayTable(AbuseClock clock) : m_clock(std::move(clock)) {}

CPopAuthRelayTable::~CPopAuthRelayTable() { PopAuthRelayStopThread(); }

int CPopAuthRelayTable::StartThread() {
  m_sweeper.Start([this] { Sweep(); });
  return 1;
}

int CPopAuthRelayTable::PopAuthRelayStopThread() {
  // Stopped before m_lock is taken, since a running sweep needs that lock itself. When Stop
  // returns false the entries are kept.
  if (!m_sweeper.Stop()) return 1;
  std::scoped_lock guard(m_lock);
  m_map.clear();
  return 1;
}

bool CPopAuthRelayTable::IsThreadRunning() const { return m_sweeper.IsRunning(); }

bool CPopAuthRelayTable::Sweep() {
  auto guard = LockTableWithin(m_lock);
  if (!guard.owns_lock()) return false;
  // Decision: ages are measured on the monotonic clock, so a change of the
  // local clock (daylight saving, a clock set back) neither stretches nor
  // cuts the relay window; the local date is kept for the callers.
  const uint64_t nowMs = m_clock().monotonicMs;
  const uint32_t timeout = m_timeout.load(std::memory_order_relaxed);
  // An entry goes when its age reaches the timeout: with 600, one aged 599 seconds stays and one
  // aged 600 is erased.
  std::erase_if(m_map,
                [&](const auto& item) { return AbuseAgeSeconds(item.second.loginMs, nowMs) >= timeout; });
  return true;
}

int CPopAuthRelayTable::Add(const platform::SocketAddressV4& client, const std::string& box,
                            const std::string& domain) {
  try {
    const AbuseClockReading now = m_clock();
    Slot slot;
    slot.entry.loginTime = now.localDate;
    slot.entry.isLoginTimeValid = true;
    slot.entry.box = box;
    slot.entry.domain = domain;
    slot.loginMs = now.monotonicMs;
    auto guard = LockTableWithin(m_lock);
    if (!guard.owns_lock()) return 0;
    // A new login from the same address replaces the entry and restarts its age.
    m_map[client.address] = std::move(slot);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CPopAuthRelayTable::Lookup(const platform::SocketAddressV4& client, PopAuthRelayEntry& entry) {
  try {
    auto guard = LockTableWithin(m_lock);
    if (!guard.owns_lock()) return 0;
    auto found = m_map.find(client.address);
    if (found == m_map.end()) return 0;
    // Copied while the lock is held, so the caller's entry outlives a later sweep.
    entry = found->second.entry;
    return 1;
  } catch (...) {
    return 0;
  }
}

void CPopAuthRelayTable::SetTimeout(uint32_t seconds) { m_timeout.store(seconds, std::memory_order_relaxed); }

void CPopAuthRelayTable::LoadTimeoutSetting() {
  SetTimeout(SettingNumber("SERVICE\\SMTP", "POPAuthRelayTimeout"));
}

uint32_t CPopAuthRelayTable::GetTimeout() const { return m_timeout.load(std::memory_order_relaxed); }

size_t CPopAuthRelayTable::Count() {
  std::scoped_lock guard(m_lock);
  return m_map.size();
}

CPopAuthRelayTable& GetPopAuthRelayTable() {
  static CPopAuthRelayTable table;
  return table;
}

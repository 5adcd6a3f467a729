// protocols/abuse_common.h - what the abuse tables (POP-before-SMTP relay
// table, flood detector) share: their clock (the local date they record, a
// monotonic count they measure ages with) and their threads' priority.
// Contract: a reading is taken once per event; tests hand the tables a clock
// of their own to move time without sleeping.
#pragma once
#include <cstdint>
#include <functional>

#include "core/settings.h"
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

// The engine threads' priority, "General" "Priority" (normal when unset).
inline int ReadEnginePriority() {
  int32_t priority = platform::kPriorityNormal;
  RegReadSetting("General", "Priority", &priority, sizeof priority);
  return priority;
}

// The sweep threads wait one second as ten slices, testing their stop flag.
inline constexpr uint32_t kAbuseSweepSliceMs = 100;
inline constexpr int kAbuseSweepSlices = 10;
// The sweeps wait at most this long for their table's lock.
inline constexpr uint32_t kAbuseLockWaitMs = 15000;

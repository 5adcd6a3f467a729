// protocols/abuse_test_clock.h - tests: a clock the test moves by hand.
#pragma once
#include <atomic>
#include <cmath>
#include <memory>

#include "protocols/abuse_common.h"

class ManualClock {
 public:
  ManualClock() : m_ms(std::make_shared<std::atomic<uint64_t>>(1000000)) {}
  // A clock for a table; it follows every later Advance.
  AbuseClock Clock() const {
    auto ms = m_ms;
    return [ms] {
      const uint64_t now = ms->load();
      return AbuseClockReading{kStartDate + double(now) / 86400000.0, now};
    };
  }
  void Advance(double seconds) { m_ms->fetch_add(uint64_t(std::llround(seconds * 1000))); }
  double LocalDate() const { return Clock()().localDate; }

  static constexpr double kStartDate = 45000.0;  // 2023-03-15

 private:
  std::shared_ptr<std::atomic<uint64_t>> m_ms;
};

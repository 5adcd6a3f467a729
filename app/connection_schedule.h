// app/connection_schedule.h - the delivery scheduler's connection schedule
// "connection.sch" in the store folder, as the scheduler's hooks see it:
// loaded with the connection settings, asked once a round for its due
// action mask.
// Contract: Load and Due may run on different threads (start-up, a change
// of settings, the scheduler); one mutex guards the schedule. Nothing here
// throws or logs.
#pragma once
#include <cstdint>
#include <mutex>

#include "processing/schedule.h"

class CConnectionSchedule {
 public:
  // Names the file "connection.sch" and loads it (a missing file gives an
  // empty schedule, never due). The first load takes `now` (an OLE date)
  // as the last check.
  void Load(double now);
  // The action mask of the first slot due since the last check, 0 when
  // none; a due answer moves the last check to `now`.
  uint32_t Due(double now);

 private:
  std::mutex m_mutex;  // guards m_schedule, m_lastCheck
  CSchedule m_schedule;
  double m_lastCheck = 0;  // 0: not loaded yet
};

// app/connection_schedule.cpp - the connection schedule and its last check.
#include "app/connection_schedule.h"

void CConnectionSchedule::Load(double now) {
  std::scoped_lock lock(m_mutex);
  m_schedule.SetFileName("connection.sch");
  m_schedule.Load();
  // Decision: the times of the day that passed before the server started
  // are not due; the first round looks from the first load on.
  if (m_lastCheck == 0) m_lastCheck = now;
}

uint32_t CConnectionSchedule::Due(double now) {
  std::scoped_lock lock(m_mutex);
  if (m_lastCheck == 0) m_lastCheck = now;
  m_schedule.SetLastCheck(m_lastCheck);
  const int32_t mask = m_schedule.IsDue(now);
  // IsDue moves the last check to the start of a new day; keep that.
  m_lastCheck = mask != 0 ? now : m_schedule.GetLastCheck();
  return static_cast<uint32_t>(mask);
}

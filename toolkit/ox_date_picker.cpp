// toolkit/ox_date_picker.cpp - the date picker and its calendar.
#include "toolkit/ox_date_picker.h"

namespace toolkit {

// Sends one request per month, in order, and reads the answer before moving on; the caller
// supplies a first month of 1-12. From 11, 2026 with a count of 3 the parent is asked for 11/2026,
// 12/2026 and 1/2027.
std::vector<uint32_t> COXCalendarPopup::GetDayStates(int firstMonth, int firstYear, int count) {
  std::vector<uint32_t> states;
  int month = firstMonth, year = firstYear;
  for (int i = 0; i < count; ++i) {
    DayStateRequest request;
    request.controlId = m_controlId;
    request.month = month;
    request.year = year;
    // Without a listener the list stays empty and a zero mask is still stored, so index i always
    // stands for the i-th month.
    if (m_notify) m_notify(request);
    uint32_t mask = 0;
    // The range test keeps the shift within 0-30, and a repeated day just sets the same bit again.
    for (int day : request.days)
      if (day >= 1 && day <= 31) mask |= uint32_t(1) << (day - 1);
    states.push_back(mask);
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return states;
}

// Each field is judged alone, so 25:61:05 becomes 0:00:05; the date and the milliseconds pass
// through.
SystemTime COXCalendarPopup::CleanSelection(SystemTime selection) {
  // The hours of a day are 0-23 and the minutes and seconds 0-59: a value
  // of 24 or 60 is no time of the day either.
  if (selection.hour < 0 || selection.hour > 23) selection.hour = 0;
  if (selection.minute < 0 || selection.minute > 59) selection.minute = 0;
  if (selection.second < 0 || selection.second > 59) selection.second = 0;
  return selection;
}

std::optional<COXDatePickerCtrl::Replacement> COXDatePickerCtrl::ReplacePlaceholder(const std::string& className,
                                                                                    int controlId, const Rect& rect,
                                                                                    uint32_t placeholderStyle) {
  if (className.substr(0, 254) == kDatePickerClass) return std::nullopt;
  Replacement replacement;
  replacement.controlId = controlId;
  replacement.rect = rect;
  // Visibility is the one bit taken from the placeholder, so a hidden placeholder gives a hidden
  // picker.
  replacement.style = kWsChild | kWsTabStop | (placeholderStyle & kWsVisible);
  return replacement;
}

int COXDatePickerCtrl::OnDropDown(bool hasCalendar) {
  if (hasCalendar) {
    if (m_calendar.IsAttached()) m_calendar.Detach();
    m_calendar.Attach();
  }
  return 0;
}

}  // namespace toolkit

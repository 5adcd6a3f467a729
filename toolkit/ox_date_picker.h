// toolkit/ox_date_picker.h - COXDatePickerCtrl (a date and time picker that
// can stand on a dialog as any placeholder control and replaces it at run
// time) and COXCalendarPopup (its drop-down month calendar, which cleans
// the time of the selection and asks its parent for the days to show in
// bold).
// Contract: user-interface thread only. The renderer asks the models what
// to create and which days are bold; the parent answers the day-state
// notification by adding day numbers to the request.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/geometry.h"

namespace toolkit {

// The notification code of the day-state request.
inline constexpr int kCalendarDayStateNotification = 0x8093;
// The window class of a real picker; any other class is a placeholder.
inline constexpr const char* kDatePickerClass = "SysDateTimePick32";
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsTabStop = 0x00010000;

struct SystemTime {
  int year = 0, month = 0, dayOfWeek = 0, day = 0;
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// What the parent receives (control id, code 0x8093): a month (1..12), a
// year, and the list of days it fills.
struct DayStateRequest {
  int controlId = 0;
  int month = 1;
  int year = 0;
  std::vector<int> days;
};

class COXCalendarPopup {
 public:
  void SetControlId(int id) { m_controlId = id; }
  void SetParentNotify(std::function<void(DayStateRequest&)> notify) { m_notify = std::move(notify); }
  // Bit (day - 1) set for each bold day, one mask per month, for `count`
  // months from the first month the calendar shows (December is followed
  // by January of the next year). Fewer than one month gives none.
  std::vector<uint32_t> GetDayStates(int firstMonth, int firstYear, int count);
  // The selection as the calendar keeps it, with the time fields cleaned:
  // an hour outside 0-23 and a minute or second outside 0-59 become 0.
  static SystemTime CleanSelection(SystemTime selection);

  bool IsAttached() const { return m_attached; }
  void Attach() { m_attached = true; }
  void Detach() { m_attached = false; }

 private:
  int m_controlId = 0;
  std::function<void(DayStateRequest&)> m_notify;
  bool m_attached = false;
};

class COXDatePickerCtrl {
 public:
  // The window that stands in the placeholder's place.
  struct Replacement {
    int controlId = 0;
    Rect rect;
    uint32_t style = 0;
  };
  // For a window of another class than a picker: the picker to create with
  // the same id, rectangle and visibility; none for a real picker.
  static std::optional<Replacement> ReplacePlaceholder(const std::string& className, int controlId, const Rect& rect,
                                                       uint32_t placeholderStyle);
  virtual ~COXDatePickerCtrl() = default;
  virtual bool InitializeDateTimePicker() { return true; }
  // The drop-down opened: the calendar member takes over the new calendar
  // (letting go of one it still holds). The notification's result is 0.
  int OnDropDown(bool hasCalendar);
  COXCalendarPopup& Calendar() { return m_calendar; }

 private:
  COXCalendarPopup m_calendar;
};

}  // namespace toolkit

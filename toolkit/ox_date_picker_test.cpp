/*
 * Checks the calendar's day masks and time cleaning, then the placeholder replacement and the
 * drop-down, by calling the models directly. In the day-state test a callback plays the parent: it
 * records the months it is asked for and fills in days, and both the record and the returned masks
 * are compared. The time test feeds a table through CleanSelection, and the last test reads style
 * bits and the attached flag.
 */
#include "toolkit/ox_date_picker.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(CalendarTest, DayStatesRunAcrossTheYearEnd) {
  COXCalendarPopup calendar;
  calendar.SetControlId(77);
  std::vector<std::pair<int, int>> asked;
  calendar.SetParentNotify([&](DayStateRequest& request) {
    EXPECT_EQ(request.controlId, 77);
    asked.emplace_back(request.month, request.year);
    if (request.month == 12) request.days = {1, 25, 31};
    if (request.month == 1) request.days = {1, 0, 32, -4, 1};  // out of range and repeated days
  });
  std::vector<uint32_t> states = calendar.GetDayStates(11, 2026, 3);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{11, 2026}, {12, 2026}, {1, 2027}}));
  // November was given no days and yields 0; days 1, 25 and 31 set bits 0, 24 and 30; January
  // keeps day 1 alone, once.
  EXPECT_EQ(states, (std::vector<uint32_t>{0, (1u << 0) | (1u << 24) | (1u << 30), 1u}));
  EXPECT_TRUE(calendar.GetDayStates(5, 2026, 0).empty());
  EXPECT_TRUE(calendar.GetDayStates(5, 2026, -1).empty());
  COXCalendarPopup silent;
  EXPECT_EQ(silent.GetDayStates(2, 2024, 2), (std::vector<uint32_t>{0, 0})) << "no parent, no bold days";
}

TEST(CalendarTest, SelectionTimesAreCheckedAsTimesOfTheDay) {
  struct Case {
    int hour, minute, second;
    int wantHour, wantMinute, wantSecond;
  };
  const Case cases[] = {
      {23, 59, 59, 23, 59, 59}, {24, 0, 0, 0, 0, 0}, {12, 60, 60, 12, 0, 0}, {25, 61, 5, 0, 0, 5}, {-1, -1, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hour * 10000 + c.minute * 100 + c.second);
    SystemTime t{2026, 12, 6, 12, c.hour, c.minute, c.second, 0};
    SystemTime got = COXCalendarPopup::CleanSelection(t);
    EXPECT_EQ(got.hour, c.wantHour);
    EXPECT_EQ(got.minute, c.wantMinute);
    EXPECT_EQ(got.second, c.wantSecond);
    // Cleaning the time must not touch the date.
    EXPECT_EQ(got.day, 12);
  }
}

TEST(DatePickerTest, PlaceholderIsReplacedInPlace) {
  auto replacement = COXDatePickerCtrl::ReplacePlaceholder("Static", 1040, Rect{5, 6, 105, 26}, kWsChild | kWsVisible);
  ASSERT_TRUE(replacement);
  EXPECT_EQ(replacement->controlId, 1040);
  EXPECT_EQ(replacement->rect, (Rect{5, 6, 105, 26}));
  EXPECT_EQ(replacement->style, kWsChild | kWsTabStop | kWsVisible);
  auto hidden = COXDatePickerCtrl::ReplacePlaceholder("Edit", 1, Rect{}, kWsChild);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->style & kWsVisible, 0u);
  EXPECT_FALSE(COXDatePickerCtrl::ReplacePlaceholder(kDatePickerClass, 1, Rect{}, kWsChild));
  COXDatePickerCtrl picker;
  EXPECT_EQ(picker.OnDropDown(true), 0);
  EXPECT_TRUE(picker.Calendar().IsAttached());
  // The second drop-down finds the calendar still attached, so it runs through Detach before
  // attaching again.
  EXPECT_EQ(picker.OnDropDown(true), 0);
  EXPECT_TRUE(picker.Calendar().IsAttached());
}

}  // namespace
}  // namespace toolkit

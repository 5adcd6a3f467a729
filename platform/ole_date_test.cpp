/*
 * Checks the OLE date conversions against a table of known dates, at the rounding across midnight
 * and with input they must refuse. The Unix time and offset tests go through the C library's local
 * time: the round trip runs in whatever zone the process has, while the offset test sets TZ itself
 * for each case and puts it back at the end. That variable is the state the tests share, so a test
 * that changes it must restore it.
 */
#include "platform/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

struct DateCase {
  const char* name;
  int year, month, day, hour, minute, second;
  double date;
  int dayOfWeek;
};

// The rows cover both sides of the epoch and both ends of the supported range, where the sign of
// the fraction and the limits matter.
const DateCase kDates[] = {
    {"epoch", 1899, 12, 30, 0, 0, 0, 0.0, 6},
    {"day after epoch", 1899, 12, 31, 0, 0, 0, 1.0, 0},
    {"millennium", 2000, 1, 1, 0, 0, 0, 36526.0, 6},
    {"noon", 2000, 1, 1, 12, 0, 0, 36526.5, 6},
    {"quarter past six", 1900, 1, 1, 6, 0, 0, 2.25, 1},
    {"before epoch counts time forward", 1899, 12, 29, 6, 0, 0, -1.25, 5},
    {"leap day", 2024, 2, 29, 18, 0, 0, 45351.75, 4},
    {"first supported day", 100, 1, 1, 0, 0, 0, -657434.0, 5},
    {"last second", 9999, 12, 31, 23, 59, 59, 2958465.0 + 86399.0 / 86400.0, 5},
};

TEST(OleDateTest, KnownDatesConvertBothWays) {
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(c.name);
    DateTimeParts parts{c.year, c.month, c.day, c.hour, c.minute, c.second};
    double got = 1e9;
    ASSERT_TRUE(OleDateFromParts(parts, got));
    // 1e-9 of a day is under 0.1 ms, far finer than the one-second steps being compared.
    EXPECT_NEAR(got, c.date, 1e-9);
    DateTimeParts back;
    ASSERT_TRUE(OleDateToParts(c.date, back));
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.minute, c.minute);
    EXPECT_EQ(back.second, c.second);
    EXPECT_EQ(back.dayOfWeek, c.dayOfWeek);
  }
}

TEST(OleDateTest, RoundsToTheNearestSecondAcrossMidnight) {
  DateTimeParts parts;
  // The fraction comes to 86399.8 s and rounds to 86400, a full day, so the carry into 1 January
  // is what is tested.
  ASSERT_TRUE(OleDateToParts(36526.0 - 0.2 / 86400.0, parts));  // 0.2 s before 2000
  EXPECT_EQ(parts.year, 2000);
  EXPECT_EQ(parts.day, 1);
  EXPECT_EQ(parts.hour, 0);
  EXPECT_EQ(parts.second, 0);
  EXPECT_EQ(parts.dayOfYear, 1);
  ASSERT_TRUE(OleDateToParts(36526.0 + 10.4 / 86400.0, parts));
  EXPECT_EQ(parts.second, 10);
}

TEST(OleDateTest, RefusesOutOfRangeInputAndKeepsTheOutput) {
  const DateTimeParts bad[] = {
      {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0}, {2023, 2, 29, 0, 0, 0}, {2000, 13, 1, 0, 0, 0},
      {2000, 4, 31, 0, 0, 0}, {2000, 1, 1, 24, 0, 0}, {2000, 1, 1, 0, 60, 0}, {2000, 1, 0, 0, 0, 0},
  };
  for (const DateTimeParts& p : bad) {
    SCOPED_TRACE(std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day));
    // An arbitrary value that shows whether a refused call wrote to its output.
    double out = 12.5;
    EXPECT_FALSE(OleDateFromParts(p, out));
    EXPECT_EQ(out, 12.5);
  }
  DateTimeParts parts;
  parts.year = 1234;
  // One day above the maximum is well past the one second of slack OleDateToParts allows.
  for (double d : {kOleDateMin - 1.0, kOleDateMax + 1.0, 1e300, std::nan("")}) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(OleDateToParts(d, parts));
    EXPECT_EQ(parts.year, 1234);
  }
}

TEST(OleDateTest, UnixTimeRoundTripsThroughLocalTime) {
  for (int64_t t : {int64_t{0}, int64_t{946684800}, int64_t{1700000000}, int64_t{2000000000}}) {
    SCOPED_TRACE(t);
    double date = 0;
    ASSERT_TRUE(OleDateFromUnixTime(t, date));
    // The OLE date is local time: UTC date plus the zone's offset.
    EXPECT_NEAR(date, 25569.0 + (t + UtcOffsetMinutes(t) * 60.0) / 86400.0, 1e-9);
    int64_t back = 0;
    ASSERT_TRUE(OleDateToUnixTime(date, back));
    EXPECT_EQ(back, t);
  }
}

TEST(OleDateTest, OffsetsFollowTheZoneWithOppositeSigns) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv below may invalidate the pointer getenv gave.
  std::string savedValue = saved ? saved : "";
  struct ZoneCase {
    const char* tz;
    int64_t when;
    int offset;
    const char* text;
  };
  // POSIX zone strings count hours west of UTC as positive, so "CET-1" is 60 minutes ahead and
  // "EST5" 300 behind.
  const ZoneCase zones[] = {
      {"UTC0", 1700000000, 0, "+0000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, 60, "+0100"},    // November
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, 120, "+0200"},   // July
      {"EST5EDT,M3.2.0,M11.1.0", 1700000000, -300, "-0500"},
      {"IST-5:30", 1700000000, 330, "+0530"},
  };
  for (const ZoneCase& z : zones) {
    SCOPED_TRACE(z.tz);
    setenv("TZ", z.tz, 1);
    // localtime_r need not read TZ again by itself, so each change is followed by tzset.
    tzset();
    EXPECT_EQ(UtcOffsetMinutes(z.when), z.offset);
    EXPECT_EQ(TimeZoneBiasMinutes(z.when), -z.offset);
    EXPECT_EQ(FormatUtcOffset(UtcOffsetMinutes(z.when)), z.text);
  }
  if (saved) {
    setenv("TZ", savedValue.c_str(), 1);
  } else {
    // An unset TZ means the system's default zone, which an empty one does not, so the two are
    // restored differently.
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace platform

// platform/ole_date.cpp - civil-day arithmetic for OLE dates and the C
// library's local time for the zone.
#include "platform/ole_date.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, so a leap day ends the year
  // and needs no case of its own.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The term before d is the days ahead of the month, March being 0: December is 9 and gives 275,
  // so 30 December is day 304.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Division truncates toward zero, so a negative day is first moved down to land in its own
  // 400-year era and keep doe at 0 or above.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Comes to -25569, the OLE epoch counted from 1970-01-01.
const int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

bool LocalParts(int64_t unixTime, struct tm& out) {
  time_t t = static_cast<time_t>(unixTime);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace

bool OleDateFromParts(const DateTimeParts& p, double& out) {
  // The month is tested before the day because DaysInMonth indexes its table with month - 1.
  if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59) {
    return false;
  }
  const int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) -
                       kOleEpochDays;
  const double time = static_cast<double>(p.hour * 3600 + p.minute * 60 + p.second) / kSecondsPerDay;
  // Before the epoch the time is subtracted, so it still counts forward into the day: 1899-12-29
  // 06:00 is -1 - 0.25 = -1.25.
  out = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
  return true;
}

bool OleDateToParts(double date, DateTimeParts& out) {
  // The negated test also refuses NaN, which fails both comparisons.
  if (!(date >= kOleDateMin && date <= kOleDateMax + 1.0 / kSecondsPerDay)) return false;
  double whole = std::trunc(date);
  int64_t days = static_cast<int64_t>(whole);
  int64_t seconds = std::llround(std::fabs(date - whole) * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {
    // Rounded up into the next day; time runs forward on both sides of 0.
    seconds -= kSecondsPerDay;
    days += 1;
  }
  const int64_t civil = days + kOleEpochDays;
  DateTimeParts parts;
  CivilFromDays(civil, parts.year, parts.month, parts.day);
  // The slack of one second above lets in values that round up to 10000-01-01; they are refused
  // here, before out is touched.
  if (parts.year < 100 || parts.year > 9999) return false;
  parts.hour = static_cast<int>(seconds / 3600);
  parts.minute = static_cast<int>(seconds / 60 % 60);
  parts.second = static_cast<int>(seconds % 60);
  // 1970-01-01 was a Thursday, hence the 4. The second form keeps negative days within 0..6:
  // -25569 gives 0 + 6, a Saturday.
  parts.dayOfWeek = static_cast<int>(civil >= -4 ? (civil + 4) % 7 : (civil + 5) % 7 + 6);
  parts.dayOfYear = static_cast<int>(civil - DaysFromCivil(parts.year, 1, 1) + 1);
  out = parts;
  return true;
}

bool OleDateFromUnixTime(int64_t unixTime, double& out) {
  struct tm tm {};
  if (!LocalParts(unixTime, tm)) return false;
  DateTimeParts parts;
  parts.year = tm.tm_year + 1900;
  parts.month = tm.tm_mon + 1;
  parts.day = tm.tm_mday;
  parts.hour = tm.tm_hour;
  parts.minute = tm.tm_min;
  // OleDateFromParts would refuse a leap second (60), so it becomes 59.
  parts.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return OleDateFromParts(parts, out);
}

bool OleDateToUnixTime(double date, int64_t& out) {
  DateTimeParts parts;
  if (!OleDateToParts(date, parts)) return false;
  struct tm tm {};
  tm.tm_year = parts.year - 1900;
  tm.tm_mon = parts.month - 1;
  tm.tm_mday = parts.day;
  tm.tm_hour = parts.hour;
  tm.tm_min = parts.minute;
  tm.tm_sec = parts.second;
  // A negative value makes mktime work out whether daylight saving applies.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // -1 is also the real time one second before the Unix epoch, whose local year is 1969 or 1970 by
  // zone, so it counts as failure only in other years.
  if (t == static_cast<time_t>(-1) && !(parts.year == 1969 || parts.year == 1970)) return false;
  out = static_cast<int64_t>(t);
  return true;
}

double OleDateNow() {
  double now = 0.0;
  OleDateFromUnixTime(UnixTimeNow(), now);
  return now;
}

int UtcOffsetMinutes(int64_t unixTime) {
  struct tm tm {};
  if (!LocalParts(unixTime, tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

int TimeZoneBiasMinutes(int64_t unixTime) { return -UtcOffsetMinutes(unixTime); }

std::string FormatUtcOffset(int offsetMinutes) {
  char text[16];
  int magnitude = std::abs(offsetMinutes);
  // The sign is written apart from the magnitude, so -30 gives "-0030" and keeps its minus though
  // the hours are 0.
  std::snprintf(text, sizeof text, "%c%02d%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60 % 100,
                magnitude % 60);
  return text;
}

int64_t UnixTimeNow() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace platform

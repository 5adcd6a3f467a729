// platform/ole_date.h - OLE automation dates: days since 30 December 1899
// as a double, the fraction being the time of day, in local time.
// Contract: conversions cover the years 100 to 9999 and round to the
// nearest second; outside that range they fail (false) and leave the
// output as it was. Before 1899-12-30 the whole part counts days back while
// the fraction still counts forward into that day (-1.25 is 1899-12-29 06:00).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// A broken-down local date and time.
struct DateTimeParts {
  int year = 1899;
  int month = 12;      // 1..12
  int day = 30;        // 1..31
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..59
  int dayOfWeek = 6;   // 0 Sunday .. 6 Saturday; filled by OleDateToParts
  int dayOfYear = 364; // 1..366; filled by OleDateToParts
};

inline constexpr double kOleDateMin = -657434.0;        // 0100-01-01 00:00:00
inline constexpr double kOleDateMax = 2958465.99998843; // 9999-12-31 23:59:59

// false when a field is out of its range (day beyond the month included).
bool OleDateFromParts(const DateTimeParts& parts, double& out);
bool OleDateToParts(double date, DateTimeParts& out);
// The local date of a Unix time, and back (local time, daylight saving as
// the C library's time zone says).
bool OleDateFromUnixTime(int64_t unixTime, double& out);
bool OleDateToUnixTime(double date, int64_t& out);
// The local date and time now.
double OleDateNow();

// The local zone's offset at the given Unix time, two ways:
// Windows' bias, minutes to add to local time to get UTC (Berlin in winter:
// -60); and the RFC 822 offset, minutes local time is ahead of UTC (Berlin
// in winter: +60, written "+0100").
int TimeZoneBiasMinutes(int64_t unixTime);
int UtcOffsetMinutes(int64_t unixTime);
// "+hhmm" or "-hhmm" for an offset in minutes.
std::string FormatUtcOffset(int offsetMinutes);
// The current Unix time.
int64_t UnixTimeNow();

}  // namespace platform

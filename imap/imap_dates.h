// imap/imap_dates.h - message dates: parsing the Date header into a date
// record, moving it to GMT, and the date texts IMAP writes.
// Contract: a record whose month is 0 could not be parsed. Zones keep their
// minutes ("+0530" is 330 minutes); the GMT time is computed by calendar
// arithmetic, never through the local zone. No state; safe on any thread.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

struct M5Date {
  char zoneName[4] = {};
  int zoneMinutes = 0;  // east of GMT
  int year = 0;
  int month = 0;  // 1..12; 0: not a date
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 Sunday
};

// A broken-down time (GMT unless said otherwise).
struct ImapTimeParts {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, weekday = 4;
};

void ParseMessageDate(const std::string& text, M5Date& date);
bool DateIsEmpty(const std::string& text);
// The date's fields moved to GMT by its zone (numeric, or the zone name's
// offset when the numeric one is 0). false for an unparsed date.
bool DateToGmt(const M5Date& date, ImapTimeParts& gmt);
// Seconds since 1970 of the date in GMT; 0 for an unparsed date.
int64_t DateToUnixTime(const M5Date& date);

// Calendar arithmetic (the proleptic Gregorian calendar).
int64_t UnixTimeFromParts(const ImapTimeParts& gmt);
ImapTimeParts PartsFromUnixTime(int64_t unixTime);
int DaysInMonth(int year, int month);

// "dd-Mon-yyyy" of a time in GMT (SEARCH dates).
std::string FormatImapDate(int64_t unixTime);
// "dd-Mon-yyyy hh:mm:ss +zzzz" in the local zone (INTERNALDATE).
std::string FormatInternalDate(int64_t unixTime);
// "Ddd, d Mon yyyy hh:mm:ss +zzzz" in the local zone.
std::string FormatRfc822Date(int64_t unixTime);
// Reads "d-Mon-yyyy" (a SEARCH date) into the Unix time of its midnight in
// GMT; false when it is not one.
bool ParseImapDate(const std::string& text, int64_t* unixTime);
// Reads an APPEND date-time "dd-Mon-yyyy hh:mm:ss +zzzz" (day may be
// " d"); false when it is not one.
bool ParseImapDateTime(const std::string& text, int64_t* unixTime);

// Month number 1..12 of a three-letter name (any case), 0 when none.
int MonthOfName(const std::string& name);
extern const char* const kMonthNames[12];
extern const char* const kWeekdayNames[7];

// Local OLE dates (a folder's arrival dates) as Unix times, the same as
// platform::OleDateToUnixTime gives (0 for 0 or a date out of range). The
// C library's conversion reads the zone's state on every call (a stat of
// its file each time); this one converts each local hour once and adds
// the minutes and seconds, except within two hours of a change of the
// zone's offset, which go date by date. One object per listing; not shared
// between threads.
class ImapArrivalDates {
 public:
  int64_t UnixOf(double oleDate);

 private:
  std::unordered_map<int64_t, int64_t> m_hourStarts;  // local hour (YYYYMMDDHH): its Unix time
};

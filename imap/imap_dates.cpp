// imap/imap_dates.cpp - date parsing, GMT arithmetic and date texts.
#include "imap/imap_dates.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/ole_date.h"

// Converts date texts to calendar fields and Unix seconds and back. UnixTimeFromParts and
// PartsFromUnixTime are inverses and carry the calendar work; the parsers and formatters build on
// them. A Date header becomes an M5Date with its own clock time and zone, and the zone is
// subtracted only in DateToUnixTime, while local texts add the zone's offset before the split.
// ImapArrivalDates turns local OLE dates into Unix times and remembers the start of each hour it
// has met.
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

namespace {

struct Zone {
  const char* name;
  int hours;
};
constexpr Zone kZones[] = {{"   ", 0},  {"AHD", -9}, {"AHS", -10}, {"AST", -4}, {"BST", 1},  {"CDT", -5},
                           {"CST", -6}, {"EAD", 10}, {"EDT", -4},  {"EMT", 2},  {"EST", -5}, {"GMT", 0},
                           {"JST", 9},  {"MDT", -6}, {"MST", -7},  {"MTD", 4},  {"MTS", 3},  {"PDT", -7},
                           {"PST", -8}, {"WED", 2},  {"WES", 1},  {"YDT", -8}, {"YST", -9}};

// Compares exactly three characters with regard to case, so the name must be in upper case
// already. *hours is left alone when no entry matches.
bool ZoneHours(const char* name, int* hours) {
  for (const Zone& z : kZones) {
    if (std::strncmp(z.name, name, 3) == 0) {
      *hours = z.hours;
      return true;
    }
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Keeps a reference, so the text must outlive the cursor. Peek answers '\0' at the end, which
// stops the scanning loops without a bounds check of their own.
struct Cursor {
  const std::string& s;
  size_t i = 0;
  char Peek() const { return i < s.size() ? s[i] : '\0'; }
  void SkipBlanks() {
    while (IsBlank(Peek())) ++i;
  }
  // Digits beyond maxDigits stay for the next read, and the default of 9 keeps n within an int. On
  // false *value is untouched, but leading blanks have been passed.
  bool Number(int* value, int maxDigits = 9) {
    SkipBlanks();
    int n = 0, digits = 0;
    while (digits < maxDigits && std::isdigit(static_cast<unsigned char>(Peek()))) {
      n = n * 10 + (s[i++] - '0');
      ++digits;
    }
    if (digits == 0) return false;
    *value = n;
    return true;
  }
  // A name of the table that is a prefix (any case) of the text here.
  int Name(const char* const* table, int count) const {
    for (int k = 0; k < count; ++k) {
      const size_t n = std::strlen(table[k]);
      if (s.size() - i >= n && strncasecmp_ascii(s.c_str() + i, table[k], n)) return k;
    }
    return -1;
  }
  static bool strncasecmp_ascii(const char* a, const char* b, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
    return true;
  }
};

// Days from 1970-01-01 to the date, negative before it. Years are counted from March, so the leap
// day falls at the end of a year; 1970-01-01 becomes year 1969, era 4, doe 135080, and 584388 +
// 135080 - 719468 = 0.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first: -1 gives -400 / 400 =
  // era -1, which keeps yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // With 0 days for a bad month, a caller's check of the day against this result fails for every
  // day from 1 up.
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Fields are not checked; they simply add up, so second 60 becomes second 0 of the next minute.
// The weekday is ignored.
int64_t UnixTimeFromParts(const ImapTimeParts& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

ImapTimeParts PartsFromUnixTime(int64_t unixTime) {
  int64_t days = unixTime / 86400;
  int64_t rest = unixTime % 86400;
  // The remainder takes the sign of the time, so a time before 1970 borrows a day: -1 becomes day
  // -1 and 86399 seconds, that is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  ImapTimeParts t;
  // days % 7 lies in -6..6, and adding 11 makes it positive: day 0 gives 4, day -1 gives 3
  // (Wednesday).
  t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they get one year back.
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

int MonthOfName(const std::string& name) {
  if (name.size() != 3) return 0;
  for (int k = 0; k < 12; ++k)
    if (Cursor::strncasecmp_ascii(name.c_str(), kMonthNames[k], 3)) return k + 1;
  return 0;
}

// Fields are gathered in d and copied to date only at the end, so each early return leaves month
// 0, the mark of an unparsed date.
void ParseMessageDate(const std::string& text, M5Date& date) {
  date = M5Date{};
  Cursor c{text};
  c.SkipBlanks();
  if (std::isalpha(static_cast<unsigned char>(c.Peek()))) {
    const int wd = c.Name(kWeekdayNames, 7);
    if (wd >= 0) date.weekday = wd;
    // The weekday and its comma; a longer name ("Tuesday,") to its comma.
    while (c.Peek() != '\0' && c.Peek() != ',' && !IsBlank(c.Peek()) && !std::isdigit(static_cast<unsigned char>(c.Peek()))) ++c.i;
    if (c.Peek() == ',') ++c.i;
  }
  M5Date d;
  if (!c.Number(&d.day, 2)) return;
  c.SkipBlanks();
  const int month = c.Name(kMonthNames, 12);
  if (month < 0) return;
  d.month = month + 1;
  while (std::isalpha(static_cast<unsigned char>(c.Peek()))) ++c.i;
  if (!c.Number(&d.year, 4)) return;
  // Two-digit years turn at 70: 69 is 2069, 70 is 1970.
  if (d.year < 100) d.year += d.year < 70 ? 2000 : 1900;
  if (!c.Number(&d.hour, 2) || c.Peek() != ':') return;
  ++c.i;
  if (!c.Number(&d.minute, 2)) return;
  if (c.Peek() == ':') {
    ++c.i;
    if (!c.Number(&d.second, 2)) return;
  }
  // Second 60 is let through for leap seconds.
  if (d.day < 1 || d.day > DaysInMonth(d.year, d.month) || d.hour > 23 || d.minute > 59 || d.second > 60) return;
  c.SkipBlanks();
  if (c.Peek() == '+' || c.Peek() == '-') {
    const bool negative = c.Peek() == '-';
    ++c.i;
    int hhmm = 0;
    size_t start = c.i;
    // A shorter number such as "+530" is not taken as a zone, and the offset stays 0.
    if (c.Number(&hhmm, 4) && c.i - start == 4) {
      const int minutes = hhmm / 100 * 60 + hhmm % 100;
      d.zoneMinutes = negative ? -minutes : minutes;
    }
  } else if (text.size() - c.i >= 3) {
    for (int k = 0; k < 3; ++k) d.zoneName[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[c.i + k])));
    int hours = 0;
    if (ZoneHours(d.zoneName, &hours)) d.zoneMinutes = hours * 60;
  }
  // The weekday is worked out from the calendar and replaces the one the text named.
  d.weekday = PartsFromUnixTime(UnixTimeFromParts({d.year, d.month, d.day, 0, 0, 0, 0})).weekday;
  date = d;
}

bool DateIsEmpty(const std::string& text) {
  M5Date date;
  ParseMessageDate(text, date);
  return date.month == 0;
}

bool DateToGmt(const M5Date& date, ImapTimeParts& gmt) {
  if (date.month == 0) return false;
  gmt = PartsFromUnixTime(DateToUnixTime(date));
  return true;
}

int64_t DateToUnixTime(const M5Date& date) {
  if (date.month == 0) return 0;
  int offset = date.zoneMinutes;
  int hours = 0;
  // "+0000" leaves the zone name empty, which matches no table entry, so its offset stays 0.
  if (offset == 0 && ZoneHours(date.zoneName, &hours)) offset = hours * 60;
  // East of GMT is ahead, so the offset is subtracted: 10:00 at +0530 (330 minutes) is 04:30 GMT.
  return UnixTimeFromParts({date.year, date.month, date.day, date.hour, date.minute, date.second, 0}) -
         static_cast<int64_t>(offset) * 60;
}

std::string FormatImapDate(int64_t unixTime) {
  const ImapTimeParts t = PartsFromUnixTime(unixTime);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", t.day, kMonthNames[t.month - 1], t.year);
  return buf;
}

namespace {
// Shifts the time by the offset in force at that time, then splits it as if it were GMT; the parts
// are the local clock.
void LocalParts(int64_t unixTime, ImapTimeParts* t, int* offset) {
  *offset = platform::UtcOffsetMinutes(unixTime);
  *t = PartsFromUnixTime(unixTime + static_cast<int64_t>(*offset) * 60);
}
std::string Zone(int offset) {
  char buf[8];
  // Splits the absolute value, so that -330 gives "-0530" with the sign written once.
  const int a = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%c%02d%02d", offset < 0 ? '-' : '+', a / 60 % 100, a % 60);
  return buf;
}
}  // namespace

std::string FormatInternalDate(int64_t unixTime) {
  ImapTimeParts t;
  int offset = 0;
  LocalParts(unixTime, &t, &offset);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d %s", t.day, kMonthNames[t.month - 1], t.year, t.hour,
                t.minute, t.second, Zone(offset).c_str());
  return buf;
}

std::string FormatRfc822Date(int64_t unixTime) {
  ImapTimeParts t;
  int offset = 0;
  LocalParts(unixTime, &t, &offset);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %s", kWeekdayNames[t.weekday], t.day,
                kMonthNames[t.month - 1], t.year, t.hour, t.minute, t.second, Zone(offset).c_str());
  return buf;
}

bool ParseImapDate(const std::string& text, int64_t* unixTime) {
  int day = 0, year = 0;
  char mon[4] = {};
  int used = 0;
  // %n stores how much was read, so text after the year makes the sizes differ and the date is
  // refused.
  if (std::sscanf(text.c_str(), "%2d-%3[A-Za-z]-%4d%n", &day, mon, &year, &used) != 3 ||
      static_cast<size_t>(used) != text.size())
    return false;
  const int month = MonthOfName(mon);
  // A year below 1000 is refused, so "1-Jan-24" is not a date here.
  if (month == 0 || year < 1000 || day < 1 || day > DaysInMonth(year, month)) return false;
  *unixTime = UnixTimeFromParts({year, month, day, 0, 0, 0, 0});
  return true;
}

bool ParseImapDateTime(const std::string& text, int64_t* unixTime) {
  // dd-Mon-yyyy hh:mm:ss +zzzz, the day possibly " d".
  if (text.size() != 26) return false;
  std::string day = text.substr(0, 2);
  if (day[0] == ' ') day[0] = '0';
  int64_t midnight = 0;
  // The first 11 characters are the date, two for the day and nine for "-Mon-yyyy"; the other 15
  // are the time and zone.
  if (!ParseImapDate(day + text.substr(2, 9), &midnight)) return false;
  int h = 0, m = 0, s = 0, zone = 0;
  char sign = 0;
  int used = 0;
  if (std::sscanf(text.c_str() + 11, " %2d:%2d:%2d %c%4d%n", &h, &m, &s, &sign, &zone, &used) != 5 ||
      11 + static_cast<size_t>(used) != text.size() || (sign != '+' && sign != '-') || h > 23 || m > 59 || s > 60 ||
      zone % 100 > 59)
    return false;
  // The zone is read as a decimal number: "+0530" is 530, and 5 * 60 + 30 = 330 minutes.
  const int minutes = (zone / 100 * 60 + zone % 100) * (sign == '-' ? -1 : 1);
  *unixTime = midnight + h * 3600 + m * 60 + s - static_cast<int64_t>(minutes) * 60;
  return true;
}

namespace {

constexpr int64_t kUnevenHour = INT64_MIN;

int64_t UnixOfLocal(double oleDate) {
  int64_t t = 0;
  if (oleDate == 0 || !platform::OleDateToUnixTime(oleDate, t)) return 0;
  return t;
}

// The Unix time of the local hour's start; kUnevenHour when it cannot be
// converted or the zone's offset changes within two hours of it (the hour
// may then be missing, shorter, or met twice; a change of more than two
// hours is not known in any zone).
int64_t HourStart(platform::DateTimeParts parts) {
  // parts is a copy, so UnixOf still has its minute and second to add afterwards.
  parts.minute = parts.second = 0;
  double start = 0;
  int64_t begins = 0;
  if (!platform::OleDateFromParts(parts, start) || !platform::OleDateToUnixTime(start, begins)) return kUnevenHour;
  const int offset = platform::UtcOffsetMinutes(begins);
  // Looks two hours before the hour, at its end, and two hours after its end.
  for (const int64_t at : {begins - 7200, begins + 3600, begins + 3600 + 7200})
    if (platform::UtcOffsetMinutes(at) != offset) return kUnevenHour;
  return begins;
}

}  // namespace

int64_t ImapArrivalDates::UnixOf(double oleDate) {
  platform::DateTimeParts parts;
  if (oleDate == 0 || !platform::OleDateToParts(oleDate, parts)) return 0;
  // 14:25 on 2024-03-05 gives 2024030514. The int64_t start matters, since years from 2148 on
  // would overflow an int.
  const int64_t hour = ((int64_t{parts.year} * 100 + parts.month) * 100 + parts.day) * 100 + parts.hour;
  auto found = m_hourStarts.find(hour);
  // kUnevenHour is stored too, so an uneven hour is examined once, though its dates are converted
  // singly.
  if (found == m_hourStarts.end()) found = m_hourStarts.emplace(hour, HourStart(parts)).first;
  if (found->second == kUnevenHour) return UnixOfLocal(oleDate);
  return found->second + parts.minute * 60 + parts.second;
}

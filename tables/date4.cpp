// tables/date4.cpp - day numbers, "CCYYMMDD" texts and date pictures.
#include "tables/date4.h"

#include <cctype>
#include <cstring>
#include <ctime>

namespace {

// Converts between eight-character date texts, day numbers and picture layouts, and reads the
// local clock into the same text form. date4long and date4assign are inverses for real dates: both
// count whole years with DaysBeforeYear, walk the months through date4daysInMonth and shift by
// kDate4Offset. date4init builds its text by character position without checking the calendar, so
// date4long has to tell whether the result is a real date.
constexpr char kMonthNames[12][10] = {"January", "February", "March",     "April",
                                      "May",     "June",     "July",      "August",
                                      "September", "October", "November", "December"};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Counts the days of the years 1 to year - 1 by the Gregorian leap rule: for 2024 that is 738395 +
// 505 - 20 + 5 = 738885.
long DaysBeforeYear(long year) {
  long y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

long DayOfYear(long year, int month, int day) {
  long n = day;
  for (int m = 1; m < month; ++m) n += date4daysInMonth(year, m);
  return n;
}

// Fills from the right, so 7 in two places becomes "07" and digits beyond count are dropped. The
// value must not be negative.
void PutDigits(char* out, long value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

bool StartsWithNoCase(const char* name, const std::string& prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The NUL test ends the comparison when the prefix is longer than the name. The casts are
    // needed because toupper is undefined for negative char values.
    if (name[i] == 0 || std::toupper(static_cast<unsigned char>(name[i])) !=
                            std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

}  // namespace

bool date4isLeap(long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

long date4daysInMonth(long year, int month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && date4isLeap(year) ? 29 : kMonthDays[month - 1];
}

const char* date4monthName(int month) {
  return month >= 1 && month <= 12 ? kMonthNames[month - 1] : "";
}

long date4dayOrNone(const char* text) {
  const long day = date4long(text);
  return day < 0 ? 0 : day;
}

long date4long(const char* text) {
  bool allBlank = true;
  bool allZero = true;
  for (int i = 0; i < 8; ++i) {
    char c = text[i];
    if (c != ' ') allBlank = false;
    if (c != '0') allZero = false;
    // A NUL fails this test too, so a text that is too short returns here and is not read past its
    // end.
    if (c != ' ' && (c < '0' || c > '9')) return -1;
  }
  if (allBlank || allZero) return 0;
  long value[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  const char* p = text;
  for (int part = 0; part < 3; ++part) {
    for (int i = 0; i < widths[part]; ++i, ++p) {
      // A blank among digits counts as zero, so "2024 1 5" reads as 5 January 2024.
      value[part] = value[part] * 10 + (*p == ' ' ? 0 : *p - '0');
    }
  }
  long year = value[0];
  int month = static_cast<int>(value[1]);
  int day = static_cast<int>(value[2]);
  if (month < 1 || month > 12 || day < 1 || day > date4daysInMonth(year, month)) return -1;
  // For 29 February 2024 this is 738885 + 60 + 1721425 = 2460370.
  return DaysBeforeYear(year) + DayOfYear(year, month, day) + kDate4Offset;
}

void date4assign(char* out, long dayNumber, bool zeroFill) {
  if (dayNumber <= 0) {
    std::memset(out, zeroFill ? '0' : ' ', 8);
    return;
  }
  long days = dayNumber - kDate4Offset;
  // The factor is one over 365.2425, the mean Gregorian year, so the result is an estimate that
  // the next two tests correct by a year either way.
  long year = static_cast<long>(static_cast<double>(days) * 0.002737907006988508) + 1;
  long rest = days - DaysBeforeYear(year);
  // The estimate is a year too high for 31 December of year 4: 1461 days give year 5 with rest 0,
  // which becomes year 4 with rest 366.
  if (rest <= 0) {
    --year;
    rest = days - DaysBeforeYear(year);
  }
  // The estimate can fall one year short at a year's last day.
  long yearLength = date4isLeap(year) ? 366 : 365;
  // For 1 January 1904 the estimate is 1903 with rest 366; taking off 365 leaves day 1 of 1904.
  if (rest > yearLength) {
    rest -= yearLength;
    ++year;
  }
  int month = 1;
  while (month < 12 && rest > date4daysInMonth(year, month)) {
    rest -= date4daysInMonth(year, month);
    ++month;
  }
  PutDigits(out, year, 4);
  PutDigits(out + 4, month, 2);
  PutDigits(out + 6, rest, 2);
}

std::string date4format(const char* date, const char* picture) {
  std::string pic(picture);
  for (char& c : pic) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string result = pic;
  // A date of eight zeros also has day number 0 but is not blank: its zeros are printed.
  bool isBlank = date4long(date) == 0 && std::memcmp(date, "00000000", 8) != 0;
  bool sawBlank = true;
  for (int i = 0; i < 8; ++i) {
    if (date[i] != ' ') sawBlank = false;
  }
  if (sawBlank || isBlank) {
    for (char& c : result) {
      if (c == 'C' || c == 'Y' || c == 'M' || c == 'D') c = ' ';
    }
    return result;
  }
  // Digits in picture order: C from date[0..1], Y from date[2..3], M, D.
  int next[4] = {0, 2, 4, 6};
  const int limit[4] = {2, 4, 6, 8};
  for (size_t i = 0; i < pic.size(); ++i) {
    char c = pic[i];
    int slot = c == 'C' ? 0 : c == 'Y' ? 1 : c == 'M' ? 2 : c == 'D' ? 3 : -1;
    if (slot < 0) continue;
    if (c == 'M') {
      size_t run = pic.find_first_not_of('M', i);
      if (run == std::string::npos) run = pic.size();
      size_t count = run - i;
      // Three or more M print the name cut or padded to the run, so "MMM" gives "Feb". The
      // replacement keeps the length, which keeps result and pic aligned by index.
      if (count >= 3) {
        int month = (date[4] - '0') * 10 + (date[5] - '0');
        std::string name = date4monthName(month);
        if (name.size() > 9) name.resize(9);
        name.resize(count, ' ');
        result.replace(i, count, name);
        i = run - 1;
        continue;
      }
    }
    // Each letter takes the next unused digit of its own part, and surplus letters print blanks:
    // "YYYY" for 2024 gives "24" and two blanks.
    result[i] = next[slot] < limit[slot] ? date[next[slot]++] : ' ';
  }
  return result;
}

int date4init(char* out, const char* text, const char* picture) {
  std::string pic(picture);
  for (char& c : pic) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char today[8];
  date4today(today);
  std::string cc, yy, mm, dd;
  size_t textLen = std::strlen(text);
  for (size_t i = 0; i < pic.size(); ++i) {
    char c = pic[i];
    char t = i < textLen ? text[i] : ' ';
    if (c == 'M') {
      size_t run = pic.find_first_not_of('M', i);
      if (run == std::string::npos) run = pic.size();
      if (run - i > 2) {
        std::string word = i < textLen ? std::string(text + i, std::min(run - i, textLen - i)) : "";
        while (!word.empty() && word.back() == ' ') word.pop_back();
        int month = 0;
        for (int m = 1; m <= 12 && !word.empty(); ++m) {
          // The first month that matches wins, so "Ju" is June and "Ma" is March. An empty or
          // unmatched word leaves month 0, stored as "00".
          if (StartsWithNoCase(date4monthName(m), word)) {
            month = m;
            break;
          }
        }
        mm = std::string(1, static_cast<char>('0' + month / 10)) + static_cast<char>('0' + month % 10);
        i = run - 1;
        continue;
      }
    }
    if (t == ' ') t = '0';
    if (c == 'C') cc += t;
    if (c == 'Y') yy += t;
    if (c == 'M') mm += t;
    if (c == 'D') dd += t;
  }
  // A part is empty only when its letter is not in the picture. Century and year then come from
  // today, month and day become 01.
  if (cc.empty()) cc.assign(today, 2);
  if (yy.empty()) yy.assign(today + 2, 2);
  if (mm.empty()) mm = "01";
  if (dd.empty()) dd = "01";
  // Exactly two characters per part are needed, since the copy below takes eight.
  cc.resize(2, '0');
  yy.resize(2, '0');
  mm.resize(2, '0');
  dd.resize(2, '0');
  std::string all = cc + yy + mm + dd;
  std::memcpy(out, all.data(), 8);
  return 0;
}

void date4today(char* out) {
  std::tm tm = LocalNow();
  PutDigits(out, tm.tm_year + 1900, 4);
  PutDigits(out + 4, tm.tm_mon + 1, 2);
  PutDigits(out + 6, tm.tm_mday, 2);
}

void date4timeNow(char* out) {
  std::tm tm = LocalNow();
  PutDigits(out, tm.tm_hour, 2);
  out[2] = ':';
  PutDigits(out + 3, tm.tm_min, 2);
  out[5] = ':';
  PutDigits(out + 6, tm.tm_sec, 2);
}

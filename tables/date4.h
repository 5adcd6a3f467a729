// tables/date4.h - dates as "CCYYMMDD" text and as day numbers.
// Contract: a day number is the Julian day (1 Jan 1 AD = 1721426); 0 means
// no date, -1 an invalid one.
#pragma once
#include <string>

constexpr long kDate4Offset = 1721425;

// Day number of an eight-character "CCYYMMDD" text: 0 for blanks or
// "00000000", -1 for a malformed or impossible date.
long date4long(const char* ccyymmdd);
// The same, with 0 (no date) for a malformed date. Decision: expressions
// and keys read a date text that is not a date as a blank date, so that it
// neither sorts below every blank nor moves with its garbage.
long date4dayOrNone(const char* ccyymmdd);
// "CCYYMMDD" of a day number into out[8] (no terminator); 0 or less gives
// blanks, or zeros with zeroFill.
void date4assign(char* out, long dayNumber, bool zeroFill = false);
// Formats an eight-character date with a picture (C, Y, M, D; MMM+ = name).
std::string date4format(const char* ccyymmdd, const char* picture);
// Parses `text` laid out as `picture` into out[8] "CCYYMMDD".
int date4init(char* out, const char* text, const char* picture);
// Today as "CCYYMMDD" into out[8].
void date4today(char* out);
// Time of day as "HH:MM:SS" into out[8].
void date4timeNow(char* out);
// Month name (1..12), "" otherwise.
const char* date4monthName(int month);
bool date4isLeap(long year);
long date4daysInMonth(long year, int month);

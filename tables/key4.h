// tables/key4.h - index key forms: values turned into bytes whose byte
// order is the value order.
// Contract: every function writes its key into `out` (room for the length
// it returns; 16 bytes suffice for every fixed-size form) and returns the
// key length; all multi-byte forms are most significant byte first.
// Values are read as expressions hold them (tables/expr4_internal.h):
// "n"/"d" 8-byte doubles, "L" a 4-byte int, "I"/"P"/"Q"/"R" 4-byte ints,
// "Y"/"1" 8-byte integers and "T" a 4-byte day number with 4-byte
// milliseconds, little-endian as stored in the record.
#pragma once
#include <cstdint>

// Double form: sign bit set for values not below 0, every byte complemented
// for negative values; -0.0 keys as 0.0 and every NaN as one NaN above all
// numbers.
int key4double(double value, char* out);
// 32-bit signed, sign bit flipped.
int key4int32(int32_t value, char* out);
// 32-bit unsigned.
int key4uint32(uint32_t value, char* out);
// 64-bit signed, sign bit flipped.
int key4int64(int64_t value, char* out);
// The double of a date-time (day number plus the milliseconds rounded to
// whole seconds as a fraction of a day), corrected onto the grid the keys
// of existing index files were built on.
double key4dateTimeValue(int32_t day, int32_t milliseconds);
// Whether the rounded second of the day takes that correction.
bool key4dateTimeCorrected(int64_t secondOfDay);
// Date-time key: key4dateTimeValue in double form.
int key4dateTime(int32_t day, int32_t milliseconds, char* out);
// "T" or "F".
int key4logical(bool value, char* out);
// Year, month and day as three 16-bit words: from "CCYYMMDD" text, or from
// a day number (Julian day).
int key4dateWords(const char* ccyymmdd, char* out);
int key4dateWordsFromDay(long dayNumber, char* out);
// Year, month, day, hour, minute, second (text positions 0-3, 4-5, 6-7,
// 8-9, 11-12, 14-15) and, for a text longer than 17 characters, the
// milliseconds from position 17, as 16-bit words; 16 bytes.
int key4dateTimeWords(const char* text, int len, char* out);

// Key of an expression value of that type and length, in machine order
// (character values unchanged); -1 for a type without a key form.
int key4fromValue(char type, const char* value, int len, char* out);
// Length of key4fromValue's key for that type and value length; -1 for a
// type without a key form.
int key4length(char type, int len);
// ASCEND() of a value: its sortable form by type (see key4.cpp); length
// as key4ascendLength.
int key4ascend(char type, const char* value, int len, char* out);
int key4ascendLength(char type, int len);
// DESCEND(): the ascending form with every byte complemented.
int key4descend(char type, const char* value, int len, char* out);

// Null marker in front of a key of a nullable expression.
inline constexpr unsigned char kKey4NotNull = 0x80;

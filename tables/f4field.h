// tables/f4field.h - fields of the current record: lookup, read, assign.
// Contract: readers return 0 (f4int -1) while an error is pending; assigns
// then do nothing. Every assign marks the record changed and, in a 0x30
// table, clears the field's null bit. With lock enforcement on, an assign
// without the record's or the file's lock reports -50 and changes nothing.
// Numeric text that does not fit fills the field with "*".
#pragma once
#include <cstdint>

#include "tables/d4data.h"

int d4fieldNumber(DATA4* data, const char* name);  // 1-based, -210 if none
FIELD4* d4field(DATA4* data, const char* name);
FIELD4* d4fieldJ(DATA4* data, int j);               // 1-based
// The record-changed flag as it was; flag > 0 sets, 0 clears, < 0 reads.
int d4changed(DATA4* data, int flag);

int f4number(const FIELD4* field);
const char* f4name(const FIELD4* field);
int f4type(const FIELD4* field);  // 'Z' binary C, 'X' binary M
unsigned f4len(const FIELD4* field);
int f4decimals(const FIELD4* field);
char* f4ptr(FIELD4* field);
char* f4assignPtr(FIELD4* field);
int f4assign(FIELD4* field, const char* text);
int f4assignN(FIELD4* field, const char* text, unsigned len);
// The field's bytes plus two zero bytes, in the context's buffer.
const char* f4str(FIELD4* field);
int f4blank(FIELD4* field);
long f4long(FIELD4* field);
int f4int(FIELD4* field);
double f4double(FIELD4* field);
int f4true(FIELD4* field);  // L fields: "T", "t", "Y" or "y"
int f4assignLong(FIELD4* field, long value);
int f4assignInt(FIELD4* field, int value);
int f4assignDouble(FIELD4* field, double value);
int f4assignChar(FIELD4* field, int ch);
// Y fields: value as text with `decimals` (<= 4) decimals.
const char* f4currency(FIELD4* field, int decimals);
int f4assignCurrency(FIELD4* field, const char* text);
const char* f4dateTime(FIELD4* field);
int f4null(const FIELD4* field);
// Whether `len` bytes hold a number in the engine's own form: blank (no
// value), all "*" (too wide for the field), or right-aligned: blanks only
// before an optional sign, digits and at most one point, a digit among
// them. With `digitsOnly` (a memo block number) digits alone after the
// blanks. Any other mix ("    1   129") reads as another number than the
// one written.
bool f4numberIsWritten(const char* at, unsigned len, bool digitsOnly = false);
int f4assignNull(FIELD4* field);
// Checks lock enforcement for changing the current record; 0 or -50.
int d4lockCheck(DATA4* data, long location);

// Memo values of the current record (other fields: their own bytes).
unsigned f4memoLen(FIELD4* field);
const char* f4memoPtr(FIELD4* field);
const char* f4memoStr(FIELD4* field);
int f4memoAssign(FIELD4* field, const char* text);
int f4memoAssignN(FIELD4* field, const char* text, unsigned len);
int f4memoSetLen(FIELD4* field, unsigned len);
// Writes the field's changed value to the memo file (record writes).
int f4memoFlush(FIELD4* field);
// Block number stored in a memo field of the record buffer.
long f4memoBlockNo(FIELD4* field);
void f4memoSetBlockNo(FIELD4* field, long blockNo);
// Forgets every memo value of the table (record changed, blanked, appended).
void d4memoReset(DATA4* data);

// Currency conversions: text to amount x 10000; -1 when malformed.
int c4currencyParse(const char* text, int64_t* amount);
// Amount x 10000 to text with `decimals` decimals (0..4).
void c4currencyText(int64_t amount, int decimals, char* out, unsigned outSize);

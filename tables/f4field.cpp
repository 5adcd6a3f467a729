// tables/f4field.cpp - field lookup and typed access to the record buffer.
#include "tables/f4field.h"

#include <algorithm>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/common/le_bytes.h"
#include "tables/d4data_internal.h"
#include "tables/date4.h"
#include "tables/m4memo.h"
#include "tables/u4util.h"

namespace {

// Signed fields over the little-endian codecs.
int32_t GetInt32(const char* p) { return static_cast<int32_t>(GetLe32(p)); }
void PutInt32(char* p, int32_t v) { PutLe32(p, static_cast<uint32_t>(v)); }
int16_t GetInt16(const char* p) { return static_cast<int16_t>(GetLe16(p)); }
int64_t GetInt64(const char* p) { return static_cast<int64_t>(GetLe64(p)); }
void PutInt64(char* p, int64_t value) { PutLe64(p, static_cast<uint64_t>(value)); }

// Copied with memcpy because a field can start at any offset in the record, so the address need
// not be aligned for a double.
double GetDouble(const char* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

// Tells memo fields that store their block number as four binary bytes from those of another
// width, which store it as digits.
bool IsMemo4(const FIELD4* f) { return (f->type == 'M' || f->type == 'G' || f->type == 'X') && f->len == 4; }

// Only negative codes count as a pending error; a positive code does not stop reads or assigns.
bool IsPending(const FIELD4* f) { return f->data->codeBase->errorCode < 0; }

// Points into the live record buffer, not at a copy, and nothing terminates the field's bytes:
// always pair the pointer with f->len.
char* Bytes(FIELD4* f) { return &f->data->record[f->offset]; }

// Marks the record changed and clears the field's null bit.
void Touch(FIELD4* f) {
  // Call this only once a write is sure to happen: it makes the record count as changed and turns
  // a null field into one with a value.
  DATA4* data = f->data;
  data->recordChanged = true;
  if (f->nullBit >= 0 && data->nullFlags != nullptr) {
    char* flags = &data->record[data->nullFlags->offset];
    // Bits are numbered from the low end of each flag byte: null bit 9 is bit 1 of byte 1, so the
    // mask is ~0x02 and the neighbouring fields keep their state.
    flags[f->nullBit / 8] = static_cast<char>(flags[f->nullBit / 8] & ~(1 << (f->nullBit % 8)));
  }
}

// Converting an out-of-range double to long is undefined in C++, so the limits are tested first.
// With a 64-bit long the upper limit rounds up to 2^63 as a double, which is why the test is >=
// and not >. NaN becomes 0.
long ClampLong(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<long>::max())) return std::numeric_limits<long>::max();
  if (v <= static_cast<double>(std::numeric_limits<long>::min())) return std::numeric_limits<long>::min();
  return static_cast<long>(v);
}

int32_t ClampInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

// Q and R fields hold 16 bits: the value is clamped to them.
void PutInt16Clamped(char* p, double v) {
  // NaN is tested first because it fails both comparisons and would reach the cast. 40000 is
  // stored as 32767, -40000 as -32768 and 12.75 as 12.
  int16_t n = std::isnan(v) ? 0 : static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  PutLe16(reinterpret_cast<uint8_t*>(p), static_cast<uint16_t>(n));
}

// The value of an I, P, Q or R field (binary integers); false for the
// other types.
bool GetBinaryInteger(const FIELD4* f, const char* p, int32_t* value) {
  switch (f->type) {
    case 'I':
    case 'P':
      *value = GetInt32(p);
      return true;
    case 'Q':
    case 'R':
      *value = GetInt16(p);
      return true;
    default:
      return false;
  }
}

// Before a field is written: -1 with an error pending, else the lock check's
// answer (0 when the record may be changed).
int CheckWritable(FIELD4* f, long location) {
  // A pending error wins over the lock check, so a caller that wants the lock answer must clear
  // the earlier error first.
  if (IsPending(f)) return -1;
  return d4lockCheck(f->data, location);
}

}  // namespace

// Passes at once when enforcement is off, the file is open exclusively or there is no current
// record. Otherwise the current record must be held, or e4lock is raised with the table's alias.
int d4lockCheck(DATA4* data, long location) {
  CODE4* cb = data->codeBase;
  if (!cb->lockEnforce || d4isExclusive(data->dataFile) || data->recNum < 1) return 0;
  if (d4holdsRecord(data, static_cast<unsigned long>(data->recNum))) return 0;
  return error4(cb, e4lock, location, data->alias.c_str());
}

// The wanted name is copied, trimmed and upper-cased before the comparison, so "n62  " finds N62.
// The stored names are compared as they are and so must already be upper case. The first match
// wins.
int d4fieldNumber(DATA4* data, const char* name) {
  if (data == nullptr || name == nullptr) return e4fieldName;
  char wanted[256];
  u4ncpy(wanted, name, sizeof wanted);
  c4trimN(wanted, sizeof wanted);
  c4upper(wanted);
  for (size_t i = 0; i < data->fields.size(); ++i) {
    if (std::strcmp(data->fields[i].name, wanted) == 0) return static_cast<int>(i) + 1;
  }
  // errFieldName decides whether an unknown name becomes a pending error, which blocks later
  // assigns, or just a return code. Null arguments take the quiet way in either case.
  if (data->codeBase->errFieldName) {
    return error4(data->codeBase, e4fieldName, loc4::kD4FieldNumber, name);
  }
  return e4fieldName;
}

// Returns null for an unknown name, and with errFieldName set also leaves the error pending. The
// pointer leads into data->fields.
FIELD4* d4field(DATA4* data, const char* name) {
  int j = d4fieldNumber(data, name);
  return j > 0 ? &data->fields[static_cast<size_t>(j - 1)] : nullptr;
}

FIELD4* d4fieldJ(DATA4* data, int j) {
  if (data == nullptr || j < 1 || j > static_cast<int>(data->fields.size())) return nullptr;
  return &data->fields[static_cast<size_t>(j - 1)];
}

int d4changed(DATA4* data, int flag) {
  int old = data->recordChanged ? 1 : 0;
  if (flag > 0) {
    // Only setting the flag needs the lock; clearing and reading do not. The result is the old
    // flag even when the lock check refuses, so a refusal shows in the engine's error code and not
    // here.
    if (d4lockCheck(data, loc4::kD4Changed) != 0) return old;
    data->recordChanged = true;
  } else if (flag == 0) {
    data->recordChanged = false;
  }
  return old;
}

// The number comes from the pointer's distance to the start of data->fields, so f must be an
// element of that vector; a copied FIELD4 would give nonsense.
int f4number(const FIELD4* f) { return static_cast<int>(f - f->data->fields.data()) + 1; }
const char* f4name(const FIELD4* f) { return f->name; }
// Callers see 'Z' and 'X' for binary fields, while the functions here that switch on f->type see
// the stored letter.
int f4type(const FIELD4* f) {
  if (f->isBinary && f->type == 'C') return 'Z';
  if (f->isBinary && f->type == 'M') return 'X';
  return f->type;
}
unsigned f4len(const FIELD4* f) { return f->len; }
int f4decimals(const FIELD4* f) { return f->dec; }
// Raw access: writing through this pointer skips the lock check, the changed flag and the null
// bit. Use f4assignPtr to write.
char* f4ptr(FIELD4* f) { return Bytes(f); }

// The record is marked changed and the null bit cleared before the caller has written anything, so
// ask for this pointer only when a write will follow. Null means the change was refused.
char* f4assignPtr(FIELD4* f) {
  if (CheckWritable(f, loc4::kF4AssignPtr) != 0) return nullptr;
  Touch(f);
  return Bytes(f);
}

int f4assignN(FIELD4* f, const char* text, unsigned len) {
  int rc = CheckWritable(f, loc4::kF4AssignPtr);
  if (rc != 0) return rc;
  // Longer text is cut at the field's width, shorter text is padded on the right with blanks. This
  // holds for every field type, so numbers go through f4assign to be aligned.
  unsigned n = len < f->len ? len : f->len;
  char* p = Bytes(f);
  std::memcpy(p, text, n);
  std::memset(p + n, ' ', f->len - n);
  Touch(f);
  return 0;
}

int f4assign(FIELD4* f, const char* text) {
  unsigned len = static_cast<unsigned>(std::strlen(text));
  if (f->type != 'N' && f->type != 'F') return f4assignN(f, text, len);
  int rc = CheckWritable(f, loc4::kF4AssignPtr);
  if (rc != 0) return rc;
  char* p = Bytes(f);
  if (len >= f->len) {
    std::memcpy(p, text, f->len);
  } else {
    // Numbers are right-aligned: "42" in a field of five puts three blanks first and the digits at
    // p + 3, giving "   42".
    std::memset(p, ' ', f->len - len);
    std::memcpy(p + f->len - len, text, len);
  }
  Touch(f);
  return 0;
}

// The text lives in the one fieldBuffer of the CODE4, which f4currency and f4dateTime also use. A
// later call to any of the three replaces it, so copy the result if it must last.
const char* f4str(FIELD4* f) {
  std::string& buffer = f->data->codeBase->fieldBuffer;
  buffer.assign(Bytes(f), f->len);
  buffer.push_back(0);
  buffer.push_back(0);
  return buffer.c_str();
}

int f4blank(FIELD4* f) {
  int rc = CheckWritable(f, loc4::kF4AssignPtr);
  if (rc != 0) return rc;
  // Binary fields and four-byte block numbers are blanked with zero bytes, since blanks would read
  // as a value there; text fields get blanks.
  bool zeros = f->isBinary || IsMemo4(f);
  std::memset(Bytes(f), zeros ? 0 : ' ', f->len);
  // needsRead is cleared too, so the next read gives the empty value instead of fetching a block,
  // and with isChanged off f4memoFlush has nothing to write.
  if (f->memo != nullptr) {
    f->memo->value.clear();
    f->memo->needsRead = false;
    f->memo->isChanged = false;
  }
  Touch(f);
  return 0;
}

// D fields give their day number, so "20240229" reads as 2460370, and a four-byte memo field gives
// its block number. Text fields are read as digits.
long f4long(FIELD4* f) {
  if (IsPending(f)) return 0;
  const char* p = Bytes(f);
  int32_t n;
  if (GetBinaryInteger(f, p, &n)) return n;
  switch (f->type) {
    case 'B':
      return ClampLong(GetDouble(p));
    case 'D':
      return date4long(p);
    case 'Y':
      // Y holds the amount times 10000. The division is done on integers and drops the decimals
      // toward zero: 129999 (12.9999) gives 12.
      return ClampLong(static_cast<double>(GetInt64(p) / 10000));
    default:
      if (IsMemo4(f)) return static_cast<long>(GetLe32(reinterpret_cast<const uint8_t*>(p)));
      return c4atol(p, f->len);
  }
}

// Returns -1 while an error is pending, which is also a possible field value, so check the error
// code when it matters.
int f4int(FIELD4* f) {
  if (IsPending(f)) return -1;
  const char* p = Bytes(f);
  int32_t n;
  if (GetBinaryInteger(f, p, &n)) return n;
  switch (f->type) {
    case 'B':
      return ClampInt32(GetDouble(p));
    case 'Y':
      return ClampInt32(static_cast<double>(GetInt64(p) / 10000));
    default:
      return c4atoi(p, f->len);
  }
}

double f4double(FIELD4* f) {
  if (IsPending(f)) return 0;
  const char* p = Bytes(f);
  // Decision: P, Q and R read as their integers, like I.
  int32_t n;
  if (GetBinaryInteger(f, p, &n)) return n;
  switch (f->type) {
    case 'B':
      return GetDouble(p);
    case 'D':
      return static_cast<double>(date4long(p));
    case 'Y':
      // Here the amount becomes a double before the division, so the decimals survive: 123456
      // gives 12.3456.
      return static_cast<double>(GetInt64(p)) / 10000.0;
    default:
      return c4atod(p, f->len);
  }
}

int f4true(FIELD4* f) {
  char c = Bytes(f)[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y' ? 1 : 0;
}

namespace {

// Common path of f4assignLong and f4assignInt. isLongCall keeps two meanings to the long version:
// a day number for D fields and a block number for four-byte memo fields. The branch order
// matters, as the last one writes plain digits for whatever is left.
int AssignNumber(FIELD4* f, long value, bool isLongCall, long location) {
  int rc = CheckWritable(f, location);
  if (rc != 0) return rc;
  char* p = Bytes(f);
  if (isLongCall && f->type == 'D') {
    date4assign(p, value);
  } else if (isLongCall && IsMemo4(f)) {
    PutLe32(reinterpret_cast<uint8_t*>(p), static_cast<uint32_t>(value));
  } else if (f->type == 'I' || f->type == 'P') {
    PutInt32(p, ClampInt32(static_cast<double>(value)));
  } else if (f->type == 'Q' || f->type == 'R') {
    PutInt16Clamped(p, static_cast<double>(value));
  } else if (f->type == 'B' || f->type == 'Y' || f->dec > 0) {
    // These types need the decimal or binary form that f4assignDouble writes. It does its own
    // check and Touch, hence the direct return.
    return f4assignDouble(f, static_cast<double>(value));
  } else {
    c4ltoa(value, p, f->len);
  }
  Touch(f);
  return 0;
}

}  // namespace

int f4assignLong(FIELD4* f, long value) { return AssignNumber(f, value, true, loc4::kF4AssignLong); }
int f4assignInt(FIELD4* f, int value) { return AssignNumber(f, value, false, loc4::kF4AssignLong); }

// Each case writes the bytes and then falls out to the one Touch at the end, so a case that fails
// must return before it and leave the record unmarked.
int f4assignDouble(FIELD4* f, double value) {
  int rc = CheckWritable(f, loc4::kF4AssignDouble);
  if (rc != 0) return rc;
  char* p = Bytes(f);
  switch (f->type) {
    case 'B':
      std::memcpy(p, &value, 8);
      break;
    case 'D':
      date4assign(p, ClampLong(value));
      break;
    case 'I':
    case 'P':
      PutInt32(p, ClampInt32(value));
      break;
    case 'Q':
    case 'R':
      PutInt16Clamped(p, value);
      break;
    case 'Y': {
      char text[64];
      // Going through text rounds the value to the four decimals a Y field holds: 12.34567 becomes
      // "12.3457" and is stored as 123457. If the parse refuses the text, the field stays as it
      // was.
      std::snprintf(text, sizeof text, "%.4f", value);
      int64_t amount = 0;
      if (c4currencyParse(text, &amount) != 0) return -1;
      PutInt64(p, amount);
      break;
    }
    default:
      // A value too wide for the field shows as "*" in every column.
      c4dtoa(value, p, f->len, f->dec);
      break;
  }
  Touch(f);
  return 0;
}

// Goes through f4assignN, so the character lands in the first column and the rest of the field is
// filled with blanks.
int f4assignChar(FIELD4* f, int ch) {
  char c = static_cast<char>(ch);
  return f4assignN(f, &c, 1);
}

// Builds the amount in integers, with no floating point on the way. *amount is written only on
// success, so a caller's old value survives a -1.
int c4currencyParse(const char* text, int64_t* amount) {
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  while (*p == '0') ++p;
  uint64_t value = 0;
  int digits = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (++digits > 20) return -1;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  int decimals = 0;
  if (*p == '.') {
    ++p;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      // A fifth decimal is refused, not rounded: "1.23456" gives -1. Digits before and after the
      // point share one count, and leading zeros were skipped above and do not add to it.
      if (++decimals > 4 || ++digits > 20) return -1;
      value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
  }
  // Scales to four decimals whatever was typed: "12.5" has gathered 125 with one decimal, so three
  // rounds give 125000.
  for (; decimals < 4; ++decimals) value *= 10;
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
  *amount = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return 0;
}

void c4currencyText(int64_t amount, int decimals, char* out, unsigned outSize) {
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
  // counterpart does not fit the signed type.
  uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  unsigned long long whole = magnitude / 10000;
  unsigned frac = static_cast<unsigned>(magnitude % 10000);
  char fracText[8];
  std::snprintf(fracText, sizeof fracText, "%04u", frac);
  if (decimals > 0) {
    // The precision cuts the four-digit fraction and does not round: 123456 with two decimals
    // gives "12.34". The sign is taken from amount because whole can be 0, as in -5000, which
    // prints "-0.5000" with four decimals.
    std::snprintf(out, outSize, "%s%llu.%.*s", amount < 0 ? "-" : "", whole, decimals, fracText);
  } else {
    std::snprintf(out, outSize, "%s%llu", amount < 0 ? "-" : "", whole);
  }
}

// A field of another type reads as zero instead of having its bytes taken for an amount. The
// result shares fieldBuffer with f4str.
const char* f4currency(FIELD4* f, int decimals) {
  char text[32];
  c4currencyText(f->type == 'Y' ? GetInt64(Bytes(f)) : 0, decimals, text, 21);
  std::string& buffer = f->data->codeBase->fieldBuffer;
  buffer = text;
  return buffer.c_str();
}

int f4assignCurrency(FIELD4* f, const char* text) {
  if (IsPending(f)) return -1;
  // The wrong type is reported before the lock is looked at, which is why the two halves of
  // CheckWritable are spelled out here.
  if (f->type != 'Y') return error4(f->data->codeBase, e4parm, loc4::kF4AssignDouble, f->name);
  int rc = d4lockCheck(f->data, loc4::kF4AssignDouble);
  if (rc != 0) return rc;
  int64_t amount = 0;
  // Parsing comes before any write, so malformed text leaves the value, the changed flag and the
  // null bit alone.
  if (c4currencyParse(text, &amount) != 0) return -1;
  PutInt64(Bytes(f), amount);
  Touch(f);
  return 0;
}

// Reads eight bytes: the day number in the first four, milliseconds of the day in the next four.
// The type is not checked, so the caller must pass a field of that layout. The result is 16
// characters, the date followed by HH:MM:SS.
const char* f4dateTime(FIELD4* f) {
  std::string& buffer = f->data->codeBase->fieldBuffer;
  const char* p = Bytes(f);
  char date[8];
  date4assign(date, GetInt32(p));
  long ms = GetInt32(p + 4);
  // Rounds to the nearest second. The upper limit below keeps the last half second in its own day:
  // 86399600 ms rounds to 86400 and is held at 86399, shown as 23:59:59.
  long seconds = (ms + 500) / 1000;
  if (seconds < 0) seconds = 0;
  if (seconds > 86399) seconds = 86399;
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  buffer.assign(date, 8);
  buffer += clock;
  return buffer.c_str();
}

// A field that cannot be null, or a table without null flags, answers 0.
int f4null(const FIELD4* f) {
  const DATA4* data = f->data;
  if (!f->isNullable || f->nullBit < 0 || data->nullFlags == nullptr) return 0;
  const char* flags = &data->record[data->nullFlags->offset];
  return (flags[f->nullBit / 8] >> (f->nullBit % 8)) & 1;
}

int f4assignNull(FIELD4* f) {
  DATA4* data = f->data;
  if (!f->isNullable || f->nullBit < 0 || data->nullFlags == nullptr) return 0;
  int rc = d4lockCheck(data, loc4::kF4AssignPtr);
  if (rc != 0) return rc;
  char* flags = &data->record[data->nullFlags->offset];
  // Sets the bit directly, as Touch would clear it again. The field's own bytes stay as they are;
  // only the bit says null. For a field that cannot be null the call does nothing and returns 0.
  flags[f->nullBit / 8] = static_cast<char>(flags[f->nullBit / 8] | (1 << (f->nullBit % 8)));
  data->recordChanged = true;
  return 0;
}

// --- memo values of the current record ---

long f4memoBlockNo(FIELD4* f) {
  const char* p = Bytes(f);
  if (f->len == 4) return static_cast<long>(GetLe32(reinterpret_cast<const uint8_t*>(p)));
  return c4atol(p, f->len);
}

// Changes only the record buffer, with no lock check and no changed flag; those are up to the
// caller. In a text field no block is written as blanks, in a four-byte field as zero.
void f4memoSetBlockNo(FIELD4* f, long blockNo) {
  char* p = Bytes(f);
  if (f->len == 4) {
    PutLe32(reinterpret_cast<uint8_t*>(p), static_cast<uint32_t>(blockNo));
  } else if (blockNo <= 0) {
    std::memset(p, ' ', f->len);
  } else {
    c4ltoa(blockNo, p, f->len);
  }
}

// Drops the values held in memory, unsaved changes included, and reads nothing yet: MemoRead
// fetches a value when it is first asked for.
void d4memoResetAll(DATA4* data) {
  for (auto& memo : data->memos) {
    memo->value.clear();
    memo->needsRead = true;
    memo->isChanged = false;
  }
}

void d4memoReset(DATA4* data) { d4memoResetAll(data); }

namespace {

// Loads the value once and then answers from memory. needsRead is cleared only on success, so
// after a failed lock or read the next call tries again.
int MemoRead(FIELD4* f) {
  F4MEMO* memo = f->memo;
  if (!memo->needsRead) return 0;
  DATA4* data = f->data;
  memo->value.clear();
  if (data->recNum < 1) {
    memo->needsRead = false;
    return 0;
  }
  // With readLock on, the record is locked before its block number is taken from the buffer.
  if (data->codeBase->readLock && !d4holdsRecord(data, static_cast<unsigned long>(data->recNum))) {
    int rc = d4lock(data, data->recNum);
    if (rc != 0) return rc;
  }
  long block = f4memoBlockNo(f);
  memo->blockNo = block;
  if (block > 0) {
    MEMO4FILE* file = data->dataFile->memoFile.get();
    if (file == nullptr) return error4(data->codeBase, e4notMemo, loc4::kMemo4FileRead, data->alias.c_str());
    int rc = memo4fileRead(file, block, &memo->value);
    if (rc < 0) return rc;
  }
  memo->needsRead = false;
  return 0;
}

}  // namespace

// 0 stands for an empty value as well as for a failed read. Fields without a memo give their
// width.
unsigned f4memoLen(FIELD4* f) {
  if (f->memo == nullptr) return f->len;
  if (IsPending(f) || MemoRead(f) != 0) return 0;
  return static_cast<unsigned>(f->memo->value.size());
}

// For a field without a memo this is the raw record buffer, not terminated at the field's end;
// f4memoStr gives a terminated copy. A memo pointer lasts only until the value is next changed or
// reset.
const char* f4memoPtr(FIELD4* f) {
  if (f->memo == nullptr) return Bytes(f);
  if (IsPending(f) || MemoRead(f) != 0) return "";
  return f->memo->value.c_str();
}

const char* f4memoStr(FIELD4* f) {
  if (f->memo == nullptr) return f4str(f);
  return f4memoPtr(f);
}

int f4memoAssignN(FIELD4* f, const char* text, unsigned len) {
  if (f->memo == nullptr) return f4assignN(f, text, len);
  int rc = CheckWritable(f, loc4::kF4MemoSetLen);
  if (rc != 0) return rc;
  // The old value is about to be replaced and is not read, but its block number is still noted.
  // The new text stays in memory until f4memoFlush.
  if (f->memo->needsRead) f->memo->blockNo = f4memoBlockNo(f);
  f->memo->value.assign(text, len);
  f->memo->needsRead = false;
  f->memo->isChanged = true;
  f->data->recordChanged = true;
  return 0;
}

int f4memoAssign(FIELD4* f, const char* text) {
  return f4memoAssignN(f, text, static_cast<unsigned>(std::strlen(text)));
}

int f4memoSetLen(FIELD4* f, unsigned len) {
  if (f->memo == nullptr) return e4parm;
  int rc = CheckWritable(f, loc4::kF4MemoSetLen);
  if (rc != 0) return rc;
  // The old value must be loaded first, since resizing keeps its beginning: growing adds blanks at
  // the end, shrinking cuts.
  rc = MemoRead(f);
  if (rc != 0) return rc;
  try {
    f->memo->value.resize(len, ' ');
  } catch (...) {
    f->memo->value.clear();
    return error4(f->data->codeBase, e4memory, loc4::kF4MemoSetLen, f->name);
  }
  f->memo->isChanged = true;
  f->data->recordChanged = true;
  return 0;
}

// Must run before the record's bytes are written out, because it changes the block number in the
// record buffer.
int f4memoFlush(FIELD4* f) {
  F4MEMO* memo = f->memo;
  if (memo == nullptr || !memo->isChanged) return 0;
  DATA4* data = f->data;
  MEMO4FILE* file = data->dataFile->memoFile.get();
  long block = f4memoBlockNo(f);
  // An empty value needs no entry in the memo file: the field's block number is cleared instead.
  if (memo->value.empty()) {
    f4memoSetBlockNo(f, 0);
    memo->isChanged = false;
    return 0;
  }
  if (file == nullptr) return error4(data->codeBase, e4notMemo, loc4::kMemo4FileWritePart, data->alias.c_str());
  // block goes in as the current number and is passed by address, so whatever it holds after the
  // call is stored back in the field. On failure isChanged stays set and the value can be flushed
  // again.
  int rc = memo4fileWrite(file, &block, memo->value.data(), memo->value.size());
  if (rc < 0) return rc;
  f4memoSetBlockNo(f, block);
  memo->blockNo = block;
  memo->isChanged = false;
  return 0;
}

// Stops at the first failure; fields handled before it have already been flushed.
int d4memoFlushAll(DATA4* data, bool appending) {
  for (FIELD4& field : data->fields) {
    if (field.memo == nullptr) continue;
    if (appending) {
      // A new record never shares an entry with the record it came from.
      f4memoSetBlockNo(&field, 0);
      // With the block number cleared, a value that was not edited must be written too, or the new
      // record would lose it; empty values need no write.
      field.memo->isChanged = !field.memo->value.empty();
    }
    int rc = f4memoFlush(&field);
    if (rc < 0) return rc;
  }
  return 0;
}

bool f4numberIsWritten(const char* at, unsigned len, bool digitsOnly) {
  unsigned i = 0;
  while (i < len && at[i] == ' ') ++i;
  if (i == len) return true;
  // Stars must fill the whole width; blanks followed by stars fall through to the digit loop and
  // fail.
  if (!digitsOnly && std::all_of(at, at + len, [](char c) { return c == '*'; })) return true;
  if (!digitsOnly && (at[i] == '-' || at[i] == '+')) ++i;
  bool digit = false;
  bool point = false;
  for (; i < len; ++i) {
    if (at[i] >= '0' && at[i] <= '9') {
      digit = true;
    } else if (at[i] == '.' && !digitsOnly && !point) {
      point = true;
    } else {
      // A blank after the first digit ends up here as well, so "1   129" is refused, and so is
      // left-aligned text with trailing blanks.
      return false;
    }
  }
  // A sign or a point alone, such as "-" or ".", is no number.
  return digit;
}

// tables/key4.cpp - index key forms by value type.
#include "tables/key4.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "tables/date4.h"
#include "tables/u4util.h"

namespace {

// Writes the low bytes of value with the most significant first, so a bytewise unsigned compare of
// two keys of equal width follows numeric order. With bytes = 2, 0x1234 becomes 12 34, and higher
// bits are dropped.
void PutBig(uint64_t value, int bytes, char* out) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

// Copies through memcpy, so p may point at an unaligned field inside a record.
template <class T>
T Load(const char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Little-endian 16-bit words to most significant byte first.
int Words(const char* value, int count, char* out) {
  // Value and out must be separate buffers: swapping in place would overwrite value[2 * i] before
  // it is read.
  for (int i = 0; i < count; ++i) {
    out[2 * i] = value[2 * i + 1];
    out[2 * i + 1] = value[2 * i];
  }
  return 2 * count;
}

void PutWord(long value, char* out) { PutBig(static_cast<uint16_t>(value), 2, out); }

// Non-digits are skipped rather than ending the number, so blank text gives 0 and "1 2" gives 12.
long Digits(const char* text, int len) {
  long value = 0;
  for (int i = 0; i < len; ++i) {
    if (text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Numeric text as a sortable text: leading blanks and minus signs become
// "0"; a negative value has its characters mirrored (92 - c), so that
// larger magnitudes sort first.
int AscendNumericText(const char* value, int len, char* out) {
  bool negative = false;
  int i = 0;
  for (; i < len && (value[i] == ' ' || value[i] == '-'); ++i) {
    if (value[i] == '-') negative = true;
    out[i] = '0';
  }
  std::memcpy(out + i, value + i, len - i);
  if (negative) {
    // "-12" is first "012", then ",+*", while "-13" ends in ")" and so sorts before it. Mirrored
    // digits run from '#' to ',', all below '0', which puts negatives ahead of positives. The
    // decimal point (46) maps to itself.
    for (int j = 0; j < len; ++j) out[j] = static_cast<char>(92 - out[j]);
  }
  return len;
}

// A day number held as a double; NaN and values beyond any date are blank.
long DayNumber(double day) { return day >= 0 && day < 1e8 ? static_cast<long>(day) : 0; }

}  // namespace

int key4double(double value, char* out) {
  if (value == 0.0) value = 0.0;  // -0.0 would complement to below every number
  // Gives NaNs of differing sign or payload one key, which sorts above positive infinity.
  if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Negative doubles grow in bit pattern as they fall in value, so all their bits are flipped;
  // others only get the sign bit set. Thus -1.0 starts 40 0F and 1.0 starts BF F0.
  if (value < 0.0) {
    bits = ~bits;
  } else {
    bits += 0x8000000000000000ULL;
  }
  PutBig(bits, 8, out);
  return 8;
}

int key4int32(int32_t value, char* out) {
  // Flipping the sign bit moves negatives below zero in unsigned order: -1 becomes 7F FF FF FF and
  // 0 becomes 80 00 00 00.
  PutBig(static_cast<uint32_t>(value) ^ 0x80000000u, 4, out);
  return 4;
}

int key4uint32(uint32_t value, char* out) {
  PutBig(value, 4, out);
  return 4;
}

int key4int64(int64_t value, char* out) {
  PutBig(static_cast<uint64_t>(value) ^ 0x8000000000000000ULL, 8, out);
  return 8;
}

bool key4dateTimeCorrected(int64_t secondOfDay) {
  // The factor leaves 91 modulo 675, so second 4 gives 364 and is corrected, while second 6 gives
  // 546 and is not. The pattern repeats after 675 seconds.
  int64_t n = (secondOfDay * 16777216) % 675;
  // The remainder takes the sign of the dividend, so negative seconds are shifted into 0..674
  // first.
  if (n < 0) n += 675;
  return n >= 338 && n <= 513;
}

double key4dateTimeValue(int32_t day, int32_t milliseconds) {
  // Rounds to whole seconds with halves going up: 1499 gives 1, 1500 gives 2, -500 gives 0 and
  // -501 gives -1. Widening to 64 bits first avoids overflow at the int32 limits.
  int64_t seconds = (static_cast<int64_t>(milliseconds) + 500) / 1000;
  if (milliseconds < 0) seconds = -((-static_cast<int64_t>(milliseconds) + 499) / 1000);
  double value = day + static_cast<double>(seconds * 1000) * (1.0 / 86400000.0);
  if (!key4dateTimeCorrected(seconds)) return value;
  // One step down in the low byte (borrowing once from the next byte), the
  // value that keys of this second have always had.
  uint64_t bits = std::bit_cast<uint64_t>(value);
  uint64_t low = bits & 0xFF;
  if (low != 0) {
    bits -= 1;
  } else {
    uint64_t next = (bits >> 8) & 0xFF;
    next = (next - 1) & 0xFF;
    bits = (bits & ~0xFFFFULL) | (next << 8) | 0xFF;
  }
  return std::bit_cast<double>(bits);
}

int key4dateTime(int32_t day, int32_t milliseconds, char* out) {
  return key4double(key4dateTimeValue(day, milliseconds), out);
}

int key4logical(bool value, char* out) {
  out[0] = value ? 'T' : 'F';
  return 1;
}

// Needs eight readable characters, without a terminator. "20240315" becomes 07 E8 00 03 00 0F.
int key4dateWords(const char* ccyymmdd, char* out) {
  PutWord(Digits(ccyymmdd, 4), out);
  PutWord(Digits(ccyymmdd + 4, 2), out + 2);
  PutWord(Digits(ccyymmdd + 6, 2), out + 4);
  return 6;
}

int key4dateWordsFromDay(long dayNumber, char* out) {
  char text[8];
  date4assign(text, dayNumber, true);
  return key4dateWords(text, out);
}

int key4dateTimeWords(const char* text, int len, char* out) {
  // Slots whose text is missing or cut short by len stay zero, as does the last slot, which
  // nothing below fills.
  std::memset(out, 0, 16);
  auto word = [&](int pos, int count, int slot) {
    if (pos + count <= len) PutWord(Digits(text + pos, count), out + 2 * slot);
  };
  word(0, 4, 0);
  word(4, 2, 1);
  // From here on, single separator characters at 10, 13 and 16 are stepped over.
  word(6, 2, 2);
  word(8, 2, 3);
  word(11, 2, 4);
  word(14, 2, 5);
  if (len > 17) word(17, len - 17 > 3 ? 3 : len - 17, 6);
  return 16;
}

// Must agree with the byte counts key4fromValue returns, including -1 for an unknown type.
int key4length(char type, int len) {
  switch (type) {
    case 'C': case 'W': case 'O':
      return len;
    case 'n': case 'd': case 'N': case 'D': case 'B': case 'Y': case '1': case 'T':
      return 8;
    case 'I': case 'P': case 'Q': case 'R':
      return 4;
    case 'L':
      return 1;
    case '2': case '3':
      return 6;
    case '4':
      return 16;
    default:
      return -1;
  }
}

int key4fromValue(char type, const char* value, int len, char* out) {
  switch (type) {
    case 'C': case 'W': case 'O':
      std::memcpy(out, value, len);
      return len;
    case 'n': case 'd': case 'B':
      return key4double(Load<double>(value), out);
    case 'N':
      return key4double(c4atod(value, len), out);
    case 'D':
      return key4double(static_cast<double>(date4dayOrNone(value)), out);
    case 'I': case 'Q':
      return key4int32(Load<int32_t>(value), out);
    case 'P': case 'R':
      return key4uint32(Load<uint32_t>(value), out);
    case 'Y': case '1':
      return key4int64(Load<int64_t>(value), out);
    case '2': case '3':
      return Words(value, 3, out);
    case '4':
      return Words(value, 8, out);
    case 'T':
      // The value is two 32-bit integers, the day and then the milliseconds.
      return key4dateTime(Load<int32_t>(value), Load<int32_t>(value + 4), out);
    case 'L':
      return key4logical(Load<int32_t>(value) != 0, out);
    default:
      return -1;
  }
}

int key4ascendLength(char type, int len) {
  switch (type) {
    case '1': case 'T': case 'd': case 'n':
      return 8;
    case '2': case '3':
      return 6;
    case '4':
      return 16;
    case 'I': case 'P': case 'Q': case 'R':
      return 4;
    case 'L':
      return 1;
    default:
      return len;
  }
}

// Unlike key4fromValue, this keeps 'N' and 'D' as text of len bytes and turns 'd' into eight
// characters of date text; types without a case here share the binary form.
int key4ascend(char type, const char* value, int len, char* out) {
  switch (type) {
    case 'N':
      return AscendNumericText(value, len, out);
    case 'd':
      date4assign(out, DayNumber(Load<double>(value)));
      return 8;
    case 'L':
      out[0] = Load<int32_t>(value) != 0 ? '1' : '0';
      return 1;
    case 'W':
      // Decision: wide text sorts by its UTF-16 code units, each written
      // most significant byte first.
      return Words(value, len / 2, out) + ((len & 1) ? (out[len - 1] = value[len - 1], 1) : 0);
    case 'C': case 'D': case 'O':
      std::memcpy(out, value, len);
      return len;
    default:
      return key4fromValue(type, value, len, out);
  }
}

int key4descend(char type, const char* value, int len, char* out) {
  int n = key4ascend(type, value, len, out);
  // Complementing each byte reverses the order of equal-length keys. For an unknown type n is -1,
  // so the loop is skipped and -1 is returned.
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(~out[i]);
  return n;
}

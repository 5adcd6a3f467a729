// tables/u4util.cpp - number texts, names and small utilities.
#include "tables/u4util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "tables/code4.h"
#include "tables/error4.h"

namespace {

// Copies at most `len` characters (and `limit`) of a field for a parse.
std::string FieldText(const char* text, int len, int limit) {
  // A null text or a length of zero or less gives an empty string, which the strto functions read
  // as 0.
  if (text == nullptr || len <= 0) return std::string();
  int n = len < limit ? len : limit;
  // The copy ends at the first zero byte or after `n` characters, and the string adds the
  // terminator that strtol and strtod need but a field lacks.
  size_t real = strnlen(text, static_cast<size_t>(n));
  return std::string(text, real);
}

// The decimal digits of `magnitude`, lowest first, into `digits` (room
// for 20); their count.
int DigitsLowFirst(unsigned long long magnitude, char* digits) {
  int n = 0;
  // The test comes after the body so that 0 still yields one digit, "0".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return n;
}

// Whole numbers below 10^15 (ids, counts, record numbers: most keys and
// fields) as the C library's "%.*f" gives them, without its conversion,
// which dominated a walk that builds a key per row. false for other values.
bool WholeToText(double value, char* out, int width, int dec, int* rc) {
  // Written as a negated `<` so that NaN, which fails each comparison, is refused along with
  // infinities and large values. Fractions go to the slower path, which rounds them.
  if (!(std::fabs(value) < 1e15) || value != std::trunc(value)) return false;
  // Negative zero is not below 0, so it is written without a sign.
  const bool negative = value < 0;
  char digits[24];
  const int n = DigitsLowFirst(static_cast<unsigned long long>(std::fabs(value)), digits);
  // The columns left of the point: width 6 with 2 decimals leaves 3, so 5 becomes "  5" and then
  // ".00".
  const int intWidth = dec > 0 ? width - dec - 1 : width;
  // The sign needs a column too: -42 does not fit 2 columns. Testing before any digit is stored
  // keeps the copy below inside `out`.
  if (n + (negative ? 1 : 0) > intWidth) {
    std::memset(out, '*', static_cast<size_t>(width));
    *rc = e4overflow;
    return true;
  }
  std::memset(out, ' ', static_cast<size_t>(intWidth));
  for (int i = 0; i < n; ++i) out[intWidth - 1 - i] = digits[i];
  if (negative) out[intWidth - n - 1] = '-';
  if (dec > 0) {
    out[intWidth] = '.';
    std::memset(out + intWidth + 1, '0', static_cast<size_t>(dec));
  }
  *rc = 0;
  return true;
}

// The value of a field holding blanks, an optional sign, up to 15 digits
// and blanks (or the field's end) as strtod and strtol read it; false for
// any other text, which they read.
bool WholeFromText(const char* text, int len, double* value) {
  int i = 0;
  while (i < len && text[i] == ' ') ++i;
  // The sign is applied after the conversion to double, so "-0" gives negative zero, as strtod
  // does.
  bool negative = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const int first = i;
  // At most 15 digits are gathered, a range in which a double holds each whole number exactly.
  unsigned long long whole = 0;
  while (i < len && text[i] >= '0' && text[i] <= '9' && i - first < 15) whole = whole * 10 + (text[i++] - '0');
  // Whatever stopped the digits decides: a blank, a zero byte or the field's end is accepted. A
  // point, an exponent, the x of "0x1A" or a 16th digit sends the caller to the C library, as does
  // a text without digits here, such as one starting with a tab.
  if (i == first || (i < len && text[i] != ' ' && text[i] != '\0')) return false;
  *value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
  return true;
}

}  // namespace

int c4ltoa(long value, char* out, int len) {
  bool zeroFill = len < 0;
  int width = zeroFill ? -len : len;
  // A width of 0 writes nothing and counts as success.
  if (width <= 0) return 0;
  bool negative = value < 0;
  // Subtracting in unsigned arithmetic gives the right magnitude even for the lowest long, whose
  // negation would overflow.
  unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value)
                                     : static_cast<unsigned long>(value);
  char digits[32];
  const int count = DigitsLowFirst(magnitude, digits);
  int need = count + (negative ? 1 : 0);
  // Zero fill has no place for a sign, so -4 with len -3 gives "***", while 42 with len -5 gives
  // "00042".
  if (need > width || (zeroFill && negative)) {
    std::memset(out, '*', static_cast<size_t>(width));
    return -1;
  }
  std::memset(out, zeroFill ? '0' : ' ', static_cast<size_t>(width));
  for (int i = 0; i < count; ++i) out[width - 1 - i] = digits[i];
  // The sign stands directly before the highest digit: -5 in 3 columns puts "-" at index 1 and "5"
  // at index 2.
  if (negative) out[width - 1 - count] = '-';
  return 0;
}

int c4dtoa(double value, char* out, int width, int dec) {
  if (width <= 0) return 0;
  if (dec > 15) dec = 15;
  // The point takes a column, so at most width - 1 decimals remain. The clamp to 0 comes last and
  // also catches a negative `dec`.
  if (dec > width - 1) dec = width - 1;
  if (dec < 0) dec = 0;
  int wholeRc = 0;
  // Overflow is an answer of the short path as well, so its code is returned here and the value is
  // not tried again.
  if (WholeToText(value, out, width, dec, &wholeRc)) return wholeRc;
  // Below 1e300 a value has at most 300 digits before the point. With sign, point, 15 decimals and
  // terminator that is 318 bytes, so 400 suffice.
  char buf[400];
  if (!std::isfinite(value) || std::fabs(value) >= 1e300) {
    std::memset(out, '*', static_cast<size_t>(width));
    return e4overflow;
  }
  std::snprintf(buf, sizeof buf, "%.*f", dec, value);
  // "-0.00" is shown as "0.00".
  std::string text = buf;
  // Only a text made of "-", "0" and "." loses its sign, for example -0.004 with 2 decimals.
  // Negative zero itself was handled by WholeToText.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  size_t point = text.find('.');
  std::string intPart = point == std::string::npos ? text : text.substr(0, point);
  std::string decPart = point == std::string::npos ? "" : text.substr(point + 1);
  if (intPart == "0" && dec > 0) intPart = "0";
  int intWidth = dec > 0 ? width - dec - 1 : width;
  // The fit is judged on the rounded text, since rounding can add a digit: 9.996 with 2 decimals
  // becomes "10.00" and overflows 4 columns.
  int need = static_cast<int>(intPart.size()) + (negative ? 1 : 0);
  if (need > intWidth) {
    std::memset(out, '*', static_cast<size_t>(width));
    return e4overflow;
  }
  std::memset(out, ' ', static_cast<size_t>(intWidth));
  std::memcpy(out + intWidth - intPart.size(), intPart.data(), intPart.size());
  if (negative) out[intWidth - intPart.size() - 1] = '-';
  if (dec > 0) {
    out[intWidth] = '.';
    decPart.resize(static_cast<size_t>(dec), '0');
    std::memcpy(out + intWidth + 1, decPart.data(), static_cast<size_t>(dec));
  }
  return 0;
}

long c4atol(const char* text, int len) {
  double whole = 0;
  // The limit of 127 matches the one given to FieldText, so both ways read the same characters.
  // "12.9" is refused here and strtol reads 12 from it.
  if (text != nullptr && WholeFromText(text, std::min(len, 127), &whole)) return static_cast<long>(whole);
  return std::strtol(FieldText(text, len, 127).c_str(), nullptr, 10);
}

int c4atoi(const char* text, int len) {
  long v = c4atol(text, len);
  // Values outside the int range are clamped to its ends instead of being cut to their low bits.
  if (v > 2147483647L) return 2147483647;
  if (v < -2147483647L - 1) return -2147483647 - 1;
  return static_cast<int>(v);
}

unsigned long c4atoul(const char* text, int len) {
  return std::strtoul(FieldText(text, len, 127).c_str(), nullptr, 10);
}

// Out-of-range text gives the nearest end of the long long range, as strtoll defines.
long long c4atoll(const char* text, int len) {
  return std::strtoll(FieldText(text, len, 127).c_str(), nullptr, 10);
}

double c4atod(const char* text, int len) {
  double whole = 0;
  // Texts such as "12.75" or "1e3" are refused here and go to strtod. Characters past the 49th are
  // ignored either way.
  if (text != nullptr && WholeFromText(text, std::min(len, 49), &whole)) return whole;
  return std::strtod(FieldText(text, len, 49).c_str(), nullptr);
}

void c4upper(char* text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char above 127 may be.
  for (; *text != 0; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

void c4lower(char* text) {
  for (; *text != 0; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

void c4trimN(char* text, int size) {
  // The bounded length lets a full buffer without a terminator be trimmed. A text of blanks alone
  // ends up empty.
  int n = static_cast<int>(strnlen(text, static_cast<size_t>(size)));
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

unsigned u4ncpy(char* to, const char* from, unsigned size) {
  if (size == 0) return 0;
  unsigned i = 0;
  // One byte is kept back for the terminator, so a longer text is cut: "abcdef" into 4 bytes gives
  // "abc" and returns 3.
  for (; i + 1 < size && from[i] != 0; ++i) to[i] = from[i];
  to[i] = 0;
  return i;
}

int u4remove(const char* name) { return platform::RemoveFile(name) ? 0 : -1; }

int u4rename(const char* from, const char* to) {
  return platform::RenameFile(from, to) ? 0 : -1;
}

const char* u4environ(CODE4* cb, const char* name, int mustExist) {
  // The result points into the process environment, so callers must neither free nor change it.
  const char* value = std::getenv(name);
  if (value == nullptr && mustExist) {
    // Reported and returned: a missing variable never ends the program.
    error4(cb, e4info, loc4::kEnvironment, name);
  }
  return value;
}

std::string u4nameExt(const std::string& nameIn, const char* ext, bool replace) {
  std::string name = nameIn;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (ext[0] == '.') ++ext;
  size_t slash = name.find_last_of('/');
  size_t point = name.find_last_of('.');
  // A point before the last slash belongs to a folder: "dir.x/table" has no extension.
  bool hasExt = point != std::string::npos && (slash == std::string::npos || point > slash);
  if (hasExt && !replace) return name;
  if (hasExt) name.resize(point);
  return name + "." + ext;
}

void u4nameExt(char* name, int size, const char* ext, int replace) {
  std::string result = u4nameExt(std::string(name), ext, replace != 0);
  // A result longer than `size` - 1 characters is cut without notice. It was built in a string of
  // its own, so `name` can be input and output.
  u4ncpy(name, result.c_str(), static_cast<unsigned>(size));
}

std::string u4nameDir(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string u4nameExtension(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t point = name.find_last_of('.');
  if (point == std::string::npos || (slash != std::string::npos && point < slash)) return std::string();
  return name.substr(point + 1);
}

int u4namePiece(char* out, unsigned size, const char* nameIn, int keepDir, int keepExt) {
  std::string name(nameIn);
  size_t slash = name.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (!keepExt) {
    // Searching only `base` keeps a point in the folder part from being taken for the extension.
    size_t point = base.find_last_of('.');
    if (point != std::string::npos) base.resize(point);
  }
  std::string result = keepDir ? dir + base : base;
  u4ncpy(out, result.c_str(), size);
  return 0;
}

int u4nameCurrent(char* out, unsigned size, const char* name) {
  std::string path(name);
  if (path.empty() || path[0] != '/') path = platform::CurrentFolder() + "/" + path;
  // Normalise "./" and "../" segments.
  std::string result;
  size_t pos = 0;
  // The last segment ends at path.size(), which moves `pos` one past it and ends the loop. A
  // trailing slash only adds an empty segment, which is skipped.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string seg = path.substr(pos, next - pos);
    if (seg == "..") {
      // "/a/./b/../c" grows to "/a/b", is cut back to "/a" and ends as "/a/c". With nothing left
      // to cut, the path climbs above the root and is refused.
      size_t cut = result.find_last_of('/');
      if (cut == std::string::npos) return e4name;
      result.resize(cut);
    } else if (!seg.empty() && seg != ".") {
      result += "/" + seg;
    }
    pos = next + 1;
  }
  if (result.empty()) result.push_back('/');
  // The terminator counts, so "/abc/def" needs 9 bytes. A short buffer is refused and left
  // untouched, because a cut path would name another file.
  if (result.size() + 1 > size) return e4parm;
  u4ncpy(out, result.c_str(), size);
  return 0;
}

bool u4nameEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

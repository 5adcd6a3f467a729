// tables/expr4_functions.cpp - the function table and its evaluation
// routines.
// Each routine reads its step's parameters from the value stack, writes its
// result at the step's result position in the work buffer (which may be
// where its first parameter lies: every routine reads all it needs before
// it writes) and leaves one value on the stack in place of its parameters.
#include <cmath>
#include <cstring>
#include <string>

#include "tables/date4.h"
#include "tables/expr4_internal.h"
#include "tables/f4field.h"
#include "tables/key4.h"
#include "tables/u4util.h"

namespace {

// Record fields and work buffer positions need not be aligned for T, so values are copied
// bytewise, not read through a cast pointer.
template <class T>
T Get(const char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
void Put(char* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

double Num(E4Eval& ev, const E4STEP& s, int i) { return Get<double>(ev.Param(s, i)); }
// Logical values travel as 4-byte integers, the form PushBool writes and expr4true reads.
int32_t Bool(E4Eval& ev, const E4STEP& s, int i) { return Get<int32_t>(ev.Param(s, i)); }

// The value arrives by copy, so the parameters are already read when the result slot, which may
// overlap them, is overwritten.
void PushNum(E4Eval& ev, const E4STEP& s, double value) {
  char* out = ev.Result(s);
  Put(out, value);
  ev.Push(s, out);
}

void PushBool(E4Eval& ev, const E4STEP& s, bool value) {
  char* out = ev.Result(s);
  Put<int32_t>(out, value ? 1 : 0);
  ev.Push(s, out);
}

// Copies a computed text to the result position.
void PushText(E4Eval& ev, const E4STEP& s, const char* text, int len) {
  char* out = ev.Result(s);
  // An empty text ('') may have no constant area at all to copy from.
  if (len > 0) std::memmove(out, text, len);
  ev.Push(s, out);
}

// Follows the pointer's address anew on each call, so a buffer address stored by Refresh takes
// effect at once.
char* Record(const E4STEP& s) { return *s.recordPlace; }

// --- field reads ----------------------------------------------------------

void FieldPtr(E4Eval& ev, const E4STEP& s) { ev.Push(s, Record(s) + s.i1); }

// Unlike FieldPtr, this puts the field in the work buffer. Routines that change their value in
// place, such as Upper and Trim, or that expect it at the result position, such as ConcatAdjacent,
// depend on such a copy.
void FieldCopy(E4Eval& ev, const E4STEP& s) { PushText(ev, s, Record(s) + s.i1, s.len); }

// T, t, Y and y are true; every other byte, a blank included, is false.
void FieldLogical(E4Eval& ev, const E4STEP& s) {
  char c = Record(s)[s.i1];
  PushBool(ev, s, c == 'T' || c == 't' || c == 'Y' || c == 'y');
}

// Day numbers travel as doubles, with 0 standing for no date; the date arithmetic below tests for
// that 0.
void FieldDateToDay(E4Eval& ev, const E4STEP& s) {
  PushNum(ev, s, static_cast<double>(date4dayOrNone(Record(s) + s.i1)));
}

// The text length comes from the field, since s.len is the size of the result, not of the digits
// in the record.
void FieldNumToDouble(E4Eval& ev, const E4STEP& s) {
  PushNum(ev, s, c4atod(Record(s) + s.i1, s.field ? s.field->length : 0));
}

void FieldShort(E4Eval& ev, const E4STEP& s) {
  // Decision: 16-bit fields are widened to 4 bytes in the work buffer, so
  // that a value of the stated size is never read past the field.
  char* out = ev.Result(s);
  // Sign-extends: the bytes FF FF become -1 here but 65535 in FieldUShort.
  Put<int32_t>(out, Get<int16_t>(Record(s) + s.i1));
  ev.Push(s, out);
}

void FieldUShort(E4Eval& ev, const E4STEP& s) {
  char* out = ev.Result(s);
  Put<uint32_t>(out, Get<uint16_t>(Record(s) + s.i1));
  ev.Push(s, out);
}

// Each 32-bit integer has an exact double, so nothing is lost.
void FieldIntToDouble(E4Eval& ev, const E4STEP& s) {
  PushNum(ev, s, static_cast<double>(Get<int32_t>(Record(s) + s.i1)));
}

// Converts by way of decimal text with four decimals, so the double is parsed from the same digits
// the text shows.
void FieldCurrencyToDouble(E4Eval& ev, const E4STEP& s) {
  char text[32] = {};
  c4currencyText(Get<int64_t>(Record(s) + s.i1), 4, text, sizeof text);
  PushNum(ev, s, c4atod(text, static_cast<int>(std::strlen(text))));
}

// Cuts the memo to s.len or fills the rest with zero bytes: with s.len 1024, a 5-byte memo gives 5
// bytes and 1019 zeros. Zeros, not blanks, let ConcatTrim, Trim and Padl see where the text ends.
void FieldMemo(E4Eval& ev, const E4STEP& s) {
  std::string text;
  int rc = s.source->ReadMemo(s.fieldNumber, text);
  // The routine carries on with an empty text after an error, so the stack keeps its expected
  // height; expr4vary returns the code at the end.
  if (rc < 0) ev.error = rc;
  char* out = ev.Result(s);
  int n = static_cast<int>(text.size()) < s.len ? static_cast<int>(text.size()) : s.len;
  std::memcpy(out, text.data(), n);
  std::memset(out + n, 0, s.len - n);
  ev.Push(s, out);
}

// --- constants and logic --------------------------------------------------

void ConstNum(E4Eval& ev, const E4STEP& s) { PushText(ev, s, ev.constants + s.i1, 8); }
// Copied, not pointed to, so later steps can change the text in place without spoiling the
// constant for the next evaluation.
void ConstStr(E4Eval& ev, const E4STEP& s) { PushText(ev, s, ev.constants + s.i1, s.len); }
void True(E4Eval& ev, const E4STEP& s) { PushBool(ev, s, true); }
void False(E4Eval& ev, const E4STEP& s) { PushBool(ev, s, false); }
void Not(E4Eval& ev, const E4STEP& s) { PushBool(ev, s, Bool(ev, s, 0) == 0); }

// Takes any number of parameters, so a chain such as a .OR. b .OR. c can be one step. The operands
// were all evaluated by earlier steps; stopping early saves only the reads.
void Or(E4Eval& ev, const E4STEP& s) {
  bool any = false;
  for (int i = 0; i < s.paramCount; ++i) any = any || Bool(ev, s, i) != 0;
  PushBool(ev, s, any);
}

void And(E4Eval& ev, const E4STEP& s) {
  bool all = true;
  for (int i = 0; i < s.paramCount; ++i) all = all && Bool(ev, s, i) != 0;
  PushBool(ev, s, all);
}

// --- "+" and "-" ----------------------------------------------------------

// The two values already lie side by side at the result position.
void ConcatAdjacent(E4Eval& ev, const E4STEP& s) { ev.Push(s, ev.Result(s)); }

// Only the second operand is moved. The first must already lie at the result position, i1 bytes
// long, which leaves s.len - i1 as the length of the second.
void ConcatCopy(E4Eval& ev, const E4STEP& s) {
  char* out = ev.Result(s);
  std::memmove(out + s.i1, ev.Param(s, 1), s.len - s.i1);
  ev.Push(s, out);
}

// Closes the gap that trimming left in the first operand and moves it to the end. With i1 = 5 and
// s.len = 7, "AB\0\0\0" + "CD" has end = 2 and second = 2, giving "ABCD" and three zeros.
void ConcatTrim(E4Eval& ev, const E4STEP& s) {
  char* out = ev.Result(s);
  const int second = s.len - s.i1;
  int end = s.i1;
  while (end > 0 && out[end - 1] == '\0') --end;
  // Must run before the fill below, which may cover the place where the second operand lay.
  std::memmove(out + end, ev.Param(s, 1), second);
  std::memset(out + end + second, 0, s.len - end - second);
  ev.Push(s, out);
}

// Moves the first operand's trailing blanks behind the second: "AB   " - "CD" gives "ABCD   ",
// with the total length unchanged. Unlike ConcatTrim, it stops at a zero byte and fills with
// blanks.
void MinusText(E4Eval& ev, const E4STEP& s) {
  char* out = ev.Result(s);
  const int second = s.len - s.i1;
  int end = s.i1;
  while (end > 0 && out[end - 1] == ' ') --end;
  std::memmove(out + end, ev.Param(s, 1), second);
  std::memset(out + end + second, ' ', s.len - end - second);
  ev.Push(s, out);
}

void AddNum(E4Eval& ev, const E4STEP& s) { PushNum(ev, s, Num(ev, s, 0) + Num(ev, s, 1)); }
void SubNum(E4Eval& ev, const E4STEP& s) { PushNum(ev, s, Num(ev, s, 0) - Num(ev, s, 1)); }
void MulNum(E4Eval& ev, const E4STEP& s) { PushNum(ev, s, Num(ev, s, 0) * Num(ev, s, 1)); }
// Whatever std::pow yields is passed on, including NaN for a negative base with a fractional
// exponent.
void PowNum(E4Eval& ev, const E4STEP& s) { PushNum(ev, s, std::pow(Num(ev, s, 0), Num(ev, s, 1))); }

// Division by zero gives 0 and no error, so one such record does not stop an evaluation.
void DivNum(E4Eval& ev, const E4STEP& s) {
  double divisor = Num(ev, s, 1);
  PushNum(ev, s, divisor == 0.0 ? 0.0 : Num(ev, s, 0) / divisor);
}

// Decision: date arithmetic with a blank date gives a blank date (or 0
// days between), never a day number counted from the blank.
void AddNumDate(E4Eval& ev, const E4STEP& s) {
  double day = Num(ev, s, 1);
  PushNum(ev, s, day == 0.0 ? 0.0 : Num(ev, s, 0) + day);
}

void AddDateNum(E4Eval& ev, const E4STEP& s) {
  double day = Num(ev, s, 0);
  PushNum(ev, s, day == 0.0 ? 0.0 : day + Num(ev, s, 1));
}

// One blank date on either side is enough for 0, the same result as for two equal dates.
void SubDateDate(E4Eval& ev, const E4STEP& s) {
  double a = Num(ev, s, 0), b = Num(ev, s, 1);
  PushNum(ev, s, a == 0.0 || b == 0.0 ? 0.0 : a - b);
}

void SubDateNum(E4Eval& ev, const E4STEP& s) {
  double day = Num(ev, s, 0);
  PushNum(ev, s, day == 0.0 ? 0.0 : day - Num(ev, s, 1));
}

// --- comparisons ----------------------------------------------------------

// Three-way comparison of the two parameters by value type.
int CompareText(E4Eval& ev, const E4STEP& s) {
  int c = std::memcmp(ev.Param(s, 0), ev.Param(s, 1), s.i1);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Uses only "<", in both directions, so a NaN on either side counts as equal.
template <class T>
int CompareValue(E4Eval& ev, const E4STEP& s) {
  T a = Get<T>(ev.Param(s, 0)), b = Get<T>(ev.Param(s, 1));
  return a < b ? -1 : b < a ? 1 : 0;
}

// The value is two 4-byte integers, the day first and the time within it second; the time decides
// only when the days match.
int CompareDateTime(E4Eval& ev, const E4STEP& s) {
  int32_t dayA = Get<int32_t>(ev.Param(s, 0)), dayB = Get<int32_t>(ev.Param(s, 1));
  if (dayA != dayB) return dayA < dayB ? -1 : 1;
  int32_t msA = Get<int32_t>(ev.Param(s, 0) + 4), msB = Get<int32_t>(ev.Param(s, 1) + 4);
  return msA < msB ? -1 : msA > msB ? 1 : 0;
}

enum class Op { kNe, kGe, kLe, kEq, kGt, kLt };

// Turns a three-way result into the answer for one operator, so each compare function serves all
// six.
template <Op op>
bool Holds(int c) {
  switch (op) {
    case Op::kNe: return c != 0;
    case Op::kGe: return c >= 0;
    case Op::kLe: return c <= 0;
    case Op::kEq: return c == 0;
    case Op::kGt: return c > 0;
    case Op::kLt: return c < 0;
  }
  return false;
}

// Character values compare over the shorter length; equal bytes give the
// result the type pass noted in i2.
template <Op op>
void CmpText(E4Eval& ev, const E4STEP& s) {
  int c = CompareText(ev, s);
  PushBool(ev, s, c == 0 ? s.i2 != 0 : Holds<op>(c));
}

// Operator and compare function are both template arguments, so each table row gets a plain
// function with the common routine signature.
template <Op op, int (*Compare)(E4Eval&, const E4STEP&)>
void Cmp(E4Eval& ev, const E4STEP& s) {
  PushBool(ev, s, Holds<op>(Compare(ev, s)));
}

// The macro form is needed for the table: written out, the comma between the template arguments
// would split ROW's argument list.
#define E4CMP(op, T) Cmp<op, CompareValue<T>>
#define E4CMPT(op) Cmp<op, CompareDateTime>

// The searched-for text is the left operand, i1 bytes long, and the right one has i3 bytes. The
// whole length counts, so "AB " is not found in "XAB", while an empty text is found anywhere.
void Contains(E4Eval& ev, const E4STEP& s) {
  std::string_view needle(ev.Param(s, 0), s.i1);
  std::string_view hay(ev.Param(s, 1), s.i3);
  PushBool(ev, s, hay.find(needle) != std::string_view::npos);
}

// --- functions ------------------------------------------------------------

void Chr(E4Eval& ev, const E4STEP& s) {
  char c = static_cast<char>(e4whole(Num(ev, s, 0)) & 0xFF);
  PushText(ev, s, &c, 1);
}

// The first record byte is the deletion flag, the same one Deleted compares with '*'.
void Del(E4Eval& ev, const E4STEP& s) { PushText(ev, s, Record(s), 1); }

// s.len is the width and i1 the number of decimals. Widths above 64 use a heap buffer, so the
// fixed one is never overrun.
void StrNum(E4Eval& ev, const E4STEP& s) {
  char small[64];
  std::string big;
  char* text = small;
  if (s.len > static_cast<int>(sizeof small)) {
    big.resize(s.len);
    text = big.data();
  }
  c4dtoa(Num(ev, s, 0), text, s.len, s.i1);
  PushText(ev, s, text, s.len);
}

// Decision: wide text comes out as one byte per UTF-16 code unit, "?" for
// units beyond one byte, blank-padded to the step length.
void StrWide(E4Eval& ev, const E4STEP& s) {
  std::string text(s.len, ' ');
  const char* in = ev.Param(s, 0);
  // i3 is the input length in bytes; the condition needs both bytes of a unit, so an odd last byte
  // is ignored.
  for (int i = 0; 2 * i + 1 < s.i3 && i < s.len; ++i) {
    // The low byte comes first: 41 00 gives "A", while AC 20 is 0x20AC and becomes "?". The casts
    // to unsigned keep bytes from 0x80 up from sign-extending.
    uint16_t unit = static_cast<uint8_t>(in[2 * i]) | static_cast<uint8_t>(in[2 * i + 1]) << 8;
    text[i] = unit < 256 ? static_cast<char>(unit) : '?';
  }
  PushText(ev, s, text.data(), s.len);
}

// Formats with as many decimals as fit, drops the needless ones and fills up with zeros on the
// left. For 12.5 in 6 places: 2 whole digits leave 3 decimals, "12.500" shrinks to "12.5", and the
// result is "0012.5". For -12.5 it is "-012.5".
void StrZero(E4Eval& ev, const E4STEP& s) {
  const double value = Num(ev, s, 0);
  const int len = s.len;
  // The asterisks stay as the result when the whole part does not fit.
  std::string text(len, '*');
  char whole[64];
  int digits = std::snprintf(whole, sizeof whole, "%.0f", std::trunc(value));
  // snprintf returns the full length even if it had to cut the text, so very large values are
  // still recognised as too long. The count includes a minus sign.
  if (digits > 0 && digits <= len) {
    // One place goes to the decimal point. If the digits fill the whole width this is -1, and the
    // call below uses 0 decimals.
    int dec = len - digits - 1;
    c4dtoa(value, text.data(), len, dec < 0 ? 0 : dec);
    std::string body = text.substr(text.find_first_not_of(' ') == std::string::npos
                                       ? len
                                       : text.find_first_not_of(' '));
    // Zeros are dropped only behind a decimal point; without this test 100 would shrink to 1.
    if (body.find('.') != std::string::npos) {
      while (!body.empty() && body.back() == '0') body.pop_back();
      if (!body.empty() && body.back() == '.') body.pop_back();
    }
    // If the formatted text contains an asterisk, it is left as c4dtoa wrote it.
    if (body.find('*') == std::string::npos && !body.empty()) {
      // Decision: a negative value keeps its sign in front of the zeros.
      bool negative = body[0] == '-';
      if (negative) body.erase(0, 1);
      // The sign's place is held back here, so inserting it afterwards brings the text to exactly
      // len again.
      text = std::string(len - body.size() - (negative ? 1 : 0), '0') + body;
      if (negative) text.insert(text.begin(), '-');
    }
  }
  PushText(ev, s, text.data(), len);
}

void Substr(E4Eval& ev, const E4STEP& s) { PushText(ev, s, ev.Param(s, 0) + s.i1, s.len); }

// Reads the clock at each evaluation, so the same record can give different values.
void Time(E4Eval& ev, const E4STEP& s) {
  char text[8];
  date4timeNow(text);
  PushText(ev, s, text, 8);
}

// Latin-1 upper-casing: the accented small letters, apart from the sharp s
// and the y with diaeresis, sit 0x20 above their capitals.
char UpperLatin1(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 0x20);
  // 0xF7 is the division sign, not a letter. The sharp s (0xDF) and the y with diaeresis (0xFF)
  // fall outside the range. As an example, 0xE9 becomes 0xC9.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 0x20);
  return c;
}

// Works in place and never looks at its parameter, so the text must already lie at the result
// position, not in the record.
void Upper(E4Eval& ev, const E4STEP& s) {
  char* out = ev.Result(s);
  // Decision: code-page setting 3 selects Latin-1 upper-casing; every other
  // setting upper-cases ASCII letters only.
  bool latin1 = s.source != nullptr && s.source->CodePage() == 3;
  for (int i = 0; i < s.len; ++i) {
    if (latin1) {
      out[i] = UpperLatin1(out[i]);
    } else if (out[i] >= 'a' && out[i] <= 'z') {
      out[i] = static_cast<char>(out[i] - 0x20);
    }
  }
  ev.Push(s, out);
}

void DtosText(E4Eval& ev, const E4STEP& s) {
  char text[8];
  std::memcpy(text, ev.Param(s, 0), 8);
  // A date text of seven blanks and a zero is treated as no date and comes out blank.
  if (std::memcmp(text, "       0", 8) == 0) std::memset(text, ' ', 8);
  PushText(ev, s, text, 8);
}

void DtosDay(E4Eval& ev, const E4STEP& s) {
  char text[8];
  date4assign(text, static_cast<long>(e4whole(Num(ev, s, 0))));
  PushText(ev, s, text, 8);
}

// The picture is read from the constant area at i1. The formatted text is cut or blank-padded to
// s.len, because a step's result length is fixed.
void DtocFormat(E4Eval& ev, const E4STEP& s, const char* date) {
  std::string text = date4format(date, ev.constants + s.i1);
  text.resize(s.len, ' ');
  PushText(ev, s, text.data(), s.len);
}

// The date is copied out first, as the parameter may lie where the result will be written.
void DtocText(E4Eval& ev, const E4STEP& s) {
  char date[8];
  std::memcpy(date, ev.Param(s, 0), 8);
  DtocFormat(ev, s, date);
}

void DtocDay(E4Eval& ev, const E4STEP& s) {
  char date[8];
  date4assign(date, static_cast<long>(e4whole(Num(ev, s, 0))));
  DtocFormat(ev, s, date);
}

// The length stays s.len; trailing blanks are overwritten with zero bytes, which later steps and
// expr4key take as the end of the text. Works in place, like Upper.
void Trim(E4Eval& ev, const E4STEP& s) {
  char* out = ev.Result(s);
  for (int i = s.len - 1; i >= 0 && (out[i] == ' ' || out[i] == '\0'); --i) out[i] = '\0';
  ev.Push(s, out);
}

// Shifts the text left and fills the freed end with zeros: "  AB" becomes "AB\0\0". For a text of
// blanks only, first reaches s.len and the result is all zeros.
void Ltrim(E4Eval& ev, const E4STEP& s) {
  char* out = ev.Result(s);
  int first = 0;
  while (first < s.len && (out[first] == ' ' || out[first] == '\0')) ++first;
  std::memmove(out, out + first, s.len - first);
  std::memset(out + s.len - first, 0, first);
  ev.Push(s, out);
}

// Two pushes for one step balance only because the step has a single parameter: each push replaces
// one value with one.
void Alltrim(E4Eval& ev, const E4STEP& s) {
  Ltrim(ev, s);  // leaves its result in the parameter's slot
  Trim(ev, s);
}

// Right-aligns the text without its trailing zeros: "AB\0\0" in 5 places gives "   AB". A text
// that is too long keeps its first s.len bytes.
void Padl(E4Eval& ev, const E4STEP& s) {
  const char* in = ev.Param(s, 0);
  int used = s.i3;
  while (used > 0 && in[used - 1] == '\0') --used;
  std::string text(s.len, ' ');
  if (used >= s.len) {
    std::memcpy(text.data(), in, s.len);
  } else {
    std::memcpy(text.data() + s.len - used, in, used);
  }
  PushText(ev, s, text.data(), s.len);
}

// Zero bytes left by a trim become blanks, so the result is padded with blanks throughout; text
// beyond s.len is cut.
void Padr(E4Eval& ev, const E4STEP& s) {
  const char* in = ev.Param(s, 0);
  std::string text(s.len, ' ');
  int n = s.i3 < s.len ? s.i3 : s.len;
  for (int i = 0; i < n; ++i) text[i] = in[i] == '\0' ? ' ' : in[i];
  PushText(ev, s, text.data(), s.len);
}

// Both branches have been evaluated by now and only the choice is made here. i3 is the length of
// the true branch and i2 that of the false one. Neither may exceed s.len; the shorter one is
// padded with blanks.
void IifText(E4Eval& ev, const E4STEP& s) {
  bool chosen = Bool(ev, s, 0) != 0;
  const char* branch = ev.Param(s, chosen ? 1 : 2);
  int n = chosen ? s.i3 : s.i2;
  // Built apart from the work buffer, since blanking the result slot first could wipe out the
  // chosen branch.
  std::string text(s.len, ' ');
  std::memcpy(text.data(), branch, n);
  PushText(ev, s, text.data(), s.len);
}

// Here both branches have the same type, so s.len fits either one.
void IifValue(E4Eval& ev, const E4STEP& s) {
  bool chosen = Bool(ev, s, 0) != 0;
  PushText(ev, s, ev.Param(s, chosen ? 1 : 2), s.len);
}

long DayOf(double year, double month, double day) {
  char text[9];
  // Written as a negated "all in range" so that a NaN, for which each comparison is false, is
  // rejected too. It also bounds the numbers so that exactly eight digits are printed; whether the
  // day exists in that month is left to date4dayOrNone.
  if (!(year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31)) return 0;
  std::snprintf(text, sizeof text, "%04d%02d%02d", static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day));
  return date4dayOrNone(text);
}

void Datetime(E4Eval& ev, const E4STEP& s) {
  char value[8];
  // Decision: an impossible date gives the blank date-time.
  int32_t day = static_cast<int32_t>(DayOf(Num(ev, s, 0), Num(ev, s, 1), Num(ev, s, 2)));
  Put<int32_t>(value, day);
  // With no date the time is dropped as well, so all blank date-times are equal in
  // CompareDateTime. The time itself comes from i1, not from the stack.
  Put<int32_t>(value + 4, day == 0 ? 0 : s.i1);
  PushText(ev, s, value, 8);
}

// Takes at most 8 bytes and fills a shorter text up with blanks, so bytes behind the parameter are
// never read as part of the date.
void Stod(E4Eval& ev, const E4STEP& s) {
  char text[8];
  std::memset(text, ' ', 8);
  std::memcpy(text, ev.Param(s, 0), s.i3 < 8 ? s.i3 : 8);
  PushNum(ev, s, static_cast<double>(date4dayOrNone(text)));
}

void Ctod(E4Eval& ev, const E4STEP& s) {
  // The parameter has a length but no terminating zero; the string copy supplies the one that
  // c_str() needs.
  std::string text(ev.Param(s, 0), s.i3);
  char date[8];
  long day = 0;
  // A text that does not fit the picture gives day 0, the blank date, and no error.
  if (date4init(date, text.c_str(), ev.constants + s.i1) >= 0) day = date4dayOrNone(date);
  PushNum(ev, s, static_cast<double>(day));
}

// The current day is read at each evaluation, so the value changes with the calendar.
void Date(E4Eval& ev, const E4STEP& s) {
  char text[8];
  date4today(text);
  PushNum(ev, s, static_cast<double>(date4dayOrNone(text)));
}

// Part of a date: 0 year, 1 month, 2 day.
template <int part>
double DatePart(const char* text) {
  if (date4dayOrNone(text) == 0) return 0;
  // Positions within a YYYYMMDD text: for "20240305", part 1 takes 2 bytes from offset 4, "03",
  // and gives 3. A blank date has already returned 0 above.
  static constexpr int kPos[] = {0, 4, 6}, kLen[] = {4, 2, 2};
  return c4atod(text + kPos[part], kLen[part]);
}

template <int part>
void DatePartText(E4Eval& ev, const E4STEP& s) {
  PushNum(ev, s, DatePart<part>(ev.Param(s, 0)));
}

// Turns the day number back into date text so that DatePart can serve both date forms.
template <int part>
void DatePartDay(E4Eval& ev, const E4STEP& s) {
  char text[8];
  date4assign(text, static_cast<long>(e4whole(Num(ev, s, 0))));
  PushNum(ev, s, DatePart<part>(text));
}

void Deleted(E4Eval& ev, const E4STEP& s) { PushBool(ev, s, Record(s)[0] == '*'); }
// Asks the step's own source, so with an alias the count is that of the other table.
void RecCount(E4Eval& ev, const E4STEP& s) { PushNum(ev, s, static_cast<double>(s.source->RecCount())); }
void RecNo(E4Eval& ev, const E4STEP& s) { PushNum(ev, s, static_cast<double>(s.source->RecNo())); }
void Val(E4Eval& ev, const E4STEP& s) { PushNum(ev, s, c4atod(ev.Param(s, 0), s.i3)); }

// Stores the low byte first whatever the machine's byte order: 258 gives 02 01 00 00.
void L2bin(E4Eval& ev, const E4STEP& s) {
  char bytes[4];
  uint32_t value = static_cast<uint32_t>(e4whole(Num(ev, s, 0)));
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  PushText(ev, s, bytes, 4);
}

template <char type>
void Ascend(E4Eval& ev, const E4STEP& s) {
  char out[512];
  std::string big;
  char* buffer = out;
  if (s.len > static_cast<int>(sizeof out)) {
    big.resize(s.len);
    buffer = big.data();
  }
  key4ascend(type, ev.Param(s, 0), s.i3, buffer);
  PushText(ev, s, buffer, s.len);
}

// Complementing each byte reverses the bytewise order: 01 sorts before 02, but FE, its complement,
// sorts after FD. Ascend has already pushed the result's address, so changing the bytes in place
// is enough.
template <char type>
void Descend(E4Eval& ev, const E4STEP& s) {
  Ascend<type>(ev, s);
  char* out = ev.Result(s);
  for (int i = 0; i < s.len; ++i) out[i] = static_cast<char>(~out[i]);
}

// Rows that the parser only reaches by type carry no name.
#define ROW(routine, name, id, priority, type, count, p1, p2, p3) \
  {routine, name, id, sizeof(name) - 1, priority, type, count, {p1, p2, p3}}
// With a null name and name length 0, such a row cannot be found by a name in the expression text,
// only by its number.
#define TYPED(routine, id, type, count, p1) {routine, nullptr, id, 0, 0, type, count, {p1, 0, 0}}

}  // namespace

// Ids: field reads and constants take their row number; operators and
// functions share an id among their overloads.
const E4FUNCTIONS e4functions[kE4Rows + 1] = {
    /*   0 */ TYPED(FieldPtr, 0, 'C', 0, 0),
    /*   1 */ TYPED(FieldPtr, 1, 'W', 0, 0),
    /*   2 */ TYPED(FieldCopy, 2, 'O', 0, 0),
    /*   3 */ TYPED(FieldCopy, 3, 'C', 0, 0),
    /*   4 */ TYPED(FieldCopy, 4, 'W', 0, 0),
    /*   5 */ TYPED(FieldLogical, 5, 'L', 0, 0),
    /*   6 */ TYPED(FieldDateToDay, 6, 'd', 0, 0),
    /*   7 */ TYPED(FieldPtr, 7, 'D', 0, 0),
    /*   8 */ TYPED(FieldNumToDouble, 8, 'n', 0, 0),
    /*   9 */ TYPED(FieldPtr, 9, 'N', 0, 0),
    /*  10 */ TYPED(FieldPtr, 10, 'Y', 0, 0),
    /*  11 */ TYPED(FieldPtr, 11, 'n', 0, 0),
    /*  12 */ TYPED(FieldPtr, 12, 'I', 0, 0),
    /*  13 */ TYPED(FieldPtr, 13, 'P', 0, 0),
    /*  14 */ TYPED(FieldShort, 14, 'Q', 0, 0),
    /*  15 */ TYPED(FieldUShort, 15, 'R', 0, 0),
    /*  16 */ TYPED(FieldPtr, 16, 'T', 0, 0),
    /*  17 */ TYPED(FieldIntToDouble, 17, 'n', 0, 0),
    /*  18 */ TYPED(FieldCurrencyToDouble, 18, 'n', 0, 0),
    /*  19 */ TYPED(FieldPtr, 19, '1', 0, 0),
    /*  20 */ TYPED(FieldPtr, 20, '2', 0, 0),
    /*  21 */ TYPED(FieldPtr, 21, '3', 0, 0),
    /*  22 */ TYPED(FieldPtr, 22, '4', 0, 0),
    /*  23 */ TYPED(FieldMemo, 23, 'C', 0, 0),
    /*  24 */ TYPED(ConstNum, 24, 'n', 0, 0),
    /*  25 */ TYPED(ConstStr, 25, 'C', 0, 0),
    /*  26 */ ROW(True, ".TRUE.", 26, 0, 'L', 0, 0, 0, 0),
    /*  27 */ ROW(True, ".T.", 26, 0, 'L', 0, 0, 0, 0),
    /*  28 */ ROW(False, ".FALSE.", 28, 0, 'L', 0, 0, 0, 0),
    /*  29 */ ROW(False, ".F.", 28, 0, 'L', 0, 0, 0, 0),
    /*  30 */ ROW(Not, ".NOT.", 30, 5, 'L', 1, 'L', 0, 0),
    /*  31 */ ROW(Not, "!", 30, 5, 'L', 1, 'L', 0, 0),
    /*  32 */ ROW(Or, ".OR.", 32, 3, 'L', -1, 'L', 0, 0),
    /*  33 */ ROW(And, ".AND.", 33, 4, 'L', -1, 'L', 0, 0),
    /*  34 */ ROW(ConcatAdjacent, "+", 34, 7, 'C', 2, 'C', 'C', 0),
    /*  35 */ ROW(ConcatAdjacent, "+", 34, 7, 'W', 2, 'W', 'W', 0),
    /*  36 */ ROW(ConcatCopy, "+", 34, 7, 'O', 2, 'O', 'O', 0),
    /*  37 */ ROW(ConcatTrim, "+", 34, 7, 'C', 2, 'C', 'C', 0),
    /*  38 */ ROW(AddNum, "+", 34, 7, 'n', 2, 'n', 'n', 0),
    /*  39 */ ROW(AddNumDate, "+", 34, 7, 'd', 2, 'n', 'd', 0),
    /*  40 */ ROW(AddDateNum, "+", 34, 7, 'd', 2, 'd', 'n', 0),
    /*  41 */ ROW(MinusText, "-", 41, 7, 'C', 2, 'C', 'C', 0),
    /*  42 */ ROW(SubNum, "-", 41, 7, 'n', 2, 'n', 'n', 0),
    /*  43 */ ROW(SubDateDate, "-", 41, 7, 'n', 2, 'd', 'd', 0),
    /*  44 */ ROW(SubDateNum, "-", 41, 7, 'd', 2, 'd', 'n', 0),
    /*  45 */ ROW(CmpText<Op::kNe>, "#", 45, 6, 'L', 2, 'C', 'C', 0),
    /*  46 */ ROW(CmpText<Op::kNe>, "<>", 45, 6, 'L', 2, 'C', 'C', 0),
    /*  47 */ ROW(E4CMP(Op::kNe, double), "<>", 45, 6, 'L', 2, 'n', 'n', 0),
    /*  48 */ ROW(E4CMP(Op::kNe, double), "<>", 45, 6, 'L', 2, 'd', 'd', 0),
    /*  49 */ ROW(E4CMP(Op::kNe, int32_t), "<>", 45, 6, 'L', 2, 'L', 'L', 0),
    /*  50 */ ROW(E4CMP(Op::kNe, int64_t), "<>", 45, 6, 'L', 2, 'Y', 'Y', 0),
    /*  51 */ ROW(E4CMPT(Op::kNe), "<>", 45, 6, 'L', 2, 'T', 'T', 0),
    /*  52 */ ROW(CmpText<Op::kGe>, ">=", 52, 6, 'L', 2, 'C', 'C', 0),
    /*  53 */ ROW(CmpText<Op::kGe>, "=>", 52, 6, 'L', 2, 'C', 'C', 0),
    /*  54 */ ROW(E4CMP(Op::kGe, double), ">=", 52, 6, 'L', 2, 'n', 'n', 0),
    /*  55 */ ROW(E4CMP(Op::kGe, double), ">=", 52, 6, 'L', 2, 'd', 'd', 0),
    /*  56 */ ROW(E4CMP(Op::kGe, int64_t), ">=", 52, 6, 'L', 2, 'Y', 'Y', 0),
    /*  57 */ ROW(E4CMPT(Op::kGe), ">=", 52, 6, 'L', 2, 'T', 'T', 0),
    /*  58 */ ROW(CmpText<Op::kLe>, "<=", 58, 6, 'L', 2, 'C', 'C', 0),
    /*  59 */ ROW(CmpText<Op::kLe>, "=<", 58, 6, 'L', 2, 'C', 'C', 0),
    /*  60 */ ROW(E4CMP(Op::kLe, double), "<=", 58, 6, 'L', 2, 'n', 'n', 0),
    /*  61 */ ROW(E4CMP(Op::kLe, double), "<=", 58, 6, 'L', 2, 'd', 'd', 0),
    /*  62 */ ROW(E4CMP(Op::kLe, int64_t), "<=", 58, 6, 'L', 2, 'Y', 'Y', 0),
    /*  63 */ ROW(E4CMPT(Op::kLe), "<=", 58, 6, 'L', 2, 'T', 'T', 0),
    /*  64 */ ROW(CmpText<Op::kEq>, "=", 64, 6, 'L', 2, 'C', 'C', 0),
    /*  65 */ ROW(E4CMP(Op::kEq, int32_t), "=", 64, 6, 'L', 2, 'L', 'L', 0),
    /*  66 */ ROW(E4CMP(Op::kEq, double), "=", 64, 6, 'L', 2, 'n', 'n', 0),
    /*  67 */ ROW(E4CMP(Op::kEq, double), "=", 64, 6, 'L', 2, 'd', 'd', 0),
    /*  68 */ ROW(E4CMP(Op::kEq, int64_t), "=", 64, 6, 'L', 2, 'Y', 'Y', 0),
    /*  69 */ ROW(E4CMPT(Op::kEq), "=", 64, 6, 'L', 2, 'T', 'T', 0),
    /*  70 */ ROW(CmpText<Op::kGt>, ">", 70, 6, 'L', 2, 'C', 'C', 0),
    /*  71 */ ROW(E4CMP(Op::kGt, double), ">", 70, 6, 'L', 2, 'n', 'n', 0),
    /*  72 */ ROW(E4CMP(Op::kGt, double), ">", 70, 6, 'L', 2, 'd', 'd', 0),
    /*  73 */ ROW(E4CMP(Op::kGt, int64_t), ">", 70, 6, 'L', 2, 'Y', 'Y', 0),
    /*  74 */ ROW(E4CMPT(Op::kGt), ">", 70, 6, 'L', 2, 'T', 'T', 0),
    /*  75 */ ROW(CmpText<Op::kLt>, "<", 75, 6, 'L', 2, 'C', 'C', 0),
    /*  76 */ ROW(E4CMP(Op::kLt, double), "<", 75, 6, 'L', 2, 'n', 'n', 0),
    /*  77 */ ROW(E4CMP(Op::kLt, double), "<", 75, 6, 'L', 2, 'd', 'd', 0),
    /*  78 */ ROW(E4CMP(Op::kLt, int64_t), "<", 75, 6, 'L', 2, 'Y', 'Y', 0),
    /*  79 */ ROW(E4CMPT(Op::kLt), "<", 75, 6, 'L', 2, 'T', 'T', 0),
    /*  80 */ ROW(PowNum, "^", 80, 9, 'n', 2, 'n', 'n', 0),
    /*  81 */ ROW(PowNum, "**", 80, 9, 'n', 2, 'n', 'n', 0),
    /*  82 */ ROW(MulNum, "*", 82, 8, 'n', 2, 'n', 'n', 0),
    /*  83 */ ROW(DivNum, "/", 83, 8, 'n', 2, 'n', 'n', 0),
    /*  84 */ ROW(Contains, "$", 84, 6, 'L', 2, 'C', 'C', 0),
    /*  85 */ ROW(Chr, "CHR", 85, 0, 'C', 1, 'n', 0, 0),
    /*  86 */ ROW(Del, "DEL", 86, 0, 'C', 0, 0, 0, 0),
    /*  87 */ ROW(StrNum, "STR", 87, 0, 'C', 1, 'n', 0, 0),
    /*  88 */ ROW(StrWide, "STR", 87, 0, 'C', 1, 'W', 0, 0),
    /*  89 */ ROW(StrZero, "STRZERO", 89, 0, 'C', 1, 'n', 0, 0),
    /*  90 */ ROW(Substr, "SUBSTR", 90, 0, 'C', 1, 'C', 0, 0),
    /*  91 */ ROW(Time, "TIME", 91, 0, 'C', 0, 0, 0, 0),
    /*  92 */ ROW(Upper, "UPPER", 92, 0, 'C', 1, 'C', 0, 0),
    /*  93 */ ROW(DtosText, "DTOS", 93, 0, 'C', 1, 'D', 0, 0),
    /*  94 */ ROW(DtosDay, "DTOS", 93, 0, 'C', 1, 'd', 0, 0),
    /*  95 */ ROW(DtocText, "DTOC", 95, 0, 'C', 1, 'D', 0, 0),
    /*  96 */ ROW(DtocDay, "DTOC", 95, 0, 'C', 1, 'd', 0, 0),
    /*  97 */ ROW(Trim, "TRIM", 97, 0, 'C', 1, 'C', 0, 0),
    /*  98 */ ROW(Ltrim, "LTRIM", 98, 0, 'C', 1, 'C', 0, 0),
    /*  99 */ ROW(Alltrim, "ALLTRIM", 99, 0, 'C', 1, 'C', 0, 0),
    /* 100 */ ROW(Substr, "LEFT", 100, 0, 'C', 1, 'C', 0, 0),
    /* 101 */ ROW(Substr, "RIGHT", 101, 0, 'C', 1, 'C', 0, 0),
    /* 102 */ ROW(Padl, "PADL", 102, 0, 'C', 1, 'C', 0, 0),
    /* 103 */ ROW(Padr, "PADR", 103, 0, 'C', 1, 'C', 0, 0),
    /* 104 */ ROW(IifText, "IIF", 104, 0, 'C', 3, 'L', 'C', 'C'),
    /* 105 */ ROW(IifValue, "IIF", 104, 0, 'n', 3, 'L', 'n', 'n'),
    /* 106 */ ROW(IifValue, "IIF", 104, 0, 'd', 3, 'L', 'd', 'd'),
    /* 107 */ ROW(IifValue, "IIF", 104, 0, 'L', 3, 'L', 'L', 'L'),
    /* 108 */ ROW(Datetime, "DATETIME", 108, 0, 'T', 3, 'n', 'n', 'n'),
    /* 109 */ ROW(Stod, "STOD", 109, 0, 'd', 1, 'C', 0, 0),
    /* 110 */ ROW(Ctod, "CTOD", 110, 0, 'd', 1, 'C', 0, 0),
    /* 111 */ ROW(Date, "DATE", 111, 0, 'd', 0, 0, 0, 0),
    /* 112 */ ROW(DatePartText<2>, "DAY", 112, 0, 'n', 1, 'D', 0, 0),
    /* 113 */ ROW(DatePartDay<2>, "DAY", 112, 0, 'n', 1, 'd', 0, 0),
    /* 114 */ ROW(DatePartText<1>, "MONTH", 114, 0, 'n', 1, 'D', 0, 0),
    /* 115 */ ROW(DatePartDay<1>, "MONTH", 114, 0, 'n', 1, 'd', 0, 0),
    /* 116 */ ROW(DatePartText<0>, "YEAR", 116, 0, 'n', 1, 'D', 0, 0),
    /* 117 */ ROW(DatePartDay<0>, "YEAR", 116, 0, 'n', 1, 'd', 0, 0),
    /* 118 */ ROW(Deleted, "DELETED", 118, 0, 'L', 0, 0, 0, 0),
    /* 119 */ ROW(RecCount, "RECCOUNT", 119, 0, 'n', 0, 0, 0, 0),
    /* 120 */ ROW(RecNo, "RECNO", 120, 0, 'n', 0, 0, 0, 0),
    /* 121 */ ROW(Val, "VAL", 121, 0, 'n', 1, 'C', 0, 0),
    /* 122 */ ROW(L2bin, "L2BIN", 122, 0, 'C', 1, 'n', 0, 0),
    // Decision: named calculations are not kept by the context, so the
    // calculation rows are never reached; their names stay unmatched.
    /* 123 */ TYPED(nullptr, 123, 'C', 0, 0),
    /* 124 */ TYPED(nullptr, 124, 'n', 0, 0),
    /* 125 */ TYPED(nullptr, 125, 'n', 0, 0),
    /* 126 */ ROW(Descend<'C'>, "DESCEND", 126, 0, 'C', 1, 'C', 0, 0),
    /* 127 */ ROW(Descend<'N'>, "DESCEND", 126, 0, 'C', 1, 'N', 0, 0),
    /* 128 */ ROW(Descend<'d'>, "DESCEND", 126, 0, 'C', 1, 'd', 0, 0),
    /* 129 */ ROW(Descend<'L'>, "DESCEND", 126, 0, 'C', 1, 'L', 0, 0),
    /* 130 */ ROW(Descend<'T'>, "DESCEND", 126, 0, 'C', 1, 'T', 0, 0),
    /* 131 */ ROW(Descend<'I'>, "DESCEND", 126, 0, 'C', 1, 'I', 0, 0),
    /* 132 */ ROW(Descend<'Y'>, "DESCEND", 126, 0, 'C', 1, 'Y', 0, 0),
    /* 133 */ ROW(Descend<'W'>, "DESCEND", 126, 0, 'C', 1, 'W', 0, 0),
    /* 134 */ ROW(Descend<'O'>, "DESCEND", 126, 0, 'C', 1, 'O', 0, 0),
    /* 135 */ ROW(Descend<'n'>, "DESCEND", 126, 0, 'C', 1, 'n', 0, 0),
    /* 136 */ ROW(Descend<'1'>, "DESCEND", 126, 0, 'C', 1, '1', 0, 0),
    /* 137 */ ROW(Descend<'P'>, "DESCEND", 126, 0, 'C', 1, 'P', 0, 0),
    /* 138 */ ROW(Descend<'R'>, "DESCEND", 126, 0, 'C', 1, 'R', 0, 0),
    /* 139 */ ROW(Descend<'Q'>, "DESCEND", 126, 0, 'C', 1, 'Q', 0, 0),
    /* 140 */ ROW(Descend<'2'>, "DESCEND", 126, 0, 'C', 1, '2', 0, 0),
    /* 141 */ ROW(Descend<'3'>, "DESCEND", 126, 0, 'C', 1, '3', 0, 0),
    /* 142 */ ROW(Descend<'4'>, "DESCEND", 126, 0, 'C', 1, '4', 0, 0),
    /* 143 */ ROW(Ascend<'C'>, "ASCEND", 143, 0, 'C', 1, 'C', 0, 0),
    /* 144 */ ROW(Ascend<'W'>, "ASCEND", 143, 0, 'C', 1, 'W', 0, 0),
    /* 145 */ ROW(Ascend<'O'>, "ASCEND", 143, 0, 'C', 1, 'O', 0, 0),
    /* 146 */ ROW(Ascend<'N'>, "ASCEND", 143, 0, 'C', 1, 'N', 0, 0),
    /* 147 */ ROW(Ascend<'D'>, "ASCEND", 143, 0, 'C', 1, 'D', 0, 0),
    /* 148 */ ROW(Ascend<'d'>, "ASCEND", 143, 0, 'C', 1, 'd', 0, 0),
    /* 149 */ ROW(Ascend<'L'>, "ASCEND", 143, 0, 'C', 1, 'L', 0, 0),
    /* 150 */ ROW(Ascend<'I'>, "ASCEND", 143, 0, 'C', 1, 'I', 0, 0),
    /* 151 */ ROW(Ascend<'T'>, "ASCEND", 143, 0, 'C', 1, 'T', 0, 0),
    /* 152 */ ROW(Ascend<'Y'>, "ASCEND", 143, 0, 'C', 1, 'Y', 0, 0),
    /* 153 */ ROW(Ascend<'n'>, "ASCEND", 143, 0, 'C', 1, 'n', 0, 0),
    /* 154 */ ROW(Ascend<'P'>, "ASCEND", 143, 0, 'C', 1, 'P', 0, 0),
    /* 155 */ ROW(Ascend<'R'>, "ASCEND", 143, 0, 'C', 1, 'R', 0, 0),
    /* 156 */ ROW(Ascend<'Q'>, "ASCEND", 143, 0, 'C', 1, 'Q', 0, 0),
    /* 157 */ ROW(Ascend<'1'>, "ASCEND", 143, 0, 'C', 1, '1', 0, 0),
    /* 158 */ ROW(Ascend<'2'>, "ASCEND", 143, 0, 'C', 1, '2', 0, 0),
    /* 159 */ ROW(Ascend<'3'>, "ASCEND", 143, 0, 'C', 1, '3', 0, 0),
    /* 160 */ ROW(Ascend<'4'>, "ASCEND", 143, 0, 'C', 1, '4', 0, 0),
    /* end */ {nullptr, nullptr, -1, 0, 0, 0, 0, {0, 0, 0}},
};

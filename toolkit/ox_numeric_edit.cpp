// toolkit/ox_numeric_edit.cpp - the numeric edit.
#include "toolkit/ox_numeric_edit.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

#include "platform/launch.h"
#include "platform/string_resources.h"

namespace toolkit {

NumberLocale ReadUserNumberLocale() {
  platform::UserNumberFormat format = platform::ReadUserNumberFormat();
  NumberLocale locale;
  // Decision: a separator of more than one byte (a UTF-8 blank, say) has
  // no place in a one-character setting: a decimal one reads as '.', a
  // group one as a blank.
  locale.decimalSeparator = format.decimalSeparator.size() == 1 ? format.decimalSeparator[0] : '.';
  locale.groupSeparator = format.groupSeparator.empty() ? 0
                          : format.groupSeparator.size() == 1 ? format.groupSeparator[0]
                                                              : ' ';
  int first = format.grouping.empty() ? 0 : static_cast<unsigned char>(format.grouping[0]);
  // In the C library's grouping string a byte of CHAR_MAX means no further grouping; as the first
  // byte it turns grouping off, which length 0 stands for here.
  locale.groupLength = (first == CHAR_MAX || first == 255) ? 0 : first;
  // Decision: the C library's numbers have no leading-zero, decimals or
  // negative-pattern settings: a leading zero, two decimals and "-1.1", the
  // form its own printing gives.
  locale.leadingZero = 1;
  locale.decimals = 2;
  locale.negativeFormat = "-1.1";
  return locale;
}

// Until another colour is set, negative numbers look like positive ones.
COXNumericEdit::COXNumericEdit() : m_negativeColor(m_textColor) {}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The casts are needed because tolower is undefined for a negative char other than EOF.
bool SameSeparator(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

const char* kNegativePatterns[] = {"(1.1)", "-1.1", "- 1.1", "1.1-", "1.1 -"};

}  // namespace

// A setting follows the system only while it still equals the copy taken from the last locale
// read; one that was changed by hand stays. With 3 decimals in use, a copy of 2 and a fresh 4, the
// edit keeps 3 and the copy becomes 4. The comparison is made before the copy is overwritten.
bool COXNumericEdit::UpdateLocaleSettings() {
  NumberLocale fresh = m_localeSource ? m_localeSource() : ReadUserNumberLocale();
  auto follow = [](auto& inUse, auto& copy, const auto& value, bool same) {
    if (same) inUse = value;
    copy = value;
  };
  follow(m_decimalSeparator, m_locale.decimalSeparator, fresh.decimalSeparator,
         SameSeparator(m_decimalSeparator, m_locale.decimalSeparator));
  follow(m_groupSeparator, m_locale.groupSeparator, fresh.groupSeparator,
         SameSeparator(m_groupSeparator, m_locale.groupSeparator));
  follow(m_leadingZero, m_locale.leadingZero, fresh.leadingZero, m_leadingZero == m_locale.leadingZero);
  follow(m_groupLength, m_locale.groupLength, fresh.groupLength, m_groupLength == m_locale.groupLength);
  follow(m_decimals, m_locale.decimals, fresh.decimals, m_decimals == m_locale.decimals);
  // A negative format outside the table leaves both the format in use and its copy as they were.
  bool known = false;
  for (const char* pattern : kNegativePatterns) known = known || fresh.negativeFormat == pattern;
  if (known)
    follow(m_negativeFormat, m_locale.negativeFormat, fresh.negativeFormat, m_negativeFormat == m_locale.negativeFormat);
  return true;
}

// The result keeps the edit's own decimal separator and has no literals, since prefix and suffix
// are stored apart from m_input.
std::string COXNumericEdit::GetInputData() const {
  if (m_groupLength <= 0 || m_groupSeparator == 0) return m_input;
  std::string out;
  for (char c : m_input)
    if (c != m_groupSeparator) out += c;
  return out;
}

bool COXNumericEdit::SetPositiveFormat(const std::string& format) {
  if (format.find("1.1") == std::string::npos) return false;
  m_positiveFormat = format;
  ApplyFormat(m_negative);
  return true;
}

bool COXNumericEdit::SetNegativeFormat(const std::string& format) {
  if (format.find("1.1") == std::string::npos) return false;
  m_negativeFormat = format;
  ApplyFormat(m_negative);
  return true;
}

// The mask's '#' marks where the signed number goes and the pattern's "1.1" where its digits go.
// Mask "$#" with pattern "(1.1)" gives prefix "$(" and suffix ")". A mask without '#' adds
// nothing. The result is the change in prefix length, by which a caret position has to move.
int COXNumericEdit::ApplyFormat(bool negative) {
  m_negative = negative;
  int oldPrefix = PrefixLength();
  size_t mark = m_mask.find('#');
  std::string maskBefore = mark == std::string::npos ? "" : m_mask.substr(0, mark);
  std::string maskAfter = mark == std::string::npos ? "" : m_mask.substr(mark + 1);
  const std::string& pattern = negative ? m_negativeFormat : m_positiveFormat;
  size_t number = pattern.find("1.1");
  std::string patternBefore = number == std::string::npos ? "" : pattern.substr(0, number);
  std::string patternAfter = number == std::string::npos ? "" : pattern.substr(number + 3);
  m_prefix = maskBefore + patternBefore;
  m_suffix = patternAfter + maskAfter;
  Update(-1);
  if ((m_value < 0) != negative) m_value = -m_value;
  return PrefixLength() - oldPrefix;
}

bool COXNumericEdit::SetValue(double value) {
  m_value = value;
  m_negative = value < 0;
  std::string text;
  if (std::isfinite(value)) {
    // Fixed-point digits with the number of decimals, as fcvt gives them.
    char buffer[400];
    int n = std::snprintf(buffer, sizeof buffer, "%.*f", m_decimals, std::fabs(value));
    std::string fixed(buffer, n > 0 ? size_t(n) : 0);
    size_t point = fixed.find('.');
    std::string whole = fixed.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : fixed.substr(point + 1);
    // With nothing but zeros, find_first_not_of gives npos, so min limits the erase to the whole
    // string and the next line puts one zero back.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.empty()) whole = "0";
    text = whole + m_decimalSeparator + fraction;
    if (value < 0) text = "-" + text;
  }
  EmptyData(true);
  SetInputData(text, 0);
  ApplyFormat(m_negative);
  return true;
}

// Rebuilds the text from whatever was typed or set: strip, trim, pad, group, then sign and value.
// The order matters, as trimming and padding count characters and so must run before group
// separators go in. Decimals are cut, not rounded: "1.239" with two decimals becomes "1.23".
int COXNumericEdit::ValidateInput() {
  const std::string original = m_input;
  const int entryLength = int(m_input.size());
  // 1. Digits and the last decimal separator stay; a leading '-' flips.
  std::string kept;
  bool separatorKept = false;
  bool minusRemoved = false;
  // Going from the end makes the last decimal separator the one that stays: "1.2.3" becomes
  // "12.3". Old group separators are dropped here too and are put back in step 7.
  for (int i = int(m_input.size()) - 1; i >= 0; --i) {
    char c = m_input[size_t(i)];
    if (IsDigit(c)) {
      kept.insert(kept.begin(), c);
    } else if (c == m_decimalSeparator && !separatorKept) {
      kept.insert(kept.begin(), c);
      separatorKept = true;
    } else if (c == '-' && i == 0) {
      minusRemoved = true;
    }
  }
  std::string s = kept;
  // 2.-3. Leading zeros of the whole part go, down to one digit.
  auto before = [&] {
    size_t sep = s.find(m_decimalSeparator);
    return int(sep == std::string::npos ? s.size() : sep);
  };
  while (!s.empty() && s[0] == '0' && before() > 1) s.erase(0, 1);
  // 4. Decimals beyond the setting.
  size_t sep = s.find(m_decimalSeparator);
  if (sep != std::string::npos) {
    int after = int(s.size() - sep - 1);
    if (after > m_decimals) s.erase(s.size() - size_t(after - m_decimals));
  }
  // 5. The maximum number of digits of the whole part.
  if (m_maxDigits != -1 && !s.empty() && s[0] != '0' && before() > m_maxDigits)
    s.erase(0, size_t(before() - m_maxDigits));
  // 6. The separator and the decimals, and the leading zero.
  sep = s.find(m_decimalSeparator);
  if (m_decimals == 0) {
    if (sep != std::string::npos) s.erase(sep, 1);
    if (s.empty() && m_leadingZero) s = "0";
  } else {
    // Short input is filled up to the full form: "5" becomes "5.00" with two decimals, and ".5"
    // becomes "0.50", or ".50" without the leading zero.
    if (sep == std::string::npos) s += m_decimalSeparator;
    sep = s.find(m_decimalSeparator);
    while (int(s.size() - sep - 1) < m_decimals) s += '0';
    if (sep == 0 && m_leadingZero) s.insert(s.begin(), '0');
    else if (sep == 1 && s[0] == '0' && !m_leadingZero) s.erase(0, 1);
  }
  // 7. Group separators behind every group of digits of the whole part.
  if (m_groupLength > 0 && m_groupSeparator != 0) {
    // Working from the right keeps the smaller positions valid after each insertion. For "1234567"
    // in threes p is 4, then 1, giving "1,234,567"; p > 0 prevents a separator in front.
    int end = before();
    for (int p = end - m_groupLength; p > 0; p -= m_groupLength) s.insert(size_t(p), 1, m_groupSeparator);
  }
  m_input = s;
  // 8. The sign and the literals.
  ApplyFormat(minusRemoved ? true : m_negative);
  if (m_input != original) Update(-1);
  // 9. The value. The separator becomes '.' whatever the grouping, and the
  // conversion does not depend on the process's locale.
  std::string plain = GetInputData();
  for (char& c : plain)
    if (c == m_decimalSeparator) c = '.';
  // Stays 0 when the text is empty, because from_chars then converts nothing and leaves it alone.
  double value = 0;
  std::from_chars(plain.data(), plain.data() + plain.size(), value);
  m_value = m_negative ? -value : value;
  // Covers the input only; a change of prefix length is not part of it.
  return int(m_input.size()) - entryLength;
}

void COXNumericEdit::ClearAll() {
  COXEdit::ClearAll();
  m_value = 0;
  m_negative = false;
}

// Positions count from the start of the prefix, so the index is valid only after the base class
// has accepted the position.
bool COXNumericEdit::IsInputPosition(int position) const {
  if (!COXEdit::IsInputPosition(position)) return false;
  char c = m_input[size_t(position - PrefixLength())];
  return c != m_decimalSeparator && !(m_groupSeparator != 0 && c == m_groupSeparator);
}

int COXNumericEdit::DeleteRange(int start, int end) {
  // The separator is no input position, so the range falls in two parts
  // around it by itself.
  int removed = COXEdit::DeleteRange(start, end);
  // Validation fills the gap again: deleting the 5 of "1.25" leaves "1.2", which becomes "1.20".
  if (removed > 0) {
    Validate();
    Update(-1);
  }
  return removed;
}

int COXNumericEdit::InsertAt(int position, char ch) { return PutCharacter(position, ch, false); }

int COXNumericEdit::ReplaceAt(int position, char ch) { return PutCharacter(position, ch, true); }

int COXNumericEdit::DigitsBeforeSeparator() const {
  int count = 0;
  for (char c : m_input) {
    if (c == m_decimalSeparator) break;
    if (IsDigit(c)) ++count;
  }
  return count;
}

// Without a separator the count starts at the first character and takes in the whole number.
int COXNumericEdit::DigitsAfterSeparator() const {
  size_t sep = m_input.find(m_decimalSeparator);
  int count = 0;
  for (size_t i = sep == std::string::npos ? 0 : sep + 1; i < m_input.size(); ++i)
    if (IsDigit(m_input[i])) ++count;
  return count;
}

// Handles one typed character for both insert and overtype. It returns the position of the
// character after formatting, or -1 when the character is refused; a minus sign changes only the
// sign and moves the position with the prefix.
int COXNumericEdit::PutCharacter(int position, char ch, bool overtype) {
  if (ch == '-') return position + ApplyFormat(!m_negative) - 1;
  if (ch == '.' && m_dotAsSeparator) ch = m_decimalSeparator;
  if (!IsDigit(ch) && ch != m_decimalSeparator) return -1;
  if (!IsInputPositionOrEnd(position)) position = GetNextInputPosition(position);
  size_t sep = m_input.find(m_decimalSeparator);
  auto finish = [&](int at) {
    int shift = Validate();
    Update(-1);
    return at + shift;
  };
  if (ch == m_decimalSeparator) {
    if (m_decimals == 0) return -1;
    // A second separator is not entered; the position just goes to the existing one.
    if (sep != std::string::npos) return PrefixLength() + int(sep);
    m_input += m_decimalSeparator;
    return finish(PrefixLength() + int(m_input.size()) - 1);
  }
  size_t at = size_t(position - PrefixLength());
  if (at == 0 && !m_input.empty()) {
    // A zero in front would be trimmed again, so inserting it is refused. Overtyping removes the
    // first digit instead: "5.00" becomes "0.00" and the position holds, while "105" becomes "5"
    // and gives -1.
    if (ch == '0') {
      if (!overtype) return -1;
      m_input.erase(0, 1);
      Validate();
      Update(-1);
      bool zeroOrSeparator = !m_input.empty() && (m_input[0] == '0' || m_input[0] == m_decimalSeparator);
      return zeroOrSeparator ? position : -1;
    }
    if (overtype) {
      // With no leading zero the text can start with the separator, which must not be overwritten,
      // so the digit goes in before it.
      if (m_input[0] == m_decimalSeparator) m_input.insert(m_input.begin(), ch);
      else m_input[0] = ch;
      return finish(position);
    }
    // Replacing the lone zero turns "0.00" into "5.00"; inserting before it would give "50.00".
    if (m_input[0] == '0') {
      m_input[0] = ch;
      return finish(position);
    }
  }
  if (overtype) {
    // A separator under the caret is stepped over.
    while (at < m_input.size() && !IsDigit(m_input[at])) ++at;
    if (at < m_input.size()) m_input[at] = ch;
    else m_input += ch;
    return finish(PrefixLength() + int(at));
  }
  if (sep == std::string::npos) {
    if (m_input == "0") {
      m_input = std::string(1, ch);
      return finish(PrefixLength());
    }
  } else if (at > sep) {
    // With the decimals full, a digit replaces the one at the caret: 9 at index 2 of "1.25" gives
    // "1.95". Behind the last decimal it is refused.
    if (DigitsAfterSeparator() >= m_decimals) {
      if (at >= m_input.size()) return -1;
      m_input[at] = ch;
      return finish(position);
    }
    m_input.insert(at, 1, ch);
    return finish(position);
  }
  // A full whole part is overtyped in the same way, but a caret on a separator has no digit to
  // replace and the character is refused.
  if (m_maxDigits != -1 && DigitsBeforeSeparator() >= m_maxDigits) {
    if (at >= m_input.size() || !IsDigit(m_input[at])) return -1;
    m_input[at] = ch;
    return finish(position);
  }
  // Typing 4 at index 3 of "123.00" gives "1234.00" and, grouped in threes, "1,234.00". The text
  // grew by one more character, so the position has to shift from 3 to 4 to stay on the 4.
  m_input.insert(at, 1, ch);
  return finish(position);
}

EditColors COXNumericEdit::CtlColor() const {
  EditColors colors = COXEdit::CtlColor();
  // The colour goes by the sign flag, not the value, so a zero shown with the negative format
  // takes it too.
  if (m_negative) colors.text = m_negativeColor;
  return colors;
}

}  // namespace toolkit

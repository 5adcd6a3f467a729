// toolkit/ox_numeric_edit.h - COXNumericEdit: a mask edit for numbers. It
// keeps a value, shows it with the user's decimal separator, digit
// grouping, decimals and negative pattern, lets digits in only where they
// belong and shows negative values in their own colour.
// Contract: user-interface thread only. The locale's settings come from
// the C library's locale data (LC_NUMERIC) through the locale source, read
// at set-up and on OnSettingChange; a setting the program changed stays.
#pragma once
#include <functional>
#include <string>

#include "toolkit/ox_edit.h"

namespace toolkit {

// The number settings of a locale, as the edit uses them.
struct NumberLocale {
  char decimalSeparator = '.';
  char groupSeparator = ',';  // 0: none
  int groupLength = 3;
  int leadingZero = 1;
  int decimals = 2;
  std::string negativeFormat = "-1.1";
};

// The user's settings: separators and grouping from the C library's locale
// data; the rest has no counterpart there.
NumberLocale ReadUserNumberLocale();

class COXNumericEdit : public COXEdit {
 public:
  COXNumericEdit();

  bool SetValue(double value);
  double GetValue() const { return m_value; }
  bool IsNegative() const { return m_negative; }
  virtual bool SetPositiveFormat(const std::string& format);
  virtual bool SetNegativeFormat(const std::string& format);
  // Stores the flag, rebuilds prefix and suffix from the mask and the
  // pattern; the prefix's change in length.
  virtual int ApplyFormat(bool negative);
  // A character typed at a position: the position it went to, or -1.
  virtual int PutCharacter(int position, char ch, bool overtype);

  void SetDecimalSeparator(char separator) { m_decimalSeparator = separator; }
  void SetGroupSeparator(char separator) { m_groupSeparator = separator; }
  void SetGroupLength(int length) { m_groupLength = length; }
  void SetDecimalDigits(int decimals) { m_decimals = decimals; }
  void SetMaxDigits(int digits) { m_maxDigits = digits; }
  void SetLeadingZero(bool on) { m_leadingZero = on ? 1 : 0; }
  char GetDecimalSeparator() const { return m_decimalSeparator; }
  char GetGroupSeparator() const { return m_groupSeparator; }
  // Where the locale settings come from (tests give their own).
  void SetLocaleSource(std::function<NumberLocale()> source) { m_localeSource = std::move(source); }

  std::string GetInputData() const override;
  bool UpdateLocaleSettings() override;
  int ValidateInput() override;
  void ClearAll() override;
  bool IsInputPosition(int position) const override;
  int DeleteRange(int start, int end) override;
  int InsertAt(int position, char ch) override;
  int ReplaceAt(int position, char ch) override;
  EditColors CtlColor() const override;

  // Digits before and after the decimal separator (all when there is none).
  int DigitsBeforeSeparator() const;
  int DigitsAfterSeparator() const;

  ColorRef m_negativeColor;

 private:
  char m_groupSeparator = ',';
  int m_groupLength = 3;
  char m_decimalSeparator = '.';
  int m_leadingZero = 1;
  int m_decimals = 2;
  int m_maxDigits = -1;
  std::string m_negativeFormat = "-1.1";
  std::string m_positiveFormat = "1.1";
  double m_value = 0;
  bool m_negative = false;
  bool m_dotAsSeparator = true;
  NumberLocale m_locale;  // the locale's values as last read
  std::function<NumberLocale()> m_localeSource;
};

}  // namespace toolkit

// core/common/field_checks.h - the field checks the settings pages and
// dialogs run while their values are saved, and the box-name and address
// checks behind them.
// Contract: a check acts only while the exchange is saving and its enabled
// flag is non-zero; a failing check calls the exchange's Fail (which marks
// the exchange and, when the console has given it a message sink, shows the
// message the caller named) and returns 0; otherwise it returns 1. No state
// is kept between calls.
#pragma once
#include <cstdint>
#include <string>

// What the console supplies to show the message of a refused field. A
// console-less program gives none: the message id stays in the exchange.
class CFieldMessageSink {
 public:
  virtual ~CFieldMessageSink() = default;
  virtual void ShowFieldMessage(int stringId) = 0;
};

// The dialog data exchange as the checks see it.
class CDataExchange {
 public:
  explicit CDataExchange(bool saveAndValidate, CFieldMessageSink* sink = nullptr)
      : m_saveAndValidate(saveAndValidate), m_sink(sink) {}
  bool IsSaveAndValidate() const { return m_saveAndValidate; }
  // Marks the save abandoned; with a message id and a sink, shows it first.
  void Fail(int messageId = 0);
  bool HasFailed() const { return m_failed; }
  // The message id of the first failure (0: none named).
  int GetFailMessage() const { return m_failMessage; }

 private:
  bool m_saveAndValidate;
  CFieldMessageSink* m_sink;  // not owned; may be null
  bool m_failed = false;
  int m_failMessage = 0;
};

// Each check takes the exchange first, the "enabled" flag last and an
// optional message id for the sink.
// Fails when the field, trimmed in place at both ends, is empty.
int DDV_NotEmpty(CDataExchange& dx, std::string& field, int enabled, int messageId = 0);
// Fails when the trimmed field is empty or holds a character other than a
// letter, a digit or "_".
int DDV_Identifier(CDataExchange& dx, std::string& field, int enabled, int messageId = 0);
// Fails when the two values are equal.
int DDV_NotEqualValue(CDataExchange& dx, std::uint32_t first, std::uint32_t second, int enabled, int messageId = 0);
// Fails when the texts differ (exact comparison: a password typed twice).
int DDV_SameText(CDataExchange& dx, const std::string& first, const std::string& second, int enabled,
                 int messageId = 0);
// Fails when the field is empty (not trimmed; host names and dotted
// addresses both pass as they stand).
int DDV_IPAddressOrHost(CDataExchange& dx, const std::string& field, int enabled, int messageId = 0);
// Fail when IsValidBoxName / IsValidMailboxAddress give 0.
int DDV_BoxName(CDataExchange& dx, std::string& field, int enabled, int messageId = 0);
int DDV_MailboxAddress(CDataExchange& dx, std::string& field, int enabled, int messageId = 0);

// Trims the text in place; 1 when it is then non-empty and every character
// is an ASCII letter, a digit or one of "_-.&".
int IsValidBoxName(std::string& text);
// Trims the text in place; 1 for "box@domain" where the box passes
// IsValidBoxName, the domain holds only ASCII letters, digits and "_-&.",
// and a "." stands somewhere before the domain's last character.
int IsValidMailboxAddress(std::string& text);
// 1 when the character occurs at most once in the text.
int CharOccursAtMostOnce(const std::string& text, char c);

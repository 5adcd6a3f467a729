// core/common/field_checks.cpp - field checks and box-name checks.
#include "core/common/field_checks.h"

#include <algorithm>

#include "core/common/text_conversions.h"

namespace {

// Checks field values as a settings page saves them, and refuses those that do not fit. Each DDV
// function hands its test to RunCheck, which decides whether it runs at all and passes a refusal
// on to CDataExchange::Fail. The exchange thus gathers the outcome of several checks, while the
// IsValid functions also work without one. Text checks that trim do so in the caller's own string.
bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Explicit ASCII ranges keep the answer independent of the locale, so a byte such as 0xE9 is
// refused.
bool IsBoxCharacter(char c) { return IsAsciiLetterOrDigit(c) || c == '_' || c == '-' || c == '.' || c == '&'; }

// Runs a check only while saving with the check enabled; a refusal fails the
// exchange.
template <typename Check>
int RunCheck(CDataExchange& dx, int enabled, int messageId, Check passes) {
  // The test is not called here, so a field is not trimmed either while loading or with the check
  // disabled.
  if (!dx.IsSaveAndValidate() || enabled == 0) return 1;
  if (passes()) return 1;
  dx.Fail(messageId);
  return 0;
}

}  // namespace

void CDataExchange::Fail(int messageId) {
  // Must come before m_failed is set, or no id would be kept. A later failure leaves the first id
  // in place, though the sink still shows its message.
  if (!m_failed) m_failMessage = messageId;
  m_failed = true;
  if (messageId != 0 && m_sink != nullptr) m_sink->ShowFieldMessage(messageId);
}

int DDV_NotEmpty(CDataExchange& dx, std::string& field, int enabled, int messageId) {
  return RunCheck(dx, enabled, messageId, [&] {
    TrimText(field);
    return !field.empty();
  });
}

int DDV_Identifier(CDataExchange& dx, std::string& field, int enabled, int messageId) {
  return RunCheck(dx, enabled, messageId, [&] {
    TrimText(field);
    // The empty test is needed because all_of is true for an empty range.
    return !field.empty() &&
           std::all_of(field.begin(), field.end(), [](char c) { return IsAsciiLetterOrDigit(c) || c == '_'; });
  });
}

int DDV_NotEqualValue(CDataExchange& dx, std::uint32_t first, std::uint32_t second, int enabled, int messageId) {
  return RunCheck(dx, enabled, messageId, [&] { return first != second; });
}

int DDV_SameText(CDataExchange& dx, const std::string& first, const std::string& second, int enabled,
                 int messageId) {
  return RunCheck(dx, enabled, messageId, [&] { return first == second; });
}

int DDV_IPAddressOrHost(CDataExchange& dx, const std::string& field, int enabled, int messageId) {
  return RunCheck(dx, enabled, messageId, [&] { return !field.empty(); });
}

int DDV_BoxName(CDataExchange& dx, std::string& field, int enabled, int messageId) {
  return RunCheck(dx, enabled, messageId, [&] { return IsValidBoxName(field) == 1; });
}

int DDV_MailboxAddress(CDataExchange& dx, std::string& field, int enabled, int messageId) {
  return RunCheck(dx, enabled, messageId, [&] { return IsValidMailboxAddress(field) == 1; });
}

int IsValidBoxName(std::string& text) {
  TrimText(text);
  if (text.empty()) return 0;
  return std::all_of(text.begin(), text.end(), IsBoxCharacter) ? 1 : 0;
}

int IsValidMailboxAddress(std::string& text) {
  TrimText(text);
  const std::size_t at = text.find('@');
  if (text.empty() || at == std::string::npos || at + 1 == text.size()) return 0;
  std::string box = text.substr(0, at);
  if (IsValidBoxName(box) == 0) return 0;
  const std::string domain = text.substr(at + 1);
  if (!std::all_of(domain.begin(), domain.end(), IsBoxCharacter)) return 0;
  // For "example." the dot is at 7 and the size is 8, so 7 + 1 < 8 fails; ".c" passes with 0 + 1 <
  // 2.
  const std::size_t dot = domain.find('.');
  return (dot != std::string::npos && dot + 1 < domain.size()) ? 1 : 0;
}

int CharOccursAtMostOnce(const std::string& text, char c) {
  return std::count(text.begin(), text.end(), c) <= 1 ? 1 : 0;
}

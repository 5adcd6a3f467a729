// store/text_internal.h - ASCII case and white-space helpers shared by the
// store's message files (folder-only).
#pragma once
#include <cctype>
#include <string>
#include <utility>

#include "core/common/ascii_case.h"

namespace store_text {

using ::LowerAscii;
inline std::string Lower(std::string text) { return ::LowerAscii(std::move(text)); }
inline std::string Upper(std::string text) { return ::UpperAscii(std::move(text)); }
inline bool EqualNoCase(const std::string& a, const std::string& b) { return ::EqualsNoCase(a, b); }

inline bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The text without white space at both ends.
inline std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The text without white space at its end.
inline std::string TrimmedRight(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsSpace(text[end - 1])) --end;
  return text.substr(0, end);
}

inline void TrimRight(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsSpace(text[end - 1])) --end;
  text.resize(end);
}

}  // namespace store_text

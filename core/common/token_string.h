// core/common/token_string.h - CTokenString, the small heap string every
// deliverable parses command lines, addresses and header fields with, and
// the free text helpers FindNoCase and WildcardMatch.
// Contract: texts are 8-bit, zero-terminated bytes. Setting operations
// return 1, or 0 when memory runs out (the string is then empty); no
// operation throws. Objects are not shared between threads.
#pragma once
#include <cstddef>
#include <memory>

class CTokenString {
 public:
  CTokenString() = default;
  // A copy of the text; empty for null.
  explicit CTokenString(const char* text);
  CTokenString(const CTokenString& other);
  CTokenString& operator=(const CTokenString& other);
  virtual ~CTokenString() = default;

  // True when there is no buffer or the buffer holds "".
  bool IsEmpty() const;
  // The text; a static "" (never null) when empty.
  const char* GetString() const;
  // Replaces the text with a copy; null leaves the string empty and gives 1.
  int Set(const char* text);
  int Set(const CTokenString& other);
  // The first min(count, strlen(text)) characters; null or count < 1 empties
  // the string (no buffer) and gives 1.
  int SetLeft(const char* text, int count);
  // Appends; null gives 0 and changes nothing.
  int Append(const char* text);
  int Append(const CTokenString& other);
  // 1 when equal (caseSensitive non-zero: byte for byte; zero: ignoring
  // ASCII case). Null, or an empty string, never compares equal, not even
  // with "".
  int Compare(const char* text, int caseSensitive) const;
  // Drops leading and trailing white space and turns every inner run of
  // white space into one blank. White space is the C locale's isspace; the
  // byte 0xA0 is text. 1, or 0 when memory runs out.
  int Trim();
  // Drops leading white space only.
  int TrimLeft();

  // Fields are the texts between delimiters, numbered from 0; adjacent
  // delimiters enclose an empty field and a leading or trailing delimiter
  // makes an empty first or last field. An empty string has 0 fields.
  int CountTokens(char delimiter) const;
  // Every entry of the set that equals a character is one hit (a character
  // listed twice counts twice). A null set counts no delimiter.
  int CountTokens(const char* delimiters) const;
  // Field n; empty when the text has fewer fields.
  CTokenString GetToken(int n, char delimiter) const;
  CTokenString GetToken(int n, const char* delimiters) const;

  // The character at the position; 0 when empty or beyond the length.
  char GetAt(int position) const;
  int GetLength() const;
  // Removes field n with the delimiter that closes it (the last field: the
  // text up to its start). 0 and unchanged when the string is empty or has
  // fewer than n delimiters; else 1.
  int RemoveToken(int n, char delimiter);

 private:
  // Replaces the buffer with a copy of count bytes of text (exactly count + 1
  // bytes). 0 (and empty) when memory runs out.
  int Assign(const char* text, std::size_t count);
  CTokenString GetTokenBy(int n, const char* delimiters, std::size_t delimiterCount) const;
  int CountTokensBy(const char* delimiters, std::size_t delimiterCount) const;

  std::unique_ptr<char[]> m_text;  // zero-terminated, or null
  std::size_t m_capacity = 0;      // bytes of m_text
  std::size_t m_length = 0;        // characters before the zero
};

// The first occurrence of pattern in text, comparing ASCII letters without
// case; null when there is none, when the pattern is empty or longer than
// the text, or when either is null. Points into text.
const char* FindNoCase(const char* text, const char* pattern);
// 1 when text matches pattern ('?' one character, '*' any run, every other
// character itself, case-sensitive); else 0. Null arguments give 0.
int WildcardMatch(const char* pattern, const char* text);

// core/common/token_string.cpp - the string class and its text helpers.
#include "core/common/token_string.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "core/common/ascii_case.h"

namespace {

const char kEmptyText[] = "";


// Number of entries of the set equal to c.
int HitsOf(char c, const char* set, std::size_t count) {
  int hits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (set[i] == c) ++hits;
  }
  return hits;
}

}  // namespace

// The result of Set is dropped here, so a copy that runs out of memory shows only as an empty
// string.
CTokenString::CTokenString(const char* text) { Set(text); }

CTokenString::CTokenString(const CTokenString& other) { Set(other); }

CTokenString& CTokenString::operator=(const CTokenString& other) {
  Set(other);
  return *this;
}

bool CTokenString::IsEmpty() const { return !m_text || m_text[0] == '\0'; }

const char* CTokenString::GetString() const { return m_text ? m_text.get() : kEmptyText; }

// The new buffer is filled before the old one is released, so text may point into m_text. Capacity
// counts the terminator and length does not: three characters give capacity 4 and length 3.
int CTokenString::Assign(const char* text, std::size_t count) {
  std::unique_ptr<char[]> fresh(new (std::nothrow) char[count + 1]);
  if (!fresh) {
    m_text.reset();
    m_capacity = m_length = 0;
    return 0;
  }
  if (count > 0) std::memcpy(fresh.get(), text, count);
  fresh[count] = '\0';
  m_text = std::move(fresh);
  m_capacity = count + 1;
  m_length = count;
  return 1;
}

int CTokenString::Set(const char* text) {
  if (text == nullptr) {
    m_text.reset();
    m_capacity = m_length = 0;
    return 1;
  }
  // The text may be our own buffer: copy it before the old buffer goes.
  if (text == m_text.get()) return 1;
  // A pointer further into our own buffer also ends up here, and Assign copies from it before
  // releasing that buffer.
  return Assign(text, std::strlen(text));
}

int CTokenString::Set(const CTokenString& other) {
  if (&other == this) return 1;
  // An empty source arrives as "", so the copy holds a one-byte buffer even when the source has
  // none; IsEmpty treats both states alike.
  return Set(other.GetString());
}

int CTokenString::SetLeft(const char* text, int count) {
  if (text == nullptr || count < 1) {
    m_text.reset();
    m_capacity = m_length = 0;
    return 1;
  }
  // strnlen looks at no more than count bytes, so text needs no terminator within them.
  const std::size_t n = strnlen(text, static_cast<std::size_t>(count));
  // Copy first: text may point into our own buffer.
  std::string copy(text, n);
  return Assign(copy.data(), copy.size());
}

int CTokenString::Append(const char* text) {
  if (text == nullptr) return 0;
  const std::size_t add = std::strlen(text);
  // Assign and the growing path below both leave capacity at length + 1, so there is room here
  // only when text is "".
  if (m_text && m_length + add + 1 <= m_capacity) {
    std::memmove(m_text.get() + m_length, text, add);
    m_length += add;
    m_text[m_length] = '\0';
    return 1;
  }
  std::unique_ptr<char[]> fresh(new (std::nothrow) char[m_length + add + 1]);
  if (!fresh) {
    m_text.reset();
    m_capacity = m_length = 0;
    return 0;
  }
  // Both parts are copied while the old buffer is still alive, so text may lie inside it. m_length
  // stays the offset of the new part until the buffer is swapped.
  if (m_length > 0) std::memcpy(fresh.get(), m_text.get(), m_length);
  if (add > 0) std::memcpy(fresh.get() + m_length, text, add);
  fresh[m_length + add] = '\0';
  m_text = std::move(fresh);
  m_length += add;
  m_capacity = m_length + 1;
  return 1;
}

int CTokenString::Append(const CTokenString& other) {
  // Appending ourselves: take a copy so the source survives reallocation.
  std::string copy(other.GetString());
  return Append(copy.c_str());
}

int CTokenString::Compare(const char* text, int caseSensitive) const {
  // The empty test also guarantees a buffer, so mine below is never null.
  if (text == nullptr || IsEmpty()) return 0;
  const char* mine = m_text.get();
  if (caseSensitive != 0) return std::strcmp(mine, text) == 0 ? 1 : 0;
  for (;; ++mine, ++text) {
    // The terminators are compared too, so a text that is only the beginning of the other fails
    // here, before either pointer passes its end.
    if (LowerAscii(*mine) != LowerAscii(*text)) return 0;
    if (*mine == '\0') return 1;
  }
}

int CTokenString::Trim() {
  if (!m_text) return 1;
  const char* p = m_text.get();
  while (*p != '\0' && IsAsciiSpace(*p)) ++p;
  std::string kept;
  kept.reserve(m_length);
  for (; *p != '\0'; ++p) {
    if (!IsAsciiSpace(*p)) {
      // White space writes a blank only at the last character of its run, and only when text
      // follows. " a \t b " becomes "a b": the leading run was skipped above and the trailing one
      // writes nothing.
      kept.push_back(*p);
    } else if (p[1] != '\0' && !IsAsciiSpace(p[1])) {
      kept.push_back(' ');
    }
  }
  return Assign(kept.data(), kept.size());
}

int CTokenString::TrimLeft() {
  if (!m_text) return 1;
  const char* p = m_text.get();
  while (*p != '\0' && IsAsciiSpace(*p)) ++p;
  std::string kept(p);
  return Assign(kept.data(), kept.size());
}

int CTokenString::CountTokensBy(const char* delimiters, std::size_t delimiterCount) const {
  if (IsEmpty()) return 0;
  int count = 1;
  // There is one field more than there are hits: "a,,b" has two commas and three fields, the
  // middle one empty.
  for (const char* p = m_text.get(); *p != '\0'; ++p) count += HitsOf(*p, delimiters, delimiterCount);
  return count;
}

int CTokenString::CountTokens(char delimiter) const { return CountTokensBy(&delimiter, 1); }

int CTokenString::CountTokens(const char* delimiters) const {
  if (delimiters == nullptr) return IsEmpty() ? 0 : 1;
  return CountTokensBy(delimiters, std::strlen(delimiters));
}

// Walks the hits until n of them have passed, then takes the text up to the next one. For "a,b,c"
// and n = 1, the comma at 1 moves start to 2 and the comma at 3 sets end to 3, giving "b". For n =
// 2 no further hit comes, so end stays at the length and gives "c"; for n = 3 only two hits pass
// and the result is empty.
CTokenString CTokenString::GetTokenBy(int n, const char* delimiters, std::size_t delimiterCount) const {
  CTokenString result;
  if (IsEmpty() || n < 0) return result;
  const char* text = m_text.get();
  std::size_t start = 0;
  std::size_t end = m_length;
  int passed = 0;
  bool stopped = false;
  for (std::size_t i = 0; i < m_length && !stopped; ++i) {
    const int hits = HitsOf(text[i], delimiters, delimiterCount);
    // Each hit counts on its own, as in CountTokensBy, so field numbers and the field count agree
    // for a set that lists a character twice.
    for (int h = 0; h < hits; ++h) {
      if (passed == n) {
        end = i;
        stopped = true;
        break;
      }
      start = i + 1;
      ++passed;
    }
  }
  // A set listing one character twice can leave start past end: the field
  // between the two hits is empty.
  if (passed >= n && start < end) result.Assign(text + start, end - start);
  return result;
}

CTokenString CTokenString::GetToken(int n, char delimiter) const { return GetTokenBy(n, &delimiter, 1); }

CTokenString CTokenString::GetToken(int n, const char* delimiters) const {
  // With a count of 0 nothing is a hit, so field 0 is the whole text and any higher field is
  // empty.
  if (delimiters == nullptr) return GetTokenBy(n, "", 0);
  return GetTokenBy(n, delimiters, std::strlen(delimiters));
}

char CTokenString::GetAt(int position) const {
  // A position equal to the length is let through and reads the terminator, which is also '\0'.
  if (IsEmpty() || position < 0 || static_cast<std::size_t>(position) > m_length) return '\0';
  return m_text[static_cast<std::size_t>(position)];
}

int CTokenString::GetLength() const { return static_cast<int>(m_length); }

int CTokenString::RemoveToken(int n, char delimiter) {
  if (IsEmpty() || n < 0) return 0;
  const std::string text(m_text.get(), m_length);
  std::size_t start = 0;
  for (int passed = 0; passed < n; ++passed) {
    const std::size_t hit = text.find(delimiter, start);
    if (hit == std::string::npos) return 0;
    start = hit + 1;
  }
  const std::size_t close = text.find(delimiter, start);
  // The delimiter before the field stays and the one after it goes: "a,b,c" without field 1 is
  // "a,c". Without field 2, which has no closing delimiter, it is "a,b,".
  std::string rest = text.substr(0, start);
  if (close != std::string::npos) rest += text.substr(close + 1);
  return Assign(rest.data(), rest.size());
}

const char* FindNoCase(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  const std::size_t textLength = std::strlen(text);
  const std::size_t patternLength = std::strlen(pattern);
  if (patternLength == 0 || patternLength > textLength) return nullptr;
  // The bound keeps start + i inside text, so the inner loop needs no check for the terminator.
  for (std::size_t start = 0; start + patternLength <= textLength; ++start) {
    std::size_t i = 0;
    while (i < patternLength && UpperAscii(text[start + i]) == UpperAscii(pattern[i])) ++i;
    if (i == patternLength) return text + start;
  }
  return nullptr;
}

int WildcardMatch(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return 0;
  const char* p = pattern;
  const char* t = text;
  // Everything before the first '*' is tied to the start of the text, so a mismatch here is final.
  // A pattern that ends early fails too, its terminator being unequal to the character left.
  while (*t != '\0' && *p != '*') {
    if (*p != *t && *p != '?') return 0;
    ++p;
    ++t;
  }
  // Only the latest '*' is ever retried. Both are set before use, because the loop below is
  // entered with text left only when p stands on a '*'.
  const char* resumePattern = nullptr;
  const char* resumeText = nullptr;
  while (*t != '\0') {
    if (*p == '*') {
      if (*++p == '\0') return 1;
      resumePattern = p;
      resumeText = t + 1;
    } else if (*p == *t || *p == '?') {
      ++p;
      ++t;
    } else {
      // On a mismatch the '*' takes one more character and matching restarts behind it. With
      // "a*bc" and "abbc", "bc" is tried at index 1, fails at the second b, and succeeds from
      // index 2.
      p = resumePattern;
      t = resumeText++;
    }
  }
  while (*p == '*') ++p;
  // With the text used up, only stars may remain in the pattern: "ab*" matches "ab", "ab?" does
  // not.
  return *p == '\0' ? 1 : 0;
}

// store/encoded_words.cpp - RFC 2047 encoded words decoded.
#include "store/encoded_words.h"

#include <cctype>
#include <cstdint>
#include <string_view>

#include "core/common/ascii_case.h"
#include "core/common/base64_hmac.h"

namespace {

// Takes either case of A to F; -1 marks a character that is no hex digit, which the caller tests
// before it combines two values into a byte.
int QHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A B word's text: blanks and characters outside the alphabet passed over,
// "," read as "/".
std::string LenientBase64Decode(std::string_view text) {
  std::string in;
  in.reserve(text.size());
  for (char c : text) {
    if (c == ',') c = '/';
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') in += c;
  }
  return Base64Decode(in);
}

struct EncodedWord {
  std::string charset;  // without an RFC 2231 language ("*en")
  std::string bytes;
  size_t end = 0;  // just after its "?="
};

// Reads the word starting at "=?"; false when it is not a word.
bool ReadEncodedWord(const std::string& text, size_t start, EncodedWord* word) {
  // In "=?utf-8?Q?a=20b?=" with start 0, charsetEnd is 7, the kind letter stands at 8, the data
  // runs from 10 to 14, close is 15 and end becomes 17. The kind must be one letter, since a "?"
  // has to follow it directly.
  const size_t charsetEnd = text.find('?', start + 2);
  if (charsetEnd == std::string::npos || charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?')
    return false;
  const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[charsetEnd + 1])));
  if (kind != 'Q' && kind != 'B') return false;
  const size_t dataStart = charsetEnd + 3;
  // The search begins past the "?" after the kind letter, so Q data that opens with "=", as in
  // "?Q?=41?=", is not taken for the end of the word.
  const size_t close = text.find("?=", dataStart);
  if (close == std::string::npos) return false;
  const std::string_view data(text.data() + dataStart, close - dataStart);
  word->charset = text.substr(start + 2, charsetEnd - start - 2);
  // Without a "*", find gives npos and substr keeps the whole name.
  word->charset = word->charset.substr(0, word->charset.find('*'));
  word->bytes.clear();
  if (kind == 'B') {
    word->bytes = LenientBase64Decode(data);
  } else {
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '_') {
        // An underscore stands for byte 0x20 whatever the charset; a real underscore has to come
        // as "=5F".
        word->bytes += ' ';
      } else if (data[i] == '=' && i + 2 < data.size() && QHexValue(data[i + 1]) >= 0 &&
                 QHexValue(data[i + 2]) >= 0) {
        // "=E9" gives 14 * 16 + 9 = 233. An "=" without two hex digits after it within the data is
        // kept as a plain character.
        word->bytes += static_cast<char>(QHexValue(data[i + 1]) * 16 + QHexValue(data[i + 2]));
        i += 2;
      } else {
        word->bytes += data[i];
      }
    }
  }
  word->end = close + 2;
  return true;
}

// The text with each word replaced by what `shown` makes of it (false:
// the word stays as written).
template <class Shown>
std::string DecodeWords(const std::string& text, Shown shown) {
  std::string out;
  size_t i = 0;
  size_t lastWordEnd = std::string::npos;
  while (i < text.size()) {
    EncodedWord word;
    std::string decoded;
    // When either call fails, only the "=" is copied and the scan goes on at the next character,
    // so a word starting inside the failed one is still found.
    if (text.compare(i, 2, "=?") == 0 && ReadEncodedWord(text, i, &word) && shown(word, &decoded)) {
      // White space between two encoded words is dropped (RFC 2047 6.2).
      if (lastWordEnd != std::string::npos && text.find_first_not_of(" \t\r\n", lastWordEnd) == i)
        out.resize(out.size() - (i - lastWordEnd));
      out += decoded;
      i = word.end;
      lastWordEnd = word.end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

bool IsWellFormedUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t more = 0;
    uint32_t least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      least = 0x10000;
    } else {
      return false;
    }
    if (i + more >= bytes.size()) return false;
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 more bytes. E2 82 AC
    // gives 2, then 130, then 8364, which is U+20AC.
    uint32_t code = c & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // No longer form than needed, no surrogate, nothing past U+10FFFF.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += more + 1;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // E9 becomes C3 A9: the top two bits go into the first byte, the low six into the second.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string DecodeEncodedWords(const std::string& text) {
  return DecodeWords(text, [](const EncodedWord& word, std::string* out) {
    *out = word.bytes;
    return true;
  });
}

std::string DecodeEncodedWordsForDisplay(const std::string& text) {
  return DecodeWords(text, [](const EncodedWord& word, std::string* out) {
    const std::string charset = LowerAscii(word.charset);
    if (charset == "utf-8" || charset == "utf8") {
      // Each word is checked alone, so a character split across two words leaves both as written.
      if (!IsWellFormedUtf8(word.bytes)) return false;
      *out = word.bytes;
      return true;
    }
    if (charset == "us-ascii") {
      for (char c : word.bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      *out = word.bytes;
      return true;
    }
    if (charset == "iso-8859-1" || charset == "latin1") {
      *out = Latin1ToUtf8(word.bytes);
      return true;
    }
    return false;
  });
}

// imap/imap_encoders.cpp - Base64, HMAC-MD5 and encoded words.
#include "imap/imap_encoders.h"

#include <cctype>

#include "core/common/base64_hmac.h"

std::string ImapBase64Encode(const std::string& data) { return Base64Encode(data); }

std::string ImapBase64Decode(const std::string& text) {
  std::string in;
  in.reserve(text.size());
  for (char c : text) {
    if (c == ',') c = '/';
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') in += c;
  }
  return Base64Decode(in);
}

bool ImapAuthBase64Decode(const std::string& text, std::string* bytes) {
  if (!IsStrictBase64(text)) return false;
  *bytes = Base64Decode(text);
  return true;
}

std::string ImapHmacMd5Hex(const std::string& text, const std::string& key) { return HmacMd5Hex(key, text); }

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one word starting at "=?"; false when it is not a word.
bool DecodeWord(const std::string& text, size_t start, std::string* out, size_t* end) {
  const size_t charsetEnd = text.find('?', start + 2);
  if (charsetEnd == std::string::npos || charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?') return false;
  const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(text[charsetEnd + 1])));
  if (kind != 'Q' && kind != 'B') return false;
  const size_t dataStart = charsetEnd + 3;
  const size_t close = text.find("?=", dataStart);
  if (close == std::string::npos) return false;
  const std::string data = text.substr(dataStart, close - dataStart);
  if (kind == 'B') {
    *out += ImapBase64Decode(data);
  } else {
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '_') {
        *out += ' ';
      } else if (data[i] == '=' && i + 2 < data.size() + 0 && HexValue(data[i + 1]) >= 0 && HexValue(data[i + 2]) >= 0) {
        *out += static_cast<char>(HexValue(data[i + 1]) * 16 + HexValue(data[i + 2]));
        i += 2;
      } else {
        *out += data[i];
      }
    }
  }
  *end = close + 2;
  return true;
}

}  // namespace

std::string DecodeEncodedWords(const std::string& text) {
  std::string out;
  size_t i = 0;
  size_t lastWordEnd = std::string::npos;
  while (i < text.size()) {
    if (text.compare(i, 2, "=?") == 0) {
      std::string word;
      size_t end = 0;
      if (DecodeWord(text, i, &word, &end)) {
        // White space between two encoded words is dropped (RFC 2047 6.2).
        if (lastWordEnd != std::string::npos && text.find_first_not_of(" \t\r\n", lastWordEnd) == i)
          out.resize(out.size() - (i - lastWordEnd));
        out += word;
        i = end;
        lastWordEnd = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

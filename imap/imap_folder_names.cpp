// imap/imap_folder_names.cpp - modified UTF-7.
#include "imap/imap_folder_names.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Converts folder paths between the store's bytes, UTF-8 and the modified UTF-7 of the wire.
// Encoding goes by way of ShownFolderPath, which makes any stored bytes valid UTF-8, then through
// code points and UTF-16 to Base64 digits. Decoding ends at UTF-8, not at the stored bytes: for a
// name that was shown as Latin-1, LatinOneFolderName takes the second step back. Apart from the
// constant alphabet the functions share no state.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int ValueOf(char c) {
  // The bound of 64 leaves out the array's closing NUL, so a NUL in the input gives -1 and not 64.
  for (int i = 0; i < 64; ++i)
    if (kAlphabet[i] == c) return i;
  return -1;
}

// The length of the UTF-8 sequence at `at` (1 to 4), or 0 when the bytes
// there are no shortest-form sequence of a code point outside the
// surrogates.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  // C0, C1 and F5 upward can start no valid sequence; they fall to 0 here together with stray
  // continuation bytes.
  const size_t extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (extra == 0 || at + extra >= text.size()) return 0;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 bytes to follow.
  uint32_t cp = c & (0x3Fu >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char d = static_cast<unsigned char>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  // Refuses longer spellings: E0 80 AF would give 0x2F, a "/" that the byte search for separators
  // does not see.
  const uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// UTF-8 to code points (the text is UTF-8: ShownFolderPath made it so).
std::vector<uint32_t> CodePoints(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    // At least 1, so that the loop moves on even where the helper gives 0.
    const size_t length = std::max<size_t>(Utf8SequenceAt(text, i), 1);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = length == 1 ? c : c & (0x3Fu >> (length - 1));
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    out.push_back(cp);
    i += length;
  }
  return out;
}

// Does not check `cp`: callers pass a single byte or a value already cleared of lone surrogates.
// 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string ShownFolderPath(const std::string& stored) {
  // Decision: a name that is not UTF-8 is shown as Latin-1, the whole name
  // (not only the bytes that break the UTF-8), so that the name shown
  // leads back to its bytes one for one; a name of an old code page reads
  // right in the commonest of them, and a damaged byte shows as one
  // character. A name that is UTF-8 is shown as it is.
  std::string shown;
  // `<=` lets an empty path or the empty name after a trailing "/" take one last round, which ends
  // at the break below.
  for (size_t start = 0; start <= stored.size();) {
    size_t end = stored.find('/', start);
    if (end == std::string::npos) end = stored.size();
    const std::string name = stored.substr(start, end - start);
    if (IsUtf8(name)) {
      shown += name;
    } else {
      for (char c : name) AppendUtf8(shown, static_cast<unsigned char>(c));
    }
    if (end == stored.size()) break;
    shown += '/';
    start = end + 1;
  }
  return shown;
}

// Writes `*bytes` only on success. "é" (U+00E9) gives the byte E9, which is not UTF-8, so true;
// "Ã©" gives C3 A9, which is UTF-8, so false.
bool LatinOneFolderName(const std::string& utf8, std::string* bytes) {
  if (!IsUtf8(utf8)) return false;
  std::string made;
  bool isBeyondAscii = false;
  for (uint32_t cp : CodePoints(utf8)) {
    if (cp > 0xFF) return false;
    isBeyondAscii = isBeyondAscii || cp >= 0x80;
    made += static_cast<char>(cp);
  }
  if (!isBeyondAscii || IsUtf8(made)) return false;
  *bytes = made;
  return true;
}

std::string EncodeFolderName(const std::string& stored) {
  const std::vector<uint32_t> cps = CodePoints(ShownFolderPath(stored));
  std::string out;
  for (size_t i = 0; i < cps.size();) {
    if (cps[i] >= 0x20 && cps[i] <= 0x7E) {
      out += cps[i] == '&' ? std::string("&-") : std::string(1, static_cast<char>(cps[i]));
      ++i;
      continue;
    }
    std::vector<uint8_t> bytes;  // UTF-16 big-endian of the run
    // Neighbouring characters share one run, control characters and DEL included. "/" is printable
    // and stays outside, so separators reach the wire unchanged.
    while (i < cps.size() && !(cps[i] >= 0x20 && cps[i] <= 0x7E)) {
      uint32_t cp = cps[i++];
      if (cp >= 0x10000) {
        // UTF-16 needs a pair here: U+1F600 leaves 0xF600, giving D83D and DE00.
        cp -= 0x10000;
        const uint16_t hi = static_cast<uint16_t>(0xD800 + (cp >> 10)), lo = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
        bytes.insert(bytes.end(), {static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi), static_cast<uint8_t>(lo >> 8),
                                   static_cast<uint8_t>(lo)});
      } else {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(cp >> 8), static_cast<uint8_t>(cp)});
      }
    }
    out += '&';
    uint32_t bits = 0;
    int count = 0;
    for (uint8_t b : bytes) {
      bits = (bits << 8) | b;
      count += 8;
      while (count >= 6) {
        count -= 6;
        out += kAlphabet[(bits >> count) & 0x3F];
      }
    }
    // Fills the last digit with zero bits on the right. "é" is 00 E9: digits 0 and 14, then the
    // four bits 1001 become 100100 = 36, in all "&AOk-".
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
    out += '-';
  }
  return out;
}

// `*utf8` is written only when the whole name decodes; a refusal leaves it as it was.
bool DecodeFolderName(const std::string& wire, std::string* utf8) {
  std::string out;
  for (size_t i = 0; i < wire.size();) {
    const char c = wire[i];
    if (c != '&') {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
      out += c;
      ++i;
      continue;
    }
    // "-" is not in the alphabet, so the first one after "&" ends the run.
    const size_t end = wire.find('-', i + 1);
    if (end == std::string::npos) return false;
    if (end == i + 1) {
      out += '&';
      i = end + 1;
      continue;
    }
    uint32_t bits = 0;
    int count = 0;
    std::vector<uint16_t> units;
    for (size_t k = i + 1; k < end; ++k) {
      const int v = ValueOf(wire[k]);
      if (v < 0) return false;
      bits = (bits << 6) | static_cast<uint32_t>(v);
      count += 6;
      if (count >= 16) {
        count -= 16;
        units.push_back(static_cast<uint16_t>(bits >> count));
      }
    }
    // Six or more bits left mean a digit too many: "&AOk-" leaves two zero bits and passes, "&A-"
    // leaves six and is refused.
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0) return false;  // padding bits must be zero
    for (size_t k = 0; k < units.size(); ++k) {
      uint32_t cp = units[k];
      if (cp >= 0xD800 && cp < 0xDC00) {
        if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) return false;
        // `++k` uses up the low half too. The largest pair gives 0x10FFFF, so AppendUtf8 gets no
        // value beyond Unicode.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return false;
      }
      AppendUtf8(out, cp);
    }
    i = end + 1;
  }
  *utf8 = out;
  return true;
}

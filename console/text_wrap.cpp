// console/text_wrap.cpp - breaking texts at a window's width.
#include "console/text_wrap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace console {

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte lengths of the word's prefixes that end between two characters.
std::vector<std::size_t> CharacterEnds(const std::string& word) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i <= word.size(); ++i)
    if (i == word.size() || !IsContinuationByte(word[i])) ends.push_back(i);
  return ends;
}

// The byte length of the first piece of a word wider than the width: the
// longest prefix that fits (one character at least), cut back to just after
// a mark a reader expects a break at when one stands in its better half.
std::size_t FirstPiece(const std::string& word, int width, const TextMeasure& measure) {
  const std::vector<std::size_t> ends = CharacterEnds(word);
  std::size_t low = 0, high = ends.size() - 1;  // ends[low] is taken; search above it
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (measure(word.substr(0, ends[middle])) <= width)
      low = middle;
    else
      high = middle - 1;
  }
  const std::size_t fits = ends[low];
  for (std::size_t at = fits; at > fits / 2; --at)
    if (std::strchr(".-/@_", word[at - 1]) != nullptr) return at;
  return fits;
}

void WrapLine(const std::string& line, int width, const TextMeasure& measure, std::string& out) {
  std::string current;
  bool isFirst = true;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t blank = line.find(' ', start);
    if (blank == std::string::npos) blank = line.size();
    std::string word = line.substr(start, blank - start);
    start = blank + 1;
    const std::string longer = isFirst ? word : current + " " + word;
    isFirst = false;
    if (measure(longer) <= width) {
      current = longer;
      continue;
    }
    if (!current.empty()) {
      out += current + "\n";
      current.clear();
    }
    while (measure(word) > width) {
      const std::size_t piece = FirstPiece(word, width, measure);
      if (piece >= word.size()) break;  // one character wider than the width
      out += word.substr(0, piece) + "\n";
      word.erase(0, piece);
    }
    current = word;
  }
  out += current;
}

}  // namespace

std::string WrapText(const std::string& text, int width, const TextMeasure& measure) {
  if (width < 1 || !measure) return text;
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a CR LF line end
    WrapLine(line, width, measure, out);
    if (end == std::string::npos) break;
    out += "\n";
    start = end + 1;
  }
  return out;
}

int MessageWrapWidth(const std::string& text, int usual, int widest, const TextMeasure& measure) {
  if (text.find('\n') == std::string::npos || !measure) return usual;
  int own = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    own = std::max(own, measure(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::clamp(own, usual, std::max(usual, widest));
}

}  // namespace console

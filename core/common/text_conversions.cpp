// core/common/text_conversions.cpp - trimming, line endings, yes/no words.
#include "core/common/text_conversions.h"

#include "core/common/ascii_case.h"

void TrimText(std::string& text) {
  std::size_t begin = 0;
  // The range kept is begin up to but not including end. The second loop stops at begin, so a text
  // of white space alone leaves an empty range and becomes "".
  std::size_t end = text.size();
  while (begin < end && IsAsciiSpace(text[begin])) ++begin;
  while (end > begin && IsAsciiSpace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

void StripTrailingCRLF(std::string& text) {
  // The size test comes first so that the index cannot wrap below zero on a shorter text. The last
  // character is not looked at: "a\rb" is cut to "a".
  if (text.size() >= 2 && text[text.size() - 2] == '\r') text.resize(text.size() - 2);
}

void StripCR(std::string& text) { std::erase(text, '\r'); }

void ConvertLFToCRLF(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character before is looked up in the input, not in out, so an LF counts as paired only
    // when the source had the CR: "\n\n" becomes two pairs.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  text = std::move(out);
}

void ConvertLineEndsToCRLF(std::string& text) {
  if (text.find_first_of("\r\n") == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      // Steps over the LF of the pair, which would otherwise count as a second line end. "\r\r\n"
      // gives two line ends: the bare CR, then the pair.
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  text = std::move(out);
}

void TextToHtmlLines(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "<BR>";
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  text = std::move(out);
}

int ParseYesNo(const char* text) {
  if (text == nullptr) return 0;
  switch (text[0]) {
    case '1':
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return 1;
    case 'O':
    case 'o':
      // Reading text[1] is within bounds because text[0] is not the zero; for "o" alone it is the
      // terminator and the answer is 0.
      return (text[1] == 'n' || text[1] == 'N') ? 1 : 0;
    default:
      return 0;
  }
}

std::string BackslashQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string current;
  // haveArg tells an empty argument from none at all: a pair of quotes with nothing inside sets it
  // and yields "", while a run of blanks adds nothing.
  bool inQuotes = false, haveArg = false;
  for (size_t i = 0; i < commandLine.size(); ++i) {
    char c = commandLine[i];
    // Tested before the plain quote, so an escaped quote never switches the grouping. A backslash
    // before any other character is ordinary text and is kept.
    if (c == '\\' && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
      current += '"';
      haveArg = true;
      ++i;
    } else if (c == '"') {
      inQuotes = !inQuotes;
      haveArg = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (haveArg) args.push_back(current);
      current.clear();
      haveArg = false;
    } else {
      current += c;
      haveArg = true;
    }
  }
  // The last argument has no blank after it to push it; a quote left open simply ends with the
  // text.
  if (haveArg) args.push_back(current);
  return args;
}

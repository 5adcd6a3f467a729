// platform/string_resources.cpp - the table list and the safe formatter.
#include "platform/string_resources.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// Registry shared by the StringTable constructor and both lookups, each of which takes the mutex
// for its whole walk.
struct Tables {
  std::mutex mutex;  // guards tables
  // Holds views, not copies of the entries. The order of registration is the order of search, so
  // an earlier table hides a later one with the same id.
  std::vector<std::span<const StringResource>> tables;
};

// A function-local static is built on first use, so a StringTable at namespace scope in another
// source file can register before this file's own globals are initialised.
Tables& AllTables() {
  static Tables all;
  return all;
}

// Keeps of spec ("%" + flags, width, precision) only what the conversion
// defines, so that snprintf never sees an undefined combination.
std::string CleanSpec(const std::string& spec, char conv) {
  std::string out;
  bool isText = conv == 's' || conv == 'c';
  bool allowsAlternate = std::strchr("xXoeEfgG", conv) != nullptr;
  for (size_t i = 0; i < spec.size(); ++i) {
    char c = spec[i];
    // Precision has no meaning for a single character, so everything from the dot on is dropped:
    // "%-5.2c" leaves "%-5".
    if (c == '.' && conv == 'c') break;
    // A '0' is a flag only before the width begins. In "%05s" it precedes any digit 1-9 and is
    // dropped, giving "%5s"; in "%10s" it follows the 1 and stays as part of the width.
    bool isFlag =
        i > 0 && std::strchr("-+ #0", c) != nullptr && out.find_first_of("123456789.") == std::string::npos;
    if (isFlag && ((isText && c != '-') || (c == '#' && !allowsAlternate))) continue;
    out += c;
  }
  return out;
}

// Formats one conversion with its typed argument through snprintf; spec is
// "%" + flags/width/precision (no length letters) and conv is the letter.
std::string FormatOne(const std::string& rawSpec, char conv, const FormatArg* arg) {
  // The argument list ran out; the conversion vanishes, padding included.
  if (arg == nullptr) return "";
  const auto& value = arg->Value();
  const std::string* text = std::get_if<std::string>(&value);
  bool isFloat = std::strchr("feEgG", conv) != nullptr;
  // The stored type overrides the letter, since snprintf must be given what the spec announces. A
  // text under %d becomes 's'; under %s, 2.5 becomes 'g' and 12 becomes 'd'. CleanSpec has to run
  // after this, because the flags it keeps depend on the final letter.
  if (text != nullptr) conv = 's';
  if (conv == 's' && text == nullptr) conv = std::holds_alternative<double>(value) ? 'g' : 'd';
  std::string spec = CleanSpec(rawSpec, conv);
  char buffer[512];
  int n = 0;
  if (text != nullptr) {
    spec += 's';
    n = std::snprintf(buffer, sizeof buffer, spec.c_str(), text->c_str());
    if (n >= int(sizeof buffer)) return *text;  // a long text: no padding to honour
  } else if (isFloat || conv == 'g') {
    double number = std::holds_alternative<double>(value)    ? std::get<double>(value)
                    : std::holds_alternative<int64_t>(value) ? double(std::get<int64_t>(value))
                                                             : double(std::get<uint64_t>(value));
    spec += conv;
    n = std::snprintf(buffer, sizeof buffer, spec.c_str(), number);
  } else {
    // A double under an integer letter is rounded, halves away from zero, so 2.5 under %d prints
    // 3.
    long long number = std::holds_alternative<double>(value)    ? std::llround(std::get<double>(value))
                       : std::holds_alternative<int64_t>(value) ? std::get<int64_t>(value)
                                                                : (long long)(std::get<uint64_t>(value));
    if (conv == 'c') {
      spec += 'c';
      n = std::snprintf(buffer, sizeof buffer, spec.c_str(), int(number));
    } else if (conv == 'd' || conv == 'i') {
      spec += "lld";
      n = std::snprintf(buffer, sizeof buffer, spec.c_str(), number);
    } else {
      // Integers are widened to 64 bits above, so the "ll" added here fits the argument whatever
      // length letters the format had.
      spec += "ll";
      spec += conv;
      n = std::snprintf(buffer, sizeof buffer, spec.c_str(), (unsigned long long)(number));
    }
  }
  if (n < 0) return "";
  // snprintf returns the length the full output needs, which can exceed the buffer; the cap of 511
  // keeps the copy within the characters actually stored.
  return std::string(buffer, std::min(size_t(n), sizeof buffer - 1));
}

}  // namespace

StringTable::StringTable(std::span<const StringResource> entries) {
  Tables& all = AllTables();
  std::scoped_lock guard(all.mutex);
  all.tables.push_back(entries);
}

std::string LoadStringResource(unsigned id) {
  Tables& all = AllTables();
  std::scoped_lock guard(all.mutex);
  for (const auto& table : all.tables) {
    for (const StringResource& entry : table) {
      // The first match ends the search even if its text is null. Null becomes "" because a
      // std::string can't be built from a null pointer.
      if (entry.id == id) return entry.text != nullptr ? entry.text : "";
    }
  }
  return "";
}

std::vector<unsigned> DuplicateStringResourceIds() {
  Tables& all = AllTables();
  std::scoped_lock guard(all.mutex);
  std::vector<unsigned> ids;
  for (const auto& table : all.tables) {
    for (const StringResource& entry : table) ids.push_back(entry.id);
  }
  // Sorting brings equal ids together, so comparing neighbours is enough, and checking the last
  // reported id lists each one once: 5, 7, 5, 5 sorts to 5, 5, 5, 7 and yields just 5. A repeat
  // inside one table counts too.
  std::sort(ids.begin(), ids.end());
  std::vector<unsigned> duplicates;
  for (size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] == ids[i - 1] && (duplicates.empty() || duplicates.back() != ids[i]))
      duplicates.push_back(ids[i]);
  }
  return duplicates;
}

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  const FormatArg* next = args.begin();
  // Hands out arguments in order, then null once they are used up; surplus arguments are ignored.
  auto take = [&]() -> const FormatArg* { return next != args.end() ? next++ : nullptr; };
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::string spec = "%";
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr) spec += format[i++];
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) spec += format[i++];
    if (i < format.size() && format[i] == '.') {
      spec += format[i++];
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) spec += format[i++];
    }
    // Length letters, including the "I64" of 64-bit numbers.
    while (i < format.size()) {
      // Only the full "I64" is skipped. A bare 'I' falls through and is treated as an unknown
      // conversion letter.
      if (format.substr(i, 3) == "I64") {
        i += 3;
      } else if (std::strchr("hlLjzt", format[i]) != nullptr) {
        ++i;
      } else {
        break;
      }
    }
    if (i >= format.size()) {
      out += spec;  // a lone "%" at the end stays as written
      break;
    }
    char conv = format[i++];
    if (conv == 'S') conv = 's';
    // An unknown letter is copied through without taking an argument, so later conversions keep
    // theirs. '*' lands here as well: "%*d" comes out unchanged. Skipped length letters are not
    // restored.
    if (std::strchr("diuxXocsfeEgG", conv) == nullptr) {
      out += spec;
      out += conv;
      continue;
    }
    out += FormatOne(spec, conv, take());
  }
  return out;
}

std::string FormatStringResource(unsigned id, std::initializer_list<FormatArg> args) {
  // The temporary string lives until FormatText returns, so the view onto it stays valid. An
  // unknown id gives an empty format and thus an empty result.
  return FormatText(LoadStringResource(id), args);
}

}  // namespace platform

// platform/registry_text.cpp - the registry's key tree and its REGEDIT4 text.
//
// The text form, as written:
//   REGEDIT4
//   <empty line>
//   [HKEY_LOCAL_MACHINE\Software\Halvern Software\Corvane\General]
//   "SpoolDir"="/srv/mail/"
//   "EventLevel"=dword:00000002
//   <empty line>
// Strings escape "\" and the double quote with a backslash; "@" names the
// default value; binary data is "hex:" with comma-separated byte pairs;
// other types are "hex(N):" with N in hexadecimal.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/registry.h"
#include "platform/registry_internal.h"

namespace platform::registry_detail {
namespace {

// Keeps an in-memory tree of keys and values and turns it into REGEDIT4 text and back.
// FormatRegText walks a subtree depth first and appends lines to one string; ParseRegText reads
// line by line and applies changes straight to the given tree through a Parser, which remembers
// the key that value lines belong to. Both directions must agree on quoting, byte order and the
// terminating zero, or values change on a round trip. Name lookups ignore ASCII case: children
// stay sorted by CompareNoCase for binary search, and values keep insertion order beside an index
// of positions by upper-cased name.
constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kClassesRootName = "HKEY_CLASSES_ROOT";
constexpr std::string_view kClassesPath = "SOFTWARE\\Classes";
constexpr size_t kMaxKeyNameLength = 255;

// Folds ASCII letters alone and ignores the locale, so bytes of 0x80 and above pass unchanged and
// the sort order of children cannot shift with the process's settings.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// Lower-case digits in groups of two, separated by commas. Decision: done
// by hand, not by a cipher library's filter, whose set-up per value made a
// file of many values slow to read and write.
void AppendHex(std::string& out, const std::vector<uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + data.size() * 3);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += ',';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
}

// The value of a hexadecimal digit (checked by the caller).
uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  return uint8_t((c | 0x20) - 'a' + 10);
}

// Decision: a string value is written in quotes only when its bytes are text
// plus one terminating zero with no line break or inner zero; anything else
// goes out as hex(1) so that every byte comes back exactly.
bool IsPlainText(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  return std::none_of(data.begin(), data.end() - 1,
                      [](uint8_t b) { return b == 0 || b == '\r' || b == '\n'; });
}

// Uses the short forms when the bytes fit them and hex otherwise. A REG_DWORD that is not four
// bytes long goes out as hex(4), and a REG_SZ without data as a bare "hex(1):", so type and bytes
// both survive the parser.
void AppendValue(std::string& out, const RegValue& value) {
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  if (value.type == REG_SZ && IsPlainText(value.data)) {
    // The terminating zero is left off here; Parser::Data puts it back.
    AppendQuoted(out,
                 std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    // The stored bytes are little-endian: 02 01 00 00 gives 0x00000102 and the text
    // "dword:00000102".
    uint32_t number = uint32_t(value.data[0]) | uint32_t(value.data[1]) << 8 | uint32_t(value.data[2]) << 16 |
                      uint32_t(value.data[3]) << 24;
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", number);
    out += text;
  } else {
    if (value.type == REG_BINARY) {
      out += "hex:";
    } else {
      char text[24];
      std::snprintf(text, sizeof text, "hex(%x):", value.type);
      out += text;
    }
    AppendHex(out, value.data);
  }
  out += '\n';
}

void AppendKeyPath(std::string& out, const std::vector<std::string>& path) {
  out += kRootName;
  for (const std::string& part : path) {
    out += '\\';
    out += part;
  }
}

bool IsSkipped(const std::vector<std::string>& path, const KeyPaths* skipped) {
  if (skipped == nullptr) return false;
  for (const std::vector<std::string>& s : *skipped) {
    if (SameKeyPath(s, path)) return true;
  }
  return false;
}

// The path is shared by the whole walk: a child's name is pushed before its call and popped after
// it, so path comes back unchanged. The skip list is compared with children, not with the top
// node; a match leaves out the whole subtree.
void AppendNode(std::string& out, const RegNode& node, std::vector<std::string>& path, bool isTop,
                const KeyPaths* skipped = nullptr) {
  // A key with children but no values gets no line of its own, because the paths of its children
  // imply it and the parser creates missing keys on the way. A leaf is written even when empty, or
  // it would be lost.
  if (isTop || !node.values.empty() || node.children.empty()) {
    if (!(isTop && path.empty() && node.values.empty())) {
      out += '[';
      AppendKeyPath(out, path);
      out += "]\n";
      for (const RegValue& value : node.values) AppendValue(out, value);
      out += '\n';
    }
  }
  for (const auto& child : node.children) {
    path.push_back(child->name);
    if (!IsSkipped(path, skipped)) AppendNode(out, *child, path, false, skipped);
    path.pop_back();
  }
}

// Lists the topmost keys that hold values or have no children, and does not look below them. With
// Software and Vendor holding just subkeys and App holding values, the result has
// Software\Vendor\App but nothing under App. The starting node is not listed itself.
void CollectNamedKeys(const RegNode& node, std::vector<std::string>& path, KeyPaths& found) {
  for (const auto& child : node.children) {
    path.push_back(child->name);
    if (!child->values.empty() || child->children.empty()) {
      found.push_back(path);
    } else {
      CollectNamedKeys(*child, path, found);
    }
    path.pop_back();
  }
}

// --- parsing ---

struct Parser {
  // Changed in place as lines are read, so lines before a failing one stay applied.
  RegNode& root;
  std::string& error;
  RegNode* current = nullptr;  // the key of the last "[...]" line
  size_t lineNumber = 0;

  bool Fail(const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  }

  // "HKEY_LOCAL_MACHINE\a\b" -> components below the root.
  bool RootedPath(std::string_view text, std::vector<std::string>& parts) {
    std::string_view rootName = text.substr(0, text.find('\\'));
    std::string_view rest = text.substr(rootName.size());
    std::string full;
    if (EqualNoCase(rootName, kRootName)) {
      full = rest;
    } else if (EqualNoCase(rootName, kClassesRootName)) {
      // This root is an alias into the same tree: HKEY_CLASSES_ROOT\.txt ends up as SOFTWARE,
      // Classes, .txt.
      full = std::string(kClassesPath) + std::string(rest);
    } else {
      return Fail("unknown root key \"" + std::string(rootName) + "\"");
    }
    if (!SplitKeyPath(full, parts)) return Fail("key name too long");
    return true;
  }

  // Makes the named key current, creating missing keys down to it, or with "[-" removes the key
  // and its subtree. Removing a key that does not exist counts as success.
  bool KeyLine(std::string_view line) {
    size_t close = line.rfind(']');
    if (close == std::string_view::npos) return Fail("key line without \"]\"");
    std::string_view inside = line.substr(1, close - 1);
    bool remove = !inside.empty() && inside.front() == '-';
    if (remove) inside.remove_prefix(1);
    std::vector<std::string> parts;
    if (!RootedPath(inside, parts)) return false;
    if (remove) {
      // The current key may lie inside the subtree about to be destroyed. Clearing the pointer
      // also makes value lines fail until the next key line.
      current = nullptr;
      if (parts.empty()) return Fail("the root key cannot be removed");
      std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
      if (RegNode* parent = FindNode(root, parentParts)) parent->RemoveChild(parts.back());
      return true;
    }
    current = &root;
    for (const std::string& part : parts) current = &current->FindOrAddChild(part);
    return true;
  }

  // Reads a quoted text at the start of s; on success s is left after it.
  bool Quoted(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"') return Fail("expected a quoted text");
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\') {
        // A backslash may stand before another backslash or a quote; anything else fails, so a
        // path written with single backslashes, such as "C:\temp", is rejected rather than
        // altered.
        if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
          return Fail("bad escape in quoted text");
        ++i;
      }
      out += s[i];
    }
    if (i >= s.size()) return Fail("unterminated quoted text");
    s.remove_prefix(i + 1);
    return true;
  }

  bool HexBytes(std::string_view s, std::vector<uint8_t>& out) {
    out.clear();
    while (!s.empty()) {
      size_t comma = s.find(',');
      std::string_view token = s.substr(0, comma);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      // Handles blanks after the last comma, as in "0a, "; with nothing after it s is empty and
      // the loop has ended. A gap such as "0a,,0b" still fails below.
      if (token.empty() && comma == std::string_view::npos && !out.empty()) break;  // trailing comma
      if (token.empty() || token.size() > 2 ||
          !std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(uint8_t(c)) != 0; })) {
        return Fail("bad hexadecimal byte \"" + std::string(token) + "\"");
      }
      out.push_back(token.size() == 1 ? HexDigit(token[0]) : uint8_t(HexDigit(token[0]) << 4 | HexDigit(token[1])));
      if (comma == std::string_view::npos) break;
      s.remove_prefix(comma + 1);
    }
    return true;
  }

  bool Data(std::string_view s, RegValue& value, bool& remove) {
    remove = false;
    if (s == "-") {
      remove = true;
      return true;
    }
    if (!s.empty() && s.front() == '"') {
      std::string text;
      if (!Quoted(s, text)) return false;
      if (!s.empty()) return Fail("text after the closing quote");
      value.type = REG_SZ;
      value.data.assign(text.begin(), text.end());
      value.data.push_back(0);
      return true;
    }
    if (s.starts_with("dword:")) {
      std::string_view digits = s.substr(6);
      uint32_t number = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
      // Checks that all digits were used, since from_chars stops quietly at the first character it
      // cannot read: "12x" would pass as 0x12.
      if (digits.empty() || digits.size() > 8 || ec != std::errc() || end != digits.data() + digits.size()) {
        return Fail("bad dword \"" + std::string(digits) + "\"");
      }
      value.type = REG_DWORD;
      value.data = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)};
      return true;
    }
    if (s.starts_with("hex:")) {
      value.type = REG_BINARY;
      return HexBytes(s.substr(4), value.data);
    }
    if (s.starts_with("hex(")) {
      size_t close = s.find("):");
      // Without "):" digits becomes empty and the check below fails, so close + 2 is not reached
      // with npos.
      std::string_view digits = s.substr(4, close == std::string_view::npos ? 0 : close - 4);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value.type, 16);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        return Fail("bad value type \"" + std::string(digits) + "\"");
      }
      return HexBytes(s.substr(close + 2), value.data);
    }
    return Fail("unknown value data");
  }

  bool ValueLine(std::string_view line) {
    if (current == nullptr) return Fail("value outside a key");
    RegValue value;
    std::string_view s = line;
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else if (!Quoted(s, value.name)) {
      return false;
    }
    auto skipBlanks = [&s] {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    };
    skipBlanks();  // hand-written files may space out the "="
    if (s.empty() || s.front() != '=') return Fail("expected \"=\" after the value name");
    s.remove_prefix(1);
    skipBlanks();
    bool remove = false;
    if (!Data(s, value, remove)) return false;
    if (remove) {
      current->RemoveValue(value.name);
    } else {
      current->SetValue(value.name, value.type, std::move(value.data));
    }
    return true;
  }
};

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Gives the order that the binary searches over children rely on. Bytes compare unsigned, and a
// name that is a prefix of another comes first. Because letters fold to upper case, "ab" sorts
// before "a_": 'B' is 66 and '_' is 95.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = uint8_t(Upper(a[i]));
    uint8_t y = uint8_t(Upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Needs children sorted by CompareNoCase. The search yields the first name not less than
// childName, which may be a different one, so the match is checked afterwards.
RegNode* RegNode::FindChild(std::string_view childName) const {
  auto it = std::lower_bound(
      children.begin(), children.end(), childName,
      [](const auto& child, std::string_view n) { return CompareNoCase(child->name, n) < 0; });
  return (it != children.end() && EqualNoCase((*it)->name, childName)) ? it->get() : nullptr;
}

// Keeps the spelling of a key that exists already. A new one goes in at the search position, which
// keeps children sorted. Adding siblings moves the owning pointers, not the nodes, so references
// to nodes stay valid.
RegNode& RegNode::FindOrAddChild(std::string_view childName) {
  auto it = std::lower_bound(
      children.begin(), children.end(), childName,
      [](const auto& child, std::string_view n) { return CompareNoCase(child->name, n) < 0; });
  if (it != children.end() && EqualNoCase((*it)->name, childName)) return **it;
  auto node = std::make_unique<RegNode>();
  node->name = childName;
  return **children.insert(it, std::move(node));
}

bool RegNode::RemoveChild(std::string_view childName) {
  auto it = std::find_if(children.begin(), children.end(),
                         [&](const auto& child) { return EqualNoCase(child->name, childName); });
  if (it == children.end()) return false;
  children.erase(it);
  return true;
}

namespace {
std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = Upper(c);
  return upper;
}
}  // namespace

// The pointer leads into the values vector: adding, removing or replacing values can make it
// dangle.
RegValue* RegNode::FindValue(std::string_view valueName) {
  auto it = valueIndex.find(UpperName(valueName));
  return it == valueIndex.end() ? nullptr : &values[it->second];
}

// A new name is indexed at values.size() before the push, which is the position the push then
// fills. An existing name keeps its place and first spelling, and receives just the new type and
// data.
void RegNode::SetValue(std::string_view valueName, uint32_t type, std::vector<uint8_t> data) {
  auto [it, added] = valueIndex.try_emplace(UpperName(valueName), values.size());
  if (added) values.push_back(RegValue{std::string(valueName), 0, {}});
  RegValue& value = values[it->second];
  value.type = type;
  value.data = std::move(data);
}

bool RegNode::RemoveValue(std::string_view valueName) {
  auto it = valueIndex.find(UpperName(valueName));
  if (it == valueIndex.end()) return false;
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
  ReindexValues();
  return true;
}

void RegNode::ReplaceValues(std::vector<RegValue> newValues) {
  values = std::move(newValues);
  ReindexValues();
}

void RegNode::ReindexValues() {
  valueIndex.clear();
  // emplace does not overwrite, so of two names equal but for case the first is the one lookups
  // find.
  for (size_t i = 0; i < values.size(); ++i) valueIndex.emplace(UpperName(values[i].name), i);
}

// Copies deeply, so neither tree sees later changes to the other. The index can be copied as it is
// because values keep their order, and children stay sorted for the same reason.
std::unique_ptr<RegNode> RegNode::Clone() const {
  auto copy = std::make_unique<RegNode>();
  copy->name = name;
  copy->values = values;
  copy->valueIndex = valueIndex;
  copy->children.reserve(children.size());
  for (const auto& child : children) copy->children.push_back(child->Clone());
  return copy;
}

// Drops empty components, so "\a\\b\" gives a and b, and an empty path gives none. A name of 255
// bytes passes and one of 256 fails; on failure parts holds the components read before it.
bool SplitKeyPath(std::string_view path, std::vector<std::string>& parts) {
  parts.clear();
  while (!path.empty()) {
    size_t cut = path.find('\\');
    std::string_view part = path.substr(0, cut);
    if (!part.empty()) {
      if (part.size() > kMaxKeyNameLength || part.find_first_of("\r\n") != std::string_view::npos)
        return false;
      parts.emplace_back(part);
    }
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return true;
}

// Quoted text has no escape for line breaks and values are read line by line, so a name holding
// one could not be read back.
bool IsValidValueName(std::string_view name) { return name.find_first_of("\r\n") == std::string_view::npos; }

RegNode* FindNode(RegNode& root, const std::vector<std::string>& parts) {
  RegNode* node = &root;
  for (const std::string& part : parts) {
    node = node->FindChild(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

std::string FormatRegText(const RegNode& node, const std::vector<std::string>& path) {
  return FormatRegText(node, path, {});
}

std::string FormatRegText(const RegNode& node, const std::vector<std::string>& path, const KeyPaths& skipped) {
  std::string out;
  out += kHeader;
  out += "\n\n";
  std::vector<std::string> walk = path;
  AppendNode(out, node, walk, true, skipped.empty() ? nullptr : &skipped);
  return out;
}

bool SameKeyPath(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && IsAtOrBelow(a, b);
}

// Compares whole components, so Software\AB is not below Software\A. An empty outer is the root,
// and every path lies at or below it.
bool IsAtOrBelow(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  if (inner.size() < outer.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (!EqualNoCase(inner[i], outer[i])) return false;
  }
  return true;
}

KeyPaths NamedKeys(const RegNode& root) {
  KeyPaths found;
  std::vector<std::string> path;
  CollectNamedKeys(root, path, found);
  return found;
}

bool ParseRegText(std::string_view text, RegNode& root, std::string& error) {
  Parser parser{root, error};
  bool seenHeader = false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string line(TrimRight(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++parser.lineNumber;
    // A hex value may go on over several lines, each but the last ending in "\".
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && !text.empty()) {
      line.pop_back();
      size_t next = text.find('\n');
      std::string_view more = TrimRight(text.substr(0, next));
      text.remove_prefix(next == std::string_view::npos ? text.size() : next + 1);
      ++parser.lineNumber;
      while (!more.empty() && (more.front() == ' ' || more.front() == '\t')) more.remove_prefix(1);
      line += more;
    }
    if (line.empty() || line.front() == ';') continue;
    if (!seenHeader) {
      if (line != kHeader) return parser.Fail("the file does not start with REGEDIT4");
      seenHeader = true;
      continue;
    }
    bool ok = line.front() == '[' ? parser.KeyLine(line) : parser.ValueLine(line);
    if (!ok) return false;
  }
  return true;
}

}  // namespace platform::registry_detail

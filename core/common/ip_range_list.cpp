// core/common/ip_range_list.cpp - IP range lists on private-profile files.
#include "core/common/ip_range_list.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "core/common/le_bytes.h"
#include "platform/profile.h"

namespace {

// Turns dotted IPv4 texts into host-order numbers and keeps inclusive ranges that are loaded from
// and saved to a profile section. A range occupies the same index in four parallel vectors, two of
// texts and two of numbers, so adding or removing one must change all four. Load and outside
// callers both bring ranges in through Add, which keeps each number equal to the parse of its
// text. Lookups compare the numbers, while Save writes the texts, so a range keeps the spelling it
// was given.
const char kSection[] = "IP";

// One part of a dotted address in the base its prefix names.
bool ParsePart(const std::string& text, std::uint64_t* value) {
  // An empty part comes from an empty text, a leading or trailing dot, or two dots in a row, so
  // this one test refuses them all.
  if (text.empty()) return false;
  unsigned base = 10;
  std::size_t at = 0;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
    // Without this, "0x" would skip the digit loop and pass as zero.
    if (text.size() == 2) return false;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    at = 1;
  }
  std::uint64_t v = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // This matters for octal: the 8 in "08" passes the decimal range test above but is no octal
    // digit.
    if (digit >= base) return false;
    v = v * base + digit;
    if (v > 0xFFFFFFFFull) return false;  // also keeps overlong texts bounded
  }
  *value = v;
  return true;
}

}  // namespace

bool ParseDottedIPv4(const std::string& text, std::uint32_t* hostOrder) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::uint64_t value = 0;
    if (!ParsePart(part, &value)) return false;
    parts.push_back(value);
    // At most four parts also keeps the shifts below at 24 bits or less.
    if (parts.size() > 4) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // For "10.1.2" the loop places 10 at bit 24 and 1 at bit 16; the last part may then reach
  // 0xFFFF, and 2 gives 0x0A010002.
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 0xFF) return false;
    address |= parts[i] << (24 - 8 * i);
  }
  // The last part fills every byte the earlier ones left.
  const std::uint64_t lastLimit = 0xFFFFFFFFull >> (8 * (parts.size() - 1));
  if (parts.back() > lastLimit) return false;
  address |= parts.back();
  // Testing the assembled value refuses every spelling of it, such as "4294967295" or
  // "255.16777215".
  if (address == 0xFFFFFFFFull) return false;
  // The output is written only on success, and a null pointer asks just for the verdict.
  if (hostOrder != nullptr) *hostOrder = static_cast<std::uint32_t>(address);
  return true;
}

std::string FormatDottedIPv4(std::uint32_t hostOrder) {
  return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
         std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

bool IpRangeIsOrdered(const std::string& start, const std::string& end) {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // Unlike Add, this refuses an empty end, because the end must parse too.
  return ParseDottedIPv4(start, &low) && ParseDottedIPv4(end, &high) && low <= high;
}

bool CIpRangeList::Add(const std::string& start, const std::string& end) {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  if (!ParseDottedIPv4(start, &low)) return false;
  if (end.empty()) {
    high = low;
  } else if (!ParseDottedIPv4(end, &high)) {
    return false;
  }
  // Both ends are parsed by now, so a refusal above leaves the four vectors untouched and of equal
  // length.
  m_startTexts.push_back(start);
  m_endTexts.push_back(end.empty() ? start : end);
  m_starts.push_back(low);
  m_ends.push_back(high);
  return true;
}

int CIpRangeList::Load() {
  RemoveAll();
  // One reading of the file, so a list saved meanwhile is never half read.
  std::map<std::string, std::string> values;
  for (auto& [key, value] : platform::GetPrivateProfileSection(kSection, m_fileName)) {
    std::string lower;
    // Keys are folded to lower case, ASCII letters only, so that "START4" is found by the
    // lower-case lookups below.
    for (char c : key) lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    values.emplace(std::move(lower), std::move(value));  // the first of twins wins
  }
  for (std::size_t n = 0;; ++n) {
    const auto start = values.find("start" + std::to_string(n));
    if (start == values.end() || start->second.empty()) break;
    const auto end = values.find("end" + std::to_string(n));
    // A refusal is ignored on purpose of the numbering: if Start0 is bad, the range of Start1 gets
    // index 0 in the list.
    Add(start->second, end == values.end() ? std::string() : end->second);
  }
  return 1;
}

int CIpRangeList::Save() const {
  if (m_startTexts.empty()) {
    std::error_code ignored;
    std::filesystem::remove(platform::FindFileNoCase(m_fileName), ignored);
    // The verdict is whether the file is still there, not what the removal returned, so a file
    // that never existed counts as success.
    return std::filesystem::exists(platform::FindFileNoCase(m_fileName), ignored) ? 0 : 1;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < m_startTexts.size(); ++i) {
    // Numbering by list index leaves no gaps, which matters because Load stops at the first
    // missing number.
    entries.emplace_back("Start" + std::to_string(i), m_startTexts[i]);
    entries.emplace_back("End" + std::to_string(i), m_endTexts[i]);
  }
  return platform::WritePrivateProfileSection(kSection, entries, m_fileName);
}

bool CIpRangeList::Contains(std::uint32_t networkOrderAddress) const {
  // GetBe32 reads the bytes as they lie in memory, so 0A 00 00 01 becomes 0x0A000001 on a machine
  // of either byte order.
  return ContainsHostOrder(GetBe32(&networkOrderAddress));
}

bool CIpRangeList::ContainsHostOrder(std::uint32_t hostOrderAddress) const {
  for (std::size_t i = 0; i < m_starts.size(); ++i) {
    if (hostOrderAddress >= m_starts[i] && hostOrderAddress <= m_ends[i]) return true;
  }
  return false;
}

std::string CIpRangeList::GetStartText(int index) const {
  if (index < 0 || index >= GetCount()) return {};
  return m_startTexts[static_cast<std::size_t>(index)];
}

std::string CIpRangeList::GetEndText(int index) const {
  if (index < 0 || index >= GetCount()) return {};
  return m_endTexts[static_cast<std::size_t>(index)];
}

bool CIpRangeList::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return false;
  const auto at = static_cast<std::ptrdiff_t>(index);
  // Later ranges move down by one, so an index a caller kept from before may now name another
  // range.
  m_startTexts.erase(m_startTexts.begin() + at);
  m_endTexts.erase(m_endTexts.begin() + at);
  m_starts.erase(m_starts.begin() + at);
  m_ends.erase(m_ends.begin() + at);
  return true;
}

void CIpRangeList::RemoveAll() {
  m_startTexts.clear();
  m_endTexts.clear();
  m_starts.clear();
  m_ends.clear();
}

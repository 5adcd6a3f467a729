// core/box_list.cpp - the box-pattern lists of the store folder.
#include "core/box_list.h"

#include <map>

#include "core/common/text_conversions.h"
#include "core/common/token_string.h"
#include "core/server_log.h"
#include "platform/profile.h"
#include "core/box_pattern_pairs.h"
#include "core/list_files.h"

namespace {

// Reads, writes and searches a list of box and domain patterns kept in one profile section. Load
// turns the section into a map with lower-case keys, checks it against its count and takes the
// entries over only when all of them are complete; Save writes the same layout back. Find walks
// m_entries in order and stops at the first match. Add, Remove and GetAt pass the same vector to
// shared pattern helpers, and their changes reach the file at the next Save.
constexpr const char* kSection = "Item";
constexpr size_t kMaxListValueLength = 255;

std::string Key(const char* prefix, size_t n) { return prefix + std::to_string(n); }

// A decimal count as the file writes it; false for anything else.
bool ParseCount(const std::string& text, size_t& count) {
  // Nine digits give at most 999999999, so neither the sum below nor the doubling of the count in
  // Load can overflow, even in 32 bits.
  if (text.empty() || text.size() > 9) return false;
  count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + size_t(c - '0');
  }
  return true;
}

// The leading decimal number of a flag value (0 without digits).
int32_t ParseFlag(const std::string& text) {
  size_t i = 0;
  bool isNegative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) isNegative = text[i++] == '-';
  int64_t value = 0;
  // Reading stops at the first character that isn't a digit, so "12x" gives 12 and "-" gives 0.
  // The bound on value keeps a long run of digits from overflowing the 64-bit sum.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < (int64_t(1) << 31); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return int32_t(isNegative ? -value : value);
}

std::string Cut(std::string text) {
  if (text.size() > kMaxListValueLength) text.resize(kMaxListValueLength);
  return text;
}

}  // namespace

int CBoxRefList::Load() {
  m_entries.clear();
  const std::string path = ListFilePath(m_folder, m_fileName);
  try {
    // One reading of the section; key names match without regard to case.
    std::map<std::string, std::string> values;
    for (auto& [key, value] : platform::GetPrivateProfileSection(kSection, path)) {
      // emplace keeps the first of two keys that differ just in case. Since keys are stored in
      // lower case, the lookups below must lower theirs too.
      values.emplace(LowerAscii(key), value);
    }
    auto countValue = values.find("count");
    // A missing count means an empty list and isn't logged; a missing file ends here as well.
    if (countValue == values.end()) return 1;
    // Decision: "Count" must be a plain decimal that the file backs (every
    // entry below it has its box and domain keys); otherwise the file is
    // damaged, logged and read as an empty list rather than trusted.
    size_t count = 0;
    std::string damage;
    if (!ParseCount(countValue->second, count)) {
      damage = "its count \"" + countValue->second + "\" is not a number";
    } else if (count * 2 > values.size()) {
      // Each entry needs at least two keys, so this rejects an absurd count before the loop
      // starts. Count=3 with two full entries and no flags has 5 values, and 6 > 5 marks it
      // damaged.
      damage = "its count " + countValue->second + " is more than the file holds";
    }
    std::vector<BoxRefEntry> entries;
    for (size_t i = 0; damage.empty() && i < count; ++i) {
      auto box = values.find(LowerAscii(Key("BoxId", i)));
      auto domain = values.find(LowerAscii(Key("Domain", i)));
      // The size test above can be met by unrelated keys, so each entry's own two keys are still
      // looked up. The flag is optional and becomes 0 when absent.
      if (box == values.end() || domain == values.end()) {
        damage = "entry " + std::to_string(i) + " of " + countValue->second + " is missing";
        break;
      }
      auto flag = values.find(LowerAscii(Key("SndMsg", i)));
      entries.push_back(
          {Cut(box->second), Cut(domain->second), flag == values.end() ? 0 : ParseFlag(flag->second)});
    }
    if (!damage.empty()) {
      LogWrite(kLogError, "Box list " + path + " is damaged (" + damage + "); ignored");
      return 1;
    }
    // The entries were collected in a local vector, so damage found halfway leaves m_entries empty
    // and not partly filled.
    m_entries = std::move(entries);
  } catch (...) {
    LogWrite(kLogError, "Cannot load the box list " + path + ": out of memory");
    m_entries.clear();
  }
  return 1;
}

int CBoxRefList::Save() const {
  try {
    ProfileSection section{kSection, {{"Count", std::to_string(m_entries.size())}}};
    for (size_t i = 0; i < m_entries.size(); ++i) {
      section.entries.emplace_back(Key("BoxId", i), m_entries[i].box);
      section.entries.emplace_back(Key("Domain", i), m_entries[i].domain);
      section.entries.emplace_back(Key("SndMsg", i), std::to_string(m_entries[i].sendMessage));
    }
    return WriteFreshProfileFile(ListFilePath(m_folder, m_fileName), {section});
  } catch (...) {
    LogWrite(kLogError, "Cannot save the box list " + m_fileName + ": out of memory");
    return 0;
  }
}

bool CBoxRefList::Find(const std::string& box, const std::string& domain) const {
  std::string boxText = box, domainText = domain;
  TrimText(boxText);
  TrimText(domainText);
  // Text and pattern are both lowered before matching, so the result doesn't depend on how
  // WildcardMatch treats case.
  const std::string lowerBox = LowerAscii(boxText), lowerDomain = LowerAscii(domainText);
  for (const BoxRefEntry& entry : m_entries) {
    // A domain that doesn't match ends just this entry; a later one may still match.
    if (WildcardMatch(LowerAscii(entry.domain).c_str(), lowerDomain.c_str()) != 1) continue;
    if (entry.box.empty() || WildcardMatch(LowerAscii(entry.box).c_str(), lowerBox.c_str()) == 1) return true;
  }
  return false;
}

int CBoxRefList::Add(std::string& box, std::string& domain) { return AddBoxPattern(m_entries, box, domain); }

void CBoxRefList::Remove(std::string& box, std::string& domain) { RemoveBoxPattern(m_entries, box, domain); }

int CBoxRefList::GetAt(int index, std::string& box, std::string& domain) const {
  return GetBoxPatternAt(m_entries, index, box, domain);
}

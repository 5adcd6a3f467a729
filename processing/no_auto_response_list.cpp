// processing/no_auto_response_list.cpp - the no-auto-response list.
#include "processing/no_auto_response_list.h"

#include "core/common/text_conversions.h"
#include "core/common/token_string.h"
#include "core/box_pattern_pairs.h"
#include "core/list_files.h"

namespace {

// Keeps box and domain patterns in memory, reads them from numbered registry keys and writes them
// back as a whole tree. IsMatch tests a sender against the entries in order, while adding,
// removing and fetching go to the shared box-pattern helpers. Changes stay in memory until Save.
constexpr const char* kSection = "MatchList";
constexpr const char* kDefaultBoxes[] = {"postmaster", "mail-daemon", "mailer-daemon", "listserver",
                                         "listserv",   "majordom",    "null",          "root"};

// Index 3 gives "MatchList\Match3". Save numbers from 0 without gaps, which Load depends on
// because it stops at the first missing key.
std::string KeyOf(size_t n) { return std::string(kSection) + "\\Match" + std::to_string(n); }

bool Matches(const std::string& pattern, const std::string& text) {
  return WildcardMatch(pattern.c_str(), text.c_str()) == 1;
}

}  // namespace

int CNoAutoResponseList::Load() {
  m_entries.clear();
  // Decision: values are read whole, whatever their length: an overlong
  // "Domain" must not end the list early (the next save would drop the
  // entries after it).
  for (size_t i = 0;; ++i) {
    NoAutoResponseEntry entry;
    // A "Domain" that is present but empty still counts as an entry, which is why Save writes the
    // value even when it is empty.
    if (ReadSettingText(KeyOf(i), "Domain", entry.domain) != 1) break;
    ReadSettingText(KeyOf(i), "BoxID", entry.box);
    m_entries.push_back(std::move(entry));
  }
  if (m_entries.empty()) {
    for (const char* box : kDefaultBoxes) m_entries.push_back({box, ""});
  }
  return 1;
}

int CNoAutoResponseList::Save() const {
  std::vector<SettingKey> keys;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    keys.push_back(
        {KeyOf(i),
         {SettingValue::Text("Domain", m_entries[i].domain), SettingValue::Text("BoxID", m_entries[i].box)}});
  }
  return ReplaceSettingTree(kSection, keys);
}

bool CNoAutoResponseList::IsMatch(const std::string& box, const std::string& domain) const {
  std::string boxText = box, domainText = domain;
  TrimText(boxText);
  TrimText(domainText);
  for (const NoAutoResponseEntry& entry : m_entries) {
    if (entry.domain.empty()) {
      if (Matches(entry.box, boxText)) return true;
    } else if (Matches(entry.domain, domainText) && (entry.box.empty() || Matches(entry.box, boxText))) {
      return true;
    }
  }
  return false;
}

int CNoAutoResponseList::Add(std::string& box, std::string& domain) {
  return AddBoxPattern(m_entries, box, domain);
}

void CNoAutoResponseList::Remove(std::string& box, std::string& domain) {
  RemoveBoxPattern(m_entries, box, domain);
}

int CNoAutoResponseList::GetAt(int index, std::string& box, std::string& domain) const {
  return GetBoxPatternAt(m_entries, index, box, domain);
}

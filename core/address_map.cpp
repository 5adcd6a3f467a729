// core/address_map.cpp - the ".mpl" address maps and the map-entry
// dialog's checks.
#include "core/address_map.h"

#include "core/common/field_checks.h"
#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "core/list_files.h"

namespace {

// Keeps the ordered list of address entries behind one profile file and looks targets up in it.
// Load fills m_entries from numbered sections and Save writes them back numbered by position, so
// the order in memory is the order on disk. Lookups go through FindIndex, which MapAddress calls
// up to twice. Changes made by Add and RemoveAt stay in memory until Save. Validate stands apart:
// it checks the texts of one entry and doesn't touch the list.
constexpr size_t kMaxValueLength = 255;

std::string Section(size_t n) { return "MapTo" + std::to_string(n); }

std::string Trimmed(std::string text) {
  TrimText(text);
  return text;
}

}  // namespace

void CAddressMapList::SetName(const char* first, const char* second) {
  const std::string a = first ? first : "", b = second ? second : "";
  // The underscore is added after each part has been cleaned, so it is there even beside an empty
  // part: "host" with a null second gives "host_.mpl".
  m_fileName = a.empty() && b.empty() ? std::string() : SafeFileNamePart(a) + "_" + SafeFileNamePart(b) + ".mpl";
}

int CAddressMapList::Load() {
  m_entries.clear();
  // An empty name still leaves the map emptied and reports 1, whereas Save answers 0 for the same
  // state.
  if (m_fileName.empty()) return 1;
  const std::string path = ListFilePath(m_folder, m_fileName);
  try {
    // The file is read once per section; a section number past the last one
    // reads as three empty values, which ends the map.
    for (size_t n = 0;; ++n) {
      AddressMapEntry entry;
      for (auto& [key, value] : platform::GetPrivateProfileSection(Section(n), path)) {
        // Keys are compared without regard to case; a key that is none of the three gives a null
        // field and is skipped.
        std::string* field = EqualsNoCase(key, "InBox")      ? &entry.box
                             : EqualsNoCase(key, "InDomain") ? &entry.domain
                             : EqualsNoCase(key, "OutAddr")  ? &entry.target
                                                             : nullptr;
        // The first of two equal keys counts, as a profile read finds it.
        if (field != nullptr && field->empty()) *field = value.substr(0, kMaxValueLength);
      }
      // With sections 0, 1 and 3 in the file, n = 2 yields three empty texts and the loop ends
      // with two entries.
      if (entry.box.empty() && entry.domain.empty() && entry.target.empty()) break;
      m_entries.push_back(std::move(entry));
    }
  } catch (...) {
    LogWrite(kLogError, "Cannot load the address map " + path + ": out of memory");
    // Entries read before the failure are dropped, so a failed load leaves an empty map and not
    // its first part.
    m_entries.clear();
  }
  return 1;
}

int CAddressMapList::Save() const {
  if (m_fileName.empty()) return 0;
  const std::string path = ListFilePath(m_folder, m_fileName);
  try {
    if (m_entries.empty()) {
      // A file that is already absent counts as success; removal is tried just for one that
      // exists.
      if (!platform::FileExists(path) || platform::RemoveFile(path)) return 1;
      LogWrite(kLogError, "Cannot remove the emptied address map " + path);
      return 0;
    }
    std::vector<ProfileSection> sections;
    for (size_t i = 0; i < m_entries.size(); ++i) {
      // Numbering by current position closes the gap an earlier RemoveAt left; Load would stop at
      // such a gap.
      sections.push_back({Section(i),
                          {{"InBox", m_entries[i].box},
                           {"InDomain", m_entries[i].domain},
                           {"OutAddr", m_entries[i].target}}});
    }
    return WriteFreshProfileFile(path, sections);
  } catch (...) {
    LogWrite(kLogError, "Cannot save the address map " + path + ": out of memory");
    return 0;
  }
}

int CAddressMapList::FindIndex(const std::string& box, const std::string& domain) const {
  const std::string boxText = Trimmed(box), domainText = Trimmed(domain);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    // The arguments are trimmed here and the stored texts are not, which is why Add trims before
    // it stores.
    if (EqualsNoCase(m_entries[i].box, boxText) && EqualsNoCase(m_entries[i].domain, domainText))
      return int(i);
  }
  return -1;
}

int CAddressMapList::MapAddress(const std::string& box, const std::string& domain,
                                std::string& target) const {
  int index = FindIndex(box, domain);
  // The domain-wide entry is sought after the exact one has failed, so an exact entry wins
  // wherever it stands in the list.
  if (index < 0) index = FindIndex("", domain);
  if (index < 0) return -1;
  target = m_entries[size_t(index)].target;
  return index;
}

int CAddressMapList::Add(const std::string& box, const std::string& domain, const std::string& target) {
  m_entries.push_back({Trimmed(box), Trimmed(domain), Trimmed(target)});
  return GetCount() - 1;
}

int CAddressMapList::GetAt(int index, std::string& box, std::string& domain, std::string& target) const {
  // The range test must come before the cast to size_t, which would turn -1 into a huge index.
  if (index < 0 || index >= GetCount()) return 0;
  const AddressMapEntry& entry = m_entries[size_t(index)];
  box = entry.box;
  domain = entry.domain;
  target = entry.target;
  return 1;
}

int CAddressMapList::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return 0;
  m_entries.erase(m_entries.begin() + index);
  return 1;
}

int CMapToEntryDlg::Validate() {
  TrimText(m_box);
  TrimText(m_domain);
  // Box and domain skip the name check when empty, after trimming; the target below has no such
  // exception.
  if (!m_box.empty() && IsValidBoxName(m_box) != 1) return kBoxControl;
  if (!m_domain.empty() && IsValidBoxName(m_domain) != 1) return kDomainControl;
  if (IsValidMailboxAddress(m_target) != 1) return kTargetControl;
  return 0;
}

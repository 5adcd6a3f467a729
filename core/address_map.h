// core/address_map.h - CAddressMapList, the address map of a ".mpl"
// profile file ("mapto.mpl", or "<first>_<second>.mpl" for a fetch account):
// (box, domain) pairs mapped to a target address, and the checks of the
// dialog that edits one entry.
// Contract: one object per user, not shared between threads; Load reads the
// whole file anew, Save replaces it whole. A missing file is an empty map.
//
// File: one section per entry, "MapTo%d" from 0, with the keys "InBox",
// "InDomain" and "OutAddr"; reading stops at the first section number whose
// three values are all missing or empty.
#pragma once
#include <string>
#include <vector>

struct AddressMapEntry {
  std::string box;  // empty: every box of the domain
  std::string domain;
  std::string target;
};

class CAddressMapList {
 public:
  CAddressMapList() = default;
  virtual ~CAddressMapList() = default;

  // The folder the file name is relative to; "" (the default) is the store
  // folder. A file name starting with "/" is a full path.
  void SetFolder(const std::string& folder) { m_folder = folder; }
  // The file name becomes first + "_" + second + ".mpl"; empty when both are
  // null or both empty (a null one counts as empty).
  void SetName(const char* first, const char* second);
  const std::string& GetName() const { return m_fileName; }

  // Empties the map and reads the file; values are cut to 255 characters. 1.
  int Load();
  // Writes the whole map into a fresh file (an empty map removes it). 1, or
  // 0 when it couldn't be written (logged; the old file stays).
  int Save() const;
  // The first entry whose box and domain equal the trimmed texts without
  // regard to case, or -1.
  int FindIndex(const std::string& box, const std::string& domain) const;
  // The target of box@domain: the entry for exactly this box, else the
  // domain-wide entry (empty box). Its index with target set, or -1 with
  // target unchanged.
  int MapAddress(const std::string& box, const std::string& domain, std::string& target) const;
  // Appends the trimmed texts (no test for duplicates); the new index.
  int Add(const std::string& box, const std::string& domain, const std::string& target);
  // 1 with the entry's texts, or 0 when the index is outside the map.
  int GetAt(int index, std::string& box, std::string& domain, std::string& target) const;
  // 1 when removed (later entries move up), 0 when outside the map.
  int RemoveAt(int index);
  int GetCount() const { return int(m_entries.size()); }

 private:
  std::vector<AddressMapEntry> m_entries;
  std::string m_fileName = "mapto.mpl";
  std::string m_folder;
};

// The map-entry dialog (template 223): box, domain and target address.
class CMapToEntryDlg {
 public:
  static constexpr int kTemplateId = 223;
  static constexpr int kBoxControl = 1213;
  static constexpr int kDomainControl = 1159;
  static constexpr int kTargetControl = 1254;

  // The checks run on confirmation: box and domain may be empty, else each
  // must pass the box-name check; the target must be a mail address. The
  // fields are trimmed. The control of the first field that fails (the
  // dialog stays open on it), or 0 when all pass.
  int Validate();

  std::string m_box;
  std::string m_domain;
  std::string m_target;
};

// core/box_list.h - CBoxRefList, a list of (box, domain) patterns kept
// in a profile file of the store folder: the kill lists ("killlist.dat", a
// box's "B%07I64X.killlist") and the SMTP server's sender lists
// ("fromallowlist.dat", "fromrefuselist.dat").
// Contract: one object per user, not shared between threads; Load reads the
// whole file anew, Save replaces it whole. A missing file is an empty list; a
// damaged one (a count the file doesn't back) is logged and read as empty.
//
// File: section "Item", "Count" (decimal), then for each entry i from 0:
// "BoxId%d" box pattern, "Domain%d" domain pattern, "SndMsg%d" flag.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct BoxRefEntry {
  std::string box;          // "*"/"?" pattern; empty: every box of the domain
  std::string domain;       // "*"/"?" pattern; empty matches only an empty domain
  int32_t sendMessage = 0;  // kept with the file; nothing acts on it
};

class CBoxRefList {
 public:
  CBoxRefList() = default;
  virtual ~CBoxRefList() = default;

  // The folder the file name is relative to; "" (the default) is the store
  // folder. A file name starting with "/" is a full path.
  void SetFolder(const std::string& folder) { m_folder = folder; }

  // Empties the list and reads the file. Values are cut to 255 characters. 1.
  int Load();
  // Writes the whole list into a fresh file. 1, or 0 when it couldn't be
  // written (logged; the old file stays).
  int Save() const;
  // True when an entry matches box@domain (both trimmed; letter case
  // ignored): its domain pattern matches the domain, and its box pattern is
  // empty or matches the box.
  bool Find(const std::string& box, const std::string& domain) const;
  // Trims both texts in place; the new index, or -1 when an entry with the
  // same box and domain (no regard to case) is listed. New entries get flag 0.
  int Add(std::string& box, std::string& domain);
  // Removes the entry Add would have found; nothing when none.
  void Remove(std::string& box, std::string& domain);
  // 1 with the entry's texts, or 0 when the index is outside the list.
  int GetAt(int index, std::string& box, std::string& domain) const;
  int GetCount() const { return int(m_entries.size()); }
  const std::vector<BoxRefEntry>& Entries() const { return m_entries; }

  std::string m_fileName = "killlist.dat";  // relative to the folder

 private:
  std::vector<BoxRefEntry> m_entries;
  std::string m_folder;
};

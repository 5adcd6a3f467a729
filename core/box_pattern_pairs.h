// core/box_pattern_pairs.h - the (box, domain) entry lists that the
// box lists and the no-auto-response list keep: lookup without regard to
// case, adding with the caller's texts trimmed, removing, reading by index.
// Entry: a struct whose first two members are the strings box and domain.
#pragma once
#include <string>
#include <vector>

#include "core/common/text_conversions.h"
#include "core/list_files.h"

// The index of the entry with this box and domain (no regard to case), or -1.
template <class Entry>
int IndexOfBoxPattern(const std::vector<Entry>& entries, const std::string& box, const std::string& domain) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (EqualsNoCase(entries[i].box, box) && EqualsNoCase(entries[i].domain, domain)) return int(i);
  }
  return -1;
}

// Trims both texts in place; the new index, or -1 when already listed.
template <class Entry>
int AddBoxPattern(std::vector<Entry>& entries, std::string& box, std::string& domain) {
  TrimText(box);
  TrimText(domain);
  if (IndexOfBoxPattern(entries, box, domain) >= 0) return -1;
  entries.push_back(Entry{box, domain});
  return int(entries.size()) - 1;
}

// Trims both texts in place and removes the entry found as Add would.
template <class Entry>
void RemoveBoxPattern(std::vector<Entry>& entries, std::string& box, std::string& domain) {
  TrimText(box);
  TrimText(domain);
  const int index = IndexOfBoxPattern(entries, box, domain);
  if (index >= 0) entries.erase(entries.begin() + index);
}

// 1 with the entry's texts, or 0 when the index is outside the list.
template <class Entry>
int GetBoxPatternAt(const std::vector<Entry>& entries, int index, std::string& box, std::string& domain) {
  if (index < 0 || size_t(index) >= entries.size()) return 0;
  box = entries[size_t(index)].box;
  domain = entries[size_t(index)].domain;
  return 1;
}

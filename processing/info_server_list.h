// processing/info_server_list.h - the item list of an information server
// (its ".arp" file in the store folder): the items that REQUEST and INDEX
// answer with, the mailing-list archive's entries and the templates'
// catalogue.
// Binding: the file's two layouts (told apart by the first 32-bit
// little-endian word). Layout 1, read only: the word 1, then records of 854
// bytes (keyword 21, subject 41, version word, reply-as-text flag,
// attach-files flag, response file 260, second file 260, one attachment
// 260; texts NUL-terminated). Layout 2, read and written: the word 2, the
// 32-bit item count, then each item in the store's CInfoServerItem form.
// Any other first word reads as an empty list.
// Contract: one process-wide lock serialises every Load and Save of any
// list. A list object belongs to one thread. Nothing throws.
#pragma once
#include <string>
#include <vector>

#include "store/info_server_item.h"

class CMessageBox;
struct TemplateCatalogItem;

class CInfoServerList {
 public:
  // Reads the file (a relative name lies in the store folder). 1 when the
  // file could be read, whatever it held (a damaged file gives an empty
  // list, logged); 0 when it could not, and the list is left as it was.
  int Load(const std::string& fileName, bool isRelative);
  // Writes layout 2: beside the old file, renamed over it only when whole.
  // 1 when written, 0 when not (logged; the old file stays).
  int Save(const std::string& fileName, bool isRelative) const;

  int GetCount() const { return static_cast<int>(m_items.size()); }
  // Null outside 0 .. count - 1.
  const CInfoServerItem* GetAt(int index) const;
  CInfoServerItem* GetAt(int index);
  void Add(const CInfoServerItem& item) { m_items.push_back(item); }
  void RemoveAll() { m_items.clear(); }

  // The index of the first item whose keyword equals the word on their
  // first 20 characters without regard to case; -1 when none.
  int InfoServerFind(const std::string& word) const;
  // The item's response file (in the store folder) into `text`, read in
  // pieces of 255 bytes, each ending at its first NUL. 1 when read; 0 (text
  // empty) when there is no such item, no file name, or the file cannot be
  // read.
  int InfoServerReadResponse(int index, std::string& text) const;

 private:
  std::vector<CInfoServerItem> m_items;
};

// The item list file of an information-server box: the name its kind data
// holds, else "%s.arp" of its box id.
std::string InfoServerListFileName(CMessageBox& box);
// The catalogue of an information-server box for the templates: false when
// the box is no information server, has no items or its list cannot be
// read.
bool InfoServerCatalogItems(CMessageBox& box, std::vector<TemplateCatalogItem>& items);

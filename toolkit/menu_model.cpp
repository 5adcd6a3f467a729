// toolkit/menu_model.cpp - menus and the hashed key set.
#include "toolkit/menu_model.h"

#include <algorithm>

namespace toolkit {

namespace {

// Counts up from 0x100, so 0 stays free to mean "no menu". The counter has no lock, so menus must
// be created on one thread.
MenuHandle NextHandle() {
  static MenuHandle next = 0x100;
  return next++;
}

}  // namespace

CMenuModel::CMenuModel() : m_handle(NextHandle()) {}

void CMenuModel::AppendCommand(uint32_t id, const std::string& text, uint32_t state) {
  MenuItem item;
  item.id = id;
  item.text = text;
  item.state = state;
  m_items.push_back(std::move(item));
}

void CMenuModel::AppendSeparator() {
  MenuItem item;
  item.type = kMftSeparator;
  m_items.push_back(std::move(item));
}

CMenuModel& CMenuModel::AppendSubmenu(const std::string& text) {
  MenuItem item;
  item.text = text;
  item.submenu = std::make_shared<CMenuModel>();
  // Copied rather than moved: item.submenu must still point to the new menu for the return below.
  // The menu lives on the heap, so the returned reference survives growth of m_items and holds
  // until the item is removed.
  m_items.push_back(item);
  return *item.submenu;
}

bool CMenuModel::Insert(int position, MenuItem item) {
  // A position equal to the count is allowed and appends; Remove refuses it.
  if (position < 0 || position > GetItemCount()) return false;
  m_items.insert(m_items.begin() + position, std::move(item));
  return true;
}

bool CMenuModel::Remove(int position) {
  if (position < 0 || position >= GetItemCount()) return false;
  m_items.erase(m_items.begin() + position);
  return true;
}

CMenuModel* CMenuModel::GetSubMenu(int position) const {
  if (position < 0 || position >= GetItemCount()) return nullptr;
  return m_items[size_t(position)].submenu.get();
}

int CMenuModel::FindCommand(uint32_t id) const {
  // Submenu items and separators are skipped because their id is 0 by default, and a search for 0
  // would otherwise stop at them.
  for (int i = 0; i < GetItemCount(); ++i)
    if (!m_items[size_t(i)].IsSubmenu() && !m_items[size_t(i)].IsSeparator() && m_items[size_t(i)].id == id) return i;
  return -1;
}

// Searches depth first, this menu before its submenus, and an item's whole subtree before the next
// item.
CMenuModel* CMenuModel::FindMenu(MenuHandle handle) {
  if (handle == m_handle) return this;
  for (auto& item : m_items)
    if (item.submenu)
      if (CMenuModel* found = item.submenu->FindMenu(handle)) return found;
  return nullptr;
}

bool CHashedKeySet::Add(uint32_t key) {
  // Dropping the low four bits puts 16 neighbouring keys in one bucket: 0x8000 to 0x800F all give
  // 0x800 % 17 = 8. Remove and Contains must use the same formula to find the key.
  auto& bucket = m_buckets[(key >> 4) % kBuckets];
  if (std::find(bucket.begin(), bucket.end(), key) != bucket.end()) return false;
  bucket.push_back(key);
  return true;
}

bool CHashedKeySet::Remove(uint32_t key) {
  auto& bucket = m_buckets[(key >> 4) % kBuckets];
  auto it = std::find(bucket.begin(), bucket.end(), key);
  if (it == bucket.end()) return false;
  // Erasing shifts the later keys down and keeps their order, which the saved form depends on.
  bucket.erase(it);
  return true;
}

bool CHashedKeySet::Contains(uint32_t key) const {
  const auto& bucket = m_buckets[(key >> 4) % kBuckets];
  return std::find(bucket.begin(), bucket.end(), key) != bucket.end();
}

void CHashedKeySet::Clear() {
  for (auto& bucket : m_buckets) bucket.clear();
}

size_t CHashedKeySet::Size() const {
  size_t n = 0;
  for (const auto& bucket : m_buckets) n += bucket.size();
  return n;
}

// Order follows buckets first, insertion second: adding 0x20 and then 0x10 gives 0x10, 0x20, from
// buckets 1 and 2.
std::vector<uint32_t> CHashedKeySet::Keys() const {
  std::vector<uint32_t> keys;
  for (const auto& bucket : m_buckets) keys.insert(keys.end(), bucket.begin(), bucket.end());
  return keys;
}

}  // namespace toolkit

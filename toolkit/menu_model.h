// toolkit/menu_model.h - the menus of a frame: items (commands, separators,
// submenus) in a tree, each menu with a handle unique in the process, and
// the process-wide ordered set the toolkit keeps its hidden commands and
// submenus in.
// Contract: user-interface thread only. A submenu is owned by the item that
// holds it; handles are never reused while the process runs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace toolkit {

using MenuHandle = uint32_t;  // 0: no menu

// Item types and states, with the window system's values.
inline constexpr uint32_t kMftString = 0x0;
inline constexpr uint32_t kMftOwnerDraw = 0x100;
inline constexpr uint32_t kMftSeparator = 0x800;
inline constexpr uint32_t kMfsGrayed = 0x3;
inline constexpr uint32_t kMfsChecked = 0x8;
inline constexpr uint32_t kMfsHilite = 0x80;
// The id an item with a submenu reports.
inline constexpr uint32_t kSubmenuId = 0xFFFFFFFF;

class CMenuModel;

struct MenuItem {
  uint32_t id = 0;  // 0 for a separator
  std::string text;  // label, a tab and the accelerator
  uint32_t type = kMftString;
  uint32_t state = 0;
  std::shared_ptr<CMenuModel> submenu;

  bool IsSeparator() const { return (type & kMftSeparator) != 0; }
  bool IsSubmenu() const { return submenu != nullptr; }
  // The command id, kSubmenuId for a submenu, 0 for a separator.
  uint32_t CommandId() const { return IsSubmenu() ? kSubmenuId : id; }
};

class CMenuModel {
 public:
  CMenuModel();
  CMenuModel(const CMenuModel&) = delete;
  CMenuModel& operator=(const CMenuModel&) = delete;

  MenuHandle Handle() const { return m_handle; }
  int GetItemCount() const { return int(m_items.size()); }
  // Requires: 0 <= position < GetItemCount().
  const MenuItem& Item(int position) const { return m_items[size_t(position)]; }
  MenuItem& Item(int position) { return m_items[size_t(position)]; }

  void AppendCommand(uint32_t id, const std::string& text, uint32_t state = 0);
  void AppendSeparator();
  // Appends an item with a new submenu and answers the submenu.
  CMenuModel& AppendSubmenu(const std::string& text);
  // false when the position is outside 0..count.
  bool Insert(int position, MenuItem item);
  bool Remove(int position);
  // The submenu at a position, or null.
  CMenuModel* GetSubMenu(int position) const;
  // The position of the command in this menu (not its submenus), or -1.
  int FindCommand(uint32_t id) const;
  // The menu with this handle in this tree (this menu included), or null.
  CMenuModel* FindMenu(MenuHandle handle);

 private:
  MenuHandle m_handle;
  std::vector<MenuItem> m_items;
};

// A set of 32-bit keys iterated as the class library's hash map of 17
// buckets iterates: bucket by bucket, a key's bucket being (key >> 4)
// modulo 17.
// Decision: within a bucket the keys keep the order they were added, so a
// set saved, loaded and saved again comes out byte for byte the same.
class CHashedKeySet {
 public:
  // false when the key is already there.
  bool Add(uint32_t key);
  bool Remove(uint32_t key);
  bool Contains(uint32_t key) const;
  void Clear();
  size_t Size() const;
  bool Empty() const { return Size() == 0; }
  // The keys in iteration order.
  std::vector<uint32_t> Keys() const;

 private:
  static constexpr size_t kBuckets = 17;
  std::vector<uint32_t> m_buckets[kBuckets];
};

}  // namespace toolkit

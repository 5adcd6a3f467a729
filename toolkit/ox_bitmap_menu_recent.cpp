// toolkit/ox_bitmap_menu_recent.cpp - the saved state of the bitmap menu
// manager: the hidden commands and the hidden submenus as archives in the
// application profile.
#include "toolkit/app_profile.h"
#include "toolkit/archive.h"
#include "toolkit/ox_bitmap_menu_manager.h"

namespace toolkit {

namespace {

// Ends each saved path. FindPath builds positions from a non-negative int, so a real position
// cannot equal this value.
constexpr uint32_t kPathEnd = 0xFFFFFFFF;

// The positions leading from the root to the submenu, outermost first.
bool FindPath(const CMenuModel& menu, MenuHandle target, std::vector<uint32_t>& path) {
  // Depth-first search: a position is pushed before descending and popped when that branch fails,
  // so a failed search leaves path as it came in. A target at position 3 of the submenu at
  // position 0 gives {0, 3}.
  for (int i = 0; i < menu.GetItemCount(); ++i) {
    const CMenuModel* sub = menu.GetSubMenu(i);
    if (!sub) continue;
    path.push_back(uint32_t(i));
    if (sub->Handle() == target || FindPath(*sub, target, path)) return true;
    path.pop_back();
  }
  return false;
}

bool ReadSizedValue(CAppProfile& profile, const std::string& section, std::vector<uint8_t>& out) {
  return ReadSizedBinary(profile, section, "RUContents", "RUItemsDataSize", out);
}

bool WriteSizedValue(CAppProfile& profile, const std::string& section, const std::vector<uint8_t>& data) {
  return WriteSizedBinary(profile, section, "RUContents", "RUItemsDataSize", data);
}

}  // namespace

// The archive is a 32-bit count followed by that many ids in key order; three ids take 16 bytes.
std::vector<uint8_t> COXBitmapMenuManager::SaveHiddenItems() const {
  CArchiveWriter out;
  std::vector<uint32_t> keys = m_hiddenItems.Keys();
  out.Write32(uint32_t(keys.size()));
  for (uint32_t key : keys) out.Write32(key);
  return out.Bytes();
}

bool COXBitmapMenuManager::LoadHiddenItems(const std::vector<uint8_t>& archive) {
  // Decision: the whole archive is read before anything changes; a count
  // that does not match its length, or bytes past the end, leave the set
  // as it was.
  CArchiveReader in(archive);
  uint32_t count = 0;
  if (!in.Read32(count) || in.Remaining() != size_t(count) * 4) return false;
  std::vector<uint32_t> ids(count);
  for (uint32_t& id : ids)
    if (!in.Read32(id)) return false;
  m_hiddenItems.Clear();
  for (uint32_t id : ids) AddHiddenItem(id);
  return true;
}

// Handles are written as positions, so the archive can be resolved against a menu of the same
// shape that has other handles.
std::vector<uint8_t> COXBitmapMenuManager::SaveHiddenSubmenus(const CMenuModel& root) const {
  CArchiveWriter out;
  std::vector<uint32_t> keys = m_hiddenSubmenus.Keys();
  out.Write32(uint32_t(keys.size()));
  for (uint32_t handle : keys) {
    std::vector<uint32_t> path;
    if (FindPath(root, handle, path))
      for (uint32_t position : path) out.Write32(position);
    // Written even when the handle is not under root, because the reader expects one terminator
    // for each counted entry.
    out.Write32(kPathEnd);
  }
  return out.Bytes();
}

bool COXBitmapMenuManager::LoadHiddenSubmenus(const std::vector<uint8_t>& archive, CMenuModel& root) {
  CArchiveReader in(archive);
  uint32_t count = 0;
  // Each path takes at least its terminator, one word, so a count above the remaining words is
  // rejected before it sizes the vector.
  if (!in.Read32(count) || count > in.Remaining() / 4) return false;
  std::vector<std::vector<uint32_t>> paths(count);
  for (auto& path : paths) {
    for (;;) {
      uint32_t position = 0;
      if (!in.Read32(position)) return false;
      if (position == kPathEnd) break;
      path.push_back(position);
    }
  }
  if (!in.AtEnd()) return false;
  // The old set is dropped only after the whole archive has parsed; the failures above return with
  // it intact.
  m_hiddenSubmenus.Clear();
  for (const auto& path : paths) {
    // Without this skip, a lone terminator would leave menu at the root and hide the root itself.
    if (path.empty()) continue;
    CMenuModel* menu = &root;
    for (uint32_t position : path) {
      menu = position > uint32_t(menu->GetItemCount()) ? nullptr : menu->GetSubMenu(int(position));
      if (!menu) break;
    }
    // A path that no longer leads to a submenu is skipped.
    if (menu) AddHiddenSubmenu(menu->Handle());
  }
  return true;
}

int COXBitmapMenuManager::SaveRecentlyUsed(CAppProfile& profile, const std::string& section) {
  WriteSizedValue(profile, section.empty() ? "RecentlyUsedMenuItems" : section, SaveHiddenItems());
  return 1;
}

int COXBitmapMenuManager::LoadRecentlyUsed(CAppProfile& profile, const std::string& section) {
  std::vector<uint8_t> data;
  // A missing or rejected record leaves the current set alone, and the result is 1 all the same.
  if (ReadSizedValue(profile, section.empty() ? "RecentlyUsedMenuItems" : section, data)) LoadHiddenItems(data);
  return 1;
}

int COXBitmapMenuManager::SaveRecentlyUsedSubmenus(CAppProfile& profile, const CMenuModel& root,
                                                   const std::string& prefix) {
  // Items and submenus use the same two value names, so they need separate sections. The prefix
  // "MLogin" gives "MLogin_RecentlyUsedSubmenuItems".
  std::string section = prefix.empty() ? "RecentlyUsedSubmenuItems" : prefix + "_RecentlyUsedSubmenuItems";
  WriteSizedValue(profile, section, SaveHiddenSubmenus(root));
  return 1;
}

int COXBitmapMenuManager::LoadRecentlyUsedSubmenus(CAppProfile& profile, CMenuModel& root, const std::string& prefix) {
  // Must build the same name as SaveRecentlyUsedSubmenus, or the saved record is not found.
  std::string section = prefix.empty() ? "RecentlyUsedSubmenuItems" : prefix + "_RecentlyUsedSubmenuItems";
  std::vector<uint8_t> data;
  if (ReadSizedValue(profile, section, data)) LoadHiddenSubmenus(data, root);
  return 1;
}

}  // namespace toolkit

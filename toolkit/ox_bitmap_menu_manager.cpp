// toolkit/ox_bitmap_menu_manager.cpp - images, conversion of popups and the
// menu loop of the bitmap menu manager.
#include "toolkit/ox_bitmap_menu_manager.h"

#include <cctype>

#include "platform/string_resources.h"
#include "toolkit/recording_canvas.h"

namespace toolkit {

namespace {

// The frame each manager is attached to (user-interface thread only).
std::map<const CMenuFrame*, COXBitmapMenuManager*>& Managers() {
  // The map is made on first use and does not own the managers. DetachFrameWnd, which the
  // destructor also calls, takes the entry out, so no pointer to a destroyed manager stays behind.
  static std::map<const CMenuFrame*, COXBitmapMenuManager*> managers;
  return managers;
}

// Decision: the system's menu check-mark size is 13 by 13 pixels, the
// size the renderer's menus use for their marks.
constexpr int kSystemCheckSize = 13;

}  // namespace

COXBitmapMenuManager::COXBitmapMenuManager() { SetDefaultImages(0, 0, "", ""); }

// Virtual calls made from here, such as RestoreMenu, reach this class's version, because a derived
// part is already gone. DetachFrameWnd runs RemoveAll once more, which then finds nothing left to
// drop.
COXBitmapMenuManager::~COXBitmapMenuManager() {
  RemoveAll();
  DetachFrameWnd();
}

int COXBitmapMenuManager::AttachFrameWnd(CMenuFrame* frame) {
  // A frame that already has another manager is refused too, so that FromFrame has a single answer
  // for it.
  if (m_frame || !frame || Managers().count(frame)) return 0;
  m_frame = frame;
  Managers()[frame] = this;
  return 1;
}

// Images and converted menus are dropped even when no frame was attached; the answer is null then.
// The hidden sets are kept.
CMenuFrame* COXBitmapMenuManager::DetachFrameWnd() {
  CMenuFrame* previous = m_frame;
  if (m_frame) Managers().erase(m_frame);
  m_frame = nullptr;
  RemoveAll();
  return previous;
}

COXBitmapMenuManager* COXBitmapMenuManager::FromFrame(const CMenuFrame* frame) {
  auto it = Managers().find(frame);
  return it == Managers().end() ? nullptr : it->second;
}

int COXBitmapMenuManager::AddToolbarImages(uint32_t command, const std::string& resource, int imageIndex, int width) {
  // Commands that name the same resource share one list. It is overwritten in place, so the
  // entries that point at it stay valid, but a new width applies to all of those commands.
  auto& list = m_resourceLists[resource];
  if (!list) list = std::make_unique<ImageList>();
  // Decision: toolbar images are square: the bitmap's height is its image
  // width, and the renderer counts the images from the bitmap's width.
  *list = ImageList{resource, width, width, 0, 0xC0C0C0};
  auto& entry = m_commandImages[command];
  if (entry) {
    entry->list = list.get();
  } else {
    entry = std::make_unique<ImageEntry>(ImageEntry{list.get(), imageIndex, false, -1});
  }
  return 1;
}

int COXBitmapMenuManager::AddToolbarImages(uint32_t command, uint32_t resourceId, int imageIndex, int width) {
  // Number 120 becomes the key "120" and so shares its list with a call that passes the string
  // "120".
  return AddToolbarImages(command, platform::FormatText("%u", {resourceId}), imageIndex, width);
}

int COXBitmapMenuManager::SetDefaultImages(int cx, int cy, const std::string& checkResource,
                                           const std::string& bulletResource) {
  // The system size is taken when both sizes are 0; a single 0 is kept as given.
  if (cx == 0 && cy == 0) cx = cy = kSystemCheckSize;
  // The renderer draws the system's check mark and bullet for an empty key.
  m_defaultImages = ImageList{checkResource + "|" + bulletResource, cx, cy, 2, 0xFFFFFF};
  return 1;
}

// Destroys the converted menus, so a COXBitmapMenu pointer obtained earlier must not be used
// afterwards. The default images and the hidden sets stay.
void COXBitmapMenuManager::RemoveAll() {
  m_commandImages.clear();
  m_resourceLists.clear();
  std::vector<MenuHandle> handles;
  // The handles are copied first because RestoreMenu erases from m_converted, which would
  // invalidate the iterator of a loop running over it.
  for (const auto& [handle, menu] : m_converted) handles.push_back(handle);
  for (MenuHandle handle : handles) RestoreMenu(handle);
}

const ImageEntry* COXBitmapMenuManager::FindImage(uint32_t command) const {
  auto it = m_commandImages.find(command);
  return it == m_commandImages.end() ? nullptr : it->second.get();
}

// One entry, made on first need, serves all items without a picture. It points at a member that
// SetDefaultImages overwrites in place, so it stays valid for the manager's lifetime.
ImageEntry* COXBitmapMenuManager::DefaultEntry() {
  if (!m_defaultEntry) m_defaultEntry = std::make_unique<ImageEntry>(ImageEntry{&m_defaultImages, 0, true, -1});
  return m_defaultEntry.get();
}

void COXBitmapMenuManager::SetHideRarelyUsed(bool on) {
  if (on == m_hideRarelyUsed) return;
  m_hideRarelyUsed = on;
  // Menus open now are laid out again.
  for (auto& [handle, menu] : m_converted) ConvertMenu(*menu);
}

int COXBitmapMenuManager::AddHiddenItem(uint32_t command) {
  if (command == 0) return 0;
  return m_hiddenItems.Add(command) ? 1 : 0;
}

int COXBitmapMenuManager::AddHiddenSubmenu(MenuHandle submenu) { return m_hiddenSubmenus.Add(submenu) ? 1 : 0; }

int COXBitmapMenuManager::RemoveHiddenItem(uint32_t command) { return m_hiddenItems.Remove(command) ? 1 : 0; }

int COXBitmapMenuManager::RemoveHiddenSubmenu(MenuHandle submenu) { return m_hiddenSubmenus.Remove(submenu) ? 1 : 0; }

bool COXBitmapMenuManager::IsItemShown(uint32_t command) const { return !m_hiddenItems.Contains(command); }

bool COXBitmapMenuManager::IsSubmenuShown(MenuHandle submenu) const { return !m_hiddenSubmenus.Contains(submenu); }

bool COXBitmapMenuManager::IsItemShown(const CMenuModel& menu, int position) const {
  // A position outside the menu counts as shown, so nothing is treated as hidden by mistake.
  if (position < 0 || position >= menu.GetItemCount()) return true;
  const MenuItem& item = menu.Item(position);
  if (item.IsSubmenu()) return IsSubmenuShown(item.submenu->Handle());
  return IsItemShown(item.id);
}

// Changes the hidden set alone. An open menu keeps its shown list until it is converted again, by
// RefreshMenu or by its next opening.
void COXBitmapMenuManager::OnMenuItem(const CMenuModel& menu, int position) {
  if (position < 0 || position >= menu.GetItemCount()) return;
  const MenuItem& item = menu.Item(position);
  if (item.IsSubmenu()) AddHiddenSubmenu(item.submenu->Handle());
  else AddHiddenItem(item.id);
}

void COXBitmapMenuManager::RemoveHiddenAt(const CMenuModel& menu, int position) {
  if (position < 0 || position >= menu.GetItemCount()) return;
  const MenuItem& item = menu.Item(position);
  if (item.IsSubmenu()) RemoveHiddenSubmenu(item.submenu->Handle());
  else RemoveHiddenItem(item.id);
}

// Builds the shown list, records and mnemonics in local variables, moves them into the menu
// together and then measures it. The source menu is only read. Positions in the new list differ
// from source positions as soon as an item is left out, hence sourcePosition.
void COXBitmapMenuManager::ConvertMenu(COXBitmapMenu& bitmapMenu) {
  CMenuModel& menu = bitmapMenu.Source();
  bool showEverything = !m_hideRarelyUsed || m_showAll || bitmapMenu.m_customize;
  std::vector<ShownMenuItem> shown;
  std::vector<std::unique_ptr<MenuItemRecord>> records;
  std::map<char, int> mnemonics;
  bool anyShown = false;
  bool hiddenAfterSeparator = false;
  bool anyHidden = false;
  for (int i = 0; i < menu.GetItemCount(); ++i) {
    const MenuItem& item = menu.Item(i);
    bool show;
    if (showEverything) {
      show = true;
    } else if (item.IsSeparator()) {
      // Avoids a leading separator and two in a row. For A, separator, B (hidden), separator, C
      // the first separator is kept, B sets hiddenAfterSeparator, the second separator is dropped,
      // and C clears the flag again: A, separator, C.
      show = anyShown && !hiddenAfterSeparator;
    } else {
      show = IsItemShown(menu, i);
      if (!show && i > 0 && menu.Item(i - 1).IsSeparator()) hiddenAfterSeparator = true;
    }
    if (!show) {
      anyHidden = true;
      continue;
    }
    if (!item.IsSeparator()) {
      anyShown = true;
      hiddenAfterSeparator = false;
    }
    ShownMenuItem entry;
    entry.sourcePosition = i;
    entry.id = item.CommandId();
    entry.state = item.state;
    entry.separator = item.IsSeparator();
    entry.submenu = item.submenu.get();
    if (!entry.separator) {
      ImageEntry* image = nullptr;
      // Submenus are not looked up among the command images, so they get the default entry.
      if (!item.IsSubmenu()) {
        auto it = m_commandImages.find(item.id);
        if (it != m_commandImages.end()) image = it->second.get();
      }
      // The text is copied, so a later change in the source menu shows after the next conversion.
      // Each record is allocated on its own, which keeps entry.record valid when the vector grows.
      records.push_back(std::make_unique<MenuItemRecord>(MenuItemRecord{image ? image : DefaultEntry(), item.text}));
      entry.record = records.back().get();
      size_t amp = item.text.find('&');
      // The letter after the first ampersand is the key, so "Save &As" gives 'a'; an ampersand at
      // the very end gives none. The entry is not yet in the list, so shown.size() is the position
      // it is about to take. When two items share a letter, the later one wins.
      if (amp != std::string::npos && amp + 1 < item.text.size())
        mnemonics[char(std::tolower(static_cast<unsigned char>(item.text[amp + 1])))] = int(shown.size());
    }
    shown.push_back(entry);
  }
  // The expansion item must be the last entry, because HasExpansionItem looks only there. Its
  // sourcePosition stays -1, which keeps it out of the rarely-used checks in DrawItem.
  if (anyHidden) {
    ShownMenuItem expansion;
    expansion.id = kExpansionCommand;
    records.push_back(std::make_unique<MenuItemRecord>(MenuItemRecord{DefaultEntry(), ""}));
    expansion.record = records.back().get();
    shown.push_back(expansion);
  }
  bitmapMenu.m_items = std::move(shown);
  bitmapMenu.m_records = std::move(records);
  bitmapMenu.m_mnemonics = std::move(mnemonics);
  // Measuring has to follow the moves above, since CalcExtents reads the menu's own list.
  if (m_measure) {
    bitmapMenu.CalcExtents(*m_measure);
  } else {
    CRecordingCanvas measure;
    bitmapMenu.CalcExtents(measure);
  }
}

// Destroys the converted menu, so pointers to it end here. An unknown handle does nothing.
void COXBitmapMenuManager::RestoreMenu(MenuHandle menu) { m_converted.erase(menu); }

COXBitmapMenu* COXBitmapMenuManager::FindConverted(MenuHandle menu) const {
  auto it = m_converted.find(menu);
  return it == m_converted.end() ? nullptr : it->second.get();
}

void COXBitmapMenuManager::OnEnterMenuLoop() { m_inMenuLoop = true; }

COXBitmapMenu* COXBitmapMenuManager::OnInitMenuPopup(CMenuModel& menu, bool isSystemMenu) {
  // A popup that is open already (opened again) drops the ones above it.
  for (size_t i = 0; i < m_popupStack.size(); ++i) {
    if (m_popupStack[i] == &menu) {
      // The reopened popup is cut off as well and pushed again at the end. A system menu also
      // trims the stack, but is not pushed.
      m_popupStack.resize(i);
      break;
    }
  }
  if (isSystemMenu) return nullptr;
  // The update runs before ConvertMenu, which copies each item's text and state into the shown
  // list.
  if (m_frame && m_frame->WantsMenuUpdate()) {
    for (int i = 0; i < menu.GetItemCount(); ++i) {
      MenuItem& item = menu.Item(i);
      if (item.IsSeparator()) continue;
      // A submenu's first item stands for it.
      MenuItem* target = &item;
      if (item.IsSubmenu()) {
        if (item.submenu->GetItemCount() == 0) continue;
        target = &item.submenu->Item(0);
        if (target->IsSeparator() || target->IsSubmenu()) continue;
      }
      // Ids from 0xF000 up belong to the window system's own commands. The expansion command,
      // 0xFF56, lies in that range too.
      if (target->id < 0xF000) m_frame->UpdateMenuItem(*target);
    }
  }
  auto& converted = m_converted[menu.Handle()];
  if (!converted) converted = std::make_unique<COXBitmapMenu>(*this, menu);
  ConvertMenu(*converted);
  if (!m_customize) converted->m_selected = -1;
  converted->m_keepOpen = m_customize;
  converted->m_customize = m_customize;
  m_popupStack.push_back(&menu);
  return converted.get();
}

void COXBitmapMenuManager::OnMenuPopupClosed(const CMenuModel& menu) {
  for (size_t i = 0; i < m_popupStack.size(); ++i) {
    if (m_popupStack[i] == &menu) {
      m_popupStack.resize(i);
      return;
    }
  }
}

bool COXBitmapMenuManager::OnCommand(uint32_t command) {
  if (command == kExpansionCommand) {
    // Stays set until OnExitMenuLoop, so the popups opened in the meantime are converted with all
    // their items.
    m_showAll = true;
    bool reopen = m_frame && m_frame->MenuBar();
    // The popup that held the expansion item is made anew when it opens.
    if (!m_popupStack.empty()) {
      RestoreMenu(m_popupStack.back()->Handle());
      m_popupStack.pop_back();
    }
    return reopen;
  }
  if (command == 0 || !m_hideRarelyUsed || m_popupStack.empty()) return false;
  bool changed = RemoveHiddenItem(command) != 0;
  // Choosing a command also brings back the submenus that led to it. With File, Export and Image
  // on the stack, Export and Image are shown again; the first popup is skipped. The removal stands
  // left of the "or" so that it runs for each submenu even after a change was found.
  for (size_t i = 1; i < m_popupStack.size(); ++i)
    changed = RemoveHiddenSubmenu(m_popupStack[i]->Handle()) != 0 || changed;
  // One message is posted however many entries changed, and none when the sets stayed the same.
  if (changed && m_frame) m_frame->PostFrameMessage(kMsgHiddenSetsChanged);
  return false;
}

void COXBitmapMenuManager::OnExitMenuLoop() {
  if (m_showAll) {
    m_showAll = false;
    // The expanded lists are thrown away so that the next opening hides items again. With the mode
    // off, nothing is hidden anyway and the menus can stay.
    if (m_hideRarelyUsed) {
      std::vector<MenuHandle> handles;
      for (const auto& [handle, menu] : m_converted) handles.push_back(handle);
      for (MenuHandle handle : handles) RestoreMenu(handle);
    }
  }
  m_inMenuLoop = false;
  m_popupStack.clear();
}

uint32_t COXBitmapMenuManager::OnMenuChar(char ch, const CMenuModel& menu) const {
  COXBitmapMenu* converted = FindConverted(menu.Handle());
  if (!converted) return 0;
  int position = converted->FindMnemonic(char(std::tolower(static_cast<unsigned char>(ch))));
  if (position < 0) return 0;
  // The 2 in the high word tells the window system to execute the item. It also sets a match at
  // position 0, 0x20000, apart from the 0 for no match. The position counts in the shown list, not
  // in the source menu.
  return (2u << 16) | uint32_t(position);
}


}  // namespace toolkit

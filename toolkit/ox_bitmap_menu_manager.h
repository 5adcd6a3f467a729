// toolkit/ox_bitmap_menu_manager.h - COXBitmapMenuManager: gives a frame's
// menus toolbar images, owner-drawn items and the mode that hides rarely
// used items behind an expansion item, and keeps the sets of hidden
// commands and submenus in the application profile.
// Contract: one manager per frame, user-interface thread only. The renderer
// drives it with the menu loop's events: a popup opens (OnInitMenuPopup), a
// popup closes, a command is chosen (OnCommand), the loop ends. Where the
// window system would hook the thread's mouse and keyboard, the renderer's
// own menu events stand in: the expansion item is an ordinary command.
// Hidden items are not removed from the frame's menus; the shown list of a
// converted menu leaves them out, so no menu copies are needed.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/canvas.h"
#include "toolkit/menu_model.h"
#include "toolkit/ox_bitmap_menu.h"

namespace toolkit {

class CAppProfile;

// Messages of the manager, with their numbers.
inline constexpr uint32_t kMsgSaveHiddenSubmenus = 32883;
inline constexpr uint32_t kMsgLoadHiddenSubmenus = 32884;
inline constexpr uint32_t kMsgHiddenSetsChanged = 32885;

// What the manager needs of the frame it is attached to.
class CMenuFrame {
 public:
  virtual ~CMenuFrame() = default;
  // The menu bar, or null (a frame with context menus only).
  virtual CMenuModel* MenuBar() = 0;
  // A message to the frame (kMsgHiddenSetsChanged).
  virtual void PostFrameMessage(uint32_t message) = 0;
  // Decision: whether the manager runs the command update of a popup's
  // items before it shows (a frame that updates its menus itself says
  // false), an explicit setting of the frame.
  virtual bool WantsMenuUpdate() const { return false; }
  // Updates one command item (state, text) as its command handler says.
  virtual void UpdateMenuItem(MenuItem& item) { (void)item; }
};

class COXBitmapMenuManager {
 public:
  COXBitmapMenuManager();
  virtual ~COXBitmapMenuManager();
  COXBitmapMenuManager(const COXBitmapMenuManager&) = delete;
  COXBitmapMenuManager& operator=(const COXBitmapMenuManager&) = delete;

  // 0 when a frame is attached already or the frame is null.
  int AttachFrameWnd(CMenuFrame* frame);
  CMenuFrame* DetachFrameWnd();
  // The manager of a frame, or null.
  static COXBitmapMenuManager* FromFrame(const CMenuFrame* frame);

  // The image of a command from a bitmap resource (name, or number written
  // with "%u") of images `width` pixels wide. A command that has an image
  // keeps its index; only its list changes. Answers 1.
  int AddToolbarImages(uint32_t command, const std::string& resource, int imageIndex, int width);
  // The same with a bitmap resource number (its key is the number in "%u").
  int AddToolbarImages(uint32_t command, uint32_t resourceId, int imageIndex, int width);
  // The check mark and bullet list; 0 sizes take the system's check-mark
  // size. Answers 1.
  int SetDefaultImages(int cx, int cy, const std::string& checkResource, const std::string& bulletResource);
  void RemoveAll();
  const ImageEntry* FindImage(uint32_t command) const;
  ImageList& DefaultImages() { return m_defaultImages; }

  virtual void SetHideRarelyUsed(bool on);
  bool IsHideRarelyUsed() const { return m_hideRarelyUsed; }
  void SetCustomize(bool on) { m_customize = on; }
  bool IsCustomize() const { return m_customize; }
  // Builds a converted menu's shown list again (after a customise step).
  void RefreshMenu(COXBitmapMenu& menu) { ConvertMenu(menu); }

  // The hidden sets. Add answers 1 when added (0 for command 0 or a repeat);
  // Remove 1 when the entry was there.
  virtual int AddHiddenItem(uint32_t command);
  virtual int AddHiddenSubmenu(MenuHandle submenu);
  virtual int RemoveHiddenItem(uint32_t command);
  virtual int RemoveHiddenSubmenu(MenuHandle submenu);
  bool IsItemShown(uint32_t command) const;
  bool IsSubmenuShown(MenuHandle submenu) const;
  bool IsItemShown(const CMenuModel& menu, int position) const;
  // Hides, or shows again, the item at a position (a submenu by its handle).
  void OnMenuItem(const CMenuModel& menu, int position);
  void RemoveHiddenAt(const CMenuModel& menu, int position);
  const CHashedKeySet& HiddenItems() const { return m_hiddenItems; }
  const CHashedKeySet& HiddenSubmenus() const { return m_hiddenSubmenus; }

  // The profile: section "RecentlyUsedMenuItems" when empty. Answer 1.
  int SaveRecentlyUsed(CAppProfile& profile, const std::string& section);
  int LoadRecentlyUsed(CAppProfile& profile, const std::string& section);
  // Messages 32883 and 32884: the submenu set of a root menu under the
  // prefix followed by "_RecentlyUsedSubmenuItems".
  int SaveRecentlyUsedSubmenus(CAppProfile& profile, const CMenuModel& root, const std::string& prefix);
  int LoadRecentlyUsedSubmenus(CAppProfile& profile, CMenuModel& root, const std::string& prefix);
  // The archive bodies. The loads validate the whole archive first: a
  // damaged one changes nothing and answers false.
  std::vector<uint8_t> SaveHiddenItems() const;
  virtual bool LoadHiddenItems(const std::vector<uint8_t>& archive);
  std::vector<uint8_t> SaveHiddenSubmenus(const CMenuModel& root) const;
  virtual bool LoadHiddenSubmenus(const std::vector<uint8_t>& archive, CMenuModel& root);

  // The menu loop.
  void OnEnterMenuLoop();
  // A popup opens: its shown list, made anew with the hidden items left out
  // (unless the mode is off, the menu was expanded or is customised).
  virtual COXBitmapMenu* OnInitMenuPopup(CMenuModel& menu, bool isSystemMenu = false);
  // A popup closed: it and the popups opened from it leave the stack.
  void OnMenuPopupClosed(const CMenuModel& menu);
  // A chosen command. The expansion command shows all items: true then
  // when the menu should be opened again (the frame has a menu bar).
  bool OnCommand(uint32_t command);
  void OnExitMenuLoop();
  // A mnemonic typed in an open menu: (2 << 16) | position, or 0.
  uint32_t OnMenuChar(char ch, const CMenuModel& menu) const;
  // The converted menu of a menu handle, or null.
  COXBitmapMenu* FindConverted(MenuHandle menu) const;
  bool IsShowAll() const { return m_showAll; }
  const std::vector<CMenuModel*>& PopupStack() const { return m_popupStack; }

  // The canvas used to measure the menu font (the renderer's; tests give a
  // recording one).
  void SetMeasureCanvas(Canvas* canvas) { m_measure = canvas; }
  Size DefaultImageSize() const { return Size{m_defaultImages.imageWidth, m_defaultImages.imageHeight}; }

 protected:
  virtual void ConvertMenu(COXBitmapMenu& bitmapMenu);
  virtual void RestoreMenu(MenuHandle menu);

 private:
  ImageEntry* DefaultEntry();

  std::map<std::string, std::unique_ptr<ImageList>> m_resourceLists;
  std::map<uint32_t, std::unique_ptr<ImageEntry>> m_commandImages;
  std::unique_ptr<ImageEntry> m_defaultEntry;
  CMenuFrame* m_frame = nullptr;
  ImageList m_defaultImages;
  bool m_customize = false;
  std::map<MenuHandle, std::unique_ptr<COXBitmapMenu>> m_converted;
  bool m_hideRarelyUsed = true;
  CHashedKeySet m_hiddenItems;
  CHashedKeySet m_hiddenSubmenus;
  std::vector<CMenuModel*> m_popupStack;
  bool m_showAll = false;
  bool m_inMenuLoop = false;
  Canvas* m_measure = nullptr;
};

}  // namespace toolkit

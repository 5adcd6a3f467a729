// toolkit/ox_bitmap_menu.h - COXBitmapMenu: an owner-drawn popup menu as it
// is shown: the items of its menu that are not hidden, an image column, the
// text and a right-aligned accelerator column, the expansion item at the
// bottom when items are hidden, and the checkered look of rarely used items
// shown after the menu was expanded.
// Contract: made and destroyed by the bitmap menu manager only, on the
// user-interface thread. Positions are positions in the shown list. The
// source menu is never changed by showing it: hidden items stay there.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/canvas.h"
#include "toolkit/menu_model.h"

namespace toolkit {

class COXBitmapMenuManager;

// The command of the expansion item.
inline constexpr uint32_t kExpansionCommand = 65366;

// Owner-draw states: the window system's, and three of the menu's own.
inline constexpr unsigned kOdsSelected = 0x1;
inline constexpr unsigned kOdsDisabled = 0x4;
inline constexpr unsigned kOdsChecked = 0x8;
inline constexpr unsigned kOdsRarelyUsed = 0x1000;
inline constexpr unsigned kOdsShownAbove = 0x2000;
inline constexpr unsigned kOdsShownBelow = 0x4000;

// An item's image: a list and an index, or the default list (check mark
// and bullet) for items without a picture of their own.
struct ImageEntry {
  ImageList* list = nullptr;
  int index = 0;
  bool isDefault = false;
  int selectedIndex = -1;  // -1: the normal image also when selected
};

struct MenuItemRecord {
  ImageEntry* image = nullptr;
  std::string text;  // label, a tab and the accelerator
};

// One shown item.
struct ShownMenuItem {
  int sourcePosition = -1;  // -1 for the expansion item
  uint32_t id = 0;          // kSubmenuId for a submenu, 0 for a separator
  uint32_t state = 0;       // kMfs* bits of the source item
  bool separator = false;
  CMenuModel* submenu = nullptr;
  MenuItemRecord* record = nullptr;
};

class COXBitmapMenu {
 public:
  COXBitmapMenu(COXBitmapMenuManager& manager, CMenuModel& source);
  virtual ~COXBitmapMenu() = default;

  CMenuModel& Source() const { return m_source; }
  const std::vector<ShownMenuItem>& Items() const { return m_items; }
  int GetItemCount() const { return int(m_items.size()); }
  // The position of a lower-cased mnemonic, or -1.
  int FindMnemonic(char lowered) const;
  std::string GetItemText(int position) const;
  bool HasExpansionItem() const { return !m_items.empty() && m_items.back().id == kExpansionCommand; }

  // Column metrics from the shown items, measured on the canvas.
  void CalcExtents(Canvas& canvas);
  Size MeasureItem(int position) const;
  void DrawItem(Canvas& canvas, int position, const Rect& rect, unsigned state);

  struct Spaces {
    Rect button, text, accelerator;
  };
  Spaces DistributeSpace(const ImageEntry* image, const Rect& item) const;

  int WidestImage() const { return m_widestImage; }
  int TextHeight() const { return m_textHeight; }
  int WidestText() const { return m_widestText; }
  int WidestAccelerator() const { return m_widestAccelerator; }

  // Customise state (the owner-drawn popup window of the customise mode).
  bool m_keepOpen = false;
  int m_selected = -1;
  bool m_customize = false;
  int m_insertMark = -1;

 protected:
  virtual void DrawBackground(Canvas& canvas, unsigned state, const ImageEntry* image, const Rect& item,
                              const Rect& button);
  virtual void DrawButton(Canvas& canvas, unsigned state, const ImageEntry* image, const Rect& button);
  virtual void DrawImage(Canvas& canvas, unsigned state, const ImageEntry* image, const Rect& button);
  virtual void DrawText(Canvas& canvas, unsigned state, const std::string& text, const Rect& textRect,
                        const Rect& acceleratorRect);
  virtual void DrawSeparator(Canvas& canvas, const Rect& item);
  virtual void DrawSubmenuItem(Canvas& canvas, unsigned state, const ShownMenuItem& shown, const Rect& item);
  virtual void DrawExpansionItem(Canvas& canvas, unsigned state, const Rect& item);

 private:
  friend class COXBitmapMenuManager;
  static ColorRef TextColorFor(unsigned state);
  Font MenuFont() const;
  Font GlyphFont() const;

  COXBitmapMenuManager& m_manager;
  CMenuModel& m_source;
  std::vector<ShownMenuItem> m_items;
  std::map<char, int> m_mnemonics;
  std::vector<std::unique_ptr<MenuItemRecord>> m_records;
  int m_widestImage = 0;
  int m_textHeight = 0;
  int m_widestAccelerator = 0;
  int m_widestText = 0;
};

}  // namespace toolkit

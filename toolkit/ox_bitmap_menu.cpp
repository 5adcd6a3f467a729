// toolkit/ox_bitmap_menu.cpp - measuring and drawing the items of a bitmap
// menu.
#include "toolkit/ox_bitmap_menu.h"

#include <algorithm>

#include "toolkit/ox_bitmap_menu_manager.h"

namespace toolkit {

namespace {

// Layout constants, in pixels.
constexpr int kImageMargin = 2;
constexpr int kImageTextGap = 4;
constexpr int kTextGap = 2;
constexpr int kRightMargin = 3;
constexpr int kAcceleratorGap = 2;
constexpr int kSeparatorHeight = 8;
constexpr int kButtonFrame = 2;

void SplitText(const std::string& text, bool submenu, std::string& label, std::string& accelerator) {
  size_t tab = text.find('\t');
  if (tab == std::string::npos) {
    label = text;
    // Room for the submenu arrow.
    accelerator = submenu ? "W" : "";
  } else {
    label = text.substr(0, tab);
    accelerator = text.substr(tab + 1);
  }
}

}  // namespace

// Stores references and nothing else, so the manager and the source menu must outlive this object.
// The shown list stays empty until the manager's ConvertMenu fills it.
COXBitmapMenu::COXBitmapMenu(COXBitmapMenuManager& manager, CMenuModel& source)
    : m_manager(manager), m_source(source) {}

// The keys were lower-cased when ConvertMenu filled the map, so the caller must lower the
// character first, as OnMenuChar does.
int COXBitmapMenu::FindMnemonic(char lowered) const {
  auto it = m_mnemonics.find(lowered);
  return it == m_mnemonics.end() ? -1 : it->second;
}

// Returns the raw text, with its ampersand and tab. A position out of range and a separator, which
// has no record, both give an empty string.
std::string COXBitmapMenu::GetItemText(int position) const {
  if (position < 0 || position >= GetItemCount() || !m_items[size_t(position)].record) return {};
  return m_items[size_t(position)].record->text;
}

Font COXBitmapMenu::MenuFont() const { return Font{}; }

Font COXBitmapMenu::GlyphFont() const {
  Font font;
  font.face = "Marlett";
  font.height = m_manager.DefaultImageSize().cy;
  font.symbol = true;
  return font;
}

// Finds the width of each column as the maximum over the shown items, so it must run again
// whenever m_items changes; ConvertMenu calls it last for that reason. Items without a picture
// carry the default image, so the image column is at least as wide as the check mark once one such
// item is shown.
void COXBitmapMenu::CalcExtents(Canvas& canvas) {
  m_widestImage = m_widestText = m_widestAccelerator = 0;
  Font font = MenuFont();
  for (const ShownMenuItem& item : m_items) {
    if (item.separator || !item.record) continue;
    if (item.record->image && item.record->image->list)
      m_widestImage = std::max(m_widestImage, item.record->image->list->imageWidth);
    std::string label, accelerator;
    SplitText(item.record->text, item.submenu != nullptr, label, accelerator);
    m_widestText = std::max(m_widestText, canvas.TextExtent(label, font).cx);
    // With no accelerator in the whole menu the width stays 0, which MeasureItem takes as the sign
    // to leave out the gap as well.
    if (!accelerator.empty()) m_widestAccelerator = std::max(m_widestAccelerator, canvas.TextExtent(accelerator, font).cx);
  }
  m_textHeight = canvas.TextExtent("A", font).cy;
}

Size COXBitmapMenu::MeasureItem(int position) const {
  if (position < 0 || position >= GetItemCount()) return Size{};
  const ShownMenuItem& item = m_items[size_t(position)];
  // The width is the same for every item, since it is built from the column maxima. With an image
  // of 16, text of 80 and an accelerator of 40 it is 16 + 2 + 4 + 80 + 3 + 40 + 2 = 147 pixels.
  int width = m_widestImage + kImageMargin + kImageTextGap + m_widestText + kRightMargin + m_widestAccelerator +
              (m_widestAccelerator != 0 ? kAcceleratorGap : 0);
  if (item.separator || item.id == 0 || item.id == 0xFFFF) return Size{width, kSeparatorHeight};
  int imageHeight = (item.record && item.record->image && item.record->image->list) ? item.record->image->list->imageHeight : 0;
  // The 5 pixels added to the image height leave room for the button, which is 4 pixels higher
  // than its image. An image of 16 with text of 13 gives max(17, 21) = 21.
  return Size{width, std::max(m_textHeight + 4, imageHeight + kImageMargin + kRightMargin)};
}

// Lays out one row from the metrics of CalcExtents, which must have run before. For an item of 0,0
// to 147,21 with a 16 by 16 image, columns of 16, 80 and 40 and text 13 high, the button is 0,0 to
// 20,20, the text 22,4 to 102,17 and the accelerator 103,4 to 143,17.
COXBitmapMenu::Spaces COXBitmapMenu::DistributeSpace(const ImageEntry* image, const Rect& item) const {
  Spaces spaces;
  int imageWidth = image && image->list ? image->list->imageWidth : 0;
  int imageHeight = image && image->list ? image->list->imageHeight : 0;
  int top = item.top + (item.Height() - imageHeight) / 2;
  spaces.button = Rect{item.left + kImageMargin, top, item.left + kImageMargin + imageWidth, top + imageHeight}
                      .Inflated(kButtonFrame, kButtonFrame);
  int textLeft = item.left + m_widestImage + kImageTextGap + kTextGap;
  int textTop = item.top + (item.Height() - m_textHeight) / 2;
  spaces.text = Rect{textLeft, textTop, textLeft + m_widestText, textTop + m_textHeight};
  int acceleratorRight = item.right - kRightMargin;
  int acceleratorLeft = acceleratorRight - m_widestAccelerator;
  // Moves the accelerator column left by half of the free space between it and the text. In a row
  // 187 wide the gap is 144 - 102 = 42, so the column moves by 21. The lower bound of 0 keeps it
  // from moving right past the margin when the columns overlap.
  int shift = std::max(0, acceleratorLeft - spaces.text.right) / 2;
  spaces.accelerator = Rect{acceleratorLeft - shift, textTop, acceleratorRight - shift, textTop + m_textHeight};
  return spaces;
}

// Disabled is tested first, so a disabled item keeps its gray text even while it is selected.
ColorRef COXBitmapMenu::TextColorFor(unsigned state) {
  if (state & kOdsDisabled) return SysColor(kColorGrayText);
  if (state & kOdsSelected) return SysColor(kColorHighlightText);
  return SysColor(kColorMenuText);
}

// Paints one row: it works out the rarely-used flags, hands the row to the separator, submenu or
// command drawing, then adds the customise marks on top. The Draw methods are virtual, so a
// derived menu can replace single steps.
void COXBitmapMenu::DrawItem(Canvas& canvas, int position, const Rect& rect, unsigned state) {
  if (position < 0 || position >= GetItemCount()) return;
  const ShownMenuItem& item = m_items[size_t(position)];
  const ImageEntry* image = item.record ? item.record->image : nullptr;
  Spaces spaces;
  if (!item.separator) spaces = DistributeSpace(image, rect);
  // A rarely used item shown because the menu was expanded looks lighter.
  auto normallyShown = [&](int p) {
    // Neighbours are looked up in the shown list and then mapped to their source position. Past
    // either end, and for the expansion item, the answer is false, so no border line is drawn
    // towards them.
    if (p < 0 || p >= GetItemCount()) return false;
    const ShownMenuItem& other = m_items[size_t(p)];
    if (other.sourcePosition < 0) return false;
    return m_manager.IsItemShown(m_source, other.sourcePosition);
  };
  if (m_manager.IsHideRarelyUsed() && item.sourcePosition >= 0 && !normallyShown(position)) {
    state |= kOdsRarelyUsed;
    if (normallyShown(position - 1)) state |= kOdsShownAbove;
    if (normallyShown(position + 1)) state |= kOdsShownBelow;
  }
  if (item.separator) {
    DrawSeparator(canvas, rect);
  } else if (item.submenu) {
    DrawSubmenuItem(canvas, state, item, rect);
  } else {
    // The background goes first because it fills the button area too; the edge and the picture
    // would be lost under it in another order.
    DrawBackground(canvas, state, image, rect, spaces.button);
    DrawButton(canvas, state, image, spaces.button);
    DrawImage(canvas, state, image, spaces.button);
    if (item.id == kExpansionCommand) DrawExpansionItem(canvas, state, rect);
    else DrawText(canvas, state, item.record ? item.record->text : "", spaces.text, spaces.accelerator);
  }
  if (m_customize && m_selected == position) canvas.DrawDragFrame(rect, 2);
  // The mark names the item it stands before, and a mark equal to the item count stands after the
  // last one. In a menu of 5 items, mark 2 is drawn at the top of item 2 and mark 5 at the bottom
  // of item 4.
  if (m_customize && m_insertMark >= 0) {
    bool atTop = m_insertMark == position;
    bool atBottom = m_insertMark == GetItemCount() && position == GetItemCount() - 1;
    if (atTop || atBottom) {
      int y = atTop ? rect.top : rect.bottom - 1;
      canvas.Line(Point{rect.left, y}, Point{rect.right, y}, SysColor(kColorMenuText));
      canvas.Line(Point{rect.left, y - 2}, Point{rect.left, y + 3}, SysColor(kColorMenuText));
      canvas.Line(Point{rect.right - 1, y - 2}, Point{rect.right - 1, y + 3}, SysColor(kColorMenuText));
    }
  }
}

void COXBitmapMenu::DrawBackground(Canvas& canvas, unsigned state, const ImageEntry* image, const Rect& item,
                                   const Rect& button) {
  // Items without a picture point at the shared default entry, so a non-null image alone does not
  // mean that the item has one of its own.
  bool ownImage = image && !image->isDefault;
  bool rarely = state & kOdsRarelyUsed;
  bool selected = state & kOdsSelected;
  bool checked = state & kOdsChecked;
  if ((rarely && ownImage) || (checked && !selected))
    canvas.FillChecker(button, SysColor(kColor3dHilight), SysColor(kColorMenu));
  else if (selected && !checked && image && image->isDefault)
    canvas.FillRect(button, SysColor(kColorHighlight));
  else
    canvas.FillRect(button, SysColor(kColorMenu));
  // This fills the whole row, the button area included. Lines are drawn just where a normally
  // shown item adjoins, so a run of rarely used items looks like one band.
  if (rarely && !selected) {
    canvas.FillChecker(item, SysColor(kColor3dHilight), SysColor(kColorMenu));
    if (state & kOdsShownAbove) canvas.Line(Point{item.left, item.top}, Point{item.right, item.top}, SysColor(kColor3dShadow));
    if (state & kOdsShownBelow)
      canvas.Line(Point{item.left, item.bottom - 1}, Point{item.right, item.bottom - 1}, SysColor(kColor3dHilight));
    return;
  }
  int d = checked ? 2 : (ownImage ? 1 : -1);
  // The fill starts no further left than the button's right edge, so it does not paint over the
  // button. For an own image of 16 in a column of 16, that is max(20, 19) = 20 from the item's
  // left edge.
  int left = std::max(button.right, item.left + m_widestImage + kImageMargin + d);
  canvas.FillRect(Rect{left, item.top, item.right, item.bottom - 1}, selected ? SysColor(kColorHighlight) : SysColor(kColorMenu));
}

// A checked item looks pressed whatever else is set. The raised edge is kept for enabled items
// with their own picture; the others show selection by the highlighted background.
void COXBitmapMenu::DrawButton(Canvas& canvas, unsigned state, const ImageEntry* image, const Rect& button) {
  if (state & kOdsChecked) canvas.DrawEdge(button, Edge::kSunkenOuter);
  else if ((state & kOdsSelected) && !(state & kOdsDisabled) && image && !image->isDefault)
    canvas.DrawEdge(button, Edge::kRaisedInner);
}

void COXBitmapMenu::DrawImage(Canvas& canvas, unsigned state, const ImageEntry* image, const Rect& button) {
  if (!image || !image->list) return;
  // The default entry stands for the check mark, so an unchecked item without its own picture
  // leaves the column blank.
  if (image->isDefault && !(state & kOdsChecked)) return;
  int index = image->index;
  if ((state & kOdsSelected) && image->selectedIndex != -1) index = image->selectedIndex;
  // Takes back the frame that DistributeSpace added, which gives the image's own top left corner
  // again.
  Rect inner = button.Inflated(-kButtonFrame, -kButtonFrame);
  canvas.DrawImage(*image->list, index, Point{inner.left, inner.top}, (state & kOdsDisabled) != 0);
}

void COXBitmapMenu::DrawText(Canvas& canvas, unsigned state, const std::string& text, const Rect& textRect,
                             const Rect& acceleratorRect) {
  std::string label, accelerator;
  SplitText(text, false, label, accelerator);
  unsigned flags = kTextPrefix | kTextSingleLine | kTextVCenter;
  // A selected disabled item loses the disabled text style but still gets the gray colour from
  // TextColorFor.
  if ((state & kOdsDisabled) && !(state & kOdsSelected)) flags |= kTextDisabled;
  ColorRef color = TextColorFor(state);
  canvas.DrawText(textRect, label, MenuFont(), color, flags);
  if (!accelerator.empty()) canvas.DrawText(acceleratorRect, accelerator, MenuFont(), color, flags);
}

void COXBitmapMenu::DrawSeparator(Canvas& canvas, const Rect& item) {
  // In a row 8 high that starts at 0, the shadow line lies at 3 and the light line at 4, which
  // together look like a groove.
  int middle = item.top + item.Height() / 2;
  canvas.Line(Point{item.left + 2, middle - 1}, Point{item.right - 2, middle - 1}, SysColor(kColor3dShadow));
  canvas.Line(Point{item.left + 2, middle}, Point{item.right - 2, middle}, SysColor(kColor3dHilight));
}

// Does its own layout and background and skips the button and image steps, so a submenu shows no
// picture. The arrow is painted in customise mode alone.
void COXBitmapMenu::DrawSubmenuItem(Canvas& canvas, unsigned state, const ShownMenuItem& shown, const Rect& item) {
  const ImageEntry* image = shown.record ? shown.record->image : nullptr;
  Spaces spaces = DistributeSpace(image, item);
  DrawBackground(canvas, state, image, item, spaces.button);
  if (m_customize) {
    int size = m_manager.DefaultImageSize().cy;
    canvas.DrawGlyph(Rect{item.right - size - kRightMargin, item.top, item.right - kRightMargin, item.bottom},
                     Glyph::kSubmenuArrow, TextColorFor(state));
  }
  DrawText(canvas, state, shown.record ? shown.record->text : "", spaces.text, spaces.accelerator);
}

void COXBitmapMenu::DrawExpansionItem(Canvas& canvas, unsigned state, const Rect& item) {
  canvas.DrawGlyph(item, Glyph::kChevron, TextColorFor(state));
}

}  // namespace toolkit

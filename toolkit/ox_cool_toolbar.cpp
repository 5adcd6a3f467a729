// toolkit/ox_cool_toolbar.cpp - the cool toolbar's look, buttons, text
// types and layout.
#include "toolkit/ox_cool_toolbar.h"

#include <algorithm>

#include "platform/string_resources.h"

namespace toolkit {

namespace {

// Both versions hold the major number in the high 16 bits and the minor in the low 16; 4.71 is
// 0x00040047. Zero means not declared or not yet probed.
uint32_t g_declaredVersion = 0;
uint32_t g_probedVersion = 0;

}  // namespace

void SetCommonControlsVersion(uint32_t version) { g_declaredVersion = version; }

long GetComCtlVersion(uint32_t* major, uint32_t* minor) {
  // The failure codes are the Windows values for an invalid argument and, below, an unspecified
  // failure. Neither path writes to the outputs.
  if (!major || !minor) return long(0x80070057);
  // Decision: there is no common-controls library here: the renderer
  // declares the version whose look it draws; none declared is a failed
  // probe.
  if (g_declaredVersion == 0) return long(0x80004005);
  *major = g_declaredVersion >> 16;
  *minor = g_declaredVersion & 0xFFFF;
  return 0;
}

// The first call fixes the version for later ones, falling back to kComCtl400 when the probe
// fails. A version declared afterwards has no effect until the cached value is reset.
uint32_t ComCtlVersion() {
  if (g_probedVersion == 0) {
    uint32_t major = 0, minor = 0;
    if (GetComCtlVersion(&major, &minor) == 0) g_probedVersion = ((major & 0xFFFF) << 16) | (minor & 0xFFFF);
    else g_probedVersion = kComCtl400;
  }
  return g_probedVersion;
}

void ResetComCtlVersionForTest() { g_probedVersion = 0; }

COXCoolToolBar::COXCoolToolBar()
    : m_defaultTextColor(SysColor(kColorBtnText)), m_hotTextColor(SysColor(kColorBtnText)) {
  // Probes now, so the version has to be declared before the first toolbar is constructed.
  ComCtlVersion();
}

COXCoolToolBar::~COXCoolToolBar() = default;

// From 4.71 on the bar is flat and transparent with drop-down arrows; older versions get only the
// flat style. A bar whose parent is an MDI child loses transparency again.
bool COXCoolToolBar::Create(bool parentIsMdiChild, uint32_t style, uint32_t id) {
  m_controlId = id;
  if (ComCtlVersion() >= kComCtl471) {
    m_style = style | kWsClipChildren | kTbStyleFlat | kTbStyleTransparent;
    SetDropDownArrow(true);
    if (parentIsMdiChild) m_style &= ~kTbStyleTransparent;
  } else {
    m_style = style | kTbStyleFlat;
  }
  return true;
}

int COXCoolToolBar::CommandToIndex(uint32_t command) const {
  for (int i = 0; i < GetButtonCount(); ++i)
    if (m_buttons[size_t(i)].command == command) return i;
  return -1;
}

void COXCoolToolBar::SetButtons(std::vector<TbButton> buttons) {
  m_buttons = std::move(buttons);
  // Keeps one rectangle per button. Other methods check an index against the button count alone
  // before using either vector, so the two must stay the same length.
  m_itemRects.assign(m_buttons.size(), Rect{});
}

void COXCoolToolBar::SetButtonInfo(int index, uint32_t command, uint8_t style, int bitmap) {
  if (index < 0 || index >= GetButtonCount()) return;
  TbButton& button = m_buttons[size_t(index)];
  button.command = command;
  button.style = style;
  button.bitmap = bitmap;
}

void COXCoolToolBar::SetButtonText(int index, const std::string& text) {
  if (index >= 0 && index < GetButtonCount()) m_buttons[size_t(index)].text = text;
}

void COXCoolToolBar::SetState(int index, uint8_t state) {
  if (index >= 0 && index < GetButtonCount()) m_buttons[size_t(index)].state = state;
}

void COXCoolToolBar::SetSizes(Size button, Size image) {
  m_buttonSize = button;
  m_imageSize = image;
}

bool COXCoolToolBar::SetIndent(int indent) {
  if (indent < 0) return false;
  m_indent = indent;
  return true;
}

bool COXCoolToolBar::SetButtonWidth(int minWidth, int maxWidth) {
  // -1 is accepted for either bound, and the order is checked only when a maximum is given: (50,
  // -1) passes, (50, 40) is refused and leaves both fields unchanged.
  if (minWidth < -1 || maxWidth < -1 || (maxWidth >= 0 && minWidth > maxWidth)) return false;
  m_minButtonWidth = minWidth;
  m_maxButtonWidth = maxWidth;
  return true;
}

ImageList* COXCoolToolBar::LoadImageList(uint32_t resourceId, int imageWidth, ColorRef mask) {
  // Lists are cached by resource id, so a later call with the same id returns the first list and
  // ignores its width and mask. The toolbar owns the list; callers get a plain pointer.
  auto& list = m_imageLists[resourceId];
  if (!list) list = std::make_unique<ImageList>(ImageList{platform::FormatText("%u", {resourceId}), imageWidth, imageWidth, 0, mask});
  return list.get();
}

// Each list stands in for the other when one is missing; the result is null only if neither is
// set.
ImageList* COXCoolToolBar::ImagesFor(bool hot) const {
  if (hot && m_hotImageList != nullptr) return m_hotImageList;
  return m_imageList != nullptr ? m_imageList : m_hotImageList;
}

void COXCoolToolBar::SetDropDownArrow(bool on) {
  m_dropDownArrowFlag = on;
  // Below 4.71 the extended style is left alone and the flag carries the setting; IsDropDownArrow
  // makes the same distinction when reading.
  if (ComCtlVersion() >= kComCtl471) {
    if (on) m_extendedStyle |= kTbStyleExDrawDdArrows;
    else m_extendedStyle &= ~kTbStyleExDrawDdArrows;
  }
}

bool COXCoolToolBar::IsDropDownArrow() const {
  if (ComCtlVersion() < kComCtl471) return m_dropDownArrowFlag;
  return (m_extendedStyle & kTbStyleExDrawDdArrows) != 0;
}

void COXCoolToolBar::SetButtonsTextType(uint32_t firstId, uint32_t lastId, int type) {
  // Types outside 0 to 4 become 4, which clears the text of the buttons in the range.
  if (type < 0 || type > 4) type = 4;
  m_textType = type;
  // Type 3 is recorded, but the existing button texts stay as they are.
  if (type == 3) return;
  for (TbButton& button : m_buttons) {
    if (button.IsSeparator() || button.command < firstId || button.command > lastId) continue;
    std::string text;
    if (type == 0 || type == 1) {
      std::string resource = platform::LoadStringResource(button.command);
      // Type 0 takes the part before the line feed and type 1 the part after it. Without a line
      // feed, type 0 gets the whole string and type 1 gets nothing.
      size_t lf = resource.find('\n');
      if (type == 0) text = resource.substr(0, lf);
      else text = lf == std::string::npos ? "" : resource.substr(lf + 1);
    } else if (type == 2 && m_menuText) {
      text = m_menuText(button.command);
      // Cuts off the accelerator, so "&Open\tCtrl+O" becomes "&Open".
      if (size_t tab = text.find('\t'); tab != std::string::npos) text.resize(tab);
    }
    button.text = text;
  }
}

void COXCoolToolBar::RedrawToolBar(bool, bool) {
  // While an internal change is under way the call does nothing, not even counting a redraw.
  if (m_internalChange) return;
  PositionCustomButtons(0, -1);
  ++m_redraws;
}

void COXCoolToolBar::RedrawButton(int index) {
  if (index < 0 || index > GetButtonCount()) return;
  ++m_redraws;
}

// Width of one button in the layout. The index selects a rectangle in m_itemRects, so a list
// passed to CalcSize or WrapToolBar must be in the same order as m_buttons.
int COXCoolToolBar::ButtonWidth(const TbButton& button, int index) const {
  // For a separator the bitmap field holds its width, not an image index.
  if (button.IsSeparator()) return button.bitmap;
  int width = m_buttonSize.cx;
  if ((button.style & kTbStyleAutoSize)) {
    // An auto-sized button uses its stored rectangle once that is not empty, and the standard
    // width until then. It gets no extra arrow width, even with the drop-down style.
    if (index >= 0 && index < GetButtonCount() && !m_itemRects[size_t(index)].IsEmpty())
      width = m_itemRects[size_t(index)].Width();
  } else if ((button.style & kTbStyleDropDown) && IsDropDownArrow() && (!IsFlat() || ComCtlVersion() >= kComCtl471)) {
    width += m_dropDownWidth;
  }
  return width;
}

// Walks the buttons with a cursor that returns to the left after each wrap mark. With 23 by 22
// buttons, three of them and a wrap on the second, the result is 46 by 44 plus the indent in
// width.
Size COXCoolToolBar::CalcSize(const std::vector<TbButton>& buttons) const {
  Point cur;
  Size result;
  bool fullSeparators = IsFlat() && ComCtlVersion() >= kComCtl471;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const TbButton& button = buttons[i];
    if (button.state & kTbStateHidden) continue;
    int width = ButtonWidth(button, int(i));
    // A separator that ends a row adds height between rows: 8 gives 8 in the full style and 5
    // otherwise, by integer division.
    int separatorHeight = button.IsSeparator() ? (fullSeparators ? button.bitmap : button.bitmap * 2 / 3) : 0;
    if (button.IsSeparator()) {
      if (button.state & kTbStateWrap) result.cy = std::max(cur.y + m_buttonSize.cy + separatorHeight, result.cy);
      else result.cx = std::max(cur.x + width, result.cx);
    } else {
      result.cx = std::max(cur.x + width, result.cx);
      result.cy = std::max(cur.y + m_buttonSize.cy, result.cy);
    }
    cur.x += width;
    if (button.state & kTbStateWrap) {
      cur.x = 0;
      cur.y += m_buttonSize.cy;
      if (button.IsSeparator()) cur.y += separatorHeight;
    }
  }
  result.cx += m_indent;
  return result;
}

// Places wrap marks so that rows fit the width, and returns the number of rows. With 23-wide
// buttons and a width of 50, the third would reach 69, so the mark goes on the second. The mark
// sits on the last item of a row, not on the first of the next.
int COXCoolToolBar::WrapToolBar(std::vector<TbButton>& buttons, int width) const {
  int rows = 1;
  int x = 0;
  for (int i = 0; i < int(buttons.size()); ++i) {
    TbButton& button = buttons[size_t(i)];
    button.state &= uint8_t(~kTbStateWrap);
    if (button.state & kTbStateHidden) continue;
    int dx = ButtonWidth(button, i);
    // The x > 0 test lets a button wider than the whole row stay alone on it instead of wrapping
    // without end.
    if (x + dx > width && x > 0) {
      bool found = false;
      // The last visible plain separator of the row...
      for (int j = i; j >= 0 && !(buttons[size_t(j)].state & kTbStateWrap); --j) {
        const TbButton& b = buttons[size_t(j)];
        if (b.IsSeparator() && b.command == 0 && !(b.state & kTbStateHidden)) {
          buttons[size_t(j)].state |= kTbStateWrap;
          // Steps back to the wrapped item; the loop then measures the items after it again for
          // the new row.
          i = j;
          found = true;
          break;
        }
      }
      // ...else the last visible button that is not a custom button.
      if (!found) {
        // Stops at an earlier wrap mark, which belongs to the previous row. A separator with a
        // command holds a custom button and is passed over.
        for (int j = i - 1; j >= 0 && !(buttons[size_t(j)].state & kTbStateWrap); --j) {
          const TbButton& b = buttons[size_t(j)];
          if ((b.state & kTbStateHidden) || (b.IsSeparator() && b.command != 0)) continue;
          buttons[size_t(j)].state |= kTbStateWrap;
          i = j;
          found = true;
          break;
        }
      }
      if (found) {
        x = 0;
        ++rows;
        continue;
      }
    }
    x += dx;
  }
  return rows;
}

Size COXCoolToolBar::CalcLayout(int width) {
  // Wrapping runs on a copy, and only the wrap bit is carried back, leaving the other state bits
  // of the real buttons untouched.
  std::vector<TbButton> buttons = m_buttons;
  WrapToolBar(buttons, width);
  for (size_t i = 0; i < buttons.size(); ++i) {
    m_buttons[i].state = uint8_t((m_buttons[i].state & ~kTbStateWrap) | (buttons[i].state & kTbStateWrap));
  }
  return CalcSize(m_buttons);
}

// Custom colours apply only to visible buttons on a flat bar. The hot colour counts only if it
// differs from the default colour, so setting both the same gives no hover effect.
ColorRef COXCoolToolBar::ButtonTextColor(int index, bool hot) const {
  ColorRef color = SysColor(kColorBtnText);
  if (index < 0 || index >= GetButtonCount()) return color;
  if ((m_buttons[size_t(index)].state & kTbStateHidden) || !IsFlat()) return color;
  if (m_defaultTextColor != SysColor(kColorBtnText)) color = m_defaultTextColor;
  if (hot && m_hotTextColor != m_defaultTextColor) color = m_hotTextColor;
  return color;
}

void COXCoolToolBar::SetItemRect(int index, const Rect& rect) {
  if (index >= 0 && index < GetButtonCount()) m_itemRects[size_t(index)] = rect;
}

Rect COXCoolToolBar::GetItemRect(int index) const {
  if (index < 0 || index >= GetButtonCount()) return Rect{};
  return m_itemRects[size_t(index)];
}

}  // namespace toolkit

namespace toolkit {

namespace {

constexpr int kGripperSpace = 7;
constexpr int kSmallIcon = 16;

}  // namespace

void COXCoolToolBar::CmdUI::Enable(bool on) {
  // Set even when the state does not change, so it records that the handler made a decision about
  // enabling.
  m_enableHandled = true;
  uint8_t state = m_bar.Button(m_index).state;
  uint8_t wanted = on ? uint8_t(state | kTbStateEnabled) : uint8_t(state & ~kTbStateEnabled);
  if (wanted != state) m_bar.SetState(m_index, wanted);
}

void COXCoolToolBar::CmdUI::SetCheck(int check) {
  uint8_t state = m_bar.Button(m_index).state;
  // Both bits are cleared first, so the checked and indeterminate states exclude each other; a
  // value other than 1 or 2 leaves the button unchecked.
  uint8_t wanted = uint8_t(state & ~(kTbStateChecked | kTbStateIndeterminate));
  if (check == 1) wanted |= kTbStateChecked;
  else if (check == 2) wanted |= kTbStateIndeterminate;
  if (wanted != state) m_bar.SetState(m_index, wanted);
}

void COXCoolToolBar::OnUpdateCmdUI(const std::function<void(CmdUI&)>& update) {
  for (int i = 0; i < GetButtonCount(); ++i) {
    // Custom buttons occupy separator slots, so only separators without one are skipped.
    if (m_buttons[size_t(i)].IsSeparator() && !IsCustomButton(i)) continue;
    CmdUI ui(*this, i);
    update(ui);
  }
}

// Compares the new placement with the last one seen and queues work for OnIdleUpdate: bit 1 asks
// for a redraw, bit 2 for placing the custom buttons. A floating change also records the dock
// side, so the same move is not reported a second time as a side change.
void COXCoolToolBar::OnWindowPosChanged(bool floating, uint32_t dockSide) {
  int floatingNow = floating ? 1 : 0;
  int sideNow = int(dockSide & kCbrsAlignAny);
  m_floating = floating;
  if (floatingNow != m_lastFloating) {
    m_lastFloating = floatingNow;
    m_lastDockSide = sideNow;
    OnFloatStatusChanged();
    m_pending |= 2;
  } else if (sideNow != m_lastDockSide) {
    m_lastDockSide = sideNow;
    OnDockSideChanged();
    m_pending |= 2;
  }
}

void COXCoolToolBar::OnFloatStatusChanged() {
  if (!m_customButtons.empty()) RedrawToolBar(true, true);
}

void COXCoolToolBar::OnDockSideChanged() {
  if (!m_customButtons.empty()) m_pending |= 1;
}

void COXCoolToolBar::OnIdleUpdate(bool visible) {
  // Pending work is kept while the bar is hidden and done at the first idle call after it becomes
  // visible.
  if (!visible) return;
  if (m_pending & 1) RedrawToolBar(true, true);
  if (m_pending & 2) PositionCustomButtons(0, -1);
  m_pending = 0;
}

// Space reserved at the edges before the buttons. A flat, docked, horizontal bar with gripper and
// icon, not in cool mode, gets 7 + 18 = 25 on the left; a vertical bar gets the same at the top.
COXCoolToolBar::Insets COXCoolToolBar::NonClientInsets(bool horizontal) const {
  Insets insets;
  if (m_cool) {
    if (IsFlat()) (horizontal ? insets.top : insets.left) += 2;
  } else if (IsFlat() && m_gripper && !m_floating) {
    (horizontal ? insets.left : insets.top) += kGripperSpace;
  }
  if (m_hasIcon) (horizontal ? insets.left : insets.top) += kSmallIcon + 2;
  return insets;
}

// Draws two raised bars, each 3 pixels thick, and returns the area left over. For a horizontal bar
// starting at 0 without a dock context they cover 1 to 7 and the free area starts at 8; with one,
// everything moves 2 to the right. A floating bar has no gripper and gets its rectangle back.
Rect COXCoolToolBar::DrawGripper(Canvas& canvas, const Rect& rect, bool horizontal, bool hasDockContext) const {
  if (m_floating) return rect;
  ColorRef light = SysColor(kColorBtnHighlight), dark = SysColor(kColorBtnShadow);
  auto raisedBar = [&](const Rect& r) {
    canvas.Line({r.left, r.top}, {r.right - 1, r.top}, light);
    canvas.Line({r.left, r.top}, {r.left, r.bottom - 1}, light);
    canvas.Line({r.left, r.bottom - 1}, {r.right, r.bottom - 1}, dark);
    canvas.Line({r.right - 1, r.top}, {r.right - 1, r.bottom}, dark);
  };
  Rect free = rect;
  if (horizontal) {
    Rect r{rect.left + 1, rect.top + 2, rect.right - 1, rect.bottom};
    if (hasDockContext) {
      r.left += 2;
      r.bottom -= 2;
    }
    Rect first{r.left, r.top, r.left + 3, r.bottom}, second{r.left + 3, r.top, r.left + 6, r.bottom};
    raisedBar(first);
    raisedBar(second);
    free.left = second.right + 1;
  } else {
    Rect r{rect.left, rect.top + 2, rect.right - 2, rect.bottom - 1};
    if (hasDockContext) r.left += 2;
    else r.right += 2;
    Rect first{r.left, r.top, r.right, r.top + 3}, second{r.left, r.top + 3, r.right, r.top + 6};
    raisedBar(first);
    raisedBar(second);
    free.top = second.bottom + 1;
  }
  return free;
}

void COXCoolToolBar::DrawSeparator(Canvas& canvas, const Rect& separator, bool horizontal) const {
  // Separators 9 or more wide are left as an empty gap.
  if (separator.Width() >= 9) return;
  ColorRef light = SysColor(kColorBtnHighlight), dark = SysColor(kColorBtnShadow);
  if (horizontal) {
    int middle = separator.left + separator.Width() / 2;
    canvas.Line({middle - 1, separator.top}, {middle - 1, separator.bottom}, dark);
    canvas.Line({middle, separator.top}, {middle, separator.bottom}, light);
  } else {
    // In a vertical bar the line lies just below the separator's rectangle and runs left from its
    // left edge for one button width.
    int length = m_buttonSize.cx;
    int y = separator.bottom + 1;
    canvas.Line({separator.left - length, y}, {separator.left, y}, dark);
    canvas.Line({separator.left - length, y + 1}, {separator.left, y + 1}, light);
  }
}

Rect COXCoolToolBar::DrawIcon(Canvas& canvas, const Rect& rect, bool horizontal) {
  Rect free = rect;
  if (!m_hasIcon) return free;
  if (horizontal) {
    // A bar starting at 0 gets a margin of 5, so the icon covers 5 to 21 and the free area starts
    // at 22. The rectangle is stored in m_iconRect as well as used for drawing.
    int left = rect.left == 0 ? 5 : rect.left;
    int top = rect.Height() / 2 - kSmallIcon;
    m_iconRect = Rect{left, std::max(top, rect.top), left + kSmallIcon, std::max(top, rect.top) + kSmallIcon};
    free.left = m_iconRect.right + 1;
  } else {
    int top = rect.top == 0 ? 5 : rect.top;
    int left = rect.Width() / 2 - kSmallIcon;
    m_iconRect = Rect{std::max(left, rect.left), top, std::max(left, rect.left) + kSmallIcon, top + kSmallIcon};
    free.top = m_iconRect.bottom + 1;
  }
  ImageList icon{"icon", kSmallIcon, kSmallIcon, 1, 0};
  canvas.DrawImage(icon, 0, Point{m_iconRect.left, m_iconRect.top}, false);
  return free;
}

}  // namespace toolkit

// toolkit/ox_menu_drag_drop.cpp - drop forwarding, default drag scrolling
// and the customise mode of the bitmap menu's popup window.
#include "toolkit/ox_menu_drag_drop.h"

#include "platform/string_resources.h"
#include "toolkit/archive.h"
#include "toolkit/ox_bitmap_menu_manager.h"
#include "toolkit/toolkit_resources.h"

namespace toolkit {

namespace {

constexpr uint32_t kWmHScroll = 0x114;
constexpr uint32_t kWmVScroll = 0x115;
// Both marks stand in the id field of a dragged record, so no ordinary item may use these values
// as its id.
constexpr uint32_t kSubmenuRecord = 0xFFFFFFFF;
constexpr uint32_t kSubmenuEnd = 0xFFFFFFFE;

// Answers non-zero when the window took the message, and only then do most callers read
// block.answer. The block lives on the caller's stack, so a handler must not keep its address.
intptr_t Send(CDropMessageWindow* window, uint32_t message, DropTargetBlock& block) {
  block.window = window;
  return window ? window->OnDropMessage(message, &block) : 0;
}

}  // namespace

// Control with shift has to be tested first, or it would count as a plain copy. Control also wins
// over alt, and with none of the three keys the result is no effect.
uint32_t DropEffectForKeys(uint32_t keyState) {
  bool control = keyState & kMkControl, shift = keyState & kMkShift;
  if (control && shift) return kDropEffectLink;
  if (control) return kDropEffectCopy;
  if ((keyState & kMkAlt) || shift) return kDropEffectMove;
  return kDropEffectNone;
}

// Scrolls while the cursor rests in the band between the client edge and the inner rectangle. Time
// comes in as a parameter and the state carries over between calls. With a delay of 50 and an
// interval of 100, entering at 1000 gives nothing at 1050, because the interval also counts from
// the entry; calls at 1100 and 1200 each scroll once.
DragScrollStep DefaultDragScroll(DragScrollState& state, uint32_t keyState, Point point, uint32_t now) {
  DragScrollStep step;
  const Rect& c = state.client;
  Rect inner = c.Inflated(-state.inset, -state.inset);
  bool inClient = c.Contains(point);
  // A window without scroll bars has no band, so it never takes the scroll path.
  bool inBand = inClient && !inner.Contains(point) && (state.horizontalBar || state.verticalBar);
  if (!inBand) {
    // The feedback flags are set just on the step that enters or leaves the band, not on each
    // call.
    if (state.inBand) step.feedbackOn = true;
    state.inBand = false;
    return step;
  }
  if (!state.inBand) {
    state.inBand = true;
    state.enteredAt = now;
    state.lastScroll = now;
    step.feedbackOff = true;
  }
  // The scroll effect is reported from the first moment in the band, even while the delay still
  // holds the scrolling back.
  step.effect = kDropEffectScroll | DropEffectForKeys(keyState);
  // The differences are unsigned, so they stay right when the tick counter wraps round to zero.
  if (now - state.enteredAt < state.delayMs) return step;
  // The first test lets a state with no delay scroll in the very call that enters the band.
  if (now != state.enteredAt && now - state.lastScroll < state.intervalMs) return step;
  // In a corner the vertical bar wins. Codes 0 and 1 are the line up and line down requests, or
  // line left and line right below. Next to an edge whose bar is missing no message is set, and
  // lastScroll keeps its old time.
  if (state.verticalBar && (point.y < inner.top || point.y >= inner.bottom)) {
    step.scrollMessage = kWmVScroll;
    step.scrollCode = point.y < inner.top ? 0 : 1;
  } else if (state.horizontalBar && (point.x < inner.left || point.x >= inner.right)) {
    step.scrollMessage = kWmHScroll;
    step.scrollCode = point.x < inner.left ? 0 : 1;
  }
  if (step.scrollMessage) state.lastScroll = now;
  return step;
}

// The leading null is the block's window field, which Send fills in. If there is no window, or it
// does not take the message, the drag gets no effect.
uint32_t COXMenuDropTarget::OnDragEnter(CDropMessageWindow* window, void* data, uint32_t keyState, Point point) {
  DropTargetBlock block{nullptr, data, keyState, point.x, point.y};
  return Send(window, kMsgDragEnter, block) ? uint32_t(block.answer) : kDropEffectNone;
}

void COXMenuDropTarget::OnDragLeave(CDropMessageWindow* window) {
  DropTargetBlock block;
  Send(window, kMsgDragLeave, block);
}

uint32_t COXMenuDropTarget::OnDragOver(CDropMessageWindow* window, void* data, uint32_t keyState, Point point) {
  DropTargetBlock block{nullptr, data, keyState, point.x, point.y};
  return Send(window, kMsgDragOver, block) ? uint32_t(block.answer) : kDropEffectNone;
}

uint32_t COXMenuDropTarget::OnDragScroll(CDropMessageWindow* window, uint32_t keyState, Point point,
                                         DragScrollState& scroll, uint32_t now, DragScrollStep* step) {
  DropTargetBlock block{nullptr, nullptr, keyState, point.x, point.y};
  Send(window, kMsgDragScroll, block);
  uint32_t answer = uint32_t(block.answer);
  // Exactly kDropEffectScroll asks for the default scrolling; another answer goes back unchanged
  // and leaves step untouched. The result of Send is not looked at, so with no taker the block's
  // initial answer decides.
  if (answer != kDropEffectScroll) return answer;
  DragScrollStep scrolled = DefaultDragScroll(scroll, keyState, point, now);
  if (step) *step = scrolled;
  return scrolled.effect;
}

bool COXMenuDropTarget::OnDrop(CDropMessageWindow* window, void* data, uint32_t effect, Point point) {
  DropTargetBlock block{nullptr, data, 0, point.x, point.y, effect};
  return Send(window, kMsgDrop, block) ? block.answer != 0 : false;
}

int32_t COXMenuDropTarget::OnDropEx(CDropMessageWindow* window, void* data, uint32_t defaultEffect,
                                   uint32_t effectList, Point point) {
  DropTargetBlock block{nullptr, data, 0, point.x, point.y, defaultEffect, effectList};
  // The -1 says that nobody took the drop, which differs from a handler answering 0 for no effect.
  return Send(window, kMsgDropEx, block) ? int32_t(block.answer) : -1;
}

long COXMenuDropSource::GiveFeedback(uint32_t effect) {
  DropSourceBlock block{nullptr, 0, 0, effect};
  if (m_window && m_window->OnDropMessage(kMsgGiveFeedback, &block)) return long(block.answer);
  return kDragDropUseDefaultCursors;
}

// A drag may start unless the window takes the message and answers 0.
bool COXMenuDropSource::OnBeginDrag() {
  DropSourceBlock block{m_window};
  if (m_window && m_window->OnDropMessage(kMsgBeginDrag, &block)) return block.answer != 0;
  return true;
}

// The window has the first say. Otherwise Escape is tested before the button, so pressing it while
// letting go cancels rather than drops; 0 lets the drag go on.
long COXMenuDropSource::QueryContinueDrag(bool escapePressed, uint32_t keyState) {
  DropSourceBlock block{nullptr, keyState, escapePressed ? 1u : 0u};
  if (m_window && m_window->OnDropMessage(kMsgQueryContinueDrag, &block)) return long(block.answer);
  if (escapePressed) return kDragDropCancel;
  if (!(keyState & kMkLButton)) return kDragDropDrop;
  return 0;
}

// Both references are kept, so the manager and the menu must outlive the popup. The layout is done
// at once because painting and hit testing work from the stored rectangles.
COXBitmapMenuPopupWnd::COXBitmapMenuPopupWnd(COXBitmapMenuManager& manager, COXBitmapMenu& menu)
    : m_manager(manager), m_menu(menu) {
  Layout();
}

bool COXBitmapMenuPopupWnd::IsCustomizing() const { return m_manager.IsCustomize() && m_menu.m_customize; }

// Needs two passes, since each row gets the width of the widest item. Heights of 20, 8 and 20 give
// tops of 0, 20 and 28 and a total of 48. Run it again whenever the items change: Paint and
// ItemFromPoint match rectangles to items by index alone.
Size COXBitmapMenuPopupWnd::Layout() {
  m_itemRects.clear();
  int width = 0, y = 0;
  for (int i = 0; i < m_menu.GetItemCount(); ++i) width = std::max(width, m_menu.MeasureItem(i).cx);
  for (int i = 0; i < m_menu.GetItemCount(); ++i) {
    int height = m_menu.MeasureItem(i).cy;
    m_itemRects.push_back(Rect{0, y, width, y + height});
    y += height;
  }
  return Size{width, y};
}

int COXBitmapMenuPopupWnd::ItemFromPoint(Point point) const {
  for (size_t i = 0; i < m_itemRects.size(); ++i)
    if (m_itemRects[i].Contains(point)) return int(i);
  return -1;
}

void COXBitmapMenuPopupWnd::Paint(Canvas& canvas) {
  for (size_t i = 0; i < m_itemRects.size(); ++i) {
    uint32_t state = m_menu.Items()[i].state;
    unsigned ods = ((state & kMfsChecked) ? kOdsChecked : 0) | ((state & kMfsGrayed) ? kOdsDisabled : 0);
    m_menu.DrawItem(canvas, int(i), m_itemRects[i], ods);
  }
}

// True only if an owner is set and answers non-zero, which OnCommand takes as "already dealt
// with".
bool COXBitmapMenuPopupWnd::Notify(uint32_t action) { return m_owner && m_owner(action) != 0; }

void COXBitmapMenuPopupWnd::SetSelected(int position) {
  // An unchanged position sends no notice, so the owner hears of real changes only.
  if (position == m_menu.m_selected) return;
  m_menu.m_selected = position;
  Notify(kMenuSelectionChanged);
}

void COXBitmapMenuPopupWnd::SetInsertMark(int position) {
  if (position == m_menu.m_insertMark) return;
  m_menu.m_insertMark = position;
  Notify(kMenuInsertMarkChanged);
}

// The press selects the item and arms the timer; whether it becomes a drag is decided in OnTimer.
// While the timer is armed a further press is ignored.
void COXBitmapMenuPopupWnd::OnLButtonDown(Point point) {
  if (!IsCustomizing() || m_timer) return;
  SetSelected(ItemFromPoint(point));
  m_timer = kDragStartTimer;
}

void COXBitmapMenuPopupWnd::OnRButtonDown(Point point) {
  if (IsCustomizing()) SetSelected(ItemFromPoint(point));
}

std::vector<COXBitmapMenuPopupWnd::MenuEntry> COXBitmapMenuPopupWnd::OnRButtonUp() {
  if (!IsCustomizing() || m_menu.m_selected < 0) return {};
  return CustomizeMenu(m_menu.m_selected);
}

std::vector<COXBitmapMenuPopupWnd::MenuEntry> COXBitmapMenuPopupWnd::CustomizeMenu(int position) const {
  std::vector<MenuEntry> menu;
  if (position < 0 || position >= m_menu.GetItemCount()) return menu;
  const ShownMenuItem& item = m_menu.Items()[size_t(position)];
  // Items in these two id ranges get no customise menu unless they carry a submenu; kSubmenuId is
  // left out of the upper range.
  bool windowList = item.id >= 0xE110 && item.id <= 0xE11F;
  bool system = item.id >= 0xFF00 && item.id != kSubmenuId;
  if ((windowList || system) && !item.submenu) return menu;
  // Places beyond either end count as separators, so the first item's "before" entry and the last
  // item's "after" entry are flagged as if a separator already stood there.
  auto separatorAt = [&](int p) { return p < 0 || p >= m_menu.GetItemCount() || m_menu.Items()[size_t(p)].separator; };
  menu.push_back({kMenuCmdDelete, kIdsMenuDelete});
  if (!item.separator) {
    menu.push_back({});
    menu.push_back({kMenuCmdOwner, kIdsMenuOwnerCommand});
    menu.push_back({});
    if (m_manager.IsHideRarelyUsed()) {
      // A negative source position means the shown item has no place in the source menu, so the
      // manager is not asked about it.
      bool shown = item.sourcePosition >= 0 && m_manager.IsItemShown(m_menu.Source(), item.sourcePosition);
      menu.push_back({kMenuCmdRarelyUsed, kIdsMenuRarelyUsed, shown});
      menu.push_back({});
    }
  }
  menu.push_back({kMenuCmdSeparatorBefore, kIdsMenuSeparatorBefore, false, separatorAt(position - 1)});
  menu.push_back({kMenuCmdSeparatorAfter, kIdsMenuSeparatorAfter, false, separatorAt(position + 1)});
  return menu;
}

void COXBitmapMenuPopupWnd::OnMouseMove(bool leftButtonDown) {
  // A move with the button up means it was released before the timer fired, so a plain click does
  // not turn into a drag.
  if (m_timer && !leftButtonDown) m_timer = 0;
}

// The timer fires once per press. The answer is true only if the button is still down on a
// selected item in customise mode.
bool COXBitmapMenuPopupWnd::OnTimer(bool leftButtonDown) {
  m_timer = 0;
  if (!IsCustomizing() || !leftButtonDown || m_menu.m_selected < 0) return false;
  // Beginning a drag only clears the drag-cancel flag here.
  m_dragCancelled = false;
  return true;
}

// The refresh has to come first, because the rectangles are measured from the refreshed items.
void COXBitmapMenuPopupWnd::Reconvert() {
  m_manager.RefreshMenu(m_menu);
  Layout();
}

// The range check relies on the command constants running from kMenuCmdDelete to
// kMenuCmdRarelyUsed. The owner is asked next and can take over the command; otherwise the edit is
// made in the source menu and the shown items are rebuilt from it.
void COXBitmapMenuPopupWnd::OnCommand(uint32_t command) {
  if (!IsCustomizing() || command < kMenuCmdDelete || command > kMenuCmdRarelyUsed) return;
  if (Notify(command)) return;
  int position = m_menu.m_selected;
  if (position < 0 || position >= m_menu.GetItemCount()) return;
  // Edits use the item's sourcePosition, while position indexes the shown list and serves the
  // selection only. The two need not agree.
  const ShownMenuItem item = m_menu.Items()[size_t(position)];
  CMenuModel& source = m_menu.Source();
  MenuItem separator;
  separator.type = kMftSeparator;
  switch (command) {
    case kMenuCmdDelete:
      if (item.sourcePosition >= 0) source.Remove(item.sourcePosition);
      // The selected item is gone, and keeping the number would select its neighbour.
      m_menu.m_selected = -1;
      break;
    case kMenuCmdSeparatorBefore:
      if (item.sourcePosition >= 0) source.Insert(item.sourcePosition, separator);
      // The new separator pushes the item down, so a selection at 2 moves to 3 to stay on it. A
      // separator behind the item needs no such step.
      m_menu.m_selected = position + 1;
      break;
    case kMenuCmdSeparatorAfter:
      if (item.sourcePosition >= 0) source.Insert(item.sourcePosition + 1, separator);
      break;
    case kMenuCmdRarelyUsed:
      if (item.sourcePosition < 0) return;
      if (m_manager.IsItemShown(source, item.sourcePosition)) m_manager.OnMenuItem(source, item.sourcePosition);
      else m_manager.RemoveHiddenAt(source, item.sourcePosition);
      break;
    default:  // the owner's command
      return;
  }
  Reconvert();
}

intptr_t COXBitmapMenuPopupWnd::OnDropMessage(uint32_t message, void* block) {
  // Answering 0 leaves the message to the sender's default.
  if (!m_menu.m_keepOpen) return 0;
  // The cast is done before the message is known, but the block is touched only for the target
  // messages below, as drag source messages carry another type.
  auto* target = static_cast<DropTargetBlock*>(block);
  switch (message) {
    case kMsgDragEnter:
      m_draggingOver = true;
      [[fallthrough]];
    case kMsgDragOver:
    case kMsgDrop:
      // The drag is taken but refused: the answer is no effect, for the drop as well.
      target->answer = kDropEffectNone;
      return 1;
    case kMsgDragLeave:
      SetInsertMark(-1);
      m_draggingOver = false;
      return 1;
    default:
      return 0;
  }
}

// Writes each item as id, state and text, with id 0 for a separator. A submenu is a start mark
// with its own state and text, then its children in the same form, then an end mark. A submenu "A"
// holding item 5 thus becomes three records: start with "A", 5, end.
std::vector<uint8_t> EncodeDraggedItems(const std::vector<MenuItem>& items) {
  CArchiveWriter out;
  for (const MenuItem& item : items) {
    if (item.IsSubmenu()) {
      out.Write32(kSubmenuRecord);
      out.Write32(item.state);
      out.WriteString(item.text);
      std::vector<MenuItem> children;
      for (int i = 0; i < item.submenu->GetItemCount(); ++i) children.push_back(item.submenu->Item(i));
      std::vector<uint8_t> inner = EncodeDraggedItems(children);
      for (uint8_t b : inner) out.Write8(b);
      out.Write32(kSubmenuEnd);
      // The end mark carries an empty state and text because the reader takes all three fields
      // before it looks at the id.
      out.Write32(0);
      out.WriteString("");
      continue;
    }
    out.Write32(item.IsSeparator() ? 0 : item.id);
    out.Write32(item.state);
    out.WriteString(item.text);
  }
  return out.Bytes();
}

namespace {

// Reads records into a list until the end of the buffer or a submenu's end
// mark; false for a damaged buffer.
bool ReadItems(CArchiveReader& in, std::vector<MenuItem>& items, bool inSubmenu, int depth) {
  // Bounds the recursion: the top level is 0, so sixteen nested submenus are read and a
  // seventeenth makes the buffer count as damaged.
  if (depth > 16) return false;
  while (!in.AtEnd()) {
    uint32_t id = 0, flags = 0;
    std::string text;
    if (!in.Read32(id) || !in.Read32(flags) || !in.ReadString(text)) return false;
    // An end mark is right only inside a submenu; at the top level it has nothing to close.
    if (id == kSubmenuEnd) return inSubmenu;
    MenuItem item;
    item.state = flags;
    item.text = text;
    if (id == kSubmenuRecord) {
      item.submenu = std::make_shared<CMenuModel>();
      std::vector<MenuItem> children;
      if (!ReadItems(in, children, true, depth + 1)) return false;
      for (auto& child : children) item.submenu->Insert(item.submenu->GetItemCount(), child);
    } else if (id == 0) {
      item.type = kMftSeparator;
    } else {
      item.id = id;
      // An item dragged without a text takes the part of its string resource behind the first line
      // feed: "Saves the file\nSave" gives "Save". Without a line feed the text stays empty.
      if (item.text.empty()) {
        std::string resource = platform::LoadStringResource(id);
        size_t lf = resource.find('\n');
        if (lf != std::string::npos) item.text = resource.substr(lf + 1);
      }
    }
    items.push_back(std::move(item));
  }
  // Running out of data is the proper end at the top level, but inside a submenu it means that the
  // end mark is missing.
  return !inSubmenu;
}

}  // namespace

bool InsertItems(const std::vector<uint8_t>& buffer, CMenuModel& menu, int position) {
  // A position equal to the count is allowed and appends.
  if (position < 0 || position > menu.GetItemCount()) return false;
  CArchiveReader in(buffer);
  std::vector<MenuItem> items;
  // The whole buffer is decoded before the menu is touched, so a damaged one leaves the menu as it
  // was.
  if (!ReadItems(in, items, false, 0)) return false;
  // Counting the position up keeps the order of the records: inserted at 2, three items land at 2,
  // 3 and 4.
  for (auto& item : items) menu.Insert(position++, std::move(item));
  return true;
}

}  // namespace toolkit

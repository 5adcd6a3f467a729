// toolkit/ox_menu_drag_drop.h - drag-and-drop forwarding and the bitmap
// menu's customise mode. COXMenuDropTarget and COXMenuDropSource turn each
// drag-and-drop callback into a message with a parameter block sent to a
// window (a menu's popup window, a cool toolbar), which may answer it;
// COXBitmapMenuPopupWnd is the popup window of a menu being customised:
// its items can be selected, dragged, deleted, separated and marked as
// rarely used.
// Contract: user-interface thread only. A window answers a message by
// returning nonzero and filling the block's answer; otherwise the
// forwarder's own default stands. The customise mode is on only while the
// manager's customise flag is set (the console never sets it).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/geometry.h"
#include "toolkit/ox_bitmap_menu.h"

namespace toolkit {

class COXBitmapMenuManager;

// Drop effects and key states, with the window system's values.
inline constexpr uint32_t kDropEffectNone = 0;
inline constexpr uint32_t kDropEffectCopy = 1;
inline constexpr uint32_t kDropEffectMove = 2;
inline constexpr uint32_t kDropEffectLink = 4;
inline constexpr uint32_t kDropEffectScroll = 0x80000000;
inline constexpr uint32_t kMkLButton = 0x1;
inline constexpr uint32_t kMkShift = 0x4;
inline constexpr uint32_t kMkControl = 0x8;
inline constexpr uint32_t kMkAlt = 0x20;
// Results of the drop source.
inline constexpr long kDragDropDrop = 0x00040100;
inline constexpr long kDragDropCancel = 0x00040101;
inline constexpr long kDragDropUseDefaultCursors = 0x00040102;

// The forwarded messages.
inline constexpr uint32_t kMsgDragEnter = 32941;
inline constexpr uint32_t kMsgDragLeave = 32942;
inline constexpr uint32_t kMsgDragOver = 32943;
inline constexpr uint32_t kMsgDragScroll = 32944;
inline constexpr uint32_t kMsgDrop = 32945;
inline constexpr uint32_t kMsgDropEx = 32946;
inline constexpr uint32_t kMsgGiveFeedback = 32947;
inline constexpr uint32_t kMsgBeginDrag = 32948;
inline constexpr uint32_t kMsgQueryContinueDrag = 32949;

// The blocks: the fields of the eight-word and five-word blocks (the
// pointers at this machine's width).
struct DropTargetBlock {
  void* window = nullptr;
  void* dataObject = nullptr;
  uint32_t keyState = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t dropEffect = 0;
  uint32_t dropEffectList = 0;
  intptr_t answer = 0;
};
struct DropSourceBlock {
  void* window = nullptr;
  uint32_t keyState = 0;
  uint32_t escapePressed = 0;
  uint32_t dropEffect = 0;
  intptr_t answer = 0;
};

// A window the forwarders send to.
class CDropMessageWindow {
 public:
  virtual ~CDropMessageWindow() = default;
  // Nonzero: answered, with the block's answer as the callback's result.
  virtual intptr_t OnDropMessage(uint32_t message, void* block) = 0;
};

// Where the default drag scrolling looks: the window's client area and its
// scroll bars, and the time (milliseconds, any origin).
struct DragScrollState {
  Rect client;
  bool horizontalBar = false;  // a scroll bar with a non-empty range
  bool verticalBar = false;
  int inset = 11;       // the scroll band along the edges
  uint32_t delayMs = 50;
  uint32_t intervalMs = 50;
  // Kept between calls: when the point entered the band, the last scroll.
  bool inBand = false;
  uint32_t enteredAt = 0;
  uint32_t lastScroll = 0;
};
// What the default scrolling did: the scroll message (0 none, 0x114
// horizontal, 0x115 vertical) and its code (0 line up, 1 line down), and
// whether the drag feedback is to be removed (entering the band) or put
// back (leaving it).
struct DragScrollStep {
  uint32_t effect = kDropEffectNone;
  uint32_t scrollMessage = 0;
  int scrollCode = 0;
  bool feedbackOff = false;
  bool feedbackOn = false;
};
DragScrollStep DefaultDragScroll(DragScrollState& state, uint32_t keyState, Point point, uint32_t now);
// The effect the keys ask for: link for Ctrl+Shift, copy for Ctrl, move
// for Alt or Shift, none otherwise.
uint32_t DropEffectForKeys(uint32_t keyState);

class COXMenuDropTarget {
 public:
  uint32_t OnDragEnter(CDropMessageWindow* window, void* data, uint32_t keyState, Point point);
  void OnDragLeave(CDropMessageWindow* window);
  uint32_t OnDragOver(CDropMessageWindow* window, void* data, uint32_t keyState, Point point);
  // The answer word is the result; an answer of exactly kDropEffectScroll
  // runs the default scrolling over the state.
  uint32_t OnDragScroll(CDropMessageWindow* window, uint32_t keyState, Point point, DragScrollState& scroll,
                        uint32_t now, DragScrollStep* step = nullptr);
  bool OnDrop(CDropMessageWindow* window, void* data, uint32_t effect, Point point);
  // -1 when not answered (the drop then goes to OnDrop).
  int32_t OnDropEx(CDropMessageWindow* window, void* data, uint32_t defaultEffect, uint32_t effectList, Point point);
};

class COXMenuDropSource {
 public:
  void SetWindow(CDropMessageWindow* window) { m_window = window; }
  CDropMessageWindow* Window() const { return m_window; }
  long GiveFeedback(uint32_t effect);
  bool OnBeginDrag();
  long QueryContinueDrag(bool escapePressed, uint32_t keyState);

 private:
  CDropMessageWindow* m_window = nullptr;
};

// Customise notifications: WM_NOTIFY code 32882 to the owner with one of
// these actions (or one of the commands).
inline constexpr uint32_t kMenuCustomizeNotify = 32882;
inline constexpr uint32_t kMenuSelectionChanged = 32873;
inline constexpr uint32_t kMenuInsertMarkChanged = 32876;
inline constexpr uint32_t kMenuCmdDelete = 32877;
inline constexpr uint32_t kMenuCmdOwner = 32878;
inline constexpr uint32_t kMenuCmdSeparatorBefore = 32879;
inline constexpr uint32_t kMenuCmdSeparatorAfter = 32880;
inline constexpr uint32_t kMenuCmdRarelyUsed = 32881;
inline constexpr unsigned kDragStartTimer = 412;
inline constexpr unsigned kDragStartTimerMs = 200;

class COXBitmapMenuPopupWnd : public CDropMessageWindow {
 public:
  COXBitmapMenuPopupWnd(COXBitmapMenuManager& manager, COXBitmapMenu& menu);
  COXBitmapMenu& GetBitmapMenu() const { return m_menu; }
  // The owner's answer to a notification; nonzero: it did the work.
  void SetOwner(std::function<intptr_t(uint32_t action)> owner) { m_owner = std::move(owner); }

  // Item rectangles stacked from the menu's measures; the window's size.
  Size Layout();
  const std::vector<Rect>& ItemRects() const { return m_itemRects; }
  int ItemFromPoint(Point point) const;
  void Paint(Canvas& canvas);

  void OnLButtonDown(Point point);
  void OnRButtonDown(Point point);
  void OnLButtonDblClk(Point point) { OnRButtonDown(point); }
  // The customise menu of the selected item (empty when none).
  struct MenuEntry {
    uint32_t command = 0;  // 0: separator
    unsigned textId = 0;
    bool checked = false;
    bool grayed = false;
  };
  std::vector<MenuEntry> OnRButtonUp();
  std::vector<MenuEntry> CustomizeMenu(int position) const;
  void OnMouseMove(bool leftButtonDown);
  // The drag-start timer ticked; true when a drag of the selected item
  // begins.
  bool OnTimer(bool leftButtonDown);
  bool IsTimerRunning() const { return m_timer != 0; }
  void OnCommand(uint32_t command);
  void SetSelected(int position);
  void SetInsertMark(int position);
  intptr_t OnDropMessage(uint32_t message, void* block) override;
  bool IsDraggingOver() const { return m_draggingOver; }

 private:
  bool Notify(uint32_t action);
  bool IsCustomizing() const;
  void Reconvert();

  COXBitmapMenuManager& m_manager;
  COXBitmapMenu& m_menu;
  std::vector<Rect> m_itemRects;
  unsigned m_timer = 0;
  bool m_draggingOver = false;
  bool m_dragCancelled = false;
  std::function<intptr_t(uint32_t)> m_owner;
};

// Dragged items: records of a command id (32 bits), flags (32 bits) and a
// counted text. Id 0 is a separator; id 0xFFFFFFFF opens a new submenu that
// takes the records up to the end mark 0xFFFFFFFE.
// Decision: this is the buffer's layout; an item without text takes the
// part after the first line feed of its command's string.
std::vector<uint8_t> EncodeDraggedItems(const std::vector<MenuItem>& items);
// Inserts the buffer's items into the menu at a position; false for a
// damaged buffer (then nothing is inserted).
bool InsertItems(const std::vector<uint8_t>& buffer, CMenuModel& menu, int position);

}  // namespace toolkit

// console/hyperlink_list.h - CHyperLinkListBox: a list box whose lines carry
// clickable links written in a small mark-up ("<a id=N>text</a>"); the rule
// wizard shows its conditions and description in it and hears of each
// click through the registered message HV_RULE_WIZ_MSG.
// Contract: user-interface thread only. The renderer draws each line with
// DrawItem (which stores every run's extent) and hands mouse moves and
// button-ups to OnSetCursor and OnLButtonUp in client coordinates; the
// hit test uses the extents of the line's last drawing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/canvas.h"
#include "toolkit/geometry.h"

namespace console {

// One text run of a line.
struct CHyperLinkRun {
  std::string text;
  uint8_t link = 0;  // 1 for a link run
  std::string secondText;
  int32_t linkId = 0;
  uint8_t spare = 0;
  int32_t width = 0;   // the run's extent at its last drawing
  int32_t height = 0;
};

// The runs of one line and the id its owner gives it.
struct CHyperLinkItem {
  std::vector<CHyperLinkRun> runs;
  // Decision: -1 until the owner sets it.
  int32_t itemId = -1;
};

// What a click reports.
struct HyperLinkClickInfo {
  uint32_t controlId = 0;
  const void* window = nullptr;
  int32_t itemId = 0;
  int32_t index = 0;
};

// The registered number of "HV_RULE_WIZ_MSG".
uint32_t HyperLinkMessage();

// Parses one line's mark-up. A link's closing "</a>" is looked for after
// its opening tag; a line whose tags do not pair up (an opening tag
// without its ">" or "</a>", a "</a>" before any opening tag) is shown
// whole as plain text. "&lt;" and "&amp;" in a run stand for "<" and "&".
CHyperLinkItem ParseHyperLinkMarkup(const std::string& text);
// A text (a rule's argument) made safe to put into a line's mark-up: a
// "</a>" or "<a id=" inside it no longer reads as a tag.
std::string EscapeHyperLinkText(const std::string& text);

class CHyperLinkListBox {
 public:
  CHyperLinkListBox(uint32_t controlId, toolkit::Font font, int lineHeight);

  // Appends a line; its index.
  int AddItem(const std::string& markup);
  // 0, or -1 when the index names no line.
  int SetItemId(int index, int id);
  // The line's id, or -1 when the index names no line.
  int GetItemId(int index) const;
  void DeleteItem(int index);
  void ResetContent() { m_lines.clear(); }
  int GetCount() const { return static_cast<int>(m_lines.size()); }
  const CHyperLinkItem* Item(int index) const;
  // The line's rectangle in client coordinates (lines of one height).
  toolkit::Rect ItemRect(int index, int width) const;

  // Draws a line into its rectangle.
  void DrawItem(toolkit::Canvas& canvas, int index, const toolkit::Rect& rect, bool selected);
  // The index of the link run under the point of the line, or -1.
  int LinkHitTest(int index, toolkit::Point client) const;
  // A mouse move: true when the link cursor is to be shown.
  bool OnSetCursor(toolkit::Point client) const;
  // A button-up: tells the parent of a link's click; true when it did.
  bool OnLButtonUp(toolkit::Point client);

  bool m_bShowImages = false;
  bool m_bLinksDisabled = false;
  toolkit::ColorRef linkColor = 0xFF0000;
  toolkit::ColorRef textColor = 0x000000;
  toolkit::ColorRef highlightTextColor = 0xFFFFFF;
  toolkit::ColorRef windowColor = 0xFFFFFF;
  toolkit::ColorRef highlightColor = 0x800000;
  toolkit::ImageList checkImages{"295", 16, 16, 2, 0xFF00FF};
  // The parent's handler of HV_RULE_WIZ_MSG: the link id and the click.
  std::function<void(int linkId, const HyperLinkClickInfo&)> notifyParent;

 private:
  int LineAt(toolkit::Point client) const;
  uint32_t m_controlId;
  toolkit::Font m_font;
  int m_lineHeight;
  std::vector<CHyperLinkItem> m_lines;
};

}  // namespace console

// toolkit/ox_static.cpp - the coloured static, the meter and the hyperlink.
#include "toolkit/ox_static.h"

#include <algorithm>

#include "platform/string_resources.h"

namespace toolkit {

ChvOXStatic::ChvOXStatic() : m_textColor(SysColor(kColorWindowText)), m_bkColor(SysColor(kColorBtnFace)) {}

// The order matters: the rectangles are taken before SetupFont, which may shrink the window to its
// text, and FitToText goes back to m_savedRect once the fit flag is off.
bool ChvOXStatic::Initialize() {
  m_savedRect = GetWindowRect();
  m_toolRect = GetClientRect();
  UpdateToolTipText();
  if (!m_fontReady && SetupFont()) m_fontReady = true;
  return true;
}

bool ChvOXStatic::SetupFont() {
  if (!IsTextStyle()) return true;
  if (m_fitToText) FitToText();
  return true;
}

// Without a renderer's measure the estimate is 7 pixels per character and 13 high, so "abcd" gives
// 28 by 13.
Size ChvOXStatic::MeasureText(const std::string& text) const {
  return m_measure ? m_measure(text) : Size{int(text.size()) * 7, 13};
}

void ChvOXStatic::SetTextColor(ColorRef color, bool redraw) {
  m_textColor = color;
  if (redraw) Invalidate();
}

void ChvOXStatic::SetBkColor(ColorRef color, bool redraw) {
  m_bkColor = color;
  if (redraw) Invalidate();
}

void ChvOXStatic::SetToolTipText(const std::string& text) {
  m_toolTipText = text;
  // An empty text drops the explicit flag, and the update that follows derives the tooltip from
  // the window text again.
  m_explicitToolTip = !text.empty();
  UpdateToolTipText();
}

void ChvOXStatic::EnableToolTip(bool enable) {
  m_toolTipEnabled = enable;
  UpdateToolTipText();
}

void ChvOXStatic::SetFitToText(bool fit) { m_fitToText = fit; }

bool ChvOXStatic::IsTextStyle() const {
  // The low byte holds one kind as a value, not a set of flags, so it is masked out and compared
  // whole.
  uint32_t kind = GetStyle() & 0xFF;
  return kind == kSsLeft || kind == kSsCenter || kind == kSsRight || kind == kSsSimple || kind == kSsLeftNoWordWrap;
}

void ChvOXStatic::UpdateToolTipText() {
  if (!m_toolTipEnabled) return;
  if (!m_explicitToolTip) m_toolTipText = IsTextStyle() ? m_text : std::string();
}

void ChvOXStatic::SetWindowText(const std::string& text) {
  // The text must be stored first, because both the tooltip update and the fit read m_text.
  m_text = text;
  UpdateToolTipText();
  if (m_fitToText) FitToText();
  Invalidate();
}

void ChvOXStatic::OnSize(Size size) {
  // With the fit on, the size handed in is ignored and the text's size is put back. Otherwise the
  // top left corner stays and the new rectangle becomes the one to return to.
  if (m_fitToText) {
    FitToText();
    return;
  }
  Rect rect = GetWindowRect();
  rect.right = rect.left + size.cx;
  rect.bottom = rect.top + size.cy;
  SetWindowRect(rect);
  m_savedRect = rect;
  m_toolRect = Rect{0, 0, size.cx, size.cy};
}

// The size is the measured text, cut to the parent's client area; the alignment decides which edge
// or centre stays. A window without a text style is left alone.
void ChvOXStatic::FitToText() {
  if (!IsTextStyle()) return;
  Rect rect = GetWindowRect();
  if (m_fitToText) {
    Size text = MeasureText(m_text);
    Size parent = GetParentClientSize();
    int width = std::min(text.cx, parent.cx);
    int height = std::min(text.cy, parent.cy);
    uint32_t style = GetStyle();
    if (style & kSsCenterImage) {
      // The middle needs the old bottom, so this comes before bottom is overwritten. From 20 to 60
      // with height 13 the middle is 40, top 34 and bottom 47.
      int middle = (rect.top + rect.bottom) / 2;
      rect.top = middle - height / 2;
    }
    rect.bottom = rect.top + height;
    uint32_t align = style & 0xFF;
    if (align == kSsCenter) {
      int middle = (rect.left + rect.right) / 2;
      rect.left = middle - width / 2;
      rect.right = rect.left + width;
    } else if (align == kSsRight) {
      rect.left = rect.right - width;
    } else {
      rect.right = rect.left + width;
    }
  } else {
    rect = m_savedRect;
  }
  m_toolRect = Rect{0, 0, rect.Width(), rect.Height()};
  SetWindowRect(rect);
}

bool ChvOXStatic::DrawBackground(Canvas& canvas) {
  canvas.FillRect(GetClientRect(), m_bkColor);
  return true;
}

ColorRef ChvOXStatic::CtlColor() {
  if (!(GetStyle() & kSsNotify)) ModifyStyle(0, kSsNotify);
  return m_textColor;
}

ChvOXStaticMeter::ChvOXStaticMeter() = default;

void ChvOXStaticMeter::SetRange(int firstBound, int secondBound) {
  bool changed = firstBound != m_firstBound || secondBound != m_secondBound;
  m_firstBound = firstBound;
  m_secondBound = secondBound;
  if (changed) Invalidate();
}

void ChvOXStaticMeter::SetColors(ColorRef low, ColorRef middle, ColorRef high) {
  m_lowColor = low;
  m_middleColor = middle;
  m_highColor = high;
}

int ChvOXStaticMeter::SetPos(int position) {
  int previous = m_position;
  m_position = position;
  // SetWindowText also invalidates, so the bar needs no redraw call of its own. Setting 0 on a new
  // meter changes nothing and leaves the text as it was.
  if (position != previous) SetWindowText(platform::FormatText("%d%%", {position}));
  return previous;
}

bool ChvOXStaticMeter::DrawBackground(Canvas& canvas) {
  Rect client = GetClientRect();
  int width = client.Width();
  // Bounds and position are percentages turned into columns: 200 pixels wide with bounds 50 and 75
  // gives 100 and 150, and position 60 gives 120.
  int b1 = m_firstBound * width / 100;
  int b2 = m_secondBound * width / 100;
  // Decision: a negative position counts as 0; taken literally it would lie
  // in no zone and fill the whole bar.
  int p = std::max(0, m_position) * width / 100;
  struct Zone {
    int from, to;
    ColorRef color;
  };
  const Zone zones[] = {{0, b1, m_lowColor}, {b1, b2, m_middleColor}, {b2, width, m_highColor}};
  int filledTo = 0;
  for (const Zone& zone : zones) {
    // Zones are half open, so a position exactly on a bound belongs to the next zone with nothing
    // to fill there. At p equal to the width or beyond, no zone matches and all are filled whole.
    if (p >= zone.from && p < zone.to) {
      if (p > zone.from) canvas.FillRect(Rect{zone.from, client.top, p, client.bottom}, zone.color);
      filledTo = p;
      break;
    }
    if (zone.to > zone.from) canvas.FillRect(Rect{zone.from, client.top, zone.to, client.bottom}, zone.color);
    filledTo = std::max(filledTo, zone.to);
  }
  if (filledTo < width) canvas.FillRect(Rect{filledTo, client.top, width, client.bottom}, m_bkColor);
  return true;
}

ChvOXStaticHyperLink::ChvOXStaticHyperLink() {
  m_toolTipEnabled = true;
  m_fitToText = true;
}

void ChvOXStaticHyperLink::SetLinkAction(const COXLinkAction& action) {
  m_linkAction = action;
  UpdateToolTipText();
}

ColorRef ChvOXStaticHyperLink::CtlColor() {
  // Called for its side effect of adding the notify style; the colour it returns is dropped.
  ChvOXStatic::CtlColor();
  return m_visited ? m_visitedColor : m_unvisitedColor;
}

void ChvOXStaticHyperLink::UpdateToolTipText() {
  if (!m_toolTipEnabled) return;
  if (!m_explicitToolTip) {
    // The action's own file comes before the window text, which stands in only while m_useText is
    // set.
    m_toolTipText = m_linkAction.m_file;
    if (m_toolTipText.empty() && m_useText) m_toolTipText = IsTextStyle() ? m_text : std::string();
  }
}

void ChvOXStaticHyperLink::OnClick() {
  bool borrowed = false;
  if (m_linkAction.m_file.empty() && m_useText) {
    m_linkAction.m_file = m_text;
    borrowed = true;
  }
  if (m_linkAction.Execute(m_reportErrors)) {
    m_visited = true;
    Invalidate();
  }
  // Clearing the borrowed file lets the next click take the window text as it is then, and keeps
  // the tooltip following the text.
  if (borrowed) m_linkAction.m_file.clear();
}

}  // namespace toolkit

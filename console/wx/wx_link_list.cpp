// console/wx/wx_link_list.cpp - the link list window.
#include "console/wx/wx_link_list.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "console/wx/wx_dialogs.h"
#include "toolkit/wx/wx_canvas.h"

namespace console_wx {

namespace {

// LineAt, OnPaint and TraceLines all pass this one width to ItemRect, so the rectangles hit, drawn
// and traced agree whatever the window's width.
constexpr int kLineWidth = 4000;  // lines are measured as they are drawn

// Takes client coordinates, so a position in the list must have its scroll offset removed first.
std::string ScreenPoint(wxWindow& window, int x, int y) {
  const wxPoint at = window.ClientToScreen(wxPoint(x, y));
  return std::to_string(at.x) + "," + std::to_string(at.y);
}

}  // namespace

CLinkListWindow::CLinkListWindow(wxWindow* parent, console::CDialogModel& model, int id,
                                 console::CHyperLinkListBox& list, bool multiSelect)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(460, 150), wxBORDER_SUNKEN | wxVSCROLL),
      m_model(model),
      m_id(id),
      m_list(list),
      m_multiSelect(multiSelect) {
  // OnPaint fills the whole background itself, so wx must not erase it beforehand.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // A horizontal rate of 0 rules out sideways scrolling; vertically one step is 8 pixels.
  SetScrollRate(0, 8);
  Bind(wxEVT_PAINT, &CLinkListWindow::OnPaint, this);
  Bind(wxEVT_LEFT_UP, &CLinkListWindow::OnLeftUp, this);
  Bind(wxEVT_MOTION, &CLinkListWindow::OnMotion, this);
}

// The bottom of the last line is the scrollable height, 0 for an empty list. The trace waits in
// CallAfter until the current event is over.
void CLinkListWindow::ShowModel() {
  const int height = m_list.GetCount() > 0 ? m_list.ItemRect(m_list.GetCount() - 1, 1).bottom : 0;
  SetVirtualSize(-1, height);
  Refresh();
  if (std::getenv("CORVANE_CONSOLE_TRACE") != nullptr) CallAfter([this] { TraceLines(); });
}

// Takes an unscrolled position. The bottom edge is exclusive: where lines span 0 to 16 and 16 to
// 32, y=16 hits the second. Below the last line the result is -1.
int CLinkListWindow::LineAt(const wxPoint& logical) const {
  for (int i = 0; i < m_list.GetCount(); ++i) {
    const toolkit::Rect rect = m_list.ItemRect(i, kLineWidth);
    if (logical.y >= rect.top && logical.y < rect.bottom) return i;
  }
  return -1;
}

void CLinkListWindow::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  DoPrepareDC(dc);
  const wxSize size = GetVirtualSize();
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.SetPen(*wxTRANSPARENT_PEN);
  // A short list leaves client area under its lines, so the larger of the two sizes is filled.
  dc.DrawRectangle(0, 0, std::max(size.x, GetClientSize().x), std::max(size.y, GetClientSize().y));
  toolkit_wx::CWxCanvas canvas(dc);
  const console::Field* field = m_model.FindField(m_id);
  // The selection is read from the model at each paint, so a Refresh is enough to show a change.
  for (int i = 0; i < m_list.GetCount(); ++i) {
    const bool selected = field != nullptr && std::find(field->state.selections.begin(), field->state.selections.end(),
                                                        i) != field->state.selections.end();
    m_list.DrawItem(canvas, i, m_list.ItemRect(i, kLineWidth), selected);
  }
}

void CLinkListWindow::OnLeftUp(wxMouseEvent& event) {
  const wxPoint at = CalcUnscrolledPosition(event.GetPosition());
  try {
    // The list gets the click first; if it takes it, the height is worked out again and no line is
    // toggled.
    if (m_list.OnLButtonUp(toolkit::Point{at.x, at.y})) {
      ShowModel();
      return;
    }
    if (!m_multiSelect) return;
    const int line = LineAt(at);
    if (line < 0) return;
    const console::Field* field = m_model.FindField(m_id);
    std::vector<int> selections = field != nullptr ? field->state.selections : std::vector<int>();
    const auto it = std::find(selections.begin(), selections.end(), line);
    if (it != selections.end()) selections.erase(it);
    else selections.push_back(line);
    std::sort(selections.begin(), selections.end());
    m_model.OnUserSelections(m_id, selections);
    Refresh();
  } catch (...) {
  }
}

void CLinkListWindow::OnMotion(wxMouseEvent& event) {
  const wxPoint at = CalcUnscrolledPosition(event.GetPosition());
  SetCursor(m_list.OnSetCursor(toolkit::Point{at.x, at.y}) ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
  event.Skip();
}

void CLinkListWindow::TraceLines() {
  if (!IsShownOnScreen()) return;
  const std::string prefix = m_multiSelect ? "choice" : "link";
  wxClientDC dc(this);
  DoPrepareDC(dc);
  toolkit_wx::CWxCanvas canvas(dc);
  const console::Field* field = m_model.FindField(m_id);
  for (int i = 0; i < m_list.GetCount(); ++i) {
    const bool selected = field != nullptr && std::find(field->state.selections.begin(), field->state.selections.end(),
                                                        i) != field->state.selections.end();
    const toolkit::Rect rect = m_list.ItemRect(i, kLineWidth);
    m_list.DrawItem(canvas, i, rect, selected);  // measures the runs
    const console::CHyperLinkItem* item = m_list.Item(i);
    // With rect.left 0, images shown and runs 40 and 60 wide, the second run starts at 56 and its
    // centre is 86.
    int x = rect.left + (m_list.m_bShowImages ? 16 : 0);
    std::string text;
    for (const console::CHyperLinkRun& run : item->runs) text += run.text;
    // Only y needs converting, as the window never scrolls sideways.
    const wxPoint top = CalcScrolledPosition(wxPoint(0, rect.top));
    const int y = top.y + (rect.bottom - rect.top) / 2;
    if (m_multiSelect) {
      ConsoleTrace(prefix + " " + text + "=" + ScreenPoint(*this, x + 20, y));
      continue;
    }
    for (const console::CHyperLinkRun& run : item->runs) {
      if (run.link != 0) ConsoleTrace(prefix + " " + run.text + "=" + ScreenPoint(*this, x + run.width / 2, y));
      x += run.width;
    }
  }
}

}  // namespace console_wx

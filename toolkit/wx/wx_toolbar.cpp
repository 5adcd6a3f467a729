// toolkit/wx/wx_toolbar.cpp - drawing the cool toolbar model.
#include "toolkit/wx/wx_toolbar.h"

#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include "platform/string_resources.h"
#include "toolkit/command_texts.h"
#include "toolkit/wx/wx_canvas.h"

namespace toolkit_wx {

// Shows a cool toolbar model as a wxWidgets window. Relayout hands the model its sizes and writes
// an item rectangle for each button that is not hidden; OnPaint and HitTest read those rectangles
// back, so a change to the model's buttons shows correctly only after another Relayout. Pointer
// events go through HitTest to SetHot, which keeps m_hot, the tool tip and the hover listener in
// step. Clicks go to the command listener or, in customise mode, to the model.
CWxCoolToolBar::CWxCoolToolBar(wxWindow* parent, wxWindowID id, toolkit::COXCoolToolBar& model)
    : wxWindow(parent, id), m_model(model) {
  // wxAutoBufferedPaintDC needs this style: the system no longer erases the background, so OnPaint
  // must fill the whole client area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CWxCoolToolBar::OnPaint, this);
  Bind(wxEVT_MOTION, &CWxCoolToolBar::OnMotion, this);
  // The pointer may come onto a button without moving inside the bar: in
  // one move from outside (or moves the display merged), a menu closing or
  // another client's grab ending over it, the bar shown under a resting
  // pointer. The window system then tells only the entry, which says the
  // button again.
  Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
    const int hit = HitTest(event.GetPosition());
    // Forgetting the hot button gets SetHot past its "unchanged" return, so the listener hears the
    // command even if the button was already hot. Off the buttons m_hot stays, and nothing is
    // repeated.
    if (hit >= 0) m_hot = -1;
    SetHot(hit >= 0 ? hit : -1);
  });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) { SetHot(-1); });
  Bind(wxEVT_LEFT_UP, &CWxCoolToolBar::OnLeftUp, this);
  Bind(wxEVT_RIGHT_UP, &CWxCoolToolBar::OnRightUp, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    Relayout();
    event.Skip();
  });
  SetSize(wxSize(400, 40));
  Relayout();
}

// One button with text gives the whole bar a text row. With 16 x 15 images a button is 24 x 22
// without text, and 56 x 36 with it (15 + 7 + 14 high).
void CWxCoolToolBar::Relayout() {
  int width = std::max(GetClientSize().x, 40);
  int textHeight = 0;
  for (int i = 0; i < m_model.GetButtonCount(); ++i)
    if (!m_model.Button(i).text.empty()) textHeight = 14;
  toolkit::Size image = m_model.GetImageSize();
  if (const toolkit::ImageList* images = m_model.ImagesFor(false))
    image = toolkit::Size{images->imageWidth, images->imageHeight};
  m_model.SetSizes(toolkit::Size{std::max(image.cx + 8, textHeight ? 56 : 0), image.cy + 7 + textHeight}, image);
  toolkit::Size size = m_model.CalcLayout(width);
  // The item rectangles as the control places them, row by row.
  int x = 0, y = 0;
  toolkit::Size button = m_model.GetButtonSize();
  for (int i = 0; i < m_model.GetButtonCount(); ++i) {
    const toolkit::TbButton& b = m_model.Button(i);
    if (b.state & toolkit::kTbStateHidden) continue;
    int w = m_model.ButtonWidth(b, i);
    m_model.SetItemRect(i, toolkit::Rect{x, y, x + w, y + button.cy});
    x += w;
    // The wrapping item still belongs to its own row; the next one starts at x = 0. A wrapping
    // separator adds its bitmap value as a gap: with buttons 22 high and a value of 8, the next
    // row starts 30 lower.
    if (b.state & toolkit::kTbStateWrap) {
      x = 0;
      y += button.cy + (b.IsSeparator() ? b.bitmap : 0);
    }
  }
  m_model.PositionCustomButtons(0, -1);
  SetMinSize(wxSize(-1, size.cy + 2));
  Refresh();
}

void CWxCoolToolBar::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  CWxCanvas canvas(dc);
  wxSize size = GetClientSize();
  canvas.FillRect(toolkit::Rect{0, 0, size.x, size.y}, toolkit::SysColor(toolkit::kColorBtnFace));
  for (int i = 0; i < m_model.GetButtonCount(); ++i) {
    const toolkit::TbButton& b = m_model.Button(i);
    if (b.state & toolkit::kTbStateHidden) continue;
    toolkit::Rect rect = m_model.GetItemRect(i);
    if (b.IsSeparator()) {
      if (m_model.IsCustomButton(i)) continue;
      int middle = rect.left + rect.Width() / 2;
      canvas.Line({middle - 1, rect.top + 2}, {middle - 1, rect.bottom - 2}, toolkit::SysColor(toolkit::kColor3dShadow));
      canvas.Line({middle, rect.top + 2}, {middle, rect.bottom - 2}, toolkit::SysColor(toolkit::kColor3dHilight));
      continue;
    }
    bool enabled = (b.state & toolkit::kTbStateEnabled) != 0;
    // m_hot may name a disabled button, which still gets its tip and hover prompt but is never
    // drawn as hot.
    bool hot = i == m_hot && enabled;
    // Hot wins over checked: a checked button under the pointer gets the raised edge.
    if (hot || (b.state & toolkit::kTbStateChecked)) canvas.DrawEdge(rect, hot ? toolkit::Edge::kRaisedInner : toolkit::Edge::kSunkenOuter);
    const toolkit::ImageList* images = m_model.ImagesFor(hot);
    const int imageWidth = images != nullptr ? images->imageWidth : 0;
    const int imageHeight = images != nullptr ? images->imageHeight : 0;
    int imageX = rect.left + (rect.Width() - imageWidth) / 2;
    if (b.bitmap >= 0 && images != nullptr) canvas.DrawImage(*images, b.bitmap, {imageX, rect.top + 3}, !enabled);
    if (!b.text.empty())
      canvas.DrawText(toolkit::Rect{rect.left, rect.top + 3 + imageHeight, rect.right, rect.bottom}, b.text,
                      toolkit::Font{}, m_model.ButtonTextColor(i, hot), toolkit::kTextCenter | toolkit::kTextVCenter);
    if (b.style & toolkit::kTbStyleDropDown)
      canvas.DrawGlyph(toolkit::Rect{rect.right - m_model.DropDownArrowWidth(), rect.top, rect.right, rect.bottom},
                       toolkit::Glyph::kDropArrow, toolkit::SysColor(toolkit::kColorBtnText));
    if (i == m_model.GetCustomizedButton()) canvas.DrawDragFrame(rect, 2);
  }
}

// A separator at index 2 gives -3, so callers that test for hit >= 0 treat it as no button, while
// customise mode passes the value on and the model can still tell which separator was meant.
int CWxCoolToolBar::HitTest(const wxPoint& point) const {
  for (int i = 0; i < m_model.GetButtonCount(); ++i) {
    if (m_model.GetItemRect(i).Contains(toolkit::Point{point.x, point.y}))
      return m_model.Button(i).IsSeparator() ? ~i : i;
  }
  return -1;
}

void CWxCoolToolBar::OnMotion(wxMouseEvent& event) {
  int hit = HitTest(event.GetPosition());
  SetHot(hit >= 0 ? hit : -1);
}

void CWxCoolToolBar::SetHot(int hot) {
  if (hot == m_hot) return;
  m_hot = hot;
  Refresh();
  const uint32_t command = hot >= 0 ? m_model.Button(hot).command : 0;
  // A lookup that is set replaces the default entirely: if it returns "", the button has no tip.
  const std::string tip = command == 0 ? std::string() : m_tipOf ? m_tipOf(command) : toolkit::CommandTipText(command);
  if (tip.empty()) UnsetToolTip();
  else SetToolTip(wxString::FromUTF8(tip));
  if (m_onHover) m_onHover(command);
}

uint32_t CWxCoolToolBar::HotCommand() const {
  // m_hot alone may be out of date, so the pointer's present position is tested again.
  if (m_hot < 0 || HitTest(ScreenToClient(wxGetMousePosition())) != m_hot) return 0;
  return m_model.Button(m_hot).command;
}

bool CWxCoolToolBar::ButtonCentre(uint32_t command, wxPoint& centre) const {
  const int index = m_model.CommandToIndex(command);
  // On false, centre is left untouched.
  if (index < 0 || (m_model.Button(index).state & toolkit::kTbStateHidden) != 0) return false;
  const toolkit::Rect rect = m_model.GetItemRect(index);
  centre = ClientToScreen(wxPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
  return true;
}

void CWxCoolToolBar::OnLeftUp(wxMouseEvent& event) {
  int hit = HitTest(event.GetPosition());
  // In customise mode a click only selects; no command is sent, and misses and separators reach
  // the model too.
  if (m_model.IsCustomizable(true)) {
    m_model.OnCustomizeButtonDown(hit);
    Refresh();
    return;
  }
  if (hit < 0) return;
  const toolkit::TbButton& b = m_model.Button(hit);
  if (!(b.state & toolkit::kTbStateEnabled)) return;
  if (m_onCommand) m_onCommand(b.command);
}

void CWxCoolToolBar::OnRightUp(wxMouseEvent& event) {
  if (!m_model.IsCustomizable(true)) return;
  // The selection must come first: the menu is built for the button the model then reports, and a
  // negative index means no menu.
  m_model.OnCustomizeButtonDown(HitTest(event.GetPosition()));
  int index = m_model.GetCustomizedButton();
  if (index < 0) return;
  wxMenu menu;
  for (const auto& entry : m_model.ShowCustomizeMenu(index)) {
    if (entry.command == 0) {
      menu.AppendSeparator();
      continue;
    }
    // The command doubles as the menu item's id, so the id chosen below converts straight back to
    // it.
    wxMenuItem* item = menu.AppendCheckItem(int(entry.command), wxString::FromUTF8(platform::LoadStringResource(entry.textId)));
    item->Check(entry.checked);
    item->Enable(!entry.grayed);
  }
  int chosen = GetPopupMenuSelectionFromUser(menu, event.GetPosition());
  if (chosen != wxID_NONE) m_model.OnCustomizeCommand(uint32_t(chosen));
  // Runs even when the menu was dismissed, which also repaints the bar with the new selection's
  // frame.
  Relayout();
}

}  // namespace toolkit_wx

// toolkit/wx/wx_controls.cpp - the windows over the control models.
#include "toolkit/wx/wx_controls.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include "toolkit/wx/wx_canvas.h"

namespace toolkit_wx {

// Each window here passes native events to a control model and then shows what the model holds.
// The painted windows take text and colours from the model at paint time and repaint when its
// invalidate listener fires. The edit makes a round trip for a key or clipboard command: native
// selection into the model, the model's handler, then text, selection and colours back into the
// field. The calendar turns its model's day mask into marked days. Models passed by reference must
// outlive their windows; the link window holds its own.
CWxStatic::CWxStatic(wxWindow* parent, wxWindowID id, toolkit::ChvOXStatic& model, const wxSize& size)
    : wxWindow(parent, id, wxDefaultPosition, size), m_model(model) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  m_model.SetWindowRect(toolkit::Rect{0, 0, size.x, size.y});
  m_model.SetInvalidateListener([this] { Refresh(); });
  m_model.Initialize();
  Bind(wxEVT_PAINT, &CWxStatic::OnPaint, this);
  Bind(wxEVT_LEFT_UP, &CWxStatic::OnClick, this);
  if (dynamic_cast<toolkit::ChvOXStaticHyperLink*>(&m_model)) SetCursor(wxCursor(wxCURSOR_HAND));
}

void CWxStatic::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  CWxCanvas canvas(dc);
  wxSize size = GetClientSize();
  // Renewed at every paint, so the text rectangle read from the model below follows a resize; no
  // size event is bound for it.
  m_model.SetWindowRect(toolkit::Rect{0, 0, size.x, size.y});
  m_model.DrawBackground(canvas);
  toolkit::Font font;
  font.underline = dynamic_cast<toolkit::ChvOXStaticHyperLink*>(&m_model) != nullptr;
  // Only the low byte of the style is compared; any value there other than kSsCenter is drawn
  // left-aligned.
  unsigned align = (m_model.GetStyle() & 0xFF) == toolkit::kSsCenter ? toolkit::kTextCenter : toolkit::kTextLeft;
  canvas.DrawText(m_model.GetClientRect(), m_model.GetWindowText(), font, m_model.CtlColor(), align | toolkit::kTextVCenter);
  SetToolTip(m_model.IsToolTipEnabled() ? wxString::FromUTF8(m_model.GetToolTipText()) : wxString());
}

void CWxStatic::OnClick(wxMouseEvent& event) {
  if (auto* link = dynamic_cast<toolkit::ChvOXStaticHyperLink*>(&m_model)) link->OnClick();
  event.Skip();
}

CWxLinkStatic::CWxLinkStatic(wxWindow* parent, wxWindowID id, const std::string& text, const std::string& target)
    : wxWindow(parent, id) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  m_model.SetWindowText(text);
  m_model.m_target = target;
  wxClientDC dc(this);
  CWxCanvas canvas(dc);
  toolkit::Font underlined;
  underlined.underline = true;
  // Measured with the underlined font, since the text is drawn that way on hover. The rectangle
  // read next depends on this call and becomes both the minimum and the actual size.
  m_model.Attach(canvas.TextExtent(text, underlined), toolkit::Size{0, 0});
  const toolkit::Rect& rect = m_model.GetWindowRect();
  SetMinSize(wxSize(rect.Width(), rect.Height()));
  SetSize(wxSize(rect.Width(), rect.Height()));
  SetCursor(wxCursor(wxCURSOR_HAND));
  SetToolTip(wxString::FromUTF8(m_model.m_toolTipText));
  m_model.SetInvalidateListener([this] { Refresh(); });
  Bind(wxEVT_PAINT, &CWxLinkStatic::OnPaint, this);
  Bind(wxEVT_MOTION, [this](wxMouseEvent&) { m_model.OnMouseMove(); });
  // The window system's hover timer asks where the cursor is; here the
  // leave event says it.
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) { m_model.OnTimer(false); });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { m_model.OnClicked(); });
}

void CWxLinkStatic::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  CWxCanvas canvas(dc);
  wxSize size = GetClientSize();
  canvas.FillRect(toolkit::Rect{0, 0, size.x, size.y}, toolkit::SysColor(toolkit::kColorBtnFace));
  toolkit::Font font;
  font.underline = m_model.IsUnderlined();
  canvas.DrawText(toolkit::Rect{0, 0, size.x, size.y}, m_model.GetWindowText(), font, m_model.TextColor(),
                  toolkit::kTextVCenter);
}

CWxMaskEdit::CWxMaskEdit(wxWindow* parent, wxWindowID id, toolkit::COXEdit& model, const wxSize& size)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size), m_model(model) {
  m_model.Initialize();
  Bind(wxEVT_KEY_DOWN, &CWxMaskEdit::OnKeyDown, this);
  Bind(wxEVT_CHAR, &CWxMaskEdit::OnChar, this);
  Bind(wxEVT_LEFT_UP, &CWxMaskEdit::OnLeftUp, this);
  Bind(wxEVT_SET_FOCUS, &CWxMaskEdit::OnFocus, this);
  // The event is not skipped, so the native field does not insert the clipboard text itself; the
  // model decides what goes in and Sync shows it.
  Bind(wxEVT_TEXT_PASTE, [this](wxClipboardTextEvent&) {
    SyncSelectionToModel();
    m_model.OnPaste();
    Sync();
  });
  Bind(wxEVT_TEXT_CUT, [this](wxClipboardTextEvent&) {
    SyncSelectionToModel();
    m_model.OnCut();
    Sync();
  });
  Bind(wxEVT_TEXT_COPY, [this](wxClipboardTextEvent&) {
    SyncSelectionToModel();
    m_model.OnCopy();
  });
  Sync();
}

// The user can move the native caret or selection without the model hearing of it, so handlers
// that act on the selection call this first. A bare caret arrives as two equal positions.
void CWxMaskEdit::SyncSelectionToModel() {
  long from = 0, to = 0;
  GetSelection(&from, &to);
  m_model.SetSel(int(from), int(to));
}

void CWxMaskEdit::Sync() {
  // ChangeValue, unlike SetValue, sends no text event. It comes before SetSelection because
  // replacing the text resets the caret.
  ChangeValue(wxString::FromUTF8(m_model.GetWindowText()));
  SetSelection(m_model.SelStart(), m_model.SelEnd());
  ShowColours(IsEnabled());
}

void CWxMaskEdit::DoEnable(bool enable) {
  wxTextCtrl::DoEnable(enable);
  // An enabled edit inside a disabled parent still gets the disabled look.
  ShowColours(enable && (GetParent() == nullptr || GetParent()->IsEnabled()));
}

void CWxMaskEdit::ShowColours(bool enabled) {
  // The model learns its state before CtlColor is asked, so the colours can depend on it.
  m_model.SetEnabled(enabled);
  if (!enabled) {
    // The desktop's own colours of a disabled field.
    SetForegroundColour(wxNullColour);
    SetBackgroundColour(wxNullColour);
    return;
  }
  toolkit::EditColors colors = m_model.CtlColor();
  SetForegroundColour(ToWx(colors.text));
  SetBackgroundColour(ToWx(colors.background));
}

void CWxMaskEdit::OnKeyDown(wxKeyEvent& event) {
  int key = 0;
  switch (event.GetKeyCode()) {
    case WXK_HOME: key = toolkit::kVkHome; break;
    case WXK_END: key = toolkit::kVkEnd; break;
    case WXK_LEFT: key = toolkit::kVkLeft; break;
    case WXK_RIGHT: key = toolkit::kVkRight; break;
    case WXK_UP: key = toolkit::kVkUp; break;
    case WXK_DOWN: key = toolkit::kVkDown; break;
    case WXK_INSERT: key = toolkit::kVkInsert; break;
    case WXK_DELETE: key = toolkit::kVkDelete; break;
    default:
      // Skipped keys go on to become character events for OnChar. The mapped keys stop here,
      // otherwise the native field would move its caret or delete text a second time.
      event.Skip();
      return;
  }
  SyncSelectionToModel();
  m_model.OnKeyDown(key, event.ShiftDown(), event.ControlDown());
  Sync();
}

void CWxMaskEdit::OnChar(wxKeyEvent& event) {
  int code = event.GetUnicodeKey();
  // Keys without a character fall back to their key code; function keys and the like lie above
  // 0x7E and are skipped below.
  if (code == WXK_NONE) code = event.GetKeyCode();
  if (event.ControlDown() || code == WXK_TAB || code > 0x7E || code == WXK_NONE) {
    event.Skip();
    return;
  }
  SyncSelectionToModel();
  // The cast loses nothing, because codes above 0x7E have already left.
  m_model.OnChar(char(code));
  Sync();
}

void CWxMaskEdit::OnLeftUp(wxMouseEvent& event) {
  event.Skip();
  long from = 0, to = 0;
  GetSelection(&from, &to);
  // Only a plain click, which leaves a bare caret, lets the model move the position; a selection
  // made by dragging stays as it is.
  if (from == to) {
    m_model.OnLButtonDown(int(from));
    SetSelection(m_model.SelStart(), m_model.SelEnd());
  }
}

void CWxMaskEdit::OnFocus(wxFocusEvent& event) {
  event.Skip();
  // Deferred until the native focus handling is over, since that may set its own selection and
  // would override the model's.
  CallAfter([this] {
    SyncSelectionToModel();
    m_model.OnSetFocus();
    SetSelection(m_model.SelStart(), m_model.SelEnd());
  });
}

CWxCalendar::CWxCalendar(wxWindow* parent, wxWindowID id, toolkit::COXCalendarPopup& model)
    : wxCalendarCtrl(parent, id), m_model(model) {
  Bind(wxEVT_CALENDAR_PAGE_CHANGED, [this](wxCalendarEvent&) { RefreshDayStates(); });
  RefreshDayStates();
}

void CWxCalendar::RefreshDayStates() {
  wxDateTime shown = GetDate();
  // wxDateTime counts months from 0, so January becomes 1 for the model; one month is requested.
  std::vector<uint32_t> states = m_model.GetDayStates(int(shown.GetMonth()) + 1, shown.GetYear(), 1);
  uint32_t mask = states.empty() ? 0 : states[0];
  // Bit 0 stands for day 1: a mask of 5 marks days 1 and 3. Clear bits remove marks left from the
  // month shown before, and an empty answer clears them all.
  for (int day = 1; day <= 31; ++day) Mark(size_t(day), (mask >> (day - 1)) & 1);
}

}  // namespace toolkit_wx

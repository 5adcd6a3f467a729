// console/wx/wx_fields.cpp - the windows of the composite and model-drawn
// field kinds.
#include "console/wx/wx_fields.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <string>

#include "console/wx/wx_dialogs.h"
#include "core/server_log.h"
#include "toolkit/wx/wx_canvas.h"

namespace console_wx {

namespace {

wxString W(const std::string& text) { return wxString::FromUTF8(text); }
std::string U(const wxString& text) { return std::string(text.utf8_str()); }

// Runs a model call from an event handler: nothing escapes into wx.
template <typename F>
void Safe(F&& f) {
  try {
    f();
  } catch (...) {
    LogWrite(kLogError, "The console could not hand a control's event to its dialog");
  }
}

// The width of `chars` digits in the window's font, with the edit's frame.
int DigitsWidth(wxWindow& window, int chars) { return window.GetTextExtent("0").x * chars + 24; }

}  // namespace

// --------------------------------------------------------------- spin edit

CSpinEdit::CSpinEdit(wxWindow* parent, console::CDialogModel& model, const console::FieldDesc& desc)
    : wxPanel(parent), m_model(model), m_id(desc.id), m_time(desc.kind == console::FieldKind::kTime) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const int chars = m_time ? 5 : std::clamp(desc.maxChars > 0 ? desc.maxChars : 6, 3, 10);
  m_text = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(DigitsWidth(*this, chars), -1));
  if (m_time)
    m_text->SetMaxLength(5);
  else if (desc.maxChars > 0)
    m_text->SetMaxLength(static_cast<unsigned long>(desc.maxChars));
  m_arrows = new wxSpinButton(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
  // The arrows' own position is not used: each press steps the model, which
  // shows the text again.
  m_arrows->SetRange(-1000000, 1000000);
  m_arrows->SetValue(0);
  row->Add(m_text, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(m_arrows, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 2);
  SetSizer(row);
  m_text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    if (m_showing) return;
    Safe([&] { m_model.OnUserText(m_id, U(m_text->GetValue())); });
  });
  m_arrows->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent&) { Step(1); });
  m_arrows->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent&) { Step(-1); });
}

void CSpinEdit::Step(int direction) {
  int delta = direction;
  // A time's hours step while the caret stands in them ("hh:mm").
  if (m_time && m_text->GetInsertionPoint() < 3) delta *= 60;
  Safe([&] { m_model.OnUserSpin(m_id, delta); });
  CallAfter([this] { m_arrows->SetValue(0); });
}

void CSpinEdit::ShowModel(const console::FieldState& state) {
  m_showing = true;
  if (U(m_text->GetValue()) != state.text) m_text->ChangeValue(W(state.text));
  m_showing = false;
}

// -------------------------------------------------------------- IP address

CIpAddressEdit::CIpAddressEdit(wxWindow* parent, console::CDialogModel& model, int id)
    : wxPanel(parent), m_model(model), m_id(id) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  for (size_t i = 0; i < m_parts.size(); ++i) {
    if (i > 0) row->Add(new wxStaticText(this, wxID_ANY, "."), 0, wxLEFT | wxRIGHT | wxALIGN_BOTTOM, 2);
    wxTextCtrl* part = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(DigitsWidth(*this, 3), -1));
    part->SetMaxLength(3);
    m_parts[i] = part;
    row->Add(part, 0, wxALIGN_CENTER_VERTICAL);
    part->Bind(wxEVT_TEXT, [this, i](wxCommandEvent&) {
      if (!m_showing) Typed(i);
    });
    // Digits only; a dot moves on to the next field.
    part->Bind(wxEVT_CHAR, [this, i](wxKeyEvent& event) {
      const int key = event.GetKeyCode();
      if (key == '.' || key == ' ') {
        if (i + 1 < m_parts.size()) {
          m_parts[i + 1]->SetFocus();
          m_parts[i + 1]->SelectAll();
        }
        return;
      }
      if (key >= 32 && key < 127 && (key < '0' || key > '9')) return;
      event.Skip();
    });
  }
  SetSizer(row);
}

void CIpAddressEdit::Typed(size_t part) {
  std::string text;
  for (size_t i = 0; i < m_parts.size(); ++i) text += (i > 0 ? "." : "") + U(m_parts[i]->GetValue());
  const bool full = m_parts[part]->GetValue().length() >= 3 && m_parts[part]->GetInsertionPoint() >= 3;
  Safe([&] { m_model.OnUserText(m_id, text); });
  if (full && part + 1 < m_parts.size()) {
    m_parts[part + 1]->SetFocus();
    m_parts[part + 1]->SelectAll();
  }
}

void CIpAddressEdit::ShowModel(const console::FieldState& state) {
  m_showing = true;
  std::array<std::string, 4> parts;
  size_t begin = 0;
  for (size_t i = 0; i < parts.size() && begin <= state.text.size(); ++i) {
    const size_t end = state.text.find('.', begin);
    parts[i] = state.text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i)
    if (U(m_parts[i]->GetValue()) != parts[i]) m_parts[i]->ChangeValue(W(parts[i]));
  m_showing = false;
}

// ------------------------------------------------------------------ slider

CSliderField::CSliderField(wxWindow* parent, console::CDialogModel& model, int id)
    : wxSlider(parent, wxID_ANY, 0, 0, 100, wxDefaultPosition, wxSize(240, -1), wxSL_HORIZONTAL),
      m_model(model),
      m_id(id) {
  Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { Safe([&] { m_model.OnUserPosition(m_id, GetValue()); }); });
}

void CSliderField::ShowModel(const console::FieldState& state) {
  bool marks = state.tickFrequency != m_ticks;
  if (GetMin() != state.low || GetMax() != state.high) {
    SetRange(state.low, state.high);
    marks = true;
  }
  if (state.pageSize > 0 && GetPageSize() != state.pageSize) SetPageSize(state.pageSize);
  // The tick marks over the range (a frequency of 0 would never end: the
  // marks are cleared instead).
  if (marks) {
    m_ticks = state.tickFrequency;
    if (m_ticks > 0)
      SetTickFreq(m_ticks);
    else
      ClearTicks();
  }
  if (GetValue() != state.number) SetValue(state.number);
}

// -------------------------------------------------------------------- date

CDateField::CDateField(wxWindow* parent, console::CDialogModel& model, int id)
    : wxDatePickerCtrl(parent, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                       wxDP_DROPDOWN | wxDP_SHOWCENTURY),
      m_model(model),
      m_id(id) {
  Bind(wxEVT_DATE_CHANGED, [this](wxDateEvent& event) {
    if (m_showing || !event.GetDate().IsValid()) return;
    Safe([&] { m_model.OnUserText(m_id, U(event.GetDate().FormatISODate())); });
  });
}

void CDateField::ShowModel(const console::FieldState& state) {
  wxDateTime date;
  if (!date.ParseISODate(W(state.text))) date = wxDateTime::Today();
  if (!GetValue().IsValid() || !GetValue().IsSameDate(date)) {
    m_showing = true;
    SetValue(date);
    m_showing = false;
  }
}

// --------------------------------------------------------------- icon list

CIconListWindow::CIconListWindow(wxWindow* parent, console::CDialogModel& model, int id, console::CIconListBox& list)
    : wxVListBox(parent, wxID_ANY, wxDefaultPosition, wxSize(300, 120), wxBORDER_SUNKEN),
      m_model(model),
      m_id(id),
      m_list(list) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
    if (m_showing) return;
    const int chosen = GetSelection();
    Safe([&] { m_model.OnUserSelections(m_id, chosen >= 0 ? std::vector<int>{chosen} : std::vector<int>{}); });
  });
}

void CIconListWindow::ShowModel(const console::FieldState& state) {
  m_showing = true;
  SetItemCount(static_cast<size_t>(std::max(0, m_list.GetCount())));
  const int chosen = state.selections.empty() ? state.selection : state.selections.front();
  SetSelection(chosen >= 0 && chosen < m_list.GetCount() ? chosen : wxNOT_FOUND);
  RefreshAll();
  m_showing = false;
  // Trace lines of the lines shown, each with its picture ("icon line
  // picture=<n> <text>").
  for (int i = 0; i < m_list.GetCount(); ++i) {
    const console::CIconListBox::Pieces pieces = m_list.ItemPieces(i);
    ConsoleTrace("icon line picture=" + std::to_string(pieces.image) + " " + pieces.text);
  }
}

void CIconListWindow::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
  try {
    toolkit_wx::CWxCanvas canvas(dc);
    m_list.DrawItem(canvas, static_cast<int>(n), toolkit::Rect{rect.x, rect.y, rect.GetRight() + 1, rect.GetBottom() + 1},
                    IsSelected(n));
  } catch (...) {
    LogWrite(kLogError, "The console could not draw a line of a list");
  }
}

wxCoord CIconListWindow::OnMeasureItem(size_t) const { return m_list.LineHeight(); }

// The model paints the whole line, its selection included.
void CIconListWindow::OnDrawBackground(wxDC&, const wxRect&, size_t) const {}

}  // namespace console_wx

// console/wx/wx_fields.cpp - the windows of the composite and model-drawn
// field kinds.
#include "console/wx/wx_fields.h"

#include <wx/calctrl.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "console/wx/wx_dialogs.h"
#include "core/server_log.h"
#include "platform/string_resources.h"
#include "toolkit/wx/wx_canvas.h"

namespace console_wx {

namespace {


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

// Lays out the panel's edit with its arrow or arrows beside it; what the
// user types goes to the model's field, unless the window is showing the
// model's own text (`showing`).
void EditRow(wxPanel& panel, wxTextCtrl& text, wxWindow& side, console::CDialogModel& model, int id,
             const bool& showing) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(&text, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(&side, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 2);
  panel.SetSizer(row);
  text.Bind(wxEVT_TEXT, [&model, id, &text, &showing](wxCommandEvent&) {
    if (showing) return;
    Safe([&] { model.OnUserText(id, U(text.GetValue())); });
  });
}

}  // namespace

// ------------------------------------------------------------ decimal edit

CDecimalEdit::CDecimalEdit(wxWindow* parent, console::CDialogModel& model, const console::FieldDesc& desc)
    : toolkit_wx::CWxMaskEdit(
          parent, wxID_ANY, numeric,
          wxSize(DigitsWidth(*parent, std::clamp(desc.maxChars > 0 ? desc.maxChars : 12, 6, 16)), -1)),
      m_model(model),
      m_id(desc.id),
      m_label(platform::LoadStringResource(desc.labelId)) {
  // The edit tells of every change it made to its text; one the user made
  // goes to the model, and the trace says what the model now holds
  // ("typed <label>=<text>"), so a driver knows the typing has landed.
  numeric.SetNotifyListener([this](int code) {
    if (code != toolkit::kEnChange || m_showing) return;
    const std::string text = console::DecimalText(numeric.GetValue());
    Safe([&] { m_model.OnUserText(m_id, text); });
    const console::Field* field = m_model.FindField(m_id);
    ConsoleTrace("typed " + m_label + "=" + (field != nullptr ? field->state.text : text));
  });
}

void CDecimalEdit::ShowModel(const console::FieldState& state) {
  // Decision: a text that is not a number (none the pages write) shows 0.
  char* end = nullptr;
  double value = std::strtod(state.text.c_str(), &end);
  if (end == state.text.c_str() || !std::isfinite(value)) value = 0;
  if (console::DecimalText(numeric.GetValue()) == console::DecimalText(value) &&
      !numeric.GetWindowText().empty())
    return;
  m_showing = true;
  numeric.SetValue(value);
  Sync();
  m_showing = false;
}

// --------------------------------------------------------------- spin edit

CSpinEdit::CSpinEdit(wxWindow* parent, console::CDialogModel& model, const console::FieldDesc& desc)
    : wxPanel(parent), m_model(model), m_id(desc.id), m_time(desc.kind == console::FieldKind::kTime) {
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
  EditRow(*this, *m_text, *m_arrows, m_model, m_id, m_showing);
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

// The drop-down window of a date field, which tells when it closed.
class CCalendarPopup : public wxPopupTransientWindow {
 public:
  CCalendarPopup(wxWindow* parent, std::function<void()> closed)
      : wxPopupTransientWindow(parent, wxBORDER_SIMPLE), m_closed(std::move(closed)) {}
  // Closes it as a click outside would.
  void DismissNow() { DismissAndNotify(); }

 private:
  void OnDismiss() override {
    if (m_closed) m_closed();
  }
  std::function<void()> m_closed;
};

CDateField::CDateField(wxWindow* parent, console::CDialogModel& model, int id)
    : wxPanel(parent), m_model(model), m_id(id) {
  m_text = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(DigitsWidth(*this, 10), -1));
  m_text->SetMaxLength(10);
  m_arrow = new wxButton(this, wxID_ANY, wxString::FromUTF8("\u25BE"), wxDefaultPosition, wxDefaultSize,
                         wxBU_EXACTFIT);
  EditRow(*this, *m_text, *m_arrow, m_model, m_id, m_showing);
  m_arrow->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DropDown(); });
}

CDateField::~CDateField() {
  if (m_popup != nullptr) m_popup->Destroy();
}

void CDateField::DropDown() {
  if (m_popup != nullptr) return;
  m_picker.OnDropDown(true);
  // Closed by any means (a click outside too): the calendar goes away once
  // the event that closed it is over.
  m_popup = new CCalendarPopup(this, [this] { CallAfter([this] { CloseUp(); }); });
  auto* calendar = new toolkit_wx::CWxCalendar(m_popup, wxID_ANY, m_picker.Calendar());
  wxDateTime date;
  if (date.ParseISODate(m_text->GetValue()) && date.IsValid()) {
    calendar->SetDate(date);
    calendar->RefreshDayStates();
  }
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(calendar, 0, wxALL, 2);
  m_popup->SetSizerAndFit(column);
  calendar->Bind(wxEVT_CALENDAR_SEL_CHANGED, [this, calendar](wxCalendarEvent&) { Picked(calendar->GetDate()); });
  calendar->Bind(wxEVT_CALENDAR_DOUBLECLICKED, [this, calendar](wxCalendarEvent&) {
    Picked(calendar->GetDate());
    if (m_popup != nullptr) m_popup->DismissNow();
  });
  calendar->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_RETURN && event.GetKeyCode() != WXK_ESCAPE) {
      event.Skip();
      return;
    }
    if (m_popup != nullptr) m_popup->DismissNow();
  });
  // Under the field, moved up or left where the screen ends.
  const wxRect screen = wxDisplay(this).GetClientArea();
  const wxSize size = m_popup->GetSize();
  wxPoint at = m_text->ClientToScreen(wxPoint(0, m_text->GetSize().y));
  if (at.y + size.y > screen.GetBottom()) at.y = m_text->ClientToScreen(wxPoint(0, 0)).y - size.y;
  at.x = std::max(screen.x, std::min(at.x, screen.GetRight() - size.x));
  m_popup->Position(at, wxSize(0, 0));
  m_popup->Popup(calendar);
  const wxRect shown = calendar->GetScreenRect();
  ConsoleTrace("calendar shown=" + std::to_string(shown.x) + "," + std::to_string(shown.y) + "," +
               std::to_string(shown.width) + "," + std::to_string(shown.height) + " month=" +
               U(calendar->GetDate().Format("%Y-%m")));
}

void CDateField::Picked(const wxDateTime& date) {
  if (!date.IsValid()) return;
  toolkit::SystemTime chosen;
  chosen.year = date.GetYear();
  chosen.month = int(date.GetMonth()) + 1;
  chosen.day = date.GetDay();
  chosen = toolkit::COXCalendarPopup::CleanSelection(chosen);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", chosen.year, chosen.month, chosen.day);
  m_showing = true;
  m_text->ChangeValue(text);
  m_showing = false;
  ConsoleTrace(std::string("date picked=") + text);
  Safe([&] { m_model.OnUserText(m_id, text); });
}

void CDateField::CloseUp() {
  if (m_popup == nullptr) return;
  m_picker.Calendar().Detach();
  m_popup->Destroy();
  m_popup = nullptr;
  ConsoleTrace("calendar closed");
}

void CDateField::ShowModel(const console::FieldState& state) {
  // The day the model holds; none (a day never set) shows empty, so what
  // is drawn is what is stored. The calendar then opens on this month.
  const std::string& text = state.text;
  if (U(m_text->GetValue()) == text) return;
  m_showing = true;
  m_text->ChangeValue(W(text));
  m_showing = false;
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

// console/wx/wx_fields.h - the windows of the field kinds made of more than
// one widget or drawn by their model: a number edit with up-down arrows, a
// number with decimals in the toolkit's numeric edit, a time of day with
// arrows, an IPv4 address in four number fields, a slider,
// the toolkit's date picker and the icon list drawn by its CIconListBox.
// Contract: user-interface thread only. Each window hands its events to the
// model (OnUserText, OnUserSpin, OnUserPosition, OnUserSelections) and shows
// the field's state again in ShowModel; the model outlives the window.
#pragma once
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/vlbox.h>

#include <array>

#include "console/dialog_model.h"
#include "console/icon_list.h"
#include "toolkit/ox_date_picker.h"
#include "toolkit/ox_numeric_edit.h"
#include "toolkit/wx/wx_controls.h"

namespace console_wx {

// A field's window that shows the model's state itself.
class CFieldWindow {
 public:
  virtual ~CFieldWindow() = default;
  virtual void ShowModel(const console::FieldState& state) = 0;
  // The edit a click should go into (the trace's "field" point).
  virtual wxWindow* ClickTarget() = 0;
  // The arrow that drops down a list or calendar, if any (the trace's
  // "arrow" point).
  virtual wxWindow* DropDownTarget() { return nullptr; }
};

// kSpin and kTime: an edit with up-down arrows beside it. A spin's arrows
// step the number by one within its range; a time's step the minutes, or
// the hours while the caret stands in them.
class CSpinEdit : public wxPanel, public CFieldWindow {
 public:
  CSpinEdit(wxWindow* parent, console::CDialogModel& model, const console::FieldDesc& desc);
  void ShowModel(const console::FieldState& state) override;
  wxWindow* ClickTarget() override { return m_text; }

 private:
  void Step(int direction);
  console::CDialogModel& m_model;
  int m_id;
  bool m_time;
  wxTextCtrl* m_text;
  wxSpinButton* m_arrows;
  bool m_showing = false;
};

// The numeric edit of a kDecimal field, made before the window over it.
struct CNumericEditModel {
  toolkit::COXNumericEdit numeric;
};

// kDecimal: the toolkit's numeric edit, with the user's decimal separator,
// digit grouping and decimals; each change the user makes goes to the model
// as DecimalText.
class CDecimalEdit : private CNumericEditModel, public toolkit_wx::CWxMaskEdit, public CFieldWindow {
 public:
  CDecimalEdit(wxWindow* parent, console::CDialogModel& model, const console::FieldDesc& desc);
  void ShowModel(const console::FieldState& state) override;
  wxWindow* ClickTarget() override { return this; }

 private:
  console::CDialogModel& m_model;
  int m_id;
  std::string m_label;  // for the trace of what was typed
  bool m_showing = false;
};

// kIpAddress: four number fields with dots between them; a dot or a third
// digit typed moves on to the next field.
class CIpAddressEdit : public wxPanel, public CFieldWindow {
 public:
  CIpAddressEdit(wxWindow* parent, console::CDialogModel& model, int id);
  void ShowModel(const console::FieldState& state) override;
  wxWindow* ClickTarget() override { return m_parts[0]; }

 private:
  void Typed(size_t part);
  console::CDialogModel& m_model;
  int m_id;
  std::array<wxTextCtrl*, 4> m_parts{};
  bool m_showing = false;
};

// kSlider: a horizontal track bar with its range, page step and ticks.
class CSliderField : public wxSlider, public CFieldWindow {
 public:
  CSliderField(wxWindow* parent, console::CDialogModel& model, int id);
  void ShowModel(const console::FieldState& state) override;
  wxWindow* ClickTarget() override { return this; }

 private:
  console::CDialogModel& m_model;
  int m_id;
  int m_ticks = 0;
};

class CCalendarPopup;

// kDate: the toolkit's date picker (COXDatePickerCtrl): the date as
// "yyyy-mm-dd" in an edit and an arrow that drops down its month calendar
// (COXCalendarPopup, attached while it is down). The day chosen in the
// calendar, its time cleaned, goes into the field at once; a double click,
// Return, Escape or a click outside closes the calendar.
class CDateField : public wxPanel, public CFieldWindow {
 public:
  CDateField(wxWindow* parent, console::CDialogModel& model, int id);
  ~CDateField() override;
  void ShowModel(const console::FieldState& state) override;
  wxWindow* ClickTarget() override { return m_text; }
  wxWindow* DropDownTarget() override { return m_arrow; }

 private:
  void DropDown();
  void Picked(const wxDateTime& date);
  void CloseUp();
  console::CDialogModel& m_model;
  int m_id;
  toolkit::COXDatePickerCtrl m_picker;
  wxTextCtrl* m_text;
  wxButton* m_arrow;
  CCalendarPopup* m_popup = nullptr;
  bool m_showing = false;
};

// kIconList: the lines of the model's CIconListBox, each drawn by the list.
class CIconListWindow : public wxVListBox, public CFieldWindow {
 public:
  CIconListWindow(wxWindow* parent, console::CDialogModel& model, int id, console::CIconListBox& list);
  void ShowModel(const console::FieldState& state) override;
  wxWindow* ClickTarget() override { return this; }

 private:
  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
  wxCoord OnMeasureItem(size_t n) const override;
  void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override;
  console::CDialogModel& m_model;
  int m_id;
  console::CIconListBox& m_list;
  bool m_showing = false;
};

}  // namespace console_wx

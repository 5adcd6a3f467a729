// toolkit/wx/wx_controls.h - thin wxWidgets windows over the control
// models: static texts, meters, hyperlinks, link statics, mask and numeric
// edits, the date picker with its calendar.
// Contract: user-interface thread only. Each window owns its model, hands
// every event to it and shows what the model holds afterwards; nothing of
// the controls' behaviour lives here.
#pragma once
#include <wx/calctrl.h>
#include <wx/datectrl.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include "toolkit/ox_date_picker.h"
#include "toolkit/ox_edit.h"
#include "toolkit/ox_link_static.h"
#include "toolkit/ox_numeric_edit.h"
#include "toolkit/ox_static.h"

namespace toolkit_wx {

// A ChvOXStatic (or meter, or hyperlink) painted by its model.
class CWxStatic : public wxWindow {
 public:
  CWxStatic(wxWindow* parent, wxWindowID id, toolkit::ChvOXStatic& model, const wxSize& size);
  toolkit::ChvOXStatic& Model() { return m_model; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnClick(wxMouseEvent& event);
  toolkit::ChvOXStatic& m_model;
};

// A COXLinkStatic: hover colour and underline, opened on a click.
class CWxLinkStatic : public wxWindow {
 public:
  CWxLinkStatic(wxWindow* parent, wxWindowID id, const std::string& text, const std::string& target);
  toolkit::COXLinkStatic& Model() { return m_model; }

 private:
  void OnPaint(wxPaintEvent& event);
  toolkit::COXLinkStatic m_model;
};

// A mask or numeric edit: the native text field shows the model's text and
// selection; keys, characters, clicks and clipboard commands go to the
// model.
class CWxMaskEdit : public wxTextCtrl {
 public:
  CWxMaskEdit(wxWindow* parent, wxWindowID id, toolkit::COXEdit& model, const wxSize& size = wxDefaultSize);
  toolkit::COXEdit& Model() { return m_model; }
  // Shows the model's text, selection and colours.
  void Sync();

 protected:
  // Disabled, the edit takes the desktop's look of a disabled field (the
  // model's colours would be drawn over it); enabled, the model's again.
  void DoEnable(bool enable) override;

 private:
  void ShowColours(bool enabled);
  void OnKeyDown(wxKeyEvent& event);
  void OnChar(wxKeyEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnFocus(wxFocusEvent& event);
  void SyncSelectionToModel();
  toolkit::COXEdit& m_model;
};

// The date picker and a month calendar whose bold days come from the
// calendar model's day-state request.
class CWxCalendar : public wxCalendarCtrl {
 public:
  CWxCalendar(wxWindow* parent, wxWindowID id, toolkit::COXCalendarPopup& model);
  void RefreshDayStates();

 private:
  toolkit::COXCalendarPopup& m_model;
};

}  // namespace toolkit_wx

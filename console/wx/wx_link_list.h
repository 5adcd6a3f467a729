// console/wx/wx_link_list.h - the window of a kLinkList field: the lines
// of a CHyperLinkListBox drawn by the model onto the toolkit's canvas, its
// links clicked through the model, its lines chosen by a click when the
// field allows several (the rule wizard's choice lists).
// Contract: user-interface thread only; the model and the list outlive the
// window.
#pragma once
#include <wx/scrolwin.h>

#include "console/dialog_model.h"
#include "console/hyperlink_list.h"

namespace console_wx {

class CLinkListWindow : public wxScrolledWindow {
 public:
  CLinkListWindow(wxWindow* parent, console::CDialogModel& model, int id, console::CHyperLinkListBox& list,
                  bool multiSelect);
  // Shows the list and the field's selections again (traced again when
  // tracing is on).
  void ShowModel();
  // Trace lines with the screen position of every line of a list of
  // choices ("choice <text>=x,y") or of every link ("link <text>=x,y").
  void TraceLines();

 private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  int LineAt(const wxPoint& logical) const;
  console::CDialogModel& m_model;
  int m_id;
  console::CHyperLinkListBox& m_list;
  bool m_multiSelect;
};

}  // namespace console_wx

// toolkit/wx/wx_toolbar.h - a cool toolbar model shown as a window: the
// model lays the buttons out and chooses the colours; this window draws
// them, tracks the hot button and forwards clicks (the command of the
// button) and, in customise mode, the selection and the context menu.
#pragma once
#include <wx/window.h>

#include <functional>
#include <string>

#include "toolkit/ox_cool_toolbar.h"

namespace toolkit_wx {

class CWxCoolToolBar : public wxWindow {
 public:
  CWxCoolToolBar(wxWindow* parent, wxWindowID id, toolkit::COXCoolToolBar& model);
  toolkit::COXCoolToolBar& Model() { return m_model; }
  // Lays the bar out for the current width again.
  void Relayout();
  // A clicked button's command.
  void SetCommandListener(std::function<void(uint32_t)> listener) { m_onCommand = std::move(listener); }
  // The command of the button the pointer comes to rest on (0 when it
  // leaves the buttons), for the status bar's prompt; told again when the
  // pointer enters the bar onto a button.
  void SetHoverListener(std::function<void(uint32_t)> listener) { m_onHover = std::move(listener); }
  // The command of the hot button while the pointer is still on it (0
  // otherwise): what the status bar says when a menu closes over the bar.
  uint32_t HotCommand() const;
  // The tool tip of a command ("" for none); the default is the second line
  // of the command's string (toolkit/command_texts.h).
  void SetTipLookup(std::function<std::string(uint32_t)> lookup) { m_tipOf = std::move(lookup); }
  // The screen centre of the button of a command (for tests); false when
  // the bar shows none.
  bool ButtonCentre(uint32_t command, wxPoint& centre) const;
  // A toolbar, like a native one, never takes the keyboard focus.
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnRightUp(wxMouseEvent& event);
  // The button under a point: its index, or the one's complement of the
  // separator there, or -1 past every button (the control's hit test).
  int HitTest(const wxPoint& point) const;

  toolkit::COXCoolToolBar& m_model;
  void SetHot(int hot);
  int m_hot = -1;
  std::function<void(uint32_t)> m_onCommand;
  std::function<void(uint32_t)> m_onHover;
  std::function<std::string(uint32_t)> m_tipOf;
};

}  // namespace toolkit_wx

// toolkit/wx/wx_menus.h - the bitmap menu manager's menus as native
// wxWidgets menus, and a panel that draws one converted popup with the
// toolkit's own owner-drawn look.
// Contract: user-interface thread only. The bridge owns the wxMenuBar it
// builds; each popup is filled anew from the manager's shown list when it
// opens, so hidden items stay out and the expansion item (command 65366)
// is an ordinary menu command. wxWidgets draws native menus itself, so the
// owner-drawn look appears in the preview panel.
#pragma once
#include <wx/frame.h>
#include <wx/menu.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "toolkit/ox_bitmap_menu_manager.h"

namespace toolkit_wx {

class CWxMenuBridge : public toolkit::CMenuFrame {
 public:
  // Builds the frame's menu bar from the model and attaches the manager.
  CWxMenuBridge(wxFrame* frame, toolkit::CMenuModel& bar, toolkit::COXBitmapMenuManager& manager);
  ~CWxMenuBridge() override;
  toolkit::CMenuModel* MenuBar() override { return &m_bar; }
  void PostFrameMessage(uint32_t message) override;
  // Commands chosen (other than the expansion item) and frame messages.
  void SetCommandListener(std::function<void(uint32_t)> listener) { m_onCommand = std::move(listener); }
  void SetMessageListener(std::function<void(uint32_t)> listener) { m_onMessage = std::move(listener); }
  // A popup opened, with what it shows.
  void SetOpenListener(std::function<void(const toolkit::COXBitmapMenu&)> listener) {
    m_onOpen = std::move(listener);
  }

 private:
  // Fills a native menu from the manager's shown list; a menu that already
  // shows that list is left alone (rebuilding a menu while it opens upsets
  // its size).
  void Fill(wxMenu* menu, toolkit::CMenuModel& model);
  // Brings every closed popup up to date for its next opening.
  void RefreshAll();
  void OnMenuOpen(wxMenuEvent& event);
  void OnMenuClose(wxMenuEvent& event);
  void OnMenu(wxCommandEvent& event);
  // Native menu ids stay below 0x7FFF: each command gets one of its own.
  int WxId(uint32_t command);

  wxFrame* m_frame;
  toolkit::CMenuModel& m_bar;
  toolkit::COXBitmapMenuManager& m_manager;
  std::map<wxMenu*, toolkit::CMenuModel*> m_menus;
  std::map<wxMenu*, std::vector<std::string>> m_shown;  // what each native menu shows
  std::vector<wxMenu*> m_topMenus;
  std::map<uint32_t, int> m_wxIds;
  std::map<int, uint32_t> m_commands;
  std::function<void(uint32_t)> m_onCommand;
  std::function<void(uint32_t)> m_onMessage;
  std::function<void(const toolkit::COXBitmapMenu&)> m_onOpen;
};

// Draws a converted popup as the owner-drawn menu draws it.
class CWxMenuPreview : public wxWindow {
 public:
  CWxMenuPreview(wxWindow* parent, toolkit::COXBitmapMenuManager& manager, toolkit::CMenuModel& menu);
  void SetSelected(int position) {
    m_selected = position;
    Refresh();
  }

 private:
  void OnPaint(wxPaintEvent& event);
  toolkit::COXBitmapMenuManager& m_manager;
  toolkit::CMenuModel& m_menu;
  int m_selected = -1;
};

}  // namespace toolkit_wx

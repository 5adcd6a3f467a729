// toolkit/wx/wx_menus.h - the bitmap menu manager's menus as native
// wxWidgets menus, and a panel that draws one converted popup with the
// toolkit's own owner-drawn look.
// Contract: user-interface thread only. The bridge owns the wxMenuBar it
// builds; each popup is filled from the manager's shown list when it
// opens, so hidden items stay out and the expansion item (command 65366)
// is an ordinary menu command, with the pictures of the manager's image
// entries (drawn by their lists' painters). wxWidgets draws native menus
// itself, so the owner-drawn look appears in the preview panel.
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
  // Builds the frame's menu bar from the model and attaches the manager to
  // the bridge (a frame without a model of its own).
  CWxMenuBridge(wxFrame* frame, toolkit::CMenuModel& bar, toolkit::COXBitmapMenuManager& manager);
  // A bridge for a frame model that owns the manager and is attached to it;
  // ShowMenuBar then gives the bar to show.
  CWxMenuBridge(wxFrame* frame, toolkit::COXBitmapMenuManager& manager);
  ~CWxMenuBridge() override;
  CWxMenuBridge(const CWxMenuBridge&) = delete;
  CWxMenuBridge& operator=(const CWxMenuBridge&) = delete;

  // Shows the model as the frame's menu bar, in place of the one shown.
  void ShowMenuBar(toolkit::CMenuModel& bar);
  toolkit::CMenuModel* MenuBar() override { return m_bar; }
  void PostFrameMessage(uint32_t message) override;
  // Commands chosen (other than the expansion item) and frame messages.
  void SetCommandListener(std::function<void(uint32_t)> listener) { m_onCommand = std::move(listener); }
  void SetMessageListener(std::function<void(uint32_t)> listener) { m_onMessage = std::move(listener); }
  // A popup opened, with what it shows.
  void SetOpenListener(std::function<void(const toolkit::COXBitmapMenu&)> listener) {
    m_onOpen = std::move(listener);
  }
  // A top menu of the bar (by its index) is about to open: its owner may
  // change the model first.
  void SetBeforeOpenListener(std::function<void(toolkit::CMenuModel&, int index)> listener) {
    m_beforeOpen = std::move(listener);
  }
  // The command of a highlighted item (0 when none), for the status bar.
  void SetHighlightListener(std::function<void(uint32_t)> listener) { m_onHighlight = std::move(listener); }
  // Brings every closed popup up to date (states and texts of the items)
  // for its next opening.
  void RefreshAll();

 private:
  // Fills a native menu from the manager's shown list. A menu that shows
  // the same items gets their states and texts in place (rebuilding a menu
  // while it opens upsets its size); another list builds it anew.
  void Fill(wxMenu* menu, toolkit::CMenuModel& model);
  void Forget(wxMenu* menu);
  void OnMenuOpen(wxMenuEvent& event);
  void OnMenuClose(wxMenuEvent& event);
  void OnMenuHighlight(wxMenuEvent& event);
  void OnMenu(wxCommandEvent& event);
  // The popups closed meanwhile leave the manager's stack; done after a
  // command chosen in them (which still counts as chosen in its popup), or
  // before another opens.
  void FlushClosed();
  // After the expansion item: the popup that held it opens again at its
  // place with all its items.
  void ShowExpanded(toolkit::CMenuModel& model, int topIndex);
  // Native menu ids stay below 0x7FFF: each command gets one of its own.
  int WxId(uint32_t command);

  wxFrame* m_frame;
  toolkit::CMenuModel* m_bar = nullptr;
  toolkit::COXBitmapMenuManager& m_manager;
  bool m_attached = false;
  std::map<wxMenu*, toolkit::CMenuModel*> m_menus;
  std::map<wxMenu*, std::vector<std::string>> m_shown;  // the items each native menu shows
  std::vector<wxMenu*> m_topMenus;
  std::vector<wxMenu*> m_closed;  // closed, not yet taken off the manager's stack
  toolkit::CMenuModel* m_lastTop = nullptr;  // the top menu opened last, with its index
  int m_lastTopIndex = -1;
  std::map<uint32_t, int> m_wxIds;
  std::map<int, uint32_t> m_commands;
  std::function<void(uint32_t)> m_onCommand;
  std::function<void(uint32_t)> m_onMessage;
  std::function<void(const toolkit::COXBitmapMenu&)> m_onOpen;
  std::function<void(toolkit::CMenuModel&, int)> m_beforeOpen;
  std::function<void(uint32_t)> m_onHighlight;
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

// toolkit/wx/wx_menus.cpp - native menus filled from the manager.
#include "toolkit/wx/wx_menus.h"

#include <wx/dcbuffer.h>

#include "toolkit/wx/wx_canvas.h"

namespace toolkit_wx {

CWxMenuBridge::CWxMenuBridge(wxFrame* frame, toolkit::CMenuModel& bar, toolkit::COXBitmapMenuManager& manager)
    : m_frame(frame), m_bar(bar), m_manager(manager) {
  auto* menuBar = new wxMenuBar();  // the frame owns it
  for (int i = 0; i < bar.GetItemCount(); ++i) {
    toolkit::CMenuModel* popup = bar.GetSubMenu(i);
    if (!popup) continue;
    auto* menu = new wxMenu();  // the menu bar owns it
    m_menus[menu] = popup;
    m_topMenus.push_back(menu);
    Fill(menu, *popup);
    m_manager.OnMenuPopupClosed(*popup);
    menuBar->Append(menu, wxString::FromUTF8(bar.Item(i).text));
  }
  frame->SetMenuBar(menuBar);
  manager.AttachFrameWnd(this);
  frame->Bind(wxEVT_MENU_OPEN, &CWxMenuBridge::OnMenuOpen, this);
  frame->Bind(wxEVT_MENU_CLOSE, &CWxMenuBridge::OnMenuClose, this);
  frame->Bind(wxEVT_MENU, &CWxMenuBridge::OnMenu, this);
}

CWxMenuBridge::~CWxMenuBridge() { m_manager.DetachFrameWnd(); }

void CWxMenuBridge::PostFrameMessage(uint32_t message) {
  if (m_onMessage) m_onMessage(message);
}

int CWxMenuBridge::WxId(uint32_t command) {
  auto it = m_wxIds.find(command);
  if (it != m_wxIds.end()) return it->second;
  int id = 1000 + int(m_wxIds.size());
  m_wxIds[command] = id;
  m_commands[id] = command;
  return id;
}

void CWxMenuBridge::Fill(wxMenu* menu, toolkit::CMenuModel& model) {
  toolkit::COXBitmapMenu* shown = m_manager.OnInitMenuPopup(model);
  if (!shown) return;
  std::vector<std::string> signature;
  for (const toolkit::ShownMenuItem& item : shown->Items())
    signature.push_back(std::to_string(item.id) + "/" + std::to_string(item.state) + "/" +
                        (item.record ? item.record->text : std::string()));
  auto known = m_shown.find(menu);
  if (known != m_shown.end() && known->second == signature) return;
  m_shown[menu] = signature;
  while (menu->GetMenuItemCount() > 0) {
    wxMenuItem* item = menu->FindItemByPosition(0);
    if (wxMenu* sub = item->GetSubMenu()) {
      m_menus.erase(sub);
      m_shown.erase(sub);
    }
    menu->Destroy(item);
  }
  for (const toolkit::ShownMenuItem& item : shown->Items()) {
    if (item.separator) {
      menu->AppendSeparator();
      continue;
    }
    std::string text = item.record ? item.record->text : "";
    if (item.id == toolkit::kExpansionCommand) {
      menu->Append(WxId(toolkit::kExpansionCommand), wxString::FromUTF8("\xC2\xBB"));
      continue;
    }
    if (item.submenu) {
      auto* sub = new wxMenu();  // the parent menu owns it
      m_menus[sub] = item.submenu;
      Fill(sub, *item.submenu);
      m_manager.OnMenuPopupClosed(*item.submenu);
      menu->AppendSubMenu(sub, wxString::FromUTF8(text));
      continue;
    }
    auto* entry = new wxMenuItem(menu, WxId(item.id), wxString::FromUTF8(text));
    if (item.record && item.record->image && !item.record->image->isDefault && item.record->image->list)
      entry->SetBitmap(ListImageBitmap(*item.record->image->list, item.record->image->index));
    menu->Append(entry);
    if (item.state & toolkit::kMfsGrayed) entry->Enable(false);
  }
}

void CWxMenuBridge::OnMenuOpen(wxMenuEvent& event) {
  event.Skip();
  auto it = m_menus.find(event.GetMenu());
  if (it == m_menus.end()) return;
  if (m_manager.PopupStack().empty()) m_manager.OnEnterMenuLoop();
  Fill(it->first, *it->second);
  if (m_onOpen)
    if (toolkit::COXBitmapMenu* shown = m_manager.FindConverted(it->second->Handle())) m_onOpen(*shown);
}

void CWxMenuBridge::OnMenuClose(wxMenuEvent& event) {
  event.Skip();
  auto it = m_menus.find(event.GetMenu());
  if (it == m_menus.end()) return;
  m_manager.OnMenuPopupClosed(*it->second);
  // Decision: a native menu bar cannot be reopened from code; after the
  // expansion item the popup shows all items when it is next opened, and
  // the loop ends with the next closing after that.
  if (m_manager.PopupStack().empty()) {
    if (!m_manager.IsShowAll()) m_manager.OnExitMenuLoop();
    // The native menus closed: bring them up to date for the next opening.
    m_frame->CallAfter([this] { RefreshAll(); });
  }
}

void CWxMenuBridge::RefreshAll() {
  if (!m_manager.PopupStack().empty()) return;
  for (wxMenu* menu : m_topMenus) {
    Fill(menu, *m_menus[menu]);
    m_manager.OnMenuPopupClosed(*m_menus[menu]);
  }
}

void CWxMenuBridge::OnMenu(wxCommandEvent& event) {
  auto it = m_commands.find(event.GetId());
  if (it == m_commands.end()) {
    event.Skip();
    return;
  }
  uint32_t id = it->second;
  m_manager.OnCommand(id);
  if (id == toolkit::kExpansionCommand) {
    m_frame->CallAfter([this] { RefreshAll(); });
    return;
  }
  if (m_manager.IsShowAll()) m_manager.OnExitMenuLoop();
  m_frame->CallAfter([this] { RefreshAll(); });
  if (m_onCommand) m_onCommand(id);
}

CWxMenuPreview::CWxMenuPreview(wxWindow* parent, toolkit::COXBitmapMenuManager& manager, toolkit::CMenuModel& menu)
    : wxWindow(parent, wxID_ANY), m_manager(manager), m_menu(menu) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CWxMenuPreview::OnPaint, this);
  SetMinSize(wxSize(200, 160));
}

void CWxMenuPreview::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  CWxCanvas canvas(dc);
  wxSize size = GetClientSize();
  canvas.FillRect(toolkit::Rect{0, 0, size.x, size.y}, toolkit::SysColor(toolkit::kColorBtnFace));
  m_manager.SetMeasureCanvas(&canvas);
  toolkit::COXBitmapMenu* shown = m_manager.OnInitMenuPopup(m_menu);
  m_manager.OnMenuPopupClosed(m_menu);
  m_manager.SetMeasureCanvas(nullptr);
  if (!shown) return;
  int y = 2;
  int width = 0;
  for (int i = 0; i < shown->GetItemCount(); ++i) width = std::max(width, shown->MeasureItem(i).cx);
  width = std::max(width, 120);
  canvas.FillRect(toolkit::Rect{0, 0, width + 4, size.y}, toolkit::SysColor(toolkit::kColorMenu));
  for (int i = 0; i < shown->GetItemCount(); ++i) {
    int height = shown->MeasureItem(i).cy;
    unsigned state = 0;
    uint32_t itemState = shown->Items()[size_t(i)].state;
    if (itemState & toolkit::kMfsChecked) state |= toolkit::kOdsChecked;
    if (itemState & toolkit::kMfsGrayed) state |= toolkit::kOdsDisabled;
    if (i == m_selected) state |= toolkit::kOdsSelected;
    shown->DrawItem(canvas, i, toolkit::Rect{2, y, 2 + width, y + height}, state);
    y += height;
  }
  canvas.DrawEdge(toolkit::Rect{0, 0, width + 4, y + 2}, toolkit::Edge::kRaised);
}

}  // namespace toolkit_wx

// toolkit/wx/wx_menus.cpp - native menus filled from the manager.
#include "toolkit/wx/wx_menus.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include <algorithm>

#include "platform/dynamic_library.h"
#include "toolkit/wx/wx_canvas.h"

namespace toolkit_wx {

namespace {

// Decision: the bitmap menus show their pictures. The GTK desktop hides the
// pictures of menu items unless its setting "gtk-menu-images" is on; the
// setting is turned on for this program through the desktop's libraries
// (already loaded with wxWidgets), found at run time. Where they are not
// there (another desktop), menus show what that desktop shows.
void ShowMenuPictures() {
  static bool done = false;
  if (done) return;
  done = true;
  static platform::DynamicLibrary gtk, gobject;
  if (!gtk.Load("libgtk-3.so.0") || !gobject.Load("libgobject-2.0.so.0")) return;
  auto settings = gtk.Function<void* (*)()>("gtk_settings_get_default");
  auto set = gobject.Function<void (*)(void*, const char*, ...)>("g_object_set");
  if (settings == nullptr || set == nullptr) return;
  if (void* defaults = settings()) set(defaults, "gtk-menu-images", 1, nullptr);
}

// What decides a native menu's items: a change here builds it anew; states
// and texts are brought up to date in place.
std::vector<std::string> StructureOf(const toolkit::COXBitmapMenu& shown) {
  std::vector<std::string> signature;
  for (const toolkit::ShownMenuItem& item : shown.Items()) {
    const bool hasImage = item.record && item.record->image && !item.record->image->isDefault && item.record->image->list;
    signature.push_back(std::to_string(item.id) + (item.separator ? "/s" : "") +
                        (item.submenu ? "/m" + std::to_string(item.submenu->Handle()) : "") +
                        ((item.state & toolkit::kMfsChecked) ? "/c" : "") + (hasImage ? "/i" : ""));
  }
  return signature;
}

std::string TextOf(const toolkit::ShownMenuItem& item) { return item.record ? item.record->text : std::string(); }

}  // namespace

CWxMenuBridge::CWxMenuBridge(wxFrame* frame, toolkit::CMenuModel& bar, toolkit::COXBitmapMenuManager& manager)
    : CWxMenuBridge(frame, manager) {
  m_attached = manager.AttachFrameWnd(this) != 0;
  ShowMenuBar(bar);
}

CWxMenuBridge::CWxMenuBridge(wxFrame* frame, toolkit::COXBitmapMenuManager& manager)
    : m_frame(frame), m_manager(manager) {
  ShowMenuPictures();
  frame->Bind(wxEVT_MENU_OPEN, &CWxMenuBridge::OnMenuOpen, this);
  frame->Bind(wxEVT_MENU_CLOSE, &CWxMenuBridge::OnMenuClose, this);
  frame->Bind(wxEVT_MENU_HIGHLIGHT, &CWxMenuBridge::OnMenuHighlight, this);
  frame->Bind(wxEVT_MENU, &CWxMenuBridge::OnMenu, this);
}

CWxMenuBridge::~CWxMenuBridge() {
  m_frame->Unbind(wxEVT_MENU_OPEN, &CWxMenuBridge::OnMenuOpen, this);
  m_frame->Unbind(wxEVT_MENU_CLOSE, &CWxMenuBridge::OnMenuClose, this);
  m_frame->Unbind(wxEVT_MENU_HIGHLIGHT, &CWxMenuBridge::OnMenuHighlight, this);
  m_frame->Unbind(wxEVT_MENU, &CWxMenuBridge::OnMenu, this);
  if (m_attached) m_manager.DetachFrameWnd();
}

void CWxMenuBridge::ShowMenuBar(toolkit::CMenuModel& bar) {
  FlushClosed();
  m_bar = &bar;
  m_lastTop = nullptr;
  m_lastTopIndex = -1;
  auto* menuBar = new wxMenuBar();  // the frame owns it
  std::vector<wxMenu*> old = m_topMenus;
  m_topMenus.clear();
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
  wxMenuBar* previous = m_frame->GetMenuBar();
  m_frame->SetMenuBar(menuBar);
  for (wxMenu* menu : old) Forget(menu);
  delete previous;
}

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

void CWxMenuBridge::Forget(wxMenu* menu) {
  if (menu == nullptr) return;
  for (wxMenuItem* item : menu->GetMenuItems())
    if (item->IsSubMenu()) Forget(item->GetSubMenu());
  m_menus.erase(menu);
  m_shown.erase(menu);
  m_closed.erase(std::remove(m_closed.begin(), m_closed.end(), menu), m_closed.end());
}

void CWxMenuBridge::Fill(wxMenu* menu, toolkit::CMenuModel& model) {
  toolkit::COXBitmapMenu* shown = m_manager.OnInitMenuPopup(model);
  if (!shown) return;
  std::vector<std::string> structure = StructureOf(*shown);
  auto known = m_shown.find(menu);
  if (known != m_shown.end() && known->second == structure &&
      menu->GetMenuItemCount() == shown->Items().size()) {
    // The same items: their states and texts only.
    size_t position = 0;
    for (const toolkit::ShownMenuItem& item : shown->Items()) {
      wxMenuItem* entry = menu->FindItemByPosition(position++);
      if (item.separator || entry == nullptr) continue;
      const wxString text = wxString::FromUTF8(item.id == toolkit::kExpansionCommand ? "\xC2\xBB" : TextOf(item));
      if (entry->GetItemLabel() != text) entry->SetItemLabel(text);
      if (item.submenu) continue;
      const bool enabled = (item.state & toolkit::kMfsGrayed) == 0;
      if (entry->IsEnabled() != enabled) entry->Enable(enabled);
    }
    return;
  }
  m_shown[menu] = structure;
  while (menu->GetMenuItemCount() > 0) {
    wxMenuItem* item = menu->FindItemByPosition(0);
    if (wxMenu* sub = item->GetSubMenu()) Forget(sub);
    menu->Destroy(item);
  }
  for (const toolkit::ShownMenuItem& item : shown->Items()) {
    if (item.separator) {
      menu->AppendSeparator();
      continue;
    }
    std::string text = TextOf(item);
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
    const bool checked = (item.state & toolkit::kMfsChecked) != 0;
    auto* entry = new wxMenuItem(menu, WxId(item.id), wxString::FromUTF8(text), wxEmptyString,
                                 checked ? wxITEM_CHECK : wxITEM_NORMAL);
    if (!checked && item.record && item.record->image && !item.record->image->isDefault && item.record->image->list)
      entry->SetBitmap(ListImageBitmap(*item.record->image->list, item.record->image->index));
    menu->Append(entry);
    if (checked) entry->Check(true);
    if (item.state & toolkit::kMfsGrayed) entry->Enable(false);
  }
}

void CWxMenuBridge::OnMenuOpen(wxMenuEvent& event) {
  event.Skip();
  FlushClosed();
  auto it = m_menus.find(event.GetMenu());
  if (it == m_menus.end()) return;
  toolkit::CMenuModel& model = *it->second;
  auto top = std::find(m_topMenus.begin(), m_topMenus.end(), it->first);
  if (top != m_topMenus.end()) {
    // Another top menu's popups leave the stack first.
    if (!m_manager.PopupStack().empty()) m_manager.OnMenuPopupClosed(*m_manager.PopupStack().front());
    m_lastTop = &model;
    m_lastTopIndex = int(top - m_topMenus.begin());
    if (m_beforeOpen) m_beforeOpen(model, m_lastTopIndex);
  } else {
    // A submenu: the popups above its parent (a sibling left open) go.
    const auto& stack = m_manager.PopupStack();
    for (size_t level = stack.size(); level-- > 0;) {
      bool parent = false;
      for (int i = 0; i < stack[level]->GetItemCount() && !parent; ++i) parent = stack[level]->GetSubMenu(i) == &model;
      if (!parent) continue;
      if (level + 1 < stack.size()) m_manager.OnMenuPopupClosed(*stack[level + 1]);
      break;
    }
  }
  if (m_manager.PopupStack().empty()) m_manager.OnEnterMenuLoop();
  Fill(it->first, model);
  if (m_onOpen)
    if (toolkit::COXBitmapMenu* shown = m_manager.FindConverted(model.Handle())) m_onOpen(*shown);
}

void CWxMenuBridge::OnMenuClose(wxMenuEvent& event) {
  event.Skip();
  if (m_menus.count(event.GetMenu()) == 0) return;
  // The command chosen in the popup (if any) comes after its closing: the
  // popup stays on the manager's stack until then.
  m_closed.push_back(event.GetMenu());
  m_frame->CallAfter([this] { FlushClosed(); });
}

void CWxMenuBridge::FlushClosed() {
  if (m_closed.empty()) return;
  std::vector<wxMenu*> closed;
  closed.swap(m_closed);
  for (wxMenu* menu : closed) {
    auto it = m_menus.find(menu);
    if (it != m_menus.end()) m_manager.OnMenuPopupClosed(*it->second);
  }
  if (!m_manager.PopupStack().empty()) return;
  // Decision: after the expansion item the loop goes on in the popup that
  // shows all items (ShowExpanded), which ends it.
  if (!m_manager.IsShowAll()) m_manager.OnExitMenuLoop();
  if (m_onHighlight) m_onHighlight(0);
  m_frame->CallAfter([this] { RefreshAll(); });
}

void CWxMenuBridge::RefreshAll() {
  if (!m_manager.PopupStack().empty()) return;
  std::vector<wxMenu*> menus;
  for (const auto& [menu, model] : m_menus) menus.push_back(menu);
  for (wxMenu* menu : menus) {
    auto it = m_menus.find(menu);  // an earlier fill may have replaced it
    if (it == m_menus.end()) continue;
    toolkit::CMenuModel& model = *it->second;
    Fill(menu, model);
    m_manager.OnMenuPopupClosed(model);
  }
}

void CWxMenuBridge::OnMenuHighlight(wxMenuEvent& event) {
  // Not skipped: the frame's own status-bar help stays out of it.
  auto it = m_commands.find(event.GetMenuId());
  if (m_onHighlight) m_onHighlight(it != m_commands.end() ? it->second : 0);
}

void CWxMenuBridge::OnMenu(wxCommandEvent& event) {
  auto it = m_commands.find(event.GetId());
  if (it == m_commands.end()) {
    event.Skip();
    return;
  }
  uint32_t id = it->second;
  if (id == toolkit::kExpansionCommand) {
    m_manager.OnCommand(id);
    FlushClosed();
    if (m_lastTop != nullptr) {
      toolkit::CMenuModel* top = m_lastTop;
      const int index = m_lastTopIndex;
      m_frame->CallAfter([this, top, index] { ShowExpanded(*top, index); });
    }
    return;
  }
  m_manager.OnCommand(id);
  if (m_manager.IsShowAll()) m_manager.OnExitMenuLoop();
  FlushClosed();
  m_frame->CallAfter([this] { RefreshAll(); });
  if (m_onCommand) m_onCommand(id);
}

void CWxMenuBridge::ShowExpanded(toolkit::CMenuModel& model, int topIndex) {
  if (m_bar == nullptr || !m_manager.IsShowAll() || !m_manager.PopupStack().empty()) return;
  bool stillShown = false;
  for (const auto& [menu, shown] : m_menus) stillShown = stillShown || shown == &model;
  if (!stillShown) return;  // another menu bar came meanwhile
  // A native menu bar cannot be opened from code: the popup opens as a
  // context menu under the bar, where the menu's title is.
  // Decision: the title's place is estimated from the titles' texts and the
  // desktop's usual padding of menu-bar items.
  int x = 0;
  {
    wxClientDC dc(m_frame);
    dc.SetFont(m_frame->GetFont());
    for (int i = 0, shown = 0; i < m_bar->GetItemCount() && shown < topIndex; ++i) {
      if (!m_bar->GetSubMenu(i)) continue;
      x += dc.GetTextExtent(wxString::FromUTF8(toolkit::StripPrefix(m_bar->Item(i).text))).x + 16;
      ++shown;
    }
  }
  wxMenu menu;
  m_menus[&menu] = &model;
  m_lastTop = &model;
  m_lastTopIndex = topIndex;
  Fill(&menu, model);
  m_manager.OnMenuPopupClosed(model);
  m_frame->PopupMenu(&menu, wxPoint(x, 0));
  // Closed, with or without a command.
  m_closed.push_back(&menu);
  FlushClosed();
  if (m_manager.IsShowAll()) m_manager.OnExitMenuLoop();
  Forget(&menu);
  RefreshAll();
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

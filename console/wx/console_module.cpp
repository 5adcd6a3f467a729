// console/wx/console_module.cpp - the console's renderer module: the main
// frame window over the frame model (menus, toolbar, status bar, tray
// icon), the status view with its lamps, counts, meter, link and the
// server's log, and the module's entry that runs the event loop.
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/iconbndl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>

#include "console/console_resources.h"
#include "console/pictures.h"
#include "console/server_control.h"
#include "console/shell/console_startup.h"
#include "console/shell/first_time_wizard.h"
#include "console/shell/splash.h"
#include "console/shell/mailboxes_view.h"
#include "console/shell/main_frame.h"
#include "console/shell/frame_resources.h"
#include "console/shell/message_view.h"
#include "console/wx/wx_dialogs.h"
#include "core/server_log.h"
#include "platform/message_queue.h"
#include "platform/string_resources.h"
#include "toolkit/ox_cool_toolbar.h"
#include "toolkit/wx/wx_canvas.h"
#include "toolkit/wx/wx_controls.h"
#include "toolkit/wx/wx_desktop.h"
#include "toolkit/wx/wx_menus.h"
#include "toolkit/wx/wx_toolbar.h"

namespace {

using namespace console;

using console_wx::U;
using console_wx::W;
std::string Text(unsigned id) { return platform::LoadStringResource(id); }

void Trace(const std::string& line) { console_wx::ConsoleTrace(line); }

// A picture of ours as a bitmap of the given size (transparent around it).
wxBitmap PictureBitmap(Picture picture, int size) {
  RegisterPictureList(27399, {picture});  // a list of one, for the toolkit's bitmap maker
  return toolkit_wx::ListImageBitmap(toolkit::ImageList{"27399", size, size, 1, 0xC0C0C0}, 0);
}

wxIcon ProgramIcon(int size) {
  wxIcon icon;
  icon.CopyFromBitmap(PictureBitmap(Picture::kProgram, size));
  return icon;
}

// An animation control over its model: the clip's frame drawn by our
// pictures.
class CAnimationWindow : public wxWindow {
 public:
  CAnimationWindow(wxWindow* parent, CAnimateCtrl& model, unsigned tipId)
      : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(kAnimationWidth, kAnimationHeight)), m_model(model) {
    SetMinSize(wxSize(kAnimationWidth, kAnimationHeight));
    SetToolTip(W(Text(tipId)));
    // The desktop draws the background (the panel's own).
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      toolkit_wx::CWxCanvas canvas(dc);
      const wxSize size = GetClientSize();
      DrawAnimationFrame(canvas, m_model.Clip(), m_model.Frame(), toolkit::Rect{0, 0, size.x, size.y});
    });
  }
  CAnimateCtrl& Model() { return m_model; }

 private:
  CAnimateCtrl& m_model;
};

class CConsoleFrame;

class CTray : public wxTaskBarIcon {
 public:
  explicit CTray(CConsoleFrame& frame) : m_frame(frame) {
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, &CTray::OnDouble, this);
    Bind(wxEVT_TASKBAR_RIGHT_UP, &CTray::OnRight, this);
  }
  wxMenu* popup = nullptr;

 private:
  wxMenu* CreatePopupMenu() override;
  void OnDouble(wxTaskBarIconEvent&);
  void OnRight(wxTaskBarIconEvent&);
  CConsoleFrame& m_frame;
};

// How long after the frame is shown its place is checked: the window
// manager has placed it by then.
constexpr int kPlaceCheckMs = 400;
// The window manager's border under the status bar, at most.
constexpr int kFrameBorder = 8;

class CConsoleFrame : public wxFrame, public IFrameWindow {
 public:
  CConsoleFrame(const ConsoleStartup& startup)
      : wxFrame(nullptr, wxID_ANY, "Corvane", wxDefaultPosition, wxSize(820, 580)),
        m_ui(this),
        m_context(*startup.server, m_ui, startup.remote),
        m_mailboxes(m_context),
        m_messages(m_context),
        m_model(m_context, *this, Options(startup)),
        m_menus(this, m_model.MenuManager()) {
    int32_t x = -1, y = -1, cx = 820, cy = 580;
    ReadSettingNumberInto("General", "cx", cx);
    ReadSettingNumberInto("General", "cy", cy);
    const bool placed = ReadSettingNumberInto("General", "x", x) && ReadSettingNumberInto("General", "y", y);
    // Within the work area of the screen it opens on (the first, without a
    // saved place or when that place is on none). Without a saved place
    // the window manager places it; once it has, KeepOnScreen moves it in
    // where that place stands past the screen's edge.
    const int screen = placed ? wxDisplay::GetFromPoint(wxPoint(x, y)) : wxNOT_FOUND;
    const FramePlacement place =
        PlaceFrame(FramePlacement{x, y, cx, cy}, placed, WorkArea(screen == wxNOT_FOUND ? 0 : screen));
    SetSize(place.x, place.y, place.width, place.height);
    m_placeCheck.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { KeepOnScreen(); });
    toolkit_wx::InstallWxDesktop();
    RegisterNewBoxCommands([this] { return m_mailboxes.SelectedDomainName(); });
    toolkit::SetCommonControlsVersion(0x50051);
    // The frame's icon: our picture at the sizes desktops ask for.
    wxIconBundle icons;
    for (int size : {16, 24, 32, 48, 64}) icons.AddIcon(ProgramIcon(size));
    SetIcons(icons);
    BuildClient();
    // The status bar: the message pane and the three lock indicators, whose
    // texts come from the frame's model only.
    wxStatusBar* statusBar = CreateStatusBar(CFrameStatusBar::kPanes);
    const int widths[CFrameStatusBar::kPanes] = {-1, 48, 48, 48};
    statusBar->SetStatusWidths(CFrameStatusBar::kPanes, widths);
    SetStatusBarPane(-1);
    m_menus.SetCommandListener([this](uint32_t command) { OnMenuCommand(command); });
    m_menus.SetOpenListener([](const toolkit::COXBitmapMenu& shown) {
      std::string ids;
      for (const auto& item : shown.Items()) ids += (ids.empty() ? "" : ",") + std::to_string(item.id);
      Trace("menu items=" + ids);
    });
    // Every menu that opens, the frame's and the views' context menus.
    Bind(wxEVT_MENU_OPEN, [](wxMenuEvent& event) {
      Trace("menu opened");
      event.Skip();
    });
    m_menus.SetBeforeOpenListener([this](toolkit::CMenuModel& popup, int index) { m_model.OnInitMenuPopup(popup, index); });
    m_menus.SetHighlightListener([this](uint32_t command) {
      // Menus closing over a toolbar button leave its prompt, not "Ready"
      // (the bar may have said it before the menus' end came).
      if (command == 0 && m_barWindow != nullptr) command = m_barWindow->HotCommand();
      m_model.OnMenuSelect(command);
    });
    Bind(wxEVT_MENU, &CConsoleFrame::OnMenu, this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
      if (m_closing) {
        event.Skip();
        return;
      }
      m_model.OnClose();
      if (!m_closing) event.Veto();
    });
    // Decision: the menu bar goes onto the frame once the frame is on the
    // screen. Under a window manager the window system shows a frame only
    // when it knows the manager's decorations, and a menu bar set before is
    // given too little room meanwhile (a critical warning of GTK's).
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
      event.Skip();
      if (!event.IsShown() || m_mapped) return;
      m_mapped = true;
      ShowPendingMenuBar();
      m_placeCheck.StartOnce(kPlaceCheckMs);
    });
    // The buttons' places change when the window manager places the frame.
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
      CallAfter([this] { TraceToolBar(); });
      event.Skip();
    });
    Bind(wxEVT_END_SESSION, [this](wxCloseEvent& event) {
      m_model.OnEndSession(true);
      event.Skip();
    });
    m_pump.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Pump(); });
    m_pump.Start(50);
    m_animationTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (CAnimationWindow* window : m_animations)
        if (window->Model().OnTick()) window->Refresh(false);
    });
    m_animationTimer.Start(kAnimationFrameMs);
    m_logTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowLog(); });
    m_logTimer.Start(500);
    if (!m_model.Create()) Trace("error=no main window");
    m_model.StatusView().SetChangeListener([this] {
      m_statusPanel->Refresh();
      m_statusPanel->Update();  // drawn before the trace line says so
      TraceStatus();
    });
    CallAfter([this] {
      const wxPoint at = GetScreenPosition();
      Trace("ready frame=" + std::to_string(at.x) + "," + std::to_string(at.y));
      TraceStatus();
    });
  }

  ~CConsoleFrame() override {
    m_pump.Stop();
    m_logTimer.Stop();
    m_animationTimer.Stop();
    m_model.OnDestroy();
    if (m_tray) m_tray->RemoveIcon();
  }

  // IFrameWindow
  bool SetMenuBar(toolkit::CMenuModel& menu) override {
    m_pendingBar = &menu;
    if (m_mapped) ShowPendingMenuBar();
    return true;
  }
  void LoadToolBar(unsigned, unsigned) override {
    if (m_barWindow) {
      m_barWindow->Relayout();
      m_barWindow->Refresh();
    }
    Layout();
    CallAfter([this] { TraceToolBar(); });
  }
  void ShowControlBar(unsigned bar, bool show) override {
    if (bar == kCmdToolbar && m_barWindow != nullptr) {
      m_barWindow->Show(show);
      m_barWindow->GetParent()->Layout();
    }
    if (bar == kCmdStatusBar && GetStatusBar() != nullptr) {
      GetStatusBar()->Show(show);
      SendSizeEvent();
    }
    Layout();
    CallAfter([this] {
      Trace(std::string("bars toolbar=") + (m_barWindow != nullptr && m_barWindow->IsShown() ? "1" : "0") +
            " statusbar=" + (GetStatusBar() != nullptr && GetStatusBar()->IsShown() ? "1" : "0"));
    });
  }
  void SetStatusText(int pane, const std::string& text) override {
    if (GetStatusBar() == nullptr || pane < 0 || pane >= GetStatusBar()->GetFieldsCount()) return;
    GetStatusBar()->SetStatusText(W(text), pane);
    Trace("statusbar " + std::to_string(pane) + "=" + text);
  }
  void ShowClient(bool statusView) override {
    if (m_statusPanel) m_statusPanel->Show(statusView);
    if (m_storePanel) m_storePanel->Show(!statusView);
    if (m_statusPanel) m_statusPanel->GetParent()->Layout();
    Layout();
    if (!statusView && m_storePanel != nullptr) {
      m_mailboxes.OnInitialUpdate();
      FillTree();
      // A folder deleted while the status view showed is listed no more.
      if (m_messages.OnUpdate(kHintStoreChanged, nullptr)) FillList();
    }
  }
  void SetTitle(const std::string& title) override { wxFrame::SetTitle(W(title)); }
  void HideWindow() override {
    Hide();
    Trace("hidden");
  }
  void RestoreWindow() override {
    Show();
    Restore();
    Raise();
  }
  void CloseWindow() override {
    m_closing = true;
    // A modal dialog (a sheet, a dialog) lives on the stack of the code
    // that runs it: the frame's teardown must not delete it. Its loop is
    // ended here, and the frame closes from the main loop once every
    // nested loop has returned and its owner has destroyed the dialog.
    if (wxEventLoopBase::GetActive() != wxTheApp->GetMainLoop()) {
      for (wxWindow* child : GetChildren()) {
        auto* dialog = dynamic_cast<wxDialog*>(child);
        if (dialog != nullptr && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
      }
      m_closeWhenBack = true;
      return;
    }
    m_closeWhenBack = false;
    Close(true);
  }
  bool ShowTrayIcon(bool show, const std::string& tip) override {
    if (!show) {
      if (m_tray) m_tray->RemoveIcon();
      return false;
    }
    if (!wxTaskBarIcon::IsAvailable()) return false;
    if (!m_tray) m_tray = std::make_unique<CTray>(*this);
    return m_tray->SetIcon(ProgramIcon(22), W(tip));
  }
  void PopupTrayMenu(toolkit::CMenuModel& menu, int) override {
    if (!m_tray) return;
    m_tray->popup = BuildTrayMenu(menu);
    m_tray->PopupMenu(m_tray->popup);
    delete m_tray->popup;
    m_tray->popup = nullptr;
  }
  bool GetNormalPlacement(int& x, int& y, int& cx, int& cy) override {
    if (IsIconized() || IsMaximized()) return false;
    GetPosition(&x, &y);
    GetSize(&cx, &cy);
    return true;
  }

  CMainFrame& Model() { return m_model; }
  void OnTrayCommand(unsigned command) { m_model.OnCommand(command); }
  void OnTray(uint32_t mouse) { m_model.OnTrayNotification(kTrayIcon, mouse); }

 private:
  FrameOptions Options(const ConsoleStartup& startup) {
    FrameOptions options;
    options.remote = startup.remote;
    options.closedByService = startup.closedByService;
    options.stopEngines = startup.stopEngines;
    options.otherViews = [this](uint32_t hint, intptr_t object) { OnViewHint(hint, object); };
    return options;
  }

  // The mailboxes and message views.
  void OnViewHint(uint32_t hint, intptr_t object) {
    if (m_storePanel == nullptr || !m_storePanel->IsShown()) return;
    const bool changed = m_mailboxes.OnUpdate(hint, object);
    const bool listChanged = m_messages.OnUpdate(hint, nullptr);
    // A tree the hint left as it was is not built again (what the
    // administrator opened stays open).
    if (changed) FillTree();
    if (listChanged) FillList();
  }

  void FillTree() {
    if (m_tree == nullptr) return;
    m_filling = true;
    m_tree->DeleteAllItems();
    // The items just deleted are never looked up again (their places may
    // be taken by new items).
    m_treeHandles.clear();
    const wxTreeItemId root = m_tree->AddRoot("");
    std::vector<int> handles;
    const std::vector<TreeNode> nodes = m_mailboxes.tree.Nodes(&handles);
    std::vector<wxTreeItemId> ids;
    std::string domains;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const wxTreeItemId parent = nodes[i].parent < 0 ? root : ids[static_cast<size_t>(nodes[i].parent)];
      const CMailboxTreeCtrl::Item* item = m_mailboxes.tree.At(handles[i]);
      const int image = item != nullptr ? item->image : -1;
      ids.push_back(m_tree->AppendItem(parent, W(nodes[i].text), image, image, new wxTreeItemData()));
      m_treeHandles[ids.back().GetID()] = handles[i];
      if (nodes[i].parent < 0) domains += (domains.empty() ? "" : ",") + nodes[i].text;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      const CMailboxTreeCtrl::Item* item = m_mailboxes.tree.At(handles[i]);
      if (item != nullptr && item->expanded && m_tree->ItemHasChildren(ids[i])) m_tree->Expand(ids[i]);
    }
    for (size_t i = 0; i < nodes.size(); ++i)
      if (handles[i] == m_mailboxes.tree.GetSelectedItem()) m_tree->SelectItem(ids[i]);
    m_filling = false;
    Trace("tree built");
    m_tree->Update();
    const wxPoint at = m_tree->GetScreenPosition();
    // The items' places are known once the tree has been laid out.
    CallAfter([this, domains, at] {
      console_wx::TraceTreeItems(*m_tree, "tree");
      Trace("mailboxes=" + domains + " tree=" + std::to_string(at.x) + "," + std::to_string(at.y));
    });
  }

  // The context menu of a view: its commands, enabled by its rules.
  template <typename View>
  void ViewMenu(View& view, const std::vector<unsigned>& commands, bool tree) {
    wxMenu menu;
    std::map<int, unsigned> ids;
    for (unsigned command : commands) {
      const int id = 20000 + static_cast<int>(ids.size());
      ids[id] = command;
      menu.Append(id, W(Text(kStrMenuLabelBase + command)));
      menu.Enable(id, view.IsCommandEnabled(command));
    }
    const int chosen = GetPopupMenuSelectionFromUser(menu);
    auto it = ids.find(chosen);
    if (it == ids.end()) return;
    Trace("command=" + std::to_string(it->second));
    view.OnCommand(it->second);
    if (tree) FillTree();
    FillList();
  }

  void OnTreeSelection(wxTreeEvent& event) {
    if (m_filling) return;
    auto it = m_treeHandles.find(event.GetItem().GetID());
    if (it == m_treeHandles.end()) return;
    const int before = m_mailboxes.tree.GetSelectedItem();
    m_mailboxes.OnSelChanged(it->second, true);
    if (m_mailboxes.tree.GetSelectedItem() != it->second && m_mailboxes.tree.GetSelectedItem() != before) {
      // The view expanded a box and chose its Inbox.
      for (const auto& [id, handle] : m_treeHandles) {
        if (handle != m_mailboxes.tree.GetSelectedItem()) continue;
        m_filling = true;
        const wxTreeItemId item(id);
        m_tree->EnsureVisible(item);
        m_tree->SelectItem(item);
        m_filling = false;
      }
    }
  }

  void FillList() {
    if (m_list == nullptr) return;
    m_list->DeleteAllItems();
    m_list->DeleteAllColumns();
    const std::vector<unsigned> titles = m_messages.ColumnTitles();
    // Decision: widths that fit the texts the columns hold (a file name with
    // its picture, a size, a date, an address, a subject, an address), not
    // only their titles.
    static const int kWidths[] = {130, 100, 190, 170, 240, 170};
    constexpr size_t kKnown = sizeof kWidths / sizeof kWidths[0];
    for (size_t c = 0; c < titles.size(); ++c)
      m_list->InsertColumn(static_cast<long>(c), titles[c] != 0 ? W(Text(titles[c])) : wxString(), wxLIST_FORMAT_LEFT,
                           kWidths[c < kKnown ? c : kKnown - 1]);
    m_filling = true;
    for (size_t r = 0; r < m_messages.rows.size(); ++r) {
      const auto& cells = m_messages.rows[r].cells;
      const long row = m_list->InsertItem(static_cast<long>(r), W(cells[0]), m_messages.rows[r].image);
      for (size_t c = 1; c < cells.size(); ++c) m_list->SetItem(row, static_cast<long>(c), W(cells[c]));
      if (m_messages.rows[r].selected) m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      // The first rows' cells, as the list holds them.
      if (r < 20) {
        std::string shown;
        for (int c = 0; c < m_list->GetColumnCount(); ++c) shown += (c > 0 ? "|" : "") + U(m_list->GetItemText(row, c));
        Trace("message row " + shown);
      }
    }
    m_filling = false;
    m_folderLabel->SetLabel(W(m_messages.Caption()));
    std::string first = "none";
    wxRect rect;
    if (!m_messages.rows.empty() && m_list->GetItemRect(0, rect)) {
      const wxPoint at = m_list->ClientToScreen(wxPoint(rect.x + 30, rect.y + rect.height / 2));
      first = std::to_string(at.x) + "," + std::to_string(at.y);
    }
    Trace("messages folder=" + m_messages.folderLabel + " first=" + first + " count=" + m_messages.countLabel);
  }

  void ShowPendingMenuBar() {
    if (m_pendingBar == nullptr) return;
    toolkit::CMenuModel& menu = *m_pendingBar;
    m_pendingBar = nullptr;
    m_menus.ShowMenuBar(menu);
    // The reseller's web menu is made before the Help menu first shows.
    for (int i = 0; i < menu.GetItemCount(); ++i)
      if (toolkit::CMenuModel* popup = menu.GetSubMenu(i); popup != nullptr && i == 2) m_model.OnInitMenuPopup(*popup, i);
    m_menus.RefreshAll();
    std::string names;
    for (int i = 0; i < menu.GetItemCount(); ++i) names += (names.empty() ? "" : ",") + toolkit::StripPrefix(menu.Item(i).text);
    Trace("menu=" + names);
  }

  // The tray's popup menu (the frame's menus are the bridge's): its items
  // get ids of their own.
  int TrayId(unsigned command) {
    auto it = m_trayIds.find(command);
    if (it != m_trayIds.end()) return it->second;
    const int id = 24000 + static_cast<int>(m_trayIds.size());
    m_trayIds[command] = id;
    m_trayCommands[id] = command;
    return id;
  }

  wxMenu* BuildTrayMenu(toolkit::CMenuModel& model) {
    auto* menu = new wxMenu();
    for (int i = 0; i < model.GetItemCount(); ++i) {
      const toolkit::MenuItem& item = model.Item(i);
      if (item.IsSeparator()) menu->AppendSeparator();
      else if (item.IsSubmenu()) menu->AppendSubMenu(BuildTrayMenu(*item.submenu), W(item.text));
      else menu->Append(TrayId(item.id), W(item.text))->Enable(m_model.IsCommandEnabled(item.id));
    }
    return menu;
  }

  // The lights and counts as the test sees them, when they changed.
  void TraceStatus() {
    CPelmoraView& view = m_model.StatusView();
    std::string playing;
    for (const auto& [name, animation] :
         {std::pair{"delivery", &view.deliveryAnimation}, std::pair{"smtp", &view.smtpServerAnimation},
          std::pair{"pop3", &view.pop3Animation}, std::pair{"pullwick", &view.pullwickAnimation}})
      if (animation->IsPlaying()) playing += (playing.empty() ? "" : ",") + std::string(name);
    const std::string line = "status smtp=" + view.smtpServerLabel.GetWindowText() +
                             " pop3=" + view.pop3Label.GetWindowText() + " in=" +
                             view.inProgressLabel.GetWindowText() + " out=" + view.outgoingLabel.GetWindowText() +
                             " anim=" + playing;
    if (line == m_tracedStatus) return;
    m_tracedStatus = line;
    Trace(line);
  }

  // Where the toolbar's buttons are, for a driver.
  void TraceToolBar() {
    if (m_barWindow == nullptr) return;
    for (int i = 0; i < m_model.ToolBar().GetButtonCount(); ++i) {
      const uint32_t command = m_model.ToolBar().Button(i).command;
      wxPoint at;
      if (command != 0 && m_barWindow->ButtonCentre(command, at))
        Trace("toolbar " + std::to_string(command) + "=" + std::to_string(at.x) + "," + std::to_string(at.y));
    }
  }

  // A command of the menus or the toolbar: run once the menu has closed,
  // then the menus show what it changed.
  void OnMenuCommand(uint32_t command) {
    Trace("command=" + std::to_string(command));
    CallAfter([this, command] {
      m_model.OnCommand(command);
      m_menus.RefreshAll();
    });
  }

  void OnMenu(wxCommandEvent& event) {
    auto it = m_trayCommands.find(event.GetId());
    if (it == m_trayCommands.end()) {
      event.Skip();
      return;
    }
    OnMenuCommand(it->second);
  }

  void BuildClient() {
    auto* root = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_barWindow = new toolkit_wx::CWxCoolToolBar(root, wxID_ANY, m_model.ToolBar());
    m_barWindow->SetCommandListener([this](uint32_t command) { OnMenuCommand(command); });
    m_barWindow->SetHoverListener([this](uint32_t command) { m_model.OnMenuSelect(command); });
    column->Add(m_barWindow, 0, wxEXPAND | wxALL, 2);
    m_statusPanel = new wxPanel(root);
    auto* status = new wxBoxSizer(wxVERTICAL);
    // Two services a row: the name, the light and, for the four that have
    // one, the animation that plays while the service works.
    auto* grid = new wxFlexGridSizer(6, wxSize(10, 6));
    CPelmoraView& view = m_model.StatusView();
    auto lamp = [&](unsigned label, toolkit::ChvOXStatic& model, CAnimateCtrl* animation, unsigned tip) {
      grid->Add(new wxStaticText(m_statusPanel, wxID_ANY, W(Text(label))), 0, wxALIGN_CENTER_VERTICAL);
      grid->Add(new toolkit_wx::CWxStatic(m_statusPanel, wxID_ANY, model, wxSize(150, 20)), 0,
                wxALIGN_CENTER_VERTICAL);
      if (animation == nullptr) {
        grid->Add(kAnimationWidth, kAnimationHeight);
        return;
      }
      auto* window = new CAnimationWindow(m_statusPanel, *animation, tip);
      m_animations.push_back(window);
      grid->Add(window, 0, wxALIGN_CENTER_VERTICAL);
    };
    lamp(kStrLabelSmtpServer, view.smtpServerLabel, &view.smtpServerAnimation, kStrAnimationSmtpServer);
    lamp(kStrLabelSmtpDelivery, view.deliveryLabel, &view.deliveryAnimation, kStrAnimationDelivery);
    lamp(kStrLabelPop3, view.pop3Label, &view.pop3Animation, kStrAnimationPop3);
    lamp(kStrLabelPullwick, view.pullwickLabel, &view.pullwickAnimation, kStrAnimationPullwick);
    lamp(kStrLabelPlugin, view.pluginLabel, nullptr, 0);
    lamp(kStrLabelConnection, view.connectionLabel, nullptr, 0);
    lamp(kStrLabelInProgress, view.inProgressLabel, nullptr, 0);
    lamp(kStrLabelOutgoing, view.outgoingLabel, nullptr, 0);
    lamp(kStrLabelDisk, view.diskMeter, nullptr, 0);
    status->Add(grid, 0, wxALL, 10);
    status->Add(new toolkit_wx::CWxStatic(m_statusPanel, wxID_ANY, view.webLink, wxSize(240, 20)), 0,
                wxLEFT | wxBOTTOM, 10);
    status->Add(new wxStaticText(m_statusPanel, wxID_ANY, W(Text(kStrLabelLog))), 0, wxLEFT, 10);
    m_log = new wxTextCtrl(m_statusPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    status->Add(m_log, 1, wxEXPAND | wxALL, 10);
    m_statusPanel->SetSizer(status);
    column->Add(m_statusPanel, 1, wxEXPAND);
    // The mailboxes: the store's tree beside the chosen folder's messages.
    m_storePanel = new wxSplitterWindow(root, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE);
    m_tree = new wxTreeCtrl(m_storePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT | wxTR_SINGLE);
    auto* messages = new wxPanel(m_storePanel);
    auto* messageColumn = new wxBoxSizer(wxVERTICAL);
    m_folderLabel = new wxStaticText(messages, wxID_ANY, "");
    messageColumn->Add(m_folderLabel, 0, wxALL, 4);
    m_list = new wxListCtrl(messages, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    messageColumn->Add(m_list, 1, wxEXPAND);
    messages->SetSizer(messageColumn);
    m_storePanel->SplitVertically(m_tree, messages, 230);
    m_storePanel->Hide();
    column->Add(m_storePanel, 1, wxEXPAND);
    m_tree->Bind(wxEVT_TREE_SEL_CHANGED, &CConsoleFrame::OnTreeSelection, this);
    // The tree's pictures (bitmap 149) and the list's read and unread marks
    // (bitmap 154), drawn by the toolkit's renderer.
    const auto images = [](const toolkit::ImageList& list) {
      auto* made = new wxImageList(list.imageWidth, list.imageHeight, true, list.count);
      for (int i = 0; i < list.count; ++i) made->Add(toolkit_wx::ListImageBitmap(list, i));
      return made;
    };
    m_tree->AssignImageList(images(toolkit::ImageList{"149", 20, 16, 14, 0xFF00FF}));
    m_list->AssignImageList(images(toolkit::ImageList{"154", 20, 16, 2, 0xFF00FF}), wxIMAGE_LIST_SMALL);
    m_list->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) {
      m_messages.OnColumnClick(event.GetColumn());
      FillList();
    });
    const auto syncSelection = [this](wxListEvent&) {
      if (m_filling) return;
      for (size_t r = 0; r < m_messages.rows.size(); ++r)
        m_messages.rows[r].selected = m_list->GetItemState(static_cast<long>(r), wxLIST_STATE_SELECTED) != 0;
    };
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, syncSelection);
    m_list->Bind(wxEVT_LIST_ITEM_DESELECTED, syncSelection);
    // A double click opens the message (after the selection has settled).
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
      CallAfter([this] {
        Trace("command=" + std::to_string(kCmdOpenMessage));
        m_messages.OnCommand(kCmdOpenMessage);
        FillList();
      });
    });
    m_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent&) {
      ViewMenu(m_messages,
               {kCmdOpenMessage, kCmdMessageProperties, kCmdShowSource, kCmdSaveAsText, kCmdDeleteMessages,
                kCmdEmptyFolder, kCmdRedirect, kCmdCopyToAddress, kCmdMoveToFolder, kCmdCopyToFolder,
                kCmdRefreshMessages},
               false);
    });
    m_tree->Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent& event) {
      // A double click: the view opens the properties of a box; one on a
      // domain is left to the tree, which expands or collapses it; one on
      // a folder does nothing.
      auto it = m_treeHandles.find(event.GetItem().GetID());
      const CMailboxTreeCtrl::Item* item = it != m_treeHandles.end() ? m_mailboxes.tree.At(it->second) : nullptr;
      if (item == nullptr) return;
      if (item->image == kImageDomain) {
        event.Skip();
        return;
      }
      if (item->image == kImageFolder) return;
      const int handle = it->second;
      const double boxId = item->record.boxId;
      CallAfter([this, handle, boxId] {
        const CMailboxTreeCtrl::Item* still = m_mailboxes.tree.At(handle);
        if (still == nullptr || still->record.boxId != boxId) return;  // the tree was built again meanwhile
        m_mailboxes.tree.SelectItem(handle);  // the box, not the Inbox its selection opened
        Trace("command=" + std::to_string(kCmdBoxProperties));
        if (m_mailboxes.OpenBoxProperties(true) == 0) {
          // A box the store no longer has: the tree expands or collapses it.
          for (const auto& [id, shown] : m_treeHandles)
            if (shown == handle) m_tree->Toggle(wxTreeItemId(id));
          return;
        }
        FillTree();
        FillList();
      });
    });
    // What the administrator opens and closes stays so when the tree is
    // shown again.
    m_tree->Bind(wxEVT_TREE_ITEM_EXPANDED, [this](wxTreeEvent& event) {
      auto it = m_treeHandles.find(event.GetItem().GetID());
      if (it != m_treeHandles.end()) m_mailboxes.SetExpanded(it->second, true);
      console_wx::TraceTreeItems(*m_tree, "tree");
    });
    m_tree->Bind(wxEVT_TREE_ITEM_COLLAPSED, [this](wxTreeEvent& event) {
      auto it = m_treeHandles.find(event.GetItem().GetID());
      if (it != m_treeHandles.end()) m_mailboxes.SetExpanded(it->second, false);
      console_wx::TraceTreeItems(*m_tree, "tree");
    });
    m_tree->Bind(wxEVT_TREE_ITEM_MENU, [this](wxTreeEvent& event) {
      auto it = m_treeHandles.find(event.GetItem().GetID());
      if (it != m_treeHandles.end() && it->second != m_mailboxes.tree.GetSelectedItem()) {
        // The item under the cursor is chosen first. Decision: it is chosen
        // as it is, so that the menu's commands act on it: a box is not
        // opened to its Inbox meanwhile (which would take the selection).
        m_filling = true;
        m_tree->SelectItem(event.GetItem());
        m_filling = false;
        m_mailboxes.tree.SelectItem(it->second);
      }
      ViewMenu(m_mailboxes,
               {kCmdBoxProperties, kCmdDeleteItem, kCmdRefreshTree, kCmdSortByText, kCmdSortByType, kCmdSortById},
               true);
    });
    m_mailboxes.updateViews = [this](uint32_t hint, const MailboxTreeItem* record) {
      m_messages.OnUpdate(hint, record);
      FillList();
    };
    root->SetSizer(column);
  }

  static FramePlacement WorkArea(int screen) {
    const wxRect area = wxDisplay(static_cast<unsigned>(screen)).GetClientArea();
    return FramePlacement{area.x, area.y, area.width, area.height};
  }
  // The frame moved (and cut) into the work area of its screen, where the
  // window manager placed it past the edge (a frame centred on the pointer,
  // or under others, on a screen of 768 lines lost its status bar).
  void KeepOnScreen() {
    const wxRect now = GetRect();
    // The frame reaches down to its status bar and the window manager's
    // border under it (a menu bar put on after the frame was placed makes
    // it taller than the size it was given).
    wxRect shown = now;
    if (wxStatusBar* bar = GetStatusBar(); bar != nullptr && bar->IsShown()) {
      const int barBottom = bar->ClientToScreen(wxPoint(0, bar->GetClientSize().y)).y;
      shown.height = std::max(shown.height, barBottom + kFrameBorder - shown.y);
    }
    const int screen = wxDisplay::GetFromWindow(this);
    const FramePlacement current{shown.x, shown.y, shown.width, shown.height};
    const FramePlacement inside = PlaceFrame(current, true, WorkArea(screen == wxNOT_FOUND ? 0 : screen));
    if (inside == current) return;
    SetSize(now.x + inside.x - current.x, now.y + inside.y - current.y, now.width + inside.width - current.width,
            now.height + inside.height - current.height);
    Trace("frame moved onto the screen");
  }

  // The main thread's queue: update hints, queued calls, close and quit.
  void Pump() {
    m_model.OnKeyStates(wxGetKeyState(WXK_CAPITAL), wxGetKeyState(WXK_NUMLOCK), wxGetKeyState(WXK_SCROLL));
    if (m_closeWhenBack) {
      CloseWindow();
      return;
    }
    platform::Message message;
    for (int n = 0; n < 200 && platform::PeekMessage(message, true); ++n) {
      if (message.message == platform::kMsgQuit) {
        CloseWindow();
        return;
      }
      platform::DispatchMessage(message);
    }
  }

  void ShowLog() {
    for (const IServerControl::LogLineCopy& line : m_context.Server().LogLinesAfter(m_lastLine)) {
      m_lastLine = line.handle;
      m_log->AppendText(W(line.text + "\n"));
    }
    // Keep the window's text bounded.
    if (m_log->GetNumberOfLines() > 2000) m_log->Remove(0, m_log->XYToPosition(0, 500));
  }

  console_wx::CWxConsoleUi m_ui;
  CConsoleContext m_context;
  CMailboxesView m_mailboxes;
  CMessageView m_messages;
  CMainFrame m_model;
  toolkit_wx::CWxCoolToolBar* m_barWindow = nullptr;
  wxPanel* m_statusPanel = nullptr;
  wxSplitterWindow* m_storePanel = nullptr;
  wxTreeCtrl* m_tree = nullptr;
  wxListCtrl* m_list = nullptr;
  wxStaticText* m_folderLabel = nullptr;
  std::map<void*, int> m_treeHandles;  // tree item -> the model's handle
  bool m_filling = false;
  wxTextCtrl* m_log = nullptr;
  std::unique_ptr<CTray> m_tray;
  wxTimer m_pump;
  wxTimer m_logTimer;
  uint32_t m_lastLine = 0;
  std::string m_tracedStatus;
  bool m_closing = false;
  bool m_closeWhenBack = false;  // a quit came while a modal loop ran
  std::map<unsigned, int> m_trayIds;
  std::map<int, unsigned> m_trayCommands;
  std::vector<CAnimationWindow*> m_animations;
  wxTimer m_animationTimer;
  wxTimer m_placeCheck;  // once, after the window manager placed the frame
  toolkit_wx::CWxMenuBridge m_menus;
  toolkit::CMenuModel* m_pendingBar = nullptr;  // the bar to show once the frame is on the screen
  bool m_mapped = false;
};

wxMenu* CTray::CreatePopupMenu() { return nullptr; }
void CTray::OnDouble(wxTaskBarIconEvent&) { m_frame.OnTray(kTrayLeftDoubleClick); }
void CTray::OnRight(wxTaskBarIconEvent&) { m_frame.OnTray(kTrayRightButtonUp); }

const ConsoleStartup* g_startup = nullptr;

// The splash window over its model: the picture, the animation strip, and
// in timer mode the caption, on top, closed by the model's sixth tick.
class CSplashWindow : public wxFrame {
 public:
  explicit CSplashWindow(int mode)
      : wxFrame(nullptr, wxID_ANY, W(CSplashDlg(mode).Caption()), wxDefaultPosition, wxDefaultSize,
                mode == CSplashDlg::kTimerMode ? (wxCAPTION | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR)
                                               : (wxBORDER_NONE | wxFRAME_NO_TASKBAR)),
        m_model(mode) {
    SetClientSize(CSplashDlg::kWidth, CSplashDlg::kHeight);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      toolkit_wx::CWxCanvas canvas(dc);
      m_model.Draw(canvas);
      if (m_model.ShowsAnimation()) m_model.DrawAnimation(canvas, m_frame);
    });
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (m_model.HasTimer()) {
        if (m_model.OnTimer()) {
          Finish();
          return;
        }
        Raise();  // on top of the windows opened since (no window manager keeps it there)
        Trace("splash tick");
        return;
      }
      m_frame += 4;
      const toolkit::Rect strip = m_model.AnimationRect();
      RefreshRect(wxRect(strip.left, strip.top, strip.Width(), strip.Height()), false);
    });
    m_timer.Start(m_model.HasTimer() ? int(CSplashDlg::kTimerMs) : 80);
    Centre();
  }
  void Finish() {
    if (m_finished) return;
    m_finished = true;
    m_timer.Stop();
    Trace("splash closed");
    Destroy();
  }
  bool IsTimerMode() const { return m_model.HasTimer(); }

 private:
  CSplashDlg m_model;
  wxTimer m_timer;
  int m_frame = 0;
  bool m_finished = false;
};

const console::DialogsStartup* g_dialogs = nullptr;
int g_dialogsResult = console::kNoWindow;

class CConsoleApp : public wxApp {
 public:
  bool OnInit() override {
    if (g_dialogs != nullptr) {
      // Only the dialogs start-up asks before the console: no main loop.
      console_wx::CWxConsoleUi ui(nullptr);
      g_dialogsResult = g_dialogs->run(ui);
      return false;
    }
    // The splash while the console starts: start-up's store work ran before
    // the window module was loaded, so the animated splash covers the
    // first-time wizard's check and the frame's making; in timer mode it
    // closes itself.
    // Held weakly: a splash in timer mode destroys itself.
    wxWeakRef<CSplashWindow> splash = new CSplashWindow(ReadSplashStart().mode);
    splash->Show();
    splash->Update();
    Trace("splash shown");
    // A store without any domain: the first-time wizard, before the frame.
    if (!g_startup->remote) {
      console_wx::CWxConsoleUi ui(nullptr);
      CConsoleContext context(*g_startup->server, ui, false);
      if (StoreNeedsFirstTimeWizard(context)) {
        if (!splash->IsTimerMode()) {
          splash->Finish();
          splash = nullptr;
        }
        RunFirstTimeWizardIfNeeded(context);
      }
    }
    auto* frame = new CConsoleFrame(*g_startup);  // wxWidgets owns top-level windows
    frame->Show();
    if (splash != nullptr && !splash->IsTimerMode()) splash->Finish();
    return true;
  }
  // No exception leaves an event handler: it is logged and the loop goes on.
  bool OnExceptionInMainLoop() override {
    try {
      throw;
    } catch (const std::exception& error) {
      LogWrite(kLogError, std::string("The console failed: ") + error.what());
    } catch (...) {
      LogWrite(kLogError, "The console failed");
    }
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(CConsoleApp);

extern "C" __attribute__((visibility("default"))) int CorvaneConsoleRun(const console::ConsoleStartup* startup) {
  if (startup == nullptr || startup->server == nullptr) return 1;
  try {
    g_startup = startup;
    int argc = 1;
    char name[] = "pelmora";
    char* argv[] = {name, nullptr};
    const int rc = wxEntry(argc, argv);
    g_startup = nullptr;
    return rc == 0 ? 0 : 1;
  } catch (...) {
    LogWrite(kLogError, "The console window failed");
    return 1;
  }
}

extern "C" __attribute__((visibility("default"))) int CorvaneDialogsRun(const console::DialogsStartup* startup) {
  if (startup == nullptr || !startup->run) return console::kNoWindow;
  try {
    g_dialogs = startup;
    g_dialogsResult = console::kNoWindow;
    int argc = 1;
    char name[] = "pelmora";
    char* argv[] = {name, nullptr};
    wxEntry(argc, argv);
    g_dialogs = nullptr;
    return g_dialogsResult;
  } catch (...) {
    g_dialogs = nullptr;
    LogWrite(kLogError, "The console's dialogs failed");
    return g_dialogsResult;
  }
}

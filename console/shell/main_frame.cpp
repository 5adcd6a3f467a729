// console/shell/main_frame.cpp - frame, document commands, tray icon and
// administrator login.
#include "console/shell/main_frame.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "console/console_resources.h"
#include "console/pages/domain_pages.h"
#include "console/pages/server_sheet.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/system_pages.h"
#include "console/property_sheet.h"
#include "console/server_control.h"
#include "console/shell/dial_logon.h"
#include "console/shell/frame_resources.h"
#include "console/shell/support_report.h"
#include "console/ui_dispatch.h"
#include "core/common/login_guard.h"
#include "core/common/md5_text.h"
#include "core/common/text_conversions.h"
#include "core/dialup.h"
#include "core/disk_watchdog.h"
#include "core/main_window.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/profile.h"
#include "platform/string_resources.h"
#include "toolkit/command_texts.h"
#include "toolkit/ox_link_static.h"
#include "toolkit/shell.h"

namespace console {

namespace {

const char kProductKey[] = "Software\\Halvern Software\\Corvane";
constexpr uint32_t kRoutingHoldWaitMs = 2000;

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

// Never destroyed: registered commands may hold calls into the renderer
// module, which is unloaded at the process's exit before the statics that
// were made before it are destroyed.
std::map<unsigned, SheetCommand>& SheetCommands() {
  static auto* commands = new std::map<unsigned, SheetCommand>();
  return *commands;
}

// A command's menu label: string 100000 + command (our own numbering of
// menu labels).
std::string Label(unsigned command) { return Text(100000 + command); }

void Add(toolkit::CMenuModel& menu, unsigned command) { menu.AppendCommand(command, Label(command)); }

}  // namespace

void RegisterSheetCommand(unsigned command, SheetCommand sheet) { SheetCommands()[command] = std::move(sheet); }

// ------------------------------------------------------------------ login

FramePlacement PlaceFrame(const FramePlacement& saved, bool placed, const FramePlacement& area) {
  FramePlacement out;
  out.width = std::max(1, std::min(saved.width, area.width));
  out.height = std::max(1, std::min(saved.height, area.height));
  const auto within = [](int at, int size, int start, int length) {
    return std::max(start, std::min(at, start + length - size));
  };
  out.x = placed ? within(saved.x, out.width, area.x, area.width) : -1;
  out.y = placed ? within(saved.y, out.height, area.y, area.height) : -1;
  return out;
}

bool CheckAdministratorPassword(const std::string& entered) {
  std::string password = entered;
  TrimText(password);
  char digest[255] = {};
  if (MD5HexString(password.c_str(), digest, sizeof digest) != 0) return false;
  std::string stored;
  ReadSettingTextInto("General", "Administrator", stored, 256);
  return stored.empty() || stored == digest;
}

AdminLogin CheckAdministratorLogin(const std::string& entered) {
  std::string stored;
  ReadSettingTextInto("General", "Administrator", stored, 256);
  if (stored.empty()) return AdminLogin::kAccepted;
  CLoginGuard guard(GetSpoolDir());
  // A window does not wait: a turn that is not due now is refused.
  if (!guard.Take(kLoginLocalAddress, 0)) return AdminLogin::kTryLater;
  const bool accepted = CheckAdministratorPassword(entered);
  guard.End(kLoginLocalAddress, accepted ? LoginOutcome::kSucceeded : LoginOutcome::kFailed);
  if (!accepted) LogWrite(kLogRefused, "The console's administrator login was refused: wrong password");
  return accepted ? AdminLogin::kAccepted : AdminLogin::kRefused;
}

CAdminLoginDlg::CAdminLoginDlg() : CDialogModel(kDlgAdminLogin, kCapAdminLogin) {
  AddEdit(kFieldText1, kStrLoginPrompt, 15, FieldKind::kPassword);
  AddOkCancel(*this);
}

void CAdminLoginDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldText1, m_password);
  DDV_MaxChars(dx, m_password, 15);
}

// -------------------------------------------------------------- tray icon

CTrayIcon::CTrayIcon(unsigned resourceId) : m_id(resourceId) {
  toolkit::CMenuModel& guest = menu.AppendSubmenu("Guest");
  Add(guest, kCmdRestore);
  Add(guest, kCmdConnectNow);
  guest.AppendSeparator();
  Add(guest, kCmdExit);
  toolkit::CMenuModel& admin = menu.AppendSubmenu("Administrator");
  Add(admin, kCmdRestore);
  Add(admin, kCmdConnectNow);
  Add(admin, kCmdInterrupt);
  admin.AppendSeparator();
  Add(admin, kCmdStopServer);
  Add(admin, kCmdExit);
}

CTrayIcon::~CTrayIcon() { SetIcon(0); }

void CTrayIcon::SetNotifyWindow(IFrameWindow* window, uint32_t callbackMessage) {
  m_window = window;
  m_callback = callbackMessage;
}

void CTrayIcon::SetIcon(unsigned resourceId) {
  if (resourceId == 0) {
    Update(false, "");
    return;
  }
  std::string tip = Text(resourceId);
  if (tip.size() > 63) tip.resize(63);  // 64 characters with the end
  Update(true, tip);
}

void CTrayIcon::Update(bool withIcon, const std::string& tip) {
  if (!tip.empty()) m_tip = tip.substr(0, 63);
  if (m_window == nullptr) return;
  if (!withIcon) {
    if (!m_shown) return;
    m_window->ShowTrayIcon(false, m_tip);
    m_shown = false;
    return;
  }
  // Added when none is shown, else modified; a refusal leaves no icon.
  m_shown = m_window->ShowTrayIcon(true, m_tip);
}

void CTrayIcon::OnTrayNotification(unsigned id, uint32_t mouseMessage, bool remote,
                                   const std::function<void(unsigned)>& run) {
  if (id != m_id || (mouseMessage != kTrayRightButtonUp && mouseMessage != kTrayLeftDoubleClick)) return;
  toolkit::CMenuModel* popup = menu.GetSubMenu(menuIndex);
  if (popup == nullptr) return;
  if (menuIndex == 1 && remote) {
    const int stop = popup->FindCommand(kCmdStopServer);
    if (stop >= 0) popup->Remove(stop);
  }
  if (mouseMessage == kTrayLeftDoubleClick) {
    if (popup->GetItemCount() > 0 && run) run(popup->Item(0).id);
    return;
  }
  if (m_window != nullptr) m_window->PopupTrayMenu(*popup, 0);
}

// ------------------------------------------------------------- status bar

CFrameStatusBar::CFrameStatusBar() { m_texts[kMessage] = console::Text(kStrReady); }

std::vector<int> CFrameStatusBar::Set(int pane, const std::string& text) {
  std::string& shown = m_texts[static_cast<size_t>(pane)];
  if (shown == text) return {};
  shown = text;
  return {pane};
}

std::vector<int> CFrameStatusBar::ShowPrompt(unsigned command) {
  // A command without a prompt leaves the pane empty while it is under the
  // pointer, as the class library's frame does.
  return Set(kMessage, command == 0 ? console::Text(kStrReady) : toolkit::CommandPromptText(command));
}

std::vector<int> CFrameStatusBar::SetKeyStates(bool caps, bool num, bool scroll) {
  std::vector<int> changed;
  for (const auto& [pane, on, id] : {std::tuple{kCaps, caps, kStrIndicatorCaps}, std::tuple{kNum, num, kStrIndicatorNum},
                                     std::tuple{kScroll, scroll, kStrIndicatorScroll}}) {
    for (int p : Set(pane, on ? console::Text(id) : std::string())) changed.push_back(p);
  }
  return changed;
}

// ---------------------------------------------------------------- toolbars

const std::vector<ToolbarButtonDef>& CMainFrame::ToolbarButtons(unsigned toolbarId) {
  static const std::vector<ToolbarButtonDef> kGuest = {
      {kCmdLogin, Picture::kKey},        {0, Picture::kNone},         {kCmdConnectNow, Picture::kConnect},
      {0, Picture::kNone},               {kCmdShowStatus, Picture::kLights}, {0, Picture::kNone},
      {kCmdHelpTopics, Picture::kHelp},  {kCmdAbout, Picture::kAbout}};
  static const std::vector<ToolbarButtonDef> kAdmin = {
      {kCmdNewDomain, Picture::kGlobe},        {kCmdNewUser, Picture::kUser},
      {kCmdNewList, Picture::kList},           {0, Picture::kNone},
      {kCmdConnectNow, Picture::kConnect},     {kCmdInterrupt, Picture::kInterrupt},
      {0, Picture::kNone},                     {kCmdShowStatus, Picture::kLights},
      {kCmdShowMailboxes, Picture::kMailboxes}, {0, Picture::kNone},
      {kCmdServerSettings, Picture::kSettings}, {0, Picture::kNone},
      {kCmdLogout, Picture::kDoorOut},         {0, Picture::kNone},
      {kCmdHelpTopics, Picture::kHelp},        {kCmdAbout, Picture::kAbout}};
  return toolbarId == kMenuAdmin ? kAdmin : kGuest;
}

// ------------------------------------------------------------------ frame

void CMainFrame::BuildMenu(unsigned menuId, bool remote, toolkit::CMenuModel& menu) {
  const bool admin = menuId == kMenuAdmin;
  toolkit::CMenuModel& file = menu.AppendSubmenu(Text(kStrMenuFile));
  if (admin) {
    toolkit::CMenuModel& news = file.AppendSubmenu(Text(kStrMenuNew));
    for (unsigned c : {kCmdNewDomain, kCmdNewUser, kCmdNewAlias, kCmdNewAutoresponder, kCmdNewGroup, kCmdNewList,
                       kCmdNewRobot, kCmdNewShortcut, kCmdNewForward, kCmdNewRelay, kCmdListWizard})
      Add(news, c);
    file.AppendSeparator();
    Add(file, kCmdConnectNow);
    Add(file, kCmdInterrupt);
    Add(file, kCmdHoldRouting);
    Add(file, kCmdImportUsers);
    file.AppendSeparator();
    Add(file, kCmdLogout);
    if (!remote) Add(file, kCmdStopServer);
    Add(file, kCmdExit);
  } else {
    Add(file, kCmdLogin);
    Add(file, kCmdConnectNow);
    file.AppendSeparator();
    Add(file, kCmdExit);
  }
  toolkit::CMenuModel& view = menu.AppendSubmenu(Text(kStrMenuView));
  Add(view, kCmdShowStatus);
  if (admin) Add(view, kCmdShowMailboxes);
  view.AppendSeparator();
  Add(view, kCmdToolbar);
  Add(view, kCmdStatusBar);
  // The third top menu holds the web menu (see OnInitMenuPopup).
  toolkit::CMenuModel& help = menu.AppendSubmenu(Text(kStrMenuHelp));
  Add(help, kCmdHelpTopics);
  Add(help, kCmdSupportReport);
  toolkit::CMenuModel& web = help.AppendSubmenu(Text(kStrMenuWeb));
  Add(web, kCmdWebHome);
  Add(web, kCmdWebSupport);
  Add(web, kCmdWebLink);
  Add(help, kCmdWebMenu);
  help.AppendSeparator();
  Add(help, kCmdAbout);
  if (admin) {
    toolkit::CMenuModel& settings = menu.AppendSubmenu(Text(kStrMenuSettings));
    for (unsigned c : {kCmdServerSettings, kCmdInOutSettings, kCmdSpamSettings, kCmdHandlingSettings, kCmdCorpPolicy})
      Add(settings, c);
  }
}

CMainFrame::CMainFrame(CConsoleContext& context, IFrameWindow& window, FrameOptions options)
    : m_context(context), m_frameWindow(window), m_options(std::move(options)), m_profile(kProductKey),
      m_tray(kTrayIcon), m_view(context.Server()) {
  BuildMenu(kMenuGuest, m_options.remote, m_guestMenu);
  BuildMenu(kMenuAdmin, m_options.remote, m_adminMenu);
  // Our pictures: the menus', the toolbars', the tree's, the icon (known
  // before any window shows them).
  RegisterConsolePictures();
  for (const auto& [toolbar, hot] : {std::pair{kMenuGuest, kGuestHotImages}, std::pair{kMenuAdmin, kAdminHotImages}}) {
    std::vector<Picture> pictures;
    for (const ToolbarButtonDef& button : ToolbarButtons(toolbar))
      if (button.command != 0) pictures.push_back(button.picture);
    RegisterPictureList(toolbar, pictures);
    RegisterPictureList(hot, pictures);
  }
}

CMainFrame::~CMainFrame() {
  if (!m_destroyed) OnDestroy();
}

bool CMainFrame::Create() {
  m_updateMessage = platform::RegisterWindowMessage("HV_UPDATE_SERVER_VIEWS");
  m_window = platform::CreateMessageWindow([this](platform::WindowHandle, uint32_t message, uintptr_t w, intptr_t l) {
    return WindowProcedure(message, w, l);
  });
  if (m_window == platform::kNoWindow) return false;
  SetMainWindow(m_window);
  // The title; the document's title is the primary domain.
  std::string title = Text(kStrTitle);
  if (m_options.remote) title += Text(kStrRemoteSuffix);
  ReadSettingTextInto("General", "PrimaryDomain", m_docTitle);
  m_frameWindow.SetTitle(m_docTitle.empty() ? title : title + " - " + m_docTitle);
  // Menus and toolbar of the guest.
  m_menu = &m_guestMenu;
  m_frameWindow.SetMenuBar(m_guestMenu);
  m_toolBar.Create(false, toolkit::kTbStyleFlat, kCmdToolbar);
  m_toolBar.SetBarStyle(m_toolBar.GetBarStyle() | toolkit::kCbrsAlignTop);
  LoadFrameToolBar(kMenuGuest, kGuestHotImages);
  m_tray.SetNotifyWindow(&m_frameWindow, kTrayCallbackMessage);
  m_tray.SetIcon(kTrayIcon);
  m_menuManager.AttachFrameWnd(this);
  static const std::pair<unsigned, int> kPictures[] = {
      {kCmdNewUser, 4},          {kCmdNewAutoresponder, 6}, {kCmdNewList, 5}, {kCmdNewShortcut, 10},
      {kCmdNewRobot, 7},         {kCmdNewAlias, 8},    {kCmdNewGroup, 9},     {kCmdNewForward, 12},
      {kCmdNewRelay, 13},        {kCmdNewDomain, 0},   {kCmdLogout, 1},       {kCmdLogin, 14},
      {kCmdShowStatus, 2},       {kCmdShowMailboxes, 3}, {kCmdHelpTopics, 11}, {kCmdConnectNow, 0}};
  for (const auto& [command, index] : kPictures) m_menuManager.AddToolbarImages(command, kMenuPictures, index, 16);
  m_menuManager.SetHideRarelyUsed(true);
  MarkRarelyUsed({kCmdToolbar, kCmdStatusBar, kCmdRecentMark});
  try {
    m_menuManager.LoadRecentlyUsed(m_profile, "MLogout");
  } catch (const std::exception&) {
    // A saved set that cannot be read leaves the marks above.
  }
  ShowStatusPanes({CFrameStatusBar::kMessage, CFrameStatusBar::kCaps, CFrameStatusBar::kNum,
                   CFrameStatusBar::kScroll});
  // The delivery scheduler asks for a dial-up entry's password through the
  // window (without a window the program's prompt declines).
  if (!m_options.remote) DialUpSetLogonPrompt(MakeDialLogonPrompt(m_context, std::this_thread::get_id(), m_alive));
  // A change the console made to the store reaches the views once the
  // command that made it is over (several changes: one reading).
  m_context.SetStoreChangedObserver([this] {
    if (m_storeChangePosted) return;
    m_storeChangePosted = platform::PostMessage(m_window, m_updateMessage, kHintStoreChanged, 0);
  });
  // The status view and its publisher.
  m_view.OnInitialUpdate();
  ShowStatusView(true);
  if (!m_options.remote) {
    // The disk watchdog's thread moves the meter through the user-interface
    // thread, only when the percentage changed; calls still queued when the
    // view has gone find no view.
    std::weak_ptr<int> alive = m_alive;
    CPelmoraView* view = &m_view;
    auto last = std::make_shared<std::atomic<int>>(-1);
    DiskWatchdogSetMeter([alive, view, last](int, int, int position) {
      if (last->exchange(position) == position) return;
      PostToUiThread([alive, view, position] {
        if (alive.lock()) view->ShowDiskUsage(position);
      });
    });
  }
  if (m_startPublisher) {
    PublisherHooks hooks;
    hooks.snapshot = [this] { return m_view.Snapshot(); };
    CPelmoraView* view = &m_view;
    hooks.showCounts = [view](bool busy, int32_t in, int32_t out) {
      // The view is reached on its own thread only; the publisher is
      // stopped before the view goes, so queued calls find it alive.
      PostToUiThread([view, busy, in, out] { view->ShowCounts(busy, in, out); });
    };
    hooks.showServerStatus = [view](const StatusSnapshot& status, int32_t disk, bool hasDisk) {
      PostToUiThread([view, status, disk, hasDisk] { view->ShowRemoteStatus(status, disk, hasDisk); });
    };
    m_publisher = std::make_unique<CStatusViewPublisher>(m_context.Server(), m_options.remote, std::move(hooks));
    m_publisher->Start();
  }
  return true;
}

void CMainFrame::OnDestroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  // The publisher first: it is stopped and joined before the view goes.
  if (m_publisher) m_publisher->Stop();
  if (!m_options.remote) {
    DiskWatchdogSetMeter(nullptr);
    DialUpSetLogonPrompt(DecliningDialLogonPrompt());
  }
  m_context.SetStoreChangedObserver(nullptr);
  m_alive.reset();
  RunPendingUiCalls();
  m_menuManager.SaveRecentlyUsed(m_profile, m_loggedIn ? "MLogin" : "MLogout");
  int x = 0, y = 0, cx = 0, cy = 0;
  if (m_frameWindow.GetNormalPlacement(x, y, cx, cy)) {
    WriteSettingNumber("General", "cx", cx);
    WriteSettingNumber("General", "cy", cy);
    WriteSettingNumber("General", "x", x);
    WriteSettingNumber("General", "y", y);
  }
  m_tray.SetIcon(0);
  if (m_routingHeld) m_context.Server().ReleaseRouting();
  m_routingHeld = false;
  // The window's end is the server's end (Remote: the monitor's only).
  if (!m_options.remote) m_context.Server().StopServer();
  m_menuManager.DetachFrameWnd();
  if (GetMainWindow() == m_window) SetMainWindow(platform::kNoWindow);
  if (m_window != platform::kNoWindow) platform::DestroyMessageWindow(m_window);
  m_window = platform::kNoWindow;
}

intptr_t CMainFrame::WindowProcedure(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  try {
    if (message == m_updateMessage) {
      OnUpdateServerViews(static_cast<uint32_t>(wParam), lParam);
      return 1;
    }
    if (message == UiCallMessage()) {
      RunPendingUiCalls();
      return 0;
    }
    if (message == platform::kMsgClose) {
      OnClose();
      return 0;
    }
  } catch (const std::exception& e) {
    LogWrite(kLogError, std::string("The console failed to handle a message: ") + e.what());
  } catch (...) {
    LogWrite(kLogError, "The console failed to handle a message");
  }
  return 0;
}

// The commands the frame takes as rarely used until the administrator
// chooses them (the saved set, when there is one, replaces these).
void CMainFrame::MarkRarelyUsed(std::initializer_list<unsigned> commands) {
  for (unsigned command : commands) m_menuManager.AddHiddenItem(command);
}

void CMainFrame::LoadFrameToolBar(unsigned toolbarId, unsigned hotImagesId) {
  std::vector<toolkit::TbButton> buttons;
  int image = 0;
  for (const ToolbarButtonDef& button : ToolbarButtons(toolbarId)) {
    if (button.command == 0)
      buttons.push_back({8, 0, toolkit::kTbStateEnabled, toolkit::kTbStyleSep, ""});
    else
      buttons.push_back({image++, button.command, toolkit::kTbStateEnabled, toolkit::kTbStyleButton, ""});
  }
  m_toolBar.SetButtons(std::move(buttons));
  m_toolBar.SetImageList(m_toolBar.LoadImageList(toolbarId, 20, 0xC0C0C0));
  m_toolBar.SetHotImageList(m_toolBar.LoadImageList(hotImagesId, 20, 0xC0C0C0));
  m_frameWindow.LoadToolBar(toolbarId, hotImagesId);
}

void CMainFrame::ShowStatusPanes(const std::vector<int>& panes) {
  for (int pane : panes) m_frameWindow.SetStatusText(pane, m_statusBar.Text(pane));
}

void CMainFrame::OnMenuSelect(unsigned command) { ShowStatusPanes(m_statusBar.ShowPrompt(command)); }

void CMainFrame::OnKeyStates(bool caps, bool num, bool scroll) {
  ShowStatusPanes(m_statusBar.SetKeyStates(caps, num, scroll));
}

std::string CMainFrame::HelpIndex() const { return ConsoleHelpPage("index.html"); }

void CMainFrame::OpenHelp(const std::string& page) {
  if (m_context.Ui().OpenDocument(page)) return;
  m_context.Ui().MessageBox(platform::FormatStringResource(kStrHelpNotOpened, {page}), kIconExclamation);
}

bool CMainFrame::IsControlBarShown(unsigned bar) const {
  if (bar == kCmdToolbar) return m_toolBarShown;
  if (bar == kCmdStatusBar) return m_statusBarShown;
  return false;
}

bool CMainFrame::IsCommandChecked(unsigned command) const { return IsControlBarShown(command); }

void CMainFrame::UpdateMenuItem(toolkit::MenuItem& item) {
  if (item.IsSeparator() || item.IsSubmenu()) return;
  item.state &= ~(toolkit::kMfsGrayed | toolkit::kMfsChecked);
  if (!IsCommandEnabled(item.id)) item.state |= toolkit::kMfsGrayed;
  if (IsCommandChecked(item.id)) item.state |= toolkit::kMfsChecked;
  const std::string text = CommandText(item.id);
  if (!text.empty()) item.text = text;
}

void CMainFrame::ShowStatusView(bool show) {
  m_statusShown = show;
  m_frameWindow.ShowClient(show);
}

bool CMainFrame::Login() {
  CAdminLoginDlg dialog;
  if (m_context.DoModal(dialog) != kIdOk) return false;
  const AdminLogin login = CheckAdministratorLogin(dialog.m_password);
  if (login != AdminLogin::kAccepted) {
    m_context.Ui().MessageBox(Text(login == AdminLogin::kTryLater ? kStrTooManyLogins : kStrWrongPassword),
                              kIconExclamation);
    return false;
  }
  if (!m_frameWindow.SetMenuBar(m_adminMenu)) return false;
  m_menu = &m_adminMenu;
  m_loggedIn = true;
  MarkRarelyUsed({kCmdNewAutoresponder, kCmdNewShortcut, kCmdNewRobot, kCmdNewGroup, kCmdNewForward, kCmdNewRelay,
                  kCmdNewDomain, kCmdHandlingSettings, kCmdHoldRouting, kCmdStopServer});
  if (toolkit::CMenuModel* file = m_adminMenu.GetSubMenu(0)) m_menuManager.OnMenuItem(*file, 10);
  try {
    m_menuManager.LoadRecentlyUsed(m_profile, "MLogin");
  } catch (const std::exception&) {
    // A saved set that cannot be read leaves the marks above.
  }
  LoadFrameToolBar(kMenuAdmin, kAdminHotImages);
  m_tray.menuIndex = 1;
  return true;
}

void CMainFrame::Logout() {
  m_menuManager.SaveRecentlyUsed(m_profile, "MLogin");
  m_loggedIn = false;
  if (!m_frameWindow.SetMenuBar(m_guestMenu)) return;
  m_menu = &m_guestMenu;
  ShowStatusView(true);
  LoadFrameToolBar(kMenuGuest, kGuestHotImages);
  m_tray.menuIndex = 0;
}

void CMainFrame::HoldOrReleaseRouting() {
  IServerControl& server = m_context.Server();
  if (m_routingHeld) {
    server.Log(kLogError, Text(kStrRoutingReleased));
    server.ReleaseRouting();
    m_routingHeld = false;
    return;
  }
  // The wait for a running routing step is bounded: the window never hangs
  // on it; a busy gate is reported and the command can be given again.
  if (!server.HoldRouting(kRoutingHoldWaitMs)) {
    m_context.Ui().MessageBox(Text(kStrRoutingBusyHold), kIconInformation);
    return;
  }
  m_routingHeld = true;
  server.Log(kLogError, Text(kStrRoutingHeld));
}

std::string CMainFrame::CommandText(unsigned command) const {
  if (command == kCmdHoldRouting) return Text(m_routingHeld ? kStrReleaseRouting : kStrHoldRouting);
  return "";
}

bool CMainFrame::IsCommandEnabled(unsigned command) const {
  const IServerControl& server = m_context.Server();
  switch (command) {
    case kCmdConnectNow: return server.HasServer() && !server.IsConnectNowPending();
    case kCmdInterrupt: return server.HasServer() && server.InterruptState() == 0;
    case kCmdHoldRouting: return !m_options.remote;  // the gate is the serving process's
    case kCmdStopServer: return !m_options.remote;
    // Decision: the system's user database is always there, so the import
    // of its accounts is offered in every console; a Remote console runs on
    // the server's own machine and lists the same accounts.
    case kCmdImportUsers: return true;
    case kCmdNoAction1:
    case kCmdNoAction2:
    case kCmdNoAction3: return false;
    case kCmdHelpTopics:
    case kCmdHelp1:
    case kCmdHelp2:
    case kCmdHelp3: return true;  // the user's help pages
    case kCmdSupportReport: return true;
    default: break;
  }
  if (command == kCmdNewDomain) return true;
  auto& sheets = SheetCommands();
  for (unsigned sheetCommand : {kCmdNewUser, kCmdNewAlias, kCmdNewAutoresponder, kCmdNewGroup, kCmdNewList,
                                kCmdNewRobot, kCmdNewShortcut, kCmdNewForward, kCmdNewRelay, kCmdListWizard,
                                kCmdInOutSettings, kCmdServerSettings, kCmdSpamSettings, kCmdHandlingSettings,
                                kCmdCorpPolicy}) {
    if (command == sheetCommand) return sheets.count(command) != 0;
  }
  return true;
}

void CMainFrame::OpenSheet(unsigned command) {
  auto it = SheetCommands().find(command);
  if (it == SheetCommands().end()) return;
  std::unique_ptr<CPropertySheetModel> sheet = it->second.make();
  if (!sheet) return;
  if (m_context.DoModal(*sheet) != kIdOk) return;
  if (command == kCmdServerSettings) ReadSettingTextInto("General", "PrimaryDomain", m_docTitle);
  if (it->second.newBox) {
    const double box = it->second.newBox(*sheet);
    OnUpdateServerViews(kHintNewBox, static_cast<intptr_t>(box));
  } else {
    OnUpdateServerViews(kHintSheetClosed, 0);
  }
}

void CMainFrame::NewDomain() {
  // The domain sheet without a domain: the name, the rule for mail to boxes
  // the domain does not hold with its target, and the password. OK adds
  // the domain; one the store refuses keeps the sheet open with what was
  // typed.
  CDomainPropertySheet sheet;
  sheet.AddDomainOnOk();
  if (m_context.DoModal(sheet) != kIdOk) return;
  m_context.StoreChanged();
  OnUpdateServerViews(kHintSheetClosed, 0);  // the mailboxes view shows the domain
}

void CMainFrame::OnCommand(unsigned command) {
  try {
    if (!IsCommandEnabled(command)) return;
    IServerControl& server = m_context.Server();
    switch (command) {
      case kCmdShowStatus: ShowStatusView(true); return;
      case kCmdToolbar:
        m_toolBarShown = !m_toolBarShown;
        m_frameWindow.ShowControlBar(kCmdToolbar, m_toolBarShown);
        return;
      case kCmdStatusBar:
        m_statusBarShown = !m_statusBarShown;
        m_frameWindow.ShowControlBar(kCmdStatusBar, m_statusBarShown);
        return;
      // Decision: the class library's help commands (topics, F1, context
      // help and the default help) all open the first page of the user's
      // help, which leads to the rest.
      case kCmdHelpTopics:
      case kCmdHelp1:
      case kCmdHelp2:
      case kCmdHelp3: OpenHelp(HelpIndex()); return;
      case kCmdShowMailboxes: ShowStatusView(false); return;
      case kCmdLogin: Login(); return;
      case kCmdLogout: Logout(); return;
      case kCmdConnectNow:
        if (!server.ConnectNow()) {
          server.Log(kLogError, Text(kStrNoServerObject));
          return;
        }
        server.Log(kLogEvent, Text(kStrConnectNowLog));
        return;
      case kCmdInterrupt:
        if (!m_options.remote) server.Log(kLogEvent, Text(kStrInterruptLog));
        if (!server.Interrupt()) {
          server.Log(kLogError, Text(kStrNoServerObject));
          return;
        }
        if (m_options.remote) server.Log(kLogEvent, Text(kStrInterruptLog));
        return;
      case kCmdStopServer: server.StopServer(); return;
      case kCmdSupportReport: RunSupportReport(m_context); return;
      case kCmdRestore: m_frameWindow.RestoreWindow(); return;
      case kCmdHoldRouting: HoldOrReleaseRouting(); return;
      case kCmdWebHome: OpenUrl(Text(kStrWebHome), toolkit::kSwShowNormal); return;
      case kCmdWebLink: OpenUrl(Text(kStrWebSupport), toolkit::kSwShowNormal); return;
      case kCmdWebSupport: OpenUrl(Text(kStrWebLink), toolkit::kSwShowNormal); return;
      case kCmdResellerHome: OpenUrl(m_homeUrl, toolkit::kSwShowNormal); return;
      case kCmdResellerBuy: OpenUrl(m_buyUrl, toolkit::kSwShowNormal); return;
      case kCmdExit: OnClose(); return;
      case kCmdAbout: {
        CInfoDlg217 info;
        m_context.DoModal(info);
        return;
      }
      case kCmdNewDomain: NewDomain(); return;
      case kCmdImportUsers: {
        // The boxes made are shown through the hint each one posts.
        CImportNTUsersDlg import;
        m_context.DoModal(import);
        return;
      }
      default: OpenSheet(command); return;
    }
  } catch (const std::exception& e) {
    LogWrite(kLogError, std::string("A console command failed: ") + e.what());
  } catch (...) {
    LogWrite(kLogError, "A console command failed");
  }
}

void CMainFrame::OnClose() {
  const bool forReal = m_options.remote || (m_options.closedByService && m_options.closedByService()) ||
                       m_context.Server().IsServerStopping();
  if (forReal) {
    // The server's own window shows the notice while its engines stop.
    // Decision: here every stop of a server with its window open (File >
    // Stop the server, SIGTERM, Ctrl-C) shows it: the window never runs
    // under the service manager, whose stop the notice would not show for.
    if (!m_options.remote && m_options.stopEngines && !m_shutdownNotice) {
      m_shutdownNotice = std::make_unique<CShutdownDlg>();
      m_context.Ui().ShowModeless(*m_shutdownNotice);
      m_options.stopEngines();
      m_shutdownNotice->EndDialog(kIdOk);
    }
    m_frameWindow.CloseWindow();
    return;
  }
  if (m_tray.IsShown()) {
    m_frameWindow.HideWindow();  // the tray icon brings it back
    return;
  }
  // Decision: without a notification area a hidden window could not be
  // brought back: closing asks whether to stop the server; No keeps the
  // window as it is, and is the default answer, so that Return is safe.
  if (m_context.Ui().MessageBox(Text(kStrNoTrayStopQuestion), kIconQuestion | kButtonsYesNo | kDefaultButton2) ==
      kIdYes)
    m_context.Server().StopServer();
}

void CMainFrame::OnUpdateServerViews(uint32_t hint, intptr_t object) {
  if (hint == kHintStoreChanged) m_storeChangePosted = false;
  m_view.OnUpdate(hint, object);
  if (m_options.otherViews) m_options.otherViews(hint, object);
  m_tray.SetIcon(kTrayIcon);
}

void CMainFrame::OnInitMenuPopup(toolkit::CMenuModel& popup, int index) {
  if (index != 2) return;
  if (m_customIniPending) {
    const std::string ini = m_context.ProgramPath("custom.ini");
    const std::string missing = "\x01";
    const std::string name = platform::GetPrivateProfileText("Reseller", "NameOnWebMenuItem", missing, ini);
    if (name != missing) {
      m_webMenuText = name.substr(0, 255);
      m_homeMenuText = platform::GetPrivateProfileText("Reseller", "HomeMenuSubItem", "", ini);
      m_homeUrl = platform::GetPrivateProfileText("Reseller", "HomeURL", "", ini);
      m_buyMenuText = platform::GetPrivateProfileText("Reseller", "BuyMenuSubItem", "", ini);
      m_buyUrl = platform::GetPrivateProfileText("Reseller", "BuyURL", "", ini);
    }
    m_customIniPending = false;
  }
  const int position = popup.FindCommand(kCmdWebMenu);
  if (position < 0) return;
  if (m_webMenuText.empty()) {
    popup.Remove(position);
    return;
  }
  if (m_homeMenuText.empty() && m_buyMenuText.empty()) return;
  toolkit::MenuItem item;
  item.text = m_webMenuText;
  item.submenu = std::make_shared<toolkit::CMenuModel>();
  if (!m_homeMenuText.empty()) item.submenu->AppendCommand(kCmdResellerHome, m_homeMenuText);
  if (!m_buyMenuText.empty()) item.submenu->AppendCommand(kCmdResellerBuy, m_buyMenuText);
  popup.Remove(position);
  popup.Insert(position, std::move(item));
}

void CMainFrame::OnTrayNotification(unsigned id, uint32_t mouseMessage) {
  m_tray.OnTrayNotification(id, mouseMessage, m_options.remote, [this](unsigned command) { OnCommand(command); });
}

void CMainFrame::OnEndSession(bool ending) {
  Logout();
  (void)ending;  // the program's shutdown follows the desktop's end through the stop road
}

int CMainFrame::OpenUrl(const std::string& text, int showCommand) {
  return toolkit::COXLinkStatic::GotoURL(text, showCommand);
}

}  // namespace console

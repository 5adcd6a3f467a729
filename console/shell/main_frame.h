// console/shell/main_frame.h - the console's main frame, its document and
// tray icon, and the administrator login: menus (guest 128, administrator
// 156), toolbars, the client area (status view or mailboxes), the frame
// and document commands, the update hints of the engines, closing and
// hiding.
// Contract: user-interface thread only. The frame is the program's main
// window: it makes a message window on the user-interface thread and
// registers it (SetMainWindow), so engine threads post their update hints
// (HV_UPDATE_SERVER_VIEWS) and queued calls to it; the renderer runs
// platform::PeekMessage/DispatchMessage on that thread. What the frame
// shows goes through IFrameWindow (the renderer; a fake in tests).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/console_context.h"
#include "console/dialog_model.h"
#include "console/pictures.h"
#include "console/property_sheet.h"
#include "console/shell/status_publisher.h"
#include "console/shell/status_view.h"
#include "platform/message_queue.h"
#include "toolkit/app_profile.h"
#include "toolkit/menu_model.h"
#include "toolkit/ox_bitmap_menu_manager.h"
#include "toolkit/ox_cool_toolbar.h"

namespace console {

class CPropertySheetModel;

// Mouse messages of the tray icon, with the window system's numbers.
inline constexpr uint32_t kTrayRightButtonUp = 0x0205;
inline constexpr uint32_t kTrayLeftDoubleClick = 0x0203;
inline constexpr uint32_t kTrayCallbackMessage = 0x7E7;

// What the renderer does for the frame.
class IFrameWindow {
 public:
  virtual ~IFrameWindow() = default;
  // Shows the menu bar; false when it cannot be set.
  virtual bool SetMenuBar(toolkit::CMenuModel& menu) = 0;
  // The frame's toolbar (CMainFrame::ToolBar) holds another set of buttons.
  virtual void LoadToolBar(unsigned toolbarId, unsigned hotImagesId) = 0;
  // Shows or hides a control bar: the toolbar (kCmdToolbar) or the status
  // bar (kCmdStatusBar).
  virtual void ShowControlBar(unsigned bar, bool show) = 0;
  // A pane of the status bar shows a new text.
  virtual void SetStatusText(int pane, const std::string& text) = 0;
  virtual void ShowClient(bool statusView) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void HideWindow() = 0;
  virtual void RestoreWindow() = 0;
  // Closes the window for good (the program's loop ends).
  virtual void CloseWindow() = 0;
  // The tray icon: shown with the tip, or removed; false when the desktop
  // refused (no tray).
  virtual bool ShowTrayIcon(bool show, const std::string& tip) = 0;
  virtual void PopupTrayMenu(toolkit::CMenuModel& menu, int defaultItem) = 0;
  // true while the window is neither minimised nor maximised, with its
  // place and size.
  virtual bool GetNormalPlacement(int& x, int& y, int& cx, int& cy) = 0;
};

// A window's place and size on the screen, in pixels.
struct FramePlacement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FramePlacement&) const = default;
};
// Where the frame opens: the size saved (General\cx, cy), cut to the
// screen's work area `area` (the screen less its panels), at the place
// saved (General\x, y; `placed`: both were) moved into the area; without
// one x and y are -1: the window manager places it (the renderer moves it
// into the area afterwards when it stands past the edge). So a frame saved
// on a larger screen, or larger than a small screen, stays on the screen.
FramePlacement PlaceFrame(const FramePlacement& saved, bool placed, const FramePlacement& area);

// The administrator password check: the entry trimmed, its MD5 text
// compared exactly with General\Administrator; an empty or missing digest
// accepts any entry.
bool CheckAdministratorPassword(const std::string& entered);

// The console's login: the check above under the store's login guard,
// which counts this machine's failed logins with those of every session
// and program of the store (core/common/login_guard.h). kTryLater: too
// many failed logins, nothing was checked. A missing digest is no guess.
enum class AdminLogin { kAccepted, kRefused, kTryLater };
AdminLogin CheckAdministratorLogin(const std::string& entered);

// The login dialog: one password of at most 15 characters.
class CAdminLoginDlg : public CDialogModel {
 public:
  CAdminLoginDlg();
  std::string m_password;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// The notification-area icon.
class CTrayIcon {
 public:
  explicit CTrayIcon(unsigned resourceId);
  ~CTrayIcon();  // removes the icon
  void SetNotifyWindow(IFrameWindow* window, uint32_t callbackMessage);
  // A nonzero id shows the icon with its tooltip string; 0 removes it.
  void SetIcon(unsigned resourceId);
  // With an icon: added or modified; without: removed when shown.
  void Update(bool withIcon, const std::string& tip);
  // A mouse message on the icon; the commands its menu gives go to `run`.
  void OnTrayNotification(unsigned id, uint32_t mouseMessage, bool remote, const std::function<void(unsigned)>& run);
  bool IsShown() const { return m_shown; }
  const std::string& Tip() const { return m_tip; }
  int menuIndex = 0;
  // The tray menu: submenu 0 for the guest, 1 for the administrator.
  toolkit::CMenuModel menu;

 private:
  unsigned m_id;
  IFrameWindow* m_window = nullptr;
  uint32_t m_callback = 0;
  bool m_shown = false;
  std::string m_tip;
};

// A sheet a document command opens, and what follows its OK (hint 0, or
// 101 with the box the sheet made).
struct SheetCommand {
  std::function<std::unique_ptr<CPropertySheetModel>()> make;
  // The hint object after OK (the new box's id for 101); null: hint 0.
  std::function<double(CPropertySheetModel&)> newBox;
};
// Registers the sheet of a document command (the settings pages do, at
// start-up); a command with no sheet is disabled.
void RegisterSheetCommand(unsigned command, SheetCommand sheet);
// The mail transport sheets' commands (transport_commands.cpp).
void RegisterTransportSheetCommands();
// The mailing-list wizard's command (setup_commands.cpp).
void RegisterSetupCommands();
// The server settings sheet's command (server_commands.cpp).
void RegisterServerSheetCommands();

// The status bar: the message pane (the prompt of the command under the
// pointer, else the idle text) and the Caps Lock, Num Lock and Scroll Lock
// indicators (their text while the lock is on, else nothing).
class CFrameStatusBar {
 public:
  enum Pane : int { kMessage = 0, kCaps = 1, kNum = 2, kScroll = 3 };
  static constexpr int kPanes = 4;
  CFrameStatusBar();
  const std::string& Text(int pane) const { return m_texts[static_cast<size_t>(pane)]; }
  // A menu item or button under the pointer (0: none); the panes changed.
  std::vector<int> ShowPrompt(unsigned command);
  std::vector<int> SetKeyStates(bool caps, bool num, bool scroll);

 private:
  std::vector<int> Set(int pane, const std::string& text);
  std::string m_texts[kPanes];
};

// A button of the frame's toolbars (command 0: a separator) with its picture.
struct ToolbarButtonDef {
  unsigned command;
  Picture picture;
};

// What the program tells the frame.
struct FrameOptions {
  bool remote = false;
  // true once the server's stop marked the window for closing.
  std::function<bool()> closedByService;
  // A view update hint goes to the views other than the status view
  // (mailboxes and messages, later).
  std::function<void(uint32_t hint, intptr_t object)> otherViews;
  // The program's stop of its engine threads, run while the shutdown
  // notice shows when the window closes for good (null: nothing to wait
  // for, no notice).
  std::function<void()> stopEngines;
};

class CShutdownDlg;

class CMainFrame : public toolkit::CMenuFrame {
 public:
  CMainFrame(CConsoleContext& context, IFrameWindow& window, FrameOptions options);
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Creation: title, menus, toolbar, tray icon, status view and its
  // publisher, the message window. false when the message window cannot be
  // made.
  bool Create();
  // The end: saves the menu sets and placement, removes the tray icon,
  // stops the publisher, raises the server's stop (not in Remote mode).
  void OnDestroy();

  // toolkit::CMenuFrame: the manager updates each item (enabled, checked,
  // text) before a popup shows.
  toolkit::CMenuModel* MenuBar() override { return m_menu; }
  void PostFrameMessage(uint32_t message) override { (void)message; }
  bool WantsMenuUpdate() const override { return true; }
  void UpdateMenuItem(toolkit::MenuItem& item) override;

  void OnCommand(unsigned command);
  bool IsCommandEnabled(unsigned command) const;
  // View > Toolbar and View > Status bar are checked while their bar shows.
  bool IsCommandChecked(unsigned command) const;
  bool IsControlBarShown(unsigned bar) const;
  // The text a command's menu item shows now ("" for its own).
  std::string CommandText(unsigned command) const;
  // The user closed the window: hidden, unless Remote or stopping.
  void OnClose();
  // An update hint (from the engines through the message window).
  void OnUpdateServerViews(uint32_t hint, intptr_t object);
  // The reseller web menu of the third top menu, built once from
  // custom.ini in the program folder.
  void OnInitMenuPopup(toolkit::CMenuModel& popup, int index);
  void OnTrayNotification(unsigned id, uint32_t mouseMessage);
  // A menu item or toolbar button under the pointer (0: none): its prompt
  // in the status bar's message pane.
  void OnMenuSelect(unsigned command);
  // The keyboard's lock states, for the status bar's indicators.
  void OnKeyStates(bool caps, bool num, bool scroll);
  CFrameStatusBar& StatusBar() { return m_statusBar; }
  // The toolbar (its buttons as loaded for the guest or the administrator).
  toolkit::COXCoolToolBar& ToolBar() { return m_toolBar; }
  // The buttons of toolbar 128 (guest) or 156 (administrator).
  static const std::vector<ToolbarButtonDef>& ToolbarButtons(unsigned toolbarId);
  // The user's help: its first page, beside the program.
  std::string HelpIndex() const;
  // The session ends (log-off or shutdown).
  void OnEndSession(bool ending);

  // Opens a web or mail address; the shell's or the handler's result.
  static int OpenUrl(const std::string& text, int showCommand);

  bool IsLoggedIn() const { return m_loggedIn; }
  bool IsRoutingHeld() const { return m_routingHeld; }
  bool IsStatusViewShown() const { return m_statusShown; }
  platform::WindowHandle Window() const { return m_window; }
  CPelmoraView& StatusView() { return m_view; }
  CStatusViewPublisher* Publisher() { return m_publisher.get(); }
  toolkit::COXBitmapMenuManager& MenuManager() { return m_menuManager; }
  CTrayIcon& Tray() { return m_tray; }
  CConsoleContext& Context() { return m_context; }
  const std::string& DocumentTitle() const { return m_docTitle; }
  // Builds the guest (128) or administrator (156) menu.
  static void BuildMenu(unsigned menuId, bool remote, toolkit::CMenuModel& menu);
  // The administrator login as command 32799 runs it; true when logged in.
  bool Login();
  void Logout();
  // Tests: the publisher is not started by Create.
  void SetStartPublisher(bool start) { m_startPublisher = start; }

 private:
  intptr_t WindowProcedure(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void ShowStatusView(bool show);
  void OpenSheet(unsigned command);
  void NewDomain();
  void HoldOrReleaseRouting();
  void MarkRarelyUsed(std::initializer_list<unsigned> commands);
  void LoadFrameToolBar(unsigned toolbarId, unsigned hotImagesId);
  void ShowStatusPanes(const std::vector<int>& panes);
  void OpenHelp(const std::string& page);

  CConsoleContext& m_context;
  IFrameWindow& m_frameWindow;
  FrameOptions m_options;
  toolkit::CRegistryProfile m_profile;
  toolkit::CMenuModel m_guestMenu;
  toolkit::CMenuModel m_adminMenu;
  toolkit::CMenuModel* m_menu = nullptr;
  toolkit::COXBitmapMenuManager m_menuManager;
  toolkit::COXCoolToolBar m_toolBar;
  CFrameStatusBar m_statusBar;
  bool m_toolBarShown = true;
  bool m_statusBarShown = true;
  CTrayIcon m_tray;
  CPelmoraView m_view;
  std::unique_ptr<CStatusViewPublisher> m_publisher;
  platform::WindowHandle m_window = platform::kNoWindow;
  uint32_t m_updateMessage = 0;
  bool m_loggedIn = false;
  bool m_routingHeld = false;
  bool m_statusShown = true;
  bool m_customIniPending = true;
  bool m_destroyed = false;
  bool m_startPublisher = true;
  bool m_storeChangePosted = false;  // a kHintStoreChanged waits in the queue
  std::string m_webMenuText, m_homeUrl, m_homeMenuText, m_buyUrl, m_buyMenuText;
  std::string m_docTitle;
  std::unique_ptr<CShutdownDlg> m_shutdownNotice;  // shown once, while the engines stop
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // reset when the view goes
};

}  // namespace console

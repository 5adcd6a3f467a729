// console/shell/shell_test.cpp - the frame, login, status view and
// publisher without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "console/console_resources.h"
#include "console/console_test_env.h"
#include "console/pictures.h"
#include "console/pages/domain_pages.h"
#include "console/pages/remote_admin.h"
#include "console/pages/shortcut_sheet.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/server_resources.h"
#include "console/pages/system_pages.h"
#include "console/shell/mailboxes_view.h"
#include "console/shell/main_frame.h"
#include "console/shell/status_publisher.h"
#include "console/shell/dial_logon.h"
#include "console/shell/frame_resources.h"
#include "console/shell/status_view.h"
#include "console/ui_dispatch.h"
#include "core/common/login_guard.h"
#include "core/dialup.h"
#include "core/fake_dialer.h"
#include "core/common/md5_text.h"
#include "core/main_window.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/registry.h"
#include "platform/string_resources.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "toolkit/command_texts.h"
#include "toolkit/image_painters.h"
#include "toolkit/recording_canvas.h"
#include "toolkit/shell.h"
#include "toolkit/test_desktop.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// Drives the console's frame, dialogs, status view, publisher and dial-up logon through fakes and
// checks what they recorded. A test usually queues a step for the next dialog or sheet in m_ui,
// gives the frame a command, and then looks at m_window, m_server, the store or the settings.
// Steps must be queued before the command, because the dialog runs and ends inside it. Frames are
// created with their publisher thread switched off, so that nothing changes the state behind a
// test's back. Work posted to the user-interface thread waits until the test calls Pump() or
// RunPendingUiCalls().
std::string Md5(const std::string& text) {
  // An MD5 digest is 16 bytes, which makes 32 hexadecimal characters; the 33rd byte holds the
  // terminating null.
  char digest[33] = {};
  MD5HexString(text.c_str(), digest, sizeof digest);
  return digest;
}

// Used to spell a digest in capitals. The cast to unsigned char is needed because std::toupper has
// undefined behaviour for a negative value, which a plain char above 127 can be.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Stands in for the real window: requests from the frame are written into the public fields, and
// menuSettable, trayWorks and normal are the answers a test can choose. The menu pointers are
// borrowed from the frame and must not be followed once it is gone. One object serves several
// frames in some tests, so its lists grow until a test clears them.
class FakeFrameWindow : public IFrameWindow {
 public:
  bool SetMenuBar(toolkit::CMenuModel& menu) override {
    menus.push_back(&menu);
    return menuSettable;
  }
  // Packs both numbers into one so that a test can compare a single value: toolbar 2 with hot
  // images 7 is recorded as 200007. The packing is unambiguous while the image id stays below
  // 100000.
  void LoadToolBar(unsigned id, unsigned hot) override { toolbars.push_back(id * 100000 + hot); }
  void ShowControlBar(unsigned bar, bool show) override { bars.emplace_back(bar, show); }
  void SetStatusText(int pane, const std::string& text) override {
    // A pane outside 0 to 3 stores nothing, yet the call is still counted below, so statusTexts
    // shows how often the frame spoke to the window and not how many texts changed.
    if (pane >= 0 && pane < 4) panes[size_t(pane)] = text;
    ++statusTexts;
  }
  void ShowClient(bool statusView) override { statusShown = statusView; }
  void SetTitle(const std::string& text) override { title = text; }
  void HideWindow() override { hidden = true; }
  void RestoreWindow() override { hidden = false; }
  void CloseWindow() override { closed = true; }
  bool ShowTrayIcon(bool show, const std::string& tip) override {
    // The leading word tells showing from removing; tests look for it at the start of the last
    // entry.
    trayCalls.push_back(std::string(show ? "show " : "remove ") + tip);
    return trayWorks;
  }
  void PopupTrayMenu(toolkit::CMenuModel& menu, int) override { popups.push_back(&menu); }
  bool GetNormalPlacement(int& x, int& y, int& cx, int& cy) override {
    // Fixed figures that a test can find again in the settings after the frame is destroyed; the
    // width 640 is the one checked.
    x = 10, y = 20, cx = 640, cy = 480;
    return normal;
  }
  std::vector<toolkit::CMenuModel*> menus;
  std::vector<unsigned> toolbars;
  std::vector<std::pair<unsigned, bool>> bars;
  std::string panes[4];
  int statusTexts = 0;
  std::vector<std::string> trayCalls;
  std::vector<toolkit::CMenuModel*> popups;
  std::string title;
  bool statusShown = false, hidden = false, closed = false, menuSettable = true, trayWorks = true, normal = true;
};

// Joins the console's test environment with a fake window. Because m_window belongs to the
// fixture, it outlives the frames that test bodies create on the stack and can still be read after
// a frame has closed.
class ShellTest : public ConsoleTestEnv {
 protected:
  void TearDown() override {
    // Calls still queued may refer to the environment, so they are run before the base class takes
    // it down.
    RunPendingUiCalls();
    ConsoleTestEnv::TearDown();
  }
  // Runs every message waiting for this thread (the frame's window).
  void Pump() {
    // The loop ends when the queue is empty, so messages posted by a handler while it runs are
    // handled in the same call. The second argument takes each message off the queue; without that
    // the same one would be found again and again.
    platform::Message message;
    while (platform::PeekMessage(message, true)) platform::DispatchMessage(message);
  }
  // A frame whose views include the mailboxes view (initialised here).
  std::unique_ptr<CMainFrame> FrameWithMailboxes(CMailboxesView& mailboxes) {
    // The view is initialised before the frame exists, so it is ready for a hint that arrives
    // during or after Create().
    mailboxes.OnInitialUpdate();
    FrameOptions options;
    // The frame keeps this callback and with it a reference to the view, so the caller has to
    // declare the view before the frame and let it die after it.
    options.otherViews = [&mailboxes](uint32_t hint, intptr_t object) { mailboxes.OnUpdate(hint, object); };
    auto frame = std::make_unique<CMainFrame>(m_context, m_window, options);
    frame->SetStartPublisher(false);
    // EXPECT is used because the function returns a value; the ASSERT macros contain a bare return
    // and would not compile here.
    EXPECT_TRUE(frame->Create());
    return frame;
  }
  FakeFrameWindow m_window;
};

// ------------------------------------------------------------------ login

struct LoginCase {
  const char* stored;  // nullptr: no value
  const char* entered;
  bool loggedIn;
};

// Gives every login case a fresh environment, so that a stored password or failed attempt from one
// row does not reach the next.
class LoginTable : public ShellTest, public testing::WithParamInterface<LoginCase> {};

// Runs the login dialog with the row's password and follows both outcomes. Success must change the
// menu bar, the tray menu and the toolbar together, and logging out must bring the guest's menus
// back; failure must leave the menu bar alone and give a single warning.
TEST_P(LoginTable, SwapsTheMenusOnlyForTheRightPassword) {
  const LoginCase& c = GetParam();
  // A null pointer leaves the value missing altogether, which is a different starting point from a
  // stored empty string; the table covers both.
  if (c.stored != nullptr) WriteText("General", "Administrator", c.stored);
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  // The pointer is kept so that the test can tell whether the very same guest menu object is back
  // after logging out, not merely an equal one.
  toolkit::CMenuModel* guest = frame.MenuBar();
  m_ui.steps.push_back([&](CDialogModel& dialog) {
    dialog.OnUserText(kFieldText1, c.entered);
    dialog.OnUserClick(kIdOk);
  });
  frame.OnCommand(kCmdLogin);
  EXPECT_EQ(frame.IsLoggedIn(), c.loggedIn) << c.entered;
  EXPECT_EQ(m_ui.opened, std::vector<unsigned>{kDlgAdminLogin});
  if (c.loggedIn) {
    EXPECT_NE(frame.MenuBar(), guest);
    EXPECT_EQ(frame.Tray().menuIndex, 1);
    EXPECT_EQ(m_window.toolbars.back(), kMenuAdmin * 100000u + kAdminHotImages);
    EXPECT_TRUE(m_ui.messages.empty());
    frame.OnCommand(kCmdLogout);
    EXPECT_EQ(frame.MenuBar(), guest);
    EXPECT_EQ(frame.Tray().menuIndex, 0);
    // Logging out also brings the status view to the front, so a guest is not left looking at the
    // administrator's view.
    EXPECT_TRUE(m_window.statusShown);
  } else {
    EXPECT_EQ(frame.MenuBar(), guest);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(kStrWrongPassword));
    EXPECT_EQ(m_ui.icons[0] & kIconMask, kIconExclamation);  // the renderer shows the warning's picture
  }
}

// The table's rows hold pointers from c_str(), so these two strings have to live at namespace
// scope and stay unchanged while the tests run.
const std::string kSecretDigest = Md5("Secret");
const std::string kUpperDigest = Upper(Md5("Secret"));

// With no password stored, or an empty one, the login succeeds. With a stored digest, blanks and
// tabs around the typed password are dropped, the case of its letters counts, and an empty entry
// is refused. The last row shows that the digest itself is compared letter for letter: the right
// password fails against a digest stored in capitals.
INSTANTIATE_TEST_SUITE_P(Table, LoginTable,
                         testing::Values(LoginCase{nullptr, "anything", true}, LoginCase{"", "", true},
                                         LoginCase{kSecretDigest.c_str(), "Secret", true},
                                         LoginCase{kSecretDigest.c_str(), "  Secret\t", true},
                                         LoginCase{kSecretDigest.c_str(), "secret", false},
                                         LoginCase{kSecretDigest.c_str(), "", false},
                                         LoginCase{kUpperDigest.c_str(), "Secret", false}));

// The console's logins count with every other login of this machine's
// address: after the free attempts, even the right password is not checked
// until the address's turn comes, and the window says so.
TEST_F(ShellTest, GuessedLoginsAreSlowedWithTheOtherLoginsOfTheMachine) {
  WriteText("General", "Administrator", kSecretDigest.c_str());
  // The bound is inclusive, so the loop makes one attempt more than the free ones. With 3 free
  // attempts it would make 4, each still checked and refused as wrong; only the call after the
  // loop meets the delay.
  for (uint32_t i = 0; i <= kLoginFreeAttempts; ++i) {
    EXPECT_EQ(CheckAdministratorLogin("guess"), AdminLogin::kRefused) << "attempt " << i + 1;
  }
  EXPECT_EQ(CheckAdministratorLogin("Secret"), AdminLogin::kTryLater);
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  m_ui.steps.push_back([](CDialogModel& dialog) {
    dialog.OnUserText(kFieldText1, "Secret");
    dialog.OnUserClick(kIdOk);
  });
  frame.OnCommand(kCmdLogin);
  EXPECT_FALSE(frame.IsLoggedIn());
  // The dialog's login has to report the waiting time with its own message, not with the one for a
  // wrong password, since the password typed was never compared.
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(kStrTooManyLogins));
  // Another program of the machine (a session, the automation library)
  // finds the same count.
  CLoginGuard other(GetSpoolDir());
  // This guard is a new object that shares only the spool folder with the login above, so finding
  // the address held back shows that the count is kept in that folder and not in memory. Here
  // kRefused means that no turn is given; it says nothing about a password.
  EXPECT_EQ(other.Begin(kLoginLocalAddress, 0).kind, LoginTurnKind::kRefused);
}

// Checks the rule in two places: the built administrator's menu for both kinds of console, and the
// tray's popup of a remote frame. FindCommand gives a position, and a negative number when the
// command is absent.
TEST_F(ShellTest, RemoteAdministratorMenuHasNoStopCommand) {
  for (bool remote : {false, true}) {
    toolkit::CMenuModel menu;
    CMainFrame::BuildMenu(kMenuAdmin, remote, menu);
    EXPECT_EQ(menu.GetSubMenu(0)->FindCommand(kCmdStopServer) >= 0, !remote);
  }
  FrameOptions options;
  options.remote = true;
  CMainFrame frame(m_context, m_window, options);
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  // Selects the administrator's tray menu directly, which spares the test a login.
  frame.Tray().menuIndex = 1;
  frame.OnTrayNotification(kTrayIcon, kTrayRightButtonUp);
  ASSERT_EQ(m_window.popups.size(), 1u);
  EXPECT_LT(m_window.popups[0]->FindCommand(kCmdStopServer), 0);
}

// Both ways of reaching a command are covered, the enabled state that a menu shows and the command
// given directly, because the handler must hold back by itself when there is no server.
TEST_F(ShellTest, RemoteCommandsWithoutAServerAreDisabledAndLogged) {
  m_server.hasServer = false;
  FrameOptions options;
  options.remote = true;
  CMainFrame frame(m_context, m_window, options);
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  EXPECT_FALSE(frame.IsCommandEnabled(kCmdConnectNow));
  EXPECT_FALSE(frame.IsCommandEnabled(kCmdInterrupt));
  frame.OnCommand(kCmdConnectNow);  // a command given anyway does nothing
  EXPECT_TRUE(m_server.calls.empty());
  // The same frame is used on purpose: the state of the command is worked out from the server each
  // time it is asked for, so a server that appears later enables it without a new frame.
  m_server.hasServer = true;
  EXPECT_TRUE(frame.IsCommandEnabled(kCmdConnectNow));
  frame.OnCommand(kCmdConnectNow);
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectNow"});
  EXPECT_FALSE(frame.IsCommandEnabled(kCmdConnectNow));  // a request is pending
}

TEST_F(ShellTest, ClosingHidesARunningServersWindowAndTheTrayDoubleClickRestoresIt) {
  // Captured by reference, so the test can change the answer while the frame lives. The same close
  // request then hides the window first and closes it later.
  bool byService = false;
  FrameOptions options;
  options.closedByService = [&] { return byService; };
  CMainFrame frame(m_context, m_window, options);
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  EXPECT_TRUE(frame.Tray().IsShown());
  // With the server running and the tray icon shown, Exit only hides the window.
  frame.OnCommand(kCmdExit);
  EXPECT_TRUE(m_window.hidden);
  EXPECT_FALSE(m_window.closed);
  frame.OnTrayNotification(kTrayIcon, kTrayLeftDoubleClick);
  EXPECT_FALSE(m_window.hidden);
  byService = true;
  // The close is posted to the frame's own window handle and nothing happens until Pump()
  // dispatches it, so this also covers the route from the message queue to the closing code.
  platform::PostMessage(frame.Window(), platform::kMsgClose, 0, 0);
  Pump();
  EXPECT_TRUE(m_window.closed);
  // Destroying the frame saves its placement and takes the tray icon away; both are checked below.
  frame.OnDestroy();
  uint32_t cx = 0;
  ASSERT_TRUE(ReadNumber("General", "cx", cx));
  EXPECT_EQ(cx, 640u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the entry
  // begins with "remove".
  EXPECT_EQ(m_window.trayCalls.back().rfind("remove", 0), 0u);
  ResetFolderCachesForTest();
}

// The frame opens within the screen's work area: a size saved on a larger
// screen is cut to it, a place past its edge moved into it; without a place
// saved the window manager places it.
TEST(FramePlacementTest, TheFrameOpensWithinTheScreen) {
  const FramePlacement screen{0, 0, 1024, 740};  // 1024 by 768, a panel of 28 below
  struct Case {
    const char* name;
    FramePlacement saved;
    bool placed;
    FramePlacement want;
  };
  // The size is cut first and the place moved afterwards. In the third row the foot would be at
  // 400 + 580 = 980, beyond 740, so the top moves up to 740 - 580 = 160. A size of 1600 by 1200
  // becomes 1024 by 740, which leaves only the corner 0, 0. Without a saved place the position is
  // -1, -1, but the height of 1000 is still cut to 740.
  const Case cases[] = {
      {"saved, fits", {10, 20, 820, 580}, true, {10, 20, 820, 580}},
      {"no place saved", {0, 0, 820, 1000}, false, {-1, -1, 820, 740}},
      {"its foot below the edge", {100, 400, 820, 580}, true, {100, 160, 820, 580}},
      {"saved on a larger screen", {300, 200, 1600, 1200}, true, {0, 0, 1024, 740}},
      {"left of the screen", {-500, 10, 820, 580}, true, {0, 10, 820, 580}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceFrame(c.saved, c.placed, screen), c.want);
  }
  // A screen whose work area starts below a panel at its top.
  EXPECT_EQ(PlaceFrame({0, 0, 820, 580}, true, {0, 30, 1024, 738}), (FramePlacement{0, 30, 820, 580}));
}

// The server's own window shows the shutdown notice while the engines stop,
// once, and only when it closes for good; a Remote console never does.
TEST_F(ShellTest, TheShutdownNoticeShowsWhileTheEnginesStop) {
  struct Case {
    const char* name;
    bool remote;
    bool stopping;  // the server's stop marked the window for closing
    bool notice;
  } const cases[] = {
      {"the server stops", false, true, true},
      {"the window is only closed", false, false, false},
      {"a Remote console closes", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes are shared by all the cases, so what the previous one left has to go before the
    // counts below mean anything.
    m_ui.modeless.clear();
    m_window.closed = m_window.hidden = false;
    int stops = 0;
    bool shownWhileStopping = false;
    FrameOptions options;
    options.remote = c.remote;
    options.closedByService = [&] { return c.stopping; };
    // The hook runs in the middle of closing, the one moment at which the notice can be seen open.
    // It stores what it finds, and the checks after OnClose() read the stored flag.
    options.stopEngines = [&] {
      ++stops;
      shownWhileStopping = m_ui.modeless.size() == 1 && !m_ui.modeless[0]->IsEnded() &&
                           m_ui.modeless[0]->TemplateId() == kDlgShutdown && !m_window.closed;
    };
    CMainFrame frame(m_context, m_window, options);
    frame.SetStartPublisher(false);
    ASSERT_TRUE(frame.Create());
    frame.OnClose();
    frame.OnClose();  // the window system's close after the server's
    // OnClose() was called twice, so a count of 1 shows that the second call does not stop the
    // engines again.
    EXPECT_EQ(stops, c.notice ? 1 : 0);
    EXPECT_EQ(shownWhileStopping, c.notice);
    ASSERT_EQ(m_ui.modeless.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      EXPECT_TRUE(m_ui.modeless[0]->IsEnded());
    }
    // The local window closes for good only when the server is stopping; otherwise it hides. A
    // remote console closes in either case.
    EXPECT_EQ(m_window.closed, c.stopping || c.remote);
    frame.OnDestroy();
  }
}

// One command does both jobs. A busy gate makes the attempt fail with one message and leaves
// routing as it was; once the gate is free the same command holds routing, its menu text turns
// into the release text, and the next use lets routing go.
TEST_F(ShellTest, HoldingRoutingWaitsBoundedAndReportsABusyGate) {
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  m_server.routingFree = false;
  frame.OnCommand(kCmdHoldRouting);
  EXPECT_FALSE(frame.IsRoutingHeld());
  // Only the failed attempt has happened by now, so the single message belongs to it.
  EXPECT_EQ(m_ui.messages.size(), 1u);
  m_server.routingFree = true;
  frame.OnCommand(kCmdHoldRouting);
  EXPECT_TRUE(frame.IsRoutingHeld());
  EXPECT_EQ(frame.CommandText(kCmdHoldRouting), platform::LoadStringResource(kStrReleaseRouting));
  frame.OnCommand(kCmdHoldRouting);
  EXPECT_FALSE(m_server.routingHeld);
}

// The Help menu depends on entries in custom.ini. Without a reseller's name the web item goes
// away, with a name alone it stays, and with a name, a Buy entry and its address a submenu under
// the reseller's name takes its place.
TEST_F(ShellTest, ResellerMenuFromCustomIni) {
  const std::string ini = m_folder.Path("custom.ini");
  const std::string folder = m_folder.Root();
  // The imported App Paths entry names the test's folder as the program's folder, which is where
  // custom.ini is written below.
  ASSERT_EQ(platform::RegImportText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
                                    "Paths\\pelmora.exe]\n\"Path\"=\"" + folder + "\"\n\n"),
            platform::ERROR_SUCCESS);
  struct Case {
    const char* text;
    bool webItemKept;
    bool submenu;
  };
  for (const Case& c : {Case{"", false, false}, Case{"[Reseller]\nNameOnWebMenuItem=Our shop\n", true, false},
                        Case{"[Reseller]\nNameOnWebMenuItem=Our shop\nBuyMenuSubItem=Buy\nBuyURL=https://x.test/\n",
                             false, true}}) {
    // The temporary stream truncates the file, writes it and closes it at the end of this
    // statement, so the text is complete on disk before the frame is created.
    std::ofstream(ini) << c.text;
    ResetFolderCachesForTest();
    CMainFrame frame(m_context, m_window, FrameOptions{});
    frame.SetStartPublisher(false);
    ASSERT_TRUE(frame.Create());
    toolkit::CMenuModel& help = *frame.MenuBar()->GetSubMenu(2);
    // The reseller's items are worked out when the popup is about to open. Looking at the menu
    // before this call would show it as it was built.
    frame.OnInitMenuPopup(help, 2);
    EXPECT_EQ(help.FindCommand(kCmdWebMenu) >= 0, c.webItemKept) << c.text;
    bool found = false;
    for (int i = 0; i < help.GetItemCount(); ++i)
      if (help.Item(i).text == "Our shop" && help.Item(i).IsSubmenu()) found = true;
    EXPECT_EQ(found, c.submenu) << c.text;
  }
}

// What a store holds: each domain's name with the number of its boxes.
std::vector<std::pair<std::string, int>> StoreContents(CMessageStore& store) {
  std::vector<std::pair<std::string, int>> out;
  // A null hold from an empty store skips the loop, and the result is an empty list.
  StoreHold<CMessageDomain> domain(&store, store.GetFirstDomain());
  while (domain) {
    int boxes = 0;
    StoreHold<CMessageBox> box(&store, domain->GetFirstBox());
    while (box) {
      ++boxes;
      // GetNextBox moves the held record on to the next box in place, so one hold serves the whole
      // walk and no new one is taken for each step. The domains are walked in the same manner
      // below.
      if (!domain->GetNextBox(box.get())) break;
    }
    out.emplace_back(domain->GetName(), boxes);
    if (!store.GetNextDomain(domain.get())) break;
  }
  return out;
}

// File, New, Domain opens the domain sheet without a domain: an empty
// name, the first rule, no password. What it refuses (no name, a name the
// store cannot hold, two different passwords) keeps it open; a name the
// store already has is refused by the store, said, and keeps the sheet
// open on the name with everything typed in it (the name given the keys),
// so the name can be mended or the sheet cancelled; nothing is left behind
// by a refusal. OK with a new name stores the domain with its rule, target
// and password, and the mailboxes view shows it.
TEST_F(ShellTest, NewDomainOpensTheDomainSheetAndStoresItsRecord) {
  MakeStore("example.test", "demo");
  StorePtr store = m_context.OpenStore();
  ASSERT_TRUE(store);
  // Store ids are doubles. The new domain's target is compared with this one later, so it is read
  // before any sheet opens.
  double exampleId = 0;
  {
    // The inner block gives the record back to the store before the sheets start to use the same
    // store.
    StoreHold<CMessageDomain> example(store.get(), store->FindDomain("example.test"));
    ASSERT_TRUE(example);
    exampleId = example->GetID();
  }
  CMailboxesView mailboxes(m_context);
  std::unique_ptr<CMainFrame> frame = FrameWithMailboxes(mailboxes);
  // A row describes one visit to the sheet and how it ends: refused by a field, stopped by
  // differing passwords, refused by the store, or stored. The overlong name has 60 + 1 + 63 + 5 =
  // 129 characters, one above the limit of 128, while no label in it passes 63, so only the total
  // length can be at fault. The label of 70 is the opposite case, with a total of just 75.
  struct Case {
    const char* what;
    std::string name;
    std::string password, confirm;
    std::string refusal;  // the field's message that keeps the first page open
    bool storeRefuses;
    std::string mended;  // after the store's refusal, the name typed instead ("": Cancel)
    std::string added;   // the domain stored ("": none)
  } cases[] = {
      {"no name", "   ", "", "", platform::LoadStringResource(kStrDomainNameNeeded), false, "", ""},
      {"a name longer than the store holds", std::string(60, 'n') + "." + std::string(63, 'n') + ".test", "", "",
       platform::FormatStringResource(kStrDomainNameTooLong, {128}), false, "", ""},
      // Names the DNS cannot hold, each refused with what is wrong.
      {"a blank in the name", "bad domain.test", "", "",
       platform::FormatStringResource(kStrDomainNameInvalid, {"bad domain.test"}), false, "", ""},
      {"a label of 70 characters", std::string(70, 'l') + ".test", "", "",
       platform::FormatStringResource(kStrDomainNameInvalid, {std::string(70, 'l') + ".test"}), false, "", ""},
      {"a hyphen ending a label", "mail-.test", "", "",
       platform::FormatStringResource(kStrDomainNameInvalid, {"mail-.test"}), false, "", ""},
      {"two different passwords", "third.test", "one", "two", "", false, "", ""},
      {"a name the store has, in other letters, then cancelled", "EXAMPLE.test", "pw", "pw", "", true, "", ""},
      {"a name the store has, then mended", "example.test", "dom-pw", "dom-pw", "", true, "second.test",
       "second.test"},
      {"a new name with a domain rule and a password", "  third.test ", "dom-pw", "dom-pw", "", false, "",
       "third.test"},
  };
  // The rows build on one another: domains added by earlier rows stay in the store. That is why
  // each pass takes its own picture of the contents first and compares with that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = StoreContents(*store);
    m_ui.messages.clear();
    // An ASSERT that fails inside the step leaves only the lambda, not the test, and a step that
    // is never called reports nothing. This flag lets the check after the command notice both.
    bool shown = false;
    m_ui.sheetStep = [&](CPropertySheetModel& s) {
      auto* sheet = dynamic_cast<CDomainPropertySheet*>(&s);
      ASSERT_NE(sheet, nullptr);
      shown = true;
      CTargetSelectPage& target = sheet->m_target;
      // The defaults of a new domain; OK alone writes it.
      EXPECT_EQ(s.CaptionId(), unsigned(kStrNewDomain));
      EXPECT_EQ(s.Caption(), "New domain");
      // A new domain has nothing to apply to yet, so the sheet offers no Apply button.
      EXPECT_FALSE(s.IsApplyShown());
      EXPECT_EQ(target.State(CTargetSelectPage::kName).text, "");
      EXPECT_EQ(target.State(CTargetSelectPage::kRule0).check, 1);
      EXPECT_EQ(sheet->m_password.m_password, "");
      target.OnUserText(CTargetSelectPage::kName, c.name);
      // Unknown mail goes on to example.test (or the domain added before).
      target.OnUserCheck(CTargetSelectPage::kRule4, 1);
      target.OnUserSelect(CTargetSelectPage::kDomains, 0);
      // A fault in the name is found on the first page, so these rows press OK at once and never
      // reach the password page. The message itself is checked after the command returns.
      if (!c.refusal.empty()) {
        s.OnOK();
        EXPECT_FALSE(s.IsEnded());
        return;  // then cancelled
      }
      // The password fields are on the second page, which has to be active before they are typed
      // into.
      ASSERT_TRUE(s.SetActivePage(1));
      sheet->m_password.OnUserText(CRemoteAdminSettingsPage::kPassword, c.password);
      sheet->m_password.OnUserText(CRemoteAdminSettingsPage::kConfirm, c.confirm);
      s.OnOK();
      if (!c.storeRefuses) {
        // The same line serves two outcomes: equal passwords end the sheet, different ones keep it
        // open.
        EXPECT_EQ(s.IsEnded(), c.password == c.confirm);
        return;
      }
      // Refused by the store: open on the name, everything typed kept.
      EXPECT_FALSE(s.IsEnded());
      // OK was pressed on the password page, so index 0 shows that the refusal itself moved the
      // sheet back to the page with the name.
      EXPECT_EQ(s.ActiveIndex(), 0);
      EXPECT_EQ(target.FocusField(), int(CTargetSelectPage::kName));
      EXPECT_EQ(target.State(CTargetSelectPage::kName).text, c.name);
      EXPECT_EQ(target.State(CTargetSelectPage::kRule4).check, 1);
      EXPECT_EQ(sheet->m_password.State(CRemoteAdminSettingsPage::kPassword).text, c.password);
      EXPECT_EQ(sheet->m_password.State(CRemoteAdminSettingsPage::kConfirm).text, c.confirm);
      if (c.mended.empty()) return;  // then cancelled
      // Only the name is typed again. The rule, target and password checked on the stored domain
      // therefore come from the first attempt.
      target.OnUserText(CTargetSelectPage::kName, c.mended);
      s.OnOK();
      EXPECT_TRUE(s.IsEnded());
    };
    frame->OnCommand(kCmdNewDomain);
    EXPECT_TRUE(shown);
    // Each refusal is said once; an added domain says nothing more.
    const bool said = c.storeRefuses || !c.refusal.empty() || c.password != c.confirm;
    EXPECT_EQ(m_ui.messages.size(), said ? 1u : 0u);
    if (c.storeRefuses) {
      // The message names the domain in the store's own spelling: "EXAMPLE.test" was typed in one
      // row and "example.test" is still what is said.
      EXPECT_EQ(m_ui.messages[0], platform::FormatStringResource(kStrDomainExists, {"example.test"}));
    }
    if (!c.refusal.empty()) { EXPECT_EQ(m_ui.messages[0], c.refusal); }
    if (c.added.empty()) {
      // The whole contents are compared, so a half-made domain or a changed number of boxes after
      // a refusal would be noticed as well.
      EXPECT_EQ(StoreContents(*store), before);
      continue;
    }
    StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(c.added));
    ASSERT_TRUE(domain);
    // The last row types the name with blanks around it, and the stored name has none.
    EXPECT_EQ(domain->GetName(), c.added);
    // The number stored is that of the rule chosen on the page, kRule4, and the target is stored
    // as the id of the selected domain.
    EXPECT_EQ(domain->GetUndeliverable(), 4u);
    EXPECT_EQ(domain->GetUndeliverableBoxID(), exampleId);
    EXPECT_EQ(domain->GetPassword(), "dom-pw");
    const auto after = StoreContents(*store);
    ASSERT_EQ(after.size(), before.size() + 1);
    // A new domain comes last in the store's order, so the end of the list is where to look for
    // it.
    EXPECT_EQ(after.back().first, c.added);
    EXPECT_GT(after.back().second, 0);  // with its system boxes
    // The mailboxes view was told and shows the new domain.
    std::vector<std::string> roots;
    for (int root : mailboxes.tree.Roots()) roots.push_back(mailboxes.tree.At(root)->text);
    EXPECT_NE(std::find(roots.begin(), roots.end(), c.added), roots.end());
  }
  // Cancelled at once: nothing is added.
  const auto now = StoreContents(*store);
  // With no step set, nobody presses OK and the sheet ends as cancelled.
  m_ui.sheetStep = nullptr;
  frame->OnCommand(kCmdNewDomain);
  EXPECT_EQ(StoreContents(*store), now);
}

TEST_F(ShellTest, NewBoxCommandsOpenTheKindsSheetInTheSelectedDomain) {
  MakeStore("example.test", "demo");
  {
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageDomain> second(store.get(), store->NewDomain());
    second->SetName("second.test");
    ASSERT_NE(store->AddDomain(second.get(), false), 0);
  }
  CMailboxesView mailboxes(m_context);
  // The callback is asked when a command runs, so the domain offered by the sheet follows the
  // selection in the tree at that moment. It refers to the view, which must be alive for as long
  // as the commands are used.
  RegisterNewBoxCommands([&] { return mailboxes.SelectedDomainName(); });
  std::unique_ptr<CMainFrame> framePtr = FrameWithMailboxes(mailboxes);
  CMainFrame& frame = *framePtr;
  EXPECT_TRUE(frame.IsCommandEnabled(kCmdNewUser));
  // The second domain chosen in the tree is the sheet's domain.
  for (int root : mailboxes.tree.Roots())
    if (mailboxes.tree.At(root)->text == "second.test") mailboxes.OnSelChanged(root, true);
  // On this page field 1 is the list of domains and field 2 the box's name. The selected entry is
  // compared by its text, so the check does not depend on the order of the domains.
  m_ui.sheetStep = [](CPropertySheetModel& sheet) {
    CPropertyPageModel& page = sheet.Page(0);
    EXPECT_EQ(page.State(1).items.at(size_t(page.State(1).selection)), "second.test");
    page.OnUserText(2, "NewUser");
    sheet.OnOK();
  };
  frame.OnCommand(kCmdNewUser);
  StorePtr store = m_context.OpenStore();
  // "NewUser" was typed and the box is looked up as "newuser"; the properties sheet further down
  // shows the small letters too, so the name is stored that way.
  StoreHold<CMessageBox> box(store.get(), store->FindBox("newuser", "second.test"));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetType(), kBoxTypeUser);
  // Hint 101 added it to the tree and chose it; its properties open its sheet.
  const MailboxTreeItem* chosen = nullptr;
  if (const auto* item = mailboxes.tree.At(mailboxes.tree.GetSelectedItem())) chosen = &item->record;
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->boxId, box->GetID());
  m_ui.sheetStep = [](CPropertySheetModel& sheet) {
    EXPECT_EQ(sheet.Page(0).State(2).text, "newuser");
    // Renaming must change the same record. The lookup below finds it under the new name, and the
    // tree's item has to carry the new text with the old id.
    sheet.Page(0).OnUserText(2, "renamed");
    sheet.OnOK();
  };
  EXPECT_TRUE(mailboxes.IsCommandEnabled(kCmdBoxProperties));
  mailboxes.OnCommand(kCmdBoxProperties);
  StoreHold<CMessageBox> renamed(store.get(), store->FindBox("renamed", "second.test"));
  ASSERT_TRUE(renamed);
  // The item is fetched again and the earlier pointer is not used, because the update may have
  // rebuilt the tree's items.
  const auto* item = mailboxes.tree.At(mailboxes.tree.GetSelectedItem());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text, "renamed");
  EXPECT_EQ(item->record.boxId, box->GetID());

  // A mailing-list shortcut in the same domain, onto a list of the store;
  // the views then get hint 0, which shows it in the tree.
  {
    // The shortcut's sheet lets the user pick from existing lists, so one has to be in the store
    // before the command. It is the only list made here, hence selection 0 below.
    StoreHold<CMessageDomain> second(store.get(), store->FindDomain("second.test"));
    StoreHold<CMessageBox> list(store.get(), second->NewBox(kBoxTypeList));
    list->SetBox("team");
    ASSERT_NE(second->AddBox(list.get(), false), 0);
  }
  EXPECT_TRUE(frame.IsCommandEnabled(kCmdNewShortcut));
  m_ui.sheetStep = [](CPropertySheetModel& sheet) {
    CPropertyPageModel& page = sheet.Page(0);
    EXPECT_EQ(page.State(1).items.at(size_t(page.State(1).selection)), "second.test");
    page.OnUserText(2, "join");
    page.OnUserCheck(CMLShortcutPage::kFieldSubscribe, 1);
    page.OnUserSelect(CMLShortcutPage::kFieldList, 0);
    sheet.OnOK();
  };
  frame.OnCommand(kCmdNewShortcut);
  StoreHold<CMessageBox> shortcut(store.get(), store->FindBox("join", "second.test"));
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->GetType(), kBoxTypeListShortcut);
  bool shown = false;
  // Boxes are children of their domain's root, so the search goes one level down and matches by
  // id, which does not depend on how the item is labelled.
  for (int root : mailboxes.tree.Roots())
    for (int child : mailboxes.tree.Children(root))
      shown = shown || mailboxes.tree.At(child)->record.boxId == shortcut->GetID();
  EXPECT_TRUE(shown);
}

// Follows one account from the system's list to the tree: the dialog is given an account, the box
// is checked in the store, and the view shows it once the posted hint has been handled.
TEST_F(ShellTest, FileImportUsersMakesBoxesOfTheSystemsAccountsAndTheTreeShowsThem) {
  MakeStore("example.test", "demo");
  toolkit::CMenuModel menu;
  CMainFrame::BuildMenu(kMenuAdmin, false, menu);
  EXPECT_GE(menu.GetSubMenu(0)->FindCommand(kCmdImportUsers), 0);
  CMailboxesView mailboxes(m_context);
  std::unique_ptr<CMainFrame> framePtr = FrameWithMailboxes(mailboxes);
  CMainFrame& frame = *framePtr;
  EXPECT_TRUE(frame.IsCommandEnabled(kCmdImportUsers));
  m_ui.steps.push_back([](CDialogModel& d) {
    auto& dialog = static_cast<CImportNTUsersDlg&>(d);
    // The machine's own accounts are replaced by the test's.
    dialog.m_accounts = [] { return std::vector<SystemAccount>{{"Grace ", "Grace Hopper"}}; };
    // The list of accounts is filled while the dialog initialises, so it is initialised again
    // after the source has been replaced; otherwise the machine's real accounts would remain in
    // it.
    dialog.OnInitDialog();
    dialog.OnUserSelections(CImportNTUsersDlg::kAvailable, {0});
    dialog.OnUserClick(CImportNTUsersDlg::kAdd);
    // With this box ticked the account's full name becomes the name of the mailbox, which is
    // checked as "Grace Hopper".
    dialog.OnUserCheck(CImportNTUsersDlg::kName, 1);
    dialog.OnUserClick(kIdOk);
  });
  frame.OnCommand(kCmdImportUsers);
  EXPECT_EQ(m_ui.opened, std::vector<unsigned>{kDlgImportUsers});
  StorePtr store = m_context.OpenStore();
  // The account is given as "Grace " with a capital and a trailing blank, yet its box is found as
  // "grace".
  StoreHold<CMessageBox> box(store.get(), store->FindBox("grace", "example.test"));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetName(), "Grace Hopper");
  EXPECT_EQ(box->GetPassword(), "Grace");  // the store keeps passwords trimmed
  Pump();  // the hint the import posted
  bool shown = false;
  for (int root : mailboxes.tree.Roots())
    for (int child : mailboxes.tree.Children(root)) shown = shown || mailboxes.tree.At(child)->text == "grace";
  EXPECT_TRUE(shown);
}

// Covers the fallback order: the desktop is asked first, the commands registered for a scheme run
// only if it fails, and its error is returned when no command is registered.
TEST_F(ShellTest, OpenUrlGivesTheAddressWholeToTheRegisteredCommands) {
  toolkit::CTestDesktop desktop;
  // As with ShellExecute, results up to 32 stand for errors and higher ones for success. That is
  // why 2 and 31 count as failures in this test and 42 as success.
  desktop.shellResult = 2;  // the desktop cannot open it
  desktop.registered["http"] = "\"/opt/browser/run\" -new \"%1\"";
  desktop.registered["mailto"] = "mailer %1";
  // Blanks, quotes and a length beyond any fixed buffer; both schemes named.
  const std::string address = "http://x.test/a b\"c?" + std::string(600, 'q') + "&mailto";
  // The address contains both "http" and "mailto", so both registered commands are started. Each
  // receives it as one argument: the quotation mark and the blanks inside it must not split it,
  // whether or not the template puts quotes around %1.
  EXPECT_EQ(CMainFrame::OpenUrl(address, toolkit::kSwShowNormal), 42);
  ASSERT_EQ(desktop.argumentLists.size(), 2u);
  EXPECT_EQ(desktop.argumentLists[0], (std::vector<std::string>{"/opt/browser/run", "-new", address}));
  EXPECT_EQ(desktop.argumentLists[1], (std::vector<std::string>{"mailer", address}));
  // Opened by the desktop: nothing else runs.
  desktop.shellResult = 42;
  desktop.argumentLists.clear();
  EXPECT_EQ(CMainFrame::OpenUrl("https://y.test/", toolkit::kSwShowNormal), 42);
  EXPECT_TRUE(desktop.argumentLists.empty());
  // No handler registered: the desktop's error stands.
  desktop.shellResult = 31;
  desktop.registered.clear();
  EXPECT_EQ(CMainFrame::OpenUrl("http://z.test/", toolkit::kSwShowNormal), 31);
  EXPECT_TRUE(desktop.argumentLists.empty());
}

// ------------------------------------------------------------ status view

struct ViewCase {
  const char* name;
  std::vector<std::pair<uint32_t, intptr_t>> hints;
  bool paused;
  bool stopping;
  int smtpListening;
  // Expected texts and colours of the SMTP server, delivery and POP3 labels.
  std::string smtpText;
  uint32_t smtpColour;
  std::string deliveryText;
  uint32_t deliveryColour;
  std::string pop3Text;
  uint32_t pop3Colour;
  bool smtpAnimating;
};

// One fresh environment for each row, so that counts of running sessions cannot carry over.
class ViewTable : public ShellTest, public testing::WithParamInterface<ViewCase> {};

// Replays a row's hints into a status view and compares the texts, the colours and the SMTP
// animation. The view gets no other news, so what it shows comes from the hints together with the
// server's state at that time.
TEST_P(ViewTable, LabelsFollowHintsAndServerStates) {
  const ViewCase& c = GetParam();
  CPelmoraView view(m_server);
  // The number of listeners is set before the view is initialised, whereas the paused and stopping
  // flags are set after it. Those two can therefore show only through the hints that follow.
  m_server.smtp = c.smtpListening;
  view.OnInitialUpdate();
  m_server.paused = c.paused;
  m_server.stopping = c.stopping;
  for (const auto& [hint, object] : c.hints) view.OnUpdate(hint, object);
  auto text = [](const char* t) { return std::string(t); };
  (void)text;
  EXPECT_EQ(view.smtpServerLabel.GetWindowText(), c.smtpText) << c.name;
  EXPECT_EQ(view.smtpServerLabel.GetTextColor(), c.smtpColour) << c.name;
  EXPECT_EQ(view.deliveryLabel.GetWindowText(), c.deliveryText) << c.name;
  EXPECT_EQ(view.deliveryLabel.GetTextColor(), c.deliveryColour) << c.name;
  EXPECT_EQ(view.pop3Label.GetWindowText(), c.pop3Text) << c.name;
  EXPECT_EQ(view.pop3Label.GetTextColor(), c.pop3Colour) << c.name;
  EXPECT_EQ(view.smtpServerAnimation.IsPlaying(), c.smtpAnimating) << c.name;
  // An end without a matching begin must not take the counter below zero, or the next session
  // would be counted as none.
  EXPECT_GE(view.smtpServerActive, 0);
}

const std::string kIdle = "Idle";
INSTANTIATE_TEST_SUITE_P(
    Table, ViewTable,
    testing::Values(
        ViewCase{"idle", {}, false, false, 1, "Idle", kColourYellow, "Idle", kColourYellow, "Idle", kColourYellow, false},
        ViewCase{"one session", {{200, 3}}, false, false, 1, "Busy (1)", kColourGreen, "Idle", kColourYellow, "Idle",
                 kColourYellow, true},
        ViewCase{"two overlap, one ends", {{200, 3}, {200, 3}, {201, 3}}, false, false, 1, "Busy (1)", kColourGreen,
                 "Idle", kColourYellow, "Idle", kColourYellow, true},
        ViewCase{"begins and ends", {{200, 3}, {201, 3}}, false, false, 1, "Idle", kColourYellow, "Idle",
                 kColourYellow, "Idle", kColourYellow, false},
        ViewCase{"end without begin", {{201, 3}}, false, false, 1, "Idle", kColourYellow, "Idle", kColourYellow,
                 "Idle", kColourYellow, false},
        ViewCase{"plug-in runs the SMTP animation", {{200, 8}}, false, false, 1, "Idle", kColourYellow, "Idle",
                 kColourYellow, "Idle", kColourYellow, true},
        ViewCase{"direct delivery", {{200, 2}}, false, false, 1, "Idle", kColourYellow, "Busy (1)", kColourGreen,
                 "Idle", kColourYellow, false},
        ViewCase{"no SMTP listener", {{300, 0}}, false, false, 0, "Stopped", kColourRed, "Idle", kColourYellow, "Idle",
                 kColourYellow, false},
        ViewCase{"stopping", {{300, 0}}, false, true, 1, "Stopped", kColourRed, "Stopped", kColourRed, "Stopped",
                 kColourRed, false},
        ViewCase{"paused", {{360, 0}}, true, false, 1, "Idle", kColourYellow, "Paused", kColourRed, "Idle",
                 kColourYellow, false},
        ViewCase{"paused session keeps the label", {{200, 4}}, true, false, 1, "Idle", kColourYellow, "Paused",
                 kColourRed, "Idle", kColourYellow, false}));

TEST_F(ShellTest, DialUpCodesTurnTheConnectionLabel) {
  // The setting is written before the view is initialised, since that is when the label gets its
  // dial-up text.
  WriteNumber("Connection", "Dialup", 1);
  CPelmoraView view(m_server);
  view.OnInitialUpdate();
  EXPECT_EQ(view.connectionLabel.GetWindowText(), platform::LoadStringResource(kStrDialupDown));
  EXPECT_EQ(view.connectionLabel.GetTextColor(), kColourYellow);
  view.OnUpdate(kHintCycleBegins, 0);
  // A cycle that begins without the dial-up code leaves the label yellow; only the code itself
  // turns it green.
  EXPECT_EQ(view.connectionLabel.GetTextColor(), kColourYellow);
  view.OnUpdate(kHintCycleBegins, kHintDialUp);
  EXPECT_EQ(view.connectionLabel.GetWindowText(), platform::LoadStringResource(kStrDialupUp));
  EXPECT_EQ(view.connectionLabel.GetTextColor(), kColourGreen);
  view.OnUpdate(kHintCycleEnds, kHintDialUp);
  EXPECT_EQ(view.connectionLabel.GetTextColor(), kColourYellow);
}

TEST(AnimateCtrl, PlaysFromFirstToLastAndAroundOrStandsStill) {
  CAnimateCtrl animation;
  EXPECT_FALSE(animation.Open(195));  // no such clip
  // No clip is open after the failed Open(), so there is nothing to play.
  EXPECT_FALSE(animation.Play(0, -1, -1));
  ASSERT_TRUE(animation.Open(kClipSmtpServer));
  EXPECT_EQ(animation.Frame(), 0);
  EXPECT_FALSE(animation.OnTick());  // not playing: it stands still
  struct Case {
    const char* name;
    int from, to, repeat;
    std::vector<int> frames;  // the frame after each tick
    bool playingAfter;
  };
  // A last frame of -1 means the end of the clip and a repeat of -1 means without end. The first
  // row shows a clip of 8 frames, as 7 is followed by 0. For "twice", frames 0 and 1 are shown two
  // times, 0 1 0 1; the fourth tick finds the play over and the picture stays on 1.
  const Case cases[] = {
      {"first to last without end", 0, -1, -1, {1, 2, 3, 4, 5, 6, 7, 0, 1}, true},
      {"a part of the clip", 2, 4, -1, {3, 4, 2, 3}, true},
      {"twice", 0, 1, 2, {1, 0, 1, 1}, false},
      {"a last frame past the clip means the last", 6, 99, -1, {7, 6}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Play() is called on a control that may still be running the previous row's range, so it has
    // to replace that range and jump to its own first frame.
    ASSERT_TRUE(animation.Play(c.from, c.to, c.repeat));
    EXPECT_EQ(animation.Frame(), c.from);
    for (int frame : c.frames) {
      animation.OnTick();
      EXPECT_EQ(animation.Frame(), frame);
    }
    EXPECT_EQ(animation.IsPlaying(), c.playingAfter);
  }
  EXPECT_FALSE(animation.Play(5, 3, -1));  // a first frame after the last
  // Stopping and going back to the start are separate steps.
  animation.Stop();
  animation.Seek(0);
  EXPECT_FALSE(animation.IsPlaying());
  EXPECT_EQ(animation.Frame(), 0);
}

// Each kind's animation plays while its sessions run and stops on its first
// frame when the last ends; the plug-in's sessions move the SMTP server's.
TEST_F(ShellTest, TheServicesAnimationsPlayWhileTheyAreBusy) {
  CPelmoraView view(m_server);
  view.OnInitialUpdate();
  struct Anim {
    int kind;
    CAnimateCtrl* animation;
    unsigned clip;
  };
  // Six kinds share four animations: both kinds of delivery drive one, and SMTP and plug-in
  // sessions drive another. Each row must end its session, because the next one expects its
  // animation at rest.
  const Anim anims[] = {{kKindRelayDelivery, &view.deliveryAnimation, kClipDelivery},
                        {kKindDirectDelivery, &view.deliveryAnimation, kClipDelivery},
                        {kKindSmtpSession, &view.smtpServerAnimation, kClipSmtpServer},
                        {kKindPluginSession, &view.smtpServerAnimation, kClipSmtpServer},
                        {kKindPop3Session, &view.pop3Animation, kClipPop3},
                        {kKindPullwick, &view.pullwickAnimation, kClipPullwick}};
  for (const Anim& a : anims) {
    SCOPED_TRACE(a.kind);
    EXPECT_EQ(a.animation->Clip(), a.clip);
    EXPECT_FALSE(a.animation->IsPlaying());
    view.OnUpdate(kHintActivityBegins, a.kind);
    EXPECT_TRUE(a.animation->IsPlaying());
    // Two ticks bring the clip to frame 2, so the 0 expected after the session ends is a real
    // return and not a clip that never moved.
    a.animation->OnTick();
    a.animation->OnTick();
    EXPECT_EQ(a.animation->Frame(), 2);
    view.OnUpdate(kHintActivityEnds, a.kind);
    EXPECT_FALSE(a.animation->IsPlaying());
    EXPECT_EQ(a.animation->Frame(), 0);
  }
  // Two sessions: the first to end leaves it playing.
  view.OnUpdate(kHintActivityBegins, kKindPop3Session);
  view.OnUpdate(kHintActivityBegins, kKindPop3Session);
  view.OnUpdate(kHintActivityEnds, kKindPop3Session);
  EXPECT_TRUE(view.pop3Animation.IsPlaying());
  // A session that begins while the server is paused does not play it.
  m_server.paused = true;
  view.OnUpdate(kHintActivityBegins, kKindPullwick);
  EXPECT_FALSE(view.pullwickAnimation.IsPlaying());
  // The pause is lifted so that it cannot be the reason for the quiet animation in the last check.
  m_server.paused = false;
  // The HTTP service's start moves nothing.
  view.OnUpdate(kHintActivityBegins, kKindHttpStart);
  EXPECT_FALSE(view.deliveryAnimation.IsPlaying());
}

TEST_F(ShellTest, HintsPostedFromAnotherThreadAreHandledOnTheUserInterfaceThread) {
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  // Registering the same name again gives the same number, so the test can post the message that
  // the frame listens for without sharing a constant with it.
  const uint32_t message = platform::RegisterWindowMessage("HV_UPDATE_SERVER_VIEWS");
  // The thread only posts. Two hints travel as window messages and one as a function call, and all
  // of them must wait for this thread to take them up.
  std::thread engine([&] {
    PostToMainWindow(message, kHintActivityBegins, kKindSmtpSession);
    PostToMainWindow(message, kHintActivityBegins, kKindPop3Session);
    PostToUiThread([&] { frame.StatusView().ShowCounts(false, 3, 4); });
  });
  // Joining first makes sure that everything has been posted before the queue is emptied, so the
  // checks after Pump() do not depend on timing.
  engine.join();
  // Nothing changed on the engine's thread.
  EXPECT_EQ(frame.StatusView().smtpServerActive, 0);
  Pump();
  EXPECT_EQ(frame.StatusView().smtpServerActive, 1);
  EXPECT_EQ(frame.StatusView().pop3Label.GetWindowText(), "Busy (1)");
  // ShowCounts was given 3 and 4: the second argument is the number in progress and the third the
  // number outgoing.
  EXPECT_EQ(frame.StatusView().outgoingLabel.GetWindowText(), "4");
  EXPECT_EQ(frame.StatusView().inProgressLabel.GetWindowText(), "3");
}

// ------------------------------------------------------ frame: bars, menus

TEST_F(ShellTest, TheToolbarsHoldTheirCommandsWithOurPicturesForGuestAndAdministrator) {
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  struct Case {
    unsigned toolbar;
    const char* images;
    const char* hotImages;
  };
  for (const Case& c : {Case{kMenuGuest, "128", "26422"}, Case{kMenuAdmin, "156", "26421"}}) {
    SCOPED_TRACE(c.toolbar);
    // The first pass looks at the guest's toolbar as the frame was created. The second logs in,
    // where a plain OK is enough because no password is stored.
    if (c.toolbar == kMenuAdmin) {
      m_ui.steps.push_back([](CDialogModel& dialog) { dialog.OnUserClick(kIdOk); });
      ASSERT_TRUE(frame.Login());
    }
    toolkit::COXCoolToolBar& bar = frame.ToolBar();
    const std::vector<ToolbarButtonDef>& defs = CMainFrame::ToolbarButtons(c.toolbar);
    ASSERT_EQ(bar.GetButtonCount(), static_cast<int>(defs.size()));
    // Pictures are numbered by button and not by position, because separators have none. For a
    // button, a separator and a button, the images are 0 and 1 while the positions are 0 and 2.
    int image = 0;
    for (int i = 0; i < bar.GetButtonCount(); ++i) {
      EXPECT_EQ(bar.Button(i).command, defs[size_t(i)].command);
      EXPECT_EQ(bar.Button(i).IsSeparator(), defs[size_t(i)].command == 0);
      if (defs[size_t(i)].command == 0) continue;
      EXPECT_EQ(bar.Button(i).bitmap, image++);
      EXPECT_NE(defs[size_t(i)].picture, Picture::kNone);
      // Every button has a tool tip and a prompt of its own.
      EXPECT_FALSE(toolkit::CommandTipText(defs[size_t(i)].command).empty()) << defs[size_t(i)].command;
      EXPECT_FALSE(toolkit::CommandPromptText(defs[size_t(i)].command).empty()) << defs[size_t(i)].command;
    }
    ASSERT_NE(bar.GetImageList(), nullptr);
    ASSERT_NE(bar.GetHotImageList(), nullptr);
    EXPECT_EQ(bar.GetImageList()->sourceKey, c.images);
    EXPECT_EQ(bar.GetHotImageList()->sourceKey, c.hotImages);
    EXPECT_EQ(bar.GetHotImageList()->imageWidth, 20);
    // The hot list draws each button's own picture.
    image = 0;
    for (const ToolbarButtonDef& def : defs) {
      if (def.command == 0) continue;
      // One canvas is painted from the image list and the other straight from the picture's
      // drawing. Comparing them pixel by pixel shows that each index leads to the right picture,
      // which the numbers alone could not.
      toolkit::CRecordingCanvas drawn(20, 20), expected(20, 20);
      ASSERT_TRUE(toolkit::PaintListImage(drawn, *bar.GetHotImageList(), image++, toolkit::Point{0, 0}, false));
      DrawPicture(expected, def.picture, toolkit::Rect{0, 0, 20, 20});
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(drawn.Pixel(x, y), expected.Pixel(x, y)) << def.command;
    }
  }
  // Exactly two loads in this order: one when the frame was created and one at the login.
  EXPECT_EQ(m_window.toolbars, (std::vector<unsigned>{kMenuGuest * 100000u + kGuestHotImages,
                                                      kMenuAdmin * 100000u + kAdminHotImages}));
}

TEST_F(ShellTest, ViewTogglesShowAndHideTheBarsAndAreCheckedWhileShown) {
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  // Each bar's command id also serves as its name when the frame shows or hides it, so one loop
  // can test both.
  for (unsigned bar : {kCmdToolbar, kCmdStatusBar}) {
    SCOPED_TRACE(bar);
    m_window.bars.clear();
    toolkit::MenuItem item;
    item.id = bar;
    frame.UpdateMenuItem(item);
    EXPECT_TRUE(item.state & toolkit::kMfsChecked);
    EXPECT_TRUE(frame.IsControlBarShown(bar));
    frame.OnCommand(bar);
    EXPECT_FALSE(frame.IsControlBarShown(bar));
    // The same item is updated again, so the check mark has to be cleared and not merely left
    // unset.
    frame.UpdateMenuItem(item);
    EXPECT_FALSE(item.state & toolkit::kMfsChecked);
    frame.OnCommand(bar);
    EXPECT_TRUE(frame.IsControlBarShown(bar));
    EXPECT_EQ(m_window.bars, (std::vector<std::pair<unsigned, bool>>{{bar, false}, {bar, true}}));
  }
  // The other bar is left alone.
  frame.OnCommand(kCmdToolbar);
  EXPECT_TRUE(frame.IsControlBarShown(kCmdStatusBar));
}

TEST_F(ShellTest, MenuItemsAreUpdatedFromTheCommandsBeforeTheyShow) {
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  m_ui.steps.push_back([](CDialogModel& dialog) { dialog.OnUserClick(kIdOk); });
  ASSERT_TRUE(frame.Login());
  toolkit::CMenuModel& file = *frame.MenuBar()->GetSubMenu(0);
  // Rarely used items would otherwise hide, and this test is about their state, not about which of
  // them show.
  frame.MenuManager().SetHideRarelyUsed(false);
  m_server.interrupt = 1;  // an interrupt runs
  // Opening the popup is what brings the items up to date, so it comes after each change to the
  // server. Every opening is paired with a closing, as a real menu does it.
  frame.MenuManager().OnInitMenuPopup(file);
  frame.MenuManager().OnMenuPopupClosed(file);
  const toolkit::MenuItem& interrupt = file.Item(file.FindCommand(kCmdInterrupt));
  EXPECT_TRUE(interrupt.state & toolkit::kMfsGrayed);
  EXPECT_FALSE(file.Item(file.FindCommand(kCmdConnectNow)).state & toolkit::kMfsGrayed);
  m_server.interrupt = 0;
  m_server.routingFree = true;
  frame.OnCommand(kCmdHoldRouting);
  frame.MenuManager().OnInitMenuPopup(file);
  frame.MenuManager().OnMenuPopupClosed(file);
  // Items are looked up afresh here because the popup has been opened again since the first
  // reference was taken.
  EXPECT_FALSE(file.Item(file.FindCommand(kCmdInterrupt)).state & toolkit::kMfsGrayed);
  EXPECT_EQ(file.Item(file.FindCommand(kCmdHoldRouting)).text, platform::LoadStringResource(kStrReleaseRouting));
}

// The items shown in a popup as the manager converts it (its command ids;
// the expansion item last when items hide).
std::vector<uint32_t> ShownIds(toolkit::COXBitmapMenuManager& manager, toolkit::CMenuModel& menu) {
  std::vector<uint32_t> ids;
  // The manager may give no converted menu, in which case the list stays empty. The items are read
  // before the popup is reported closed.
  toolkit::COXBitmapMenu* shown = manager.OnInitMenuPopup(menu);
  if (shown != nullptr)
    for (const toolkit::ShownMenuItem& item : shown->Items())
      if (!item.separator) ids.push_back(item.id);
  manager.OnMenuPopupClosed(menu);
  return ids;
}

bool Has(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The toolbar and status bar toggles and the rarely used administrator's
// commands hide behind the expansion item until chosen; a chosen command
// stays shown and is saved with the menu's set; a saved set replaces the
// frame's marks.
TEST_F(ShellTest, RarelyUsedCommandsHideUntilChosenAndTheChoiceIsSaved) {
  {
    // The first frame lives in a block of its own, so it is gone before the next one reads back
    // what it saved.
    CMainFrame frame(m_context, m_window, FrameOptions{});
    frame.SetStartPublisher(false);
    ASSERT_TRUE(frame.Create());
    toolkit::COXBitmapMenuManager& manager = frame.MenuManager();
    toolkit::CMenuModel& view = *frame.MenuBar()->GetSubMenu(1);
    std::vector<uint32_t> ids = ShownIds(manager, view);
    EXPECT_FALSE(Has(ids, kCmdToolbar));
    EXPECT_FALSE(Has(ids, kCmdStatusBar));
    EXPECT_TRUE(Has(ids, kCmdShowStatus));
    EXPECT_EQ(ids.back(), toolkit::kExpansionCommand);
    // The expansion item shows everything until the menu loop ends.
    manager.OnEnterMenuLoop();
    manager.OnInitMenuPopup(view);
    EXPECT_TRUE(manager.OnCommand(toolkit::kExpansionCommand));
    ids = ShownIds(manager, view);
    EXPECT_TRUE(Has(ids, kCmdToolbar));
    // Choosing the toolbar's toggle there keeps it shown from then on.
    manager.OnInitMenuPopup(view);
    // The command goes to the menu manager and not to the frame, because the manager is the one
    // that remembers which items have been chosen.
    manager.OnCommand(kCmdToolbar);
    manager.OnExitMenuLoop();
    // The loop has ended and the menu is short again: the toolbar's toggle shows because it was
    // chosen, and the status bar's is hidden again because it was only looked at.
    ids = ShownIds(manager, view);
    EXPECT_TRUE(Has(ids, kCmdToolbar));
    EXPECT_FALSE(Has(ids, kCmdStatusBar));
    // The administrator's rarely used commands.
    m_ui.steps.push_back([](CDialogModel& dialog) { dialog.OnUserClick(kIdOk); });
    ASSERT_TRUE(frame.Login());
    // The menu for new mailboxes is the first item of the administrator's first menu, hence the
    // two steps.
    toolkit::CMenuModel& news = *frame.MenuBar()->GetSubMenu(0)->GetSubMenu(0);
    ids = ShownIds(manager, news);
    for (unsigned hidden : {kCmdNewDomain, kCmdNewAutoresponder, kCmdNewShortcut, kCmdNewRobot, kCmdNewGroup,
                            kCmdNewForward, kCmdNewRelay})
      EXPECT_FALSE(Has(ids, hidden)) << hidden;
    EXPECT_TRUE(Has(ids, kCmdNewUser));
    ids = ShownIds(manager, *frame.MenuBar()->GetSubMenu(0));
    EXPECT_FALSE(Has(ids, kCmdStopServer));
    EXPECT_FALSE(Has(ids, kCmdHoldRouting));
    EXPECT_TRUE(Has(ids, kCmdConnectNow));
    frame.OnCommand(kCmdLogout);  // saves the administrator's set
    frame.OnDestroy();            // saves the guest's
  }
  // The next run reads the sets back: the toggle chosen stays shown.
  CMainFrame again(m_context, m_window, FrameOptions{});
  again.SetStartPublisher(false);
  ASSERT_TRUE(again.Create());
  std::vector<uint32_t> ids = ShownIds(again.MenuManager(), *again.MenuBar()->GetSubMenu(1));
  EXPECT_TRUE(Has(ids, kCmdToolbar));
  EXPECT_FALSE(Has(ids, kCmdStatusBar));
  again.OnDestroy();
  // An empty saved set shows every command.
  toolkit::CRegistryProfile profile("Software\\Halvern Software\\Corvane");
  // The saved set replaces the marks that the frame would make by itself. A set that exists but is
  // empty therefore hides nothing, which differs from having no set at all.
  const std::vector<uint8_t> none = {0, 0, 0, 0};  // a saved set of no command
  ASSERT_TRUE(profile.WriteProfileBinary("MLogout", "RUContents", none));
  ASSERT_TRUE(profile.WriteProfileInt("MLogout", "RUItemsDataSize", 4));
  CMainFrame third(m_context, m_window, FrameOptions{});
  third.SetStartPublisher(false);
  ASSERT_TRUE(third.Create());
  ids = ShownIds(third.MenuManager(), *third.MenuBar()->GetSubMenu(1));
  EXPECT_TRUE(Has(ids, kCmdStatusBar));
  // The expansion item appears only when something is hidden, so here the last item must be an
  // ordinary command.
  EXPECT_NE(ids.back(), toolkit::kExpansionCommand);
  third.OnDestroy();
}

TEST_F(ShellTest, TheStatusBarShowsPromptsAndTheLockIndicators) {
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  const std::string ready = platform::LoadStringResource(kStrReady);
  EXPECT_EQ(m_window.panes[0], ready);
  for (int pane = 1; pane < 4; ++pane) EXPECT_EQ(m_window.panes[size_t(pane)], "");
  // The prompt's text has two parts; the status bar shows the one before the newline and leaves
  // out the tool tip.
  frame.OnMenuSelect(kCmdConnectNow);
  EXPECT_EQ(m_window.panes[0], "Connects now to deliver and fetch the waiting mail");
  frame.OnMenuSelect(kCmdSortByText);  // a command without a prompt: nothing
  EXPECT_EQ(m_window.panes[0], "");
  // A selection of 0 means that no item is selected any more, which brings the resting text back.
  frame.OnMenuSelect(0);
  EXPECT_EQ(m_window.panes[0], ready);
  struct Case {
    bool caps, num, scroll;
    const char* texts[3];
  };
  const Case cases[] = {
      {true, false, false, {"CAP", "", ""}},
      {true, true, true, {"CAP", "NUM", "SCRL"}},
      {false, true, false, {"", "NUM", ""}},
      {false, false, false, {"", "", ""}},
  };
  for (const Case& c : cases) {
    frame.OnKeyStates(c.caps, c.num, c.scroll);
    // Pane 0 holds the message, so the three indicators are found in panes 1 to 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_window.panes[size_t(i + 1)], c.texts[i]) << c.caps << c.num << c.scroll;
  }
  // Only panes that change are given again.
  const int before = m_window.statusTexts;
  frame.OnKeyStates(false, false, false);
  frame.OnMenuSelect(0);
  EXPECT_EQ(m_window.statusTexts, before);
  EXPECT_EQ(frame.StatusBar().Text(CFrameStatusBar::kMessage), ready);
}

TEST_F(ShellTest, AboutShowsTheProgramsVersion) {
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  std::vector<std::string> labels;
  m_ui.steps.push_back([&](CDialogModel& dialog) {
    // The labels are copied inside the step, as the dialog is open only until OK is clicked.
    for (const auto& field : dialog.Fields())
      if (field.desc.kind == FieldKind::kLabel) labels.push_back(field.state.text);
    dialog.OnUserClick(kIdOk);
  });
  frame.OnCommand(kCmdAbout);
  ASSERT_EQ(m_ui.opened, std::vector<unsigned>{kDlgInfo});
  EXPECT_NE(std::find(labels.begin(), labels.end(), FormatVersionString()), labels.end());
  // A result of 0 means that the text starts with "Version ".
  EXPECT_EQ(FormatVersionString().rfind("Version ", 0), 0u);
  frame.OnDestroy();
}

// A desktop without a browser for the help.
class NoBrowserUi : public console_test::ScriptedUi {
 public:
  // The location is recorded before the refusal, so the attempt stays visible to a test.
  bool OpenDocument(const std::string& location) override {
    documents.push_back(location);
    return false;
  }
};

TEST_F(ShellTest, HelpOpensTheUsersHelpPagesOrSaysOnceThatNoBrowserCould) {
  // The four help commands all lead to the same index page. The list of opened documents is
  // cleared on each pass so that one entry means one opening.
  for (unsigned command : {kCmdHelpTopics, kCmdHelp1, kCmdHelp2, kCmdHelp3}) {
    CMainFrame frame(m_context, m_window, FrameOptions{});
    frame.SetStartPublisher(false);
    ASSERT_TRUE(frame.Create());
    EXPECT_TRUE(frame.IsCommandEnabled(command));
    m_ui.documents.clear();
    frame.OnCommand(command);
    ASSERT_EQ(m_ui.documents.size(), 1u) << command;
    EXPECT_EQ(m_ui.documents[0], ConsoleHelpPage("index.html"));
    EXPECT_NE(m_ui.documents[0].find("console-help/index.html"), std::string::npos);
    EXPECT_TRUE(m_ui.messages.empty());
    frame.OnDestroy();
  }
  NoBrowserUi ui;
  // A second context is needed because the frame reaches its user interface through the context,
  // and the fixture's own interface opens documents successfully.
  CConsoleContext context(m_server, ui, false);
  CMainFrame frame(context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  frame.OnCommand(kCmdHelpTopics);
  ASSERT_EQ(ui.messages.size(), 1u);
  // The message names the page that could not be opened, so the user can still find it by hand.
  EXPECT_EQ(ui.messages[0], platform::FormatStringResource(kStrHelpNotOpened, {ConsoleHelpPage("index.html")}));
  EXPECT_EQ(ui.icons[0], kIconExclamation);
  frame.OnDestroy();
}

// Closing the window of a running server: hidden while the tray icon can
// bring it back; without a notification area the administrator is asked
// whether to stop the server, and No keeps the window.
TEST_F(ShellTest, ClosingWithoutANotificationAreaAsksWhetherToStopTheServer) {
  struct Case {
    const char* name;
    bool tray;
    int answer;
    bool hidden, asked, stopped;
  };
  const Case cases[] = {
      {"with a tray the window hides", true, kIdYes, true, false, false},
      {"no tray, No keeps the window", false, kIdNo, false, true, false},
      {"no tray, Yes stops the server", false, kIdYes, false, true, true},
      {"no tray, the default answer (Return) keeps the window", false, 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This has to be set before Create(), because that is when the frame tries to show its tray
    // icon and learns whether there is a place for it.
    m_window.trayWorks = c.tray;
    m_window.hidden = m_window.closed = false;
    m_ui.messages.clear();
    m_ui.answers.clear();
    // An answer of 0 queues nothing, so the fake gives its default, like a user who simply presses
    // Return.
    if (c.answer != 0) m_ui.answers = {c.answer};
    m_server.calls.clear();
    CMainFrame frame(m_context, m_window, FrameOptions{});
    frame.SetStartPublisher(false);
    ASSERT_TRUE(frame.Create());
    EXPECT_EQ(frame.Tray().IsShown(), c.tray);
    frame.OnCommand(kCmdExit);
    EXPECT_EQ(m_window.hidden, c.hidden);
    // Even Yes does not close the window here. The frame asks the server to stop, and closing
    // belongs to the stop that follows.
    EXPECT_FALSE(m_window.closed);
    ASSERT_EQ(m_ui.messages.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(m_ui.messages[0], platform::LoadStringResource(kStrNoTrayStopQuestion));
      // The second button, No, is the default, so that a careless Return does not stop a running
      // server.
      EXPECT_EQ(m_ui.icons[0], kIconQuestion | kButtonsYesNo | kDefaultButton2);
    }
    // Only the stop requests are counted, as other calls to the server would not matter to this
    // test.
    EXPECT_EQ(std::count(m_server.calls.begin(), m_server.calls.end(), "StopServer"), c.stopped ? 1 : 0);
    m_server.calls.clear();
    frame.OnDestroy();
  }
}

// ---------------------------------------------------------- dial-up logon

// A dialer that records what it was asked to dial with and connects.
class RecordingDialer : public FakeDialer {
 public:
  int Dial(const RasDialParams& params) override {
    dialled.push_back(params);
    // Setting the connected entry makes the fake report the line as up afterwards, and 0 is the
    // dialler's code for success.
    m_connected = params.entryName;
    return 0;
  }
  std::vector<RasDialParams> dialled;
};

// Sets up an entry named ISP without a saved password, so that dialling has to ask for a logon.
// The dialling interface and the logon prompt are shared by the whole process, which is why
// TearDown has to reset both.
class DialLogonTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    auto dialer = std::make_unique<RecordingDialer>();
    // The raw pointer is taken before ownership moves to the dialling interface. It stays valid
    // until TearDown replaces the backend.
    m_dialer = dialer.get();
    TheRasApi().SetBackend(std::move(dialer));
    // Waiting is replaced by nothing and the settling time after hanging up is set to 0, so the
    // tests need not sit through real pauses.
    TheRasApi().SetSleeper([](int) {});
    TheRasApi().SetHangUpSettleMs(0);
    RasDialParams entry;
    entry.entryName = "ISP";
    entry.userName = "dialer";
    entry.phoneNumber = "555";
    TheRasApi().SetEntryDialParams(entry, true);  // no password saved
  }
  void TearDown() override {
    // The line is hung up while the recording dialler is still installed, before it is taken away.
    TheRasApi().HangUp();
    TheRasApi().SetBackend(nullptr);
    // Frames install a prompt of their own when they are created; putting the declining one back
    // keeps it from reaching later tests.
    DialUpSetLogonPrompt(DecliningDialLogonPrompt());
    ShellTest::TearDown();
  }
  // Dials on another thread (as the delivery scheduler does) while this
  // thread runs the user-interface calls; the dial's result.
  int DialFromTheScheduler() {
    // The value -1 means that the dial has not finished. The loop turns at most 1000 times with 5
    // milliseconds each, about 5 seconds, and leaves as soon as a result is there.
    std::atomic<int> result{-1};
    std::thread scheduler([&] { result = DialUpConnect("ISP"); });
    for (int i = 0; i < 1000 && result < 0; ++i) {
      // The dialling thread waits for an answer that only this thread can produce, so calling
      // DialUpConnect directly from here would leave nobody to run the dialog.
      RunPendingUiCalls();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    scheduler.join();
    return result;
  }
  RecordingDialer* m_dialer = nullptr;
};

TEST_F(DialLogonTest, TheDialogOpensOnTheWindowsThreadAndItsAnswerIsDialled) {
  struct Case {
    const char* name;
    bool ok;
    bool save;
    int connected;
  };
  const Case cases[] = {
      {"OK with the password saved", true, true, 1},
      {"OK without saving", true, false, 1},
      {"Cancel dials nothing", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have saved its password under this key. If it stayed there, the test
    // for a saved password below would find the old one.
    platform::RegKey root;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, "Software\\Halvern Software\\RAS", root) ==
        platform::ERROR_SUCCESS)
      platform::RegDeleteKeyTree(root, "ISP");
    RasDialParams entry;
    entry.entryName = "ISP";
    entry.userName = "dialer";
    entry.phoneNumber = "555";
    TheRasApi().SetEntryDialParams(entry, true);
    // A line still up from the previous case would leave nothing to dial.
    TheRasApi().HangUp();
    m_dialer->dialled.clear();
    m_ui.opened.clear();
    CMainFrame frame(m_context, m_window, FrameOptions{});
    frame.SetStartPublisher(false);
    ASSERT_TRUE(frame.Create());
    std::thread::id dialogThread;
    std::string shownUser, shownIntro;
    // The checks are made after the dial, not in here: the step only copies what the dialog showed
    // and which thread it ran on.
    m_ui.steps.push_back([&](CDialogModel& dialog) {
      dialogThread = std::this_thread::get_id();
      shownUser = dialog.State(CDialLogonDlg::kFieldUserName).text;
      shownIntro = dialog.State(CDialLogonDlg::kFieldIntro).text;
      dialog.OnUserText(CDialLogonDlg::kFieldUserName, "alice");
      dialog.OnUserText(CDialLogonDlg::kFieldPassword, "open sesame");
      // The tick is what decides about saving. The password is dialled in both of the OK cases,
      // but it may be found in the settings only in the first.
      dialog.OnUserCheck(CDialLogonDlg::kFieldSave, c.save ? 1 : 0);
      dialog.OnUserClick(c.ok ? kIdOk : kIdCancel);
    });
    EXPECT_EQ(DialFromTheScheduler(), c.connected);
    EXPECT_EQ(m_ui.opened, std::vector<unsigned>{kDlgDialLogon});
    EXPECT_EQ(dialogThread, std::this_thread::get_id());
    EXPECT_EQ(shownUser, "dialer");
    EXPECT_NE(shownIntro.find("\"ISP\""), std::string::npos) << shownIntro;
    ASSERT_EQ(m_dialer->dialled.size(), c.ok ? 1u : 0u);
    std::string saved;
    const bool hasSaved = RasRegRead("ISP", "Password", saved) != 0;
    if (c.ok) {
      EXPECT_EQ(m_dialer->dialled[0].userName, "alice");
      EXPECT_EQ(m_dialer->dialled[0].password, "open sesame");
    }
    // Cancel has to leave nothing behind, even though a password had been typed by then.
    EXPECT_EQ(hasSaved, c.ok && c.save);
    if (hasSaved) {
      EXPECT_EQ(saved, "open sesame");
    }
    frame.OnDestroy();
  }
}

TEST_F(DialLogonTest, WithoutTheWindowOrWhenTheServerStopsTheAnswerIsNo) {
  // A Remote console asks nothing for the server.
  {
    FrameOptions options;
    options.remote = true;
    // The declining prompt is installed first, so an answer of no with no dialog opened shows that
    // creating a remote frame does not put its own prompt in place.
    DialUpSetLogonPrompt(DecliningDialLogonPrompt());
    CMainFrame remote(m_context, m_window, options);
    remote.SetStartPublisher(false);
    ASSERT_TRUE(remote.Create());
    EXPECT_EQ(DialFromTheScheduler(), 0);
    EXPECT_TRUE(m_ui.opened.empty());
    remote.OnDestroy();
  }
  // The server's window closed: no dialog, nothing dialled.
  {
    CMainFrame frame(m_context, m_window, FrameOptions{});
    frame.SetStartPublisher(false);
    ASSERT_TRUE(frame.Create());
    frame.OnDestroy();
    // The prompt stays registered after the frame is destroyed, so it has to notice by itself that
    // its window is gone and decline.
    EXPECT_TRUE(DialUpHasLogonPrompt());
    EXPECT_EQ(DialFromTheScheduler(), 0);
    EXPECT_TRUE(m_ui.opened.empty());
    EXPECT_TRUE(m_dialer->dialled.empty());
  }
  // The server stops while the scheduler waits: it is answered "no" at
  // once, and the dialog is not shown afterwards.
  CMainFrame frame(m_context, m_window, FrameOptions{});
  frame.SetStartPublisher(false);
  ASSERT_TRUE(frame.Create());
  std::atomic<int> result{-1};
  std::thread scheduler([&] { result = DialUpConnect("ISP"); });
  // Gives the other thread time to reach its wait. No user-interface calls are run meanwhile, so
  // the dialog cannot open and only the stopping flag can release the thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  m_server.stopping = true;
  scheduler.join();
  EXPECT_EQ(result, 0);
  // The request may still be queued although its answer was already given. Running it now must not
  // open a dialog for a dial that is over.
  RunPendingUiCalls();
  EXPECT_TRUE(m_ui.opened.empty());
  EXPECT_TRUE(m_dialer->dialled.empty());
  // The flag is cleared before the frame is destroyed, so that the clean-up does not run as if the
  // server were stopping.
  m_server.stopping = false;
  frame.OnDestroy();
}

// -------------------------------------------------------------- publisher

class PublisherTest : public ShellTest {
 protected:
  // Replaces the publisher's surroundings with recorders in this fixture. The callbacks keep a
  // pointer to the fixture, so a publisher must not outlive it; the tests declare theirs as
  // locals.
  PublisherHooks Hooks() {
    PublisherHooks hooks;
    hooks.snapshot = [this] { return m_view.Snapshot(); };
    hooks.showCounts = [this](bool busy, int32_t in, int32_t out) {
      shown.push_back(std::to_string(busy) + " " + std::to_string(in) + " " + std::to_string(out));
    };
    hooks.count = [this](int32_t* in, int32_t* out) {
      // The first pointer is null when only the outgoing box is to be counted. The outgoing number
      // is added to what is already there, so the caller has to start it at 0.
      if (in != nullptr) *in = inBox;
      *out += outBox;
      return countWorks;
    };
    // Only notes the requested wait, so a call to Cycle() returns without delay.
    hooks.sleep = [this](uint32_t ms) { slept.push_back(ms); };
    hooks.reloadLog = [this] { ++reloads; };
    return hooks;
  }
  CPelmoraView m_view{m_server};
  std::vector<std::string> shown;
  std::vector<uint32_t> slept;
  int reloads = 0;
  int32_t inBox = 2, outBox = 5;
  bool countWorks = true;
};

TEST_F(PublisherTest, WritesTheStatusSectionAndTakesConnectDatOnce) {
  m_view.OnInitialUpdate();
  m_view.OnUpdate(kHintActivityBegins, kKindSmtpSession);
  CStatusViewPublisher publisher(m_server, false, Hooks());
  publisher.PublishVersion();
  // An empty file is enough: its presence is the request to connect.
  std::ofstream(m_folder.Path("connect.dat")).close();
  publisher.Cycle();
  // One cycle asks for exactly one wait, of the full cycle time.
  EXPECT_EQ(slept, std::vector<uint32_t>{kStatusCycleMs});
  EXPECT_FALSE(platform::FileExists(m_folder.Path("connect.dat")));
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectNow"});
  std::string text;
  uint32_t number = 0;
  ASSERT_TRUE(ReadText("Status", "SMTPServer", text));
  EXPECT_EQ(text, "Busy (1)");
  ASSERT_TRUE(ReadText("Status", "POP3", text));
  EXPECT_EQ(text, "Idle");
  ASSERT_TRUE(ReadText("Status", "m_IMAPServer", text));
  EXPECT_EQ(text, "Idle");
  ASSERT_TRUE(ReadText("Status", "Connection", text));
  EXPECT_EQ(text, platform::LoadStringResource(kStrPermanentLine));
  ASSERT_TRUE(ReadText("Status", "VersionStr", text));
  EXPECT_FALSE(text.empty());
  ASSERT_TRUE(ReadNumber("Status", "Version", number));
  ASSERT_TRUE(ReadNumber("Status", "DiskUsage", number));
  // The disk usage is a percentage, and the real disk decides its value, so only the upper limit
  // can be checked.
  EXPECT_LE(number, 100u);
  ASSERT_TRUE(ReadNumber("Status", "InProgress", number));
  EXPECT_EQ(number, 2u);
  ASSERT_TRUE(ReadNumber("Status", "Outgoing", number));
  EXPECT_EQ(number, 5u);
  // The three numbers are the busy flag, the mail in progress and the mail going out, as the
  // recorder joined them.
  EXPECT_EQ(shown, std::vector<std::string>{"0 2 5"});
  // The next cycle finds no request: the server is asked only once.
  m_server.connectPending = false;
  publisher.Cycle();
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"ConnectNow"});
}

// An idle server's status stays as it is: its cycles write nothing and
// sync nothing; a count that changes is written beside the settings file
// (a volatile key), which is neither rewritten nor synced for it.
TEST_F(PublisherTest, IdleCyclesWriteNothingAndAChangedCountIsNeverSynced) {
  m_view.OnInitialUpdate();
  WriteNumber("General", "EventLevel", 2);
  CStatusViewPublisher publisher(m_server, false, Hooks());
  publisher.PublishVersion();
  // The first cycle does write, so the files and the number of syncs are recorded only after it.
  publisher.Cycle();
  const std::string settingsFile = m_folder.Path("corvane.reg");
  const std::string settings = platform::ReadAll(settingsFile);
  const std::string status = platform::ReadAll(settingsFile + ".volatile");
  // The count must be missing from the settings file and present in the one beside it; the two
  // checks together show where it goes.
  EXPECT_EQ(settings.find("Outgoing"), std::string::npos);
  EXPECT_NE(status.find("Outgoing"), std::string::npos);
  const uint64_t syncs = platform::RegistryFileSyncs();
  for (int i = 0; i < 3; ++i) publisher.Cycle();
  EXPECT_EQ(platform::RegistryFileSyncs(), syncs);
  EXPECT_EQ(platform::ReadAll(settingsFile), settings);
  EXPECT_EQ(platform::ReadAll(settingsFile + ".volatile"), status) << "nothing changed, nothing written";
  // One changed number is enough to make the next cycle write. It can be read back as 9 while the
  // settings file and the number of syncs stay as they were.
  outBox = 9;
  publisher.Cycle();
  EXPECT_EQ(platform::RegistryFileSyncs(), syncs);
  EXPECT_EQ(platform::ReadAll(settingsFile), settings);
  uint32_t number = 0;
  ASSERT_TRUE(ReadNumber("Status", "Outgoing", number));
  EXPECT_EQ(number, 9u);
}

TEST_F(PublisherTest, BusyRoutingKeepsInProgressAndCountsTheOutBoxOnly) {
  // A value from before the cycle; finding 7 again shows that it was left alone and not
  // overwritten with 0 while routing was busy.
  WriteNumber("Status", "InProgress", 7);
  m_server.routingBusy = true;
  CStatusViewPublisher publisher(m_server, false, Hooks());
  publisher.Cycle();
  uint32_t number = 0;
  ASSERT_TRUE(ReadNumber("Status", "InProgress", number));
  EXPECT_EQ(number, 7u);
  // The middle number is 0 because the mail in progress was not counted, and the leading 1 tells
  // the view to show the routing text in its place.
  EXPECT_EQ(shown, std::vector<std::string>{"1 0 5"});
  m_view.ShowCounts(true, 0, 5);
  EXPECT_EQ(m_view.inProgressLabel.GetWindowText(), platform::LoadStringResource(kStrRouting));
  // A failed count skips the cycle's display and values.
  countWorks = false;
  publisher.Cycle();
  EXPECT_EQ(shown.size(), 1u);
}

// The remote publisher runs beside a server that publishes its own state, so it must not write the
// labels or the version, nor take the connect request away from it.
TEST_F(PublisherTest, RemoteConsoleWritesOnlyTheCountsAndLeavesConnectDat) {
  std::ofstream(m_folder.Path("connect.dat")).close();
  CStatusViewPublisher publisher(m_server, true, Hooks());
  publisher.PublishVersion();
  publisher.Cycle();
  std::string text;
  uint32_t number = 0;
  EXPECT_FALSE(ReadText("Status", "SMTPServer", text));
  EXPECT_FALSE(ReadNumber("Status", "Version", number));
  EXPECT_TRUE(ReadNumber("Status", "Outgoing", number));
  EXPECT_TRUE(platform::FileExists(m_folder.Path("connect.dat")));
  EXPECT_TRUE(m_server.calls.empty());
}

TEST_F(PublisherTest, RemoteConsoleShowsWhatTheServerPublished) {
  m_view.OnInitialUpdate();
  WriteText("Status", "SMTPServer", "Busy (2)");
  WriteText("Status", "POP3", "IDLE");  // the idle text in any case
  WriteText("Status", "Pullwick", "stopped");
  WriteText("Status", "Connection", "Dial-up line up");
  WriteNumber("Status", "DiskUsage", 42);
  PublisherHooks hooks = Hooks();
  int shownStatus = 0;
  // The hook passes the published state on to the view, as the frame would do, and counts how
  // often it is called.
  hooks.showServerStatus = [&](const StatusSnapshot& status, int32_t disk, bool hasDisk) {
    ++shownStatus;
    m_view.ShowRemoteStatus(status, disk, hasDisk);
  };
  CStatusViewPublisher publisher(m_server, true, std::move(hooks));
  publisher.Cycle();
  EXPECT_EQ(shownStatus, 1);
  EXPECT_EQ(m_view.smtpServerLabel.GetWindowText(), "Busy (2)");
  // The remote view has only the published words to go by: the idle text gives yellow, the stopped
  // text gives red, and "Busy (2)" gives green and a moving picture.
  EXPECT_EQ(m_view.smtpServerLabel.GetTextColor(), kColourGreen);
  EXPECT_TRUE(m_view.smtpServerAnimation.IsPlaying());
  EXPECT_EQ(m_view.pop3Label.GetWindowText(), "IDLE");
  EXPECT_EQ(m_view.pop3Label.GetTextColor(), kColourYellow);
  EXPECT_EQ(m_view.pullwickLabel.GetTextColor(), kColourRed);
  EXPECT_FALSE(m_view.pullwickAnimation.IsPlaying());
  EXPECT_EQ(m_view.deliveryLabel.GetWindowText(), "Idle");  // nothing published: unchanged
  EXPECT_EQ(m_view.connectionLabel.GetWindowText(), "Dial-up line up");
  EXPECT_EQ(m_view.diskMeter.GetPos(), 42);
  EXPECT_EQ(shown, std::vector<std::string>{"0 2 5"});  // its own counts
  // The server's session ended.
  WriteText("Status", "SMTPServer", "Idle");
  publisher.Cycle();
  EXPECT_EQ(m_view.smtpServerLabel.GetTextColor(), kColourYellow);
  EXPECT_FALSE(m_view.smtpServerAnimation.IsPlaying());
}

TEST_F(PublisherTest, FollowsAChangedLogLevel) {
  WriteNumber("General", "EventLevel", 2);
  CStatusViewPublisher publisher(m_server, false, Hooks());
  // Starting remembers the current log level. The thread is stopped at once so that the cycles
  // below run on this thread alone.
  ASSERT_TRUE(publisher.Start());
  publisher.Stop();
  EXPECT_EQ(publisher.RememberedLogLevel(), 2);
  // The thread may already have run a cycle before it stopped, so reloads are compared with this
  // number and not with 0.
  const int before = reloads;
  publisher.Cycle();
  EXPECT_EQ(reloads, before);
  WriteNumber("General", "EventLevel", 4);
  publisher.Cycle();
  EXPECT_EQ(reloads, before + 1);
}

TEST_F(ShellTest, PublisherThreadStopsAndJoinsPromptly) {
  // Only the counting hook is set here; the publisher has to start and stop with the others left
  // empty.
  PublisherHooks hooks;
  hooks.count = [](int32_t* in, int32_t* out) {
    if (in) *in = 0;
    *out += 0;
    return true;
  };
  CStatusViewPublisher publisher(m_server, false, std::move(hooks));
  ASSERT_TRUE(publisher.Start());
  EXPECT_TRUE(publisher.IsRunning());
  publisher.Stop();  // joins within a slice of the two-second wait
  EXPECT_FALSE(publisher.IsRunning());
}

}  // namespace

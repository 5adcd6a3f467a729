// console/shell/support_report_test.cpp - the support report's text, its
// module list from the process's maps, Copy and Send; the splash model.
#include <gtest/gtest.h>

#include "console/console_resources.h"
#include "console/console_test_env.h"
#include "console/pages/setup_resources.h"
#include "console/shell/splash.h"
#include "console/shell/support_report.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "toolkit/recording_canvas.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// The ten lines cover the ways a mapping can be judged: two files in two parts each, a file mapped
// only as data, a deleted file, the bracketed heap and stack, and a line that does not parse. Only
// pelmora, libc and libwx remain.
TEST(SupportReport, ModulesAreTheMappedFilesThatHoldCode) {
  const std::string maps =
      "55d0c0000000-55d0c0010000 r--p 00000000 08:01 11 /opt/corvane/pelmora\n"
      "55d0c0010000-55d0c0050000 r-xp 00010000 08:01 11 /opt/corvane/pelmora\n"
      "55d0c1000000-55d0c1100000 rw-p 00000000 00:00 0 [heap]\n"
      "7f0000000000-7f0000020000 r--p 00000000 08:01 12 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f0000020000-7f0000190000 r-xp 00020000 08:01 12 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f0000200000-7f0000201000 r--p 00000000 08:01 13 /usr/lib/locale/C.utf8/LC_CTYPE\n"
      "7f0000300000-7f0000310000 r-xp 00000000 08:01 14 /usr/lib/libwx_gtk3u_core-3.2.so.0.2.2\n"
      "7f0000400000-7f0000401000 r-xp 00000000 08:01 15 /tmp/gone.so (deleted)\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n"
      "garbage line\n";
  const std::vector<LoadedModule> modules = ParseProcessMaps(maps);
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_EQ(modules[0].name, "pelmora");
  EXPECT_EQ(modules[0].loadAddress, 0x55d0c0000000u);
  // Both mappings are joined: 0x55d0c0050000 less 0x55d0c0000000 is 0x50000.
  EXPECT_EQ(modules[0].size, 0x50000u);
  EXPECT_FALSE(modules[0].hasVersion);
  EXPECT_EQ(modules[1].path, "/usr/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_TRUE(modules[1].hasVersion);
  EXPECT_EQ(modules[1].version[0], 6u);
  // The version is 0.2.2 from behind ".so.", not the 3.2 that is part of the library's name.
  EXPECT_EQ(modules[2].version[0], 0u);
  EXPECT_EQ(modules[2].version[1], 2u);
  EXPECT_EQ(modules[2].version[2], 2u);
  const std::string text = FormatModuleList(modules);
  // 0x50000 is 327680. The preferred base is 0 because parsing alone reads no headers, and the
  // line end directly after the size shows that no version was printed.
  EXPECT_NE(text.find("Module: pelmora /opt/corvane/pelmora\r\n\tLoad Address: 0x55D0C0000000 ( 0x0 ) Size: 327680\r\n"),
            std::string::npos);
  // 0x190000 is 1638400. The name gives only the 6; the other three places print as 0.
  EXPECT_NE(text.find("Size: 1638400 File Version: 6.0.0.0\r\n"), std::string::npos);
}

// Runs on the live process, so it relies on the test program being called console_shell_test and
// on libc being loaded as a shared library. A renamed program fails the check on `self`.
TEST(SupportReport, ThisProcessListsItsOwnModules) {
  bool available = false;
  const std::vector<LoadedModule> modules = LoadedModules(&available);
  ASSERT_TRUE(available);
  bool self = false, libc = false;
  for (const LoadedModule& m : modules) {
    if (m.name == "console_shell_test") {
      self = true;
      EXPECT_GT(m.size, 0u);
    }
    // Compares only the start of the name, so the number behind "libc.so" does not matter.
    if (m.name.rfind("libc.so", 0) == 0) {
      libc = true;
      EXPECT_EQ(m.preferredBase, 0u);  // a shared object asks for no address
    }
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(libc);
}

TEST(SupportReport, SystemLineFromUname) {
  struct Case {
    SystemName name;
    const char* expected;
  };
  // The first release has build 0, which is not printed; the second shows its build 90; the third
  // has no number to read and no machine, so both zeros appear and the brackets are gone.
  const Case cases[] = {
      {{"Linux", "6.1.0-18-amd64", "x86_64"}, "OS: Linux v6.1 (x86_64) 6.1.0-18-amd64\n"},
      {{"Linux", "5.10.90", "aarch64"}, "OS: Linux v5.10 Build:90 (aarch64) 5.10.90\n"},
      {{"Linux", "odd", ""}, "OS: Linux v0.0 odd\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeSystem(c.name), c.expected);
  SystemName self;
  ASSERT_TRUE(ReadSystemName(self));
  const std::string report = BuildSupportReport();
  // rfind with position 0 can match only at the start, so this asks whether the report begins with
  // the title.
  EXPECT_EQ(report.rfind(platform::LoadStringResource(kStrTitle) + " ", 0), 0u);
  EXPECT_NE(report.find("\r\n\r\nOS: " + self.sysname), std::string::npos);
  // "Module: " must follow the heading at once, so a heading over an empty list would fail.
  EXPECT_NE(report.find("\r\nCurrently loaded shared libraries:\r\nModule: "), std::string::npos);
  EXPECT_EQ(report.find(".dll"), std::string::npos);
}

// Stands for a console with a clipboard: it keeps the text handed to it so that the test can
// compare it.
class ClipboardUi : public console_test::ScriptedUi {
 public:
  bool SetClipboardText(const std::string& text) override {
    copied = text;
    return true;
  }
  std::string copied;
};

class SupportReportDialog : public ConsoleTestEnv {};

TEST_F(SupportReportDialog, CopyGivesTheNoteAndTheReport) {
  ClipboardUi ui;
  CConsoleContext context(m_server, ui, false);
  CSupportReportDlg dialog;
  // A preset report keeps OnInitDialog from building the real one, whose text differs from machine
  // to machine.
  dialog.m_report = "the report";
  dialog.SetContext(&context);
  dialog.Initialise();
  EXPECT_EQ(dialog.State(CSupportReportDlg::kReport).text, "the report");
  // The note is typed into the field and not set in m_note, so the copied text is right only if
  // the click fetches the fields first.
  dialog.OnUserText(CSupportReportDlg::kNote, "it stopped");
  dialog.OnUserClick(CSupportReportDlg::kCopy);
  EXPECT_EQ(ui.copied, "it stopped\r\nthe report");
  // Without a clipboard nothing is copied and nothing said.
  CSupportReportDlg plain;
  plain.m_report = "x";
  plain.SetContext(&m_context);
  plain.Initialise();
  plain.OnUserClick(CSupportReportDlg::kCopy);
  EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(SupportReportDialog, SendQueuesTheReportOrSaysItCouldNot) {
  MakeStore("example.test", "amy");
  // The address is set to the store's own user, so the test also shows that Send follows the
  // setting and not the built-in default.
  WriteText("General", "SupportAddress", "amy@example.test");
  CSupportReportDlg dialog;
  dialog.SetContext(&m_context);
  dialog.Initialise();
  EXPECT_NE(dialog.State(CSupportReportDlg::kReport).text.find("OS: "), std::string::npos);
  dialog.OnUserText(CSupportReportDlg::kNote, "please look");
  dialog.OnUserClick(CSupportReportDlg::kSend);
  EXPECT_EQ(m_ui.messages, std::vector<std::string>{platform::FormatStringResource(kStrReportSent, {"amy@example.test"})});
  // The list is compared whole: exactly one route pass and no other call to the server.
  EXPECT_EQ(m_server.calls, std::vector<std::string>{"RequestRoutePass"});
  {
    // The holds are given the bare store pointer, so the store is declared first and outlives
    // them. The block releases everything before the store's folder is changed below.
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageBox> inbox(store.get(), store->GetInBox());
    StoreHold<CMessageEnvelope> envelope(store.get(), inbox->GetFirstEnvelope());
    // Stops the test here when the in-box is empty; the lines below would otherwise use an empty
    // hold.
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->GetAddress()->GetInternetEmailAddress(), "amy@example.test");
    StoreHold<CMessage> message(store.get(), store->FindMessage(envelope->GetMessageID()));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->GetInternetSubject(), "Support Report");
  }
  // No store: the failure is said.
  WriteText("General", "SpoolDir", m_folder.Path("nowhere") + "/");
  // The folder settings have just changed. Without this reset a cached folder could still lead to
  // the first store, and the send would succeed.
  ResetFolderCachesForTest();
  m_ui.messages.clear();
  // The same dialog sends again after a success, and its note and report are still in place.
  dialog.OnUserClick(CSupportReportDlg::kSend);
  EXPECT_EQ(m_ui.messages,
            std::vector<std::string>{platform::FormatStringResource(kStrReportNotSent, {"amy@example.test"})});
  // A failed send must leave the dialog open, so that the text is not lost.
  EXPECT_FALSE(dialog.IsEnded());
  EXPECT_EQ(SupportAddress(), "amy@example.test");
}

class SplashStartTest : public ConsoleTestEnv {};

TEST_F(SplashStartTest, SettingsChooseTheModeAndTheStoreWork) {
  struct Case {
    int onStartup;  // -1: missing
    int heavy;
    int mode;
    StartupStoreWork work;
  };
  // Missing settings act like a start-up clean with the animation. A heavy value of 2 asks for the
  // re-index and 3 falls back to the clean. With OnStartup 0 the heavy value is ignored and the
  // timer mode is used.
  const Case cases[] = {
      {-1, -1, CSplashDlg::kAnimationMode, StartupStoreWork::kClean},
      {1, 2, CSplashDlg::kAnimationMode, StartupStoreWork::kReIndex},
      {1, 3, CSplashDlg::kAnimationMode, StartupStoreWork::kClean},
      {0, 2, CSplashDlg::kTimerMode, StartupStoreWork::kNone},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output: 1 and 2 show as 12, the two missing settings as -11.
    SCOPED_TRACE(c.onStartup * 10 + c.heavy);
    // Each case starts without the key, so values written by the case before it cannot pass for
    // missing ones.
    RegDeleteSettingKey("Compress");
    if (c.onStartup >= 0) WriteNumber("Compress", "OnStartup", uint32_t(c.onStartup));
    if (c.heavy >= 0) WriteNumber("Compress", "OnStartupHeavy", uint32_t(c.heavy));
    const SplashStart start = ReadSplashStart();
    EXPECT_EQ(start.mode, c.mode);
    EXPECT_EQ(start.work, c.work);
  }
}

TEST(Splash, TimerModeClosesOnTheSixthTickWithItsCaptionOnTop) {
  CSplashDlg timer(CSplashDlg::kTimerMode);
  EXPECT_EQ(timer.Caption(), platform::LoadStringResource(kStrSplashCaption));
  EXPECT_TRUE(timer.IsTopmost());
  EXPECT_FALSE(timer.ShowsAnimation());
  // The first five ticks leave the dialog open and the sixth closes it. A later tick reports false
  // again, so the caller is told of the closing once.
  for (int tick = 1; tick <= 5; ++tick) EXPECT_FALSE(timer.OnTimer()) << tick;
  EXPECT_TRUE(timer.OnTimer());
  EXPECT_FALSE(timer.OnTimer());  // closed once
  CSplashDlg animated;
  EXPECT_EQ(animated.Caption(), "");
  EXPECT_FALSE(animated.HasTimer());
  EXPECT_EQ(animated.AnimationRect(), (toolkit::Rect{172, 230, 308, 280}));
  toolkit::CRecordingCanvas canvas;
  animated.Draw(canvas);
  EXPECT_FALSE(canvas.OpsOf("text").empty());  // the title on the picture
  // A fresh canvas, so the fills recorded by Draw are not counted for the strip.
  toolkit::CRecordingCanvas strip;
  animated.DrawAnimation(strip, 7);
  // More than one fill is required, so a bare background would not pass.
  EXPECT_GT(strip.OpsOf("fill").size(), 1u);
}

}  // namespace

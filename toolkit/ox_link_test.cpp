/*
 * Checks link actions, link texts and the desktop services by what reaches the desktop and what
 * state is left behind. A local CTestDesktop stands behind the Desktop() calls of the link code:
 * it records opens, boxes, beeps and argument lists, and its shellResult steers a test into the
 * failure paths. It has to exist before the call under test. The message test uses a message
 * window and pumps the queue itself, while the desktop tests run CDesktopServices directly on a
 * temporary folder or registry file.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>


#include "platform/test_folder.h"
#include "platform/message_queue.h"
#include "platform/registry.h"
#include "platform/string_resources.h"
#include "toolkit/ox_link_action.h"
#include "toolkit/ox_link_static.h"
#include "toolkit/test_desktop.h"
#include "toolkit/toolkit_resources.h"

namespace toolkit {
namespace {

// A row with a null verb expects that the desktop is not reached at all; the other rows expect
// exactly one open with the record's parameters, directory and show command.
TEST(LinkActionTest, EachKindOpensWithItsVerbAndRestoresTheRecord) {
  struct Case {
    const char* name;
    // A plain int, so that the table can hold values outside the enum: 6 and -1 lie just beyond
    // its two ends.
    int type;
    const char* verb;
    const char* file;  // as handed to the desktop
    bool ok;
    int error;
  };
  const Case cases[] = {
      {"none does nothing and succeeds", COXLinkAction::kNone, nullptr, nullptr, true, -1},
      {"open", COXLinkAction::kOpen, "open", "doc.txt", true, -1},
      {"second verb", COXLinkAction::kSecondVerb, "edit", "doc.txt", true, -1},
      {"third verb", COXLinkAction::kThirdVerb, "print", "doc.txt", true, -1},
      {"formatted target, for the call only", COXLinkAction::kFormatted, "open", "mailto:doc.txt", true, -1},
      {"type out of range", 6, nullptr, nullptr, false, COXLinkAction::kBadType},
      {"negative type", -1, nullptr, nullptr, false, COXLinkAction::kBadType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desktop for each row keeps the count of opens from adding up over the table.
    CTestDesktop desktop;
    COXLinkAction action;
    action.m_type = c.type;
    action.m_file = "doc.txt";
    action.m_parameters = "-x";
    action.m_directory = "/tmp";
    EXPECT_EQ(action.Execute(false), c.ok);
    EXPECT_EQ(action.m_error, c.error);
    // The formatted row gives this check its weight: the desktop was handed "mailto:doc.txt" while
    // the record must still say "doc.txt".
    EXPECT_EQ(action.m_file, "doc.txt") << "the record is restored";
    if (c.verb) {
      ASSERT_EQ(desktop.opens.size(), 1u);
      EXPECT_EQ(desktop.opens[0].verb, c.verb);
      EXPECT_EQ(desktop.opens[0].file, c.file);
      EXPECT_EQ(desktop.opens[0].parameters, "-x");
      EXPECT_EQ(desktop.opens[0].directory, "/tmp");
      EXPECT_EQ(desktop.opens[0].show, 1);
      // The test desktop answers 42 unless told otherwise, which is above 32 and so a success
      // whose value is kept as the instance.
      EXPECT_EQ(action.m_instance, 42);
    } else {
      EXPECT_TRUE(desktop.opens.empty());
    }
    EXPECT_TRUE(desktop.boxes.empty()) << "no report unless asked";
  }
}

TEST(LinkActionTest, ShellFailureKeepsTheCodeAndReportsItsText) {
  struct Case {
    int code;
    unsigned textId;
  };
  // Code 0 proves that zero is treated as a failure, and 12 has no entry in the table of texts, so
  // it must give the generic one.
  const Case cases[] = {{0, kIdsLinkErrorOutOfMemory}, {2, kIdsLinkErrorFileNotFound}, {3, kIdsLinkErrorPathNotFound},
                        {5, kIdsLinkErrorAccessDenied}, {31, kIdsLinkErrorNoAssociation}, {12, kIdsLinkErrorGeneric}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CTestDesktop desktop;
    desktop.shellResult = c.code;
    COXLinkAction action;
    action.m_file = "x";
    EXPECT_FALSE(action.Execute(true));
    EXPECT_EQ(action.m_error, c.code);
    // A failure code belongs in m_error alone; the instance stays 0.
    EXPECT_EQ(action.m_instance, 0);
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].first, platform::LoadStringResource(c.textId));
    // Comparing the whole list also proves that there was just one beep.
    EXPECT_EQ(desktop.beeps, std::vector<unsigned>{kMbOk});
  }
}

TEST(LinkActionTest, WindowMessageIsSentWithTheRecordOrRefused) {
  CTestDesktop desktop;
  const COXLinkAction* seen = nullptr;
  // The window procedure captures this by reference, so changing it later turns the same window
  // from accepting to refusing.
  intptr_t answer = 1;
  platform::WindowHandle window = platform::CreateMessageWindow(
      [&](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t lParam) -> intptr_t {
        if (message == platform::kMsgUser + 5) seen = reinterpret_cast<const COXLinkAction*>(lParam);
        return answer;
      });
  COXLinkAction action;
  action.m_type = COXLinkAction::kMessage;
  action.m_message = platform::kMsgUser + 5;
  action.m_targetWindow = window;
  EXPECT_TRUE(action.Execute(true));
  // A sent message is handled before Execute returns, so the address is already here without
  // pumping the queue.
  EXPECT_EQ(seen, &action);
  answer = 0;
  EXPECT_FALSE(action.Execute(true));
  EXPECT_EQ(action.m_error, COXLinkAction::kMessageRefused);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  // kMessage has the value 1, hence the first type name id plus 1.
  EXPECT_NE(desktop.boxes[0].first.find(platform::LoadStringResource(kIdsActionTypeNameFirst + 1)), std::string::npos)
      << "the refusal names the action's kind: " << desktop.boxes[0].first;

  // Aimed at every window: posted, and a success when the post succeeds.
  action.m_targetWindow = COXLinkAction::kBroadcast;
  // Cleared so that a later address can only come from the broadcast. The window still answers 0
  // at this point, yet Execute succeeds, since nobody waits for the answer to a posted message.
  seen = nullptr;
  EXPECT_TRUE(action.Execute(false));
  EXPECT_EQ(seen, nullptr) << "posted, not sent";
  // The queue is emptied while the action is still in scope, because the posted message carries
  // its address.
  platform::Message msg;
  while (platform::PeekMessage(msg, true)) platform::DispatchMessage(msg);
  EXPECT_EQ(seen, &action);
  // The window procedure refers to locals of this test, so the window must go before they do.
  platform::DestroyMessageWindow(window);
}

TEST(LinkStaticTest, HoverColoursAndUnderlineFollowTheMouse) {
  COXLinkStatic link;
  link.SetWindowText("https://example.test");
  link.SetWindowRect(Rect{10, 10, 200, 40});
  // Without a centring or right-aligned style the top left corner stays: 10 + 70 gives the right
  // edge 80, and 10 + 13 the bottom 23.
  link.Attach(Size{70, 13}, Size{0, 0});
  EXPECT_EQ(link.m_target, "https://example.test");
  EXPECT_EQ(link.GetWindowRect(), (Rect{10, 10, 80, 23})) << "sized to the text";
  EXPECT_TRUE(link.GetStyle() & kSsNotify);
  EXPECT_EQ(link.TextColor(), link.m_linkColor);
  EXPECT_FALSE(link.IsUnderlined());
  link.OnMouseMove();
  EXPECT_TRUE(link.m_timerRunning);
  EXPECT_EQ(link.TextColor(), link.m_hoverColor);
  EXPECT_TRUE(link.IsUnderlined());
  // A tick with the cursor still inside must change nothing; the next one, outside, ends the
  // hover.
  link.OnTimer(true);
  EXPECT_TRUE(link.m_hover);
  link.OnTimer(false);
  EXPECT_FALSE(link.m_timerRunning);
  EXPECT_FALSE(link.IsUnderlined());
  // Up to here the default hover mode let the underline come and go. The same enter and leave are
  // now repeated in the always mode, where the tick must not remove it.
  link.SetUnderline(COXLinkStatic::kUnderlineAlways);
  link.OnMouseMove();
  link.OnTimer(false);
  EXPECT_TRUE(link.IsUnderlined()) << "always underlined";
}

// Each row gives a registered command and the argument list it should lead to. An empty list means
// that no program may run and the error box has to appear instead.
TEST(LinkStaticTest, ClickFallsBackToTheRegisteredCommand) {
  struct Case {
    const char* name;
    const char* target;
    const char* scheme;
    const char* command;
    std::vector<std::string> want;  // arguments run, none for none
  };
  const Case cases[] = {
      {"quoted %1", "http://a.test/", "http", "\"/usr/bin/browser\" \"%1\"", {"/usr/bin/browser", "http://a.test/"}},
      {"bare %1", "http://a.test/", "http", "browser -new %1", {"browser", "-new", "http://a.test/"}},
      {"no %1", "http://a.test/", "http", "browser", {"browser", "http://a.test/"}},
      {"mail", "mailto:x@a.test", "mailto", "mailer \"%1\"", {"mailer", "mailto:x@a.test"}},
      {"blanks and quotes stay in the target", "http://a.test/a b\"; rm x", "http", "browser %1",
       {"browser", "http://a.test/a b\"; rm x"}},
      {"no registered command", "http://a.test/", "none", "x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestDesktop desktop;
    // Makes the first try through the shell fail in each row, which is the only way to the
    // registered command.
    desktop.shellResult = 31;
    // The last row registers its command under "none", so the lookup for "http" finds nothing and
    // the shell's 31 is what gets reported.
    desktop.registered[c.scheme] = c.command;
    // The link is never attached, as a click needs no more than m_target.
    COXLinkStatic link;
    link.m_target = c.target;
    link.OnClicked();
    EXPECT_TRUE(desktop.commandLines.empty()) << "nothing goes through a command line";
    if (!c.want.empty()) {
      ASSERT_EQ(desktop.argumentLists.size(), 1u);
      EXPECT_EQ(desktop.argumentLists[0], c.want);
      EXPECT_TRUE(link.m_visited);
      EXPECT_TRUE(desktop.boxes.empty());
    } else {
      EXPECT_TRUE(desktop.argumentLists.empty());
      EXPECT_FALSE(link.m_visited);
      ASSERT_EQ(desktop.boxes.size(), 1u);
      EXPECT_EQ(desktop.boxes[0].first,
                "Unable to open hyperlink:\n\nThere is no application associated\nwith the given filename extension.");
    }
  }
  EXPECT_EQ(COXLinkStatic::ErrorText(99), "Unable to open hyperlink:\n\nUnknown Error (99) occurred.");
}

TEST(DesktopTest, RegisteredCommandComesFromTheClassesRoot) {
  platform::TestFolder folder;
  platform::SetRegistryFilePath(folder.Path("corvane.reg"));
  platform::RegKey key;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CLASSES_ROOT, "http\\shell\\open\\command", key), 0);
  const char command[] = "browser \"%1\"";
  // The size includes the terminating zero, which must not turn up in the string read back below.
  ASSERT_EQ(platform::RegSetValueEx(key, "", platform::REG_SZ, command, sizeof command), 0);
  CDesktopServices desktop;
  std::string read;
  EXPECT_TRUE(desktop.ReadRegisteredOpenCommand("http", read));
  EXPECT_EQ(read, "browser \"%1\"");
  // Only the http key was written, so the mail lookup has to fail.
  EXPECT_FALSE(desktop.ReadRegisteredOpenCommand("mailto", read));
  platform::SetRegistryFilePath("");
}

// The codes tell the cases apart: 2 for a file missing from an existing folder, 3 when the folder
// is missing too. The print row names the same missing file as the first but expects 31, so the
// verb must be judged before the file.
TEST(DesktopTest, MissingFilesAndUnknownVerbsAnswerWithoutStartingAnything) {
  platform::TestFolder folder;
  CDesktopServices desktop;
  EXPECT_EQ(desktop.ShellExecute("open", folder.Path("missing.txt"), "", "", 1), 2);
  EXPECT_EQ(desktop.ShellExecute("open", folder.Path("no/such/missing.txt"), "", "", 1), 3);
  EXPECT_EQ(desktop.ShellExecute("print", folder.Path("missing.txt"), "", "", 1), 31);
  EXPECT_EQ(desktop.ShellExecute("open", "", "", "", 1), 2);
}

TEST(ToolkitStringsTest, NoIdIsGivenTwiceBesideTheServerCoresTexts) {
  EXPECT_TRUE(platform::DuplicateStringResourceIds().empty());
  // Shows that the toolkit's texts are loaded at all; otherwise the check for duplicates could
  // pass with nothing of theirs to compare.
  EXPECT_FALSE(platform::LoadStringResource(kIdsBarSeparatorAfter).empty());
}

}  // namespace
}  // namespace toolkit

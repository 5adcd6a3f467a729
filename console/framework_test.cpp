// console/framework_test.cpp - the dialog and page framework without a
// display: the field checks as a table, focus and messages of a refusal,
// settings bound to page members, and the sheet's protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "console/console_resources.h"
#include "console/console_test_env.h"
#include "console/property_sheet.h"
#include "console/ui_dispatch.h"
#include "platform/string_resources.h"
#include "processing/mail_router.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// A dialog with one field of each checked kind; the check under test is
// chosen by the case.
enum Check { kNotEmpty, kSameText, kMailbox, kBoxName, kHost, kNumber, kRange, kMaxChars, kNotZero };

class CheckDialog : public CDialogModel {
 public:
  explicit CheckDialog(Check check) : CDialogModel(900, 0), m_check(check) {
    AddEdit(1, 0);
    AddEdit(2, 0);
    AddButton(kIdOk, kStrOk, 100);
  }
  std::string text;
  std::string second;
  int32_t number = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override {
    switch (m_check) {
      case kNumber:
      case kRange:
      case kNotZero:
        DDX_Text(dx, 1, number);
        if (m_check == kRange) DDV_MinMaxInt(dx, number, 1, 65535);
        if (m_check == kNotZero) DDV_NotEqualValue(dx, static_cast<uint32_t>(number), 0, 1, 27001);
        break;
      default:
        DDX_Text(dx, 1, text);
        DDX_Text(dx, 2, second);
        dx.PrepareField(1);
        if (m_check == kNotEmpty) DDV_NotEmpty(dx, text, 1, kStrNoAddress);
        if (m_check == kSameText) DDV_SameText(dx, text, second, 1, kStrPasswordsDiffer);
        if (m_check == kMailbox) DDV_MailboxAddress(dx, text, 1, kStrNoAddress);
        if (m_check == kBoxName) DDV_BoxName(dx, text, 1, kStrNoAddress);
        if (m_check == kHost) DDV_IPAddressOrHost(dx, text, 1, kStrHostUnresolved);
        if (m_check == kMaxChars) DDV_MaxChars(dx, text, 5);
        break;
    }
  }

 private:
  Check m_check;
};

struct CheckCase {
  Check check;
  const char* first;
  const char* second;
  bool passes;
  const char* stored;  // the member after a passing OK
};

class FieldChecks : public ConsoleTestEnv, public testing::WithParamInterface<CheckCase> {};

TEST_P(FieldChecks, PassOrRefuseWithFocusAndMessage) {
  const CheckCase& c = GetParam();
  CheckDialog dialog(c.check);
  dialog.SetContext(&m_context);
  dialog.Initialise();
  dialog.OnUserText(1, c.first);
  dialog.OnUserText(2, c.second);
  dialog.OnUserClick(kIdOk);
  EXPECT_EQ(dialog.IsEnded(), c.passes) << c.first;
  if (c.passes) {
    EXPECT_TRUE(m_ui.messages.empty());
    if (c.check == kNumber || c.check == kRange || c.check == kNotZero)
      EXPECT_EQ(std::to_string(dialog.number), c.stored);
    else
      EXPECT_EQ(dialog.text, c.stored);
  } else {
    // The refusal showed one message and put the focus into the field,
    // which the window gives the keys once: typing on (each key refreshes
    // the field) does not take them again, a second refusal does.
    ASSERT_EQ(m_ui.messages.size(), 1u) << c.first;
    EXPECT_EQ(dialog.FocusField(), 1);
    EXPECT_EQ(m_ui.icons[0], kIconExclamation);
    EXPECT_FALSE(dialog.TakeFocusRequest(2));
    EXPECT_TRUE(dialog.TakeFocusRequest(1));
    dialog.OnUserText(1, c.first);
    EXPECT_FALSE(dialog.TakeFocusRequest(1));
    dialog.OnUserClick(kIdOk);
    EXPECT_TRUE(dialog.TakeFocusRequest(1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldChecks,
    testing::Values(CheckCase{kNotEmpty, "  name  ", "", true, "name"}, CheckCase{kNotEmpty, "   ", "", false, ""},
                    CheckCase{kSameText, "Secret", "Secret", true, "Secret"},
                    CheckCase{kSameText, "Secret", "secret", false, ""},
                    CheckCase{kMailbox, " jo@example.test ", "", true, "jo@example.test"},
                    CheckCase{kMailbox, "jo@", "", false, ""}, CheckCase{kMailbox, "jo@example", "", false, ""},
                    CheckCase{kMailbox, "j o@example.test", "", false, ""},
                    CheckCase{kBoxName, "a_b-c.d&e", "", true, "a_b-c.d&e"}, CheckCase{kBoxName, "a+b", "", false, ""},
                    CheckCase{kHost, "mail.example.test", "", true, "mail.example.test"},
                    CheckCase{kHost, "", "", false, ""}, CheckCase{kNumber, " 25 ", "", true, "25"},
                    CheckCase{kNumber, "-7", "", true, "-7"}, CheckCase{kNumber, "2x", "", false, ""},
                    CheckCase{kNumber, "", "", false, ""}, CheckCase{kNumber, "99999999999", "", false, ""},
                    CheckCase{kRange, "65535", "", true, "65535"}, CheckCase{kRange, "0", "", false, ""},
                    CheckCase{kNotZero, "110", "", true, "110"}, CheckCase{kNotZero, "0", "", false, ""},
                    CheckCase{kMaxChars, "abcde", "", true, "abcde"}, CheckCase{kMaxChars, "abcdef", "", false, ""}));

// A page with settings bound to its members, as the settings pages are.
class BoundPage : public CPropertyPageModel {
 public:
  BoundPage() : CPropertyPageModel(901, 0) {
    AddEdit(1, 0, 255);
    AddEdit(2, 0);
    AddCheck(3, 0);
    BindSetting("Delivery", "SmartHost", m_host);
    BindSetting("Delivery", "Port", m_port);
    BindSetting("Delivery", "UseHost", m_use);
  }
  std::string m_host = "default.example.test";
  int32_t m_port = 25;
  int32_t m_use = 1;
  int applies = 0;
  bool refuseApply = false;

  bool OnApply() override {
    ++applies;
    if (refuseApply) return false;
    return CPropertyPageModel::OnApply();
  }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override {
    DDX_Text(dx, 1, m_host);
    DDV_MaxChars(dx, m_host, 255);
    DDX_Text(dx, 2, m_port);
    DDV_MinMaxInt(dx, m_port, 1, 65535);
    DDX_Check(dx, 3, m_use);
  }
};

class OnePageSheet : public CPropertySheetModel {
 public:
  OnePageSheet() : CPropertySheetModel(kStrTitle) {
    AddPage(first);
    AddPage(second);
  }
  BoundPage first;
  BoundPage second;
};

using PageSettings = ConsoleTestEnv;

TEST_F(PageSettings, MissingValuesKeepDefaultsAndTheFirstApplyWritesThem) {
  OnePageSheet sheet;
  sheet.SetContext(&m_context);
  sheet.Start();
  EXPECT_EQ(sheet.first.State(1).text, "default.example.test");
  EXPECT_EQ(sheet.first.State(2).text, "25");
  EXPECT_EQ(sheet.first.State(3).check, 1);
  EXPECT_FALSE(sheet.IsApplyEnabled());
  sheet.first.OnUserText(2, "2525");
  EXPECT_TRUE(sheet.IsApplyEnabled());
  sheet.OnOK();
  EXPECT_EQ(sheet.Result(), kIdOk);
  std::string host;
  uint32_t port = 0, use = 0;
  ASSERT_TRUE(ReadText("Delivery", "SmartHost", host));
  ASSERT_TRUE(ReadNumber("Delivery", "Port", port));
  ASSERT_TRUE(ReadNumber("Delivery", "UseHost", use));
  EXPECT_EQ(host, "default.example.test");
  EXPECT_EQ(port, 2525u);
  EXPECT_EQ(use, 1u);
  // The page never shown wrote nothing of its own and was not applied.
  EXPECT_EQ(sheet.second.applies, 0);
}

TEST_F(PageSettings, TextsOf255CharactersGoRoundAndLongerAreRefused) {
  const std::string longest(255, 'h');
  {
    OnePageSheet sheet;
    sheet.SetContext(&m_context);
    sheet.Start();
    sheet.first.OnUserText(1, longest + "x");
    sheet.OnOK();
    EXPECT_FALSE(sheet.IsEnded());  // 256 characters are refused at OK
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(sheet.first.FocusField(), 1);
    sheet.first.OnUserText(1, longest);
    sheet.OnOK();
    EXPECT_EQ(sheet.Result(), kIdOk);
  }
  OnePageSheet again;
  again.SetContext(&m_context);
  again.Start();
  EXPECT_EQ(again.first.m_host, longest);
  EXPECT_EQ(again.first.State(1).text, longest);
}

TEST_F(PageSettings, ValueTooLongForTheBufferKeepsTheDefault) {
  WriteText("Delivery", "SmartHost", std::string(300, 'z'));
  WriteNumber("Delivery", "Port", 587);
  OnePageSheet sheet;
  sheet.SetContext(&m_context);
  sheet.Start();
  EXPECT_EQ(sheet.first.m_host, "default.example.test");
  EXPECT_EQ(sheet.first.m_port, 587);
}

// Cancel and Escape end the sheet writing nothing; Escape does nothing
// while Cancel is disabled.
TEST_F(PageSettings, CancelAndEscapeWriteNothing) {
  struct Case {
    const char* name;
    bool escape;
    bool cancelEnabled;
    bool ends;
  };
  for (const Case& c : {Case{"Cancel", false, true, true}, Case{"Escape", true, true, true},
                        Case{"Escape while Cancel is disabled", true, false, false}}) {
    SCOPED_TRACE(c.name);
    OnePageSheet sheet;
    sheet.SetContext(&m_context);
    sheet.Start();
    sheet.EnableCancel(c.cancelEnabled);
    sheet.first.OnUserText(2, "2525");
    if (c.escape)
      sheet.OnUserEscape();
    else
      sheet.OnCancel();
    EXPECT_EQ(sheet.IsEnded(), c.ends);
    if (c.ends) {
      EXPECT_EQ(sheet.Result(), kIdCancel);
    }
    uint32_t port = 0;
    EXPECT_FALSE(ReadNumber("Delivery", "Port", port));
  }
}

// Escape in a dialog is its Cancel: the dialog's own OnCancel runs.
TEST(DialogEscape, EscapeIsCancel) {
  class CountingDialog : public CDialogModel {
   public:
    CountingDialog() : CDialogModel(902, 0) { AddButton(kIdCancel, kStrCancel, 100); }
    int cancels = 0;
    void OnCancel() override {
      ++cancels;
      CDialogModel::OnCancel();
    }
  } dialog;
  dialog.Initialise();
  dialog.OnUserEscape();
  EXPECT_EQ(dialog.cancels, 1);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), kIdCancel);
}

TEST_F(PageSettings, RefusedPageStaysActiveAndApplyStopsAtAPageThatSaysNo) {
  OnePageSheet sheet;
  sheet.SetContext(&m_context);
  sheet.Start();
  sheet.first.OnUserText(2, "0");
  EXPECT_FALSE(sheet.SetActivePage(1));
  EXPECT_EQ(sheet.ActiveIndex(), 0);
  sheet.first.OnUserText(2, "26");
  EXPECT_TRUE(sheet.SetActivePage(1));
  sheet.second.refuseApply = true;
  sheet.SetActivePage(0);
  sheet.OnOK();
  EXPECT_FALSE(sheet.IsEnded());
  EXPECT_EQ(sheet.ActiveIndex(), 1);
  EXPECT_EQ(sheet.first.applies, 1);
  EXPECT_EQ(sheet.second.applies, 1);
}

// A sheet that writes something of its own after its pages (a new domain
// the store adds) runs it once every page applied; its refusal keeps the
// sheet open, and a second OK runs it again.
class SelfWritingSheet : public OnePageSheet {
 public:
  bool OnPagesApplied() override {
    ++writes;
    appliedFirst = first.applies > 0;
    return !refuse;
  }
  int writes = 0;
  bool appliedFirst = false;
  bool refuse = true;
};

TEST_F(PageSettings, TheSheetsOwnWritingComesAfterItsPagesAndItsRefusalKeepsItOpen) {
  SelfWritingSheet sheet;
  sheet.SetContext(&m_context);
  sheet.Start();
  sheet.first.OnUserText(2, "0");
  sheet.OnOK();  // a page refuses: the sheet writes nothing
  EXPECT_EQ(sheet.writes, 0);
  sheet.first.OnUserText(2, "26");
  sheet.OnOK();
  EXPECT_FALSE(sheet.IsEnded());
  EXPECT_EQ(sheet.writes, 1);
  EXPECT_TRUE(sheet.appliedFirst);
  EXPECT_EQ(sheet.first.State(2).text, "26") << "what was typed stays";
  sheet.refuse = false;
  sheet.OnOK();
  EXPECT_EQ(sheet.Result(), kIdOk);
  EXPECT_EQ(sheet.writes, 2);
}

// A field a page names to take the keys (after its own refusal, outside
// any data exchange) is told to the renderer at once, after the message:
// so the keys are in the field when the message box has closed.
class OwnRefusalPage : public CDialogModel {
 public:
  OwnRefusalPage() : CDialogModel(902, 0) {
    AddEdit(1, 0);
    AddEdit(2, 0);
  }
  void OnButton(int id) override {
    (void)id;
    MessageBox("refused", kIconExclamation);
    SetFocusField(2);
  }
};

TEST_F(PageSettings, AFieldNamedToTakeTheKeysIsToldToTheRendererAtOnce) {
  OwnRefusalPage page;
  page.SetContext(&m_context);
  page.Initialise();
  std::vector<std::string> events;
  page.SetFocusListener([&](int id) {
    // Told after the message was shown.
    events.push_back(std::to_string(m_ui.messages.size()) + " message, keys to " + std::to_string(id));
    EXPECT_TRUE(page.TakeFocusRequest(id));
  });
  page.OnUserClick(5);
  EXPECT_EQ(events, std::vector<std::string>{"1 message, keys to 2"});
  EXPECT_FALSE(page.TakeFocusRequest(2)) << "given once";
  page.SetFocusListener(nullptr);
}

// A check list's row chosen and its checks are apart: choosing a row
// checks nothing, a check leaves the row chosen.
TEST(CheckList, TheRowChosenAndTheChecksAreApart) {
  CDialogModel dialog(903, 0);
  dialog.AddField(FieldDesc{.id = 1, .kind = FieldKind::kCheckList});
  dialog.SetFieldItems(1, {"a", "b", "c"});
  dialog.OnUserSelections(1, {0, 2});
  EXPECT_EQ(dialog.State(1).selection, -1);
  dialog.OnUserSelect(1, 1);
  EXPECT_EQ(dialog.State(1).selection, 1);
  EXPECT_EQ(dialog.State(1).selections, (std::vector<int>{0, 2}));
  dialog.OnUserSelections(1, {2});
  EXPECT_EQ(dialog.State(1).selection, 1);
  EXPECT_EQ(dialog.State(1).selections, std::vector<int>{2});
  // A plain list's row chosen is its selection.
  dialog.AddField(FieldDesc{.id = 2, .kind = FieldKind::kListBox});
  dialog.SetFieldItems(2, {"a", "b"});
  dialog.OnUserSelect(2, 1);
  EXPECT_EQ(dialog.State(2).selections, std::vector<int>{1});
}

TEST_F(PageSettings, WizardPageWritesWhenTheAdministratorMovesOn) {
  OnePageSheet sheet;
  sheet.SetWizardMode(true);
  sheet.first.SetApplyOnKillActive(true);
  sheet.SetContext(&m_context);
  sheet.Start();
  sheet.first.OnUserText(2, "465");
  EXPECT_TRUE(sheet.OnNext());
  sheet.OnCancel();  // cancelled later: what was written stays
  uint32_t port = 0;
  ASSERT_TRUE(ReadNumber("Delivery", "Port", port));
  EXPECT_EQ(port, 465u);
  // In an ordinary sheet the same page writes nothing on moving on.
  OnePageSheet plain;
  plain.first.SetApplyOnKillActive(true);
  plain.SetContext(&m_context);
  plain.Start();
  plain.first.OnUserText(2, "99");
  plain.OnNext();
  plain.OnCancel();
  ASSERT_TRUE(ReadNumber("Delivery", "Port", port));
  EXPECT_EQ(port, 465u);
}

TEST(UiDispatch, CallsFromOtherThreadsRunOnTheThreadThatRunsTheQueue) {
  std::atomic<int> ran{0};
  std::thread::id where;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) PostToUiThread([&] {
        ++ran;
        where = std::this_thread::get_id();
      });
  });
  poster.join();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(RunPendingUiCalls(), 3u);
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(DirectServerControl, RoutingIsBusyWhileAStepRunsOrTheAdministratorHoldsIt) {
  console::DirectControlHooks hooks;
  hooks.listenerState = [](int) { return 1; };
  hooks.stopServer = [] {};
  hooks.reloadServices = [] { return true; };
  EXPECT_EQ(console::MissingDirectControlHooks(hooks), "");
  console::CDirectServerControl control(hooks);
  EXPECT_FALSE(control.IsRoutingBusy());
  {
    CRouteGateLock step;  // a routing step at work
    EXPECT_TRUE(control.IsRoutingBusy());
    EXPECT_FALSE(control.HoldRouting(20));  // the wait is bounded
  }
  ASSERT_TRUE(control.HoldRouting(0));
  EXPECT_TRUE(control.IsRoutingBusy());
  control.ReleaseRouting();
  EXPECT_FALSE(control.IsRoutingBusy());
  EXPECT_EQ(console::MissingDirectControlHooks({}), "listenerState stopServer reloadServices");
}

TEST(ConsoleStrings, EveryIdOfTheConsoleHasATextAndNoIdIsGivenTwice) {
  for (unsigned id : std::initializer_list<unsigned>{kStrIdle, kStrBusy, kStrStopped, kStrWrongPassword, kStrPasswordsDiffer, kStrTitle,
                      kStrConnectNowLog, kStrInterruptLog, kStrRouting, kCapInfo, kCapAdminLogin}) {
    EXPECT_FALSE(platform::LoadStringResource(id).empty()) << id;
  }
  EXPECT_TRUE(platform::DuplicateStringResourceIds().empty());
}

}  // namespace

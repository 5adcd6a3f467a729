// console/shell/wizard_sheet_test.cpp - the wizard base without a display:
// the buttons the window shows for the pages' flags (Finish in Next's place
// or beside it), what a press does, and the Help button of the wizards,
// which opens their section of the console's README.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console_resources.h"
#include "console/console_test_env.h"
#include "console/pages/group_sheet.h"
#include "console/pages/info_server_sheet.h"
#include "console/pages/inout_sheet.h"
#include "console/pages/list_sheet.h"
#include "console/pages/provider_sheet.h"
#include "console/pages/relay_sheet.h"
#include "console/pages/robot_sheet.h"
#include "console/pages/rule_wizard.h"
#include "console/pages/setup_resources.h"
#include "console/pages/user_sheets.h"
#include "console/shell/first_time_wizard.h"
#include "console/shell/list_wizard.h"
#include "console/shell/wizard_sheet.h"
#include "core/settings.h"
#include "platform/string_resources.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;

// A page that sets the buttons it was given when it becomes active, or
// none (kNone): then it shows those of its place.
class FlagPage : public CCWizardPage {
 public:
  static constexpr unsigned kNone = ~0u;
  explicit FlagPage(unsigned templateId, unsigned flags = kNone) : CCWizardPage(templateId, 0, 0), m_flags(flags) {}
  bool OnSetActive() override {
    if (m_flags != kNone) GetParentSheet()->SetWizardButtons(m_flags);
    return CCWizardPage::OnSetActive();
  }
  unsigned m_flags;
};

class ThreePages : public CCWizardSheet {
 public:
  explicit ThreePages(unsigned flags = FlagPage::kNone) : first(901, flags), second(902, flags), third(903, flags) {
    AddPage(first);
    AddPage(second);
    AddPage(third);
  }
  FlagPage first, second, third;
};

struct Shown {
  WizardButtonState back, next, finish;
};

Shown ShownOf(const CPropertySheetModel& sheet) {
  return Shown{sheet.WizardButton(WizardControl::kBack), sheet.WizardButton(WizardControl::kNext),
               sheet.WizardButton(WizardControl::kFinish)};
}

std::string Describe(const WizardButtonState& s) {
  return !s.shown ? "hidden" : (s.enabled ? "enabled" : "disabled");
}

constexpr WizardButtonState kOn{true, true};
constexpr WizardButtonState kOff{true, false};
constexpr WizardButtonState kHidden{false, false};

TEST(WizardButtons, FlagsShowAndEnableTheButtonsAsTheWindowDoes) {
  constexpr unsigned B = kWizardButtonBack, N = kWizardButtonNext, F = kWizardButtonFinish,
                     D = kWizardButtonDisabledFinish;
  struct Case {
    bool finishBeside;
    unsigned flags;
    Shown shown;
  };
  const Case cases[] = {
      // Finish not beside Next: a Finish bit puts Finish in Next's place.
      {false, N, {kOff, kOn, kHidden}},
      {false, B | N, {kOn, kOn, kHidden}},
      {false, B, {kOn, kOff, kHidden}},  // a page that disables Next
      {false, 0, {kOff, kOff, kHidden}},
      {false, B | F, {kOn, kHidden, kOn}},  // the last page
      {false, F, {kOff, kHidden, kOn}},
      {false, B | D, {kOn, kHidden, kOff}},
      {false, B | F | D, {kOn, kHidden, kOff}},
      {false, B | N | F, {kOn, {false, true}, kOn}},
      // Finish beside Next: every bit enables its own button.
      {true, B | N, {kOn, kOn, kOff}},
      {true, B | F, {kOn, kOff, kOn}},
      {true, N | F, {kOff, kOn, kOn}},
      {true, B | N | F | D, {kOn, kOn, kOff}},
      {true, 0, {kOff, kOff, kOff}},
  };
  for (const Case& c : cases) {
    ThreePages sheet;
    sheet.Start();
    sheet.SetActivePage(1);
    if (c.finishBeside) sheet.ShowFinishButton(true);
    sheet.SetWizardButtons(c.flags);
    const Shown got = ShownOf(sheet);
    const std::string what = "flags " + std::to_string(c.flags) + (c.finishBeside ? " beside" : "");
    EXPECT_EQ(got.back, c.shown.back) << what << ": Back " << Describe(got.back);
    EXPECT_EQ(got.next, c.shown.next) << what << ": Next " << Describe(got.next);
    EXPECT_EQ(got.finish, c.shown.finish) << what << ": Finish " << Describe(got.finish);
    EXPECT_EQ(sheet.IsButtonEnabled(kWizardBackButton), c.shown.back.enabled) << what;
    EXPECT_EQ(sheet.IsButtonEnabled(kWizardNextButton), c.shown.next.enabled) << what;
    EXPECT_EQ(sheet.IsButtonEnabled(kWizardFinishButton), c.shown.finish.enabled) << what;
  }
}

TEST(WizardButtons, PagesThatSetNoButtonsShowThoseOfTheirPlace) {
  ThreePages sheet;
  sheet.Start();
  EXPECT_EQ(sheet.WizardButtons(), kWizardButtonNext);
  EXPECT_EQ(ShownOf(sheet).back, kOff);
  EXPECT_EQ(ShownOf(sheet).next, kOn);
  ASSERT_TRUE(sheet.OnNext());
  EXPECT_EQ(sheet.WizardButtons(), kWizardButtonBack | kWizardButtonNext);
  ASSERT_TRUE(sheet.OnNext());
  EXPECT_EQ(ShownOf(sheet).next, kHidden);
  EXPECT_EQ(ShownOf(sheet).finish, kOn);
  // A wizard of one page finishes at once.
  class OnePage : public CCWizardSheet {
   public:
    OnePage() { AddPage(only); }
    FlagPage only{904};
  } one;
  one.Start();
  EXPECT_EQ(ShownOf(one).back, kOff);
  EXPECT_EQ(ShownOf(one).next, kHidden);
  EXPECT_EQ(ShownOf(one).finish, kOn);
  // The rule wizard's first two pages set none: Back only from the second.
  CRuleWizPropertySheet rules;
  rules.Start();
  EXPECT_EQ(ShownOf(rules).back, kOff);
  ASSERT_TRUE(rules.OnNext());
  EXPECT_EQ(ShownOf(rules).back, kOn);
  EXPECT_EQ(ShownOf(rules).next, kOn);
}

TEST(WizardButtons, PressActsOnlyThroughAButtonThatCanBeClicked) {
  ThreePages sheet(kWizardButtonBack);  // every page disables Next
  sheet.Start();
  sheet.PressButton(WizardPress::kNext);
  EXPECT_EQ(sheet.ActiveIndex(), 0);
  sheet.EnableButton(kWizardNextButton, true);
  EXPECT_TRUE(sheet.IsButtonEnabled(kWizardNextButton));
  sheet.PressButton(WizardPress::kNext);
  EXPECT_EQ(sheet.ActiveIndex(), 1);
  // Finish is hidden while Next stands in its place.
  sheet.PressButton(WizardPress::kFinish);
  EXPECT_FALSE(sheet.IsEnded());
  sheet.SetWizardButtons(kWizardButtonBack | kWizardButtonDisabledFinish);
  sheet.PressButton(WizardPress::kFinish);
  EXPECT_FALSE(sheet.IsEnded());
  sheet.EnableButton(kWizardBackButton, false);
  sheet.PressButton(WizardPress::kBack);
  EXPECT_EQ(sheet.ActiveIndex(), 1);
  // Unknown controls: nothing there, nothing done.
  EXPECT_FALSE(sheet.IsButtonEnabled(1234));
  sheet.EnableButton(1234, true);
  EXPECT_EQ(ShownOf(sheet).back, kOff);
  // Cancel ends the wizard even while its button is disabled.
  sheet.EnableButton(kWizardCancelButton, false);
  EXPECT_FALSE(sheet.IsButtonEnabled(kWizardCancelButton));
  sheet.PressButton(WizardPress::kCancel);
  EXPECT_TRUE(sheet.IsEnded());
  EXPECT_EQ(sheet.Result(), kIdCancel);
}

TEST(WizardButtons, FinishShownBesideNextAndHiddenAgain) {
  ThreePages sheet(kWizardButtonBack | kWizardButtonNext);
  sheet.Start();
  sheet.SetActivePage(1);
  sheet.ShowFinishButton(true);
  EXPECT_TRUE(sheet.IsFinishShown());
  EXPECT_EQ(ShownOf(sheet).next, kOn);
  EXPECT_EQ(ShownOf(sheet).finish, kOn);
  // It stays beside Next on the next page, whose flags enable each button.
  ASSERT_TRUE(sheet.OnNext());
  EXPECT_EQ(ShownOf(sheet).next, kOn);
  EXPECT_EQ(ShownOf(sheet).finish, kOff);
  sheet.ShowFinishButton(true);  // shown already: nothing
  EXPECT_EQ(ShownOf(sheet).finish, kOff);
  sheet.ShowFinishButton(false);
  EXPECT_FALSE(sheet.IsFinishShown());
  EXPECT_EQ(ShownOf(sheet).next, kOn);
  EXPECT_EQ(ShownOf(sheet).finish, kHidden);
  sheet.PressButton(WizardPress::kFinish);
  EXPECT_FALSE(sheet.IsEnded());
  // SetWizardMode clears the flag.
  sheet.ShowFinishButton(true);
  sheet.SetWizardMode();
  EXPECT_FALSE(sheet.IsFinishShown());
  EXPECT_TRUE(sheet.IsWizard());
}

// ------------------------------------------------------------------- help

// The help pages as the sources hold them (console/help/).
std::string HelpSource(const std::string& page) {
  const char* source = std::getenv("CORVANE_SOURCE_DIR");
  if (source == nullptr) return std::string();
  std::ifstream in(std::string(source) + "/console/help/" + page);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values of one attribute (id="...", href="...") in a page, in order.
std::vector<std::string> AttributeValues(const std::string& html, const std::string& attribute) {
  std::vector<std::string> values;
  const std::string start = " " + attribute + "=\"";
  for (size_t at = html.find(start); at != std::string::npos; at = html.find(start, at + 1)) {
    const size_t from = at + start.size();
    const size_t end = html.find('"', from);
    if (end == std::string::npos) break;
    values.push_back(html.substr(from, end - from));
  }
  return values;
}

// The sections of the page that holds an anchor.
std::vector<std::string> HelpAnchors(const std::string& anchor) {
  return AttributeValues(HelpSource(ConsoleHelpPageOf(anchor)), "id");
}

class WizardHelp : public ConsoleTestEnv {
 protected:
  // Presses Help on the active page; the document opened ("" : none).
  std::string PressHelp(CPropertySheetModel& sheet) {
    const size_t before = m_ui.documents.size();
    sheet.OnHelp();
    return m_ui.documents.size() == before ? std::string() : m_ui.documents.back();
  }
};

TEST_F(WizardHelp, EveryPageOfBothWizardsOpensItsSectionOfTheHelp) {
  MakeStore("example.test", "amy");
  const std::vector<std::string> anchors = HelpAnchors("the-wizards");
  ASSERT_FALSE(anchors.empty()) << "the help page is not found";
  const std::string path = ConsoleHelpPage("wizards.html");
  CFirstTimeWizSheet first;
  CMLWizPropertySheet list;
  struct Case {
    CPropertySheetModel* sheet;
    const char* anchor;
  };
  for (const Case& c : {Case{&first, "the-first-time-wizard"}, Case{&list, "the-mailing-list-wizard"}}) {
    EXPECT_NE(std::find(anchors.begin(), anchors.end(), c.anchor), anchors.end()) << c.anchor;
    EXPECT_EQ(c.sheet->HelpLocation(), path + "#" + c.anchor);
    c.sheet->SetContext(&m_context);
    c.sheet->Start();
    EXPECT_TRUE(c.sheet->IsHelpShown());
    for (int i = 0; i < c.sheet->PageCount(); ++i) {
      EXPECT_TRUE(c.sheet->Page(i).HasHelp()) << c.anchor << " page " << i;
    }
    EXPECT_TRUE(c.sheet->IsHelpEnabled());
    EXPECT_EQ(PressHelp(*c.sheet), path + "#" + c.anchor);
  }
  // The wizard base's press and the help button's control id.
  EXPECT_TRUE(first.IsButtonEnabled(kWizardHelpButton));
  first.PressButton(WizardPress::kHelp);
  EXPECT_EQ(m_ui.documents.back(), path + "#the-first-time-wizard");
  EXPECT_FALSE(first.IsEnded());
  EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(WizardHelp, PagesWithoutHelpShowNoneOrADisabledButton) {
  // A sheet without help anywhere: no button, nothing opened.
  CRuleWizPropertySheet rules;
  rules.SetContext(&m_context);
  rules.Start();
  EXPECT_FALSE(rules.IsHelpShown());
  EXPECT_FALSE(rules.IsHelpEnabled());
  EXPECT_EQ(PressHelp(rules), "");
  // A wizard whose second page alone has help: the button is there on
  // every page and works only on that one.
  class Mixed : public ThreePages {
   public:
    std::string HelpLocation() const override { return ConsoleHelpSection("the-wizards"); }
  } mixed;
  mixed.second.SetHasHelp();
  mixed.SetContext(&m_context);
  mixed.Start();
  EXPECT_TRUE(mixed.IsHelpShown());
  EXPECT_FALSE(mixed.IsHelpEnabled());
  EXPECT_FALSE(mixed.IsButtonEnabled(kWizardHelpButton));
  EXPECT_EQ(PressHelp(mixed), "");
  ASSERT_TRUE(mixed.OnNext());
  EXPECT_TRUE(mixed.IsHelpEnabled());
  EXPECT_NE(PressHelp(mixed).find("console-help/wizards.html#the-wizards"), std::string::npos);
  ASSERT_TRUE(mixed.OnNext());
  EXPECT_EQ(PressHelp(mixed), "");
  // Pages with help in a sheet that has nowhere to lead show no button.
  ThreePages nowhere;
  nowhere.first.SetHasHelp();
  nowhere.SetContext(&m_context);
  nowhere.Start();
  EXPECT_FALSE(nowhere.IsHelpShown());
  EXPECT_EQ(PressHelp(nowhere), "");
  EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(WizardHelp, SettingsPagesWithHelpOpenTheirSheetsSection) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CPropertySheetModel>()> make;
    std::vector<bool> help;  // by page
    const char* anchor;      // nullptr: no Help button
  };
  const char* boxes = "the-box-property-sheets";
  const Case cases[] = {
      {"user", [] { return std::make_unique<CUserMBPropertySheet>(); }, {true, false, true}, boxes},
      {"alias", [] { return std::make_unique<CAliasPropertySheet>(); }, {true, true}, boxes},
      {"forward", [] { return std::make_unique<CFwdPropertySheet>(); }, {false, true}, boxes},
      {"group", [] { return std::make_unique<CGroupPropertySheet>(); }, {true, true, true}, boxes},
      {"information server", [] { return std::make_unique<CAutoresponderPropertySheet>(); },
       {true, false, true, true}, boxes},
      {"robot", [] { return std::make_unique<CRobotPropertySheet>(); }, {true, false, false, false, false, true}, boxes},
      {"mailing list", [] { return std::make_unique<CMailingListPropertySheet>(); },
       {false, false, false, false, false, false, false, true, true}, boxes},
      {"relay", [] { return std::make_unique<CRelayPropertySheet>(); }, {false, false, false}, nullptr},
      {"In/Out", [] { return std::make_unique<CInOutPropertySheet>(); }, {true, true, false, false, false},
       "the-inout-sheet"},
      {"dial-up entry", [] { return std::make_unique<CProviderPropertySheet>(); }, {true, false},
       "the-spam-control-sheet-and-the-dial-up-entry"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CPropertySheetModel> sheet = c.make();
    ASSERT_EQ(sheet->PageCount(), static_cast<int>(c.help.size())) << c.name;
    bool any = false;
    for (int i = 0; i < sheet->PageCount(); ++i) {
      EXPECT_EQ(sheet->Page(i).HasHelp(), c.help[size_t(i)]) << c.name << " page " << i;
      any = any || c.help[size_t(i)];
    }
    EXPECT_EQ(sheet->IsHelpShown(), c.anchor != nullptr) << c.name;
    if (c.anchor == nullptr) continue;
    EXPECT_TRUE(any) << c.name;
    EXPECT_EQ(sheet->HelpLocation(), ConsoleHelpSection(c.anchor)) << c.name;
    const std::vector<std::string> anchors = HelpAnchors(c.anchor);
    EXPECT_NE(std::find(anchors.begin(), anchors.end(), c.anchor), anchors.end()) << c.anchor;
  }
}

// A desktop without a viewer for the README.
class NoViewerUi : public console_test::ScriptedUi {
 public:
  bool OpenDocument(const std::string&) override { return false; }
};

TEST_F(WizardHelp, AHelpThatCannotBeOpenedIsSaid) {
  NoViewerUi ui;
  CConsoleContext context(m_server, ui, false);
  MakeStore("example.test", "amy");
  CMLWizPropertySheet list;
  list.SetContext(&context);
  list.Start();
  EXPECT_FALSE(list.OnHelp());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0], platform::FormatStringResource(kStrHelpNotOpened, {list.HelpLocation()}));
  EXPECT_FALSE(list.IsEnded());
}

// The user's help pages: each section a Help button or the frame names is
// on the page it is looked for on, every link between the pages leads to a
// page and section that exist.
TEST_F(WizardHelp, HelpPagesHoldEverySectionTheirLinksName) {
  const std::vector<std::string> pages = {"index.html", "mailboxes.html", "wizards.html", "settings.html"};
  for (const char* anchor : {"the-wizards", "the-first-time-wizard", "the-mailing-list-wizard", "the-rule-wizard",
                             "the-box-property-sheets", "the-mailboxes", "the-messages", "the-inout-sheet",
                             "the-spam-control-sheet-and-the-dial-up-entry", "the-server-settings"}) {
    const std::string page = ConsoleHelpPageOf(anchor);
    EXPECT_NE(page, "index.html") << anchor;
    const std::vector<std::string> ids = HelpAnchors(anchor);
    EXPECT_NE(std::find(ids.begin(), ids.end(), anchor), ids.end()) << anchor << " on " << page;
  }
  EXPECT_EQ(ConsoleHelpPageOf("no-such-section"), "index.html");
  for (const std::string& page : pages) {
    const std::string html = HelpSource(page);
    ASSERT_FALSE(html.empty()) << page;
    EXPECT_NE(html.find("<title>"), std::string::npos) << page;
    for (const std::string& link : AttributeValues(html, "href")) {
      if (link.find("://") != std::string::npos || link.rfind("mailto:", 0) == 0) continue;
      const size_t hash = link.find('#');
      const std::string target = link.substr(0, hash);
      const std::string targetHtml = target.empty() ? html : HelpSource(target);
      EXPECT_FALSE(targetHtml.empty()) << page << " links to " << link;
      if (hash == std::string::npos) continue;
      const std::vector<std::string> ids = AttributeValues(targetHtml, "id");
      EXPECT_NE(std::find(ids.begin(), ids.end(), link.substr(hash + 1)), ids.end()) << page << " links to " << link;
    }
  }
}

}  // namespace

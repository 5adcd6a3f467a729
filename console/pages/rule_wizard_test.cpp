// console/pages/rule_wizard_test.cpp - the rule wizard over a scripted
// screen: the choice lists synchronised into the rule as a table, the
// description's texts and links, each link to its dialog and what the
// dialog writes, and the checks of Next and Finish.
#include <gtest/gtest.h>

#include <cstring>

#include "console/console_test_env.h"
#include "console/pages/rule_dialogs.h"
#include "console/pages/rule_resources.h"
#include "console/pages/rule_test_util.h"
#include "console/pages/rule_wizard.h"
#include "console/pages/small_dialogs.h"
#include "core/server_addresses.h"
#include "platform/string_resources.h"
#include "processing/rule_arguments.h"
#include "store/message_box.h"
#include "store/message_store.h"

namespace {

using namespace console;
using console_test::ConsoleTestEnv;
using console_test::ScriptedUi;
using console_test::ClickLink;
using console_test::LineOf;
using console_test::Shown;

// The rule's items in array order: "type/value:flags", "+" when the item
// carries an argument.
std::string Items(const std::vector<CMailRuleItem>& items) {
  std::string out;
  for (const CMailRuleItem& item : items) {
    // The blank goes before each item but the first, so an empty array gives "", which the tables
    // below use for "no items".
    if (!out.empty()) out += " ";
    out += std::to_string(item.GetType()) + "/" + std::to_string(item.GetValue()) + ":" +
           std::to_string(item.GetFlags()) + (item.GetArgument().empty() ? "" : "+");
  }
  return out;
}

// One string per line, with the joining text included, for example "and Larger than [10 KB]".
std::vector<std::string> ShownLines(const CHyperLinkListBox& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.GetCount(); ++i) lines.push_back(Shown(list, i));
  return lines;
}

std::vector<uint8_t> Words(uint32_t any, std::vector<CRuleValue> values) {
  CRuleTextArgument argument;
  // Built with the same SetValues call as the wizard's word dialog, so the blocks can be compared
  // byte for byte. With any at 0 the words are joined by "and", with 1 by "or".
  EXPECT_EQ(argument.SetValues(1, any, values), 1);
  return argument.GetBlock();
}

// Each test gets a fresh sheet with a new rule. Many tests call the sheet's methods directly;
// those about Next and Finish run it through DoModal or drive the name page.
class RuleWizard : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    // Without a context the sheet opens no argument dialog and shows no mailbox address.
    m_sheet.SetContext(&m_context);
  }
  CRuleWizPage& PageOf(int group) {
    if (group == kRuleGroupActions) return m_sheet.m_actionsPage;
    if (group == kRuleGroupExceptions) return m_sheet.m_exceptionsPage;
    return m_sheet.m_conditionsPage;
  }
  CRuleWizPropertySheet m_sheet;
};

// ------------------------------------------------------------- the tables

TEST_F(RuleWizard, ChoiceListsOfferTheirSentencesInOrder) {
  // The numbers are written out instead of the constants, so that a changed resource number shows
  // up as well as a changed order. 742 is missing because its row is not offered.
  EXPECT_EQ(m_sheet.Offered(kRuleGroupConditions),
            (std::vector<unsigned>{740, 729, 730, 731, 732, 733, 734, 735, 736, 741, 737, 738, 739}));
  // There is no counterpart of "every message", so each kind sits one index lower than among the
  // conditions: the subject is entry 1 here and entry 2 there.
  EXPECT_EQ(m_sheet.Offered(kRuleGroupExceptions),
            (std::vector<unsigned>{743, 744, 745, 746, 747, 748, 749, 750, 754, 751, 752, 753}));
  EXPECT_EQ(m_sheet.Offered(kRuleGroupActions), (std::vector<unsigned>{803, 801, 805, 809, 810, 808, 822, 800}));
  // Codes not offered are still described.
  EXPECT_EQ(m_sheet.StringOfCode(kRuleGroupConditions, RuleItemCode(6, 1)), 742u);
  EXPECT_EQ(m_sheet.StringOfCode(kRuleGroupActions, RuleItemCode(10004, 0)), 804u);
  EXPECT_EQ(m_sheet.StringOfCode(kRuleGroupActions, RuleItemCode(10009, 0)), 806u);
  // 6/0 has no exception sentence, and 0 is the answer for "none".
  EXPECT_EQ(m_sheet.StringOfCode(kRuleGroupExceptions, RuleItemCode(6, 0)), 0u);
  uint32_t code = 0;
  ASSERT_TRUE(m_sheet.CodeOfString(kRuleGroupExceptions, 754, code));
  EXPECT_EQ(code, RuleItemCode(1, 13));
  // The same number is unknown to the conditions. EditArgument depends on this to recognise an
  // exception entry.
  EXPECT_FALSE(m_sheet.CodeOfString(kRuleGroupConditions, 754, code));
  // Every sentence with an argument holds exactly one link.
  for (int group : {kRuleGroupConditions, kRuleGroupActions, kRuleGroupExceptions}) {
    for (unsigned id : m_sheet.Offered(group)) {
      const CHyperLinkItem line = ParseHyperLinkMarkup(platform::LoadStringResource(id));
      int links = 0;
      for (const CHyperLinkRun& run : line.runs) links += run.link;
      // Sentences such as "For every message" have no link, so none is allowed too. More than one
      // is not, as DescribeItem fills in the first link alone.
      EXPECT_LE(links, 1) << id;
    }
  }
  EXPECT_EQ(m_sheet.Caption(), platform::LoadStringResource(728));
  EXPECT_TRUE(m_sheet.IsWizard());
  EXPECT_EQ(m_sheet.PageCount(), 4);
}

// ---------------------------------------------------- selection sync

// One selection change on a page's choice list and the rule's items after
// it. With `fill`, every item the rule holds is first given an argument.
struct SyncCase {
  const char* what;
  // The filler argument turns up as "+" in the result, which separates items that were kept from
  // items made anew.
  bool fill;
  int group;
  // Indexes into the group's choice list, in the order of the clicks.
  std::vector<int> selected;
  // The rule after the step, in the notation of Items; exceptions appear among the conditions with
  // flag 128.
  const char* conditions;
  const char* actions;
};

// The rows run on one sheet, each starting from the rule the row before it left, so they cannot be
// reordered or taken out singly. The row that selects 1/9 again expects no "+", which proves that
// deselecting threw the argument away.
TEST_F(RuleWizard, SelectionSyncKeepsTheChoiceOrderDropsDeselectedItemsAndMarksExceptions) {
  // Condition entries: 0 every, 1 body, 2 subject, ... 12 size; exception
  // entries: 0 body, 1 subject, ...; action entries: 0 export ... 7 delete.
  const SyncCase cases[] = {
      {"a condition chosen", false, 1, {2}, "1/9:0", ""},
      {"a second one goes before it in list order", true, 1, {1, 2}, "1/7:0 1/9:0+", ""},
      {"deselected: removed with its argument", false, 1, {1}, "1/7:0", ""},
      {"selected again: no argument", false, 1, {1, 2}, "1/7:0 1/9:0", ""},
      {"an exception of the same kind is an item of its own", false, 3, {1}, "1/7:0 1/9:0 1/9:128", ""},
      {"exceptions keep their argument", true, 3, {0, 1}, "1/7:0+ 1/9:0+ 1/7:128 1/9:128+", ""},
      {"the exception list leaves conditions alone", false, 3, {1}, "1/7:0+ 1/9:0+ 1/9:128+", ""},
      {"actions in list order whatever the click order", false, 2, {7, 0}, "1/7:0+ 1/9:0+ 1/9:128+",
       "10003/0:0 10000/0:0"},
      {"an action deselected", false, 2, {0}, "1/7:0+ 1/9:0+ 1/9:128+", "10003/0:0"},
      {"the condition list leaves exceptions in place", false, 1, {2}, "1/9:128+ 1/9:0+", "10003/0:0"},
      {"every condition cleared", false, 1, {}, "1/9:128+", "10003/0:0"},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fills the items present before this step; an item the step itself adds stays without "+".
    if (c.fill) {
      for (CMailRuleItem& item : m_sheet.Rule().Conditions()) item.SetArgument({1});
      for (CMailRuleItem& item : m_sheet.Rule().Actions()) item.SetArgument({1});
    }
    CRuleWizPage& page = PageOf(c.group);
    // No dialog runs here to initialise the pages, so the list is filled by hand the first time
    // its group comes up.
    if (page.Choices().GetCount() == 0) m_sheet.FillChoiceList(c.group, page.Choices());
    // The selection is passed directly instead of through the field's state. {7, 0} is sorted
    // inside to 0, 7 and gives 10003 before 10000.
    m_sheet.Synchronize(c.group, page.Choices(), c.selected, page.Description());
    EXPECT_EQ(Items(m_sheet.Rule().Conditions()), c.conditions);
    EXPECT_EQ(Items(m_sheet.Rule().Actions()), c.actions);
  }
}

TEST_F(RuleWizard, ChoiceListsShowTheItemsOfAnExistingRule) {
  CMailRule rule;
  // The items are put straight into the arrays, with the size before the subject, so that the
  // rule's order differs from the list's.
  rule.Conditions().emplace_back(7, 0, 0, std::vector<uint8_t>{1, 0, 0, 0});
  rule.Conditions().emplace_back(1, 9, 0);
  rule.Conditions().emplace_back(1, 9, 128);
  rule.Conditions().emplace_back(6, 1, 0);  // described, not offered
  rule.Actions().emplace_back(10000, 0, 0);
  rule.Actions().emplace_back(10001, 0, 0);
  m_sheet.SetRule(rule);
  CHyperLinkListBox list(1569, toolkit::Font{}, 16);
  // Entry 2 is the subject and 12 the size. The exception 1/9 and the kind that is not offered add
  // nothing.
  EXPECT_EQ(m_sheet.FillChoiceList(kRuleGroupConditions, list), (std::vector<int>{2, 12}));
  EXPECT_EQ(list.GetItemId(0), 740);
  EXPECT_EQ(Shown(list, 2), "Where the subject contains [specific words]");
  // The same list object is filled again for another group, which also shows that FillChoiceList
  // clears it first.
  EXPECT_EQ(m_sheet.FillChoiceList(kRuleGroupExceptions, list), (std::vector<int>{1}));
  // 10001 is entry 1 and 10000 entry 7, although the rule names them the other way round.
  EXPECT_EQ(m_sheet.FillChoiceList(kRuleGroupActions, list), (std::vector<int>{1, 7}));

  // The page shows them selected, and entering the page keeps the rule's
  // arguments while ordering its conditions as the list does.
  m_context.DoModal(m_sheet);  // the scripted screen cancels; the pages were set up
  CRuleWizConditionsPage& page = m_sheet.m_conditionsPage;
  EXPECT_EQ(page.State(CRuleWizPage::kChoices).selections, (std::vector<int>{2, 12}));
  // Entering the page dropped 6/1, which has no entry that could be selected. The exception kept
  // its place, and the two conditions were moved behind it in list order, the size with its
  // argument.
  EXPECT_EQ(Items(m_sheet.Rule().Conditions()), "1/9:128 1/9:0 7/0:0+");
}

// ---------------------------------------------------------- description

struct DescriptionCase {
  CMailRuleItem item;
  std::string shown;
};

TEST_F(RuleWizard, DescriptionShowsEachArgumentInItsLink) {
  // The box gives the 10001 rows of the table a real id to look up.
  MakeStore("home.test", "joe");
  StorePtr store = m_context.OpenStore();
  StoreHold<CMessageBox> joe(store.get(), store->FindBox("joe", "home.test"));
  ASSERT_TRUE(joe);
  CRuleStringListArgument types;
  types.Add("image/gif .gif");
  types.Add("text/html");
  CRulePairListArgument pairs;
  pairs.Add("bob", "far.test");
  // The expected text names the envelope recipient first and the listed address after it.
  CRuleAddressArgument reply;
  reply.SetToEnvelope(true);
  reply.SetToListed(true);
  reply.SetAddresses("boss@home.test");
  // Each item is shown alone in a rule. Of the four words "a" to "d" three are shown, then "...";
  // the 25 letters are cut to 10. The id raised by 1000 matches no box, so the sentence keeps its
  // own link text, "a mailbox".
  const DescriptionCase cases[] = {
      {CMailRuleItem(1, 9, 0), "Where the subject contains [specific words]"},
      {CMailRuleItem(1, 9, 0, Words(0, {{0, 1, 0, "cheap"}, {1, 0, 0, "pills"}})),
       "Where the subject contains ['cheap' and 'pills']"},
      {CMailRuleItem(1, 7, 0, Words(1, {{0, 0, 0, "a"}, {0, 0, 0, "b"}, {0, 0, 0, "c"}, {0, 0, 0, "d"}})),
       "Where the body contains ['a' or 'b' or 'c'...]"},
      {CMailRuleItem(2, 0, 0), "Which has an attachment"},
      {CMailRuleItem(2, 1, 0, types.GetBlock()), "Which has an attachment of ['image/gif .gif', 'text/html']"},
      {CMailRuleItem(7, 0, 0, PackRuleSize(50)), "Larger than [50 KB]"},
      {CMailRuleItem(8, 1, 0, pairs.GetBlock()), "Sent by [bob@far.test ]"},
      {CMailRuleItem(6, 1, 0), "For every message of any kind"},
      {CMailRuleItem(10001, 0, 0, PackRuleBoxId(joe->GetID())), "Copy it to [joe@home.test]"},
      {CMailRuleItem(10001, 0, 0, PackRuleBoxId(joe->GetID() + 1000)), "Copy it to [a mailbox]"},
      {CMailRuleItem(10003, 0, 0, PackRuleText("/var/export/")), "Export it to [/var/export/]"},
      {CMailRuleItem(10004, 0, 0, PackRuleText("/var/in/")), "Import the messages of [/var/in/]"},
      {CMailRuleItem(10012, 0, 0, PackRuleText("abcdefghijklmnopqrstuvwxy")), "Append [abcdefghij...]"},
      {CMailRuleItem(10005, 0, 0, PackRuleText("removed")), "Replace its attachments with [removed]"},
      {CMailRuleItem(10011, 0, 0, reply.GetBlock()), "Send [the recipient, boss@home.test]"},
      {CMailRuleItem(10008, 0, 0), "Keep it unchanged"},
      // The administrator's text cannot close the link or open another.
      {CMailRuleItem(10003, 0, 0, PackRuleText("</a><a id=9>x")), "Export it to [</a><a id=9>x]"},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE(c.shown);
    CMailRule rule;
    // AddItem sorts the item into the actions or the conditions by its type, so one loop serves
    // both.
    rule.AddItem(c.item);
    m_sheet.SetRule(rule);
    CHyperLinkListBox list(1568, toolkit::Font{}, 16);
    m_sheet.BuildDescription(list);
    // A single line also means that no joining text gets into the expected strings.
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(Shown(list, 0), c.shown);
    // The sentence number depends on the group, so the right table has to be asked.
    const int group = c.item.IsAction() ? kRuleGroupActions : kRuleGroupConditions;
    EXPECT_EQ(list.GetItemId(0),
              static_cast<int>(m_sheet.StringOfCode(group, RuleItemCode(c.item.GetType(), c.item.GetValue()))));
  }
  // The escaped argument keeps the link's id and one link.
  CMailRule rule;
  rule.AddItem(CMailRuleItem(10003, 0, 0, PackRuleText("</a><a id=9>x")));
  m_sheet.SetRule(rule);
  // The markup itself is checked here, because Shown would not reveal which id the link carries.
  const std::string markup = m_sheet.DescribeItem(803, rule.Actions()[0]);
  // Escaping "<" is enough: without it neither "</a>" nor "<a id=" is read as a tag, and ">" stays
  // as it is.
  EXPECT_EQ(markup, "Export it to <a id=1002>&lt;/a>&lt;a id=9>x</a>");
  const CHyperLinkItem line = ParseHyperLinkMarkup(markup);
  // Two runs, the plain text and the link. An argument that had closed the link early would have
  // made more.
  ASSERT_EQ(line.runs.size(), 2u);
  // The id is that of the sentence, not the 9 in the argument.
  EXPECT_EQ(line.runs[1].linkId, 1002);
}

TEST_F(RuleWizard, DescriptionJoinsEachGroupInOrderConditionsActionsExceptions) {
  CMailRule rule;
  // Conditions and exceptions are mixed on purpose; the description has to pull them apart while
  // keeping the order within each group.
  rule.Conditions().emplace_back(1, 9, 128, Words(1, {{0, 0, 0, "friend"}}));
  rule.Conditions().emplace_back(6, 0, 0);
  rule.Conditions().emplace_back(7, 0, 0, PackRuleSize(10));
  rule.Conditions().emplace_back(2, 0, 128);
  rule.Actions().emplace_back(10000, 0, 0);
  rule.Actions().emplace_back(10006, 0, 0);
  m_sheet.SetRule(rule);
  CHyperLinkListBox list(1568, toolkit::Font{}, 16);
  m_sheet.BuildDescription(list);
  // "and" appears from the second line of a group on. "Delete it" and the first exception start
  // their groups and go without it.
  EXPECT_EQ(ShownLines(list), (std::vector<std::string>{
                                  "For every message",
                                  "and Larger than [10 KB]",
                                  "Delete it",
                                  "and Put its sender on the kill list",
                                  "Except where the subject contains ['friend']",
                                  "and Except when it has an attachment",
                              }));
  EXPECT_EQ(list.GetItemId(4), 744);
}

// ------------------------------------------------------------------ links

struct LinkCase {
  const char* what;
  CMailRuleItem start;  // the item whose entry is clicked
  unsigned templateId;  // the dialog that opens (0: the folder chooser)
  // What the scripted user does in the dialog. It is null for the folder chooser, which is
  // answered through chosenFolder.
  ScriptedUi::Step step;
  // The item expected afterwards, flags and argument included; it must be the only one in its
  // array.
  CMailRuleItem written;
};

TEST_F(RuleWizard, EachLinkOpensItsDialogAndWritesTheArgument) {
  MakeStore("home.test", "joe");
  StorePtr store = m_context.OpenStore();
  StoreHold<CMessageBox> joe(store.get(), store->FindBox("joe", "home.test"));
  ASSERT_TRUE(joe);
  // The ids are copied out because the box and the store are let go before the dialogs run. The
  // hold is reset before the store it belongs to.
  const double joeId = joe->GetID();
  const double domainId = joe->GetDomainID();
  joe.Reset();
  store.reset();
  CRulePairListArgument pairs;
  pairs.Add("bob", "far.test");
  // A pair without a name stands for the domain and is listed as "@spam.test".
  pairs.Add("", "spam.test");
  CRuleStringListArgument types;
  types.Add("image/gif .gif");
  CRuleAddressArgument reply;
  reply.SetToEnvelope(true);
  // These two addresses are what the reply dialog starts with when the item has no argument. The
  // step below does not touch them, so they must come back unchanged.
  reply.SetAddresses(GetPostmasterCAddress().Address());
  reply.SetSender(GetMailDaemonCAddress().Address());
  reply.SetTemplate("Got it\r\nThanks");
  // Makes a step that adds one word. The word is captured by copy, since the step runs long after
  // this call. Match case is ticked and whole word left alone, which comes out as the leading {1,
  // 1, ...} in the expected values.
  const auto typeWord = [](const std::string& word) {
    return [word](CDialogModel& d) {
      d.OnUserText(CRuleEditDlg::kWord, word);
      d.OnUserCheck(CRuleEditDlg::kMatchCase, 1);
      d.OnUserClick(CRuleEditDlg::kAdd);
      d.OnUserClick(kIdOk);
    };
  };
  // Laid out by hand, as a check on the wizard's own packing: domain id at 0, box id at 8. The
  // last 8 bytes stay zero because a box is picked, not a folder in it.
  std::vector<uint8_t> box(24, 0);
  std::memcpy(box.data(), &domainId, 8);
  std::memcpy(box.data() + 8, &joeId, 8);

  LinkCase cases[] = {
      {"link 2: the subject's words", CMailRuleItem(1, 9, 0), 294, typeWord("cheap"),
       CMailRuleItem(1, 9, 0, Words(0, {{1, 1, 0, "cheap"}}))},
      {"link 2 on an exception entry", CMailRuleItem(1, 9, 128), 294, typeWord("friend"),
       CMailRuleItem(1, 9, 128, Words(0, {{1, 1, 0, "friend"}}))},
      {"link 11: the header's words, added to the ones there", CMailRuleItem(1, 13, 0, Words(1, {{0, 0, 0, "X-Old"}})),
       294,
       [](CDialogModel& d) {
         // The dialog must open with the argument already there, including its "any" setting.
         EXPECT_EQ(d.State(CRuleEditDlg::kEntries).items, (std::vector<std::string>{"X-Old"}));
         EXPECT_EQ(d.State(CRuleEditDlg::kAny).check, 1);
         d.OnUserText(CRuleEditDlg::kWord, "X-New");
         d.OnUserCheck(CRuleEditDlg::kWholeWord, 0);
         d.OnUserClick(CRuleEditDlg::kAdd);
         // The list was loaded with "any" set, so the new entry is joined with "or".
         EXPECT_EQ(d.State(CRuleEditDlg::kEntries).items, (std::vector<std::string>{"X-Old", "or X-New"}));
         d.OnUserClick(kIdOk);
       },
       CMailRuleItem(1, 13, 0, Words(1, {{0, 0, 0, "X-Old"}, {0, 0, 0, "X-New"}}))},
      {"link 7: senders from the pair dialog", CMailRuleItem(8, 1, 0), 313,
       [](CDialogModel& d) {
         d.OnUserClick(CRuleAddressListDlg::kAdd);  // the pair dialog takes the next step
         // Each Add opens a second dialog, which uses up one of the two extra steps queued below.
         d.OnUserClick(CRuleAddressListDlg::kAdd);
         EXPECT_EQ(d.State(CRuleAddressListDlg::kList).items,
                   (std::vector<std::string>{"bob@far.test", "@spam.test"}));
         d.OnUserClick(kIdOk);
       },
       CMailRuleItem(8, 1, 0, pairs.GetBlock())},
      {"link 9: attachment types", CMailRuleItem(2, 1, 0), 297,
       [](CDialogModel& d) {
         d.SetFieldItems(kFieldList1, {"image/gif .gif"});
         d.OnUserClick(kIdOk);
       },
       CMailRuleItem(2, 1, 0, types.GetBlock())},
      {"link 10: the size", CMailRuleItem(7, 0, 0), 298,
       [](CDialogModel& d) {
         // An item without an argument shows the dialog's starting number.
         EXPECT_EQ(d.State(CRuleNumberDlg::kNumber).text, "1");
         d.OnUserText(CRuleNumberDlg::kNumber, "100001");
         d.OnUserClick(kIdOk);
         // 100001 is refused and the dialog stays open, so the same step can correct it to 250.
         EXPECT_FALSE(d.IsEnded());
         d.OnUserText(CRuleNumberDlg::kNumber, "250");
         d.OnUserClick(kIdOk);
       },
       CMailRuleItem(7, 0, 0, PackRuleSize(250))},
      {"link 1001: a mailbox", CMailRuleItem(10001, 0, 0), 513,
       [](CDialogModel& d) {
         const std::vector<TreeNode>& nodes = d.State(kFieldList1).nodes;
         // The parent test leaves out a root node, so that a node below the top level with the
         // box's name is taken.
         for (size_t i = 0; i < nodes.size(); ++i)
           if (nodes[i].text == "joe" && nodes[i].parent >= 0) d.OnUserSelect(kFieldList1, static_cast<int>(i));
         d.OnUserClick(kIdOk);
       },
       CMailRuleItem(10001, 0, 0, box)},
      {"link 1002: the export folder", CMailRuleItem(10003, 0, 0), 0, nullptr,
       CMailRuleItem(10003, 0, 0, PackRuleText("/srv/export/"))},
      {"link 1004: the notice", CMailRuleItem(10005, 0, 0, PackRuleText("old")), 301,
       [](CDialogModel& d) {
         // The existing text is loaded, then emptied. OK with an empty text is written as an
         // argument and not treated as a cancel.
         EXPECT_EQ(d.State(CRuleTextDlg::kText).text, "old");
         d.OnUserText(CRuleTextDlg::kText, "");
         d.OnUserClick(kIdOk);
       },
       CMailRuleItem(10005, 0, 0, PackRuleText(""))},
      {"link 1006: the reply", CMailRuleItem(10011, 0, 0), 315,
       [](CDialogModel& d) {
         // The address field is off as long as the reply is not set to go to listed addresses.
         EXPECT_FALSE(d.State(CRuleAddressDlg::kAddress).enabled);
         d.OnUserCheck(CRuleAddressDlg::kToEnvelope, 1);
         // First line and text are joined with a line break into the template "Got it\r\nThanks".
         d.OnUserText(CRuleAddressDlg::kFirstLine, "Got it");
         d.OnUserText(CRuleAddressDlg::kText, "Thanks");
         d.OnUserClick(kIdOk);
       },
       CMailRuleItem(10011, 0, 0, reply.GetBlock())},
      {"link 1012: the text", CMailRuleItem(10012, 0, 0), 539,
       [](CDialogModel& d) {
         d.OnUserText(CRuleTextDlg::kText, "-- scanned");
         d.OnUserClick(kIdOk);
       },
       CMailRuleItem(10012, 0, 0, PackRuleText("-- scanned"))},
  };
  for (LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    CMailRule rule;
    rule.AddItem(c.start);
    m_sheet.SetRule(rule);
    // A description shows all groups, so the conditions page serves for action links too.
    CRuleWizPage& page = m_sheet.m_conditionsPage;
    m_sheet.BuildDescription(page.Description());
    m_ui.opened.clear();
    m_ui.steps.clear();
    if (c.step) m_ui.steps.push_back(c.step);
    // The address list dialog (313) opens the pair dialog twice. Steps are used in order, so these
    // two must follow the list dialog's own step.
    if (c.templateId == 313) {
      m_ui.steps.push_back([](CDialogModel& d) {
        d.OnUserText(kFieldText1, "bob");
        d.OnUserText(kFieldText2, "far.test");
        d.OnUserClick(kIdOk);
      });
      m_ui.steps.push_back([](CDialogModel& d) {
        d.OnUserText(kFieldText2, "spam.test");
        d.OnUserClick(kIdOk);
      });
    }
    // Given without the closing slash, which the wizard has to add. For the other links it is
    // cleared, so that nothing is left from an earlier row.
    m_ui.chosenFolder = c.templateId == 0 ? "/srv/export" : "";
    // Takes the whole path of a real click: the list calls the page, the page the sheet's
    // EditArgument, and that opens the dialog.
    ClickLink(page.Description(), 0);
    if (c.templateId != 0) {
      ASSERT_FALSE(m_ui.opened.empty());
      // The first one opened is the link's own; nested dialogs come after it.
      EXPECT_EQ(m_ui.opened.front(), c.templateId);
    }
    const std::vector<CMailRuleItem>& items = c.written.IsAction() ? m_sheet.Rule().Actions() : m_sheet.Rule().Conditions();
    // One item means that the edited one took the place of the one it started from.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].IsSameItem(c.written));
    EXPECT_EQ(items[0].GetArgument(), c.written.GetArgument());
    // A step left over would mean that a dialog did not open as often as expected.
    EXPECT_TRUE(m_ui.steps.empty());
  }
  // The description was rebuilt with the mailbox's address.
  CMailRule rule;
  // Runs from a block made by hand to the address, so reading the box id at its offset is checked
  // apart from writing it.
  rule.AddItem(CMailRuleItem(10001, 0, 0, box));
  m_sheet.SetRule(rule);
  m_sheet.BuildDescription(m_sheet.m_actionsPage.Description());
  EXPECT_EQ(Shown(m_sheet.m_actionsPage.Description(), 0), "Copy it to [joe@home.test]");
}

TEST_F(RuleWizard, LinksOfConditionsTakeTheirKindFromTheLink) {
  // A sentence whose link is another kind's: the link decides what is
  // written, the entry whether it is an exception.
  CMailRule rule;
  rule.AddItem(CMailRuleItem(1, 9, 128));
  m_sheet.SetRule(rule);
  m_ui.steps.push_back([](CDialogModel& d) {
    d.OnUserText(CRuleEditDlg::kWord, "x");
    d.OnUserClick(CRuleEditDlg::kAdd);
    d.OnUserClick(kIdOk);
  });
  // Entry 744 is the subject exception, while link 3 stands for 1/11. The method is called
  // directly because no sentence of the tables pairs the two.
  m_sheet.EditArgument(3, 744, m_sheet.m_exceptionsPage.Description());
  // The subject item stays without an argument, and a new 1/11 appears that took flag 128 from the
  // entry.
  EXPECT_EQ(Items(m_sheet.Rule().Conditions()), "1/9:128 1/11:128+");
}

TEST_F(RuleWizard, CancelledOrEmptyDialogsLeaveTheRuleAsItWas) {
  CMailRule rule;
  // Items with and without an argument are both present, so that a lost argument and one added by
  // mistake would each show.
  rule.AddItem(CMailRuleItem(1, 9, 0, Words(0, {{0, 0, 0, "keep"}})));
  rule.AddItem(CMailRuleItem(2, 1, 0));
  rule.AddItem(CMailRuleItem(10003, 0, 0));
  rule.AddItem(CMailRuleItem(10012, 0, 0, PackRuleText("kept")));
  m_sheet.SetRule(rule);
  CHyperLinkListBox& description = m_sheet.m_conditionsPage.Description();
  m_sheet.BuildDescription(description);
  // Items tells only whether an argument is there; the shown lines also give away a change in its
  // content.
  const std::vector<std::string> before = ShownLines(description);
  struct Case {
    int link;
    unsigned entry;
    ScriptedUi::Step step;
  };
  // Covers the ways of getting nothing: a cancelled dialog, OK with an empty list, a cancelled
  // folder choice, and entry 9999, which no table knows, so that EditArgument returns before any
  // dialog.
  const Case cases[] = {
      {2, 730, nullptr},  // cancelled
      {2, 730,            // every word removed
       [](CDialogModel& d) {
         d.OnUserSelections(CRuleEditDlg::kEntries, {0});
         d.OnUserClick(CRuleEditDlg::kRemove);
         d.OnUserClick(kIdOk);
       }},
      {9, 738, [](CDialogModel& d) { d.OnUserClick(kIdOk); }},  // no type chosen
      {1002, 803, nullptr},                                     // the folder chooser cancelled
      {1012, 822, nullptr},
      {1007, 801, [](CDialogModel& d) { d.OnUserClick(kIdCancel); }},
      {5, 9999, nullptr},  // an entry of no table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    m_ui.steps.clear();
    // With no step queued the scripted screen cancels the dialog.
    if (c.step) m_ui.steps.push_back(c.step);
    m_sheet.EditArgument(c.link, static_cast<int>(c.entry), description);
    EXPECT_EQ(Items(m_sheet.Rule().Conditions()), "1/9:0+ 2/1:0");
    EXPECT_EQ(Items(m_sheet.Rule().Actions()), "10003/0:0 10012/0:0+");
    EXPECT_EQ(ShownLines(description), before);
  }
}

// ------------------------------------------------------- Next and Finish

TEST_F(RuleWizard, NextWithoutAConditionChoosesEveryMessage) {
  // Runs while DoModal shows the sheet, after the pages were set up, and plays the user for the
  // whole wizard.
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    EXPECT_EQ(m_sheet.m_conditionsPage.Choices().GetCount(), 13);
    // Leaving the page with nothing chosen selects entry 0 and writes 6/0 into the rule; the lines
    // below check the selection and its text on the next page.
    ASSERT_TRUE(s.OnNext());
    EXPECT_EQ(s.ActiveIndex(), 1);
    EXPECT_EQ(m_sheet.m_conditionsPage.State(CRuleWizPage::kChoices).selections, (std::vector<int>{0}));
    EXPECT_EQ(ShownLines(m_sheet.m_actionsPage.Description()), (std::vector<std::string>{"For every message"}));
    // No action: message 769, the page stays.
    EXPECT_FALSE(s.OnNext());
    EXPECT_EQ(s.ActiveIndex(), 1);
    EXPECT_EQ(m_ui.messages.back(), platform::LoadStringResource(kStrRuleNoAction));
    // Entry 7 is the delete action, which needs no argument and so lets Finish pass later.
    m_sheet.m_actionsPage.OnUserSelections(CRuleWizPage::kChoices, {7});
    ASSERT_TRUE(s.OnNext());
    // Now on the exceptions page, which may be left with nothing chosen.
    EXPECT_EQ(m_sheet.WizardButtons(), kWizBack | kWizNext);
    ASSERT_TRUE(s.OnNext());
    EXPECT_EQ(m_sheet.WizardButtons(), kWizBack | kWizFinish);
    EXPECT_EQ(ShownLines(m_sheet.m_namePage.Description()),
              (std::vector<std::string>{"For every message", "Delete it"}));
    // No name: message 500, the page stays.
    s.OnFinish();
    EXPECT_FALSE(s.IsEnded());
    EXPECT_EQ(m_ui.messages.back(), platform::LoadStringResource(kStrRuleNoName));
    // The blanks around the name must be gone in the rule, as checked at the end.
    m_sheet.m_namePage.OnUserText(CRuleWizNamePage::kName, "  Drop all  ");
    m_sheet.m_namePage.OnUserCheck(CRuleWizNamePage::kEnabled, 0);
    s.OnFinish();
  };
  EXPECT_EQ(m_context.DoModal(m_sheet), kIdOk);
  EXPECT_EQ(m_sheet.Rule().GetName(), "Drop all");
  EXPECT_EQ(m_sheet.Rule().GetEnabled(), 0u);
  EXPECT_EQ(Items(m_sheet.Rule().Conditions()), "6/0:0");
  EXPECT_EQ(Items(m_sheet.Rule().Actions()), "10000/0:0");
}

TEST_F(RuleWizard, FinishRefusesAnIncompleteRuleUntilItsLinkIsFilledIn) {
  m_ui.sheetStep = [&](CPropertySheetModel& s) {
    // The subject condition is chosen but its words are not given. None of the Next steps below
    // objects to that.
    m_sheet.m_conditionsPage.OnUserSelections(CRuleWizPage::kChoices, {2});  // subject words
    ASSERT_TRUE(s.OnNext());
    m_sheet.m_actionsPage.OnUserSelections(CRuleWizPage::kChoices, {7});
    ASSERT_TRUE(s.OnNext());
    ASSERT_TRUE(s.OnNext());
    m_sheet.m_namePage.OnUserText(CRuleWizNamePage::kName, "Spam");
    s.OnFinish();
    // The name is present, so the refusal comes from the missing words alone.
    EXPECT_FALSE(s.IsEnded());
    EXPECT_EQ(m_ui.messages.back(), platform::LoadStringResource(kStrRuleIncomplete));
    // The link in the name page's description edits the rule too.
    CHyperLinkListBox& description = m_sheet.m_namePage.Description();
    m_ui.steps.push_back([](CDialogModel& d) {
      d.OnUserText(CRuleEditDlg::kWord, "viagra");
      d.OnUserClick(CRuleEditDlg::kAdd);
      d.OnUserClick(kIdOk);
    });
    // The line is found by its sentence number, 730, and clicked on the name page; the edit goes
    // into the same rule that Finish checks.
    ClickLink(description, LineOf(description, 730));
    EXPECT_EQ(Shown(description, 0), "Where the subject contains ['viagra']");
    // The second attempt passes, since the condition now has its argument.
    s.OnFinish();
  };
  EXPECT_EQ(m_context.DoModal(m_sheet), kIdOk);
  EXPECT_EQ(m_sheet.Rule().GetName(), "Spam");
  // The check box was not touched, so the new rule's enabled state goes through unchanged.
  EXPECT_EQ(m_sheet.Rule().GetEnabled(), 1u);
  EXPECT_EQ(Items(m_sheet.Rule().Conditions()), "1/9:0+");
}

struct FinishCase {
  const char* what;
  std::vector<CMailRuleItem> items;
  // Used twice: as the expected result of leaving the page and as whether no message was shown.
  bool passes;
};

TEST_F(RuleWizard, FinishCountsExceptionsAsConditionsAndNeedsAnAction) {
  const FinishCase cases[] = {
      {"exceptions only", {CMailRuleItem(2, 0, 128), CMailRuleItem(10000, 0, 0)}, true},
      {"no condition", {CMailRuleItem(10000, 0, 0)}, false},
      {"no action", {CMailRuleItem(6, 0, 0)}, false},
      {"an action without its argument", {CMailRuleItem(6, 0, 0), CMailRuleItem(10012, 0, 0)}, false},
      {"attachment types without a list", {CMailRuleItem(2, 1, 0), CMailRuleItem(10000, 0, 0)}, false},
      {"an empty text is an argument",
       {CMailRuleItem(6, 0, 0), CMailRuleItem(10012, 0, 0, PackRuleText(""))}, true},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A sheet of its own for each case, so that no name or field state is carried over.
    CRuleWizPropertySheet sheet;
    sheet.SetContext(&m_context);
    CMailRule rule;
    for (const CMailRuleItem& item : c.items) rule.AddItem(item);
    sheet.SetRule(rule);
    m_ui.messages.clear();
    // Finish on the name page (reached without the conditions page's Next,
    // which would choose "every message").
    CRuleWizNamePage& page = sheet.m_namePage;
    // The steps the framework would take are called by hand and in its order: the fields are set
    // up, the page is entered, then left.
    page.Initialise();
    page.OnSetActive();
    // With a name given, the completeness check is the one thing left that can refuse.
    page.OnUserText(CRuleWizNamePage::kName, "r");
    EXPECT_EQ(page.OnKillActive(), c.passes);
    // A refusal has to come with a message, and a pass without one.
    EXPECT_EQ(m_ui.messages.empty(), c.passes);
  }
}

// ------------------------------------------------------------ the dialogs

TEST_F(RuleWizard, WordListDialogKeepsOneEntryPerTextAndSwitchesItsJoiningWord) {
  CRuleEditDlg dialog;
  dialog.m_any = 0;
  // One whole word, match case off; it must show as ticked and unticked when the dialog opens.
  dialog.m_values = {{0, 1, 0, "one"}};
  m_ui.steps.push_back([](CDialogModel& d) {
    EXPECT_EQ(d.State(CRuleEditDlg::kAll).check, 1);
    EXPECT_EQ(d.State(CRuleEditDlg::kWholeWord).check, 1);
    d.OnUserText(CRuleEditDlg::kWord, "one");
    d.OnUserClick(CRuleEditDlg::kAdd);  // already there
    // A refused duplicate stays in the field for the user to change, whereas a word that was added
    // clears it.
    EXPECT_EQ(d.State(CRuleEditDlg::kWord).text, "one");
    d.OnUserText(CRuleEditDlg::kWord, "two");
    d.OnUserClick(CRuleEditDlg::kAdd);
    EXPECT_EQ(d.State(CRuleEditDlg::kWord).text, "");
    d.OnUserClick(CRuleEditDlg::kAdd);  // empty: nothing
    // Whole words are shown in quotes, and from the second entry on the joining word stands in
    // front.
    EXPECT_EQ(d.State(CRuleEditDlg::kEntries).items, (std::vector<std::string>{"\"one\"", "and \"two\""}));
    d.OnUserCheck(CRuleEditDlg::kAny, 1);
    // Switching to "any" rewrites the entries already listed, not just later ones.
    EXPECT_EQ(d.State(CRuleEditDlg::kEntries).items, (std::vector<std::string>{"\"one\"", "or \"two\""}));
    d.OnUserClick(kIdOk);
  });
  ASSERT_EQ(m_context.DoModal(dialog), kIdOk);
  EXPECT_EQ(dialog.m_any, 1u);
  ASSERT_EQ(dialog.m_values.size(), 2u);
  EXPECT_EQ(dialog.m_values[1].text, "two");
  // The whole-word box was left as the first word had set it, so the second gets it too.
  EXPECT_EQ(dialog.m_values[1].wholeWord, 1u);
  EXPECT_EQ(dialog.Entries().ItemPieces(1).image, 1);  // match case off
}

TEST_F(RuleWizard, ReplyDialogOpensWithTheServersAddressesAndSplitsItsMessage) {
  CRuleAddressDlg dialog;
  // The first line break divides subject line and text; the later one belongs to the text.
  dialog.m_argument.SetTemplate("Subject line\r\nFirst\r\nSecond");
  dialog.m_argument.SetToListed(true);
  m_ui.steps.push_back([](CDialogModel& d) {
    EXPECT_TRUE(d.State(CRuleAddressDlg::kAddress).enabled);
    // The argument names no addresses, so the dialog proposes the server's own for both fields.
    EXPECT_EQ(d.State(CRuleAddressDlg::kAddress).text, GetPostmasterCAddress().Address());
    EXPECT_EQ(d.State(CRuleAddressDlg::kSender).text, GetMailDaemonCAddress().Address());
    EXPECT_EQ(d.State(CRuleAddressDlg::kFirstLine).text, "Subject line");
    EXPECT_EQ(d.State(CRuleAddressDlg::kText).text, "First\r\nSecond");
    d.OnUserCheck(CRuleAddressDlg::kToListed, 0);
    // The address field follows the check box at once, while the dialog is still open.
    EXPECT_FALSE(d.State(CRuleAddressDlg::kAddress).enabled);
    d.OnUserCheck(CRuleAddressDlg::kInclude, 1);
    d.OnUserClick(kIdOk);
  });
  ASSERT_EQ(m_context.DoModal(dialog), kIdOk);
  EXPECT_FALSE(dialog.m_argument.IsToListed());
  EXPECT_TRUE(dialog.m_argument.IsIncludeMessage());
  // Splitting and joining again must give back the same template, inner line break included.
  EXPECT_EQ(dialog.m_argument.GetTemplate(), "Subject line\r\nFirst\r\nSecond");
}

}  // namespace

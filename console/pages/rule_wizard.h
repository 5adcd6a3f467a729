// console/pages/rule_wizard.h - the rule wizard: a four-page wizard sheet
// that makes or changes one mail rule (conditions, actions, exceptions,
// then its name), showing the whole rule as a running text whose
// arguments are links to the dialogs that edit them.
// Contract: user-interface thread only. The caller puts a copy of a rule
// into the sheet (SetRule) or leaves the new rule it starts with, runs the
// sheet (CConsoleContext::DoModal) and, when it ends with Finish (kIdOk),
// copies Rule() out. The wizard writes no file and changes nothing outside
// the sheet. Every entry of the lists carries the number of the sentence it
// shows; that number says which rule item it stands for.
//
// An item kind is named by its code: type * 65536 + value. An exception is
// a condition item with flag 128; every other item the wizard makes has
// flags 0. Placed in console/pages (not with the other wizards in
// console/shell) because the corporate policy sheet's rule pages run it.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/hyperlink_list.h"
#include "console/property_sheet.h"
#include "processing/mail_rule.h"

namespace console {

// What a wizard's Finish ends with (the window system's value); the
// framework's Finish ends with kIdOk, which callers take as well.
inline constexpr int kIdWizFinish = 12325;
inline constexpr uint32_t kRuleExceptionFlag = 128;

// The groups a page's choice list offers.
enum RuleGroup : int { kRuleGroupConditions = 1, kRuleGroupActions = 2, kRuleGroupExceptions = 3 };

// The wizard buttons a page asks for.
enum WizardButton : unsigned { kWizBack = 1, kWizNext = 2, kWizFinish = 4 };

constexpr uint32_t RuleItemCode(uint32_t type, uint32_t value) { return type * 65536u + value; }

class CRuleWizPropertySheet;

// A page of the wizard: its choice list (not on the name page) and the
// rule's description, both lists of link lines.
class CRuleWizPage : public CPropertyPageModel {
 public:
  enum : int { kChoices = 1569, kDescription = 1568 };
  CRuleWizPage(unsigned templateId, unsigned captionId, int group);

  CHyperLinkListBox* LinkList(int id) override;
  CHyperLinkListBox& Choices() { return m_choices; }
  CHyperLinkListBox& Description() { return m_description; }
  int Group() const { return m_group; }
  CRuleWizPropertySheet& WizSheet() const;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  void OnFieldChanged(int id) override;
  // HV_RULE_WIZ_MSG from the description list: a link was clicked.
  void OnRuleWizMsg(int linkId, const HyperLinkClickInfo& click);
  // Synchronises the choice list into the rule and rebuilds the
  // description.
  void Synchronize();
  // Shows the description again after the sheet rebuilt it.
  void RefreshDescription() { Refresh(kDescription); }

 protected:
  void AddDescriptionField();

 private:
  int m_group;
  CHyperLinkListBox m_choices;
  CHyperLinkListBox m_description;
};

class CRuleWizConditionsPage : public CRuleWizPage {
 public:
  CRuleWizConditionsPage();
  // Next: with nothing chosen, the first entry ("every message") is.
  bool OnKillActive() override;
};

class CRuleWizActionsPage : public CRuleWizPage {
 public:
  CRuleWizActionsPage();
  // Next with no action chosen says so (message 769) and stays.
  bool OnKillActive() override;
};

class CRuleWizExceptionsPage : public CRuleWizPage {
 public:
  CRuleWizExceptionsPage();
  bool OnSetActive() override;
};

class CRuleWizNamePage : public CRuleWizPage {
 public:
  enum : int { kName = 1575, kEnabled = 1431 };
  CRuleWizNamePage();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  // Finish: the name must be given and the rule complete.
  bool OnKillActive() override;
  std::string m_name;
  int32_t m_enabled = 1;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CRuleWizPropertySheet : public CPropertySheetModel {
 public:
  CRuleWizPropertySheet();

  CMailRule& Rule() { return m_rule; }
  const CMailRule& Rule() const { return m_rule; }
  void SetRule(const CMailRule& rule) { m_rule = rule; }

  // The code tables: the sentence of a code in a group (0: none), the code
  // of a sentence (false: none), the sentences a group's choice list offers
  // in their order.
  unsigned StringOfCode(int group, uint32_t code) const;
  bool CodeOfString(int group, unsigned stringId, uint32_t& code) const;
  const std::vector<unsigned>& Offered(int group) const;

  // Fills a page's choice list and returns the entries to select: those of
  // the rule's items of the group.
  std::vector<int> FillChoiceList(int group, CHyperLinkListBox& choices) const;
  // The choice list's selected entries into the rule (see the .cpp), then
  // the description rebuilt.
  void Synchronize(int group, const CHyperLinkListBox& choices, std::vector<int> selected,
                   CHyperLinkListBox& description);
  // The whole rule into a description list: conditions, actions,
  // exceptions, each group's later entries after the joining text.
  void BuildDescription(CHyperLinkListBox& description) const;
  // The sentence of an item with its argument's text in its link.
  std::string DescribeItem(unsigned stringId, const CMailRuleItem& item) const;
  // A link of a description entry was clicked: the argument's dialog runs
  // and, on OK, the item is written and the description rebuilt.
  void EditArgument(int linkId, int stringId, CHyperLinkListBox& description);

  CRuleWizConditionsPage m_conditionsPage;
  CRuleWizActionsPage m_actionsPage;
  CRuleWizExceptionsPage m_exceptionsPage;
  CRuleWizNamePage m_namePage;

 private:
  struct Table {
    std::unordered_map<uint32_t, uint32_t> codeToString;
    std::unordered_map<uint32_t, uint32_t> stringToCode;
    std::vector<unsigned> offered;
  };
  const Table& TableOf(int group) const;
  std::string ArgumentText(const CMailRuleItem& item) const;
  // Runs the argument's dialog; true with the new argument on OK.
  bool RunArgumentDialog(int linkId, const CMailRuleItem& existing, std::vector<uint8_t>& argument);

  Table m_conditions;
  Table m_actions;
  Table m_exceptions;
  std::string m_join;
  CMailRule m_rule;
};

}  // namespace console

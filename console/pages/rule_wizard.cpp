// console/pages/rule_wizard.cpp - the rule wizard's code tables, the
// choice lists' synchronisation into the rule, the rule's description and
// the editing of arguments through its links.
#include "console/pages/rule_wizard.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/rule_dialogs.h"
#include "console/pages/rule_resources.h"
#include "console/pages/small_dialogs.h"
#include "core/common/text_conversions.h"
#include "platform/string_resources.h"
#include "processing/rule_arguments.h"
#include "store/message_box.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

namespace {

// Height in pixels given to each line of both lists of a page.
constexpr int kLineHeight = 18;
// Texts longer than this are cut in the description: 25 letters show as the first 10 and "...",
// while a text of exactly 10 shows whole.
constexpr size_t kShortTextLength = 10;

// One row of the condition and exception table: the code, its sentences
// (0: none) and whether the choice lists offer it.
struct ConditionRow {
  // Type and value together make the key of the code tables: {1, 9} becomes 1 * 65536 + 9 = 65545.
  uint32_t type;
  uint32_t value;
  unsigned condition;
  // With 0 here the row is left out of the exception table altogether, so the kind can be neither
  // chosen nor described as an exception.
  unsigned exception;
  // A row that is not offered still has its sentence, so that a rule already holding such an item
  // can be described.
  bool offered;
};

// In the order of the choice lists.
constexpr ConditionRow kConditionRows[] = {
    {6, 0, kStrCondEvery, 0, true},
    {6, 1, kStrCondEveryOther, 0, false},
    {1, 7, kStrCondBody, kStrExcBody, true},
    {1, 9, kStrCondSubject, kStrExcSubject, true},
    {1, 11, kStrCondSubjectOrBody, kStrExcSubjectOrBody, true},
    {1, 4, kStrCondFrom, kStrExcFrom, true},
    {1, 2, kStrCondTo, kStrExcTo, true},
    {1, 3, kStrCondCc, kStrExcCc, true},
    {8, 1, kStrCondSender, kStrExcSender, true},
    {8, 2, kStrCondRecipient, kStrExcRecipient, true},
    {1, 13, kStrCondHeader, kStrExcHeader, true},
    {2, 0, kStrCondAttachment, kStrExcAttachment, true},
    {2, 1, kStrCondAttachmentType, kStrExcAttachmentType, true},
    {7, 0, kStrCondSize, kStrExcSize, true},
};

// The sentence number doubles as the item id of list entries and is mapped back to the code, so it
// must be unique within the table; a second row with the same number would take over the first
// one's entry.
struct ActionRow {
  uint32_t type;
  uint32_t value;
  unsigned text;
  bool offered;
};

// The order matters twice: it gives the entries their indexes in the choice list and, through
// Synchronize, the order of the actions in the rule. Delete stands last among the offered rows, so
// it follows the other chosen actions.
constexpr ActionRow kActionRows[] = {
    {10003, 0, kStrActExport, true},
    {10001, 0, kStrActCopyToBox, true},
    {10005, 0, kStrActReplaceAttachments, true},
    {10006, 0, kStrActKillSender, true},
    {10007, 1, kStrActCollectWebAddresses, true},
    {10011, 0, kStrActReply, true},
    {10012, 0, kStrActAppendText, true},
    {10000, 0, kStrActDelete, true},
    {10004, 0, kStrActImport, false},
    {10009, 0, kStrActUnused10009, false},
    {10008, 0, kStrActUnused10008, false},
};

// The item a condition link writes (links 1 to 11).
bool ConditionOfLink(int linkId, uint32_t& type, uint32_t& value) {
  // The keys are the ids in the sentences' link markup and must cover the whole range
  // IsConditionLink lets through. The map is built once, on the first call.
  static const std::map<int, std::pair<uint32_t, uint32_t>> kLinks = {
      {1, {1, 7}}, {2, {1, 9}}, {3, {1, 11}}, {4, {1, 4}},  {5, {1, 2}}, {6, {1, 3}},
      {7, {8, 1}}, {8, {8, 2}}, {9, {2, 1}},  {10, {7, 0}}, {11, {1, 13}}};
  const auto it = kLinks.find(linkId);
  if (it == kLinks.end()) return false;
  type = it->second.first;
  value = it->second.second;
  return true;
}

// The action a link writes (0: none).
uint32_t ActionOfLink(int linkId) {
  // Link 1007 is left out on purpose of the cases: RunArgumentDialog has a dialog for it, but the
  // 0 returned here makes EditArgument stop before it writes.
  switch (linkId) {
    case 1001: return 10001;
    case 1002: return 10003;
    case 1003: return 10004;
    case 1004: return 10005;
    case 1006: return 10011;
    case 1012: return 10012;
    default: return 0;
  }
}

bool IsConditionLink(int linkId) { return linkId >= 1 && linkId <= 11; }
// The range is wider than the links that have a dialog: 1005, for one, passes here and is turned
// down by the default case of RunArgumentDialog.
bool IsActionLink(int linkId) { return linkId >= 1001 && linkId <= 1012; }

// The mailbox argument: the three ids (domain, box, folder) as 8-byte
// floating-point numbers.
std::vector<uint8_t> PackMailboxIds(double domainId, double boxId, double folderId) {
  // Domain at byte 0, box at 8, folder at 16. The order is part of the argument's format;
  // ArgumentText later reads the box id back from such a block.
  std::vector<uint8_t> block(24);
  std::memcpy(block.data(), &domainId, 8);
  std::memcpy(block.data() + 8, &boxId, 8);
  std::memcpy(block.data() + 16, &folderId, 8);
  return block;
}

}  // namespace

// ----------------------------------------------------------------- pages

CRuleWizPage::CRuleWizPage(unsigned templateId, unsigned captionId, int group)
    : CPropertyPageModel(templateId, captionId),
      m_group(group),
      m_choices(kChoices, toolkit::Font{}, kLineHeight),
      m_description(kDescription, toolkit::Font{}, kLineHeight) {
  m_choices.m_bShowImages = true;
  m_choices.m_bLinksDisabled = true;
  // The callback holds this page's address, so a page must stay where it was constructed; a copy's
  // list would still call the first page. The choice list gets no callback here.
  m_description.notifyParent = [this](int linkId, const HyperLinkClickInfo& click) { OnRuleWizMsg(linkId, click); };
  // Group 0 is the name page. It shows no choice list, and adds the description itself so that it
  // follows the name and the check box.
  if (group != 0) {
    AddField(FieldDesc{
        .id = kChoices, .kind = FieldKind::kLinkList, .labelId = kStrRuleChoose, .multiSelect = true, .wide = true});
    AddDescriptionField();
  }
}

void CRuleWizPage::AddDescriptionField() {
  AddField(FieldDesc{.id = kDescription, .kind = FieldKind::kLinkList, .labelId = kStrRuleDescription, .wide = true});
}

// Gives the model behind a list field. On the name page the choice list exists as a member but is
// no field, hence null for it there.
CHyperLinkListBox* CRuleWizPage::LinkList(int id) {
  if (id == kChoices && m_group != 0) return &m_choices;
  if (id == kDescription) return &m_description;
  return nullptr;
}

// The cast is unchecked: a page works only inside a CRuleWizPropertySheet.
CRuleWizPropertySheet& CRuleWizPage::WizSheet() const { return static_cast<CRuleWizPropertySheet&>(*Sheet()); }

bool CRuleWizPage::OnInitDialog() {
  CPropertyPageModel::OnInitDialog();
  if (m_group != 0) {
    // The selection has to mirror the rule before Synchronize first runs. An empty selection would
    // count as everything deselected and strip the group's items from the rule.
    State(kChoices).selections = WizSheet().FillChoiceList(m_group, m_choices);
    Refresh(kChoices);
  }
  return true;
}

// Entering a page synchronises even when nothing was clicked. This rebuilds the page's own
// description list, which knows nothing of changes made on other pages, and also puts the group's
// items into list order.
bool CRuleWizPage::OnSetActive() {
  if (m_group != 0) Synchronize();
  return true;
}

void CRuleWizPage::OnFieldChanged(int id) {
  if (id == kChoices && m_group != 0) Synchronize();
  CPropertyPageModel::OnFieldChanged(id);
}

void CRuleWizPage::Synchronize() {
  // The selection goes in by value, so the sorting inside the sheet does not disturb the field's
  // state.
  WizSheet().Synchronize(m_group, m_choices, State(kChoices).selections, m_description);
  Refresh(kDescription);
}

void CRuleWizPage::OnRuleWizMsg(int linkId, const HyperLinkClickInfo& click) {
  // The link id alone cannot tell a condition from its exception; the entry's sentence number,
  // passed along as itemId, does.
  WizSheet().EditArgument(linkId, click.itemId, m_description);
  Refresh(kDescription);
}

CRuleWizConditionsPage::CRuleWizConditionsPage()
    : CRuleWizPage(kDlgRuleConditions, kStrRuleConditionsPage, kRuleGroupConditions) {}

bool CRuleWizConditionsPage::OnKillActive() {
  // Looks at this page's list alone: a rule with exceptions but no condition also gets entry 0,
  // which is the first row of kConditionRows. Another row moved to the top would become the
  // default.
  if (State(kChoices).selections.empty() && Choices().GetCount() > 0) {
    State(kChoices).selections = {0};
    Refresh(kChoices);
    // The selection was set directly and not by the user, so the rule is brought into line here
    // explicitly.
    Synchronize();
  }
  return true;
}

CRuleWizActionsPage::CRuleWizActionsPage()
    : CRuleWizPage(kDlgRuleActions, kStrRuleActionsPage, kRuleGroupActions) {}

bool CRuleWizActionsPage::OnKillActive() {
  // Checks that an action is chosen, not that its argument is filled in; the name page does that
  // at Finish.
  if (State(kChoices).selections.empty()) {
    MessageBoxId(kStrRuleNoAction, kIconExclamation);
    return false;
  }
  return true;
}

CRuleWizExceptionsPage::CRuleWizExceptionsPage()
    : CRuleWizPage(kDlgRuleExceptions, kStrRuleExceptionsPage, kRuleGroupExceptions) {}

bool CRuleWizExceptionsPage::OnSetActive() {
  CRuleWizPage::OnSetActive();
  // Needed on the way back from the name page, which has put Finish in the place of Next.
  WizSheet().SetWizardButtons(kWizBack | kWizNext);
  return true;
}

CRuleWizNamePage::CRuleWizNamePage() : CRuleWizPage(kDlgRuleName, kStrRuleNamePage, 0) {
  AddEdit(kName, kStrRuleName, 255);
  AddCheck(kEnabled, kStrRuleEnabled);
  AddDescriptionField();
}

void CRuleWizNamePage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kName, m_name);
  DDX_Check(dx, kEnabled, m_enabled);
}

bool CRuleWizNamePage::OnInitDialog() {
  // The members are loaded before the base initialisation runs. Any non-zero enabled value in the
  // rule counts as 1.
  m_name = WizSheet().Rule().GetName();
  m_enabled = WizSheet().Rule().GetEnabled() != 0 ? 1 : 0;
  return CRuleWizPage::OnInitDialog();
}

bool CRuleWizNamePage::OnSetActive() {
  // There is no choice list to synchronise, so the base version is not called; the rule is
  // described as the other pages left it.
  WizSheet().BuildDescription(Description());
  RefreshDescription();
  WizSheet().SetWizardButtons(kWizBack | kWizFinish);
  SetModified();
  return true;
}

// The checks run in order: fields into members, name present, rule complete. A false at any of
// them keeps the wizard on the page.
bool CRuleWizNamePage::OnKillActive() {
  if (!UpdateData(true)) return false;
  // Trimmed before the test, so a name made of blanks counts as missing.
  TrimText(m_name);
  if (m_name.empty()) {
    MessageBoxId(kStrRuleNoName, kIconExclamation);
    SetFocusField(kName);
    return false;
  }
  // Name and state go into the rule before the completeness check. A refused Finish leaves them
  // there, and the next attempt writes them again.
  CMailRule& rule = WizSheet().Rule();
  rule.SetName(m_name);
  rule.SetEnabled(m_enabled != 0 ? 1 : 0);
  // HasArgument is asked instead of testing for an empty block: an action such as 10000 carries no
  // argument and still passes.
  const auto incomplete = [](const CMailRuleItem& item) { return item.HasArgument() == 0; };
  // Conditions() holds the exceptions too, so an incomplete exception refuses Finish, and a rule
  // with exceptions alone is not taken as having no condition.
  if (std::any_of(rule.Conditions().begin(), rule.Conditions().end(), incomplete) ||
      std::any_of(rule.Actions().begin(), rule.Actions().end(), incomplete) || rule.Actions().empty() ||
      rule.Conditions().empty()) {
    MessageBoxId(kStrRuleIncomplete, kIconExclamation);
    return false;
  }
  return true;
}

// ----------------------------------------------------------------- sheet

CRuleWizPropertySheet::CRuleWizPropertySheet() : CPropertySheetModel(kStrRuleWizard) {
  // Each row is entered in both directions. {1, 9} gives code 65545, which stands for the subject
  // sentence in m_conditions and for its "except" counterpart in m_exceptions; this is why every
  // lookup needs the group.
  for (const ConditionRow& row : kConditionRows) {
    const uint32_t code = RuleItemCode(row.type, row.value);
    m_conditions.codeToString[code] = row.condition;
    m_conditions.stringToCode[row.condition] = code;
    if (row.offered) m_conditions.offered.push_back(row.condition);
    // Without this, sentence 0 would become a key and, for an offered row, an entry of the
    // exception list.
    if (row.exception == 0) continue;
    m_exceptions.codeToString[code] = row.exception;
    m_exceptions.stringToCode[row.exception] = code;
    if (row.offered) m_exceptions.offered.push_back(row.exception);
  }
  for (const ActionRow& row : kActionRows) {
    const uint32_t code = RuleItemCode(row.type, row.value);
    m_actions.codeToString[code] = row.text;
    m_actions.stringToCode[row.text] = code;
    if (row.offered) m_actions.offered.push_back(row.text);
  }
  m_join = platform::LoadStringResource(kStrRuleJoin);
  // The order of these calls is the order of the wizard's steps.
  AddPage(m_conditionsPage);
  AddPage(m_actionsPage);
  AddPage(m_exceptionsPage);
  AddPage(m_namePage);
  SetWizardMode(true);
}

const CRuleWizPropertySheet::Table& CRuleWizPropertySheet::TableOf(int group) const {
  // Any group other than actions and exceptions falls through to the conditions.
  if (group == kRuleGroupActions) return m_actions;
  if (group == kRuleGroupExceptions) return m_exceptions;
  return m_conditions;
}

unsigned CRuleWizPropertySheet::StringOfCode(int group, uint32_t code) const {
  const Table& table = TableOf(group);
  const auto it = table.codeToString.find(code);
  return it == table.codeToString.end() ? 0 : it->second;
}

bool CRuleWizPropertySheet::CodeOfString(int group, unsigned stringId, uint32_t& code) const {
  const Table& table = TableOf(group);
  const auto it = table.stringToCode.find(stringId);
  // Code is left untouched on a miss, which lets EditArgument ask the conditions first and the
  // exceptions after.
  if (it == table.stringToCode.end()) return false;
  code = it->second;
  return true;
}

const std::vector<unsigned>& CRuleWizPropertySheet::Offered(int group) const { return TableOf(group).offered; }

namespace {

// The rule's items of a group, in rule order.
std::vector<const CMailRuleItem*> GroupItems(const CMailRule& rule, int group) {
  // The pointers lead into the rule's own vectors and hold only until an item is added or removed,
  // so callers must copy what they need before changing the rule.
  std::vector<const CMailRuleItem*> items;
  if (group == kRuleGroupActions) {
    for (const CMailRuleItem& item : rule.Actions()) items.push_back(&item);
    return items;
  }
  // Conditions and exceptions share one array and are told apart by bit 128; other flag bits do
  // not matter here.
  const bool exceptions = group == kRuleGroupExceptions;
  for (const CMailRuleItem& item : rule.Conditions())
    if (((item.GetFlags() & kRuleExceptionFlag) != 0) == exceptions) items.push_back(&item);
  return items;
}

}  // namespace

std::vector<int> CRuleWizPropertySheet::FillChoiceList(int group, CHyperLinkListBox& choices) const {
  choices.ResetContent();
  for (unsigned id : Offered(group)) {
    const int index = choices.AddItem(platform::LoadStringResource(id));
    choices.SetItemId(index, static_cast<int>(id));
  }
  std::vector<int> selected;
  // Each item goes from code to sentence number to list index. An item whose sentence is not
  // offered, such as 6/1, finds no entry and selects nothing.
  for (const CMailRuleItem* item : GroupItems(m_rule, group)) {
    const unsigned id = StringOfCode(group, RuleItemCode(item->GetType(), item->GetValue()));
    if (id == 0) continue;
    for (int i = 0; i < choices.GetCount(); ++i) {
      if (choices.GetItemId(i) == static_cast<int>(id)) {
        // Two items of one kind select their entry once.
        if (std::find(selected.begin(), selected.end(), i) == selected.end()) selected.push_back(i);
        break;
      }
    }
  }
  // Items come in rule order, the result in list order: 7/0 before 1/9 in a rule still gives {2,
  // 12}.
  std::sort(selected.begin(), selected.end());
  return selected;
}

void CRuleWizPropertySheet::Synchronize(int group, const CHyperLinkListBox& choices, std::vector<int> selected,
                                        CHyperLinkListBox& description) {
  // 1. The group's current items by code (with the flags they carry).
  std::map<uint32_t, uint32_t> current;
  // Codes and flags are copied out, since the pointers would not survive the removals below. If a
  // code occurs twice, the first item's flags stay.
  for (const CMailRuleItem* item : GroupItems(m_rule, group))
    current.emplace(RuleItemCode(item->GetType(), item->GetValue()), item->GetFlags());
  // 2. The chosen entries in list order.
  std::sort(selected.begin(), selected.end());
  // unique drops neighbours only, so it relies on the sort before it.
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  const uint32_t newFlags = group == kRuleGroupExceptions ? kRuleExceptionFlag : 0;
  std::vector<CMailRuleItem> chosen;
  for (int index : selected) {
    uint32_t code = 0;
    if (!CodeOfString(group, static_cast<unsigned>(choices.GetItemId(index)), code)) continue;
    // A kept item goes by the flags it already has, because FindItem and RemoveItem below are
    // given the flags as well; newFlags is for newly chosen ones.
    uint32_t flags = newFlags;
    const auto it = current.find(code);
    if (it != current.end()) {
      flags = it->second;
      // Taking the kept codes out leaves in the map exactly those that were deselected.
      current.erase(it);
    }
    // Undoes RuleItemCode: 65545 / 65536 = 1 and 65545 % 65536 = 9. This holds as long as values
    // stay below 65536.
    chosen.emplace_back(code / 65536, code % 65536, flags);
  }
  // 3. What is left was deselected.
  for (const auto& [code, flags] : current) m_rule.RemoveItem(code / 65536, code % 65536, flags);
  // 4. Kept items take their arguments along and all go to the end in the
  // list's order.
  for (CMailRuleItem& item : chosen) {
    CMailRuleItem existing;
    // Removing and adding again is what orders the items. With 1/9 in the rule and 1/7 newly
    // chosen, 1/7 is appended first, then 1/9 is moved behind it: 1/7, 1/9. The copy made by
    // FindItem carries the argument over the removal.
    if (m_rule.FindItem(item.GetType(), item.GetValue(), item.GetFlags(), existing) != 0) {
      item = existing;
      m_rule.RemoveItem(item.GetType(), item.GetValue(), item.GetFlags());
    }
    m_rule.AddItem(item);
  }
  // 5.
  BuildDescription(description);
}

void CRuleWizPropertySheet::BuildDescription(CHyperLinkListBox& description) const {
  description.ResetContent();
  // The flag for the joining text starts anew in each group, so a group's first line stands
  // without it.
  const auto addGroup = [&](int group) {
    bool first = true;
    for (const CMailRuleItem* item : GroupItems(m_rule, group)) {
      const unsigned id = StringOfCode(group, RuleItemCode(item->GetType(), item->GetValue()));
      std::string text = DescribeItem(id, *item);
      if (!first) text = m_join + text;
      first = false;
      const int index = description.AddItem(text);
      // This number comes back as click.itemId when a link of the line is clicked, and
      // EditArgument finds the item by it.
      description.SetItemId(index, static_cast<int>(id));
    }
  };
  addGroup(kRuleGroupConditions);
  addGroup(kRuleGroupActions);
  addGroup(kRuleGroupExceptions);
}

std::string CRuleWizPropertySheet::DescribeItem(unsigned stringId, const CMailRuleItem& item) const {
  std::string text = platform::LoadStringResource(stringId);
  if (item.GetArgument().empty()) return text;
  // Only the text between the first link's tags is replaced: "Export it to <a id=1002>...</a>"
  // with "/var/export/" keeps the tag and its id, so the line can be clicked again. A sentence
  // without a complete link is returned as it is.
  const size_t open = text.find("<a id=");
  if (open == std::string::npos) return text;
  const size_t tagEnd = text.find('>', open);
  if (tagEnd == std::string::npos) return text;
  const size_t close = text.find("</a>", tagEnd + 1);
  if (close == std::string::npos) return text;
  // Worked out after the link is found, as a mailbox argument opens the message store.
  const std::string argument = ArgumentText(item);
  // Decision: an argument without a text of its own (an empty text, a box
  // that is gone) keeps the link's text, so the link stays to be clicked.
  if (argument.empty()) return text;
  // The argument is the administrator's text: escaped, so that a "</a>"
  // or "<a id=" in it cannot end or open a link of the description.
  return text.substr(0, tagEnd + 1) + EscapeHyperLinkText(argument) + text.substr(close);
}

// An empty result means that there is nothing to show, and DescribeItem then keeps the sentence's
// own link text.
std::string CRuleWizPropertySheet::ArgumentText(const CMailRuleItem& item) const {
  const std::vector<uint8_t>& block = item.GetArgument();
  switch (item.GetType()) {
    case 1: return CRuleTextArgument(block).GetDescription();
    case 2: return item.GetValue() == 1 ? CRuleStringListArgument(block).GetDescription() : std::string();
    case 7: {
      uint32_t number = 0;
      if (item.GetValue() != 0 || !RuleSizeOf(block, number)) return std::string();
      return platform::FormatStringResource(kStrRuleSizeFormat, {number});
    }
    case 8: return CRulePairListArgument(block).GetDescription();
    case 10001: {
      double boxId = 0;
      if (!RuleBoxIdOf(block, boxId) || Context() == nullptr) return std::string();
      // The store is declared before the hold, so the box is released first when both go out of
      // scope.
      StorePtr store = Context()->OpenStore();
      if (!store) return std::string();
      StoreHold<CMessageBox> box(store.get(), store->FindBox(boxId));
      return box ? box->GetInternetEmailAddress() : std::string();
    }
    case 10003:
    case 10004: return RuleTextOf(block);
    case 10005:
    case 10012: {
      const std::string text = RuleTextOf(block);
      return text.size() > kShortTextLength ? text.substr(0, kShortTextLength) + "..." : text;
    }
    case 10011: return CRuleAddressArgument(block).GetDescription();
    default: return std::string();
  }
}

void CRuleWizPropertySheet::EditArgument(int linkId, int stringId, CHyperLinkListBox& description) {
  uint32_t code = 0;
  uint32_t flags = 0;
  uint32_t type = 0;
  uint32_t value = 0;
  const unsigned id = static_cast<unsigned>(stringId);
  // The entry tells which item fills the dialog and whether the result is an exception; the link
  // tells which kind is written. Link 3 on entry 744 reads 1/9 with flag 128 and writes 1/11 with
  // flag 128.
  if (IsConditionLink(linkId)) {
    if (!CodeOfString(kRuleGroupConditions, id, code)) {
      if (!CodeOfString(kRuleGroupExceptions, id, code)) return;
      flags = kRuleExceptionFlag;
    }
    if (!ConditionOfLink(linkId, type, value)) return;
  } else if (IsActionLink(linkId)) {
    if (!CodeOfString(kRuleGroupActions, id, code)) return;
    type = ActionOfLink(linkId);
    value = 0;
  } else {
    return;
  }
  // The clicked entry's item fills the dialog.
  CMailRuleItem existing;
  // Without such an item the dialog opens unfilled.
  if (m_rule.FindItem(code / 65536, code % 65536, flags, existing) == 0) existing = CMailRuleItem();
  std::vector<uint8_t> argument;
  if (!RunArgumentDialog(linkId, existing, argument)) return;
  if (type == 0) return;  // a link that chooses but writes nothing
  CMailRuleItem item(type, value, flags);
  item.SetArgument(std::move(argument));
  // An item of the same kind and flags is replaced, not doubled, so editing an argument twice
  // leaves one item.
  m_rule.AddItem(item);
  BuildDescription(description);
}

// Argument is set just before a true return. A false one covers cancelling, unusable input and
// unknown links alike, and the caller then leaves the rule alone.
bool CRuleWizPropertySheet::RunArgumentDialog(int linkId, const CMailRuleItem& existing,
                                              std::vector<uint8_t>& argument) {
  CConsoleContext* context = Context();
  if (context == nullptr) return false;
  const std::vector<uint8_t>& block = existing.GetArgument();
  const bool has = !block.empty();
  switch (linkId) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 11: {
      CRuleEditDlg dialog;
      if (has) {
        const CRuleTextArgument list(block);
        dialog.m_any = list.GetAny();
        dialog.m_values = list.Entries();
      }
      // OK with no words left counts as a cancel, so the old argument stays.
      if (context->DoModal(dialog) != kIdOk || dialog.m_values.empty()) return false;
      CRuleTextArgument list;
      if (list.SetValues(1, dialog.m_any, dialog.m_values) == 0) return false;
      argument = list.GetBlock();
      return true;
    }
    case 7:
    case 8: {
      CRuleAddressListDlg dialog;
      if (has) dialog.m_pairs = CRulePairListArgument(block);
      if (context->DoModal(dialog) != kIdOk) return false;
      argument = dialog.m_pairs.GetBlock();
      return true;
    }
    case 9: {
      CMimeTypeListDlg dialog;
      if (has) dialog.m_types = CRuleStringListArgument(block).Entries();
      if (context->DoModal(dialog) != kIdOk || dialog.m_types.empty()) return false;
      CRuleStringListArgument list;
      for (const std::string& type : dialog.m_types)
        if (list.Add(type) == 0) return false;
      argument = list.GetBlock();
      return true;
    }
    case 10: {
      CRuleNumberDlg dialog;
      uint32_t number = 0;
      // If the stored size cannot be read, the dialog keeps its own starting number.
      if (has && RuleSizeOf(block, number)) dialog.m_number = static_cast<int32_t>(number);
      if (context->DoModal(dialog) != kIdOk) return false;
      argument = PackRuleSize(static_cast<uint32_t>(dialog.m_number));
      return true;
    }
    case 1001:
    case 1007: {
      // The existing choice is not passed in; this dialog opens the same way for a new and a
      // filled item.
      CSelectFolderDlg dialog;
      if (context->DoModal(dialog) != kIdOk) return false;
      argument = PackMailboxIds(dialog.m_domainId, dialog.m_boxId, dialog.m_folderId);
      return true;
    }
    case 1002:
    case 1003: {
      std::string folder = has ? RuleTextOf(block) : std::string();
      if (!context->Ui().ChooseFolder(platform::LoadStringResource(kStrChooseFolder), folder)) return false;
      // The stored folder ends with a slash: "/srv/export" becomes "/srv/export/", and an empty
      // choice becomes "/".
      if (folder.empty() || folder.back() != '/') folder += '/';
      argument = PackRuleText(folder);
      return true;
    }
    case 1004:
    case 1012: {
      CRuleTextDlg dialog(linkId == 1004 ? kDlgTextEntry : kDlgRuleText);
      if (has) dialog.m_text = RuleTextOf(block);
      if (context->DoModal(dialog) != kIdOk) return false;
      // An empty text is accepted: its packed form still counts as an argument at Finish.
      argument = PackRuleText(dialog.m_text);
      return true;
    }
    case 1006: {
      CRuleAddressDlg dialog;
      if (has) dialog.m_argument = CRuleAddressArgument(block);
      if (context->DoModal(dialog) != kIdOk) return false;
      argument = dialog.m_argument.GetBlock();
      return true;
    }
    default: return false;
  }
}

}  // namespace console

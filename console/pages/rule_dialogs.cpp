// console/pages/rule_dialogs.cpp - the rule wizard's argument dialogs.
#include "console/pages/rule_dialogs.h"

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/rule_resources.h"
#include "core/server_addresses.h"
#include "store/address.h"

namespace console {

namespace {

// The index of the list's selected row, or -1.
int SelectedRow(const FieldState& list, size_t count) {
  // The list of selected rows wins over the single selection when it is not empty. A row at or
  // past count gives -1, so with three entries a stale row 3 is treated as no selection.
  const int row = list.selections.empty() ? list.selection : list.selections.front();
  return row >= 0 && static_cast<size_t>(row) < count ? row : -1;
}

// Both forms must be reset, since SelectedRow falls back from one to the other.
void ClearSelection(FieldState& list) {
  list.selections.clear();
  list.selection = -1;
}

}  // namespace

// ------------------------------------------------------------- word list

CRuleEditDlg::CRuleEditDlg() : CDialogModel(kDlgRuleEdit, kCapRuleEdit) {
  AddEdit(kWord, kStrRuleWord);
  AddCheck(kMatchCase, kStrRuleMatchCase);
  AddCheck(kWholeWord, kStrRuleWholeWord);
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kRemove, kStrRemove, 1);
  AddField(FieldDesc{.id = kAny, .kind = FieldKind::kRadio, .labelId = kStrRuleAny, .group = 2});
  AddField(FieldDesc{.id = kAll, .kind = FieldKind::kRadio, .labelId = kStrRuleAll, .group = 2});
  AddField(FieldDesc{.id = kEntries, .kind = FieldKind::kIconList, .labelId = kStrRuleEntries, .wide = true});
  AddOkCancel(*this);
}

bool CRuleEditDlg::OnInitDialog() {
  // Any value of m_any other than 1 counts as "all", so exactly one of the two buttons starts
  // checked.
  State(kAny).check = m_any == 1 ? 1 : 0;
  State(kAll).check = m_any == 1 ? 0 : 1;
  // This is the preset for the next word to be added; the existing entries carry their own flags.
  State(kWholeWord).check = 1;
  // The entries are edited in m_entries, and m_values is rewritten only by OnOK.
  m_entries.ResetContent();
  m_entries.SetUseOrWord(m_any == 1);
  for (const CRuleValue& value : m_values)
    m_entries.AddItem(value.text, value.caseSensitive != 0 ? 1 : 0, value.wholeWord != 0 ? 1 : 0);
  ShowEntries();
  Refresh(kAllFields);
  return true;
}

// The list's window draws each entry from its pieces (the joining word,
// its picture, the text, quoted for a whole word); the field's items hold
// the same texts, without the picture.
void CRuleEditDlg::ShowEntries() {
  std::vector<std::string> items;
  for (int i = 0; i < m_entries.GetCount(); ++i) {
    const CIconListBox::Pieces pieces = m_entries.ItemPieces(i);
    items.push_back(pieces.conjunction + pieces.text);
  }
  FieldState& list = State(kEntries);
  // The selection is tested against the new length before the items are replaced, so it cannot
  // point past the end of a shorter list.
  if (SelectedRow(list, items.size()) < 0) ClearSelection(list);
  SetFieldItems(kEntries, std::move(items));
}

void CRuleEditDlg::OnButton(int id) {
  if (id == kAdd) {
    const std::string word = State(kWord).text;
    if (word.empty()) return;
    // Only the text is compared, exactly and without the flags: "cat" and "Cat" can both be
    // listed, but "cat" cannot be added again with other flags. A duplicate stays in the edit
    // field.
    for (int i = 0; i < m_entries.GetCount(); ++i)
      if (m_entries.GetItem(i).text == word) return;
    m_entries.AddItem(word, State(kMatchCase).check != 0 ? 1 : 0, State(kWholeWord).check != 0 ? 1 : 0);
    SetFieldText(kWord, "");
    ShowEntries();
  } else if (id == kRemove) {
    FieldState& list = State(kEntries);
    const int row = SelectedRow(list, static_cast<size_t>(m_entries.GetCount()));
    if (row < 0) return;
    // The row can index m_entries directly because ShowEntries makes one item per entry in the
    // same order.
    m_entries.DeleteItem(row);
    // Without this the entry that moves up into the row would be selected, and a second click
    // would remove it as well.
    ClearSelection(list);
    ShowEntries();
  }
}

void CRuleEditDlg::OnFieldChanged(int id) {
  // A change that leaves a button unchecked is passed over; the one that became checked decides.
  if ((id == kAny || id == kAll) && State(id).check != 0) {
    m_any = id == kAny ? 1 : 0;
    m_entries.SetUseOrWord(m_any == 1);
    // The joining word is part of each item's text, so the items must be built anew.
    ShowEntries();
  }
  CDialogModel::OnFieldChanged(id);
}

void CRuleEditDlg::OnOK() {
  // The values are rebuilt from the list in its order, with the flags reduced to 0 or 1. A word
  // still in the edit field that was never added is not taken.
  m_values.clear();
  for (int i = 0; i < m_entries.GetCount(); ++i) {
    const CIconListBox::Record& record = m_entries.GetItem(i);
    m_values.push_back(CRuleValue{record.state != 0 ? 1u : 0u, record.quote != 0 ? 1u : 0u, 0, record.text});
  }
  EndDialog(kIdOk);
}

// ---------------------------------------------------------- address list

CRuleAddressListDlg::CRuleAddressListDlg() : CDialogModel(kDlgRuleAddressList, kCapRuleAddressList) {
  AddField(FieldDesc{.id = kList, .kind = FieldKind::kListBox, .labelId = kStrRuleAddresses, .wide = true});
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kRemove, kStrRemove, 1);
  AddOkCancel(*this);
}

bool CRuleAddressListDlg::OnInitDialog() {
  std::vector<std::string> items;
  for (int i = 0; i < m_pairs.GetCount(); ++i) items.push_back(m_pairs.GetName(i) + "@" + m_pairs.GetValue(i));
  SetFieldItems(kList, std::move(items));
  return true;
}

void CRuleAddressListDlg::OnButton(int id) {
  FieldState& list = State(kList);
  // Without a context no further dialog can be run, and the click then does nothing.
  if (id == kAdd && Context() != nullptr) {
    CAddressPairDlg pair;
    if (Context()->DoModal(pair) != kIdOk) return;
    // SetFieldItems takes a whole new list, so the change is made on a copy.
    std::vector<std::string> items = list.items;
    items.push_back(pair.m_user + "@" + pair.m_domain);
    SetFieldItems(kList, std::move(items));
  } else if (id == kRemove) {
    const int row = SelectedRow(list, list.items.size());
    if (row < 0) return;
    std::vector<std::string> items = list.items;
    items.erase(items.begin() + row);
    ClearSelection(list);
    SetFieldItems(kList, std::move(items));
  }
}

void CRuleAddressListDlg::OnOK() {
  const std::vector<std::string>& items = State(kList).items;
  if (!items.empty()) {
    CRulePairListArgument pairs;
    // The pairs are collected in a fresh argument and assigned in one go, so none of the former
    // pairs remain among them.
    for (const std::string& entry : items) {
      CAddress address;
      std::string box, domain;
      if (address.SetInternetEmailAddress(entry, 0) != 0) {
        box = address.GetBox();
        domain = address.GetDomainName();
      } else {
        // Decision: an entry the address parser refuses (a pattern such as
        // "*@far.test") is split at its last "@" as it stands.
        const size_t at = entry.rfind('@');
        box = at == std::string::npos ? entry : entry.substr(0, at);
        domain = at == std::string::npos ? std::string() : entry.substr(at + 1);
      }
      pairs.Add(box, domain);
    }
    m_pairs = pairs;
  }
  EndDialog(kIdOk);
}

// ---------------------------------------------------------------- number

CRuleNumberDlg::CRuleNumberDlg() : CDialogModel(kDlgRuleNumber, kCapRuleNumber) {
  AddEdit(kNumber, kStrRuleSizeKb, 6, FieldKind::kSpin);
  AddOkCancel(*this);
  // The arrows step within 0 to 32767; a larger number is typed.
  SetRange(kNumber, 0, 32767);
}

void CRuleNumberDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kNumber, m_number);
  // The limits differ from those of the arrows: these can reach 0, which lies below the minimum
  // here, while 32768 to 100000 can only be typed.
  DDV_MinMaxInt(dx, m_number, 1, 100000);
}

// ----------------------------------------------------------------- reply

CRuleAddressDlg::CRuleAddressDlg() : CDialogModel(kDlgRuleAddress, kCapRuleAddress) {
  AddCheck(kToListed, kStrRuleToListed);
  AddEdit(kAddress, kStrRuleListedAddress, 255);
  AddCheck(kToEnvelope, kStrRuleToEnvelope);
  AddCheck(kToReplyTo, kStrRuleToReplyTo);
  AddEdit(kSender, kStrRuleReplySender, 255);
  AddEdit(kFirstLine, kStrRuleReplySubject);
  AddEdit(kText, kStrRuleReplyText, 0, FieldKind::kMultiLine);
  AddCheck(kInclude, kStrRuleIncludeMessage);
  AddOkCancel(*this);
}

// Unpacks the argument into the dialog's own members, which OnOK packs again; until then
// m_argument stays untouched.
bool CRuleAddressDlg::OnInitDialog() {
  m_toListed = m_argument.IsToListed() ? 1 : 0;
  m_toEnvelope = m_argument.IsToEnvelope() ? 1 : 0;
  m_toReplyTo = m_argument.IsToReplyTo() ? 1 : 0;
  m_include = m_argument.IsIncludeMessage() ? 1 : 0;
  m_address = m_argument.GetAddresses();
  // An argument without an address or sender is shown with the postmaster or mail daemon address.
  // As these are ordinary field values, OK stores them even if the user typed nothing.
  if (m_address.empty()) m_address = GetPostmasterCAddress().Address();
  m_sender = m_argument.GetSender();
  if (m_sender.empty()) m_sender = GetMailDaemonCAddress().Address();
  const std::string& message = m_argument.GetTemplate();
  // The template holds first line and text in one string, split at the first line break:
  // "Hello\r\nOne\r\nTwo" gives "Hello" and "One\r\nTwo". Without a break it is all first line.
  const size_t lineEnd = message.find("\r\n");
  m_firstLine = lineEnd == std::string::npos ? message : message.substr(0, lineEnd);
  m_text = lineEnd == std::string::npos ? std::string() : message.substr(lineEnd + 2);
  // Copies the members into the fields, so it has to follow the assignments above.
  UpdateData(false);
  EnableField(kAddress, m_toListed != 0);
  return true;
}

// The box governs just whether the address can be edited; its text is kept while disabled and
// still stored by OnOK.
void CRuleAddressDlg::OnFieldChanged(int id) {
  if (id == kToListed) EnableField(kAddress, State(kToListed).check != 0);
  CDialogModel::OnFieldChanged(id);
}

// Serves both directions: OnInitDialog fills the fields through it, OnOK reads them back.
void CRuleAddressDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kToListed, m_toListed);
  DDX_Check(dx, kToEnvelope, m_toEnvelope);
  DDX_Check(dx, kToReplyTo, m_toReplyTo);
  DDX_Check(dx, kInclude, m_include);
  DDX_Text(dx, kAddress, m_address);
  DDX_Text(dx, kSender, m_sender);
  DDX_Text(dx, kFirstLine, m_firstLine);
  DDX_Text(dx, kText, m_text);
}

void CRuleAddressDlg::OnOK() {
  // When the exchange fails the dialog stays open and the argument is unchanged.
  if (!UpdateData(true)) return;
  m_argument.SetAddresses(m_address);
  m_argument.SetToListed(m_toListed != 0);
  m_argument.SetToEnvelope(m_toEnvelope != 0);
  m_argument.SetToReplyTo(m_toReplyTo != 0);
  m_argument.SetIncludeMessage(m_include != 0);
  m_argument.SetSender(m_sender);
  // Reverses the split in OnInitDialog. The break is written even when the text is empty, so
  // "Hello" is stored as "Hello\r\n" and reads back as the same first line with no text.
  m_argument.SetTemplate(m_firstLine + "\r\n" + m_text);
  EndDialog(kIdOk);
}

// ------------------------------------------------------------------ text

CRuleTextDlg::CRuleTextDlg(unsigned templateId)
    : CDialogModel(templateId, templateId == kDlgTextEntry ? kCapRuleTextEntry : kCapRuleText) {
  AddEdit(kText, kStrRuleText);
  AddOkCancel(*this);
}

// No check follows the exchange, so an empty text is accepted here.
void CRuleTextDlg::DoDataExchange(CConsoleExchange& dx) { DDX_Text(dx, kText, m_text); }

}  // namespace console

// console/pages/handling_sheet.cpp - the message-handling sheet and the
// address map page.
#include "console/pages/handling_sheet.h"

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_resources.h"
#include "console/server_control.h"
#include "core/common/text_conversions.h"
#include "platform/string_resources.h"

namespace console {

namespace {

// Lets the user edit two address lists: the pairs that get no automatic reply, and the map from an
// address to a target. Both pages work alike: the list is loaded when the page opens, buttons
// change it in memory through a small entry dialog, the rows are drawn again from it, and the file
// is written when the page is applied. Rows follow the list's order, so a row's index finds its
// entry. A failed save is reported and keeps the page from being applied. The map page also needs
// its list to be named before it is loaded or saved, and takes that name from the account.
std::string WithoutAt(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '@'), text.end());
  return text;
}

}  // namespace

// ------------------------------------------------------- no-auto-reply

CNoAutoResponseEntryDlg::CNoAutoResponseEntryDlg() : CDialogModel(kDlgAddressPair, kCapAddressPair) {
  AddEdit(kBox, kStrUserPart, 255);
  AddEdit(kDomain, kStrDomainPart, 255);
  AddOkCancel(*this);
}

void CNoAutoResponseEntryDlg::DoDataExchange(CConsoleExchange& dx) {
  m_box = WithoutAt(m_box);
  m_domain = WithoutAt(m_domain);
  DDX_Text(dx, kBox, m_box);
  DDX_Text(dx, kDomain, m_domain);
  m_box = WithoutAt(m_box);
  m_domain = WithoutAt(m_domain);
}

CNoAutoResponsePage::CNoAutoResponsePage() : CPropertyPageModel(kDlgNoAutoResponsePage, kStrNoAutoResponse) {
  AddField(FieldDesc{.id = kList, .kind = FieldKind::kListBox, .labelId = kStrNoAutoResponse, .wide = true});
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kRemove, kStrRemove, 1);
}

bool CNoAutoResponsePage::OnInitDialog() {
  m_list.Load();
  ShowRows();
  return true;
}

// Draws the rows from the list and drops the selection, whose index may now belong to another
// pair.
void CNoAutoResponsePage::ShowRows() {
  std::vector<std::string> rows;
  for (int i = 0; i < m_list.GetCount(); ++i) {
    std::string box, domain;
    m_list.GetAt(i, box, domain);
    rows.push_back(box + "@" + domain);
  }
  SetFieldItems(kList, std::move(rows));
  State(kList).selection = -1;
  State(kList).selections.clear();
}

// Changes just the list in memory. Returning early, on a cancelled dialog, no selected row or an
// unknown button, skips the redraw and leaves the page unmodified.
void CNoAutoResponsePage::OnButton(int id) {
  if (Context() == nullptr) return;
  if (id == kAdd) {
    CNoAutoResponseEntryDlg dlg;
    if (Context()->DoModal(dlg) != kIdOk) return;
    std::string box = dlg.m_box, domain = dlg.m_domain;
    // Decision: a pair already listed is not added twice, and shown once.
    m_list.Add(box, domain);
  } else if (id == kRemove) {
    const int row = State(kList).selection;
    if (row < 0 || row >= static_cast<int>(State(kList).items.size())) return;
    // The row is the pair as listed; its index names it.
    std::string box, domain;
    // Takes the pair from the list instead of splitting the row's text, then removes it by value.
    if (!m_list.GetAt(row, box, domain)) return;
    m_list.Remove(box, domain);
  } else {
    return;
  }
  ShowRows();
  SetModified(true);
}

// Saves first and calls the server only after that succeeded. On a failed write the page stays
// modified, so it can be applied again.
bool CNoAutoResponsePage::OnApply() {
  if (!m_list.Save()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {"MatchList"}), kIconError);
    return false;
  }
  if (Context() != nullptr) Context()->Server().ConnectionModuleInit();
  SetModified(false);
  return true;
}

// ------------------------------------------------------------ map entry

CMapToEntryDlg::CMapToEntryDlg() : CDialogModel(kDlgMapToEntry, kStrMapEntry) {
  AddEdit(kBox, kStrMapBox, 255);
  AddEdit(kDomain, kStrMapDomain, 255);
  AddEdit(kTarget, kStrMapTarget, 255);
  AddOkCancel(*this);
}

void CMapToEntryDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kBox, m_box);
  DDX_Text(dx, kDomain, m_domain);
  DDX_Text(dx, kTarget, m_target);
}

// Replaces the usual OK: the typed values pass the exchange, then the server's checks, and the
// dialog ends just when both accept them.
void CMapToEntryDlg::OnOK() {
  if (!UpdateData(true)) return;
  // The server's own checks of a map entry.
  ::CMapToEntryDlg check;
  check.m_box = m_box;
  check.m_domain = m_domain;
  check.m_target = m_target;
  const int control = check.Validate();
  // 0 means accepted; another value names the control at fault. It is translated to this dialog's
  // field ids for the focus, with the target as the fallback. The dialog stays open with what was
  // typed.
  if (control != 0) {
    MessageBoxId(kStrMapEntryRefused, kIconExclamation);
    SetFocusField(control == ::CMapToEntryDlg::kBoxControl      ? kBox
                  : control == ::CMapToEntryDlg::kDomainControl ? kDomain
                                                                 : kTarget);
    return;
  }
  // Taken back from the checked object, so the caller gets the values in the form in which
  // Validate left them.
  m_box = check.m_box;
  m_domain = check.m_domain;
  m_target = check.m_target;
  EndDialog(kIdOk);
}

// ------------------------------------------------------------- map page

CMapToPropertyPage::CMapToPropertyPage(int flag) : CPropertyPageModel(kDlgMapToPage, kStrMapTo), m_flag(flag) {
  AddCheck(kUseMap, kStrUseMapList);
  AddField(FieldDesc{.id = kList,
                     .kind = FieldKind::kColumns,
                     .multiSelect = true,
                     .columnTitles = {kStrMapColumnAddress, kStrMapColumnTarget},
                     .wide = true});
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kEdit, kStrEdit, 1);
  AddButton(kRemove, kStrRemove, 1);
}

// The map belongs to one user id on one server, so both parts are needed for a name. Null names
// leave the list without a file, and OnApply then skips the save.
void CMapToPropertyPage::SetFileNameFromAccount() {
  // An account without a user id or server has no map of its own.
  if (m_account == nullptr || m_account->UserID.empty() || m_account->POP3Server.empty())
    m_list.SetName(nullptr, nullptr);
  else
    m_list.SetName(m_account->UserID.c_str(), m_account->POP3Server.c_str());
}

// The name has to be settled before Load. A flag of 0 clears it, but an account, if there is one,
// decides last. A page with another flag and no account keeps the name its list already has.
bool CMapToPropertyPage::OnInitDialog() {
  if (m_account != nullptr) m_useMap = m_account->UseMapToList;
  State(kUseMap).check = m_useMap != 0 ? 1 : 0;
  Refresh(kUseMap);
  if (m_flag == 0) m_list.SetName(nullptr, nullptr);
  if (m_account != nullptr) SetFileNameFromAccount();
  m_list.Load();
  ShowRows();
  // Comes after the check box is set, because it reads the state of that box.
  EnableList();
  return true;
}

// The list and its buttons count only while the list is used.
void CMapToPropertyPage::EnableList() { EnableFields({kList, kAdd, kEdit, kRemove}, State(kUseMap).check != 0); }

void CMapToPropertyPage::OnFieldChanged(int id) {
  if (id == kUseMap) EnableList();
  CPropertyPageModel::OnFieldChanged(id);
}

// Refills the two columns, such as "box@domain" and its target, in the order of the list, and
// clears a selection that belonged to the old rows.
void CMapToPropertyPage::ShowRows() {
  FieldState& s = State(kList);
  s.rows.clear();
  for (int i = 0; i < m_list.GetCount(); ++i) {
    std::string box, domain, target;
    m_list.GetAt(i, box, domain, target);
    s.rows.push_back({box + "@" + domain, target});
  }
  s.selections.clear();
  s.selection = -1;
  Refresh(kList);
}

// The list allows several rows to be selected, while Edit and Remove work on one: the topmost.
// With rows 4 and 2 selected the answer is 2; with none it is the single selection, where -1 means
// no row.
int CMapToPropertyPage::SelectedRow() {
  const FieldState& s = State(kList);
  if (!s.selections.empty()) return *std::min_element(s.selections.begin(), s.selections.end());
  return s.selection;
}

void CMapToPropertyPage::OnButton(int id) {
  if (Context() == nullptr) return;
  if (id == kAdd) {
    CMapToEntryDlg dlg;
    if (Context()->DoModal(dlg) != kIdOk) return;
    if (m_list.FindIndex(dlg.m_box, dlg.m_domain) >= 0) return;  // already mapped: nothing
    m_list.Add(dlg.m_box, dlg.m_domain, dlg.m_target);
  } else if (id == kRemove || id == kEdit) {
    // Decision: the rows follow the map's order (a new entry is the last
    // row), so a row's index names its entry.
    const int row = SelectedRow();
    // Covers -1 as well as an index beyond the list.
    if (row < 0 || row >= m_list.GetCount()) return;
    std::string box, domain, target;
    m_list.GetAt(row, box, domain, target);
    if (id == kRemove) {
      m_list.RemoveAt(row);
    } else {
      // The dialog gets copies of the entry, so cancelling it leaves the list as it was.
      CMapToEntryDlg dlg;
      dlg.m_box = box;
      dlg.m_domain = domain;
      dlg.m_target = target;
      if (Context()->DoModal(dlg) != kIdOk) return;
      // The edited entry keeps its row: the rows follow the list's order.
      CAddressMapList edited;
      edited.SetName(nullptr, nullptr);
      for (int i = 0; i < m_list.GetCount(); ++i) {
        std::string b, d, t;
        m_list.GetAt(i, b, d, t);
        if (i == row)
          edited.Add(dlg.m_box, dlg.m_domain, dlg.m_target);
        else
          edited.Add(b, d, t);
      }
      // Read before the assignment, since the rebuilt list has no name. Afterwards a list that had
      // none stays without one, and a named one takes its name from the account again; otherwise
      // OnApply would skip the save.
      const std::string name = m_list.GetName();
      m_list = edited;
      if (name.empty()) m_list.SetName(nullptr, nullptr);
      else SetFileNameFromAccount();
    }
  } else {
    return;
  }
  ShowRows();
  SetModified(true);
}

// Names the list from the account once more before saving, so the file matches the user id and
// server the account holds at this moment. An unnamed list counts as success, and the choice to
// use the map is still passed to the account.
bool CMapToPropertyPage::OnApply() {
  m_useMap = State(kUseMap).check != 0 ? 1 : 0;
  if (m_account != nullptr) {
    SetFileNameFromAccount();
    m_account->UseMapToList = m_useMap;
  }
  // No file name (no account, or one without a name): no map is written.
  if (!m_list.GetName().empty() && !m_list.Save()) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {m_list.GetName()}), kIconError);
    return false;
  }
  SetModified(false);
  return true;
}

// ---------------------------------------------------------------- sheet

CHandlingPropertySheet::CHandlingPropertySheet() : CPropertySheetModel(kStrHandlingSheet) { AddPage(m_noAutoResponse); }

}  // namespace console

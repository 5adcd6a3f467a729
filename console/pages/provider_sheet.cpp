// console/pages/provider_sheet.cpp - the dial-up entry's sheet.
#include "console/pages/provider_sheet.h"

#include <algorithm>

#include "console/console_resources.h"
#include "console/pages/spam_resources.h"
#include "console/pages/transport_resources.h"
#include "core/common/ascii_case.h"
#include "core/common/text_conversions.h"
#include "core/dialup.h"
#include "platform/string_resources.h"

namespace console {

namespace {

// Edits one dial-up entry on two pages that share only the entry name held by their sheet, which
// the lookup here reads as an empty string on a page of another sheet. Opening a page copies the
// stored dial parameters and, for the phone page, the number list into members and fields.
// Applying a page reads the entry again, overlays the values the user gave and writes the record
// back, so values that page does not edit survive. A dial-layer call that returns 0 has failed;
// while applying, that brings a message box and a false result.
std::string SheetEntry(const CPropertyPageModel& page) {
  const auto* sheet = dynamic_cast<const CProviderPropertySheet*>(page.Sheet());
  return sheet != nullptr ? sheet->m_entryName : std::string();
}

// The entry's dial parameters for a rewrite; false (said) when the entry
// is gone.
bool ReadEntryOrSay(CPropertyPageModel& page, const std::string& entry, RasDialParams& params, bool& saved) {
  // The name is the lookup key and must be set before the call, which fills the rest of params and
  // reports in saved whether the entry keeps its password.
  params.entryName = entry;
  if (TheRasApi().GetEntryDialParams(params, &saved) != 0) return true;
  page.MessageBox(platform::FormatStringResource(kStrNoEntry, {entry}), kIconError);
  return false;
}

}  // namespace

// ---------------------------------------------------------------- account

CProviderPropertyPage::CProviderPropertyPage() : CPropertyPageModel(kDlgProviderPage, kStrProviderPage) {
  SetHasHelp();
  AddCheck(kDefault, kStrDefaultEntry);
  AddEdit(kUser, kStrDialUser, 255);
  AddEdit(kPassword, kStrPassword, 255, FieldKind::kPassword);
  AddCheck(kStorePassword, kStrStorePassword);
}

std::string CProviderPropertyPage::EntryName() const { return SheetEntry(*this); }

// An entry that keeps no password leaves the user name, the password and the check box at their
// blank defaults. Members are loaded before the base call and the password field is enabled or
// disabled after it, so keep that order.
bool CProviderPropertyPage::OnInitDialog() {
  CRasApi& ras = TheRasApi();
  const std::string entry = EntryName();
  // Entry names are compared without regard to case, so a default stored in other capitals still
  // checks the box.
  m_default = EqualsNoCase(entry, ras.GetInternetProfile()) ? 1 : 0;
  RasDialParams params;
  params.entryName = entry;
  bool saved = false;
  // The account is shown when the entry keeps its password.
  if (ras.GetEntryDialParams(params, &saved) != 0 && saved) {
    m_user = params.userName;
    m_password = params.password;
    m_storePassword = 1;
  }
  CPropertyPageModel::OnInitDialog();
  EnableField(kPassword, m_storePassword != 0);
  return true;
}

void CProviderPropertyPage::OnFieldChanged(int id) {
  // A password is typed only to be kept with the entry.
  if (id == kStorePassword) EnableField(kPassword, State(kStorePassword).check != 0);
  CPropertyPageModel::OnFieldChanged(id);
}

void CProviderPropertyPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kDefault, m_default);
  DDX_Text(dx, kUser, m_user);
  DDX_Text(dx, kPassword, m_password);
  DDX_Check(dx, kStorePassword, m_storePassword);
}

// Returns false, with the page still marked as modified, when the entry cannot be read or written.
bool CProviderPropertyPage::OnApply() {
  CRasApi& ras = TheRasApi();
  const std::string entry = EntryName();
  // Only a checked box writes the default; clearing it leaves the current default entry in place.
  if (m_default != 0) ras.SetInternetProfile(entry);
  RasDialParams params;
  bool saved = false;
  if (!ReadEntryOrSay(*this, entry, params, saved)) return false;
  // A blank field keeps what the entry has.
  if (!m_user.empty()) params.userName = m_user;
  if (!m_password.empty()) params.password = m_password;
  // The second argument asks for the password to be dropped, so it is the inverse of the check
  // box: with m_storePassword 0 it is true, and the entry then keeps no password even if params
  // carries one.
  if (ras.SetEntryDialParams(params, m_storePassword == 0) == 0) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {entry}), kIconError);
    return false;
  }
  SetModified(false);
  return true;
}

// ------------------------------------------------------------ phone numbers

CProviderPhonePage::CProviderPhonePage() : CPropertyPageModel(kDlgPhonePage, kStrPhonePage) {
  AddEdit(kPhone, kStrPhoneNumber, 127);
  AddField(FieldDesc{.id = kNumbers, .kind = FieldKind::kListBox, .labelId = kStrAlternativeNumbers, .wide = true});
  AddEdit(kNewNumber, kStrNewNumber, 127);
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kUse, kStrUseNumber, 1);
  AddButton(kRemove, kStrRemove, 1);
  AddCheck(kChainDial, kStrChainDial);
  AddEdit(kDelay, kStrDialDelay, 5, FieldKind::kSpin);
  AddEdit(kTries, kStrDialTries, 5, FieldKind::kSpin);
  // These limits match the DDV checks in DoDataExchange; change both together.
  SetRange(kDelay, 0, 32767);
  SetRange(kTries, 0, 32767);
}

// The members start at a delay of 5 and 10 tries, and those values stay when no list can be loaded
// for the entry.
bool CProviderPhonePage::OnInitDialog() {
  const std::string entry = SheetEntry(*this);
  RasDialParams params;
  params.entryName = entry;
  bool saved = false;
  if (TheRasApi().GetEntryDialParams(params, &saved) != 0) m_phone = params.phoneNumber;
  CRasPhoneList list;
  if (list.Load(entry) != 0) {
    m_chainDial = static_cast<int32_t>(list.m_chainDial);
    m_delay = static_cast<int32_t>(list.m_delay);
    m_tries = static_cast<int32_t>(list.m_tries);
  }
  CPropertyPageModel::OnInitDialog();
  SetFieldItems(kNumbers, list.m_numbers);
  // The first number that begins with the entry's own is chosen; when there
  // is none, the entry's number is offered as the new one.
  const auto found = std::find_if(list.m_numbers.begin(), list.m_numbers.end(),
                                  [&](const std::string& n) { return n.compare(0, m_phone.size(), m_phone) == 0; });
  if (found != list.m_numbers.end()) {
    State(kNumbers).selection = static_cast<int>(found - list.m_numbers.begin());
    Refresh(kNumbers);
  } else {
    SetFieldText(kNewNumber, m_phone);
  }
  return true;
}

// The number list is not exchanged here: OnButton and OnApply work on the list field's own items,
// so no member mirrors them.
void CProviderPhonePage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kPhone, m_phone);
  DDX_Text(dx, kNewNumber, m_newNumber);
  DDX_Check(dx, kChainDial, m_chainDial);
  DDX_Text(dx, kDelay, m_delay);
  DDV_MinMaxInt(dx, m_delay, 0, 32767);
  DDX_Text(dx, kTries, m_tries);
  DDV_MinMaxInt(dx, m_tries, 0, 32767);
}

void CProviderPhonePage::OnFieldChanged(int id) {
  if (id == kNumbers) return;  // a selection changes nothing
  CPropertyPageModel::OnFieldChanged(id);
}

// Edits a copy of the list and puts it back only for Add and Remove. Nothing is stored until
// OnApply; a blank new number, or Use or Remove without a chosen row, returns without marking the
// page as modified.
void CProviderPhonePage::OnButton(int id) {
  std::vector<std::string> numbers = State(kNumbers).items;
  const int row = State(kNumbers).selection;
  // The selection is -1 when no row is chosen, so it is checked before it serves as an index.
  const bool hasRow = row >= 0 && row < static_cast<int>(numbers.size());
  if (id == kAdd) {
    std::string number = State(kNewNumber).text;
    TrimText(number);
    if (number.empty()) return;
    // A new number goes to the front: adding 555-3 to 555-100, 555-2 gives 555-3, 555-100, 555-2.
    numbers.insert(numbers.begin(), number);
  } else if (id == kUse && hasRow) {
    SetFieldText(kPhone, numbers[static_cast<size_t>(row)]);
  } else if (id == kRemove && hasRow) {
    numbers.erase(numbers.begin() + row);
  } else {
    return;
  }
  // Adding or removing shifts the rows, so the old selection could point at a different number and
  // is cleared. Use only copies a number and leaves both list and selection alone.
  if (id != kUse) {
    SetFieldItems(kNumbers, std::move(numbers));
    State(kNumbers).selection = -1;
  }
  SetModified(true);
}

// Two records are written in turn: first the number list with its dialling options, then the
// entry's dial parameters with the new phone number.
bool CProviderPhonePage::OnApply() {
  const std::string entry = SheetEntry(*this);
  CRasPhoneList list;
  list.m_entry = entry;
  list.m_numbers = State(kNumbers).items;
  list.m_chainDial = static_cast<uint32_t>(m_chainDial);
  list.m_delay = static_cast<uint32_t>(m_delay);
  list.m_tries = static_cast<uint32_t>(m_tries);
  if (list.Save() == 0) {
    MessageBox(platform::FormatStringResource(kStrNotWritten, {entry}), kIconError);
    return false;
  }
  // Only the entry's own number changes; the list keeps what it shows.
  std::string phone = m_phone;
  TrimText(phone);
  // A number that is blank after trimming skips the second write, so the entry keeps the one it
  // has.
  if (!phone.empty()) {
    RasDialParams params;
    bool saved = false;
    if (!ReadEntryOrSay(*this, entry, params, saved)) return false;
    params.phoneNumber = phone;
    // A password the entry does not keep is not made up here.
    if (TheRasApi().SetEntryDialParams(params, !saved) == 0) {
      MessageBox(platform::FormatStringResource(kStrNotWritten, {entry}), kIconError);
      return false;
    }
  }
  SetModified(false);
  return true;
}

// ------------------------------------------------------------------ sheet

CProviderPropertySheet::CProviderPropertySheet() : CPropertySheetModel(kStrProviderSheet) {
  // The order of these calls fixes the page indexes: account is 0, phone numbers 1.
  AddPage(m_account);
  AddPage(m_phone);
  // The entry is written by OK only.
  HideApplyButton();
}

}  // namespace console

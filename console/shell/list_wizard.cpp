// console/shell/list_wizard.cpp - the mailing-list wizard.
#include "console/shell/list_wizard.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "console/pages/setup_resources.h"
#include "console/server_control.h"
#include "console/shell/wizard_sheet.h"
#include "core/common/ascii_case.h"
#include "core/common/field_checks.h"
#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "platform/string_resources.h"
#include "processing/message_text_reader.h"
#include "processing/store_composer.h"
#include "processing/template_vars.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/data_source.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/store_hold.h"
#include "store/store_tables.h"

namespace console {

namespace {

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

constexpr unsigned kBackNext = kWizardButtonBack | kWizardButtonNext;
// The size words at the head of the kind data.
constexpr int32_t kListKindDataSize = 1425;
constexpr int32_t kShortcutKindDataSize = 20;
// Kind-data bytes of the list that only this wizard writes: the option
// flag (between the digest-only flag and the archive flag) and the byte
// after the moderator-approves-joins flag.
constexpr unsigned kListOptionByte = 832;
constexpr unsigned kListAfterJoinApprovalByte = 1150;

// The copy goes through memcpy because an offset into the kind data need not be aligned for an
// int32_t. No bounds are checked here, so the caller must keep offset + 4 within the box's data.
void PutInt(CMessageBox& box, unsigned offset, int32_t value) { std::memcpy(box.GetData() + offset, &value, 4); }

// Takes its own copy and cuts blanks, tabs and line ends from the end only, so " a b \r\n" becomes
// " a b". A text of nothing but blanks comes back empty, which the display-name check on page 1
// relies on.
std::string RightTrimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

// A template whose first line is the subject (the composer's subject) and
// whose rest is the text.
std::string TemplateOf(const std::string& subject, const std::string& text) { return subject + "\r\n" + text; }

// A shortcut's auto-reply is composed over the shortcut box, which knows
// no list variables: the list's name and address are written into it here.
std::string WithListNames(const std::string& text, CMessageBox& list) {
  // The text runs through the two-entry map from one memory source to another. The list must
  // already carry its box name and domain, so Create calls this only after the list box has been
  // set up and stored.
  CMemDataSource input(text);
  CMemDataSource output;
  const TemplateValueMap names = {{"$LIST_NAME$", list.GetBox()},
                                  {"$LIST_ADDRESS$", list.GetInternetEmailAddress()}};
  ExpandMapVariables(names, input, output);
  std::string filled;
  output.GetCString(filled);
  return filled;
}

}  // namespace

// Finds how long a list name may be when the longest of the derived addresses must still fit a box
// name. The owner and archive formats count even if the list will have neither, because page 1
// asks before those choices are made.
size_t ListNameLimit() {
  size_t added = 0;
  for (unsigned format : {kStrListJoinAddress, kStrListLeaveAddress, kStrListOwnerAddress, kStrListArchiveAddress}) {
    // With name and domain both empty, only the format's fixed text is left. A format like
    // "%s-leave@%s" would give "-leave@", so 6 characters stand before the '@' and the limit drops
    // by 6. A format without '@' counts with its whole length.
    const std::string address = platform::FormatStringResource(format, {std::string(), std::string()});
    added = std::max(added, address.find('@') == std::string::npos ? address.size() : address.find('@'));
  }
  // The sizes are unsigned, so the comparison comes first: a fixed text as wide as the box name
  // gives 0 instead of wrapping round to a huge limit.
  return kBoxNameWidth > added ? kBoxNameWidth - added : 0;
}

// Derives the addresses from the definition alone, so the summary and Create show and use the same
// ones. Owner stays empty for an unmoderated list and archive stays empty without an archive;
// Create takes an empty address to mean that there is no such box to check.
MLWizardAddresses MakeListAddresses(const MLWizardDefinition& d) {
  const std::string box = d.list.GetBox();
  const std::string domain = d.list.GetDomainName();
  MLWizardAddresses a;
  a.list = box + "@" + domain;
  a.join = platform::FormatStringResource(kStrListJoinAddress, {box, domain});
  a.leave = platform::FormatStringResource(kStrListLeaveAddress, {box, domain});
  if (d.moderation != 0) a.owner = platform::FormatStringResource(kStrListOwnerAddress, {box, domain});
  if (d.archive != 0) a.archive = platform::FormatStringResource(kStrListArchiveAddress, {box, domain});
  return a;
}

// Accepts a bare address, an address followed by a name, or the angle-bracket form. The member is
// written only on success, so after a false return the caller's object is as it was.
bool ParseMemberEntry(const std::string& entry, CAddress& member) {
  std::string text = entry;
  TrimText(text);
  if (text.empty()) return false;
  // "Name <a@b>" (and quoted names) go to the address parser whole.
  if (text.find('<') != std::string::npos) {
    CAddress parsed;
    // An address that parses but lacks the part before or after the '@' is refused as well, since
    // a member needs both.
    if (parsed.SetInternetEmailAddress(text, 1) == 0 || parsed.GetBox().empty() || parsed.GetDomainName().empty())
      return false;
    member = parsed;
    return true;
  }
  const size_t blank = text.find(' ');
  std::string address = blank == std::string::npos ? text : text.substr(0, blank);
  std::string name = blank == std::string::npos ? std::string() : RightTrimmed(text.substr(blank + 1));
  TrimText(name);
  if (IsValidMailboxAddress(address) == 0) return false;
  CAddress parsed;
  if (parsed.SetInternetEmailAddress(address, 1) == 0) return false;
  parsed.SetName(name);
  member = parsed;
  return true;
}

// ------------------------------------------------------------ common page

CMLWizPage::CMLWizPage(unsigned templateId, unsigned buttons) : CPropertyPageModel(templateId, 0), m_buttons(buttons) {
  // Decision: every page's Help (and F1) opens the wizard's section of the
  // README.
  SetHasHelp();
}

// The cast is unchecked, so these pages may only be added to a CMLWizPropertySheet.
CMLWizPropertySheet* CMLWizPage::WizardSheet() const { return static_cast<CMLWizPropertySheet*>(Sheet()); }

// The pages share the sheet's one definition: each fills its fields from it when shown and writes
// the answers back, which is how one page's choice reaches another. It must not be called before
// the page belongs to a sheet, because the sheet pointer is followed without a test.
MLWizardDefinition& CMLWizPage::Definition() const { return WizardSheet()->m_definition; }

// The buttons belong to the sheet, not the page, so each page sets its own mask again whenever it
// is shown. The derived pages fill their fields first and call this last.
bool CMLWizPage::OnSetActive() {
  if (Sheet() != nullptr) Sheet()->SetWizardButtons(m_buttons);
  return CPropertyPageModel::OnSetActive();
}

// ----------------------------------------------------- page 1, the address

CMLWizPropertyPage1::CMLWizPropertyPage1() : CMLWizPage(kDlgListWizard1, kWizardButtonNext) {
  AddLabel(10, kStrListWizardIntro);
  AddEdit(kBoxName, kStrListWizardBoxName, 64);
  AddEdit(kDisplayName, kStrListWizardDisplayName, 255);
  AddField(FieldDesc{.id = kDomain, .kind = FieldKind::kDropList, .labelId = kStrListWizardDomain});
}

// Reads the domains from the store at each showing, so the list follows changes made while the
// wizard is open. Without a context or a store the list is simply empty and nothing is selected.
bool CMLWizPropertyPage1::OnSetActive() {
  MLWizardDefinition& d = Definition();
  SetFieldText(kBoxName, d.list.GetBox());
  SetFieldText(kDisplayName, d.list.GetName());
  std::vector<std::string> domains;
  if (StorePtr store = Context() != nullptr ? Context()->OpenStore() : StorePtr()) {
    StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
    if (domain) {
      // The hold already contains the first domain, so its name is taken before GetNextDomain
      // moves the same object on; a zero result ends the walk.
      do domains.push_back(domain->GetName());
      while (store->GetNextDomain(domain.get()) != 0);
    }
  }
  FieldState& list = State(kDomain);
  list.items = domains;
  list.selection = domains.empty() ? -1 : 0;
  // The first domain is the default only until one has been chosen. After that the choice is
  // looked up again by name, since its row may have moved; if it is not found, nothing is
  // selected.
  if (!d.list.GetDomainName().empty()) {
    list.selection = -1;
    for (size_t i = 0; i < domains.size(); ++i)
      if (domains[i] == d.list.GetDomainName()) list.selection = static_cast<int>(i);
  }
  list.text = list.selection >= 0 ? domains[size_t(list.selection)] : std::string();
  Refresh(kDomain);
  return CMLWizPage::OnSetActive();
}

// Checks the fields one by one and stays on the page, with the focus set, at the first that fails.
// Values go into the definition as they pass, so a later failure leaves the earlier ones there;
// the next attempt overwrites them.
int CMLWizPropertyPage1::OnWizardNext() {
  MLWizardDefinition& d = Definition();
  std::string box = State(kBoxName).text;
  if (IsValidBoxName(box) == 0) {
    MessageBoxId(kStrBoxNameInvalid, kIconExclamation);
    SetFocusField(kBoxName);
    return kWizardStay;
  }
  // The list's name and the boxes named after it (its join and leave
  // addresses and the others) must each fit the store's box name.
  if (RightTrimmed(box).size() > ListNameLimit()) {
    MessageBox(platform::FormatStringResource(kStrTooLong, {ListNameLimit()}), kIconExclamation);
    SetFocusField(kBoxName);
    return kWizardStay;
  }
  // The name is stored trimmed and in lower case, and the length test above measures the trimmed
  // form for the same reason. The derived addresses and the store lookups all start from this
  // spelling.
  d.list.SetBox(LowerAscii(RightTrimmed(box)));
  const std::string name = RightTrimmed(State(kDisplayName).text);
  if (name.empty()) {
    MessageBoxId(kStrMimeTypeEmpty, kIconExclamation);
    SetFocusField(kDisplayName);
    return kWizardStay;
  }
  d.list.SetName(name);
  // The domain is taken by row from the list's items, with the row checked against their number;
  // no selection gives an empty domain name.
  const FieldState& list = State(kDomain);
  const std::string domain =
      list.selection >= 0 && size_t(list.selection) < list.items.size() ? list.items[size_t(list.selection)] : "";
  d.list.SetDomainName(LowerAscii(RightTrimmed(domain)));
  // This early test covers the list's own address only. Create tests it again together with the
  // derived addresses, because later pages decide which of those exist and the store may change in
  // between. If no store opens, the test is skipped here and Create refuses instead.
  if (StorePtr store = Context() != nullptr ? Context()->OpenStore() : StorePtr()) {
    StoreHold<CMessageBox> existing(store.get(), store->FindBox(d.list.GetBox(), d.list.GetDomainName()));
    if (existing) {
      MessageBox(platform::FormatStringResource(kStrListBoxExists, {d.list.GetBox() + "@" + d.list.GetDomainName()}),
                 kIconExclamation);
      SetFocusField(kDisplayName);
      return kWizardStay;
    }
  }
  return kWizardNeighbour;
}

// ---------------------------------------------- page 2, moderation and reply

CMLWizPropertyPage2::CMLWizPropertyPage2() : CMLWizPage(kDlgListWizard2, kBackNext) {
  AddField(FieldDesc{.id = kNone, .kind = FieldKind::kRadio, .labelId = kStrListWizardNotModerated, .group = 1});
  AddField(FieldDesc{.id = kFirst, .kind = FieldKind::kRadio, .labelId = kStrListWizardModerated, .group = 1});
  AddField(FieldDesc{.id = kSecond, .kind = FieldKind::kRadio, .labelId = kStrListWizardAnnounce, .group = 1});
  AddEdit(kOwner, kStrListWizardOwner, 255);
  AddCheck(kReplyOn, kStrListWizardReplyOn);
  AddEdit(kSubject, kStrListWizardSubject, 255);
  AddEdit(kReplyText, kStrListWizardReplyText, 0, FieldKind::kMultiLine);
}

// Works from the definition, not from the fields, so a handler must update the definition before
// calling it. The owner matters only for a moderated or announcement list, the reply texts only
// while the reply is on.
void CMLWizPropertyPage2::EnableRules() {
  EnableField(kOwner, Definition().moderation != 0);
  const bool reply = Definition().replyOn != 0;
  EnableField(kReplyText, reply);
  EnableField(kSubject, reply);
}

bool CMLWizPropertyPage2::OnSetActive() {
  MLWizardDefinition& d = Definition();
  // The three radio ids must be consecutive from kNone, because the moderation value is the
  // distance from it: 0 not moderated, 1 moderated, 2 announcement. OnFieldChanged relies on the
  // same spacing when it subtracts.
  for (int i = 0; i < 3; ++i) State(kNone + i).check = d.moderation == i ? 1 : 0;
  State(kReplyOn).check = d.replyOn != 0 ? 1 : 0;
  SetFieldText(kReplyText, d.replyText);
  SetFieldText(kOwner, d.ownerText);
  SetFieldText(kSubject, d.replySubject);
  EnableRules();
  Refresh(kAllFields);
  return CMLWizPage::OnSetActive();
}

// Picking a moderation type also loads that type's standard reply text, which replaces whatever
// was typed there; the subject is left alone. The test of the check state ignores the button that
// is being switched off.
void CMLWizPropertyPage2::OnFieldChanged(int id) {
  MLWizardDefinition& d = Definition();
  if ((id == kNone || id == kFirst || id == kSecond) && State(id).check != 0) {
    d.moderation = id - kNone;
    // Indexed by the moderation value, so the order must stay none, moderated, announcement.
    const unsigned texts[] = {kStrListReplyNone, kStrListReplyModerated, kStrListReplyAnnounce};
    SetFieldText(kReplyText, Text(texts[d.moderation]));
  }
  if (id == kReplyOn) d.replyOn = State(kReplyOn).check != 0 ? 1 : 0;
  EnableRules();
  CMLWizPage::OnFieldChanged(id);
}

// Typed texts enter the definition here, while the radio and check choices were stored as they
// changed. The owner must parse only when the list is moderated. Its text is kept before the test,
// so that the entry is still there when the page is shown again.
int CMLWizPropertyPage2::OnWizardNext() {
  MLWizardDefinition& d = Definition();
  d.ownerText = State(kOwner).text;
  if (d.moderation != 0) {
    CAddress owner;
    if (owner.SetInternetEmailAddress(d.ownerText, 1) == 0) {
      MessageBoxId(kStrListBadAddress, kIconExclamation);
      SetFocusField(kOwner);
      return kWizardStay;
    }
    // Set only for a moderated list. An owner from an earlier pass can therefore remain after a
    // change to unmoderated, so code that uses it must look at the moderation first, as Summary
    // and Create do.
    d.owner = owner;
  }
  d.replyText = State(kReplyText).text;
  d.replySubject = State(kSubject).text;
  return kWizardNeighbour;
}

// ----------------------------------------------------------- page 3, options

CMLWizPropertyPage3::CMLWizPropertyPage3() : CMLWizPage(kDlgListWizard3, kBackNext) {
  // Decision: the option flag, which Finish stores in a byte of the list
  // that no part of the server reads, is offered as what it is: a mark the
  // administrator keeps with the list.
  AddLabel(kOptionTitle, kStrListWizardOptionTitle);
  // Three separate groups keep the option, the delivery and the archive format independent, so
  // choosing in one does not clear a button in another.
  AddField(FieldDesc{.id = kOptionOn, .kind = FieldKind::kRadio, .labelId = kStrListWizardOptionOn, .group = 1});
  AddField(FieldDesc{.id = kOptionOff, .kind = FieldKind::kRadio, .labelId = kStrListWizardOptionOff, .group = 1});
  AddLabel(kDeliveryTitle, kStrListWizardDeliveryTitle);
  AddField(FieldDesc{.id = kDigestOn, .kind = FieldKind::kRadio, .labelId = kStrListWizardDigest, .group = 2});
  AddField(FieldDesc{.id = kDigestOff, .kind = FieldKind::kRadio, .labelId = kStrListWizardEachPosting, .group = 2});
  AddCheck(kArchive, kStrListWizardArchive);
  AddField(FieldDesc{.id = kFormat0, .kind = FieldKind::kRadio, .labelId = kStrListWizardArchiveDigest, .group = 3});
  AddField(FieldDesc{.id = kFormat1, .kind = FieldKind::kRadio, .labelId = kStrListWizardArchiveEach, .group = 3});
}

bool CMLWizPropertyPage3::OnSetActive() {
  const MLWizardDefinition& d = Definition();
  State(kOptionOn).check = d.option != 0 ? 1 : 0;
  State(kOptionOff).check = d.option != 0 ? 0 : 1;
  State(kDigestOn).check = d.digest == 1 ? 1 : 0;
  State(kDigestOff).check = d.digest == 1 ? 0 : 1;
  State(kArchive).check = d.archive != 0 ? 1 : 0;
  State(kFormat0).check = d.archiveFormat == 0 ? 1 : 0;
  State(kFormat1).check = d.archiveFormat == 1 ? 1 : 0;
  EnableField(kFormat0, d.archive != 0);
  EnableField(kFormat1, d.archive != 0);
  Refresh(kAllFields);
  return CMLWizPage::OnSetActive();
}

// Only a button that is now on writes its value; one being switched off writes nothing, so the two
// notices of a radio change may come in either order. The archive check is different: both of its
// states count, and it also opens or closes the format choice.
void CMLWizPropertyPage3::OnFieldChanged(int id) {
  MLWizardDefinition& d = Definition();
  const bool on = State(id).check != 0;
  if (id == kOptionOn && on) d.option = 1;
  if (id == kOptionOff && on) d.option = 0;
  if (id == kDigestOn && on) d.digest = 1;
  if (id == kDigestOff && on) d.digest = 0;
  if (id == kFormat0 && on) d.archiveFormat = 0;
  if (id == kFormat1 && on) d.archiveFormat = 1;
  if (id == kArchive) {
    d.archive = on ? 1 : 0;
    EnableField(kFormat0, on);
    EnableField(kFormat1, on);
  }
  CMLWizPage::OnFieldChanged(id);
}

// There is nothing to copy, since OnFieldChanged has already put each choice of this page into the
// definition.
int CMLWizPropertyPage3::OnWizardNext() { return kWizardNeighbour; }

// ------------------------------------------------------------ page 4, joining

CMLWizPropertyPage4::CMLWizPropertyPage4() : CMLWizPage(kDlgListWizard4, kBackNext) {
  AddField(FieldDesc{.id = kOpen, .kind = FieldKind::kRadio, .labelId = kStrListWizardJoinOpen, .group = 1});
  AddField(FieldDesc{.id = kModerated, .kind = FieldKind::kRadio, .labelId = kStrListWizardJoinApproved, .group = 1});
  AddEdit(kSubject, kStrListWizardSubject, 255);
  AddEdit(kText, kStrListWizardJoinText, 0, FieldKind::kMultiLine);
}

bool CMLWizPropertyPage4::OnSetActive() {
  MLWizardDefinition& d = Definition();
  // Joining by approval needs a moderator. Someone may have chosen it, gone back to page 2 and
  // made the list unmoderated, so the mode is put back to open before the radios are set from it.
  if (d.moderation == 0) d.joinMode = 0;
  EnableField(kModerated, d.moderation != 0);
  State(kOpen).check = d.joinMode == 0 ? 1 : 0;
  State(kModerated).check = d.joinMode == 1 ? 1 : 0;
  SetFieldText(kText, d.joinText);
  SetFieldText(kSubject, d.joinSubject);
  Refresh(kAllFields);
  return CMLWizPage::OnSetActive();
}

// Each mode has its own standard answer, and choosing a mode loads it over the present text. Edits
// to the text should therefore come after the choice of mode.
void CMLWizPropertyPage4::OnFieldChanged(int id) {
  MLWizardDefinition& d = Definition();
  if (id == kOpen && State(id).check != 0) {
    d.joinMode = 0;
    SetFieldText(kText, Text(kStrListJoinReplyOpen));
  }
  if (id == kModerated && State(id).check != 0) {
    d.joinMode = 1;
    SetFieldText(kText, Text(kStrListJoinReplyApproved));
  }
  CMLWizPage::OnFieldChanged(id);
}

int CMLWizPropertyPage4::OnWizardNext() {
  Definition().joinText = State(kText).text;
  Definition().joinSubject = State(kSubject).text;
  return kWizardNeighbour;
}

// ------------------------------------------------------------ page 5, leaving

CMLWizPropertyPage5::CMLWizPropertyPage5() : CMLWizPage(kDlgListWizard5, kBackNext) {
  AddLabel(10, kStrListWizardLeaveIntro);
  AddEdit(kSubject, kStrListWizardSubject, 255);
  AddEdit(kText, kStrListWizardLeaveText, 0, FieldKind::kMultiLine);
}

bool CMLWizPropertyPage5::OnSetActive() {
  SetFieldText(kText, Definition().leaveText);
  SetFieldText(kSubject, Definition().leaveSubject);
  return CMLWizPage::OnSetActive();
}

int CMLWizPropertyPage5::OnWizardNext() {
  Definition().leaveText = State(kText).text;
  Definition().leaveSubject = State(kSubject).text;
  return kWizardNeighbour;
}

// ------------------------------------------------------------ page 6, members

CMLWizPropertyPage6::CMLWizPropertyPage6() : CMLWizPage(kDlgListWizard6, kBackNext) {
  AddField(FieldDesc{.id = kList, .kind = FieldKind::kListBox, .labelId = kStrListWizardMembers, .multiSelect = true,
                     .wide = true});
  AddEdit(kEntry, kStrListWizardMemberEntry, 255);
  AddButton(kAdd, kStrAdd, 1);
  AddButton(kRemove, kStrRemove, 1);
  AddButton(kImport, kStrListWizardImport, 1);
}

// m_entries is the real list and the field only a copy. The selections are cleared because they
// are row numbers, which would point at other entries once rows were added or removed.
void CMLWizPropertyPage6::ShowList() {
  FieldState& list = State(kList);
  list.items = m_entries;
  list.selections.clear();
  list.selection = -1;
  Refresh(kList);
}

bool CMLWizPropertyPage6::Insert(const std::string& entry) {
  for (const std::string& e : m_entries)
    if (EqualsNoCase(e, entry)) return false;
  m_entries.insert(m_entries.begin(), entry);
  return true;
}

void CMLWizPropertyPage6::OnButton(int id) {
  if (id == kAdd) {
    std::string text = State(kEntry).text;
    TrimText(text);
    // "a@b Name" keeps the address; "Name <a@b>" is kept whole, as an
    // import keeps it, and split by the address parser at Next.
    if (text.find('<') == std::string::npos) {
      const size_t blank = text.find(' ', 1);
      if (blank != std::string::npos) text.resize(blank);
    }
    CAddress member;
    if (!ParseMemberEntry(text, member)) {
      MessageBoxId(kStrListBadAddress, kIconExclamation);
      SetFocusField(kEntry);
      return;
    }
    // A duplicate is dropped without a message, and the entry field is emptied either way, ready
    // for the next address.
    if (Insert(text)) ShowList();
    SetFieldText(kEntry, "");
    return;
  }
  if (id == kRemove) {
    std::vector<int> chosen = State(kList).selections;
    // Falls back to the single selection when the list reports no multiple one.
    if (chosen.empty() && State(kList).selection >= 0) chosen.push_back(State(kList).selection);
    // Sorting through reverse iterators puts the highest row first. With rows 1 and 3 chosen, 3
    // goes first and row 1 still means the same entry; the other way round, erasing 1 would move
    // the second entry to row 2.
    std::sort(chosen.rbegin(), chosen.rend());
    for (int row : chosen)
      if (row >= 0 && size_t(row) < m_entries.size()) m_entries.erase(m_entries.begin() + row);
    ShowList();
    return;
  }
  if (id == kImport) Import();
}

void CMLWizPropertyPage6::Import() {
  if (Context() == nullptr) return;
  if (Context()->Ui().MessageBox(Text(kStrListImportQuestion), kIconExclamation | kButtonsYesNo) != kIdYes) return;
  std::string path;
  if (!Context()->Ui().ChooseFile(false, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", path)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    MessageBoxId(kStrListImportNotOpened, kIconError);
    return;
  }
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so a Windows line still carries its carriage return after
    // getline has removed the line feed. It must go, or it would become part of the stored entry.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    CAddress member;
    if (!line.empty() && ParseMemberEntry(line, member)) Insert(line);
    std::this_thread::yield();
  }
  ShowList();
}

int CMLWizPropertyPage6::OnWizardNext() {
  MLWizardDefinition& d = Definition();
  // The member array is rebuilt from the entries at each Next. Without this, going back and
  // forward again would add every member a second time.
  d.members.RemoveAll();
  // With no members there is nothing to ask on page 7, so the page id sends the wizard straight to
  // the summary. Back on page 8 makes the matching jump.
  if (m_entries.empty()) return static_cast<int>(kDlgListWizard8);
  for (const std::string& entry : m_entries) {
    CAddress member;
    if (ParseMemberEntry(entry, member)) d.members.Add(member);
  }
  return kWizardNeighbour;
}

// ------------------------------------------------------ page 7, first members

CMLWizPropertyPage7::CMLWizPropertyPage7() : CMLWizPage(kDlgListWizard7, kBackNext) {
  AddField(FieldDesc{.id = kInvite, .kind = FieldKind::kRadio, .labelId = kStrListWizardInvite, .group = 1});
  AddField(FieldDesc{.id = kAdd, .kind = FieldKind::kRadio, .labelId = kStrListWizardAddMembers, .group = 1});
  AddCheck(kNotify, kStrListWizardNotify);
  AddEdit(kSubject, kStrListWizardSubject, 255);
  AddEdit(kText, kStrListWizardInviteText, 0, FieldKind::kMultiLine);
}

// An invitation always goes out with its own subject and text, so those are open only for
// inviting. The notice is a choice only when members are added directly, and it uses the join
// texts from page 4.
void CMLWizPropertyPage7::EnableRules() {
  const bool invite = Definition().memberAction == 0;
  EnableField(kText, invite);
  EnableField(kSubject, invite);
  EnableField(kNotify, !invite);
}

bool CMLWizPropertyPage7::OnSetActive() {
  const MLWizardDefinition& d = Definition();
  State(kInvite).check = d.memberAction == 0 ? 1 : 0;
  State(kAdd).check = d.memberAction == 1 ? 1 : 0;
  State(kNotify).check = d.notify != 0 ? 1 : 0;
  SetFieldText(kText, d.inviteText);
  SetFieldText(kSubject, d.inviteSubject);
  EnableRules();
  Refresh(kAllFields);
  return CMLWizPage::OnSetActive();
}

// Stores 0 for inviting and 1 for adding directly. EnableRules runs afterwards because it reads
// the value just stored.
void CMLWizPropertyPage7::OnFieldChanged(int id) {
  MLWizardDefinition& d = Definition();
  if (id == kInvite && State(id).check != 0) d.memberAction = 0;
  if (id == kAdd && State(id).check != 0) d.memberAction = 1;
  if (id == kNotify) d.notify = State(id).check != 0 ? 1 : 0;
  EnableRules();
  CMLWizPage::OnFieldChanged(id);
}

int CMLWizPropertyPage7::OnWizardNext() {
  Definition().inviteText = State(kText).text;
  Definition().inviteSubject = State(kSubject).text;
  return kWizardNeighbour;
}

// ------------------------------------------------------------ page 8, summary

CMLWizPropertyPage8::CMLWizPropertyPage8() : CMLWizPage(kDlgListWizard8, kWizardButtonBack | kWizardButtonFinish) {
  AddEdit(kSummary, kStrListWizardSummary, 0, FieldKind::kMultiLine);
}

bool CMLWizPropertyPage8::OnSetActive() {
  // The summary is built anew at each showing, so changes made after going back appear in it.
  SetFieldText(kSummary, WizardSheet()->Summary());
  EnableField(kSummary, true);
  return CMLWizPage::OnSetActive();
}

// Mirrors the jump forward from page 6: without members, Back must pass over page 7 as well. Both
// sides decide by whether the member list is empty and have to change together.
int CMLWizPropertyPage8::OnWizardBack() {
  return Definition().members.GetCount() == 0 ? static_cast<int>(kDlgListWizard6) : kWizardNeighbour;
}

bool CMLWizPropertyPage8::OnWizardFinish() { return WizardSheet()->Create(); }

// ------------------------------------------------------------------- sheet

CMLWizPropertySheet::CMLWizPropertySheet() : CPropertySheetModel(kCapListWizard) {
  SetWizardMode(true);
  MLWizardDefinition& d = m_definition;
  // The standard texts are loaded once here and not when a page is shown, so edits stored in the
  // definition survive moving between pages.
  d.replyText = Text(kStrListReplyNone);
  d.replySubject = Text(kStrDefaultReplySubject);
  d.joinText = Text(kStrListJoinReplyOpen);
  d.joinSubject = Text(kStrListJoinSubject);
  d.leaveText = Text(kStrListLeaveReply);
  d.leaveSubject = Text(kStrListLeaveSubject);
  d.inviteText = Text(kStrListInvitation);
  d.inviteSubject = Text(kStrListInvitationSubject);
  // The order of these calls is the order in which the neighbouring page is found; only the jumps
  // between pages 6 and 8 go by page id.
  AddPage(m_page1);
  AddPage(m_page2);
  AddPage(m_page3);
  AddPage(m_page4);
  AddPage(m_page5);
  AddPage(m_page6);
  AddPage(m_page7);
  AddPage(m_page8);
}

std::string CMLWizPropertySheet::HelpLocation() const { return ConsoleHelpSection("the-mailing-list-wizard"); }

// Describes what Finish would create, from the definition alone and without opening the store.
// Owner and archive lines appear under the same conditions under which MakeListAddresses fills
// those addresses.
std::string CMLWizPropertySheet::Summary() const {
  const MLWizardDefinition& d = m_definition;
  const MLWizardAddresses a = MakeListAddresses(d);
  std::string s;
  auto line = [&s](const std::string& text) { s += text + "\r\n"; };
  auto indented = [&s](const std::string& text) { s += "\t" + text + "\r\n"; };
  // A list without a display name is shown by its address, the same fallback Create uses when it
  // names the box.
  const std::string name = d.list.GetName().empty() ? a.list : d.list.GetName();
  line(platform::FormatStringResource(kStrListSummaryList, {name, a.list}));
  const unsigned moderation[] = {kStrListSummaryNotModerated, kStrListSummaryModerated, kStrListSummaryAnnounce};
  // The clamp keeps the index inside the three strings even if the moderation value were out of
  // range.
  indented(Text(moderation[std::clamp(d.moderation, 0, 2)]));
  indented(Text(d.replyOn ? kStrListSummaryReplyOn : kStrListSummaryReplyOff));
  indented(Text(d.digest == 1 ? kStrListSummaryDigest : kStrListSummaryEachPosting));
  indented(Text(d.option ? kStrListSummaryOptionOn : kStrListSummaryOptionOff));
  line(platform::FormatStringResource(kStrListJoinLabel, {a.join}));
  indented(Text(d.joinMode == 1 ? kStrListSummaryApproved : kStrListSummaryOpen));
  line(platform::FormatStringResource(kStrListLeaveLabel, {a.leave}));
  indented(Text(d.leaveMode == 1 ? kStrListSummaryApproved : kStrListSummaryOpen));
  if (d.moderation != 0) {
    line(platform::FormatStringResource(kStrListOwnerLabel, {a.owner}));
    indented(d.owner.GetInternetEmailAddress());
  }
  if (d.archive) {
    line(platform::FormatStringResource(kStrListArchiveLabel, {a.archive}));
    indented(Text(d.archiveFormat == 0 ? kStrListSummaryArchiveDigest : kStrListSummaryArchiveEach));
  }
  s += "\r\n";
  if (d.members.GetCount() > 0) {
    line(Text(d.memberAction == 0 ? kStrListSummaryInvite
                                  : (d.notify ? kStrListSummaryAddNotify : kStrListSummaryAddSilent)));
    // The members the line speaks of, each with its name when it has one.
    for (int i = 0; i < d.members.GetCount(); ++i) {
      const CAddress& member = d.members[i];
      indented(member.GetName().empty() ? member.GetInternetEmailAddress() : member.GetInternetEmailAddressFull(0));
    }
  }
  return s;
}

// Builds the list in a fixed order: check that the addresses are free, then list box, join and
// leave shortcuts, archive, members and finally notices. Later boxes need the list's id, and the
// list needs the archive's. Returns true only when all steps succeeded.
bool CMLWizPropertySheet::Create() {
  CDialogModel& page = m_page8;
  const MLWizardDefinition& d = m_definition;
  const MLWizardAddresses a = MakeListAddresses(d);
  // Cleared first, so after a failed run the sheet does not still report a list id from before.
  m_createdList = 0;
  StorePtr store = Context() != nullptr ? Context()->OpenStore() : StorePtr();
  if (!store) {
    page.MessageBoxId(kStrFirstTimeNoStore, kIconError);
    return false;
  }
  // Looked up again because the domain may have gone since page 1, or none was selected there. The
  // hold stays open for the whole run, as each box is made and added through it.
  StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(d.list.GetDomainName()));
  if (!domain) {
    page.MessageBox(platform::FormatStringResource(kStrListNoDomain, {d.list.GetDomainName()}), kIconExclamation);
    return false;
  }
  // Every address must be free first.
  struct Check {
    const std::string* address;
    unsigned label;  // 0: the list address itself
  };
  const Check checks[] = {{&a.list, 0}, {&a.join, kStrListJoinLabel}, {&a.leave, kStrListLeaveLabel},
                          {&a.owner, kStrListOwnerLabel}, {&a.archive, kStrListArchiveLabel}};
  for (const Check& c : checks) {
    // An unmoderated list has no owner address and a list without an archive has no archive
    // address; those are left out of the test.
    if (c.address->empty()) continue;
    CAddress parsed;
    parsed.SetInternetEmailAddress(*c.address, 1);
    StoreHold<CMessageBox> existing(store.get(), store->FindBox(parsed.GetBox(), parsed.GetDomainName()));
    if (!existing) continue;
    const std::string what = c.label == 0 ? *c.address : platform::FormatStringResource(c.label, {*c.address});
    page.MessageBox(platform::FormatStringResource(kStrListBoxExists, {what}), kIconExclamation);
    // A plain return is enough up to this point, since nothing has been made yet. From the list
    // box on, failures go through the fail helper.
    return false;
  }
  // Decision: a step that fails removes every box this run made, so the
  // store is as before and a second Finish starts afresh.
  std::vector<double> made;
  // Removes the boxes newest first, so the archive and shortcuts go before the list they belong
  // to. A box that cannot be removed is logged and the rest are still tried. It returns false, so
  // a step can report and leave in one statement; a non-empty literal is shown in place of the
  // message id.
  auto fail = [&](unsigned message, const std::string& literal = std::string()) {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (store->DeleteBox(*it) == 0) LogWrite(kLogError, "The mailing-list wizard could not remove a box it made");
    if (literal.empty())
      page.MessageBoxId(message, kIconError);
    else
      page.MessageBox(literal, kIconError);
    return false;
  };
  auto newBox = [&](unsigned kind) { return StoreHold<CMessageBox>(store.get(), domain->NewBox(kind)); };

  // The list box.
  StoreHold<CMessageBox> listHold = newBox(kBoxTypeList);
  // The cast gives null both when no box could be made and when it is of another class, so one
  // test covers both.
  auto* list = dynamic_cast<CListMessageBox*>(listHold.get());
  if (list == nullptr) return fail(kStrListNoNewBox);
  list->SetBox(d.list.GetBox());
  list->SetName(d.list.GetName().empty() ? a.list : d.list.GetName());
  if (list->SetMemberProvider(kMemberStoreTable) == 0) return fail(kStrListNotStored);
  // A refused step is handled just like a failed store call. At this point the box is not yet
  // among those made, so the fail helper would not remove its member store; that is done by hand
  // first.
  if (Refused("list") || domain->AddBox(list, true) == 0) {
    // The member store made for the box goes with it.
    if (list->RemoveFiles() == 0) LogWrite(kLogError, "The mailing-list wizard could not remove a member store");
    return fail(kStrListNotStored);
  }
  // The id is read after AddBox has succeeded. It links the shortcuts to the list and lets the
  // fail helper delete it.
  const double listId = list->GetID();
  made.push_back(listId);
  PutInt(*list, 0, kListKindDataSize);
  list->SetModeratedType(d.moderation);
  list->SetReplyToListStatus(1);
  // Decision: the join and leave shortcuts work: joining is allowed (with
  // the moderator's approval in join mode 1) and leaving is allowed, since
  // the router's shortcuts do nothing for a list that allows neither.
  list->SetAllowSubscribeStatus(1);
  list->SetRestrictPostingsStatus(1);
  // The address is cut to at most 256 characters. An unmoderated list gets an empty owner, even if
  // an earlier pass through page 2 left one in the definition.
  list->SetOwnerAddress(d.moderation != 0 ? d.owner.GetInternetEmailAddress().substr(0, 256) : std::string());
  // An announcement list, moderation 2, differs from the other two kinds in this flag and in the
  // subject flag below, where it alone does not add the list name.
  list->SetSetToHdrStatus(d.moderation == 2 ? 1 : 0);
  list->SetRejectMsgSize(0);
  list->SetAddListNameToSubjectStatus(d.moderation == 2 ? 0 : 1);
  // The digest choice sets both flags, so members get digests and not the single postings as well.
  list->SetDigestsStatus(d.digest == 1 ? 1 : 0);
  list->SetOnlyDigestsStatus(d.digest == 1 ? 1 : 0);
  if (d.digest == 1) {
    list->SetSendAtTimeStatus(1);
    for (int day = 0; day < 7; ++day) list->SetDigestDayStatus(day, 1);
    // The time is a fraction of a day: 23:59 is minute 1439 of 1440, about 0.9993. With all seven
    // days switched on, the digest is due once a day, just before midnight.
    list->SetDigestTimeOfDay((23.0 * 60 + 59) / (24.0 * 60));
  }
  // Decision: the option flag is kept in the byte that no other part reads.
  list->GetData()[kListOptionByte] = d.option ? 1 : 0;
  list->SetAllowUnsubscribeStatus(1);
  list->SetRejectMsgOnSizeStatus(0);
  list->SetFromToListStatus(1);
  list->SetReqAuthSubscribeStatus(d.joinMode == 1 ? 1 : 0);
  list->GetData()[kListAfterJoinApprovalByte] = 0;
  list->SetAutoReplyStatus(d.replyOn);
  // The composer takes an auto-reply's first line as its subject.
  list->SetAutoReplyTemplate(TemplateOf(d.replySubject, d.replyText));
  // AddBox stored the list before these settings were made, so it has to be saved again for them
  // to reach the store.
  if (Refused("list-save") || store->ReplaceBox(domain.get(), list, true) == 0) return fail(kStrListNotStored);

  // The join and leave shortcuts.
  auto shortcut = [&](const std::string& address, bool join, const std::string& subject, const std::string& text,
                      const char* step) {
    // Makes one shortcut box and ties it to the list by id. It relies on the list being stored
    // already, both for that id and for the name and address written into the reply.
    StoreHold<CMessageBox> hold = newBox(kBoxTypeListShortcut);
    auto* box = dynamic_cast<CListShortCutMessageBox*>(hold.get());
    if (box == nullptr) return fail(kStrListNoNewBox);
    CAddress parsed;
    parsed.SetInternetEmailAddress(address, 1);
    box->SetBox(parsed.GetBox());
    box->SetName(address);
    PutInt(*box, 0, kShortcutKindDataSize);
    // Exactly one of the two flags is set, so a shortcut either adds the sender or removes him.
    box->SetAddToStatus(join ? 1 : 0);
    box->SetRemoveFromStatus(join ? 0 : 1);
    box->SetListBoxID(listId);
    box->SetAutoReplyStatus(1);
    box->SetAutoReplyTemplate(WithListNames(TemplateOf(subject, text), *list));
    if (Refused(step) || domain->AddBox(box, true) == 0) return fail(kStrBoxNotAdded);
    made.push_back(box->GetID());
    return true;
  };
  // The helper has already shown the message and removed the boxes when it returns false, so
  // calling fail again here would repeat both.
  if (!shortcut(a.join, true, d.joinSubject, d.joinText, "join")) return false;
  if (!shortcut(a.leave, false, d.leaveSubject, d.leaveText, "leave")) return false;

  // The archive.
  if (d.archive) {
    StoreHold<CMessageBox> archive = newBox(kBoxTypeInfoServer);
    if (!archive) return fail(kStrListNoNewBox);
    CAddress parsed;
    parsed.SetInternetEmailAddress(a.archive, 1);
    archive->SetBox(parsed.GetBox());
    archive->SetName(a.archive);
    if (Refused("archive") || domain->AddBox(archive.get(), true) == 0) return fail(kStrBoxNotAdded);
    made.push_back(archive->GetID());
    // The archive gets its id when it is added, so the list can point to it only now and must be
    // saved once more below.
    list->SetInfoServerID(archive->GetID());
    list->SetAddToInfoServerStatus(1);
    list->GetAddToInfoServerType(d.archiveFormat);  // the store's setter bears the getter's name
    if (Refused("archive-save") || store->ReplaceBox(domain.get(), list, true) == 0)
      return fail(0, "Unable to update mailing list!");
  }

  // The first members: all are added before any notice leaves, so that a
  // member the store refuses removes the list before anyone was told of it.
  if (d.members.GetCount() > 0 && d.memberAction == 1) {
    StoreHold<CMLMembers> members(store.get(), list->GetMemberProvider());
    if (!members) return fail(kStrListNotStored);
    // Stops at the first member that cannot be stored; the list, shortcuts and archive are then
    // removed along with it.
    for (int i = 0; i < d.members.GetCount(); ++i) {
      CMLMember record;
      record.SetAddress(d.members[i]);
      if (Refused("member") || members->Update(record) == 0) {
        members.Reset();  // the member store is closed before its box goes
        return fail(kStrListNotStored);
      }
    }
  }
  // Invitations are always sent, while members added directly are told only if the notice was
  // chosen. They receive the join subject and text, the same ones the join shortcut answers with.
  if (d.members.GetCount() > 0 && (d.memberAction == 0 || d.notify)) {
    CAddress joinAddress;
    joinAddress.SetInternetEmailAddress(a.join, 1);
    const bool invite = d.memberAction == 0;
    for (int i = 0; i < d.members.GetCount(); ++i) {
      // Each member gets a separate message with only that address in it, and a fresh reader is
      // made each time so that every message starts at the top of the template.
      CAddressArray to;
      to.Add(d.members[i]);
      CMessageTextReader notice(TemplateOf(invite ? d.inviteSubject : d.joinSubject, invite ? d.inviteText : d.joinText));
      if (SendTemplateMessage(store.get(), joinAddress, to, notice, list, nullptr, nullptr, false, 3) == 0)
        return fail(kStrListNotStored);
    }
  }
  // Set only after the last step, so a non-zero id stands for a list that was completed. The
  // console is then told that the store changed, and a route pass is requested so the new notices
  // need not wait for the next one.
  m_createdList = listId;
  if (Context() != nullptr) {
    Context()->StoreChanged();
    Context()->Server().RequestRoutePass();
  } else if (vqMessageStoreDirty() == 0) {
    LogWrite(kLogError, "The store-changed event could not be pulsed");
  }
  return true;
}

}  // namespace console

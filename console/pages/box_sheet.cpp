// console/pages/box_sheet.cpp - the box sheet, its pages' common steps,
// the general page and the auto-reply and signature pages.
#include "console/pages/box_sheet.h"

#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "core/common/text_conversions.h"
#include "core/common/ascii_case.h"
#include "platform/string_resources.h"
#include "processing/message_text_reader.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_tables.h"

namespace console {

// ------------------------------------------------------------------ sheet

CBoxSheet::~CBoxSheet() { m_box.Reset(); }

// Lets the pages of a property sheet edit one mailbox in the message store. The sheet opens the
// store on first need and holds both it and the box; its destructor lets go of the box first,
// while the store is still held. Pages reach both through the sheet and get null when they do not
// sit in a box sheet. The auto-reply and signature pages load from the box in OnInitDialog and, in
// OnApply, set the new values on it before having the store replace it. The general page's
// ApplyBox can also create a box.
CMessageStore* CBoxSheet::Store() {
  // A failed opening is not remembered: while m_store is empty, each call tries again.
  if (!m_store && Context() != nullptr) m_store = Context()->OpenStore();
  return m_store.get();
}

// On failure the sheet keeps the box it had before.
bool CBoxSheet::OpenBox(double id) {
  CMessageStore* store = Store();
  if (store == nullptr) return false;
  CMessageBox* box = store->FindBox(id);
  if (box == nullptr) return false;
  SetBox(box);
  return true;
}

int CBoxSheet::SetBox(CMessageBox* box) {
  m_box = StoreHold<CMessageBox>(Store(), box);
  return 1;
}

// ------------------------------------------------------------------- page

CBoxSheet* CBoxPage::BoxSheet() const { return dynamic_cast<CBoxSheet*>(Sheet()); }

// Null can mean that there is no box sheet or that the sheet has no box yet. ApplyBox tells the
// two apart, since the second case means a box is to be created.
CMessageBox* CBoxPage::Box() const {
  CBoxSheet* sheet = BoxSheet();
  return sheet != nullptr ? sheet->Box() : nullptr;
}

CMessageStore* CBoxPage::Store() const {
  CBoxSheet* sheet = BoxSheet();
  return sheet != nullptr ? sheet->Store() : nullptr;
}

// The holder is empty when the box or the store is missing, so callers test it before they write.
StoreHold<CMessageDomain> CBoxPage::BoxDomain() const {
  CMessageBox* box = Box();
  CMessageStore* store = Store();
  if (box == nullptr || store == nullptr) return {};
  return StoreHold<CMessageDomain>(store, box->GetDomain());
}

// Writes what the setters have already put on the box, so they must run first. On false the user
// has been told why and the caller only has to stop. An empty refusal selects the standard text.
bool CBoxPage::ReplaceBoxOrStay(const std::string& refusal) {
  CMessageBox* box = Box();
  CMessageStore* store = Store();
  StoreHold<CMessageDomain> domain = BoxDomain();
  // A box whose domain is gone is not written (its row would name a
  // domain that no longer exists).
  if (box == nullptr || store == nullptr || !domain) {
    Warn(kStrBoxGone);
    return false;
  }
  // ReplaceBox reports success with a nonzero value, as AddBox does.
  if (store->ReplaceBox(domain.get(), box, true) != 0) return true;
  // Decision: a refused replace keeps the sheet open on this page, so the
  // administrator never takes a closed sheet for a stored box.
  if (refusal.empty())
    Warn(kStrBoxNotUpdated);
  else
    MessageBox(refusal, kIconExclamation);
  return false;
}

void CBoxPage::Warn(unsigned stringId) { MessageBoxId(stringId, kIconExclamation); }

// A zero from SetPassword is a refusal and is reported as a password too long; the caller then
// only has to stay on its page.
bool SetBoxPasswordOrWarn(CBoxPage& page, CMessageBox& box, const std::string& password) {
  if (box.SetPassword(password) != 0) return true;
  page.MessageBoxId(kStrPasswordTooLong, kIconExclamation);
  return false;
}

// --------------------------------------------------------- general page

CGeneralBoxPage::CGeneralBoxPage(unsigned templateId, unsigned captionId)
    : CBoxPage(templateId, captionId), m_nameMessage(kStrBoxNameInvalid) {
  AddField(FieldDesc{.id = kFieldDomain, .kind = FieldKind::kDropList, .labelId = kStrLabelDomain});
  AddEdit(kFieldBoxName, kStrLabelBoxName, 255);
  AddEdit(kFieldComment, kStrLabelComment, 255);
}

bool CGeneralBoxPage::OnInitDialog() {
  LoadIdentity();
  return CBoxPage::OnInitDialog();
}

void CGeneralBoxPage::LoadIdentity() {
  m_domains = CDomainCombo(Context());
  m_domains.DomainComboFill();
  CMessageBox* box = Box();
  // An existing box brings its own names and domain. For a new box only the domain is preselected,
  // from the sheet's default.
  if (box != nullptr) {
    m_boxName = box->GetBox();
    m_comment = box->GetName();
    m_domains.DomainComboSelectById(box->GetParentID());
  } else {
    const std::string wanted = BoxSheet() != nullptr ? BoxSheet()->DefaultDomain() : std::string();
    int found = -1;
    // With no wanted name the loop does not run, and entry 0 is selected, as it is for a name that
    // matches no entry.
    for (int i = 0; i < m_domains.Count() && !wanted.empty(); ++i) {
      if (EqualsNoCase(m_domains.Entries()[static_cast<size_t>(i)].text, wanted)) {
        found = i;
        break;
      }
    }
    m_domains.SetCurSel(found >= 0 ? found : 0);
  }
  // Read back from the combo because the branch for an existing box selects by id and yields no
  // index here.
  m_domainIndex = m_domains.GetCurSel();
  std::vector<std::string> names;
  for (const auto& entry : m_domains.Entries()) names.push_back(entry.text);
  State(kFieldDomain).items = std::move(names);
  EnableField(kFieldDomain, m_domainEditable);
  EnableField(kFieldBoxName, m_nameEditable);
}

void CGeneralBoxPage::ExchangeIdentity(CConsoleExchange& dx) {
  DDX_CBIndex(dx, kFieldDomain, m_domainIndex);
  // SelectedDomain asks the combo and not m_domainIndex, so the user's choice has to be passed on
  // when saving.
  if (dx.IsSaveAndValidate()) m_domains.SetCurSel(m_domainIndex);
  DDX_Text(dx, kFieldBoxName, m_boxName);
  // The checks look at the member, so they have to follow the transfer that fills it from the
  // field.
  DDV_BoxName(dx, m_boxName, 1, static_cast<int>(m_nameMessage));
  // The field takes more than the store keeps: a name too long is refused
  // with the limit said instead of being cut short.
  DDV_MaxChars(dx, m_boxName, static_cast<int>(kBoxNameWidth));
  DDX_Text(dx, kFieldComment, m_comment);
}

StoreHold<CMessageDomain> CGeneralBoxPage::SelectedDomain(bool byName) {
  CMessageStore* store = Store();
  double id = 0;
  // The id is fetched even for a lookup by name, because the call also tells whether a domain is
  // selected at all.
  if (store == nullptr || !m_domains.DomainComboGetSelectedId(id)) return {};
  if (byName) return StoreHold<CMessageDomain>(store, store->FindDomain(m_domains.DomainComboGetSelectedName()));
  return StoreHold<CMessageDomain>(store, store->FindDomain(id));
}

// The common route for adding and replacing a box. The caller's fill puts its own settings on the
// box, is told whether the box is new, and can stop the write by returning false. True is returned
// only after the store has accepted the box. An empty refusal text selects the standard message.
bool CGeneralBoxPage::ApplyBox(bool domainByName, const std::function<bool(CMessageBox&, bool)>& fill,
                               const std::string& addRefusal, const std::string& replaceRefusal) {
  CBoxSheet* sheet = BoxSheet();
  CMessageStore* store = Store();
  if (sheet == nullptr || store == nullptr) {
    Warn(kStrBoxGone);
    return false;
  }
  StoreHold<CMessageDomain> domain = SelectedDomain(domainByName);
  if (!domain) {
    // Decision: without a domain nothing can be stored, so the page says so
    // and stays instead of reporting a success.
    Warn(kStrNoDomainChosen);
    SetFocusField(kFieldDomain);
    return false;
  }
  StoreHold<CMessageBox> fresh;
  CMessageBox* box = sheet->Box();
  // Noted before box is pointed at the fresh one, after which it is no longer null.
  const bool isNew = box == nullptr;
  if (isNew) {
    // Only a new box is put in this holder; an existing one stays with the sheet.
    fresh = StoreHold<CMessageBox>(store, domain->NewBox(sheet->Kind()));
    if (!fresh) {
      Warn(kStrNoNewBox);
      return false;
    }
    box = fresh.get();
  }
  box->SetBox(m_boxName);
  box->SetName(m_comment);
  if (!fill(*box, isNew)) return false;  // a new box goes back to the store
  if (isNew) {
    if (domain->AddBox(box, true) == 0) {
      if (addRefusal.empty())
        Warn(kStrBoxNotAdded);
      else
        MessageBox(addRefusal, kIconExclamation);
      SetFocusField(kFieldBoxName);
      return false;  // the holder gives the new box back; a second OK starts afresh
    }
    // Release detaches the box from the local holder, which would otherwise give it back on return
    // while the sheet is using it. With the box now in the sheet, a further apply takes the
    // replace path and does not add it twice.
    sheet->NoteCreated(box->GetID());
    sheet->SetBox(fresh.Release());
    if (Context() != nullptr) Context()->StoreChanged();
    return true;
  }
  // The context hears of a change only after the store has accepted it, here as on the add path.
  if (store->ReplaceBox(domain.get(), box, true) != 0) {
    if (Context() != nullptr) Context()->StoreChanged();
    return true;
  }
  if (replaceRefusal.empty())
    Warn(kStrBoxNotUpdated);
  else
    MessageBox(replaceRefusal, kIconExclamation);
  return false;
}

// Fills a drop-down with the boxes of type kBoxTypeList and selects the one with the given id. The
// combo is rebuilt in the caller's variable and has to be kept, because ChosenListId maps the
// selection back to an id through the same entries.
void ShowListChoice(CDialogModel& page, int field, CMailboxCombo& lists, double listId) {
  lists = CMailboxCombo(page.Context(), kBoxTypeList);
  lists.MailboxComboFill();
  lists.SelectById(listId);
  std::vector<std::string> names;
  for (const auto& entry : lists.Entries()) names.push_back(entry.text);
  page.State(field).items = std::move(names);
  page.State(field).selection = lists.GetCurSel();
  page.Refresh(field);
}

// Returns 0 when no list is selected, so 0 stands for no choice.
double ChosenListId(CDialogModel& page, int field, CMailboxCombo& lists) {
  lists.SetCurSel(page.State(field).selection);
  double listId = 0;
  return lists.GetSelectedId(listId) ? listId : 0;
}

// ----------------------------------------------------------- auto-reply

CAutoRepyPage::CAutoRepyPage() : CBoxPage(kDlgAutoReply, kStrPageAutoReply) {
  SetHasHelp();
  AddCheck(kFieldEnabled, kStrLabelAutoReplyOn);
  AddEdit(kFieldSubject, kStrLabelSubject, 80);
  AddEdit(kFieldBody, kStrLabelBody, 0, FieldKind::kMultiLine);
}

bool CAutoRepyPage::OnInitDialog() {
  CMessageBox* box = Box();
  if (box != nullptr) {
    m_enabled = box->GetAutoReplyStatus();
    CMessageTextReader reader(box->GetAutoReplyTemplate());
    m_subject.clear();
    m_body.clear();
    reader.ReadFirstLine(m_subject);
    reader.ReadBody(m_body);
  }
  // Also reached without a box. A box whose template has no subject shows the default text, and
  // the next apply stores it.
  if (m_subject.empty()) m_subject = platform::LoadStringResource(kStrDefaultReplySubject);
  return CBoxPage::OnInitDialog();
}

void CAutoRepyPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kFieldEnabled, m_enabled);
  DDX_Text(dx, kFieldSubject, m_subject);
  // The same limit as the edit field has, checked again on the text itself.
  DDV_MaxChars(dx, m_subject, 80);
  DDX_Text(dx, kFieldBody, m_body);
}

bool CAutoRepyPage::OnApply() {
  CMessageBox* box = Box();
  // Tested before the setters run, so a box whose domain is gone is not altered first and refused
  // afterwards.
  if (box == nullptr || !BoxDomain()) {
    Warn(kStrBoxGone);
    return false;
  }
  box->SetAutoReplyStatus(m_enabled);
  // The first line is the subject and the rest the body, the layout OnInitDialog reads back:
  // "Away" and "Back soon" are stored as "Away\r\nBack soon".
  box->SetAutoReplyTemplate(m_subject + "\r\n" + m_body);
  if (!ReplaceBoxOrStay("Replace did not work!")) return false;
  return CBoxPage::OnApply();
}

// ------------------------------------------------------------ signature

CAutoSigPage::CAutoSigPage() : CBoxPage(kDlgSignature, kStrPageSignature) {
  SetHasHelp();
  AddField(FieldDesc{.id = kFieldNone, .kind = FieldKind::kRadio, .labelId = kStrLabelNoSignature, .group = 1});
  AddField(FieldDesc{.id = kFieldSecond, .kind = FieldKind::kRadio, .labelId = kStrLabelSignatureSecond, .group = 1});
  AddField(FieldDesc{.id = kFieldThird, .kind = FieldKind::kRadio, .labelId = kStrLabelSignatureThird, .group = 1});
  AddEdit(kFieldText, kStrLabelSignatureText, 0, FieldKind::kMultiLine);
}

bool CAutoSigPage::OnInitDialog() {
  CMessageBox* box = Box();
  if (box != nullptr) {
    const int status = box->GetSignatureStatus();
    // The buttons are not in the order of the status values: the second stands for 2 and the third
    // for 1. Status 2 gives the flags 0, 1, 0; a value outside 0..2 leaves all three clear.
    m_flags[0] = status == 0 ? 1 : 0;
    m_flags[1] = status == 2 ? 1 : 0;
    m_flags[2] = status == 1 ? 1 : 0;
    m_text = box->GetSignatureTemplate();
    ConvertLFToCRLF(m_text);
  }
  CBoxPage::OnInitDialog();
  // Needs the three radio ids to be consecutive and in the order of m_flags, as do the loop and
  // range test in OnFieldChanged.
  for (int i = 0; i < 3; ++i) State(kFieldNone + i).check = m_flags[i];
  State(kFieldText).text = m_text;
  Refresh(kAllFields);
  return true;
}

void CAutoSigPage::OnFieldChanged(int id) {
  if (id >= kFieldNone && id <= kFieldThird) {
    // A radio button only sets its flag; it does not mark the page.
    for (int i = 0; i < 3; ++i) {
      // Sets the chosen flag and clears the other two, so OnApply finds a single button set after
      // any click.
      m_flags[i] = kFieldNone + i == id ? 1 : 0;
      State(kFieldNone + i).check = m_flags[i];
    }
    Refresh(kAllFields);
    return;
  }
  if (id == kFieldText) m_text = State(kFieldText).text;
  CBoxPage::OnFieldChanged(id);
}

bool CAutoSigPage::OnApply() {
  CMessageBox* box = Box();
  if (box == nullptr || !BoxDomain()) {
    Warn(kStrBoxGone);
    return false;
  }
  m_text = State(kFieldText).text;
  // A stored status outside 0..2 with no button chosen stays as it is.
  int status = box->GetSignatureStatus();
  if (m_flags[0] != 0) status = 0;
  if (m_flags[1] != 0) status = 2;
  if (m_flags[2] != 0) status = 1;
  box->SetSignatureStatus(status);
  std::string stored = m_text;
  // The store gets the text without carriage returns, while the field shows full line ends:
  // "a\r\nb" is stored as "a\nb" and expanded again for display.
  StripCR(stored);
  box->SetSignatureTemplate(stored);
  m_text = stored;
  ConvertLFToCRLF(m_text);
  // Done before the replace, so the field and m_text agree even when the store refuses the box and
  // the page stays open.
  SetFieldText(kFieldText, m_text);
  if (!ReplaceBoxOrStay("Replace did not work!")) return false;
  return CBoxPage::OnApply();
}

}  // namespace console

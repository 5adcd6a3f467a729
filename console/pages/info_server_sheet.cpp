// console/pages/info_server_sheet.cpp - the information server's sheet.
#include "console/pages/info_server_sheet.h"

#include <algorithm>

#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "console/pages/small_dialogs.h"
#include "core/common/field_checks.h"
#include "platform/file.h"
#include "platform/string_resources.h"
#include "processing/info_server_list.h"
#include "store/archive.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"

namespace console {

namespace {

// Edits the box of an information server through a sheet of pages, each of which loads its members
// from the box when it opens and writes them back at Apply. InfoBox gives the pages the box in its
// specific type, or null when there is no box yet or it is of another kind, so callers test the
// result. The keyword page lends a copy of one entry at a time to the item dialog and keeps the
// outcome in memory. Its Apply then writes the response texts, the catalogue and the box in that
// order, and deletes old files only after all three succeeded.
CInfoServerMessageBox* InfoBox(CBoxPage& page) { return dynamic_cast<CInfoServerMessageBox*>(page.Box()); }

}  // namespace

// ------------------------------------------------------------- general

CAutoresponderPage::CAutoresponderPage() : CGeneralBoxPage(kDlgInfoServerBox, kStrPageGeneral) {
  SetHasHelp();
  AddCheck(kFieldArchive, kStrLabelArchive);
  AddField(FieldDesc{.id = kFieldActionOne, .kind = FieldKind::kRadio, .labelId = kStrLabelListJoin, .group = 1});
  AddField(FieldDesc{.id = kFieldActionTwo, .kind = FieldKind::kRadio, .labelId = kStrLabelListLeave, .group = 1});
  AddField(FieldDesc{.id = kFieldList, .kind = FieldKind::kDropList, .labelId = kStrLabelActionList});
  AddCheck(kFieldCopy, kStrLabelCopyRequests);
  AddEdit(kFieldCopyTo, kStrLabelCopyTo, 255);
}

// The members are read from the box before the fields are filled from them; for a new server there
// is no box and the defaults stay. EnableBySwitches comes last because it reads the state of the
// copy check box.
bool CAutoresponderPage::OnInitDialog() {
  if (CInfoServerMessageBox* info = InfoBox(*this)) {
    m_archive = info->GetArchiveStatus();
    m_action = info->GetMailingListAction();
    m_listId = info->GetListBoxID();
    m_copy = info->GetCopyToStatus();
    m_copyTo = info->GetCopyToAddresses();
  }
  ShowListChoice(*this, kFieldList, m_lists, m_listId);
  CGeneralBoxPage::OnInitDialog();
  // The radios are not part of DoDataExchange, so their checks are set by hand from m_action: 2
  // gives 0 and 1, and 0 leaves both clear.
  State(kFieldActionOne).check = m_action == 1 ? 1 : 0;
  State(kFieldActionTwo).check = m_action == 2 ? 1 : 0;
  Refresh(kAllFields);
  EnableBySwitches();
  return true;
}

// The list is chosen for an action, the copies' addresses for the copies.
void CAutoresponderPage::EnableBySwitches() {
  // A disabled list does not lose its value: m_listId is kept while m_action is 0.
  EnableField(kFieldList, m_action != 0);
  EnableField(kFieldCopyTo, State(kFieldCopy).check != 0);
}

void CAutoresponderPage::OnFieldChanged(int id) {
  // A click on either radio sets 1 or 2; nothing on this page sets the action back to 0.
  if (id == kFieldActionOne || id == kFieldActionTwo) m_action = id == kFieldActionOne ? 1 : 2;
  if (id == kFieldList) {
    const double listId = ChosenListId(*this, kFieldList, m_lists);
    // An id of 0 means no list, so it does not replace a list chosen or loaded earlier.
    if (listId != 0) m_listId = listId;
  }
  EnableBySwitches();
  CGeneralBoxPage::OnFieldChanged(id);
}

// The action and the list id are missing here because OnFieldChanged keeps them up to date;
// OnApply checks them itself.
void CAutoresponderPage::DoDataExchange(CConsoleExchange& dx) {
  ExchangeIdentity(dx);
  DDX_Check(dx, kFieldArchive, m_archive);
  DDX_Text(dx, kFieldCopyTo, m_copyTo);
  DDV_MaxChars(dx, m_copyTo, 255);
  DDX_Check(dx, kFieldCopy, m_copy);
}

bool CAutoresponderPage::OnApply() {
  // Action 1 with list id 0 is refused before the box is touched; action 0 passes without a list.
  if (m_action != 0 && m_listId == 0) {
    Warn(kStrChooseList);
    SetFocusField(kFieldList);
    return false;
  }
  // ApplyBox calls the function below with the box to fill, which is how the same code serves both
  // a new box and an existing one. Returning false there reports a box of the wrong kind.
  const bool done = ApplyBox(
      true,
      [this](CMessageBox& box, bool) {
        auto* info = dynamic_cast<CInfoServerMessageBox*>(&box);
        if (info == nullptr) return false;
        info->SetArchiveStatus(m_archive);
        info->SetMailingListAction(m_action);
        info->SetListBoxID(m_listId);
        info->SetCopyToStatus(m_copy);
        info->SetCopyToAddresses(m_copyTo);
        return true;
      },
      "Unable to add InfoServer", "Unable to update message box!");
  // The base page's Apply runs only when the box was stored, because && stops at a false left
  // side.
  return done && CGeneralBoxPage::OnApply();
}

// -------------------------------------------------------------- password

CAutoresponderSecurityPage::CAutoresponderSecurityPage() : CBoxPage(kDlgInfoServerSecurity, kStrPageSecurity) {
  AddEdit(kFieldPassword, kStrLabelPassword, 0, FieldKind::kPassword);
  AddEdit(kFieldConfirm, kStrLabelConfirm, 0, FieldKind::kPassword);
}

bool CAutoresponderSecurityPage::OnInitDialog() {
  // Both fields start with the same stored password, so a sheet applied without touching this page
  // passes the comparison in DoDataExchange.
  if (Box() != nullptr) m_password = m_confirm = Box()->GetPassword();
  return CBoxPage::OnInitDialog();
}

void CAutoresponderSecurityPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldPassword, m_password);
  DDX_Text(dx, kFieldConfirm, m_confirm);
  dx.PrepareField(kFieldPassword);
  // The comparison needs both members filled, so it follows the two text exchanges.
  DDV_SameText(dx, m_password, m_confirm, 1, kStrPasswordsDiffer);
}

bool CAutoresponderSecurityPage::OnApply() {
  CMessageBox* box = Box();
  // Without a box there is nothing to hold a password, and the page just finishes as its base
  // does.
  if (box == nullptr) return CBoxPage::OnApply();
  if (!SetBoxPasswordOrWarn(*this, *box, m_password)) {
    SetFocusField(kFieldPassword);
    return false;
  }
  // SetBoxPasswordOrWarn works on the box object in hand; this second step stores the box, and its
  // failure keeps the page open.
  if (!ReplaceBoxOrStay("Replace did not work!")) return false;
  return CBoxPage::OnApply();
}

// ------------------------------------------------------------ entry dialog

CInfoServerItemDlg::CInfoServerItemDlg() : CDialogModel(kDlgInfoServerItem, kCapInfoServerItem) {
  AddEdit(kFieldKeyword, kStrKeywordColumn, 20);
  AddEdit(kFieldSubject, kStrReplySubjectColumn, 255);
  AddCheck(kFieldFirst, kStrLabelItemFirst);
  AddCheck(kFieldSendText, kStrLabelSendBody);
  AddCheck(kFieldAttach, kStrLabelSendFiles);
  AddField(FieldDesc{.id = kFieldFiles,
                     .kind = FieldKind::kColumns,
                     .multiSelect = true,
                     .columnTitles = {kStrLabelAttachmentFiles},
                     .wide = true});
  AddButton(kFieldAddFile, kStrAddMember, 1);
  AddButton(kFieldRemoveFiles, kStrLabelRemove, 1);
  AddEdit(kFieldText, kStrLabelBody, 0, FieldKind::kMultiLine);
  AddOkCancel(*this);
}

// The two OnFieldChanged calls are made by hand so that the file controls and the text field match
// the loaded check boxes before the user clicks anything.
bool CInfoServerItemDlg::OnInitDialog() {
  CDialogModel::OnInitDialog();
  ShowFiles();
  OnFieldChanged(kFieldAttach);
  OnFieldChanged(kFieldSendText);
  return true;
}

void CInfoServerItemDlg::ShowFiles() {
  FieldState& list = State(kFieldFiles);
  list.rows.clear();
  for (const std::string& file : m_item.m_files) list.rows.push_back({file});
  // Selections are row numbers, and after an addition or removal an old number could mean a
  // different file.
  list.selections.clear();
  Refresh(kFieldFiles);
}

void CInfoServerItemDlg::OnFieldChanged(int id) {
  if (id == kFieldAttach) EnableFields({kFieldFiles, kFieldAddFile, kFieldRemoveFiles}, State(kFieldAttach).check != 0);
  // The response text is written only when it is sent.
  if (id == kFieldSendText) EnableField(kFieldText, State(kFieldSendText).check != 0);
}

void CInfoServerItemDlg::OnButton(int id) {
  if (id == kFieldAddFile && Context() != nullptr) {
    std::string path;
    // A cancelled file choice leaves before anything is added or redrawn.
    if (!Context()->Ui().ChooseFile(false, "All Files (*.*)|*.*||", path)) return;
    m_item.m_files.push_back(path);
  } else if (id == kFieldRemoveFiles) {
    std::vector<int> chosen = State(kFieldFiles).selections;
    // Sorted and then walked backwards, so that an erase does not shift the rows still to be
    // erased. With files a, b, c and selections 0 and 2, c goes first and then a, leaving b; going
    // forwards, index 2 would be past the end after the first erase.
    std::sort(chosen.begin(), chosen.end());
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
      if (*it >= 0 && static_cast<size_t>(*it) < m_item.m_files.size()) m_item.m_files.erase(m_item.m_files.begin() + *it);
  }
  ShowFiles();
}

void CInfoServerItemDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldKeyword, m_item.m_keyword);
  DDV_MaxChars(dx, m_item.m_keyword, 20);
  // The keyword becomes part of a file name at Apply, so "price list" with its space is refused
  // here.
  DDV_Identifier(dx, m_item.m_keyword, 1, kStrKeywordInvalid);
  DDX_Text(dx, kFieldSubject, m_item.m_subject);
  DDX_Check(dx, kFieldFirst, m_item.m_version);
  DDX_Check(dx, kFieldSendText, m_item.m_replyAsText);
  DDX_Check(dx, kFieldAttach, m_item.m_attachFiles);
  DDX_Text(dx, kFieldText, m_text);
}

// UpdateData(true) runs the checks of DoDataExchange and fills m_item; when it fails the dialog
// stays open. The first attached file that no longer exists also keeps it open and is named in the
// message.
void CInfoServerItemDlg::OnOK() {
  if (!UpdateData(true)) return;
  for (const std::string& file : m_item.m_files) {
    if (!platform::FileExists(file)) {
      MessageBox(platform::FormatStringResource(kStrAttachmentMissing, {file}), kIconExclamation);
      SetFocusField(kFieldFiles);
      return;
    }
  }
  EndDialog(kIdOk);
}

// -------------------------------------------------------------- keywords

CAutoresponderSubjectsPage::CAutoresponderSubjectsPage() : CBoxPage(kDlgInfoServerKeywords, kStrPageKeywords) {
  SetHasHelp();
  AddField(FieldDesc{.id = kFieldEntries,
                     .kind = FieldKind::kColumns,
                     .multiSelect = true,
                     .columnTitles = {kStrKeywordColumn, kStrReplySubjectColumn},
                     .wide = true});
  AddButton(kFieldAdd, kStrAddMember, 1);
  AddButton(kFieldEdit, kStrLabelEdit, 1);
  AddButton(kFieldRemove, kStrLabelRemove, 1);
}

bool CAutoresponderSubjectsPage::OnInitDialog() {
  // Both lists start empty so that a page opened again does not carry over entries or pending
  // removals.
  m_entries.clear();
  m_removed.clear();
  CInfoServerMessageBox* info = InfoBox(*this);
  // The catalogue is read only when the box both has the flag set and names a file; otherwise the
  // page starts with no entries.
  if (info != nullptr && info->GetHasItemsStatus() != 0 && !info->GetItemListFileName().empty()) {
    CInfoServerList list;
    list.Load(info->GetItemListFileName(), true);
    for (int i = 0; i < list.GetCount(); ++i) {
      Entry entry;
      // The item is copied because the loaded list is local and ends with this block.
      entry.item = *list.GetAt(i);
      m_entries.push_back(std::move(entry));
    }
  }
  CBoxPage::OnInitDialog();
  ShowEntries();
  return true;
}

// Rows are built in the order of m_entries, so a row number is also an index into that vector.
// Edit and Remove rely on this, and both lists must change together.
void CAutoresponderSubjectsPage::ShowEntries() {
  FieldState& list = State(kFieldEntries);
  list.rows.clear();
  for (const Entry& entry : m_entries) list.rows.push_back({entry.item.m_keyword, entry.item.m_subject});
  list.selections.clear();
  Refresh(kFieldEntries);
}

// The dialog works on copies, so Cancel returns false with the entry unchanged. skipRow is the row
// being edited, left out of the clash check so that an entry may keep its own keyword; a new entry
// passes -1, which matches no row.
bool CAutoresponderSubjectsPage::EditEntry(Entry& entry, int skipRow) {
  CConsoleContext* context = Context();
  if (context == nullptr) return false;
  CInfoServerItemDlg dialog;
  dialog.m_item = entry.item;
  dialog.m_text = entry.text;
  // The file is read only for an entry not edited since the last Apply. A pending entry's text in
  // memory is newer than what is on disk.
  if (!entry.pending && !entry.item.m_responseFile.empty()) {
    std::vector<uint8_t> bytes;
    if (ReadSideFile(context->SpoolPath(entry.item.m_responseFile), bytes)) dialog.m_text.assign(bytes.begin(), bytes.end());
  }
  for (;;) {
    if (context->DoModal(dialog) != kIdOk) return false;
    bool clash = false;
    for (size_t i = 0; i < m_entries.size(); ++i)
      clash = clash || (static_cast<int>(i) != skipRow && m_entries[i].item.m_keyword == dialog.m_item.m_keyword);
    if (!clash) break;
    MessageBoxId(kStrKeywordClash, kIconError);
    // The same dialog object goes round the loop, so the user's input is still there to correct.
    dialog.Reopen();
  }
  // Decision: nothing is written yet; the response text and the files
  // it replaces are dealt with at Apply.
  if (!entry.item.m_responseFile.empty() && entry.oldFile.empty()) entry.oldFile = entry.item.m_responseFile;
  entry.item = dialog.m_item;
  // Apply builds the name anew, since the keyword in it may have changed. The previous name was
  // saved in oldFile just above, and a second edit before Apply finds this field empty and so
  // leaves that saved name alone.
  entry.item.m_responseFile.clear();
  entry.text = dialog.m_text;
  entry.pending = true;
  return true;
}

void CAutoresponderSubjectsPage::OnButton(int id) {
  std::vector<int> chosen = State(kFieldEntries).selections;
  std::sort(chosen.begin(), chosen.end());
  if (id == kFieldAdd) {
    // Response and catalogue file names begin with the box id, so a box has to exist before
    // entries are added.
    if (Box() == nullptr) {
      if (MessageBoxId(kStrCreateBoxFirst, kIconQuestion | kButtonsYesNo) != kIdYes) return;
      if (BoxSheet() != nullptr) BoxSheet()->Apply();
      // Apply may have been refused, for example by another page's check, so the box is looked up
      // again.
      if (Box() == nullptr) return;
    }
    Entry entry;
    if (!EditEntry(entry, -1)) return;
    m_entries.push_back(std::move(entry));
  } else if (id == kFieldEdit) {
    // Edit works on exactly one valid row; with none or several selected it does nothing.
    if (chosen.size() != 1 || chosen[0] < 0 || static_cast<size_t>(chosen[0]) >= m_entries.size()) return;
    if (!EditEntry(m_entries[static_cast<size_t>(chosen[0])], chosen[0])) return;
  } else if (id == kFieldRemove) {
    // Highest row first, for the same reason as in the item dialog: selections 1 and 2 erase row 2
    // and then row 1.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
      if (*it < 0 || static_cast<size_t>(*it) >= m_entries.size()) continue;
      Entry& entry = m_entries[static_cast<size_t>(*it)];
      CInfoServerItem gone = entry.item;
      // An edited entry has its response name cleared, while its earlier file is still on disk.
      // Taking oldFile lets Apply find that file; an entry never applied has neither name, and
      // nothing is deleted for it.
      if (gone.m_responseFile.empty()) gone.m_responseFile = entry.oldFile;
      m_removed.push_back(gone);
      m_entries.erase(m_entries.begin() + *it);
    }
  } else {
    return;
  }
  // Reached only after a real change or a Remove click, as the cancelled and refused cases return
  // earlier.
  ShowEntries();
  SetModified();
}

bool CAutoresponderSubjectsPage::OnApply() {
  CInfoServerMessageBox* info = InfoBox(*this);
  CConsoleContext* context = Context();
  if (info == nullptr || context == nullptr) return CBoxPage::OnApply();
  if (!BoxDomain()) {
    Warn(kStrBoxGone);
    return false;
  }
  // The response texts first: a file that cannot be written keeps the page
  // open with nothing of the catalogue changed.
  for (Entry& entry : m_entries) {
    // Entries not edited keep their file and its name.
    if (!entry.pending) continue;
    // With box id "7" and keyword "hours" the name is "7hours.txt".
    const std::string name = info->GetBoxIDAsStr() + entry.item.m_keyword + ".txt";
    if (entry.item.m_replyAsText != 0) {
      if (!WriteSideFile(context->SpoolPath(name), std::vector<uint8_t>(entry.text.begin(), entry.text.end()))) {
        MessageBox(platform::FormatStringResource(kStrFileNotSaved, {context->SpoolPath(name)}), kIconExclamation);
        return false;
      }
    }
    // The name is given even when no text is sent, so that the cleanup further down can delete a
    // file left under it.
    entry.item.m_responseFile = name;
  }
  CInfoServerList list;
  // The catalogue is built after the loop above, because the items take their response names
  // there.
  for (const Entry& entry : m_entries) list.Add(entry.item);
  if (info->GetHasItemsStatus() == 0 || info->GetItemListFileName().empty()) {
    // A box without a catalogue gets none for an empty list; a box that already has one goes on
    // and saves it empty.
    if (m_entries.empty()) return CBoxPage::OnApply();
    info->SetHasItemsStatus(1);
    info->SetItemListFileName(info->GetBoxIDAsStr() + ".arp");
  }
  if (!list.Save(info->GetItemListFileName(), true)) {
    MessageBox(platform::FormatStringResource(kStrFileNotSaved, {context->SpoolPath(info->GetItemListFileName())}),
               kIconExclamation);
    return false;
  }
  // On failure the entries stay pending and the old files stay on disk, so the next Apply repeats
  // the work.
  if (!ReplaceBoxOrStay("Replace did not work!")) return false;
  // Then the files nothing names any more: old response texts of edited
  // entries (unless rewritten under the same name), texts no longer sent,
  // and both files of removed entries.
  for (Entry& entry : m_entries) {
    if (!entry.pending) continue;
    if (!entry.oldFile.empty() && entry.oldFile != entry.item.m_responseFile)
      platform::RemoveFile(context->SpoolPath(entry.oldFile));
    // An entry edited to send no text can keep its keyword, as in "7prices.txt" before and after.
    // The names are then equal, the test above skips the file, and this line removes it.
    if (entry.item.m_replyAsText == 0) platform::RemoveFile(context->SpoolPath(entry.item.m_responseFile));
    if (!entry.item.m_secondFile.empty()) platform::RemoveFile(context->SpoolPath(entry.item.m_secondFile));
    entry.pending = false;
    entry.oldFile.clear();
  }
  for (auto it = m_removed.rbegin(); it != m_removed.rend(); ++it) {
    if (!it->m_responseFile.empty()) platform::RemoveFile(context->SpoolPath(it->m_responseFile));
    if (!it->m_secondFile.empty()) platform::RemoveFile(context->SpoolPath(it->m_secondFile));
  }
  // Emptied so that a later Apply on the same open sheet does not delete these names again.
  m_removed.clear();
  return CBoxPage::OnApply();
}

// The order of the AddPage calls fixes the page numbers: the password page is 1 and the keyword
// page is 3.
CAutoresponderPropertySheet::CAutoresponderPropertySheet() : CBoxSheet(kStrInfoServerSheet, kBoxTypeInfoServer) {
  AddPage(general);
  AddPage(security);
  AddPage(autoReply);
  AddPage(subjects);
}

}  // namespace console

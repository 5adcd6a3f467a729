// console/pages/shortcut_sheet.cpp - the mailing-list shortcut's sheet.
#include "console/pages/shortcut_sheet.h"

#include "console/pages/server_resources.h"
#include "core/common/le_bytes.h"
#include "platform/string_resources.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"

namespace console {

namespace {
constexpr uint32_t kShortcutRecordSize = 20;  // size, two flags, the list id
}  // namespace

CMLShortcutPage::CMLShortcutPage() : CGeneralBoxPage(kDlgShortcut, kStrShortcutPage) {
  FindField(kFieldDomain)->desc.labelId = kStrShortcutDomain;
  FindField(kFieldComment)->desc.labelId = kStrShortcutDisplayName;
  FindField(kFieldBoxName)->desc.labelId = kStrShortcutBoxName;
  m_nameMessage = kStrShortcutNameInvalid;
  AddField(FieldDesc{.id = kFieldSubscribe, .kind = FieldKind::kRadio, .labelId = kStrShortcutSubscribe, .group = 1});
  AddField(FieldDesc{.id = kFieldLeave, .kind = FieldKind::kRadio, .labelId = kStrShortcutLeave, .group = 1});
  AddField(FieldDesc{.id = kFieldList, .kind = FieldKind::kDropList, .labelId = kStrShortcutList});
}

bool CMLShortcutPage::OnInitDialog() {
  if (auto* shortcut = dynamic_cast<CListShortCutMessageBox*>(Box())) {
    m_addTo = shortcut->GetAddToStatus();
    m_removeFrom = shortcut->GetRemoveFromStatus();
    m_listId = shortcut->GetListBoxID();
  }
  ShowListChoice(*this, kFieldList, m_lists, m_listId);
  // Decision: the list is the one the combo shows; a stored list that is
  // gone counts as none chosen, so the shortcut is not stored again naming
  // a box that no longer exists.
  m_listId = ChosenListId(*this, kFieldList, m_lists);
  CGeneralBoxPage::OnInitDialog();
  ShowMode();
  return true;
}

void CMLShortcutPage::ShowMode() {
  State(kFieldSubscribe).check = m_addTo != 0 ? 1 : 0;
  State(kFieldLeave).check = m_addTo == 0 && m_removeFrom != 0 ? 1 : 0;
  Refresh(kFieldSubscribe);
  Refresh(kFieldLeave);
}

void CMLShortcutPage::OnFieldChanged(int id) {
  if (id == kFieldSubscribe || id == kFieldLeave) {
    m_addTo = id == kFieldSubscribe ? 1 : 0;
    m_removeFrom = id == kFieldLeave ? 1 : 0;
    ShowMode();
  }
  if (id == kFieldList) m_listId = ChosenListId(*this, kFieldList, m_lists);
  CGeneralBoxPage::OnFieldChanged(id);
}

void CMLShortcutPage::DoDataExchange(CConsoleExchange& dx) { ExchangeIdentity(dx); }

bool CMLShortcutPage::OnApply() {
  if ((m_addTo == 0 && m_removeFrom == 0) || m_listId == 0) {
    Warn(kStrShortcutIncomplete);
    SetFocusField(m_listId == 0 ? kFieldList : kFieldSubscribe);
    return false;
  }
  // Decision: a replace the store refuses keeps the sheet open with its
  // message, like every box sheet, so a shortcut that was not written is
  // never taken for a stored one.
  const bool done = ApplyBox(
      true,
      [this](CMessageBox& box, bool isNew) {
        auto* shortcut = dynamic_cast<CListShortCutMessageBox*>(&box);
        if (shortcut == nullptr) return false;
        // The record starts with its own size.
        if (isNew) PutLe32(shortcut->GetData(), kShortcutRecordSize);
        shortcut->SetAddToStatus(m_addTo);
        shortcut->SetRemoveFromStatus(m_removeFrom);
        shortcut->SetListBoxID(m_listId);
        return true;
      },
      platform::LoadStringResource(kStrShortcutNotAdded), platform::LoadStringResource(kStrShortcutNotReplaced));
  return done && CGeneralBoxPage::OnApply();
}

CMLShortcutSheet::CMLShortcutSheet() : CBoxSheet(kStrShortcutSheet, kBoxTypeListShortcut) {
  AddPage(shortcut);
  AddPage(autoReply);
}

}  // namespace console

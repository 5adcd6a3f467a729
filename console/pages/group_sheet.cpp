// console/pages/group_sheet.cpp - the group box's sheet.
#include "console/pages/group_sheet.h"

#include <algorithm>

#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "platform/thread.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"

namespace console {

// Edits a group box through three pages that share the box held by the sheet: its identity, its
// members and the way mail is shared out among them. A page copies what it needs from the box when
// it opens, works on its own copy, and puts it back into the box when applied. The members and
// distribution pages then call ReplaceBoxOrStay to store the box, and a failure there stops the
// apply with the page still open. Both cast the box to a group first and fall back to the base
// behaviour when it is not one.
CGroupPropertyPage::CGroupPropertyPage() : CGeneralBoxPage(kDlgGroupBox, kStrPageGeneral) { SetHasHelp(); }

// ApplyBox does the work; the callback has nothing to add for a group and accepts. The base
// OnApply runs just when that succeeded, so a failed store does not end as an applied page.
bool CGroupPropertyPage::OnApply() {
  // The store names the member file ("%s.grp" of the box id) when it first
  // writes the members.
  const bool done = ApplyBox(true, [](CMessageBox&, bool) { return true; });
  return done && CGeneralBoxPage::OnApply();
}

// ---------------------------------------------------------------- members

CGroupMembersPage::CGroupMembersPage() : CBoxPage(kDlgGroupMembers, kStrPageMembers) {
  SetHasHelp();
  AddField(FieldDesc{.id = kFieldMembers,
                     .kind = FieldKind::kColumns,
                     .multiSelect = true,
                     .columnTitles = {kStrGroupMembers},
                     .wide = true});
  AddButton(kFieldAdd, kStrAddMember, 1);
  AddButton(kFieldRemove, kStrRemoveMember, 1);
  AddField(FieldDesc{.id = kFieldAvailable,
                     .kind = FieldKind::kColumns,
                     .multiSelect = true,
                     .columnTitles = {kStrAvailableBoxes},
                     .wide = true});
}

namespace {

// System boxes that are never group members.
bool IsListed(unsigned kind) {
  return kind != kBoxTypeQueue && kind != kBoxTypeCommand && kind != kBoxTypeMailDaemon && kind != kBoxTypeNull &&
         kind != kBoxTypeListServer;
}

}  // namespace

// Walks the boxes of each domain in the store and sorts them into two lists by whether their id is
// among the group's members. Both lists therefore come up in store order, not in the order in
// which the group holds its ids.
bool CGroupMembersPage::OnInitDialog() {
  m_members.clear();
  m_available.clear();
  CMessageStore* store = Store();
  // The cast gives null for a missing box or another kind of box; the walk then puts the listed
  // boxes under available.
  auto* group = dynamic_cast<CGroupMessageBox*>(Box());
  std::vector<double> memberIds;
  if (group != nullptr)
    for (int i = 0; i < group->GetCountMembers(); ++i) memberIds.push_back(group->GetMemberID(i));
  if (store != nullptr) {
    StoreHold<CMessageDomain> domain(store, store->GetFirstDomain());
    while (domain) {
      StoreHold<CMessageBox> box(store, domain->GetFirstBox());
      while (box) {
        platform::SleepMs(0);  // a large store does not starve the server's threads
        const unsigned kind = box->GetType();
        // Decision: the group itself is not offered (it would send mail to
        // itself).
        const bool self = group != nullptr && box->GetID() == group->GetID();
        if (IsListed(kind) && !self) {
          Row row{box->GetBox() + "@" + domain->GetName(), box->GetID(), kind};
          const bool member = std::find(memberIds.begin(), memberIds.end(), row.id) != memberIds.end();
          (member ? m_members : m_available).push_back(std::move(row));
        }
        // GetNextBox advances the same object, so a failure has to leave the loop or the last box
        // would be added without end. The domain walk below works alike.
        if (!domain->GetNextBox(box.get())) break;
      }
      if (!store->GetNextDomain(domain.get())) break;
    }
  }
  // The lists are complete before the base sets up the fields, and the rows are filled in after
  // it.
  CBoxPage::OnInitDialog();
  ShowLists();
  return true;
}

// Rebuilds both columns from the two vectors, so a row's index is also its index in the vector.
// MoveSelected relies on that.
void CGroupMembersPage::ShowLists() {
  const auto rows = [](const std::vector<Row>& list) {
    std::vector<std::vector<std::string>> cells;
    for (const Row& row : list) cells.push_back({row.text});
    return cells;
  };
  State(kFieldMembers).rows = rows(m_members);
  State(kFieldAvailable).rows = rows(m_available);
  for (int id : {int(kFieldMembers), int(kFieldAvailable)}) {
    // The old selection named rows by index, and after a move those indexes would point at other
    // boxes.
    State(id).selections.clear();
    State(id).selection = -1;
    Refresh(id);
  }
}

// Example: with rows A, B, C, D and the selection 3, 1, 1 the indexes become 1, 3. B and D go to
// the top of the other list in that order, and A and C remain.
void CGroupMembersPage::MoveSelected(int fromField, std::vector<Row>& from, std::vector<Row>& to) {
  std::vector<int> selected = State(fromField).selections;
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  std::vector<Row> moved;
  for (int index : selected)
    if (index >= 0 && static_cast<size_t>(index) < from.size()) moved.push_back(from[static_cast<size_t>(index)]);
  // Without a usable row the page is not marked as modified.
  if (moved.empty()) return;
  to.insert(to.begin(), moved.begin(), moved.end());
  // Erases from the highest index down, so the lower ones stay valid. Going up, erasing row 1
  // first would shift D from 3 to 2.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it)
    if (*it >= 0 && static_cast<size_t>(*it) < from.size()) from.erase(from.begin() + *it);
  ShowLists();
  SetModified();
}

void CGroupMembersPage::OnButton(int id) {
  if (id == kFieldAdd) MoveSelected(kFieldAvailable, m_available, m_members);
  if (id == kFieldRemove) MoveSelected(kFieldMembers, m_members, m_available);
}

// Rebuilds the membership from nothing, so rows moved away are dropped and the rest are added in
// the order of the member list.
bool CGroupMembersPage::OnApply() {
  auto* group = dynamic_cast<CGroupMessageBox*>(Box());
  if (group == nullptr) return CBoxPage::OnApply();
  group->RemoveAllMembers();
  for (const Row& row : m_members) group->AddGroupMember(row.id);
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

// ----------------------------------------------------------- distribution

CGroupDistributePage::CGroupDistributePage() : CBoxPage(kDlgGroupDistribute, kStrPageDistribution) {
  SetHasHelp();
  AddField(FieldDesc{.id = kFieldTypeOne, .kind = FieldKind::kRadio, .labelId = kStrLabelDistributeAll, .group = 1});
  AddField(FieldDesc{.id = kFieldTypeZero, .kind = FieldKind::kRadio, .labelId = kStrLabelDistributeTurn, .group = 1});
  AddEdit(kFieldMessages, kStrLabelDistributeCount, 4, FieldKind::kSpin);
}

// The buttons run opposite to the stored values: type 1 is button 0 and type 0 is button 1.
// Another value gives -1, no button chosen.
bool CGroupDistributePage::OnInitDialog() {
  if (auto* group = dynamic_cast<CGroupMessageBox*>(Box())) {
    const int type = group->GetDistributionType();
    m_typeButton = type == 1 ? 0 : type == 0 ? 1 : -1;
    m_messages = group->GetDistributionMsgs();
    // A stored 0 lies below the range of 1 to 1000, and the exchange would refuse it although the
    // user had changed nothing.
    if (m_messages == 0) m_messages = 1;
  }
  SetRange(kFieldMessages, 1, 1000);
  return CBoxPage::OnInitDialog();
}

void CGroupDistributePage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Radio(dx, kFieldTypeOne, m_typeButton);
  DDX_Text(dx, kFieldMessages, m_messages);
  DDV_MinMaxInt(dx, m_messages, 1, 1000);
}

// Maps the button back to the type. With -1 neither line below runs, while the message count is
// written in either case.
bool CGroupDistributePage::OnApply() {
  auto* group = dynamic_cast<CGroupMessageBox*>(Box());
  if (group == nullptr) return CBoxPage::OnApply();
  // Neither button chosen (a stored type of neither value) keeps the type.
  if (m_typeButton == 0) group->SetDistributionType(1);
  if (m_typeButton == 1) group->SetDistributionType(0);
  group->SetDistributionMsgs(m_messages);
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

CGroupPropertySheet::CGroupPropertySheet() : CBoxSheet(kStrGroupSheet, kBoxTypeGroup) {
  // The pages are members of the sheet and so live as long as it does; they are added in the order
  // in which they appear.
  AddPage(general);
  AddPage(members);
  AddPage(distribute);
}

}  // namespace console

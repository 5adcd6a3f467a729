// console/shell/mailboxes_view.cpp - the mailboxes view's hints, selection
// and commands.
#include "console/shell/mailboxes_view.h"

#include "console/console_resources.h"
#include "console/shell/status_view.h"
#include "platform/string_resources.h"
#include "store/message_box.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

void CMailboxesView::OnUpdate(uint32_t hint, intptr_t object) {
  switch (hint) {
    case 100: case 103: case 200: case 201: case 300: case 350: case 351:
      return;
    case kHintNewBox: {
      if (object == 0) return;
      StorePtr store = m_context.OpenStore();
      if (!store) return;
      StoreHold<CMessageBox> box(store.get(), store->FindBox(static_cast<double>(object)));
      if (box) tree.AddBox(box.get());
      return;
    }
    default:
      tree.MailboxTreeFill(true);
      m_autoExpanded = -1;
  }
}

void CMailboxesView::OnSelChanged(int item, bool byUser) {
  tree.SelectItem(item);
  CMailboxTreeCtrl::Item* selected = tree.At(item);
  if (selected == nullptr) return;
  if (byUser && updateViews) updateViews(kHintSelectedItem, &selected->record);
  if (item == m_autoExpanded || selected->children.empty() || selected->parent < 0 || selected->expanded) {
    if (byUser) m_autoExpanded = -1;
    return;
  }
  m_autoExpanded = item;
  selected->expanded = true;
  for (int child : selected->children) {
    CMailboxTreeCtrl::Item* childItem = tree.At(child);
    if (childItem->text == "Inbox") {
      tree.SelectItem(child);
      if (updateViews) updateViews(kHintSelectedItem, &childItem->record);
      break;
    }
  }
}

int CMailboxesView::SelectedDomain() const {
  // Walked up to the root: a folder's parent is a box, not its domain.
  int item = tree.GetSelectedItem();
  while (tree.At(item) != nullptr && tree.At(item)->parent >= 0) item = tree.At(item)->parent;
  return tree.At(item) != nullptr ? item : -1;
}

bool CMailboxesView::IsCommandEnabled(unsigned command) const {
  const CMailboxTreeCtrl::Item* selected = tree.At(tree.GetSelectedItem());
  switch (command) {
    case kCmdBoxProperties:
      return selected != nullptr;
    case kCmdDeleteItem:
      // Domains (record all zero but the domain id) and system boxes and
      // folders are never deleted from here.
      return selected != nullptr && selected->record.changeable != 0;
    case kCmdSortByText:
    case kCmdSortByType:
    case kCmdSortById:
      return SelectedDomain() >= 0;
    default:
      return true;
  }
}

void CMailboxesView::OnCommand(unsigned command) {
  if (!IsCommandEnabled(command)) return;
  switch (command) {
    case kCmdDeleteItem:
      DeleteSelection();
      break;
    case kCmdRefreshTree:
      tree.MailboxTreeFill(true);
      m_autoExpanded = -1;
      break;
    case kCmdSortByText:
    case kCmdSortByType:
    case kCmdSortById:
      SortSelectedDomain(command);
      break;
    default:
      break;
  }
}

void CMailboxesView::DeleteSelection() {
  const int item = tree.GetSelectedItem();
  const CMailboxTreeCtrl::Item* selected = tree.At(item);
  if (selected == nullptr || selected->record.changeable == 0) return;
  if (m_context.Ui().MessageBox(platform::LoadStringResource(kStrConfirmBoxDelete), kIconQuestion | kButtonsYesNo) !=
      kIdYes)
    return;
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  int done = 0;
  if (selected->record.folder != 0) {
    StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(selected->record.folderId));
    if (!folder) return;
    done = store->DeleteFolder(folder.get());
  } else {
    done = store->DeleteBox(selected->record.boxId);
  }
  if (done != 0) tree.DeleteItem(item);
}

void CMailboxesView::SortSelectedDomain(unsigned command) {
  const int domain = SelectedDomain();
  using Item = CMailboxTreeCtrl::Item;
  if (command == kCmdSortByText) {
    tree.SortChildren(domain, [](const Item& a, const Item& b) { return a.text < b.text; });
  } else if (command == kCmdSortByType) {
    tree.SortChildren(domain, [](const Item& a, const Item& b) { return a.record.type < b.record.type; });
  } else {
    tree.SortChildren(domain, [](const Item& a, const Item& b) { return a.record.boxId < b.record.boxId; });
  }
}

}  // namespace console

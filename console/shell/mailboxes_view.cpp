// console/shell/mailboxes_view.cpp - the mailboxes view's hints, selection
// and commands.
#include "console/shell/mailboxes_view.h"

#include <algorithm>
#include <memory>

#include "console/console_resources.h"
#include "console/pages/box_sheet_factory.h"
#include "console/removal_text.h"
#include "console/pages/domain_pages.h"
#include "console/pages/server_resources.h"
#include "console/shell/main_frame.h"
#include "store/box_types.h"
#include "console/shell/status_view.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

namespace {

// What the window shows of the tree: each item's handle, place, text,
// picture and record, in order.
std::string TreeSignature(const CMailboxTreeCtrl& tree) {
  std::vector<int> handles;
  const std::vector<TreeNode> nodes = tree.Nodes(&handles);
  std::string signature;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const CMailboxTreeCtrl::Item* item = tree.At(handles[i]);
    signature += std::to_string(handles[i]) + "/" + std::to_string(nodes[i].parent) + "/" + nodes[i].text + "/" +
                 std::to_string(item->image) + "/" + std::to_string(item->record.domainId) + "/" +
                 std::to_string(item->record.boxId) + "/" + std::to_string(item->record.folderId) + "/" +
                 std::to_string(item->record.type) + "/" + std::to_string(item->record.folder) + "/" +
                 std::to_string(item->record.changeable) + "\n";
  }
  return signature;
}

}  // namespace

bool CMailboxesView::OnUpdate(uint32_t hint, intptr_t object) {
  switch (hint) {
    case 100: case 103: case 200: case 201: case 300: case 350: case 351:
      return false;
    case kHintNewBox: {
      if (object == 0) return false;
      StorePtr store = m_context.OpenStore();
      if (!store) return false;
      StoreHold<CMessageBox> box(store.get(), store->FindBox(static_cast<double>(object)));
      if (!box) return false;
      tree.AddBox(box.get());
      return true;
    }
    default:
      return Refill();
  }
}

bool CMailboxesView::Refill() {
  // The items the administrator opened and chose, by what they stand for.
  std::vector<MailboxTreeItem> expanded;
  std::vector<int> handles;
  tree.Nodes(&handles);
  for (int handle : handles)
    if (tree.At(handle)->expanded) expanded.push_back(tree.At(handle)->record);
  const CMailboxTreeCtrl::Item* selected = tree.At(tree.GetSelectedItem());
  const bool hadSelection = selected != nullptr;
  const MailboxTreeItem selection = hadSelection ? selected->record : MailboxTreeItem{};
  const std::string before = TreeSignature(tree);
  tree.MailboxTreeFill(true);
  tree.Nodes(&handles);
  for (int handle : handles) {
    CMailboxTreeCtrl::Item* item = tree.At(handle);
    item->expanded = std::find(expanded.begin(), expanded.end(), item->record) != expanded.end();
    if (hadSelection && item->record == selection && tree.GetSelectedItem() < 0) tree.SelectItem(handle);
  }
  if (TreeSignature(tree) == before) return false;  // the same tree: left as it is
  m_autoExpanded = -1;
  return true;
}

void CMailboxesView::SetExpanded(int item, bool expanded) {
  if (CMailboxTreeCtrl::Item* at = tree.At(item)) at->expanded = expanded;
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
    case kCmdBoxProperties:
      OpenBoxProperties(false);
      break;
    case kCmdRefreshTree:
      Refill();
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
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  const bool isFolder = selected->record.folder != 0;
  const MailboxTreeItem record = selected->record;
  // The question names what goes and counts its messages; Return is No.
  const std::string question = isFolder ? FolderRemovalQuestion(*store, record.folderId)
                                        : BoxRemovalQuestion(*store, record.boxId);
  if (m_context.Ui().MessageBox(question, kRemovalQuestion) != kIdYes) return;
  int done = 0;
  if (isFolder) {
    StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(record.folderId));
    if (!folder) return;
    done = store->DeleteFolder(folder.get());
  } else {
    done = store->DeleteBox(record.boxId);
  }
  if (done == 0) return;
  if (tree.At(item) != nullptr) tree.DeleteItem(item);
  m_context.StoreChanged();
}

std::string CMailboxesView::SelectedDomainName() const {
  const CMailboxTreeCtrl::Item* domain = tree.At(SelectedDomain());
  return domain != nullptr ? domain->text : std::string();
}

int CMailboxesView::OpenBoxProperties(bool fromDoubleClick) {
  const int item = tree.GetSelectedItem();
  const CMailboxTreeCtrl::Item* selected = tree.At(item);
  if (selected == nullptr) return 1;
  if (selected->image == kImageDomain) {
    if (fromDoubleClick) return 0;
    OpenDomainProperties(selected->text);
    return 1;
  }
  if (selected->image == kImageFolder) return 1;  // folders have no sheet
  const double boxId = selected->record.boxId;
  {
    StorePtr store = m_context.OpenStore();
    if (!store) return 0;
    StoreHold<CMessageBox> box(store.get(), store->FindBox(boxId));
    if (!box) return 0;  // a stale tree
  }
  if (RunBoxProperties(m_context, boxId) == kIdOk) ShowBoxAgain(item, boxId);
  return 1;
}

void CMailboxesView::ShowBoxAgain(int item, double boxId) {
  StorePtr store = m_context.OpenStore();
  if (!store || tree.At(item) == nullptr) return;
  StoreHold<CMessageBox> box(store.get(), store->FindBox(boxId));
  if (!box) return;
  StoreHold<CMessageDomain> domain(box.get(), box->GetDomain());
  if (!domain) return;
  const std::string domainName = domain->GetName();
  const CMailboxTreeCtrl::Item* parent = tree.At(tree.At(item)->parent);
  if (parent != nullptr && parent->text == domainName) {
    tree.SetItemText(item, box->GetBox());
    return;
  }
  // The box moved to another domain: it leaves its old place and appears,
  // sorted, under its new domain's item. Decision: the new item carries the
  // box's record as the store now has it (its new domain's id) and its
  // folders, so that it lists and expands like every other box item.
  for (int root : tree.Roots()) {
    platform::SleepMs(0);
    if (tree.At(root)->text != domainName) continue;
    tree.DeleteItem(item);
    tree.InsertBoxSorted(root, box.get());
    return;
  }
  // No item of that domain: the tree is left as it was.
}

void CMailboxesView::OpenDomainProperties(const std::string& name) {
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  // A domain the store no longer has (a stale tree) ends the command.
  StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(name));
  if (!domain) return;
  CDomainPropertySheet sheet;
  sheet.LoadFrom(*domain);
  if (m_context.DoModal(sheet) != kIdOk) return;
  if (!sheet.SaveTo(*domain) || store->ReplaceDomain(domain.get()) == 0) {
    // Decision: the refusal is said, as the domain list page says it; the
    // tree stays as it was.
    m_context.Ui().MessageBox(platform::FormatStringResource(kStrDomainNotReplaced, {name}), kIconError);
    return;
  }
  tree.MailboxTreeFill(true);
  m_autoExpanded = -1;
  m_context.StoreChanged();
}

void RegisterNewBoxCommands(std::function<std::string()> selectedDomain) {
  struct NewBoxCommand {
    unsigned command;
    unsigned kind;
    bool hintWithBox;  // hint 101 with the box; else hint 0
  };
  static const NewBoxCommand kCommands[] = {
      {kCmdNewUser, kBoxTypeUser, true},          {kCmdNewAlias, kBoxTypeAlias, true},
      {kCmdNewForward, kBoxTypeForward, false},   {kCmdNewAutoresponder, kBoxTypeInfoServer, true},
      {kCmdNewGroup, kBoxTypeGroup, true},        {kCmdNewRobot, kBoxTypeRobot, true},
      {kCmdNewRelay, kBoxTypeRelay, false},       {kCmdNewList, kBoxTypeList, true},
      {kCmdNewShortcut, kBoxTypeListShortcut, false},
  };
  auto domain = std::make_shared<std::function<std::string()>>(std::move(selectedDomain));
  for (const NewBoxCommand& entry : kCommands) {
    if (!MakeNewBoxSheet(entry.kind, std::string())) continue;  // no sheet for the kind yet
    SheetCommand sheet;
    const unsigned kind = entry.kind;
    sheet.make = [kind, domain]() -> std::unique_ptr<CPropertySheetModel> {
      return MakeNewBoxSheet(kind, *domain ? (*domain)() : std::string());
    };
    if (entry.hintWithBox)
      sheet.newBox = [](CPropertySheetModel& made) {
        auto* boxSheet = dynamic_cast<CBoxSheet*>(&made);
        return boxSheet != nullptr ? boxSheet->CreatedBoxId() : 0.0;
      };
    RegisterSheetCommand(entry.command, std::move(sheet));
  }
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

// console/store_controls.cpp - the mailbox tree, domain combo and mailbox
// combo over the store.
#include "console/store_controls.h"

#include <algorithm>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "core/common/ascii_case.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console {

// Several kinds share one picture: queues, commands and the other internal kinds all get the
// system box. A kind not listed here falls to the user box, so a new box type still gets a picture
// before it has a case of its own.
int TreeImageOfKind(unsigned kind) {
  switch (kind) {
    case kBoxTypeUser: return kImageUserBox;
    case kBoxTypeList: return kImageList;
    case kBoxTypeInfoServer: return kImageInfoServer;
    case kBoxTypeRobot: return kImageRobot;
    case kBoxTypeAlias: return kImageAlias;
    case kBoxTypeGroup: return kImageGroup;
    case kBoxTypeQueue:
    case kBoxTypeCommand:
    case kBoxTypeMailDaemon:
    case kBoxTypeNull:
    case kBoxTypeListServer:
    case kBoxTypeSmartHost: return kImageSystemBox;
    case kBoxTypePostmaster: return kImagePostmaster;
    case kBoxTypeListShortcut: return kImageShortcut;
    case kBoxTypeForward: return kImageForward;
    case kBoxTypeRelay: return kImageRelay;
    default: return kImageUserBox;
  }
}

namespace {

// A box's item carries the box's id as its folder id too, so a selection always yields both.
// Folder items, made in AddFolders, differ: they hold their own id as folderId and their parent's
// as boxId. Types from 100 up are changeable: 99 gives 0, 100 gives 1.
MailboxTreeItem BoxRecord(CMessageBox* box) {
  MailboxTreeItem record;
  record.domainId = box->GetParentID();
  record.boxId = box->GetID();
  record.folderId = box->GetID();
  record.type = box->GetType();
  record.changeable = box->GetType() >= 100 ? 1 : 0;
  return record;
}

}  // namespace

// ------------------------------------------------------------ the tree

void CMailboxTreeCtrl::DeleteAllItems() {
  // Handles are indexes into m_items, so every handle given out before this call is void, and the
  // next insertion starts again at 0.
  m_items.clear();
  m_roots.clear();
  m_selected = -1;
}

// A negative parent means the top level. Liveness is not checked, so callers test the handle with
// At first. The reference may point into m_items and must not be kept across an insertion, which
// can move the items.
std::vector<int>& CMailboxTreeCtrl::ChildList(int parent) {
  return parent < 0 ? m_roots : m_items[static_cast<size_t>(parent)].children;
}

// A deleted or out-of-range handle yields a shared empty list; it is static so that the returned
// reference stays valid.
const std::vector<int>& CMailboxTreeCtrl::Children(int parent) const {
  static const std::vector<int> kNone;
  if (parent < 0) return m_roots;
  const Item* item = At(parent);
  return item != nullptr ? item->children : kNone;
}

int CMailboxTreeCtrl::InsertItem(int parent, const std::string& text, int image, const MailboxTreeItem& record) {
  if (parent >= 0 && At(parent) == nullptr) return -1;
  Item item;
  item.parent = parent;
  item.text = text;
  item.image = image;
  item.record = record;
  // The item is stored before ChildList is called, because growing m_items can move the parent's
  // child list. With three items stored, deleted ones included, the new handle is 3.
  m_items.push_back(std::move(item));
  const int handle = static_cast<int>(m_items.size()) - 1;
  ChildList(parent).push_back(handle);
  return handle;
}

// The item is only marked dead and unlinked; its slot stays, so the handles of other items keep
// their meaning. Descendants go first, through the same call, which also clears a selection
// anywhere in the subtree.
void CMailboxTreeCtrl::DeleteItem(int handle) {
  Item* item = At(handle);
  if (item == nullptr) return;
  // A copy is walked because each recursive call erases the child from this item's own list.
  const std::vector<int> children = item->children;
  for (int child : children) DeleteItem(child);
  std::vector<int>& siblings = ChildList(item->parent);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
  item->alive = false;
  item->children.clear();
  if (m_selected == handle) m_selected = -1;
}

const CMailboxTreeCtrl::Item* CMailboxTreeCtrl::At(int handle) const {
  if (handle < 0 || static_cast<size_t>(handle) >= m_items.size()) return nullptr;
  const Item& item = m_items[static_cast<size_t>(handle)];
  return item.alive ? &item : nullptr;
}

CMailboxTreeCtrl::Item* CMailboxTreeCtrl::At(int handle) {
  return const_cast<Item*>(static_cast<const CMailboxTreeCtrl*>(this)->At(handle));
}

void CMailboxTreeCtrl::SetItemText(int handle, const std::string& text) {
  if (Item* item = At(handle)) item->text = text;
}

// Reorders the handles of one level only; the items stay in their slots, so handles and the
// selection are unaffected. Items that compare equal keep their order.
void CMailboxTreeCtrl::SortChildren(int parent, const std::function<bool(const Item&, const Item&)>& less) {
  if (parent >= 0 && At(parent) == nullptr) return;
  std::vector<int>& children = ChildList(parent);
  std::stable_sort(children.begin(), children.end(), [&](int a, int b) {
    return less(m_items[static_cast<size_t>(a)], m_items[static_cast<size_t>(b)]);
  });
}

// Lists the live items parent first. A node's parent is an index into the result, not a handle,
// and handles[i] belongs to nodes[i]. Example: roots 0 and 3, 2 under 0, and 1 deleted give
// handles 0, 2, 3 and parents -1, 0, -1.
std::vector<TreeNode> CMailboxTreeCtrl::Nodes(std::vector<int>* handles) const {
  std::vector<TreeNode> nodes;
  if (handles != nullptr) handles->clear();
  std::function<void(int, int)> walk = [&](int handle, int parentNode) {
    const Item& item = m_items[static_cast<size_t>(handle)];
    const int node = static_cast<int>(nodes.size());
    nodes.push_back(TreeNode{parentNode, item.text, static_cast<uint64_t>(handle)});
    if (handles != nullptr) handles->push_back(handle);
    for (int child : item.children) walk(child, node);
  };
  for (int root : m_roots) walk(root, -1);
  return nodes;
}

void CMailboxTreeCtrl::AddFolders(int parent, CMessageFolder* folder) {
  // A folder held by a system folder stays.
  const uint8_t changeable =
      folder->GetAttributes() == kFolderAttributeSystem || folder->GetItemType() == kFolderTypeSystem ? 0 : 1;
  StoreHold<CMessageFolder> sub(folder, folder->GetFirstFolder());
  while (sub) {
    MailboxTreeItem record;
    record.boxId = sub->GetParentID();
    record.folderId = sub->GetID();
    record.type = sub->GetType();
    record.folder = 1;
    record.changeable = changeable;
    const int item = InsertItem(parent, sub->GetName(), kImageFolder, record);
    AddFolders(item, sub.get());
    // The held folder is itself stepped to the next one, so its subfolders must be added before
    // this call.
    if (!folder->GetNextFolder(sub.get())) break;
  }
}

int CMailboxTreeCtrl::AddBoxItem(int parent, CMessageBox* box, bool select) {
  platform::SleepMs(0);
  const int item = InsertItem(parent, box->GetBox(), TreeImageOfKind(box->GetType()), BoxRecord(box));
  if (item < 0) return -1;
  if (select) SelectItem(item);
  // The root folder gets no item of its own: its subfolders hang directly under the box.
  StoreHold<CMessageFolder> root(box, box->GetRootFolder());
  if (root) AddFolders(item, root.get());
  return item;
}

// Expects the siblings in lower-case order already. Among "Amy", "carl" and "Dora", "Bob" goes
// before "carl", the first text greater than "bob"; an equal text stays ahead of the new one, and
// with none greater the box goes last.
int CMailboxTreeCtrl::InsertBoxSorted(int parent, CMessageBox* box) {
  if (box == nullptr || parent < 0 || At(parent) == nullptr) return -1;
  const int item = AddBoxItem(parent, box, false);
  if (item < 0) return -1;
  const std::string key = LowerAscii(box->GetBox());
  // Taken only after AddBoxItem, whose insertions can move the child lists.
  std::vector<int>& siblings = ChildList(parent);
  siblings.pop_back();  // appended last: moved to its place
  const auto place = std::find_if(siblings.begin(), siblings.end(), [&](int sibling) {
    return LowerAscii(m_items[static_cast<size_t>(sibling)].text) > key;
  });
  siblings.insert(place, item);
  return item;
}

void CMailboxTreeCtrl::MailboxTreeFill(bool withSystemBoxes) {
  DeleteAllItems();
  StorePtr store = m_context != nullptr ? m_context->OpenStore() : nullptr;
  if (!store) return;
  StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
  // A store without domains leaves the tree empty, even when the system boxes are asked for.
  if (!domain) return;
  if (withSystemBoxes) {
    const std::pair<CMessageBox*, unsigned> queues[] = {{store->GetInBox(), kStrInBoxItem},
                                                          {store->GetOutBox(), kStrOutBoxItem}};
    for (const auto& [object, text] : queues) {
      StoreHold<CMessageBox> box(store.get(), object);
      // These stand at the top level beside the domains, and their folders are not listed.
      if (box) InsertItem(-1, platform::LoadStringResource(text), kImageSystemBox, BoxRecord(box.get()));
    }
  }
  do {
    MailboxTreeItem record;
    record.domainId = domain->GetID();
    const int domainItem = InsertItem(-1, domain->GetName(), kImageDomain, record);
    StoreHold<CMessageBox> box(store.get(), domain->GetFirstBox());
    while (box) {
      AddBoxItem(domainItem, box.get(), false);
      if (!domain->GetNextBox(box.get())) break;
    }
  } while (store->GetNextDomain(domain.get()));
}

// The domain's item is found by its exact text; when the tree has none, nothing is added. A new
// box is appended last and selected, not sorted in.
void CMailboxTreeCtrl::AddBox(CMessageBox* box) {
  if (box == nullptr) return;
  StoreHold<CMessageDomain> domain(box, box->GetDomain());
  if (!domain) return;
  const std::string name = domain->GetName();
  const MailboxTreeItem record = BoxRecord(box);
  for (int root : m_roots) {
    platform::SleepMs(0);
    if (m_items[static_cast<size_t>(root)].text != name) continue;
    // A box the tree shows already (read again since the store changed)
    // is chosen, never listed twice.
    for (int child : m_items[static_cast<size_t>(root)].children) {
      if (m_items[static_cast<size_t>(child)].record.boxId == record.boxId) {
        SelectItem(child);
        return;
      }
    }
    AddBoxItem(root, box, true);
    return;
  }
}

// With nothing selected the three outputs are left untouched.
bool CMailboxTreeCtrl::MailboxTreeGetSelectedIds(double& domainId, double& boxId, double& folderId) const {
  const Item* item = At(m_selected);
  if (item == nullptr) return false;
  domainId = item->record.domainId;
  boxId = item->record.boxId;
  folderId = item->record.folderId;
  return true;
}

// Looks only at the items directly under a root, so the system boxes at the top level are not
// found. Without a match the selection stays.
bool CMailboxTreeCtrl::MailboxTreeSelectById(double boxId) {
  for (int root : m_roots) {
    for (int child : m_items[static_cast<size_t>(root)].children) {
      if (m_items[static_cast<size_t>(child)].record.boxId == boxId) {
        SelectItem(child);
        return true;
      }
    }
  }
  return false;
}

// ------------------------------------------------------------ the combos

bool CIdCombo::GetSelectedId(double& id) const {
  if (m_selection < 0) return false;
  id = m_entries[static_cast<size_t>(m_selection)].id;
  return true;
}

std::string CIdCombo::GetSelectedName() const {
  return m_selection < 0 ? std::string() : m_entries[static_cast<size_t>(m_selection)].text;
}

// Searches from the end, so the last of several equal ids wins: with ids 7, 9, 7, asking for 7
// selects index 2. An unknown id keeps the former selection.
bool CIdCombo::SelectById(double id) {
  for (int i = Count() - 1; i >= 0; --i) {
    if (m_entries[static_cast<size_t>(i)].id == id) {
      m_selection = i;
      return true;
    }
  }
  return false;
}

// Adds to the entries already present; nothing is cleared here.
void CDomainCombo::DomainComboFill() {
  StorePtr store = m_context != nullptr ? m_context->OpenStore() : nullptr;
  if (!store) return;
  StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
  while (domain) {
    Append(domain->GetName(), domain->GetID());
    if (!store->GetNextDomain(domain.get())) break;
  }
}

void CMailboxCombo::MailboxComboFill() {
  StorePtr store = m_context != nullptr ? m_context->OpenStore() : nullptr;
  if (!store) return;
  StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
  while (domain) {
    // The same kind must go to GetFirstBox and GetNextBox, or the walk would leave the chosen
    // kind. A domain without such a box adds no entry.
    StoreHold<CMessageBox> box(store.get(), domain->GetFirstBox(m_kind));
    while (box) {
      Append(box->GetInternetEmailAddress(), box->GetID());
      if (!domain->GetNextBox(m_kind, box.get())) break;
    }
    if (!store->GetNextDomain(domain.get())) break;
  }
}

}  // namespace console

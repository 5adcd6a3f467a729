// console/store_controls.h - the controls that show the store and hand
// back its ids: the mailbox tree (domains, their boxes, each box's
// folders, optionally the store's in-box and out-box), the domain combo
// and the combo of one box kind across all domains.
// Contract: user-interface thread only. The controls read the store
// through the console's context and never change it; every store object
// they take is given back before they return, and what they show is
// copied into records of their own, which live exactly as long as their
// items. The renderer shows Nodes() / Items() and hands back selections.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/dialog_model.h"

class CMessageBox;
class CMessageFolder;
class CMessageStore;

namespace console {

class CConsoleContext;

// The record behind every mailbox tree item (and the object of hint 104).
struct MailboxTreeItem {
  double domainId = 0;
  double boxId = 0;
  double folderId = 0;
  uint32_t type = 0;
  uint8_t folder = 0;      // 1 for a folder item
  uint8_t changeable = 0;  // the item may be deleted
  friend bool operator==(const MailboxTreeItem&, const MailboxTreeItem&) = default;
};

// Tree images.
enum TreeImage : int {
  kImageUserBox = 0,
  kImageDomain = 1,
  kImageList = 2,
  kImageInfoServer = 3,
  kImageRobot = 4,
  kImageAlias = 5,
  kImageGroup = 6,
  kImageSystemBox = 8,
  kImagePostmaster = 9,
  kImageShortcut = 10,
  kImageForward = 11,
  kImageRelay = 12,
  kImageFolder = 13,
};
// The image of a box kind. Decision: a kind not in the table shows the
// user box's picture.
int TreeImageOfKind(unsigned kind);

class CMailboxTreeCtrl {
 public:
  struct Item {
    int parent = -1;
    std::string text;
    int image = 0;
    MailboxTreeItem record;
    bool expanded = false;
    std::vector<int> children;  // handles, in display order
    bool alive = true;
  };
  explicit CMailboxTreeCtrl(CConsoleContext* context) : m_context(context) {}

  // Rebuilds the whole tree from the store.
  void MailboxTreeFill(bool withSystemBoxes);
  // Adds a box with its folders under the root item named exactly as its
  // domain, and selects it; a box listed there already is only selected;
  // nothing when no root item matches.
  void AddBox(CMessageBox* box);
  // Adds a box with its folders under a domain item, at its place among
  // the item's children in the order of their texts (letter case ignored),
  // without selecting it; its handle, or -1 when the parent is no item.
  int InsertBoxSorted(int parent, CMessageBox* box);
  // The selected item's ids; false (values unchanged) without a selection.
  bool MailboxTreeGetSelectedIds(double& domainId, double& boxId, double& folderId) const;
  // Selects the first second-level item whose box id is the id.
  bool MailboxTreeSelectById(double boxId);

  // The tree itself (handles stay valid until their item is deleted).
  void DeleteAllItems();
  int InsertItem(int parent, const std::string& text, int image, const MailboxTreeItem& record);
  void DeleteItem(int handle);  // with its children
  const Item* At(int handle) const;
  Item* At(int handle);
  const std::vector<int>& Roots() const { return m_roots; }
  const std::vector<int>& Children(int parent) const;
  int GetSelectedItem() const { return m_selected; }
  void SelectItem(int handle) { m_selected = At(handle) != nullptr ? handle : -1; }
  void SetItemText(int handle, const std::string& text);
  // Sorts a parent's children (stable) by the comparison ("less").
  void SortChildren(int parent, const std::function<bool(const Item&, const Item&)>& less);
  // The tree as the renderer shows it (parents before their children) and
  // the handle behind each node.
  std::vector<TreeNode> Nodes(std::vector<int>* handles = nullptr) const;

 private:
  std::vector<int>& ChildList(int parent);
  int AddBoxItem(int parent, CMessageBox* box, bool select);
  void AddFolders(int parent, CMessageFolder* folder);
  CConsoleContext* m_context;
  std::vector<Item> m_items;
  std::vector<int> m_roots;
  int m_selected = -1;
};

// A combo of ids: each entry's text and the id behind it.
class CIdCombo {
 public:
  struct Entry {
    std::string text;
    double id = 0;
  };
  void Append(const std::string& text, double id) { m_entries.push_back(Entry{text, id}); }
  void ResetContent() {
    m_entries.clear();
    m_selection = -1;
  }
  // The selected entry's id; false (value unchanged) without a selection.
  bool GetSelectedId(double& id) const;
  std::string GetSelectedName() const;
  // Looks from the last entry to the first for the id and selects it.
  bool SelectById(double id);
  void SetCurSel(int index) { m_selection = index >= 0 && index < Count() ? index : -1; }
  int GetCurSel() const { return m_selection; }
  int Count() const { return static_cast<int>(m_entries.size()); }
  const std::vector<Entry>& Entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
  int m_selection = -1;
};

class CDomainCombo : public CIdCombo {
 public:
  explicit CDomainCombo(CConsoleContext* context) : m_context(context) {}
  // Appends the store's domains, in its order (the combo is not emptied).
  void DomainComboFill();
  bool DomainComboGetSelectedId(double& id) const { return GetSelectedId(id); }
  std::string DomainComboGetSelectedName() const { return GetSelectedName(); }
  bool DomainComboSelectById(double id) { return SelectById(id); }

 private:
  CConsoleContext* m_context;
};

class CMailboxCombo : public CIdCombo {
 public:
  CMailboxCombo(CConsoleContext* context, unsigned kind) : m_context(context), m_kind(kind) {}
  // Appends the boxes of the kind, domain by domain.
  void MailboxComboFill();
  bool MailboxComboGetSelectedId(double& id) const { return GetSelectedId(id); }
  bool DomainComboSelectById(double id) { return SelectById(id); }

 private:
  CConsoleContext* m_context;
  unsigned m_kind;
};

}  // namespace console

// console/shell/mailboxes_view.h - CMailboxesView: the tree of the store's
// domains, boxes and folders; its selection tells the message view what
// to list (hint 104), and its commands delete, sort and refresh.
// Contract: user-interface thread only. The creation commands (boxes of
// every kind, a domain) are the frame's: the view hears of the new box
// through hint 101 and adds it. The properties command opens a box's sheet
// or, for a domain, the domain sheet.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "console/console_context.h"
#include "console/store_controls.h"

namespace console {

// Commands of the mailboxes view.
enum MailboxesCommand : unsigned {
  kCmdBoxProperties = 32793,
  kCmdDeleteItem = 32817,
  kCmdRefreshTree = 32820,
  kCmdSortByText = 32848,
  kCmdSortByType = 32849,
  kCmdSortById = 32850,
};

class CMailboxesView {
 public:
  explicit CMailboxesView(CConsoleContext& context) : m_context(context), tree(&context) {}
  // Fills the tree (with the in-box and out-box).
  void OnInitialUpdate() { tree.MailboxTreeFill(true); }
  // An update hint from the frame or another view: 101 adds the box whose
  // id is the object; the hints that do not concern the store change
  // nothing; every other hint reads the tree again, keeping the items
  // opened and the one chosen. true when the tree changed (the window
  // shows it again); a tree read again the same is left as it is.
  bool OnUpdate(uint32_t hint, intptr_t object);
  // The window opened or closed an item.
  void SetExpanded(int item, bool expanded);
  // The selection changed (by the user, or by the view itself).
  void OnSelChanged(int item, bool byUser);
  bool IsCommandEnabled(unsigned command) const;
  void OnCommand(unsigned command);
  // The properties of the selection: a domain's sheet, or the sheet of a
  // box's kind (a folder has none). 0 when a double click (fromDoubleClick)
  // on a domain, or on a box the store no longer has, is left to the tree,
  // which then expands or collapses the item; else 1.
  int OpenBoxProperties(bool fromDoubleClick);
  // The root (domain) item above the selection, or -1.
  int SelectedDomain() const;
  // Its text ("" without a selection).
  std::string SelectedDomainName() const;

  // Hint 104 with the record of a tree item, to the other views.
  std::function<void(uint32_t hint, const MailboxTreeItem* record)> updateViews;

 private:
  CConsoleContext& m_context;

 public:
  CMailboxTreeCtrl tree;

 private:
  void DeleteSelection();
  // Reads the tree again (see OnUpdate); true when it changed.
  bool Refill();
  // After a box's sheet ended with OK: the box's item shows its name, under
  // the domain the box now belongs to.
  void ShowBoxAgain(int item, double boxId);
  // The domain sheet of the named domain; OK replaces the domain's record.
  void OpenDomainProperties(const std::string& name);
  void SortSelectedDomain(unsigned command);
  int m_autoExpanded = -1;
};

// Registers the document's new-box commands (user, alias, forward and the
// other kinds that have a sheet) with the frame; each opens its kind's
// sheet with the domain that `selectedDomain` names preselected.
void RegisterNewBoxCommands(std::function<std::string()> selectedDomain);

}  // namespace console

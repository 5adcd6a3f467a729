// console/pages/shortcut_sheet.h - the mailing-list shortcut's sheet: a box
// (kind 900) whose address subscribes the sender to a mailing list or takes
// the sender off it, with its auto-reply.
// Contract: as box_sheet.h. The shortcut is stored only with one of its two
// modes and a list chosen; a new shortcut the domain does not take is given
// back to the store and nothing is stored.
#pragma once
#include <string>

#include "console/pages/box_sheet.h"
#include "console/store_controls.h"

namespace console {

// Domain, display name, box name, the mode (subscribe or leave) and the
// mailing list the shortcut works on.
class CMLShortcutPage : public CGeneralBoxPage {
 public:
  enum : int { kFieldSubscribe = 10, kFieldLeave, kFieldList };
  CMLShortcutPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  // The shortcut record's two exclusive flags: add the sender to the list,
  // remove the sender from it.
  int32_t m_addTo = 0;
  int32_t m_removeFrom = 0;
  double m_listId = 0;  // 0: no list chosen
  CMailboxCombo m_lists{nullptr, 0};

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ShowMode();
};

class CMLShortcutSheet : public CBoxSheet {
 public:
  CMLShortcutSheet();
  CMLShortcutPage shortcut;
  CAutoRepyPage autoReply;
};

}  // namespace console

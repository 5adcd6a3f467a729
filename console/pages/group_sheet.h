// console/pages/group_sheet.h - the group box's sheet: the general page,
// the members chosen from every box of the store, and the distribution.
// Contract: as box_sheet.h. Members are box ids, kept in the order of the
// member list.
#pragma once
#include <string>
#include <vector>

#include "console/pages/box_sheet.h"

namespace console {

class CGroupPropertyPage : public CGeneralBoxPage {
 public:
  CGroupPropertyPage();
  bool OnApply() override;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override { ExchangeIdentity(dx); }
};

class CGroupMembersPage : public CBoxPage {
 public:
  // Button ids stay clear of OK (1) and Cancel (2).
  enum : int { kFieldMembers = 3, kFieldAdd, kFieldRemove, kFieldAvailable };
  // One row: "box@domain" and the box's id.
  struct Row {
    std::string text;
    double id = 0;
    unsigned kind = 0;
  };
  CGroupMembersPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnButton(int id) override;
  std::vector<Row> m_members;
  std::vector<Row> m_available;

 private:
  // Moves the selected rows of one list to the top of the other, keeping
  // their order.
  void MoveSelected(int fromField, std::vector<Row>& from, std::vector<Row>& to);
  void ShowLists();
};

class CGroupDistributePage : public CBoxPage {
 public:
  enum : int { kFieldTypeOne = 1, kFieldTypeZero, kFieldMessages };
  CGroupDistributePage();
  bool OnInitDialog() override;
  bool OnApply() override;
  int32_t m_typeButton = -1;  // 0: the first button (type 1), 1: the second (type 0)
  int32_t m_messages = 1;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CGroupPropertySheet : public CBoxSheet {
 public:
  CGroupPropertySheet();
  CGroupPropertyPage general;
  CGroupMembersPage members;
  CGroupDistributePage distribute;
};

}  // namespace console

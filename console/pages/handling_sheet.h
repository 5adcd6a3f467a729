// console/pages/handling_sheet.h - the message-handling sheet with the
// list of senders never answered automatically ("MatchList"), and the
// address map page of a Pullwick account ("<user>_<server>.mpl") with its
// entry dialog.
// Contract: user-interface thread only. The no-auto-reply page saves its
// list and reloads the connection module on Apply; the map page saves the
// account's map on Apply (an account without a user id or server has no
// map and saves none).
// Field ids start at 10: 1 and 2 are the OK and Cancel buttons.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/pages/domain_pages.h"
#include "console/pages/spam_sheet.h"
#include "console/property_sheet.h"
#include "core/address_map.h"
#include "processing/no_auto_response_list.h"
#include "protocols/pullwick_accounts.h"

namespace console {

// Box and domain of a sender pattern; every "@" is taken out of both.
class CNoAutoResponseEntryDlg : public CDialogModel {
 public:
  enum : int { kBox = 10, kDomain };
  CNoAutoResponseEntryDlg();
  std::string m_box;
  std::string m_domain;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CNoAutoResponsePage : public CPropertyPageModel {
 public:
  enum : int { kList = 10, kAdd, kRemove };
  CNoAutoResponsePage();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  bool OnApply() override;
  const CNoAutoResponseList& List() const { return m_list; }

 private:
  void ShowRows();
  CNoAutoResponseList m_list;
};

// One map entry: box, domain, target address (the server's checks of
// ::CMapToEntryDlg).
class CMapToEntryDlg : public CDialogModel {
 public:
  enum : int { kBox = 10, kDomain, kTarget };
  CMapToEntryDlg();
  void OnOK() override;
  std::string m_box;
  std::string m_domain;
  std::string m_target;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CMapToPropertyPage : public CPropertyPageModel {
 public:
  enum : int { kUseMap = 10, kList, kAdd, kEdit, kRemove };
  // flag 0: the list's default file name is cleared (both users pass 0).
  explicit CMapToPropertyPage(int flag);
  void SetAccount(CPullwickAccount* account) { m_account = account; }
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  const CAddressMapList& List() const { return m_list; }

 private:
  void SetFileNameFromAccount();
  void ShowRows();
  void EnableList();
  int SelectedRow();
  int m_flag;
  CPullwickAccount* m_account = nullptr;
  CAddressMapList m_list;
  int32_t m_useMap = 0;
};

class CHandlingPropertySheet : public CPropertySheetModel {
 public:
  CHandlingPropertySheet();
  // Built as the sheet's members; only the no-auto-reply page is shown.
  CDomainPropertyPage m_domains;
  CMapToPropertyPage m_mapPage{0};
  CNoAutoResponsePage m_noAutoResponse;
  CSpamCtrlPage m_spamPage;
};

}  // namespace console

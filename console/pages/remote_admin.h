// console/pages/remote_admin.h - remote administration: the server's switch
// page (administration by mail and over HTTP) and the domain sheet's
// password page. (The rule wizard's one-text entry dialog is its
// CRuleTextDlg under template 301, rule_dialogs.h.)
// Contract: user-interface thread only. Field ids start at 10.
#pragma once
#include <cstdint>
#include <string>

#include "console/property_sheet.h"

namespace console {

class CRemoteAdminPage : public CPropertyPageModel {
 public:
  enum : int { kUseEmail = 10, kUseHttp };
  CRemoteAdminPage();
  bool OnApply() override;
  int32_t m_useEmail = 0, m_useHttp = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// A domain's remote-administration password, typed twice (at most 32
// characters); the owner puts the password in and takes it out after OK.
class CRemoteAdminSettingsPage : public CPropertyPageModel {
 public:
  enum : int { kPassword = 10, kConfirm };
  static constexpr int kMaxPassword = 32;
  CRemoteAdminSettingsPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  std::string m_password;
  std::string m_confirm;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

}  // namespace console

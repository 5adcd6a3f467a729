// console/pages/inout_sheet.h - the In/Out sheet: how the server reaches
// the Internet (connection page: permanent line or dial-up entry, SOCKS
// proxy), how it delivers (delivery page: smart host or each domain's mail
// exchangers, threads, returns, POP3 log-in first), the hosts it asks for
// its queued mail (Get hosts), the remote POP3 accounts (Pullwick, with the
// account sheet) and the connection schedule.
// Contract: user-interface thread only. Pages read their settings when
// first shown and write them on Apply; Cancel writes nothing but what a
// page's own dialog writes at once (the SMTP account, "OnlyActive", the
// leave list and address map of an account sheet closed with OK). Pages
// whose values feed the connection module (Get hosts, schedule) reload it
// through the server control after writing. The meaning of every value is
// that of the server's own readers (protocols/, core/, processing/).
// Field ids start at 10: 1 and 2 are the OK and Cancel buttons.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/pages/handling_sheet.h"
#include "console/pages/schedule_page.h"
#include "console/property_sheet.h"
#include "protocols/pullwick_accounts.h"
#include "protocols/pullwick_lists.h"
#include "protocols/refused_hosts.h"

namespace console {

// How the pages see the dial-up layer (the process's CRasApi by default;
// tests give their own). Without a loaded layer the dial-up controls stay
// disabled.
struct DialupAccess {
  std::function<bool()> isLoaded;
  std::function<std::vector<std::string>()> entries;
  std::function<std::string()> defaultEntry;
};
DialupAccess ProcessDialupAccess();

class CConnectionPage : public CPropertyPageModel {
 public:
  enum : int { kPermanent = 10, kDialup, kEntry, kProperties, kOnlyActive, kUseProxy, kProxy, kProxyPort };
  CConnectionPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  DialupAccess m_dialup;
  int32_t m_dialupMode = 0;  // "Dialup": 0 permanent, 1 dial-up
  std::string m_rasEntry;
  int32_t m_useProxy = 0;
  std::string m_proxy;
  int32_t m_proxyPort = 1080;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ApplyEnableRules();
  bool m_rasLoaded = false;
};

class CDeliveryPropertyPage : public CPropertyPageModel {
 public:
  enum : int {
    kSmartChoice = 10, kDirectChoice, kHost, kPort, kAccount, kPopConnect, kChooseAccount, kPullwickLabel,
    kThreads, kThreadsLabel, kReturnSame, kReturnServer, kReturnHost, kReturnPort, kDays, kDaysLabel,
    kMethod0, kMethod1, kMethodLabel
  };
  CDeliveryPropertyPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  int32_t m_method = 2;  // 1 smart host, 2 direct
  std::string m_host;
  int32_t m_port = 25;
  int32_t m_threads = 5;
  int32_t m_returnToSender = 1;
  std::string m_returnHost;
  int32_t m_returnPort = 25;
  int32_t m_days = 5;
  int32_t m_returnMethod = 0;
  int32_t m_popConnect = 0;
  std::string m_pullwick;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ApplyEnableRules();
  void ShowLabels();
};

// One Get host: a page of the first-time wizard, and the dialog the Get
// hosts page runs (with OK and Cancel).
class CSMTPPickup : public CPropertyPageModel {
 public:
  enum : int {
    kInUse = 10, kHost, kPort, kAlias, kTurn, kEtrn, kFinger, kWait, kAtrn, kAtrnAccount, kTimeout, kTimeoutLabel
  };
  // asDialog: with OK and Cancel. The record starts as the smart host.
  explicit CSMTPPickup(bool asDialog = true, unsigned templateId = 187);
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  void OnOK() override;
  bool OnKillActive() override;
  CSMTPGetHost m_record;
  // How a host is resolved (ResolveHostName by default).
  std::function<bool(const std::string&)> m_resolve;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ApplyEnableRules();
  void ChooseRequest(int id);
  int32_t m_request = -1;  // index in the radio group (TURN first)
  bool m_accountChanged = false;
  std::string m_atrnName;
  std::string m_atrnStored;
};

class CSmtpPickupPage : public CPropertyPageModel {
 public:
  enum : int { kList = 10, kAdd, kEdit, kRemove };
  CSmtpPickupPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  // The row text: host, " - ", the request word.
  static std::string RowText(const CSMTPGetHost& host);
  const std::vector<CSMTPGetHost>& Records() const { return m_records; }
  std::function<bool(const std::string&)> m_resolve;  // given to the dialog

 private:
  void ShowRows();
  void EnableByChoice();
  std::vector<CSMTPGetHost> m_records;  // one per row
};

// The pages of one Pullwick account, each over the sheet's record.
class CPullwickAccountPage : public CPropertyPageModel {
 public:
  enum : int { kServer = 10, kUser, kPassword, kPort, kApop, kEnabled };
  explicit CPullwickAccountPage(CPullwickAccount& account);
  bool OnApply() override;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  CPullwickAccount& m_account;
  std::string m_server, m_user, m_password;
  int32_t m_port = 110, m_apop = 0, m_enabled = 1;
  bool m_loaded = false;
};

class CPullwickRoutingPage : public CPropertyPageModel {
 public:
  enum : int { kDeliverTo = 10, kUnknownTo };
  explicit CPullwickRoutingPage(CPullwickAccount& account);
  bool OnApply() override;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  CPullwickAccount& m_account;
  std::string m_deliverTo, m_unknownTo;
  bool m_loaded = false;
};

// One leave-list entry: two texts and the deliver flag.
class CPullwickAccountDlg : public CDialogModel {
 public:
  enum : int { kFirst = 10, kSecond, kDeliver };
  CPullwickAccountDlg();
  std::string m_first;
  std::string m_second;
  int32_t m_deliver = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CPullwickLeaveOnPage : public CPropertyPageModel {
 public:
  enum : int { kDeleteDays = 10, kUseDelete, kLeaveAll, kUseList, kList, kAdd, kEdit, kRemove };
  explicit CPullwickLeaveOnPage(CPullwickAccount& account);
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  const CPullwickLeaveList& List() const { return m_list; }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ShowKeys();
  void EnableBySwitches();
  CPullwickAccount& m_account;
  CPullwickLeaveList m_list;
  std::vector<std::string> m_keys;  // the list box's rows
  int32_t m_deleteDays = 0, m_useDelete = 0, m_leaveAll = 0, m_useList = 0;
};

class CPullwickPropertySheet : public CPropertySheetModel {
 public:
  explicit CPullwickPropertySheet(const CPullwickAccount& account = CPullwickAccount());
  CPullwickAccount m_account;
  CPullwickAccountPage m_accountPage{m_account};
  CPullwickRoutingPage m_routingPage{m_account};
  CPullwickLeaveOnPage m_leavePage{m_account};
  CMapToPropertyPage m_mapPage{0};
};

class CPullwickPage : public CPropertyPageModel {
 public:
  enum : int { kEnabled = 10, kList, kAdd, kEdit, kRemove };
  explicit CPullwickPage(unsigned templateId = 179);
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  const CPullwickAccountList& Accounts() const { return m_list; }

 private:
  void ShowRows();
  void EditAccount(int row);
  CPullwickAccountList m_list;
  std::vector<CPullwickAccount> m_accounts;
};

class CInOutPropertySheet : public CPropertySheetModel {
 public:
  CInOutPropertySheet();
  // The Help of the connection and delivery pages: the sheet's section of
  // the console's README.
  std::string HelpLocation() const override { return ConsoleHelpSection("the-inout-sheet"); }
  CConnectionPage m_connection;
  CDeliveryPropertyPage m_delivery;
  CSmtpPickupPage m_getHosts;
  CPullwickPage m_pullwick;
  CSchedulePage m_schedule;
};

}  // namespace console

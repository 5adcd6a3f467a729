// console/pages/system_pages.h - the server settings sheet's system page
// (running as a service, stopping and warning on low disk space) with the
// installation of the service and its account dialog, the import of the
// system's user accounts as mailboxes, and the backup and import pages.
// Contract: user-interface thread only. The service is the systemd unit the
// server program writes and removes (the program installs the hooks of
// SetServiceInstaller); "General" "AsService" says whether it is installed.
// The backup page saves its schedule "Sys.sch" before the settings that
// refer to it and makes the running server read the schedule again. Field
// ids start at 10.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/property_sheet.h"
#include "console/store_controls.h"
#include "processing/schedule.h"

namespace console {

// How the console installs and removes the server's service (the program
// gives the real ones; tests their own). Each answers false with a reason
// when it failed.
struct ServiceInstaller {
  std::function<bool(const std::string& name, std::string& reason)> install;
  std::function<bool(const std::string& name, std::string& reason)> remove;
  // true when the service of that name is installed.
  std::function<bool(const std::string& name)> exists;
};
void SetServiceInstaller(ServiceInstaller installer);
const ServiceInstaller& TheServiceInstaller();
// The names of the installer's members left unset ("" when all are set).
std::string MissingServiceInstaller(const ServiceInstaller& installer);

// Installs (install set) or removes the service of that name, as far as
// "AsService" says it is needed: an installed service is not made again,
// and a stored "AsService" whose service no longer exists is cleared. A
// failure is said through the dialog when one is given, else logged.
// true when nothing failed.
bool ServiceInstallRemove(CDialogModel* owner, const std::string& name, bool install);

// The service's account: three texts under "General".
class CServiceAccountDlg : public CDialogModel {
 public:
  enum : int { kAccount = 10, kDomain, kPassword };
  CServiceAccountDlg();
  bool OnInitDialog() override;
  void OnOK() override;
  std::string m_account, m_domain, m_password;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CSystemPage : public CPropertyPageModel {
 public:
  enum : int { kAsService = 10, kShowNormal, kShowMinimised, kAccount, kShutDown, kShutAmt, kWarn, kWarnAmt };
  CSystemPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  int32_t m_asService = 0, m_showWindow = 6, m_shutDown = 1, m_shutAmt = 100, m_warn = 0, m_warnAmt = 1000;
  // The service name the page installs.
  std::string m_serviceName = "zQZCorvane";

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ApplyEnableRules();
};

// One account of the system's user database.
struct SystemAccount {
  std::string name;
  std::string fullName;
};
// The people's accounts of this machine (the user database's entries with
// a user id of 1000 or more, "nobody" left out), in the database's order.
std::vector<SystemAccount> ListSystemAccounts();

class CImportNTUsersDlg : public CDialogModel {
 public:
  enum : int {
    kNone = 10, kName, kCommon, kSystem, kCommonText, kDomain, kAvailable, kAdd, kRemove, kChosen
  };
  CImportNTUsersDlg();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  void OnOK() override;
  // The accounts offered (ListSystemAccounts by default).
  std::function<std::vector<SystemAccount>()> m_accounts;
  // The boxes made, by id (hint 301 is posted for each).
  std::vector<double> m_made;
  const std::vector<SystemAccount>& Available() const { return m_available; }
  const std::vector<SystemAccount>& Chosen() const { return m_chosen; }
  int32_t m_passType = 1;
  std::string m_commonPassword;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ShowLists();
  void EnableCommonPassword();
  void Move(std::vector<SystemAccount>& from, std::vector<SystemAccount>& to, int fromField);
  std::vector<SystemAccount> m_available, m_chosen;
  CDomainCombo m_domains{nullptr};
};

class CSystemBackupPage : public CPropertyPageModel {
 public:
  enum : int {
    kEnabled = 10, kCopy, kHold, kFolder, kBrowse, kWait, kRegistry, kVersions, kStoreFolder, kSchedule, kScheduleText
  };
  CSystemBackupPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  // true when the folder is the store folder or lies inside it (letter
  // case aside, ".." and links resolved as far as the folders exist).
  static bool IsInsideFolder(const std::string& folder, const std::string& outer);
  int32_t m_enabled = 0, m_type = 0, m_wait = 0, m_registry = 0, m_versions = 1;
  std::string m_folder;
  const CSchedule& Schedule() const { return m_schedule; }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ApplyEnableRules();
  void ShowSchedule();
  CSchedule m_schedule;
};

class CSystemImportPage : public CPropertyPageModel {
 public:
  enum : int { kEnabled = 10, kFolder, kBrowse };
  CSystemImportPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  int32_t m_enabled = 0;
  std::string m_folder;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

}  // namespace console

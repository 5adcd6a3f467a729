// console/pages/server_sheet.h - the server settings sheet and its general
// pages: SMTP service options, logging, engine thread priorities, store
// compression at start-up, the administrator password; and
// the shutdown notice.
// Contract: user-interface thread only. A page reads its settings when it
// is first shown and writes them on Apply; a value the settings file does
// not take is said and keeps the page open. What the running server must
// take at once it is told through the server control: the log reloads its
// settings, the priorities and disk limits come with the connection
// module's reload. Field ids start at 10: 1 and 2 are OK and Cancel.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "console/pages/domain_pages.h"
#include "console/pages/relay_pages.h"
#include "console/pages/remote_admin.h"
#include "console/pages/service_pages.h"
#include "console/pages/system_pages.h"
#include "console/property_sheet.h"

namespace console {

class CGlobalServiceOptionsPage : public CPropertyPageModel {
 public:
  enum : int { kForceDate = 10, kForceFrom, kRelayTime, kRelayTimeLabel, kNoSoftId };
  CGlobalServiceOptionsPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  int32_t m_forceDate = 0, m_forceFrom = 0, m_relayTime = 360, m_noSoftId = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CSeverLogPage : public CPropertyPageModel {
 public:
  enum : int {
    kLogToFile = 10, kFolder, kBrowse, kType1, kType2, kType3, kLevel1, kLevel2, kLevel3, kLevel4, kLines,
    kFilesTitle, kLevelTitle
  };
  CSeverLogPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  int32_t m_logToFile = 0, m_fileType = 1, m_eventLevel = 2, m_lines = 250;
  std::string m_folder;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ShowRadios();
  void EnableFileFields();
};

// The five priorities of the combos, highest first.
inline constexpr int32_t kThreadPriorities[5] = {2, 1, 0, -1, -2};

class CThreadPriorityPage : public CPropertyPageModel {
 public:
  enum : int { kExternal = 10, kInternal };
  CThreadPriorityPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  // The selected table entries (-1: none).
  int32_t m_external = -1, m_internal = -1;
};

class CCompressionPropertyPage : public CPropertyPageModel {
 public:
  enum : int { kOnStartup = 10, kLight, kHeavy };
  CCompressionPropertyPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  int32_t m_onStartup = 1, m_heavy = 1;
};

class CAdminPage : public CPropertyPageModel {
 public:
  enum : int { kState = 10, kSetPassword };
  CAdminPage();
  bool OnSetActive() override;
  void OnButton(int id) override;
  bool OnApply() override;
  bool m_exists = false;
  bool m_changed = false;
  std::string m_password;

 private:
  void AskPassword();
  void ShowState();
};

// The modeless notice shown while the server stops.
class CShutdownDlg : public CDialogModel {
 public:
  enum : int { kText = 10 };
  CShutdownDlg();
};

// The thirteen pages, in the order the administrator sees them.
class CServerPropertySheet : public CPropertySheetModel {
 public:
  CServerPropertySheet();
  CDomainPropertyPage m_domains;
  CDnsCachePage m_dnsCache;
  CSystemServicesPage m_services;
  CGlobalServiceOptionsPage m_serviceOptions;
  CSMTPTransportOptionsPage m_transportOptions;
  CRemoteAdminPage m_remoteAdmin;
  CSeverLogPage m_log;
  CSystemPage m_system;
  CThreadPriorityPage m_priorities;
  CCompressionPropertyPage m_compression;
  CSystemBackupPage m_backup;
  CSystemImportPage m_import;
  CAdminPage m_admin;
};

}  // namespace console

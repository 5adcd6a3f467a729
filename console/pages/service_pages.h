// console/pages/service_pages.h - the services the server listens on: the
// list page of the server settings sheet (add, edit, delete) and the
// service's own sheet (protocol, port, address, timeout and IP list; the
// service's primary domain; the protocol's pages of the mail transport).
// Contract: user-interface thread only. The list page keeps its records
// and the services' side files (named by the service's id: ".ip", ".svr",
// ".ipl", ".pwd", ".txt"; written, moved to a new id after a port or
// address change, or removed by the service sheets it runs) until Apply or
// OK, which write the files, then the records, then remove the files of
// ids no longer used, and make the running server open and close its
// listeners to match; Cancel leaves the settings and the store folder as
// they were. Field ids start at 10.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/pages/relay_pages.h"
#include "console/property_sheet.h"
#include "console/store_controls.h"
#include "core/service_config.h"

namespace console {

// A plug-in service a service may be: its name and default port.
struct PluginServiceKind {
  std::string name;
  uint32_t defaultPort = 0;
};
// The loaded plug-ins that give a service of type 5.
std::vector<PluginServiceKind> LoadedPluginServices();

// The suffixes of a service's side files.
inline constexpr const char* kServiceSideFiles[] = {".ip", ".svr", ".ipl", ".pwd", ".txt"};

class CSystemServicePropertySheet;

class CServicePage : public CPropertyPageModel {
 public:
  enum : int {
    kType = 10, kDescription, kPort, kEnabled, kTimeout, kTimeoutLabel, kAddress, kUseIpList, kRanges, kAddRange,
    kDeleteRanges
  };
  CServicePage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  // The host's addresses (the system's by default).
  std::function<std::vector<std::string>()> m_localAddresses;
  std::function<std::vector<PluginServiceKind>()> m_plugins;
  const std::vector<std::pair<std::string, std::string>>& Ranges() const { return m_ranges; }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  CSystemServicePropertySheet* ServiceSheet();
  void ChooseType(uint32_t type, bool fillPort);
  void ShowRanges();
  std::vector<std::pair<std::string, std::string>> m_ranges;
  std::vector<uint32_t> m_typeOfItem;  // the type combo's entries
  int32_t m_port = 110, m_enabled = 1, m_timeout = 360, m_useIpList = 0;
  uint32_t m_type = kServicePop3;
};

class CServicePrimaryDPage : public CServiceRecordPage {
 public:
  enum : int { kDomain = 10, kOnlyPrimary };
  CServicePrimaryDPage();
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  CDomainCombo m_domains{nullptr};
};

// A service's sheet over a working copy of its record. A new service is
// made in two runs: the service page alone in wizard mode (moving on with
// Finish checks the record's id and takes it, nothing is written), then
// the whole sheet for the chosen type, as for an edit.
class CSystemServicePropertySheet : public CPropertySheetModel {
 public:
  // Why the record cannot stand beside the other services (the one being
  // edited left aside): the refusal's text, "" when it can.
  using ServiceClash = std::function<std::string(const CServiceConfig& record)>;
  CSystemServicePropertySheet(const CServiceConfig& record, bool isNew, ServiceClash clash);
  // Adds the pages of the record's type after the service page; once.
  void SetPagesForType();
  // The stage the pages write the side files to (none: the store folder).
  void SetSideFiles(CServiceSideFiles* files);
  CServiceSideFiles* m_sideFiles = nullptr;
  CServiceConfig m_record;
  bool m_isNew;
  // The id the service had when the sheet opened (its side files' names).
  std::string m_originalId;
  ServiceClash m_clash;
  CServicePage m_servicePage;
  CServicePrimaryDPage m_primaryPage;
  CSMTPOptionsPage m_smtpOptions;
  CSpamRelayingPage m_relaying;
  CSpamRelaying2Page m_relaying2;
  CSpamRelaying3Page m_relaying3;
  CPOP3OptionsPage m_pop3Options;
  CMapsRBLPage m_blockLists;

 private:
  std::vector<CServiceRecordPage*> RecordPages();
  bool m_pagesSet = false;
};

class CSystemServicesPage : public CPropertyPageModel {
 public:
  enum : int { kList = 10, kAdd, kDelete, kEdit };
  CSystemServicesPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  // The row's text: type, address, port.
  static std::vector<std::string> RowText(const CServiceConfig& record);
  // true when a listed service has the record's id (except the one at
  // `except`).
  bool ServiceExists(const CServiceConfig& record, int except = -1) const;
  // Why the record cannot be listed beside the others (except the one at
  // `except`): another service of its id, or, the record enabled, another
  // enabled service on its port of an address both listen on (every
  // address meets every other); "" when it can.
  std::string ServiceClash(const CServiceConfig& record, int except = -1) const;
  const CServiceConfigList& Records() const { return m_records; }
  // Runs a service sheet (tests replace it): its result.
  std::function<int(CSystemServicePropertySheet&)> m_runSheet;
  // Given to each service sheet's service page.
  std::function<std::vector<std::string>()> m_localAddresses;
  std::function<std::vector<PluginServiceKind>()> m_plugins;

 private:
  void ShowRows(int select = -1);
  void EnableDelete();
  void Add();
  void Edit();
  void Delete();
  void NoteChange();
  void Prepare(CSystemServicePropertySheet& sheet);
  CServiceSideFiles* SideFiles();
  CServiceConfigList m_records;
  std::vector<int> m_rowRecord;  // the record index of each row
  bool m_changed = false;
  std::unique_ptr<CServiceSideFiles> m_sideFiles;  // made at the first sheet run
};

}  // namespace console

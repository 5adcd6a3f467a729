// console/pages/domain_pages.h - the store's domains and the DNS caches: the
// domain list page (new, delete, edit, the primary domain), the domain
// sheet (the name with the rule for mail to boxes the domain does not
// hold, and the domain's remote-administration password) and the DNS cache
// page (lives and sizes of the address and MX caches, emptying them, the
// ordered list of DNS servers).
// Contract: user-interface thread only. The domain list works on the store
// at once (a domain made, deleted, edited or made primary is written when
// the administrator does it; Cancel does not take it back). The DNS cache
// page writes at Apply; its empty buttons act on the running server at
// once. Field ids start at 10.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/pages/remote_admin.h"
#include "console/property_sheet.h"
#include "console/store_controls.h"

class CMessageDomain;
class CMessageStore;

namespace console {

// The domain sheet's first page: the name and the undeliverable rule
// (0, 1, 2 without a target; 3 a box, 4 a domain) with its target.
class CTargetSelectPage : public CPropertyPageModel {
 public:
  enum : int { kName = 10, kRule0, kRule1, kRule2, kRule3, kRule4, kTree, kDomains };
  CTargetSelectPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  bool OnApply() override;
  int32_t m_rule = 0;
  double m_targetId = 0;
  bool m_captionFlag = false;
  std::string m_name;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  CMailboxTreeCtrl m_tree{nullptr};
  std::vector<int> m_handles;  // tree handle of each node
  CDomainCombo m_domains{nullptr};
};

class CDomainPropertySheet : public CPropertySheetModel {
 public:
  CDomainPropertySheet();
  // Fills the sheet from the domain: its name, undeliverable rule, the
  // rule's target and its password.
  void LoadFrom(CMessageDomain& domain);
  // Writes those four values into the domain; false when the store's
  // domain refused the password.
  bool SaveTo(CMessageDomain& domain) const;
  // The sheet of a new domain: OK adds the domain to the context's store
  // (Apply is hidden). A domain the store refuses is said, and the sheet
  // stays open on the name with everything typed in it.
  void AddDomainOnOk();
  bool OnPagesApplied() override;
  CTargetSelectPage m_target;
  CRemoteAdminSettingsPage m_password;

 private:
  bool m_addOnOk = false;
};

class CDomainPropertyPage : public CPropertyPageModel {
 public:
  enum : int { kList = 10, kPrimary, kNew, kDelete, kMakePrimary, kEdit, kEditPrimary };
  CDomainPropertyPage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnKillActive() override;
  bool OnApply() override;
  const std::vector<std::string>& Names() const { return m_names; }
  const std::string& Primary() const { return m_primary; }
  // Runs the domain sheet (tests replace it): its result.
  std::function<int(CDomainPropertySheet&)> m_runSheet;
  // Deletes a domain from the store: the store's result (tests replace it).
  std::function<int(CMessageStore& store, CMessageDomain& domain)> m_deleteDomain;

 private:
  void ShowList(int select = -1);
  void NewDomain();
  void DeleteDomain();
  void MakePrimary();
  void EditDomain(const std::string& name, int row);
  int Selected() const;
  std::vector<std::string> m_names;  // the list's rows
  std::string m_primary;
};

class CDnsCachePage : public CPropertyPageModel {
 public:
  enum : int {
    kDnsLife = 10, kDnsLifeLabel, kDnsSize, kMxLife, kMxLifeLabel, kMxSize, kServers, kAdd, kDelete, kUp, kDown,
    kEmptyDns, kEmptyMx
  };
  static constexpr int kMaxServers = 99;  // the resolver reads "DNS1" to "DNS99"
  CDnsCachePage();
  bool OnInitDialog() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  bool OnApply() override;
  int32_t m_dnsLife = 432000, m_dnsSize = 500, m_mxLife = 432000, m_mxSize = 500;
  const std::vector<std::string>& Servers() const { return m_servers; }

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void ShowServers(int select);
  void ShowDays(int labelId, int32_t seconds);
  std::vector<std::string> m_servers;
  // The lives as their day fields showed them when the page opened: a life
  // that is no whole number of days stays as stored until its field moves.
};

}  // namespace console

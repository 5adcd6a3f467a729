// console/pages/user_sheets.h - the sheets of user, alias and forwarding
// boxes: the user box's name, password, forwarding and quotas, the alias's
// destination box and the forwarding box's addresses.
// Contract: as box_sheet.h.
#pragma once
#include <string>
#include <vector>

#include "console/pages/box_sheet.h"
#include "console/store_controls.h"

namespace console {

class CUserMBPage : public CGeneralBoxPage {
 public:
  enum : int { kFieldDeleteOnForward = 10, kFieldForward, kFieldForwardAddresses, kFieldConfirm, kFieldPassword };
  CUserMBPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  // false locks the box's name and domain (the postmaster box).
  void SetIdentityEditable(bool editable) { m_domainEditable = m_nameEditable = editable; }
  int32_t m_deleteOnForward = 0;
  int32_t m_forward = 0;
  std::string m_forwardAddresses;
  std::string m_confirm;
  std::string m_password;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// Quotas: the disk quota is shown in megabytes with decimals and stored in
// kilobytes.
class CUserMBOptionsPage : public CBoxPage {
 public:
  enum : int { kFieldDiskQuota = 1, kFieldUseQuota, kFieldMessageQuota, kFieldSizeQuota };
  CUserMBOptionsPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  // The three quotas are enabled while "Use the quotas" is checked.
  void OnFieldChanged(int id) override;
  std::string m_diskQuota;  // megabytes as text
  int32_t m_useQuota = 0;
  int32_t m_messageQuota = 0;
  int32_t m_sizeQuota = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void EnableQuotas();
};

// Megabytes as the quota field shows kilobytes ("2" for 2048, "1.5" for
// 1536), and back (truncated to whole kilobytes); false for a text that is
// not a number of at least 0.
std::string KilobytesAsMegabytes(int kilobytes);
bool MegabytesToKilobytes(const std::string& text, int& kilobytes);

class CUserMBPropertySheet : public CBoxSheet {
 public:
  CUserMBPropertySheet();
  // The identity-editable flag of the general page.
  void SetFlag(bool editable) { general.SetIdentityEditable(editable); }
  CUserMBPage general;
  CUserMBOptionsPage options;
  CAutoRepyPage autoReply;
};

class CAliasPropertyPage : public CGeneralBoxPage {
 public:
  enum : int { kFieldDestination = 10 };
  CAliasPropertyPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  void SetDomainEditable(bool editable) { m_domainEditable = editable; }
  void SetNameEditable(bool editable) { m_nameEditable = editable; }
  CMailboxTreeCtrl m_tree{nullptr};
  std::vector<int> m_handles;  // the tree handle behind each node

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CAliasPropertySheet : public CBoxSheet {
 public:
  CAliasPropertySheet();
  // The domain-editable flag (as the user sheet's flag) and the
  // name-editable flag.
  void SetFlag(bool editable) { general.SetDomainEditable(editable); }
  void SetNameFlag(bool editable) { general.SetNameEditable(editable); }
  CAliasPropertyPage general;
  CAutoRepyPage autoReply;
};

class CFwdMailboxPage : public CGeneralBoxPage {
 public:
  enum : int { kFieldAddresses = 10, kFieldResend };
  CFwdMailboxPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  std::string m_addresses;
  int32_t m_resend = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CFwdPropertySheet : public CBoxSheet {
 public:
  CFwdPropertySheet();
  CFwdMailboxPage general;
  CAutoRepyPage autoReply;
};

}  // namespace console

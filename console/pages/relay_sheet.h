// console/pages/relay_sheet.h - the relay box's sheet: the general page
// with the password, the peers (address ranges) or SMTP servers the mail
// goes to, and the triggers of its delivery.
// Contract: as box_sheet.h. Ranges and servers are kept by the store's
// relay box in its side files, written when the box is written.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "console/pages/box_sheet.h"

namespace console {

class CRelayMBPropertyPage : public CGeneralBoxPage {
 public:
  enum : int { kFieldConfirm = 10, kFieldPassword };
  CRelayMBPropertyPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  std::string m_confirm;
  std::string m_password;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CRelayWherePropertyPage : public CBoxPage {
 public:
  enum : int {
    kFieldServerMode = 3,
    kFieldPeerMode,
    kFieldUseList,
    kFieldRanges,
    kFieldServers,
    kFieldAdd,
    kFieldEdit,
    kFieldRemove,
    kFieldUp,
    kFieldDown,
  };
  CRelayWherePropertyPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  bool IsPeerMode() { return State(kFieldPeerMode).check != 0; }
  int32_t m_useList = 0;
  std::vector<std::pair<std::string, std::string>> m_ranges;
  // Rows: host, port, user, password.
  std::vector<std::vector<std::string>> m_servers;

 private:
  void EnableByMode();
  void ShowServers(int selected);
};

class CRelayWhenPropertyPage : public CBoxPage {
 public:
  enum : int {
    kFieldAtrn = 3,
    kFieldEtrn,
    kFieldEveryMinute,
    kFieldEveryMinuteValue,
    kFieldOldest,
    kFieldOldestValue,
    kFieldOutbound,
    kFieldOutboundValue,
    kFieldPriority,
    kFieldPriorityList,
    kFieldConnect,
  };
  CRelayWhenPropertyPage();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  int32_t m_atrn = 0, m_etrn = 0;
  int32_t m_everyMinute = 0, m_everyMinuteValue = 0;
  int32_t m_oldest = 0, m_oldestValue = 0;
  int32_t m_outbound = 0, m_outboundValue = 0;
  int32_t m_priority = 0, m_priorityIndex = 0;
  int32_t m_connect = 1;  // the inverse of "force connection"

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  bool InPeerMode();
  void EnableTriggers();
};

class CRelayPropertySheet : public CBoxSheet {
 public:
  CRelayPropertySheet();
  CRelayMBPropertyPage general;
  CRelayWherePropertyPage where;
  CRelayWhenPropertyPage when;
};

// The leading decimal number of a port text ("25abc" is 25, "" is 0).
int LeadingNumber(const std::string& text);

}  // namespace console

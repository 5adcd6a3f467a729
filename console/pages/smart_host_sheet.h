// console/pages/smart_host_sheet.h - the smart-host sheet of a domain's
// system relay box (kind 48): the one SMTP server, with its account, that
// the domain's relayed mail is handed to.
// Contract: user-interface thread only. The sheet owns the box it edits
// (CBoxSheet); Apply writes the box back, and a refused write keeps the
// sheet open with message 915.
#pragma once
#include <cstdint>
#include <string>

#include "console/pages/box_sheet.h"

namespace console {

class CSmartHostPage : public CBoxPage {
 public:
  enum : int { kAccount = 10, kPassword, kPort, kHost };
  CSmartHostPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  std::string m_account;
  std::string m_password;
  int32_t m_port = 25;
  std::string m_host;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CSmartHostPropertySheet : public CBoxSheet {
 public:
  CSmartHostPropertySheet();
  CSmartHostPage m_page;
};

}  // namespace console

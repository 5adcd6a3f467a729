// console/pages/transport_dialog.h - CTransportInfoDlg: one SMTP server of
// a delivery list (user, password, host, port) as the relay box and the
// delivery pages keep them.
// Contract: user-interface thread only. The caller fills the members
// before running the dialog and reads them after kIdOk. OK refuses an
// empty host, a port that is no number from 1 to 65535, and a text longer
// than the store keeps (host 127, user 63, password 31 characters):
// nothing is cut.
#pragma once
#include <string>

#include "console/dialog_model.h"

namespace console {

class CTransportInfoDlg : public CDialogModel {
 public:
  enum : int { kFieldUser = 3, kFieldPassword, kFieldHost, kFieldPort };
  CTransportInfoDlg();
  void OnOK() override;
  std::string m_user;
  std::string m_password;
  std::string m_host;
  std::string m_port = "25";

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

}  // namespace console

// console/pages/transport_dialog.cpp - the SMTP server dialog.
#include "console/pages/transport_dialog.h"

#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/transport_resources.h"
#include "store/box_kinds.h"

namespace console {

CTransportInfoDlg::CTransportInfoDlg() : CDialogModel(kDlgTransportInfo, kCapTransportInfo) {
  AddEdit(kFieldHost, kStrHostColumn, int(CRelayMessageBox::ServerRecord::kHostSize - 1));
  AddEdit(kFieldPort, kStrPortColumn, 5);
  AddEdit(kFieldUser, kStrUserServerColumn, int(CRelayMessageBox::ServerRecord::kUserSize - 1));
  AddEdit(kFieldPassword, kStrPasswordColumn, int(CRelayMessageBox::ServerRecord::kPasswordSize - 1),
          FieldKind::kPassword);
  AddOkCancel(*this);
}

void CTransportInfoDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldUser, m_user);
  DDV_MaxChars(dx, m_user, int(CRelayMessageBox::ServerRecord::kUserSize - 1));
  DDX_Text(dx, kFieldPassword, m_password);
  DDV_MaxChars(dx, m_password, int(CRelayMessageBox::ServerRecord::kPasswordSize - 1));
  DDX_Text(dx, kFieldHost, m_host);
  DDV_MaxChars(dx, m_host, int(CRelayMessageBox::ServerRecord::kHostSize - 1));
  DDV_IPAddressOrHost(dx, m_host, 1, kStrNoServerHost);
  // The port as a number the server can reach (the relay's record keeps
  // it as a number: a text past 65535 would be cut to another port).
  if (!dx.IsSaveAndValidate()) {
    DDX_Text(dx, kFieldPort, m_port);
    return;
  }
  int32_t port = 0;
  DDX_Text(dx, kFieldPort, port);
  DDV_MinMaxInt(dx, port, 1, 65535);
  if (!dx.HasFailed()) m_port = std::to_string(port);
}

void CTransportInfoDlg::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(kIdOk);
}

}  // namespace console

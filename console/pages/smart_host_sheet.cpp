// console/pages/smart_host_sheet.cpp - the smart-host sheet.
#include "console/pages/smart_host_sheet.h"

#include "console/console_resources.h"
#include "console/pages/transport_resources.h"
#include "core/common/field_checks.h"
#include "store/box_kinds.h"
#include "store/box_types.h"

namespace console {

namespace {

using Record = CRelayMessageBox::ServerRecord;

CRelayMessageBox* RelayBox(CMessageBox* box) { return dynamic_cast<CRelayMessageBox*>(box); }

}  // namespace

CSmartHostPage::CSmartHostPage() : CBoxPage(kDlgSmartHost, kStrSmartHostSheet) {
  AddEdit(kHost, kStrHost, int(Record::kHostSize - 1));
  AddEdit(kPort, kStrPort, 5, FieldKind::kNumber);
  AddEdit(kAccount, kStrAccount, int(Record::kUserSize - 1));
  AddEdit(kPassword, kStrPassword, int(Record::kPasswordSize - 1), FieldKind::kPassword);
}

bool CSmartHostPage::OnInitDialog() {
  if (CRelayMessageBox* relay = RelayBox(Box())) {
    int option = 0;
    if (relay->GetSMTPServer(0, m_host, m_account, m_password, &option) != 0) m_port = option;
  }
  return CBoxPage::OnInitDialog();
}

void CSmartHostPage::DoDataExchange(CConsoleExchange& dx) {
  // Texts longer than the box keeps are refused, never cut.
  DDX_Text(dx, kAccount, m_account);
  DDV_MaxChars(dx, m_account, int(Record::kUserSize - 1));
  DDX_Text(dx, kPassword, m_password);
  DDV_MaxChars(dx, m_password, int(Record::kPasswordSize - 1));
  DDX_Text(dx, kPort, m_port);
  DDV_MinMaxInt(dx, m_port, 0, 65535);
  DDX_Text(dx, kHost, m_host);
  DDV_MaxChars(dx, m_host, int(Record::kHostSize - 1));
}

bool CSmartHostPage::OnApply() {
  CRelayMessageBox* relay = RelayBox(Box());
  if (relay == nullptr) return CBoxPage::OnApply();
  relay->SetOutboundStatus(1);
  relay->SetOutboundValue(1);
  relay->SetForceConnectionStatus(0);
  relay->ClearSMTPServerList();
  if (relay->AddSMTPServer(0, m_host, m_account, m_password, m_port) == 0) {
    Warn(kStrReplaceBoxFailed);
    return false;
  }
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

CSmartHostPropertySheet::CSmartHostPropertySheet() : CBoxSheet(kStrSmartHostSheet, kBoxTypeSmartHost) {
  AddPage(m_page);
}

}  // namespace console

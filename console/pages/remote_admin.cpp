// console/pages/remote_admin.cpp - remote administration pages.
#include "console/pages/remote_admin.h"

#include "console/console_resources.h"
#include "console/pages/server_page_util.h"
#include "console/pages/server_resources.h"
#include "console/pages/small_dialogs.h"

namespace console {

// ------------------------------------------------ remote administration

CRemoteAdminPage::CRemoteAdminPage() : CPropertyPageModel(kDlgRemoteAdmin, kStrRemoteAdminPage) {
  AddCheck(kUseEmail, kStrUseEmailAdmin);
  AddCheck(kUseHttp, kStrUseHttpAdmin);
  // Each check's member is bound to its own key in the RemoteAdmin section; the exchange below
  // moves the same two members to and from the fields, and OnApply hands the page to
  // SavePageSettings.
  BindSetting("RemoteAdmin", "UseEmail", m_useEmail);
  BindSetting("RemoteAdmin", "UseHTTP", m_useHttp);
}

void CRemoteAdminPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kUseEmail, m_useEmail);
  DDX_Check(dx, kUseHttp, m_useHttp);
}

bool CRemoteAdminPage::OnApply() {
  // A failed save returns before the modified mark is cleared, so the changes still count as
  // pending.
  if (!SavePageSettings(*this)) return false;
  SetModified(false);
  return true;
}

CRemoteAdminSettingsPage::CRemoteAdminSettingsPage()
    : CPropertyPageModel(kDlgRemoteAdminSettings, kStrDomainAdminPage) {
  AddEdit(kPassword, kStrDomainPassword, kMaxPassword, FieldKind::kPassword);
  AddEdit(kConfirm, kStrDomainPasswordConfirm, kMaxPassword, FieldKind::kPassword);
}

bool CRemoteAdminSettingsPage::OnInitDialog() {
  // The confirmation is filled from the password before the base class starts the dialog, so both
  // fields begin equal and a page nobody edits passes the comparison in DoDataExchange.
  m_confirm = m_password;
  return CPropertyPageModel::OnInitDialog();
}

void CRemoteAdminSettingsPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kPassword, m_password);
  DDV_MaxChars(dx, m_password, kMaxPassword);
  DDX_Text(dx, kConfirm, m_confirm);
  DDV_MaxChars(dx, m_confirm, kMaxPassword);
  dx.PrepareField(kConfirm);
  DDV_SameText(dx, m_password, m_confirm, 1, kStrPasswordsDiffer);
}

bool CRemoteAdminSettingsPage::OnApply() {
  // Writes no setting; the typed password just stays in m_password.
  SetModified(false);
  return true;
}

}  // namespace console

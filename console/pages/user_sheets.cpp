// console/pages/user_sheets.cpp - user, alias and forwarding box sheets.
#include "console/pages/user_sheets.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "core/common/text_conversions.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"

namespace console {

namespace {

// Forwarding addresses are refused (the page's message, the keys in the
// field) unless they read as one or more e-mail addresses: the router would
// forward nothing and name the list as not valid at every pass.
bool ForwardAddressesRead(CBoxPage& page, const std::string& addresses, int field) {
  // The text is refused when AddMultiple returns 0. The parsed list is used only for this test:
  // the pages store the text as it was typed.
  CAddressArray parsed;
  if (parsed.AddMultiple(addresses) != 0) return true;
  page.MessageBoxId(kStrForwardAddressesInvalid, kIconExclamation);
  page.SetFocusField(field);
  return false;
}

}  // namespace

// ------------------------------------------------------------- user page

CUserMBPage::CUserMBPage() : CGeneralBoxPage(kDlgUserBox, kStrPageGeneral) {
  SetHasHelp();
  AddCheck(kFieldForward, kStrLabelForward);
  AddCheck(kFieldDeleteOnForward, kStrLabelDeleteOnForward);
  AddEdit(kFieldForwardAddresses, kStrLabelForwardAddresses, 255);
  AddEdit(kFieldPassword, kStrLabelPassword, 0, FieldKind::kPassword);
  AddEdit(kFieldConfirm, kStrLabelConfirm, 0, FieldKind::kPassword);
}

// The settings are copied from the box into the members before the base call, and the enabling
// comes after it. Without a box the members keep their defaults: both switches off and all texts
// empty.
bool CUserMBPage::OnInitDialog() {
  // A postmaster box forwards from the same settings as a user box.
  if (CMessageBox* box = Box()) {
    m_deleteOnForward = GetBoxDeleteOnForwardStatus(*box);
    m_forward = GetBoxForwardStatus(*box);
    m_forwardAddresses = GetBoxForwardAddresses(*box);
  }
  // Both fields start with the stored password, so a page on which nobody touches the password
  // passes the comparison in DoDataExchange.
  if (Box() != nullptr) m_password = m_confirm = Box()->GetPassword();
  CGeneralBoxPage::OnInitDialog();
  EnableFields({kFieldDeleteOnForward, kFieldForwardAddresses}, m_forward != 0);
  return true;
}

void CUserMBPage::OnFieldChanged(int id) {
  // The live check mark is read here, not m_forward, because the member changes only when the
  // dialog's data is exchanged.
  if (id == kFieldForward) EnableFields({kFieldDeleteOnForward, kFieldForwardAddresses}, State(kFieldForward).check != 0);
  CGeneralBoxPage::OnFieldChanged(id);
}

void CUserMBPage::DoDataExchange(CConsoleExchange& dx) {
  ExchangeIdentity(dx);
  DDX_Check(dx, kFieldDeleteOnForward, m_deleteOnForward);
  DDX_Check(dx, kFieldForward, m_forward);
  DDX_Text(dx, kFieldForwardAddresses, m_forwardAddresses);
  DDV_MaxChars(dx, m_forwardAddresses, 255);
  DDX_Text(dx, kFieldConfirm, m_confirm);
  DDX_Text(dx, kFieldPassword, m_password);
  // DDV_SameText gets two texts and no field id, so the password field is named just before it as
  // the one the comparison is about.
  dx.PrepareField(kFieldPassword);
  DDV_SameText(dx, m_password, m_confirm, 1, kStrPasswordsDiffer);
}

// The addresses are tested only while forwarding is switched on. With the switch off, whatever the
// field holds is stored untested.
bool CUserMBPage::OnApply() {
  // Checked as the forwarding box's addresses are, when the page is written.
  if (m_forward != 0 && !ForwardAddressesRead(*this, m_forwardAddresses, kFieldForwardAddresses)) return false;
  const bool done = ApplyBox(false, [this](CMessageBox& box, bool) {
    // The password goes first because it can be refused. The callback then ends before the
    // forwarding setters, and the box keeps its old forwarding settings.
    if (!SetBoxPasswordOrWarn(*this, box, m_password)) {
      SetFocusField(kFieldPassword);
      return false;
    }
    SetBoxDeleteOnForwardStatus(box, m_deleteOnForward);
    SetBoxForwardStatus(box, m_forward);
    SetBoxForwardAddresses(box, m_forwardAddresses);
    return true;
  });
  return done && CGeneralBoxPage::OnApply();
}

// ---------------------------------------------------------------- quotas

std::string KilobytesAsMegabytes(int kilobytes) {
  // The value goes by way of bytes: 256 kilobytes are 262144 bytes, and 262144 / 1048576 gives
  // 0.25. The product is made in double because in int it would overflow from 2097152 kilobytes
  // on.
  return DecimalText(static_cast<double>(kilobytes) * 1024.0 / 1048576.0);
}

// Blanks around the number are trimmed before it is parsed. When the result is false, `kilobytes`
// keeps the value the caller gave it.
bool MegabytesToKilobytes(const std::string& given, int& kilobytes) {
  std::string text = given;
  TrimText(text);
  // An empty field counts as a quota of 0, not as an error. strtod would read nothing from it, and
  // the test below would refuse it.
  if (text.empty()) {
    kilobytes = 0;
    return true;
  }
  char* end = nullptr;
  const double megabytes = std::strtod(text.c_str(), &end);
  // This refuses a text without a leading number, one with something after the number ("5 MB"),
  // the "inf" and "nan" that strtod accepts, and negative values.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(megabytes) || megabytes < 0) return false;
  const double value = megabytes * 1048576.0 * (1.0 / 1024.0);
  // The limit is tested before the cast, because converting a double that int cannot hold is
  // undefined. 2097151 megabytes give 2147482624 and pass, while 2097152 give 2147483648 and are
  // refused.
  if (value > 2147483647.0) return false;
  // The cast drops the fraction: "0.001" gives 1.024 and is stored as 1 kilobyte.
  kilobytes = static_cast<int>(value);
  return true;
}

CUserMBOptionsPage::CUserMBOptionsPage() : CBoxPage(kDlgUserOptions, kStrPageQuotas) {
  AddEdit(kFieldDiskQuota, kStrLabelDiskQuota, 12, FieldKind::kDecimal);
  AddCheck(kFieldUseQuota, kStrLabelUseQuota);
  AddEdit(kFieldMessageQuota, kStrLabelMessageQuota, 10, FieldKind::kNumber);
  AddEdit(kFieldSizeQuota, kStrLabelSizeQuota, 10, FieldKind::kNumber);
}

bool CUserMBOptionsPage::OnInitDialog() {
  // Only a user box has these quotas. For another kind, or without a box, the numbers keep their
  // default of 0, and the disk quota needs an explicit "0" because its member is a text that
  // starts empty.
  if (auto* user = dynamic_cast<CUserMessageBox*>(Box())) {
    m_diskQuota = KilobytesAsMegabytes(user->GetDiskQuota());
    m_useQuota = user->GetQuotaStatus();
    m_messageQuota = user->GetMessageQuota();
    m_sizeQuota = user->GetMessageSizeQuota();
  } else {
    m_diskQuota = "0";
  }
  CBoxPage::OnInitDialog();
  // Must follow the base call, since EnableQuotas looks at the check mark in the field and not at
  // m_useQuota.
  EnableQuotas();
  return true;
}

void CUserMBOptionsPage::EnableQuotas() {
  EnableFields({kFieldDiskQuota, kFieldMessageQuota, kFieldSizeQuota}, State(kFieldUseQuota).check != 0);
}

void CUserMBOptionsPage::OnFieldChanged(int id) {
  if (id == kFieldUseQuota) EnableQuotas();
  CBoxPage::OnFieldChanged(id);
}

void CUserMBOptionsPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldDiskQuota, m_diskQuota);
  int kilobytes = 0;
  // The text is tested only on the way from the fields to the members. The converted number is
  // dropped here, and OnApply converts the text again when it stores the quota.
  if (dx.IsSaveAndValidate() && !MegabytesToKilobytes(m_diskQuota, kilobytes)) dx.Fail(kStrNotADecimal);
  DDX_Check(dx, kFieldUseQuota, m_useQuota);
  DDX_Text(dx, kFieldMessageQuota, m_messageQuota);
  DDV_MinMaxInt(dx, m_messageQuota, 0, 2147483647);
  DDX_Text(dx, kFieldSizeQuota, m_sizeQuota);
  DDV_MinMaxInt(dx, m_sizeQuota, 0, 2147483647);
}

bool CUserMBOptionsPage::OnApply() {
  auto* user = dynamic_cast<CUserMessageBox*>(Box());
  // A box of another kind has nothing to store from this page, so only the base class's part is
  // done.
  if (user == nullptr) return CBoxPage::OnApply();
  int kilobytes = 0;
  // The conversion comes before the first setter, so a text that cannot be read leaves all four
  // values of the box as they were.
  if (!MegabytesToKilobytes(m_diskQuota, kilobytes)) {
    Warn(kStrNotADecimal);
    return false;
  }
  user->SetDiskQuota(kilobytes);
  user->SetMessageQuota(m_messageQuota);
  user->SetQuotaStatus(m_useQuota);
  user->SetMessageSizeQuota(m_sizeQuota);
  // One replace follows the four setters, so the quotas are written together. If it fails, the
  // page's apply ends without the base class's part.
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

CUserMBPropertySheet::CUserMBPropertySheet() : CBoxSheet(kStrUserSheet, kBoxTypeUser) {
  AddPage(general);
  AddPage(options);
  AddPage(autoReply);
}

// ------------------------------------------------------------------ alias

namespace {

// The destination of an alias, or of the mail-system box (a plain box that
// keeps it in the same place of its kind data).
double DestinationOf(CMessageBox& box) {
  if (auto* alias = dynamic_cast<CAliasMessageBox*>(&box)) return alias->GetDestinationBoxID();
  double id = 0;
  // The bytes are copied instead of read through a double pointer, so the offset in the kind data
  // need not be aligned for a double.
  std::memcpy(&id, box.GetData() + kAliasDestinationOffset, sizeof id);
  return id;
}

void SetDestinationOf(CMessageBox& box, double id) {
  // The counterpart of DestinationOf. Both must choose between the alias class and the raw offset
  // by the same test, or a destination would be written in one place and read from another.
  if (auto* alias = dynamic_cast<CAliasMessageBox*>(&box)) {
    alias->SetDestinationBoxID(id);
    return;
  }
  std::memcpy(box.GetData() + kAliasDestinationOffset, &id, sizeof id);
}

}  // namespace

CAliasPropertyPage::CAliasPropertyPage() : CGeneralBoxPage(kDlgAliasBox, kStrPageGeneral) {
  SetHasHelp();
  AddField(FieldDesc{.id = kFieldDestination, .kind = FieldKind::kTree, .labelId = kStrLabelDestination, .wide = true});
}

bool CAliasPropertyPage::OnInitDialog() {
  CGeneralBoxPage::OnInitDialog();
  // The member starts without a context, so a tree bound to the page's context replaces it here
  // before it is filled.
  m_tree = CMailboxTreeCtrl(Context());
  m_tree.MailboxTreeFill(false);
  if (Box() != nullptr) m_tree.MailboxTreeSelectById(DestinationOf(*Box()));
  FieldState& tree = State(kFieldDestination);
  // Nodes also fills m_handles, in which entry i belongs to node i. The field selects by node
  // index and the tree by handle, so both directions go through this list.
  tree.nodes = m_tree.Nodes(&m_handles);
  tree.selection = -1;
  // Turns the tree's selected handle into a node index: with handles 4, 9 and 12 and 9 selected,
  // the selection becomes 1. If no handle matches, it stays -1 and the field shows no choice.
  for (size_t i = 0; i < m_handles.size(); ++i)
    if (m_handles[i] == m_tree.GetSelectedItem()) tree.selection = static_cast<int>(i);
  Refresh(kFieldDestination);
  return true;
}

void CAliasPropertyPage::OnFieldChanged(int id) {
  if (id == kFieldDestination) {
    const int node = State(kFieldDestination).selection;
    // The way back, from node index to handle. An index outside m_handles, such as the -1 of an
    // empty selection, selects the handle -1.
    m_tree.SelectItem(node >= 0 && static_cast<size_t>(node) < m_handles.size() ? m_handles[static_cast<size_t>(node)]
                                                                                : -1);
  }
  CGeneralBoxPage::OnFieldChanged(id);
}

// The destination is not exchanged here. It lives in the selection of m_tree, which OnFieldChanged
// keeps in step with the field and OnApply reads.
void CAliasPropertyPage::DoDataExchange(CConsoleExchange& dx) { ExchangeIdentity(dx); }

bool CAliasPropertyPage::OnApply() {
  double domainId = 0, boxId = 0, folderId = 0;
  // A successful call is not enough: a selection that yields no box id, and so leaves boxId at 0,
  // is refused as well.
  if (!m_tree.MailboxTreeGetSelectedIds(domainId, boxId, folderId) || boxId == 0) {
    // Decision: an alias without a destination is not stored, and the page
    // says so instead of reporting a success.
    Warn(kStrNoDestinationChosen);
    SetFocusField(kFieldDestination);
    return false;
  }
  // The id is captured by value and written through SetDestinationOf, so the mail-system box can
  // be stored from this page too.
  const bool done = ApplyBox(false, [boxId](CMessageBox& box, bool) {
    SetDestinationOf(box, boxId);
    return true;
  });
  return done && CGeneralBoxPage::OnApply();
}

CAliasPropertySheet::CAliasPropertySheet() : CBoxSheet(kStrAliasSheet, kBoxTypeAlias) {
  AddPage(general);
  AddPage(autoReply);
}

// --------------------------------------------------------------- forward

CFwdMailboxPage::CFwdMailboxPage() : CGeneralBoxPage(kDlgForwardBox, kStrPageGeneral) {
  AddEdit(kFieldAddresses, kStrLabelForwardAddresses, 255);
  AddCheck(kFieldResend, kStrLabelResend);
}

bool CFwdMailboxPage::OnInitDialog() {
  // With a box of another kind, or none, the page starts with an empty address list and resending
  // off.
  if (auto* forward = dynamic_cast<CForwardMessageBox*>(Box())) {
    m_addresses = forward->GetDestinationBoxAddresses();
    m_resend = forward->GetResendStatus();
  }
  return CGeneralBoxPage::OnInitDialog();
}

void CFwdMailboxPage::DoDataExchange(CConsoleExchange& dx) {
  ExchangeIdentity(dx);
  DDX_Text(dx, kFieldAddresses, m_addresses);
  DDV_MaxChars(dx, m_addresses, 255);
  DDX_Check(dx, kFieldResend, m_resend);
}

bool CFwdMailboxPage::OnApply() {
  // Decision: the addresses are checked when the box is written, not when
  // the page is left, so the other tabs stay reachable while they are
  // still being typed; the refusal names the addresses.
  if (!ForwardAddressesRead(*this, m_addresses, kFieldAddresses)) return false;
  const bool done = ApplyBox(true, [this](CMessageBox& box, bool) {
    // A box of another kind takes nothing from these two fields, yet the callback still reports
    // success.
    if (auto* forward = dynamic_cast<CForwardMessageBox*>(&box)) {
      forward->SetDestinationBoxAddresses(m_addresses);
      // Any nonzero check value is stored as 1.
      forward->SetResendStatus(m_resend != 0 ? 1 : 0);
    }
    return true;
  });
  return done && CGeneralBoxPage::OnApply();
}

CFwdPropertySheet::CFwdPropertySheet() : CBoxSheet(kStrForwardSheet, kBoxTypeForward) {
  AddPage(general);
  AddPage(autoReply);
}

}  // namespace console

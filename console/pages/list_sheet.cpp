// console/pages/list_sheet.cpp - the mailing list's sheet.
#include "console/pages/list_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "console/console_resources.h"
#include "console/pages/box_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/pages/user_sheets.h"
#include "console/ui_dispatch.h"
#include "core/common/field_checks.h"
#include "core/common/text_conversions.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "processing/list_digest.h"
#include "processing/message_text_reader.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/ml_members.h"

namespace console {

namespace {

// Runs the property sheet on which an administrator edits one mailing list. The settings pages
// load the box into members in OnInitDialog, move them to and from the fields in DoDataExchange
// and write them back in OnApply; until the list exists there is no box, and most pages then skip
// their own writing. Pages that depend on another page's setting look at that page's fields if it
// has been shown, else at the box. The members page differs: its buttons change the member store
// at once, and its import dialog works through a text file on a thread of its own.
CListMessageBox* ListBox(CBoxPage& page) { return dynamic_cast<CListMessageBox*>(page.Box()); }

// The page of the sheet of the given class, or null.
template <typename Page>
Page* SheetPage(CBoxPage& page) {
  // A page outside a sheet gives null here, and the loop condition turns that into a null result,
  // so callers test one pointer for both cases.
  CBoxSheet* sheet = page.BoxSheet();
  for (int i = 0; sheet != nullptr && i < sheet->PageCount(); ++i)
    if (auto* found = dynamic_cast<Page*>(&sheet->Page(i))) return found;
  return nullptr;
}

}  // namespace

// Turns "hours:minutes" into a fraction of days. On failure days is left untouched, and the digest
// page's OnApply relies on that: it passes in the stored value and keeps it when the text does not
// parse.
bool ParseHoursMinutes(const std::string& given, double& days) {
  std::string text = given;
  TrimText(text);
  unsigned hours = 0, minutes = 0;
  char end = 0;
  // The %c catches anything after the minutes: "12:30x" converts three items, so only exactly two
  // is accepted. Hours may pass 24, because the same parser reads spans as well as times of day. A
  // minus sign is accepted by %u but wraps to a huge number, which the upper limits then refuse.
  if (std::sscanf(text.c_str(), "%u:%u%c", &hours, &minutes, &end) != 2 || minutes > 59 || hours > 9999) return false;
  // "36:30" gives (36 * 60 + 30) / 1440 = 2190 / 1440, about 1.52 days.
  days = (hours * 60.0 + minutes) / 1440.0;
  return true;
}

std::string FormatHoursMinutes(double days) {
  // Rounds to the nearest minute instead of cutting, since a fraction such as 70 / 1440 may come
  // back as slightly less than 70 and would lose a minute. Negative values show as 00:00. Hours
  // are not wrapped at 24, so 1.5 days shows as 36:00.
  const long minutes = std::lround(std::max(0.0, days) * 1440.0);
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld", minutes / 60, minutes % 60);
  return text;
}

// ------------------------------------------------------------- general

CMailingListPage::CMailingListPage() : CGeneralBoxPage(kDlgListGeneral, kStrPageGeneral) {
  AddEdit(kFieldOwner, kStrLabelOwner, 255);
  AddEdit(kFieldErrorsTo, kStrLabelErrorsTo, 255);
  // The order of the buttons within a group matters: DDX_Radio is given the first id of the group
  // and exchanges the button's index, so "yes" is 0 and "no" is 1. In the moderation group the
  // index is itself the stored moderation type.
  AddField(FieldDesc{.id = kFieldSendErrorsYes, .kind = FieldKind::kRadio, .labelId = kStrLabelSendErrors, .group = 1});
  AddField(FieldDesc{.id = kFieldSendErrorsNo, .kind = FieldKind::kRadio, .labelId = kStrLabelKeepErrors, .group = 1});
  AddField(FieldDesc{.id = kFieldModerationNone, .kind = FieldKind::kRadio, .labelId = kStrLabelUnmoderated, .group = 2});
  AddField(FieldDesc{.id = kFieldModerationFirst, .kind = FieldKind::kRadio, .labelId = kStrLabelModerated, .group = 2});
  AddField(
      FieldDesc{.id = kFieldModerationSecond, .kind = FieldKind::kRadio, .labelId = kStrLabelModeratedAll, .group = 2});
  AddEdit(kFieldContributors, kStrLabelContributors, 255);
}

bool CMailingListPage::OnInitDialog() {
  if (CListMessageBox* list = ListBox(*this)) {
    m_owner = list->GetOwnerAddress();
    m_errorsTo = list->GetErrorsToAddress();
    // The button index runs opposite to the stored flag: a set status selects button 0, a cleared
    // one button 1. OnApply turns it round again.
    m_sendErrorsButton = list->GetSendErrorsToStatus() != 0 ? 0 : 1;
    m_moderation = list->GetModeratedType();
    m_contributors = list->GetContributors();
  }
  CGeneralBoxPage::OnInitDialog();
  EnableField(kFieldContributors, m_moderation != 0);
  return true;
}

void CMailingListPage::OnFieldChanged(int id) {
  // Done for a change of any field, so the contributors are open to editing just while the list is
  // moderated.
  EnableField(kFieldContributors, Moderation() != 0);
  CGeneralBoxPage::OnFieldChanged(id);
}

void CMailingListPage::DoDataExchange(CConsoleExchange& dx) {
  ExchangeIdentity(dx);
  DDX_Text(dx, kFieldOwner, m_owner);
  DDV_MaxChars(dx, m_owner, 255);
  DDX_Text(dx, kFieldErrorsTo, m_errorsTo);
  DDV_MaxChars(dx, m_errorsTo, 255);
  DDX_Radio(dx, kFieldSendErrorsYes, m_sendErrorsButton);
  DDX_Radio(dx, kFieldModerationNone, m_moderation);
  DDX_Text(dx, kFieldContributors, m_contributors);
  DDV_MaxChars(dx, m_contributors, 255);
}

// Hands ApplyBox a callback that fills in the box, whether it is an existing one or one being
// made. A false from the callback is meant to stop the whole apply, and the base class's OnApply
// runs only after ApplyBox succeeded.
bool CMailingListPage::OnApply() {
  const bool done = ApplyBox(false, [this](CMessageBox& box, bool isNew) {
    auto* list = dynamic_cast<CListMessageBox*>(&box);
    if (list == nullptr) return false;
    // A new list gets its member store here, before its other settings. EnsureMembers counts on
    // this when it makes the list by applying the sheet.
    if (isNew && list->SetMemberProvider(kMemberStoreTable) == 0) {
      Warn(kStrNoNewBox);
      return false;
    }
    // A negative index means that no button is set and is stored as 0, unmoderated.
    list->SetModeratedType(m_moderation < 0 ? 0 : m_moderation);
    list->SetSendErrorsToStatus(m_sendErrorsButton == 0 ? 1 : 0);
    list->SetErrorsToAddress(m_errorsTo);
    list->SetOwnerAddress(m_owner);
    list->SetContributors(m_contributors);
    return true;
  });
  return done && CGeneralBoxPage::OnApply();
}

// ------------------------------------------------------------- options

CMLOptionsPage::CMLOptionsPage() : CBoxPage(kDlgListOptions, kStrPageListOptions) {
  // "To list" is index 0 and "to member" index 1; OnInitDialog and OnApply both map the header
  // status to that index.
  AddField(FieldDesc{.id = kFieldToList, .kind = FieldKind::kRadio, .labelId = kStrLabelToList, .group = 1});
  AddField(FieldDesc{.id = kFieldToMember, .kind = FieldKind::kRadio, .labelId = kStrLabelToMember, .group = 1});
  AddCheck(kFieldRejectOnSize, kStrLabelRejectOnSize);
  AddEdit(kFieldMaxSize, kStrLabelMaxSize, 12, FieldKind::kDecimal);
  AddCheck(kFieldReplyToList, kStrLabelReplyToList);
  AddCheck(kFieldFromList, kStrLabelFromList);
  AddCheck(kFieldSubjectTag, kStrLabelSubjectTag);
  AddCheck(kFieldMembersOnly, kStrLabelMembersOnly);
  AddCheck(kFieldNeedPassword, kStrLabelNeedPassword);
  AddEdit(kFieldPostingPassword, kStrLabelPostingPassword, 0, FieldKind::kPassword);
  // The position of each text is the stored attachment mode: 0 kept, 1 removed, 2 refused.
  // Reordering the items would change the meaning of lists already stored.
  AddField(FieldDesc{.id = kFieldAttachments, .kind = FieldKind::kDropList, .labelId = kStrLabelAttachments})
      .state.items = {platform::LoadStringResource(kStrAttachmentsKept),
                      platform::LoadStringResource(kStrAttachmentsRemoved),
                      platform::LoadStringResource(kStrAttachmentsRefused)};
}

bool CMLOptionsPage::OnInitDialog() {
  // Gives the size field a number when there is no box yet, because DoDataExchange checks the text
  // even while refusing by size is switched off.
  m_maxSize = "0";
  if (CListMessageBox* list = ListBox(*this)) {
    m_toButton = list->GetSetToHdrStatus() != 0 ? 1 : 0;
    // The store counts in kilobytes while the field shows megabytes; OnApply converts back.
    m_maxSize = KilobytesAsMegabytes(list->GetRejectMsgSize());
    m_rejectOnSize = list->GetRejectMsgOnSizeStatus();
    m_replyToList = list->GetReplyToListStatus();
    m_fromList = list->GetFromToListStatus();
    m_subjectTag = list->GetAddListNameToSubjectStatus();
    m_membersOnly = list->GetRestrictPostingsStatus();
    m_needPassword = list->GetPostingsRequirePasswordStatus();
    m_postingPassword = list->GetPostingPassword();
    // Keeps an unexpected stored mode within the three items of the drop list.
    m_attachments = std::clamp(list->GetAttachmentMode(), 0, 2);
  }
  CBoxPage::OnInitDialog();
  // Has to follow the base call: the switches are read from the field states, not from the members
  // loaded above.
  EnableBySwitches();
  return true;
}

// The size limit while messages are refused by size, the posting password
// while postings need one.
void CMLOptionsPage::EnableBySwitches() {
  EnableField(kFieldMaxSize, State(kFieldRejectOnSize).check != 0);
  EnableField(kFieldPostingPassword, State(kFieldNeedPassword).check != 0);
}

void CMLOptionsPage::OnFieldChanged(int id) {
  // Choosing one radio button also clears the other, so the check state is tested to show the
  // notice only when "to member" is being chosen.
  if (id == kFieldToMember && State(kFieldToMember).check != 0 && Context() != nullptr)
    ShowNoticeDlg(*Context(), platform::LoadStringResource(kStrToMemberNotice), "ToMember", kIconInformation);
  if (id == kFieldRejectOnSize || id == kFieldNeedPassword) EnableBySwitches();
  CBoxPage::OnFieldChanged(id);
}

void CMLOptionsPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Radio(dx, kFieldToList, m_toButton);
  DDX_Text(dx, kFieldMaxSize, m_maxSize);
  int kilobytes = 0;
  // Checked only when saving and only if no earlier field has failed, so the first failure is the
  // one reported. The converted number is thrown away here; OnApply converts again.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && !MegabytesToKilobytes(m_maxSize, kilobytes))
    dx.Fail(kStrNotADecimal);
  DDX_Check(dx, kFieldRejectOnSize, m_rejectOnSize);
  DDX_Check(dx, kFieldReplyToList, m_replyToList);
  DDX_Check(dx, kFieldFromList, m_fromList);
  DDX_Check(dx, kFieldSubjectTag, m_subjectTag);
  DDX_Check(dx, kFieldMembersOnly, m_membersOnly);
  DDX_Check(dx, kFieldNeedPassword, m_needPassword);
  DDX_Text(dx, kFieldPostingPassword, m_postingPassword);
  // Refused, never cut: the store keeps at most 30 characters.
  DDV_MaxChars(dx, m_postingPassword, int(CListMessageBox::kPostingPasswordSize - 1));
  DDX_CBIndex(dx, kFieldAttachments, m_attachments);
}

// With no box yet there is nothing to write to, so only the base class's part runs. Otherwise all
// settings are put into the box first and then stored together by one ReplaceBoxOrStay.
bool CMLOptionsPage::OnApply() {
  CListMessageBox* list = ListBox(*this);
  if (list == nullptr) return CBoxPage::OnApply();
  int kilobytes = 0;
  // The result is not tested because DoDataExchange puts the same text through the same conversion
  // and fails the exchange if it does not convert.
  MegabytesToKilobytes(m_maxSize, kilobytes);
  list->SetSetToHdrStatus(m_toButton == 1 ? 1 : 0);
  list->SetRejectMsgSize(kilobytes);
  list->SetRejectMsgOnSizeStatus(m_rejectOnSize);
  list->SetReplyToListStatus(m_replyToList);
  list->SetFromToListStatus(m_fromList);
  list->SetAddListNameToSubjectStatus(m_subjectTag);
  list->SetRestrictPostingsStatus(m_membersOnly);
  list->SetPostingsRequirePasswordStatus(m_needPassword);
  list->SetPostingPassword(m_postingPassword);
  // A negative index, with nothing chosen in the drop list, is stored as mode 0, kept.
  list->SetAttachmentMode(m_attachments < 0 ? 0 : m_attachments);
  // On false the page reports that it was not applied, and the base class's OnApply is not
  // reached.
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

// --------------------------------------------------- information server

CMLOptions2Page::CMLOptions2Page() : CBoxPage(kDlgListArchive, kStrPageListArchive) {
  AddCheck(kFieldAddToServer, kStrLabelAddToServer);
  AddField(FieldDesc{.id = kFieldServer, .kind = FieldKind::kDropList, .labelId = kStrLabelServer});
  AddField(FieldDesc{.id = kFieldEachMessage, .kind = FieldKind::kRadio, .labelId = kStrLabelEachMessage, .group = 1});
  AddField(FieldDesc{.id = kFieldDigest, .kind = FieldKind::kRadio, .labelId = kStrLabelTheDigest, .group = 1});
}

// Fills the server list before selecting in it, since SelectById can only find entries already
// there. The names are copied to the field in the order of m_servers, so an index means the same
// server in both; OnFieldChanged and OnApply pass indexes across on that ground.
bool CMLOptions2Page::OnInitDialog() {
  m_servers = CMailboxCombo(Context(), kBoxTypeInfoServer);
  m_servers.MailboxComboFill();
  if (CListMessageBox* list = ListBox(*this)) {
    m_addToServer = list->GetAddToInfoServerStatus();
    // Stored type 1 is button 0, each message; any other type is button 1, the digest.
    m_typeButton = list->GetAddToInfoServerType() == 1 ? 0 : 1;
    m_servers.SelectById(list->GetInfoServerID());
  }
  std::vector<std::string> names;
  for (const auto& entry : m_servers.Entries()) names.push_back(entry.text);
  State(kFieldServer).items = std::move(names);
  State(kFieldServer).selection = m_servers.GetCurSel();
  CBoxPage::OnInitDialog();
  EnableField(kFieldServer, m_addToServer != 0);
  return true;
}

// Offers "the digest" only while the list makes digests. This is worked out each time the page is
// activated, because the digest page may have been changed, but not yet applied, since the last
// time.
bool CMLOptions2Page::OnSetActive() {
  // The digest page's own check when it was shown, else the stored flag.
  bool digest = false;
  // A page that was never initialised has not loaded its fields from the box, so its check would
  // say nothing about the list; the box is asked instead.
  if (auto* page = SheetPage<CMLDigestPage>(*this); page != nullptr && page->IsInitialised())
    digest = page->State(CMLDigestPage::kFieldDigest).check != 0;
  else if (CListMessageBox* list = ListBox(*this))
    digest = list->GetDigestsStatus() != 0;
  EnableField(kFieldDigest, digest);
  // With digests off, the choice falls back to each message. The two button states and
  // m_typeButton are changed together, so that the fields and the member to be stored agree.
  if (!digest) {
    State(kFieldDigest).check = 0;
    State(kFieldEachMessage).check = 1;
    m_typeButton = 0;
    Refresh(kAllFields);
  }
  return true;
}

void CMLOptions2Page::OnFieldChanged(int id) {
  if (id == kFieldAddToServer) EnableField(kFieldServer, State(kFieldAddToServer).check != 0);
  // Keeps m_servers at the same entry as the field, as the selected id is taken from m_servers and
  // not from the field.
  if (id == kFieldServer) m_servers.SetCurSel(State(kFieldServer).selection);
  CBoxPage::OnFieldChanged(id);
}

// The chosen server is not exchanged here; it stays in the field's selection and is picked up by
// OnApply.
void CMLOptions2Page::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kFieldAddToServer, m_addToServer);
  DDX_Radio(dx, kFieldEachMessage, m_typeButton);
}

bool CMLOptions2Page::OnApply() {
  CListMessageBox* list = ListBox(*this);
  if (list == nullptr) return CBoxPage::OnApply();
  double server = -1;
  m_servers.SetCurSel(State(kFieldServer).selection);
  // A server is required only while adding is switched on. This is checked before any setter runs,
  // so a refusal leaves the box as it was.
  if (m_addToServer != 0 && !m_servers.GetSelectedId(server)) {
    Warn(kStrChooseServer);
    SetFocusField(kFieldServer);
    return false;
  }
  list->SetAddToInfoServerStatus(m_addToServer);
  // Switching the option off stores -1 as the server id, so the earlier choice is not remembered.
  list->SetInfoServerID(m_addToServer != 0 ? server : -1);
  list->GetAddToInfoServerType(m_typeButton == 0 ? 1 : 0);  // the store's setter bears the getter's name
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

// ------------------------------------------------------------- commands

CMLCommandsPage::CMLCommandsPage() : CBoxPage(kDlgListCommands, kStrPageListCommands) {
  AddCheck(kFieldSubscribe, kStrLabelSubscribe);
  AddCheck(kFieldSubscribeAuth, kStrLabelSubscribeAuth);
  AddCheck(kFieldUnsubscribe, kStrLabelUnsubscribe);
  AddCheck(kFieldRecipients, kStrLabelRecipients);
  AddCheck(kFieldRecipientsAuth, kStrLabelRecipientsAuth);
  AddCheck(kFieldChangeModerator, kStrLabelChangeModerator);
  AddCheck(kFieldNotifyModerator, kStrLabelNotifyModerator);
  AddEdit(kFieldPassword, kStrLabelPassword, 0, FieldKind::kPassword);
  AddEdit(kFieldConfirm, kStrLabelConfirm, 0, FieldKind::kPassword);
}

bool CMLCommandsPage::OnInitDialog() {
  if (CListMessageBox* list = ListBox(*this)) {
    m_changeModerator = list->GetAllowChangeModeratorStatus();
    m_recipients = list->GetAllowRecipientsStatus();
    m_subscribe = list->GetAllowSubscribeStatus();
    m_subscribeAuth = list->GetReqAuthSubscribeStatus();
    m_recipientsAuth = list->GetReqAuthRecipientsStatus();
    m_notifyModerator = list->GetModeratorNotify();
    m_unsubscribe = list->GetAllowUnsubscribeStatus();
    // Both fields start with the stored password, so a page left alone passes the comparison of
    // the two in DoDataExchange.
    m_password = m_confirm = list->GetPassword();
  }
  return CBoxPage::OnInitDialog();
}

// Sets which checks can be used from the moderation type and the commands allowed. The general
// page's buttons count if that page was shown, even before they are applied; otherwise the box
// decides.
void CMLCommandsPage::EnableByModeration() {
  bool moderated = false;
  if (auto* general = SheetPage<CMailingListPage>(*this); general != nullptr && general->IsInitialised())
    moderated = general->Moderation() != 0;
  else if (CListMessageBox* list = ListBox(*this))
    moderated = list->GetModeratedType() != 0;
  EnableField(kFieldNotifyModerator, moderated);
  // Needs both conditions: with subscribing allowed on an unmoderated list the field stays
  // disabled, and so it does on a moderated list that does not allow the command.
  EnableField(kFieldSubscribeAuth, moderated && State(kFieldSubscribe).check != 0);
  // Authorising the recipients' command only while the command is allowed.
  EnableField(kFieldRecipientsAuth, State(kFieldRecipients).check != 0);
}

// Moderation is changed on another page, which sends no change to this one, so the fields are
// brought up to date when the page comes to the front.
bool CMLCommandsPage::OnSetActive() {
  EnableByModeration();
  return true;
}

void CMLCommandsPage::OnFieldChanged(int id) {
  // Of this page's own fields only these two decide whether others are enabled.
  if (id == kFieldSubscribe || id == kFieldRecipients) EnableByModeration();
  CBoxPage::OnFieldChanged(id);
}

void CMLCommandsPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kFieldChangeModerator, m_changeModerator);
  DDX_Check(dx, kFieldRecipients, m_recipients);
  DDX_Check(dx, kFieldSubscribe, m_subscribe);
  DDX_Check(dx, kFieldSubscribeAuth, m_subscribeAuth);
  DDX_Check(dx, kFieldRecipientsAuth, m_recipientsAuth);
  DDX_Check(dx, kFieldNotifyModerator, m_notifyModerator);
  DDX_Check(dx, kFieldUnsubscribe, m_unsubscribe);
  DDX_Text(dx, kFieldPassword, m_password);
  DDX_Text(dx, kFieldConfirm, m_confirm);
  // The password typed twice must agree.
  dx.PrepareField(kFieldPassword);
  DDV_SameText(dx, m_password, m_confirm, 1, kStrPasswordsDiffer);
}

bool CMLCommandsPage::OnApply() {
  CListMessageBox* list = ListBox(*this);
  if (list == nullptr) return CBoxPage::OnApply();
  // The password goes first because it can be refused; none of the other settings has been put
  // into the box by then.
  if (!SetBoxPasswordOrWarn(*this, *list, m_password)) {
    SetFocusField(kFieldPassword);
    return false;
  }
  list->SetAllowChangeModeratorStatus(m_changeModerator);
  list->SetAllowRecipientsStatus(m_recipients);
  list->SetAllowSubscribeStatus(m_subscribe);
  list->SetReqAuthSubscribeStatus(m_subscribeAuth);
  list->SetReqAuthRecipientsStatus(m_recipientsAuth);
  list->SetModeratorNotify(m_notifyModerator != 0 ? 1 : 0);
  list->SetAllowUnsubscribeStatus(m_unsubscribe);
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

// --------------------------------------------------------------- digest

CMLDigestPage::CMLDigestPage() : CBoxPage(kDlgListDigest, kStrPageDigest) {
  AddCheck(kFieldDigest, kStrLabelDigestOn);
  AddCheck(kFieldOnCount, kStrLabelDigestOnCount);
  AddEdit(kFieldCount, kStrLabelDigestCount, 5, FieldKind::kSpin);
  AddCheck(kFieldOnAge, kStrLabelDigestOnAge);
  AddEdit(kFieldAge, kStrLabelDigestAge, 7, FieldKind::kTime);
  AddCheck(kFieldAtTime, kStrLabelDigestAtTime);
  AddEdit(kFieldTime, kStrLabelDigestTime, 5, FieldKind::kTime);
  // The seven day fields have consecutive ids from kFieldDay0, with Sunday as day 0, and their
  // label strings run in the same order. The other methods find a day by adding its number to
  // kFieldDay0.
  for (int day = 0; day < 7; ++day) AddCheck(kFieldDay0 + day, kStrDaySunday + unsigned(day));
  AddButton(kFieldAllDays, kStrLabelAllDays, 1);
  AddCheck(kFieldDigestOnly, kStrLabelDigestOnly);
}

bool CMLDigestPage::OnInitDialog() {
  if (CListMessageBox* list = ListBox(*this)) {
    m_digest = list->GetDigestsStatus();
    m_onCount = list->GetSendOnNumberStatus();
    m_count = list->GetNumberDigestMessages();
    m_onAge = list->GetSendOnOldestStatus();
    // The age is a span in days and may exceed one day: 1.5 is shown as 36:00.
    m_age = FormatHoursMinutes(list->GetAgeOldestMessage());
    m_atTime = list->GetSendAtTimeStatus();
    // Only the fraction of the stored value is the time of day: 3.25 gives 0.25 and shows as
    // 06:00.
    m_time = FormatHoursMinutes(list->GetDigestTimeOfDay() - std::floor(list->GetDigestTimeOfDay()));
    for (int day = 0; day < 7; ++day) m_days[day] = list->GetDigestDayStatus(day);
    m_digestOnly = list->GetOnlyDigestsStatus();
  }
  // The same limits as in DoDataExchange and OnApply; the three have to be changed together.
  SetRange(kFieldCount, 1, 32000);
  CBoxPage::OnInitDialog();
  EnableByDigest();
  return true;
}

// Enables the page from the digest switch, which itself always stays usable. The order counts: the
// loop opens every other field, and the three lines after it close again each value whose own
// condition is not ticked.
void CMLDigestPage::EnableByDigest() {
  const bool on = State(kFieldDigest).check != 0;
  for (const Field& field : Fields())
    if (field.desc.id != kFieldDigest) EnableField(field.desc.id, on);
  EnableField(kFieldCount, on && State(kFieldOnCount).check != 0);
  EnableField(kFieldAge, on && State(kFieldOnAge).check != 0);
  EnableField(kFieldTime, on && State(kFieldAtTime).check != 0);
}

void CMLDigestPage::OnFieldChanged(int id) {
  EnableByDigest();
  CBoxPage::OnFieldChanged(id);
}

void CMLDigestPage::OnButton(int id) {
  if (id != kFieldAllDays) return;
  // Becomes false as soon as one day is clear. With five of seven days ticked a click therefore
  // ticks all seven, and only a click with all seven ticked clears them.
  bool all = true;
  for (int day = 0; day < 7; ++day) all = all && State(kFieldDay0 + day).check != 0;
  for (int day = 0; day < 7; ++day) State(kFieldDay0 + day).check = all ? 0 : 1;
  // The button's caption says what a click does next.
  State(kFieldAllDays).text = platform::LoadStringResource(all ? kStrLabelAllDays : kStrLabelNoDays);
  // The checks were written straight into the field states, so the redraw and the mark for a
  // changed page are asked for here.
  Refresh(kAllFields);
  SetModified();
}

// Checks a value only while digests and the condition it belongs to are both on, so that text in a
// disabled field cannot hold up the sheet.
void CMLDigestPage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Check(dx, kFieldDigest, m_digest);
  DDX_Check(dx, kFieldOnCount, m_onCount);
  DDX_Text(dx, kFieldCount, m_count);
  // Follows the two exchanges above because it needs the new m_digest and m_onCount as well as the
  // count.
  if (m_digest != 0 && m_onCount != 0) DDV_MinMaxInt(dx, m_count, 1, 32000);
  DDX_Check(dx, kFieldOnAge, m_onAge);
  DDX_Text(dx, kFieldAge, m_age);
  double span = 0;
  // Any span that parses will do here, including those of a day and more.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && m_digest != 0 && m_onAge != 0 && !ParseHoursMinutes(m_age, span))
    dx.Fail(kStrNotATime);
  DDX_Check(dx, kFieldAtTime, m_atTime);
  DDX_Text(dx, kFieldTime, m_time);
  // A time of day must also lie below one whole day: "23:59" is 1439 / 1440 and passes, "24:00" is
  // exactly 1.0 and is refused.
  if (dx.IsSaveAndValidate() && !dx.HasFailed() && m_digest != 0 && m_atTime != 0 &&
      (!ParseHoursMinutes(m_time, span) || span >= 1.0))
    dx.Fail(kStrNotATime);
  for (int day = 0; day < 7; ++day) DDX_Check(dx, kFieldDay0 + day, m_days[day]);
  DDX_Check(dx, kFieldDigestOnly, m_digestOnly);
}

bool CMLDigestPage::OnApply() {
  CListMessageBox* list = ListBox(*this);
  if (list == nullptr) return CBoxPage::OnApply();
  // A digest needs at least one condition that sends it and one day on which it may go out. Both
  // are checked before the first setter, so a refusal leaves the box unchanged.
  if (m_digest != 0) {
    if (m_onCount == 0 && m_onAge == 0 && m_atTime == 0) {
      Warn(kStrDigestNoCondition);
      SetFocusField(kFieldOnCount);
      return false;
    }
    if (std::none_of(std::begin(m_days), std::end(m_days), [](int32_t d) { return d != 0; })) {
      Warn(kStrDigestNoDay);
      SetFocusField(kFieldDay0);
      return false;
    }
  }
  // Starts from the stored values. A text whose condition is off was not validated, and if it does
  // not parse the stored value simply goes back in.
  double age = list->GetAgeOldestMessage(), time = list->GetDigestTimeOfDay();
  ParseHoursMinutes(m_age, age);
  ParseHoursMinutes(m_time, time);
  list->SetDigestsStatus(m_digest);
  list->SetSendOnNumberStatus(m_onCount);
  // The count too is unvalidated while its condition is off; outside the range the stored number
  // is kept.
  if (m_count >= 1 && m_count <= 32000) list->SetNumberDigestMessages(m_count);
  list->SetSendOnOldestStatus(m_onAge);
  list->SetAgeOldestMessage(age);
  list->SetSendAtTimeStatus(m_atTime);
  list->SetDigestTimeOfDay(time);
  for (int day = 0; day < 7; ++day) list->SetDigestDayStatus(day, m_days[day] != 0 ? 1 : 0);
  list->SetOnlyDigestsStatus(m_digestOnly);
  if (!ReplaceBoxOrStay()) return false;
  return CBoxPage::OnApply();
}

// ------------------------------------------------------------ templates

CMLDigestTemplatePage::CMLDigestTemplatePage() : CBoxPage(kDlgListTemplates, kStrPageTemplates) {
  AddEdit(kFieldPreamble, kStrLabelPreamble, 0, FieldKind::kMultiLine);
  AddEdit(kFieldEntry, kStrLabelEntry, 0, FieldKind::kMultiLine);
}

// Keeps each text twice: the copy to be edited and the copy as shown, which OnApply compares to
// see whether the administrator changed anything.
bool CMLDigestTemplatePage::OnInitDialog() {
  // What the server builds the list's issues with: the list's own files,
  // else the program folder's, else the built-in texts.
  m_preamble = m_shownPreamble = ListDigestPreamble(ListBox(*this));
  m_entry = m_shownEntry = ListDigestEntryTemplate(ListBox(*this));
  return CBoxPage::OnInitDialog();
}

void CMLDigestTemplatePage::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kFieldPreamble, m_preamble);
  DDX_Text(dx, kFieldEntry, m_entry);
}

// Each template is saved by its own setter on the list, so no ReplaceBoxOrStay is needed for them
// here.
bool CMLDigestTemplatePage::OnApply() {
  CListMessageBox* list = ListBox(*this);
  if (list == nullptr) return CBoxPage::OnApply();
  // Decision: only a template the administrator changed becomes the list's
  // own file ("P" or "D" with the box id); one left as shown stays the
  // server's, so a later change of the program folder's file reaches the
  // list. A text emptied writes an empty file, which the server reads as
  // none: the list goes back to the server's layout.
  const auto write = [&](std::string& text, std::string& shown, bool (CListMessageBox::*set)(const std::string&),
                         int field) {
    // Comes before the comparison, which is byte for byte: a line end that the field turned into a
    // bare LF would otherwise count as an edit against a text with CRLF.
    ConvertLFToCRLF(text);
    if (text == shown) return true;
    if (!(list->*set)(text)) {
      Warn(kStrTemplateNotSaved);
      SetFocusField(field);
      return false;
    }
    // The saved text is the new base for comparing, so applying again without an edit writes
    // nothing.
    shown = text;
    return true;
  };
  // The preamble goes first, and a failure there leaves the entry template unwritten. If only the
  // entry fails, the preamble stays saved and a second try writes just the entry.
  if (!write(m_preamble, m_shownPreamble, &CListMessageBox::SetPreamble, kFieldPreamble) ||
      !write(m_entry, m_shownEntry, &CListMessageBox::SetBody, kFieldEntry)) {
    return false;
  }
  return CBoxPage::OnApply();
}

// --------------------------------------------------------------- import

CMemberImportDlg::CMemberImportDlg(CMLMembers* members)
    : CDialogModel(kDlgMemberImport, kCapMemberImport), m_members(members) {
  AddButton(kFieldImport, kStrLabelImport, 1);
  AddEdit(kFieldAddress, kStrLabelImporting);
  AddEdit(kFieldCount, kStrLabelImported);
  // These two fields only display the progress; ShowProgress fills them.
  EnableField(kFieldAddress, false);
  EnableField(kFieldCount, false);
  AddButton(kIdCancel, kStrLabelClose, 100);
}

// The worker uses this object, so it has to end before the members go; destroying a std::thread
// that is still joinable would also end the program. UI calls still queued hold only a weak
// pointer to m_alive and do nothing once it has expired.
CMemberImportDlg::~CMemberImportDlg() {
  m_stop = true;
  if (m_worker.joinable()) m_worker.join();
}

void CMemberImportDlg::OnButton(int id) {
  // While m_running is set a further click is ignored, so there is never more than one worker.
  if (id != kFieldImport || m_running || m_members == nullptr || Context() == nullptr) return;
  std::string path;
  if (!Context()->Ui().ChooseFile(false, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", path)) return;
  // A worker that has finished is still joinable, and assigning a new thread over it would end the
  // program.
  if (m_worker.joinable()) m_worker.join();
  m_stop = false;
  m_openFailed = false;
  // Set before the thread starts; set afterwards, it could overwrite the false from a worker that
  // finished quickly, and WaitForWorker would never return.
  m_running = true;
  EnableField(kFieldImport, false);
  m_worker = std::thread([this, path] { Work(path); });
}

// Runs on the worker thread and takes one address per line, passing over empty and invalid lines.
// It leaves the fields alone and posts all display work to the UI thread; the last address and the
// failure flag are shared under m_mutex.
void CMemberImportDlg::Work(std::string path) {
  try {
    std::ifstream in(path, std::ios::binary);
    // A file that does not open is only noted here. The loop below is then skipped, and the
    // closing call on the UI thread shows the message.
    if (!in) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_openFailed = true;
    }
    std::string line;
    // m_stop is looked at before each read, so a stop takes effect after the line in hand.
    while (in && !m_stop && std::getline(in, line)) {
      TrimText(line);
      std::string text = line;
      if (text.empty() || IsValidMailboxAddress(text) == 0) continue;
      CMLMember member;
      CAddress address;
      address.SetInternetEmailAddress(text, 1);
      member.SetAddress(address);
      // Counts only the members that the store accepted; one it refuses is passed over without a
      // message.
      if (m_members->Update(member) != 0) ++m_imported;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastAddress = text;
      }
      // The dialog shows the progress on its own thread, now and then.
      if (m_imported % 100 == 1) {
        // The weak pointer is tested inside the posted call, when that call runs, because the
        // dialog may be gone by then.
        std::weak_ptr<int> alive = m_alive;
        PostToUiThread([this, alive] {
          if (!alive.expired()) ShowProgress();
        });
      }
      platform::SleepMs(0);
    }
  } catch (...) {
  }
  // Reached after a normal end, a stop or an exception alike. The exception is swallowed above
  // because one leaving a thread's function ends the program, and WaitForWorker would wait for
  // ever if this flag stayed set.
  m_running = false;
  std::weak_ptr<int> alive = m_alive;
  PostToUiThread([this, alive] {
    if (alive.expired()) return;
    ShowProgress();
    EnableField(kFieldImport, true);
    bool failed = false;
    {
      // The flag is fetched and cleared under the lock, but the message box opens after the lock
      // is released, so no lock is held while the user reads it.
      std::lock_guard<std::mutex> lock(m_mutex);
      failed = m_openFailed;
      m_openFailed = false;
    }
    if (failed) MessageBoxId(kStrImportNotOpened, kIconExclamation);
  });
}

void CMemberImportDlg::ShowProgress() {
  std::string address;
  {
    // Only the copy is made under the lock, so the worker is not held up while the fields are set.
    std::lock_guard<std::mutex> lock(m_mutex);
    address = m_lastAddress;
  }
  SetFieldText(kFieldAddress, address);
  // Read once, so that the choice between singular and plural and the number shown agree even if
  // the worker counts on meanwhile.
  const long imported = m_imported.load();
  SetFieldText(kFieldCount, platform::FormatStringResource(
                                platform::CountResource(imported, kStrImportedCountOne, kStrImportedCount), {imported}));
}

// Waits on the UI thread without freezing it, by handling window messages and posted calls in the
// loop. The worker clears m_running before it posts its last call, so only after the join is that
// call certain to be queued; the final RunPendingUiCalls then runs it while the dialog still
// exists.
void CMemberImportDlg::WaitForWorker() {
  while (m_running) {
    PumpWaitingMessages();
    RunPendingUiCalls();
    platform::SleepMs(1);
  }
  if (m_worker.joinable()) m_worker.join();
  RunPendingUiCalls();
}

void CMemberImportDlg::OnCancel() {
  // Closing asks the worker to stop and waits for it.
  m_stop = true;
  // The dialog closes only when the worker has ended, since the worker uses both the dialog and
  // the lent member store.
  WaitForWorker();
  CDialogModel::OnCancel();
}

// -------------------------------------------------------------- members

CMemberListPage::CMemberListPage() : CBoxPage(kDlgListMembers, kStrPageMembers) {
  AddLabel(kFieldDescription, 0);
  AddField(FieldDesc{.id = kFieldMembers,
                     .kind = FieldKind::kVirtualList,
                     .labelId = kStrLabelMembers,
                     .multiSelect = true,
                     .wide = true});
  AddLabel(kFieldCountText, 0);
  AddEdit(kFieldNewAddress, kStrLabelNewMember, 127);
  AddButton(kFieldAdd, kStrAddMember, 1);
  AddButton(kFieldRemove, kStrLabelRemove, 1);
  AddButton(kFieldToggleDelivery, kStrLabelToggleDelivery, 1);
  AddButton(kFieldMarkRemoval, kStrLabelMarkRemoval, 1);
  AddButton(kFieldImport, kStrLabelImport, 1);
}

CMemberListPage::~CMemberListPage() { m_members.Reset(); }

// Opens the member store on first need and keeps it. With askToCreate false it fails quietly, as
// suits opening the page; with true, for adding and importing, it may create the list or its
// member store and tells the user when that fails.
bool CMemberListPage::EnsureMembers(bool askToCreate) {
  if (m_members) return true;
  CBoxSheet* sheet = BoxSheet();
  if (sheet == nullptr) return false;
  if (Box() == nullptr) {
    if (!askToCreate) return false;
    if (MessageBoxId(kStrCreateListFirst, kIconQuestion | kButtonsYesNo) != kIdYes) return false;
    sheet->Apply();  // the general page makes the list
    // Applying can be refused by a page, so the box is looked for again instead of being taken for
    // granted.
    if (Box() == nullptr) return false;
  }
  auto* list = dynamic_cast<CListMessageBox*>(Box());
  if (list == nullptr || Store() == nullptr) return false;
  m_members = StoreHold<CMLMembers>(Store(), list->GetMemberProvider());
  // Ends here if the store was opened, or if it was not and nothing may be created.
  if (m_members || !askToCreate) return static_cast<bool>(m_members);
  // A list made without a member store (by the store's tool, or before the
  // store had one) gets it when the first member is added.
  if (list->SetMemberProvider(kMemberStoreTable) == 0) {
    Warn(kStrMemberStoreNotMade);
    return false;
  }
  // The box has to be stored with its new provider first; only then is the store opened again
  // through the provider id.
  if (!ReplaceBoxOrStay()) return false;
  m_members = StoreHold<CMLMembers>(Store(), list->GetMemberProvider());
  if (!m_members) Warn(kStrMemberStoreNotMade);
  return static_cast<bool>(m_members);
}

void CMemberListPage::ShowCount() {
  m_count = 0;
  if (m_members) m_members->GetCount(&m_count);
  // Any change of the store may shift the rows, so the remembered place is dropped, and before the
  // refresh, which can lead to rows being fetched through MoveTo.
  m_lastRow = -1;
  // The virtual list holds just the number of rows; their texts are fetched one by one through
  // VirtualRowText.
  State(kFieldMembers).number = static_cast<int32_t>(m_count);
  Refresh(kFieldMembers);
  SetFieldText(kFieldCountText, platform::FormatStringResource(
                                    platform::CountResource(m_count, kStrMemberCountOne, kStrMemberCount), {m_count}));
}

bool CMemberListPage::OnInitDialog() {
  // Quiet here: opening the page must not ask to create anything. Without a store the count is
  // shown as 0.
  EnsureMembers(false);
  CBoxPage::OnInitDialog();
  ShowCount();
  return true;
}

bool CMemberListPage::OnSetActive() {
  // What the digest settings mean for the members, from the digest page
  // when it was shown, else from the box.
  bool digest = false, only = false;
  if (auto* page = SheetPage<CMLDigestPage>(*this); page != nullptr && page->IsInitialised()) {
    digest = page->State(CMLDigestPage::kFieldDigest).check != 0;
    only = page->State(CMLDigestPage::kFieldDigestOnly).check != 0;
  } else if (CListMessageBox* list = ListBox(*this)) {
    digest = list->GetDigestsStatus() != 0;
    only = list->GetOnlyDigestsStatus() != 0;
  }
  // The digest-only setting matters just while digests are on; with digests off the first text is
  // used whatever that check says.
  SetFieldText(kFieldDescription,
               platform::LoadStringResource(!digest ? kStrMembersNoDigest : only ? kStrMembersDigestOnly
                                                                                   : kStrMembersDigestChosen));
  return true;
}

// Gets a row from a store that can only go to the top or move relative to its present place.
// m_lastRow remembers that place: from row 10, row 13 is Skip(3) and row 8 is Skip(-2). Code that
// moves the store in another way has to set m_lastRow to -1. Null is returned for a row outside
// the count or one that could not be reached.
CMLMember* CMemberListPage::MoveTo(int row) {
  if (!m_members || row < 0 || row >= m_count) return nullptr;
  CMLMember* member = nullptr;
  // With no known place the way leads from the top, so row 5 is Top and then Skip(5).
  if (row == 0 || m_lastRow < 0) {
    member = m_members->Top();
    if (member != nullptr && row > 0) member = m_members->Skip(row);
  } else {
    member = row == m_lastRow ? m_members->Skip(0) : m_members->Skip(row - m_lastRow);
  }
  // After a failed move the place is unknown, and the next call starts from the top again.
  m_lastRow = member != nullptr ? row : -1;
  return member;
}

std::string CMemberListPage::VirtualRowText(int id, int row) {
  if (id != kFieldMembers) return std::string();
  CMLMember* member = MoveTo(row);
  return member != nullptr ? member->GetAddress().GetInternetEmailAddress() : std::string();
}

int CMemberListPage::RowImage(int row) {
  CMLMember* member = MoveTo(row);
  if (member == nullptr) return kImageMember;
  // The low bit of the restricted value marks a member for removal, and that image takes
  // precedence over the one for digest delivery.
  if ((member->GetRestricted() & 1) != 0) return kImageMarked;
  return member->GetDigestFormat() != 0 ? kImageDelivery : kImageMember;
}

void CMemberListPage::OnButton(int id) {
  std::vector<int> selected = State(kFieldMembers).selections;
  // Ascending order is needed by both uses below: removal walks it backwards, and the other two
  // buttons take the lowest row that qualifies.
  std::sort(selected.begin(), selected.end());
  switch (id) {
    case kFieldAdd: {
      std::string text = State(kFieldNewAddress).text;
      TrimText(text);
      if (IsValidMailboxAddress(text) == 0) {
        Warn(kStrBoxNameInvalid);
        SetFocusField(kFieldNewAddress);
        return;
      }
      // Comes after the address check, so a mistyped address never leads to the question whether
      // to create the list.
      if (!EnsureMembers(true)) return;
      CMLMember member;
      CAddress address;
      address.SetInternetEmailAddress(text, 1);
      member.SetAddress(address);
      // Update serves for adding as well as changing: here it gets a new member, further down a
      // changed copy of a stored one.
      if (m_members->Update(member) == 0) {
        Warn(kStrMemberNotStored);
        return;
      }
      SetFieldText(kFieldNewAddress, "");
      break;
    }
    case kFieldRemove:
      if (!m_members) return;
      // Deletes from the last row up, so the numbers still to come stay right. With rows 2 and 5
      // chosen, deleting 2 first would move the old row 5 to 4.
      for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        CMLMember* member = MoveTo(*it);
        if (member == nullptr) continue;
        // The address is copied out first, since the member comes from the store whose row is
        // about to be deleted.
        const std::string address = member->GetAddress().GetInternetEmailAddress();
        m_members->Delete(address, 1);
        m_lastRow = -1;  // the provider's place is lost with its row
      }
      // The selected numbers would otherwise point at whichever members moved into those rows.
      State(kFieldMembers).selections.clear();
      break;
    case kFieldToggleDelivery:
    case kFieldMarkRemoval: {
      if (!m_members) return;
      for (int row : selected) {
        CMLMember* member = MoveTo(row);
        if (member == nullptr) continue;
        if (id == kFieldToggleDelivery && (member->GetRestricted() & 1) != 0) continue;  // marked rows stay
        // Works on a copy, so the member obtained from the store stays as it is until Update takes
        // the change. Marking sets the low bit and keeps the other bits, so marking a member twice
        // changes nothing more.
        CMLMember changed = *member;
        if (id == kFieldToggleDelivery)
          changed.SetDigestFormat(member->GetDigestFormat() != 0 ? 0 : 1);
        else
          changed.SetRestricted(static_cast<uint8_t>(member->GetRestricted() | 1));
        if (m_members->Update(changed) == 0) Warn(kStrMemberNotStored);
        m_lastRow = -1;
        break;  // the first row that qualifies
      }
      break;
    }
    case kFieldImport: {
      if (!EnsureMembers(true) || Context() == nullptr) return;
      // Lends the store to the dialog without giving it up; the dialog waits for its worker before
      // it closes, so the store is not used after that.
      CMemberImportDlg import(m_members.get());
      Context()->DoModal(import);
      // The import has used the same store, so its place no longer matches the remembered row.
      m_lastRow = -1;
      break;
    }
    default:
      return;
  }
  // Not reached by the cases that return early, so the count and the rows are refreshed only after
  // an action that got through to its end.
  ShowCount();
}

// SheetPage finds a page by its class and returns the first match, so a page class that others
// look up should be added only once.
CMailingListPropertySheet::CMailingListPropertySheet() : CBoxSheet(kStrListSheet, kBoxTypeList) {
  AddPage(general);
  AddPage(options);
  AddPage(archive);
  AddPage(commands);
  AddPage(digest);
  AddPage(templates);
  AddPage(members);
  AddPage(autoReply);
  AddPage(signature);
}

}  // namespace console

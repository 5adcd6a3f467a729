// automation/list_server_box.cpp - IListServer on the box object: a
// mailing list's posting rules, error and attachment handling, digests,
// its information server and its members. Settings are written by
// IBox::Update; member changes go to the list's member store at once.
// Every member answers S_FALSE unless the box is a mailing-list box.
#include "automation/box_object_internal.h"

#include "core/server_log.h"
#include "platform/ole_date.h"
#include "store/address.h"
#include "store/ml_members.h"

namespace {

using List = CListMessageBox;

// SetKindText gets this limit for the owner, contributors and error administrator texts; the
// posting password has a limit of its own.
constexpr size_t kAddressTextLimit = 255;
constexpr int32_t kMinutesPerDay = 24 * 60;
// The attachment modes the store keeps.
constexpr int kAttachmentsAllowed = 0;
// The mode put_NoAttachments chooses when handling is turned on and no mode was chosen before.
constexpr int kAttachmentsRemoved = 1;
constexpr int kAttachmentsRefused = 2;

// A time of day kept as a date on 30 December 1899, as minutes after
// midnight.
HRESULT Minutes(List* list, int32_t* out, double (List::*get)() const) {
  if (list == nullptr) return S_FALSE;
  platform::DateTimeParts parts;
  // A date that cannot be split leaves *out as it was. Only hour and minute are used below, so a
  // stored day or seconds do not show in the result.
  if (!platform::OleDateToParts((list->*get)(), parts)) return S_FALSE;
  if (out != nullptr) *out = parts.hour * 60 + parts.minute;
  return S_OK;
}

// Decision: minutes outside one day (0 to 1439) are refused.
HRESULT SetMinutes(List* list, int32_t minutes, void (List::*set)(double)) {
  // Refusing here, before the division, keeps the hour within 0 to 23 and the minute within 0 to
  // 59. For example, 615 gives 10:15, kept as about 0.427 of a day, and 1439 gives 23:59.
  if (list == nullptr || minutes < 0 || minutes >= kMinutesPerDay) return S_FALSE;
  platform::DateTimeParts parts;  // 30 December 1899, midnight
  parts.hour = minutes / 60;
  parts.minute = minutes % 60;
  double time = 0;
  // The setter runs only after the conversion has worked, so a failure leaves the stored time
  // alone.
  if (!platform::OleDateFromParts(parts, time)) return S_FALSE;
  (list->*set)(time);
  return S_OK;
}

// An enumeration value put: refused outside the enumeration.
HRESULT SetInRange(List* list, int32_t value, int32_t low, int32_t high, void (List::*set)(int)) {
  // Both bounds are allowed values. Callers pass the enumeration as a plain number, because a
  // client can hand in a number the enumeration does not have.
  if (list == nullptr || value < low || value > high) return S_FALSE;
  (list->*set)(value);
  return S_OK;
}

// The member parsed from an address text; false when it is none.
bool ParseMember(const std::string& text, CMLMember& member) {
  CAddress address;
  // Text that parses but names no box is refused as well. The member gets its address only on
  // success, so callers must not use it after false.
  if (!address.SetInternetEmailAddress(text, 1) || address.GetBox().empty()) return false;
  member.SetAddress(address);
  return true;
}

}  // namespace

// Returns the list's member store, held in m_members from the first successful call on. The
// pointer stays owned by the box object, so callers must not delete it. Without make, a list that
// has no store yet gives null and nothing is made on the disk; of the methods below,
// UpdateListMember is the one that asks for make.
CMLMembers* CBox::Members(bool make) {
  if (List() == nullptr) return nullptr;
  // Tried again on each call while m_members is null, so a store that was not there earlier can
  // still be found later.
  if (m_members == nullptr) m_members = StoreHold<CMLMembers>(m_store.get(), List()->GetMemberProvider());
  // Decision: the member store is made on the disk at once; the kind it
  // records in the box goes with the box's next Update (members are found
  // by the store's path, not by that kind).
  if (m_members == nullptr && make) {
    // Zero means the store could not be made. The client sees just S_FALSE, the same answer as for
    // a bad address, so the log line is what tells the cause.
    if (List()->SetMemberProvider(kMemberStoreTable) == 0) {
      LogWrite(kLogError, "The member store of list " + List()->GetInternetEmailAddress() + " cannot be made");
      return nullptr;
    }
    // The provider is asked for again because SetMemberProvider has just set it; the value read
    // above belongs to the time before the store was made. This can still give null, so callers
    // must test the result.
    m_members = StoreHold<CMLMembers>(m_store.get(), List()->GetMemberProvider());
  }
  return m_members.get();
}

// An enumeration value get: the stored number as the enumeration's value.
template <class E>
static HRESULT EnumValue(List* list, E* out, int (List::*get)() const) {
  if (list == nullptr) return S_FALSE;
  // The stored number is cast without a range check, so a value outside the enumeration reaches
  // the client as it is. A null out still answers S_OK.
  if (out != nullptr) *out = static_cast<E>((list->*get)());
  return S_OK;
}

HRESULT CBox::get_Type(EnumListTypes* pVal) { return EnumValue(List(), pVal, &List::GetModeratedType); }
HRESULT CBox::put_Type(EnumListTypes newVal) {
  // Types 0, 1 and 2 are accepted; a 3 leaves the stored type alone and answers S_FALSE. A value
  // added to the enumeration needs the upper bound raised here.
  return SetInRange(List(), static_cast<int32_t>(newVal), 0, 2, &List::SetModeratedType);
}
HRESULT CBox::get_Owner(std::string* pVal) {
  return Guarded("Owner", [&] { return KindText(List(), pVal, &List::GetOwnerAddress); });
}
HRESULT CBox::put_Owner(const std::string& newVal) {
  return Guarded("Owner", [&] { return SetKindText(List(), newVal, kAddressTextLimit, &List::SetOwnerAddress); });
}
HRESULT CBox::get_Contributors(std::string* pVal) {
  return Guarded("Contributors", [&] { return KindText(List(), pVal, &List::GetContributors); });
}
HRESULT CBox::put_Contributors(const std::string& newVal) {
  return Guarded("Contributors",
                 [&] { return SetKindText(List(), newVal, kAddressTextLimit, &List::SetContributors); });
}
// The stored flag says errors are sent on: SendTo (0); clear: HandleError.
HRESULT CBox::get_ErrorHandling(EnumListErrorHandling* pVal) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  if (pVal != nullptr)
    *pVal = list->GetSendErrorsToStatus() != 0 ? EnumListErrorHandling::SendTo : EnumListErrorHandling::HandleError;
  return S_OK;
}
HRESULT CBox::put_ErrorHandling(EnumListErrorHandling newVal) {
  CListMessageBox* list = List();
  // Tested against the two names and not a range, so any other number is refused before the flag
  // is touched.
  if (list == nullptr || (newVal != EnumListErrorHandling::SendTo && newVal != EnumListErrorHandling::HandleError))
    return S_FALSE;
  // The stored flag runs against the enumeration's number: SendTo is 0 for the client but 1 in the
  // box. A plain cast, as in EnumValue, would therefore report the wrong choice.
  list->SetSendErrorsToStatus(newVal == EnumListErrorHandling::SendTo ? 1 : 0);
  return S_OK;
}
HRESULT CBox::get_ErrorAdministrator(std::string* pVal) {
  return Guarded("ErrorAdministrator", [&] { return KindText(List(), pVal, &List::GetErrorsToAddress); });
}
HRESULT CBox::put_ErrorAdministrator(const std::string& newVal) {
  return Guarded("ErrorAdministrator",
                 [&] { return SetKindText(List(), newVal, kAddressTextLimit, &List::SetErrorsToAddress); });
}
HRESULT CBox::get_ReplyToList(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetReplyToListStatus); }
HRESULT CBox::put_ReplyToList(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetReplyToListStatus); }
HRESULT CBox::get_FromToList(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetFromToListStatus); }
HRESULT CBox::put_FromToList(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetFromToListStatus); }
HRESULT CBox::get_AddListNameToSubject(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetAddListNameToSubjectStatus); }
HRESULT CBox::put_AddListNameToSubject(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetAddListNameToSubjectStatus); }
// This flag and the size in RejectMsgSize are stored apart; putting one leaves the other as it
// was.
HRESULT CBox::get_RejectMsgOnSize(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetRejectMsgOnSizeStatus); }
HRESULT CBox::put_RejectMsgOnSize(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetRejectMsgOnSizeStatus); }
HRESULT CBox::get_RestrictPostingsToMembers(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetRestrictPostingsStatus); }
HRESULT CBox::put_RestrictPostingsToMembers(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetRestrictPostingsStatus); }
HRESULT CBox::get_PostingsRequirePassword(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetPostingsRequirePasswordStatus); }
HRESULT CBox::put_PostingsRequirePassword(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetPostingsRequirePasswordStatus); }
HRESULT CBox::get_AddToInfoServer(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetAddToInfoServerStatus); }
HRESULT CBox::put_AddToInfoServer(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetAddToInfoServerStatus); }
// Join and leave are kept as the list's subscribe and unsubscribe settings, so look for those
// names on the store's side.
HRESULT CBox::get_AllowJoin(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetAllowSubscribeStatus); }
HRESULT CBox::put_AllowJoin(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetAllowSubscribeStatus); }
HRESULT CBox::get_AllowLeave(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetAllowUnsubscribeStatus); }
HRESULT CBox::put_AllowLeave(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetAllowUnsubscribeStatus); }
HRESULT CBox::get_AllowRecipients(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetAllowRecipientsStatus); }
HRESULT CBox::put_AllowRecipients(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetAllowRecipientsStatus); }
// Stored as ReqAuthRecipients; RequireModeratorOnJoin below has the matching ReqAuthSubscribe.
HRESULT CBox::get_RestrictRecipientsToModerator(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetReqAuthRecipientsStatus); }
HRESULT CBox::put_RestrictRecipientsToModerator(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetReqAuthRecipientsStatus); }
HRESULT CBox::get_AllowChangeModerator(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetAllowChangeModeratorStatus); }
HRESULT CBox::put_AllowChangeModerator(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetAllowChangeModeratorStatus); }
HRESULT CBox::get_RequireModeratorOnJoin(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetReqAuthSubscribeStatus); }
HRESULT CBox::put_RequireModeratorOnJoin(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetReqAuthSubscribeStatus); }
HRESULT CBox::get_Digests(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetDigestsStatus); }
HRESULT CBox::put_Digests(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetDigestsStatus); }
// Putting this does not touch Digests. The two flags are stored apart, and a client that wants
// both must put both.
HRESULT CBox::get_OnlyDigests(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetOnlyDigestsStatus); }
HRESULT CBox::put_OnlyDigests(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetOnlyDigestsStatus); }
// The three sending conditions each have a flag here and a value elsewhere: this one goes with
// NumberDigestMessages, SendOnOldestMessage with AgeOldestMessage and SendAtMinutesInDay with
// MinutesInDay. Putting a value does not turn its flag on.
HRESULT CBox::get_SendOnNumberMessages(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetSendOnNumberStatus); }
HRESULT CBox::put_SendOnNumberMessages(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetSendOnNumberStatus); }
HRESULT CBox::get_SendOnOldestMessage(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetSendOnOldestStatus); }
HRESULT CBox::put_SendOnOldestMessage(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetSendOnOldestStatus); }
// A flag despite its name; the minute itself is read and written through MinutesInDay.
HRESULT CBox::get_SendAtMinutesInDay(int32_t* pVal) { return KindFlag(List(), pVal, &List::GetSendAtTimeStatus); }
HRESULT CBox::put_SendAtMinutesInDay(int32_t newVal) { return SetKindFlag(List(), newVal, &List::SetSendAtTimeStatus); }
HRESULT CBox::get_RejectMsgSize(int32_t* pVal) { return KindNumber(List(), pVal, &List::GetRejectMsgSize); }
HRESULT CBox::put_RejectMsgSize(int32_t newVal) { return SetKindNumber(List(), newVal, &List::SetRejectMsgSize); }
HRESULT CBox::get_NumberDigestMessages(int32_t* pVal) { return KindNumber(List(), pVal, &List::GetNumberDigestMessages); }
HRESULT CBox::put_NumberDigestMessages(int32_t newVal) { return SetKindNumber(List(), newVal, &List::SetNumberDigestMessages); }
// Days are numbered from Sunday as 0 to Saturday as 6. The number goes straight to the list's day
// setting, so getter and setter of a day must use the same one.
HRESULT CBox::get_DigestSunday(int32_t* pVal) { return DigestDay(0, pVal); }
HRESULT CBox::put_DigestSunday(int32_t newVal) { return SetDigestDay(0, newVal); }
HRESULT CBox::get_DigestMonday(int32_t* pVal) { return DigestDay(1, pVal); }
HRESULT CBox::put_DigestMonday(int32_t newVal) { return SetDigestDay(1, newVal); }
HRESULT CBox::get_DigestTuesday(int32_t* pVal) { return DigestDay(2, pVal); }
HRESULT CBox::put_DigestTuesday(int32_t newVal) { return SetDigestDay(2, newVal); }
HRESULT CBox::get_DigestWednesday(int32_t* pVal) { return DigestDay(3, pVal); }
HRESULT CBox::put_DigestWednesday(int32_t newVal) { return SetDigestDay(3, newVal); }
HRESULT CBox::get_DigestThursday(int32_t* pVal) { return DigestDay(4, pVal); }
HRESULT CBox::put_DigestThursday(int32_t newVal) { return SetDigestDay(4, newVal); }
HRESULT CBox::get_DigestFriday(int32_t* pVal) { return DigestDay(5, pVal); }
HRESULT CBox::put_DigestFriday(int32_t newVal) { return SetDigestDay(5, newVal); }
HRESULT CBox::get_DigestSaturday(int32_t* pVal) { return DigestDay(6, pVal); }
HRESULT CBox::put_DigestSaturday(int32_t newVal) { return SetDigestDay(6, newVal); }
// Shared by the seven day getters. The day is not checked here, so callers must keep to 0 to 6.
HRESULT CBox::DigestDay(int day, int32_t* out) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  // VARIANT_TRUE is -1, so the client reads -1 for a day that is on, whatever nonzero number is
  // stored.
  if (out != nullptr) *out = list->GetDigestDayStatus(day) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CBox::SetDigestDay(int day, int32_t value) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  // Any nonzero value counts as on: a script's -1 and a plain 1 are both stored as 1.
  list->SetDigestDayStatus(day, value != 0 ? 1 : 0);
  return S_OK;
}
HRESULT CBox::get_PostingPassword(std::string* pVal) {
  return Guarded("PostingPassword", [&] { return KindText(List(), pVal, &List::GetPostingPassword); });
}
HRESULT CBox::put_PostingPassword(const std::string& newVal) {
  return Guarded("PostingPassword", [&] {
    // One below the store's password size, so a change of that constant moves this limit with it.
    return SetKindText(List(), newVal, List::kPostingPasswordSize - 1, &List::SetPostingPassword);
  });
}
HRESULT CBox::get_ToHeader(EnumListToAddress* pVal) {
  return EnumValue(List(), pVal, &List::GetSetToHdrStatus);
}
HRESULT CBox::put_ToHeader(EnumListToAddress newVal) {
  // Only 0 and 1 are accepted; anything else answers S_FALSE and keeps the stored choice.
  return SetInRange(List(), static_cast<int32_t>(newVal), 0, 1, &List::SetSetToHdrStatus);
}
// On: attachments are handled (a mode already chosen stays); off: allowed.
HRESULT CBox::get_NoAttachments(int32_t* pVal) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  // Removing and refusing both read as on; which of the two applies is told by NoAttachmentsType.
  if (pVal != nullptr) *pVal = list->GetAttachmentMode() != kAttachmentsAllowed ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CBox::put_NoAttachments(int32_t newVal) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  if (newVal == 0) {
    // Turning the handling off overwrites the mode. A list that refused (2) goes to 0 here, and
    // turning it on again gives 1, so a client that wants refusal must put the type again.
    list->SetAttachmentMode(kAttachmentsAllowed);
  } else if (list->GetAttachmentMode() == kAttachmentsAllowed) {
    // Only mode 0 gets here; with mode 2 already chosen, a true value changes nothing.
    list->SetAttachmentMode(kAttachmentsRemoved);
  }
  return S_OK;
}
// The mode as the enumeration says: RemoveAttachment for a stored 1 (or
// none chosen), RejectMessage for a stored 2.
HRESULT CBox::get_NoAttachmentsType(EnumListAttachments* pVal) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  // Mode 0 also reads as RemoveAttachment, so this answer alone does not tell whether attachments
  // are handled; NoAttachments does.
  if (pVal != nullptr)
    *pVal = list->GetAttachmentMode() == kAttachmentsRefused ? EnumListAttachments::RejectMessage
                                                             : EnumListAttachments::RemoveAttachment;
  return S_OK;
}
HRESULT CBox::put_NoAttachmentsType(EnumListAttachments newVal) {
  CListMessageBox* list = List();
  if (list == nullptr ||
      (newVal != EnumListAttachments::RemoveAttachment && newVal != EnumListAttachments::RejectMessage))
    return S_FALSE;
  // Neither choice is mode 0, so putting a type also turns NoAttachments on, even if the client
  // had put it off before.
  list->SetAttachmentMode(newVal == EnumListAttachments::RejectMessage ? kAttachmentsRefused : kAttachmentsRemoved);
  return S_OK;
}
HRESULT CBox::get_InfoServerFormat(EnumInfoServerFormat* pVal) {
  return EnumValue(List(), pVal, &List::GetAddToInfoServerType);
}
HRESULT CBox::put_InfoServerFormat(EnumInfoServerFormat newVal) {
  return SetInRange(List(), static_cast<int32_t>(newVal), 0, 1, &List::GetAddToInfoServerType);
}
// Bit 0 of the moderator-notify value; the other bits stay.
HRESULT CBox::get_NotifyModeratorOnCommand(int32_t* pVal) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  if (pVal != nullptr) *pVal = (list->GetModeratorNotify() & 1) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CBox::put_NotifyModeratorOnCommand(int32_t newVal) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  // The old value is read first so that its other bits survive: a stored 6 becomes 7 when turned
  // on, and a stored 7 becomes 6 when turned off.
  list->SetModeratorNotify((list->GetModeratorNotify() & ~1) | (newVal != 0 ? 1 : 0));
  return S_OK;
}
HRESULT CBox::get_AgeOldestMessage(int32_t* pVal) { return Minutes(List(), pVal, &List::GetAgeOldestMessage); }
// The age is kept as a time of day, so it cannot reach a full day: 1439 minutes is the longest,
// and 1440 is refused.
HRESULT CBox::put_AgeOldestMessage(int32_t newVal) { return SetMinutes(List(), newVal, &List::SetAgeOldestMessage); }
HRESULT CBox::get_MinutesInDay(int32_t* pVal) { return Minutes(List(), pVal, &List::GetDigestTimeOfDay); }
HRESULT CBox::put_MinutesInDay(int32_t newVal) { return SetMinutes(List(), newVal, &List::SetDigestTimeOfDay); }
HRESULT CBox::get_DigestPreamble(std::string* pVal) {
  return Guarded("DigestPreamble", [&] {
    CListMessageBox* list = List();
    std::string text;
    // The text is read into a local first, so a failed read leaves the client's string untouched.
    if (list == nullptr || !list->GetPreamble(text)) return S_FALSE;
    return Out(pVal, std::move(text));
  });
}
HRESULT CBox::put_DigestPreamble(const std::string& newVal) {
  return Guarded("DigestPreamble", [&] {
    CListMessageBox* list = List();
    // S_FALSE stands both for a box that is no list and for a text the list did not take. No
    // length limit is applied here.
    return list != nullptr && list->SetPreamble(newVal) ? S_OK : S_FALSE;
  });
}
// Works as the preamble's getter does, on the list's body text: pVal is written only after a
// successful read.
HRESULT CBox::get_DigestBody(std::string* pVal) {
  return Guarded("DigestBody", [&] {
    CListMessageBox* list = List();
    std::string text;
    if (list == nullptr || !list->GetBody(text)) return S_FALSE;
    return Out(pVal, std::move(text));
  });
}
HRESULT CBox::put_DigestBody(const std::string& newVal) {
  return Guarded("DigestBody", [&] {
    CListMessageBox* list = List();
    return list != nullptr && list->SetBody(newVal) ? S_OK : S_FALSE;
  });
}
HRESULT CBox::get_InfoServerID(double* pVal) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  if (pVal != nullptr) *pVal = list->GetInfoServerID();
  return S_OK;
}
HRESULT CBox::put_InfoServerID(double newVal) {
  CListMessageBox* list = List();
  if (list == nullptr) return S_FALSE;
  // Unlike the minutes and the enumeration values, the number is passed on without a range check.
  list->SetInfoServerID(newVal);
  return S_OK;
}

// ------------------------------------------------------------- members

HRESULT CBox::AddListMember(const std::string& eMailAddress) {
  // Goes through the same store update with both flags 0, so the record handed over for an address
  // already in the list has digest format and ban cleared.
  return UpdateListMember(eMailAddress, 0, 0);
}
HRESULT CBox::UpdateListMember(const std::string& eMailAddress, int32_t bDigestFormat, int32_t bBan) {
  return Guarded("UpdateListMember", [&] {
    // The first member added makes the store. This comes before the address is parsed, so the
    // store can exist afterwards even though the address was refused.
    CMLMembers* members = Members(true);
    CMLMember member;
    if (members == nullptr || !ParseMember(eMailAddress, member)) return S_FALSE;
    // Both flags are brought to 0 or 1, so a script's True (-1) is not stored as -1; GetListMember
    // reads the ban back from bit 0.
    member.SetDigestFormat(bDigestFormat != 0 ? 1 : 0);
    member.SetRestricted(bBan != 0 ? 1 : 0);
    return members->Update(member) ? S_OK : S_FALSE;
  });
}
HRESULT CBox::RemoveListMember(const std::string& eMailAddress) {
  return Guarded("RemoveListMember", [&] {
    // Asked for without make: removing from a list that has no member store answers S_FALSE and
    // creates nothing.
    CMLMembers* members = Members();
    if (members == nullptr) return S_FALSE;
    // The text goes to the store as the client gave it, without the ParseMember check used when
    // adding.
    return members->Delete(eMailAddress, 1) ? S_OK : S_FALSE;
  });
}
HRESULT CBox::get_NumberOfListMembers(int32_t* pVal) {
  return Guarded("NumberOfListMembers", [&] {
    CMLMembers* members = Members();
    long count = 0;
    // A list whose member store was not made yet answers S_FALSE, not a count of 0, and pVal keeps
    // its old value.
    if (members == nullptr || !members->GetCount(&count)) return S_FALSE;
    if (pVal != nullptr) *pVal = static_cast<int32_t>(count);
    return S_OK;
  });
}
HRESULT CBox::GetListMember(int32_t lIndex, std::string* eMailAddress, int32_t* bDigestFormat, int32_t* bBan) {
  return Guarded("GetListMember", [&] {
    CMLMembers* members = Members();
    if (members == nullptr || lIndex < 0) return S_FALSE;
    // Each call starts again from the first record, so the result does not depend on where an
    // earlier call stopped. Index 0 is the record Top gives; index 2 is reached by Skip(2) from
    // there. An empty store or an index past the end ends in the null test below.
    CMLMember* member = members->Top();
    if (member != nullptr && lIndex > 0) member = members->Skip(lIndex);
    if (member == nullptr) return S_FALSE;
    if (eMailAddress != nullptr) *eMailAddress = member->GetAddress().GetInternetEmailAddress();
    if (bDigestFormat != nullptr) *bDigestFormat = member->GetDigestFormat() != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    // Only bit 0 means banned; other bits in the restricted value do not make a member read as
    // banned.
    if (bBan != nullptr) *bBan = (member->GetRestricted() & 1) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

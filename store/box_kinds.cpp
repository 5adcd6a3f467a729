// store/box_kinds.cpp - the kinds' settings in the 4096 bytes of kind data.
// Binding: the offsets below are the stored layout of MsgBoxes4.DATA;
// several kinds share an offset for different settings.
#include "store/box_kinds.h"

#include <cstring>

#include "core/common/le_bytes.h"
#include "store/archive.h"
#include "store/box_kinds_internal.h"
#include "store/box_types.h"
#include "store/storage_provider.h"
#include "store/store_log.h"

namespace {

// User box.
constexpr unsigned kUserDeleteOnForward = 4;
constexpr unsigned kUserForwardStatus = 8;
// 12 + 256 = 268, exactly where the quota status starts. The field cannot grow without running
// into it.
constexpr KindText kUserForwardAddresses{12, 256};
constexpr unsigned kUserQuotaStatus = 268;
// The quota fields are four-byte integers packed from 268 to 287, so each offset is the one before
// it plus 4.
constexpr unsigned kUserDiskQuota = 272;
constexpr unsigned kUserMessageQuota = 276;
constexpr unsigned kUserMessageSizeQuota = 280;
constexpr unsigned kUserWinAuthorization = 284;
// Forward box.
constexpr KindText kForwardAddresses{4, 256};
// Follows the address text directly: 4 + 256 = 260.
constexpr unsigned kForwardResendStatus = 260;
// List shortcut.
constexpr unsigned kShortcutAddTo = 4;
constexpr unsigned kShortcutRemoveFrom = 8;
// A double in bytes 12 to 19. The offset is not a multiple of 8, one reason why KindDouble copies
// bytes instead of reading through a double pointer.
constexpr unsigned kShortcutListId = 12;
// Information server.
constexpr unsigned kInfoMailingListAction = 4;
constexpr unsigned kInfoListId = 8;  // double
// First byte after the eight of the list id, 8 + 8 = 16.
constexpr unsigned kInfoHasItems = 16;
// Runs from 20 to 279; the copy-to status begins at 280.
constexpr KindText kInfoItemListFile{20, 260};
constexpr unsigned kInfoCopyTo = 280;
// Ends at 539. For a mailing list these same bytes lie in other fields, so the accessors must
// match the kind of the box.
constexpr KindText kInfoCopyToAddresses{284, 256};
// Mailing list.
constexpr unsigned kListModeratedType = 4;
// The list offsets are not declared in ascending order: 8 and 16, on either side of this one, come
// further down. Look through the whole group before placing a new field.
constexpr unsigned kListAllowSubscribe = 12;
// Covers bytes 20 to 275.
constexpr KindText kListOwner{20, 256};
constexpr unsigned kListSetToHeader = 536;
// Another double off an 8-byte boundary, in bytes 540 to 547.
constexpr unsigned kListInfoServerId = 540;
// 568 + 256 = 824, where the message size limit kListRejectMsgSize starts.
constexpr KindText kListErrorsTo{568, 256};
constexpr unsigned kListSendErrorsTo = 828;          // flag byte
constexpr unsigned kListAddToInfoServer = 833;       // flag byte
// A four-byte integer at an odd offset, bytes 879 to 882, right before the contributors' text at
// 883.
constexpr unsigned kListAddToInfoServerType = 879;
// 883 + 256 = 1139, the start of kListAttachmentMode.
constexpr KindText kListContributors{883, 256};
constexpr unsigned kListAllowChangeModerator = 1147;  // flag byte
constexpr unsigned kListAllowRecipients = 1148;       // flag byte
constexpr unsigned kListReqAuthSubscribe = 1149;      // flag byte
constexpr unsigned kListReqAuthRecipients = 1151;     // flag byte
constexpr unsigned kListReplyToList = 8;
constexpr unsigned kListRestrictPostings = 16;
constexpr unsigned kListRejectMsgSize = 824;
constexpr unsigned kListAddNameToSubject = 829;  // flag byte
constexpr unsigned kListDigests = 830;           // flag byte
constexpr unsigned kListOnlyDigests = 831;       // flag byte
constexpr unsigned kListAllowUnsubscribe = 834;  // flag byte
constexpr unsigned kListRejectOnSize = 835;      // flag byte
constexpr unsigned kListRequirePassword = 836;   // flag byte
constexpr unsigned kListFromToList = 837;        // flag byte
// The size comes from the class, but the room is fixed here: the next field,
// kListAddToInfoServerType, starts at 879, so the size must not exceed 41.
constexpr KindText kListPostingPassword{838, CListMessageBox::kPostingPasswordSize};
constexpr unsigned kListAttachmentMode = 1139;
constexpr unsigned kListSendOnNumber = 1157;     // flag byte
constexpr unsigned kListSendOnOldest = 1158;     // flag byte
constexpr unsigned kListSendAtTime = 1159;       // flag byte
// Day 0 is byte 1160 and day 6 is byte 1166. GetDigestDayStatus and SetDigestDayStatus add the day
// to this offset.
constexpr unsigned kListDigestDays = 1160;       // seven flag bytes, Sunday first
constexpr unsigned kListNumberDigestMessages = 1168;
// Bytes 1172 to 1179, directly followed by the other double at 1180, which ends at 1187.
constexpr unsigned kListAgeOldestMessage = 1172;  // double
constexpr unsigned kListDigestTimeOfDay = 1180;   // double
constexpr unsigned kListDigestFormat = 1188;
// A four-byte integer at an odd offset; it ends at 1420, just before kListDigestAllowAttachments.
constexpr unsigned kListModeratorNotify = 1417;
constexpr unsigned kListDigestAllowAttachments = 1421;
// Group.
constexpr unsigned kGroupDistributionType = 264;
constexpr unsigned kGroupDistributionMsgs = 268;
// Robot.
constexpr KindText kRobotCommandFile{4, 260};
constexpr unsigned kRobotIncludeHeader = 264;
// 268 + 260 = 528, the offset of the export type, so this path has no spare room after it.
constexpr KindText kRobotStartupPath{268, 260};
constexpr unsigned kRobotExportType = 528;
constexpr unsigned kRobotDeleteFiles = 532;
// Date and time are two separate doubles, in bytes 536 to 543 and 544 to 551.
constexpr unsigned kRobotScheduleDate = 536;
constexpr unsigned kRobotScheduleTime = 544;
constexpr unsigned kRobotScheduleType = 552;
constexpr unsigned kRobotUseAccount = 556;  // flag byte
// The account password starts at 621, so kAccountNameSize may be at most 64.
constexpr KindText kRobotAccountName{557, CRobotMessageBox::kAccountNameSize};
// The wait time starts at 656, which leaves at most 35 bytes for kAccountPasswordSize.
constexpr KindText kRobotAccountPassword{621, CRobotMessageBox::kAccountPasswordSize};
constexpr unsigned kRobotRuleWaitTime = 656;  // double
constexpr unsigned kRobotOnArrival = 664;     // flag bytes from here
// The six flags take one byte each, from 664 to 669. Writing one of them as an integer would
// overwrite the next three.
constexpr unsigned kRobotOnSchedule = 665;
constexpr unsigned kRobotRunCommand = 666;
constexpr unsigned kRobotWaitForFinish = 667;
constexpr unsigned kRobotWaitForTime = 668;
constexpr unsigned kRobotSendMessage = 669;
// Relay.
constexpr unsigned kRelayETRN = 0;
// The relay fields start at 0, while the other offsets defined in this list begin at 4 or later.
constexpr unsigned kRelayATRN = 4;
constexpr unsigned kRelayOutbound = 8;
constexpr unsigned kRelayOldestMsg = 12;
constexpr unsigned kRelayEveryMinute = 16;
constexpr unsigned kRelayPriority = 20;
constexpr unsigned kRelayPeerIP = 24;
constexpr unsigned kRelayIPList = 28;
// Each of the four values lies 24 bytes after its status: 8 and 32, 12 and 36, 16 and 40, 20 and
// 44.
constexpr unsigned kRelayOutboundValue = 32;
constexpr unsigned kRelayOldestMsgValue = 36;
constexpr unsigned kRelayEveryMinuteValue = 40;
constexpr unsigned kRelayPriorityValue = 44;
constexpr unsigned kRelayForceConnection = 48;

}  // namespace

// Reads four bytes, low byte first, on any host, so FF FF FF FF gives -1. The offset is not
// checked; it must leave four bytes inside the kind data.
int32_t KindInt(const CMessageBox& box, unsigned offset) { return static_cast<int32_t>(GetLe32(box.GetData() + offset)); }

// Counterpart of KindInt with the same byte order. It writes four bytes, so it must not be used on
// offsets marked as flag bytes.
void SetKindInt(CMessageBox& box, unsigned offset, int32_t value) {
  PutLe32(box.GetData() + offset, static_cast<uint32_t>(value));
}

double KindDouble(const CMessageBox& box, unsigned offset) {
  double value = 0;
  // Copied byte by byte since offsets such as 540 are not aligned for a double. The bytes are
  // taken in the host's own order, unlike the integers.
  std::memcpy(&value, box.GetData() + offset, sizeof value);
  return value;
}

// Keeps the same byte order as KindDouble, so a stored value comes back bit for bit.
void SetKindDouble(CMessageBox& box, unsigned offset, double value) {
  std::memcpy(box.GetData() + offset, &value, sizeof value);
}

// Any nonzero byte reads as 1, so callers can compare with 1 whatever was stored.
int KindFlag(const CMessageBox& box, unsigned offset) { return box.GetData()[offset] != 0 ? 1 : 0; }

// Touches one byte and stores only 0 or 1: a value of 256 is kept as 1, where a plain cast to a
// byte would lose it.
void SetKindFlag(CMessageBox& box, unsigned offset, int value) { box.GetData()[offset] = value != 0 ? 1 : 0; }

// Relies on FixedText to stop at the first NUL or at the end of the field, so a field filled to
// its last byte does not run into the next one.
std::string KindTextValue(const CMessageBox& box, KindText text) {
  return FixedText(box.GetData() + text.offset, text.size);
}

void SetKindTextValue(CMessageBox& box, KindText text, const std::string& value) {
  // One byte is always left for the terminator.
  SetFixedText(box.GetData() + text.offset, text.size, value, text.size - 1);
}

// Shared by the kinds that own a folder named after their box id. Returns 0 for success and turns
// every other code into 1.
int RemoveBoxFolder(CMessageBox& box) {
  const int rc = RemoveFolderTree(box.GetProvider()->MakeStoreFilePath(box.GetBoxIDAsStr()));
  return rc == 0 ? 0 : 1;  // a box folder that was never made is no failure
}

// --- user box ---

CUserMessageBox::~CUserMessageBox() = default;

// Same convention as RemoveBoxFolder, where 0 is success; SaveFiles below uses 1 for success.
int CUserMessageBox::RemoveFiles() { return RemoveBoxFolder(*this); }

// Makes sure the box's folder exists. The result is 1 unless something was thrown, which is logged
// and becomes 0 so that no exception reaches the caller.
int CUserMessageBox::SaveFiles() try {
  MakeBoxDirPath();
  return 1;
} catch (...) {
  StoreLogCaught("CUserMessageBox::SaveFiles");
  return 0;
}

std::string CUserMessageBox::GetForwardAddresses() const { return KindTextValue(*this, kUserForwardAddresses); }
// Cut to 255 bytes by SetKindTextValue, without a sign to the caller; a long address list can lose
// its end in the middle of an address.
void CUserMessageBox::SetForwardAddresses(const std::string& addresses) {
  SetKindTextValue(*this, kUserForwardAddresses, addresses);
}
// The quotas are stored and returned as they are, without a range check or a rule for 0 or
// negative values.
int CUserMessageBox::GetDiskQuota() const { return KindInt(*this, kUserDiskQuota); }
void CUserMessageBox::SetDiskQuota(int value) { SetKindInt(*this, kUserDiskQuota, value); }
int CUserMessageBox::GetMessageQuota() const { return KindInt(*this, kUserMessageQuota); }
void CUserMessageBox::SetMessageQuota(int value) { SetKindInt(*this, kUserMessageQuota, value); }
int CUserMessageBox::GetMessageSizeQuota() const { return KindInt(*this, kUserMessageSizeQuota); }
void CUserMessageBox::SetMessageSizeQuota(int value) { SetKindInt(*this, kUserMessageSizeQuota, value); }
int CUserMessageBox::GetWinAuthorization() const { return KindInt(*this, kUserWinAuthorization); }
void CUserMessageBox::SetWinAuthorization(int value) { SetKindInt(*this, kUserWinAuthorization, value); }
// Kept apart from the three quota numbers, so changing a quota leaves this status as it was.
int CUserMessageBox::GetQuotaStatus() const { return KindInt(*this, kUserQuotaStatus); }
void CUserMessageBox::SetQuotaStatus(int value) { SetKindInt(*this, kUserQuotaStatus, value); }
// Uses the same bytes as GetBoxForwardStatus, which reaches them through a plain CMessageBox after
// checking the type.
int CUserMessageBox::GetForwardStatus() const { return KindInt(*this, kUserForwardStatus); }
void CUserMessageBox::SetForwardStatus(int value) { SetKindInt(*this, kUserForwardStatus, value); }
int CUserMessageBox::GetDeleteOnForwardStatus() const { return KindInt(*this, kUserDeleteOnForward); }
void CUserMessageBox::SetDeleteOnForwardStatus(int value) { SetKindInt(*this, kUserDeleteOnForward, value); }

namespace {

// Guards the free functions below. They take any box, but the bytes at these offsets hold user
// settings only for these two types. The box factory has no case of its own for the postmaster
// type, so such a box need not be a CUserMessageBox, and the check goes by type, not by class.
bool KeepsUserSettings(CMessageBox& box) {
  return box.GetType() == kBoxTypeUser || box.GetType() == kBoxTypePostmaster;
}

}  // namespace

// Other kinds give 0 instead of foreign data: in an information server box the same bytes at
// offset 8 are the first half of a list id.
int GetBoxForwardStatus(CMessageBox& box) { return KeepsUserSettings(box) ? KindInt(box, kUserForwardStatus) : 0; }
void SetBoxForwardStatus(CMessageBox& box, int value) {
  // Ignored for other kinds, since a write here would damage their settings; the caller is not
  // told.
  if (KeepsUserSettings(box)) SetKindInt(box, kUserForwardStatus, value);
}
int GetBoxDeleteOnForwardStatus(CMessageBox& box) {
  // Without the check a forward box would return the first four characters of its addresses as a
  // number.
  return KeepsUserSettings(box) ? KindInt(box, kUserDeleteOnForward) : 0;
}
void SetBoxDeleteOnForwardStatus(CMessageBox& box, int value) {
  if (KeepsUserSettings(box)) SetKindInt(box, kUserDeleteOnForward, value);
}
std::string GetBoxForwardAddresses(CMessageBox& box) {
  // Other kinds give an empty text, the same answer as a user box without forward addresses.
  return KeepsUserSettings(box) ? KindTextValue(box, kUserForwardAddresses) : std::string();
}
void SetBoxForwardAddresses(CMessageBox& box, const std::string& addresses) {
  // The check matters most here, because the text field is zeroed over its full 256 bytes, from 12
  // to 267. In a robot box that would wipe most of the command path and the header setting.
  if (KeepsUserSettings(box)) SetKindTextValue(box, kUserForwardAddresses, addresses);
}

// --- alias box ---

CAliasMessageBox::~CAliasMessageBox() = default;

// Box ids are doubles throughout, as the provider hands them out, so they are stored with the
// double helpers and not as integers.
double CAliasMessageBox::GetDestinationBoxID() const { return KindDouble(*this, kAliasDestinationOffset); }
void CAliasMessageBox::SetDestinationBoxID(double id) { SetKindDouble(*this, kAliasDestinationOffset, id); }

// --- forward box ---

CForwardMessageBox::~CForwardMessageBox() = default;

std::string CForwardMessageBox::GetDestinationBoxAddresses() const { return KindTextValue(*this, kForwardAddresses); }
// Replaces the whole field; at most 255 bytes are kept and the rest is zeroed.
void CForwardMessageBox::SetDestinationBoxAddresses(const std::string& addresses) {
  SetKindTextValue(*this, kForwardAddresses, addresses);
}
// Stored as a full integer, so a value other than 0 and 1 comes back unchanged.
int CForwardMessageBox::GetResendStatus() const { return KindInt(*this, kForwardResendStatus); }
void CForwardMessageBox::SetResendStatus(int value) { SetKindInt(*this, kForwardResendStatus, value); }

// --- list shortcut ---

CListShortCutMessageBox::~CListShortCutMessageBox() = default;

// Holds only the id. Nothing here checks that a box with that id exists.
double CListShortCutMessageBox::GetListBoxID() const { return KindDouble(*this, kShortcutListId); }
void CListShortCutMessageBox::SetListBoxID(double id) { SetKindDouble(*this, kShortcutListId, id); }
// Adding and removing are two independent integers; setting one does not clear the other.
int CListShortCutMessageBox::GetAddToStatus() const { return KindInt(*this, kShortcutAddTo); }
void CListShortCutMessageBox::SetAddToStatus(int value) { SetKindInt(*this, kShortcutAddTo, value); }
int CListShortCutMessageBox::GetRemoveFromStatus() const { return KindInt(*this, kShortcutRemoveFrom); }
void CListShortCutMessageBox::SetRemoveFromStatus(int value) { SetKindInt(*this, kShortcutRemoveFrom, value); }

// --- information server ---

CInfoServerMessageBox::~CInfoServerMessageBox() = default;

// Deletes the folder of the box and leaves the kind data as it is, so the settings still name
// their files afterwards.
int CInfoServerMessageBox::RemoveFiles() { return RemoveBoxFolder(*this); }
int CInfoServerMessageBox::GetMailingListAction() const { return KindInt(*this, kInfoMailingListAction); }
void CInfoServerMessageBox::SetMailingListAction(int value) { SetKindInt(*this, kInfoMailingListAction, value); }
// A stored number, not worked out from the item list; whoever changes the items has to set it.
int CInfoServerMessageBox::GetHasItemsStatus() const { return KindInt(*this, kInfoHasItems); }
void CInfoServerMessageBox::SetHasItemsStatus(int value) { SetKindInt(*this, kInfoHasItems, value); }
// A mailing list box has a method of the same name pattern for the opposite link, GetInfoServerID.
// Each side stores its own id, and setting one does not update the other.
double CInfoServerMessageBox::GetListBoxID() const { return KindDouble(*this, kInfoListId); }
void CInfoServerMessageBox::SetListBoxID(double id) { SetKindDouble(*this, kInfoListId, id); }
std::string CInfoServerMessageBox::GetItemListFileName() const { return KindTextValue(*this, kInfoItemListFile); }
// Changes the stored name only; no file is created, renamed or removed. At most 259 bytes fit.
void CInfoServerMessageBox::SetItemListFileName(const std::string& name) {
  SetKindTextValue(*this, kInfoItemListFile, name);
}
int CInfoServerMessageBox::GetCopyToStatus() const { return KindInt(*this, kInfoCopyTo); }
void CInfoServerMessageBox::SetCopyToStatus(int value) { SetKindInt(*this, kInfoCopyTo, value); }
// Independent of the copy-to status: the addresses stay stored when the status is set to 0.
std::string CInfoServerMessageBox::GetCopyToAddresses() const { return KindTextValue(*this, kInfoCopyToAddresses); }
void CInfoServerMessageBox::SetCopyToAddresses(const std::string& addresses) {
  SetKindTextValue(*this, kInfoCopyToAddresses, addresses);
}

// --- mailing list (settings; templates and members in box_kinds_files.cpp) ---

CListMessageBox::~CListMessageBox() = default;

// As for the other kinds with a folder, 0 means success.
int CListMessageBox::RemoveFiles() { return RemoveBoxFolder(*this); }

std::string CListMessageBox::GetOwnerAddress() const { return KindTextValue(*this, kListOwner); }
// Up to 255 bytes are kept. The contributors and errors-to texts below have the same size and
// limit.
void CListMessageBox::SetOwnerAddress(const std::string& address) { SetKindTextValue(*this, kListOwner, address); }
std::string CListMessageBox::GetContributors() const { return KindTextValue(*this, kListContributors); }
void CListMessageBox::SetContributors(const std::string& text) { SetKindTextValue(*this, kListContributors, text); }
std::string CListMessageBox::GetErrorsToAddress() const { return KindTextValue(*this, kListErrorsTo); }
void CListMessageBox::SetErrorsToAddress(const std::string& address) {
  SetKindTextValue(*this, kListErrorsTo, address);
}
// Many list settings are single flag bytes. Setting 5 and reading back gives 1, while the integer
// settings in this class return 5 as given. Keep each getter and setter on the same helper, or
// neighbouring bytes are read or overwritten.
int CListMessageBox::GetSendErrorsToStatus() const { return KindFlag(*this, kListSendErrorsTo); }
void CListMessageBox::SetSendErrorsToStatus(int value) { SetKindFlag(*this, kListSendErrorsTo, value); }
int CListMessageBox::GetReqAuthSubscribeStatus() const { return KindFlag(*this, kListReqAuthSubscribe); }
void CListMessageBox::SetReqAuthSubscribeStatus(int value) { SetKindFlag(*this, kListReqAuthSubscribe, value); }
int CListMessageBox::GetAllowRecipientsStatus() const { return KindFlag(*this, kListAllowRecipients); }
void CListMessageBox::SetAllowRecipientsStatus(int value) { SetKindFlag(*this, kListAllowRecipients, value); }
int CListMessageBox::GetReqAuthRecipientsStatus() const { return KindFlag(*this, kListReqAuthRecipients); }
void CListMessageBox::SetReqAuthRecipientsStatus(int value) { SetKindFlag(*this, kListReqAuthRecipients, value); }
int CListMessageBox::GetAllowChangeModeratorStatus() const { return KindFlag(*this, kListAllowChangeModerator); }
void CListMessageBox::SetAllowChangeModeratorStatus(int value) {
  SetKindFlag(*this, kListAllowChangeModerator, value);
}
// An integer at 12, although the matching unsubscribe setting is a flag byte at 834; the two must
// not share a helper.
int CListMessageBox::GetAllowSubscribeStatus() const { return KindInt(*this, kListAllowSubscribe); }
void CListMessageBox::SetAllowSubscribeStatus(int value) { SetKindInt(*this, kListAllowSubscribe, value); }
int CListMessageBox::GetModeratedType() const { return KindInt(*this, kListModeratedType); }
void CListMessageBox::SetModeratedType(int value) { SetKindInt(*this, kListModeratedType, value); }
int CListMessageBox::GetModeratorNotify() const { return KindInt(*this, kListModeratorNotify); }
void CListMessageBox::SetModeratorNotify(int value) { SetKindInt(*this, kListModeratorNotify, value); }
// The second "Set" in the name belongs to the setting: this one reads, and SetSetToHdrStatus
// writes.
int CListMessageBox::GetSetToHdrStatus() const { return KindInt(*this, kListSetToHeader); }
void CListMessageBox::SetSetToHdrStatus(int value) { SetKindInt(*this, kListSetToHeader, value); }
double CListMessageBox::GetInfoServerID() const { return KindDouble(*this, kListInfoServerId); }
void CListMessageBox::SetInfoServerID(double id) { SetKindDouble(*this, kListInfoServerId, id); }
// Cuts the stored double to an int, dropping any fraction, so 17.0 gives 17. The id must fit into
// an int for this; GetInfoServerID returns it in full.
int CListMessageBox::GetInfoServerBoxID() const { return static_cast<int>(GetInfoServerID()); }
int CListMessageBox::GetAddToInfoServerStatus() const { return KindFlag(*this, kListAddToInfoServer); }
void CListMessageBox::SetAddToInfoServerStatus(int value) { SetKindFlag(*this, kListAddToInfoServer, value); }
// A four-byte integer, separate from the on/off flag at 833 that GetAddToInfoServerStatus reads.
int CListMessageBox::GetAddToInfoServerType() const { return KindInt(*this, kListAddToInfoServerType); }
// Despite its name this overload is the setter: called with an argument it stores the value,
// without one the function above reads it.
void CListMessageBox::GetAddToInfoServerType(int value) { SetKindInt(*this, kListAddToInfoServerType, value); }
int CListMessageBox::GetDigestAllowAttachmentsStatus() const { return KindInt(*this, kListDigestAllowAttachments); }
void CListMessageBox::SetDigestAllowAttachmentsStatus(int value) {
  SetKindInt(*this, kListDigestAllowAttachments, value);
}
// Only the getter is here. The offset is not among the constants at the top of this file, so check
// where it is defined before using free-looking bytes.
int CListMessageBox::GetMemberStoreKind() const { return KindInt(*this, kListMemberStoreKind); }
int CListMessageBox::GetReplyToListStatus() const { return KindInt(*this, kListReplyToList); }
void CListMessageBox::SetReplyToListStatus(int value) { SetKindInt(*this, kListReplyToList, value); }
// A flag byte, unlike the reply-to setting above it, which is an integer at offset 8.
int CListMessageBox::GetFromToListStatus() const { return KindFlag(*this, kListFromToList); }
void CListMessageBox::SetFromToListStatus(int value) { SetKindFlag(*this, kListFromToList, value); }
int CListMessageBox::GetAddListNameToSubjectStatus() const { return KindFlag(*this, kListAddNameToSubject); }
void CListMessageBox::SetAddListNameToSubjectStatus(int value) { SetKindFlag(*this, kListAddNameToSubject, value); }
int CListMessageBox::GetRestrictPostingsStatus() const { return KindInt(*this, kListRestrictPostings); }
void CListMessageBox::SetRestrictPostingsStatus(int value) { SetKindInt(*this, kListRestrictPostings, value); }
// The switch and the limit are stored apart, at 835 and 824. Setting a size does not turn the
// switch on, and turning it off keeps the size.
int CListMessageBox::GetRejectMsgOnSizeStatus() const { return KindFlag(*this, kListRejectOnSize); }
void CListMessageBox::SetRejectMsgOnSizeStatus(int value) { SetKindFlag(*this, kListRejectOnSize, value); }
int CListMessageBox::GetRejectMsgSize() const { return KindInt(*this, kListRejectMsgSize); }
void CListMessageBox::SetRejectMsgSize(int value) { SetKindInt(*this, kListRejectMsgSize, value); }
// Stored separately from the password text, so either can change without the other.
int CListMessageBox::GetPostingsRequirePasswordStatus() const { return KindFlag(*this, kListRequirePassword); }
void CListMessageBox::SetPostingsRequirePasswordStatus(int value) { SetKindFlag(*this, kListRequirePassword, value); }
std::string CListMessageBox::GetPostingPassword() const { return KindTextValue(*this, kListPostingPassword); }
// Keeps at most kPostingPasswordSize - 1 bytes. A longer text is cut without notice, and a later
// comparison with the full text would fail.
void CListMessageBox::SetPostingPassword(const std::string& text) { SetKindTextValue(*this, kListPostingPassword, text); }
int CListMessageBox::GetAllowUnsubscribeStatus() const { return KindFlag(*this, kListAllowUnsubscribe); }
void CListMessageBox::SetAllowUnsubscribeStatus(int value) { SetKindFlag(*this, kListAllowUnsubscribe, value); }
int CListMessageBox::GetAttachmentMode() const { return KindInt(*this, kListAttachmentMode); }
void CListMessageBox::SetAttachmentMode(int value) { SetKindInt(*this, kListAttachmentMode, value); }
int CListMessageBox::GetDigestsStatus() const { return KindFlag(*this, kListDigests); }
void CListMessageBox::SetDigestsStatus(int value) { SetKindFlag(*this, kListDigests, value); }
// Independent of the digests flag at 830; nothing here forces the two to agree.
int CListMessageBox::GetOnlyDigestsStatus() const { return KindFlag(*this, kListOnlyDigests); }
void CListMessageBox::SetOnlyDigestsStatus(int value) { SetKindFlag(*this, kListOnlyDigests, value); }
// Each of the three sending conditions has a flag byte and a value field of its own: message
// count, age of the oldest message and time of day. They can be set in any combination, and a
// value stays stored while its flag is 0.
int CListMessageBox::GetSendOnNumberStatus() const { return KindFlag(*this, kListSendOnNumber); }
void CListMessageBox::SetSendOnNumberStatus(int value) { SetKindFlag(*this, kListSendOnNumber, value); }
int CListMessageBox::GetNumberDigestMessages() const { return KindInt(*this, kListNumberDigestMessages); }
void CListMessageBox::SetNumberDigestMessages(int value) { SetKindInt(*this, kListNumberDigestMessages, value); }
int CListMessageBox::GetSendOnOldestStatus() const { return KindFlag(*this, kListSendOnOldest); }
void CListMessageBox::SetSendOnOldestStatus(int value) { SetKindFlag(*this, kListSendOnOldest, value); }
// A double without any conversion or range check; the unit is up to the callers.
double CListMessageBox::GetAgeOldestMessage() const { return KindDouble(*this, kListAgeOldestMessage); }
void CListMessageBox::SetAgeOldestMessage(double value) { SetKindDouble(*this, kListAgeOldestMessage, value); }
int CListMessageBox::GetSendAtTimeStatus() const { return KindFlag(*this, kListSendAtTime); }
void CListMessageBox::SetSendAtTimeStatus(int value) { SetKindFlag(*this, kListSendAtTime, value); }
// Belongs to the flag at 1159. The days for it are the seven flags that GetDigestDayStatus reads.
double CListMessageBox::GetDigestTimeOfDay() const { return KindDouble(*this, kListDigestTimeOfDay); }
void CListMessageBox::SetDigestTimeOfDay(double value) { SetKindDouble(*this, kListDigestTimeOfDay, value); }
int CListMessageBox::GetDigestFormat() const { return KindInt(*this, kListDigestFormat); }
void CListMessageBox::SetDigestFormat(int value) { SetKindInt(*this, kListDigestFormat, value); }
int CListMessageBox::GetDigestDayStatus(int day) const {
  // The range check comes before the cast, so a negative day cannot turn into a huge offset. Day 6
  // reads byte 1166; day 7 or -1 gives 0.
  return day >= 0 && day < 7 ? KindFlag(*this, kListDigestDays + static_cast<unsigned>(day)) : 0;
}
void CListMessageBox::SetDigestDayStatus(int day, int value) {
  // Days outside 0 to 6 are ignored, since day 8 would already write into the message count at
  // 1168.
  if (day >= 0 && day < 7) SetKindFlag(*this, kListDigestDays + static_cast<unsigned>(day), value);
}

// --- group ---

int CGroupMessageBox::GetDistributionType() const { return KindInt(*this, kGroupDistributionType); }
// The two group settings are plain integers next to each other, at 264 and 268.
void CGroupMessageBox::SetDistributionType(int value) { SetKindInt(*this, kGroupDistributionType, value); }
int CGroupMessageBox::GetDistributionMsgs() const { return KindInt(*this, kGroupDistributionMsgs); }
void CGroupMessageBox::SetDistributionMsgs(int value) { SetKindInt(*this, kGroupDistributionMsgs, value); }
// Returns the stored name only, without opening the file or checking that it exists.
std::string CGroupMessageBox::GetMemberFileName() const { return KindTextValue(*this, kGroupMemberFile); }

// --- robot ---

std::string CRobotMessageBox::GetCommandFilePath() const { return KindTextValue(*this, kRobotCommandFile); }
// At most 259 bytes of the path are kept. A longer one is cut silently, which leaves a path to
// something else.
void CRobotMessageBox::SetCommandFilePath(const std::string& path) {
  SetKindTextValue(*this, kRobotCommandFile, path);
}
std::string CRobotMessageBox::GetStartupPath() const { return KindTextValue(*this, kRobotStartupPath); }
// Same size and limit as the command path, in its own field at 268.
void CRobotMessageBox::SetStartupPath(const std::string& path) { SetKindTextValue(*this, kRobotStartupPath, path); }
int CRobotMessageBox::GetIncludeHeaderFlag() const { return KindInt(*this, kRobotIncludeHeader); }
// A full integer at 264, the first byte after the command path; the robot's later flags from 664
// on are single bytes.
void CRobotMessageBox::SetIncludeHeaderFlag(int value) { SetKindInt(*this, kRobotIncludeHeader, value); }
int CRobotMessageBox::GetExportMessagesType() const { return KindInt(*this, kRobotExportType); }
void CRobotMessageBox::SetExportMessagesType(int value) { SetKindInt(*this, kRobotExportType, value); }
int CRobotMessageBox::GetDeleteFilesAfterExecutionFlag() const { return KindInt(*this, kRobotDeleteFiles); }
void CRobotMessageBox::SetDeleteFilesAfterExecutionFlag(int value) { SetKindInt(*this, kRobotDeleteFiles, value); }
// The date and the time are set and read separately, so a caller changing a schedule has to write
// both.
double CRobotMessageBox::GetScheduleDate() const { return KindDouble(*this, kRobotScheduleDate); }
void CRobotMessageBox::SetScheduleDate(double date) { SetKindDouble(*this, kRobotScheduleDate, date); }
double CRobotMessageBox::GetScheduleTime() const { return KindDouble(*this, kRobotScheduleTime); }
void CRobotMessageBox::SetScheduleTime(double time) { SetKindDouble(*this, kRobotScheduleTime, time); }
// Stored next to the date and time, but not checked against them.
int CRobotMessageBox::GetScheduleType() const { return KindInt(*this, kRobotScheduleType); }
void CRobotMessageBox::SetScheduleType(int value) { SetKindInt(*this, kRobotScheduleType, value); }
// Apart from the type at 552, the arrival and schedule flags are separate bytes, so both can be 1
// at once.
int CRobotMessageBox::GetOnArrivalFlag() const { return KindFlag(*this, kRobotOnArrival); }
void CRobotMessageBox::SetOnArrivalFlag(int value) { SetKindFlag(*this, kRobotOnArrival, value); }
int CRobotMessageBox::GetOnScheduleFlag() const { return KindFlag(*this, kRobotOnSchedule); }
void CRobotMessageBox::SetOnScheduleFlag(int value) { SetKindFlag(*this, kRobotOnSchedule, value); }
// The run and send-message flags are independent as well; storing one leaves the other unchanged.
int CRobotMessageBox::GetRunCommandFlag() const { return KindFlag(*this, kRobotRunCommand); }
void CRobotMessageBox::SetRunCommandFlag(int value) { SetKindFlag(*this, kRobotRunCommand, value); }
int CRobotMessageBox::GetWaitForFinishFlag() const { return KindFlag(*this, kRobotWaitForFinish); }
void CRobotMessageBox::SetWaitForFinishFlag(int value) { SetKindFlag(*this, kRobotWaitForFinish, value); }
// Goes with the double at 656 that GetRuleWaitTime reads. Clearing this flag keeps the time.
int CRobotMessageBox::GetWaitForTimeFlag() const { return KindFlag(*this, kRobotWaitForTime); }
void CRobotMessageBox::SetWaitForTimeFlag(int value) { SetKindFlag(*this, kRobotWaitForTime, value); }
double CRobotMessageBox::GetRuleWaitTime() const { return KindDouble(*this, kRobotRuleWaitTime); }
void CRobotMessageBox::SetRuleWaitTime(double value) { SetKindDouble(*this, kRobotRuleWaitTime, value); }
int CRobotMessageBox::GetSendMessageFlag() const { return KindFlag(*this, kRobotSendMessage); }
void CRobotMessageBox::SetSendMessageFlag(int value) { SetKindFlag(*this, kRobotSendMessage, value); }
// Name and password stay stored when this flag is cleared, so it can be set again without entering
// them anew.
int CRobotMessageBox::GetUseAccountFlag() const { return KindFlag(*this, kRobotUseAccount); }
void CRobotMessageBox::SetUseAccountFlag(int value) { SetKindFlag(*this, kRobotUseAccount, value); }
std::string CRobotMessageBox::GetAccountName() const { return KindTextValue(*this, kRobotAccountName); }
// Keeps at most kAccountNameSize - 1 bytes and zeroes the rest of the field.
void CRobotMessageBox::SetAccountName(const std::string& text) { SetKindTextValue(*this, kRobotAccountName, text); }
std::string CRobotMessageBox::GetAccountPassword() const { return KindTextValue(*this, kRobotAccountPassword); }
// The full field is zeroed before the copy, so nothing of a longer old password stays behind a
// shorter new one.
void CRobotMessageBox::SetAccountPassword(const std::string& text) { SetKindTextValue(*this, kRobotAccountPassword, text); }

// --- relay ---

int CRelayMessageBox::GetETRNStatus() const { return KindInt(*this, kRelayETRN); }
// All relay settings are four-byte integers, including those used as on/off states, so values
// other than 0 and 1 come back as they were set.
void CRelayMessageBox::SetETRNStatus(int value) { SetKindInt(*this, kRelayETRN, value); }
int CRelayMessageBox::GetATRNStatus() const { return KindInt(*this, kRelayATRN); }
void CRelayMessageBox::SetATRNStatus(int value) { SetKindInt(*this, kRelayATRN, value); }
// Outbound, oldest message, every minute and priority each have a status here and a number in the
// matching Value method. The two parts are stored apart and neither setter touches the other.
int CRelayMessageBox::GetOutboundStatus() const { return KindInt(*this, kRelayOutbound); }
void CRelayMessageBox::SetOutboundStatus(int value) { SetKindInt(*this, kRelayOutbound, value); }
int CRelayMessageBox::GetOldestMsgStatus() const { return KindInt(*this, kRelayOldestMsg); }
void CRelayMessageBox::SetOldestMsgStatus(int value) { SetKindInt(*this, kRelayOldestMsg, value); }
int CRelayMessageBox::GetEveryMinuteStatus() const { return KindInt(*this, kRelayEveryMinute); }
void CRelayMessageBox::SetEveryMinuteStatus(int value) { SetKindInt(*this, kRelayEveryMinute, value); }
int CRelayMessageBox::GetPriorityStatus() const { return KindInt(*this, kRelayPriority); }
void CRelayMessageBox::SetPriorityStatus(int value) { SetKindInt(*this, kRelayPriority, value); }
// The peer IP and IP list settings, like ETRN, ATRN and force connection, have a status only, with
// no number to go with it.
int CRelayMessageBox::GetPeerIPStatus() const { return KindInt(*this, kRelayPeerIP); }
void CRelayMessageBox::SetPeerIPStatus(int value) { SetKindInt(*this, kRelayPeerIP, value); }
int CRelayMessageBox::GetIPListStatus() const { return KindInt(*this, kRelayIPList); }
void CRelayMessageBox::SetIPListStatus(int value) { SetKindInt(*this, kRelayIPList, value); }
int CRelayMessageBox::GetForceConnectionStatus() const { return KindInt(*this, kRelayForceConnection); }
void CRelayMessageBox::SetForceConnectionStatus(int value) { SetKindInt(*this, kRelayForceConnection, value); }
// Returns the number even when the outbound status is 0, so callers have to look at the status
// themselves.
int CRelayMessageBox::GetOutboundValue() const { return KindInt(*this, kRelayOutboundValue); }
void CRelayMessageBox::SetOutboundValue(int value) { SetKindInt(*this, kRelayOutboundValue, value); }
int CRelayMessageBox::GetOldestMsgValue() const { return KindInt(*this, kRelayOldestMsgValue); }
void CRelayMessageBox::SetOldestMsgValue(int value) { SetKindInt(*this, kRelayOldestMsgValue, value); }
int CRelayMessageBox::GetEveryMinuteValue() const { return KindInt(*this, kRelayEveryMinuteValue); }
void CRelayMessageBox::SetEveryMinuteValue(int value) { SetKindInt(*this, kRelayEveryMinuteValue, value); }
int CRelayMessageBox::GetPriorityValue() const { return KindInt(*this, kRelayPriorityValue); }
// No value is checked on the way in; limits for these numbers have to be kept by the caller.
void CRelayMessageBox::SetPriorityValue(int value) { SetKindInt(*this, kRelayPriorityValue, value); }

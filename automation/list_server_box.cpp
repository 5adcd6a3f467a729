// automation/list_server_box.cpp - (in progress)
#include "automation/box_object_internal.h"

HRESULT CBox::get_Type(EnumListTypes* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_Type(EnumListTypes /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_Owner(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_Owner(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_Contributors(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_Contributors(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_ErrorHandling(EnumListErrorHandling* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_ErrorHandling(EnumListErrorHandling /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_ErrorAdministrator(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_ErrorAdministrator(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_ReplyToList(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_ReplyToList(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_FromToList(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_FromToList(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_AddListNameToSubject(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_AddListNameToSubject(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RejectMsgOnSize(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RejectMsgOnSize(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RejectMsgSize(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RejectMsgSize(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RestrictPostingsToMembers(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RestrictPostingsToMembers(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_PostingsRequirePassword(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_PostingsRequirePassword(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_PostingPassword(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_PostingPassword(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_ToHeader(EnumListToAddress* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_ToHeader(EnumListToAddress /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_NoAttachments(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_NoAttachments(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_NoAttachmentsType(EnumListAttachments* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_NoAttachmentsType(EnumListAttachments /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_AddToInfoServer(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_AddToInfoServer(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_InfoServerFormat(EnumInfoServerFormat* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_InfoServerFormat(EnumInfoServerFormat /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_AllowJoin(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_AllowJoin(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_AllowLeave(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_AllowLeave(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_AllowRecipients(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_AllowRecipients(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RestrictRecipientsToModerator(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RestrictRecipientsToModerator(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_AllowChangeModerator(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_AllowChangeModerator(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_RequireModeratorOnJoin(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_RequireModeratorOnJoin(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_NotifyModeratorOnCommand(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_NotifyModeratorOnCommand(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_Digests(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_Digests(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_OnlyDigests(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_OnlyDigests(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_SendOnNumberMessages(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_SendOnNumberMessages(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_NumberDigestMessages(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_NumberDigestMessages(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_SendOnOldestMessage(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_SendOnOldestMessage(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_AgeOldestMessage(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_AgeOldestMessage(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_SendAtMinutesInDay(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_SendAtMinutesInDay(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestSunday(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestSunday(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestMonday(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestMonday(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestTuesday(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestTuesday(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestWednesday(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestWednesday(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestThursday(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestThursday(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestFriday(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestFriday(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestSaturday(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestSaturday(int32_t /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestPreamble(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestPreamble(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_DigestBody(std::string* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_DigestBody(const std::string& /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::AddListMember(const std::string& /*eMailAddress*/) { return E_NOTIMPL; }
HRESULT CBox::RemoveListMember(const std::string& /*eMailAddress*/) { return E_NOTIMPL; }
HRESULT CBox::UpdateListMember(const std::string& /*eMailAddress*/, int32_t /*bDigestFormat*/, int32_t /*bBan*/) { return E_NOTIMPL; }
HRESULT CBox::get_NumberOfListMembers(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::GetListMember(int32_t /*lIndex*/, std::string* /*eMailAddress*/, int32_t* /*bDigestFormat*/, int32_t* /*bBan*/) { return E_NOTIMPL; }
HRESULT CBox::get_InfoServerID(double* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_InfoServerID(double /*newVal*/) { return E_NOTIMPL; }
HRESULT CBox::get_MinutesInDay(int32_t* /*pVal*/) { return E_NOTIMPL; }
HRESULT CBox::put_MinutesInDay(int32_t /*newVal*/) { return E_NOTIMPL; }

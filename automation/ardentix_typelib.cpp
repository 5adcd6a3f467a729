// automation/ardentix_typelib.cpp - the type library of Ardentix: the
// tables of the fifteen interfaces, the enumerations and the classes.
#include "automation/ardentix_typelib.h"

#include "automation/dispatch_table.h"

// Publishes the automation interfaces to late-binding callers as data. Each TypeInfoOf overload
// builds one table that ties a member's name and dispatch ID to a C++ member pointer; its unnamed
// pointer argument serves only to pick the overload. On its first call ArdentixTypeLib has
// MakeTypeLib gather the addresses of those tables and of kEnums, and bind each class to one
// table. Since addresses are gathered and not copies, each table has to live as long as the
// library, which is why it is a function-local static. Callers hold on to names, IDs and
// enumeration numbers, so changing one breaks them.
const DispInterface& TypeInfoOf(IPelmoraSession*) {
  // The rows run in ID order, with properties and methods mixed: Version is 1, the four methods
  // are 2 to 5 and Edition is 6. An object handed back by a method is one of its named arguments,
  // such as pVal, so the name lists cover outputs as well as inputs.
  static const DispInterface info{"IPelmoraSession", IPelmoraSession::kIid, "IPelmoraSession Interface", {
      PropGet("Version", 1, &IPelmoraSession::get_Version),
      Method("Authorization", 2, &IPelmoraSession::Authorization, {"eMailAddress", "Password", "AuthLevel"}),
      Method("GetAuthorizedVaultry", 3, &IPelmoraSession::GetAuthorizedVaultry, {"pVal"}),
      Method("GetAuthorizedDomain", 4, &IPelmoraSession::GetAuthorizedDomain, {"pVal"}),
      Method("GetAuthorizedMailbox", 5, &IPelmoraSession::GetAuthorizedMailbox, {"pInterface"}),
      PropGet("Edition", 6, &IPelmoraSession::get_Edition),
  }};
  // The reference is to the same object on each call, so pointers kept by the type library stay
  // valid and can be compared by address.
  return info;
}

// The argument is never read, so callers pass a null pointer cast to the interface. The cast
// matters, since a bare nullptr would fit all the overloads equally and not compile.
const DispInterface& TypeInfoOf(IPelmora*) {
  // There is no PropPut row here, so a script can read these values but not assign them.
  // ConnectNow is the one method and takes an empty name list. VersionString and Version are
  // separate members with IDs 1 and 2, not two forms of one property.
  static const DispInterface info{"IPelmora", IPelmora::kIid, "IPelmora Interface", {
      PropGet("VersionString", 1, &IPelmora::get_VersionString),
      PropGet("Version", 2, &IPelmora::get_Version),
      PropGet("ConnectionType", 3, &IPelmora::get_ConnectionType),
      PropGet("InProgressMessages", 4, &IPelmora::get_InProgressMessages),
      PropGet("OutgoingMessages", 5, &IPelmora::get_OutgoingMessages),
      PropGet("DiskSpaceUsage", 6, &IPelmora::get_DiskSpaceUsage),
      PropGet("SMTPServerStatus", 7, &IPelmora::get_SMTPServerStatus),
      PropGet("SMTPTransportStatus", 8, &IPelmora::get_SMTPTransportStatus),
      PropGet("POP3ServerStatus", 9, &IPelmora::get_POP3ServerStatus),
      PropGet("PullwickStatus", 10, &IPelmora::get_PullwickStatus),
      Method("ConnectNow", 11, &IPelmora::ConnectNow, {}),
  }};
  return info;
}

// Shows the pattern for a writable property: one PropGet row and one PropPut row with the same
// name and the same ID.
const DispInterface& TypeInfoOf(ILogging*) {
  // The two rows of a pair are told apart by the kind of access and not by the ID: EventLevel is 1
  // for reading and for writing. Giving the put row a number of its own would leave a name that
  // stands for two IDs, while GetIDsOfNames gives back one ID for a name.
  static const DispInterface info{"ILogging", ILogging::kIid, "ILogging Interface", {
      PropGet("EventLevel", 1, &ILogging::get_EventLevel),
      PropPut("EventLevel", 1, &ILogging::put_EventLevel),
      PropGet("SaveToDisk", 2, &ILogging::get_SaveToDisk),
      PropPut("SaveToDisk", 2, &ILogging::put_SaveToDisk),
      PropGet("LogFileType", 3, &ILogging::get_LogFileType),
      PropPut("LogFileType", 3, &ILogging::put_LogFileType),
      PropGet("LogFileFolder", 4, &ILogging::get_LogFileFolder),
      PropPut("LogFileFolder", 4, &ILogging::put_LogFileFolder),
  }};
  return info;
}

// PrimaryDomain is the only property here that can be assigned. The domain list itself changes
// through the AddDomain, DeleteDomain and SaveDomain methods.
const DispInterface& TypeInfoOf(IVaultry*) {
  // IDs are stated and do not follow from the position of a row: AddDomain is the fifth row but
  // has ID 4, because PrimaryDomain takes two rows. The numbers run from 1 to 10 and then jump to
  // 13 for Domains; closing that gap would change the ID that existing callers use.
  static const DispInterface info{"IVaultry", IVaultry::kIid, "IVaultry Interface", {
      PropGet("NumberOfDomains", 1, &IVaultry::get_NumberOfDomains),
      PropGet("Version", 2, &IVaultry::get_Version),
      PropGet("PrimaryDomain", 3, &IVaultry::get_PrimaryDomain),
      PropPut("PrimaryDomain", 3, &IVaultry::put_PrimaryDomain),
      Method("AddDomain", 4, &IVaultry::AddDomain, {"DomainName", "pDomainInterface"}),
      Method("DeleteDomain", 5, &IVaultry::DeleteDomain, {"DomainName"}),
      Method("GetDomain", 6, &IVaultry::GetDomain, {"DomainName", "pDomain"}),
      Method("GetFirstDomain", 7, &IVaultry::GetFirstDomain, {"pDomain"}),
      Method("GetNextDomain", 8, &IVaultry::GetNextDomain, {"&pDomain", "ReturnVal"}),
      Method("SaveDomain", 9, &IVaultry::SaveDomain, {"pDomain"}),
      Method("GetBoxByID", 10, &IVaultry::GetBoxByID, {"dlBoxID", "pIBox"}),
      PropGet("Domains", 13, &IVaultry::get_Domains),
  }};
  return info;
}

// Boxes has ID 13 here, as Domains has in the IVaultry table. That does not clash, because an ID
// has to be unique only within its own interface.
const DispInterface& TypeInfoOf(IDomain*) {
  // Undeliverable, UndeliverableBox, AdminPassword and Name have put rows; counts, lists and the
  // _HDOMAIN number are read-only. The UndeliverableBox get row passes one more text, pEmail, than
  // the other get rows do. In GetNextBox the ampersand is part of the name string, while
  // GetFirstBox names its argument plain pIBox, so the two spellings should not be made alike
  // without a look at how the table code reads them.
  static const DispInterface info{"IDomain", IDomain::kIid, "IDomain Interface", {
      PropGet("NumberOfBoxes", 1, &IDomain::get_NumberOfBoxes),
      PropGet("Undeliverable", 2, &IDomain::get_Undeliverable),
      PropPut("Undeliverable", 2, &IDomain::put_Undeliverable),
      PropGet("UndeliverableBox", 3, &IDomain::get_UndeliverableBox, "pEmail"),
      PropPut("UndeliverableBox", 3, &IDomain::put_UndeliverableBox),
      PropGet("AdminPassword", 4, &IDomain::get_AdminPassword),
      PropPut("AdminPassword", 4, &IDomain::put_AdminPassword),
      PropGet("Name", 5, &IDomain::get_Name),
      PropPut("Name", 5, &IDomain::put_Name),
      PropGet("_HDOMAIN", 6, &IDomain::get__HDOMAIN),
      Method("GetFirstBox", 7, &IDomain::GetFirstBox, {"pIBox"}),
      Method("GetNextBox", 8, &IDomain::GetNextBox, {"&pIBox", "ReturnVal"}),
      Method("SaveBox", 9, &IDomain::SaveBox, {"pIBox"}),
      Method("AddBox", 10, &IDomain::AddBox, {"enumType", "Name", "pIBox"}),
      Method("GetBox", 11, &IDomain::GetBox, {"Name", "pIBox"}),
      Method("DeleteBox", 12, &IDomain::DeleteBox, {"Name"}),
      PropGet("Boxes", 13, &IDomain::get_Boxes),
      Method("Update", 14, &IDomain::Update, {}),
      PropGet("BoxNames", 15, &IDomain::get_BoxNames),
  }};
  return info;
}

// This table and the one of IBoxes have the same shape, but each has to point at the members of
// its own interface, so they cannot share one static.
const DispInterface& TypeInfoOf(IDomains*) {
  // The ID -4 is the standard automation number DISPID_NEWENUM. A For Each loop in a script asks
  // for that number and not for the name _NewEnum, so any other value would stop such loops from
  // working. Count has ID 2, and no row uses 1.
  static const DispInterface info{"IDomains", IDomains::kIid, "IDomains Interface", {
      PropGet("_NewEnum", -4, &IDomains::get__NewEnum),
      PropGet("Count", 2, &IDomains::get_Count),
  }};
  return info;
}

// The collection of boxes, with the standard -4 for enumeration as in the IDomains table. A new
// member needs an ID other than -4 and 2.
const DispInterface& TypeInfoOf(IBoxes*) {
  static const DispInterface info{"IBoxes", IBoxes::kIid, "IBoxes Interface", {
      PropGet("_NewEnum", -4, &IBoxes::get__NewEnum),
      PropGet("Count", 2, &IBoxes::get_Count),
  }};
  return info;
}

// CBox implements this interface. Late-bound callers that ask a box for plain IDispatch reach this
// table, because CBox::FindInterface answers IDispatch with its IBox side.
const DispInterface& TypeInfoOf(IBox*) {
  // Type, BoxID and _HBOX are read-only. No row has ID 10, so the numbers go from Type at 9 to
  // BoxID at 11. The methods with the IDs 13 to 18 and 20 each hand out one kind interface and
  // answer S_FALSE when the box is of another type. Update, with ID 19, sits between them and is
  // the call that writes the changes made by the put rows.
  static const DispInterface info{"IBox", IBox::kIid, "IBox Interface", {
      PropGet("Comment", 1, &IBox::get_Comment),
      PropPut("Comment", 1, &IBox::put_Comment),
      PropGet("Name", 2, &IBox::get_Name),
      PropPut("Name", 2, &IBox::put_Name),
      PropGet("Password", 3, &IBox::get_Password),
      PropPut("Password", 3, &IBox::put_Password),
      PropGet("Archive", 4, &IBox::get_Archive),
      PropPut("Archive", 4, &IBox::put_Archive),
      PropGet("Autoreply", 5, &IBox::get_Autoreply),
      PropPut("Autoreply", 5, &IBox::put_Autoreply),
      PropGet("AutoreplyTemplate", 6, &IBox::get_AutoreplyTemplate),
      PropPut("AutoreplyTemplate", 6, &IBox::put_AutoreplyTemplate),
      PropGet("Signature", 7, &IBox::get_Signature),
      PropPut("Signature", 7, &IBox::put_Signature),
      PropGet("SignatureTemplate", 8, &IBox::get_SignatureTemplate),
      PropPut("SignatureTemplate", 8, &IBox::put_SignatureTemplate),
      PropGet("Type", 9, &IBox::get_Type),
      PropGet("BoxID", 11, &IBox::get_BoxID),
      PropGet("_HBOX", 12, &IBox::get__HBOX),
      Method("User", 13, &IBox::User, {"pVal"}),
      Method("Forward", 14, &IBox::Forward, {"pVal"}),
      Method("Alias", 15, &IBox::Alias, {"pVal"}),
      Method("Group", 16, &IBox::Group, {"pVal"}),
      Method("MLShortcut", 17, &IBox::MLShortcut, {"pVal"}),
      Method("Robot", 18, &IBox::Robot, {"pVal"}),
      Method("Update", 19, &IBox::Update, {}),
      Method("ListServer", 20, &IBox::ListServer, {"pVal"}),
  }};
  return info;
}

// Every property here is a get and put pair. CBox answers S_FALSE for all of them once the box is
// no longer a user box.
const DispInterface& TypeInfoOf(IUser*) {
  // ForwardToAddress occurs here and in the IForward table with the same name, ID and signature.
  // The two tables point at different interface members, yet a single override in CBox serves both
  // and tests the box's type to choose the field.
  static const DispInterface info{"IUser", IUser::kIid, "IUser Mailbox Interface", {
      PropGet("ForwardToAddress", 1, &IUser::get_ForwardToAddress),
      PropPut("ForwardToAddress", 1, &IUser::put_ForwardToAddress),
      PropGet("UseForward", 2, &IUser::get_UseForward),
      PropPut("UseForward", 2, &IUser::put_UseForward),
      PropGet("UseQuota", 3, &IUser::get_UseQuota),
      PropPut("UseQuota", 3, &IUser::put_UseQuota),
      PropGet("DiskQuotaSize", 4, &IUser::get_DiskQuotaSize),
      PropPut("DiskQuotaSize", 4, &IUser::put_DiskQuotaSize),
      PropGet("MsgQuotaSize", 5, &IUser::get_MsgQuotaSize),
      PropPut("MsgQuotaSize", 5, &IUser::put_MsgQuotaSize),
      PropGet("MsgQuota", 6, &IUser::get_MsgQuota),
      PropPut("MsgQuota", 6, &IUser::put_MsgQuota),
      PropGet("DeleteAfterForward", 7, &IUser::get_DeleteAfterForward),
      PropPut("DeleteAfterForward", 7, &IUser::put_DeleteAfterForward),
  }};
  return info;
}

// A table of its own is needed although ForwardToAddress looks the same as in IUser, because a
// member pointer belongs to one interface.
const DispInterface& TypeInfoOf(IForward*) {
  // ResendAs reaches CBox::get_ResendAs, which refuses a null output pointer with E_POINTER,
  // whereas the user box getters accept one.
  static const DispInterface info{"IForward", IForward::kIid, "IForward Mailbox Interface", {
      PropGet("ForwardToAddress", 1, &IForward::get_ForwardToAddress),
      PropPut("ForwardToAddress", 1, &IForward::put_ForwardToAddress),
      PropGet("ResendAs", 2, &IForward::get_ResendAs),
      PropPut("ResendAs", 2, &IForward::put_ResendAs),
  }};
  return info;
}

// The destination is given as a box ID, which CBox takes and returns as a double like all box IDs
// in these interfaces.
const DispInterface& TypeInfoOf(IAlias*) {
  static const DispInterface info{"IAlias", IAlias::kIid, "IAlias Mailbox Interface", {
      PropGet("DestinationBoxID", 1, &IAlias::get_DestinationBoxID),
      PropPut("DestinationBoxID", 1, &IAlias::put_DestinationBoxID),
  }};
  return info;
}

// Members are handled by box ID and read by index. A script reads NumberOfMembers first and then
// asks for the indexes 0 to that number less one.
const DispInterface& TypeInfoOf(IGroup*) {
  // NumberOfMembers has no put row, since the number changes only through AddGroupMemberID and
  // RemoveGroupMemberID. GetMemberID and GetGroupMember take the same index, but the first gives
  // the stored ID and the second looks up the box and gives its address, so the second can answer
  // S_FALSE where the first succeeds.
  static const DispInterface info{"IGroup", IGroup::kIid, "IGroup Mailbox Interface", {
      PropGet("DistributionType", 1, &IGroup::get_DistributionType),
      PropPut("DistributionType", 1, &IGroup::put_DistributionType),
      PropGet("DistributionMsgs", 2, &IGroup::get_DistributionMsgs),
      PropPut("DistributionMsgs", 2, &IGroup::put_DistributionMsgs),
      Method("AddGroupMemberID", 3, &IGroup::AddGroupMemberID, {"dlBoxID"}),
      Method("RemoveGroupMemberID", 4, &IGroup::RemoveGroupMemberID, {"dlBoxID"}),
      PropGet("NumberOfMembers", 5, &IGroup::get_NumberOfMembers),
      Method("GetMemberID", 6, &IGroup::GetMemberID, {"lIndex", "pdlBoxID"}),
      Method("GetGroupMember", 7, &IGroup::GetGroupMember, {"lIndex", "eMailAddress"}),
  }};
  return info;
}

// ShortcutType takes 0 or 1 and nothing else; CBox::put_ShortcutType answers S_FALSE for other
// values, among them the -1 that automation uses for true.
const DispInterface& TypeInfoOf(IMLShortcut*) {
  static const DispInterface info{"IMLShortcut", IMLShortcut::kIid, "IMLShortcut Mailbox Interface", {
      PropGet("ListServerBoxID", 1, &IMLShortcut::get_ListServerBoxID),
      PropPut("ListServerBoxID", 1, &IMLShortcut::put_ListServerBoxID),
      PropGet("ShortcutType", 2, &IMLShortcut::get_ShortcutType),
      PropPut("ShortcutType", 2, &IMLShortcut::put_ShortcutType),
  }};
  return info;
}

// All properties of a robot box are get and put pairs, with the IDs 1 to 21 and no gap, so there
// are 42 rows.
const DispInterface& TypeInfoOf(IRobot*) {
  // The rows state no types. These appear only in the member pointers, and they differ widely:
  // text, 32-bit flags, enumerations, a DATE for OnDayTime and a list of strings for
  // AttachmentPaths. Changing a signature in the interface therefore changes what a script has to
  // pass, although no row in this table changes.
  static const DispInterface info{"IRobot", IRobot::kIid, "IRobot Mailbox Interface", {
      PropGet("CommandFilePath", 1, &IRobot::get_CommandFilePath),
      PropPut("CommandFilePath", 1, &IRobot::put_CommandFilePath),
      PropGet("StartupPath", 2, &IRobot::get_StartupPath),
      PropPut("StartupPath", 2, &IRobot::put_StartupPath),
      PropGet("ExportMessagesType", 3, &IRobot::get_ExportMessagesType),
      PropPut("ExportMessagesType", 3, &IRobot::put_ExportMessagesType),
      PropGet("DeleteExportFileAfterCommand", 4, &IRobot::get_DeleteExportFileAfterCommand),
      PropPut("DeleteExportFileAfterCommand", 4, &IRobot::put_DeleteExportFileAfterCommand),
      PropGet("UseNTAccount", 5, &IRobot::get_UseNTAccount),
      PropPut("UseNTAccount", 5, &IRobot::put_UseNTAccount),
      PropGet("NTAccount", 6, &IRobot::get_NTAccount),
      PropPut("NTAccount", 6, &IRobot::put_NTAccount),
      PropGet("NTPassword", 7, &IRobot::get_NTPassword),
      PropPut("NTPassword", 7, &IRobot::put_NTPassword),
      PropGet("MsgFrom", 8, &IRobot::get_MsgFrom),
      PropPut("MsgFrom", 8, &IRobot::put_MsgFrom),
      PropGet("MsgTo", 9, &IRobot::get_MsgTo),
      PropPut("MsgTo", 9, &IRobot::put_MsgTo),
      PropGet("MsgSubject", 10, &IRobot::get_MsgSubject),
      PropPut("MsgSubject", 10, &IRobot::put_MsgSubject),
      PropGet("SendMsgBody", 11, &IRobot::get_SendMsgBody),
      PropPut("SendMsgBody", 11, &IRobot::put_SendMsgBody),
      PropGet("MsgBody", 12, &IRobot::get_MsgBody),
      PropPut("MsgBody", 12, &IRobot::put_MsgBody),
      PropGet("SendMsgAttachments", 13, &IRobot::get_SendMsgAttachments),
      PropPut("SendMsgAttachments", 13, &IRobot::put_SendMsgAttachments),
      PropGet("AttachmentPaths", 14, &IRobot::get_AttachmentPaths),
      PropPut("AttachmentPaths", 14, &IRobot::put_AttachmentPaths),
      PropGet("Frequency", 15, &IRobot::get_Frequency),
      PropPut("Frequency", 15, &IRobot::put_Frequency),
      PropGet("OnDayTime", 16, &IRobot::get_OnDayTime),
      PropPut("OnDayTime", 16, &IRobot::put_OnDayTime),
      PropGet("RuleEvent", 17, &IRobot::get_RuleEvent),
      PropPut("RuleEvent", 17, &IRobot::put_RuleEvent),
      PropGet("RuleRunCommand", 18, &IRobot::get_RuleRunCommand),
      PropPut("RuleRunCommand", 18, &IRobot::put_RuleRunCommand),
      PropGet("RuleWait", 19, &IRobot::get_RuleWait),
      PropPut("RuleWait", 19, &IRobot::put_RuleWait),
      PropGet("SendMsg", 20, &IRobot::get_SendMsg),
      PropPut("SendMsg", 20, &IRobot::put_SendMsg),
      PropGet("RuleWaitSeconds", 21, &IRobot::get_RuleWaitSeconds),
      PropPut("RuleWaitSeconds", 21, &IRobot::put_RuleWaitSeconds),
  }};
  return info;
}

// The largest table, with the IDs 1 to 48. Most entries are pairs; the member list is reached
// through methods, and NumberOfListMembers is read-only.
const DispInterface& TypeInfoOf(IListServer*) {
  // The day properties have consecutive IDs with Sunday first: Sunday is 33 and Wednesday, three
  // days later, is 36. Argument names follow the order of the C++ parameters, so the four of
  // GetListMember are the index and then its three outputs. AddListMember passes an extra text,
  // method AddMember, but the name a script calls is the first argument. SendAtMinutesInDay with
  // ID 32 and MinutesInDay with ID 48 are two separate properties.
  static const DispInterface info{"IListServer", IListServer::kIid, "IListServer Interface", {
      PropGet("Type", 1, &IListServer::get_Type),
      PropPut("Type", 1, &IListServer::put_Type),
      PropGet("Owner", 2, &IListServer::get_Owner),
      PropPut("Owner", 2, &IListServer::put_Owner),
      PropGet("Contributors", 3, &IListServer::get_Contributors),
      PropPut("Contributors", 3, &IListServer::put_Contributors),
      PropGet("ErrorHandling", 4, &IListServer::get_ErrorHandling),
      PropPut("ErrorHandling", 4, &IListServer::put_ErrorHandling),
      PropGet("ErrorAdministrator", 5, &IListServer::get_ErrorAdministrator),
      PropPut("ErrorAdministrator", 5, &IListServer::put_ErrorAdministrator),
      PropGet("ReplyToList", 6, &IListServer::get_ReplyToList),
      PropPut("ReplyToList", 6, &IListServer::put_ReplyToList),
      PropGet("FromToList", 7, &IListServer::get_FromToList),
      PropPut("FromToList", 7, &IListServer::put_FromToList),
      PropGet("AddListNameToSubject", 8, &IListServer::get_AddListNameToSubject),
      PropPut("AddListNameToSubject", 8, &IListServer::put_AddListNameToSubject),
      PropGet("RejectMsgOnSize", 9, &IListServer::get_RejectMsgOnSize),
      PropPut("RejectMsgOnSize", 9, &IListServer::put_RejectMsgOnSize),
      PropGet("RejectMsgSize", 10, &IListServer::get_RejectMsgSize),
      PropPut("RejectMsgSize", 10, &IListServer::put_RejectMsgSize),
      PropGet("RestrictPostingsToMembers", 11, &IListServer::get_RestrictPostingsToMembers),
      PropPut("RestrictPostingsToMembers", 11, &IListServer::put_RestrictPostingsToMembers),
      PropGet("PostingsRequirePassword", 12, &IListServer::get_PostingsRequirePassword),
      PropPut("PostingsRequirePassword", 12, &IListServer::put_PostingsRequirePassword),
      PropGet("PostingPassword", 13, &IListServer::get_PostingPassword),
      PropPut("PostingPassword", 13, &IListServer::put_PostingPassword),
      PropGet("ToHeader", 14, &IListServer::get_ToHeader),
      PropPut("ToHeader", 14, &IListServer::put_ToHeader),
      PropGet("NoAttachments", 15, &IListServer::get_NoAttachments),
      PropPut("NoAttachments", 15, &IListServer::put_NoAttachments),
      PropGet("NoAttachmentsType", 16, &IListServer::get_NoAttachmentsType),
      PropPut("NoAttachmentsType", 16, &IListServer::put_NoAttachmentsType),
      PropGet("AddToInfoServer", 17, &IListServer::get_AddToInfoServer),
      PropPut("AddToInfoServer", 17, &IListServer::put_AddToInfoServer),
      PropGet("InfoServerFormat", 18, &IListServer::get_InfoServerFormat),
      PropPut("InfoServerFormat", 18, &IListServer::put_InfoServerFormat),
      PropGet("AllowJoin", 19, &IListServer::get_AllowJoin),
      PropPut("AllowJoin", 19, &IListServer::put_AllowJoin),
      PropGet("AllowLeave", 20, &IListServer::get_AllowLeave),
      PropPut("AllowLeave", 20, &IListServer::put_AllowLeave),
      PropGet("AllowRecipients", 21, &IListServer::get_AllowRecipients),
      PropPut("AllowRecipients", 21, &IListServer::put_AllowRecipients),
      PropGet("RestrictRecipientsToModerator", 22, &IListServer::get_RestrictRecipientsToModerator),
      PropPut("RestrictRecipientsToModerator", 22, &IListServer::put_RestrictRecipientsToModerator),
      PropGet("AllowChangeModerator", 23, &IListServer::get_AllowChangeModerator),
      PropPut("AllowChangeModerator", 23, &IListServer::put_AllowChangeModerator),
      PropGet("RequireModeratorOnJoin", 24, &IListServer::get_RequireModeratorOnJoin),
      PropPut("RequireModeratorOnJoin", 24, &IListServer::put_RequireModeratorOnJoin),
      PropGet("NotifyModeratorOnCommand", 25, &IListServer::get_NotifyModeratorOnCommand),
      PropPut("NotifyModeratorOnCommand", 25, &IListServer::put_NotifyModeratorOnCommand),
      PropGet("Digests", 26, &IListServer::get_Digests),
      PropPut("Digests", 26, &IListServer::put_Digests),
      PropGet("OnlyDigests", 27, &IListServer::get_OnlyDigests),
      PropPut("OnlyDigests", 27, &IListServer::put_OnlyDigests),
      PropGet("SendOnNumberMessages", 28, &IListServer::get_SendOnNumberMessages),
      PropPut("SendOnNumberMessages", 28, &IListServer::put_SendOnNumberMessages),
      PropGet("NumberDigestMessages", 29, &IListServer::get_NumberDigestMessages),
      PropPut("NumberDigestMessages", 29, &IListServer::put_NumberDigestMessages),
      PropGet("SendOnOldestMessage", 30, &IListServer::get_SendOnOldestMessage),
      PropPut("SendOnOldestMessage", 30, &IListServer::put_SendOnOldestMessage),
      PropGet("AgeOldestMessage", 31, &IListServer::get_AgeOldestMessage),
      PropPut("AgeOldestMessage", 31, &IListServer::put_AgeOldestMessage),
      PropGet("SendAtMinutesInDay", 32, &IListServer::get_SendAtMinutesInDay),
      PropPut("SendAtMinutesInDay", 32, &IListServer::put_SendAtMinutesInDay),
      PropGet("DigestSunday", 33, &IListServer::get_DigestSunday),
      PropPut("DigestSunday", 33, &IListServer::put_DigestSunday),
      PropGet("DigestMonday", 34, &IListServer::get_DigestMonday),
      PropPut("DigestMonday", 34, &IListServer::put_DigestMonday),
      PropGet("DigestTuesday", 35, &IListServer::get_DigestTuesday),
      PropPut("DigestTuesday", 35, &IListServer::put_DigestTuesday),
      PropGet("DigestWednesday", 36, &IListServer::get_DigestWednesday),
      PropPut("DigestWednesday", 36, &IListServer::put_DigestWednesday),
      PropGet("DigestThursday", 37, &IListServer::get_DigestThursday),
      PropPut("DigestThursday", 37, &IListServer::put_DigestThursday),
      PropGet("DigestFriday", 38, &IListServer::get_DigestFriday),
      PropPut("DigestFriday", 38, &IListServer::put_DigestFriday),
      PropGet("DigestSaturday", 39, &IListServer::get_DigestSaturday),
      PropPut("DigestSaturday", 39, &IListServer::put_DigestSaturday),
      PropGet("DigestPreamble", 40, &IListServer::get_DigestPreamble),
      PropPut("DigestPreamble", 40, &IListServer::put_DigestPreamble),
      PropGet("DigestBody", 41, &IListServer::get_DigestBody),
      PropPut("DigestBody", 41, &IListServer::put_DigestBody),
      Method("AddListMember", 42, &IListServer::AddListMember, {"eMailAddress"}, "method AddMember"),
      Method("RemoveListMember", 43, &IListServer::RemoveListMember, {"eMailAddress"}),
      Method("UpdateListMember", 44, &IListServer::UpdateListMember, {"eMailAddress", "bDigestFormat", "bBan"}),
      PropGet("NumberOfListMembers", 45, &IListServer::get_NumberOfListMembers),
      Method("GetListMember", 46, &IListServer::GetListMember, {"lIndex", "eMailAddress", "bDigestFormat", "bBan"}),
      PropGet("InfoServerID", 47, &IListServer::get_InfoServerID),
      PropPut("InfoServerID", 47, &IListServer::put_InfoServerID),
      PropGet("MinutesInDay", 48, &IListServer::get_MinutesInDay),
      PropPut("MinutesInDay", 48, &IListServer::put_MinutesInDay),
  }};
  return info;
}

namespace {

// The names and numbers are plain data, so the compiler does not check them against the C++
// enumerations; a change has to be made in both places. CBox::get_Type casts the store's type
// number straight to MailboxTypeEnum, so that block has to use the store's own numbers, which
// explains its uneven steps. AuthorizationEnum numbers similar names differently: a user mailbox
// is 3 there and 300 in MailboxTypeEnum, so values of the two must not be mixed. Some lists start
// at 0 and others, such as the log file types, at 1.
const EnumInfo kEnums[] = {
    {"AuthorizationEnum", "",
     {{"AuthUnknown", 0}, {"AuthServerAdministrator", 1}, {"AuthDomainAdministrator", 2}, {"AuthUserMailbox", 3},
      {"AuthListServerMailbox", 4}, {"AuthForwardMailBox", 5}, {"AuthAliasMailbox", 6}, {"AuthGroupMailbox", 7},
      {"AuthRelayMailbox", 8}, {"AuthInfoServerMailbox", 9}, {"AuthRobotMailbox", 10}, {"AuthShortCutMailbox", 11},
      {"AuthPostMasterMailbox", 12}}},
    {"MailboxTypeEnum", "{76FE9934-D448-476C-831A-A75499F88120}",
     {{"UnknownMailbox", 0}, {"ProcessingMaibox", 1}, {"PostMasterMaibox", 8}, {"CommandMailbox", 16},
      {"MailDaemonMailbox", 24}, {"NullMailbox", 32}, {"ListServerMailbox", 40}, {"SmartHostMailbox", 48},
      {"UserMailbox", 300}, {"InfoServerMailbox", 400}, {"MailingListMailbox", 500}, {"GroupMailbox", 600},
      {"RobotMailbox", 700}, {"AliasMailbox", 800}, {"ShortCutMailbox", 900}, {"ForwardMailbox", 1000},
      {"RelayMailbox", 1100}}},
    {"EnumLoggingFileTypes", "{107C3BD7-E1C2-4165-BF6B-F497C7BF1F31}", {{"Single", 1}, {"Daily", 2}, {"Weekly", 3}}},
    {"EnumLoggingEventTypes", "{E540DC60-E85A-44F9-A813-0189A1BB77D0}",
     {{"Debug", 1}, {"Normal", 2}, {"Verbose", 3}, {"Critical", 4}, {"Warning", 5}}},
    {"EnumListTypes", "{53EACD8E-F229-4B91-82E5-F5662EE811BF}", {{"Unmoderated", 0}, {"Moderated", 1}, {"Newsletter", 2}}},
    {"EnumListErrorHandling", "{A4254F0A-D781-424B-A9F8-614E96C6E2B0}", {{"SendTo", 0}, {"HandleError", 1}}},
    {"EnumListToAddress", "{1CE5B2AC-ACA3-4B14-A054-38FD1BF7EE27}", {{"ToList", 0}, {"ToMember", 1}}},
    {"EnumListAttachments", "{1DCDF8F0-8400-41CF-87DC-CB7A0CB0A24A}", {{"RemoveAttachment", 0}, {"RejectMessage", 1}}},
    {"EnumInfoServerFormat", "{719A7C17-8F42-4BBF-BCA7-ED3E433A04C0}", {{"InDigestFormat", 0}, {"InMessageFormat", 1}}},
    {"EnumRobotSchedule", "{504A15F7-343C-44C2-91A1-6044B78D150B}",
     {{"RobotOneTime", 0}, {"RobotDaily", 1}, {"RobotWeekly", 2}, {"RobotBiWeekly", 3}, {"RobotMonthly", 4},
      {"RobotYearly", 5}}},
    {"EnumRobotRuleEvent", "{9835A593-A8E1-4271-A77F-6A9FEF33778C}", {{"OnMessageArrival", 0}, {"OnSchedule", 1}}},
    {"EnumRobotRuleWait", "{8CB9A956-8088-408A-99B4-A42C03463E74}", {{"CommandFinish", 0}, {"CommandTime", 1}}},
    {"EnumRobotExportMessageType", "{C9F2E3DE-536D-4A0F-BEC0-634D2848E930}",
     {{"ExportEachWithHeader", 1}, {"ExportEachWithoutHeader", 2}, {"ExportSingleFileWithHeader", 3},
      {"ExportSingleFileWithoutHeader", 4}}},
};

// Puts the library description together by value. It is meant to run once, from ArdentixTypeLib,
// and it builds each interface table on the way, because taking a table's address calls its
// TypeInfoOf. No TypeInfoOf may call ArdentixTypeLib in turn, since re-entering the set-up of a
// local static is undefined behaviour.
TypeLibInfo MakeTypeLib() {
  TypeLibInfo lib;
  lib.name = "ARDENTIXLib";
  lib.libid = LIBID_ARDENTIXLib;
  lib.help = "Ardentix 1.0 Type Library";
  // 1033 is the Windows locale number for English (United States).
  lib.lcid = 1033;
  // The loop variable has to be a reference. With a copy, each stored pointer would be the address
  // of a loop variable that is gone after its pass, instead of an element of kEnums.
  for (const EnumInfo& e : kEnums) lib.enums.push_back(&e);
  // One entry for each TypeInfoOf overload. An interface added to the program needs its table, an
  // entry here and, if a class exposes it, a coclass line below; nothing links these by itself, so
  // a forgotten entry compiles without a message.
  lib.interfaces = {
      &TypeInfoOf(static_cast<IPelmoraSession*>(nullptr)), &TypeInfoOf(static_cast<IPelmora*>(nullptr)),
      &TypeInfoOf(static_cast<ILogging*>(nullptr)),        &TypeInfoOf(static_cast<IVaultry*>(nullptr)),
      &TypeInfoOf(static_cast<IDomain*>(nullptr)),         &TypeInfoOf(static_cast<IDomains*>(nullptr)),
      &TypeInfoOf(static_cast<IBoxes*>(nullptr)),          &TypeInfoOf(static_cast<IBox*>(nullptr)),
      &TypeInfoOf(static_cast<IUser*>(nullptr)),           &TypeInfoOf(static_cast<IForward*>(nullptr)),
      &TypeInfoOf(static_cast<IAlias*>(nullptr)),          &TypeInfoOf(static_cast<IGroup*>(nullptr)),
      &TypeInfoOf(static_cast<IMLShortcut*>(nullptr)),     &TypeInfoOf(static_cast<IRobot*>(nullptr)),
      &TypeInfoOf(static_cast<IListServer*>(nullptr)),
  };
  // Adds one class to lib. The lambda keeps the address of info, so it may only be given a table
  // that outlives the library; a temporary would bind to the const reference and leave a dangling
  // pointer. Since TypeInfoOf returns the same object each time, the class points at the very
  // table listed in lib.interfaces.
  auto coclass = [&](const char* name, const CLSID& clsid, const DispInterface& info, bool creatable,
                     const char* help) { lib.coclasses.push_back({name, clsid, &info, creatable, help}); };
  // The fourth argument is the creatable flag. It is true for the session, which is where a caller
  // signs in through Authorization.
  coclass("PelmoraSession", CLSID_PelmoraSession, TypeInfoOf(static_cast<IPelmoraSession*>(nullptr)), true,
          "PelmoraSession Class");
  // False from here down to the robot box.
  coclass("Vaultry", CLSID_Vaultry, TypeInfoOf(static_cast<IVaultry*>(nullptr)), false, "Vaultry Class");
  coclass("Domain", CLSID_Domain, TypeInfoOf(static_cast<IDomain*>(nullptr)), false, "Domain Class");
  // The seven kind classes from here to RobotBox each name one kind interface, but a single C++
  // class, CBox, implements all of them. CBox needs a store and a box to be constructed, which
  // fits the false flag on each of these lines.
  coclass("UserBox", CLSID_UserBox, TypeInfoOf(static_cast<IUser*>(nullptr)), false, "UserBox Class");
  coclass("ListServerBox", CLSID_ListServerBox, TypeInfoOf(static_cast<IListServer*>(nullptr)), false,
          "ListServerBox Class");
  coclass("ForwardBox", CLSID_ForwardBox, TypeInfoOf(static_cast<IForward*>(nullptr)), false, "ForwardBox Class");
  coclass("AliasBox", CLSID_AliasBox, TypeInfoOf(static_cast<IAlias*>(nullptr)), false, "AliasBox Class");
  coclass("GroupBox", CLSID_GroupBox, TypeInfoOf(static_cast<IGroup*>(nullptr)), false, "GroupBox Class");
  // The help text is passed separately and not derived from the name: here it has blanks that the
  // class name lacks.
  coclass("MLShortcutBox", CLSID_MLShortcutBox, TypeInfoOf(static_cast<IMLShortcut*>(nullptr)), false,
          "ML Shortcut Box Class");
  coclass("RobotBox", CLSID_RobotBox, TypeInfoOf(static_cast<IRobot*>(nullptr)), false, "Robot Box Class");
  // The two collections are marked creatable, unlike the single Domain and Box classes, so the
  // flag cannot be inferred from a related entry and has to be set for each class.
  coclass("Domains", CLSID_Domains, TypeInfoOf(static_cast<IDomains*>(nullptr)), true, "Domains Class");
  coclass("Boxes", CLSID_Boxes, TypeInfoOf(static_cast<IBoxes*>(nullptr)), true, "Boxes Class");
  coclass("Pelmora", CLSID_Pelmora, TypeInfoOf(static_cast<IPelmora*>(nullptr)), true, "Pelmora Class");
  coclass("Logging", CLSID_Logging, TypeInfoOf(static_cast<ILogging*>(nullptr)), true, "Logging Class");
  // The general view of a box. It shares the C++ class CBox with the seven kind classes but has a
  // class ID and a table of its own.
  coclass("Box", CLSID_Box, TypeInfoOf(static_cast<IBox*>(nullptr)), false, "Box Class");
  return lib;
}

}  // namespace

// The only way into the library description from outside. Callers get a const reference that stays
// valid until the statics are destroyed at exit.
const TypeLibInfo& ArdentixTypeLib() {
  // C++ runs this set-up once even when several threads arrive together, and tries again on the
  // next call if it throws. The interface tables finish construction inside MakeTypeLib and so
  // before lib; statics are destroyed in reverse order, so lib goes first and never outlives the
  // tables it points at.
  static const TypeLibInfo lib = MakeTypeLib();
  return lib;
}

// automation/box_object_internal.h - the box object's class, shared by the
// files that define its members: box_object.cpp (IBox and the small kinds),
// robot_box.cpp and list_server_box.cpp.
// Contract: see box_object.h.
#pragma once
#include <string>
#include <vector>

#include "automation/box_object.h"
#include "automation/com_object.h"
#include "automation/store_objects.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "store/store_tables.h"

// Presents one store box to automation callers as a single object with several interfaces. A call
// arrives through IBox or a kind interface, a private accessor such as User() tests that the box
// still has the matching type and class, and a small helper then moves the value between the
// caller and the box in memory. Nothing reaches the store until Update, or a save by the domain,
// is called. S_FALSE is the common answer for a wrong kind or a refused value, and outputs are
// then left untouched. The object holds the store, the box and, for lists, the member store, and
// they have to be released in the reverse order.
class CMLMembers;

// Store field widths the setters check.
inline constexpr size_t kCommentWidth = 254;
// The longest address text accepted, for user and forward boxes alike. The limit is inclusive: 255
// bytes pass and 256 are refused.
inline constexpr size_t kForwardAddressesLimit = 255;

// Each public kind method has a private accessor that often bears the same name: User(pVal) hands
// out an interface, while User() without an argument returns the store box or null. Mixing the two
// up changes the return type, so the argument list is what to look at.
class CBox : public CComObject<CBox, DispatchImpl<IBox>, DispatchImpl<IUser>, DispatchImpl<IForward>,
                               DispatchImpl<IAlias>, DispatchImpl<IGroup>, DispatchImpl<IMLShortcut>,
                               DispatchImpl<IRobot>, DispatchImpl<IListServer>, ISupportErrorInfo> {
 public:
  // Takes over the box, which the object releases at its end. The store argument is moved into
  // m_store first, so the later initialisers have to use m_store and not the emptied parameter.
  CBox(StoreRef store, CMessageBox* box);
  // The body runs before the members are destroyed, so the handle is withdrawn while the box
  // behind it still exists.
  ~CBox() override;

  // Finds the base that answers an interface ID, or null. The kind tests look at the box as it is
  // now, so the answer for one ID can change when the object is moved to another box. For a
  // forward box, IForward is found and IUser is not.
  IUnknown* FindInterface(const IID& iid) {
    // The class contains eight dispatch interfaces, so one has to stand for the object's identity.
    // Always choosing the IBox side gives callers the same IUnknown pointer each time, which COM
    // requires for comparing objects. It also means that a late-bound caller sees the IBox members
    // first and gets at the kind members through methods such as User.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IBox::kIid) return As<IBox>();
    if (iid == IID_ISupportErrorInfo) return As<ISupportErrorInfo>();
    if (iid == IUser::kIid && User() != nullptr) return As<IUser>();
    if (iid == IForward::kIid && Forward() != nullptr) return As<IForward>();
    if (iid == IAlias::kIid && Alias() != nullptr) return As<IAlias>();
    if (iid == IGroup::kIid && Group() != nullptr) return As<IGroup>();
    if (iid == IMLShortcut::kIid && Shortcut() != nullptr) return As<IMLShortcut>();
    if (iid == IRobot::kIid && Robot() != nullptr) return As<IRobot>();
    if (iid == IListServer::kIid && List() != nullptr) return As<IListServer>();
    return nullptr;
  }
  // Only IBox is reported as giving error details; the kind interfaces get S_FALSE even when the
  // box has that kind.
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override { return iid == IBox::kIid ? S_OK : S_FALSE; }

  // ---------------------------------------------------------------- IBox
  HRESULT get_Comment(std::string* pVal) override { return GetText("Comment", pVal, [&] { return m_box->GetName(); }); }
  // The published names are shifted against the store's: Comment is the store box's Name, and the
  // published Name is its Box. Swapping SetName and SetBox would still compile, as both take a
  // string.
  HRESULT put_Comment(const std::string& newVal) override {
    return Guarded("Comment", [&] {
      // Counts bytes, not characters. Exactly 254 are accepted; at 255 the old comment stays as it
      // is.
      if (newVal.size() > kCommentWidth) return S_FALSE;
      m_box->SetName(newVal);
      return S_OK;
    });
  }
  HRESULT get_Name(std::string* pVal) override { return GetText("Name", pVal, [&] { return m_box->GetBox(); }); }
  // The name as given, with trailing blanks stripped and lower-cased; one
  // of blanks only is refused.
  HRESULT put_Name(const std::string& newVal) override {
    return Guarded("Name", [&] {
      // The normalised form serves only to detect a name with nothing in it. What is stored
      // further down is the caller's text without its trailing blanks, so blanks at the front are
      // not removed here.
      if (NormalisedName(newVal).empty()) return S_FALSE;
      std::string name = newVal;
      while (!name.empty() && IsBlank(name.back())) name.pop_back();
      // Measured after the stripping, so trailing blanks never make a name too long.
      if (name.size() > kBoxNameWidth) return S_FALSE;
      m_box->SetBox(name);
      return S_OK;
    });
  }
  HRESULT get_Password(std::string* pVal) override {
    return GetText("Password", pVal, [&] { return m_box->GetPassword(); });
  }
  // The outcome of SetPassword decides the answer: a refusal by the box becomes S_FALSE, not an
  // error code.
  HRESULT put_Password(const std::string& newVal) override {
    return Guarded("Password", [&] { return m_box->SetPassword(newVal) ? S_OK : S_FALSE; });
  }
  // The box keeps 0 or 1, while automation expects 0 or -1, so GetFlag translates on the way out.
  HRESULT get_Archive(int32_t* pVal) override { return GetFlag(pVal, m_box->GetArchiveStatus()); }
  // Any non-zero value counts as true. A script that passes -1 or 5 stores 1, and both read back
  // as -1. Autoreply and Signature work in the same way.
  HRESULT put_Archive(int32_t newVal) override {
    m_box->SetArchiveStatus(newVal != 0 ? 1 : 0);
    return S_OK;
  }
  HRESULT get_Autoreply(int32_t* pVal) override { return GetFlag(pVal, m_box->GetAutoReplyStatus()); }
  HRESULT put_Autoreply(int32_t newVal) override {
    m_box->SetAutoReplyStatus(newVal != 0 ? 1 : 0);
    return S_OK;
  }
  HRESULT get_AutoreplyTemplate(std::string* pVal) override {
    return GetText("AutoreplyTemplate", pVal, [&] { return m_box->GetAutoReplyTemplate(); });
  }
  HRESULT put_AutoreplyTemplate(const std::string& newVal) override {
    return Guarded("AutoreplyTemplate", [&] {
      m_box->SetAutoReplyTemplate(newVal);
      return S_OK;
    });
  }
  HRESULT get_Signature(int32_t* pVal) override { return GetFlag(pVal, m_box->GetSignatureStatus()); }
  HRESULT put_Signature(int32_t newVal) override {
    m_box->SetSignatureStatus(newVal != 0 ? 1 : 0);
    return S_OK;
  }
  HRESULT get_SignatureTemplate(std::string* pVal) override {
    return GetText("SignatureTemplate", pVal, [&] { return m_box->GetSignatureTemplate(); });
  }
  HRESULT put_SignatureTemplate(const std::string& newVal) override {
    return Guarded("SignatureTemplate", [&] {
      m_box->SetSignatureTemplate(newVal);
      return S_OK;
    });
  }
  // The store's type number is cast without a lookup, so a number missing from MailboxTypeEnum
  // comes out unchanged. This overload belongs to IBox; IListServer has its own get_Type, and the
  // pointer type of the argument tells them apart.
  HRESULT get_Type(MailboxTypeEnum* pVal) override {
    if (pVal != nullptr) *pVal = static_cast<MailboxTypeEnum>(m_box->GetType());
    return S_OK;
  }
  // The ID is a double, and this value is what the alias, group and shortcut members take as a
  // reference to a box.
  HRESULT get_BoxID(double* pVal) override {
    if (pVal != nullptr) *pVal = m_box->GetID();
    return S_OK;
  }
  // Gives the number obtained when the object was constructed, not the box ID. It is withdrawn
  // when the object goes.
  HRESULT get__HBOX(int32_t* pVal) override {
    if (pVal != nullptr) *pVal = m_handle;
    return S_OK;
  }
  // This and the six methods below return another interface of the same object, not a new object.
  // The caller gets a reference of its own and has to release it.
  HRESULT User(IUser** pVal) override { return Kind(User() != nullptr, pVal); }
  HRESULT Forward(IForward** pVal) override { return Kind(Forward() != nullptr, pVal); }
  HRESULT Alias(IAlias** pVal) override { return Kind(Alias() != nullptr, pVal); }
  HRESULT Group(IGroup** pVal) override { return Kind(Group() != nullptr, pVal); }
  HRESULT MLShortcut(IMLShortcut** pVal) override { return Kind(Shortcut() != nullptr, pVal); }
  HRESULT Robot(IRobot** pVal) override { return Kind(Robot() != nullptr, pVal); }
  HRESULT ListServer(IListServer** pVal) override { return Kind(List() != nullptr, pVal); }
  // Writes all changes made since the box was read, whichever interface they came through, since
  // they all work on the one m_box.
  HRESULT Update() override {
    return Guarded("Update", [&] {
      // The domain is fetched anew for each call and released at the end of the block. Without a
      // domain there is nowhere to write to, and the answer is S_FALSE.
      StoreHold<CMessageDomain> domain(m_store.get(), m_box->GetDomain());
      if (!domain) return S_FALSE;
      return domain->ReplaceBox(m_box.get(), true) ? S_OK : S_FALSE;
    });
  }

  // ------------------------------------------------------- user, forward
  HRESULT get_ForwardToAddress(std::string* pVal) override {
    // IUser and IForward declare this member with the same signature, so this one override answers
    // both. The box's type, not the interface used for the call, chooses the field.
    return Guarded("ForwardToAddress", [&] {
      // The order of the two tests does not matter, because a box has one type number and can
      // match only one of them.
      if (CUserMessageBox* user = User()) return Out(pVal, user->GetForwardAddresses());
      if (CForwardMessageBox* forward = Forward()) return Out(pVal, forward->GetDestinationBoxAddresses());
      return S_FALSE;
    });
  }
  HRESULT put_ForwardToAddress(const std::string& newVal) override {
    return Guarded("ForwardToAddress", [&] {
      // The length is tested before the kind, but both failures give S_FALSE, so a caller cannot
      // tell them apart from the result.
      if (newVal.size() > kForwardAddressesLimit) return S_FALSE;
      if (CUserMessageBox* user = User()) {
        user->SetForwardAddresses(newVal);
        return S_OK;
      }
      if (CForwardMessageBox* forward = Forward()) {
        forward->SetDestinationBoxAddresses(newVal);
        return S_OK;
      }
      return S_FALSE;
    });
  }
  // The flag and number members of the user box are one-liners: User() gives null for any other
  // kind, and the helper turns that into S_FALSE before it touches the member pointer.
  HRESULT get_UseForward(int32_t* p) override { return KindFlag(User(), p, &CUserMessageBox::GetForwardStatus); }
  HRESULT put_UseForward(int32_t v) override { return SetKindFlag(User(), v, &CUserMessageBox::SetForwardStatus); }
  HRESULT get_UseQuota(int32_t* p) override { return KindFlag(User(), p, &CUserMessageBox::GetQuotaStatus); }
  HRESULT put_UseQuota(int32_t v) override { return SetKindFlag(User(), v, &CUserMessageBox::SetQuotaStatus); }
  HRESULT get_DiskQuotaSize(int32_t* p) override { return KindNumber(User(), p, &CUserMessageBox::GetDiskQuota); }
  // Numbers pass through as given. No range is tested here or in SetKindNumber, so a negative
  // quota reaches the box too.
  HRESULT put_DiskQuotaSize(int32_t v) override { return SetKindNumber(User(), v, &CUserMessageBox::SetDiskQuota); }
  HRESULT get_MsgQuotaSize(int32_t* p) override {
    return KindNumber(User(), p, &CUserMessageBox::GetMessageSizeQuota);
  }
  HRESULT put_MsgQuotaSize(int32_t v) override {
    return SetKindNumber(User(), v, &CUserMessageBox::SetMessageSizeQuota);
  }
  HRESULT get_MsgQuota(int32_t* p) override { return KindNumber(User(), p, &CUserMessageBox::GetMessageQuota); }
  HRESULT put_MsgQuota(int32_t v) override { return SetKindNumber(User(), v, &CUserMessageBox::SetMessageQuota); }
  HRESULT get_DeleteAfterForward(int32_t* p) override {
    return KindFlag(User(), p, &CUserMessageBox::GetDeleteOnForwardStatus);
  }
  HRESULT put_DeleteAfterForward(int32_t v) override {
    return SetKindFlag(User(), v, &CUserMessageBox::SetDeleteOnForwardStatus);
  }
  HRESULT get_ResendAs(int32_t* p) override {
    // Some getters from here on refuse a null pointer, and do so before the kind test: on a box of
    // another type, null still gives E_POINTER and not S_FALSE.
    if (p == nullptr) return E_POINTER;
    return KindFlag(Forward(), p, &CForwardMessageBox::GetResendStatus);
  }
  HRESULT put_ResendAs(int32_t v) override { return SetKindFlag(Forward(), v, &CForwardMessageBox::SetResendStatus); }

  // ---------------------------------------------------------------- alias
  HRESULT get_DestinationBoxID(double* p) override {
    if (p == nullptr) return E_POINTER;
    CAliasMessageBox* alias = Alias();
    if (alias == nullptr) return S_FALSE;
    *p = alias->GetDestinationBoxID();
    return S_OK;
  }
  // The ID is stored as given, without looking up the box it names.
  HRESULT put_DestinationBoxID(double v) override {
    CAliasMessageBox* alias = Alias();
    if (alias == nullptr) return S_FALSE;
    alias->SetDestinationBoxID(v);
    return S_OK;
  }

  // ---------------------------------------------------------------- group
  HRESULT get_DistributionType(int16_t* p) override {
    if (p == nullptr) return E_POINTER;
    CGroupMessageBox* group = Group();
    if (group == nullptr) return S_FALSE;
    *p = static_cast<int16_t>(group->GetDistributionType());
    return S_OK;
  }
  // The 16-bit value widens to the helper's 32-bit parameter without loss.
  HRESULT put_DistributionType(int16_t v) override {
    return SetKindNumber(Group(), v, &CGroupMessageBox::SetDistributionType);
  }
  HRESULT get_DistributionMsgs(int32_t* p) override {
    if (p == nullptr) return E_POINTER;
    return KindNumber(Group(), p, &CGroupMessageBox::GetDistributionMsgs);
  }
  HRESULT put_DistributionMsgs(int32_t v) override {
    return SetKindNumber(Group(), v, &CGroupMessageBox::SetDistributionMsgs);
  }
  // S_OK says that the box is a group and that the call was made. It carries no news of whether
  // the member list changed.
  HRESULT AddGroupMemberID(double dlBoxID) override {
    return Guarded("AddGroupMemberID", [&] {
      CGroupMessageBox* group = Group();
      if (group == nullptr) return S_FALSE;
      group->AddGroupMember(dlBoxID);
      return S_OK;
    });
  }
  HRESULT RemoveGroupMemberID(double dlBoxID) override {
    return Guarded("RemoveGroupMemberID", [&] {
      CGroupMessageBox* group = Group();
      if (group == nullptr) return S_FALSE;
      group->RemoveGroupMember(dlBoxID);
      return S_OK;
    });
  }
  // The result is the upper bound, not itself valid, for the index of GetMemberID and
  // GetGroupMember.
  HRESULT get_NumberOfMembers(int32_t* p) override {
    if (p == nullptr) return E_POINTER;
    return Guarded("NumberOfMembers", [&] {
      CGroupMessageBox* group = Group();
      if (group == nullptr) return S_FALSE;
      *p = group->GetCountMembers();
      return S_OK;
    });
  }
  HRESULT GetMemberID(int32_t lIndex, double* pdlBoxID) override {
    if (pdlBoxID == nullptr) return E_POINTER;
    return Guarded("GetMemberID", [&] {
      CGroupMessageBox* group = Group();
      // The null test has to come first, as the count is read through group. With three members
      // the indexes 0, 1 and 2 are valid, while -1 and 3 give S_FALSE. Testing for negative values
      // is needed because the index is signed.
      if (group == nullptr || lIndex < 0 || lIndex >= group->GetCountMembers()) return S_FALSE;
      *pdlBoxID = group->GetMemberID(lIndex);
      return S_OK;
    });
  }
  // A member whose box is gone is S_FALSE.
  HRESULT GetGroupMember(int32_t lIndex, std::string* eMailAddress) override {
    return Guarded("GetGroupMember", [&] {
      CGroupMessageBox* group = Group();
      if (group == nullptr || lIndex < 0 || lIndex >= group->GetCountMembers()) return S_FALSE;
      // The group stores only IDs, so the box is looked up anew. The hold gives it back on each
      // way out of the block, also when there is no address to deliver.
      StoreHold<CMessageBox> member(m_store.get(), m_store->FindBox(group->GetMemberID(lIndex)));
      if (!member) return S_FALSE;
      return Out(eMailAddress, member->GetInternetEmailAddress());
    });
  }

  // ------------------------------------------------------- list shortcut
  HRESULT get_ListServerBoxID(double* p) override {
    if (p == nullptr) return E_POINTER;
    CListShortCutMessageBox* shortcut = Shortcut();
    if (shortcut == nullptr) return S_FALSE;
    *p = shortcut->GetListBoxID();
    return S_OK;
  }
  HRESULT put_ListServerBoxID(double v) override {
    CListShortCutMessageBox* shortcut = Shortcut();
    if (shortcut == nullptr) return S_FALSE;
    shortcut->SetListBoxID(v);
    return S_OK;
  }
  HRESULT get_ShortcutType(int16_t* p) override {
    if (p == nullptr) return E_POINTER;
    CListShortCutMessageBox* shortcut = Shortcut();
    if (shortcut == nullptr) return S_FALSE;
    *p = shortcut->GetAddToStatus() != 0 ? 1 : 0;
    return S_OK;
  }
  // The type is kept as two opposite flags in the box: 1 sets add to 1 and remove to 0, and 0 sets
  // add to 0 and remove to 1. Both have to be set together, because get_ShortcutType reads only
  // the add flag and derives the answer from it.
  HRESULT put_ShortcutType(int16_t v) override {
    CListShortCutMessageBox* shortcut = Shortcut();
    // Other values are refused instead of being taken as true, since 1 - v gives a proper flag
    // only for 0 and 1; for -1 it would be 2.
    if (shortcut == nullptr || (v != 0 && v != 1)) return S_FALSE;
    shortcut->SetAddToStatus(v);
    shortcut->SetRemoveFromStatus(1 - v);
    return S_OK;
  }

  // ---------------------------------------------------------------- robot (robot_box.cpp)
  HRESULT get_CommandFilePath(std::string* pVal) override;
  HRESULT put_CommandFilePath(const std::string& newVal) override;
  HRESULT get_StartupPath(std::string* pVal) override;
  HRESULT put_StartupPath(const std::string& newVal) override;
  HRESULT get_ExportMessagesType(EnumRobotExportMessageType* pVal) override;
  HRESULT put_ExportMessagesType(EnumRobotExportMessageType newVal) override;
  HRESULT get_DeleteExportFileAfterCommand(int32_t* pVal) override;
  HRESULT put_DeleteExportFileAfterCommand(int32_t newVal) override;
  HRESULT get_UseNTAccount(int32_t* pVal) override;
  HRESULT put_UseNTAccount(int32_t newVal) override;
  HRESULT get_NTAccount(std::string* pVal) override;
  HRESULT put_NTAccount(const std::string& newVal) override;
  HRESULT get_NTPassword(std::string* pVal) override;
  HRESULT put_NTPassword(const std::string& newVal) override;
  HRESULT get_MsgFrom(std::string* pVal) override;
  HRESULT put_MsgFrom(const std::string& newVal) override;
  HRESULT get_MsgTo(std::string* pVal) override;
  HRESULT put_MsgTo(const std::string& newVal) override;
  HRESULT get_MsgSubject(std::string* pVal) override;
  HRESULT put_MsgSubject(const std::string& newVal) override;
  HRESULT get_SendMsgBody(int32_t* pVal) override;
  HRESULT put_SendMsgBody(int32_t newVal) override;
  HRESULT get_MsgBody(std::string* pVal) override;
  HRESULT put_MsgBody(const std::string& newVal) override;
  HRESULT get_SendMsgAttachments(int32_t* pVal) override;
  HRESULT put_SendMsgAttachments(int32_t newVal) override;
  HRESULT get_AttachmentPaths(std::vector<std::string>* pVal) override;
  // Takes the paths as a whole list in one call; there is no member for adding a single one.
  HRESULT put_AttachmentPaths(const std::vector<std::string>& newVal) override;
  HRESULT get_Frequency(EnumRobotSchedule* pVal) override;
  HRESULT put_Frequency(EnumRobotSchedule newVal) override;
  HRESULT get_OnDayTime(DATE* pVal) override;
  HRESULT put_OnDayTime(DATE newVal) override;
  HRESULT get_RuleEvent(EnumRobotRuleEvent* pVal) override;
  HRESULT put_RuleEvent(EnumRobotRuleEvent newVal) override;
  HRESULT get_RuleRunCommand(int32_t* pVal) override;
  HRESULT put_RuleRunCommand(int32_t newVal) override;
  HRESULT get_RuleWait(EnumRobotRuleWait* pVal) override;
  HRESULT put_RuleWait(EnumRobotRuleWait newVal) override;
  HRESULT get_SendMsg(int32_t* pVal) override;
  HRESULT put_SendMsg(int32_t newVal) override;
  HRESULT get_RuleWaitSeconds(int32_t* pVal) override;
  HRESULT put_RuleWaitSeconds(int32_t newVal) override;

  // ---------------------------------------------------------------- list server (list_server_box.cpp)
  HRESULT get_Type(EnumListTypes* pVal) override;
  // Only the list interface has a put_Type. The box type of IBox is read-only, so this setter
  // concerns the kind of list and never turns the box into another kind.
  HRESULT put_Type(EnumListTypes newVal) override;
  HRESULT get_Owner(std::string* pVal) override;
  HRESULT put_Owner(const std::string& newVal) override;
  HRESULT get_Contributors(std::string* pVal) override;
  HRESULT put_Contributors(const std::string& newVal) override;
  HRESULT get_ErrorHandling(EnumListErrorHandling* pVal) override;
  HRESULT put_ErrorHandling(EnumListErrorHandling newVal) override;
  HRESULT get_ErrorAdministrator(std::string* pVal) override;
  HRESULT put_ErrorAdministrator(const std::string& newVal) override;
  HRESULT get_ReplyToList(int32_t* pVal) override;
  HRESULT put_ReplyToList(int32_t newVal) override;
  HRESULT get_FromToList(int32_t* pVal) override;
  HRESULT put_FromToList(int32_t newVal) override;
  HRESULT get_AddListNameToSubject(int32_t* pVal) override;
  HRESULT put_AddListNameToSubject(int32_t newVal) override;
  HRESULT get_RejectMsgOnSize(int32_t* pVal) override;
  HRESULT put_RejectMsgOnSize(int32_t newVal) override;
  HRESULT get_RejectMsgSize(int32_t* pVal) override;
  HRESULT put_RejectMsgSize(int32_t newVal) override;
  HRESULT get_RestrictPostingsToMembers(int32_t* pVal) override;
  HRESULT put_RestrictPostingsToMembers(int32_t newVal) override;
  HRESULT get_PostingsRequirePassword(int32_t* pVal) override;
  HRESULT put_PostingsRequirePassword(int32_t newVal) override;
  HRESULT get_PostingPassword(std::string* pVal) override;
  HRESULT put_PostingPassword(const std::string& newVal) override;
  HRESULT get_ToHeader(EnumListToAddress* pVal) override;
  HRESULT put_ToHeader(EnumListToAddress newVal) override;
  HRESULT get_NoAttachments(int32_t* pVal) override;
  HRESULT put_NoAttachments(int32_t newVal) override;
  HRESULT get_NoAttachmentsType(EnumListAttachments* pVal) override;
  HRESULT put_NoAttachmentsType(EnumListAttachments newVal) override;
  HRESULT get_AddToInfoServer(int32_t* pVal) override;
  HRESULT put_AddToInfoServer(int32_t newVal) override;
  HRESULT get_InfoServerFormat(EnumInfoServerFormat* pVal) override;
  HRESULT put_InfoServerFormat(EnumInfoServerFormat newVal) override;
  HRESULT get_AllowJoin(int32_t* pVal) override;
  HRESULT put_AllowJoin(int32_t newVal) override;
  HRESULT get_AllowLeave(int32_t* pVal) override;
  HRESULT put_AllowLeave(int32_t newVal) override;
  HRESULT get_AllowRecipients(int32_t* pVal) override;
  HRESULT put_AllowRecipients(int32_t newVal) override;
  HRESULT get_RestrictRecipientsToModerator(int32_t* pVal) override;
  HRESULT put_RestrictRecipientsToModerator(int32_t newVal) override;
  HRESULT get_AllowChangeModerator(int32_t* pVal) override;
  HRESULT put_AllowChangeModerator(int32_t newVal) override;
  HRESULT get_RequireModeratorOnJoin(int32_t* pVal) override;
  HRESULT put_RequireModeratorOnJoin(int32_t newVal) override;
  HRESULT get_NotifyModeratorOnCommand(int32_t* pVal) override;
  HRESULT put_NotifyModeratorOnCommand(int32_t newVal) override;
  HRESULT get_Digests(int32_t* pVal) override;
  HRESULT put_Digests(int32_t newVal) override;
  HRESULT get_OnlyDigests(int32_t* pVal) override;
  HRESULT put_OnlyDigests(int32_t newVal) override;
  HRESULT get_SendOnNumberMessages(int32_t* pVal) override;
  HRESULT put_SendOnNumberMessages(int32_t newVal) override;
  HRESULT get_NumberDigestMessages(int32_t* pVal) override;
  HRESULT put_NumberDigestMessages(int32_t newVal) override;
  HRESULT get_SendOnOldestMessage(int32_t* pVal) override;
  HRESULT put_SendOnOldestMessage(int32_t newVal) override;
  HRESULT get_AgeOldestMessage(int32_t* pVal) override;
  HRESULT put_AgeOldestMessage(int32_t newVal) override;
  HRESULT get_SendAtMinutesInDay(int32_t* pVal) override;
  HRESULT put_SendAtMinutesInDay(int32_t newVal) override;
  HRESULT get_DigestSunday(int32_t* pVal) override;
  HRESULT put_DigestSunday(int32_t newVal) override;
  HRESULT get_DigestMonday(int32_t* pVal) override;
  HRESULT put_DigestMonday(int32_t newVal) override;
  HRESULT get_DigestTuesday(int32_t* pVal) override;
  HRESULT put_DigestTuesday(int32_t newVal) override;
  HRESULT get_DigestWednesday(int32_t* pVal) override;
  HRESULT put_DigestWednesday(int32_t newVal) override;
  HRESULT get_DigestThursday(int32_t* pVal) override;
  HRESULT put_DigestThursday(int32_t newVal) override;
  HRESULT get_DigestFriday(int32_t* pVal) override;
  HRESULT put_DigestFriday(int32_t newVal) override;
  HRESULT get_DigestSaturday(int32_t* pVal) override;
  HRESULT put_DigestSaturday(int32_t newVal) override;
  HRESULT get_DigestPreamble(std::string* pVal) override;
  HRESULT put_DigestPreamble(const std::string& newVal) override;
  HRESULT get_DigestBody(std::string* pVal) override;
  HRESULT put_DigestBody(const std::string& newVal) override;
  HRESULT AddListMember(const std::string& eMailAddress) override;
  HRESULT RemoveListMember(const std::string& eMailAddress) override;
  HRESULT UpdateListMember(const std::string& eMailAddress, int32_t bDigestFormat, int32_t bBan) override;
  HRESULT get_NumberOfListMembers(int32_t* pVal) override;
  // Gives the address and both flags of one member in a single call, so a caller walking the list
  // needs no further lookup for each index.
  HRESULT GetListMember(int32_t lIndex, std::string* eMailAddress, int32_t* bDigestFormat, int32_t* bBan) override;
  HRESULT get_InfoServerID(double* pVal) override;
  HRESULT put_InfoServerID(double newVal) override;
  HRESULT get_MinutesInDay(int32_t* pVal) override;
  HRESULT put_MinutesInDay(int32_t newVal) override;

 private:
  // Takes the read as a callable so that it runs inside Guarded, under the member's name. The read
  // takes place even when out is null; only the delivery is left out.
  template <class F>
  static HRESULT GetText(const char* member, std::string* out, F read) {
    return Guarded(member, [&] { return Out(out, read()); });
  }
  // Takes a value that is already read, so the read itself happens in the caller and outside
  // Guarded.
  static HRESULT GetFlag(int32_t* out, int value) {
    // VARIANT_TRUE is -1, with all bits set, so that a script's bitwise Not turns true into false.
    if (out != nullptr) *out = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Hands out one of the object's own interfaces. On a mismatch the output is not cleared, so
  // callers have to go by the result and not by the pointer.
  template <class I>
  HRESULT Kind(bool matches, I** out) {
    if (!matches) return S_FALSE;
    // With a null output nothing is handed over, so no reference is added either; one that nobody
    // holds would keep the object alive for good.
    if (out != nullptr) {
      *out = static_cast<I*>(this);
      // Counts the reference that the caller now owns and releases.
      AddRef();
    }
    return S_OK;
  }
  // The list's member store, asked for once and kept; null when the box is
  // no list or the store cannot be opened. `make`: a list without one (made
  // by a store tool of an earlier version) gets it, as the console's member
  // page gives it.
  CMLMembers* Members(bool make = false);
  HRESULT DigestDay(int day, int32_t* out);
  HRESULT SetDigestDay(int day, int32_t value);

  // These accessors return borrowed pointers into m_box. They are asked for again in each member
  // and not kept, because the object may hold a different box by the next call.
  CUserMessageBox* User() const { return KindBox<CUserMessageBox>(kBoxTypeUser); }
  CForwardMessageBox* Forward() const { return KindBox<CForwardMessageBox>(kBoxTypeForward); }
  CAliasMessageBox* Alias() const { return KindBox<CAliasMessageBox>(kBoxTypeAlias); }
  CGroupMessageBox* Group() const { return KindBox<CGroupMessageBox>(kBoxTypeGroup); }
  CListShortCutMessageBox* Shortcut() const { return KindBox<CListShortCutMessageBox>(kBoxTypeListShortcut); }
  CRobotMessageBox* Robot() const { return KindBox<CRobotMessageBox>(kBoxTypeRobot); }
  CListMessageBox* List() const { return KindBox<CListMessageBox>(kBoxTypeList); }
  // The box as kind K while it has the kind's type and carries its data.
  template <class K>
  K* KindBox(unsigned type) const {
    // Both tests are needed: the type number says what the box is meant to be, and the cast proves
    // that the object in memory really has the class and its fields. If either fails, the result
    // is null.
    return m_box->GetType() == type ? dynamic_cast<K*>(m_box.get()) : nullptr;
  }
  // Lists the six blanks by hand, so the result does not depend on the locale and bytes above 127
  // are no problem, as they would be for isspace with a negative char.
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
  // Takes the text by value so that it can be moved to the caller without a second copy. A null
  // output is accepted and still gives S_OK.
  static HRESULT Out(std::string* out, std::string value) {
    if (out != nullptr) *out = std::move(value);
    return S_OK;
  }
  // Kind fields by pattern: flag (get -1/0, put 1 for non-zero) and number.
  template <class K>
  static HRESULT KindFlag(K* box, int32_t* out, int (K::*get)() const) {
    if (box == nullptr) return S_FALSE;
    if (out != nullptr) *out = (box->*get)() != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Reduces any non-zero value to 1 before the box sees it, so the store never holds -1 even if a
  // script passes it.
  template <class K>
  static HRESULT SetKindFlag(K* box, int32_t value, void (K::*set)(int)) {
    if (box == nullptr) return S_FALSE;
    (box->*set)(value != 0 ? 1 : 0);
    return S_OK;
  }
  // Texts: a text longer than its store field is refused, not cut.
  template <class K>
  static HRESULT KindText(K* box, std::string* out, std::string (K::*get)() const) {
    if (box == nullptr) return S_FALSE;
    if (out != nullptr) *out = (box->*get)();
    return S_OK;
  }
  // The limit is inclusive, and the setter is not called on a refusal, so the old text stays. Each
  // caller passes the width of its own store field.
  template <class K>
  static HRESULT SetKindText(K* box, const std::string& text, size_t limit, void (K::*set)(const std::string&)) {
    if (box == nullptr || text.size() > limit) return S_FALSE;
    (box->*set)(text);
    return S_OK;
  }
  // K is deduced from the box and from the member pointer, and both have to agree. A getter that
  // the kind only inherits has the base class in its pointer type, so it would not compile here
  // without a cast.
  template <class K>
  static HRESULT KindNumber(K* box, int32_t* out, int (K::*get)() const) {
    if (box == nullptr) return S_FALSE;
    if (out != nullptr) *out = (box->*get)();
    return S_OK;
  }
  // Differs from SetKindFlag in passing the value on unchanged. Using it for a flag would store -1
  // where 1 is expected.
  template <class K>
  static HRESULT SetKindNumber(K* box, int32_t value, void (K::*set)(int)) {
    if (box == nullptr) return S_FALSE;
    (box->*set)(value);
    return S_OK;
  }

  // Has to stay the first member. The holds below are built with its raw pointer, and since
  // members are destroyed in reverse order, they give back what they hold while the store is still
  // there.
  StoreRef m_store;
  // The one copy of the box that all interfaces of this object read and change.
  StoreHold<CMessageBox> m_box;
  // Obtained from RegisterStoreHandle in the constructor and given back in the destructor, so each
  // object registers its box for itself.
  int32_t m_handle;
  StoreHold<CMLMembers> m_members;  // the list's member store, once asked for
};

// automation/ardentix_interfaces.h - the automation library Ardentix as its
// clients see it: the thirteen enumerations, the fifteen dual interfaces in
// slot order (members from slot 7, a property's get before its put), and
// the library's and classes' ids.
// Binding: the ids, the order of the members and their signatures are the
// library's interface; clients call through them early or late bound.
// Contract: see automation/com_base.h for the conventions (strings UTF-8,
// flags as long: get -1 or 0, put: non-zero sets).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "automation/com_base.h"

// Gives clients abstract classes to call through, plus the ids and type names that identify them
// at run time. A client starts from a class id, asks for an interface by its kIid, and walks from
// object to object through out-pointers: IVaultry hands out IDomain, IDomain hands out IBox, and
// IBox hands out the interface for one kind of mailbox. Results come back through pointer
// arguments while the HRESULT carries success or failure. The TypeNameOf and TypeInfoOf overloads
// let generic code go from a C++ type to its description.
struct DispInterface;

// ------------------------------------------------------------- enumerations

enum class AuthorizationEnum : int32_t {
  // These numbers run from 0 to 12 and are a separate scale from MailboxTypeEnum: a user mailbox
  // is 3 here and 300 there. Translate between the two by name, not by a cast.
  AuthUnknown = 0,
  AuthServerAdministrator = 1,
  AuthDomainAdministrator = 2,
  AuthUserMailbox = 3,
  AuthListServerMailbox = 4,
  AuthForwardMailBox = 5,
  AuthAliasMailbox = 6,
  AuthGroupMailbox = 7,
  AuthRelayMailbox = 8,
  AuthInfoServerMailbox = 9,
  AuthRobotMailbox = 10,
  AuthShortCutMailbox = 11,
  AuthPostMasterMailbox = 12,
};
// The values are sparse, so they cannot index an array or be walked by adding one; a switch or a
// lookup is needed.
enum class MailboxTypeEnum : int32_t {
  UnknownMailbox = 0,
  ProcessingMaibox = 1,
  PostMasterMaibox = 8,
  CommandMailbox = 16,
  MailDaemonMailbox = 24,
  NullMailbox = 32,
  ListServerMailbox = 40,
  SmartHostMailbox = 48,
  UserMailbox = 300,
  InfoServerMailbox = 400,
  MailingListMailbox = 500,
  GroupMailbox = 600,
  RobotMailbox = 700,
  AliasMailbox = 800,
  ShortCutMailbox = 900,
  ForwardMailbox = 1000,
  RelayMailbox = 1100,
};
// Numbering starts at 1, so a zero-initialised variable holds none of the enumerators.
enum class EnumLoggingFileTypes : int32_t { Single = 1, Daily = 2, Weekly = 3 };
// The numbers do not rise with severity: Warning is 5 and Critical is 4. They are not bits either,
// since Verbose (3) equals Debug | Normal (1 | 2). Compare for equality with a named value.
enum class EnumLoggingEventTypes : int32_t { Debug = 1, Normal = 2, Verbose = 3, Critical = 4, Warning = 5 };
enum class EnumListTypes : int32_t { Unmoderated = 0, Moderated = 1, Newsletter = 2 };
enum class EnumListErrorHandling : int32_t { SendTo = 0, HandleError = 1 };
enum class EnumListToAddress : int32_t { ToList = 0, ToMember = 1 };
enum class EnumListAttachments : int32_t { RemoveAttachment = 0, RejectMessage = 1 };
enum class EnumInfoServerFormat : int32_t { InDigestFormat = 0, InMessageFormat = 1 };
enum class EnumRobotSchedule : int32_t {
  RobotOneTime = 0,
  RobotDaily = 1,
  RobotWeekly = 2,
  RobotBiWeekly = 3,
  RobotMonthly = 4,
  RobotYearly = 5,
};
enum class EnumRobotRuleEvent : int32_t { OnMessageArrival = 0, OnSchedule = 1 };
enum class EnumRobotRuleWait : int32_t { CommandFinish = 0, CommandTime = 1 };
// Starts at 1 like EnumLoggingFileTypes, whereas the other robot enumerations start at 0; a zeroed
// variable is not a valid choice here.
enum class EnumRobotExportMessageType : int32_t {
  ExportEachWithHeader = 1,
  ExportEachWithoutHeader = 2,
  ExportSingleFileWithHeader = 3,
  ExportSingleFileWithoutHeader = 4,
};

// The type library's names of the enumerations.
constexpr const char* TypeNameOf(AuthorizationEnum*) { return "AuthorizationEnum"; }
// The unnamed pointer is just a tag for overload resolution and is not read, so a null pointer of
// the right type will do: TypeNameOf(static_cast<MailboxTypeEnum*>(nullptr)) yields
// "MailboxTypeEnum". A new enumeration needs its own overload, or generic code that asks for its
// name will not compile.
constexpr const char* TypeNameOf(MailboxTypeEnum*) { return "MailboxTypeEnum"; }
constexpr const char* TypeNameOf(EnumLoggingFileTypes*) { return "EnumLoggingFileTypes"; }
constexpr const char* TypeNameOf(EnumLoggingEventTypes*) { return "EnumLoggingEventTypes"; }
constexpr const char* TypeNameOf(EnumListTypes*) { return "EnumListTypes"; }
constexpr const char* TypeNameOf(EnumListErrorHandling*) { return "EnumListErrorHandling"; }
constexpr const char* TypeNameOf(EnumListToAddress*) { return "EnumListToAddress"; }
constexpr const char* TypeNameOf(EnumListAttachments*) { return "EnumListAttachments"; }
constexpr const char* TypeNameOf(EnumInfoServerFormat*) { return "EnumInfoServerFormat"; }
constexpr const char* TypeNameOf(EnumRobotSchedule*) { return "EnumRobotSchedule"; }
constexpr const char* TypeNameOf(EnumRobotRuleEvent*) { return "EnumRobotRuleEvent"; }
constexpr const char* TypeNameOf(EnumRobotRuleWait*) { return "EnumRobotRuleWait"; }
constexpr const char* TypeNameOf(EnumRobotExportMessageType*) { return "EnumRobotExportMessageType"; }

// ------------------------------------------------------------- ids

inline constexpr GUID LIBID_ARDENTIXLib = MakeGuid("{30AFCB4C-7610-4BB7-8F66-56C251CA7EAF}");
// A CLSID names a class that can be created and is the first argument of DllGetClassObject; a kIid
// names an interface and is the second. Both are GUIDs underneath, so mixing them up may well
// compile and fail at run time.
inline constexpr CLSID CLSID_PelmoraSession = MakeGuid("{EF764DF8-7C0F-4AD6-9AD4-352680655B05}");
inline constexpr CLSID CLSID_Vaultry = MakeGuid("{DEB80A2C-67CB-44F3-AC9E-2720F2A3708A}");
inline constexpr CLSID CLSID_Domain = MakeGuid("{482E09A3-BA06-459D-85BA-1D5715661A09}");
inline constexpr CLSID CLSID_UserBox = MakeGuid("{91C817A0-7AA6-419B-A8F8-5C3F724CAFBA}");
inline constexpr CLSID CLSID_ListServerBox = MakeGuid("{2736B652-D231-4DFD-B216-74ED424F4F7C}");
inline constexpr CLSID CLSID_ForwardBox = MakeGuid("{7F22C160-B694-4AC3-A942-E288710580A5}");
inline constexpr CLSID CLSID_AliasBox = MakeGuid("{BE1A5DC8-F0EC-4699-9DEF-6DB7624CC399}");
inline constexpr CLSID CLSID_GroupBox = MakeGuid("{8D8F2A7F-D278-4D1B-AEE3-07DE63052778}");
inline constexpr CLSID CLSID_MLShortcutBox = MakeGuid("{0AE51507-6287-4A63-9C16-7842915B2FF8}");
inline constexpr CLSID CLSID_RobotBox = MakeGuid("{691A8CD7-C145-4522-828E-59648232ECD6}");
inline constexpr CLSID CLSID_Domains = MakeGuid("{4708628D-8049-48DC-87C0-F5A322957432}");
inline constexpr CLSID CLSID_Boxes = MakeGuid("{E4175B0A-4A46-4152-9186-C00C7D5FB76A}");
inline constexpr CLSID CLSID_Pelmora = MakeGuid("{ED89D08A-419D-4F32-82B3-80F9CC695469}");
inline constexpr CLSID CLSID_Logging = MakeGuid("{4A1EFE66-6A12-4870-BD31-51C88F29A890}");
inline constexpr CLSID CLSID_Box = MakeGuid("{7DE570B2-C1FF-4D05-A98F-7BF51D9B2CF0}");

// ------------------------------------------------------------- interfaces

class IVaultry;
// Declared ahead because the interfaces refer to each other before they are defined, as when
// IPelmoraSession returns an IBox. Pointers to an incomplete class are enough for that.
class IDomain;
class IDomains;
class IBoxes;
class IBox;
class IUser;
class IForward;
class IAlias;
class IGroup;
class IMLShortcut;
class IRobot;
class IListServer;

// The session hands out the vaultry, domain or mailbox interface. IUnknown has three methods and
// IDispatch four, which fill slots 0 to 6, so get_Version is slot 7 and get_Edition slot 12.
class IPelmoraSession : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{D264F189-820D-4032-B5E0-1D5002E8230E}");
  static constexpr const char* kName = "IPelmoraSession";
  virtual HRESULT get_Version(int32_t* pVal) = 0;
  // There are two results to read: the HRESULT of the call and the level in AuthLevel. The level
  // is an AuthorizationEnum, not a mailbox type.
  virtual HRESULT Authorization(const std::string& eMailAddress, const std::string& Password, AuthorizationEnum* AuthLevel) = 0;
  // By COM's rules an interface pointer returned this way carries a reference that the caller must
  // release. The same holds for the other double-pointer results below.
  virtual HRESULT GetAuthorizedVaultry(IVaultry** pVal) = 0;
  virtual HRESULT GetAuthorizedDomain(IDomain** pVal) = 0;
  virtual HRESULT GetAuthorizedMailbox(IBox** pInterface) = 0;
  virtual HRESULT get_Edition(std::string* pVal) = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile; clients give objects up
  // with Release. It is not virtual because a virtual destructor would add entries to the method
  // table that clients call through.
  ~IPelmoraSession() = default;
};
// Overloads are picked by the pointer's static type. A class that derives from two of these
// interfaces must cast to the one meant, since passing its own pointer would be ambiguous.
const DispInterface& TypeInfoOf(IPelmoraSession*);

// Slot 7 is get_VersionString here but get_Version in IPelmoraSession, so a pointer to one must
// not be reinterpreted as the other; ask for the interface by its id instead.
class IPelmora : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{8D02C9DD-0D3A-48B0-83D9-BBDB90D1FD39}");
  static constexpr const char* kName = "IPelmora";
  virtual HRESULT get_VersionString(std::string* pVal) = 0;
  virtual HRESULT get_Version(int32_t* pVal) = 0;
  virtual HRESULT get_ConnectionType(std::string* pVal) = 0;
  virtual HRESULT get_InProgressMessages(int32_t* pVal) = 0;
  virtual HRESULT get_OutgoingMessages(int32_t* pVal) = 0;
  // A 16-bit result between 32-bit neighbours: the caller's variable must be an int16_t, since the
  // call writes through its address.
  virtual HRESULT get_DiskSpaceUsage(int16_t* pVal) = 0;
  // The four service texts come in the order the status publisher fills its lights: SMTP server,
  // SMTP transport, POP3, Pullwick.
  virtual HRESULT get_SMTPServerStatus(std::string* pVal) = 0;
  virtual HRESULT get_SMTPTransportStatus(std::string* pVal) = 0;
  virtual HRESULT get_POP3ServerStatus(std::string* pVal) = 0;
  virtual HRESULT get_PullwickStatus(std::string* pVal) = 0;
  virtual HRESULT ConnectNow() = 0;

 protected:
  ~IPelmora() = default;
};
const DispInterface& TypeInfoOf(IPelmora*);

// Four properties, each a get and put pair, take slots 7 to 14. A put takes enumerations and
// numbers by value and strings by const reference, while each get writes through a pointer.
class ILogging : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{C590425E-143A-446B-AFD1-D7B7969E5BAB}");
  static constexpr const char* kName = "ILogging";
  // Holds one level, not a set of them; combining enumerators with | would produce a different
  // level.
  virtual HRESULT get_EventLevel(EnumLoggingEventTypes* pVal) = 0;
  virtual HRESULT put_EventLevel(EnumLoggingEventTypes newVal) = 0;
  // A flag does not read back as the number put: by the convention above, putting 1 gives -1 on
  // the next get. Test against zero, not against 1.
  virtual HRESULT get_SaveToDisk(int32_t* pVal) = 0;
  virtual HRESULT put_SaveToDisk(int32_t newVal) = 0;
  virtual HRESULT get_LogFileType(EnumLoggingFileTypes* pVal) = 0;
  virtual HRESULT put_LogFileType(EnumLoggingFileTypes newVal) = 0;
  virtual HRESULT get_LogFileFolder(std::string* pVal) = 0;
  virtual HRESULT put_LogFileFolder(const std::string& newVal) = 0;

 protected:
  ~ILogging() = default;
};
const DispInterface& TypeInfoOf(ILogging*);

// Domains can be reached by name, by a first/next walk, or through the collection from
// get_Domains.
class IVaultry : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{7E8FC900-F4D9-48C8-9AAA-B533A0A7F927}");
  static constexpr const char* kName = "IVaultry";
  virtual HRESULT get_NumberOfDomains(int32_t* pVal) = 0;
  // This version is 16 bits wide, unlike the 32-bit get_Version of IPelmoraSession and IPelmora,
  // so code cannot share one variable between them.
  virtual HRESULT get_Version(int16_t* pVal) = 0;
  virtual HRESULT get_PrimaryDomain(std::string* pVal) = 0;
  virtual HRESULT put_PrimaryDomain(const std::string& newVal) = 0;
  virtual HRESULT AddDomain(const std::string& DomainName, IDomain** pDomainInterface) = 0;
  virtual HRESULT DeleteDomain(const std::string& DomainName) = 0;
  virtual HRESULT GetDomain(const std::string& DomainName, IDomain** pDomain) = 0;
  virtual HRESULT GetFirstDomain(IDomain** pDomain) = 0;
  // Takes no index, so a walk opens with GetFirstDomain and goes on with this call until ReturnVal
  // is zero. A true VARIANT_BOOL is -1, so compare with zero here as well.
  virtual HRESULT GetNextDomain(IDomain** pDomain, VARIANT_BOOL* ReturnVal) = 0;
  // A single pointer is an input, the domain to save; the double pointers around it are outputs.
  virtual HRESULT SaveDomain(IDomain* pDomain) = 0;
  // Box ids travel as double throughout this library. A double holds whole numbers exactly up to
  // 2^53 (9007199254740992); one above that rounds back to the same value, so larger ids would
  // collide. Pass ids on unchanged and do no arithmetic on them.
  virtual HRESULT GetBoxByID(double dlBoxID, IBox** pIBox) = 0;
  virtual HRESULT get_Domains(IDomains** pVal) = 0;

 protected:
  ~IVaultry() = default;
};
const DispInterface& TypeInfoOf(IVaultry*);

// Offers the same three ways to reach a box as IVaultry does for domains, and get_BoxNames besides
// for the names alone.
class IDomain : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{EEDA398D-A725-48A9-96E2-9348340A3EB0}");
  static constexpr const char* kName = "IDomain";
  virtual HRESULT get_NumberOfBoxes(int32_t* pVal) = 0;
  // A 16-bit value kept apart from the address in UndeliverableBox; they are two properties, and
  // setting both takes two calls.
  virtual HRESULT get_Undeliverable(int16_t* pVal) = 0;
  virtual HRESULT put_Undeliverable(int16_t newVal) = 0;
  virtual HRESULT get_UndeliverableBox(std::string* pEmail) = 0;
  virtual HRESULT put_UndeliverableBox(const std::string& newVal) = 0;
  virtual HRESULT get_AdminPassword(std::string* pVal) = 0;
  virtual HRESULT put_AdminPassword(const std::string& newVal) = 0;
  virtual HRESULT get_Name(std::string* pVal) = 0;
  virtual HRESULT put_Name(const std::string& newVal) = 0;
  // The double underscore is the get_ prefix followed by a property called _HDOMAIN. By Automation
  // custom a leading underscore marks a member that browsers hide. The result is 32 bits, too
  // narrow for a pointer on a 64-bit system.
  virtual HRESULT get__HDOMAIN(int32_t* pVal) = 0;
  virtual HRESULT GetFirstBox(IBox** pIBox) = 0;
  virtual HRESULT GetNextBox(IBox** pIBox, VARIANT_BOOL* ReturnVal) = 0;
  virtual HRESULT SaveBox(IBox* pIBox) = 0;
  // The kind is chosen here, and IBox has no put for it afterwards. C++ callers are held to
  // MailboxTypeEnum by the compiler; a late-bound caller passes a plain number and must use 300
  // for a user mailbox, not the 3 of AuthorizationEnum.
  virtual HRESULT AddBox(MailboxTypeEnum enumType, const std::string& Name, IBox** pIBox) = 0;
  virtual HRESULT GetBox(const std::string& Name, IBox** pIBox) = 0;
  virtual HRESULT DeleteBox(const std::string& Name) = 0;
  virtual HRESULT get_Boxes(IBoxes** pVal) = 0;
  virtual HRESULT Update() = 0;
  // Brings the names over in one call, where the first/next walk makes one call and one object per
  // box. Passing std::vector and std::string across the library boundary requires client and
  // library to be built with compatible C++ runtimes.
  virtual HRESULT get_BoxNames(std::vector<std::string>* pVal) = 0;

 protected:
  ~IDomain() = default;
};
const DispInterface& TypeInfoOf(IDomain*);

// The usual Automation collection shape that "for each" loops rely on. There is no member that
// fetches by index or name; for a lookup by name use IVaultry::GetDomain.
class IDomains : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{C488F778-DC0C-46A1-85B0-91418855FBBC}");
  static constexpr const char* kName = "IDomains";
  // Returns a plain IUnknown, so the client must query it for an enumerator interface before it
  // can step through the items.
  virtual HRESULT get__NewEnum(IUnknown** pVal) = 0;
  virtual HRESULT get_Count(int32_t* pVal) = 0;

 protected:
  ~IDomains() = default;
};
const DispInterface& TypeInfoOf(IDomains*);

// Its table has the same shape as that of IDomains, with _NewEnum in slot 7 and Count in slot 8.
// The differing kIid is what tells the two apart at run time.
class IBoxes : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{301705AE-7997-421E-A967-A1F84516940A}");
  static constexpr const char* kName = "IBoxes";
  virtual HRESULT get__NewEnum(IUnknown** pVal) = 0;
  virtual HRESULT get_Count(int32_t* pVal) = 0;

 protected:
  ~IBoxes() = default;
};
const DispInterface& TypeInfoOf(IBoxes*);

// Holds what mailboxes have in common; settings of one kind live in the interfaces returned by
// User, Forward, Alias, Group, MLShortcut, Robot and ListServer.
class IBox : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{358EACA0-9A01-4884-9334-E80D59910771}");
  static constexpr const char* kName = "IBox";
  virtual HRESULT get_Comment(std::string* pVal) = 0;
  virtual HRESULT put_Comment(const std::string& newVal) = 0;
  virtual HRESULT get_Name(std::string* pVal) = 0;
  virtual HRESULT put_Name(const std::string& newVal) = 0;
  virtual HRESULT get_Password(std::string* pVal) = 0;
  virtual HRESULT put_Password(const std::string& newVal) = 0;
  virtual HRESULT get_Archive(int32_t* pVal) = 0;
  virtual HRESULT put_Archive(int32_t newVal) = 0;
  // The switch and its template are separate properties, as are Signature and SignatureTemplate:
  // putting a template is not the same call as turning the feature on.
  virtual HRESULT get_Autoreply(int32_t* pVal) = 0;
  virtual HRESULT put_Autoreply(int32_t newVal) = 0;
  virtual HRESULT get_AutoreplyTemplate(std::string* pVal) = 0;
  virtual HRESULT put_AutoreplyTemplate(const std::string& newVal) = 0;
  virtual HRESULT get_Signature(int32_t* pVal) = 0;
  virtual HRESULT put_Signature(int32_t newVal) = 0;
  virtual HRESULT get_SignatureTemplate(std::string* pVal) = 0;
  virtual HRESULT put_SignatureTemplate(const std::string& newVal) = 0;
  // Read this before choosing a kind-specific interface. Some kinds have no accessor of their own
  // below, InfoServerMailbox (400) for one.
  virtual HRESULT get_Type(MailboxTypeEnum* pVal) = 0;
  // Read-only; this is the value that IVaultry::GetBoxByID, IAlias and IGroup take.
  virtual HRESULT get_BoxID(double* pVal) = 0;
  virtual HRESULT get__HBOX(int32_t* pVal) = 0;
  // IUser and its siblings derive from IDispatch, not from IBox, so a cast from IBox is not a way
  // to reach them; these calls are.
  virtual HRESULT User(IUser** pVal) = 0;
  virtual HRESULT Forward(IForward** pVal) = 0;
  virtual HRESULT Alias(IAlias** pVal) = 0;
  virtual HRESULT Group(IGroup** pVal) = 0;
  virtual HRESULT MLShortcut(IMLShortcut** pVal) = 0;
  virtual HRESULT Robot(IRobot** pVal) = 0;
  virtual HRESULT Update() = 0;
  // Stands after Update, away from its siblings, and must stay there. Update is slot 32 and this
  // is slot 33; moved up beside Robot it would take slot 32, and a client already built to call
  // Update would land here.
  virtual HRESULT ListServer(IListServer** pVal) = 0;

 protected:
  ~IBox() = default;
};
const DispInterface& TypeInfoOf(IBox*);

// Switches and amounts are both int32_t here, so the compiler will not notice put_UseQuota and
// put_DiskQuotaSize being swapped. Check such calls by name.
class IUser : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{33F9E626-3107-4D03-B39F-E52896008C85}");
  static constexpr const char* kName = "IUser";
  virtual HRESULT get_ForwardToAddress(std::string* pVal) = 0;
  virtual HRESULT put_ForwardToAddress(const std::string& newVal) = 0;
  virtual HRESULT get_UseForward(int32_t* pVal) = 0;
  virtual HRESULT put_UseForward(int32_t newVal) = 0;
  virtual HRESULT get_UseQuota(int32_t* pVal) = 0;
  virtual HRESULT put_UseQuota(int32_t newVal) = 0;
  virtual HRESULT get_DiskQuotaSize(int32_t* pVal) = 0;
  virtual HRESULT put_DiskQuotaSize(int32_t newVal) = 0;
  virtual HRESULT get_MsgQuotaSize(int32_t* pVal) = 0;
  virtual HRESULT put_MsgQuotaSize(int32_t newVal) = 0;
  virtual HRESULT get_MsgQuota(int32_t* pVal) = 0;
  virtual HRESULT put_MsgQuota(int32_t newVal) = 0;
  virtual HRESULT get_DeleteAfterForward(int32_t* pVal) = 0;
  virtual HRESULT put_DeleteAfterForward(int32_t newVal) = 0;

 protected:
  ~IUser() = default;
};
const DispInterface& TypeInfoOf(IUser*);

// Slots 7 and 8 match those of IUser, but slot 9 is get_ResendAs here and get_UseForward there, so
// the likeness does not make the two interchangeable.
class IForward : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{3389335E-8015-4405-92E4-C47E60158393}");
  static constexpr const char* kName = "IForward";
  virtual HRESULT get_ForwardToAddress(std::string* pVal) = 0;
  virtual HRESULT put_ForwardToAddress(const std::string& newVal) = 0;
  virtual HRESULT get_ResendAs(int32_t* pVal) = 0;
  virtual HRESULT put_ResendAs(int32_t newVal) = 0;

 protected:
  ~IForward() = default;
};
const DispInterface& TypeInfoOf(IForward*);

// The target is held as a box id, not an address. To show it to a person, pass the id to
// IVaultry::GetBoxByID and read the box's name.
class IAlias : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{3E9A4E7B-5CFD-43BB-A6D1-D7FEBF237F78}");
  static constexpr const char* kName = "IAlias";
  virtual HRESULT get_DestinationBoxID(double* pVal) = 0;
  virtual HRESULT put_DestinationBoxID(double newVal) = 0;

 protected:
  ~IAlias() = default;
};
const DispInterface& TypeInfoOf(IAlias*);

// Members are added and removed by box id but read by position. Nothing here promises that a
// position survives a removal, so gather the ids first and remove afterwards.
class IGroup : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{A35C3F6D-E07C-48C5-B335-F4CBC9A12164}");
  static constexpr const char* kName = "IGroup";
  virtual HRESULT get_DistributionType(int16_t* pVal) = 0;
  virtual HRESULT put_DistributionType(int16_t newVal) = 0;
  virtual HRESULT get_DistributionMsgs(int32_t* pVal) = 0;
  virtual HRESULT put_DistributionMsgs(int32_t newVal) = 0;
  virtual HRESULT AddGroupMemberID(double dlBoxID) = 0;
  virtual HRESULT RemoveGroupMemberID(double dlBoxID) = 0;
  virtual HRESULT get_NumberOfMembers(int32_t* pVal) = 0;
  // The same position gives the id here and the e-mail address through GetGroupMember;
  // get_NumberOfMembers tells how many there are to ask for.
  virtual HRESULT GetMemberID(int32_t lIndex, double* pdlBoxID) = 0;
  virtual HRESULT GetGroupMember(int32_t lIndex, std::string* eMailAddress) = 0;

 protected:
  ~IGroup() = default;
};
const DispInterface& TypeInfoOf(IGroup*);

// Refers to its list server by box id, in the same double form as IBox::get_BoxID.
class IMLShortcut : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{CD85619C-24C3-4376-A45C-1783171C9991}");
  static constexpr const char* kName = "IMLShortcut";
  virtual HRESULT get_ListServerBoxID(double* pVal) = 0;
  virtual HRESULT put_ListServerBoxID(double newVal) = 0;
  virtual HRESULT get_ShortcutType(int16_t* pVal) = 0;
  virtual HRESULT put_ShortcutType(int16_t newVal) = 0;

 protected:
  ~IMLShortcut() = default;
};
const DispInterface& TypeInfoOf(IMLShortcut*);

// Covers the command to run, the message to send and the rule that triggers them. Related settings
// are not always neighbours in the table, so look through to the end before adding one, and add it
// last.
class IRobot : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{2CED63F5-B6B0-4111-9D98-0FB342181A03}");
  static constexpr const char* kName = "IRobot";
  virtual HRESULT get_CommandFilePath(std::string* pVal) = 0;
  virtual HRESULT put_CommandFilePath(const std::string& newVal) = 0;
  virtual HRESULT get_StartupPath(std::string* pVal) = 0;
  virtual HRESULT put_StartupPath(const std::string& newVal) = 0;
  virtual HRESULT get_ExportMessagesType(EnumRobotExportMessageType* pVal) = 0;
  virtual HRESULT put_ExportMessagesType(EnumRobotExportMessageType newVal) = 0;
  virtual HRESULT get_DeleteExportFileAfterCommand(int32_t* pVal) = 0;
  virtual HRESULT put_DeleteExportFileAfterCommand(int32_t newVal) = 0;
  // The switch, the account and the password are three properties, so a client changing the
  // account has up to three puts to make, each with its own HRESULT to check.
  virtual HRESULT get_UseNTAccount(int32_t* pVal) = 0;
  virtual HRESULT put_UseNTAccount(int32_t newVal) = 0;
  virtual HRESULT get_NTAccount(std::string* pVal) = 0;
  virtual HRESULT put_NTAccount(const std::string& newVal) = 0;
  virtual HRESULT get_NTPassword(std::string* pVal) = 0;
  virtual HRESULT put_NTPassword(const std::string& newVal) = 0;
  virtual HRESULT get_MsgFrom(std::string* pVal) = 0;
  virtual HRESULT put_MsgFrom(const std::string& newVal) = 0;
  virtual HRESULT get_MsgTo(std::string* pVal) = 0;
  virtual HRESULT put_MsgTo(const std::string& newVal) = 0;
  virtual HRESULT get_MsgSubject(std::string* pVal) = 0;
  virtual HRESULT put_MsgSubject(const std::string& newVal) = 0;
  virtual HRESULT get_SendMsgBody(int32_t* pVal) = 0;
  virtual HRESULT put_SendMsgBody(int32_t newVal) = 0;
  virtual HRESULT get_MsgBody(std::string* pVal) = 0;
  virtual HRESULT put_MsgBody(const std::string& newVal) = 0;
  virtual HRESULT get_SendMsgAttachments(int32_t* pVal) = 0;
  virtual HRESULT put_SendMsgAttachments(int32_t newVal) = 0;
  // The list is read and written as a whole, with no call to add or remove one path. To add a
  // path, get the list, append to it and put it back.
  virtual HRESULT get_AttachmentPaths(std::vector<std::string>* pVal) = 0;
  virtual HRESULT put_AttachmentPaths(const std::vector<std::string>& newVal) = 0;
  virtual HRESULT get_Frequency(EnumRobotSchedule* pVal) = 0;
  virtual HRESULT put_Frequency(EnumRobotSchedule newVal) = 0;
  // An Automation DATE is a double that counts days from 30 December 1899, with the time of day as
  // the fraction: 2.25 is 1 January 1900, 06:00.
  virtual HRESULT get_OnDayTime(DATE* pVal) = 0;
  virtual HRESULT put_OnDayTime(DATE newVal) = 0;
  virtual HRESULT get_RuleEvent(EnumRobotRuleEvent* pVal) = 0;
  virtual HRESULT put_RuleEvent(EnumRobotRuleEvent newVal) = 0;
  virtual HRESULT get_RuleRunCommand(int32_t* pVal) = 0;
  virtual HRESULT put_RuleRunCommand(int32_t newVal) = 0;
  // CommandTime (1) goes with the number in RuleWaitSeconds, which comes two slots after SendMsg's
  // get, at 47 and 48, while this pair has 43 and 44.
  virtual HRESULT get_RuleWait(EnumRobotRuleWait* pVal) = 0;
  virtual HRESULT put_RuleWait(EnumRobotRuleWait newVal) = 0;
  virtual HRESULT get_SendMsg(int32_t* pVal) = 0;
  virtual HRESULT put_SendMsg(int32_t newVal) = 0;
  virtual HRESULT get_RuleWaitSeconds(int32_t* pVal) = 0;
  virtual HRESULT put_RuleWaitSeconds(int32_t newVal) = 0;

 protected:
  ~IRobot() = default;
};
const DispInterface& TypeInfoOf(IRobot*);

// The largest table of the set, running from slot 7 to slot 97. Most of it is get and put pairs;
// the member calls near the end work on one subscriber at a time.
class IListServer : public IDispatch {
 public:
  static constexpr IID kIid = MakeGuid("{A97C08A6-C626-4148-AA80-B0FB6AE051AA}");
  static constexpr const char* kName = "IListServer";
  // Says how the list is run (unmoderated, moderated or newsletter). IBox::get_Type has the same
  // name but returns the mailbox kind, a different enumeration.
  virtual HRESULT get_Type(EnumListTypes* pVal) = 0;
  virtual HRESULT put_Type(EnumListTypes newVal) = 0;
  virtual HRESULT get_Owner(std::string* pVal) = 0;
  virtual HRESULT put_Owner(const std::string& newVal) = 0;
  virtual HRESULT get_Contributors(std::string* pVal) = 0;
  virtual HRESULT put_Contributors(const std::string& newVal) = 0;
  // SendTo is 0 and HandleError is 1; the address in ErrorAdministrator is a separate property.
  virtual HRESULT get_ErrorHandling(EnumListErrorHandling* pVal) = 0;
  virtual HRESULT put_ErrorHandling(EnumListErrorHandling newVal) = 0;
  virtual HRESULT get_ErrorAdministrator(std::string* pVal) = 0;
  virtual HRESULT put_ErrorAdministrator(const std::string& newVal) = 0;
  virtual HRESULT get_ReplyToList(int32_t* pVal) = 0;
  virtual HRESULT put_ReplyToList(int32_t newVal) = 0;
  virtual HRESULT get_FromToList(int32_t* pVal) = 0;
  virtual HRESULT put_FromToList(int32_t newVal) = 0;
  virtual HRESULT get_AddListNameToSubject(int32_t* pVal) = 0;
  virtual HRESULT put_AddListNameToSubject(int32_t newVal) = 0;
  // The names differ by one word: RejectMsgOnSize is the switch and RejectMsgSize the limit. Both
  // are int32_t, so a swapped call compiles.
  virtual HRESULT get_RejectMsgOnSize(int32_t* pVal) = 0;
  virtual HRESULT put_RejectMsgOnSize(int32_t newVal) = 0;
  virtual HRESULT get_RejectMsgSize(int32_t* pVal) = 0;
  virtual HRESULT put_RejectMsgSize(int32_t newVal) = 0;
  virtual HRESULT get_RestrictPostingsToMembers(int32_t* pVal) = 0;
  virtual HRESULT put_RestrictPostingsToMembers(int32_t newVal) = 0;
  virtual HRESULT get_PostingsRequirePassword(int32_t* pVal) = 0;
  virtual HRESULT put_PostingsRequirePassword(int32_t newVal) = 0;
  virtual HRESULT get_PostingPassword(std::string* pVal) = 0;
  virtual HRESULT put_PostingPassword(const std::string& newVal) = 0;
  virtual HRESULT get_ToHeader(EnumListToAddress* pVal) = 0;
  virtual HRESULT put_ToHeader(EnumListToAddress newVal) = 0;
  virtual HRESULT get_NoAttachments(int32_t* pVal) = 0;
  virtual HRESULT put_NoAttachments(int32_t newVal) = 0;
  // Chooses between removing the attachment (0) and rejecting the message (1); whether attachments
  // are barred at all is the separate flag NoAttachments.
  virtual HRESULT get_NoAttachmentsType(EnumListAttachments* pVal) = 0;
  virtual HRESULT put_NoAttachmentsType(EnumListAttachments newVal) = 0;
  virtual HRESULT get_AddToInfoServer(int32_t* pVal) = 0;
  virtual HRESULT put_AddToInfoServer(int32_t newVal) = 0;
  virtual HRESULT get_InfoServerFormat(EnumInfoServerFormat* pVal) = 0;
  virtual HRESULT put_InfoServerFormat(EnumInfoServerFormat newVal) = 0;
  virtual HRESULT get_AllowJoin(int32_t* pVal) = 0;
  virtual HRESULT put_AllowJoin(int32_t newVal) = 0;
  virtual HRESULT get_AllowLeave(int32_t* pVal) = 0;
  virtual HRESULT put_AllowLeave(int32_t newVal) = 0;
  virtual HRESULT get_AllowRecipients(int32_t* pVal) = 0;
  virtual HRESULT put_AllowRecipients(int32_t newVal) = 0;
  virtual HRESULT get_RestrictRecipientsToModerator(int32_t* pVal) = 0;
  virtual HRESULT put_RestrictRecipientsToModerator(int32_t newVal) = 0;
  virtual HRESULT get_AllowChangeModerator(int32_t* pVal) = 0;
  virtual HRESULT put_AllowChangeModerator(int32_t newVal) = 0;
  virtual HRESULT get_RequireModeratorOnJoin(int32_t* pVal) = 0;
  virtual HRESULT put_RequireModeratorOnJoin(int32_t newVal) = 0;
  virtual HRESULT get_NotifyModeratorOnCommand(int32_t* pVal) = 0;
  virtual HRESULT put_NotifyModeratorOnCommand(int32_t newVal) = 0;
  virtual HRESULT get_Digests(int32_t* pVal) = 0;
  virtual HRESULT put_Digests(int32_t newVal) = 0;
  virtual HRESULT get_OnlyDigests(int32_t* pVal) = 0;
  virtual HRESULT put_OnlyDigests(int32_t newVal) = 0;
  // Digest triggers come as a switch and an amount: SendOnNumberMessages with
  // NumberDigestMessages, SendOnOldestMessage with AgeOldestMessage. SendAtMinutesInDay has its
  // amount in MinutesInDay, the last pair of the table.
  virtual HRESULT get_SendOnNumberMessages(int32_t* pVal) = 0;
  virtual HRESULT put_SendOnNumberMessages(int32_t newVal) = 0;
  virtual HRESULT get_NumberDigestMessages(int32_t* pVal) = 0;
  virtual HRESULT put_NumberDigestMessages(int32_t newVal) = 0;
  virtual HRESULT get_SendOnOldestMessage(int32_t* pVal) = 0;
  virtual HRESULT put_SendOnOldestMessage(int32_t newVal) = 0;
  virtual HRESULT get_AgeOldestMessage(int32_t* pVal) = 0;
  virtual HRESULT put_AgeOldestMessage(int32_t newVal) = 0;
  virtual HRESULT get_SendAtMinutesInDay(int32_t* pVal) = 0;
  virtual HRESULT put_SendAtMinutesInDay(int32_t newVal) = 0;
  // Each weekday is a flag of its own, Sunday first, not a bit in a mask; setting a full week
  // takes seven puts.
  virtual HRESULT get_DigestSunday(int32_t* pVal) = 0;
  virtual HRESULT put_DigestSunday(int32_t newVal) = 0;
  virtual HRESULT get_DigestMonday(int32_t* pVal) = 0;
  virtual HRESULT put_DigestMonday(int32_t newVal) = 0;
  virtual HRESULT get_DigestTuesday(int32_t* pVal) = 0;
  virtual HRESULT put_DigestTuesday(int32_t newVal) = 0;
  virtual HRESULT get_DigestWednesday(int32_t* pVal) = 0;
  virtual HRESULT put_DigestWednesday(int32_t newVal) = 0;
  virtual HRESULT get_DigestThursday(int32_t* pVal) = 0;
  virtual HRESULT put_DigestThursday(int32_t newVal) = 0;
  virtual HRESULT get_DigestFriday(int32_t* pVal) = 0;
  virtual HRESULT put_DigestFriday(int32_t newVal) = 0;
  virtual HRESULT get_DigestSaturday(int32_t* pVal) = 0;
  virtual HRESULT put_DigestSaturday(int32_t newVal) = 0;
  virtual HRESULT get_DigestPreamble(std::string* pVal) = 0;
  virtual HRESULT put_DigestPreamble(const std::string& newVal) = 0;
  virtual HRESULT get_DigestBody(std::string* pVal) = 0;
  virtual HRESULT put_DigestBody(const std::string& newVal) = 0;
  // Takes just the address. To give a new member the digest or ban setting, follow it with
  // UpdateListMember.
  virtual HRESULT AddListMember(const std::string& eMailAddress) = 0;
  virtual HRESULT RemoveListMember(const std::string& eMailAddress) = 0;
  // Both flags are passed on each call, so to change one, first read the other with GetListMember
  // and hand it back. That call takes a position, not an address, so finding the member may need a
  // loop up to get_NumberOfListMembers.
  virtual HRESULT UpdateListMember(const std::string& eMailAddress, int32_t bDigestFormat, int32_t bBan) = 0;
  virtual HRESULT get_NumberOfListMembers(int32_t* pVal) = 0;
  virtual HRESULT GetListMember(int32_t lIndex, std::string* eMailAddress, int32_t* bDigestFormat, int32_t* bBan) = 0;
  // Belongs with AddToInfoServer and InfoServerFormat but sits at slot 94, after the member calls;
  // moving it up beside them would shift the slots in between.
  virtual HRESULT get_InfoServerID(double* pVal) = 0;
  virtual HRESULT put_InfoServerID(double newVal) = 0;
  virtual HRESULT get_MinutesInDay(int32_t* pVal) = 0;
  virtual HRESULT put_MinutesInDay(int32_t newVal) = 0;

 protected:
  ~IListServer() = default;
};
const DispInterface& TypeInfoOf(IListServer*);

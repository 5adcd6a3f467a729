// store/box_kinds.h - the nine mailbox kinds, each a CMessageBox that keeps
// its settings in the kind data and, for some, in side files.
// Binding: each kind keeps the virtual operations of CMessageBox in their
// order; a kind's objects are made only by the factory
// (CMessageFolder::MakeTypedMessageBox) and copied by their public copy
// constructor. The kind-data offsets (box_kinds.cpp) and the side-file
// layouts (box_kinds_files.cpp) are stored formats shared by every program
// that opens the store.
// Contract: text setters copy at most the field's size less one byte and
// always leave a terminated field; text getters never read past the field.
// Side-file errors never throw: a missing or corrupt file reads as an empty
// list or the defaults (a corrupt one is logged), and a failed write makes
// SaveFiles return 0, so AddBox and ReplaceBox refuse before the row is
// touched. Lists are loaded on first use and forgotten by Reset, so an
// object refilled with another row never carries the previous box's lists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "store/info_server_item.h"
#include "store/message_box.h"

class CMLMembers;

class CUserMessageBox : public CMessageBox {
 public:
  CUserMessageBox(const CUserMessageBox& other) = default;
  ~CUserMessageBox() override;
  // Removes the box folder with everything in it.
  [[nodiscard]] int RemoveFiles() override;
  // Makes sure the box folder exists; 1.
  [[nodiscard]] int SaveFiles() override;

  // At most 255 characters are kept.
  std::string GetForwardAddresses() const;
  void SetForwardAddresses(const std::string& addresses);
  int GetDiskQuota() const;
  void SetDiskQuota(int value);
  int GetMessageQuota() const;
  void SetMessageQuota(int value);
  int GetMessageSizeQuota() const;
  void SetMessageSizeQuota(int value);
  int GetWinAuthorization() const;
  void SetWinAuthorization(int value);
  int GetQuotaStatus() const;
  void SetQuotaStatus(int value);
  int GetForwardStatus() const;
  void SetForwardStatus(int value);
  int GetDeleteOnForwardStatus() const;
  void SetDeleteOnForwardStatus(int value);

 private:
  friend class CMessageFolder;
  explicit CUserMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

// A domain's postmaster box is a plain CMessageBox that keeps the user
// box's forwarding settings at the same places of its kind data. These read
// and write them for a user or a postmaster box; any other box reads 0 or ""
// and is left unchanged.
int GetBoxForwardStatus(CMessageBox& box);
void SetBoxForwardStatus(CMessageBox& box, int value);
int GetBoxDeleteOnForwardStatus(CMessageBox& box);
void SetBoxDeleteOnForwardStatus(CMessageBox& box, int value);
std::string GetBoxForwardAddresses(CMessageBox& box);
void SetBoxForwardAddresses(CMessageBox& box, const std::string& addresses);

class CAliasMessageBox : public CMessageBox {
 public:
  CAliasMessageBox(const CAliasMessageBox& other) = default;
  ~CAliasMessageBox() override;
  double GetDestinationBoxID() const;
  void SetDestinationBoxID(double id);

 private:
  friend class CMessageFolder;
  explicit CAliasMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CForwardMessageBox : public CMessageBox {
 public:
  CForwardMessageBox(const CForwardMessageBox& other) = default;
  ~CForwardMessageBox() override;
  std::string GetDestinationBoxAddresses() const;
  void SetDestinationBoxAddresses(const std::string& addresses);
  int GetResendStatus() const;
  void SetResendStatus(int value);

 private:
  friend class CMessageFolder;
  explicit CForwardMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CListShortCutMessageBox : public CMessageBox {
 public:
  CListShortCutMessageBox(const CListShortCutMessageBox& other) = default;
  ~CListShortCutMessageBox() override;
  double GetListBoxID() const;
  void SetListBoxID(double id);
  int GetAddToStatus() const;
  void SetAddToStatus(int value);
  int GetRemoveFromStatus() const;
  void SetRemoveFromStatus(int value);

 private:
  friend class CMessageFolder;
  explicit CListShortCutMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CInfoServerMessageBox : public CMessageBox {
 public:
  CInfoServerMessageBox(const CInfoServerMessageBox& other) = default;
  ~CInfoServerMessageBox() override;
  // Removes the box folder with everything in it.
  [[nodiscard]] int RemoveFiles() override;
  int GetMailingListAction() const;
  void SetMailingListAction(int value);
  int GetHasItemsStatus() const;
  void SetHasItemsStatus(int value);
  // The mailing list that the action adds the sender to or removes from.
  double GetListBoxID() const;
  void SetListBoxID(double id);
  // The item list file, relative to the store folder ("%s.arp" of the box
  // id as the settings pages name it).
  std::string GetItemListFileName() const;
  void SetItemListFileName(const std::string& name);
  // A copy of every request goes to these addresses while the flag is on.
  int GetCopyToStatus() const;
  void SetCopyToStatus(int value);
  std::string GetCopyToAddresses() const;
  void SetCopyToAddresses(const std::string& addresses);

 private:
  friend class CMessageFolder;
  explicit CInfoServerMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
};

class CListMessageBox : public CMessageBox {
 public:
  CListMessageBox(const CListMessageBox& other) = default;
  ~CListMessageBox() override;
  // Removes the box folder with everything in it (the member store too).
  [[nodiscard]] int RemoveFiles() override;

  std::string GetOwnerAddress() const;
  void SetOwnerAddress(const std::string& address);
  std::string GetContributors() const;
  void SetContributors(const std::string& text);
  std::string GetErrorsToAddress() const;
  void SetErrorsToAddress(const std::string& address);
  int GetSendErrorsToStatus() const;
  void SetSendErrorsToStatus(int value);
  int GetReqAuthSubscribeStatus() const;
  void SetReqAuthSubscribeStatus(int value);
  int GetAllowRecipientsStatus() const;
  void SetAllowRecipientsStatus(int value);
  int GetReqAuthRecipientsStatus() const;
  void SetReqAuthRecipientsStatus(int value);
  int GetAllowChangeModeratorStatus() const;
  void SetAllowChangeModeratorStatus(int value);
  int GetAllowSubscribeStatus() const;
  void SetAllowSubscribeStatus(int value);
  int GetModeratedType() const;
  void SetModeratedType(int value);
  int GetModeratorNotify() const;
  void SetModeratorNotify(int value);
  int GetSetToHdrStatus() const;
  void SetSetToHdrStatus(int value);
  double GetInfoServerID() const;
  void SetInfoServerID(double id);
  void SetInfoServerBoxID(double id) { SetInfoServerID(id); }
  // The information server's id as an int.
  int GetInfoServerBoxID() const;
  int GetAddToInfoServerStatus() const;
  void SetAddToInfoServerStatus(int value);
  int GetAddToInfoServerType() const;
  void GetAddToInfoServerType(int value);  // the setter keeps this name
  int GetDigestAllowAttachmentsStatus() const;
  void SetDigestAllowAttachmentsStatus(int value);
  // The stored member store kind (kMemberStore... of store/ml_members.h).
  int GetMemberStoreKind() const;

  // Posting rules. Flags are stored as 1 or 0.
  int GetReplyToListStatus() const;
  void SetReplyToListStatus(int value);
  int GetFromToListStatus() const;
  void SetFromToListStatus(int value);
  int GetAddListNameToSubjectStatus() const;
  void SetAddListNameToSubjectStatus(int value);
  int GetRestrictPostingsStatus() const;  // members only
  void SetRestrictPostingsStatus(int value);
  int GetRejectMsgOnSizeStatus() const;
  void SetRejectMsgOnSizeStatus(int value);
  int GetRejectMsgSize() const;  // kilobytes
  void SetRejectMsgSize(int value);
  int GetPostingsRequirePasswordStatus() const;
  void SetPostingsRequirePasswordStatus(int value);
  // At most kPostingPasswordSize - 1 characters are kept.
  static constexpr unsigned kPostingPasswordSize = 31;
  std::string GetPostingPassword() const;
  void SetPostingPassword(const std::string& password);
  int GetAllowUnsubscribeStatus() const;
  void SetAllowUnsubscribeStatus(int value);
  // Attachments: 0 allowed, 1 removed, 2 the posting refused.
  int GetAttachmentMode() const;
  void SetAttachmentMode(int value);
  // Digests.
  int GetDigestsStatus() const;
  void SetDigestsStatus(int value);
  int GetOnlyDigestsStatus() const;
  void SetOnlyDigestsStatus(int value);
  int GetSendOnNumberStatus() const;
  void SetSendOnNumberStatus(int value);
  int GetNumberDigestMessages() const;
  void SetNumberDigestMessages(int value);
  int GetSendOnOldestStatus() const;
  void SetSendOnOldestStatus(int value);
  // The age as a span of days (an OLE date-time span).
  double GetAgeOldestMessage() const;
  void SetAgeOldestMessage(double span);
  int GetSendAtTimeStatus() const;
  void SetSendAtTimeStatus(int value);
  // The time of day as an OLE date on 30 December 1899.
  double GetDigestTimeOfDay() const;
  void SetDigestTimeOfDay(double time);
  // Day 0 Sunday .. 6 Saturday; another day reads 0 and is not stored.
  int GetDigestDayStatus(int day) const;
  void SetDigestDayStatus(int day, int value);
  int GetDigestFormat() const;
  void SetDigestFormat(int value);

  // The list's own preamble or body template (an empty file counts as
  // none), else the server program's default; false when neither can be
  // read.
  bool GetPreamble(std::string& text);
  bool GetBody(std::string& text);
  // Writes the list's own template file (replacing it); false on failure.
  bool SetPreamble(const std::string& text);
  bool SetBody(const std::string& text);

  // Gives the list a member store of the kind (kMemberStoreTable), keeping
  // an existing one; -1 removes the old one only. 1, or 0 when the store
  // cannot be made. The further arguments are not used.
  [[nodiscard]] int SetMemberProvider(int kind, const char* unused = nullptr, int unusedFlag = 0);
  // The opened member store (released by the caller through the store), or
  // null when it cannot be opened.
  CMLMembers* GetMemberProvider();
  // Path of the table member store (without extension).
  std::string GetMemberStorePath();

 private:
  friend class CMessageFolder;
  explicit CListMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
  bool ReadTemplate(const char* prefix, const char* defaultName, std::string& text);
  bool WriteTemplate(const char* prefix, const std::string& text);
};

class CGroupMessageBox : public CMessageBox {
 public:
  CGroupMessageBox(const CGroupMessageBox& other) = default;
  ~CGroupMessageBox() override;
  // Deletes the member file, then the box folder.
  [[nodiscard]] int RemoveFiles() override;
  // Writes the member file when the list changed (and names it in the
  // kind data); 1, or 0 when it cannot be written.
  [[nodiscard]] int SaveFiles() override;
  // Forgets the loaded member list.
  [[nodiscard]] int Reset() override;

  int GetDistributionType() const;
  void SetDistributionType(int value);
  int GetDistributionMsgs() const;
  void SetDistributionMsgs(int value);
  // The member file's name as the kind data holds it.
  std::string GetMemberFileName() const;

  // The new count.
  int AddGroupMember(double id);
  // Removes every entry equal to the id; the remaining count.
  int RemoveGroupMember(double id);
  int GetCountMembers();
  // 0 out of range.
  double GetMemberID(int index);
  void RemoveAllMembers();

 private:
  friend class CMessageFolder;
  explicit CGroupMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
  void LoadMembers();

  std::vector<double> m_members;
  bool m_isLoaded = false;
  bool m_isChanged = false;
};

class CRobotMessageBox : public CMessageBox {
 public:
  CRobotMessageBox(const CRobotMessageBox& other) = default;
  ~CRobotMessageBox() override;
  // Deletes the reply-settings file; 1.
  [[nodiscard]] int RemoveFiles() override;
  // Writes the reply-settings file; 0 when it cannot be written.
  [[nodiscard]] int SaveFiles() override;
  // Forgets the loaded reply settings.
  [[nodiscard]] int Reset() override;

  std::string GetCommandFilePath() const;
  void SetCommandFilePath(const std::string& path);
  std::string GetStartupPath() const;
  void SetStartupPath(const std::string& path);
  int GetIncludeHeaderFlag() const;
  void SetIncludeHeaderFlag(int value);
  int GetExportMessagesType() const;
  void SetExportMessagesType(int value);
  int GetDeleteFilesAfterExecutionFlag() const;
  void SetDeleteFilesAfterExecutionFlag(int value);
  double GetScheduleDate() const;
  void SetScheduleDate(double date);
  double GetScheduleTime() const;
  void SetScheduleTime(double time);
  int GetScheduleType() const;
  void SetScheduleType(int value);
  // The trigger: on arrival and on schedule (one flag each), run the
  // command, wait for it to finish or wait a time (one flag each), and the
  // time to wait as a span of days.
  int GetOnArrivalFlag() const;
  void SetOnArrivalFlag(int value);
  int GetOnScheduleFlag() const;
  void SetOnScheduleFlag(int value);
  int GetRunCommandFlag() const;
  void SetRunCommandFlag(int value);
  int GetWaitForFinishFlag() const;
  void SetWaitForFinishFlag(int value);
  int GetWaitForTimeFlag() const;
  void SetWaitForTimeFlag(int value);
  double GetRuleWaitTime() const;
  void SetRuleWaitTime(double span);
  int GetSendMessageFlag() const;
  void SetSendMessageFlag(int value);
  // The account the command runs as. At most the field's size less one
  // character is kept.
  static constexpr unsigned kAccountNameSize = 64;
  static constexpr unsigned kAccountPasswordSize = 31;
  int GetUseAccountFlag() const;
  void SetUseAccountFlag(int value);
  std::string GetAccountName() const;
  void SetAccountName(const std::string& name);
  std::string GetAccountPassword() const;
  void SetAccountPassword(const std::string& password);

  // Reply settings (the file "R%sMSG.dat" in the store folder).
  int GetSendFiles();
  void SetSendFiles(int value);
  int GetSendMessage();
  void SetSendMessage(int value);
  std::string GetMessageBody();
  void SetMessageBody(const std::string& text);
  std::string GetMessageFrom();
  void SetMessageFrom(const std::string& text);
  std::string GetMessageTo();
  void SetMessageTo(const std::string& text);
  std::string GetMessageSubject();
  void SetMessageSubject(const std::string& text);
  void AddPath(const std::string& path);
  // Ignores an index out of range.
  void RemovePath(int index);
  // Null out of range; valid until the list changes.
  const char* GetPath(int index);
  int NumberAttachments();
  void RemoveAttachments();
  // Loads the reply settings once; a missing or unreadable file leaves
  // the defaults.
  void LoadFiles();
  std::string GetReplySettingsPath();

 private:
  friend class CMessageFolder;
  explicit CRobotMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}

  CInfoServerItem m_reply;
  bool m_isLoaded = false;
};

class CRelayMessageBox : public CMessageBox {
 public:
  // One SMTP server record as stored: host, user, enciphered password and
  // option.
  struct ServerRecord {
    static constexpr unsigned kHostSize = 128;
    static constexpr unsigned kUserSize = 64;
    static constexpr unsigned kPasswordSize = 32;
    static constexpr unsigned kSize = kHostSize + kUserSize + kPasswordSize + 4;
    uint8_t bytes[kSize] = {};
  };
  // One allowed peer range: low and high in network byte order.
  struct PeerRange {
    uint32_t low = 0;
    uint32_t high = 0;
  };

  CRelayMessageBox(const CRelayMessageBox& other) = default;
  ~CRelayMessageBox() override;
  // Deletes the ".svrs" and ".iplst" files, then the box folder.
  [[nodiscard]] int RemoveFiles() override;
  // Writes both side files; 1 only when both were written.
  [[nodiscard]] int SaveFiles() override;
  // Forgets the loaded lists.
  [[nodiscard]] int Reset() override;

  int GetETRNStatus() const;
  void SetETRNStatus(int value);
  int GetATRNStatus() const;
  void SetATRNStatus(int value);
  int GetOutboundStatus() const;
  void SetOutboundStatus(int value);
  int GetOldestMsgStatus() const;
  void SetOldestMsgStatus(int value);
  int GetEveryMinuteStatus() const;
  void SetEveryMinuteStatus(int value);
  int GetPriorityStatus() const;
  void SetPriorityStatus(int value);
  int GetPeerIPStatus() const;
  void SetPeerIPStatus(int value);
  int GetIPListStatus() const;
  void SetIPListStatus(int value);
  int GetForceConnectionStatus() const;
  void SetForceConnectionStatus(int value);
  int GetOutboundValue() const;
  void SetOutboundValue(int value);
  int GetOldestMsgValue() const;
  void SetOldestMsgValue(int value);
  int GetEveryMinuteValue() const;
  void SetEveryMinuteValue(int value);
  int GetPriorityValue() const;
  void SetPriorityValue(int value);

  int GetNumberSMTPServers();
  // 1, or 0 for an index out of range. The password is deciphered only when
  // the user is not empty. Texts are cut to the buffers (always terminated).
  int GetSMTPServer(int index, std::string& host, std::string& user, std::string& password, int* option);
  int GetSMTPServer(int index, char* host, unsigned hostSize, char* user, unsigned userSize, char* password,
                    unsigned passwordSize, int* option);
  // Sets record `index`, growing the list with zeroed records up to it.
  // Texts longer than their areas are cut. 1, or 0 for a negative index or
  // one beyond 65535.
  [[nodiscard]] int AddSMTPServer(int index, const std::string& host, const std::string& user, const std::string& password,
                    int option);
  // Empties the list and deletes the ".svrs" file.
  void ClearSMTPServerList();

  int GetNumberOkPeerIP();
  // Dotted-quad texts; 1, or 0 for an index out of range.
  int GetOkPeerIPRange(int index, std::string& low, std::string& high);
  int GetOkPeerIPRange(int index, char* low, unsigned lowSize, char* high, unsigned highSize);
  // An empty high address means the low one. 0 when an address is not a
  // dotted-quad IPv4 address.
  [[nodiscard]] int AddOkPeerIPRange(const std::string& low, const std::string& high = std::string());
  // Empties the list and deletes the ".iplst" file.
  void ClearOkPeerIPList();
  // Decision: the peer lists are kept for the settings pages only; every
  // address is accepted here, as the delivery side checks its own lists.
  int IsPeerIPOkay(const std::string& address) const;

  std::string GetServersPath();
  std::string GetPeerListPath();

 private:
  friend class CMessageFolder;
  explicit CRelayMessageBox(CStorageProvider* provider) : CMessageBox(provider) {}
  void LoadServers();
  void LoadPeerRanges();

  std::vector<ServerRecord> m_servers;
  std::vector<PeerRange> m_peerRanges;
  bool m_areServersLoaded = false;
  bool m_arePeerRangesLoaded = false;
};

// console/pages/list_sheet.h - the mailing list's sheet: name and
// moderation, posting options, archiving into an information server,
// commands by mail and the list password, the digest and its two
// templates, the members (a list shown a page at a time however many there
// are, and their import from a text file on a worker thread), the
// auto-reply and the signature.
// Contract: as box_sheet.h. Members are written at once (add, remove,
// flags, import); every other value at Apply. The member store is used by
// one thread at a time: the import's worker owns it while it runs, and the
// dialog does not end before the worker has.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/pages/box_sheet.h"
#include "console/store_controls.h"

class CMLMember;
class CMLMembers;

namespace console {

class CMailingListPage : public CGeneralBoxPage {
 public:
  enum : int {
    kFieldOwner = 10,
    kFieldErrorsTo,
    kFieldSendErrorsYes,
    kFieldSendErrorsNo,
    kFieldModerationNone,
    kFieldModerationFirst,
    kFieldModerationSecond,
    kFieldContributors,
  };
  CMailingListPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  // The moderation as the buttons show it now (0 none).
  int Moderation() { return State(kFieldModerationFirst).check ? 1 : State(kFieldModerationSecond).check ? 2 : 0; }
  std::string m_owner;
  std::string m_errorsTo;
  int32_t m_sendErrorsButton = 1;  // 0: yes (1), 1: no (0)
  int32_t m_moderation = 0;
  std::string m_contributors;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CMLOptionsPage : public CBoxPage {
 public:
  enum : int {
    kFieldToList = 3,
    kFieldToMember,
    kFieldMaxSize,
    kFieldRejectOnSize,
    kFieldReplyToList,
    kFieldFromList,
    kFieldSubjectTag,
    kFieldMembersOnly,
    kFieldNeedPassword,
    kFieldPostingPassword,
    kFieldAttachments,
  };
  CMLOptionsPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  int32_t m_toButton = 0;  // 0: the list's address, 1: the member's
  std::string m_maxSize;   // megabytes
  int32_t m_rejectOnSize = 0;
  int32_t m_replyToList = 0;
  int32_t m_fromList = 0;
  int32_t m_subjectTag = 0;
  int32_t m_membersOnly = 0;
  int32_t m_needPassword = 0;
  std::string m_postingPassword;
  int32_t m_attachments = 0;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void EnableBySwitches();
};

class CMLOptions2Page : public CBoxPage {
 public:
  enum : int { kFieldAddToServer = 3, kFieldServer, kFieldEachMessage, kFieldDigest };
  CMLOptions2Page();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  int32_t m_addToServer = 0;
  int32_t m_typeButton = 0;  // 0: each message (1), 1: the digest (0)
  CMailboxCombo m_servers{nullptr, 400};

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CMLCommandsPage : public CBoxPage {
 public:
  enum : int {
    kFieldChangeModerator = 3,
    kFieldRecipients,
    kFieldSubscribe,
    kFieldSubscribeAuth,
    kFieldRecipientsAuth,
    kFieldNotifyModerator,
    kFieldUnsubscribe,
    kFieldPassword,
    kFieldConfirm,
  };
  CMLCommandsPage();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  int32_t m_changeModerator = 0, m_recipients = 0, m_subscribe = 0, m_subscribeAuth = 0, m_recipientsAuth = 0,
          m_notifyModerator = 0, m_unsubscribe = 0;
  std::string m_password;
  std::string m_confirm;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void EnableByModeration();
};

class CMLDigestPage : public CBoxPage {
 public:
  enum : int {
    kFieldDigest = 3,
    kFieldOnCount,
    kFieldCount,
    kFieldOnAge,
    kFieldAge,
    kFieldAtTime,
    kFieldTime,
    kFieldDay0,  // Sunday .. kFieldDay0 + 6 Saturday
    kFieldAllDays = kFieldDay0 + 7,
    kFieldDigestOnly,
  };
  CMLDigestPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  void OnButton(int id) override;
  int32_t m_digest = 0, m_onCount = 0, m_count = 1, m_onAge = 0, m_atTime = 0, m_digestOnly = 0;
  std::string m_age = "24:00";   // hours:minutes
  std::string m_time = "00:05";  // time of day
  int32_t m_days[7] = {};

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  void EnableByDigest();
};

// The digest's preamble and entry template: what the server uses for the
// list is shown; only a text changed is written to the list's own file.
class CMLDigestTemplatePage : public CBoxPage {
 public:
  enum : int { kFieldPreamble = 3, kFieldEntry };
  CMLDigestTemplatePage();
  bool OnInitDialog() override;
  bool OnApply() override;
  std::string m_preamble;
  std::string m_entry;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;

 private:
  // The texts as shown (CR LF line ends): a template left as it is is not
  // written.
  std::string m_shownPreamble;
  std::string m_shownEntry;
};

// The import of members from a text file, one address a line, on a worker
// thread. Closing the dialog (Cancel) stops the worker and waits for it.
class CMemberImportDlg : public CDialogModel {
 public:
  enum : int { kFieldImport = 3, kFieldAddress, kFieldCount };
  explicit CMemberImportDlg(CMLMembers* members);
  ~CMemberImportDlg() override;
  void OnButton(int id) override;
  void OnCancel() override;
  bool IsImporting() const { return m_running.load(); }
  // Members added by the import so far.
  long Imported() const { return m_imported.load(); }
  // Waits for the worker (dispatching the thread's waiting messages).
  void WaitForWorker();

 private:
  void Work(std::string path);
  void ShowProgress();
  CMLMembers* m_members;
  std::thread m_worker;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_running{false};
  std::atomic<long> m_imported{0};
  std::mutex m_mutex;
  std::string m_lastAddress;
  bool m_openFailed = false;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

class CMemberListPage : public CBoxPage {
 public:
  enum : int {
    kFieldMembers = 3,
    kFieldCountText,
    kFieldNewAddress,
    kFieldAdd,
    kFieldRemove,
    kFieldToggleDelivery,
    kFieldMarkRemoval,
    kFieldImport,
    kFieldDescription,
  };
  // Row images as the list shows them.
  enum : int { kImageMember = 3, kImageDelivery = 5, kImageMarked = 7 };
  CMemberListPage();
  ~CMemberListPage() override;
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void OnButton(int id) override;
  // Row i: the member's address; the provider is moved relatively from the
  // row shown last, so paging through a long list reads each member once.
  std::string VirtualRowText(int id, int row) override;
  int RowImage(int row);
  long Count() const { return m_count; }

 private:
  bool EnsureMembers(bool askToCreate);
  CMLMember* MoveTo(int row);
  void ShowCount();
  StoreHold<CMLMembers> m_members;
  long m_count = 0;
  int m_lastRow = -1;
};

class CMailingListPropertySheet : public CBoxSheet {
 public:
  CMailingListPropertySheet();
  CMailingListPage general;
  CMLOptionsPage options;
  CMLOptions2Page archive;
  CMLCommandsPage commands;
  CMLDigestPage digest;
  CMLDigestTemplatePage templates;
  CMemberListPage members;
  CAutoRepyPage autoReply;
  CAutoSigPage signature;
};

// "hh:mm" as a span of days and back; false for another text.
bool ParseHoursMinutes(const std::string& text, double& days);
std::string FormatHoursMinutes(double days);

}  // namespace console

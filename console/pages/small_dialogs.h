// console/pages/small_dialogs.h - the small dialogs that several sheets,
// views and wizards share: password, account, address, host, account
// choice, folder choice, MIME types, IP ranges, notices, the information
// dialog, the connect status dialog with its notify thread, and the copy
// progress window.
// Contract: user-interface thread only, except CNotifyThread's members
// named for any thread. Callers put values into the public members before
// running a dialog (CConsoleContext::DoModal) and read them after kIdOk.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/dialog_model.h"
#include "console/icon_list.h"
#include "store/address.h"

namespace console {

// Field ids shared by the dialogs.
enum SmallDialogField : int {
  kFieldText1 = 1001,
  kFieldText2 = 1002,
  kFieldText3 = 1003,
  kFieldCheck = 1004,
  kFieldList1 = 1005,
  kFieldList2 = 1006,
  kFieldAdd = 1007,
  kFieldRemove = 1008,
  kFieldNewType = 1009,
  kFieldIcon = 1010,
  kFieldLabel = 1011,
};

// Adds OK and Cancel buttons (the last fields of a dialog).
void AddOkCancel(CDialogModel& dialog, bool withCancel = true);

// A new password typed twice (at most 15 characters each); OK trims both
// and refuses two different texts with message 573.
class CPasswordConfirmDlg : public CDialogModel {
 public:
  CPasswordConfirmDlg();
  void OnOK() override;
  std::string m_password;
  std::string m_confirm;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// An account with its password typed twice; the password comes in and goes
// out as stored-password cipher text (m_stored).
class CAccountPasswordDlg : public CDialogModel {
 public:
  CAccountPasswordDlg();
  bool OnInitDialog() override;
  void OnOK() override;
  std::string m_account;
  std::string m_password;
  std::string m_confirm;
  int32_t m_check = 0;
  bool m_showCheck = false;
  std::string m_stored;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// A user part and a domain part of an address pattern ("*" at most once in
// each); a whole address typed into either field is split.
class CAddressPairDlg : public CDialogModel {
 public:
  CAddressPairDlg();
  void OnOK() override;
  std::string m_user;
  std::string m_domain;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// One e-mail address, parsed into m_address (message 614 when it does not
// parse).
class CEmailAddressDlg : public CDialogModel {
 public:
  CEmailAddressDlg(unsigned templateId = 529, unsigned captionId = 27116);
  std::string m_text;
  CAddress m_address;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CResendAddressDlg : public CEmailAddressDlg {
 public:
  CResendAddressDlg();
};

// One host text; no check.
class CHostEntryDlg : public CDialogModel {
 public:
  CHostEntryDlg(unsigned templateId = 190, unsigned captionId = 27102);
  std::string m_host;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// A host that must be given and resolve (message 645).
class CResolvableHostDlg : public CHostEntryDlg {
 public:
  CResolvableHostDlg();
  // How a host is resolved (the default: a dotted address, or the server's
  // DNS cache); tests replace it.
  std::function<bool(const std::string&)> m_resolve;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};
// 1 when the text is a dotted IPv4 address or a name the DNS cache
// resolves; 0 for an empty text or an unresolvable name.
int ResolveHostName(const std::string& host);

// A Pullwick account chosen from a drop-down list of display texts
// ("user@server").
class CListEntriesDlg : public CDialogModel {
 public:
  CListEntriesDlg();
  bool OnInitDialog() override;
  std::string m_entry;
  // The account display texts; the default reads none (see the .cpp).
  std::function<std::vector<std::string>()> m_accounts;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// A folder of a box chosen in the mailbox tree: the three ids of the
// chosen item, each 0 until chosen. OK closes only when a box is chosen.
class CSelectFolderDlg : public CDialogModel {
 public:
  CSelectFolderDlg();
  bool OnInitDialog() override;
  void OnOK() override;
  double m_domainId = 0;
  double m_boxId = 0;
  double m_folderId = 0;
  struct Item {
    double domainId = 0;
    double boxId = 0;
    double folderId = 0;
  };
  const std::vector<Item>& Items() const { return m_items; }

 private:
  std::vector<Item> m_items;  // parallel to the tree field's nodes
};

// The chosen MIME types: two lists (chosen, available from "mime_type.dat"
// in the program folder) and a new type with its extensions.
class CMimeTypeListDlg : public CDialogModel {
 public:
  CMimeTypeListDlg();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnOK() override;
  std::vector<std::string> m_types;
  // The type file; empty: "mime_type.dat" in the program folder.
  std::string m_fileName;

 private:
  std::string FilePath() const;
  void Move(int from, int to);
  void AddNewType();
};

// One IPv4 range; an empty end means the start address alone.
class CIpRangeDlg : public CDialogModel {
 public:
  CIpRangeDlg();
  void OnOK() override;
  std::string m_start;
  std::string m_end;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// A list of IPv4 ranges (start, end), newest first. Ranges that share a
// start are all kept.
class CIpRangeListDlg : public CDialogModel {
 public:
  CIpRangeListDlg();
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnOK() override;
  std::vector<std::pair<std::string, std::string>> m_ranges;
};

// The information dialog of menu command 1244.
class CInfoDlg217 : public CDialogModel {
 public:
  CInfoDlg217();
};

// A notice with a do-not-show-again box kept as "UI"\<key>.
class CNoticeDlg : public CDialogModel {
 public:
  CNoticeDlg();
  bool OnInitDialog() override;
  void OnOK() override;
  unsigned m_iconId = 0;
  std::string m_text;
  std::string m_key;
  int32_t m_dontShow = 0;
};
// Shows a notice unless the administrator switched it off; the dialog's
// result, or 0 when not shown.
int ShowNoticeDlg(CConsoleContext& context, const std::string& text, const std::string& key, unsigned iconId);

// The modeless status dialog: a text, an icon and a button whose press is
// remembered.
class CConnectStatusDlg : public CDialogModel {
 public:
  CConnectStatusDlg();
  bool OnInitDialog() override;
  void OnOK() override;
  void Create(unsigned iconId, unsigned captionId);
  void SetStatusText(const std::string& text);
  bool IsPressed() const { return m_pressed.load(); }
  unsigned m_iconId = 32513;
  unsigned m_buttonCaptionId = 1;

 private:
  std::atomic<bool> m_pressed{false};
};

// The status dialog for a worker thread: the worker sets the text and
// polls the pressed flag; the dialog lives on the user-interface thread.
// Decision: windows belong to the user-interface thread here, so the
// "thread" is a handle the worker holds: Start, SetStatusText and Close
// post to the user-interface thread (console/ui_dispatch.h) and return at
// once; IsPressed reads a flag the dialog sets.
class CNotifyThread {
 public:
  CNotifyThread();
  ~CNotifyThread();  // Close
  CNotifyThread(const CNotifyThread&) = delete;
  CNotifyThread& operator=(const CNotifyThread&) = delete;
  // Any thread. Shows the dialog with the text, icon (default 128: the
  // program's icon) and button caption (1: the template's).
  void Start(CConsoleContext& context, const std::string& text, unsigned iconId = 128, unsigned captionId = 1);
  void SetStatusText(const std::string& text);
  bool IsPressed() const;
  void Close();

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

// The modeless copy progress window with two text lines.
class CCopyProgressDlg : public CDialogModel {
 public:
  CCopyProgressDlg();
  void Create(CConsoleContext& context);
  // A null text leaves its line as it is.
  void SetTexts(const char* first, const char* second);
};

}  // namespace console

// console/shell/message_dialogs.h - the message view's dialogs: the display
// dialog (header, text parts, attachments, and the view's commands on its
// toolbar), the source dialog and the folder chooser of "move to folder".
// Contract: user-interface thread only; modal, built on the stack of the
// command that shows them. The display dialog holds its message (and the
// store object it came from) until it is destroyed.
#pragma once
#include <string>
#include <vector>

#include "console/console_context.h"
#include "console/dialog_model.h"
#include "console/store_controls.h"
#include "store/store_hold.h"

class CMessage;
class CMIMEAttachmentItem;

namespace console {

class CMessageView;

// A MIME part as the display dialog judges it.
struct DisplayPart {
  std::string contentType;  // "text/plain", "multipart/mixed", ...
  std::string name;         // Content-Type name
  std::string fileName;     // Content-Disposition file name
  // Decision: the entity keeps two names; a part whose disposition says
  // "attachment" counts as named too, so it is listed with the attachments.
  bool attachment = false;
};
// Whether a leaf part is a text part of the body (no name, a text type).
bool IsBodyTextPart(const DisplayPart& part);
// The index of the part whose text the body shows: the last "text/plain"
// body text part (letter case ignored); -1 when there is none.
int ChooseBodyPart(const std::vector<DisplayPart>& parts);
// The file name proposed when an attachment is saved: its file name, or
// its name when that is empty, with every folder part taken off (a name
// sent by a stranger never points outside the chosen folder).
std::string SuggestedAttachmentName(const DisplayPart& part);

// The display dialog (281).
class CMessageDisplayDlg : public CDialogModel {
 public:
  enum : int {
    kFieldHeader = 1519,
    kFieldBody = 1046,
    kFieldTextParts = 1336,
    kFieldAttachments = 1374,
    kFieldSaveAttachment = 1526,
    kFieldAddFile = 1053,
  };
  explicit CMessageDisplayDlg(CMessageView& owner);
  ~CMessageDisplayDlg() override;
  bool OnInitDialog() override;
  void OnButton(int id) override;
  void OnFieldChanged(int id) override;
  // The toolbar: the view's commands, in order.
  static const std::vector<unsigned>& ToolbarCommands();
  // A toolbar button's tip: the second line of the string whose id is the
  // command's, at most 79 characters.
  std::string ToolTipText(int id) const override;

  double m_messageId = -1;
  std::string m_body;  // the body edit's text

 private:
  void ShowPart(CMIMEAttachmentItem* part);
  void SaveAttachment();
  void AddFile();
  void WalkParts(const std::vector<CMIMEAttachmentItem*>& level);
  CMessageView& m_owner;
  StorePtr m_store;
  StoreHold<CMessage> m_message;
  std::vector<CMIMEAttachmentItem*> m_textParts;  // the combo's entries
  std::vector<CMIMEAttachmentItem*> m_rowParts;   // the list's rows (null: an added file)
};

// The source dialog (160): one text.
class CMessageSourceDlg : public CDialogModel {
 public:
  enum : int { kFieldSource = 1091 };
  CMessageSourceDlg();
  std::string m_text;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// The folder chooser of "move to folder" (246): the mailbox tree without the
// in-box and out-box; OK takes the chosen item's ids and does nothing while
// no item is chosen.
class CMoveFolderDlg : public CDialogModel {
 public:
  enum : int { kFieldTree = 1040 };
  CMoveFolderDlg();
  bool OnInitDialog() override;
  void OnOK() override;
  const CMailboxTreeCtrl* Tree() const { return m_tree.get(); }
  // The node of the tree field that shows the item (-1: none).
  int NodeOf(int handle) const;

  double m_domainId = 0;
  double m_boxId = 0;
  double m_folderId = 0;

 private:
  std::unique_ptr<CMailboxTreeCtrl> m_tree;
  std::vector<int> m_handles;  // the tree field's nodes -> the tree's items
};

}  // namespace console

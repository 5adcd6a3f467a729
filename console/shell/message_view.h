// console/shell/message_view.h - CMessageView: the messages of one folder
// (a box's, one of its sub-folders, the in-box or out-box) and what the
// administrator does with them: delete, empty the folder, move or copy to
// another folder, redirect or copy to another address through the in-box,
// save as text, show the source, open the display dialog or the header
// sheet.
// Contract: user-interface thread only. Every operation finds each
// envelope again by its row's message id, state and recipient; no store
// object lives from one command to the next. Rows are visited from the
// last to the first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/console_context.h"
#include "console/store_controls.h"
#include "processing/message_text_reader.h"

namespace console {

enum MessageViewCommand : unsigned {
  kCmdOpenMessage = 32795,
  kCmdMessageProperties = 32798,
  kCmdSaveAsText = 32796,
  kCmdDeleteMessages = 32817,
  kCmdRefreshMessages = 32820,
  kCmdRedirect = 32834,
  kCmdCopyToAddress = 32860,
  kCmdMoveToFolder = 32835,
  kCmdCopyToFolder = 32852,
  kCmdShowSource = 32858,
  kCmdEmptyFolder = 32866,
};


// "M%07I64X" of a message id, and the text file's name of it.
std::string MessageFileName(double messageId);
// The create date as the list shows it ("%a %d %b %Y %H:%M:%S").
std::string FormatListDate(double oleDate);

class CMessageView {
 public:
  struct Row {
    ::CMessageListItem item;  // what the row keeps of its envelope
    std::string subject;             // decoded for display
    std::vector<std::string> cells;  // columns 0 to 5
    int image = 0;                   // 0 read, 1 unread
    bool selected = false;
  };
  explicit CMessageView(CConsoleContext& context) : m_context(context) {}

  // Hint 104 with a tree record lists its folder; after a change of the
  // store (hints 304, 0 and 303 without a record) a folder that is gone is
  // no longer listed; other hints keep the list. true when the list
  // changed (the window shows it again).
  bool OnUpdate(uint32_t hint, const MailboxTreeItem* record);
  // Column titles (string ids; 0 for an empty title).
  std::vector<unsigned> ColumnTitles() const;
  void OnColumnClick(int column);
  bool IsCommandEnabled(unsigned command) const;
  void OnCommand(unsigned command) { RunCommand(command); }
  // Runs an enabled command; true when delete, move or redirect handled
  // rows (the display dialog then closes).
  bool RunCommand(unsigned command);

  // The commands, true when rows were handled.
  bool DeleteSelected();
  void EmptyFolder();
  bool Redirect();
  void CopyToAddress();
  bool MoveToFolder();
  void CopyToFolder();
  void OpenMessage();
  void ShowProperties();
  void SaveAsText();
  void ShowSource();
  int SelectedCount() const;
  // The message id of the first selected row from the last up; false when
  // none is selected.
  bool FirstSelectedMessage(double& id) const;

  std::vector<Row> rows;
  std::string folderLabel;
  std::string countLabel;
  // The line above the list: the folder's name with its count ("Inbox
  // (2)"), nothing while no folder is chosen (a domain, a box without
  // folders).
  std::string Caption() const;
  double currentFolder = 0;

 private:
  void Reload();
  bool ForgetFolderIfGone();
  void SetCount(size_t count);
  bool Ask(unsigned stringId);
  // A question whose Yes removes messages from the folder (No the default).
  bool AskRemoval(const std::string& question);
  CConsoleContext& m_context;
  bool m_sortToggle = false;
};

}  // namespace console

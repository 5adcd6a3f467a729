// console/shell/message_dialogs.cpp - the display, source and move-folder
// dialogs of the message view.
#include "console/shell/message_dialogs.h"

#include <algorithm>
#include <cctype>

#include "console/console_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/shell/message_view.h"
#include "core/host_utils.h"
#include "platform/string_resources.h"
#include "store/data_source.h"
#include "store/encoded_words.h"
#include "store/message.h"
#include "store/message_store.h"
#include "toolkit/command_texts.h"

namespace console {

// ------------------------------------------------------------ parts

namespace {

// Sizes are compared first because std::equal reads as many characters from b as a holds; a
// shorter b would be read past its end. The lambda takes unsigned char because std::tolower is
// undefined for negative char values, which bytes above 127 can be.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

bool IsBodyTextPart(const DisplayPart& part) {
  if (!part.name.empty() || !part.fileName.empty() || part.attachment) return false;
  // Without a slash find gives npos and substr keeps the whole string, so a bare "text" passes
  // just as "text/html" does.
  const size_t slash = part.contentType.find('/');
  return EqualsNoCase(part.contentType.substr(0, slash), "text");
}

// Applies the same choice as WalkParts, but to plain descriptions. For text/plain, text/html,
// TEXT/PLAIN the result is 2; for a lone text/html it is -1, although that part is a body text
// part.
int ChooseBodyPart(const std::vector<DisplayPart>& parts) {
  int chosen = -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    // A later text/plain part replaces an earlier one.
    if (IsBodyTextPart(parts[i]) && EqualsNoCase(parts[i].contentType, "text/plain")) chosen = static_cast<int>(i);
  }
  return chosen;
}

std::string SuggestedAttachmentName(const DisplayPart& part) {
  std::string name = part.fileName.empty() ? part.name : part.fileName;
  // Slash, backslash and colon all count as separators, whatever the system: "..\docs/a.txt"
  // becomes "a.txt" and "C:b.txt" becomes "b.txt". A name that ends in a separator becomes empty.
  const size_t slash = name.find_last_of("/\\:");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // These two hold no separator, so they come through the cut above and must be dropped by
  // themselves.
  if (name == "." || name == "..") name.clear();
  return name;
}

namespace {

DisplayPart Describe(const CMIMEAttachmentItem& entity) {
  DisplayPart part;
  part.contentType = entity.m_contentType.GetContentType();
  part.name = entity.m_name;
  part.fileName = entity.m_fileName;
  part.attachment = EqualsNoCase(entity.m_disposition, "attachment");
  return part;
}

bool IsMultipart(const CMIMEAttachmentItem& entity) {
  return EqualsNoCase(entity.m_contentType.m_typeText, "multipart");
}

}  // namespace

// ------------------------------------------------------------ display

CMessageDisplayDlg::CMessageDisplayDlg(CMessageView& owner)
    : CDialogModel(kDlgMessageDisplay, kCapMessageDisplay), m_owner(owner) {
  // The command number doubles as the button's id. OnButton and ToolTipText rely on this when they
  // cast an id back to a command.
  for (unsigned command : ToolbarCommands()) AddButton(static_cast<int>(command), kStrMenuLabelBase + command, 0);
  AddEdit(kFieldHeader, kStrMessageHeader, 0, FieldKind::kMultiLine);
  AddField(FieldDesc{.id = kFieldTextParts, .kind = FieldKind::kDropList, .labelId = kStrMessageTextPart});
  AddEdit(kFieldBody, kStrMessageBody, 0, FieldKind::kMultiLine);
  AddField(FieldDesc{.id = kFieldAttachments,
                     .kind = FieldKind::kColumns,
                     .labelId = kStrMessageAttachments,
                     .columnTitles = {0},
                     .wide = true});
  AddButton(kFieldSaveAttachment, kStrSaveAttachment, 1);
  AddButton(kFieldAddFile, kStrAddFile, 1);
  AddOkCancel(*this);
}

CMessageDisplayDlg::~CMessageDisplayDlg() {
  m_message.Reset();  // before the store object it came from
}

const std::vector<unsigned>& CMessageDisplayDlg::ToolbarCommands() {
  static const std::vector<unsigned> kCommands = {kCmdCopyToFolder, kCmdDeleteMessages, kCmdSaveAsText,
                                                  kCmdMoveToFolder, kCmdMessageProperties, kCmdRedirect};
  return kCommands;
}

// Ids outside the toolbar list, such as the two attachment buttons, get an empty tip.
std::string CMessageDisplayDlg::ToolTipText(int id) const {
  const auto& commands = ToolbarCommands();
  if (std::find(commands.begin(), commands.end(), static_cast<unsigned>(id)) == commands.end()) return std::string();
  return toolkit::CommandTipText(static_cast<unsigned>(id));
}

bool CMessageDisplayDlg::OnInitDialog() {
  // -1 means that no message was set; the caller sets m_messageId before the dialog opens.
  if (m_messageId != -1 && Context() != nullptr) {
    m_store = Context()->OpenStore();
    if (m_store) m_message = StoreHold<CMessage>(m_store.get(), m_store->FindMessage(m_messageId));
  }
  if (!m_message) return CDialogModel::OnInitDialog();  // opens without contents
  // Zero is the failure value of Open, unlike Decode, which fails with a negative one.
  if (m_message->Open() == 0) return CDialogModel::OnInitDialog();
  std::string from = m_message->GetFromInternetHeader("From:");
  if (from.empty()) from = m_message->GetWhoFrom();
  // The header as a person reads it: encoded words (names, the subject)
  // decoded.
  State(kFieldHeader).text = "From: " + DecodeEncodedWordsForDisplay(from) +
                             "\r\nTo: " + DecodeEncodedWordsForDisplay(m_message->GetFromInternetHeader("To:")) +
                             "\r\nCc: " + DecodeEncodedWordsForDisplay(m_message->GetFromInternetHeader("Cc:")) +
                             "\r\nSubject: " + DecodeEncodedWordsForDisplay(m_message->GetInternetSubject());
  // The lists are emptied together because they are matched by index: entry i of the combo belongs
  // to m_textParts[i], and row i of the attachment list to m_rowParts[i].
  m_textParts.clear();
  m_rowParts.clear();
  State(kFieldTextParts).items.clear();
  State(kFieldAttachments).rows.clear();
  State(kFieldAttachments).rowIcons.clear();
  // Here zero is the result that lets the walk go on. Otherwise both lists stay empty and only the
  // header is filled in.
  if (m_message->SearchForAttachments() == 0) {
    std::vector<CMIMEAttachmentItem*> top;
    for (const auto& entity : m_message->Entities()) top.push_back(entity.get());
    WalkParts(top);
  }
  State(kFieldBody).text = m_body;
  return CDialogModel::OnInitDialog();
}

// Walks the MIME tree depth first, in message order; a multipart container gets no entry itself,
// only its leaves do. A mixed message holding an alternative (text/plain, text/html) and a named
// PDF gives two combo entries with the first selected, and one attachment row. The stored pointers
// belong to m_message and are usable only while it is held.
void CMessageDisplayDlg::WalkParts(const std::vector<CMIMEAttachmentItem*>& level) {
  for (CMIMEAttachmentItem* entity : level) {
    if (IsMultipart(*entity)) {
      std::vector<CMIMEAttachmentItem*> children;
      for (const auto& child : entity->m_subEntities) children.push_back(child.get());
      WalkParts(children);
      continue;
    }
    const DisplayPart part = Describe(*entity);
    if (IsBodyTextPart(part)) {
      FieldState& combo = State(kFieldTextParts);
      combo.items.push_back(part.contentType);
      m_textParts.push_back(entity);
      // Only text/plain is decoded during the walk. Another text type just gets its combo entry
      // and is decoded by ShowPart when the user picks it.
      if (EqualsNoCase(part.contentType, "text/plain")) {
        // A later text/plain part replaces an earlier one.
        combo.selection = static_cast<int>(m_textParts.size()) - 1;
        CMemDataSource text;
        m_body.clear();
        if (m_message->Decode(entity, text) >= 0) text.GetCString(m_body);
      }
      continue;
    }
    // The row shows the part's name, else its file name; the icon is the
    // file name's, else the name's.
    State(kFieldAttachments).rows.push_back({part.name.empty() ? part.fileName : part.name});
    State(kFieldAttachments).rowIcons.push_back(GetFileIcon(part.fileName.empty() ? part.name : part.fileName));
    m_rowParts.push_back(entity);
  }
}

void CMessageDisplayDlg::ShowPart(CMIMEAttachmentItem* part) {
  if (part == nullptr || !m_message) return;
  CMemDataSource text;
  // Cleared before decoding, so a part that fails to decode shows an empty body and not the text
  // of the part shown before.
  m_body.clear();
  if (m_message->Decode(part, text) >= 0) text.GetCString(m_body);
  SetFieldText(kFieldBody, m_body);
}

void CMessageDisplayDlg::OnFieldChanged(int id) {
  if (id != kFieldTextParts) return;
  const int selection = State(kFieldTextParts).selection;
  // The selection is an index into m_textParts; a negative one means that nothing is selected.
  if (selection >= 0 && static_cast<size_t>(selection) < m_textParts.size())
    ShowPart(m_textParts[static_cast<size_t>(selection)]);
}

void CMessageDisplayDlg::SaveAttachment() {
  const FieldState& list = State(kFieldAttachments);
  // Saving works on exactly one row; with none or several selected the button does nothing.
  if (list.selections.size() != 1 || Context() == nullptr) return;
  const int row = list.selections.front();
  // A null entry is a row put in by AddFile, which has no message part to decode.
  if (row < 0 || static_cast<size_t>(row) >= m_rowParts.size() || m_rowParts[static_cast<size_t>(row)] == nullptr)
    return;
  CMIMEAttachmentItem* part = m_rowParts[static_cast<size_t>(row)];
  // The path goes into the file chooser as the proposed name and comes back as the user's choice.
  std::string path = SuggestedAttachmentName(Describe(*part));
  if (!Context()->Ui().ChooseFile(true, "All Files (*.*)|*.*||", path)) return;
  CFileDataSource file(path, 4096);
  if (file.Open(kOpenBinary | kOpenCreate | kShareExclusive | kOpenReadWrite) == 0) {
    MessageBoxId(kStrFileNotWritten, kIconExclamation);
    return;
  }
  // Decision: a decode that fails is reported and its partial file removed.
  const bool written = m_message->Decode(part, file) >= 0;
  // Closed before the deletion below, since some systems refuse to delete a file that is still
  // open.
  file.Close();
  if (!written) {
    file.DeleteFile();
    MessageBoxId(kStrFileNotWritten, kIconExclamation);
  }
}

void CMessageDisplayDlg::AddFile() {
  if (Context() == nullptr) return;
  std::string path;
  if (!Context()->Ui().ChooseFile(false, "All Files (*.*)|*.*||", path)) return;
  // Rows for display only: at the top, without a part.
  FieldState& list = State(kFieldAttachments);
  list.rows.insert(list.rows.begin(), {path});
  // The new row is already in, so size() - 1 is the old row count. Padding the icons to that count
  // first keeps them in step: with two old rows, rows holds 3, the icons are brought to 2, and the
  // insertion makes them 3.
  list.rowIcons.resize(list.rows.size() - 1, kNoIcon);
  list.rowIcons.insert(list.rowIcons.begin(), GetFileIcon(path));
  // Moves the existing parts down by one along with their rows; the null makes SaveAttachment skip
  // the added file.
  m_rowParts.insert(m_rowParts.begin(), nullptr);
  // Selections are row indexes, and every old row has just moved down by one: a kept selection of
  // 0 would now mean the added file.
  list.selections.clear();
  Refresh(kFieldAttachments);
}

void CMessageDisplayDlg::OnButton(int id) {
  switch (id) {
    case kFieldSaveAttachment: SaveAttachment(); return;
    case kFieldAddFile: AddFile(); return;
    default: break;
  }
  const auto& commands = ToolbarCommands();
  if (std::find(commands.begin(), commands.end(), static_cast<unsigned>(id)) == commands.end()) return;
  // The view decides whether the command is available at this moment, so the dialog keeps no
  // enabled state of its own.
  if (!m_owner.IsCommandEnabled(static_cast<unsigned>(id))) return;
  // Delete, move and redirect take the message away: the dialog closes.
  if (m_owner.RunCommand(static_cast<unsigned>(id))) EndDialog(kIdCancel);
}

// ------------------------------------------------------------ source

CMessageSourceDlg::CMessageSourceDlg() : CDialogModel(kDlgMessageSource, kCapMessageSource) {
  // A message's lines at their usual width, two dozen at a time.
  AddField(FieldDesc{.id = kFieldSource, .kind = FieldKind::kMultiLine, .columns = 80, .lines = 24});
  AddOkCancel(*this, false);
}

void CMessageSourceDlg::DoDataExchange(CConsoleExchange& dx) { DDX_Text(dx, kFieldSource, m_text); }

// ------------------------------------------------------------ move folder

CMoveFolderDlg::CMoveFolderDlg() : CDialogModel(kDlgMoveFolder, kCapMoveFolder) {
  AddField(FieldDesc{.id = kFieldTree, .kind = FieldKind::kTree, .labelId = kStrMailboxes, .wide = true});
  AddOkCancel(*this);
}

bool CMoveFolderDlg::OnInitDialog() {
  m_tree = std::make_unique<CMailboxTreeCtrl>(Context());
  m_tree->MailboxTreeFill(false);
  // Nodes also fills m_handles, which maps a node's index in the field to the tree's item handle.
  // OnOK reads the map forwards, NodeOf searches it backwards.
  State(kFieldTree).nodes = m_tree->Nodes(&m_handles);
  // Nothing is chosen at the start, so OnOK has no effect until the user picks a node.
  State(kFieldTree).selection = -1;
  return CDialogModel::OnInitDialog();
}

int CMoveFolderDlg::NodeOf(int handle) const {
  const auto it = std::find(m_handles.begin(), m_handles.end(), handle);
  return it == m_handles.end() ? -1 : static_cast<int>(it - m_handles.begin());
}

void CMoveFolderDlg::OnOK() {
  const int node = State(kFieldTree).selection;
  // Returning without EndDialog leaves the dialog open for another choice.
  if (!m_tree || node < 0 || static_cast<size_t>(node) >= m_handles.size()) return;
  const CMailboxTreeCtrl::Item* item = m_tree->At(m_handles[static_cast<size_t>(node)]);
  if (item == nullptr) return;
  // The ids are copied into the dialog's public members, where the caller reads them after kIdOk;
  // they keep their initial 0 if no choice was confirmed.
  m_domainId = item->record.domainId;
  m_boxId = item->record.boxId;
  m_folderId = item->record.folderId;
  EndDialog(kIdOk);
}

}  // namespace console

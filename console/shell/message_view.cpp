// console/shell/message_view.cpp - the message list and its operations on
// the store.
#include "console/shell/message_view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "console/console_resources.h"
#include "console/pages/message_header_sheet.h"
#include "console/pages/small_dialogs.h"
#include "console/removal_text.h"
#include "console/shell/message_dialogs.h"
#include "core/common/text_conversions.h"
#include "core/server_log.h"
#include "console/server_control.h"
#include "console/shell/status_view.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "store/encoded_words.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_commit.h"
#include "store/store_hold.h"

namespace console {

namespace {

// Lists the envelopes of one folder as rows and carries out commands on the selected ones.
// OnUpdate takes the folder from a tree record and Reload turns its envelopes into rows;
// RunCommand checks IsCommandEnabled and hands over to the operation. An operation on the folder
// opens the store afresh, finds the folder by currentFolder and matches rows to envelopes with
// FindRowEnvelope. Delete, move and redirect mark the rows that went in a vector parallel to rows
// and take them out after the loop, once CViewCommit has synced the store. With the folder id
// kNoFolder these operations do nothing.
constexpr double kNoFolder = 4294967295.0;

// Decides whether the list has a recipient column: ColumnTitles and Reload both ask here, so title
// and cells agree. For other folders the sixth title is 0 and the sixth cell empty.
bool IsQueueFolder(double id) { return id == 1 || id == 2; }

// Decision: a box chosen without a folder stands for its root folder,
// which has the box's id.
double ChosenFolder(const CSelectFolderDlg& dialog) {
  // With m_folderId 0 and m_boxId 300 the result is 300; with m_folderId 512 it is 512 whatever
  // the box.
  return dialog.m_folderId != 0 ? dialog.m_folderId : dialog.m_boxId;
}

// Every 20 rows or envelopes a long loop lets the window messages through.
void PumpEvery20(int index) {
  // Index 0 passes the test too, so a loop counting down from 24 lets messages through at 20 and
  // at 0.
  if (index % 20 == 0) {
    PumpWaitingMessages();
    platform::SleepMs(0);
  }
}

// Decision: the commands that change many envelopes change them under one
// group commit of the console's store: they reach the disk together when
// the command ends, not with syncs of each envelope (a box of 100,000
// messages emptied in minutes of syncs). A failed sync is logged.
class CViewCommit {
 public:
  // Keeps the pointer, not a copy of the text: what must outlive the object, as the string
  // literals passed here do.
  CViewCommit(CMessageStore* store, const char* what) : m_commit(store), m_what(what) {}
  // The sync happens at the end of the scope, so the braces around an operation's loop decide when
  // its changes reach the disk. A destructor has no result to give, which leaves the log as the
  // place for a failure.
  ~CViewCommit() {
    if (!m_commit.Sync()) LogWrite(kLogError, std::string("The console's ") + m_what + " could not be written to the disk");
  }
  // A copy would sync and report the same group of changes a second time.
  CViewCommit(const CViewCommit&) = delete;
  CViewCommit& operator=(const CViewCommit&) = delete;

 private:
  CStoreCommit m_commit;
  const char* m_what;
};

// Takes the rows marked gone out of the list at once (an erase of each
// in turn moved the rows after it every time).
void RemoveGoneRows(std::vector<CMessageView::Row>& rows, const std::vector<bool>& gone) {
  // The next free place: rows before it are settled, and it never passes i, so no row is
  // overwritten before it was looked at. With gone = {no, yes, no} row 2 moves to place 1, kept
  // ends at 2 and the tail from 2 is erased. The rows left keep their order. gone needs an entry
  // for each row.
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!gone[i]) {
      // While nothing has gone yet kept equals i, and the test avoids moving a row onto itself.
      if (kept != i) rows[kept] = std::move(rows[i]);
      ++kept;
    }
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

}  // namespace

// Pads to seven hexadecimal digits but does not cut: 26 gives M000001A, and 0x12345678, with eight
// digits, gives M12345678. The cast drops any fraction, and the id must not be negative.
std::string MessageFileName(double messageId) {
  char text[32];
  std::snprintf(text, sizeof text, "M%07" PRIX64, static_cast<uint64_t>(messageId));
  return text;
}

// Uses its own English names instead of the locale's, so the text is the same on each machine. A
// date that cannot be converted gives an empty cell.
std::string FormatListDate(double oleDate) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  platform::DateTimeParts parts;
  if (!platform::OleDateToParts(oleDate, parts)) return std::string();
  char text[64];
  // The remainders keep both indexes inside their tables. Months count from 1 and the table from
  // 0: March is (3 + 11) % 12 = 2, January (1 + 11) % 12 = 0.
  std::snprintf(text, sizeof text, "%s %02d %s %04d %02d:%02d:%02d", kDays[parts.dayOfWeek % 7],
                parts.day, kMonths[(parts.month + 11) % 12], parts.year, parts.hour, parts.minute, parts.second);
  return text;
}

// ------------------------------------------------------------ the list

bool CMessageView::OnUpdate(uint32_t hint, const MailboxTreeItem* record) {
  switch (hint) {
    // These hints leave before the record is looked at, so currentFolder stays as it was even when
    // a record comes with them.
    case 101: case 200: case 201: case 301: case 350: case 351:
      return false;
    default:
      break;
  }
  if (record != nullptr) currentFolder = record->folderId;
  if (hint == kHintSelectedItem && record != nullptr) {
    Reload();
    return true;
  }
  // Without a record the folder itself was not chosen anew; the question is just whether it still
  // exists. If it does, the rows stay as they are, with their selection.
  if (record == nullptr && (hint == kHintStoreChanged || hint == kHintSheetClosed || hint == kHintBoxDeleted))
    return ForgetFolderIfGone();
  return false;
}

// True when the list was cleared. A store that cannot be opened proves nothing about the folder,
// so the list is kept in that case.
bool CMessageView::ForgetFolderIfGone() {
  if (currentFolder == 0 || currentFolder == kNoFolder) return false;
  StorePtr store = m_context.OpenStore();
  if (!store) return false;
  StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(currentFolder));
  if (folder) return false;
  // The folder went with its box or domain: nothing of it stays listed,
  // so no row opens a message that is gone.
  currentFolder = 0;
  // With currentFolder now 0, Reload takes its short branch: rows and both labels are emptied
  // without opening the store.
  Reload();
  return true;
}

// Gives six entries for any folder, in the order of the cells that Reload builds; the two must be
// changed together.
std::vector<unsigned> CMessageView::ColumnTitles() const {
  return {kStrColumnMessage, kStrColumnLength, kStrColumnDate, kStrColumnSender, kStrColumnSubject,
          IsQueueFolder(currentFolder) ? static_cast<unsigned>(kStrColumnRecipient) : 0u};
}

void CMessageView::SetCount(size_t count) { countLabel = std::to_string(count); }

std::string CMessageView::Caption() const {
  if (folderLabel.empty()) return std::string();
  return folderLabel + "  (" + countLabel + ")";
}

// Builds the rows anew from the store in the order the folder gives its envelopes. The old rows go
// first, and with them the selection and any order made by OnColumnClick.
void CMessageView::Reload() {
  rows.clear();
  if (currentFolder == 0) {
    folderLabel.clear();
    countLabel.clear();
    return;
  }
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(currentFolder));
  if (!folder) return;
  folderLabel = folder->GetName();
  const std::string length = platform::LoadStringResource(kStrLengthFormat);
  // One envelope object serves the whole walk: GetNextEnvelope moves it on to the following entry
  // and its zero result ends the loop. An empty folder gives an empty hold, and the loop is not
  // entered.
  StoreHold<CMessageEnvelope> envelope(store.get(), folder->GetFirstEnvelope());
  while (envelope) {
    platform::SleepMs(0);
    // Can be empty when the envelope's message is not found. The row is listed all the same, with
    // an empty subject.
    StoreHold<CMessage> message(envelope.get(), envelope->GetMessageA());
    Row row{::CMessageListItem(*envelope, message.get()), {}, {}, 0, false};
    // The subject as a person reads it, from the header the message row
    // holds (the message file is not opened).
    if (message) row.subject = DecodeEncodedWordsForDisplay(message->GetInternetSubject());
    // A reference into row, so the cells must be built before row is moved into the list below.
    const ::CMessageListItem& item = row.item;
    row.image = item.wasRead != 0 ? 0 : 1;
    std::string lengthText = length;
    // The number is put in by search and replace, so the resource text is never used as a printf
    // format. A text without %s is shown as it is.
    const size_t insert = lengthText.find("%s");
    if (insert != std::string::npos)
      lengthText.replace(insert, 2, std::to_string(static_cast<long long>(item.length)));
    // The order here is the column order that OnColumnClick sorts by and ColumnTitles names. The
    // recipient cell is present but empty outside the queue folders, so index 5 is valid in each
    // row.
    row.cells = {MessageFileName(item.messageId), lengthText, FormatListDate(item.created),
                 item.sender.GetInternetEmailAddress(), row.subject,
                 IsQueueFolder(currentFolder) ? item.recipient.GetInternetEmailAddress() : std::string()};
    rows.push_back(std::move(row));
    if (!folder->GetNextEnvelope(envelope.get())) break;
  }
  SetCount(rows.size());
}

// Sorts by the values kept in the row, not by the cell texts, so a length of 9 comes before 10. A
// whole Row moves with its key, selection included. Texts compare byte by byte, with capitals
// before small letters.
void CMessageView::OnColumnClick(int column) {
  const int key = column + 1;
  // Read before the toggle flips: the first click sorts ascending, the next descending, whichever
  // columns they hit.
  const bool descending = m_sortToggle;
  const auto compare = [key](const Row& a, const Row& b) -> int {
    const ::CMessageListItem& x = a.item;
    const ::CMessageListItem& y = b.item;
    switch (key) {
      case 1: return x.messageId < y.messageId ? -1 : x.messageId > y.messageId;
      case 2: return x.length < y.length ? -1 : x.length > y.length;
      case 3: return x.created < y.created ? -1 : x.created > y.created;
      case 4: return x.sender.GetInternetEmailAddress().compare(y.sender.GetInternetEmailAddress());
      case 5: return a.subject.compare(b.subject);
      case 6: return x.recipient.GetInternetEmailAddress().compare(y.recipient.GetInternetEmailAddress());
      // An unknown column makes all rows equal, and the stable sort then leaves the order alone.
      default: return 0;
    }
  };
  // Both directions use a strict comparison, as std::stable_sort requires. Rows with equal keys
  // therefore keep their earlier order, also when descending, so sorting by date and then by
  // sender leaves each sender's rows in date order.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    const int c = compare(a, b);
    return descending ? c > 0 : c < 0;
  });
  m_sortToggle = !m_sortToggle;
}

int CMessageView::SelectedCount() const {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const Row& row) { return row.selected; }));
}

// Opening and the properties show a single message and need exactly one row. Commands not named
// here are enabled even with nothing selected, so their operations have to cope with that.
bool CMessageView::IsCommandEnabled(unsigned command) const {
  switch (command) {
    case kCmdOpenMessage:
    case kCmdMessageProperties:
      return SelectedCount() == 1;
    case kCmdSaveAsText:
    case kCmdDeleteMessages:
    case kCmdRedirect:
    case kCmdMoveToFolder:
    case kCmdCopyToFolder:
      return SelectedCount() >= 1;
    default:
      return true;
  }
}

// Commands without a result of their own, the copies among them, end in the false at the bottom,
// which leaves an open display dialog open.
bool CMessageView::RunCommand(unsigned command) {
  if (!IsCommandEnabled(command)) return false;
  switch (command) {
    case kCmdDeleteMessages: return DeleteSelected();
    case kCmdRedirect: return Redirect();
    case kCmdMoveToFolder: return MoveToFolder();
    case kCmdEmptyFolder: EmptyFolder(); break;
    case kCmdCopyToAddress: CopyToAddress(); break;
    case kCmdCopyToFolder: CopyToFolder(); break;
    case kCmdOpenMessage: OpenMessage(); break;
    case kCmdMessageProperties: ShowProperties(); break;
    case kCmdSaveAsText: SaveAsText(); break;
    case kCmdShowSource: ShowSource(); break;
    // A refresh imitates a choice of the same folder in the tree, so it takes the same path to
    // Reload. The selection is lost with the old rows.
    case kCmdRefreshMessages: {
      MailboxTreeItem record;
      record.folderId = currentFolder;
      OnUpdate(kHintSelectedItem, &record);
      break;
    }
    default: break;
  }
  return false;
}

// Searches in the direction in which the operations visit the rows. With rows 1 and 3 selected it
// gives row 3's id; with none selected id is left untouched.
bool CMessageView::FirstSelectedMessage(double& id) const {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!row->selected) continue;
    id = row->item.messageId;
    return true;
  }
  return false;
}

bool CMessageView::Ask(unsigned stringId) {
  return m_context.Ui().MessageBox(platform::LoadStringResource(stringId), kIconQuestion | kButtonsYesNo) == kIdYes;
}

// Takes a finished text, unlike Ask, because the removal questions are filled in with the number
// of messages and the folder's owner. Any answer but Yes counts as a refusal.
bool CMessageView::AskRemoval(const std::string& question) {
  return m_context.Ui().MessageBox(question, kRemovalQuestion) == kIdYes;
}

// ------------------------------------------------------------ operations

namespace {

// The envelope of a row, found again in the folder.
StoreHold<CMessageEnvelope> FindRowEnvelope(CMessageFolder* folder, ::CMessageListItem& item) {
  // The three keys together tell apart envelopes that share a message, for instance one per
  // recipient. If one of them no longer matches, the hold is empty and the caller must test it.
  return StoreHold<CMessageEnvelope>(folder, folder->FindEnvelope(item.messageId, item.state, &item.recipient));
}

}  // namespace

// Returns whether a selected row was visited, not whether an envelope went: a row whose delete
// failed stays listed and the result is still true.
bool CMessageView::DeleteSelected() {
  if (currentFolder == kNoFolder) return false;
  StorePtr store = m_context.OpenStore();
  if (!store) return false;
  StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(currentFolder));
  if (!folder) return false;
  if (!AskRemoval(platform::FormatStringResource(
          kStrConfirmMessageDelete, {MessagesText(SelectedCount()), FolderOwnerText(*store, currentFolder)})))
    return false;
  bool seen = false;
  // Marks instead of erasing, so the indexes stay valid throughout the loop.
  std::vector<bool> gone(rows.size(), false);
  {
    // The block ends before the rows are taken out, so the sync is done by the time StoreChanged
    // tells the rest of the console.
    CViewCommit commit(store.get(), "deletion");
    // The index is signed so that it can reach -1, which ends the loop; an empty list starts
    // there.
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
      // Decision: each row visited yields the processor instead of
      // sleeping a millisecond, which made a delete in a box of 100,000
      // rows take minutes whatever was selected; the window messages still
      // get through every 20 rows.
      platform::SleepMs(0);
      if (rows[static_cast<size_t>(i)].selected) {
        seen = true;
        StoreHold<CMessageEnvelope> envelope = FindRowEnvelope(folder.get(), rows[static_cast<size_t>(i)].item);
        if (envelope && folder->DeleteEnvelope(envelope.get())) gone[static_cast<size_t>(i)] = true;
      }
      PumpEvery20(i);  // also between rows that are not selected
    }
  }
  RemoveGoneRows(rows, gone);
  if (seen) SetCount(rows.size());
  if (std::find(gone.begin(), gone.end(), true) != gone.end()) m_context.StoreChanged();
  return seen;
}

// Works on the folder as the store holds it, not on the rows: messages filed since the list was
// loaded are deleted and counted in the question too.
void CMessageView::EmptyFolder() {
  if (currentFolder == kNoFolder) return;
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(currentFolder));
  if (!folder) return;
  if (!AskRemoval(platform::FormatStringResource(
          kStrConfirmEmptyFolder, {MessagesText(folder->CountMessages()), FolderOwnerText(*store, currentFolder)})))
    return;
  bool failed = false;
  {
    CViewCommit commit(store.get(), "emptying of a folder");
    // Starts at 1 so that the first pause for window messages comes after 20 deletes, not after
    // the first.
    for (int done = 1;; ++done) {
      // The first envelope is fetched anew each round, because the one before it has just been
      // deleted and could not lead on to the next.
      StoreHold<CMessageEnvelope> envelope(folder.get(), folder->GetFirstEnvelope());
      if (!envelope) break;
      // A delete that fails would give the same first envelope for ever: the
      // loop stops, and the list shows what is left.
      if (!folder->DeleteEnvelope(envelope.get())) {
        failed = true;
        break;
      }
      PumpEvery20(done);
    }
  }
  // Told after a failure too, since envelopes before the refused one may already be gone.
  m_context.StoreChanged();
  if (failed) {
    Reload();
    return;
  }
  platform::SleepMs(0);
  rows.clear();
  SetCount(0);
}

// Sends the selected messages on to a new address by moving their envelopes into the in-box. True
// means that the question was answered with Yes, even if no envelope could be moved.
bool CMessageView::Redirect() {
  CResendAddressDlg dialog;
  if (m_context.DoModal(dialog) != kIdOk) return false;
  if (currentFolder == kNoFolder) return false;
  StorePtr store = m_context.OpenStore();
  if (!store) return false;
  StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(currentFolder));
  StoreHold<CMessageBox> inbox(store.get(), store->GetInBox());
  if (!folder || !inbox) return false;
  // The messages leave this folder: a removal from it, asked as one.
  if (!AskRemoval(platform::FormatStringResource(
          kStrConfirmRedirect, {MessagesText(SelectedCount()), dialog.m_address.GetInternetEmailAddress(),
                                FolderOwnerText(*store, currentFolder)})))
    return false;
  std::vector<bool> gone(rows.size(), false);
  {
    CViewCommit commit(store.get(), "redirection");
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
      if (!rows[static_cast<size_t>(i)].selected) continue;
      StoreHold<CMessageEnvelope> envelope = FindRowEnvelope(folder.get(), rows[static_cast<size_t>(i)].item);
      platform::SleepMs(0);
      if (!envelope) continue;
      // The address is set before the move, so the envelope arrives in the in-box already bearing
      // the new recipient.
      envelope->SetAddress(dialog.m_address);
      if (folder->MoveEnvelope(envelope.get(), inbox.get())) gone[static_cast<size_t>(i)] = true;
    }
  }
  RemoveGoneRows(rows, gone);
  SetCount(rows.size());
  m_context.StoreChanged();
  // Asked for after the commit block, when the moved envelopes have been synced, so that the
  // server takes them up without waiting for its next pass.
  m_context.Server().RequestRoutePass();
  return true;
}

// Files a readdressed envelope in the in-box for each selected row and leaves the folder's own
// entries, and so the rows, in place. An envelope that is gone is reported to the user and the
// loop goes on with the next row.
void CMessageView::CopyToAddress() {
  CEmailAddressDlg dialog;
  if (m_context.DoModal(dialog) != kIdOk) return;
  if (!Ask(kStrConfirmCopyToAddress)) return;
  if (currentFolder == kNoFolder) return;
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(currentFolder));
  StoreHold<CMessageBox> inbox(store.get(), store->GetInBox());
  if (!folder || !inbox) return;
  CViewCommit commit(store.get(), "copies");
  for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
    if (!rows[static_cast<size_t>(i)].selected) continue;
    StoreHold<CMessageEnvelope> envelope = FindRowEnvelope(folder.get(), rows[static_cast<size_t>(i)].item);
    if (!envelope) {
      m_context.Ui().MessageBox(platform::LoadStringResource(kStrEnvelopeGone), kIconNone);
      continue;
    }
    envelope->SetAddress(dialog.m_address);
    platform::SleepMs(0);
    if (!inbox->AddEnvelope(envelope.get())) {
      LogWrite(kLogError, "The console cannot queue message " + envelope->GetMessageIDAsStr() + " to " +
                              dialog.m_address.GetInternetEmailAddress());
    }
  }
  m_context.StoreChanged();
  m_context.Server().RequestRoutePass();
}

// Both folders have to be found before a row is touched. A row leaves the list just when
// MoveEnvelope reports success, so a refused move stays visible and selected.
bool CMessageView::MoveToFolder() {
  CMoveFolderDlg dialog;
  if (m_context.DoModal(dialog) != kIdOk) return false;
  if (!Ask(kStrConfirmMove)) return false;
  if (currentFolder == kNoFolder) return false;
  StorePtr store = m_context.OpenStore();
  if (!store) return false;
  StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(currentFolder));
  StoreHold<CMessageFolder> target(store.get(), store->FindFolder(dialog.m_folderId));
  if (!folder || !target) return false;
  std::vector<bool> gone(rows.size(), false);
  {
    CViewCommit commit(store.get(), "move");
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
      if (!rows[static_cast<size_t>(i)].selected) continue;
      StoreHold<CMessageEnvelope> envelope = FindRowEnvelope(folder.get(), rows[static_cast<size_t>(i)].item);
      if (envelope && folder->MoveEnvelope(envelope.get(), target.get())) gone[static_cast<size_t>(i)] = true;
      platform::SleepMs(0);
    }
  }
  RemoveGoneRows(rows, gone);
  SetCount(rows.size());
  m_context.StoreChanged();
  return true;
}

// Asks no question, as nothing leaves the folder. The rows and their count stay; a copy that fails
// is logged and the others go on.
void CMessageView::CopyToFolder() {
  CSelectFolderDlg dialog;
  if (m_context.DoModal(dialog) != kIdOk) return;
  if (currentFolder == kNoFolder) return;
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(currentFolder));
  StoreHold<CMessageFolder> target(store.get(), store->FindFolder(ChosenFolder(dialog)));
  if (!folder || !target) return;
  {
    CViewCommit commit(store.get(), "copies");
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
      if (!rows[static_cast<size_t>(i)].selected) continue;
      StoreHold<CMessageEnvelope> envelope = FindRowEnvelope(folder.get(), rows[static_cast<size_t>(i)].item);
      if (envelope && !target->CopyEnvelope(envelope.get(), nullptr)) {
        LogWrite(kLogError, "The console cannot copy message " + envelope->GetMessageIDAsStr() + " to folder " +
                                target->GetName());
      }
      platform::SleepMs(0);
    }
  }
  m_context.StoreChanged();
}

// ------------------------------------------------------------ messages

void CMessageView::OpenMessage() {
  double id = 0;
  if (!FirstSelectedMessage(id)) return;
  // The dialog gets this view, so that its toolbar can run the view's commands; RunCommand's
  // result tells it whether to close.
  CMessageDisplayDlg dialog(*this);
  dialog.m_messageId = id;
  m_context.DoModal(dialog);
}

// Shows the header alone. Its line ends become CRLF before the page gets the text, and the message
// is closed before the sheet opens.
void CMessageView::ShowProperties() {
  CMessagePropertySheet sheet(kStrMessageProperties);
  double id = 0;
  StorePtr store = m_context.OpenStore();
  if (FirstSelectedMessage(id) && store) {
    StoreHold<CMessage> message(store.get(), store->FindMessage(id));
    if (message && message->Open() != 0) {
      std::string header = message->GetEnvelope();
      ConvertLFToCRLF(header);
      sheet.headerPage.m_text = header;
      message->Close();
    }
  }
  m_context.DoModal(sheet);  // also when the message was not found
}

void CMessageView::SaveAsText() {
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  // Decision: an export that fails is said, not passed over.
  const auto exportTo = [&](double id, const std::string& path) {
    StoreHold<CMessage> message(store.get(), store->FindMessage(id));
    if (message && message->Export(path) == 0)
      m_context.Ui().MessageBox(platform::LoadStringResource(kStrFileNotWritten), kIconExclamation);
  };
  if (SelectedCount() == 1) {
    double id = 0;
    FirstSelectedMessage(id);
    // Goes in as the proposed name, such as M000001A.txt, and comes back as the path the user
    // chose.
    std::string path = MessageFileName(id) + ".txt";
    if (!m_context.Ui().ChooseFile(true, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", path)) return;
    exportTo(id, path);
    return;
  }
  std::string folder;
  if (!m_context.Ui().ChooseFolder(platform::LoadStringResource(kStrChooseFolder), folder)) return;
  // The names are appended directly, so the folder must end in a slash: /out becomes /out/, then
  // /out/M000001A.txt.
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!row->selected) continue;
    platform::SleepMs(0);
    exportTo(row->item.messageId, folder + MessageFileName(row->item.messageId) + ".txt");
  }
}

// Shows the header followed by the body. A message that is found but cannot be opened gives a
// dialog with empty text.
void CMessageView::ShowSource() {
  double id = 0;
  if (!FirstSelectedMessage(id)) return;
  StorePtr store = m_context.OpenStore();
  if (!store) return;
  StoreHold<CMessage> message(store.get(), store->FindMessage(id));
  if (!message) return;  // no dialog
  platform::SleepMs(0);
  CMessageSourceDlg dialog;
  if (message->Open() != 0) {
    std::string text = message->GetEnvelope();
    // Converted before the body is appended: the body is shown with the line ends it is stored
    // with.
    ConvertLFToCRLF(text);
    char block[4096];
    for (;;) {
      // Read gives the number of bytes it put into the block, and 0 ends the loop. Appending by
      // count keeps zero bytes and needs no terminator.
      const unsigned got = message->Read(block, sizeof block);
      if (got == 0) break;
      text.append(block, got);
      platform::SleepMs(0);
    }
    message->Close();
    dialog.m_text = std::move(text);
  }
  // The hold on the message is given up before the dialog opens, so it does not last as long as
  // the user reads.
  message.Reset();
  m_context.DoModal(dialog);
}

}  // namespace console

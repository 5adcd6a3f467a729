// console/shell/message_view_test.cpp - the message list over a real
// store: columns, sort, and each operation's effect on the store.
#include "console/shell/message_view.h"

#include "console/console_test_env.h"
#include <atomic>
#include <filesystem>
#include <fstream>

#include "console/pages/message_header_sheet.h"
#include "console/pages/small_dialogs.h"
#include "console/shell/message_dialogs.h"
#include "console/shell/status_view.h"
#include "core/host_utils.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/string_resources.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {
namespace {

using console::CMessageView;
using console::MailboxTreeItem;

// Runs CMessageView against a real store in which the boxes ann and carl each have an Inbox, while
// dialogs, questions and file choosers are scripted through m_ui. A test files messages with File
// or FileRaw, lists them with Show, selects rows and runs a command; then it compares the rows
// with what Count finds in the store. Steps and answers must be queued before the command, because
// they are used while it runs. Further tests cover the display dialog, the source dialog and the
// header sheet opened from the list, with the attachment names and icons they show.
class MessageViewTest : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    MakeStore("alpha.test", "ann");
    m_store = m_context.OpenStore();
    ASSERT_TRUE(m_store);
    StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox("ann", "alpha.test"));
    StoreHold<CMessageFolder> inbox(m_store.get(), box->FindFolder("Inbox"));
    m_inboxId = inbox->GetID();
    // The other folder: another box's Inbox (the folder chooser lists a
    // box's own folders).
    StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain("alpha.test"));
    StoreHold<CMessageBox> carl(m_store.get(), m_store->NewBox(300));
    carl->SetBox("carl");
    ASSERT_NE(domain->AddBox(carl.get(), false), 0);
    StoreHold<CMessageFolder> other(m_store.get(), carl->FindFolder("Inbox"));
    ASSERT_TRUE(other);
    m_otherId = other->GetID();
    m_annId = box->GetID();
  }
  // A message from the sender with a body of the size, filed in the folder.
  double File(double folderId, const std::string& from, size_t size, double created,
              const std::string& subject = "s") {
    // The sizes given here are body sizes; the header, with its sender and subject, comes on top
    // in the listed length.
    return FileRaw(folderId, "From: " + from + "\r\nSubject: " + subject + "\r\n\r\n", std::string(size, 'x'), from,
                   created);
  }
  // A message of the header and body texts, filed in the folder.
  double FileRaw(double folderId, const std::string& header, const std::string& body,
                 const std::string& from = "zed@x.test", double created = 45000) {
    // The order matters: the header is set before Create, the body written and closed before
    // SetLength, and the message added to the store before an envelope can refer to it.
    StoreHold<CMessage> message(m_store.get(), m_store->NewMessage());
    message->Header() = header;
    EXPECT_EQ(message->Create(), 1);
    EXPECT_EQ(message->Write(body), 1);
    message->Close();
    message->SetWhoFrom(from);
    message->SetLength();
    EXPECT_EQ(m_store->AddMessage(message.get()), 1);
    StoreHold<CMessageFolder> folder(m_store.get(), m_store->FindFolder(folderId));
    StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->NewEnvelope(message.get()));
    // The recipient is the same for all test messages, which is what the in-box's recipient column
    // is compared with later.
    EXPECT_EQ(envelope->SetInternetEmailAddress("ann@alpha.test"), 1);
    envelope->SetCreateDate(created);
    EXPECT_EQ(folder->AddEnvelope(envelope.get()), 1);
    // The id stays valid after the holds are gone, so tests use it to recognise their rows.
    return message->GetID();
  }
  // -1 stands for a folder that was not found, so a missing folder cannot pass for an empty one.
  long Count(double folderId) {
    StoreHold<CMessageFolder> folder(m_store.get(), m_store->FindFolder(folderId));
    return folder ? folder->CountMessages() : -1;
  }
  // Chooses the folder the way the tree does, through OnUpdate. The rows are rebuilt from the
  // store, so a second Show also checks what was really stored, and any selection must be made
  // after it.
  void Show(double folderId) {
    MailboxTreeItem record;
    record.folderId = folderId;
    m_view.OnUpdate(console::kHintSelectedItem, &record);
  }
  std::vector<std::string> Column(int column) {
    std::vector<std::string> out;
    for (const auto& row : m_view.rows) out.push_back(row.cells[static_cast<size_t>(column)]);
    return out;
  }
  void SelectAll() {
    for (auto& row : m_view.rows) row.selected = true;
  }
  // The test's own hold on the store. The view opens the store for itself in each operation, so
  // changes it makes are seen here through the store.
  StoreRootHold m_store;
  CMessageView m_view{m_context};
  double m_inboxId = 0, m_otherId = 0, m_annId = 0;
};

TEST_F(MessageViewTest, ListsColumnsAndSortsBothWays) {
  // The subject is listed as a person reads it: its encoded words decoded.
  const std::string encoded = "=?UTF-8?B?R3LDvMOfZSBhdXMg5pel5pys?=";
  // The literal is split after \x9f because a following e would be read as another hex digit of
  // the escape.
  const std::string decoded = "Gr\xc3\xbc\xc3\x9f" "e aus \xe6\x97\xa5\xe6\x9c\xac";
  const double a = File(m_inboxId, "zed@x.test", 100, 45000.5, encoded);
  const double b = File(m_inboxId, "amy@x.test", 10, 45001.25, "Zebra");
  Show(m_inboxId);
  ASSERT_EQ(m_view.rows.size(), 2u);
  EXPECT_EQ(m_view.folderLabel, "Inbox");
  EXPECT_EQ(m_view.countLabel, "2");
  EXPECT_EQ(m_view.Caption(), "Inbox  (2)");
  EXPECT_EQ(m_view.ColumnTitles(),
            (std::vector<unsigned>{console::kStrColumnMessage, console::kStrColumnLength, console::kStrColumnDate,
                                   console::kStrColumnSender, console::kStrColumnSubject, 0u}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{console::MessageFileName(a), console::MessageFileName(b)}));
  EXPECT_EQ(m_view.rows[0].cells[3], "zed@x.test");
  // 45000.5 is day 45000 with half a day added, hence noon on 15 March 2023.
  EXPECT_EQ(m_view.rows[0].cells[2], "Wed 15 Mar 2023 12:00:00");
  EXPECT_EQ(Column(4), (std::vector<std::string>{decoded, "Zebra"}));
  EXPECT_EQ(m_view.rows[0].cells[5], "") << "the recipient only for the queues";
  // A newly filed message was not read, so its image is 1.
  EXPECT_EQ(m_view.rows[0].image, 1) << "unread";

  // One toggle for all columns: the second click sorts descending.
  m_view.OnColumnClick(3);  // sender, ascending
  EXPECT_EQ(Column(3), (std::vector<std::string>{"amy@x.test", "zed@x.test"}));
  m_view.OnColumnClick(0);  // id, descending
  // The toggle left by the click on the sender makes this first click on the id column descending:
  // the larger id comes first.
  EXPECT_EQ(Column(0)[0], console::MessageFileName(std::max(a, b)));
  m_view.OnColumnClick(1);  // length, ascending
  // The third click is ascending again. Amy's message is the shorter one, with a body of 10 bytes
  // against 100.
  EXPECT_EQ(Column(3)[0], "amy@x.test");
  m_view.OnColumnClick(4);  // subject, descending
  // Z is a higher byte than G, so Zebra leads when descending. The decoded subject is compared,
  // not the encoded text, which begins with an equals sign.
  EXPECT_EQ(Column(4), (std::vector<std::string>{"Zebra", decoded}));

  // The in-box (folder 1) shows the recipient, with its column's title.
  StoreHold<CMessageBox> queue(m_store.get(), m_store->GetInBox());
  ASSERT_TRUE(queue);
  File(queue->GetID(), "q@x.test", 3, 45000);
  Show(queue->GetID());
  ASSERT_EQ(m_view.rows.size(), 1u);
  // The recipient column depends on this id, so the test pins it down.
  EXPECT_EQ(queue->GetID(), 1);
  EXPECT_EQ(m_view.rows[0].cells[5], "ann@alpha.test");
  EXPECT_EQ(m_view.ColumnTitles()[5], unsigned(console::kStrColumnRecipient));

  // A domain (folder id 0) clears the list and both labels.
  MailboxTreeItem domain;
  domain.domainId = 7;
  // Leaves folderId at its default, which sends Reload down the branch that empties rows and
  // labels.
  m_view.OnUpdate(console::kHintSelectedItem, &domain);
  EXPECT_TRUE(m_view.rows.empty());
  EXPECT_EQ(m_view.folderLabel, "");
  EXPECT_EQ(m_view.countLabel, "");
  EXPECT_EQ(m_view.Caption(), "") << "no empty brackets for a domain";
}

TEST_F(MessageViewTest, FileNamesOfIds) {
  EXPECT_EQ(console::MessageFileName(26), "M000001A");
  // Eight digits are more than the padding of seven, and none is cut off.
  EXPECT_EQ(console::MessageFileName(0x12345678), "M12345678");
}

TEST_F(MessageViewTest, DeleteKeepsRowsWhoseEnvelopesAreGone) {
  File(m_inboxId, "a@x.test", 1, 45000);
  File(m_inboxId, "b@x.test", 1, 45000);
  File(m_inboxId, "c@x.test", 1, 45000);
  Show(m_inboxId);
  ASSERT_EQ(m_view.rows.size(), 3u);
  // No keeps everything.
  SelectAll();
  m_ui.answers = {console::kIdNo};
  EXPECT_FALSE(m_view.DeleteSelected());
  // A refusal has to leave the store alone as well as the rows, so the folder is counted again.
  EXPECT_EQ(Count(m_inboxId), 3);
  // One envelope taken away behind the view's back: its row stays.
  m_view.rows[1].item.state = 99;
  m_ui.answers = {console::kIdYes};
  // True although one of the three rows found no envelope: the result says that selected rows were
  // visited. Rows 0 and 2 go, and 3 - 2 leaves the one whose changed state matches nothing.
  EXPECT_TRUE(m_view.DeleteSelected());
  EXPECT_EQ(Count(m_inboxId), 1);
  ASSERT_EQ(m_view.rows.size(), 1u);
  EXPECT_EQ(m_view.countLabel, "1");
}

// A long delete lets the waiting window messages through every 20 rows,
// also where those rows are not selected.
TEST_F(MessageViewTest, DeleteLetsWindowMessagesThroughEvery20Rows) {
  File(m_inboxId, "a@x.test", 1, 45000);
  Show(m_inboxId);
  ASSERT_EQ(m_view.rows.size(), 1u);
  // 25 rows; only the stored message's (row 5) is selected.
  std::vector<CMessageView::Row> rows(25, m_view.rows[0]);
  // All 25 rows are copies naming the same envelope, so selecting one of them makes a single
  // delete in the store.
  rows[5].selected = true;
  m_view.rows = rows;
  constexpr uint32_t kProbe = 0x8001;
  int dispatched = 0;
  const platform::WindowHandle window =
      platform::CreateMessageWindow([&](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t) {
        // Counts just the posted probe, so other messages that reach the window cannot spoil the
        // result.
        if (message == kProbe) ++dispatched;
        return intptr_t{0};
      });
  // Posted, not sent: it waits in the queue until something pumps. The loop runs from 24 down to 0
  // and does so at row 20, which is not selected, and again at row 0.
  ASSERT_TRUE(platform::PostMessage(window, kProbe, 0, 0));
  m_ui.answers = {console::kIdYes};
  EXPECT_TRUE(m_view.DeleteSelected());
  // One probe was posted, so it is dispatched once, although the loop pumps twice.
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(Count(m_inboxId), 0);
  EXPECT_EQ(m_view.rows.size(), 24u);
  EXPECT_TRUE(platform::DestroyMessageWindow(window));
}

// A delete of many rows syncs the envelopes once, when it ends, not once
// a row; the rows left keep their order, as do the envelopes in the store.
TEST_F(MessageViewTest, DeletingManyRowsSyncsOnceAndKeepsTheOthersInOrder) {
  // Two of each three rows are selected, so 30 envelopes go and 15 stay. More than 20 rows are
  // needed to take the loop through a pause as well.
  constexpr int kMessages = 45;
  for (int i = 0; i < kMessages; ++i) File(m_inboxId, "a" + std::to_string(i) + "@x.test", 1, 45000 + i);
  Show(m_inboxId);
  ASSERT_EQ(m_view.rows.size(), static_cast<size_t>(kMessages));
  std::vector<double> kept;
  for (size_t i = 0; i < m_view.rows.size(); ++i) {
    // Leaves rows 1, 4, 7 up to 43. The gaps are spread over the list, so each row kept has to
    // move up past deleted ones.
    m_view.rows[i].selected = i % 3 != 1;
    if (i % 3 == 1) kept.push_back(m_view.rows[i].item.messageId);
  }
  std::atomic<int> envelopeSyncs{0};
  platform::SetSyncHookForTest([&envelopeSyncs](const std::string& path) {
    // Counts syncs of the envelope table by the end of the path, 12 characters long. The size is
    // tested first because a shorter path would make the subtraction wrap around.
    if (path.size() >= 12 && path.compare(path.size() - 12, 12, "MsgsEnv4.dbf") == 0) ++envelopeSyncs;
    return 0;
  });
  m_ui.answers = {console::kIdYes};
  EXPECT_TRUE(m_view.DeleteSelected());
  // Taken out before anything else runs: the hook refers to the local counter, and later syncs
  // must not be counted.
  platform::SetSyncHookForTest({});
  EXPECT_EQ(envelopeSyncs.load(), 1) << "30 envelopes deleted, a sync each";
  std::vector<double> left;
  for (const CMessageView::Row& row : m_view.rows) left.push_back(row.item.messageId);
  // Compares the ids in sequence, so a row in the wrong place fails the test just as a missing one
  // does.
  EXPECT_EQ(left, kept);
  EXPECT_EQ(m_view.countLabel, std::to_string(kept.size()));
  EXPECT_EQ(Count(m_inboxId), static_cast<long>(kept.size()));
  for (const CMessageView::Row& row : m_view.rows) EXPECT_FALSE(row.selected);
  // Loads the list again, so the second comparison is with the order in the store and not with the
  // view's own rows.
  Show(m_inboxId);
  left.clear();
  for (const CMessageView::Row& row : m_view.rows) left.push_back(row.item.messageId);
  EXPECT_EQ(left, kept) << "the store holds the rows left";
}

TEST_F(MessageViewTest, MoveAndRedirectTakeRowsCopiesKeepThem) {
  File(m_inboxId, "a@x.test", 1, 45000);
  File(m_inboxId, "b@x.test", 1, 45000);
  Show(m_inboxId);
  // Finds the other box's Inbox by its id, as its place among the items depends on what the
  // chooser lists.
  auto chooseOther = [this](console::CDialogModel& dialog) {
    auto& select = dynamic_cast<console::CSelectFolderDlg&>(dialog);
    for (size_t i = 0; i < select.Items().size(); ++i)
      if (select.Items()[i].folderId == m_otherId) dialog.OnUserSelect(console::kFieldList1, static_cast<int>(i));
    dialog.OnUserClick(console::kIdOk);
  };

  m_view.rows[0].selected = true;
  m_ui.steps = {chooseOther};
  m_view.OnCommand(console::kCmdCopyToFolder);
  // The copy is filed while both rows stay; the row chosen is still selected and serves for the
  // move below.
  EXPECT_EQ(Count(m_otherId), 1);
  EXPECT_EQ(m_view.rows.size(), 2u);

  m_ui.steps = {[this](console::CDialogModel& dialog) {
    // The reference form of dynamic_cast throws if another dialog comes up, so a wrong dialog ends
    // the test instead of being misread.
    auto& move = dynamic_cast<console::CMoveFolderDlg&>(dialog);
    dialog.OnUserClick(console::kIdOk);
    EXPECT_FALSE(dialog.IsEnded()) << "OK does nothing while no item is chosen";
    const console::CMailboxTreeCtrl& tree = *move.Tree();
    for (int root : tree.Roots()) EXPECT_EQ(tree.At(root)->image, console::kImageDomain) << "no in-box or out-box";
    // Goes down from domain to box to folder and chooses the node whose record has the wanted id.
    for (int domain : tree.Roots())
      for (int box : tree.Children(domain))
        for (int folder : tree.Children(box))
          if (tree.At(folder)->record.folderId == m_otherId) dialog.OnUserSelect(move.kFieldTree, move.NodeOf(folder));
    dialog.OnUserClick(console::kIdOk);
  }};
  m_view.OnCommand(console::kCmdMoveToFolder);
  // One from the copy and one from the move. The Inbox keeps 2 - 1 = 1, and the moved row has left
  // the list.
  EXPECT_EQ(Count(m_otherId), 2);
  EXPECT_EQ(Count(m_inboxId), 1);
  EXPECT_EQ(m_view.rows.size(), 1u);

  // Redirect: readdressed into the in-box, and the router asked.
  StoreHold<CMessageBox> queue(m_store.get(), m_store->GetInBox());
  const double queueId = queue->GetID();
  // The in-box is compared with its earlier count, so the test does not depend on its being empty
  // at the start.
  const long before = Count(queueId);
  // The row left after the move has taken place 0 and was not selected before.
  m_view.rows[0].selected = true;
  m_ui.steps = {[](console::CDialogModel& dialog) {
    dialog.OnUserText(console::kFieldText1, "bob@beta.test");
    dialog.OnUserClick(console::kIdOk);
  }};
  m_ui.answers = {console::kIdYes};
  m_view.OnCommand(console::kCmdRedirect);
  EXPECT_EQ(Count(m_inboxId), 0);
  EXPECT_EQ(Count(queueId), before + 1);
  EXPECT_TRUE(m_view.rows.empty());
  // The last call recorded, so nothing else was asked of the server after the route pass.
  EXPECT_EQ(m_server.calls.back(), "RequestRoutePass");
}

TEST_F(MessageViewTest, CopyToAddressFilesANewEnvelopeInTheInBoxAndKeepsTheRows) {
  File(m_inboxId, "a@x.test", 1, 45000);
  File(m_inboxId, "b@x.test", 1, 45000);
  Show(m_inboxId);
  StoreHold<CMessageBox> queue(m_store.get(), m_store->GetInBox());
  const double queueId = queue->GetID();
  const long before = Count(queueId);
  // Both rows are selected, but just row 1 still matches an envelope. Row 1 is visited first, so
  // the message about the missing envelope is the last one shown.
  for (auto& row : m_view.rows) row.selected = true;
  m_view.rows[0].item.state = 99;  // this row's envelope is gone
  m_ui.steps = {[](console::CDialogModel& dialog) {
    dialog.OnUserText(console::kFieldText1, "bob@beta.test");
    dialog.OnUserClick(console::kIdOk);
  }};
  m_view.OnCommand(console::kCmdCopyToAddress);
  // The missing envelope adds nothing to the queue and does not stop the other copy.
  EXPECT_EQ(Count(queueId), before + 1);
  EXPECT_EQ(Count(m_inboxId), 2) << "the originals stay";
  EXPECT_EQ(m_view.rows.size(), 2u) << "the rows stay";
  ASSERT_FALSE(m_ui.messages.empty());
  EXPECT_EQ(m_ui.messages.back(), platform::LoadStringResource(console::kStrEnvelopeGone));
  EXPECT_EQ(m_server.calls.back(), "RequestRoutePass");
  StoreHold<CMessageFolder> queueFolder(m_store.get(), m_store->FindFolder(queueId));
  StoreHold<CMessageEnvelope> copy(m_store.get(), queueFolder->GetFirstEnvelope());
  std::string address;
  // Walks to the end of the queue, so address holds the recipient of its last envelope, the one
  // the copy has just filed.
  while (copy) {
    address = copy->GetInternetEmailAddress();
    if (!queueFolder->GetNextEnvelope(copy.get())) break;
  }
  EXPECT_EQ(address, "bob@beta.test");
}

TEST_F(MessageViewTest, EmptyFolderDeletesEveryEnvelope) {
  // Filed in carl's Inbox, so the command is seen to work on the listed folder.
  for (int i = 0; i < 3; ++i) File(m_otherId, "a@x.test", 1, 45000);
  Show(m_otherId);
  m_ui.answers = {console::kIdYes};
  m_view.OnCommand(console::kCmdEmptyFolder);
  EXPECT_EQ(Count(m_otherId), 0);
  EXPECT_TRUE(m_view.rows.empty());
  // The label shows 0, not nothing: the folder is still chosen, unlike after a domain is selected.
  EXPECT_EQ(m_view.countLabel, "0");
}

// Another process holds the second envelope: the store refuses to delete it,
// the emptying stops there, and the list shows what the folder still holds.
TEST_F(MessageViewTest, EmptyFolderStopsAtARefusedDeleteAndShowsTheTrueCount) {
  // Four envelopes put one before the held envelope and two after it, so stopping can be told from
  // skipping.
  for (int i = 0; i < 4; ++i) File(m_otherId, "a@x.test", 1, 45000 + i);
  Show(m_otherId);
  ASSERT_EQ(m_view.rows.size(), 4u);
  const std::string root = m_folder.Root() + "/";
  const double folderId = m_otherId;
  platform::ChildProcess holder;
  // The lock has to be held by another process with a store of its own. The return codes 1 to 4
  // differ so that a failed start shows which step went wrong.
  ASSERT_TRUE(holder.Start([root, folderId](platform::ChildChannel& channel) {
    StoreRootHold store = OpenStoreRoot(root);
    if (!store) return 1;
    StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(folderId));
    if (!folder) return 2;
    StoreHold<CMessageEnvelope> envelope(folder.get(), folder->GetFirstEnvelope());
    // Moves from the first envelope to the second, which is the one that gets locked.
    if (!envelope || !folder->GetNextEnvelope(envelope.get())) return 3;
    if (folder->AddMessageLock(envelope.get()) != 1 || folder->LockMessages() != 1) return 4;
    // Sent after the lock is in place; without it the parent could empty the folder before
    // anything is held.
    channel.Ready();
    platform::SleepMs(30000);  // held until the parent ends this process
    return 0;
  }));
  // The ready signal has to arrive within 20 seconds, well inside the 30 for which the child then
  // sleeps.
  ASSERT_TRUE(holder.WaitReady(20000));
  m_ui.answers = {console::kIdYes};
  m_view.OnCommand(console::kCmdEmptyFolder);
  holder.Kill();
  // Waits for the process to have ended, as its lock must be gone before the second attempt.
  EXPECT_TRUE(holder.Wait(10000));
  // The first envelope went; the held one and the one after it stay.
  EXPECT_EQ(Count(m_otherId), 3);
  // 4 - 1 = 3: the loop deleted one envelope and stopped at the refusal, and Reload listed the
  // rest.
  EXPECT_EQ(m_view.rows.size(), 3u);
  EXPECT_EQ(m_view.countLabel, "3");
  // Once the holder is gone the folder empties.
  m_ui.answers = {console::kIdYes};
  m_view.OnCommand(console::kCmdEmptyFolder);
  EXPECT_EQ(Count(m_otherId), 0);
  EXPECT_EQ(m_view.countLabel, "0");
}

TEST(MessageDisplay, LaterPlainTextWinsAndAttachmentNamesLoseFolders) {
  using console::DisplayPart;
  const std::vector<DisplayPart> parts = {{"multipart/mixed", "", "", false},
                                          {"text/plain", "", "", false},
                                          {"text/html", "", "", false},
                                          {"text/plain", "notes.txt", "", false},
                                          {"TEXT/PLAIN", "", "", false},
                                          {"text/plain", "", "", true}};
  // Part 1 is plain text too, but part 4 comes later and wins, its type written in capitals
  // notwithstanding. Part 3 is passed over for its name and part 5 for its flag.
  EXPECT_EQ(console::ChooseBodyPart(parts), 4);
  // A message with HTML alone has no part to choose, which is told by -1.
  EXPECT_EQ(console::ChooseBodyPart({{"text/html", "", "", false}}), -1);
  // Covers the choice between the two names, where the second wins if present, and the cutting of
  // folders at both kinds of slash. A name that is nothing but folders or dots leaves an empty
  // suggestion.
  const struct {
    DisplayPart part;
    std::string name;
  } cases[] = {
      {{"application/pdf", "a.pdf", "", false}, "a.pdf"},
      {{"application/pdf", "a.pdf", "b.pdf", false}, "b.pdf"},
      {{"x/y", "", "../../etc/passwd", false}, "passwd"},
      {{"x/y", "", "C:\\Windows\\evil.exe", false}, "evil.exe"},
      {{"x/y", "/abs/path/", "", false}, ""},
      {{"x/y", "..", "", false}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(console::SuggestedAttachmentName(c.part), c.name) << c.part.fileName;
}

// A stored MIME message: a name and a subject in encoded words, two
// text/plain parts, an HTML part and an attachment whose name tries to
// leave the chosen folder.
constexpr const char* kMimeHeader =
    "From: =?ISO-8859-1?Q?Z=E9d?= <zed@x.test>\r\nTo: ann@alpha.test\r\nCc: cc@x.test\r\n"
    "Subject: Parts =?UTF-8?B?R3LDvMOfZSBhdXMg5pel5pys?=\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
// The parts nest: the alternative part has the boundary b2 inside b1. Read in order, the text
// parts are plain, HTML and plain, the sequence in which the dialog's combo lists them.
constexpr const char* kMimeBody =
    "--b1\r\nContent-Type: text/plain\r\n\r\nfirst text\r\n"
    "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
    "--b2\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
    "--b2\r\nContent-Type: text/plain\r\n\r\nsecond text\r\n--b2--\r\n"
    "--b1\r\nContent-Type: application/octet-stream; name=\"../../evil.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"../../evil.bin\"\r\n\r\n"
    "aGVsbG8=\r\n--b1--\r\n";

TEST_F(MessageViewTest, DisplayDialogShowsTheLaterPlainTextAndSavesAttachmentsUnderTheirBareName) {
  const double id = FileRaw(m_inboxId, kMimeHeader, kMimeBody);
  Show(m_inboxId);
  m_view.rows[0].selected = true;
  console::CMessageDisplayDlg* shown = nullptr;
  const std::string target = m_folder.Root() + "/saved.bin";
  // What the file chooser will give back. The saved file goes here, whatever name was proposed.
  m_ui.chosenFile = target;
  m_ui.steps = {[&](console::CDialogModel& dialog) {
    shown = dynamic_cast<console::CMessageDisplayDlg*>(&dialog);
    // ASSERT leaves just this lambda, so the checks after the command still run.
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->m_messageId, id);
    // The header as a person reads it: the encoded words decoded, in UTF-8.
    EXPECT_EQ(dialog.State(console::CMessageDisplayDlg::kFieldHeader).text,
              "From: Z\xc3\xa9" "d <zed@x.test>\r\nTo: ann@alpha.test\r\nCc: cc@x.test\r\n"
              "Subject: Parts Gr\xc3\xbc\xc3\x9f" "e aus \xe6\x97\xa5\xe6\x9c\xac");
    const auto& combo = dialog.State(console::CMessageDisplayDlg::kFieldTextParts);
    EXPECT_EQ(combo.items, (std::vector<std::string>{"text/plain", "text/html", "text/plain"}));
    EXPECT_EQ(combo.selection, 2) << "the later text/plain part is chosen";
    // rfind with position 0 tests for a prefix, so line ends after the text do not matter.
    EXPECT_EQ(dialog.State(console::CMessageDisplayDlg::kFieldBody).text.rfind("second text", 0), 0u);
    // Another part chosen in the combo is shown.
    dialog.OnUserSelect(console::CMessageDisplayDlg::kFieldTextParts, 1);
    EXPECT_EQ(dialog.State(console::CMessageDisplayDlg::kFieldBody).text.rfind("<p>html</p>", 0), 0u);
    const auto& list = dialog.State(console::CMessageDisplayDlg::kFieldAttachments);
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0][0], "../../evil.bin") << "the list shows the name as sent";
    // Saving works on the rows selected in the list, so the selection has to come before the
    // button.
    dialog.OnUserSelections(console::CMessageDisplayDlg::kFieldAttachments, {0});
    dialog.OnUserClick(console::CMessageDisplayDlg::kFieldSaveAttachment);
    dialog.OnUserClick(console::kIdOk);
  }};
  m_view.OnCommand(console::kCmdOpenMessage);
  ASSERT_FALSE(m_ui.proposedFiles.empty());
  // The dialog lists the name as sent but proposes it without its folders, so the default cannot
  // lead out of the folder chosen.
  EXPECT_EQ(m_ui.proposedFiles.back(), "evil.bin");
  std::ifstream saved(target, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // The content arrives decoded from base64, not as it stands in the message.
  EXPECT_EQ(content, "hello");
}

// Attachment rows carry the icon of their file name (else of their name);
// a file added for display gets its own at the top; the toolbar's buttons
// have their tips.
TEST_F(MessageViewTest, DisplayDialogShowsFileIconsAndToolbarTips) {
  const std::string header =
      "From: zed@x.test\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
  // Three attachments for three cases: a name alone, a name and a file name that disagree, and a
  // file name with an ending that has no icon of its own.
  const std::string body =
      "--b1\r\nContent-Type: text/plain\r\n\r\nsee the files\r\n"
      "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n\r\nx\r\n"
      "--b1\r\nContent-Type: application/octet-stream; name=\"shown.dat\"\r\n"
      "Content-Disposition: attachment; filename=\"photo.PNG\"\r\n\r\nx\r\n"
      "--b1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"data.qqq\"\r\n\r\nx\r\n--b1--\r\n";
  FileRaw(m_inboxId, header, body);
  Show(m_inboxId);
  m_view.rows[0].selected = true;
  m_ui.chosenFile = "/tmp/notes.txt";
  m_ui.steps = {[&](console::CDialogModel& dialog) {
    using console::CMessageDisplayDlg;
    const auto& list = dialog.State(CMessageDisplayDlg::kFieldAttachments);
    ASSERT_EQ(list.rows.size(), 3u);
    EXPECT_EQ(list.rows[1][0], "shown.dat");  // the name is shown, the file name's icon used
    // The second icon comes from photo.PNG and not from shown.dat; the capitals in the ending make
    // no difference.
    EXPECT_EQ(list.rowIcons, (std::vector<uint32_t>{kFileIconPdf, kFileIconImage, kFileIconGeneric}));
    dialog.OnUserClick(CMessageDisplayDlg::kFieldAddFile);
    // list refers to the dialog's live state, so the added row shows up without asking for the
    // state again.
    ASSERT_EQ(list.rows.size(), 4u);
    EXPECT_EQ(list.rows[0][0], "/tmp/notes.txt");
    EXPECT_EQ(list.rowIcons,
              (std::vector<uint32_t>{kFileIconText, kFileIconPdf, kFileIconImage, kFileIconGeneric}));
    const struct {
      unsigned command;
      const char* tip;
    } tips[] = {{console::kCmdCopyToFolder, "Copy to folder"},
                {console::kCmdDeleteMessages, "Delete"},
                {console::kCmdSaveAsText, "Save as text"},
                {console::kCmdMoveToFolder, "Move to folder"},
                {console::kCmdMessageProperties, "Message properties"},
                {console::kCmdRedirect, "Redirect"}};
    // Compares the number of buttons with the table, so a button added without a tip here fails
    // the test.
    ASSERT_EQ(CMessageDisplayDlg::ToolbarCommands().size(), std::size(tips));
    for (const auto& t : tips) EXPECT_EQ(dialog.ToolTipText(static_cast<int>(t.command)), t.tip) << t.command;
    // A control that is not a toolbar command has no tip, and neither has a view command that the
    // toolbar lacks.
    EXPECT_EQ(dialog.ToolTipText(CMessageDisplayDlg::kFieldAddFile), "");
    EXPECT_EQ(dialog.ToolTipText(static_cast<int>(console::kCmdShowSource)), "");
    dialog.OnUserClick(console::kIdOk);
  }};
  m_view.OnCommand(console::kCmdOpenMessage);
  // An id used for two texts would make one of them unreachable, so none may occur twice.
  EXPECT_EQ(platform::DuplicateStringResourceIds(), std::vector<unsigned>{});
}

TEST_F(MessageViewTest, DisplayDialogToolbarDeletesAndCloses) {
  FileRaw(m_inboxId, kMimeHeader, kMimeBody);
  Show(m_inboxId);
  m_view.rows[0].selected = true;
  bool ended = false;
  m_ui.steps = {[&](console::CDialogModel& dialog) {
    // The button runs the view's own delete while the dialog is open. As that reports handled
    // rows, the dialog ends with the Cancel result and no OK is needed.
    dialog.OnUserClick(console::kCmdDeleteMessages);
    ended = dialog.IsEnded() && dialog.Result() == console::kIdCancel;
  }};
  // Answers the removal question, which comes up from within the open dialog.
  m_ui.answers = {console::kIdYes};
  m_view.OnCommand(console::kCmdOpenMessage);
  EXPECT_TRUE(ended);
  EXPECT_EQ(Count(m_inboxId), 0);
  EXPECT_TRUE(m_view.rows.empty());
}

TEST_F(MessageViewTest, DisplayDialogOfAMessageGoneOpensEmpty) {
  // Built directly instead of through OpenMessage, since no row can supply the id of a message
  // that was never stored.
  console::CMessageDisplayDlg dialog(m_view);
  dialog.m_messageId = 12345;
  EXPECT_EQ(m_context.DoModal(dialog), console::kIdCancel);
  EXPECT_EQ(dialog.State(console::CMessageDisplayDlg::kFieldHeader).text, "");
}

TEST_F(MessageViewTest, SourceAndHeaderSheetShowTheStoredText) {
  // The header is stored with bare LF and the body with CRLF, so the test shows that the header is
  // converted and the body's line ends are not doubled.
  FileRaw(m_inboxId, "From: zed@x.test\nSubject: Lines\n\n", "body line\r\n");
  Show(m_inboxId);
  m_view.rows[0].selected = true;
  std::string source, header;
  m_ui.steps = {[&](console::CDialogModel& dialog) {
    source = dialog.State(console::CMessageSourceDlg::kFieldSource).text;
    // The text area asks for a message's usual line width and two dozen
    // lines of it.
    const console::Field* field = dialog.FindField(console::CMessageSourceDlg::kFieldSource);
    ASSERT_NE(field, nullptr);
    EXPECT_GE(field->desc.columns, 78);
    EXPECT_GE(field->desc.lines, 24);
    dialog.OnUserClick(console::kIdOk);
  }};
  m_view.OnCommand(console::kCmdShowSource);
  // Header and body join without anything added between them: the blank line comes from the header
  // itself.
  EXPECT_EQ(source, "From: zed@x.test\r\nSubject: Lines\r\n\r\nbody line\r\n");
  // The sheet is driven by its own hook, as it is not one of the dialogs that the steps handle.
  m_ui.sheetStep = [&](console::CPropertySheetModel& sheet) {
    header = sheet.Page(0).State(console::CMessageHeaderPage::kFieldHeaderText).text;
    sheet.OnOK();
  };
  m_view.OnCommand(console::kCmdMessageProperties);
  // The header alone, with its closing blank line and no part of the body.
  EXPECT_EQ(header, "From: zed@x.test\r\nSubject: Lines\r\n\r\n");
}

TEST_F(MessageViewTest, SaveAsTextProposesTheFileNameAndExports) {
  const double a = File(m_inboxId, "a@x.test", 5, 45000);
  const double b = File(m_inboxId, "b@x.test", 5, 45000);
  Show(m_inboxId);
  m_view.rows[0].selected = true;
  m_ui.chosenFile = m_folder.Root() + "/one.txt";
  m_view.OnCommand(console::kCmdSaveAsText);
  // With one row selected a file is asked for, and the name proposed comes from the message's id.
  EXPECT_EQ(m_ui.proposedFiles.back(), console::MessageFileName(a) + ".txt");
  EXPECT_TRUE(std::filesystem::exists(m_ui.chosenFile));
  // Several rows: into a folder, each under its own name.
  m_view.rows[1].selected = true;
  const std::string folder = m_folder.Root() + "/out";
  // Made beforehand, so that the export finds the folder it writes into.
  std::filesystem::create_directory(folder);
  m_ui.chosenFolder = folder;
  // Both rows are selected now, so the command asks for a folder. Row 0 is exported a second time,
  // here under its own name instead of one.txt.
  m_view.OnCommand(console::kCmdSaveAsText);
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + console::MessageFileName(a) + ".txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + console::MessageFileName(b) + ".txt"));
}

}  // namespace
}  // namespace console_test

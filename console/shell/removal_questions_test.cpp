// console/shell/removal_questions_test.cpp - every question the console asks
// before it removes something from the store, as one table: each has the
// question's picture, Yes and No with No the default (Return keeps the
// data), and names what goes with the count of its messages; answered as
// Return answers it, nothing goes; answered Yes, that goes and the views
// are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console/console_test_env.h"
#include "console/pages/domain_pages.h"
#include "console/pages/server_pages_test_util.h"
#include "console/removal_text.h"
#include "console/shell/mailboxes_view.h"
#include "console/shell/message_view.h"
#include "console/shell/status_view.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace console_test {
namespace {

using namespace console;

class RemovalQuestions : public ConsoleTestEnv {
 protected:
  void SetUp() override {
    ConsoleTestEnv::SetUp();
    MakeStore("example.test", "demo");
    m_store = m_context.OpenStore();
    ASSERT_TRUE(m_store);
    m_context.SetStoreChangedObserver([this] { ++m_changes; });
    // demo: 2 messages in its Inbox, 1 in Inbox/Work/Old (a folder below
    // a system folder is the system's; one below the administrator's own
    // may go).
    StoreHold<CMessageBox> demo(m_store.get(), m_store->FindBox("demo", "example.test"));
    StoreHold<CMessageFolder> inbox(m_store.get(), demo->FindFolder("Inbox"));
    m_inbox = inbox->GetID();
    StoreHold<CMessageFolder> work(m_store.get(), inbox->NewFolder());
    work->SetName("Work");
    ASSERT_NE(inbox->AddFolder(work.get()), 0);
    StoreHold<CMessageFolder> old(m_store.get(), work->NewFolder());
    old->SetName("Old");
    ASSERT_NE(work->AddFolder(old.get()), 0);
    m_work = old->GetID();
    m_demo = demo->GetID();
    File(m_inbox);
    File(m_inbox);
    File(m_work);
    // spare.test: only the boxes every domain gets, its postmaster holding
    // a message.
    StoreHold<CMessageDomain> spare(m_store.get(), m_store->NewDomain());
    spare->SetName("spare.test");
    ASSERT_NE(m_store->AddDomain(spare.get()), 0);
    StoreHold<CMessageBox> postmaster(m_store.get(), m_store->FindBox("postmaster", "spare.test"));
    ASSERT_TRUE(postmaster);
    StoreHold<CMessageFolder> root(m_store.get(), postmaster->GetRootFolder());
    StoreHold<CMessageFolder> first(m_store.get(), root->GetFirstFolder());
    File(first ? first->GetID() : root->GetID());
    WriteText("General", "PrimaryDomain", "example.test");
  }
  void TearDown() override {
    m_context.SetStoreChangedObserver(nullptr);
    ConsoleTestEnv::TearDown();
  }
  void File(double folderId) {
    StoreHold<CMessage> message(m_store.get(), m_store->NewMessage());
    message->Header() = "From: a@far.test\r\nSubject: s\r\n\r\n";
    ASSERT_EQ(message->Create(), 1);
    ASSERT_EQ(message->Write("body"), 1);
    message->Close();
    message->SetWhoFrom("a@far.test");
    message->SetLength();
    ASSERT_EQ(m_store->AddMessage(message.get()), 1);
    StoreHold<CMessageFolder> folder(m_store.get(), m_store->FindFolder(folderId));
    StoreHold<CMessageEnvelope> envelope(m_store.get(), folder->NewEnvelope(message.get()));
    ASSERT_EQ(envelope->SetInternetEmailAddress("demo@example.test"), 1);
    ASSERT_EQ(folder->AddEnvelope(envelope.get()), 1);
  }
  long Count(double folderId) {
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageFolder> folder(store.get(), store->FindFolder(folderId));
    return folder ? folder->CountMessages() : -1;
  }
  bool DomainExists(const std::string& name) {
    StorePtr store = m_context.OpenStore();
    StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(name));
    return static_cast<bool>(domain);
  }
  // The mailboxes view with the item of the path ("example.test/demo").
  void SelectInTree(CMailboxesView& view, const std::vector<std::string>& path) {
    view.OnInitialUpdate();
    int item = -1;
    for (const std::string& text : path) {
      int found = -1;
      for (int child : item < 0 ? view.tree.Roots() : view.tree.Children(item))
        if (view.tree.At(child)->text == text) found = child;
      ASSERT_GE(found, 0) << text;
      item = found;
    }
    view.tree.SelectItem(item);
  }
  void ListAll(CMessageView& view, double folderId) {
    MailboxTreeItem record;
    record.folderId = folderId;
    view.OnUpdate(kHintSelectedItem, &record);
    for (auto& row : view.rows) row.selected = true;
  }

  StoreRootHold m_store;
  double m_demo = 0, m_inbox = 0, m_work = 0;
  int m_changes = 0;
};

TEST_F(RemovalQuestions, EveryRemovalAsksWithNoAsTheDefaultAndNamesWhatGoes) {
  struct Case {
    const char* name;
    // Runs the command that asks.
    std::function<void()> run;
    std::string question;
    // True while what the question is about is there.
    std::function<bool()> kept;
  };
  CMailboxesView boxes(m_context);
  CMessageView messages(m_context);
  const auto redirect = [this, &messages] {
    ListAll(messages, m_inbox);
    m_ui.steps = {[](CDialogModel& dialog) {
      dialog.OnUserText(kFieldText1, "bob@beta.test");
      dialog.OnUserClick(kIdOk);
    }};
    messages.OnCommand(kCmdRedirect);
  };
  const auto deleteDomain = [this] {
    CDomainPropertyPage page;
    server_pages_test::RunOnePage<CDomainPropertyPage>(
        m_context, m_ui, page, [](CPropertySheetModel&, CDomainPropertyPage& p) {
          const auto& items = p.State(CDomainPropertyPage::kList).items;
          p.OnUserSelect(CDomainPropertyPage::kList,
                         static_cast<int>(std::find(items.begin(), items.end(), "spare.test") - items.begin()));
          p.OnUserClick(CDomainPropertyPage::kDelete);
        });
  };
  bool yesRound = false;
  const auto cases = [&] { return std::vector<Case>{
      {"the mailboxes view deletes a folder",
       [&] {
         SelectInTree(boxes, {"example.test", "demo", "Inbox", "Work", "Old"});
         boxes.OnCommand(kCmdDeleteItem);
       },
       "Delete the folder Old of demo@example.test and the 1 message in it and in the folders below it?",
       [&] { return Count(m_work) == 1; }},
      {"the message view deletes the messages chosen",
       [&] {
         ListAll(messages, m_inbox);
         messages.OnCommand(kCmdDeleteMessages);
       },
       "Delete the 2 messages chosen in the folder Inbox of demo@example.test?", [&] { return Count(m_inbox) == 2; }},
      {"the message view empties a folder",
       [&] {
         ListAll(messages, m_inbox);
         messages.OnCommand(kCmdEmptyFolder);
       },
       "Delete all 2 messages of the folder Inbox of demo@example.test?", [&] { return Count(m_inbox) == 2; }},
      {"the message view sends the messages chosen away", redirect,
       "Send the 2 messages chosen to bob@beta.test? They leave the folder Inbox of demo@example.test.",
       [&] { return Count(m_inbox) == 2; }},
      {"the mailboxes view deletes a box",
       [&] {
         SelectInTree(boxes, {"example.test", "demo"});
         boxes.OnCommand(kCmdDeleteItem);
       },
       // 3 messages at Return; at Yes the folder Old and its message went before.
       yesRound ? "Delete the box demo@example.test and its 2 messages?"
                : "Delete the box demo@example.test and its 3 messages?",
       [&] { return Count(m_demo) >= 0; }},
      {"the domain list deletes a domain with only the boxes every domain gets", deleteDomain,
       "Delete the domain spare.test with its ", [&] { return DomainExists("spare.test"); }},
  }; };
  // As Return answers (the default), then Yes.
  for (const bool yes : {false, true}) {
    yesRound = yes;
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.name) + (yes ? ", Yes" : ", Return"));
      m_ui.messages.clear();
      m_ui.icons.clear();
      m_ui.answers.clear();
      if (yes) m_ui.answers = {kIdYes};
      // The messages a Yes before took away come back.
      while (Count(m_inbox) >= 0 && Count(m_inbox) < 2) File(m_inbox);
      const int changes = m_changes;
      ASSERT_TRUE(c.kept());
      c.run();
      ASSERT_EQ(m_ui.messages.size(), 1u);
      EXPECT_EQ(m_ui.icons[0], kIconQuestion | kButtonsYesNo | kDefaultButton2);
      EXPECT_EQ(m_ui.messages[0].substr(0, c.question.size()), c.question);
      EXPECT_EQ(c.kept(), !yes);
      EXPECT_EQ(m_changes > changes, yes) << "the views are told of a removal, and only of one";
    }
  }
}

TEST_F(RemovalQuestions, ADomainNamesItsBoxesAndTheirMessages) {
  StoreHold<CMessageDomain> spare(m_store.get(), m_store->FindDomain("spare.test"));
  const std::string question = DomainRemovalQuestion(*m_store, *spare);
  EXPECT_NE(question.find("postmaster"), std::string::npos) << question;
  EXPECT_NE(question.find("and their 1 message?"), std::string::npos) << question;
  // Past kNamedBoxes boxes the rest are counted, not named.
  StoreHold<CMessageDomain> example(m_store.get(), m_store->FindDomain("example.test"));
  for (int i = 0; i < kNamedBoxes; ++i) {
    StoreHold<CMessageBox> box(m_store.get(), m_store->NewBox(300));
    box->SetBox("user" + std::to_string(i));
    ASSERT_NE(example->AddBox(box.get(), false), 0);
  }
  const std::string many = DomainRemovalQuestion(*m_store, *example);
  EXPECT_NE(many.find(" more) and their 3 messages?"), std::string::npos) << many;
  EXPECT_EQ(many.find("user7"), std::string::npos) << many;
}

// A box deleted in the mailboxes view leaves the message list showing its
// folder no longer: the hint of the change makes it let the folder go.
TEST_F(RemovalQuestions, TheMessageListLetsAFolderThatIsGoneGo) {
  CMessageView messages(m_context);
  ListAll(messages, m_inbox);
  ASSERT_EQ(messages.rows.size(), 2u);
  EXPECT_FALSE(messages.OnUpdate(kHintStoreChanged, nullptr)) << "the folder is there: the list stays";
  ASSERT_NE(m_store->DeleteBox(m_demo), 0);
  EXPECT_TRUE(messages.OnUpdate(kHintStoreChanged, nullptr));
  EXPECT_TRUE(messages.rows.empty());
  EXPECT_EQ(messages.Caption(), "");
  EXPECT_EQ(messages.currentFolder, 0);
}

}  // namespace
}  // namespace console_test

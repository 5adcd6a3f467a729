// imap/imap_store_test.cpp - the message parser's addresses and header
// fields, and the store adapter over a real store made by the store library.
#include <gtest/gtest.h>

#include "imap/imap_message.h"
#include "imap/imap_store.h"
#include "imap/imap_test_env.h"

namespace {

std::string Show(const std::vector<M5Address>& list) {
  std::string out;
  for (const M5Address& a : list) {
    if (!out.empty()) out += " | ";
    if (a.type == kM5GroupStart) out += "group " + a.name + ":";
    else if (a.type == kM5GroupEnd) out += ";";
    else out += "[" + a.name + "] <" + a.address + ">";
  }
  return out;
}

TEST(ImapAddresses, ParsedAsTheyStand) {
  struct {
    const char* value;
    const char* want;
  } cases[] = {
      {"a@example.org, \"Smith, John\" <john@example.org>", "[] <a@example.org> | [Smith, John] <john@example.org>"},
      {"Friends: a@x.org, b@y.org;", "group Friends: | [] <a@x.org> | [] <b@y.org> | ;"},
      {"undisclosed-recipients:;", "group undisclosed-recipients: | ;"},
      {"<>", ""},
      {"user@localhost", "[] <user@localhost>"},
      {"postmaster", "[postmaster] <>"},
      {"=?utf-8?q?J=C3=BCrgen?= <j@x.org>", "[=?utf-8?q?J=C3=BCrgen?=] <j@x.org>"},  // kept raw
      {"John (the boss) <john@x.org>", "[John] <john@x.org>"},
      {"\"a\\\"b\" <c@d.org>", "[a\"b] <c@d.org>"},
      {"<@route.org:user@host.org>", "[] <user@host.org>"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Show(M5ParseAddressList(c.value)), c.want);
  }
}

std::shared_ptr<M5Message> Parse(const std::string& text) {
  return M5OpenMemoryMessage(std::make_shared<const std::string>(text));
}

TEST(ImapMessage, HeaderValuesAreKeptRawAndWhole) {
  const std::string subject = "=?iso-8859-1?q?caf=E9?= " + std::string(300, 's');
  const std::string id = "<" + std::string(200, 'i') + "@x.org>";
  auto m = Parse("Subject: " + subject + "\r\nMessage-ID: " + id + "\r\nTo: a@b.org,\r\n  c@d.org\r\n" +
                 "Date: Tue, 1 Jun 2021 12:00:00 +0530 (IST)\r\n\r\nbody\r\n");
  EXPECT_EQ(m->Envelope().subject, subject);
  EXPECT_EQ(m->Envelope().messageId, id);
  EXPECT_EQ(m->Envelope().to, "a@b.org,  c@d.org");  // unfolded, the continuation's blanks kept
  EXPECT_EQ(m->Envelope().dateValue, 1622529000);  // 06:30 GMT: the zone keeps its minutes
  EXPECT_EQ(m->BodyText(), "body\r\n");
  EXPECT_FALSE(m->Desc().mime);
}

TEST(ImapMessage, HeaderFieldsSelection) {
  const std::string header = "From: a@b\r\nTo: c@d,\r\n e@f\r\nCc: g@h\r\nSubject: x\r\n";
  EXPECT_EQ(M5HeaderFields(header, {"to", "SUBJECT"}, false), "To: c@d,\r\n e@f\r\nSubject: x\r\n\r\n");
  EXPECT_EQ(M5HeaderFields(header, {"To", "Cc"}, true), "From: a@b\r\nSubject: x\r\n\r\n");
}

TEST(ImapMessage, EmptyPartsAndPartlessMultiparts) {
  auto m = Parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n--b--\r\n");
  ASSERT_EQ(m->Parts().size(), 2u);
  const M5MimeDesc& empty = m->Parts()[1];
  EXPECT_EQ(empty.endOffset, empty.dataOffset);  // never a wrapped size
  EXPECT_EQ(empty.lines, 0u);
  auto none = Parse("Content-Type: multipart/mixed; boundary=b\r\n\r\nno parts at all\r\n");
  EXPECT_TRUE(none->Parts()[0].multipart);
  EXPECT_TRUE(none->Parts()[0].children.empty());
}

// A store adapter logged into the box "other" of the test store.
std::unique_ptr<CImapStore> OpenOther() {
  auto store = std::make_unique<CImapStore>(ImapTestStoreFolder());
  std::string inbox;
  EXPECT_EQ(store->OpenBox("other@example.test", &inbox), 1);
  EXPECT_EQ(inbox, "Inbox");
  return store;
}

std::string Message(int n) {
  return "From: a@example.org\r\nSubject: message " + std::to_string(n) + "\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

TEST(ImapStoreAdapter, FoldersUidsFlagsCopyAndExpunge) {
  auto store = OpenOther();
  ASSERT_EQ(store->CreateFolder("Work/Reports"), 1);
  EXPECT_EQ(store->FolderExists("Work"), 1);
  EXPECT_EQ(store->FolderExists("Work/Reports"), 1);
  EXPECT_EQ(store->FolderExists("Nothing"), 0);
  uint32_t uids[3] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(store->Import("Work", Message(i), i == 0 ? kImapSeen : 0, 0, &uids[i]), 1);
  EXPECT_LT(uids[0], uids[1]);
  EXPECT_LT(uids[1], uids[2]);

  ImapFolderStatus status;
  ImapMessageList list;
  ASSERT_EQ(store->Select("Work", &status, &list), 1);
  EXPECT_EQ(status.messages, 3u);
  EXPECT_EQ(status.unseen, 2u);
  EXPECT_EQ(status.firstUnseen, 2u);
  EXPECT_GT(status.uidNext, uids[2]);
  ASSERT_EQ(list.size(), 4u);
  for (size_t n = 1; n < list.size(); ++n) {
    EXPECT_EQ(list[n].uid, uids[n - 1]);
    EXPECT_GT(list[n].size, 0u);
  }
  EXPECT_EQ(list[1].flags & kImapSeen, kImapSeen);

  // Flags round trip through another store object; UIDVALIDITY stays.
  ASSERT_EQ(store->SetFlags(list[2], kImapFlagged | kImapAnswered), 1);
  ASSERT_EQ(store->SetFlags(list[1], 0), 1);  // clearing every flag is remembered
  {
    auto again = OpenOther();
    ImapFolderStatus st;
    ImapMessageList l;
    ASSERT_EQ(again->Select("Work", &st, &l), 1);
    EXPECT_EQ(st.uidValidity, status.uidValidity);
    EXPECT_EQ(l[2].flags & kImapStorableFlags, kImapFlagged | kImapAnswered);
    EXPECT_EQ(l[1].flags & kImapStorableFlags, 0);
    // Another session expunges message 3: this one sees it gone.
    ASSERT_EQ(again->Expunge(l[3]), 1);
  }
  EXPECT_EQ(store->Changed(), 1);
  ASSERT_EQ(store->Refresh(&status, &list), 1);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[3].gone);
  EXPECT_EQ(status.messages, 2u);

  // Copy into a subfolder, then expunge a copy.
  ASSERT_EQ(store->Copy(list[1], "Work/Reports"), 1);
  ImapFolderStatus target;
  ASSERT_EQ(store->Status("Work/Reports", &target), 1);
  EXPECT_EQ(target.messages, 1u);
  ASSERT_EQ(store->DeleteCopy(list[1], "Work/Reports"), 1);
  ASSERT_EQ(store->Status("Work/Reports", &target), 1);
  EXPECT_EQ(target.messages, 0u);
  std::string bytes;
  ASSERT_EQ(store->ReadMessage(list[1], &bytes), 1);
  EXPECT_EQ(bytes, Message(0));

  // Folders: a folder with children is not deleted; rename in place.
  EXPECT_EQ(store->DeleteFolder("Work"), 0);
  ASSERT_EQ(store->RenameFolder("Work/Reports", "Old"), 1);
  EXPECT_EQ(store->FolderExists("Work/Old"), 1);
  ASSERT_EQ(store->DeleteFolder("Work/Old"), 1);
  EXPECT_EQ(store->DeleteFolder("Inbox"), 0);  // a system folder stays
  store->CloseFolder();
  ASSERT_EQ(store->MoveContents("Work", "Inbox"), 1);
  ASSERT_EQ(store->Status("Work", &target), 1);
  EXPECT_EQ(target.messages, 0u);
  EXPECT_EQ(store->DeleteFolder("Work"), 1);
}

TEST(ImapStoreAdapter, EmptyFolderStatus) {
  auto store = OpenOther();
  ASSERT_EQ(store->CreateFolder("Empty"), 1);
  ImapFolderStatus status;
  ASSERT_EQ(store->Status("Empty", &status), 1);
  EXPECT_EQ(status.messages, 0u);
  EXPECT_EQ(status.firstUnseen, 0u);
  EXPECT_GE(status.uidNext, 1u);
  EXPECT_EQ(store->DeleteFolder("Empty"), 1);
}

}  // namespace

namespace {
TEST(ImapStoreAdapter, AFolderMadeBesideAnotherStoreObjectStays) {
  auto first = OpenOther();
  ASSERT_EQ(first->CreateFolder("Beside1"), 1);
  auto second = OpenOther();
  ASSERT_EQ(second->CreateFolder("Beside2"), 1);
  first.reset();  // the first store object closes its tables
  auto third = OpenOther();
  EXPECT_EQ(third->FolderExists("Beside1"), 1);
  EXPECT_EQ(third->FolderExists("Beside2"), 1);
  EXPECT_EQ(second->FolderExists("Beside2"), 1);
}
}  // namespace

namespace {
TEST(ImapStoreAdapter, AFolderMadeAfterAnotherObjectImportedStays) {
  {
    auto first = OpenOther();
    ASSERT_EQ(first->CreateFolder("Imported"), 1);
    uint32_t uid = 0;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(first->Import("Imported", Message(i), 0, 0, &uid), 1);
    ImapFolderStatus st;
    ImapMessageList list;
    ASSERT_EQ(first->Select("Imported", &st, &list), 1);
    std::string bytes;
    ASSERT_EQ(first->ReadMessage(list[1], &bytes), 1);
    ASSERT_EQ(first->SetFlags(list[1], kImapSeen), 1);
    first->CloseFolder();
  }
  auto second = OpenOther();
  ASSERT_EQ(second->CreateFolder("AfterImport"), 1);
  EXPECT_EQ(second->FolderExists("AfterImport"), 1);
  uint32_t uid = 0;
  EXPECT_EQ(second->Import("AfterImport", Message(9), 0, 0, &uid), 1);
}
}  // namespace

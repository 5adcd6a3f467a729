// imap/imap_store_test.cpp - the message parser's addresses and header
// fields, and the store adapter over a real store made by the store library.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "imap/imap_message.h"
#include "imap/imap_store.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_folder_index.h"
#include "imap/imap_folder_names.h"
#include "imap/imap_handlers.h"
#include "imap/imap_open_messages.h"
#include "imap/imap_session.h"
#include "imap/imap_test_env.h"
#include "imap/imap_view.h"
#include "store/message.h"
#include "store/message_store.h"
#include "tables/d4all.h"

namespace {

std::string Show(const std::vector<M5Address>& list) {
  std::string out;
  for (const M5Address& a : list) {
    if (!out.empty()) out += " | ";
    if (a.type == kM5GroupStart) out += "group " + a.name + ":";
    else if (a.type == kM5GroupEnd) out += ";";
    else out += "[" + a.name + "] <" + a.address + ">" + (a.route.empty() ? "" : " via " + a.route);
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
      {"<@route.org,@next.org:user@host.org>", "[] <user@host.org> via @route.org,@next.org"},
      {"john@example.org (John Smith)", "[John Smith] <john@example.org>"},
      {"a@x.org (one), b@y.org ((nested) two)", "[one] <a@x.org> | [(nested) two] <b@y.org>"},
      {"\"Doe, Jane\" (work) <jane@x.org>", "[Doe, Jane] <jane@x.org>"},
      {"a@x.org (comma, inside)", "[comma, inside] <a@x.org>"},
      // Comments and folds inside the address are no part of it, nor its name.
      {"<user-from (comment)@ (comment) domain.org>", "[] <user-from@domain.org>"},
      {"user @ host . org (Name)", "[Name] <user@host.org>"},
      {"Ann <ann\r\n @x.org>", "[Ann] <ann@x.org>"},
      {"<\"a b\"@x.org> (Q)", "[Q] <\"a b\"@x.org>"},
      // Angle brackets inside a quoted string are text of the name or the
      // local part, never the address's.
      {"\"x <y> z\" <ba@example.org>", "[x <y> z] <ba@example.org>"},
      {"\"a<b>\"@example.org", "[] <\"a<b>\"@example.org>"},
      {"\"<y>\" <ba@example.org>, \"q>\" <c@d.org>", "[<y>] <ba@example.org> | [q>] <c@d.org>"},
      {"Ann <\"a>b\"@x.org>, c@d.org", "[Ann] <\"a>b\"@x.org> | [] <c@d.org>"},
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
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(store->Import("Work", Message(i), i == 0 ? kImapSeen : 0, {}, 0, &uids[i]), 1);
  EXPECT_LT(uids[0], uids[1]);
  EXPECT_LT(uids[1], uids[2]);

  ASSERT_EQ(store->Select("Work"), 1);
  auto snapshot = store->SelectedSnapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->entries.size(), 3u);
  EXPECT_GT(snapshot->uidNext, uids[2]);
  for (size_t n = 0; n < 3; ++n) EXPECT_EQ(snapshot->entries[n].uid, uids[n]);
  EXPECT_EQ(snapshot->entries[0].flags, kImapSeen);
  EXPECT_EQ(snapshot->entries[1].flags, 0);
  // Nothing changed: the same snapshot, shared.
  EXPECT_EQ(store->SelectedSnapshot(), snapshot);

  // Flags round trip through another store object; UIDVALIDITY stays.
  ASSERT_EQ(store->SetFlags(uids[1], kImapFlagged | kImapAnswered), 1);
  ASSERT_EQ(store->SetFlags(uids[0], 0), 1);  // clearing every flag is remembered
  {
    auto again = OpenOther();
    ASSERT_EQ(again->Select("Work"), 1);
    auto seen = again->SelectedSnapshot();
    ASSERT_TRUE(seen);
    EXPECT_NE(seen, snapshot);
    EXPECT_EQ(seen->uidValidity, snapshot->uidValidity);
    EXPECT_EQ(seen->entries[1].flags, kImapFlagged | kImapAnswered);
    EXPECT_EQ(seen->entries[0].flags, 0);
    // Another session expunges message 3: this one's next snapshot lacks it.
    ASSERT_EQ(again->Expunge(uids[2]), 1);
  }
  snapshot = store->SelectedSnapshot();
  ASSERT_EQ(snapshot->entries.size(), 2u);
  EXPECT_EQ(store->SetFlags(uids[2], kImapSeen), -1);  // gone, told apart from a failure
  ImapMessageEntry goneEntry;
  goneEntry.uid = uids[2];
  std::string bytes;
  EXPECT_EQ(store->ReadMessage(goneEntry, &bytes), -1);

  // Copy into a subfolder, then remove the copy.
  uint32_t copy = 0;
  ASSERT_EQ(store->Copy(uids[0], "Work/Reports", &copy), 1);
  ASSERT_EQ(store->Snapshot("Work/Reports")->entries.size(), 1u);
  ASSERT_EQ(store->DeleteCopy(copy, "Work/Reports"), 1);
  EXPECT_TRUE(store->Snapshot("Work/Reports")->entries.empty());
  EXPECT_EQ(store->Copy(uids[2], "Work/Reports", &copy), -1);
  ImapMessageEntry first;
  first.uid = snapshot->entries[0].uid;
  first.messageId = snapshot->entries[0].messageId;
  ASSERT_EQ(store->ReadMessage(first, &bytes), 1);
  EXPECT_EQ(bytes, Message(0));
  EXPECT_EQ(store->MessageSize(first), bytes.size());

  // Folders: a folder with children is not deleted; rename in place and
  // to another level, its subfolders with it.
  EXPECT_EQ(store->DeleteFolder("Work"), 0);
  EXPECT_EQ(store->HasChildren("Work"), 1);
  ASSERT_EQ(store->RenameFolder("Work/Reports", "Work/Old"), 1);
  EXPECT_EQ(store->FolderExists("Work/Old"), 1);
  ASSERT_EQ(store->CreateFolder("Work/Old/Deeper"), 1);
  ASSERT_EQ(store->RenameFolder("Work/Old", "Archive"), 1);
  EXPECT_EQ(store->FolderExists("Archive/Deeper"), 1);
  EXPECT_EQ(store->FolderExists("Work/Old"), 0);
  EXPECT_EQ(store->RenameFolder("Archive", "Archive/Deeper/Below"), 0);  // never below itself
  ASSERT_EQ(store->DeleteFolder("Archive/Deeper"), 1);
  ASSERT_EQ(store->DeleteFolder("Archive"), 1);
  EXPECT_EQ(store->DeleteFolder("Inbox"), 0);  // a system folder stays
  store->CloseFolder();
  ASSERT_EQ(store->MoveContents("Work", "Inbox"), 1);
  EXPECT_TRUE(store->Snapshot("Work")->entries.empty());
  EXPECT_EQ(store->DeleteFolder("Work"), 1);
}

// A folder deleted with its messages leaves none of them behind.
TEST(ImapStoreAdapter, DeletedFolderTakesItsMessages) {
  auto store = OpenOther();
  ASSERT_EQ(store->CreateFolder("Doomed"), 1);
  uint32_t uid = 0;
  ASSERT_EQ(store->Import("Doomed", Message(1), 0, {"$Work"}, 0, &uid), 1);
  auto snapshot = store->Snapshot("Doomed");
  ASSERT_EQ(snapshot->entries.size(), 1u);
  const double messageId = snapshot->entries[0].messageId;
  ASSERT_EQ(store->DeleteFolder("Doomed"), 1);
  std::unique_ptr<CMessage> message(store->Store()->FindMessage(messageId));
  EXPECT_EQ(message, nullptr);  // its only envelope gone, the message went too
  ASSERT_EQ(store->CreateFolder("Doomed"), 1);
  EXPECT_TRUE(store->Snapshot("Doomed")->keywordNames.empty());  // nor its keywords
  ASSERT_EQ(store->DeleteFolder("Doomed"), 1);
}

// A folder whose stored name is not UTF-8 (an old code page's byte, a
// damaged byte) is reached by the name the listing shows: SELECT, STATUS,
// COPY into it, RENAME and DELETE of it.
TEST(ImapStoreAdapter, AFolderNamedInAnOldCodePageIsReachedByTheNameListed) {
  auto store = OpenOther();
  std::vector<uint32_t> inInbox;
  for (const char* stored : {"Entw\xfcrfe", "Caf\xe9/Men\xfc"}) {
    SCOPED_TRACE(stored);
    ASSERT_EQ(store->CreateFolder(stored), 1);
    uint32_t uid = 0;
    ASSERT_EQ(store->Import(stored, Message(7), 0, {}, 0, &uid), 1);
    const std::vector<std::string> paths = store->FolderPaths();
    ASSERT_NE(std::find(paths.begin(), paths.end(), stored), paths.end());
    std::string shown;
    ASSERT_TRUE(DecodeFolderName(EncodeFolderName(stored), &shown));
    EXPECT_NE(shown, stored);
    EXPECT_EQ(store->FolderExists(shown), 1);
    ASSERT_EQ(store->Select(shown), 1);
    auto snapshot = store->SelectedSnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->entries.size(), 1u);
    ImapMessageEntry entry;
    entry.uid = snapshot->entries[0].uid;
    entry.messageId = snapshot->entries[0].messageId;
    std::string bytes;
    ASSERT_EQ(store->ReadMessage(entry, &bytes), 1);
    EXPECT_EQ(bytes, Message(7));
    uint32_t copy = 0;
    ASSERT_EQ(store->Copy(uid, "Inbox", &copy), 1);
    inInbox.push_back(copy);
    store->CloseFolder();
    ASSERT_EQ(store->Import("Inbox", Message(8), 0, {}, 0, &uid), 1);
    inInbox.push_back(uid);
    ASSERT_EQ(store->Select("Inbox"), 1);
    ASSERT_EQ(store->Copy(uid, shown, &copy), 1);
    store->CloseFolder();
    EXPECT_EQ(store->Snapshot(shown)->entries.size(), 2u);
    // Renamed: it has the UTF-8 name now, and its messages with it.
    ASSERT_EQ(store->RenameFolder(shown, shown + " old"), 1);
    EXPECT_EQ(store->FolderExists(shown), 0);
    EXPECT_EQ(store->Snapshot(shown + " old")->entries.size(), 2u);
    ASSERT_EQ(store->DeleteFolder(shown + " old"), 1);
  }
  ASSERT_EQ(store->DeleteFolder("Caf\xc3\xa9"), 1);
  ASSERT_EQ(store->Select("Inbox"), 1);
  for (uint32_t uid : inInbox) ASSERT_EQ(store->Expunge(uid), 1);
  store->CloseFolder();
}

// What a client appends is stored as mail from SMTP is: CR LF text comes
// back byte for byte; a bare CR or LF is a line end, the last line gets its
// line end and the header its empty line; the size is what is read back.
TEST(ImapStoreAdapter, AppendedTextIsStoredWithCrLfLinesAndItsSizeIsWhatComesBack) {
  auto store = OpenOther();
  ASSERT_EQ(store->CreateFolder("Exact"), 1);
  ASSERT_EQ(store->Select("Exact"), 1);
  const struct {
    std::string sent;
    std::string stored;
  } cases[] = {
      {"Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n"},
      {"Subject: x\r\n\r\n\r\n\r\nblank lines kept\r\n\r\n", "Subject: x\r\n\r\n\r\n\r\nblank lines kept\r\n\r\n"},
      {"\r\nan empty header\r\n", "\r\nan empty header\r\n"},
      {std::string("Subject: nul\r\n\r\na\0b\r\n", 21), std::string("Subject: nul\r\n\r\na\0b\r\n", 21)},
      {"Subject: \xe9t\xe9\r\n\r\n\xff\r\n", "Subject: \xe9t\xe9\r\n\r\n\xff\r\n"},
      {"Subject: no line end\r\n\r\nbody without CR LF", "Subject: no line end\r\n\r\nbody without CR LF\r\n"},
      {"Subject: header only\r\nFrom: a@b\r\n", "Subject: header only\r\nFrom: a@b\r\n\r\n"},
      {"Subject: header only, no line end", "Subject: header only, no line end\r\n\r\n"},
      {"no header at all\r\njust text\r\n", "\r\nno header at all\r\njust text\r\n"},
      {"Subject: bare\nLF and lone\rCR\r\n\r\nbody\n", "Subject: bare\r\n\r\nLF and lone\r\nCR\r\n\r\nbody\r\n"},
      {"Subject: bare\nX-LF: and lone\rX-CR: a\r\n\r\nbody\n",
       "Subject: bare\r\nX-LF: and lone\r\nX-CR: a\r\n\r\nbody\r\n"},
      {"Subject: lf header end\n\nbody\r\n", "Subject: lf header end\r\n\r\nbody\r\n"},
      {"Subject: cr header end\r\rbody\r", "Subject: cr header end\r\n\r\nbody\r\n"},
      {"", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    uint32_t uid = 0;
    ASSERT_EQ(store->Import("Exact", c.sent, 0, {}, 0, &uid), 1);
    auto snapshot = store->SelectedSnapshot();
    ASSERT_FALSE(snapshot->entries.empty());
    ImapMessageEntry e;
    e.uid = snapshot->entries.back().uid;
    e.messageId = snapshot->entries.back().messageId;
    ASSERT_EQ(e.uid, uid);
    std::string back;
    ASSERT_EQ(store->ReadMessage(e, &back), 1);
    EXPECT_EQ(back, c.stored);
    EXPECT_EQ(store->MessageSize(e), c.stored.size());
  }
  store->CloseFolder();
  ASSERT_EQ(store->DeleteFolder("Exact"), 1);
}

std::vector<std::string> g_readLog;
void CaptureReadLog(ImapEngineLog*, const char* line) { g_readLog.push_back(line); }

// A message whose body file is gone while its envelope stays is not served
// as its header alone: 0, and the read error names the box, folder and
// message; one that left the folder is -1, not logged.
TEST(ImapStoreAdapter, AMessageWhoseFileIsGoneIsAnErrorNotItsHeader) {
  auto store = OpenOther();
  ImapEngineLog log;
  ImapLogOpen(log);
  ImapLogSetHook(log, CaptureReadLog);
  g_readLog.clear();
  store->SetLog(&log);
  ASSERT_EQ(store->CreateFolder("Broken"), 1);
  uint32_t uid = 0;
  ASSERT_EQ(store->Import("Broken", Message(1), 0, {}, 0, &uid), 1);
  ASSERT_EQ(store->Select("Broken"), 1);
  auto snapshot = store->SelectedSnapshot();
  ASSERT_EQ(snapshot->entries.size(), 1u);
  ImapMessageEntry e;
  e.uid = snapshot->entries[0].uid;
  e.messageId = snapshot->entries[0].messageId;
  CMessage files(ImapTestStoreFolder());
  files.Initialize(e.messageId);
  ASSERT_EQ(std::remove(files.GetPath().c_str()), 0);
  std::string bytes = "left over";
  EXPECT_EQ(store->ReadMessage(e, &bytes), 0);
  EXPECT_TRUE(bytes.empty());
  ASSERT_EQ(g_readLog.size(), 1u);
  for (const std::string& part : {std::string("other@example.test"), std::string("\"Broken\""),
                                  files.GetMessageIDAsStr(), std::string("cannot be read")}) {
    EXPECT_NE(g_readLog[0].find(part), std::string::npos) << part << " in " << g_readLog[0];
  }
  // The header alone is still there for SEARCH of header keys.
  EXPECT_EQ(store->ReadHeader(e, &bytes), 1);
  ASSERT_EQ(store->Expunge(e.uid), 1);
  g_readLog.clear();
  EXPECT_EQ(store->ReadMessage(e, &bytes), -1);
  EXPECT_TRUE(g_readLog.empty());
  store->SetLog(nullptr);
  ImapLogClose(log);
  store->CloseFolder();
  ASSERT_EQ(store->DeleteFolder("Broken"), 1);
}

TEST(ImapStoreAdapter, KeywordsAreKeptPerMessage) {
  auto store = OpenOther();
  ASSERT_EQ(store->CreateFolder("Labels"), 1);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(store->Import("Labels", Message(1), kImapSeen, {"$Label1", "Work"}, 0, &a), 1);
  ASSERT_EQ(store->Import("Labels", Message(2), 0, {"work"}, 0, &b), 1);
  ASSERT_EQ(store->Select("Labels"), 1);
  auto snapshot = store->SelectedSnapshot();
  ASSERT_EQ(snapshot->keywordNames, (std::vector<std::string>{"$Label1", "Work"}));
  EXPECT_EQ(snapshot->entries[0].keywords, 3u);
  EXPECT_EQ(snapshot->entries[1].keywords, 2u);
  std::vector<int> bits;
  std::vector<std::string> names;
  ASSERT_EQ(store->DefineKeywords("", {"Later", "$label1"}, &bits, &names), 1);
  EXPECT_EQ(bits, (std::vector<int>{2, 0}));
  ASSERT_EQ(store->SetKeywords("", {{a, 0}, {b, 4}}), 1);
  auto again = OpenOther();
  auto seen = again->Snapshot("Labels");
  EXPECT_EQ(seen->keywordNames.size(), 3u);
  EXPECT_EQ(seen->entries[0].keywords, 0u);
  EXPECT_EQ(seen->entries[1].keywords, 4u);
  // A copy keeps nothing of the source's keywords by itself; COPY sets them.
  store->CloseFolder();
  ASSERT_EQ(store->DeleteFolder("Labels"), 1);
}

TEST(ImapStoreAdapter, EmptyFolderStatus) {
  auto store = OpenOther();
  ASSERT_EQ(store->CreateFolder("Empty"), 1);
  auto snapshot = store->Snapshot("Empty");
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->entries.empty());
  EXPECT_GE(snapshot->uidNext, 1u);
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
    for (int i = 0; i < 4; ++i) ASSERT_EQ(first->Import("Imported", Message(i), 0, {}, 0, &uid), 1);
    ASSERT_EQ(first->Select("Imported"), 1);
    auto snapshot = first->SelectedSnapshot();
    ImapMessageEntry e;
    e.uid = snapshot->entries[0].uid;
    e.messageId = snapshot->entries[0].messageId;
    std::string bytes;
    ASSERT_EQ(first->ReadMessage(e, &bytes), 1);
    ASSERT_EQ(first->SetFlags(e.uid, kImapSeen), 1);
    first->CloseFolder();
  }
  auto second = OpenOther();
  ASSERT_EQ(second->CreateFolder("AfterImport"), 1);
  EXPECT_EQ(second->FolderExists("AfterImport"), 1);
  uint32_t uid = 0;
  EXPECT_EQ(second->Import("AfterImport", Message(9), 0, {}, 0, &uid), 1);
}
// Through the store adapter: another store expunges a message while this
// process's FETCH holds it; the FETCH still reads it whole, and once no
// FETCH runs the message reads as gone.
TEST(ImapStoreAdapter, AMessageExpungedElsewhereDuringAFetchIsReadWhole) {
  auto reader = OpenOther();
  auto other = OpenOther();
  ASSERT_EQ(reader->CreateFolder("Held"), 1);
  const std::string text = "Subject: held\r\n\r\n" + std::string(3000, 'b') + "\r\n";
  uint32_t uid = 0;
  ASSERT_EQ(reader->Import("Held", text, 0, {}, 0, &uid), 1);
  ASSERT_EQ(reader->Select("Held"), 1);
  ASSERT_EQ(other->Select("Held"), 1);
  auto snapshot = reader->SelectedSnapshot();
  ASSERT_EQ(snapshot->entries.size(), 1u);
  ImapMessageEntry e;
  e.uid = snapshot->entries[0].uid;
  e.messageId = snapshot->entries[0].messageId;
  {
    // Two FETCHes of the process run: what one reads is kept for both.
    ImapOpenMessages::Use fetch(ImapOpenMessages::Process()), another(ImapOpenMessages::Process());
    std::shared_ptr<const std::string> bytes;
    ASSERT_EQ(reader->ReadMessage(e, &bytes), 1);
    ASSERT_EQ(other->Expunge(uid), 1);
    ASSERT_EQ(reader->ReadMessage(e, &bytes), 1);
    EXPECT_EQ(*bytes, text);
  }
  std::string bytes;
  EXPECT_EQ(reader->ReadMessage(e, &bytes), -1);
  EXPECT_TRUE(bytes.empty());
  // A FETCH alone keeps nothing: what it read is whole, and the message
  // expunged since is gone for a read after.
  ASSERT_EQ(reader->Import("Held", text, 0, {}, 0, &uid), 1);
  ASSERT_EQ(reader->Select("Held"), 1);
  snapshot = reader->SelectedSnapshot();
  ASSERT_EQ(snapshot->entries.size(), 1u);
  e.uid = snapshot->entries[0].uid;
  e.messageId = snapshot->entries[0].messageId;
  {
    ImapOpenMessages::Use fetch(ImapOpenMessages::Process());
    std::shared_ptr<const std::string> read;
    ASSERT_EQ(reader->ReadMessage(e, &read), 1);
    ASSERT_EQ(other->Select("Held"), 1);
    ASSERT_EQ(other->Expunge(uid), 1);
    EXPECT_EQ(*read, text);
    std::shared_ptr<const std::string> again;
    EXPECT_EQ(reader->ReadMessage(e, &again), -1);
    EXPECT_FALSE(again);
  }
  reader->CloseFolder();
  other->CloseFolder();
  ASSERT_EQ(reader->DeleteFolder("Held"), 1);
}

}  // namespace

// A listing that passed over a message still there (a writer changing its
// row at that moment) expunges nothing: the session's numbers stay as the
// client knows them, and the folder is read again.
TEST(ImapStoreAdapter, AListingThatPassedOverAMessageExpungesNothing) {
  ImapSession s;
  s.store = OpenOther();
  ASSERT_EQ(s.store->CreateFolder("Listing"), 1);
  uint32_t uids[3] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.store->Import("Listing", Message(i), 0, {}, 0, &uids[i]), 1);
  ASSERT_EQ(s.store->Select("Listing"), 1);
  s.folderOpen = true;
  ASSERT_TRUE(LoadView(s));
  ASSERT_EQ(s.messages.size(), 4u);
  // Another session, on a thread of its own, changes a flag.
  std::thread([&] {
    auto other = OpenOther();
    ASSERT_EQ(other->Select("Listing"), 1);
    ASSERT_EQ(other->SetFlags(uids[0], kImapSeen), 1);
  }).join();
  // The listing at the new stamp lacks the second message.
  const auto flawed = ImapFolderSnapshotAt(s.store->SelectedKey(), s.store->SelectedStamp(), [&] {
    auto made = std::make_shared<ImapFolderSnapshot>();
    made->entries.push_back({uids[0], kImapSeen, 0, 0, 0});
    made->entries.push_back({uids[2], 0, 0, 0, 0});
    made->uidNext = uids[2] + 1;
    return made;
  });
  ASSERT_TRUE(flawed);
  RefreshView(s, true);
  ASSERT_EQ(s.messages.size(), 4u);
  for (size_t n = 1; n < 4; ++n) EXPECT_FALSE(s.messages[n].gone) << n;
  EXPECT_TRUE(s.messages[1].changed);
  // Read again: the folder as it is, every message there.
  const auto fresh = s.store->SelectedSnapshot();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, flawed);
  EXPECT_EQ(fresh->entries.size(), 3u);
  RefreshView(s, true);
  for (size_t n = 1; n < 4; ++n) EXPECT_FALSE(s.messages[n].gone) << n;
  EXPECT_EQ(s.viewStamp, s.store->SelectedStamp());
}

namespace {

// The test store's envelope table opened on its own, by default without
// its index: a row written through it changes the row alone, as another
// writer's does in the moment before its index follows.
class EnvelopeRowsBeside {
 public:
  explicit EnvelopeRowsBeside(bool withIndex = false) {
    code4init(&m_code, nullptr, kCode4LibraryVersion, 0, 1);
    m_code.autoOpen = withIndex ? 1 : 0;
    m_data = d4open(&m_code, (ImapTestStoreFolder() + "MsgsEnv4").c_str());
  }
  ~EnvelopeRowsBeside() { code4initUndo(&m_code); }
  EnvelopeRowsBeside(const EnvelopeRowsBeside&) = delete;
  EnvelopeRowsBeside& operator=(const EnvelopeRowsBeside&) = delete;

  // Goes to the row of the folder's UID; false when there is none.
  bool GoTo(double folderId, uint32_t uid) {
    if (m_data == nullptr) return false;
    for (int rc = d4top(m_data); rc == 0 && !d4eof(m_data); rc = d4skip(m_data, 1)) {
      if (f4double(d4field(m_data, "PARENTID")) == folderId &&
          static_cast<uint32_t>(f4long(d4field(m_data, "FLDRUID"))) == uid && d4deleted(m_data) == 0)
        return true;
    }
    return false;
  }
  bool Delete() { return d4delete(m_data) == 0 && d4flush(m_data) == 0; }
  long Record() const { return d4recNo(m_data); }
  // Through an opening with the index: the row deleted before, its keys
  // taken out now (the other writer's index write).
  bool FinishDelete(long record) {
    return m_data != nullptr && d4go(m_data, record) == 0 && d4recall(m_data) == 0 && d4flush(m_data) == 0 &&
           Delete();
  }
  bool Lock() { return d4lock(m_data, d4recNo(m_data)) == 0; }

 private:
  CODE4 m_code;
  DATA4* m_data = nullptr;
};

// A session with the folder selected and its messages marked \Deleted, in
// the store and in the session's view.
void SelectDeleted(ImapSession& s, const std::string& folder, std::vector<uint32_t>* uids, int count) {
  s.store = OpenOther();
  ASSERT_EQ(s.store->CreateFolder(folder), 1);
  for (int i = 0; i < count; ++i) {
    uint32_t uid = 0;
    ASSERT_EQ(s.store->Import(folder, Message(i), kImapDeleted, {}, 0, &uid), 1);
    uids->push_back(uid);
  }
  ASSERT_EQ(s.store->Select(folder), 1);
  s.folderOpen = true;
  s.selectedPath = folder;
  ASSERT_TRUE(LoadView(s));
  ASSERT_EQ(s.messages.size(), static_cast<size_t>(count) + 1);
  for (int n = 1; n <= count; ++n) ASSERT_NE(s.messages[n].flags & kImapDeleted, 0);
}

}  // namespace

// Two sessions expunging one message at once: the one whose removal finds
// the row already deleted (its key not yet out of the index) tells its
// client the message is expunged and answers OK, as the other does.
TEST(ImapStoreAdapter, ExpungeOfAMessageAnotherSessionIsRemovingTellsItsEnd) {
  ImapSession s;
  std::vector<uint32_t> uids;
  SelectDeleted(s, "Racing", &uids, 2);
  if (HasFatalFailure()) return;
  long record = 0;
  {
    EnvelopeRowsBeside other;
    ASSERT_TRUE(other.GoTo(s.store->SelectedKey().folderId, uids[0]));
    record = other.Record();
    ASSERT_TRUE(other.Delete());
  }
  EXPECT_FALSE(s.store->Holds(uids[0]));
  HandleExpunge(s);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.pendingOutput, "* 2 EXPUNGE\r\n* 1 EXPUNGE\r\n");
  EXPECT_EQ(s.messages.size(), 1u);
  EnvelopeRowsBeside writer(true);
  ASSERT_TRUE(writer.FinishDelete(record));
  s.store->CloseFolder();
  ASSERT_EQ(s.store->DeleteFolder("Racing"), 1);
}

// A \Deleted message that cannot be removed (another process holds its row)
// makes EXPUNGE answer NO: the others go, it stays with its number.
TEST(ImapStoreAdapter, ExpungeThatLeavesADeletedMessageSaysSo) {
  ImapSession s;
  std::vector<uint32_t> uids;
  SelectDeleted(s, "Pinned", &uids, 2);
  if (HasFatalFailure()) return;
  {
    EnvelopeRowsBeside other;
    ASSERT_TRUE(other.GoTo(s.store->SelectedKey().folderId, uids[0]));
    ASSERT_TRUE(other.Lock());
    HandleExpunge(s);
  }
  EXPECT_EQ(s.error, "Some of the deleted messages could not be removed");
  EXPECT_TRUE(s.keepSession);
  EXPECT_EQ(s.pendingOutput, "* 2 EXPUNGE\r\n");
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[1].uid, uids[0]);
  EXPECT_TRUE(s.store->Holds(uids[0]));
  s.store->CloseFolder();
  ASSERT_EQ(s.store->DeleteFolder("Pinned"), 1);
}

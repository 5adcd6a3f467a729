// upgrade/import3_test.cpp - an older installation imported into a new
// store, checked through the store library and the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/ole_date.h"
#include "platform/profile.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/ml_members.h"
#include "store/store_hold.h"
#include "upgrade/renwick_strings.h"
#include "upgrade/testdata/upgrade_fixtures.h"
#include "upgrade/upgrade_test_util.h"

namespace fs = std::filesystem;
using namespace fixture3;

namespace {

// Imports an older installation, prepared by the base fixture, into another folder and then reads
// the result back through the store classes, the settings, the copied files and the report. The
// fixture fixes the target folder and offers helpers that look up boxes, list an inbox or boil a
// whole store down to sorted text lines, so that two stores can be compared as vectors. A test may
// first change the old settings or files, then calls the import and opens the new store. Later
// tests pass a callback that the run calls at named points, to stop or cancel it there, and then
// check what was left behind and what the next run makes of it. The report and the cancel flag are
// fixture members shared by the runs within a test.
struct MailSeen {
  // Key for FindMessage. Two envelopes of one message carry the same value, which is how a shared
  // message is recognised.
  double messageId;
  int wasRead;
  // An OLE date, counted in days, so a comparison needs a tolerance in fractions of a day.
  double date;
};

class ImportTest : public OldInstallationTest {
 protected:
  void SetUp() override {
    OldInstallationTest::SetUp();
    m_new = Folder("new");
  }
  // Gives null for a missing box and also for a box of another kind, so asserting the result
  // checks the kind as well as the presence. The caller wraps the pointer in a StoreHold.
  template <typename T>
  T* Box(CMessageStore* store, const std::string& name, const std::string& domain = kPrimaryDomain) {
    return dynamic_cast<T*>(store->FindBox(name, domain));
  }
  // Copies the envelope values out in the store's own order. A missing box, a missing Inbox and an
  // empty Inbox all give an empty vector, so callers assert the size before they index.
  std::vector<MailSeen> Inbox(CMessageStore* store, const std::string& name, const std::string& domain) {
    std::vector<MailSeen> seen;
    StoreHold<CMessageBox> box(store, store->FindBox(name, domain));
    if (!box) return seen;
    StoreHold<CMessageFolder> inbox(store, box->FindFolder(std::string("Inbox")));
    if (!inbox) return seen;
    StoreHold<CMessageEnvelope> e(store, inbox->GetFirstEnvelope());
    // GetNextEnvelope refills the same envelope object and returns 0 at the end, so the values
    // have to be copied before the step. An empty folder gives no first envelope and the body is
    // not entered.
    for (bool more = static_cast<bool>(e); more; more = inbox->GetNextEnvelope(e.get()) != 0) {
      seen.push_back({e->GetMessageID(), e->GetWasReadStatus(), e->GetCreateDate()});
    }
    return seen;
  }
  // A missing box gives -1 and not 0, because 0 is what an alias with a lost destination reports
  // and the two must not compare equal.
  double IdOf(CMessageStore* store, const std::string& name, const std::string& domain = kPrimaryDomain) {
    StoreHold<CMessageBox> box(store, store->FindBox(name, domain));
    return box ? box->GetID() : -1;
  }
  // Every envelope of the store as "box folder UID subject read", sorted,
  // each folder's UIDs checked to be its own.
  std::vector<std::string> Summary(const std::string& folder) {
    std::vector<std::string> lines;
    OpenedStore store = Open(folder);
    // A store that does not open and one whose version is not 2 give the same single line. The
    // cancel test relies on this text for a location that holds no store.
    if (!store || store->GetMessageStoreVersion() != 2) return {"no store"};
    StoreHold<CMessageDomain> domain(store.get(), store->GetFirstDomain());
    for (bool more = static_cast<bool>(domain); more; more = store->GetNextDomain(domain.get()) != 0) {
      StoreHold<CMessageBox> box(store.get(), domain->GetFirstBox());
      for (bool next = static_cast<bool>(box); next; next = domain->GetNextBox(box.get()) != 0) {
        // The box gets a line of its own before its mail, so a box without any envelope still
        // counts in a comparison.
        lines.push_back(box->GetInternetEmailAddress() + " " + std::to_string(box->GetType()));
        AddFolderLines(store.get(), box.get(), box->GetInternetEmailAddress(), lines);
      }
    }
    // Sorting takes the order in which domains, boxes and folders are walked out of the
    // comparison.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  void AddFolderLines(CMessageStore* store, CMessageFolder* folder, const std::string& path,
                      std::vector<std::string>& lines) {
    // Made anew in each call, so a UID must be unique within its folder but may occur again in
    // another one.
    std::set<unsigned long> uids;
    StoreHold<CMessageEnvelope> e(store, folder->GetFirstEnvelope());
    for (bool more = static_cast<bool>(e); more; more = folder->GetNextEnvelope(e.get()) != 0) {
      EXPECT_TRUE(uids.insert(e->GetFolderUID()).second) << path << " UID " << e->GetFolderUID() << " twice";
      // Held through its envelope and released at the end of the loop body, before GetNextEnvelope
      // moves that envelope on.
      StoreHold<CMessage> message(e.get(), e->GetMessageA());
      // An envelope whose message cannot be fetched still gives a line, so the loss shows up as a
      // difference between two summaries.
      lines.push_back(path + " " + std::to_string(e->GetFolderUID()) + " " +
                      (message ? message->GetFromInternetHeader("Subject:") : std::string("(missing)")) +
                      " " + std::to_string(e->GetWasReadStatus()));
    }
    StoreHold<CMessageFolder> child(store, folder->GetFirstFolder());
    // The child object is reused for the next sibling, so the recursion into it has to be finished
    // before the step.
    for (bool more = static_cast<bool>(child); more; more = folder->GetNextFolder(child.get()) != 0) {
      AddFolderLines(store, child.get(), path + "/" + child->GetName(), lines);
    }
  }
  // Gives -1 if the store does not open. The tests expect 0 for a location without a finished
  // store and 2 for a complete one.
  long StoreVersion(const std::string& folder) {
    OpenedStore store = Open(folder);
    return store ? long(store->GetMessageStoreVersion()) : -1;
  }
  // The result of the read is dropped, so an empty string can stand for a missing value as well as
  // an empty one.
  std::string ReadSetting(ProductKey key, const std::string& section, const std::string& value) {
    std::string text;
    RegReadText(key, section, value, text);
    return text;
  }

  // Used as a plain prefix for file names, so it has to end with a separator.
  std::string m_new;
};

// One import serves all the checks here. ASSERT is used where later lines dereference or index the
// result, EXPECT where the rest can go on without it.
TEST_F(ImportTest, CarriesSettingsDomainsBoxesMembersFilesAndMail) {
  ASSERT_EQ(Run(true, m_old, m_new), RunResult::kDone) << m_report.Text();
  EXPECT_TRUE(ReportHas(RenwickText(kStrImportSuccessful)));
  OpenedStore store = Open(m_new);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetMessageStoreVersion(), 2u);

  // Settings: the tree without HTTP and Keys, values of any size, the new
  // folder, no service; the older key told the service is gone.
  EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "General", "SpoolDir"), m_new);
  EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "Services\\Service1", "Banner"), std::string(1000, 'b'));
  // Starts at 7 so that the 0 expected after the first read must have been written by that read.
  uint32_t number = 7;
  EXPECT_TRUE(RegReadNumber(ProductKey::kCurrent, "General", "AsService", number));
  EXPECT_EQ(number, 0u);
  EXPECT_TRUE(RegReadNumber(ProductKey::kOlder, "General", "AsService", number));
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "HTTP", "Root"), "");
  EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "Keys", "Licence"), "");
  EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "Services\\Service1\\Keys", "Licence"), "") << "at any depth";
  EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "Services\\Service1\\Keys\\Sub", "Licence"), "");
  // The older key still holds the value, which shows that its absence under the current key comes
  // from the import and not from a fixture without it.
  EXPECT_EQ(ReadSetting(ProductKey::kOlder, "Services\\Service1\\Keys\\Sub", "Licence"), "deepest");
  EXPECT_TRUE(ReportHas(RenwickText(kStrServiceDisabled)));

  // Domains, their undeliverable settings and relay servers.
  StoreHold<CMessageDomain> primary(store.get(), store->FindDomain(std::string(kPrimaryDomain)));
  StoreHold<CMessageDomain> other(store.get(), store->FindDomain(std::string(kOtherDomain)));
  ASSERT_TRUE(primary && other);
  EXPECT_EQ(primary->GetUndeliverable(), 0u);
  // With this mode the undeliverable id names a box. The KeepSystem test covers mode 4, where the
  // same getter yields the id of a domain.
  EXPECT_EQ(other->GetUndeliverable(), 3u) << "old mode 4, to a box";
  EXPECT_EQ(other->GetUndeliverableBoxID(), IdOf(store.get(), "bob", kOtherDomain)) << "the old box id is mapped";
  StoreHold<CRelayMessageBox> relay(store.get(), Box<CRelayMessageBox>(store.get(), "smarthost"));
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->GetOutboundStatus(), 1);
  std::string host, user, password;
  int port = 0;
  ASSERT_TRUE(relay->GetSMTPServer(0, host, user, password, &port));
  EXPECT_EQ(host, "relay.example.test");
  EXPECT_EQ(port, 2525);

  // Boxes of every kind.
  StoreHold<CMessageBox> postmaster(store.get(), store->FindBox("postmaster", kPrimaryDomain));
  ASSERT_TRUE(postmaster);
  EXPECT_EQ(postmaster->GetType(), kBoxTypePostmaster);
  EXPECT_EQ(postmaster->GetPassword(), "pmpass");
  EXPECT_EQ(postmaster->GetName(), "The Postmaster");
  // The address list starts at byte 12 of the box data and is read up to its terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(postmaster->GetData()) + 12),
            "admin@example.test,root@example.test");

  StoreHold<CUserMessageBox> alice(store.get(), Box<CUserMessageBox>(store.get(), "alice"));
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->GetPassword(), "secret");
  EXPECT_EQ(alice->GetName(), "Alice Liddell");
  EXPECT_EQ(alice->GetArchiveStatus(), 1);
  EXPECT_EQ(alice->GetForwardStatus(), 1);
  EXPECT_EQ(alice->GetForwardAddresses(), "bob@other.test,carol@example.test") << "the display name stays whole";
  EXPECT_EQ(alice->GetDiskQuota(), 5000);
  EXPECT_EQ(alice->GetSignatureStatus(), 1);
  EXPECT_EQ(alice->GetSignatureTemplate(), "\r\nAlice\r\nBye");
  EXPECT_EQ(alice->GetAutoReplyStatus(), 1);
  EXPECT_EQ(alice->GetAutoReplyTemplate(), "Away\r\nI am away\r\nuntil Monday\r\n");

  StoreHold<CListMessageBox> list(store.get(), Box<CListMessageBox>(store.get(), "lister"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetModeratedType(), 1u);
  EXPECT_EQ(list->GetOwnerAddress(), "owner@example.test");
  EXPECT_EQ(list->GetErrorsToAddress(), "errors@example.test") << "eight bytes at 556 removed";
  EXPECT_EQ(list->GetContributors(), "contrib@example.test") << "and the byte at 840";
  StoreHold<CMLMembers> members(store.get(), list->GetMemberProvider());
  ASSERT_TRUE(members);
  std::vector<std::string> addresses;
  for (CMLMember* m = members->Top(); m != nullptr; m = members->Skip(1)) {
    addresses.push_back(m->GetAddress().GetInternetEmailAddress());
  }
  // The comparison depends on order as well as content: the members must come back in exactly this
  // sequence.
  EXPECT_EQ(addresses, (std::vector<std::string>{"m1@example.test", "m2@example.test", "mary@far.test"}));

  StoreHold<CGroupMessageBox> group(store.get(), Box<CGroupMessageBox>(store.get(), "group"));
  ASSERT_TRUE(group);
  // Has to stop the test on a wrong count, since members 0 and 1 are fetched next.
  ASSERT_EQ(group->GetCountMembers(), 2);
  // The ids are compared with those of the boxes in the new store, the second being in another
  // domain, so ids copied unchanged from the old group file would not do.
  EXPECT_EQ(group->GetMemberID(0), alice->GetID());
  EXPECT_EQ(group->GetMemberID(1), IdOf(store.get(), "bob", kOtherDomain));

  StoreHold<CAliasMessageBox> alias(store.get(), Box<CAliasMessageBox>(store.get(), "alias"));
  StoreHold<CAliasMessageBox> lost(store.get(), Box<CAliasMessageBox>(store.get(), "lost"));
  StoreHold<CAliasMessageBox> listserv(store.get(), Box<CAliasMessageBox>(store.get(), "listserv"));
  ASSERT_TRUE(alias && lost && listserv);
  EXPECT_EQ(alias->GetDestinationBoxID(), alice->GetID());
  // A destination that could not be found becomes 0. The alias itself is still imported, and the
  // report names it.
  EXPECT_EQ(lost->GetDestinationBoxID(), 0);
  EXPECT_EQ(listserv->GetDestinationBoxID(), IdOf(store.get(), "listserver")) << "the domain's own alias untouched";
  EXPECT_TRUE(ReportHas(RenwickFormat(kStrLostReference, {"lost@example.test", "Alias"})));

  StoreHold<CListShortCutMessageBox> shortcut(store.get(), Box<CListShortCutMessageBox>(store.get(), "shortcut"));
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->GetListBoxID(), list->GetID());
  EXPECT_EQ(shortcut->GetAddToStatus(), 1);

  StoreHold<CForwardMessageBox> forward(store.get(), Box<CForwardMessageBox>(store.get(), "fwd"));
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->GetDestinationBoxAddresses(), "a@x.test,b@y.test");
  EXPECT_EQ(forward->GetResendStatus(), 1);

  StoreHold<CMessageBox> info(store.get(), store->FindBox("info", kPrimaryDomain));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetType(), kBoxTypeInfoServer);
  // This box is checked by byte offset in its raw data: numbers at 0, 4 and 280, the box id as an
  // eight-byte double at 8, and zero-terminated text at 20 and 284. The numbers are copied out
  // with memcpy because a byte pointer at such offsets need not be aligned for them.
  int32_t word = 0;
  double id = 0;
  std::memcpy(&word, info->GetData(), 4);
  EXPECT_EQ(word, 540);
  std::memcpy(&word, info->GetData() + 4, 4);
  EXPECT_EQ(word, 1) << "mode";
  std::memcpy(&id, info->GetData() + 8, 8);
  EXPECT_EQ(id, alice->GetID());
  std::memcpy(&word, info->GetData() + 280, 4);
  EXPECT_EQ(word, 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->GetData()) + 20), "info11.txt");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->GetData()) + 284), "x@example.test");
  EXPECT_EQ(platform::ReadAll(m_new + "info11.txt"), "Information text\r\n");

  StoreHold<CRobotMessageBox> robot(store.get(), Box<CRobotMessageBox>(store.get(), "robot"));
  ASSERT_TRUE(robot);
  EXPECT_EQ(robot->GetCommandFilePath(), "run.sh");

  // The system box imported first keeps the name; the second is refused.
  StoreHold<CMessageBox> carol(store.get(), store->FindBox("carol", kPrimaryDomain));
  ASSERT_TRUE(carol);
  EXPECT_EQ(carol->GetName(), "System Carol");
  EXPECT_TRUE(ReportHas(RenwickFormat(kStrBoxConflict, {"carol@example.test", "User", "carol@example.test"})));
  StoreHold<CMessageBox> skipped(store.get(), store->FindBox("mailer-daemon", kPrimaryDomain));
  EXPECT_FALSE(skipped);
  // The number is the count the report gives for this fixture, so adding a box to the old
  // installation changes it.
  EXPECT_TRUE(ReportHas(RenwickFormat(kStrBoxesImported, {12})));

  // List and template files, the kill list, the Pullwick accounts.
  EXPECT_EQ(platform::ReadAll(m_new + "welcome.txt"), "Welcome\r\n");
  EXPECT_EQ(platform::ReadAll(m_new + "rules.arp"), "rule\r\n");
  EXPECT_EQ(platform::ReadAll(m_new + "B0000001.killlist"), "spammer@far.test\r\n");
  // These two names must be absent, which shows that the import chooses what it carries over and
  // does not simply copy the folder.
  EXPECT_FALSE(fs::exists(m_new + "Killlist.dat"));
  EXPECT_FALSE(fs::exists(m_new + "other.bin"));
  EXPECT_EQ(platform::GetPrivateProfileText("Pullwick0", "UserID", "", m_new + "Pullwick.dat"), "remote");
  EXPECT_EQ(platform::GetPrivateProfileText("General", "Entries", "", m_new + "Pullwick.dat"), "1");

  // Mail: every recipient of an imported box gets its envelope in the Inbox.
  double date = 0;
  ASSERT_TRUE(platform::OleDateFromParts({2020, 1, 2, 3, 4, 5}, date));
  std::vector<MailSeen> aliceMail = Inbox(store.get(), "alice", kPrimaryDomain);
  ASSERT_EQ(aliceMail.size(), 2u);
  std::vector<MailSeen> bobMail = Inbox(store.get(), "bob", kOtherDomain);
  ASSERT_EQ(bobMail.size(), 2u);
  std::vector<MailSeen> pmMail = Inbox(store.get(), "postmaster", kPrimaryDomain);
  ASSERT_EQ(pmMail.size(), 1u);
  EXPECT_EQ(aliceMail[0].wasRead, 1);
  // The tolerance is in days: 1e-6 of a day is about 0.09 seconds, so a date that is off by one
  // second (about 1.16e-5) fails.
  EXPECT_NEAR(aliceMail[0].date, date, 1e-6);
  EXPECT_EQ(bobMail[0].messageId, aliceMail[0].messageId) << "one message, two envelopes";
  EXPECT_EQ(bobMail[0].wasRead, 0);

  StoreHold<CMessage> first(store.get(), store->FindMessage(aliceMail[0].messageId));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->Export(m_folder.Path("first.eml")), 1);
  first.Reset();
  EXPECT_EQ(platform::ReadAll(m_folder.Path("first.eml")),
            "From: sender@far.test\r\nTo: alice@example.test\r\nSubject: Hello Alice\r\n\r\n"
            "Dear Alice,\r\nthe first message.\r\n");
  StoreHold<CMessage> longOne(store.get(), store->FindMessage(aliceMail[1].messageId));
  ASSERT_NE(longOne, nullptr);
  ASSERT_EQ(longOne->Export(m_folder.Path("long.eml")), 1);
  longOne.Reset();
  const std::string exported = platform::ReadAll(m_folder.Path("long.eml"));
  // The pattern runs from the blank line after the headers to the line end after the last x, so a
  // line that was cut short or split in two would not match.
  EXPECT_NE(exported.find("\r\n\r\n" + std::string(kLongLineLength, 'x') + "\r\n"), std::string::npos)
      << "a line of any length arrives whole";

  // Nothing for a message whose only box was not imported; a missing file
  // is reported.
  long messages = 0;
  // The loop header has no step. GetNextMessage moves the held message on in place and its 0 ends
  // the loop, so the condition matters only for a store without messages.
  for (StoreHold<CMessage> m(store.get(), store->GetFirstMessage()); m != nullptr;) {
    ++messages;
    if (!store->GetNextMessage(m.get())) break;
  }
  // The three inboxes above hold 2 + 2 + 1 = 5 envelopes, and alice and bob share one message,
  // which fits a count of 4.
  EXPECT_EQ(messages, 4);
  EXPECT_TRUE(ReportHas("ERROR: Unable to import message 6001"));
}

TEST_F(ImportTest, KeepSystemKeepsTheSystemDomainWithItsOwnSettingsAndBoxes) {
  // Without the listed primary domain, the primary keeps the system domain
  // as its undeliverable target.
  ASSERT_TRUE(RegWriteText(ProductKey::kOlder, "Domains\\Domain0", "Domain", "third.test"));
  ASSERT_EQ(Run(true, m_old, m_new, true), RunResult::kDone) << m_report.Text();
  OpenedStore store = Open(m_new);
  StoreHold<CMessageDomain> first(store.get(), store->GetFirstDomain());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetName(), RenwickText(kStrSystemDomain));
  StoreHold<CMessageDomain> primary(store.get(), store->FindDomain(std::string(kPrimaryDomain)));
  StoreHold<CMessageDomain> third(store.get(), store->FindDomain(std::string("third.test")));
  ASSERT_TRUE(primary && third);
  // Mode 4 sends undeliverable mail to a domain, so the id compared on the next line is that of
  // the system domain although the getter speaks of a box.
  EXPECT_EQ(primary->GetUndeliverable(), 4u);
  EXPECT_EQ(primary->GetUndeliverableBoxID(), first->GetID());
  // The system domain's settings come from General\SystemDomain.
  StoreHold<CMessageBox> relay(store.get(), store->FindBox("smarthost", first->GetName()));
  // Borrows the pointer that relay holds, so it needs no release of its own and must not be used
  // after relay is gone.
  auto* relayBox = dynamic_cast<CRelayMessageBox*>(relay.get());
  ASSERT_NE(relayBox, nullptr);
  EXPECT_EQ(relayBox->GetOutboundStatus(), 1);
  // The old system boxes live in the system domain; no conflict then.
  StoreHold<CMessageBox> systemCarol(store.get(), store->FindBox("carol", first->GetName()));
  StoreHold<CMessageBox> carol(store.get(), store->FindBox("carol", kPrimaryDomain));
  ASSERT_TRUE(systemCarol && carol);
  EXPECT_EQ(systemCarol->GetName(), "System Carol");
  EXPECT_EQ(carol->GetName(), "Domain Carol");
  EXPECT_FALSE(ReportHas("conficts"));
}

TEST_F(ImportTest, RefusesTheOldFolderOrOneInsideItBeforeTouchingAnything) {
  // Taken before the first attempt, so each pass can show byte for byte that the refused run did
  // not write to this file.
  const std::string before = platform::ReadAll(m_folder.Path("corvane.reg"));
  // The third target leads back to the old folder once its dots are resolved, so comparing the
  // path texts would not recognise it.
  for (const std::string& target : {m_old, m_old + "new/", m_old + "./sub/../"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Run(true, m_old, target), RunResult::kNothingDone);
    EXPECT_TRUE(ReportHas("Nothing was changed"));
    EXPECT_FALSE(fs::exists(m_old + "Store4.dbf"));
    // The second target must not even be created, so the refusal has to come before the run makes
    // its folder.
    EXPECT_FALSE(fs::exists(m_old + "new"));
    EXPECT_EQ(platform::ReadAll(m_folder.Path("corvane.reg")), before);
  }
}

TEST_F(ImportTest, AnExistingStoreIsReplacedOnlyWhenTheAnswerIsYes) {
  {
    // The inner scope closes this store before the import works on the same folder.
    OpenedStore existing = Open(m_new);
    ASSERT_EQ(existing->CreateNewMessageStore(m_new), 1);
  }
  // The run is put together by hand here so that this test can supply the answer no and look at
  // the question that was asked.
  ScriptedQuestions no(false);
  UpgradeRun run;
  run.oldFolder = m_old;
  run.newFolder = m_new;
  run.cancel = &m_cancel;
  run.report = &m_report;
  run.questions = &no;
  // Declining the overwrite counts as a failed run, not as a cancelled one.
  EXPECT_EQ(Import3Thread(run), RunResult::kFailed);
  ASSERT_EQ(no.asked.size(), 1u);
  EXPECT_EQ(no.asked[0], RenwickFormat(kStrOverwriteStore, {m_new}));
  EXPECT_TRUE(ReportHas(RenwickText(kStrImportAborted)));
  // Yes clears it and imports.
  EXPECT_EQ(Run(true, m_old, m_new), RunResult::kDone) << m_report.Text();
  // The old store inside the folder to clear is never cleared.
  const std::string parent = m_folder.Root() + "/";
  {
    // A store in the parent gives the import something to clear there, while the old installation
    // lies below that same folder.
    OpenedStore existing = Open(parent);
    ASSERT_EQ(existing->CreateNewMessageStore(parent), 1);
  }
  EXPECT_EQ(Run(true, m_old, parent), RunResult::kFailed);
  EXPECT_TRUE(ReportHas(RenwickFormat(kStrOldInsideNew, {m_old, parent})));
  EXPECT_TRUE(fs::exists(m_old + "Msgs3.dbf"));
}

TEST_F(ImportTest, AGroupFileCountingMoreMembersThanItHoldsIsReadOnlyAsFarAsItGoes) {
  // A count followed by member ids. The file is 8 bytes long, so after the 4-byte count there is
  // room for (8 - 4) / 4 = 1 id, whatever the count claims.
  const uint32_t damaged[] = {1000000, kAliceId};
  {
    // The scope closes the file, and so flushes it, before the import reads it.
    std::ofstream out(m_old + "group6.grp", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(damaged), sizeof damaged);
  }
  ASSERT_EQ(Run(true, m_old, m_new), RunResult::kDone) << m_report.Text();
  EXPECT_TRUE(ReportHas("it names 1000000 members and holds 1"));
  OpenedStore store = Open(m_new);
  StoreHold<CGroupMessageBox> group(store.get(), Box<CGroupMessageBox>(store.get(), "group"));
  ASSERT_TRUE(group);
  ASSERT_EQ(group->GetCountMembers(), 1);
  EXPECT_EQ(group->GetMemberID(0), IdOf(store.get(), "alice"));
}

// A run cut short anywhere leaves the server's store folder and the new
// location as they were until the new store is whole; the next run gives
// the store a run without a stop gives.
TEST_F(ImportTest, ARunCutShortAnywhereIsFinishedByTheNextRun) {
  ASSERT_EQ(Run(true, m_old, Folder("reference")), RunResult::kDone) << m_report.Text();
  const std::vector<std::string> reference = Summary(Folder("reference"));
  // Guards the comparisons below: two summaries that both say "no store" would be equal too.
  ASSERT_GT(reference.size(), 20u);
  // Until the finished store is moved in, the location keeps its state: version 0 if it was empty,
  // 2 if it held a store, even at clear:Store4.dbf. While files are being moved it is 0 in both
  // cases, and after placed it is 2. A stop from moving onwards is resumed by the next run; an
  // earlier one means importing afresh.
  struct Case {
    // Compared as a whole string with the name the run hands to its callback.
    const char* point;
    bool existingStore;  // the new location held a store to replace
    long versionAfter;   // of the new location after the stop
    bool resumes;        // the next run only finishes putting the store in place
  } cases[] = {
      {"box:alice@example.test", false, 0, false},
      {"message:255", false, 0, false},
      {"message:5000", true, 2, false},
      {"clear:Store4.dbf", true, 2, false},
      {"moving:stg0", false, 0, true},
      {"moving:Store4.dbf", true, 0, true},
      {"placed", false, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    // A new folder for each case, so that nothing left by one interrupted run can help or disturb
    // the next.
    platform::TestFolder work;
    const std::string target = work.Root() + "/new/";
    if (c.existingStore) {
      OpenedStore existing = Open(target);
      ASSERT_EQ(existing->CreateNewMessageStore(target), 1);
    }
    // The case before this one ended with a complete import that changed these settings, so both
    // are put back for each case.
    ASSERT_TRUE(RegWriteText(ProductKey::kCurrent, "General", "SpoolDir", "/previous/store/"));
    ASSERT_TRUE(RegWriteNumber(ProductKey::kOlder, "General", "AsService", 1));
    const std::string point = c.point;
    // Makes the callback stop the run once, and later proves that the point was met. Without that
    // check a misspelt point name would not be told apart from other failures.
    bool reached = false;
    const RunResult first = Run(true, m_old, target, false, [&](const std::string& at) {
      if (at != point || reached) return FaultAction::kGoOn;
      reached = true;
      return FaultAction::kCrash;
    });
    ASSERT_TRUE(reached) << m_report.Text();
    EXPECT_EQ(first, RunResult::kFailed);
    EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "General", "SpoolDir"), "/previous/store/")
        << "the server's store folder is switched only at the end";
    // Passes if the value is missing or 0. It fails only if the current key says that the service
    // is on.
    uint32_t asService = 1;
    EXPECT_FALSE(RegReadNumber(ProductKey::kCurrent, "General", "AsService", asService) && asService != 0);
    EXPECT_EQ(StoreVersion(target), c.versionAfter);
    ASSERT_EQ(Run(true, m_old, target), RunResult::kDone) << m_report.Text();
    // Compares two booleans, so the resuming line must be present after a late stop and absent
    // after an early one.
    EXPECT_EQ(ReportHas(RenwickFormat(kStrImportResuming, {target})), c.resumes) << m_report.Text();
    EXPECT_EQ(Summary(target), reference);
    EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "General", "SpoolDir"), target);
    EXPECT_FALSE(fs::exists(target + "renwick-import")) << "the work folder is gone";
    EXPECT_EQ(platform::ReadAll(target + "welcome.txt"), "Welcome\r\n");
  }
}

// Cancel changes neither the new location (a store there stays whole) nor
// the server's store folder.
TEST_F(ImportTest, CancelInTheMiddleLeavesTheNewLocationAndTheSettingsAsTheyWere) {
  for (bool existingStore : {false, true}) {
    SCOPED_TRACE(existingStore ? "a store to replace" : "an empty location");
    platform::TestFolder work;
    const std::string target = work.Root() + "/new/";
    // The same text that Summary gives for a location without a store, so one comparison at the
    // end serves both passes.
    std::vector<std::string> before = {"no store"};
    if (existingStore) {
      ASSERT_EQ(Run(true, m_old, target), RunResult::kDone) << m_report.Text();
      before = Summary(target);
    }
    // Set after the preparing import, because a complete import points SpoolDir at its own target.
    ASSERT_TRUE(RegWriteText(ProductKey::kCurrent, "General", "SpoolDir", "/previous/store/"));
    EXPECT_EQ(Run(true, m_old, target, false,
                  [&](const std::string& at) {
                    // Sets the flag and lets the run go on, so the run has to notice the cancel by
                    // itself. This differs from kCrash, which breaks it off at the point.
                    if (at == "message:4999") m_cancel = 1;
                    return FaultAction::kGoOn;
                  }),
              RunResult::kCancelled)
        << m_report.Text();
    // The flag belongs to the fixture and would otherwise cancel the preparing import of the
    // second pass.
    m_cancel = 0;
    EXPECT_EQ(ReadSetting(ProductKey::kCurrent, "General", "SpoolDir"), "/previous/store/");
    EXPECT_EQ(Summary(target), before);
    EXPECT_FALSE(fs::exists(target + "renwick-import"));
  }
}

// A folder of the work folder's name that this program did not make is
// never removed.
TEST_F(ImportTest, AFolderInTheWayOfTheWorkFolderIsLeftAlone) {
  fs::create_directories(m_new + "renwick-import");
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the import starts.
  std::ofstream(m_new + "renwick-import/mine.txt") << "the administrator's";
  EXPECT_EQ(Run(true, m_old, m_new), RunResult::kNothingDone);
  EXPECT_TRUE(ReportHas(RenwickFormat(kStrWorkFolderInTheWay, {m_new + "renwick-import/"})));
  EXPECT_EQ(platform::ReadAll(m_new + "renwick-import/mine.txt"), "the administrator's");
  EXPECT_EQ(StoreVersion(m_new), 0);
  // One that holds no more than a run killed as it wrote its first state
  // leaves is this program's own.
  fs::remove(m_new + "renwick-import/mine.txt");
  // Removing mine.txt left the folder itself in place, so it now holds state.new alone. The same
  // folder that was refused above is then accepted and is gone after the import.
  std::ofstream(m_new + "renwick-import/state.new") << "import";
  ASSERT_EQ(Run(true, m_old, m_new), RunResult::kDone) << m_report.Text();
  EXPECT_FALSE(fs::exists(m_new + "renwick-import"));
}

TEST_F(ImportTest, CancelEndsTheRunAtTheAbortEnd) {
  // Set before the start, so the run meets the cancel at its first check. It must end as cancelled
  // and still write its closing line to the report.
  m_cancel = 1;
  EXPECT_EQ(Run(true, m_old, m_new), RunResult::kCancelled);
  EXPECT_TRUE(ReportHas(RenwickText(kStrCancelled)));
}

}  // namespace

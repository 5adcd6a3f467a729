// upgrade/upgrade41_test.cpp - a store of the previous layout upgraded in
// place and into another folder; failures and abrupt ends in the middle,
// then a second run.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/store_hold.h"
#include "tables/d4all.h"
#include "upgrade/renwick_strings.h"
#include "upgrade/testdata/upgrade_fixtures.h"
#include "upgrade/upgrade_test_util.h"

namespace fs = std::filesystem;
using namespace fixture41;

namespace {

struct FolderMail {
  int envelopes = 0;
  int read = 0;
};

class Upgrade41Test : public PreviousLayoutTest {
 protected:
  // Every envelope of the folder and the folders below it has a UID of its
  // own in its folder, and each folder's next UID lies above them. The
  // number of envelopes seen.
  int ExpectUidsUnique(CMessageStore* store, CMessageFolder* folder, const std::string& path) {
    SCOPED_TRACE(path);
    std::set<unsigned long> uids;
    int envelopes = 0;
    StoreHold<CMessageEnvelope> e(store, folder->GetFirstEnvelope());
    for (bool more = static_cast<bool>(e); more; more = folder->GetNextEnvelope(e.get()) != 0) {
      ++envelopes;
      EXPECT_NE(e->GetFolderUID(), 0u) << "message " << e->GetMessageIDAsStr();
      EXPECT_TRUE(uids.insert(e->GetFolderUID()).second) << "UID " << e->GetFolderUID() << " twice";
    }
    if (!uids.empty()) {
      EXPECT_GT(folder->GetNextItemUID(), *uids.rbegin()) << "the next UID is above them";
    }
    StoreHold<CMessageFolder> child(store, folder->GetFirstFolder());
    for (bool more = static_cast<bool>(child); more; more = folder->GetNextFolder(child.get()) != 0) {
      envelopes += ExpectUidsUnique(store, child.get(), path + "/" + child->GetName());
    }
    return envelopes;
  }

  FolderMail Mail(CMessageStore* store, CMessageBox* box, const std::string& folderName) {
    FolderMail mail;
    StoreHold<CMessageFolder> folder(store, box->FindFolder(folderName));
    if (!folder) return {-1, -1};
    StoreHold<CMessageEnvelope> e(store, folder->GetFirstEnvelope());
    for (bool more = static_cast<bool>(e); more; more = folder->GetNextEnvelope(e.get()) != 0) {
      ++mail.envelopes;
      mail.read += e->GetWasReadStatus();
    }
    return mail;
  }

  // Every box has its root folder; the mail is where it belongs.
  void ExpectUpgraded(const std::string& folder) {
    OpenedStore store = Open(folder);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetMessageStoreVersion(), 2u);
    StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(std::string(kDomain)));
    ASSERT_TRUE(domain);
    int boxes = 0;
    StoreHold<CMessageBox> box(store.get(), domain->GetFirstBox());
    for (bool more = static_cast<bool>(box); more; more = domain->GetNextBox(box.get()) != 0) {
      ++boxes;
      StoreHold<CMessageFolder> root(store.get(), box->GetRootFolder());
      EXPECT_TRUE(root) << box->GetInternetEmailAddress();
      if (box->GetType() == kBoxTypeUser || box->GetType() == kBoxTypePostmaster) {
        StoreHold<CMessageFolder> inbox(store.get(), box->FindFolder(std::string("Inbox")));
        EXPECT_TRUE(inbox) << box->GetInternetEmailAddress();
      }
    }
    EXPECT_EQ(boxes, 9) << "seven system boxes, alice and the list";
    // UIDs in every folder of every box, the queue boxes' included.
    int envelopes = 0;
    for (unsigned type : {kBoxTypeUser, kBoxTypeList, kBoxTypeQueue, kBoxTypePostmaster}) {
      StoreHold<CMessageBox> each(store.get(), store->GetFirstBox(type));
      for (bool more = static_cast<bool>(each); more; more = store->GetNextBox(type, each.get()) != 0) {
        envelopes += ExpectUidsUnique(store.get(), each.get(), each->GetInternetEmailAddress());
      }
    }
    EXPECT_EQ(envelopes, kAliceInboxMessages + kArchiveMessages + kPostmasterMessages + kListRootMessages);
    StoreHold<CMessageBox> alice(store.get(), store->FindBox("alice", kDomain));
    StoreHold<CMessageBox> postmaster(store.get(), store->FindBox("postmaster", kDomain));
    ASSERT_TRUE(alice && postmaster);
    const FolderMail inbox = Mail(store.get(), alice.get(), "Inbox");
    EXPECT_EQ(inbox.envelopes, kAliceInboxMessages) << "the deleted envelope stays behind";
    EXPECT_EQ(inbox.read, 1);
    StoreHold<CMessageFolder> root(store.get(), alice->GetRootFolder());
    ASSERT_TRUE(root);
    EXPECT_EQ(Mail(store.get(), alice.get(), "Archive").envelopes, kArchiveMessages);
    EXPECT_EQ(Mail(store.get(), postmaster.get(), "Inbox").envelopes, kPostmasterMessages);
    // New mail takes UIDs in the upgraded tables.
    StoreHold<CMessageFolder> aliceInbox(store.get(), alice->FindFolder(std::string("Inbox")));
    StoreHold<CMessageEnvelope> first(store.get(), aliceInbox->GetFirstEnvelope());
    ASSERT_TRUE(first);
    unsigned long uid = 0;
    ASSERT_EQ(aliceInbox->CopyEnvelope(first.get(), &uid), 1);
    EXPECT_GT(uid, 0u);
    for (const char* name : {"OldMsgsEnv4.dbf", "OldMsgsEnv4.fpt", "OldFolders4.dbf", "renwick-upgrade"}) {
      EXPECT_FALSE(fs::exists(folder + name)) << name;
    }
    std::string spool;
    RegReadText(ProductKey::kCurrent, "General", "SpoolDir", spool);
    EXPECT_EQ(spool, folder);
  }

};

TEST_F(Upgrade41Test, UpgradesInPlace) {
  ASSERT_EQ(StoreVersion(m_store), 1);
  ASSERT_EQ(Run(false, m_store, m_store), RunResult::kDone) << m_report.Text();
  EXPECT_TRUE(ReportHas(RenwickText(kStrImportSuccessful)));
  EXPECT_FALSE(ReportHas(RenwickFormat(kStrCopyingStore, {""}).substr(0, 20)));
  ExpectUpgraded(m_store);
}

TEST_F(Upgrade41Test, UpgradesIntoAnotherFolderAndLeavesTheOldStoreAsItWas) {
  const std::string before = platform::ReadAll(m_store + "MsgsEnv4.dbf");
  const std::string target = Folder("copy");
  ASSERT_EQ(Run(false, m_store, target), RunResult::kDone) << m_report.Text();
  EXPECT_TRUE(ReportHas(RenwickFormat(kStrCopyingStore, {m_folder.Path("copy")})));
  ExpectUpgraded(target);
  EXPECT_EQ(StoreVersion(m_store), 1);
  EXPECT_TRUE(platform::ReadAll(m_store + "MsgsEnv4.dbf") == before);
  // A copy into the store's own tree would copy itself: refused.
  EXPECT_EQ(Run(false, m_store, m_store + "inner/"), RunResult::kNothingDone);
  EXPECT_FALSE(fs::exists(m_store + "inner"));
}

TEST_F(Upgrade41Test, ACurrentStoreIsLeftAlone) {
  ASSERT_EQ(Run(false, m_store, m_store), RunResult::kDone);
  const std::string before = platform::ReadAll(m_store + "MsgsEnv4.dbf");
  EXPECT_EQ(Run(false, m_store, m_store), RunResult::kNothingDone);
  ASSERT_EQ(m_questions.shown.size(), 1u);
  EXPECT_EQ(m_questions.shown[0], RenwickText(kStrAlreadyCurrent));
  EXPECT_TRUE(platform::ReadAll(m_store + "MsgsEnv4.dbf") == before);
}

// A failure or an abrupt end at each place leaves a store that a second
// run upgrades whole.
TEST_F(Upgrade41Test, ASecondRunAfterAFailureOrAnAbruptEndGivesAConsistentStore) {
  struct Case {
    const char* point;
    int nth;  // the nth time the point is reached
    FaultAction action;
    long versionAfter;
    bool untouched;  // the store's own tables are still the original ones
  } cases[] = {
      {"append:MsgsEnv4", 2, FaultAction::kFail, 1, true},
      {"append:Folders4", 1, FaultAction::kFail, 1, true},
      {"append:MsgsEnv4", 3, FaultAction::kCrash, 1, true},
      {"box:alice@example.test", 1, FaultAction::kCrash, 1, true},
      {"box:alice@example.test", 1, FaultAction::kFail, 1, true},
      {"saved", 1, FaultAction::kCrash, 1, false},
      {"swapped", 1, FaultAction::kCrash, 1, false},
      {"version", 1, FaultAction::kCrash, 2, false},
  };
  const std::string original = platform::ReadAll(m_store + "MsgsEnv4.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + (c.action == FaultAction::kFail ? " fails" : " ends abruptly"));
    platform::TestFolder work;
    const std::string folder = work.Root() + "/store/";
    fs::copy(m_store, folder, fs::copy_options::recursive);
    int reached = 0;
    const std::string point = c.point;
    RunResult first = Run(false, folder, folder, false, [&](const std::string& at) {
      if (at != point || ++reached != c.nth) return FaultAction::kGoOn;
      return c.action;
    });
    EXPECT_EQ(first, RunResult::kFailed) << m_report.Text();
    std::string spool;
    RegReadText(ProductKey::kCurrent, "General", "SpoolDir", spool);
    EXPECT_NE(spool, folder) << "the settings are switched only at the end";
    EXPECT_EQ(StoreVersion(folder), c.versionAfter);
    if (c.untouched) {
      // The mail moved into the Inboxes only in the work folder.
      EXPECT_TRUE(platform::ReadAll(folder + "MsgsEnv4.dbf") == original) << m_report.Text();
      EXPECT_TRUE(fs::exists(folder + kFoldersTable + ".dbf"));
      EXPECT_FALSE(fs::exists(folder + "OldMsgsEnv4.dbf"));
    }
    if (c.action == FaultAction::kFail) {
      EXPECT_FALSE(fs::exists(folder + "renwick-upgrade")) << "the work folder is removed";
      EXPECT_TRUE(ReportHas(RenwickText(kStrRunFailed)));
    }
    ASSERT_EQ(Run(false, folder, folder), RunResult::kDone) << m_report.Text();
    ExpectUpgraded(folder);
  }
}

// The previous layout names its folder table in lower case; a store whose
// upgraded tables carry any letter case is upgraded, in place and into a
// copy, and the rebuilt tables take the store's own names.
TEST_F(Upgrade41Test, FindsThePreviousLayoutsTablesWhateverTheirLetterCase) {
  ASSERT_TRUE(fs::exists(m_store + "folders4.dbf") && fs::exists(m_store + "folders4.cdx"));
  ASSERT_FALSE(fs::exists(m_store + "Folders4.dbf")) << "the fixture has the previous layout's own names";
  struct Case {
    const char* table;  // as the store names it
    const char* named;  // as this store names it
    bool inPlace;
  } cases[] = {
      {"Folders4", "folders4", true}, {"Folders4", "folders4", false}, {"Folders4", "FOLDERS4", true},
      {"MsgsEnv4", "msgsenv4", true}, {"MsgsEnv4", "MSGSENV4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.named) + (c.inPlace ? " in place" : " into a copy"));
    platform::TestFolder work;
    const std::string folder = work.Root() + "/store/";
    fs::copy(m_store, folder, fs::copy_options::recursive);
    const std::string from = std::string(c.table) == "Folders4" ? fixture41::kFoldersTable : c.table;
    for (const char* ext : {".dbf", ".cdx", ".fpt"}) {
      if (fs::exists(folder + from + ext)) fs::rename(folder + from + ext, folder + c.named + ext);
    }
    const std::string target = c.inPlace ? folder : work.Root() + "/copy/";
    ASSERT_EQ(Run(false, folder, target), RunResult::kDone) << m_report.Text();
    ExpectUpgraded(target);
    EXPECT_TRUE(fs::exists(target + c.table + ".dbf"));
    if (!c.inPlace) {
      EXPECT_TRUE(fs::exists(folder + c.named + ".dbf")) << "the old store stays as it was";
    }
    for (const std::string& name : {std::string("Folders4"), std::string("MsgsEnv4")}) {
      std::set<std::string> found;
      for (const auto& entry : fs::directory_iterator(target)) {
        const std::string file = entry.path().filename().string();
        std::string lower = file;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string wanted = name + ".dbf";
        for (char& ch : wanted) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower == wanted) found.insert(file);
      }
      EXPECT_EQ(found, std::set<std::string>{name + ".dbf"}) << "one table, under the store's name";
    }
  }
}

// A store copied from a file system blind to letter case, every table file
// under a lower-case name: the upgrade finds each one and leaves all six
// tables under the store's names (else the server would see no store and
// make a new one over them).
TEST_F(Upgrade41Test, AStoreWithEveryTableInLowerCaseEndsUnderTheStoresNames) {
  const std::set<std::string> tables{"Store4", "Msgs4", "MsgsEnv4", "MsgBoxes4", "Folders4", "Domains"};
  auto lower = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "into a copy");
    platform::TestFolder work;
    const std::string folder = work.Root() + "/store/";
    fs::copy(m_store, folder, fs::copy_options::recursive);
    int renamed = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string file = entry.path().filename().string();
      if (file == lower(file) || !entry.is_regular_file()) continue;
      fs::rename(entry.path(), folder + lower(file));
      ++renamed;
    }
    ASSERT_GE(renamed, 4);
    const std::string target = inPlace ? folder : work.Root() + "/copy/";
    ASSERT_EQ(Run(false, folder, target), RunResult::kDone) << m_report.Text();
    EXPECT_TRUE(ReportHas(RenwickText(kStrImportSuccessful)));
    ExpectUpgraded(target);
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(target)) {
      const std::string file = entry.path().filename().string();
      for (const std::string& table : tables) {
        for (const char* ext : {".dbf", ".fpt", ".cdx"}) {
          if (lower(file) == lower(table + ext)) found.insert(file);
        }
      }
    }
    for (const std::string& table : tables) {
      EXPECT_EQ(found.count(table + ".dbf"), 1u) << table;
      EXPECT_EQ(found.count(lower(table) + ".dbf"), table == lower(table) ? 1u : 0u) << table;
    }
    for (const std::string& file : found) {
      EXPECT_TRUE(tables.count(file.substr(0, file.rfind('.'))) == 1) << file << " is not under the store's name";
    }
  }
}

// A store whose box table does not open is not reported upgraded: its
// boxes would have no folders and their mail would be out of reach.
TEST_F(Upgrade41Test, AStoreWhoseBoxesCannotBeReadFailsAndIsPutBack) {
  const std::string original = platform::ReadAll(m_store + "MsgsEnv4.dbf");
  for (const char* ext : {".dbf", ".cdx", ".fpt"}) {
    if (fs::exists(m_store + "MsgBoxes4" + ext)) {
      fs::rename(m_store + "MsgBoxes4" + ext, m_store + "Aside" + ext);
    }
  }
  EXPECT_EQ(Run(false, m_store, m_store), RunResult::kFailed) << m_report.Text();
  EXPECT_TRUE(ReportHas(RenwickFormat(kStrOpenFailed, {m_store}))) << m_report.Text();
  EXPECT_FALSE(ReportHas(RenwickText(kStrImportSuccessful)));
  EXPECT_EQ(StoreVersion(m_store), 1);
  EXPECT_TRUE(platform::ReadAll(m_store + "MsgsEnv4.dbf") == original);
  EXPECT_FALSE(fs::exists(m_store + "OldMsgsEnv4.dbf"));
  EXPECT_FALSE(fs::exists(m_store + "renwick-upgrade"));
  for (const char* ext : {".dbf", ".cdx", ".fpt"}) {
    if (fs::exists(m_store + "Aside" + ext)) fs::rename(m_store + "Aside" + ext, m_store + "MsgBoxes4" + ext);
  }
  ASSERT_EQ(Run(false, m_store, m_store), RunResult::kDone) << m_report.Text();
  ExpectUpgraded(m_store);
}

TEST_F(Upgrade41Test, CancelLeavesTheStoreAsItWas) {
  const std::string before = platform::ReadAll(m_store + "MsgsEnv4.dbf");
  int records = 0;
  RunResult result = Run(false, m_store, m_store, false, [&](const std::string& at) {
    if (at == "append:MsgsEnv4" && ++records == 2) m_cancel = 1;
    return FaultAction::kGoOn;
  });
  EXPECT_EQ(result, RunResult::kCancelled);
  EXPECT_EQ(StoreVersion(m_store), 1);
  EXPECT_TRUE(platform::ReadAll(m_store + "MsgsEnv4.dbf") == before);
  EXPECT_FALSE(fs::exists(m_store + "renwick-upgrade"));
}

}  // namespace

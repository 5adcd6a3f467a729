// upgrade/upgrade41_test.cpp - a store of the previous layout upgraded in
// place and into another folder; failures and abrupt ends in the middle,
// then a second run.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>

#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/store_hold.h"
#include "store/store_tables.h"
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
    // Every table once, under the store's own name ("folders4.dbf" of the
    // previous layout included), else the server would see no store.
    const std::set<std::string> tables{"Store4", "Msgs4", "MsgsEnv4", "MsgBoxes4", "Folders4", "Domains"};
    std::set<std::string> found;
    for (const std::string& file : StoreTableFilesIn(folder)) {
      EXPECT_EQ(tables.count(file.substr(0, file.rfind('.'))), 1u) << file << " is not under the store's name";
      found.insert(file);
    }
    for (const std::string& table : tables) EXPECT_EQ(found.count(table + ".dbf"), 1u) << table;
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

// A store copied from a file system blind to letter case may name its
// tables in any case, each file its own: in lower case, in upper case,
// with only the extensions in upper case, or every file of one table in
// another case ("Msgsenv4.dbf", "msgsenv4.CDX", "mSGSeNV4.FPT"). The
// upgrade finds every table, memo and index, in place, into a copy and
// after a run that ended abruptly, and leaves all six tables under the
// store's names (else the server would see no store).
TEST_F(Upgrade41Test, AStoreWhoseTableFilesCarryAnyLetterCaseIsUpgradedUnderTheStoresNames) {
  const std::set<std::string> tables{"Store4", "Msgs4", "MsgsEnv4", "MsgBoxes4", "Folders4", "Domains"};
  auto lower = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  auto upper = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  auto swapped = [](std::string text) {
    for (char& ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      ch = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    }
    return text;
  };
  // How each naming names a file, from its stem (as the store names the
  // table) and its extension (".dbf", ".fpt", ".cdx").
  using Naming = std::function<std::string(const std::string& stem, const std::string& ext)>;
  const struct {
    const char* what;
    Naming name;
  } namings[] = {
      {"lower case", [&](const std::string& stem, const std::string& ext) { return lower(stem + ext); }},
      {"upper case", [&](const std::string& stem, const std::string& ext) { return upper(stem + ext); }},
      {"upper-case extensions", [&](const std::string& stem, const std::string& ext) { return stem + upper(ext); }},
      {"each file of a table its own case",
       [&](const std::string& stem, const std::string& ext) {
         if (ext == ".dbf") return stem.substr(0, 1) + lower(stem.substr(1)) + ext;
         if (ext == ".cdx") return lower(stem) + upper(ext);
         return swapped(stem + ext);
       }},
  };
  // Where the first run of a pair ends abruptly: with the originals still
  // in place, with them saved, and with the rebuilt tables put in their
  // place.
  const char* const crashes[] = {"append:MsgsEnv4", "saved", "swapped", "version"};
  int round = 0;
  for (const auto& naming : namings) {
    for (const int road : {0, 1, 2}) {  // in place, into a copy, in place after an abrupt end
      const bool inPlace = road != 1;
      const std::string crash = road == 2 ? crashes[round++ % std::size(crashes)] : "";
      SCOPED_TRACE(std::string(naming.what) + (inPlace ? " in place" : " into a copy") +
                   (crash.empty() ? "" : " after an abrupt end at " + crash));
      platform::TestFolder work;
      const std::string folder = work.Root() + "/store/";
      fs::copy(m_store, folder, fs::copy_options::recursive);
      std::set<std::string> named;
      for (const std::string& file : StoreTableFilesIn(folder)) {
        std::string stem = file.substr(0, file.rfind('.'));
        for (const std::string& table : tables) {
          if (lower(table) == lower(stem)) stem = table;
        }
        const std::string renamed = naming.name(stem, lower(file.substr(file.rfind('.'))));
        fs::rename(folder + file, folder + renamed);
        named.insert(renamed);
      }
      ASSERT_GE(named.size(), 13u) << "every file of the six tables";
      const std::string target = inPlace ? folder : work.Root() + "/copy/";
      if (!crash.empty()) {
        int reached = 0;
        ASSERT_EQ(Run(false, folder, target, false,
                      [&](const std::string& at) {
                        return at == crash && ++reached == 1 ? FaultAction::kCrash : FaultAction::kGoOn;
                      }),
                  RunResult::kFailed);
        ASSERT_EQ(reached, 1) << m_report.Text();
      }
      ASSERT_EQ(Run(false, folder, target), RunResult::kDone) << m_report.Text();
      EXPECT_TRUE(ReportHas(RenwickText(kStrImportSuccessful)));
      ExpectUpgraded(target);
      if (!inPlace) {
        std::set<std::string> kept;
        for (const std::string& file : StoreTableFilesIn(folder)) kept.insert(file);
        EXPECT_EQ(kept, named) << "the old store keeps its names";
        EXPECT_EQ(StoreLayoutVersionIn(folder), 1) << "and its layout";
      }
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

// Tests of the pick-up folder import: files with and without envelope
// files, recipients from the header, files that are left in place, files
// still being written, work files a stop left (half queued among them),
// and names that are taken.
#include "processing/message_pickup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "platform/file.h"
#include "processing/composer_test_store.h"
#include "store/box_types.h"
#include "store/message_store.h"
#include "store/store_hold.h"
#include "core/list_test_env.h"

namespace {

using namespace std::string_literals;

class PickupTest : public ListTestEnv {
 protected:
  void SetUp() override {
    ListTestEnv::SetUp();
    std::filesystem::create_directories(m_folder.Path("pickup"));
  }
  void TearDown() override {
    m_clock.reset();
    SetPickupClockForTest({});
    ListTestEnv::TearDown();
  }
  // The import's clock from now on reads `*now` (nanoseconds since 1970).
  void SetClock(std::shared_ptr<int64_t> now) {
    m_clock.reset();
    SetPickupClockForTest([now] { return *now; });
  }
  int64_t ChangedNs(const std::string& name) const {
    platform::FileIdentity identity;
    EXPECT_TRUE(platform::FileIdentityOf(Pickup(name), identity)) << name;
    return identity.changedNs;
  }
  // The addresses of the envelopes of a message, sorted.
  static std::vector<std::string> EnvelopesOf(const FakeComposerStore& store, double id) {
    std::vector<std::string> out;
    for (const auto& e : store.envelopes) {
      if (e.messageId == id) out.push_back(e.address);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Pickup(const std::string& name) const { return m_folder.Path("pickup/" + name); }
  void Drop(const std::string& name, const std::string& text) { m_folder.WriteFile("pickup/" + name, text); }
  std::vector<std::string> Recipients() const {
    std::vector<std::string> out;
    for (const auto& e : m_store.envelopes) out.push_back(e.address);
    return out;
  }

  // The names in the pick-up folder, sorted.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(Pickup(""))) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  int LogCount(const std::string& text) const {
    int n = 0;
    for (const LogLine& line : TheLogControl().Lines()) n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  FakeComposerStore m_store{m_folder.Path("store")};
  // Every file has settled unless a test says otherwise.
  std::optional<FarPickupClock> m_clock{std::in_place};
};

const char* const kMessage = "From: jane@far.test\r\nTo: nobody@else.test\r\nSubject: Hi\r\n\r\nHello\r\n";

TEST_F(PickupTest, EnvelopeFileNamesTheRecipientsAndBothFilesGo) {
  Drop("a.EML", kMessage);
  Drop("a.env", "joe@home.test\r\nAnn <ann@home.test>\r\n");
  Drop("notes.txt", "not a message");
  EXPECT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  ASSERT_EQ(m_store.added.size(), 1u);
  EXPECT_EQ(m_store.StoredText(m_store.added[0]), kMessage);
  EXPECT_EQ(Recipients(), (std::vector<std::string>{"joe@home.test", "ann@home.test"}));
  for (const auto& e : m_store.envelopes) {
    EXPECT_EQ(e.box, "");
    EXPECT_EQ(e.messageId, m_store.added[0]);
  }
  EXPECT_FALSE(std::filesystem::exists(Pickup("a.EML")));
  EXPECT_FALSE(std::filesystem::exists(Pickup("a.env")));
  EXPECT_TRUE(std::filesystem::exists(Pickup("notes.txt")));
  EXPECT_EQ(m_store.LiveMessages(), 0u);
}

TEST_F(PickupTest, WithoutEnvelopeFileToAndCcDecide) {
  Drop("b.eml",
       "From: jane@far.test\r\n"
       "To: \"Doe, John\" <john@x.test>, mary@y.test\r\n"
       "CC: z@w.test\r\n"
       "\r\nBody\r\n");
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(Recipients(), (std::vector<std::string>{"john@x.test", "mary@y.test", "z@w.test"}));
  EXPECT_FALSE(std::filesystem::exists(Pickup("b.eml")));
}

// A file written with other line ends (a bare LF, a bare CR) is read by
// the same lines it is stored with: CR LF ones.
TEST_F(PickupTest, AFileWithOtherLineEndsIsStoredWithCrLfLines) {
  const struct {
    const char* name;
    std::string file;
    std::string stored;
  } cases[] = {
      {"bare LF", "From: jane@far.test\nSubject: lf\n\nbody\n\0 and a NUL\n"s,
       "From: jane@far.test\r\nSubject: lf\r\n\r\nbody\r\n\0 and a NUL\r\n"s},
      {"bare CR, no final line end", "From: jane@far.test\rSubject: cr\r\rbody", "From: jane@far.test\r\nSubject: cr\r\n\r\nbody\r\n"},
      {"no empty line", "From: jane@far.test\nSubject: header only\n", "From: jane@far.test\r\nSubject: header only\r\n\r\n"},
      {"a line that is no field ends the header", "From: jane@far.test\nbroken line\n\nx\n",
       "From: jane@far.test\r\n\r\nbroken line\r\n\r\nx\r\n"},
      {"no header", "Hello there\r\n\r\nbody\r\n", "\r\nHello there\r\n\r\nbody\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComposerStore store(m_folder.Path(std::string("store-") + c.name));
    Drop("d.eml", c.file);
    Drop("d.env", "joe@home.test\n");
    ASSERT_EQ(ImportMessageFiles(store, Pickup(""), nullptr), 0);
    ASSERT_EQ(store.added.size(), 1u);
    EXPECT_EQ(store.StoredText(store.added[0]), c.stored);
    ASSERT_EQ(store.envelopes.size(), 1u);
    EXPECT_EQ(store.envelopes[0].address, "joe@home.test");
  }
}

TEST_F(PickupTest, EnvelopeFileInAnotherLetterCaseIsFoundAndBadLinesSkipped) {
  Drop("c.eml", kMessage);
  Drop("C.ENV", "not an address\r\n\r\nok@home.test\r\n");
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(Recipients(), (std::vector<std::string>{"ok@home.test"}));
  EXPECT_TRUE(LogHas("not an address"));
  EXPECT_FALSE(std::filesystem::exists(Pickup("C.ENV")));
}

TEST_F(PickupTest, FilesThatCannotBeImportedStayAndAreLogged) {
  const struct {
    const char* name;
    std::string message;
    const char* envelope;  // null: no ".env" file
    const char* logged;
  } cases[] = {
      {"empty file", "", nullptr, "it is empty"},
      {"no header, so no To or Cc", "Hello there\r\n\r\nbody\r\n", nullptr, "name no address"},
      {"a NUL in the header", "From: a@b.test\r\nX: \0\r\n\r\nx"s, nullptr, "NUL"},
      {"no recipient in To or Cc", "From: a@b.test\r\nSubject: s\r\n\r\nx\r\n", nullptr, "name no address"},
      {"an envelope file without an address", kMessage, "nobody here\r\n", "names no address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TheLogControl().Clear();
    FakeComposerStore store(m_folder.Path(std::string("store-") + c.name));
    Drop("bad.eml", c.message);
    if (c.envelope) Drop("bad.env", c.envelope);
    // Two passes: a file that took the name of the last case's waits for
    // one (it changed since the last pass).
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(ImportMessageFiles(store, Pickup(""), nullptr), 0);
    EXPECT_TRUE(store.added.empty());
    EXPECT_TRUE(store.envelopes.empty());
    EXPECT_FALSE(store.FilesExist(26)) << "no message file is left behind";
    EXPECT_EQ(platform::ReadAll(Pickup("bad.eml")), c.message);
    EXPECT_EQ(std::filesystem::exists(Pickup("bad.env")), c.envelope != nullptr);
    EXPECT_TRUE(LogHas("bad.eml left in the folder")) << c.name;
    EXPECT_TRUE(LogHas(c.logged)) << c.logged;
    EXPECT_EQ(FolderNames(), c.envelope ? (std::vector<std::string>{"bad.eml", "bad.env"})
                                         : std::vector<std::string>{"bad.eml"})
        << "no work name is left";
    std::filesystem::remove(Pickup("bad.eml"));
    std::filesystem::remove(Pickup("bad.env"));
  }
}

TEST_F(PickupTest, ABadFileDoesNotStopTheOthers) {
  Drop("1.eml", "garbage\r\n");
  Drop("2.eml", kMessage);
  Drop("2.env", "joe@home.test\r\n");
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(m_store.added.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(Pickup("1.eml")));
  EXPECT_FALSE(std::filesystem::exists(Pickup("2.eml")));
}

TEST_F(PickupTest, StoreFailuresLeaveTheFiles) {
  Drop("d.eml", kMessage);
  Drop("d.env", "joe@home.test\r\n");
  m_store.refuseAddMessage = true;
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_TRUE(m_store.envelopes.empty());
  EXPECT_FALSE(m_store.FilesExist(26));
  EXPECT_TRUE(LogHas("the store refused the message"));
  m_store.refuseAddMessage = false;
  m_store.refuseQueue = true;
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_TRUE(m_store.added.empty());
  EXPECT_TRUE(std::filesystem::exists(Pickup("d.eml")));
  EXPECT_TRUE(std::filesystem::exists(Pickup("d.env")));
  EXPECT_EQ(m_store.LiveMessages(), 0u);
}

TEST_F(PickupTest, ATargetBoxGetsTheFileWithoutEnvelopeFile) {
  StoreRootHold store = OpenStoreRoot(m_folder.Path("boxes") + "/");
  ASSERT_TRUE(store);
  StoreHold<CMessageBox> held(store.get(), store->MakeTypedMessageBox(kBoxTypeUser));
  ASSERT_TRUE(held);
  CMessageBox* box = held.get();
  box->SetBox("sales");
  box->SetDomainName("home.test");
  Drop("e.eml", kMessage);
  EXPECT_EQ(ImportMessageFiles(m_store, Pickup(""), box), 0);
  ASSERT_EQ(m_store.envelopes.size(), 1u);
  EXPECT_EQ(m_store.envelopes[0].box, "sales");
  EXPECT_EQ(m_store.envelopes[0].address, "sales@home.test");
  // The in-box as the target works as no target: the header decides.
  box->SetBox("INPROGRESS");
  Drop("f.eml", kMessage);
  EXPECT_EQ(ImportMessageFiles(m_store, Pickup(""), box), 0);
  ASSERT_EQ(m_store.envelopes.size(), 2u);
  EXPECT_EQ(m_store.envelopes[1].address, "nobody@else.test");
}

// A store that looks at the pick-up folder when a message is added.
class WatchingStore : public FakeComposerStore {
 public:
  WatchingStore(std::string folder, std::function<void()> onAdd)
      : FakeComposerStore(std::move(folder)), m_onAdd(std::move(onAdd)) {}
  int AddMessage(CMessage& message) override {
    m_onAdd();
    return FakeComposerStore::AddMessage(message);
  }

 private:
  std::function<void()> m_onAdd;
};

TEST_F(PickupTest, AFileIsClaimedUnderItsMessagesIdBeforeTheMessageIsStored) {
  std::vector<std::string> atAdd;
  WatchingStore store(m_folder.Path("watched"), [&] { atAdd = FolderNames(); });
  Drop("a.eml", kMessage);
  Drop("a.env", "joe@home.test\r\n");
  ASSERT_EQ(ImportMessageFiles(store, Pickup(""), nullptr), 0);
  ASSERT_EQ(store.added.size(), 1u);
  EXPECT_EQ(atAdd, (std::vector<std::string>{"a.eml.26.claimed", "a.eml.26.claimed-env"}));
  EXPECT_TRUE(FolderNames().empty());
}

// A file whose work name is taken (here by a folder) is never stored,
// never replaces what has the name, and is logged once, however many
// passes meet it; once it can be claimed it is stored once.
TEST_F(PickupTest, AFileThatCannotBeClaimedStaysUnstoredAndIsLoggedOnce) {
  Drop("s.eml", kMessage);
  Drop("s.env", "joe@home.test\r\n");
  std::filesystem::create_directories(Pickup("s.eml.claimed"));
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_TRUE(m_store.added.empty());
  EXPECT_EQ(m_store.LiveMessages(), 0u);
  EXPECT_EQ(LogCount("s.eml left in the folder: its work name s.eml.claimed is taken"), 1);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"s.eml", "s.eml.claimed", "s.env"}));
  std::filesystem::remove(Pickup("s.eml.claimed"));
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(m_store.added.size(), 1u);
  EXPECT_EQ(Recipients(), (std::vector<std::string>{"joe@home.test"}));
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(PickupTest, AFileLeftForAReasonIsLoggedOnceWhileItStaysAsItIs) {
  Drop("n.eml", "Subject: nobody\r\n\r\nx\r\n");
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(LogCount("n.eml left in the folder"), 1);
  Drop("n.eml", "Subject: nobody, changed\r\n\r\nx\r\n");
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(LogCount("n.eml left in the folder"), 1) << "a file that changed since the last pass waits";
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(LogCount("n.eml left in the folder"), 2) << "a changed file is logged again, once";
  EXPECT_TRUE(m_store.added.empty());
}

// The work files an import leaves when the server stops in it, at each
// point: stored once, never twice, never lost.
TEST_F(PickupTest, WorkFilesAStopLeftAreStoredOnce) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool storeHolds77;  // the store holds message 77, queued
    bool stored;        // a new message is stored for the file
  } cases[] = {
      {"claimed", {{"a.eml.claimed", kMessage}, {"a.eml.claimed-env", "joe@home.test\r\n"}}, false, true},
      {"claimed, its envelope file not yet", {{"a.eml.claimed", kMessage}, {"a.env", "joe@home.test\r\n"}}, false, true},
      {"named for a message not stored", {{"a.eml.77.claimed", kMessage}, {"a.eml.77.claimed-env", "joe@home.test\r\n"}},
       false, true},
      {"named for a message, its envelope file not yet",
       {{"a.eml.77.claimed", kMessage}, {"a.eml.claimed-env", "joe@home.test\r\n"}}, false, true},
      {"named for a message stored and queued",
       {{"a.eml.77.claimed", kMessage}, {"a.eml.77.claimed-env", "joe@home.test\r\n"}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComposerStore store(m_folder.Path(std::string("store-") + c.name));
    if (c.storeHolds77) {
      store.added.push_back(77);
      store.envelopes.push_back({"", "joe@home.test", 77, 0});
    }
    for (const auto& [name, text] : c.files) Drop(name, text);
    ASSERT_EQ(ImportMessageFiles(store, Pickup(""), nullptr), 0);
    EXPECT_EQ(store.added.size(), (c.storeHolds77 ? 1u : 0u) + (c.stored ? 1u : 0u));
    if (c.stored) {
      EXPECT_EQ(store.StoredText(store.added.back()), kMessage);
      ASSERT_EQ(store.envelopes.size(), 1u);
      EXPECT_EQ(store.envelopes[0].address, "joe@home.test");
      EXPECT_EQ(store.envelopes[0].messageId, store.added.back());
    } else {
      EXPECT_TRUE(LogHas("was stored as message 77"));
    }
    EXPECT_TRUE(FolderNames().empty());
    ASSERT_EQ(ImportMessageFiles(store, Pickup(""), nullptr), 0);
    EXPECT_EQ(store.added.size(), (c.storeHolds77 ? 1u : 0u) + (c.stored ? 1u : 0u)) << "a second pass";
  }
}

// A work file another import holds (another server on the folder) is its
// to finish.
TEST_F(PickupTest, AWorkFileAnotherImportHoldsIsLeftToIt) {
  Drop("h.eml.claimed", kMessage);
  Drop("h.eml.claimed-env", "joe@home.test\r\n");
  {
    platform::File held;
    ASSERT_TRUE(held.Open(Pickup("h.eml.claimed"), platform::FileAccess::Read, platform::FileShare::DenyAll,
                          platform::FileCreate::OpenExisting));
    ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
    EXPECT_TRUE(m_store.added.empty());
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"h.eml.claimed", "h.eml.claimed-env"}));
  }
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(m_store.added.size(), 1u);
  EXPECT_TRUE(FolderNames().empty());
}

// A kill between two envelopes of a stored message: the next pass queues
// the recipients its kept files name that have no envelope of it (as often
// as they are named), never one twice, and stores nothing again.
TEST_F(PickupTest, AMessageAKillLeftHalfQueuedGetsTheRestOfItsRecipients) {
  const std::string three = "ann@home.test\r\njoe@home.test\r\nbob@home.test\r\n";
  const std::vector<std::string> all = {"ann@home.test", "bob@home.test", "joe@home.test"};
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> held;  // the envelopes of message 77 before
    std::vector<std::string> want;  // and after, sorted
  } cases[] = {
      {"one of three", {{"a.eml.77.claimed", kMessage}, {"a.eml.77.claimed-env", three}}, {"joe@home.test"}, all},
      {"two of three", {{"a.eml.77.claimed", kMessage}, {"a.eml.77.claimed-env", three}},
       {"bob@home.test", "ann@home.test"}, all},
      {"all three", {{"a.eml.77.claimed", kMessage}, {"a.eml.77.claimed-env", three}}, all, all},
      {"a recipient named twice, queued once",
       {{"a.eml.77.claimed", kMessage},
        {"a.eml.77.claimed-env", "joe@home.test\r\nann@home.test\r\njoe@home.test\r\n"}},
       {"joe@home.test"}, {"ann@home.test", "joe@home.test", "joe@home.test"}},
      {"queued in other letter case",
       {{"a.eml.77.claimed", kMessage}, {"a.eml.77.claimed-env", "Joe@Home.test\r\nann@home.test\r\n"}},
       {"joe@home.test"}, {"ann@home.test", "joe@home.test"}},
      {"its envelope file under its first work name",
       {{"a.eml.77.claimed", kMessage}, {"a.eml.claimed-env", three}}, {"ann@home.test"}, all},
      {"no envelope file: its To and Cc fields",
       {{"a.eml.77.claimed", "From: j@far.test\r\nTo: ann@home.test, joe@home.test\r\nCC: bob@home.test\r\n\r\nx\r\n"}},
       {"bob@home.test"}, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TheLogControl().Clear();
    FakeComposerStore store(m_folder.Path(std::string("store-") + c.name));
    store.added.push_back(77);
    for (const std::string& address : c.held) store.envelopes.push_back({"", address, 77, 0});
    for (const auto& [name, text] : c.files) Drop(name, text);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      ASSERT_EQ(ImportMessageFiles(store, Pickup(""), nullptr), 0);
      EXPECT_EQ(store.added, std::vector<double>{77}) << "nothing is stored again";
      EXPECT_EQ(EnvelopesOf(store, 77), c.want);
      EXPECT_TRUE(FolderNames().empty());
    }
    EXPECT_EQ(LogCount("was stored as message 77 before its import stopped: " +
                       std::to_string(c.want.size() - c.held.size()) + " of its"),
              1);
    EXPECT_EQ(store.LiveMessages(), 0u);
  }
}

// An envelope work file whose message work file a stop removed first: gone
// once the store holds its message queued, else left and logged once.
TEST_F(PickupTest, AnEnvelopeWorkFileWithoutItsMessageFileGoesOnlyWhenItsMessageIsQueued) {
  m_store.added.push_back(77);
  m_store.envelopes.push_back({"", "joe@home.test", 77, 0});
  Drop("a.eml.77.claimed-env", "joe@home.test\r\n");
  Drop("b.eml.78.claimed-env", "joe@home.test\r\n");
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"b.eml.78.claimed-env"});
  EXPECT_EQ(LogCount("b.eml.78.claimed-env left in the folder"), 1);
  EXPECT_EQ(m_store.envelopes.size(), 1u);
  EXPECT_EQ(m_store.added.size(), 1u);
}

// A work file whose import is refused while a program dropped a new file
// under its name: the new file is stored, the old one keeps its work
// names until its name is free and then gets it back; no rename replaces
// a file, and the refusal is logged once over every pass.
TEST_F(PickupTest, AGivenBackFileNeverReplacesANewFileOfItsName) {
  Drop("w.eml.claimed", "Subject: old\r\n\r\nold\r\n");
  Drop("w.eml.claimed-env", "not an address\r\n");
  Drop("w.eml", "Subject: new\r\n\r\nnew\r\n");
  Drop("w.env", "bob@example.test\r\n");
  for (int pass = 0; pass < 4; ++pass) ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  ASSERT_EQ(m_store.added.size(), 1u);
  EXPECT_EQ(m_store.StoredText(m_store.added[0]), "Subject: new\r\n\r\nnew\r\n");
  EXPECT_EQ(Recipients(), std::vector<std::string>{"bob@example.test"});
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"w.eml", "w.env"}));
  EXPECT_EQ(platform::ReadAll(Pickup("w.eml")), "Subject: old\r\n\r\nold\r\n");
  EXPECT_EQ(platform::ReadAll(Pickup("w.env")), "not an address\r\n");
  EXPECT_EQ(LogCount("names no address"), 1);
  EXPECT_EQ(m_store.LiveMessages(), 0u);
}

// A file a program still writes waits: while it holds the file open for
// writing, and at the pass after it changed; then it is stored whole,
// once. Its ".env" file likewise.
TEST_F(PickupTest, AFileStillBeingWrittenWaitsAndIsStoredWhole) {
  const std::string text = "From: jane@far.test\r\nTo: nobody@else.test\r\nSubject: slow\r\n\r\nfirst\r\nsecond\r\n";
  {
    std::ofstream writer(Pickup("slow.eml"), std::ios::binary);
    writer << text.substr(0, 30) << std::flush;
    ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
    EXPECT_TRUE(m_store.added.empty()) << "held open for writing";
    writer << text.substr(30);
  }
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_TRUE(m_store.added.empty()) << "changed since the last pass";
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  ASSERT_EQ(m_store.added.size(), 1u);
  EXPECT_EQ(m_store.StoredText(m_store.added[0]), text);

  Drop("late.eml", kMessage);
  {
    std::ofstream writer(Pickup("late.env"), std::ios::binary);
    writer << "joe@home.test\r\n" << std::flush;
    ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
    EXPECT_EQ(m_store.added.size(), 1u) << "its envelope file is held open for writing";
    writer << "ann@home.test\r\n";
  }
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  ASSERT_EQ(m_store.added.size(), 2u);
  EXPECT_EQ(EnvelopesOf(m_store, m_store.added[1]), (std::vector<std::string>{"ann@home.test", "joe@home.test"}));
  EXPECT_TRUE(FolderNames().empty());
}

// A file is taken once its change time is the settle time (two seconds)
// old; one whose change time is ahead of the clock (the clock was set
// back) once a pass saw it unchanged.
TEST_F(PickupTest, AFileIsTakenOnceItHasNotChangedForTwoSeconds) {
  auto now = std::make_shared<int64_t>(0);
  SetClock(now);
  Drop("s.eml", kMessage);
  Drop("s.env", "joe@home.test\r\n");
  const int64_t changed = std::max(ChangedNs("s.eml"), ChangedNs("s.env"));
  *now = changed + 1'500'000'000;
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_TRUE(m_store.added.empty()) << "changed 1.5 s ago";
  *now = changed + 2'000'000'000;
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(m_store.added.size(), 1u) << "changed 2 s ago";

  Drop("t.eml", kMessage);
  Drop("t.env", "joe@home.test\r\n");
  *now = ChangedNs("t.eml") - 60'000'000'000;
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(m_store.added.size(), 1u) << "a change time a minute ahead, first seen";
  ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_EQ(m_store.added.size(), 2u) << "seen unchanged by the pass before";
}

TEST_F(PickupTest, AFolderThatCannotBeListedGivesTheErrorNumber) {
  EXPECT_NE(ImportMessageFiles(m_store, m_folder.Path("no-such-folder"), nullptr), 0);
  EXPECT_TRUE(LogHas("cannot list"));
}

}  // namespace

// Tests of the pick-up folder import: files with and without envelope
// files, recipients from the header, and files that are left in place.
#include "processing/message_pickup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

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
    EXPECT_EQ(ImportMessageFiles(store, Pickup(""), nullptr), 0);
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

// A file the server may not rename (here a folder stands at its work
// name) is never stored and logged once, however many passes meet it;
// once it can be claimed it is stored once.
TEST_F(PickupTest, AFileThatCannotBeClaimedStaysUnstoredAndIsLoggedOnce) {
  Drop("s.eml", kMessage);
  Drop("s.env", "joe@home.test\r\n");
  std::filesystem::create_directories(Pickup("s.eml.claimed"));
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(ImportMessageFiles(m_store, Pickup(""), nullptr), 0);
  EXPECT_TRUE(m_store.added.empty());
  EXPECT_EQ(m_store.LiveMessages(), 0u);
  EXPECT_EQ(LogCount("s.eml left in the folder: it cannot be renamed to claim it"), 1);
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
  EXPECT_EQ(LogCount("n.eml left in the folder"), 2) << "a changed file is logged again";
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

TEST_F(PickupTest, AFolderThatCannotBeListedGivesTheErrorNumber) {
  EXPECT_NE(ImportMessageFiles(m_store, m_folder.Path("no-such-folder"), nullptr), 0);
  EXPECT_TRUE(LogHas("cannot list"));
}

}  // namespace

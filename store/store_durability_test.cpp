// The durability of a stored message: what the store writes to the disk
// before a message counts as stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <functional>
#include <sstream>

#include "platform/file.h"
#include "platform/ole_date.h"
#include "store/store_env_test_util.h"
#include "store/tools/vaultry_store_messages.h"
#include "store/tools/vaultry_store_queue.h"

namespace {

using StoreDurabilityTest = EnvelopeFixture;

// A message counts as stored only once its body, its header, the folder
// entries naming them and its table row are on the disk: each is synced,
// and a failure of any of them refuses the message.
TEST_F(StoreDurabilityTest, AddMessageSyncsEveryFileAndRefusesOnAFailedSync) {
  struct Case {
    const char* name;
    const char* failingSuffix;  // the sync of a path ending so fails ("" none)
  } cases[] = {
      {"all synced", ""},
      {"the body file", ".msg"},
      {"the header file", ".hdr"},
      {"the message folder", "/"},
      {"the message table", "Msgs4.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldMessage m(m_store->NewMessage(), {m_store.get()});
    ASSERT_TRUE(m);
    m->Header() = "Subject: durable\r\n\r\n";
    ASSERT_EQ(m->Create(), 1);
    ASSERT_EQ(m->Write(std::string("body\r\n")), 1);
    m->Close();
    std::vector<std::string> synced;
    const std::string failing = c.failingSuffix;
    platform::SetSyncHookForTest([&](const std::string& path) {
      synced.push_back(path);
      const bool fails = !failing.empty() && path.size() >= failing.size() &&
                         path.compare(path.size() - failing.size(), failing.size(), failing) == 0;
      return fails ? EIO : 0;
    });
    const int added = m_store->AddMessage(m.get());
    platform::SetSyncHookForTest({});
    auto wasSynced = [&synced](const std::string& suffix) {
      for (const std::string& p : synced)
        if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
      return false;
    };
    if (failing.empty()) {
      EXPECT_EQ(added, 1);
      for (const char* suffix : {".msg", ".hdr", "/", "Msgs4.dbf"}) EXPECT_TRUE(wasSynced(suffix)) << suffix;
      EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", m->GetMessageID()), 1);
    } else {
      EXPECT_EQ(added, 0) << "a failed sync of " << failing << " must refuse the message";
      EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", m->GetMessageID()), 0);
    }
  }
}

// Every path synced while `action` runs.
std::vector<std::string> SyncsDuring(const std::function<void()>& action) {
  std::vector<std::string> synced;
  platform::SetSyncHookForTest([&synced](const std::string& path) {
    synced.push_back(path);
    return 0;
  });
  action();
  platform::SetSyncHookForTest({});
  return synced;
}

// Reading a stored message, through every way the readers take (the
// walks, the message's body and header, an export, the store tool's
// listings), writes nothing, so it syncs nothing: a sync of a file only
// read made POP3, IMAP and the console wait for the disk once a message.
TEST_F(StoreDurabilityTest, ReadingStoredMessagesSyncsNothing) {
  Held<CMessageDomain> domain(m_store.get(), AddDomain("example.org"));
  ASSERT_TRUE(domain);
  Held<CMessageBox> box(m_store.get(), AddBox(domain.get(), "alice", 300));
  ASSERT_TRUE(box);
  Held<CMessageFolder> inbox(m_store.get(), box->FindFolder(std::string("Inbox")));
  ASSERT_TRUE(inbox);
  const double id = StoreMessage(m_store.get(), "read me");
  ASSERT_NE(id, 0);
  Held<CMessageEnvelope> queued(m_store.get(), AddEnvelope(m_inBox, id, "bob", "far.test"));
  Held<CMessageEnvelope> delivered(m_store.get(), AddEnvelope(inbox.get(), id, "alice", "example.org"));
  // The store tool names a box's own folder.
  Held<CMessageEnvelope> filed(m_store.get(), AddEnvelope(box.get(), id, "alice", "example.org"));
  ASSERT_TRUE(queued && delivered && filed);
  const std::string exported = m_folder.Root() + "/exported.eml";
  std::ostringstream out, err;
  const std::string hex = delivered->GetMessageIDAsStr();
  const std::string uid = std::to_string(filed->GetFolderUID());

  struct Case {
    const char* name;
    std::function<void()> read;
  } cases[] = {
      {"walk, body lines, close",
       [&] {
         Held<CMessageEnvelope> walk(m_store.get(), inbox->GetFirstEnvelope());
         ASSERT_TRUE(walk);
         StoreHold<CMessage> message(walk.get(), walk->GetMessageA());
         ASSERT_TRUE(message);
         ASSERT_EQ(message->Open(), 1);
         std::string line;
         int lines = 0;
         while (message->ReadString(line)) ++lines;
         EXPECT_EQ(lines, 1);
         message->Close();
       }},
      {"found by id, header, raw read, close",
       [&] {
         StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
         ASSERT_TRUE(message);
         EXPECT_NE(message->GetEnvelope().find("read me"), std::string::npos);
         ASSERT_EQ(message->Open(kShareDenyWrite), 1);
         char block[64];
         EXPECT_GT(message->Read(block, sizeof block), 0u);
         message->Close();
       }},
      {"opened for writing, nothing written",
       [&] {
         StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
         ASSERT_TRUE(message);
         ASSERT_EQ(message->Open(kOpenReadWrite | kShareDenyWrite), 1);
         message->Close();
       }},
      {"export", [&] {
         StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
         ASSERT_TRUE(message);
         EXPECT_EQ(message->Export(exported), 1);
       }},
      {"tool: queue", [&] { EXPECT_EQ(RunQueueCommand(m_store.get(), "queue", {}, out, err, platform::OleDateNow()), 0); }},
      {"tool: box", [&] {
         EXPECT_EQ(RunQueueCommand(m_store.get(), "box", {"example.org", "alice"}, out, err, platform::OleDateNow()), 0);
       }},
      {"tool: show", [&] { EXPECT_EQ(RunQueueCommand(m_store.get(), "show", {hex}, out, err, platform::OleDateNow()), 0); }},
      {"tool: envelopes", [&] { EXPECT_EQ(RunMessageCommand(m_store.get(), "envelopes", {"example.org", "alice"}, out, err), 0); }},
      {"tool: messages", [&] { EXPECT_EQ(RunMessageCommand(m_store.get(), "messages", {}, out, err), 0); }},
      {"tool: export", [&] {
         EXPECT_EQ(RunMessageCommand(m_store.get(), "export", {"example.org", "alice", uid, exported}, out, err), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> synced = SyncsDuring(c.read);
    EXPECT_TRUE(synced.empty()) << synced.size() << " syncs, the first of " << (synced.empty() ? std::string() : synced.front());
  }
  EXPECT_TRUE(err.str().empty()) << err.str();

  // A handle that wrote still syncs its file when it closes.
  const std::vector<std::string> written = SyncsDuring([&] {
    StoreHold<CMessage> message(m_store.get(), m_store->FindMessage(id));
    ASSERT_TRUE(message);
    ASSERT_EQ(message->Open(kOpenReadWrite | kShareDenyWrite), 1);
    ASSERT_EQ(message->Write(std::string("more\r\n")), 1);
    message->Close();
  });
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], StoreHold<CMessage>(m_store.get(), m_store->FindMessage(id))->GetPath());
}

}  // namespace

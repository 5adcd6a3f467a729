// The durability of a stored message: what the store writes to the disk
// before a message counts as stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file.h"
#include "store/store_env_test_util.h"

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

}  // namespace

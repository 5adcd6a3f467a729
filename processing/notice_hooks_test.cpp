// Tests of the notice hooks: the disk watchdog's warning and the flood
// detector's notice reach the postmaster through the composer.
#include "processing/notice_hooks.h"

#include <gtest/gtest.h>

#include "core/disk_watchdog.h"
#include "core/server_addresses.h"
#include "processing/composer_test_store.h"
#include "protocols/dos_detector.h"
#include "core/list_test_env.h"

namespace {

// Hands the hooks a view of one long-lived test store.
class StoreView : public IComposerStore {
 public:
  explicit StoreView(FakeComposerStore& store) : m_store(store) {}
  CMessage* NewMessage() override { return m_store.NewMessage(); }
  int AddMessage(CMessage& message) override { return m_store.AddMessage(message); }
  void ReleaseMessage(CMessage* message) override { m_store.ReleaseMessage(message); }
  std::unique_ptr<IEnvelopeQueue> OpenQueue(CMessageBox* target) override { return m_store.OpenQueue(target); }
  bool IsInBox(CMessageBox* box) override { return m_store.IsInBox(box); }
  int StoreAndQueue(CMessage& message, CMessageBox* target, const std::vector<CAddress>& recipients) override {
    return m_store.StoreAndQueue(message, target, recipients);
  }
  bool FindQueuedAddresses(double id, std::vector<std::string>& addresses) override {
    return m_store.FindQueuedAddresses(id, addresses);
  }

 private:
  // Held by reference, not owned: the hooks get a StoreView in a unique_ptr, and when that view is
  // destroyed the fake store and what it recorded must still be there for the test to read.
  FakeComposerStore& m_store;
};

class NoticeHooksTest : public ListTestEnv {
 protected:
  // MakeProgramFolder runs before the writes because both templates lie under "program/". A
  // template's first line becomes the mail's subject and the rest its body, with $COMMENT$
  // replaced in either place.
  void SetUp() override {
    ListTestEnv::SetUp();
    SetPrimaryDomain("home.test");
    ASSERT_NO_FATAL_FAILURE(MakeProgramFolder());
    m_folder.WriteFile("program/disklow.tpl", "Disk space low\r\n$COMMENT$\r\n");
    m_folder.WriteFile("program/DoSDetected.tpl", "Flood from $COMMENT$\r\nSee the log.\r\n");
    RegisterSystemMessageHooks([this]() -> std::unique_ptr<IComposerStore> {
      // The flag is read each time the hooks ask for a store, so a test can still set it after
      // SetUp has registered the factory.
      if (m_isStoreMissing) return nullptr;
      return std::make_unique<StoreView>(m_store);
    });
  }
  void TearDown() override {
    // The registered factory captures this, so it has to go before the fixture does.
    UnregisterSystemMessageHooks();
    SetDiskSpaceSettings(DiskSpaceSettings());
    ResetPrimaryDomainCache();
    ListTestEnv::TearDown();
  }

  // The base class's m_folder is built before this member, so its path can be used in this
  // initializer.
  FakeComposerStore m_store{m_folder.Path("store")};
  bool m_isStoreMissing = false;
};

TEST_F(NoticeHooksTest, LowDiskSpaceWarnsThePostmasterOnce) {
  DiskSpaceSettings settings;
  settings.checkFreeSpace = 1;
  settings.shutDownServices = 0;
  settings.warnPostmaster = 1;
  // Thresholds are in bytes while the warning speaks of KB: 1536000 / 1024 gives the 1500 KB and
  // 102400 / 1024 the 100 KB expected below.
  settings.warnThreshold = 1536000;
  SetDiskSpaceSettings(settings);
  CDiskWatchdog watchdog(
      [](const std::string&, uint64_t* total, uint64_t* freeBytes) {
        *total = 1 << 30;
        *freeBytes = 102400;
        return true;
      },
      "/volume");
  watchdog.Pass();
  // The second pass reads the same low value and must add no second mail, hence one message and
  // one envelope.
  watchdog.Pass();
  ASSERT_EQ(m_store.added.size(), 1u);
  ASSERT_EQ(m_store.envelopes.size(), 1u);
  EXPECT_EQ(m_store.envelopes[0].address, "postmaster@home.test");
  EXPECT_EQ(m_store.envelopes[0].type, 2);
  const std::string text = m_store.StoredText(26);
  EXPECT_NE(text.find("\r\nFrom: \"mail daemon\" <mail-daemon@home.test>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nSubject: Disk space low\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nFree disk space on /volume is low: the warning level is 1500 KB and 100 KB are "
                      "left.\r\n"),
            std::string::npos)
      << text;
}

TEST_F(NoticeHooksTest, FloodNoticeUsesTheDetectorsTemplateAndText) {
  CDoSRecord record;
  record.reason = kDoSTooManyConnections;
  GetDoSDetector().Notify(0x0200007F, record);  // 127.0.0.2 in network order
  ASSERT_EQ(m_store.envelopes.size(), 1u);
  EXPECT_EQ(m_store.envelopes[0].address, "postmaster@home.test");
  const std::string text = m_store.StoredText(26);
  // This template has $COMMENT$ in its first line, so the detector's text lands in the subject.
  // The match stops at the dash, which leaves the wording of the reason open.
  EXPECT_NE(text.find("\r\nSubject: Flood from 127.0.0.2 - "), std::string::npos) << text;
  EXPECT_NE(text.find("See the log.\r\n"), std::string::npos) << text;
}

TEST_F(NoticeHooksTest, NoStoreMeansNoNoticeAndALogLine) {
  m_isStoreMissing = true;
  CDoSRecord record;
  record.reason = kDoSTooManyConnections;
  GetDoSDetector().Notify(0x0200007F, record);
  EXPECT_TRUE(m_store.added.empty());
  EXPECT_TRUE(LogHas("cannot be opened"));
  // Two log lines are expected: one for the store that did not open and one for the notice that
  // was lost with it.
  EXPECT_TRUE(LogHas("Flood notice could not be queued"));
}

}  // namespace

// imap/imap_open_messages_test.cpp - messages kept open for the process's
// FETCH commands: kept only while one runs, served whole after their files
// went, never hiding a rewrite for longer than the hold, never a header
// alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "imap/imap_open_messages.h"
#include "platform/file.h"
#include "platform/test_folder.h"

namespace {

using Got = ImapOpenMessages::Got;

// Opens the file as the store's header rewrite does (read and write, deny
// all, emptied); true when no reader's share records refused it.
bool RewriteHeader(const std::string& path, const std::string& text) {
  platform::File file;
  if (!file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyAll,
                 platform::FileCreate::CreateAlways)) {
    return false;
  }
  return file.WriteAt(0, text.data(), static_cast<int64_t>(text.size())) && file.Close();
}

class ImapOpenMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder.WriteFile("M1.hdr", "Subject: one\r\n\r\n");
    m_folder.WriteFile("M1.msg", "the first body\r\n");
    m_folder.WriteFile("M2.hdr", "Subject: two\r\n\r\n");
    m_folder.WriteFile("M2.msg", "the second body\r\n");
  }
  std::string Header(int n) const { return m_folder.Path("M" + std::to_string(n) + ".hdr"); }
  std::string Body(int n) const { return m_folder.Path("M" + std::to_string(n) + ".msg"); }
  Got Read(int n, std::shared_ptr<const std::string>* bytes) {
    std::string error;
    const Got got = m_set.Read(Header(n), Body(n), bytes, &error);
    EXPECT_EQ(got == Got::kFailed, !error.empty()) << error;
    return got;
  }

  platform::TestFolder m_folder;
  ImapOpenMessages m_set;
};

TEST_F(ImapOpenMessagesTest, KeptWhileAFetchRunsServedWholeAfterTheFilesWent) {
  std::shared_ptr<const std::string> first;
  {
    ImapOpenMessages::Use fetch(m_set);
    ASSERT_EQ(Read(1, &first), Got::kRead);
    EXPECT_EQ(*first, "Subject: one\r\n\r\nthe first body\r\n");
    EXPECT_EQ(m_set.KeptCount(), 1u);
    // The held header keeps a rewrite out while the bytes are served.
    EXPECT_FALSE(RewriteHeader(Header(1), "Subject: changed\r\n\r\n"));
    // Another process expunges the message: its files' names go.
    ASSERT_EQ(std::remove(Header(1).c_str()), 0);
    ASSERT_EQ(std::remove(Body(1).c_str()), 0);
    std::shared_ptr<const std::string> again;
    ASSERT_EQ(Read(1, &again), Got::kRead);
    EXPECT_EQ(again, first) << "not the kept bytes";
  }
  // The last FETCH ended: nothing is kept, the files are read again.
  EXPECT_EQ(m_set.KeptCount(), 0u);
  std::shared_ptr<const std::string> gone;
  EXPECT_EQ(Read(1, &gone), Got::kHeaderMissing);
  EXPECT_FALSE(gone);
  EXPECT_EQ(*first, "Subject: one\r\n\r\nthe first body\r\n");
}

TEST_F(ImapOpenMessagesTest, NothingKeptWithoutAFetchSoARewriteIsSeen) {
  std::shared_ptr<const std::string> bytes;
  ASSERT_EQ(Read(2, &bytes), Got::kRead);
  EXPECT_EQ(m_set.KeptCount(), 0u);
  ASSERT_TRUE(RewriteHeader(Header(2), "Subject: rewritten\r\n\r\n"));
  ASSERT_EQ(Read(2, &bytes), Got::kRead);
  EXPECT_EQ(*bytes, "Subject: rewritten\r\n\r\nthe second body\r\n");
}

TEST_F(ImapOpenMessagesTest, ARewriteWaitsNoLongerThanTheHoldWhileFetchesRun) {
  m_set.SetHoldForTest(std::chrono::milliseconds(100));
  ImapOpenMessages::Use fetch(m_set);
  std::shared_ptr<const std::string> bytes;
  ASSERT_EQ(Read(1, &bytes), Got::kRead);
  ASSERT_FALSE(RewriteHeader(Header(1), "Subject: later\r\n\r\n"));
  // Other reads go on; once the first message is held too long it goes.
  bool rewritten = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!rewritten && std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(Read(2, &bytes), Got::kRead);
    rewritten = RewriteHeader(Header(1), "Subject: later\r\n\r\n");
    if (!rewritten) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(rewritten) << "the header stayed held";
  ASSERT_EQ(Read(1, &bytes), Got::kRead);
  EXPECT_EQ(*bytes, "Subject: later\r\n\r\nthe first body\r\n");
}

TEST_F(ImapOpenMessagesTest, AMissingBodyIsNeverTheHeaderAlone) {
  ImapOpenMessages::Use fetch(m_set);
  ASSERT_EQ(std::remove(Body(2).c_str()), 0);
  std::shared_ptr<const std::string> bytes;
  EXPECT_EQ(Read(2, &bytes), Got::kBodyMissing);
  EXPECT_FALSE(bytes);
  EXPECT_EQ(m_set.KeptCount(), 0u);
}

TEST_F(ImapOpenMessagesTest, AHeaderBeingRewrittenIsWaitedForAndReadWhole) {
  platform::File writer;
  ASSERT_TRUE(writer.Open(Header(1), platform::FileAccess::ReadWrite, platform::FileShare::DenyAll,
                          platform::FileCreate::CreateAlways));
  std::atomic<bool> started{false};
  std::shared_ptr<const std::string> bytes;
  Got got = Got::kFailed;
  std::thread reader([&] {
    started = true;
    got = Read(1, &bytes);
  });
  while (!started) std::this_thread::yield();
  // The reader is refused while the file is emptied and written again.
  const std::string text = "Subject: one, rewritten at length\r\nX-Long: " + std::string(5000, 'x') + "\r\n\r\n";
  for (size_t at = 0; at < text.size(); at += 1000) {
    ASSERT_TRUE(writer.WriteAt(static_cast<int64_t>(at), text.data() + at,
                               static_cast<int64_t>(std::min<size_t>(1000, text.size() - at))));
  }
  ASSERT_TRUE(writer.Close());
  reader.join();
  ASSERT_EQ(got, Got::kRead);
  EXPECT_EQ(*bytes, text + "the first body\r\n");
}

}  // namespace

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
#include <vector>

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

TEST_F(ImapOpenMessagesTest, KeptWhileFetchesRunServedWholeAfterTheFilesWent) {
  std::shared_ptr<const std::string> first;
  {
    ImapOpenMessages::Use fetch(m_set), other(m_set);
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
  ImapOpenMessages::Use fetch(m_set), other(m_set);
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
  ImapOpenMessages::Use fetch(m_set), other(m_set);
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

TEST_F(ImapOpenMessagesTest, OneFetchAloneKeepsNothing) {
  {
    ImapOpenMessages::Use fetch(m_set);
    std::shared_ptr<const std::string> bytes;
    ASSERT_EQ(Read(1, &bytes), Got::kRead);
    EXPECT_EQ(m_set.KeptCount(), 0u);
    // Its header is not held: a rewrite goes through while the FETCH runs.
    EXPECT_TRUE(RewriteHeader(Header(1), "Subject: at once\r\n\r\n"));
    ASSERT_EQ(Read(1, &bytes), Got::kRead);
    EXPECT_EQ(*bytes, "Subject: at once\r\n\r\nthe first body\r\n");
    // Another FETCH begins: what is read now is kept for both.
    ImapOpenMessages::Use other(m_set);
    ASSERT_EQ(Read(2, &bytes), Got::kRead);
    EXPECT_EQ(m_set.KeptCount(), 1u);
    EXPECT_FALSE(RewriteHeader(Header(2), "Subject: not now\r\n\r\n"));
  }
  EXPECT_EQ(m_set.KeptCount(), 0u);
}

TEST_F(ImapOpenMessagesTest, AHeldHeaderLetsTheStoresOwnReadersIn) {
  ImapOpenMessages::Use fetch(m_set), other(m_set);
  std::shared_ptr<const std::string> bytes;
  ASSERT_EQ(Read(1, &bytes), Got::kRead);
  // A reader of the header under the share records (the store's own, deny
  // write) opens beside the kept one; a writer that denies all does not.
  platform::File reader;
  EXPECT_TRUE(reader.Open(Header(1), platform::FileAccess::Read, platform::FileShare::DenyWrite,
                          platform::FileCreate::OpenExisting))
      << reader.LastErrorText();
  EXPECT_FALSE(RewriteHeader(Header(1), "Subject: no\r\n\r\n"));
}

TEST_F(ImapOpenMessagesTest, LargeHeadersAndBodiesAreReadWhole) {
  // Past the reads' 64 KB block, in both files.
  std::string header = "Subject: large\r\n";
  while (header.size() < 200000) header += "X-Filler: " + std::to_string(header.size()) + "\r\n";
  header += "\r\n";
  std::string body;
  while (body.size() < 150000) body += "body line " + std::to_string(body.size()) + "\r\n";
  m_folder.WriteFile("M1.hdr", header);
  m_folder.WriteFile("M1.msg", body);
  std::shared_ptr<const std::string> bytes;
  ASSERT_EQ(Read(1, &bytes), Got::kRead);
  EXPECT_TRUE(*bytes == header + body) << bytes->size() << " bytes instead of " << header.size() + body.size();
}

// Readers (some within a FETCH, so that they keep what they read, some not)
// and a writer rewriting a header in place, at once: every read is the old
// header whole or the new one whole, with the body, never a mix, a cut or
// a failure.
TEST_F(ImapOpenMessagesTest, ReadsBesideRewritesAreWholeOldOrWholeNew) {
  m_set.SetHoldForTest(std::chrono::milliseconds(5));
  const std::string texts[] = {"Subject: short\r\n\r\n",
                               "Subject: long\r\nX-Long: " + std::string(20000, 'l') + "\r\n\r\n"};
  m_folder.WriteFile("M1.hdr", texts[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  std::thread writer([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int n = 1; n <= 40 && std::chrono::steady_clock::now() < end;) {
      if (RewriteHeader(Header(1), texts[n % 2])) {
        ++n;
        ++rewrites;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    stop = true;
  });
  std::atomic<int> reads{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      while (!stop) {
        std::shared_ptr<const std::string> bytes;
        std::string error;
        Got got;
        if (r == 0) {
          got = m_set.Read(Header(1), Body(1), &bytes, &error);
        } else {
          // Two FETCHes: what is read is kept.
          ImapOpenMessages::Use fetch(m_set), other(m_set);
          got = m_set.Read(Header(1), Body(1), &bytes, &error);
        }
        ++reads;
        if (got != Got::kRead || (*bytes != texts[0] + "the first body\r\n" && *bytes != texts[1] + "the first body\r\n")) {
          ++wrong;
        }
        // Room for the writer: a header read again at once would be held
        // again at once.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(rewrites.load(), 40) << "the readers kept the writer out";
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "of " << reads.load() << " reads";
}

}  // namespace

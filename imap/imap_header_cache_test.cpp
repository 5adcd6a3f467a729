// imap/imap_header_cache_test.cpp - the process's header cache of SEARCH:
// hits while a file stays as read, a file rewritten, replaced or removed
// read again, recent files not kept, the byte budget with the least
// recently used going first and entries used lately kept, the bytes
// counted against what the heap holds, what is held beside it counted in
// its budget, idle entries released (by a call and by the sweeping
// thread), what is made of a header and of a whole message kept with them,
// the body file's size, two threads at once. Its use by SEARCH and FETCH
// through real sessions is in imap_fetch_test.cpp.
#include "imap/imap_header_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "imap/imap_budget_share.h"
#include "platform/process.h"
#include "platform/test_folder.h"

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes the file in place (truncated, the same inode), as the store
// rewrites a header.
void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::shared_ptr<const std::string> Read(const std::string& path, platform::FileIdentity* identity) {
  auto text = std::make_shared<std::string>();
  std::string error;
  EXPECT_EQ(platform::ReadWholeFileUnshared(path, 1 << 20, *text, error, identity), platform::WholeFileRead::kRead)
      << path;
  return text;
}

class HeaderCacheTest : public ::testing::Test {
 protected:
  // A header file of `size` bytes (at least the subject line) under the name.
  std::string Header(const std::string& name, size_t size = 0) {
    const std::string path = m_folder.Root() + "/" + name + ".hdr";
    std::string text = "Subject: " + name + "\r\n\r\n";
    if (text.size() < size) text.insert(0, "X-Pad: " + std::string(size - text.size() - 9, 'p') + "\r\n");
    Write(path, text);
    return path;
  }
  // The message id a file stands for (each file its own; threads only
  // look up ids given before they start).
  uint64_t IdOf(const std::string& path) {
    auto it = m_ids.find(path);
    return it != m_ids.end() ? it->second : m_ids.emplace(path, m_ids.size() + 1).first->second;
  }
  std::shared_ptr<const std::string> Find(ImapHeaderCache& cache, const std::string& path) {
    return cache.Find(m_folder.Root(), IdOf(path));
  }
  // Reads the file and offers it to the cache as SEARCH does.
  void Fill(ImapHeaderCache& cache, const std::string& path) {
    const ImapHeaderCache::Ticket ticket = cache.BeginRead(path);
    platform::FileIdentity identity;
    const int64_t now = NowNs();
    auto text = Read(path, &identity);
    cache.Keep(m_folder.Root(), IdOf(path), path, identity, text, now, ticket);
  }

  // The bytes a cache counts holding the first `count` files.
  size_t BytesOf(const std::vector<std::string>& paths, size_t count) {
    ImapHeaderCache probe(size_t{1} << 30, 1 << 16, 0, 0);
    for (size_t i = 0; i < count; ++i) Fill(probe, paths[i]);
    return probe.Tally().bytes;
  }

  platform::TestFolder m_folder;
  std::map<std::string, uint64_t> m_ids;
};

TEST_F(HeaderCacheTest, AnswersWhileTheFileIsAsReadAndReadsAgainWhenItChanged) {
  ImapHeaderCache cache(1 << 20, 1 << 16, 0);
  const std::string a = Header("a"), b = Header("b");
  EXPECT_EQ(Find(cache, a), nullptr) << "nothing kept yet";
  Fill(cache, a);
  Fill(cache, b);
  cache.Refresh();
  auto got = Find(cache, a);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, "Subject: a\r\n\r\n");
  EXPECT_EQ(cache.Tally().hits, 1u);
  EXPECT_EQ(cache.Tally().checks, 0u) << "its folder watched and nothing told: the file is not looked at";
  EXPECT_EQ(cache.Tally().misses, 1u);
  // Rewritten in place with another length: read again, never the old bytes.
  Write(a, "Subject: a, rewritten\r\n\r\n");
  cache.Refresh();
  EXPECT_EQ(Find(cache, a), nullptr);
  EXPECT_EQ(cache.Tally().stale, 1u);
  EXPECT_EQ(cache.Tally().entries, 1u) << "the stale entry went";
  Fill(cache, a);
  ASSERT_NE(Find(cache, a), nullptr);
  EXPECT_EQ(*Find(cache, a), "Subject: a, rewritten\r\n\r\n");
  // Removed: read again (and found missing).
  std::filesystem::remove(b);
  cache.Refresh();
  EXPECT_EQ(Find(cache, b), nullptr);
  // Made again under the same name with bytes of the same length (an id
  // used again) after the old one, written an hour ago, was kept: another
  // file, so read again.
  Header("b");
  std::filesystem::last_write_time(b, std::filesystem::last_write_time(b) - std::chrono::hours(1));
  Fill(cache, b);
  cache.Refresh();
  ASSERT_NE(Find(cache, b), nullptr);
  std::filesystem::remove(b);
  Write(b, "Subject: B\r\n\r\n");
  cache.Refresh();
  EXPECT_EQ(Find(cache, b), nullptr) << "a new file of the same length";
  // The same file kept under another store's name (a store folder named
  // two ways): one entry, so that a change told for the file reaches it.
  platform::FileIdentity identity;
  const ImapHeaderCache::Ticket ticket = cache.BeginRead(a);
  const int64_t now = NowNs();
  cache.Keep(m_folder.Root() + "/.", IdOf(a), a, identity, Read(a, &identity), now, ticket);
  EXPECT_EQ(Find(cache, a), nullptr);
  EXPECT_NE(cache.Find(m_folder.Root() + "/.", IdOf(a)), nullptr);
  // Changed by another program the same way.
  Fill(cache, b);
  cache.Refresh();
  ASSERT_NE(Find(cache, b), nullptr);
  ASSERT_EQ(std::system(("printf 'Subject: from elsewhere\\r\\n\\r\\n' > '" + b + "'").c_str()), 0);
  cache.Refresh();
  EXPECT_EQ(Find(cache, b), nullptr);
}

TEST_F(HeaderCacheTest, ChecksTheFileWhereAChangeMayNotHaveBeenTold) {
  ImapHeaderCache cache(1 << 20, 1 << 16, 0);
  const std::string a = Header("a"), b = Header("b");
  // Kept without its folder watched: a stat at every use.
  platform::FileIdentity identity;
  cache.Keep(m_folder.Root(), IdOf(a), a, identity, Read(a, &identity), NowNs(), ImapHeaderCache::Ticket{});
  ASSERT_NE(Find(cache, a), nullptr);
  ASSERT_NE(Find(cache, a), nullptr);
  EXPECT_EQ(cache.Tally().checks, 2u);
  // A change taken between the start of a read and its keeping may be of
  // that file after the read: checked once, then answered alone.
  const ImapHeaderCache::Ticket ticket = cache.BeginRead(b);
  auto text = Read(b, &identity);
  Write(a, "Subject: a, changed\r\n\r\n");
  cache.Refresh();
  cache.Keep(m_folder.Root(), IdOf(b), b, identity, text, NowNs(), ticket);
  ASSERT_NE(Find(cache, b), nullptr);
  EXPECT_EQ(cache.Tally().checks, 3u);
  ASSERT_NE(Find(cache, b), nullptr);
  EXPECT_EQ(cache.Tally().checks, 3u);
  // The folder moved away: its entries are checked (and gone).
  const std::string moved = m_folder.Root() + "/moved";
  const std::string sub = m_folder.Root() + "/sub";
  std::filesystem::create_directory(sub);
  const std::string c = sub + "/c.hdr";
  Write(c, "Subject: c\r\n\r\n");
  Fill(cache, c);
  cache.Refresh();
  ASSERT_NE(Find(cache, c), nullptr);
  std::filesystem::rename(sub, moved);
  cache.Refresh();
  EXPECT_EQ(Find(cache, c), nullptr);
}

TEST_F(HeaderCacheTest, ChecksEveryEntryAfterTheSystemDroppedChanges) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limitFile >> limit) || limit > 200000) GTEST_SKIP() << "the queue's bound is not known or too large";
  ImapHeaderCache cache(1 << 20, 1 << 16, 0);
  const std::string a = Header("a"), b = Header("b"), one = Header("one"), two = Header("two");
  Fill(cache, a);
  Fill(cache, b);
  cache.Refresh();
  ASSERT_NE(Find(cache, a), nullptr);
  EXPECT_EQ(cache.Tally().checks, 0u);
  // After more changes than the system queues (two files in turn: a
  // change repeated at once is folded into one), one of a kept file is lost.
  const auto when = std::filesystem::last_write_time(one);
  for (long i = 0; i <= limit; ++i) std::filesystem::last_write_time(i % 2 == 0 ? one : two, when);
  Write(a, "Subject: a, changed meanwhile\r\n\r\n");
  cache.Refresh();
  EXPECT_EQ(Find(cache, a), nullptr) << "read again";
  ASSERT_NE(Find(cache, b), nullptr);
  EXPECT_EQ(cache.Tally().checks, 1u) << "the unchanged one checked";
  ASSERT_NE(Find(cache, b), nullptr);
  EXPECT_EQ(cache.Tally().checks, 1u) << "and answered alone again";
}

TEST_F(HeaderCacheTest, KeepsNoFileChangedWithinTheSettleTime) {
  ImapHeaderCache cache(1 << 20, 1 << 16, ImapHeaderCache::kSettleNs);
  const std::string a = Header("a");
  Fill(cache, a);
  EXPECT_EQ(Find(cache, a), nullptr) << "a file written just now may change again within its clock's tick";
  EXPECT_EQ(cache.Tally().entries, 0u);
  // The same read a settle time later is kept.
  platform::FileIdentity identity;
  const ImapHeaderCache::Ticket ticket = cache.BeginRead(a);
  auto text = Read(a, &identity);
  cache.Keep(m_folder.Root(), IdOf(a), a, identity, text, identity.changedNs + ImapHeaderCache::kSettleNs, ticket);
  EXPECT_NE(Find(cache, a), nullptr);
}

TEST_F(HeaderCacheTest, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  std::vector<std::string> paths = {Header("m0", 1000), Header("m1", 1000), Header("m2", 1000), Header("m3", 1000)};
  const size_t three = BytesOf(paths, 3);
  ImapHeaderCache cache(three, 4000, 0, 0);
  for (int i = 0; i < 3; ++i) Fill(cache, paths[i]);
  EXPECT_EQ(cache.Tally().bytes, three);
  ASSERT_NE(Find(cache, paths[0]), nullptr) << "m0 used last now, m1 the least recently";
  Fill(cache, paths[3]);
  const ImapHeaderCache::Counts tally = cache.Tally();
  EXPECT_EQ(tally.evicted, 1u);
  EXPECT_EQ(tally.entries, 3u);
  EXPECT_LE(tally.bytes, three);
  EXPECT_EQ(Find(cache, paths[1]), nullptr) << "the least recently used went";
  for (int i : {0, 2, 3}) EXPECT_NE(Find(cache, paths[i]), nullptr) << i;
  // A header over the limit for one message is read each time, never kept,
  // and drops nothing.
  const std::string big = Header("big", 5000);
  Fill(cache, big);
  EXPECT_EQ(Find(cache, big), nullptr);
  EXPECT_EQ(cache.Tally().entries, 3u);
  // Filling it twice over keeps the budget.
  for (int i = 0; i < 8; ++i) Fill(cache, Header("n" + std::to_string(i), 1000));
  EXPECT_LE(cache.Tally().bytes, three);
  EXPECT_EQ(cache.Tally().entries, 3u);
  // What is made of the messages counts too: the least recently used
  // header goes for the facts of another.
  auto header = Find(cache, Header("n7"));
  ASSERT_NE(header, nullptr);
  auto facts = std::make_shared<ImapHeaderFacts>();
  facts->envelope.assign(600, 'e');
  cache.KeepFacts(m_folder.Root(), IdOf(Header("n7")), header.get(), facts);
  EXPECT_NE(cache.FindFacts(m_folder.Root(), IdOf(Header("n7")), header.get()), nullptr);
  EXPECT_EQ(cache.Tally().entries, 2u);
  EXPECT_LE(cache.Tally().bytes, three);
}

// A listing larger than the budget keeps what fits and finds it again: an
// entry used lately is not pushed out by a new one, which is then not kept;
// once unused for the recent time it goes for a new one as before.
TEST_F(HeaderCacheTest, EntriesUsedLatelyStayAndWhatDoesNotFitBesideThemIsNotKept) {
  std::vector<std::string> paths = {Header("r0", 1000), Header("r1", 1000), Header("r2", 1000), Header("r3", 1000)};
  const int64_t recent = int64_t{1500} * 1000000;
  ImapHeaderCache cache(BytesOf(paths, 3), 4000, 0, recent);
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : paths)
      if (Find(cache, path) == nullptr) Fill(cache, path);
  }
  for (int i = 0; i < 3; ++i) EXPECT_NE(Find(cache, paths[static_cast<size_t>(i)]), nullptr) << i;
  EXPECT_EQ(Find(cache, paths[3]), nullptr);
  EXPECT_EQ(cache.Tally().evicted, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  ASSERT_NE(Find(cache, paths[1]), nullptr);
  ASSERT_NE(Find(cache, paths[2]), nullptr);
  Fill(cache, paths[3]);
  EXPECT_EQ(cache.Tally().evicted, 1u);
  EXPECT_EQ(Find(cache, paths[0]), nullptr) << "unused for longer than the recent time";
  EXPECT_NE(Find(cache, paths[3]), nullptr);
}

// What the plug-in holds beside the cache (the sessions' views, the
// folders' snapshots) counts in its budget: the cache makes room at once,
// entries used lately going too, keeps nothing new while there is none,
// and fills again once the shares fall or go.
TEST_F(HeaderCacheTest, WhatIsHeldBesideItCountsInItsBudget) {
  std::vector<std::string> paths = {Header("s0", 1000), Header("s1", 1000), Header("s2", 1000), Header("s3", 1000)};
  const size_t three = BytesOf(paths, 3);
  // Every entry counts as used lately (for an hour).
  ImapHeaderCache cache(three, 4000, 0, int64_t{3600} * 1000000000);
  for (int i = 0; i < 3; ++i) Fill(cache, paths[static_cast<size_t>(i)]);
  ASSERT_EQ(cache.Tally().bytes, three);
  ASSERT_NE(Find(cache, paths[0]), nullptr) << "s1 the least recently used now";
  {
    ImapBudgetShare view(cache);
    view.Set(1);
    ImapHeaderCache::Counts tally = cache.Tally();
    EXPECT_EQ(tally.shared, 1u);
    EXPECT_EQ(tally.entries, 2u) << "one entry made room, though used lately";
    EXPECT_EQ(tally.evicted, 1u);
    EXPECT_LE(tally.bytes + tally.shared, three);
    EXPECT_EQ(Find(cache, paths[1]), nullptr);
    for (int i : {0, 2}) EXPECT_NE(Find(cache, paths[static_cast<size_t>(i)]), nullptr) << i;
    // No room beside the entries used lately: a new one is not kept.
    Fill(cache, paths[3]);
    EXPECT_EQ(Find(cache, paths[3]), nullptr);
    EXPECT_EQ(cache.Tally().entries, 2u);
    // A share as big as the budget leaves the cache nothing.
    ImapBudgetShare snapshot(cache);
    snapshot.Set(three);
    tally = cache.Tally();
    EXPECT_EQ(tally.entries, 0u);
    EXPECT_EQ(tally.shared, three + 1);
    Fill(cache, paths[0]);
    EXPECT_EQ(cache.Tally().entries, 0u);
    // Given back: the cache fills again.
    snapshot.Set(0);
    EXPECT_EQ(cache.Tally().shared, 1u);
    Fill(cache, paths[0]);
    EXPECT_NE(Find(cache, paths[0]), nullptr);
  }
  EXPECT_EQ(cache.Tally().shared, 0u) << "a share that goes gives its bytes back";
  for (int i = 1; i < 3; ++i) Fill(cache, paths[static_cast<size_t>(i)]);
  EXPECT_EQ(cache.Tally().entries, 3u);
}

// The bytes counted are what the entries take of the heap: the heap's
// blocks in use grow by about as much as a cache fills (never more; a
// checked build counts only the bytes asked for, so somewhat less) and
// fall back when it empties.
TEST_F(HeaderCacheTest, CountsWhatItsEntriesTakeOfTheHeap) {
  ImapHeaderCache cache(size_t{1} << 30, 1 << 16, 0);
  constexpr int kMessages = 3000;
  std::vector<std::string> paths;
  for (int i = 0; i < kMessages; ++i) paths.push_back(Header("h" + std::to_string(i), 200 + (i * 37) % 1500));
  for (const std::string& p : paths) IdOf(p);
  Fill(cache, Header("warm"));  // the folder's watch and the store's number
  const uint64_t before = platform::HeapBytesInUse();
  const size_t countedBefore = cache.Tally().bytes;
  for (int i = 0; i < kMessages; ++i) {
    Fill(cache, paths[static_cast<size_t>(i)]);
    auto header = Find(cache, paths[static_cast<size_t>(i)]);
    ASSERT_NE(header, nullptr);
    auto facts = std::make_shared<ImapHeaderFacts>();
    facts->envelope.assign(100 + static_cast<size_t>(i % 400), 'e');
    facts->from = "SENDER <A@EXAMPLE.ORG>";
    cache.KeepFacts(m_folder.Root(), IdOf(paths[static_cast<size_t>(i)]), header.get(), facts);
    const std::string body = paths[static_cast<size_t>(i)] + ".msg";
    auto bodyFacts = std::make_shared<ImapBodyFacts>();
    bodyFacts->bodyStructure.assign(200 + static_cast<size_t>(i % 300), 'b');
    bodyFacts->body = bodyFacts->bodyStructure.substr(0, 150);
    platform::FileIdentity identity;
    identity.size = 1;
    const size_t withoutBody = cache.Tally().bytes;
    cache.KeepBody(m_folder.Root(), IdOf(paths[static_cast<size_t>(i)]), header.get(), body, identity, bodyFacts,
                   NowNs(), ImapHeaderCache::Ticket{});
    ASSERT_GT(cache.Tally().bytes, withoutBody) << "the body's facts kept";
  }
  const double held = static_cast<double>(platform::HeapBytesInUse() - before);
  const double counted = static_cast<double>(cache.Tally().bytes - countedBefore);
  EXPECT_EQ(cache.Tally().entries, static_cast<size_t>(kMessages + 1));
  EXPECT_GE(counted, 0.97 * held) << "counted " << counted << " bytes, the heap holds " << held << " more";
  EXPECT_LE(counted, 1.3 * held) << "counted " << counted << " bytes, the heap holds " << held << " more";
  // Emptied: nothing counted, and the heap holds what it held before
  // (but for the few blocks of each size the heap's thread cache keeps,
  // which it counts as in use: at most 7 of each of 64 sizes up to 1 KB).
  EXPECT_EQ(cache.ReleaseIdle(std::numeric_limits<int64_t>::max()), static_cast<size_t>(kMessages + 1));
  EXPECT_EQ(cache.Tally().bytes, 0u);
  EXPECT_EQ(cache.Tally().entries, 0u);
  EXPECT_LE(platform::HeapBytesInUse(), before + (256u << 10));
}

// Entries no session used for the idle time are dropped, the others stay;
// a dropped one is read again, with the file's bytes.
TEST_F(HeaderCacheTest, ReleasesWhatWasNotUsedForTheIdleTime) {
  const int64_t idle = int64_t{60} * 1000000000;
  ImapHeaderCache cache(1 << 20, 1 << 16, 0, 0, idle);
  const std::string a = Header("a"), b = Header("b"), c = Header("c");
  // (Each wait moves the steady clock past the time read before it.)
  const auto after = [](int64_t t) {
    while (SteadyNs() <= t) {
    }
    return SteadyNs();
  };
  const int64_t first = after(0);
  for (const std::string& p : {a, b, c}) Fill(cache, p);
  const int64_t between = after(SteadyNs());
  after(between);
  ASSERT_NE(Find(cache, b), nullptr);
  const size_t bytes = cache.Tally().bytes;
  EXPECT_EQ(cache.ReleaseIdle(first + idle), 0u) << "none idle yet";
  EXPECT_EQ(cache.ReleaseIdle(between + idle), 2u) << "a and c last used before, b after";
  const ImapHeaderCache::Counts tally = cache.Tally();
  EXPECT_EQ(tally.entries, 1u);
  EXPECT_EQ(tally.idle, 2u);
  EXPECT_LT(tally.bytes, bytes / 2);
  EXPECT_NE(Find(cache, b), nullptr);
  EXPECT_EQ(Find(cache, a), nullptr);
  Write(a, "Subject: a, again\r\n\r\n");
  Fill(cache, a);
  ASSERT_NE(Find(cache, a), nullptr);
  EXPECT_EQ(*Find(cache, a), "Subject: a, again\r\n\r\n");
}

// The process's cache sweeps by itself: entries left unused go without a
// call, and its destruction stops the sweeping.
TEST_F(HeaderCacheTest, ASweepingCacheReleasesIdleEntriesByItself) {
  auto cache = std::make_unique<ImapHeaderCache>(1 << 20, 1 << 16, 0, 0, int64_t{50} * 1000000);
  cache->StartSweeping(20);
  const std::string a = Header("a"), b = Header("b");
  Fill(*cache, a);
  Fill(*cache, b);
  EXPECT_GE(cache->Tally().entries, 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cache->Tally().entries != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cache->Tally().entries, 0u);
  EXPECT_EQ(cache->Tally().bytes, 0u);
  cache.reset();
}

// What is made of a whole message is kept with its header and the body
// file's identity: found while both files stay as read, not once the body
// is replaced (a rename over it) or the header rewritten, and never for
// other bytes than the header it was made with.
TEST_F(HeaderCacheTest, BodyFactsGoWhenTheBodyFileIsReplacedOrTheHeaderRewritten) {
  ImapHeaderCache cache(1 << 20, 1 << 16, 0);
  const std::string header = Header("b0");
  const std::string body = m_folder.Root() + "/b0.msg";
  Write(body, "body\r\n");
  const std::string store = m_folder.Root();
  const auto keepBody = [&](const std::string* bytes, const std::string& text) {
    const ImapHeaderCache::Ticket ticket = cache.BeginRead(body);
    platform::FileIdentity identity;
    EXPECT_TRUE(platform::FileIdentityOf(body, identity));
    auto facts = std::make_shared<ImapBodyFacts>();
    facts->bodyStructure = text;
    cache.KeepBody(store, IdOf(header), bytes, body, identity, facts, NowNs(), ticket);
  };
  Fill(cache, header);
  auto bytes = Find(cache, header);
  ASSERT_NE(bytes, nullptr);
  const std::string other = *bytes;
  keepBody(&other, "not its header's");
  EXPECT_EQ(cache.FindBody(store, IdOf(header), bytes.get()), nullptr) << "made with other bytes";
  keepBody(bytes.get(), "first");
  cache.Refresh();
  auto found = cache.FindBody(store, IdOf(header), bytes.get());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->bodyStructure, "first");
  auto facts = std::make_shared<ImapHeaderFacts>();
  facts->envelope = "tail";
  cache.KeepFacts(store, IdOf(header), bytes.get(), facts);
  ASSERT_NE(cache.FindFacts(store, IdOf(header), bytes.get()), nullptr);

  // The body replaced whole, as the store replaces one.
  Write(body + ".new", "a longer body\r\n");
  ASSERT_TRUE(platform::RenameFile(body + ".new", body));
  cache.Refresh();
  EXPECT_EQ(cache.FindBody(store, IdOf(header), bytes.get()), nullptr);
  EXPECT_NE(cache.FindFacts(store, IdOf(header), bytes.get()), nullptr) << "the header's facts stay";
  keepBody(bytes.get(), "second");
  found = cache.FindBody(store, IdOf(header), bytes.get());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->bodyStructure, "second");

  // The header rewritten in place: the entry is read again, with nothing
  // made of the old one.
  Write(header, "Subject: b0 rewritten\r\n\r\n");
  cache.Refresh();
  EXPECT_EQ(Find(cache, header), nullptr);
  Fill(cache, header);
  auto fresh = Find(cache, header);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(cache.FindBody(store, IdOf(header), fresh.get()), nullptr);
  EXPECT_EQ(cache.FindFacts(store, IdOf(header), fresh.get()), nullptr);
}

// The body file's identity looked at once (for the message's size) is
// kept with the header: its size answered without a look while the file
// is not told changed, what is made of the whole message joining it, and
// looked at again (and let go) once the body is replaced.
TEST_F(HeaderCacheTest, KeepsTheBodyFilesSizeWhileItIsTheFileLookedAt) {
  ImapHeaderCache cache(1 << 20, 1 << 16, 0);
  const std::string store = m_folder.Root();
  const std::string header = Header("z0");
  const std::string body = store + "/z0.msg";
  Write(body, "body\r\n");
  const auto keepSize = [&](const std::string* bytes) {
    const ImapHeaderCache::Ticket ticket = cache.BeginRead(body);
    platform::FileIdentity identity;
    EXPECT_TRUE(platform::FileIdentityOf(body, identity));
    cache.KeepBodySize(store, IdOf(header), bytes, body, identity, NowNs(), ticket);
    return identity;
  };
  Fill(cache, header);
  auto bytes = Find(cache, header);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), -1) << "not looked at yet";
  // A body file elsewhere than beside its header (in its folder, under its
  // name's stem) is not kept.
  std::filesystem::create_directory(store + "/elsewhere");
  const std::string away = store + "/elsewhere/z0.msg";
  Write(away, "body\r\n");
  platform::FileIdentity awayIdentity;
  ASSERT_TRUE(platform::FileIdentityOf(away, awayIdentity));
  cache.KeepBodySize(store, IdOf(header), bytes.get(), away, awayIdentity, NowNs(), cache.BeginRead(away));
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), -1) << "not beside its header";
  const platform::FileIdentity identity = keepSize(bytes.get());
  cache.Refresh();
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), 6);
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), 6);
  EXPECT_EQ(cache.Tally().bodyChecks, 0u) << "its folder watched and nothing told: not looked at";
  const std::string other = *bytes;
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), &other), -1) << "kept with other bytes";
  EXPECT_EQ(cache.FindBody(store, IdOf(header), bytes.get()), nullptr) << "nothing made of the message yet";
  // The facts made of the whole message under the same identity join it.
  auto facts = std::make_shared<ImapBodyFacts>();
  facts->size = 42;
  cache.KeepBody(store, IdOf(header), bytes.get(), body, identity, facts, NowNs(), ImapHeaderCache::Ticket{});
  EXPECT_EQ(cache.FindBody(store, IdOf(header), bytes.get()), facts);
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), 6);
  EXPECT_EQ(cache.Tally().bodyChecks, 0u) << "still trusted";
  // Another file of the same stem changed: nothing of the message's.
  Write(store + "/z0.tmp", "other");
  cache.Refresh();
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), 6);
  EXPECT_EQ(cache.Tally().bodyChecks, 0u);
  EXPECT_EQ(cache.Tally().checks, 0u);
  EXPECT_NE(Find(cache, header), nullptr);
  EXPECT_EQ(cache.Tally().checks, 0u);

  // The body replaced whole by a rename, as the store completes a text.
  Write(body + ".new", "a longer body\r\n");
  ASSERT_TRUE(platform::RenameFile(body + ".new", body));
  cache.Refresh();
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), -1);
  EXPECT_EQ(cache.Tally().bodyChecks, 1u);
  EXPECT_EQ(cache.FindBody(store, IdOf(header), bytes.get()), nullptr) << "what was made of the old one went";
  keepSize(bytes.get());
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), 15);
  // Removed: let go.
  std::filesystem::remove(body);
  cache.Refresh();
  EXPECT_EQ(cache.FindBodySize(store, IdOf(header), bytes.get()), -1);
}

TEST_F(HeaderCacheTest, TwoThreadsShareItAndEachGetsItsFilesBytes) {
  // A budget of half the files: the threads find, miss, keep and evict at
  // once; every answer is the file's own header.
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(Header("t" + std::to_string(i), 200 + i));
  ImapHeaderCache cache(BytesOf(paths, 20), 4000, 0, 0);
  std::vector<std::string> want;
  for (const std::string& p : paths) {
    want.push_back(*Read(p, nullptr));
    IdOf(p);
  }
  std::atomic<int> wrong{0};
  const auto run = [&](int offset) {
    for (int round = 0; round < 50; ++round) {
      for (size_t i = 0; i < paths.size(); ++i) {
        const size_t k = (i * 7 + static_cast<size_t>(offset) + static_cast<size_t>(round)) % paths.size();
        auto got = Find(cache, paths[k]);
        if (got == nullptr) {
          Fill(cache, paths[k]);
          continue;
        }
        if (*got != want[k]) ++wrong;
      }
    }
  };
  std::thread first(run, 0), second(run, 13);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  const ImapHeaderCache::Counts tally = cache.Tally();
  EXPECT_GT(tally.hits, 0u);
  EXPECT_GT(tally.evicted, 0u);
  EXPECT_EQ(tally.hits + tally.misses + tally.stale, 2u * 50 * paths.size());
  EXPECT_LE(tally.entries, 20u);
}

}  // namespace

// The group commit: fsyncs of concurrent committers taken together, each
// file once for all who wait for it, and what a commit leaves on the disk.
#include "store/store_commit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "store/group_sync.h"
#include "store/message_folder.h"
#include "store/store_env_test_util.h"

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every fsync of the process, by path, while it lives; `failing` makes the
// fsyncs of paths ending so fail.
class SyncRecorder {
 public:
  explicit SyncRecorder(std::string failing = "", std::function<void(const std::string&)> seen = {})
      : m_failing(std::move(failing)), m_seen(std::move(seen)) {
    platform::SetSyncHookForTest([this](const std::string& path) {
      if (m_seen) m_seen(path);
      std::scoped_lock lock(m_mutex);
      m_synced.push_back(path);
      return !m_failing.empty() && EndsWith(path, m_failing) ? EIO : 0;
    });
  }
  ~SyncRecorder() { platform::SetSyncHookForTest({}); }
  std::vector<std::string> Synced() {
    std::scoped_lock lock(m_mutex);
    return m_synced;
  }
  int Count(const std::string& suffix) {
    int n = 0;
    for (const std::string& p : Synced()) n += EndsWith(p, suffix) ? 1 : 0;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_synced;
  std::string m_failing;
  std::function<void(const std::string&)> m_seen;  // called at each fsync, in its thread
};

// A sync held in the test hook until the test lets it go (bounded).
class SyncGate {
 public:
  // Called in the hook: waits until the gate is open.
  void Hold() {
    std::unique_lock lock(m_mutex);
    m_opened.wait_for(lock, std::chrono::seconds(30), [&] { return m_open; });
  }
  bool IsOpen() {
    std::scoped_lock lock(m_mutex);
    return m_open;
  }
  // Opens the gate once the callers named `paths` paths since `before`,
  // then waits for them and removes the hook.
  void OpenOnceNamed(const GroupSyncCounts& before, uint64_t paths, std::vector<std::thread>& callers) {
    for (int w = 0; w < 2000 && GroupSyncStatistics().paths < before.paths + paths; ++w) platform::SleepMs(5);
    {
      std::scoped_lock lock(m_mutex);
      m_open = true;
    }
    m_opened.notify_all();
    for (std::thread& t : callers) t.join();
    platform::SetSyncHookForTest({});
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_open = false;
};

class StoreCommitTest : public EnvelopeFixture {
 protected:
  void TearDown() override {
    // A hook a test set holds its locals: left set, a later test's syncs
    // (its forked children's too) would call into them.
    platform::SetSyncHookForTest({});
    SetStoreSyncWayForTest(StoreSyncWay::kChosen);
    EnvelopeFixture::TearDown();
  }
  // True when a whole sync of the test's file system is durable there
  // (else the store fsyncs each file whatever the way).
  bool IsWholeSyncDurableHere() const {
    platform::FileSystemOfPath found;
    return platform::FindFileSystem(m_path, &found) && found.isWholeSyncDurable;
  }
};

// The MSGID (first field) of every row a table's file holds, as the bytes
// on the file say, deleted rows too: what a crash would find.
std::set<long> RowIdsOnFile(const std::string& dbf) {
  std::string bytes;
  std::string error;
  if (platform::ReadWholeFile(dbf, 64 << 20, bytes, error) != platform::WholeFileRead::kRead ||
      bytes.size() < 12) {
    return {};
  }
  const auto word = [&](size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
  };
  const size_t headerLength = word(8);
  const size_t recordLength = word(10);
  std::set<long> ids;
  for (size_t at = headerLength; recordLength > 21 && at + recordLength <= bytes.size(); at += recordLength) {
    const long id = std::strtol(bytes.substr(at + 1, 20).c_str(), nullptr, 10);
    if (id != 0) ids.insert(id);
  }
  return ids;
}

// Fsyncs of different files run at the same time, whether two callers or
// one caller name them: a caller does not wait behind another caller's
// files, nor its own files behind each other. (One leader that synced
// every file of a round in turn, while the others waited, made a round
// last the sum of all its fsyncs.) Each fsync waits here until the other
// one started.
TEST_F(StoreCommitTest, FsyncsOfDifferentFilesRunAtTheSameTime) {
  const std::string first = m_path + "first";
  const std::string second = m_path + "second";
  std::ofstream(first) << 1;
  std::ofstream(second) << 2;
  for (const bool oneCaller : {false, true}) {
    SCOPED_TRACE(oneCaller ? "one caller" : "two callers");
    std::mutex gate;
    std::condition_variable entered;
    std::map<std::string, bool> started;
    std::atomic<int> overlapped{0};
    platform::SetSyncHookForTest([&](const std::string& path) {
      if (path != first && path != second) return 0;
      std::unique_lock lock(gate);
      started[path] = true;
      entered.notify_all();
      const std::string& other = path == first ? second : first;
      if (entered.wait_for(lock, std::chrono::seconds(10), [&] { return started[other]; })) ++overlapped;
      return 0;
    });
    std::atomic<int> synced{0};
    if (oneCaller) {
      synced += 2 * SyncTogether({first, second});
    } else {
      std::thread a([&] { synced += SyncTogether({first}); });
      std::thread b([&] { synced += SyncTogether({second}); });
      a.join();
      b.join();
    }
    platform::SetSyncHookForTest({});
    EXPECT_EQ(synced.load(), 2);
    EXPECT_EQ(overlapped.load(), 2) << "each fsync ran while the other ran";
  }
}

// Callers that name a file while its fsync runs share one fsync after it
// (which covers their writes); their own files are synced once each.
TEST_F(StoreCommitTest, CallersDuringAnFsyncShareTheNextOneOfThatFile) {
  const std::string shared = m_path + "Msgs4.dbf";
  std::vector<std::string> own;
  for (int i = 0; i < 5; ++i) {
    own.push_back(m_path + "own" + std::to_string(i));
    std::ofstream(own.back()) << i;
  }
  // The first fsync of the shared file waits until the four others have
  // named it.
  SyncGate gate;
  std::atomic<int> sharedSyncs{0};
  platform::SetSyncHookForTest([&](const std::string& path) {
    if (path == shared && ++sharedSyncs == 1) gate.Hold();
    return 0;
  });
  const GroupSyncCounts before = GroupSyncStatistics();
  std::atomic<int> synced{0};
  std::vector<std::thread> callers;
  callers.emplace_back([&] { synced += SyncTogether({shared, own[0]}); });
  for (int w = 0; w < 2000 && sharedSyncs == 0; ++w) platform::SleepMs(5);
  for (int i = 1; i < 5; ++i) callers.emplace_back([&, i] { synced += SyncTogether({own[i], shared}); });
  gate.OpenOnceNamed(before, 10, callers);
  const GroupSyncCounts after = GroupSyncStatistics();
  EXPECT_EQ(synced.load(), 5);
  EXPECT_EQ(sharedSyncs.load(), 2) << "the first, then one for the four that came meanwhile";
  EXPECT_EQ(after.fsyncs - before.fsyncs, 7u) << "own files once each, the shared file twice";
}

// A caller that waits for one file is woken by the end of that file's
// fsync only, not by every fsync of the process: twenty sessions woke each
// other at each of their fsyncs and queued on the commit's mutex.
TEST_F(StoreCommitTest, AWaitingCallerIsWokenOnlyByItsOwnFilesFsync) {
  const std::string held = m_path + "held";
  const std::string other = m_path + "other";
  std::ofstream(held) << 1;
  std::ofstream(other) << 2;
  // The first fsync of `held` waits until it is let go; the second caller
  // of `held` waits for it meanwhile.
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> heldSyncs{0};
  platform::SetSyncHookForTest([&](const std::string& path) {
    if (path == held && ++heldSyncs == 1) {
      std::unique_lock lock(gate);
      opened.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    }
    return 0;
  });
  std::atomic<int> synced{0};
  std::thread first([&] { synced += SyncTogether({held}); });
  for (int w = 0; w < 2000 && heldSyncs == 0; ++w) platform::SleepMs(5);
  const GroupSyncCounts before = GroupSyncStatistics();
  std::thread second([&] { synced += SyncTogether({held}); });
  for (int w = 0; w < 2000 && GroupSyncStatistics().paths == before.paths; ++w) platform::SleepMs(5);
  for (int i = 0; i < 20; ++i) synced += SyncTogether({other});
  const GroupSyncCounts meanwhile = GroupSyncStatistics();
  {
    std::scoped_lock lock(gate);
    open = true;
  }
  opened.notify_all();
  first.join();
  second.join();
  platform::SetSyncHookForTest({});
  EXPECT_EQ(synced.load(), 22);
  EXPECT_EQ(meanwhile.wakeups - before.wakeups, 0u) << "twenty fsyncs of another file woke the waiting caller";
  EXPECT_GE(GroupSyncStatistics().wakeups - meanwhile.wakeups, 1u) << "the end of its file's fsync woke it";
  EXPECT_EQ(heldSyncs.load(), 2);
}

// Under a commit a new message's body, header and folder reach the disk
// before its row is written (a row that reached the disk first, by another
// commit's fsync of the table, would name a message a crash left short);
// the table waits for the commit's sync, with the envelopes. A failed fsync
// of a file refuses the message before it has a row; one of the table
// fails the commit.
TEST_F(StoreCommitTest, AMessagesFilesReachTheDiskBeforeItsRowAndTheRowAtTheSync) {
  const std::string table = m_path + "Msgs4.dbf";
  for (const char* failing : {"", ".hdr", "Msgs4.dbf"}) {
    SCOPED_TRACE(failing);
    HeldMessage m(m_store->NewMessage(), {m_store.get()});
    ASSERT_TRUE(m);
    m->Header() = "Subject: grouped\r\n\r\n";
    ASSERT_EQ(m->Create(), 1);
    ASSERT_EQ(m->Write(std::string("body\r\n")), 1);
    m->Close();
    const auto sizeBefore = std::filesystem::file_size(table);
    std::atomic<int> rowsBeforeFiles{0};
    SyncRecorder recorder(failing, [&](const std::string& path) {
      if ((EndsWith(path, ".hdr") || EndsWith(path, ".msg")) && std::filesystem::file_size(table) != sizeBefore) {
        ++rowsBeforeFiles;
      }
    });
    CStoreCommit commit(m_store.get());
    const bool filesFail = std::string(failing) == ".hdr";
    ASSERT_EQ(m_store->AddMessage(m.get()), filesFail ? 0 : 1);
    EXPECT_EQ(rowsBeforeFiles.load(), 0) << "the row was written before the files were on the disk";
    for (const std::string& suffix : {std::string(".msg"), std::string(".hdr"), m->MsgSpoolPath()}) {
      EXPECT_EQ(recorder.Count(suffix), 1) << suffix;
    }
    // The store folder's entry of the new message folder, with the first
    // message's files.
    EXPECT_EQ(recorder.Count(m_path), std::string(failing).empty() ? 1 : 0);
    EXPECT_EQ(recorder.Count("Msgs4.dbf"), 0) << "the table waits for the commit";
    if (filesFail) {
      EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", m->GetMessageID()), 0);
      continue;
    }
    EXPECT_EQ(commit.Sync(), std::string(failing).empty() ? 1 : 0);
    EXPECT_EQ(recorder.Count("Msgs4.dbf"), 1);
  }
}

// Callers that name files while a whole sync of their file system runs
// share the next one, which begins after it ended: no caller returns on a
// sync that began before its call (it would not cover its writes).
TEST_F(StoreCommitTest, CallersDuringAWholeSyncShareTheNextOne) {
  if (!IsWholeSyncDurableHere()) GTEST_SKIP() << "each file is synced on this file system";
  SetStoreSyncWayForTest(StoreSyncWay::kWholeFileSystem);
  const std::vector<std::string> files = {m_path + "first", m_path + "second", m_path + "third"};
  for (const std::string& file : files) std::ofstream(file) << file;
  SyncGate gate;
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> seen;  // each path the hook saw, and whether the gate was open
  platform::SetSyncHookForTest([&](const std::string& path) {
    bool first = false;
    {
      std::scoped_lock lock(mutex);
      seen.emplace_back(path, gate.IsOpen());
      first = seen.size() == 1;
    }
    if (first) gate.Hold();
    return 0;
  });
  const GroupSyncCounts before = GroupSyncStatistics();
  std::atomic<int> synced{0};
  // Made in place: GCC 12 warns falsely on a vector of threads grown here.
  std::vector<std::thread> callers(3);
  callers[0] = std::thread([&] { synced += SyncStoreFiles({files[0]}); });
  for (int w = 0; w < 2000 && GroupSyncStatistics().fileSystemSyncs == before.fileSystemSyncs; ++w) {
    platform::SleepMs(5);
  }
  callers[1] = std::thread([&] { synced += SyncStoreFiles({files[1]}); });
  callers[2] = std::thread([&] { synced += SyncStoreFiles({files[2], files[0]}); });
  gate.OpenOnceNamed(before, 4, callers);
  const GroupSyncCounts after = GroupSyncStatistics();
  EXPECT_EQ(synced.load(), 3);
  EXPECT_EQ(after.fileSystemSyncs - before.fileSystemSyncs, 2u)
      << "the first, then one for the two that came meanwhile";
  EXPECT_EQ(after.fsyncs - before.fsyncs, 0u);
  // The end of the first sync wakes one of the two to start theirs, not
  // both (the other would only go back to sleep); the other wakes at its end.
  EXPECT_EQ(after.wakeups - before.wakeups, 2u);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::make_pair(files[0], false));
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].second) << seen[i].first << " synced before the first sync ended";
  }
}

// Sessions storing messages at once, each way of syncing: no row of any
// table names a message before its files' sync (a crash would leave a row
// naming a file cut short), and a commit ends only after a sync that began
// once its rows were written (the 250 means they are on the disk).
TEST_F(StoreCommitTest, ConcurrentCommitsSyncFilesBeforeRowsAndRowsBeforeTheyEnd) {
  struct Way {
    const char* name;
    StoreSyncWay way;
  } ways[] = {{"whole file system", StoreSyncWay::kWholeFileSystem}, {"each file", StoreSyncWay::kEachFile}};
  const std::string messages = m_path + "Msgs4.dbf";
  const std::string envelopes = m_path + "MsgsEnv4.dbf";
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    SetStoreSyncWayForTest(way.way);
    std::mutex mutex;
    std::vector<std::string> syncs;      // every path the hook saw, in order
    std::vector<std::string> rowsFirst;  // message files synced after a row named them
    std::set<std::string> filesFirst;    // message files synced while no row named them
    platform::SetSyncHookForTest([&](const std::string& path) {
      const std::string name = GetFileNameFromPath(path);
      if (name.size() > 5 && name[0] == 'M' && (EndsWith(name, ".hdr") || EndsWith(name, ".msg"))) {
        const long id = static_cast<long>(ParseHexID(name.substr(1, name.size() - 5)));
        const bool named = RowIdsOnFile(messages).count(id) != 0 || RowIdsOnFile(envelopes).count(id) != 0;
        std::scoped_lock lock(mutex);
        if (named) {
          rowsFirst.push_back(name);
        } else {
          filesFirst.insert(name);
        }
      }
      std::scoped_lock lock(mutex);
      syncs.push_back(path);
      return 0;
    });
    const GroupSyncCounts before = GroupSyncStatistics();
    constexpr int kSessions = 6;
    constexpr int kMessagesEach = 4;
    std::atomic<int> stored{0};
    std::atomic<int> endedUnsynced{0};
    std::vector<std::string> storedFiles;  // the header and body of each message stored
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s) {
      sessions.emplace_back([&, s] {
        StorePtr store = Open();
        if (!store) return;
        Held<CMessageBox> inBox(store.get(), store->GetInBox());
        for (int i = 0; inBox && i < kMessagesEach; ++i) {
          HeldMessage m(store->NewMessage(), {store.get()});
          if (!m) return;
          m->Header() = "Subject: together\r\n\r\n";
          if (!m->Create() || !m->Write(std::string("body\r\n"))) return;
          m->Close();
          CStoreCommit commit(store.get());
          // As the SMTP server stores mail: the UIDs first, then the
          // message, then its envelopes.
          const unsigned long uid = inBox->ReserveItemUIDs(1);
          if (uid == 0 || !store->AddMessage(m.get())) return;
          Held<CMessageEnvelope> envelope(store.get(), inBox->NewEnvelope());
          envelope->SetMessageID(m->GetMessageID());
          CAddress to;
          to.SetInternetEmailAddress("user" + std::to_string(s) + "@example.org", 0);
          if (inBox->AddEnvelopeCopies(*envelope, {to}, uid) != 1) return;
          size_t rowsWritten = 0;
          {
            std::scoped_lock lock(mutex);
            rowsWritten = syncs.size();
          }
          if (!commit.Sync()) return;
          std::scoped_lock lock(mutex);
          for (const char* extension : {".hdr", ".msg"})
            storedFiles.push_back(m->GetMessageIDAsStr() + extension);
          for (const std::string& table : {messages, envelopes}) {
            if (std::find(syncs.begin() + static_cast<std::ptrdiff_t>(rowsWritten), syncs.end(), table) ==
                syncs.end()) {
              ++endedUnsynced;
            }
          }
          ++stored;
        }
      });
    }
    for (std::thread& t : sessions) t.join();
    platform::SetSyncHookForTest({});
    const GroupSyncCounts after = GroupSyncStatistics();
    EXPECT_EQ(stored.load(), kSessions * kMessagesEach);
    EXPECT_TRUE(rowsFirst.empty()) << rowsFirst.front() << " was synced after a row named it";
    for (const std::string& file : storedFiles) {
      EXPECT_EQ(filesFirst.count(file), 1u) << file << " was not synced before its rows";
    }
    EXPECT_EQ(endedUnsynced.load(), 0) << "a commit ended before its rows' sync";
    if (way.way == StoreSyncWay::kWholeFileSystem && IsWholeSyncDurableHere()) {
      EXPECT_EQ(after.fsyncs - before.fsyncs, 0u) << "a commit fsynced a file of its own";
      EXPECT_LE(after.fileSystemSyncs - before.fileSystemSyncs, 2u * kSessions * kMessagesEach);
    } else {
      EXPECT_EQ(after.fileSystemSyncs - before.fileSystemSyncs, 0u);
    }
  }
}

// The rounds of syncs a commit makes (SyncStoreFiles calls, one after
// another in its thread: a round is on the disk before the next begins):
// a message's files, the new folder entries and counters that rows will
// rely on (the message id run, the in-box's UIDs) come in a round before
// the rows that name them; with the UIDs taken before the message is
// added, that is two rounds a message. A commit whose files go with its
// rows (as the SMTP server stores a short message) makes one round a
// message, and one more before it once a run for the counters.
TEST_F(StoreCommitTest, CountersAndFilesReachTheDiskInARoundBeforeTheRowsThatNameThem) {
  struct Way {
    const char* name;
    StoreSyncWay way;
  } ways[] = {{"whole file system", StoreSyncWay::kWholeFileSystem}, {"each file", StoreSyncWay::kEachFile}};
  struct Flow {
    const char* name;
    bool uidsFirst;
    StoreCommitRounds commitRounds;
  } flows[] = {
      {"UIDs taken before the message is added", true, StoreCommitRounds::kFilesFirst},
      {"UIDs taken with the envelopes", false, StoreCommitRounds::kFilesFirst},
      // The SMTP server's way: only the counters take a round before the
      // rows, once a run; the files go with the rows.
      {"UIDs taken before, files with the rows", true, StoreCommitRounds::kFilesWithRows},
  };
  for (const Way& way : ways) {
    for (const Flow& flow : flows) {
      SCOPED_TRACE(std::string(way.name) + ", " + flow.name);
      // A store of its own: its first message takes a run of ids and makes
      // its first message folder.
      const bool withRows = flow.commitRounds == StoreCommitRounds::kFilesWithRows;
      const std::string path =
          m_folder.Root() + "/" + (withRows ? "c" : flow.uidsFirst ? "a" : "b") + way.name[0] + "/";
      StorePtr store(vqGetMessageStore(path.c_str()));
      ASSERT_TRUE(store);
      ASSERT_EQ(store->CreateNewMessageStore(path), 1);
      Held<CMessageBox> inBox(store.get(), store->GetInBox());
      ASSERT_TRUE(inBox);
      SetStoreSyncWayForTest(way.way);
      std::vector<std::vector<std::string>> rounds;
      SetStoreSyncRoundHookForTest([&rounds](const std::vector<std::string>& paths) { rounds.push_back(paths); });
      const GroupSyncCounts before = GroupSyncStatistics();
      constexpr int kMessages = 3;
      for (int i = 0; i < kMessages; ++i) {
        SCOPED_TRACE(i);
        rounds.clear();
        HeldMessage m(store->NewMessage(), {store.get()});
        ASSERT_TRUE(m);
        m->Header() = "Subject: ordered\r\n\r\n";
        ASSERT_EQ(m->Create(), 1);
        ASSERT_EQ(m->Write(std::string("body\r\n")), 1);
        m->Close(false);
        {
          CStoreCommit commit(store.get(), flow.commitRounds);
          const unsigned long firstUid = flow.uidsFirst ? inBox->ReserveItemUIDs(2) : 0;
          ASSERT_EQ(store->AddMessage(m.get()), 1);
          Held<CMessageEnvelope> like(store.get(), inBox->NewEnvelope(m.get()));
          std::vector<CAddress> recipients(2);
          recipients[0].SetInternetEmailAddress("one@example.org", 0);
          recipients[1].SetInternetEmailAddress("two@example.org", 0);
          if (flow.uidsFirst) {
            ASSERT_NE(firstUid, 0u);
            ASSERT_EQ(inBox->AddEnvelopeCopies(*like, recipients, firstUid), 2);
          } else {
            for (const CAddress& to : recipients) {
              like->SetAddress(to);
              ASSERT_EQ(inBox->AddEnvelope(like.get()), 1);
            }
          }
          ASSERT_EQ(commit.Sync(), 1);
        }
        auto firstRound = [&](const std::string& wanted) {
          for (size_t r = 0; r < rounds.size(); ++r) {
            if (std::find(rounds[r].begin(), rounds[r].end(), wanted) != rounds[r].end()) return static_cast<int>(r);
          }
          return -1;
        };
        const int messageRow = firstRound(path + "Msgs4.dbf");
        const int envelopeRows = firstRound(path + "MsgsEnv4.dbf");
        ASSERT_GE(messageRow, 0);
        ASSERT_GE(envelopeRows, 0);
        for (const std::string& file : {m->Header().GetFilePath(), m->GetPath(), m->MsgSpoolPath()}) {
          const int r = firstRound(file);
          EXPECT_GE(r, 0) << file << " was never synced";
          if (withRows) {
            EXPECT_EQ(r, messageRow) << file << " was not synced with the rows";
          } else {
            EXPECT_LT(r, std::min(messageRow, envelopeRows)) << file << " was synced with or after the rows";
          }
        }
        // UIDs taken before the message come from a run, whose counter is
        // synced once.
        if (i == 0 || !flow.uidsFirst) {
          const int uids = firstRound(path + "Folders4.dbf");
          EXPECT_GE(uids, 0) << "the UID counter was never synced";
          EXPECT_LT(uids, envelopeRows) << "the UID counter was synced with or after the envelopes";
        }
        if (i == 0) {
          const int run = firstRound(path + "Store4.dbf");
          const int entry = firstRound(path);
          EXPECT_GE(run, 0) << "the run of message ids was never synced";
          EXPECT_LT(run, messageRow);
          EXPECT_GE(entry, 0) << "the new message folder's entry was never synced";
          EXPECT_LT(entry, messageRow);
        }
        EXPECT_EQ(rounds.size(), withRows ? (i == 0 ? 2u : 1u) : flow.uidsFirst ? 2u : 3u);
      }
      SetStoreSyncRoundHookForTest({});
      const GroupSyncCounts after = GroupSyncStatistics();
      if (way.way == StoreSyncWay::kWholeFileSystem && IsWholeSyncDurableHere()) {
        EXPECT_EQ(after.fsyncs - before.fsyncs, 0u);
        EXPECT_EQ(after.fileSystemSyncs - before.fileSystemSyncs,
                  withRows ? kMessages + 1u : (flow.uidsFirst ? 2u : 3u) * kMessages)
            << "one sync call a round";
      }
    }
  }
}

// Under a commit a deleted message's files go only once the removal of its
// rows is on the disk, so that no crash leaves a row naming files that are
// gone; when that sync fails, they stay.
TEST_F(StoreCommitTest, ADeletedMessagesFilesGoOnlyAfterItsRowsRemovalIsOnTheDisk) {
  for (const bool syncFails : {false, true}) {
    SCOPED_TRACE(syncFails ? "the sync fails" : "the sync succeeds");
    const double id = StoreMessage(m_store.get(), "gone");
    ASSERT_NE(id, 0);
    Held<CMessageEnvelope> envelope(m_store.get(), AddEnvelope(m_inBox, id, "bob", "example.org"));
    ASSERT_TRUE(envelope);
    HeldMessage message(m_store->FindMessage(id), {m_store.get()});
    ASSERT_TRUE(message);
    const std::string files[] = {message->Header().GetFilePath(), message->GetPath()};
    std::vector<std::string> presentAtRowSync;
    SyncRecorder recorder(syncFails ? "Msgs4.dbf" : "", [&](const std::string& path) {
      if (!EndsWith(path, "Msgs4.dbf")) return;
      for (const std::string& file : files) {
        if (std::filesystem::exists(file)) presentAtRowSync.push_back(file);
      }
    });
    int synced = 0;
    {
      CStoreCommit commit(m_store.get());
      ASSERT_EQ(m_inBox->DeleteEnvelope(envelope.get()), 1);
      for (const std::string& file : files) EXPECT_TRUE(std::filesystem::exists(file)) << file << " went before the sync";
      synced = commit.Sync();
    }
    EXPECT_EQ(synced, syncFails ? 0 : 1);
    EXPECT_EQ(presentAtRowSync.size(), 2u) << "the files were there while the rows' removal was synced";
    for (const std::string& file : files) EXPECT_EQ(std::filesystem::exists(file), syncFails) << file;
  }
}

// A message's header and body reach the disk before its row is added,
// outside the messages table's lock: another handle may append meanwhile.
// (Writing the header under the lock made every session storing a message
// queue behind another's file writes.)
TEST_F(StoreCommitTest, AMessagesFilesAreWrittenOutsideTheMessagesTableLock) {
  StorePtr other = Open();
  ASSERT_TRUE(other);
  CStorageProvider* p = other->GetProvider();
  ASSERT_TRUE(p->OpenMsgs4());
  DATA4* table = p->Table(StoreTable::kMsgs4);
  p->Code()->lockAttempts = 1;
  HeldMessage m(m_store->NewMessage(), {m_store.get()});
  ASSERT_TRUE(m);
  m->Header() = "Subject: outside\r\n\r\n";
  ASSERT_EQ(m->Create(), 1);
  ASSERT_EQ(m->Write(std::string("body\r\n")), 1);
  m->Close(false);
  std::vector<std::string> lockedDuring;
  platform::SetSyncHookForTest([&](const std::string& path) {
    if (EndsWith(path, ".hdr") || EndsWith(path, ".msg")) {
      if (d4lockAppend(table) == 0) {
        lockedDuring.push_back(path);
        EXPECT_EQ(d4unlock(table), 0);
      }
    }
    return 0;
  });
  EXPECT_EQ(m_store->AddMessage(m.get()), 1);
  platform::SetSyncHookForTest({});
  EXPECT_EQ(lockedDuring.size(), 2u) << "the other handle could append while the header and body were synced";
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", m->GetMessageID()), 1);
}

// A table that was only read costs no fsync when it is flushed or closed;
// one that was written syncs what was written.
TEST_F(StoreCommitTest, OnlyWrittenFilesAreSynced) {
  StorePtr reader = Open();
  ASSERT_TRUE(reader);
  {
    SyncRecorder recorder;
    {
      Held<CMessageBox> inBox(reader.get(), reader->GetInBox());
      ASSERT_TRUE(inBox);
      EXPECT_EQ(inBox->CountMessages(), 0);
    }
    reader.reset();
    const std::vector<std::string> synced = recorder.Synced();
    EXPECT_TRUE(synced.empty()) << synced.front();
  }
  SyncRecorder recorder;
  ASSERT_NE(StoreMessage(m_store.get()), 0);
  EXPECT_EQ(recorder.Count("Msgs4.dbf"), 1);
  EXPECT_EQ(recorder.Count("Folders4.dbf"), 0);
  EXPECT_EQ(recorder.Count("MsgsEnv4.dbf"), 0);
}

// Every commit takes the same way while the file system stays as it is:
// the whole file system where that is durable and little is unwritten
// there (or its journal's commit is whole, which writes only the covered
// files), each file elsewhere. A commit that tried the other way now and
// then (to time it) added a lone session's fsyncs of each file to its two
// whole syncs.
TEST_F(StoreCommitTest, EveryCommitTakesTheWayItsFileSystemsCall) {
  const std::string unwritten = m_path + "unwritten-blocks";
  struct Case {
    const char* what;
    bool durable;
    bool journalCommit;
    const char* blocks;  // the file system's unwritten blocks of 4 KB
    bool whole;
  };
  const Case cases[] = {
      {"durable, nothing unwritten", true, false, "0", true},
      {"durable, 8 MB unwritten", true, false, "2048", true},
      {"durable, 64 MB unwritten", true, false, "16384", false},
      {"a whole journal commit, 64 MB unwritten", true, true, "16384", true},
      {"without a durable whole sync", false, false, "0", false},
  };
  uint64_t device = 0x7e570000;  // a device of its own per case: none was looked at before
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(unwritten, std::ios::trunc) << c.blocks << "\n";
    platform::FileSystemOfPath fileSystem;
    fileSystem.device = ++device;
    fileSystem.isWholeSyncDurable = c.durable;
    fileSystem.isJournalCommitWhole = c.journalCommit;
    fileSystem.unwrittenBlocksFile = unwritten;
    fileSystem.blockSize = 4096;
    for (int commit = 0; commit < 100; ++commit) {
      ASSERT_EQ(IsWholeStoreSyncChosen({fileSystem}), c.whole) << "commit " << commit;
    }
  }
  // Paths on two file systems: the durable one is synced whole.
  platform::FileSystemOfPath durable;
  durable.device = ++device;
  durable.isWholeSyncDurable = true;
  durable.unwrittenBlocksFile = unwritten;
  durable.blockSize = 4096;
  std::ofstream(unwritten, std::ios::trunc) << "0\n";
  platform::FileSystemOfPath other;
  other.device = ++device;
  EXPECT_TRUE(IsWholeStoreSyncChosen({other, durable}));
  SetStoreSyncWayForTest(StoreSyncWay::kEachFile);
  EXPECT_FALSE(IsWholeStoreSyncChosen({durable}));
}

// At start-up the messages no envelope names that a process stored and
// ended before it queued them (its record names them) go with their files;
// queued ones stay, and so does one this running process is still storing.
TEST_F(StoreCommitTest, StartUpSweepRemovesMessagesNoEnvelopeNames) {
  EXPECT_EQ(m_store->SweepUnqueuedMessages(), 0) << "an empty store";
  const double queued = StoreMessage(m_store.get(), "queued");
  const double storing = StoreMessage(m_store.get(), "storing");
  ASSERT_NE(queued, 0);
  ASSERT_NE(storing, 0);
  CMessageEnvelope* e = AddEnvelope(m_inBox, queued, "user", "x.org", 0);
  ASSERT_NE(e, nullptr);
  m_store->ReleaseEnvelope(e);
  const std::string path = m_path;
  const std::string idFile = path + "unqueued.txt";
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([path, idFile](platform::ChildChannel&) {
    StoreRootHold store = OpenStoreRoot(path);
    const double id = store ? StoreMessage(store.get(), "unqueued") : 0;
    std::ofstream(idFile) << static_cast<long>(id);
    return id != 0 ? 0 : 1;
  }));
  int status = -1;
  ASSERT_TRUE(child.Wait(60000, &status));
  ASSERT_EQ(status, 0);
  long unqueued = 0;
  std::ifstream(idFile) >> unqueued;
  const std::string body = MessagePath(static_cast<double>(unqueued), ".msg");
  ASSERT_TRUE(platform::FileExists(body));
  EXPECT_EQ(m_store->SweepUnqueuedMessages(), 1);
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", static_cast<double>(unqueued)), 0);
  EXPECT_FALSE(platform::FileExists(body));
  EXPECT_FALSE(platform::FileExists(MessagePath(static_cast<double>(unqueued), ".hdr")));
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", queued), 1);
  EXPECT_TRUE(platform::FileExists(MessagePath(queued, ".msg")));
  EXPECT_EQ(CountRows(m_store.get(), StoreTable::kMsgs4, "MSGID", storing), 1);
}

}  // namespace

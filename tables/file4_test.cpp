// tables/file4_test.cpp - lock offsets as other processes see them, lock
// retries against another process, open errors and read-ahead requests.
#include "tables/file4.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "tables/file4_internal.h"
#include "tables/table_test_util.h"

namespace {

const FIELD4INFO kPad{"PAD", 'C', 49, 0, 0};

// Runs the table tool and returns its exit code and first output line.
int Tool(const std::string& args, std::string* out = nullptr, const std::string& outFile = "") {
  std::string command = std::string(VAULTRY_TABLE_TOOL) + " " + args;
  if (!outFile.empty()) command += " > " + outFile;
  int status = std::system(command.c_str());
  if (out != nullptr && !outFile.empty()) {
    std::ifstream in(outFile);
    std::getline(in, *out);
  }
  return status >= 0 ? (status >> 8) & 0xFF : -1;
}

// The files told to the context's firstWrite, in order.
std::vector<std::string> g_firstWrites;
void RecordFirstWrite(const char* file) { g_firstWrites.emplace_back(file); }

TEST_F(TableTest, FirstWriteIsToldOncePerOpeningBeforeAnyChange) {
  const std::string path = Make("told", {kPad});
  const std::string dataFile = path + "." + kCode4DataExt;
  g_firstWrites.clear();
  m_cb.firstWrite = RecordFirstWrite;
  DATA4* data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4top(data), 3);  // no record yet
  EXPECT_TRUE(g_firstWrites.empty()) << "opening and reading change nothing";
  ASSERT_EQ(d4appendBlank(data), 0);
  EXPECT_EQ(g_firstWrites, std::vector<std::string>{dataFile});
  ASSERT_EQ(d4appendBlank(data), 0);
  EXPECT_EQ(g_firstWrites.size(), 1u) << "once per opening";
  ASSERT_EQ(d4close(data), 0);
  // Each opening tells its own first change; a read-only one none.
  data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4appendBlank(data), 0);
  ASSERT_EQ(d4close(data), 0);
  EXPECT_EQ(g_firstWrites, (std::vector<std::string>{dataFile, dataFile}));
  m_cb.readOnly = 1;
  data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4top(data), 0);
  ASSERT_EQ(d4close(data), 0);
  m_cb.readOnly = 0;
  EXPECT_EQ(g_firstWrites.size(), 2u);
  // A creation is a change, told before the file is made.
  FILE4 made;
  ASSERT_EQ(file4create(&made, &m_cb, Path("made.bin").c_str()), 0);
  ASSERT_EQ(file4write(&made, 0, 0, "x", 1), 0);
  ASSERT_EQ(file4close(&made), 0);
  EXPECT_EQ(g_firstWrites, (std::vector<std::string>{dataFile, dataFile, Path("made.bin")}));
  m_cb.firstWrite = nullptr;
}

class LockTest : public TableTest {
 protected:
  DATA4* OpenWithRecords(const std::string& name, int compatibility, int records) {
    std::string path = Make(name, {kPad}, compatibility);
    DATA4* data = d4open(&m_cb, path.c_str());
    EXPECT_NE(data, nullptr);
    for (int i = 0; i < records; ++i) EXPECT_EQ(d4appendBlank(data), 0);
    EXPECT_EQ(d4unlock(data), 0);
    return data;
  }
  std::string Query(const std::string& file, unsigned long offset, unsigned long length) {
    std::string line;
    Tool("lockquery " + file + " " + std::to_string(offset) + " " + std::to_string(length), &line, Path("q.txt"));
    return line;
  }
};

TEST_F(LockTest, RecordLockOffsetsSeenFromAnotherProcess) {
  struct Case {
    const char* label;
    int compatibility;
    long record;
    unsigned long want;
  };
  // 0x03 table: header 32 + 32 + 1 = 65 bytes, record 50 bytes.
  const Case cases[] = {
      {"0x30 record 1", 30, 1, 0x7FFFFFFEUL - 1},
      {"0x30 record 3", 30, 3, 0x7FFFFFFEUL - 3},
      {"0x03 record 1", 25, 1, 0x40000000UL + 65},
      {"0x03 record 3", 25, 3, 0x40000000UL + 65 + 100},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DATA4* data = OpenWithRecords("l" + std::to_string(++n), c.compatibility, 3);
    ASSERT_EQ(d4lock(data, c.record), 0);
    EXPECT_EQ(d4lockOffset(data->dataFile, static_cast<unsigned long>(c.record)), c.want);
    std::string file = d4fileName(data);
    EXPECT_EQ(Query(file, c.want, 1), "locked " + std::to_string(c.want) + " 1");
    EXPECT_EQ(Query(file, c.want + 1, 1), "free");
    ASSERT_EQ(d4unlock(data), 0);
    EXPECT_EQ(Query(file, c.want, 1), "free");
    ASSERT_EQ(d4lockAppend(data), 0);
    unsigned long append = c.compatibility == 30 ? 0x7FFFFFFEUL : 0x40000000UL;
    EXPECT_EQ(Query(file, append, 1), "locked " + std::to_string(append) + " 1");
    ASSERT_EQ(d4lockFile(data), 0) << "releases the append lock first";
    EXPECT_EQ(Query(file, 0x40000000UL, 0x3FFFFFFFUL), "locked 1073741824 1073741823");
    ASSERT_EQ(d4close(data), 0);
  }
}

TEST_F(LockTest, ExclusiveTablesTakeNoSystemLocks) {
  std::string path = Make("x", {kPad});
  m_cb.accessMode = OPEN4DENY_RW;
  DATA4* data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4appendBlank(data), 0);
  EXPECT_EQ(d4lock(data, 1), 0);
  EXPECT_EQ(d4lockFile(data), 0);
  platform::File probe;
  EXPECT_FALSE(probe.Open(path + ".dbf", platform::FileAccess::Read, platform::FileShare::DenyNone,
                          platform::FileCreate::OpenExisting))
      << "exclusive open refuses others";
  ASSERT_EQ(d4close(data), 0);
}

// Who takes a table: our engine opening it exclusively or shared, or
// another program marking its use of the data file with flock (as other
// xBase engines on Linux do), here the flock tool.
enum class Taker { OursExclusive, OursShared, TheirsExclusive, TheirsShared };

bool IsOurs(Taker who) { return who == Taker::OursExclusive || who == Taker::OursShared; }

std::string FlockCommand(Taker who, const std::string& dbf) {
  return std::string("flock -n ") + (who == Taker::TheirsExclusive ? "-x " : "-s ") + dbf;
}

// Takes the table once in this process: true when it got in (our table
// then stays open in *held).
bool TakeOnce(Taker who, CODE4* cb, const std::string& table, DATA4** held) {
  if (!IsOurs(who)) return std::system((FlockCommand(who, table + ".dbf") + " true").c_str()) == 0;
  cb->accessMode = who == Taker::OursExclusive ? OPEN4DENY_RW : OPEN4DENY_NONE;
  *held = d4open(cb, table.c_str());
  cb->accessMode = OPEN4DENY_NONE;
  error4set(cb, 0);
  return *held != nullptr;
}

// An exclusive open in one process keeps every other out, ours and other
// programs' alike, across processes and both ways; shared opens stand
// side by side.
TEST_F(LockTest, ExclusiveOpensAreSeenAcrossProcessesAndByOtherPrograms) {
  struct Case {
    const char* name;
    Taker first;
    bool isFirstInChild;  // else the second takes it in a child
    Taker second;
    bool secondGetsIn;
  };
  const Case cases[] = {
      {"ours exclusive, ours shared", Taker::OursExclusive, true, Taker::OursShared, false},
      {"ours exclusive, ours exclusive", Taker::OursExclusive, true, Taker::OursExclusive, false},
      {"ours shared, ours exclusive", Taker::OursShared, true, Taker::OursExclusive, false},
      {"ours shared, ours shared", Taker::OursShared, true, Taker::OursShared, true},
      {"ours exclusive, ours shared, the other way", Taker::OursExclusive, false, Taker::OursShared, false},
      {"ours shared, ours exclusive, the other way", Taker::OursShared, false, Taker::OursExclusive, false},
      {"ours exclusive, theirs shared", Taker::OursExclusive, true, Taker::TheirsShared, false},
      {"ours shared, theirs exclusive", Taker::OursShared, true, Taker::TheirsExclusive, false},
      {"ours shared, theirs shared", Taker::OursShared, true, Taker::TheirsShared, true},
      {"theirs exclusive, ours shared", Taker::TheirsExclusive, true, Taker::OursShared, false},
      {"theirs shared, ours exclusive", Taker::TheirsShared, true, Taker::OursExclusive, false},
      {"theirs shared, ours shared", Taker::TheirsShared, true, Taker::OursShared, true},
  };
  const std::string table = Make("excl", {kPad});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ready = Path("ready"), release = Path("release");
    std::filesystem::remove(ready);
    std::filesystem::remove(release);
    // The child holds or tries; the holder waits (bounded) for the release mark.
    auto holdInChild = [&](Taker who) -> int {
      if (!IsOurs(who)) {
        std::string wait = "touch " + ready + "; i=0; while [ ! -e " + release + " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done";
        return std::system((FlockCommand(who, table + ".dbf") + " sh -c '" + wait + "'").c_str()) == 0 ? 0 : 1;
      }
      CODE4 own;
      if (code4init(&own) != 0) return 2;
      own.errOff = 1;
      DATA4* held = nullptr;
      if (!TakeOnce(who, &own, table, &held)) return 3;
      std::ofstream(ready) << "x";
      for (int i = 0; i < 400 && !std::filesystem::exists(release); ++i) platform::SleepMs(50);
      d4close(held);
      code4initUndo(&own);
      return 0;
    };
    platform::ChildProcess child;
    DATA4* mine = nullptr;
    if (c.isFirstInChild) {
      ASSERT_TRUE(child.Start([&](platform::ChildChannel&) { return holdInChild(c.first); }));
      for (int i = 0; i < 400 && !std::filesystem::exists(ready); ++i) platform::SleepMs(10);
      ASSERT_TRUE(std::filesystem::exists(ready)) << "the first taker did not get in";
      EXPECT_EQ(TakeOnce(c.second, &m_cb, table, &mine), c.secondGetsIn);
      if (mine != nullptr) {
        EXPECT_EQ(d4close(mine), 0);
      }
      std::ofstream(release) << "x";
      int status = -1;
      ASSERT_TRUE(child.Wait(30000, &status));
      EXPECT_EQ(status, 0);
    } else {
      ASSERT_TRUE(TakeOnce(c.first, &m_cb, table, &mine));
      ASSERT_TRUE(child.Start([&](platform::ChildChannel&) {
        CODE4 own;
        if (code4init(&own) != 0) return 2;
        own.errOff = 1;
        DATA4* held = nullptr;
        bool isIn = TakeOnce(c.second, &own, table, &held);
        if (held != nullptr) d4close(held);
        code4initUndo(&own);
        return isIn ? 1 : 0;
      }));
      int status = -1;
      ASSERT_TRUE(child.Wait(30000, &status));
      EXPECT_EQ(status, c.secondGetsIn ? 1 : 0);
      EXPECT_EQ(d4close(mine), 0);
    }
  }
}

// A lock another process holds costs about as long as it is held, not the
// one-second lock delay: the waiter looks again after short pauses. The
// caller's limit (attempts times the delay) still holds, for single locks
// and for group locks (passes times the delay).
TEST_F(LockTest, LockHeldByAnotherProcessCostsItsHoldNotTheDelay) {
  DATA4* data = OpenWithRecords("r", 25, 3);
  const std::string file = d4fileName(data);
  using Clock = std::chrono::steady_clock;
  auto msSince = [](Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  };
  // The tool holds the record in the background; returns when it holds it.
  int run = 0;
  auto holdInOtherProcess = [&](long record, long holdMs) {
    const std::string ready = Path("ready" + std::to_string(++run));
    const std::string command = std::string(VAULTRY_TABLE_TOOL) + " lock " + file + " " + std::to_string(record) +
                                " --hold-ms " + std::to_string(holdMs) + " --ready " + ready;
    EXPECT_EQ(std::system(("(" + command + ") >/dev/null 2>&1 &").c_str()), 0);
    for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) platform::SleepMs(1);
    ASSERT_TRUE(std::filesystem::exists(ready));
  };
  ASSERT_EQ(m_cb.lockDelay, 100) << "one second between counted attempts by default";
  struct Case {
    const char* label;
    bool isGroup;
    int attempts;   // of one lock call, or passes of a group lock
    int delay;      // hundredths of a second
    long holdMs;    // how long the other process holds record 2
    int want;
    long atLeastMs, atMostMs;
  };
  const Case cases[] = {
      {"one attempt answers at once", false, 1, 100, 1500, r4locked, 0, 500},
      {"a hold of 50 ms costs about 50 ms", false, WAIT4EVER, 100, 50, 0, 0, 400},
      {"three attempts of 0.1 s refuse after 0.2 s", false, 3, 10, 1500, r4locked, 190, 900},
      {"a group waits about 50 ms for a hold of 50 ms", true, WAIT4EVER, 100, 50, 0, 0, 400},
      {"three passes of 0.1 s refuse after 0.2 s", true, 3, 10, 1500, r4locked, 190, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    holdInOtherProcess(2, c.holdMs);
    const Clock::time_point held = Clock::now();
    m_cb.lockDelay = c.delay;
    Clock::time_point start = Clock::now();
    if (c.isGroup) {
      m_cb.lockAttempts = WAIT4EVER;
      m_cb.lockAttemptsGroup = c.attempts;
      d4lockAdd(data, 1);
      d4lockAdd(data, 2);
      EXPECT_EQ(code4lock(&m_cb), c.want);
    } else {
      m_cb.lockAttempts = c.attempts;
      EXPECT_EQ(d4lock(data, 2), c.want);
    }
    const long spent = static_cast<long>(msSince(start));
    EXPECT_GE(spent, c.atLeastMs);
    EXPECT_LE(spent, c.atMostMs);
    if (c.want == r4locked && c.isGroup) {
      EXPECT_EQ(d4lockTest(data, 1), 0) << "a refused group keeps nothing";
    } else if (c.want == r4locked) {
      EXPECT_EQ(m_cb.lockedItem, 2);
    }
    ASSERT_EQ(d4unlock(data), 0);
    // The next case starts once the other process let go.
    const long left = c.holdMs - static_cast<long>(msSince(held));
    if (left > 0) platform::SleepMs(static_cast<unsigned>(left));
    m_cb.lockAttempts = 1;
    for (int i = 0; i < 400 && d4lock(data, 2) == r4locked; ++i) platform::SleepMs(5);
    ASSERT_EQ(d4unlock(data), 0);
  }
  m_cb.lockAttempts = 1;
  EXPECT_EQ(Tool("lock " + file + " 2 --attempts 1"), 0) << "released for the other process";
}

// Each session of a server has a context of its own: a lock that one of them
// lets go wakes another waiting in the same process at once, instead of a
// second later. A holder that lets go between the waiter's refused attempt
// and its place in the queue wakes nobody; the waiter tries again once it
// has its place instead of sleeping out the whole delay.
TEST_F(LockTest, WaiterInThisProcessTakesTheLockWhenItIsLetGo) {
  for (const bool beforeQueueing : {false, true}) {
    SCOPED_TRACE(beforeQueueing ? "let go before the waiter queued" : "let go while it waits");
    DATA4* held = OpenWithRecords(beforeQueueing ? "w2" : "w", 25, 3);
    ASSERT_EQ(d4lock(held, 2), 0);
    CODE4 other;
    ASSERT_EQ(code4init(&other), 0);
    other.errOff = 1;
    DATA4* waiting = d4open(&other, d4fileName(held));
    ASSERT_NE(waiting, nullptr);
    ASSERT_EQ(other.lockDelay, 100);
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> released{0};
    auto release = [&] {
      released = Clock::now().time_since_epoch().count();
      EXPECT_EQ(d4unlock(held), 0);
    };
    std::atomic<int> hookCalls{0};
    if (beforeQueueing) {
      file4setLockQueueHookForTest([&] {
        if (hookCalls++ == 0) release();
      });
    }
    std::thread waiter([&] {
      EXPECT_EQ(d4lock(waiting, 2), 0);
      const Clock::time_point at{Clock::duration(released.load())};
      const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count();
      EXPECT_LT(late, 700) << "woken by the release, not by the end of the one-second wait";
      EXPECT_EQ(d4unlock(waiting), 0);
    });
    if (!beforeQueueing) {
      platform::SleepMs(200);  // the waiter met the lock and waits
      release();
    }
    waiter.join();
    file4setLockQueueHookForTest({});
    EXPECT_EQ(hookCalls.load(), beforeQueueing ? 1 : 0);
    EXPECT_EQ(d4close(waiting), 0);
    code4initUndo(&other);
    EXPECT_EQ(d4close(held), 0);
  }
}

// Threads of this process waiting for one record take it in the order
// they came, each woken alone by the release before its turn: no thread
// tries the system's lock again while another has the turn (the one whose
// turn it is looks again now and then, as a holder in another process
// would wake nobody: file4lockLooks, not counted here).
TEST_F(LockTest, WaitersOfOneRecordTakeItInTurnEachWokenAlone) {
  DATA4* held = OpenWithRecords("turns", 25, 3);
  ASSERT_EQ(d4lock(held, 2), 0);
  constexpr int kWaiters = 8;
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  const uint64_t conflictsBefore = file4lockConflicts();
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      CODE4 own;
      ASSERT_EQ(code4init(&own), 0);
      own.errOff = 1;
      // A waiter whose lock delay runs out tries the system's lock again
      // (a holder in another process wakes nobody), which counts as one
      // more conflict: a delay of 10 s keeps a slow start of the eight
      // threads on a loaded machine from looking like a storm.
      own.lockDelay = 1000;
      DATA4* data = d4open(&own, d4fileName(held));
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(d4lock(data, 2), 0);
      {
        std::scoped_lock guard(orderMutex);
        order.push_back(i);
      }
      EXPECT_EQ(d4unlock(data), 0);
      EXPECT_EQ(d4close(data), 0);
      code4initUndo(&own);
    });
    // The next thread starts once this one waits.
    for (int w = 0; w < 1000 && file4lockWaiters() < static_cast<size_t>(i + 1); ++w) platform::SleepMs(5);
    ASSERT_EQ(file4lockWaiters(), static_cast<size_t>(i + 1));
  }
  ASSERT_EQ(d4unlock(held), 0);
  for (std::thread& t : threads) t.join();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected) << "served in the order they came";
  // One refused attempt each, and the first waiter's second once it had its
  // place in the queue (nobody was ahead of it).
  EXPECT_LE(file4lockConflicts() - conflictsBefore, static_cast<uint64_t>(kWaiters) + 1)
      << "a release wakes one waiter, not every one";
  EXPECT_EQ(d4close(held), 0);
}

// Another engine polls for the append lock (its process's lock, one try,
// a short sleep, a try again): our writer, letting go of the lock and
// taking it again in a tight loop, leaves it to that engine once a turn of
// its own is over, and gets it back after the other's turn, instead of
// always finding it free first; the other engine gets in again and again.
// Bounded: half a second of our loop.
TEST_F(LockTest, AWriterTakesTurnsWithAnotherEnginePollingForTheLock) {
  const std::string table = Make("turns", {kPad});
  const std::string stop = Path("stop"), counted = Path("counted");
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start([&](platform::ChildChannel& channel) {
    CODE4 own;
    if (code4init(&own) != 0) return 2;
    own.errOff = 1;
    own.lockAsProcess = 1;
    own.lockAttempts = 1;
    DATA4* theirs = d4open(&own, table.c_str());
    if (theirs == nullptr || d4lockAppend(theirs) != 0) return 3;
    channel.Ready();  // holding it: our first attempt meets its lock
    platform::SleepMs(50);
    long turns = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Like an appender: a while with the lock (its write), a few
    // microseconds without it (the next record), a try; a refused try
    // sleeps a tenth of a millisecond.
    auto busy = [](int us) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
      while (std::chrono::steady_clock::now() < until) {
      }
    };
    for (bool held = true; !std::filesystem::exists(stop) && std::chrono::steady_clock::now() < end;) {
      if (held) {
        busy(100);
        d4unlock(theirs);
        ++turns;
        busy(10);
      }
      held = d4lockAppend(theirs) == 0;
      if (!held) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    d4close(theirs);
    code4initUndo(&own);
    std::ofstream(counted) << turns;
    return 0;
  }));
  ASSERT_TRUE(child.WaitReady(30000));
  DATA4* mine = d4open(&m_cb, table.c_str());
  ASSERT_NE(mine, nullptr);
  const uint64_t handOversBefore = file4lockHandOvers();
  long ours = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(d4lockAppend(mine), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // its write
    ASSERT_EQ(d4unlock(mine), 0);
    ++ours;
  }
  std::ofstream(stop) << "x";
  int status = -1;
  ASSERT_TRUE(child.Wait(60000, &status));
  EXPECT_EQ(status, 0);
  long theirs = 0;
  std::ifstream(counted) >> theirs;
  EXPECT_GT(ours, 0);
  EXPECT_GE(theirs, 5) << "the other engine took the lock in its turns (ours: " << ours << ")";
  EXPECT_GE(file4lockHandOvers() - handOversBefore, 2u);
  EXPECT_EQ(d4close(mine), 0);
}

TEST_F(LockTest, SecondHandleOfThisProcessIsRefusedWithoutTheSystem) {
  std::string path = Make("s", {kPad});
  m_cb.singleOpen = 0;
  DATA4* a = d4open(&m_cb, path.c_str());
  DATA4* b = d4open(&m_cb, path.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(d4appendBlank(a), 0);
  m_cb.unlockAuto = LOCK4OFF;
  ASSERT_EQ(d4lock(a, 1), 0);
  m_cb.lockAttempts = 1;
  EXPECT_EQ(d4lock(b, 1), r4locked);
  EXPECT_EQ(m_cb.lockedFileName, d4alias(a));
  m_cb.lockAttempts = WAIT4EVER;
  EXPECT_EQ(d4lock(b, 1), e4lock) << "waiting for ever on ourselves would hang";
}

TEST_F(LockTest, GroupLocksAreAllOrNothing) {
  std::string path = Make("g", {kPad});
  DATA4* data = OpenWithRecords("g2", 25, 3);
  (void)path;
  std::string file = d4fileName(data);
  std::string ready = Path("ready2");
  std::string command = std::string(VAULTRY_TABLE_TOOL) + " lock " + file + " 3 --hold-ms 800 --ready " + ready;
  ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1 &").c_str()), 0);
  for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) platform::SleepMs(5);
  ASSERT_TRUE(std::filesystem::exists(ready));
  d4lockAdd(data, 1);
  d4lockAdd(data, 3);
  EXPECT_EQ(code4lock(&m_cb), r4locked);
  EXPECT_EQ(d4lockTest(data, 1), 0) << "what the call took is released";
  m_cb.lockAttemptsGroup = WAIT4EVER;
  d4lockAdd(data, 1);
  d4lockAdd(data, 3);
  EXPECT_EQ(code4lock(&m_cb), 0);
  EXPECT_EQ(d4lockTest(data, 1), 1);
  EXPECT_EQ(d4lockTest(data, 3), 1);
}

// A context that holds a group of record locks (a claim) lets go, on
// d4unlockExceptGroup, of every other lock of the handle and of nothing of
// the group, also of a record it held before the group named it; d4unlock
// then lets go of the group too. Another process sees the system's locks.
TEST_F(LockTest, UnlockExceptGroupKeepsTheGroupAndLetsGoOfTheRest) {
  DATA4* data = OpenWithRecords("eg", 30, 400);
  const std::string file = d4fileName(data);
  m_cb.unlockAuto = LOCK4OFF;
  ASSERT_EQ(d4lock(data, 2), 0);  // held before the group names it
  for (long r = 2; r <= 300; ++r) ASSERT_EQ(d4lockAdd(data, r), 0);
  ASSERT_EQ(d4lockAddAppend(data), 0);
  ASSERT_EQ(code4lock(&m_cb), 0);
  ASSERT_EQ(d4lock(data, 350), 0);
  ASSERT_EQ(d4lock(data, 1), 0);
  const unsigned long append = 0x7FFFFFFEUL;
  auto offset = [&](long record) { return d4lockOffset(data->dataFile, static_cast<unsigned long>(record)); };
  auto seen = [&](unsigned long at) { return Query(file, at, 1) != "free"; };

  ASSERT_EQ(d4unlockExceptGroup(data), 0);
  struct Case {
    long record;
    bool held;
  } cases[] = {{1, false}, {2, true}, {3, true}, {150, true}, {300, true}, {301, false}, {350, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(d4lockTest(data, c.record), c.held ? 1 : 0);
    EXPECT_EQ(seen(offset(c.record)), c.held);
  }
  EXPECT_EQ(d4lockTestAppend(data), 0) << "the group's append lock goes with the other locks";
  EXPECT_FALSE(seen(append));

  // A write of a claimed row keeps the claim; a new row's lock goes.
  ASSERT_EQ(d4go(data, 150), 0);
  ASSERT_EQ(d4blank(data), 0);
  ASSERT_EQ(d4flush(data), 0);
  ASSERT_EQ(d4appendBlank(data), 0);
  ASSERT_EQ(d4unlockExceptGroup(data), 0);
  EXPECT_EQ(d4lockTest(data, 150), 1);
  EXPECT_EQ(d4lockTest(data, 401), 0);
  EXPECT_FALSE(seen(offset(401)));

  ASSERT_EQ(d4unlock(data), 0);
  for (long record : {2L, 3L, 150L, 300L}) {
    SCOPED_TRACE(record);
    EXPECT_EQ(d4lockTest(data, record), 0);
    EXPECT_FALSE(seen(offset(record)));
  }
  EXPECT_TRUE(m_cb.lockHeld.empty());
}

TEST_F(TableTest, OpenErrorsAreReportedOrQuiet) {
  int calls = 0;
  static int* s_calls = &calls;
  m_cb.errorCallback = [](CODE4*, int, long, const char*, const char*, const char*) { ++*s_calls; };
  m_cb.errOpen = 0;
  EXPECT_EQ(d4open(&m_cb, Path("missing").c_str()), nullptr);
  EXPECT_EQ(m_cb.errorCode, r4noOpen);
  EXPECT_EQ(calls, 0) << "nothing shown";
  error4set(&m_cb, 0);
  m_cb.errOpen = 1;
  EXPECT_EQ(d4open(&m_cb, Path("missing").c_str()), nullptr);
  EXPECT_EQ(m_cb.errorCode, e4fileFind);
  EXPECT_EQ(calls, 1);
  error4set(&m_cb, 0);
  std::string text = error4reportText(e4open, loc4::kFile4Open, "t.dbf", nullptr, nullptr);
  EXPECT_EQ(text, "Error #:   -60\r\nError #:  90615\r\nOpening File\r\nfile4open\r\nt.dbf\r\n");
}

TEST_F(TableTest, WritesCompleteOrStaleQueuedReads) {
  FILE4 file;
  m_cb.safety = 0;
  ASSERT_EQ(file4create(&file, &m_cb, Path("async.dat").c_str()), 0);
  ASSERT_EQ(file4write(&file, 0, 0, "0123456789", 10), 0);
  ReadAhead4 queue;  // not started: requests stay queued
  char covered[4] = {};
  char overlapped[4] = {};
  FILE4ASYNC a{&file, 2, covered, 4, 0, 0, nullptr, nullptr};
  FILE4ASYNC b{&file, 7, overlapped, 4, 0, 0, nullptr, nullptr};
  queue.Queue(&a);
  queue.Queue(&b);
  queue.BeforeWrite(&file, 0, "abcdefgh", 8);
  EXPECT_EQ(a.state, FILE4ASYNC::kDone);
  EXPECT_EQ(std::string(covered, 4), "cdef");
  EXPECT_EQ(b.state, FILE4ASYNC::kStale);
  EXPECT_TRUE(file.asyncList.empty());
  file4close(&file);
  // A context has no worker (no thread) until it queues a read; with the
  // worker running, a queued read completes through its callback.
  EXPECT_EQ(m_cb.readAhead, nullptr) << "no read was queued yet";
  ASSERT_EQ(file4open(&file, &m_cb, Path("async.dat").c_str()), 0);
  static bool s_called;
  s_called = false;
  char buffer[5] = {};
  FILE4ASYNC c{&file, 3, buffer, 4, 0, 0, [](FILE4ASYNC*) { s_called = true; }, nullptr};
  ASSERT_EQ(file4readAsync(&c), 0);
  EXPECT_NE(m_cb.readAhead, nullptr) << "the first queued read starts the worker";
  ASSERT_EQ(file4close(&file), 0) << "close waits for the request";
  EXPECT_EQ(c.state, FILE4ASYNC::kDone);
  if (c.bytesRead == 4) {
    EXPECT_TRUE(s_called);
    EXPECT_STREQ(buffer, "3456");
  }
}

}  // namespace

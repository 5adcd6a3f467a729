// Tests of the delivery scheduler: its decision, its cycle and the session
// list.
#include "core/delivery_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/engine_test_env.h"
#include "core/connection_manager.h"
#include "core/dialup.h"
#include "core/fake_dialer.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "platform/thread.h"

namespace {

// Checks the delivery scheduler at three levels: the pure decision through a table, whole rounds
// with counting clients and real worker threads, and the session list by itself. The scheduler
// tests set values in the settings store, install clients that bump counters, raise a connect-now
// request, call RunRound on the test's own thread and then read the counters. Settings, installed
// clients, the connect-now request and TheSessionList are process-wide, so each test must leave
// them as the next one expects; the fixture resets the first two in part. The dial-up test also
// puts a scripted dialer behind the RAS layer.
constexpr int64_t kNow = 1'800'000'000;   // seconds
constexpr double kNowOle = 46000.5;       // the same moment as an OLE date
// OLE dates count days, so an age in minutes is multiplied by this before it is subtracted: 10
// minutes are 10/1440 of a day.
constexpr double kMinute = 1.0 / 1440.0;  // in days

struct Envelope {
  int32_t priority;
  double ageMinutes;
};

// The index is held by shared pointer because the cursor is copied into a std::function; copies go
// on with one walk instead of starting again. `walked` counts envelopes handed out, not the final
// call that returns false, so an empty box leaves it at 0. It must outlive the cursor, whereas the
// box is copied.
OutboxCursor Cursor(const std::vector<Envelope>& box, int* walked) {
  auto index = std::make_shared<size_t>(0);
  return [box, index, walked](OutboxEntry& e) {
    if (*index >= box.size()) return false;
    e.priority = box[*index].priority;
    e.created = kNowOle - box[*index].ageMinutes * kMinute;
    ++*index;
    ++*walked;
    return true;
  };
}

// Each row gives the decision's inputs and the four results expected. Rows come in pairs around a
// limit where there is one: 1799 seconds since the last cycle decide nothing, 1800 seconds decide
// with the interval's reason.
TEST(DeliveryDecisionTest, DecisionFollowsTheTable) {
  ScheduleSettings none;  // defaults: every 30 minutes
  // The interval is on by default and would decide any row whose last cycle is 30 minutes or more
  // ago. With it off, a row built on `none` shows the effect of its own criterion alone.
  none.useEveryMin = 0;
  // Takes the settings by value, so a row changes its own copy and `none` stays the same for the
  // rows after it.
  auto with = [](ScheduleSettings s, auto change) {
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    bool connectNow;
    uint32_t useAdvanced;
    uint32_t advancedMask;
    ScheduleSettings schedule;
    int64_t secondsSinceLast;
    std::vector<Envelope> outbox;
    // An undecided row still expects the full mask and reason 0, which are the defaults of
    // CycleDecision; wantDecided is what tells such a row from a real decision.
    bool wantDecided;
    unsigned wantReason;
    uint32_t wantMask;
    int wantWalked;
  } cases[] = {
      {"connect now overrides everything", true, 1, 0x10, none, 0, {}, true, 4054, kActionAll, 0},
      {"defaults: 29 minutes are not enough", false, 0, 0, ScheduleSettings{}, 29 * 60 + 59, {}, false, 0, kActionAll, 0},
      {"defaults: 30 minutes are", false, 0, 0, ScheduleSettings{}, 30 * 60, {}, true, 4058, kActionAll, 0},
      {"advanced schedule due gives its mask", false, 1, 0x20, ScheduleSettings{}, 0, {}, true, 4056, 0x20, 0},
      {"advanced schedule not due falls back", false, 1, 0, ScheduleSettings{}, 3600, {}, true, 4058, kActionAll, 0},
      {"advanced mask ignored when not in use", false, 0, 0x20, none, 3600, {}, false, 0, kActionAll, 0},
      {"always connected", false, 0, 0, with(none, [](auto& s) { s.useAllways = 1; }), 0, {{0, 0}}, true, 4057,
       kActionAll, 0},
      {"interval replaces the always reason", false, 0, 0,
       with(ScheduleSettings{}, [](auto& s) { s.useAllways = 1; }), 3600, {}, true, 4058, kActionAll, 0},
      {"priority -1 and no counts: a full out-box never triggers", false, 0, 0, none, 0,
       {{9, 999}, {9, 999}, {9, 999}}, false, 0, kActionAll, 1},
      {"priority reached", false, 0, 0, with(none, [](auto& s) { s.priority = 5; }), 0, {{1, 0}, {5, 0}, {9, 0}},
       true, 4055, kActionAll, 2},
      {"priority below", false, 0, 0, with(none, [](auto& s) { s.priority = 5; }), 0, {{1, 0}, {4, 0}}, false, 0,
       kActionAll, 2},
      {"waiting 0 triggers on one envelope", false, 0, 0, with(none, [](auto& s) { s.useNumMsgs = 1; }), 0,
       {{0, 0}}, true, 4059, kActionAll, 1},
      {"waiting 3 needs three", false, 0, 0, with(none, [](auto& s) { s.useNumMsgs = 1; s.waiting = 3; }), 0,
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, true, 4059, kActionAll, 3},
      {"waiting 3 with two", false, 0, 0, with(none, [](auto& s) { s.useNumMsgs = 1; s.waiting = 3; }), 0,
       {{0, 0}, {0, 0}}, false, 0, kActionAll, 2},
      {"oldest 0 triggers on any envelope", false, 0, 0, with(none, [](auto& s) { s.useOldest = 1; }), 0,
       {{0, 0}}, true, 4060, kActionAll, 1},
      {"oldest 10 reached by the second", false, 0, 0, with(none, [](auto& s) { s.useOldest = 1; s.oldMin = 10; }),
       0, {{0, 3}, {0, 10}, {0, 1}}, true, 4060, kActionAll, 2},
      {"oldest 10 not reached at 9.99 minutes", false, 0, 0,
       with(none, [](auto& s) { s.useOldest = 1; s.oldMin = 10; }), 0, {{0, 9.99}}, false, 0, kActionAll, 1},
      {"empty out-box decides nothing", false, 0, 0, with(none, [](auto& s) { s.useNumMsgs = 1; }), 0, {}, false,
       0, kActionAll, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int walked = 0;
    DecisionInput in;
    in.connectNow = c.connectNow;
    in.useAdvanced = c.useAdvanced;
    const uint32_t advancedMask = c.advancedMask;
    in.advancedDue = [advancedMask] { return advancedMask; };
    in.schedule = c.schedule;
    in.nowSeconds = kNow;
    // The clock stands still and the last cycle is moved back instead, so a row needs only the
    // elapsed seconds.
    in.lastCycleSeconds = kNow - c.secondsSinceLast;
    in.nowOleDate = kNowOle;
    in.outbox = Cursor(c.outbox, &walked);
    CycleDecision d = DecideCycle(in);
    EXPECT_EQ(d.decided, c.wantDecided);
    EXPECT_EQ(d.reasonId, c.wantReason);
    EXPECT_EQ(d.mask, c.wantMask);
    // Waiting 3 with four envelopes must stop at the third, and oldest 10 with ages 3, 10 and 1 at
    // the second. Where the interval, always-connected or the advanced schedule decides, nothing
    // is walked. With no envelope criterion in use, three envelopes still give a walk of one.
    EXPECT_EQ(walked, c.wantWalked) << "the walk stops as soon as the cycle is decided";
    if (c.wantDecided) {
      // Searching backwards from position 0 can match only there, so this is a prefix test: the
      // reason may carry further text after the resource string.
      EXPECT_EQ(d.reason.rfind(platform::LoadStringResource(c.wantReason), 0), 0u) << d.reason;
    }
  }
}

TEST(DeliveryDecisionTest, MaskWordsNameEachAction) {
  EXPECT_EQ(DescribeActionMask(0), DescribeActionMask(kActionAll));
  const std::string send = DescribeActionMask(kActionSend);
  EXPECT_FALSE(send.empty());
  // The words for sending come first although the fetch bit is the lower one, so the order of the
  // words is not the order of the bits.
  EXPECT_EQ(DescribeActionMask(kActionSend | kActionFetch).find(send), 0u);
}

// ---------------------------------------------------------- the scheduler

struct CycleRecord {
  // Atomic because the jobs run on several worker threads at once while the test thread reads.
  std::atomic<int> mx{0}, relay{0}, fetches{0}, getHosts{0};
};

// Gives every test the same start: the interval off, so that nothing is due without a request, two
// delivery threads at most configured, and a client of each main kind that only counts.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteSettingKey("Schedule");
    RegDeleteSettingKey("Delivery");
    SetAppNumber("Schedule", "UseEveryMin", 0);
    SetAppNumber("Delivery", "ThreadMax", 2);
    // The clients keep this pointer rather than a copy of the counters, so they may be installed
    // only as long as the fixture lives.
    CycleRecord* r = &m_record;
    DeliveryClients clients;
    clients.mxDelivery = [r] { ++r->mx; };
    clients.relayHostDelivery = [r] { ++r->relay; };
    clients.pullwickJobs = [r] {
      std::vector<std::pair<std::string, std::function<void()>>> jobs;
      // The count goes up when the job runs, not when the list of jobs is asked for, so a test
      // sees fetches that really took place.
      jobs.emplace_back("user@pop.example.test", [r] { ++r->fetches; });
      return jobs;
    };
    clients.getHostJobs = [r] {
      return std::vector<std::function<void()>>{[r] { ++r->getHosts; }};
    };
    SetDeliveryClients(clients);
  }
  void TearDown() override {
    // Replaces the clients that point into m_record before the fixture is destroyed.
    SetDeliveryClients({});
    RegDeleteSettingKey("Schedule");
    RegDeleteSettingKey("Delivery");
  }
  // A scheduler whose sleeps only count; it stops after `rounds` rounds.
  CDeliveryScheduler Make(int64_t* now) {
    // The clock is the caller's variable and moves only when the test changes it. `wait` is left
    // unset, so waiting falls back on `sleep` and looks at its condition afterwards.
    SchedulerEnvironment env;
    env.nowSeconds = [now] { return *now; };
    env.nowOleDate = [] { return kNowOle; };
    // Sleeps 1 ms whatever was asked for: long waits collapse, but the real worker threads still
    // get time to run and end.
    env.sleep = [](uint32_t) { platform::SleepMs(1); };
    // Never stops by itself; a test ends the scheduler simply by making no further RunRound call.
    env.stopping = [] { return false; };
    return CDeliveryScheduler(env);
  }
  CycleRecord m_record;
};

// The first round shows that nothing is due by itself, so the cycle in the second round can come
// only from the request.
TEST_F(SchedulerTest, ConnectNowRunsOneCycleWithEveryAction) {
  int64_t now = kNow;
  CDeliveryScheduler scheduler = Make(&now);
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(scheduler.CyclesRun(), 0) << "nothing due";
  RequestConnectNow();
  EXPECT_EQ(IsConnectNowIdle(), 0);
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(scheduler.CyclesRun(), 1);
  EXPECT_EQ(scheduler.LastDecision().reasonId, 4054u);
  // ThreadMax direct delivery workers, topped up while any worker runs.
  EXPECT_GE(m_record.mx.load(), 2);
  EXPECT_EQ(m_record.relay.load(), 0);
  // Exact, unlike the delivery count above: fetch and Get hosts jobs are started once in a cycle
  // and are not topped up.
  EXPECT_EQ(m_record.fetches.load(), 1);
  EXPECT_EQ(m_record.getHosts.load(), 1);
  EXPECT_EQ(IsConnectNowIdle(), 1) << "the cycle clears the request";
  EXPECT_EQ(TheSessionList().Count(), 0u) << "every worker was reaped";
}

// With the real clock: a request made while a round waits starts the cycle
// within a moment, and the cycle ends once its workers have ended, instead
// of at the next five-second look (before: over 10 s in all).
TEST_F(SchedulerTest, ARequestIsAnsweredAtOnceAndTheCycleEndsWithItsWorkers) {
  SetAppNumber("Delivery", "ThreadMax", 1);
  SchedulerEnvironment env;
  // Only the stop test is replaced; the clock, the sleep and the wait stay the real ones, since
  // their timing is what this test measures.
  env.stopping = [] { return false; };
  CDeliveryScheduler scheduler(env);
  platform::Thread requester;
  ASSERT_TRUE(requester.Start([] {
    // Long enough for RunRound to be inside its wait as a rule, so the request has to interrupt
    // that wait.
    platform::SleepMs(300);
    RequestConnectNow();
    return 0u;
  }));
  const uint64_t start = platform::TickCountMs();
  ASSERT_TRUE(scheduler.RunRound());
  const uint64_t took = platform::TickCountMs() - start;
  requester.Wait(platform::kInfinite);
  EXPECT_EQ(scheduler.CyclesRun(), 1);
  EXPECT_EQ(scheduler.LastDecision().reasonId, 4054u);
  EXPECT_EQ(m_record.mx.load(), 1);
  EXPECT_EQ(TheSessionList().Count(), 0u);
  // The limit lies below five seconds, so a cycle that noticed its ended workers only at a
  // five-second look would fail here.
  EXPECT_LT(took, 4000u) << "the round took " << took << " ms";
}

TEST_F(SchedulerTest, CycleWithoutClientsLogsWhatIsMissingAndEnds) {
  SetDeliveryClients({});
  SetAppNumber("General", "EventLevel", 3);
  // The level is a stored setting; the log takes it up when its configuration is loaded, here and
  // again after the value is deleted at the end.
  LogLoadConfig();
  int64_t now = kNow;
  CDeliveryScheduler scheduler = Make(&now);
  RequestConnectNow();
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(scheduler.CyclesRun(), 1);
  EXPECT_EQ(IsConnectNowIdle(), 1) << "the cycle still ends and clears the request";
  EXPECT_EQ(TheSessionList().Count(), 0u);
  std::vector<std::string> lines;
  for (const LogLine& l : TheLogControl().Lines()) lines.push_back(l.text);
  for (const char* missing : {"Get hosts", "POP3 fetch", "SMTP delivery"}) {
    const std::string want = std::string("No ") + missing + " client is installed yet: skipped";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(want) != std::string::npos; }))
        << want;
  }
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(platform::LoadStringResource(4021)) != std::string::npos;
  })) << "the cycle's end is logged";
  RegDeleteSettingValue("General", "EventLevel");
  LogLoadConfig();
}

// A held round returns true, because the server is not stopping, yet runs no cycle and must not
// use up the request. Once the hold is lifted, the same request starts the cycle without being
// made again.
TEST_F(SchedulerTest, HoldKeepsTheRequestPending) {
  int64_t now = kNow;
  CDeliveryScheduler scheduler = Make(&now);
  RequestConnectNow();
  SetHoldFlagAndWait(0);
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(scheduler.CyclesRun(), 0);
  EXPECT_EQ(IsConnectNowIdle(), 0);
  ClearHoldFlag();
  SetServerStateAndWake(0);
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(scheduler.CyclesRun(), 1);
}

TEST_F(SchedulerTest, MethodAndThreadMaxChooseTheWorkers) {
  struct Case {
    const char* name;
    uint32_t method, threadMax;
    int wantMx, wantRelay;
  } cases[] = {{"direct", 2, 3, 3, 0}, {"relay host", 1, 2, 0, 2}, {"ThreadMax 0 sends nothing", 2, 0, 0, 0},
               {"other method still fetches", 7, 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record lasts for the whole test, so the counters checked below start from zero for each
    // case.
    m_record.mx = m_record.relay = m_record.fetches = 0;
    SetAppNumber("Delivery", "Method", c.method);
    SetAppNumber("Delivery", "ThreadMax", c.threadMax);
    int64_t now = kNow;
    CDeliveryScheduler scheduler = Make(&now);
    RequestConnectNow();
    ASSERT_TRUE(scheduler.RunRound());
    // At least ThreadMax of the chosen kind (more when topped up), none of
    // the other.
    EXPECT_GE(m_record.mx.load(), c.wantMx);
    EXPECT_GE(m_record.relay.load(), c.wantRelay);
    // The lower bounds above hold trivially for 0, so a kind that must not run at all needs its
    // own exact check.
    if (c.wantMx == 0) {
      EXPECT_EQ(m_record.mx.load(), 0);
    }
    if (c.wantRelay == 0) {
      EXPECT_EQ(m_record.relay.load(), 0);
    }
    // Fetching depends neither on the method nor on ThreadMax: it runs once even with ThreadMax 0
    // or method 7.
    EXPECT_EQ(m_record.fetches.load(), 1);
  }
}

TEST_F(SchedulerTest, IntervalCountsFromTheLastCycle) {
  SetAppNumber("Schedule", "UseEveryMin", 1);
  SetAppNumber("Schedule", "EveryMin", 30);
  int64_t now = kNow;
  CDeliveryScheduler scheduler = Make(&now);
  // The interval counts from the scheduler's construction at first: 29 minutes make 1740 seconds
  // and no cycle, one more minute makes 1800 and the cycle runs. The third round comes with the
  // clock unchanged, so 0 seconds have passed and nothing is due.
  now += 29 * 60;
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(scheduler.CyclesRun(), 0);
  now += 60;
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(scheduler.CyclesRun(), 1);
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(scheduler.CyclesRun(), 1) << "the interval starts again at the cycle's end";
}

TEST_F(SchedulerTest, RelayBoxDeliveryStartsOncePerBoxAndWaitsForTheCycle) {
  std::atomic<int> delivered{0};
  DeliveryClients clients;
  clients.relayBoxDelivery = [&delivered](double) { ++delivered; };
  SetDeliveryClients(clients);
  // Worker threads are listed suspended, so these calls fill the session list without running
  // anything; the next cycle resumes them. The second argument raises the connect-now request when
  // 1, and the last call's 0 takes it back.
  StartRelayBoxDeliveryThread(7.0, 1);
  StartRelayBoxDeliveryThread(7.0, 1);  // already in delivery: nothing more
  StartRelayBoxDeliveryThread(8.0, 0);  // another box; withdraws the request
  EXPECT_EQ(TheSessionList().CountKind(WorkerKind::kRelayBoxDelivery), 2u);
  EXPECT_EQ(IsConnectNowIdle(), 1);
  EXPECT_EQ(delivered.load(), 0) << "not resumed before a cycle";
  int64_t now = kNow;
  CDeliveryScheduler scheduler = Make(&now);
  RequestConnectNow();
  ASSERT_TRUE(scheduler.RunRound());
  EXPECT_EQ(delivered.load(), 2);
  // The process-wide list accepts the id only if the worker's end removed it; the box added by
  // this check is then taken out again.
  EXPECT_TRUE(TheSessionList().AddRelayBox(7.0)) << "the box left delivery when its thread ended";
  TheSessionList().RemoveRelayBox(7.0);
}

// A dialer that answers from a script and tells which entry is connected.
class ScriptDialer : public FakeDialer {
 public:
  ScriptDialer(int answer, std::string connected, std::vector<std::string>* log)
      : FakeDialer(std::move(connected)), m_answer(answer), m_log(log) {}
  int Dial(const RasDialParams& p) override {
    m_log->push_back("dial " + p.entryName);
    // A successful dial makes the entry the connected one, so that later questions about the line
    // find it up. A failed dial leaves the state as it was.
    if (m_answer == 0) m_connected = p.entryName;
    return m_answer;
  }
  int HangUp(const std::string& entry) override {
    m_log->push_back("hang up " + entry);
    return FakeDialer::HangUp(entry);
  }

 private:
  int m_answer;
  std::vector<std::string>* m_log;
};

// The dialer's log is compared whole, so its order and any extra call count. A line the cycle
// dialled itself is hung up afterwards; one that was already up is neither dialled nor hung up.
// Without a line nothing is fetched.
TEST_F(SchedulerTest, DialUpDecidesWhetherTheCycleRuns) {
  struct Case {
    const char* name;
    uint32_t onlyActive;
    int answer;
    std::string connected;
    std::vector<std::string> wantDialer;
    int wantFetches;
  } cases[] = {
      {"dialled, then hung up", 0, 0, "", {"dial isp", "hang up isp"}, 1},
      {"dial fails: nothing is sent", 0, kRasErrorNoDialTone, "", {"dial isp"}, 0},
      {"only an active line, none up", 1, 0, "", {}, 0},
      {"only an active line, it is up", 1, 0, "isp", {}, 1},
  };
  SetAppNumber("Connection", "Dialup", 1);
  SetAppText("Connection", "RASEntry", "isp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_record.fetches = 0;
    SetAppNumber("Connection", "OnlyActive", c.onlyActive);
    std::vector<std::string> dialer;
    // A fresh dialer for each case, so a line left connected by one case cannot satisfy the next.
    TheRasApi().SetBackend(std::make_unique<ScriptDialer>(c.answer, c.connected, &dialer));
    // With no sleeping and no settle time after a hang-up, the dial-up code runs through without
    // real delays.
    TheRasApi().SetSleeper([](int) {});
    TheRasApi().SetHangUpSettleMs(0);
    int64_t now = kNow;
    CDeliveryScheduler scheduler = Make(&now);
    RequestConnectNow();
    ASSERT_TRUE(scheduler.RunRound());
    EXPECT_EQ(dialer, c.wantDialer);
    EXPECT_EQ(m_record.fetches.load(), c.wantFetches);
    EXPECT_EQ(IsConnectNowIdle(), 1) << "the request is cleared either way";
  }
  // Removes the dial-up settings, which SetUp does not reset, so that later tests run their cycles
  // without dialling.
  RegDeleteSettingKey("Connection");
}

// -------------------------------------------------------- the session list

TEST(SessionListTest, AddsFromManyThreadsWhileTheSchedulerReaps) {
  CSessionList list;
  constexpr int kAdders = 4, kEach = 50;
  std::atomic<int> ran{0};
  std::vector<std::unique_ptr<platform::Thread>> adders;
  for (int a = 0; a < kAdders; ++a) {
    auto t = std::make_unique<platform::Thread>();
    ASSERT_TRUE(t->Start([&list, &ran]() -> uint32_t {
      for (int i = 0; i < kEach; ++i) {
        auto worker = std::make_unique<platform::Thread>();
        // Started suspended, as Add requires; the worker runs only when the loop below resumes it
        // from a snapshot.
        worker->Start([&ran] { ++ran; return uint32_t{0}; }, true);
        list.Add(std::move(worker), WorkerKind::kMxDelivery);
      }
      return 0;
    }));
    adders.push_back(std::move(t));
  }
  // The scheduler's side: walk, resume and reap while the others add.
  bool addersDone = false;
  // The adders are looked at before the list is counted. Once all have ended nothing can be added
  // any more, so an empty list then really means the end; the other order could miss a late
  // worker.
  while (!addersDone || list.Count() > 0) {
    addersDone = true;
    for (auto& t : adders) addersDone = addersDone && t->Wait(0);
    list.Reap();
    list.CountKind(WorkerKind::kMxDelivery);
    // The snapshot holds plain pointers to threads the list owns. They stay valid here because
    // this thread alone reaps, and the adders only add.
    for (platform::Thread* t : list.Snapshot()) t->Resume();
  }
  // 4 adders with 50 workers each: all 200 must have run, so none was lost or reaped before it was
  // resumed.
  EXPECT_EQ(ran.load(), kAdders * kEach);
}

TEST(SessionListTest, RelayBoxInDeliveryOnce) {
  CSessionList list;
  EXPECT_TRUE(list.AddRelayBox(42.0));
  EXPECT_FALSE(list.AddRelayBox(42.0));
  EXPECT_TRUE(list.AddRelayBox(42.0000001)) << "ids compare exactly";
  // Takes out only the exact id; the neighbouring 42.0000001 stays in delivery and does not block
  // 42.0 from being added again.
  list.RemoveRelayBox(42.0);
  EXPECT_TRUE(list.AddRelayBox(42.0));
}

TEST(SessionListTest, DrainLeavesHungWorkerBehind) {
  CSessionList list;
  std::atomic<bool> release{false};
  auto worker = std::make_unique<platform::Thread>();
  // Started running, not suspended, and loops until released, so it is sure to outlast the 100 ms
  // drain.
  worker->Start([&release] {
    while (!release) platform::SleepMs(5);
    return uint32_t{0};
  });
  list.Add(std::move(worker), WorkerKind::kPullwick);
  EXPECT_EQ(list.Drain(100), 1u);
  // Drain empties the list even though the worker still runs; the thread is then to be waited for
  // through ReapThreadsLeftBehind.
  EXPECT_EQ(list.Count(), 0u);
  // Must come before the reaping, or the worker would never end. The worker reads this local flag,
  // so the test waits for it before the flag goes out of scope.
  release = true;
  EXPECT_TRUE(ReapThreadsLeftBehind(5000));
}

}  // namespace

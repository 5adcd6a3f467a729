// core/delivery_scheduler.cpp - the scheduler's rounds, the connection
// cycle and the session list.
#include "core/delivery_scheduler.h"

#include <atomic>
#include <cmath>
#include <exception>

#include "core/connection_manager.h"
#include "core/dialup.h"
#include "core/disk_watchdog.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "core/views_notify.h"
#include "platform/ole_date.h"
#include "platform/string_resources.h"
#include "platform/thread.h"

namespace {

// A pending "deliver now": set by RequestConnectNow or StartRelayBoxDeliveryThread, looked at
// while a round waits, and cleared by the cycle that runs.
std::atomic<int> g_connectNow{0};
// 1 from the moment a round decides on a cycle until the next round begins.
std::atomic<int> g_cycleDecided{0};
std::atomic<int> g_externalPriority{0};
std::atomic<int> g_internalPriority{0};

std::mutex g_clientsMutex;  // guards g_clients
DeliveryClients g_clients;

// Returns a copy, so clients are called without the lock held. A cycle works on the copy it took,
// and a later SetDeliveryClients does not change it halfway.
DeliveryClients Clients() {
  std::scoped_lock lock(g_clientsMutex);
  return g_clients;
}

// The two cycle codes serve twice: with 0 they mark the cycle itself, with kViewsDialUp the use of
// the dial-up connection inside it.
constexpr uint32_t kViewsCycleBegins = 350;
constexpr uint32_t kViewsCycleEnds = 351;
constexpr intptr_t kViewsDialUp = 352;
constexpr int kActivityOutbound = 1;
constexpr int kActivityDirect = 2;
constexpr int kActivityPullwick = 5;
constexpr uint32_t kWaitSliceMs = 100;

// Sleeps in slices, so that a stop is seen at once, until the condition
// holds or the time is up; the condition's value at the end.
bool WaitUnlessStopping(uint32_t ms, const std::function<bool()>& until) {
  // A wait of 250 ms sleeps 100, 100 and 50, with a look at the condition before each slice and
  // once at the end; 0 ms is a single look. A stop also ends the wait, but the result tells only
  // about the condition, so callers must ask for the stop themselves.
  while (ms > 0 && !IsServerStopping()) {
    if (until()) return true;
    uint32_t step = ms < kWaitSliceMs ? ms : kWaitSliceMs;
    platform::SleepMs(step);
    ms -= step;
  }
  return until();
}

void SleepUnlessStopping(uint32_t ms) {
  WaitUnlessStopping(ms, [] { return false; });
}

std::string ReasonText(unsigned id, const std::string& suffix = {}) {
  std::string text = platform::LoadStringResource(id);
  if (!suffix.empty()) text += "-" + suffix;
  return text;
}

}  // namespace

void ReadScheduleSettings(ScheduleSettings& s) {
  s.useAllways = SettingNumber("Schedule", "UseAllways");
  s.useOldest = SettingNumber("Schedule", "UseOldest");
  s.useNumMsgs = SettingNumber("Schedule", "UseNumMsgs");
  s.useEveryMin = SettingNumber("Schedule", "UseEveryMin");
  s.oldMin = SettingNumber("Schedule", "OldMin");
  s.waiting = SettingNumber("Schedule", "Waiting");
  s.everyMin = SettingNumber("Schedule", "EveryMin");
  s.priority = SettingNumber("Schedule", "Priority");
}

std::string DescribeActionMask(uint32_t mask) {
  // The schedule's own words when its texts are there, else ours.
  struct Part {
    uint32_t bit;
    unsigned id;
    const char* fallback;
  } parts[] = {{kActionSend, 228, "Send"}, {kActionFetch, 557, "Fetch"}, {kActionGetHosts, 229, "Get hosts"}};
  std::string text;
  for (const Part& p : parts) {
    // A mask of 0 skips nothing and so reads as all three actions. Each word is followed by a
    // space, the last one too.
    if (mask != 0 && (mask & p.bit) == 0) continue;
    std::string word = platform::LoadStringResource(p.id);
    text += (word.empty() ? p.fallback : word) + " ";
  }
  return text;
}

// Tries the causes in a fixed order: a connect-now request, the advanced schedule, then the simple
// rules, of which the outbox ones come last. Clock times and the outbox reader arrive through the
// input, so a decision can be worked out for any chosen moment.
CycleDecision DecideCycle(const DecisionInput& in) {
  CycleDecision d;
  if (in.connectNow) {
    d.decided = true;
    d.reasonId = 4054;
    // This path does not assign the mask; it keeps the value a new CycleDecision has.
    d.reason = ReasonText(4054, DescribeActionMask(kActionAll));
    return d;
  }
  // When the advanced schedule is on but has nothing due, its mask is 0 and the simple rules below
  // still get their turn.
  if (in.useAdvanced != 0 && in.advancedDue) {
    uint32_t mask = in.advancedDue();
    if (mask != 0) {
      d.decided = true;
      d.mask = mask;
      d.reasonId = 4056;
      d.reason = ReasonText(4056, DescribeActionMask(mask));
      return d;
    }
  }
  d.mask = kActionAll;
  // A later call overwrites the reason of an earlier one: when both the "always" and the "every n
  // minutes" rules hold, the reason is 4058.
  auto fire = [&d](unsigned id) {
    d.decided = true;
    d.reasonId = id;
    d.reason = ReasonText(id);
  };
  const ScheduleSettings& s = in.schedule;
  if (s.useAllways != 0) fire(4057);
  // Whole minutes count: with everyMin at 2, 119 seconds make 1 and do not fire, 120 do. The count
  // starts at the end of the last cycle.
  if (s.useEveryMin != 0 && (in.nowSeconds - in.lastCycleSeconds) / 60 >= s.everyMin) fire(4058);
  // The outbox is read only when no rule has fired yet, and only as far as needed: the loop stops
  // at the first envelope that decides.
  if (!d.decided && in.outbox) {
    OutboxEntry e;
    uint32_t count = 0;
    int64_t oldest = 0;
    while (!d.decided && in.outbox(e)) {
      ++d.envelopesSeen;
      // With all three outbox rules off (-1 switches the priority rule off) no envelope can decide
      // anything, so reading stops after the first.
      if (s.priority == -1 && s.useNumMsgs == 0 && s.useOldest == 0) break;
      if (s.priority != -1 && e.priority >= s.priority) {
        fire(4055);
        break;
      }
      ++count;
      // With waiting at 3, the third envelope fires the rule. At 0 the first one does, but an
      // empty outbox never gets here.
      if (s.useNumMsgs != 0 && count >= s.waiting) {
        fire(4059);
        break;
      }
      // Whole minutes, with half a second of slack against rounding.
      const double minutes = (in.nowOleDate - e.created) * 1440.0 + 1.0 / 172800.0;
      // OLE dates count days, so the difference times 1440 is minutes: 0.0625 of a day is 90.
      // Truncating drops the started minute, and an envelope dated in the future has an age of 0
      // or less, which never raises oldest.
      const int64_t age = static_cast<int64_t>(std::trunc(minutes));
      if (age > oldest) oldest = age;
      // Tests the greatest age met so far, so the envelopes may come in any order.
      if (s.useOldest != 0 && oldest >= static_cast<int64_t>(s.oldMin)) {
        fire(4060);
        break;
      }
    }
  }
  return d;
}

void SetDeliveryClients(DeliveryClients clients) {
  std::scoped_lock lock(g_clientsMutex);
  g_clients = std::move(clients);
}

std::vector<std::string> UnsetDeliveryClients() {
  const DeliveryClients c = Clients();
  // The names are written out by hand: a new member of DeliveryClients needs a row here, or it
  // will not be reported when unset.
  const std::pair<const char*, bool> members[] = {
      {"relayHostDelivery", static_cast<bool>(c.relayHostDelivery)},
      {"mxDelivery", static_cast<bool>(c.mxDelivery)},
      {"returnServerDelivery", static_cast<bool>(c.returnServerDelivery)},
      {"getHostJobs", static_cast<bool>(c.getHostJobs)},
      {"pullwickJobs", static_cast<bool>(c.pullwickJobs)},
      {"hostDelivery", static_cast<bool>(c.hostDelivery)},
      {"relayBoxDelivery", static_cast<bool>(c.relayBoxDelivery)},
      {"outbox", static_cast<bool>(c.outbox)},
      {"loadConnectionSchedule", static_cast<bool>(c.loadConnectionSchedule)},
      {"connectionScheduleDue", static_cast<bool>(c.connectionScheduleDue)},
      {"moduleInit", static_cast<bool>(c.moduleInit)},
  };
  std::vector<std::string> unset;
  for (const auto& [name, isSet] : members) {
    if (!isSet) unset.emplace_back(name);
  }
  return unset;
}

// Runs at the start of CDeliveryScheduler::Run, ahead of the first round, so the priorities are in
// place before the scheduler makes a worker. Both hooks are optional, and the connection schedule
// is loaded before moduleInit is called.
int ConnectionModuleInit() {
  DeliveryClients clients = Clients();
  if (clients.loadConnectionSchedule) clients.loadConnectionSchedule();
  if (clients.moduleInit) clients.moduleInit();
  int32_t external = 0, internal = 0;
  external = SettingNumber("Connection", "ExternalThread");
  internal = SettingNumber("Connection", "InternalThread");
  g_externalPriority.store(external);
  g_internalPriority.store(internal);
  LoadDiskSpaceSettings();
  return 1;
}

int ExternalThreadPriority() { return g_externalPriority.load(); }
int InternalThreadPriority() { return g_internalPriority.load(); }
// Relaxed order is enough, as the flag carries no other data with it.
void RequestConnectNow() { g_connectNow.store(1, std::memory_order_relaxed); }
// Mind the sense: 1 means that no request is pending.
int IsConnectNowIdle() { return g_connectNow.load(std::memory_order_relaxed) == 0 ? 1 : 0; }
int IsDeliveryCycleActive() { return g_cycleDecided.load(std::memory_order_relaxed); }

// ------------------------------------------------------------ session list

void CSessionList::Add(std::unique_ptr<platform::Thread> thread, WorkerKind kind) {
  // The list takes ownership, and a null thread is ignored. A caller that still needs the thread
  // keeps the plain pointer before handing it over.
  if (!thread) return;
  std::scoped_lock lock(m_mutex);
  m_entries.push_back({std::move(thread), kind});
}

size_t CSessionList::Count() {
  std::scoped_lock lock(m_mutex);
  return m_entries.size();
}

// Takes out the threads that have ended and resumes the rest, which also sets going a worker that
// was added suspended. The ended ones move to a local declared before the lock's scope, so that
// their destructors run after the mutex is free. The result is the number still in the list.
size_t CSessionList::Reap() {
  std::vector<std::unique_ptr<platform::Thread>> ended;
  size_t remaining = 0;
  {
    std::scoped_lock lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      if (it->thread->ExitCode() != platform::kStillActive) {
        ended.push_back(std::move(it->thread));
        it = m_entries.erase(it);
      } else {
        it->thread->Resume();  // harmless for a running thread
        ++it;
      }
    }
    remaining = m_entries.size();
  }
  return remaining;  // ended threads are destroyed outside the lock
}

// Also true for an empty list. RunCycle uses it as the condition that ends a wait early.
bool CSessionList::AllEnded() {
  std::scoped_lock lock(m_mutex);
  for (const Entry& e : m_entries) {
    if (e.thread->ExitCode() == platform::kStillActive) return false;
  }
  return true;
}

size_t CSessionList::CountKind(WorkerKind kind) {
  std::scoped_lock lock(m_mutex);
  size_t n = 0;
  for (const Entry& e : m_entries) n += e.kind == kind ? 1 : 0;
  return n;
}

// The pointers stay owned by the list and are good only until Reap or Drain takes the thread out;
// the resume loop in RunCycle calls neither.
std::vector<platform::Thread*> CSessionList::Snapshot() {
  std::scoped_lock lock(m_mutex);
  std::vector<platform::Thread*> out;
  for (const Entry& e : m_entries) out.push_back(e.thread.get());
  return out;
}

// Claims a relay box: false means a delivery for it is already listed. Ids are compared for exact
// equality, so callers must pass the same value to claim and to release.
bool CSessionList::AddRelayBox(double boxId) {
  std::scoped_lock lock(m_mutex);
  for (double id : m_relayBoxes) {
    if (id == boxId) return false;
  }
  m_relayBoxes.push_back(boxId);
  return true;
}

void CSessionList::RemoveRelayBox(double boxId) {
  std::scoped_lock lock(m_mutex);
  for (auto it = m_relayBoxes.begin(); it != m_relayBoxes.end(); ++it) {
    if (*it == boxId) {
      m_relayBoxes.erase(it);
      return;
    }
  }
}

size_t CSessionList::Drain(uint32_t timeoutMs) {
  // The loop below reaps before it looks at the clock, so even a timeout of 0 collects the threads
  // that have already ended.
  const uint64_t deadline = platform::TickCountMs() + timeoutMs;
  while (Reap() > 0 && platform::TickCountMs() < deadline) platform::SleepMs(20);
  std::vector<Entry> left;
  {
    std::scoped_lock lock(m_mutex);
    // The list is emptied in one step under the lock; logging and handing over then happen without
    // it.
    left.swap(m_entries);
  }
  for (Entry& e : left) {
    if (e.thread->ExitCode() == platform::kStillActive) {
      LogWrite(kLogError, "A delivery worker did not end in time; it is left running");
      // Ownership moves on, since a thread that still runs must not be destroyed together with the
      // local list.
      LeaveThreadBehind(std::move(e.thread));
    }
  }
  // The count covers every thread left behind in the process, not only those of this call.
  return ThreadsLeftBehind();
}

CSessionList& TheSessionList() {
  static CSessionList list;
  return list;
}

namespace {

// A worker: tells the views it begins and ends, and never lets an
// exception out.
std::unique_ptr<platform::Thread> MakeWorker(int activity, std::function<void()> work) {
  // The thread starts suspended, so the caller can put it in the session list before it does any
  // work. Exceptions are caught inside, so the "ends" notice follows the "begins" notice even when
  // the work throws. Null comes back if the thread cannot be started.
  auto thread = std::make_unique<platform::Thread>();
  bool started = thread->Start(
      [activity, work = std::move(work)]() -> uint32_t {
        NotifyViews(kViewsActivityBegins, activity);
        try {
          work();
        } catch (const std::exception& e) {
          LogWrite(kLogError, std::string("A delivery worker failed: ") + e.what());
        } catch (...) {
          LogWrite(kLogError, "A delivery worker failed");
        }
        NotifyViews(kViewsActivityEnds, activity);
        return 0;
      },
      true, ExternalThreadPriority());
  return started ? std::move(thread) : nullptr;
}

}  // namespace

void StartHostDeliveryThread(double boxId, const std::string& host) {
  auto work = Clients().hostDelivery;
  if (!work) {
    LogWrite(kLogDetail, "No delivery client is installed: the delivery to " + host + " is not started");
    return;
  }
  auto thread = MakeWorker(kActivityDirect, [work, boxId, host] { work(boxId, host); });
  if (!thread) return;
  // Taken before the move, after which the unique_ptr is empty.
  platform::Thread* raw = thread.get();
  TheSessionList().Add(std::move(thread), WorkerKind::kHostDelivery);
  raw->Resume();
  platform::SleepMs(0);
}

void StartRelayBoxDeliveryThread(double boxId, int connectNow) {
  auto work = Clients().relayBoxDelivery;
  // The box is claimed before anything else, so a second call for the same box returns at once.
  // The two paths below that start no worker give the claim back.
  if (!TheSessionList().AddRelayBox(boxId)) return;
  if (!work) {
    LogWrite(kLogDetail, "No delivery client is installed: the relay box is not delivered");
    TheSessionList().RemoveRelayBox(boxId);
    return;
  }
  auto thread = MakeWorker(kActivityOutbound, [work, boxId] {
    work(boxId);
    TheSessionList().RemoveRelayBox(boxId);
  });
  if (!thread) {
    TheSessionList().RemoveRelayBox(boxId);
    return;
  }
  TheSessionList().Add(std::move(thread), WorkerKind::kRelayBoxDelivery);  // the next cycle resumes it
  platform::SleepMs(0);
  // Set after the worker is in the list, so a round woken by the request finds it there to resume.
  g_connectNow.store(connectNow, std::memory_order_relaxed);
}

// --------------------------------------------------------------- scheduler

CDeliveryScheduler::CDeliveryScheduler(SchedulerEnvironment env) : m_env(std::move(env)) {
  // Fills in whatever the caller left out, so a test can replace just the clock or the sleep.
  if (!m_env.nowSeconds) m_env.nowSeconds = [] { return platform::UnixTimeNow(); };
  if (!m_env.nowOleDate) m_env.nowOleDate = [] { return platform::OleDateNow(); };
  if (!m_env.wait) {
    // With a sleep but no wait given, the wait sleeps its full length in one call and looks at the
    // condition once afterwards; a virtual clock thus moves by exactly the time asked for.
    if (m_env.sleep) {
      m_env.wait = [sleep = m_env.sleep](uint32_t ms, const std::function<bool()>& until) {
        sleep(ms);
        return until();
      };
    } else {
      m_env.wait = WaitUnlessStopping;
    }
  }
  // Must stay after the choice of the wait: if sleep were filled in earlier, it would always look
  // given, and the sliced wait would never be chosen.
  if (!m_env.sleep) m_env.sleep = SleepUnlessStopping;
  if (!m_env.stopping) m_env.stopping = [] { return IsServerStopping() != 0; };
  // The "every n minutes" rule counts from construction until a first cycle has run. This needs
  // nowSeconds to be set already.
  m_lastCycle = m_env.nowSeconds();
}

uint32_t CDeliveryScheduler::Run() {
  ConnectionModuleInit();
  // Decision: waits are cut into slices so a stop ends the scheduler within
  // a tenth of a second; the rounds keep their length.
  while (RunRound()) {
  }
  // A round that ends on a stop may have left the scheduler marked busy.
  SetSchedulerBusy(0);
  // Workers get two seconds to end; those still running are then left behind, so the scheduler can
  // finish.
  TheSessionList().Drain(2000);
  return 1;
}

// One round: wait, decide, and run a cycle if one is due. False means a stop and ends Run; a held
// or undecided round returns true and simply leads to the next.
bool CDeliveryScheduler::RunRound() {
  SetSchedulerBusy(0);
  SetServerStateAndWake(0);
  g_cycleDecided.store(0);
  bool connectNow = false;
  // Decision: a connect-now request ends the wait within a tenth of a
  // second instead of at the end of a five-second sleep, so that "deliver
  // now" is answered at once; a round without one still waits 30 s.
  const auto requested = [] { return g_connectNow.load(std::memory_order_relaxed) != 0; };
  // Six waits of 5 s make the 30 s. The stop is asked for on both sides of each wait, because the
  // wait's result speaks only of the request.
  for (int i = 0; i < 6; ++i) {
    if (m_env.stopping()) return false;
    const bool asked = m_env.wait(5000, requested);
    if (m_env.stopping()) return false;
    if (asked) {
      connectNow = true;
      break;
    }
  }
  if (IsHoldFlagSet()) return true;  // a pending connect-now request stays pending
  SetSchedulerBusy(1);
  // Read anew in each round, like the schedule below, so changed settings take effect without a
  // restart.
  m_threadMax = SettingNumber("Delivery", "ThreadMax");

  DeliveryClients clients = Clients();
  DecisionInput in;
  in.connectNow = connectNow;
  in.useAdvanced = SettingNumber("Connection", "UseAdvanced");
  in.advancedDue = clients.connectionScheduleDue;
  ReadScheduleSettings(m_schedule);
  in.schedule = m_schedule;
  in.nowSeconds = m_env.nowSeconds();
  in.lastCycleSeconds = m_lastCycle;
  in.nowOleDate = m_env.nowOleDate();
  // The client is a maker of readers: each round gets a reader of its own, which DecideCycle calls
  // until it returns false or a rule fires.
  if (clients.outbox) in.outbox = clients.outbox();
  m_lastDecision = DecideCycle(in);
  if (!m_lastDecision.decided) return true;
  g_cycleDecided.store(1);
  RunCycle(m_lastDecision);
  return !m_env.stopping();
}

// With resume false the worker stays suspended in the list until the staggered loop in RunCycle,
// or a Reap, sets it going.
void CDeliveryScheduler::StartWorker(WorkerKind kind, int activity, std::function<void()> work, bool resume) {
  auto thread = MakeWorker(activity, std::move(work));
  if (!thread) return;  // a worker that cannot be made is skipped
  platform::Thread* raw = thread.get();
  TheSessionList().Add(std::move(thread), kind);
  if (resume) raw->Resume();
}

void CDeliveryScheduler::WaitForThread(platform::Thread* thread) {
  // The resume is needed because fetch workers are made suspended; without it the wait would last
  // until a stop. A stop ends the wait too, so the thread may still be running on return.
  thread->Resume();
  while (!thread->Wait(0) && !m_env.stopping()) m_env.sleep(1000);
}

// Brings up the line if one is configured, starts the workers the mask asks for, resumes them one
// by one, and then watches until all have ended or the server state changes. Workers for getting
// hosts start at once; fetch and delivery workers are listed suspended, so that a delivery can
// wait for the designated fetch.
void CDeliveryScheduler::RunCycle(const CycleDecision& decision) {
  ++m_cycles;
  const uint32_t mask = decision.mask;
  DeliveryClients clients = Clients();
  platform::SleepMs(0);
  NotifyViews(kViewsCycleBegins, 0);
  LogWrite(kLogEvent, platform::FormatStringResource(4022, {decision.reason}));
  // The time is taken at the end, so a long cycle does not use up the interval before the next
  // one.
  auto endCycle = [this] {
    NotifyViews(kViewsCycleEnds, 0);
    m_lastCycle = m_env.nowSeconds();
  };

  uint32_t dialup = 0;
  dialup = SettingNumber("Connection", "Dialup");
  if (dialup != 0) {
    std::string entry = SettingText("Connection", "RASEntry", 256);
    uint32_t onlyActive = 0;
    onlyActive = SettingNumber("Connection", "OnlyActive");
    int any = 0;
    if (!IsDialUpEntryConnected(entry, &any)) {
      // OnlyActive at 0 lets the cycle dial by itself; otherwise a missing connection ends the
      // cycle here. Both early exits clear the request and set the last cycle's time, so the
      // interval starts again.
      if (onlyActive == 0) {
        if (!DialUpConnect(entry)) {
          g_connectNow.store(0);
          m_lastCycle = m_env.nowSeconds();
          return;
        }
      } else {
        NotifyViews(kViewsCycleEnds, 0);
        g_connectNow.store(0);
        LogWrite(kLogDetail, platform::FormatStringResource(4049, {entry}));
        LogWrite(kLogEvent, platform::LoadStringResource(4021));
        m_lastCycle = m_env.nowSeconds();
        return;
      }
    }
    NotifyViews(kViewsCycleBegins, kViewsDialUp);
  }

  uint32_t method = 2, popConnect = 0, returnToSender = 1;
  method = SettingNumber("Delivery", "Method");
  // Collects the names of clients that are not installed, so they are logged together and the rest
  // of the cycle still runs.
  std::vector<std::string> missing;

  if ((mask & kActionGetHosts) != 0) {
    if (clients.getHostJobs) {
      for (auto& job : clients.getHostJobs()) {
        StartWorker(WorkerKind::kGetHost, kActivityOutbound, std::move(job), true);
        platform::SleepMs(0);
      }
    } else {
      missing.push_back("Get hosts");
    }
  }

  popConnect = SettingNumber("Delivery", "POPConnect");
  const std::string designatedName = SettingText("Delivery", "Pullwick", 255);
  platform::Thread* designated = nullptr;
  // A cycle that only sends still fetches when POPConnect is set, but then just the designated
  // account: the others are skipped inside the loop.
  if ((mask & kActionFetch) != 0 || (popConnect != 0 && (mask & kActionSend) != 0)) {
    if (clients.pullwickJobs) {
      for (auto& [name, job] : clients.pullwickJobs()) {
        platform::SleepMs(0);
        const bool isDesignated = name == designatedName;
        if ((mask & kActionFetch) == 0 && !isDesignated) continue;
        auto thread = MakeWorker(kActivityPullwick, std::move(job));
        if (!thread) continue;
        // Remembered only with POPConnect on. The pointer holds through the waits below, because
        // nothing is reaped before the watch loop.
        if (popConnect != 0 && isDesignated) designated = thread.get();
        TheSessionList().Add(std::move(thread), WorkerKind::kPullwick);
        platform::SleepMs(10);
      }
    } else {
      missing.push_back("POP3 fetch");
    }
  }

  std::function<void()> deliveryWork;
  WorkerKind deliveryKind = WorkerKind::kOther;
  int deliveryActivity = kActivityOutbound;
  if ((mask & kActionSend) != 0) {
    // With method 1 the designated fetch runs to its end before the delivery workers are made.
    if (method == 1 && designated != nullptr) {
      LogWrite(kLogDetail, platform::FormatStringResource(4053, {designatedName}));
      WaitForThread(designated);
    }
    returnToSender = SettingNumber("Delivery", "ReturnToSender");
    if (returnToSender == 2) {
      // If method 1 has already waited for this thread, the second wait returns at once, since the
      // thread has ended.
      if (designated != nullptr) {
        LogWrite(kLogDetail, platform::FormatStringResource(4053, {designatedName}));
        WaitForThread(designated);
      }
      if (clients.returnServerDelivery) {
        StartWorker(WorkerKind::kReturnServerDelivery, kActivityOutbound, clients.returnServerDelivery, false);
      } else {
        missing.push_back("return server delivery");
      }
      platform::SleepMs(0);
    }
    // Any other method leaves deliveryWork empty, which also keeps the watch loop from adding
    // workers.
    if (method == 1 || method == 2) {
      deliveryWork = method == 1 ? clients.relayHostDelivery : clients.mxDelivery;
      deliveryKind = method == 1 ? WorkerKind::kRelayHostDelivery : WorkerKind::kMxDelivery;
      deliveryActivity = method == 1 ? kActivityOutbound : kActivityDirect;
      if (deliveryWork) {
        // Makes ThreadMax workers, all suspended; with 0 there are none.
        for (uint32_t i = 0; i < m_threadMax; ++i) StartWorker(deliveryKind, deliveryActivity, deliveryWork, false);
      } else {
        missing.push_back("SMTP delivery");
      }
    }
  }
  for (const std::string& m : missing) LogWrite(kLogDetail, "No " + m + " client is installed yet: skipped");

  // Resumes the listed workers half a second apart, so ten of them take five seconds to set going.
  // This includes relay box workers added since the last cycle.
  for (platform::Thread* t : TheSessionList().Snapshot()) {
    if (m_env.stopping()) break;
    t->Resume();
    m_env.sleep(500);
  }

  // Decision: the watch looks again as soon as every worker has ended, so a
  // cycle whose work is done ends then, not at the next five-second look.
  while (TheSessionList().Count() > 0) {
    m_env.wait(5000, [] { return TheSessionList().AllEnded(); });
    TheSessionList().Reap();
    // A server state other than 0 ends the watch early. Workers still running stay in the list for
    // a later Reap or Drain.
    if (GetServerState() != 0) break;
    // Makes up for delivery workers that ended while others still run: with ThreadMax at 4 and two
    // running, two more start. Once the list is empty nothing is added, and so the cycle can end.
    if (deliveryWork && TheSessionList().Count() > 0) {
      size_t running = TheSessionList().CountKind(deliveryKind);
      for (size_t i = running; i < m_threadMax; ++i) {
        // Resumed directly, as the staggered loop above is already over.
        StartWorker(deliveryKind, deliveryActivity, deliveryWork, true);
        m_env.sleep(500);
      }
    }
  }

  if (dialup != 0) {
    // Hangs up whenever Dialup is set, whether this cycle dialed or found the entry connected.
    TheRasApi().HangUp();
    NotifyViews(kViewsCycleEnds, kViewsDialUp);
  }
  LogWrite(kLogEvent, platform::LoadStringResource(4021));
  // Cleared only now, so IsConnectNowIdle keeps answering 0 while a requested cycle runs. A
  // request that came in meanwhile is cleared with it.
  g_connectNow.store(0);
  endCycle();
}

// The thread's entry, with the default environment: the real clock and waits cut into slices.
uint32_t DeliverySchedulerThread() {
  CDeliveryScheduler scheduler;
  return scheduler.Run();
}

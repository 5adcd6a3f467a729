// core/delivery_scheduler.h - the delivery scheduler: every 30 seconds it
// decides from a connect-now request, the connection schedule, the simple
// "Schedule" settings and the out-box whether the server connects, and
// then runs one connection cycle (optional dial-up, Get hosts, POP3 fetch,
// sending) with worker threads it tracks in the process-wide session list.
// Contract: the decision is a pure function of its inputs (DecideCycle);
// the scheduler's clock and sleeps are injectable. The clients that do the
// work (delivery, fetch, Get hosts) and the store's out-box are installed
// by the layers above (SetDeliveryClients); a cycle runs what is installed
// and logs what is not. The session list is only touched under its lock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class Thread;
}

// Action mask bits.
inline constexpr uint32_t kActionFetch = 0x10;
inline constexpr uint32_t kActionSend = 0x20;
inline constexpr uint32_t kActionGetHosts = 0x40;
inline constexpr uint32_t kActionAll = 0x70;

// Worker procedures (what a session-list entry runs).
enum class WorkerKind { kOther, kGetHost, kPullwick, kRelayHostDelivery, kReturnServerDelivery, kMxDelivery,
                        kHostDelivery, kRelayBoxDelivery };

// The simple schedule ("Schedule" section).
struct ScheduleSettings {
  uint32_t useAllways = 0;
  uint32_t useOldest = 0;
  uint32_t useNumMsgs = 0;
  uint32_t useEveryMin = 1;
  uint32_t oldMin = 0;    // minutes
  uint32_t waiting = 0;   // envelopes
  int32_t everyMin = 30;  // minutes
  int32_t priority = -1;  // -1: not used
};
// Reads the "Schedule" values; a missing value keeps what `settings` held.
void ReadScheduleSettings(ScheduleSettings& settings);

// One envelope of the out-box as the decision sees it.
struct OutboxEntry {
  int32_t priority = 0;
  double created = 0;  // OLE date
};
// Gives the next envelope; false at the end of the out-box.
using OutboxCursor = std::function<bool(OutboxEntry& next)>;

struct CycleDecision {
  bool decided = false;
  uint32_t mask = kActionAll;
  unsigned reasonId = 0;  // string resource of the reason
  std::string reason;
  int envelopesSeen = 0;  // how far the out-box walk went
};

// The round's decision, after the hold test: a connect-now request, then
// (with useAdvanced) the connection schedule's due mask, then the simple
// schedule and the out-box walk. Times: seconds for the interval, OLE
// dates for envelope ages.
struct DecisionInput {
  bool connectNow = false;
  uint32_t useAdvanced = 0;
  std::function<uint32_t()> advancedDue;  // the connection schedule's due mask
  ScheduleSettings schedule;
  int64_t nowSeconds = 0;
  int64_t lastCycleSeconds = 0;
  double nowOleDate = 0;
  OutboxCursor outbox;  // empty: no out-box to walk
};
CycleDecision DecideCycle(const DecisionInput& input);

// The words of an action mask (mask 0 names all three).
std::string DescribeActionMask(uint32_t mask);

// What the layers above install.
struct DeliveryClients {
  // The work of one delivery worker: through the relay host (Method 1),
  // directly to the MX hosts (Method 2), to the return server.
  std::function<void()> relayHostDelivery;
  std::function<void()> mxDelivery;
  std::function<void()> returnServerDelivery;
  // One job per Get host whose UseSMTPPickup is set.
  std::function<std::vector<std::function<void()>>()> getHostJobs;
  // One fetch job per remote POP3 account, with its display name.
  std::function<std::vector<std::pair<std::string, std::function<void()>>>()> pullwickJobs;
  // Immediate deliveries the SMTP server asks for.
  std::function<void(double boxId, const std::string& host)> hostDelivery;
  std::function<void(double boxId)> relayBoxDelivery;
  // A cursor over the store's out-box for one round; empty when none.
  std::function<OutboxCursor()> outbox;
  // The connection schedule "connection.sch": load, and its due mask.
  std::function<void()> loadConnectionSchedule;
  std::function<uint32_t()> connectionScheduleDue;
  // The upper layers' part of ConnectionModuleInit (lists, detectors).
  std::function<void()> moduleInit;
};
void SetDeliveryClients(DeliveryClients clients);
// The names of the members of the installed clients that are unset
// ("getHostJobs", "pullwickJobs", ...), in declaration order.
std::vector<std::string> UnsetDeliveryClients();

// (Re)loads the connection settings; 1.
int ConnectionModuleInit();
// Worker priorities ("Connection" "ExternalThread" / "InternalThread").
int ExternalThreadPriority();
int InternalThreadPriority();

void RequestConnectNow();
int IsConnectNowIdle();
int IsDeliveryCycleActive();

// The process-wide list of worker threads.
class CSessionList {
 public:
  // Takes a thread created suspended.
  void Add(std::unique_ptr<platform::Thread> thread, WorkerKind kind);
  size_t Count();
  // Removes (and destroys) the threads that ended, resumes the others;
  // how many remain.
  size_t Reap();
  // Threads of that kind still listed.
  size_t CountKind(WorkerKind kind);
  // True when every listed thread has ended (and when none is listed).
  bool AllEnded();
  // The listed threads, for resuming in list order.
  std::vector<platform::Thread*> Snapshot();
  // Relay boxes in delivery (same lock): true when added, false when the
  // box was already in delivery.
  bool AddRelayBox(double boxId);
  void RemoveRelayBox(double boxId);
  // Waits up to the time-out for the listed threads, then leaves those
  // still running behind; how many were left.
  size_t Drain(uint32_t timeoutMs);

 private:
  struct Entry {
    std::unique_ptr<platform::Thread> thread;
    WorkerKind kind;
  };
  std::mutex m_mutex;  // guards m_entries and m_relayBoxes
  std::vector<Entry> m_entries;
  std::vector<double> m_relayBoxes;
};
CSessionList& TheSessionList();

void StartHostDeliveryThread(double boxId, const std::string& host);
void StartRelayBoxDeliveryThread(double boxId, int connectNow);

// The scheduler's surroundings (tests give a fake clock and a sleeper that
// only counts).
struct SchedulerEnvironment {
  std::function<int64_t()> nowSeconds;
  std::function<double()> nowOleDate;
  std::function<void(uint32_t ms)> sleep;  // must come back at once when stopping
  std::function<bool()> stopping;          // the server's stop flag by default
  // Waits up to ms or until `until` holds, whichever comes first; `until`'s
  // value at the end. By default it looks at `until` ten times a second
  // (and comes back at once when stopping); with only `sleep` given, it
  // sleeps the whole time and then looks.
  std::function<bool(uint32_t ms, const std::function<bool()>& until)> wait;
};

class CDeliveryScheduler {
 public:
  explicit CDeliveryScheduler(SchedulerEnvironment environment = {});
  // Rounds until the stop flag; 1.
  uint32_t Run();
  // One round; false when the server is stopping.
  bool RunRound();
  int CyclesRun() const { return m_cycles; }
  const CycleDecision& LastDecision() const { return m_lastDecision; }

 private:
  void RunCycle(const CycleDecision& decision);
  void StartWorker(WorkerKind kind, int activity, std::function<void()> work, bool resume);
  void WaitForThread(platform::Thread* thread);

  SchedulerEnvironment m_env;
  ScheduleSettings m_schedule;
  uint32_t m_threadMax = 5;
  int64_t m_lastCycle = 0;
  int m_cycles = 0;
  CycleDecision m_lastDecision;
};

uint32_t DeliverySchedulerThread();

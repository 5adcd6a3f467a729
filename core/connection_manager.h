// core/connection_manager.h - the connection manager: the thread that opens
// a listener for each configured service and starts the server's three
// engine threads (route thread, delivery scheduler, disk watchdog), and
// the route thread itself.
// Contract: Start creates the manager's thread; its message pump is where
// the listeners' accept notifications arrive. PostQuit ends the pump; the
// thread then waits for the engine threads, which end on the stop flag,
// each for at most the engine wait limit: one that does not end in time is
// logged and left behind (ThreadsLeftBehind), so shutdown never hangs.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class DynamicLibrary;
class Event;
class Thread;
}  // namespace platform
class CListenSocket;
class CServiceConfig;
class CServiceConfigList;

// What the route thread runs: the router's pass over the store. A pass
// returns 0 when it failed; it may throw. The router of the processing
// layer installs its factory; without one the route thread keeps its
// schedule and logs that nothing routes.
class IMailRouter {
 public:
  virtual ~IMailRouter() = default;
  virtual int RoutePass() = 0;
};
using MailRouterFactory = std::function<std::unique_ptr<IMailRouter>()>;
void SetMailRouterFactory(MailRouterFactory factory);
bool HasMailRouterFactory();

// Asks the route thread for a pass at once.
void RequestRoutePass();
int IsRoutePassRequested();

// The route thread: a pass every "General" "RouteSchedule" ms (default
// 15000), at once on request, none while paused or with "General"
// "NoRoute" set. Waits are steps of 100 ms through the sleeper (tests give
// one that only counts); the default sleeper's step ends at a request, so
// a pass follows RequestRoutePass at once.
class CRouteThread {
 public:
  using Sleeper = std::function<void(uint32_t ms)>;
  // `stopping` defaults to the server's stop flag.
  explicit CRouteThread(Sleeper sleeper = {}, std::function<bool()> stopping = {});
  // Until the stop flag; 1.
  uint32_t Run();
  int PassesRun() const { return m_passes; }

 private:
  std::unique_ptr<IMailRouter> MakeRouter();
  Sleeper m_sleep;
  Sleeper m_idle;
  std::function<bool()> m_stopping;
  int m_passes = 0;
  bool m_missingRouterLogged = false;
};
uint32_t RouteThread();

// The engine threads' procedures (tests replace them).
struct EngineEntries {
  std::function<uint32_t()> route;
  std::function<uint32_t()> scheduler;
  std::function<uint32_t()> watchdog;
};
EngineEntries DefaultEngineEntries();

// Run first when the manager ends (the flood detector's stop and save).
void SetConnectionManagerExitHook(std::function<void()> hook);
bool HasConnectionManagerExitHook();

// Service kinds of GetServiceState.
inline constexpr int kServiceStatePop3 = 1;
inline constexpr int kServiceStateHttp = 2;
inline constexpr int kServiceStateSmtp = 3;
inline constexpr int kServiceStatePlugin = 4;

inline constexpr uint32_t kDefaultEngineWaitMs = 8000;

class CConnectionManager {
 public:
  CConnectionManager();
  // Requires: the manager's thread has ended (or never started). Closes
  // the listeners.
  ~CConnectionManager();
  CConnectionManager(const CConnectionManager&) = delete;
  CConnectionManager& operator=(const CConnectionManager&) = delete;

  void SetEngineEntries(EngineEntries entries) { m_entries = std::move(entries); }
  void SetEngineWaitLimitMs(uint32_t ms) { m_engineWaitMs = ms; }

  // Creates the thread suspended, keeps it and resumes it; false when it
  // cannot be created.
  bool Start();
  // Tells the manager's pump to end (the thread then runs ExitInstance).
  void PostQuit();
  platform::Thread* GetThread() { return m_thread.get(); }
  // true once the listeners were opened and the engines started.
  bool WaitUntilStarted(uint32_t timeoutMs);

  // 0 while paused or for a kind outside 1..4; else the kind's flag.
  int GetServiceState(int kind) const;
  // "address:port" of every listener that listens, in opening order.
  std::vector<std::string> BoundAddresses() const;
  // One text (service, address, port, reason) per configured service that
  // could not be opened.
  std::vector<std::string> FailedServices() const;
  // Asks the manager's thread to make its listeners match the stored
  // service records: a listener whose record is gone or changed stops (its
  // running connections go on), a record without a listener gets one. The
  // HTTP service keeps running as it started. false when the manager's
  // thread does not run.
  bool ReloadServices();

 private:
  uint32_t ThreadMain();
  int InitInstance();
  uint32_t ExitInstance();
  void OpenService(const CServiceConfig& record);
  // A record whose Type names no service, or whose IP is no address, fails
  // the start, named by its section, and is not opened; so does a record
  // numbered past a gap (which Load does not read).
  void RefuseUnusableRecords(CServiceConfigList& services);
  void ReopenServices();
  bool OpenListener(std::unique_ptr<CListenSocket> listener, const CServiceConfig& record,
                    const std::string& address, std::string& boundAddress, uint16_t& boundPort,
                    std::string& reason);
  bool StartHttpService(const CServiceConfig& record);
  void ServiceFailed(const CServiceConfig& record, const std::string& name, const std::string& address,
                     const std::string& reason);

  EngineEntries m_entries;
  uint32_t m_engineWaitMs = kDefaultEngineWaitMs;
  std::unique_ptr<platform::Thread> m_thread;
  std::atomic<uint32_t> m_threadId{0};
  std::unique_ptr<platform::DynamicLibrary> m_httpLibrary;
  void* m_httpStart = nullptr;
  void* m_httpStop = nullptr;
  std::atomic<int> m_pop3State{0}, m_httpState{0}, m_smtpState{0}, m_pluginState{0};
  std::string m_httpRoot;
  std::vector<std::unique_ptr<CListenSocket>> m_listeners;  // only the manager's thread changes it
  // Listeners stopped by a reload: kept until the manager goes, since a
  // notice about them may still wait in the manager's queue.
  std::vector<std::unique_ptr<CListenSocket>> m_stopped;
  mutable std::mutex m_boundMutex;                           // guards m_bound and m_failed
  std::vector<std::string> m_bound;
  std::vector<std::string> m_failed;
  std::unique_ptr<platform::Thread> m_route, m_scheduler, m_watchdog;
  std::unique_ptr<platform::Event> m_started;
};

// Engine threads that did not end in time at shutdown. They are kept
// (never destroyed) so that nothing waits for them; a program that left
// any behind ends with platform::ExitProcessNow.
size_t ThreadsLeftBehind();
void LeaveThreadBehind(std::unique_ptr<platform::Thread> thread);
// Waits for the threads left behind and forgets those that ended; true when
// none is left (tests).
bool ReapThreadsLeftBehind(uint32_t timeoutMs);

// Moves the threads of `from` that have ended to the end of `to`.
void TakeEndedThreads(std::list<std::unique_ptr<platform::Thread>>& from,
                      std::list<std::unique_ptr<platform::Thread>>& to);

// The priority of the engine threads ("General" "Priority", read by the
// manager's start).
int EngineThreadPriority();

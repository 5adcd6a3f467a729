// core/connection_manager.cpp - listeners, engine threads and the route
// thread.
#include "core/connection_manager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>

#include "core/delivery_scheduler.h"
#include "core/disk_watchdog.h"
#include "core/host_utils.h"
#include "core/listener.h"
#include "core/main_window.h"
#include "core/server_log.h"
#include "core/service_config.h"
#include "core/service_providers.h"
#include "core/settings.h"
#include "core/views_notify.h"
#include "platform/dynamic_library.h"
#include "platform/message_queue.h"
#include "platform/socket.h"
#include "platform/string_resources.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

std::mutex g_routerMutex;  // guards g_routerFactory
MailRouterFactory g_routerFactory;
std::atomic<int> g_routeTrigger{0};
// The route thread's waits end early at a request.
std::mutex g_routeWakeMutex;
std::condition_variable g_routeWake;
std::atomic<int> g_enginePriority{0};

std::mutex g_exitHookMutex;  // guards g_exitHook
std::function<void()> g_exitHook;

std::mutex g_leftMutex;  // guards g_left
std::list<std::unique_ptr<platform::Thread>>& LeftThreads() {
  // Decision: threads left behind are never destroyed at process exit,
  // since destroying one waits for it; the program ends with
  // ExitProcessNow when any is left, and tests reap them.
  static std::list<std::unique_ptr<platform::Thread>> left;
  return left;
}

// Accept notifications reach the manager's pump as this message, with the
// listener in lParam.
constexpr uint32_t kMsgListenerAccept = platform::kMsgApp + 0x110;
constexpr uint32_t kMsgReloadServices = platform::kMsgApp + 0x111;
constexpr uint32_t kRouteStepMs = 100;
constexpr uint32_t kViewsRoutePassDone = 300;

using HttpLogCallback = void (*)(uint32_t threadId, int level, const char* text);
using HttpStartFn = int (*)(uint32_t ip, uint32_t port, const char* root, HttpLogCallback log);

extern "C" void HttpServiceLogCallback(uint32_t threadId, int level, const char* text) {
  try {
    LogWriteForThread(threadId, level, text != nullptr ? text : "");
  } catch (...) {
    // Nothing may cross back into the library.
  }
}

}  // namespace

void SetMailRouterFactory(MailRouterFactory factory) {
  std::scoped_lock lock(g_routerMutex);
  g_routerFactory = std::move(factory);
}

bool HasMailRouterFactory() {
  std::scoped_lock lock(g_routerMutex);
  return static_cast<bool>(g_routerFactory);
}

void RequestRoutePass() {
  {
    std::scoped_lock lock(g_routeWakeMutex);
    g_routeTrigger.store(1, std::memory_order_relaxed);
  }
  g_routeWake.notify_all();
}
int IsRoutePassRequested() { return g_routeTrigger.load(std::memory_order_relaxed); }

int EngineThreadPriority() { return g_enginePriority.load(std::memory_order_relaxed); }

void SetConnectionManagerExitHook(std::function<void()> hook) {
  std::scoped_lock lock(g_exitHookMutex);
  g_exitHook = std::move(hook);
}

bool HasConnectionManagerExitHook() {
  std::scoped_lock lock(g_exitHookMutex);
  return static_cast<bool>(g_exitHook);
}

// ---------------------------------------------------------------- route

CRouteThread::CRouteThread(Sleeper sleeper, std::function<bool()> stopping)
    : m_sleep(std::move(sleeper)), m_stopping(std::move(stopping)) {
  // Idle waits (paused, NoRoute) are plain sleeps: a pending request must
  // not make them return at once.
  m_idle = m_sleep ? m_sleep : [](uint32_t ms) { platform::SleepMs(ms); };
  if (!m_sleep) {
    // A step ends at once when a pass is asked for (a message arrived), so
    // the pass follows the request without waiting out the step.
    m_sleep = [](uint32_t ms) {
      std::unique_lock lock(g_routeWakeMutex);
      g_routeWake.wait_for(lock, std::chrono::milliseconds(ms),
                           [] { return g_routeTrigger.load(std::memory_order_relaxed) != 0; });
    };
  }
  if (!m_stopping) m_stopping = [] { return IsServerStopping() != 0; };
}

std::unique_ptr<IMailRouter> CRouteThread::MakeRouter() {
  MailRouterFactory factory;
  {
    std::scoped_lock lock(g_routerMutex);
    factory = g_routerFactory;
  }
  if (!factory) return nullptr;
  try {
    return factory();
  } catch (const std::exception& e) {
    LogWrite(kLogError, std::string("The mail router cannot be built: ") + e.what());
  } catch (...) {
    LogWrite(kLogError, "The mail router cannot be built");
  }
  return nullptr;
}

uint32_t CRouteThread::Run() {
  std::unique_ptr<IMailRouter> router = MakeRouter();
  const uint32_t noRoute = SettingNumber("General", "NoRoute");
  while (!m_stopping()) {
    if (noRoute != 0 || IsServerPaused()) {
      m_idle(kRouteStepMs);
      continue;
    }
    const uint32_t interval = SettingNumber("General", "RouteSchedule");
    // Decision: an interval that is not a multiple of 100 ms is rounded up
    // to the next one.
    uint32_t steps = (interval + kRouteStepMs - 1) / kRouteStepMs;
    while (steps > 0 && g_routeTrigger.load(std::memory_order_relaxed) == 0) {
      if (m_stopping()) return 1;
      m_sleep(kRouteStepMs);
      --steps;
    }
    if (m_stopping()) return 1;
    if (IsServerPaused()) continue;
    g_routeTrigger.store(0, std::memory_order_relaxed);
    if (!router) router = MakeRouter();
    if (router) {
      int result = 0;
      try {
        result = router->RoutePass();
      } catch (const std::exception& e) {
        LogWrite(kLogError, std::string("The route pass failed: ") + e.what());
      } catch (...) {
        LogWrite(kLogError, "The route pass failed");
      }
      if (result == 0) router = MakeRouter();
    } else if (!m_missingRouterLogged) {
      m_missingRouterLogged = true;
      LogWrite(kLogDetail, "No mail router is installed: the route thread keeps its schedule without routing");
    }
    ++m_passes;
    NotifyViews(kViewsRoutePassDone, 0);
  }
  return 1;
}

uint32_t RouteThread() {
  CRouteThread thread;
  return thread.Run();
}

EngineEntries DefaultEngineEntries() {
  return {RouteThread, DeliverySchedulerThread, DiskSpaceWatchThread};
}

// ---------------------------------------------------------- left behind

void TakeEndedThreads(std::list<std::unique_ptr<platform::Thread>>& from,
                      std::list<std::unique_ptr<platform::Thread>>& to) {
  for (auto it = from.begin(); it != from.end();) {
    if ((*it)->ExitCode() != platform::kStillActive) {
      to.push_back(std::move(*it));
      it = from.erase(it);
    } else {
      ++it;
    }
  }
}

size_t ThreadsLeftBehind() {
  std::scoped_lock lock(g_leftMutex);
  return LeftThreads().size();
}

void LeaveThreadBehind(std::unique_ptr<platform::Thread> thread) {
  if (!thread) return;
  std::scoped_lock lock(g_leftMutex);
  LeftThreads().push_back(std::move(thread));
}

bool ReapThreadsLeftBehind(uint32_t timeoutMs) {
  const uint64_t deadline = platform::TickCountMs() + timeoutMs;
  std::list<std::unique_ptr<platform::Thread>> ended;
  bool empty = false;
  for (;;) {
    {
      std::scoped_lock lock(g_leftMutex);
      TakeEndedThreads(LeftThreads(), ended);
      empty = LeftThreads().empty();
    }
    if (empty || platform::TickCountMs() >= deadline) break;
    platform::SleepMs(10);
  }
  return empty;  // `ended` is destroyed here, outside the lock
}

// ---------------------------------------------------------------- manager

CConnectionManager::CConnectionManager()
    : m_entries(DefaultEngineEntries()), m_started(std::make_unique<platform::Event>(true)) {
  GetProgramPath(m_httpRoot, "http");
}

CConnectionManager::~CConnectionManager() {
  // Listeners stop their notifications and wait for their connections.
  m_listeners.clear();
  m_stopped.clear();
  if (m_httpLibrary) m_httpLibrary->Free();
}

bool CConnectionManager::Start() {
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->Start([this] { return ThreadMain(); }, true, platform::kPriorityNormal)) return false;
  m_thread = std::move(thread);
  m_thread->Resume();
  return true;
}

void CConnectionManager::PostQuit() {
  const uint32_t id = m_threadId.load();
  if (id != 0) platform::PostThreadMessage(id, platform::kMsgQuit, 0, 0);
}

bool CConnectionManager::WaitUntilStarted(uint32_t timeoutMs) { return m_started->Wait(timeoutMs); }

int CConnectionManager::GetServiceState(int kind) const {
  if (IsServerPaused()) return 0;
  switch (kind) {
    case kServiceStatePop3: return m_pop3State.load();
    case kServiceStateHttp: return m_httpState.load();
    case kServiceStateSmtp: return m_smtpState.load();
    case kServiceStatePlugin: return m_pluginState.load();
    default: return 0;
  }
}

std::vector<std::string> CConnectionManager::BoundAddresses() const {
  std::scoped_lock lock(m_boundMutex);
  return m_bound;
}

uint32_t CConnectionManager::ThreadMain() {
  try {
    platform::Message msg;
    platform::PeekMessage(msg, false);  // makes this thread's queue before anyone posts to it
    m_threadId.store(platform::CurrentThreadId());
    InitInstance();
    m_started->Set();
    while (platform::GetMessage(msg) == 1) {
      if (msg.message == kMsgListenerAccept && msg.window == platform::kNoWindow) {
        reinterpret_cast<CListenSocket*>(msg.lParam)->OnAccept(0);
      } else if (msg.message == kMsgReloadServices && msg.window == platform::kNoWindow) {
        ReopenServices();
      } else {
        platform::DispatchMessage(msg);
      }
    }
    return ExitInstance();
  } catch (const std::exception& e) {
    LogWrite(kLogError, std::string("The connection manager failed: ") + e.what());
  } catch (...) {
    LogWrite(kLogError, "The connection manager failed");
  }
  m_started->Set();
  return 0;
}

int CConnectionManager::InitInstance() {
  platform::SocketStartup();
  g_enginePriority.store(static_cast<int32_t>(SettingNumber("General", "Priority")));

  CServiceConfigList services;
  services.Load();
  RefuseUnusableRecords(services);
  ServiceConfigSort(services);
  for (int i = 0; i < services.GetCount(); ++i) OpenService(services.GetAt(i));

  const int enginePriority = g_enginePriority.load();
  auto startEngine = [&](const std::function<uint32_t()>& entry) -> std::unique_ptr<platform::Thread> {
    if (!entry) return nullptr;
    auto thread = std::make_unique<platform::Thread>();
    if (!thread->Start(entry, true, enginePriority)) return nullptr;  // a thread that cannot be made is absent
    thread->Resume();
    return thread;
  };
  m_route = startEngine(m_entries.route);
  m_scheduler = startEngine(m_entries.scheduler);
  m_watchdog = startEngine(m_entries.watchdog);
  return 1;
}

bool CConnectionManager::ReloadServices() {
  const uint32_t id = m_threadId.load();
  return id != 0 && platform::PostThreadMessage(id, kMsgReloadServices, 0, 0);
}

void CConnectionManager::RefuseUnusableRecords(CServiceConfigList& services) {
  // The list is in stored order here: record i is "Services\Service<i>".
  for (int i = 0; i < services.GetCount(); ++i) {
    CServiceConfig& record = services.GetAt(i);
    if (!IsKnownServiceType(record.m_type)) {
      const std::string type = std::to_string(record.m_type);
      ServiceFailed(record, "service of type " + type,
                    record.m_ip != 0 ? platform::FormatDottedAddress(record.m_ip) : std::string(),
                    ServiceConfigSection(i) + " has the Type " + type +
                        ", which names no service (1 POP3, 2 SMTP, 4 HTTP, 5 plug-in, 0 none)");
      record.m_type = kServiceNone;  // nothing is opened for it
    } else if (record.m_unreadIp && record.m_type != kServiceNone) {
      // Decision: an address the administrator wrote and the server cannot
      // read stops the start; taking every address instead would open the
      // service where it was meant to be closed.
      std::string shown = record.m_unreadIp->substr(0, 64);
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
      // The address said is the record's own text, quoted (an empty one
      // is no "0.0.0.0", which would read as every address).
      ServiceFailed(record, "service of type " + std::to_string(record.m_type), "\"" + shown + "\"",
                    ServiceConfigSection(i) + " has the IP \"" + shown +
                        "\", which is no address (a dotted quad such as 127.0.0.1, or 0.0.0.0 for every address)");
      record.m_type = kServiceNone;
    }
  }
  // Decision: a record numbered past a gap stops the start, as a record
  // that names no service does: it would never be opened, and nothing
  // would say so. The records are not renumbered behind the
  // administrator's back (the console writes them without a gap, and
  // removes the records past its last when it saves).
  const UnreadServiceRecords unread = FindUnreadServiceRecords();
  for (const std::string& section : unread.sections) {
    CServiceConfig record;
    record.m_type = SettingNumber(section, "Type");
    record.m_port = FindSettingNumber(section, "Port").value_or(0);
    const AddressSetting ip = SettingAddress(section, "IP");
    ServiceFailed(record, "service of type " + std::to_string(record.m_type),
                  ip.isAddress && ip.address != 0 ? platform::FormatDottedAddress(ip.address) : std::string(),
                  section + " is not read: the service records are read from " + ServiceConfigSection(0) +
                      " up to the first number without a Type (" + unread.gap + "); number them without a gap");
  }
}

void CConnectionManager::ReopenServices() {
  {
    std::scoped_lock lock(m_boundMutex);
    m_failed.clear();
  }
  CServiceConfigList services;
  services.Load();
  RefuseUnusableRecords(services);
  ServiceConfigSort(services);
  std::vector<const CServiceConfig*> wanted;
  for (int i = 0; i < services.GetCount(); ++i) {
    const CServiceConfig& r = services.GetAt(i);
    if (r.m_type != kServiceNone && r.m_type != kServiceHttp) wanted.push_back(&r);
  }
  // A listener stays when it listens for a record stored as it is now.
  std::vector<std::unique_ptr<CListenSocket>> kept;
  for (std::unique_ptr<CListenSocket>& listener : m_listeners) {
    auto same = std::find_if(wanted.begin(), wanted.end(), [&](const CServiceConfig* r) { return *r == listener->Config(); });
    if (listener->Handle() != platform::kInvalidSocket && same != wanted.end()) {
      wanted.erase(same);
      kept.push_back(std::move(listener));
    } else {
      listener->StopListening();
      m_stopped.push_back(std::move(listener));
    }
  }
  m_listeners = std::move(kept);
  {
    std::scoped_lock lock(m_boundMutex);
    m_bound.clear();
    for (const std::unique_ptr<CListenSocket>& listener : m_listeners) {
      std::string address;
      uint16_t port = 0;
      if (listener->GetSockName(address, port)) m_bound.push_back(address + ":" + std::to_string(port));
    }
  }
  for (std::atomic<int>* state : {&m_pop3State, &m_smtpState, &m_pluginState}) state->store(0);
  for (const std::unique_ptr<CListenSocket>& listener : m_listeners) {
    const uint32_t type = listener->Config().m_type;
    (type == kServicePop3 ? m_pop3State : type == kServiceSmtp ? m_smtpState : m_pluginState).store(1);
  }
  for (const CServiceConfig* record : wanted) OpenService(*record);
  LogWrite(kLogEvent, "The listening services were reloaded from the settings");
}

void CConnectionManager::OpenService(const CServiceConfig& record) {
  const std::string address = record.m_ip != 0 ? platform::FormatDottedAddress(record.m_ip) : std::string();
  std::string name;
  switch (record.m_type) {
    case kServiceNone: return;
    case kServicePop3: name = platform::LoadStringResource(556); break;
    case kServiceSmtp: name = platform::LoadStringResource(554); break;
    case kServiceHttp: name = platform::LoadStringResource(757); break;
    case kServicePlugin: {
      int index = ServiceProviderFind(TheServiceProviders(), kServicePlugin);
      name = index >= 0 ? TheServiceProviders().GetAt(index).m_name : "plug-in service";
      break;
    }
    default: name = "service of type " + std::to_string(record.m_type); break;
  }
  if (record.m_disabled != 0) {
    LogWrite(kLogRefused, platform::FormatStringResource(781, {name, address, record.m_port}));
    return;
  }
  std::string boundAddress;
  uint16_t boundPort = 0;
  bool opened = false;
  std::string reason;
  // Decision: a service without a port is a fault of the settings (often a
  // port written as text, which reads as none); listening on whatever port
  // the system picks would only hide it.
  if (record.m_port == 0 || record.m_port > 0xFFFF) {
    ServiceFailed(record, name, address, "no valid port is set (Port must be a number from 1 to 65535)");
    return;
  }
  switch (record.m_type) {
    case kServicePop3:
    case kServiceSmtp: {
      const int kind = record.m_type == kServicePop3 ? kListenerPop3 : kListenerSmtp;
      opened = OpenListener(std::make_unique<CListenSocket>(kind, record), record, address, boundAddress, boundPort,
                            reason);
      (record.m_type == kServicePop3 ? m_pop3State : m_smtpState).store(opened ? 1 : 0);
      if (opened) NotifyViews(kViewsActivityEnds, record.m_type == kServicePop3 ? 4 : 3);
      break;
    }
    case kServiceHttp:
      opened = StartHttpService(record);
      if (!opened) reason = "the HTTP service did not start";
      if (opened) {
        boundAddress = address.empty() ? "0.0.0.0" : address;
        boundPort = static_cast<uint16_t>(record.m_port);
        m_httpState.store(1);
        NotifyViews(kViewsActivityEnds, 7);
      }
      break;
    case kServicePlugin: {
      int index = ServiceProviderFind(TheServiceProviders(), kServicePlugin);
      if (index < 0) {
        reason = "no plug-in provides the service";
        break;
      }
      auto listener = std::make_unique<CPluginListenSocket>(record, TheServiceProviders().GetAt(index),
                                                            MakeServiceDomainBinding(record));
      opened = OpenListener(std::move(listener), record, address, boundAddress, boundPort, reason);
      m_pluginState.store(opened ? 1 : 0);
      if (opened) NotifyViews(kViewsActivityEnds, kActivityPluginSession);
      break;
    }
    default:  // an unknown type is a failure
      reason = "the service type is unknown";
      break;
  }
  if (!opened) {
    ServiceFailed(record, name, address, reason);
    return;
  }
  LogWrite(kLogEvent, platform::FormatStringResource(780, {name, boundAddress, boundPort}));
  std::scoped_lock lock(m_boundMutex);
  m_bound.push_back(boundAddress + ":" + std::to_string(boundPort));
}

bool CConnectionManager::OpenListener(std::unique_ptr<CListenSocket> listener, const CServiceConfig& record,
                                      const std::string& address, std::string& boundAddress,
                                      uint16_t& boundPort, std::string& reason) {
  const uint32_t managerThread = m_threadId.load();
  listener->SetDispatcher([managerThread](CListenSocket& l) {
    // Decision: when the manager's queue cannot take the notice (full, or
    // the manager has ended), the connection is served from the poller
    // thread rather than left waiting.
    if (!platform::PostThreadMessage(managerThread, kMsgListenerAccept, 0, reinterpret_cast<intptr_t>(&l)))
      l.OnAccept(0);
  });
  if (!listener->Create(static_cast<uint16_t>(record.m_port), address)) {
    reason = listener->LastErrorText();
    return false;
  }
  if (!listener->Listen(5)) {
    reason = listener->LastErrorText();
    m_listeners.push_back(std::move(listener));  // kept, as a listener that failed is
    return false;
  }
  listener->GetSockName(boundAddress, boundPort);
  m_listeners.push_back(std::move(listener));
  return true;
}

bool CConnectionManager::StartHttpService(const CServiceConfig& record) {
  if (!m_httpLibrary) {
    m_httpLibrary = std::make_unique<platform::DynamicLibrary>();
    // Decision: the library is "libhvhttpd.so" in the program folder, else
    // wherever the loader's search finds it.
    std::string path;
    GetProgramPath(path, "libhvhttpd.so");
    if (!FileExists(path)) path = "libhvhttpd.so";
    if (!m_httpLibrary->Load(path)) {
      LogWrite(kLogError, "The HTTP service library cannot be loaded: " + m_httpLibrary->LastError());
    } else {
      m_httpStart = m_httpLibrary->Symbol("hvStartHttpService");
      m_httpStop = m_httpLibrary->Symbol("hvStopHttpService");
      if (m_httpStart == nullptr) LogWrite(kLogError, "The HTTP service library lacks hvStartHttpService");
    }
  }
  if (m_httpStart == nullptr) return false;
  auto start = reinterpret_cast<HttpStartFn>(m_httpStart);
  return start(record.m_ip, record.m_port, m_httpRoot.c_str(), HttpServiceLogCallback) != 0;
}

void CConnectionManager::ServiceFailed(const CServiceConfig& record, const std::string& name,
                                       const std::string& address, const std::string& reason) {
  // Decision: the failure is logged in service mode too, with the same text
  // the status notice shows (never as if the service had started), and
  // the reason; start-up reads the list and fails the start.
  const std::string text =
      platform::FormatStringResource(572, {record.m_port, name, address.empty() ? "0.0.0.0" : address}) +
      (reason.empty() ? std::string() : ": " + reason);
  LogWrite(kLogError, text);
  std::scoped_lock lock(m_boundMutex);
  m_failed.push_back(text);
}

std::vector<std::string> CConnectionManager::FailedServices() const {
  std::scoped_lock lock(m_boundMutex);
  return m_failed;
}

uint32_t CConnectionManager::ExitInstance() {
  std::function<void()> hook;
  {
    std::scoped_lock lock(g_exitHookMutex);
    hook = g_exitHook;
  }
  if (hook) {
    try {
      hook();
    } catch (...) {
      LogWrite(kLogError, "Stopping the flood detector failed");
    }
  }
  const uint64_t deadline = platform::TickCountMs() + m_engineWaitMs;
  struct Engine {
    std::unique_ptr<platform::Thread>* thread;
    const char* name;
  } engines[] = {{&m_route, "route thread"}, {&m_scheduler, "delivery scheduler"}, {&m_watchdog, "disk watchdog"}};
  for (Engine& e : engines) {
    if (!*e.thread) continue;
    const uint64_t now = platform::TickCountMs();
    const uint32_t wait = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
    if ((*e.thread)->Wait(wait)) {
      e.thread->reset();
    } else {
      LogWrite(kLogError, std::string("The ") + e.name + " did not end in time; it is left running");
      LeaveThreadBehind(std::move(*e.thread));
    }
  }
  return 0;
}

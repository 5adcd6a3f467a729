// core/listener.cpp - listening sockets, accept notifications and the
// per-connection threads of SMTP, POP3 and plug-in services.
#include "core/listener.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>

#include "core/common/ip_range_list.h"
#include "core/common/tls_policy.h"
#include "core/disk_watchdog.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "core/views_notify.h"
#include "platform/message_queue.h"
#include "platform/registry.h"
#include "platform/string_resources.h"
#include "platform/thread.h"

namespace {

std::mutex g_factoryMutex;  // guards g_factories
std::map<int, ListenerSessionFactory> g_factories;

ListenerSessionFactory FactoryFor(int kind) {
  std::scoped_lock lock(g_factoryMutex);
  auto it = g_factories.find(kind);
  return it == g_factories.end() ? ListenerSessionFactory{} : it->second;
}

int ActivityOf(int kind) { return kind == kListenerPop3 ? kActivityPop3Session : kActivitySmtpSession; }

constexpr int kLingerSeconds = 100;
// Decision: a listener takes at most this many waiting connections per
// notice before it looks at its other work again (the notice comes again
// at once while more wait).
constexpr int kAcceptsPerNotice = 64;

// The connection the listener handed to this connection thread, until its
// session takes it (CListenSocket::AcceptConnection).
struct HandedConnection {
  const CListenSocket* listener = nullptr;
  platform::SocketHandle socket = platform::kInvalidSocket;
  platform::SocketAddressV4 peer;
};
thread_local HandedConnection t_listenerHandedOver;

// The sessions of each kind counted now (SMTP, POP3), and whether the
// bound's refusals were logged since the count last stood below it.
struct SessionCount {
  std::atomic<int> running{0};
  std::atomic<bool> refusalLogged{false};
};
SessionCount& CountOf(int kind) {
  static SessionCount counts[2];
  return counts[kind == kListenerPop3 ? 0 : 1];
}

// Counts one more session of the kind unless it runs `bound` already.
bool TakeSessionPlace(int kind, uint32_t bound) {
  std::atomic<int>& running = CountOf(kind).running;
  int now = running.load();
  do {
    if (now >= static_cast<int>(bound)) return false;
  } while (!running.compare_exchange_weak(now, now + 1));
  return true;
}

void LeaveSessionPlace(int kind) {
  SessionCount& count = CountOf(kind);
  count.running.fetch_sub(1);
  count.refusalLogged.store(false);
}

}  // namespace

uint32_t ListenerSessionBound(int kind) {
  const uint32_t bound = kind == kListenerPop3 ? SettingNumber("POP3", "MaxSessions")
                                               : SettingNumber("SERVICE\\SMTP", "MaxSessions");
  return std::max<uint32_t>(bound, 1);
}

int ListenerSessionsOfKind(int kind) { return CountOf(kind).running.load(); }

void ListenerSetSessionFactory(int kind, ListenerSessionFactory factory) {
  std::scoped_lock lock(g_factoryMutex);
  g_factories[kind] = std::move(factory);
}

bool ListenerHasSessionFactory(int kind) { return static_cast<bool>(FactoryFor(kind)); }

std::string ServiceIpListPath(const CServiceConfig& config) {
  return GetSpoolDir() + ServiceConfigMakeId(config) + ".ip";
}

ServiceDomainBinding MakeServiceDomainBinding(const CServiceConfig& config) {
  ServiceDomainBinding binding{};
  std::string domain;
  if (config.m_builtIn) {
    GetPrimaryDomain(domain);
  } else {
    domain = config.m_primaryDomain;
    binding.onlyPrimaryAccounts = config.m_onlyPrimaryAccounts;
  }
  // Decision: a longer domain is cut to the 63 characters the field holds.
  std::strncpy(binding.domain, domain.c_str(), sizeof binding.domain - 1);
  binding.tlsMark = kBindingTlsMark;
  binding.tlsFirst = ServiceSpeaksTlsFirst(config.m_tls, static_cast<int>(config.m_port)) ? 1 : 0;
  return binding;
}

// ---------------------------------------------------------------------------
// CListenSocket

CListenSocket::CListenSocket(int kind, const CServiceConfig& config) : m_kind(kind), m_config(config) {
  m_priority = static_cast<int32_t>(SettingNumber("Connection", "InternalThread"));
}

CListenSocket::~CListenSocket() { Shutdown(); }

void CListenSocket::Shutdown() {
  if (m_watching) {
    platform::GlobalAcceptNotifier().Forget(m_socket);
    m_watching = false;
  }
  WaitForSessions();
  {
    // Connections no thread took (none is left when every thread ended
    // after taking what waited; kept for safety).
    std::scoped_lock lock(m_threadsMutex);
    for (const PendingConnection& waiting : m_waiting) platform::CloseSocket(waiting.socket);
    m_waiting.clear();
  }
  if (m_socket != platform::kInvalidSocket) {
    platform::CloseSocket(m_socket);
    m_socket = platform::kInvalidSocket;
  }
}

void CListenSocket::StopListening() {
  if (m_watching) {
    platform::GlobalAcceptNotifier().Forget(m_socket);
    m_watching = false;
  }
  if (m_socket != platform::kInvalidSocket) {
    platform::CloseSocket(m_socket);
    m_socket = platform::kInvalidSocket;
  }
}

int CListenSocket::Create(uint16_t port, const std::string& address) {
  m_socket = platform::CreateTcpSocket();
  if (m_socket == platform::kInvalidSocket) {
    m_lastError = platform::LastSocketErrorText();
    return 0;
  }
  platform::SetReuseAddress(m_socket, true);
  if (platform::BindSocket(m_socket, platform::MakeSocketAddress(address, port)) != 0 ||
      platform::SetNonBlocking(m_socket, true) != 0) {
    m_lastError = platform::LastSocketErrorText();
    platform::CloseSocket(m_socket);
    m_socket = platform::kInvalidSocket;
    return 0;
  }
  return 1;
}

int CListenSocket::Listen(int backlog) {
  if (m_socket == platform::kInvalidSocket || platform::ListenSocket(m_socket, backlog) != 0) {
    m_lastError = platform::LastSocketErrorText();
    return 0;
  }
  platform::GlobalAcceptNotifier().Watch(m_socket, [this](platform::SocketHandle) {
    if (m_dispatcher) {
      m_dispatcher(*this);
    } else {
      OnAccept(0);
    }
  });
  m_watching = true;
  return 1;
}

bool CListenSocket::GetSockName(std::string& address, uint16_t& port) const {
  platform::SocketAddressV4 a;
  if (m_socket == platform::kInvalidSocket || platform::GetLocalAddress(m_socket, &a) != 0) return false;
  address = platform::FormatDottedAddress(a.address);
  port = platform::NetworkToHost16(a.port);
  return true;
}

void CListenSocket::SetDispatcher(Dispatcher dispatcher) { m_dispatcher = std::move(dispatcher); }

platform::SocketHandle CListenSocket::AcceptConnection(platform::SocketAddressV4* peer) {
  HandedConnection& handed = t_listenerHandedOver;
  if (handed.listener != this) return platform::kInvalidSocket;
  const platform::SocketHandle s = handed.socket;
  if (peer != nullptr) *peer = handed.peer;
  handed = HandedConnection{};
  return s;
}

void CListenSocket::OnAccept(int /*errorCode*/) {
  if (m_socket == platform::kInvalidSocket) return;  // a notice queued before StopListening
  // Decision: the connection is accepted here, before it is given a place
  // among the sessions of its kind: a notice that finds no connection (a
  // second notice of one already taken, or a client gone again) holds no
  // place, so a client that reconnects the moment its last session closed
  // finds that session's place free. The waiting connections are taken
  // together on one notice, each handed to a thread of its own.
  for (int i = 0; i < kAcceptsPerNotice; ++i) {
    platform::SocketAddressV4 peer;
    const platform::SocketHandle s = platform::AcceptSocket(m_socket, &peer);
    if (s == platform::kInvalidSocket) break;
    try {
      Admit(s, peer);
    } catch (...) {
      LogWrite(kLogError, "Accepting a connection failed on port " + std::to_string(m_config.m_port));
      platform::CloseSocket(s);
    }
  }
  // Connections that still wait bring the next notice at once.
  Rearm();
}

void CListenSocket::Admit(platform::SocketHandle s, const platform::SocketAddressV4& peer) {
  if (m_kind != kListenerPop3 && m_kind != kListenerSmtp) {
    platform::CloseSocket(s);
    return;
  }
  const uint32_t bound = ListenerSessionBound(m_kind);
  if (!TakeSessionPlace(m_kind, bound)) {
    // Once per time the bound is reached: a flood of refusals would
    // otherwise fill the log.
    if (!CountOf(m_kind).refusalLogged.exchange(true)) {
      LogWrite(kLogRefused, std::string(m_kind == kListenerSmtp ? "SMTP" : "POP3") + " runs " +
                                std::to_string(bound) + " sessions, as many as " +
                                (m_kind == kListenerSmtp ? "SERVICE\\SMTP" : "POP3") +
                                "\\MaxSessions allows: further connections are told to try later");
    }
    Refuse(s);
    return;
  }
  if (!StartSessionThread(s, peer)) {
    LeaveSessionPlace(m_kind);
    // Without a thread nobody would serve this connection.
    LogWrite(kLogError, "No thread for a connection on port " + std::to_string(m_config.m_port) +
                               ": the connection is closed");
    platform::CloseSocket(s);
  }
}

bool CListenSocket::SpeaksTlsFirst() const {
  return ServiceSpeaksTlsFirst(m_config.m_tls, static_cast<int>(m_config.m_port));
}

void CListenSocket::Refuse(platform::SocketHandle s) {
  const char* text = m_kind == kListenerSmtp   ? "421 4.3.2 Too many connections to this server, try again later\r\n"
                     : m_kind == kListenerPop3 ? "-ERR [SYS/TEMP] Too many connections to this server, try again later\r\n"
                                               : "* BYE Too many connections to this server, try again later\r\n";
  // One attempt, without waiting: a client that does not read gets the
  // close alone, as does one that expects a TLS handshake first.
  platform::SetNonBlocking(s, true);
  if (!SpeaksTlsFirst()) platform::SendBytes(s, text, static_cast<int>(std::strlen(text)));
  platform::ShutdownSocket(s);
  platform::CloseSocket(s);
}

void CListenSocket::Rearm() {
  if (m_watching) platform::GlobalAcceptNotifier().Rearm(m_socket);
}

void CListenSocket::ReapThreads() {
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    if ((*it)->ExitCode() != platform::kStillActive) {
      (*it)->Wait();
      it = m_threads.erase(it);
    } else {
      ++it;
    }
  }
}

bool CListenSocket::StartSessionThread(platform::SocketHandle s, const platform::SocketAddressV4& peer) {
  std::scoped_lock lock(m_threadsMutex);
  ReapThreads();
  m_waiting.push_back(PendingConnection{s, peer});
  // Every pending connection needs a waiting thread of its own: one that
  // is busy may keep its session for as long as the client stays.
  if (static_cast<size_t>(m_idleThreads) >= m_waiting.size()) {
    m_work.notify_one();
    return true;
  }
  try {
    auto thread = std::make_unique<platform::Thread>();
    if (thread->Start([this]() -> uint32_t { return ConnectionThread(); }, false, m_priority)) {
      m_threads.push_back(std::move(thread));
      ++m_threadsStarted;
      return true;
    }
  } catch (...) {
  }
  m_waiting.pop_back();  // still the caller's
  return false;
}

uint32_t CListenSocket::ConnectionThread() {
  std::unique_lock lock(m_threadsMutex);
  for (;;) {
    ++m_idleThreads;
    m_work.wait_for(lock, std::chrono::milliseconds(kIdleConnectionThreadMs),
                    [&] { return !m_waiting.empty() || m_releaseThreads; });
    --m_idleThreads;
    if (m_waiting.empty()) return 0;  // no connection for a while, or told to end
    const PendingConnection next = m_waiting.front();
    m_waiting.pop_front();
    t_listenerHandedOver = HandedConnection{this, next.socket, next.peer};
    ++m_busy;
    lock.unlock();
    {
      // A session reads its settings as the file was when it began (and
      // as this process changes them).
      platform::RegistryReadScope settingsAsTheyAre;
      SessionThread();
    }
    // A session leaves nothing of its own on the thread for the next one.
    platform::ReleaseThreadQueue();
    lock.lock();
    --m_busy;
    if (m_releaseThreads || m_idleThreads >= kMaxIdleConnectionThreads) return 0;
  }
}

int CListenSocket::RunningSessions() {
  std::scoped_lock lock(m_threadsMutex);
  ReapThreads();
  return static_cast<int>(m_waiting.size()) + m_busy;
}

uint64_t CListenSocket::ThreadsStarted() {
  std::scoped_lock lock(m_threadsMutex);
  return m_threadsStarted;
}

int CListenSocket::LiveThreads() {
  std::scoped_lock lock(m_threadsMutex);
  ReapThreads();
  return static_cast<int>(m_threads.size());
}

void CListenSocket::WaitForSessions() {
  std::unique_lock lock(m_threadsMutex);
  m_releaseThreads = true;
  m_work.notify_all();
  // Threads started meanwhile (a connection that came while waiting) are
  // waited for too.
  while (!m_threads.empty()) {
    std::list<std::unique_ptr<platform::Thread>> threads;
    threads.swap(m_threads);
    lock.unlock();
    for (auto& t : threads) t->Wait();
    lock.lock();
  }
  m_releaseThreads = false;
}

uint32_t CListenSocket::SessionThread() {
  uint32_t exitCode = 0;
  const int activity = ActivityOf(m_kind);
  NotifyViews(kViewsActivityBegins, activity);
  // The session's place among the sessions of its kind, taken when the
  // connection was handed over: left once, as the session closes its
  // connection, or after the session when it never did.
  const int kind = m_kind;
  auto placeHeld = std::make_shared<std::atomic<bool>>(true);
  const auto leavePlace = [kind, placeHeld] {
    if (placeHeld->exchange(false)) LeaveSessionPlace(kind);
  };
  try {
    ListenerSessionFactory factory = FactoryFor(m_kind);
    std::unique_ptr<IListenerSession> session = factory ? factory(m_config) : nullptr;
    if (!session) {
      LogWrite(kLogError, "No session handler for the service on port " + std::to_string(m_config.m_port));
    } else {
      session->SetClosedHook(leavePlace);
      if (session->Accept(*this) && session->Run() == 0) exitCode = 1;
    }
  } catch (...) {
    LogWrite(kLogError, "A session on port " + std::to_string(m_config.m_port) + " ended on an error");
  }
  // A connection its session never took (none made, or it failed first)
  // is closed here.
  HandedConnection& handed = t_listenerHandedOver;
  if (handed.listener == this && handed.socket != platform::kInvalidSocket) platform::CloseSocket(handed.socket);
  handed = HandedConnection{};
  leavePlace();
  NotifyViews(kViewsActivityEnds, activity);
  return exitCode;
}

// ---------------------------------------------------------------------------
// CPluginListenSocket

CPluginListenSocket::CPluginListenSocket(const CServiceConfig& config, const ServiceProviderRecord& provider,
                                         const ServiceDomainBinding& binding)
    : CListenSocket(kListenerPlugin, config), m_provider(provider), m_binding(binding) {}

CPluginListenSocket::~CPluginListenSocket() { Shutdown(); }

void CPluginListenSocket::OnAccept(int /*errorCode*/) {
  if (Handle() == platform::kInvalidSocket) return;  // a notice queued before StopListening
  try {
    for (int i = 0; i < kAcceptsPerNotice && HandOver(); ++i) {
    }
  } catch (...) {
    LogWrite(kLogError, "A connection to " + m_provider.m_name + " could not be handed over");
  }
  // Connections that still wait bring the next notice at once.
  Rearm();
}

bool CPluginListenSocket::HandOver() {
  // Decision: the hand-over runs on the listener's thread (an accept, the
  // IP list and the plug-in's call, which starts the session's thread and
  // returns): a thread of our own for it would be a second thread per
  // session while connections come in a burst.
  platform::SocketAddressV4 peer;
  if (GetServerState() != 0) {
    // Decision: while the server is interrupted the connection is
    // accepted and closed at once; left pending, the listener would never
    // be told of another connection. The client is told why first, in
    // the form of the system's one plug-in service (IMAP, RFC 3501
    // 7.1.5): a client that is only closed retries at once.
    platform::SocketHandle s = platform::AcceptSocket(Handle(), &peer);
    if (s == platform::kInvalidSocket) return false;
    NotifyViews(kViewsActivityBegins, kActivityPluginSession);
    const std::string why = IsServerPaused() ? std::string(": ") + kPausedForDiskSpace : std::string();
    const std::string bye = "* BYE Server not accepting connections at this time" + why + "\r\n";
    platform::SetNonBlocking(s, true);
    if (!SpeaksTlsFirst()) platform::SendBytes(s, bye.data(), static_cast<int>(bye.size()));
    platform::ShutdownSocket(s);
    platform::CloseSocket(s);
    NotifyViews(kViewsActivityEnds, kActivityPluginSession);
    return true;
  }
  platform::SocketHandle s = platform::AcceptSocket(Handle(), &peer);
  if (s == platform::kInvalidSocket) return false;
  NotifyViews(kViewsActivityBegins, kActivityPluginSession);
  // The list is read for each connection, so an edit of the file applies
  // to the next one.
  CIpRangeList ipList;
  const bool useIpList = Config().m_useIpList != 0;
  if (useIpList) {
    ipList.SetFileName(ServiceIpListPath(Config()));
    ipList.Load();
  }
  platform::SetLinger(s, true, kLingerSeconds);
  if (useIpList && !ipList.Contains(peer.address)) {
    LogWrite(kLogRefused,
             platform::FormatStringResource(1103, {m_provider.m_name, platform::FormatDottedAddress(peer.address)}));
    platform::CloseSocket(s);
  } else if (!m_provider.m_callServerService) {
    platform::CloseSocket(s);
  } else {
    uint32_t result = 0;
    // With 1 the plug-in owns the socket from here on. With 0 it did not
    // take the connection (no thread for a session) and left the socket
    // untouched: it is still ours, and closed here, or it would stay open
    // with nobody to serve or close it.
    if (m_provider.m_callServerService(static_cast<int32_t>(s), peer, &m_binding, &result) == 0) {
      LogWrite(kLogError, m_provider.m_name + " did not take the connection from " +
                              platform::FormatDottedAddress(peer.address) + "; it is closed");
      platform::CloseSocket(s);
    }
  }
  NotifyViews(kViewsActivityEnds, kActivityPluginSession);
  return true;
}

// core/listener.h - listening sockets for the configured services and the
// thread each accepted connection runs on.
// Contract: a listener is told of pending connections (OnAccept) and again
// only after it accepted what waited. An SMTP or POP3 listener accepts each
// waiting connection, counts it among the sessions of its kind, and hands
// it to a connection thread: an idle one when there is one, else a new
// one, so no connection waits for another to end. That thread's session
// takes the connection (AcceptConnection) and runs on it, then the thread
// waits idle for the next connection (at most kMaxIdleConnectionThreads
// idle threads, each for at most kIdleConnectionThreadMs). The sessions of
// a protocol in all are bounded (ListenerSessionBound): a connection past
// the bound is told so in its protocol's words on the listener's own
// thread and closed, and never gets a thread; a notice that finds no
// connection counts nothing. A plug-in listener accepts on its own thread and hands the
// connection to the plug-in, which runs the session on a thread of its
// own. A connection that cannot be served is accepted and closed, so the
// listener is always told of the next one. Destroying a listener stops its
// notifications and waits for its connection threads.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/service_config.h"
#include "core/service_providers.h"
#include "platform/socket.h"

namespace platform {
class Thread;
}

// Listener kinds.
inline constexpr int kListenerNone = 0;
inline constexpr int kListenerPop3 = 1;
inline constexpr int kListenerSmtp = 2;
inline constexpr int kListenerPlugin = 5;

// Decision: a connection thread outlives its session and serves the next
// connection, which saves a thread's start and end per connection; idle
// threads beyond 64 end at once, and an idle thread ends after a minute
// without a connection.
inline constexpr int kMaxIdleConnectionThreads = 64;
inline constexpr uint32_t kIdleConnectionThreadMs = 60000;

// The sessions of a kind (kListenerSmtp, kListenerPop3) the server runs at
// once, its listeners of that kind together: SERVICE\SMTP MaxSessions and
// POP3\MaxSessions (at least 1), read at each connection.
uint32_t ListenerSessionBound(int kind);
// Sessions of the kind counted now: handed to a thread and not yet closed.
int ListenerSessionsOfKind(int kind);

class CListenSocket;

// What the SMTP and POP3 server sessions implement for the listener: take
// the pending connection (through CListenSocket::AcceptConnection) and
// check the peer, then serve it. The session closes its connection when it
// is destroyed.
class IListenerSession {
 public:
  virtual ~IListenerSession() = default;
  // Nonzero when the session may go on.
  virtual int Accept(CListenSocket& listener) = 0;
  // 0 at a normal end.
  virtual int Run() = 0;
  // What the listener has run when the session's connection closes (the
  // session's count among the sessions of its kind ends there); set before
  // Accept.
  void SetClosedHook(std::function<void()> hook) { m_closedHook = std::move(hook); }

 protected:
  // The session calls it as it closes its connection, before the socket
  // goes, so that a client that connects again at once finds its place
  // free; the listener calls it again, harmlessly, after the session.
  void ConnectionClosing() {
    std::function<void()> hook = std::move(m_closedHook);
    m_closedHook = nullptr;
    if (hook) hook();
  }

 private:
  std::function<void()> m_closedHook;
};
using ListenerSessionFactory = std::function<std::unique_ptr<IListenerSession>(const CServiceConfig& config)>;
// Installs the session maker of a kind (1 POP3, 2 SMTP); process-wide.
void ListenerSetSessionFactory(int kind, ListenerSessionFactory factory);
// true when a session maker of the kind is installed.
bool ListenerHasSessionFactory(int kind);

class CListenSocket {
 public:
  CListenSocket(int kind, const CServiceConfig& config);
  virtual ~CListenSocket();
  CListenSocket(const CListenSocket&) = delete;
  CListenSocket& operator=(const CListenSocket&) = delete;

  // A non-blocking stream socket on the port, bound to the dotted address
  // (empty: all addresses). 1 or 0 (last socket error set).
  int Create(uint16_t port, const std::string& address);
  // Listens and starts the accept notifications. 1 or 0.
  int Listen(int backlog = 5);
  // Why Create or Listen failed: the system's text ("" before a failure).
  const std::string& LastErrorText() const { return m_lastError; }
  // The bound address and port, read back from the socket.
  bool GetSockName(std::string& address, uint16_t& port) const;

  // How notifications reach OnAccept: by default it runs on the poller
  // thread; the connection manager posts it to its own message pump.
  using Dispatcher = std::function<void(CListenSocket& listener)>;
  void SetDispatcher(Dispatcher dispatcher);

  // Connections are pending: accepts them (a bounded number per notice),
  // hands each to a thread or turns it away, then turns the notification
  // on again. The error code is ignored.
  virtual void OnAccept(int errorCode);
  // For a session on a connection thread: the connection the listener
  // handed to this thread, once (the session owns it from then on);
  // kInvalidSocket on any other thread or a second call.
  platform::SocketHandle AcceptConnection(platform::SocketAddressV4* peer);

  int Kind() const { return m_kind; }
  const CServiceConfig& Config() const { return m_config; }
  platform::SocketHandle Handle() const { return m_socket; }
  // Connections handed to a connection thread whose session has not ended
  // yet (tests wait for them).
  int RunningSessions();
  // Connection threads started so far, and those alive now (tests).
  uint64_t ThreadsStarted();
  int LiveThreads();
  // Waits for every session to end and every connection thread with it.
  void WaitForSessions();
  // Stops listening: no more notifications, the socket closed (its port is
  // free again); running connections go on. Call on the thread that runs
  // OnAccept.
  void StopListening();

 protected:
  // The body of a connection's thread; its exit code.
  virtual uint32_t SessionThread();
  // Stops notifications and waits for the connection threads; derived
  // destructors call it before their members go.
  void Shutdown();
  // Turns the accept notification on again (after accepts of one's own).
  void Rearm();
  // Whether the service speaks TLS from the first byte: a refusal in plain
  // text would read as a broken handshake there, so the connection is
  // closed without a word instead.
  bool SpeaksTlsFirst() const;

 private:
  // An accepted connection: counted among the sessions of its kind and
  // handed to a thread, or told the bound is reached, or closed.
  void Admit(platform::SocketHandle s, const platform::SocketAddressV4& peer);
  // Tells an accepted connection in its protocol's words that the server
  // runs as many sessions as it may, and closes it.
  void Refuse(platform::SocketHandle s);
  // Hands an accepted connection to an idle connection thread or a new
  // one; false (the connection still the caller's) when no thread could
  // take it.
  bool StartSessionThread(platform::SocketHandle s, const platform::SocketAddressV4& peer);
  // A connection thread: sessions while connections come, then its end.
  uint32_t ConnectionThread();
  void ReapThreads();  // requires m_threadsMutex

  int m_kind;
  CServiceConfig m_config;
  platform::SocketHandle m_socket = platform::kInvalidSocket;
  std::string m_lastError;
  std::atomic<bool> m_watching{false};
  Dispatcher m_dispatcher;
  int m_priority = 0;  // "Connection" "InternalThread"
  std::mutex m_threadsMutex;  // guards the members below
  std::condition_variable m_work;      // a connection is pending, or the threads must end
  std::list<std::unique_ptr<platform::Thread>> m_threads;  // every connection thread not yet joined
  int m_idleThreads = 0;   // waiting for a connection
  struct PendingConnection {
    platform::SocketHandle socket;
    platform::SocketAddressV4 peer;
  };
  std::deque<PendingConnection> m_waiting;  // accepted and handed over, not yet taken by a thread
  int m_busy = 0;          // sessions running
  bool m_releaseThreads = false;  // idle threads end (WaitForSessions)
  uint64_t m_threadsStarted = 0;
};

// A plug-in service's listener: checks the peer against the service's IP
// list (when UseIPList is set) and hands the connection to the plug-in, on
// the listener's own thread: the plug-in starts the session's thread, so a
// session has that one thread and no other.
class CPluginListenSocket : public CListenSocket {
 public:
  CPluginListenSocket(const CServiceConfig& config, const ServiceProviderRecord& provider,
                      const ServiceDomainBinding& binding);
  ~CPluginListenSocket() override;

  const ServiceDomainBinding& Binding() const { return m_binding; }
  // Hands over the connections that wait (a bounded number per notice),
  // then turns the notification on again.
  void OnAccept(int errorCode) override;

 private:
  // Accepts one waiting connection and hands it over, or turns it away;
  // false when none waited.
  bool HandOver();

  ServiceProviderRecord m_provider;
  ServiceDomainBinding m_binding;  // lives as long as the listener: plug-ins keep its address
};

// The binding a plug-in listener hands out: for a built-in record the
// server's primary domain with the flag 0, otherwise the record's domain
// and OnlyPrimaryAccounts. The domain is cut to 63 characters.
ServiceDomainBinding MakeServiceDomainBinding(const CServiceConfig& config);

// The IP list file of a service: spool folder + service id + ".ip".
std::string ServiceIpListPath(const CServiceConfig& config);

// platform/socket.cpp - BSD sockets behind the Winsock-style calls.
// Errors are kept per thread as Winsock numbers, since the calling code
// compares them with those (would-block, in progress, refused).
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// The Winsock number and the errno behind it are kept apart because the mapping cannot be turned
// back: ECONNRESET and EPIPE both become 10054, yet their texts differ.
thread_local int t_lastError = 0;
thread_local int t_lastErrno = 0;

// Has to run straight after the failed call, before anything else can change errno. Returns -1 so
// that a caller can hand the result on directly.
int Fail() {
  t_lastErrno = errno;
  t_lastError = WinsockErrorFromErrno(errno);
  return -1;
}

// Passes a result of zero or more through unchanged, so byte counts survive. Success clears the
// kept error, so a caller must read LastSocketError before its next successful call on the thread.
int Check(int rc) {
  if (rc < 0) return Fail();
  t_lastError = 0;
  t_lastErrno = 0;
  return rc;
}

// Port and address are copied without swapping, since both sides hold them in network order. The
// family is set to AF_INET whatever the argument's own field says.
sockaddr_in ToSockaddr(const SocketAddressV4& a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = a.port;
  sin.sin_addr.s_addr = a.address;
  return sin;
}

SocketAddressV4 FromSockaddr(const sockaddr_in& sin) {
  SocketAddressV4 a;
  a.family = AF_INET;
  a.port = sin.sin_port;
  a.address = sin.sin_addr.s_addr;
  return a;
}

int SetIntOption(SocketHandle s, int level, int name, int value) {
  return Check(setsockopt(s, level, name, &value, sizeof value));
}

}  // namespace

int SocketStartup() {
  // A send to a closed peer must fail with an error, not kill the process.
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

void SocketCleanup() {}

int LastSocketError() { return t_lastError; }

// The text comes from the kept errno and not from the Winsock number, which strerror does not
// know.
std::string LastSocketErrorText() { return t_lastErrno == 0 ? std::string() : std::string(strerror(t_lastErrno)); }

int WinsockErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return kWsaEIntr;
    case EBADF: return kWsaEBadF;
    case EACCES: return kWsaEAcces;
    case EFAULT: return kWsaEFault;
    case EINVAL: return kWsaEInval;
    case EMFILE: return kWsaEMFile;
    // On Linux EAGAIN is the same value, so this case covers it; a separate case would be a
    // duplicate and not compile.
    case EWOULDBLOCK: return kWsaEWouldBlock;
    case EINPROGRESS: return kWsaEWouldBlock;  // Winsock reports a pending connect so
    case EALREADY: return kWsaEAlready;
    case ENOTSOCK: return kWsaENotSock;
    case EADDRINUSE: return kWsaEAddrInUse;
    case EADDRNOTAVAIL: return kWsaEAddrNotAvail;
    case ENETDOWN: return kWsaENetDown;
    case ENETUNREACH: return kWsaENetUnreach;
    case ECONNABORTED: return kWsaEConnAborted;
    case ECONNRESET: return kWsaEConnReset;
    // A send after the connection has gone reads like a reset, so callers need to test only one
    // number for a lost peer.
    case EPIPE: return kWsaEConnReset;
    case ENOBUFS: return kWsaENoBufs;
    case ENOTCONN: return kWsaENotConn;
    case ETIMEDOUT: return kWsaETimedOut;
    case ECONNREFUSED: return kWsaEConnRefused;
    case EHOSTUNREACH: return kWsaEHostUnreach;
    // On Linux EPROTO is 71 and has no case here, so it comes out as 10071.
    default: return 10000 + err;
  }
}

// The close-on-exec flag is set in the creating call itself. Set later, it would leave a gap in
// which another thread could start a program that inherits the socket.
SocketHandle CreateTcpSocket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    Fail();
    return kInvalidSocket;
  }
  t_lastError = 0;
  return s;
}

// Forget a watched listener before closing it: the notifier knows sockets by number, and the
// system gives a closed number to the next file or socket opened.
int CloseSocket(SocketHandle s) { return Check(close(s)); }

// The handle stays open after a shutdown and still needs CloseSocket.
int ShutdownSocket(SocketHandle s) { return Check(shutdown(s, SHUT_RDWR)); }
int ShutdownSocketSend(SocketHandle s) { return Check(shutdown(s, SHUT_WR)); }

// Reads the present flags first so that only O_NONBLOCK changes.
int SetNonBlocking(SocketHandle s, bool on) {
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0) return Fail();
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return Check(fcntl(s, F_SETFL, flags));
}

int SetNoDelay(SocketHandle s, bool on) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

int SetKeepAlive(SocketHandle s, bool on) { return SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0); }

int SetReuseAddress(SocketHandle s, bool on) { return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

// With `on` and zero seconds, a close drops unsent data and resets the connection instead of
// ending it in order.
int SetLinger(SocketHandle s, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  return Check(setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l));
}

// With port 0 the system picks a free port; GetLocalAddress tells which.
int BindSocket(SocketHandle s, const SocketAddressV4& address) {
  sockaddr_in sin = ToSockaddr(address);
  return Check(bind(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin));
}

int ListenSocket(SocketHandle s, int backlog) {
  // The callers ask for the small backlogs of the old socket library, which
  // answered a full queue at once. Here a full queue drops the peer's SYN
  // and costs it a retransmission of a second or more, so a burst of
  // connections would crawl: the queue is as long as the system allows.
  (void)backlog;
  return Check(listen(s, SOMAXCONN));
}

// The peer's address is written only on success. On Linux the new socket does not take over the
// listener's non-blocking mode.
SocketHandle AcceptSocket(SocketHandle listener, SocketAddressV4* peer) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  int s = accept4(listener, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
  if (s < 0) {
    Fail();
    return kInvalidSocket;
  }
  t_lastError = 0;
  if (peer) *peer = FromSockaddr(sin);
  return s;
}

// On a non-blocking socket -1 with 10035 means the attempt goes on: wait with WaitSocket for
// writing, then ask PendingSocketError how it ended.
int ConnectSocket(SocketHandle s, const SocketAddressV4& address) {
  sockaddr_in sin = ToSockaddr(address);
  return Check(connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin));
}

// Reading SO_ERROR also clears it, so a second call can return 0 after a failed connect: keep the
// first answer. The thread's last error is not touched.
int PendingSocketError(SocketHandle s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return WinsockErrorFromErrno(errno);
  return WinsockErrorFromErrno(err);
}

int GetLocalAddress(SocketHandle s, SocketAddressV4* address) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len) < 0) return Fail();
  *address = FromSockaddr(sin);
  t_lastError = 0;
  return 0;
}

int GetPeerAddress(SocketHandle s, SocketAddressV4* address) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&sin), &len) < 0) return Fail();
  *address = FromSockaddr(sin);
  t_lastError = 0;
  return 0;
}

// A negative length becomes 0, since the cast to size_t would turn -1 into a huge count. Fewer
// bytes than asked may be taken, so the caller sends the rest itself. MSG_NOSIGNAL keeps a lost
// peer from raising SIGPIPE even without SocketStartup.
int SendBytes(SocketHandle s, const void* data, int length) {
  if (length < 0) length = 0;
  return Check(static_cast<int>(send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL)));
}

// For a length above 0, a result of 0 means the peer has ended its stream; it is not an error.
int ReceiveBytes(SocketHandle s, void* buffer, int length, bool peek) {
  if (length < 0) length = 0;
  return Check(static_cast<int>(recv(s, buffer, static_cast<size_t>(length), peek ? MSG_PEEK : 0)));
}

int WaitSocket(SocketHandle s, bool forRead, bool forWrite, int timeoutMs, SocketWaitResult* result) {
  pollfd p{};
  p.fd = s;
  p.events = static_cast<short>((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0));
  int rc;
  do {
    rc = poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Fail();
  t_lastError = 0;
  SocketWaitResult r;
  if (rc > 0) {
    // poll counts a descriptor that is not open as a success with POLLNVAL set, so it is turned
    // into a failure here.
    if (p.revents & POLLNVAL) {
      t_lastError = kWsaENotSock;
      return -1;
    }
    // A hang-up counts as readable because a receive then returns at once, with the remaining
    // bytes or the end of the stream.
    r.readable = (p.revents & (POLLIN | POLLHUP)) != 0 && forRead;
    r.writable = (p.revents & POLLOUT) != 0 && forWrite;
    r.exception = (p.revents & POLLERR) != 0;
    // A failed connect shows as POLLERR|POLLHUP without POLLOUT; report it
    // writable like select() does, so the caller reads SO_ERROR.
    if (forWrite && (p.revents & (POLLERR | POLLHUP))) r.writable = true;
  }
  if (result) *result = r;
  // Any reported event gives 1, so an error on a socket waited on for reading may set `exception`
  // alone.
  return rc > 0 ? 1 : 0;
}

bool ParseDottedAddress(const std::string& text, uint32_t* networkAddress) {
  // Decision: four decimal numbers and nothing else. inet_aton also reads
  // "010" as octal, "0x7f" as hexadecimal and "127.1" as 127.0.0.1, so
  // "127.0.0.010" would be 127.0.0.8 here and 127.0.0.10 to whoever wrote
  // it; a number with a leading zero is refused instead, and the settings
  // tool refuses what this refuses.
  uint32_t parts[4];
  // `at` walks the text once and each of the four rounds must leave it just behind its number. The
  // output is written only when the whole text has passed.
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const size_t start = at;
    uint32_t value = 0;
    // Three digits at most keep the value at 999 or less, so it cannot overflow. In "1234.0.0.1"
    // the round stops after 123, and the next one finds 4 where a dot must be.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
    }
    const size_t digits = at - start;
    // A single "0" passes, while "010" has three digits and starts with 0, so it fails.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    parts[i] = value;
  }
  if (at != text.size()) return false;
  const uint32_t hostOrder = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
  if (hostOrder == 0xFFFFFFFFu) return false;  // Winsock's error value
  *networkAddress = htonl(hostOrder);
  return true;
}

std::string FormatDottedAddress(uint32_t networkAddress) {
  in_addr a{};
  a.s_addr = networkAddress;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

bool ResolveHostAddress(const std::string& host, uint32_t* networkAddress) {
  if (ParseDottedAddress(host, networkAddress)) return true;
  // Digits and dots are an address or nothing: the resolver would read the
  // forms refused above as other addresses than they seem.
  if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos) {
    t_lastError = kWsaHostNotFound;
    return false;
  }
  // Asking for AF_INET only is what makes the cast of the result to sockaddr_in valid.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
    t_lastError = kWsaHostNotFound;
    return false;
  }
  *networkAddress = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return true;
}

uint16_t HostToNetwork16(uint16_t value) { return htons(value); }
uint16_t NetworkToHost16(uint16_t value) { return ntohs(value); }
uint32_t HostToNetwork32(uint32_t value) { return htonl(value); }
uint32_t NetworkToHost32(uint32_t value) { return ntohl(value); }

SocketAddressV4 MakeSocketAddress(const std::string& dotted, uint16_t hostPort) {
  SocketAddressV4 a;
  a.port = htons(hostPort);
  uint32_t addr = 0;
  a.address = (!dotted.empty() && ParseDottedAddress(dotted, &addr)) ? addr : htonl(INADDR_ANY);
  return a;
}

// Looks up the effective user. The entry's strings lie in `buf`, so the name is copied into the
// returned string before the buffer goes. No entry gives "".
std::string ProcessUserName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "";
}

// ---------------------------------------------------------------------------
// AcceptNotifier

struct AcceptNotifier::State {
  struct Entry {
    Handler handler;
    bool armed = true;
  };
  std::mutex mutex;  // guards entries, running
  // Signalled after each handler has ended; Forget waits on it.
  std::condition_variable idle;
  std::map<SocketHandle, Entry> entries;
  SocketHandle running = kInvalidSocket;  // the socket whose handler runs now
  int wakeFd = -1;
  // Atomic because the loop reads it without holding the mutex.
  std::atomic<bool> stop{false};
  std::thread thread;

  // Adds to the eventfd's counter, which makes poll return. Several wakes before the next read
  // merge into one, and none is lost, since the counter stays above zero until it is read.
  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
  }

  // Each round builds the poll list anew from the armed entries. A disarmed listener has to be
  // left out: poll reports a waiting connection every time, so the loop would spin until someone
  // accepted it.
  void Loop() {
    while (!stop.load()) {
      std::vector<pollfd> fds;
      fds.push_back(pollfd{wakeFd, POLLIN, 0});
      {
        std::scoped_lock lock(mutex);
        for (auto& [s, e] : entries)
          if (e.armed) fds.push_back(pollfd{s, POLLIN, 0});
      }
      // The mutex is not held during the wait, so Watch, Forget and Rearm can get in. They call
      // Wake to have the list rebuilt; otherwise a change could go unseen for up to a second.
      int rc = poll(fds.data(), fds.size(), 1000);
      if (rc <= 0) continue;
      if (fds[0].revents & POLLIN) {
        // The read sets the counter back to zero; without it each later poll would return at once.
        uint64_t v;
        [[maybe_unused]] ssize_t n = read(wakeFd, &v, sizeof v);
      }
      for (size_t i = 1; i < fds.size() && !stop.load(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        Handler handler;
        {
          std::scoped_lock lock(mutex);
          auto it = entries.find(fds[i].fd);
          // The list is a snapshot: the socket may have been forgotten since, also by a handler
          // run earlier in this round.
          if (it == entries.end() || !it->second.armed) continue;
          // Disarmed before the handler runs, so that a Rearm made inside the handler stays in
          // force.
          it->second.armed = false;
          // A copy, because the handler may call Forget and erase the entry that holds the
          // original.
          handler = it->second.handler;
          // Set under the same lock as the lookup, so Forget either removes the entry in time or
          // sees that its handler is running.
          running = fds[i].fd;
        }
        try {
          // Runs without the mutex, so a handler may itself call Watch, Forget or Rearm.
          handler(fds[i].fd);
        } catch (...) {
          // A handler's failure must not end the poller of every listener.
        }
        {
          std::scoped_lock lock(mutex);
          running = kInvalidSocket;
        }
        idle.notify_all();
      }
    }
  }
};

AcceptNotifier::AcceptNotifier() : m_state(std::make_unique<State>()) {
  m_state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, since the loop polls wakeFd from its first round. The bare pointer stays valid
  // because the destructor joins the thread before the state goes.
  m_state->thread = std::thread([s = m_state.get()] { s->Loop(); });
}

// The descriptor is closed only after the join, as the loop still uses it until then. A handler
// still running is waited for, so the notifier must not be destroyed from one.
AcceptNotifier::~AcceptNotifier() {
  m_state->stop.store(true);
  m_state->Wake();
  if (m_state->thread.joinable()) m_state->thread.join();
  if (m_state->wakeFd >= 0) close(m_state->wakeFd);
}

// Watching a socket again replaces its handler and arms it. A connection already waiting is
// announced at once.
void AcceptNotifier::Watch(SocketHandle listener, Handler handler) {
  {
    std::scoped_lock lock(m_state->mutex);
    m_state->entries[listener] = State::Entry{std::move(handler), true};
  }
  m_state->Wake();
}

// The entry goes first, so no new call can begin, then a running one is waited for. Do not call
// this while holding a lock the handler needs.
void AcceptNotifier::Forget(SocketHandle listener) {
  std::unique_lock lock(m_state->mutex);
  m_state->entries.erase(listener);
  // On the poller thread the wait would be for itself and never end.
  if (m_state->thread.get_id() == std::this_thread::get_id()) return;  // from inside a handler
  m_state->idle.wait(lock, [&] { return m_state->running != listener; });
  lock.unlock();
  m_state->Wake();
}

// A connection still waiting is announced again straight away. A socket that is not watched is
// ignored, so a late call after Forget does no harm.
void AcceptNotifier::Rearm(SocketHandle listener) {
  {
    std::scoped_lock lock(m_state->mutex);
    auto it = m_state->entries.find(listener);
    if (it == m_state->entries.end()) return;
    it->second.armed = true;
  }
  m_state->Wake();
}

AcceptNotifier& GlobalAcceptNotifier() {
  // Built on first use, so the poller thread starts only when something asks for the notifier.
  static AcceptNotifier notifier;
  return notifier;
}

}  // namespace platform

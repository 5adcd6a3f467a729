// core/tcp_session.cpp - slice-paced waits, the receive buffer, line
// cutting and the SOCKS4 exchange.
// The receive buffer keeps unread bytes in place, so a line can be looked
// at whole (up to its CR LF or the length limit) before any byte of it is
// consumed; that is what lets an overlong line be cut at a safe place.
#include "core/tcp_session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "platform/thread.h"
#include "platform/tls.h"

namespace {

// Waits check the interrupt state between slices, so a stop is noticed within about a second.
// Timeouts count slices, while the budgets in Send and FillBuffer multiply the same counts by a
// literal 1000; the two agree as long as a slice lasts 1000 ms.
constexpr int kSliceMs = 1000;
constexpr int kRetrySleepMs = 100;

// Shared by the sessions of all threads, hence atomic. Null selects the system's resolver in
// ConnectHost.
std::atomic<CTcpSession::HostResolver> g_resolver{nullptr};

bool Interrupted() { return GetServerState() != 0; }

bool NotInterrupted() { return !Interrupted(); }

}  // namespace

CTcpSession::CTcpSession() {
  m_useProxy = static_cast<int>(SettingNumber("Connection", "UseProxy"));
  m_proxyUser = SettingText("Connection", "ProxyUser", 255);
  m_proxy = SettingText("Connection", "Proxy", 255);
  m_proxyPort = static_cast<int>(SettingNumber("Connection", "ProxyPort"));
  // Counted in slices. With 0 or less the wait loops do not run at all: a pending connect fails at
  // once, a full send buffer counts as a time-out, and Receive makes a single attempt without
  // waiting.
  m_timeout = static_cast<int>(SettingNumber("Delivery", "Timeout"));
}

CTcpSession::~CTcpSession() {
  m_peer.clear();
  // Virtual dispatch no longer reaches a derived class here, so an override of Close does not run
  // on destruction. A derived session that needs its own Close must call it earlier.
  CTcpSession::Close();
}

void CTcpSession::SetHostResolver(HostResolver resolver) { g_resolver.store(resolver); }

void CTcpSession::SetProxy(bool use, const std::string& proxy, int port, const std::string& user) {
  m_useProxy = use ? 1 : 0;
  m_proxy = proxy;
  m_proxyPort = port;
  m_proxyUser = user;
}

int CTcpSession::Log(int level, const std::string& text) {
  LogWriteForThread(platform::CurrentThreadId(), level, text);
  return 1;
}

void CTcpSession::DropTls() {
  if (m_tls) m_tls->Shutdown();
  m_tls.reset();
}

// The peer name, the broken flag and the last error survive the close, so the caller can still ask
// for them afterwards.
void CTcpSession::Close() {
  if (!m_peer.empty()) Log(kLogEvent, platform::FormatStringResource(4007, {m_peer}));
  // TLS is ended while the socket is still open, because its shutdown belongs to the same
  // connection.
  DropTls();
  if (m_socket != platform::kInvalidSocket) {
    platform::ShutdownSocket(m_socket);
    char drain[512];
    // Closing a TCP socket with unread input can reset the connection and cost the peer our last
    // reply, so waiting bytes are read away first. The socket is non-blocking: the loop ends when
    // nothing is waiting and does not hold the thread for a silent peer.
    while (platform::ReceiveBytes(m_socket, drain, sizeof drain) > 0) {
    }
    platform::CloseSocket(m_socket);
    m_socket = platform::kInvalidSocket;
  }
  m_start = 0;
  m_buffered = 0;
}

int CTcpSession::CreateSocket() {
  if (m_socket != platform::kInvalidSocket) Close();
  m_socket = platform::CreateTcpSocket();
  if (m_socket == platform::kInvalidSocket) {
    Log(kLogError, platform::FormatStringResource(4001, {platform::LastSocketError()}));
    return 0;
  }
  // The bind result is not checked: a bad local address shows at connect.
  platform::BindSocket(m_socket, platform::MakeSocketAddress(m_localAddress, 0));
  // Makes ConnectSocket return at once with "would block", which lets WaitConnected wait in slices
  // and notice an interrupt.
  platform::SetNonBlocking(m_socket, true);
  platform::SetNoDelay(m_socket, true);
  platform::SetKeepAlive(m_socket, true);
  return 1;
}

int CTcpSession::AcceptFrom(platform::SocketHandle listener) {
  platform::SocketAddressV4 peer;
  platform::SocketHandle s = platform::AcceptSocket(listener, &peer);
  // The accept comes before the old socket is closed, so a failed accept leaves the connection
  // held so far untouched.
  if (s == platform::kInvalidSocket) return 0;
  if (m_socket != platform::kInvalidSocket) Close();
  m_tls.reset();
  m_socket = s;
  m_peerAddress = peer;
  m_start = m_buffered = 0;
  platform::SetNonBlocking(m_socket, true);
  platform::SetNoDelay(m_socket, true);
  return 1;
}

int CTcpSession::Attach(platform::SocketHandle socket, const platform::SocketAddressV4& peer) {
  if (socket == platform::kInvalidSocket) return 0;
  if (m_socket != platform::kInvalidSocket) Close();
  m_tls.reset();
  m_socket = socket;
  m_peerAddress = peer;
  m_start = m_buffered = 0;
  // A failure recorded for an earlier connection says nothing about the one taken over now.
  m_broken = 0;
  platform::SetNonBlocking(m_socket, true);
  platform::SetNoDelay(m_socket, true);
  return 1;
}

platform::SocketHandle CTcpSession::Detach() {
  m_tls.reset();  // the reversed roles begin in plain text
  const platform::SocketHandle socket = m_socket;
  // Forgetting the handle keeps a later Close or the destructor from closing a socket that now
  // belongs to another session.
  m_socket = platform::kInvalidSocket;
  m_start = m_buffered = 0;
  return socket;
}

int CTcpSession::ConnectHost(const std::string& hostIn, int port) {
  m_lastError = kErrorNone;
  m_peer.clear();
  std::string host = hostIn;
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 may have.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  // An interrupt gives 0 with LastError still kErrorNone, which sets it apart from a name that
  // could not be resolved.
  if (Interrupted()) return 0;
  uint32_t address = 0;
  bool resolved = platform::ParseDottedAddress(host, &address);
  if (!resolved) {
    // Loaded once into a local, so the null test and the call see the same pointer even if another
    // thread installs a resolver in between.
    HostResolver resolver = g_resolver.load();
    resolved = resolver ? resolver(host, &address) : platform::ResolveHostAddress(host, &address);
  }
  if (!resolved) {
    m_lastError = kErrorHostNotFound;
    Log(kLogDetail, platform::FormatStringResource(4050, {host}));
    return 0;
  }
  // The name serves the log line below; ConnectDirect and ConnectProxy then replace it with the
  // dotted address.
  m_peer = host;
  Log(kLogEvent, platform::FormatStringResource(6009, {host}));
  platform::SocketAddressV4 target;
  target.address = address;
  target.port = platform::HostToNetwork16(static_cast<uint16_t>(port));
  return Connect(target);
}

int CTcpSession::Connect(const platform::SocketAddressV4& address) {
  // The socket is made as late as this, so a local address set before connecting is still used for
  // the bind. A socket that already exists is used as it is.
  if (m_socket == platform::kInvalidSocket && !CreateSocket()) return 0;
  return m_useProxy ? ConnectProxy(address) : ConnectDirect(address);
}

int CTcpSession::WaitConnected() {
  if (Interrupted()) {
    Log(kLogEvent, platform::FormatStringResource(4003, {m_peer}));
    return -1;
  }
  for (int slice = 0; slice < m_timeout; ++slice) {
    platform::SocketWaitResult r;
    int rc = platform::WaitSocket(m_socket, false, true, kSliceMs, &r);
    if (rc < 0) return 0;
    if (rc > 0 && (r.writable || r.exception)) {
      // A refused or failed connect also turns the socket writable: only
      // the socket's pending error tells the two apart.
      return platform::PendingSocketError(m_socket) == 0 ? 1 : 0;
    }
    platform::SleepMs(0);
    if (Interrupted()) {
      Log(kLogEvent, platform::FormatStringResource(4003, {m_peer}));
      return -1;
    }
  }
  return 0;
}

int CTcpSession::ConnectDirect(const platform::SocketAddressV4& address) {
  m_lastError = kErrorNone;
  m_peer = platform::FormatDottedAddress(address.address);
  m_peerAddress = address;
  // On a non-blocking socket an immediate 0 is the rare case; usually the connect is still pending
  // and "would block" leads to WaitConnected.
  if (platform::ConnectSocket(m_socket, address) == 0) {
    Log(kLogEvent, platform::FormatStringResource(4002, {m_peer}));
    return 1;
  }
  if (platform::LastSocketError() == platform::kWsaEWouldBlock) {
    int rc = WaitConnected();
    // Interrupted: WaitConnected has logged it, and LastError stays kErrorNone because the host
    // itself did not fail.
    if (rc < 0) return 0;
    if (rc > 0) {
      Log(kLogEvent, platform::FormatStringResource(4002, {m_peer}));
      return 1;
    }
  }
  m_lastError = kErrorSocket;
  Log(kLogDetail, platform::FormatStringResource(4045, {m_peer}));
  return 0;
}

std::string CTcpSession::BuildSocks4Request(const platform::SocketAddressV4& target, const std::string& userId) {
  // Eight fixed bytes (version, command, two of port, four of address), then the user id and a
  // closing zero byte. Port 25 puts 0 and 25 into bytes 2 and 3, and the user id "bob" makes a
  // request of 8 + 3 + 1 = 12 bytes.
  std::string req(8, '\0');
  req[0] = 4;  // version
  req[1] = 1;  // CONNECT
  // Port and address are already in network order, so their bytes are copied without swapping.
  std::memcpy(&req[2], &target.port, 2);
  std::memcpy(&req[4], &target.address, 4);
  req += userId.substr(0, 99);
  req += '\0';
  return req;
}

int CTcpSession::ConnectProxy(const platform::SocketAddressV4& target) {
  m_lastError = kErrorNone;
  // The peer is the final target, not the proxy, so later log lines name the host the session
  // really talks to.
  m_peer = platform::FormatDottedAddress(target.address);
  m_peerAddress = target;
  std::string user = m_proxyUser.empty() ? platform::ProcessUserName() : m_proxyUser;
  std::string request = BuildSocks4Request(target, user);

  uint32_t proxyAddress = 0;
  // The proxy's name goes straight to the system's resolver; a resolver set through
  // SetHostResolver is not asked.
  if (!platform::ResolveHostAddress(m_proxy, &proxyAddress)) {
    Log(kLogError, platform::FormatStringResource(4042, {m_proxy}));
    return 0;
  }
  platform::SocketAddressV4 proxy;
  proxy.address = proxyAddress;
  proxy.port = platform::HostToNetwork16(static_cast<uint16_t>(m_proxyPort));
  Log(kLogDetail, platform::FormatStringResource(4039, {m_proxy}));
  if (platform::ConnectSocket(m_socket, proxy) != 0) {
    int rc = platform::LastSocketError() == platform::kWsaEWouldBlock ? WaitConnected() : 0;
    if (rc < 0) return 0;
    if (rc == 0) {
      m_lastError = kErrorSocket;
      Log(kLogDetail, platform::FormatStringResource(4043, {m_proxy}));
      return 0;
    }
  }
  Log(kLogEvent, platform::FormatStringResource(4019, {m_proxy}));
  // Binary and carrying the user id, so the request is kept out of the log.
  if (!Send(request.data(), static_cast<int>(request.size()), false)) {
    Log(kLogEvent, platform::FormatStringResource(4018, {m_peer}));
    return 0;
  }
  char reply[8] = {};
  // At most the eight reply bytes are taken; anything the target sent right behind them stays in
  // the receive buffer for the next read.
  int n = Receive(reply, sizeof reply);
  // A SOCKS4 reply starts with a zero byte and then the result code, where 90 means granted. The
  // test n < 2 also catches a close (0) and the negative read errors.
  if (n < 2 || reply[0] != 0 || static_cast<unsigned char>(reply[1]) != 90) {
    Log(kLogEvent, platform::FormatStringResource(4018, {m_peer}));
    return 0;
  }
  Log(kLogEvent, platform::FormatStringResource(4002, {m_peer}));
  return 1;
}

int CTcpSession::Send(const char* data, int length, bool logData) {
  m_lastError = kErrorNone;
  // A negative length would turn into a huge size_t in the string constructor, so it is raised to
  // 0. With logData false the placeholder also stands in for the data in the failure messages.
  std::string shown = logData ? std::string(data, std::max(length, 0)) : std::string("(not shown)");
  if (logData) Log(kLogProtocol, shown);
  // Refused because of the interrupt, not because of the connection: the broken flag and LastError
  // stay clear.
  if (Interrupted() && !m_isRefusing) return 0;
  if (length < 1) return 1;
  if (m_socket == platform::kInvalidSocket) {
    m_broken = 1;
    m_lastError = kErrorSocket;
    Log(kLogDetail, "Send failed: no connection");
    return 0;
  }
  if (m_tls) return SendTls(data, length, shown);
  // Pays for the retry sleeps below, not for the slices spent in WaitSocket. A timeout of 360
  // allows 360000 / 100 = 3600 such sleeps over the whole call.
  int64_t budgetMs = static_cast<int64_t>(m_timeout) * 1000;
  int sent = 0;
  bool waited = false;  // the socket was found writable since the last send
  while (sent < length) {
    // The socket's buffer takes a reply at once nearly always: it is sent
    // first, and the socket waited for only while its buffer is full.
    const int n = platform::SendBytes(m_socket, data + sent, length - sent);
    if (n > 0) {
      sent += n;
      // Progress was made, so the next full buffer is waited for first and does not start with a
      // retry sleep.
      waited = false;
      platform::SleepMs(0);
      continue;
    }
    const int err = platform::LastSocketError();
    // Here at least one byte was offered, so 0 bytes taken counts as a failure just like a real
    // socket error.
    if (n == 0 || (err != platform::kWsaEWouldBlock && err != platform::kWsaEInProgress)) {
      m_broken = 1;
      m_lastError = kErrorSocket;
      Log(kLogDetail, platform::FormatStringResource(4004, {err, shown}));
      return 0;
    }
    if (waited) {
      // Writable, and still full: the system frees room in a while.
      platform::SleepMs(kRetrySleepMs);
      budgetMs -= kRetrySleepMs;
    }
    bool writable = false;
    // When the retry budget is used up the loop body does not run, writable stays false, and the
    // send ends as a time-out below.
    for (int slice = 0; slice < m_timeout && !writable && budgetMs > 0; ++slice) {
      platform::SocketWaitResult r;
      const int rc = platform::WaitSocket(m_socket, false, true, kSliceMs, &r);
      if (rc < 0) {
        m_broken = 1;
        m_lastError = kErrorSocket;
        Log(kLogDetail, platform::FormatStringResource(4004, {platform::LastSocketError(), ""}));
        return 0;
      }
      writable = rc > 0 && r.writable;
      if (!writable) platform::SleepMs(0);
    }
    if (!writable) {
      m_broken = 1;
      m_lastError = kErrorSendTimeout;
      Log(kLogDetail, platform::FormatStringResource(4005, {shown}));
      return 0;
    }
    waited = true;
  }
  return 1;
}

int CTcpSession::SendLine(const std::string& text) {
  return Send(text.data(), static_cast<int>(text.size()));
}

int CTcpSession::SendRefusal(const std::string& text) {
  // Raised for this one send. Send and WaitForTls both look at it, so the refusal also gets
  // through over TLS.
  m_isRefusing = true;
  const int sent = Send(text.data(), static_cast<int>(text.size()));
  m_isRefusing = false;
  return sent;
}

int CTcpSession::SendCommand(std::string& text) {
  // Works on a single line: ".hi" goes out as "..hi" with CR LF. The caller's string keeps both
  // changes, so passing it in again would stuff and end it a second time.
  if (!text.empty() && text[0] == '.') text.insert(text.begin(), '.');
  text += "\r\n";
  return SendLine(text);
}

int CTcpSession::WaitReadable(int slices) {
  // Bytes the TLS layer already holds no longer show on the socket; waiting there could last the
  // full time with data at hand.
  if (m_tls && m_tls->HasPending()) return 1;
  for (int slice = 0; slice < slices; ++slice) {
    platform::SocketWaitResult r;
    int rc = platform::WaitSocket(m_socket, true, false, kSliceMs, &r);
    if (rc < 0) return -1;
    // An exception together with readable data counts as readable, so that the data can still be
    // fetched.
    if (rc > 0) return r.exception && !r.readable ? -1 : 1;
    platform::SleepMs(0);
    if (Interrupted()) return 0;
  }
  return 0;
}

int CTcpSession::FillBuffer(int slices) {
  if (m_socket == platform::kInvalidSocket) return -1;
  // Unread bytes move to the front so that the free room is one piece at the end. Source and
  // target can overlap, hence memmove. Pointers into the buffer taken before this call are stale
  // afterwards.
  if (m_start > 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_buffered);
    m_start = 0;
  }
  size_t room = m_buffer.size() - m_buffered;
  if (room == 0) return -1;  // callers never ask with a full buffer
  if (m_tls) return FillFromTls(slices, room);
  // With slices below 1 there is no wait: one receive is tried, and "would block" comes back as
  // kReadTimeout.
  if (slices >= 1) {
    int w = WaitReadable(slices);
    if (w < 0) return -1;
    if (w == 0) return kReadTimeout;
  }
  // Covers a socket that was reported readable and still answers "would block": it is retried
  // every 100 ms until the budget is gone.
  int64_t budgetMs = static_cast<int64_t>(std::max(slices, 0)) * 1000;
  for (;;) {
    int n = platform::ReceiveBytes(m_socket, m_buffer.data() + m_buffered, static_cast<int>(room));
    if (n >= 0) {
      m_buffered += static_cast<size_t>(n);
      return n;
    }
    int err = platform::LastSocketError();
    if ((err == platform::kWsaEWouldBlock || err == platform::kWsaEInProgress) && budgetMs > 0) {
      platform::SleepMs(kRetrySleepMs);
      budgetMs -= kRetrySleepMs;
      continue;
    }
    if (err == platform::kWsaEWouldBlock || err == platform::kWsaEInProgress) return kReadTimeout;
    m_lastError = kErrorSocket;
    Log(kLogDetail, platform::FormatStringResource(4017, {err}));
    return kReadError;
  }
}

// n must not exceed m_buffered, since the unsigned subtraction would wrap. Going back to the start
// once empty spares FillBuffer its move.
void CTcpSession::Consume(size_t n) {
  m_start += n;
  m_buffered -= n;
  if (m_buffered == 0) m_start = 0;
}

std::string CTcpSession::TakeLine(size_t n) {
  std::string out(m_buffer.data() + m_start, n);
  Consume(n);
  return out;
}

int CTcpSession::Read(char* buffer, int count, int slices, int mode) {
  if (count <= 0) return 0;
  // The socket is asked only when the buffer is empty, so the result can be shorter than count:
  // with 3 bytes buffered and a count of 8 the caller gets 3.
  if (m_buffered == 0) {
    int rc = FillBuffer(slices);
    if (rc <= 0) return rc;  // 0: the peer closed
  }
  size_t n = std::min(m_buffered, static_cast<size_t>(count));
  std::memcpy(buffer, m_buffer.data() + m_start, n);
  if (mode != kReadPeek) Consume(n);
  return static_cast<int>(n);
}

int CTcpSession::Receive(char* buffer, int count) { return Read(buffer, count, m_timeout, kReadConsume); }

bool CTcpSession::DataReady() {
  // Buffered bytes and those held by TLS are invisible to the socket, so they are checked first. A
  // peer's close also makes a socket readable; the read that follows then returns 0.
  if (m_buffered > 0 || (m_tls && m_tls->HasPending())) return true;
  if (m_socket == platform::kInvalidSocket) return false;
  platform::SocketWaitResult r;
  return platform::WaitSocket(m_socket, true, false, 0, &r) > 0 && r.readable && !r.exception;
}

int CTcpSession::ReadRawLine(std::string& line, size_t size, int slices) {
  line.clear();
  m_lineCut = false;
  // The look-ahead must fit the receive buffer.
  const size_t maxText = std::clamp<size_t>(size > 1 ? size - 1 : 1, 1, kBufferSize - 2);
  // A line whose text fits is taken with its CR LF even when the CR LF
  // itself lies beyond the limit: cutting between text and CR LF would turn
  // the line end into an empty line of its own.
  const size_t window = maxText + 2;
  // Index of the next byte to test as LF, relative to m_start, so it stays right when FillBuffer
  // moves the data. After 10 bytes without a line end it is 10, and the next round compares bytes
  // 9 and 10: a CR LF split between two reads is found, and old bytes are not scanned again.
  size_t scanned = 1;
  // The whole line must come within the slices, not each read of it: a
  // client sending a byte now and then cannot hold its session for ever.
  const uint64_t deadline = platform::TickCountMs() + static_cast<uint64_t>(std::max(slices, 0)) * 1000;
  for (;;) {
    // Fetched anew each round because FillBuffer may have moved the unread bytes.
    const char* data = m_buffer.data() + m_start;
    size_t limit = std::min(m_buffered, window);
    for (size_t i = scanned; i < limit; ++i) {
      if (data[i - 1] == '\r' && data[i] == '\n') {
        line = TakeLine(i + 1);
        return static_cast<int>(line.size());
      }
    }
    scanned = std::max<size_t>(limit, 1);
    // For ReadLine's size of 1024 the text limit is 1023 and the window 1025. With 1025 bytes and
    // no CR LF among them, the text is surely too long.
    if (m_buffered >= window) break;
    int left = slices;
    if (slices >= 1) {
      const uint64_t now = platform::TickCountMs();
      // The bytes read so far stay buffered: ReadLine logs them, and a later call can go on with
      // the same line.
      if (now >= deadline) return kReadTimeout;
      // Rounded up, so 2500 ms left gives 3 slices and 1 ms gives 1. Rounding down to 0 would make
      // FillBuffer stop waiting before the deadline.
      left = static_cast<int>((deadline - now + 999) / 1000);
    }
    int rc = FillBuffer(left);
    if (rc < 0) return rc;
    if (rc == 0) {  // the peer closed
      if (m_buffered == 0) return kReadClosed;
      line = TakeLine(m_buffered);
      return static_cast<int>(line.size());
    }
  }
  // Too long: cut so that the continuation does not begin with "." (it
  // would read as a dot-stuffed line or as the end of a message).
  const char* data = m_buffer.data() + m_start;
  // data[cut] is the first byte of the next piece, and the cut moves back while that is a dot. If
  // byte 1023 is "." and byte 1022 is "x", the cut becomes 1022 and the next piece begins with
  // "x".
  size_t cut = maxText;
  while (cut > 0 && data[cut] == '.') --cut;
  // Dots all the way back: a cut at 0 would hand out an empty piece and consume nothing, so the
  // caller would get no further. The full length is taken instead.
  if (cut == 0) cut = maxText;
  line = TakeLine(cut);
  m_lineCut = true;
  return static_cast<int>(line.size());
}

int CTcpSession::ReadLine(std::string& line) {
  int rc = ReadRawLine(line, kLineBufferSize, m_timeout);
  if (rc < 0) {
    // ReadRawLine consumes nothing when it fails, so the unfinished line is still in the buffer
    // and can be shown in the log.
    std::string sofar(m_buffer.data() + m_start, m_buffered);
    if (rc == kReadClosed) Log(kLogDetail, platform::FormatStringResource(4061, {sofar}));
    if (rc == kReadTimeout) Log(kLogDetail, platform::FormatStringResource(4006, {sofar}));
    if (rc == kReadError)
      Log(kLogDetail, platform::FormatStringResource(4017, {platform::LastSocketError()}));
    line.clear();
    return rc;
  }
  Log(kLogProtocol, line);
  // A piece of an overlong line has no CR LF and stays whole. rc still counts the two bytes, so an
  // empty line returns 2 with an empty string and differs from a failure.
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') line.resize(line.size() - 2);
  return rc;
}

int CTcpSession::StartTls(std::unique_ptr<platform::TlsStream> stream) {
  // A session filled by AcceptFrom or Attach gets no peer name there, so the dotted address stands
  // in for it in the log.
  const std::string peer = m_peer.empty() ? platform::FormatDottedAddress(m_peerAddress.address) : m_peer;
  // Whatever the peer sent before the handshake is dropped unread: a
  // command pipelined behind STARTTLS would otherwise run as if it had come
  // over TLS.
  m_start = m_buffered = 0;
  if (!stream) {
    m_broken = 1;
    Log(kLogError, "TLS with " + peer + " cannot start: no TLS session could be made");
    return 0;
  }
  const platform::TlsIo done = stream->CompleteHandshake(static_cast<int64_t>(m_timeout) * 1000, NotInterrupted);
  if (done != platform::TlsIo::kDone) {
    m_broken = 1;
    Log(kLogEvent, "TLS with " + peer + " failed: " +
                        (done == platform::TlsIo::kClosed ? std::string("the peer closed the connection") : stream->ErrorText()));
    return 0;
  }
  Log(kLogEvent, "TLS with " + peer + ": " + stream->Description());
  // Set after the handshake has succeeded, so a failed one leaves IsTls false. From here on Send
  // and FillBuffer take their TLS branches.
  m_tls = std::move(stream);
  return 1;
}

int CTcpSession::StartTlsServer(std::shared_ptr<platform::TlsContext> context) {
  return StartTls(platform::TlsStream::Server(std::move(context), m_socket));
}

int CTcpSession::StartTlsClient(std::shared_ptr<platform::TlsContext> context, const std::string& serverName) {
  return StartTls(platform::TlsStream::Client(std::move(context), m_socket, serverName));
}

int CTcpSession::WaitForTls(bool forRead, int slices) {
  for (int slice = 0; slice < slices; ++slice) {
    platform::SocketWaitResult r;
    const int rc = platform::WaitSocket(m_socket, forRead, !forRead, kSliceMs, &r);
    if (rc < 0) return -1;
    // An exception ends the wait as well; the TLS call that the caller repeats then reports what
    // happened.
    if (rc > 0) return 1;
    platform::SleepMs(0);
    if (Interrupted() && !m_isRefusing) return 0;
  }
  return 0;
}

int CTcpSession::FillFromTls(int slices, size_t room) {
  for (;;) {
    int n = 0;
    const platform::TlsIo io = m_tls->Read(m_buffer.data() + m_buffered, static_cast<int>(room), &n);
    switch (io) {
      case platform::TlsIo::kDone:
        m_buffered += static_cast<size_t>(n);
        return n;
      case platform::TlsIo::kClosed:
        return 0;
      case platform::TlsIo::kWantRead:
      case platform::TlsIo::kWantWrite: {
        if (slices < 1) return kReadTimeout;
        // TLS may have to write in order to read, so the direction to wait for comes from the
        // result and not from the caller's purpose.
        const int w = WaitForTls(io == platform::TlsIo::kWantRead, slices);
        // This break leaves the switch, not the loop, and so reaches the error return below it;
        // the continue further down repeats the read.
        if (w < 0) break;
        if (w == 0) return kReadTimeout;
        continue;
      }
      case platform::TlsIo::kFailed:
        break;
    }
    m_lastError = kErrorSocket;
    Log(kLogDetail, "TLS read from " + m_peer + " failed: " + m_tls->ErrorText());
    return kReadError;
  }
}

int CTcpSession::SendTls(const char* data, int length, const std::string& shown) {
  int sent = 0;
  while (sent < length) {
    int n = 0;
    const platform::TlsIo io = m_tls->Write(data + sent, length - sent, &n);
    if (io == platform::TlsIo::kDone) {
      sent += n;
      continue;
    }
    if (io == platform::TlsIo::kWantRead || io == platform::TlsIo::kWantWrite) {
      // sent has not moved, so the repeated Write offers the same bytes again. An interrupt ends
      // the wait too, unless a refusal is being sent.
      if (WaitForTls(io == platform::TlsIo::kWantRead, m_timeout) > 0) continue;
      m_broken = 1;
      m_lastError = kErrorSendTimeout;
      Log(kLogDetail, platform::FormatStringResource(4005, {shown}));
      return 0;
    }
    m_broken = 1;
    m_lastError = kErrorSocket;
    Log(kLogDetail, "TLS send to " + m_peer + " failed: " +
                        (io == platform::TlsIo::kClosed ? std::string("the peer closed the connection") : m_tls->ErrorText()));
    return 0;
  }
  return 1;
}

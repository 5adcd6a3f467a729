// core/tcp_session.h - the blocking TCP connection under every SMTP and
// POP3 session, server and client, with an optional SOCKS4 proxy for
// outbound connections.
// Contract: every wait is cut into one-second slices, at most Timeout
// ("Delivery" "Timeout", default 360) of them, and gives up when the
// server's interrupt state is set. Lines end in CR LF and carry at most
// kMaxLineContent bytes before it; a longer line comes back in pieces
// (LineWasCut tells the caller the next line continues it). One session
// belongs to one thread. Failures are logged here, once, and reported by
// the result; LastError says why a connect or send failed.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"

namespace platform {
class TlsContext;
class TlsStream;
}  // namespace platform

class CTcpSession {
 public:
  // LastError values.
  static constexpr int kErrorNone = 0;
  static constexpr int kErrorHostNotFound = 2;
  static constexpr int kErrorSendTimeout = 3;
  static constexpr int kErrorSocket = 4;
  // ReadLine / ReadRawLine results below zero.
  static constexpr int kReadError = -1;
  static constexpr int kReadTimeout = -2;
  static constexpr int kReadClosed = -5;
  // Receive modes of Read.
  static constexpr int kReadConsume = 0;
  static constexpr int kReadPeek = 2;

  static constexpr size_t kBufferSize = 4096;
  static constexpr size_t kLineBufferSize = 1024;  // ReadLine: 1023 bytes of text
  static constexpr int kDefaultTimeout = 360;
  // Decision: a missing "ProxyPort" means the usual SOCKS port.
  static constexpr int kDefaultProxyPort = 1080;

  // Reads "Connection" UseProxy, ProxyUser, Proxy, ProxyPort and
  // "Delivery" Timeout afresh, so a change applies to the next session.
  CTcpSession();
  // Empties the peer (no close line is logged) and closes.
  virtual ~CTcpSession();
  CTcpSession(const CTcpSession&) = delete;
  CTcpSession& operator=(const CTcpSession&) = delete;

  // Logs the close when a peer is known, shuts the socket down, drops what
  // is still waiting, closes it. May be called more than once.
  virtual void Close();
  // The session's main routine; the protocol sessions supply it.
  virtual int Run() { return 0; }

  // A non-blocking IPv4 stream socket bound to the local address (or any),
  // with TCP_NODELAY and SO_KEEPALIVE; 1, or 0 after logging.
  int CreateSocket();
  // Connects to a host by name or dotted address; 1 connected, 0 failed.
  int ConnectHost(const std::string& host, int port);
  // Connects to the address, directly or through the proxy; 1 or 0. A
  // refused connection fails as soon as the refusal arrives.
  int Connect(const platform::SocketAddressV4& address);
  // Server side: accepts a pending connection of the listening socket into
  // this session (made non-blocking, TCP_NODELAY); 1, or 0 when nothing
  // could be accepted.
  int AcceptFrom(platform::SocketHandle listener);
  // Takes a connected socket (one a listener accepted, or an outbound
  // connection whose roles were reversed) into this session, made
  // non-blocking with TCP_NODELAY; a socket the session held is closed
  // first. 1, or 0 for an invalid handle.
  int Attach(platform::SocketHandle socket, const platform::SocketAddressV4& peer);
  // Gives the connected socket up (when the roles on the connection
  // reverse and another session takes it over): the session forgets it
  // without closing it. Bytes already buffered are dropped, so the caller
  // hands over only at a point where the peer waits for us. The socket, or
  // kInvalidSocket when none was open.
  platform::SocketHandle Detach();

  // Turns the connection into TLS after the plain-text phase, server side:
  // every byte received and not yet read is dropped first (a client may
  // not send before the handshake; what it sent is never run), then the
  // handshake runs within the session's time-out. 1, or 0 after logging
  // (the connection is then unusable and the caller ends it).
  int StartTlsServer(std::shared_ptr<platform::TlsContext> context);
  // The same, client side; serverName is sent as SNI (and checked when the
  // context verifies certificates).
  int StartTlsClient(std::shared_ptr<platform::TlsContext> context, const std::string& serverName);
  // The connection speaks TLS from now on.
  bool IsTls() const { return m_tls != nullptr; }

  // Sends every byte; 1 or 0 (broken is set on failure). The data is logged
  // at level 1 unless logData is false (secrets).
  int Send(const char* data, int length, bool logData = true);
  int SendLine(const std::string& text);
  // The last line of a session that is turned away, sent even while the
  // server is interrupted (paused or held), which stops every other send:
  // the client learns why. 1 or 0.
  int SendRefusal(const std::string& text);
  // Dot-stuffs a text that begins with ".", appends CR LF to the caller's
  // string and sends it.
  int SendCommand(std::string& text);

  // One line without its CR LF; the byte count read (with the CR LF when
  // the line had one), or kReadClosed, kReadTimeout, kReadError with an
  // empty line.
  int ReadLine(std::string& line);
  // At most size - 1 bytes of text, all of it within `slices` seconds (the
  // line as a whole, not each read); the line keeps its CR LF. A line whose
  // text is longer comes back without a line end, cut so that the next
  // piece does not begin with "." where avoidable. On close the bytes read
  // so far are the line; kReadClosed when there are none.
  int ReadRawLine(std::string& line, size_t size, int slices);
  // Up to count bytes (Timeout slices of waiting); 0 when the peer closed.
  int Receive(char* buffer, int count);
  // The layer under Receive: mode kReadPeek leaves the bytes buffered.
  int Read(char* buffer, int count, int slices, int mode);
  // 1 data arrived, 0 nothing within the slices or interrupted, -1 failure.
  int WaitReadable(int slices);
  // Bytes are buffered, or the socket turns readable at once.
  bool DataReady();

  int Log(int level, const std::string& text);

  int LastError() const { return m_lastError; }
  bool IsBroken() const { return m_broken != 0; }
  bool LineWasCut() const { return m_lineCut; }
  const std::string& Peer() const { return m_peer; }
  const platform::SocketAddressV4& PeerAddress() const { return m_peerAddress; }
  platform::SocketHandle Socket() const { return m_socket; }
  bool IsOpen() const { return m_socket != platform::kInvalidSocket; }
  int Timeout() const { return m_timeout; }
  void SetTimeout(int slices) { m_timeout = slices; }
  void SetLocalAddress(const std::string& dotted) { m_localAddress = dotted; }
  void SetProxy(bool use, const std::string& proxy, int port, const std::string& user);

  // Host-name resolution for ConnectHost (the DNS cache installs itself);
  // the default asks the system. Process-wide.
  using HostResolver = bool (*)(const std::string& host, uint32_t* networkAddress);
  static void SetHostResolver(HostResolver resolver);

  // The SOCKS4 CONNECT request for a target (port and address in network
  // order) and user id; the user id is cut to 99 bytes.
  static std::string BuildSocks4Request(const platform::SocketAddressV4& target, const std::string& userId);

 protected:
  int m_sessionFlag = 1;  // kept for the protocol sessions

 private:
  int ConnectDirect(const platform::SocketAddressV4& address);
  int ConnectProxy(const platform::SocketAddressV4& address);
  // Waits for writability after a pending connect; 1 connected, 0 failed
  // (refused, timed out or select failure), -1 interrupted (logged).
  int WaitConnected();
  int FillBuffer(int slices);  // > 0 bytes added, 0 peer closed, < 0 failure
  int FillFromTls(int slices, size_t room);
  // Waits for the socket to turn ready for what TLS asks, in one-second
  // slices; 1 ready, 0 not within the slices or interrupted, -1 failure.
  int WaitForTls(bool forRead, int slices);
  int SendTls(const char* data, int length, const std::string& shown);
  int StartTls(std::unique_ptr<platform::TlsStream> stream);
  void DropTls();
  void Consume(size_t n);
  std::string TakeLine(size_t n);

  int m_useProxy = 0;
  std::string m_proxyUser;
  std::string m_proxy;
  int m_proxyPort = kDefaultProxyPort;
  std::array<char, kBufferSize> m_buffer{};
  size_t m_start = 0;     // first unread byte in m_buffer
  size_t m_buffered = 0;  // unread bytes from m_start
  int m_lastError = kErrorNone;
  std::string m_peer;
  platform::SocketAddressV4 m_peerAddress;
  std::string m_localAddress;
  platform::SocketHandle m_socket = platform::kInvalidSocket;
  int m_timeout = kDefaultTimeout;
  int m_broken = 0;
  bool m_isRefusing = false;  // SendRefusal's send ignores the interrupt state
  bool m_lineCut = false;
  std::unique_ptr<platform::TlsStream> m_tls;  // set once the connection speaks TLS
};

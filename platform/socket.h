// platform/socket.h - TCP sockets with the Winsock behaviour the server code
// expects: handles as small integers, Winsock error numbers from
// LastSocketError, select-style waits, non-blocking connects.
// Contract: every function is thread-safe for distinct sockets; the last
// error is per thread, like WSAGetLastError. Addresses and ports inside
// SocketAddressV4 are in network byte order, as accept() hands them out.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// The 16-byte IPv4 socket address (family, port, address, eight zero bytes),
// laid out as the peer address passed to plug-ins by value.
struct SocketAddressV4 {
  uint16_t family = 2;  // AF_INET
  uint16_t port = 0;    // network order
  uint32_t address = 0; // network order
  uint8_t zero[8] = {};
};
static_assert(sizeof(SocketAddressV4) == 16);

// Winsock error numbers the code tests.
inline constexpr int kWsaEIntr = 10004;
inline constexpr int kWsaEBadF = 10009;
inline constexpr int kWsaEAcces = 10013;
inline constexpr int kWsaEFault = 10014;
inline constexpr int kWsaEInval = 10022;
inline constexpr int kWsaEMFile = 10024;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEInProgress = 10036;
inline constexpr int kWsaEAlready = 10037;
inline constexpr int kWsaENotSock = 10038;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENetDown = 10050;
inline constexpr int kWsaENetUnreach = 10051;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaENotConn = 10057;
inline constexpr int kWsaETimedOut = 10060;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaEHostUnreach = 10065;
inline constexpr int kWsaHostNotFound = 11001;

// Start-up and clean-up of the socket support: nothing to do on this
// platform beyond ignoring SIGPIPE (a peer's close shows as an error from
// send, as on Windows). 0 on success.
int SocketStartup();
void SocketCleanup();

// The calling thread's last socket error as a Winsock number (0 none).
int LastSocketError();
// The system's text of the calling thread's last socket error ("" none).
std::string LastSocketErrorText();
// Maps an errno value to the Winsock number (unknown values + 10000).
int WinsockErrorFromErrno(int err);

// A new IPv4 stream socket, or kInvalidSocket (last error set).
SocketHandle CreateTcpSocket();
// Closes the handle; 0 or -1.
int CloseSocket(SocketHandle s);
// Shuts down both directions; 0 or -1.
int ShutdownSocket(SocketHandle s);
// Ends the sending direction only (the peer reads the end of the stream,
// this side still reads what the peer sends); 0 or -1.
int ShutdownSocketSend(SocketHandle s);

int SetNonBlocking(SocketHandle s, bool on);
int SetNoDelay(SocketHandle s, bool on);
int SetKeepAlive(SocketHandle s, bool on);
// SO_LINGER: a close waits up to `seconds` for unsent data when on.
int SetLinger(SocketHandle s, bool on, int seconds);
// SO_REUSEADDR, so a restarted listener can bind its port at once.
int SetReuseAddress(SocketHandle s, bool on);

int BindSocket(SocketHandle s, const SocketAddressV4& address);
int ListenSocket(SocketHandle s, int backlog);
// The accepted connection, or kInvalidSocket (kWsaEWouldBlock when a
// non-blocking listener has nothing pending). The peer's address goes to
// *peer when given. The new socket is blocking, as accept() gives it.
SocketHandle AcceptSocket(SocketHandle listener, SocketAddressV4* peer);
// 0 connected, -1 with the last error (kWsaEWouldBlock: in progress on a
// non-blocking socket).
int ConnectSocket(SocketHandle s, const SocketAddressV4& address);
// The pending error of the socket (SO_ERROR) as a Winsock number; 0 none.
int PendingSocketError(SocketHandle s);
int GetLocalAddress(SocketHandle s, SocketAddressV4* address);
int GetPeerAddress(SocketHandle s, SocketAddressV4* address);

// Byte counts, or -1 with the last error (kWsaEWouldBlock on a non-blocking
// socket with nothing to do). A peek leaves the bytes queued.
int SendBytes(SocketHandle s, const void* data, int length);
int ReceiveBytes(SocketHandle s, void* buffer, int length, bool peek = false);

// select() on one socket: wait up to timeoutMs (-1 for ever) for the asked
// conditions. 1 when one of them holds (see the out flags), 0 on time-out,
// -1 on failure (last error set).
struct SocketWaitResult {
  bool readable = false;
  bool writable = false;
  bool exception = false;  // error or hang-up reported on the socket
};
int WaitSocket(SocketHandle s, bool forRead, bool forWrite, int timeoutMs, SocketWaitResult* result);

// Addresses: four decimal numbers of 0 to 255 joined by dots, none with a
// leading zero; false for any other text (the octal, hexadecimal and short
// forms inet_aton reads among them) and for 255.255.255.255, refused like
// Winsock's error value.
bool ParseDottedAddress(const std::string& text, uint32_t* networkAddress);
// "a.b.c.d" of an address in network order.
std::string FormatDottedAddress(uint32_t networkAddress);
// The first IPv4 address of a host name, through the system resolver.
bool ResolveHostAddress(const std::string& host, uint32_t* networkAddress);
uint16_t HostToNetwork16(uint16_t value);
uint16_t NetworkToHost16(uint16_t value);
uint32_t HostToNetwork32(uint32_t value);
uint32_t NetworkToHost32(uint32_t value);
// An address for `dotted` (empty: all addresses) and a host-order port.
SocketAddressV4 MakeSocketAddress(const std::string& dotted, uint16_t hostPort);

// The user name of the process, as the SOCKS4 user id when none is set.
std::string ProcessUserName();

// Accept notifications in the asynchronous-select style: a small poller
// thread watches listening sockets and calls the handler once when a
// connection is pending. Like Winsock, no further notification comes for a
// socket until Rearm (the caller does it after calling accept on it).
class AcceptNotifier {
 public:
  using Handler = std::function<void(SocketHandle listener)>;
  AcceptNotifier();
  ~AcceptNotifier();  // stops the poller and waits for it
  AcceptNotifier(const AcceptNotifier&) = delete;
  AcceptNotifier& operator=(const AcceptNotifier&) = delete;

  // Watches the socket; the handler runs on the poller thread.
  void Watch(SocketHandle listener, Handler handler);
  // Stops watching (after this returns, the handler is not running for it).
  void Forget(SocketHandle listener);
  // Re-enables the notification of a socket after accept was called.
  void Rearm(SocketHandle listener);

 private:
  struct State;
  std::unique_ptr<State> m_state;  // defined in the .cpp
};

// The process-wide notifier every listener registers with.
AcceptNotifier& GlobalAcceptNotifier();

}  // namespace platform

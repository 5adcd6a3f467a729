// platform/udp_socket.h - IPv4 datagram sockets and the system's name
// service, for the server's own DNS client (and the test responders).
// Contract: a UdpSocket is non-blocking from Open on and owned by one
// thread; every call reports failure by its result, never by an exception.
// The system's host-name lookup itself is platform::ResolveIPv4 (host_info.h).
// Addresses are four bytes in network order (as on the wire); ports are in
// host order. Supplies what Windows Sockets' datagram calls and select()
// gave the system, and where the machine keeps its name servers.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using Ipv4Bytes = std::array<uint8_t, 4>;

enum class IoResult {
  kDone,        // the whole datagram went out / one datagram came in
  kWouldBlock,  // nothing could be done now (Windows' 10035)
  kError,       // any other socket error (also a refused port on a connected socket)
};

enum class WaitResult {
  kReady,
  kTimeout,
  kFailed,  // select failed or the socket is in the exception set
};

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Creates a non-blocking IPv4 datagram socket; false when none could be made.
  bool Open();
  bool IsOpen() const { return m_fd >= 0; }
  void Close();

  // Binds to the address and port (0 picks a free port). Requires: Open.
  bool Bind(const Ipv4Bytes& address, uint16_t port);
  // The bound port, 0 when unknown.
  uint16_t LocalPort() const;
  // Fixes the peer: only its datagrams are received from now on.
  bool Connect(const Ipv4Bytes& address, uint16_t port);

  // One select() of at most timeoutMs on this socket alone.
  WaitResult WaitReadable(int timeoutMs) const;
  WaitResult WaitWritable(int timeoutMs) const;

  // Sends one datagram to the connected peer.
  IoResult Send(const void* data, size_t length);
  // Receives one datagram from the connected peer; length gets its full size
  // even when it was longer than the buffer (the excess is lost).
  IoResult Receive(void* buffer, size_t capacity, size_t& length);

  // Unconnected use (responders in tests): one datagram to or from anyone.
  IoResult SendTo(const void* data, size_t length, const Ipv4Bytes& address, uint16_t port);
  IoResult ReceiveFrom(void* buffer, size_t capacity, size_t& length, Ipv4Bytes& address, uint16_t& port);

 private:
  int m_fd = -1;
};

// The name servers the machine is set up with, in order: the "nameserver"
// lines of the resolver configuration file (default "/etc/resolv.conf").
// IPv6 servers are left out. Empty when the file is missing.
std::vector<std::string> SystemNameServers(const std::string& configPath = "/etc/resolv.conf");

// The machine's hosts file.
std::string SystemHostsFilePath();

}  // namespace platform

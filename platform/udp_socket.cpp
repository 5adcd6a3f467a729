// platform/udp_socket.cpp - datagram sockets over BSD sockets, and the
// resolver configuration file.
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// The address is already in network order and is copied as it stands; only the port is converted,
// so 53 becomes the bytes 0 and 53.
sockaddr_in MakeAddress(const Ipv4Bytes& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, address.data(), 4);
  return sa;
}

// An interrupted call counts as "not now" too, so the caller simply waits and tries again.
bool IsWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

WaitResult WaitFor(int fd, bool forWrite, int timeoutMs) {
  // An fd_set has room only for descriptors below FD_SETSIZE, and FD_SET beyond it would write
  // outside the set. A closed socket (-1) ends here as well.
  if (fd < 0 || fd >= FD_SETSIZE) return WaitResult::kFailed;
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(fd, &ready);
  FD_SET(fd, &failed);
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 microseconds; 0 makes select look once without waiting.
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  int n = ::select(fd + 1, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
  // A signal is reported as a time-out, so kTimeout can come before timeoutMs has passed and
  // callers with a deadline must check the clock.
  if (n < 0) return errno == EINTR ? WaitResult::kTimeout : WaitResult::kFailed;
  if (n == 0) return WaitResult::kTimeout;
  if (FD_ISSET(fd, &failed)) return WaitResult::kFailed;
  return WaitResult::kReady;
}

}  // namespace

UdpSocket::~UdpSocket() { Close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

// Opening again drops the earlier socket with its binding and peer. The flags apply from creation,
// so there is no moment in which the socket blocks or a newly started program could inherit it.
bool UdpSocket::Open() {
  Close();
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return m_fd >= 0;
}

void UdpSocket::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool UdpSocket::Bind(const Ipv4Bytes& address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  return m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// Connecting a datagram socket sends nothing, so success does not show that the peer exists; a
// refused port appears later, as kError from Send or Receive.
bool UdpSocket::Connect(const Ipv4Bytes& address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

WaitResult UdpSocket::WaitReadable(int timeoutMs) const { return WaitFor(m_fd, false, timeoutMs); }

WaitResult UdpSocket::WaitWritable(int timeoutMs) const { return WaitFor(m_fd, true, timeoutMs); }

IoResult UdpSocket::Send(const void* data, size_t length) {
  if (m_fd < 0) return IoResult::kError;
  ssize_t n = ::send(m_fd, data, length, MSG_NOSIGNAL);
  if (n < 0) return IsWouldBlock(errno) ? IoResult::kWouldBlock : IoResult::kError;
  return static_cast<size_t>(n) == length ? IoResult::kDone : IoResult::kError;
}

// `length` may exceed `capacity`, so compare them before using the data: a 700-byte datagram in a
// 512-byte buffer gives 700 with only 512 bytes stored. An empty datagram is kDone with length 0,
// and failures leave 0 too.
IoResult UdpSocket::Receive(void* buffer, size_t capacity, size_t& length) {
  length = 0;
  if (m_fd < 0) return IoResult::kError;
  // MSG_TRUNC makes the result the datagram's real size, so an oversized
  // reply is recognised instead of being taken as a shorter one.
  ssize_t n = ::recv(m_fd, buffer, capacity, MSG_TRUNC);
  if (n < 0) return IsWouldBlock(errno) ? IoResult::kWouldBlock : IoResult::kError;
  length = static_cast<size_t>(n);
  return IoResult::kDone;
}

IoResult UdpSocket::SendTo(const void* data, size_t length, const Ipv4Bytes& address, uint16_t port) {
  if (m_fd < 0) return IoResult::kError;
  sockaddr_in sa = MakeAddress(address, port);
  ssize_t n = ::sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (n < 0) return IsWouldBlock(errno) ? IoResult::kWouldBlock : IoResult::kError;
  return static_cast<size_t>(n) == length ? IoResult::kDone : IoResult::kError;
}

// Sizes work as in Receive. `address` and `port` are written only on kDone and otherwise keep the
// caller's values, so they can go straight into SendTo for a reply.
IoResult UdpSocket::ReceiveFrom(void* buffer, size_t capacity, size_t& length, Ipv4Bytes& address,
                                uint16_t& port) {
  length = 0;
  if (m_fd < 0) return IoResult::kError;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t n = ::recvfrom(m_fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
  if (n < 0) return IsWouldBlock(errno) ? IoResult::kWouldBlock : IoResult::kError;
  length = static_cast<size_t>(n);
  std::memcpy(address.data(), &sa.sin_addr, 4);
  port = ntohs(sa.sin_port);
  return IoResult::kDone;
}

std::vector<std::string> SystemNameServers(const std::string& configPath) {
  std::vector<std::string> servers;
  std::ifstream in(configPath);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    std::string value;
    // Lines with fewer than two words are skipped, and so are commented ones, whose first word is
    // not exactly "nameserver"; words after the second are ignored.
    if (!(words >> key >> value) || key != "nameserver") continue;
    in_addr probe{};
    // The parsed address is thrown away: inet_pton serves only to let through dotted IPv4 text,
    // which is kept as written, duplicates included.
    if (::inet_pton(AF_INET, value.c_str(), &probe) == 1) servers.push_back(value);
  }
  return servers;
}

std::string SystemHostsFilePath() { return "/etc/hosts"; }

}  // namespace platform

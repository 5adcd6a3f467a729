// platform/local_socket.cpp - Unix-domain stream and datagram sockets.
#include "platform/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/thread.h"

namespace platform {
namespace {

// Turns a path into a socket address, where a leading "@" selects Linux's abstract namespace. The
// size test leaves room for the closing NUL: sun_path has 108 bytes on Linux, so 107 is the
// longest path taken.
bool MakeAddress(const std::string& path, sockaddr_un& out, socklen_t& length, std::string& error) {
  std::memset(&out, 0, sizeof out);
  out.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof out.sun_path) {
    error = "socket path empty or longer than " + std::to_string(sizeof out.sun_path - 1) + " bytes: " + path;
    return false;
  }
  std::memcpy(out.sun_path, path.data(), path.size());
  if (path[0] == '@') out.sun_path[0] = '\0';  // abstract namespace
  // An abstract name is delimited by the length alone, so a counted NUL would make it a different
  // name. With the path at offset 2, "@abc" gives 2 + 4 = 6 and "/tmp/s" gives 2 + 6 + 1 = 9.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
  return true;
}

// A hang-up or error on the socket also makes the result positive; the caller's next send, receive
// or accept then tells which it was.
int PollSocket(SocketHandle s, short events, int timeoutMs) {
  pollfd p{s, events, 0};
  for (;;) {
    int rc = poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

// A stream socket and the address of the path; -1 with the reason.
int NewStreamSocket(const std::string& path, sockaddr_un& addr, socklen_t& length, std::string& error) {
  if (!MakeAddress(path, addr, length, error)) return -1;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) error = std::string("socket: ") + std::strerror(errno);
  return s;
}

}  // namespace

size_t MaxLocalSocketPath() { return sizeof(sockaddr_un::sun_path) - 1; }

SocketHandle ListenLocal(const std::string& path, std::string& error) {
  sockaddr_un addr;
  socklen_t length;
  int s = NewStreamSocket(path, addr, length, error);
  if (s < 0) return kInvalidSocket;
  int rc = bind(s, reinterpret_cast<sockaddr*>(&addr), length);
  if (rc != 0 && errno == EADDRINUSE && path[0] != '@') {
    // A file left by a process that ended is replaced; a live server keeps it.
    std::string ignored;
    // Only a listening socket accepts a connection, so success here means that the name is in use.
    SocketHandle probe = ConnectLocal(path, ignored);
    if (probe != kInvalidSocket) {
      close(probe);
      close(s);
      error = "in use by a running process: " + path;
      return kInvalidSocket;
    }
    unlink(path.c_str());
    // Overwrites rc, so the check below judges this second attempt.
    rc = bind(s, reinterpret_cast<sockaddr*>(&addr), length);
  }
  if (rc != 0) {
    error = "bind " + path + ": " + std::strerror(errno);
    close(s);
    return kInvalidSocket;
  }
  // The mode is narrowed to the owner before listen, because connections are refused until then
  // and none can arrive under the wider mode.
  if (path[0] != '@' && chmod(path.c_str(), 0600) != 0) {
    error = "chmod " + path + ": " + std::strerror(errno);
    close(s);
    unlink(path.c_str());
    return kInvalidSocket;
  }
  if (listen(s, 16) != 0) {
    error = "listen " + path + ": " + std::strerror(errno);
    close(s);
    return kInvalidSocket;
  }
  return s;
}

// Abstract names have no file and vanish with their last descriptor.
void RemoveLocalSocket(const std::string& path) {
  if (!path.empty() && path[0] != '@') unlink(path.c_str());
}

// A timeout, a failed poll and a failed accept all give kInvalidSocket, so the caller cannot tell
// them apart.
SocketHandle AcceptLocal(SocketHandle listener, int timeoutMs) {
  if (PollSocket(listener, POLLIN, timeoutMs) <= 0) return kInvalidSocket;
  int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? kInvalidSocket : s;
}

SocketHandle ConnectLocal(const std::string& path, std::string& error) {
  sockaddr_un addr;
  socklen_t length;
  int s = NewStreamSocket(path, addr, length, error);
  if (s < 0) return kInvalidSocket;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    error = "connect " + path + ": " + std::strerror(errno);
    close(s);
    return kInvalidSocket;
  }
  return s;
}

// After false, part of the data may already have gone out, so the stream cannot be resumed at a
// known place.
bool SendAllBytes(SocketHandle s, const void* data, size_t length, int timeoutMs) {
  const char* p = static_cast<const char*>(data);
  uint64_t deadline = TickCountMs() + static_cast<uint64_t>(timeoutMs);
  while (length > 0) {
    // MSG_DONTWAIT keeps a full buffer from blocking past the deadline, and MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = send(s, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    uint64_t now = TickCountMs();
    if (now >= deadline) return false;
    // Waits only for what is left: with a deadline of 5000 and a clock at 4200, at most 800 ms.
    if (PollSocket(s, POLLOUT, static_cast<int>(deadline - now)) <= 0) return false;
  }
  return true;
}

// Gives 1 when all bytes came, 0 when the peer closed before the first, and -1 otherwise. With a
// length of 4, two bytes followed by a close give -1. timedOut is set only when no byte had
// arrived, so the stream is still at a message boundary.
int ReceiveAllBytes(SocketHandle s, void* buffer, size_t length, int timeoutMs, bool* timedOut) {
  if (timedOut) *timedOut = false;
  char* p = static_cast<char*>(buffer);
  size_t got = 0;
  uint64_t deadline = TickCountMs() + static_cast<uint64_t>(timeoutMs);
  while (got < length) {
    uint64_t now = TickCountMs();
    // Past the deadline the poll does not wait, but bytes that are already queued are still taken.
    int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    int rc = PollSocket(s, POLLIN, wait);
    if (rc < 0) return -1;
    if (rc == 0) {
      if (timedOut && got == 0) *timedOut = true;
      return -1;
    }
    ssize_t n = recv(s, p + got, length - got, MSG_DONTWAIT);
    if (n == 0) return got == 0 ? 0 : -1;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return 1;
}

bool SendLocalDatagram(const std::string& path, const std::string& data) {
  sockaddr_un addr;
  socklen_t length;
  std::string error;
  if (!MakeAddress(path, addr, length, error)) return false;
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // The sending socket is never bound, so the receiver gets no address to answer to.
  ssize_t n = sendto(s, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), length);
  close(s);
  return n == static_cast<ssize_t>(data.size());
}

}  // namespace platform

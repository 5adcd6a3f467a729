// platform/local_socket.h - Unix-domain sockets: the stream channel through
// which other processes of the machine call the server's local classes, and
// the datagram the service manager's notification socket expects.
// Contract: handles are plain descriptors (SocketHandle), closed with
// CloseSocket. Every wait is bounded by the caller's time-out; nothing
// blocks for ever and nothing throws. A path that starts with "@" names a
// socket in the abstract namespace (no file).
#pragma once
#include <cstddef>
#include <string>

#include "platform/socket.h"

namespace platform {

// The longest socket path the system takes.
size_t MaxLocalSocketPath();

// Listens on the path, owner-only (mode 0600). A socket file left behind by
// a process that is gone is replaced; one that still answers is not (false,
// "in use"). false with the reason in `error`.
SocketHandle ListenLocal(const std::string& path, std::string& error);
// Removes the socket file of a listener (after closing it).
void RemoveLocalSocket(const std::string& path);
// Waits up to the time-out for a connection; kInvalidSocket on time-out or
// failure.
SocketHandle AcceptLocal(SocketHandle listener, int timeoutMs);
// Connects to the path; kInvalidSocket with the reason in `error`.
SocketHandle ConnectLocal(const std::string& path, std::string& error);

// Writes all bytes, waiting up to the time-out for room; false when the
// peer is gone or the time ran out.
bool SendAllBytes(SocketHandle s, const void* data, size_t length, int timeoutMs);
// Reads exactly `length` bytes. 1 read, 0 the peer closed before the first
// byte, -1 failure, a close in the middle or time-out (`timedOut` tells it
// was the time that ran out before any byte arrived).
int ReceiveAllBytes(SocketHandle s, void* buffer, size_t length, int timeoutMs, bool* timedOut = nullptr);

// Sends one datagram to the socket of the path; false when it could not be
// sent (no such socket, refused).
bool SendLocalDatagram(const std::string& path, const std::string& data);

}  // namespace platform

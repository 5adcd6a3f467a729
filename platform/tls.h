// platform/tls.h - TLS over a connected socket, server and client side, on
// the system's TLS library.
// Contract: a context is made once from PEM files (server) or bare (client)
// and shared by any number of streams on any threads; it lives as long as
// the last stream that holds it. A stream wraps a connected socket it does
// not own, after the plain-text phase; its calls never block: each does
// what the socket allows now and says what it waits for (kWantRead,
// kWantWrite), and the caller waits on the socket (WaitSocket) with its own
// time-outs and run flags. A stream belongs to one thread. Only TLS 1.2 and
// 1.3 are spoken, with the library's default ciphers and settings.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"

namespace platform {

class TlsContext;

// A server context from a PEM certificate chain (the server's certificate
// first) and its PEM private key; null with `error` saying which file and
// why when either cannot be read or the key does not match.
std::shared_ptr<TlsContext> MakeServerTlsContext(const std::string& chainFile, const std::string& keyFile,
                                                 std::string* error);
// A client context. With verifyPeer the server's chain must lead to one of
// the system's trusted roots and name the host given to the stream;
// without, any certificate is taken (opportunistic encryption).
std::shared_ptr<TlsContext> MakeClientTlsContext(bool verifyPeer, std::string* error);

// The server context for these files, made anew only when a file name or a
// file itself changed (device, inode, size or change time) since the last
// call, or after ForgetServerTlsContexts; null with `error` when they do not
// load. Process-wide, for any thread.
std::shared_ptr<TlsContext> CachedServerTlsContext(const std::string& chainFile, const std::string& keyFile,
                                                   std::string* error);
// The next CachedServerTlsContext call reads the files again (SIGHUP).
void ForgetServerTlsContexts();

enum class TlsIo {
  kDone,       // the step completed (bytes moved, handshake done)
  kWantRead,   // call again once the socket is readable
  kWantWrite,  // call again once the socket is writable
  kClosed,     // the peer ended the TLS session (or the connection)
  kFailed,     // a protocol or socket failure; ErrorText says which
};

class TlsStream {
 public:
  // Server or client side of a new session over `socket` (not owned).
  // serverName (client side) is sent as SNI and checked when the context
  // verifies peers. Null only when the library cannot make a session.
  static std::unique_ptr<TlsStream> Server(std::shared_ptr<TlsContext> context, SocketHandle socket);
  static std::unique_ptr<TlsStream> Client(std::shared_ptr<TlsContext> context, SocketHandle socket,
                                           const std::string& serverName);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // One step of the handshake; kDone once it is complete.
  TlsIo Handshake();
  // Runs the handshake to its end on the (non-blocking) socket, waiting at
  // most timeoutMs in all; kDone, kClosed or kFailed (a time-out is kFailed
  // with ErrorText "TLS handshake timed out"). keepWaiting, when given, is
  // asked between waits of at most a second and ends the wait when it
  // returns false (ErrorText "TLS handshake interrupted").
  TlsIo CompleteHandshake(int64_t timeoutMs, bool (*keepWaiting)() = nullptr);
  // Up to count bytes into buffer; *got is set on kDone (never 0 there).
  TlsIo Read(char* buffer, int count, int* got);
  // Some of the bytes (at least one) on kDone, *put saying how many.
  TlsIo Write(const char* data, int count, int* put);
  // Decrypted bytes are waiting inside the stream (the socket may show
  // nothing readable for them).
  bool HasPending() const;
  // Sends close_notify once, without waiting for the peer's.
  void Shutdown();

  // The reason of the last kFailed, with the library's own text.
  const std::string& ErrorText() const { return m_error; }
  // "TLSv1.3 TLS_AES_256_GCM_SHA384" after the handshake.
  std::string Description() const;

 private:
  struct Impl;
  explicit TlsStream(std::unique_ptr<Impl> impl);
  TlsIo Result(int rc, const char* step);

  std::unique_ptr<Impl> m_impl;
  std::string m_error;
};

}  // namespace platform

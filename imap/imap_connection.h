// imap/imap_connection.h - one session's connection to its client: reads
// of bytes, blocks and lines with idle time-outs, sends with a deadline,
// and the thread messages a session accepts while it waits.
// Contract: results are 0 done, -1 socket failure, -3 time-out, -5 closed.
// A fatal failure clears `connected`, so every later call returns -5, and
// leaves the reason in `errorText`. The socket is non-blocking (as the
// host hands it over); waits are sliced into one-second selects and the
// idle callback (the session's message pump) runs before every receive.
// A connection belongs to its session thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"

namespace platform {
class TlsContext;
class TlsStream;
}  // namespace platform

struct ImapEngineLog;

inline constexpr int kImapOk = 0;
inline constexpr int kImapSocketFailed = -1;
inline constexpr int kImapTimedOut = -3;
inline constexpr int kImapClosed = -5;

// Thread messages of a session thread: an alert text (lParam: a heap
// std::string the pump takes over) and a forced close. Both carry their
// own number as wParam; others with these numbers are dropped.
inline constexpr uint32_t kImapMsgAlert = 1124;
inline constexpr uint32_t kImapMsgClose = 1125;
inline constexpr uint32_t kImapMsgBye = 1126;  // lParam: a heap std::string, the pump's to free

struct ImapConnection {
  uint16_t port = 143;
  platform::SocketHandle socket = platform::kInvalidSocket;
  bool connected = false;
  void (*idleCallback)(void*) = nullptr;
  void* idleArgument = nullptr;
  uint64_t bytesSent = 0;
  int64_t startTime = 0;
  uint32_t peerAddress = 0;  // network order
  std::string errorText;
  int lastSocketError = 0;
  ImapEngineLog* log = nullptr;
  // Decision: bytes are received in blocks into this buffer and served from
  // it; one receive call per byte would cost a system call per byte of
  // every command line.
  char inbox[4096];
  int inboxStart = 0;
  int inboxEnd = 0;
  // Set once the connection speaks TLS: every read and send goes through it.
  std::unique_ptr<platform::TlsStream> tls;

  ImapConnection();
  ~ImapConnection();
  ImapConnection(const ImapConnection&) = delete;
  ImapConnection& operator=(const ImapConnection&) = delete;
};

int IPBlock(ImapConnection& c);
int IPUnblock(ImapConnection& c);
// One byte within timeoutSeconds (0: only one already there).
int ImapReadByte(ImapConnection& c, char* byte, uint32_t timeoutSeconds);
// One byte before the tick count deadlineMs (platform::TickCountMs).
int ImapReadByteUntil(ImapConnection& c, char* byte, uint64_t deadlineMs);
// count bytes, all of them within timeoutSeconds / before deadlineMs
// (noWait: only what is there already).
int ImapReadBlock(ImapConnection& c, char* buffer, size_t count, uint32_t timeoutSeconds);
int ImapReadBlockUntil(ImapConnection& c, char* buffer, size_t count, uint64_t deadlineMs, bool noWait = false);
// One line without its end, all of it within timeoutSeconds: CR ends it
// (an LF after it is skipped by the next read line), an LF before the
// first byte is skipped; at most maxBytes are kept. The peer closing after
// some bytes ends the line.
int ImapReadLine(ImapConnection& c, std::string* line, size_t maxBytes, uint32_t timeoutSeconds);
int ImapSend(ImapConnection& c, const char* data, size_t count);
int ImapSendText(ImapConnection& c, const std::string& text);
int ImapSendLine(ImapConnection& c, const std::string& text);
int ImapCloseConnection(ImapConnection& c);
// Ends the TLS session (close_notify) and shuts the socket down.
void ImapShutdownConnection(ImapConnection& c);
// Server side of TLS on the connection: bytes received and not yet read are
// dropped (nothing a client sent before the handshake is run), then the
// handshake runs within timeoutSeconds. kImapOk, or a failure that clears
// `connected` with the reason in errorText.
int ImapStartTls(ImapConnection& c, std::shared_ptr<platform::TlsContext> context, uint32_t timeoutSeconds);
void ImapDescribeSocketError(ImapConnection& c, const char* operation);

// Posts an alert text to a session thread; false when it has no queue.
bool ImapPostAlert(uint32_t threadId, const std::string& text);
bool ImapPostClose(uint32_t threadId);
// Asks the session on the thread to say "* BYE " and the text, then close.
bool ImapPostBye(uint32_t threadId, const std::string& text);

// imap/imap_connection.cpp - reads, sends and socket error texts.
#include "imap/imap_connection.h"

#include <memory>

#include "imap/imap_engine_log.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/tls.h"

namespace {

// Decision: a send ends the connection when the client took nothing of it
// for 30 seconds, or when it took less than a kilobyte a second after the
// first 30: one that stopped reading, or reads a byte now and then, cannot
// hold the session, and one that reads a large message slowly is not cut.
// The session cannot go on after such a send (the client's count of a
// literal's bytes would be wrong), so it ends without another word.
constexpr uint64_t kSendLimitMs = 30000;
// The least average rate, counted over the whole send and not over its latest stretch.
constexpr uint64_t kSendMinBytesPerSecond = 1024;

// The time a send may still take: none once the client took nothing for
// kSendLimitMs, or less than the least rate since the send began.
class SendClock {
 public:
  // Progress starts out equal to the start, so a client that never takes a byte runs out after
  // kSendLimitMs like one that stopped midway.
  SendClock() : m_start(platform::TickCountMs()), m_lastProgress(m_start) {}
  void Took(size_t bytes) {
    m_sent += bytes;
    m_lastProgress = platform::TickCountMs();
  }
  // Two bounds hold together. With 10240 bytes taken, the rate bound lies 30000 + 10240 * 1000 /
  // 1024 = 40000 ms after the start; silence since the last accepted bytes may end the send
  // sooner. The send loops ask this after a wait, not after a write that took bytes.
  bool Expired() const {
    const uint64_t now = platform::TickCountMs();
    return now >= m_lastProgress + kSendLimitMs ||
           now >= m_start + kSendLimitMs + m_sent * 1000 / kSendMinBytesPerSecond;
  }

 private:
  uint64_t m_start;
  uint64_t m_lastProgress;
  uint64_t m_sent = 0;
};

// Clearing connected makes later reads and sends return kImapClosed at their first check. The
// socket itself stays open until ImapCloseConnection.
int SendTimedOut(ImapConnection& c) {
  ImapLogWrite(c.log, kImapLogWarning,
               "IMAP4 connection with " + platform::FormatDottedAddress(c.peerAddress) +
                   " closed: the client did not take what the server sent");
  c.errorText = "send() timed out";
  c.connected = false;
  return kImapTimedOut;
}

// The cases are Winsock error numbers. An unlisted one keeps its number in the text, so the log
// still tells which it was.
std::string SocketErrorText(const ImapConnection& c, int error) {
  switch (error) {
    case 10004: return "Connection attempt cancelled.";
    case 10048: return "Port " + std::to_string(c.port) + " in use.";
    case 10049: return "Host not available.";
    case 10051: return "Network unreachable.";
    case 10053: return "Connection aborted";
    case 10054: return "Connection reset";
    case 10057: return "Not connected.";
    case 10060: return "Connection timed out.";
    case 10061: return "Connection refused.";
    case 10065: return "Host unreachable.";
    default: return "Socket error " + std::to_string(error);
  }
}

// Hands back the given result so that a caller can record the error, end the connection and return
// in one statement.
int Fail(ImapConnection& c, const std::string& text, int result) {
  c.errorText = text;
  c.connected = false;
  return result;
}

// One wait of at most a second for the socket: > 0 ready, 0 not yet, < 0
// a select failure, which ends the connection.
int WaitSlice(ImapConnection& c, bool forRead, bool forWrite) {
  // The wait is cut into slices so that the loops around it regain control about once a second, to
  // run the idle callback or look at their clocks.
  platform::SocketWaitResult ready;
  const int w = platform::WaitSocket(c.socket, forRead, forWrite, 1000, &ready);
  if (w < 0) {
    ImapDescribeSocketError(c, "select");
    c.connected = false;
  }
  return w;
}

// One read through TLS: bytes, 0 closed, or -1 with the socket error set to
// "would block" for what TLS waits on (forRead tells which way).
int ReceiveTls(ImapConnection& c, bool* forRead) {
  int n = 0;
  const platform::TlsIo io = c.tls->Read(c.inbox, sizeof c.inbox, &n);
  *forRead = io != platform::TlsIo::kWantWrite;
  // Fill tells the negative results apart: -2 means wait for the socket and try again, -3 means
  // the stream failed and holds the error text. Both "want" cases share -2 because forRead already
  // carries the direction.
  switch (io) {
    case platform::TlsIo::kDone: return n;
    case platform::TlsIo::kClosed: return 0;
    case platform::TlsIo::kWantRead:
    case platform::TlsIo::kWantWrite: return -2;
    case platform::TlsIo::kFailed: break;
  }
  return -3;
}

// Fills the receive buffer: 0 with bytes in it, or a result code.
int Fill(ImapConnection& c, uint64_t deadline, uint32_t timeoutSeconds) {
  // Callers come here with an empty inbox, since a successful read overwrites it from the start.
  // The deadline bounds the wait; timeoutSeconds counts here only as zero (one attempt, no wait)
  // or not zero.
  if (!c.connected) return kImapClosed;
  for (;;) {
    // Runs before every attempt, so about once a second while the client is silent. It is handed
    // outside code that may end the connection, hence the second look at connected and the socket
    // right after it.
    if (c.idleCallback != nullptr) c.idleCallback(c.idleArgument);
    if (!c.connected || c.socket == platform::kInvalidSocket) return Fail(c, "recv() -> WSAENOTSOCK", kImapClosed);
    bool forRead = true;
    if (c.tls) {
      // The read comes before any wait: a TLS layer may already hold decrypted bytes, for which
      // the socket would not show as ready.
      const int n = ReceiveTls(c, &forRead);
      if (n > 0) {
        c.inboxStart = 0;
        c.inboxEnd = n;
        return kImapOk;
      }
      if (n == 0) return Fail(c, "recv() -> 0", kImapClosed);
      if (n == -3) return Fail(c, c.tls->ErrorText(), kImapSocketFailed);
      if (timeoutSeconds == 0 || platform::TickCountMs() >= deadline) return kImapTimedOut;
      // TLS may have to write before it can read on, so the wait follows the direction ReceiveTls
      // reported.
      const int w = WaitSlice(c, forRead, !forRead);
      if (w < 0) return kImapSocketFailed;
      // A socket that became ready gets one more read even when the deadline has passed; only an
      // empty slice ends in a time-out here. As a slice lasts up to a second, the time-out can
      // come that much after the deadline.
      if (w == 0 && platform::TickCountMs() >= deadline) return kImapTimedOut;
      continue;
    }
    const int n = platform::ReceiveBytes(c.socket, c.inbox, sizeof c.inbox);
    if (n > 0) {
      c.inboxStart = 0;
      c.inboxEnd = n;
      return kImapOk;
    }
    if (n == 0) return Fail(c, "recv() -> 0", kImapClosed);
    const int error = platform::LastSocketError();
    if (error == platform::kWsaENotSock || error == platform::kWsaEBadF) return Fail(c, "recv() -> WSAENOTSOCK", kImapClosed);
    // "Would block" and an interrupted call are no failures: both fall through to the deadline
    // check and the next wait.
    if (error != platform::kWsaEWouldBlock && error != platform::kWsaEIntr) {
      ImapDescribeSocketError(c, "recv");
      c.connected = false;
      return kImapSocketFailed;
    }
    if (timeoutSeconds == 0 || platform::TickCountMs() >= deadline) return kImapTimedOut;
    const int w = WaitSlice(c, true, false);
    if (w < 0) return kImapSocketFailed;
    if (w == 0 && platform::TickCountMs() >= deadline) return kImapTimedOut;
  }
}

// Sends through TLS until every byte went or the client stopped taking them.
int SendTls(ImapConnection& c, const char* data, size_t count, SendClock& clock) {
  size_t sent = 0;
  while (sent < count) {
    int n = 0;
    // At most 1 MiB (1 << 20) goes per write, which keeps the size_t count within the int that
    // Write takes.
    const int chunk = static_cast<int>(std::min<size_t>(count - sent, 1 << 20));
    const platform::TlsIo io = c.tls->Write(data + sent, chunk, &n);
    if (io == platform::TlsIo::kDone) {
      sent += static_cast<size_t>(n);
      clock.Took(static_cast<size_t>(n));
      continue;
    }
    if (io == platform::TlsIo::kClosed) return Fail(c, "send() -> 0", kImapClosed);
    if (io == platform::TlsIo::kFailed) return Fail(c, c.tls->ErrorText(), kImapSocketFailed);
    // A TLS write may need incoming bytes first, so either direction can be waited for. As sent
    // has not moved, the retry offers the same bytes again.
    if (WaitSlice(c, io == platform::TlsIo::kWantRead, io == platform::TlsIo::kWantWrite) < 0) return kImapSocketFailed;
    if (clock.Expired()) return SendTimedOut(c);
  }
  // Counted once the whole block went; a send that fails midway adds nothing to bytesSent.
  c.bytesSent += count;
  return kImapOk;
}

}  // namespace

ImapConnection::ImapConnection() = default;
ImapConnection::~ImapConnection() = default;

// Runs the server side of the handshake on the connected socket. Any failure in it ends the
// connection, so the session cannot go on in plain text after a broken handshake.
int ImapStartTls(ImapConnection& c, std::shared_ptr<platform::TlsContext> context, uint32_t timeoutSeconds) {
  if (!c.connected) return kImapClosed;
  // Bytes that came before the handshake are dropped. Left in the inbox, they would later be read
  // as if they had come through TLS.
  c.inboxStart = c.inboxEnd = 0;
  std::unique_ptr<platform::TlsStream> stream = platform::TlsStream::Server(std::move(context), c.socket);
  if (!stream) return Fail(c, "TLS cannot start: no TLS session could be made", kImapSocketFailed);
  const platform::TlsIo done = stream->CompleteHandshake(int64_t{timeoutSeconds} * 1000);
  if (done != platform::TlsIo::kDone)
    return Fail(c, done == platform::TlsIo::kClosed ? "TLS handshake: the client closed the connection" : stream->ErrorText(),
                kImapSocketFailed);
  // Set only after a complete handshake, because reads and sends go through TLS as soon as this
  // pointer is set.
  c.tls = std::move(stream);
  return kImapOk;
}

// TLS is shut down first, while the socket can still carry its closing message. The handle stays
// valid until ImapCloseConnection.
void ImapShutdownConnection(ImapConnection& c) {
  if (c.tls) c.tls->Shutdown();
  if (c.socket != platform::kInvalidSocket) platform::ShutdownSocket(c.socket);
}

int IPBlock(ImapConnection& c) {
  if (!c.connected) return kImapClosed;
  if (platform::SetNonBlocking(c.socket, false) != 0) {
    c.errorText = "IPBlock:  Unantipicated error " + std::to_string(platform::LastSocketError()) + " from ioctlsocket()";
    return kImapSocketFailed;
  }
  return kImapOk;
}

// Fill and ImapSend count on a non-blocking socket: on a blocking one, a receive or send would
// itself wait and their time limits would not be looked at.
int IPUnblock(ImapConnection& c) {
  if (platform::SetNonBlocking(c.socket, true) != 0) {
    c.errorText = "IPUnblock:  Unantipicated error " + std::to_string(platform::LastSocketError()) + " from ioctlsocket()";
    return kImapSocketFailed;
  }
  return kImapOk;
}

// The time-out starts anew with each call that finds the inbox empty; a byte already buffered is
// returned without looking at the clock.
int ImapReadByte(ImapConnection& c, char* byte, uint32_t timeoutSeconds) {
  if (!c.connected) return kImapClosed;
  if (c.inboxStart >= c.inboxEnd) {
    const int r = Fill(c, platform::TickCountMs() + uint64_t{timeoutSeconds} * 1000, timeoutSeconds);
    if (r != kImapOk) return r;
  }
  *byte = c.inbox[c.inboxStart++];
  return kImapOk;
}

// For callers that spread one deadline over many bytes. Buffered bytes are handed out even after
// it has passed; the 1 given to Fill merely says that waiting is allowed.
int ImapReadByteUntil(ImapConnection& c, char* byte, uint64_t deadlineMs) {
  if (!c.connected) return kImapClosed;
  if (c.inboxStart >= c.inboxEnd) {
    const int r = Fill(c, deadlineMs, 1);
    if (r != kImapOk) return r;
  }
  *byte = c.inbox[c.inboxStart++];
  return kImapOk;
}

int ImapReadBlock(ImapConnection& c, char* buffer, size_t count, uint32_t timeoutSeconds) {
  return ImapReadBlockUntil(c, buffer, count, platform::TickCountMs() + uint64_t{timeoutSeconds} * 1000,
                            timeoutSeconds == 0);
}

// Returns kImapOk only with all count bytes copied. On another result the buffer may be partly
// filled, and the caller is not told how far.
int ImapReadBlockUntil(ImapConnection& c, char* buffer, size_t count, uint64_t deadlineMs, bool noWait) {
  if (!c.connected) return kImapClosed;
  size_t have = 0;
  while (have < count) {
    if (c.inboxStart >= c.inboxEnd) {
      const int r = Fill(c, deadlineMs, noWait ? 0 : 1);
      if (r != kImapOk) return r;
    }
    // Takes what is there, up to what is still needed: for a count of 10 with 4 bytes buffered it
    // copies 4, refills, then copies 6 and leaves the rest for the next read.
    const size_t take = std::min(count - have, static_cast<size_t>(c.inboxEnd - c.inboxStart));
    std::copy(c.inbox + c.inboxStart, c.inbox + c.inboxStart + take, buffer + have);
    c.inboxStart += static_cast<int>(take);
    have += take;
  }
  return kImapOk;
}

int ImapReadLine(ImapConnection& c, std::string* line, size_t maxBytes, uint32_t timeoutSeconds) {
  line->clear();
  char ch = 0;
  // The whole line within the time-out, not each byte of it.
  const uint64_t deadline = platform::TickCountMs() + uint64_t{timeoutSeconds} * 1000;
  // A line ends at its CR, and its LF is skipped at the start of the next call. From "a\r\n\r\n"
  // the first call gives "a"; the second skips the LF, meets the CR and gives an empty line.
  for (;;) {
    const int r = ImapReadByteUntil(c, &ch, deadline);
    // A last line without a CR is still delivered when the client closes; the next call then
    // reports kImapClosed.
    if (r == kImapClosed && !line->empty()) return kImapOk;
    if (r != kImapOk) return r;
    if (ch == '\n' && line->empty()) continue;
    if (ch == '\r') return kImapOk;
    line->push_back(ch);
    // A full line counts as success too: what is left of it comes with the next call.
    if (line->size() >= maxBytes) return kImapOk;
  }
}

int ImapSend(ImapConnection& c, const char* data, size_t count) {
  if (!c.connected) return kImapClosed;
  // One clock per call, so a slow earlier send does not shorten the time of this one.
  SendClock clock;
  if (c.tls) return SendTls(c, data, count, clock);
  size_t sent = 0;
  while (sent < count) {
    const int chunk = static_cast<int>(std::min<size_t>(count - sent, 1 << 20));
    const int n = platform::SendBytes(c.socket, data + sent, chunk);
    if (n == 0) return Fail(c, "send() -> 0", kImapClosed);
    if (n > chunk) return Fail(c, "Unexpected return code " + std::to_string(n) + " from send()", kImapSocketFailed);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      clock.Took(static_cast<size_t>(n));
      continue;
    }
    const int error = platform::LastSocketError();
    if (error != platform::kWsaEWouldBlock && error != platform::kWsaEIntr) {
      ImapDescribeSocketError(c, "send");
      c.connected = false;
      return kImapSocketFailed;
    }
    if (WaitSlice(c, false, true) < 0) return kImapSocketFailed;
    if (clock.Expired()) return SendTimedOut(c);
  }
  c.bytesSent += count;
  return kImapOk;
}

int ImapSendText(ImapConnection& c, const std::string& text) { return ImapSend(c, text.data(), text.size()); }

int ImapSendLine(ImapConnection& c, const std::string& text) {
  // A short line goes out with its CRLF in one send, at most 1021 + 2 = 1023 bytes; a longer one
  // is not copied just to append two bytes.
  if (text.size() < 1022) return ImapSendText(c, text + "\r\n");
  const int r = ImapSendText(c, text);
  return r != kImapOk ? r : ImapSend(c, "\r\n", 2);
}

int ImapCloseConnection(ImapConnection& c) {
  // The TLS stream was made on this socket, so it goes before the handle is closed. With the
  // socket then set to invalid, a second call does nothing.
  c.tls.reset();
  if (c.socket != platform::kInvalidSocket) {
    platform::CloseSocket(c.socket);
    c.socket = platform::kInvalidSocket;
  }
  return kImapOk;
}

void ImapDescribeSocketError(ImapConnection& c, const char* operation) {
  // The error is fetched before anything else, as a later socket call could replace it. Ending the
  // connection is left to the caller.
  c.lastSocketError = platform::LastSocketError();
  c.errorText = std::string("Socket Error reported by ") + operation + ":  " + SocketErrorText(c, c.lastSocketError);
}

namespace {

// Posts a message whose lParam is a copy of the text on the heap, which
// the session's pump frees.
bool PostText(uint32_t threadId, uint32_t message, const std::string& text) {
  auto heap = std::make_unique<std::string>(text);
  // When the post fails, the unique_ptr still owns the copy and frees it; ownership passes to the
  // receiving thread only after a successful post.
  if (!platform::PostThreadMessage(threadId, message, message, reinterpret_cast<intptr_t>(heap.get()))) return false;
  heap.release();  // the pump frees it
  return true;
}

}  // namespace

bool ImapPostAlert(uint32_t threadId, const std::string& text) { return PostText(threadId, kImapMsgAlert, text); }

// Carries no text, so its lParam is 0 and the receiver has nothing to free.
bool ImapPostClose(uint32_t threadId) {
  return platform::PostThreadMessage(threadId, kImapMsgClose, kImapMsgClose, 0);
}

bool ImapPostBye(uint32_t threadId, const std::string& text) { return PostText(threadId, kImapMsgBye, text); }

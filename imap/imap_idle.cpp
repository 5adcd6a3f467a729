// imap/imap_idle.cpp - IDLE (RFC 2177): the session waits for the client's
// DONE and meanwhile tells it of its folder's changes as they happen.
// Contract: "+ idling", then untagged EXISTS, RECENT, EXPUNGE and FETCH
// FLAGS (and alerts) while the client idles; DONE ends it with the tagged
// OK, any other line with a BAD (the session goes on); the state's idle
// time-out ends the session with BYE; a closed connection ends it at once.
#include <string>

#include "imap/imap_handlers.h"
#include "imap/imap_session.h"
#include "imap/imap_view.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "store/table_share.h"

namespace {

// Decision: the folder's change stamp is looked at five times a second
// while a session idles: a change reaches the client within a fifth of a
// second of its stamp, and an idle session costs a shared-memory read per
// look, never a read of the folder while nothing changed.
constexpr int kLookMs = 200;
// The bytes kept of a line sent while idling: more is not DONE anyway.
constexpr size_t kMaxIdleLine = 64;

enum class IdleLine { kNone, kDone, kOther };

// Takes what the client has sent without waiting: a line ended by LF (a CR
// before it dropped) decides; kNone while the line is not complete. `r`
// gets the read's result (kImapTimedOut when nothing more is there).
IdleLine TakeClientBytes(ImapSession& s, std::string& line, int& r) {
  char byte = 0;
  while ((r = ImapReadByte(s.connection, &byte, 0)) == kImapOk) {
    if (byte != '\n') {
      if (line.size() <= kMaxIdleLine) line += byte;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ImapEqualsNoCase(line, "DONE") ? IdleLine::kDone : IdleLine::kOther;
  }
  return IdleLine::kNone;
}

// What changed in the selected folder since the last look, and alerts.
void TellChanges(ImapSession& s) {
  if (s.state == kImapSelected) {
    RefreshView(s, true);
    ReportView(s, true);  // IDLE is no FETCH, STORE or SEARCH: EXPUNGE may go
  }
  if (!s.alert.empty()) {
    SendLine(s, "* OK [ALERT] " + s.alert);
    s.alert.clear();
  }
  FlushOutput(s);
}

}  // namespace

int HandleIdle(ImapSession& s) {
  SendLine(s, "+ idling");
  FlushOutput(s);
  // The continuation was sent: a BAD for a line other than DONE does not
  // end the session.
  s.keepSession = true;
  // Decision: the idle time-out counts from the IDLE command; clients
  // start IDLE afresh before it ends (RFC 2177 asks them to every 29
  // minutes).
  const uint64_t deadline = platform::TickCountMs() + uint64_t{StateTimeOut(s.state)} * 1000;
  std::string line;
  for (;;) {
    TellChanges(s);
    int r = kImapOk;
    const IdleLine got = TakeClientBytes(s, line, r);
    if (got == IdleLine::kDone) {
      s.reply = "OK IDLE terminated";
      return 0;
    }
    if (got == IdleLine::kOther) {
      SetBad(s, "Expected DONE to end IDLE");
      return 0;
    }
    if (r != kImapTimedOut) {
      // The client closed the connection (or it failed): the session ends.
      s.answered = true;
      return 1;
    }
    if (platform::TickCountMs() >= deadline) return DispatchHandler(kCmdTimeOut, s.state)(s);
    platform::SocketWaitResult ready;
    int waited = 0;
    {
      // An idling session holds no table while it waits (store/table_share.h).
      CStoreClientWait waiting(s.store != nullptr ? s.store->Store() : nullptr);
      waited = platform::WaitSocket(s.connection.socket, true, false, kLookMs, &ready);
    }
    if (waited < 0) {
      ImapDescribeSocketError(s.connection, "select");
      s.connection.connected = false;
      s.answered = true;
      return 1;
    }
  }
}

// imap/imap_commands_any.cpp - the commands of every state: CAPABILITY,
// NOOP, LOGOUT, ID, X-DEBUG, CHECK, the idle time-outs and the replies for
// unknown and misplaced commands.
#include "imap/imap_engine_log.h"
#include "imap/imap_handlers.h"
#include "imap/imap_session.h"
#include "imap/imap_tls.h"

int HandleCapability(ImapSession& s) {
  std::string line = "* CAPABILITY IMAP4rev1 ID";
  if (s.state == kImapNotAuthenticated && ImapTlsOffered(s)) line += " STARTTLS";
  // RFC 3501 6.2.3: where a password may not be given, LOGINDISABLED, and
  // no mechanism that carries one; CRAM-MD5 never shows it.
  line += ImapPasswordsAllowed(s) ? " AUTH=CRAM-MD5 AUTH=PLAIN SASL-IR" : " LOGINDISABLED AUTH=CRAM-MD5 SASL-IR";
  if ((s.capability & 8) != 0) line += " UIDPLUS";
  line += " IDLE";
  SendLine(s, line);
  s.reply = "OK CAPABILITY completed";
  return 0;
}

int HandleNoop(ImapSession& s) {
  s.reply = "OK NOOP completed";
  return 0;
}

int HandleCheck(ImapSession& s) {
  s.reply = "OK CHECK completed";
  return 0;
}

int HandleId(ImapSession& s) {
  // RFC 2971: the server's own identification, NIL.
  SendLine(s, "* ID NIL");
  s.reply = "OK ID completed";
  return 0;
}

int HandleLogout(ImapSession& s) {
  s.state = kImapLoggingOut;
  SendLine(s, "* BYE IMAP4rev1 Server logging out");
  CloseSelectedFolder(s);
  if (s.store) s.store->ReleaseBox();
  s.reply = "OK Logout completed";
  return 0;
}

int HandleXDebug(ImapSession& s) {
  std::string word = s.args.empty() ? std::string() : s.args[0].value;
  const ImapCommandRow* row = LookupCommand(word);
  if (row == nullptr) {
    SetBad(s, "Unrecognized command argument");
  } else if (row->id < 32) {
    s.debugMask |= 1u << row->id;
    s.reply = "OK X-DEBUG completed";
  } else {
    SetNo(s, "Command not viable for debugging");
  }
  return 0;
}

int HandleInvalid(ImapSession& s) {
  SetBad(s, "Command invalid in current context:  \"" + ClientText(s.commandWord) + "\"");
  return 0;
}

int HandleUnknown(ImapSession& s) {
  SetBad(s, "Unknown command:  \"" + ClientText(s.commandWord) + "\"");
  return 0;
}

int HandleIgnore(ImapSession& s) {
  s.answered = true;
  return 0;
}

namespace {
// Decision: a session that timed out says BYE and closes at once, as SMTP
// and POP3 do, instead of waiting five seconds more in the logging-out
// state for a client that sends nothing in time (or trickles again).
int TimeOut(ImapSession& s, const char* text) {
  if (s.commandTimedOut) {
    // The client was sending: it is told so, not that it was idle.
    ImapLogWrite(s.log, kImapLogInfo, std::string(text) + " (a command not sent whole within its time-out)");
    SendLine(s, "* BYE Command not completed in time");
  } else {
    ImapLogWrite(s.log, kImapLogInfo, text);
    SendLine(s, "* BYE Idle for too long");
  }
  s.state = kImapLoggingOut;
  s.answered = true;
  return 1;
}
}  // namespace

int HandleTimeOutNotAuthenticated(ImapSession& s) { return TimeOut(s, "Timed out waiting for user authentication"); }
int HandleTimeOutAuthenticated(ImapSession& s) { return TimeOut(s, "Timed out in Authenticated state"); }
int HandleTimeOutSelected(ImapSession& s) { return TimeOut(s, "Timed out in Selected state"); }

int HandleEndOfSession(ImapSession& s) {
  s.answered = true;
  return 1;
}

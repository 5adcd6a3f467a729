// imap/imap_tls.cpp - STARTTLS (RFC 3501 6.2.1), the TLS port and the
// plain-text password policy of a session.
#include "imap/imap_tls.h"

#include <memory>

#include "core/common/tls_policy.h"
#include "imap/imap_engine_log.h"
#include "imap/imap_handlers.h"
#include "imap/imap_session.h"
#include "imap/imap_store.h"
#include "platform/tls.h"

namespace {

// Decides when a session may use TLS and passwords, and switches its connection to TLS either
// before the greeting or on STARTTLS. Both ways load the certificate context from the store
// folder's settings first, then run the handshake under the command time-out. An active TLS object
// on the connection rules out a second start and counts toward allowing passwords.
std::shared_ptr<platform::TlsContext> Context(const ImapSession& s, std::string* error) {
  return ServerTlsContextFromSettings(s.storeFolder, error);
}

}  // namespace

bool SessionSpeaksTlsFirst(const ImapSession& s) {
  // tlsFirst is read only when the mark matches; a null context or another mark means a plain
  // start.
  return s.serviceContext != nullptr && s.serviceContext->tlsMark == kImapBindingTlsMark &&
         s.serviceContext->tlsFirst != 0;
}

bool StartServiceTls(ImapSession& s) {
  std::string error;
  std::shared_ptr<platform::TlsContext> context = Context(s, &error);
  if (!context) {
    s.connection.errorText = "the TLS port has no certificate" + (error.empty() ? std::string() : ": " + error);
    s.connection.connected = false;
    return false;
  }
  return ImapStartTls(s.connection, std::move(context), GetImapTimeOuts().commandSeconds) == kImapOk;
}

bool ImapTlsOffered(const ImapSession& s) {
  if (s.connection.tls) return false;
  std::string error;
  // The load error is dropped here; HandleStartTls logs it when the command is really given.
  return Context(s, &error) != nullptr;
}

bool ImapPasswordsAllowed(const ImapSession& s) {
  return PlainTextPasswordsAllowed(s.connection.peerAddress, s.connection.tls != nullptr);
}

int HandleStartTls(ImapSession& s) {
  if (s.connection.tls) {
    SetBad(s, "TLS is already active");
    return 0;
  }
  std::string error;
  std::shared_ptr<platform::TlsContext> context = Context(s, &error);
  if (!context) {
    SetNo(s, "STARTTLS is not available");
    if (!error.empty()) ImapLogWrite(s.log, kImapLogError, "IMAP4 STARTTLS refused: " + error);
    return 0;
  }
  // The context is loaded before this reply, so a missing certificate can still be answered with
  // NO. The OK has to leave in plain text before the handshake begins.
  SendTaggedReply(s, "OK Begin TLS negotiation now");
  s.answered = true;
  if (ImapStartTls(s.connection, std::move(context), GetImapTimeOuts().commandSeconds) != kImapOk) {
    ImapLogWrite(s.log, kImapLogInfo, "IMAP4 STARTTLS failed: " + s.connection.errorText);
    // The tagged OK is already sent, so a failed handshake is only logged and reported by
    // returning 1; the other paths return 0.
    return 1;
  }
  return 0;
}

// core/common/tls_policy.h - what the settings say about TLS, for the
// server's sessions and the IMAP plug-in alike: the server's certificate
// and key, and where passwords may cross in plain text.
// Contract: every call reads the settings file as it is now (the reads are
// cached by the registry layer), so a change applies to the next
// connection. Safe on any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class TlsContext;
}

// The files General\TLSCertificate (PEM chain, the server's certificate
// first) and General\TLSKey (its PEM key) name. A relative name is taken
// from the store folder, spoolFolder ending in "/".
struct TlsFiles {
  std::string chain;
  std::string key;
  bool configured() const { return !chain.empty() && !key.empty(); }
};
TlsFiles ServerTlsFiles(const std::string& spoolFolder);

// The server context for those files (made anew when they change, see
// platform::CachedServerTlsContext); null when none are named or they do
// not load, `error` then saying why (empty when none are named).
std::shared_ptr<platform::TlsContext> ServerTlsContextFromSettings(const std::string& spoolFolder,
                                                                   std::string* error);

// Whether a password may be given on this connection: always over TLS and
// from a loopback address (127.0.0.0/8, not a test's QA\TreatAsRemote);
// elsewhere only with General\AllowPlainTextAuth = 1. peerAddress in
// network order.
bool PlainTextPasswordsAllowed(uint32_t peerAddress, bool overTls);

// The refusals' texts, one per protocol, shared by the sessions and tests.
inline constexpr const char* kSmtpNeedsTls = "530 5.7.0 Must issue a STARTTLS command first";
inline constexpr const char* kPop3NeedsTls = "-ERR [AUTH] Passwords are taken only over TLS: use STLS first";
inline constexpr const char* kImapNeedsTls = "[PRIVACYREQUIRED] Passwords are taken only over TLS: use STARTTLS first";  // after NO

// Whether a service record speaks TLS from the first byte: its "TLS" value
// when stored (1 yes, 0 no), else whether its port is 465, 995 or 993.
bool ServiceSpeaksTlsFirst(int storedTls, int port);
inline constexpr int kTlsValueMissing = -1;

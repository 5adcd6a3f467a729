// imap/imap_tls.h - TLS of an IMAP session: the service's TLS port, the
// STARTTLS command and whether a password may be given in plain text.
// Contract: the server's certificate is the settings' (General\TLSCertificate
// and General\TLSKey, core/common/tls_policy.h), read again when its files
// change; a session thread's own calls.
#pragma once

struct ImapSession;

// The host said the service speaks TLS from the first byte.
bool SessionSpeaksTlsFirst(const ImapSession& s);
// Starts TLS before the greeting; false (connection ended, reason in the
// connection's errorText) when there is no certificate or the handshake
// fails.
bool StartServiceTls(ImapSession& s);
// STARTTLS would be accepted now (a certificate loads, TLS not yet on).
bool ImapTlsOffered(const ImapSession& s);
// LOGIN and AUTHENTICATE PLAIN may be used on this connection.
bool ImapPasswordsAllowed(const ImapSession& s);

// core/server_tls.h - the server program's TLS context for its SMTP and
// POP3 sessions and the delivery client's.
// Contract: ServerTls gives the context of General\TLSCertificate and
// General\TLSKey as they are now (files read again when they change), or
// null when none are named or they do not load; a load failure is logged
// at level 4 once per distinct reason, not once per connection. Any thread.
#pragma once
#include <memory>

namespace platform {
class TlsContext;
}

std::shared_ptr<platform::TlsContext> ServerTls();
// Reads the files again now (SIGHUP) and logs what was loaded or why not.
void ReloadServerTls();
// The delivery client's context: opportunistic (any certificate) unless
// "Delivery" "TLSVerify" is 1, which checks the chain against the system's
// trusted roots and the host name. Null only when the library fails.
std::shared_ptr<platform::TlsContext> DeliveryClientTls();

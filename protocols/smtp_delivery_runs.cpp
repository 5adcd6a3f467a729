// protocols/smtp_delivery_runs.cpp - the work of the server core's
// delivery threads: the settings each road reads and the session it runs.
#include <memory>
#include <string>

#include "core/common/password_cipher.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "protocols/dns_cache.h"
#include "core/list_files.h"
#include "platform/string_resources.h"
#include "protocols/smtp_delivery_session.h"
#include "store/box_kinds.h"
#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_hold.h"

namespace {

// Runs one kind of delivery per function: relay host, return server, MX hosts, a given host or the
// servers of a relay mailbox. Host, port and login come from the settings, the caller or the box
// and go to a session that does the sending and settles the envelopes. Each Run function catches
// all exceptions, so an error ends that run with a log line. RunRelayBoxDelivery alone may use
// several sessions, one per server tried.
int Port(const char* section, const char* name) {
  const uint32_t port = SettingNumber(section, name);
  return port == 0 || port > 65535 ? kSmtpPort : static_cast<int>(port);
}

}  // namespace

void RunSmartHostDelivery() {
  try {
    const std::string host = SettingText("Delivery", "SMTPServer");
    if (host.empty()) {
      LogWrite(kLogError, "Delivery through the relay host: no host is set (Delivery SMTPServer)");
      return;
    }
    const std::string account = SettingText("Delivery", "SMTPAccount");
    std::string password;
    // Without an account the password is not deciphered at all; with one, a password that cannot
    // be read ends the run before any connection is made.
    if (!account.empty() && !DecryptPassword(SettingText("Delivery", "SMTPAccountPwd"), password)) {
      LogWrite(kLogError, "The password of the relay host account cannot be deciphered");
      return;
    }
    CSMTPDeliverySession session;
    // The 1 groups the queue by message instead of by domain, so the session can claim message
    // after message on the same connection. Null for the account means no AUTH.
    session.Deliver(kEnvelopeStateNew, host.c_str(), Port("Delivery", "SMTPPort"), 1,
                    account.empty() ? nullptr : account.c_str(), account.empty() ? nullptr : password.c_str());
  } catch (...) {
    LogWrite(kLogError, "Delivery through the relay host ended on an internal error");
  }
}

void RunReturnServerDelivery() {
  try {
    const std::string host = SettingText("Delivery", "ReturnSMTPServer");
    if (host.empty()) return;
    CSMTPDeliverySession session;
    // The 0 groups by domain: each domain gets its own connection, though all go to this one host.
    session.Deliver(kEnvelopeStateReturnServer, host.c_str(), Port("Delivery", "ReturnSMTPPort"), 0, nullptr, nullptr);
  } catch (...) {
    LogWrite(kLogError, "Delivery to the return server ended on an internal error");
  }
}

void RunMxDelivery() {
  try {
    CSMTPDeliverySession session;
    // Run passes no host, so the session looks up the MX hosts of each domain it claims, unless
    // the QA FakeOutMX setting names a host.
    session.Run();
  } catch (...) {
    LogWrite(kLogError, "Delivery to the MX hosts ended on an internal error");
  }
}

void RunHostDelivery(double boxId, const std::string& host) {
  try {
    CRelayBoxDeliverySession session(boxId);
    session.Deliver(kEnvelopeStateNew, host.c_str(), GetMxDeliveryPort(), 0, nullptr, nullptr);
  } catch (...) {
    LogWrite(kLogError, "Delivery of a relay mailbox to " + host + " ended on an internal error");
  }
}

void RunRelayBoxDelivery(double boxId) {
  try {
    StoreRootHold store = OpenStoreRoot(GetSpoolDir());
    if (!store) return;
    StoreHold<CMessageBox> box(store.get(), store->FindBox(boxId));
    auto* relay = dynamic_cast<CRelayMessageBox*>(box.get());
    // The cast also gives null when no box was found, so that case ends here too.
    if (relay == nullptr) {
      LogWrite(kLogError, "Box " + FormatHexID(boxId) + " is not a relay mailbox; nothing delivered");
      return;
    }
    const std::string address = relay->GetInternetEmailAddress();
    const int count = relay->GetNumberSMTPServers();
    int last = -1;  // the last server with a host: what it cannot take goes back for a retry
    for (int i = 0; i < count; ++i) {
      std::string host, account, password;
      int port = 0;
      // Servers without a host are skipped below and must not count: with hosts a, b and an empty
      // third, last is 1, so a failure at b sends the mail back for a retry.
      if (relay->GetSMTPServer(i, host, account, password, &port) && !host.empty()) last = i;
    }
    // Each server in turn up to the first that could be reached; the mail
    // of a group whose connection failed stays in the box for the next.
    for (int i = 0; i < count && GetServerState() == 0; ++i) {
      std::string host, account, password;
      int port = 0;
      if (!relay->GetSMTPServer(i, host, account, password, &port)) continue;
      if (host.empty()) {
        LogWrite(kLogRefused, platform::FormatStringResource(829, {address}));
        continue;
      }
      LogWrite(kLogProtocol, platform::FormatStringResource(813, {address, host}));
      CRelayBoxDeliverySession session(boxId);
      session.KeepQueueOnFailedConnection(i < last);
      session.Deliver(kEnvelopeStateNew, host.c_str(), port > 0 && port <= 65535 ? port : kSmtpPort, 1,
                      account.empty() ? nullptr : account.c_str(), account.empty() ? nullptr : password.c_str());
      // Mail a server refused has been settled by its session, so only a failed connection leads
      // on to the next server. One failed group is enough, even if later groups went through.
      if (!session.ConnectionFailed()) return;
    }
  } catch (...) {
    LogWrite(kLogError, "Delivery of a relay mailbox ended on an internal error");
  }
}

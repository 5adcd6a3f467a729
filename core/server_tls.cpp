// core/server_tls.cpp - the settings' certificate through the shared cache,
// with its failures logged once.
#include "core/server_tls.h"

#include <mutex>
#include <string>

#include "core/common/tls_policy.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/tls.h"

namespace {

std::mutex g_reportLock;      // guards g_lastReport
std::string g_lastReport;     // the last load failure logged

// Compares with the last result only, so errors A, A, B, A give three log lines. An empty error is
// remembered without being logged, so a failure that returns after a success is reported again.
void ReportOnce(const std::string& error) {
  std::scoped_lock guard(g_reportLock);
  if (error == g_lastReport) return;
  g_lastReport = error;
  if (!error.empty()) LogWrite(kLogError, "TLS is not offered: " + error);
}

}  // namespace

std::shared_ptr<platform::TlsContext> ServerTls() {
  std::string error;
  auto context = ServerTlsContextFromSettings(GetSpoolDir(), &error);
  ReportOnce(error);
  return context;
}

void ReloadServerTls() {
  platform::ForgetServerTlsContexts();
  {
    // Clearing the last failure lets the ServerTls call below report it again if it persists. The
    // block ends first because ReportOnce takes the same mutex, which is not recursive.
    std::scoped_lock guard(g_reportLock);
    g_lastReport.clear();
  }
  const TlsFiles files = ServerTlsFiles(GetSpoolDir());
  if (!files.configured()) {
    LogWrite(kLogEvent, "TLS is not offered: General\\TLSCertificate and General\\TLSKey name no files");
    return;
  }
  if (ServerTls()) LogWrite(kLogEvent, "TLS certificate loaded from " + files.chain);
}

std::shared_ptr<platform::TlsContext> DeliveryClientTls() {
  const bool verify = SettingNumber("Delivery", "TLSVerify") == 1;
  static std::mutex lock;  // guards the two contexts
  static std::shared_ptr<platform::TlsContext> contexts[2];
  std::scoped_lock guard(lock);
  // One context is kept for each value of verify, so a changed setting takes effect at the next
  // call. A failed creation leaves null, and the next call tries and logs again.
  auto& context = contexts[verify ? 1 : 0];
  if (!context) {
    std::string error;
    context = platform::MakeClientTlsContext(verify, &error);
    if (!context) LogWrite(kLogError, "TLS for deliveries cannot start: " + error);
  }
  return context;
}

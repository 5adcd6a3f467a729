// tests/fuzz/smtp_session_fuzz.cpp - what an SMTP client sends: the input
// is the whole client side of one connection (commands, AUTH exchanges,
// message data), fed over loopback to a server session on a store of its
// own, ending with the end of the client's stream.
#include <cstdint>

#include "core/service_config.h"
#include "protocols/smtp_server_session.h"
#include "tests/fuzz/fuzz_store.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

// Inputs between two fresh stores (accepted messages pile up otherwise).
constexpr int kRunsPerStore = 200;

struct SmtpEnvironment {
  SmtpEnvironment() {
    config.m_type = kServiceSmtp;
    config.m_connectionTimeout = 10;
    config.m_disableRelaying = 1;
    config.m_requireLocalUserAccount = 1;
    config.m_useSmtpMsgSize = 1;
    config.m_smtpMsgSize = 4096;  // kilobytes
  }
  FuzzStore store;
  CServiceConfig config;
  int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SmtpEnvironment environment;
  if (++environment.runs % kRunsPerStore == 0) environment.store.Rebuild();
  RunSessionOnLoopback<CSMTPServerSession>(environment.config, data, size);
  return 0;
}

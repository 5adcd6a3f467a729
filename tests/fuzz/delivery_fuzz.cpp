// tests/fuzz/delivery_fuzz.cpp - what a receiving SMTP server answers: the
// input is the whole server side of one connection (greeting, EHLO
// capabilities, AUTH challenges, replies), sent by a loopback peer to the
// delivery client while it delivers one queued message with an account.
#include <cstdint>

#include "core/settings.h"
#include "processing/mail_router.h"
#include "protocols/smtp_delivery_session.h"
#include "store/envelope_codes.h"
#include "tests/fuzz/fuzz_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kRunsPerStore = 100;

struct DeliveryEnvironment {
  DeliveryEnvironment() {
    InstallDsnComposer();
    Prepare();
  }
  void Prepare() {
    const uint32_t timeout = 5;
    if (RegWriteSetting("SMTP", "TimeoutSMTPTransport", kRegNumber, &timeout, sizeof timeout) != 1) {
      FuzzSetupFailed("delivery settings");
    }
  }
  FuzzStore store;
  int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DeliveryEnvironment environment;
  if (++environment.runs % kRunsPerStore == 0) {
    environment.store.Rebuild();
    environment.Prepare();
  }
  if (!environment.store.QueueOut("alice@example.test", "someone@far.test", "Hello.\r\n.line\r\n")) {
    FuzzSetupFailed("queued message");
  }
  LoopbackPeer peer(data, size);
  {
    CSMTPDeliverySession session;
    session.Deliver(kEnvelopeStateNew, "127.0.0.1", peer.Port(), 0, "alice@example.test", "secret");
  }
  peer.Join();
  return 0;
}

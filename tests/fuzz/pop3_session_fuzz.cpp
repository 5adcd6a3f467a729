// tests/fuzz/pop3_session_fuzz.cpp - what a POP3 client sends: the input is
// the whole client side of one connection, fed over loopback to a server
// session whose store holds two messages in alice's box.
#include <cstdint>

#include "core/service_config.h"
#include "protocols/pop3_server_session.h"
#include "tests/fuzz/fuzz_store.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

constexpr int kRunsPerStore = 200;

struct Pop3Environment {
  Pop3Environment() {
    config.m_type = kServicePop3;
    config.m_connectionTimeout = 10;
    Fill();
  }
  // Two messages for alice: a plain one and a multipart one.
  void Fill() {
    if (!store.PutMessage("alice", "From: bob@example.test\r\nSubject: one\r\n\r\n", "first body\r\n.dot\r\n") ||
        !store.PutMessage("alice",
                          "From: bob@example.test\r\nSubject: two\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=b\r\n\r\n",
                          "--b\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--b--\r\n")) {
      FuzzSetupFailed("messages for alice");
    }
  }
  FuzzStore store;
  CServiceConfig config;
  int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Pop3Environment environment;
  // A QUIT after DELE empties the box: start again now and then.
  if (++environment.runs % kRunsPerStore == 0) {
    environment.store.Rebuild();
    environment.Fill();
  }
  RunSessionOnLoopback<CPOP3ServerSession>(environment.config, data, size);
  return 0;
}

// tests/fuzz/pullwick_fuzz.cpp - what a remote POP3 server answers
// Pullwick: the first byte picks the account's switches (APOP, messages
// left on the server, deleted after some days, the leave list, the address
// map, a box every message goes to); the rest is the whole server side of
// one connection (greeting, login replies, STAT, UIDL, the messages of
// RETR, DELE and QUIT replies), sent by a loopback peer while the session
// fetches into the store.
#include <cstdint>

#include "core/settings.h"
#include "protocols/pullwick_accounts.h"
#include "protocols/pullwick_session.h"
#include "tests/fuzz/fuzz_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Fetched messages pile up in the in-box: start again now and then.
constexpr int kRunsPerStore = 100;

struct PullwickEnvironment {
  PullwickEnvironment() { Prepare(); }
  void Prepare() {
    const uint32_t timeout = 5;
    if (RegWriteSetting("Delivery", "Timeout", kRegNumber, &timeout, sizeof timeout) != 1) {
      FuzzSetupFailed("fetch settings");
    }
  }
  FuzzStore store;
  int runs = 0;
};

CPullwickAccount AccountFor(uint8_t switches, uint16_t port) {
  CPullwickAccount account;
  account.UserID = "remote";
  account.Password = kFuzzPassword;
  account.POP3Server = "127.0.0.1";
  account.POPPort = port;
  account.UnknownTo = "alice@example.test";
  account.APOP = switches & 0x01;
  account.LeaveAllOnServer = (switches >> 1) & 0x01;
  account.LeaveCopy = (switches >> 2) & 0x01;
  account.UseDeleteAfterDays = (switches >> 3) & 0x01;
  account.DeleteAfterDays = 2;
  account.UseLeaveOnList = (switches >> 4) & 0x01;
  account.UseMapToList = (switches >> 5) & 0x01;
  if ((switches & 0x40) != 0) account.DeliverTo = "bob@example.test";
  return account;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PullwickEnvironment environment;
  if (size < 1) return 0;
  if (++environment.runs % kRunsPerStore == 0) {
    environment.store.Rebuild();
    environment.Prepare();
  }
  LoopbackPeer peer(data + 1, size - 1);
  {
    CPullwickSession session;
    session.SetAccount(AccountFor(data[0], peer.Port()));
    session.Fetch();
  }
  peer.Join();
  return 0;
}

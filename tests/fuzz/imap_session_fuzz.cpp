// tests/fuzz/imap_session_fuzz.cpp - what an IMAP client sends: the input
// is the whole client side of one connection, fed over loopback to a
// session of the IMAP engine run on the harness's thread (the plug-in runs
// it on a thread of its own; the session is the same). The command reader
// takes the bytes apart; the store alice logs in to holds a plain message
// and a multipart one with an attached message, so FETCH, SEARCH, COPY and
// STORE reach the message parser.
#include <cstdint>
#include <cstring>

#include "imap/imap_session.h"
#include "platform/socket.h"
#include "tests/fuzz/fuzz_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kRunsPerStore = 200;

struct ImapEnvironment {
  ImapEnvironment() {
    std::strncpy(binding.domain, kFuzzDomain, sizeof binding.domain - 1);
    Fill();
  }
  void Fill() {
    if (!store.PutMessage("alice",
                          "From: \"Bob B.\" <bob@example.test>\r\nTo: alice@example.test, group: c@d.test;\r\n"
                          "Subject: =?utf-8?q?one?=\r\nDate: Tue, 3 Jan 2023 10:00:00 +0130\r\n\r\n",
                          "first body\r\n") ||
        !store.PutMessage("alice",
                          "From: bob@example.test\r\nSubject: two\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=b\r\n\r\n",
                          "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nsecond\r\n"
                          "--b\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=m.eml\r\n\r\n"
                          "Subject: inner\r\nContent-Type: text/html\r\n\r\n<p>inner</p>\r\n"
                          "--b--\r\n")) {
      FuzzSetupFailed("messages for alice");
    }
  }
  FuzzStore store;
  ImapServiceBinding binding{};
  int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ImapEnvironment environment;
  // EXPUNGE, COPY, APPEND and RENAME change the store: start again now and then.
  if (++environment.runs % kRunsPerStore == 0) {
    environment.store.Rebuild();
    environment.Fill();
  }
  const LoopbackPair pair = MakeLoopbackPair();
  LoopbackFeeder feeder(pair.client, data, size);
  {
    ImapSession session;
    platform::SetNonBlocking(pair.server, true);
    session.connection.socket = pair.server;
    session.connection.connected = true;
    session.connection.peerAddress = pair.clientAddress.address;
    session.serviceContext = &environment.binding;
    session.storeFolder = environment.store.StorePath();
    RunSession(session);
  }
  feeder.Join();
  return 0;
}

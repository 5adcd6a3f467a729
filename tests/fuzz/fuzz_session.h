// tests/fuzz/fuzz_session.h - one server session of a harness: the input
// is the client's side of a loopback connection, fed while the session
// runs on the harness's thread.
// Contract: the session type has a constructor taking the service record,
// AttachSocket (socket, peer) and Run, as the SMTP and POP3 sessions do.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/service_config.h"
#include "protocols/dos_detector.h"
#include "tests/fuzz/fuzz_support.h"

template <class Session>
void RunSessionOnLoopback(const CServiceConfig& config, const uint8_t* data, std::size_t size) {
  const LoopbackPair pair = MakeLoopbackPair();
  LoopbackFeeder feeder(pair.client, data, size);
  {
    Session session(config);
    if (session.AttachSocket(pair.server, pair.clientAddress)) session.Run();
  }
  feeder.Join();
  // Failed logins and refusals of one input must not block the next.
  GetDoSDetector().ReleaseAddress(pair.clientAddress.address, 1);
}

// core/fake_dialer.h - a stand-in for the dial-up service in tests: it keeps
// which entry is connected and answers for it; how a dial goes is up to the
// test's own Dial, which sets m_connected when it succeeds.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/dialup.h"

class FakeDialer : public CDialBackend {
 public:
  explicit FakeDialer(std::string connected = {}) : m_connected(std::move(connected)) {}
  int HangUp(const std::string&) override {
    m_connected.clear();
    return 0;
  }
  uint32_t ConnectStatus(const std::string& entry) override {
    return entry == m_connected ? kRasConnected : kRasDisconnected;
  }
  std::vector<std::string> ActiveConnections() override {
    return m_connected.empty() ? std::vector<std::string>{} : std::vector<std::string>{m_connected};
  }

 protected:
  std::string m_connected;  // the entry dialled and not hung up
};

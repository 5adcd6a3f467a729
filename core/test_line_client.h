// core/test_line_client.h - test support: the client side of one TCP
// connection to a server under test, from a chosen loopback address, that
// sends lines ending in CR LF and reads lines without them.
// Contract: for tests only; every read waits at most the time-out given to
// Connect. One client per test thread.
#pragma once
#include <cstdint>
#include <string>

#include "core/tcp_session.h"

class CTestLineClient {
 public:
  // Connects to 127.0.0.1:port from `from`; reads nothing.
  bool Connect(uint16_t port, const std::string& from = "127.0.0.1", int timeoutSeconds = 20) {
    m_session.SetTimeout(timeoutSeconds);
    m_session.SetLocalAddress(from);
    return m_session.ConnectHost("127.0.0.1", port) != 0;
  }
  // Sends the text and CR LF; false when the send failed.
  bool Send(const std::string& line) { return SendRaw(line + "\r\n"); }
  bool SendRaw(const std::string& bytes) {
    return m_session.Send(bytes.data(), static_cast<int>(bytes.size()), false) != 0;
  }
  // The next line without its CR LF; false when the connection closed or
  // the time-out passed.
  bool ReadLine(std::string& line) { return m_session.ReadLine(line) >= 0; }
  // The next line, "" when none came.
  std::string ReadLine() {
    std::string line;
    return ReadLine(line) ? line : std::string();
  }
  // True when the server closed the connection (nothing more to read).
  bool ServerClosed() {
    std::string line;
    return !ReadLine(line);
  }
  // Drops the connection without a word.
  void Drop() { m_session.Close(); }
  CTcpSession& Session() { return m_session; }

 private:
  CTcpSession m_session;
};

// protocols/smtp_test_peer.h - tests: a scripted SMTP server on a loopback
// address that answers each command from a script, records what it was
// sent and can misbehave (multi-line refusals, temporary refusals, a drop
// in the middle of DATA, AUTH exchanges).
// Contract: test-only. Binds the given 127/8 address on a free port (or a
// given one); every connection runs on a thread of its own; every wait is
// bounded. The destructor closes the listener and joins every thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What one connection was sent.
struct PeerSession {
  std::vector<std::string> commands;  // every command line, without CR LF
  std::string mailFrom;               // the MAIL FROM argument
  std::vector<std::string> rcptTo;    // accepted RCPT TO arguments
  std::string data;                   // the raw DATA bytes up to the final dot
  bool completed = false;             // the final dot was seen and answered
};

struct PeerScript {
  std::string greeting = "220 peer.test ESMTP\r\n";
  std::string ehlo = "250-peer.test\r\n250 8BITMIME\r\n";
  std::string helo = "250 peer.test\r\n";
  std::string mail = "250 sender ok\r\n";
  // The reply to RCPT TO for an address (box@domain); default "250 ok".
  std::function<std::string(const std::string& address)> rcpt;
  std::string data = "354 go ahead\r\n";
  std::string dataEnd = "250 queued\r\n";
  bool dropInData = false;  // close the connection after the first data line
  // AUTH: the replies to "AUTH ..." and to each answer after it; the
  // answers are recorded in PeerSession::commands like commands.
  std::vector<std::string> auth;
  // Called when a connection is accepted, before the greeting (may wait).
  std::function<void()> beforeGreeting;
};

class CSmtpTestPeer {
 public:
  // Listens on address:port (0: a free port). IsListening tells whether it
  // could bind.
  CSmtpTestPeer(const std::string& address, uint16_t port, PeerScript script);
  ~CSmtpTestPeer();
  CSmtpTestPeer(const CSmtpTestPeer&) = delete;
  CSmtpTestPeer& operator=(const CSmtpTestPeer&) = delete;

  bool IsListening() const { return m_listener >= 0; }
  uint16_t Port() const { return m_port; }
  // Copies of the sessions so far (finished or running).
  std::vector<PeerSession> Sessions();
  int ConnectionCount() const { return m_connections.load(); }

 private:
  void AcceptLoop();
  void Serve(int socket, size_t index);

  PeerScript m_script;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_lock;
  std::vector<PeerSession> m_sessions;  // guarded by m_lock
  std::vector<std::thread> m_threads;   // guarded by m_lock
  std::thread m_acceptor;
};

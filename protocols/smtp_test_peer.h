// protocols/smtp_test_peer.h - tests: a scripted SMTP server on a loopback
// address that answers each command from a script, records what it was
// sent and can misbehave (multi-line refusals, temporary refusals, a drop
// in the middle of DATA, AUTH exchanges).
// Contract: test-only; a CScriptedPeer (scripted_peer.h) underneath: every
// connection runs on a thread of its own, every wait is bounded, the
// destructor joins every thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/scripted_peer.h"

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
  CSmtpTestPeer(const CSmtpTestPeer&) = delete;
  CSmtpTestPeer& operator=(const CSmtpTestPeer&) = delete;

  bool IsListening() const { return m_peer.IsListening(); }
  uint16_t Port() const { return m_peer.Port(); }
  // Copies of the sessions so far (finished or running).
  std::vector<PeerSession> Sessions();
  int ConnectionCount() const { return m_peer.ConnectionCount(); }

 private:
  void Serve(CPeerConnection& c, size_t index);

  PeerScript m_script;
  std::mutex m_lock;
  std::map<size_t, PeerSession> m_sessions;  // guarded by m_lock, by connection
  CScriptedPeer m_peer;  // last: its threads end before the rest goes
};

// imap/imap_test_env.h - a store with the box demo@example.test (password
// "demo") made once per test process, the engine started on it, and a
// client connected to a real session over a loopback socket.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_session.h"
#include "platform/socket.h"

class CMessageStore;

// The lines the engine logged so far, oldest first.
std::vector<std::string> ImapTestLogLines();

// The process-wide store folder (with its trailing "/"), made on first use.
const std::string& ImapTestStoreFolder();

// A client of one session: the server side of the connection is handed to
// vqCallServerService as the host would.
class ImapTestClient {
 public:
  // Connects from the loopback address `from`; with `serverBlocking` the
  // server's side is handed over in blocking mode (as a host may hand it).
  explicit ImapTestClient(const std::string& from = "127.0.0.1", bool serverBlocking = false);
  ~ImapTestClient();
  bool IsConnected() const { return m_socket != platform::kInvalidSocket; }
  void Send(const std::string& bytes);
  // One line without CR LF; "" with *ok false on time-out or close.
  std::string ReadLine(bool* ok = nullptr, int timeoutMs = 10000);
  // Lines up to and including the tagged one (tag + " ").
  std::string ReadUntilTagged(const std::string& tag);
  // Logs in as demo with LOGIN; true on OK.
  bool Login();
  // true when the server closed the connection within the time.
  bool WaitClosed(int timeoutMs = 10000);

 private:
  platform::SocketHandle m_socket = platform::kInvalidSocket;
  std::string m_pending;
};

// Time-outs of a few seconds (idle 1, command 1, literal 2) for one test;
// the engine's are put back after.
class ShortTimeOuts {
 public:
  ShortTimeOuts() : m_saved((ImapTestStoreFolder(), GetImapTimeOuts())) {  // the engine's start sets its own
    ImapTimeOuts t;
    t.idleSeconds = 1;
    t.commandSeconds = 1;
    t.literalSeconds = 2;
    SetImapTimeOuts(t);
  }
  ~ShortTimeOuts() { SetImapTimeOuts(m_saved); }
  ShortTimeOuts(const ShortTimeOuts&) = delete;
  ShortTimeOuts& operator=(const ShortTimeOuts&) = delete;

 private:
  ImapTimeOuts m_saved;
};

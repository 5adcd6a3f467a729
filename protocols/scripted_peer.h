// protocols/scripted_peer.h - tests: a server on a loopback address whose
// every connection is served by the test's own function, over a line
// connection with bounded waits. The scripted SMTP and POP3 peers of the
// tests, and peers that misbehave on purpose, are built on it.
// Contract: test-only. Binds the given 127/8 address on a free port (or a
// given one); each connection runs on a thread of its own; the destructor
// closes the listener and joins every thread. The serve function must not
// outlive what it uses: declare the peer after it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One accepted connection.
class CPeerConnection {
 public:
  explicit CPeerConnection(int socket) : m_socket(socket) {}
  ~CPeerConnection();
  CPeerConnection(const CPeerConnection&) = delete;
  CPeerConnection& operator=(const CPeerConnection&) = delete;

  // Every byte; false when the peer went away.
  bool Send(const std::string& bytes);
  // One line with its CR LF; false on close, error or a wait of 10 s.
  bool ReadLine(std::string& line);
  // Ends the connection now (later reads and sends fail).
  void Close();

 private:
  int m_socket;
  std::string m_buffer;
};

class CScriptedPeer {
 public:
  // index: the connection's number from 0.
  using Serve = std::function<void(CPeerConnection& connection, size_t index)>;

  CScriptedPeer(const std::string& address, uint16_t port, Serve serve);
  ~CScriptedPeer();
  CScriptedPeer(const CScriptedPeer&) = delete;
  CScriptedPeer& operator=(const CScriptedPeer&) = delete;

  bool IsListening() const { return m_listener >= 0; }
  uint16_t Port() const { return m_port; }
  int ConnectionCount() const { return m_connections.load(); }

 private:
  void AcceptLoop();

  Serve m_serve;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_lock;
  std::vector<std::thread> m_threads;  // guarded by m_lock
  std::thread m_acceptor;
};

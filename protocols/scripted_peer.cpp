// protocols/scripted_peer.cpp - the scripted loopback peer of the tests.
#include "protocols/scripted_peer.h"

#include "platform/socket.h"

namespace {

// Limits each single wait in ReadLine, not the whole line: every block that arrives starts a new
// wait.
constexpr int kWaitMs = 10000;

}  // namespace

CPeerConnection::~CPeerConnection() { Close(); }

// The reset to -1 lets Close run twice, as when the serve function closes early and the destructor
// follows. Without it the second call could close a number already given to another socket.
void CPeerConnection::Close() {
  if (m_socket < 0) return;
  platform::CloseSocket(m_socket);
  m_socket = -1;
}

bool CPeerConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (m_socket < 0) return false;
    // One call may take only part of the bytes, so the loop goes on from the count sent so far.
    const int n = platform::SendBytes(m_socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool CPeerConnection::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    // The buffer is searched before the socket is read, since one block can hold several lines.
    // After "A\r\nB\r\n" arrives, the first call returns "A\r\n" and the second returns "B\r\n"
    // without waiting.
    const size_t end = m_buffer.find("\r\n");
    if (end != std::string::npos) {
      line = m_buffer.substr(0, end + 2);
      m_buffer.erase(0, end + 2);
      return true;
    }
    if (m_socket < 0) return false;
    platform::SocketWaitResult wait;
    if (platform::WaitSocket(m_socket, true, false, kWaitMs, &wait) <= 0) return false;
    char block[4096];
    const int n = platform::ReceiveBytes(m_socket, block, sizeof block);
    if (n <= 0) return false;
    m_buffer.append(block, static_cast<size_t>(n));
  }
}

CScriptedPeer::CScriptedPeer(const std::string& address, uint16_t port, Serve serve) : m_serve(std::move(serve)) {
  const int s = platform::CreateTcpSocket();
  if (s < 0) return;
  platform::SetReuseAddress(s, true);
  if (platform::BindSocket(s, platform::MakeSocketAddress(address, port)) != 0 || platform::ListenSocket(s, 16) != 0) {
    platform::CloseSocket(s);
    return;
  }
  platform::SocketAddressV4 bound;
  platform::GetLocalAddress(s, &bound);
  m_port = platform::NetworkToHost16(bound.port);
  m_listener = s;
  // Started last, because AcceptLoop reads m_listener. A failed setup leaves m_listener at -1 and
  // no thread to join.
  m_acceptor = std::thread([this] { AcceptLoop(); });
}

CScriptedPeer::~CScriptedPeer() {
  m_stop = true;
  // The acceptor ends first: after this join nobody waits on the listener or adds to m_threads.
  if (m_acceptor.joinable()) m_acceptor.join();
  if (m_listener >= 0) platform::CloseSocket(m_listener);
  std::vector<std::thread> threads;
  {
    std::scoped_lock lock(m_lock);
    threads.swap(m_threads);
  }
  for (std::thread& t : threads) t.join();
}

void CScriptedPeer::AcceptLoop() {
  while (!m_stop) {
    platform::SocketWaitResult wait;
    // The short wait bounds how long the destructor waits for the loop to see m_stop.
    if (platform::WaitSocket(m_listener, true, false, 50, &wait) <= 0) continue;
    const int s = platform::AcceptSocket(m_listener, nullptr);
    if (s < 0) continue;
    const size_t index = static_cast<size_t>(m_connections++);
    std::scoped_lock lock(m_lock);
    m_threads.emplace_back([this, s, index] {
      CPeerConnection connection(s);
      m_serve(connection, index);
    });
  }
}

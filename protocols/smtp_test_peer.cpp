// protocols/smtp_test_peer.cpp - the scripted SMTP server of the tests.
#include "protocols/smtp_test_peer.h"

#include <cctype>

#include "platform/socket.h"

namespace {

constexpr int kWaitMs = 10000;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The text between "<" and ">" of a command argument.
std::string Bracketed(const std::string& line) {
  const size_t open = line.find('<');
  const size_t close = line.find('>', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

class Connection {
 public:
  explicit Connection(int socket) : m_socket(socket) {}
  ~Connection() { platform::CloseSocket(m_socket); }
  bool Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const int n = platform::SendBytes(m_socket, text.data() + sent, static_cast<int>(text.size() - sent));
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // One line with its CR LF; false on close, error or time-out.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      const size_t end = m_buffer.find("\r\n");
      if (end != std::string::npos) {
        line = m_buffer.substr(0, end + 2);
        m_buffer.erase(0, end + 2);
        return true;
      }
      platform::SocketWaitResult wait;
      if (platform::WaitSocket(m_socket, true, false, kWaitMs, &wait) <= 0) return false;
      char block[4096];
      const int n = platform::ReceiveBytes(m_socket, block, sizeof block);
      if (n <= 0) return false;
      m_buffer.append(block, static_cast<size_t>(n));
    }
  }

 private:
  int m_socket;
  std::string m_buffer;
};

}  // namespace

CSmtpTestPeer::CSmtpTestPeer(const std::string& address, uint16_t port, PeerScript script)
    : m_script(std::move(script)) {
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
  m_acceptor = std::thread([this] { AcceptLoop(); });
}

CSmtpTestPeer::~CSmtpTestPeer() {
  m_stop = true;
  if (m_acceptor.joinable()) m_acceptor.join();
  if (m_listener >= 0) platform::CloseSocket(m_listener);
  std::vector<std::thread> threads;
  {
    std::scoped_lock lock(m_lock);
    threads.swap(m_threads);
  }
  for (std::thread& t : threads) t.join();
}

std::vector<PeerSession> CSmtpTestPeer::Sessions() {
  std::scoped_lock lock(m_lock);
  return m_sessions;
}

void CSmtpTestPeer::AcceptLoop() {
  while (!m_stop) {
    platform::SocketWaitResult wait;
    if (platform::WaitSocket(m_listener, true, false, 50, &wait) <= 0) continue;
    const int s = platform::AcceptSocket(m_listener, nullptr);
    if (s < 0) continue;
    ++m_connections;
    std::scoped_lock lock(m_lock);
    m_sessions.emplace_back();
    const size_t index = m_sessions.size() - 1;
    m_threads.emplace_back([this, s, index] { Serve(s, index); });
  }
}

void CSmtpTestPeer::Serve(int socket, size_t index) {
  Connection c(socket);
  auto record = [&](auto change) {
    std::scoped_lock lock(m_lock);
    change(m_sessions[index]);
  };
  if (m_script.beforeGreeting) m_script.beforeGreeting();
  if (!c.Send(m_script.greeting)) return;
  std::string line;
  while (c.ReadLine(line)) {
    const std::string text = line.substr(0, line.size() - 2);
    record([&](PeerSession& s) { s.commands.push_back(text); });
    const std::string verb = Upper(text.substr(0, text.find(' ')));
    std::string reply = "502 unknown\r\n";
    if (verb == "EHLO") {
      reply = m_script.ehlo;
    } else if (verb == "HELO") {
      reply = m_script.helo;
    } else if (verb == "AUTH") {
      for (size_t step = 0; step < m_script.auth.size(); ++step) {
        if (!c.Send(m_script.auth[step])) return;
        if (step + 1 == m_script.auth.size() || !c.ReadLine(line)) break;
        const std::string answer = line.substr(0, line.size() - 2);
        record([&](PeerSession& s) { s.commands.push_back(answer); });
      }
      continue;
    } else if (verb == "MAIL") {
      reply = m_script.mail;
      if (reply[0] == '2') record([&](PeerSession& s) { s.mailFrom = Bracketed(text); });
    } else if (verb == "RCPT") {
      const std::string address = Bracketed(text);
      reply = m_script.rcpt ? m_script.rcpt(address) : "250 ok\r\n";
      if (reply[0] == '2') record([&](PeerSession& s) { s.rcptTo.push_back(address); });
    } else if (verb == "DATA") {
      if (!c.Send(m_script.data)) return;
      if (m_script.data[0] != '3') continue;
      std::string data;
      while (c.ReadLine(line)) {
        if (m_script.dropInData) return;
        if (line == ".\r\n") break;
        data += line;
      }
      record([&](PeerSession& s) { s.data = data; });
      if (!c.Send(m_script.dataEnd)) return;
      if (m_script.dataEnd[0] == '2') record([&](PeerSession& s) { s.completed = true; });
      continue;
    } else if (verb == "RSET" || verb == "NOOP") {
      reply = "250 ok\r\n";
    } else if (verb == "QUIT") {
      c.Send("221 bye\r\n");
      return;
    }
    if (!c.Send(reply)) return;
  }
}

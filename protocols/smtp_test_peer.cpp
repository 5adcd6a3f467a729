// protocols/smtp_test_peer.cpp - the scripted SMTP server of the tests.
#include "protocols/smtp_test_peer.h"

#include <cctype>

#include "core/common/ascii_case.h"

namespace {

// The text between "<" and ">" of a command argument.
std::string Bracketed(const std::string& line) {
  const size_t open = line.find('<');
  // Without "<" the search starts at 0 only to have a valid position; the next line discards its
  // result.
  const size_t close = line.find('>', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

// The members are built in declaration order, so script, lock and map exist before m_peer can call
// Serve.
CSmtpTestPeer::CSmtpTestPeer(const std::string& address, uint16_t port, PeerScript script)
    : m_script(std::move(script)), m_peer(address, port, [this](CPeerConnection& c, size_t index) { Serve(c, index); }) {}

std::vector<PeerSession> CSmtpTestPeer::Sessions() {
  std::scoped_lock lock(m_lock);
  std::vector<PeerSession> sessions;
  for (const auto& [index, session] : m_sessions) sessions.push_back(session);
  return sessions;
}

void CSmtpTestPeer::Serve(CPeerConnection& c, size_t index) {
  {
    std::scoped_lock lock(m_lock);
    // Creates the record at once, so a connection that sends nothing still appears in Sessions().
    m_sessions[index];
  }
  // The lock covers just the change and no network call, so Sessions() need not wait for a slow
  // client. A change must not call record or Sessions(), as the mutex is not recursive.
  auto record = [&](auto change) {
    std::scoped_lock lock(m_lock);
    change(m_sessions[index]);
  };
  if (m_script.beforeGreeting) m_script.beforeGreeting();
  if (!c.Send(m_script.greeting)) return;
  std::string line;
  while (c.ReadLine(line)) {
    // ReadLine leaves the CR LF on the line, so the last two characters are cut.
    const std::string text = line.substr(0, line.size() - 2);
    record([&](PeerSession& s) { s.commands.push_back(text); });
    const std::string verb = UpperAscii(text.substr(0, text.find(' ')));
    std::string reply = "502 unknown\r\n";
    if (verb == "EHLO") {
      reply = m_script.ehlo;
    } else if (verb == "HELO") {
      reply = m_script.helo;
    } else if (verb == "AUTH") {
      for (size_t step = 0; step < m_script.auth.size(); ++step) {
        if (!c.Send(m_script.auth[step])) return;
        // No answer is read after the last reply: three scripted replies mean two recorded
        // answers.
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
      // Connections run on separate threads, so a scripted function with state of its own needs
      // its own locking.
      reply = m_script.rcpt ? m_script.rcpt(address) : "250 ok\r\n";
      if (reply[0] == '2') record([&](PeerSession& s) { s.rcptTo.push_back(address); });
    } else if (verb == "DATA") {
      if (!c.Send(m_script.data)) return;
      if (m_script.data[0] != '3') continue;
      std::string data;
      while (c.ReadLine(line)) {
        // Checked after a line has been read, so the client's data has begun; nothing is stored in
        // the session's data.
        if (m_script.dropInData) return;
        if (line == ".\r\n") break;
        data += line;
      }
      // Stored before the reply goes out, so a client that has its answer can already find the
      // data in Sessions(). Dot-stuffing is left in.
      record([&](PeerSession& s) { s.data = data; });
      if (!c.Send(m_script.dataEnd)) return;
      if (m_script.dataEnd[0] == '2') record([&](PeerSession& s) { s.completed = true; });
      continue;
    } else if (verb == "RSET" || verb == "NOOP") {
      // RSET only gets an answer; the sender and recipients recorded so far stay.
      reply = "250 ok\r\n";
    } else if (verb == "QUIT") {
      c.Send("221 bye\r\n");
      return;
    }
    if (!c.Send(reply)) return;
  }
}

// protocols/dns_test_server.cpp - scripted responder, reply builder and the
// dnsmasq run for the DNS tests.
#include "protocols/dns_test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "protocols/dns_resolver.h"

namespace {
const platform::Ipv4Bytes kLoopback = {127, 0, 0, 1};

// Network byte order; only the low 16 bits of v are written, so a 32-bit value goes out as two
// calls, high half first.
void PutU16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Finds the offset just past the question by hopping from length byte to length byte, then adding
// the zero byte and four bytes of type and class. For "a.test" pos goes 12, 14, 19 and the result
// is 24. A query that is cut short can give a result beyond its size, so callers compare the two.
size_t QuestionEnd(const Bytes& query) {
  size_t pos = 12;
  while (pos < query.size() && query[pos] != 0) pos += 1 + query[pos];
  return pos + 1 + 4;
}
}  // namespace

Bytes TestWireName(const std::string& name) {
  Bytes out;
  std::stringstream labels(name);
  std::string label;
  while (std::getline(labels, label, '.')) {
    // A leading or doubled dot yields an empty label, whose zero length byte would end the name
    // early.
    if (label.empty()) continue;
    out.push_back(uint8_t(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  return out;
}

Bytes TestAData(int a, int b, int c, int d) { return {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}; }

Bytes TestMxData(uint16_t preference, const std::string& host) {
  Bytes out;
  PutU16(out, preference);
  Bytes name = TestWireName(host);
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

Bytes TestReply(const Bytes& query, const std::vector<TestRecord>& answers, uint16_t flags, int rcode) {
  // Copying stops after the question, so additional records in the query are not echoed. The
  // header bytes are then patched in place, which needs a query holding a full header.
  Bytes out(query.begin(), query.begin() + std::min(query.size(), QuestionEnd(query)));
  out[2] = uint8_t(0x81 | (flags >> 8));  // QR, RD
  // The response code comes only from rcode: the low four bits of flags are masked off. With rcode
  // 3 and no flags this byte is 0x83.
  out[3] = uint8_t(0x80 | (flags & 0xF0) | (rcode & 0x0F));
  out[6] = uint8_t(answers.size() >> 8);
  out[7] = uint8_t(answers.size());
  for (const TestRecord& r : answers) {
    Bytes name = r.rawName.empty() ? TestWireName(r.name) : r.rawName;
    out.insert(out.end(), name.begin(), name.end());
    PutU16(out, r.type);
    PutU16(out, r.recordClass);
    PutU16(out, r.ttl >> 16);
    PutU16(out, r.ttl & 0xFFFF);
    // A non-zero delta makes the length lie: four data bytes with delta 2 announce six, while four
    // still follow.
    PutU16(out, uint32_t(int(r.data.size()) + r.rdlengthDelta));
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  return out;
}

std::string TestQuestionName(const Bytes& query) {
  std::string name;
  size_t pos = 12;
  while (pos < query.size() && query[pos] != 0) {
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(&query[pos + 1]), query[pos]);
    pos += 1 + query[pos];
  }
  return name;
}

uint16_t TestQuestionType(const Bytes& query) {
  size_t end = QuestionEnd(query);
  // The type is the first two of the question's last four bytes; 0 means the query ended too
  // early.
  return end <= query.size() ? uint16_t((query[end - 4] << 8) | query[end - 3]) : 0;
}

CScriptedDnsServer::CScriptedDnsServer(Script script) : m_script(std::move(script)) {
  EXPECT_TRUE(m_socket.Open() && m_socket.Bind(kLoopback, 0));
  m_port = m_socket.LocalPort();
  // Started last, because Run uses the bound socket and the script at once.
  m_thread = std::thread([this] { Run(); });
}

CScriptedDnsServer::~CScriptedDnsServer() {
  // Run tests the flag between bounded waits, so it must be set before the join, or the join would
  // never return.
  m_stop = true;
  m_thread.join();
}

std::string CScriptedDnsServer::Address() const { return "127.0.0.1:" + std::to_string(m_port); }

std::vector<Bytes> CScriptedDnsServer::Queries() const {
  std::scoped_lock lock(m_lock);
  return m_seen;
}

void CScriptedDnsServer::Run() {
  Bytes buffer(4096);
  while (!m_stop) {
    if (m_socket.WaitReadable(20) != platform::WaitResult::kReady) continue;
    size_t length = 0;
    platform::Ipv4Bytes from{};
    uint16_t port = 0;
    if (m_socket.ReceiveFrom(buffer.data(), buffer.size(), length, from, port) != platform::IoResult::kDone) {
      continue;
    }
    Bytes query(buffer.begin(), buffer.begin() + std::min(length, buffer.size()));
    {
      // The lock is dropped before the script runs, so a script may call Queries() without
      // deadlock.
      std::scoped_lock lock(m_lock);
      m_seen.push_back(query);
    }
    ++m_queries;
    // The script runs on the responder's thread; an empty result sends nothing, which the client
    // sees as silence.
    for (const Bytes& reply : m_script(query)) m_socket.SendTo(reply.data(), reply.size(), from, port);
  }
}

CDnsmasqServer::CDnsmasqServer(const std::string& folder, const std::vector<std::string>& options) {
  const std::string pidFile = folder + "/dnsmasq.pid";
  // A free port: bind one, read it back, let it go for dnsmasq.
  for (int tries = 0; tries < 5 && m_pid == 0; ++tries) {
    {
      // The inner scope ends the probe before dnsmasq binds the port. Another process may take it
      // in between, hence up to five tries, each with a new port.
      platform::UdpSocket probe;
      if (!probe.Open() || !probe.Bind(kLoopback, 0)) return;
      m_port = probe.LocalPort();
    }
    std::string command =
        "dnsmasq --conf-file=/dev/null --listen-address=127.0.0.1 --bind-interfaces"
        " --no-resolv --no-hosts --local=/test/ --pid-file=" +
        pidFile + " --port=" + std::to_string(m_port);
    // The quotes keep the shell from splitting an option, which therefore must not contain a
    // single quote itself.
    for (const std::string& option : options) command += " '" + option + "'";
    command += " 2>/dev/null";
    if (std::system(command.c_str()) != 0) continue;
    std::ifstream in(pidFile);
    in >> m_pid;
  }
  if (m_pid <= 0) return;
  // Ready once it answers: ask with the resolver itself, bounded.
  CDnsResolver probe({}, folder + "/no-hosts");
  DnsQueryLimits limits;
  limits.waitsPerAttempt = 20;
  limits.attempts = 50;
  probe.SetLimits(limits);
  // On failure m_pid stays set, so the destructor still stops the process.
  EXPECT_TRUE(probe.DnsQuery(Address(), "ready.test", 1)) << "dnsmasq did not answer";
}

CDnsmasqServer::~CDnsmasqServer() {
  // A pid of 0 must not reach kill, which would signal the whole process group.
  if (m_pid > 0) {
    std::string command = "kill " + std::to_string(m_pid);
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

std::string CDnsmasqServer::Address() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string MakeTestFolder() {
  // The serial separates calls within one process, the random number separates test processes
  // running side by side.
  static std::atomic<int> serial{0};
  std::random_device random;
  std::filesystem::path base(testing::TempDir());
  std::filesystem::path folder =
      base / ("dns_" + std::to_string(random()) + "_" + std::to_string(serial.fetch_add(1)));
  std::filesystem::create_directories(folder);
  return folder.string();
}

void WriteTestFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

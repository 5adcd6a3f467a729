// protocols/dns_test_server.h - name servers for the DNS tests: a scripted
// UDP responder on 127.0.0.1 whose replies a test writes byte by byte, the
// reply builder it uses, and a dnsmasq run on a free loopback port.
// Contract: test-only. Everything binds 127.0.0.1; every wait is bounded.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"

using Bytes = std::vector<uint8_t>;

// Wire form of a plain dotted name (no escapes), written independently of
// the code under test.
Bytes TestWireName(const std::string& name);

// One resource record as a test writes it; `rawName` replaces the encoded
// owner name when set (pointers, loops).
struct TestRecord {
  std::string name{};
  uint16_t type = 1;
  Bytes data{};
  uint32_t ttl = 60;
  uint16_t recordClass = 1;
  Bytes rawName{};
  int rdlengthDelta = 0;  // written RDLENGTH = data size + delta
};

Bytes TestAData(int a, int b, int c, int d);
Bytes TestMxData(uint16_t preference, const std::string& host);

// A reply to `query`: its id and question, the response bit, the given
// answers; `flags` is OR-ed into the flag word (e.g. 0x0200 truncated).
Bytes TestReply(const Bytes& query, const std::vector<TestRecord>& answers, uint16_t flags = 0,
                int rcode = 0);

// The name asked in a query and its type, read by the test's own reader.
std::string TestQuestionName(const Bytes& query);
uint16_t TestQuestionType(const Bytes& query);

// A UDP responder on 127.0.0.1 and a free port: every query received is
// handed to the script, whose datagrams are sent back in order.
class CScriptedDnsServer {
 public:
  using Script = std::function<std::vector<Bytes>(const Bytes& query)>;
  explicit CScriptedDnsServer(Script script);
  ~CScriptedDnsServer();
  CScriptedDnsServer(const CScriptedDnsServer&) = delete;
  CScriptedDnsServer& operator=(const CScriptedDnsServer&) = delete;

  // "127.0.0.1:<port>", as a name-server entry.
  std::string Address() const;
  uint16_t Port() const { return m_port; }
  int QueriesSeen() const { return m_queries.load(); }
  std::vector<Bytes> Queries() const;

 private:
  void Run();

  platform::UdpSocket m_socket;
  uint16_t m_port = 0;
  Script m_script;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_queries{0};
  mutable std::mutex m_lock;
  std::vector<Bytes> m_seen;  // guarded by m_lock
  std::thread m_thread;
};

// dnsmasq answering for the zone .test with the given extra options,
// nothing forwarded. Started daemonised with a pid file and stopped by that
// pid. IsRunning is false when dnsmasq could not be started.
class CDnsmasqServer {
 public:
  CDnsmasqServer(const std::string& folder, const std::vector<std::string>& options);
  ~CDnsmasqServer();
  bool IsRunning() const { return m_pid > 0; }
  std::string Address() const;

 private:
  uint16_t m_port = 0;
  long m_pid = 0;
};

// A fresh folder under the test temporary directory.
std::string MakeTestFolder();
void WriteTestFile(const std::string& path, const std::string& text);

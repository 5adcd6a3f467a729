#include "core/listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "core/common/ip_range_list.h"
#include "core/disk_watchdog.h"
#include "core/net_test_env.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "core/test_line_client.h"
#include "platform/dynamic_library.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace {

// Connects from the given local address and reads one line; "" when the
// server closed the connection without a word.
std::string ConnectAndReadLine(uint16_t port, const std::string& from = "127.0.0.1") {
  CTestLineClient client;
  if (!client.Connect(port, from, 10)) return "<no connection>";
  return client.ReadLine();
}

// Connects with the platform directly (the session class refuses to connect
// while the server is interrupted) and reads until the server closes: what
// came, or "<left open>" when it did not close within 5 s.
std::string ReadToClose(uint16_t port) {
  platform::SocketHandle s = platform::CreateTcpSocket();
  if (platform::ConnectSocket(s, platform::MakeSocketAddress("127.0.0.1", port)) != 0) {
    platform::CloseSocket(s);
    return "<no connection>";
  }
  std::string got;
  for (int waited = 0; waited < 5000; waited += 100) {
    platform::SocketWaitResult ready;
    if (platform::WaitSocket(s, true, false, 100, &ready) == 0) continue;
    char buf[256];
    const int n = platform::ReceiveBytes(s, buf, sizeof buf);
    if (n <= 0) {
      platform::CloseSocket(s);
      return got;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  platform::CloseSocket(s);
  return "<left open>";
}

// Waits, bounded, until the listener's connection threads have ended.
void WaitIdle(CListenSocket& listener) {
  for (int i = 0; i < 1000 && listener.RunningSessions() > 0; ++i) platform::SleepMs(10);
}

// An SMTP-kind session that greets the peer with a fixed line.
class GreetingSession : public IListenerSession {
 public:
  int Accept(CListenSocket& listener) override {
    platform::SocketAddressV4 peer;
    m_socket = listener.AcceptConnection(&peer);
    return m_socket != platform::kInvalidSocket;
  }
  int Run() override {
    std::string greeting = "220 hello\r\n";
    platform::SendBytes(m_socket, greeting.data(), static_cast<int>(greeting.size()));
    return 0;
  }
  ~GreetingSession() override {
    if (m_socket != platform::kInvalidSocket) platform::CloseSocket(m_socket);
  }

 protected:
  platform::SocketHandle Socket() const { return m_socket; }

 private:
  platform::SocketHandle m_socket = platform::kInvalidSocket;
};

ListenerSessionFactory Greeting() {
  return [](const CServiceConfig&) { return std::make_unique<GreetingSession>(); };
}

// A session that greets and keeps its connection until the peer closes it
// (at most 20 s).
class HoldingSession : public GreetingSession {
 public:
  int Run() override {
    GreetingSession::Run();
    for (int i = 0; i < 200; ++i) {
      platform::SocketWaitResult ready;
      const int waited = platform::WaitSocket(Socket(), true, false, 100, &ready);
      if (waited < 0) break;
      char byte = 0;
      if (waited > 0 && platform::ReceiveBytes(Socket(), &byte, 1) <= 0) break;
    }
    return 0;
  }
};

// A session that greets with the setting General\\Greeting and answers a
// line with it again.
class SettingSession : public GreetingSession {
 public:
  int Run() override {
    const std::string first = "220 " + SettingText("General", "Greeting") + "\r\n";
    platform::SendBytes(Socket(), first.data(), static_cast<int>(first.size()));
    platform::SocketWaitResult ready;
    char byte = 0;
    if (platform::WaitSocket(Socket(), true, false, 10000, &ready) <= 0 ||
        platform::ReceiveBytes(Socket(), &byte, 1) <= 0) {
      return 0;
    }
    const std::string again = "250 " + SettingText("General", "Greeting") + "\r\n";
    platform::SendBytes(Socket(), again.data(), static_cast<int>(again.size()));
    return 0;
  }
};

// Replaces the first `from` in the settings file by `to`, as another
// program editing the file would.
void EditSettingsFile(const std::string& from, const std::string& to) {
  const std::string path = platform::RegistryFilePath();
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Opens the listener on 127.0.0.1 with a free port; the port.
uint16_t ListenOnLoopback(CListenSocket& listener) {
  EXPECT_EQ(listener.Create(0, "127.0.0.1"), 1);
  EXPECT_EQ(listener.Listen(), 1);
  std::string address;
  uint16_t port = 0;
  EXPECT_TRUE(listener.GetSockName(address, port));
  EXPECT_EQ(address, "127.0.0.1");
  return port;
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetServerStateAndWake(0); }
};

TEST_F(ListenerTest, OneConnectionThreadServesConnectionsThatComeOneAfterAnother) {
  ListenerSetSessionFactory(kListenerSmtp, Greeting());
  CServiceConfig config;
  config.m_type = kServiceSmtp;
  CListenSocket listener(kListenerSmtp, config);
  uint16_t port = ListenOnLoopback(listener);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ConnectAndReadLine(port), "220 hello") << "connection " << i;
    WaitIdle(listener);
  }
  EXPECT_EQ(listener.ThreadsStarted(), 1u) << "the thread waited for the next connection";
  EXPECT_EQ(listener.LiveThreads(), 1);
  listener.WaitForSessions();
  EXPECT_EQ(listener.LiveThreads(), 0) << "idle threads end when told";
  EXPECT_EQ(ConnectAndReadLine(port), "220 hello") << "and a new one serves the next connection";
  ListenerSetSessionFactory(kListenerSmtp, nullptr);
}

TEST_F(ListenerTest, ConnectionsThatStayTogetherEachGetAThreadAndIdleThreadsAreBounded) {
  ListenerSetSessionFactory(kListenerSmtp,
                            [](const CServiceConfig&) { return std::make_unique<HoldingSession>(); });
  CServiceConfig config;
  config.m_type = kServiceSmtp;
  CListenSocket listener(kListenerSmtp, config);
  uint16_t port = ListenOnLoopback(listener);
  for (const int count : {3, kMaxIdleConnectionThreads + 6}) {
    SCOPED_TRACE(count);
    const uint64_t startedBefore = listener.ThreadsStarted();
    const int idleBefore = listener.LiveThreads();
    std::vector<std::unique_ptr<CTestLineClient>> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<CTestLineClient>());
      ASSERT_TRUE(clients.back()->Connect(port, "127.0.0.1", 10));
      // Every connection is served while the ones before it still hold
      // their threads: none waits for another to end.
      ASSERT_EQ(clients.back()->ReadLine(), "220 hello") << "connection " << i;
    }
    EXPECT_EQ(listener.RunningSessions(), count);
    EXPECT_EQ(listener.ThreadsStarted() - startedBefore, uint64_t(count - idleBefore))
        << "idle threads were taken before new ones were started";
    clients.clear();
    WaitIdle(listener);
    EXPECT_EQ(listener.RunningSessions(), 0);
    // The threads beyond the bound end after their session.
    const int idle = std::min(count, kMaxIdleConnectionThreads);
    for (int i = 0; i < 500 && listener.LiveThreads() > idle; ++i) platform::SleepMs(10);
    EXPECT_EQ(listener.LiveThreads(), idle);
  }
  ListenerSetSessionFactory(kListenerSmtp, nullptr);
}

// Connections that wait to be taken together are all served on one notice,
// each on a thread of its own, and the notice comes on again once none
// waits.
TEST_F(ListenerTest, ConnectionsWaitingTogetherAreTakenOnOneNotice) {
  ListenerSetSessionFactory(kListenerSmtp,
                            [](const CServiceConfig&) { return std::make_unique<HoldingSession>(); });
  CServiceConfig config;
  config.m_type = kServiceSmtp;
  CListenSocket listener(kListenerSmtp, config);
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  int notices = 0;
  listener.SetDispatcher([&](CListenSocket& l) {
    {
      // The first notice waits until every connection of the burst is there.
      std::unique_lock lock(mutex);
      ++notices;
      opened.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    }
    l.OnAccept(0);
  });
  const uint16_t port = ListenOnLoopback(listener);
  std::vector<std::unique_ptr<CTestLineClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<CTestLineClient>());
    ASSERT_TRUE(clients.back()->Connect(port, "127.0.0.1", 10));
  }
  for (int i = 0; i < 500; ++i) {
    std::scoped_lock lock(mutex);
    if (notices > 0) break;
    platform::SleepMs(10);
  }
  {
    std::scoped_lock lock(mutex);
    open = true;
  }
  opened.notify_all();
  for (size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(clients[i]->ReadLine(), "220 hello") << "connection " << i;
  {
    std::scoped_lock lock(mutex);
    EXPECT_EQ(notices, 1) << "one notice took every waiting connection";
  }
  CTestLineClient later;
  ASSERT_TRUE(later.Connect(port, "127.0.0.1", 10));
  EXPECT_EQ(later.ReadLine(), "220 hello");
  {
    std::scoped_lock lock(mutex);
    EXPECT_EQ(notices, 2) << "the notice came on again";
  }
  clients.clear();
  ListenerSetSessionFactory(kListenerSmtp, nullptr);
}

TEST_F(ListenerTest, ASettingChangedInTheFileReachesTheNextSessionOnTheSameThread) {
  ASSERT_EQ(RegWriteSetting("General", "Greeting", kRegString, "first", 6), 1);
  ListenerSetSessionFactory(kListenerSmtp,
                            [](const CServiceConfig&) { return std::make_unique<SettingSession>(); });
  CServiceConfig config;
  config.m_type = kServiceSmtp;
  CListenSocket listener(kListenerSmtp, config);
  uint16_t port = ListenOnLoopback(listener);
  {
    CTestLineClient client;
    ASSERT_TRUE(client.Connect(port, "127.0.0.1", 10));
    EXPECT_EQ(client.ReadLine(), "220 first");
    EditSettingsFile("\"first\"", "\"second one\"");
    ASSERT_TRUE(client.Send("x"));
    EXPECT_EQ(client.ReadLine(), "250 first") << "a running session keeps the settings it began with";
  }
  WaitIdle(listener);
  {
    CTestLineClient client;
    ASSERT_TRUE(client.Connect(port, "127.0.0.1", 10));
    EXPECT_EQ(client.ReadLine(), "220 second one") << "the next session reads the changed file";
    ASSERT_TRUE(client.Send("x"));
    EXPECT_EQ(client.ReadLine(), "250 second one");
  }
  WaitIdle(listener);
  EXPECT_EQ(listener.ThreadsStarted(), 1u) << "both sessions ran on one thread";
  ListenerSetSessionFactory(kListenerSmtp, nullptr);
  EXPECT_EQ(RegDeleteSettingValue("General", "Greeting"), 1);
}

TEST_F(ListenerTest, ConnectionWithoutASessionIsClosedAndTheNextIsStillServed) {
  ListenerSetSessionFactory(kListenerPop3, nullptr);
  CServiceConfig config;
  CListenSocket listener(kListenerPop3, config);
  uint16_t port = ListenOnLoopback(listener);
  EXPECT_EQ(ConnectAndReadLine(port), "") << "accepted and closed";
  WaitIdle(listener);
  ListenerSetSessionFactory(kListenerPop3, Greeting());
  EXPECT_EQ(ConnectAndReadLine(port), "220 hello") << "the listener is still told of connections";
  ListenerSetSessionFactory(kListenerPop3, nullptr);
}

// A session that greets, closes its connection counting itself out first,
// and lingers on its thread a while after.
class ClosingSession : public GreetingSession {
 public:
  int Run() override {
    GreetingSession::Run();
    ConnectionClosing();
    platform::ShutdownSocket(Socket());
    platform::SleepMs(1500);
    return 0;
  }
};

// The sessions of a protocol in all are bounded by its setting: one past
// the bound is told so at once in the protocol's words (or, on a TLS port,
// only closed) and gets no thread; a session counts until its connection
// closes, not until its thread is done.
TEST_F(ListenerTest, SessionsInAllAreBoundedBySettingAndCountedOutAtTheirClose) {
  const uint32_t two = 2;
  ASSERT_EQ(RegWriteSetting("POP3", "MaxSessions", kRegNumber, &two, sizeof two), 1);
  EXPECT_EQ(ListenerSessionBound(kListenerPop3), 2u);
  ListenerSetSessionFactory(kListenerPop3,
                            [](const CServiceConfig&) { return std::make_unique<HoldingSession>(); });
  CServiceConfig config;
  config.m_type = kServicePop3;
  CListenSocket listener(kListenerPop3, config);
  const uint16_t port = ListenOnLoopback(listener);
  std::vector<std::unique_ptr<CTestLineClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<CTestLineClient>());
    ASSERT_TRUE(held.back()->Connect(port, "127.0.0." + std::to_string(i + 2), 10));
    ASSERT_EQ(held.back()->ReadLine(), "220 hello");
  }
  EXPECT_EQ(ListenerSessionsOfKind(kListenerPop3), 2);
  const uint64_t threads = listener.ThreadsStarted();
  EXPECT_EQ(ReadToClose(port), "-ERR [SYS/TEMP] Too many connections to this server, try again later\r\n")
      << "from an address of its own, refused at once";
  EXPECT_EQ(listener.ThreadsStarted(), threads) << "a refused connection gets no thread";
  held.front().reset();  // the holding session sees the close and ends
  for (int i = 0; i < 500 && ListenerSessionsOfKind(kListenerPop3) > 1; ++i) platform::SleepMs(10);
  EXPECT_EQ(ConnectAndReadLine(port), "220 hello") << "a place came free";
  held.clear();
  WaitIdle(listener);
  EXPECT_EQ(ListenerSessionsOfKind(kListenerPop3), 0);

  // A session that counts itself out as it closes leaves its place at once.
  const uint32_t one = 1;
  ASSERT_EQ(RegWriteSetting("POP3", "MaxSessions", kRegNumber, &one, sizeof one), 1);
  ListenerSetSessionFactory(kListenerPop3,
                            [](const CServiceConfig&) { return std::make_unique<ClosingSession>(); });
  EXPECT_EQ(ReadToClose(port), "220 hello\r\n");
  EXPECT_EQ(ReadToClose(port), "220 hello\r\n") << "the first session's lingering thread holds no place";
  WaitIdle(listener);
  EXPECT_EQ(ListenerSessionsOfKind(kListenerPop3), 0);
  ListenerSetSessionFactory(kListenerPop3, nullptr);
  EXPECT_EQ(RegDeleteSettingValue("POP3", "MaxSessions"), 1);
}

// A session that greets and closes its connection at once, counting
// itself out first.
class QuickClosingSession : public GreetingSession {
 public:
  int Run() override {
    GreetingSession::Run();
    ConnectionClosing();
    platform::ShutdownSocket(Socket());
    return 0;
  }
};

// A place is taken for a connection accepted, never for a notice: one that
// finds no connection (a second notice of a connection already taken)
// holds none, so a client that reconnects the moment its session closed is
// served at the bound every time.
TEST_F(ListenerTest, ANoticeWithoutAConnectionHoldsNoPlace) {
  const uint32_t one = 1;
  ASSERT_EQ(RegWriteSetting("POP3", "MaxSessions", kRegNumber, &one, sizeof one), 1);
  ListenerSetSessionFactory(kListenerPop3,
                            [](const CServiceConfig&) { return std::make_unique<QuickClosingSession>(); });
  CServiceConfig config;
  config.m_type = kServicePop3;
  CListenSocket listener(kListenerPop3, config);
  const uint16_t port = ListenOnLoopback(listener);
  for (int i = 0; i < 3; ++i) listener.OnAccept(0);
  EXPECT_EQ(ListenerSessionsOfKind(kListenerPop3), 0);
  EXPECT_EQ(listener.ThreadsStarted(), 0u) << "no thread for a notice without a connection";
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(ReadToClose(port), "220 hello\r\n") << "reconnection " << i;
    listener.OnAccept(0);  // as a notice that comes late for the connection just taken
  }
  WaitIdle(listener);
  EXPECT_EQ(ListenerSessionsOfKind(kListenerPop3), 0);
  ListenerSetSessionFactory(kListenerPop3, nullptr);
  EXPECT_EQ(RegDeleteSettingValue("POP3", "MaxSessions"), 1);
}

TEST_F(ListenerTest, OnATlsPortAConnectionPastTheBoundIsClosedWithoutAWord) {
  const uint32_t none = 1;
  ASSERT_EQ(RegWriteSetting("SERVICE\\SMTP", "MaxSessions", kRegNumber, &none, sizeof none), 1);
  ListenerSetSessionFactory(kListenerSmtp,
                            [](const CServiceConfig&) { return std::make_unique<HoldingSession>(); });
  CServiceConfig config;
  config.m_type = kServiceSmtp;
  config.m_tls = 1;
  CListenSocket listener(kListenerSmtp, config);
  const uint16_t port = ListenOnLoopback(listener);
  CTestLineClient holder;
  ASSERT_TRUE(holder.Connect(port, "127.0.0.1", 10));
  ASSERT_EQ(holder.ReadLine(), "220 hello");
  EXPECT_EQ(ReadToClose(port), "") << "a plain-text line would read as a broken handshake";
  holder.Drop();
  WaitIdle(listener);
  ListenerSetSessionFactory(kListenerSmtp, nullptr);
  EXPECT_EQ(RegDeleteSettingValue("SERVICE\\SMTP", "MaxSessions"), 1);
}

class PluginListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServerStateAndWake(0);
    ASSERT_TRUE(m_library.Load(TEST_PLUGIN_PATH)) << m_library.LastError();
    m_provider.m_name = "Test plug-in";
    m_provider.m_serviceType = kServicePlugin;
    m_provider.m_callServerService = m_library.Function<VqCallServerServiceFn>("vqCallServerService");
    m_provider.m_initServiceEngine = m_library.Function<VqInitServiceEngineFn>("vqInitServiceEngine");
    m_calls = m_library.Function<int (*)()>("TestPluginCallCount");
    m_config.m_type = kServicePlugin;
    m_config.m_primaryDomain = "plug.test";
    m_config.m_onlyPrimaryAccounts = 1;
  }
  void TearDown() override { SetServerStateAndWake(0); }

  std::unique_ptr<CPluginListenSocket> Open() {
    auto listener = std::make_unique<CPluginListenSocket>(m_config, m_provider, MakeServiceDomainBinding(m_config));
    m_port = ListenOnLoopback(*listener);
    return listener;
  }

  void WriteIpList(const std::vector<const char*>& addresses) {
    std::remove(ServiceIpListPath(m_config).c_str());
    CIpRangeList list;
    list.SetFileName(ServiceIpListPath(m_config));
    for (const char* a : addresses) list.Add(a, "");
    list.Save();
  }

  platform::DynamicLibrary m_library;
  ServiceProviderRecord m_provider;
  CServiceConfig m_config;
  int (*m_calls)() = nullptr;
  uint16_t m_port = 0;
};

TEST_F(PluginListenerTest, PluginReceivesTheSocketPeerAndBinding) {
  m_config.m_useIpList = 0;
  auto listener = Open();
  EXPECT_EQ(ConnectAndReadLine(m_port), "HELLO plug.test 1 127.0.0.1");
  EXPECT_EQ(ConnectAndReadLine(m_port, "127.0.0.3"), "HELLO plug.test 1 127.0.0.3");
}

TEST_F(PluginListenerTest, IpListDecidesWhoIsHandedOver) {
  m_config.m_useIpList = 1;
  struct Case {
    const char* name;
    std::vector<const char*> list;
    const char* from;
    bool handedOver;
  } cases[] = {
      {"inside the list", {"127.0.0.2"}, "127.0.0.2", true},
      {"outside the list", {"127.0.0.2"}, "127.0.0.1", false},
      {"empty list refuses everyone", {}, "127.0.0.1", false},
  };
  auto listener = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIpList(c.list);
    int before = m_calls();
    std::string line = ConnectAndReadLine(m_port, c.from);
    WaitIdle(*listener);
    EXPECT_EQ(m_calls() - before, c.handedOver ? 1 : 0);
    EXPECT_EQ(line, c.handedOver ? std::string("HELLO plug.test 1 ") + c.from : "");
  }
}

TEST_F(PluginListenerTest, InterruptedServerClosesTheConnectionAndKeepsListening) {
  auto listener = Open();
  SetServerStateAndWake(1);
  int before = m_calls();
  EXPECT_EQ(ConnectAndReadLine(m_port), "<no connection>") << "outbound connects give up while interrupted";
  SetServerStateAndWake(0);
  // Connect with the platform directly, since the session class refuses to
  // connect while the server is interrupted.
  SetServerStateAndWake(1);
  EXPECT_EQ(ReadToClose(m_port), "* BYE Server not accepting connections at this time\r\n")
      << "told why and closed at once";
  WaitIdle(*listener);
  EXPECT_EQ(m_calls(), before);
  SetServerStateAndWake(0);
  EXPECT_EQ(ConnectAndReadLine(m_port), "HELLO plug.test 1 127.0.0.1");
}

TEST_F(PluginListenerTest, APausedServerSaysWhyItTurnsTheClientAway) {
  auto listener = Open();
  PauseServer();
  const std::string got = ReadToClose(m_port);
  ResumeServer();
  const std::string want = "* BYE Server not accepting connections at this time: ";
  EXPECT_EQ(got, want + kPausedForDiskSpace + "\r\n");
  WaitIdle(*listener);
  EXPECT_EQ(ConnectAndReadLine(m_port), "HELLO plug.test 1 127.0.0.1")
      << "served again as soon as it resumed";
}

TEST_F(PluginListenerTest, AConnectionThePlugInDoesNotTakeIsClosed) {
  // A plug-in that cannot start a session leaves the socket to the host.
  auto refuseNext = m_library.Function<void (*)(int)>("TestPluginRefuseNext");
  ASSERT_NE(refuseNext, nullptr);
  auto listener = Open();
  refuseNext(1);
  const int before = m_calls();
  EXPECT_EQ(ReadToClose(m_port), "") << "closed without a word, and not left open";
  EXPECT_EQ(m_calls() - before, 1);
  WaitIdle(*listener);
  EXPECT_EQ(ConnectAndReadLine(m_port), "HELLO plug.test 1 127.0.0.1");
}

TEST(ServiceDomainBindingTest, BuiltInRecordsUseThePrimaryDomain) {
  SetPrimaryDomain("primary.test");
  CServiceConfig builtIn;
  builtIn.m_builtIn = 1;
  builtIn.m_primaryDomain = "ignored.test";
  builtIn.m_onlyPrimaryAccounts = 1;
  ServiceDomainBinding b = MakeServiceDomainBinding(builtIn);
  EXPECT_STREQ(b.domain, "primary.test");
  EXPECT_EQ(b.onlyPrimaryAccounts, 0u);
  CServiceConfig own;
  own.m_primaryDomain = std::string(80, 'd');
  own.m_onlyPrimaryAccounts = 1;
  b = MakeServiceDomainBinding(own);
  EXPECT_EQ(std::string(b.domain), std::string(63, 'd')) << "cut to the field";
  EXPECT_EQ(b.onlyPrimaryAccounts, 1u);
}

TEST(ServiceDomainBindingTest, CarriesTheServicesTlsModeAfterItsMark) {
  struct Case {
    int32_t stored;
    uint32_t port, want;
  } cases[] = {{-1, 993, 1}, {-1, 143, 0}, {0, 993, 0}, {1, 2993, 1}};
  for (const Case& c : cases) {
    CServiceConfig record;
    record.m_tls = c.stored;
    record.m_port = c.port;
    const ServiceDomainBinding b = MakeServiceDomainBinding(record);
    EXPECT_EQ(b.tlsMark, kBindingTlsMark);
    EXPECT_EQ(b.tlsFirst, c.want) << c.stored << " " << c.port;
  }
}

}  // namespace

/*
 * Checks line reading, sending, time-outs, connecting and SOCKS4 requests of a CTcpSession over
 * real loopback sockets, with LoopbackPeer as the scripted other end. One fixture starts each test
 * with a connected pair; the other leaves connecting to the test, for refusals, name lookup,
 * settings and the proxy. Where both ends must act at once, one side runs in std::async and its
 * future brings the result back. The server state is shared by the whole process, so both fixtures
 * set it to 0 before a test starts.
 */
#include "core/tcp_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/net_test_env.h"
#include "core/settings.h"
#include "platform/thread.h"

namespace {

// A listening socket on 127.0.0.1 with a port picked by the system; the
// test plays the peer on the accepted end.
class LoopbackPeer {
 public:
  // Port 0 lets the system choose, so the real port has to be read back with GetLocalAddress after
  // the bind. From ListenSocket on, a connection can complete in the backlog, which lets one
  // thread connect first and call Accept afterwards.
  LoopbackPeer() {
    m_listener = platform::CreateTcpSocket();
    EXPECT_EQ(platform::BindSocket(m_listener, platform::MakeSocketAddress("127.0.0.1", 0)), 0);
    EXPECT_EQ(platform::ListenSocket(m_listener, 5), 0);
    platform::SocketAddressV4 a;
    platform::GetLocalAddress(m_listener, &a);
    m_port = platform::NetworkToHost16(a.port);
  }
  ~LoopbackPeer() {
    CloseConnection();
    platform::CloseSocket(m_listener);
  }
  uint16_t Port() const { return m_port; }
  void Accept() { m_conn = platform::AcceptSocket(m_listener, nullptr); }
  // A failed ASSERT_EQ leaves only this helper; the calling test runs on and fails at its later
  // checks.
  void Write(const std::string& data) {
    ASSERT_EQ(platform::SendBytes(m_conn, data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
  }
  // Asks for no more than the bytes still missing, so data after the first n stays in the socket
  // for the next call. A close or an error ends it early with a short string, which the caller
  // sees when it compares.
  std::string ReadExactly(size_t n) {
    std::string out;
    char buf[512];
    while (out.size() < n) {
      int got = platform::ReceiveBytes(m_conn, buf, static_cast<int>(std::min(sizeof buf, n - out.size())));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  void CloseConnection() {
    if (m_conn != platform::kInvalidSocket) platform::CloseSocket(m_conn);
    // Resetting the handle makes a second call harmless: a test may close the connection itself
    // and the destructor calls this again.
    m_conn = platform::kInvalidSocket;
  }

 private:
  platform::SocketHandle m_listener = platform::kInvalidSocket;
  platform::SocketHandle m_conn = platform::kInvalidSocket;
  uint16_t m_port = 0;
};

// Waits (bounded) until the session's socket has no unread bytes left in
// the kernel, i.e. the reader has taken what was sent so far: the next
// write then arrives as a packet of its own.
void WaitDrained(const CTcpSession& session) {
  for (int i = 0; i < 5000; ++i) {
    platform::SocketWaitResult r;
    // A zero wait polls: 0 sockets ready to read means the kernel buffer is empty. After 5000
    // polls with 1 ms sleeps the function gives up silently.
    if (platform::WaitSocket(session.Socket(), true, false, 0, &r) == 0) return;
    platform::SleepMs(1);
  }
}

class TcpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the connect, since a state of 1 ends the session's waits early.
    SetServerStateAndWake(0);
    m_session.SetTimeout(5);
    ASSERT_EQ(m_session.ConnectHost("127.0.0.1", m_peer.Port()), 1);
    m_peer.Accept();
  }
  void TearDown() override { SetServerStateAndWake(0); }
  // Declared before the session, so the session is destroyed first, while its peer still exists.
  LoopbackPeer m_peer;
  CTcpSession m_session;
};

TEST_F(TcpSessionTest, ReadsLinesAcrossPacketSeams) {
  struct Case {
    const char* name;
    std::vector<std::string> packets;
    std::vector<std::pair<int, std::string>> want;  // result, line
  } cases[] = {
      {"CR and LF apart", {"QUIT\r", "\n"}, {{6, "QUIT"}}},
      {"word split", {"QU", "IT\r\n"}, {{6, "QUIT"}}},
      {"two lines in one packet", {"A\r\nBC\r\n"}, {{3, "A"}, {4, "BC"}}},
      {"line end starts the next packet", {"HELO x", "\r\nNOOP\r\n"}, {{8, "HELO x"}, {6, "NOOP"}}},
      {"lone LF is not a line end", {"a\nb", "\r\n"}, {{5, "a\nb"}}},
      {"empty line", {"\r\n"}, {{2, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reads need a thread of their own: WaitDrained below returns early only once someone
    // takes the bytes, and a packet holding half a line leaves ReadLine waiting for the next one.
    auto reader = std::async(std::launch::async, [&] {
      std::vector<std::pair<int, std::string>> got;
      for (size_t i = 0; i < c.want.size(); ++i) {
        std::string line;
        int rc = m_session.ReadLine(line);
        got.emplace_back(rc, line);
      }
      return got;
    });
    for (const std::string& p : c.packets) {
      m_peer.Write(p);
      WaitDrained(m_session);
    }
    // get() joins the reader, so m_session is free again before the next case uses the same
    // connection.
    EXPECT_EQ(reader.get(), c.want);
  }
}

TEST_F(TcpSessionTest, OverlongLineComesBackInPieces) {
  struct Case {
    const char* name;
    std::string sent;
    // The pieces of a case add up to what was sent: 2000 + 2 bytes come back as 1023 + 979. Every
    // byte has to be read, or the rest would spill into the next case on the same session.
    std::vector<std::pair<int, std::string>> want;  // raw results with line ends
  } cases[] = {
      {"2000 bytes", std::string(2000, 'x') + "\r\n",
       {{1023, std::string(1023, 'x')}, {979, std::string(977, 'x') + "\r\n"}}},
      // The CR LF of a line of 1022 or 1023 bytes lies past the limit: the
      // line still ends there, and the "." line after it stays whole.
      {"1023 bytes then a dot line", std::string(1023, 'y') + "\r\n.\r\n",
       {{1025, std::string(1023, 'y') + "\r\n"}, {3, ".\r\n"}}},
      {"1022 bytes then a dot line", std::string(1022, 'y') + "\r\n.\r\n",
       {{1024, std::string(1022, 'y') + "\r\n"}, {3, ".\r\n"}}},
      // A piece that would begin with "." is cut one byte earlier, so it
      // cannot pass for the end of a message.
      {"1024 bytes ending in a dot", std::string(1023, 'z') + ".\r\n",
       {{1022, std::string(1022, 'z')}, {4, "z.\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is sent before the first read, so the cuts come from the line limit and not
    // from gaps between packets.
    m_peer.Write(c.sent);
    for (size_t i = 0; i < c.want.size(); ++i) {
      std::string line;
      int rc = m_session.ReadRawLine(line, CTcpSession::kLineBufferSize, 5);
      EXPECT_EQ(rc, c.want[i].first) << "piece " << i;
      EXPECT_EQ(line, c.want[i].second) << "piece " << i;
      // The flag must be set exactly when a piece lacks its CR LF. The size test comes first
      // because size() - 2 would wrap around for a shorter piece and substr would throw.
      EXPECT_EQ(m_session.LineWasCut(), line.size() < 2 || line.substr(line.size() - 2) != "\r\n");
    }
  }
}

TEST_F(TcpSessionTest, PeerClosingAfterHalfALineGivesThatHalf) {
  m_peer.Write("HALF");
  m_peer.CloseConnection();
  std::string line;
  // The result is 4, without the 2 for a line end, which tells this half from a complete "HALF"
  // line (6). The close itself is reported by the next read.
  EXPECT_EQ(m_session.ReadLine(line), 4);
  EXPECT_EQ(line, "HALF");
  EXPECT_EQ(m_session.ReadLine(line), CTcpSession::kReadClosed);
  EXPECT_EQ(line, "");
}

TEST_F(TcpSessionTest, UnansweredReadTimesOut) {
  m_session.SetTimeout(1);
  // The old content shows that a read that fails empties the caller's string.
  std::string line = "old";
  EXPECT_EQ(m_session.ReadLine(line), CTcpSession::kReadTimeout);
  EXPECT_EQ(line, "");
}

TEST_F(TcpSessionTest, InterruptStateEndsAWaitWithinAboutASecond) {
  m_session.SetTimeout(CTcpSession::kDefaultTimeout);
  auto reader = std::async(std::launch::async, [&] {
    std::string line;
    return m_session.ReadLine(line);
  });
  const auto start = std::chrono::steady_clock::now();
  // May run before or after the reader has begun to wait; the read has to end in both orders, and
  // reports the same code as a time-out.
  SetServerStateAndWake(1);
  // Bounded far below the 360 s the read would otherwise wait.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reader.get(), CTcpSession::kReadTimeout);
  // One wait slice is a second; the margin is for loaded machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TcpSessionTest, SendCommandDotStuffs) {
  struct Case {
    std::string text, wire;
  } cases[] = {{".", "..\r\n"}, {".hidden", "..hidden\r\n"}, {"MAIL FROM:<a@b>", "MAIL FROM:<a@b>\r\n"},
               {"", "\r\n"}, {"a.b", "a.b\r\n"}};
  // Copied, not bound by reference, because SendCommand changes the string it is given: "."
  // becomes "..\r\n". Only a leading dot is doubled, so "a.b" keeps its one dot.
  for (Case c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(m_session.SendCommand(c.text), 1);
    EXPECT_EQ(c.text, c.wire) << "the caller's string gets the line end";
    EXPECT_EQ(m_peer.ReadExactly(c.wire.size()), c.wire);
  }
}

TEST_F(TcpSessionTest, SendToAClosedPeerMarksTheSessionBroken) {
  m_peer.CloseConnection();
  std::string big(1 << 20, 'x');
  int rc = 1;
  // The first sends may still succeed, as the kernel takes bytes before it learns that the peer is
  // gone. The loop therefore repeats the 1 MiB send until one fails, at most 20 times.
  for (int i = 0; i < 20 && rc == 1; ++i) rc = m_session.Send(big.data(), static_cast<int>(big.size()), false);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(m_session.IsBroken());
  EXPECT_EQ(m_session.LastError(), CTcpSession::kErrorSocket);
}

// A send larger than the socket's buffers waits while the peer reads
// nothing and goes on as it reads: every byte arrives, in order.
TEST_F(TcpSessionTest, SendLargerThanTheBuffersWaitsForThePeer) {
  std::string big(8 << 20, 'x');
  // Puts a letter from a to z at the start of each 4096-byte block, 2048 blocks in all, so that
  // lost or swapped blocks show up in the comparison, which a run of equal bytes would hide.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  auto reader = std::async(std::launch::async, [&] {
    platform::SleepMs(300);  // the session's buffers fill meanwhile
    return m_peer.ReadExactly(big.size());
  });
  EXPECT_EQ(m_session.Send(big.data(), static_cast<int>(big.size()), false), 1);
  EXPECT_EQ(reader.get(), big);
  EXPECT_FALSE(m_session.IsBroken());
}

// A peer that never reads ends a send at the session's time-out.
TEST_F(TcpSessionTest, SendToAPeerThatNeverReadsTimesOut) {
  m_session.SetTimeout(1);
  // 32 MiB is meant to exceed what both sockets' buffers take, so the send has to wait for a peer
  // that does not read.
  std::string big(32 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m_session.Send(big.data(), static_cast<int>(big.size()), false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(m_session.IsBroken());
  EXPECT_EQ(m_session.LastError(), CTcpSession::kErrorSendTimeout);
}

class TcpConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { SetServerStateAndWake(0); }
};

TEST_F(TcpConnectTest, RefusedConnectionFailsFast) {
  // A port that was just free: nobody listens there.
  uint16_t port;
  {
    // The inner scope closes the listener before the connect, which leaves a port number that was
    // valid a moment ago.
    LoopbackPeer closed;
    port = closed.Port();
  }
  CTcpSession session;
  session.SetTimeout(CTcpSession::kDefaultTimeout);
  auto connect = std::async(std::launch::async, [&] { return session.ConnectHost("127.0.0.1", port); });
  ASSERT_EQ(connect.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "a refusal must not wait out the time-out";
  EXPECT_EQ(connect.get(), 0);
  EXPECT_EQ(session.LastError(), CTcpSession::kErrorSocket);
}

TEST_F(TcpConnectTest, UnresolvableHostIsHostNotFound) {
  // The resolver belongs to the class, not to one session, so it stays in force until it is set
  // back to nullptr below. The checks between are EXPECT, which lets the test reach that reset
  // even when one fails.
  CTcpSession::SetHostResolver([](const std::string&, uint32_t*) { return false; });
  CTcpSession session;
  EXPECT_EQ(session.ConnectHost("Nowhere.Test", 25), 0);
  EXPECT_EQ(session.LastError(), CTcpSession::kErrorHostNotFound);
  EXPECT_EQ(session.Peer(), "");
  CTcpSession::SetHostResolver(nullptr);
}

TEST_F(TcpConnectTest, SettingsAreReadForEachSession) {
  // The value must be stored before the session is constructed, as the constructor is where it is
  // picked up. Deleting it afterwards also keeps 17 out of later tests.
  SetNumber("Delivery", "Timeout", 17);
  CTcpSession first;
  EXPECT_EQ(first.Timeout(), 17);
  RegDeleteSettingValue("Delivery", "Timeout");
  CTcpSession second;
  EXPECT_EQ(second.Timeout(), CTcpSession::kDefaultTimeout);
}

// A scripted SOCKS4 proxy: reads one request, answers with the given reply
// and then echoes what comes through.
struct ProxyRun {
  std::string request;
  std::string echoed;
};

ProxyRun RunProxy(LoopbackPeer& proxy, const std::string& reply, size_t userIdLength) {
  ProxyRun run;
  proxy.Accept();
  // A request is 8 fixed bytes, the user id and a closing NUL. The length must be exact: one byte
  // too many and the read would wait for data the session does not send before it has its reply.
  run.request = proxy.ReadExactly(8 + userIdLength + 1);
  proxy.Write(reply);
  // 90 (0x5a) in the second byte grants the request. Only then does the session send its 6 bytes,
  // "PING\r\n", to be echoed.
  if (reply.size() > 1 && reply[1] == 90) {
    run.echoed = proxy.ReadExactly(6);
    proxy.Write(run.echoed);
  }
  return run;
}

TEST_F(TcpConnectTest, Socks4RequestBytesAndBothReplies) {
  struct Case {
    const char* name;
    std::string user;
    std::string reply;
    int want;
  } cases[] = {
      {"granted", "alice", std::string("\0\x5a\0\0\0\0\0\0", 8), 1},
      {"rejected", "alice", std::string("\0\x5b\0\0\0\0\0\0", 8), 0},
      {"no user id: the process user", "", std::string("\0\x5a\0\0\0\0\0\0", 8), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer proxy;
    std::string userId = c.user.empty() ? platform::ProcessUserName() : c.user;
    auto proxyRun = std::async(std::launch::async, [&] { return RunProxy(proxy, c.reply, userId.size()); });
    CTcpSession session;
    session.SetTimeout(5);
    session.SetProxy(true, "127.0.0.1", proxy.Port(), c.user);
    // Nobody has to listen here: the session connects to the proxy, and this address only appears
    // inside the request.
    platform::SocketAddressV4 target = platform::MakeSocketAddress("127.0.0.9", 2525);
    EXPECT_EQ(session.Connect(target), c.want);
    if (c.want == 1) {
      EXPECT_EQ(session.SendLine("PING\r\n"), 1);
      std::string line;
      EXPECT_EQ(session.ReadLine(line), 6);
      EXPECT_EQ(line, "PING");
    }
    ProxyRun run = proxyRun.get();
    std::string want = std::string("\x04\x01\x09\xdd\x7f\x00\x00\x09", 8) + userId + std::string(1, '\0');
    EXPECT_EQ(run.request, want);
  }
}

TEST_F(TcpConnectTest, Socks4UserIdIsCutTo99Bytes) {
  platform::SocketAddressV4 target = platform::MakeSocketAddress("10.1.2.3", 25);
  std::string req = CTcpSession::BuildSocks4Request(target, std::string(150, 'u'));
  // 150 bytes of user id shrink to 99, and the closing NUL is still added after the cut: 8 + 99 +
  // 1 = 108.
  ASSERT_EQ(req.size(), 8u + 99u + 1u);
  EXPECT_EQ(req.substr(0, 8), std::string("\x04\x01\x00\x19\x0a\x01\x02\x03", 8));
  EXPECT_EQ(req.back(), '\0');
}

}  // namespace

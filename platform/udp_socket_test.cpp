/*
 * Runs UDP sockets against each other over the loopback address and checks the reader of the
 * resolver configuration. A bound server learns the client's address from the first datagram and
 * answers to it, while the client stays connected to one peer. Calls on the sockets do not block,
 * so the tests wait for readiness before they send or receive.
 */
#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using platform::IoResult;
using platform::Ipv4Bytes;
using platform::UdpSocket;
using platform::WaitResult;

const Ipv4Bytes kLoopback = {127, 0, 0, 1};

// Port 0 lets the system pick a free port, which callers read back with LocalPort, so parallel
// runs do not collide.
UdpSocket BoundSocket() {
  UdpSocket s;
  EXPECT_TRUE(s.Open());
  EXPECT_TRUE(s.Bind(kLoopback, 0));
  EXPECT_NE(s.LocalPort(), 0);
  return s;
}

TEST(UdpSocket, ConnectedExchangeAndOversizedDatagram) {
  UdpSocket server = BoundSocket();
  UdpSocket client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Connect(kLoopback, server.LocalPort()));
  ASSERT_EQ(client.WaitWritable(1000), WaitResult::kReady);
  ASSERT_EQ(client.Send("ping", 4), IoResult::kDone);

  char buffer[16];
  size_t length = 0;
  Ipv4Bytes from{};
  uint16_t port = 0;
  ASSERT_EQ(server.WaitReadable(5000), WaitResult::kReady);
  ASSERT_EQ(server.ReceiveFrom(buffer, sizeof buffer, length, from, port), IoResult::kDone);
  EXPECT_EQ(std::string(buffer, length), "ping");
  EXPECT_EQ(from, kLoopback);

  // 100 bytes meet a 16-byte buffer: length comes back as 100, so a caller must compare it with
  // the buffer size before using the data.
  const std::string big(100, 'x');
  ASSERT_EQ(server.SendTo(big.data(), big.size(), from, port), IoResult::kDone);
  ASSERT_EQ(client.WaitReadable(5000), WaitResult::kReady);
  ASSERT_EQ(client.Receive(buffer, sizeof buffer, length), IoResult::kDone);
  EXPECT_EQ(length, big.size()) << "the full size is reported even when the buffer was smaller";
  // The cut-off rest of the datagram is gone and not delivered by a second receive.
  EXPECT_EQ(client.Receive(buffer, sizeof buffer, length), IoResult::kWouldBlock) << "non-blocking";
}

TEST(UdpSocket, ClosedPeerPortIsAnError) {
  uint16_t closed = BoundSocket().LocalPort();  // bound and released at once
  UdpSocket client;
  ASSERT_TRUE(client.Open());
  ASSERT_TRUE(client.Connect(kLoopback, closed));
  ASSERT_EQ(client.Send("x", 1), IoResult::kDone);
  char buffer[4];
  size_t length = 0;
  IoResult r = IoResult::kWouldBlock;
  // The refusal travels back as a separate ICMP message, so the error may show up later than the
  // send; 50 waits of 100 ms allow about 5 seconds.
  for (int i = 0; i < 50 && r == IoResult::kWouldBlock; ++i) {
    if (client.WaitReadable(100) == WaitResult::kReady) r = client.Receive(buffer, sizeof buffer, length);
  }
  EXPECT_EQ(r, IoResult::kError);
}

TEST(UdpSocket, UnopenedSocketFailsEveryCall) {
  UdpSocket s;
  char b[1];
  size_t n = 0;
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(s.Connect(kLoopback, 53));
  EXPECT_EQ(s.Send("x", 1), IoResult::kError);
  EXPECT_EQ(s.Receive(b, 1, n), IoResult::kError);
  EXPECT_EQ(s.WaitReadable(0), WaitResult::kFailed);
}

TEST(NameService, ResolverConfigurationKeepsIpv4ServersInOrder) {
  std::filesystem::path file =
      std::filesystem::path(testing::TempDir()) / ("resolv_" + std::to_string(std::random_device{}()));
  {
    // The inner scope closes the stream, so the text is on disk before it is read.
    std::ofstream out(file);
    // Skipped are the IPv6 address, the longer keyword "nameserverx" and the address with 999 in
    // it.
    out << "# comment\nsearch example.test\nnameserver 127.0.0.3\nnameserver ::1\n"
           "nameserver   127.0.0.4  # trailing\nnameserverx 127.0.0.5\nnameserver 999.1.1.1\n";
  }
  EXPECT_EQ(platform::SystemNameServers(file.string()), (std::vector<std::string>{"127.0.0.3", "127.0.0.4"}));
  std::filesystem::remove(file);
  EXPECT_TRUE(platform::SystemNameServers(file.string()).empty());
}

}  // namespace

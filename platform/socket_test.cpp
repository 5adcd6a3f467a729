/*
 * Runs the socket calls against real loopback connections, and checks error mapping, address
 * parsing and the dialer's exit codes beside them. Both ends of a connection live in the test's
 * own thread, which works because the system completes a connect from the listen queue before
 * anyone accepts. Only the notifier's handler runs on another thread, and it reports back through
 * an atomic counter and an event. Listeners take a port the system picks, so the tests need no
 * fixed port to be free.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/dialer.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Binds to port 0 and reads the chosen port back in host order, as MakeSocketAddress wants it. The
// caller closes the handle.
SocketHandle ListenOnLoopback(uint16_t* port) {
  SocketHandle s = CreateTcpSocket();
  EXPECT_EQ(BindSocket(s, MakeSocketAddress("127.0.0.1", 0)), 0);
  EXPECT_EQ(ListenSocket(s, 5), 0);
  SocketAddressV4 a;
  GetLocalAddress(s, &a);
  *port = NetworkToHost16(a.port);
  return s;
}

TEST(SocketTest, ErrnoMapsToWinsockNumbers) {
  struct Case {
    int err, want;
  } cases[] = {{EWOULDBLOCK, kWsaEWouldBlock}, {EINPROGRESS, kWsaEWouldBlock}, {ECONNREFUSED, kWsaEConnRefused},
               {ECONNRESET, kWsaEConnReset},   {ETIMEDOUT, kWsaETimedOut},      {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(WinsockErrorFromErrno(c.err), c.want) << c.err;
}

TEST(SocketTest, DottedAddressesAreFourDecimalNumbersAndNothingElse) {
  uint32_t a = 0;
  ASSERT_TRUE(ParseDottedAddress("127.0.0.2", &a));
  EXPECT_EQ(NetworkToHost32(a), 0x7F000002u);
  EXPECT_EQ(FormatDottedAddress(a), "127.0.0.2");
  ASSERT_TRUE(ParseDottedAddress("0.0.0.0", &a));
  EXPECT_EQ(a, 0u);
  ASSERT_TRUE(ParseDottedAddress("255.255.255.254", &a));
  EXPECT_EQ(NetworkToHost32(a), 0xFFFFFFFEu);
  // Among these are numbers above 255, leading zeros, short and hexadecimal forms, stray
  // characters at either end, and too many or empty parts.
  for (const char* refused : {"255.255.255.255", "127.0.0.010", "127.0.0.08", "0x7f.0.0.1", "127.1", "127.0.0.256",
                              "127.0.0.1 ", " 127.0.0.1", "127.0.0.1.", "1.2.3.4.5", "127.0.0.0001", "127..0.1",
                              "+1.2.3.4", "mail.example.test", ""}) {
    EXPECT_FALSE(ParseDottedAddress(refused, &a)) << refused;
  }
  uint32_t resolved = 0;
  EXPECT_FALSE(ResolveHostAddress("127.0.0.010", &resolved)) << "the resolver is not asked to read it otherwise";
  EXPECT_TRUE(ResolveHostAddress("127.0.0.10", &resolved));
  EXPECT_EQ(FormatDottedAddress(resolved), "127.0.0.10");
}

TEST(SocketTest, RefusedNonBlockingConnectShowsAsPendingError) {
  uint16_t port;
  CloseSocket(ListenOnLoopback(&port));  // nobody listens there now
  SocketHandle s = CreateTcpSocket();
  SetNonBlocking(s, true);
  int rc = ConnectSocket(s, MakeSocketAddress("127.0.0.1", port));
  // The refusal may come at once or only after the wait, so both errors are accepted; only a
  // success is wrong.
  if (rc != 0) {
    int err = LastSocketError();
    ASSERT_TRUE(err == kWsaEWouldBlock || err == kWsaEConnRefused) << err;
    if (err == kWsaEWouldBlock) {
      SocketWaitResult r;
      ASSERT_EQ(WaitSocket(s, false, true, 10000, &r), 1);
      EXPECT_TRUE(r.writable) << "a failed connect wakes the writer, like select()";
      EXPECT_EQ(PendingSocketError(s), kWsaEConnRefused);
    }
  } else {
    ADD_FAILURE() << "connected to a closed port";
  }
  CloseSocket(s);
}

TEST(SocketTest, SendShutdownEndsThePeersStreamAndKeepsReading) {
  uint16_t port;
  SocketHandle listener = ListenOnLoopback(&port);
  SocketHandle client = CreateTcpSocket();
  ASSERT_EQ(ConnectSocket(client, MakeSocketAddress("127.0.0.1", port)), 0);
  SocketHandle server = AcceptSocket(listener, nullptr);
  ASSERT_NE(server, kInvalidSocket);
  ASSERT_EQ(SendBytes(client, "abc", 3), 3);
  ASSERT_EQ(ShutdownSocketSend(client), 0);
  char buffer[8] = {};
  int got = 0;
  // TCP may hand over the three bytes in pieces, so the loop reads until it has them all or the
  // stream ends.
  for (int n; got < 3 && (n = ReceiveBytes(server, buffer + got, 3 - got)) > 0;) got += n;
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // A result of 0 shows that the shutdown arrived as an end of stream and not as an error.
  EXPECT_EQ(ReceiveBytes(server, buffer, sizeof buffer), 0) << "the end of the client's stream";
  ASSERT_EQ(SendBytes(server, "reply", 5), 5) << "the server still sends";
  got = 0;
  for (int n; got < 5 && (n = ReceiveBytes(client, buffer + got, 5 - got)) > 0;) got += n;
  EXPECT_EQ(std::string(buffer, 5), "reply");
  CloseSocket(server);
  CloseSocket(client);
  CloseSocket(listener);
}

TEST(AcceptNotifierTest, NotifiesOncePerConnectionUntilRearmed) {
  uint16_t port;
  SocketHandle listener = ListenOnLoopback(&port);
  SetNonBlocking(listener, true);
  AcceptNotifier notifier;
  std::atomic<int> calls{0};
  Event called(false);
  notifier.Watch(listener, [&](SocketHandle) {
    // Counted before the event is set, so the test sees the new count once its wait returns.
    calls.fetch_add(1);
    called.Set();
  });
  SocketHandle c1 = CreateTcpSocket();
  ASSERT_EQ(ConnectSocket(c1, MakeSocketAddress("127.0.0.1", port)), 0);
  ASSERT_TRUE(called.Wait(10000));
  // Not re-armed: a second pending connection brings no call.
  SocketHandle c2 = CreateTcpSocket();
  ASSERT_EQ(ConnectSocket(c2, MakeSocketAddress("127.0.0.1", port)), 0);
  // Relies on the earlier wait having used up the event; 300 ms is the time given for a wrong
  // second call to show.
  EXPECT_FALSE(called.Wait(300));
  EXPECT_EQ(calls.load(), 1);
  SocketHandle a1 = AcceptSocket(listener, nullptr);
  ASSERT_NE(a1, kInvalidSocket);
  notifier.Rearm(listener);
  ASSERT_TRUE(called.Wait(10000)) << "the second connection is announced after the re-arm";
  EXPECT_EQ(calls.load(), 2);
  // Comes before the sockets are closed and before the counter and event leave scope, since the
  // handler holds references to both.
  notifier.Forget(listener);
  for (SocketHandle s : {a1, c1, c2, listener}) CloseSocket(s);
}

TEST(DialerTest, ReturnsTheExitStatusAndFeedsStandardInput) {
  EXPECT_EQ(RunDialCommand({"sh", "-c", "exit 76"}, {}, ""), 76);
  // The shell ends with 0 only if the line came through standard input and X reached its
  // environment; either one missing gives another status.
  EXPECT_EQ(RunDialCommand({"sh", "-c", "read a; [ \"$a\" = secret ] && [ \"$X\" = y ]"}, {{"X", "y"}},
                           "secret\n"),
            0);
  // A program that cannot be run gives 127, the shell's own code for a command not found, while an
  // empty command gives -1.
  EXPECT_EQ(RunDialCommand({"/nonexistent/dialer"}, {}, ""), 127);
  EXPECT_EQ(RunDialCommand({}, {}, ""), -1);
}

}  // namespace
}  // namespace platform

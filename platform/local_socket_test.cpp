// Tests of the Unix-domain channel and the notification datagram.
#include "platform/local_socket.h"
#include "platform/test_folder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

// The members are initialised in the order they are declared, so m_folder must stay first: m_dir
// and m_path are computed from it.
class LocalSocketTest : public ::testing::Test {
 protected:
  TestFolder m_folder;
  std::string m_dir = m_folder.Root();
  std::string m_path = m_folder.Path("ctl");
};

TEST_F(LocalSocketTest, CarriesBytesBothWays) {
  std::string error;
  SocketHandle listener = ListenLocal(m_path, error);
  ASSERT_NE(listener, kInvalidSocket) << error;
  // One thread can play both sides, because the kernel completes a connect to a listening Unix
  // socket before the server accepts it.
  SocketHandle client = ConnectLocal(m_path, error);
  ASSERT_NE(client, kInvalidSocket) << error;
  SocketHandle server = AcceptLocal(listener, 2000);
  ASSERT_NE(server, kInvalidSocket);
  ASSERT_TRUE(SendAllBytes(client, "hello", 5, 2000));
  char buf[5];
  ASSERT_EQ(ReceiveAllBytes(server, buf, 5, 2000), 1);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Nothing more: the read times out and says so.
  bool timedOut = false;
  EXPECT_EQ(ReceiveAllBytes(server, buf, 1, 50, &timedOut), -1);
  EXPECT_TRUE(timedOut);
  // The peer closes: 0 before any byte.
  CloseSocket(client);
  EXPECT_EQ(ReceiveAllBytes(server, buf, 1, 2000), 0);
  CloseSocket(server);
  CloseSocket(listener);
}

TEST_F(LocalSocketTest, ReplacesStaleFileButNotLiveServer) {
  std::string error;
  SocketHandle first = ListenLocal(m_path, error);
  ASSERT_NE(first, kInvalidSocket) << error;
  // A second server on a live socket is refused and leaves the first working.
  EXPECT_EQ(ListenLocal(m_path, error), kInvalidSocket);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  // Connecting after the refusal shows that the refused call left the first listener's socket file
  // in place.
  SocketHandle probe = ConnectLocal(m_path, error);
  EXPECT_NE(probe, kInvalidSocket);
  CloseSocket(probe);
  // Closed without removing its file: the next server takes the path over.
  CloseSocket(first);
  SocketHandle second = ListenLocal(m_path, error);
  ASSERT_NE(second, kInvalidSocket) << error;
  CloseSocket(second);
  RemoveLocalSocket(m_path);
  EXPECT_NE(access(m_path.c_str(), F_OK), 0);
}

TEST_F(LocalSocketTest, RefusesPathsTooLongAndMissingServers) {
  std::string error;
  // The name alone is as long as the limit, so with the folder and the slash in front the path is
  // too long whatever the limit is.
  EXPECT_EQ(ListenLocal(m_dir + "/" + std::string(MaxLocalSocketPath(), 'x'), error), kInvalidSocket);
  EXPECT_NE(error.find("longer"), std::string::npos);
  // Nothing in this test has bound m_path, so the stream connect and the datagram must both fail.
  EXPECT_EQ(ConnectLocal(m_path, error), kInvalidSocket);
  EXPECT_FALSE(SendLocalDatagram(m_path, "READY=1"));
}

TEST_F(LocalSocketTest, DatagramReachesReceiver) {
  // A plain datagram socket stands in for the service manager. It is bound before the send, since
  // the sender needs an existing path.
  int r = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(r, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than the field, into a zeroed structure, keeps the path
  // null-terminated.
  std::strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(r, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(SendLocalDatagram(m_path, "READY=1\nSTATUS=up"));
  char buf[64] = {};
  ssize_t n = recv(r, buf, sizeof buf, 0);
  // A failed recv gives -1, which is turned into length 0, so the comparison fails instead of
  // building a string of a huge size.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "READY=1\nSTATUS=up");
  close(r);
}

}  // namespace
}  // namespace platform

/*
 * Runs TLS streams against each other, or against a bare OpenSSL client, over real loopback
 * connections. The two ends need each other's messages to get on, so the server's handshake runs
 * in a std::async task while the test's own thread drives the client. Plain bytes then go through
 * ReadSome and WriteAll, which turn the streams' non-blocking steps into bounded waits on the
 * socket. In each test the socket pair is declared before the streams, and the streams before the
 * tasks using them, so destruction runs in the safe order: task, stream, socket.
 */
#include "platform/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "platform/test_folder.h"

namespace platform {
namespace {

// CORVANE_SOURCE_DIR must be set in the environment, since a std::string cannot be built from the
// null that getenv gives for an unset variable.
std::string TestData(const std::string& name) {
  return std::string(std::getenv("CORVANE_SOURCE_DIR")) + "/platform/testdata/" + name;
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file on
// return. The two paths must differ, because the target is emptied first.
void CopyFile(const std::string& from, const std::string& to) {
  std::ofstream(to, std::ios::binary | std::ios::trunc) << ReadAll(from);
}

// Two ends of one loopback connection, both non-blocking; closed at the end.
struct Pair {
  SocketHandle server = kInvalidSocket;
  SocketHandle client = kInvalidSocket;
  Pair() {
    SocketHandle listener = CreateTcpSocket();
    // Port 0 lets the system choose a free port, so parallel runs do not collide; GetLocalAddress
    // then tells the client which one it was.
    EXPECT_EQ(BindSocket(listener, MakeSocketAddress("127.0.0.1", 0)), 0);
    EXPECT_EQ(ListenSocket(listener, 5), 0);
    SocketAddressV4 address;
    GetLocalAddress(listener, &address);
    client = CreateTcpSocket();
    // One thread can make both ends because the system completes the connection into the listen
    // queue before anyone accepts it.
    EXPECT_EQ(ConnectSocket(client, address), 0);
    server = AcceptSocket(listener, nullptr);
    CloseSocket(listener);
    // Switched only after connect and accept, which are expected to be finished when they return;
    // from here on the streams' calls must not block.
    SetNonBlocking(server, true);
    SetNonBlocking(client, true);
  }
  ~Pair() {
    CloseSocket(server);
    CloseSocket(client);
  }
};

std::shared_ptr<TlsContext> ServerContext(const char* name = "tls_a") {
  std::string error;
  auto context = MakeServerTlsContext(TestData(std::string(name) + ".pem"), TestData(std::string(name) + ".key"), &error);
  EXPECT_TRUE(context) << error;
  return context;
}

// Reads until `want` bytes came or the stream says something else.
std::string ReadSome(TlsStream& stream, SocketHandle socket, size_t want) {
  std::string got;
  for (int round = 0; round < 10000 && got.size() < want; ++round) {
    char buffer[16384];
    int n = 0;
    // The buffer may take in more than is still wanted, so the result can be longer than `want`;
    // it is shorter when the stream closes, fails or runs out of rounds.
    const TlsIo io = stream.Read(buffer, sizeof buffer, &n);
    if (io == TlsIo::kDone) {
      got.append(buffer, n);
    } else if (io == TlsIo::kWantRead || io == TlsIo::kWantWrite) {
      SocketWaitResult ready;
      // The direction follows the stream's answer and not the call, as a TLS read may need the
      // socket writable and a write may need it readable.
      WaitSocket(socket, io == TlsIo::kWantRead, io == TlsIo::kWantWrite, 1000, &ready);
    } else {
      break;
    }
  }
  return got;
}

// A write may take only part of the text, so `sent` moves on by what was taken. When the stream
// has to wait, `sent` stays put and the next round offers the same bytes again, as OpenSSL
// requires of a repeated write. Empty text succeeds without a write.
bool WriteAll(TlsStream& stream, SocketHandle socket, const std::string& text) {
  size_t sent = 0;
  for (int round = 0; round < 10000 && sent < text.size(); ++round) {
    int n = 0;
    const TlsIo io = stream.Write(text.data() + sent, static_cast<int>(text.size() - sent), &n);
    if (io == TlsIo::kDone) {
      sent += static_cast<size_t>(n);
    } else if (io == TlsIo::kWantRead || io == TlsIo::kWantWrite) {
      SocketWaitResult ready;
      WaitSocket(socket, io == TlsIo::kWantRead, io == TlsIo::kWantWrite, 1000, &ready);
    } else {
      return false;
    }
  }
  return sent == text.size();
}

TEST(TlsTest, HandshakeThenBytesBothWaysThenClose) {
  Pair pair;
  auto server = TlsStream::Server(ServerContext(), pair.server);
  std::string error;
  auto client = TlsStream::Client(MakeClientTlsContext(false, &error), pair.client, "mail-a.example.test");
  ASSERT_TRUE(server && client) << error;
  // A future from std::async waits for its task when destroyed, so an ASSERT that leaves the test
  // early cannot destroy the server stream while the task still uses it.
  auto serverSide = std::async(std::launch::async, [&] { return server->CompleteHandshake(5000); });
  ASSERT_EQ(client->CompleteHandshake(5000), TlsIo::kDone) << client->ErrorText();
  ASSERT_EQ(serverSide.get(), TlsIo::kDone) << server->ErrorText();
  // rfind with position 0 tests for a prefix only. Both ends allow 1.3, so the higher version must
  // be the one agreed.
  EXPECT_EQ(server->Description().rfind("TLSv1.3 ", 0), 0u) << server->Description();

  // More than one record's worth each way, so that reads come in pieces.
  const std::string big(40000, 'x');
  // The reader runs alongside the write, since 40004 bytes may not fit the socket buffers and the
  // writer would then wait for room that nobody makes. A TLS record holds at most 16384 bytes of
  // plain text, so this takes at least three.
  auto reader = std::async(std::launch::async, [&] { return ReadSome(*server, pair.server, big.size() + 4); });
  ASSERT_TRUE(WriteAll(*client, pair.client, big + "QUIT"));
  const std::string got = reader.get();
  EXPECT_EQ(got.size(), big.size() + 4);
  EXPECT_TRUE(got == big + "QUIT") << "the bytes differ";
  ASSERT_TRUE(WriteAll(*server, pair.server, "+OK bye\r\n"));
  EXPECT_EQ(ReadSome(*client, pair.client, 9), "+OK bye\r\n");

  // The client's socket stays open, so the kClosed below has to come from the close_notify and not
  // from the end of the connection.
  client->Shutdown();
  char byte = 0;
  int n = 0;
  TlsIo io = TlsIo::kWantRead;
  // A readable socket need not yield a result at once, as a record may be incomplete or carry no
  // application data; hence several rounds, of at most a second each.
  for (int round = 0; round < 10 && io == TlsIo::kWantRead; ++round) {
    SocketWaitResult ready;
    WaitSocket(pair.server, true, false, 1000, &ready);
    io = server->Read(&byte, 1, &n);
  }
  EXPECT_EQ(io, TlsIo::kClosed);
}

TEST(TlsTest, OnlyTls12And13AreSpoken) {
  struct Case {
    const char* name;
    int version;
    bool handshakes;
  } cases[] = {{"TLS 1.0", TLS1_VERSION, false},
               {"TLS 1.1", TLS1_1_VERSION, false},
               {"TLS 1.2", TLS1_2_VERSION, true},
               {"TLS 1.3", TLS1_3_VERSION, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    auto server = TlsStream::Server(ServerContext(), pair.server);
    auto serverSide = std::async(std::launch::async, [&] { return server->CompleteHandshake(5000); });
    // A client of the library itself, held to one version.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Level 0 lifts the library's own limits on old protocols and weak algorithms, which could
    // otherwise stop the client by itself and let the refused cases pass without the server's
    // doing.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, c.version);
    SSL_CTX_set_max_proto_version(ctx, c.version);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, pair.client);
    int rc = -1;
    for (int round = 0; round < 100; ++round) {
      rc = SSL_connect(ssl);
      const int e = SSL_get_error(ssl, rc);
      // SSL_get_error has to follow the SSL_connect it explains on the same thread, before any
      // other library call. Anything but success or a wish to wait ends the attempt.
      if (rc == 1 || (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)) break;
      SocketWaitResult ready;
      WaitSocket(pair.client, e == SSL_ERROR_WANT_READ, e == SSL_ERROR_WANT_WRITE, 1000, &ready);
    }
    if (rc != 1) ShutdownSocket(pair.client);  // the server is not left waiting
    const TlsIo serverResult = serverSide.get();
    EXPECT_EQ(rc == 1, c.handshakes);
    EXPECT_EQ(serverResult == TlsIo::kDone, c.handshakes) << server->ErrorText();
    // SSL_set_fd does not hand over the socket, so freeing the session leaves it open for Pair to
    // close.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
}

TEST(TlsTest, FilesThatDoNotLoadAreNamedInTheError) {
  TestFolder folder;
  const std::string garbage = folder.Path("garbage.pem");
  std::ofstream(garbage) << "not a certificate\n";
  const std::string a = TestData("tls_a.pem"), aKey = TestData("tls_a.key"), bKey = TestData("tls_b.key");
  const std::string missing = folder.Path("missing.pem");
  // Each case names the path that the error must contain. In the last one both files load by
  // themselves and only the match fails, which is blamed on the key file.
  struct Case {
    const char* name;
    std::string chain, key, wantInError;
  } cases[] = {{"no certificate file", missing, aKey, missing},
               {"not PEM", garbage, aKey, garbage},
               {"no key file", a, missing, missing},
               {"key is a certificate", a, a, a},
               {"key of another certificate", a, bKey, bKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(MakeServerTlsContext(c.chain, c.key, &error));
    EXPECT_NE(error.find(c.wantInError), std::string::npos) << error;
  }
}

TEST(TlsTest, CachedContextIsReadAgainWhenItsFilesChangeOrOnRequest) {
  TestFolder folder;
  const std::string chain = folder.Path("chain.pem"), key = folder.Path("key.pem");
  std::string error;
  // This failure must not be remembered: the same two names have to load once the files exist.
  EXPECT_FALSE(CachedServerTlsContext(chain, key, &error)) << "no files yet";
  EXPECT_NE(error.find(chain), std::string::npos) << error;

  CopyFile(TestData("tls_a.pem"), chain);
  CopyFile(TestData("tls_a.key"), key);
  auto first = CachedServerTlsContext(chain, key, &error);
  ASSERT_TRUE(first) << error << " (files that appear later are taken)";
  EXPECT_EQ(CachedServerTlsContext(chain, key, &error), first) << "unchanged files: the same context";

  // A renewal replaces both files under the same names.
  CopyFile(TestData("tls_b.pem"), chain + ".new");
  CopyFile(TestData("tls_b.key"), key + ".new");
  // The new file was written while the old one still existed, so its inode differs and the change
  // shows even if size and time agree. Between the two renames chain and key do not match, so
  // nothing may load them there.
  ASSERT_EQ(std::rename((chain + ".new").c_str(), chain.c_str()), 0);
  ASSERT_EQ(std::rename((key + ".new").c_str(), key.c_str()), 0);
  auto renewed = CachedServerTlsContext(chain, key, &error);
  ASSERT_TRUE(renewed) << error;
  // `first` is still held, so its address cannot be reused and unequal pointers do mean a new
  // context.
  EXPECT_NE(renewed, first);

  // The renewed context serves a handshake; the old one still serves its
  // own sessions (held by them).
  Pair pair;
  auto server = TlsStream::Server(renewed, pair.server);
  auto client = TlsStream::Client(MakeClientTlsContext(false, &error), pair.client, "");
  auto serverSide = std::async(std::launch::async, [&] { return server->CompleteHandshake(5000); });
  EXPECT_EQ(client->CompleteHandshake(5000), TlsIo::kDone) << client->ErrorText();
  EXPECT_EQ(serverSide.get(), TlsIo::kDone) << server->ErrorText();

  ForgetServerTlsContexts();
  // The files are unchanged since `renewed` was made, so only the call to forget can bring a
  // different context.
  EXPECT_NE(CachedServerTlsContext(chain, key, &error), renewed) << "forgotten: read again";
}

TEST(TlsTest, VerifyingClientRefusesAnUntrustedCertificate) {
  Pair pair;
  auto server = TlsStream::Server(ServerContext(), pair.server);
  std::string error;
  auto client = TlsStream::Client(MakeClientTlsContext(true, &error), pair.client, "mail-a.example.test");
  ASSERT_TRUE(client) << error;
  auto serverSide = std::async(std::launch::async, [&] { return server->CompleteHandshake(5000); });
  // Relies on the test certificate not leading to any root that the machine trusts.
  EXPECT_EQ(client->CompleteHandshake(5000), TlsIo::kFailed);
  EXPECT_NE(client->ErrorText().find("certificate"), std::string::npos) << client->ErrorText();
  ShutdownSocket(pair.client);
  // The server cannot finish without the client's last handshake message, which a client that
  // refused the certificate does not send; the shutdown above spares it the full five seconds.
  EXPECT_NE(serverSide.get(), TlsIo::kDone);
}

TEST(TlsTest, HandshakeTimesOutOnASilentPeer) {
  Pair pair;
  auto server = TlsStream::Server(ServerContext(), pair.server);
  // The connection is up but its client end never sends a byte, so only the time limit can end
  // this handshake.
  EXPECT_EQ(server->CompleteHandshake(300), TlsIo::kFailed);
  EXPECT_EQ(server->ErrorText(), "TLS handshake timed out");
}

}  // namespace
}  // namespace platform

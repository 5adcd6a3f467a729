// tests/fuzz/fuzz_support.cpp - see fuzz_support.h.
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files_unique.h"

namespace {

// Bounds one wait for the socket to become ready, not the whole exchange: each event starts the
// wait anew, and a wait that runs out ends the feed.
constexpr int kFeedTimeoutMs = 10000;

// Lives as a function-local static, so its destructor runs at a normal exit. An abort skips it,
// and the folder then stays on disk.
class ProcessFolder {
 public:
  ProcessFolder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("corvane-fuzz-" + std::to_string(platform::RandomNumber()));
      // create_directory gives false for a folder that already exists, so a name in use leads to
      // another attempt and never to a shared folder.
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) m_path = candidate.string();
    }
    if (m_path.empty()) FuzzSetupFailed("no temporary folder");
  }
  ~ProcessFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

// Made on the first call. A static object whose constructor calls this is destroyed before the
// folder, since statics go in reverse order of completed construction.
const std::string& FuzzFolder() {
  static ProcessFolder folder;
  return folder.Path();
}

bool FuzzWriteFile(const std::string& path, const uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::string FuzzPatched(const std::string& good, const uint8_t* data, std::size_t size) {
  std::string file = good;
  if (size < 2) return file;
  // The plus one allows an offset right at the end (a pure append) and keeps the divisor from
  // being zero for an empty good file. With 10 good bytes, 0C 00 gives 12 % 11 = 1, so three more
  // bytes replace bytes 1 to 3; 0A 00 gives 10, and they grow the file to 13.
  const std::size_t offset = (static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8) % (good.size() + 1);
  const std::size_t length = size - 2;
  if (offset + length > file.size()) file.resize(offset + length);
  std::copy(data + 2, data + size, file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

void FuzzSetupFailed(const std::string& what) {
  std::fprintf(stderr, "fuzz set-up failed: %s\n", what.c_str());
  std::abort();
}

void FuzzFinding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

// ------------------------------------------------------------ loopback

LoopbackPair MakeLoopbackPair() {
  using namespace platform;
  const SocketHandle listener = CreateTcpSocket();
  // Port 0 lets the system choose a free port; GetLocalAddress reads it back for the connect.
  if (listener == kInvalidSocket || BindSocket(listener, MakeSocketAddress("127.0.0.1", 0)) != 0 ||
      ListenSocket(listener, 1) != 0) {
    FuzzSetupFailed("loopback listener");
  }
  SocketAddressV4 address;
  GetLocalAddress(listener, &address);
  LoopbackPair pair;
  pair.client = CreateTcpSocket();
  // The listener's backlog completes the connection before AcceptSocket is called, so one thread
  // can make both ends.
  if (pair.client == kInvalidSocket || ConnectSocket(pair.client, address) != 0) {
    FuzzSetupFailed("loopback connect");
  }
  pair.server = AcceptSocket(listener, &pair.clientAddress);
  CloseSocket(listener);
  if (pair.server == kInvalidSocket) FuzzSetupFailed("loopback accept");
  return pair;
}

namespace {

// Sends the bytes, ends the sending direction and reads until the other
// side closes or goes quiet; closes the socket.
void FeedAndDrain(platform::SocketHandle socket, const uint8_t* data, std::size_t size) {
  using namespace platform;
  // A blocking send could wait on a peer that is itself stuck sending replies nobody reads;
  // without blocking, the loop serves both directions.
  SetNonBlocking(socket, true);
  std::size_t sent = 0;
  bool sendOpen = true;
  char sink[4096];
  for (;;) {
    // Tested before the wait, so an empty input ends its sending direction at once. Receiving
    // stays open for the replies.
    if (sendOpen && sent == size) {
      ShutdownSocketSend(socket);
      sendOpen = false;
    }
    SocketWaitResult ready;
    // Writability is asked for only while there is something to send; a drained socket is nearly
    // always writable and would make the loop spin.
    if (WaitSocket(socket, true, sendOpen, kFeedTimeoutMs, &ready) <= 0) break;
    if (ready.readable || ready.exception) {
      const int got = ReceiveBytes(socket, sink, sizeof sink);
      if (got == 0 || (got < 0 && LastSocketError() != kWsaEWouldBlock)) break;
    }
    if (sendOpen && ready.writable) {
      // The cap keeps the length within an int; a partial send just moves the offset on.
      const int chunk = static_cast<int>(std::min<std::size_t>(size - sent, 65536));
      const int put = SendBytes(socket, data + sent, chunk);
      if (put > 0) {
        sent += static_cast<std::size_t>(put);
      } else if (LastSocketError() != kWsaEWouldBlock) {
        sendOpen = false;  // the other side went away; read what is left
      }
    }
  }
  CloseSocket(socket);
}

}  // namespace

// The bytes are not copied: they must outlive Join. The thread closes the client socket, so the
// caller must not.
LoopbackFeeder::LoopbackFeeder(platform::SocketHandle client, const uint8_t* data, std::size_t size)
    : m_thread([client, data, size] { FeedAndDrain(client, data, size); }) {}

LoopbackFeeder::~LoopbackFeeder() { Join(); }

void LoopbackFeeder::Join() {
  if (m_thread.joinable()) m_thread.join();
}

// The socket listens before the constructor returns, so a client may connect to the port at once.
// The thread reads the caller's bytes, which must last until Join.
LoopbackPeer::LoopbackPeer(const uint8_t* data, std::size_t size) {
  using namespace platform;
  m_listener = CreateTcpSocket();
  if (m_listener == kInvalidSocket || BindSocket(m_listener, MakeSocketAddress("127.0.0.1", 0)) != 0 ||
      ListenSocket(m_listener, 1) != 0) {
    FuzzSetupFailed("loopback peer");
  }
  SocketAddressV4 address;
  GetLocalAddress(m_listener, &address);
  m_port = NetworkToHost16(address.port);
  m_thread = std::thread([this, data, size] {
    while (m_stop.load(std::memory_order_relaxed) == 0) {
      SocketWaitResult ready;
      // Short waits let the thread notice m_stop within about 50 ms when nobody connects. Once a
      // connection is accepted the flag is no longer read, and Join waits for the feed to end.
      if (WaitSocket(m_listener, true, false, 50, &ready) < 0) return;
      if (!ready.readable) continue;
      const SocketHandle accepted = AcceptSocket(m_listener, nullptr);
      if (accepted != kInvalidSocket) FeedAndDrain(accepted, data, size);
      return;
    }
  });
}

LoopbackPeer::~LoopbackPeer() { Join(); }

// The listener is closed only after the thread has ended, because the thread waits on it.
// Resetting the handle makes a second call, such as the destructor's, harmless.
void LoopbackPeer::Join() {
  m_stop.store(1, std::memory_order_relaxed);
  if (m_thread.joinable()) m_thread.join();
  if (m_listener != platform::kInvalidSocket) platform::CloseSocket(m_listener);
  m_listener = platform::kInvalidSocket;
}

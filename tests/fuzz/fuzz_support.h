// tests/fuzz/fuzz_support.h - what several harnesses share: a temporary
// folder for the process, findings, and a loopback connection whose client side feeds the input to a server
// session while it drains the replies.
// Contract: harnesses run their inputs one at a time on one thread; every
// object here belongs to that thread. Nothing here is a finding: a failure
// to set up aborts the run with a message, since no input could be judged.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/socket.h"

// A folder made for this process under the system's temporary folder,
// removed with everything in it when the process ends normally.
const std::string& FuzzFolder();
// Writes a file; false when it could not be written whole.
bool FuzzWriteFile(const std::string& path, const uint8_t* data, std::size_t size);
// A good file damaged in one place: the first two bytes of the input give
// an offset (little-endian, modulo the file's length plus one) and the rest
// is written over the good bytes from there (the file grows when it runs
// past the end). Small inputs so stand for files that are whole but for a
// few bytes, which reach further into a reader than bytes made up whole.
std::string FuzzPatched(const std::string& good, const uint8_t* data, std::size_t size);
// Stops the run: set-up failed, so no input can be judged.
[[noreturn]] void FuzzSetupFailed(const std::string& what);
// Stops the run on a fault a harness found (a broken contract): printed and
// aborted, so libFuzzer keeps the input and the replay test fails.
[[noreturn]] void FuzzFinding(const std::string& what);

// Two ends of one loopback TCP connection.
struct LoopbackPair {
  platform::SocketHandle client = platform::kInvalidSocket;
  platform::SocketHandle server = platform::kInvalidSocket;
  platform::SocketAddressV4 clientAddress;  // as the server sees it
};
// A new connection on 127.0.0.1; aborts the run when none can be made.
LoopbackPair MakeLoopbackPair();

// Sends the bytes on the client socket, ends its sending direction and
// reads until the server closes; on a thread of its own from construction
// to Join (the destructor joins too). Closes the client socket at the end.
class LoopbackFeeder {
 public:
  LoopbackFeeder(platform::SocketHandle client, const uint8_t* data, std::size_t size);
  ~LoopbackFeeder();
  LoopbackFeeder(const LoopbackFeeder&) = delete;
  LoopbackFeeder& operator=(const LoopbackFeeder&) = delete;
  void Join();

 private:
  std::thread m_thread;
};

// A peer on 127.0.0.1 that takes one connection and feeds it the bytes the
// same way (for clients under test); gives up waiting for the connection
// at Join.
class LoopbackPeer {
 public:
  LoopbackPeer(const uint8_t* data, std::size_t size);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  uint16_t Port() const { return m_port; }
  void Join();

 private:
  platform::SocketHandle m_listener = platform::kInvalidSocket;
  uint16_t m_port = 0;
  std::atomic<int> m_stop{0};
  std::thread m_thread;
};

// app/status_publisher.h - the server's published status: every two
// seconds the section "Status" of the settings is brought up to date (the
// connection, disk usage, the four service texts and the queue counts) for
// the automation library and other programs to read; a file "connect.dat"
// in the store folder is taken as a connect-now request; a change of
// General\EventLevel made by another program is applied to the log.
// Contract: one publisher per server process; Pass is one beat and may be
// called on any one thread; Start runs the beats on a thread of its own
// until Stop or the server's stop flag. The whole section is written in
// one change of the settings file, and only when a value changed.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Thread;
}

inline constexpr uint32_t kStatusPublishIntervalMs = 2000;

class CStatusPublisher {
 public:
  CStatusPublisher();
  ~CStatusPublisher();  // Stop
  CStatusPublisher(const CStatusPublisher&) = delete;
  CStatusPublisher& operator=(const CStatusPublisher&) = delete;

  // Writes "Version" and "VersionStr" and remembers the log level; then
  // beats every interval. false when no thread can be made.
  bool Start(uint32_t intervalMs = kStatusPublishIntervalMs);
  void Stop();

  // One beat. Returns true when the status was written (or was already up
  // to date).
  bool Pass();
  // The text Pass writes ("REGEDIT4" text of the "Status" section).
  std::string StatusText();

 private:
  void PublishVersion();
  void ServeConnectRequest();
  void FollowLogLevel();

  int32_t m_eventLevel = -1;
  std::atomic<bool> m_stopping{false};
  std::unique_ptr<platform::Thread> m_thread;
};

// console/shell/status_publisher.h - the status view's publisher: every two
// seconds it counts the waiting messages and hands the counts to the view,
// and (not in Remote mode) writes what the view shows into the settings
// section "Status" (a volatile key: the settings file is written only when
// a value changed, and never synced for it), serves "connect.dat" in the store folder as a
// connect-now request and follows a changed General\EventLevel; in Remote
// mode it reads back what the running server wrote there, for the view.
// Contract: the publisher thread never touches the view: it reads the
// view's snapshot (any thread) and posts the counts to the user-interface
// thread (PostToUiThread). Stop ends the thread and waits for it (its waits
// are sliced, so that takes at most one slice); the view stops it before it
// goes. Every wait is bounded; no exception leaves the thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/shell/status_view.h"

namespace platform {
class Thread;
}

namespace console {

class IServerControl;

inline constexpr uint32_t kStatusCycleMs = 2000;

struct PublisherHooks {
  // The view's label texts.
  std::function<StatusSnapshot()> snapshot;
  // Hands the counts to the view (the default posts them to the
  // user-interface thread).
  std::function<void(bool routingBusy, int32_t inProgress, int32_t outgoing)> showCounts;
  // Counts the messages (the default: CountStoreMessages on the store).
  std::function<bool(int32_t* inProgress, int32_t* outgoing)> count;
  // Waits up to ms; returns early when asked to stop (the default sleeps in
  // slices). Tests give a fake clock.
  std::function<void(uint32_t ms)> sleep;
  // Reloads the log settings (the default: LogLoadConfig).
  std::function<void()> reloadLog;
  // Remote mode: hands the running server's published status (its labels,
  // and its disk usage when hasDisk) to the view.
  std::function<void(const StatusSnapshot& status, int32_t diskUsage, bool hasDisk)> showServerStatus;
};

class CStatusViewPublisher {
 public:
  CStatusViewPublisher(IServerControl& server, bool remote, PublisherHooks hooks);
  ~CStatusViewPublisher();  // Stop
  CStatusViewPublisher(const CStatusViewPublisher&) = delete;
  CStatusViewPublisher& operator=(const CStatusViewPublisher&) = delete;

  // Writes "Version" and "VersionStr" (not in Remote mode), remembers the log
  // level, then runs the cycles on a thread of its own. false when no thread
  // could be made.
  bool Start();
  void Stop();
  bool IsRunning() const { return m_thread != nullptr; }

  // One cycle, as the thread runs it (tests call it directly): the labels
  // (or, in Remote mode, the server's status), the wait, the counts.
  void Cycle();
  // The labels and the counts now, without the wait; false when the
  // settings file refused a value.
  bool Beat();
  void PublishVersion();
  int32_t RememberedLogLevel() const { return m_logLevel; }

 private:
  void ServeConnectRequest();
  void FollowLogLevel();
  bool PublishLabels();
  bool PublishCounts();
  bool WriteLabels();
  void ReadServerStatus();
  void Sleep(uint32_t ms);

  IServerControl& m_server;
  bool m_remote;
  PublisherHooks m_hooks;
  int32_t m_logLevel = 0;
  std::atomic<bool> m_stopping{false};
  std::unique_ptr<platform::Thread> m_thread;
};

}  // namespace console

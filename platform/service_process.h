// platform/service_process.h - what a program run by the service manager
// needs of the process: the stop request (SIGTERM, and SIGINT from a
// terminal) and the request to reopen the log (SIGHUP, from logrotate)
// delivered to a handler thread, private modes for every file and folder
// it creates, and an immediate exit that leaves threads that would not end
// behind.
// Contract: one watcher per process. The handler runs on the watcher's own
// thread, never inside a signal handler, so it may lock, log and post.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class StopSignalWatcher {
 public:
  StopSignalWatcher();
  // Stops watching and puts the default actions back.
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;
  // Catches SIGTERM, SIGINT and SIGHUP from now on; the handler gets the
  // signal number once per delivery. false when the watcher could not
  // start.
  bool Start(std::function<void(int signalNumber)> handler);
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

inline constexpr int kSignalTerminate = 15;
inline constexpr int kSignalInterrupt = 2;
inline constexpr int kSignalHangUp = 1;

// From now on files and folders this process creates are its owner's
// alone (the creation mask 077), whatever mode the creating call asks for.
void MakeNewFilesPrivate();

// Raises this process's limit of open files to what the system lets it
// have: the hard limit, at most kWantedOpenFiles. The limit now.
// Decision: every session of the server holds a store object of about a
// dozen open files, and idle ones are kept for the next sessions; the
// usual limit of 1024 for a service would run out near 80 sessions.
inline constexpr uint64_t kWantedOpenFiles = 65536;
uint64_t RaiseOpenFileLimit();

// True when standard error is read by someone: a terminal (the program
// runs in the foreground), or the journal of the service manager (its
// JOURNAL_STREAM names the device and inode that standard error is).
bool StandardErrorIsWatched();
// The same test for a descriptor and a JOURNAL_STREAM value (null: unset).
bool StreamIsWatched(int fd, const char* journalStream);

// Ends the process at once with the exit code: buffered standard streams
// are flushed, but no destructor of static objects runs and no thread is
// waited for (as the process end the system's programs rely on).
[[noreturn]] void ExitProcessNow(int exitCode);

}  // namespace platform

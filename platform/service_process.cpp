// platform/service_process.cpp - stop and hang-up signals through a
// self-pipe, the file creation mask and the immediate process exit.
#include "platform/service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform {
namespace {

// The write end of the pipe the signal handler reports to; -1 when none.
std::atomic<int> g_signalPipe{-1};

// Runs in signal context, so it does little more than an atomic load and a write. It restores
// errno, which write may change under the interrupted code. The pipe does not block: when it is
// full the byte is dropped.
extern "C" void OnStopSignal(int signalNumber) {
  int saved = errno;
  int fd = g_signalPipe.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(signalNumber);
    ssize_t ignored = write(fd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

struct StopSignalWatcher::State {
  int pipeFds[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread thread;
  struct sigaction oldTerm {};
  struct sigaction oldInt {};
  struct sigaction oldHup {};
};

StopSignalWatcher::StopSignalWatcher() : m_state(std::make_unique<State>()) {}

StopSignalWatcher::~StopSignalWatcher() { Stop(); }

bool StopSignalWatcher::Start(std::function<void(int)> handler) {
  if (m_state->thread.joinable()) return false;
  if (pipe2(m_state->pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Set before the handlers are installed, so the first signal already finds the pipe.
  g_signalPipe.store(m_state->pipeFds[1]);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &m_state->oldTerm);
  sigaction(SIGINT, &action, &m_state->oldInt);
  sigaction(SIGHUP, &action, &m_state->oldHup);
  State* state = m_state.get();
  m_state->thread = std::thread([state, handler = std::move(handler)]() {
    while (!state->stopping.load()) {
      pollfd p{state->pipeFds[0], POLLIN, 0};
      // Stop does not write to the pipe, so an idle thread may take up to 200 ms to notice
      // stopping. Timeouts and interrupted calls both go round again.
      if (poll(&p, 1, 200) <= 0) continue;
      unsigned char b = 0;
      while (read(state->pipeFds[0], &b, 1) == 1) {
        try {
          handler(b);
        } catch (...) {
          // The handler's failure must not end the watcher.
        }
      }
    }
  });
  return true;
}

// The order matters: the old handlers return first, then the pipe is withdrawn, and the
// descriptors are closed after the join because the thread reads from them. The handler passed to
// Start must not call this, as the thread would join itself.
void StopSignalWatcher::Stop() {
  if (!m_state->thread.joinable()) return;
  sigaction(SIGTERM, &m_state->oldTerm, nullptr);
  sigaction(SIGINT, &m_state->oldInt, nullptr);
  sigaction(SIGHUP, &m_state->oldHup, nullptr);
  g_signalPipe.store(-1);
  m_state->stopping.store(true);
  m_state->thread.join();
  close(m_state->pipeFds[0]);
  close(m_state->pipeFds[1]);
  m_state->pipeFds[0] = m_state->pipeFds[1] = -1;
  m_state->stopping.store(false);
}

void MakeNewFilesPrivate() { ::umask(077); }

// Never lowers the soft limit. Returns the limit then in force, which is the old one if raising
// fails, or 0 if it cannot be read.
uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kWantedOpenFiles);
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

void ExitProcessNow(int exitCode) {
  // _exit runs no destructors or atexit functions and does not flush stdio, so buffered output
  // would be lost.
  std::fflush(nullptr);
  _exit(exitCode);
}

// True for a terminal, or when fd is the very file that journalStream names: device 8 and inode
// 1234 must match "8:1234".
bool StreamIsWatched(int fd, const char* journalStream) {
  if (isatty(fd) == 1) return true;
  if (journalStream == nullptr || *journalStream == '\0') return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // "DEVICE:INODE", both in decimal.
  const std::string expected = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                               std::to_string(static_cast<unsigned long long>(st.st_ino));
  return expected == journalStream;
}

bool StandardErrorIsWatched() { return StreamIsWatched(STDERR_FILENO, std::getenv("JOURNAL_STREAM")); }

}  // namespace platform

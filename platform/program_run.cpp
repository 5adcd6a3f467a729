// platform/program_run.cpp - fork, exec in a process group of its own,
// collect the output, and kill the group when the time is up.
#include "platform/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/thread.h"

namespace platform {
namespace {

constexpr int kSliceMs = 50;

// Closes a descriptor once.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

// Reads what the pipe holds now; false at its end (every writer gone).
bool Drain(int fd, std::string& output, std::size_t maxOutput) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = output.size() < maxOutput ? maxOutput - output.size() : 0;
      output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// True once the program has ended, without reaping it: while it is not
// reaped its id cannot name another process or group.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

void Reap(pid_t pid, ProgramRun& run) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  if (run.end != ProgramEnd::kExited) return;
  if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.end = ProgramEnd::kSignalled;
    run.signal = WTERMSIG(status);
  }
}

bool IsRunnable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramRunOptions& options) {
  ProgramRun run;
  if (argv.empty() || argv[0].empty()) {
    run.error = "no program";
    return run;
  }
  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> argCopy = argv;
  std::vector<char*> args;
  for (std::string& arg : argCopy) args.push_back(arg.data());
  args.push_back(nullptr);
  int outPipe[2];
  int errorPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  Fd errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
  Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull.Get() < 0) {
    run.error = std::string("cannot open /dev/null: ") + std::strerror(errno);
    return run;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    run.error = std::string("cannot fork: ") + std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    setpgid(0, 0);
    int step = 0;
    if (dup2(devNull.Get(), STDIN_FILENO) < 0 || dup2(outWrite.Get(), STDOUT_FILENO) < 0 ||
        dup2(outWrite.Get(), STDERR_FILENO) < 0) {
      step = 1;
    }
    // The caller's other descriptors (listening sockets, store files) stay
    // out of the program.
    if (step == 0) close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (step == 0) {
      execvp(args[0], args.data());
      step = 2;
    }
    const int report[2] = {step, errno};
    ssize_t ignored = write(errorWrite.Get(), report, sizeof report);
    (void)ignored;
    _exit(127);
  }
  // Both sides set the group, so a kill right after the fork reaches it.
  setpgid(pid, pid);
  outWrite.Close();
  errorWrite.Close();
  devNull.Close();

  int report[2] = {0, 0};
  ssize_t got;
  do {
    got = read(errorRead.Get(), report, sizeof report);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof report)) {
    run.error = std::string(report[0] == 1 ? "cannot set up the output of " : "cannot run ") + argv[0] + ": " +
                std::strerror(report[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
  }

  fcntl(outRead.Get(), F_SETFL, fcntl(outRead.Get(), F_GETFL) | O_NONBLOCK);
  const uint64_t start = TickCountMs();
  bool pipeOpen = true;
  for (;;) {
    if (HasEnded(pid)) {
      if (pipeOpen) Drain(outRead.Get(), run.output, options.maxOutput);
      run.end = ProgramEnd::kExited;
      break;
    }
    const uint64_t elapsed = TickCountMs() - start;
    if (elapsed >= options.timeoutMs) {
      run.end = ProgramEnd::kTimedOut;
      break;
    }
    if (options.shouldStop && options.shouldStop()) {
      run.end = ProgramEnd::kStopped;
      break;
    }
    const int wait = static_cast<int>(std::min<uint64_t>(kSliceMs, options.timeoutMs - elapsed));
    if (!pipeOpen) {
      SleepMs(static_cast<uint32_t>(std::min(wait, 5)));
      continue;
    }
    pollfd fd{outRead.Get(), POLLIN, 0};
    if (poll(&fd, 1, wait) > 0) pipeOpen = Drain(outRead.Get(), run.output, options.maxOutput);
  }
  // Whatever the program left running in its group goes with it.
  kill(-pid, SIGKILL);
  Reap(pid, run);
  return run;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return IsRunnable(name) ? name : std::string();
  const char* path = getenv("PATH");
  // The C library's own default search path when PATH is unset.
  std::string folders = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t at = 0;
  while (at <= folders.size()) {
    std::size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > at ? folders.substr(at, end - at) : ".";
    const std::string candidate = folder + "/" + name;
    if (IsRunnable(candidate)) return candidate;
    at = end + 1;
  }
  return std::string();
}

}  // namespace platform

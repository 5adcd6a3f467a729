// platform/process.cpp - the process's id, kill(pid, 0), malloc_trim and fork with a pipe back.
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace platform {

namespace {

// The process's id, once asked (0: not yet); a child made by fork forgets
// its parent's. The store asks for it several times a message.
std::atomic<uint32_t> g_processId{0};

void ForgetProcessId() { g_processId.store(0, std::memory_order_relaxed); }

}  // namespace

uint32_t CurrentProcessId() {
  uint32_t id = g_processId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  static const bool watchingForks = pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
  id = static_cast<uint32_t>(getpid());
  if (watchingForks) g_processId.store(id, std::memory_order_relaxed);
  return id;
}

double ProcessCpuSeconds() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void ReturnFreeMemory() {
#if defined(__SANITIZE_ADDRESS__)
  // A checked build's allocator holds what was freed in its quarantine and
  // its own free lists: it gives them back as the heap allocator would.
  __sanitizer_purge_allocator();
#else
  // Decision: only when the heap holds more than 4 MB free; a trim that
  // finds little to give walks every arena for nothing (milliseconds on a
  // big heap).
  if (mallinfo2().fordblks > (4u << 20)) malloc_trim(0);
#endif
}

uint64_t ResidentBytes() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0;
  char line[256];
  uint64_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      kilobytes = std::strtoull(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kilobytes * 1024;
}

size_t HeapBlockBytes(size_t bytes) {
  if (bytes == 0) return 0;
  // glibc's chunk: the block and a size word, 16-byte aligned, at least
  // 32 bytes; from the mapping threshold on a block is pages of its own.
  constexpr size_t kWord = sizeof(size_t), kAlign = 16, kSmallest = 32, kPage = 4096, kMapped = 128 * 1024;
  if (bytes >= kMapped) return (bytes + 2 * kWord + kPage - 1) / kPage * kPage;
  const size_t chunk = (bytes + kWord + kAlign - 1) / kAlign * kAlign;
  return chunk < kSmallest ? kSmallest : chunk;
}

uint64_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

void* MapPages(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void UnmapPages(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

bool ProcessExists(uint32_t pid) {
  if (pid == 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

void ChildChannel::Ready() {
  char byte = 'R';
  while (write(m_fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

ChildProcess::~ChildProcess() {
  if (m_pid != 0 && !m_reaped) {
    Kill();
    Wait(kInfinite);
  }
  if (m_readFd >= 0) close(m_readFd);
}

bool ChildProcess::Start(const std::function<int(ChildChannel&)>& body) {
  if (m_pid != 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    ChildChannel channel(fds[1]);
    int status = 255;
    try {
      status = body(channel);
    } catch (...) {
      status = 255;
    }
    _exit(status);
  }
  close(fds[1]);
  m_readFd = fds[0];
  m_pid = static_cast<uint32_t>(pid);
  return true;
}

bool ChildProcess::WaitReady(uint32_t timeoutMs) {
  if (m_readFd < 0) return false;
  struct pollfd pfd {m_readFd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&pfd, 1, timeoutMs == kInfinite ? -1 : static_cast<int>(timeoutMs));
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  char byte = 0;
  return read(m_readFd, &byte, 1) == 1;
}

void ChildProcess::Kill() {
  if (m_pid != 0 && !m_reaped) kill(static_cast<pid_t>(m_pid), SIGKILL);
}

bool ChildProcess::Wait(uint32_t timeoutMs, int* status) {
  if (m_pid == 0) return false;
  const uint64_t start = TickCountMs();
  while (!m_reaped) {
    int raw = 0;
    pid_t rc = waitpid(static_cast<pid_t>(m_pid), &raw, timeoutMs == kInfinite ? 0 : WNOHANG);
    if (rc == static_cast<pid_t>(m_pid)) {
      m_reaped = true;
      m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
      break;
    }
    if (rc < 0 && errno != EINTR) return false;
    if (timeoutMs != kInfinite && TickCountMs() - start >= timeoutMs) return false;
    if (rc == 0) SleepMs(2);
  }
  if (status != nullptr) *status = m_status;
  return true;
}

}  // namespace platform

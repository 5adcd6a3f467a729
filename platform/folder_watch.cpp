#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

FolderWatch::~FolderWatch() {
  if (m_fd >= 0) close(m_fd);
}

bool FolderWatch::Open(const std::string& folder, std::string& error) {
  if (m_fd >= 0) close(m_fd);
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) {
    error = std::string("inotify: ") + std::strerror(errno);
    return false;
  }
  if (inotify_add_watch(m_fd, folder.c_str(), IN_CLOSE_WRITE) < 0) {
    error = folder + ": " + std::strerror(errno);
    close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

std::vector<std::string> FolderWatch::WaitClosed(int timeoutMs) {
  std::vector<std::string> names;
  if (m_fd < 0) return names;
  pollfd p{m_fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return names;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      if ((event.mask & IN_CLOSE_WRITE) != 0 && event.len > 0) names.emplace_back(name, strnlen(name, event.len));
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  return names;
}

}  // namespace platform

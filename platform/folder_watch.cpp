/*
 * Wraps Linux inotify in two ways: one class waits for files of a single folder to be closed after
 * writing, the other collects changes in many folders without waiting. Both read a non-blocking
 * descriptor until it is empty and walk the packed, variable-length events in the buffer. The
 * second also keeps two maps, from watch to folder and back, which must change together: a new
 * watch fills them, and a folder's removal or move clears its entries.
 */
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
  // Opening again drops the earlier watch together with any events still queued on it.
  if (m_fd >= 0) close(m_fd);
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) {
    error = std::string("inotify: ") + std::strerror(errno);
    return false;
  }
  if (inotify_add_watch(m_fd, folder.c_str(), IN_CLOSE_WRITE) < 0) {
    error = folder + ": " + std::strerror(errno);
    close(m_fd);
    // Resetting the descriptor keeps the destructor from closing it twice and makes WaitClosed
    // return at once.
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
  // The poll waits only for the first event; this loop then drains the queue until read has
  // nothing more to give.
  for (;;) {
    ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      // The length counts the NUL padding, so strnlen finds the real end: "part.com" has 8
      // characters but comes with a length of 16.
      if ((event.mask & IN_CLOSE_WRITE) != 0 && event.len > 0) names.emplace_back(name, strnlen(name, event.len));
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  return names;
}

FolderChanges::~FolderChanges() {
  if (m_fd >= 0) close(m_fd);
}

bool FolderChanges::Watch(const std::string& folder) {
  if (m_folders.count(folder) != 0) return true;
  if (m_fd < 0 && !m_failed) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // A failure is remembered, so later calls return false without trying again.
    m_failed = m_fd < 0;
  }
  if (m_fd < 0) return false;
  // No close-after-writing: a File is opened read-write even to be read
  // (its locks), and such a close changes nothing; every write and
  // truncation is told as a modification.
  const int wd = inotify_add_watch(m_fd, folder.c_str(),
                                   IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (wd < 0) return false;
  // Another name of a folder watched already (a link) gets the same
  // descriptor: the newer name is kept.
  auto known = m_byWatch.find(wd);
  if (known != m_byWatch.end()) m_folders.erase(known->second);
  m_byWatch[wd] = folder;
  m_folders[folder] = wd;
  return true;
}

// A lost folder can bring several events for one watch, such as IN_DELETE_SELF and then
// IN_IGNORED. The first clears both maps, and the later ones find nothing, so the folder is
// reported once.
void FolderChanges::Forget(int wd, Taken* taken) {
  auto it = m_byWatch.find(wd);
  if (it == m_byWatch.end()) return;
  taken->lostFolders.push_back(it->second);
  m_folders.erase(it->second);
  m_byWatch.erase(it);
}

FolderChanges::Taken FolderChanges::Take() {
  Taken taken;
  if (m_fd < 0) return taken;
  std::vector<char> buffer(65536);  // a session thread's stack may be small
  for (;;) {
    const ssize_t n = read(m_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* name = buffer.data() + at + sizeof(inotify_event);
      // Advancing before the tests lets every continue below move on to the next event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        taken.overflow = true;
        continue;
      }
      if ((event.mask & IN_MOVE_SELF) != 0) {
        // The folder went elsewhere: its files are no longer under the
        // name watched, so the watch ends here.
        static_cast<void>(inotify_rm_watch(m_fd, event.wd));
        Forget(event.wd, &taken);
        continue;
      }
      if ((event.mask & (IN_IGNORED | IN_DELETE_SELF)) != 0) {
        Forget(event.wd, &taken);
        continue;
      }
      auto folder = m_byWatch.find(event.wd);
      // An unknown watch means an event left over from a folder already forgotten; a zero length
      // means the event concerns the folder itself, not a file in it.
      if (folder == m_byWatch.end() || event.len == 0) continue;
      taken.paths.push_back(folder->second + "/" + std::string(name, strnlen(name, event.len)));
    }
  }
  return taken;
}

}  // namespace platform

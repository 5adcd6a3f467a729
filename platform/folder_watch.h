// platform/folder_watch.h - tells which files of one folder were closed
// after writing, standing in for a folder's change notification.
#pragma once
#include <string>
#include <vector>

namespace platform {

class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching the folder; false (with the reason in error) when it
  // cannot be watched.
  bool Open(const std::string& folder, std::string& error);
  // The names (without the folder) of the files closed after writing since
  // the last call, waiting up to timeoutMs for the first; empty when none
  // came in time or the watch is not open.
  std::vector<std::string> WaitClosed(int timeoutMs);

 private:
  int m_fd = -1;
};

}  // namespace platform

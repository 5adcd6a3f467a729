// platform/folder_watch.h - tells which files of one folder were closed
// after writing, standing in for a folder's change notification; and
// which files of many folders changed in any way (FolderChanges).
#pragma once
#include <map>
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

// Every change to the files of the folders watched, by any process of this
// machine: written, truncated, their attributes or times set, made,
// removed, renamed away or over. Changes made through a network file
// system by another machine are not seen. A change is queued by the
// system before the call that made it returns, so Take after that call
// returns it. One object may be used by one thread at a time. On Windows:
// ReadDirectoryChangesW on each folder.
class FolderChanges {
 public:
  struct Taken {
    std::vector<std::string> paths;        // folder + "/" + name of each change
    std::vector<std::string> lostFolders;  // folders no longer watched (removed, moved)
    bool overflow = false;                 // the system dropped changes: any file may have changed
  };

  FolderChanges() = default;
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // Watches the folder (given without a trailing "/") from now on; true
  // also when it was watched already; false when it cannot be (missing,
  // the system's limit of watches reached).
  bool Watch(const std::string& folder);
  bool IsWatching(const std::string& folder) const { return m_folders.count(folder) != 0; }
  // The changes since the last call, without waiting.
  Taken Take();

 private:
  void Forget(int wd, Taken* taken);

  int m_fd = -1;
  bool m_failed = false;                  // the notification could not be had
  std::map<int, std::string> m_byWatch;   // watch descriptor -> folder
  std::map<std::string, int> m_folders;   // folder -> watch descriptor
};

}  // namespace platform

// platform/files_unique.cpp - O_EXCL creation, access tests, mkdir.
#include "platform/files_unique.h"

#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace platform {

// O_EXCL joins the existence test and the creation in one kernel step, so no other process can get
// in between. A symbolic link at the path counts as existing even when its target does not.
CreateResult CreateNewFile(const std::string& path, int* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    int code = errno;
    if (error != nullptr) *error = code;
    return code == EEXIST ? CreateResult::kExists : CreateResult::kFailed;
  }
  close(fd);
  return CreateResult::kCreated;
}

bool IsReadableFile(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool isFile = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return isFile;
}

bool IsReadableFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

int MakeOneFolder(const std::string& path) { return mkdir(path.c_str(), kNewFolderMode) == 0 ? 0 : errno; }

std::string TempFolder() {
  std::string folder = "/tmp";
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      folder = value;
      break;
    }
  }
  // The folder is never empty here, because empty variables were skipped, so back() is valid.
  // TMPDIR=/var/tmp gives "/var/tmp/".
  if (folder.back() != '/') folder += '/';
  return folder;
}

uint32_t RandomNumber() {
  // Each thread owns its generator, so no lock is needed.
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

}  // namespace platform

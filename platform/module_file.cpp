// platform/module_file.cpp - the program's file from /proc/self/exe.
#include "platform/module_file.h"

#include <unistd.h>

#include <climits>

namespace platform {

std::string GetModuleFileName() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || size_t(n) >= sizeof buffer) return "";
  return std::string(buffer, size_t(n));
}

}  // namespace platform

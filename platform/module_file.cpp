// platform/module_file.cpp - the program's file from /proc/self/exe.
#include "platform/module_file.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>

namespace platform {

std::string GetModuleFileName() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || size_t(n) >= sizeof buffer) return "";
  return std::string(buffer, size_t(n));
}

std::string GetModuleFileNameOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  // The main program is reported by the name it was started with.
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return "";
  return resolved;
}

}  // namespace platform

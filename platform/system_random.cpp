// platform/system_random.cpp - the kernel's random generator.
#include "platform/system_random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool SystemRandomBytes(void* buffer, size_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    // A read of more than 256 bytes may come back short (or be cut by a
    // signal): the rest is asked for again.
    const ssize_t got = getrandom(at, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform

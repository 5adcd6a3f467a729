// platform/system_random.h - bytes from the system's random generator, for
// secrets a peer must not guess (challenges, timestamps of logins).
// Contract: any thread; nothing throws. Windows' counterpart is the system
// generator behind BCryptGenRandom.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Fills the buffer with bytes of the kernel's generator (getrandom, which
// waits only until the generator was first seeded at boot). false, the
// buffer's contents unspecified, when the generator cannot be read.
[[nodiscard]] bool SystemRandomBytes(void* buffer, size_t count);

}  // namespace platform

// core/common/auth_challenge.cpp - login challenges no session shares.
#include "core/common/auth_challenge.h"

#include <atomic>
#include <cstdint>

#include "platform/system_random.h"

namespace {

std::atomic<uint64_t> g_challengesMade{0};

}  // namespace

std::string MakeAuthChallenge(const std::string& host, size_t maxLength, bool* isRandom) {
  // Decision: a count, so that no two challenges of the process are ever
  // alike, and 64 random bits beside it, so that a client cannot foretell
  // the next one (the count alone, or the time and a pooled thread's id,
  // repeat across processes and are guessed at once).
  const uint64_t count = g_challengesMade.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t random = 0;
  const bool drawn = platform::SystemRandomBytes(&random, sizeof random);
  if (!drawn) random = 0;
  if (isRandom != nullptr) *isRandom = drawn;
  std::string text = "<" + std::to_string(count) + "." + std::to_string(random) + "@" + host + ">";
  if (text.size() > maxLength) text.resize(maxLength);
  return text;
}

// protocols/deferral_replies.cpp - the remote replies of deferred
// recipients, in memory.
#include "protocols/deferral_replies.h"

#include <cctype>
#include <mutex>
#include <unordered_map>

#include "store/storage_provider.h"

namespace {

// Decision: the replies live in memory only (the envelope rows have no
// field for them and the on-disk layout stays as it is); after a restart a
// notice says what the server knows without the remote reply. The table is
// bounded: when it is full it starts again empty.
constexpr size_t kMaxReplies = 20000;

std::mutex g_mutex;
std::unordered_map<std::string, std::string>& Replies() {
  static auto* replies = new std::unordered_map<std::string, std::string>();
  return *replies;
}

std::string Key(double messageId, const std::string& address) {
  std::string key = FormatHexID(messageId) + " " + address;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

void RememberDeferralReply(double messageId, const std::string& address, const std::string& reply) {
  try {
    std::scoped_lock lock(g_mutex);
    auto& replies = Replies();
    if (replies.size() >= kMaxReplies) replies.clear();
    replies[Key(messageId, address)] = reply;
  } catch (...) {
  }
}

std::string DeferralReply(double messageId, const std::string& address) {
  try {
    std::scoped_lock lock(g_mutex);
    const auto& replies = Replies();
    auto it = replies.find(Key(messageId, address));
    return it == replies.end() ? std::string() : it->second;
  } catch (...) {
    return std::string();
  }
}

void ForgetDeferralReply(double messageId, const std::string& address) {
  try {
    std::scoped_lock lock(g_mutex);
    Replies().erase(Key(messageId, address));
  } catch (...) {
  }
}

// core/testdata/test_plugin.cpp - a service provider library for the
// tests: it greets each connection with what the server handed it
// ("HELLO <domain> <only-primary-flag> <peer-address>") and closes it, on a
// thread of its own as a real plug-in does. It can be told to refuse the
// next connections as a plug-in without a thread for them does: result 0,
// the socket untouched.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/service_providers.h"
#include "platform/socket.h"

namespace {

std::atomic<int> g_initCount{0};
std::atomic<int> g_callCount{0};
std::atomic<int> g_servedCount{0};
std::atomic<int> g_refuseCount{0};
std::mutex g_mutex;  // guards g_spoolDir, g_threads
std::string g_spoolDir;
LogFunction g_log = nullptr;

struct Threads {
  std::vector<std::thread> list;
  ~Threads() {
    for (auto& t : list)
      if (t.joinable()) t.join();
  }
} g_threads;

void Serve(int32_t socket, platform::SocketAddressV4 peer, std::string domain, uint32_t onlyPrimary) {
  std::string greeting = "HELLO " + domain + " " + std::to_string(onlyPrimary) + " " +
                         platform::FormatDottedAddress(peer.address) + "\r\n";
  platform::SendBytes(socket, greeting.data(), static_cast<int>(greeting.size()));
  platform::CloseSocket(socket);
  g_servedCount.fetch_add(1);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int vqInitServiceEngine(void* /*instance*/, const char* spoolDir,
                                                               LogFunction log) {
  std::scoped_lock lock(g_mutex);
  g_spoolDir = spoolDir ? spoolDir : "";
  g_log = log;
  g_initCount.fetch_add(1);
  if (g_log) g_log(2, "test plug-in initialised");
  return 1;
}

__attribute__((visibility("default"))) int vqCallServerService(int32_t socket, platform::SocketAddressV4 peer,
                                                               ServiceDomainBinding* binding, uint32_t* result) {
  g_callCount.fetch_add(1);
  if (result) *result = 0;
  int refuse = g_refuseCount.load();
  while (refuse > 0 && !g_refuseCount.compare_exchange_weak(refuse, refuse - 1)) {
  }
  if (refuse > 0) return 0;  // the socket stays the host's
  try {
    std::scoped_lock lock(g_mutex);
    g_threads.list.emplace_back(Serve, socket, peer, std::string(binding->domain), binding->onlyPrimaryAccounts);
    return 1;
  } catch (...) {
    if (g_log) g_log(4, "test plug-in: no session thread");
    return 0;
  }
}

__attribute__((visibility("default"))) int TestPluginInitCount() { return g_initCount.load(); }
__attribute__((visibility("default"))) int TestPluginCallCount() { return g_callCount.load(); }
__attribute__((visibility("default"))) int TestPluginServedCount() { return g_servedCount.load(); }
__attribute__((visibility("default"))) void TestPluginRefuseNext(int count) { g_refuseCount.store(count); }
__attribute__((visibility("default"))) const char* TestPluginSpoolDir() {
  std::scoped_lock lock(g_mutex);
  return g_spoolDir.c_str();
}

}  // extern "C"

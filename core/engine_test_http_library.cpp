// core/engine_test_http_library.cpp - a stand-in for the external HTTP
// service library, for core_engine_test: it counts its starts and refuses
// port 65535.
#include <cstdint>

namespace {
int g_starts = 0;
}

extern "C" {
__attribute__((visibility("default"))) int hvStartHttpService(uint32_t, uint32_t port, const char* root,
                                                              void (*log)(uint32_t, int, const char*)) {
  ++g_starts;
  if (log != nullptr) log(0, 2, root != nullptr ? root : "");
  return port == 65535 ? 0 : 1;
}
__attribute__((visibility("default"))) int hvStopHttpService() { return 1; }
__attribute__((visibility("default"))) int hvTestStartCount() { return g_starts; }
}

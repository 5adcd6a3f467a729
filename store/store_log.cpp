// store/store_log.cpp - the handed-in log function of the store library.
#include "store/store_log.h"

#include <atomic>
#include <exception>

namespace {
std::atomic<StoreLogFunction> g_logFunction{nullptr};
}  // namespace

void SetStoreLogFunction(StoreLogFunction function) { g_logFunction.store(function); }

bool IsStoreLogFunctionSet() { return g_logFunction.load() != nullptr; }

void StoreLog(int level, const std::string& text) noexcept {
  const StoreLogFunction function = g_logFunction.load();
  if (function != nullptr) function(level, text.c_str());
}

void StoreLogText(int level, const char* text) noexcept {
  const StoreLogFunction function = g_logFunction.load();
  if (function != nullptr) function(level, text != nullptr ? text : "");
}

void StoreLogCaught(const char* operation) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& error) {
      StoreLog(kLogError, std::string(operation) + " stopped: " + error.what());
    } catch (...) {
      StoreLog(kLogError, std::string(operation) + " stopped: an unexpected failure");
    }
  } catch (...) {
    // Out of memory while building the line: nothing more can be reported.
  }
}

// store/store_log.cpp - the handed-in log function of the store library.
#include "store/store_log.h"

#include <atomic>

namespace {
std::atomic<StoreLogFunction> g_logFunction{nullptr};
}  // namespace

void SetStoreLogFunction(StoreLogFunction function) { g_logFunction.store(function); }

bool IsStoreLogFunctionSet() { return g_logFunction.load() != nullptr; }

void StoreLog(int level, const std::string& text) noexcept {
  const StoreLogFunction function = g_logFunction.load();
  if (function != nullptr) function(level, text.c_str());
}

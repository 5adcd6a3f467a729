// protocols/abuse_common.cpp - the sweep thread of the abuse tables.
#include "protocols/abuse_common.h"

#include "core/server_log.h"
#include "core/settings.h"

namespace {

// The sweep threads wait one second as ten slices, testing their stop flag.
constexpr uint32_t kSliceMs = 100;
constexpr int kSlices = 10;

int ReadEnginePriority() {
  int32_t priority = platform::kPriorityNormal;
  RegReadSetting("General", "Priority", &priority, sizeof priority);
  return priority;
}

}  // namespace

CSweepThread::CSweepThread(std::string name) : m_name(std::move(name)) {}

CSweepThread::~CSweepThread() { Stop(); }

void CSweepThread::Start(std::function<void()> sweep) {
  try {
    std::scoped_lock guard(m_mutex);
    if (m_thread) return;
    auto thread = std::make_unique<platform::Thread>();
    m_stopFlag.store(0, std::memory_order_relaxed);
    if (!thread->Start([this, sweep = std::move(sweep)] { return Run(sweep); }, false,
                       ReadEnginePriority())) {
      LogWrite(kLogError, "Cannot start the " + m_name + " thread");
      return;
    }
    m_thread = std::move(thread);
  } catch (...) {
    LogWrite(kLogError, "Cannot start the " + m_name + " thread: out of memory");
  }
}

bool CSweepThread::Stop() {
  std::scoped_lock guard(m_mutex);
  if (!m_thread) return false;
  m_stopFlag.store(1, std::memory_order_relaxed);
  m_thread->Wait();
  m_thread.reset();
  m_stopFlag.store(0, std::memory_order_relaxed);
  return true;
}

bool CSweepThread::IsRunning() const {
  std::scoped_lock guard(m_mutex);
  return m_thread != nullptr;
}

uint32_t CSweepThread::Run(const std::function<void()>& sweep) {
  try {
    for (;;) {
      for (int slice = 0; slice < kSlices; ++slice) {
        if (m_stopFlag.load(std::memory_order_relaxed) != 0) break;
        platform::SleepMs(kSliceMs);
      }
      sweep();
      if (m_stopFlag.load(std::memory_order_relaxed) != 0) break;
    }
  } catch (...) {
    LogWrite(kLogError, "The " + m_name + " thread failed");
  }
  return 0;
}

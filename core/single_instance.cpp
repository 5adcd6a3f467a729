// core/single_instance.cpp - the instance list in a named shared block
// guarded by a named robust mutex.
#include "core/single_instance.h"

#include <algorithm>
#include <cstring>

#include "core/server_log.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace {

constexpr uint32_t kMaximumWord = 0;
constexpr uint32_t kCountWord = 1;
constexpr uint32_t kFirstIdWord = 2;

size_t RoundUp(size_t size, size_t granularity) { return (size + granularity - 1) / granularity * granularity; }

// A view of the list words; the block is shared memory of another process
// too, so words are copied in and out rather than cast.
class ListView {
 public:
  explicit ListView(void* data) : m_bytes(static_cast<unsigned char*>(data)) {}
  uint32_t Get(uint32_t word) const {
    uint32_t value;
    std::memcpy(&value, m_bytes + word * 4, 4);
    return value;
  }
  void Put(uint32_t word, uint32_t value) { std::memcpy(m_bytes + word * 4, &value, 4); }

 private:
  unsigned char* m_bytes;
};

// Decision: a process's main window is visible only with the console; this
// build's windows are message-only, so no other process's main window is
// ever found and its notices go to the poster's own queue, as for a
// process whose main window is hidden.
platform::WindowHandle FindMainWindowOfProcess(uint32_t) { return platform::kNoWindow; }

void NotifyListed(const std::vector<uint32_t>& ids, uint32_t message, uint32_t about) {
  for (uint32_t id : ids) {
    platform::PostMessage(FindMainWindowOfProcess(id), message, 0, static_cast<intptr_t>(about));
  }
}

void WriteList(ListView list, const std::vector<uint32_t>& ids) {
  for (uint32_t i = 0; i < kInstanceSlots; ++i) list.Put(kFirstIdWord + i, i < ids.size() ? ids[i] : 0);
  list.Put(kCountWord, static_cast<uint32_t>(ids.size()));
}

// Brings the list into a sound state: a count within the slots, the ids of
// processes that still exist (ours always), each once, and zeros after.
// Run under the list mutex before every read; it is what keeps a crashed
// process from being counted for ever.
std::vector<uint32_t> Normalize(ListView list) {
  if (list.Get(kMaximumWord) == 0) list.Put(kMaximumWord, 1);  // new, or its maker died first
  uint32_t count = std::min(list.Get(kCountWord), kInstanceSlots);
  const uint32_t self = platform::CurrentProcessId();
  std::vector<uint32_t> live;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = list.Get(kFirstIdWord + i);
    if (id == 0 || std::find(live.begin(), live.end(), id) != live.end()) continue;
    if (id == self || platform::ProcessExists(id)) {
      live.push_back(id);
    } else {
      LogWrite(kLogDetail, "Instance list: process " + std::to_string(id) + " no longer runs; dropped");
    }
  }
  WriteList(list, live);
  return live;
}

}  // namespace

struct ChvOXInstanceManager::Shared {
  platform::NamedMutex listMutex;
  platform::NamedMutex additionalMutex;
  platform::SharedMemory mapping;
};

// Holds the list mutex and the mapped view for one operation.
class ListLock {
 public:
  ListLock(platform::NamedMutex& mutex, platform::SharedMemory& mapping) : m_mutex(mutex) {
    platform::MutexLockResult result = mutex.Lock();
    m_locked = result == platform::MutexLockResult::kAcquired || result == platform::MutexLockResult::kAbandoned;
    if (result == platform::MutexLockResult::kAbandoned) {
      LogWrite(kLogError, "Instance list: a process ended while changing the list; repaired");
    }
    m_data = m_locked && mapping.IsOpen() && mapping.Size() >= kInstanceListBytes ? mapping.Data() : nullptr;
  }
  ~ListLock() {
    if (m_locked) m_mutex.Unlock();
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  void* Data() const { return m_data; }

 private:
  platform::NamedMutex& m_mutex;
  bool m_locked = false;
  void* m_data = nullptr;
};

ChvOXInstanceManager::ChvOXInstanceManager(const std::string& name, uint32_t additionalSize,
                                           const std::string& prefix)
    : m_name(name), m_prefix(prefix), m_shared(std::make_unique<Shared>()) {
  const size_t granularity = platform::AllocationGranularity();
  m_listSize = RoundUp(kInstanceListBytes, granularity);
  m_additionalSize = RoundUp(additionalSize, granularity);
  if (!m_shared->listMutex.Open(ListMutexName())) {
    LogWrite(kLogError, "Instance list mutex: " + m_shared->listMutex.LastError());
    return;
  }
  if (!m_shared->additionalMutex.Open(AdditionalMutexName())) {
    LogWrite(kLogError, "Instance list mutex: " + m_shared->additionalMutex.LastError());
  }
  {
    // Created under the mutex, so nobody reads a list that is not set up.
    ListLock lock(m_shared->listMutex, m_shared->mapping);
    if (!m_shared->mapping.Open(FileMapName(), m_listSize + m_additionalSize)) {
      LogWrite(kLogError, "Instance list: " + m_shared->mapping.LastError());
      return;
    }
  }
  m_listed = Add();
}

ChvOXInstanceManager::~ChvOXInstanceManager() {
  if (m_listed) Remove();
}

bool ChvOXInstanceManager::Add() {
  std::vector<uint32_t> others;
  const uint32_t self = platform::CurrentProcessId();
  {
    ListLock lock(m_shared->listMutex, m_shared->mapping);
    if (lock.Data() == nullptr) return false;
    ListView list(lock.Data());
    others = Normalize(list);
    uint32_t count = static_cast<uint32_t>(others.size());
    if (count >= kInstanceSlots) return false;
    list.Put(kFirstIdWord + count, self);
    list.Put(kCountWord, count + 1);
  }
  NotifyListed(others, kMsgInstanceAdded, self);
  return true;
}

bool ChvOXInstanceManager::Remove() {
  std::vector<uint32_t> remaining;
  const uint32_t self = platform::CurrentProcessId();
  {
    ListLock lock(m_shared->listMutex, m_shared->mapping);
    if (lock.Data() == nullptr) return false;
    ListView list(lock.Data());
    std::vector<uint32_t> live = Normalize(list);
    auto it = std::find(live.begin(), live.end(), self);
    if (it == live.end()) return false;
    live.erase(it);
    WriteList(list, live);
    remaining = std::move(live);
  }
  m_listed = false;
  NotifyListed(remaining, kMsgInstanceRemoved, self);
  return true;
}

int ChvOXInstanceManager::InstanceManagerCheck(bool bringToFront) {
  std::vector<uint32_t> live;
  uint32_t maximum = 0;
  {
    ListLock lock(m_shared->listMutex, m_shared->mapping);
    if (lock.Data() == nullptr) return 0;
    ListView list(lock.Data());
    live = Normalize(list);
    maximum = list.Get(kMaximumWord);
  }
  const bool tooMany = maximum < live.size();
  if (tooMany && bringToFront) {
    uint32_t other = live[0] == platform::CurrentProcessId() && live.size() > 1 ? live[1] : live[0];
    // No other process has a visible main window in this build (see
    // FindMainWindowOfProcess), so there is nothing to raise.
    (void)FindMainWindowOfProcess(other);
  }
  return tooMany ? 1 : 0;
}

std::vector<uint32_t> ChvOXInstanceManager::ListedProcesses() {
  ListLock lock(m_shared->listMutex, m_shared->mapping);
  if (lock.Data() == nullptr) return {};
  return Normalize(ListView(lock.Data()));
}

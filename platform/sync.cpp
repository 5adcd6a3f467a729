// platform/sync.cpp - events with a condition variable; named objects in
// POSIX shared memory: a named event is a few words watched through a futex,
// a named mutex a robust process-shared pthread mutex.
#include "platform/sync.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace platform {

// ---------------------------------------------------------------- Event

struct Event::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool manualReset;
  bool isSet;              // guarded by mutex
  uint64_t generation = 0; // raised by every pulse; guarded by mutex
  uint64_t pulseGeneration = 0;  // generation of a pending auto-reset pulse
  bool pulsePending = false;     // guarded by mutex
  int waiters = 0;               // guarded by mutex
};

Event::Event(bool manualReset, bool initiallySet) : m_state(std::make_unique<State>()) {
  m_state->manualReset = manualReset;
  m_state->isSet = initiallySet;
}

Event::~Event() = default;

void Event::Set() {
  {
    std::scoped_lock lock(m_state->mutex);
    m_state->isSet = true;
  }
  if (m_state->manualReset) {
    m_state->changed.notify_all();
  } else {
    m_state->changed.notify_one();
  }
}

void Event::Reset() {
  std::scoped_lock lock(m_state->mutex);
  m_state->isSet = false;
}

void Event::Pulse() {
  {
    std::scoped_lock lock(m_state->mutex);
    m_state->isSet = false;
    if (m_state->waiters == 0) return;
    ++m_state->generation;
    if (!m_state->manualReset) {
      m_state->pulsePending = true;
      m_state->pulseGeneration = m_state->generation;
    }
  }
  m_state->changed.notify_all();
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(m_state->mutex);
  const uint64_t startGeneration = m_state->generation;
  auto released = [&] {
    if (m_state->isSet) {
      if (!m_state->manualReset) m_state->isSet = false;
      return true;
    }
    if (m_state->manualReset) return m_state->generation != startGeneration;
    // An auto-reset pulse releases one waiter that was waiting before it.
    if (m_state->pulsePending && m_state->pulseGeneration > startGeneration) {
      m_state->pulsePending = false;
      return true;
    }
    return false;
  };
  ++m_state->waiters;
  bool result;
  if (timeoutMs == kInfinite) {
    m_state->changed.wait(lock, released);
    result = true;
  } else {
    result = m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), released);
  }
  --m_state->waiters;
  return result;
}

bool Event::IsSet() const {
  std::scoped_lock lock(m_state->mutex);
  return m_state->isSet;
}

// ---------------------------------------------------------------- Named objects

namespace {

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4);

constexpr uint32_t kBlockNew = 0;
constexpr uint32_t kBlockMaking = 1;
constexpr uint32_t kBlockReady = 2;
constexpr uint32_t kReadyWaitMs = 2000;

// Decision: every kind gets its own shared-memory object, "/corvane.<kind>."
// followed by the name with "Global\" or "Local\" removed and every byte
// outside [A-Za-z0-9._-] written as %XX.
std::string PosixName(const char* kind, const std::string& name) {
  std::string_view rest = name;
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out = "/corvane.";
  out += kind;
  out += '.';
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : rest) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ErrnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

struct Mapping {
  void* data = nullptr;
  size_t size = 0;
  bool created = false;

  void Unmap() {
    if (data != nullptr) munmap(data, size);
    data = nullptr;
    size = 0;
  }
};

// Opens (or creates) the object and maps all of it, at least `size` bytes.
bool MapNamed(const std::string& posixName, size_t size, Mapping& out, std::string& error) {
  out = Mapping{};
  int fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    out.created = true;
    // Everyone may open it, whatever the creator's umask.
    fchmod(fd, 0666);
  } else if (errno == EEXIST) {
    fd = shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    error = ErrnoText("cannot open shared memory " + posixName, errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = ErrnoText("cannot query shared memory " + posixName, errno);
    close(fd);
    return false;
  }
  if (static_cast<size_t>(st.st_size) < size) {
    // fallocate only ever grows the object, so two openers racing with
    // different sizes cannot shrink it under each other.
    int rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc != 0 || fstat(fd, &st) != 0) {
      error = ErrnoText("cannot size shared memory " + posixName, rc != 0 ? rc : errno);
      close(fd);
      return false;
    }
  }
  size_t mapSize = static_cast<size_t>(st.st_size);
  void* data = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int mapError = errno;
  close(fd);
  if (data == MAP_FAILED) {
    error = ErrnoText("cannot map shared memory " + posixName, mapError);
    return false;
  }
  out.data = data;
  out.size = mapSize;
  return true;
}

// Runs `make` once for the block whose first word is `init`; other openers
// wait (bounded) until it is done. false when the maker never finished.
template <typename Make>
bool MakeOnce(std::atomic<uint32_t>& init, Make make) {
  uint32_t expected = kBlockNew;
  if (init.compare_exchange_strong(expected, kBlockMaking)) {
    make();
    init.store(kBlockReady);
    return true;
  }
  uint64_t deadline = TickCountMs() + kReadyWaitMs;
  while (init.load() != kBlockReady) {
    if (TickCountMs() > deadline) return false;
    SleepMs(1);
  }
  return true;
}

uint32_t* FutexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs) {
  struct timespec ts {};
  ts.tv_sec = timeoutMs / 1000;
  ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
  syscall(SYS_futex, FutexWord(word), FUTEX_WAIT, expected, timeoutMs == kInfinite ? nullptr : &ts, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Layout of a named event's block.
struct EventBlock {
  std::atomic<uint32_t> init;
  std::atomic<uint32_t> manualReset;
  std::atomic<uint32_t> isSet;
  std::atomic<uint32_t> generation;  // futex word: raised by Set and Pulse
  std::atomic<uint32_t> pulses;      // raised by Pulse
  std::atomic<uint32_t> unused;
  // The latest end (TickCountMs, the same clock in every process) of a
  // wait under way in any process: a Set or Pulse after it makes no system
  // call (the log pulses its event at every line). A time, not a count of
  // waiters: a process killed while waiting leaves a claim that runs out.
  std::atomic<uint64_t> waitsUntil;
};

struct MutexBlock {
  std::atomic<uint32_t> init;
  pthread_mutex_t mutex;
};

}  // namespace

// ---------------------------------------------------------------- NamedEvent

namespace {

void ClaimWaitUntil(EventBlock& block, uint64_t end) {
  uint64_t seen = block.waitsUntil.load();
  while (seen < end && !block.waitsUntil.compare_exchange_weak(seen, end)) {
  }
}

void WakeWaiters(EventBlock& block) {
  if (TickCountMs() <= block.waitsUntil.load()) FutexWakeAll(block.generation);
}

}  // namespace

struct NamedEvent::Impl {
  Mapping mapping;
  EventBlock* block = nullptr;
  std::string error;
};

NamedEvent::NamedEvent() : m_impl(std::make_unique<Impl>()) {}

NamedEvent::~NamedEvent() { m_impl->mapping.Unmap(); }

bool NamedEvent::Open(const std::string& name, bool manualReset) {
  m_impl->mapping.Unmap();
  m_impl->block = nullptr;
  if (!MapNamed(PosixName("ev", name), sizeof(EventBlock), m_impl->mapping, m_impl->error)) return false;
  auto* block = static_cast<EventBlock*>(m_impl->mapping.data);
  if (!MakeOnce(block->init, [&] { block->manualReset.store(manualReset ? 1 : 0); })) {
    m_impl->error = "named event " + name + " was left half made";
    m_impl->mapping.Unmap();
    return false;
  }
  m_impl->block = block;
  return true;
}

bool NamedEvent::IsOpen() const { return m_impl->block != nullptr; }

void NamedEvent::Set() {
  EventBlock* block = m_impl->block;
  if (block == nullptr) return;
  block->isSet.store(1);
  block->generation.fetch_add(1);
  WakeWaiters(*block);
}

void NamedEvent::Reset() {
  if (m_impl->block != nullptr) m_impl->block->isSet.store(0);
}

void NamedEvent::Pulse() {
  EventBlock* block = m_impl->block;
  if (block == nullptr) return;
  block->isSet.store(0);
  block->pulses.fetch_add(1);
  block->generation.fetch_add(1);
  WakeWaiters(*block);
}

bool NamedEvent::Wait(uint32_t timeoutMs) {
  EventBlock* block = m_impl->block;
  if (block == nullptr) return false;
  const uint64_t start = TickCountMs();
  const uint32_t startPulses = block->pulses.load();
  for (;;) {
    // The wait's end is claimed, then the generation read, before the
    // tests: a Set or Pulse after them either sees the claim and wakes the
    // futex, or changed the generation so that the futex wait returns at
    // once.
    ClaimWaitUntil(*block, timeoutMs == kInfinite ? UINT64_MAX : start + timeoutMs);
    uint32_t generation = block->generation.load();
    if (block->manualReset.load() != 0) {
      if (block->isSet.load() != 0) return true;
    } else {
      uint32_t one = 1;
      if (block->isSet.compare_exchange_strong(one, 0)) return true;
    }
    if (block->pulses.load() != startPulses) return true;
    uint32_t slice = kInfinite;
    if (timeoutMs != kInfinite) {
      uint64_t elapsed = TickCountMs() - start;
      if (elapsed >= timeoutMs) return false;
      slice = static_cast<uint32_t>(timeoutMs - elapsed);
    }
    FutexWait(block->generation, generation, slice);
  }
}

const std::string& NamedEvent::LastError() const { return m_impl->error; }

// ---------------------------------------------------------------- NamedMutex

struct NamedMutex::Impl {
  Mapping mapping;
  MutexBlock* block = nullptr;
  std::string error;
};

NamedMutex::NamedMutex() : m_impl(std::make_unique<Impl>()) {}

NamedMutex::~NamedMutex() { m_impl->mapping.Unmap(); }

bool NamedMutex::Open(const std::string& name) {
  m_impl->mapping.Unmap();
  m_impl->block = nullptr;
  if (!MapNamed(PosixName("mx", name), sizeof(MutexBlock), m_impl->mapping, m_impl->error)) return false;
  auto* block = static_cast<MutexBlock*>(m_impl->mapping.data);
  int initError = 0;
  bool ready = MakeOnce(block->init, [&] {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    initError = pthread_mutex_init(&block->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  });
  if (!ready || initError != 0) {
    m_impl->error = ready ? ErrnoText("cannot make named mutex " + name, initError)
                          : "named mutex " + name + " was left half made";
    m_impl->mapping.Unmap();
    return false;
  }
  m_impl->block = block;
  return true;
}

bool NamedMutex::IsOpen() const { return m_impl->block != nullptr; }

MutexLockResult NamedMutex::Lock(uint32_t timeoutMs) {
  MutexBlock* block = m_impl->block;
  if (block == nullptr) return MutexLockResult::kFailed;
  // A try first: it takes a free or abandoned mutex at once (and is the
  // call thread checkers follow through an owner's death).
  int rc = pthread_mutex_trylock(&block->mutex);
  if (rc == EBUSY && timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(&block->mutex);
  } else if (rc == EBUSY) {
    // Decision: the deadline is on the real-time clock (timedlock) rather
    // than the monotonic one, as thread checkers model only timedlock.
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_timedlock(&block->mutex, &deadline);
  }
  switch (rc) {
    case 0:
      return MutexLockResult::kAcquired;
    case EOWNERDEAD:
      // The holder died: the mutex is ours; mark it usable again.
      pthread_mutex_consistent(&block->mutex);
      return MutexLockResult::kAbandoned;
    case ETIMEDOUT:
      return MutexLockResult::kTimedOut;
    default:
      m_impl->error = ErrnoText("cannot lock named mutex", rc);
      return MutexLockResult::kFailed;
  }
}

void NamedMutex::Unlock() {
  if (m_impl->block != nullptr) pthread_mutex_unlock(&m_impl->block->mutex);
}

const std::string& NamedMutex::LastError() const { return m_impl->error; }

// ---------------------------------------------------------------- SharedMemory

struct SharedMemory::Impl {
  Mapping mapping;
  std::string error;
};

SharedMemory::SharedMemory() : m_impl(std::make_unique<Impl>()) {}

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Open(const std::string& name, size_t size) {
  Close();
  return MapNamed(PosixName("map", name), size == 0 ? 1 : size, m_impl->mapping, m_impl->error);
}

void SharedMemory::Close() { m_impl->mapping.Unmap(); }

bool SharedMemory::IsOpen() const { return m_impl->mapping.data != nullptr; }

bool SharedMemory::Created() const { return m_impl->mapping.created; }

void* SharedMemory::Data() const { return m_impl->mapping.data; }

size_t SharedMemory::Size() const { return m_impl->mapping.size; }

const std::string& SharedMemory::LastError() const { return m_impl->error; }

size_t AllocationGranularity() {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

void RemoveNamedObjects(const std::string& name) {
  for (const char* kind : {"ev", "mx", "map"}) shm_unlink(PosixName(kind, name).c_str());
}

}  // namespace platform

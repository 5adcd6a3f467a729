// tables/file4.cpp - open, create, read, write, length and byte-range locks.
#include "tables/file4.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/thread.h"
#include "tables/code4.h"
#include "tables/error4.h"
#include "tables/file4_internal.h"

namespace {

// Lock waits of this process. A thread whose lock attempt met a holder
// queues a waiter for its range; a release of a range wakes, for each
// distinct range waited on that overlaps it, only the oldest waiter of
// that range, which tries again. A thread does not try a range before the
// waiters queued for the same range ahead of it had their turn, so the
// threads of a server meet one lock in the order they came instead of all
// storming the system's lock at every release. A holder in another
// process wakes nobody here: the first waiter of a range looks again
// after short pauses (LockLow), the others once per lock delay or when
// woken.
struct LockWaiter {
  std::string file;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool woken = false;  // guarded by LockWaits::mutex
  std::condition_variable wake;

  bool Same(const std::string& f, uint64_t off, uint64_t len) const {
    return file == f && offset == off && length == len;
  }
  bool Overlaps(const std::string& f, uint64_t off, uint64_t len) const {
    return file == f && offset < off + len && off < offset + length;
  }
};

struct LockWaits {
  std::mutex mutex;
  std::list<LockWaiter*> queue;  // oldest first; guarded by mutex
  uint64_t conflicts = 0;        // attempts that met a holder; guarded by mutex
  uint64_t looks = 0;            // of the first waiters' short looks; guarded by mutex
};

LockWaits& Waits() {
  static LockWaits waits;
  return waits;
}

std::function<void()>& LockQueueHook() {
  static std::function<void()> hook;
  return hook;
}

// Wakes the oldest waiter of every distinct range that overlaps
// [offset, offset+length) of the file (length 0: every range of the file).
// Called with the mutex held.
void WakeOldestLocked(LockWaits& waits, const std::string& file, uint64_t offset, uint64_t length) {
  std::vector<const LockWaiter*> served;
  for (LockWaiter* w : waits.queue) {
    if (length == 0 ? w->file != file : !w->Overlaps(file, offset, length)) continue;
    bool rangeServed = false;
    for (const LockWaiter* s : served) rangeServed = rangeServed || w->Same(s->file, s->offset, s->length);
    if (rangeServed) continue;
    served.push_back(w);
    if (!w->woken) {
      w->woken = true;
      w->wake.notify_one();
    }
  }
}

bool HasWaiterOfRange(const std::string& file, uint64_t offset, uint64_t length) {
  LockWaits& waits = Waits();
  std::scoped_lock guard(waits.mutex);
  for (const LockWaiter* w : waits.queue) {
    if (w->Same(file, offset, length)) return true;
  }
  return false;
}

void NoteRelease(const std::string& file, uint64_t offset, uint64_t length) {
  {
    LockWaits& waits = Waits();
    std::scoped_lock guard(waits.mutex);
    WakeOldestLocked(waits, file, offset, length);
  }
  file4turnReleased(file, offset, length);
}

// A thread's place in the queue of its range, from its first attempt to
// the end of its lock call.
class QueuedWait {
 public:
  QueuedWait(const std::string& file, uint64_t offset, uint64_t length) {
    m_self.file = file;
    m_self.offset = offset;
    m_self.length = length;
    LockWaits& waits = Waits();
    std::scoped_lock guard(waits.mutex);
    waits.queue.push_back(&m_self);
  }
  ~QueuedWait() {
    LockWaits& waits = Waits();
    std::scoped_lock guard(waits.mutex);
    waits.queue.remove(&m_self);
    // A turn this thread did not use (it gave up, or an error ended it)
    // passes to the next waiter of the range.
    if (!m_acquired) WakeOldestLocked(waits, m_self.file, m_self.offset, m_self.length);
  }
  QueuedWait(const QueuedWait&) = delete;
  QueuedWait& operator=(const QueuedWait&) = delete;

  void Acquired() { m_acquired = true; }

  // Whether a waiter of the same range came before this one.
  bool HasElderOfSameRange() {
    LockWaits& waits = Waits();
    std::scoped_lock guard(waits.mutex);
    for (const LockWaiter* w : waits.queue) {
      if (w == &m_self) return false;
      if (w->Same(m_self.file, m_self.offset, m_self.length)) return true;
    }
    return false;
  }

  // A refused attempt; `isLook`: a first waiter's short look (LOCK4PACE).
  void NoteConflict(bool isLook = false) {
    LockWaits& waits = Waits();
    std::scoped_lock guard(waits.mutex);
    ++(isLook ? waits.looks : waits.conflicts);
  }

  // Waits for this waiter's wake or the deadline; true when woken.
  bool Wait(std::chrono::steady_clock::time_point deadline) {
    LockWaits& waits = Waits();
    std::unique_lock guard(waits.mutex);
    const bool woken = m_self.wake.wait_until(guard, deadline, [this] { return m_self.woken; });
    m_self.woken = false;
    return woken;
  }

 private:
  LockWaiter m_self;
  bool m_acquired = false;
};

int MapOpenError(platform::FileError err) {
  switch (err) {
    case platform::FileError::NotFound:
      return e4fileFind;
    case platform::FileError::TooManyOpen:
      return e4numFiles;
    case platform::FileError::AccessDenied:
    case platform::FileError::SharingViolation:
      return e4permiss;
    case platform::FileError::DiskFull:
      return e4write;
    case platform::FileError::Exists:
      return e4create;
    default:
      return e4open;
  }
}

bool ShareFromAccessMode(int accessMode, platform::FileShare* share) {
  switch (accessMode) {
    case OPEN4DENY_NONE:
      *share = platform::FileShare::DenyNone;
      return true;
    case OPEN4DENY_RW:
      *share = platform::FileShare::DenyAll;
      return true;
    case OPEN4DENY_WRITE:
      *share = platform::FileShare::DenyWrite;
      return true;
    default:
      return false;
  }
}

uint64_t Position(unsigned long low, unsigned long high) {
  return (static_cast<uint64_t>(high & 0xFFFFFFFFUL) << 32) | (low & 0xFFFFFFFFUL);
}

// The context's firstWrite, once per opening, before the file changes.
void NoteFirstWrite(FILE4* file) {
  if (file->isWriteNoted) return;
  file->isWriteNoted = true;
  CODE4* cb = file->codeBase;
  if (cb != nullptr && cb->firstWrite != nullptr) cb->firstWrite(file->name.c_str());
}

int OpenLow(FILE4* file, CODE4* cb, const char* name, bool create, int isTemp) {
  long location = create ? loc4::kFile4Create : loc4::kFile4Open;
  if (cb == nullptr || name == nullptr) return e4parmNull;
  if (cb->errorCode < 0) return -1;
  if (file->isOpen()) file4close(file);
  platform::FileShare share;
  if (!ShareFromAccessMode(cb->accessMode, &share)) return error4(cb, e4open, location, name);
  bool attrReadOnly = !create && platform::IsFileReadOnly(name);
  bool readOnly = !create && (attrReadOnly || cb->readOnly != 0);
  auto handle = std::make_unique<platform::File>();
  platform::FileCreate mode = platform::FileCreate::OpenExisting;
  // A creation changes the file (an existing one is emptied).
  if (create && cb->firstWrite != nullptr) cb->firstWrite(name);
  if (create) {
    mode = cb->safety ? platform::FileCreate::CreateNew : platform::FileCreate::CreateAlways;
    // Without safety an existing file is taken exclusively before it is
    // emptied: the creation fails while another handle has it open.
    if (!cb->safety) share = platform::FileShare::DenyAll;
  }
  bool ok = handle->Open(name, readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                         share, mode, cb->writeThrough != 0);
  if (ok && create && !cb->safety && cb->accessMode != OPEN4DENY_RW) {
    // Emptied under an exclusive handle; reopen with the context's share.
    ok = handle->Close();
    platform::FileShare wanted = platform::FileShare::DenyNone;
    ShareFromAccessMode(cb->accessMode, &wanted);
    ok = ok && handle->Open(name, platform::FileAccess::ReadWrite, wanted,
                            platform::FileCreate::OpenExisting, cb->writeThrough != 0);
  }
  if (!ok) {
    int code = create ? (handle->LastError() == platform::FileError::Exists ? e4create : MapOpenError(handle->LastError()))
                      : MapOpenError(handle->LastError());
    if (create && code == e4fileFind) code = e4create;
    if (!create && cb->errOpen == 0) {
      cb->errorCode = r4noOpen;
      return r4noOpen;
    }
    return error4(cb, code, location, name, handle->LastErrorText().c_str());
  }
  if (cb->lockAsProcess != 0) handle->UseProcessLocks();
  file->handle = std::move(handle);
  file->codeBase = cb;
  file->name = name;
  file->isReadOnly = readOnly;
  file->readOnlyFromAttribute = attrReadOnly;
  file->isTemp = isTemp != 0;
  file->accessMode = cb->accessMode;
  file->isLockFree = cb->accessMode == OPEN4DENY_RW;
  file->isLarge = false;
  file->isUnsynced = create;  // a new (or emptied) file is a change
  file->isWriteNoted = create;
  return 0;
}

std::string Decimal19(uint64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%19llu", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace

FILE4::FILE4() = default;

FILE4::~FILE4() {
  if (isOpen()) file4close(this);
}

int file4open(FILE4* file, CODE4* cb, const char* name, int) {
  return OpenLow(file, cb, name, false, 0);
}

int file4create(FILE4* file, CODE4* cb, const char* name, int, int isTemp) {
  return OpenLow(file, cb, name, true, isTemp);
}

int file4close(FILE4* file) {
  if (file == nullptr || !file->isOpen()) return 0;
  CODE4* cb = file->codeBase;
  if (cb != nullptr && cb->readAhead) cb->readAhead->Cancel(file);
  bool closed = file->handle->Close();
  std::string name = file->name;
  NoteRelease(name, 0, 0);  // closing let go of every lock of the handle
  bool isTemp = file->isTemp;
  file->handle.reset();
  file->isReadOnly = false;
  file->readOnlyFromAttribute = false;
  file->isTemp = false;
  file->isLockFree = false;
  file->isLarge = false;
  file->isUnsynced = false;
  file->isWriteNoted = false;
  file->name.clear();
  int rc = 0;
  if (!closed) rc = error4(cb, e4close, loc4::kFile4Close, name.c_str());
  if (isTemp && !platform::RemoveFile(name)) rc = error4(cb, e4remove, loc4::kFile4Close, name.c_str());
  return rc;
}

long long file4len(FILE4* file) {
  CODE4* cb = file->codeBase;
  if (cb != nullptr && cb->errorCode < 0) return -1;
  if (!file->isOpen()) return error4(cb, e4len, loc4::kFile4Len, file->name.c_str());
  int64_t size = file->handle->Size();
  if (size < 0 || (size >= 0x80000000LL && file->accessMode != OPEN4DENY_NONE)) {
    return error4(cb, e4len, loc4::kFile4Len, file->name.c_str());
  }
  return size;
}

int file4lenSet(FILE4* file, unsigned long lengthLow, unsigned long lengthHigh) {
  CODE4* cb = file->codeBase;
  if (cb != nullptr && cb->errorCode != 0 && cb->errorCode < 200) return -1;
  if (file->isReadOnly) return error4(cb, e4parm, loc4::kFile4LenSet, file->name.c_str());
  NoteFirstWrite(file);
  uint64_t length = Position(lengthLow, lengthHigh);
  ++file->writeCount;
  bool ok;
  {
    std::scoped_lock guard(file->ioLock);
    ok = file->isOpen() && file->handle->SetSize(static_cast<int64_t>(length));
  }
  if (!ok) return error4(cb, e4lenSet, loc4::kFile4LenSet, file->name.c_str());
  file->isUnsynced = true;
  if (lengthHigh != 0) file->isLarge = true;
  return 0;
}

unsigned file4read(FILE4* file, unsigned long posLow, unsigned long posHigh, void* buffer,
                   unsigned length) {
  CODE4* cb = file->codeBase;
  if (cb == nullptr || cb->errorCode < 0 || !file->isOpen()) return 0;
  uint64_t pos = Position(posLow, posHigh);
  int64_t got;
  {
    std::scoped_lock guard(file->ioLock);
    got = file->handle->ReadAt(static_cast<int64_t>(pos), buffer, length);
  }
  if (got < 0) {
    error4(cb, e4read, loc4::kFile4ReadLow, file->name.c_str(),
           (Decimal19(pos) + Decimal19(length)).c_str(), "file4readLow");
    return 0;
  }
  if (cb->readAhead && got > 0) {
    bool pending;
    {
      std::scoped_lock guard(cb->readAhead->lock);
      pending = !file->asyncList.empty();
    }
    if (pending) cb->readAhead->AfterRead(file, pos, buffer, static_cast<unsigned>(got));
  }
  return static_cast<unsigned>(got);
}

int file4readAll(FILE4* file, unsigned long posLow, unsigned long posHigh, void* buffer,
                 unsigned length) {
  CODE4* cb = file->codeBase;
  if (cb == nullptr || cb->errorCode < 0) return -1;
  unsigned got = file4read(file, posLow, posHigh, buffer, length);
  if (cb->errorCode < 0) return cb->errorCode;
  if (got != length) {
    uint64_t pos = Position(posLow, posHigh);
    return error4(cb, e4read, loc4::kFile4ReadAllLow, file->name.c_str(),
                  (Decimal19(pos) + Decimal19(length)).c_str(), "file4readAllLow");
  }
  return 0;
}

int file4write(FILE4* file, unsigned long posLow, unsigned long posHigh, const void* buffer,
               unsigned length) {
  CODE4* cb = file->codeBase;
  if (cb == nullptr || cb->errorCode < 0) return -1;
  if (!file->isOpen() || file->isReadOnly) return error4(cb, e4write, loc4::kFile4Write, file->name.c_str());
  NoteFirstWrite(file);
  ++file->writeCount;
  uint64_t pos = Position(posLow, posHigh);
  if (cb->readAhead) {
    bool pending;
    {
      std::scoped_lock guard(cb->readAhead->lock);
      pending = !file->asyncList.empty();
    }
    if (pending) cb->readAhead->BeforeWrite(file, pos, buffer, length);
  }
  bool ok;
  {
    std::scoped_lock guard(file->ioLock);
    ok = file->handle->WriteAt(static_cast<int64_t>(pos), buffer, length);
  }
  if (!ok) return error4(cb, e4write, loc4::kFile4Write, file->name.c_str(), file->handle->LastErrorText().c_str());
  file->isUnsynced = true;
  if (pos + length > 0xFFFFFFFFULL) file->isLarge = true;
  return 0;
}

int file4flush(FILE4* file) {
  CODE4* cb = file->codeBase;
  // A handle's flush puts its own writes on the disk: one that wrote
  // nothing since its last flush costs no fsync (a table closed unchanged,
  // an index a row write did not touch).
  if (!file->isOpen() || file->isReadOnly || !file->isUnsynced) return 0;
  if (cb != nullptr && cb->deferSync) {
    // An fsync of the name later covers every write made before it, also
    // those after this flush.
    if (std::find(cb->syncPending.begin(), cb->syncPending.end(), file->name) == cb->syncPending.end()) {
      cb->syncPending.push_back(file->name);
    }
    file->isUnsynced = false;
    return 0;
  }
  int pending = cb != nullptr ? cb->errorCode : 0;
  if (!file->handle->Flush()) {
    int rc = error4(cb, e4optFlush, loc4::kFile4Flush, file->name.c_str());
    if (pending < 0 && cb != nullptr) cb->errorCode = pending;
    return rc;
  }
  file->isUnsynced = false;
  return 0;
}

namespace {

int LockLow(FILE4* file, uint64_t offset, uint64_t length, int attempts) {
  CODE4* cb = file->codeBase;
  if (length == 0 || file->isLockFree) return 0;
  if (cb == nullptr || cb->errorCode < 0) return -1;
  if (!file->isOpen()) return error4(cb, e4lock, loc4::kFile4Lock, file->name.c_str());
  if (attempts == 0) attempts = 1;
  // Where another engine polls for the range: its turn, once ours is over.
  file4turnHandOver(file, offset, length);
  // The common case, a range nobody here waits for, costs one call; a
  // thread that finds others of this process waiting for the range queues
  // behind them instead of taking it from under the one whose turn it is.
  platform::LockResult result = platform::LockResult::Conflict;
  if (attempts == 1 || !HasWaiterOfRange(file->name, offset, length)) {
    result = file->handle->Lock(static_cast<int64_t>(offset), static_cast<int64_t>(length));
    if (result == platform::LockResult::Locked) {
      file4turnTaken(file->name, offset, length, false);
      return 0;
    }
    if (result == platform::LockResult::Failed) {
      return error4(cb, e4lock, loc4::kFile4Lock, file->name.c_str(), file->handle->LastErrorText().c_str());
    }
    file4turnNoteHolder(file, offset, length);
    if (attempts == 1) return r4locked;
  }
  const auto metAt = std::chrono::steady_clock::now();
  const auto delay = std::chrono::milliseconds(static_cast<unsigned>(cb->lockDelay > 0 ? cb->lockDelay : 0) * 10u);
  if (LockQueueHook()) LockQueueHook()();
  QueuedWait place(file->name, offset, length);
  if (result == platform::LockResult::Conflict) place.NoteConflict();
  // A holder that let go after the attempt above (or a waiter ahead that
  // took its turn and let go) before this thread had its place woke
  // nobody: with nobody ahead, one more attempt at once, not counted, or
  // the thread would sleep out the whole lock delay. Any later release
  // wakes it.
  bool tryAtOnce = !place.HasElderOfSameRange();
  // A wake in this process, or a look at a holder in another process,
  // brings an extra try within a slot of the delay, never a shorter count.
  // Later waiters of the range wait for their turn (or the slot's end).
  LOCK4PACE pace(delay);
  bool hasSpun = false;
  auto take = [&](platform::LockResult taken) {
    if (taken == platform::LockResult::Locked) {
      place.Acquired();
      file4turnTaken(file->name, offset, length, true);
      return 0;
    }
    return error4(cb, e4lock, loc4::kFile4Lock, file->name.c_str(), file->handle->LastErrorText().c_str());
  };
  for (;;) {
    bool isLook = false;
    if (tryAtOnce) {
      tryAtOnce = false;
    } else if (!hasSpun && !place.HasElderOfSameRange()) {
      // The range's first waiter in this process: looks at once for a
      // moment, then a wait without end waits in the system (LOCK4PACE).
      hasSpun = true;
      // Where another engine polls for the range (file4turns.cpp): its
      // turn runs first, then looks at once for its release.
      const bool isPolled = attempts == WAIT4EVER && file4turnIsPolled(file->name, offset, length);
      if (isPolled) file4turnLetOthersRun(file->name, offset, length, metAt);
      result = LOCK4PACE::Spin([&] {
        const platform::LockResult tried =
            file->handle->Lock(static_cast<int64_t>(offset), static_cast<int64_t>(length));
        if (tried == platform::LockResult::Conflict) place.NoteConflict(true);
        return tried;
      });
      if (result != platform::LockResult::Conflict) return take(result);
      if (isPolled) {
        result = file4turnLook(file, offset, length);
        if (result != platform::LockResult::Conflict) return take(result);
      }
      if (attempts == WAIT4EVER) {
        return take(file->handle->LockWaiting(static_cast<int64_t>(offset), static_cast<int64_t>(length)));
      }
      continue;
    } else {
      const auto lookAt = pace.NextLook(!place.HasElderOfSameRange());
      if (LOCK4PACE::SpinUntil(lookAt)) {
        isLook = !pace.Looked(lookAt);  // a wake meanwhile shows at the next wait
        if (!isLook && attempts > 1) --attempts;
      } else if (place.Wait(lookAt)) {
        if (place.HasElderOfSameRange()) continue;  // woken out of turn (a close wakes every range): wait on
      } else if (pace.Looked(lookAt)) {
        if (attempts > 1) --attempts;
      } else {
        isLook = true;
      }
    }
    result = file->handle->Lock(static_cast<int64_t>(offset), static_cast<int64_t>(length));
    if (result != platform::LockResult::Conflict) return take(result);
    place.NoteConflict(isLook);
    if (attempts == 1) return r4locked;
  }
}

}  // namespace

LOCK4PACE::Clock::time_point LOCK4PACE::NextLook(bool isShort) {
  const auto now = Clock::now();
  if (!m_inSlot) {
    m_slotEnd = now + m_delay;
    m_inSlot = true;
    m_pause = kFirstPause;
  }
  return isShort ? std::min(m_slotEnd, now + m_pause) : m_slotEnd;
}

bool LOCK4PACE::Looked(Clock::time_point at) {
  if (at >= m_slotEnd) {
    m_inSlot = false;
    return true;
  }
  m_pause = std::min(m_pause * 2, kLongestPause);
  return false;
}

platform::LockResult LOCK4PACE::Spin(const std::function<platform::LockResult()>& attempt) {
  const auto end = Clock::now() + kSpin;
  for (;;) {
    const platform::LockResult result = attempt();
    if (result != platform::LockResult::Conflict || Clock::now() >= end) return result;
  }
}

bool LOCK4PACE::SpinUntil(Clock::time_point at) {
  if (at - Clock::now() > kLongestSpin) return false;
  while (Clock::now() < at) std::this_thread::yield();
  return true;
}

void LOCK4PACE::Sleep(Clock::time_point at) {
  if (!SpinUntil(at)) std::this_thread::sleep_until(at);
}

int file4lock(FILE4* file, unsigned long offLow, unsigned long offHigh, unsigned long lenLow,
              unsigned long lenHigh) {
  CODE4* cb = file->codeBase;
  int attempts = cb != nullptr ? cb->lockAttempts : 1;
  return LockLow(file, Position(offLow, offHigh), Position(lenLow, lenHigh), attempts);
}

uint64_t file4lockConflicts() {
  LockWaits& waits = Waits();
  std::scoped_lock guard(waits.mutex);
  return waits.conflicts;
}

uint64_t file4lockLooks() {
  LockWaits& waits = Waits();
  std::scoped_lock guard(waits.mutex);
  return waits.looks;
}

void file4setLockQueueHookForTest(std::function<void()> hook) { LockQueueHook() = std::move(hook); }

size_t file4lockWaiters() {
  LockWaits& waits = Waits();
  std::scoped_lock guard(waits.mutex);
  return waits.queue.size();
}

int file4lockWait(FILE4* file, unsigned long offLow, unsigned long lenLow) {
  return LockLow(file, offLow, lenLow, WAIT4EVER);
}

int file4unlock(FILE4* file, unsigned long offLow, unsigned long offHigh, unsigned long lenLow,
                unsigned long lenHigh) {
  CODE4* cb = file->codeBase;
  uint64_t length = Position(lenLow, lenHigh);
  if (length == 0 || file->isLockFree) return 0;
  if (!file->isOpen() ||
      !file->handle->Unlock(static_cast<int64_t>(Position(offLow, offHigh)), static_cast<int64_t>(length))) {
    return error4(cb, e4unlock, loc4::kFile4Unlock, file->name.c_str());
  }
  NoteRelease(file->name, Position(offLow, offHigh), length);
  return 0;
}

int file4replace(FILE4* target, FILE4* source) {
  CODE4* cb = target->codeBase;
  if (cb == nullptr || cb->errorCode < 0) return -1;
  if (target->isLockFree) {
    if (file4flush(target) < 0 || file4flush(source) < 0) return -1;
    std::string targetName = target->name;
    std::string sourceName = source->name;
    bool wasReadOnly = target->isReadOnly;
    bool wasTemp = target->isTemp;
    source->isTemp = false;
    target->isTemp = false;
    if (file4close(target) < 0 || file4close(source) < 0) return -1;
    if (!platform::RenameFile(sourceName, targetName)) {
      return error4(cb, e4rename, loc4::kFile4Replace, sourceName.c_str(), targetName.c_str());
    }
    const uint64_t writes = target->writeCount;
    int rc = file4open(target, cb, targetName.c_str());
    if (rc != 0) return rc;
    target->isReadOnly = wasReadOnly;
    target->isTemp = wasTemp;
    target->writeCount = writes + 1;
    return 0;
  }
  long long size = file4len(source);
  if (size < 0) return -1;
  if (file4lenSet(target, 0) < 0) return -1;
  std::vector<char> buffer;
  for (unsigned want = cb->memSizeBuffer; buffer.empty();) {
    try {
      buffer.resize(want < 100 ? 100 : want);
    } catch (...) {
      if (want < 2048) return error4(cb, e4memory, loc4::kFile4Replace);
      want -= 2048;
    }
  }
  for (long long pos = 0; pos < size;) {
    unsigned chunk = static_cast<unsigned>(std::min<long long>(size - pos, static_cast<long long>(buffer.size())));
    if (file4readAll(source, static_cast<unsigned long>(pos), 0, buffer.data(), chunk) < 0) return -1;
    if (file4write(target, static_cast<unsigned long>(pos), 0, buffer.data(), chunk) < 0) return -1;
    pos += chunk;
  }
  source->isTemp = true;
  return file4close(source);
}

int file4readAsync(FILE4ASYNC* request) {
  FILE4* file = request->file;
  CODE4* cb = file->codeBase;
  if (cb == nullptr || cb->errorCode < 0) return -1;
  code4startWorker(cb);
  if (cb->readAhead) {
    cb->readAhead->Queue(request);
    return 0;
  }
  request->bytesRead = file4read(file, request->position, 0, request->buffer, request->length);
  request->state = FILE4ASYNC::kDone;
  if (request->completion != nullptr) request->completion(request);
  return 0;
}


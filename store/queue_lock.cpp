// store/queue_lock.cpp - the queue locks: a process claims a batch of
// envelopes by queuing the locks of their rows and taking them together,
// works on them, and lets them go.
// Claims belong to the store's context. While it holds any, a later lock
// of the same context must not release them first (the engine's automatic
// unlocking would), and the writes of other envelopes release only their
// own locks; so two processes never work on the same envelope.
#include "store/message_envelope_row.h"

#include "store/message_envelope.h"
#include "store/message_folder.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "tables/d4all.h"

namespace {

// Decision: a write waits at most about two seconds for a row that another
// process holds (20 attempts, 0.1 s apart), then fails with nothing
// changed; the caller tries again on its next pass.
constexpr int kWriteLockAttempts = 20;
constexpr int kWriteLockDelay = 10;  // hundredths of a second

bool HoldsClaims(const CODE4* cb) {
  for (const LOCK4ITEM& item : cb->lockHeld) {
    if (item.type == LOCK4RECORD) return true;
  }
  return false;
}

}  // namespace

CEnvelopeLockWait::CEnvelopeLockWait(CStorageProvider* provider)
    : CEnvelopeLockWait(provider, kWriteLockAttempts * kWriteLockDelay * 10) {}

CEnvelopeLockWait::CEnvelopeLockWait(CStorageProvider* provider, unsigned milliseconds)
    : m_provider(provider), m_attempts(provider->Code()->lockAttempts), m_delay(provider->Code()->lockDelay) {
  // A holder in this process wakes the waiter when it lets go; the delay
  // only paces the attempts against other processes.
  const unsigned attempts = milliseconds / (kWriteLockDelay * 10);
  provider->Code()->lockAttempts = attempts < 1 ? 1 : static_cast<int>(attempts);
  provider->Code()->lockDelay = kWriteLockDelay;
}

CEnvelopeLockWait::~CEnvelopeLockWait() {
  m_provider->Code()->lockAttempts = m_attempts;
  m_provider->Code()->lockDelay = m_delay;
}

int ReleaseEnvelopeWriteLocks(CStorageProvider* provider) {
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  if (data == nullptr) return 0;
  const int rc = d4unlockExceptGroup(data);
  if (rc < 0) provider->ClearEngineError();
  return rc == 0 ? 1 : 0;
}

int CMessageFolder::AddMessageLock(CMessageEnvelope* envelope) try {
  if (envelope == nullptr || envelope->GetRecordNumber() < 1) return 0;
  CStorageProvider* provider = GetProvider();
  if (!provider->OpenMsgsEnv4()) return 0;
  // The record number may be stale: queue the lock of the row that holds
  // the envelope now. A walk that just read the row left the table on it
  // (a POP3 login queues a lock at each step of its walk): no second read.
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  const bool standsOnIt =
      d4recNo(data) == static_cast<long>(envelope->GetRecordNumber()) && RowHoldsEnvelope(provider, *envelope);
  if (!standsOnIt && !GoToEnvelopeRow(provider, envelope)) return 0;
  if (d4lockAdd(data, static_cast<long>(envelope->GetRecordNumber())) != 0) {
    provider->ClearEngineError();
    return 0;
  }
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::AddMessageLock");
  return 0;
}

int CMessageFolder::LockMessages() try {
  CStorageProvider* provider = GetProvider();
  CODE4* cb = provider->Code();
  const int rc = code4lock(cb);
  if (rc != 0) {
    if (rc < 0) {
      StoreLog(kLogError, "Cannot lock the queued envelopes of " + provider->GetStorePath());
      provider->ClearEngineError();
    }
    return 0;
  }
  // A lock taken later in this context (an id, a UID, an append) must not
  // let the claims go first.
  if (HoldsClaims(cb)) cb->unlockAuto = LOCK4OFF;
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::LockMessages");
  return 0;
}

int CMessageFolder::UnlockMessages() try {
  CStorageProvider* provider = GetProvider();
  DATA4* data = provider->Table(StoreTable::kMsgsEnv4);
  if (data == nullptr) return 1;
  const int rc = d4unlock(data);
  CODE4* cb = provider->Code();
  // Decision: the store's context runs with the engine's default automatic
  // unlocking; it comes back once no claim is left.
  if (!HoldsClaims(cb)) cb->unlockAuto = LOCK4ALL;
  if (rc < 0) {
    provider->ClearEngineError();
    return 0;
  }
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::UnlockMessages");
  return 0;
}

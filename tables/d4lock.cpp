// tables/d4lock.cpp - record, append and file locks of tables, group locks.
// The engine remembers which handle of this process holds which lock, so a
// second handle of the same context is refused (50) without asking the
// system; between processes the byte-range locks of file4 decide.
#include <algorithm>
#include <chrono>

#include "platform/file.h"
#include "tables/d4data.h"
#include "tables/d4data_internal.h"
#include "tables/d4index.h"
#include "tables/f4field.h"
#include "tables/m4memo.h"

unsigned long d4lockOffset(const DATA4FILE* f, unsigned long recNo) {
  if (f->lockNewStyle()) return kLock4AppendNew - recNo;
  return kLock4AppendOld + f->headerLen + (recNo - 1) * f->recWidth;
}

namespace {

unsigned long AppendOffset(const DATA4FILE* f) {
  return f->lockNewStyle() ? kLock4AppendNew : kLock4AppendOld;
}

DATA4* RecordHolder(const DATA4FILE* f, unsigned long recNo) {
  const auto held = f->recordLocks.find(recNo);
  return held == f->recordLocks.end() ? nullptr : held->second;
}

// Notes who holds what we could not have, for the caller's message.
void NoteRefusal(DATA4* data, long item, DATA4* holder) {
  CODE4* cb = data->codeBase;
  cb->lockedItem = item;
  cb->lockedFileName.clear();
  cb->lockedUserId.clear();
  cb->lockedNetId.clear();
  if (holder == nullptr) return;
  for (const auto& open : cb->dataList) {
    if (open.get() == holder) {
      cb->lockedFileName = holder->alias;
      cb->lockedUserId = "user";
      cb->lockedNetId = "local";
      return;
    }
  }
}

// A refusal by another handle of this process: 50, or -50 when the
// caller would wait for ever (it could never be released while we wait).
int RefuseOwn(DATA4* data, long item, DATA4* holder, long location) {
  NoteRefusal(data, item, holder);
  if (data->codeBase->lockAttempts == WAIT4EVER) {
    return error4(data->codeBase, e4lock, loc4::kLockConflictOwn, data->alias.c_str(),
                  location == loc4::kD4Lock ? "d4lock" : "d4lockFile");
  }
  return r4locked;
}

// Forgets that the handle holds the record outside its group locks.
void ForgetLoose(DATA4* data, unsigned long recNo) {
  std::vector<unsigned long>& loose = data->looseRecordLocks;
  const auto it = std::find(loose.begin(), loose.end(), recNo);
  if (it != loose.end()) loose.erase(it);
}

// Takes the system lock of a record this process holds no lock of.
int LockRecordOnDisk(DATA4* data, unsigned long recNo, bool isGroup) {
  DATA4FILE* f = data->dataFile;
  int rc = file4lock(&f->file, d4lockOffset(f, recNo), 0, 1, 0);
  if (rc == r4locked) NoteRefusal(data, static_cast<long>(recNo), nullptr);
  if (rc != 0) return rc;
  f->recordLocks.emplace(recNo, data);
  if (!isGroup) data->looseRecordLocks.push_back(recNo);
  return 0;
}

int AfterCountLock(DATA4* data) {
  // Now that others cannot append, the header's count is the truth.
  return d4readCount(data->dataFile);
}

}  // namespace

bool d4holdsRecord(const DATA4* data, unsigned long recNo) {
  const DATA4FILE* f = data->dataFile;
  if (d4isExclusive(f) || f->fileLockHolder == data) return true;
  return RecordHolder(f, recNo) == data;
}

bool d4holdsAppend(const DATA4* data) {
  const DATA4FILE* f = data->dataFile;
  return d4isExclusive(f) || f->fileLockHolder == data || f->appendLockHolder == data;
}

int d4unlockAuto(DATA4* data) {
  switch (data->codeBase->unlockAuto) {
    case LOCK4ALL:
      return code4unlock(data->codeBase);
    case LOCK4DATA:
      return d4unlock(data);
    default:
      return 0;
  }
}

int d4lockRecordLow(DATA4* data, unsigned long recNo, bool releaseFirst, bool isGroup) {
  DATA4FILE* f = data->dataFile;
  if (d4holdsRecord(data, recNo)) {
    // A record held already becomes part of the group that names it.
    if (isGroup) ForgetLoose(data, recNo);
    return 0;
  }
  if (f->fileLockHolder != nullptr) return RefuseOwn(data, static_cast<long>(recNo), f->fileLockHolder, loc4::kD4Lock);
  DATA4* other = RecordHolder(f, recNo);
  if (other != nullptr) return RefuseOwn(data, static_cast<long>(recNo), other, loc4::kD4Lock);
  if (releaseFirst) {
    int rc = d4unlockAuto(data);
    if (rc < 0) return rc;
  }
  return LockRecordOnDisk(data, recNo, isGroup);
}

int d4unlockRecordLow(DATA4* data, unsigned long recNo) {
  DATA4FILE* f = data->dataFile;
  const auto it = f->recordLocks.find(recNo);
  if (it == f->recordLocks.end() || it->second != data) return 0;
  f->recordLocks.erase(it);
  ForgetLoose(data, recNo);
  return file4unlock(&f->file, d4lockOffset(f, recNo), 0, 1, 0);
}

int d4lockAppendLow(DATA4* data, bool releaseFirst) {
  DATA4FILE* f = data->dataFile;
  if (d4holdsAppend(data)) return 0;
  if (f->fileLockHolder != nullptr) return RefuseOwn(data, 0, f->fileLockHolder, loc4::kD4LockAppend);
  if (f->appendLockHolder != nullptr) return RefuseOwn(data, 0, f->appendLockHolder, loc4::kD4LockAppend);
  if (releaseFirst) {
    int rc = d4unlockAuto(data);
    if (rc < 0) return rc;
  }
  int rc = file4lock(&f->file, AppendOffset(f), 0, 1, 0);
  if (rc == r4locked) NoteRefusal(data, 0, nullptr);
  if (rc != 0) return rc;
  f->appendLockHolder = data;
  rc = AfterCountLock(data);
  return rc < 0 ? rc : 0;
}

int d4lock(DATA4* data, long recNo) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (recNo < 1) return error4(data->codeBase, e4parm, loc4::kD4Lock, data->alias.c_str());
  return d4lockRecordLow(data, static_cast<unsigned long>(recNo), true);
}

int d4lockAppend(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  return d4lockAppendLow(data, true);
}

int d4lockFile(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  DATA4FILE* f = data->dataFile;
  if (d4isExclusive(f) || f->fileLockHolder == data) return 0;
  if (f->fileLockHolder != nullptr) return RefuseOwn(data, -1, f->fileLockHolder, loc4::kD4LockFile);
  int rc = d4unlockAuto(data);
  if (rc < 0) return rc;
  // Record or append locks still held by this process impede the range.
  DATA4* impeding = f->appendLockHolder;
  if (impeding == nullptr && !f->recordLocks.empty()) impeding = f->recordLocks.begin()->second;
  if (impeding != nullptr) {
    if (impeding != data && data->codeBase->lockAttempts != WAIT4EVER) {
      NoteRefusal(data, -1, impeding);
      return r4locked;
    }
    NoteRefusal(data, -1, impeding);
    return error4(data->codeBase, e4lock, loc4::kLockConflictOwn, data->alias.c_str(), "d4lockFile");
  }
  rc = file4lock(&f->file, kLock4FileStart, 0, kLock4FileLength, 0);
  if (rc == r4locked) NoteRefusal(data, -1, nullptr);
  if (rc != 0) return rc;
  f->fileLockHolder = data;
  rc = AfterCountLock(data);
  return rc < 0 ? rc : 0;
}

int d4lockAll(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  int rc = d4lockFile(data);
  if (rc != 0) return rc;
  DATA4FILE* f = data->dataFile;
  if (f->memoFile && !f->memoLocked) {
    rc = memo4fileLock(f->memoFile.get());
    if (rc != 0) return rc;
  }
  if (!data->indexes.empty()) {
    rc = d4indexLock != nullptr ? d4indexLock(data) : d4indexMissing(data);
    if (rc != 0) return rc;
  }
  return 0;
}

int d4lockTest(DATA4* data, long recNo) {
  return recNo > 0 && d4holdsRecord(data, static_cast<unsigned long>(recNo)) ? 1 : 0;
}

int d4lockTestFile(DATA4* data) {
  return d4isExclusive(data->dataFile) || data->dataFile->fileLockHolder == data ? 1 : 0;
}

int d4lockTestAppend(DATA4* data) { return d4holdsAppend(data) ? 1 : 0; }

namespace {

// Lets go of the handle's record locks: every one, or (keepGroup) those
// outside its context's group locks. The cost of the second is that of
// the loose locks alone, however many records the group holds.
int UnlockRecords(DATA4* data, bool keepGroup) {
  DATA4FILE* f = data->dataFile;
  int rc = 0;
  auto release = [&](unsigned long recNo) {
    const int ur = file4unlock(&f->file, d4lockOffset(f, recNo), 0, 1, 0);
    if (rc == 0) rc = ur;
  };
  if (keepGroup) {
    for (unsigned long recNo : data->looseRecordLocks) {
      const auto it = f->recordLocks.find(recNo);
      if (it == f->recordLocks.end() || it->second != data) continue;
      f->recordLocks.erase(it);
      release(recNo);
    }
  } else {
    // Consecutive records all held by this handle go in one call for the
    // run (their lock bytes are one range, nothing else of this process
    // lies between): a claim of a whole box's envelopes is let go in a few
    // calls instead of one a record.
    unsigned long first = 0, last = 0;
    auto releaseRun = [&] {
      if (first == 0) return;
      const unsigned long a = d4lockOffset(f, first), b = d4lockOffset(f, last);
      const int ur = file4unlock(&f->file, std::min(a, b), 0, (a > b ? a - b : b - a) + 1, 0);
      if (rc == 0) rc = ur;
      first = 0;
    };
    for (auto it = f->recordLocks.begin(); it != f->recordLocks.end();) {
      if (it->second != data) {
        releaseRun();
        ++it;
        continue;
      }
      const unsigned long recNo = it->first;
      it = f->recordLocks.erase(it);
      if (first != 0 && recNo == last + 1) {
        last = recNo;
        continue;
      }
      releaseRun();
      first = last = recNo;
    }
    releaseRun();
  }
  data->looseRecordLocks.clear();
  return rc;
}

// d4unlock, keeping the record locks of the group (keepGroup).
int UnlockKeeping(DATA4* data, bool keepGroup) {
  CODE4* cb = data->codeBase;
  int rc = 0;
  if (cb->errorCode >= 0) {
    rc = d4update(data);
    if (rc < 0) return rc;
  }
  DATA4FILE* f = data->dataFile;
  bool countLock = f->appendLockHolder == data || f->fileLockHolder == data;
  if (countLock && f->hasChanged && !d4isExclusive(f) && cb->errorCode >= 0 && !f->file.isReadOnly) {
    int hr = d4writeHeader(f, true);
    if (rc == 0) rc = hr;
  }
  {
    int ur = UnlockRecords(data, keepGroup);
    if (rc == 0) rc = ur;
  }
  if (f->appendLockHolder == data) {
    f->appendLockHolder = nullptr;
    int ur = file4unlock(&f->file, AppendOffset(f), 0, 1, 0);
    if (rc == 0) rc = ur;
  }
  if (f->fileLockHolder == data) {
    f->fileLockHolder = nullptr;
    int ur = file4unlock(&f->file, kLock4FileStart, 0, kLock4FileLength, 0);
    if (rc == 0) rc = ur;
  }
  if (countLock && !d4isExclusive(f)) f->isNumRecsValid = false;
  if (f->memoLocked && f->memoFile) {
    int ur = memo4fileUnlock(f->memoFile.get());
    if (rc == 0) rc = ur;
  }
  if (!data->indexes.empty() && d4indexUnlock != nullptr) {
    int ur = d4indexUnlock(data);
    if (rc == 0) rc = ur;
  }
  // The group's record locks stay listed; its other locks went above.
  if (!keepGroup) {
    std::erase_if(cb->lockHeld, [data](const LOCK4ITEM& i) { return i.data == data; });
  } else if (data->groupLocksOtherThanRecords > 0) {
    std::erase_if(cb->lockHeld, [data](const LOCK4ITEM& i) { return i.data == data && i.type != LOCK4RECORD; });
  }
  data->groupLocksOtherThanRecords = 0;
  return rc;
}

}  // namespace

int d4unlock(DATA4* data) {
  if (data == nullptr) return 0;
  return UnlockKeeping(data, false);
}

int d4unlockExceptGroup(DATA4* data) {
  if (data == nullptr) return 0;
  return UnlockKeeping(data, true);
}

int code4unlock(CODE4* cb) {
  if (cb == nullptr) return 0;
  int rc = 0;
  for (auto& data : cb->dataList) {
    int ur = d4unlock(data.get());
    if (rc == 0) rc = ur;
  }
  return rc;
}

namespace {

int Queue(DATA4* data, int type, long recNo) {
  if (data == nullptr || d4errorPending(data)) return -1;
  data->codeBase->lockQueue.push_back({type, data, static_cast<unsigned long>(recNo)});
  return 0;
}

int TakeItem(const LOCK4ITEM& item) {
  switch (item.type) {
    case LOCK4RECORD:
      return d4lockRecordLow(item.data, item.recNo, false, true);
    case LOCK4APPEND:
      return d4lockAppendLow(item.data, false);
    case LOCK4FILE:
      return d4lockFile(item.data);
    case LOCK4TABLE:
      return d4lockAll(item.data);
    default:
      return error4(item.data->codeBase, e4parm, loc4::kLockType, item.data->alias.c_str());
  }
}

void ReleaseItem(const LOCK4ITEM& item) {
  DATA4FILE* f = item.data->dataFile;
  switch (item.type) {
    case LOCK4RECORD:
      d4unlockRecordLow(item.data, item.recNo);
      break;
    case LOCK4APPEND:
      if (f->appendLockHolder == item.data) {
        f->appendLockHolder = nullptr;
        file4unlock(&f->file, AppendOffset(f), 0, 1, 0);
      }
      break;
    default:
      d4unlock(item.data);
      break;
  }
}

}  // namespace

int d4lockAdd(DATA4* data, long recNo) { return Queue(data, LOCK4RECORD, recNo); }
int d4lockAddAppend(DATA4* data) { return Queue(data, LOCK4APPEND, 0); }
int d4lockAddFile(DATA4* data) { return Queue(data, LOCK4FILE, 0); }
int d4lockAddAll(DATA4* data) { return Queue(data, LOCK4TABLE, 0); }

int code4lock(CODE4* cb) {
  if (cb == nullptr || cb->errorCode < 0) return -1;
  std::vector<LOCK4ITEM> pending;
  pending.swap(cb->lockQueue);
  std::vector<LOCK4ITEM> taken;
  int savedAttempts = cb->lockAttempts;
  int savedAuto = cb->unlockAuto;
  cb->lockAttempts = 1;
  cb->unlockAuto = LOCK4OFF;
  int result = 0;
  // Passes are counted per lock delay; within one the refused items are
  // looked at again after short pauses (LOCK4PACE).
  LOCK4PACE pace(std::chrono::milliseconds(static_cast<unsigned>(savedAttempts == 0 ? 0 : cb->lockDelay) * 10u));
  for (int pass = 1;;) {
    std::vector<LOCK4ITEM> refused;
    for (const LOCK4ITEM& item : pending) {
      int rc = TakeItem(item);
      if (rc == 0) {
        taken.push_back(item);
      } else if (rc == r4locked) {
        refused.push_back(item);
      } else {
        result = -1;
        break;
      }
    }
    if (result < 0) break;
    pending.swap(refused);
    if (pending.empty()) break;
    if (cb->lockAttemptsGroup != WAIT4EVER && pass >= cb->lockAttemptsGroup) {
      result = r4locked;
      break;
    }
    const auto lookAt = pace.NextLook(true);
    LOCK4PACE::Sleep(lookAt);
    if (pace.Looked(lookAt)) ++pass;
  }
  cb->lockAttempts = savedAttempts;
  cb->unlockAuto = savedAuto;
  if (result != 0) {
    int saved = cb->errorCode;
    cb->errorCode = 0;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) ReleaseItem(*it);
    if (saved < 0) cb->errorCode = saved;
    return result;
  }
  for (const LOCK4ITEM& item : taken) {
    if (item.type != LOCK4RECORD) ++item.data->groupLocksOtherThanRecords;
  }
  cb->lockHeld.insert(cb->lockHeld.end(), taken.begin(), taken.end());
  return 0;
}

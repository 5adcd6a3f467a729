// tables/d4go.cpp - reading records and moving through a table.
#include <algorithm>
#include <cstring>

#include "tables/d4data.h"
#include "tables/d4data_internal.h"
#include "tables/d4index.h"
#include "tables/f4field.h"

// Moves a table's current position and keeps the record buffer, its old copy and the end flags in
// step with it. With no tag selected, top, bottom and skip turn the move into a record number for
// d4goLow, which writes pending changes, checks the range, takes a lock if readLock asks for one,
// reads the bytes and lets d4recordRead settle the state. With a tag selected, they go through the
// index function pointers instead. The record count is cached in the DATA4FILE and can lag behind
// appends by other processes, so moves read it again where a stale value would mislead them.
long d4recCountLow(DATA4* data) {
  DATA4FILE* f = data->dataFile;
  if (!d4holdsCount(f) && !f->isNumRecsValid) {
    if (d4readCount(f) < 0) return -1;
  }
  return static_cast<long>(f->numRecs);
}

long d4recCount(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  return d4recCountLow(data);
}

long d4recNo(DATA4* data) { return data->recNum; }
int d4eof(DATA4* data) { return data->eofFlag ? 1 : 0; }
int d4bof(DATA4* data) { return data->bofFlag ? 1 : 0; }
int d4deleted(DATA4* data) { return data->record[0] == '*' ? 1 : 0; }

// Records count from 1 and lie back to back after the header: with headerLen 100 and recWidth 20,
// record 3 starts at 100 + 2 * 20 = 140. A short read gives r4entry, which d4goLow handles like a
// number out of range. The caller must rule out recNo below 1.
int d4readRecord(DATA4* data, long recNo, char* buffer) {
  DATA4FILE* f = data->dataFile;
  uint64_t pos = f->headerLen + static_cast<uint64_t>(recNo - 1) * f->recWidth;
  unsigned got = file4read(&f->file, static_cast<unsigned long>(pos & 0xFFFFFFFFu),
                           static_cast<unsigned long>(pos >> 32), buffer, f->recWidth);
  if (d4errorPending(data)) return -1;
  return got == f->recWidth ? 0 : r4entry;
}

// Returns how many whole records were read, which may be fewer than asked for. The current record,
// position and flags stay as they are.
long d4readRecords(DATA4* data, long first, long count, char* buffer) {
  if (data == nullptr || d4errorPending(data) || first < 1 || count < 0) return -1;
  DATA4FILE* f = data->dataFile;
  long total = d4recCountLow(data);
  if (total < 0) return -1;
  if (first + count - 1 > total && !(d4isExclusive(f) || f->appendLockHolder || f->fileLockHolder)) {
    // Another process may have appended since the count was read.
    if (d4readCount(f) < 0) return -1;
    total = static_cast<long>(f->numRecs);
  }
  if (first > total) return 0;
  // With 10 records, first 8 and count 5, this gives min(5, 3) = 3.
  const long wanted = std::min(count, total - first + 1);
  const uint64_t pos = f->headerLen + static_cast<uint64_t>(first - 1) * f->recWidth;
  const uint64_t bytes = static_cast<uint64_t>(wanted) * f->recWidth;
  if (bytes > 0xFFFFFFFFu) return -1;
  const unsigned got = file4read(&f->file, static_cast<unsigned long>(pos & 0xFFFFFFFFu),
                                 static_cast<unsigned long>(pos >> 32), buffer, static_cast<unsigned>(bytes));
  if (d4errorPending(data)) return -1;
  // The division drops a record that was only partly read at the end.
  return static_cast<long>(got / f->recWidth);
}

int d4goLow(DATA4* data, long recNo, int goErrors) {
  if (data == nullptr || d4errorPending(data)) return -1;
  CODE4* cb = data->codeBase;
  // Must come before the read below, which overwrites the buffer holding the unsaved changes.
  if (data->recordChanged && data->recNum > 0) {
    int rc = d4update(data);
    if (rc < 0) return rc;
  }
  DATA4FILE* f = data->dataFile;
  long count = d4recCountLow(data);
  if (count < 0) return -1;
  if (recNo > count && !d4holdsCount(f)) {
    // Another process may have appended since the count was read.
    if (d4readCount(f) < 0) return -1;
    count = static_cast<long>(f->numRecs);
  }
  // The position still takes the requested number, but over a blank record. The end flags are not
  // touched here.
  auto outOfRange = [&]() {
    data->record = data->recordBlank;
    data->recordOld = data->record;
    data->recNum = recNo;
    d4memoResetAll(data);
    if (goErrors) return error4(cb, e4read, loc4::kD4Go, f->fullName.c_str());
    return r4entry;
  };
  if (recNo < 1 || recNo > count) return outOfRange();
  // Locking comes before reading, so the bytes are fetched with the lock already held. If d4lock
  // returns nonzero, the read is skipped.
  if (cb->readLock && !d4holdsRecord(data, static_cast<unsigned long>(recNo))) {
    int rc = d4lock(data, recNo);
    if (rc != 0) return rc;
  }
  int rc = d4readRecord(data, recNo, data->record.data());
  if (rc < 0) return rc;
  if (rc == r4entry) return outOfRange();
  d4recordRead(data, recNo);
  // Rows a walk read ahead serve only the steps of that walk within its
  // leaf: a record reached any other way (a seek that starts the next
  // walk, a go) leaves them behind, or a later walk would be given rows as
  // they were before another handle changed them.
  data->walkCount = 0;
  return 0;
}

// Expects the new bytes to be in data->record already. It leaves walkCount alone, so d4goLow
// clears that itself.
void d4recordRead(DATA4* data, long recNo) {
  data->recordOld = data->record;
  data->recNum = recNo;
  data->recNumOld = recNo;
  data->recordChanged = false;
  data->eofFlag = false;
  data->bofFlag = false;
  d4memoResetAll(data);
}

int d4go(DATA4* data, long recNo) {
  if (data == nullptr || d4errorPending(data)) return -1;
  return d4goLow(data, recNo, data->codeBase->errGo);
}

int d4goEof(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (data->recordChanged && data->recNum > 0) {
    int rc = d4update(data);
    if (rc < 0) return rc;
  }
  long count = d4recCountLow(data);
  if (count < 0) return -1;
  // End of file is one past the last record: 11 in a table of 10, and 1 in an empty one, so d4skip
  // still accepts the position.
  data->recNum = count + 1;
  data->record = data->recordBlank;
  data->recordOld = data->record;
  data->eofFlag = true;
  d4memoResetAll(data);
  return r4eof;
}

namespace {

// An empty table is at both ends at once.
int GoEmpty(DATA4* data) {
  int rc = d4goEof(data);
  data->bofFlag = true;
  return rc;
}

}  // namespace

int d4top(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (data->tagSelected != nullptr) {
    return d4indexTop != nullptr ? d4indexTop(data) : d4indexMissing(data);
  }
  long count = d4recCountLow(data);
  if (count < 0) return -1;
  DATA4FILE* f = data->dataFile;
  if (count == 0 && !d4holdsCount(f)) {
    // The table was empty when the count was read: another process may
    // have appended since.
    if (d4readCount(f) < 0) return -1;
    count = static_cast<long>(f->numRecs);
  }
  if (count == 0) return GoEmpty(data);
  return d4goLow(data, 1, 0);
}

int d4bottom(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (data->tagSelected != nullptr) {
    return d4indexBottom != nullptr ? d4indexBottom(data) : d4indexMissing(data);
  }
  if (data->recordChanged && data->recNum > 0) {
    int rc = d4update(data);
    if (rc < 0) return rc;
  }
  DATA4FILE* f = data->dataFile;
  // A stale count would still name a valid record here, just not the last one, so the count is
  // read before it is used.
  if (!d4holdsCount(f) && d4readCount(f) < 0) return -1;
  long count = d4recCountLow(data);
  if (count < 0) return -1;
  if (count == 0) return GoEmpty(data);
  return d4goLow(data, count, 0);
}

int d4skip(DATA4* data, long n) {
  if (data == nullptr || d4errorPending(data)) return -1;
  CODE4* cb = data->codeBase;
  if (data->recNum < 1) {
    if (cb->errSkip) error4(cb, e4info, loc4::kSkipInvalid, data->alias.c_str());
    return e4info;
  }
  if (data->tagSelected != nullptr) {
    return d4indexSkip != nullptr ? d4indexSkip(data, n) : d4indexMissing(data);
  }
  long count = d4recCountLow(data);
  if (count < 0) return -1;
  // From record 3 of 10, n = -5 gives -2, which lands on record 1 and returns r4bof; n = 9 gives
  // 12, which ends at end of file unless a fresh count reaches it.
  long target = data->recNum + n;
  if (target >= 1 && target <= count) return d4goLow(data, target, 0);
  if (count == 0) {
    int rc = d4goEof(data);
    if (n < 0) data->bofFlag = true;
    return rc;
  }
  if (target <= 0) {
    int rc = d4goLow(data, 1, 0);
    if (rc != 0) return rc;
    // Set after the move, because d4recordRead clears both end flags.
    data->bofFlag = true;
    return r4bof;
  }
  if (!d4holdsCount(data->dataFile)) {
    // Records appended by others since the count was read are reachable.
    if (d4readCount(data->dataFile) < 0) return -1;
    count = static_cast<long>(data->dataFile->numRecs);
    if (target <= count) return d4goLow(data, target, 0);
  }
  return d4goEof(data);
}

int d4refreshRecord(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (data->recNum < 1) return 0;
  // Clearing the flag first keeps d4goLow from calling d4update, so unsaved edits are dropped and
  // the record is read again.
  data->recordChanged = false;
  return d4goLow(data, data->recNum, data->codeBase->errGo);
}

// tables/d4write.cpp - changing records: blank, delete, append, update,
// flush, pack, zap, memo compression and reindex.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/common/le_bytes.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "tables/d4data.h"
#include "tables/d4data_internal.h"
#include "tables/d4index.h"
#include "tables/f4field.h"
#include "tables/m4memo.h"
#include "tables/u4util.h"

namespace {

uint64_t RecordPos(const DATA4FILE* f, unsigned long recNo) {
  return f->headerLen + static_cast<uint64_t>(recNo - 1) * f->recWidth;
}

int WriteBytesAt(FILE4* file, uint64_t pos, const void* bytes, unsigned len) {
  return file4write(file, static_cast<unsigned long>(pos & 0xFFFFFFFFu), static_cast<unsigned long>(pos >> 32),
                    bytes, len);
}


// A buffer of up to `want` bytes, lowered by 2048 until it can be had.
bool GrabBuffer(std::vector<char>* buffer, unsigned want, unsigned minimum) {
  for (;;) {
    try {
      buffer->resize(std::max(want, minimum));
      return true;
    } catch (...) {
      if (want < 2048 + minimum) return false;
      want -= 2048;
    }
  }
}

// Pack and zap: the table locked whole, the current record written, and
// its record count in `count`. Non-zero: what the caller returns.
int BeginRewrite(DATA4* data, long* count) {
  if (data == nullptr || d4errorPending(data)) return -1;
  DATA4FILE* f = data->dataFile;
  if (data->readOnly || f->file.isReadOnly) return error4(data->codeBase, e4write, loc4::kD4Pack, f->fullName.c_str());
  int rc = d4lockAll(data);
  if (rc != 0) return rc;
  rc = d4update(data);
  if (rc < 0) return rc;
  *count = d4recCountLow(data);
  return *count < 0 ? -1 : 0;
}

int ReindexAll(DATA4* data) { return d4indexReindex != nullptr ? d4indexReindex(data) : d4indexMissing(data); }

// Pack and zap, once `kept` records stand at the front: the end-of-file
// mark, the file's new length, the indexes rebuilt and the header written;
// the table is left without a current record.
int EndRewrite(DATA4* data, unsigned long kept) {
  DATA4FILE* f = data->dataFile;
  const char eof = 0x1A;
  uint64_t end = RecordPos(f, kept + 1);
  if (WriteBytesAt(&f->file, end, &eof, 1) < 0) return -1;
  f->numRecs = static_cast<uint32_t>(kept);
  f->isNumRecsValid = true;
  if (file4lenSet(&f->file, static_cast<unsigned long>((end + 1) & 0xFFFFFFFFu),
                  static_cast<unsigned long>((end + 1) >> 32)) < 0) {
    return -1;
  }
  f->hasChanged = true;
  int rc = data->indexes.empty() ? 0 : ReindexAll(data);
  if (rc < 0) return rc;
  rc = d4writeHeader(f, true);
  if (rc < 0) return rc;
  data->recNum = 0;
  data->record = data->recordBlank;
  data->recordOld = data->record;
  d4memoResetAll(data);
  return 0;
}

}  // namespace

int d4writeRecord(DATA4* data, long recNo) {
  return WriteBytesAt(&data->dataFile->file, RecordPos(data->dataFile, static_cast<unsigned long>(recNo)),
                 data->record.data(), data->dataFile->recWidth);
}

int d4blank(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  int rc = d4lockCheck(data, loc4::kD4Blank);
  if (rc != 0) return rc;
  data->record = data->recordBlank;
  for (auto& memo : data->memos) {
    memo->value.clear();
    memo->needsRead = false;
    memo->isChanged = true;
  }
  data->recordChanged = true;
  return 0;
}

namespace {

// Sets the deletion flag byte ('*' deleted, ' ' present).
int SetDeletionFlag(DATA4* data, char flag) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (data->record[0] == flag) return 0;
  int rc = d4lockCheck(data, loc4::kD4Delete);
  if (rc != 0) return rc;
  data->record[0] = flag;
  data->recordChanged = true;
  return 0;
}

}  // namespace

int d4delete(DATA4* data) { return SetDeletionFlag(data, '*'); }
int d4recall(DATA4* data) { return SetDeletionFlag(data, ' '); }

int d4appendStart(DATA4* data, int useMemoEntries) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (data->recordChanged && data->recNum > 0) {
    int rc = d4update(data);
    if (rc < 0) return rc;
  }
  for (FIELD4& field : data->fields) {
    if (field.memo == nullptr) continue;
    if (useMemoEntries) {
      f4memoLen(&field);  // read now: the values go into the new record
      field.memo->isChanged = true;
    } else {
      field.memo->value.clear();
      field.memo->needsRead = false;
      field.memo->isChanged = false;
    }
  }
  if (d4errorPending(data)) return -1;
  data->recNum = 0;
  return 0;
}

namespace {

// The new record `recNo` of an append: its memo entries, its bytes (with
// the end-of-file mark) and the count that shows it, in that order.
int WriteNewRecord(DATA4* data, long recNo) {
  DATA4FILE* f = data->dataFile;
  int rc = d4memoFlushAll(data, true);
  if (rc < 0) return rc;
  std::vector<char> out(data->record);
  if (!d4is30(f)) out.push_back(0x1A);
  rc = WriteBytesAt(&f->file, RecordPos(f, static_cast<unsigned long>(recNo)), out.data(),
                    static_cast<unsigned>(out.size()));
  if (rc < 0) return rc;
  f->numRecs = static_cast<uint32_t>(recNo);
  f->isNumRecsValid = true;
  if (f->hasAutoIncrement) f->autoIncrementNext += 1.0;
  f->hasChanged = true;
  return d4isExclusive(f) ? 0 : d4writeHeader(f, true);
}

}  // namespace

int d4append(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  CODE4* cb = data->codeBase;
  DATA4FILE* f = data->dataFile;
  if (data->readOnly || f->file.isReadOnly) return error4(cb, e4write, loc4::kD4Append, f->fullName.c_str());
  // Memo values not yet read belong to the record the buffer came from:
  // read them so that the new record gets copies of its own.
  for (FIELD4& field : data->fields) {
    if (field.memo != nullptr && field.memo->needsRead) f4memoLen(&field);
  }
  if (d4errorPending(data)) return -1;
  if (!d4holdsAppend(data)) {
    int rc = d4lockAppendLow(data, true);
    if (rc != 0) return rc;
  }
  long count = d4recCountLow(data);
  if (count < 0) return -1;
  if (static_cast<unsigned long>(count) + 1 > f->maxRecords) {
    return error4(cb, e4append, loc4::kD4Append, f->fullName.c_str());
  }
  unsigned long newRec = static_cast<unsigned long>(count) + 1;
  bool tookRecord = false;
  if (!d4holdsRecord(data, newRec)) {
    int rc = d4lockRecordLow(data, newRec, false);
    if (rc != 0) return rc;
    tookRecord = true;
  }
  if (f->hasAutoIncrement) {
    for (FIELD4& field : data->fields) {
      if (field.type == 'B') {
        const uint8_t* d = &f->descriptors[static_cast<size_t>(&field - data->fields.data()) * 32];
        if ((d[18] & kField4FlagAutoInc) != 0) std::memcpy(&data->record[field.offset], &f->autoIncrementNext, 8);
      }
    }
  }
  // Decision: the record, its memo and its count go to the file before its
  // keys (the index layer runs the write between its unique look and the
  // keys): a process killed at any moment leaves at most a record without
  // keys, which d4indexCheck finds and a rebuild mends, never a key naming
  // a record past the end, which a later append would make name the wrong
  // one. A reader meanwhile may count a record its tags do not show yet:
  // walks in tag order pass it by, as they would a moment earlier.
  int rc = 0;
  if (data->indexes.empty()) {
    rc = WriteNewRecord(data, static_cast<long>(newRec));
  } else {
    rc = d4indexAppendKeys != nullptr ? d4indexAppendKeys(data, static_cast<long>(newRec), WriteNewRecord)
                                      : d4indexMissing(data);
  }
  if (rc != 0) {
    // The record never counted, or its keys could not go in: the count is
    // set back (this handle holds the append lock, so nobody counted on
    // after it); memo entries written stay unused.
    int saved = cb->errorCode;
    cb->errorCode = 0;
    if (f->numRecs == newRec) {
      f->numRecs = static_cast<uint32_t>(count);
      if (f->hasAutoIncrement) f->autoIncrementNext -= 1.0;
      if (!d4isExclusive(f)) d4writeHeader(f, true);
      // The record written past the count holds nothing any more: rows
      // past a count are otherwise taken in as the table's
      // (d4takeRowsPastCount), and this one's append failed.
      const std::vector<char> nothing(f->recWidth, 0);
      if (WriteBytesAt(&f->file, RecordPos(f, newRec), nothing.data(), f->recWidth) < 0) cb->errorCode = 0;
    }
    if (tookRecord) d4unlockRecordLow(data, newRec);
    cb->errorCode = saved;
    return rc;
  }
  data->recNum = static_cast<long>(newRec);
  data->recNumOld = data->recNum;
  data->recordOld = data->record;
  data->recordChanged = false;
  data->eofFlag = false;
  data->bofFlag = false;
  return 0;
}

int d4appendBlank(DATA4* data) {
  int rc = d4appendStart(data, 0);
  if (rc != 0) return rc;
  rc = d4blank(data);
  if (rc != 0) return rc;
  return d4append(data);
}

int d4update(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (!data->recordChanged || data->recNum < 1) return 0;
  CODE4* cb = data->codeBase;
  DATA4FILE* f = data->dataFile;
  if (data->readOnly || f->file.isReadOnly) return error4(cb, e4write, loc4::kD4Update, f->fullName.c_str());
  unsigned long recNo = static_cast<unsigned long>(data->recNum);
  bool tookLock = false;
  if (!d4holdsRecord(data, recNo)) {
    int rc = d4lockRecordLow(data, recNo, false);
    if (rc != 0) return rc;
    tookLock = true;
  }
  // Decision: a changed record's keys move before its bytes are written: a
  // unique tag's refusal then leaves the record untouched. Either way a key
  // names this record, which stays within the count; a process killed
  // between the two leaves one stale key, which the check finds and a
  // rebuild mends, whichever went first.
  int rc = 0;
  if (!data->indexes.empty()) {
    rc = d4indexUpdateKeys != nullptr ? d4indexUpdateKeys(data, data->recNum) : d4indexMissing(data);
  }
  if (rc == 0) rc = d4memoFlushAll(data, false);
  if (rc == 0) rc = d4writeRecord(data, data->recNum);
  if (rc == 0) {
    data->recordOld = data->record;
    data->recordChanged = false;
    f->hasChanged = true;
  }
  if (tookLock) {
    int ur = d4unlockRecordLow(data, recNo);
    if (rc == 0) rc = ur;
  }
  return rc;
}

int d4flush(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  int rc = d4update(data);
  if (rc < 0) return rc;
  DATA4FILE* f = data->dataFile;
  if (f->file.isReadOnly) return rc;
  if (f->hasChanged && (d4isExclusive(f) || f->fileLockHolder != nullptr || f->appendLockHolder != nullptr)) {
    int hr = d4writeHeader(f, true);
    if (hr < 0) return hr;
  }
  if (file4flush(&f->file) < 0) return -1;
  if (f->memoFile && file4flush(&f->memoFile->file) < 0) return -1;
  if (!data->indexes.empty() && d4indexFlush != nullptr) {
    int ir = d4indexFlush(data);
    if (ir < 0) return ir;
  }
  return rc;
}

int d4reindex(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  if (data->indexes.empty()) return 0;
  return ReindexAll(data);
}

int d4pack(DATA4* data) {
  long count = 0;
  int rc = BeginRewrite(data, &count);
  if (rc != 0) return rc;
  CODE4* cb = data->codeBase;
  DATA4FILE* f = data->dataFile;
  unsigned width = f->recWidth;
  std::vector<char> in, out;
  if (!GrabBuffer(&in, cb->memSizeBuffer, width) || !GrabBuffer(&out, cb->memSizeBuffer, width)) {
    return error4(cb, e4memory, loc4::kD4Pack, f->fullName.c_str());
  }
  size_t perIn = in.size() / width;
  size_t perOut = out.size() / width;
  unsigned long kept = 0;
  size_t outCount = 0;
  auto flushOut = [&]() {
    if (outCount == 0) return 0;
    int wr = WriteBytesAt(&f->file, RecordPos(f, kept - outCount + 1), out.data(), static_cast<unsigned>(outCount * width));
    outCount = 0;
    return wr;
  };
  for (long first = 1; first <= count;) {
    size_t n = std::min<size_t>(perIn, static_cast<size_t>(count - first + 1));
    uint64_t pos = RecordPos(f, static_cast<unsigned long>(first));
    if (file4readAll(&f->file, static_cast<unsigned long>(pos & 0xFFFFFFFFu), static_cast<unsigned long>(pos >> 32),
                     in.data(), static_cast<unsigned>(n * width)) < 0) {
      return -1;
    }
    for (size_t i = 0; i < n; ++i) {
      const char* rec = &in[i * width];
      if (rec[0] == '*') continue;
      std::memcpy(&out[outCount * width], rec, width);
      ++outCount;
      ++kept;
      if (outCount == perOut && flushOut() < 0) return -1;
    }
    first += static_cast<long>(n);
  }
  if (flushOut() < 0) return -1;
  return EndRewrite(data, kept);
}

int d4zap(DATA4* data, long first, long last) {
  long count = 0;
  int rc = BeginRewrite(data, &count);
  if (rc != 0) return rc;
  CODE4* cb = data->codeBase;
  DATA4FILE* f = data->dataFile;
  if (first < 1) first = 1;
  if (last > count) last = count;
  if (first > last) return 0;
  unsigned width = f->recWidth;
  std::vector<char> rec(width);
  long to = first;
  for (long from = last + 1; from <= count; ++from, ++to) {
    if (d4readRecord(data, from, rec.data()) != 0) return error4(cb, e4read, loc4::kD4Pack, f->fullName.c_str());
    if (WriteBytesAt(&f->file, RecordPos(f, static_cast<unsigned long>(to)), rec.data(), width) < 0) return -1;
  }
  return EndRewrite(data, static_cast<unsigned long>(to - 1));
}

int d4memoCompress(DATA4* data) {
  if (data == nullptr || d4errorPending(data)) return -1;
  CODE4* cb = data->codeBase;
  DATA4FILE* f = data->dataFile;
  if (!f->memoFile) return 0;
  if (data->readOnly || f->file.isReadOnly) return error4(cb, e4write, loc4::kD4MemoCompress, f->fullName.c_str());
  long current = data->recNum;
  int rc = d4update(data);
  if (rc < 0) return rc;
  rc = d4lockAll(data);
  if (rc != 0) return rc;
  MEMO4FILE* oldMemo = f->memoFile.get();
  MEMO4FILE newMemo;
  rc = memo4fileCreate(&newMemo, cb, f, nullptr, oldMemo->blockSize);
  if (rc != 0) return rc;
  newMemo.file.isTemp = true;
  // A copy of the data file takes the records with their new block numbers.
  FILE4 newData;
  std::string dataTemp = u4nameDir(f->fullName) + "TEMP" + std::to_string(platform::TickCountMs() % 10000) + "d.tmp";
  int savedSafety = cb->safety;
  cb->safety = 0;
  rc = file4create(&newData, cb, dataTemp.c_str(), 1, 1);
  cb->safety = savedSafety;
  if (rc != 0) return rc;
  std::vector<char> head(f->headerLen);
  if (file4readAll(&f->file, 0, 0, head.data(), f->headerLen) < 0) return -1;
  if (file4write(&newData, 0, 0, head.data(), f->headerLen) < 0) return -1;
  long count = d4recCountLow(data);
  std::vector<char> rec(f->recWidth);
  std::string value;
  for (long r = 1; r <= count; ++r) {
    if (d4readRecord(data, r, rec.data()) != 0) return error4(cb, e4read, loc4::kD4MemoCompress, f->fullName.c_str());
    for (FIELD4& field : data->fields) {
      if (field.memo == nullptr) continue;
      char* bytes = &rec[field.offset];
      long block = field.len == 4 ? static_cast<long>(GetLe32(reinterpret_cast<uint8_t*>(bytes)))
                                  : c4atol(bytes, field.len);
      if (block <= 0) continue;
      rc = memo4fileRead(oldMemo, block, &value);
      if (rc < 0) {
        // The entry cannot be read whole: keep going would lose it silently.
        if (rc != e4memoCorrupt) error4(cb, e4memoCorrupt, loc4::kD4MemoCompress, f->fullName.c_str());
        return e4memoCorrupt;
      }
      long newBlock = 0;
      rc = memo4fileWrite(&newMemo, &newBlock, value.data(), value.size());
      if (rc < 0) return rc;
      if (field.len == 4) {
        PutLe32(reinterpret_cast<uint8_t*>(bytes), static_cast<uint32_t>(newBlock));
      } else if (newBlock == 0) {
        std::memset(bytes, ' ', field.len);
      } else {
        c4ltoa(newBlock, bytes, field.len);
      }
    }
    uint64_t pos = RecordPos(f, static_cast<unsigned long>(r));
    if (file4write(&newData, static_cast<unsigned long>(pos), 0, rec.data(), f->recWidth) < 0) return -1;
  }
  const char eof = 0x1A;
  {
    uint64_t end = RecordPos(f, static_cast<unsigned long>(count) + 1);
    if (file4write(&newData, static_cast<unsigned long>(end), 0, &eof, 1) < 0) return -1;
  }
  newMemo.file.isTemp = false;
  newData.isTemp = false;
  rc = file4replace(&oldMemo->file, &newMemo.file);
  if (rc < 0) return rc;
  rc = file4replace(&f->file, &newData);
  if (rc < 0) return rc;
  if (current > 0 && current <= count) return d4goLow(data, current, 0);
  d4memoResetAll(data);
  return 0;
}

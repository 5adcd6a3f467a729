// tables/d4data_internal.h - helpers shared by the d4 source files.
#pragma once
#include "core/common/le_bytes.h"
#include "tables/d4data.h"

// Whether an error is pending (every call returns at once then).
inline bool d4errorPending(const DATA4* data) { return data->codeBase->errorCode < 0; }
// The context's CODE4::keepFirstForm asked before a mend changes the table
// file `file` (`what` says the change): true when the change may go ahead.
inline bool d4keepFirstForm(CODE4* cb, const std::string& file, const std::string& what) {
  return cb->keepFirstForm == nullptr || cb->keepFirstForm(file.c_str(), what.c_str());
}
// The header's record count below the rows the file holds (a count fault:
// a bit of the count lost, or an append killed between its row and its
// count): the rows before the run of rows at the file's end that hold
// nothing are taken as the table's, the count written (the first form
// kept first, CODE4::keepFirstForm) and logged; no row is cut. *count
// comes in as the header's and goes out as the table's. Requires the count
// held (exclusive, or the append or file lock) and a file that may be
// written. 0, or a negative error.
int d4takeRowsPastCount(DATA4FILE* dataFile, uint32_t* count);
// Reads bytes 4 to 7 (and the auto-increment words) of the header again.
int d4readCount(DATA4FILE* dataFile);
// Record count of this handle (in memory while locked or exclusive).
long d4recCountLow(DATA4* data);
// The layout with null flags (version byte 0x30, or 0x31 with an
// auto-increment field).
inline bool d4is30(const DATA4FILE* f) { return f->version == 0x30 || f->version == 0x31; }
// The header's memo mark: table flag 0x02 in the 0x30 layout, else bit
// 0x80 of the version byte. The memo file is opened when it is set.
inline bool d4hasMemoMark(const DATA4FILE* f) {
  return d4is30(f) ? (f->tableFlags & kData4FlagMemo) != 0 : (f->version & 0x80) != 0;
}
// The handle may change the file without system locks.
inline bool d4isExclusive(const DATA4FILE* f) { return f->file.isLockFree; }
// No other handle can append meanwhile (exclusive, or this handle holds
// the append or file lock): the count in memory is the table's.
inline bool d4holdsCount(const DATA4FILE* f) {
  return d4isExclusive(f) || f->appendLockHolder != nullptr || f->fileLockHolder != nullptr;
}
// Whether this handle holds the record's or the file's lock.
bool d4holdsRecord(const DATA4* data, unsigned long recNo);
bool d4holdsAppend(const DATA4* data);
// Lock helpers that release nothing first. A record lock taken for a
// group lock (isGroup) stays through d4unlockExceptGroup.
int d4lockRecordLow(DATA4* data, unsigned long recNo, bool releaseFirst, bool isGroup = false);
int d4lockAppendLow(DATA4* data, bool releaseFirst);
int d4unlockRecordLow(DATA4* data, unsigned long recNo);
// Releases what unlockAuto says before a new lock.
int d4unlockAuto(DATA4* data);
// Resets the memo values of the current record.
void d4memoResetAll(DATA4* data);
// The record buffer now holds record `recNo` as read: the current record,
// unchanged, its memo values to be read.
void d4recordRead(DATA4* data, long recNo);
// Writes every changed memo value of the record buffer.
int d4memoFlushAll(DATA4* data, bool appending);
// Index seams: -1010 when a table needs the index layer and it is absent.
int d4indexMissing(DATA4* data);

// What d4create writes for a definition (the list ends at a null name):
// the field descriptors (32 bytes each, "_NullFlags" last when a field is
// nullable), the record width they give (the deletion flag included), the
// memo fields and whether a field counts up by itself.
struct DefinedLayout {
  std::vector<uint8_t> descriptors;
  unsigned recWidth = 1;
  int memoCount = 0;
  bool hasAutoIncrement = false;
};
// 0, or a negative error with *badField naming the definition the layout
// does not allow (null for an empty list).
int d4layoutOf(const FIELD4INFO* fields, bool layout30, DefinedLayout* out, const char** badField);

// Whether a row's bytes hold no row at all: every byte 0, or the
// end-of-file mark and then 0 (a row is always written whole with its
// flag, ' ' or '*').
inline bool d4rowHoldsNothing(const uint8_t* row, size_t width) {
  if (width == 0 || (row[0] != 0 && row[0] != 0x1A)) return false;
  for (size_t i = 1; i < width; ++i) {
    if (row[i] != 0) return false;
  }
  return true;
}

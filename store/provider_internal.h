// store/provider_internal.h - what the provider's files share inside the
// store library (storage_provider.cpp, store_recovery.cpp, store_repair.cpp,
// store_clean.cpp): the record of each table's first opening in the
// process, the context's lock policy for one lock, and raw looks at a
// table's files. Not exported.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/storage_provider.h"
#include "tables/code4.h"
#include "tables/d4data.h"

namespace store_internal {

// Decision: a counter, UID or whole-table lock of the store's own work is
// taken with short, bounded retries (10 ms apart) instead of the context's
// wait without end; when it cannot be had the caller gets a failure, never
// an id that another process may also take.
inline constexpr int kRowLockDelay = 1;  // hundredths of a second
// A table locked for a check, a rebuild or a repair: about five seconds.
inline constexpr int kIndexCheckLockAttempts = 500;

// Sets the context's lock policy for one lock and restores it after.
class RowLockPolicy {
 public:
  RowLockPolicy(CODE4* cb, int attempts) : m_cb(cb), m_attempts(cb->lockAttempts), m_delay(cb->lockDelay) {
    cb->lockAttempts = attempts;
    cb->lockDelay = kRowLockDelay;
  }
  ~RowLockPolicy() {
    m_cb->lockAttempts = m_attempts;
    m_cb->lockDelay = m_delay;
  }
  RowLockPolicy(const RowLockPolicy&) = delete;
  RowLockPolicy& operator=(const RowLockPolicy&) = delete;

 private:
  CODE4* m_cb;
  int m_attempts;
  int m_delay;
};

// What the first opening of a table in the process found: whether its
// index agreed (or was rebuilt), the count its header had beyond the rows
// the file held (rows cut off: d4countCutFrom) and whether that loss is
// written in the store's record of lost rows (store_recovery.h), and what
// is wrong with its memo file.
struct FirstOpening {
  bool indexAgrees = false;
  long countCutFrom = 0;
  bool cutNoted = false;
  std::string memoFault;  // empty when nothing is
  // Rows that are no rows the engine writes, left in the table (they could
  // not be written in the record of lost rows or taken out): what.
  std::string foreignFault;
  // A walk of the running process met the index disagreeing with the
  // table (mended or not): the run's clean stop writes no stamp.
  bool disagreedInRun = false;
};
// True the first time a path is asked in the process.
bool IsFirstOpeningInProcess(const std::string& path);
void NoteFirstOpening(const std::string& path, bool indexAgrees, long countCutFrom);
void NoteMemoFault(const std::string& path, const std::string& fault);
void NoteForeignFault(const std::string& path, const std::string& fault);
void NoteIndexDisagreedInRun(const std::string& path);
// Whether a first opening of this process left a table of the store folder
// whose index disagrees, or rows that are no rows, or cut rows off a table
// at an opening after its first (the running server's), or whether a walk
// of the process met a table's index disagreeing with it.
bool IsAnyTableUnsoundIn(const std::string& storeFolder);
// Whether the file lies directly in the folder (both paths resolved).
bool IsInFolder(const std::string& file, const std::string& folder);
FirstOpening FirstOpeningOf(const std::string& path);

// A file beside the table: its path (no extension) with the extension.
std::string SideFile(const std::string& tablePath, const char* ext);
// What is wrong with the memo file of the table at `tablePath` for its live
// rows (empty: nothing). Another process may be between an entry and its
// row: only a fault that stays over a few looks counts.
std::string MemoFaultOf(const std::string& tablePath);

// The header words of a table file: record count, header and row lengths.
struct RawHeader {
  bool isRead = false;
  uint32_t count = 0;
  uint16_t headerLen = 0;
  uint16_t recWidth = 0;
  uint64_t fileLen = 0;
};
RawHeader ReadRawHeader(const std::string& path);
// The header length the table's layout gives its file (the store's tables
// hold no nullable field: no "_NullFlags").
uint64_t LayoutHeaderLength(StoreTable table);
// The time now in UTC, written with the strftime `format` (at most 31
// characters).
std::string UtcTimeText(const char* format);
// A free name beside the file for its damaged copy.
std::string DamagedName(const std::string& path);

// Rows of a store table that are no rows the engine writes (foreign_rows.cpp):
// a deletion mark neither blank nor "*", a number, logical value or memo
// block number holding a byte the engine never writes there, or a copy,
// byte for byte, of an earlier row that is not blank (what a zeroed page, a
// bad sector or a block written at the wrong place leaves). Read from the
// table file's bytes; with `keepCopies` the copies are listed in `kept`,
// else with the others; `first` says what the first one found is.
struct ForeignRows {
  std::vector<long> rows;  // ascending
  std::vector<long> kept;  // copies to keep, ascending
  std::string first;
};
bool FindForeignRows(DATA4* data, bool keepCopies, ForeignRows& found, std::string& why);
// "3, 7, 9": row numbers for a line of the log, the first ten and "...".
std::string RowList(const std::vector<long>& rows);
// The foreign rows of the open table (`table`) taken out: under the table's
// lock (taken when the handle does not hold it), each run of them written
// in the store's record of lost rows first, then each written as a deleted
// row with blank fields and the file synced; copies stay in a table
// without a unique key (their loss written all the same). `say` tells what
// was done (ok true) or could not be (false). The number taken out (0:
// none), -1 when they are left as they are.
long TakeOutForeignRows(DATA4* data, StoreTable table, const std::function<void(bool, const std::string&)>& say);

// Live rows of the open table (held alone, without its index) that share a
// key of one of its layout's unique tags (duplicate_keys.cpp), found and
// mended before the index is made anew: of Msgs4's rows sharing a message
// id, the one the message's files agree with (their size) keeps it and
// another takes the id of the files it agrees with one bit away, which no
// row names; elsewhere the first row keeps the key. A row given no key is
// written in the record of lost rows and taken out; the table's first form
// is kept first. `say` tells what was done. The number of rows changed,
// -1 when they are left as they are.
long MendDuplicateKeys(DATA4* data, StoreTable table, const std::string& storeFolder,
                       const std::function<void(bool, const std::string&)>& say);

// Reads every row of the table (opened first) in record order into `take`
// (its number and whether it is deleted), with no index; false, with `why`,
// when the table cannot be opened, a row cannot be read or `stopping`
// turned true (asked every few thousand rows).
template <typename Take>
bool EachRow(CStorageProvider& provider, StoreTable table, const std::function<bool()>& stopping, std::string& why,
             Take take) {
  constexpr long kRowsBetweenStopLooks = 4096;
  if (!provider.OpenTable(table)) {
    why = provider.OpenFault(table);
    return false;
  }
  DATA4* data = provider.Table(table);
  const long count = d4recCount(data);
  for (long row = 1; row <= count; ++row) {
    if (row % kRowsBetweenStopLooks == 0 && stopping && stopping()) {
      why = "a stop was asked for";
      return false;
    }
    if (d4go(data, row) != 0) {
      provider.ClearEngineError();
      why = "row " + std::to_string(row) + " of " + d4fileName(data) + " cannot be read";
      return false;
    }
    take(row, d4deleted(data) != 0);
  }
  return true;
}

}  // namespace store_internal

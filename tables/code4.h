// tables/code4.h - the engine context: settings, open tables, error slot.
// Contract: every engine call takes a CODE4 (directly or through a table).
// code4init fills it with defaults; the read-ahead worker starts with the
// first queued read; code4initUndo closes every table and stops the worker. While errorCode
// is negative every engine call returns at once; the caller clears it with
// error4set(cb, 0). One thread uses a context at a time (its worker aside).
// The context owns every engine object made through it; callers never free
// engine objects.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tables/error4.h"

struct CODE4;
struct DATA4;
struct DATA4FILE;
struct FILE4;
struct INDEX4;
struct TAG4;
class ReadAhead4;  // the worker and its queue (file4async.cpp)

constexpr long kCode4LibraryVersion = 6502;

// Access modes (CODE4::accessMode).
constexpr int OPEN4DENY_NONE = 0;   // others may read and write
constexpr int OPEN4DENY_RW = 1;     // exclusive: no locks are taken at all
constexpr int OPEN4DENY_WRITE = 2;  // others may only read

// What a new lock releases first (CODE4::unlockAuto).
constexpr int LOCK4OFF = 0;
constexpr int LOCK4ALL = 1;
constexpr int LOCK4DATA = 2;

constexpr int WAIT4EVER = -1;

// Lock-queue item types (d4lockAdd and kin).
constexpr int LOCK4TABLE = 1;   // the table and all its index files
constexpr int LOCK4APPEND = 10;
constexpr int LOCK4FILE = 20;
constexpr int LOCK4RECORD = 30;

struct LOCK4ITEM {
  int type = 0;
  DATA4* data = nullptr;
  unsigned long recNo = 0;  // LOCK4RECORD only
};

using ErrorCallback4 = void (*)(CODE4* cb, int errCode, long location,
                                const char* text1, const char* text2,
                                const char* text3);
// Log sink handed in by the program (level as LogWrite; 4 = errors).
using LogFunction4 = void (*)(int level, const char* text);
// Told before an opening sets a table's header count below what it said
// (rows past the end of the file, or rows at its end holding nothing, are
// cut off): the data file, the count the header said and the rows kept.
// false keeps the header as it is (the opening reads the rows kept all the
// same).
using RowsCutFunction4 = bool (*)(const char* file, unsigned long counted, unsigned long kept);
// Told once per opening of a file, before the first change made through
// that opening (a write, a length set, the file's creation), with the
// file's name: a program that shares its files with others notes there
// that it changes them. Reads never call it.
using FirstWriteFunction4 = void (*)(const char* file);
// Asked before the engine changes a table's header or rows to mend what it
// found wrong (a record count cut or set to the rows the file holds, header
// words or field descriptors written back from a definition, a memo mark,
// a memo file's next free block): the data file and what is about to
// change. The program keeps the table's files as they are first (its first
// form). false leaves the mend undone: the table is read as the fault
// allows, or refused.
using FirstFormFunction4 = bool (*)(const char* file, const char* what);

struct CODE4 {
  CODE4();
  ~CODE4();
  CODE4(const CODE4&) = delete;
  CODE4& operator=(const CODE4&) = delete;

  // --- settings (defaults set by code4init) ---
  int autoOpen = 0;          // 1: open the production index with its table
  int errCreate = 0;         // 1: creating an open table reports -20
  int safety = 0;            // 1: creating an existing file fails
  int createTemp = 0;        // 1: created files are removed on close
  int errOpen = 0;           // 1: open failures are reported, else 70
  int errOff = 0;            // 1: reports show nothing (code still set)
  int errGo = 0;             // 1: d4go past the end reports -70, else 5
  int errSkip = 0;           // 1: skip without a record reports -910
  int errFieldName = 0;      // 1: unknown field name reports -210
  int errTagName = 0;        // 1: unknown tag name reports -330
  int accessMode = 0;        // OPEN4DENY_*
  int readOnly = 0;          // 1: every file opened for reading only
  int writeThrough = 0;      // 1: files opened with write-through
  // 1: a flush leaves the fsync of a file to the caller: it writes all it
  // holds, notes the file's name in syncPending (once) and returns; the
  // caller makes those files durable together (the store's group commit).
  int deferSync = 0;
  int singleOpen = 0;        // 1: a second open of a table fails with -69
  int compatibility = 0;     // 25 (or 26) default layout, 30 the 0x30 layout
  int compatibility20 = 0;   // kept for callers; not read by the engine
  int readLock = 0;          // 1: d4go locks the record first
  int indexVerify = 0;       // 1: index blocks checked during descents
  int lockEnforce = 0;       // 1: changing a record requires its lock
  int unlockAuto = 0;        // LOCK4OFF, LOCK4ALL, LOCK4DATA
  int lockAttempts = 0;      // attempts of one lock call, WAIT4EVER = -1
  int lockDelay = 0;         // hundredths of a second between attempts
  int lockAttemptsGroup = 0; // passes of code4lock (-1 without end)
  // Byte-range locks owned by the process, as other xBase engines take
  // theirs (platform::File::UseProcessLocks), for files opened from now on:
  // for programs that play such an engine (tests, benchmarks). 0: ours,
  // owned by each open file.
  int lockAsProcess = 0;
  int codePage = 0;          // code-page mark of new tables
  int memStartLock = 0, memExpandLock = 0;
  int memStartRequest = 0, memExpandRequest = 0;
  int memStartData = 0, memExpandData = 0;
  int memStartIndex = 0, memExpandIndex = 0;
  int memStartTag = 0, memExpandTag = 0;
  int memStartBlock = 0, memExpandBlock = 0;
  unsigned memSizeBlock = 0;      // index block buffers
  unsigned memSizeIndexCache = 0; // bytes of decoded blocks one opening of an index keeps
  unsigned memSizeSortPool = 0;   // sort buffers
  unsigned memSizeSortBuffer = 0;
  unsigned memSizeMemo = 0;       // block size of new memo files
  unsigned memSizeBuffer = 0;     // pack and file copy buffer
  std::string dateFormat;         // picture of shown dates
  ErrorCallback4 errorCallback = nullptr;
  std::string errorLogPath;       // every report is appended when set
  void* ownerWindow = nullptr;    // kept for callers; no window here
  LogFunction4 log = nullptr;     // where reports go without a callback
  RowsCutFunction4 rowsCut = nullptr;  // asked before a cut count is written
  FirstWriteFunction4 firstWrite = nullptr;  // told before a file's first change
  FirstFormFunction4 keepFirstForm = nullptr;  // asked before a mend changes a table

  // --- run-time state ---
  std::vector<std::string> syncPending;  // files whose fsync was left (deferSync)
  int errorCode = 0;          // negative: an error is pending
  long errorLocation = 0;
  // The last reported error in one line (its meaning, where, the names it
  // came with), kept even with reports off, so a caller can say which file
  // failed and why.
  std::string errorDetail;
  bool initialized = false;
  bool noWorker = false;      // the caller asked for no read-ahead worker
  // Open tables, in opening order; each DATA4 is owned here.
  std::list<std::unique_ptr<DATA4>> dataList;
  // Open data files shared by the tables above.
  std::list<std::unique_ptr<DATA4FILE>> dataFileList;
  // Queued group locks (d4lockAdd ...) and the ones code4lock took.
  std::vector<LOCK4ITEM> lockQueue;
  std::vector<LOCK4ITEM> lockHeld;
  // The last lock that could not be had: record number, 0 append, -1 file.
  long lockedItem = 0;
  std::string lockedFileName;   // alias of the holder in this process
  std::string lockedUserId;
  std::string lockedNetId;
  // f4str's buffer and shared scratch space.
  std::string fieldBuffer;
  std::unique_ptr<ReadAhead4> readAhead;  // null without a worker
  // Slot for the index layer's per-context state; owned by it.
  void* indexState = nullptr;
  void (*indexStateFree)(void*) = nullptr;
};

// Initialises the context with its defaults; unless noWorker is 1 the
// read-ahead worker starts with the first queued read (file4readAsync), so
// a context that never queues one costs no thread. `version` must be 6502 (else -1095);
// `structSize`, when not 0, must equal sizeof(CODE4) (else -960).
int code4init(CODE4* cb, const char* unused = nullptr,
              long version = kCode4LibraryVersion, long structSize = 0,
              int noWorker = 0);
// Closes every table, stops the worker; returns the error code that was
// pending (0 if none). Does nothing on a context never initialised.
int code4initUndo(CODE4* cb);
// Closes every open table; the error code if negative, else 0.
int code4closeAll(CODE4* cb);
// Releases every lock of every open table.
int code4unlock(CODE4* cb);
// Performs the queued locks (see d4lockAdd); 0, 50 or negative.
int code4lock(CODE4* cb);
// Open table by alias (case-insensitive), else, when `byName`, by file name
// ("dbf" added when it has none) against the full names of open files.
DATA4* code4data(CODE4* cb, const char* alias, bool byName = false);
// Open data file by its full name, case-insensitively.
DATA4FILE* code4dataFile(CODE4* cb, const std::string& fullName);
// Starts the read-ahead worker unless the context has one or was made
// without (file4readAsync calls it).
void code4startWorker(CODE4* cb);
// Raises the stop flag of the worker and waits for it (code4initUndo).
void code4stopWorker(CODE4* cb);

// Default extensions of the three file kinds.
constexpr const char* kCode4DataExt = "dbf";
constexpr const char* kCode4IndexExt = "cdx";
constexpr const char* kCode4MemoExt = "fpt";

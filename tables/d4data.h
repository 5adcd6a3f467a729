// tables/d4data.h - tables: data files, record buffers, positioning, locks.
// Contract: d4open/d4create hand out a DATA4 owned by the context (freed
// by d4close or code4initUndo). Results: 0 success, 3 end of file, 4
// beginning of file, 5 record out of range (go errors off), 50 locked by
// another, 70 not opened (open errors off), negative errors (error4.h).
// On-disk layout (little-endian): 32-byte header (version, YYMMDD date,
// record count, header length, record length, auto-increment words, table
// flags, code-page mark), 32-byte field descriptors, 0x0D (0x30 layout:
// plus 263 zero bytes), records, 0x1A. Binding: other xBase tools read it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/page_allocator.h"
#include "tables/code4.h"
#include "tables/file4.h"
#include "tables/m4memo.h"

struct DATA4;
struct DATA4FILE;
struct TAG4INFO;  // index layer
struct MEMO4FILE;

// A field definition for d4create. Terminated by an entry with name null.
struct FIELD4INFO {
  const char* name;
  int type;           // type letter, e.g. 'C'
  unsigned len;
  unsigned dec;
  unsigned short nulls;  // kField4Nullable, kField4AutoIncrement or 0
};
constexpr unsigned short kField4Nullable = 190;
constexpr unsigned short kField4AutoIncrement = 195;

// Descriptor flags.
constexpr uint8_t kField4FlagSystem = 0x01;
constexpr uint8_t kField4FlagNull = 0x02;
constexpr uint8_t kField4FlagBinary = 0x04;
constexpr uint8_t kField4FlagAutoInc = 0x08;

// Table flags (header byte 28).
constexpr uint8_t kData4FlagIndex = 0x01;
constexpr uint8_t kData4FlagMemo = 0x02;

// Value of one memo field of the current record.
struct F4MEMO {
  bool needsRead = true;
  bool isChanged = false;
  std::string value;      // the value, followed in memory by two zero bytes
  long blockNo = 0;       // block number as last read from the record
};

// One field of an open table (descriptor order).
struct FIELD4 {
  char name[11] = {};
  uint16_t len = 0;
  uint16_t dec = 0;
  char type = 0;
  unsigned offset = 0;      // displacement in the record
  DATA4* data = nullptr;
  bool isBinary = false;    // descriptor flag 0x04
  bool isNullable = false;  // descriptor flag 0x02
  int nullBit = -1;         // bit in "_NullFlags", -1 when none
  F4MEMO* memo = nullptr;   // memo fields only
};

// One data file shared by the openings of one context.
struct DATA4FILE {
  CODE4* codeBase = nullptr;
  FILE4 file;
  std::string fullName;     // as opened, with extension
  uint8_t version = 0;
  uint8_t yy = 0, mm = 0, dd = 0;
  uint32_t numRecs = 0;     // record count as this handle last knew it
  bool isNumRecsValid = false;  // false after an unlock: re-read the header
  uint16_t headerLen = 0;
  uint16_t recWidth = 0;
  uint8_t tableFlags = 0;
  uint8_t codePage = 0;
  int compatibility = 25;
  bool hasAutoIncrement = false;
  double autoIncrementNext = 1.0;
  std::vector<uint8_t> descriptors;  // the raw descriptors
  int numFields = 0;                 // including "_NullFlags"
  int numMemoFields = 0;
  std::unique_ptr<MEMO4FILE> memoFile;  // null without memo fields
  int userCount = 0;                 // DATA4s sharing this file
  // The header's count when this opening found it beyond the whole records
  // the file holds, or rows at its end holding no row (every byte 0), and
  // took the rows before them instead (d4countCutFrom), else 0.
  uint32_t countCutFrom = 0;
  // The header's count was left as it was (read-only, locked elsewhere, or
  // the loss could not be noted): a count read again is bounded by the
  // rows the file holds.
  bool countLeft = false;
  int openAccess = 0;                // access mode of the first opening
  // Locks held by this process's handles of the file.
  DATA4* fileLockHolder = nullptr;
  DATA4* appendLockHolder = nullptr;
  // Record number -> the handle holding its lock (a claim of thousands of
  // records is looked up, taken and let go in logarithmic time).
  std::map<unsigned long, DATA4*> recordLocks;
  bool memoLocked = false;  // this process holds the memo header lock
  bool hasChanged = false;  // the header must be rewritten
  unsigned long maxRecords = 0;
  // True when records are locked at 0x7FFFFFFE - n.
  bool lockNewStyle() const;
};

// One opening of a table.
struct DATA4 {
  CODE4* codeBase = nullptr;
  DATA4FILE* dataFile = nullptr;
  std::string alias;
  long recNum = 0;          // current record; 0 or less: none
  long recNumOld = 0;       // record the buffer "as read" belongs to
  std::vector<char> record;     // the record buffer
  std::vector<char> recordOld;  // the record as last read
  std::vector<char> recordBlank;
  std::vector<FIELD4> fields;   // without "_NullFlags"
  FIELD4* nullFlags = nullptr;  // "_NullFlags" or null
  std::unique_ptr<FIELD4> nullFlagsField;
  std::vector<std::unique_ptr<F4MEMO>> memos;
  bool recordChanged = false;
  bool eofFlag = false;
  bool bofFlag = false;
  bool readOnly = false;
  // Index files opened on this table and the selected tag (index layer).
  std::vector<INDEX4*> indexes;
  TAG4* tagSelected = nullptr;
  // Group locks queued by d4lockAdd and kin.
  std::vector<LOCK4ITEM> lockQueue;
  // The record locks this handle holds outside the group locks of its
  // context (taken by d4lock or a write), which d4unlockExceptGroup lets
  // go; and how many of its group locks are not record locks.
  std::vector<unsigned long> looseRecordLocks;
  int groupLocksOtherThanRecords = 0;
  // Rows read at once for a walk by a tag (index layer): records
  // walkFirst to walkFirst + walkCount - 1, good while the table file's
  // writeCount is walkWrites.
  std::vector<char> walkRows;
  long walkFirst = 0;
  long walkCount = 0;
  uint64_t walkWrites = 0;
};

DATA4* d4create(CODE4* cb, const char* name, const FIELD4INFO* fields,
                const TAG4INFO* tags = nullptr);
DATA4* d4open(CODE4* cb, const char* name);
int d4close(DATA4* data);
int d4go(DATA4* data, long recNo);
int d4top(DATA4* data);
int d4bottom(DATA4* data);
int d4skip(DATA4* data, long n);
int d4goEof(DATA4* data);
// Reads record n without the go-error report (5 when out of range).
int d4goLow(DATA4* data, long recNo, int goErrors);
long d4recNo(DATA4* data);
long d4recCount(DATA4* data);
int d4eof(DATA4* data);
int d4bof(DATA4* data);
int d4deleted(DATA4* data);
int d4blank(DATA4* data);
int d4delete(DATA4* data);
int d4recall(DATA4* data);
int d4appendStart(DATA4* data, int useMemoEntries = 0);
int d4append(DATA4* data);
int d4appendBlank(DATA4* data);
int d4update(DATA4* data);
int d4flush(DATA4* data);
int d4refreshRecord(DATA4* data);
int d4pack(DATA4* data);
int d4zap(DATA4* data, long first, long last);
int d4memoCompress(DATA4* data);
int d4reindex(DATA4* data);
// The header's record count this context's opening of the table found
// beyond the whole records of the file (the count was set to them and the
// rows past them are gone), or 0 when it was sound.
long d4countCutFrom(DATA4* data);
const char* d4alias(DATA4* data);
const char* d4fileName(DATA4* data);
// Record buffer and its width (including the deletion flag).
char* d4record(DATA4* data);
unsigned d4recWidth(DATA4* data);
int d4numFields(DATA4* data);

// Locks.
int d4lock(DATA4* data, long recNo);
int d4lockAppend(DATA4* data);
int d4lockFile(DATA4* data);
int d4lockAll(DATA4* data);
int d4lockAdd(DATA4* data, long recNo);
int d4lockAddAppend(DATA4* data);
int d4lockAddFile(DATA4* data);
int d4lockAddAll(DATA4* data);
int d4unlock(DATA4* data);
// Releases what d4unlock releases, but keeps the record locks that
// code4lock took for this handle: a group of claimed records stays claimed
// while the same context writes and unlocks other records of the table.
int d4unlockExceptGroup(DATA4* data);
// Whether this handle holds the record's lock (or the file lock).
int d4lockTest(DATA4* data, long recNo);
int d4lockTestFile(DATA4* data);
int d4lockTestAppend(DATA4* data);
// Where a record's byte-range lock sits in the data file.
unsigned long d4lockOffset(const DATA4FILE* dataFile, unsigned long recNo);

// Tag selection (the index layer implements d4tag and the seeks).
TAG4* d4tag(DATA4* data, const char* name);
TAG4* d4tagSelected(DATA4* data);
void d4tagSelect(DATA4* data, TAG4* tag);
int d4seek(DATA4* data, const char* key);
int d4seekN(DATA4* data, const char* key, short len);
int d4seekNext(DATA4* data, const char* key);
int d4seekDouble(DATA4* data, double key);
int d4seekNextDouble(DATA4* data, double key);
// The record numbers of the selected tag's entries whose keys begin with
// `key` (as d4seek takes it), in the tag's order, read from the index as a
// walk by d4seekNext reads it (the index's version word looked at at each
// leaf's edge, the walk going on after the entry it left), without reading
// a record or moving the table: the caller reads the records (d4readRecords)
// and checks that each still belongs, as a walk would. Entries of records
// beyond the count (being appended) are left out. 0; r4noTag without a
// selected tag; e4info for a descending tag; negative on an engine error.
// The list's memory goes back to the system when it is freed.
using D4RecordList = std::vector<long, platform::PageAllocator<long>>;
int d4seekRecords(DATA4* data, const char* key, D4RecordList* records);
// Whether every tag of the table's open indexes holds exactly one entry
// for each record its filter admits, under the key the record's fields
// give, and nothing else (no entry of a record beyond the count): 0 when
// they agree, 1 when not (*why names the tag and the first difference),
// negative on an engine error. `lostRoom`, when given, gets the file and
// the first range of it that no tag, header or free list holds (lost
// room: a change cut short leaves it; no seek goes astray, but the file's
// check fails until the index is made anew), empty when none.
int d4indexCheck(DATA4* data, std::string* why, std::string* lostRoom = nullptr);
// 1 when the selected tag stands on the current record under the key the
// record's fields give (and its filter admits it); 0 when not.
int d4tagAgrees(DATA4* data);
// Whether the selected tag's entry the current record was reached at
// lastingly disagrees with the record: both are read again between two
// looks that find no other handle changing the index. 1 the entry is still
// there and the row does not give its key; 0 it agrees, went away, or a
// change stayed under way; negative on an engine error. The tag then
// stands on the entry (or its successor) and the record is read again.
int d4tagDisagrees(DATA4* data);

// A table's header and production index against the definition its owner
// gives (tables/d4define.cpp). Damage there passes every other check: the
// rows, memo entries and trees read, while memos stop reading, walks come
// out reversed or a tag is not found.
// Whether the header's memo mark (bit 0x80 of the version byte; table flag
// 0x02 in the 0x30 layout) says what the table's fields imply: a memo file
// exactly when it has memo fields. 0 agrees, 1 not (*why says how),
// negative on an engine error.
int d4memoMarkCheck(DATA4* data, std::string* why);
// Writes the memo mark the fields imply and, where it was missing, opens
// the memo file, so that the table's memos read from then on. The table
// must be held whole (open alone, or under this handle's file lock). 0 when
// there was nothing to mend, 1 mended (*said says what was written),
// negative on an engine error.
int d4memoMarkMend(DATA4* data, std::string* said);
// Whether the table's field descriptors hold the fields `fields` defines
// (the list ends at a null name), in that order, no more and no fewer, each
// with the name, type, width and decimals d4create writes for the
// definition (the flags and the bytes this engine never reads aside). 0
// agrees, 1 not (*why names the file, the field and what differs),
// negative on an engine error.
int d4fieldsCheck(DATA4* data, const FIELD4INFO* fields, std::string* why);
// The same of the table file `name` read from its header alone, for a
// table that does not open (a changed type or width keeps it from opening,
// a changed name keeps a tag's expression from binding). Negative when the
// file has no whole header (or cannot be read).
int d4fieldsCheckFile(CODE4* cb, const char* name, const FIELD4INFO* fields, std::string* why);
// Writes the descriptors of the table file `name` that differ back from
// the definition (name, type, width, decimals; the other bytes stay),
// only where the rows then read as they were written: the header's record
// width and the place of its descriptors' end are the definition's. Opens
// the file alone (no other handle may have it open) and syncs it. 0 nothing
// to mend, 1 mended (*said names each field written back), 2 it cannot be
// mended (*said says why), negative on an engine error.
int d4fieldsMend(CODE4* cb, const char* name, const FIELD4INFO* fields, std::string* said);
// The header of the table file `name` against the definition of its fields
// and tags, before any row is read through it: the version byte, header
// length, record width, table flags (0x01 when `tags` names a tag), each
// field descriptor's bytes 0 to 18 (flags included: they change the keys
// the engine builds) and the 0x0D that ends them, each as d4create writes
// it; and the record count against the rows the file holds where the
// definition places them (a count below them is a count fault; a count
// beyond them is the opening's, which cuts it: d4open). 0 agrees, 1 not
// (*why names the file and each word that differs; *countOnly, when given,
// says whether the count alone is at fault), negative when the file cannot
// be read. Reads only.
int d4headerCheckFile(CODE4* cb, const char* name, const FIELD4INFO* fields, const TAG4INFO* tags, std::string* why,
                      bool* countOnly = nullptr);
// Writes back what d4headerCheckFile finds, under the table's lock (about
// two seconds of tries): the differing header words and descriptors from
// the definition, only where the rows the definition places read as rows
// (more than half of them carry a deletion mark, the file's length fits
// them) and at least as well as where the header's own words place them;
// and a count fault's count set to the rows the file holds (rows at its
// end that hold nothing aside), no row cut. CODE4::keepFirstForm is asked
// first. The file is synced. 0 nothing to mend, 1 mended (*said says what
// was written), 2 not mended (*said says what differs and why: the rows do
// not fit the definition, the table is locked elsewhere, the first form
// cannot be kept), negative on an engine error.
int d4headerMend(CODE4* cb, const char* name, const FIELD4INFO* fields, const TAG4INFO* tags, std::string* said);
// Whether the table's production index holds the tags `tags` defines (the
// list ends at a null name), no more and no fewer, each with that key
// expression, filter, order and uniqueness class (unique, candidate or
// neither); texts compare in upper case without blanks outside quotes. 0
// agrees, 1 not (*why names the file, the tag and what differs), negative
// on an engine error. No production index open differs when `tags` names
// any tag.
int d4tagsCheck(DATA4* data, const TAG4INFO* tags, std::string* why);
// Closes the table's index files and makes its production index anew from
// `tags` (headers, directory and keys; the table's index flag set). The
// table must be open alone. 0, or a negative engine error.
int d4tagsMend(DATA4* data, const TAG4INFO* tags);

// Header and record helpers shared with the index layer.
int d4writeHeader(DATA4FILE* dataFile, bool dateAndCount);
int d4readRecord(DATA4* data, long recNo, char* buffer);  // raw read
// Reads up to `count` whole records from record `first` on (1-based) into
// `buffer` (room for count records of d4recWidth bytes) in one read,
// without moving the table, taking a lock or looking at an index: each
// record as the file holds it at the read (a row another handle writes
// meanwhile may be read half old, half new, as any read without its lock).
// Records past the count the table has now are not read. The number of
// records read (0 past the end), or negative on an engine error.
long d4readRecords(DATA4* data, long first, long count, char* buffer);
int d4writeRecord(DATA4* data, long recNo);  // raw write of data->record

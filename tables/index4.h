// tables/index4.h - compound index files (.cdx) and their tags.
// Contract: an INDEX4 is one open index file with its tag directory and
// tags (TAG4); a TAG4 is a B+-tree of blocks kept in the index's block
// cache. Results follow the engine's rule: 0 success, small positive
// outcomes (1 found, 2 after, 3 end, 5 no such entry, 20/25 duplicate
// refused, 50 locked), negative errors. Every block reference, count and
// length read from the file is checked before use: a damaged file gives
// e4index (-310) with a reason, never a crash, an endless walk or a write
// outside a block; i4reindex rebuilds it.
// Changes run under the index lock (one byte at 0x7FFFFFFE) or in a file
// opened exclusively; they stay in the cache until I4Flush/i4unlock, which
// write the blocks and then the header's version counter, so that other
// handles (other processes) see that the file changed.
// On-disk layout (binding): a 1024-byte file header (the tag directory's
// tag header), one 1024-byte tag header per tag in creation order, then
// blocks (tables/b4block.h). See tfile4.cpp for the header bytes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tables/b4block.h"

struct CODE4;
struct COLLATE4;
struct DATA4;
struct EXPR4;
struct FILE4;
struct INDEX4;
struct TAG4;

// Tag description for i4create and d4create (list ends at a null name).
struct TAG4INFO {
  const char* name;
  const char* expression;
  const char* filter;
  short unique;               // 0, r4unique, r4uniqueContinue, e4unique, 15, e4candidate
  unsigned short descending;  // non-zero: descending order
};

// Tag options (header byte 14).
constexpr uint8_t kTag4Unique = 0x01;
constexpr uint8_t kTag4Nullable = 0x02;
constexpr uint8_t kTag4Candidate = 0x04;
constexpr uint8_t kTag4Filter = 0x08;
constexpr uint8_t kTag4Compact = 0x20;
constexpr uint8_t kTag4Compound = 0x40;
constexpr uint8_t kTag4Directory = 0x80;
// Decision: one opening of an index file keeps at most 16 MiB of decoded
// blocks between operations (the context's memSizeIndexCache, this by
// default): the tags of a table of 100,000 records fit, so that random
// seeks over them read no block twice (at 1 MiB the reference workload's
// seeks fell to a fifth), and whatever the files' size an opening stays
// bounded. A program with many openings sets less (the store: 256 KiB).
constexpr size_t kI4CacheBudget = size_t{16} << 20;
constexpr int kTag4CandidateContinue = 15;  // candidate tag, duplicates refused quietly

// What an index does with a file. Implemented over FILE4 (index4_data.cpp)
// and over a plain platform file (I4PlatformIo) for tools and tests.
//
// The writer's mark: a writer holding the index lock also holds one byte
// near it (kLock4IndexMark) until its first write to the file (every write
// and length change passes through Write and SetSize here, which let the
// mark go). A reader that finds the mark held by another handle knows that
// no write of that holder has begun, so what it read stands if the version
// word did not move; other programs never take the mark, and a reader
// waits for their index lock to go as before.
class Index4Io {
 public:
  virtual ~Index4Io() = default;
  // Exactly `length` bytes at `offset`; false otherwise.
  virtual bool Read(uint64_t offset, void* buffer, unsigned length) = 0;
  bool Write(uint64_t offset, const void* buffer, unsigned length) {
    return EndMark() && WriteBytes(offset, buffer, length);
  }
  virtual int64_t Size() = 0;  // -1 on error
  bool SetSize(uint64_t length) { return EndMark() && SetLength(length); }
  virtual bool Flush() = 0;
  // The index lock: 0 held, 50 held by another, negative on error. Takes
  // the mark with it when it can (not having it only makes readers wait).
  int Lock() {
    int rc = LockIndex();
    if (rc == 0) m_hasMark = LockMark();
    return rc;
  }
  int Unlock() {
    bool marked = EndMark();
    int rc = UnlockIndex();
    return rc != 0 ? rc : (marked ? 0 : kUnlockFailed);
  }
  // Whether another handle holds the index lock: 1 held, 0 free, negative
  // on error. Takes nothing.
  virtual int IsLockedByOther() = 0;
  // Whether another handle holds the writer's mark: 1 held, 0 not,
  // negative on error. Takes nothing.
  virtual int IsMarkedByOther() = 0;
  virtual const std::string& Name() const = 0;

 protected:
  virtual bool WriteBytes(uint64_t offset, const void* buffer, unsigned length) = 0;
  virtual bool SetLength(uint64_t length) = 0;
  virtual int LockIndex() = 0;
  virtual int UnlockIndex() = 0;
  // The mark: taken without waiting (false when not taken), and let go.
  virtual bool LockMark() = 0;
  virtual bool UnlockMark() = 0;

 private:
  static constexpr int kUnlockFailed = -110;  // e4unlock
  bool EndMark() {
    if (!m_hasMark) return true;
    m_hasMark = false;
    return UnlockMark();
  }
  bool m_hasMark = false;
};

// Opens (or with `create`, creates anew) a file for an index without an
// engine context. `exclusive` denies other handles. Null on failure.
std::unique_ptr<Index4Io> I4PlatformIo(const std::string& path, bool create, bool exclusive, bool readOnly = false);

// Header fields of a tag (or of the file header: the directory's).
struct TAG4HEADER {
  uint32_t root = 0;
  uint32_t freeList = 0;      // file header only
  uint32_t version = 0;       // big-endian on disk
  uint16_t keyLength = 10;
  uint8_t options = 0;
  uint8_t signature = 1;
  uint32_t blockSize = 512;   // file header only, valid with 0xABCD
  uint32_t multiplier = 1;
  std::string collation;      // "" machine order, "GENERAL", "XJ00001"...
  uint16_t descending = 0;
  std::string expression;
  std::string filter;
};
// Encodes a header (1024 bytes); `isFileHeader` writes bytes 16 to 27.
void T4HeaderEncode(const TAG4HEADER& h, bool isFileHeader, uint8_t* image);
// Decodes and checks a header; 0 or e4index with `why`.
int T4HeaderDecode(const uint8_t* image, bool isFileHeader, TAG4HEADER& h, std::string* why);

// One open tag.
struct TAG4 {
  INDEX4* index = nullptr;
  std::string name;            // upper case, at most 10 characters
  TAG4HEADER header;
  uint32_t headerRef = 0;      // reference of the tag header (0: file header)
  b4::KeyShape shape;
  char keyType = 'C';          // result type of the key expression
  int uniqueCode = 0;          // code given at creation (0, 20, 25, -340, 15, -360)
  bool isDirectory = false;
  // Data binding (null for raw tags); freed by the deleter they were made
  // with (index4_data.cpp), so raw use needs no expression code.
  std::shared_ptr<EXPR4> expr;
  std::shared_ptr<EXPR4> filterExpr;
  std::shared_ptr<COLLATE4> collation;  // null: machine order
  bool filterKeyWritten = false;
  bool isRootChanged = false;  // root reference to write into the header
  // The root before another handle's change dropped it (a full descent
  // reads it again from the header): a reader's seek routes from it.
  uint32_t routeRoot = 0;

  // Position: the blocks from the root to a leaf and the entry in each.
  struct Frame {
    uint32_t ref;
    int pos;
  };
  std::vector<Frame> path;
  bool isPathComplete = false;  // false after moving to a sibling
  // The entry the table's handle last reached through this tag (a seek,
  // a walk step): a walk goes on after it, whatever became of its row.
  std::string placeKey;
  uint32_t placeRec = 0;

  // The code used for adds: uniqueCode for unique or candidate tags, else 0.
  int AddCode() const;
  bool IsDescending() const { return header.descending != 0; }
  int KeyLength() const { return shape.keyLength; }
};

// One open index file.
struct INDEX4 {
  INDEX4();
  ~INDEX4();
  INDEX4(const INDEX4&) = delete;
  INDEX4& operator=(const INDEX4&) = delete;

  std::unique_ptr<Index4Io> io;
  CODE4* codeBase = nullptr;   // null for raw use
  DATA4* data = nullptr;       // the table it belongs to (null for raw use)
  int accessMode = 0;          // 0 shared, 1 exclusive, 2 deny write
  bool isLocked = false;       // this handle holds the index lock
  bool verify = true;          // check blocks against their parents
  uint32_t blockSize = 512;
  uint32_t multiplier = 1;
  uint32_t endRef = 0;         // current end of the file (in references)
  uint32_t versionSeen = 0;    // as last read or written
  uint32_t versionChecked = 0;
  uint32_t versionCached = 0;  // of the file the cached blocks came from
  bool isChanged = false;      // counter raised, header to write
  uint64_t blockReads = 0;     // blocks read from the file (not the cache)
  uint64_t changedReads = 0;   // of those, blocks decoded anew (not as cached)
  // Raised when another handle changed the file: a cached block of an
  // older generation is read again and kept only when its bytes agree.
  uint64_t generation = 1;
  TAG4 directory;
  std::vector<std::unique_ptr<TAG4>> tags;
  int useCount = 1;
  // Record count of the table, for the widths of new leaves.
  std::function<uint32_t()> recordCount;
  // Where errors go (code, reason); the data layer reports through error4.
  std::function<void(int, const std::string&)> report;
  std::string lastError;
  // Where the news of a damaged tree goes besides `report`: once for the
  // file until it is rebuilt (I4Damaged).
  std::function<void(const std::string&)> logDamage;
  bool isDamageLogged = false;

  // Block cache. Decision: what one opening keeps of decoded blocks
  // between operations is bounded by `cacheBudget` bytes (I4TrimCache);
  // `cacheBytes` is what the blocks take, counted when they come in and
  // again when they are written (a changed block grows until then).
  std::unordered_map<uint32_t, std::unique_ptr<b4::B4NODE>> cache;
  size_t cacheBudget = kI4CacheBudget;
  size_t cacheBytes = 0;
  uint64_t useClock = 0;
  std::unordered_map<uint32_t, uint32_t> freedBlocks;  // ref -> next, unwritten
  std::vector<uint32_t> touched;  // blocks a change reached since the last flush
  // Blocks were taken off the free list in the file since the last flush;
  // `freeListRest` is the head of what is left of it there.
  bool isFreeListTaken = false;
  uint32_t freeListRest = 0;
  // Blocks taken from the file's free list or end since the last flush: no
  // tree in the file reaches them yet.
  std::unordered_set<uint32_t> newBlocks;

  bool IsExclusive() const { return accessMode != 0; }
  // Whether changes of other handles are ruled out (exclusive or locked).
  bool IsStable() const { return accessMode != 0 || isLocked; }
  uint64_t Offset(uint32_t ref) const { return static_cast<uint64_t>(ref) * multiplier; }
  // Reports and returns code.
  int Fail(int code, const std::string& why);
};

// ---- index files (index4.cpp) ----

// Creates an index file with empty tags from ready key shapes (raw use:
// tests, tools; i4create builds through the data layer). Each spec gives
// the header fields; `keyType` 'C' pads with blanks, others with zeros.
struct I4RAWTAG {
  std::string name;
  int keyLength = 10;
  char keyType = 'C';
  int uniqueCode = 0;
  bool descending = false;
  std::string expression;  // written to the header only
  std::string filter;
};
std::unique_ptr<INDEX4> I4CreateRaw(std::unique_ptr<Index4Io> io, const std::vector<I4RAWTAG>& tags,
                                    int accessMode, int* result, uint32_t blockSize = 512, uint32_t multiplier = 1);
// Opens an index file: header, directory and tag headers. Without an
// engine a tag's key type (which decides its pad byte) comes from
// `keyTypeOf`; 'C' when it is not given.
std::unique_ptr<INDEX4> I4OpenRaw(std::unique_ptr<Index4Io> io, int accessMode, int* result,
                                  const std::function<char(const TAG4&)>& keyTypeOf = {});
// Tag by name (case-insensitive, cut to 10 characters); null when none.
TAG4* I4Tag(INDEX4* index, const std::string& name);

// A block of the tag, from the cache or the file; null with the error set.
// A cached block of an older generation is read again and kept as it was
// decoded when its bytes did not change. With `quiet`, a reference outside
// the file or a block that does not decode gives e4index without a report
// (a reader of a shared file may have met another handle's change half
// written: it starts again).
b4::B4NODE* I4Block(TAG4* tag, uint32_t ref, int* result, bool quiet = false);
// Memory a decoded block takes (its node, keys, record numbers, children
// and image).
size_t I4NodeBytes(const b4::B4NODE& node);
// Puts a new decoded block into the cache (replacing one of the same
// reference) and counts it; the cached node.
b4::B4NODE* I4Keep(INDEX4* index, std::unique_ptr<b4::B4NODE> node);
// Between operations: when the cache takes more than its budget, the
// least recently used blocks go until it takes three quarters of it.
// Blocks with unwritten changes and those on a tag's position stay.
void I4TrimCache(INDEX4* index);
// Empties the cache (no block may have unwritten changes); drops one block.
void I4ClearCache(INDEX4* index);
void I4DropBlock(INDEX4* index, uint32_t ref);
// A reference for a new block (free list, else the end of the file).
int index4extend(INDEX4* index, uint32_t* ref);
// Puts a block of the tag on the free list.
void I4FreeBlock(INDEX4* index, uint32_t ref);
// Raises the version counter in memory (once per change).
void I4Touch(INDEX4* index);
// Writes changed blocks, freed blocks and the headers.
int I4Flush(INDEX4* index);
// Drops every tag's position and the block cache (after another handle
// changed the file). Changed blocks are written first.
int I4DropCache(INDEX4* index);
// Version check: 0 unchanged, 1 changed (cache dropped), negative error.
// `accept` takes the new counter as seen (after taking the lock).
int i4versionCheck(INDEX4* index, int reposition, int accept);
// The index lock, with the version check that follows it; and its release
// (flushing first).
int i4lock(INDEX4* index);
int i4unlock(INDEX4* index);

// After a read decoded blocks anew from a file other handles may change:
// 0 when no change can have met it (the version word is still the one the
// cache was checked against, and no other handle holds the index lock,
// which a writer keeps until its blocks and then the counter are
// written), 1 when one may have (drop the cache and read again), negative
// on error. While a writer holds the lock it waits for it to let go (not
// taking it). A read whose blocks all agreed with the cache needs no
// confirming: it saw the file as it was when the cache was confirmed.
int I4ConfirmRead(INDEX4* index);
// Drops every tag position and takes the version word as it stands: each
// cached block is read again before its next use, and tag roots too.
int I4Recheck(INDEX4* index);
// Whether no change of another handle is under way: 1 when no other
// handle holds the index lock, or only a writer of ours that has not begun
// to write (its mark), with the version word in *version; 0 when a change
// may be half written; negative on error.
int I4Settled(INDEX4* index, uint32_t* version);
// A tree found damaged (`why` names the file, the tag and the fault):
// logged once for the file (logDamage) and reported; e4index.
int I4Damaged(INDEX4* index, const std::string& why);
// Flushes and closes the file (the last use).
int i4close(INDEX4* index);
// Checks the trees of the file (every tag, the directory, the free list;
// tables/cdx_check.h) as one state of it: at once in an exclusive file or
// under this handle's index lock (its changes written first), else read
// without a lock and confirmed as a reader's read is, a few times, then
// under the index lock. `onEntry` is handed the leaf entries of each
// attempt, after `onAttempt`; *faults gets the faults of the state the
// result stands for (empty: the trees are sound), and *lostRoom, when
// given, the ranges of it no header, tag block or free block holds (lost
// room, no fault of a tree). 0, or a negative error.
int I4CheckTree(INDEX4* index, const std::function<void()>& onAttempt,
                const std::function<void(const std::string& tag, const char* key, uint32_t rec)>& onEntry,
                std::vector<std::string>* faults, std::vector<std::string>* lostRoom = nullptr);

// ---- with a table (index4_data.cpp) ----

// Creates an index file for the table from the tag descriptions (null name:
// the production index, which also sets the table's index flag). The
// table must be lockable. Null on failure (reported).
INDEX4* i4create(DATA4* data, const char* name, const TAG4INFO* tags);
// Rebuilds every tag of the index from the table: 0, r4unique, negative.
int i4reindex(INDEX4* index);
// Whether the index is its table's production index.
bool i4isProduction(INDEX4* index);
// A new temporary file ("TEMP" and four digits); `autoRemove` removes it
// when closed. 0 or e4create.
int file4tempLow(FILE4* file, CODE4* cb, int autoRemove, int useTemp, const char* ext);

// ---- tags (tag4.cpp) ----

// Positions on the first key whose first min(length, key length) bytes
// equal `key` (0), else on the first greater key or past the end (2).
int tagSeek(TAG4* tag, const char* key, int length);
// Positions on the exact (key, record) entry (0) or where it would go (1).
int tagGo(TAG4* tag, const char* key, uint32_t rec);
// The same, ignoring the descending flag.
int tagGoAscending(TAG4* tag, const char* key, uint32_t rec);
// Positions on the first entry after the (key, record) entry in stored
// order, present or not: 0, or 3 when none is after it. Every entry it
// lands on lies after that one: one that does not (a tree the file does
// not agree with) is read again, and met again with no change under way
// it is damage (e4index).
int tagGoAfter(TAG4* tag, const char* key, uint32_t rec);
// First and last key in the tag's order (descending tags reversed).
int tagTop(TAG4* tag);
int tagBottom(TAG4* tag);
// Moves n keys in stored order; *moved gets the keys moved. 0 or error.
int tagSkipMoved(TAG4* tag, long n, long* moved);
// Moves n keys; the number moved (the error, if any, is in the index).
long tagSkip(TAG4* tag, long n);
// Moves one key in stored order (`forward`, else back) when that key lies
// in the leaf the tag stands on, as the tag read it: no look at the file's
// version word, no read unless the cache dropped the leaf. false, without
// moving, at the leaf's edge, past the end or without a position.
bool tagSkipInLeaf(TAG4* tag, bool forward);
// The record numbers of the entries of the leaf the tag stands on, from
// its place to the leaf's end, as the tag read them.
void tagLeafRecords(TAG4* tag, std::vector<uint32_t>* records);
// Adds an entry: 0, 20 or 25 (refused), negative error.
int tagAdd(TAG4* tag, const char* key, uint32_t rec, int uniqueCode);
// What tagAdd would answer for the key as to uniqueness, adding nothing:
// 0 taken, 20 or 25 refused, negative error (-340 for its code).
int tagAddCheck(TAG4* tag, const char* key, int uniqueCode);
// Removes the current entry; removes the exact (key, record) entry (5 when
// absent).
int tagRemove(TAG4* tag);
int tagRemoveKey(TAG4* tag, const char* key, uint32_t rec);
// Current entry: key bytes (null past the end or on error) and record
// number (-2 no position, 0 empty leaf, -1 past the end).
const char* tagKeyData(TAG4* tag);
long tagRecNo(TAG4* tag);
bool tagEof(TAG4* tag);
// Positions past the last key.
int tagGoEof(TAG4* tag);
// Drops the tag's position.
void tagFreeAll(TAG4* tag);
// Entries of the whole tag in order (tests and tools).
int tagCollect(TAG4* tag, std::vector<std::pair<std::string, uint32_t>>* out);

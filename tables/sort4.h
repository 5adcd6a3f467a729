// tables/sort4.h - the spooling sort of (key, record number, info) entries
// and the engine's temporary file names.
// Contract: sort4init sets up a sort; sort4put adds entries (spooling
// sorted runs to a temporary file when the entries outgrow the in-memory
// array); sort4getInit ends the input; sort4get hands the entries out in
// key order (equal keys by record number) and returns 210 (r4done) after
// the last one, having freed the sort. Every error frees the sort.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CODE4;
namespace platform {
class File;
}

constexpr unsigned kSort4DefaultBlock = 61440;  // bytes of one memory block

struct SORT4SPOOL;

struct SORT4 {
  SORT4();
  ~SORT4();
  SORT4(const SORT4&) = delete;
  SORT4& operator=(const SORT4&) = delete;

  CODE4* codeBase = nullptr;
  int keyLength = 0;
  int infoLength = 0;
  int entryLength = 0;
  unsigned blockSize = kSort4DefaultBlock;
  size_t memoryLimit = 0;                      // bytes of entry blocks allowed
  std::vector<std::unique_ptr<char[]>> pool;  // memory blocks of entries
  size_t entriesPerBlock = 0;
  size_t entryRoom = 0;                        // entries the pool holds
  std::vector<char*> pointers;                 // the entries of the current run
  size_t pointerCapacity = 0;                  // entries per run (and per spool)
  bool isGrowing = true;                       // more blocks may be taken
  // Spooling.
  std::unique_ptr<platform::File> spoolFile;
  std::string spoolName;
  int spoolCount = 0;
  std::vector<SORT4SPOOL> spools;
  std::vector<int> order;  // spools by their current entry
  size_t nextOut = 0;      // next entry handed out without spools
  bool isGetting = false;
  std::string lastError;
};

// Sets up a sort of keys of `keyLength` bytes with `infoLength` bytes of
// extra information. The context's sort block size is used when it has
// one. 0 or e4memory.
int sort4init(SORT4* sort, CODE4* cb, int keyLength, int infoLength);
// The same with an explicit memory budget for the entries (the run length
// follows from it); used to force spooling.
int sort4initLimit(SORT4* sort, CODE4* cb, int keyLength, int infoLength, size_t memoryLimit);
int sort4put(SORT4* sort, uint32_t rec, const void* key, const void* info);
int sort4getInit(SORT4* sort);
// 0 with the next entry (pointers into the sort, valid until the next
// call), r4done when none is left, negative on error.
int sort4get(SORT4* sort, uint32_t* rec, const char** key, const char** info);
void sort4free(SORT4* sort);
// Whether the sort has spooled (tests).
inline bool sort4spooled(const SORT4* sort) { return sort->spoolCount > 0; }

// Creates a new temporary file named "TEMP" plus four digits plus ".TMP"
// (or "." and `ext`) in the folder of TEMP, else TMP, else TMPDIR, else
// /tmp. 0, or e4create after 100 names were taken. `removeOnClose`
// is left to the caller (the name is returned).
int u4tempCreate(platform::File* file, std::string* name, const char* ext);

// tables/m4memo.h - memo files (.fpt): entries in blocks of a table.
// Contract: on-disk layout, big-endian: header block (next free block, 0,
// block size) filling 512 bytes; an entry at block n x size is type (1 =
// text), length, value, rounded up to whole blocks. Block 0 never holds a
// value. Lengths read from disk are checked against the file's size: a
// corrupt length is -1110, never an allocation beyond the file.
#pragma once
#include <cstdint>
#include <string>

#include "tables/file4.h"

struct DATA4FILE;

struct MEMO4FILE {
  FILE4 file;
  unsigned blockSize = 512;
  DATA4FILE* dataFile = nullptr;
};

constexpr unsigned kMemo4HeaderSize = 512;
constexpr uint32_t kMemo4TypeText = 1;

// Blocks that an entry of `len` bytes occupies.
uint32_t memo4blocks(uint64_t len, unsigned blockSize);
// Creates the memo file `name` (or, name null, "TEMPnnnn.tmp" beside the
// table) with the context's memo block size; the file is left open.
int memo4fileCreate(MEMO4FILE* memo, CODE4* cb, DATA4FILE* dataFile,
                    const char* name, unsigned blockSize = 0);
int memo4fileOpen(MEMO4FILE* memo, DATA4FILE* dataFile, const char* name);
int memo4fileClose(MEMO4FILE* memo);
// Reads the value at `blockNo` from `offset`, at most `maximum` bytes.
int memo4fileRead(MEMO4FILE* memo, long blockNo, std::string* value,
                  unsigned long offset = 0, unsigned long maximum = 0xFFFFFFFFUL);
// Writes a value; *blockNo is the entry's block in and out (0 for none).
int memo4fileWrite(MEMO4FILE* memo, long* blockNo, const char* value,
                   unsigned long len, uint32_t type = kMemo4TypeText);
// Writes bytes at `offset` of the entry at blockNo, header untouched.
int memo4fileWritePartAt(MEMO4FILE* memo, long blockNo, unsigned long offset,
                         const char* bytes, unsigned long len);
// Reads the next free block number (under the memo header lock).
long memo4fileNextFree(MEMO4FILE* memo);
// A header whose next free block lies short of the file's end (damage: the
// blocks up to the end hold entries): *said names it; with `mend`, under
// the allocation locks, it is set to the block past the end, the table's
// first form kept first (CODE4::keepFirstForm), and synced. An allocation
// never trusts such a number (it writes past the end). 0 when it is sound,
// 1 found (and mended when asked and the first form was kept), negative on
// an engine error.
int memo4fileNextFreeMend(MEMO4FILE* memo, bool mend, std::string* said);
int memo4fileLock(MEMO4FILE* memo);
int memo4fileUnlock(MEMO4FILE* memo);

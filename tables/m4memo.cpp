// tables/m4memo.cpp - memo file entries: create, open, read, write.
// An entry's length is read from disk and therefore checked against the
// file's size before anything is allocated or read for it.
// Blocks are allocated under two locks: ours (kLock4Memo, which older
// engines of ours know) and the header byte that other FoxPro-format
// engines lock; the header's next-free number and the file's new end are
// both settled under them. A memo file is never shortened (other writers
// may be extending it), and only the next-free number of its header page is
// ever rewritten.
#include "tables/m4memo.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/common/le_bytes.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "tables/code4.h"
#include "tables/d4data.h"
#include "tables/d4data_internal.h"
#include "tables/error4.h"
#include "tables/u4util.h"

namespace {

uint64_t BlockPos(const MEMO4FILE* memo, long blockNo) {
  return static_cast<uint64_t>(blockNo) * memo->blockSize;
}

int WriteAt(FILE4* file, uint64_t pos, const void* bytes, unsigned long len) {
  return file4write(file, static_cast<unsigned long>(pos & 0xFFFFFFFFu), static_cast<unsigned long>(pos >> 32),
                    bytes, static_cast<unsigned>(len));
}

int ReadAllAt(FILE4* file, uint64_t pos, void* bytes, unsigned long len) {
  return file4readAll(file, static_cast<unsigned long>(pos & 0xFFFFFFFFu), static_cast<unsigned long>(pos >> 32),
                      bytes, static_cast<unsigned>(len));
}

// The first block after the header page: no entry ever starts below it.
uint32_t FirstEntryBlock(const MEMO4FILE* memo) {
  return memo->blockSize <= kMemo4HeaderSize ? kMemo4HeaderSize / memo->blockSize : 1;
}

// The first block past a file of `length` bytes (a last block in part
// counts whole: another engine may not pad its last entry).
uint32_t EndBlock(const MEMO4FILE* memo, long long length) {
  const unsigned long long blocks = (static_cast<unsigned long long>(length) + memo->blockSize - 1) / memo->blockSize;
  return static_cast<uint32_t>(std::min<unsigned long long>(blocks, 0xFFFFFFFFull));
}

// Makes the file reach `end` without ever shortening it: a zero byte is
// written at end - 1 when the file is shorter. The caller owns the block
// that byte lies in, so no other writer's bytes are touched.
int ExtendTo(FILE4* file, uint64_t end) {
  long long length = file4len(file);
  if (length < 0) return -1;
  if (static_cast<uint64_t>(length) >= end) return 0;
  const char zero = 0;
  return WriteAt(file, end - 1, &zero, 1);
}

// Takes the allocation locks (see the top of the file) unless the table
// holds them already (d4lockAll); `taken` says whether they were taken here.
int LockForAllocation(MEMO4FILE* memo, bool* taken) {
  *taken = memo->dataFile == nullptr || !memo->dataFile->memoLocked;
  if (!*taken) return 0;
  int rc = file4lockWait(&memo->file, kLock4Memo, 1);
  if (rc != 0) return rc;
  rc = file4lockWait(&memo->file, kLock4MemoHeader, 1);
  if (rc != 0) file4unlock(&memo->file, kLock4Memo, 0, 1, 0);
  return rc;
}

int UnlockAllocation(MEMO4FILE* memo, bool taken) {
  if (!taken) return 0;
  int rc = file4unlock(&memo->file, kLock4MemoHeader, 0, 1, 0);
  int ours = file4unlock(&memo->file, kLock4Memo, 0, 1, 0);
  return rc != 0 ? rc : ours;
}

// Allocates `needed` blocks at the file's end: reads and advances the
// header's next-free number and extends the file over the new blocks, all
// under the allocation locks. The first new block goes into *block.
int AllocateBlocks(MEMO4FILE* memo, uint32_t needed, long* block) {
  CODE4* cb = memo->file.codeBase;
  bool taken = false;
  int rc = LockForAllocation(memo, &taken);
  if (rc != 0) return rc;
  uint8_t header[4];
  rc = file4readAll(&memo->file, 0, 0, header, sizeof header);
  if (rc < 0) {
    UnlockAllocation(memo, taken);
    return error4(cb, e4read, loc4::kMemo4FileWritePart, memo->file.name.c_str());
  }
  uint32_t freeBlock = GetBe32(header);
  // Decision: a next-free number inside the header page (0 or damaged) is
  // taken as the first block after it, so no entry lands in the header;
  // one short of the file's end (damage: the blocks up to the end are
  // entries rows may name) as the block past the end. New entries always
  // go past every block the file holds.
  if (freeBlock < FirstEntryBlock(memo)) freeBlock = FirstEntryBlock(memo);
  const long long length = file4len(&memo->file);
  if (length < 0) {
    UnlockAllocation(memo, taken);
    return -1;
  }
  const uint32_t end = EndBlock(memo, length);
  if (freeBlock < end) freeBlock = end;
  PutBe32(header, freeBlock + needed);
  // Bytes 0 to 3 only: the rest of the header page may hold another
  // engine's own data (its free-block lists).
  rc = file4write(&memo->file, 0, 0, header, sizeof header);
  if (rc == 0) rc = ExtendTo(&memo->file, BlockPos(memo, static_cast<long>(freeBlock + needed)));
  int ur = UnlockAllocation(memo, taken);
  if (rc == 0) rc = ur;
  if (rc < 0) return rc;
  *block = static_cast<long>(freeBlock);
  return 0;
}

}  // namespace

uint32_t memo4blocks(uint64_t len, unsigned blockSize) {
  return static_cast<uint32_t>((len + blockSize + 7) / blockSize);
}

int memo4fileCreate(MEMO4FILE* memo, CODE4* cb, DATA4FILE* dataFile, const char* name, unsigned blockSize) {
  if (cb == nullptr || cb->errorCode < 0) return -1;
  if (blockSize == 0) blockSize = cb->memSizeMemo;
  if (blockSize == 0 || blockSize > 65535) return error4(cb, e4memoCreate, loc4::kMemo4FileCreate, name);
  memo->blockSize = blockSize;
  memo->dataFile = dataFile;
  int rc;
  if (name != nullptr) {
    rc = file4create(&memo->file, cb, name, 1, cb->createTemp);
  } else {
    // A temporary name beside the table: "TEMP", four digits, ".tmp".
    std::string dir = dataFile != nullptr ? u4nameDir(dataFile->fullName) : std::string();
    int savedSafety = cb->safety;
    int savedOpenErrors = cb->errOpen;
    cb->safety = 1;
    rc = e4create;
    for (int attempt = 0; attempt < 99; ++attempt) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(platform::TickCountMs() % 10000));
      std::string tempName = dir + "TEMP" + digits + ".tmp";
      if (platform::FileExists(tempName)) {
        platform::SleepMs(500);
        continue;
      }
      rc = file4create(&memo->file, cb, tempName.c_str(), 1, 1);
      if (rc == 0 || rc != e4create) break;
      cb->errorCode = 0;
      platform::SleepMs(500);
    }
    cb->safety = savedSafety;
    cb->errOpen = savedOpenErrors;
    if (rc == e4create && cb->errorCode >= 0) return error4(cb, e4create, loc4::kMemo4FileCreate, "TEMP");
  }
  if (rc != 0) return rc;
  uint8_t header[kMemo4HeaderSize] = {};
  uint32_t firstFree = blockSize <= kMemo4HeaderSize ? kMemo4HeaderSize / blockSize : 1;
  PutBe32(header, firstFree);
  PutBe16(header + 6, static_cast<uint16_t>(blockSize));
  rc = file4write(&memo->file, 0, 0, header, sizeof header);
  if (rc == 0) rc = file4lenSet(&memo->file, kMemo4HeaderSize);
  return rc;
}

int memo4fileOpen(MEMO4FILE* memo, DATA4FILE* dataFile, const char* name) {
  CODE4* cb = dataFile->codeBase;
  memo->dataFile = dataFile;
  int rc = file4open(&memo->file, cb, name);
  if (rc != 0) return rc;
  uint8_t header[8];
  if (file4readAll(&memo->file, 0, 0, header, sizeof header) < 0) return -1;
  memo->blockSize = GetBe16(header + 6);
  if (memo->blockSize == 0) return error4(cb, e4memoCorrupt, loc4::kCorrupt, name);
  return 0;
}

int memo4fileClose(MEMO4FILE* memo) {
  if (memo->dataFile != nullptr) memo->dataFile->memoLocked = false;
  return file4close(&memo->file);
}

int memo4fileLock(MEMO4FILE* memo) {
  if (memo->dataFile != nullptr && memo->dataFile->memoLocked) return 0;
  bool taken = false;
  int rc = LockForAllocation(memo, &taken);
  if (rc == 0 && memo->dataFile != nullptr) memo->dataFile->memoLocked = true;
  return rc;
}

int memo4fileUnlock(MEMO4FILE* memo) {
  if (memo->dataFile == nullptr || !memo->dataFile->memoLocked) return 0;
  memo->dataFile->memoLocked = false;
  return UnlockAllocation(memo, true);
}

long memo4fileNextFree(MEMO4FILE* memo) {
  uint8_t header[4];
  if (file4readAll(&memo->file, 0, 0, header, 4) < 0) return -1;
  return static_cast<long>(GetBe32(header));
}

int memo4fileRead(MEMO4FILE* memo, long blockNo, std::string* value, unsigned long offset, unsigned long maximum) {
  CODE4* cb = memo->file.codeBase;
  value->clear();
  if (cb == nullptr || cb->errorCode < 0) return -1;
  if (blockNo <= 0) return 0;
  long long fileLen = file4len(&memo->file);
  if (fileLen < 0) return -1;
  uint64_t pos = BlockPos(memo, blockNo);
  if (pos + 8 > static_cast<uint64_t>(fileLen)) {
    return error4(cb, e4memoCorrupt, loc4::kMemoLength, memo->file.name.c_str());
  }
  uint8_t header[8];
  if (ReadAllAt(&memo->file, pos, header, 8) < 0) return -1;
  uint64_t length = GetBe32(header + 4);
  // Decision: an entry must lie wholly inside the file.
  if (pos + 8 + length > static_cast<uint64_t>(fileLen)) {
    return error4(cb, e4memoCorrupt, loc4::kMemoLength, memo->file.name.c_str());
  }
  if (offset >= length) return 0;
  uint64_t want = length - offset;
  if (want > maximum) want = maximum;
  try {
    value->resize(static_cast<size_t>(want));
  } catch (...) {
    return error4(cb, e4memory, loc4::kMemo4FileRead, memo->file.name.c_str());
  }
  if (want > 0 && ReadAllAt(&memo->file, pos + 8 + offset, value->data(), static_cast<unsigned long>(want)) < 0) {
    value->clear();
    return -1;
  }
  return 0;
}

int memo4fileWrite(MEMO4FILE* memo, long* blockNo, const char* bytes, unsigned long len, uint32_t type) {
  CODE4* cb = memo->file.codeBase;
  if (cb == nullptr || cb->errorCode < 0) return -1;
  if (len == 0) {
    *blockNo = 0;
    return 0;
  }
  uint32_t needed = memo4blocks(len, memo->blockSize);
  long block = *blockNo;
  bool inPlace = false;
  // An entry number inside the header page is damage: the value moves.
  if (block >= static_cast<long>(FirstEntryBlock(memo))) {
    long long fileLen = file4len(&memo->file);
    uint64_t pos = BlockPos(memo, block);
    uint8_t header[8];
    if (fileLen >= 0 && pos + 8 <= static_cast<uint64_t>(fileLen) && ReadAllAt(&memo->file, pos, header, 8) == 0) {
      uint64_t oldLen = GetBe32(header + 4);
      // A corrupt old length never lets the new value overrun its blocks.
      bool sane = pos + 8 + oldLen <= static_cast<uint64_t>(fileLen) + memo->blockSize;
      inPlace = sane && memo4blocks(oldLen, memo->blockSize) >= needed;
    }
    if (cb->errorCode < 0) return -1;
  }
  if (!inPlace) {
    int rc = AllocateBlocks(memo, needed, &block);
    if (rc != 0) return rc;
  }
  uint8_t entry[8];
  PutBe32(entry, type);
  PutBe32(entry + 4, static_cast<uint32_t>(len));
  uint64_t pos = BlockPos(memo, block);
  int rc = WriteAt(&memo->file, pos, entry, 8);
  if (rc == 0) rc = WriteAt(&memo->file, pos + 8, bytes, len);
  // An entry rewritten in place in a file another engine did not pad to
  // whole blocks: the file reaches the entry's last block.
  if (rc == 0 && inPlace) rc = ExtendTo(&memo->file, pos + static_cast<uint64_t>(needed) * memo->blockSize);
  if (rc < 0) return rc;
  *blockNo = block;
  return 0;
}

int memo4fileWritePartAt(MEMO4FILE* memo, long blockNo, unsigned long offset, const char* bytes, unsigned long len) {
  if (blockNo < static_cast<long>(FirstEntryBlock(memo)))
    return error4(memo->file.codeBase, e4parm, loc4::kMemo4FileWritePart, memo->file.name.c_str());
  return WriteAt(&memo->file, BlockPos(memo, blockNo) + 8 + offset, bytes, len);
}

int memo4fileNextFreeMend(MEMO4FILE* memo, bool mend, std::string* said) {
  CODE4* cb = memo->file.codeBase;
  said->clear();
  if (cb == nullptr || cb->errorCode < 0) return -1;
  bool taken = false;
  if (mend) {
    const int rc = LockForAllocation(memo, &taken);
    if (rc != 0) return rc < 0 ? rc : 0;
  }
  uint8_t header[4];
  int rc = file4readAll(&memo->file, 0, 0, header, sizeof header);
  const long long length = rc < 0 ? -1 : file4len(&memo->file);
  const uint32_t next = GetBe32(header);
  const uint32_t end = length < 0 ? 0 : EndBlock(memo, length);
  if (length < 0 || next >= end || next < FirstEntryBlock(memo)) {
    const int unlocked = mend ? UnlockAllocation(memo, taken) : 0;
    return length < 0 ? -1 : unlocked < 0 ? unlocked : 0;
  }
  *said = memo->file.name + ": its header's next free block " + std::to_string(next) +
          " lies inside the file, whose blocks reach " + std::to_string(end) +
          " (new entries would be written over older ones; they go past the end)";
  if (mend) {
    const std::string what = "its header's next free block " + std::to_string(next) + " set to " +
                             std::to_string(end) + ", past the file's end";
    const std::string table = memo->dataFile != nullptr ? memo->dataFile->fullName : memo->file.name;
    if (!d4keepFirstForm(cb, table, what)) {
      *said += "; left as it is: the table's first form cannot be kept aside";
    } else {
      PutBe32(header, end);
      rc = file4write(&memo->file, 0, 0, header, sizeof header);
      const int deferring = cb->deferSync;
      cb->deferSync = 0;
      if (rc == 0) rc = file4flush(&memo->file);
      cb->deferSync = deferring;
      if (rc == 0) *said += "; " + what;
    }
  }
  const int unlocked = mend ? UnlockAllocation(memo, taken) : 0;
  if (rc < 0) return rc;
  return unlocked < 0 ? unlocked : 1;
}

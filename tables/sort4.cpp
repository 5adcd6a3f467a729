// tables/sort4.cpp - the spooling sort and temporary file names.
// Entries live in memory blocks and are sorted through an array of
// pointers; a full array is sorted and written as one run ("spool") at a
// fixed region of the spool file. The output merges the spools through a
// buffer each, keeping the spools ordered by their current entry.
#include "tables/sort4.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "tables/code4.h"
#include "tables/error4.h"

struct SORT4SPOOL {
  uint64_t offset = 0;       // next file position to read
  size_t remainingFile = 0;  // entries not yet read from the file
  std::vector<char> buffer;
  size_t bufferEntries = 0;  // entries in the buffer
  size_t current = 0;        // index of the current entry in the buffer
  const char* Current(int entryLength) const { return buffer.data() + current * entryLength; }
};

SORT4::SORT4() = default;
SORT4::~SORT4() { sort4free(this); }

namespace {

constexpr size_t kMinPointers = 512;
constexpr size_t kDefaultMemory = 16u << 20;  // Decision: 16 MiB of entries per sort by default

int Fail(SORT4* sort, int code, const std::string& text) {
  // The caller (the rebuild) reports through the context.
  sort->lastError = text;
  sort4free(sort);
  return code;
}

int Compare(const SORT4* sort, const char* a, const char* b) {
  int c = std::memcmp(a, b, sort->keyLength);
  if (c != 0) return c;
  uint32_t ra = 0, rb = 0;
  std::memcpy(&ra, a + sort->keyLength, 4);
  std::memcpy(&rb, b + sort->keyLength, 4);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// Decision: std::sort (introsort: median-of-three quicksort finished by
// insertion sort) stands for the hand-written quicksort; the order is the
// same, ties decided by record number.
void SortRun(SORT4* sort) {
  std::sort(sort->pointers.begin(), sort->pointers.end(),
            [sort](const char* a, const char* b) { return Compare(sort, a, b) < 0; });
}

bool TakeBlock(SORT4* sort) {
  if (!sort->isGrowing) return false;
  size_t used = sort->pool.size() * sort->blockSize;
  if (used + sort->blockSize > sort->memoryLimit || sort->entryRoom >= sort->pointerCapacity) {
    sort->isGrowing = false;
    return false;
  }
  sort->pool.push_back(std::make_unique<char[]>(sort->blockSize));
  sort->entryRoom += sort->entriesPerBlock;
  return true;
}

char* EntryAt(SORT4* sort, size_t i) {
  return sort->pool[i / sort->entriesPerBlock].get() + (i % sort->entriesPerBlock) * sort->entryLength;
}

uint64_t SpoolBytes(const SORT4* sort) { return static_cast<uint64_t>(sort->pointerCapacity) * sort->entryLength; }

int WriteSpool(SORT4* sort) {
  SortRun(sort);
  if (!sort->spoolFile) {
    sort->spoolFile = std::make_unique<platform::File>();
    if (u4tempCreate(sort->spoolFile.get(), &sort->spoolName, nullptr) != 0) {
      sort->spoolFile.reset();
      return Fail(sort, e4create, "sort4: no temporary file name left for the spool");
    }
  }
  std::vector<char> run(sort->pointers.size() * sort->entryLength);
  for (size_t i = 0; i < sort->pointers.size(); ++i)
    std::memcpy(run.data() + i * sort->entryLength, sort->pointers[i], sort->entryLength);
  uint64_t offset = SpoolBytes(sort) * sort->spoolCount;
  if (!run.empty() && !sort->spoolFile->WriteAt(static_cast<int64_t>(offset), run.data(), static_cast<int64_t>(run.size())))
    return Fail(sort, e4write, "sort4: cannot write the spool " + sort->spoolName + ": " + sort->spoolFile->LastErrorText());
  SORT4SPOOL spool;
  spool.offset = offset;
  spool.remainingFile = sort->pointers.size();
  sort->spools.push_back(std::move(spool));
  ++sort->spoolCount;
  sort->pointers.clear();
  return 0;
}

int Refill(SORT4* sort, SORT4SPOOL& spool) {
  size_t want = std::min(spool.remainingFile, spool.buffer.size() / sort->entryLength);
  spool.current = 0;
  spool.bufferEntries = want;
  if (want == 0) return 0;
  int64_t bytes = static_cast<int64_t>(want * sort->entryLength);
  int64_t got = sort->spoolFile->ReadAt(static_cast<int64_t>(spool.offset), spool.buffer.data(), bytes);
  if (got != bytes) return Fail(sort, e4read, "sort4: short read of the spool " + sort->spoolName);
  spool.offset += static_cast<uint64_t>(bytes);
  spool.remainingFile -= want;
  return 0;
}

// Moves spool order[0] to its place among the others by binary search.
void Reorder(SORT4* sort) {
  int first = sort->order.front();
  const char* current = sort->spools[first].Current(sort->entryLength);
  auto lo = sort->order.begin() + 1;
  auto at = std::lower_bound(lo, sort->order.end(), current, [sort](int spool, const char* entry) {
    return Compare(sort, sort->spools[spool].Current(sort->entryLength), entry) < 0;
  });
  std::rotate(sort->order.begin(), sort->order.begin() + 1, at);
}

}  // namespace

int sort4initLimit(SORT4* sort, CODE4* cb, int keyLength, int infoLength, size_t memoryLimit) {
  sort4free(sort);
  sort->codeBase = cb;
  sort->keyLength = keyLength;
  sort->infoLength = infoLength;
  sort->entryLength = keyLength + 4 + infoLength;
  sort->blockSize = (cb != nullptr && cb->memSizeSortPool >= 1024) ? cb->memSizeSortPool : kSort4DefaultBlock;
  sort->memoryLimit = memoryLimit;
  sort->pointerCapacity = sort->blockSize / 4;
  if (memoryLimit < sort->blockSize) sort->blockSize = static_cast<unsigned>(std::max<size_t>(memoryLimit, 1024));
  sort->entriesPerBlock = (sort->blockSize - 8) / sort->entryLength;
  if (sort->entriesPerBlock == 0) return Fail(sort, e4memory, "sort4: entry longer than a memory block");
  // A small budget shortens the runs; below 512 entries a sort is refused.
  sort->pointerCapacity = std::min(sort->pointerCapacity, memoryLimit / sort->entryLength);
  if (sort->pointerCapacity < kMinPointers) return Fail(sort, e4memory, "sort4: Out of Memory for the entry array");
  sort->pointers.reserve(sort->pointerCapacity);
  sort->isGrowing = true;
  if (!TakeBlock(sort)) return Fail(sort, e4memory, "sort4: Out of Memory for the first block");
  return 0;
}

int sort4init(SORT4* sort, CODE4* cb, int keyLength, int infoLength) {
  return sort4initLimit(sort, cb, keyLength, infoLength, kDefaultMemory);
}

int sort4put(SORT4* sort, uint32_t rec, const void* key, const void* info) {
  if (sort->entryLength == 0) return Fail(sort, e4info, "sort4put without sort4init");
  size_t n = sort->pointers.size();
  if (n >= sort->entryRoom && !TakeBlock(sort)) {
    // No more blocks: the run ends where the pool ends.
    sort->pointerCapacity = std::max(sort->entryRoom, size_t{1});
  }
  if (n >= sort->pointerCapacity || n >= sort->entryRoom) {
    int rc = WriteSpool(sort);
    if (rc != 0) return rc;
    n = 0;
  }
  char* entry = EntryAt(sort, n);
  std::memcpy(entry, key, sort->keyLength);
  std::memcpy(entry + sort->keyLength, &rec, 4);
  if (sort->infoLength > 0) {
    if (info != nullptr)
      std::memcpy(entry + sort->keyLength + 4, info, sort->infoLength);
    else
      std::memset(entry + sort->keyLength + 4, 0, sort->infoLength);
  }
  sort->pointers.push_back(entry);
  return 0;
}

int sort4getInit(SORT4* sort) {
  sort->isGetting = true;
  sort->nextOut = 0;
  if (sort->spoolCount == 0) {
    SortRun(sort);
    return 0;
  }
  if (!sort->pointers.empty()) {
    int rc = WriteSpool(sort);
    if (rc != 0) return rc;
  }
  // Decision: the pool's bytes are shared evenly by the spools' buffers,
  // with at least one entry each.
  size_t poolBytes = std::max<size_t>(sort->pool.size() * sort->blockSize, sort->blockSize);
  sort->pool.clear();
  sort->entryRoom = 0;
  size_t perSpool = std::max<size_t>(poolBytes / sort->spools.size() / sort->entryLength, 1);
  for (SORT4SPOOL& spool : sort->spools) {
    spool.buffer.resize(perSpool * sort->entryLength);
    int rc = Refill(sort, spool);
    if (rc != 0) return rc;
  }
  sort->order.clear();
  for (int i = 0; i < static_cast<int>(sort->spools.size()); ++i)
    if (sort->spools[i].bufferEntries > 0) sort->order.push_back(i);
  std::sort(sort->order.begin(), sort->order.end(), [sort](int a, int b) {
    return Compare(sort, sort->spools[a].Current(sort->entryLength), sort->spools[b].Current(sort->entryLength)) < 0;
  });
  return 0;
}

int sort4get(SORT4* sort, uint32_t* rec, const char** key, const char** info) {
  if (!sort->isGetting) return Fail(sort, e4info, "sort4get before sort4getInit");
  const char* entry = nullptr;
  if (sort->spoolCount == 0) {
    if (sort->nextOut >= sort->pointers.size()) {
      sort4free(sort);
      return r4done;
    }
    entry = sort->pointers[sort->nextOut++];
  } else {
    // The entry handed out last is advanced now, so that the pointer given
    // to the caller stayed valid until this call.
    if (sort->nextOut > 0 && !sort->order.empty()) {
      SORT4SPOOL& spool = sort->spools[sort->order.front()];
      if (++spool.current >= spool.bufferEntries) {
        int rc = Refill(sort, spool);
        if (rc != 0) return rc;
      }
      if (spool.bufferEntries == 0)
        sort->order.erase(sort->order.begin());
      else
        Reorder(sort);
    }
    if (sort->order.empty()) {
      sort4free(sort);
      return r4done;
    }
    ++sort->nextOut;
    entry = sort->spools[sort->order.front()].Current(sort->entryLength);
  }
  std::memcpy(rec, entry + sort->keyLength, 4);
  *key = entry;
  if (info != nullptr) *info = entry + sort->keyLength + 4;
  return 0;
}

void sort4free(SORT4* sort) {
  sort->pool.clear();
  sort->pointers.clear();
  sort->pointers.shrink_to_fit();
  sort->spools.clear();
  sort->order.clear();
  sort->entryRoom = 0;
  if (sort->spoolFile) {
    (void)sort->spoolFile->Close();
    sort->spoolFile.reset();
    platform::RemoveFile(sort->spoolName);
  }
  sort->spoolCount = 0;
  sort->isGetting = false;
  sort->entryLength = 0;
}

int u4tempCreate(platform::File* file, std::string* name, const char* ext) {
  std::string folder;
  for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      folder = value;
      break;
    }
  }
  // Not the current folder (the store's, or the root's of a service): a
  // spool a kill leaves behind belongs with the system's other leftovers.
  if (folder.empty()) folder = "/tmp";
  if (folder.back() != '/') folder += '/';
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 60000;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04lld", (ms % 10000 + attempt) % 10000);
    std::string candidate = folder + "TEMP" + digits + (ext != nullptr ? std::string(".") + ext : ".TMP");
    if (file->Open(candidate, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                   platform::FileCreate::CreateNew)) {
      *name = candidate;
      return 0;
    }
  }
  return e4create;
}

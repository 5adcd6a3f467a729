// tables/code4.cpp - context defaults, start and close, finding tables.
#include "tables/code4.h"

#include <cstdio>
#include <mutex>

#include "tables/d4data.h"
#include "tables/file4_internal.h"
#include "tables/index4.h"
#include "tables/u4util.h"

namespace {

std::mutex g_contextsLock;  // guards g_contextCount
int g_contextCount = 0;

// Sets only the fields listed here. The callbacks, errorLogPath, deferSync and lockAsProcess are
// left alone, so a second code4init keeps what the owner put there.
void SetDefaults(CODE4* cb) {
  cb->autoOpen = 1;
  cb->errCreate = 1;
  cb->safety = 1;
  cb->createTemp = 0;
  cb->errOpen = 1;
  cb->errOff = 0;
  cb->errGo = 1;
  cb->errSkip = 1;
  cb->errFieldName = 1;
  cb->errTagName = 1;
  cb->accessMode = OPEN4DENY_NONE;
  cb->readOnly = 0;
  cb->writeThrough = 0;
  cb->singleOpen = 1;
  cb->compatibility = 25;
  cb->compatibility20 = 25;
  cb->readLock = 0;
  cb->indexVerify = 1;
  cb->lockEnforce = 0;
  cb->unlockAuto = LOCK4ALL;
  // Together with lockDelay this retries without end, 100 hundredths of a second (one second)
  // apart.
  cb->lockAttempts = WAIT4EVER;
  cb->lockDelay = 100;
  cb->lockAttemptsGroup = 1;
  cb->codePage = 0;
  cb->memStartLock = 5;
  cb->memExpandLock = 10;
  cb->memStartRequest = 10;
  cb->memExpandRequest = 10;
  cb->memStartData = 5;
  cb->memExpandData = 10;
  cb->memStartIndex = 5;
  cb->memExpandIndex = 10;
  cb->memStartTag = 5;
  cb->memExpandTag = 10;
  cb->memStartBlock = 5;
  cb->memExpandBlock = 10;
  // Decision: index blocks 1024, sort pool 61440, sort buffer 32768.
  cb->memSizeBlock = 1024;
  cb->memSizeIndexCache = static_cast<unsigned>(kI4CacheBudget);
  cb->memSizeSortPool = 61440;
  cb->memSizeSortBuffer = 32768;
  cb->memSizeMemo = 512;
  cb->memSizeBuffer = 32768;
  cb->dateFormat = "MM/DD/YY";
}

void ClearState(CODE4* cb) {
  cb->errorCode = 0;
  cb->errorLocation = 0;
  cb->lockQueue.clear();
  cb->lockHeld.clear();
  cb->lockedItem = 0;
  cb->lockedFileName.clear();
  cb->lockedUserId.clear();
  cb->lockedNetId.clear();
}

}  // namespace

CODE4::CODE4() = default;

CODE4::~CODE4() {
  // A context left open by its owner is closed here, so no file or worker
  // outlives it.
  code4initUndo(this);
}

// Both checks come before any change, so a refused call leaves an initialised context with its
// tables open and only the error recorded.
int code4init(CODE4* cb, const char*, long version, long structSize, int noWorker) {
  if (cb == nullptr) return e4parmNull;
  if (version != kCode4LibraryVersion) {
    char lib[64], hdr[64];
    std::snprintf(lib, sizeof lib, "Library: %ld", kCode4LibraryVersion);
    std::snprintf(hdr, sizeof hdr, "Headers: %ld", version);
    return error4(cb, e4version, loc4::kCode4Init, lib, hdr);
  }
  // A structSize of 0 skips the comparison.
  if (structSize != 0 && structSize != static_cast<long>(sizeof(CODE4))) {
    char lib[64], hdr[64];
    std::snprintf(lib, sizeof lib, "Library struct size: %ld", static_cast<long>(sizeof(CODE4)));
    std::snprintf(hdr, sizeof hdr, "Header struct size: %ld", structSize);
    return error4(cb, e4struct, loc4::kStructSize, lib, hdr);
  }
  // Undo hands the old pending error code back to the context, so ClearState has to follow it.
  if (cb->initialized) code4initUndo(cb);
  ClearState(cb);
  {
    std::scoped_lock guard(g_contextsLock);
    ++g_contextCount;
  }
  SetDefaults(cb);
  cb->initialized = true;
  // Decision: the worker starts with the first queued read, not here: every
  // store object (one per server session) is a context, and a worker each
  // doubled the server's threads while no session queued a read.
  cb->noWorker = noWorker == 1;
  return 0;
}

// readAhead is set only once Start has succeeded, so a non-null pointer means a started worker.
// After a failure noWorker stays set until the next code4init.
void code4startWorker(CODE4* cb) {
  if (cb->noWorker || cb->readAhead) return;
  try {
    auto worker = std::make_unique<ReadAhead4>();
    // A worker that cannot start leaves the context reading synchronously.
    if (worker->Start()) cb->readAhead = std::move(worker);
  } catch (...) {
    cb->readAhead.reset();
  }
  // Tried once: a context whose worker would not start reads by itself.
  if (!cb->readAhead) cb->noWorker = true;
}

// Closes from the newest table back. Nothing here removes an entry, so the loop ends only because
// d4close takes its table out of dataList.
int code4closeAll(CODE4* cb) {
  if (cb == nullptr) return e4parmNull;
  int pending = cb->errorCode;
  while (!cb->dataList.empty()) {
    DATA4* data = cb->dataList.back().get();
    int saved = cb->errorCode;
    // Engine calls return at once while errorCode is negative, so it is zeroed for each close. The
    // earliest error wins: if the second of three closes sets -70, the third round saves -70,
    // closes with 0 and puts -70 back.
    cb->errorCode = 0;
    d4close(data);
    if (saved < 0) cb->errorCode = saved;
  }
  return pending < 0 ? pending : (cb->errorCode < 0 ? cb->errorCode : 0);
}

void code4stopWorker(CODE4* cb) {
  if (cb->readAhead) {
    cb->readAhead->Stop();
    cb->readAhead.reset();
  }
}

// Returns and restores the code pending on entry, so errors raised by the closes themselves are
// dropped. A repeated call, such as the destructor's after an explicit one, finds initialized
// false and does nothing.
int code4initUndo(CODE4* cb) {
  if (cb == nullptr || !cb->initialized) return 0;
  int last = cb->errorCode;
  cb->errorCode = 0;
  code4closeAll(cb);
  // Freed after the tables are closed, through the index layer's own function; clearing both
  // pointers keeps a later undo from freeing it twice.
  if (cb->indexState != nullptr && cb->indexStateFree != nullptr) cb->indexStateFree(cb->indexState);
  cb->indexState = nullptr;
  cb->indexStateFree = nullptr;
  cb->dataFileList.clear();
  cb->lockQueue.clear();
  cb->lockHeld.clear();
  code4stopWorker(cb);
  cb->initialized = false;
  cb->errorCode = last;
  {
    std::scoped_lock guard(g_contextsLock);
    --g_contextCount;
  }
  return last;
}

// An alias match on any table wins over a file name match. The pointer stays owned by dataList.
DATA4* code4data(CODE4* cb, const char* alias, bool byName) {
  if (cb == nullptr || alias == nullptr) return nullptr;
  for (auto& data : cb->dataList) {
    if (u4nameEqual(data->alias, alias)) return data.get();
  }
  if (!byName) return nullptr;
  // "msgs" becomes "msgs.dbf" and is then expanded to a full name, the form in which open files
  // are compared.
  std::string name = u4nameExt(std::string(alias), kCode4DataExt, false);
  char full[4096];
  if (u4nameCurrent(full, sizeof full, name.c_str()) != 0) return nullptr;
  for (auto& data : cb->dataList) {
    if (u4nameEqual(data->dataFile->fullName, full)) return data.get();
  }
  return nullptr;
}

// Unlike code4data, this needs a non-null cb.
DATA4FILE* code4dataFile(CODE4* cb, const std::string& fullName) {
  for (auto& file : cb->dataFileList) {
    if (u4nameEqual(file->fullName, fullName)) return file.get();
  }
  return nullptr;
}

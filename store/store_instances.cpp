// store/store_instances.cpp - the locks several server instances of one
// store share.
#include "store/store_instances.h"

#include <cctype>
#include <utility>

#include "core/common/log_levels.h"
#include "platform/file.h"
#include "store/store_log.h"

namespace {

// Bytes of a lock file that names take: 1 .. 2^40.
constexpr int64_t kNameBytes = int64_t{1} << 40;

// An empty folder gives the bare name, a path relative to the working directory. "store" and
// "store/" give the same path, as a slash is added only when there is none.
std::string FolderFile(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

// The remainder is 0 .. 2^40 - 1 and the added 1 makes it 1 .. 2^40, so no name ever lands on byte
// 0, which the jobs lock uses. An empty name skips the loop and still gets a fixed byte of its
// own.
int64_t StoreLockByte(const std::string& name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ static_cast<unsigned char>(std::toupper(c))) * 1099511628211ull;
  return static_cast<int64_t>(h % static_cast<uint64_t>(kNameBytes)) + 1;
}

// ---------------------------------------------------------------- lock file

CStoreLockFile::CStoreLockFile(std::string folder, std::string fileName)
    : m_path(FolderFile(folder, fileName)) {}

// Defined here because the header only declares platform::File, and destroying m_file needs the
// whole type.
CStoreLockFile::~CStoreLockFile() = default;

// Called with m_mutex held. m_file is set only after a successful open, so a failure leaves
// nothing half open and the next call tries again.
bool CStoreLockFile::OpenLocked(std::string* error) {
  if (m_file && m_file->IsOpen()) return true;
  auto file = std::make_unique<platform::File>();
  // The file stays empty: only its locks matter, so making it again over
  // another instance's open handle loses nothing.
  if (!file->Open(m_path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                  platform::FileExists(m_path) ? platform::FileCreate::OpenExisting
                                               : platform::FileCreate::CreateAlways)) {
    if (error != nullptr) *error = "cannot open " + m_path + ": " + file->LastErrorText();
    return false;
  }
  m_file = std::move(file);
  return true;
}

// Only the first take of a byte asks the system; later ones raise its count in m_held. Two takes
// give a count of 2 and need two calls of Unlock.
CStoreLockFile::Take CStoreLockFile::TryLock(int64_t byte, std::string* error) {
  std::scoped_lock lock(m_mutex);
  auto held = m_held.find(byte);
  if (held != m_held.end()) {
    ++held->second;
    return Take::kTaken;
  }
  if (!OpenLocked(error)) return Take::kFailed;
  switch (m_file->Lock(byte, 1)) {
    // An entry is made only once the system has granted the lock, so a byte found in m_held is one
    // this handle holds.
    case platform::LockResult::Locked: m_held[byte] = 1; return Take::kTaken;
    case platform::LockResult::Conflict: return Take::kHeldElsewhere;
    case platform::LockResult::Failed: break;
  }
  if (error != nullptr) *error = "cannot lock " + m_path + ": " + m_file->LastErrorText();
  return Take::kFailed;
}

void CStoreLockFile::Unlock(int64_t byte) {
  std::scoped_lock lock(m_mutex);
  auto held = m_held.find(byte);
  // Letting go of a byte that was not taken does nothing. StoreClaimRelease relies on this for a
  // claim that was given although its lock failed.
  if (held == m_held.end()) return;
  if (--held->second > 0) return;
  m_held.erase(held);
  if (m_file && !m_file->Unlock(byte, 1)) {
    StoreLog(kLogError, "Cannot let go of a lock of " + m_path + ": " + m_file->LastErrorText());
  }
}

bool CStoreLockFile::OthersHold() {
  std::scoped_lock lock(m_mutex);
  // A file that cannot be opened or queried reads as held by nobody.
  if (!OpenLocked(nullptr)) return false;
  platform::LockQuery found;
  // Bytes 0 .. 2^40 are asked about, one more than names take, so that byte 0 is covered too.
  return m_file->QueryLock(0, kNameBytes + 1, &found) && found.isLocked;
}

// ---------------------------------------------------------------- instances

CStoreInstances::~CStoreInstances() { Leave(); }

// The members change only after the name's byte is taken. A refused Join therefore leaves the
// object unjoined, and it may be called again.
bool CStoreInstances::Join(const std::string& folder, const std::string& name, std::string& error) {
  std::scoped_lock lock(m_mutex);
  if (m_instances) {
    error = "already joined " + m_instances->Path();
    return false;
  }
  auto instances = std::make_unique<CStoreLockFile>(folder, kInstancesLockFile);
  switch (instances->TryLock(StoreLockByte(name), &error)) {
    case CStoreLockFile::Take::kTaken: break;
    case CStoreLockFile::Take::kHeldElsewhere:
      // TryLock leaves `error` alone on a conflict, so the reason is written here.
      error = "another instance named \"" + name + "\" runs on this store (" + instances->Path() + ")";
      return false;
    case CStoreLockFile::Take::kFailed: return false;
  }
  m_name = name;
  m_instances = std::move(instances);
  // This only names the jobs file; it is opened and locked by the first RunsStoreJobs.
  m_jobs = std::make_unique<CStoreLockFile>(folder, kJobsLockFile);
  m_runsJobs = false;
  m_toldHeld = false;
  return true;
}

// No byte is unlocked one by one: destroying the lock files closes their handles, which drops the
// locks. The jobs go before the name, so an instance that joins under the same name never finds
// them still held by this one.
void CStoreInstances::Leave() {
  std::scoped_lock lock(m_mutex);
  m_jobs.reset();
  m_instances.reset();
  m_runsJobs = false;
}

bool CStoreInstances::IsJoined() const {
  std::scoped_lock lock(m_mutex);
  return m_instances != nullptr;
}

bool CStoreInstances::OthersRunning() {
  std::scoped_lock lock(m_mutex);
  return m_instances && m_instances->OthersHold();
}

bool CStoreInstances::RunsStoreJobs() {
  std::scoped_lock lock(m_mutex);
  if (!m_jobs) return true;
  // Without this shortcut each call would raise the count of byte 0 again.
  if (m_runsJobs) return true;
  std::string error;
  // A call that does not get the lock tries again next time, so the jobs pass on only when a
  // waiting instance asks.
  switch (m_jobs->TryLock(0, &error)) {
    case CStoreLockFile::Take::kTaken:
      m_runsJobs = true;
      StoreLog(kLogEvent, "This instance runs the store's jobs: retries, housekeeping, backup, robot boxes (it holds " +
                              m_jobs->Path() + ")");
      return true;
    case CStoreLockFile::Take::kHeldElsewhere:
      if (!m_toldHeld) {
        m_toldHeld = true;
        StoreLog(kLogEvent, "Another instance runs the store's jobs: retries, housekeeping, backup, robot boxes (it holds " +
                                m_jobs->Path() + "); this one takes them over when that one ends");
      }
      return false;
    case CStoreLockFile::Take::kFailed: break;
  }
  // Decision: a jobs file that cannot be locked leaves the jobs undone
  // rather than run by every instance at once.
  StoreLog(kLogError, "The store's jobs are not run: " + error);
  return false;
}

// Made at the first call; its destructor leaves the store at normal program exit.
CStoreInstances& TheStoreInstances() {
  static CStoreInstances instances;
  return instances;
}

// ---------------------------------------------------------------- claims

namespace {

std::mutex g_claimFilesMutex;
std::map<std::string, std::unique_ptr<CStoreLockFile>>& ClaimFiles() {
  static std::map<std::string, std::unique_ptr<CStoreLockFile>> files;
  return files;
}

// Entries are never removed, so the reference stays valid after the mutex is let go. The folder's
// text is the key: "store" and "store/" would get two handles whose locks conflict, so callers
// must spell a folder one way.
CStoreLockFile& ClaimFile(const std::string& folder) {
  std::scoped_lock lock(g_claimFilesMutex);
  std::unique_ptr<CStoreLockFile>& file = ClaimFiles()[folder];
  if (!file) file = std::make_unique<CStoreLockFile>(folder, kClaimsLockFile);
  return *file;
}

}  // namespace

// Claims are counted per process: a second take of the same key here also succeeds and needs its
// own release. Only another handle is refused.
bool StoreClaimTake(const std::string& folder, const std::string& key) {
  std::string error;
  switch (ClaimFile(folder).TryLock(StoreLockByte(key), &error)) {
    case CStoreLockFile::Take::kTaken: return true;
    case CStoreLockFile::Take::kHeldElsewhere: return false;
    case CStoreLockFile::Take::kFailed: break;
  }
  StoreLog(kLogError, "The claim of " + key + " is not shared with other instances: " + error);
  return true;
}

// The byte is worked out again from the key, so folder and key must be those given to
// StoreClaimTake.
void StoreClaimRelease(const std::string& folder, const std::string& key) {
  ClaimFile(folder).Unlock(StoreLockByte(key));
}

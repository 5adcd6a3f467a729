// store/store_instances.h - several server instances on one store folder:
// the locks they share so that each piece of work is done by one of them.
// Contract: every lock is an exclusive byte-range lock on an empty file of
// the store folder, held by an open handle of this process; the system
// drops it when the process ends, however it ends (kill -9 included), so a
// dead instance never holds work. Locks of two handles conflict in one
// process as between processes, so tests run two instances in one process.
//
// The files (binding: every instance of every version reads them alike):
//   "instances.lck"  each running instance holds the byte of its name
//   "jobs.lck"       byte 0: the instance that runs the store's retries,
//                    housekeeping, backup and scheduled jobs
//   "route.lck"      byte 0: the routing pass in progress
//   "claims.lck"     the byte of each delivery group (domain or message) or
//                    fetched account a delivery run works on
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class File;
}

inline constexpr const char* kInstancesLockFile = "instances.lck";
inline constexpr const char* kJobsLockFile = "jobs.lck";
inline constexpr const char* kRouteLockFile = "route.lck";
inline constexpr const char* kClaimsLockFile = "claims.lck";

// The byte of a name in a lock file: 1 and on (FNV-1a of the name's upper
// case, 40 bits), so two names share a byte only by a rare chance.
int64_t StoreLockByte(const std::string& name);

// One lock file of a store folder, opened (and made) on first use. Each
// byte is counted in this object, so two keys of one byte are held until
// both are let go. Thread-safe.
class CStoreLockFile {
 public:
  CStoreLockFile(std::string folder, std::string fileName);
  ~CStoreLockFile();
  CStoreLockFile(const CStoreLockFile&) = delete;
  CStoreLockFile& operator=(const CStoreLockFile&) = delete;

  enum class Take { kTaken, kHeldElsewhere, kFailed };
  // Takes the byte without waiting. kFailed (with the reason in `error`)
  // when the file cannot be opened or locked.
  Take TryLock(int64_t byte, std::string* error = nullptr);
  // Lets the byte go once (for the count of TryLock's kTaken).
  void Unlock(int64_t byte);
  // Whether another handle holds any byte of the file.
  bool OthersHold();
  const std::string& Path() const { return m_path; }

 private:
  bool OpenLocked(std::string* error);

  std::string m_path;
  std::mutex m_mutex;  // guards the members below
  std::unique_ptr<platform::File> m_file;
  std::map<int64_t, int> m_held;
};

// This process's place among the instances of its store. Unjoined (unit
// tests of the engines, tools) it is alone and runs every store job.
class CStoreInstances {
 public:
  CStoreInstances() = default;
  ~CStoreInstances();
  CStoreInstances(const CStoreInstances&) = delete;
  CStoreInstances& operator=(const CStoreInstances&) = delete;

  // Joins the store in `folder` under `name` (empty: the default
  // instance). false, with the reason, when the name's byte is held by a
  // running instance or the file cannot be locked.
  bool Join(const std::string& folder, const std::string& name, std::string& error);
  void Leave();
  bool IsJoined() const;
  // Whether another running instance has joined the same store.
  bool OthersRunning();
  // Whether this instance runs the store-wide jobs: it holds "jobs.lck",
  // taking it when it is free (an instance that ended, even killed, lets it
  // go). Logged when this instance takes it, and the first time it finds it
  // held. Always true when not joined.
  bool RunsStoreJobs();

 private:
  mutable std::mutex m_mutex;  // guards the members below
  std::string m_name;
  std::unique_ptr<CStoreLockFile> m_instances;
  std::unique_ptr<CStoreLockFile> m_jobs;
  bool m_runsJobs = false;
  bool m_toldHeld = false;
};

// The process's instance (the server joins it at start).
CStoreInstances& TheStoreInstances();

// Cross-process claims of delivery groups and fetched accounts in the
// store folder (`folder`): true when this process now holds the key's byte
// of "claims.lck". Decision: a claims file that cannot be opened gives the
// claim (logged): a lone server must not stop delivering over it.
bool StoreClaimTake(const std::string& folder, const std::string& key);
void StoreClaimRelease(const std::string& folder, const std::string& key);

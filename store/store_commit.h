// store/store_commit.h - a group commit of one store's writes.
// Contract: while a CStoreCommit lives, the store's table flushes and the
// message files it adds leave their fsyncs to the commit (the writes
// themselves happen, and the table locks go, as before). Sync makes all of
// them durable at once, together with the commits of other threads of the
// process that sync at the same moment (SyncStoreFiles): one sync of the
// store's file system, or one fsync of each file, per round, none while
// holding a table lock. The destructor syncs what is still left
// and ends the deferral (commits nest: an inner one leaves it on). A
// commit belongs to the store's thread.
#pragma once

class CMessageStore;
class CStorageProvider;

class CStoreCommit {
 public:
  explicit CStoreCommit(CMessageStore* store);
  ~CStoreCommit();
  CStoreCommit(const CStoreCommit&) = delete;
  CStoreCommit& operator=(const CStoreCommit&) = delete;

  // 1 when everything the store wrote since the commit began (or since the
  // last Sync) is on the disk; 0 (logged) when an fsync failed.
  [[nodiscard]] int Sync();

 private:
  CStorageProvider* m_provider;
  bool m_wasDeferring;
};

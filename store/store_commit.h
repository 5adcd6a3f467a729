// store/store_commit.h - a group commit of one store's writes.
// Contract: while a CStoreCommit lives, the store's table flushes and the
// message files it adds leave their fsyncs to the commit (the writes
// themselves happen, and the table locks go, as before). Sync makes all of
// them durable at once, together with the commits of other threads of the
// process that sync at the same moment (SyncStoreFiles): one sync of the
// store's file system, or one fsync of each file, per round, none while
// holding a table lock (StoreCommitRounds says in how many rounds a
// message's files and rows go). The destructor syncs what is still left
// and ends the deferral (commits nest: an inner one leaves it on). A
// commit belongs to the store's thread.
#pragma once

class CMessageStore;
class CStorageProvider;

// How a commit orders the syncs of the messages it adds.
enum class StoreCommitRounds {
  // A message's files (body, header, their folder entries) reach the disk
  // in a round of their own before its rows are written: a crash never
  // keeps a row without them.
  kFilesFirst,
  // A message's files reach the disk with its rows, in the commit's sync:
  // one round a message. A crash during that sync may keep rows naming
  // files it lost; the caller answers only after the sync, and the in-box's
  // router deletes such envelopes. Counters and new folder entries the rows
  // rely on still take a round before any row is written.
  kFilesWithRows,
};

class CStoreCommit {
 public:
  // The outermost commit of the store's thread chooses the rounds; a
  // nested one keeps them.
  explicit CStoreCommit(CMessageStore* store, StoreCommitRounds rounds = StoreCommitRounds::kFilesFirst);
  ~CStoreCommit();
  CStoreCommit(const CStoreCommit&) = delete;
  CStoreCommit& operator=(const CStoreCommit&) = delete;

  // 1 when everything the store wrote since the commit began (or since the
  // last Sync) is on the disk; 0 (logged) when an fsync failed.
  [[nodiscard]] int Sync();
  // The messages added from now on take the rounds of kFilesFirst.
  void SyncFilesFirst();

 private:
  CStorageProvider* m_provider;
  bool m_wasDeferring;
};

// store/store_commit.cpp - the group commit over the store's context.
#include "store/store_commit.h"

#include "store/message_store.h"
#include "store/storage_provider.h"
#include "store/store_log.h"

// The members' declaration order matters: m_provider must be set before m_wasDeferring is read
// through it.
CStoreCommit::CStoreCommit(CMessageStore* store, StoreCommitRounds rounds)
    : m_provider(store->GetProvider()), m_wasDeferring(m_provider->IsDeferringSyncs()) {
  if (!m_wasDeferring) m_provider->ShareRowsRoundWithFiles(rounds == StoreCommitRounds::kFilesWithRows);
  m_provider->DeferSyncs(true);
}

CStoreCommit::~CStoreCommit() {
  // A nested commit syncs nothing here: its writes wait for the outermost one.
  if (m_wasDeferring) return;
  (void)m_provider->SyncDeferred();
  // The sync's result above is dropped, so a caller that must know it calls Sync first.
  m_provider->DeferSyncs(false);
  m_provider->ShareRowsRoundWithFiles(false);
}

void CStoreCommit::SyncFilesFirst() { m_provider->ShareRowsRoundWithFiles(false); }

// An exception also comes back as 0, like a failed fsync.
int CStoreCommit::Sync() try {
  return m_provider->SyncDeferred();
} catch (...) {
  StoreLogCaught("CStoreCommit::Sync");
  return 0;
}

// imap/imap_budget_share.h - memory the IMAP plug-in holds beside its
// header cache (the sessions' views of their folders and their buffers,
// the folders' snapshots, the messages FETCHes keep open), counted in the
// cache's budget so that the process stays within its bound with every
// session's share.
// Contract: a share counts what its holder holds now (Set). The cache makes
// room at once when the shares grow (its least recently used entries go,
// those used lately too) and keeps less while they are held; what they
// give back it may fill again. A share gives its bytes back when it goes.
// A share is set by one thread at a time (its holder's); the cache's
// account is thread-safe.
#pragma once
#include <cstddef>

class ImapHeaderCache;

class ImapBudgetShare {
 public:
  // A share of the process's cache (ImapHeaderCache::Shared, reached at
  // the first Set that counts bytes).
  ImapBudgetShare() = default;
  explicit ImapBudgetShare(ImapHeaderCache& cache) : m_cache(&cache) {}
  ~ImapBudgetShare();
  ImapBudgetShare(const ImapBudgetShare&) = delete;
  ImapBudgetShare& operator=(const ImapBudgetShare&) = delete;

  // Counts `bytes` held from now on, in place of what was counted before.
  void Set(size_t bytes);
  size_t Bytes() const { return m_bytes; }

 private:
  ImapHeaderCache* m_cache = nullptr;
  size_t m_bytes = 0;
};

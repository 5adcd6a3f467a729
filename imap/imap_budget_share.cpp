// imap/imap_budget_share.cpp - a holder's share of the header cache's
// budget.
#include "imap/imap_budget_share.h"

#include "imap/imap_header_cache.h"

ImapBudgetShare::~ImapBudgetShare() { Set(0); }

void ImapBudgetShare::Set(size_t bytes) {
  if (bytes == m_bytes) return;
  if (m_cache == nullptr) m_cache = &ImapHeaderCache::Shared();
  m_cache->Charge(bytes, m_bytes);
  m_bytes = bytes;
}

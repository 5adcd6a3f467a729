// imap/imap_folder_index.h - what this process knows of the folders its
// sessions select: a snapshot of each folder's messages (UIDs, flags,
// keywords, arrival dates, message ids) made from the store when the
// folder's change stamp moved and shared by every session of the folder,
// and the highest UID a session announced as \Recent.
// Contract: thread-safe. A snapshot never changes once made; sessions keep
// the one they use. Snapshots no session holds are kept for the last
// kKeptSnapshots folders only. No store object is touched here: the caller
// builds snapshots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imap/imap_budget_share.h"
#include "platform/page_allocator.h"

inline constexpr size_t kKeptSnapshots = 32;

struct ImapSnapshotEntry {
  uint32_t uid = 0;
  uint16_t flags = 0;     // the storable flag bits (kImapStorableFlags)
  uint64_t keywords = 0;  // bit i: the snapshot's keywordNames[i]
  int64_t internalDate = 0;
  double messageId = 0;
};

struct ImapFolderSnapshot {
  uint64_t stamp = 0;  // the folder's change stamp read before it was made
  uint32_t uidValidity = 0;
  uint32_t uidNext = 1;
  std::string name;
  // Ascending UIDs; a big folder's have pages of their own (given back to
  // the system when the snapshot goes).
  std::vector<ImapSnapshotEntry, platform::PageAllocator<ImapSnapshotEntry>> entries;
  std::vector<std::string> keywordNames;   // the folder's, in their file's order
  // Its entries, counted in the header cache's budget while it lives
  // (set by ImapFolderSnapshotAt).
  ImapBudgetShare held;
};

struct ImapFolderKey {
  std::string store;  // the store's folder
  double folderId = 0;
  bool operator<(const ImapFolderKey& other) const {
    return store != other.store ? store < other.store : folderId < other.folderId;
  }
};

// The folder's snapshot at `stamp`: the kept one when it was made at that
// stamp, else a new one from `build`, which runs under the folder's lock
// (one session builds, the others of the folder wait for it), its entries
// counted in the header cache's budget. Null when `build` fails.
std::shared_ptr<const ImapFolderSnapshot> ImapFolderSnapshotAt(
    const ImapFolderKey& key, uint64_t stamp, const std::function<std::shared_ptr<ImapFolderSnapshot>()>& build);

// Forgets `snapshot` when it is the folder's latest: the next look at the
// folder builds a new one, even at the same stamp.
void ImapForgetSnapshot(const ImapFolderKey& key, const std::shared_ptr<const ImapFolderSnapshot>& snapshot);

// \Recent: the highest UID of the folder that a session announced as
// recent, kept in the user's folder (file "RECENT": one line "<folder id
// %07X> <UID>" per folder, CR LF). Claiming raises it to `highestUid` and
// gives the value before: the messages above that are recent in the
// claiming session alone. A folder never claimed gives 0.
uint32_t ImapClaimRecent(const ImapFolderKey& key, const std::string& userDirectory, uint32_t highestUid);
// The value, unchanged (EXAMINE and STATUS do not claim).
uint32_t ImapRecentMark(const ImapFolderKey& key, const std::string& userDirectory);

// imap/imap_header_cache.h - the stored headers of messages as SEARCH read
// them, kept for the whole process: every session of every folder asks the
// same cache, so a SEARCH of header keys reads each header file once.
// Contract: an entry is known by the store's folder and the message's id
// (which name its header file) and kept with the file's path and identity
// as it was read (platform::FileIdentity: device, inode, size, write and
// change times).
// Find answers from an entry without looking at the file while its folder
// is watched for changes (platform::FolderChanges) and none was told for
// the file since the entry was read or checked; otherwise it checks the
// file's identity with a stat. So a message rewritten in place (an inbound
// rule's re-encoding), removed, or made again under an id used before (a
// store made anew in its folder, a damaged id counter) is read again,
// never answered from the old bytes: by any process of this machine once
// Refresh took the changes made before it, or at the next check.
// A file changed less than the settle time before it was read is not kept:
// two writes within one tick of the file system's clock may leave its
// identity as it was. Thread-safe; no lock is held while a file is looked
// at. Memory is bounded by a byte budget, the least recently used entries
// going first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/file.h"
#include "platform/folder_watch.h"

class CImapStore;
struct ImapMessageEntry;

class ImapHeaderCache {
 public:
  // Decision: 64 MB for the process, at most 64 KB a message, files
  // changed within the last 2 seconds not kept. A header of mail is 1 to 4
  // KB, so the budget holds the headers of 15,000 to 60,000 messages (the
  // folders users search) at a cost the server's process takes without
  // notice; a header over 64 KB is rare and would crowd out hundreds of
  // others, so it is read each time. Two seconds cover file systems whose
  // clocks tick in seconds (and two-second ones).
  static constexpr size_t kBudget = size_t{64} << 20;
  static constexpr size_t kEntryLimit = size_t{64} << 10;
  static constexpr int64_t kSettleNs = int64_t{2} * 1000000000;
  // What an entry costs beyond its header and twice its path: the list
  // node, the two indexes' nodes and the header's shared holder.
  static constexpr size_t kEntryOverhead = 240;

  struct Counts {
    uint64_t hits = 0;     // answered from memory
    uint64_t checks = 0;   // of those, after a stat of the file
    uint64_t misses = 0;   // nothing kept for the path
    uint64_t stale = 0;    // kept, but the file is no longer the one read
    uint64_t kept = 0;     // entries taken in
    uint64_t evicted = 0;  // entries dropped for the budget
    size_t bytes = 0;      // the entries' cost now
    size_t entries = 0;
  };
  // What a read of a file began under (BeginRead), for Keep.
  struct Ticket {
    uint64_t generation = 0;
    bool watched = false;
  };

  ImapHeaderCache(size_t budget = kBudget, size_t entryLimit = kEntryLimit, int64_t settleNs = kSettleNs);
  ImapHeaderCache(const ImapHeaderCache&) = delete;
  ImapHeaderCache& operator=(const ImapHeaderCache&) = delete;

  // The process's cache, shared by all sessions (never destroyed: session
  // threads may outlive the statics).
  static ImapHeaderCache& Shared();

  // Takes the changes told for the folders watched since the last call:
  // the entries of the files changed are checked at their next use. Called
  // once at the start of each SEARCH (one read of the notification).
  void Refresh();
  // The header kept for message `id` of the store in `store` while its
  // file is the one it was read from; null when the file has to be read.
  // No look at the file for an entry not told changed, one stat otherwise.
  std::shared_ptr<const std::string> Find(const std::string& store, uint64_t id);
  // Before a read of the file at `path` that is to be kept: watches its
  // folder from now on.
  Ticket BeginRead(const std::string& path);
  // Keeps the header of message `id` of the store in `store` read from
  // its file at `path`, whose identity was `identity` when it was read;
  // `nowNs` is the time the read began (nanoseconds since 1970), `ticket`
  // what BeginRead gave before it. Replaces what was kept for the message
  // or the path.
  void Keep(const std::string& store, uint64_t id, const std::string& path, const platform::FileIdentity& identity,
            std::shared_ptr<const std::string> header, int64_t nowNs, const Ticket& ticket);
  Counts Tally() const;
  // Tests: the settle time (0: every read is kept).
  void SetSettleTime(int64_t ns);

 private:
  // The store (its number among those seen) and the message's id.
  struct Key {
    uint32_t store = 0;
    uint64_t id = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.id * 0x9E3779B97F4A7C15ull ^ k.store); }
  };
  struct Entry {
    Key key;
    std::string path;
    platform::FileIdentity identity;
    std::shared_ptr<const std::string> header;
    size_t cost = 0;
    // Answered without a stat: its folder was watched and no change was
    // taken between the start of its read or check and its keeping.
    bool trusted = false;
  };
  using Order = std::list<Entry>;  // most recently used first

  void DropLocked(Order::iterator it);
  bool WatchedLocked(const std::string& path) const;
  Key KeyLocked(const std::string& store, uint64_t id);

  mutable std::mutex m_mutex;  // guards everything below
  size_t m_budget;
  size_t m_entryLimit;
  int64_t m_settleNs;
  Order m_order;
  std::unordered_map<Key, Order::iterator, KeyHash> m_index;
  std::unordered_map<std::string, Key> m_byPath;  // the changes told name paths
  std::unordered_map<std::string, uint32_t> m_stores;
  Counts m_counts;
  platform::FolderChanges m_changes;
  uint64_t m_generation = 0;  // moves whenever Refresh took a change
  std::set<std::string> m_unwatchable;
};

// The header of a message of the selected folder for SEARCH, answered as
// CImapStore::ReadHeader (1, 0 unreadable, -1 gone): from the shared cache
// while the file is unchanged, else read (an open, a stat, a read and a
// close) and kept. The caller refreshes the cache first (Refresh).
int ReadHeaderCached(CImapStore& store, const ImapMessageEntry& entry, std::shared_ptr<const std::string>* header);

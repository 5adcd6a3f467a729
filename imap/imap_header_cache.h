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
// at. Memory is bounded by a byte budget that counts what the entries and
// their indexes take of the heap (platform::HeapBlockBytes) and what the
// plug-in holds beside them (ImapBudgetShare: the sessions' views and
// buffers, the folders' snapshots), the least recently used entries going
// first; entries no session used for a while are dropped and the memory
// freed given back to the system (Sweep).
// Beside its header an entry keeps what FETCH and SEARCH made of it (the
// header's facts, which go with the header's bytes), the identity of the
// message's body file once looked at (the message's size is the header's
// and the body file's), and what they made of the whole message (its
// body's facts: BODY, BODYSTRUCTURE, the size) with it; the body file is
// watched and checked as the header file is: a body replaced (a rename
// over it) is looked at or read again, never answered from what was known
// of the old one.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "imap/imap_message_facts.h"
#include "platform/file.h"
#include "platform/folder_watch.h"
#include "platform/thread.h"

class CImapStore;
struct ImapMessageEntry;

class ImapHeaderCache {
 public:
  // Decision: the process stays within 256 MB of resident memory while
  // its sessions list big folders, and 192 MB of it are the budget of the
  // cache and of what the plug-in holds beside it (ImapBudgetShare): the
  // sessions' views of their folders (48 bytes a message), their output
  // buffers and the message each keeps read, the folders' snapshots (32
  // bytes a message) and the messages FETCHes keep open; the cache holds
  // what they leave, counted as the heap gives it (each block with its
  // header and rounding: the header's bytes, what is made of the message,
  // the two paths, the list's and the indexes' nodes and their bucket
  // arrays). The rest is the server itself (15 to 30 MB), the messages a
  // listing parses meanwhile and what the heap keeps between its blocks
  // (each session's thread allocates from an arena of its own). A message
  // a client lists costs 2 to 3 KB (its header, the envelope, the address
  // texts SEARCH compares, BODY and BODYSTRUCTURE, the paths), so the
  // budget holds the listings of 60,000 to 90,000 messages (a client's
  // folders: a big box lists from memory, as a peer lists it from its
  // index files in the system's page cache), fewer while many sessions
  // hold big folders: ten sessions on a folder of 100,000 hold about 50
  // MB of it. At most 64 KB a message: a header over that is rare and would
  // crowd out hundreds of others, so it is read each time. Files changed
  // within the last 2 seconds are not kept: two seconds cover file
  // systems whose clocks tick in seconds (and two-second ones).
  static constexpr size_t kBudget = size_t{192} << 20;
  static constexpr size_t kEntryLimit = size_t{64} << 10;
  static constexpr int64_t kSettleNs = int64_t{2} * 1000000000;
  // Decision: an entry used within the last 30 seconds is not dropped for
  // a new one; what does not fit beside them is not kept. A listing of a
  // folder larger than the budget then keeps the part that fits and
  // finds it again next time, instead of each new entry pushing out one
  // the same listing will ask for first next time (and none ever found).
  // What the plug-in holds beside the cache is held whatever the cache
  // does: when it grows, entries used lately go too.
  static constexpr int64_t kRecentNs = int64_t{30} * 1000000000;
  // Decision: an entry no session used for 10 minutes is dropped, and
  // what the heap then holds free goes back to the system; looked for
  // every minute. A server whose clients listed a big folder once does
  // not keep it for good, while a client that lists again within that
  // time (its next look for new mail, another of its connections) finds
  // it still.
  static constexpr int64_t kIdleNs = int64_t{600} * 1000000000;
  static constexpr uint32_t kSweepMs = 60000;
  // Decision: what the heap holds free goes back to the system after 8 MB
  // of entries went for the budget (and at once when they went for what
  // is held beside the cache): each session thread allocates from an
  // arena of its own, and the blocks one session's entries leave free are
  // not the next session's to fill, so without it the process would grow
  // past the budget by what the cache let go.
  static constexpr size_t kTrimStep = size_t{8} << 20;

  struct Counts {
    uint64_t hits = 0;     // answered from memory
    uint64_t checks = 0;   // of those, after a stat of the file
    uint64_t misses = 0;   // nothing kept for the path
    uint64_t stale = 0;    // kept, but the file is no longer the one read
    uint64_t kept = 0;     // entries taken in
    uint64_t evicted = 0;  // entries dropped for the budget
    uint64_t idle = 0;     // entries dropped for being unused (ReleaseIdle)
    uint64_t bodyChecks = 0;  // body files kept looked at again by a stat
    size_t bytes = 0;      // what the entries and their indexes take of the heap now
    size_t entries = 0;
    size_t shared = 0;     // what is held beside the cache in its budget (Charge)
  };
  // What a read of a file began under (BeginRead), for Keep.
  struct Ticket {
    uint64_t generation = 0;
    bool watched = false;
  };

  ImapHeaderCache(size_t budget = kBudget, size_t entryLimit = kEntryLimit, int64_t settleNs = kSettleNs,
                  int64_t recentNs = kRecentNs, int64_t idleNs = kIdleNs);
  // Stops the sweeping thread (StartSweeping) and waits for it.
  ~ImapHeaderCache();
  ImapHeaderCache(const ImapHeaderCache&) = delete;
  ImapHeaderCache& operator=(const ImapHeaderCache&) = delete;

  // The process's cache, shared by all sessions, sweeping every kSweepMs
  // (never destroyed: session threads may outlive the statics).
  static ImapHeaderCache& Shared();

  // Drops the entries no session used since `steadyNowNs` (the steady
  // clock's nanoseconds) less the idle time; the number dropped.
  size_t ReleaseIdle(int64_t steadyNowNs);
  // ReleaseIdle now, then, when entries went or were asked for or the
  // shares beside the cache fell since the last sweep, gives what the heap
  // holds free back to the system (the entries' blocks, the sessions'
  // parse buffers and the views of sessions that ended meanwhile).
  void Sweep();
  // What is held beside the cache in its budget grows by `add` and falls
  // by `remove` (ImapBudgetShare::Set); when it grew past what the budget
  // leaves, the least recently used entries go until it fits again (or
  // none is left).
  void Charge(size_t add, size_t remove);
  // Sweeps every `intervalMs` on a thread of its own until the cache is
  // destroyed; a second call does nothing.
  void StartSweeping(uint32_t intervalMs);

  // Takes the changes told for the folders watched since the last call:
  // the entries of the files changed are checked at their next use. Called
  // once at the start of each SEARCH (one read of the notification).
  void Refresh();
  // The header kept for message `id` of the store in `store` while its
  // file is the one it was read from; null when the file has to be read.
  // No look at the file for an entry not told changed, one stat otherwise.
  // `facts`, when given, gets the header's facts kept with it (null when
  // none are).
  std::shared_ptr<const std::string> Find(const std::string& store, uint64_t id,
                                          std::shared_ptr<const ImapHeaderFacts>* facts = nullptr);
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

  // The header's facts kept for message `id` when they were made from
  // `header` (the bytes Find gave or Keep took); null otherwise.
  std::shared_ptr<const ImapHeaderFacts> FindFacts(const std::string& store, uint64_t id, const std::string* header);
  // Keeps the facts made from `header` while the entry still holds those
  // bytes (else nothing is kept).
  void KeepFacts(const std::string& store, uint64_t id, const std::string* header,
                 std::shared_ptr<const ImapHeaderFacts> facts);
  // The body's facts kept for message `id` with the header `header`, while
  // its body file is the one they were made from (no look at the file for
  // one not told changed, one stat otherwise); null otherwise.
  std::shared_ptr<const ImapBodyFacts> FindBody(const std::string& store, uint64_t id, const std::string* header);
  // Keeps the body's facts made from the message whose header is `header`
  // (the entry's bytes) and whose body file at `bodyPath` had `identity`
  // before it was read; `nowNs` and `ticket` as for Keep (BeginRead of the
  // body's path).
  void KeepBody(const std::string& store, uint64_t id, const std::string* header, const std::string& bodyPath,
                const platform::FileIdentity& identity, std::shared_ptr<const ImapBodyFacts> body, int64_t nowNs,
                const Ticket& ticket);
  // The size of the body file of message `id` with the header `header`, as
  // kept by KeepBodySize or KeepBody, while the file is the one looked at
  // (no look for one not told changed, one stat otherwise); -1 otherwise.
  int64_t FindBodySize(const std::string& store, uint64_t id, const std::string* header);
  // Keeps the identity of the body file at `bodyPath` of message `id` with
  // the header `header`, taken after BeginRead of the path gave `ticket`;
  // `nowNs` as for Keep. What was made of the whole message stays while
  // the identity is the one it was made under.
  void KeepBodySize(const std::string& store, uint64_t id, const std::string* header, const std::string& bodyPath,
                    const platform::FileIdentity& identity, int64_t nowNs, const Ticket& ticket);

 private:
  // The store (its number among those seen) and the message's id.
  struct Key {
    uint32_t store = 0;
    uint64_t id = 0;
    bool operator==(const Key&) const = default;
  };
  // Decision: ids as they are, the store's number far above them: a
  // listing asks for a folder's messages in the order the store numbered
  // them, and the index's buckets (a prime count) are then read in their
  // order rather than all over the array.
  struct KeyHash {
    size_t operator()(const Key& k) const { return static_cast<size_t>(k.id ^ (uint64_t{k.store} << 40)); }
  };
  // Decision: a body file is kept only beside its header, named as the
  // store names both: in its folder, with the header's name up to its
  // first dot and at most kBodyTail characters after. An entry then holds
  // the body's path as those characters and is known by both files' one
  // stem (the index by path, which the changes told go through), 150
  // bytes an entry less than a path of its own.
  static constexpr size_t kBodyTail = 15;
  struct Entry {
    Key key;
    std::string path;
    platform::FileIdentity identity;
    std::shared_ptr<const std::string> header;
    std::shared_ptr<const ImapHeaderFacts> facts;
    size_t cost = 0;
    int64_t usedNs = 0;  // the last use (steady clock)
    // The body file (looked at when bodyTailLength is not 0: its path is
    // the stem of `path` and bodyTail), its identity then, and the body's
    // facts made under that identity (or none).
    platform::FileIdentity bodyIdentity;
    std::shared_ptr<const ImapBodyFacts> body;
    char bodyTail[kBodyTail] = {};
    uint8_t bodyTailLength = 0;
    // Answered without a stat: its folder was watched and no change was
    // taken between the start of its read or check and its keeping.
    bool trusted = false;
    bool bodyTrusted = false;

    bool HasBody() const { return bodyTailLength != 0; }
    std::string_view BodyTail() const { return std::string_view(bodyTail, bodyTailLength); }
    std::string BodyPath() const;
    // Whether `file` is the body file's path.
    bool IsBodyPath(std::string_view file) const;
  };
  using Order = std::list<Entry>;  // most recently used first

  // What an entry's header takes of the heap: its list node, its nodes in
  // both indexes, its path's text, the header's block and text.
  static size_t HeaderCost(const Entry& e);

  // m_mutex held for a change; on its release the heap's free memory goes
  // back to the system when the entries evicted meanwhile came to
  // kTrimStep, or went for what is held beside the cache.
  class Locked {
   public:
    explicit Locked(ImapHeaderCache& cache);
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    ImapHeaderCache& m_cache;
    std::unique_lock<std::mutex> m_lock;
  };

  void DropLocked(Order::iterator it);
  // Drops the least recently used entry for the budget.
  void EvictLocked();
  // Puts what was made of the message (`facts`, not null) into the
  // entry's `slot` while the budget leaves room for it.
  template <class Facts>
  void AddFactsLocked(Entry& e, std::shared_ptr<const Facts>& slot, std::shared_ptr<const Facts> facts);
  // The entry of message `id` holding `header`, or m_order.end().
  Order::iterator HoldingLocked(const std::string& store, uint64_t id, const std::string* header);
  void DropBodyLocked(Entry& e);
  // The body file's identity and facts kept for message `id` with the
  // header `header`, checked as FindBody says; false when none are kept or
  // the file changed (what was kept of it then goes).
  bool CurrentBody(const std::string& store, uint64_t id, const std::string* header, platform::FileIdentity* identity,
                   std::shared_ptr<const ImapBodyFacts>* body);
  // Keeps the body file's identity, and `body` when given, in the entry of
  // message `id` holding `header`.
  void KeepBodyLocked(const std::string& store, uint64_t id, const std::string* header, const std::string& bodyPath,
                      const platform::FileIdentity& identity, std::shared_ptr<const ImapBodyFacts> body, int64_t nowNs,
                      const Ticket& ticket);
  // Drops the least recently used entries past the budget, none used
  // within kRecentNs: false when the budget is still passed (the caller
  // then takes back what it added).
  bool TrimLocked();
  // The entries' bytes and what is held beside them together.
  size_t HeldLocked() const { return m_counts.bytes + m_counts.shared; }
  bool WatchedLocked(const std::string& path) const;
  Key KeyLocked(const std::string& store, uint64_t id);
  // Counts the indexes' bucket arrays in the bytes again (they grow as
  // entries come and shrink only when asked).
  void CountBucketsLocked();
  void SweepLoop(uint32_t intervalMs);

  mutable std::mutex m_mutex;  // guards everything down to m_unwatchable
  size_t m_budget;
  size_t m_entryLimit;
  int64_t m_settleNs;
  int64_t m_recentNs;
  int64_t m_idleNs;
  Order m_order;
  std::unordered_map<Key, Order::iterator, KeyHash> m_index;
  // The changes told name paths: each entry by the stem of its path (up to
  // the first dot of the file's name), which its body file shares, viewed
  // where the entry holds it (a list node never moves; a stem is taken out
  // before its entry lets go of it).
  std::unordered_map<std::string_view, Key> m_byPath;
  std::unordered_map<std::string, uint32_t> m_stores;
  Counts m_counts;
  size_t m_bucketBytes = 0;  // the indexes' bucket arrays, within m_counts.bytes
  uint64_t m_usesAtSweep = 0;  // hits, misses and entries taken in at the last sweep
  bool m_sharesFell = false;   // what is held beside the cache fell since the last sweep
  size_t m_evictedSinceTrim = 0;  // the bytes of the entries evicted since the heap's last trim
  bool m_trimNow = false;         // entries went for what is held beside the cache
  platform::FolderChanges m_changes;
  uint64_t m_generation = 0;  // moves whenever Refresh took a change
  std::set<std::string> m_unwatchable;

  std::mutex m_sweepMutex;  // guards m_stopSweeping and the start of m_sweeper
  std::condition_variable m_sweepWake;
  bool m_stopSweeping = false;
  platform::Thread m_sweeper;
};

// The header of a message of the selected folder for SEARCH and FETCH,
// answered as CImapStore::ReadHeader (1, 0 unreadable, -1 gone): from the
// shared cache while the file is unchanged, else read and kept: for SEARCH
// (an open, a stat, a read and a close), and with `locked` for FETCH, whose
// answer must never be a header caught in a rewrite, under the header
// file's shared whole-file lock (CImapStore::ReadHeaderLocked). The caller
// refreshes the cache first (Refresh). `facts`, when given, gets the
// header's facts when they were kept with it (null otherwise:
// HeaderFactsCached makes them).
int ReadHeaderCached(CImapStore& store, const ImapMessageEntry& entry, std::shared_ptr<const std::string>* header,
                     bool locked = false, std::shared_ptr<const ImapHeaderFacts>* facts = nullptr);
// The facts of a header ReadHeaderCached gave: kept ones, or made now from
// the header's bytes alone and kept.
std::shared_ptr<const ImapHeaderFacts> HeaderFactsCached(CImapStore& store, const ImapMessageEntry& entry,
                                                         const std::shared_ptr<const std::string>& header);
// The length of the message's bytes (RFC822.SIZE), 0 when it cannot be
// told: with `header` (the bytes ReadHeaderCached gave, or null) the
// header's length and the body file's size, kept in the cache (a stat of
// the body file the first time and when it was told changed); without
// one, the header the cache keeps, else the files' sizes now
// (CImapStore::MessageSize). The caller refreshes the cache first.
uint32_t MessageSizeCached(CImapStore& store, const ImapMessageEntry& entry,
                           std::shared_ptr<const std::string> header);

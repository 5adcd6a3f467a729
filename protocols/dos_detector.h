// protocols/dos_detector.h - the connection flood detector: per client IPv4
// address, the connections it holds open, the failures it made and the
// reason it is blocked for, with the list of blocked addresses in
// "dosip.dat" and the exempt ranges of "allowdosip.dat" (store folder).
// Contract: every method may be called from any thread. The accept path and
// event recording wait for the table's lock without limit, the sweep at most
// 15 s; the lock is never held while the postmaster's notice is composed or
// sent, so no accept waits for it. A block (reasons 1, 2, 100) is lifted only
// by ReleaseAddress(address, 1); a failure record (101) expires time-out
// seconds after its last event.
//
// "dosip.dat" (little-endian 32-bit words, no count): version 1, time-out,
// connection limit, failure limit; then for every blocked address until the
// end of the file: address (network order), reason, connections, failures,
// time (8-byte double, OLE date), notified. Other copies of the server and
// the console read this file: the layout is fixed.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/ip_range_list.h"
#include "platform/socket.h"
#include "protocols/abuse_common.h"

// Event kinds, which become a record's reason.
inline constexpr uint32_t kDoSConnection = 0;    // a connection counted at accept
inline constexpr uint32_t kDoSSmtpLongLine = 1;  // SMTP command line over 600 characters
inline constexpr uint32_t kDoSPop3LongLine = 2;  // POP3 line over 600 characters
inline constexpr uint32_t kDoSTooManyConnections = 100;
inline constexpr uint32_t kDoSFailure = 101;  // failed login, authentication, refusal
// Longest line a session accepts before it reports kDoSSmtpLongLine or
// kDoSPop3LongLine.
inline constexpr int kDoSMaxLineLength = 600;

// String resources of the notice texts.
inline constexpr unsigned kIdsDoSTooManyConnections = 790;
inline constexpr unsigned kIdsDoSSmtpLongLine = 791;
inline constexpr unsigned kIdsDoSPop3LongLine = 792;
inline constexpr unsigned kIdsDoSFailures = 793;

inline constexpr uint32_t kDoSDefaultTimeout = 360;  // seconds
inline constexpr int32_t kDoSDefaultConnectionLimit = 100;
inline constexpr int32_t kDoSDefaultFailureLimit = 100;

// One address's record.
struct CDoSRecord {
  int32_t connections = 0;  // counted and not yet released (every event adds one)
  int32_t failures = 0;
  uint32_t reason = kDoSConnection;  // the last event's kind (a block stays, see above)
  double time = 0;                   // local date of the last event (OLE date)
  uint32_t notified = 0;             // 1 once the postmaster's notice went out
};

// True for the reasons that block an address until an administrator
// releases it (every reason but 0 and 101).
bool IsDoSBlockingReason(uint32_t reason);

// The notice to the postmaster about a newly flagged address: the system
// message composed from `templateFile` from `sender` to `recipient` with
// `text` as its notice text.
struct DoSNotice {
  std::string templateFile;  // "DoSDetected.tpl" in the program's folder
  std::string sender;        // the mail daemon's address
  std::string recipient;     // the postmaster's address
  std::string text;          // "a.b.c.d - " and the reason's notice text
};
// Queues the notice (the composer's template-file send); false when it
// couldn't be queued. Runs on the thread that recorded the event, outside
// the detector's lock.
using DoSNoticeSender = std::function<bool(const DoSNotice&)>;

class CDoSDetector {
 public:
  explicit CDoSDetector(AbuseClock clock = SystemAbuseClock);
  // Stops the sweep thread.
  virtual ~CDoSDetector();
  CDoSDetector(const CDoSDetector&) = delete;
  CDoSDetector& operator=(const CDoSDetector&) = delete;

  // The folder of the two files; "" (the default) is the store folder.
  void SetFolder(const std::string& folder);
  // Who sends the notices; unset, a notice is only logged.
  void SetNoticeSender(DoSNoticeSender sender);
  bool HasNoticeSender() const;

  // Empties the table, loads the exempt ranges and "dosip.dat" (settings
  // and blocked addresses). A missing file leaves the defaults; a damaged one
  // is logged, renamed to "dosip.dat.damaged" and ignored. 1.
  int LoadLists();
  // Writes "dosip.dat" anew with the settings and every blocked record.
  // 1 when written; 0 when it couldn't be (logged; the old file stays).
  int SaveBlocked();
  // Starts the sweep thread at the engine threads' priority unless one
  // runs; 1. StopThread stops it (within about 100 ms); 1.
  int StartThread();
  int StopThread();

  // At accept: true when the connection may go on. Counts the connection;
  // false for a blocked address, one with failures at or above the failure
  // limit, and the connection that passes the connection limit (which
  // blocks the address, also one that has failures below their limit).
  bool CheckConnection(const platform::SocketAddressV4& client);
  // Records an event of the kind (above); true when the recorded reason is
  // not 0. Exempt addresses record nothing (false).
  bool RecordEvent(uint32_t networkAddress, uint32_t kind);
  bool RecordEvent(const platform::SocketAddressV4& client, uint32_t kind);
  // A session's end (remove 0) lowers a counting record's connections and
  // drops it at 0, giving 1 then; remove 1 (the console) drops the record
  // whatever its reason, giving 0. 0 when the address has no record.
  int ReleaseAddress(uint32_t networkAddress, int remove);
  // Sends the notice about the record of the address (see DoSNotice).
  void Notify(uint32_t networkAddress, const CDoSRecord& record);

  // One pass of the sweep thread: drops failure records whose last event is
  // time-out seconds old. false when the lock couldn't be had in 15 s.
  bool Sweep();

  // The settings kept in "dosip.dat".
  uint32_t GetTimeout();
  int32_t GetConnectionLimit();
  int32_t GetFailureLimit();
  void SetTimeout(uint32_t seconds);
  void SetConnectionLimit(int32_t limit);
  void SetFailureLimit(int32_t limit);

  // The exempt ranges (start and end texts) of "allowdosip.dat".
  std::vector<std::pair<std::string, std::string>> GetExemptRanges();
  // Replaces the exempt ranges and writes "allowdosip.dat" anew. 1, or 0
  // when a range does not read (nothing changed) or the file couldn't be
  // written (the new ranges hold in memory).
  int SetExemptRanges(const std::vector<std::pair<std::string, std::string>>& ranges);

  // Copies for the console and tests.
  bool FindRecord(uint32_t networkAddress, CDoSRecord& record);
  std::vector<std::pair<uint32_t, CDoSRecord>> GetRecords();
  bool IsThreadRunning() const;

 private:
  struct Slot {
    CDoSRecord record;
    uint64_t eventMs = 0;         // the clock's monotonic reading at the last event
    int32_t openConnections = 0;  // allowed at accept and not yet released
  };
  // REQUIRES: m_lock held. Returns the event's result; `notice` gets the
  // record to notify about when this event flagged it first.
  bool RecordLocked(uint32_t address, uint32_t kind, bool& mustNotify, CDoSRecord& notice);
  std::string FilePath(const char* name) const;

  AbuseClock m_clock;
  mutable std::mutex m_folderMutex;  // guards m_folder
  std::string m_folder;
  mutable std::mutex m_senderMutex;  // guards m_sender
  DoSNoticeSender m_sender;

  std::timed_mutex m_lock;  // guards everything below
  uint32_t m_timeout = kDoSDefaultTimeout;
  int32_t m_connectionLimit = kDoSDefaultConnectionLimit;
  int32_t m_failureLimit = kDoSDefaultFailureLimit;
  CIpRangeList m_exempt;
  std::unordered_map<uint32_t, Slot> m_table;  // key: IPv4 address, network order

  CSweepThread m_sweeper{"flood detector"};
};

// The process's one detector.
CDoSDetector& GetDoSDetector();

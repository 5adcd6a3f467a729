// protocols/pop_auth_relay_table.h - POP-before-SMTP: the process's table of
// client addresses that logged in by POP3 lately and may relay by SMTP.
// Contract: Add and Lookup may be called from any thread; both wait at most
// 15 s for the table's lock and report 0 when they can't have it. Entries
// are copied out, so callers never hold a reference into the table. An
// expiry thread (StartThread) drops entries once they are time-out seconds
// old; Lookup itself never looks at the age. Nothing is kept on disk.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/socket.h"
#include "protocols/abuse_common.h"

inline constexpr uint32_t kPopAuthRelayDefaultTimeout = 360;  // seconds

// What the table keeps per client address.
struct PopAuthRelayEntry {
  double loginTime = 0;  // local date of the login (OLE date)
  bool isLoginTimeValid = false;
  std::string box;
  std::string domain;
};

class CPopAuthRelayTable {
 public:
  explicit CPopAuthRelayTable(AbuseClock clock = SystemAbuseClock);
  // Stops the expiry thread.
  virtual ~CPopAuthRelayTable();
  CPopAuthRelayTable(const CPopAuthRelayTable&) = delete;
  CPopAuthRelayTable& operator=(const CPopAuthRelayTable&) = delete;

  // Starts the expiry thread at the engine threads' priority ("General"
  // "Priority") unless one runs. 1.
  int StartThread();
  // Stops the expiry thread (within about 100 ms), then empties the table.
  // 1; nothing happens when no thread runs.
  int PopAuthRelayStopThread();

  // Records a login of box@domain from the client's address, replacing an
  // earlier entry of that address. 1, or 0 when the lock can't be had.
  int Add(const platform::SocketAddressV4& client, const std::string& box, const std::string& domain);
  // 1 with a copy of the address's entry; 0 when it has none or the lock
  // can't be had.
  int Lookup(const platform::SocketAddressV4& client, PopAuthRelayEntry& entry);

  // Seconds an entry lives; the next sweep uses a new value.
  void SetTimeout(uint32_t seconds);
  // Sets the time-out from "SERVICE\SMTP" "POPAuthRelayTimeout" (360 when
  // unset), as each start of the connection module does.
  void LoadTimeoutSetting();
  uint32_t GetTimeout() const;
  // One pass of the expiry thread: drops every entry at least time-out
  // seconds old. false when the lock couldn't be had (nothing dropped).
  bool Sweep();
  size_t Count();
  bool IsThreadRunning() const;

 private:
  struct Slot {
    PopAuthRelayEntry entry;
    uint64_t loginMs = 0;  // the clock's monotonic reading at the login
  };
  AbuseClock m_clock;
  std::atomic<uint32_t> m_timeout{kPopAuthRelayDefaultTimeout};
  std::timed_mutex m_lock;                   // guards m_map
  std::unordered_map<uint32_t, Slot> m_map;  // key: IPv4 address, network order
  CSweepThread m_sweeper{"POP-before-SMTP expiry"};
};

// The process's one table.
CPopAuthRelayTable& GetPopAuthRelayTable();

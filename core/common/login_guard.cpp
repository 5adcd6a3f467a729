// core/common/login_guard.cpp - the shared table of login attempts.
// The file "loginguard.dat" holds one 32-byte record per address, every
// number little-endian: the address (as the socket gives it), the attempts
// being checked, the failures since the last success, a zero word, the
// clock reading of the address's last attempt and the earliest turn of its
// next one. The whole file is read and rewritten under an exclusive lock of
// one byte far past its end; it is small (addresses are forgotten after a
// minute) and needs no sync: after a crash or a reboot it is only advice.
#include "core/common/login_guard.h"

#include <algorithm>
#include <vector>

#include "core/common/le_bytes.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace {

constexpr const char* kFileName = "loginguard.dat";
constexpr size_t kRecordSize = 32;
constexpr size_t kMaxRecords = 4096;
constexpr int64_t kLockOffset = int64_t{1} << 40;
constexpr uint64_t kLockWaitMs = 2000;
// How soon a caller asks again while the free attempts are being checked.
constexpr uint64_t kBusyRetryMs = 10;
// An attempt still counted as being checked this long after it began was
// left by a program that ended in its middle.
constexpr uint64_t kStaleMs = 5 * uint64_t{kLoginForgetMs};

struct Record {
  uint32_t address = 0;
  uint32_t inFlight = 0;
  uint32_t failures = 0;
  uint64_t lastEventMs = 0;
  uint64_t nextTurnMs = 0;
};

std::vector<Record> Parse(const std::string& bytes) {
  std::vector<Record> records;
  // A file of another size was cut short: it is only advice, start again.
  if (bytes.size() % kRecordSize != 0) return records;
  for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    Record r;
    r.address = GetLe32(p);
    r.inFlight = GetLe32(p + 4);
    r.failures = GetLe32(p + 8);
    r.lastEventMs = GetLe64(p + 16);
    r.nextTurnMs = GetLe64(p + 24);
    records.push_back(r);
  }
  return records;
}

std::string Format(const std::vector<Record>& records) {
  std::string bytes(records.size() * kRecordSize, '\0');
  for (size_t i = 0; i < records.size(); ++i) {
    auto* p = reinterpret_cast<uint8_t*>(bytes.data() + i * kRecordSize);
    PutLe32(p, records[i].address);
    PutLe32(p + 4, records[i].inFlight);
    PutLe32(p + 8, records[i].failures);
    PutLe64(p + 16, records[i].lastEventMs);
    PutLe64(p + 24, records[i].nextTurnMs);
  }
  return bytes;
}

// Drops what the table no longer needs: quiet addresses, attempts left by
// programs that ended, readings of a clock before the last boot.
void Forget(std::vector<Record>& records, uint64_t now) {
  std::erase_if(records, [now](const Record& r) {
    if (r.lastEventMs > now) return true;  // another boot's clock
    const uint64_t age = now - r.lastEventMs;
    return age >= kStaleMs || (age >= kLoginForgetMs && r.inFlight == 0) ||
           (r.inFlight == 0 && r.failures == 0 && r.nextTurnMs <= now);
  });
  if (records.size() >= kMaxRecords) {
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.lastEventMs > b.lastEventMs; });
    records.resize(kMaxRecords - 1);
  }
}

// The table, opened and locked for one change.
class Table {
 public:
  explicit Table(const std::string& path) {
    if (!m_file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                     platform::FileCreate::OpenExisting)) {
      if (m_file.LastError() != platform::FileError::NotFound ||
          (!m_file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                        platform::FileCreate::CreateNew) &&
           !m_file.Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                        platform::FileCreate::OpenExisting))) {
        return;
      }
    }
    const uint64_t until = platform::TickCountMs() + kLockWaitMs;
    for (;;) {
      const platform::LockResult r = m_file.Lock(kLockOffset, 1);
      if (r == platform::LockResult::Locked) break;
      if (r == platform::LockResult::Failed || platform::TickCountMs() >= until) return;
      platform::SleepMs(1);
    }
    m_locked = true;
    const int64_t size = m_file.Size();
    if (size < 0 || size > static_cast<int64_t>(kMaxRecords * kRecordSize)) return;
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && m_file.ReadAt(0, bytes.data(), size) != size) bytes.clear();
    records = Parse(bytes);
  }

  ~Table() {
    if (m_locked) static_cast<void>(m_file.Unlock(kLockOffset, 1));
  }

  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  bool IsUsable() const { return m_locked; }

  Record& Of(uint32_t address, uint64_t now) {
    for (Record& r : records)
      if (r.address == address) return r;
    Record fresh;
    fresh.address = address;
    fresh.lastEventMs = now;
    records.push_back(fresh);
    return records.back();
  }

  void Save() {
    const std::string bytes = Format(records);
    if (!m_file.WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size())) ||
        !m_file.SetSize(static_cast<int64_t>(bytes.size()))) {
      // Nothing more to do: the next change writes the table again.
      return;
    }
  }

  std::vector<Record> records;

 private:
  platform::File m_file;
  bool m_locked = false;
};

uint32_t SpacingAfter(uint32_t load) {
  const uint32_t doublings = std::min<uint32_t>(load - kLoginFreeAttempts, 16);
  return static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{kLoginFirstSpacingMs} << doublings, kLoginMaxSpacingMs));
}

}  // namespace

CLoginGuard::CLoginGuard(std::string storeFolder, Clock clock) : m_clock(std::move(clock)) {
  if (!storeFolder.empty() && storeFolder.back() != '/') storeFolder += '/';
  m_path = storeFolder + kFileName;
  if (!m_clock) m_clock = [] { return platform::TickCountMs(); };
}

LoginTurn CLoginGuard::Begin(uint32_t address, uint32_t maxWaitMs) {
  LoginTurn turn;
  Table table(m_path);
  if (!table.IsUsable()) {
    turn.isCounted = false;
    return turn;
  }
  const uint64_t now = m_clock();
  Forget(table.records, now);
  Record& r = table.Of(address, now);
  const uint32_t load = r.failures + r.inFlight;
  r.lastEventMs = now;
  if (r.failures < kLoginFreeAttempts) {
    // Free attempts: as many at once as failures are left free.
    if (load < kLoginFreeAttempts) {
      ++r.inFlight;
      table.Save();
    } else {
      turn.kind = LoginTurnKind::kBusy;
    }
    return turn;
  }
  const uint64_t at = std::max(now, r.nextTurnMs);
  if (at - now > maxWaitMs) {
    turn.kind = LoginTurnKind::kRefused;
    table.Save();
    return turn;
  }
  r.nextTurnMs = at + SpacingAfter(load);
  ++r.inFlight;
  table.Save();
  if (at > now) {
    turn.kind = LoginTurnKind::kWait;
    turn.waitMs = static_cast<uint32_t>(at - now);
  }
  return turn;
}

void CLoginGuard::End(uint32_t address, LoginOutcome outcome) {
  Table table(m_path);
  if (!table.IsUsable()) return;
  const uint64_t now = m_clock();
  Record& r = table.Of(address, now);
  if (r.inFlight > 0) --r.inFlight;
  if (outcome == LoginOutcome::kSucceeded) {
    r.failures = 0;
    r.nextTurnMs = 0;
  } else if (outcome == LoginOutcome::kFailed && r.failures < UINT32_MAX) {
    ++r.failures;
  }
  r.lastEventMs = now;
  Forget(table.records, now);
  table.Save();
}

bool CLoginGuard::Take(uint32_t address, uint32_t maxWaitMs, const std::function<bool()>& shouldStop) {
  const uint64_t until = platform::TickCountMs() + maxWaitMs;
  for (;;) {
    const uint64_t now = platform::TickCountMs();
    const uint32_t left = now >= until ? 0 : static_cast<uint32_t>(until - now);
    const LoginTurn turn = Begin(address, left);
    switch (turn.kind) {
      case LoginTurnKind::kNow: return true;
      case LoginTurnKind::kRefused: return false;
      case LoginTurnKind::kWait:
        if (WaitForLoginTurn(turn.waitMs, shouldStop)) return true;
        End(address, LoginOutcome::kAbandoned);
        return false;
      case LoginTurnKind::kBusy:
        if (left == 0 || (shouldStop && shouldStop())) return false;
        // The attempts being checked are settled within milliseconds.
        platform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kBusyRetryMs, left)));
        break;
    }
  }
}

bool WaitForLoginTurn(uint32_t ms, const std::function<bool()>& shouldStop) {
  const uint64_t end = platform::TickCountMs() + ms;
  for (;;) {
    if (shouldStop && shouldStop()) return false;
    const uint64_t now = platform::TickCountMs();
    if (now >= end) return true;
    platform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(100, end - now)));
  }
}

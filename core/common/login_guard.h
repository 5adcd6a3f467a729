// core/common/login_guard.h - password guessing slowed per client address,
// whichever connection, protocol or program the guesses come by.
// Contract: every program that checks passwords of one store (the server's
// SMTP, POP3 and IMAP sessions, the console, the automation library) shares
// one table, the file "loginguard.dat" in the store folder, under a
// byte-range lock. Before a password is checked the caller asks Begin for
// the address's turn (Take waits for it); after the check it tells End
// how the check went.
//   - While an address has fewer than kLoginFreeAttempts failures, its
//     attempts go at once, as many at a time as failures are still free
//     (an attempt being checked may turn out one); the others wait the few
//     milliseconds until one is settled. So many right passwords at once
//     (a mail program's connections, a webmail) are hardly slowed.
//   - After that each attempt gets a turn of its own, spaced after the turn
//     before it by 1 s, 2 s, 4 s, 8 s and then 15 s, whichever connection it
//     comes on; a turn further away than the caller will wait is refused,
//     and nothing is checked then.
//   - A success forgets the address's failures; an address without an
//     attempt for kLoginForgetMs is forgotten.
// So one address makes at most 12 password checks in its first minute of
// guessing (6 at once, then after 1, 3, 7, 15, 30 and 45 s) and 4 in each
// minute after, however many connections it opens.
// A table that cannot be read or locked never refuses anyone (the result
// says so); the guard then only stops counting. Nothing throws.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Attempts that go at once (a mail program opens several connections).
inline constexpr uint32_t kLoginFreeAttempts = 5;
// The first spacing between two turns, doubled per attempt, and its cap.
inline constexpr uint32_t kLoginFirstSpacingMs = 1000;
inline constexpr uint32_t kLoginMaxSpacingMs = 15000;
// An address without an attempt for this long starts again.
inline constexpr uint32_t kLoginForgetMs = 60000;
// How long a network session waits for its turn at most.
inline constexpr uint32_t kLoginMaxWaitMs = 20000;
// Logins made on this machine without a network address (the console, the
// automation library) count under 127.0.0.1, in network order.
inline constexpr uint32_t kLoginLocalAddress = 0x0100007F;

enum class LoginTurnKind {
  kNow,      // check at once
  kWait,     // check after waitMs: the turn is reserved
  kBusy,     // the free attempts are all being checked: ask again shortly
  kRefused,  // too many attempts: answer "try later" without checking
};

struct LoginTurn {
  LoginTurnKind kind = LoginTurnKind::kNow;
  uint32_t waitMs = 0;
  bool isCounted = true;  // false when the table could not be used
};

enum class LoginOutcome {
  kSucceeded,  // the password was right: the address starts again
  kFailed,     // a wrong password or an unknown account
  kAbandoned,  // nothing was checked after all (the client left)
};

class CLoginGuard {
 public:
  // Milliseconds of a clock that every process of the machine shares (the
  // monotonic clock); tests hand in their own.
  using Clock = std::function<uint64_t()>;

  explicit CLoginGuard(std::string storeFolder, Clock clock = {});

  // The turn of one attempt from `address` (IPv4, network order), one look
  // at the table. The caller waits at most maxWaitMs for it; a later turn
  // is refused. kNow and kWait must be followed by exactly one End.
  LoginTurn Begin(uint32_t address, uint32_t maxWaitMs);
  void End(uint32_t address, LoginOutcome outcome);
  // Begin with the waiting done: asks again while busy, waits for a
  // reserved turn, all within maxWaitMs (on the system's clock) and while
  // shouldStop says no. true: check now, and End after; false: nothing
  // may be checked (refused, busy too long, or stopped; a turn reserved
  // and not taken is given back).
  bool Take(uint32_t address, uint32_t maxWaitMs, const std::function<bool()>& shouldStop = {});

  // The table's file.
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  Clock m_clock;
};

// Waits `ms` in slices of at most 100 ms; false when shouldStop said so
// first.
bool WaitForLoginTurn(uint32_t ms, const std::function<bool()>& shouldStop);

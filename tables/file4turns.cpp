// tables/file4turns.cpp - turns with another engine at a lock it polls for
// (file4_internal.h). Other xBase engines take record locks owned by their
// process and, when one is held elsewhere, try again after a short sleep
// instead of waiting in the system. Beside such an engine a writer of ours
// that let go of a lock and took it again at once nearly always found it
// free, and on separate cores that engine's appender kept 0.03 to 0.08 of
// its lone rate; a waiter of ours in the system, woken at its release,
// lost to its next try the same way. So where an attempt of this process
// met such a lock (its query shows a process's), the two take turns at
// that range. Between processes of ours nothing changes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/thread.h"
#include "tables/file4.h"
#include "tables/file4_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Decision: the turns last a while each: a holder here keeps the range
// (lets go and takes it again at once, as every writer does) until its
// turn has lasted that long and only then leaves it to the other engine,
// waiting until that engine took it; a waiter here lets the other's turn
// run that long before it looks for the lock, and looks at once (a lock
// the other took in a gap of our turn is ours again at its next release).
// One hand-over a turn: the other engine's pause between its tries and the
// first writes after a turn, which read again the index blocks the other
// changed, cost that once, not at every append (hand-overs at every append
// left ours 0.05 to 0.2 of its lone rate). A turn lasts four times what the
// other engine took to come lately (its pause, stretched by a busy machine
// from a tenth of a millisecond to several), at least kShortestTurn and at
// most kLongestTurn (turns of 4 ms left ours 0.32 of its lone rate and the
// other 0.27, of 8 ms 0.42 to 0.48 and 0.35 to 0.42, of 16 ms the other
// 0.19: its tries fall into our gaps the more often the longer our turn).
constexpr std::chrono::microseconds kShortestTurn{8000};
constexpr std::chrono::microseconds kLongestTurn{40000};
constexpr int kTurnsPerComing = 4;
// A hand-over the other engine does not take within this moment after the
// release (it stopped, or is busy elsewhere) forgets the range, until that
// engine's lock is met on it again: a lone writer pays it once. On one
// processor the looks meanwhile are this far apart (the processor stays
// idle from the other's take to the next look: looks 0.5 ms apart left a
// hand-over 2 to 3 ms).
constexpr std::chrono::microseconds kHandOverAtMost{10000};
constexpr std::chrono::microseconds kHandOverLook{100};
// A waiter for the other engine's lock looks again, giving the processor
// away between looks, for kLookAtOnce; then, while that engine still holds
// the range, it looks as that engine does, sleeping kLookPause between
// looks, for up to kLookAtMost before it waits in the system. A wait in
// the system lost the range: its wake came after the other engine, which
// never waits there, had taken the range again at its next try, so the
// other's turn ran on (waits of 30 ms seen, ours left 0.19 to 0.23 of its
// lone rate). Decision: kLookAtMost is a few of the longest turns, so a
// waiter sleeps in the system only where the other engine stopped
// appending while it holds the range or one of ours holds it. Who holds
// the range is asked every kLooksBetweenAsks quick looks and at every
// sleeping look.
constexpr std::chrono::microseconds kLookAtOnce{1000};
constexpr std::chrono::microseconds kLookPause{50};
constexpr std::chrono::microseconds kLookAtMost{200000};
constexpr unsigned kLooksBetweenAsks = 64;
// On one processor the other engine's turn runs on past the waiter's
// sleep, until the system gives the woken waiter the processor at one of
// its releases: the waiter sleeps this part of a turn (equal sleeps left
// ours 0.15 of its lone rate and the other 0.5; a quarter 0.27 to 0.35 and
// 0.22 to 0.30, the other mostly under 0.3; a third, with looks 0.1 ms
// apart above, 0.29 to 0.36 and 0.27 to 0.31; a half 0.26 to 0.33 and 0.30
// to 0.48, where ours kept 0.34 to 0.42 and the other 0.19 to 0.20 before
// the turns; at load 12 to 14, a half 0.21 to 0.27 and 0.30 to 0.37, a
// third 0.25 to 0.33 and 0.26 to 0.34). Decision: a third, the pair
// keeping about 0.6 of a lone rate together whatever the share, the most
// even split.
constexpr int kOneProcessorShare = 3;
constexpr size_t kMaxPolledRanges = 16;

struct PolledRange {
  std::string file;
  uint64_t offset = 0;
  uint64_t length = 0;
  Clock::time_point released{};  // this process let go of it last
  Clock::time_point ourTurn{};   // this process's turn began
  bool isHeld = false;           // a handle of this process holds it
  // What the other engine took to come after a release, lately (a moving
  // mean of the hand-overs it took).
  std::chrono::microseconds coming{0};

  std::chrono::microseconds Turn() const {
    return std::clamp<std::chrono::microseconds>(coming * kTurnsPerComing, kShortestTurn, kLongestTurn);
  }

  bool Same(const std::string& f, uint64_t off, uint64_t len) const {
    return file == f && offset == off && length == len;
  }
};

struct Turns {
  std::mutex mutex;
  std::vector<PolledRange> ranges;  // newest last; guarded by mutex
  uint64_t handOvers = 0;           // guarded by mutex
};

Turns& TheTurns() {
  static Turns turns;
  return turns;
}

// How many ranges are polled: 0 spares every lock the mutex.
std::atomic<size_t> g_polled{0};

PolledRange* Find(Turns& turns, const std::string& file, uint64_t offset, uint64_t length) {
  for (PolledRange& range : turns.ranges) {
    if (range.Same(file, offset, length)) return &range;
  }
  return nullptr;
}

void Forget(Turns& turns, const std::string& file, uint64_t offset, uint64_t length) {
  std::erase_if(turns.ranges, [&](const PolledRange& range) { return range.Same(file, offset, length); });
  g_polled = turns.ranges.size();
}

platform::LockQuery HolderOf(FILE4* file, uint64_t offset, uint64_t length, bool* isAsked) {
  platform::LockQuery holder;
  *isAsked = file->handle->QueryLock(static_cast<int64_t>(offset), static_cast<int64_t>(length), &holder);
  return holder;
}

}  // namespace

void file4turnNoteHolder(FILE4* file, uint64_t offset, uint64_t length) {
  bool isAsked = false;
  const platform::LockQuery holder = HolderOf(file, offset, length, &isAsked);
  if (!isAsked || !holder.isLocked || !holder.isProcessLock) return;
  Turns& turns = TheTurns();
  std::scoped_lock guard(turns.mutex);
  if (Find(turns, file->name, offset, length) != nullptr) return;
  if (turns.ranges.size() >= kMaxPolledRanges) turns.ranges.erase(turns.ranges.begin());
  turns.ranges.push_back(PolledRange{file->name, offset, length, {}, {}, false, {}});
  g_polled = turns.ranges.size();
}

bool file4turnIsPolled(const std::string& file, uint64_t offset, uint64_t length) {
  if (g_polled == 0) return false;
  Turns& turns = TheTurns();
  std::scoped_lock guard(turns.mutex);
  return Find(turns, file, offset, length) != nullptr;
}

void file4turnTaken(const std::string& file, uint64_t offset, uint64_t length, bool afterWaiting) {
  if (g_polled == 0) return;
  Turns& turns = TheTurns();
  std::scoped_lock guard(turns.mutex);
  PolledRange* range = Find(turns, file, offset, length);
  if (range == nullptr) return;
  range->isHeld = true;
  if (afterWaiting) range->ourTurn = Clock::now();
}

void file4turnReleased(const std::string& file, uint64_t offset, uint64_t length) {
  if (g_polled == 0) return;
  Turns& turns = TheTurns();
  std::scoped_lock guard(turns.mutex);
  for (PolledRange& range : turns.ranges) {
    if (range.file != file || (length != 0 && (range.offset != offset || range.length != length))) continue;
    range.isHeld = false;
    range.released = Clock::now();
  }
}

void file4turnHandOver(FILE4* file, uint64_t offset, uint64_t length) {
  if (g_polled == 0) return;
  Turns& turns = TheTurns();
  Clock::time_point until{};
  {
    std::scoped_lock guard(turns.mutex);
    PolledRange* range = Find(turns, file->name, offset, length);
    if (range == nullptr || Clock::now() - range->ourTurn < range->Turn()) return;  // none, or our turn goes on
    // While this process holds another range the engine polls for (its
    // lock taken first, as the append lock before the index lock), the
    // engine cannot take this one.
    for (const PolledRange& other : turns.ranges) {
      if (other.isHeld && &other != range) return;
    }
    until = range->released + kHandOverAtMost;
  }
  // Looks without taking it. On one processor between looks it sleeps, so
  // that the other engine runs (a yield gives it the processor only while
  // it had less of it than this process lately).
  const bool isAlone = platform::ProcessorsToRunOn() < 2;
  while (Clock::now() < until) {
    bool isAsked = false;
    const platform::LockQuery holder = HolderOf(file, offset, length, &isAsked);
    if (!isAsked) return;
    if (holder.isLocked) {
      std::scoped_lock guard(turns.mutex);
      ++turns.handOvers;
      if (PolledRange* range = Find(turns, file->name, offset, length); range != nullptr) {
        const auto came = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - range->released);
        range->coming = (range->coming * 3 + came) / 4;
      }
      return;
    }
    if (isAlone) {
      std::this_thread::sleep_for(kHandOverLook);
    } else {
      std::this_thread::yield();
    }
  }
  std::scoped_lock guard(turns.mutex);
  Forget(turns, file->name, offset, length);
}

void file4turnLetOthersRun(const std::string& file, uint64_t offset, uint64_t length,
                           std::chrono::steady_clock::time_point metAt) {
  if (g_polled == 0) return;
  std::chrono::microseconds turn{0};
  {
    Turns& turns = TheTurns();
    std::scoped_lock guard(turns.mutex);
    const PolledRange* range = Find(turns, file, offset, length);
    // A lock the engine took in a gap of our turn is ours again at its next
    // release.
    if (range == nullptr || Clock::now() - range->ourTurn < range->Turn()) return;
    turn = range->Turn();
  }
  if (platform::ProcessorsToRunOn() < 2) turn /= kOneProcessorShare;
  std::this_thread::sleep_until(metAt + turn);
}

platform::LockResult file4turnLook(FILE4* file, uint64_t offset, uint64_t length) {
  // On one processor looking only keeps the holder from running; the wait
  // in the system there takes the lock at its next release, as the system
  // gives the woken waiter the processor.
  if (platform::ProcessorsToRunOn() < 2) return platform::LockResult::Conflict;
  const auto begun = Clock::now();
  for (unsigned look = 1;; ++look) {
    const bool isQuick = Clock::now() - begun < kLookAtOnce;
    if (isQuick) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(kLookPause);
    }
    const platform::LockResult result =
        file->handle->Lock(static_cast<int64_t>(offset), static_cast<int64_t>(length));
    if (result != platform::LockResult::Conflict) return result;
    if (isQuick && look % kLooksBetweenAsks != 0) continue;
    if (Clock::now() - begun >= kLookAtMost) return platform::LockResult::Conflict;
    bool isAsked = false;
    const platform::LockQuery holder = HolderOf(file, offset, length, &isAsked);
    if (!isAsked) return platform::LockResult::Failed;
    if (holder.isLocked && !holder.isProcessLock) return platform::LockResult::Conflict;
  }
}

uint64_t file4lockHandOvers() {
  Turns& turns = TheTurns();
  std::scoped_lock guard(turns.mutex);
  return turns.handOvers;
}

// store/store_walk.h - library-only: the store's walks over its tables
// while other threads and processes change them. The table engine takes a
// walk on after the index entry it took the last row at (d4seekNext), so a
// walk never goes back; the trail here remembers the rows it took, and a
// row met again (its key moved on ahead of the walk) is passed over, so no
// row is taken twice. A row whose entry disagrees with it is passed over
// while another handle's change may be under way; an entry that disagrees
// with its row lastingly (read again with no change under way: a writer
// killed between a row and its keys, or damage) has the table mended
// (CStorageProvider::MendIndex) and the walk goes on from its place; when
// it cannot be mended, or meets a disagreement again after its mend, the
// walk ends with an error that names the table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/store_tables.h"

class CStorageProvider;

// Folder levels a walk down a folder tree goes at most: rows whose parents
// go round in a ring would otherwise lead it down for ever.
inline constexpr int kMaxFolderDepth = 64;

class StoreWalkTrail {
 public:
  // Starts the walk named `walk` (its tag and key): the rows of an earlier
  // walk of the object are forgotten.
  void Begin(const std::string& walk);
  // Goes on with the walk named `walk` from the row `recNo` (`identity`)
  // the object stands for: a walk of its own from there when it was not on
  // that walk.
  void Continue(const std::string& walk, double recNo, const std::string& identity = std::string());
  // True the first time the walk comes to the row `recNo` holding the row
  // `identity` (a row another process packed to that number is another
  // row), false when it came back.
  bool Visit(long recNo, const std::string& identity = std::string());
  // Whether the walk ended early: at an index entry that disagrees with its
  // row, or on an engine error.
  bool Stopped() const { return m_isStopped; }
  void Stop() { m_isStopped = true; }
  // Whether the walk may have the table mended: once a walk.
  bool TakeMend() { return !std::exchange(m_isMended, true); }
  // The memory the trail holds for the rows it came to, in bytes.
  size_t HeldBytes() const;

 private:
  // The mark of row `recNo` (0: not come to yet), to be set.
  uint64_t& MarkOf(long recNo);
  // Moves the marks of the map into a vector of `highest` slots.
  void GoDense(long highest);

  std::string m_walk;
  bool m_isStopped = false;
  bool m_isMended = false;
  bool m_isWalking = false;
  // Decision: the trail keeps a 64-bit hash of each row's identity (never
  // 0), not the identity, by row number: in a map while the walk is short
  // or its rows lie far apart, in a vector indexed by row number once the
  // walk has come to more than one row in eight of the numbers up to its
  // highest. A walk over a box of 100,000 messages keeps about 1 MB, where
  // a map of identities took about 10 MB that the server's arena kept after
  // the walk. Two rows of one number with the same hash (1 in 2^64) are
  // taken as one.
  std::unordered_map<long, uint64_t> m_sparse;
  std::vector<uint64_t> m_dense;  // by row number - 1
  long m_highest = 0;             // the highest row number the walk came to
};

// How a walk goes on: `step` takes it one row on (as the step that gave the
// row it stands on), `belongs` says whether the row as read is one of the
// walk's, `identity` what the row is (the walk's trail tells rows by it
// and their number; empty: the whole row).
struct StoreWalkWay {
  std::function<int()> step;
  std::function<bool()> belongs;
  std::function<std::string()> identity;
};

// After a step of a walk over `table`: `rc` 0 when the step landed on a row
// of the walk (the table stands on it), else the walk is at its end. 1 when
// the walk takes the row; 0 at the end, or when the row's index entry
// disagrees with it lastingly and the table cannot be mended (logged,
// naming the table and `what`). Rows taken before, rows not of the walk and
// rows a change under way leaves apart from their entry are passed over by
// `way.step`, and so is the row after a mend.
int StoreWalkArrive(CStorageProvider* provider, StoreTable table, const std::string& what,
                    StoreWalkTrail& trail, int rc, const StoreWalkWay& way);

// The identity of the row the table stands on, as the trail keeps it.
std::string StoreWalkIdentity(CStorageProvider* provider, StoreTable table, const StoreWalkWay& way);

// Walks this process stopped because they came back to a row (a tool that
// lists a walk's rows tells its caller the listing is incomplete).
unsigned long StoreWalksStopped();

// A walk over `table` met row `recNo` under an index entry that lastingly
// disagrees with it: the table mended (logged) unless the walk had it
// mended once already. 1 when mended, and the walk goes on from its place;
// 0 when the walk stops there (StoreWalkCameBack).
int StoreWalkMend(CStorageProvider* provider, StoreTable table, const std::string& what, StoreWalkTrail& trail,
                  long recNo);

// Logs that a walk over `table` met row `recNo` under an index entry that
// disagrees with it and stopped; the run's clean stop writes no stamp.
void StoreWalkCameBack(CStorageProvider* provider, StoreTable table, const std::string& what, long recNo);

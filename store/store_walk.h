// store/store_walk.h - library-only: the bounds of the store's walks over
// its tables. A walk remembers the rows it came to; one that comes back to
// a row it has seen is either meeting an object the caller moved on during
// the walk (the index agrees with the row there) or going round an index
// that disagrees with its table, and then ends with an error that names
// the table, instead of going round for ever: a walk goes backwards only
// from an entry that disagrees with its row, and a ring comes back to it.
#pragma once
#include <string>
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
  // Goes on with the walk named `walk` from the row `recNo` the object
  // stands for: a walk of its own from there when it was not on that walk.
  void Continue(const std::string& walk, double recNo);
  // True the first time the walk comes to the row, false when it came back.
  bool Visit(long recNo);

 private:
  std::string m_walk;
  bool m_isWalking = false;
  std::vector<bool> m_seen;
};

// After a step of a walk over `table`: `rc` 0 when the step landed on a row
// of the walk (the table stands on it), else the walk is at its end. 1 when
// the walk takes the row; 0 at the end, or when the walk came back to a row
// whose index entry disagrees with it (logged, naming the table and
// `what`). A row the walk came back to under an entry that agrees with it
// is taken again: the caller moved it on during the walk, or another
// process packed the table.
int StoreWalkArrive(CStorageProvider* provider, StoreTable table, const std::string& what,
                    StoreWalkTrail& trail, int rc);

// Walks this process stopped because they came back to a row (a tool that
// lists a walk's rows tells its caller the listing is incomplete).
unsigned long StoreWalksStopped();

// Logs that a walk over `table` came back to row `recNo` and stopped.
void StoreWalkCameBack(CStorageProvider* provider, StoreTable table, const std::string& what, long recNo);

// store/group_sync.h - fsyncs of concurrent committers taken together.
// Contract: SyncTogether returns once every path it was given is on the
// disk (or its fsync failed). Each path is synced on its own: a caller
// that names a path whose fsync is waiting to start shares that fsync;
// one that names a path whose fsync runs now gets the next one, shared by
// everyone who names the path meanwhile (an fsync covers only the writes
// made before it started). Fsyncs of different paths run at the same time,
// in the callers' threads and in a few helper threads of the process (for
// a caller with several paths), so no caller waits for files it did not
// name and a lone caller's files are not synced one after another.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// 1 when every path is on the disk; 0, with the text of the first
// failure, when an fsync failed.
int SyncTogether(const std::vector<std::string>& paths, std::string* errorText = nullptr);

// Statistics of this process, for tests and benchmarks: fsyncs issued by
// SyncTogether so far, the paths its callers handed in, and how often a
// waiting caller was woken (by the end of an fsync of a path it named).
struct GroupSyncCounts {
  uint64_t fsyncs = 0;
  uint64_t paths = 0;
  uint64_t wakeups = 0;
};
GroupSyncCounts GroupSyncStatistics();

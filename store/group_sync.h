// store/group_sync.h - fsyncs of concurrent committers taken together.
// Contract: SyncTogether returns once every path it was given is on the
// disk (or its fsync failed). Threads that call it while another thread's
// round of fsyncs runs join the next round; that round fsyncs each path
// once, however many threads named it, and its last caller to arrive
// waits no longer than one round. A single caller costs no wait at all.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// 1 when every path is on the disk; 0, with the text of the first
// failure, when an fsync failed.
int SyncTogether(const std::vector<std::string>& paths, std::string* errorText = nullptr);

// Statistics of this process, for tests and benchmarks: rounds run and
// fsyncs issued by SyncTogether so far.
struct GroupSyncCounts {
  uint64_t rounds = 0;
  uint64_t fsyncs = 0;
  uint64_t paths = 0;  // paths handed in by callers
};
GroupSyncCounts GroupSyncStatistics();

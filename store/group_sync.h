// store/group_sync.h - syncs of concurrent committers taken together.
// Contract: SyncTogether and SyncStoreFiles return once every path they
// were given is on the disk (or its sync failed), by a sync that began
// after the call did. A sync is shared: a caller that names something
// whose sync is waiting to start joins that sync; one that names something
// whose sync runs now gets the next one, shared by everyone who names it
// meanwhile (a sync covers only the writes made before it started).
// SyncTogether fsyncs each path on its own; fsyncs of different paths run
// at the same time, in the callers' threads and in a few helper threads of
// the process (for a caller with several paths), so no caller waits for
// files it did not name and a lone caller's files are not synced one
// after another. SyncStoreFiles syncs the whole file system of its paths
// at once where that is durable (platform::FileSystemSync), one sync for
// every caller of the moment whatever files they name, or fsyncs each
// path as SyncTogether does: elsewhere, and while the file system holds
// much file data not yet written.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

// 1 when every path is on the disk; 0, with the text of the first
// failure, when an fsync failed.
int SyncTogether(const std::vector<std::string>& paths, std::string* errorText = nullptr);

// The same for a commit of the store's files: 1 when every path is on the
// disk; 0, with the failure's text, when a sync failed or a path could not
// be examined. A failed sync of a whole file system fails every caller
// that shared it.
int SyncStoreFiles(const std::vector<std::string>& paths, std::string* errorText = nullptr);

// Tests: called at each call of SyncStoreFiles, in the caller's thread,
// with the paths it was given (a caller's calls end in turn: one round's
// paths are on the disk before the next round of that caller begins). An
// empty function removes the hook.
void SetStoreSyncRoundHookForTest(std::function<void(const std::vector<std::string>& paths)> hook);

// Tests: how SyncStoreFiles syncs from now on (kChosen, by the file
// systems, unless a test says otherwise).
enum class StoreSyncWay { kChosen, kWholeFileSystem, kEachFile };
void SetStoreSyncWayForTest(StoreSyncWay way);

// True when SyncStoreFiles syncs the whole file systems of paths on these
// file systems (kChosen): at least one where that is durable, and none of
// those holding much file data not yet written, as last looked at.
bool IsWholeStoreSyncChosen(const std::vector<platform::FileSystemOfPath>& fileSystems);

// Statistics of this process, for tests and benchmarks: fsyncs of single
// paths and syncs of whole file systems issued so far, the paths the
// callers handed in, and how often a waiting caller was woken (by the end
// of a sync of something it named).
struct GroupSyncCounts {
  uint64_t fsyncs = 0;
  uint64_t fileSystemSyncs = 0;
  uint64_t paths = 0;
  uint64_t wakeups = 0;
};
GroupSyncCounts GroupSyncStatistics();

// store/table_stamp.h - the stamp of a clean stop: what lets a server's
// start skip the full checks of its tables' first openings (every key of
// every tag against the rows, every memo entry) when nothing touched the
// tables since the server that wrote them stopped cleanly.
// Contract: the stamp names every table file of the store with its
// identity (platform::FileIdentity: device, inode, size, modification and
// change time in nanoseconds). It is written only by a server instance
// that started alone on the store, at a clean stop once every table file
// is synced, and only when no other process opened the store to write
// since that start (the writer mark below is still its own). A start takes
// it (reads it, removes it and syncs the folder) before any table is
// opened; any other process that opens the store removes it (and the
// writer mark) before it writes. So a run cut short (a kill, a crash, a
// power cut) leaves no stamp, and a table written by anyone after the stop
// changes its change time, which no program can set back: its first
// opening checks everything. A program that had a table open to write as
// the server started (its share record tells) keeps the server from
// writing its mark. After the stamp is in place the mark is asked again:
// a program that opened the store meanwhile removed the mark before it
// wrote, and the stamp then goes too.
// The files, in the store folder (binding):
//   "tables.stamp"   a first line "tables stamp 1", then a line for each
//                    table file: "<name> <device> <inode> <size>
//                    <modified ns> <changed ns>"
//   "tables.writer"  the mark of the server that may write the stamp: one
//                    line naming that process's run
#pragma once
#include <string>

inline constexpr const char* kTableStampFile = "tables.stamp";
inline constexpr const char* kTableWriterFile = "tables.writer";

// The server's start, after it joined the store's instances and before any
// table of `folder` is opened in the process: the stamp is read and
// removed (the folder synced). When `alone` (no other instance runs) the
// first openings of the tables whose files all match the stamp skip the
// full checks, and this process's writer mark is written. false, with the
// reason, when a stamp there cannot be removed or the mark cannot be
// written: nothing is then skipped and no stamp will be written.
bool TakeTableStamp(const std::string& folder, bool alone, std::string* error = nullptr);

// The server's clean stop, after its last store object was released: when
// the writer mark is still this process's own and `alone`, every table file
// is synced, the stamp written beside it under another name, synced,
// renamed over it and the folder synced; the mark is removed. true when a
// stamp was written; false, with why not, otherwise.
bool WriteTableStamp(const std::string& folder, bool alone, std::string* error = nullptr);

// Every process other than the server that took the stamp, before it
// changes a table file of the folder (CStorageProvider: the first change
// through each opening of a file, told by the table engine; a process that
// only reads calls nothing): the writer mark and the stamp are removed,
// the folder synced when a stamp was there. false when a stamp there could
// not be removed.
bool LeaveTableStamp(const std::string& folder);

// A server that took the stamp of `folder` and goes to another store
// folder instead, before it opened any table there (the store's folder
// chosen in its window): its writer mark there is removed and nothing of
// the folder is vouched for. false when its mark could not be removed.
bool DropTableStamp(const std::string& folder);

// Whether the first opening of the table at `tablePath` (no extension) may
// skip its full checks: its stamp was taken by this process and each of
// its files (the extensions given) is as the stamp names it now.
bool TableStampVouches(const std::string& tablePath, bool hasMemo, bool hasIndex);

// Tests: forgets what this process took or left, as a new process would.
void ForgetTableStampForTest();

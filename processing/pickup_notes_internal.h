// processing/pickup_notes_internal.h - what the pick-up import keeps in
// mind of a folder's files from one pass to the next: whether a file is
// ready to be taken, and which files it left were logged already.
// Contract: one set of notes for the process, shared by every import of
// it (the router's and the rules'), safe between threads. The notes of a
// file no longer in its folder go at that folder's next pass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// True when the file at `path` may be taken now: no program has it open
// for writing (as far as the system tells), its inode, size and
// modification time are what the last pass that looked at it saw (a file
// not seen before, or another file under the name, counts as unmoved),
// and its change time is the settle
// time old (by the clock of SetPickupClockForTest). False for a file that
// is gone or no regular file. Notes what it saw for the next pass.
bool IsPickupFileReady(const std::string& path);
// Forgets what IsPickupFileReady saw at the path: the file was taken away
// (claimed), so the next one of that name is new.
void ForgetPickupFile(const std::string& path);
// True the first time a file is left for `why`, and again once its
// content or the reason changed: one log line while it stays as it is.
// The note follows the file (its device and inode) through renames.
bool IsPickupFileNewlyLeft(const std::string& path, const std::string& why);
// Forgets the notes of the folder's files whose names are not listed.
void PrunePickupNotes(const std::string& folder, const std::vector<std::string>& names);

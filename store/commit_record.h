// store/commit_record.h - the record of the commits and deletions under way
// in a store: the only proof on which the recovery removes a message.
// Contract: every process that stores or deletes messages keeps a record of
// its own in the store folder, "commits-<process id>-<token>.rec", made at
// its first need and locked (byte 0, an open-file-description lock) for the
// process's life: a record whose lock another handle can take is one whose
// process ended, however it ended. A message is named in it
//  - as a commit under way from the moment its id is handed out (before any
//    file of it is written) until a live envelope row naming it, or its
//    deletion, is on the disk (or its files were discarded);
//  - as a deletion under way from before an envelope row or the message's
//    row is deleted until its files are gone.
// A name is written before what it covers and reaches the disk no later
// than it: the caller syncs the paths NoteUnderWay gives with the round
// that carries the files or rows it covers. A name is retired (its slot
// blanked, no sync) only once what ends it is on the disk. Only a name's
// presence proves anything: a record lost, cut, torn or unreadable names
// nothing, and the recovery then keeps the message and gives it a home.
// Thread-safe; a child made by fork starts a record of its own.
//
// Binding (the file's form): slots of 32 bytes from the file's start. A
// slot in use reads "K IIIIIIIIIIIIIIII CCCCCCCC", four blanks and a line
// feed: K the kind ('C' a commit, 'D' a deletion), I the message id in 16
// upper-case hexadecimal digits, C in 8 the FNV-1a (32 bits) of the record's
// file name and the slot's first 18 bytes; a free slot is 31 blanks and a
// line feed. A slot whose check fails names nothing.
#pragma once
#include <set>
#include <string>
#include <vector>

inline constexpr const char* kCommitRecordPrefix = "commits-";
inline constexpr const char* kCommitRecordExt = ".rec";

enum class UnderWay : char { kCommit = 'C', kDeletion = 'D' };

// Names the message in this process's record of the store folder. The
// paths whose sync puts the name on the disk (the record, and the store
// folder when the record was made now); empty when it could not be written
// (logged; the recovery then keeps the message). A name noted twice is
// retired twice.
std::vector<std::string> NoteUnderWay(const std::string& storeFolder, UnderWay kind, double id);
// Retires one naming of the message (nothing when this process does not
// name it).
void RetireUnderWay(const std::string& storeFolder, UnderWay kind, double id);
// This process's record of the store folder ("" before its first name).
std::string UnderWayRecordPath(const std::string& storeFolder);
// Whether this process names the message so now.
bool IsNamedUnderWay(const std::string& storeFolder, UnderWay kind, double id);

// What the records of a store folder name, for the recovery.
struct UnderWayRecords {
  // Named by the records of processes that ended: proof.
  std::set<double> commits;
  std::set<double> deletions;
  // Named by the records of running processes (this one's included):
  // under way now, neither removed nor given a home.
  std::set<double> running;
  // The files of the records whose process ended.
  std::vector<std::string> ended;
};
UnderWayRecords ReadUnderWayRecords(const std::string& storeFolder);
// Removes the records of ended processes once what they name was dealt
// with, then syncs the folder. false (logged) when one stays.
bool RemoveEndedRecords(const std::string& storeFolder, const std::vector<std::string>& files);

// Tests: writes a record as a process that ended leaves it (no lock held),
// naming each message of `commits` and `deletions`; its path.
std::string WriteEndedRecordForTest(const std::string& storeFolder, const std::vector<double>& commits,
                                    const std::vector<double>& deletions);

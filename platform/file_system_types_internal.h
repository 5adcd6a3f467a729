// platform/file_system_types_internal.h - the file-system type numbers
// statfs reports, for the platform's own files.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

inline constexpr unsigned long kExt4FileSystem = 0xEF53UL;  // ext2, ext3 and ext4 alike
inline constexpr unsigned long kTmpFileSystem = 0x01021994UL;
inline constexpr unsigned long kBtrfsFileSystem = 0x9123683EUL;
inline constexpr unsigned long kXfsFileSystem = 0x58465342UL;
inline constexpr unsigned long kF2fsFileSystem = 0xF2F52010UL;
inline constexpr unsigned long kOverlayFileSystem = 0x794C7630UL;
inline constexpr unsigned long kNfsFileSystem = 0x6969UL;

// What the platform knows of one file system, by its type number and the
// system's description of it under `root` ("" for the system's own /sys
// and /proc; tests give a tree of their own): whether one sync of the
// whole file system is durable, whether a commit of its journal is once
// each file's data is written, and where the kernel counts its data not
// yet written and its fast commits.
struct FileSystemTraits {
  bool isWholeSyncDurable = false;
  bool isJournalCommitWhole = false;
  std::string unwrittenBlocksFile;  // a count of blocks; empty when not known
  std::string fastCommitsFile;      // empty when the system makes none
};
FileSystemTraits ClassifyFileSystem(unsigned long type, const std::string& root, unsigned major, unsigned minor);

// Whether the file system's journal made fast commits, by the kernel's
// counts in `fastCommitsFile` ("N commits", "N ineligible"): true when
// either is above 0 or the file cannot be read as that.
bool MadeFastCommits(const std::string& fastCommitsFile);

}  // namespace platform

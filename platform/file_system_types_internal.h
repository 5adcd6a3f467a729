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
// system's description of its device under `sysRoot` ("/sys"; tests give
// a tree of their own): whether one sync of the whole file system is
// durable, and where the kernel counts its data not yet written.
struct FileSystemTraits {
  bool isWholeSyncDurable = false;
  std::string unwrittenBlocksFile;  // a count of blocks; empty when not known
};
FileSystemTraits ClassifyFileSystem(unsigned long type, const std::string& sysRoot, unsigned major, unsigned minor);

}  // namespace platform

// platform/file_system_types_internal.h - the file-system type numbers
// statfs reports, for the platform's own files.
#pragma once

namespace platform {

inline constexpr unsigned long kExt4FileSystem = 0xEF53UL;  // ext2, ext3 and ext4 alike
inline constexpr unsigned long kTmpFileSystem = 0x01021994UL;
inline constexpr unsigned long kBtrfsFileSystem = 0x9123683EUL;
inline constexpr unsigned long kXfsFileSystem = 0x58465342UL;
inline constexpr unsigned long kF2fsFileSystem = 0xF2F52010UL;
inline constexpr unsigned long kOverlayFileSystem = 0x794C7630UL;
inline constexpr unsigned long kNfsFileSystem = 0x6969UL;

}  // namespace platform

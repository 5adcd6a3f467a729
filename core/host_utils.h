// core/host_utils.h - what the server asks the host about itself, and small
// file-system chores: own addresses, free disk space, existence tests,
// folder creation, unique file names, registry tree copy, the service
// account logon, and the window conveniences a console-less build answers.
// Contract: results as 1/0 (or the value named) as each declaration says;
// failures change no output. Callable from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/message_queue.h"

namespace platform {
class RegKey;
struct SystemAccount;
}  // namespace platform

// 1 when the IPv4 address (network order) is one of the server's own: the
// SMTP address of "Ports\Ports0" when that section is enabled and holds a
// valid address, else the addresses the host name resolves to. The list is
// built on first use and kept.
int IsOwnAddress(uint32_t address);
// Forgets the own-address list so the next IsOwnAddress builds it again
// (for tests and a settings reload).
void ResetOwnAddressList();
// Appends the dotted addresses of the host name, then "127.0.0.1"; 0 (and
// the array unchanged) when the host name or its addresses cannot be had.
int GetLocalAddresses(std::vector<std::string>& out);
// Total and free bytes of the volume holding the path, and optionally its
// name, serial number and cluster geometry; 0 when it cannot be queried.
int GetDiskFreeSpaceForPath(const std::string& root, uint64_t& totalBytes, uint64_t& freeBytes,
                            std::string* volumeName = nullptr, uint32_t* serialNumber = nullptr,
                            uint32_t* sectorsPerCluster = nullptr, uint32_t* bytesPerSector = nullptr);
// 1 when the path is a file that can be opened for reading.
int FileExists(const std::string& path);
// Creates every folder of the path's folder part (what precedes its last
// "/" or "\"); 0 when the last creation succeeded, else its error number
// (EEXIST when it was there). A path without a folder part gives 0.
int MakeDirectoryPath(const std::string& path);
// Creates a new empty file "T<hex>.tmp" in the temporary folder ("./" when
// that cannot be read) and puts its name into `out`; the number, 0 on
// failure.
uint32_t MakeTempFileName(std::string& out);
// Creates a new empty file folder + prefix + number + extension and puts
// its name into `out`: the file exists when this returns, so no other
// thread or process gets the same name. 1, or 0 after 10000 tries.
int MakeUniqueFileName(const std::string& folder, const std::string& prefix, const std::string& extension,
                       std::string& out);
int MakeUniqueTempName(const std::string& folder, const std::string& extension, std::string& out);
// Copies every subkey of the source (recursively, with its values) under
// the destination; the values of the two keys given are not copied. 0, or
// the first registry error.
long RegCopyKeyTree(const platform::RegKey& destination, const platform::RegKey& source);
// Logs the account of General\NTAccount on with General\NTPwd, once: 1 on
// success; 0 when already done, no account is set or the logon is refused.
int GetNTAccount();
// The account GetNTAccount logged on; false before that.
bool GetServiceAccount(platform::SystemAccount& out);
// Forgets the service account (for tests).
void ResetServiceAccount();
// 1 when terminal services exist; 0 here (see the Decision in the source).
int LoadWtsApi();

// A small icon of a file's type. Decision: there is no shell to ask, so a
// handle names a kind of file (by the name's extension, letter case aside)
// whose picture the console draws itself (toolkit/file_icons.h); it holds
// nothing to destroy. Any name gets an icon, the generic one when its
// extension is not known; an empty name gets kNoIcon.
using IconHandle = uint32_t;
inline constexpr IconHandle kNoIcon = 0;
enum FileIconKind : IconHandle {
  kFileIconGeneric = 1,
  kFileIconText,
  kFileIconDocument,
  kFileIconSpreadsheet,
  kFileIconPresentation,
  kFileIconPdf,
  kFileIconImage,
  kFileIconAudio,
  kFileIconVideo,
  kFileIconArchive,
  kFileIconProgram,
  kFileIconWeb,
  kFileIconMessage,
  kFileIconLast = kFileIconMessage,
};
IconHandle GetFileIcon(const std::string& fileName);
// Lets the administrator pick a folder; 1 with the folder (ending in "/")
// in `out`, 0 when cancelled, which is always the answer without a console.
int BrowseForFolder(std::string& out, platform::WindowHandle owner);
int BrowseForFolderToWindow(platform::WindowHandle window, platform::WindowHandle owner);

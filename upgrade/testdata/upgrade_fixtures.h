// upgrade/testdata/upgrade_fixtures.h - stores the upgrade tests start
// from, made with our own table engine: a small older-generation
// installation (its four tables, message and side files, list files and
// its settings under the older product key), and a store of the previous
// layout made by downgrading a store of the current one.
// Contract: each maker writes into an existing empty folder and the
// settings file in use; false with a reason when something failed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the older installation holds, for the tests to check against.
namespace fixture3 {
inline constexpr const char* kPrimaryDomain = "example.test";
inline constexpr const char* kOtherDomain = "other.test";
// Old box ids.
inline constexpr uint32_t kPostmasterId = 1;
inline constexpr uint32_t kSkippedSystemId = 2;  // TYPE 8: not imported
inline constexpr uint32_t kAliceId = 3;
inline constexpr uint32_t kListId = 5;
inline constexpr uint32_t kGroupId = 6;
inline constexpr uint32_t kAliasId = 7;
inline constexpr uint32_t kLostAliasId = 8;  // points at the skipped box
inline constexpr uint32_t kShortcutId = 9;
inline constexpr uint32_t kForwardId = 10;
inline constexpr uint32_t kInfoId = 11;
inline constexpr uint32_t kRobotId = 12;
inline constexpr uint32_t kSystemCarolId = 14;  // empty domain: imported first
inline constexpr uint32_t kCarolId = 15;        // same name: refused
inline constexpr uint32_t kBobId = 26;          // side files "MB1a"
// Message ids and what their files hold.
inline constexpr double kMessageAlice = 1;       // alice (read) and bob
inline constexpr double kMessageLongLine = 255;  // "M00000FF", a 70000-byte line
inline constexpr double kMessageStg0 = 4999;     // stg0
inline constexpr double kMessageStg1 = 5000;     // stg1
inline constexpr double kMessageNoBox = 6000;    // only the skipped box
inline constexpr double kMessageNoFile = 6001;   // its file is missing
inline constexpr std::size_t kLongLineLength = 70000;
inline constexpr double kFirstExtraMessage = 7000;
}  // namespace fixture3

// The older-generation installation in `folder` (the older key's SpoolDir
// names it). `extraMessages` more messages (ids from kFirstExtraMessage,
// each for alice and bob) make a run long enough to be cut at many places.
bool MakeOldInstallation(const std::string& folder, std::string& error, int extraMessages = 0);
// The older key's settings of that installation, naming `folder` as its
// store (MakeOldInstallation writes them first; a copy of the installation
// elsewhere takes them anew).
bool WriteOldInstallationSettings(const std::string& folder, std::string& error);

// A current store in `folder` with a domain, boxes, folders and mail, then
// brought back to the previous layout: the envelope and folder tables
// without FLDRUID and NEXTUID under the previous layout's own file names
// ("folders4.dbf" in lower case), mail under the boxes themselves, no
// folder rows for the boxes, one deleted envelope row, version 1.
// `extraMessages` more messages go to alice, in turn to her Inbox and her
// Archive.
bool MakePreviousLayoutStore(const std::string& folder, std::string& error, int extraMessages = 0);
namespace fixture41 {
inline constexpr const char* kDomain = "example.test";
inline constexpr int kAliceInboxMessages = 2;  // one of them read
inline constexpr int kPostmasterMessages = 1;
inline constexpr int kArchiveMessages = 3;                // in alice's folder "Archive"
inline constexpr int kListRootMessages = 1;               // held in the list box "lister" itself
inline constexpr const char* kFoldersTable = "folders4";  // the previous layout's name
}  // namespace fixture41

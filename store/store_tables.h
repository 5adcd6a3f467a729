// store/store_tables.h - the six tables of a store folder: names, field
// layouts, index tags and the widths the store's keys are built from.
// Binding: this is the store's file format. The upgrade program and every
// process sharing a store read the same tables, so no name, type, width,
// order or tag expression here may change.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct FIELD4INFO;
struct TAG4INFO;

enum class StoreTable { kStore4, kMsgs4, kMsgsEnv4, kMsgBoxes4, kFolders4, kDomains };
inline constexpr std::size_t kStoreTableCount = 6;

// One table: its name (the file stem in the store folder), its fields in
// file order (terminated by a null name) and its tags (null for Store4,
// which has no index; otherwise terminated by a null name).
struct StoreTableLayout {
  const char* name;
  const FIELD4INFO* fields;
  const TAG4INFO* tags;
  bool hasMemo;
};

const StoreTableLayout& GetStoreTableLayout(StoreTable table);

// The files of the folder named as a store table's file (.dbf, .fpt, .cdx
// of the six tables) whatever their letter case, sorted; empty when there
// are none or the folder cannot be read.
std::vector<std::string> StoreTableFilesIn(const std::string& folder);

// The layout version record 1 of the folder's Store4 holds, its file found
// whatever the letter case of its name (a store copied from a file system
// blind to case may hold "STORE4.DBF"); -1 when there is none or it cannot
// be read. Reads only.
long StoreLayoutVersionIn(const std::string& folder);

// Made in a store folder before a new store's first table and removed once
// every table of it is on the disk: a store folder holding it holds a store
// whose making was cut short (a kill, a power cut), into which nothing was
// ever written but the making itself, so it is made anew.
inline constexpr const char kStoreMakingMark[] = "StoreMaking.unfinished";

// Widths the store builds seek keys and fixed areas from.
inline constexpr unsigned kIdFieldWidth = 20;        // every id and NEXTID
inline constexpr unsigned kTypeFieldWidth = 10;      // TYPE in keys
inline constexpr unsigned kBoxNameWidth = 64;        // MsgBoxes4.BOX
inline constexpr unsigned kFolderNameWidth = 64;     // Folders4.NAME
inline constexpr unsigned kDomainNameWidth = 128;    // Domains.NAME
inline constexpr unsigned kDomainKeyWidth = 64;      // FindDomain keys: first 64
inline constexpr unsigned kPasswordWidth = 32;       // one cipher block
inline constexpr unsigned kBoxDataWidth = 4096;      // MsgBoxes4.DATA
inline constexpr unsigned kEnvelopeDataWidth = 256;  // MsgsEnv4.DATA
inline constexpr unsigned kDateFieldWidth = 8;       // raw OLE date bytes

// Store4 rows, by record number.
inline constexpr long kStoreVersionRecord = 1;
inline constexpr long kNextMessageIdRecord = 2;
inline constexpr long kNextObjectIdRecord = 3;
// What a new store holds in them.
inline constexpr double kStoreLayoutVersion = 2;
inline constexpr double kFirstMessageId = 1;
inline constexpr double kFirstObjectId = 3;

// The store-level queue boxes of every store.
inline constexpr const char kInBoxName[] = "INPROGRESS";
inline constexpr const char kOutBoxName[] = "OUTGOING";
inline constexpr double kInBoxId = 1;
inline constexpr double kOutBoxId = 2;

// store/store_tables.cpp - the layouts of the six store tables.
#include "store/store_tables.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/profile.h"
#include "tables/code4.h"
#include "tables/d4data.h"
#include "tables/f4field.h"
#include "tables/error4.h"
#include "tables/index4.h"

namespace {

// Holds the field and tag arrays of the six store tables, gathers them in one constant array, and
// answers two questions about a store folder straight from the disk, without a store object. The
// lookup hands out references into that array, which stay valid for the life of the process. The
// file search and the version read take their file names from the same entries, so a table's name
// stands in one place. The filter below is on every tag: a row marked deleted leaves the index, so
// unique keys bind live rows only.
constexpr const char* kNotDeleted = ".NOT. DELETED()";

const FIELD4INFO kMsgs4Fields[] = {
    {"MSGID", 'N', 20, 0, 0},     {"DATE", 'C', 8, 0, 0},  {"FROM", 'C', 128, 0, 0},
    {"ERRORSTO", 'C', 128, 0, 0}, {"SIZE", 'N', 20, 0, 0}, {"TYPE", 'N', 10, 0, 0},
    {"PSTAT", 'N', 10, 0, 0},     {"ENCRYPTED", 'L', 1, 0, 0}, {nullptr, 0, 0, 0, 0},
};
// Unique here but not in MsgsEnv4: a message has one live row, while several envelopes may carry
// its MSGID.
const TAG4INFO kMsgs4Tags[] = {
    {"MSGID", "MSGID", kNotDeleted, r4unique, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

const FIELD4INFO kMsgsEnv4Fields[] = {
    {"MSGID", 'N', 20, 0, 0},    {"BOX", 'C', 64, 0, 0},       {"DOMAIN", 'C', 64, 0, 0},
    {"STATE", 'N', 10, 0, 0},    {"TRIES", 'N', 10, 0, 0},     {"REASON", 'C', 4, 0, 0},
    {"DATE", 'C', 8, 0, 0},      {"PRIORITY", 'N', 1, 0, 0},   {"PARENTID", 'N', 20, 0, 0},
    {"WASREAD", 'L', 1, 0, 0},   {"LASTREAD", 'C', 8, 0, 0},   {"WASFORWARD", 'L', 1, 0, 0},
    {"EXTRAHEAD", 'M', 10, 0, 0}, {"DATA", 'C', 256, 0, 0},    {"TYPE", 'N', 10, 0, 0},
    {"FLDRUID", 'N', 10, 0, 0},  {nullptr, 0, 0, 0, 0},
};
// STR pads numbers on the left to a fixed width, so text order is number order: PARENTID 7 becomes
// 19 blanks and "7", ahead of 10. HYARCHY is 20+10+64+64+20 = 178 characters; its first 20 pick
// out a folder, its first 30 a folder's envelopes in one state.
const TAG4INFO kMsgsEnv4Tags[] = {
    {"MSGID", "MSGID", kNotDeleted, 0, 0},
    {"HYARCHY", "STR(PARENTID,20,0) + STR(STATE,10,0) + UPPER(DOMAIN) + UPPER(BOX) + STR(MSGID,20,0)", kNotDeleted, 0,
     0},
    {"FLDRUID", "STR(PARENTID,20,0) + STR(FLDRUID,10,0)", kNotDeleted, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

const FIELD4INFO kMsgBoxes4Fields[] = {
    {"ID", 'N', 20, 0, 0},       {"DOMAINID", 'N', 20, 0, 0},  {"BOX", 'C', 64, 0, 0},
    {"PASSWORD", 'C', 32, 0, 0}, {"NAME", 'C', 254, 0, 0},     {"TYPE", 'N', 10, 0, 0},
    {"ARCHIVE", 'L', 1, 0, 0},   {"USEAUTOTXT", 'L', 1, 0, 0}, {"AUTOTEXT", 'M', 10, 0, 0},
    {"USESIG", 'L', 1, 0, 0},    {"SIGTEXT", 'M', 10, 0, 0},   {"DATE", 'C', 8, 0, 0},
    {"DATA", 'C', 4096, 0, 0},   {nullptr, 0, 0, 0, 0},
};
// ADDRESS lets a box name stand once in a domain whatever its case; another domain may use the
// same name.
const TAG4INFO kMsgBoxes4Tags[] = {
    {"ADDRESS", "STR(DOMAINID,20,0) + UPPER(BOX)", kNotDeleted, r4unique, 0},
    {"ID", "ID", kNotDeleted, r4unique, 0},
    {"DOMAIN", "DOMAINID", kNotDeleted, 0, 0},
    {"TYPE", "STR(TYPE,10,0) + STR(DOMAINID,20,0)", kNotDeleted, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

const FIELD4INFO kFolders4Fields[] = {
    {"PARENTID", 'N', 20, 0, 0}, {"ID", 'N', 20, 0, 0},         {"NAME", 'C', 64, 0, 0},
    {"TYPE", 'N', 10, 0, 0},     {"ATTRIBUTES", 'N', 10, 0, 0}, {"NEXTUID", 'N', 10, 0, 0},
    {nullptr, 0, 0, 0, 0},
};
const TAG4INFO kFolders4Tags[] = {
    {"HYARCHY", "STR(PARENTID,20,0) + UPPER(NAME)", kNotDeleted, r4unique, 0},
    {"ID", "ID", kNotDeleted, r4unique, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

const FIELD4INFO kDomainsFields[] = {
    {"ID", 'N', 20, 0, 0},    {"NAME", 'C', 128, 0, 0},    {"ATTRIBUTES", 'N', 10, 0, 0},
    {"UNDEL", 'N', 10, 0, 0}, {"UNKBOXID", 'N', 20, 0, 0}, {"PASSWORD", 'C', 32, 0, 0},
    {nullptr, 0, 0, 0, 0},
};
const TAG4INFO kDomainsTags[] = {
    {"ID", "ID", kNotDeleted, r4unique, 0},
    {"NAME", "UPPER(NAME)", kNotDeleted, r4unique, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

const FIELD4INFO kStore4Fields[] = {
    {"NEXTID", 'N', 20, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

// Entries must keep the order of StoreTable, whose values index this array; a swap would compile
// and hand out another table's layout. The last value is true just where the fields include a memo
// ('M').
const StoreTableLayout kLayouts[kStoreTableCount] = {
    {"Store4", kStore4Fields, nullptr, false},
    {"Msgs4", kMsgs4Fields, kMsgs4Tags, false},
    {"MsgsEnv4", kMsgsEnv4Fields, kMsgsEnv4Tags, true},
    {"MsgBoxes4", kMsgBoxes4Fields, kMsgBoxes4Tags, true},
    {"Folders4", kFolders4Fields, kFolders4Tags, false},
    {"Domains", kDomainsFields, kDomainsTags, false},
};

}  // namespace

const StoreTableLayout& GetStoreTableLayout(StoreTable table) { return kLayouts[static_cast<std::size_t>(table)]; }

std::vector<std::string> StoreTableFilesIn(const std::string& folder) {
  auto lower = [](std::string text) {
    for (char& c : text) {
      // Folds ASCII letters only, whatever the locale; other bytes stay as they are.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  std::vector<std::string> names;
  for (const StoreTableLayout& layout : kLayouts) {
    // Makes 6 x 3 = 18 names, some of which no table has (store4.cdx); they are only compared
    // against.
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) names.push_back(lower(std::string(layout.name) + ext));
  }
  std::vector<std::string> found;
  std::error_code error;
  // With an error code nothing is thrown here: a folder that cannot be opened skips the loop, and
  // a failed increment ends it with the names found so far.
  std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (std::find(names.begin(), names.end(), lower(name)) != names.end()) found.push_back(name);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

long StoreLayoutVersionIn(const std::string& folder) {
  std::string path = folder.empty() ? std::string("./") : folder;
  if (path.back() != '/') path += '/';
  path = platform::FindFileNoCase(path + kLayouts[static_cast<std::size_t>(StoreTable::kStore4)].name + ".dbf");
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return -1;
  CODE4 code;
  if (code4init(&code, nullptr, kCode4LibraryVersion, 0, 1) != 0) return -1;
  // Set before d4open, since they govern how it opens the file. Store4 has no index to open along
  // with it.
  code.errOff = 1;
  code.errOpen = 0;
  code.autoOpen = 0;
  code.readOnly = 1;
  long version = -1;
  // Opened by the name found, its extension included: the engine adds none.
  DATA4* data = d4open(&code, path.c_str());
  // Each step runs only if the one before succeeded, so a failed open, a missing field or an
  // absent record 1 leaves version at -1.
  FIELD4* nextId = data != nullptr && code.errorCode >= 0 ? d4field(data, "NEXTID") : nullptr;
  if (nextId != nullptr && d4go(data, kStoreVersionRecord) == 0 && code.errorCode >= 0) version = f4long(nextId);
  // Every path after a successful code4init comes through here. It closes the table too, so
  // version is read out first.
  code4initUndo(&code);
  return version;
}

// tables/cdx_check.h - walking a compound index file and reporting faults.
// Contract: CdxCheck reads the file block by block without the tag code
// (no cache, no repair) and lists every fault it finds: key order within
// and across blocks, interior entries that disagree with their child,
// sibling chains, key counts and widths, blocks reached twice, the free
// list, blocks that belong to nothing, and record numbers the table does
// not have. Result 0 clean, 1 faults found, 2 the file could not be read.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CDX4CHECKOPTIONS {
  long recordCount = -1;  // record numbers above it are faults; -1 unknown
  // Key type letter per tag name (decides the pad byte); others are
  // guessed from the key expression and `fieldTypes`.
  std::map<std::string, char> keyTypes;
  std::map<std::string, char> fieldTypes;  // upper-case field name -> type
};

struct CDX4CHECKREPORT {
  std::vector<std::string> faults;
  std::map<std::string, uint64_t> keyCounts;  // tag name -> keys
  std::vector<std::string> tagOrder;          // tag names in directory order
};

int CdxCheck(const std::string& path, const CDX4CHECKOPTIONS& options, CDX4CHECKREPORT* report);

// Reads the record count and the field types of a data file's header for
// the options above; false when it cannot be read.
bool CdxCheckReadTable(const std::string& dbfPath, CDX4CHECKOPTIONS* options);

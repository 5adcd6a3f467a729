// tables/cdx_check.h - walking a compound index file and reporting faults.
// Contract: CdxCheck reads the file block by block without the tag code
// (no cache, no repair) and lists every fault it finds: key order within
// and across blocks, interior entries that disagree with their child,
// sibling chains, key counts and widths, blocks reached twice, the free
// list, blocks that belong to nothing, and record numbers the table does
// not have, or (the table's count given) a key count other than the
// table's record count in a tag that holds every record. Tag headers may sit anywhere after the file header (other
// engines put them on 512-byte boundaries between blocks); every byte
// after the file header must belong to exactly one header, tag block or
// free block. Result 0 clean, 1 faults found, 2 the file could not be read.
// Every block is read once: a tag is walked level by level, each block
// held against the entry of its parent that leads to it, its neighbours
// on the level and the blocks reached before it (a cycle or a block two
// parents name is reached twice).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class Index4Io;

struct CDX4CHECKOPTIONS {
  long recordCount = -1;  // record numbers above it are faults; -1 unknown
  // Key type letter per tag name (decides the pad byte); others are
  // guessed from the key expression and `fieldTypes`.
  std::map<std::string, char> keyTypes;
  std::map<std::string, char> fieldTypes;  // upper-case field name -> type
  // Whether bytes that no header, tag block or free block claims are a
  // fault; else they are listed apart (CDX4CHECKREPORT::lostRoom). Such
  // bytes are lost room, not damage to a tree (a change cut short after it
  // wrote a new block and before its parent, or after its parent and
  // before the free list, leaves one).
  bool reportUnclaimed = true;
  // Whether `recordCount` is the table's own (read from it): then each tag
  // without a filter and without a unique or candidate mark holds one key
  // per record, deleted ones too, and fewer or more is a fault (a process
  // killed between a row and its keys leaves a row without them).
  bool isTableCount = false;
};

// Each leaf entry of a tag as the walk meets it (key order when the tree
// is sound): tag name, key bytes (the tag's key length) and record.
using CDX4ENTRYFN = std::function<void(const std::string& tag, const char* key, uint32_t rec)>;

// The shape of one tag's tree.
struct CDX4TAGSHAPE {
  uint64_t keys = 0;
  uint64_t leaves = 0;
  uint64_t interior = 0;     // interior blocks, the root among them
  uint64_t interiorEntries = 0;  // of the interior blocks below the root
  uint64_t interiorRoom = 0;     // entries those could hold
  int depth = 0;             // levels, 1 for a root leaf
  uint64_t leafBytes = 0;    // bytes the leaves' entries and keys take
  uint64_t leafRoom = 0;     // bytes the leaves could hold (block size - 24 each)
  double KeysPerLeaf() const { return leaves != 0 ? static_cast<double>(keys) / leaves : 0; }
  double LeafFill() const { return leafRoom != 0 ? static_cast<double>(leafBytes) / leafRoom : 0; }
  double InteriorFill() const {
    return interiorRoom != 0 ? static_cast<double>(interiorEntries) / interiorRoom : 0;
  }
};

struct CDX4CHECKREPORT {
  std::vector<std::string> faults;
  // Without `reportUnclaimed`: the ranges no header, tag block or free
  // block claims.
  std::vector<std::string> lostRoom;
  std::map<std::string, uint64_t> keyCounts;  // tag name -> keys
  std::map<std::string, CDX4TAGSHAPE> shapes;  // tag name -> shape
  std::vector<std::string> tagOrder;          // tag names in directory order
};

int CdxCheck(const std::string& path, const CDX4CHECKOPTIONS& options, CDX4CHECKREPORT* report);
// The same through a file already open (an index in use): what it reads
// is one state of the file only when no change is written meanwhile,
// which the caller rules out (a lock) or confirms afterwards. `onEntry`,
// when given, is handed every leaf entry.
int CdxCheckIo(Index4Io& io, const CDX4CHECKOPTIONS& options, CDX4CHECKREPORT* report,
               const CDX4ENTRYFN& onEntry = {});

// Reads the record count and the field types of a data file's header for
// the options above; false when it cannot be read.
bool CdxCheckReadTable(const std::string& dbfPath, CDX4CHECKOPTIONS* options);

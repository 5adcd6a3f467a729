// tables/index4_internal.h - index-layer helpers shared by its own files.
// Folder-only: index4.cpp, tfile4.cpp, tag4.cpp, index4_data.cpp, tests.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tables/file4.h"
#include "tables/index4.h"

constexpr int kI4HeaderSize = 1024;

// Key shape of a tag from its header, key type and the block size.
void I4SetShape(TAG4& tag, uint32_t blockSize);
// Options byte for a unique code (0x60 plus unique or candidate bits).
uint8_t I4OptionsFor(int uniqueCode);
bool I4IsValidGeometry(uint32_t blockSize, uint32_t multiplier);
// Tag name as stored: upper case, at most 10 characters, no trailing blanks.
std::string I4TagName(const std::string& name);
// Sets up the directory tag of a new or opened index.
void I4InitDirectory(INDEX4* index);

// Writes a tag's blocks bottom-up from entries given in ascending order
// (the bulk build). Blocks are taken from the end of the file and written
// in batches; all are written when Finish returns 0.
class T4Builder {
 public:
  T4Builder(TAG4* tag, uint32_t recordCount);
  // Adds the next entry; 0 or an error.
  int Add(const char* key, uint32_t rec);
  // Writes the partial blocks up to a single root; sets the tag's root.
  int Finish();
  uint32_t Count() const { return m_count; }

 private:
  int Emit(size_t level);
  int AddInterior(size_t level, const char* key, uint32_t rec, uint32_t child);
  int WriteNode(const b4::B4NODE& node);
  int Drain();

  TAG4* m_tag;
  uint32_t m_recordCount;
  uint32_t m_count = 0;
  std::vector<b4::B4NODE> m_levels;  // block being filled per level (0 = leaves)
  std::vector<uint32_t> m_written;   // blocks written per level
  std::map<uint32_t, std::vector<uint8_t>> m_pending;  // block images not yet written
};

// Rewrites the whole file: the directory, then each tag filled by `fill`
// (empty tags when null), then all headers and the length (not flushed to
// disk). The version counter becomes the last seen value plus one.
int I4WriteAll(INDEX4* index, const std::function<int(TAG4*, T4Builder&)>& fill);
// Reads and checks the tag header at `headerRef` into `tag` (name cut
// to 10 characters, upper case). 0 or e4index / e4read.
int tfile4open(TAG4* tag, INDEX4* index, uint32_t headerRef, const char* name);
// Reads the file header, the directory and every tag header.
int I4ReadHeaders(INDEX4* index, const std::function<char(const TAG4&)>& keyTypeOf);

struct SORT4;
// Rebuilds every tag: `keys` puts the (key, record) entries of every tag
// into that tag's sort (sorts[i] for tags[i]) in one pass; a unique tag
// meeting a duplicate follows its unique code (20 stops the build with
// r4unique, -340 fails, 25 drops it). `sortMemory` 0 takes each sort's
// default budget. Nothing is flushed to disk (closing the file does that).
// 0, r4unique or negative.
int I4Rebuild(INDEX4* index, const std::function<int(const std::vector<SORT4*>&)>& keys, size_t sortMemory = 0);

// Whether a lock another handle holds is the writer's mark (index4.h): that
// one byte, taken exclusively, as no other program takes it.
inline bool I4IsMark(const platform::LockQuery& holder) {
  return holder.isLocked && holder.isExclusive && holder.start == static_cast<int64_t>(kLock4IndexMark) &&
         holder.length == 1;
}

// tables/b4block.h - one block of a compound index file, decoded and encoded.
// Contract: B4Decode turns a block image into a B4NODE after checking every
// count, width and length it reads (a damaged block gives e4index and a
// reason, never a read outside the image); B4Encode writes a node back as
// the exact on-disk image. Keys in a node are held in full (count x key
// length bytes); leaves are compressed only in the image.
// On-disk layout (binding, little-endian unless marked): attribute (2),
// key count (2), left and right sibling (4 each, -1 none); interior: from
// 12, entries of key, record number (big-endian 4), child (big-endian 4);
// leaf: free bytes (2), record-number mask (4), duplicate-count mask,
// trailing-count mask, record-number bits, duplicate bits, trailing bits,
// bytes per entry (1 each), then bit-packed entries from 24 and the stored
// key bytes packed from the end of the block towards the front.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace b4 {

constexpr uint32_t kNone = 0xFFFFFFFFu;  // sibling "none", also "no block"
constexpr int kNodeHeader = 12;
constexpr int kLeafHeader = 24;
constexpr int kMaxKeyLength = 240;

// Node attributes.
constexpr uint16_t kAttrInterior = 0;
constexpr uint16_t kAttrRoot = 1;
constexpr uint16_t kAttrLeaf = 2;

// How the keys of one tag look in its blocks.
struct KeyShape {
  int keyLength = 10;
  int blockSize = 512;
  char pad = ' ';             // byte dropped as trailing count
  bool trimTrailing = true;   // false: every key stored with trailing count 0
};

// Bit widths of a leaf's entries.
struct LeafWidths {
  uint32_t recMask = 0;
  uint8_t dupMask = 0;
  uint8_t trailMask = 0;
  uint8_t recBits = 0;
  uint8_t dupBits = 0;
  uint8_t trailBits = 0;
  uint8_t bytes = 0;  // bytes per entry
};

// Widths of a new leaf for keys of `keyLength` bytes and a table of
// `recordCount` records.
LeafWidths B4NewWidths(int keyLength, uint32_t recordCount);
// Widens the record-number field by 8 bits and one byte; false when it is
// already 32 bits wide.
bool B4Widen(LeafWidths& widths);

struct B4NODE {
  uint32_t ref = kNone;       // block reference (file offset / multiplier)
  uint16_t attr = kAttrLeaf | kAttrRoot;
  uint32_t left = kNone;
  uint32_t right = kNone;
  LeafWidths widths;          // leaves only
  std::vector<uint32_t> recs;
  std::string keys;           // count x key length
  std::vector<uint32_t> children;  // interior only, one per entry
  bool isChanged = false;
  const KeyShape* shape = nullptr;  // of the tag the block belongs to
  // In memory only: where the last key went in, so that a split can tell
  // a run of ascending or descending inserts (-1: none seen).
  int lastInsert = -1;
  // In memory only: the block's bytes as last read or written, and the
  // cache generation (INDEX4) in which they were last found in the file.
  std::vector<uint8_t> image;
  uint64_t generation = 0;
  // In memory only: when the block cache last handed the block out (its
  // INDEX4's use counter), for the budget's least recently used order.
  uint64_t lastUse = 0;
  size_t countedBytes = 0;  // what the cache counts for it (I4NodeBytes when counted)
  // In memory only (leaves): the key bytes the image stores after prefix
  // and trailing compression; -1 when not known. Insert and Erase keep it
  // when the node knows its shape; other changes of keys must reset it.
  int storedBytes = -1;

  bool IsLeaf() const { return (attr & kAttrLeaf) != 0; }
  bool IsRoot() const { return (attr & kAttrRoot) != 0; }
  int Count() const { return static_cast<int>(recs.size()); }
  const char* Key(int i, int keyLength) const { return keys.data() + static_cast<size_t>(i) * keyLength; }
  // Inserts or erases entry i (child ignored for leaves). Requires: `key`
  // does not point into this node.
  void Insert(int i, const char* key, int keyLength, uint32_t rec, uint32_t child);
  void Erase(int i, int keyLength);
};

// Entries an interior block holds.
int B4InteriorCapacity(const KeyShape& shape);
// Trailing and duplicate counts of a key after `prev` (null for the first).
int B4TrailCount(const KeyShape& shape, const char* key);
int B4DupCount(const KeyShape& shape, const char* prev, const char* key, int trail);
// Key bytes a leaf stores for `key` after `prev` (null for the first).
int B4Stored(const KeyShape& shape, const char* prev, const char* key);
// Bytes a leaf's entries and stored keys take (without the 24-byte header).
int B4LeafUsed(const KeyShape& shape, const B4NODE& node);
// Whether the node fits its block; a leaf whose record numbers outgrow its
// widths is widened first when that makes it fit.
bool B4Fits(const KeyShape& shape, B4NODE& node);

// Decodes a block image of shape.blockSize bytes. 0, or e4index with a
// reason in `why`.
int B4Decode(const KeyShape& shape, const uint8_t* image, uint32_t ref, B4NODE& node, std::string* why);
// Writes the node's image (shape.blockSize bytes); false (and no image)
// when the node does not fit its block.
[[nodiscard]] bool B4Encode(const KeyShape& shape, const B4NODE& node, uint8_t* image);

}  // namespace b4

// tables/b4block.cpp - decoding and encoding index blocks.
// Every number taken from an image is checked before it steers a copy or a
// loop: a damaged block must give an error, not a crash.
#include "tables/b4block.h"

#include <algorithm>
#include <cstring>

#include "core/common/le_bytes.h"
#include "tables/error4.h"

namespace b4 {
namespace {

// Turns index blocks into nodes and back, and keeps the byte count that tells whether a node fits
// its block. B4Decode reads the common header and hands over to DecodeLeaf or DecodeInterior;
// B4Encode writes both kinds. A leaf key is stored without the bytes it shares with the key before
// it and without trailing pad bytes, and the encoder and the byte count take both figures from
// B4DupCount and B4TrailCount. Insert and Erase keep storedBytes current, and StoredBytes recounts
// when it is unknown. B4Fits may widen the record-number field; B4Encode only refuses a number too
// large for it.
int BitLength(uint32_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The case of 32 is separate because shifting a 32-bit value by 32 is undefined. LowBits(4) is 15,
// LowBits(0) is 0.
uint32_t LowBits(int bits) { return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u); }

uint64_t LoadEntry(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreEntry(uint8_t* p, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i) {
    p[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// Declared ahead because B4LeafUsed calls it before its definition.
int LeafUsed(const KeyShape& shape, const B4NODE& node, int bytesPerEntry);

int Fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return e4index;
}

}  // namespace

// For 10-byte keys and 1000 records: the counts need 4 bits each (mask 15), the record number 10,
// raised to the minimum of 12. 12 + 8 is no whole number of bytes, so the field grows to 16 and an
// entry takes 3 bytes. The key length must be 1 to 255, or the shift by 8 - dupBits goes out of
// range.
LeafWidths B4NewWidths(int keyLength, uint32_t recordCount) {
  LeafWidths w;
  int dupBits = BitLength(static_cast<uint32_t>(keyLength));
  w.dupBits = w.trailBits = static_cast<uint8_t>(dupBits);
  w.dupMask = w.trailMask = static_cast<uint8_t>(255 >> (8 - dupBits));
  // In C++ the remainder of a negative number is not positive, so the + 8 and second % 8 bring the
  // extra into 0 to 7. With 5 count bits, -10 % 8 is -2 and the extra is 6.
  int recBits = BitLength(recordCount) + (((-2 * dupBits) % 8) + 8) % 8;
  recBits = std::max(recBits, 12);
  while ((recBits + 2 * dupBits) % 8 != 0) ++recBits;
  w.bytes = static_cast<uint8_t>((recBits + 2 * dupBits) / 8);
  // Capped only after the entry size is set, so an entry can have unused high bits: 20-byte keys
  // with 32-bit record numbers get 6 bytes, of which 42 bits are used.
  recBits = std::min(recBits, 32);
  w.recBits = static_cast<uint8_t>(recBits);
  w.recMask = LowBits(recBits);
  return w;
}

// Grows the field and the entry together, so the two counts still fit above it. Eight bytes is the
// limit because an entry is handled as one 64-bit value. On false the widths are unchanged.
bool B4Widen(LeafWidths& w) {
  if (w.recBits >= 32 || w.bytes >= 8) return false;
  w.recBits = static_cast<uint8_t>(std::min(w.recBits + 8, 32));
  w.bytes = static_cast<uint8_t>(w.bytes + 1);
  w.recMask = LowBits(w.recBits);
  return true;
}

void B4NODE::Insert(int i, const char* key, int keyLength, uint32_t rec, uint32_t child) {
  // The count is updated before the vectors change, while Key(i) is still the old neighbour. The
  // new key costs its bytes after `prev`, and the next key is now compressed against the new one.
  // Inserting "ABCE" between "ABCD" and "ABEF" adds 1 byte, and "ABEF" still costs 2.
  if (IsLeaf() && storedBytes >= 0 && shape != nullptr) {
    const char* prev = i > 0 ? Key(i - 1, keyLength) : nullptr;
    storedBytes += B4Stored(*shape, prev, key);
    if (i < Count()) {
      const char* next = Key(i, keyLength);
      storedBytes += B4Stored(*shape, key, next) - B4Stored(*shape, prev, next);
    }
  } else {
    storedBytes = -1;
  }
  recs.insert(recs.begin() + i, rec);
  keys.insert(static_cast<size_t>(i) * keyLength, key, keyLength);
  if (!IsLeaf()) children.insert(children.begin() + i, child);
}

void B4NODE::Erase(int i, int keyLength) {
  // The reverse of Insert: the erased key's bytes go, and the key after it is counted anew against
  // `prev`, with which it may share fewer bytes.
  if (IsLeaf() && storedBytes >= 0 && shape != nullptr) {
    const char* prev = i > 0 ? Key(i - 1, keyLength) : nullptr;
    const char* gone = Key(i, keyLength);
    storedBytes -= B4Stored(*shape, prev, gone);
    if (i + 1 < Count()) {
      const char* next = Key(i + 1, keyLength);
      storedBytes += B4Stored(*shape, prev, next) - B4Stored(*shape, gone, next);
    }
  } else {
    storedBytes = -1;
  }
  recs.erase(recs.begin() + i);
  keys.erase(static_cast<size_t>(i) * keyLength, keyLength);
  if (!IsLeaf()) children.erase(children.begin() + i);
}

int B4InteriorCapacity(const KeyShape& shape) {
  return (shape.blockSize - kNodeHeader) / (shape.keyLength + 8);
}

int B4TrailCount(const KeyShape& shape, const char* key) {
  if (!shape.trimTrailing) return 0;
  int n = 0;
  while (n < shape.keyLength && key[shape.keyLength - 1 - n] == shape.pad) ++n;
  return n;
}

int B4DupCount(const KeyShape& shape, const char* prev, const char* key, int trail) {
  if (prev == nullptr) return 0;
  // Trailing pad bytes are left out of the comparison, or they would be counted twice. For "AB  "
  // after an equal key, trail is 2 and dup stops at 2, so nothing is stored; a dup of 4 would give
  // -2.
  int limit = shape.keyLength - trail;
  int n = 0;
  while (n < limit && prev[n] == key[n]) ++n;
  return n;
}

int B4Stored(const KeyShape& shape, const char* prev, const char* key) {
  int trail = B4TrailCount(shape, key);
  return shape.keyLength - trail - B4DupCount(shape, prev, key, trail);
}

int B4LeafUsed(const KeyShape& shape, const B4NODE& node) { return LeafUsed(shape, node, node.widths.bytes); }

namespace {
int StoredBytes(const KeyShape& shape, const B4NODE& node) {
  // The kept count holds only for the very KeyShape object it was made with; the test compares
  // addresses, not contents.
  if (node.storedBytes >= 0 && node.shape == &shape) return node.storedBytes;
  const int k = shape.keyLength;
  int stored = 0;
  for (int i = 0; i < node.Count(); ++i) stored += B4Stored(shape, i == 0 ? nullptr : node.Key(i - 1, k), node.Key(i, k));
  return stored;
}

int LeafUsed(const KeyShape& shape, const B4NODE& node, int bytesPerEntry) {
  return node.Count() * bytesPerEntry + StoredBytes(shape, node);
}
}  // namespace

bool B4Fits(const KeyShape& shape, B4NODE& node) {
  if (!node.IsLeaf()) return node.Count() <= B4InteriorCapacity(shape);
  uint32_t maxRec = 0;
  for (uint32_t r : node.recs) maxRec = std::max(maxRec, r);
  // Works on a copy, so a node that does not fit keeps its old widths. Each widening costs one
  // byte per entry and can itself make the leaf too big.
  LeafWidths widths = node.widths;
  while (maxRec > widths.recMask) {
    if (!B4Widen(widths)) return false;
  }
  const int stored = StoredBytes(shape, node);
  if (node.shape == &shape) node.storedBytes = stored;
  if (node.Count() * widths.bytes + stored > shape.blockSize - kLeafHeader) return false;
  node.widths = widths;
  return true;
}

namespace {

int DecodeInterior(const KeyShape& shape, const uint8_t* image, int count, B4NODE& node, std::string* why) {
  const int k = shape.keyLength;
  // This check comes before the copying and keeps the loop inside the block; an interior block
  // without entries is refused too.
  if (count < 1 || count > B4InteriorCapacity(shape))
    return Fail(why, "interior block key count " + std::to_string(count) + " out of range");
  node.keys.resize(static_cast<size_t>(count) * k);
  node.recs.resize(count);
  node.children.resize(count);
  const uint8_t* p = image + kNodeHeader;
  for (int i = 0; i < count; ++i, p += k + 8) {
    std::memcpy(node.keys.data() + static_cast<size_t>(i) * k, p, k);
    node.recs[i] = GetBe32(p + k);
    node.children[i] = GetBe32(p + k + 4);
  }
  return 0;
}

int DecodeLeaf(const KeyShape& shape, const uint8_t* image, int count, B4NODE& node, std::string* why) {
  const int k = shape.keyLength;
  const int size = shape.blockSize;
  LeafWidths& w = node.widths;
  int freeBytes = GetLe16(image + 12);
  w.recMask = GetLe32(image + 14);
  w.dupMask = image[18];
  w.trailMask = image[19];
  w.recBits = image[20];
  w.dupBits = image[21];
  w.trailBits = image[22];
  w.bytes = image[23];
  if (w.bytes < 1 || w.bytes > 8 || w.recBits < 1 || w.recBits > 32 || w.dupBits > 8 || w.trailBits > 8 ||
      w.recBits + w.dupBits + w.trailBits > 8 * w.bytes)
    return Fail(why, "leaf entry widths out of range");
  if (w.recMask != LowBits(w.recBits) || w.dupMask != LowBits(w.dupBits) || w.trailMask != LowBits(w.trailBits))
    return Fail(why, "leaf masks disagree with their widths");
  // A key can be all duplicate or all trailing bytes, so both counts must be able to reach the key
  // length.
  if (static_cast<uint32_t>(k) > w.dupMask || static_cast<uint32_t>(k) > w.trailMask)
    return Fail(why, "leaf widths too narrow for the key length");
  const int entriesEnd = kLeafHeader + count * w.bytes;
  if (entriesEnd > size) return Fail(why, "leaf key count " + std::to_string(count) + " exceeds the block");
  node.keys.resize(static_cast<size_t>(count) * k);
  node.recs.resize(count);
  int keyEnd = size;
  const char* prev = nullptr;
  for (int i = 0; i < count; ++i) {
    // With widths 16, 4 and 4, the entry 0x520007 is record 7, dup 2 and trail 5; a 10-byte key
    // then has 3 stored bytes.
    uint64_t v = LoadEntry(image + kLeafHeader + i * w.bytes, w.bytes);
    uint32_t rec = static_cast<uint32_t>(v & w.recMask);
    int dup = static_cast<int>((v >> w.recBits) & w.dupMask);
    int trail = static_cast<int>((v >> (w.recBits + w.dupBits)) & w.trailMask);
    int stored = k - dup - trail;
    if (stored < 0) return Fail(why, "leaf entry " + std::to_string(i) + " has a negative stored length");
    if (i == 0 && dup != 0) return Fail(why, "first leaf entry shares bytes with no key");
    // Entries grow up from the header and key bytes grow down from the block's end, so the two
    // must not cross. Checked before the bytes are copied.
    keyEnd -= stored;
    if (keyEnd < entriesEnd) return Fail(why, "leaf key bytes overlap the entries");
    char* key = node.keys.data() + static_cast<size_t>(i) * k;
    if (dup > 0) std::memcpy(key, prev, dup);
    std::memcpy(key + dup, image + keyEnd, stored);
    std::memset(key + dup + stored, shape.pad, trail);
    node.recs[i] = rec;
    prev = key;
  }
  if (freeBytes != keyEnd - entriesEnd)
    return Fail(why, "leaf free-byte count " + std::to_string(freeBytes) + " disagrees with its entries");
  node.storedBytes = size - keyEnd;
  return 0;
}

}  // namespace

int B4Decode(const KeyShape& shape, const uint8_t* image, uint32_t ref, B4NODE& node, std::string* why) {
  // Everything the node held is dropped, its shape too, so the storedBytes set by DecodeLeaf is
  // not used until the caller sets `shape` again.
  node = B4NODE{};
  node.ref = ref;
  node.attr = GetLe16(image);
  if (node.attr > 3) return Fail(why, "block attribute " + std::to_string(node.attr) + " unknown");
  int count = GetLe16(image + 2);
  node.left = GetLe32(image + 4);
  node.right = GetLe32(image + 8);
  if (node.IsLeaf()) return DecodeLeaf(shape, image, count, node, why);
  return DecodeInterior(shape, image, count, node, why);
}

bool B4Encode(const KeyShape& shape, const B4NODE& node, uint8_t* image) {
  const int k = shape.keyLength;
  const int size = shape.blockSize;
  // Clears the gap between entries and keys. It runs before the checks, so the buffer's old
  // contents are lost even when the result is false.
  std::memset(image, 0, size);
  if (!node.IsLeaf() ? node.Count() > B4InteriorCapacity(shape)
                     : node.Count() * node.widths.bytes + StoredBytes(shape, node) > size - kLeafHeader)
    return false;
  // Packing masks the record number, so one too large would be cut to a different record without
  // notice.
  for (uint32_t rec : node.recs)
    if (node.IsLeaf() && rec > node.widths.recMask) return false;
  PutLe16(image, node.attr);
  PutLe16(image + 2, static_cast<uint16_t>(node.Count()));
  PutLe32(image + 4, node.left);
  PutLe32(image + 8, node.right);
  if (!node.IsLeaf()) {
    uint8_t* p = image + kNodeHeader;
    for (int i = 0; i < node.Count(); ++i, p += k + 8) {
      std::memcpy(p, node.Key(i, k), k);
      PutBe32(p + k, node.recs[i]);
      PutBe32(p + k + 4, node.children[i]);
    }
    return true;
  }
  const LeafWidths& w = node.widths;
  PutLe32(image + 14, w.recMask);
  image[18] = w.dupMask;
  image[19] = w.trailMask;
  image[20] = w.recBits;
  image[21] = w.dupBits;
  image[22] = w.trailBits;
  image[23] = w.bytes;
  int keyEnd = size;
  const int entriesEnd = kLeafHeader + node.Count() * w.bytes;
  for (int i = 0; i < node.Count(); ++i) {
    const char* key = node.Key(i, k);
    int trail = B4TrailCount(shape, key);
    int dup = B4DupCount(shape, i == 0 ? nullptr : node.Key(i - 1, k), key, trail);
    int stored = k - dup - trail;
    keyEnd -= stored;
    if (keyEnd < entriesEnd) return false;  // a stale byte count let it through
    std::memcpy(image + keyEnd, key + dup, stored);
    uint64_t v = (static_cast<uint64_t>(trail) << (w.recBits + w.dupBits)) |
                 (static_cast<uint64_t>(dup) << w.recBits) | (node.recs[i] & w.recMask);
    StoreEntry(image + kLeafHeader + i * w.bytes, w.bytes, v);
  }
  // Written last, since the gap is known only after all keys are placed; DecodeLeaf requires this
  // exact number.
  PutLe16(image + 12, static_cast<uint16_t>(keyEnd - entriesEnd));
  return true;
}

}  // namespace b4

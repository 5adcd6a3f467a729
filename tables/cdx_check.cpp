// tables/cdx_check.cpp - the index checker.
// Each tag is walked level by level from its root: a level is the list of
// children its parent level names, in order, each with the entry that
// names it, so the sibling chains, the entries and the order of keys can
// all be held against each other while every block is read once. Every
// header and block met claims its bytes; what no one claims, or two claim,
// is a fault.
#include "tables/cdx_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>

#include "core/common/le_bytes.h"
#include "tables/b4block.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"

namespace {

// Checks a compound index without writing to it and collects faults as text. CdxCheckIo decodes
// the file header, walks the directory as a tag of its own to find the other tags, then walks each
// of these. The free list and the coverage of the file come last, because they are held against
// the blocks and byte ranges the walks have noted. A block that cannot be read or decoded ends the
// walk of its tag, not the check of the others. CdxCheck opens a file for this, and
// CdxCheckReadTable takes from the table's header what record numbers and key types are checked
// with.
constexpr int kMaxLevels = 64;

// One Checker serves the whole file, so `used` and `claims` span all tags and a block shared by
// two tags is noticed. It owns none of io, options and report; they must outlive it.
struct Checker {
  Index4Io* io;
  const CDX4CHECKOPTIONS& options;
  CDX4CHECKREPORT* report;
  uint32_t blockSize = 512;
  uint32_t multiplier = 1;
  uint64_t fileSize = 0;
  std::set<uint32_t> used;  // block references reached
  // A multimap, so that two claims on the same offset are both kept and show up as an overlap.
  std::multimap<uint64_t, std::pair<uint64_t, std::string>> claims;  // offset -> (end, owner)

  // Notes that [offset, offset + length) belongs to `owner`.
  void Claim(uint64_t offset, uint64_t length, const std::string& owner) {
    claims.emplace(offset, std::make_pair(offset + length, owner));
  }

  void Fault(const std::string& text) { report->faults.push_back(text); }

  bool ValidRef(uint32_t ref) const {
    // Widened to 64 bits before multiplying; a large reference in 32 bits could wrap round to an
    // offset that looks valid.
    uint64_t offset = static_cast<uint64_t>(ref) * multiplier;
    return ref != 0 && ref != b4::kNone && offset >= kI4HeaderSize && offset % 512 == 0 &&
           offset + blockSize <= fileSize;
  }

  bool ReadNode(const std::string& tagName, const b4::KeyShape& shape, uint32_t ref, b4::B4NODE* node) {
    if (!ValidRef(ref)) {
      Fault(tagName + ": block reference " + std::to_string(ref) + " lies outside the file");
      return false;
    }
    // Entered before the read, which also ends any loop of references. A block that then turns out
    // damaged still has its bytes claimed and is not reported as unclaimed too.
    if (!used.insert(ref).second) {
      Fault(tagName + ": block " + std::to_string(ref) + " is reached twice");
      return false;
    }
    Claim(static_cast<uint64_t>(ref) * multiplier, blockSize, tagName + " block " + std::to_string(ref));
    std::vector<uint8_t> image(blockSize);
    if (!io->Read(static_cast<uint64_t>(ref) * multiplier, image.data(), blockSize)) {
      Fault(tagName + ": block " + std::to_string(ref) + " cannot be read");
      return false;
    }
    std::string why;
    if (b4::B4Decode(shape, image.data(), ref, *node, &why) != 0) {
      Fault(tagName + ": block " + std::to_string(ref) + ": " + why);
      return false;
    }
    return true;
  }

  // Equal keys are ordered by record number, so 0 means the same entry twice. Callers treat 0 as a
  // fault but accept equal keys with rising record numbers.
  static int CompareEntry(const char* a, uint32_t ra, const char* b, uint32_t rb, int k) {
    int c = std::memcmp(a, b, k);
    if (c != 0) return c;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
  }

  // A block to read and the interior entry that leads to it (none for the
  // root).
  struct Link {
    uint32_t ref;
    std::string key;
    uint32_t rec;
  };

  // Walks one tag level by level; hands each leaf entry to `onEntry` and
  // returns how many there were. `isUnique`: equal keys are a fault.
  uint64_t WalkTag(const std::string& tagName, const b4::KeyShape& shape, uint32_t root, bool checkRecords,
                   bool isUnique, CDX4TAGSHAPE* stats, const CDX4ENTRYFN& onEntry) {
    const int k = shape.keyLength;
    // Counts the leaf entries met so far; when the walk breaks off early, this partial number is
    // returned.
    uint64_t count = 0;
    std::string lastKey;  // the previous leaf entry's key, for a unique tag
    bool isDuplicateSeen = false;
    // The root has no entry leading to it. Its empty key is never compared, because that check
    // runs only below depth 0.
    std::vector<Link> level{{root, std::string(), 0}};
    for (int depth = 0; depth < kMaxLevels && !level.empty(); ++depth) {
      std::vector<Link> next;
      bool isLeafLevel = false;
      std::string prevKey;  // the last entry of the block before on the level
      uint32_t prevRec = 0;
      bool hasPrev = false;
      for (size_t i = 0; i < level.size(); ++i) {
        b4::B4NODE node;
        // Ends the walk of the tag: without this block's children the next level would have a
        // hole, and its sibling checks would report faults that are not there.
        if (!ReadNode(tagName, shape, level[i].ref, &node)) return count;
        // The first block settles what the whole level must be; a block of the other kind is
        // reported, and the walk goes on.
        if (i == 0) {
          isLeafLevel = node.IsLeaf();
          stats->depth = depth + 1;
        }
        (node.IsLeaf() ? stats->leaves : stats->interior) += 1;
        std::string where = tagName + ": block " + std::to_string(node.ref);
        if (node.IsLeaf() != isLeafLevel) Fault(where + " mixes leaves and interior blocks on one level");
        if (node.IsRoot() != (depth == 0)) Fault(where + (depth == 0 ? " is the root without the root mark"
                                                                   : " carries the root mark below the root"));
        // The expected siblings come from the parent level's order, across parent blocks. If a
        // level lists 5, 9 and 12, block 9 must name 5 on its left and 12 on its right, and 5 must
        // have none on its left.
        uint32_t wantLeft = i == 0 ? b4::kNone : level[i - 1].ref;
        uint32_t wantRight = i + 1 == level.size() ? b4::kNone : level[i + 1].ref;
        if (node.left != wantLeft)
          Fault(where + " left sibling " + std::to_string(static_cast<int32_t>(node.left)) + ", want " +
                std::to_string(static_cast<int32_t>(wantLeft)));
        if (node.right != wantRight)
          Fault(where + " right sibling " + std::to_string(static_cast<int32_t>(node.right)) + ", want " +
                std::to_string(static_cast<int32_t>(wantRight)));
        // Only a root that is also a leaf may be empty; that is a tag without keys.
        if (node.Count() == 0 && !(depth == 0 && node.IsLeaf())) Fault(where + " holds no keys");
        for (int e = 1; e < node.Count(); ++e)
          if (CompareEntry(node.Key(e - 1, k), node.recs[e - 1], node.Key(e, k), node.recs[e], k) >= 0)
            Fault(where + " keys out of order at entry " + std::to_string(e));
        if (node.Count() > 0) {
          // The last entry is held against the parent's entry and then kept as a copy, since the
          // node is gone when the next block of the level is compared with it.
          const int last = node.Count() - 1;
          if (hasPrev && CompareEntry(prevKey.data(), prevRec, node.Key(0, k), node.recs[0], k) >= 0)
            Fault(where + " starts below the end of its left neighbour");
          // Interior entries carry their child's last entry.
          if (depth > 0 && (std::memcmp(node.Key(last, k), level[i].key.data(), k) != 0 ||
                            node.recs[last] != level[i].rec))
            Fault(tagName + ": interior entry for block " + std::to_string(node.ref) + " disagrees with its last key");
          prevKey.assign(node.Key(last, k), k);
          prevRec = node.recs[last];
          hasPrev = true;
        }
        if (node.IsLeaf()) {
          // ReadNode leaves the node's shape unset, so B4LeafUsed recounts from the full keys
          // instead of taking the decoder's figure. This is the room the encoder would need under
          // the given shape.
          const int leafUsed = node.widths.recMask != 0 ? b4::B4LeafUsed(shape, node) : 0;
          if (leafUsed > shape.blockSize - b4::kLeafHeader) Fault(where + " overflows its block");
          stats->leafBytes += static_cast<uint64_t>(leafUsed);
          stats->leafRoom += static_cast<uint64_t>(shape.blockSize - b4::kLeafHeader);
          stats->keys += static_cast<uint64_t>(node.Count());
          std::array<char, b4::kMaxKeyLength + 1> entryKey{};
          for (int e = 0; e < node.Count(); ++e) {
            uint32_t rec = node.recs[e];
            // Record 0 is refused whenever records are checked; the upper bound applies only when
            // the record count is known, that is, not negative. The directory is walked without
            // this check, because its record numbers are references to tag headers.
            if (checkRecords && (rec == 0 || (options.recordCount >= 0 && rec > options.recordCount)))
              Fault(where + " entry " + std::to_string(e) + " names record " + std::to_string(rec) +
                    ", which the table does not have");
            const char* key = node.Key(e, k);
            // Comparing neighbours is enough while the keys are in order, and `lastKey` carries
            // over from one block to the next. Only the first duplicate of a tag is reported, so a
            // badly damaged tag does not flood the report.
            if (isUnique && count > 0 && !isDuplicateSeen && std::memcmp(lastKey.data(), key, k) == 0) {
              Fault("tag " + tagName + ": unique tag holds a key twice");
              isDuplicateSeen = true;
            }
            if (isUnique) lastKey.assign(key, k);
            if (onEntry) {
              // Handed as the longest key a tag may hold, blank-padded with
              // zeros: a reader of the key its expression gives never reads
              // past a shorter one a damaged tag header declares.
              std::memcpy(entryKey.data(), key, static_cast<size_t>(k));
              std::memset(entryKey.data() + k, 0, entryKey.size() - static_cast<size_t>(k));
              onEntry(tagName, entryKey.data(), rec);
            }
            ++count;
          }
        } else {
          // The root's entries stay out of the interior fill figures, although the root itself is
          // counted as an interior block.
          if (depth > 0) {
            stats->interiorEntries += static_cast<uint64_t>(node.Count());
            stats->interiorRoom += static_cast<uint64_t>(b4::B4InteriorCapacity(shape));
          }
          for (int e = 0; e < node.Count(); ++e)
            next.push_back(Link{node.children[e], std::string(node.Key(e, k), k), node.recs[e]});
        }
      }
      // Leaves end the walk. If a leaf level also held interior blocks, already reported as mixed,
      // their children are not followed.
      if (isLeafLevel) return count;
      level = std::move(next);
    }
    // An interior block decodes only with at least one entry, so there is always a next level
    // below one; this is reached when the depth limit stops the walk.
    if (!level.empty()) Fault(tagName + ": deeper than " + std::to_string(kMaxLevels) + " levels");
    return count;
  }

  // The type decides the pad byte and the trimming of the KeyShape, and so how the keys are
  // rebuilt. A type given by the caller wins, then the table field the whole expression names,
  // then a guess from its form. " name " becomes "NAME"; if that field has type C the result is C,
  // and for other field types it is N.
  char GuessType(const std::string& tagName, const TAG4HEADER& h) const {
    auto given = options.keyTypes.find(tagName);
    if (given != options.keyTypes.end()) return given->second;
    std::string expr;
    for (char c : h.expression)
      if (c != ' ') expr += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto field = options.fieldTypes.find(expr);
    if (field != options.fieldTypes.end()) return field->second == 'C' ? 'C' : 'N';
    // With no call and no "+" in the expression, an 8-byte key is taken for a number.
    if (expr.find('(') == std::string::npos && expr.find('+') == std::string::npos && h.keyLength == 8)
      return 'N';
    return 'C';
  }

  void CheckFreeList(uint32_t head) {
    // Kept apart from `used`, so that a loop within the list and a block also held by a tag get
    // different faults. Only the loop ends the walk; the other is reported and the list followed
    // further.
    std::set<uint32_t> seen;
    uint32_t ref = head;
    while (ref != 0) {
      if (!ValidRef(ref)) {
        Fault("free list: reference " + std::to_string(ref) + " lies outside the file");
        return;
      }
      if (!seen.insert(ref).second) {
        Fault("free list: loops back to block " + std::to_string(ref));
        return;
      }
      if (used.count(ref) != 0) Fault("free list: block " + std::to_string(ref) + " is also in use by a tag");
      Claim(static_cast<uint64_t>(ref) * multiplier, blockSize, "free block " + std::to_string(ref));
      uint8_t bytes[4];
      if (!io->Read(static_cast<uint64_t>(ref) * multiplier, bytes, 4)) {
        Fault("free list: block " + std::to_string(ref) + " cannot be read");
        return;
      }
      // The first four bytes of a free block hold the reference of the next one; 0 ends the list.
      ref = GetLe32(bytes);
    }
    used.insert(seen.begin(), seen.end());
  }

  // Every byte after the file header belongs to one header or block. A
  // short tail (under 512 bytes) is padding some writers leave.
  void CheckCoverage() {
    // `covered` is the end of what has been claimed so far, with the claims taken in order of
    // offset. With it at 4096, a claim at 3584 is an overlap, one at 4300 leaves a gap too short
    // to report, and one at 4608 leaves bytes 4096 to 4607 unclaimed.
    uint64_t covered = kI4HeaderSize;
    std::string lastOwner = "the file header";
    for (const auto& [offset, claim] : claims) {
      const auto& [end, owner] = claim;
      if (offset < covered) {
        Fault(owner + " at " + std::to_string(offset) + " overlaps " + lastOwner);
      } else if (offset - covered >= 512) {
        Unclaimed(covered, offset);
      }
      // Moves only forward: a claim lying wholly inside an earlier one must not pull the end back,
      // or the rest of the larger claim would be reported as unclaimed.
      if (end > covered) {
        covered = end;
        lastOwner = owner;
      }
    }
    if (fileSize > covered && fileSize - covered >= 512) Unclaimed(covered, fileSize);
  }

  // [from, to) that nothing claims: a fault, or lost room when the caller
  // asked for it apart.
  void Unclaimed(uint64_t from, uint64_t to) {
    const std::string text =
        "bytes " + std::to_string(from) + " to " + std::to_string(to - 1) + " belong to no tag, header or free block";
    if (options.reportUnclaimed) {
      Fault(text);
    } else {
      report->lostRoom.push_back(text);
    }
  }
};

}  // namespace

int CdxCheck(const std::string& path, const CDX4CHECKOPTIONS& options, CDX4CHECKREPORT* report) {
  auto io = I4PlatformIo(path, false, false, true);
  if (!io) {
    report->faults.push_back(path + ": cannot be opened");
    return 2;
  }
  const int rc = CdxCheckIo(*io, options, report);
  // CdxCheckIo returns 2 only right after adding a fault, so there is a last one to put the path
  // in front of.
  if (rc == 2) report->faults.back() = path + ": " + report->faults.back();
  return rc;
}

// Returns 2 when the file header cannot be read, 1 when there are faults, else 0. The final result
// looks at the whole report, so one that already holds faults on entry gives 1.
int CdxCheckIo(Index4Io& io, const CDX4CHECKOPTIONS& options, CDX4CHECKREPORT* report, const CDX4ENTRYFN& onEntry) {
  Checker checker{&io, options, report, 512, 1, 0, {}, {}};
  int64_t size = io.Size();
  std::vector<uint8_t> image(kI4HeaderSize);
  if (size < kI4HeaderSize || !io.Read(0, image.data(), kI4HeaderSize)) {
    report->faults.push_back("shorter than its header");
    return 2;
  }
  checker.fileSize = static_cast<uint64_t>(size);
  TAG4HEADER header;
  std::string why;
  if (T4HeaderDecode(image.data(), true, header, &why) != 0) {
    report->faults.push_back("file header: " + why);
    return 1;
  }
  // Must pass before the block size and multiplier are used, because buffers, offsets and
  // capacities are all worked out from them.
  if (!I4IsValidGeometry(header.blockSize, header.multiplier)) {
    report->faults.push_back("file header: block size " + std::to_string(header.blockSize) + ", multiplier " +
                             std::to_string(header.multiplier));
    return 1;
  }
  checker.blockSize = header.blockSize;
  checker.multiplier = header.multiplier;
  if ((header.options & kTag4Compound) == 0) {
    report->faults.push_back("file header: not a compound index");
    return 1;
  }
  // The directory is itself a tag: its keys are tag names padded with blanks to 10 bytes, and its
  // record numbers lead to the tag headers.
  b4::KeyShape dirShape{10, static_cast<int>(header.blockSize), ' ', true};
  CDX4TAGSHAPE dirStats;
  std::vector<std::pair<std::string, uint32_t>> directory;
  checker.WalkTag("(directory)", dirShape, header.root, false, false, &dirStats,
                  [&directory](const std::string&, const char* key, uint32_t rec) {
                    directory.emplace_back(std::string(key, 10), rec);
                  });
  for (size_t i = 0; i < directory.size(); ++i) {
    const auto& [paddedName, headerRef] = directory[i];
    std::string name = I4TagName(paddedName);
    // Equal names stand next to each other in an ordered directory, so looking one entry back is
    // enough; a directory out of order has already been reported by its walk.
    if (i > 0 && directory[i - 1].first == paddedName) checker.Fault("directory: tag " + name + " twice");
    uint64_t offset = static_cast<uint64_t>(headerRef) * header.multiplier;
    if (offset < kI4HeaderSize || offset + kI4HeaderSize > checker.fileSize) {
      checker.Fault("directory: header of tag " + name + " at " + std::to_string(offset) + " lies outside the file");
      continue;
    }
    // Claimed before it is decoded, so a damaged header is not reported as unclaimed bytes as
    // well.
    checker.Claim(offset, kI4HeaderSize, "the header of tag " + name);
    TAG4HEADER tagHeader;
    if (!io.Read(offset, image.data(), kI4HeaderSize) || T4HeaderDecode(image.data(), false, tagHeader, &why) != 0) {
      checker.Fault("tag " + name + ": header: " + why);
      continue;
    }
    int k = tagHeader.keyLength;
    // An interior block must hold at least two entries, or a level would have no fewer blocks than
    // the one below it. For 512-byte blocks the longest key just passes: 500 / 248 is 2.
    if (k < 1 || k > b4::kMaxKeyLength || (static_cast<int>(header.blockSize) - b4::kNodeHeader) / (k + 8) < 2) {
      checker.Fault("tag " + name + ": key length " + std::to_string(k));
      continue;
    }
    char type = checker.GuessType(name, tagHeader);
    // Character keys without a collation are padded with blanks, all others with zero bytes. Types
    // W and O are stored without trailing compression, so their trailing count is 0.
    b4::KeyShape shape{k, static_cast<int>(header.blockSize),
                       (type == 'C' && tagHeader.collation.empty()) ? ' ' : '\0', !(type == 'W' || type == 'O')};
    CDX4TAGSHAPE& stats = report->shapes[name];
    const uint64_t keys =
        checker.WalkTag(name, shape, tagHeader.root, true, (tagHeader.options & kTag4Unique) != 0, &stats, onEntry);
    report->keyCounts[name] = keys;
    report->tagOrder.push_back(name);
    // Unique, candidate and filtered tags may rightly hold fewer keys than the table has records,
    // so the counts are compared only for the other tags.
    const bool holdsEveryRecord = (tagHeader.options & (kTag4Unique | kTag4Candidate | kTag4Filter)) == 0;
    if (options.isTableCount && holdsEveryRecord && options.recordCount >= 0 &&
        keys != static_cast<uint64_t>(options.recordCount))
      checker.Fault("tag " + name + " holds " + std::to_string(keys) + " keys while the table has " +
                    std::to_string(options.recordCount) + " records");
  }
  // Runs after all tags, so that `used` is complete when the free blocks are looked up in it.
  // CheckCoverage follows because the free blocks add claims of their own.
  checker.CheckFreeList(header.freeList);
  checker.CheckCoverage();
  return report->faults.empty() ? 0 : 1;
}

bool CdxCheckReadTable(const std::string& dbfPath, CDX4CHECKOPTIONS* options) {
  std::ifstream in(dbfPath, std::ios::binary);
  if (!in) return false;
  uint8_t head[32];
  if (!in.read(reinterpret_cast<char*>(head), 32)) return false;
  // The record count is at byte 4 of the table header and the header's length at byte 8, both
  // little-endian.
  options->recordCount = static_cast<long>(GetLe32(head + 4));
  options->isTableCount = true;
  int headerLength = GetLe16(head + 8);
  // Field descriptors of 32 bytes follow the first 32. A header of 129 bytes has three, at 32, 64
  // and 96; the next would end at 160. A 0x0D byte or a failed read ends the list early, and the
  // fields found so far are kept.
  for (int offset = 32; offset + 32 <= headerLength; offset += 32) {
    uint8_t field[32];
    if (!in.read(reinterpret_cast<char*>(field), 32) || field[0] == 0x0D) break;
    // The name fills up to 11 bytes and is zero-padded when shorter, so the length is bounded and
    // does not rely on a final zero. GuessType looks these names up with an upper-case expression.
    std::string name(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), 11));
    options->fieldTypes[name] = static_cast<char>(field[11]);
  }
  return true;
}

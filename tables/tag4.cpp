// tables/tag4.cpp - the B+-tree of one tag: seek and walk.
// Interior entry i carries the last (key, record) of its child i, so a
// descent takes the first entry not below the target. Keys equal in their
// bytes are kept in ascending record order. Descents check each block
// against the entry that led to it, and a walk each sibling against the
// leaf it left; a mismatch in a file that another handle may be changing
// means a change was met half made: drop the cache and start again at
// once. In a file that cannot change meanwhile (exclusive, locked, or
// held shared for the read) a mismatch is damage; in a shared file so is a
// mismatch met again on a fresh read while no change was under way (no
// writer between its first write and the version word, the word unmoved):
// a writer killed half way leaves such a file, and nothing will mend it
// but a rebuild, so the reader says so at once instead of trying again.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/common/le_bytes.h"
#include "tables/code4.h"
#include "tables/error4.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"

namespace {

constexpr int kMaxDepth = 64;

// Decision: a reader that meets a change half made starts again at once;
// after the first few tries it sleeps between tries, from 50 microseconds
// doubling to a millisecond (yielding instead kept the processor from the
// writer it waits for when the two share one on a loaded machine), and
// after five seconds of changes (a damaged shared file, or a writer holding
// the file that long) it gives up with e4index, so nothing can hold it for
// ever.
class Retries {
 public:
  // False when the reader should give up.
  bool Next() {
    using namespace std::chrono;
    if (++m_tries <= kAtOnce) return true;
    if (steady_clock::now() - m_start > seconds(5)) return false;
    std::this_thread::sleep_for(m_pause);
    m_pause = std::min<microseconds>(m_pause * 2, milliseconds(1));
    return true;
  }

 private:
  static constexpr int kAtOnce = 16;
  int m_tries = 0;
  std::chrono::microseconds m_pause{50};
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

const char* kMismatchStable = "index file is exclusive, locked, or dos read-only--parent leaf mismatch invalid";
const char* kChainStable = "index file is exclusive, locked, or dos read-only--index file must be corrupt";

int CompareEntry(const char* a, uint32_t ra, const char* b, uint32_t rb, int k) {
  int c = std::memcmp(a, b, k);
  if (c != 0) return c;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// Reads for positioning: in a file another handle may be changing, damage
// is taken for a change met half way (quiet; the caller starts again).
b4::B4NODE* Block(TAG4* tag, uint32_t ref, int* rc) { return I4Block(tag, ref, rc, !tag->index->IsStable()); }

// What a quiet block read that failed met, without the file's name.
std::string ReadFault(const TAG4* tag) {
  const std::string& text = tag->index->lastError;
  const std::string prefix = tag->index->io->Name() + ": ";
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

std::string DamageText(const TAG4* tag, const std::string& why) {
  return "Not a Correct Index File: " + tag->index->io->Name() + " tag " + tag->name + ": " + why;
}

// After a mismatch: damage in a file that cannot be changing, else every
// cached block is checked against the file for a fresh start.
int Recover(TAG4* tag, const char* stableReason) {
  INDEX4* index = tag->index;
  if (index->IsStable()) return I4Damaged(index, DamageText(tag, stableReason));
  return I4Recheck(index);
}

// The mismatches a reader of a shared file meets in a row: the second met
// while no change was under way, as at the first, with the version word
// where it was, is damage.
class Mismatches {
 public:
  // 0 to try again (a change may be under way), negative for damage.
  int Note(TAG4* tag, const std::string& why) {
    uint32_t version = 0;
    const int settled = I4Settled(tag->index, &version);
    if (settled < 0) return settled;
    if (settled == 1 && m_isSettled && version == m_version)
      return I4Damaged(tag->index, DamageText(tag, why + "; read again with no change under way, it is the same: the "
                                                         "index is damaged and must be rebuilt"));
    m_isSettled = settled == 1;
    m_version = version;
    return 0;
  }
  // A read that met no mismatch (a change of another handle met it).
  void Clear() { m_isSettled = false; }

 private:
  bool m_isSettled = false;
  uint32_t m_version = 0;
};

// A block read failure that means "start again": a block of a file
// another handle may be changing did not decode.
bool IsRestart(const TAG4* tag, int rc) { return rc == e4index && !tag->index->IsStable(); }

// After a read that decoded blocks anew (`readsBefore` counts those
// decoded before it): 0 when no change of another handle can have met
// it, 2 when one may have, negative on error.
int Confirm(TAG4* tag, uint64_t readsBefore) {
  INDEX4* index = tag->index;
  if (index->IsStable() || index->changedReads == readsBefore) return 0;
  int rc = I4ConfirmRead(index);
  return rc == 1 ? 2 : rc;
}

uint32_t RootRef(TAG4* tag, int* rc) {
  *rc = 0;
  if (tag->header.root != 0 && tag->header.root != b4::kNone) return tag->header.root;
  INDEX4* index = tag->index;
  uint8_t bytes[4];
  if (!index->io->Read(index->Offset(tag->headerRef), bytes, 4)) {
    *rc = index->Fail(e4read, index->io->Name() + ": cannot read the root of tag " + tag->name);
    return 0;
  }
  tag->header.root = GetLe32(bytes);
  return tag->header.root;
}

// How a descent picks the entry in each block. Returns the position; for a
// leaf it may be Count() (past the last entry).
using Chooser = int (*)(const TAG4* tag, const b4::B4NODE& node, const void* arg);

// A reader's seek after another handle changed the file: the cached
// interior blocks route it as they stand, whatever their generation, and
// only the leaf they lead to is read again (when it is of an older
// generation). The leaf's own contents show whether the route still holds:
// its last entry is the one its parent names for it, and the position
// chosen in it has a smaller key before it in the leaf or no leaf to its
// left, and a key at it or no leaf to its right; a leaf read as a whole is
// the leaf of one state of the tag, so the position is that state's. When
// they do not, the attempt gives kRouteStale and the descent reads every
// block of its path again. So a reader beside a writer reads one block
// where a change passed, not the whole path from the root.
constexpr int kRouteStale = 3;

// A block of a reader's route: a cached interior block of this tag as it
// stands (*isStale when it may be out of date); anything else as Block
// reads it.
b4::B4NODE* RouteBlock(TAG4* tag, uint32_t ref, int* rc, bool* isStale) {
  INDEX4* index = tag->index;
  auto found = index->cache.find(ref);
  if (found != index->cache.end()) {
    b4::B4NODE* node = found->second.get();
    if (!node->IsLeaf() && node->shape == &tag->shape) {
      *rc = 0;
      node->lastUse = ++index->useClock;
      if (node->generation != index->generation && !node->isChanged) *isStale = true;
      return node;
    }
  }
  return Block(tag, ref, rc);
}

bool LeafShowsPosition(const b4::B4NODE& leaf, int pos) {
  return (pos > 0 || leaf.left == b4::kNone) && (pos < leaf.Count() || leaf.right == b4::kNone);
}

bool IsReference(uint32_t ref) { return ref != 0 && ref != b4::kNone; }

// One attempt: 0 positioned, 2 out of date (*why says what disagreed),
// kRouteStale (with `route` only) the cached route did not hold, negative
// error.
int TryDescend(TAG4* tag, Chooser choose, const void* arg, bool route, std::string* why) {
  const int k = tag->KeyLength();
  tag->path.clear();
  tag->isPathComplete = false;
  int rc = 0;
  bool isStale = false;
  uint32_t ref = 0;
  if (route && !IsReference(tag->header.root) && IsReference(tag->routeRoot)) {
    ref = tag->routeRoot;
    isStale = true;
  } else {
    ref = RootRef(tag, &rc);
    if (rc != 0) return rc;
  }
  std::string parentKey;
  uint32_t parentRec = 0;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    b4::B4NODE* node = route ? RouteBlock(tag, ref, &rc, &isStale) : Block(tag, ref, &rc);
    if (node == nullptr) {
      *why = ReadFault(tag);
      return IsRestart(tag, rc) ? (isStale ? kRouteStale : 2) : rc;
    }
    if (depth == 0 && !node->IsRoot()) {
      *why = "root block " + std::to_string(ref) + " lacks the root mark";
      return isStale ? kRouteStale : 2;
    }
    // A root that is a leaf has no parent to vouch for it: taken only
    // through the header's own root reference.
    if (depth == 0 && isStale && node->IsLeaf()) return kRouteStale;
    if (depth > 0 && tag->index->verify) {
      if (node->Count() == 0 || node->recs.back() != parentRec ||
          std::memcmp(node->Key(node->Count() - 1, k), parentKey.data(), k) != 0) {
        *why = "block " + std::to_string(ref) + " does not end with the entry of its parent";
        return isStale ? kRouteStale : 2;
      }
    }
    int pos = choose(tag, *node, arg);
    tag->path.push_back({ref, pos});
    if (node->IsLeaf()) {
      if (isStale && !LeafShowsPosition(*node, pos)) return kRouteStale;
      tag->isPathComplete = !isStale;
      return 0;
    }
    if (node->Count() == 0) {
      *why = "interior block " + std::to_string(ref) + " holds no entry";
      return isStale ? kRouteStale : 2;
    }
    pos = std::min(pos, node->Count() - 1);
    tag->path.back().pos = pos;
    parentKey.assign(node->Key(pos, k), k);
    parentRec = node->recs[pos];
    ref = node->children[pos];
  }
  // A path that goes round (blocks read from two states of a file another
  // handle is changing can), like any other mismatch: read again, and
  // damage only when it stays.
  *why = "tag " + tag->name + " is deeper than " + std::to_string(kMaxDepth) + " levels";
  return isStale ? kRouteStale : 2;
}

// `mayRoute`: a seek for a key, whose leaf can show its route right.
int Descend(TAG4* tag, Chooser choose, const void* arg, bool mayRoute = false) {
  I4TrimCache(tag->index);
  const bool route = mayRoute && !tag->index->IsStable() && tag->index->verify;
  Mismatches mismatches;
  for (Retries retries; retries.Next();) {
    const uint64_t readsBefore = tag->index->changedReads;
    std::string why;
    int rc = route ? TryDescend(tag, choose, arg, true, &why) : kRouteStale;
    if (rc == kRouteStale) rc = TryDescend(tag, choose, arg, false, &why);
    if (rc == 2 && !tag->index->IsStable()) {
      rc = mismatches.Note(tag, why);
      if (rc < 0) return rc;
    } else {
      if (rc == 0) rc = Confirm(tag, readsBefore);
      if (rc != 2) return rc;
      mismatches.Clear();
    }
    rc = Recover(tag, kMismatchStable);
    if (rc < 0) return rc;
  }
  return tag->index->Fail(e4index, "Not a Correct Index File: " + tag->index->io->Name() + " tag " + tag->name +
                                       " keeps changing under a reader");
}

struct SeekArg {
  const char* key;
  int length;
};

int ChooseSeek(const TAG4* tag, const b4::B4NODE& node, const void* arg) {
  const auto* s = static_cast<const SeekArg*>(arg);
  const int k = tag->KeyLength();
  int lo = 0, hi = node.Count();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (std::memcmp(node.Key(mid, k), s->key, s->length) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

struct GoArg {
  const char* key;
  uint32_t rec;
};

int ChooseGo(const TAG4* tag, const b4::B4NODE& node, const void* arg) {
  const auto* g = static_cast<const GoArg*>(arg);
  const int k = tag->KeyLength();
  int lo = 0, hi = node.Count();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (CompareEntry(node.Key(mid, k), node.recs[mid], g->key, g->rec, k) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int ChooseFirst(const TAG4*, const b4::B4NODE&, const void*) { return 0; }
int ChooseLast(const TAG4*, const b4::B4NODE& node, const void*) { return std::max(node.Count() - 1, 0); }

b4::B4NODE* Leaf(TAG4* tag) {
  if (tag->path.empty()) return nullptr;
  int rc = 0;
  b4::B4NODE* node = Block(tag, tag->path.back().ref, &rc);
  return (node != nullptr && node->IsLeaf()) ? node : nullptr;
}

bool HasError(TAG4* tag) {
  CODE4* cb = tag->index->codeBase;
  return cb != nullptr && cb->errorCode < 0;
}

int First(TAG4* tag) { return Descend(tag, ChooseFirst, nullptr); }
int Last(TAG4* tag) { return Descend(tag, ChooseLast, nullptr); }

}  // namespace

int tagSeek(TAG4* tag, const char* key, int length) {
  if (HasError(tag)) return -1;
  const int k = tag->KeyLength();
  length = std::clamp(length, 0, k);
  SeekArg arg{key, length};
  if (tag->IsDescending()) {
    // Raise the key to the next value over the compared length, find the
    // first key not below it and step back one.
    std::string raised(key, length);
    int i = length - 1;
    for (; i >= 0; --i) {
      auto byte = static_cast<unsigned char>(raised[i]);
      raised[i] = static_cast<char>(byte + 1);
      if (byte != 255) break;
    }
    SeekArg up{raised.data(), length};
    int rc = Descend(tag, ChooseSeek, &up, true);
    if (rc < 0) return rc;
    long moved = 0;
    if (i < 0 || tagEof(tag)) {
      rc = Last(tag);
    } else {
      rc = tagSkipMoved(tag, -1, &moved);
      if (rc == 0 && moved == 0) rc = First(tag);
    }
    if (rc < 0) return rc;
    const char* at = tagKeyData(tag);
    return (at != nullptr && std::memcmp(at, key, length) == 0) ? 0 : r4after;
  }
  int rc = Descend(tag, ChooseSeek, &arg, true);
  if (rc < 0) return rc;
  const char* at = tagKeyData(tag);
  return (at != nullptr && std::memcmp(at, key, length) == 0) ? 0 : r4after;
}

int tagGoAscending(TAG4* tag, const char* key, uint32_t rec) {
  if (HasError(tag)) return -1;
  GoArg arg{key, rec};
  int rc = Descend(tag, ChooseGo, &arg, true);
  if (rc < 0) return rc;
  const char* at = tagKeyData(tag);
  return (at != nullptr && std::memcmp(at, key, tag->KeyLength()) == 0 && tagRecNo(tag) == static_cast<long>(rec))
             ? 0
             : r4found;
}

int tagGo(TAG4* tag, const char* key, uint32_t rec) { return tagGoAscending(tag, key, rec); }

int tagGoAfter(TAG4* tag, const char* key, uint32_t rec) {
  if (HasError(tag)) return -1;
  const int k = tag->KeyLength();
  Mismatches mismatches;
  Retries retries;
  for (;;) {
    int rc = tagGoAscending(tag, key, rec);
    if (rc < 0) return rc;
    if (rc == 0) {
      long moved = 0;
      rc = tagSkipMoved(tag, 1, &moved);
      if (rc < 0) return rc;
      if (moved == 0) return r4eof;
    }
    if (tagEof(tag)) return r4eof;
    const char* at = tagKeyData(tag);
    const long atRec = tagRecNo(tag);
    if (at != nullptr && atRec >= 0 && CompareEntry(at, static_cast<uint32_t>(atRec), key, rec, k) > 0) return 0;
    // The tree led to an entry at or before the one the walk left.
    const std::string why = "an entry after (record " + std::to_string(rec) + ") was sought and one at or before it found";
    if (tag->index->IsStable()) return Recover(tag, kMismatchStable);
    rc = mismatches.Note(tag, why);
    if (rc < 0) return rc;
    if (!retries.Next()) return tag->index->Fail(e4index, DamageText(tag, why));
    rc = Recover(tag, kMismatchStable);
    if (rc < 0) return rc;
  }
}

int tagTop(TAG4* tag) {
  if (HasError(tag)) return -1;
  return tag->IsDescending() ? Last(tag) : First(tag);
}

int tagBottom(TAG4* tag) {
  if (HasError(tag)) return -1;
  return tag->IsDescending() ? First(tag) : Last(tag);
}

int tagGoEof(TAG4* tag) {
  int rc = Last(tag);
  if (rc < 0) return rc;
  b4::B4NODE* leaf = Leaf(tag);
  if (leaf != nullptr) tag->path.back().pos = leaf->Count();
  return 0;
}

const char* tagKeyData(TAG4* tag) {
  if (HasError(tag)) return nullptr;
  b4::B4NODE* leaf = Leaf(tag);
  if (leaf == nullptr) return nullptr;
  int pos = tag->path.back().pos;
  return pos < leaf->Count() ? leaf->Key(pos, tag->KeyLength()) : nullptr;
}

long tagRecNo(TAG4* tag) {
  if (tag->path.empty()) return -2;
  b4::B4NODE* leaf = Leaf(tag);
  if (leaf == nullptr) return -2;
  if (leaf->Count() == 0) return 0;
  int pos = tag->path.back().pos;
  return pos < leaf->Count() ? static_cast<long>(leaf->recs[pos]) : -1;
}

bool tagEof(TAG4* tag) {
  if (tag->path.empty()) return false;
  b4::B4NODE* leaf = Leaf(tag);
  if (leaf == nullptr) return false;
  return leaf->Count() == 0 || tag->path.back().pos >= leaf->Count();
}

void tagFreeAll(TAG4* tag) {
  tag->path.clear();
  tag->isPathComplete = false;
}

namespace {

// Steps into the neighbouring leaf. 0 moved, 1 at the end, 2 the chain
// changed (out of date; *why says how), negative error.
int StepLeaf(TAG4* tag, bool forward, std::string* why) {
  const int k = tag->KeyLength();
  int rc = 0;
  b4::B4NODE* leaf = Leaf(tag);
  if (leaf == nullptr) return tag->index->Fail(e4result, "tag " + tag->name + " has no current leaf");
  uint32_t nextRef = forward ? leaf->right : leaf->left;
  if (nextRef == b4::kNone) return 1;
  if (leaf->Count() == 0) {
    *why = "leaf " + std::to_string(leaf->ref) + " holds no entry";
    return 2;
  }
  uint32_t here = leaf->ref;
  std::string edgeKey(leaf->Key(forward ? leaf->Count() - 1 : 0, k), k);
  uint32_t edgeRec = forward ? leaf->recs.back() : leaf->recs.front();
  b4::B4NODE* next = Block(tag, nextRef, &rc);
  if (next == nullptr) {
    *why = ReadFault(tag);
    return IsRestart(tag, rc) ? 2 : rc;
  }
  if (!next->IsLeaf() || next->Count() == 0 || (forward ? next->left : next->right) != here) {
    *why = "leaf " + std::to_string(here) + " and its sibling " + std::to_string(nextRef) + " do not name each other";
    return 2;
  }
  int c = forward ? CompareEntry(next->Key(0, k), next->recs.front(), edgeKey.data(), edgeRec, k)
                  : CompareEntry(edgeKey.data(), edgeRec, next->Key(next->Count() - 1, k), next->recs.back(), k);
  if (c <= 0) {
    *why = "leaf " + std::to_string(nextRef) + " does not lead on in key order from leaf " + std::to_string(here);
    return 2;
  }
  tag->path.assign(1, TAG4::Frame{nextRef, forward ? 0 : next->Count() - 1});
  tag->isPathComplete = false;
  return 0;
}

}  // namespace

int tagSkipMoved(TAG4* tag, long n, long* moved) {
  *moved = 0;
  if (HasError(tag)) return -1;
  I4TrimCache(tag->index);
  if (tag->path.empty()) {
    int rc = First(tag);
    if (rc < 0) return rc;
  }
  const int k = tag->KeyLength();
  Retries retries;
  Mismatches mismatches;
  while (*moved != n) {
    b4::B4NODE* leaf = Leaf(tag);
    if (leaf == nullptr) return tag->index->Fail(e4result, "tag " + tag->name + " is not positioned on a leaf");
    int& pos = tag->path.back().pos;
    if (leaf->Count() == 0) return 0;
    if (n > 0) {
      if (pos + 1 < leaf->Count()) {
        long step = std::min<long>(n - *moved, leaf->Count() - 1 - pos);
        pos += static_cast<int>(step);
        *moved += step;
        continue;
      }
    } else {
      if (pos >= leaf->Count()) {
        pos = leaf->Count() - 1;
        --*moved;
        continue;
      }
      if (pos > 0) {
        long step = std::min<long>(*moved - n, pos);
        pos -= static_cast<int>(step);
        *moved -= step;
        continue;
      }
    }
    // At the edge of the leaf: remember where we are, then cross.
    bool forward = n > 0;
    std::string edgeKey;
    uint32_t edgeRec = 0;
    if (pos < leaf->Count()) {
      edgeKey.assign(leaf->Key(pos, k), k);
      edgeRec = leaf->recs[pos];
    }
    const uint64_t readsBefore = tag->index->changedReads;
    std::string why;
    int rc = StepLeaf(tag, forward, &why);
    if (rc == 2 && !tag->index->IsStable()) {
      rc = mismatches.Note(tag, why);
      if (rc < 0) return rc;
      rc = 2;
    } else if (rc == 0) {
      rc = Confirm(tag, readsBefore);
      if (rc == 2) mismatches.Clear();
    }
    if (rc < 0) return rc;
    if (rc == 1) {
      if (forward && pos >= leaf->Count()) pos = leaf->Count() - 1;
      return 0;
    }
    if (rc == 0) {
      *moved += forward ? 1 : -1;
      continue;
    }
    if (edgeKey.empty() || !retries.Next())
      return tag->index->Fail(e4index, "Not a Correct Index File: " + tag->index->io->Name() + " tag " + tag->name +
                                           ": sibling chain broken");
    rc = Recover(tag, kChainStable);
    if (rc < 0) return rc;
    rc = tagGoAscending(tag, edgeKey.data(), edgeRec);
    if (rc < 0) return rc;
    if (rc == r4found && forward) {
      // The remembered entry went away: its successor is one key on.
      if (tagEof(tag)) return 0;
      *moved += 1;
    }
  }
  return 0;
}

bool tagSkipInLeaf(TAG4* tag, bool forward) {
  if (tag->path.empty() || HasError(tag)) return false;
  b4::B4NODE* leaf = Leaf(tag);
  if (leaf == nullptr) return false;
  int& pos = tag->path.back().pos;
  if (pos < 0 || pos >= leaf->Count()) return false;
  if (forward ? pos + 1 >= leaf->Count() : pos == 0) return false;
  pos += forward ? 1 : -1;
  return true;
}

void tagLeafRecords(TAG4* tag, std::vector<uint32_t>* records) {
  records->clear();
  if (tag->path.empty() || HasError(tag)) return;
  b4::B4NODE* leaf = Leaf(tag);
  if (leaf == nullptr) return;
  for (int pos = std::max(tag->path.back().pos, 0); pos < leaf->Count(); ++pos) records->push_back(leaf->recs[pos]);
}

long tagSkip(TAG4* tag, long n) {
  long moved = 0;
  int rc = tagSkipMoved(tag, n, &moved);
  return rc < 0 ? 0 : moved;
}

int tagCollect(TAG4* tag, std::vector<std::pair<std::string, uint32_t>>* out) {
  out->clear();
  int rc = First(tag);
  if (rc < 0) return rc;
  const int k = tag->KeyLength();
  while (!tagEof(tag)) {
    out->emplace_back(std::string(tagKeyData(tag), k), static_cast<uint32_t>(tagRecNo(tag)));
    long moved = 0;
    rc = tagSkipMoved(tag, 1, &moved);
    if (rc < 0) return rc;
    if (moved == 0) break;
  }
  return 0;
}

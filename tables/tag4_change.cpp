// tables/tag4_change.cpp - adding and removing keys of a tag.
// Changes work on the path a descent left (root to leaf) and keep the
// invariant that an interior entry holds its child's last (key, record).
// A block that outgrows its room first shares entries with a neighbour
// under the same parent that has room; failing that it splits to the
// right, where the insert suits: a run of ascending inserts (or an insert
// at the block's end) leaves the old block full and opens the new one
// with the new key, a run of descending inserts (or an insert at the
// front) closes the old block with it, any other insert splits evenly. A
// removal that leaves a block under half full merges it with a neighbour
// when the two fit one block, else evens the two out; a root left with
// one child takes that child's place in its own block. A change needs the
// index lock or an exclusive file; without either it takes and releases
// the lock itself.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tables/code4.h"
#include "tables/error4.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"

namespace {

// Every block a change reaches is noted, so that a flush writes the
// changed ones without walking the whole cache.
b4::B4NODE* ChangedBlock(TAG4* tag, uint32_t ref, int* rc) {
  b4::B4NODE* node = I4Block(tag, ref, rc);
  if (node != nullptr) tag->index->touched.push_back(ref);
  return node;
}

void Keep(INDEX4* index, std::unique_ptr<b4::B4NODE> node) {
  index->touched.push_back(node->ref);
  I4Keep(index, std::move(node));
}

b4::B4NODE* PathBlock(TAG4* tag, size_t level, int* rc) { return ChangedBlock(tag, tag->path[level].ref, rc); }

uint32_t RecordCount(TAG4* tag) {
  if (tag->isDirectory) return static_cast<uint32_t>(tag->index->tags.size() * kI4HeaderSize);
  return tag->index->recordCount ? tag->index->recordCount() : 0;
}

void SetEntry(b4::B4NODE* node, int i, const char* key, uint32_t rec, int k) {
  std::memcpy(node->keys.data() + static_cast<size_t>(i) * k, key, k);
  node->recs[i] = rec;
  node->isChanged = true;
}

// Sets the entry that leads to the block at `level + 1` to its new last
// key, and on up while that entry is the last of its block.
int UpdateSeparator(TAG4* tag, int level, const char* key, uint32_t rec) {
  const int k = tag->KeyLength();
  for (int l = level; l >= 0; --l) {
    int rc = 0;
    b4::B4NODE* node = PathBlock(tag, l, &rc);
    if (node == nullptr) return rc;
    int pos = tag->path[l].pos;
    SetEntry(node, pos, key, rec, k);
    if (pos != node->Count() - 1) break;
  }
  return 0;
}

// The entries of one block, or of two neighbours laid end to end, and what
// each cut of them takes: a cut at s gives a block of [0, s) and one of
// [s, n). Leaves are weighed in bytes (entries plus stored key bytes, as
// the block image lays them down), interior blocks in entries.
class Sequence {
 public:
  Sequence(const TAG4* tag, b4::B4NODE all) : m_shape(tag->shape), m_all(std::move(all)) {
    if (!m_all.IsLeaf()) return;
    uint32_t maxRec = 0;
    for (uint32_t r : m_all.recs) maxRec = std::max(maxRec, r);
    while (maxRec > m_all.widths.recMask && b4::B4Widen(m_all.widths)) {
    }
    const int k = m_shape.keyLength;
    m_alone.resize(m_all.recs.size());
    m_prefix.assign(m_all.recs.size() + 1, 0);
    for (int i = 0; i < Count(); ++i) {
      const char* key = m_all.Key(i, k);
      int trail = b4::B4TrailCount(m_shape, key);
      int dup = b4::B4DupCount(m_shape, i == 0 ? nullptr : m_all.Key(i - 1, k), key, trail);
      m_alone[i] = k - trail;
      m_prefix[i + 1] = m_prefix[i] + k - dup - trail;
    }
  }

  int Count() const { return m_all.Count(); }
  const b4::B4NODE& All() const { return m_all; }

  // What [from, to) takes as one block.
  int Weight(int from, int to) const {
    if (!m_all.IsLeaf()) return to - from;
    if (to <= from) return 0;
    return (to - from) * m_all.widths.bytes + m_alone[from] + m_prefix[to] - m_prefix[from + 1];
  }
  int Room() const {
    return m_all.IsLeaf() ? m_shape.blockSize - b4::kLeafHeader : b4::B4InteriorCapacity(m_shape);
  }
  bool Fits(int from, int to) const { return to > from && Weight(from, to) <= Room(); }
  bool IsCut(int s) const { return s >= 1 && s < Count() && Fits(0, s) && Fits(s, Count()); }

  // The cut nearest `target` at which both sides fit; -1 when none does.
  int NearestCut(int target) const {
    for (int d = 0; d <= Count(); ++d) {
      if (IsCut(target - d)) return target - d;
      if (IsCut(target + d)) return target + d;
    }
    return -1;
  }
  // The cut that leaves the two sides closest in weight; -1 when none fits.
  int EvenCut() const {
    int best = -1;
    int bestGap = 0;
    for (int s = 1; s < Count(); ++s) {
      if (!IsCut(s)) continue;
      int gap = std::abs(Weight(0, s) - Weight(s, Count()));
      if (best < 0 || gap < bestGap) {
        best = s;
        bestGap = gap;
      }
    }
    return best;
  }

  // Gives `to` the entries [from, until), with the sequence's leaf widths.
  void Fill(int from, int until, b4::B4NODE* to) const {
    const int k = m_shape.keyLength;
    to->recs.assign(m_all.recs.begin() + from, m_all.recs.begin() + until);
    to->keys.assign(m_all.keys, static_cast<size_t>(from) * k, static_cast<size_t>(until - from) * k);
    if (m_all.IsLeaf()) {
      to->children.clear();
      to->widths = m_all.widths;
      to->storedBytes = until > from ? m_alone[from] + m_prefix[until] - m_prefix[from + 1] : 0;
    } else {
      to->children.assign(m_all.children.begin() + from, m_all.children.begin() + until);
    }
    to->isChanged = true;
  }

 private:
  const b4::KeyShape& m_shape;
  b4::B4NODE m_all;
  std::vector<int> m_alone;   // bytes entry i stores when it opens a block
  std::vector<int> m_prefix;  // bytes entries [0, i) store, each after its predecessor
};

// Entries of `a` followed by those of `b`, with the wider leaf widths.
b4::B4NODE Concat(const b4::B4NODE& a, const b4::B4NODE& b) {
  b4::B4NODE all = a;
  all.recs.insert(all.recs.end(), b.recs.begin(), b.recs.end());
  all.keys += b.keys;
  all.children.insert(all.children.end(), b.children.begin(), b.children.end());
  if (b.widths.bytes > a.widths.bytes) all.widths = b.widths;
  return all;
}

// Whether two neighbours might hold their entries between them: a cheap
// test before weighing every cut. Laid end to end, the second one's first
// key can share at most a key length with the first one's last.
bool MightShare(const TAG4* tag, const b4::B4NODE& a, const b4::B4NODE& b) {
  if (!a.IsLeaf()) return a.Count() + b.Count() <= 2 * b4::B4InteriorCapacity(tag->shape);
  const int room = tag->shape.blockSize - b4::kLeafHeader;
  return b4::B4LeafUsed(tag->shape, a) + b4::B4LeafUsed(tag->shape, b) <= 2 * room + tag->KeyLength();
}

bool IsUnderfilled(const TAG4* tag, const b4::B4NODE& node) {
  if (!node.IsLeaf()) return 2 * node.Count() <= b4::B4InteriorCapacity(tag->shape);
  return 2 * b4::B4LeafUsed(tag->shape, node) < tag->shape.blockSize - b4::kLeafHeader;
}

// Notes where entry `at` of a two-block sequence cut at `cut` now lies.
void NoteInsert(b4::B4NODE* left, b4::B4NODE* right, int cut, int at) {
  left->lastInsert = at < cut ? at : -1;
  right->lastInsert = at < cut ? -1 : at - cut;
}

using Path = std::vector<TAG4::Frame>;

// The path to the block beside the path's block at `level` (side -1 left,
// 1 right), which may have another parent: 1 found, 0 none, negative error.
int NeighbourPath(TAG4* tag, int level, int side, Path* out) {
  Path path(tag->path.begin(), tag->path.begin() + level + 1);
  int rc = 0;
  int l = level - 1;
  for (; l >= 0; --l) {
    b4::B4NODE* node = ChangedBlock(tag, path[l].ref, &rc);
    if (node == nullptr) return rc;
    if (side < 0 ? path[l].pos > 0 : path[l].pos < node->Count() - 1) break;
  }
  if (l < 0) return 0;
  path[l].pos += side;
  for (int d = l; d < level; ++d) {
    b4::B4NODE* node = ChangedBlock(tag, path[d].ref, &rc);
    if (node == nullptr) return rc;
    if (node->IsLeaf() || path[d].pos >= node->Count())
      return tag->index->Fail(e4index, "tag " + tag->name + ": levels of unequal depth");
    b4::B4NODE* child = ChangedBlock(tag, node->children[path[d].pos], &rc);
    if (child == nullptr) return rc;
    path[d + 1] = TAG4::Frame{child->ref, side < 0 ? child->Count() - 1 : 0};
  }
  b4::B4NODE* here = ChangedBlock(tag, tag->path[level].ref, &rc);
  if (here == nullptr) return rc;
  if (path[level].ref != (side < 0 ? here->left : here->right))
    return tag->index->Fail(e4index, "tag " + tag->name + ": sibling reference disagrees with the parents");
  *out = std::move(path);
  return 1;
}

// After `node` (the block at `level` of `path`) got a new last entry: the
// entries that lead to it follow, as far up as they are their block's last.
int FollowLast(TAG4* tag, const Path& path, int level, const b4::B4NODE& node) {
  const int k = tag->KeyLength();
  const char* key = node.Key(node.Count() - 1, k);
  const uint32_t rec = node.recs.back();
  for (int l = level - 1; l >= 0; --l) {
    int rc = 0;
    b4::B4NODE* above = ChangedBlock(tag, path[l].ref, &rc);
    if (above == nullptr) return rc;
    const int pos = path[l].pos;
    if (above->recs[pos] == rec && std::memcmp(above->Key(pos, k), key, k) == 0) break;
    SetEntry(above, pos, key, rec, k);
    if (pos != above->Count() - 1) break;
  }
  return 0;
}

// A block at `level` that holds one entry too many (the new one at `pos`)
// passes entries to a neighbour that has room, evening the two out. 1 when
// it did, 0 when no neighbour has room.
int ShareWithNeighbour(TAG4* tag, int level, int pos) {
  for (int side : {-1, 1}) {
    Path other;
    int rc = NeighbourPath(tag, level, side, &other);
    if (rc < 0) return rc;
    if (rc == 0) continue;
    b4::B4NODE* sibling = ChangedBlock(tag, other[level].ref, &rc);
    if (sibling == nullptr) return rc;
    b4::B4NODE* node = PathBlock(tag, level, &rc);
    if (node == nullptr) return rc;
    if (sibling->IsLeaf() != node->IsLeaf() || sibling->Count() == 0) continue;
    if (!MightShare(tag, *node, *sibling)) continue;
    b4::B4NODE* left = side < 0 ? sibling : node;
    b4::B4NODE* right = side < 0 ? node : sibling;
    const int at = side < 0 ? sibling->Count() + pos : pos;
    Sequence all(tag, Concat(*left, *right));
    int cut = all.EvenCut();
    if (cut < 0) continue;
    all.Fill(0, cut, left);
    all.Fill(cut, all.Count(), right);
    NoteInsert(left, right, cut, at);
    const Path here = tag->path;
    rc = FollowLast(tag, side < 0 ? other : here, level, *left);
    if (rc != 0) return rc;
    rc = FollowLast(tag, side < 0 ? here : other, level, *right);
    return rc != 0 ? rc : 1;
  }
  return 0;
}

// Where the entries of an overfull block (the new one at `pos`, the one
// inserted before it at `previous`) split: the number the old block keeps;
// -1 when no cut fits.
int SplitPoint(const Sequence& all, int pos, int previous) {
  const int n = all.Count();
  int target = -1;
  if (pos == n - 1 || (previous >= 0 && pos == previous + 1)) {
    target = std::max(pos, 1);  // ascending: the new key opens the new block
  } else if (pos == 0 || (previous >= 0 && pos == previous)) {
    target = pos + 1;  // descending: the new key closes the old block
  }
  if (target < 0) return all.EvenCut();
  return all.NearestCut(std::min(target, n - 1));
}

// The root at `rootNode` has split into itself (left half) and `right`.
int SplitRoot(TAG4* tag, b4::B4NODE* rootNode, std::unique_ptr<b4::B4NODE> right) {
  const int k = tag->KeyLength();
  INDEX4* index = tag->index;
  uint32_t spare = 0;
  int rc = index4extend(index, &spare);
  if (rc != 0) return rc;
  uint16_t halfAttr = rootNode->IsLeaf() ? b4::kAttrLeaf : b4::kAttrInterior;
  right->attr = halfAttr;
  right->right = b4::kNone;
  if (index->accessMode == 1) {
    // Exclusive: the new root is the new block.
    rootNode->attr = halfAttr;
    rootNode->right = right->ref;
    right->left = rootNode->ref;
    auto root = std::make_unique<b4::B4NODE>();
    root->ref = spare;
    root->attr = b4::kAttrInterior | b4::kAttrRoot;
    root->shape = &tag->shape;
    root->Insert(0, rootNode->Key(rootNode->Count() - 1, k), k, rootNode->recs.back(), rootNode->ref);
    root->Insert(1, right->Key(right->Count() - 1, k), k, right->recs.back(), right->ref);
    root->isChanged = rootNode->isChanged = right->isChanged = true;
    tag->header.root = spare;
    tag->isRootChanged = true;
    Keep(index, std::move(right));
    Keep(index, std::move(root));
    return 0;
  }
  // Shared: the root stays where other handles look for it; the left half
  // moves to the spare block.
  auto left = std::make_unique<b4::B4NODE>(*rootNode);
  left->ref = spare;
  left->attr = halfAttr;
  left->left = b4::kNone;
  left->right = right->ref;
  right->left = spare;
  left->isChanged = right->isChanged = true;
  rootNode->attr = b4::kAttrInterior | b4::kAttrRoot;
  rootNode->left = rootNode->right = b4::kNone;
  rootNode->recs.clear();
  rootNode->keys.clear();
  rootNode->children.clear();
  rootNode->widths = b4::LeafWidths{};
  rootNode->storedBytes = -1;
  rootNode->lastInsert = -1;
  rootNode->Insert(0, left->Key(left->Count() - 1, k), k, left->recs.back(), spare);
  rootNode->Insert(1, right->Key(right->Count() - 1, k), k, right->recs.back(), right->ref);
  rootNode->isChanged = true;
  Keep(index, std::move(right));
  Keep(index, std::move(left));
  return 0;
}

int InsertAt(TAG4* tag, int level, int pos, const char* key, uint32_t rec, uint32_t child);

// Splits the overfull block at `level` (the new entry at `pos`) into
// itself and a new block to its right.
int Split(TAG4* tag, int level, int pos, int previous) {
  const int k = tag->KeyLength();
  INDEX4* index = tag->index;
  int rc = 0;
  b4::B4NODE* node = PathBlock(tag, level, &rc);
  if (node == nullptr) return rc;
  const Sequence all(tag, *node);
  const int keep = SplitPoint(all, pos, previous);
  if (keep < 0) return index->Fail(e4index, "tag " + tag->name + ": no split of a block fits its keys");
  uint32_t newRef = 0;
  rc = index4extend(index, &newRef);
  if (rc != 0) return rc;
  node = PathBlock(tag, level, &rc);  // the cache may have been touched
  if (node == nullptr) return rc;
  auto right = std::make_unique<b4::B4NODE>();
  right->ref = newRef;
  right->attr = node->IsLeaf() ? b4::kAttrLeaf : b4::kAttrInterior;
  right->shape = &tag->shape;
  all.Fill(0, keep, node);
  all.Fill(keep, all.Count(), right.get());
  NoteInsert(node, right.get(), keep, pos);
  if (!b4::B4Fits(tag->shape, *node) || !b4::B4Fits(tag->shape, *right))
    return index->Fail(e4result, "tag " + tag->name + ": a split block does not fit");
  if (level == 0) return SplitRoot(tag, node, std::move(right));

  right->left = node->ref;
  right->right = node->right;
  if (node->right != b4::kNone) {
    b4::B4NODE* after = ChangedBlock(tag, node->right, &rc);
    if (after == nullptr) return rc;
    after->left = newRef;
    after->isChanged = true;
  }
  node->right = newRef;
  node->attr = static_cast<uint16_t>(node->attr & ~b4::kAttrRoot);
  std::string oldLast(node->Key(node->Count() - 1, k), k);
  uint32_t oldLastRec = node->recs.back();
  std::string newLast(right->Key(right->Count() - 1, k), k);
  uint32_t newLastRec = right->recs.back();
  Keep(index, std::move(right));

  b4::B4NODE* parent = PathBlock(tag, level - 1, &rc);
  if (parent == nullptr) return rc;
  int ppos = tag->path[level - 1].pos;
  SetEntry(parent, ppos, oldLast.data(), oldLastRec, k);
  return InsertAt(tag, level - 1, ppos + 1, newLast.data(), newLastRec, newRef);
}

// Inserts (key, rec, child) at `pos` of the block at `level` of the path.
int InsertAt(TAG4* tag, int level, int pos, const char* key, uint32_t rec, uint32_t child) {
  const int k = tag->KeyLength();
  int rc = 0;
  b4::B4NODE* node = PathBlock(tag, level, &rc);
  if (node == nullptr) return rc;
  const int previous = node->lastInsert;
  node->Insert(pos, key, k, rec, child);
  node->isChanged = true;
  node->lastInsert = pos;
  if (b4::B4Fits(tag->shape, *node)) {
    if (pos == node->Count() - 1 && level > 0) return UpdateSeparator(tag, level - 1, key, rec);
    return 0;
  }
  if (level > 0) {
    rc = ShareWithNeighbour(tag, level, pos);
    if (rc != 0) return rc < 0 ? rc : 0;
  }
  return Split(tag, level, pos, previous);
}

int RemoveAt(TAG4* tag, int level);

// Takes block `ref` out of its level's sibling chain and frees it.
int Unlink(TAG4* tag, const b4::B4NODE& node) {
  int rc = 0;
  const uint32_t left = node.left, right = node.right, ref = node.ref;
  if (left != b4::kNone) {
    b4::B4NODE* before = ChangedBlock(tag, left, &rc);
    if (before == nullptr) return rc;
    before->right = right;
    before->isChanged = true;
  }
  if (right != b4::kNone) {
    b4::B4NODE* after = ChangedBlock(tag, right, &rc);
    if (after == nullptr) return rc;
    after->left = left;
    after->isChanged = true;
  }
  I4FreeBlock(tag->index, ref);
  return 0;
}

// A block at `level` left under half full merges with a neighbour when
// both fit one block (the right one of the two stays, and the left one's
// entry goes from its parent), or else evens the two out when that gives
// it more.
int Rebalance(TAG4* tag, int level) {
  int rc = 0;
  b4::B4NODE* node = PathBlock(tag, level, &rc);
  if (node == nullptr) return rc;
  if (!IsUnderfilled(tag, *node)) return 0;
  for (int side : {-1, 1}) {
    Path other;
    rc = NeighbourPath(tag, level, side, &other);
    if (rc < 0) return rc;
    if (rc == 0) continue;
    b4::B4NODE* sibling = ChangedBlock(tag, other[level].ref, &rc);
    if (sibling == nullptr) return rc;
    node = PathBlock(tag, level, &rc);
    if (node == nullptr) return rc;
    if (sibling->IsLeaf() != node->IsLeaf() || sibling->Count() == 0) continue;
    b4::B4NODE* left = side < 0 ? sibling : node;
    b4::B4NODE* right = side < 0 ? node : sibling;
    Path leftPath = side < 0 ? other : tag->path;
    Sequence all(tag, Concat(*left, *right));
    if (all.Fits(0, all.Count())) {
      all.Fill(0, all.Count(), right);
      right->lastInsert = -1;
      const b4::B4NODE gone = *left;
      rc = Unlink(tag, gone);
      if (rc != 0) return rc;
      tag->path = std::move(leftPath);
      return RemoveAt(tag, level - 1);
    }
    const int cut = all.EvenCut();
    const int before = left->Count();
    const bool gains = side < 0 ? cut < before : cut > before;
    if (cut < 0 || !gains) continue;
    all.Fill(0, cut, left);
    all.Fill(cut, all.Count(), right);
    left->lastInsert = right->lastInsert = -1;
    return FollowLast(tag, leftPath, level, *left);
  }
  return 0;
}

// A root that routes to a single child takes that child's place (in its
// own block, where other handles look for it), as often as that holds.
int CollapseRoot(TAG4* tag) {
  int rc = 0;
  for (;;) {
    b4::B4NODE* root = PathBlock(tag, 0, &rc);
    if (root == nullptr) return rc;
    if (root->IsLeaf() || root->Count() != 1) return 0;
    b4::B4NODE* child = ChangedBlock(tag, root->children[0], &rc);
    if (child == nullptr) return rc;
    const uint32_t childRef = child->ref;
    root->attr = static_cast<uint16_t>(child->attr | b4::kAttrRoot);
    root->recs = child->recs;
    root->keys = child->keys;
    root->children = child->children;
    root->widths = child->widths;
    root->storedBytes = child->storedBytes;
    root->left = root->right = b4::kNone;
    root->lastInsert = -1;
    root->isChanged = true;
    I4FreeBlock(tag->index, childRef);
    tag->path.resize(1);
  }
}

// Removes the entry at the path's position in the block at `level`.
int RemoveAt(TAG4* tag, int level) {
  const int k = tag->KeyLength();
  INDEX4* index = tag->index;
  int rc = 0;
  b4::B4NODE* node = PathBlock(tag, level, &rc);
  if (node == nullptr) return rc;
  int pos = tag->path[level].pos;
  if (pos < 0 || pos >= node->Count()) return index->Fail(e4result, "tag " + tag->name + ": removal off an entry");
  if (node->Count() > 1) {
    bool wasLast = pos == node->Count() - 1;
    node->Erase(pos, k);
    node->isChanged = true;
    node->lastInsert = -1;
    if (level == 0) return CollapseRoot(tag);
    if (wasLast) {
      rc = UpdateSeparator(tag, level - 1, node->Key(node->Count() - 1, k), node->recs.back());
      if (rc != 0) return rc;
    }
    return Rebalance(tag, level);
  }
  if (level == 0) {
    node->attr = b4::kAttrLeaf | b4::kAttrRoot;
    node->left = node->right = b4::kNone;
    node->recs.clear();
    node->keys.clear();
    node->children.clear();
    node->widths = b4::B4NewWidths(k, RecordCount(tag));
    node->storedBytes = 0;
    node->isChanged = true;
    node->lastInsert = -1;
    return 0;
  }
  const b4::B4NODE gone = *node;
  rc = Unlink(tag, gone);
  if (rc != 0) return rc;
  return RemoveAt(tag, level - 1);
}

// Runs a change under the index lock, taking it for the call when needed.
template <typename Change>
int UnderLock(TAG4* tag, Change change) {
  INDEX4* index = tag->index;
  if (index->IsStable()) return change();
  int rc = i4lock(index);
  if (rc != 0) return rc < 0 ? rc : index->Fail(e4lock, index->io->Name() + ": index lock held by another");
  int result = change();
  int unlockRc = i4unlock(index);
  return result != 0 ? result : unlockRc;
}

int UniqueRefusal(TAG4* tag, int code) {
  switch (code) {
    case kTag4CandidateContinue:
    case r4unique:
      return r4unique;
    case r4uniqueContinue:
      return r4uniqueContinue;
    case e4unique:
    case e4candidate:
      return tag->index->Fail(e4unique, "Unique Key Error: tag " + tag->name + " of " + tag->index->io->Name());
    default:
      return 0;
  }
}

}  // namespace

namespace {

// Whether the tag takes the key: 0, or what a unique or candidate tag
// answers to it (20, 25, or the error its code asks for).
int AddRefusal(TAG4* tag, const char* key, int uniqueCode) {
  // A candidate tag takes no key whose nullable fields are null (its null
  // marker, the first byte, is zero).
  const uint8_t nullCandidate = kTag4Candidate | kTag4Nullable;
  if ((tag->header.options & nullCandidate) == nullCandidate && key[0] == 0 &&
      (uniqueCode == e4candidate || uniqueCode == kTag4CandidateContinue))
    return uniqueCode == e4candidate ? UniqueRefusal(tag, e4candidate) : r4unique;
  if (uniqueCode == 0) return 0;
  int rc = tagSeek(tag, key, tag->KeyLength());
  if (rc < 0) return rc;
  return rc == 0 ? UniqueRefusal(tag, uniqueCode) : 0;
}

}  // namespace

int tagAddCheck(TAG4* tag, const char* key, int uniqueCode) {
  CODE4* cb = tag->index->codeBase;
  if (cb != nullptr && cb->errorCode < 0) return -1;
  return UnderLock(tag, [&]() -> int { return AddRefusal(tag, key, uniqueCode); });
}

int tagAdd(TAG4* tag, const char* key, uint32_t rec, int uniqueCode) {
  CODE4* cb = tag->index->codeBase;
  if (cb != nullptr && cb->errorCode < 0) return -1;
  return UnderLock(tag, [&]() -> int {
    int rc = AddRefusal(tag, key, uniqueCode);
    if (rc != 0) return rc;
    rc = tagGoAscending(tag, key, rec);
    if (rc < 0) return rc;
    // Decision: an entry that is already there (same key and record) is
    // not added twice; a tag never holds one entry twice.
    if (rc == 0) return 0;
    I4Touch(tag->index);
    int level = static_cast<int>(tag->path.size()) - 1;
    rc = InsertAt(tag, level, tag->path.back().pos, key, rec, b4::kNone);
    if (rc != 0) return rc;
    rc = tagGoAscending(tag, key, rec);
    return rc < 0 ? rc : 0;
  });
}

int tagRemoveKey(TAG4* tag, const char* key, uint32_t rec) {
  CODE4* cb = tag->index->codeBase;
  if (cb != nullptr && cb->errorCode < 0) return -1;
  return UnderLock(tag, [&]() -> int {
    int rc = tagGoAscending(tag, key, rec);
    if (rc < 0) return rc;
    if (rc != 0) return r4entry;
    I4Touch(tag->index);
    rc = RemoveAt(tag, static_cast<int>(tag->path.size()) - 1);
    if (rc != 0) return rc;
    rc = tagGoAscending(tag, key, rec);
    return rc < 0 ? rc : 0;
  });
}

int tagRemove(TAG4* tag) {
  const char* at = tagKeyData(tag);
  if (at == nullptr) return r4entry;
  std::string key(at, tag->KeyLength());
  return tagRemoveKey(tag, key.data(), static_cast<uint32_t>(tagRecNo(tag)));
}

// tables/tag4_change.cpp - adding and removing keys of a tag.
// Changes work on the path a descent left (root to leaf) and keep the
// invariant that an interior entry holds its child's last (key, record).
// A block that outgrows its room splits to the right; a full two-entry
// interior block first passes an entry to a neighbour with fewer. Removal
// frees emptied blocks and never merges. A change needs the index lock or
// an exclusive file; without either it takes and releases the lock itself.
#include <algorithm>
#include <cstring>

#include "tables/code4.h"
#include "tables/error4.h"
#include "tables/index4.h"
#include "tables/index4_internal.h"

namespace {

// Every block a change reaches is noted, so that a flush writes the
// changed ones without walking the whole cache.
b4::B4NODE* Block(TAG4* tag, uint32_t ref, int* rc) {
  b4::B4NODE* node = I4Block(tag, ref, rc);
  if (node != nullptr) tag->index->touched.push_back(ref);
  return node;
}

void Keep(INDEX4* index, std::unique_ptr<b4::B4NODE> node) {
  index->touched.push_back(node->ref);
  index->cache[node->ref] = std::move(node);
}

b4::B4NODE* PathBlock(TAG4* tag, size_t level, int* rc) { return Block(tag, tag->path[level].ref, rc); }

uint32_t RecordCount(TAG4* tag) {
  if (tag->isDirectory) return static_cast<uint32_t>(tag->index->tags.size() * kI4HeaderSize);
  return tag->index->recordCount ? tag->index->recordCount() : 0;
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
    std::memcpy(node->keys.data() + static_cast<size_t>(pos) * k, key, k);
    node->recs[pos] = rec;
    node->isChanged = true;
    if (pos != node->Count() - 1) break;
  }
  return 0;
}

// Copies entries [from, to) of `node` into a fresh node of the same kind.
b4::B4NODE Slice(const b4::B4NODE& node, int from, int to, int k) {
  b4::B4NODE part;
  part.attr = node.attr;
  part.widths = node.widths;
  part.shape = node.shape;
  part.recs.assign(node.recs.begin() + from, node.recs.begin() + to);
  part.keys.assign(node.keys, static_cast<size_t>(from) * k, static_cast<size_t>(to - from) * k);
  if (!node.IsLeaf()) part.children.assign(node.children.begin() + from, node.children.begin() + to);
  return part;
}

// Number of entries the old block keeps when `node` (holding the inserted
// entry at `pos`) splits; -1 when no split point fits.
int SplitPoint(TAG4* tag, const b4::B4NODE& node, int pos) {
  const int k = tag->KeyLength();
  const int total = node.Count();
  const int n = total - 1;
  int keep = 0;
  if (node.IsLeaf()) {
    keep = n - n / 2;
  } else {
    int moved = (n + 1) / 2;
    keep = n - moved;
    if (pos > keep) ++keep;
  }
  int s = pos < keep ? keep + 1 : keep;
  s = std::clamp(s, 1, total - 1);
  auto fits = [&](int from, int to) {
    b4::B4NODE part = Slice(node, from, to, k);
    return b4::B4Fits(tag->shape, part);
  };
  for (int tries = 0; tries <= total; ++tries) {
    bool leftFits = fits(0, s);
    bool rightFits = fits(s, total);
    if (leftFits && rightFits) return s;
    if (!leftFits && !rightFits) return -1;
    s += leftFits ? 1 : -1;
    if (s < 1 || s > total - 1) return -1;
  }
  return -1;
}

// A full two-entry interior block passes one entry to a neighbour under
// the same parent that holds fewer than two. True when it did; `pos` is
// then the insertion position in the block.
bool PassToNeighbour(TAG4* tag, int level, int& pos) {
  const int k = tag->KeyLength();
  if (level == 0) return false;
  int rc = 0;
  b4::B4NODE* node = PathBlock(tag, level, &rc);
  b4::B4NODE* parent = PathBlock(tag, level - 1, &rc);
  if (node == nullptr || parent == nullptr || node->IsLeaf() || node->Count() != 2) return false;
  int ppos = tag->path[level - 1].pos;
  if (pos != 0 && ppos > 0) {
    b4::B4NODE* left = Block(tag, parent->children[ppos - 1], &rc);
    if (left == nullptr || left->IsLeaf() || left->Count() >= 2) return false;
    left->Insert(left->Count(), node->Key(0, k), k, node->recs[0], node->children[0]);
    std::memcpy(parent->keys.data() + static_cast<size_t>(ppos - 1) * k, node->Key(0, k), k);
    parent->recs[ppos - 1] = node->recs[0];
    node->Erase(0, k);
    --pos;
    left->isChanged = node->isChanged = parent->isChanged = true;
    return true;
  }
  if (pos == 0 && ppos < parent->Count() - 1) {
    b4::B4NODE* right = Block(tag, parent->children[ppos + 1], &rc);
    if (right == nullptr || right->IsLeaf() || right->Count() >= 2) return false;
    int last = node->Count() - 1;
    right->Insert(0, node->Key(last, k), k, node->recs[last], node->children[last]);
    node->Erase(last, k);
    std::memcpy(parent->keys.data() + static_cast<size_t>(ppos) * k, node->Key(0, k), k);
    parent->recs[ppos] = node->recs[0];
    right->isChanged = node->isChanged = parent->isChanged = true;
    return true;
  }
  return false;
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
  rootNode->Insert(0, left->Key(left->Count() - 1, k), k, left->recs.back(), spare);
  rootNode->Insert(1, right->Key(right->Count() - 1, k), k, right->recs.back(), right->ref);
  rootNode->isChanged = true;
  Keep(index, std::move(right));
  Keep(index, std::move(left));
  return 0;
}

// Inserts (key, rec, child) at `pos` of the block at `level` of the path.
int InsertAt(TAG4* tag, int level, int pos, const char* key, uint32_t rec, uint32_t child) {
  const int k = tag->KeyLength();
  INDEX4* index = tag->index;
  int rc = 0;
  b4::B4NODE* node = PathBlock(tag, level, &rc);
  if (node == nullptr) return rc;
  if (!node->IsLeaf() && node->Count() == 2 && b4::B4InteriorCapacity(tag->shape) == 2 &&
      PassToNeighbour(tag, level, pos)) {
    tag->path[level].pos = pos;
  }
  node->Insert(pos, key, k, rec, child);
  node->isChanged = true;
  if (b4::B4Fits(tag->shape, *node)) {
    if (pos == node->Count() - 1 && level > 0) return UpdateSeparator(tag, level - 1, key, rec);
    return 0;
  }
  int keep = SplitPoint(tag, *node, pos);
  if (keep < 0) return index->Fail(e4index, "tag " + tag->name + ": no split of a block fits its keys");
  uint32_t newRef = 0;
  rc = index4extend(index, &newRef);
  if (rc != 0) return rc;
  node = PathBlock(tag, level, &rc);  // the cache may have been touched
  if (node == nullptr) return rc;
  auto right = std::make_unique<b4::B4NODE>();
  right->ref = newRef;
  right->attr = node->IsLeaf() ? b4::kAttrLeaf : b4::kAttrInterior;
  right->widths = node->widths;
  right->shape = &tag->shape;
  node->MoveTail(keep, *right, k);
  b4::B4Fits(tag->shape, *node);
  b4::B4Fits(tag->shape, *right);
  if (level == 0) return SplitRoot(tag, node, std::move(right));

  right->left = node->ref;
  right->right = node->right;
  if (node->right != b4::kNone) {
    b4::B4NODE* after = Block(tag, node->right, &rc);
    if (after == nullptr) return rc;
    after->left = newRef;
    after->isChanged = true;
  }
  node->right = newRef;
  node->attr = static_cast<uint16_t>(node->attr & ~b4::kAttrRoot);
  right->isChanged = true;
  std::string oldLast(node->Key(node->Count() - 1, k), k);
  uint32_t oldLastRec = node->recs.back();
  std::string newLast(right->Key(right->Count() - 1, k), k);
  uint32_t newLastRec = right->recs.back();
  Keep(index, std::move(right));

  b4::B4NODE* parent = PathBlock(tag, level - 1, &rc);
  if (parent == nullptr) return rc;
  int ppos = tag->path[level - 1].pos;
  std::memcpy(parent->keys.data() + static_cast<size_t>(ppos) * k, oldLast.data(), k);
  parent->recs[ppos] = oldLastRec;
  parent->isChanged = true;
  return InsertAt(tag, level - 1, ppos + 1, newLast.data(), newLastRec, newRef);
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
    if (wasLast && level > 0)
      return UpdateSeparator(tag, level - 1, node->Key(node->Count() - 1, k), node->recs.back());
    return 0;
  }
  if (level == 0) {
    node->attr = b4::kAttrLeaf | b4::kAttrRoot;
    node->left = node->right = b4::kNone;
    node->recs.clear();
    node->keys.clear();
    node->children.clear();
    node->widths = b4::B4NewWidths(k, RecordCount(tag));
    node->isChanged = true;
    return 0;
  }
  uint32_t left = node->left;
  uint32_t right = node->right;
  uint32_t ref = node->ref;
  if (left != b4::kNone) {
    b4::B4NODE* before = Block(tag, left, &rc);
    if (before == nullptr) return rc;
    before->right = right;
    before->isChanged = true;
  }
  if (right != b4::kNone) {
    b4::B4NODE* after = Block(tag, right, &rc);
    if (after == nullptr) return rc;
    after->left = left;
    after->isChanged = true;
  }
  I4FreeBlock(index, ref);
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

int tagAdd(TAG4* tag, const char* key, uint32_t rec, int uniqueCode) {
  CODE4* cb = tag->index->codeBase;
  if (cb != nullptr && cb->errorCode < 0) return -1;
  // A candidate tag takes no key whose nullable fields are null (its null
  // marker, the first byte, is zero).
  const uint8_t nullCandidate = kTag4Candidate | kTag4Nullable;
  if ((tag->header.options & nullCandidate) == nullCandidate && key[0] == 0 &&
      (uniqueCode == e4candidate || uniqueCode == kTag4CandidateContinue))
    return uniqueCode == e4candidate ? UniqueRefusal(tag, e4candidate) : r4unique;
  return UnderLock(tag, [&]() -> int {
    const int k = tag->KeyLength();
    if (uniqueCode != 0) {
      int rc = tagSeek(tag, key, k);
      if (rc < 0) return rc;
      if (rc == 0) {
        int refusal = UniqueRefusal(tag, uniqueCode);
        if (refusal != 0) return refusal;
      }
    }
    int rc = tagGoAscending(tag, key, rec);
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
